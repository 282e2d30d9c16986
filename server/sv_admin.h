// Server administration and bots: the operator's commands (kick, status,
// server and local information, user information, chat from the console,
// game directories, flood protection, screenshots of players), the IP
// filter list, the master servers that hear of this server, the frag log
// that statistics tools read, saved games of single-player levels, pause,
// and bots (client slots the game program drives).
//
// The rest of the server reaches administration through these calls; each
// is made at one place, named with it.
#pragma once

#include <cstdint>

#include "net/net.h"
#include "server/server.h"

// ------------------------------------------------------------ start-up and the frame

// Registers the variables and commands (dedicated-only and local-only ones
// by the mode) and fills the builtins' CreateBot, TogglePause and LogFrag
// hooks and the connection code's packet filter. From SV_Init.
void SV_InitAdmin();
// Early in every server frame, after time advanced: the frag-log
// buffers take turns when one is full enough or old enough.
void SV_AdminBeginFrame();
// At the end of every server frame: heartbeats to the masters when due,
// and the frame's share of the busy time for the status listing.
void SV_AdminEndFrame();
// One datagram read by the server (for the packets/frame figure).
void SV_CountPacket();
// Server shutdown: every master hears that the server is gone and the frag
// log file is closed. From SV_Shutdown.
void SV_AdminShutdown();

// ------------------------------------------------------------ IP filters

constexpr int MAX_IPFILTERS = 1024;

// "1": senders that match a filter are refused; "0": only they are admitted.
extern cvar_t filterban;

// Whether a datagram from this sender is refused: filterban when a filter
// matches it, the opposite otherwise. Loopback senders are the caller's to
// let through.
bool SV_FilterPacket(const netadr_t& from);
// The number of filters in the list.
int SV_IPFilterCount();
// Empties the list (a fresh start for tests; the operator uses removeip).
void SV_ClearIPFilters();

// ------------------------------------------------------------ masters and the frag log

constexpr int MAX_MASTERS = 8;
constexpr int PORT_MASTER = 27000;
constexpr double HEARTBEAT_SECONDS = 300;
// A frag-log buffer switches when it holds more than this at a frame...
constexpr int FRAGLOG_SWITCH_SIZE = 1322;
// ...or when it is not empty and this long has passed since the last switch.
constexpr double FRAGLOG_SWITCH_SECONDS = 600;

// One line for the frag log: into the current buffer, which switches first
// when the line would not fit beside the "log" reply's header, and into
// the frag log file while one is open.
void SV_LogFrag(const char* line);
// Whether a frag log file is open (the "log" request is answered only then).
bool SV_FragLogFileOpen();

// ------------------------------------------------------------ pause

// Toggles the pause bit of the game program (by_program, bit 2) or of a
// user's request (bit 1); sv_paused takes the new state, message (when not
// null) is broadcast, and every connected client hears the new state.
void SV_TogglePause(bool by_program, const char* message);

// ------------------------------------------------------------ bots

// A bot in the first free slot, or the world when the players' slots are
// all taken (maxclients) or no slot is free.
edict_t* SV_CreateBot(const char* name);
// Frees a bot's slot, running the program's disconnect hook when it was in
// the game (SV_DropClient's path for bots).
void SV_RemoveBot(client_t* cl);
// Every physics tic and every paused frame: new bots enter the game, and
// each bot in it runs one move built from its entity's fields (not while
// paused).
void SV_RunBots();

// ------------------------------------------------------------ saved games

constexpr int SAVEGAME_VERSION = 6;
// The longest entity or globals block a saved game may hold.
constexpr int SAVEGAME_MAX_BLOCK = 32767;

// ------------------------------------------------------------ between the administration files

void SV_InitIPFilters();
void SV_InitMasters();
void SV_InitSaveGames();
// Heartbeats when due (from SV_AdminEndFrame).
void SV_MasterFrame();
// The frag-log switch by size and age (from SV_AdminBeginFrame).
void SV_FragLogFrame();
// "C" to every master and the frag log file closed (from SV_AdminShutdown).
void SV_MasterShutdown();
