// The host: start-up order, the frame, the abort and shutdown paths, the
// configuration file and the version.
//
// Start-up runs the modules that exist in a fixed order (commands and
// variables before anything that reads scripts, the file system before the
// scripts, everything else after the command line's +set pairs), so that
// a script may name a variable before its module registers it.
#include "core/host.h"

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "core/checksum.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/frametime.h"
#include "core/fs.h"
#include "core/hunk.h"
#include "core/sys.h"

bool dedicated = false;
bool winnt = false;
bool host_initialized = false;
int host_hunklevel = 0;
double host_time = 0;
int host_framecount = 0;
bool host_server_active = false;

cvar_t host_speeds{"host_speeds", "0"};
cvar_t cl_writecfg{"cl_writecfg", "1"};
cvar_t mapname{"mapname", "", CVAR_ROM};

namespace {

bool error_guard = false;
bool shutdown_guard = false;
std::unique_ptr<unsigned char[]> memory_block;
frametime_input_t frame_input;
const host_module_t* modules = nullptr;
int module_count = 0;
const host_client_frame_t* client_steps = nullptr;
void (*early_start)() = nullptr;
double speeds_stamp3 = 0;

constexpr const char VERSION_NUMBER[] = "0.17";
// Block checksum of the stock 1914-byte default.cfg of the base game data
// (data/ka1/pak0/default.cfg); that file only restates the built-in
// bindings, so it is skipped in their favour.
constexpr uint32_t STOCK_DEFAULT_CFG_CHECKSUM = 0x59189f6a;
constexpr int STOCK_DEFAULT_CFG_SIZE = 1914;

constexpr const char DEFAULT_BINDINGS[] =
    "unbindall\n"
    "bind w +forward;bind s +back;bind a +moveleft;bind d +moveright;"
    "bind c +movedown;bind alt +movedown;bind space +jump;bind enter +jump;"
    "bind ctrl +attack;bind mouse1 +attack;bind mouse2 impulse 8;bind mouse3 impulse 3 2;"
    "bind shift impulse 7;bind f impulse 6;bind uparrow +forward;bind downarrow +back;"
    "bind leftarrow +left;bind rightarrow +right;bind del +lookdown;bind pgdn +lookup;"
    "bind end centerview;bind 1 impulse 1;bind 2\timpulse 2;bind 3\timpulse 3;"
    "bind 4\timpulse 4;bind 5\timpulse 5;bind 6\timpulse 6;bind 7\timpulse 7;"
    "bind 8\timpulse 8;bind 9 impulse 9;bind / impulse 10;bind [ impulse 12;"
    "bind ] impulse 10;bind mwheelup impulse 12;bind mwheeldown impulse 10;"
    "bind F1 help;bind F2 menu_save;bind F3 menu_load;bind F4 menu_options;"
    "bind F5 menu_multiplayer;"
    "bind F6 \"echo Quicksaving...; wait; save quick\";"
    "bind F9 \"echo Quickloading...; wait; load quick\";"
    "bind F10 quit;bind F12 screenshot;bind tab +showscores;bind pause pause;"
    "bind ~ toggleconsole;bind `\ttoggleconsole;bind t\tmessagemode;bind y\tmessagemode2;"
    "bind +\tsizeup;bind =\tsizeup;bind - sizedown;bind KP_PLUS sizeup;bind KP_MINUS sizedown;";

const char* BuildTimeAndDate() { return __TIME__ " " __DATE__; }

void PrintBuildLine() { Com_Print("Exe: %s\n", BuildTimeAndDate()); }

void Host_Version_f() {
  Com_Print("Tarnex version: %s\n", version_string());
  PrintBuildLine();
}

void Host_Quit_f() {
  if (dedicated) Com_Print("Shutting down.\n");
  Sys_Quit();
}

void Host_InitMemory(int default_memory) {
  int64_t size = Host_MemorySize(default_memory);
  if (size < MINIMUM_MEMORY)
    Sys_Error("Only %4.1f megs of memory reported, can't execute game", static_cast<double>(size) / 1048576.0);
  // The hunk counts in int; a larger request cannot be honoured either.
  if (size > INT_MAX) Sys_Error("Not enough memory free; check disk space");
  memory_block.reset(new (std::nothrow) unsigned char[static_cast<size_t>(size)]);
  if (!memory_block) Sys_Error("Not enough memory free; check disk space");
  Hunk_Setup(memory_block.get(), static_cast<int>(size));
}

// Console lines queued per frame: a stream that never pauses must not keep
// a frame from ending.
constexpr int CONSOLE_LINES_PER_FRAME = 64;

void Host_ReadConsole() {
  for (int i = 0; i < CONSOLE_LINES_PER_FRAME; ++i) {
    const char* line = Sys_ConsoleInput();
    if (!line) break;
    Cbuf_AddText(line);
    Cbuf_AddText("\n");
  }
}

// Runs the modules' server frames; false when no module has one.
bool Host_RunFrameHooks(double time) {
  bool any = false;
  for (int i = 0; i < module_count; ++i) {
    if (!modules[i].frame) continue;
    modules[i].frame(time);
    any = true;
  }
  return any;
}

// The server frame reads the console itself; without a server module
// console lines still run as they arrive.
void Host_DedicatedFrame(double time) {
  if (!Host_RunFrameHooks(time)) Host_DedicatedConsole();
}

void Host_ClientFrame(double time) {
  const host_client_frame_t none{};
  const host_client_frame_t& c = client_steps ? *client_steps : none;
  if (c.inputs) c.inputs(&frame_input);
  if (!FrameTime_Advance(cl_frametime, frame_input, time)) return;
  if (cl_frametime.physframe) {
    Sys_SendKeyEvents();
    // Without a window the text console stands in for the game console.
    Host_ReadConsole();
    Cbuf_Execute();
    Host_RunFrameHooks(cl_frametime.physframetime);
    if (c.read_packets) c.read_packets();
    Cbuf_ExecuteEx(&cbuf_server);
    if (c.send) c.send();
  } else if (c.turn) {
    c.turn();
  }
  if (c.update) c.update();
  double stamp1 = 0, stamp2 = 0;
  if (host_speeds.value != 0) stamp1 = Sys_DoubleTime();
  if (host_speeds.value != 0) stamp2 = Sys_DoubleTime();
  if (host_speeds.value != 0) {
    double stamp3 = Sys_DoubleTime();
    int server = static_cast<int>((stamp1 - speeds_stamp3) * 1000);
    int gfx = static_cast<int>((stamp2 - stamp1) * 1000);
    int snd = static_cast<int>((stamp3 - stamp2) * 1000);
    speeds_stamp3 = stamp3;
    Com_Print("%3i tot %3i server %3i gfx %3i snd\n", server + gfx + snd, server, gfx, snd);
  }
  ++host_framecount;
}

}  // namespace

int Host_BuildNumber(const char* date) {
  static const char* const months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  static const int mday[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int m = 0, days = 0;
  for (; m < 11; ++m) {
    if (std::strncmp(date, months[m], 3) == 0) break;
    days += mday[m];
  }
  int day = std::atoi(date + 4);
  int year = std::atoi(date + 7);
  int b = days + day - 1;
  b += static_cast<int>((year - 1901) * 365.25);
  if ((year - 1900) % 4 == 0 && m > 1) b += 1;
  return b - 36148;
}

int build_number() {
  static const int b = Host_BuildNumber(__DATE__);
  return b;
}

const char* version_string() {
  static char text[64];
  Str_FormatTo(text, sizeof text, "%s (build %i)", VERSION_NUMBER, build_number());
  return text;
}

int64_t Host_MemorySize(int default_memory) {
  int64_t size = COM_CheckParm("-minmemory") ? MINIMUM_MEMORY : default_memory;
  if (int p = COM_CheckParm("-heapsize"); p && p + 1 < COM_ArgCount())
    size = int64_t{COM_Atoi(COM_ArgAt(p + 1))} * 1024;
  if (int p = COM_CheckParm("-mem"); p && p + 1 < COM_ArgCount())
    size = int64_t{COM_Atoi(COM_ArgAt(p + 1))} * 1048576;
  return size;
}

const char* Host_DefaultBindings() { return DEFAULT_BINDINGS; }

void Host_ExecDefaults() {
  const void* data = FS_LoadToTemp("default.cfg");
  bool stock = data && fs_filesize == STOCK_DEFAULT_CFG_SIZE &&
               Com_BlockChecksum(data, fs_filesize) == STOCK_DEFAULT_CFG_CHECKSUM;
  if (data) Hunk_FreeTemp();
  if (!data || stock) Cbuf_AddText(DEFAULT_BINDINGS);
  else Cbuf_AddText("exec default.cfg\n");
}

void Host_ResetCore() {
  Cmd_Reset();
  Cvar_Reset();
  Com_Reset();
  Cbuf_Init();
  dedicated = false;
  host_initialized = false;
  host_hunklevel = 0;
  host_time = 0;
  host_framecount = 0;
  host_server_active = false;
  error_guard = false;
  shutdown_guard = false;
  modules = nullptr;
  module_count = 0;
  client_steps = nullptr;
  speeds_stamp3 = 0;
  frame_input = frametime_input_t{};
  cl_frametime = frametime_t{};
}

void Host_InitCore() {
  Cbuf_Init();
  Cmd_Init();
  Cvar_Init();
  Com_RegisterCommon();
}

void Host_Init(int argc, const char* const* argv, int default_memory) {
  // 1. Arguments and mode.
  COM_InitArgv(argc, argv);
  dedicated = COM_CheckParm("-dedicated") != 0;

  // 2. The one memory block.
  Host_InitMemory(default_memory);

  // 3 and 4. Command buffers, commands, variables, common services, and
  // the host's own.
  Host_InitCore();
  Cmd_AddCommand("version", Host_Version_f);
  Cmd_AddCommand("quit", Host_Quit_f);
  Cvar_Register(&host_speeds);
  Cvar_Register(&cl_writecfg);
  FrameTime_Init();
  Cmd_AddLegacyCommand("demotimescale", "cl_demospeed");

  // 5. Keys and bindings, the file system, the console.
  FS_InitSearchPaths();
  if (!dedicated && early_start) early_start();

  // 6. Client: default bindings and the saved configuration.
  if (!dedicated) {
    Host_ExecDefaults();
    Cbuf_AddText("exec config.cfg\n");
    Cbuf_Execute();
  }

  // 7. The command line's +set pairs override saved settings.
  Cmd_StuffSetCmds();
  Cbuf_Execute();

  // 8. Network, channel, collision model, server, client (with video,
  //    sound, input, view and menus), in that order.
  for (int i = 0; i < module_count; ++i)
    if (modules[i].init) modules[i].init();
  Cvar_Register(&mapname);

  // 9. Settings no module claimed are dropped.
  Cvar_CleanUpTempVars();

  // 10. The level mark: Host_ClearMemory frees back to it.
  Hunk_Alloc(0, "-HOST_HUNKLEVEL-");
  host_hunklevel = Hunk_GetLowMark();

  // 11. Running.
  host_initialized = true;
  PrintBuildLine();
  Com_Print("%4.1f megs RAM used.\n", static_cast<double>(Hunk_Size()) / 1048576.0);
  Com_Print("\n========= Tarnex Initialized =========\n");

  if (dedicated) {
    // 12. Dedicated: server.cfg, the plus-commands, then a level.
    Cbuf_AddText("exec server.cfg\n");
    Cmd_StuffCmds();
    Cbuf_Execute();
    if (!host_server_active) Cmd_ExecuteString("map start");
    if (!host_server_active) Host_Error("Couldn't spawn a server");
  } else {
    // 13. Client: autoexec.cfg and the plus-commands run in the first frames.
    if (FS_Exists("autoexec.cfg")) Cbuf_AddText("exec autoexec.cfg\n");
    Cmd_StuffCmds();
    Cbuf_AddText("cl_warncmd 1\n");
  }
}

void Host_DedicatedConsole() {
  Host_ReadConsole();
  Cbuf_Execute();
}

void Host_Frame(double time) {
  try {
    host_time += time;
    if (dedicated) {
      Sys_SendKeyEvents();
      Host_DedicatedFrame(time);
    } else {
      Host_ClientFrame(time);
    }
  } catch (const host_abort_t&) {
    // Host_Error or Host_Abort: the rest of this frame is skipped.
  }
}

void Host_Error(const char* fmt, ...) {
  if (error_guard) Sys_Error("Host_Error: recursively entered");
  error_guard = true;
  Com_ClearPrintHook();

  char message[1024];
  va_list ap;
  va_start(ap, fmt);
  Str_VFormatTo(message, sizeof message, fmt, ap);
  va_end(ap);

  Com_Print("\n===========================\n");
  Com_Print("Host_Error: %s\n", message);
  Com_Print("===========================\n\n");

  for (int i = 0; i < module_count; ++i)
    if (modules[i].error) modules[i].error(message);

  if (dedicated) {
    Com_CloseLog();
    Sys_Error("%s", message);
  }
  if (!host_initialized) Sys_Error("Host_Error: %s", message);

  error_guard = false;
  throw host_abort_t{};
}

void Host_Abort() { throw host_abort_t{}; }

void Host_SetModules(const host_module_t* table, int count) {
  modules = table;
  module_count = count;
  early_start = nullptr;
}

void Host_SetClientFrame(const host_client_frame_t* steps) { client_steps = steps; }
void Host_SetEarlyStart(void (*start)()) { early_start = start; }

// Higher layers first, as at shutdown: the server's farewell is queued
// before the network empties its loopback queues.
void Host_EndGame() {
  for (int i = module_count - 1; i >= 0; --i)
    if (modules[i].end_game) modules[i].end_game();
}

void Host_ClearMemory() {
  for (int i = 0; i < module_count; ++i)
    if (modules[i].clear_memory) modules[i].clear_memory();
  Hunk_FreeToLowMark(host_hunklevel);
}

namespace {
host_bindings_writer_t bindings_writer = nullptr;
}  // namespace

void Host_SetBindingsWriter(host_bindings_writer_t writer) { bindings_writer = writer; }

void Host_WriteConfigFile(const char* path) {
  FILE* f = FS_OpenWrite(path);
  if (!f) {
    Com_Print("Couldn't write %s.\n", path);
    return;
  }
  std::fputs("// Generated by Tarnex\n", f);
  std::fputs("\n// Key bindings\n", f);
  if (bindings_writer) bindings_writer(f);
  std::fputs("\n// Variables\n", f);
  Cvar_WriteVariables(f);
  std::fputs("\n// Aliases\n", f);
  Cmd_WriteAliases(f);
  std::fclose(f);
}

void Host_WriteConfiguration() {
  if (!host_initialized || cl_writecfg.value == 0) return;
  char path[MAX_OSPATH];
  Str_FormatTo(path, sizeof path, "%s/config.cfg", fs_gamedirfile);
  Host_WriteConfigFile(path);
}

void Host_Shutdown() {
  if (shutdown_guard) {
    std::fputs("recursive shutdown\n", stdout);
    std::fflush(stdout);
    return;
  }
  shutdown_guard = true;
  if (!dedicated) Host_WriteConfiguration();
  for (int i = module_count - 1; i >= 0; --i)
    if (modules[i].shutdown) modules[i].shutdown();
  Com_CloseLog();
}
