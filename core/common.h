// The command-line argument table and console printing with its log file.
//
// Every console message goes through Com_Print: it reaches the print hook
// when one is set (remote console capture) and nothing else; otherwise the
// dedicated console (Sys_Printf), the log file <gamedir>/vconsole.log while
// `logfile` is non-zero, and the console sink (the console module, once it
// is running).
#pragma once

#include "core/text.h"
#include "core/cvar.h"

constexpr int MAX_NUM_ARGVS = 50;

// Stores up to 50 arguments; a null one reads as "", as does every index at
// or past the count.
void COM_InitArgv(int argc, const char* const* argv);
// Index (>= 1) of the first argument after the program name equal to name
// (case-sensitive), else 0.
int COM_CheckParm(const char* name);
int COM_ArgCount();
const char* COM_ArgAt(int i);

void Com_Print(const char* fmt, ...) TARNEX_PRINTF(1, 2);
void Com_DevPrint(const char* fmt, ...) TARNEX_PRINTF(1, 2);
// 16-bit text: the console gets it unchanged; hook, dedicated console and log
// get 8-bit text with characters above 255 as '?'.
void Com_PrintWide(const char16_t* text);

using print_hook_t = void (*)(const char* text);
void Com_SetPrintHook(print_hook_t hook);
void Com_ClearPrintHook();

// Where printed text goes once the console module runs; none by default.
using console_sink_t = void (*)(const char* text);
using console_sink_wide_t = void (*)(const char16_t* text);
void Com_SetConsoleSink(console_sink_t sink, console_sink_wide_t wide_sink);

// Called once the game directory is settled (end of FS_InitSearchPaths).
// Until then the log does not open; text printed meanwhile while `logfile`
// is on is kept (up to 64 KiB) and written first when it does.
void Com_BeginLog();
// Sets `logfile` to 0 when it is non-zero, which closes the log.
void Com_CloseLog();
// Closes the log, forgets text kept for it and the print hook: printing as
// before start-up (tests restart the core in one process).
void Com_Reset();
// Registers `developer`, `logfile` and the `path` command.
void Com_RegisterCommon();

extern cvar_t developer;
extern cvar_t logfile;
