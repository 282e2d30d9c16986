// The system layer of the host: process entry, fatal errors, normal exit,
// the clock and the dedicated server's text console. The operating-system
// work itself is in platform/.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/text.h"

// Process entry: joins argv[1..] with spaces, splits the result as the host
// splits a command line, chooses the mode and runs the frame loop for ever.
[[noreturn]] void Sys_Main(int argc, char** argv);

// Splits a raw command line: words are runs of characters above 32 other
// than 127. The result starts with an empty first entry and holds at most
// 49 words after it.
std::vector<std::string> Sys_SplitCommandLine(const std::string& raw);

// Single-instance guard and timer choice.
void Sys_Init();

// Fatal: orderly shutdown, the text on standard error and in a message box
// titled "Error", exit code 1.
[[noreturn]] void Sys_Error(const char* fmt, ...) TARNEX_PRINTF(1, 2);
// Normal exit: shutdown, release the console and the guard, exit code 0.
[[noreturn]] void Sys_Quit();
// Writes to the text console (at most 1023 characters) while it is active:
// in dedicated mode, and in a client that has no window.
void Sys_Printf(const char* fmt, ...) TARNEX_PRINTF(1, 2);

// Seconds since the first call (which returns 0).
double Sys_DoubleTime();
// Chooses the clock source (-nohwtimer selects the 32-bit millisecond one).
void Sys_InitTimer();

// Starts the text console on standard input and output.
void Sys_ConsoleInit();
void Sys_ConsoleShutdown();
bool Sys_ConsoleActive();
// One completed line of console input, or null. The pointer stays valid
// until the next call.
const char* Sys_ConsoleInput();
// Feeds console bytes through the line editor; the platform read calls
// this, and so can a test. Returns a completed line or null.
const char* Sys_ConsoleFeed(char c);

// Drains window messages and injected events (none until a window exists)
// and turns queued signals into "quit\n" on the main buffer.
void Sys_SendKeyEvents();
std::optional<std::u16string> Sys_GetClipboardText();

// What the layers above give the core: the window's event pump (run by
// Sys_SendKeyEvents) and the clipboard. Null puts back the default (no
// events, no clipboard).
using sys_event_pump_t = void (*)();
using sys_clipboard_t = std::optional<std::u16string> (*)();
void Sys_SetEventPump(sys_event_pump_t pump);
// Milliseconds the main loop waits before each frame (the client's window
// decides: longer in the background or minimised, none while active);
// null waits 1 ms, the dedicated server's wait.
using sys_idle_wait_t = int (*)();
void Sys_SetIdleWait(sys_idle_wait_t wait);
void Sys_SetClipboardSource(sys_clipboard_t source);

// Default memory size: available physical memory, at least 12 MiB, raised
// to half the total, capped at 16 MiB.
int Sys_DefaultMemory();

// Called with the text of a fatal error in place of the message box (tests).
using sys_error_hook_t = void (*)(const char* text);
void Sys_SetErrorHook(sys_error_hook_t hook);
