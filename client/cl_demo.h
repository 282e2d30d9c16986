// Demos: recording what the client receives (and the commands it sends)
// into ".ksd" files, and playing ".ksd" and multi-view ".mvd" files back
// through the ordinary parser in place of the network; time demos, the
// demo loop, and packed ".ksz" demos unpacked by an outside program.
//
// Recording: off --record while disconnected--> armed (the next
// connection's datagrams are written) --; off --record/easyrecord while
// active--> the start-up blocks, then every datagram and command; either
// --stop or disconnect--> the end-of-demo block, off.
//
// Playback: playdemo --> ca_demostart --> (the recorded messages drive
// the usual states) --> the end-of-demo marker or disconnect --> the next
// demo of the loop, or idle. A packed demo first waits for the outside
// program (no message is read meanwhile), then plays its unpacked file,
// which is removed when playback stops.
//
// Invariants:
//  1. Every length and count read from a demo is checked against what the
//     file holds and against the buffer it fills before anything is read
//     into it; a block cut short or lying about its size ends playback
//     with a game error, never a read past the file or the buffer.
//  2. The demo clock is the host's (cl_frametime.democlock); cls.demotime
//     mirrors it whenever this module reads or sets it.
//  3. A file name that comes from server text is a plain game path
//     (FS_IsSafeGamePath) before it is opened, written or unpacked; names
//     this module writes always are.
#pragma once

#include <cstdint>

#include "client/client.h"

constexpr int MAX_DEMOS = 8;          // the demo loop's list
constexpr int MAX_DEMONAME = 64;      // list names hold at most 63 characters
constexpr int DEMO_STARTUP_SIZE = 1450;  // the start-up blocks' buffer
constexpr int DEMO_STARTUP_FLUSH = 725;  // flushed once it holds more than this

// Block types of ".ksd" files (and the low 3 bits of ".mvd" kinds).
enum demo_block_t : int {
  dem_cmd = 0,
  dem_read = 1,
  dem_set = 2,
  dem_multiple = 3,
  dem_single = 4,
  dem_stats = 5,
  dem_all = 6,
};

// Registers the demo commands and fills the client's demo seams.
void CL_InitDemo();
// Forgets every state of the module (tests begin each case from here).
void CL_ResetDemo();

// The seams of client.h and cl_input.h.
bool CL_GetDemoMessage();
void CL_WriteDemoMessage(const sizebuf_t* msg);
void CL_WriteDemoCmd(const usercmd_t* cmd);
void CL_Stop_f();
void CL_StopPlayback();
void CL_NextDemo();

// Multi-view playback follows one player (-1 none). The view, the
// statistics and the player's own messages are those of the followed
// player; the jump button moves on to the next one.
int CL_DemoTrackedPlayer();
void CL_DemoTrack(int player);
// The next player after the followed one that has a name and plays.
void CL_DemoTrackNext();
// A statistic read from a multi-view demo: stored for the player whose
// statistics the demo is sending; true when it applies to the client's
// own (the followed player's).
bool CL_DemoMvdStat(int stat, int value);
// What a multi-view demo last said of a player's statistic.
int CL_DemoMvdPlayerStat(int player, int stat);

// Time demo results (for tests and the benchmark): frames and seconds of
// the last finished time demo, -1 before any.
struct timedemo_result_t {
  int frames = -1;
  double seconds = -1;
};
extern timedemo_result_t cl_timedemo_result;

// ------------------------------------------------------------ packed demos (cl_demo_proxa.cpp)

// Starts unpacking name (ends in ".ksz"); the playback state is set up
// as for an ordinary demo. False (with the message printed) when nothing
// can be played.
bool CL_UnpackDemo(const char* name);
// Polls the outside program; reopens its result when it has finished.
void CL_CheckProxaProcess();
// A packed demo's unpacked file is still being written.
bool CL_ProxaWaiting();
// Playback stopped: the unpacked file goes when it was ours.
void CL_ProxaPlaybackStopped();
void CL_ResetProxa();
// proxa_dir's change hook: the directory of an outside program is never
// taken from server text.
void CL_ProxaDirChanged(cvar_t* var, const char* string, bool* cancel);

// Shared by the two files: opens path (outside the game file system) as
// the demo being played and sets playback up from its start.
bool CL_DemoOpenAbsolute(const char* path);
// The playback set-up of a newly opened (or awaited) demo.
void CL_DemoBeginPlayback(bool mvd);
