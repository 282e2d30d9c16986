// Vector and angle helpers and BoxOnPlaneSide.
#include <gtest/gtest.h>

#include <cmath>

#include "core/mathlib.h"

namespace {

// The tolerance is absolute, 1e-5 on each component. The checks are non-fatal, so one failure
// still reports the other components, and the label tells which call went wrong.
void ExpectVec(const vec3_t v, float x, float y, float z, const char* what) {
  EXPECT_NEAR(v[0], x, 1e-5) << what;
  EXPECT_NEAR(v[1], y, 1e-5) << what;
  EXPECT_NEAR(v[2], z, 1e-5) << what;
}

}  // namespace

TEST(Mathlib, AngleVectorsAxes) {
  vec3_t f, r, u;
  const vec3_t none = {0, 0, 0};
  AngleVectors(none, f, r, u);
  ExpectVec(f, 1, 0, 0, "forward");
  ExpectVec(r, 0, -1, 0, "right");
  ExpectVec(u, 0, 0, 1, "up");

  const vec3_t yaw90 = {0, 90, 0};
  AngleVectors(yaw90, f, r, u);
  ExpectVec(f, 0, 1, 0, "yaw forward");
  ExpectVec(r, 1, 0, 0, "yaw right");

  // A positive pitch looks down.
  const vec3_t down = {90, 0, 0};
  // A null output means the caller does not want that vector. This call leaves out right and the
  // roll case below leaves out forward, so AngleVectors has to test its pointers before storing.
  AngleVectors(down, f, nullptr, u);
  ExpectVec(f, 0, 0, -1, "pitch forward");
  ExpectVec(u, 1, 0, 0, "pitch up");

  const vec3_t roll90 = {0, 0, 90};
  AngleVectors(roll90, nullptr, r, u);
  ExpectVec(r, 0, 0, -1, "roll right");
  ExpectVec(u, 0, -1, 0, "roll up");

  // Any set of angles gives an orthonormal frame.
  const vec3_t any = {-33, 127, 18};
  AngleVectors(any, f, r, u);
  EXPECT_NEAR(DotProduct(f, r), 0, 1e-6);
  EXPECT_NEAR(DotProduct(f, u), 0, 1e-6);
  EXPECT_NEAR(DotProduct(r, u), 0, 1e-6);
  EXPECT_NEAR(VectorLength(f), 1, 1e-6);
}

// Pitch here has the opposite sign to AngleVectors: an upward {1,0,1} gives +45, while +90 given
// to AngleVectors looks down. Results lie in 0 to 360, so {1,0,-1} gives 315 and not -45. With x
// and y both zero there is no heading, so yaw is 0 and pitch is 90 for z above zero, otherwise
// 270. The zero vector therefore counts as straight down.
TEST(Mathlib, VectorToAnglesWithVerticalCases) {
  struct Case {
    vec3_t dir;
    float pitch, yaw;
  } cases[] = {
      {{1, 0, 0}, 0, 0},     {{0, 1, 0}, 0, 90},   {{-1, 0, 0}, 0, 180}, {{0, -1, 0}, 0, 270},
      {{1, 0, 1}, 45, 0},    {{1, 0, -1}, 315, 0}, {{0, 0, 5}, 90, 0},   {{0, 0, -5}, 270, 0},
      {{0, 0, 0}, 270, 0},
  };
  for (const Case& c : cases) {
    vec3_t a;
    VectorToAngles(c.dir, a);
    EXPECT_NEAR(a[PITCH], c.pitch, 1e-4) << c.dir[0] << "," << c.dir[1] << "," << c.dir[2];
    EXPECT_NEAR(a[YAW], c.yaw, 1e-4) << c.dir[0] << "," << c.dir[1] << "," << c.dir[2];
    EXPECT_EQ(a[ROLL], 0);
  }
}

TEST(Mathlib, AnglemodAndLerpAngle) {
  // One step of a 16-bit angle, about 0.0055 degrees. Results may be off by up to this much, so it
  // serves as the tolerance.
  const float step = 360.0f / 65536;
  struct Case {
    float in, out;
  } mods[] = {{0, 0}, {90, 90}, {360, 0}, {370, 10}, {-90, 270}, {720.5f, 0.5f}, {-1, 359}};
  for (const Case& c : mods) EXPECT_NEAR(anglemod(c.in), c.out, step) << c.in;
  // The result is a whole number of steps.
  float m = anglemod(12.3456f);
  EXPECT_FLOAT_EQ(std::round(m / step) * step, m);
  // Steps are cut downwards, not rounded: 12.3456 is about 2247.45 steps, so 2247 are kept, or
  // about 12.3431.
  EXPECT_LE(m, 12.3456f);

  struct Lerp {
    float from, to, frac, out;
  } lerps[] = {{10, 30, 0.5f, 20}, {350, 10, 0.5f, 360}, {10, 350, 0.5f, 0}, {0, 180, 0.5f, 90}, {90, 90, 0.3f, 90}};
  // The blend takes the shorter way round and does not wrap its result. From 350 to 10 the target
  // counts as 370, so halfway is 360 and not 0; from 10 to 350 it counts as -10, giving 0. Exactly
  // half a turn, 0 to 180, is left as it is.
  for (const Lerp& l : lerps) EXPECT_NEAR(LerpAngle(l.from, l.to, l.frac), l.out, 1e-4) << l.from << "->" << l.to;
}

TEST(Mathlib, NormalizeAndProducts) {
  vec3_t v = {3, 0, 4};
  EXPECT_FLOAT_EQ(VectorNormalize(v), 5);
  ExpectVec(v, 0.6f, 0, 0.8f, "normalized");
  vec3_t zero = {0, 0, 0};
  EXPECT_EQ(VectorNormalize(zero), 0);
  ExpectVec(zero, 0, 0, 0, "zero stays");

  const vec3_t x = {1, 0, 0}, y = {0, 1, 0};
  vec3_t z;
  CrossProduct(x, y, z);
  ExpectVec(z, 0, 0, 1, "x cross y");

  const vec3_t p = {2, 3, 4}, n = {0, 0, 2};
  vec3_t on;
  // The normal is not of unit length, so its length must be divided out: p.n is 8 and n.n is 4,
  // hence z = 4 - 2 * 2 = 0. Without the division z would be 4 - 8 * 2 = -12.
  ProjectPointOnPlane(on, p, n);
  ExpectVec(on, 2, 3, 0, "projection");

  const float a[3][3] = {{1, 2, 0}, {0, 1, 0}, {0, 0, 2}};
  const float b[3][3] = {{1, 0, 0}, {3, 1, 0}, {0, 0, 1}};
  float c[3][3];
  // The order of the factors matters: c[0][0] is 1*1 + 2*3 = 7 for a times b, but b times a would
  // give 1 there.
  ConcatRotations(a, b, c);
  const float expect[3][3] = {{7, 2, 0}, {3, 1, 0}, {0, 0, 2}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_FLOAT_EQ(c[i][j], expect[i][j]);
}

TEST(Mathlib, PerpendicularRotationAndFrames) {
  const vec3_t dirs[] = {{1, 0, 0}, {0, 0, 1}, {0.6f, 0.8f, 0}, {0.57735f, 0.57735f, -0.57735f}};
  for (const auto& d : dirs) {
    vec3_t p, r, u;
    PerpendicularVector(p, d);
    EXPECT_NEAR(DotProduct(p, d), 0, 1e-5);
    EXPECT_NEAR(VectorLength(p), 1, 1e-5);
    VectorVectors(d, r, u);
    EXPECT_NEAR(DotProduct(r, d), 0, 1e-5);
    EXPECT_NEAR(DotProduct(u, d), 0, 1e-5);
    EXPECT_NEAR(DotProduct(r, u), 0, 1e-5);
    EXPECT_NEAR(VectorLength(r), 1, 1e-5);
    EXPECT_NEAR(VectorLength(u), 1, 1e-5);
  }
  // For a level forward vector the frame matches AngleVectors with roll 0.
  vec3_t r, u;
  const vec3_t fwd = {1, 0, 0};
  VectorVectors(fwd, r, u);
  ExpectVec(r, 0, -1, 0, "right");
  ExpectVec(u, 0, 0, 1, "up");

  // Counter-clockwise seen from the axis tip.
  const vec3_t axis = {0, 0, 1}, pt = {1, 0, 0};
  vec3_t out;
  RotatePointAroundVector(out, axis, pt, 90);
  ExpectVec(out, 0, 1, 0, "rotate 90");
  const vec3_t on_axis = {0, 0, 3};
  RotatePointAroundVector(out, axis, on_axis, 33);
  ExpectVec(out, 0, 0, 3, "point on the axis");
}

TEST(Mathlib, BoxOnPlaneSide) {
  const vec3_t mins = {-1, -1, -1}, maxs = {1, 1, 1};
  struct Case {
    vec3_t normal;
    float dist;
    int side;
  } cases[] = {
      {{1, 0, 0}, -2, 1}, {{1, 0, 0}, 2, 2},  {{1, 0, 0}, 0, 3},   {{-1, 0, 0}, -2, 1},
      {{-1, 0, 0}, 2, 2}, {{0, 0, 1}, 1, 3},  {{0.6f, -0.8f, 0}, 1.5f, 2},
      {{0.6f, -0.8f, 0}, -1.5f, 1},  // the whole box is in front
      {{0.6f, -0.8f, 0}, 1.3f, 3},
  };
  for (const Case& c : cases) {
    mplane_t p{};
    VectorCopy(c.normal, p.normal);
    p.dist = c.dist;
    // Signbits are derived from the normal, so they must be computed after it is copied.
    // BoxOnPlaneSide relies on them, and side 1 is in front, 2 behind, 3 crossing. For the slanted
    // normal the box reaches 0.6 + 0.8 = 1.4 either way: distance 1.5 puts it behind, 1.3 cuts it.
    // Touching counts as crossing, as with z at distance 1.
    p.signbits = SignbitsForPlane(&p);
    EXPECT_EQ(BoxOnPlaneSide(mins, maxs, &p), c.side) << c.normal[0] << "," << c.normal[1] << " " << c.dist;
  }
  mplane_t p{};
  p.normal[1] = -1;
  EXPECT_EQ(SignbitsForPlane(&p), 2);
}

TEST(MathlibDeathTest, BadSignbitsIsFatal) {
  const vec3_t mins = {0, 0, 0}, maxs = {1, 1, 1};
  mplane_t p{};
  // Three normal components give three bits, so 0 to 7 are the possible values and 8 is the first
  // one out of range.
  p.signbits = 8;
  EXPECT_EXIT(BoxOnPlaneSide(mins, maxs, &p), ::testing::ExitedWithCode(1), "BoxOnPlaneSide:  Bad signbits");
}
