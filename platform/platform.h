// The thin layer over the operating system. Nothing above platform/
// includes OS headers; each service here has a POSIX back end (and, where a
// window or sound device is involved, an SDL back end plus a null one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// --- clock ---
// Monotonic seconds from an arbitrary origin.
double Plat_MonotonicSeconds();
// A 32-bit millisecond counter that wraps, as the old millisecond timer did.
uint32_t Plat_Milliseconds();
void Plat_SleepMilliseconds(int ms);

// --- memory status ---
void Plat_MemoryStatus(uint64_t* available, uint64_t* total);

// --- text console (standard input and output) ---
// Puts a terminal on standard input into character mode (no line
// buffering, no echo; signals and output processing stay on) and makes the
// descriptor non-blocking. Restored by Plat_ConsoleShutdown and at exit.
void Plat_ConsoleInit();
void Plat_ConsoleShutdown();
// Standard input is a terminal (typed input is echoed by the line editor).
bool Plat_ConsoleIsTerminal();
// Reads waiting bytes without blocking: count read, 0 when none is waiting,
// -1 at end of input, -2 on a read error.
int Plat_ConsoleRead(char* buf, int size);
void Plat_ConsoleWrite(const char* text, size_t len);
void Plat_ErrorWrite(const char* text);

// --- signals ---
// SIGINT is swallowed; SIGTERM, SIGHUP and SIGQUIT set a flag that the
// frame loop turns into "quit\n" (the handler does nothing else).
void Plat_InstallSignalHandlers();
bool Plat_TakeQuitRequest();

// --- single-instance guard ---
// Takes an exclusive lock the OS drops when the process dies. dir is the
// directory of the lock file (null: $XDG_RUNTIME_DIR, else /tmp). False
// when another process holds it.
bool Plat_AcquireInstanceLock(const char* dir);
void Plat_ReleaseInstanceLock();

// --- message box ---
// Shows a modal message; without a display it goes to standard error.
void Plat_MessageBox(const char* title, const char* text);

// --- files and directories ---
// fopen with close-on-exec; for reading, when the exact path does not
// exist, each component is matched case-insensitively.
FILE* Plat_OpenRead(const char* path);
FILE* Plat_OpenWrite(const char* path);
// Creates one directory (mode 0777); an existing one is not an error.
void Plat_MakeDir(const char* path);

// --- child processes and plain file operations ---
// Starts a program without a shell: args[0] is the program's path (made
// absolute here, so that the working directory does not change what
// runs), the rest its arguments, each passed as it stands. cwd is the
// child's working directory (null: this one's). Standard input and output
// go to /dev/null and no other descriptor is inherited. Returns the
// process id, or 0 when it could not be started (*error: the reason).
int Plat_SpawnProcess(const std::vector<std::string>& args, const char* cwd, std::string* error);
// 1 while the process runs, 0 once it ended (its exit status, or 128 +
// signal, in *exit_code; the process is reaped), -1 when it cannot be asked.
int Plat_PollProcess(int process, int* exit_code);
// The absolute form of path (the current directory in front of a relative
// one; "." and ".." components folded); false when there is none.
bool Plat_AbsolutePath(const char* path, std::string* out);
bool Plat_FileExists(const char* path);
// false when the file could not be removed.
bool Plat_RemoveFile(const char* path);
// Sets the execute bits (tests make stand-ins for outside programs).
bool Plat_MakeExecutable(const char* path);
