// POSIX back end of child processes and plain file operations: an outside
// program is started with posix_spawn and an argument vector (never a
// shell command line, so no character of an argument can add commands or
// arguments), polled without blocking, and reaped when it ends.
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"

extern char** environ;

namespace {

// posix_spawn_file_actions_t with its destroy call.
struct file_actions_t {
  posix_spawn_file_actions_t fa;
  bool ok = posix_spawn_file_actions_init(&fa) == 0;
  ~file_actions_t() {
    if (ok) posix_spawn_file_actions_destroy(&fa);
  }
};

}  // namespace

int Plat_SpawnProcess(const std::vector<std::string>& args, const char* cwd, std::string* error) {
  if (args.empty() || args[0].empty()) {
    *error = "no program";
    return 0;
  }
  std::string program;
  if (!Plat_AbsolutePath(args[0].c_str(), &program)) {
    *error = "no absolute path";
    return 0;
  }
  file_actions_t actions;
  if (!actions.ok) {
    *error = std::strerror(errno);
    return 0;
  }
  int rc = posix_spawn_file_actions_addopen(&actions.fa, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions.fa, 1, "/dev/null", O_WRONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions.fa, 1, 2);
  // Sockets, demo files and the log stay with the program.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions.fa, 3);
  if (rc == 0 && cwd) rc = posix_spawn_file_actions_addchdir_np(&actions.fa, cwd);
  if (rc != 0) {
    *error = std::strerror(rc);
    return 0;
  }
  std::vector<char*> argv;
  argv.push_back(program.data());
  std::vector<std::string> rest(args.begin() + 1, args.end());
  for (std::string& a : rest) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  rc = posix_spawn(&pid, program.c_str(), &actions.fa, nullptr, argv.data(), environ);
  if (rc != 0) {
    *error = std::strerror(rc);
    return 0;
  }
  return static_cast<int>(pid);
}

int Plat_PollProcess(int process, int* exit_code) {
  if (process <= 0) return -1;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(static_cast<pid_t>(process), &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return 1;
  if (r < 0) return -1;
  if (WIFEXITED(status)) *exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) *exit_code = 128 + WTERMSIG(status);
  else return 1;  // stopped or continued: still there
  return 0;
}

bool Plat_AbsolutePath(const char* path, std::string* out) {
  if (!path || !path[0]) return false;
  std::string full;
  if (path[0] != '/') {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return false;
    full = cwd;
    full += '/';
  }
  full += path;
  // Fold "." and ".." textually: the file need not exist yet.
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= full.size()) {
    size_t j = full.find('/', i);
    if (j == std::string::npos) j = full.size();
    std::string comp = full.substr(i, j - i);
    if (comp == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!comp.empty() && comp != ".") {
      parts.push_back(comp);
    }
    i = j + 1;
  }
  out->clear();
  for (const std::string& p : parts) *out += "/" + p;
  if (out->empty()) *out = "/";
  return true;
}

bool Plat_FileExists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool Plat_RemoveFile(const char* path) { return unlink(path) == 0; }

bool Plat_MakeExecutable(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0) return false;
  return chmod(path, st.st_mode | S_IXUSR | S_IXGRP | S_IXOTH) == 0;
}
