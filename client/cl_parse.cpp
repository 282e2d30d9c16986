// Server messages: the loop over one packet's svc messages and what each
// does to the client state, the sign-on steps that load a level, the
// server's and the players' information, statistics, printed text, and
// the commands a server may run from its command buffer.
//
// Every number the server sends is checked before it selects anything
// (client.h, invariant 2); a packet whose messages read past its end ends
// the connection. Text from the server is printed only as "%s" arguments
// and runs only from the server command buffer.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "client/cl_demo.h"
#include "client/cl_parse.h"
#include "client/client.h"
#include "core/checksum.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/fs.h"
#include "core/host.h"
#include "core/hunk.h"
#include "net/protocol.h"
#include "sim/cmodel.h"

namespace {

constexpr int PRINT_CHAT = 3;
constexpr int MAX_KEYVALUE = 63;
// The demo copy of one packet. A datagram may be larger: its block is then
// left out of the recording with a warning rather than cut.
constexpr int DEMO_COPY_SIZE = 2900;

// demo_copy writes into this block from BeginDemoCopy until EndDemoCopy passes it to
// cl_parts.write_message.
uint8_t demo_copy_buf[DEMO_COPY_SIZE];
sizebuf_t demo_copy;
// BeginDemoCopy sets this afresh for each packet, so a value left behind by a packet that ended in
// Host_Error does not outlive the next one.
bool demo_copying = false;
// A handler that wrote its own form of the message into the copy.
bool message_rewritten = false;

// Skin names the "skins" step checks, and the step's resume positions.
char skin_names[MAX_CLIENTS][MAX_SKIN_NAME];
// The positions count differently. sound_check and model_check hold the last index looked at, so
// their loops resume at one more; skin_check already holds the next index. All three move on
// before the file is checked, so a resumed step does not ask for the same name again.
int num_skin_names = 0;
int sound_check = 0;
int model_check = 0;
int skin_check = 0;
// Set by Model_NextDownload once the map is loaded and sent by CL_Prespawn.
uint32_t map_checksum2 = 0;

double RealTime() { return cl_frametime.realtime; }

// The result owns its bytes, so a key cut from one MSG_ReadString is not affected by the read of
// the value after it.
std::string Cut(const char* s, size_t n) { return std::string(s).substr(0, n); }



// On a short packet this returns 0, a valid index but not a real answer, so callers test
// msg_badread before they store anything under the slot. The range test relies on Host_Error not
// returning.
int ReadSlot(const char* message) {
  int slot = MSG_ReadByte();
  if (msg_badread) return 0;
  if (slot >= MAX_CLIENTS) Host_Error("CL_ParseServerMessage: %s > MAX_CLIENTS", message);
  return slot;
}



// ---------------------------------------------------------------- printing

bool WhiteTextApplies(bool team) {
  // 1 allows white text in all chat, 2 in team chat only; any other value turns it off.
  return cl_parseWhiteText.value == 1 || (cl_parseWhiteText.value == 2 && team);
}

// A line as the console shows it: chat in the coloured half of the
// character set, text in braces after the message offset kept white.
// Printed text stays off the heap (in fixed buffers), as a busy server
// prints something nearly every frame.
constexpr size_t MAX_SHOWN_LINE = MAX_MSG_STRING > MAX_PENDING_PRINT ? MAX_MSG_STRING : MAX_PENDING_PRINT;

// The offset counts bytes from the start of the line. Only chat is converted; other levels go to
// the console unchanged, and the triggers get the unconverted line in either case.
void ShowLine(const char* line, int level, bool team, int offset) {
  const std::string_view text(line);
  char chat[MAX_SHOWN_LINE];
  const char* shown = line;
  if (level == PRINT_CHAT) {
    bool white_ok = WhiteTextApplies(team);
    bool in_white = false;
    size_t n = 0;
    // Each input byte yields at most one output byte, and the bound keeps one place free for the
    // closing zero.
    for (size_t i = 0; i < text.size() && n + 1 < sizeof chat; ++i) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      if (white_ok && static_cast<int>(i) >= offset) {
        // A brace opens white text only if a closing one follows; otherwise it is printed like any
        // character. With white text on and offset 0, "a{b}c" becomes 0xE1, plain "b", 0xE3, and
        // both braces vanish.
        if (!in_white && c == '{' && text.find('}', i) != std::string_view::npos) {
          in_white = true;
          continue;
        }
        if (in_white && c == '}') {
          in_white = false;
          continue;
        }
      }
      // Line ends must stay plain to work as line ends, and so must a leading 1 or 2, which marks
      // the whole line. Other bytes get the high bit: "A", 0x41, becomes 0xC1.
      bool keep = c == '\n' || c == '\r' || (i == 0 && (c == 1 || c == 2)) || in_white;
      chat[n++] = static_cast<char>(keep ? c : (c | 0x80));
    }
    chat[n] = 0;
    shown = chat;
  }
  if (cl_screen.console_print) cl_screen.console_print(level, shown);
  else Com_Print("%s", shown);
  if (level <= PRINT_CHAT && cl_parts.message_triggers) {
    // An offset past the end gives the triggers an empty string. A negative one turns into a huge
    // size_t and is clamped the same way.
    size_t from = static_cast<size_t>(offset) < text.size() ? static_cast<size_t>(offset) : text.size();
    cl_parts.message_triggers(line + from, team ? 4 : level);
  }
}

// These two belong to the text waiting in cl.pending_print. They are taken from the fragment that
// starts it, not from later fragments joined to it.
bool pending_team = false;
int pending_offset = 0;

// Shows an unfinished line as it stands, without adding an end of line. Nothing happens when no
// text waits.
void FlushPending() {
  if (!cl.pending_print[0]) return;
  ShowLine(cl.pending_print, cl.pending_print_level, pending_team, pending_offset);
  cl.pending_print[0] = 0;
}

// Unmarked text is collected in cl.pending_print until an end of line arrives, so a line sent in
// several messages reaches ShowLine in one piece. Marked text is shown at once.
void ParsePrint(int level, const char* received) {
  char text[MAX_MSG_STRING];
  Str_Copy(text, received);
  const size_t length = std::strlen(text);
  bool team = false, sound_played = false;
  int offset = 0;
  if (level == PRINT_CHAT) {
    // The chat hook may refuse the message, which then makes no sound and leaves the waiting text
    // alone. Otherwise it can fill in the team flag, the offset and whether it has already played
    // a sound.
    if (cl_parts.classify_chat && !cl_parts.classify_chat(text, &team, &offset, &sound_played)) return;
    if (!sound_played && cl_sound.local && (cl_chatsound.value == 1 || (cl_chatsound.value == 2 && team)))
      cl_sound.local("misc/talk.wav");
    // Line ends inside a chat message would let a player fake further lines, so they become
    // spaces; the last byte is left as it is. "a\nb\n" turns into "a b\n". A value of 2 exempts
    // team chat.
    if (cl_nofake.value == 1 || (cl_nofake.value == 2 && !team))
      for (size_t i = 0; i + 1 < length; ++i)
        if (text[i] == '\r' || text[i] == '\n') text[i] = ' ';
  }

  bool marked = text[0] == 1 || text[0] == 2;
  // Text of another level, or a marked line, must not be joined to what waits, so the waiting part
  // is shown first and the order of arrival is kept.
  if (cl.pending_print[0] && (level != cl.pending_print_level || marked)) FlushPending();
  if (marked) {
    ShowLine(text, level, team, offset);
    return;
  }
  if (!cl.pending_print[0]) {
    pending_team = team;
    pending_offset = offset;
  }
  cl.pending_print_level = level;
  Str_Append(cl.pending_print, text);
  // Whole lines are shown; the rest after the last end of line waits.
  const char* nl = std::strrchr(cl.pending_print, '\n');
  if (!nl) return;
  char line[MAX_PENDING_PRINT];
  // With "one\ntwo\nthr" waiting, the last end of line is at 7, so whole is 8: "one\ntwo\n" is
  // shown, and "thr" with its closing zero moves to the front.
  const size_t whole = static_cast<size_t>(nl - cl.pending_print) + 1;
  std::memcpy(line, cl.pending_print, whole);
  line[whole] = 0;
  ShowLine(line, level, pending_team, pending_offset);
  // Source and target lie in the same buffer and may overlap, which memmove allows and memcpy does
  // not.
  std::memmove(cl.pending_print, cl.pending_print + whole, std::strlen(cl.pending_print + whole) + 1);
  // The rest begins a new line, so the offset of the line just shown no longer applies to it.
  pending_offset = 0;
}

// ---------------------------------------------------------------- sign-on

bool CheckOrDownload(const char* name) {
  // True lets the caller go on to its next name, and without a download hook every file counts as
  // present. On false the sign-on step returns at once and relies on its resume position when it
  // is called again.
  return !cl_parts.check_or_download || cl_parts.check_or_download(name);
}



// The user's own configuration of a game directory the server named.
bool LooseFileExists(const char* gamedir, const char* file) {
  FILE* f = std::fopen(Str_Format("%s/%s/%s", fs_basedir, gamedir, file), "rb");
  if (f) std::fclose(f);
  return f != nullptr;
}

// The configuration is written first, while the old directory and its values still hold. With a
// local server running the directory is not switched, so the new one's files are reached through
// "../" instead.
void ChangeGameDir(const char* gamedir) {
  Host_WriteConfiguration();
  bool switched = !host_server_active;
  if (switched) FS_SetGameDir(gamedir);
  // The old value is read now but restored by a queued command, because the exec lines run later
  // from the buffer. With a value of 1 and both files present the queue is: cl_warncmd 0, two
  // execs, cl_warncmd 1.
  int warn = static_cast<int>(Cvar_VariableValue("cl_warncmd"));
  bool any = false;
  for (const char* cfg : {"config.cfg", "frontend.cfg"}) {
    if (!LooseFileExists(gamedir, cfg)) continue;
    if (!any) Cbuf_AddText("cl_warncmd 0\n");
    any = true;
    if (switched) Cbuf_AddText(Str_Format("exec %s\n", cfg));
    else Cbuf_AddText(Str_Format("exec ../%s/%s\n", gamedir, cfg));
  }
  if (any) Cbuf_AddText(Str_Format("cl_warncmd %d\n", warn));
}

void ParseServerData() {
  Com_DevPrint("Serverdata packet received.\n");
  // This must come before any field is read, since everything below is stored in the state it
  // clears.
  CL_ClearState();

  int version = MSG_ReadLong();
  // A demo may use any protocol from the oldest supported one up to the current one; a live server
  // must match exactly.
  bool demo_version = cls.demoplayback && version >= OLDEST_DEMO_PROTOCOL && version <= PROTOCOL_VERSION;
  if (version != PROTOCOL_VERSION && !demo_version)
    Host_Error("Server returned version %i, not %i\n", version, PROTOCOL_VERSION);
  cl.protocol = version;
  cl.servercount = MSG_ReadLong();

  std::string gamedir = Cut(MSG_ReadString(), MAX_GAMEDIR_NAME - 1);
  // The name becomes a directory under the base directory: a path would
  // let the server choose where configuration and downloads go.
  if (!gamedir.empty() && (!FS_IsSafeGamePath(gamedir.c_str()) || gamedir.find('/') != std::string::npos ||
                           gamedir[0] == '.'))
    Host_Error("Server sent a bad game directory");
  Str_Copy(cl.gamedir, gamedir.c_str());
  // The comparison gives zero for equal names. The flag later picks defaults in
  // CL_ProcessServerInfo and keeps CL_NewTranslation from applying the enemy and team skins.
  cl.fortress = !Str_CompareNoCase(cl.gamedir, "fortress");
  if (!gamedir.empty() && Str_CompareNoCase(cl.gamedir, fs_gamedirfile)) ChangeGameDir(cl.gamedir);

  // A multi-view demo has a float where other streams have the player byte. It is read only to
  // move past it, and the viewer becomes a spectator in the last slot.
  if (cls.mvdplayback) {
    MSG_ReadFloat();
    cl.spectator = true;
    cl.playernum = MAX_CLIENTS - 1;
  } else {
    // The high bit is the spectator flag and the other seven the slot: 130 means a spectator in
    // slot 2.
    int b = MSG_ReadByte();
    cl.spectator = (b & 128) != 0;
    cl.playernum = b & 127;
    if (!msg_badread && cl.playernum >= MAX_CLIENTS) Host_Error("CL_ParseServerData: playernum > MAX_CLIENTS");
  }
  Str_Copy(cl.levelname, Cut(MSG_ReadString(), MAX_LEVELNAME - 1).c_str());

  movevars_t& mv = cl.movevars;
  mv = movevars_t{};
  // Older protocols do not send these values, so the reset above decides them. The order of the
  // array is the order on the wire.
  if (version >= PROTOCOL_MOVEVARS_VERSION) {
    float* fields[10] = {&mv.gravity,      &mv.stopspeed,     &mv.maxspeed,        &mv.spectatormaxspeed,
                         &mv.accelerate,   &mv.airaccelerate, &mv.wateraccelerate, &mv.friction,
                         &mv.waterfriction, &mv.entgravity};
    for (float* f : fields) *f = MSG_ReadFloat();
  }
  // A short packet asks for nothing and leaves the connection state alone; the message loop then
  // ends the connection.
  if (msg_badread) return;

  CL_PrintLevelBanner();
  sound_check = model_check = skin_check = 0;
  // This request starts the sign-on chain. A full sound list leads to Sound_NextDownload, which
  // asks for models; Model_NextDownload then loads the level and CL_Prespawn sends "prespawn".
  // Later the "skins" command runs Skin_NextDownload, which sends "begin". Each request carries
  // the server count of this level.
  CL_SendStringCmd(Str_Format("soundlist %i %i", cl.servercount, 0));
  cls.state = ca_onserver;
}

// svc_soundlist and svc_modellist: one page of names from its start index.
// Returns true when the list is complete.
bool ParseList(char (*names)[MAX_CL_QPATH], const char* too_many, const char* next_command) {
  // The page states how many names came before it, and the count is raised before each store. A
  // page starting at 0 therefore fills index 1 onwards and one starting at 40 goes on at 41; index
  // 0 stays unused.
  int n = cl.protocol >= PROTOCOL_LISTPAGE_VERSION ? MSG_ReadByte() : 0;
  while (!msg_badread) {
    const char* s = MSG_ReadString();
    // An empty name ends the page.
    if (msg_badread || !s[0]) break;
    if (++n >= MAX_CL_SOUNDS - 1) Host_Error("%s", too_many);
    Str_Copy(names[n], Cut(s, MAX_CL_QPATH - 1).c_str(), MAX_CL_QPATH);
  }
  // Older protocols send the whole list in one message, with no byte for a next page.
  if (cl.protocol < PROTOCOL_LISTPAGE_VERSION) return !msg_badread;
  int next = MSG_ReadByte();
  if (msg_badread) return false;
  // A non-zero byte is where the next page starts. It is requested here, and the caller waits for
  // that message before it begins checking files.
  if (next) {
    CL_SendStringCmd(Str_Format("%s %i %i", next_command, cl.servercount, next));
    return false;
  }
  return true;
}

void ParseSoundList() {
  if (ParseList(cl.sound_name, "Server sent too many sound precaches", "soundlist")) {
    sound_check = 0;
    Sound_NextDownload();
  }
}

void ParseModelList() {
  if (!ParseList(cl.model_name, "Server sent too many model precaches", "modellist")) return;
  char base[MAX_CL_QPATH];
  // Model 1 is the level's map. mapname has to be set before Model_NextDownload, which uses it
  // when it works out the map checksum.
  Path_BaseName(cl.model_name[1], base, sizeof base);
  Cvar_ForceSet(&mapname, base);
  model_check = 0;
  Model_NextDownload();
}

// ---------------------------------------------------------------- messages

void ParseStartSoundPacket() {
  // The header flags say which optional bytes follow, so the reads must keep this order. Without
  // them the volume is 255, passed on as 1.0, and the attenuation is 1.0, the same as a sent byte
  // of 64.
  int header = MSG_ReadShort();
  int volume = (header & SND_VOLUME) ? MSG_ReadByte() : 255;
  float attenuation = (header & SND_ATTENUATION) ? MSG_ReadByte() / 64.0f : 1.0f;
  int sound = MSG_ReadByte();
  vec3_t pos;
  CL_ReadCoords(pos);
  if (msg_badread) return;
  int ent = (header >> SND_ENTITY_SHIFT) & SND_ENTITY_MASK;
  int channel = header & SND_CHANNEL_MASK;
  if (ent > MAX_EDICTS) Host_Error("CL_ParseStartSoundPacket: ent = %i", ent);
  if (cl_sound.start) cl_sound.start(ent, channel, sound, pos, volume / 255.0f, attenuation);
  // Entity numbers of players are one above their slots: slot 0 is entity 1.
  if (ent == cl.playernum + 1 && cl_parts.sound_pickup) cl_parts.sound_pickup(sound);
}

void ParseStuffText() {
  std::string text = MSG_ReadString();
  if (msg_badread) return;
  Com_DevPrint("stufftext: %s\n", text.c_str());
  Cbuf_AddText(&cbuf_server, text.c_str());
  // The marker is recognised here because a line starting with "//" does nothing when the command
  // buffer runs it. It must be the start of the text, either alone or followed by a space and
  // arguments.
  bool cutscene = text == "//cutscene\n" || (text.rfind("//cutscene ", 0) == 0 && text.back() == '\n');
  if (cutscene) {
    cl.intermission = im_cutscene;
    cl.completed_time = cl_frametime.cltime;
    CL_CenterPrint("");
  }
  // While a demo is still loading its level, the commands run now, before the next message in the
  // packet is read.
  if (cls.demoplayback && cls.state < ca_active) Cbuf_ExecuteEx(&cbuf_server);
}

void ParseSetAngle() {
  // Only multi-view demos send a slot before the angles; -1 stands for the ordinary form, which
  // always turns the view.
  int player = -1;
  if (cls.mvdplayback) player = ReadSlot("svc_setangle");
  vec3_t angles;
  for (int i = 0; i < 3; ++i) angles[i] = MSG_ReadAngle();
  if (msg_badread) return;
  if (player >= 0) {
    // Multi-view demos: the player's angles are fixed at the next
    // interpolation step; only the tracked player turns the view.
    cl.setangle_marked[player] = true;
    if (player != cl.tracked_player) return;
  }
  VectorCopy(angles, cl.viewangles);
  // In these two states the simulated angles must follow as well.
  if (cl.intermission == im_finale || cl.intermission == im_cutscene) VectorCopy(angles, cl.simangles);
}


// While recording, particles go into the demo as the temporary entities
// that show them (or not at all).
void RecordParticle(const vec3_t org, int count, int color) {
  // The count is looked at before the colour: 255 gives kind 3 whatever the colour is, and after
  // that 73 gives 12 and 225 gives 13. Anything else is left out of the demo.
  int kind = count == 255 ? 3 : color == 73 ? 12 : color == 225 ? 13 : -1;
  if (kind < 0) return;
  MSG_WriteByte(&demo_copy, svc_temp_entity);
  MSG_WriteByte(&demo_copy, kind);
  // ParseTempEntity expects a count byte before the position for this kind, so playback would lose
  // its place without it.
  if (kind == 12) MSG_WriteByte(&demo_copy, 1);
  for (int i = 0; i < 3; ++i) MSG_WriteCoord(&demo_copy, org[i]);
}




void ParseBaseline() {
  int ent = MSG_ReadShort();
  if (msg_badread) return;
  // A negative number is refused too: the field is a signed short.
  if (ent < 0 || ent >= MAX_EDICTS) Host_Error("svc_spawnbaseline: ent > MAX_EDICTS");
  // CL_ReadBaseline leaves the number alone, so it is set afterwards.
  CL_ReadBaseline(&cl.baselines[ent]);
  cl.baselines[ent].number = ent;
}

void ParseTempEntity() {
  temp_entity_t te;
  te.kind = MSG_ReadByte();
  if (msg_badread) return;
  // Messages carry no length, so the kind alone says how many bytes follow. An unknown kind cannot
  // be skipped, and reading on would take its data for message ids, so it ends the connection.
  switch (te.kind) {
    case 2:
    case 12:
      te.count = MSG_ReadByte();
      CL_ReadCoords(te.pos);
      break;
    case 5:
    case 6:
    case 9:
      te.entity = MSG_ReadShort();
      CL_ReadCoords(te.pos);
      CL_ReadCoords(te.end);
      break;
    case 0: case 1: case 3: case 4: case 7: case 8: case 10: case 11: case 13:
      CL_ReadCoords(te.pos);
      break;
    default:
      Host_Error("CL_ParseTEnt: bad type");
  }
  if (!msg_badread && cl_parts.temp_entity) cl_parts.temp_entity(&te);
}


void EnterIntermission(int state) {
  cl.intermission = state;
  cl.completed_time = RealTime();
  cl.completed_servertime = cl_frametime.servertime;
}

void ParseDownload() {
  int size = MSG_ReadShort();
  int percent = MSG_ReadByte();
  if (msg_badread) return;
  // -1 is an answer without file data: the hook gets a null pointer, and no bytes are skipped.
  if (size == -1) {
    if (cl_parts.parse_download) cl_parts.parse_download(-1, percent, nullptr);
    return;
  }
  // The size says how much of the packet is file data: nothing else fits.
  if (size < 0 || size > MSG_Remaining()) Host_Error("CL_ParseServerMessage: Bad server message");
  // The data stays in the packet buffer and is not copied, so the pointer is good only while this
  // packet is being handled. The read position moves past it even without a hook, or file bytes
  // would be read as messages.
  const uint8_t* data = net_message.data + msg_readcount;
  msg_readcount += size;
  if (cl_parts.parse_download) cl_parts.parse_download(size, percent, data);
}

void ParseChoke() {
  int n = MSG_ReadByte();
  if (msg_badread) return;
  // Walks back from the frame before the last acknowledged one and marks n frames with -2. Frames
  // holding -3 are passed over without counting. With 100 acknowledged and n of 2, frames 99 and
  // 98 are marked, or 98 and 97 if 99 holds -3. The lower bound stops before ring entries that
  // newer frames have reused.
  for (int j = cls.netchan.incoming_acknowledged - 1; n > 0 && j > cls.netchan.outgoing_sequence - UPDATE_BACKUP;
       --j) {
    frame_t& f = cl.frames[j & UPDATE_MASK];
    if (f.receivedtime == -3) continue;
    f.receivedtime = -2;
    --n;
  }
}

void ParseSetInfo() {
  int slot = ReadSlot("svc_setinfo");
  std::string key = Cut(MSG_ReadString(), MAX_KEYVALUE);
  std::string value = Cut(MSG_ReadString(), MAX_KEYVALUE);
  if (msg_badread) return;
  if (!cl.fortress) Com_DevPrint("SETINFO %s: %s=%s\n", cl.players[slot].name, key.c_str(), value.c_str());
  // One key changes in the stored string, and CL_ProcessUserInfo then derives the name, team and
  // colours from the whole string again.
  Info_SetAny(cl.players[slot].userinfo, key.c_str(), value.c_str(), MAX_PLAYER_USERINFO);
  CL_ProcessUserInfo(slot);
}

void ParseServerInfo() {
  std::string key = Cut(MSG_ReadString(), MAX_KEYVALUE);
  std::string value = Cut(MSG_ReadString(), MAX_KEYVALUE);
  if (msg_badread) return;
  Com_DevPrint("SERVERINFO: %s=%s\n", key.c_str(), value.c_str());
  Info_SetAny(cl.serverinfo, key.c_str(), value.c_str(), MAX_SERVERINFO_STRING);
  CL_ProcessServerInfo();
}

void ParseUpdateUserInfo() {
  int slot = ReadSlot("svc_updateuserinfo");
  int userid = MSG_ReadLong();
  std::string info = Cut(MSG_ReadString(), MAX_PLAYER_USERINFO - 1);
  if (msg_badread) return;
  // Stored before CL_ProcessUserInfo runs, which looks at the user id when the name is empty.
  cl.players[slot].userid = userid;
  Str_Copy(cl.players[slot].userinfo, info.c_str());
  CL_ProcessUserInfo(slot);
}

// Recording: the entity list just parsed goes into the demo whole, so that
// playback never needs the frame it was coded against.
void RecordPacketEntities() {
  const frame_t& f = cl.frames[cls.netchan.incoming_sequence & UPDATE_MASK];
  // Set before the test below, so an invalid frame is left out of the demo altogether; otherwise
  // the loop would copy its original message.
  message_rewritten = true;
  if (f.invalid) return;
  SV_EmitPacketEntities(
      nullptr, 0, &f.packet_entities, &demo_copy,
      [](int n, void*) -> const entity_state_t* { return n >= 0 && n < MAX_EDICTS ? &cl.baselines[n] : nullptr; },
      nullptr);
}

// Each case must read exactly the bytes of its message even when nothing uses them, as svc_time
// does, because the next id is taken from wherever the reading stops.
void ParseMessage(int id) {
  if (CL_ParseCommonMessage(id)) return;
  switch (id) {
    case svc_disconnect:
      if (cls.state == ca_connected) Host_Error("Server disconnected\nServer version may not be compatible");
      Com_DevPrint("Server disconnected\n");
      Host_EndGame();
      // Control does not come back from here, which is why the case has no break.
      Host_Abort();
    case svc_updatestat: {
      int stat = MSG_ReadByte();
      int value = MSG_ReadByte();
      if (!msg_badread) CL_SetStat(stat, value);
      break;
    }
    case svc_updatestatlong: {
      int stat = MSG_ReadByte();
      int value = MSG_ReadLong();
      if (!msg_badread) CL_SetStat(stat, value);
      break;
    }
    case svc_sound:
      ParseStartSoundPacket();
      break;
    case svc_time:
      MSG_ReadFloat();
      break;
    case svc_print: {
      int level = MSG_ReadByte();
      const char* text = MSG_ReadString();
      if (!msg_badread) ParsePrint(level, text);
      break;
    }
    case svc_stufftext:
      ParseStuffText();
      break;
    case svc_setangle:
      ParseSetAngle();
      break;
    case svc_serverdata:
      // Commands already queued belong to the old level, so they run before ParseServerData clears
      // the state.
      Cbuf_ExecuteEx(&cbuf_server);
      ParseServerData();
      break;
    case svc_updatefrags: {
      int slot = ReadSlot("svc_updatefrags");
      int frags = MSG_ReadShort();
      if (msg_badread) break;
      cl.players[slot].frags = frags;
      CL_SbarChanged();
      break;
    }
    case svc_spawnbaseline:
      ParseBaseline();
      break;
    case svc_temp_entity:
      ParseTempEntity();
      break;
    case svc_intermission:
      EnterIntermission(im_intermission);
      CL_ReadCoords(cl.simorg);
      for (int i = 0; i < 3; ++i) cl.simangles[i] = MSG_ReadAngle();
      VectorClear(cl.simvel);
      if (!msg_badread && cl_parts.trigger) cl_parts.trigger("f_mapend");
      break;
    case svc_finale: {
      const char* text = MSG_ReadString();
      if (msg_badread) break;
      EnterIntermission(im_finale);
      CL_CenterPrint(text);
      break;
    }
    case svc_cdtrack:
      cl.cdtrack = MSG_ReadByte();
      if (!msg_badread && cl_sound.cd_play) cl_sound.cd_play(cl.cdtrack, true);
      break;
    case svc_sellscreen:
      Cmd_ExecuteString("help");
      break;
    case svc_smallkick:
    case svc_bigkick:
      if (cl_render.kick) cl_render.kick(id == svc_smallkick ? -2 : -4);
      break;
    case svc_updateping: {
      int slot = ReadSlot("svc_updateping");
      int ping = MSG_ReadShort();
      if (!msg_badread) cl.players[slot].ping = ping;
      break;
    }
    case svc_updatepl: {
      int slot = ReadSlot("svc_updatepl");
      int pl = MSG_ReadByte();
      if (!msg_badread) cl.players[slot].pl = pl;
      break;
    }
    case svc_updateentertime: {
      int slot = ReadSlot("svc_updateentertime");
      float ago = MSG_ReadFloat();
      // The server sends seconds elapsed, which become a moment on the local clock: 30 seconds ago
      // at real time 100 is stored as 70.
      if (!msg_badread) cl.players[slot].entertime = RealTime() - ago;
      break;
    }
    case svc_muzzleflash: {
      int e = MSG_ReadShort();
      if (!msg_badread) CL_MuzzleFlash(e);
      break;
    }
    case svc_updateuserinfo:
      ParseUpdateUserInfo();
      break;
    case svc_download:
      ParseDownload();
      break;
    case svc_playerinfo:
      CL_ParsePlayerinfo();
      break;
    case svc_nails:
      CL_ParseProjectiles(false);
      break;
    case svc_nails2:
      if (!cls.mvdplayback) Host_Error("CL_ParseServerMessage: Illegible server message");
      CL_ParseProjectiles(true);
      break;
    case svc_choke:
      ParseChoke();
      break;
    case svc_modellist:
      ParseModelList();
      break;
    case svc_soundlist:
      ParseSoundList();
      break;
    case svc_packetentities:
    case svc_deltapacketentities:
      CL_ParsePacketEntities(id == svc_deltapacketentities);
      // This has to follow the parse, since it writes out the entity list that the parse has just
      // stored.
      if (demo_copying) RecordPacketEntities();
      break;
    case svc_maxspeed:
      cl.movevars.maxspeed = MSG_ReadFloat();
      break;
    case svc_entgravity:
      cl.movevars.entgravity = MSG_ReadFloat();
      break;
    case svc_setinfo:
      ParseSetInfo();
      break;
    case svc_serverinfo:
      ParseServerInfo();
      break;
    case svc_proxavoice: {
      uint8_t skip[PROXAVOICE_SIZE];
      MSG_ReadData(skip, PROXAVOICE_SIZE);
      break;
    }
    default:
      Host_Error("CL_ParseServerMessage: Illegible server message");
  }
}

void BeginDemoCopy() {
  demo_copying = cls.demorecording && cl_parts.write_message;
  if (!demo_copying) return;
  SZ_Init(&demo_copy, demo_copy_buf, sizeof demo_copy_buf);
  // A packet that does not fit raises the overflowed flag instead of an error, and EndDemoCopy
  // looks at that flag.
  demo_copy.allowoverflow = true;
  // A recorded block starts with the packet's own header, or with as much of it as arrived. The
  // loop then adds the messages one at a time.
  SZ_Write(&demo_copy, net_message.data, net_message.cursize < PACKET_HEADER ? net_message.cursize : PACKET_HEADER);
}

void EndDemoCopy() {
  if (!demo_copying) return;
  demo_copying = false;
  if (demo_copy.overflowed) {
    Com_Print("WARNING: server message too large for the demo, left out\n");
    return;
  }
  cl_parts.write_message(&demo_copy);
}

// ---------------------------------------------------------------- server commands

void ChangingCommand() {
  cl.intermission = im_none;
  if (cls.download_open) return;
  if (cl_sound.stop_all) cl_sound.stop_all(true);
  // This only ever lowers the state; a client that is not yet connected stays as it is. During an
  // open download neither the sounds nor the state are touched.
  if (cls.state >= ca_connected) cls.state = ca_connected;
  Com_Print("\nChanging map...\n");
}

void SkinsCommand() {
  if (cls.state != ca_onserver || cls.demoplayback) return;
  num_skin_names = 0;
  if (noskins.value == 0) {
    for (int i = 0; i < MAX_CLIENTS; ++i) {
      // CL_NewTranslation works out p.skin, so it must run before the skin name is read below.
      CL_NewTranslation(i);
      const player_info_t& p = cl.players[i];
      if (i == cl.playernum || !p.name[0] || !p.skin[0]) continue;
      bool seen = false;
      for (int j = 0; j < num_skin_names; ++j) seen = seen || !std::strcmp(skin_names[j], p.skin);
      // Each slot adds at most one name, so the list cannot outgrow its MAX_CLIENTS entries. When
      // noskins is not 0 the list stays empty and the step goes straight to "begin".
      if (!seen) Str_Copy(skin_names[num_skin_names++], p.skin);
    }
  }
  skin_check = 0;
  Skin_NextDownload();
}

bool LooksNumeric(const char* s) {
  char* end = nullptr;
  std::strtod(s, &end);
  // The whole string must be a number: "2.40" passes, while "2.40 beta" and an empty string do
  // not.
  return *s && end && *end == 0;
}

void FullServerInfoCommand() {
  if (Cmd_Argc() != 2) return;
  Str_Copy(cl.serverinfo, Cut(Cmd_Argv(1), MAX_SERVERINFO_STRING - 1).c_str());
  if (Info_Get(cl.serverinfo, "*cheats")[0]) {
    Com_Print("*** cheats are enabled ***\n");
    // The server's key alone is not enough: cheats also need a local server or a demo.
    cl.allow_cheats = host_server_active || cls.demoplayback;
  } else {
    cl.allow_cheats = false;
  }
  CL_ProcessServerInfo();
  if (cls.state < ca_active && !host_server_active) {
    const char* version = Info_Get(cl.serverinfo, "*version");
    if (LooksNumeric(version)) Com_Print("Kestrel %1.2f server\n", std::atof(version));
    else Com_Print("Server is %s\n", version);
  }
}

void FovCommand() {
  cvar_t* fov = Cvar_FindVar("fov");
  if (!fov) fov = Cvar_Create("fov", "90", 0);
  if (Cmd_Argc() == 1) {
    Com_Print("\"fov\" is \"%s\"\n", fov->string.c_str());
    return;
  }
  // A request for exactly 90 gives the user's default_fov if that is not zero; other values are
  // taken as sent.
  if (COM_Atof(Cmd_Argv(1)) == 90 && default_fov.value != 0) Cvar_Set(fov, default_fov.string.c_str());
  else Cvar_Set(fov, Cmd_Argv(1));
}

constexpr const char* IDLE_NAMES[] = {"v_iyaw_cycle", "v_iroll_cycle", "v_ipitch_cycle", "v_iyaw_level",
                                      "v_iroll_level", "v_ipitch_level", "v_idlescale"};

}  // namespace

// ---------------------------------------------------------------- interfaces

bool CL_ParseCommonMessage(int id) {
  // A false answer has read nothing, so ParseMessage can go on to its own cases with the read
  // position intact.
  switch (id) {
    case svc_nop:
      break;
    case svc_lightstyle:
      CL_ParseLightStyle();
      break;
    case svc_stopsound:
      CL_ParseStopSound();
      break;
    case svc_particle:
      CL_ParseParticle();
      break;
    case svc_damage:
      CL_ParseDamage();
      break;
    case svc_spawnstatic:
      CL_ParseStatic();
      break;
    case svc_setpause:
      CL_ParseSetPause();
      break;
    case svc_centerprint:
      CL_ParseCenterPrint();
      break;
    case svc_killedmonster:
      ++cl.stats[STAT_MONSTERS];
      break;
    case svc_foundsecret:
      ++cl.stats[STAT_SECRETS];
      break;
    case svc_spawnstaticsound:
      CL_ParseStaticSound();
      break;
    default:
      return false;
  }
  return true;
}

void CL_SbarChanged() {
  if (cl_screen.sbar_changed) cl_screen.sbar_changed();
}

void CL_CenterPrint(const char* text) {
  if (cl_screen.center_print) cl_screen.center_print(text);
}

void CL_ReadBaseline(entity_state_t* es) {
  es->modelindex = static_cast<uint8_t>(MSG_ReadByte());
  es->frame = static_cast<uint8_t>(MSG_ReadByte());
  es->colormap = static_cast<uint8_t>(MSG_ReadByte());
  es->skinnum = static_cast<uint8_t>(MSG_ReadByte());
  // Origin and angle alternate axis by axis on the wire, so they cannot be read as two separate
  // triples. Both are stored in packed form; CL_ParseStatic unpacks them again.
  for (int i = 0; i < 3; ++i) {
    es->origin[i] = static_cast<int16_t>(MSG_PackCoord(MSG_ReadCoord()));
    es->angles[i] = static_cast<uint8_t>(MSG_PackAngle(MSG_ReadAngle()));
  }
}

void CL_ReadCoords(vec3_t v) {
  for (int i = 0; i < 3; ++i) v[i] = MSG_ReadCoord();
}

bool CL_LoadModel(int index, const char* name) {
  if (cl_render.load_model) return cl_render.load_model(index, name);
  // Without a renderer only presence is tested. A name starting with "*" is a part of the map and
  // has no file of its own.
  return name[0] == '*' || FS_Exists(name);
}

void CL_PrintLevelBanner() {
  std::string rule;
  rule += '\x1d';
  rule.append(36, '\x1e');
  rule += '\x1f';
  rule += '\n';
  Com_Print("\n%s", rule.c_str());
  Com_Print("%c%s\n", 2, cl.levelname);
  // 0x9e is the rule's middle character with the high bit set. A level name that already contains
  // a run of it draws its own line, so the second rule is dropped.
  if (!std::strstr(cl.levelname, "\x9e\x9e\x9e")) Com_Print("%s", rule.c_str());
}

void CL_ParseLightStyle() {
  int style = MSG_ReadByte();
  const char* pattern = MSG_ReadString();
  if (msg_badread) return;
  if (style >= MAX_CL_LIGHTSTYLES) Host_Error("svc_lightstyle > MAX_LIGHTSTYLES");
  lightstyle_t& ls = cl.lightstyles[style];
  Str_Copy(ls.map, pattern);
  // Measured on the stored copy, which may have been cut, so the length matches what the map
  // holds.
  ls.length = static_cast<int>(std::strlen(ls.map));
}

void CL_ParseParticle() {
  vec3_t org, dir;
  CL_ReadCoords(org);
  // Each step is a sixteenth: a byte of 8 gives 0.5.
  for (int i = 0; i < 3; ++i) dir[i] = MSG_ReadChar() * (1.0f / 16);
  int count = MSG_ReadByte();
  int color = MSG_ReadByte();
  if (msg_badread) return;
  if (demo_copying) {
    RecordParticle(org, count, color);
    // Set even when RecordParticle wrote nothing, so that the original particle message does not
    // go into the demo.
    message_rewritten = true;
  }
  if (count == 255) {
    if (cl_render.particle_explosion) cl_render.particle_explosion(org);
  } else if (cl_render.particle) {
    cl_render.particle(org, dir, color, count);
  }
}

void CL_ParseDamage() {
  int armor = MSG_ReadByte();
  int blood = MSG_ReadByte();
  vec3_t from;
  CL_ReadCoords(from);
  if (!msg_badread && cl_render.damage) cl_render.damage(armor, blood, from);
}

void CL_ParseStatic() {
  static_entity_t ent;
  CL_ReadBaseline(&ent.state);
  if (msg_badread) return;
  // An entity whose model is missing is dropped before the limit is tested and does not count
  // towards it.
  if (!cl.model_present[ent.state.modelindex]) return;
  if (cl.num_statics >= MAX_STATIC_ENTITIES) Host_Error("Too many static entities");
  for (int i = 0; i < 3; ++i) {
    ent.origin[i] = MSG_UnpackCoord(ent.state.origin[i]);
    ent.angles[i] = MSG_UnpackAngle(ent.state.angles[i]);
  }
  cl.static_entities[cl.num_statics++] = ent;
  if (cl_render.add_static) cl_render.add_static(&ent);
}

void CL_ParseStaticSound() {
  static_sound_t s;
  CL_ReadCoords(s.origin);
  s.sound = MSG_ReadByte();
  int volume = MSG_ReadByte();
  int attenuation = MSG_ReadByte();
  if (msg_badread) return;
  s.volume = volume / 255.0f;
  s.attenuation = attenuation / 64.0f;
  // The sound is remembered even while cl_staticSounds is off. Past the limit it is no longer
  // stored but can still be played, unlike static entities, where a full table ends the
  // connection.
  if (cl.num_static_sounds < MAX_STATIC_SOUNDS) cl.static_sounds[cl.num_static_sounds++] = s;
  if (cl_staticSounds.value != 0 && cl_sound.static_sound)
    cl_sound.static_sound(s.sound, s.origin, s.volume, s.attenuation);
}

void CL_ParseSetPause() {
  int paused = MSG_ReadByte();
  if (msg_badread) return;
  // Only the lowest bit belongs to the server; the others are kept. If cl.paused is 3 and the
  // server resumes, 2 remains and the music stays paused.
  if (paused) cl.paused |= 1;
  else cl.paused &= ~1;
  if (cl_sound.cd_pause) cl_sound.cd_pause(cl.paused != 0);
}

void CL_ParseStopSound() {
  int v = MSG_ReadShort();
  // The low three bits are the channel and the rest the entity: 43 is entity 5, channel 3.
  if (!msg_badread && cl_sound.stop) cl_sound.stop(v >> 3, v & 7);
}

void CL_ParseCenterPrint() {
  const char* text = MSG_ReadString();
  if (!msg_badread) CL_CenterPrint(text);
}

void CL_NoteItemPickups(int items) {
  // The old items are read from cl.stats, so this must run before the new value is stored, as
  // CL_SetStat does. Going from 5 to 7 stamps bit 1 alone, since bits 0 and 2 were already held.
  const int old = cl.stats[STAT_ITEMS];
  for (int j = 0; j < 32; ++j)
    if ((items & (1u << j)) && !(old & (1u << j))) cl.item_gettime[j] = static_cast<float>(cl_frametime.cltime);
}

uint32_t CL_LoadCollisionMap() {
  uint32_t checksum2 = 0;
  CM_LoadMap(cl.model_name[1], true, nullptr, &checksum2);
  // The inline models are parts of the map, so they follow its load. The list ends at the first
  // empty name.
  for (int i = 1; i < MAX_CL_MODELS && cl.model_name[i][0]; ++i)
    if (cl.model_name[i][0] == '*') CM_InlineModel(cl.model_name[i]);
  return checksum2;
}

void CL_PrecacheSounds() {
  for (int i = 1; i < MAX_CL_SOUNDS && cl.sound_name[i][0]; ++i)
    if (cl_sound.precache) cl_sound.precache(i, cl.sound_name[i]);
}


void CL_InitParse() {
  // -1 means the level has no such model; CL_Prespawn then sends no checksum for it.
  cl_playerindex = cl_eyesindex = -1;
  num_skin_names = sound_check = model_check = skin_check = 0;
  map_checksum2 = 0;
  pending_team = false;
  pending_offset = 0;
}

void CL_NoteReceivedFrame() {
  cl.oldparsecount = cl.parsecount;
  cl.parsecount = cls.netchan.incoming_acknowledged;
  frame_t& f = cl.frames[cl.parsecount & UPDATE_MASK];
  f.receivedtime = RealTime();
  double latency = f.receivedtime - f.senttime;
  // Times outside 0 to 1 second are ignored. A lower value is taken at once, while a higher one
  // only adds a millisecond per packet: from 0.050, a measured 0.040 gives 0.040 but 0.080 gives
  // 0.051.
  if (latency >= 0 && latency <= 1) {
    if (latency < cl.latency) cl.latency = latency;
    else cl.latency += 0.001;
  }
}

void CL_ParseServerMessage() {
  if (cl_shownet.value == 1) Com_Print("%i ", net_message.cursize);
  else if (cl_shownet.value == 2) Com_Print("------------------\n");
  BeginDemoCopy();
  if (!cls.mvdplayback) CL_NoteReceivedFrame();
  cl.num_projectiles = 0;

  while (true) {
    if (msg_badread) Host_Error("CL_ParseServerMessage: Bad server message");
    if (MSG_Remaining() <= 0) break;
    // Taken before the id is read, so the copied bytes include it.
    const int start = msg_readcount;
    const int id = MSG_ReadByte();
    if (cl_shownet.value == 2) Com_Print("%3i:%s\n", start, Proto_SvcName(id));
    message_rewritten = false;
    ParseMessage(id);
    // Tested before the copy below, so a message that ran past the end is not added to the
    // recording.
    if (msg_badread) Host_Error("CL_ParseServerMessage: Bad server message");
    if (demo_copying && !message_rewritten) SZ_Write(&demo_copy, net_message.data + start, msg_readcount - start);
  }
  if (cl_shownet.value == 2) Com_Print("%3i:%s\n", msg_readcount, "END OF MESSAGE");
  // Done once, after all messages, when the packet's entity list is final. The demo block is
  // written last, so a packet that ends in an error is not recorded.
  CL_SetSolidEntities();
  EndDemoCopy();
}

void CL_SetStat(int stat, int value) {
  if (stat < 0 || stat >= MAX_CL_STATS) Host_Error("CL_SetStat: %i is invalid", stat);
  // In a multi-view demo CL_DemoMvdStat sees the value first, and on false nothing here changes.
  if (cls.mvdplayback && !CL_DemoMvdStat(stat, value)) return;
  CL_SbarChanged();
  if (stat == STAT_ITEMS) {
    int old = cl.stats[STAT_ITEMS];
    // The first item set that arrives while the level loads is what the player already carries,
    // not a pickup. The times are then put far in the past instead of being stamped with the
    // current time.
    if (old || cls.state == ca_active) {
      CL_NoteItemPickups(value);
    } else {
      for (float& t : cl.item_gettime) t = -99;
    }
  }
  cl.stats[stat] = value;
  if (stat == STAT_VIEWHEIGHT && (cl.extensions & TX_EXT_VIEWHEIGHT)) cl.viewheight = static_cast<float>(value);
  if (stat == STAT_TIME && (cl.extensions & TX_EXT_SERVERTIME)) {
    // The stat is in milliseconds: 12500 becomes 12.5 seconds.
    cl_frametime.servertime = value / 1000.0;
    cl.servertime_works = true;
  }
  if (cl_parts.stat_changed) cl_parts.stat_changed(stat, value);
}

// Everything is derived again from the whole string on each change, so a key that is gone returns
// to its default. The extension bits are read before the pitch limits and pm_pground, which depend
// on them.
void CL_ProcessServerInfo() {
  auto get = [](const char* key) { return Info_Get(cl.serverinfo, key); };
  // Only an empty value takes the default; a sent "0" counts as zero.
  auto value_or = [&](const char* key, float dflt) {
    const char* v = get(key);
    return *v ? static_cast<float>(std::atof(v)) : dflt;
  };
  int old_teamplay = cl.teamplay, old_fpd = cl.fpd;

  cl.maxclients = std::atoi(get("maxclients"));
  cl.maxfps = value_or("maxfps", 0);
  cl.fbskins = value_or("fbskins", cl.fortress ? 0 : 1) != 0;
  const char* fakeshaft = get("fakeshaft");
  // "fakeshaft" wins over "truelightning", and with neither present the value is 1.
  cl.fakeshaft = (*fakeshaft ? std::atof(fakeshaft) : value_or("truelightning", 1)) != 0;
  cl.allow_frj = value_or("allow_frj", 1) != 0;
  cl.fpd = cls.demoplayback ? 0 : std::atoi(get("fpd"));
  cl.extensions = std::atoi(get("*t_ext"));
  if (cl.extensions & TX_EXT_PITCHLIMITS) {
    cl.maxpitch = value_or("maxpitch", 80);
    cl.minpitch = value_or("minpitch", -70);
  } else {
    cl.maxpitch = 80;
    cl.minpitch = -70;
  }
  movevars_t& mv = cl.movevars;
  mv.bunnyspeedcap = value_or("pm_bunnyspeedcap", 0);
  mv.slidefix = std::atoi(get("pm_slidefix"));
  mv.airstep = std::atoi(get("pm_airstep"));
  mv.pground = (cl.extensions & TX_EXT_PF_ONGROUND) ? std::atoi(get("pm_pground")) : 0;
  mv.ktjump = value_or("pm_ktjump", cl.fortress ? 0 : 0.5f);
  // An empty "deathmatch" counts as on.
  cl.deathmatch = *get("deathmatch") ? std::atoi(get("deathmatch")) : 1;
  cl.teamplay = std::atoi(get("teamplay"));

  // Skins depend on both values, so a change during play means every player's skin is chosen
  // again.
  if (cls.state == ca_active && (cl.teamplay != old_teamplay || cl.fpd != old_fpd))
    for (int i = 0; i < MAX_CLIENTS; ++i) CL_NewTranslation(i);

  std::string sky = Cut(get("sky"), MAX_CL_QPATH - 1);
  // The name comes from the server and may not climb out of its directory; such a name is treated
  // as no sky.
  if (sky.find("..") != std::string::npos) sky.clear();
  if (sky != cl.sky) {
    Str_Copy(cl.sky, sky.c_str());
    // Before the map's model is loaded the name is only stored, and CL_Prespawn passes it on.
    if (cls.state >= ca_onserver && cl.model_present[1] && cl_render.set_sky) cl_render.set_sky(cl.sky);
  }
}

void CL_ProcessUserInfo(int slot) {
  player_info_t& p = cl.players[slot];
  std::string old_team = p.team;
  Str_Copy(p.name, Info_Get(p.userinfo, "name"));
  // An empty name elsewhere means an unused slot, as in SkinsCommand. A player with an id and a
  // long string but no name gets a blank one, so the slot still counts as used.
  if (!p.name[0] && p.userid && std::strlen(p.userinfo) > 178) Str_Copy(p.name, " ");
  Str_Copy(p.team, Info_Get(p.userinfo, "team"));
  p.spectator = Info_Get(p.userinfo, "*spectator")[0] != 0;
  if (slot == cl.playernum && !cls.mvdplayback && p.name[0]) {
    // cl.spectator still holds the old value here, so this catches the change from spectator to
    // player.
    if (cl.spectator && !p.spectator && cl_parts.reset_tracking) cl_parts.reset_tracking();
    cl.spectator = p.spectator;
  }
  CL_SbarChanged();
  // The local player's team decides who is an enemy, so a change of it affects every slot's skin
  // and not just this one.
  if (slot == cl.playernum && old_team != p.team) {
    for (int i = 0; i < MAX_CLIENTS; ++i) CL_NewTranslation(i);
  } else {
    CL_NewTranslation(slot);
  }
}

void CL_NewTranslation(int slot) {
  if (slot < 0 || slot >= MAX_CLIENTS) return;
  player_info_t& p = cl.players[slot];
  if (p.spectator) return;
  p.topcolor = std::atoi(Info_Get(p.userinfo, "topcolor"));
  p.bottomcolor = std::atoi(Info_Get(p.userinfo, "bottomcolor"));
  // With noskins at 1 the colours are still updated, but the skin name is emptied, so SkinsCommand
  // finds nothing to load.
  if (noskins.value == 1) {
    p.skin[0] = 0;
    if (cl_render.new_translation) cl_render.new_translation(slot);
    return;
  }
  std::string skin = Info_Get(p.userinfo, "skin");
  // Later choices win: the player's own skin, baseskin in place of an empty name or "base", then
  // allskins, then enemyskin or teamskin. The last pair is skipped for "fortress" or when the
  // server sets bit 0x200 in fpd.
  if (skin.empty() || !Str_CompareNoCase(skin.c_str(), "base")) skin = baseskin.string;
  if (!allskins.string.empty()) skin = allskins.string;
  if (!cl.fortress && !(cl.fpd & 0x200)) {
    const char* ref_team = cl.players[cl.playernum].team;
    // Without teamplay everyone counts as an enemy, whatever the team names say.
    bool enemy = cl.teamplay == 0 || std::strcmp(p.team, ref_team) != 0;
    const std::string& over = enemy ? enemyskin.string : teamskin.string;
    if (!over.empty()) skin = over;
  }
  char base[MAX_CL_QPATH];
  // Skin_NextDownload adds ".pcx" itself, so "blue.pcx" is stored as "blue".
  Path_StripExt(skin.c_str(), base, sizeof base);
  Str_Copy(p.skin, base);
  if (cl_render.new_translation) cl_render.new_translation(slot);
}

void Sound_NextDownload() {
  if (!host_server_active || developer.value != 0) Com_Print("Checking sounds...\n");
  // A missing sound is not fatal. If name 5 needs a download the function returns with sound_check
  // at 5, and the next call goes on at 6 whether or not the file arrived.
  for (int i = sound_check + 1; i < MAX_CL_SOUNDS && cl.sound_name[i][0]; ++i) {
    sound_check = i;
    if (!CheckOrDownload(Str_Format("sound/%s", cl.sound_name[i]))) return;
  }
  CL_PrecacheSounds();
  CL_SendStringCmd(Str_Format("modellist %i %i", cl.servercount, 0));
}

void Model_NextDownload() {
  Com_Print("Checking models...\n");
  for (int i = model_check + 1; i < MAX_CL_MODELS && cl.model_name[i][0]; ++i) {
    model_check = i;
    if (cl.model_name[i][0] == '*') continue;
    if (!CheckOrDownload(cl.model_name[i])) return;
  }
  // Loading begins only when every name has been checked. Here a missing model does end the game,
  // unlike a missing sound.
  for (int i = 1; i < MAX_CL_MODELS && cl.model_name[i][0]; ++i) {
    cl.model_present[i] = CL_LoadModel(i, cl.model_name[i]);
    if (cl.model_present[i]) continue;
    Com_Print("\nThe required model file '%s' could not be found or downloaded.\n\n", cl.model_name[i]);
    Com_Print("You may need to download or purchase a %s client pack in order to play on this server.\n\n",
              fs_gamedirfile);
    Host_EndGame();
    Host_Abort();
  }
  // The argument is evaluated first, so the collision map is loaded and its checksum returned
  // before CM_FixMapChecksum looks at it together with the map's name.
  map_checksum2 = CM_FixMapChecksum(mapname.string.c_str(), CL_LoadCollisionMap());
  CL_Prespawn();
}

void CL_Prespawn() {
  if (!cl.model_name[1][0] || !cl.model_present[1]) Host_Error("CL_Prespawn: NULL worldmodel");
  CL_ClassifyModels();
  if (cl_render.new_map) cl_render.new_map();
  if (cl_render.set_sky) cl_render.set_sky(cl.sky);
  if (cl_parts.new_map) cl_parts.new_map();
  Hunk_Check();
  struct {
    int index;
    const char* key;
  } sums[] = {{cl_playerindex, "pmodel"}, {cl_eyesindex, "emodel"}};
  for (const auto& s : sums) {
    if (s.index < 0) continue;
    const uint8_t* data = static_cast<const uint8_t*>(FS_LoadToTemp(cl.model_name[s.index]));
    if (!data) continue;
    // The checksum must be taken before the temporary memory is released, and fs_filesize before
    // another file is loaded.
    int crc = CRC_Block(data, fs_filesize);
    Hunk_FreeTemp();
    CL_SendStringCmd(Str_Format("setinfo %s %d", s.key, crc));
  }
  CL_SendStringCmd(Str_Format("prespawn %i 0 %i", cl.servercount, static_cast<int>(map_checksum2)));
}

void Skin_NextDownload() {
  Com_Print("Checking skins...\n");
  for (int i = skin_check; i < num_skin_names; ++i) {
    skin_check = i + 1;
    // The name comes from another player: only a plain name becomes a path.
    std::string path = Str_Format("skins/%s.pcx", skin_names[i]);
    // A skin name that contains a slash or makes a bad path is skipped without a message, and the
    // player simply goes without that file.
    if (std::strchr(skin_names[i], '/') || !FS_IsSafeGamePath(path.c_str())) continue;
    if (!CheckOrDownload(path.c_str())) return;
  }
  // Reached when no name is left to check, including when the list was empty from the start; this
  // request ends the sign-on.
  CL_SendStringCmd(Str_Format("begin %i", cl.servercount));
}

// True means the command was dealt with here, even if a hook is absent and nothing happened; false
// leaves it to the caller. That is how r_drawviewmodel is filtered: with cl_filterdrawviewmodel
// set, the answer is true and nothing is done.
bool CL_ServerCommand() {
  const char* name = Cmd_Argv(0);
  if (!std::strcmp(name, "changing")) ChangingCommand();
  else if (!std::strcmp(name, "skins")) SkinsCommand();
  else if (!std::strcmp(name, "fullserverinfo")) FullServerInfoCommand();
  else if (!std::strcmp(name, "nextul") || !std::strcmp(name, "stopul")) {
    // Uploads answer these; without them there is nothing to send.
  } else if (!std::strcmp(name, "fov")) FovCommand();
  else if (!std::strcmp(name, "r_drawviewmodel")) return cl_filterdrawviewmodel.value != 0;
  else if (!std::strcmp(name, "v_cshift")) {
    if (cl_render.cshift)
      cl_render.cshift(std::atoi(Cmd_Argv(1)), std::atoi(Cmd_Argv(2)), std::atoi(Cmd_Argv(3)),
                       std::atoi(Cmd_Argv(4)));
  } else {
    // Only the names in IDLE_NAMES are accepted at this point; any other command is answered with
    // false.
    bool idle = false;
    for (const char* n : IDLE_NAMES) idle = idle || !std::strcmp(name, n);
    if (!idle) return false;
    if (cl_render.idle_value) cl_render.idle_value(name, static_cast<float>(std::atof(Cmd_Argv(1))));
  }
  return true;
}
