// The world as the refresh sees it: the renderer's leafs and visibility
// rows against the collision model's on every sample map, the visible set
// and the surface chains from viewpoints in the arena (every surface that
// is plainly in view is chained, every chained one faces the eye from a
// visible leaf), light-style animation, culling and static entities.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>

#include "core/cvar.h"
#include "tests/render/world_fixture.h"

namespace {

using world_test::BuildSample;

// Runs the CPU side of a frame on a loaded level; the base fixture starts no drawing interface, so
// results are read from rs, the counts and the recorded surfaces.
class WorldViewTest : public world_test::WorldTest {
 protected:
  // The chained surfaces of a frame from the current view.
  std::set<const rsurface_t*> Collect() {
    // The order matters: the setup places the eye and frustum, the marking stamps the leafs
    // visible from there, and the collection works from both.
    Ref_SetupView();
    World_MarkVisible();
    // Recording has to be on before the collection, and the list is copied out before it is
    // switched off again.
    World_RecordChains(true);
    World_CollectSurfaces();
    // A set drops duplicates, so it comes out smaller than the recorded list if a surface was
    // chained twice.
    std::set<const rsurface_t*> out(World_RecordedSurfaces().begin(), World_RecordedSurfaces().end());
    EXPECT_EQ(out.size(), World_RecordedSurfaces().size()) << "a surface chained twice";
    World_RecordChains(false);
    // Nothing is drawn here to use up the chains, so they are emptied before the next frame is
    // collected.
    Surf_ClearChains();
    return out;
  }
};

std::vector<std::string> SampleMaps() {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(std::string(TARNEX_SOURCE_DIR) + "/data/maps"))
    if (e.path().extension() == ".map") names.push_back(e.path().stem().string());
  // directory_iterator gives no fixed order; sorting keeps the cases in the same order on every
  // machine.
  std::sort(names.begin(), names.end());
  return names;
}

// Each map is built in both file versions and the same bytes go to the collision model and to the
// renderer. Random points must then land in the same leaf, with the same contents and visibility
// row, in both.
TEST_F(WorldViewTest, LeafsAndVisibilityRowsAgreeWithTheCollisionModel) {
  const std::vector<std::string> maps = SampleMaps();
  ASSERT_GE(maps.size(), 3u);
  for (const std::string& name : maps) {
    for (int version : {29, 30}) {
      SCOPED_TRACE(name + " version " + std::to_string(version));
      const std::vector<uint8_t> bytes = BuildSample(name, version);
      const std::string path = "maps/" + name + ".bsp";
      // Both versions load under one path, so the collision model must let go of the former map
      // before it takes the new bytes.
      CM_InvalidateMap();
      CM_Init();
      CM_LoadMapFromMemory(path.c_str(), bytes, false, nullptr, nullptr);
      rmodel_t* world = LoadMap(path, bytes);
      ASSERT_EQ(world->numleafs, CM_VisLeafs());
      ASSERT_EQ(world->numfileleafs, CM_NumLeafs());
      // One bit per leaf, rounded up to whole bytes: 9 leafs need (9 + 7) / 8 = 2 bytes.
      const int rowbytes = (world->numleafs + 7) / 8;
      // The fixed seed makes a failing point come up again on the next run.
      std::mt19937 rng(1234);
      const rsubmodel_t& box = world->submodels[0];
      std::uniform_real_distribution<float> u(0, 1);
      std::set<int> leafs_seen;
      for (int i = 0; i < 3000; ++i) {
        vec3_t p;
        for (int j = 0; j < 3; ++j) p[j] = box.mins[j] + u(rng) * (box.maxs[j] - box.mins[j]);
        // Some points exactly on whole coordinates, where planes lie.
        if (i % 4 == 0)
          for (float& c : p) c = std::floor(c / 16) * 16;
        const rleaf_t* rleaf = Mod_PointInLeaf(p, world);
        const int rnum = static_cast<int>(rleaf - world->leafs);
        const int cnum = CM_Leafnum(CM_PointInLeaf(p));
        ASSERT_EQ(rnum, cnum) << p[0] << " " << p[1] << " " << p[2];
        EXPECT_EQ(rleaf->contents, CM_LeafNum(cnum)->contents);
        // Many of the 3000 points share a leaf; its row is compared only the first time the leaf
        // is met.
        if (!leafs_seen.insert(rnum).second) continue;
        const uint8_t* crow = CM_LeafPVS(CM_PointInLeaf(p));
        // The two calls give the start and the end of one range, so they must return the same
        // address for the same leaf.
        std::vector<uint8_t> rrow(Mod_LeafVisRow(rleaf, world), Mod_LeafVisRow(rleaf, world) + rowbytes);
        ASSERT_EQ(rrow, std::vector<uint8_t>(crow, crow + rowbytes)) << "leaf " << rnum;
      }
      // Guards against a run that proves nothing because the points fell into only a few leafs.
      EXPECT_GT(leafs_seen.size(), 3u);
      Mod_ClearAll();
    }
  }
}

// For each view the marked leafs are checked against the visibility row, then the chained surfaces
// in both directions: none that should not be there, and none missing that is plainly in view.
TEST_F(WorldViewTest, SurfaceChainsFromViewpointsInTheArena) {
  rmodel_t* world = StartLevel("maps/arena.bsp", BuildSample("arena"));
  // Angles are in degrees, and a positive pitch looks down: -40 is up at the sky, 20 is down at
  // the pit.
  struct view_t {
    const char* name;
    float origin[3];
    float yaw, pitch, fov;
  };
  const view_t views[] = {
      {"hall start, east", {128, 320, 46}, 0, 0, 90},
      {"hall, up at the sky", {300, 400, 46}, 45, -40, 90},
      {"pool room, south", {1440, 576, 46}, 270, 0, 90},
      {"close to the west wall", {12, 320, 46}, 180, 0, 60},
      {"lava room, down at the pit", {512, 1344, 46}, 225, 20, 90},
  };
  // Keyed by the view's name. The checks after the loop must spell the names exactly alike, since
  // operator[] makes an empty entry for an unknown one.
  std::map<std::string, world_counts_t> seen;
  int in_view = 0;
  for (const view_t& v : views) {
    SCOPED_TRACE(v.name);
    SetView(v.origin[0], v.origin[1], v.origin[2], v.yaw, v.pitch, v.fov);
    const std::set<const rsurface_t*> chained = Collect();
    // Copied now, because the second Collect in this loop makes new counts.
    const world_counts_t counts = World_LastCounts();
    seen[v.name] = counts;
    EXPECT_EQ(static_cast<int>(chained.size()), counts.surfaces_chained);
    EXPECT_EQ(rs.viewleaf->contents, CONTENTS_EMPTY);

    // The visible set is the view leaf's row: marked leafs and their parents.
    const uint8_t* row = Mod_LeafVisRow(rs.viewleaf, world);
    int marked = 0;
    for (int k = 0; k < world->numleafs; ++k) {
      // Bit k stands for leaf k + 1, as leaf 0 has no bit. Leaf 10 is k = 9: byte 1, mask 2.
      const bool bit = row[k >> 3] & (1 << (k & 7));
      const rleaf_t* leaf = &world->leafs[k + 1];
      ASSERT_EQ(leaf->visframe == rs.vis_stamp, bit) << "leaf " << k + 1;
      if (!bit) continue;
      ++marked;
      // A walk down from the root that skips unmarked nodes reaches a leaf only if every node
      // above it carries the stamp too.
      for (const rnode_t* n = leaf->parent; n; n = n->parent) ASSERT_EQ(n->visframe, rs.vis_stamp);
    }
    EXPECT_EQ(marked, counts.leafs_visible);

    // Every chained surface faces the eye and lies in a visible leaf.
    std::set<const rsurface_t*> in_visible_leafs;
    for (int k = 1; k <= world->numleafs; ++k) {
      const rleaf_t* leaf = &world->leafs[k];
      if (leaf->visframe != rs.vis_stamp) continue;
      for (int m = 0; m < leaf->nummarksurfaces; ++m) in_visible_leafs.insert(leaf->firstmarksurface[m]);
    }
    for (const rsurface_t* s : chained) {
      ASSERT_TRUE(in_visible_leafs.count(s));
      // The signed distance of the eye from the plane. SURF_BACKSIDE means the surface faces
      // against the plane's normal, so with d = -5 it faces the eye only if the flag is set.
      const float d = DotProduct(r_refdef.vieworg, s->plane->normal) - s->plane->dist;
      ASSERT_EQ(d >= 0, !(s->flags & SURF_BACKSIDE));
      ASSERT_LT(s - world->surfaces, world->nummodelsurfaces) << "only the world's own surfaces";
    }
    // Every surface plainly in view is chained: facing the eye, from a
    // visible leaf, with all its corners well inside the frustum.
    for (const rsurface_t* s : in_visible_leafs) {
      const float d = DotProduct(r_refdef.vieworg, s->plane->normal) - s->plane->dist;
      // Leaves out surfaces seen nearly edge-on, where rounding could decide the side, and those
      // facing away: d = 5 with the flag set is skipped.
      if (std::fabs(d) < 1 || (d >= 0) == static_cast<bool>(s->flags & SURF_BACKSIDE)) continue;
      bool inside = true;
      for (const glpoly_t* p = s->polys; p && inside; p = p->next)
        for (int i = 0; i < p->numverts && inside; ++i)
          for (const mplane_t& f : rs.frustum)
            if (DotProduct(p->verts + i * VERTEXSIZE, f.normal) - f.dist < 1) inside = false;
      // Without polygons the loop above tests no corner and leaves inside true, so such surfaces
      // are skipped here.
      if (!inside || !s->polys) continue;
      ++in_view;
      ASSERT_TRUE(chained.count(s)) << "surface " << s - world->surfaces;
    }
    // The other drawing path chains the same surfaces.
    Cvar_Set(&gl_texsort, "0");
    EXPECT_EQ(Collect(), chained);
    // Set back so that the next view's first Collect takes the same path as this one's.
    Cvar_Set(&gl_texsort, "1");
  }
  // Summed over all five views; shows that the check for missing surfaces really had surfaces to
  // test.
  EXPECT_GT(in_view, 20);
  // What the views show of the level.
  EXPECT_GT(seen["hall, up at the sky"].sky_surfaces, 0);
  EXPECT_EQ(seen["pool room, south"].sky_surfaces, 0);
  EXPECT_GT(seen["pool room, south"].liquid_surfaces, 0);
  EXPECT_GT(seen["lava room, down at the pit"].liquid_surfaces, 0);
  EXPECT_LT(seen["close to the west wall"].surfaces_chained, seen["hall start, east"].surfaces_chained / 2);
  EXPECT_GT(seen["close to the west wall"].nodes_culled, 0);
  EXPECT_LT(seen["pool room, south"].leafs_visible, world->numleafs);

  // Without visibility every leaf is marked and at least as much is chained.
  SetView(128, 320, 46, 0);
  const size_t with_vis = Collect().size();
  Cvar_Set(&r_novis, "1");
  const size_t without = Collect().size();
  EXPECT_EQ(World_LastCounts().leafs_visible, world->numleafs);
  // Equality is allowed, since the added leafs may all lie outside the frustum.
  EXPECT_GE(without, with_vis);
}

// With the surface at -16, eyes at -21 and -11 are 5 units from it and get a second view leaf
// across it; the eye at -40 is 24 units away and gets none. A second of 0 in the table stands for
// no second leaf.
TEST_F(WorldViewTest, NearALiquidSurfaceBothSidesAreVisible) {
  rmodel_t* world = StartLevel("maps/arena.bsp", BuildSample("arena"));
  // The pool's surface is at z = -16.
  struct case_t {
    float z;
    int contents, second;
  } cases[] = {{-21, CONTENTS_WATER, CONTENTS_EMPTY}, {-11, CONTENTS_EMPTY, CONTENTS_WATER}, {-40, CONTENTS_WATER, 0}};
  for (const case_t& c : cases) {
    SetView(1472, 320, c.z, 0);
    Collect();
    ASSERT_EQ(rs.viewleaf->contents, c.contents) << c.z;
    if (!c.second) {
      EXPECT_EQ(rs.viewleaf2, nullptr);
      continue;
    }
    ASSERT_NE(rs.viewleaf2, nullptr) << c.z;
    EXPECT_EQ(rs.viewleaf2->contents, c.second);
    // The first row is copied before the second is asked for, so the comparison holds even if both
    // calls use one buffer.
    std::vector<uint8_t> a(Mod_LeafVisRow(rs.viewleaf, world), Mod_LeafVisRow(rs.viewleaf, world) + (world->numleafs + 7) / 8);
    const uint8_t* b = Mod_LeafVisRow(rs.viewleaf2, world);
    for (int k = 0; k < world->numleafs; ++k) {
      // With two view leafs the visible set is the union of their rows.
      const bool bit = (a[static_cast<size_t>(k >> 3)] | b[k >> 3]) & (1 << (k & 7));
      ASSERT_EQ(world->leafs[k + 1].visframe == rs.vis_stamp, bit);
    }
  }
}

TEST_F(WorldViewTest, LightStylesAnimate) {
  StartLevel("maps/arena.bsp", BuildSample("arena"));
  SetView(128, 320, 46, 0);
  auto style = [](int i, const char* map) {
    // The length is stored beside the text, so the two must be set together.
    r_refdef.lightstyles[i].length = static_cast<int>(std::strlen(map));
    std::strcpy(r_refdef.lightstyles[i].map, map);
  };
  style(0, "az");
  style(1, "mn");
  style(2, "m");
  style(3, "");
  struct case_t {
    double time;
    int az, mn;
  } cases[] = {{0.0, 550, 264}, {0.05, 550, 275}, {0.1, 0, 286}, {0.15, 0, 275}, {0.2, 550, 264}};
  for (const case_t& c : cases) {
    r_refdef.time = c.time;
    Ref_SetupView();
    EXPECT_EQ(rs.lightstyle_value[0], c.az) << c.time;
    EXPECT_NEAR(rs.lightstyle_value[1], c.mn, 1) << c.time;
    EXPECT_EQ(rs.lightstyle_value[2], 264);
    // An empty style gives the steady value 256.
    EXPECT_EQ(rs.lightstyle_value[3], 256);
    EXPECT_EQ(rs.lightstyle_value[64], LIGHTSTYLE_NORMAL) << "styles past the client's keep the level's value";
  }
}

TEST_F(WorldViewTest, FrustumCullingAndTheFarPlane) {
  StartLevel("maps/arena.bsp", BuildSample("arena"));
  SetView(128, 320, 46, 0);  // looking along +x
  Ref_SetupView();
  const vec3_t ahead_lo = {300, 310, 40}, ahead_hi = {310, 330, 50};
  const vec3_t behind_lo = {0, 310, 40}, behind_hi = {100, 330, 50};
  // Only 2 to 12 units ahead but some 580 to the side, far outside a 90 degree view.
  const vec3_t aside_lo = {130, 900, 40}, aside_hi = {140, 910, 50};
  EXPECT_FALSE(Ref_CullBox(ahead_lo, ahead_hi));
  EXPECT_TRUE(Ref_CullBox(behind_lo, behind_hi));
  EXPECT_TRUE(Ref_CullBox(aside_lo, aside_hi));
  // 150 units behind the eye: 106 behind each side plane.
  const vec3_t c = {-22, 320, 46};
  // The top and bottom planes are nearer, 150 * 0.6 = 90 away, so a radius of 100 crosses them;
  // being wholly behind one side plane is enough to cull.
  EXPECT_TRUE(Ref_CullSphere(c, 100));
  EXPECT_FALSE(Ref_CullSphere(c, 110)) << "reaches past a side plane";
  Cvar_Set(&r_farclip, "1000");
  // Values below 4096 are raised to it; larger ones are kept.
  EXPECT_EQ(R_FarClip(), 4096);
  Cvar_Set(&r_farclip, "8000");
  EXPECT_EQ(R_FarClip(), 8000);
}

TEST_F(WorldViewTest, StaticEntitiesJoinTheFrameFromTheirLeafs) {
  rmodel_t* world = StartLevel("maps/arena.bsp", BuildSample("arena"));
  rmodel_t* door = Mod_ForName("*1");
  std::vector<entfrag_t> pool(64);
  // Chains the pool into a free list through entnext; the last entry's link stays null and ends
  // it.
  for (size_t i = 0; i + 1 < pool.size(); ++i) pool[i].entnext = &pool[i + 1];
  ref_free_efrags = pool.data();
  rentity_t statics[2]{};
  statics[0].model = door;
  statics[1].model = door;
  VectorSet(statics[1].origin, -900, 0, 0);  // moved into the hall
  for (rentity_t& e : statics) Ref_AddStaticEntity(&e);
  int frags = 0;
  // Each fragment sits in two lists, the entity's through entnext and the leaf's through leafnext;
  // both must hold it.
  for (const entfrag_t* f = statics[0].efrag; f; f = f->entnext) {
    ++frags;
    EXPECT_EQ(f->entity, &statics[0]);
    bool linked = false;
    for (const entfrag_t* g = f->leaf->efrags; g; g = g->leafnext) linked |= g == f;
    EXPECT_TRUE(linked);
    EXPECT_NE(f->leaf->contents, CONTENTS_SOLID);
  }
  EXPECT_GE(frags, 1);
  EXPECT_NE(statics[0].topnode, nullptr);

  // Seen from the corridor: added once however many leafs hold it.
  r_refdef.num_entities = 0;
  // The collection adds static entities to the frame's list, which was emptied above. The door
  // left at origin 0 is told from the moved one by its origin.
  SetView(900, 384, 46, 0);
  Ref_SetupView();
  World_MarkVisible();
  World_CollectSurfaces();
  Surf_ClearChains();
  int added = 0;
  for (int i = 0; i < r_refdef.num_entities; ++i)
    if (r_refdef.entities[i].model == door && r_refdef.entities[i].origin[0] == 0) ++added;
  EXPECT_EQ(added, 1);

  // A pool that runs dry stops the linking with a message.
  entfrag_t one{};
  ref_free_efrags = &one;
  rentity_t big{};
  big.model = world;  // spans the whole level
  // Earlier output is dropped so that the message found can only come from the next call.
  testsupport::ClearPrints();
  Ref_AddStaticEntity(&big);
  EXPECT_NE(testsupport::Prints().find("Too many efrags!\n"), std::string::npos);
  // The entity keeps the one fragment it got, and its list is properly ended.
  EXPECT_EQ(big.efrag, &one);
  EXPECT_EQ(one.entnext, nullptr);
  // The pools are locals of this test, so the global must not point at them afterwards.
  ref_free_efrags = nullptr;
}

// A full entity list answers with null and keeps its count; surplus lights are dropped without a
// sign to the caller here, and the count stops at MAX_DLIGHTS.
TEST_F(WorldViewTest, FrameListsDropWhatDoesNotFit) {
  Ref_ClearLists();
  rentity_t e{};
  for (int i = 0; i < MAX_VISEDICTS; ++i) ASSERT_NE(Ref_AddEntity(e), nullptr);
  EXPECT_EQ(Ref_AddEntity(e), nullptr);
  EXPECT_EQ(r_refdef.num_entities, MAX_VISEDICTS);
  rdlight_t l{};
  for (int i = 0; i < MAX_DLIGHTS + 3; ++i) Ref_AddLight(l);
  EXPECT_EQ(r_refdef.num_dlights, MAX_DLIGHTS);
  Ref_ClearLists();
  EXPECT_EQ(r_refdef.num_entities, 0);
}

}  // namespace
