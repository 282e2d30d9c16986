// System layer of the host: process entry and loop, fatal error and exit,
// the clock, and the line editor of the text console.
#include "core/sys.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cmd.h"
#include "core/common.h"
#include "core/host.h"
#include "platform/platform.h"

namespace {

sys_error_hook_t error_hook = nullptr;
bool console_active = false;
bool console_echo = false;
bool console_eof = false;

// Clock: the monotonic clock unless -nohwtimer asks for the 32-bit
// millisecond counter, whose wrap the unsigned difference absorbs.
bool use_ms_timer = false;
bool time_started = false;
double time_base = 0;
uint32_t ms_base = 0;

constexpr int CONSOLE_LINE_MAX = 255;
constexpr int CONSOLE_BYTES_PER_CALL = 4096;
char console_line[CONSOLE_LINE_MAX + 1];
int console_len = 0;
char console_done[CONSOLE_LINE_MAX + 1];

void ConsoleEcho(const char* text) {
  if (console_echo) Plat_ConsoleWrite(text, std::strlen(text));
}

}  // namespace

std::vector<std::string> Sys_SplitCommandLine(const std::string& raw) {
  std::vector<std::string> words{""};
  size_t i = 0;
  auto separator = [](unsigned char c) { return c <= 32 || c == 127; };
  while (i < raw.size()) {
    while (i < raw.size() && separator(static_cast<unsigned char>(raw[i]))) ++i;
    if (i >= raw.size()) break;
    size_t start = i;
    while (i < raw.size() && !separator(static_cast<unsigned char>(raw[i]))) ++i;
    if (words.size() < MAX_NUM_ARGVS) words.push_back(raw.substr(start, i - start));
  }
  return words;
}

int Sys_DefaultMemory() {
  uint64_t avail = 0, total = 0;
  Plat_MemoryStatus(&avail, &total);
  uint64_t size = avail;
  if (size < 0xC00000) size = 0xC00000;
  if (size < total / 2) size = total / 2;
  if (size > 0x1000000) size = 0x1000000;
  return static_cast<int>(size);
}

void Sys_InitTimer() {
  use_ms_timer = COM_CheckParm("-nohwtimer") != 0;
  time_started = false;
}

double Sys_DoubleTime() {
  if (use_ms_timer) {
    uint32_t now = Plat_Milliseconds();
    if (!time_started) {
      time_started = true;
      ms_base = now;
      return 0;
    }
    return static_cast<double>(static_cast<uint32_t>(now - ms_base)) / 1000.0;
  }
  double now = Plat_MonotonicSeconds();
  if (!time_started) {
    time_started = true;
    time_base = now;
    return 0;
  }
  return now - time_base;
}

void Sys_Init() {
  if (!dedicated && !COM_CheckParm("-allowmultiple")) {
    if (!Plat_AcquireInstanceLock(nullptr)) Sys_Error("Kestrel is already running on this system");
  }
  winnt = true;  // the high-resolution clock and 16-bit clipboard text are always available
  Sys_InitTimer();
}

void Sys_SetErrorHook(sys_error_hook_t hook) { error_hook = hook; }

void Sys_Error(const char* fmt, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  Str_VFormatTo(text, sizeof text, fmt, ap);
  va_end(ap);

  Host_Shutdown();
  if (error_hook) error_hook(text);
  Plat_MessageBox("Error", text);
  Plat_ReleaseInstanceLock();
  Sys_ConsoleShutdown();
  std::fflush(nullptr);
  std::_Exit(1);
}

void Sys_Quit() {
  Host_Shutdown();
  Plat_ReleaseInstanceLock();
  Sys_ConsoleShutdown();
  std::fflush(nullptr);
  std::_Exit(0);
}

void Sys_Printf(const char* fmt, ...) {
  if (!console_active) return;
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  int n = Str_VFormatTo(text, sizeof text, fmt, ap);
  va_end(ap);
  Plat_ConsoleWrite(text, static_cast<size_t>(n));
}

void Sys_ConsoleInit() {
  Plat_ConsoleInit();
  console_active = true;
  console_echo = Plat_ConsoleIsTerminal();
  console_eof = false;
  console_len = 0;
}

void Sys_ConsoleShutdown() {
  if (!console_active) return;
  Plat_ConsoleShutdown();
  console_active = false;
}

bool Sys_ConsoleActive() { return console_active; }

const char* Sys_ConsoleFeed(char ch) {
  unsigned char c = static_cast<unsigned char>(ch);
  switch (c) {
    case 8:
    case 127:
      if (console_len > 0) {
        --console_len;
        ConsoleEcho("\b \b");
      }
      return nullptr;
    case 13:
    case 10:
      ConsoleEcho("\r\n");
      if (console_len == 0) return nullptr;
      std::memcpy(console_done, console_line, static_cast<size_t>(console_len));
      console_done[console_len] = 0;
      console_len = 0;
      return console_done;
    case 22:  // paste: a text console has no clipboard, so nothing arrives
      return nullptr;
    default:
      if (c < 32 || console_len >= CONSOLE_LINE_MAX) return nullptr;
      console_line[console_len++] = static_cast<char>(c);
      if (console_echo) Plat_ConsoleWrite(&ch, 1);
      return nullptr;
  }
}

const char* Sys_ConsoleInput() {
  if (!console_active || console_eof) return nullptr;
  // One byte per read keeps the rest of the input in the descriptor, so a
  // completed line is returned at once and the next call goes on from there.
  // A bounded number of bytes per call, so endless input cannot hold the frame.
  char c;
  for (int i = 0; i < CONSOLE_BYTES_PER_CALL; ++i) {
    int n = Plat_ConsoleRead(&c, 1);
    if (n == 0) return nullptr;
    if (n == -2) Sys_Error("Error reading console input");
    if (n < 0) {
      console_eof = true;  // input closed: a server started from a script goes on without it
      return nullptr;
    }
    if (const char* line = Sys_ConsoleFeed(c)) return line;
  }
  return nullptr;
}

namespace {
sys_event_pump_t event_pump = nullptr;
sys_clipboard_t clipboard_source = nullptr;
sys_idle_wait_t idle_wait = nullptr;
}  // namespace

void Sys_SetIdleWait(sys_idle_wait_t wait) { idle_wait = wait; }

void Sys_SetEventPump(sys_event_pump_t pump) { event_pump = pump; }
void Sys_SetClipboardSource(sys_clipboard_t source) { clipboard_source = source; }

void Sys_SendKeyEvents() {
  if (event_pump) event_pump();
  if (Plat_TakeQuitRequest()) Cbuf_AddText("quit\n");
}

std::optional<std::u16string> Sys_GetClipboardText() {
  if (!clipboard_source) return std::nullopt;
  return clipboard_source();
}

void Sys_Main(int argc, char** argv) {
  std::string raw;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) raw += ' ';
    raw += argv[i];
  }
  std::vector<std::string> words = Sys_SplitCommandLine(raw);
  std::vector<const char*> args;
  for (const auto& w : words) args.push_back(w.c_str());
  COM_InitArgv(static_cast<int>(args.size()), args.data());

  dedicated = COM_CheckParm("-dedicated") != 0;
  // Until a window exists the client also runs on the text console.
  Sys_ConsoleInit();
  Plat_InstallSignalHandlers();

  int memory = Sys_DefaultMemory();
  Sys_Init();
  Host_Init(static_cast<int>(args.size()), args.data(), memory);

  double oldtime = Sys_DoubleTime();
  for (;;) {
    // Block briefly so an idle host does not spin; the server socket
    // wait takes this place once the network runs.
    const int wait = idle_wait ? idle_wait() : 1;
    if (wait > 0) Plat_SleepMilliseconds(wait);
    double newtime = Sys_DoubleTime();
    Host_Frame(newtime - oldtime);
    oldtime = newtime;
  }
}
