// The local game: `map arena` in client mode starts the built-in server
// and the client joins it over loopback in this process. With scripted
// input through the arena (steps, a ramp, a door, water, a lift), every
// state the server confirms for the own player equals what the client
// predicted for that frame within the coordinate precision.
//
// The server is a module of its own; this binary pulls it in when the
// build has it (see CMakeLists.txt) and is skipped otherwise.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iterator>
#include <map>
#include <string>

#include "client/cl_module.h"
#include "client/cl_ents.h"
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
#include "tests/client/client_start.h"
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
    clienttest::StartLocalGame(modules_, 5);
  }

  void TearDown() override {
    if (&sv_module == nullptr) return;
    clienttest::StopLocalGame(modules_, 5);
  }

  host_module_t modules_[5] = {};
};

// A way through the arena, steered at by turning toward each point: over
// the hall's steps, up the ramp to the ledge, along the corridor through
// its door, into the pool and out of it, onto the lift and up.
struct waypoint_t {
  const char* name;
  float x, y;
  bool jump;   // hold jump on the way (swims up, jumps out of the water)
  int wait;    // frames to stand still on arrival
};
const waypoint_t ROUTE[] = {
    {"the 16-unit step", 128, 112, false, 0},
    {"over the 18-unit step", 320, 112, false, 0},
    {"off the steps", 520, 230, false, 0},
    {"the foot of the ramp", 672, 320, false, 0},
    {"the ledge", 672, 620, false, 0},
    {"back into the hall", 700, 384, false, 0},
    {"the door", 1000, 384, false, 60},
    {"the pool room", 1200, 384, false, 0},
    {"the pool", 1470, 320, false, 0},
    {"out of the water", 1590, 352, true, 0},
    {"the lift", 1632, 352, false, 360},
    {"the balcony", 1720, 352, false, 0},
};
constexpr int WAYPOINT_FRAMES = 900;  // given up on after this long

// Whether a brush entity near `at` moved between two frames. The server
// pushes a player a lift carries in its physics, between the moves; the
// prediction, which knows the lift only where the older frame had it,
// cannot see that push, so frames where the world moved under the player
// are no measure of the prediction.
bool WorldMovedNear(int from, int to, const vec3_t at) {
  constexpr float NEAR = 64;
  const packet_entities_t& a = cl.frames[from & UPDATE_MASK].packet_entities;
  const packet_entities_t& b = cl.frames[to & UPDATE_MASK].packet_entities;
  auto near = [&](const entity_state_t& e) {
    const cmodel_t* m = cl_cmodels[e.modelindex];
    if (!m) return false;
    for (int k = 0; k < 3; ++k) {
      const float o = e.origin[k] * 0.125f;
      if (at[k] < m->mins[k] + o - NEAR || at[k] > m->maxs[k] + o + NEAR) return false;
    }
    return true;
  };
  auto moved = [&](const packet_entities_t& x, const packet_entities_t& y) {
    for (int i = 0; i < x.num_entities; ++i) {
      const entity_state_t& e = x.entities[i];
      if (!near(e)) continue;
      const entity_state_t* same = nullptr;
      for (int j = 0; j < y.num_entities && !same; ++j)
        if (y.entities[j].number == e.number) same = &y.entities[j];
      if (!same || std::memcmp(same->origin, e.origin, sizeof e.origin)) return true;
    }
    return false;
  };
  return moved(a, b) || moved(b, a);
}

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

  // The last prediction made for each frame before the server confirmed
  // it, and the confirmed frame it was made from.
  struct prediction_t {
    std::array<float, 3> origin;
    int from;
  };
  std::map<int, prediction_t> predicted;
  int compared = 0, skipped = 0, compared_high = 0, last_valid = cl.validsequence;
  size_t w = 0;
  int on_waypoint = 0, waited = 0;
  bool reached[std::size(ROUTE)] = {};
  float highest = -1e9f, lowest = 1e9f;
  int deepest = 0;
  for (int i = 0; i < 12000 && w < std::size(ROUTE); ++i) {
    const waypoint_t& to = ROUTE[w];
    const float dx = to.x - cl.simorg[0], dy = to.y - cl.simorg[1];
    bool next = false;
    if (dx * dx + dy * dy < 16 * 16) {
      reached[w] = true;
      next = ++waited > to.wait;
    }
    if (++on_waypoint > WAYPOINT_FRAMES) next = true;
    if (next) {
      ++w;
      on_waypoint = waited = 0;
    }
    const bool moving = w < std::size(ROUTE) && waited == 0;
    Cbuf_AddText(moving ? "+forward\n" : "-forward\n");
    Cbuf_AddText(moving && ROUTE[w].jump ? "+jump\n" : "-jump\n");
    if (moving) cl.viewangles[YAW] = anglemod(static_cast<float>(std::atan2(dy, dx) * 180 / M_PI_D));
    Host_Frame(FRAME);
    ASSERT_EQ(cls.state, ca_active) << testsupport::Prints();
    highest = std::max(highest, cl.simorg[2]);
    lowest = std::min(lowest, cl.simorg[2]);
    deepest = std::max(deepest, cl_pred.waterlevel);

    const int valid = cl.validsequence;
    if (valid != last_valid) {
      auto it = predicted.find(valid);
      const player_state_t& confirmed = cl.frames[valid & UPDATE_MASK].playerstate[cl.playernum];
      if (it != predicted.end() && WorldMovedNear(it->second.from, valid, confirmed.origin)) {
        ++skipped;
      } else if (it != predicted.end()) {
        for (int k = 0; k < 3; ++k) {
          // The server's coordinates travel in eighths, truncated.
          const float mine = std::trunc(it->second.origin[k] * 8) / 8;
          EXPECT_LE(std::fabs(mine - confirmed.origin[k]), 0.125f)
              << "frame " << valid << " axis " << k << " on the way to " << ROUTE[std::min(w, std::size(ROUTE) - 1)].name;
        }
        ++compared;
        if (confirmed.origin[2] > 128) ++compared_high;
      }
      last_valid = valid;
    }
    predicted.erase(predicted.begin(), predicted.lower_bound(valid + 1));
    for (int s = valid + 1; s < cls.netchan.outgoing_sequence; ++s)
      if (cl_pred.frame_sequence[s & UPDATE_MASK] == s) {
        const pred_state_t& p = cl_pred.frames[s & UPDATE_MASK];
        predicted[s] = {{p.origin[0], p.origin[1], p.origin[2]}, valid};
      }
  }
  Cbuf_AddText("-forward\n-jump\n");
  EXPECT_GT(compared, 600);
  EXPECT_LT(skipped, compared / 2) << "frames on a moving lift or by a moving door";
  EXPECT_GT(compared_high, 50) << "frames on the ledge and at the top of the lift";
  for (size_t k = 0; k < std::size(ROUTE); ++k) EXPECT_TRUE(reached[k]) << ROUTE[k].name;
  EXPECT_GE(highest, 128 + 24) << "up on the ledge and the balcony";
  EXPECT_LT(lowest, -16) << "down in the pool";
  EXPECT_GE(deepest, 2) << "swimming";
}

}  // namespace
