// Collision model against maps made by the project's builder: point
// contents per hull against the description's own truth, traces, the
// hull-1 player table, visibility rows, checksums, inline models, and
// corrupt files with their messages.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/checksum.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/fs.h"
#include "core/host.h"
#include "core/hunk.h"
#include "sim/bspfile.h"
#include "sim/cmodel.h"
#include "tests/fuzz/fuzz_map_input.h"
#include "tests/support/testsupport.h"
#include "tools/mapbuild/mapbuild.h"

using testsupport::CoreInit;
using testsupport::Prints;

namespace {

// Rooms joined by corridors 33 and 31 wide, steps of 16, 18 and 19, a ramp,
// a pool, a pillar and sky.
const char* const PROBE_MAP = R"(
room 0 0 0 512 512 256
room 512 200 0 800 233 128
room 512 300 0 800 331 128
room 800 0 0 1000 512 200
water 32 32 0 160 160 64
solid 200 32 0 264 96 16
solid 300 32 0 364 96 18
solid 400 32 0 464 96 19
solid 380 380 0 420 420 256 tex=stone1
ramp +y 200 300 0 300 460 100
sky 0 0 256 512 512 300
light 256 256 200 300
entity info_player_start 100 400 24
model func_door 780 200 0 790 233 128
model func_plat 850 100 0 914 164 40
)";

// Rooms joined by a bent corridor, all planes axial: the first room cannot
// see the last, the corridor's leafs see further than the rooms'.
const char* const BENT_MAP = R"(
room 0 0 0 256 256 128
room 256 100 0 768 156 96
room 768 0 0 1024 256 128
room 768 256 0 824 768 96
room 512 700 0 824 768 96
room 256 700 0 512 1000 128
)";

mapdesc_t Parse(const std::string& text) {
  mapdesc_t d;
  std::string err;
  EXPECT_TRUE(MapDesc_Parse(text, &d, &err)) << err;
  return d;
}

std::vector<uint8_t> Build(const mapdesc_t& d, mapbuild_output_t* out = nullptr) {
  mapbuild_output_t o;
  EXPECT_TRUE(MapBuild_Build(d, &o)) << o.error;
  if (out) *out = o;
  return o.bsp;
}

cmodel_t* Load(const std::vector<uint8_t>& bsp, bool clientload = false, uint32_t* c1 = nullptr, uint32_t* c2 = nullptr) {
  return CM_LoadMapFromMemory("maps/test.bsp", bsp, clientload, c1, c2);
}

// Each test starts from a fresh core, no map and no server variable, as
// the first test of a process does.
void Start(const std::vector<std::string>& args = {""}) {
  CM_InvalidateMap();  // the hunk below is new: forget a map of an earlier test
  Cvar_Delete(sv_halflifebsp.name);  // a server load registers it
  CoreInit(args, 32 << 20);
  CM_Init();
}

int32_t GetLong(const std::vector<uint8_t>& b, size_t at) {
  int32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
void PutLong(std::vector<uint8_t>& b, size_t at, int32_t v) { std::memcpy(b.data() + at, &v, 4); }
void PutShort(std::vector<uint8_t>& b, size_t at, int16_t v) { std::memcpy(b.data() + at, &v, 2); }
size_t LumpOfs(const std::vector<uint8_t>& b, int lump) { return static_cast<size_t>(GetLong(b, 4 + 8 * lump)); }
int32_t LumpLen(const std::vector<uint8_t>& b, int lump) { return GetLong(b, 8 + 8 * lump); }

// The truth holds on both sides of a boundary only up to rounding, so
// probes whose neighbourhood disagrees with itself are left out.
bool Settled(const mapdesc_t& d, int hull, const double p[3], int* contents) {
  auto at = [&](const double q[3]) { return hull == 0 ? MapDesc_PointContents(d, q) : MapDesc_HullContents(d, hull, q); };
  *contents = at(p);
  for (int a = 0; a < 3; ++a)
    for (double off : {-0.02, 0.02}) {
      double q[3] = {p[0], p[1], p[2]};
      q[a] += off;
      if (at(q) != *contents) return false;
    }
  return true;
}

void CheckRandomProbes(const mapdesc_t& d, int numhulls, uint32_t seed, const float lo[3], const float hi[3]) {
  cmodel_t* world = Load(Build(d));
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> x(lo[0], hi[0]), y(lo[1], hi[1]), z(lo[2], hi[2]);
  for (int h = 0; h < numhulls; ++h) {
    int tested = 0, open = 0, mismatches = 0;
    for (int i = 0; i < 20000; ++i) {
      double p[3] = {x(rng), y(rng), z(rng)};
      int truth;
      if (!Settled(d, h, p, &truth)) continue;
      vec3_t fp = {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
      int got = CM_HullPointContents(&world->hulls[h], world->hulls[h].firstclipnode, fp);
      if (got != truth && ++mismatches <= 5)
        ADD_FAILURE() << "hull " << h << " at " << p[0] << " " << p[1] << " " << p[2] << ": " << got << " should be " << truth;
      ++tested;
      open += truth != CONTENTS_SOLID;
    }
    EXPECT_EQ(mismatches, 0) << "hull " << h;
    EXPECT_GT(tested, 19000) << "hull " << h;
    EXPECT_GT(open, tested / 40) << "hull " << h;
  }
}

const float PROBE_LO[3] = {-64, -64, -64}, PROBE_HI[3] = {1064, 576, 364};

TEST(CModel, PointContentsMatchDescriptionInEveryHull) {
  Start();
  CheckRandomProbes(Parse(PROBE_MAP), 3, 1, PROBE_LO, PROBE_HI);
}

// Ramps 8 apart: swollen by the player's box their shapes overlap, so some
// cells lie under two ramp tops at once.
TEST(CModel, RampsSwollenIntoEachOther) {
  Start();
  const float lo[3] = {-20, -20, -20}, hi[3] = {420, 276, 150};
  CheckRandomProbes(Parse(R"(
room 0 0 0 400 256 128
ramp +x 100 0 0 196 256 48
ramp -x 204 0 0 300 256 48
ramp +y 320 20 0 380 140 70
)"),
                    3, 5, lo, hi);
}

TEST(CModel, Version30HullsMatchDescription) {
  Start();
  mapdesc_t d = Parse(PROBE_MAP);
  d.version = 30;
  CheckRandomProbes(d, 4, 2, PROBE_LO, PROBE_HI);
  EXPECT_EQ(sv_halflifebsp.string, "1");
  EXPECT_TRUE(map_halflife);
  cmodel_t* world = CM_InlineModel("*1") - 1;
  EXPECT_EQ(world->hulls[1].clip_mins[2], -32);
  EXPECT_EQ(world->hulls[2].clip_maxs[2], 32);
  EXPECT_EQ(world->hulls[3].clip_mins[2], -18);
}

TEST(CModel, ClientLoadOfVersion30LeavesServerVariable) {
  Start();
  mapdesc_t d = Parse(PROBE_MAP);
  d.version = 30;
  Load(Build(d), true);
  EXPECT_EQ(Cvar_FindVar("sv_halflifebsp"), nullptr);
  EXPECT_TRUE(map_halflife);
}

TEST(CModel, TracesStopShortOfSolidAndNeverEndInside) {
  Start();
  mapdesc_t d = Parse(PROBE_MAP);
  cmodel_t* world = Load(Build(d));
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> x(-32, 1032), y(-32, 544), z(-32, 332);
  int traced = 0, hits = 0, short_by_epsilon = 0;
  for (int h = 0; h < 3; ++h) {
    const hull_t* hull = &world->hulls[h];
    for (int i = 0; i < 4000; ++i) {
      double s[3] = {x(rng), y(rng), z(rng)};
      int c;
      if (!Settled(d, h, s, &c) || c == CONTENTS_SOLID || c == CONTENTS_SKY) continue;
      vec3_t start = {static_cast<float>(s[0]), static_cast<float>(s[1]), static_cast<float>(s[2])};
      vec3_t end = {static_cast<float>(x(rng)), static_cast<float>(y(rng)), static_cast<float>(z(rng))};
      trace_t t = CM_HullTrace(hull, start, end);
      ++traced;
      ASSERT_FALSE(t.startsolid);
      ASSERT_FALSE(t.allsolid);
      ASSERT_NE(CM_HullPointContents(hull, hull->firstclipnode, t.endpos), CONTENTS_SOLID);
      double e[3] = {t.endpos[0], t.endpos[1], t.endpos[2]};
      int ec = h == 0 ? MapDesc_PointContents(d, e) : MapDesc_HullContents(d, h, e);
      ASSERT_NE(ec, CONTENTS_SOLID) << "hull " << h << " trace ended in solid";
      for (int k = 0; k < 3; ++k) ASSERT_NEAR(t.endpos[k], start[k] + t.fraction * (end[k] - start[k]), 0.05);
      if (t.fraction < 1) {
        ++hits;
        double from_start = DotProduct(t.plane.normal, start) - t.plane.dist;
        double from_end = DotProduct(t.plane.normal, t.endpos) - t.plane.dist;
        EXPECT_GT(from_start, 0) << "the plane faces the start";
        // Short by the epsilon, unless the part of the move that reached
        // this plane began closer than that (an earlier split's point).
        EXPECT_GT(from_end, 0);
        short_by_epsilon += from_end >= DIST_EPSILON - 0.002;
      }
      // The way to the end point is clear.
      for (int k = 1; k < 64; ++k) {
        double f = k / 64.0, q[3];
        for (int a = 0; a < 3; ++a) q[a] = start[a] + f * (t.endpos[a] - start[a]);
        int qc;
        if (Settled(d, h, q, &qc)) {
          ASSERT_NE(qc, CONTENTS_SOLID) << "hull " << h << " trace passed through solid";
        }
      }
    }
  }
  EXPECT_GT(traced, 2500);
  EXPECT_GT(hits, 1000);
  EXPECT_GT(short_by_epsilon, hits * 99 / 100);
}

TEST(CModel, TraceStartingInSolid) {
  Start();
  cmodel_t* world = Load(Build(Parse(PROBE_MAP)));
  const hull_t* hull = &world->hulls[1];
  vec3_t deep1 = {-500, -500, -500}, deep2 = {-400, -450, -500};
  trace_t t = CM_HullTrace(hull, deep1, deep2);
  EXPECT_TRUE(t.allsolid);
  EXPECT_TRUE(t.startsolid);
  EXPECT_EQ(t.fraction, 1);
  EXPECT_TRUE(VectorCompare(t.endpos, deep2));

  vec3_t inside = {256, 256, 10}, open = {256, 256, 100};
  t = CM_HullTrace(hull, inside, open);
  EXPECT_TRUE(t.startsolid);
  EXPECT_FALSE(t.allsolid);
  EXPECT_TRUE(t.inopen);
  EXPECT_FALSE(t.inwater);

  // Through the pool in hull 0.
  vec3_t above = {96, 96, 100}, below = {96, 96, 20};
  t = CM_HullTrace(&world->hulls[0], above, below);
  EXPECT_TRUE(t.inopen);
  EXPECT_TRUE(t.inwater);
  EXPECT_EQ(t.fraction, 1);
}

TEST(CModel, HullOnePlayerTable) {
  Start();
  cmodel_t* world = Load(Build(Parse(R"(
room 0 0 0 256 256 128
room 256 0 0 512 31 64
room 256 100 0 512 133 64
room 0 256 0 256 512 128
solid 100 256 0 256 512 16
solid 100 400 0 256 512 18
)")));
  const hull_t* hull = &world->hulls[1];
  auto contents = [&](float px, float py, float pz) {
    vec3_t p = {px, py, pz};
    return CM_HullPointContents(hull, hull->firstclipnode, p);
  };
  struct probe_t {
    const char* what;
    float p[3];
    int contents;
  } probes[] = {
      {"16 units from the wall at x 256", {240, 200, 60}, CONTENTS_SOLID},
      {"just short of that", {239.9f, 200, 60}, CONTENTS_EMPTY},
      {"on the floor's swollen plane (front)", {100, 100, 24}, CONTENTS_EMPTY},
      {"below it", {100, 100, 23.9f}, CONTENTS_SOLID},
      {"on the ceiling's swollen plane (front)", {100, 100, 96}, CONTENTS_SOLID},
      {"below the ceiling's", {100, 100, 95.9f}, CONTENTS_EMPTY},
      {"middle of the 31-unit corridor", {300, 15.5f, 30}, CONTENTS_SOLID},
      {"middle of the 33-unit corridor", {300, 116.5f, 30}, CONTENTS_EMPTY},
      {"1 unit off the middle of the 33-unit corridor", {300, 117.5f, 30}, CONTENTS_SOLID},
  };
  for (const probe_t& p : probes) EXPECT_EQ(contents(p.p[0], p.p[1], p.p[2]), p.contents) << p.what;

  // Stepping as the player movement does: up by 18, across, down.
  auto climbs = [&](float step_x, float floor_z, float step_y) {
    vec3_t rest = {step_x - 40, step_y, floor_z + 60}, down = {step_x - 40, step_y, floor_z - 10};
    trace_t t = CM_HullTrace(hull, rest, down);
    EXPECT_LT(t.fraction, 1);
    VectorCopy(t.endpos, rest);
    vec3_t ahead = {step_x + 30, step_y, rest[2]};
    t = CM_HullTrace(hull, rest, ahead);
    EXPECT_LT(t.fraction, 1) << "the step blocks a level move";
    vec3_t up = {rest[0], rest[1], rest[2] + 18};
    t = CM_HullTrace(hull, rest, up);
    vec3_t raised;
    VectorCopy(t.endpos, raised);
    vec3_t over = {step_x + 30, step_y, raised[2]};
    t = CM_HullTrace(hull, raised, over);
    if (t.fraction < 1) return false;
    vec3_t land = {over[0], over[1], over[2] - 18};
    t = CM_HullTrace(hull, over, land);
    return t.fraction < 1 && t.endpos[2] > rest[2] + 15;
  };
  // Steps in the room at y 256..512: 16 at x 100 (y < 400), 18 on top of
  // the floor (y >= 400).
  EXPECT_TRUE(climbs(100, 0, 300)) << "16-unit step";
  EXPECT_TRUE(climbs(100, 0, 450)) << "18-unit step";
}

TEST(CModel, NineteenUnitStepIsTooHigh) {
  Start();
  cmodel_t* world = Load(Build(Parse("room 0 0 0 256 256 128\nsolid 100 0 0 256 256 19\n")));
  const hull_t* hull = &world->hulls[1];
  vec3_t rest = {60, 128, 60}, down = {60, 128, -10};
  trace_t t = CM_HullTrace(hull, rest, down);
  VectorCopy(t.endpos, rest);
  EXPECT_NEAR(rest[2], 24 + DIST_EPSILON, 0.01);
  vec3_t up = {rest[0], rest[1], rest[2] + 18};
  t = CM_HullTrace(hull, rest, up);
  vec3_t over = {130, 128, t.endpos[2]};
  t = CM_HullTrace(hull, up, over);
  EXPECT_LT(t.fraction, 1);
  EXPECT_NEAR(t.plane.normal[0], -1, 1e-6);
}

TEST(CModel, SlopeIsWalkableGround) {
  Start();
  cmodel_t* world = Load(Build(Parse("room 0 0 0 512 256 256\nramp +x 100 0 0 356 256 128\n")));
  const hull_t* hull = &world->hulls[1];
  vec3_t top = {228, 128, 200}, below = {228, 128, 0};
  trace_t t = CM_HullTrace(hull, top, below);
  ASSERT_LT(t.fraction, 1);
  // A rise of 128 over 256: normal (-0.447, 0, 0.894).
  EXPECT_NEAR(t.plane.normal[2], 2 / std::sqrt(5.0), 1e-4);
  EXPECT_NEAR(t.plane.normal[0], -1 / std::sqrt(5.0), 1e-4);
  // The player box rests where its lowest corner touches the slope.
  double surface = (228 + 16 - 100) * 0.5;  // height of the slope under the box's front edge
  EXPECT_NEAR(t.endpos[2], surface + 24, 0.1);
}

// A clear line between two points makes their leafs visible to each other;
// sky stops movement, not sight. *sky counts the rays with an end in the
// sky.
void CheckClearRaysAreVisible(const mapdesc_t& d, cmodel_t* world, std::array<float, 3> size, int* sky) {
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> x(0, size[0]), y(0, size[1]), z(-64, size[2]);
  int rays = 0;
  *sky = 0;
  for (int i = 0; i < 1000000 && rays < 3000; ++i) {
    vec3_t a = {x(rng), y(rng), z(rng)}, b = {x(rng), y(rng), z(rng)};
    double da[3] = {a[0], a[1], a[2]}, db[3] = {b[0], b[1], b[2]};
    int ca = MapDesc_PointContents(d, da), cb = MapDesc_PointContents(d, db);
    if (ca == CONTENTS_SOLID || cb == CONTENTS_SOLID) continue;
    trace_t t = CM_HullTrace(&world->hulls[0], a, b);
    if (t.fraction < 1 || t.startsolid) continue;
    ++rays;
    *sky += ca == CONTENTS_SKY || cb == CONTENTS_SKY;
    int la = CM_Leafnum(CM_PointInLeaf(a)), lb = CM_Leafnum(CM_PointInLeaf(b));
    ASSERT_GT(la, 0);
    ASSERT_GT(lb, 0);
    const uint8_t* row = CM_LeafPVS(CM_LeafNum(la));
    ASSERT_TRUE(row[(lb - 1) >> 3] & (1 << ((lb - 1) & 7)))
        << "leaf " << lb << " hidden from leaf " << la << ": " << a[0] << " " << a[1] << " " << a[2] << " to " << b[0] << " "
        << b[1] << " " << b[2];
  }
  EXPECT_GE(rays, 3000);
}

TEST(CModel, PvsRowsMatchBuilderAndRaysThatPassAreVisible) {
  Start();
  mapdesc_t d = Parse(R"(
room 0 0 0 256 256 128
room 256 100 0 768 156 96
room 768 0 0 1024 256 128
room 768 256 0 824 768 96
room 512 700 0 824 768 96
room 256 700 0 512 1000 128
water 300 800 0 500 990 40
ramp +x 820 20 0 1000 200 60
solid 100 100 0 140 140 128
sky 0 0 128 256 256 192
)");
  mapbuild_output_t out;
  cmodel_t* world = Load(Build(d, &out));
  ASSERT_EQ(CM_VisLeafs(), out.visleafs);
  ASSERT_EQ(static_cast<int>(out.pvs.size()), out.visleafs);
  int rowbytes = (out.visleafs + 7) / 8;
  size_t hidden = 0;
  for (int i = 0; i < out.visleafs; ++i) {
    const uint8_t* row = CM_LeafPVS(CM_LeafNum(i + 1));
    ASSERT_EQ(std::memcmp(row, out.pvs[static_cast<size_t>(i)].data(), static_cast<size_t>(rowbytes)), 0) << "leaf " << i + 1;
    for (int k = 0; k < out.visleafs; ++k) hidden += !(row[k >> 3] & (1 << (k & 7)));
  }
  EXPECT_GT(hidden, 0u) << "the winding corridor hides something";

  int sky = 0;
  CheckClearRaysAreVisible(d, world, {1024, 1000, 192}, &sky);
  EXPECT_GT(sky, 0);
}

TEST(CModel, ArenaRaysThatPassAreVisible) {
  Start();
  mapdesc_t d = Parse(testsupport::ReadFile(std::string(TARNEX_SOURCE_DIR) + "/data/maps/arena.map"));
  mapbuild_output_t out;
  cmodel_t* world = Load(Build(d, &out));
  int sky = 0;
  CheckClearRaysAreVisible(d, world, {1792, 1408, 384}, &sky);
  EXPECT_GT(sky, 0);
}

int Bit(const uint8_t* row, int k) { return (row[k >> 3] >> (k & 7)) & 1; }

// A leaf hears what it sees and what every leaf it sees can see.
TEST(CModel, PhsAddsWhatTheSeenLeafsSee) {
  Start();
  Load(Build(Parse(BENT_MAP)));
  const int n = CM_VisLeafs();
  auto pvs = [](int leaf) { return CM_LeafPVS(CM_LeafNum(leaf)); };
  int wider = 0;
  for (int i = 1; i <= n; ++i) {
    const uint8_t* phs = CM_LeafPHS(CM_LeafNum(i));
    ASSERT_NE(phs, pvs(i));
    for (int k = 0; k < n; ++k) {
      bool heard = Bit(pvs(i), k);
      for (int j = 0; j < n && !heard; ++j) heard = Bit(pvs(i), j) && Bit(pvs(j + 1), k);
      ASSERT_EQ(Bit(phs, k), heard) << "leaf " << i << " hearing leaf " << k + 1;
      wider += heard && !Bit(pvs(i), k);
    }
  }
  EXPECT_GT(wider, 0) << "the bent corridor hears round its corner";
  const uint8_t* solid = CM_LeafPHS(CM_LeafNum(0));
  for (int b = 0; b < CM_ALLVIS_BYTES; ++b) ASSERT_EQ(solid[b], 0xff) << "the solid leaf hears all";
}

// A point near a leaf's side sees what the leafs across it see.
TEST(CModel, FatPvsJoinsTheRowsOfLeafsWithin8Units) {
  Start();
  Load(Build(Parse(BENT_MAP)));
  const int n = CM_VisLeafs(), rowbytes = CM_RowBytes();
  std::mt19937 rng(6);
  std::uniform_real_distribution<float> x(0, 1024), y(0, 1000), z(0, 128);
  int points = 0, joined = 0;
  for (int i = 0; i < 4000; ++i) {
    vec3_t p = {x(rng), y(rng), z(rng)};
    const cleaf_t* own = CM_PointInLeaf(p);
    if (own->contents == CONTENTS_SOLID) continue;
    ++points;
    // All planes are axial, so the leafs within 8 units are those a box of
    // 8 each way touches.
    vec3_t lo = {p[0] - 8, p[1] - 8, p[2] - 8}, hi = {p[0] + 8, p[1] + 8, p[2] + 8};
    int leafs[64];
    int count = CM_FindTouchedLeafs(lo, hi, leafs, 64, 0, nullptr);
    ASSERT_LT(count, 64);
    std::vector<uint8_t> want(static_cast<size_t>(rowbytes), 0);
    for (int l = 0; l < count; ++l) {
      const uint8_t* row = CM_LeafPVS(CM_LeafNum(leafs[l]));
      for (int b = 0; b < rowbytes; ++b) want[static_cast<size_t>(b)] |= row[b];
    }
    std::vector<uint8_t> own_row(CM_LeafPVS(own), CM_LeafPVS(own) + rowbytes);
    const uint8_t* fat = CM_FatPVS(p);
    bool more = false;
    for (int k = 0; k < n; ++k) {
      ASSERT_EQ(Bit(fat, k), Bit(want.data(), k)) << "leaf " << k + 1 << " from " << p[0] << " " << p[1] << " " << p[2];
      more |= Bit(fat, k) && !Bit(own_row.data(), k);
    }
    joined += more;
  }
  EXPECT_GT(points, 1000);
  EXPECT_GT(joined, 0) << "no point took rows of leafs beside its own";
}

TEST(CModel, VisibleLeafWithoutARowSeesAll) {
  Start();
  mapbuild_output_t out;
  std::vector<uint8_t> bsp = Build(Parse(BENT_MAP), &out);
  ASSERT_GT(LumpLen(bsp, LUMP_VISIBILITY), 0);
  const int rowbytes = (out.visleafs + 7) / 8;
  // A leaf whose row hides something loses its row.
  int blind = -1;
  for (int i = 0; i < out.visleafs && blind < 0; ++i)
    for (int k = 0; k < out.visleafs; ++k)
      if (!Bit(out.pvs[static_cast<size_t>(i)].data(), k)) blind = i + 1;
  ASSERT_GT(blind, 0);
  PutLong(bsp, LumpOfs(bsp, LUMP_LEAFS) + static_cast<size_t>(blind) * DLEAF_SIZE + 4, -1);
  Load(bsp);
  for (int l = 1; l <= out.visleafs; ++l) {
    const uint8_t* row = CM_LeafPVS(CM_LeafNum(l));
    if (l == blind) {
      for (int b = 0; b < CM_RowBytes(); ++b) ASSERT_EQ(row[b], 0xff) << "byte " << b;
    } else {
      EXPECT_EQ(std::memcmp(row, out.pvs[static_cast<size_t>(l - 1)].data(), static_cast<size_t>(rowbytes)), 0) << "leaf " << l;
    }
  }
}

TEST(CModel, EmptyEntityLumpGivesNoText) {
  Start();
  std::vector<uint8_t> bsp = Build(Parse("room 0 0 0 64 64 64\n"));
  PutLong(bsp, 8 + 8 * LUMP_ENTITIES, 0);
  Load(bsp);
  EXPECT_EQ(CM_EntityString(), nullptr);
}

TEST(CModel, FatPvsStaysWithinItsRowAndModelLeafsSeeAll) {
  Start();
  mapbuild_output_t out;
  Load(Build(Parse(PROBE_MAP), &out));
  int rowbytes = CM_RowBytes();
  EXPECT_EQ(rowbytes, 4 * ((out.visleafs + 31) / 32));
  vec3_t p = {100, 400, 30};
  const uint8_t* own = CM_LeafPVS(CM_PointInLeaf(p));
  std::vector<uint8_t> copy(own, own + rowbytes);
  const uint8_t* fat = CM_FatPVS(p);
  for (int i = 0; i < rowbytes; ++i) EXPECT_EQ(fat[i] & copy[static_cast<size_t>(i)], copy[static_cast<size_t>(i)]);
  // The inline models' leaf lies past the visible leafs: it sees all.
  cleaf_t* outside = CM_LeafNum(out.visleafs + 1);
  ASSERT_NE(outside, nullptr);
  const uint8_t* row = CM_LeafPVS(outside);
  for (int i = 0; i < CM_ALLVIS_BYTES; ++i) ASSERT_EQ(row[i], 0xff);
  EXPECT_EQ(CM_LeafPVS(CM_LeafNum(0)), row) << "the solid leaf sees all";
}

// A row of 9..32 leafs is 4 bytes in the table but (visleafs + 31) / 8 =
// 5..7 by the old length: the fat row must not take bytes of the next row.
TEST(CModel, FatPvsUsesTableRowLength) {
  Start();
  mapbuild_output_t out;
  Load(Build(Parse("room 0 0 0 256 256 128\nroom 256 100 0 512 156 96\nroom 512 0 0 768 256 128\n"
                   "solid 100 100 0 150 150 128\nwater 600 20 0 700 120 40\n"), &out));
  ASSERT_GE(out.visleafs, 9);
  ASSERT_LE(out.visleafs, 32);
  ASSERT_EQ(CM_RowBytes(), 4);
  for (float x = 10; x < 760; x += 37) {
    vec3_t p = {x, 128, 50};
    const uint8_t* fat = CM_FatPVS(p);
    for (int i = 4; i < 8; ++i) ASSERT_EQ(fat[i], 0) << "byte " << i << " at x " << x;
  }
}

TEST(CModel, ChecksumsCoverTheLumpsAndIgnoreVisibilityForTheSecond) {
  Start();
  mapdesc_t d = Parse(PROBE_MAP);
  std::vector<uint8_t> bsp = Build(d);
  uint32_t want1 = 0, want2 = 0;
  for (int i = 1; i < HEADER_LUMPS; ++i) {
    uint32_t c = Com_BlockChecksum(bsp.data() + LumpOfs(bsp, i), LumpLen(bsp, i));
    want1 ^= c;
    if (i != LUMP_VISIBILITY && i != LUMP_NODES && i != LUMP_LEAFS) want2 ^= c;
  }
  uint32_t c1 = 0, c2 = 0;
  Load(bsp, false, &c1, &c2);
  EXPECT_EQ(c1, want1);
  EXPECT_EQ(c2, want2);

  // The same map without visibility: only the first checksum moves.
  d.vis = false;
  std::vector<uint8_t> novis = Build(d);
  ASSERT_NE(novis, bsp);
  uint32_t n1 = 0, n2 = 0;
  CM_InvalidateMap();
  Load(novis, false, &n1, &n2);
  EXPECT_NE(n1, c1);
  EXPECT_EQ(n2, c2);
  // Without a visibility lump every leaf sees every leaf.
  for (int l = 1; l <= CM_VisLeafs(); ++l) {
    const uint8_t* row = CM_LeafPVS(CM_LeafNum(l));
    for (int i = 0; i < CM_RowBytes(); ++i) ASSERT_EQ(row[i], 0xff);
  }
}

TEST(CModel, SecondLoadReturnsTheLoadedMap) {
  Start();
  uint32_t c1, c2;
  cmodel_t* first = Load(Build(Parse(PROBE_MAP)), false, &c1, &c2);
  int models = CM_NumInlineModels();
  uint32_t d1 = 0, d2 = 0;
  cmodel_t* again = CM_LoadMapFromMemory("maps/other.bsp", Build(Parse("room 0 0 0 64 64 64\n")), false, &d1, &d2);
  EXPECT_EQ(again, first);
  EXPECT_EQ(d1, c1);
  EXPECT_EQ(d2, c2);
  EXPECT_EQ(CM_NumInlineModels(), models);
  EXPECT_STREQ(CM_MapName(), "maps/test.bsp");
  CM_InvalidateMap();
  EXPECT_STREQ(CM_MapName(), "");
  CM_LoadMapFromMemory("maps/other.bsp", Build(Parse("room 0 0 0 64 64 64\n")), false, nullptr, nullptr);
  EXPECT_EQ(CM_NumInlineModels(), 1);
  EXPECT_EQ(CM_EntityString()[0], '{');
}

TEST(CModel, FixMapChecksumReplacesOnlyDm6Variant) {
  Start();
  Cvar_Set(&developer, "1");
  EXPECT_EQ(CM_FixMapChecksum("dm6", 0x52A4C0DEu), 0x7B1E39F5u);
  EXPECT_NE(Prints().find("Map checksum (dm6): 0x7b1e39f5\n"), std::string::npos);
  EXPECT_EQ(CM_FixMapChecksum("dm5", 0x52A4C0DEu), 0x52A4C0DEu);
  EXPECT_EQ(CM_FixMapChecksum("DM6", 0x52A4C0DEu), 0x52A4C0DEu);
  EXPECT_EQ(CM_FixMapChecksum("dm6", 0x12345678u), 0x12345678u);
}

TEST(CModel, InlineModels) {
  Start();
  Load(Build(Parse(PROBE_MAP)));
  ASSERT_EQ(CM_NumInlineModels(), 3);
  cmodel_t* door = CM_InlineModel("*1");
  EXPECT_EQ(door->mins[0], 779);
  EXPECT_EQ(door->maxs[2], 129);
  // Hull 1 of the door: solid where the player's box would reach it.
  vec3_t near_door = {770, 216, 40}, clear = {760, 216, 40};
  EXPECT_EQ(CM_HullPointContents(&door->hulls[1], door->hulls[1].firstclipnode, near_door), CONTENTS_SOLID);
  EXPECT_EQ(CM_HullPointContents(&door->hulls[1], door->hulls[1].firstclipnode, clear), CONTENTS_EMPTY);
  vec3_t inside = {785, 216, 40};
  EXPECT_EQ(CM_HullPointContents(&door->hulls[0], door->hulls[0].firstclipnode, inside), CONTENTS_SOLID);
  EXPECT_EQ(CM_InlineModel("*2"), door + 1);

  struct bad_t {
    const char* name;
    const char* message;
  } bad[] = {{"*0", "CM_InlineModel: bad number"},   {"*3", "CM_InlineModel: bad number"},
             {"*-1", "CM_InlineModel: bad number"},  {"*99999999999999999999", "CM_InlineModel: bad number"},
             {"1", "CM_InlineModel: bad name"},      {nullptr, "CM_InlineModel: bad name"}};
  for (const bad_t& b : bad) {
    testsupport::ClearPrints();
    EXPECT_THROW(CM_InlineModel(b.name), host_abort_t) << (b.name ? b.name : "null");
    EXPECT_NE(Prints().find(b.message), std::string::npos) << Prints();
  }
}

TEST(CModel, PointOnPlaneIsFrontForContentsButBackForLeaf) {
  Start();
  cmodel_t* world = Load(Build(Parse("room 0 0 0 256 256 128\nwater 256 0 0 512 256 128\n")));
  vec3_t on = {256, 128, 64};
  EXPECT_EQ(CM_HullPointContents(&world->hulls[0], 0, on), CONTENTS_WATER);
  EXPECT_EQ(CM_PointInLeaf(on)->contents, CONTENTS_EMPTY);
  vec3_t in_water = {256.01f, 128, 64};
  EXPECT_EQ(CM_PointInLeaf(in_water)->contents, CONTENTS_WATER);
}

TEST(CModel, FindTouchedLeafsKeepsTopnodeWhenTheListIsFull) {
  Start();
  Load(Build(Parse(PROBE_MAP)));
  vec3_t mins = {40, 40, 10}, maxs = {600, 500, 100};
  int leafs[16], all[64], top_full = -2, top_all = -2;
  int n = CM_FindTouchedLeafs(mins, maxs, all, 64, 0, &top_all);
  EXPECT_GT(n, 3);
  for (int i = 0; i < n; ++i) EXPECT_NE(CM_LeafNum(all[i])->contents, CONTENTS_SOLID);
  EXPECT_EQ(CM_FindTouchedLeafs(mins, maxs, leafs, 1, 0, &top_full), 1);
  EXPECT_EQ(leafs[0], all[0]);
  EXPECT_EQ(top_full, top_all);
  EXPECT_GE(top_all, 0);
  // A box in one leaf splits nowhere.
  vec3_t a = {60, 400, 30}, b = {61, 401, 31};
  EXPECT_EQ(CM_FindTouchedLeafs(a, b, leafs, 16, 0, &top_full), 1);
  EXPECT_EQ(top_full, -1);
  EXPECT_EQ(leafs[0], CM_Leafnum(CM_PointInLeaf(a)));
}

TEST(CModel, BoxHull) {
  Start();
  vec3_t mins = {-10, -20, -30}, maxs = {10, 20, 30};
  hull_t* h = CM_HullForBox(mins, maxs);
  vec3_t in = {0, 0, 0}, out = {11, 0, 0}, edge = {10, 0, 0};
  EXPECT_EQ(CM_HullPointContents(h, h->firstclipnode, in), CONTENTS_SOLID);
  EXPECT_EQ(CM_HullPointContents(h, h->firstclipnode, out), CONTENTS_EMPTY);
  EXPECT_EQ(CM_HullPointContents(h, h->firstclipnode, edge), CONTENTS_EMPTY);
  vec3_t from = {0, 0, 100}, to = {0, 0, -100};
  trace_t t = CM_HullTrace(h, from, to);
  EXPECT_NEAR(t.endpos[2], 30 + DIST_EPSILON, 1e-4);
  EXPECT_EQ(t.plane.normal[2], 1);
  EXPECT_EQ(t.plane.dist, 30);
  EXPECT_FALSE(t.startsolid);
}

// The split fraction as the algorithm writes it: float distances, the
// epsilon and the quotient in double, the result rounded to float.
float SplitFrac(float t1, float t2) {
  return static_cast<float>(t1 < 0 ? (t1 + 0.03125) / (t1 - t2) : (t1 - 0.03125) / (t1 - t2));
}

// The same worked wholly in float, which differs in the last bit for some
// inputs: the cases below are chosen so that it does.
float SplitFracFloat(float t1, float t2) { return t1 < 0 ? (t1 + 0.03125f) / (t1 - t2) : (t1 - 0.03125f) / (t1 - t2); }

TEST(CModel, TraceSplitIsWorkedInDouble) {
  Start();
  vec3_t mins = {-16, -16, -16}, maxs = {16, 16, 16};
  hull_t* h = CM_HullForBox(mins, maxs);
  struct case_t {
    float from, to;  // along x, onto the face at x = 16
  } cases[] = {{600000, 0}, {700001, -1000}, {1000000, 0}, {100, -100}, {16.75f, 0}};
  int differs = 0;
  for (const case_t& c : cases) {
    vec3_t from = {c.from, 0, 0}, to = {c.to, 0, 0};
    trace_t t = CM_HullTrace(h, from, to);
    float want = SplitFrac(c.from - 16, c.to - 16);
    EXPECT_EQ(t.fraction, want) << c.from;
    EXPECT_EQ(t.endpos[0], c.from + want * (c.to - c.from)) << c.from;
    differs += want != SplitFracFloat(c.from - 16, c.to - 16);
  }
  EXPECT_GT(differs, 0);
}

// Two floors of solid parted by the plane x = 0: y >= b in front of it and
// y >= c behind. A trace from behind that crosses x = 0 rising in y splits
// just behind x = 0, then on the front floor's plane at y = b - 1/32; that
// point, still behind x = 0, lies in the back floor when c is low enough,
// and the trace backs off from it in tenths of its last part.
struct corner_hull_t {
  cplane_t planes[3] = {};
  dclipnode_t nodes[3] = {};
  hull_t hull = {};
  corner_hull_t(float b, float c) {
    planes[0].normal[0] = 1;
    planes[0].type = 0;
    planes[1].normal[1] = 1;
    planes[1].type = 1;
    planes[1].dist = b;
    planes[2].normal[1] = 1;
    planes[2].type = 1;
    planes[2].dist = c;
    nodes[0] = {0, {1, 2}};
    nodes[1] = {1, {CONTENTS_SOLID, CONTENTS_EMPTY}};
    nodes[2] = {2, {CONTENTS_SOLID, CONTENTS_EMPTY}};
    hull.clipnodes = nodes;
    hull.planes = planes;
    hull.firstclipnode = 0;
    hull.lastclipnode = 2;
  }
};

// The corner trace worked as the algorithm writes it, backing off steps
// times; back_step is the step's own arithmetic.
struct corner_result_t {
  float fraction;
  vec3_t endpos;
};
template <typename FracFn, typename StepFn>
corner_result_t CornerTrace(const vec3_t p1, const vec3_t p2, float b, int steps, FracFn split, StepFn back_step) {
  float f0 = split(p1[0], p2[0]);
  float midf0 = 0 + (1 - 0) * f0;
  vec3_t mid;
  for (int i = 0; i < 3; ++i) mid[i] = p1[i] + f0 * (p2[i] - p1[i]);
  float f1 = split(mid[1] - b, p2[1] - b);
  for (int s = 0; s < steps; ++s) f1 = back_step(f1);
  corner_result_t r;
  r.fraction = midf0 + (1 - midf0) * f1;
  for (int i = 0; i < 3; ++i) r.endpos[i] = mid[i] + f1 * (p2[i] - mid[i]);
  return r;
}

TEST(CModel, TraceBackOffIsWorkedInDouble) {
  Start();
  corner_hull_t corner(6.2f, 5.8f);
  vec3_t p1 = {-0.25f, 0, 0}, p2 = {0.0625f, 8, 0};
  trace_t t = CM_HullTrace(&corner.hull, p1, p2);
  EXPECT_FALSE(t.startsolid);
  EXPECT_FALSE(t.allsolid);
  EXPECT_TRUE(t.inopen);
  EXPECT_EQ(CM_HullPointContents(&corner.hull, 0, t.endpos), CONTENTS_EMPTY);
  // The plane hit is the front floor's, facing the start.
  EXPECT_EQ(t.plane.normal[1], -1);
  EXPECT_EQ(t.plane.dist, -6.2f);
  // Two steps back: the frac -= 0.1 is a double subtraction.
  auto step = [](float f) { return static_cast<float>(f - 0.1); };
  corner_result_t want = CornerTrace(p1, p2, 6.2f, 2, SplitFrac, step);
  EXPECT_EQ(t.fraction, want.fraction);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(t.endpos[i], want.endpos[i]) << i;
  corner_result_t in_float = CornerTrace(p1, p2, 6.2f, 2, SplitFracFloat, [](float f) { return f - 0.1f; });
  EXPECT_FALSE(in_float.fraction == want.fraction && VectorCompare(in_float.endpos, want.endpos))
      << "the case must tell the two apart";
}

TEST(CModel, TraceBackupPastZeroStopsAtTheLastSplit) {
  Start();
  Cvar_Set(&developer, "1");
  // With the back floor at 5.65 every step back stays in it until the
  // fraction would fall below 0.
  corner_hull_t corner(6.2f, 5.65f);
  vec3_t p1 = {-0.25f, 0, 0}, p2 = {0.0625f, 8, 0};
  testsupport::ClearPrints();
  trace_t t = CM_HullTrace(&corner.hull, p1, p2);
  EXPECT_EQ(Prints(), "backup past 0\n");
  EXPECT_FALSE(t.allsolid);
  // Where the last step that stayed at or above 0 put it: two steps back,
  // still in the back floor.
  corner_result_t want = CornerTrace(p1, p2, 6.2f, 2, SplitFrac, [](float f) { return static_cast<float>(f - 0.1); });
  EXPECT_EQ(t.fraction, want.fraction);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(t.endpos[i], want.endpos[i]) << i;
  EXPECT_EQ(CM_HullPointContents(&corner.hull, 0, t.endpos), CONTENTS_SOLID);

  Cvar_Set(&developer, "0");
  testsupport::ClearPrints();
  CM_HullTrace(&corner.hull, p1, p2);
  EXPECT_EQ(Prints(), "") << "a developer message only";
}

TEST(CModel, LoadsThroughTheFileSystem) {
  testsupport::TempDir td;
  Start({"", "-basedir", td.path()});
  std::vector<uint8_t> bsp = Build(Parse(PROBE_MAP));
  td.write("ka1/maps/probe.bsp", std::string(bsp.begin(), bsp.end()));
  FS_InitSearchPaths();
  EXPECT_THROW(CM_LoadMap("maps/none.bsp", false, nullptr, nullptr), host_abort_t);
  EXPECT_NE(Prints().find("CM_LoadMap: maps/none.bsp not found"), std::string::npos);
  cmodel_t* world = CM_LoadMap("maps/probe.bsp", false, nullptr, nullptr);
  ASSERT_NE(world, nullptr);
  EXPECT_STREQ(CM_MapName(), "maps/probe.bsp");
  EXPECT_EQ(CM_NumInlineModels(), 3);
  EXPECT_EQ(sv_halflifebsp.string, "0");
}

// Mutations of a good file, each with the loader's message.
TEST(CModel, CorruptFilesGiveTheirMessages) {
  Start();
  const std::vector<uint8_t> good = Build(Parse(PROBE_MAP));
  int numnodes = LumpLen(good, LUMP_NODES) / DNODE_SIZE;
  int numleafs = LumpLen(good, LUMP_LEAFS) / DLEAF_SIZE;
  int numplanes = LumpLen(good, LUMP_PLANES) / DPLANE_SIZE;
  int numclip = LumpLen(good, LUMP_CLIPNODES) / DCLIPNODE_SIZE;
  size_t nodes = LumpOfs(good, LUMP_NODES), leafs = LumpOfs(good, LUMP_LEAFS), models = LumpOfs(good, LUMP_MODELS);
  struct case_t {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> mutate;
    const char* message;
  };
  auto header = [](int lump, int ofs_delta, int len) {
    return [=](std::vector<uint8_t>& b) {
      PutLong(b, 4 + 8 * lump, GetLong(b, 4 + 8 * lump) + ofs_delta);
      PutLong(b, 8 + 8 * lump, len);
    };
  };
  std::vector<case_t> cases = {
      {"version", [](auto& b) { PutLong(b, 0, 28); }, "CM_LoadMap: maps/test.bsp has wrong version number (28 should be 29)"},
      {"empty file", [](auto& b) { b.clear(); }, "has wrong version number (0 should be 29)"},
      {"short header", [](auto& b) { b.resize(60); }, "CM_LoadMap: maps/test.bsp is too short"},
      {"lump past the end", header(LUMP_NODES, 0, 1 << 30), "CM_LoadMap: maps/test.bsp has a lump outside the file"},
      {"negative offset", [](auto& b) { PutLong(b, 4 + 8 * LUMP_LEAFS, -28); }, "has a lump outside the file"},
      {"planes not whole", header(LUMP_PLANES, 0, LumpLen(good, LUMP_PLANES) - 4), "CM_LoadMap: funny lump size"},
      {"models not whole", header(LUMP_MODELS, 0, 63), "CM_LoadMap: funny lump size"},
      {"no models", header(LUMP_MODELS, 0, 0), "Map with no models"},
      {"257 models",
       [](auto& b) {
         size_t at = b.size();
         std::vector<uint8_t> model(b.begin() + static_cast<long>(LumpOfs(b, LUMP_MODELS)),
                                    b.begin() + static_cast<long>(LumpOfs(b, LUMP_MODELS)) + DMODEL_SIZE);
         for (int i = 0; i < 257; ++i) b.insert(b.end(), model.begin(), model.end());
         PutLong(b, 4 + 8 * LUMP_MODELS, static_cast<int32_t>(at));
         PutLong(b, 8 + 8 * LUMP_MODELS, 257 * DMODEL_SIZE);
       },
       "Map has too many models"},
      {"node plane", [&](auto& b) { PutLong(b, nodes, numplanes); }, "CM_LoadMap: maps/test.bsp has a bad plane number"},
      {"node child", [&](auto& b) { PutShort(b, nodes + 4, static_cast<int16_t>(numnodes)); }, "has a bad node child"},
      {"node leaf", [&](auto& b) { PutShort(b, nodes + 6, static_cast<int16_t>(-1 - numleafs)); }, "has a bad node child"},
      {"node shared", [&](auto& b) {
         // Node 0's front child becomes its back child too.
         std::memcpy(b.data() + nodes + 6, b.data() + nodes + 4, 2);
       }, "has a bad node child"},
      {"node cycle", [&](auto& b) {
         // Walk to a node whose child is a node and point that child at 0.
         int16_t c;
         std::memcpy(&c, b.data() + nodes + 4, 2);
         PutShort(b, nodes + static_cast<size_t>(c) * DNODE_SIZE + 4, 0);
       }, "has a cyclic or too deep node tree"},
      {"clip node plane", [&](auto& b) { PutLong(b, LumpOfs(b, LUMP_CLIPNODES), numplanes + 3); }, "has a bad plane number"},
      {"clip node child", [&](auto& b) { PutShort(b, LumpOfs(b, LUMP_CLIPNODES) + 4, static_cast<int16_t>(numclip)); },
       "has a bad clip node child"},
      {"clip node cycle", [&](auto& b) { PutShort(b, LumpOfs(b, LUMP_CLIPNODES) + 8 + 4, 0); },
       "has a cyclic or too deep clip node tree"},
      {"plane not a number", [](auto& b) { PutLong(b, LumpOfs(b, LUMP_PLANES) + 12, 0x7fc00000); }, "has a bad plane"},
      {"plane normal infinite", [](auto& b) { PutLong(b, LumpOfs(b, LUMP_PLANES) + 4, static_cast<int32_t>(0xff800000u)); }, "has a bad plane"},
      {"inline model hull 0 root", [&](auto& b) { PutLong(b, models + DMODEL_SIZE + 36, numnodes); },
       "CM_LoadMap: maps/test.bsp has a bad head node (model 1, hull 0)"},
      {"inline model hull 1 root", [&](auto& b) { PutLong(b, models + DMODEL_SIZE + 40, numclip); },
       "has a bad head node (model 1, hull 1)"},
      {"world hull 2 root", [&](auto& b) { PutLong(b, models + 44, numclip + 100); }, "has a bad head node (model 0, hull 2)"},
      {"inline model reaching below its root", [&](auto& b) {
         // The door's hull 2 root gets the world's hull 1 as a child.
         size_t door = LumpOfs(b, LUMP_CLIPNODES) + static_cast<size_t>(GetLong(b, models + DMODEL_SIZE + 44)) * DCLIPNODE_SIZE;
         PutShort(b, door + 4, static_cast<int16_t>(GetLong(b, models + 40)));
       }, "has a bad head node (model 1, hull 2)"},
      {"clip nodes shared past what a trace may walk", [&](auto& b) {
         // 40 clip nodes, each with the next as both children, become the
         // world's hull 1: 2^40 ways down.
         size_t at = b.size();
         int base = numclip;
         b.insert(b.end(), b.begin() + static_cast<long>(LumpOfs(b, LUMP_CLIPNODES)),
                  b.begin() + static_cast<long>(LumpOfs(b, LUMP_CLIPNODES)) + numclip * DCLIPNODE_SIZE);
         for (int i = 0; i < 40; ++i) {
           b.resize(b.size() + DCLIPNODE_SIZE);
           size_t n = b.size() - DCLIPNODE_SIZE;
           PutLong(b, n, i % numplanes);
           PutShort(b, n + 4, static_cast<int16_t>(i < 39 ? base + i + 1 : CONTENTS_EMPTY));
           PutShort(b, n + 6, static_cast<int16_t>(i < 39 ? base + i + 1 : CONTENTS_SOLID));
         }
         PutLong(b, 4 + 8 * LUMP_CLIPNODES, static_cast<int32_t>(at));
         PutLong(b, 8 + 8 * LUMP_CLIPNODES, (numclip + 40) * DCLIPNODE_SIZE);
         PutLong(b, LumpOfs(b, LUMP_MODELS) + 40, base);
       }, "has a clip node graph too costly to trace"},
      {"leaf contents", [&](auto& b) { PutLong(b, leafs + DLEAF_SIZE, 0); }, "has a bad leaf contents"},
      {"visleafs", [&](auto& b) { PutLong(b, models + 52, numleafs); }, "has a bad visleafs count"},
      {"visofs", [&](auto& b) { PutLong(b, leafs + DLEAF_SIZE + 4, LumpLen(b, LUMP_VISIBILITY)); },
       "has a bad visibility offset"},
      {"huge visibility table",
       [](auto& b) {
         // 32001 leafs, 32000 of them visible: a 128 MB table.
         size_t at = b.size();
         std::vector<uint8_t> leaf(b.begin() + static_cast<long>(LumpOfs(b, LUMP_LEAFS)) + DLEAF_SIZE,
                                   b.begin() + static_cast<long>(LumpOfs(b, LUMP_LEAFS)) + 2 * DLEAF_SIZE);
         PutLong(leaf, 4, -1);
         for (int i = 0; i < 32001; ++i) b.insert(b.end(), leaf.begin(), leaf.end());
         PutLong(b, 4 + 8 * LUMP_LEAFS, static_cast<int32_t>(at));
         PutLong(b, 8 + 8 * LUMP_LEAFS, 32001 * DLEAF_SIZE);
         PutLong(b, LumpOfs(b, LUMP_MODELS) + 52, 32000);
       },
       "CM_LoadMap: not enough memory for maps/test.bsp"},
  };
  int mark = Hunk_GetLowMark();
  for (const case_t& c : cases) {
    std::vector<uint8_t> b = good;
    c.mutate(b);
    CM_InvalidateMap();
    Hunk_FreeToLowMark(mark);
    testsupport::ClearPrints();
    EXPECT_THROW(Load(b), host_abort_t) << c.what;
    EXPECT_NE(Prints().find(c.message), std::string::npos) << c.what << ": " << Prints();
    EXPECT_STREQ(CM_MapName(), "") << c.what;
    EXPECT_FALSE(MapBuild_Check(b).empty()) << c.what << ": the builder's checker passes what the loader refuses";
  }
  // The good file still loads after all that.
  CM_InvalidateMap();
  Hunk_FreeToLowMark(mark);
  EXPECT_NE(Load(good), nullptr);
}

// Inputs the map fuzzer found, replayed from its seed corpus in its own
// format. Each sets a plane distance of the seed map to a value that is
// not a number, after which one trace ran for minutes. Load refuses them;
// the test finishing is the proof that nothing runs away.
TEST(CModel, FuzzFindingsOfRunawayTracesAreRefusedAtLoad) {
  for (const char* name : {"regress-plane-not-a-number-1", "regress-plane-not-a-number-2"}) {
    Start();
    std::string bytes = testsupport::ReadFile(std::string(TARNEX_SOURCE_DIR) + "/tests/fuzz/corpus/fuzz_map/" + name);
    ASSERT_FALSE(bytes.empty()) << name;
    fuzzmap::input_t in = fuzzmap::Decode({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    testsupport::ClearPrints();
    try {
      EXPECT_TRUE(fuzzmap::Exercise(Load(in.file, in.clientload))) << name;
      ADD_FAILURE() << name << " loaded";
    } catch (const host_abort_t&) {
      EXPECT_NE(Prints().find("CM_LoadMap: maps/test.bsp has a bad plane"), std::string::npos) << name << ": " << Prints();
    }
  }
}

// Points and boxes that are not numbers (a game program can make them)
// give split fractions that are not numbers either: the back-off never
// passed 0 and ran for ever. The trace ends, and still takes the start's
// side first.
TEST(CModel, TracesThroughPointsThatAreNotNumbersEnd) {
  Start();
  cmodel_t* world = Load(Build(Parse(PROBE_MAP)));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  vec3_t open = {256, 256, 100}, bad = {nan, 100, 50}, solid = {-500, -500, -500};
  for (int h = 0; h < 3; ++h) {
    const hull_t* hull = &world->hulls[h];
    trace_t t = CM_HullTrace(hull, open, bad);
    EXPECT_FALSE(t.startsolid) << "hull " << h;
    EXPECT_TRUE(t.inopen) << "hull " << h;
    t = CM_HullTrace(hull, solid, bad);
    EXPECT_TRUE(t.startsolid) << "hull " << h;
    CM_HullTrace(hull, bad, open);
    CM_HullTrace(hull, bad, solid);
  }
  vec3_t mins = {nan, -16, -24}, maxs = {16, 16, 32};
  CM_HullTrace(CM_HullForBox(mins, maxs), open, solid);
}

// Clip nodes shared by several parents, as a file that merges equal
// subtrees holds them: the map loads, the checker accepts it, and every
// answer is the same as from the tree it was merged from.
TEST(CModel, MergedClipNodesAnswerAsTheTree) {
  Start();
  const mapdesc_t d = Parse(PROBE_MAP);
  const std::vector<uint8_t> tree = Build(d);
  std::vector<uint8_t> merged = tree;
  // Within the world's hull 1, every later copy of a clip node whose
  // children are both contents gives way to the first.
  const size_t clip = LumpOfs(tree, LUMP_CLIPNODES);
  const int numclip = LumpLen(tree, LUMP_CLIPNODES) / DCLIPNODE_SIZE;
  const int root = GetLong(tree, LumpOfs(tree, LUMP_MODELS) + 40);
  auto node = [&](int i) {
    return BSP_ReadClipnode(std::span(tree).subspan(clip, static_cast<size_t>(numclip) * DCLIPNODE_SIZE), i);
  };
  std::vector<int> hull1{root};  // the hull's nodes, parents before children
  for (size_t i = 0; i < hull1.size(); ++i)
    for (int16_t c : node(hull1[i]).children)
      if (c >= 0) hull1.push_back(c);
  std::vector<int> first(static_cast<size_t>(numclip));
  int shared = 0;
  for (size_t i = 0; i < hull1.size(); ++i) {
    dclipnode_t n = node(hull1[i]);
    first[static_cast<size_t>(hull1[i])] = hull1[i];
    if (n.children[0] >= 0 || n.children[1] >= 0) continue;
    for (size_t j = 0; j < i; ++j) {
      dclipnode_t m = node(hull1[j]);
      if (m.planenum == n.planenum && m.children[0] == n.children[0] && m.children[1] == n.children[1]) {
        first[static_cast<size_t>(hull1[i])] = hull1[j];
        ++shared;
        break;
      }
    }
  }
  ASSERT_GT(shared, 10);
  for (int i : hull1)
    for (int k = 0; k < 2; ++k) {
      int c = node(i).children[k];
      size_t at = clip + static_cast<size_t>(i) * DCLIPNODE_SIZE + 4 + 2 * static_cast<size_t>(k);
      if (c >= 0) PutShort(merged, at, static_cast<int16_t>(first[static_cast<size_t>(c)]));
    }
  EXPECT_TRUE(MapBuild_Check(merged).empty());

  auto answers = [&](const std::vector<uint8_t>& bsp) {
    CM_InvalidateMap();
    const hull_t* hull = &Load(bsp)->hulls[1];
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> x(-32, 1032), y(-32, 544), z(-32, 332);
    std::vector<float> out;
    for (int i = 0; i < 3000; ++i) {
      vec3_t a = {x(rng), y(rng), z(rng)}, b = {x(rng), y(rng), z(rng)};
      trace_t t = CM_HullTrace(hull, a, b);
      out.insert(out.end(), {t.fraction, t.endpos[0], t.endpos[1], t.endpos[2], t.plane.dist,
                             static_cast<float>(t.startsolid + 2 * t.allsolid + 4 * t.inopen + 8 * t.inwater),
                             static_cast<float>(CM_HullPointContents(hull, hull->firstclipnode, a))});
    }
    return out;
  };
  EXPECT_EQ(answers(merged), answers(tree));
}

// A clip node number outside the hull is fatal at the query, as designed.
TEST(CModelDeathTest, BadNodeNumberIsFatal) {
  Start();
  Load(Build(Parse(PROBE_MAP)));
  cmodel_t* door = CM_InlineModel("*1");
  hull_t bad = door->hulls[1];
  bad.firstclipnode = bad.lastclipnode + 1;
  vec3_t p = {0, 0, 0}, q = {10, 0, 0};
  EXPECT_EXIT(CM_HullPointContents(&bad, bad.firstclipnode, p), ::testing::ExitedWithCode(1),
              "CM_HullPointContents: bad node number");
  EXPECT_EXIT(CM_HullTrace(&bad, p, q), ::testing::ExitedWithCode(1), "RecursiveHullTrace: bad node number");
}

}  // namespace
