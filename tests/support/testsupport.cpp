/*
 * Gives tests scratch directories, child processes bounded by a deadline, and core modules
 * restarted in-process with their console output captured. RunProcess feeds a child and gathers
 * its output through pipes in one poll loop, so input and output move together. CoreInit installs
 * sinks that append to a single string; Prints returns it, ClearPrints empties it, and Exec
 * empties it before running its text. That string, the argument table and the hunk block are
 * static, so a CoreInit must come before Exec, and the next one replaces what the last set up.
 */
#include "tests/support/testsupport.h"

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/host.h"
#include "core/hunk.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace testsupport {

namespace fs = std::filesystem;

TempDir::TempDir() {
  // mkdtemp fills in the X's in place, so it needs a writable string of its own.
  std::string tmpl = (fs::temp_directory_path() / "tarnex-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // The error_code form reports a failed removal without throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& relpath, const std::string& contents) const {
  fs::path p = fs::path(path_) / relpath;
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  f.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  return p.string();
}

std::string TempDir::read(const std::string& relpath) const { return ReadFile((fs::path(path_) / relpath).string()); }

bool TempDir::exists(const std::string& relpath) const { return fs::exists(fs::path(path_) / relpath); }

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return "";
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

RunResult RunProcess(const std::string& exe, const std::vector<std::string>& args, const std::string& stdin_text,
                     double timeout_seconds, const std::string& cwd) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec leaves the child only the copies dup2 makes on 0, 1 and 2. If it also inherited
  // the write end of its own stdin pipe, it would never read end of input.
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid;
  int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent drops the child's ends; while it held the write ends, the reads below would never
  // return 0 and the loop would run to the deadline.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) throw std::runtime_error("posix_spawn failed: " + exe);

  RunResult r;
  size_t written = 0;
  if (stdin_text.empty()) {
    close(in_pipe[1]);
    in_pipe[1] = -1;
  } else {
    // A blocking write of a long input could hang while the child itself waits for its output to
    // be read.
    fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      r.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    pollfd fds[3];
    int n = 0;
    int io = -1, oo = -1, eo = -1;
    if (out_open) { oo = n; fds[n++] = {out_pipe[0], POLLIN, 0}; }
    if (err_open) { eo = n; fds[n++] = {err_pipe[0], POLLIN, 0}; }
    if (in_pipe[1] >= 0) { io = n; fds[n++] = {in_pipe[1], POLLOUT, 0}; }
    // Rounded up, so that less than a millisecond left does not become a zero wait and a busy
    // loop.
    int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()) + 1;
    if (poll(fds, n, ms) < 0) continue;
    char buf[4096];
    // POLLHUP is read too: it may come with data still in the pipe, and read returns 0 only once
    // that is gone.
    if (oo >= 0 && (fds[oo].revents & (POLLIN | POLLHUP))) {
      ssize_t k = read(out_pipe[0], buf, sizeof buf);
      if (k <= 0) out_open = false; else r.out.append(buf, static_cast<size_t>(k));
    }
    if (eo >= 0 && (fds[eo].revents & (POLLIN | POLLHUP))) {
      ssize_t k = read(err_pipe[0], buf, sizeof buf);
      if (k <= 0) err_open = false; else r.err.append(buf, static_cast<size_t>(k));
    }
    if (io >= 0 && (fds[io].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t k = write(in_pipe[1], stdin_text.data() + written, stdin_text.size() - written);
      if (k > 0) written += static_cast<size_t>(k);
      if (k < 0 || written == stdin_text.size()) {
        close(in_pipe[1]);
        in_pipe[1] = -1;
      }
    }
  }
  if (in_pipe[1] >= 0) close(in_pipe[1]);
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A killed child reports 128 plus the signal, so a timeout normally gives 128 + 9 = 137.
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) r.exit_code = 128 + WTERMSIG(status);
  return r;
}

namespace {
std::string captured;
void CaptureSink(const char* text) { captured += text; }
void CaptureSinkWide(const char16_t* text) {
  for (; *text; ++text) captured += *text < 256 ? static_cast<char>(*text) : '?';
}
}  // namespace

void CoreInit(const std::vector<std::string>& args, int hunk_bytes, bool initialized) {
  // Nothing an earlier case registered, set or queued may leak into this one.
  Host_ResetCore();
  static std::vector<std::string> stored;
  static std::vector<const char*> ptrs;
  // Static, because the argument table is handed pointers into these strings; they are collected
  // anew after each assignment, which may move the text.
  stored = args;
  ptrs.clear();
  for (const auto& a : stored) ptrs.push_back(a.c_str());
  COM_InitArgv(static_cast<int>(ptrs.size()), ptrs.data());
  static std::vector<unsigned char> block;
  block.assign(static_cast<size_t>(hunk_bytes), 0);
  Com_SetConsoleSink(CaptureSink, CaptureSinkWide);
  Hunk_Setup(block.data(), hunk_bytes);
  Host_InitCore();
  host_initialized = initialized;
  // Start-up output is dropped, so Prints begins empty for the test.
  captured.clear();
}

const std::string& Prints() { return captured; }
void ClearPrints() { captured.clear(); }

// Returns a copy, which later output does not change, unlike the reference from Prints.
std::string Exec(const std::string& text) {
  ClearPrints();
  Cbuf_AddText(text.c_str());
  Cbuf_Execute();
  return Prints();
}

std::vector<std::vector<std::string>>& RecordedCalls() {
  static std::vector<std::vector<std::string>> calls;
  return calls;
}

void Record_f() {
  std::vector<std::string> words;
  for (int i = 0; i < Cmd_Argc(); ++i) words.push_back(Cmd_Argv(i));
  RecordedCalls().push_back(words);
}

}  // namespace testsupport
