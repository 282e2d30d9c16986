// A virtual X display for the window tests: Xvfb on a display number it
// picks itself (-displayfd), started and stopped by the test, bounded in
// time, and taken down with the test process if that dies first.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace render_test {

class Xvfb {
 public:
  static constexpr const char* NOT_INSTALLED = "Xvfb is not installed (scripts/deps.sh installs the xvfb package)";

  Xvfb() = default;
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  ~Xvfb() { Stop(); }

  // "" once the server accepts clients on display(); otherwise why not.
  std::string Start() {
    if (pid_ > 0) return "";
    const std::string exe = Find();
    if (exe.empty()) return NOT_INSTALLED;
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    pid_ = fork();
    if (pid_ < 0) return "fork failed";
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      close(fds[0]);
      if (fds[1] != 3) {
        dup2(fds[1], 3);
        close(fds[1]);
      }
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      execl(exe.c_str(), "Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      char buf[16];
      ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) {
      Stop();
      return "Xvfb did not report a display within 15 s";
    }
    display_ = ":" + number.substr(0, number.find('\n'));
    return "";
  }

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
  }

  const std::string& display() const { return display_; }

 private:
  static std::string Find() {
    for (const char* p : {"/usr/bin/Xvfb", "/usr/local/bin/Xvfb"})
      if (access(p, X_OK) == 0) return p;
    return "";
  }

  pid_t pid_ = -1;
  std::string display_;
};

// One virtual display per test process, for fixtures: started in
// SetUpTestSuite, stopped in TearDownTestSuite.
inline Xvfb& SharedXvfb() {
  static Xvfb x;
  return x;
}
inline std::string& SharedXvfbError() {
  static std::string e;
  return e;
}
inline void StartSharedXvfb() { SharedXvfbError() = SharedXvfb().Start(); }
inline void StopSharedXvfb() { SharedXvfb().Stop(); }
// Points SDL at the shared display (and at nothing else): "" when it runs,
// otherwise why not, with *skip set only when Xvfb is not installed.
inline std::string UseSharedXvfb(bool* skip) {
  *skip = SharedXvfbError() == Xvfb::NOT_INSTALLED;
  if (!SharedXvfbError().empty()) return SharedXvfbError();
  setenv("DISPLAY", SharedXvfb().display().c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("SDL_VIDEODRIVER");
  return "";
}

}  // namespace render_test

// For the SetUp of a fixture whose suite started the shared display: points
// SDL at it, skips the test when Xvfb is not installed, and fails it when
// the display did not start.
#define TARNEX_USE_SHARED_DISPLAY()                             \
  do {                                                          \
    bool no_xvfb_ = false;                                      \
    const std::string why_ = render_test::UseSharedXvfb(&no_xvfb_); \
    if (no_xvfb_) GTEST_SKIP() << why_;                         \
    ASSERT_EQ(why_, "");                                        \
  } while (0)
