// The argument table and console printing with the optional log file.
#include "core/common.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/cmd.h"
#include "core/fs.h"
#include "core/sys.h"
#include "platform/platform.h"

namespace {

// Copies the command line into fixed slots and turns formatted messages into text that PrintNarrow
// routes onward. Log output depends on shared state: log_ready decides whether text is held in
// log_pending or may open log_file, and the change hook of the logfile variable closes that file
// again.
std::string argv_store[MAX_NUM_ARGVS];
int argv_count = 0;

print_hook_t print_hook = nullptr;
console_sink_t console_sink = nullptr;
console_sink_wide_t console_sink_wide = nullptr;
FILE* log_file = nullptr;
bool log_ready = false;
std::string log_pending;
constexpr size_t LOG_PENDING_MAX = 64 * 1024;

constexpr int PRINT_BUFFER = 4096;

void CloseLogFile() {
  if (log_file) {
    std::fclose(log_file);
    log_file = nullptr;
  }
}

void OnLogfileChange(cvar_t*, const char* string, bool*) {
  // Cvar_Set calls this before storing the new value, so the decision rests on the incoming
  // string; logfile.value still holds the old number.
  if (COM_Atof(string) == 0) CloseLogFile();
}

// The text as the hook, the dedicated console and the log see it.
void PrintNarrow(const char* text) {
  if (print_hook) {
    print_hook(text);
    return;
  }
  Sys_Printf("%s", text);
  if (logfile.value != 0) {
    if (!log_ready) {
      // A message is kept whole or dropped whole: with 65530 bytes held, one of 10 is lost but a
      // later one of 6 still fits.
      if (log_pending.size() + std::strlen(text) <= LOG_PENDING_MAX) log_pending += text;
      return;
    }
    if (!log_file) {
      char path[MAX_OSPATH + 16];
      Str_FormatTo(path, sizeof path, "%s/vconsole.log", fs_gamedir);
      log_file = Plat_OpenWrite(path);
      if (log_file && !log_pending.empty()) {
        std::fputs(log_pending.c_str(), log_file);
        log_pending.clear();
      }
    }
    if (log_file) {
      std::fputs(text, log_file);
      if (logfile.value >= 2) std::fflush(log_file);
    }
  }
}

}  // namespace

cvar_t developer{"developer", "0"};
cvar_t logfile{"logfile", "0", 0, OnLogfileChange};

void COM_InitArgv(int argc, const char* const* argv) {
  argv_count = argc < 0 ? 0 : (argc > MAX_NUM_ARGVS ? MAX_NUM_ARGVS : argc);
  // Unused slots are blanked too, so a shorter second table leaves no old arguments behind.
  for (int i = 0; i < MAX_NUM_ARGVS; ++i) argv_store[i] = (i < argv_count && argv[i]) ? argv[i] : "";
}

int COM_CheckParm(const char* name) {
  for (int i = 1; i < argv_count; ++i)
    if (argv_store[i] == name) return i;
  return 0;
}

int COM_ArgCount() { return argv_count; }

const char* COM_ArgAt(int i) {
  static const char empty[] = "";
  if (i < 0 || i >= argv_count) return empty;
  return argv_store[i].c_str();
}

void Com_Print(const char* fmt, ...) {
  char text[PRINT_BUFFER];
  va_list ap;
  va_start(ap, fmt);
  Str_VFormatTo(text, sizeof text, fmt, ap);
  va_end(ap);
  PrintNarrow(text);
  if (!print_hook && console_sink) console_sink(text);
}

void Com_DevPrint(const char* fmt, ...) {
  if (developer.value == 0) return;
  char text[PRINT_BUFFER];
  va_list ap;
  va_start(ap, fmt);
  Str_VFormatTo(text, sizeof text, fmt, ap);
  va_end(ap);
  // The text is already formatted; passed as the format itself, a percent sign in it would be read
  // as a conversion.
  Com_Print("%s", text);
}

void Com_PrintWide(const char16_t* text) {
  char narrow[PRINT_BUFFER];
  size_t n = 0;
  // Stops at 4095 characters to leave room for the terminator; the wide sink still gets the full
  // text.
  for (const char16_t* p = text; *p && n < sizeof narrow - 1; ++p) narrow[n++] = *p > 255 ? '?' : static_cast<char>(*p);
  narrow[n] = 0;
  PrintNarrow(narrow);
  if (print_hook) return;
  if (console_sink_wide) console_sink_wide(text);
  else if (console_sink) console_sink(narrow);
}

void Com_SetPrintHook(print_hook_t hook) { print_hook = hook; }
void Com_ClearPrintHook() { print_hook = nullptr; }

void Com_SetConsoleSink(console_sink_t sink, console_sink_wide_t wide_sink) {
  console_sink = sink;
  console_sink_wide = wide_sink;
}

void Com_BeginLog() { log_ready = true; }

void Com_CloseLog() {
  if (logfile.value != 0) Cvar_Set(&logfile, "0");
  // Cvar_Set skips the change hook while another hook runs, so the file is closed here as well.
  CloseLogFile();
}

void Com_Reset() {
  CloseLogFile();
  log_ready = false;
  log_pending.clear();
  print_hook = nullptr;
}

void Com_RegisterCommon() {
  Cvar_Register(&developer);
  Cvar_Register(&logfile);
  // Must follow registration, which would put the default back; 2 also flushes after each message.
  if (COM_CheckParm("-condebug") || COM_CheckParm("-conlog")) Cvar_Set(&logfile, "2");
  FS_RegisterCommands();
}
