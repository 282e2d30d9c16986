// The server module: its state and variables, start-up (which fills the
// program module's pr_engine table), the server frame, and the shutdown
// and clear-memory steps the host runs through its module table.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/cmd.h"
#include "core/common.h"
#include "core/fs.h"
#include "core/host.h"
#include "core/info.h"
#include "net/protocol.h"
#include "server/server.h"
#include "server/sv_builtins.h"
#include "server/sv_admin.h"
#include "server/sv_local.h"

// Keeps the state that the server module shares: sv holds one level and is replaced at each spawn,
// while svs, with its clients and real-time clock, lives on across levels. SV_Init has to run
// before a level is spawned, because it registers the variables and fills the pr_engine table.
// SV_Frame then advances the clocks, moves the world, reads the clients' packets and sends the
// results. The host's shutdown, end-game and error hooks all end in SV_Shutdown, which leaves the
// level state ss_dead.
server_t sv;
server_static_t svs;
char localinfo[MAX_SERVERINFO_STRING];
char serverinfo[MAX_SERVERINFO_STRING];
client_t* host_client;
double sv_frametime;
movevars_t movevars;

cvar_t sv_mintic{"sv_mintic", "0.013"};
cvar_t sv_maxtic{"sv_maxtic", "0.1"};
cvar_t sv_maxvelocity{"sv_maxvelocity", "2000"};
// SV_SpawnServer copies this variable and those down to sv_waterfriction into movevars before its
// settling tics.
cvar_t sv_gravity{"sv_gravity", "800"};
cvar_t sv_stopspeed{"sv_stopspeed", "100"};
cvar_t sv_maxspeed{"sv_maxspeed", "320"};
cvar_t sv_spectatormaxspeed{"sv_spectatormaxspeed", "500"};
cvar_t sv_accelerate{"sv_accelerate", "10"};
cvar_t sv_airaccelerate{"sv_airaccelerate", "10"};
cvar_t sv_wateraccelerate{"sv_wateraccelerate", "10"};
cvar_t sv_friction{"sv_friction", "4"};
cvar_t sv_waterfriction{"sv_waterfriction", "4"};
cvar_t sv_cheats{"sv_cheats", "0"};
cvar_t sv_loadentfiles{"sv_loadentfiles", "0"};
cvar_t deathmatch{"deathmatch", "1", CVAR_SERVERINFO};
cvar_t coop{"coop", "0", CVAR_SERVERINFO};
// Rounded and clamped to 0..3 at level spawn: 1.6 becomes 2, and 7 becomes 3.
cvar_t skill{"skill", "1"};
cvar_t teamplay{"teamplay", "0", CVAR_SERVERINFO};
cvar_t sv_phs{"sv_phs", "1"};
cvar_t sv_paused{"sv_paused", "0", CVAR_ROM};

namespace {

// Server-information variables whose "0" is stored as no key at all.
constexpr const char* ZERO_MEANS_ABSENT[] = {"pm_bunnyspeedcap", "pm_slidefix", "pm_airstep", "pm_pground",
                                             "samelevel", "watervis", "coop"};

// Called with a variable's name and new string. A "0" for coop is passed on as "", but a "0" for
// deathmatch stays "0", since that name is not in the list.
void SV_ServerInfoChanged(const char* name, const char* string) {
  const char* value = string;
  for (const char* k : ZERO_MEANS_ABSENT)
    if (std::strcmp(k, name) == 0 && std::strcmp(string, "0") == 0) value = "";
  SV_SetServerInfoKey(name, value);
}

double EngineServerTime() { return sv.time; }
// False during ss_loading, when the map's entities are being spawned; EngineServerActive is
// already true then.
bool EngineLevelActive() { return sv.state == ss_active; }
bool EngineServerActive() { return sv.state != ss_dead; }
void EngineSetServerInfo(const char* key, const char* value) {
  Info_SetAny(serverinfo, key, value, MAX_SERVERINFO_STRING);
}

void SV_RunPausedTic() {
  if (!pr_optfuncs.GE_PausedTic || sv.state != ss_active) return;
  // Seconds since the pause began, taken from host_time because sv.time stands still: paused at
  // 100 and now at 102.5 gives 2.5.
  PR_Parm(0).f = static_cast<float>(host_time - sv.pause_time);
  PR_GlobalInt(GLOBAL_SELF) = PR_GlobalInt(GLOBAL_OTHER) = ED_ToProg(EDICT_NUM(0));
  PR_GlobalFloat(GLOBAL_TIME) = static_cast<float>(sv.time);
  PR_ExecuteProgram(pr_optfuncs.GE_PausedTic);
}

// Host hooks.
void SV_ModuleShutdown() { SV_Shutdown("Server quit\n"); }
void SV_ModuleEndGame() { SV_Shutdown("Server was killed\n"); }
void SV_ModuleError(const char* message) { SV_Shutdown(Str_Format("server crashed: %s\n", message)); }

}  // namespace

bool SV_Paused() { return sv_paused.value != 0; }

void SV_SetServerInfoKey(const char* key, const char* value) {
  Info_SetAny(serverinfo, key, value, MAX_SERVERINFO_STRING);
  // The key is stored even without a level; only the message to clients is left out, as when
  // SV_SpawnServer changes settings while the state is ss_dead.
  if (sv.state == ss_dead) return;
  uint8_t data[MAX_SERVERINFO_STRING + 8];
  sizebuf_t msg;
  SZ_Init(&msg, data, sizeof data);
  msg.allowoverflow = true;
  MSG_WriteByte(&msg, svc_serverinfo);
  MSG_WriteString(&msg, key);
  MSG_WriteString(&msg, value);
  // A pair too long for the buffer sets the overflow flag and is not sent, though serverinfo has
  // already been updated.
  if (!msg.overflowed) SV_ReliableDatagramWrite(msg.data, msg.cursize);
}

bool SV_Active() { return sv.state != ss_dead; }

// A null result becomes the world, so callers such as SV_MoveToGoal can read the entity's fields
// without a check.
edict_t* SV_FieldEdict(edict_t* e, int field) {
  edict_t* r = ED_FromProg(ED_Int(e, field));
  return r ? r : EDICT_NUM(0);
}

const char* SV_ClassName(edict_t* e) {
  const char* s = PR_TryGetString(ED_Int(e, FIELD_CLASSNAME));
  return s ? s : "";
}

// Sets both values together so that the host's flag agrees with sv.state; ss_loading already
// counts as active.
void SV_SetLevelState(server_state_t state) {
  sv.state = state;
  host_server_active = state != ss_dead;
}

void SV_Init() {
  for (cvar_t* v : {&sv_mintic, &sv_maxtic, &sv_maxvelocity, &sv_gravity, &sv_stopspeed, &sv_maxspeed,
                    &sv_spectatormaxspeed, &sv_accelerate, &sv_airaccelerate, &sv_wateraccelerate, &sv_friction,
                    &sv_waterfriction, &sv_cheats, &sv_loadentfiles, &deathmatch, &coop, &skill, &teamplay, &sv_phs,
                    &sv_paused})
    Cvar_Register(v);
  Cvar_SetServerInfoHook(SV_ServerInfoChanged);
  // Registration ran before the hook existed: the flagged variables join now.
  for (cvar_t* v : {&deathmatch, &coop, &teamplay}) SV_ServerInfoChanged(v->name, v->string.c_str());
  SV_InitConnections();
  SV_InitUserCommands();
  SV_InitUpdates();
  SV_InitAdmin();
  Netchan_SetPausedQuery(SV_Paused);
  fraglog_t& log = svs.fraglog;
  for (int i = 0; i < 2; ++i) {
    SZ_Init(&log.buf[i], log.data[i], MAX_DATAGRAM);
    log.buf[i].allowoverflow = true;
  }
  // The current buffer is sequence & 1, so logging starts in buffer 1.
  log.sequence = 1;

  Info_SetAny(serverinfo, "*version", Str_Format("Tarnex %s", version_string()), MAX_SERVERINFO_STRING);
  Info_SetAny(serverinfo, "*t_ext", Str_Format("%i", TX_EXT_SUPPORTED), MAX_SERVERINFO_STRING);
  if (Str_CompareNoCase(fs_gamedirfile, "ks") != 0)
    Info_SetAny(serverinfo, "*gamedir", fs_gamedirfile, MAX_SERVERINFO_STRING);

  pr_engine.ServerTime = EngineServerTime;
  pr_engine.LevelActive = EngineLevelActive;
  pr_engine.ServerActive = EngineServerActive;
  pr_engine.UnlinkEdict = SV_UnlinkEdict;
  pr_engine.FlushSignon = SV_FlushSignon;
  pr_engine.SetServerInfo = EngineSetServerInfo;

  SV_InitCommands();
  SV_InitBuiltins();
}

// Transmits directly on each channel instead of queueing, because SV_Shutdown wipes the client
// slots right afterwards. Bots are passed over.
void SV_FinalMessage(const char* message) {
  uint8_t data[MAX_MSGLEN];
  sizebuf_t buf;
  SZ_Init(&buf, data, sizeof data);
  buf.allowoverflow = true;
  MSG_WriteByte(&buf, svc_print);
  MSG_WriteByte(&buf, PRINT_HIGH);
  MSG_WriteString(&buf, message);
  MSG_WriteByte(&buf, svc_disconnect);
  for (client_t& cl : svs.clients)
    if (cl.state >= cs_connected && !cl.bot) Netchan_Transmit(&cl.netchan, buf.cursize, buf.data);
}

void SV_Shutdown(const char* finalmessage) {
  SV_FinalMessage(finalmessage);
  SV_AdminShutdown();
  for (client_t& cl : svs.clients) {
    // Transfers and delayed packets are released before the slot is overwritten, which would lose
    // track of them.
    SV_CloseTransfers(&cl);
    SV_ClearClientDelays(&cl);
    cl = client_t{};
  }
  SV_ClearLevel();
  // Must follow SV_ClearLevel, which resets sv.state without updating host_server_active.
  SV_SetLevelState(ss_dead);
}

void SV_ClearMemory() {
  // The hunk is about to go: a level still running on it ends first. The
  // level spawn itself marks the level dead before it clears memory.
  if (sv.state != ss_dead) SV_Shutdown("Server was killed\n");
}

void SV_Frame(double time) {
  // The discarded value moves the random sequence on every frame, so later rolls, such as those in
  // SV_NewChaseDir, also depend on the number of frames run.
  std::rand();
  if (!SV_Paused()) {
    // Both clocks stop during a pause, so heartbeat intervals and entity translation timeouts do
    // not advance either.
    svs.realtime += time;
    sv.time += time;
  }
  SV_CheckTimeouts();
  SV_AdminBeginFrame();
  if (SV_Paused()) {
    SV_RunPausedTic();
    SV_RunBots();
  } else {
    SV_RunPhysics();
  }
  // Packets are read after the pause checks and physics, so a pause they bring holds back the
  // clocks from the next frame on. Sending comes later, so replies can leave in this same frame.
  SV_ReadPackets();
  if (dedicated) Host_DedicatedConsole();
  SV_CheckVars();
  SV_SendClientMessages();
  SV_AdminEndFrame();
}

// The module's row of the host's table.
const host_module_t sv_module = {"server", SV_Init, SV_ModuleShutdown, SV_ModuleEndGame, SV_ClearMemory,
                                 SV_ModuleError, SV_Frame};
