// The local game: `map arena` in client mode starts the built-in server
// and the client joins it over loopback in this process. With scripted
// input over the arena's steps (running, turning, jumping, walls), every
// state the server confirms for the own player equals what the client
// predicted for that frame within the coordinate precision.
//
// The server is a module of its own; this binary pulls it in when the
// build has it (see CMakeLists.txt) and is skipped otherwise.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <string>

#include "client/cl_module.h"
#include "client/cl_pred.h"
#include "client/client.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/fs.h"
#include "core/host.h"
#include "core/hunk.h"
#include "net/net.h"
#include "net/netchan.h"
#include "progs/progs.h"
#include "sim/cmodel.h"
#include "tests/support/testsupport.h"

// Defined by the game server when it is linked.
extern const host_module_t sv_module __attribute__((weak));

namespace {

void NetStart() {
  NET_Init();
  Netchan_Init();
}

class LocalGameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (&sv_module == nullptr) GTEST_SKIP() << "needs the game server module";
    modules_[0] = {"net", NetStart, NET_Shutdown, NET_ClearLoopback, nullptr, nullptr, nullptr};
    modules_[1] = {"cm", CM_Init, nullptr, nullptr, CM_InvalidateMap, nullptr, nullptr};
    modules_[2] = {"progs", PR_Init, nullptr, nullptr, nullptr, nullptr, nullptr};
    modules_[3] = sv_module;
    modules_[4] = cl_module;
    CM_InvalidateMap();
    testsupport::CoreInit({"", "-basedir", std::string(TARNEX_BINARY_DIR) + "/basedir"}, 64 << 20);
    FS_InitSearchPaths();
    FrameTime_Init();
    cl_frametime = frametime_t{};
    dedicated = false;
    host_server_active = false;
    host_time = 0;
    CL_ResetStatics();
    Host_SetModules(modules_, 5);
    for (const host_module_t& m : modules_)
      if (m.init) m.init();
    Hunk_Alloc(0, "-HOST_HUNKLEVEL-");
    host_hunklevel = Hunk_GetLowMark();
    testsupport::ClearPrints();
  }

  void TearDown() override {
    if (&sv_module == nullptr) return;
    Host_EndGame();
    for (int i = 4; i >= 0; --i)
      if (modules_[i].shutdown) modules_[i].shutdown();
    Host_SetClientFrame(nullptr);
    Host_SetModules(nullptr, 0);
    CM_InvalidateMap();
  }

  host_module_t modules_[5] = {};
};

TEST_F(LocalGameTest, MapArenaRunsOverLoopbackAndThePredictionAgreesWithTheServer) {
  constexpr double FRAME = 1 / 72.0;
  Cbuf_AddText("map arena\n");
  int frames = 0;
  while (cls.state != ca_active && frames < 1000) {
    Host_Frame(FRAME);
    ++frames;
  }
  ASSERT_EQ(cls.state, ca_active) << testsupport::Prints();
  EXPECT_STREQ(cls.servername, "local");

  // The last prediction made for each frame before the server confirmed it.
  std::map<int, std::array<float, 3>> predicted;
  int compared = 0, last_valid = cl.validsequence;
  float start[3];
  VectorCopy(cl.simorg, start);
  Cbuf_AddText("+forward\n");
  for (int i = 0; i < 900; ++i) {
    // Toward the steps (-y), along them (+x), back into the hall (+y),
    // jumping every second.
    const float yaw = i < 150 ? 270.0f : i < 450 ? 0.0f : i < 650 ? 90.0f : 180.0f;
    cl.viewangles[YAW] = yaw;
    if (i % 72 == 10) Cbuf_AddText("+jump\n");
    if (i % 72 == 20) Cbuf_AddText("-jump\n");
    Host_Frame(FRAME);
    ASSERT_EQ(cls.state, ca_active) << testsupport::Prints();

    const int valid = cl.validsequence;
    if (valid != last_valid) {
      auto it = predicted.find(valid);
      if (it != predicted.end()) {
        const player_state_t& confirmed = cl.frames[valid & UPDATE_MASK].playerstate[cl.playernum];
        for (int k = 0; k < 3; ++k) {
          // The server's coordinates travel in eighths, truncated.
          const float mine = std::trunc(it->second[k] * 8) / 8;
          EXPECT_LE(std::fabs(mine - confirmed.origin[k]), 0.125f) << "frame " << valid << " axis " << k;
        }
        ++compared;
      }
      last_valid = valid;
    }
    predicted.erase(predicted.begin(), predicted.lower_bound(valid + 1));
    for (int s = valid + 1; s < cls.netchan.outgoing_sequence; ++s)
      if (cl_pred.frame_sequence[s & UPDATE_MASK] == s) {
        const pred_state_t& p = cl_pred.frames[s & UPDATE_MASK];
        predicted[s] = {p.origin[0], p.origin[1], p.origin[2]};
      }
  }
  EXPECT_GT(compared, 300);
  vec3_t moved;
  VectorSubtract(cl.simorg, start, moved);
  EXPECT_GT(VectorLength(moved), 100) << "the player ran about the arena";
  Cbuf_AddText("-forward\n");
}

}  // namespace
