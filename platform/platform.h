// The thin layer over the operating system. Nothing above platform/
// includes OS headers; each service here has a POSIX back end (and, where a
// window or sound device is involved, an SDL back end plus a null one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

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
