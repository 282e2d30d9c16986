// Connections: every datagram the server socket receives, the requests
// that come without a channel (ping, status, the frag log, challenges,
// connects and the remote console), the admission of a client with its
// checks, the life of a client slot until it is free again, time-outs,
// and the artificial delay of a client's packets.
//
// Slot life (client_t::state, see server.h for the diagram):
//   free -> connected   SVC_DirectConnect admits a connect request
//   connected -> spawned   the signon's "begin" (client commands)
//   connected/spawned -> zombie   SV_DropClient (kick, drop, name spam,
//                         overflow); the slot is held sv_zombietime seconds
//                         so that late packets start nothing
//   connected/spawned -> free   SV_CheckTimeouts after sv_timeout silent seconds
//   zombie -> free      SV_CheckTimeouts, or a reconnect from the same place
//
// Invariants:
//  1. A slot in use has a channel to one address and vport; a datagram
//     reaches a slot only when both match (the port may change behind a
//     translating router and is taken over).
//  2. Nothing is stored for a refused connect; a refusal is a console line
//     and, where the protocol has one, a print reply.
//  3. No password a peer sends is kept, printed, logged or passed on:
//     "password" and "spectator" leave the user information at admission,
//     remote-console passwords are compared and forgotten, and the logged
//     command text has the values of secret variables masked.
//  4. Delayed packets live in a fixed pool of MAX_DELAYED_PACKETS buffers
//     on the hunk; a client's queue is returned to it when it is dropped.
#include <cstdlib>
#include <cstring>

#include "core/cmd.h"
#include "core/common.h"
#include "core/host.h"
#include "core/hunk.h"
#include "core/info.h"
#include "net/protocol.h"
#include "server/server.h"
#include "server/sv_admin.h"
#include "server/sv_builtins.h"
#include "server/sv_local.h"

cvar_t password{"password", "", CVAR_SECRET};
cvar_t spectator_password{"spectator_password", "", CVAR_SECRET};
cvar_t rcon_password{"rcon_password", "", CVAR_SECRET};
cvar_t maxclients{"maxclients", "8", CVAR_SERVERINFO};
cvar_t maxspectators{"maxspectators", "8", CVAR_SERVERINFO};
cvar_t sv_timeout{"sv_timeout", "65"};
cvar_t sv_zombietime{"sv_zombietime", "2"};
cvar_t sv_maxrate{"sv_maxrate", "0"};
cvar_t sv_pausable{"sv_pausable", "1"};

bool (*sv_filter_packet)(const netadr_t& from);

struct delayed_packet_t {
  double arrival;  // server real time
  int length;
  delayed_packet_t* next;
  uint8_t data[MAX_MSGLEN + PACKET_HEADER];
};

namespace {

struct challenge_t {
  netadr_t adr;
  int challenge;
  int time;  // whole seconds of server real time
};
challenge_t challenges[MAX_CHALLENGES];

delayed_packet_t* delayed_free = nullptr;  // the pool's unused buffers

constexpr int MAX_CONNECTIONLESS_TEXT = 1023;
constexpr int MAX_NAME_KEY = 79;
constexpr double NAMECHANGE_WINDOW = 5;
constexpr int NAMECHANGE_LIMIT = 4;
constexpr const char* MASKED = "********";

const char* From() { return NET_AdrToString(net_from); }

void Reply(const char* text) { Netchan_OutOfBandPrint(NS_SERVER, net_from, "%c%s", A2C_PRINT, text); }

// A decimal from a peer, saturated instead of overflowing.
int PeerInt(const char* s) {
  long long v = std::strtoll(s, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int>(v);
}

int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

int Slot(const client_t* cl) { return static_cast<int>(cl - svs.clients); }

// ------------------------------------------------------------ delayed packets

void InitDelayPool() {
  auto* pool = static_cast<delayed_packet_t*>(
      Hunk_Alloc(static_cast<int>(sizeof(delayed_packet_t)) * MAX_DELAYED_PACKETS, "delayed_packets"));
  delayed_free = nullptr;
  for (int i = MAX_DELAYED_PACKETS - 1; i >= 0; --i) {
    pool[i].next = delayed_free;
    delayed_free = &pool[i];
  }
}

void ReleaseDelayed(client_t* cl) {
  while (delayed_packet_t* p = cl->delayed) {
    cl->delayed = p->next;
    p->next = delayed_free;
    delayed_free = p;
  }
}

// Queues net_message for cl; false when the pool is empty: that datagram
// is lost, as on a congested link, and reading stops for this frame.
bool QueueDelayed(client_t* cl) {
  if (!delayed_free) return false;
  if (net_message.cursize > static_cast<int>(sizeof delayed_free->data)) return true;  // no client sends that much
  delayed_packet_t* p = delayed_free;
  delayed_free = p->next;
  p->arrival = svs.realtime;
  p->length = net_message.cursize;
  std::memcpy(p->data, net_message.data, static_cast<size_t>(p->length));
  p->next = nullptr;
  delayed_packet_t** tail = &cl->delayed;
  while (*tail) tail = &(*tail)->next;
  *tail = p;
  return true;
}

void DeliverDelayed() {
  for (client_t& cl : svs.clients) {
    if (cl.state == cs_free) continue;
    while (delayed_packet_t* p = cl.delayed) {
      if (p->arrival + cl.delay > svs.realtime) break;
      cl.delayed = p->next;
      std::memcpy(net_message.data, p->data, static_cast<size_t>(p->length));
      net_message.cursize = p->length;
      p->next = delayed_free;
      delayed_free = p;
      net_from = cl.netchan.remote_address;
      SV_ExecuteClientMessage(&cl);
      if (cl.state == cs_free) break;
    }
  }
}

// ------------------------------------------------------------ requests

void SVC_Ping() {
  const uint8_t ack = static_cast<uint8_t>(A2A_ACK);
  Netchan_OutOfBand(NS_SERVER, net_from, 1, &ack);
}

void SVC_Status() {
  SV_BeginRedirect(RD_PACKET);
  Com_Print("%s\n", serverinfo);
  for (client_t& cl : svs.clients) {
    if ((cl.state != cs_connected && cl.state != cs_spawned) || cl.spectator) continue;
    int top = Clamp(PeerInt(Info_Get(cl.userinfo, "topcolor")), 0, 13);
    int bottom = Clamp(PeerInt(Info_Get(cl.userinfo, "bottomcolor")), 0, 13);
    int frags = sv.state != ss_dead ? PR_FloatToInt(ED_Float(cl.edict, FIELD_FRAGS)) : 0;
    Com_Print("%i %i %i %i \"%s\" \"%s\" %i %i\n", cl.userid, frags,
              static_cast<int>((svs.realtime - cl.connection_started) / 60), SV_CalcPing(&cl), cl.name,
              Info_Get(cl.userinfo, "skin"), top, bottom);
  }
  SV_EndRedirect();
}

// The previous frag-log buffer, as whole lines that fit one reply.
void SVC_Log() {
  fraglog_t& log = svs.fraglog;
  if (!log.file) return;
  int seq = Cmd_Argc() > 1 ? PeerInt(Cmd_Argv(1)) : -1;
  if (seq == log.sequence - 1) return;  // the requester has it already
  Com_DevPrint("sending log %i to %s\n", log.sequence - 1, From());

  char text[MAX_OOB_DATA];
  int len = Str_FormatTo(text, sizeof text, "stdlog %i\n", log.sequence - 1);
  const sizebuf_t& prev = log.buf[(log.sequence - 1) & 1];
  int size = prev.cursize;
  while (size > 0 && prev.data[size - 1] == 0) --size;
  // Room for the 'n' byte and the terminator.
  int room = static_cast<int>(sizeof text) - 2 - len;
  if (size > room) {
    size = room;
    while (size > 0 && prev.data[size - 1] != '\n') --size;
  }
  std::memcpy(text + len, prev.data, static_cast<size_t>(size));
  text[len + size] = 0;
  Reply(text);
}

void SVC_GetChallenge() {
  int oldest = 0;
  int oldest_time = INT32_MAX;
  int i = 0;
  for (; i < MAX_CHALLENGES; ++i) {
    if (NET_CompareBaseAdr(net_from, challenges[i].adr)) break;
    if (challenges[i].time < oldest_time) {
      oldest_time = challenges[i].time;
      oldest = i;
    }
  }
  if (i == MAX_CHALLENGES) {
    i = oldest;
    challenges[i].challenge = (std::rand() << 16) ^ std::rand();
    challenges[i].adr = net_from;
    challenges[i].time = static_cast<int>(svs.realtime);
  }
  Netchan_OutOfBandPrint(NS_SERVER, net_from, "%c%i", S2C_CHALLENGE, challenges[i].challenge);
}

// Refuses with a print that starts with a newline, as the protocol's
// refusals do.
void Refuse(const char* why) { Reply(Str_Format("\n%s", why)); }

bool CheckPasswords(char* userinfo, bool* spectator) {
  const char* spec = Info_Get(userinfo, "spectator");
  *spectator = spec[0] && std::strcmp(spec, "0") != 0;
  if (*spectator) {
    if (SV_PasswordInForce(spectator_password)) {
      if (!SV_PasswordMatches(spec, spectator_password.string.c_str())) {
        Com_Print("%s:spectator password failed\n", From());
        Refuse("requires a spectator password\n\n");
        return false;
      }
    } else if (SV_PasswordInForce(password) &&
               !SV_PasswordMatches(Info_Get(userinfo, "password"), password.string.c_str())) {
      // A private server is private to watchers as well.
      Com_Print("%s:password failed\n", From());
      Refuse("server requires a password\n\n");
      return false;
    }
    Info_SetAny(userinfo, "*spectator", "1", MAX_INFO_STRING);
  } else if (SV_PasswordInForce(password) &&
             !SV_PasswordMatches(Info_Get(userinfo, "password"), password.string.c_str())) {
    Com_Print("%s:password failed\n", From());
    Refuse("server requires a password\n\n");
    return false;
  }
  Info_Delete(userinfo, "spectator");
  Info_Delete(userinfo, "password");
  return true;
}

void SVC_DirectConnect() {
  int version = PeerInt(Cmd_Argv(1));
  if (version != PROTOCOL_VERSION) {
    Netchan_OutOfBandPrint(NS_SERVER, net_from, "%c\nServer is version %4.2f.\n", A2C_PRINT, 2.40);
    Com_Print("* rejected connect from version %i\n", version);
    return;
  }
  int vport = PeerInt(Cmd_Argv(2)) & 0xFFFF;
  int challenge = PeerInt(Cmd_Argv(3));
  char userinfo[MAX_INFO_STRING];
  Str_Copy(userinfo, Cmd_Argv(4));
  netadr_t adr = net_from;

  if (adr.type != NA_LOOPBACK) {
    int i = 0;
    for (; i < MAX_CHALLENGES; ++i) {
      if (!NET_CompareBaseAdr(adr, challenges[i].adr)) continue;
      if (challenge != challenges[i].challenge) {
        Refuse("Bad challenge.\n");
        return;
      }
      break;
    }
    if (i == MAX_CHALLENGES) {
      Refuse("No challenge for address.\n");
      return;
    }
  }

  bool spectator;
  if (!CheckPasswords(userinfo, &spectator)) return;

  for (client_t& cl : svs.clients) {
    if (cl.state == cs_free || cl.bot) continue;
    if (!NET_CompareBaseAdr(adr, cl.netchan.remote_address)) continue;
    if (cl.netchan.vport != vport && cl.netchan.remote_address.port != adr.port) continue;
    if (cl.state == cs_connected) {
      Com_Print("%s:dup connect\n", From());
      return;
    }
    Com_Print("%s:reconnect\n", From());
    if (cl.state == cs_spawned) SV_DropClient(&cl);
    ReleaseDelayed(&cl);
    cl.state = cs_free;
    break;
  }

  int players = 0, spectators = 0;
  client_t* newcl = nullptr;
  for (client_t& cl : svs.clients) {
    if (cl.state == cs_free) {
      if (!newcl) newcl = &cl;
      continue;
    }
    if (cl.spectator) ++spectators;
    else ++players;
  }
  if (!newcl || (spectator && spectators >= maxspectators.value) || (!spectator && players >= maxclients.value)) {
    Com_Print("%s:full connect\n", From());
    Refuse("server is full\n\n");
    return;
  }

  int slot = Slot(newcl);
  ReleaseDelayed(newcl);
  *newcl = client_t{};
  newcl->edict = EDICT_NUM(slot + 1);
  newcl->userid = SV_GenerateUserID();
  Str_Copy(newcl->userinfo, userinfo);
  Proto_SendAccept(NS_SERVER, adr);
  Netchan_Setup(&newcl->netchan, NS_SERVER, adr, vport);
  newcl->state = cs_connected;
  SZ_Init(&newcl->datagram, newcl->datagram_buf, sizeof newcl->datagram_buf);
  newcl->datagram.allowoverflow = true;
  newcl->spectator = spectator;
  newcl->extensions = PeerInt(Info_Get(newcl->userinfo, "*t_ext"));
  Info_Delete(newcl->userinfo, "*t_ext");
  newcl->proxy = Info_Get(newcl->userinfo, "Proxa")[0] != 0;
  newcl->edict->inuse = 1;
  newcl->connection_started = svs.realtime;
  newcl->last_message = svs.realtime;
  newcl->delta_sequence = -1;
  newcl->entgravity = 1;
  newcl->maxspeed = sv_maxspeed.value;
  SV_ExtractFromUserinfo(newcl);

  PR_GlobalInt(GLOBAL_SELF) = ED_ToProg(newcl->edict);
  PR_ExecuteProgram(PR_GlobalInt(GLOBAL_SETNEWPARMS));
  for (int i = 0; i < MAX_SPAWN_PARMS; ++i) newcl->spawn_parms[i] = PR_GlobalFloat(GLOBAL_PARM1 + i);

  if (newcl->spectator) Com_Print("Spectator %s connected\n", newcl->name);
  else Com_DevPrint("Client %s connected\n", newcl->name);
  newcl->sendinfo = true;
}

// The command text of a remote-console request as the log shows it: from
// the first word that names a secret variable on, only the name stays.
void MaskSecrets(const char* text, char* out, size_t outsize) {
  const char* p = text;
  while (p) {
    p = COM_Parse(p);
    if (!p) break;
    cvar_t* var = Cvar_FindVar(com_token);
    if (var && (var->flags & CVAR_SECRET)) {
      std::string kept(text, static_cast<size_t>(p - text));
      const char* rest = p;
      while (*rest == ' ' || *rest == '\t') ++rest;
      if (*rest) kept += std::string(" ") + MASKED;
      Str_Copy(out, kept.c_str(), outsize);
      return;
    }
  }
  Str_Copy(out, text, outsize);
}

void SVC_RemoteCommand() {
  // The command text is the raw rest of the line after the password, so
  // quoted arguments reach the command as they were typed.
  const char* rest = COM_Parse(Cmd_Args());
  char command[MAX_CMD_LINE] = "";
  if (rest) {
    while (*rest == ' ' || *rest == '\t') ++rest;
    Str_Copy(command, rest);
  }
  char shown[MAX_CMD_LINE];
  MaskSecrets(command, shown, sizeof shown);

  bool valid = !rcon_password.string.empty() && SV_PasswordMatches(Cmd_Argv(1), rcon_password.string.c_str());
  if (!valid) {
    Com_Print("Bad rcon from %s:\n%s\n", From(), shown);
    Reply("Bad rcon_password\n");
    return;
  }
  Com_Print("Rcon from %s:\n%s\n", From(), shown);
  SV_BeginRedirect(RD_PACKET);
  Cmd_ExecuteString(command);
  SV_EndRedirect();
}

// ------------------------------------------------------------ client packets

client_t* ClientOfPacket() {
  MSG_BeginReading();
  MSG_ReadLong();
  MSG_ReadLong();
  int vport = MSG_ReadShort() & 0xFFFF;
  if (msg_badread) return nullptr;
  for (client_t& cl : svs.clients) {
    if (cl.state == cs_free || cl.bot) continue;
    if (!NET_CompareBaseAdr(net_from, cl.netchan.remote_address) || cl.netchan.vport != vport) continue;
    if (cl.netchan.remote_address.port != net_from.port) {
      Com_DevPrint("SV_ReadPackets: fixing up a translated port\n");
      cl.netchan.remote_address.port = net_from.port;
    }
    return &cl;
  }
  return nullptr;
}

bool NameTaken(const client_t* cl, const char* name) {
  for (const client_t& other : svs.clients)
    if (&other != cl && other.state == cs_spawned && Str_CompareNoCase(other.name, name) == 0) return true;
  return false;
}

// Name-change flood control; false when the client was kicked.
bool NameChangeAllowed(client_t* cl) {
  if (SV_Paused()) return true;
  if (!cl->namechange_time || svs.realtime - cl->namechange_time > NAMECHANGE_WINDOW) {
    cl->namechange_count = 0;
    cl->namechange_time = svs.realtime;
    return true;
  }
  if (cl->namechange_count++ <= NAMECHANGE_LIMIT) return true;
  SV_BroadcastPrintf(PRINT_HIGH, "%s was kicked for name spam\n", cl->name);
  SV_ClientPrintf(cl, PRINT_HIGH, "%s", "You were kicked from the game for name spamming\n");
  SV_DropClient(cl);
  return false;
}

}  // namespace

// ------------------------------------------------------------ public

void SV_InitConnections() {
  for (cvar_t* v : {&password, &spectator_password, &rcon_password, &maxclients, &maxspectators, &sv_timeout,
                    &sv_zombietime, &sv_maxrate, &sv_pausable})
    Cvar_Register(v);
  Cmd_AddLegacyCommand("timeout", "sv_timeout");
  Cmd_AddLegacyCommand("zombietime", "sv_zombietime");
  Cmd_AddLegacyCommand("pausable", "sv_pausable");
  for (challenge_t& c : challenges) c = challenge_t{};
  InitDelayPool();
  sv_builtin_hooks.ExtractFromUserinfo = SV_ExtractFromUserinfo;
  sv_builtin_hooks.CalcPing = SV_CalcPing;
}

void SV_ClearClientDelays(client_t* cl) { ReleaseDelayed(cl); }

bool SV_PasswordInForce(const cvar_t& var) { return !var.string.empty() && var.string != "none"; }

bool SV_PasswordMatches(const char* given, const char* expected) {
  size_t gl = std::strlen(given), el = std::strlen(expected);
  // Every byte of the longer text takes part, so the time taken says
  // nothing about how much of a guess was right.
  size_t n = gl > el ? gl : el;
  unsigned diff = static_cast<unsigned>(gl ^ el);
  for (size_t i = 0; i < n; ++i) {
    unsigned char a = i < gl ? static_cast<unsigned char>(given[i]) : 0;
    unsigned char b = i < el ? static_cast<unsigned char>(expected[i]) : 0;
    diff |= static_cast<unsigned>(a ^ b);
  }
  return diff == 0;
}

bool SV_IsPrivateUserinfoKey(const char* key) {
  return std::strcmp(key, "password") == 0 || std::strcmp(key, "spectator") == 0;
}

int SV_BoundRate(int rate) {
  if (rate == 0) rate = 2500;
  if (sv_maxrate.value != 0) {
    int max = PR_FloatToInt(sv_maxrate.value);
    if (rate > max) rate = max;
  } else if (rate > 9999) {
    rate = 10000;
  }
  return rate < 500 ? 500 : rate;
}

int SV_GenerateUserID() {
  static int next = 0;
  for (;;) {
    if (++next > 99) next = 1;
    bool used = false;
    for (const client_t& cl : svs.clients)
      if (cl.state != cs_free && cl.userid == next) used = true;
    if (!used) return next;
  }
}

void SV_ExtractFromUserinfo(client_t* cl) {
  char newname[MAX_NAME_KEY + 1];
  Str_Copy(newname, Info_Get(cl->userinfo, "name"));
  // Blanks and line breaks around the name go.
  char* start = newname;
  while (*start == ' ' || *start == '\r' || *start == '\n') ++start;
  char* end = start + std::strlen(start);
  while (end > start && (end[-1] == ' ' || end[-1] == '\r' || end[-1] == '\n')) *--end = 0;
  if (start != newname) std::memmove(newname, start, std::strlen(start) + 1);
  if (std::strcmp(newname, Info_Get(cl->userinfo, "name")) != 0)
    Info_Set(cl->userinfo, "name", newname, MAX_INFO_STRING);
  if (!newname[0] || Str_CompareNoCase(newname, "console") == 0) {
    Info_Set(cl->userinfo, "name", "unnamed", MAX_INFO_STRING);
    Str_Copy(newname, "unnamed");
  }

  for (int dupc = 1; NameTaken(cl, newname); ++dupc) {
    if (std::strlen(newname) > 31) newname[28] = 0;
    const char* base = newname;
    if (newname[0] == '(') {
      if (newname[2] == ')') base = newname + 3;
      else if (newname[2] && newname[3] == ')') base = newname + 4;
    }
    char renamed[MAX_NAME_KEY + 1];
    Str_FormatTo(renamed, sizeof renamed, "(%d)%-.40s", dupc, base);
    Str_Copy(newname, renamed);
    Info_Set(cl->userinfo, "name", newname, MAX_INFO_STRING);
  }

  bool changed = std::strncmp(newname, cl->name, std::strlen(cl->name)) != 0;
  if (changed) {
    if (!NameChangeAllowed(cl)) return;
    if (cl->state == cs_spawned && !cl->spectator)
      SV_BroadcastPrintf(PRINT_HIGH, "%s changed name to %s\n", cl->name, newname);
  }
  Str_Copy(cl->name, newname);

  int rate = SV_BoundRate(PeerInt(Info_Get(cl->userinfo, "rate")));
  cl->netchan.rate = 1.0 / rate;

  const char* msg = Info_Get(cl->userinfo, "msg");
  if (msg[0]) cl->messagelevel = PeerInt(msg);
}

void SV_DropClient(client_t* cl) {
  if (cl->bot) {
    SV_RemoveBot(cl);
    return;
  }
  if (!cl->bot) {
    // A zombie is sent nothing more: what waits in back buffers goes, and
    // the farewell goes out with the next packet.
    cl->num_backbuf = 0;
    if (cl->netchan.message.overflowed || cl->netchan.message.cursize >= cl->netchan.message.maxsize)
      SZ_Clear(&cl->netchan.message);
    MSG_WriteByte(&cl->netchan.message, svc_disconnect);
    cl->send_message = true;
    cl->netchan.cleartime = 0;  // not held back by the rate
  }
  if (cl->state == cs_spawned && sv.state != ss_dead) {
    func_t f = cl->spectator ? pr_optfuncs.SpectatorDisconnect : PR_GlobalInt(GLOBAL_CLIENTDISCONNECT);
    if (cl->bot && pr_optfuncs.BotDisconnect) f = pr_optfuncs.BotDisconnect;
    if (f) {
      PR_GlobalInt(GLOBAL_SELF) = ED_ToProg(cl->edict);
      PR_GlobalFloat(GLOBAL_TIME) = static_cast<float>(sv.time);
      PR_ExecuteProgram(f);
    }
  }
  if (cl->spectator) Com_Print("Spectator %s removed\n", cl->name);
  else Com_Print("Client %s removed\n", cl->name);

  SV_CloseTransfers(cl);
  // A bot has nobody to hear from: its slot is free at once.
  cl->state = cl->bot ? cs_free : cs_zombie;
  cl->drop_time = svs.realtime;
  if (sv.state != ss_dead) ED_Float(cl->edict, FIELD_FRAGS) = 0;
  cl->old_frags = 0;
  cl->name[0] = 0;
  std::memset(cl->userinfo, 0, sizeof cl->userinfo);
  ReleaseDelayed(cl);
  for (sent_frame_t& f : cl->frames) f.num_entities = 0;

  uint8_t data[MAX_MSGLEN];
  sizebuf_t buf;
  SZ_Init(&buf, data, sizeof data);
  SV_FullClientUpdate(cl, &buf);
  SV_ReliableDatagramWrite(buf.data, buf.cursize);
}

void SV_CheckTimeouts() {
  double droptime = host_time - sv_timeout.value;
  int players = 0;
  for (client_t& cl : svs.clients) {
    if (cl.state == cs_connected || cl.state == cs_spawned) {
      if (!cl.spectator) ++players;
      if (!cl.bot && cl.netchan.last_received < droptime) {
        SV_BroadcastPrintf(PRINT_HIGH, "%s timed out\n", cl.name);
        SV_DropClient(&cl);
        cl.state = cs_free;
      }
    }
    if (cl.state == cs_zombie && svs.realtime - cl.drop_time > sv_zombietime.value) cl.state = cs_free;
  }
  if (!SV_Paused() || players || sv.state != ss_active) return;
  if (pr_optfuncs.GE_ShouldPause) {
    PR_Parm(0).f = 0;
    PR_GlobalInt(GLOBAL_SELF) = ED_ToProg(EDICT_NUM(0));
    PR_GlobalFloat(GLOBAL_TIME) = static_cast<float>(sv.time);
    PR_ExecuteProgram(pr_optfuncs.GE_ShouldPause);
    if (PR_Float(OFS_RETURN) == 0) return;
  }
  if (!sv_builtin_hooks.TogglePause) return;
  int state = PR_FloatToInt(sv_paused.value);
  // Both reasons to pause go; the message is said once.
  if (state & 1) sv_builtin_hooks.TogglePause(false, "Pause released since no players are left.\n");
  if (PR_FloatToInt(sv_paused.value) & 2)
    sv_builtin_hooks.TogglePause(true, (state & 1) ? nullptr : "Pause released since no players are left.\n");
}

void SV_CheckVars() {
  static std::string seen_password, seen_spectator;
  static bool seen = false;
  static float seen_maxrate = 0;
  if (!seen || seen_password != password.string || seen_spectator != spectator_password.string) {
    seen = true;
    seen_password = password.string;
    seen_spectator = spectator_password.string;
    int v = (SV_PasswordInForce(password) ? 1 : 0) | (SV_PasswordInForce(spectator_password) ? 2 : 0);
    Info_SetAny(serverinfo, "needpass", v ? Str_Format("%i", v) : "", MAX_SERVERINFO_STRING);
    Com_DevPrint("Updated needpass.\n");
  }
  if (seen_maxrate != sv_maxrate.value) {
    seen_maxrate = sv_maxrate.value;
    for (client_t& cl : svs.clients)
      if ((cl.state == cs_connected || cl.state == cs_spawned) && !cl.bot)
        cl.netchan.rate = 1.0 / SV_BoundRate(PeerInt(Info_Get(cl.userinfo, "rate")));
  }
  SV_CheckSettings();
}

void SV_ReadPackets() {
  // Without a level there is nobody to talk to; what arrives is dropped.
  if (sv.state != ss_active) {
    while (NET_GetPacket(NS_SERVER)) {
    }
    return;
  }
  DeliverDelayed();
  while (NET_GetPacket(NS_SERVER)) {
    SV_CountPacket();
    if (net_from.type != NA_LOOPBACK && sv_filter_packet && sv_filter_packet(net_from)) {
      Reply("\nbanned.\n");
      continue;
    }
    if (Proto_IsConnectionless()) {
      SV_ConnectionlessPacket();
      continue;
    }
    client_t* cl = ClientOfPacket();
    if (!cl) continue;
    if (cl->delay > 0) {
      if (!QueueDelayed(cl)) break;
      continue;
    }
    SV_ExecuteClientMessage(cl);
  }
}

void SV_ConnectionlessPacket() {
  MSG_BeginReading();
  MSG_ReadLong();
  char line[MAX_CONNECTIONLESS_TEXT + 1];
  Str_Copy(line, MSG_ReadStringLine());
  msg_badread = false;
  Cmd_TokenizeString(line);
  const char* c = Cmd_Argv(0);

  if (std::strcmp(c, "ping") == 0 || (c[0] == A2A_PING && !c[1])) SVC_Ping();
  else if (c[0] == A2A_ACK && !c[1]) Com_Print("A2A_ACK from %s\n", From());
  else if (std::strcmp(c, "status") == 0) SVC_Status();
  else if (std::strcmp(c, "log") == 0) SVC_Log();
  else if (std::strcmp(c, "connect") == 0) SVC_DirectConnect();
  else if (std::strcmp(c, "getchallenge") == 0) SVC_GetChallenge();
  else if (std::strcmp(c, "rcon") == 0) SVC_RemoteCommand();
  else Com_Print("bad connectionless packet from %s:\n%s\n", From(), line);
}
