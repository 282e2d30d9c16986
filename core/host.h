// The host: ordered start-up of every module, one frame of the loop, the
// abort path that ends a game but not the program, and orderly shutdown.
//
// States: start-up (until host_initialized), running, aborting (inside
// Host_Error, back to running at the frame's abort point), shutting down,
// exited. Host_Error unwinds by throwing host_abort_t, which Host_Frame
// catches; before start-up completes and in dedicated mode it is fatal.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/cvar.h"
#include "core/frametime.h"
#include "core/text.h"

constexpr int MINIMUM_MEMORY = 0x550000;

// Thrown by Host_Error and Host_Abort, caught at the top of Host_Frame.
struct host_abort_t {};

extern bool dedicated;
extern bool winnt;
extern bool host_initialized;
extern int host_hunklevel;
extern double host_time;
extern int host_framecount;
// Set by the game server while a level runs.
extern bool host_server_active;

extern cvar_t host_speeds;
extern cvar_t cl_writecfg;
extern cvar_t mapname;

// The subsystems above the core start and stop through this table, which
// the program's entry fills, so the core never includes their headers.
// Every hook may be null.
struct host_module_t {
  const char* name;
  void (*init)();          // start-up step 8, in table order
  void (*shutdown)();      // Host_Shutdown, in reverse order
  void (*end_game)();      // Host_EndGame, in reverse order
  void (*clear_memory)();  // Host_ClearMemory, before the hunk is freed
  // Host_Error, with its message, before the frame unwinds (or the
  // dedicated server ends): the local server shuts down.
  void (*error)(const char* message);
  // The server frame: every dedicated frame, and every client physics
  // frame with its physics time.
  void (*frame)(double time);
};
// Also forgets the early start step below.
void Host_SetModules(const host_module_t* modules, int count);
// The client's keys and console, which start at step 5 of Host_Init
// (after the file system, before the default bindings and config.cfg run),
// not in dedicated mode. Set after Host_SetModules.
void Host_SetEarlyStart(void (*start)());

// The client's steps of the client frame, around the host's timing and
// its own steps (keys, main buffer, server frame, server buffer). The
// client fills it when it starts; every entry may be null.
struct host_client_frame_t {
  void (*inputs)(frametime_input_t* in);  // before the timing: demo, pause, maxfps, rate
  void (*read_packets)();                 // physics frame: after the server frame
  void (*send)();                         // physics frame: after the server buffer
  void (*turn)();                         // a frame without physics: view turning
  void (*update)();                       // every frame that ran, at its end
};
void Host_SetClientFrame(const host_client_frame_t* steps);

void Host_Init(int argc, const char* const* argv, int default_memory);
// Command buffers, commands, variables and the common services (developer,
// logfile, path): what every program of the project needs first, the game
// and its tools, tests and benchmarks alike. The hunk is set up before.
void Host_InitCore();
// Takes the core back to its state before start-up: no commands, aliases
// or variables, empty buffers, the log closed, the host's flags, clocks and
// module table cleared. One process can then start the core again, as the
// tests do case after case. The hunk is left to the next Hunk_Setup.
void Host_ResetCore();
void Host_Frame(double time);
// Dedicated mode: queues the console's completed lines and executes the
// main buffer (the server frame calls it at its turn).
void Host_DedicatedConsole();
[[noreturn]] void Host_Error(const char* fmt, ...) TARNEX_PRINTF(1, 2);
[[noreturn]] void Host_Abort();
void Host_EndGame();
void Host_Shutdown();
void Host_ClearMemory();
void Host_WriteConfiguration();
// Writes the configuration file format to path (relative to the base
// directory); used by Host_WriteConfiguration and the writeconfig command.
void Host_WriteConfigFile(const char* path);
// Writes the key bindings section of the configuration (set by the keys
// module; null: the section stays empty).
using host_bindings_writer_t = void (*)(FILE* f);
void Host_SetBindingsWriter(host_bindings_writer_t writer);
void Host_ExecDefaults();
// The built-in default bindings, queued when default.cfg is absent or stock.
const char* Host_DefaultBindings();

// "0.17 (build N)".
const char* version_string();
// Build number from a build date in __DATE__ form ("Dec 17 2009" -> 3649).
int Host_BuildNumber(const char* date);
int build_number();
// The memory size the command line asks for (-minmemory, -heapsize, -mem).
int64_t Host_MemorySize(int default_memory);
