// Text commands of connected clients: the signon sequence, chat with its
// flood protection, user information, spectator tracking, pausing,
// switching between player and spectator, and the cheats.
//
// Signon of one client (each step carries the spawn count; a step from a
// previous level restarts at "new"):
//
//   connected: new -> soundlist/modellist pages -> prespawn pages -> spawn
//   connected --begin--> spawned
//
// Client text is only tokenised, never expanded: a client cannot reach a
// variable's value or an alias through it. It reaches prints only as an
// argument.
#include <cstdlib>
#include <cstring>

#include "core/cmd.h"
#include "core/common.h"
#include "core/host.h"
#include "core/info.h"
#include "net/protocol.h"
#include "server/server.h"
#include "server/sv_builtins.h"
#include "server/sv_local.h"

// Runs the text commands of one client. SV_ExecuteUserCommand splits the line into words and looks
// the name up in the signon table, then offers it to the game program, then looks in the general
// table; the program can therefore take over chat or cheats but not a signon step. Handlers take
// no parameters: they find the caller in host_client (and sv_player) and their arguments in the
// tokeniser's buffer, so these must be set before a handler runs. Signon handlers each send one
// stage into the client's reliable stream and check that the client is still on the current level.
// Calls into the program go through RunWithSelf, with spawn parameters or arguments placed in the
// globals beforehand.
cvar_t sv_minping{"sv_minping", "0"};
cvar_t sv_mapcheck{"sv_mapcheck", "1"};
cvar_t sv_maxpitch{"sv_maxpitch", "80"};
cvar_t sv_minpitch{"sv_minpitch", "-70"};
cvar_t sv_spectalk{"sv_spectalk", "1"};
cvar_t allow_download{"allow_download", "1"};
cvar_t allow_download_skins{"allow_download_skins", "1"};
cvar_t allow_download_models{"allow_download_models", "1"};
cvar_t allow_download_sounds{"allow_download_sounds", "1"};
cvar_t allow_download_maps{"allow_download_maps", "1"};
cvar_t allow_download_gfx{"allow_download_gfx", "1"};
cvar_t allow_download_other{"allow_download_other", "1"};
cvar_t allow_download_pakmaps{"allow_download_pakmaps", "0"};
cvar_t floodprotmsg{"floodprotmsg", ""};
cvar_t pm_bunnyspeedcap{"pm_bunnyspeedcap", "0", CVAR_SERVERINFO};
cvar_t pm_ktjump{"pm_ktjump", "0", CVAR_SERVERINFO};
cvar_t pm_slidefix{"pm_slidefix", "0", CVAR_SERVERINFO};
cvar_t pm_airstep{"pm_airstep", "0", CVAR_SERVERINFO};
cvar_t pm_pground{"pm_pground", "0", CVAR_SERVERINFO};

// A client may send floodprot_messages lines within floodprot_seconds; the next one silences it
// for floodprot_silence seconds. Zero messages turns the check off. A count above CHAT_HISTORY
// would wrap round to a newer entry than intended.
int floodprot_messages = 4;
int floodprot_seconds = 4;
int floodprot_silence = 10;

namespace {

// These two must agree with the default strings of sv_maxpitch and sv_minpitch, because
// SV_CheckSettings compares against them to decide whether the value is published.
constexpr int DEFAULT_MAXPITCH = 80;
constexpr int DEFAULT_MINPITCH = -70;
// Size of a list page when the client already has back buffers waiting, or when its reliable
// message has LIST_MIN_ROOM bytes or fewer left.
constexpr int LIST_BUDGET_BACKBUFFERED = 725;
constexpr int LIST_MIN_ROOM = 100;
constexpr int MAX_GE_COMMAND_NAME = 127;
constexpr float SPECTATOR_VIEW_HEIGHT = 22;

client_t* Me() { return host_client; }
// The pointer must point into svs.clients; the difference is the slot number used in messages.
int Slot(const client_t* cl) { return static_cast<int>(cl - svs.clients); }
// Saturates instead of wrapping: 4294967297 becomes INT32_MAX, not 1. Text that does not begin
// with a number gives 0, so callers have to accept or reject 0 themselves.
int ArgInt(int i) {
  long long v = std::strtoll(Cmd_Argv(i), nullptr, 10);
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int>(v);
}
int IntField(edict_t* e, int f) { return PR_FloatToInt(ED_Float(e, f)); }

void Tell(const char* text) { SV_ClientPrintf(Me(), PRINT_HIGH, "%s", text); }

// Queues text for the client to run as console input. Callers end it with a newline so that it
// stands as a complete command.
void Stuff(client_t* cl, const char* text) {
  ClientReliableWrite_Begin(cl, svc_stufftext);
  ClientReliableWrite_String(cl, text);
  ClientReliable_FinishWrite(cl);
}

// A zero function is skipped, so optional program functions can be passed without a test. Time and
// self are set on every call because the globals are shared by all program code; parameters are
// left alone and must be filled in by the caller first.
void RunWithSelf(func_t f, edict_t* self) {
  if (!f) return;
  PR_GlobalFloat(GLOBAL_TIME) = static_cast<float>(sv.time);
  PR_GlobalInt(GLOBAL_SELF) = ED_ToProg(self);
  PR_ExecuteProgram(f);
}

// There is one set of parameter globals for all clients, so a client's saved values have to be
// loaded just before the program functions that read them.
void ParmsToGlobals(const client_t* cl) {
  for (int i = 0; i < MAX_SPAWN_PARMS; ++i) PR_GlobalFloat(GLOBAL_PARM1 + i) = cl->spawn_parms[i];
}

// Lets the program compute a fresh set of parameters and saves the result in the client, replacing
// what it carried from an earlier level.
void NewParms(client_t* cl) {
  RunWithSelf(PR_GlobalInt(GLOBAL_SETNEWPARMS), cl->edict);
  for (int i = 0; i < MAX_SPAWN_PARMS; ++i) cl->spawn_parms[i] = PR_GlobalFloat(GLOBAL_PARM1 + i);
}

// The entity a client starts a life with, and the movement values that
// go with it.
void InitPlayerEntity(client_t* cl) {
  edict_t* ent = cl->edict;
  // Unlinking comes before the wipe, while the entity's fields still describe the place it is
  // linked at.
  SV_UnlinkEdict(ent);
  // This also clears the optional gravity and maxspeed fields, so ResetMovementValues has to
  // follow, as it does in both callers.
  std::memset(ED_Fields(ent), 0, static_cast<size_t>(progs.entityfields) * sizeof(pr_cell_t));
  ED_Float(ent, FIELD_COLORMAP) = static_cast<float>(ED_Number(ent));
  ED_Float(ent, FIELD_TEAM) = 0;
  ED_Int(ent, FIELD_NETNAME) = PR_SetString(cl->name);
}

// Keeps the client's copy and the program's field equal. An offset of zero means the program does
// not define that field, and then only the client's copy is set.
void ResetMovementValues(client_t* cl) {
  cl->entgravity = 1;
  cl->maxspeed = sv_maxspeed.value;
  if (pr_optfields.gravity) ED_Float(cl->edict, pr_optfields.gravity) = 1;
  if (pr_optfields.maxspeed) ED_Float(cl->edict, pr_optfields.maxspeed) = sv_maxspeed.value;
}

// ------------------------------------------------------------ signon

void UserNew() {
  client_t* cl = Me();
  // A spawned client is left alone. From any other state the signon begins again, so a repeated
  // "new" simply sends the opening data once more.
  if (cl->state == cs_spawned) return;
  cl->state = cs_connected;
  cl->connection_started = svs.realtime;

  const char* gamedir = Info_Get(serverinfo, "*gamedir");
  if (!gamedir[0]) gamedir = "ks";
  const char* title = PR_TryGetString(ED_Int(EDICT_NUM(0), FIELD_MESSAGE));
  ClientReliableWrite_Begin(cl, svc_serverdata);
  ClientReliableWrite_Long(cl, PROTOCOL_VERSION);
  ClientReliableWrite_Long(cl, svs.spawncount);
  ClientReliableWrite_String(cl, gamedir);
  // The slot goes in the low seven bits and bit 7 marks a spectator: a spectator in slot 3 is sent
  // as 131.
  ClientReliableWrite_Byte(cl, Slot(cl) | (cl->spectator ? 128 : 0));
  ClientReliableWrite_String(cl, title ? title : "");
  // The ten values carry no labels, so their order is part of the protocol. maxspeed and
  // entgravity are the client's own; the others are common to the server.
  for (float v : {movevars.gravity, movevars.stopspeed, cl->maxspeed, movevars.spectatormaxspeed, movevars.accelerate,
                  movevars.airaccelerate, movevars.wateraccelerate, movevars.friction, movevars.waterfriction,
                  cl->entgravity})
    ClientReliableWrite_Float(cl, v);
  ClientReliable_FinishWrite(cl);

  ClientReliableWrite_Begin(cl, svc_cdtrack);
  ClientReliableWrite_Byte(cl, IntField(EDICT_NUM(0), FIELD_SOUNDS));
  ClientReliable_FinishWrite(cl);

  char info[MAX_SERVERINFO_STRING];
  Str_Copy(info, serverinfo);
  // The sky name comes from the map and travels inside a quoted command:
  // only a plain name is added.
  bool plain_sky = sv.sky[0] && !std::strstr(sv.sky, "..");
  // A quote would end the quoted argument, a semicolon or line break could start another command,
  // and a backslash would start a new key.
  for (const char* p = sv.sky; *p; ++p)
    if (*p <= ' ' || *p == '"' || *p == '\\' || *p == ';' || *p == 127) plain_sky = false;
  // A sky key already in the server information wins over the map's. The 5 is the length of \sky\,
  // and the strict comparison leaves room for the terminator: "night" needs 10 more characters
  // plus that byte.
  if (plain_sky && !Info_Get(serverinfo, "sky")[0] && std::strlen(info) + 5 + std::strlen(sv.sky) < sizeof info) {
    Str_Append(info, "\\sky\\");
    Str_Append(info, sv.sky);
  }
  Stuff(cl, Str_Format("fullserverinfo \"%s\"\n", info));
}

// A signon step from an earlier level: the client starts again.
void RestartSignon(const char* why) {
  client_t* cl = Me();
  // Data still queued belongs to the old level and must not reach the client ahead of the new
  // server data. The explanation is sent after the clearing, or it would be thrown away too.
  SZ_Clear(&cl->netchan.message);
  cl->num_backbuf = 0;
  Tell(why);
  UserNew();
}

// Argument 1 of a signon step is the spawn count the client was given by UserNew. When this
// returns false the signon has already been restarted, so the caller must only return.
bool SameLevel(const char* why) {
  if (ArgInt(1) == svs.spawncount) return true;
  RestartSignon(why);
  return false;
}

// Sends one page of names starting after index n. The page ends with an empty name and then the
// index to ask for next, or 0 when the list is finished. If n is 0 and names 1 to 40 fit but 41
// does not, the last byte is 40, and the client's next request begins at 41.
void SendList(bool models, int n) {
  client_t* cl = Me();
  const char* const* list = models ? sv.model_precache : sv.sound_precache;
  int count = models ? MAX_MODELS : MAX_SOUNDS;
  const sizebuf_t* msg = &cl->netchan.message;
  int budget = msg->maxsize - msg->cursize;
  if (cl->num_backbuf || budget <= LIST_MIN_ROOM) budget = LIST_BUDGET_BACKBUFFERED;

  uint8_t data[MAX_MSGLEN];
  sizebuf_t b;
  SZ_Init(&b, data, sizeof data);
  MSG_WriteByte(&b, models ? svc_modellist : svc_soundlist);
  MSG_WriteByte(&b, n);
  int i = n + 1;
  for (; i < count && list[i]; ++i) {
    // The 4 covers the name's terminator, the closing zero and the continuation index, with one
    // byte to spare.
    if (static_cast<int>(std::strlen(list[i])) + b.cursize + 4 > budget) break;
    MSG_WriteString(&b, list[i]);
  }
  MSG_WriteByte(&b, 0);
  MSG_WriteByte(&b, i < count && list[i] ? i - 1 : 0);
  ClientReliableWrite_SZ(cl, b.data, b.cursize);
}

void UserList(bool models) {
  const char* kind = models ? "modellist" : "soundlist";
  if (Me()->state != cs_connected) {
    Tell(Str_Format("%s not valid -- already spawned\n", kind));
    return;
  }
  if (!SameLevel(models ? "Cmd_Modellist_f from different level\n" : "Cmd_Soundlist_f from different level\n"))
    return;
  int n = ArgInt(2);
  // The index travels back to the client as one byte. A value outside 0 to 254 cannot come from a
  // page sent here, and the client is dropped.
  if (n < 0 || n >= 255) {
    Tell(models ? "Cmd_Modellist_f: Invalid modellist index\n" : "Cmd_Soundlist_f: Invalid soundlist index\n");
    SV_DropClient(Me());
    return;
  }
  SendList(models, n);
}

void UserSoundlist() { UserList(false); }
void UserModellist() { UserList(true); }

// Sends one signon buffer per request and makes the client ask for the next, so the client's
// replies pace the transfer. With three buffers, requests 0 and 1 are answered with a command for
// 1 and 2, and request 2 with the spawn command.
void UserPrespawn() {
  client_t* cl = Me();
  if (cl->state != cs_connected) {
    Tell("prespawn not valid -- already spawned\n");
    return;
  }
  if (!SameLevel("Cmd_PreSpawn_f from different level\n")) return;
  int b = ArgInt(2);
  // An index outside the range, like a plain 0, starts from the first buffer, and that is where
  // the map checksum in argument 3 is compared.
  if (b <= 0 || b >= sv.num_signon_buffers) {
    b = 0;
    // Parsed wide and then cut to 32 bits, so the signed and unsigned spellings agree: -1 and
    // 4294967295 both give 0xffffffff. ArgInt would clamp the second one.
    auto k = static_cast<uint32_t>(std::strtoll(Cmd_Argv(3), nullptr, 10));
    if (sv_mapcheck.value != 0 && k != sv.map_checksum && k != sv.map_checksum2 &&
        CM_FixMapChecksum(sv.name, k) != sv.map_checksum2) {
      Tell(Str_Format("Map model file does not match (%s), 0x%x != 0x%x/0x%x.\n"
                      "You may need a new version of the map, or the proper install files.\n",
                      sv.modelname, k, sv.map_checksum, sv.map_checksum2));
      SV_DropClient(cl);
      return;
    }
  }
  ClientReliableWrite_SZ(cl, sv.signon_buffers[b], sv.signon_buffer_size[b]);
  if (b + 1 < sv.num_signon_buffers) Stuff(cl, Str_Format("cmd prespawn %i %i\n", svs.spawncount, b + 1));
  else Stuff(cl, Str_Format("cmd spawn %i 0\n", svs.spawncount));
}

// Sends the state that sits on top of the signon buffers and prepares the entity. The client stays
// cs_connected; only UserBegin makes it spawned.
void UserSpawn() {
  client_t* cl = Me();
  if (cl->state != cs_connected) {
    Tell("Spawn not valid -- already spawned\n");
    return;
  }
  if (!SameLevel("Cmd_Spawn_f from different level\n")) return;

  for (client_t& other : svs.clients) SV_FullClientUpdateToClient(&other, cl);
  for (int i = 0; i < MAX_LIGHTSTYLES; ++i) {
    // An undefined style is normally sent as an empty string, which overwrites one the client may
    // still hold from the previous level. sv_fastconnect skips these messages.
    if (!sv.lightstyles[i] && sv_fastconnect.value != 0) continue;
    ClientReliableWrite_Begin(cl, svc_lightstyle);
    ClientReliableWrite_Byte(cl, i);
    ClientReliableWrite_String(cl, sv.lightstyles[i] ? sv.lightstyles[i] : "");
    ClientReliable_FinishWrite(cl);
  }

  if (sv.loadgame) {
    // The restored entity stays as it was saved; the game goes on.
    if (SV_Paused()) Cvar_ForceSet(&sv_paused, "0");
  } else {
    InitPlayerEntity(cl);
  }
  // Runs for a restored game too, so the saved entity's gravity and maxspeed fields are replaced
  // by the current values.
  ResetMovementValues(cl);
  std::memset(cl->stats, 0, sizeof cl->stats);

  // Pairs of a stat number and the program global that holds its value; the program keeps them as
  // floats, the message carries integers.
  const int totals[][2] = {{STAT_TOTALSECRETS, GLOBAL_TOTAL_SECRETS},
                           {STAT_TOTALMONSTERS, GLOBAL_TOTAL_MONSTERS},
                           {STAT_SECRETS, GLOBAL_FOUND_SECRETS},
                           {STAT_MONSTERS, GLOBAL_KILLED_MONSTERS}};
  for (const auto& t : totals) {
    ClientReliableWrite_Begin(cl, svc_updatestatlong);
    ClientReliableWrite_Byte(cl, t[0]);
    ClientReliableWrite_Long(cl, PR_FloatToInt(PR_GlobalFloat(t[1])));
    ClientReliable_FinishWrite(cl);
  }
  Stuff(cl, "skins\n");
}

void UserBegin() {
  client_t* cl = Me();
  // Together with the state change below, this makes the program's connect functions run once per
  // level even if the client repeats "begin".
  if (cl->state == cs_spawned) return;
  if (!SameLevel("Cmd_Begin_f from different level\n")) return;
  cl->state = cs_spawned;
  edict_t* ent = cl->edict;
  if (!sv.loadgame) {
    if (cl->spectator) {
      SV_SpawnSpectator();
      if (pr_optfuncs.SpectatorConnect) {
        ParmsToGlobals(cl);
        RunWithSelf(pr_optfuncs.SpectatorConnect, ent);
      }
    } else {
      // Loaded once for both calls: the second function sees the parameters as the first one left
      // them.
      ParmsToGlobals(cl);
      RunWithSelf(PR_GlobalInt(GLOBAL_CLIENTCONNECT), ent);
      RunWithSelf(PR_GlobalInt(GLOBAL_PUTCLIENTINSERVER), ent);
    }
  }
  // Packets lost or received while the client was loading should not count towards its connection
  // figures in play.
  cl->netchan.drop_count = 0;
  cl->netchan.good_count = 0;

  // A missing key reads as 0 and so normally fails the comparison. The result is only a warning to
  // everyone; the client keeps playing.
  if (std::atoi(Info_Get(cl->userinfo, "pmodel")) != sv.model_player_checksum ||
      std::atoi(Info_Get(cl->userinfo, "emodel")) != sv.eyes_player_checksum)
    SV_BroadcastPrintf(PRINT_HIGH, "%s WARNING: non standard player/eyes model detected\n", cl->name);

  if (SV_Paused()) {
    ClientReliableWrite_Begin(cl, svc_setpause);
    ClientReliableWrite_Byte(cl, 1);
    ClientReliable_FinishWrite(cl);
    Tell("Server is paused.\n");
  }
  // The restored entity has its saved view direction, which the client does not know. Pitch and
  // yaw are sent from it and roll is set to 0.
  if (sv.loadgame) {
    ClientReliableWrite_Begin(cl, svc_setangle);
    ClientReliableWrite_Angle(cl, ED_Vector(ent, FIELD_V_ANGLE)[0]);
    ClientReliableWrite_Angle(cl, ED_Vector(ent, FIELD_V_ANGLE)[1]);
    ClientReliableWrite_Angle(cl, 0);
    ClientReliable_FinishWrite(cl);
  }
  cl->last_servertime = -1e9;  // the next datagram carries the server time
}

void UserDownload() { SV_BeginDownload(Me(), Cmd_Argv(1)); }
void UserNextDownload() { SV_NextDownload(Me()); }

void UserPings() {
  client_t* cl = Me();
  for (client_t& other : svs.clients) {
    if (other.state != cs_spawned) continue;
    ClientReliableWrite_Begin(cl, svc_updateping);
    ClientReliableWrite_Byte(cl, Slot(&other));
    ClientReliableWrite_Short(cl, SV_CalcPing(&other));
    ClientReliable_FinishWrite(cl);
    ClientReliableWrite_Begin(cl, svc_updatepl);
    ClientReliableWrite_Byte(cl, Slot(&other));
    ClientReliableWrite_Byte(cl, other.lossage);
    ClientReliable_FinishWrite(cl);
  }
}

void UserSnap() {
  client_t* cl = Me();
  // A name here means an upload was requested from this client; without one there is nothing to
  // refuse and no message is broadcast.
  if (!cl->upload_name[0]) return;
  SV_CloseTransfers(cl);
  cl->upload_name[0] = 0;
  SV_BroadcastPrintf(PRINT_HIGH, "%s refused remote screenshot\n", cl->name);
}

// Shared by "info" and "setinfo". With no arguments it lists the settings; with a key and value it
// changes one and tells everyone. Only "info" accepts *t_ext, whose bits SwitchAllowed tests
// later.
void SetUserInfo(bool info_form) {
  client_t* cl = Me();
  if (Cmd_Argc() == 1) {
    // Info_List writes to the console; the redirect sends that output to the client instead. It
    // must be closed before the function returns.
    SV_BeginRedirect(RD_CLIENT);
    Com_Print("User info settings:\n");
    Info_List(cl->userinfo);
    SV_EndRedirect();
    return;
  }
  if (Cmd_Argc() != 3) {
    Tell(info_form ? "usage: info [ <key> <value> ]\n" : "usage: setinfo [ <key> <value> ]\n");
    return;
  }
  const char* key = Cmd_Argv(1);
  const char* value = Cmd_Argv(2);
  if (info_form && std::strcmp(key, "*t_ext") == 0) {
    cl->extensions = ArgInt(2);
    return;
  }
  // A password the client sends along is neither kept nor passed on.
  if (key[0] == '*' || SV_IsPrivateUserinfoKey(key)) return;

  // The old value is copied before the change, so a refused or identical setting is recognised
  // afterwards and nothing is sent.
  char old[MAX_INFO_STRING];
  Str_Copy(old, Info_Get(cl->userinfo, key));
  SV_BeginRedirect(RD_CLIENT);
  Info_Set(cl->userinfo, key, value, MAX_INFO_STRING);
  SV_EndRedirect();
  if (std::strcmp(Info_Get(cl->userinfo, key), old) == 0) return;

  SV_ExtractFromUserinfo(cl);
  if (cl->state != cs_connected && cl->state != cs_spawned) return;  // kicked for it
  uint8_t data[MAX_MSGLEN];
  sizebuf_t msg;
  SZ_Init(&msg, data, sizeof data);
  MSG_WriteByte(&msg, svc_setinfo);
  MSG_WriteByte(&msg, Slot(cl));
  MSG_WriteString(&msg, key);
  // Read back instead of using the typed value, since storing it or SV_ExtractFromUserinfo may
  // have altered it.
  MSG_WriteString(&msg, Info_Get(cl->userinfo, key));
  SV_ReliableDatagramWrite(msg.data, msg.cursize);
}

void UserSetinfo() { SetUserInfo(false); }

// spec_track holds the slot plus one, so 0 can mean nobody: tracking slot 2 stores 3. The entity's
// goalentity is kept in step, with the world standing for nobody. A missing or invalid target ends
// the current tracking.
void UserPtrack() {
  client_t* cl = Me();
  if (!cl->spectator) return;
  edict_t* ent = cl->edict;
  auto stop = [&] {
    cl->spec_track = 0;
    ED_Int(ent, FIELD_GOALENTITY) = ED_ToProg(EDICT_NUM(0));
  };
  if (Cmd_Argc() != 2) {
    stop();
    return;
  }
  int n = ArgInt(1);
  if (n < 0 || n >= MAX_CLIENTS || svs.clients[n].state != cs_spawned || svs.clients[n].spectator) {
    Tell("Invalid client to track\n");
    stop();
    return;
  }
  cl->spec_track = n + 1;
  ED_Int(ent, FIELD_GOALENTITY) = ED_ToProg(svs.clients[n].edict);
}

// ------------------------------------------------------------ general commands

void UserDrop() {
  client_t* cl = Me();
  // A redirect still open would go on collecting output for a client that is about to disappear.
  if (SV_Redirected() != RD_NONE) SV_EndRedirect();
  if (!cl->spectator) SV_BroadcastPrintf(PRINT_HIGH, "%s dropped\n", cl->name);
  SV_DropClient(cl);
}

void UserPause() {
  client_t* cl = Me();
  if (sv_pausable.value == 0) {
    Tell("Pause not allowed.\n");
    return;
  }
  if (cl->spectator) {
    Tell("Spectators cannot pause.\n");
    return;
  }
  // Only bit 0 is the users' pause, so a value of 2 still counts as not paused by a user and the
  // request is to pause.
  bool want = !(PR_FloatToInt(sv_paused.value) & 1);
  // The program is told the wanted state as 1 or 0 and refuses by returning zero.
  if (pr_optfuncs.GE_ShouldPause) {
    PR_Parm(0).f = want ? 1.0f : 0.0f;
    RunWithSelf(pr_optfuncs.GE_ShouldPause, cl->edict);
    if (PR_Float(OFS_RETURN) == 0) return;
  }
  if (sv_builtin_hooks.TogglePause)
    sv_builtin_hooks.TogglePause(false, Str_Format(want ? "%s paused the game\n" : "%s unpaused the game\n", cl->name));
}

void UserInfo() { SetUserInfo(true); }

void UserServerinfo() {
  SV_BeginRedirect(RD_CLIENT);
  Info_List(serverinfo);
  SV_EndRedirect();
}

// Decides whether a line may be sent and, if so, records its time. Refused lines are not recorded,
// so repeating them does not lengthen the silence. During a pause nothing is refused, but lines
// are still recorded.
bool ChatAllowed(client_t* cl) {
  if (!floodprot_messages) return true;
  double now = svs.realtime;
  bool paused = SV_Paused();
  if (!paused && now < cl->muted_until) {
    SV_ClientPrintf(cl, PRINT_CHAT, "You can't talk for %d more seconds\n", static_cast<int>(cl->muted_until - now));
    return false;
  }
  // chat_head is the newest entry, so this is the entry floodprot_messages lines back, counting
  // the newest as one. With 4 messages and head 1 the index is -2; the second modulo is needed
  // because % keeps the sign, and it gives CHAT_HISTORY - 2. A time of 0 marks an unused entry.
  int oldest = ((cl->chat_head - floodprot_messages + 1) % CHAT_HISTORY + CHAT_HISTORY) % CHAT_HISTORY;
  if (!paused && cl->chat_times[oldest] != 0 && now - cl->chat_times[oldest] < floodprot_seconds) {
    cl->muted_until = now + floodprot_silence;
    if (floodprotmsg.string.empty())
      SV_ClientPrintf(cl, PRINT_CHAT, "FloodProt: You can't talk for %d seconds.\n", floodprot_silence);
    else
      SV_ClientPrintf(cl, PRINT_CHAT, "FloodProt: %s\n", floodprotmsg.string.c_str());
    return false;
  }
  cl->chat_head = (cl->chat_head + 1) % CHAT_HISTORY;
  cl->chat_times[cl->chat_head] = now;
  return true;
}

void Say(bool team) {
  client_t* cl = Me();
  if (Cmd_Argc() < 2 || cl->state != cs_spawned) return;
  char prefix[64];
  // The [SPEC] form marks lines that go to spectators only: team chat, or all spectator chat when
  // sv_spectalk is 0.
  if (cl->spectator && (sv_spectalk.value == 0 || team)) Str_FormatTo(prefix, sizeof prefix, "[SPEC] %s: ", cl->name);
  else if (team) Str_FormatTo(prefix, sizeof prefix, "(%s): ", cl->name);
  else Str_FormatTo(prefix, sizeof prefix, "%s: ", cl->name);
  if (!ChatAllowed(cl)) return;

  char body[MAX_CMD_LINE];
  Str_Copy(body, Cmd_Args());
  char* p = body;
  size_t len = std::strlen(p);
  // One enclosing pair of quotes is removed. The length test keeps a lone quote from being taken
  // as both ends.
  if (len >= 2 && p[0] == '"' && p[len - 1] == '"') {
    p[len - 1] = 0;
    ++p;
  }
  // Large enough for the longest prefix and body together with the newline, so joining them does
  // not cut the line.
  char text[MAX_CMD_LINE + sizeof prefix + 2];
  Str_FormatTo(text, sizeof text, "%s%s\n", prefix, p);
  Com_Print("%s", text);

  char team_name[INFO_KEY_LIMIT];
  Str_Copy(team_name, Info_Get(cl->userinfo, "team"));
  for (client_t& to : svs.clients) {
    if (to.state != cs_spawned || to.bot) continue;
    if (cl->spectator && sv_spectalk.value == 0 && !to.spectator) continue;
    if (team) {
      // A spectator's team is all spectators; a player's team is the non-spectators whose "team"
      // setting is exactly the same, the sender included.
      if (cl->spectator ? !to.spectator : (to.spectator || std::strcmp(team_name, Info_Get(to.userinfo, "team")) != 0))
        continue;
    }
    SV_ClientPrintf(&to, PRINT_CHAT, "%s", text);
  }
}

void UserSay() { Say(false); }
void UserSayTeam() { Say(true); }

void UserKill() {
  edict_t* ent = Me()->edict;
  // The program's kill function would otherwise run a second death for a player who is already
  // dead.
  if (ED_Float(ent, FIELD_HEALTH) <= 0) {
    Tell("Can't suicide -- already dead!\n");
    return;
  }
  RunWithSelf(PR_GlobalInt(GLOBAL_CLIENTKILL), ent);
}

// Tells the client the reason itself, so callers only have to return.
bool CheatsAllowed() {
  if (sv.cheats) return true;
  Tell("Cheats are not allowed on this server\n");
  return false;
}

void UserGod() {
  if (!CheatsAllowed()) return;
  edict_t* ent = Me()->edict;
  // Program fields are floats, so the flags are converted to an integer for the bit change and
  // stored back afterwards.
  int flags = IntField(ent, FIELD_FLAGS) ^ FL_GODMODE;
  ED_Float(ent, FIELD_FLAGS) = static_cast<float>(flags);
  Tell((flags & FL_GODMODE) ? "godmode ON\n" : "godmode OFF\n");
}

void UserGive() {
  if (!CheatsAllowed()) return;
  edict_t* ent = Me()->edict;
  const char* what = Cmd_Argv(1);
  float v = static_cast<float>(ArgInt(2));
  // Only the first letter counts. A digit gives a weapon bit and ignores the amount: '2' sets bit
  // 0 and '5' sets bit 3, value 8.
  switch (what[0]) {
    case 's': ED_Float(ent, FIELD_SHELLS) = v; break;
    case 'n': ED_Float(ent, FIELD_NAILS) = v; break;
    case 'r': ED_Float(ent, FIELD_ROCKETS) = v; break;
    case 'c': ED_Float(ent, FIELD_CELLS) = v; break;
    case 'h': ED_Float(ent, FIELD_HEALTH) = v; break;
    default:
      if (what[0] >= '2' && what[0] <= '9')
        ED_Float(ent, FIELD_ITEMS) = static_cast<float>(IntField(ent, FIELD_ITEMS) | (1 << (what[0] - '2')));
      break;
  }
}

void UserNoclip() {
  client_t* cl = Me();
  if (cl->spectator || !CheatsAllowed()) return;
  edict_t* ent = cl->edict;
  if (IntField(ent, FIELD_MOVETYPE) == MOVETYPE_NOCLIP) {
    ED_Float(ent, FIELD_MOVETYPE) = MOVETYPE_WALK;
    // A dead player must not become solid again when noclip ends.
    ED_Float(ent, FIELD_SOLID) = ED_Float(ent, FIELD_HEALTH) > 0 ? SOLID_SLIDEBOX : SOLID_NOT;
    Tell("noclip OFF\n");
  } else {
    ED_Float(ent, FIELD_MOVETYPE) = MOVETYPE_NOCLIP;
    ED_Float(ent, FIELD_SOLID) = SOLID_TRIGGER;
    Tell("noclip ON\n");
  }
}

void UserFly() {
  client_t* cl = Me();
  if (cl->spectator || !CheatsAllowed()) return;
  edict_t* ent = cl->edict;
  // Refuses silently unless the entity is solid in the normal way, which leaves out the dead and
  // those in noclip, whose solid type is different.
  if (IntField(ent, FIELD_SOLID) != SOLID_SLIDEBOX) return;
  bool flying = IntField(ent, FIELD_MOVETYPE) == MOVETYPE_FLY;
  ED_Float(ent, FIELD_MOVETYPE) = flying ? MOVETYPE_WALK : MOVETYPE_FLY;
  Tell(flying ? "flymode OFF\n" : "flymode ON\n");
}

// Counts clients still connecting as well, so their places are taken into account before they
// spawn.
int CountSlots(bool spectators) {
  int n = 0;
  for (const client_t& cl : svs.clients)
    if (cl.state != cs_free && cl.spectator == spectators) ++n;
  return n;
}

// The checks join and observe share; false (with the reason told) when
// the switch is refused.
bool SwitchAllowed(bool to_spectator) {
  client_t* cl = Me();
  if (cl->state != cs_spawned || cl->spectator == to_spectator) return false;
  if (!(cl->extensions & TX_EXT_JOIN_OBSERVE)) {
    Tell("Your KS client doesn't support this command\n");
    return false;
  }
  const char* kind = to_spectator ? "spectator" : "player";
  // The command carries no password, so a side protected by one can only be entered by
  // reconnecting.
  if (SV_PasswordInForce(to_spectator ? spectator_password : password)) {
    Tell(Str_Format("This server requires a %s password. Please disconnect, set the password and reconnect as %s.\n",
                    kind, kind));
    return false;
  }
  // The caller is still on the other side and not in this count: with a limit of 8, a count of 7
  // lets it in and 8 does not.
  if (CountSlots(to_spectator) >= (to_spectator ? maxspectators.value : maxclients.value)) {
    Tell(to_spectator ? "Can't join, all spectator slots full\n" : "Can't join, all player slots full\n");
    return false;
  }
  return true;
}

// The order matters: the program's farewell for the old role runs while the entity still has its
// fields, then the entity is wiped and the role changed, and only then does the program greet the
// client in its new role. SpectatorDisconnect and SpectatorConnect may be zero and are then
// skipped.
void SwitchSides(bool to_spectator) {
  client_t* cl = Me();
  edict_t* ent = cl->edict;
  RunWithSelf(to_spectator ? PR_GlobalInt(GLOBAL_CLIENTDISCONNECT) : pr_optfuncs.SpectatorDisconnect, ent);
  ED_Float(ent, FIELD_FRAGS) = 0;
  cl->old_frags = 0;
  cl->spec_track = 0;
  InitPlayerEntity(cl);
  ResetMovementValues(cl);
  cl->spectator = to_spectator;
  // Clients cannot set keys that begin with a star through SetUserInfo, so the server keeps this
  // one in step with cl->spectator itself.
  if (to_spectator) Info_SetAny(cl->userinfo, "*spectator", "1", MAX_INFO_STRING);
  else Info_Delete(cl->userinfo, "*spectator");
  // A change of side starts from fresh parameters, not from those carried over from the last
  // level.
  NewParms(cl);
  ParmsToGlobals(cl);
  if (to_spectator) {
    SV_SpawnSpectator();
    RunWithSelf(pr_optfuncs.SpectatorConnect, ent);
  } else {
    RunWithSelf(PR_GlobalInt(GLOBAL_CLIENTCONNECT), ent);
    RunWithSelf(PR_GlobalInt(GLOBAL_PUTCLIENTINSERVER), ent);
  }
  cl->sendinfo = true;
}

void UserJoin() {
  if (SwitchAllowed(false)) SwitchSides(false);
}
void UserObserve() {
  if (SwitchAllowed(true)) SwitchSides(true);
}

struct user_command_t {
  const char* name;
  void (*run)();
};

// Looked up before the program is asked, so these names cannot be taken over by it.
constexpr user_command_t SIGNON_COMMANDS[] = {
    {"new", UserNew},           {"soundlist", UserSoundlist}, {"modellist", UserModellist},
    {"prespawn", UserPrespawn}, {"spawn", UserSpawn},         {"begin", UserBegin},
    {"download", UserDownload}, {"nextdl", UserNextDownload}, {"pings", UserPings},
    {"snap", UserSnap},         {"setinfo", UserSetinfo},     {"ptrack", UserPtrack},
};

// Reached only when the program has not taken the command, so a program can replace any of these.
constexpr user_command_t GENERAL_COMMANDS[] = {
    {"drop", UserDrop}, {"pause", UserPause},      {"info", UserInfo},     {"serverinfo", UserServerinfo},
    {"say", UserSay},   {"say_team", UserSayTeam}, {"kill", UserKill},     {"god", UserGod},
    {"give", UserGive}, {"noclip", UserNoclip},    {"fly", UserFly},       {"join", UserJoin},
    {"observe", UserObserve},
};

// True means the name was found, even if the handler then refused; a refused command is not passed
// on to the next stage. Names must match in case.
template <size_t N>
bool RunFrom(const user_command_t (&table)[N], const char* name) {
  for (const user_command_t& c : table) {
    if (std::strcmp(c.name, name) != 0) continue;
    c.run();
    return true;
  }
  return false;
}

// The program's own client commands; true when it took the command.
bool ProgramCommand(const char* name) {
  if (!pr_optfuncs.GE_ClientCommand) return false;
  // Static storage outlives the call, but the next command overwrites it, so neither text can be
  // relied on beyond that.
  static char lower[MAX_GE_COMMAND_NAME + 1];
  static char rest[MAX_CLIENT_COMMAND + 1];
  Str_Copy(lower, name);
  // Only the copy for the program is lowered. "SAY" reaches it as "say", but if it declines, the
  // built-in table is searched for "SAY" and finds nothing.
  for (char* p = lower; *p; ++p)
    if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
  Str_Copy(rest, Cmd_Args());
  PR_Parm(0).i = PR_SetString(lower);
  PR_Parm(1).i = PR_SetString(rest);
  RunWithSelf(pr_optfuncs.GE_ClientCommand, sv_player);
  return PR_Float(OFS_RETURN) != 0;
}

}  // namespace

void SV_InitUserCommands() {
  // A variable added at the top has to be added here too, or it is never registered.
  for (cvar_t* v : {&sv_minping, &sv_mapcheck, &sv_maxpitch, &sv_minpitch, &sv_spectalk, &allow_download,
                    &allow_download_skins, &allow_download_models, &allow_download_sounds, &allow_download_maps,
                    &allow_download_gfx, &allow_download_other, &allow_download_pakmaps, &floodprotmsg,
                    &pm_bunnyspeedcap, &pm_ktjump, &pm_slidefix, &pm_airstep, &pm_pground})
    Cvar_Register(v);
  floodprot_messages = 4;
  floodprot_seconds = 4;
  floodprot_silence = 10;
}

void SV_ExecuteUserCommand(const char* text) {
  Cmd_TokenizeString(text);
  const char* name = Cmd_Argv(0);
  // An empty line is ignored without a reply.
  if (!name[0]) return;
  if (RunFrom(SIGNON_COMMANDS, name)) return;
  if (ProgramCommand(name)) return;
  if (RunFrom(GENERAL_COMMANDS, name)) return;
  SV_ClientPrintf(host_client, PRINT_HIGH, "Bad user command: %s\n", name);
}

// Works on sv_player, which must be the entity of the client being spawned. The spectator is put
// at the first info_player_start found; without one it stays at the world origin.
void SV_SpawnSpectator() {
  edict_t* ent = sv_player;
  VectorClear(ED_Vector(ent, FIELD_ORIGIN));
  VectorSet(ED_Vector(ent, FIELD_VIEW_OFS), 0, 0, SPECTATOR_VIEW_HEIGHT);
  // Asks for the client's view to be turned to the entity's angles, which may be set from the
  // start point below.
  ED_Float(ent, FIELD_FIXANGLE) = 1;
  ED_Float(ent, FIELD_MOVETYPE) = MOVETYPE_NOCLIP;
  for (int i = MAX_CLIENTS - 1; i < num_edicts; ++i) {
    edict_t* e = EDICT_NUM(i);
    if (std::strcmp(SV_ClassName(e), "info_player_start") != 0) continue;
    VectorCopy(ED_Vector(e, FIELD_ORIGIN), ED_Vector(ent, FIELD_ORIGIN));
    VectorCopy(ED_Vector(e, FIELD_ANGLES), ED_Vector(ent, FIELD_ANGLES));
    break;
  }
}

// Meant to be called repeatedly: a variable is examined only when its text differs from the text
// seen last time, so unchanged settings cost one comparison each.
void SV_CheckSettings() {
  struct watched_t {
    cvar_t* var;
    float lo, hi;
    const char* key;  // published when not at its default
    float fallback;
    std::string seen;
  };
  // Static, so the seen texts last between calls. They begin empty, which makes the first call
  // examine the settings.
  static watched_t watched[] = {
      {&sv_maxpitch, 0, 89, "maxpitch", DEFAULT_MAXPITCH, {}},
      {&sv_minpitch, -89, 0, "minpitch", DEFAULT_MINPITCH, {}},
      {&maxclients, 0, MAX_CLIENTS, nullptr, 0, {}},
      {&maxspectators, 0, MAX_CLIENTS, nullptr, 0, {}},
  };
  for (watched_t& w : watched) {
    if (w.var->string == w.seen) continue;
    float v = w.var->value;
    // Brings the value into its range: a sv_maxpitch of 100 becomes 89.
    float clamped = v < w.lo ? w.lo : v > w.hi ? w.hi : v;
    if (clamped != v) Cvar_Set(w.var, Str_FloatText(clamped));
    // Taken after the clamping, so the corrected text does not count as another change next time.
    w.seen = w.var->string;
    // Compared as a number, not as text, so "80.0" also counts as the default and the key is set
    // to an empty value.
    if (w.key) SV_SetServerInfoKey(w.key, w.var->value == w.fallback ? "" : w.var->string.c_str());
  }
}
