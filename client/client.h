// The game client's shared state and the seams between its modules.
//
// `cls` survives connections (connection state, server address, channel,
// user info); `cl` is the state of the current connection and is zeroed by
// CL_ClearState at every new sign-on. The client's clocks (realtime,
// frametime, physframetime, cl.time as cltime, cl.servertime) live in
// cl_frametime (core/frametime.h), which the host's frame timing advances.
//
// Connection states (cls.state), compared by order:
//
//   ca_disconnected --connect/xnconnect: getchallenge, 'c', connect, 'j'--+
//        ^   ^                     (own server: connect at once)         |
//        |   |                                                           v
//        |   +-- CL_Disconnect, Host_EndGame, time-out,  <-------- ca_connected
//        |       end of demo                                         |   ^
//        |                                       svc_serverdata      |   | "changing",
//   ca_demostart (playdemo) --messages of the recording-->           v   | local map change
//                                                               ca_onserver
//                                                                    |
//                                  first valid packet entities       v
//                                  (CL_BecomeActive)             ca_active
//
// Invariants:
//  1. cls.netchan.remote_address equals cls.server_adr whenever the state
//     is ca_connected or later on a Kestrel connection; channel packets are
//     taken only from that address, connectionless replies other than 'B'
//     and 'n' only from cls.server_adr.
//  2. Every index read from a server message is checked against the array
//     it selects before it is used; a bad one is a Host_Error.
//  3. Text from the server reaches the console only as a "%s" argument and
//     commands only through the server command buffer.
//
// The client uses core/, net/, sim/ and the render, sound and screen
// tables below, which those layers fill when they start (null entries do
// nothing, which is the headless client).
#pragma once

#include <cstdint>

#include "core/cvar.h"
#include "core/frametime.h"
#include "core/fs.h"
#include "core/info.h"
#include "core/mathlib.h"
#include "core/msg.h"
#include "net/delta.h"
#include "net/net.h"
#include "net/netchan.h"
#include "net/protocol.h"
#include "sim/pmove.h"

// ------------------------------------------------------------ limits

constexpr int MAX_CL_MODELS = 256;       // model precache (index 0 stays empty)
constexpr int MAX_CL_SOUNDS = 256;       // sound precache (index 0 stays empty)
constexpr int MAX_CL_LIGHTSTYLES = 64;
constexpr int MAX_CL_STATS = 32;
constexpr int MAX_STATIC_ENTITIES = 128;
constexpr int MAX_STATIC_SOUNDS = 256;
constexpr int MAX_CL_QPATH = 64;         // precache names hold at most 63 characters
constexpr int MAX_STYLESTRING = 64;      // light style patterns hold at most 63
constexpr int MAX_LEVELNAME = 40;        // level names keep at most 39
constexpr int MAX_SCOREBOARDNAME = 16;   // player names keep at most 15
constexpr int MAX_SKIN_NAME = 32;        // skin names keep at most 31
constexpr int MAX_PENDING_PRINT = 1024;  // an incomplete printed line keeps at most 1023
constexpr int MAX_PLAYER_USERINFO = 196; // a slot's user info keeps at most 195
constexpr int MAX_CONNECT_USERINFO = 228;  // the connect copy with "*t_ext" added
constexpr int MAX_SERVERNAME = 128;
constexpr int MAX_XN_CLIENTS = 16;
constexpr int MAX_XN_EDICTS = 600;
constexpr int MAX_CL_PHYSENTS = 64;

constexpr int CL_CONNECT_RETRY = 5;      // seconds between connection attempts
constexpr int XN_PROTOCOL_VERSION_GAME = 15;

// The statistics with a fixed meaning are the protocol's STAT_* numbers.

// ------------------------------------------------------------ connection

enum cactive_t : int {
  ca_disconnected = 0,  // no server, no demo
  ca_demostart = 1,     // a demo is open, no message read yet
  ca_connected = 2,     // channel up, sign-on not finished
  ca_onserver = 3,      // server data received, sign-on in progress
  ca_active = 4,        // first valid entity update received
};

// The state that survives connections.
struct client_static_t {
  int state = ca_disconnected;
  char servername[MAX_SERVERNAME] = {};  // "local" for the own server
  netadr_t server_adr;                   // null address when disconnected
  bool xn = false;                       // the connection speaks the older protocol
  int vport = 0;
  int challenge = 0;
  double connect_time = 0;  // realtime of the last attempt; 0 none pending; -999 now
  char userinfo[MAX_INFO_STRING] = {};
  netchan_t netchan;

  int framecount = 0;
  bool initialized = false;

  // Demos (their module owns these; the parser and the frame read them).
  bool demoplayback = false;
  bool demorecording = false;
  bool mvdplayback = false;
  bool timedemo = false;
  int demonum = 0;
  double demotime = 0;

  bool download_open = false;  // a download file is open (downloads own it)
};

extern client_static_t cls;

// ------------------------------------------------------------ per connection

// One received or sent frame of the ring: the command sent with that
// outgoing sequence and what the server answered for it.
struct frame_t {
  usercmd_t cmd;               // the command sent
  double senttime = 0;         // realtime when built
  double receivedtime = 0;     // -1 not yet received, -2 held back (svc_choke), -3 not sent
  int delta_sequence = -1;     // the clc_delta asked for with it, -1 none
  player_state_t playerstate[MAX_CLIENTS];
  packet_entities_t packet_entities;
  bool invalid = false;        // the entity list is not usable as a delta reference
};

// One player slot as the server describes it.
struct player_info_t {
  int userid = 0;
  char userinfo[MAX_PLAYER_USERINFO] = {};
  char name[MAX_SCOREBOARDNAME] = {};
  char team[MAX_INFO_STRING] = {};
  bool spectator = false;
  int frags = 0;
  int ping = 0;
  int pl = 0;                   // packet loss, percent
  double entertime = 0;         // realtime at which the player entered
  int topcolor = 0;
  int bottomcolor = 0;
  char skin[MAX_SKIN_NAME] = {};  // without extension; the renderer loads it
};

struct lightstyle_t {
  int length = 0;
  char map[MAX_STYLESTRING] = {};
};

struct static_entity_t {
  entity_state_t state;  // model, frame, skin, origin (eighths) and angles as sent
  vec3_t origin = {0, 0, 0};
  vec3_t angles = {0, 0, 0};
};

struct static_sound_t {
  vec3_t origin = {0, 0, 0};
  int sound = 0;
  float volume = 0;       // 0..1
  float attenuation = 0;
};


// An xn entity's two last message states (the xn entity list).
struct xn_entity_t {
  entity_state_t baseline;
  entity_state_t current;
  entity_state_t previous;
  int updatecount = -1;  // entity-update counter of its last update
};

enum intermission_t : int { im_none = 0, im_intermission = 1, im_finale = 2, im_cutscene = 3 };

// The current connection: cleared by CL_ClearState.
struct client_connection_t {
  int protocol = 0;
  int servercount = 0;
  char gamedir[MAX_GAMEDIR_NAME] = {};  // as the server data names it
  bool fortress = false;          // the game directory is "fortress" (any case)
  int playernum = 0;
  bool spectator = false;
  char levelname[MAX_LEVELNAME] = {};
  // svc_serverdata's ten values, the server info's movement options.
  movevars_t movevars;

  char model_name[MAX_CL_MODELS][MAX_CL_QPATH] = {};
  bool model_present[MAX_CL_MODELS] = {};  // loaded at sign-on
  char sound_name[MAX_CL_SOUNDS][MAX_CL_QPATH] = {};
  // Index where the next page of the list is stored (sign-on).
  int model_next = 0;
  int sound_next = 0;

  char serverinfo[MAX_SERVERINFO_STRING] = {};
  int extensions = 0;             // "*t_ext": what the server announced
  float maxfps = 0;               // "maxfps", 0 when absent
  int deathmatch = 0;
  int maxclients = 0;
  int teamplay = 0;
  int fpd = 0;
  bool fbskins = false;
  bool fakeshaft = false;
  bool allow_frj = true;
  char sky[MAX_CL_QPATH] = {};

  player_info_t players[MAX_CLIENTS];
  int stats[MAX_CL_STATS] = {};
  float item_gettime[32] = {};
  lightstyle_t lightstyles[MAX_CL_LIGHTSTYLES];
  static_entity_t static_entities[MAX_STATIC_ENTITIES];
  int num_statics = 0;
  static_sound_t static_sounds[MAX_STATIC_SOUNDS];
  int num_static_sounds = 0;
  entity_state_t baselines[MAX_EDICTS];

  int paused = 0;                 // 1: the server paused; 2: the player paused a demo
  int intermission = im_none;
  double completed_time = 0;
  double completed_servertime = 0;
  bool servertime_works = false;  // the server sends its clock in stat 17
  int cdtrack = 0;
  double last_ping_request = 0;

  float viewheight = 22;
  float minpitch = -70;
  float maxpitch = 80;
  vec3_t viewangles = {0, 0, 0};
  vec3_t simorg = {0, 0, 0};
  vec3_t simvel = {0, 0, 0};
  vec3_t simangles = {0, 0, 0};

  // The frame ring (indexed by sequence & UPDATE_MASK) and its bookkeeping.
  frame_t frames[UPDATE_BACKUP];
  int parsecount = 0;             // the frame this packet answers (incoming_acknowledged)
  int oldparsecount = 0;
  int validsequence = 0;          // last frame with a valid entity list, 0 = none
  int oldvalidsequence = 0;
  int delta_sequence = 0;         // the frame to ask deltas against
  double latency = 0;             // estimate, seconds
  projectile_t projectiles[MAX_PROJECTILES];
  int num_projectiles = 0;
  int entity_update_count = 2;    // parsed entity lists, from 2 at each level

  // Spectator tracking's target (-1 none) and, in multi-view demos, the
  // players whose angles svc_setangle fixed for the next interpolation.
  int tracked_player = -1;
  bool setangle_marked[MAX_CLIENTS] = {};
  bool allow_cheats = false;

  // Pending printed text (incomplete line) and its level.
  char pending_print[MAX_PENDING_PRINT] = {};
  int pending_print_level = 0;

  // The older protocol.
  int xn_signon = 0;              // 0..4
  int xn_maxclients = 0;
  int xn_num_entities = 0;
  double mtime[2] = {0, 0};       // newest and previous svc_time
  int viewentity = 0;
  xn_entity_t xn_entities[MAX_XN_EDICTS];
  bool xn_time_seen = false;      // the message being parsed carried svc_time
  bool onground = false;
  bool nolerp_view = false;       // the view entity jumped this message
  vec3_t intermission_angles = {0, 0, 0};
  vec3_t punchangle = {0, 0, 0};
  vec3_t mvelocity[2] = {{0, 0, 0}, {0, 0, 0}};
  int weaponframe = 0;
  bool xn_pings_valid = false;
};

extern client_connection_t cl;

// ------------------------------------------------------------ variables

extern cvar_t cl_shownet, cl_timeout, rcon_password, rcon_address, localid;
extern cvar_t noskins, allskins, baseskin, teamskin, enemyskin;
extern cvar_t cl_muzzleflash, cl_staticSounds, cl_nofake, cl_parseWhiteText, cl_filterdrawviewmodel;
extern cvar_t cl_demoPingInterval, cl_chatsound, cl_confirmquit, cl_fakename, cl_useproxy, default_fov, proxa_dir;
extern cvar_t cl_password, cl_spectator, cl_name, cl_team, cl_topcolor, cl_bottomcolor, cl_skin, cl_rate, cl_msg,
    cl_noaim, cl_w_switch, cl_b_switch;

// ------------------------------------------------------------ the connection (cl_main.cpp)

void CL_Init();
// The client's steps of the host frame (CL_Frame: the host's timing runs first).
void CL_ReadPackets();
void CL_SendToServer();
void CL_Shutdown();
void CL_Disconnect();
void CL_ClearState();
void CL_BecomeActive();
void CL_BeginLocalConnection();
void CL_UserinfoChanged(const char* key, const char* value);
// After the rendering context was rebuilt: the level's models again.
void CL_ReloadAfterVideoRestart();
void CL_CheckForResend();
void CL_SendConnectPacket();
// For a connectionless datagram in net_message (the marker not yet read).
void CL_ConnectionlessPacket();
// Queues a clc_stringcmd on the reliable message.
void CL_SendStringCmd(const char* text);
// The tokenized line to the server: the first word in lower case, then
// the rest of the line (commands without a handler, setinfo).
void CL_ForwardToServer();
// Registers cmd, setinfo and fullinfo (cl_cmds.cpp).
void CL_InitCommands();
// Whether the game directory or the server info forbids skin variables.
bool CL_SkinsLocked();
// Resets the module's globals (tests start each case from here).
void CL_ResetStatics();

// ------------------------------------------------------------ parsing (cl_parse.cpp)

void CL_ParseServerMessage();
// The older protocol's parser (cl_xnparse.cpp).
void XND_ParseServerMessage();
void CL_SetStat(int stat, int value);
void CL_ProcessServerInfo();
void CL_ProcessUserInfo(int slot);
void CL_NewTranslation(int slot);
// Sign-on steps; downloads call the current one again when a file is done.
void Sound_NextDownload();
void Model_NextDownload();
void Skin_NextDownload();
void CL_Prespawn();
// The server-command table of server-buffer text (changing, skins, ...).
bool CL_ServerCommand();
// The per-packet frame bookkeeping (parsecount, receive time, latency).
void CL_NoteReceivedFrame();
// Registers the parser's variables.
void CL_InitParse();
// Index of the first model named "progs/player.mdl" etc.: the model
// classification at prespawn fills these (-1 when absent).
extern int cl_playerindex, cl_eyesindex;

// ------------------------------------------------------------ entities (cl_ents.cpp)
//
// The parser hands the entity and player messages here; they decode into
// the frame ring (Part of the entities module, which completes them).

// svc_playerinfo: one player's state into frames[parsecount].
void CL_ParsePlayerinfo();
// svc_packetentities (delta false) / svc_deltapacketentities (true) into
// frames[incoming_sequence]; the first valid one makes the client active.
void CL_ParsePacketEntities(bool delta);
// svc_nails / svc_nails2 (numbered).
void CL_ParseProjectiles(bool numbered);
// After each parsed server message: the prediction world.
void CL_SetSolidEntities();
// svc_muzzleflash for entity e.
void CL_MuzzleFlash(int entity);
// Prespawn: model classes and the special model indices.
void CL_ClassifyModels();
// Forgets entity interpolation state (level clear).
void CL_ClearEntities();

// ------------------------------------------------------------ movement commands (cl_input.cpp)

// Button record of one +/- command pair.
struct kbutton_t {
  int down[2] = {0, 0};  // keys holding it; -1 = held from the console
  int state = 0;         // 1 held, 2 went down since read, 4 went up since read
};

extern int in_impulse;
// Registers the input commands and variables.
void CL_InitInput();
// Builds, records and sends the movement message of this physics frame.
void CL_SendCmd();
// Packet loss, 0..100, from the command history.
int CL_CalcPacketLoss();

// ------------------------------------------------------------ frame steps of entities, prediction, input
//
// Each rendered frame, after the physics steps: CL_PredictMove (simorg,
// simvel, simangles; cl_pred.h), then CL_EmitEntities (the render list;
// cl_ents.h). A rendered frame without physics turns the view with
// CL_InputTurn instead of sending. While a multi-view demo plays,
// CL_InterpolateMvdPlayers runs after the packets are read.

void CL_PredictMove();
void CL_EmitEntities();
void CL_InputTurn();
void CL_InterpolateMvdPlayers();

// ------------------------------------------------------------ layers above the client
//
// Filled by render/, sound/ and ui/ when they start; a null entry does
// nothing. Without them (headless, tests) the client still connects,
// follows the server and plays.

struct client_render_t {
  void (*set_window_title)(const char* title);  // "Tarnex" / "Tarnex: %s"
  void (*raise_window)();                       // restore and bring to front
  // Loads model precache entry index; false when it cannot be loaded.
  // Null: a model loads when its file exists (or it is an inline "*n").
  bool (*load_model)(int index, const char* name);
  void (*new_map)();                            // the level starts in the renderer
  void (*set_sky)(const char* name);
  void (*reload_models)();                      // after a video restart
  void (*new_translation)(int slot);            // a player's colours or skin changed
  void (*add_static)(const static_entity_t* ent);
  void (*damage)(int armor, int blood, const vec3_t from);
  void (*kick)(float pitch);
  void (*cshift)(int r, int g, int b, int percent);
  void (*idle_value)(const char* name, float value);  // the server's idle sway
  void (*particle)(const vec3_t org, const vec3_t dir, int color, int count);
  void (*particle_explosion)(const vec3_t org);
};

struct client_sound_t {
  void (*start)(int entity, int channel, int sound, const vec3_t origin, float volume, float attenuation);
  void (*stop)(int entity, int channel);
  void (*stop_all)(bool clear);
  void (*static_sound)(int sound, const vec3_t origin, float volume, float attenuation);
  void (*precache)(int index, const char* name);  // sound precache entry
  void (*local)(const char* name);                // "misc/talk.wav"
  void (*cd_play)(int track, bool looping);
  void (*cd_pause)(bool pause);
  // Every frame that ran, after the prediction: the listener is the view
  // (the predicted origin raised by the view height, the view's axes).
  void (*update)(const vec3_t origin, const vec3_t forward, const vec3_t right, const vec3_t up);
};

struct client_screen_t {
  void (*begin_loading_plaque)();
  void (*end_loading_plaque)();
  void (*clear_notify)();
  void (*center_print)(const char* text);
  void (*sbar_changed)();
  void (*console_print)(int level, const char* text);  // a shown line; null: Com_Print
  // Every frame that ran, after the prediction and the entity list and
  // before the listener moves: the console slide and the screen update.
  void (*update_screen)();
};

extern client_render_t cl_render;
extern client_sound_t cl_sound;
extern client_screen_t cl_screen;

// ------------------------------------------------------------ later client parts
//
// Demos (recording and reading), downloads, teamplay, temporary entities
// and spectator tracking join here; a null entry is the behaviour without
// the part, as each comment says.

struct temp_entity_t {
  int kind = 0;
  int count = 0;        // gunshot and blood counts
  int entity = 0;       // beams
  vec3_t pos = {0, 0, 0};
  vec3_t end = {0, 0, 0};  // beams
  int color_start = 0;  // the older protocol's coloured explosion
  int color_count = 0;
};

struct client_parts_t {
  // Demos. read_message: the next demo message into net_message, false when
  // none is due (null: nothing to read). write_message: the datagram just
  // parsed, as rebuilt by the parser. stop_playback and stop_recording run
  // from CL_Disconnect. next_demo: the demo loop's next entry.
  bool (*read_message)();
  void (*write_message)(const sizebuf_t* msg);
  void (*stop_playback)();
  void (*stop_recording)();
  void (*next_demo)();
  // Downloads: true when the file is present (or may be skipped), false
  // when a download started and the sign-on step resumes later (null: a
  // missing file is skipped). parse_download gets svc_download's size,
  // percent and data (data null for size -1).
  bool (*check_or_download)(const char* name);
  void (*parse_download)(int size, int percent, const uint8_t* data);
  void (*close_download)();
  // Temporary entities: the body already read (cl_parse.cpp reads it, so
  // the message stream stays in step without the effects).
  void (*temp_entity)(const temp_entity_t* te);
  // Teamplay: a chat line's classification and triggers; sound pick-ups.
  // classify_chat returns false to suppress the line; *team and *offset say
  // whether it is a team message and where its text starts.
  bool (*classify_chat)(const char* text, bool* team, int* offset, bool* sound_played);
  void (*message_triggers)(const char* text, int level);
  void (*trigger)(const char* name);   // "f_spawn", "f_mapend"
  void (*new_map)();
  void (*stat_changed)(int stat, int value);
  void (*sound_pickup)(int sound);
  // Spectator tracking (reset on disconnect and when leaving spectator mode).
  void (*reset_tracking)();
  // A backslash-led 'n' print within 10 s of a status request.
  bool (*status_reply)(const char* text);
};

extern client_parts_t cl_parts;
