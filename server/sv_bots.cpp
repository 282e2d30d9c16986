// Bots and pause.
//
// A bot is a client slot without a peer: its channel points at the
// loopback address and everything queued for it is thrown away. The game
// program creates it (testbot), and every physics tic the server turns the
// bot entity's v_angle, buttons, impulse and move fields into a movement
// command that runs exactly as a player's does, so bots obey the same
// movement and touching rules.
//
// Bot slot life:
//   free --SV_CreateBot--> connected --first SV_RunBots--> spawned
//   spawned/connected --SV_RemoveBot (drop, kick, stuffcmd disconnect)--> free
//   spawned --level change (SV_SaveSpawnparms)--> free
#include <cstring>

#include "core/common.h"
#include "core/host.h"
#include "core/info.h"
#include "net/protocol.h"
#include "server/server.h"
#include "server/sv_admin.h"
#include "server/sv_local.h"

namespace {

constexpr int BOT_EXTENSIONS = 127;
constexpr int MAX_BOT_MSEC = 255;

int Slot(const client_t* cl) { return static_cast<int>(cl - svs.clients); }

void RunWithSelf(func_t f, edict_t* e) {
  if (!f) return;
  PR_GlobalInt(GLOBAL_SELF) = ED_ToProg(e);
  PR_GlobalFloat(GLOBAL_TIME) = static_cast<float>(sv.time);
  PR_ExecuteProgram(f);
}

// The entity as a client's is at its spawn: fields cleared, its colour and
// name, and the movement a client starts with.
void InitClientEntity(client_t* cl) {
  edict_t* ent = cl->edict;
  std::memset(ED_Fields(ent), 0, static_cast<size_t>(progs.entityfields) * sizeof(pr_cell_t));
  ED_Float(ent, FIELD_COLORMAP) = static_cast<float>(ED_Number(ent));
  ED_Int(ent, FIELD_NETNAME) = PR_SetString(cl->name);
  cl->entgravity = 1;
  cl->maxspeed = sv_maxspeed.value;
  if (pr_optfields.gravity) ED_Float(ent, pr_optfields.gravity) = cl->entgravity;
  if (pr_optfields.maxspeed) ED_Float(ent, pr_optfields.maxspeed) = cl->maxspeed;
}

// Nothing sent to a bot goes anywhere.
void DiscardOutput(client_t* cl) {
  SZ_Clear(&cl->datagram);
  SZ_Clear(&cl->netchan.message);
  cl->netchan.message.overflowed = false;
  cl->num_backbuf = 0;
}

void BeginBot(client_t* cl) {
  if (cl->localtime == 0) {
    RunWithSelf(PR_GlobalInt(GLOBAL_SETNEWPARMS), cl->edict);
    for (int i = 0; i < MAX_SPAWN_PARMS; ++i) cl->spawn_parms[i] = PR_GlobalFloat(GLOBAL_PARM1 + i);
  }
  InitClientEntity(cl);
  cl->state = cs_spawned;
  for (int i = 0; i < MAX_SPAWN_PARMS; ++i) PR_GlobalFloat(GLOBAL_PARM1 + i) = cl->spawn_parms[i];
  func_t connect = pr_optfuncs.BotConnect ? pr_optfuncs.BotConnect : PR_GlobalInt(GLOBAL_CLIENTCONNECT);
  RunWithSelf(connect, cl->edict);
  RunWithSelf(PR_GlobalInt(GLOBAL_PUTCLIENTINSERVER), cl->edict);
  cl->sendinfo = true;
  // Its first move measures from here.
  cl->localtime = svs.realtime;
}

void RunBotMove(client_t* cl) {
  usercmd_t cmd{};
  const float* v_angle = ED_Vector(cl->edict, FIELD_V_ANGLE);
  for (int i = 0; i < 3; ++i) cmd.angles[i] = v_angle[i];
  double msec = (svs.realtime - cl->localtime) * 1000;
  cmd.msec = static_cast<uint8_t>(msec > MAX_BOT_MSEC ? MAX_BOT_MSEC : msec < 0 ? 0 : msec);
  cl->lastcmd = cmd;
  cl->localtime = svs.realtime;
  cl->netchan.last_received = host_time;
  DiscardOutput(cl);
  if (SV_Paused()) return;
  host_client = cl;
  sv_player = cl->edict;
  SV_ClearTouched();
  SV_RunCmd(&cmd);
  SV_PostRunCmd();
}

}  // namespace

// ------------------------------------------------------------ pause

void SV_TogglePause(bool by_program, const char* message) {
  int before = PR_FloatToInt(sv_paused.value);
  int after = before ^ (by_program ? 2 : 1);
  if (before == 0 && after != 0) sv.pause_time = host_time;
  Cvar_ForceSet(&sv_paused, Str_Format("%i", after));
  if (message) SV_BroadcastPrintf(PRINT_HIGH, "%s", message);
  for (client_t& cl : svs.clients) {
    if (cl.state != cs_connected && cl.state != cs_spawned) continue;
    ClientReliableWrite_Begin(&cl, svc_setpause);
    ClientReliableWrite_Byte(&cl, after != 0 ? 1 : 0);
    ClientReliable_FinishWrite(&cl);
    cl.last_servertime = -1e9;  // the next datagram carries the server time
  }
}

// ------------------------------------------------------------ bots

edict_t* SV_CreateBot(const char* name) {
  int players = 0;
  client_t* cl = nullptr;
  for (client_t& c : svs.clients) {
    if (c.state == cs_free) {
      if (!cl) cl = &c;
    } else if (!c.spectator) {
      ++players;
    }
  }
  if (!cl || players >= maxclients.value) return EDICT_NUM(0);

  int slot = Slot(cl);
  *cl = client_t{};
  cl->state = cs_connected;
  cl->bot = true;
  cl->userid = SV_GenerateUserID();
  cl->extensions = BOT_EXTENSIONS;
  Str_Copy(cl->name, name);
  SZ_Init(&cl->datagram, cl->datagram_buf, sizeof cl->datagram_buf);
  cl->datagram.allowoverflow = true;
  Netchan_Setup(&cl->netchan, NS_SERVER, NET_LoopbackAdr(), 0);
  cl->netchan.last_received = host_time;
  Info_SetAny(cl->userinfo, "*bot", "1", MAX_INFO_STRING);
  Info_SetAny(cl->userinfo, "name", cl->name, MAX_INFO_STRING);
  cl->connection_started = svs.realtime;
  cl->delta_sequence = -1;
  cl->edict = EDICT_NUM(slot + 1);
  cl->edict->inuse = 1;
  InitClientEntity(cl);
  Com_DevPrint("Bot %s connected\n", cl->name);
  return cl->edict;
}

void SV_RemoveBot(client_t* cl) {
  if (cl->state == cs_spawned && sv.state != ss_dead) {
    func_t f = cl->spectator ? pr_optfuncs.SpectatorDisconnect
               : pr_optfuncs.BotDisconnect ? pr_optfuncs.BotDisconnect
                                            : PR_GlobalInt(GLOBAL_CLIENTDISCONNECT);
    RunWithSelf(f, cl->edict);
  }
  Com_DevPrint("Bot %s removed\n", cl->name);
  cl->state = cs_free;
  cl->bot = false;
  cl->old_frags = 0;
  cl->name[0] = 0;
  cl->userinfo[0] = 0;
  if (sv.state != ss_dead) ED_Float(cl->edict, FIELD_FRAGS) = 0;
  DiscardOutput(cl);

  uint8_t data[MAX_MSGLEN];
  sizebuf_t buf;
  SZ_Init(&buf, data, sizeof data);
  buf.allowoverflow = true;
  SV_FullClientUpdate(cl, &buf);
  if (!buf.overflowed) SV_ReliableDatagramWrite(buf.data, buf.cursize);
}

void SV_RunBots() {
  if (sv.state != ss_active) return;
  client_t* saved_client = host_client;
  for (client_t& cl : svs.clients) {
    if (!cl.bot) continue;
    if (cl.state == cs_connected) BeginBot(&cl);
    else if (cl.state == cs_spawned) RunBotMove(&cl);
  }
  host_client = saved_client;
}
