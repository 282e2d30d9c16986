// Demos: the ".ksd" writer (every received datagram and sent command, and
// the start-up blocks that let a demo begun mid-game play from its start),
// the reader of ".ksd" and multi-view ".mvd" files that feeds the parser
// in place of the network, time demos, the demo loop, and following one
// player of a multi-view demo.
//
// A demo file is read through a window of its own length (a file inside a
// pack shares its handle's tail with other members), and every block is
// checked against that window before a byte of it is used; see cl_demo.h
// for the invariants and states.
#include "client/cl_demo.h"
#include "net/netchan.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "client/cl_ents.h"
#include "client/cl_input.h"
#include "client/cl_tp.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/host.h"
#include "core/sys.h"
#include "net/protocol.h"
#include "platform/platform.h"

// Holds the frame count and seconds of the last finished time demo. FinishTimeDemo fills it and
// CL_ResetDemo clears it.
timedemo_result_t cl_timedemo_result;

namespace {

// The writer and ReadCommand share one layout: msec at 0, three angle floats at 4 to 15, the three
// moves as shorts at 16, 18 and 20, buttons at 22, impulse at 23, and three view angle floats at
// 24 to 35. Changing one side alone makes the two disagree on what the bytes mean.
constexpr int DEMO_CMD_SIZE = 36;  // a command block's body
constexpr int MAX_DEMO_PATH = MAX_OSPATH;
constexpr int MAX_EASYRECORD_TRIES = 1000;

// ---------------------------------------------------------------- state

// The demo being played: a window of length bytes from start in its file.
struct demo_in_t {
  FILE* file = nullptr;
  // Offset of the demo's first byte within the file handle, which is not zero when the handle was
  // already positioned inside a larger file.
  int64_t start = 0;
  int64_t length = 0;
  // Counted from start, not from the beginning of the file, so a seek has to add both. ReadRaw and
  // PutBack keep it in step with the handle's real position.
  int64_t pos = 0;
};
demo_in_t demo_in;
FILE* demo_out = nullptr;

// Multi-view playback.
int mvd_last_type = -1;     // type of the last typed block, -1 none yet
int mvd_last_player = 0;    // its player (single, statistics)
uint32_t mvd_last_mask = 0; // its mask (multiple; "all" records 0)
// True while playback may still pick a player by itself. It is a one-shot: the first automatic
// choice, a successful step to the next player or letting the camera go clears it until another
// demo begins.
bool mvd_autotrack = false;
// The last known statistics of every player, kept even for those not followed, so that switching
// the view can show the right numbers at once.
int mvd_stats[MAX_CLIENTS][MAX_CL_STATS];
int track_oldbuttons = 0;

// Time demo.
bool td_started = false;
double td_starttime = 0;
int td_startframe = 0;
// Block time that the current time-demo frame is reading; a negative value means that no block has
// been seen yet.
double td_lasttime = -1;

// The demo loop.
char demo_list[MAX_DEMOS][MAX_DEMONAME];
// Index into demo_list of the demo last started by the loop. An empty name ends the list, unless
// the list fills all its slots.
int demo_position = 0;
int demo_list_mode = 0;  // the mode startdemos chose, for `demos`

double DemoTime() { return cl_frametime.democlock; }

// Sets the running clock and its copy in cls together, so that code reading either one sees the
// same moment after a jump.
void SetDemoTime(double t) {
  cl_frametime.democlock = t;
  cls.demotime = t;
}

// Commands run from server or trigger text may not name paths.
bool FromOutside() { return cbuf_current == &cbuf_server || cbuf_current == &cbuf_trigger; }

// The length test comes first because s + n - m would point before the string when the tail is
// longer than the name.
bool EndsWithNoCase(const char* s, const char* tail) {
  const size_t n = std::strlen(s), m = std::strlen(tail);
  return n >= m && !Str_CompareNoCase(s + n - m, tail);
}

bool BaseRelative(const char* name) { return !std::strncmp(name, "../", 3) || !std::strncmp(name, "..\\", 3); }

// ---------------------------------------------------------------- little-endian fields

void PutLong(uint8_t* p, int32_t v) {
  // Shifting an unsigned copy gives defined results for negative values and the same bytes on any
  // host: 0x01020304 is stored as 04 03 02 01.
  const auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}

void PutFloat(uint8_t* p, float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  PutLong(p, static_cast<int32_t>(u));
}

void PutShort(uint8_t* p, int v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

int32_t GetLong(const uint8_t* p) {
  // Each byte is widened to unsigned before the shift, since a top byte of 128 or more shifted by
  // 24 would not fit a signed int.
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

float GetFloat(const uint8_t* p) {
  const auto u = static_cast<uint32_t>(GetLong(p));
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

// The cast to 16 bits restores the sign: the bytes FF FF make 65535 and come back as -1.
int16_t GetShort(const uint8_t* p) { return static_cast<int16_t>(p[0] | p[1] << 8); }

// ---------------------------------------------------------------- writing

void CloseRecording() {
  if (demo_out) std::fclose(demo_out);
  demo_out = nullptr;
  cls.demorecording = false;
}

// One block: time, type, body; on the disk at once.
void WriteBlock(int type, const uint8_t* body, int length) {
  if (!demo_out) return;
  uint8_t head[5];
  PutFloat(head, static_cast<float>(cl_frametime.realtime));
  head[4] = static_cast<uint8_t>(type);
  // The three steps are chained so that a failure in any of them counts, including an error that
  // shows up only when the buffer is flushed. An empty body skips its write.
  const bool ok = std::fwrite(head, 1, sizeof head, demo_out) == sizeof head &&
                  (length == 0 || std::fwrite(body, 1, static_cast<size_t>(length), demo_out) ==
                                      static_cast<size_t>(length)) &&
                  std::fflush(demo_out) == 0;
  if (!ok) {
    // A full disk: what was written stays a valid demo up to here.
    Com_Print("ERROR: couldn't write the demo; recording stopped\n");
    // Closing here also clears cls.demorecording, so the message and command writers turn into
    // no-ops instead of failing again on every block.
    CloseRecording();
  }
}

void WriteMessageBlock(const uint8_t* data, int length) {
  // The length prefix and the data go into one buffer because WriteBlock takes a single body.
  // ReadMessage reads the same four bytes before the data.
  std::string body(4 + static_cast<size_t>(length), '\0');
  auto* b = reinterpret_cast<uint8_t*>(body.data());
  PutLong(b, length);
  if (length) std::memcpy(b + 4, data, static_cast<size_t>(length));
  WriteBlock(dem_read, b, static_cast<int>(body.size()));
}

void WriteSequenceBlock() {
  uint8_t body[8];
  PutLong(body, cls.netchan.outgoing_sequence);
  PutLong(body + 4, cls.netchan.incoming_sequence);
  WriteBlock(dem_set, body, sizeof body);
}

// The start-up blocks: sign-on messages rebuilt from the client state, in
// pages of at most DEMO_STARTUP_SIZE bytes, each a datagram of its own.
class StartupWriter {
 public:
  StartupWriter() {
    SZ_Init(&sb, buf, sizeof buf);
    // Lets an oversized write set the overflowed flag, which Flush reports.
    sb.allowoverflow = true;
  }
  // Points into this object's own buf, so the writer is handed around by reference; a copy would
  // still write into the original's buffer.
  sizebuf_t sb;

  // Gives the page a packet header of two equal sequence numbers and writes it as an ordinary
  // message block, so playback takes it for a received datagram. The number then goes up by one,
  // and the page is emptied for the next items.
  void Flush() {
    if (sb.overflowed) Com_Print("WARNING: demo start-up block overflowed\n");
    uint8_t packet[PACKET_HEADER + DEMO_STARTUP_SIZE];
    PutLong(packet, sequence);
    PutLong(packet + 4, sequence);
    std::memcpy(packet + PACKET_HEADER, sb.data, static_cast<size_t>(sb.cursize));
    WriteMessageBlock(packet, PACKET_HEADER + sb.cursize);
    ++sequence;
    SZ_Clear(&sb);
  }
  // Called after a whole item has been written, so an item is never split between two pages. The
  // space above the threshold is what the next item has to fit into.
  void FlushIfHalf() {
    if (sb.cursize > DEMO_STARTUP_FLUSH) Flush();
  }
  void FlushIfAny() {
    if (sb.cursize) Flush();
  }

 private:
  uint8_t buf[DEMO_STARTUP_SIZE];
  int sequence = 1;
};

// Writes a name list in the paged form of the sign-on: the message id, the number of names already
// sent, the names, an empty string, then a continuation index. Names start at slot 1, and the
// first empty one ends the list.
void WriteList(StartupWriter& w, int id, const char (*names)[MAX_CL_QPATH]) {
  MSG_WriteByte(&w.sb, id);
  MSG_WriteByte(&w.sb, 0);
  int n = 0;
  for (int i = 1; i < MAX_CL_MODELS && names[i][0]; ++i, ++n) {
    MSG_WriteString(&w.sb, names[i]);
    if (w.sb.cursize > DEMO_STARTUP_FLUSH) {
      // Ends a page that has passed the threshold. If that happens after names[40], n is 39, so 39
      // goes out as the nonzero continuation index and the next page opens with 40, the count of
      // names sent so far.
      MSG_WriteByte(&w.sb, 0);
      MSG_WriteByte(&w.sb, n);
      w.Flush();
      MSG_WriteByte(&w.sb, id);
      MSG_WriteByte(&w.sb, n + 1);
    }
  }
  if (w.sb.cursize) {
    MSG_WriteByte(&w.sb, 0);
    // A continuation index of zero marks the last page.
    MSG_WriteByte(&w.sb, 0);
    w.Flush();
  }
}

// Compares the fields that WriteStartup would send, so a skipped baseline is one whose message
// would carry nothing but zeros.
bool BaselineIsZero(const entity_state_t& b) {
  static const entity_state_t zero;
  return !std::memcmp(b.origin, zero.origin, sizeof b.origin) && !std::memcmp(b.angles, zero.angles, sizeof b.angles) &&
         b.modelindex == 0 && b.frame == 0 && b.colormap == 0 && b.skinnum == 0 && b.effects == 0;
}

// Rounds to the nearest integer and keeps the low eight bits. A volume of 0.5 gives 127.5 before
// rounding and is written as 128.
int RoundByte(float v) { return static_cast<int>(std::floor(v + 0.5f)) & 255; }

// Replays the sign-on in the order a client expects it: server data and movement settings, sound
// and model lists, statics and baselines, the spawn command, then the players, light styles and
// statistics. It reads the live client state, so it must run while the game is active and after
// demo_out is open.
void WriteStartup() {
  StartupWriter w;
  sizebuf_t* sb = &w.sb;

  MSG_WriteByte(sb, svc_serverdata);
  MSG_WriteLong(sb, PROTOCOL_VERSION);
  MSG_WriteLong(sb, cl.servercount);
  MSG_WriteString(sb, cl.gamedir);
  MSG_WriteByte(sb, cl.playernum | (cl.spectator ? 128 : 0));
  MSG_WriteString(sb, cl.levelname);
  const movevars_t& mv = cl.movevars;
  for (float f : {mv.gravity, mv.stopspeed, mv.maxspeed, mv.spectatormaxspeed, mv.accelerate, mv.airaccelerate,
                  mv.wateraccelerate, mv.friction, mv.waterfriction, mv.entgravity})
    MSG_WriteFloat(sb, f);
  MSG_WriteByte(sb, svc_cdtrack);
  MSG_WriteByte(sb, 0);
  MSG_WriteByte(sb, svc_stufftext);
  MSG_WriteString(sb, Str_Format("fullserverinfo \"%s\"\n", cl.serverinfo));
  w.Flush();

  WriteList(w, svc_soundlist, cl.sound_name);
  WriteList(w, svc_modellist, cl.model_name);

  for (int i = 0; i < cl.num_statics; ++i) {
    const entity_state_t& s = cl.static_entities[i].state;
    // The origin and angles are written straight from the entity state as shorts and bytes,
    // whereas the static sounds below hold float positions and go through MSG_WriteCoord.
    MSG_WriteByte(sb, svc_spawnstatic);
    MSG_WriteByte(sb, s.modelindex);
    MSG_WriteByte(sb, s.frame);
    MSG_WriteByte(sb, 0);
    MSG_WriteByte(sb, s.skinnum);
    for (int j = 0; j < 3; ++j) {
      MSG_WriteShort(sb, s.origin[j]);
      MSG_WriteByte(sb, s.angles[j]);
    }
    w.FlushIfHalf();
  }
  for (int i = 0; i < cl.num_static_sounds; ++i) {
    const static_sound_t& s = cl.static_sounds[i];
    MSG_WriteByte(sb, svc_spawnstaticsound);
    for (float c : s.origin) MSG_WriteCoord(sb, c);
    MSG_WriteByte(sb, s.sound);
    MSG_WriteByte(sb, RoundByte(s.volume * 255));
    MSG_WriteByte(sb, RoundByte(s.attenuation * 64));
    w.FlushIfHalf();
  }
  // The entity number is sent with each baseline, so leaving out the zero ones does not shift the
  // others.
  for (int n = 0; n < MAX_EDICTS; ++n) {
    const entity_state_t& b = cl.baselines[n];
    if (BaselineIsZero(b)) continue;
    MSG_WriteByte(sb, svc_spawnbaseline);
    MSG_WriteShort(sb, n);
    MSG_WriteByte(sb, b.modelindex);
    MSG_WriteByte(sb, b.frame);
    MSG_WriteByte(sb, b.colormap);
    MSG_WriteByte(sb, b.skinnum);
    for (int j = 0; j < 3; ++j) {
      MSG_WriteShort(sb, b.origin[j]);
      MSG_WriteByte(sb, b.angles[j]);
    }
    w.FlushIfHalf();
  }

  MSG_WriteByte(sb, svc_stufftext);
  // On playback this text reaches the `cmd` handler, which sends nothing while a demo is playing.
  MSG_WriteString(sb, Str_Format("cmd spawn %i 0\n", cl.servercount));
  w.FlushIfAny();

  for (int i = 0; i < MAX_CLIENTS; ++i) {
    const player_info_t& p = cl.players[i];
    MSG_WriteByte(sb, svc_updatefrags);
    MSG_WriteByte(sb, i);
    MSG_WriteShort(sb, p.frags);
    MSG_WriteByte(sb, svc_updateping);
    MSG_WriteByte(sb, i);
    MSG_WriteShort(sb, p.ping);
    MSG_WriteByte(sb, svc_updatepl);
    MSG_WriteByte(sb, i);
    MSG_WriteByte(sb, p.pl);
    MSG_WriteByte(sb, svc_updateentertime);
    MSG_WriteByte(sb, i);
    // Sent as seconds since the player entered, not as a point in time, because the clock at
    // playback has another origin.
    MSG_WriteFloat(sb, static_cast<float>(cl_frametime.realtime - p.entertime));
    MSG_WriteByte(sb, svc_updateuserinfo);
    MSG_WriteByte(sb, i);
    MSG_WriteLong(sb, p.userid);
    MSG_WriteString(sb, p.userinfo);
    w.FlushIfHalf();
  }
  for (int i = 0; i < MAX_CL_LIGHTSTYLES; ++i) {
    if (!cl.lightstyles[i].map[0]) continue;
    MSG_WriteByte(sb, svc_lightstyle);
    MSG_WriteByte(sb, i);
    MSG_WriteString(sb, cl.lightstyles[i].map);
    w.FlushIfHalf();
  }
  for (int i = 0; i < MAX_CL_STATS; ++i) {
    const int v = cl.stats[i];
    // Zero statistics are left out to save space. The rest take the short form when they fit an
    // unsigned byte: 100 goes out as one byte, while 300 or -5 needs the long form.
    if (!v) continue;
    if (v >= 0 && v <= 255) {
      MSG_WriteByte(sb, svc_updatestat);
      MSG_WriteByte(sb, i);
      MSG_WriteByte(sb, v);
    } else {
      MSG_WriteByte(sb, svc_updatestatlong);
      MSG_WriteByte(sb, i);
      MSG_WriteLong(sb, v);
    }
    w.FlushIfHalf();
  }
  MSG_WriteByte(sb, svc_stufftext);
  MSG_WriteString(sb, "skins\n");
  w.Flush();

  // The pages above were numbered from 1. This block comes last and puts the channel back on the
  // live sequence numbers, which the datagrams recorded from here on continue.
  WriteSequenceBlock();
}

// Opens name (".ksd" already on it) in the game directory for recording.
bool OpenRecording(const char* name) {
  FILE* f = FS_OpenWrite(Str_Format("%s/%s", fs_gamedirfile, name));
  if (!f) {
    Com_Print("ERROR: couldn't open.\n");
    return false;
  }
  demo_out = f;
  cls.demorecording = true;
  Com_Print("recording to %s/%s.\n", fs_gamedir, name);
  return true;
}

// Prints the refusal itself, so callers just return. A double quote is refused as well, because
// names are placed inside quotes when they go back into the command buffer.
bool RefusedName(const char* command, const char* name) {
  if (FS_IsSafeGamePath(name) && !std::strchr(name, '"')) return false;
  Com_Print("%s: refused \"%s\": not a plain game file name\n", command, name);
  return true;
}

// The start-up blocks, when the recording begins in the middle of a game.
bool CanRecordStartup() {
  if (!cls.mvdplayback) return true;
  Com_Print("Can't record while playing MVD demo.\n");
  return false;
}

void CL_Record_f() {
  if (Cmd_Argc() != 2) {
    Com_Print("record <demoname>\n");
    return;
  }
  // An active game can be rebuilt with start-up blocks, and a recording begun while disconnected
  // will catch the real sign-on as it arrives. In between, part of the sign-on has already gone by
  // and could not be replayed.
  if (cls.state != ca_active && cls.state != ca_disconnected) {
    Com_Print("Cannot record while connecting.\n");
    return;
  }
  char name[MAX_DEMO_PATH];
  Str_Copy(name, Cmd_Argv(1));
  Path_ForceExt(name, ".ksd", sizeof name);
  // The check runs on the final name, after the extension is forced, so it judges exactly what
  // will be opened.
  if (RefusedName("record", name)) return;
  if (cls.state == ca_active && !CanRecordStartup()) return;
  // The running demo gets its end message and is closed before demo_out is replaced.
  if (cls.demorecording) CL_Stop_f();
  if (!OpenRecording(name)) return;
  if (cls.state == ca_active) WriteStartup();
}

// The name easyrecord builds from who plays where.
std::string EasyRecordName() {
  const char* me = TP_PlayerName();
  const char* map = TP_MapName();
  if (cl.spectator) return Str_Format("spec_%s_%s", me, map);
  const int players = TP_CountPlayers();
  if (cl.teamplay && players >= 3) return Str_Format("%s_%s_vs_%s_%s", me, TP_PlayerTeam(), TP_EnemyTeam(), map);
  if (players == 2) return Str_Format("%s_vs_%s_%s", me, TP_EnemyName(), map);
  if (players > 2) return Str_Format("%s_ffa_%s", me, map);
  return Str_Format("%s_%s", me, map);
}

std::string SanitizeName(const std::string& in) {
  std::string out;
  for (char ch : in) {
    // Dropping the high bit turns characters of the alternate set into plain ones: 0xC1 becomes
    // 0x41, the letter A. Control characters, spaces and characters with a meaning in paths or
    // quotes become underscores.
    auto c = static_cast<unsigned char>(ch) & 127;
    if (c <= 32 || c == 127 || std::strchr("\"?*\\/:<>", c)) c = '_';
    out += static_cast<char>(c);
  }
  return out;
}

void CL_EasyRecord_f() {
  if (cls.state != ca_active) {
    Com_Print("You must be connected to record.\n");
    return;
  }
  if (Cmd_Argc() > 2) {
    Com_Print("easyrecord <demoname>\n");
    return;
  }
  if (!CanRecordStartup()) return;
  if (cls.demorecording) CL_Stop_f();
  const std::string base = SanitizeName(Cmd_Argc() == 2 ? Cmd_Argv(1) : EasyRecordName());
  // The path in the game directory holds at most 127 characters.
  const int left = MAX_OSPATH - 1 - static_cast<int>(std::strlen(fs_gamedir)) - 1 - 4;
  // What remains after the directory, a slash, the four characters of the extension and the
  // terminator. A two-character directory leaves 120 for the base name. The floor of 8 keeps room
  // - 4 below from wrapping around.
  const size_t room = static_cast<size_t>(left > 8 ? left : 8);
  std::string name = base.substr(0, room) + ".ksd";
  for (int i = 0; Plat_FileExists(Str_Format("%s/%s", fs_gamedir, name.c_str())); ++i) {
    if (i >= MAX_EASYRECORD_TRIES) {
      Com_Print("ERROR: couldn't open.\n");
      return;
    }
    // Four characters are given up for the suffix, enough for an underscore and three digits. If
    // "a.ksd" exists the next tries are "a_00.ksd" and "a_01.ksd", up to "a_999.ksd".
    name = Str_Format("%s_%02i", base.substr(0, room - 4).c_str(), i);
    name += ".ksd";
  }
  if (RefusedName("easyrecord", name.c_str())) return;
  if (OpenRecording(name.c_str())) WriteStartup();
}

// ---------------------------------------------------------------- reading

[[noreturn]] void EndOfDemo() { Host_Error("Unexpected end of demo"); }

// Reads n bytes of the window; false (nothing consumed) when fewer remain.
bool ReadRaw(void* out, int64_t n) {
  // Comparing with what remains, instead of adding n to pos, cannot overflow. A negative n would
  // otherwise become a huge size in fread.
  if (n < 0 || n > demo_in.length - demo_in.pos) return false;
  if (n && std::fread(out, 1, static_cast<size_t>(n), demo_in.file) != static_cast<size_t>(n)) {
    // A short read has moved the handle, so it is set back to match the unchanged pos.
    std::fseek(demo_in.file, demo_in.start + demo_in.pos, SEEK_SET);
    return false;
  }
  demo_in.pos += n;
  return true;
}

// For bytes that must be there: a shortfall ends in Host_Error and does not return, so callers use
// the buffer without a check.
void Read(void* out, int64_t n) {
  if (!ReadRaw(out, n)) EndOfDemo();
}

// The reading position goes back to the start of a block not yet due.
void PutBack(int64_t pos) {
  demo_in.pos = pos;
  std::fseek(demo_in.file, demo_in.start + pos, SEEK_SET);
}

void ReadCommand(double blocktime) {
  uint8_t b[DEMO_CMD_SIZE];
  Read(b, sizeof b);
  // The slot is chosen by the outgoing sequence before it advances below, so the command sits
  // under the number it was sent with.
  frame_t& f = cl.frames[cls.netchan.outgoing_sequence & UPDATE_MASK];
  usercmd_t& c = f.cmd;
  c = usercmd_t{};
  c.msec = b[0];
  for (int i = 0; i < 3; ++i) c.angles[i] = GetFloat(b + 4 + 4 * i);
  c.forwardmove = GetShort(b + 16);
  c.sidemove = GetShort(b + 18);
  c.upmove = GetShort(b + 20);
  c.buttons = b[22];
  c.impulse = b[23];
  // A demo sets the sequences to anything it likes: they count on within
  // 31 bits, as the channel's do.
  cls.netchan.outgoing_sequence = Netchan_NextSequence(cls.netchan.outgoing_sequence);
  // Translates demo time to real time. With a real time of 100, a demo clock of 20 and a block
  // time of 19.98, the command counts as sent at 99.98.
  f.senttime = cl_frametime.realtime - DemoTime() + blocktime;
  // Marks the frame as not yet answered by the server.
  f.receivedtime = -1;
  for (int i = 0; i < 3; ++i) cl.viewangles[i] = GetFloat(b + 24 + 4 * i);
}

void ReadSequences() {
  uint8_t b[8];
  Read(b, sizeof b);
  cls.netchan.outgoing_sequence = GetLong(b);
  cls.netchan.incoming_sequence = GetLong(b + 4);
  // A multi-view demo has no client whose packets were acknowledged, so the acknowledged number
  // starts level with the incoming one.
  if (cls.mvdplayback) cls.netchan.incoming_acknowledged = cls.netchan.incoming_sequence;
}

// A length and that many bytes into net_message.
void ReadMessage() {
  uint8_t b[4];
  Read(b, sizeof b);
  const int32_t length = GetLong(b);
  // The length comes from the file, so it is tested against both limits before anything is read
  // into the fixed message buffer.
  if (length < 0 || length > MAX_BIG_MSGLEN || length > net_message.maxsize)
    Host_Error("Demo message > MAX_BIG_MSGLEN");
  Read(net_message.data, length);
  net_message.cursize = length;
  // The same empty address that CL_DemoBeginPlayback gives the channel.
  net_from = netadr_t{};
}

// Whether a multi-view message goes to the parser, by the last typed block.
bool MvdDelivered() {
  const int tracked = cl.tracked_player;
  switch (mvd_last_type) {
    case dem_multiple:
      // Bit n of the mask stands for player n: a mask of 5 addresses players 0 and 2. The test for
      // a negative value comes first because a shift by -1 is undefined.
      return tracked >= 0 && (mvd_last_mask & (1u << tracked));
    case dem_single:
      return tracked >= 0 && tracked == mvd_last_player;
    default:
      // Blocks for everyone and statistics go through, as does anything read before the first
      // typed block. Statistics for other players are sorted out later by CL_DemoMvdStat.
      return true;
  }
}

// Multi-view playback follows the first player seen alive; the check runs
// before each block, on what the parser made of the one before.
void AutoTrack() {
  if (!mvd_autotrack || cls.state != ca_active) return;
  const frame_t& f = cl.frames[cl.parsecount & UPDATE_MASK];
  for (int i = 0; i < MAX_CLIENTS; ++i) {
    // A player whose state does not carry the current parse count was not in the latest frame, so
    // its slot holds old data.
    if (i == cl.playernum || f.playerstate[i].messagenum != cl.parsecount) continue;
    if (!mvd_stats[i][STAT_HEALTH]) continue;
    mvd_autotrack = false;
    CL_DemoTrack(i);
    return;
  }
}

// Step 3 of the reader: whether the block read at block_start is due now;
// false when it was put back.
bool BlockDue(double t, int step, int64_t block_start) {
  if (cls.timedemo) {
    if (td_lasttime < 0) {
      // Time demos show one frame per distinct block time, whatever the clock says. With block
      // times 1.0, 1.0 and 1.1, the first two are read in one go; the third is put back with
      // td_lasttime already at 1.1, so the next call accepts it.
      td_lasttime = t;
    } else if (t > td_lasttime) {
      td_lasttime = t;
      PutBack(block_start);
      return false;
    }
    // Timing starts with the first block read in the active state, which keeps loading out of the
    // result.
    if (cls.state == ca_active && !td_started) {
      td_started = true;
      td_starttime = Sys_DoubleTime();
      td_startframe = cls.framecount;
    }
    SetDemoTime(t);
    return true;
  }
  // During the sign-on or a server pause nothing is held back; the clock follows the blocks
  // instead, so the message that ends the pause can be reached.
  if ((cl.paused & 1) || cls.state < ca_active) {
    SetDemoTime(t);
    return true;
  }
  if (cls.mvdplayback) {
    // The test uses the time of the previous step, not t, so the reader stays one step ahead and
    // the old and new times bracket the clock. With a new time of 1.00, a clock of 1.02 and a step
    // of 50 ms, the block is read and the new time becomes 1.05.
    if (!step || cl_mvd_newtime <= DemoTime()) return true;
    PutBack(block_start);
    return false;
  }
  if (DemoTime() >= t) return true;
  // Shortens long gaps to one second: with the clock at 5 and a block at 12, the clock jumps to
  // 11.
  if (t > DemoTime() + 1) SetDemoTime(t - 1);
  PutBack(block_start);
  return false;
}

void FinishTimeDemo() {
  cls.timedemo = false;
  float seconds = td_started ? static_cast<float>(Sys_DoubleTime() - td_starttime) : 0;
  // Avoids a division by zero, also when the demo ended before the game became active.
  if (seconds == 0) seconds = 1;
  // The frame on which timing began is not counted: a start at 100 and an end at 1101 give 1000
  // frames.
  const int frames = cls.framecount - td_startframe - 1;
  cl_timedemo_result = {frames, seconds};
  Com_Print("%i frames %5.1f seconds %5.1f fps\n", frames, seconds, frames / seconds);
}

// ---------------------------------------------------------------- opening

// The demo window over a file opened elsewhere.
void SetDemoFile(FILE* f, int64_t length) {
  demo_in.file = f;
  // The handle must already stand at the demo's first byte, as its current position becomes the
  // start of the window.
  demo_in.start = std::ftell(f);
  demo_in.length = length;
  demo_in.pos = 0;
}

bool OpenDemoFile(const char* name) {
  // Both accepted prefixes are three characters long, and the rest of the name is taken from the
  // base directory instead of the game's search path.
  if (BaseRelative(name)) return CL_DemoOpenAbsolute(Str_Format("%s/%s", fs_basedir, name + 3));
  FILE* f = nullptr;
  const int length = FS_OpenRead(name, &f);
  if (length < 0 || !f) return false;
  SetDemoFile(f, length);
  return true;
}

// Ends the current game, opens the named demo and starts playback. Without an extension it tries
// ".ksd" and then ".dem". Success shows as cls.state being ca_demostart, while a failure to open
// clears cls.demonum and so stops the demo loop.
void PlayDemo(const char* arg) {
  char name[MAX_DEMO_PATH];
  Str_Copy(name, arg);
  if (FromOutside() && RefusedName("playdemo", name)) return;
  // The name is copied before the game ends: ending it may run text.
  Host_EndGame();

  if (std::strlen(name) > 4 && EndsWithNoCase(name, ".ksz")) {
    // A packed demo is handed over to CL_UnpackDemo, so this function does not open or start
    // anything itself.
    if (!CL_UnpackDemo(name)) cls.demonum = 0;
    return;
  }
  bool opened;
  if (!Path_Ext(name)[0]) {
    Str_Append(name, ".ksd");
    opened = OpenDemoFile(name);
    if (!opened) {
      name[std::strlen(name) - 4] = 0;
      Str_Append(name, ".dem");
      opened = OpenDemoFile(name);
    }
  } else {
    opened = OpenDemoFile(name);
  }
  if (!opened) {
    Com_Print("ERROR: couldn't open \"%s\"\n", arg);
    cls.demonum = 0;
    return;
  }
  Com_Print("Playing demo from %s.\n", Path_SkipDir(name));
  const char* ext = Path_Ext(name);
  cls.xn = !Str_CompareNoCase(ext, "dem");
  CL_DemoBeginPlayback(!Str_CompareNoCase(ext, "mvd"));
}

void CL_PlayDemo_f() {
  if (Cmd_Argc() != 2) {
    Com_Print("playdemo <demoname> : plays a demo\n");
    return;
  }
  PlayDemo(Cmd_Argv(1));
}

void CL_TimeDemo_f() {
  if (Cmd_Argc() != 2) {
    Com_Print("timedemo <demoname> : gets demo speeds\n");
    return;
  }
  PlayDemo(Cmd_Argv(1));
  // PlayDemo returns nothing, so the state tells whether playback began. A refused or missing demo
  // must not leave time-demo mode switched on.
  if (cls.state != ca_demostart) return;
  cls.timedemo = true;
  td_started = false;
  td_starttime = 0;
  // A provisional start for a demo that ends before the game becomes active; otherwise BlockDue
  // replaces it.
  td_startframe = cls.framecount;
  td_lasttime = -1;
}

// ---------------------------------------------------------------- the loop

void InsertPlayDemo() {
  if (cl_screen.begin_loading_plaque) cl_screen.begin_loading_plaque();
  // Inserted ahead of the text already waiting in the command buffer. The quotes keep a name with
  // spaces as one argument.
  Cbuf_InsertText(Str_Format("playdemo \"%s\"\n", demo_list[demo_position]));
}

void CL_StartDemos_f() {
  if (Cmd_Argc() < 2) {
    Com_Print("usage: startdemos [-noloop] demo1 demo2 ...\n");
    return;
  }
  // Mode 2 starts over after the last demo, mode 1 plays the list once, and a demonum of 0 means
  // no loop.
  int mode = 2;
  int count = 0;
  // Names are gathered here first, so a command without a usable name leaves the earlier list
  // intact for `demos`. The zero fill supplies the empty name that ends a short list.
  char names[MAX_DEMOS][MAX_DEMONAME] = {};
  for (int i = 1; i < Cmd_Argc(); ++i) {
    const char* a = Cmd_Argv(i);
    if (!std::strcmp(a, "-loop")) continue;
    if (!std::strcmp(a, "-noloop")) {
      mode = 1;
      continue;
    }
    if (count >= MAX_DEMOS) continue;
    // The names go back into the command buffer inside quotes.
    if ((FromOutside() || std::strchr(a, '"')) && RefusedName("startdemos", a)) continue;
    Str_Copy(names[count++], a);
  }
  if (!count) {
    cls.demonum = 0;
    return;
  }
  std::memcpy(demo_list, names, sizeof demo_list);
  cls.demonum = demo_list_mode = mode;
  demo_position = 0;
  InsertPlayDemo();
}

// Starts the listed demos again from the first.
void CL_Demos_f() {
  if (!demo_list[0][0]) {
    Com_Print("No demos listed with startdemos\n");
    return;
  }
  cls.demonum = demo_list_mode ? demo_list_mode : 2;
  demo_position = 0;
  InsertPlayDemo();
}

// Ends the demo being played and the loop.
void CL_StopDemo_f() {
  if (!cls.demoplayback) {
    Com_Print("Not playing a demo.\n");
    return;
  }
  // Cleared before the game ends, so that CL_NextDemo finds no loop to go on with.
  cls.demonum = 0;
  Host_EndGame();
}

// During playback the player pauses the demo; otherwise the server decides.
void CL_Pause_f() {
  // The player's pause has its own bit, so toggling it leaves the server's pause in bit 1
  // untouched: 1 becomes 3 and then 1 again.
  if (cls.demoplayback) cl.paused ^= 2;
  else CL_ForwardToServer();
}

// ---------------------------------------------------------------- following a player

int TrackedTarget() { return cl.tracked_player; }

// The jump button moves on to the next player, attack lets the camera go
// or takes the next player again.
void TrackStep(usercmd_t* cmd) {
  // Keeps the buttons that went down since the last call: 3 now and 1 before gives 2. The old
  // state is updated before the early return, so a button held since before playback does not
  // count as a new press.
  const int pressed = cmd->buttons & ~track_oldbuttons;
  track_oldbuttons = cmd->buttons;
  if (!cls.mvdplayback || cls.state != ca_active || cl.intermission) return;
  if (pressed & BUTTON_ATTACK) {
    if (cl.tracked_player >= 0) {
      cl.tracked_player = -1;
      // Otherwise AutoTrack could seize the camera again on the next read.
      mvd_autotrack = false;
      if (cl_screen.sbar_changed) cl_screen.sbar_changed();
    } else {
      CL_DemoTrackNext();
    }
  } else if ((pressed & BUTTON_JUMP) && cl.tracked_player >= 0) {
    CL_DemoTrackNext();
  }
  if (cl.tracked_player >= 0) {
    // While a player is followed, the viewer's own movement and buttons must not act on the
    // command.
    cmd->forwardmove = cmd->sidemove = cmd->upmove = 0;
    cmd->buttons = 0;
  }
}

}  // namespace

// ---------------------------------------------------------------- interfaces

void CL_ResetDemo() {
  // Returns the module's state to that of program start and drops open files without an end
  // message. It leaves the flags in cls alone, so it does not stand in for CL_StopPlayback or
  // CL_Stop_f.
  if (demo_in.file) std::fclose(demo_in.file);
  demo_in = demo_in_t{};
  if (demo_out) std::fclose(demo_out);
  demo_out = nullptr;
  mvd_last_type = -1;
  mvd_last_player = 0;
  mvd_last_mask = 0;
  mvd_autotrack = false;
  std::memset(mvd_stats, 0, sizeof mvd_stats);
  track_oldbuttons = 0;
  td_started = false;
  td_starttime = 0;
  td_startframe = 0;
  td_lasttime = -1;
  std::memset(demo_list, 0, sizeof demo_list);
  demo_position = 0;
  demo_list_mode = 0;
  cl_timedemo_result = timedemo_result_t{};
  CL_ResetProxa();
}

void CL_InitDemo() {
  CL_ResetDemo();
  Cmd_AddCommand("record", CL_Record_f);
  Cmd_AddCommand("easyrecord", CL_EasyRecord_f);
  Cmd_AddCommand("stop", CL_Stop_f);
  Cmd_AddCommand("playdemo", CL_PlayDemo_f);
  Cmd_AddCommand("timedemo", CL_TimeDemo_f);
  Cmd_AddCommand("startdemos", CL_StartDemos_f);
  Cmd_AddCommand("demos", CL_Demos_f);
  Cmd_AddCommand("stopdemo", CL_StopDemo_f);
  // Another owner of the name, if it registered first, keeps it.
  if (!Cmd_Exists("pause")) Cmd_AddCommand("pause", CL_Pause_f);

  cl_parts.read_message = CL_GetDemoMessage;
  cl_parts.write_message = CL_WriteDemoMessage;
  cl_parts.stop_playback = CL_StopPlayback;
  cl_parts.stop_recording = CL_Stop_f;
  cl_parts.next_demo = CL_NextDemo;
  cl_input.write_demo_cmd = CL_WriteDemoCmd;
  // Until spectator tracking joins, multi-view playback follows players here.
  if (!cl_effects.cam_locked_target) cl_effects.cam_locked_target = TrackedTarget;
  if (!cl_input.cam_finish_move) cl_input.cam_finish_move = TrackStep;
}

void CL_WriteDemoMessage(const sizebuf_t* msg) {
  if (!cls.demorecording) return;
  WriteMessageBlock(msg->data, msg->cursize);
}

void CL_WriteDemoCmd(const usercmd_t* cmd) {
  if (!cls.demorecording) return;
  // The zero fill gives the unused bytes 1 to 3 a fixed value.
  uint8_t b[DEMO_CMD_SIZE] = {};
  b[0] = cmd->msec;
  for (int i = 0; i < 3; ++i) PutFloat(b + 4 + 4 * i, cmd->angles[i]);
  PutShort(b + 16, cmd->forwardmove);
  PutShort(b + 18, cmd->sidemove);
  PutShort(b + 20, cmd->upmove);
  b[22] = cmd->buttons;
  b[23] = cmd->impulse;
  for (int i = 0; i < 3; ++i) PutFloat(b + 24 + 4 * i, cl.viewangles[i]);
  WriteBlock(dem_cmd, b, sizeof b);
}

void CL_Stop_f() {
  if (!cls.demorecording) {
    Com_Print("Not recording a demo.\n");
    return;
  }
  uint8_t data[32];
  sizebuf_t sb;
  SZ_Init(&sb, data, sizeof data);
  Proto_WriteEndOfDemo(&sb);
  // Must come before the file is closed. If this write fails, WriteBlock closes the file itself,
  // which is why demo_out is looked at next and "Completed demo" is then not printed.
  WriteMessageBlock(sb.data, sb.cursize);
  const bool written = demo_out != nullptr;
  CloseRecording();
  if (written) Com_Print("Completed demo\n");
}

// Stands in for reading the network: true means net_message holds one message to parse, false that
// nothing more is due this frame. Command and sequence blocks are applied on the way without
// returning, so one call may consume many blocks.
bool CL_GetDemoMessage() {
  CL_CheckProxaProcess();
  if (!cls.demoplayback || !demo_in.file) return false;
  cls.demotime = DemoTime();
  // The player's pause stops reading altogether, unlike the server's pause, which BlockDue reads
  // through.
  if (CL_ProxaWaiting() || (cl.paused & 2)) return false;
  if (cls.mvdplayback) AutoTrack();

  while (true) {
    const int64_t block_start = demo_in.pos;
    double t;
    int step = 0;
    if (cls.mvdplayback) {
      uint8_t s;
      Read(&s, 1);
      step = s;
      // Multi-view blocks store one byte of milliseconds since the previous step, at most 255; a
      // ".ksd" block stores its full time as a float.
      t = cl_mvd_newtime + step * 0.001;
    } else {
      uint8_t b[4];
      Read(b, sizeof b);
      t = GetFloat(b);
    }
    // A time that is not a number would never fall due.
    if (!std::isfinite(t)) Host_Error("Corrupted demo: block time %g", t);
    // Everything read so far must be free of side effects on playback, since a block that is not
    // due is read again from block_start.
    if (!BlockDue(t, step, block_start)) return false;

    // A nonzero step opens a new server frame, so both sequence numbers move on together. Blocks
    // with step 0 belong to the same frame and must not advance them.
    if (cls.mvdplayback && step) {
      cl_mvd_oldtime = cl_mvd_newtime;
      cl_mvd_newtime = t;
      cls.netchan.incoming_sequence = Netchan_NextSequence(cls.netchan.incoming_sequence);
      cls.netchan.incoming_acknowledged = Netchan_NextSequence(cls.netchan.incoming_acknowledged);
      cl.frames[cls.netchan.incoming_acknowledged & UPDATE_MASK].senttime =
          cl_frametime.realtime - cl_frametime.frametime;
      CL_NoteReceivedFrame();
    }
    if (cls.state < ca_demostart) Host_Error("CL_GetDemoMessage: cls.state < ca_demostart");

    uint8_t kind;
    Read(&kind, 1);
    // The low three bits hold the type and the upper five the player: 28 splits into type 4 and
    // player 3.
    const int type = cls.mvdplayback ? (kind & 7) : kind;
    switch (type) {
      case dem_cmd:
        ReadCommand(t);
        continue;
      case dem_set:
        ReadSequences();
        continue;
      case dem_read:
        ReadMessage();
        break;
      case dem_multiple:
      case dem_single:
      case dem_stats:
      case dem_all:
        if (!cls.mvdplayback) Host_Error("Corrupted demo 3 -> c='%d'", kind);
        mvd_last_type = type;
        mvd_last_player = kind >> 3;
        // Cleared for the other types, so a mask from an earlier block cannot linger.
        mvd_last_mask = 0;
        if (type == dem_multiple) {
          uint8_t b[4];
          Read(b, sizeof b);
          mvd_last_mask = static_cast<uint32_t>(GetLong(b));
        }
        ReadMessage();
        break;
      default:
        Host_Error("Corrupted demo 3 -> c='%d'", kind);
    }
    if (!cls.mvdplayback) return true;
    // The message has been consumed but is meant for players not being followed, so the loop goes
    // on to the next block.
    if (!MvdDelivered()) continue;
    MSG_BeginReading();
    return true;
  }
}

// Closes the file and clears the playback flags, but keeps the demo list and cls.demonum so that
// the loop can continue. The time-demo result is worked out last, while its start values are still
// in place.
void CL_StopPlayback() {
  if (demo_in.file) std::fclose(demo_in.file);
  demo_in = demo_in_t{};
  cls.demoplayback = cls.xn = cls.mvdplayback = false;
  CL_ProxaPlaybackStopped();
  if (cls.timedemo) FinishTimeDemo();
}

void CL_NextDemo() {
  if (cls.demonum == 0) return;
  ++demo_position;
  // The bound is tested before the name is looked at, because a full list has no empty entry to
  // stop on.
  if (demo_position >= MAX_DEMOS || !demo_list[demo_position][0]) {
    if (cls.demonum != 2) {
      cls.demonum = 0;
      return;
    }
    demo_position = 0;
  }
  InsertPlayDemo();
}

bool CL_DemoOpenAbsolute(const char* path) {
  // An earlier demo is closed even if the new path then fails to open, which leaves no demo file
  // rather than the old one.
  if (demo_in.file) std::fclose(demo_in.file);
  demo_in = demo_in_t{};
  FILE* f = Plat_OpenRead(path);
  if (!f) return false;
  std::fseek(f, 0, SEEK_END);
  const long length = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  if (length < 0) {
    std::fclose(f);
    return false;
  }
  SetDemoFile(f, length);
  return true;
}

// Expects the window to be set already. It resets the channel, the clock and all multi-view
// records, so nothing from an earlier demo affects delivery. In the ca_demostart state BlockDue
// lets the sign-on blocks through without waiting, except in a time demo.
void CL_DemoBeginPlayback(bool mvd) {
  cls.demoplayback = true;
  cls.mvdplayback = mvd;
  cls.state = ca_demostart;
  Netchan_Setup(&cls.netchan, NS_CLIENT, netadr_t{}, 0);
  SetDemoTime(0);
  mvd_autotrack = true;
  mvd_last_type = -1;
  mvd_last_player = 0;
  mvd_last_mask = 0;
  std::memset(mvd_stats, 0, sizeof mvd_stats);
  cl_mvd_newtime = cl_mvd_oldtime = 0;
  CL_ClearEntities();
}

int CL_DemoTrackedPlayer() { return cl.tracked_player; }

void CL_DemoTrack(int player) {
  if (player < 0 || player >= MAX_CLIENTS) return;
  cl.tracked_player = player;
  // Shows the statistics gathered so far straight away instead of waiting for the demo to send
  // each one again.
  std::memcpy(cl.stats, mvd_stats[player], sizeof cl.stats);
  if (cl_screen.sbar_changed) cl_screen.sbar_changed();
  for (int i = 0; i < MAX_CLIENTS; ++i) CL_NewTranslation(i);
}

void CL_DemoTrackNext() {
  // With player 5 followed, the search runs 6, 7 and so on, wraps to 0 and ends at 5 itself, so a
  // lone player stays followed. With nobody followed it starts at 0. If no slot qualifies, nothing
  // changes.
  const int from = cl.tracked_player >= 0 ? cl.tracked_player + 1 : 0;
  for (int i = 0; i < MAX_CLIENTS; ++i) {
    const int c = (from + i) % MAX_CLIENTS;
    const player_info_t& p = cl.players[c];
    if (c == cl.playernum || !p.name[0] || p.spectator) continue;
    mvd_autotrack = false;
    CL_DemoTrack(c);
    return;
  }
}

// Files a statistic under the player it belongs to: the one named by the last block if that was a
// statistics or single-player block, otherwise the one being followed. It returns false when the
// value belongs to a player other than the one on view.
bool CL_DemoMvdStat(int stat, int value) {
  if (stat < 0 || stat >= MAX_CL_STATS) return true;
  int player = cl.tracked_player;
  if (mvd_last_type == dem_stats || mvd_last_type == dem_single) player = mvd_last_player;
  if (player >= 0 && player < MAX_CLIENTS) mvd_stats[player][stat] = value;
  return player < 0 || player == cl.tracked_player;
}

int CL_DemoMvdPlayerStat(int player, int stat) {
  // Out-of-range arguments read as 0, the same as a statistic that has not arrived yet.
  if (player < 0 || player >= MAX_CLIENTS || stat < 0 || stat >= MAX_CL_STATS) return 0;
  return mvd_stats[player][stat];
}
