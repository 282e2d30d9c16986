// The real executable as a headless client (no display: the text console
// takes its commands on standard input) against the real executable as a
// dedicated server, over UDP on 127.0.0.1: joining and playing, two
// players talking, and each way a connection ends; and the local game of
// one client process over loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/integration/headless_process.h"

namespace {

using headless::BASEDIR;
using headless::BOUND;
using headless::EdictOrigin;
using headless::Process;
using headless::StartClient;
using headless::StartServer;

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
