// The real executable run as a process by the integration tests: a
// dedicated server or a headless client (no display: the text console
// takes its commands on standard input), driven line by line while it
// runs, its output collected, bounded in time and stopped by the test.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/live_server.h"

namespace headless {

using live::BASEDIR;
using Clock = std::chrono::steady_clock;

// A process whose standard input the test writes line by line while it
// runs; standard output and error are collected together. It is killed
// when its time bound passes, and stopped when the object goes.
class Process {
 public:
  Process(const std::vector<std::string>& args, double seconds) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC)) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    std::string exe = TARNEX_EXE;
    std::vector<char*> argv{exe.data()};
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    // No display: the client runs on the text console.
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "DISPLAY=", 8) != 0 && std::strncmp(*e, "WAYLAND_DISPLAY=", 16) != 0) env_text.push_back(*e);
    std::vector<char*> env;
    for (std::string& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    int rc = posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    if (rc != 0) throw std::runtime_error("posix_spawn failed");
    input_ = in[1];
    reader_ = std::thread([this, fd = out[0], deadline = Clock::now() + std::chrono::duration<double>(seconds)] {
      char buf[4096];
      for (;;) {
        if (Clock::now() >= deadline) {
          kill(pid_, SIGKILL);
          timed_out_ = true;
          break;
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        ssize_t k = read(fd, buf, sizeof buf);
        if (k <= 0) break;
        // Chat comes in the console font's other colour (the high bit set);
        // the tests read the text.
        for (ssize_t i = 0; i < k; ++i) buf[i] = static_cast<char>(buf[i] & 0x7f);
        std::lock_guard<std::mutex> lock(mutex_);
        out_.append(buf, static_cast<size_t>(k));
      }
      close(fd);
    });
  }
  ~Process() { Stop(); }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  void Send(const std::string& line) {
    std::string text = line + "\n";
    if (input_ >= 0 && write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      ADD_FAILURE() << "could not write: " << line;
  }

  std::string Out() {
    std::lock_guard<std::mutex> lock(mutex_);
    return out_;
  }
  size_t Mark() { return Out().size(); }

  // True once text appears in the output after mark.
  bool WaitFor(const std::string& text, double seconds = 15, size_t mark = 0) {
    auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
      std::string o = Out();
      if (o.size() > mark && o.find(text, mark) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Waits for the end, asking with command first (if any); killed when it
  // does not end within seconds. The exit status, 128 + signal when killed.
  int Stop(const std::string& command = "quit", double seconds = 10) {
    if (pid_ < 0) return status_;
    if (!command.empty()) Send(command);
    auto end = Clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (done == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      timed_out_ = true;
    }
    pid_ = -1;
    if (input_ >= 0) close(input_);
    input_ = -1;
    reader_.join();
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
  }
  bool timed_out() const { return timed_out_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int status_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::string out_;
  std::atomic<bool> timed_out_{false};
};

inline constexpr double BOUND = 90;

inline std::unique_ptr<Process> StartServer(const std::string& port, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"-dedicated", "-basedir", BASEDIR, "-ip", "127.0.0.1", "-port", port};
  args.insert(args.end(), extra.begin(), extra.end());
  args.insert(args.end(), {"+map", "arena"});
  return std::make_unique<Process>(args, BOUND);
}

inline std::unique_ptr<Process> StartClient(const std::string& name, std::vector<std::string> extra = {}) {
  // Several clients at once, and beside other tests' clients.
  std::vector<std::string> args = {"-allowmultiple", "-basedir", BASEDIR, "-ip", "127.0.0.1", "+set", "name", name,
                                   "+set", "cl_confirmquit", "0"};
  args.insert(args.end(), extra.begin(), extra.end());
  return std::make_unique<Process>(args, BOUND);
}

// The origin of edict n in the server's dump of it.
inline bool EdictOrigin(Process& server, int n, float* xyz) {
  size_t mark = server.Mark();
  server.Send("edict " + std::to_string(n));
  if (!server.WaitFor("origin", 5, mark)) return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::string o = server.Out().substr(mark);
  std::smatch m;
  if (!std::regex_search(o, m, std::regex("origin +'? *(-?[0-9.]+) +(-?[0-9.]+) +(-?[0-9.]+)"))) return false;
  for (int i = 0; i < 3; ++i) xyz[i] = std::stof(m[i + 1]);
  return true;
}

}  // namespace headless
