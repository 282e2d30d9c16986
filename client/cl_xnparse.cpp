// The older xn protocol's server messages (protocol 15), from a live xn
// connection or, later, its demos: server data with the whole precache
// lists, the sign-on stages and their replies, client data, entity
// updates into the xn entity list, and the messages the two protocols
// share in their xn forms.
#include <cstring>
#include <string>

#include "client/client.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/fs.h"
#include "core/host.h"
#include "core/hunk.h"
#include "net/protocol.h"
#include "sim/cmodel.h"

namespace {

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

void SbarChanged() {
  if (cl_screen.sbar_changed) cl_screen.sbar_changed();
}

void SetStat(int stat, int value) {
  if (cl.stats[stat] != value) SbarChanged();
  cl.stats[stat] = value;
}

int ReadXnSlot(const char* message) {
  int slot = MSG_ReadByte();
  if (msg_badread) return 0;
  if (slot >= cl.xn_maxclients) Host_Error("CL_ParseServerMessage: %s > XN_MAX_CLIENTS", message);
  return slot;
}

void ReadCoords(vec3_t v) {
  for (int i = 0; i < 3; ++i) v[i] = MSG_ReadCoord();
}

void SendSignonCommand(const char* text) {
  if (!cls.demoplayback) CL_SendStringCmd(text);
}

void ParseServerData() {
  Com_DevPrint("Serverdata packet received.\n");
  CL_ClearState();
  int version = MSG_ReadLong();
  if (version != XN_PROTOCOL_VERSION_GAME)
    Host_Error("Server returned version %i, not %i", version, XN_PROTOCOL_VERSION_GAME);
  cl.protocol = version;
  int maxclients = MSG_ReadByte();
  if (!msg_badread && (maxclients < 1 || maxclients > MAX_XN_CLIENTS))
    Host_Error("Bad maxclients (%u) from server", static_cast<unsigned>(maxclients));
  cl.xn_maxclients = maxclients;
  cl.maxclients = maxclients;
  cl.deathmatch = MSG_ReadByte() != 0;
  Str_Copy(cl.levelname, std::string(MSG_ReadString()).substr(0, MAX_LEVELNAME - 1).c_str());
  std::string rule = "\x1d" + std::string(36, '\x1e') + "\x1f\n";
  Com_Print("\n%s", rule.c_str());
  Com_Print("%c%s\n", 2, cl.levelname);
  if (!std::strstr(cl.levelname, "\x9e\x9e\x9e")) Com_Print("%s", rule.c_str());

  struct {
    char (*names)[MAX_CL_QPATH];
    const char* too_many;
  } lists[] = {{cl.model_name, "Server sent too many model precaches"},
               {cl.sound_name, "Server sent too many sound precaches"}};
  for (const auto& l : lists) {
    for (int n = 1;; ++n) {
      const char* s = MSG_ReadString();
      if (msg_badread || !s[0]) break;
      if (n >= MAX_CL_MODELS) Host_Error("%s", l.too_many);
      Str_Copy(l.names[n], std::string(s).substr(0, MAX_CL_QPATH - 1).c_str(), MAX_CL_QPATH);
    }
  }
  if (msg_badread) return;
  if (!cl.model_name[1][0]) Host_Error("XND_ParseServerData: NULL worldmodel");

  for (int i = 1; i < MAX_CL_MODELS && cl.model_name[i][0]; ++i) {
    const char* name = cl.model_name[i];
    bool loaded = cl_render.load_model ? cl_render.load_model(i, name) : (name[0] == '*' || FS_Exists(name));
    if (!loaded) Host_Error("Model %s not found", name);
    cl.model_present[i] = true;
  }
  uint32_t checksum2 = 0;
  CM_LoadMap(cl.model_name[1], true, nullptr, &checksum2);
  for (int i = 1; i < MAX_CL_MODELS && cl.model_name[i][0]; ++i)
    if (cl.model_name[i][0] == '*') CM_InlineModel(cl.model_name[i]);
  for (int i = 1; i < MAX_CL_SOUNDS && cl.sound_name[i][0]; ++i)
    if (cl_sound.precache) cl_sound.precache(i, cl.sound_name[i]);

  char base[MAX_CL_QPATH];
  Path_BaseName(cl.model_name[1], base, sizeof base);
  Cvar_ForceSet(&mapname, base);
  CL_ClassifyModels();
  if (cl_render.new_map) cl_render.new_map();
  if (cl_parts.new_map) cl_parts.new_map();
  Hunk_Check();
  cl.xn_signon = 0;
  cl.xn_num_entities = 0;
  cl.fbskins = true;
  cl.allow_cheats = true;
  cls.state = ca_onserver;
}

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

void ParseStartSoundPacket() {
  int flags = MSG_ReadByte();
  int volume = (flags & 1) ? MSG_ReadByte() : 255;
  float attenuation = (flags & 2) ? MSG_ReadByte() / 64.0f : 1.0f;
  int v = MSG_ReadShort() & 0xFFFF;
  int sound = MSG_ReadByte();
  vec3_t pos;
  ReadCoords(pos);
  if (msg_badread) return;
  if (v > XN_SOUND_MAX) Host_Error("XND_ParseStartSoundPacket: ent = %i", v >> 3);
  if (cl_sound.start) cl_sound.start(v >> 3, v & 7, sound, pos, volume / 255.0f, attenuation);
}

void ParseStuffText() {
  // ProVorna's ping block: groups of four digit bytes ahead of the text.
  if (MSG_Remaining() >= 7 && net_message.data[msg_readcount] == 1 && net_message.data[msg_readcount + 1] == 7) {
    msg_readcount += 2;
    while (true) {
      int d[4];
      for (int& x : d) x = MSG_ReadByte() - 16;
      if (msg_badread) return;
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
  for (unsigned char c : text)
    if (c >= 33 && c <= 127) {
      Cbuf_AddText(&cbuf_server, text.c_str());
      break;
    }
}

void ParseClientData() {
  int bits = MSG_ReadShort() & 0xFFFF;
  cl.viewheight = (bits & 0x0001) ? MSG_ReadChar() : 22;
  if (bits & 0x0002) MSG_ReadChar();  // ideal pitch
  VectorCopy(cl.mvelocity[0], cl.mvelocity[1]);
  for (int i = 0; i < 3; ++i) {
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
  if (items != cl.stats[STAT_ITEMS]) {
    for (int j = 0; j < 32; ++j)
      if ((items & (1u << j)) && !(cl.stats[STAT_ITEMS] & (1u << j)))
        cl.item_gettime[j] = static_cast<float>(cl_frametime.cltime);
    SetStat(STAT_ITEMS, items);
  }
  SetStat(STAT_ARMOR, armor);
  SetStat(STAT_WEAPON, weapon);
  SetStat(STAT_HEALTH, health);
  SetStat(STAT_AMMO, ammo);
  for (int i = 0; i < 4; ++i) SetStat(STAT_SHELLS + i, counts[i]);
  SetStat(STAT_ACTIVEWEAPON, active);
}

void ParseUpdate(int bits) {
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
  bool missed = ent.updatecount != cl.entity_update_count - 1;
  const entity_state_t& base = ent.baseline;

  entity_state_t s = base;
  s.number = num;
  s.effects = 0;
  if (bits & XN_U_MODEL) s.modelindex = static_cast<uint8_t>(MSG_ReadByte());
  if (bits & XN_U_FRAME) s.frame = static_cast<uint8_t>(MSG_ReadByte());
  if (bits & XN_U_COLORMAP) s.colormap = static_cast<uint8_t>(MSG_ReadByte());
  if (bits & XN_U_SKIN) s.skinnum = static_cast<uint8_t>(MSG_ReadByte());
  if (bits & XN_U_EFFECTS) s.effects = static_cast<uint8_t>(MSG_ReadByte());
  const int origin_bits[3] = {XN_U_ORIGIN1, XN_U_ORIGIN2, XN_U_ORIGIN3};
  const int angle_bits[3] = {XN_U_ANGLE1, XN_U_ANGLE2, XN_U_ANGLE3};
  for (int i = 0; i < 3; ++i) {
    if (bits & origin_bits[i]) s.origin[i] = static_cast<int16_t>(MSG_PackCoord(MSG_ReadCoord()));
    if (bits & angle_bits[i]) s.angles[i] = static_cast<uint8_t>(MSG_PackAngle(MSG_ReadAngle()));
  }
  if (msg_badread) return;
  ent.previous = ent.current;
  if ((bits & XN_U_NOLERP) || s.modelindex != ent.current.modelindex || missed) ent.previous = s;
  ent.current = s;
  ent.updatecount = cl.entity_update_count;
}

void ParseTempEntity() {
  temp_entity_t te;
  te.kind = MSG_ReadByte();
  switch (te.kind) {
    case 2:
      te.count = 1;
      ReadCoords(te.pos);
      break;
    case 12:
      ReadCoords(te.pos);
      te.color_start = MSG_ReadByte();
      te.color_count = MSG_ReadByte();
      break;
    case 5: case 6: case 9: case 13:
      te.entity = MSG_ReadShort();
      ReadCoords(te.pos);
      ReadCoords(te.end);
      break;
    case 0: case 1: case 3: case 4: case 7: case 8: case 10: case 11:
      ReadCoords(te.pos);
      break;
    default:
      if (!msg_badread) Host_Error("CL_ParseTEnt: bad type");
  }
  if (!msg_badread && cl_parts.temp_entity) cl_parts.temp_entity(&te);
}

void ReadBaseline(entity_state_t* es) {
  es->modelindex = static_cast<uint8_t>(MSG_ReadByte());
  es->frame = static_cast<uint8_t>(MSG_ReadByte());
  es->colormap = static_cast<uint8_t>(MSG_ReadByte());
  es->skinnum = static_cast<uint8_t>(MSG_ReadByte());
  for (int i = 0; i < 3; ++i) {
    es->origin[i] = static_cast<int16_t>(MSG_PackCoord(MSG_ReadCoord()));
    es->angles[i] = static_cast<uint8_t>(MSG_PackAngle(MSG_ReadAngle()));
  }
}

void EnterIntermission(int state, const char* text) {
  cl.intermission = state;
  cl.completed_time = cl_frametime.cltime;
  VectorCopy(cl.intermission_angles, cl.simangles);
  if (text && cl_screen.center_print) cl_screen.center_print(text);
}

void ParseMessage(int id) {
  switch (id) {
    case svc_nop:
      break;
    case svc_disconnect:
      Com_Print("\n======== End of demo ========\n\n");
      if (cl_parts.next_demo) cl_parts.next_demo();
      Host_EndGame();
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
      cl_frametime.cltime = t;
      cl.xn_time_seen = true;
      break;
    }
    case svc_print: {
      const char* text = MSG_ReadString();
      if (msg_badread) break;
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
      VectorCopy(cl.viewangles, cl.intermission_angles);
      break;
    case svc_serverdata:
      ParseServerData();
      break;
    case svc_lightstyle: {
      int style = MSG_ReadByte();
      const char* pattern = MSG_ReadString();
      if (msg_badread) break;
      if (style >= MAX_CL_LIGHTSTYLES) Host_Error("svc_lightstyle > MAX_LIGHTSTYLES");
      Str_Copy(cl.lightstyles[style].map, pattern);
      cl.lightstyles[style].length = static_cast<int>(std::strlen(cl.lightstyles[style].map));
      break;
    }
    case svc_updatename: {
      int slot = ReadXnSlot("svc_updatename");
      const char* name = MSG_ReadString();
      if (msg_badread) break;
      Str_Copy(cl.players[slot].name, name);
      SbarChanged();
      break;
    }
    case svc_updatefrags: {
      int slot = ReadXnSlot("svc_updatefrags");
      int frags = MSG_ReadShort();
      if (msg_badread) break;
      cl.players[slot].frags = frags;
      SbarChanged();
      break;
    }
    case svc_clientdata:
      ParseClientData();
      break;
    case svc_stopsound: {
      int v = MSG_ReadShort();
      if (!msg_badread && cl_sound.stop) cl_sound.stop(v >> 3, v & 7);
      break;
    }
    case svc_updatecolors: {
      int slot = ReadXnSlot("svc_updatecolors");
      int colors = MSG_ReadByte();
      if (msg_badread) break;
      int top = colors & 15, bottom = (colors >> 4) & 15;
      player_info_t& p = cl.players[slot];
      Info_SetAny(p.userinfo, "topcolor", Str_Format("%i", top > 13 ? 13 : top), MAX_PLAYER_USERINFO);
      Info_SetAny(p.userinfo, "bottomcolor", Str_Format("%i", bottom > 13 ? 13 : bottom), MAX_PLAYER_USERINFO);
      CL_NewTranslation(slot);
      break;
    }
    case svc_particle: {
      vec3_t org, dir;
      ReadCoords(org);
      for (int i = 0; i < 3; ++i) dir[i] = MSG_ReadChar() * (1.0f / 16);
      int count = MSG_ReadByte();
      int color = MSG_ReadByte();
      if (msg_badread) break;
      if (count == 255) {
        if (cl_render.particle_explosion) cl_render.particle_explosion(org);
      } else if (cl_render.particle) {
        cl_render.particle(org, dir, color, count);
      }
      break;
    }
    case svc_damage: {
      int armor = MSG_ReadByte();
      int blood = MSG_ReadByte();
      vec3_t from;
      ReadCoords(from);
      if (!msg_badread && cl_render.damage) cl_render.damage(armor, blood, from);
      break;
    }
    case svc_spawnstatic: {
      static_entity_t ent;
      ReadBaseline(&ent.state);
      if (msg_badread || !cl.model_present[ent.state.modelindex]) break;
      if (cl.num_statics >= MAX_STATIC_ENTITIES) Host_Error("Too many static entities");
      for (int i = 0; i < 3; ++i) {
        ent.origin[i] = MSG_UnpackCoord(ent.state.origin[i]);
        ent.angles[i] = MSG_UnpackAngle(ent.state.angles[i]);
      }
      cl.static_entities[cl.num_statics++] = ent;
      if (cl_render.add_static) cl_render.add_static(&ent);
      break;
    }
    case svc_spawnbaseline: {
      int e = MSG_ReadShort();
      if (msg_badread) break;
      if (e < 0 || e >= MAX_XN_EDICTS) Host_Error("svc_spawnbaseline: ent > MAX_EDICTS");
      ReadBaseline(&cl.xn_entities[e].baseline);
      cl.xn_entities[e].baseline.number = e;
      if (e >= cl.xn_num_entities) cl.xn_num_entities = e + 1;
      break;
    }
    case svc_temp_entity:
      ParseTempEntity();
      break;
    case svc_setpause: {
      int paused = MSG_ReadByte();
      if (msg_badread) break;
      if (paused) cl.paused |= 1;
      else cl.paused &= ~1;
      if (cl_sound.cd_pause) cl_sound.cd_pause(cl.paused != 0);
      break;
    }
    case svc_signonnum: {
      int stage = MSG_ReadByte();
      if (msg_badread) break;
      if (stage <= cl.xn_signon) Host_Error("Received signon %i when at %i", stage, cl.xn_signon);
      cl.xn_signon = stage;
      SignonReply();
      break;
    }
    case svc_centerprint: {
      const char* text = MSG_ReadString();
      if (!msg_badread && cl_screen.center_print) cl_screen.center_print(text);
      break;
    }
    case svc_killedmonster:
      ++cl.stats[STAT_MONSTERS];
      break;
    case svc_foundsecret:
      ++cl.stats[STAT_SECRETS];
      break;
    case svc_spawnstaticsound: {
      static_sound_t s;
      ReadCoords(s.origin);
      s.sound = MSG_ReadByte();
      int volume = MSG_ReadByte();
      int attenuation = MSG_ReadByte();
      if (msg_badread) break;
      s.volume = volume / 255.0f;
      s.attenuation = attenuation / 64.0f;
      if (cl.num_static_sounds < MAX_STATIC_SOUNDS) cl.static_sounds[cl.num_static_sounds++] = s;
      if (cl_staticSounds.value != 0 && cl_sound.static_sound)
        cl_sound.static_sound(s.sound, s.origin, s.volume, s.attenuation);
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

void XND_ParseServerMessage() {
  ++cl.entity_update_count;
  cl.nolerp_view = false;
  cl.onground = false;
  cl.xn_time_seen = false;
  if (cl_shownet.value == 1) Com_Print("%i ", net_message.cursize);
  else if (cl_shownet.value == 2) Com_Print("------------------\n");

  while (true) {
    if (msg_badread) Host_Error("CL_ParseServerMessage: Bad server message");
    if (MSG_Remaining() <= 0) break;
    const int start = msg_readcount;
    const int id = MSG_ReadByte();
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
