// The operator's console commands: kick, status, killserver, chat from the
// console, user information, server and local information, game
// directories, flood protection, screenshots of players and the bots'
// commands; the start-up of administration, and the frame timings the
// status listing shows.
//
// Commands that name a client take its userid. Output goes through
// Com_Print, so a remote console (whose output is captured) sees exactly
// what the console shows, except for status, which has a narrower layout
// for remote readers.
#include <cstdlib>
#include <cstring>

#include "core/cmd.h"
#include "core/common.h"
#include "core/fs.h"
#include "core/host.h"
#include "core/info.h"
#include "core/sys.h"
#include "net/protocol.h"
#include "server/server.h"
#include "server/sv_admin.h"
#include "server/sv_builtins.h"
#include "server/sv_local.h"

namespace {

// Length limit without the terminator; SV_Kick_f's buffer holds one byte more, 80 in all.
constexpr int MAX_KICK_REASON = 79;
constexpr int STATS_FRAMES = 100;

// Busy and idle time of the server frames, latched every STATS_FRAMES.
struct frame_stats_t {
  // These are Sys_DoubleTime readings in seconds. SV_AdminBeginFrame sets frame_start and
  // SV_AdminEndFrame sets last_end; a last_end of 0 means no frame has ended yet.
  double frame_start = 0;
  double last_end = 0;
  // Running sums for the window in progress, in seconds; packets and count belong to the same
  // window and are cleared with them.
  double active = 0, idle = 0;
  int packets = 0;
  int count = 0;
  // Totals of the last complete window. SV_Status_f reads only these, so its figures stay the same
  // until another STATS_FRAMES frames have passed, and are zero before the first window is full.
  double latched_active = 0, latched_idle = 0;
  int latched_packets = 0;
} stats;

// The edict is read only while the server state is not ss_dead; otherwise the listing shows 0
// frags.
int Frags(const client_t& cl) { return sv.state != ss_dead ? PR_FloatToInt(ED_Float(cl.edict, FIELD_FRAGS)) : 0; }

// The client in state 2 or 3 with this userid, or null.
client_t* ClientByUserid(int userid) {
  // Free and zombie slots are passed over even if they still hold the number, so no command here
  // acts on a client that has already left.
  for (client_t& cl : svs.clients)
    if ((cl.state == cs_connected || cl.state == cs_spawned) && cl.userid == userid) return &cl;
  return nullptr;
}

// Text after the command with one surrounding pair of double quotes gone.
const char* Unquoted(const char* text) {
  // The result points into this static buffer, so it holds only until the next call.
  static char buf[MAX_CMD_LINE];
  Str_Copy(buf, text);
  size_t len = std::strlen(buf);
  // The length test keeps a lone quote from counting as both the opening and the closing one. "hi"
  // in quotes has length 4: the last quote becomes the terminator and the result starts at the
  // second character.
  if (len >= 2 && buf[0] == '"' && buf[len - 1] == '"') {
    buf[len - 1] = 0;
    return buf + 1;
  }
  return buf;
}

// ------------------------------------------------------------ clients

void SV_Kick_f() {
  if (Cmd_Argc() < 2) {
    Com_Print("kick <userid> [reason]\n");
    return;
  }
  // Text that is no number gives 0, which is then looked up like any other userid.
  int userid = std::atoi(Cmd_Argv(1));
  client_t* cl = ClientByUserid(userid);
  if (!cl) {
    Com_Print("Couldn't find user number %i\n", userid);
    return;
  }
  // Stays empty when no reason is given, so the messages below end right after "kicked".
  char reason[MAX_KICK_REASON + 1] = "";
  if (Cmd_Argc() > 2) {
    Str_Copy(reason, " (");
    Str_Append(reason, Cmd_MakeArgs(2));
    // The closing parenthesis stays even when the words are cut.
    size_t len = std::strlen(reason);
    // Leaves room for the parenthesis and the terminator. A full buffer has len 79, which becomes
    // 78: the last character is replaced by ')' at index 78 and the zero goes to index 79, the end
    // of the array.
    if (len > MAX_KICK_REASON - 1) len = MAX_KICK_REASON - 1;
    reason[len] = ')';
    reason[len + 1] = 0;
  }
  // All the notices go out before SV_DropClient, while the client's name is intact and its slot is
  // still in use. The kicked client is left out of the loop because it gets its own wording.
  Com_Print("%s was kicked%s\n", cl->name, reason);
  for (client_t& other : svs.clients)
    if (&other != cl && (other.state == cs_connected || other.state == cs_spawned))
      SV_ClientPrintf(&other, PRINT_HIGH, "%s was kicked%s\n", cl->name, reason);
  SV_ClientPrintf(cl, PRINT_HIGH, "You were kicked from the game%s\n", reason);
  SV_DropClient(cl);
}

// The server's own address as the status listing shows it.
const char* ServerAddress() {
  netadr_t adr;
  adr.type = NA_IP;
  // The argument after -ip replaces the address only if it exists and parses as an IP address;
  // otherwise adr.ip keeps its initial value.
  int ip = COM_CheckParm("-ip");
  if (ip && ip + 1 < COM_ArgCount()) {
    netadr_t given;
    if (NET_StringToAdr(COM_ArgAt(ip + 1), &given) && given.type == NA_IP) std::memcpy(adr.ip, given.ip, 4);
  }
  // The port is taken from the open server socket, so a port written after -ip has no effect on
  // the listing.
  NET_SetAdrPort(&adr, NET_SocketPort(NS_SERVER));
  return NET_AdrToString(adr);
}

// Dropped packets as a percentage of the channel's incoming sequence number: 5 drops at sequence
// 200 give 2.5. A channel that has received nothing yet gives 0 and avoids a division by zero.
float DropPercent(const client_t& cl) {
  int seq = cl.netchan.incoming_sequence;
  return seq > 0 ? static_cast<float>(cl.netchan.drop_count) * 100.0f / static_cast<float>(seq) : 0.0f;
}

// Scales the channel's frame_rate by a thousand for the rate column, so 0.25 is shown as 250.
int RateText(const client_t& cl) { return PR_FloatToInt(cl.netchan.frame_rate * 1000); }

// Pads to 16 columns, never cutting.
void PrintPadded(const char* s) {
  Com_Print("%s", s);
  for (size_t n = std::strlen(s); n < 16; ++n) Com_Print(" ");
}

void SV_Status_f() {
  // Before the first window is latched the total is 0, and the test below then reports 0% instead
  // of dividing by it. With 0.5 s active and 1.5 s idle, the processor figure is 25%.
  double total = stats.latched_active + stats.latched_idle;
  int cpu = total > 0 ? PR_FloatToInt(static_cast<float>(100 * stats.latched_active / total)) : 0;
  // Active seconds of the window as milliseconds per frame: 0.5 s over 100 frames is 5 ms.
  int response = PR_FloatToInt(static_cast<float>(1000 * stats.latched_active / STATS_FRAMES));
  Com_Print("net address      : %s\n", ServerAddress());
  Com_Print("cpu utilization  : %3i%%\n", cpu);
  Com_Print("avg response time: %i ms\n", response);
  Com_Print("packets/frame    : %5.2f (%d)\n", stats.latched_packets / static_cast<double>(STATS_FRAMES),
            pr_numknownstrings);

  // For a reader whose output is redirected into packets, each client takes two short lines, with
  // name and address cut to 16 columns. The other branch prints one wide line per client and adds
  // the vport.
  if (SV_Redirected() == RD_PACKET) {
    Com_Print("name               userid frags\n");
    Com_Print("  address          rate ping drop\n");
    Com_Print("  ---------------- ---- ---- -----\n");
    for (client_t& cl : svs.clients) {
      if (cl.state == cs_free) continue;
      Com_Print("%-16.16s  ", cl.name);
      Com_Print("%6i %5i", cl.userid, Frags(cl));
      Com_Print("%s", cl.spectator ? " (s)\n" : "\n");
      Com_Print("  %-16.16s", NET_BaseAdrToString(cl.netchan.remote_address));
      // Rate, ping and drop are printed only for spawned clients; the other two states show a word
      // in their place.
      if (cl.state == cs_connected) Com_Print("CONNECTING\n");
      else if (cl.state == cs_zombie) Com_Print("ZOMBIE\n");
      else Com_Print("%4i %4i %5.2f\n", RateText(cl), SV_CalcPing(&cl), DropPercent(cl));
    }
  } else {
    Com_Print("frags userid address         name            rate ping drop  vport\n");
    Com_Print("----- ------ --------------- --------------- ---- ---- ----- -----\n");
    for (client_t& cl : svs.clients) {
      if (cl.state == cs_free) continue;
      Com_Print("%5i %6i ", Frags(cl), cl.userid);
      PrintPadded(NET_BaseAdrToString(cl.netchan.remote_address));
      PrintPadded(cl.name);
      if (cl.state == cs_connected) {
        Com_Print("CONNECTING\n");
        continue;
      }
      if (cl.state == cs_zombie) {
        Com_Print("ZOMBIE\n");
        continue;
      }
      Com_Print("%4i %4i %3.1f %4i", RateText(cl), SV_CalcPing(&cl), DropPercent(cl), cl.netchan.vport);
      Com_Print("%s", cl.spectator ? " (s)\n" : "\n");
    }
  }
  Com_Print("\n");
}

void SV_KillServer_f() {
  // Does nothing, and prints nothing, when no server is running.
  if (!SV_Active()) return;
  Host_EndGame();
}

// Formats the line once, echoes it on the console and sends it as chat to spawned clients only;
// those still connecting don't get it. The text is passed through "%s", so percent signs typed by
// the operator are not taken as format directives.
void SV_ConSay_f() {
  if (Cmd_Argc() < 2) return;
  char text[MAX_CMD_LINE];
  Str_FormatTo(text, sizeof text, "console: %s\n", Unquoted(Cmd_Args()));
  Com_Print("%s", text);
  for (client_t& cl : svs.clients)
    if (cl.state == cs_spawned) SV_ClientPrintf(&cl, PRINT_CHAT, "%s", text);
}

void SV_User_f() {
  if (Cmd_Argc() != 2) {
    Com_Print("Usage: user <userid>\n");
    return;
  }
  int userid = std::atoi(Cmd_Argv(1));
  client_t* cl = ClientByUserid(userid);
  if (!cl) {
    Com_Print("Userid %i is not on the server\n", userid);
    return;
  }
  Info_List(cl->userinfo);
}

// ------------------------------------------------------------ information

// What serverinfo and localinfo share: the listing without arguments,
// the usage and the refusal of star keys; true when a key is to be set.
bool InfoArgs(const char* listing, const char* info, const char* usage) {
  // The argument count includes the command itself: 1 lists the settings, 3 is a key with its
  // value, and anything else prints the usage.
  if (Cmd_Argc() == 1) {
    Com_Print("%s", listing);
    Info_List(info);
    return false;
  }
  if (Cmd_Argc() != 3) {
    Com_Print("%s", usage);
    return false;
  }
  // Star keys are kept for the server's own code, which writes "*gamedir" and "*cheats" through
  // Info_SetAny elsewhere in this file.
  if (Cmd_Argv(1)[0] == '*') {
    Com_Print("Star variables cannot be changed.\n");
    return false;
  }
  return true;
}

void SV_Serverinfo_f() {
  if (!InfoArgs("Server info settings:\n", serverinfo, "usage: serverinfo [ <key> <value> ]\n")) return;
  const char* key = Cmd_Argv(1);
  const char* value = Cmd_Argv(2);
  // These two keys differ in name from the variables they set, so they are handled before the
  // general lookup by name.
  if (std::strcmp(key, "maxpitch") == 0) {
    Cvar_Set(&sv_maxpitch, value);
    return;
  }
  if (std::strcmp(key, "minpitch") == 0) {
    Cvar_Set(&sv_minpitch, value);
    return;
  }
  // A variable published in the server information publishes itself (and
  // tells the clients) when it is set; anything else is told here.
  cvar_t* var = Cvar_FindVar(key);
  if (var && (var->flags & CVAR_SERVERINFO)) Cvar_Set(var, value);
  else SV_SetServerInfoKey(key, value);
}

void SV_Localinfo_f() {
  if (InfoArgs("Local info settings:\n", localinfo, "usage: localinfo [ <key> <value> ]\n"))
    Info_Set(localinfo, Cmd_Argv(1), Cmd_Argv(2), MAX_SERVERINFO_STRING);
}

// The argument of gamedir and sv_gamedir (name is what they set); null
// after the current value, the usage or a refusal was printed.
const char* DirectoryArg(const char* name, const char* current, const char* usage) {
  if (Cmd_Argc() == 1) {
    Com_Print("Current %s: %s\n", name, current);
    return nullptr;
  }
  if (Cmd_Argc() != 2) {
    Com_Print("%s", usage);
    return nullptr;
  }
  const char* dir = Cmd_Argv(1);
  // Keeps the name to one path component: "mods/a", "c:a" and anything containing ".." are
  // refused, so the result can be appended to a base directory without leaving it.
  if (std::strstr(dir, "..") || std::strpbrk(dir, "/\\:")) {
    Com_Print("%s should be a single filename, not a path\n", name);
    return nullptr;
  }
  return dir;
}

void SV_Gamedir_f() {
  const char* dir = DirectoryArg("gamedir", fs_gamedirfile, "Usage: gamedir <newdir>\n");
  if (!dir) return;
  // The file system switches first, because the published key below is built from fs_gamedirfile
  // and not from the argument.
  FS_SetGameDir(dir);
  // The directory "ks", in any letter case, is published as an empty value; other names are
  // published as they are.
  Info_SetAny(serverinfo, "*gamedir", Str_CompareNoCase(fs_gamedirfile, "ks") == 0 ? "" : fs_gamedirfile,
              MAX_SERVERINFO_STRING);
}

// Changes only the "*gamedir" key that clients see; unlike SV_Gamedir_f it leaves the file system
// where it is.
void SV_SvGamedir_f() {
  const char* dir = DirectoryArg("*gamedir", Info_Get(serverinfo, "*gamedir"), "Usage: sv_gamedir <newgamedir>\n");
  if (dir) Info_SetAny(serverinfo, "*gamedir", dir, MAX_SERVERINFO_STRING);
}

void SV_Floodprot_f() {
  if (Cmd_Argc() == 1) {
    if (floodprot_messages > 0)
      Com_Print("Current floodprot settings: \nAfter %d msgs per %d seconds, silence for %d seconds\n",
                floodprot_messages, floodprot_seconds, floodprot_silence);
    else Com_Print("No floodprots enabled.\n");
    return;
  }
  if (Cmd_Argc() != 4) {
    Com_Print("Usage: floodprot <# of messages> <per # of seconds> <seconds to silence>\n");
    Com_Print("Use floodprotmsg to set a custom message to say to the flooder.\n");
    return;
  }
  // All three numbers are checked before any is stored, so a refused command leaves the previous
  // settings whole.
  int m = COM_Atoi(Cmd_Argv(1)), p = COM_Atoi(Cmd_Argv(2)), s = COM_Atoi(Cmd_Argv(3));
  if (m <= 0 || p <= 0 || s <= 0) {
    Com_Print("All values must be positive numbers\n");
    return;
  }
  // The message count can't exceed CHAT_HISTORY, the number of messages that can be tracked.
  if (m > CHAT_HISTORY) {
    Com_Print("Can only track up to %d messages.\n", CHAT_HISTORY);
    return;
  }
  floodprot_messages = m;
  floodprot_seconds = p;
  floodprot_silence = s;
}

// ------------------------------------------------------------ screenshots

// Asks cl for a screenshot into the first free snap/<userid>-NN.pcx.
void RequestSnap(client_t* cl) {
  char dir[MAX_OSPATH];
  // The full path serves to create the directory and to probe for files, while upload_name below
  // holds the same file without fs_basedir.
  Str_FormatTo(dir, sizeof dir, "%s/%s/snap/", fs_basedir, fs_gamedirfile);
  FS_MakeDirs(dir);
  int n = 0;
  // A name counts as free when it can't be opened for reading. For userid 7 with 7-00.pcx and
  // 7-01.pcx present, the loop stops at n = 2 and picks 7-02.pcx; n reaches 100 only if all the
  // names are taken.
  for (; n < 100; ++n) {
    char full[MAX_OSPATH];
    Str_FormatTo(full, sizeof full, "%s%d-%02d.pcx", dir, cl->userid, n);
    FILE* f = std::fopen(full, "rb");
    if (!f) break;
    std::fclose(f);
  }
  if (n == 100) {
    Com_Print("Snap: Couldn't create a file, clean some out.\n");
    return;
  }
  Str_FormatTo(cl->upload_name, sizeof cl->upload_name, "%s/snap/%d-%02d.pcx", fs_gamedirfile, cl->userid, n);
  // Remembers whether the request came in a packet, and the address in net_from at this moment,
  // since later packets overwrite net_from.
  cl->remote_snap = SV_Redirected() == RD_PACKET;
  cl->snap_from = net_from;
  // The request travels as a reliable message holding console text; the newline ends the command
  // on the client's side.
  ClientReliableWrite_Begin(cl, svc_stufftext);
  ClientReliableWrite_String(cl, "cmd snap\n");
  ClientReliable_FinishWrite(cl);
  Com_Print("Requesting snap from user %d...\n", cl->userid);
}

void SV_Snap_f() {
  if (Cmd_Argc() != 2) {
    Com_Print("Usage: snap <userid>\n");
    return;
  }
  client_t* cl = ClientByUserid(std::atoi(Cmd_Argv(1)));
  // Bots are answered like unknown userids, as they have no client program to take a picture.
  if (!cl || cl->bot) {
    Com_Print("userid not found\n");
    return;
  }
  RequestSnap(cl);
}

void SV_SnapAll_f() {
  // Spectators are skipped here, though SV_Snap_f accepts one named by userid.
  for (client_t& cl : svs.clients)
    if ((cl.state == cs_connected || cl.state == cs_spawned) && !cl.spectator && !cl.bot) RequestSnap(&cl);
}

// ------------------------------------------------------------ the program's commands

// addbot and removebot are the game program's: their whole line goes to
// GE_ConsoleCommand, which the program enables with TX_CONSOLECOMMAND.
void SV_GameCommand_f() {
  // The call below runs game code against the world entity and the level's clock, so it needs an
  // active level.
  if (sv.state != ss_active) {
    Com_Print("No level is running.\n");
    return;
  }
  // Both are needed: the program must have enabled the extension and must define the function.
  if (!pr_ext_consolecommand || !pr_optfuncs.GE_ConsoleCommand) {
    Com_Print("The game program has no \"%s\" command\n", Cmd_Argv(0));
    return;
  }
  // Static, so the addresses handed to PR_SetString remain valid after this function returns.
  static char name[128];
  static char args[MAX_CMD_LINE];
  Str_Copy(name, Cmd_Argv(0));
  // The program gets the command name in lower case however it was typed, so "AddBot" arrives as
  // "addbot". The cast to unsigned char is needed because tolower is undefined for negative
  // values.
  for (char* p = name; *p; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  Str_Copy(args, Cmd_Args());
  PR_Parm(0).i = PR_SetString(name);
  PR_Parm(1).i = PR_SetString(args);
  // The command has no player behind it, so self is edict 0, the world.
  PR_GlobalInt(GLOBAL_SELF) = ED_ToProg(EDICT_NUM(0));
  PR_GlobalFloat(GLOBAL_TIME) = static_cast<float>(sv.time);
  PR_ExecuteProgram(pr_optfuncs.GE_ConsoleCommand);
  // A zero return means the program did not handle the command, and the operator sees the same
  // message as when the function is absent.
  if (PR_Float(OFS_RETURN) == 0) Com_Print("The game program has no \"%s\" command\n", name);
}

}  // namespace

// ------------------------------------------------------------ public

void SV_InitAdmin() {
  SV_InitIPFilters();
  SV_InitMasters();
  SV_InitSaveGames();
  Cmd_AddCommand("kick", SV_Kick_f);
  Cmd_AddCommand("status", SV_Status_f);
  Cmd_AddCommand("serverstatus", SV_Status_f);
  Cmd_AddCommand("killserver", SV_KillServer_f);
  Cmd_AddCommand("localinfo", SV_Localinfo_f);
  Cmd_AddCommand("gamedir", SV_Gamedir_f);
  Cmd_AddCommand("sv_gamedir", SV_SvGamedir_f);
  Cmd_AddCommand("floodprot", SV_Floodprot_f);
  Cmd_AddCommand("snap", SV_Snap_f);
  Cmd_AddCommand("snapall", SV_SnapAll_f);
  Cmd_AddCommand("addbot", SV_GameCommand_f);
  Cmd_AddCommand("removebot", SV_GameCommand_f);
  // These three commands exist only on a dedicated server.
  if (dedicated) {
    Cmd_AddCommand("say", SV_ConSay_f);
    Cmd_AddCommand("user", SV_User_f);
    Cmd_AddCommand("serverinfo", SV_Serverinfo_f);
  }
  // A server started with -cheats keeps them for every level it spawns.
  if (COM_CheckParm("-cheats")) {
    Cvar_Set(&sv_cheats, "1");
    Info_SetAny(serverinfo, "*cheats", "ON", MAX_SERVERINFO_STRING);
  }
  // The game program's builtins reach these server functions through the hook table, so it must be
  // filled before a program uses them.
  sv_builtin_hooks.CreateBot = SV_CreateBot;
  sv_builtin_hooks.TogglePause = SV_TogglePause;
  sv_builtin_hooks.LogFrag = SV_LogFrag;
  // Clears last_end as well, so the first frame adds no idle time.
  stats = frame_stats_t{};
}

// Must be paired with SV_AdminEndFrame: the time from here to that call counts as active, and the
// time from the previous end to here as idle.
void SV_AdminBeginFrame() {
  stats.frame_start = Sys_DoubleTime();
  if (stats.last_end > 0) stats.idle += stats.frame_start - stats.last_end;
  SV_FragLogFrame();
}

void SV_AdminEndFrame() {
  // Runs before the clock is read, so the time spent on master servers counts as active.
  SV_MasterFrame();
  double now = Sys_DoubleTime();
  stats.active += now - stats.frame_start;
  stats.last_end = now;
  // Frames 1 to 99 of a window return here; the 100th latches the totals and starts a new window.
  if (++stats.count < STATS_FRAMES) return;
  stats.latched_active = stats.active;
  stats.latched_idle = stats.idle;
  stats.latched_packets = stats.packets;
  // last_end is not reset, so the gap before the next frame is counted as idle in the new window.
  stats.active = stats.idle = 0;
  stats.packets = 0;
  stats.count = 0;
}

// Adds to the window in progress, so the packet shows in the status listing only after the next
// latch.
void SV_CountPacket() { ++stats.packets; }

void SV_AdminShutdown() { SV_MasterShutdown(); }
