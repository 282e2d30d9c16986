// The connection: start-up of the client, the connection commands, the
// challenge and connect handshake (and the older protocol's request), the
// connectionless packets a client answers, reading and sending packets,
// the time-out, disconnecting and clearing for a new sign-on.
//
// Who may talk to the client (invariant 1 of client.h): channel packets
// only from the channel's remote address; challenge, accept, ping and
// end-of-demo only from the server being connected to; the older
// protocol's control replies likewise. 'n' prints come from anyone, and
// 'B' command packets only from this host with the matching local id.
#include <cstdio>
#include <cstring>

#include "client/cl_demo.h"
#include "client/cl_ents.h"
#include "client/cl_module.h"
#include "client/cl_pred.h"
#include "client/cl_tp.h"
#include "client/client.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/host.h"
#include "core/sys.h"
#include "net/protocol.h"

client_static_t cls;
client_connection_t cl;
client_render_t cl_render;
client_sound_t cl_sound;
client_screen_t cl_screen;
client_parts_t cl_parts;

namespace {

void SkinVarChanged(cvar_t* var, const char* string, bool* cancel);

}  // namespace

cvar_t cl_shownet{"cl_shownet", "0"};
cvar_t cl_timeout{"cl_timeout", "60"};
cvar_t rcon_address{"rcon_address", ""};
cvar_t localid{"localid", ""};
cvar_t noskins{"noskins", "0", 0, SkinVarChanged};
cvar_t allskins{"allskins", "", 0, SkinVarChanged};
cvar_t baseskin{"baseskin", "", 0, SkinVarChanged};
cvar_t teamskin{"teamskin", "", 0, SkinVarChanged};
cvar_t enemyskin{"enemyskin", "", 0, SkinVarChanged};
cvar_t cl_muzzleflash{"cl_muzzleflash", "1"};
cvar_t cl_staticSounds{"cl_staticSounds", "1"};
cvar_t cl_nofake{"cl_nofake", "2"};
cvar_t cl_parseWhiteText{"cl_parseWhiteText", "1"};
cvar_t cl_filterdrawviewmodel{"cl_filterdrawviewmodel", "0"};
cvar_t cl_demoPingInterval{"cl_demoPingInterval", "5"};
cvar_t cl_chatsound{"cl_chatsound", "1"};
cvar_t cl_confirmquit{"cl_confirmquit", "1", CVAR_INIT};
cvar_t cl_fakename{"cl_fakename", ""};
cvar_t cl_useproxy{"cl_useproxy", "1"};
cvar_t default_fov{"default_fov", "0"};
cvar_t proxa_dir{"proxa_dir", "proxa", 0, CL_ProxaDirChanged};
// Secrets travel in the user info (the server needs them) but are never
// expanded into other text or saved.
cvar_t cl_password{"password", "", CVAR_USERINFO | CVAR_SECRET};
cvar_t cl_spectator{"spectator", "", CVAR_USERINFO | CVAR_SECRET};
cvar_t cl_name{"name", "player", CVAR_ARCHIVE | CVAR_USERINFO};
cvar_t cl_team{"team", "", CVAR_ARCHIVE | CVAR_USERINFO};
cvar_t cl_topcolor{"topcolor", "0", CVAR_ARCHIVE | CVAR_USERINFO};
cvar_t cl_bottomcolor{"bottomcolor", "0", CVAR_ARCHIVE | CVAR_USERINFO};
cvar_t cl_skin{"skin", "", CVAR_ARCHIVE | CVAR_USERINFO};
cvar_t cl_rate{"rate", "3500", CVAR_ARCHIVE | CVAR_USERINFO};
cvar_t cl_msg{"msg", "1", CVAR_ARCHIVE | CVAR_USERINFO};
cvar_t cl_noaim{"noaim", "", CVAR_ARCHIVE | CVAR_USERINFO};
cvar_t cl_w_switch{"w_switch", "", CVAR_ARCHIVE | CVAR_USERINFO};
cvar_t cl_b_switch{"b_switch", "", CVAR_ARCHIVE | CVAR_USERINFO};
// rcon_password is created (not registered) so that a value set before
// start-up stays; it is a secret like password.
cvar_t* rcon_password_var = nullptr;

namespace {

constexpr const char RULE[] = "===========================\n";

// The next frame after becoming active in demo playback leaves the demo
// clock alone (the host's timing reads it through the inputs step).
bool skip_demotime = false;

cvar_t* const LOCAL_VARS[] = {&cl_shownet, &cl_timeout, &rcon_address, &localid, &noskins, &allskins, &baseskin,
                              &teamskin, &enemyskin, &cl_demospeed, &cl_muzzleflash, &cl_staticSounds, &cl_nofake,
                              &cl_parseWhiteText, &cl_filterdrawviewmodel, &cl_demoPingInterval, &cl_chatsound,
                              &cl_confirmquit, &cl_fakename, &cl_useproxy, &default_fov, &proxa_dir};
cvar_t* const USERINFO_VARS[] = {&cl_password, &cl_spectator, &cl_name, &cl_topcolor, &cl_team, &cl_bottomcolor,
                                 &cl_skin, &cl_rate, &cl_msg, &cl_noaim, &cl_w_switch, &cl_b_switch};

double RealTime() { return cl_frametime.realtime; }

// Copied from a blank record: the state is too large for a temporary.
const client_connection_t& BlankConnection() {
  static const client_connection_t blank;
  return blank;
}

void SetWindowTitle(const char* title) {
  if (cl_render.set_window_title) cl_render.set_window_title(title);
}

void StopAllSounds(bool clear) {
  if (cl_sound.stop_all) cl_sound.stop_all(clear);
}

// Skin variables are locked where the game or the server forbids them;
// otherwise a change re-evaluates every player's skin at once.
void SkinVarChanged(cvar_t* var, const char* string, bool* cancel) {
  *cancel = true;
  if (CL_SkinsLocked()) return;
  Cvar_Set(var, string);  // inside the hook: stores without calling it again
  if (cls.state == ca_active)
    for (int i = 0; i < MAX_CLIENTS; ++i) CL_NewTranslation(i);
}

// ---------------------------------------------------------------- commands

void StartConnection(bool xn, const char* usage) {
  if (Cmd_Argc() != 2) {
    Com_Print("%s", usage);
    return;
  }
  // The server name is copied first: ending the game may run text that
  // retokenizes.
  char name[MAX_SERVERNAME];
  Str_Copy(name, Cmd_Argv(1));
  Host_EndGame();
  cls.xn = xn;
  Str_Copy(cls.servername, name);
  cls.connect_time = -999;
  CL_CheckForResend();
}

void CL_Connect_f() { StartConnection(false, "usage: connect <server>\n"); }
void CL_XnConnect_f() { StartConnection(true, "usage: xnconnect <server>\n"); }

void CL_Disconnect_f() {
  cl.intermission = im_none;
  cls.demonum = 0;
  Host_EndGame();
}

void CL_Reconnect_f() {
  if (cls.download_open) return;
  StopAllSounds(true);
  if (cls.xn && cls.state >= ca_connected) {
    cls.state = ca_connected;
    cl.xn_signon = 0;
    return;
  }
  if (!cls.xn && cls.state == ca_connected) {
    Com_Print("reconnecting...\n");
    CL_SendStringCmd("new");
    return;
  }
  if (!cls.servername[0]) {
    Com_Print("No server to reconnect to.\n");
    return;
  }
  CL_Disconnect();
  cls.connect_time = -999;
  CL_CheckForResend();
}

// ---------------------------------------------------------------- packets

void SendConnectionRequest() {
  if (cls.xn) {
    uint8_t data[16];
    sizebuf_t sb;
    SZ_Init(&sb, data, sizeof data);
    Proto_XnWriteConnectRequest(&sb);
    NET_SendPacket(NS_CLIENT, sb.cursize, sb.data, cls.server_adr);
  } else {
    Proto_SendGetChallenge(NS_CLIENT, cls.server_adr);
  }
}

// 'B': a command from a program on this host (a server browser). The
// local id is required on every packet, the first one included: without
// it any local program, or a datagram forged from 127.0.0.1, could run
// commands.
void ClientCommandPacket(const char* command, const char* packet_id) {
  switch (Proto_CheckClientCommand(net_from, packet_id, localid.string.c_str())) {
    case client_command_check_t::remote_host:
      Com_Print("Command packet from remote host.  Ignored.\n");
      return;
    case client_command_check_t::no_localid:
      Com_Print("%s", RULE);
      Com_Print("Command packet received from local host, but no localid has been set.  You may need to upgrade "
                "your server browser.\n");
      Com_Print("%s", RULE);
      return;
    case client_command_check_t::wrong_localid:
      Com_Print("%s", RULE);
      Com_Print("Invalid localid on command packet received from local host. \n|%s| != |%s|\nYou may need to reload "
                "your server browser and Kestrel.\n",
                packet_id, localid.string.c_str());
      Com_Print("%s", RULE);
      Cvar_Set(&localid, "");
      return;
    case client_command_check_t::accept:
      break;
  }
  Cbuf_AddText(command);
  Cbuf_AddText("\n");
}

bool QuietConnect() { return host_server_active && developer.value == 0; }

// The older protocol's control reply, while an xn connection is not yet up.
void XnControlReply() {
  // Only the server asked may answer; anyone else could take the session.
  if (!NET_CompareAdr(net_from, cls.server_adr)) return;
  xn_control_t ctl;
  if (!Proto_XnReadControl(&ctl)) return;
  if (ctl.command == XN_CCREP_ACCEPT) {
    if (cls.state >= ca_connected) return;
    netadr_t adr = net_from;
    NET_SetAdrPort(&adr, ctl.port & 0xFFFF);
    Netchan_Setup(&cls.netchan, NS_CLIENT, adr, cls.vport);
    Netchan_SetXnMode(&cls.netchan);
    cls.state = ca_connected;
    NET_SendPacket(NS_CLIENT, 0, nullptr, adr);
  } else if (ctl.command == XN_CCREP_REJECT) {
    Com_Print("Connect failed\n%s\n", ctl.text.c_str());
  }
}

// xn: the channel decides; a reliable message first pulls the incoming
// sequence back so the older parser's frame bookkeeping stays in step.
void XnChannelPacket() {
  if (!cls.demoplayback && !NET_CompareAdr(net_from, cls.netchan.remote_address)) return;
  int r = Netchan_Process(&cls.netchan);
  if (r == 2) cls.netchan.incoming_sequence = cls.netchan.outgoing_sequence - 3;
  if (r) XND_ParseServerMessage();
}

void KestrelPacket() {
  if (net_message.cursize >= 4 && Proto_IsConnectionless()) {
    CL_ConnectionlessPacket();
    return;
  }
  if (net_message.cursize < PACKET_HEADER) {
    Com_DevPrint("%s: Runt packet\n", NET_AdrToString(net_from));
    return;
  }
  if (!cls.demoplayback && !NET_CompareAdr(net_from, cls.netchan.remote_address)) {
    Com_DevPrint("%s: sequenced packet without connection\n", NET_AdrToString(net_from));
    return;
  }
  if (!Netchan_Process(&cls.netchan)) return;
  CL_ParseServerMessage();
}

// Next message: from the demo during playback, else the client socket.
bool GetMessage() {
  if (cls.demoplayback) return cl_parts.read_message && cl_parts.read_message();
  return NET_GetPacket(NS_CLIENT);
}

// ---------------------------------------------------------------- the host frame

void FrameInputs(frametime_input_t* in) {
  in->demoplayback = cls.demoplayback;
  in->timedemo = cls.timedemo;
  in->server_active = host_server_active;
  in->demo_paused = (cl.paused & 2) != 0;
  in->paused = cl.paused != 0;
  if (skip_demotime) {
    in->just_activated = true;
    skip_demotime = false;
  }
  in->server_maxfps = cl.maxfps;
  in->rate = cl_rate.value;
}

void FrameReadPackets() {
  CL_ReadPackets();
  if (cls.mvdplayback) CL_InterpolateMvdPlayers();
}

void FrameUpdate() {
  CL_PredictMove();
  CL_EmitEntities();
  if (cl_screen.update_screen) cl_screen.update_screen();
  if (cl_sound.update) {
    vec3_t origin, forward, right, up;
    VectorCopy(cl.simorg, origin);
    origin[2] += cl.viewheight;
    AngleVectors(cl.simangles, forward, right, up);
    cl_sound.update(origin, forward, right, up);
  }
  ++cls.framecount;
}

const host_client_frame_t CLIENT_FRAME = {FrameInputs, FrameReadPackets, CL_SendToServer, CL_InputTurn, FrameUpdate};

void CL_EndGame() {
  if (cls.initialized) CL_Disconnect();
}

void CL_HostError(const char*) {
  if (!cls.initialized) return;
  CL_Disconnect();
  cls.demonum = 0;
}

void CL_ModuleShutdown() {
  if (cls.initialized) CL_Shutdown();
}

void CL_InitLocal() {
  for (cvar_t* v : LOCAL_VARS) Cvar_Register(v);
  rcon_password_var = Cvar_Create("rcon_password", "", CVAR_SECRET);
  // The built-in server has its own "password" (the one it asks for): in
  // one program both are one variable, which takes the user-info flags, and
  // its value goes to the user info, or the player's password never left.
  for (cvar_t* v : {&cl_password, &cl_spectator}) {
    if (cvar_t* shared = Cvar_FindVar(v->name); shared && !(shared->flags & CVAR_USER_CREATED)) {
      shared->flags |= v->flags;
      CL_UserinfoChanged(shared->name, shared->string.c_str());
    } else {
      Cvar_Register(v);
    }
  }
  for (cvar_t* v : USERINFO_VARS)
    if (v != &cl_password && v != &cl_spectator) Cvar_Register(v);

  Cmd_AddCommand("disconnect", CL_Disconnect_f);
  Cmd_AddCommand("connect", CL_Connect_f);
  Cmd_AddCommand("xnconnect", CL_XnConnect_f);
  Cmd_AddCommand("reconnect", CL_Reconnect_f);
}

}  // namespace

const host_module_t cl_module = {"client", CL_Init, CL_ModuleShutdown, CL_EndGame, nullptr, CL_HostError, nullptr};

// ---------------------------------------------------------------- connection

void CL_SendStringCmd(const char* text) {
  MSG_WriteByte(&cls.netchan.message, clc_stringcmd);
  MSG_WriteString(&cls.netchan.message, text);
}

void CL_CheckForResend() {
  if (cls.state != ca_disconnected) return;
  if (host_server_active) {
    cls.xn = false;
    Str_Copy(cls.servername, "local");
    NET_StringToAdr("local", &cls.server_adr);
    CL_SendConnectPacket();
    return;
  }
  if (cls.connect_time == 0 || RealTime() - cls.connect_time < CL_CONNECT_RETRY) return;

  double t1 = Sys_DoubleTime();
  if (!NET_StringToAdr(cls.servername, &cls.server_adr)) {
    Com_Print("Bad server address\n");
    cls.connect_time = 0;
    return;
  }
  // A slow name look-up does not count towards the retry interval.
  cls.connect_time = RealTime() + (Sys_DoubleTime() - t1);
  if (NET_AdrPort(cls.server_adr) == 0) NET_SetAdrPort(&cls.server_adr, cls.xn ? XN_PORT_SERVER : PORT_SERVER);
  Com_Print("Connecting to %s...\n", cls.servername);
  SendConnectionRequest();
}

void CL_SendConnectPacket() {
  if (cls.state != ca_disconnected) return;
  cls.connect_time = RealTime();
  cls.vport = static_cast<int>(netchan_vport.value);
  // The extension key fits even when the user info is full.
  char info[MAX_CONNECT_USERINFO];
  Str_Copy(info, cls.userinfo);
  Info_SetAny(info, "*t_ext", Str_Format("%i", TX_EXT_SUPPORTED), MAX_CONNECT_USERINFO);
  Proto_SendConnect(NS_CLIENT, cls.server_adr, PROTOCOL_VERSION, cls.vport, cls.challenge, info);
}

void CL_ConnectionlessPacket() {
  MSG_BeginReading();
  MSG_ReadLong();
  int c = MSG_ReadByte();
  if (msg_badread) return;
  const char* from = NET_AdrToString(net_from);

  if (c != A2C_CLIENT_COMMAND && c != A2C_PRINT && !cls.demoplayback && !NET_CompareAdr(net_from, cls.server_adr))
    return;

  switch (c) {
    case A2C_CLIENT_COMMAND: {
      if (cls.demoplayback) return;  // a recording never runs commands
      if (!NET_IsLocalAddress(net_from)) {
        Com_Print("Command packet from remote host.  Ignored.\n");
        return;
      }
      Com_Print("%s: client command\n", from);
      if (cl_render.raise_window) cl_render.raise_window();
      char command[MAX_MSG_STRING];
      Str_Copy(command, MSG_ReadString());
      std::string id = MSG_ReadString();
      size_t b = id.find_first_not_of(" \t\r\n");
      size_t e = id.find_last_not_of(" \t\r\n");
      id = b == std::string::npos ? "" : id.substr(b, e - b + 1);
      ClientCommandPacket(command, id.c_str());
      return;
    }
    case A2C_PRINT: {
      const char* text = MSG_ReadString();
      if (text[0] == '\\' && cl_parts.status_reply && cl_parts.status_reply(text)) return;
      Com_Print("%s: print\n", from);
      Com_Print("%s", text);
      return;
    }
    case S2C_ENDOFDEMO:
      if (!cls.demoplayback) return;
      Com_Print("\n======== End of demo ========\n\n");
      if (cl_parts.next_demo) cl_parts.next_demo();
      Host_EndGame();
      Host_Abort();
    case S2C_CHALLENGE:
      Com_Print("%s: challenge\n", from);
      cls.challenge = std::atoi(MSG_ReadString());
      CL_SendConnectPacket();
      return;
    case S2C_CONNECTION:
      if (!QuietConnect()) Com_Print("%s: connection\n", from);
      if (cls.state >= ca_connected) {
        if (!cls.demoplayback) Com_Print("Dup connect received.  Ignored.\n");
        return;
      }
      Netchan_Setup(&cls.netchan, NS_CLIENT, net_from, cls.vport);
      CL_SendStringCmd("new");
      cls.state = ca_connected;
      if (!QuietConnect()) Com_Print("Connected.\n");
      return;
    case A2A_PING:
      Com_Print("%s: ping\n", from);
      Proto_SendAck(NS_CLIENT, net_from);
      return;
    case A2A_ACK:
      return;  // the answer to a ping of ours
    default:
      Com_Print("Bad connectionless command: 0x%X\n", static_cast<unsigned>(c));
      return;
  }
}

void CL_ReadPackets() {
  CL_CheckProxaProcess();
  // The older protocol's demos are read by their own reader.
  if (cls.demoplayback && cls.xn) return;
  while (GetMessage()) {
    if (cls.mvdplayback) {
      CL_ParseServerMessage();
    } else if (cls.xn) {
      if (cls.state == ca_disconnected) XnControlReply();
      else XnChannelPacket();
    } else {
      KestrelPacket();
    }
  }
  if (!cls.demoplayback && cls.state >= ca_connected && host_time - cls.netchan.last_received > cl_timeout.value) {
    Com_Print("\nServer connection timed out.\n");
    Host_EndGame();
  }
}

void CL_SendToServer() {
  if (cls.demorecording && !cls.demoplayback && cls.state == ca_active && cl_demoPingInterval.value > 0 &&
      RealTime() - cl.last_ping_request > cl_demoPingInterval.value) {
    cl.last_ping_request = RealTime();
    CL_SendStringCmd("pings");
  }
  if (cls.state == ca_disconnected) CL_CheckForResend();
  else CL_SendCmd();
}

void CL_Disconnect() {
  SetWindowTitle("Tarnex");
  StopAllSounds(true);
  Cmd_DeleteServerAliases();
  cl.paused = 0;

  if (cls.demorecording && cls.state != ca_disconnected && cl_parts.stop_recording) cl_parts.stop_recording();

  if (cls.demoplayback) {
    if (cl_parts.stop_playback) cl_parts.stop_playback();
    cls.demoplayback = cls.mvdplayback = cls.timedemo = false;
  } else if (cls.state != ca_disconnected) {
    uint8_t final[8];
    sizebuf_t sb;
    SZ_Init(&sb, final, sizeof final);
    if (cls.xn) {
      MSG_WriteByte(&sb, 2);
    } else {
      MSG_WriteByte(&sb, clc_stringcmd);
      MSG_WriteString(&sb, "drop");
    }
    int times = cls.netchan.remote_address.type == NA_LOOPBACK ? 1 : 3;
    for (int i = 0; i < times; ++i) Netchan_Transmit(&cls.netchan, sb.cursize, sb.data);
  }

  if (cl_parts.reset_tracking) cl_parts.reset_tracking();
  if (cls.download_open && cl_parts.close_download) cl_parts.close_download();
  cls.download_open = false;
  cls.connect_time = 0;
  cls.server_adr = netadr_t{};
  cls.netchan.remote_address = netadr_t{};
  cls.state = ca_disconnected;
}

void CL_ClearState() {
  StopAllSounds(true);
  Com_DevPrint("Clearing memory\n");
  if (!host_server_active) Host_ClearMemory();
  CL_ClearEntities();
  cl = BlankConnection();
  cl_frametime.cltime = 0;
  cl_frametime.servertime = 0;
  SZ_Clear(&cls.netchan.message);
}

void CL_BecomeActive() {
  cls.state = ca_active;
  if (cls.demoplayback) skip_demotime = true;
  else SetWindowTitle(Str_Format("Tarnex: %s", cls.servername));
  if (cl_screen.clear_notify) cl_screen.clear_notify();
  if (cl_screen.end_loading_plaque) cl_screen.end_loading_plaque();
  if (cl_parts.trigger) cl_parts.trigger("f_spawn");
}

void CL_BeginLocalConnection() {
  StopAllSounds(true);
  if (cl_screen.begin_loading_plaque) cl_screen.begin_loading_plaque();
  if (!host_server_active) CL_Disconnect();
  else if (cls.state == ca_active) cls.state = ca_connected;
}

void CL_UserinfoChanged(const char* key, const char* raw) {
  const std::string converted = TP_ParseFunChars(raw, false);
  const char* value = converted.c_str();
  if (std::strcmp(Info_Get(cls.userinfo, key), value) == 0) return;
  Info_Set(cls.userinfo, key, value, MAX_INFO_STRING);
  // Only what was stored goes out: a refused value (a quote, a backslash)
  // never reaches the server's command line.
  const char* stored = Info_Get(cls.userinfo, key);
  if (std::strcmp(stored, value) != 0) return;
  if (cls.state >= ca_connected) CL_SendStringCmd(Str_Format("setinfo \"%s\" \"%s\"\n", key, stored));
}

void CL_ReloadAfterVideoRestart() {
  if (cl_render.reload_models) cl_render.reload_models();
  if (cls.state != ca_active || !cl_render.load_model) return;
  for (int i = 1; i < MAX_CL_MODELS && cl.model_name[i][0]; ++i) cl_render.load_model(i, cl.model_name[i]);
}

bool CL_SkinsLocked() {
  return !Str_CompareNoCase(fs_gamedirfile, "fortress") || (cl.fpd & 256) != 0;
}

void CL_Init() {
  if (dedicated) return;
  cls.state = ca_disconnected;
  FS_MakeDirs(Str_Format("%s/ks/", fs_basedir));

  // User-info variables mirror into cls.userinfo from their registration on.
  Cvar_SetUserInfoHook(CL_UserinfoChanged);
  CL_InitLocal();
  CL_InitCommands();
  CL_InitParse();
  CL_InitInput();
  CL_InitPrediction();
  CL_InitEnts();
  CL_InitDemo();
  TP_Init();
  Cmd_SetServerCommandHandler(CL_ServerCommand);
  Host_SetClientFrame(&CLIENT_FRAME);
  NET_ClientConfig(true);
  cls.initialized = true;
}

void CL_Shutdown() {
  CL_Disconnect();
  StopAllSounds(true);
}

void CL_ResetStatics() {
  cl = BlankConnection();
  cls.state = ca_disconnected;
  cls.servername[0] = 0;
  cls.server_adr = netadr_t{};
  cls.xn = false;
  cls.vport = cls.challenge = 0;
  cls.connect_time = 0;
  cls.userinfo[0] = 0;
  cls.netchan = netchan_t{};
  cls.framecount = 0;
  cls.initialized = false;
  cls.demoplayback = cls.demorecording = cls.mvdplayback = cls.timedemo = false;
  cls.demonum = 0;
  cls.demotime = 0;
  cls.download_open = false;
  cl_render = client_render_t{};
  cl_sound = client_sound_t{};
  cl_screen = client_screen_t{};
  cl_parts = client_parts_t{};
  skip_demotime = false;
}
