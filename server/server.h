// The game server: the level state `sv`, the state that survives levels
// `svs` with its client slots, and the services the rest of the server and
// the builtins share: world links and traces, level spawning with its
// precache lists and signon buffers, physics, and the message buffers that
// carry the level's events to clients.
//
// Level state (sv.state):
//
//     ss_dead --SV_SpawnServer--> ss_loading --(entities spawned)--> ss_active
//        ^                                                              |
//        +------------------ SV_Shutdown / next SV_SpawnServer ---------+
//
// While loading, the program may precache and write the signon; once
// active, physics runs and clients may sign on.
//
// Client slot (client_t::state):
//
//     cs_free --connect--> cs_connected --signon done--> cs_spawned
//        ^                      ^   |                        |
//        |                      |   +------ drop ----+       |
//        |                      +--- level change ---|-------+
//        +---- after sv_zombietime ---- cs_zombie <--+-- drop/kick
//
// Invariants:
//  1. sv.edicts (the program module's sv_edicts) is valid exactly while
//     sv.state != ss_dead; entities 1..32 belong to slots 0..31.
//  2. An entity is in at most one area list; SV_UnlinkEdict is safe to
//     call on an entity in none. The world is never linked.
//  3. sv.num_signon_buffers is 1..MAX_SIGNON_BUFFERS-1; the current signon
//     buffer (sv.signon) writes into sv.signon_buffers[num - 1].
//  4. Every name in the precache lists lives until the next spawn (program
//     strings, or the level's hunk).
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/cvar.h"
#include "core/host.h"
#include "core/info.h"
#include "core/mathlib.h"
#include "core/msg.h"
#include "core/text.h"
#include "net/delta.h"
#include "net/netchan.h"
#include "progs/progs.h"
#include "sim/cmodel.h"
#include "sim/pmove.h"

// ------------------------------------------------------------ limits

constexpr int MAX_MODELS = 256;
constexpr int MAX_SOUNDS = 256;
constexpr int MAX_LIGHTSTYLES = 64;
constexpr int MAX_SIGNON_BUFFERS = 10;  // at most MAX_SIGNON_BUFFERS - 1 are used
constexpr int MAX_DATAGRAM = MAX_MSGLEN;
constexpr int MAX_BACK_BUFFERS = 4;
constexpr int MAX_TRANSLATIONS = 512;  // entity numbers the protocol can carry
constexpr int MAX_SPAWN_PARMS = 16;
constexpr int MAX_AREA_EDICTS = 1024;  // area queries return at most this many
constexpr int AREA_DEPTH = 4;
constexpr int AREA_NODES = 32;
constexpr int STEPSIZE = 18;
constexpr int NUM_PING_TIMES = 16;
constexpr int MAX_STATS = 32;
constexpr int MAX_CHALLENGES = 1024;
constexpr int MAX_DELAYED_PACKETS = 128;  // shared by every client with a packet delay
constexpr int MAX_NAILS = 32;             // spikes per frame in the compact nail message
constexpr int CHAT_HISTORY = 10;          // chat times kept for flood protection
constexpr int MAX_CLIENT_COMMAND = 1023;  // characters of one client text command
constexpr int MAX_REDIRECT = 1448;        // captured console text per reply
constexpr int MAX_DOWNLOAD_CHUNK = 768;

// Status values (svc_updatestat) the server keeps per client.
enum stat_t : int {
  STAT_HEALTH = 0,
  STAT_WEAPON = 2,
  STAT_AMMO = 3,
  STAT_ARMOR = 4,
  STAT_SHELLS = 6,
  STAT_NAILS = 7,
  STAT_ROCKETS = 8,
  STAT_CELLS = 9,
  STAT_ACTIVEWEAPON = 10,
  STAT_TOTALSECRETS = 11,
  STAT_TOTALMONSTERS = 12,
  STAT_SECRETS = 13,
  STAT_MONSTERS = 14,
  STAT_ITEMS = 15,
  STAT_VIEWHEIGHT = 16,
  STAT_TIME = 17,
};

// ------------------------------------------------------------ entity constants

enum movetype_t : int {
  MOVETYPE_NONE = 0,
  MOVETYPE_WALK = 3,
  MOVETYPE_STEP = 4,
  MOVETYPE_FLY = 5,
  MOVETYPE_TOSS = 6,
  MOVETYPE_PUSH = 7,
  MOVETYPE_NOCLIP = 8,
  MOVETYPE_FLYMISSILE = 9,
  MOVETYPE_BOUNCE = 10,
};

enum solid_t : int {
  SOLID_NOT = 0,
  SOLID_TRIGGER = 1,
  SOLID_BBOX = 2,
  SOLID_SLIDEBOX = 3,
  SOLID_BSP = 4,
};

constexpr int FL_FLY = 1;
constexpr int FL_SWIM = 2;
constexpr int FL_CLIENT = 8;
constexpr int FL_INWATER = 16;
constexpr int FL_MONSTER = 32;
constexpr int FL_GODMODE = 64;
constexpr int FL_NOTARGET = 128;
constexpr int FL_ITEM = 256;
constexpr int FL_ONGROUND = 512;
constexpr int FL_PARTIALGROUND = 1024;
constexpr int FL_WATERJUMP = 2048;

// Kinds of SV_Move.
constexpr int MOVE_NORMAL = 0;
constexpr int MOVE_NOMONSTERS = 1;
constexpr int MOVE_MISSILE = 2;

// Area list kinds of SV_AreaEdicts.
constexpr int AREA_SOLID = 0;
constexpr int AREA_TRIGGERS = 1;

// Message destinations of the write builtins.
constexpr int MSG_BROADCAST = 0;
constexpr int MSG_ONE = 1;
constexpr int MSG_ALL = 2;
constexpr int MSG_INIT = 3;
constexpr int MSG_MULTICAST = 4;

// Kinds of SV_Multicast.
enum multicast_t : int {
  MULTICAST_ALL = 0,
  MULTICAST_PHS = 1,
  MULTICAST_PVS = 2,
  MULTICAST_ALL_R = 3,
  MULTICAST_PHS_R = 4,
  MULTICAST_PVS_R = 5,
};
constexpr int MULTICAST_KINDS = 6;

// Print levels.
constexpr int PRINT_LOW = 0;
constexpr int PRINT_MEDIUM = 1;
constexpr int PRINT_HIGH = 2;
constexpr int PRINT_CHAT = 3;

// Sound channel bit that bypasses the PHS and sends reliably.
constexpr int CHAN_RELIABLE = 8;

// Temporary-entity kinds the particle replacement uses.
constexpr int TE_SPIKE = 0;
constexpr int TE_SUPERSPIKE = 1;
constexpr int TE_GUNSHOT = 2;
constexpr int TE_EXPLOSION = 3;
constexpr int TE_TAREXPLOSION = 4;
constexpr int TE_LIGHTNING1 = 5;
constexpr int TE_LIGHTNING2 = 6;
constexpr int TE_WIZSPIKE = 7;
constexpr int TE_KNIGHTSPIKE = 8;
constexpr int TE_LIGHTNING3 = 9;
constexpr int TE_LAVASPLASH = 10;
constexpr int TE_TELEPORT = 11;
constexpr int TE_BLOOD = 12;
constexpr int TE_LIGHTNINGBLOOD = 13;
constexpr int TE_NONE = -1;

// ------------------------------------------------------------ world links

// A node of the area tree: axis -1 marks a leaf.
struct areanode_t {
  int axis;
  float dist;
  areanode_t* children[2];  // child 0 holds the side above dist
  link_t trigger_edicts;
  link_t solid_edicts;
};

// ------------------------------------------------------------ level state

enum server_state_t : int { ss_dead = 0, ss_loading = 1, ss_active = 2 };

struct translation_t {
  int source;   // entity number using this slot, 0 = none
  double time;  // server real time it was last used, 0 = never
};

struct server_t {
  server_state_t state;
  double time;            // starts at 1.0
  double old_physics_time;  // end of the last physics tic
  double pause_time;      // host time when pause began

  char name[64];       // map short name
  char modelname[64];  // "maps/<name>.bsp"
  cmodel_t* worldmodel;
  uint32_t map_checksum;
  uint32_t map_checksum2;
  char sky[32];

  const char* model_precache[MAX_MODELS];  // entry 0 is ""
  const char* sound_precache[MAX_SOUNDS];  // entry 0 is ""
  cmodel_t* models[MAX_MODELS];            // brush models of the precache entries
  const char* lightstyles[MAX_LIGHTSTYLES];

  uint16_t model_player_checksum;
  uint16_t eyes_player_checksum;

  // Model indexes found at spawn for the update writer (-1 when absent).
  int player_modelindex;
  int spike_modelindex;
  int s_spike_modelindex;

  // Baselines of entities 0..MAX_TRANSLATIONS-1, kept here, not in edicts.
  entity_state_t baselines[MAX_TRANSLATIONS];

  // Every client's unreliable data, every client's reliable data, and the
  // staging buffer SV_Multicast sends.
  sizebuf_t datagram;
  uint8_t datagram_buf[MAX_DATAGRAM];
  sizebuf_t reliable_datagram;
  uint8_t reliable_datagram_buf[MAX_MSGLEN];
  sizebuf_t multicast;
  uint8_t multicast_buf[MAX_MSGLEN];

  // Signon: what every connecting client receives before it plays.
  sizebuf_t signon;  // writes into the current buffer
  int num_signon_buffers;
  int signon_buffer_size[MAX_SIGNON_BUFFERS];
  uint8_t signon_buffers[MAX_SIGNON_BUFFERS][MAX_DATAGRAM];

  // Entity-number translation for entities the protocol cannot number.
  int entmap[SV_MAX_EDICTS];
  translation_t translations[MAX_TRANSLATIONS];

  // The world's area tree.
  areanode_t areanodes[AREA_NODES];
  int numareanodes;

  // Intermission capture of the write builtins.
  bool intermission_running;
  int intermission_captured;  // coordinates captured so far, 0..3
  vec3_t intermission_origin;
  bool intermission_valid;

  bool loadgame;      // restored from a saved game
  bool cheats;        // cheats enabled for this level
  bool changelevel_issued;  // PF_changelevel ran once this level
};

// ------------------------------------------------------------ client slots

enum client_state_t : int { cs_free = 0, cs_zombie = 1, cs_connected = 2, cs_spawned = 3 };

struct delayed_packet_t;

// What went out to a client in one packet (by outgoing sequence modulo
// UPDATE_BACKUP): when, how long its acknowledgement took, and the entity
// states later packets are delta-coded against.
struct sent_frame_t {
  double senttime;  // server real time
  float ping_time;  // seconds; -1 until the client acknowledged it
  int num_entities;
  entity_state_t entities[MAX_PACKET_ENTITIES];
};

struct client_t {
  client_state_t state;
  int userid;
  char userinfo[MAX_INFO_STRING];
  char name[32];
  bool spectator;
  bool bot;
  int extensions;  // the announced *t_ext bits
  bool proxy;
  int messagelevel;

  netchan_t netchan;
  sizebuf_t datagram;  // 1450 bytes, overflow allowed
  uint8_t datagram_buf[MAX_DATAGRAM];

  edict_t* edict;  // entity slot + 1
  float spawn_parms[MAX_SPAWN_PARMS];

  double connection_started;  // real time of the connect
  double drop_time;           // real time it became a zombie
  double last_message;        // real time of the last packet read
  int namechange_count;
  double namechange_time;
  double delay;  // artificial packet delay, seconds
  delayed_packet_t* delayed;

  // Reliable data that did not fit the channel's message.
  int num_backbuf;
  int backbuf_size[MAX_BACK_BUFFERS];
  uint8_t backbuf_data[MAX_BACK_BUFFERS][MAX_MSGLEN];
  sizebuf_t backbuf;

  bool send_message;
  bool drop;  // dropped at the next send (stuffcmd "disconnect\n")
  bool sendinfo;  // the full client information goes out with the next message
  int chokecount;
  int old_frags;
  float entgravity;
  float maxspeed;
  int stats[MAX_STATS];
  double last_servertime;
  int spec_track;      // tracked player: slot + 1, 0 = none
  int delta_sequence;  // frame the client asked to delta from, -1 = none
  usercmd_t lastcmd;   // last move run, impulse cleared
  double localtime;    // real time of the last command
  bool jump_held;      // kept between moves
  int lossage;         // packet loss in percent, as the client reports it
  sent_frame_t frames[UPDATE_BACKUP];

  // Flood protection: server real times of the last chat messages (a ring
  // whose newest entry is chat_head) and the end of a silence.
  double chat_times[CHAT_HISTORY];
  int chat_head;
  double muted_until;

  // Line buffers of the print and command builtins.
  char sprint_buf[256];
  int sprint_level;
  char stufftext_buf[256];

  FILE* download;
  int download_size;
  int download_sent;
  FILE* upload;
  // A requested screenshot: the file it goes to (made by the server), and
  // who asked for it when that was a remote console.
  char upload_name[64];
  netadr_t snap_from;
  bool remote_snap;
};

// ------------------------------------------------------------ persistent state

// The frag log: lines the program logs, in two buffers that take turns,
// so that a reader asking with the previous sequence gets what it missed.
struct fraglog_t {
  sizebuf_t buf[2];  // the current one is sequence & 1
  uint8_t data[2][MAX_DATAGRAM];
  int sequence;      // starts at 1
  double switch_time;
  FILE* file;        // the frag log file; the reply is given only while it is open
};

struct server_static_t {
  int spawncount;
  int serverflags;
  double realtime;
  client_t clients[MAX_CLIENTS];
  fraglog_t fraglog;
};

extern server_t sv;
extern server_static_t svs;
extern char localinfo[MAX_SERVERINFO_STRING];
extern char serverinfo[MAX_SERVERINFO_STRING];
extern client_t* host_client;  // the client being handled
extern edict_t* sv_player;     // its entity
extern double sv_frametime;    // length of the current physics tic

// Flood protection of chat: after floodprot_messages messages within
// floodprot_seconds seconds the talker is silenced for floodprot_silence
// seconds; 0 messages turns it off.
extern int floodprot_messages, floodprot_seconds, floodprot_silence;

// Asked for every datagram that is not from the loopback: true when the
// sender is refused (the IP filter sets it; null admits everybody).
extern bool (*sv_filter_packet)(const netadr_t& from);

// The movement variables, snapshot at level spawn (the shared movement
// code defines them).
extern movevars_t movevars;

extern cvar_t sv_mintic, sv_maxtic, sv_maxvelocity, sv_gravity, sv_stopspeed, sv_maxspeed, sv_spectatormaxspeed,
    sv_accelerate, sv_airaccelerate, sv_wateraccelerate, sv_friction, sv_waterfriction, sv_cheats, sv_loadentfiles,
    deathmatch, coop, skill, teamplay, sv_phs, sv_paused;
// Connections.
extern cvar_t password, spectator_password, rcon_password, maxclients, maxspectators, sv_timeout, sv_zombietime,
    sv_maxrate, sv_pausable;
// Client commands and moves.
extern cvar_t sv_minping, sv_mapcheck, sv_maxpitch, sv_minpitch, sv_spectalk, allow_download, allow_download_skins,
    allow_download_models, allow_download_sounds, allow_download_maps, allow_download_gfx, allow_download_other,
    allow_download_pakmaps, floodprotmsg, pm_bunnyspeedcap, pm_ktjump, pm_slidefix, pm_airstep, pm_pground;
// Updates.
extern cvar_t sv_nailhack, sv_fastconnect;

// ------------------------------------------------------------ edict helpers

inline int ED_Number(const edict_t* e) { return NUM_FOR_EDICT(e); }
// The entity an entity-valued field names (the world for 0 and bad values).
edict_t* SV_FieldEdict(edict_t* e, int field);
const char* SV_ClassName(edict_t* e);

// ------------------------------------------------------------ world links and traces

void SV_ClearWorld();
void SV_UnlinkEdict(edict_t* ent);
void SV_LinkEdict(edict_t* ent, bool touch_triggers);
int SV_AreaEdicts(const vec3_t mins, const vec3_t maxs, edict_t** list, int maxcount, int areatype);
void SV_TouchLinks(edict_t* ent);
// Contents code of the world's hull 0 at p.
int SV_PointContents(const vec3_t p);
// The world when ent's box at its origin is stuck in something, else null.
edict_t* SV_TestEntityPosition(edict_t* ent);
hull_t* SV_HullForEntity(edict_t* ent, const vec3_t mins, const vec3_t maxs, vec3_t offset);
trace_t SV_ClipMoveToEntity(edict_t* ent, const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end);
trace_t SV_Move(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end, int type,
                edict_t* passedict);

// ------------------------------------------------------------ level spawning and signon

void SV_SpawnServer(const char* mapname, bool devmap);
// 0 for a null or empty name; else its model precache index (1..255);
// Host_Error("SV_ModelIndex: model %s not precached") when absent.
int SV_ModelIndex(const char* name);
// Sound precache index of name (1..255), 0 when absent.
int SV_SoundIndex(const char* name);
void SV_FlushSignon();
int SV_TranslateEntnum(int num);
uint16_t SV_CheckModel(const char* path);
void SV_SaveSpawnparms();
void SV_CreateBaseline();

// ------------------------------------------------------------ physics

void SV_Frame(double time);
void SV_RunPhysics();
void SV_Physics(edict_t* ent);
bool SV_RunThink(edict_t* ent);
void SV_Impact(edict_t* e1, edict_t* e2);
trace_t SV_PushEntity(edict_t* ent, const vec3_t push);
int SV_FlyMove(edict_t* ent, float time, trace_t* steptrace, int type);
void SV_CheckVelocity(edict_t* ent);
int ClipVelocity(const vec3_t in, const vec3_t normal, vec3_t out, float overbounce);
void SV_CheckWaterTransition(edict_t* ent);
void SV_RunNewmis();

// Monster movement for the builtins (walkmove, movetogoal, checkbottom).
bool SV_CheckBottom(edict_t* ent);
bool SV_movestep(edict_t* ent, const vec3_t move, bool relink);
bool SV_StepDirection(edict_t* ent, float yaw, float dist);
void SV_NewChaseDir(edict_t* actor, edict_t* enemy, float dist);
bool SV_CloseEnough(edict_t* ent, edict_t* goal, float dist);
// Builtin 67: the mover is the global self, the distance parameter 0.
void SV_MoveToGoal();

// ------------------------------------------------------------ messages to clients

// Reliable blocks for one client: Begin starts a private block with the
// message id, the writers append to it, FinishWrite queues it (in the
// channel's message, or in the back buffers when that is full). One block
// is built at a time.
void ClientReliableWrite_Begin(client_t* cl, int c);
void ClientReliable_FinishWrite(client_t* cl);
void ClientReliableWrite_Angle(client_t* cl, float f);
void ClientReliableWrite_Angle16(client_t* cl, float f);
void ClientReliableWrite_Byte(client_t* cl, int c);
void ClientReliableWrite_Char(client_t* cl, int c);
void ClientReliableWrite_Float(client_t* cl, float f);
void ClientReliableWrite_Coord(client_t* cl, float f);
void ClientReliableWrite_Long(client_t* cl, int c);
void ClientReliableWrite_Short(client_t* cl, int c);
void ClientReliableWrite_String(client_t* cl, const char* s);
void ClientReliableWrite_SZ(client_t* cl, const void* data, int len);
// Moves waiting back-buffer data into the channel when it fits.
void SV_ClientReliableCheckBackbuf(client_t* cl);

void SV_ClientPrintf(client_t* cl, int level, const char* fmt, ...) TARNEX_PRINTF(3, 4);
void SV_BroadcastPrintf(int level, const char* fmt, ...) TARNEX_PRINTF(2, 3);
void SV_BroadcastCommand(const char* fmt, ...) TARNEX_PRINTF(1, 2);

// to >= MULTICAST_KINDS: Host_Error("SV_Multicast: bad to: %i").
void SV_Multicast(const vec3_t origin, int to);
void SV_StartSound(edict_t* entity, int channel, const char* sample, int volume, float attenuation,
                   client_t* to_client);
void SV_StartParticle(const vec3_t org, const vec3_t dir, int color, int count, int replacement_te,
                      int replacement_count);

// The level's one datagram for everybody's reliable stream: data that
// would not fit any more first sends what it holds on to every client.
void SV_ReliableDatagramWrite(const void* data, int len);

// Console output captured while a remote console or a status request
// runs (RD_PACKET, to the sender of the request) or while a client's
// command runs (RD_CLIENT, to host_client as a print).
enum redirect_t : int { RD_NONE = 0, RD_CLIENT = 1, RD_PACKET = 2 };
void SV_BeginRedirect(redirect_t target);
void SV_EndRedirect();
// Where console output goes now (listings that differ for a remote
// requester ask this).
redirect_t SV_Redirected();

// End of every server frame: every client that sent a packet this frame
// gets its update (reliable data and, when spawned, the world as it sees it).
void SV_SendClientMessages();
// Marks every client in state 2 or 3 to be sent, then sends.
void SV_SendMessagesToAll();
// Frags, ping, loss, time in the game and the user information of cl
// (without private keys) appended to buf; nothing for a free slot while
// sv_fastconnect is set.
void SV_FullClientUpdate(client_t* cl, sizebuf_t* buf);
// The same, queued reliably to one client.
void SV_FullClientUpdateToClient(client_t* cl, client_t* to);
int SV_CalcPing(client_t* cl);
// Players, entities and nails cl can see, against the frame it acknowledged.
void SV_WriteEntitiesToClient(client_t* cl, sizebuf_t* msg);

// ------------------------------------------------------------ connections

// Reads every waiting datagram: requests, and each client's packets
// (moves run at once).
void SV_ReadPackets();
void SV_ConnectionlessPacket();
void SV_DropClient(client_t* cl);
void SV_CheckTimeouts();
// Name, rate and message level from the user information; a name
// changed too often kicks the client (its state is then no longer 2 or 3).
void SV_ExtractFromUserinfo(client_t* cl);
int SV_BoundRate(int rate);
int SV_GenerateUserID();
// Watches password, spectator_password, sv_maxrate and the pitch limits.
void SV_CheckVars();
// Keys the server never keeps, shows or passes on from a user's
// information: the passwords a client sends to get in.
bool SV_IsPrivateUserinfoKey(const char* key);
// Equal texts, compared in time that does not depend on where they differ.
bool SV_PasswordMatches(const char* given, const char* expected);
// A password variable is in force: not empty and not "none".
bool SV_PasswordInForce(const cvar_t& var);

// ------------------------------------------------------------ client commands and moves

// One received datagram of host_client (from the socket or its delay queue).
void SV_ExecuteClientMessage(client_t* cl);
// One text command of host_client.
void SV_ExecuteUserCommand(const char* text);
void SV_RunCmd(const usercmd_t* cmd);
void SV_PostRunCmd();
// The physents near the move (world first) for the player being moved.
void AddLinksToPmove(playermove_t* pm, areanode_t* node);
void SV_SpawnSpectator();
// Closes a client's download and upload files.
void SV_CloseTransfers(client_t* cl);

// ------------------------------------------------------------ module

// The server's row of the host's module table (start-up, shutdown with
// "Server quit\n", end of game, clear memory, errors with "server
// crashed: %s\n", the server frame).
extern const host_module_t sv_module;

// Registers the server's variables and commands and fills pr_engine.
void SV_Init();
// Ends the level: the final message to clients, then everything cleared.
void SV_Shutdown(const char* finalmessage);
void SV_FinalMessage(const char* message);
// The host's clear-memory step: the level's pointers into the hunk go.
void SV_ClearMemory();
bool SV_Active();
