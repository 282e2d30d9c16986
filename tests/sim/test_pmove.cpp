// Player movement on the sample arena and a small slope-and-liquid fixture:
// a table of scenarios, each run move by move and checked against the
// positions and speeds the movement's own rules give when worked out by
// hand here (friction and acceleration along a line, gravity, the 1/8-unit
// grid the origin is nudged onto), plus the pieces long commands split
// into and the independence of one player's move from another's.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/host.h"
#include "sim/cmodel.h"
#include "sim/pmove.h"
#include "tests/support/testsupport.h"
#include "tools/mapbuild/mapbuild.h"

using testsupport::CoreInit;

namespace {

// Two ramps rising toward +x, one just too steep to stand on (normal Z
// 100 / sqrt(100^2 + 105^2) = 0.6896) and one just flat enough (100 /
// sqrt(100^2 + 102^2) = 0.7001), each with a plateau behind; and a pool of
// each liquid.
const char* const SLOPES_MAP = R"(
room 0 0 0 1024 512 512
ramp +x 100 0 0 200 150 105
solid 200 0 0 260 150 105
ramp +x 100 250 0 200 400 102
solid 200 250 0 260 400 102
water 400 400 0 500 500 96
slime 600 400 0 700 500 96
lava 800 400 0 900 500 96
)";

cmodel_t* UseMap(const std::string& which) {
  CM_InvalidateMap();
  CoreInit({""}, 32 << 20);
  CM_Init();
  std::vector<uint8_t> bsp;
  if (which == "arena") {
    std::string bytes = testsupport::ReadFile(std::string(TARNEX_BINARY_DIR) + "/basedir/ka1/maps/arena.bsp");
    bsp.assign(bytes.begin(), bytes.end());
  } else {
    mapdesc_t d;
    std::string err;
    EXPECT_TRUE(MapDesc_Parse(SLOPES_MAP, &d, &err)) << err;
    mapbuild_output_t out;
    EXPECT_TRUE(MapBuild_Build(d, &out)) << out.error;
    bsp = out.bsp;
  }
  EXPECT_FALSE(bsp.empty()) << which;
  return CM_LoadMapFromMemory(("maps/" + which + ".bsp").c_str(), bsp, false, nullptr, nullptr);
}

usercmd_t Cmd(int msec, float yaw, int forward = 0, int buttons = 0, int up = 0, int side = 0) {
  usercmd_t c;
  c.msec = static_cast<uint8_t>(msec);
  c.angles[YAW] = yaw;
  c.forwardmove = static_cast<int16_t>(forward);
  c.sidemove = static_cast<int16_t>(side);
  c.upmove = static_cast<int16_t>(up);
  c.buttons = static_cast<uint8_t>(buttons);
  return c;
}

// The grid every move starts from: coordinates truncated toward zero to 1/8.
float Grid(float x) { return std::trunc(x * 8) * 0.125f; }

using vec3 = std::array<float, 3>;

struct state_t {
  vec3 origin, velocity;
  int onground, waterlevel, jump_held, numtouch;
  float waterjumptime, landspeed;
  std::vector<int> touch;
};

struct scenario_t {
  const char* name;
  const char* map;
  vec3 origin;
  vec3 velocity;
  int pm_type;
  int frames;
  std::function<usercmd_t(int frame)> cmd;  // frame counts from 0
  std::function<void(playermove_t&)> setup;  // physents beyond the world, flags
  std::function<void(movevars_t&)> vars;
  std::function<void(const std::vector<state_t>&, const movevars_t&)> check;
};

std::vector<state_t> RunScenario(const scenario_t& s, movevars_t* mv) {
  cmodel_t* world = UseMap(s.map);
  playermove_t pm;
  std::memcpy(pm.origin, s.origin.data(), sizeof pm.origin);
  std::memcpy(pm.velocity, s.velocity.data(), sizeof pm.velocity);
  pm.pm_type = s.pm_type;
  pm.physents[0].model = world;
  pm.numphysent = 1;
  if (s.setup) s.setup(pm);
  if (s.vars) s.vars(*mv);
  std::vector<state_t> out;
  for (int f = 0; f < s.frames; ++f) {
    pm.cmd = s.cmd(f);
    PM_PlayerMove(&pm, mv);
    state_t st{{pm.origin[0], pm.origin[1], pm.origin[2]},
               {pm.velocity[0], pm.velocity[1], pm.velocity[2]},
               pm.onground, pm.waterlevel, pm.jump_held, pm.numtouch, pm.waterjumptime, pm.landspeed,
               std::vector<int>(pm.touchindex, pm.touchindex + pm.numtouch)};
    out.push_back(st);
  }
  return out;
}

// Motion along one axis under the movement's friction and acceleration,
// worked out from the rules: friction first (nothing under 1 unit/s, where
// horizontal speed is dropped), then acceleration toward the wish, then the
// move itself; each move starting on the 1/8 grid unless spectating.
enum friction_t { FRICTION_GROUND, FRICTION_WATER3, FRICTION_FLY, FRICTION_SPECTATOR };

struct line_t {
  float dt = 0.01f;
  friction_t friction = FRICTION_GROUND;
  bool drop_below_1 = true;  // horizontal speed (or fly) is zeroed under 1
  float wishspeed = 0;       // 0: no wish
  float wishcos = 1;         // of the wish direction with the axis
  float accel = 10;
  int wish_frames = 1 << 30;  // the wish is held for this many moves
  bool grid = true;
  std::function<bool(float x)> over_drop;  // ground friction doubles here
};

std::vector<float> LineModel(const line_t& m, const movevars_t& mv, float x, float v, int frames) {
  std::vector<float> xs;
  for (int f = 0; f < frames; ++f) {
    if (m.grid) x = Grid(x);
    float speed = std::fabs(v);
    if (speed < 1) {
      if (m.drop_below_1) v = 0;
    } else {
      float loss = 0;
      switch (m.friction) {
        case FRICTION_GROUND:
          loss = std::max(speed, mv.stopspeed) * mv.friction * (m.over_drop && m.over_drop(x) ? 2 : 1);
          break;
        case FRICTION_WATER3: loss = speed * mv.waterfriction * 3; break;
        case FRICTION_FLY: loss = speed * 4; break;
        case FRICTION_SPECTATOR: loss = std::max(speed, mv.stopspeed) * mv.friction * 1.5f; break;
      }
      v *= std::max(speed - loss * m.dt, 0.0f) / speed;
    }
    if (f < m.wish_frames && m.wishspeed > 0) {
      float add = m.wishspeed - v * m.wishcos;
      if (add > 0) v += std::min(m.accel * m.dt * m.wishspeed, add) * m.wishcos;
    }
    x += v * m.dt;
    xs.push_back(x);
  }
  return xs;
}

// Checks axis a of every move against the line model, optionally stopped
// by a wall at `wall` (the contact stops 1/32 short of it and the next move
// starts on the grid below it).
void ExpectLine(const std::vector<state_t>& run, int a, const std::vector<float>& model, float wall = 1e9f) {
  ASSERT_EQ(run.size(), model.size());
  for (size_t f = 0; f < run.size(); ++f) {
    float got = run[f].origin[static_cast<size_t>(a)];
    if (model[f] < wall - 0.2f) {
      EXPECT_NEAR(got, model[f], 2e-3) << "move " << f;
    } else {
      EXPECT_LE(got, wall - 0.03125f + 1e-3f) << "move " << f;
      EXPECT_GE(got, wall - 0.25f) << "move " << f;
    }
  }
}

void ExpectStill(const std::vector<state_t>& run, int a, float value) {
  for (size_t f = 0; f < run.size(); ++f) EXPECT_EQ(run[f].origin[static_cast<size_t>(a)], value) << "move " << f;
}

// Free flight under gravity from z with vertical speed vz0 until the floor
// at floor_z: the heights after each move, and the move that lands.
struct fall_t {
  std::vector<float> z;
  int landing = -1;
  float landspeed = 0;
  bool by_ground_check = false;  // landed by the ground check, not by hitting the floor
};

fall_t FallModel(const movevars_t& mv, float z, float vz0, float floor_z, int frames, float dt = 0.01f) {
  // The hull's floor is 24 above the map's; a trace stops 1/32 short of it,
  // and the ground check, one unit down, lands a player within that unit.
  const float stop = floor_z + 0.03125f;
  fall_t out;
  float vz = vz0;
  for (int f = 0; f < frames; ++f) {
    z = Grid(z);
    if (out.landing < 0) {
      float before = vz;
      vz -= mv.entgravity * mv.gravity * dt;
      z += vz * dt;
      bool hit = z < floor_z;
      if (hit) z = stop;
      if (z - 1 < floor_z) {
        out.landing = f;
        out.landspeed = before;
        out.by_ground_check = !hit;
        z = std::min(z, stop);
      }
    }
    out.z.push_back(z);
  }
  return out;
}

// Puts the player at rest on the surface below.
void RestOnSurface(playermove_t& pm) {
  vec3_t below = {pm.origin[0], pm.origin[1], -100};
  trace_t tr = PM_PlayerTrace(&pm, pm.origin, below);
  VectorCopy(tr.endpos, pm.origin);
}

// Walls for the bump limit: origin-space boxes (the player box already
// added) forming a staircase corridor from (x0, y0): x-walls A_k at
// x0 + 2 + 4k and y-walls B_k at y0 + 4 + 4k, so a diagonal move bumps
// A0, B0, A1, B1, A2, ... in turn.
constexpr float ZIG_X = 200, ZIG_Y = 250, ZIG_Z = 150;

void AddRegion(playermove_t& pm, float x0, float y0, float x1, float y1) {
  physent_t& pe = pm.physents[pm.numphysent++];
  // A box whose swollen hull is exactly the region.
  VectorSet(pe.mins, x0 + player_maxs[0], y0 + player_maxs[1], ZIG_Z - 200 + player_maxs[2]);
  VectorSet(pe.maxs, x1 + player_mins[0], y1 + player_mins[1], ZIG_Z + 200 + player_mins[2]);
  pe.info = pm.numphysent - 1;
}

void AddStaircase(playermove_t& pm) {
  for (int k = 0; k < 3; ++k) {
    float xk = ZIG_X + 2 + 4 * k, yk = ZIG_Y + 4 + 4 * k;
    float yprev = k == 0 ? ZIG_Y - 40 : yk - 4 - 32;
    AddRegion(pm, xk, yprev, xk + 40, yk - 2);                 // A_k
    AddRegion(pm, xk - 32, yk, xk + 4 - 2, yk + 40);           // B_k
  }
}

float DownhillSpeed(const state_t& s, float nz) {
  // The slope rises toward +x; downhill is (-nz, 0, -sqrt(1 - nz^2)).
  float sz = std::sqrt(1 - nz * nz);
  return -s.velocity[0] * nz - s.velocity[2] * sz;
}

std::vector<scenario_t> Scenarios() {
  const float s45 = std::sin(static_cast<float>(135 * M_PI_D / 180));
  std::vector<scenario_t> t;

  t.push_back({"walks up to speed and stops by friction", "arena", {100, 250, 24}, {0, 0, 0}, PM_NORMAL, 140,
               [](int f) { return Cmd(10, 0, f < 40 ? 400 : 0); }, nullptr, nullptr,
               [](const std::vector<state_t>& run, const movevars_t& mv) {
                 line_t m;
                 m.wishspeed = mv.maxspeed;  // 400 forward is capped
                 m.wish_frames = 40;
                 ExpectLine(run, 0, LineModel(m, mv, 100, 0, 140));
                 ExpectStill(run, 1, 250);
                 ExpectStill(run, 2, 24);
                 EXPECT_GT(run[39].velocity[0], 300);
                 EXPECT_EQ(run.back().velocity[0], 0);
                 EXPECT_EQ(run.back().origin[0], run[run.size() - 10].origin[0]);
                 for (const state_t& s : run) EXPECT_TRUE(s.onground);
               }});

  // The ledge in the hall's north-east corner ends at x 576, 128 above the
  // floor: once the player's centre is past it, the box 16 ahead of him
  // finds nothing in 34 units below his feet' level.
  t.push_back({"slows twice as hard with the leading edge over a drop", "arena", {600, 650, 152}, {-200, 0, 0},
               PM_NORMAL, 40, [](int) { return Cmd(10, 0); }, nullptr, nullptr,
               [](const std::vector<state_t>& run, const movevars_t& mv) {
                 line_t m;
                 m.over_drop = [](float x) { return x < 576; };
                 std::vector<float> x = LineModel(m, mv, 600, -200, 40);
                 ExpectLine(run, 0, x);
                 ExpectStill(run, 2, 152);
                 EXPECT_LT(x.back(), 576);
                 EXPECT_GT(std::fabs(LineModel(line_t{}, mv, 600, -200, 40).back() - x.back()), 1);
               }});

  for (float h : {16.0f, 18.0f, 19.0f}) {
    float x = h == 16 ? 128 : h == 18 ? 320 : 512;
    t.push_back({h == 16 ? "climbs the 16 unit step" : h == 18 ? "climbs the 18 unit step" : "is stopped by the 19 unit step",
                 "arena", {x, 30, 24}, {0, 0, 0}, PM_NORMAL, 30,
                 [](int) { return Cmd(10, 90, 400); }, nullptr, nullptr,
                 [h](const std::vector<state_t>& run, const movevars_t& mv) {
                   line_t m;
                   m.wishspeed = mv.maxspeed;
                   std::vector<float> y = LineModel(m, mv, 30, 0, 30);
                   bool climbs = h <= 18;  // the step-up height
                   // The step's face is at y 64: the player box front reaches it at 48.
                   ExpectLine(run, 1, y, climbs ? 1e9f : 48);
                   EXPECT_GT(y.back(), 60);
                   for (size_t f = 0; f < run.size(); ++f) {
                     float z = run[f].origin[2];
                     if (!climbs || y[f] < 47.9f) {
                       EXPECT_EQ(z, 24) << "move " << f;
                     } else if (y[f] > 48.1f) {
                       EXPECT_NEAR(z, 24 + h, 0.032) << "move " << f;
                     }
                     EXPECT_TRUE(run[f].onground) << "move " << f;
                   }
                 }});
  }

  t.push_back({"slides along a wall it runs into at 45 degrees", "arena", {16, 300, 24}, {0, 0, 0}, PM_NORMAL, 40,
               [](int) { return Cmd(10, 135, 400); }, nullptr, nullptr,
               [s45](const std::vector<state_t>& run, const movevars_t& mv) {
                 line_t m;
                 m.wishspeed = mv.maxspeed;
                 m.wishcos = s45;  // the wall takes the rest
                 ExpectLine(run, 1, LineModel(m, mv, 300, 0, 40));
                 ExpectStill(run, 0, 16);
                 for (const state_t& s : run) EXPECT_EQ(s.velocity[0], 0);
               }});

  t.push_back({"slides down a slope too steep to stand on", "slopes", {150, 75, 150}, {0, 0, 0}, PM_NORMAL, 40,
               [](int) { return Cmd(20, 0); }, RestOnSurface, nullptr,
               [](const std::vector<state_t>& run, const movevars_t& mv) {
                 const float nz = 100 / std::sqrt(100.0f * 100 + 105 * 105);
                 const float gain = mv.gravity * 0.02f * std::sqrt(1 - nz * nz);
                 int sliding = 0;
                 for (size_t f = 1; f < run.size(); ++f) {
                   const state_t &a = run[f - 1], &b = run[f];
                   // On the slope (below it the floor takes over): never on
                   // ground, moving downhill, each move gaining gravity's
                   // share along the slope.
                   if (b.origin[0] > 110) {
                     EXPECT_FALSE(b.onground) << "move " << f;
                     EXPECT_NEAR(DownhillSpeed(b, nz) - DownhillSpeed(a, nz), gain, 0.01f * gain) << "move " << f;
                     EXPECT_LT(b.origin[0], a.origin[0]);
                     EXPECT_LT(b.origin[2], a.origin[2]);
                     ++sliding;
                   }
                 }
                 EXPECT_GE(sliding, 5);
                 EXPECT_TRUE(run.back().onground);  // on the floor at the foot
                 EXPECT_LT(run.back().origin[0], 100);
                 EXPECT_NEAR(run.back().origin[2], 24, 0.032);
               }});

  t.push_back({"stands on a slope just flat enough", "slopes", {150, 325, 150}, {0, 0, 0}, PM_NORMAL, 40,
               [](int) { return Cmd(20, 0); }, RestOnSurface, nullptr,
               [](const std::vector<state_t>& run, const movevars_t&) {
                 // On ground with no speed at all. Each move starts from the
                 // 1/8 grid, and where that sinks the box into the slope the
                 // nudge's first fitting offset is one step downhill; nothing
                 // else moves the player.
                 for (size_t f = 1; f < run.size(); ++f) {
                   EXPECT_TRUE(run[f].onground) << "move " << f;
                   EXPECT_EQ(run[f].velocity, (vec3{0, 0, 0})) << "move " << f;
                   float dx = run[f].origin[0] - Grid(run[f - 1].origin[0]);
                   EXPECT_TRUE(dx == 0 || dx == -0.125f) << "move " << f << ": " << dx;
                   EXPECT_EQ(run[f].origin[1], 325);
                 }
               }});

  t.push_back({"jumps, lands, and does not jump again while the button is held", "arena", {200, 250, 24}, {0, 0, 0},
               PM_NORMAL, 100, [](int f) { return Cmd(10, 0, 0, f == 90 ? 0 : PM_BUTTON_JUMP); }, nullptr, nullptr,
               [](const std::vector<state_t>& run, const movevars_t& mv) {
                 fall_t m = FallModel(mv, 24, 270, 24, 90);
                 ASSERT_GT(m.landing, 0);
                 for (int f = 0; f < 90; ++f) {
                   EXPECT_NEAR(run[static_cast<size_t>(f)].origin[2], m.z[static_cast<size_t>(f)], 2e-3) << "move " << f;
                   EXPECT_EQ(run[static_cast<size_t>(f)].onground != 0, f >= m.landing) << "move " << f;
                 }
                 const state_t& landing = run[static_cast<size_t>(m.landing)];
                 EXPECT_NEAR(landing.landspeed, m.landspeed, 1e-3);
                 EXPECT_LT(m.landspeed, -200);
                 // Found by the ground check, a landing slower than 300 keeps
                 // its fall until the next move.
                 ASSERT_TRUE(m.by_ground_check);
                 EXPECT_FLOAT_EQ(landing.velocity[2], m.landspeed - mv.gravity * 0.01f);
                 EXPECT_EQ(run[static_cast<size_t>(m.landing) - 1].landspeed, 0);
                 // Released at move 90, pressed again at 91: a new jump.
                 EXPECT_FALSE(run[90].jump_held);
                 EXPECT_TRUE(run[91].jump_held);
                 EXPECT_FLOAT_EQ(run[91].velocity[2], 270 - mv.gravity * 0.01f);
               }});

  t.push_back({"falls from a height under gravity", "arena", {200, 250, 200}, {0, 0, 0}, PM_NORMAL, 80,
               [](int) { return Cmd(10, 0); }, nullptr, nullptr,
               [](const std::vector<state_t>& run, const movevars_t& mv) {
                 fall_t m = FallModel(mv, 200, 0, 24, 80);
                 ASSERT_GT(m.landing, 0);
                 for (size_t f = 0; f < run.size(); ++f) {
                   if (static_cast<int>(f) <= m.landing) {
                     EXPECT_NEAR(run[f].origin[2], m.z[f], 2e-3) << "move " << f;
                   } else {
                     EXPECT_EQ(run[f].origin[2], 24) << "move " << f;
                   }
                 }
                 // Faster than 300, it is clipped against the ground at once.
                 const state_t& landing = run[static_cast<size_t>(m.landing)];
                 EXPECT_NEAR(landing.landspeed, m.landspeed, 1e-3);
                 ASSERT_TRUE(m.by_ground_check);
                 EXPECT_LT(m.landspeed, -300);
                 EXPECT_EQ(landing.velocity[2], 0);
               }});

  t.push_back({"swims forward at the water speed", "arena", {1400, 320, -80}, {0, 0, 0}, PM_NORMAL, 30,
               [](int) { return Cmd(10, 0, 400); }, nullptr, nullptr,
               [](const std::vector<state_t>& run, const movevars_t& mv) {
                 line_t m;
                 m.friction = FRICTION_WATER3;
                 m.wishspeed = mv.maxspeed * 0.7f;
                 m.accel = mv.wateraccelerate;
                 ExpectLine(run, 0, LineModel(m, mv, 1400, 0, 30));
                 ExpectStill(run, 2, -80);
                 for (const state_t& s : run) EXPECT_EQ(s.waterlevel, 3);
               }});

  t.push_back({"sinks slowly when idle in water", "arena", {1472, 320, -50}, {0, 0, 0}, PM_NORMAL, 40,
               [](int) { return Cmd(10, 0); }, nullptr, nullptr,
               [](const std::vector<state_t>& run, const movevars_t& mv) {
                 line_t m;  // along -z
                 m.friction = FRICTION_WATER3;
                 m.drop_below_1 = false;
                 m.wishspeed = 60 * 0.7f;
                 m.accel = mv.wateraccelerate;
                 std::vector<float> depth = LineModel(m, mv, 50, 0, 40);
                 for (size_t f = 0; f < run.size(); ++f)
                   EXPECT_NEAR(run[f].origin[2], -depth[f], 2e-3) << "move " << f;
                 EXPECT_LT(run.back().origin[2], -55);
               }});

  t.push_back({"jumps out of the pool onto its edge", "arena", {1583, 250, -30}, {0, 0, 0}, PM_NORMAL, 100,
               [](int) { return Cmd(10, 0, 400); }, nullptr, nullptr,
               [](const std::vector<state_t>& run, const movevars_t& mv) {
                 EXPECT_FLOAT_EQ(run[0].waterjumptime, 2 - 0.01f);
                 EXPECT_EQ(run[0].velocity[0], 50);
                 EXPECT_EQ(run[0].velocity[2], 310);
                 // While a move starts waist deep it rises at the jump's speed;
                 // then gravity takes over, and the jump's time runs out as
                 // soon as it falls. The edge's wall keeps the forward push.
                 size_t f = 1;
                 for (; f < run.size() && run[f - 1].waterlevel >= 2; ++f) {
                   EXPECT_EQ(run[f].velocity[2], 310) << "move " << f;
                   EXPECT_NEAR(run[f].origin[2], Grid(run[f - 1].origin[2]) + 3.1f, 1e-3) << "move " << f;
                 }
                 ASSERT_LT(f, 20u);
                 EXPECT_NEAR(run[f].velocity[2], 310 - mv.gravity * 0.01f, 1e-3);
                 size_t landed = 1;
                 for (; landed < run.size() && !run[landed].onground; ++landed) {
                   float before = run[landed - 1].waterjumptime;
                   float want = run[landed - 1].velocity[2] < 0 ? 0 : std::max(before - 0.01f, 0.0f);
                   EXPECT_NEAR(run[landed].waterjumptime, want, 1e-5) << "move " << landed;
                   // Against the edge the push is given back after every slide.
                   if (run[landed].waterjumptime != 0) {
                     EXPECT_EQ(run[landed].velocity[0], 50) << "move " << landed;
                   }
                 }
                 EXPECT_GE(run[3].origin[0], 1584 - 0.04f);  // it reached the edge's wall early
                 ASSERT_LT(landed, run.size());
                 const state_t& last = run.back();
                 EXPECT_TRUE(last.onground);
                 EXPECT_EQ(last.waterjumptime, 0);
                 EXPECT_EQ(last.waterlevel, 0);
                 EXPECT_NEAR(last.origin[2], 24, 0.032);
                 EXPECT_GT(last.origin[0], 1584);  // over the floor beyond the pit
               }});

  t.push_back({"is stopped by a box physent and touches it", "arena", {300, 250, 24}, {0, 0, 0}, PM_NORMAL, 40,
               [](int) { return Cmd(10, 0, 400); },
               [](playermove_t& pm) {
                 physent_t& box = pm.physents[pm.numphysent++];
                 VectorSet(box.origin, 400, 250, 24);
                 VectorCopy(player_mins, box.mins);
                 VectorCopy(player_maxs, box.maxs);
                 box.info = 7;
                 physent_t& far = pm.physents[pm.numphysent++];  // off the path
                 VectorSet(far.origin, 600, 600, 24);
                 VectorCopy(player_mins, far.mins);
                 VectorCopy(player_maxs, far.maxs);
               },
               nullptr,
               [](const std::vector<state_t>& run, const movevars_t& mv) {
                 line_t m;
                 m.wishspeed = mv.maxspeed;
                 std::vector<float> x = LineModel(m, mv, 300, 0, 40);
                 ExpectLine(run, 0, x, 400 - 32);
                 EXPECT_GT(x.back(), 400);
                 const state_t& last = run.back();
                 EXPECT_EQ(last.touch, std::vector<int>{1});
               }});

  t.push_back({"is stopped by the closed door's brush and passes it open", "arena", {960, 384, 24}, {0, 0, 0},
               PM_NORMAL, 60, [](int) { return Cmd(10, 0, 400); },
               [](playermove_t& pm) {
                 physent_t& door = pm.physents[pm.numphysent++];
                 door.model = CM_InlineModel("*1");
                 door.info = 12;
               },
               nullptr,
               [](const std::vector<state_t>& run, const movevars_t& mv) {
                 line_t m;
                 m.wishspeed = mv.maxspeed;
                 // The door spans x 1016..1032; the player box front meets it 16 short.
                 ExpectLine(run, 0, LineModel(m, mv, 960, 0, 60), 1000);
                 EXPECT_EQ(run.back().touch, std::vector<int>{1});
               }});

  t.push_back({"passes the door's place when the door is raised", "arena", {960, 384, 24}, {0, 0, 0}, PM_NORMAL,
               60, [](int) { return Cmd(10, 0, 400); },
               [](playermove_t& pm) {
                 physent_t& door = pm.physents[pm.numphysent++];
                 door.model = CM_InlineModel("*1");
                 VectorSet(door.origin, 0, 0, 120);
               },
               nullptr,
               [](const std::vector<state_t>& run, const movevars_t& mv) {
                 line_t m;
                 m.wishspeed = mv.maxspeed;
                 ExpectLine(run, 0, LineModel(m, mv, 960, 0, 60));
                 EXPECT_GT(run.back().origin[0], 1048);
               }});

  t.push_back({"a dead player only slows by friction", "arena", {100, 250, 24}, {300, 0, 0}, PM_DEAD, 60,
               [](int) { return Cmd(10, 0, 400, PM_BUTTON_JUMP); }, nullptr, nullptr,
               [](const std::vector<state_t>& run, const movevars_t& mv) {
                 ExpectLine(run, 0, LineModel(line_t{}, mv, 100, 300, 60));
                 ExpectStill(run, 2, 24);
                 for (const state_t& s : run) EXPECT_TRUE(s.jump_held);
               }});

  t.push_back({"a spectator flies through the pillar", "arena", {300, 384, 100}, {0, 0, 0}, PM_SPECTATOR, 60,
               [](int) { return Cmd(10, 0, 400); }, nullptr, nullptr,
               [](const std::vector<state_t>& run, const movevars_t& mv) {
                 line_t m;
                 m.friction = FRICTION_SPECTATOR;
                 m.wishspeed = 400;  // under spectatormaxspeed
                 m.grid = false;
                 std::vector<float> x = LineModel(m, mv, 300, 0, 60);
                 ExpectLine(run, 0, x);
                 EXPECT_GT(x.back(), 416 + 16);
                 for (const state_t& s : run) EXPECT_FALSE(s.onground);
               }});

  t.push_back({"flies up with the fly friction and stops under the ceiling", "arena", {200, 250, 200}, {0, 0, 0},
               PM_FLY, 80, [](int) { return Cmd(10, 0, 0, 0, 400); }, nullptr, nullptr,
               [](const std::vector<state_t>& run, const movevars_t& mv) {
                 line_t m;
                 m.friction = FRICTION_FLY;
                 m.wishspeed = mv.maxspeed;
                 ExpectLine(run, 2, LineModel(m, mv, 200, 0, 80), 320 - 32);
                 EXPECT_GT(run.back().origin[2], 287);
               }});

  // Staircase walls that a 50 ms move could cross six of: it stops at the
  // fourth bump, at the corner of B1.
  t.push_back({"a slide stops after four bumps", "arena", {ZIG_X, ZIG_Y, ZIG_Z}, {400, 400, 0}, PM_NORMAL, 1,
               [](int) { return Cmd(50, 0); }, AddStaircase, nullptr,
               [](const std::vector<state_t>& run, const movevars_t&) {
                 const state_t& s = run[0];
                 EXPECT_EQ(s.touch, (std::vector<int>{1, 2, 3, 4}));  // A0, B0, A1, B1
                 EXPECT_NEAR(s.origin[0], ZIG_X + 6 - 0.03125f, 0.01);
                 EXPECT_NEAR(s.origin[1], ZIG_Y + 8 - 0.03125f, 0.01);
                 EXPECT_EQ(s.velocity[0], 400);
                 EXPECT_EQ(s.velocity[1], 0);
               }});

  t.push_back({"falling into a corner slides down the crease", "arena", {16, 16, 150}, {-100, -100, 0}, PM_NORMAL,
               1, [](int) { return Cmd(10, 0); }, nullptr, nullptr,
               [](const std::vector<state_t>& run, const movevars_t& mv) {
                 const state_t& s = run[0];
                 EXPECT_EQ(s.origin[0], 16);
                 EXPECT_EQ(s.origin[1], 16);
                 float vz = -mv.gravity * 0.01f;
                 EXPECT_EQ(s.velocity, (vec3{0, 0, vz}));
                 EXPECT_FLOAT_EQ(s.origin[2], 150 + vz * 0.01f);
               }});
  return t;
}

class PMoveScenario : public ::testing::TestWithParam<scenario_t> {
 protected:
  void TearDown() override { CM_InvalidateMap(); }
};

TEST_P(PMoveScenario, MatchesTheRules) {
  const scenario_t& s = GetParam();
  movevars_t mv;
  std::vector<state_t> run = RunScenario(s, &mv);
  s.check(run, mv);
}

std::string ScenarioName(const ::testing::TestParamInfo<scenario_t>& info) {
  std::string n;
  for (const char* c = info.param.name; *c; ++c) n += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return n;
}

void PrintTo(const scenario_t& s, std::ostream* os) { *os << s.name; }

INSTANTIATE_TEST_SUITE_P(Maps, PMoveScenario, ::testing::ValuesIn(Scenarios()), ScenarioName);

// --- Single moves whose result the rules give exactly ------------------

struct single_t {
  const char* name;
  const char* map;
  vec3 origin, velocity;
  int pm_type, onground, msec, buttons;
  std::function<void(movevars_t&)> vars;
  vec3 want_origin;
  float want_vz;
};

void PrintTo(const single_t& s, std::ostream* os) { *os << s.name; }

class PMoveSingle : public ::testing::TestWithParam<single_t> {
 protected:
  void TearDown() override { CM_InvalidateMap(); }
};

TEST_P(PMoveSingle, GivesTheExactResult) {
  const single_t& s = GetParam();
  movevars_t mv;
  if (s.vars) s.vars(mv);
  playermove_t pm;
  pm.physents[0].model = UseMap(s.map);
  pm.numphysent = 1;
  std::memcpy(pm.origin, s.origin.data(), sizeof pm.origin);
  std::memcpy(pm.velocity, s.velocity.data(), sizeof pm.velocity);
  pm.pm_type = s.pm_type;
  pm.onground = s.onground;
  pm.cmd = Cmd(s.msec, 0, 0, s.buttons);
  PM_PlayerMove(&pm, &mv);
  EXPECT_EQ((vec3{pm.origin[0], pm.origin[1], pm.origin[2]}), s.want_origin);
  EXPECT_EQ(pm.velocity[2], s.want_vz);
}

void Pground(movevars_t& mv) { mv.pground = 1; }

const single_t SINGLES[] = {
    // A 0 ms command moves nothing but still puts the origin on the grid.
    {"zero_msec_only_nudges", "arena", {100.3f, 250.55f, 24}, {0, 0, 0}, PM_NORMAL, 1, 0, 0, nullptr,
     {100.25f, 250.5f, 24}, 0},
    {"nudged_out_of_a_wall", "arena", {16 - 0.0625f, 250, 24}, {0, 0, 0}, PM_NORMAL, 1, 0, 0, nullptr,
     {16, 250, 24}, 0},
    {"raised_out_of_the_16_step", "arena", {128, 112, 24}, {0, 0, 0}, PM_NORMAL, 1, 0, 0, nullptr, {128, 112, 40}, 0},
    {"left_inside_the_19_step", "arena", {512, 112, 24}, {0, 0, 0}, PM_NORMAL, 1, 0, 0, nullptr, {512, 112, 24}, 0},
    // Jump speeds, with no time for friction or gravity to act.
    {"jump_falling_pground_ktjump_half", "arena", {200, 250, 24}, {0, 0, -100}, PM_NORMAL, 1, 0, PM_BUTTON_JUMP,
     [](movevars_t& mv) { mv.pground = 1; mv.ktjump = 0.5f; }, {200, 250, 24}, 170 * 0.5f + 270 * 0.5f},
    {"jump_falling_ktjump_half_clipped_first", "arena", {200, 250, 24}, {0, 0, -100}, PM_NORMAL, 1, 0,
     PM_BUTTON_JUMP, [](movevars_t& mv) { mv.ktjump = 0.5f; }, {200, 250, 24}, 270},
    {"jump_ktjump_above_one_acts_as_one", "arena", {200, 250, 24}, {0, 0, -100}, PM_NORMAL, 1, 0, PM_BUTTON_JUMP,
     [](movevars_t& mv) { mv.pground = 1; mv.ktjump = 3; }, {200, 250, 24}, 270},
    {"jump_pground_without_ktjump", "arena", {200, 250, 24}, {0, 0, -100}, PM_NORMAL, 1, 0, PM_BUTTON_JUMP, Pground,
     {200, 250, 24}, 170},
    {"swim_up_in_water", "slopes", {450, 450, 48}, {0, 0, 0}, PM_NORMAL, 0, 0, PM_BUTTON_JUMP, nullptr,
     {450, 450, 48}, 100},
    {"swim_up_in_slime", "slopes", {650, 450, 48}, {0, 0, 0}, PM_NORMAL, 0, 0, PM_BUTTON_JUMP, nullptr,
     {650, 450, 48}, 80},
    {"swim_up_in_lava", "slopes", {850, 450, 48}, {0, 0, 0}, PM_NORMAL, 0, 0, PM_BUTTON_JUMP, nullptr,
     {850, 450, 48}, 50},
};

INSTANTIATE_TEST_SUITE_P(Maps, PMoveSingle, ::testing::ValuesIn(SINGLES),
                         [](const ::testing::TestParamInfo<single_t>& i) { return std::string(i.param.name); });

// The server's movement options, each against the same move without it.
TEST(PMoveOptions, ChangeTheMoveAsTheirRulesSay) {
  struct row_t {
    const char* name;
    vec3 origin, velocity;
    usercmd_t cmd;
    std::function<void(movevars_t&)> option;
    std::function<void(const playermove_t& with, const playermove_t& without)> check;
  };
  const row_t rows[] = {
      // In the air at 600, a side wish adds 30 across; the cap (1.5 x 320)
      // keeps the horizontal speed at what it was.
      {"bunnyspeedcap", {200, 250, 200}, {600, 0, 0}, Cmd(10, 0, 0, 0, 0, 400),
       [](movevars_t& mv) { mv.bunnyspeedcap = 1.5f; },
       [](const playermove_t& with, const playermove_t& without) {
         EXPECT_NEAR(std::hypot(without.velocity[0], without.velocity[1]), std::hypot(600.0f, 30.0f), 1e-3);
         EXPECT_NEAR(std::hypot(with.velocity[0], with.velocity[1]), 600, 1e-3);
       }},
      // Just above the floor and running into the 16 step: with airstep it
      // is climbed in the same move, down onto the step's top, and the
      // horizontal speed pays 1% per unit risen.
      {"airstep", {128, 47, 26}, {0, 320, 0}, Cmd(10, 90),
       [](movevars_t& mv) { mv.airstep = 1; },
       [](const playermove_t& with, const playermove_t& without) {
         EXPECT_LT(without.origin[1], 48);
         EXPECT_LT(without.origin[2], 26);
         EXPECT_NEAR(with.origin[1], 47 + 3.2f, 0.01);
         EXPECT_NEAR(with.origin[2], 40.03125f, 0.01);
         EXPECT_NEAR(with.velocity[1], 320 * (1 - (with.origin[2] - 26) * 0.01f), 0.01);
         EXPECT_TRUE(with.onground);
       }},
  };
  cmodel_t* world = UseMap("arena");
  for (const row_t& r : rows) {
    SCOPED_TRACE(r.name);
    playermove_t runs[2];
    for (int with = 0; with < 2; ++with) {
      playermove_t& pm = runs[with];
      pm.physents[0].model = world;
      pm.numphysent = 1;
      std::memcpy(pm.origin, r.origin.data(), sizeof pm.origin);
      std::memcpy(pm.velocity, r.velocity.data(), sizeof pm.velocity);
      pm.cmd = r.cmd;
      movevars_t mv;
      if (with) r.option(mv);
      PM_PlayerMove(&pm, &mv);
    }
    r.check(runs[1], runs[0]);
  }
  CM_InvalidateMap();
}

class PMove : public ::testing::Test {
 protected:
  void TearDown() override { CM_InvalidateMap(); }
};

TEST_F(PMove, OldSpectatorStopsDeadWhenTheWishAddsNothing) {
  movevars_t mv;
  playermove_t pm;
  pm.physents[0].model = UseMap("arena");
  pm.numphysent = 1;
  for (int type : {PM_OLD_SPECTATOR, PM_SPECTATOR}) {
    VectorSet(pm.origin, 300, 300, 100);
    VectorSet(pm.velocity, 500, 0, 0);
    pm.pm_type = type;
    pm.cmd = Cmd(10, 0, 400);  // wishes 400 along a speed already above it
    PM_PlayerMove(&pm, &mv);
    float speed = 500 - 0.01f * 500 * mv.friction * 1.5f;
    EXPECT_FLOAT_EQ(pm.velocity[0], speed) << type;
    EXPECT_FLOAT_EQ(pm.origin[0], type == PM_OLD_SPECTATOR ? 300 : 300 + speed * 0.01f) << type;
  }
}

// --- Long commands -----------------------------------------------------

TEST_F(PMove, LongCommandsSplitIntoHalvesWhileAbove50) {
  struct row_t {
    int msec;
    std::vector<int> pieces;
  };
  const row_t rows[] = {
      {0, {0}},
      {50, {50}},
      {51, {25, 25}},
      {101, {50, 50}},  // the odd millisecond is lost
      {120, {30, 30, 30, 30}},
      {200, {50, 50, 50, 50}},
      {255, {31, 31, 31, 31, 31, 31, 31, 31}},
  };
  for (const row_t& r : rows) {
    usercmd_t cmd = Cmd(r.msec, 33, 200, PM_BUTTON_JUMP, 0, -100);
    cmd.impulse = 7;
    usercmd_t out[PM_MAX_SPLITS];
    int n = PM_SplitCommand(cmd, out);
    std::vector<int> got;
    for (int i = 0; i < n; ++i) {
      got.push_back(out[i].msec);
      EXPECT_EQ(out[i].impulse, i == 0 ? 7 : 0) << r.msec << " piece " << i;
      EXPECT_EQ(out[i].forwardmove, 200);
      EXPECT_EQ(out[i].sidemove, -100);
      EXPECT_EQ(out[i].buttons, PM_BUTTON_JUMP);
      EXPECT_EQ(out[i].angles[YAW], 33);
    }
    EXPECT_EQ(got, r.pieces) << r.msec;
  }
}

TEST_F(PMove, A120msCommandRunsAsFour30msMoves) {
  movevars_t mv;
  playermove_t pm;
  pm.physents[0].model = UseMap("arena");
  pm.numphysent = 1;
  VectorSet(pm.origin, 100, 250, 24);
  pm.cmd = Cmd(120, 0, 400);
  PM_RunCommand(&pm, &mv);

  line_t m;
  m.dt = 0.03f;
  m.wishspeed = mv.maxspeed;
  std::vector<float> x = LineModel(m, mv, 100, 0, 4);
  EXPECT_NEAR(pm.origin[0], x.back(), 2e-3);
  EXPECT_EQ(pm.cmd.msec, 120);  // the caller's command is left whole

  // Whole, it would have gone elsewhere.
  line_t whole = m;
  whole.dt = 0.12f;
  EXPECT_GT(std::fabs(LineModel(whole, mv, 100, 0, 1).back() - x.back()), 1);
}

// Position tests answer for box physents as the box hull would: probes on,
// just inside and just outside every face and at random.
TEST_F(PMove, BoxPositionTestsAgreeWithTheBoxHull) {
  playermove_t pm;
  pm.physents[0].model = UseMap("arena");
  pm.numphysent = 2;
  physent_t& box = pm.physents[1];
  VectorSet(box.origin, 300.3f, 250.7f, 24.1f);
  VectorSet(box.mins, -16, -16, -24);
  VectorSet(box.maxs, 16, 16, 32);
  vec3_t hmins, hmaxs;
  VectorSubtract(box.mins, player_maxs, hmins);
  VectorSubtract(box.maxs, player_mins, hmaxs);
  const hull_t* hull = CM_HullForBox(hmins, hmaxs);

  std::vector<std::array<float, 3>> probes;
  for (int a = 0; a < 3; ++a)
    for (float face : {hmins[a], hmaxs[a]})
      for (float d : {-0.001f, 0.0f, 0.001f}) {
        std::array<float, 3> p = {box.origin[0], box.origin[1], box.origin[2] + 4};
        p[static_cast<size_t>(a)] = box.origin[a] + face + d;
        probes.push_back(p);
      }
  uint32_t seed = 12345;
  for (int i = 0; i < 2000; ++i) {
    std::array<float, 3> p;
    for (int a = 0; a < 3; ++a) {
      seed = seed * 1664525u + 1013904223u;
      p[static_cast<size_t>(a)] = box.origin[a] + (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f) * 160;
    }
    probes.push_back(p);
  }
  int inside = 0;
  for (const auto& p : probes) {
    vec3_t local = {p[0] - box.origin[0], p[1] - box.origin[1], p[2] - box.origin[2]};
    bool solid = CM_HullPointContents(hull, hull->firstclipnode, local) == CONTENTS_SOLID;
    bool world_solid = CM_HullPointContents(&pm.physents[0].model->hulls[1],
                                            pm.physents[0].model->hulls[1].firstclipnode, p.data()) == CONTENTS_SOLID;
    inside += solid;
    EXPECT_EQ(PM_TestPlayerPosition(&pm, p.data()), !solid && !world_solid) << p[0] << " " << p[1] << " " << p[2];
  }
  EXPECT_GT(inside, 100);
}

// --- Determinism ---------------------------------------------------------

// The server interleaves every player's moves and the prediction runs the
// other players too: a move must not depend on the moves run before it.
TEST_F(PMove, MovesDoNotDependOnOtherPlayersMoves) {
  movevars_t mv;
  mv.pground = 0;
  cmodel_t* world = UseMap("arena");
  auto player = [&](float x, float y) {
    playermove_t pm;
    pm.physents[0].model = world;
    pm.numphysent = 1;
    VectorSet(pm.origin, x, y, 24);
    return pm;
  };
  auto cmd = [](int f) { return Cmd(13, static_cast<float>(f * 7 % 360), 400, f % 17 == 0 ? PM_BUTTON_JUMP : 0); };

  playermove_t alone = player(128, 30);
  for (int f = 0; f < 200; ++f) {
    alone.cmd = cmd(f);
    PM_PlayerMove(&alone, &mv);
  }

  playermove_t a = player(128, 30), b = player(700, 600);
  VectorSet(b.velocity, 0, 0, 300);  // b jumps and lands on a ramp meanwhile
  for (int f = 0; f < 200; ++f) {
    b.cmd = Cmd(17, 90, 400, PM_BUTTON_JUMP);
    PM_PlayerMove(&b, &mv);
    a.cmd = cmd(f);
    PM_PlayerMove(&a, &mv);
  }
  EXPECT_EQ(std::memcmp(alone.origin, a.origin, sizeof a.origin), 0);
  EXPECT_EQ(std::memcmp(alone.velocity, a.velocity, sizeof a.velocity), 0);
  EXPECT_EQ(alone.onground, a.onground);
}

}  // namespace
