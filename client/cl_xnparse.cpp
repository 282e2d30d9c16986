// The older xn protocol's server messages (protocol 15), from a live xn
// connection or, later, its demos: server data with the whole precache
// lists, the sign-on stages and their replies, client data, entity
// updates into the xn entity list, and the messages the two protocols
// share in their xn forms.
#include <cstring>
#include <string>

#include "client/cl_parse.h"
#include "client/client.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/fs.h"
#include "core/host.h"
#include "core/hunk.h"
#include "net/protocol.h"
#include "sim/cmodel.h"

namespace {

// Flags of an entity update. The low seven bits come from the message id itself, whose bit 0x80
// marks the update; flags from 0x0100 up come from a second byte, sent only with XN_U_MOREBITS.
constexpr int XN_U_MOREBITS = 0x0001;
constexpr int XN_U_ORIGIN1 = 0x0002;
constexpr int XN_U_ORIGIN2 = 0x0004;
constexpr int XN_U_ORIGIN3 = 0x0008;
constexpr int XN_U_ANGLE2 = 0x0010;
constexpr int XN_U_NOLERP = 0x0020;
constexpr int XN_U_FRAME = 0x0040;
constexpr int XN_U_ANGLE1 = 0x0100;
constexpr int XN_U_ANGLE3 = 0x0200;
constexpr int XN_U_MODEL = 0x0400;
constexpr int XN_U_COLORMAP = 0x0800;
constexpr int XN_U_SKIN = 0x1000;
constexpr int XN_U_EFFECTS = 0x2000;
constexpr int XN_U_LONGENTITY = 0x4000;
constexpr int XN_SOUND_MAX = MAX_XN_EDICTS * 8 + 7;  // 4807


// Stores one statistic and reports a status bar change only when the value differs, so repeated
// client data does not cause redraws.
void SetStat(int stat, int value) {
  if (cl.stats[stat] != value) CL_SbarChanged();
  cl.stats[stat] = value;
}

// Reads a player slot and refuses one past the server's own player count, since callers index
// cl.players with it. On a truncated message it returns 0, which is not a real slot: callers
// finish their reads and test msg_badread before they store anything.
int ReadXnSlot(const char* message) {
  int slot = MSG_ReadByte();
  if (msg_badread) return 0;
  if (slot >= cl.xn_maxclients) Host_Error("CL_ParseServerMessage: %s > XN_MAX_CLIENTS", message);
  return slot;
}


// In demo playback there is no server to answer, so the sign-on replies are dropped and the
// recorded messages alone drive the stages.
void SendSignonCommand(const char* text) {
  if (!cls.demoplayback) CL_SendStringCmd(text);
}

// Starts a new level: clears the client state, reads the header and both precache lists, then
// loads everything they name. All reading is finished before the first model is loaded, so a
// truncated message loads nothing.
void ParseServerData() {
  Com_DevPrint("Serverdata packet received.\n");
  // Has to come before the reads, because they fill the same cl structure that is cleared here.
  CL_ClearState();
  int version = MSG_ReadLong();
  if (version != XN_PROTOCOL_VERSION_GAME)
    Host_Error("Server returned version %i, not %i", version, XN_PROTOCOL_VERSION_GAME);
  cl.protocol = version;
  int maxclients = MSG_ReadByte();
  if (!msg_badread && (maxclients < 1 || maxclients > MAX_XN_CLIENTS))
    Host_Error("Bad maxclients (%u) from server", static_cast<unsigned>(maxclients));
  // Later messages check their player slots and the view entity against this count.
  cl.xn_maxclients = maxclients;
  cl.maxclients = maxclients;
  cl.deathmatch = MSG_ReadByte() != 0;
  Str_Copy(cl.levelname, std::string(MSG_ReadString()).substr(0, MAX_LEVELNAME - 1).c_str());
  CL_PrintLevelBanner();

  struct {
    char (*names)[MAX_CL_QPATH];
    const char* too_many;
  } lists[] = {{cl.model_name, "Server sent too many model precaches"},
               {cl.sound_name, "Server sent too many sound precaches"}};
  for (const auto& l : lists) {
    // Names are stored from index 1, and an empty string ends each list. Index 0 stays unused, so
    // the first model name, the world, is cl.model_name[1]. The sound list has the same limit,
    // MAX_CL_MODELS.
    for (int n = 1;; ++n) {
      const char* s = MSG_ReadString();
      if (msg_badread || !s[0]) break;
      if (n >= MAX_CL_MODELS) Host_Error("%s", l.too_many);
      Str_Copy(l.names[n], std::string(s).substr(0, MAX_CL_QPATH - 1).c_str(), MAX_CL_QPATH);
    }
  }
  // Returning is enough on a truncated message: the loop in XND_ParseServerMessage sees
  // msg_badread and raises the error.
  if (msg_badread) return;
  if (!cl.model_name[1][0]) Host_Error("XND_ParseServerData: NULL worldmodel");

  // Stops at the first empty name or at the end of the table, so a completely filled list needs no
  // terminator.
  for (int i = 1; i < MAX_CL_MODELS && cl.model_name[i][0]; ++i) {
    const char* name = cl.model_name[i];
    if (!CL_LoadModel(i, name)) Host_Error("Model %s not found", name);
    cl.model_present[i] = true;
  }
  CL_LoadCollisionMap();
  CL_PrecacheSounds();

  // The server sends no separate map name here; it is taken from the file name of the world model.
  char base[MAX_CL_QPATH];
  Path_BaseName(cl.model_name[1], base, sizeof base);
  Cvar_ForceSet(&mapname, base);
  CL_ClassifyModels();
  if (cl_render.new_map) cl_render.new_map();
  if (cl_parts.new_map) cl_parts.new_map();
  Hunk_Check();
  // Back to stage 0, so that the new level's stage 1 passes the rising-order test of
  // svc_signonnum.
  cl.xn_signon = 0;
  cl.xn_num_entities = 0;
  cl.fbskins = true;
  cl.allow_cheats = true;
  cls.state = ca_onserver;
}

// Answers the stage just stored in cl.xn_signon: 1 asks for prespawn, 2 sends name and colours and
// then spawn, 3 sends begin. Stage 4 has no reply; ParseUpdate sets it itself at the first entity
// update.
void SignonReply() {
  Com_DevPrint("CL_SignonReply: %i\n", cl.xn_signon);
  switch (cl.xn_signon) {
    case 1:
      SendSignonCommand("prespawn");
      break;
    case 2:
      SendSignonCommand(Str_Format("name \"%s\"\n", cl_name.string.c_str()));
      SendSignonCommand(
          Str_Format("color %i %i\n", static_cast<int>(cl_topcolor.value), static_cast<int>(cl_bottomcolor.value)));
      SendSignonCommand("spawn");
      break;
    case 3:
      SendSignonCommand("begin");
      break;
  }
}

// Bits 1 and 2 of the flags say whether volume and attenuation bytes follow. Without them the
// sound plays at 255, which is full volume, and attenuation 1; a sent attenuation byte of 64 also
// gives 1.
void ParseStartSoundPacket() {
  int flags = MSG_ReadByte();
  int volume = (flags & 1) ? MSG_ReadByte() : 255;
  float attenuation = (flags & 2) ? MSG_ReadByte() / 64.0f : 1.0f;
  // Entity and channel share these 16 bits: 83 is entity 10 (83 >> 3) on channel 3 (83 & 7). The
  // mask keeps large values from turning negative.
  int v = MSG_ReadShort() & 0xFFFF;
  int sound = MSG_ReadByte();
  vec3_t pos;
  CL_ReadCoords(pos);
  if (msg_badread) return;
  if (v > XN_SOUND_MAX) Host_Error("XND_ParseStartSoundPacket: ent = %i", v >> 3);
  if (cl_sound.start) cl_sound.start(v >> 3, v & 7, sound, pos, volume / 255.0f, attenuation);
}

// Takes an optional ping block off the front, then queues the remaining text as server commands.
void ParseStuffText() {
  // ProVorna's ping block: groups of four digit bytes ahead of the text.
  if (MSG_Remaining() >= 7 && net_message.data[msg_readcount] == 1 && net_message.data[msg_readcount + 1] == 7) {
    // Steps over the two marker bytes. They were only peeked at, so ordinary text is still read
    // from its first character.
    msg_readcount += 2;
    while (true) {
      int d[4];
      for (int& x : d) x = MSG_ReadByte() - 16;
      if (msg_badread) return;
      // The four digits are base 16: the first is the slot, the other three the ping. Bytes 18,
      // 16, 19, 18 give digits 2, 0, 3, 2 and the value 8242, which is slot 2 with ping 50. A
      // group of value 0 ends the block, so slot 0 with ping 0 cannot be sent.
      int value = d[0] * 4096 + d[1] * 256 + d[2] * 16 + d[3];
      if (!value) break;
      int slot = value / 4096;
      // A digit below 16 makes the value negative: no slot then.
      if (value < 0 || slot >= cl.xn_maxclients) Host_Error("Bad ProVorna message");
      cl.players[slot].ping = value % 4096;
    }
    cl.xn_pings_valid = true;
  }
  std::string text = MSG_ReadString();
  if (msg_badread) return;
  Com_DevPrint("stufftext: %s\n", text.c_str());
  // The text is queued whole, once, as soon as one character from 33 to 127 is found; text of
  // nothing but blanks and line ends is dropped.
  for (unsigned char c : text)
    if (c >= 33 && c <= 127) {
      Cbuf_AddText(&cbuf_server, text.c_str());
      break;
    }
}

// Reads the own player's state. The flag bits tell which optional bytes were sent, and an absent
// one takes its default, not its last value. The reads must keep this order, and the statistics
// change only after the whole message has been read.
void ParseClientData() {
  int bits = MSG_ReadShort() & 0xFFFF;
  cl.viewheight = (bits & 0x0001) ? MSG_ReadChar() : 22;
  if (bits & 0x0002) MSG_ReadChar();  // ideal pitch
  // Keeps the last velocity as the older of the pair before the loop overwrites entry 0.
  VectorCopy(cl.mvelocity[0], cl.mvelocity[1]);
  for (int i = 0; i < 3; ++i) {
    // Punch and velocity bytes alternate axis by axis. All three punch bytes have to be read to
    // stay in step, though only the first is kept. Velocity is sent in steps of 16, so a byte of
    // 20 means 320.
    int punch = (bits & (0x0004 << i)) ? MSG_ReadChar() : 0;
    if (i == 0) cl.punchangle[0] = static_cast<float>(punch);
    cl.mvelocity[0][i] = (bits & (0x0020 << i)) ? MSG_ReadChar() * 16.0f : 0;
  }
  int items = MSG_ReadLong();
  cl.onground = (bits & 0x0400) != 0;
  cl.weaponframe = (bits & 0x1000) ? MSG_ReadByte() : 0;
  int armor = (bits & 0x2000) ? MSG_ReadByte() : 0;
  int weapon = (bits & 0x4000) ? MSG_ReadByte() : 0;
  int health = MSG_ReadShort();
  int ammo = MSG_ReadByte();
  int counts[4];
  for (int& c : counts) c = MSG_ReadByte();
  int active = MSG_ReadByte();
  if (msg_badread) return;
  // Called while STAT_ITEMS still holds the old item bits; the next line replaces them.
  CL_NoteItemPickups(items);
  SetStat(STAT_ITEMS, items);
  SetStat(STAT_ARMOR, armor);
  SetStat(STAT_WEAPON, weapon);
  SetStat(STAT_HEALTH, health);
  SetStat(STAT_AMMO, ammo);
  for (int i = 0; i < 4; ++i) SetStat(STAT_SHELLS + i, counts[i]);
  SetStat(STAT_ACTIVEWEAPON, active);
}

// Applies one entity update. Fields are deltas from the entity's baseline, not from its last
// state, so a field that is not sent returns to the baseline value.
void ParseUpdate(int bits) {
  // The first entity update after stage 3 completes the sign-on and makes the client active.
  if (cl.xn_signon == 3) {
    cl.xn_signon = 4;
    CL_BecomeActive();
  }
  if (bits & XN_U_MOREBITS) bits |= MSG_ReadByte() << 8;
  int num = (bits & XN_U_LONGENTITY) ? MSG_ReadShort() : MSG_ReadByte();
  if (msg_badread) return;
  if (num < 0 || num >= MAX_XN_EDICTS) Host_Error("XND_ParseUpdate: ent > MAX_EDICTS");
  xn_entity_t& ent = cl.xn_entities[num];
  if (num >= cl.xn_num_entities) cl.xn_num_entities = num + 1;
  // True unless the entity was also updated in the frame just before. With the counter at 41, an
  // entity last stamped 40 is continuous, while one stamped 39 was absent for a frame.
  bool missed = ent.updatecount != cl.entity_update_count - 1;
  const entity_state_t& base = ent.baseline;

  entity_state_t s = base;
  s.number = num;
  // Effects are the exception to the baseline rule: when none are sent, there are none.
  s.effects = 0;
  if (bits & XN_U_MODEL) s.modelindex = static_cast<uint8_t>(MSG_ReadByte());
  if (bits & XN_U_FRAME) s.frame = static_cast<uint8_t>(MSG_ReadByte());
  if (bits & XN_U_COLORMAP) s.colormap = static_cast<uint8_t>(MSG_ReadByte());
  if (bits & XN_U_SKIN) s.skinnum = static_cast<uint8_t>(MSG_ReadByte());
  if (bits & XN_U_EFFECTS) s.effects = static_cast<uint8_t>(MSG_ReadByte());
  const int origin_bits[3] = {XN_U_ORIGIN1, XN_U_ORIGIN2, XN_U_ORIGIN3};
  const int angle_bits[3] = {XN_U_ANGLE1, XN_U_ANGLE2, XN_U_ANGLE3};
  // Origin and angle of the same axis are adjacent in the message, so the two cannot be read in
  // separate loops.
  for (int i = 0; i < 3; ++i) {
    if (bits & origin_bits[i]) s.origin[i] = static_cast<int16_t>(MSG_PackCoord(MSG_ReadCoord()));
    if (bits & angle_bits[i]) s.angles[i] = static_cast<uint8_t>(MSG_PackAngle(MSG_ReadAngle()));
  }
  if (msg_badread) return;
  ent.previous = ent.current;
  // Making both states equal leaves nothing to interpolate: the entity appears at its new place
  // instead of sliding there. The model test needs the old ent.current, so it must run before the
  // next assignment.
  if ((bits & XN_U_NOLERP) || s.modelindex != ent.current.modelindex || missed) ent.previous = s;
  ent.current = s;
  ent.updatecount = cl.entity_update_count;
}

// The kind decides which fields follow. An unknown kind is fatal because its length is unknown and
// the next message could not be found.
void ParseTempEntity() {
  temp_entity_t te;
  te.kind = MSG_ReadByte();
  switch (te.kind) {
    case 2:
      te.count = 1;
      CL_ReadCoords(te.pos);
      break;
    case 12:
      CL_ReadCoords(te.pos);
      te.color_start = MSG_ReadByte();
      te.color_count = MSG_ReadByte();
      break;
    case 5: case 6: case 9: case 13:
      te.entity = MSG_ReadShort();
      CL_ReadCoords(te.pos);
      CL_ReadCoords(te.end);
      break;
    case 0: case 1: case 3: case 4: case 7: case 8: case 10: case 11:
      CL_ReadCoords(te.pos);
      break;
    default:
      if (!msg_badread) Host_Error("CL_ParseTEnt: bad type");
  }
  if (!msg_badread && cl_parts.temp_entity) cl_parts.temp_entity(&te);
}


// Shared by intermission, finale and cut-scene. It freezes the completion time and turns the view
// to the angles that the last svc_setangle saved.
void EnterIntermission(int state, const char* text) {
  cl.intermission = state;
  cl.completed_time = cl_frametime.cltime;
  VectorCopy(cl.intermission_angles, cl.simangles);
  if (text) CL_CenterPrint(text);
}

// Handles one message by id, after the messages common to both protocols have had their turn.
// Cases leave on msg_badread without storing, and the caller raises the error.
void ParseMessage(int id) {
  if (CL_ParseCommonMessage(id)) return;
  switch (id) {
    case svc_disconnect:
      Com_Print("\n======== End of demo ========\n\n");
      if (cl_parts.next_demo) cl_parts.next_demo();
      Host_EndGame();
      // Does not return, which is why no break follows; control would otherwise run into
      // svc_updatestat.
      Host_Abort();
    case svc_updatestat: {
      int stat = MSG_ReadByte();
      int value = MSG_ReadLong();
      if (msg_badread) break;
      // Bad server data ends the connection, not the program.
      if (stat >= MAX_CL_STATS) Host_Error("svc_updatestat: %i is invalid", stat);
      SetStat(stat, value);
      break;
    }
    case svc_version: {
      int v = MSG_ReadLong();
      if (!msg_badread && v != XN_PROTOCOL_VERSION_GAME)
        Host_Error("CL_ParseServerMessage: Server is protocol %i instead of %i\n", v, XN_PROTOCOL_VERSION_GAME);
      break;
    }
    case svc_setview: {
      int e = MSG_ReadShort();
      if (msg_badread) break;
      if (e < 0 || e >= MAX_XN_EDICTS) Host_Error("CL_ParseServerMessage: svc_setview > MAX_EDICTS");
      cl.viewentity = e;
      // Player entities are numbered from 1 and slots from 0, so entity 1 is player 0. A view from
      // any other entity leaves playernum as it was.
      if (e >= 1 && e <= cl.xn_maxclients) cl.playernum = e - 1;
      break;
    }
    case svc_sound:
      ParseStartSoundPacket();
      break;
    case svc_time: {
      float t = MSG_ReadFloat();
      if (msg_badread) break;
      cl.mtime[1] = cl.mtime[0];
      cl.mtime[0] = t;
      // Client time jumps straight to the server's time, while mtime keeps the last two times as a
      // pair.
      cl_frametime.cltime = t;
      cl.xn_time_seen = true;
      break;
    }
    case svc_print: {
      const char* text = MSG_ReadString();
      if (msg_badread) break;
      // A first byte of 1 marks a chat line, which gets the talk sound.
      if (text[0] == 1 && cl_chatsound.value != 0 && cl_sound.local) cl_sound.local("misc/talk.wav");
      Com_Print("%s", text);
      break;
    }
    case svc_stufftext:
      ParseStuffText();
      break;
    case svc_setangle:
      for (int i = 0; i < 3; ++i) cl.viewangles[i] = MSG_ReadAngle();
      VectorCopy(cl.viewangles, cl.simangles);
      // Saved for EnterIntermission, which restores the view from here.
      VectorCopy(cl.viewangles, cl.intermission_angles);
      break;
    case svc_serverdata:
      ParseServerData();
      break;
    case svc_updatename: {
      int slot = ReadXnSlot("svc_updatename");
      const char* name = MSG_ReadString();
      if (msg_badread) break;
      Str_Copy(cl.players[slot].name, name);
      CL_SbarChanged();
      break;
    }
    case svc_updatefrags: {
      int slot = ReadXnSlot("svc_updatefrags");
      int frags = MSG_ReadShort();
      if (msg_badread) break;
      cl.players[slot].frags = frags;
      CL_SbarChanged();
      break;
    }
    case svc_clientdata:
      ParseClientData();
      break;
    case svc_updatecolors: {
      int slot = ReadXnSlot("svc_updatecolors");
      int colors = MSG_ReadByte();
      if (msg_badread) break;
      int top = colors & 15, bottom = (colors >> 4) & 15;
      player_info_t& p = cl.players[slot];
      // Each colour has four bits and can reach 15; 14 and 15 are cut to 13.
      Info_SetAny(p.userinfo, "topcolor", Str_Format("%i", top > 13 ? 13 : top), MAX_PLAYER_USERINFO);
      Info_SetAny(p.userinfo, "bottomcolor", Str_Format("%i", bottom > 13 ? 13 : bottom), MAX_PLAYER_USERINFO);
      CL_NewTranslation(slot);
      break;
    }
    case svc_spawnbaseline: {
      int e = MSG_ReadShort();
      if (msg_badread) break;
      if (e < 0 || e >= MAX_XN_EDICTS) Host_Error("svc_spawnbaseline: ent > MAX_EDICTS");
      CL_ReadBaseline(&cl.xn_entities[e].baseline);
      cl.xn_entities[e].baseline.number = e;
      // Keeps the count one above the highest entity number seen, as ParseUpdate does.
      if (e >= cl.xn_num_entities) cl.xn_num_entities = e + 1;
      break;
    }
    case svc_temp_entity:
      ParseTempEntity();
      break;
    case svc_signonnum: {
      int stage = MSG_ReadByte();
      if (msg_badread) break;
      // Stages may only rise: a repeated or earlier one is an error, but a skipped one is
      // accepted.
      if (stage <= cl.xn_signon) Host_Error("Received signon %i when at %i", stage, cl.xn_signon);
      cl.xn_signon = stage;
      SignonReply();
      break;
    }
    case svc_intermission:
      EnterIntermission(im_intermission, nullptr);
      break;
    case svc_finale:
    case svc_sellscreen + 1: {  // 34: the cut-scene
      const char* text = MSG_ReadString();
      if (!msg_badread) EnterIntermission(id == svc_finale ? im_finale : im_cutscene, text);
      break;
    }
    case svc_cdtrack: {
      int track = MSG_ReadByte();
      // Not used, but it has to be read so that the next message starts at the right byte.
      MSG_ReadByte();  // the loop track
      if (!msg_badread) {
        cl.cdtrack = track;
        if (cl_sound.cd_play) cl_sound.cd_play(track, true);
      }
      break;
    }
    case svc_sellscreen:
      break;
    default:
      Host_Error("CL_ParseServerMessage: Illegible server message");
  }
}

}  // namespace

// Reads one server packet to its end, message by message. The parsers signal truncated data only
// through msg_badread, and this loop turns that into the error that ends the connection.
void XND_ParseServerMessage() {
  ++cl.entity_update_count;
  cl.nolerp_view = false;
  cl.onground = false;
  // Set by svc_time. Without it the counter is taken back at the end, so a packet with no time
  // does not make entities look missed: one stamped 40 is still continuous when the next timed
  // packet counts 41.
  cl.xn_time_seen = false;
  if (cl_shownet.value == 1) Com_Print("%i ", net_message.cursize);
  else if (cl_shownet.value == 2) Com_Print("------------------\n");

  while (true) {
    if (msg_badread) Host_Error("CL_ParseServerMessage: Bad server message");
    if (MSG_Remaining() <= 0) break;
    const int start = msg_readcount;
    const int id = MSG_ReadByte();
    // The high bit marks an entity update; the other seven bits are already its first flags.
    if (id & 0x80) {
      if (cl_shownet.value == 2) Com_Print("%3i:%s\n", start, "fast update");
      ParseUpdate(id & 0x7F);
    } else {
      if (cl_shownet.value == 2) Com_Print("%3i:%s\n", start, Proto_SvcName(id));
      ParseMessage(id);
    }
    if (msg_badread) Host_Error("CL_ParseServerMessage: Bad server message");
  }
  if (cl_shownet.value == 2) Com_Print("%3i:%s\n", msg_readcount, "END OF MESSAGE");
  // A message without a time is not a new entity frame.
  if (!cl.xn_time_seen) --cl.entity_update_count;
}
