// What the server tells the world outside its clients: heartbeats to the
// master servers that list it, and the frag log that statistics tools
// read, as a file and through the "log" request.
//
// Heartbeats: every HEARTBEAT_SECONDS of server real time while a level
// runs (at once after setmaster or heartbeat), "a\n<sequence>\n<clients>\n"
// to each master; "C\n" when the server shuts down.
//
// Frag log: two buffers take turns (the current one is sequence & 1). A
// reader asks "log <n>" with the last sequence it has; it gets the buffer
// before the current one, unless that is the one it has. Invariant: a
// buffer never holds more than fits one reply beside the "stdlog %i\n"
// header (SV_LogFrag switches before an append would break that), so a
// reply always carries the whole buffer.
#include <cstring>

#include "core/cmd.h"
#include "core/common.h"
#include "core/fs.h"
#include "net/netchan.h"
#include "net/protocol.h"
#include "server/server.h"
#include "server/sv_admin.h"

namespace {

netadr_t masters[MAX_MASTERS];
double last_heartbeat = -HEARTBEAT_SECONDS;  // server real time of the last one
int heartbeat_sequence = 0;
bool heartbeat_forced = false;

void SendToMasters(const char* text) {
  for (const netadr_t& m : masters) {
    if (m.type == NA_INVALID) continue;
    Com_Print("Sending heartbeat to %s\n", NET_AdrToString(m));
    Netchan_OutOfBandPrint(NS_SERVER, m, "%s", text);
  }
}

void SV_SetMaster_f() {
  for (netadr_t& m : masters) m = netadr_t{};
  int slot = 0;
  for (int i = 1; i < Cmd_Argc() && slot < MAX_MASTERS; ++i) {
    netadr_t adr;
    if (std::strcmp(Cmd_Argv(i), "none") == 0 || !NET_StringToAdr(Cmd_Argv(i), &adr) || adr.type != NA_IP) {
      Com_Print("Setting nomaster mode.\n");
      return;
    }
    if (adr.port == 0) NET_SetAdrPort(&adr, PORT_MASTER);
    masters[slot++] = adr;
    Com_Print("Master server at %s\n", NET_AdrToString(adr));
    Com_Print("Sending a ping.\n");
    const uint8_t ping[2] = {static_cast<uint8_t>(A2A_PING), 0};
    Netchan_OutOfBand(NS_SERVER, adr, 2, ping);
  }
  heartbeat_forced = true;
}

void SV_Heartbeat_f() { heartbeat_forced = true; }

void Heartbeat() {
  if (sv.state != ss_active) return;
  if (!heartbeat_forced && svs.realtime - last_heartbeat < HEARTBEAT_SECONDS) return;
  heartbeat_forced = false;
  last_heartbeat = svs.realtime;
  int active = 0;
  for (const client_t& cl : svs.clients)
    if (cl.state == cs_connected || cl.state == cs_spawned) ++active;
  ++heartbeat_sequence;
  SendToMasters(Str_Format("%c\n%i\n%i\n", 'a', heartbeat_sequence, active));
}

// ------------------------------------------------------------ frag log

fraglog_t& Log() { return svs.fraglog; }

sizebuf_t& CurrentBuffer() { return Log().buf[Log().sequence & 1]; }

// What the current buffer may hold: the reply to "log" is the print byte,
// "stdlog <its sequence>\n" and the buffer, within MAX_OOB_DATA, with a
// byte to spare for the reply writer's terminator.
int FragLogCapacity() {
  char header[32];
  int len = Str_FormatTo(header, sizeof header, "stdlog %i\n", Log().sequence);
  int room = MAX_OOB_DATA - 2 - len;
  return room < CurrentBuffer().maxsize ? room : CurrentBuffer().maxsize;
}

void SwitchFragLog() {
  fraglog_t& log = Log();
  ++log.sequence;
  log.switch_time = svs.realtime;
  SZ_Clear(&CurrentBuffer());
  Com_DevPrint("beginning fraglog sequence %i\n", log.sequence);
}

void SV_FragLogFile_f() {
  fraglog_t& log = Log();
  if (log.file) {
    Com_Print("Frag file logging off.\n");
    std::fclose(log.file);
    log.file = nullptr;
    return;
  }
  for (int i = 0; i < 1000; ++i) {
    char name[MAX_OSPATH], full[MAX_OSPATH];
    Str_FormatTo(name, sizeof name, "%s/frag_%i.log", fs_gamedirfile, i);
    Str_FormatTo(full, sizeof full, "%s/%s", fs_basedir, name);
    if (FILE* existing = std::fopen(full, "rb")) {
      std::fclose(existing);
      continue;
    }
    log.file = FS_OpenWrite(name);
    if (!log.file) break;
    Com_Print("Logging frags to %s.\n", name);
    return;
  }
  Com_Print("Couldn't open any logfiles.\n");
}

}  // namespace

void SV_LogFrag(const char* line) {
  int len = static_cast<int>(std::strlen(line));
  sizebuf_t& cur = CurrentBuffer();
  if (cur.cursize > 0 && cur.cursize + len > FragLogCapacity()) SwitchFragLog();
  sizebuf_t& buf = CurrentBuffer();
  // A single line longer than a whole reply cannot be served; the file
  // still gets it.
  if (buf.cursize + len <= FragLogCapacity()) SZ_Write(&buf, line, len);
  if (Log().file) {
    std::fputs(line, Log().file);
    std::fflush(Log().file);
  }
}

bool SV_FragLogFileOpen() { return Log().file != nullptr; }

void SV_MasterFrame() { Heartbeat(); }

void SV_FragLogFrame() {
  const sizebuf_t& cur = CurrentBuffer();
  if (cur.cursize > FRAGLOG_SWITCH_SIZE ||
      (cur.cursize > 0 && svs.realtime - Log().switch_time > FRAGLOG_SWITCH_SECONDS))
    SwitchFragLog();
}

void SV_MasterShutdown() {
  SendToMasters(Str_Format("%c\n", 'C'));
  // A server that runs a level again reports at once.
  heartbeat_forced = true;
  if (Log().file) {
    std::fclose(Log().file);
    Log().file = nullptr;
  }
}

void SV_InitMasters() {
  fraglog_t& log = Log();
  for (int i = 0; i < 2; ++i) {
    SZ_Init(&log.buf[i], log.data[i], sizeof log.data[i]);
    log.buf[i].allowoverflow = true;
  }
  log.sequence = 1;
  log.switch_time = svs.realtime;
  for (netadr_t& m : masters) m = netadr_t{};
  heartbeat_sequence = 0;
  heartbeat_forced = false;
  last_heartbeat = -HEARTBEAT_SECONDS;
  Cmd_AddCommand("setmaster", SV_SetMaster_f);
  Cmd_AddCommand("heartbeat", SV_Heartbeat_f);
  Cmd_AddCommand("fraglogfile", SV_FragLogFile_f);
}
