// Two players in one game on a real dedicated server process, over UDP on
// 127.0.0.1: one is the client running in this test's process (so that
// its entity list can be read), the other the real executable as a
// headless client. Each order of joining is run, so the list is read
// from the first slot and from the second: the other player is in it as
// a player model keyed by its slot, where the server has it. The headless
// client's own view is read from what it recorded of the same game: its
// demo, played back here, holds the test's player in the list.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include "client/cl_ents.h"
#include "client/cl_module.h"
#include "client/client.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/fs.h"
#include "core/host.h"
#include "core/hunk.h"
#include "net/net.h"
#include "net/netchan.h"
#include "platform/platform.h"
#include "sim/cmodel.h"
#include "tests/client/client_start.h"
#include "tests/integration/headless_process.h"
#include "tests/support/testsupport.h"

namespace {

using headless::BASEDIR;
using headless::Process;

// The entity-list entry of the player in slot, or null.
const cl_rentity_t* PlayerEntity(int slot) {
  for (int i = 0; i < cl_numvisedicts; ++i)
    if ((cl_visedicts[i].flags & RF_PLAYERMODEL) && cl_visedicts[i].key == slot + 1) return &cl_visedicts[i];
  return nullptr;
}

// The slot of the player of that name, as the client knows the players; -1 none.
int SlotOf(const std::string& name) {
  for (int i = 0; i < MAX_CLIENTS; ++i)
    if (name == cl.players[i].name) return i;
  return -1;
}

// Whether the join order puts the test's own client in first.
class ClientPair : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    port_ = live::FreeLocalPort();
    server_ = headless::StartServer(port_);
    ASSERT_TRUE(server_->WaitFor("Tarnex Initialized", 20)) << server_->Out();

    clienttest::StartClient({"", "-basedir", BASEDIR, "-ip", "127.0.0.1"});
    // Nothing is drawn: every model the server lists counts as loaded.
    cl_render.load_model = [](int, const char*) { return true; };
    started_ = true;
  }

  void TearDown() override {
    if (started_) {
      Cbuf_AddText("disconnect\n");
      Host_Frame(0.01);
      clienttest::StopClient();
    }
    if (other_) other_->Stop();
    if (server_) server_->Stop();
    if (!demo_path_.empty()) Plat_RemoveFile(demo_path_.c_str());
  }

  // Client frames paced by the clock until done() holds or the time passes.
  bool RunUntil(const std::function<bool()>& done, double seconds) {
    double last = Plat_MonotonicSeconds(), end = last + seconds;
    while (!done()) {
      const double t = Plat_MonotonicSeconds();
      if (t > end) return false;
      Host_Frame(t - last);
      last = t;
      Plat_SleepMilliseconds(5);
    }
    return true;
  }

  void JoinHere() {
    Cbuf_AddText(("name alice\nconnect 127.0.0.1:" + port_ + "\n").c_str());
    ASSERT_TRUE(RunUntil([] { return cls.state == ca_active && cl.validsequence != 0; }, 20)) << testsupport::Prints();
    EXPECT_TRUE(server_->WaitFor("alice entered the game")) << server_->Out();
  }

  void JoinThere() {
    other_ = headless::StartClient("bob", {"+connect", "127.0.0.1:" + port_});
    ASSERT_TRUE(server_->WaitFor("bob entered the game")) << server_->Out();
  }

  std::string port_;
  std::unique_ptr<Process> server_, other_;
  bool started_ = false;
  std::string demo_path_;  // the headless client's recording, removed at the end
};

TEST_P(ClientPair, EachPlayerIsInTheOthersEntityList) {
  const bool here_first = GetParam();
  if (here_first) {
    ASSERT_NO_FATAL_FAILURE(JoinHere());
    ASSERT_NO_FATAL_FAILURE(JoinThere());
  } else {
    ASSERT_NO_FATAL_FAILURE(JoinThere());
    ASSERT_NO_FATAL_FAILURE(JoinHere());
  }
  // Slots go in order of joining.
  EXPECT_EQ(cl.playernum, here_first ? 0 : 1);
  int bob = -1;
  ASSERT_TRUE(RunUntil(
      [&] {
        bob = SlotOf("bob");
        return bob >= 0 && PlayerEntity(bob);
      },
      15))
      << "bob's slot " << bob << ", " << cl_numvisedicts << " entities";
  EXPECT_EQ(bob, here_first ? 1 : 0);
  EXPECT_EQ(PlayerEntity(cl.playernum), nullptr) << "the own player is the view, not an entity";

  // Standing at its spawn point, bob is drawn where the server has him
  // (edict slot + 1), within the coordinates' eighth of a unit.
  RunUntil([] { return false; }, 0.5);
  const cl_rentity_t* ent = PlayerEntity(bob);
  ASSERT_NE(ent, nullptr);
  EXPECT_EQ(ent->modelindex, cl_playerindex);
  EXPECT_EQ(ent->colormap, bob + 1);
  float origin[3];
  ASSERT_TRUE(headless::EdictOrigin(*server_, bob + 1, origin)) << server_->Out();
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(ent->origin[k], origin[k], 0.2) << "axis " << k;

  // The headless client is still in the game it joined.
  EXPECT_EQ(other_->Out().find("Host_Error"), std::string::npos) << other_->Out();
  EXPECT_EQ(cls.state, ca_active);

  // What the headless client received of the game, recorded for a second.
  const int alice = cl.playernum;
  const std::string demo = "pair-" + port_;
  size_t mark = other_->Mark();
  other_->Send("record " + demo);
  ASSERT_TRUE(other_->WaitFor("recording to ", 10, mark)) << other_->Out().substr(mark);
  RunUntil([] { return false; }, 1);
  other_->Send("stop");
  ASSERT_TRUE(other_->WaitFor("Completed demo\n", 10, mark)) << other_->Out().substr(mark);
  const std::string out = other_->Out().substr(mark);
  const size_t at = out.find("recording to ") + 13;
  demo_path_ = out.substr(at, out.find(".\n", at) - at);

  // Played back here, the view is bob's, and alice is in his list.
  Cbuf_AddText(("disconnect\nplaydemo " + demo + "\n").c_str());
  const bool seen = RunUntil([&] { return cls.demoplayback && cls.state == ca_active && PlayerEntity(alice); }, 10);
  ASSERT_TRUE(seen) << testsupport::Prints();
  EXPECT_EQ(cl.playernum, bob);
  EXPECT_EQ(PlayerEntity(bob), nullptr);
  EXPECT_EQ(PlayerEntity(alice)->modelindex, cl_playerindex);
}

INSTANTIATE_TEST_SUITE_P(JoinOrder, ClientPair, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? std::string("HereFirst") : std::string("HereSecond");
                         });

}  // namespace
