// The real executable as a headless client (no display: the text console
// takes its commands on standard input) against the real executable as a
// dedicated server, over UDP on 127.0.0.1: joining and playing, two
// players talking, and each way a connection ends; and the local game of
// one client process over loopback.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/live_server.h"

namespace {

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

constexpr double BOUND = 90;

std::unique_ptr<Process> StartServer(const std::string& port, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"-dedicated", "-basedir", BASEDIR, "-ip", "127.0.0.1", "-port", port};
  args.insert(args.end(), extra.begin(), extra.end());
  args.insert(args.end(), {"+map", "arena"});
  return std::make_unique<Process>(args, BOUND);
}

std::unique_ptr<Process> StartClient(const std::string& name, std::vector<std::string> extra = {}) {
  // Several clients at once, and beside other tests' clients.
  std::vector<std::string> args = {"-allowmultiple", "-basedir", BASEDIR, "-ip", "127.0.0.1", "+set", "name", name,
                                   "+set", "cl_confirmquit", "0"};
  args.insert(args.end(), extra.begin(), extra.end());
  return std::make_unique<Process>(args, BOUND);
}

// The origin of edict n in the server's dump of it.
bool EdictOrigin(Process& server, int n, float* xyz) {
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

// The client has left its server: its commands for the server are refused
// as when never connected.
void ExpectDisconnected(Process& c) {
  size_t mark = c.Mark();
  c.Send("cmd echo");
  EXPECT_TRUE(c.WaitFor("Can't \"cmd\", not connected\n", 5, mark)) << c.Out().substr(mark);
}

class ClientServer : public ::testing::Test {
 protected:
  void SetUp() override {
    port = live::FreeLocalPort();
    server = StartServer(port);
    ASSERT_TRUE(server->WaitFor("Tarnex Initialized", 20)) << server->Out();
  }
  void TearDown() override {
    for (auto& c : clients) c->Stop();
    if (server) server->Stop();
  }

  // A client in the game: connected, signed on, and active (it asks for
  // frames against the ones it holds only once active, and the server
  // answers those with delta-coded entities).
  Process& Join(const std::string& name) {
    clients.push_back(StartClient(name, {"+connect", "127.0.0.1:" + port}));
    Process& c = *clients.back();
    EXPECT_TRUE(c.WaitFor("Connected.\n")) << c.Out();
    EXPECT_TRUE(server->WaitFor(name + " entered the game")) << server->Out();
    size_t mark = c.Mark();
    c.Send("cl_shownet 2");
    EXPECT_TRUE(c.WaitFor(":svc_deltapacketentities\n", 10, mark)) << c.Out().substr(mark, 4000);
    c.Send("cl_shownet 0");
    return c;
  }

  std::string port;
  std::unique_ptr<Process> server;
  std::vector<std::unique_ptr<Process>> clients;
};

TEST_F(ClientServer, AHeadlessClientJoinsAndWalksWhereTheServerSeesIt) {
  Process& c = Join("alice");
  float start[3], moved[3];
  ASSERT_TRUE(EdictOrigin(*server, 1, start)) << server->Out();
  c.Send("+forward");
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  c.Send("-forward");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(EdictOrigin(*server, 1, moved)) << server->Out();
  float dx = moved[0] - start[0], dy = moved[1] - start[1];
  EXPECT_GT(dx * dx + dy * dy, 100.0f * 100.0f) << start[0] << " " << start[1] << " -> " << moved[0] << " "
                                                 << moved[1];
  std::string out = c.Out();
  EXPECT_EQ(out.find("Host_Error"), std::string::npos) << out;
  EXPECT_EQ(c.Stop(), 0) << c.Out();
  EXPECT_TRUE(server->WaitFor("alice dropped")) << server->Out();
}

TEST_F(ClientServer, ChatReachesTheOtherPlayer) {
  Process& alice = Join("alice");
  Process& bob = Join("bob");
  // The client's own say (with its macros) is not here yet: cmd forwards
  // the line as it stands.
  alice.Send("cmd say hello bob");
  EXPECT_TRUE(bob.WaitFor("alice: hello bob")) << bob.Out();
  bob.Send("cmd say hi alice");
  EXPECT_TRUE(alice.WaitFor("bob: hi alice")) << alice.Out();
}

TEST_F(ClientServer, KickedAPlayerHearsWhyAndTheOtherHearsOfIt) {
  Process& alice = Join("alice");
  Process& bob = Join("bob");
  server->Send("kick 1");
  EXPECT_TRUE(alice.WaitFor("You were kicked from the game")) << alice.Out();
  EXPECT_TRUE(bob.WaitFor("alice was kicked")) << bob.Out();
  // The server's svc_disconnect ends the game for the kicked client: a
  // reconnect starts from nothing, with a new challenge.
  ExpectDisconnected(alice);
  size_t mark = alice.Mark();
  alice.Send("reconnect");
  EXPECT_TRUE(alice.WaitFor("Connecting to 127.0.0.1:" + port, 10, mark)) << alice.Out().substr(mark);
  EXPECT_TRUE(alice.WaitFor("challenge", 10, mark)) << alice.Out().substr(mark);
  EXPECT_EQ(bob.Out().find("Server connection timed out"), std::string::npos);
}

TEST_F(ClientServer, TheServersShutdownEndsEveryonesGame) {
  Process& alice = Join("alice");
  Process& bob = Join("bob");
  size_t a = alice.Mark(), b = bob.Mark();
  EXPECT_EQ(server->Stop(), 0) << server->Out();
  for (Process* c : {&alice, &bob}) {
    size_t mark = c == &alice ? a : b;
    EXPECT_TRUE(c->WaitFor("Server quit", 10, mark)) << c->Out().substr(mark);
    ExpectDisconnected(*c);
    // Disconnected: nothing times out afterwards, and a reconnect begins
    // a fresh attempt.
    size_t after = c->Mark();
    c->Send("reconnect");
    EXPECT_TRUE(c->WaitFor("Connecting to 127.0.0.1:" + port, 10, after)) << c->Out().substr(after);
  }
}

TEST_F(ClientServer, DisconnectAndReconnectLeaveAndRejoin) {
  Process& alice = Join("alice");
  alice.Send("disconnect");
  EXPECT_TRUE(server->WaitFor("alice dropped")) << server->Out();
  ExpectDisconnected(alice);
  size_t mark = alice.Mark();
  alice.Send("reconnect");
  EXPECT_TRUE(alice.WaitFor("Connecting to 127.0.0.1:" + port, 10, mark)) << alice.Out().substr(mark);
  EXPECT_TRUE(alice.WaitFor("Connected.\n", 10, mark)) << alice.Out().substr(mark);
  size_t smark = server->Mark();
  EXPECT_TRUE(server->WaitFor("alice entered the game", 15, smark)) << server->Out().substr(smark);

  // From the game itself a reconnect leaves the server and joins anew.
  mark = alice.Mark();
  smark = server->Mark();
  alice.Send("reconnect");
  EXPECT_TRUE(alice.WaitFor("Connecting to 127.0.0.1:" + port, 10, mark)) << alice.Out().substr(mark);
  EXPECT_TRUE(server->WaitFor("alice dropped", 10, smark)) << server->Out().substr(smark);
  EXPECT_TRUE(server->WaitFor("alice entered the game", 15, smark)) << server->Out().substr(smark);
}

TEST_F(ClientServer, AServerThatStopsAnsweringTimesOut) {
  Process& alice = Join("alice");
  alice.Send("cl_timeout 2");
  // Killed, not told: nothing says goodbye.
  server->Stop("", 0);
  EXPECT_TRUE(alice.WaitFor("\nServer connection timed out.\n", 10)) << alice.Out();
  ExpectDisconnected(alice);
  size_t mark = alice.Mark();
  alice.Send("reconnect");
  EXPECT_TRUE(alice.WaitFor("Connecting to 127.0.0.1:" + port, 10, mark)) << alice.Out().substr(mark);
}

// The client process also holds the built-in server, whose join password
// has the same name as the player's: the player's still reaches the
// server it joins.
TEST(PasswordServer, APlayerWithThePasswordJoinsAndOneWithoutIsTurnedAway) {
  std::string port = live::FreeLocalPort();
  auto server = StartServer(port, {"+set", "password", "letmein5"});
  ASSERT_TRUE(server->WaitFor("Tarnex Initialized", 20)) << server->Out();
  auto refused = StartClient("mallory", {"+connect", "127.0.0.1:" + port});
  EXPECT_TRUE(refused->WaitFor("requires a password", 15)) << refused->Out();
  EXPECT_FALSE(refused->WaitFor("Connected.\n", 1)) << refused->Out();
  auto alice = StartClient("alice", {"+set", "password", "letmein5", "+connect", "127.0.0.1:" + port});
  EXPECT_TRUE(alice->WaitFor("Connected.\n")) << alice->Out();
  EXPECT_TRUE(server->WaitFor("alice entered the game")) << server->Out();
  alice->Stop();
  refused->Stop();
  server->Stop();
}

TEST(LocalGame, MapArenaInAHeadlessClientRunsOverLoopbackAndGoesActive) {
  Process c({"-allowmultiple", "-basedir", BASEDIR, "-ip", "127.0.0.1", "-port", live::FreeLocalPort(), "+set", "name", "solo",
             "+map", "arena"},
            BOUND);
  EXPECT_TRUE(c.WaitFor("solo entered the game", 30)) << c.Out();
  size_t mark = c.Mark();
  c.Send("cl_shownet 2");
  EXPECT_TRUE(c.WaitFor(":svc_deltapacketentities\n", 10, mark)) << c.Out().substr(mark, 4000);
  c.Send("cl_shownet 0");
  EXPECT_EQ(c.Out().find("Host_Error"), std::string::npos) << c.Out();
  EXPECT_EQ(c.Stop(), 0) << c.Out();
  EXPECT_FALSE(c.timed_out());
}

}  // namespace
