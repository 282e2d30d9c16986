// Playing on a real dedicated server over UDP on 127.0.0.1, with scripted
// peers as the players: the whole signon, moves that the player states
// follow, packet entities delta-coded against what the peer holds, the
// status listing, two players seeing and hearing each other, an item
// pick-up in the stats, and the remote console with its password.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <thread>

#include "tests/server/live_server.h"

namespace {

using live::JoinScript;
using live::RunPeer;

// The value a peer script echoed after tag ("TAG value").
std::string Echoed(const std::string& log, const std::string& tag) {
  size_t at = log.find("\n" + tag + " ");
  if (at == std::string::npos) return "";
  size_t start = at + tag.size() + 2;
  return log.substr(start, log.find('\n', start) - start);
}

struct Point {
  float x = 0, y = 0, z = 0;
};
Point ParsePoint(const std::string& text) {
  Point p;
  EXPECT_EQ(std::sscanf(text.c_str(), "%f %f %f", &p.x, &p.y, &p.z), 3) << text;
  return p;
}

// The last value of a stat in a peer's log, -1 when it never came.
int LastStat(const std::string& log, int stat) {
  int value = -1;
  std::regex re("<- svc_updatestat(long)? " + std::to_string(stat) + " (-?[0-9]+)\n");
  for (std::sregex_iterator it(log.begin(), log.end(), re), end; it != end; ++it) value = std::stoi((*it)[2]);
  return value;
}

class Play : public ::testing::Test {
 protected:
  void SetUp() override {
    live::StartNet();
    checksum = live::MapChecksum("arena");
  }
  std::string checksum;

  // One player on the server: in the game, its first state echoed as
  // START, then the rest of the script.
  testsupport::RunResult Solo(const live::Server& server, const std::string& userinfo, const std::string& rest) {
    return RunPeer(JoinScript(server.port(), userinfo, checksum) +
                   "expect player 0 start\n"
                   "echo START $start\n" +
                   rest);
  }
};

TEST_F(Play, APlayerSignsOnMovesAndIsListed) {
  live::Server server;
  ASSERT_TRUE(server.Ready());
  auto r = Solo(server, "\\name\\alice\\*t_ext\\127\\rate\\25000",
                "repeat 25 30 send move msec=30 yaw=90 forward=400\n"
                "clear\n"
                "expect player 0 moved\n"
                "echo MOVED $moved\n"
                "send oob status\n"
                "expect oob n status\n");
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out.substr(0, 4000);

  // The player went along +y, as its commands asked.
  Point start = ParsePoint(Echoed(r.out, "START")), moved = ParsePoint(Echoed(r.out, "MOVED"));
  EXPECT_GT(moved.y - start.y, 100) << Echoed(r.out, "START") << " -> " << Echoed(r.out, "MOVED");
  EXPECT_NEAR(moved.x, start.x, 1);

  // The world came delta-coded against frames the peer held, and every
  // frame decoded.
  EXPECT_NE(r.out.find("<- svc_deltapacketentities from="), std::string::npos);
  EXPECT_EQ(r.out.find("entities: "), std::string::npos) << r.out.substr(0, 4000);
  EXPECT_NE(r.out.find("<- svc_updatestat 0 100\n"), std::string::npos);  // health

  // The status lists the player: user id, frags, minutes, ping, name.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("\n([0-9]+) 0 0 ([0-9]+) \"alice\" \"\" 0 0\n"))) << r.out;
  EXPECT_LT(std::stoi(m[2]), 1000);

  const auto& end = server.Stop();
  EXPECT_FALSE(end.timed_out);
  EXPECT_EQ(end.exit_code, 0) << end.out;
  EXPECT_NE(end.out.find("alice entered the game"), std::string::npos) << end.out;
}

TEST_F(Play, TwoPlayersSeeEachOtherAndHearEachOther) {
  live::Server server;
  ASSERT_TRUE(server.Ready());
  // Each waits for the other to be in, says its line, and stays a while.
  auto player = [&](const char* name, int wait_ms, const char* line, int moves) {
    return RunPeer(JoinScript(server.port(), std::string("\\name\\") + name, checksum) + "wait " +
                   std::to_string(wait_ms) + "\nreliable clc_stringcmd \"say " + line +
                   "\"\nsend chan\nrepeat " + std::to_string(moves) + " 50 send move msec=50\n");
  };
  testsupport::RunResult alice, bob;
  std::thread a([&] { alice = player("alice", 2000, "hello bob", 60); });
  Plat_SleepMilliseconds(500);
  std::thread b([&] { bob = player("bob", 1000, "hi alice", 50); });
  a.join();
  b.join();
  ASSERT_EQ(alice.exit_code, 0) << alice.err;
  ASSERT_EQ(bob.exit_code, 0) << bob.err;
  EXPECT_NE(alice.out.find("<- svc_print 3 \"bob: hi alice\\n\""), std::string::npos);
  EXPECT_NE(bob.out.find("<- svc_print 3 \"alice: hello bob\\n\""), std::string::npos);
  for (const auto* log : {&alice.out, &bob.out}) {
    EXPECT_NE(log->find("<- svc_playerinfo slot=0 "), std::string::npos);
    EXPECT_NE(log->find("<- svc_playerinfo slot=1 "), std::string::npos);
  }
  EXPECT_EQ(server.Stop().exit_code, 0);
}

// The arena puts the first deathmatch player at (128, 320) and a box of
// shells at (184, 464); walking there picks them up.
TEST_F(Play, AnItemPickedUpShowsInTheStats) {
  live::Server server;
  ASSERT_TRUE(server.Ready());
  auto r = Solo(server, "\\name\\alice",
                "repeat 40 25 send move msec=25 yaw=66 forward=320\n"
                "wait 500\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  Point start = ParsePoint(Echoed(r.out, "START"));
  ASSERT_NEAR(start.x, 128, 1);
  ASSERT_NEAR(start.y, 320, 1);
  int first = -1;
  std::smatch m;
  if (std::regex_search(r.out, m, std::regex("<- svc_updatestat 6 ([0-9]+)\n"))) first = std::stoi(m[1]);
  EXPECT_EQ(first, 25);  // the shells a player starts with
  EXPECT_GT(LastStat(r.out, 6), 25) << r.out.substr(0, 3000);
  EXPECT_EQ(server.Stop().exit_code, 0);
}

TEST_F(Play, TheRemoteConsoleRunsForItsPasswordOnlyAndNeverShowsOne) {
  testsupport::TempDir tree;
  admin_test::CopySampleTree(tree);
  live::Server server({"-condebug"}, tree.path());
  ASSERT_TRUE(server.Ready());
  const netadr_t& to = server.address();
  std::string right = std::string("rcon ") + live::RCON_PASSWORD + " ";

  EXPECT_EQ(live::Ask(to, right + "echo rcon works", "n"), "nrcon works \n");
  EXPECT_EQ(live::Ask(to, "rcon notthepassword42 echo never", "n"), "nBad rcon_password\n");
  EXPECT_EQ(live::Ask(to, "rcon " + std::string(live::RCON_PASSWORD) + "x echo never", "n"), "nBad rcon_password\n");
  live::Ask(to, right + "set spectator_password hiddenvalue77", "n", 0.5);
  EXPECT_NE(live::Ask(to, right + "spectator_password", "n").find("\"spectator_password\""), std::string::npos);

  const auto& end = server.Stop();
  ASSERT_EQ(end.exit_code, 0) << end.out;
  std::string log = tree.read("ks/vconsole.log");
  ASSERT_FALSE(log.empty());
  for (const std::string* text : {&end.out, const_cast<const std::string*>(&log)}) {
    EXPECT_NE(text->find("Bad rcon from 127.0.0.1:"), std::string::npos) << *text;
    EXPECT_NE(text->find("Rcon from 127.0.0.1:"), std::string::npos);
    EXPECT_NE(text->find("set spectator_password ********\n"), std::string::npos) << *text;
    EXPECT_EQ(text->find("notthepassword42"), std::string::npos);
    EXPECT_EQ(text->find("hiddenvalue77"), std::string::npos);
    EXPECT_EQ(text->find(live::RCON_PASSWORD), std::string::npos);
  }
}

}  // namespace
