// POSIX back end of the platform services: clock, memory status, the text
// console on standard input/output, signals, the single-instance lock, the
// fallback message box and file opening.
#include "platform/platform.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

// --- clock ---

double Plat_MonotonicSeconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

uint32_t Plat_Milliseconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

void Plat_SleepMilliseconds(int ms) {
  if (ms <= 0) return;
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// --- memory status ---

void Plat_MemoryStatus(uint64_t* available, uint64_t* total) {
  long page = sysconf(_SC_PAGESIZE);
  long avail = sysconf(_SC_AVPHYS_PAGES);
  long phys = sysconf(_SC_PHYS_PAGES);
  *available = (page > 0 && avail > 0) ? static_cast<uint64_t>(avail) * static_cast<uint64_t>(page) : 0;
  *total = (page > 0 && phys > 0) ? static_cast<uint64_t>(phys) * static_cast<uint64_t>(page) : 0;
}

// --- text console ---

namespace {
bool console_started = false;
bool termios_saved = false;
termios saved_termios;
int saved_stdin_flags = -1;

void RestoreConsole() {
  if (termios_saved) {
    tcsetattr(0, TCSANOW, &saved_termios);
    termios_saved = false;
  }
  if (saved_stdin_flags >= 0) {
    fcntl(0, F_SETFL, saved_stdin_flags);
    saved_stdin_flags = -1;
  }
}
}  // namespace

void Plat_ConsoleInit() {
  if (console_started) return;
  console_started = true;
  // Character mode only on a terminal; a pipe or file is read as it comes.
  if (isatty(0) && tcgetattr(0, &saved_termios) == 0) {
    termios raw = saved_termios;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(0, TCSANOW, &raw) == 0) termios_saved = true;
  }
  int flags = fcntl(0, F_GETFL);
  if (flags >= 0) {
    saved_stdin_flags = flags;
    fcntl(0, F_SETFL, flags | O_NONBLOCK);
  }
  std::atexit(RestoreConsole);
}

bool Plat_ConsoleIsTerminal() { return isatty(0) == 1; }

void Plat_ConsoleShutdown() {
  RestoreConsole();
  console_started = false;
}

int Plat_ConsoleRead(char* buf, int size) {
  ssize_t n = read(0, buf, static_cast<size_t>(size));
  if (n > 0) return static_cast<int>(n);
  if (n == 0) return -1;
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
  return -2;
}

void Plat_ConsoleWrite(const char* text, size_t len) {
  while (len > 0) {
    ssize_t n = write(1, text, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {  // standard output shares the non-blocking flag with a terminal's input
        Plat_SleepMilliseconds(1);
        continue;
      }
      return;
    }
    text += n;
    len -= static_cast<size_t>(n);
  }
}

void Plat_ErrorWrite(const char* text) {
  size_t len = std::strlen(text);
  while (len > 0) {
    ssize_t n = write(2, text, len);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return;
    }
    text += n;
    len -= static_cast<size_t>(n);
  }
}

// --- signals ---

namespace {
volatile sig_atomic_t quit_requested = 0;

void OnQuitSignal(int) { quit_requested = 1; }
}  // namespace

void Plat_InstallSignalHandlers() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = SIG_IGN;  // Ctrl-C is swallowed, as the console handler does
  sigaction(SIGINT, &sa, nullptr);
  sa.sa_handler = OnQuitSignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  sigaction(SIGQUIT, &sa, nullptr);
}

bool Plat_TakeQuitRequest() {
  if (!quit_requested) return false;
  quit_requested = 0;
  return true;
}

// --- single-instance guard ---

namespace {
int instance_fd = -1;
}

bool Plat_AcquireInstanceLock(const char* dir) {
  std::string path;
  if (dir && *dir) {
    path = dir;
  } else {
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    path = (run && *run) ? run : "/tmp";
  }
  path += "/kscl.lock";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return true;  // no place for a lock: do not stop the player over it
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  instance_fd = fd;  // held until exit; the kernel drops it if the process dies
  return true;
}

void Plat_ReleaseInstanceLock() {
  if (instance_fd >= 0) {
    close(instance_fd);
    instance_fd = -1;
  }
}

// --- message box ---

void Plat_MessageBox(const char* title, const char* text) {
  // No window system here: the text goes to standard error.
  Plat_ErrorWrite(title);
  Plat_ErrorWrite(": ");
  Plat_ErrorWrite(text);
  Plat_ErrorWrite("\n");
}

// --- files ---

namespace {

// Rebuilds path component by component, replacing each component that does
// not exist as written with a case-insensitive match from its directory.
bool ResolveCaseless(const std::string& path, std::string& out) {
  std::string cur;
  size_t pos = 0;
  if (!path.empty() && path[0] == '/') {
    cur = "/";
    pos = 1;
  }
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    std::string comp = path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    pos = slash == std::string::npos ? path.size() + 1 : slash + 1;
    if (comp.empty()) continue;
    std::string candidate = cur.empty() ? comp : (cur.back() == '/' ? cur + comp : cur + "/" + comp);
    struct stat st;
    if (comp == "." || comp == ".." || stat(candidate.c_str(), &st) == 0) {
      cur = candidate;
      continue;
    }
    DIR* d = opendir(cur.empty() ? "." : cur.c_str());
    if (!d) return false;
    bool found = false;
    while (dirent* e = readdir(d)) {
      if (strcasecmp(e->d_name, comp.c_str()) == 0) {
        candidate = cur.empty() ? e->d_name : (cur.back() == '/' ? cur + e->d_name : cur + "/" + e->d_name);
        found = true;
        break;
      }
    }
    closedir(d);
    if (!found) return false;
    cur = candidate;
  }
  out = cur;
  return true;
}

}  // namespace

namespace {
// Only regular files count: glibc opens a directory for reading too.
FILE* OpenRegular(const char* path) {
  FILE* f = std::fopen(path, "rbe");
  if (!f) return nullptr;
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
    std::fclose(f);
    errno = EISDIR;
    return nullptr;
  }
  return f;
}
}  // namespace

FILE* Plat_OpenRead(const char* path) {
  FILE* f = OpenRegular(path);
  if (f || errno != ENOENT) return f;
  std::string real;
  if (!ResolveCaseless(path, real)) return nullptr;
  return OpenRegular(real.c_str());
}

FILE* Plat_OpenWrite(const char* path) { return std::fopen(path, "wbe"); }

void Plat_MakeDir(const char* path) { mkdir(path, 0777); }
