// The map builder: deterministic output, the sample maps (built, checked by
// the tool, loaded, and holding what a level needs), faces as the renderer
// expects them, light, textures, the checker's findings on broken files and
// the description's own truth.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/host.h"
#include "sim/bspfile.h"
#include "sim/cmodel.h"
#include "tests/support/testsupport.h"
#include "tools/mapbuild/mapbuild.h"

using testsupport::CoreInit;
using testsupport::RunProcess;

namespace {

// The tool is run as a separate process only where its command line and exit codes are under test.
// The other tests call the builder and the checker directly.
const std::string MAPBUILD = std::string(TARNEX_BINARY_DIR) + "/tools/tarnex-mapbuild";
const std::string MAPS_DIR = std::string(TARNEX_SOURCE_DIR) + "/data/maps";

// The maps are found by listing the directory, so a new .map file joins the tests that loop over
// this list with no change here. The b_ files are in the list too; the loading test skips them
// itself.
std::vector<std::string> SampleMaps() {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(MAPS_DIR))
    if (e.path().extension() == ".map") names.push_back(e.path().stem().string());
  // A directory iterator promises no order, so sorting keeps the order of the test run the same on
  // each machine.
  std::sort(names.begin(), names.end());
  return names;
}

// EXPECT_TRUE records a failure but does not stop, so after a bad parse the caller still gets
// whatever d holds. Tests of refused text call MapDesc_Parse directly instead.
mapdesc_t Parse(const std::string& text) {
  mapdesc_t d;
  std::string err;
  EXPECT_TRUE(MapDesc_Parse(text, &d, &err)) << err;
  return d;
}

// A fresh hunk and collision model. The loaded map is forgotten first: its
// arrays lie on the old hunk, and a later load of the same name would
// otherwise hand back that stale map.
void StartCollision() {
  CM_InvalidateMap();
  CoreInit({""}, 32 << 20);
  CM_Init();
}

mapdesc_t ParseSample(const std::string& name) { return Parse(testsupport::ReadFile(MAPS_DIR + "/" + name + ".map")); }

// As in Parse, a failed build marks the test as failed and still returns out.bsp, so callers must
// not take the bytes as proof of success.
std::vector<uint8_t> Build(const mapdesc_t& d) {
  mapbuild_output_t out;
  EXPECT_TRUE(MapBuild_Build(d, &out)) << out.error;
  return out.bsp;
}

// Holds a built file together with its decoded header, so tests can read records lump by lump
// without a collision model.
struct map_view_t {
  std::vector<uint8_t> bytes;
  dheader_t h;
  // The span points into bytes, so it is good only while this view lives and bytes is not resized.
  std::span<const uint8_t> Lump(int i) const { return BSP_Lump(bytes, h, i); }
  int Count(int lump, int size) const { return BSP_LumpCount(h, lump, size); }
  // The header is read from the member, not from b, which has been moved from by then. The result
  // of the read is dropped, so a view is meant for files that are known to have a header.
  explicit map_view_t(std::vector<uint8_t> b) : bytes(std::move(b)) { BSP_ReadHeader(bytes, &h); }

  // Walks the face's surfedges and takes the start vertex of each; its end is the start of the
  // next, so no vertex is listed twice. The sign gives the direction: 7 reads edge 7 from v[0], -7
  // reads the same edge from v[1].
  std::vector<dvertex_t> FaceVerts(const dface_t& f) const {
    std::vector<dvertex_t> v;
    for (int k = 0; k < f.numedges; ++k) {
      int32_t se = BSP_ReadSurfedge(Lump(LUMP_SURFEDGES), f.firstedge + k);
      dedge_t e = BSP_ReadEdge(Lump(LUMP_EDGES), std::abs(se));
      v.push_back(BSP_ReadVertex(Lump(LUMP_VERTEXES), se >= 0 ? e.v[0] : e.v[1]));
    }
    return v;
  }
};

// Entities as (classname, origin) from entity text.
std::vector<std::map<std::string, std::string>> Entities(const char* text) {
  // A plain scan for quoted pairs between braces. Each quoted key is kept, not just classname and
  // origin, and a repeated key keeps its last value. Words without quotes are passed over, and a
  // brace inside a value would be taken for a real one.
  std::vector<std::map<std::string, std::string>> out;
  std::string s = text;
  size_t i = 0;
  while ((i = s.find('{', i)) != std::string::npos) {
    size_t end = s.find('}', i);
    std::map<std::string, std::string> e;
    size_t q = i;
    for (;;) {
      size_t k0 = s.find('"', q);
      // A quote past the closing brace belongs to the next entity, so this one is done.
      if (k0 == std::string::npos || k0 > end) break;
      size_t k1 = s.find('"', k0 + 1), v0 = s.find('"', k1 + 1), v1 = s.find('"', v0 + 1);
      e[s.substr(k0 + 1, k1 - k0 - 1)] = s.substr(v0 + 1, v1 - v0 - 1);
      q = v1 + 1;
    }
    out.push_back(e);
    // Searching on from the closing brace makes the next '{' found the start of the next entity.
    // With no closing brace, i becomes npos and the outer loop ends.
    i = end;
  }
  return out;
}

TEST(MapBuild, SameDescriptionGivesSameBytes) {
  mapdesc_t d = ParseSample("arena");
  // The second build starts from its own parse, so a difference that arises in the parser would
  // show up here as well as one in the builder.
  std::vector<uint8_t> a = Build(d), b = Build(ParseSample("arena"));
  EXPECT_EQ(a, b);
  d.version = 30;
  std::vector<uint8_t> c = Build(d), e = Build(d);
  EXPECT_EQ(c, e);
  // Shows that the version reaches the output; if it were ignored, both equality checks would
  // still pass.
  EXPECT_NE(a, c);
}

TEST(MapBuild, SampleMapsBuildAndPassTheToolsCheck) {
  ASSERT_TRUE(std::filesystem::exists(MAPBUILD)) << MAPBUILD;
  testsupport::TempDir td;
  std::vector<std::string> names = SampleMaps();
  // These two names must be in the list because other tests build them by name. They also keep the
  // loop below from passing on an empty directory.
  ASSERT_TRUE(std::find(names.begin(), names.end(), "start") != names.end());
  ASSERT_TRUE(std::find(names.begin(), names.end(), "arena") != names.end());
  for (const std::string& name : names) {
    for (const char* version : {"29", "30"}) {
      // The version is part of the file name, as in arena29.bsp and arena30.bsp, so the two builds
      // do not overwrite each other.
      std::string out = td.path() + "/" + name + version + ".bsp";
      auto r = RunProcess(MAPBUILD, {"--version", version, MAPS_DIR + "/" + name + ".map", out});
      ASSERT_EQ(r.exit_code, 0) << name << ": " << r.err;
      r = RunProcess(MAPBUILD, {"--check", out});
      EXPECT_EQ(r.exit_code, 0) << name << " " << version << ": " << r.err;
      EXPECT_NE(r.out.find(": ok"), std::string::npos);
    }
  }
  // A broken file fails the check, with a reason.
  std::string bad = td.write("bad.bsp", std::string("\x1d\0\0\0", 4) + std::string(120, '\xff'));
  // The bad file is a little-endian version 29 followed by 120 bytes of 0xff. That fills 15 lump
  // entries of 8 bytes, each with offset and length -1, so the version is accepted and the lump
  // bounds are what fails. The explicit length 4 keeps the zero bytes, which would otherwise end
  // the string.
  auto r = RunProcess(MAPBUILD, {"--check", bad});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("lies outside the file"), std::string::npos) << r.err;
  r = RunProcess(MAPBUILD, {td.path() + "/missing.map", td.path() + "/x.bsp"});
  EXPECT_EQ(r.exit_code, 1);
}

// What the levels must hold, seen through the collision model.
TEST(MapBuild, SampleMapsLoadWithClearSpawnPointsAndTheirFeatures) {
  for (const std::string& name : SampleMaps()) {
    // b_*: item boxes used as models, not levels to stand in.
    if (name.rfind("b_", 0) == 0) continue;
    // Each map gets its own start, so nothing loaded for the previous map is left when this one is
    // loaded.
    StartCollision();
    mapdesc_t d = ParseSample(name);
    std::vector<uint8_t> bsp = Build(d);
    // The checker returns its findings as a list, so empty means passed. Asserting it before the
    // load gives a readable reason instead of a loader error.
    ASSERT_TRUE(MapBuild_Check(bsp).empty()) << name;
    cmodel_t* world = CM_LoadMapFromMemory(("maps/" + name + ".bsp").c_str(), bsp, false, nullptr, nullptr);
    auto ents = Entities(CM_EntityString());
    ASSERT_FALSE(ents.empty());
    EXPECT_EQ(ents[0]["classname"], "worldspawn");
    int spawns = 0, brush = 0;
    for (auto& e : ents) {
      // The reference stays good although e["model"] and e["origin"] below may insert keys, since
      // inserting into a std::map does not move its elements.
      const std::string& cls = e["classname"];
      if (e.count("model")) {
        ++brush;
        // Inline models are numbered in the order of the entities that use them: the first entity
        // with a model key must say *1, the second *2. A model key on the worldspawn would shift
        // them all.
        EXPECT_EQ(e["model"], "*" + std::to_string(brush));
      }
      if (cls.rfind("info_player_", 0) != 0 && cls != "info_teleport_destination") continue;
      ++spawns;
      vec3_t o;
      // A missing origin reads as an empty string, for which sscanf does not return 3, so the test
      // stops here instead of using an unset vector.
      ASSERT_EQ(std::sscanf(e["origin"].c_str(), "%f %f %f", &o[0], &o[1], &o[2]), 3);
      // Hull 1 is already swollen by the player's box, so testing the single point of the origin
      // tells whether the whole box fits there.
      EXPECT_EQ(CM_HullPointContents(&world->hulls[1], world->hulls[1].firstclipnode, o), CONTENTS_EMPTY)
          << name << ": " << cls << " at " << e["origin"];
      // Standing on something within a step below.
      vec3_t below = {o[0], o[1], o[2] - 18};
      // A fraction of 1 would mean that the box moved the full 18 units down without touching
      // anything.
      EXPECT_LT(CM_HullTrace(&world->hulls[1], o, below).fraction, 1) << name << ": " << cls << " floats";
    }
    // At least two such points are required, counting player starts and teleport destinations
    // together.
    EXPECT_GT(spawns, 1) << name;
    // The world itself is counted as model 0, so three brush entities give a count of 4.
    EXPECT_EQ(CM_NumInlineModels(), brush + 1) << name;
  }
}

TEST(MapBuild, ArenaHasStepsSlopeWaterAndMovers) {
  StartCollision();
  mapdesc_t d = ParseSample("arena");
  cmodel_t* world = CM_LoadMapFromMemory("maps/arena.bsp", Build(d), false, nullptr, nullptr);
  const hull_t* h1 = &world->hulls[1];
  // Drops the player's box from z 300 to -200 and returns the height of the ground under it. The
  // trace moves the box's origin, which is 24 above its underside: coming to rest at 40 means a
  // floor at 16. The tolerance of 0.1 in the checks allows for a trace that stops slightly above
  // the surface.
  auto floor_height = [&](float x, float y) {
    vec3_t from = {x, y, 300}, to = {x, y, -200};
    trace_t t = CM_HullTrace(h1, from, to);
    return t.endpos[2] - 24;
  };
  // Steps: the three platforms in the hall.
  EXPECT_NEAR(floor_height(128, 112), 16, 0.1);
  // The heights straddle the step of 18 units: 16 and 18 are within it, 19 is just over.
  EXPECT_NEAR(floor_height(320, 112), 18, 0.1);
  EXPECT_NEAR(floor_height(512, 112), 19, 0.1);
  // The ramp: walkable ground (normal z >= 0.7).
  vec3_t from = {672, 428, 300}, to = {672, 428, 0};
  trace_t t = CM_HullTrace(h1, from, to);
  EXPECT_GT(t.plane.normal[2], 0.7f);
  // The upper bound rules out a flat floor, whose normal has z 1, so the trace must really have
  // hit the slope.
  EXPECT_LT(t.plane.normal[2], 0.99f);
  vec3_t pool = {1472, 320, -60};
  // Contents are looked up in hull 0 from its root node 0, because the swollen hulls do not tell
  // liquids from open space.
  EXPECT_EQ(CM_HullPointContents(&world->hulls[0], 0, pool), CONTENTS_WATER);
  vec3_t lava = {256, 1152, -30};
  EXPECT_EQ(CM_HullPointContents(&world->hulls[0], 0, lava), CONTENTS_LAVA);
  vec3_t sky = {384, 100, 350};
  EXPECT_EQ(CM_HullPointContents(&world->hulls[0], 0, sky), CONTENTS_SKY);
  auto ents = Entities(CM_EntityString());
  std::set<std::string> classes;
  for (auto& e : ents) classes.insert(e["classname"]);
  for (const char* c : {"func_door", "func_plat", "trigger_teleport", "info_teleport_destination", "light"})
    EXPECT_TRUE(classes.count(c)) << c;
}

// Faces as both loaders and the renderer take them.
TEST(MapBuild, FacesAreWoundClockwiseAndMarkedOnce) {
  map_view_t m(Build(ParseSample("arena")));
  int numfaces = m.Count(LUMP_FACES, DFACE_SIZE);
  // Model 0 is the world; its face range is used further down to leave out the faces of the brush
  // models.
  dmodel_t world = BSP_ReadModel(m.Lump(LUMP_MODELS), 0);
  ASSERT_GT(numfaces, 100);
  for (int i = 0; i < numfaces; ++i) {
    dface_t f = BSP_ReadFace(m.Lump(LUMP_FACES), i);
    dplane_t p = BSP_ReadPlane(m.Lump(LUMP_PLANES), f.planenum);
    std::vector<dvertex_t> v = m.FaceVerts(f);
    // Newell's sum over the edges gives a normal twice as long as the area, pointing to the side
    // from which the vertices run counter-clockwise. A unit square in the xy plane that runs
    // clockwise seen from above gives z -2.
    double n[3] = {0, 0, 0};
    for (size_t k = 0; k < v.size(); ++k) {
      const float* a = v[k].point;
      const float* b = v[(k + 1) % v.size()].point;
      n[0] += (a[1] - b[1]) * (a[2] + b[2]);
      n[1] += (a[2] - b[2]) * (a[0] + b[0]);
      n[2] += (a[0] - b[0]) * (a[1] + b[1]);
    }
    // A face with side set looks against its plane's normal, so the normal is flipped before the
    // comparison.
    double facing = f.side ? -1 : 1;
    double dot = facing * (n[0] * p.normal[0] + n[1] * p.normal[1] + n[2] * p.normal[2]);
    // Clockwise means that the computed normal points away from the facing side, hence a negative
    // product. A face with no area gives 0 and fails too.
    EXPECT_LT(dot, 0) << "face " << i << " is not clockwise from its side";
    for (const dvertex_t& x : v)
      EXPECT_NEAR(x.point[0] * p.normal[0] + x.point[1] * p.normal[1] + x.point[2] * p.normal[2], p.dist, 0.01)
          << "face " << i << " leaves its plane";
  }
  // Every world face is marked by exactly one leaf, and every node's faces
  // are one range on the node's plane.
  std::vector<int> marks(static_cast<size_t>(numfaces), 0);
  for (int l = 0; l < m.Count(LUMP_LEAFS, DLEAF_SIZE); ++l) {
    dleaf_t leaf = BSP_ReadLeaf(m.Lump(LUMP_LEAFS), l);
    for (int k = 0; k < leaf.nummarksurfaces; ++k) ++marks[static_cast<size_t>(BSP_ReadMarksurface(m.Lump(LUMP_MARKSURFACES), leaf.firstmarksurface + k))];
  }
  // Only the world's faces are held to exactly one mark; the marks of brush model faces are not
  // looked at.
  for (int i = world.firstface; i < world.firstface + world.numfaces; ++i) EXPECT_EQ(marks[static_cast<size_t>(i)], 1) << "face " << i;
  int covered = 0;
  for (int n = 0; n < m.Count(LUMP_NODES, DNODE_SIZE); ++n) {
    dnode_t node = BSP_ReadNode(m.Lump(LUMP_NODES), n);
    // The loop runs over the nodes of all models, so the total must reach the whole face count and
    // not just the world's.
    covered += node.numfaces;
    // The plane number is the same for both sides of a node, so faces looking either way belong to
    // the one range.
    for (int k = 0; k < node.numfaces; ++k) EXPECT_EQ(BSP_ReadFace(m.Lump(LUMP_FACES), node.firstface + k).planenum, node.planenum);
  }
  EXPECT_EQ(covered, numfaces);
}

TEST(MapBuild, LightFallsOffAndStopsAtWalls) {
  // Two rooms are joined by a passage from x 256 to 320. The solid from 280 to 296 has the
  // passage's full cross-section, y 96 to 160 and z 0 to 96, so the light in the first room has no
  // way into the second.
  mapdesc_t d = Parse("ambient 10\nroom 0 0 0 256 256 128\nroom 256 96 0 320 160 96\nroom 320 0 0 576 256 128\n"
                      "solid 280 96 0 296 160 96\nlight 128 128 64 300\n");
  map_view_t m(Build(d));
  auto light = m.Lump(LUMP_LIGHTING);
  int lit_near = 0, dark_far = 0;
  for (int i = 0; i < m.Count(LUMP_FACES, DFACE_SIZE); ++i) {
    dface_t f = BSP_ReadFace(m.Lump(LUMP_FACES), i);
    // Nothing here is liquid or sky, so every face must have a light map. The offset is also used
    // as an index below, where -1 would not do.
    ASSERT_NE(f.lightofs, -1);
    dtexinfo_t t = BSP_ReadTexinfo(m.Lump(LUMP_TEXINFO), f.texinfo);
    std::vector<dvertex_t> v = m.FaceVerts(f);
    int mins[2], ext[2];
    BSP_SurfaceExtents(t, v, mins, ext);
    // There is one sample for each 16 units and one more to close the row: extents of 240 by 64
    // give 16 * 5 = 80. One byte is read per sample.
    int samples = (ext[0] / 16 + 1) * (ext[1] / 16 + 1);
    int lo = 255, hi = 0;
    for (int s = 0; s < samples; ++s) {
      lo = std::min<int>(lo, light[static_cast<size_t>(f.lightofs + s)]);
      hi = std::max<int>(hi, light[static_cast<size_t>(f.lightofs + s)]);
    }
    bool floor = v[0].point[2] == 0 && v[1].point[2] == 0 && v[2].point[2] == 0;
    // The first vertex decides the room. Floor faces that start from 256 up to 320 are left out,
    // and a passage piece beyond the solid that starts at 320 is just as dark as the far room.
    float x = v[0].point[0];
    if (floor && x < 256) lit_near += hi > 200;
    if (floor && x >= 320) {
      // The far room is sealed off by the solid block: only the ambient.
      EXPECT_EQ(hi, 10);
      EXPECT_EQ(lo, 10);
      ++dark_far;
    }
  }
  // Without these counts the test would pass when no floor face was found at all.
  EXPECT_GT(lit_near, 0);
  EXPECT_GT(dark_far, 0);
}

TEST(MapBuild, TexturesForBothVersions) {
  for (int version : {29, 30}) {
    mapdesc_t d = ParseSample("arena");
    d.version = version;
    map_view_t m(Build(d));
    auto tex = m.Lump(LUMP_TEXTURES);
    int n = BSP_MiptexCount(tex);
    ASSERT_GT(n, 5);
    std::set<std::string> names;
    for (int i = 0; i < n; ++i) {
      miptex_t mt;
      ASSERT_TRUE(BSP_ReadMiptex(tex, BSP_MiptexOffset(tex, i), &mt));
      names.insert(mt.name);
      EXPECT_EQ(mt.width % 16, 0u);
      // The header takes 40 bytes: 16 of name, 8 of width and height, and 16 for the four offsets,
      // which count from the start of the header.
      EXPECT_EQ(mt.offsets[0], 40u);
      // The fourth level follows three others of 1, 1/4 and 1/16 of the full size, 21/16 together.
      // For 64 by 64 that is 40 + 5376 = 5416.
      EXPECT_EQ(mt.offsets[3], 40 + mt.width * mt.height * 21 / 16);
      if (std::string(mt.name) == "sky1") {
        EXPECT_EQ(mt.width, 256u);
        EXPECT_EQ(mt.height, 128u);
      }
      // Only the glowing textures use the full-bright colours.
      bool glow = std::string(mt.name) == "tele1" || std::string(mt.name).find("lava") != std::string::npos;
      int bright = 0;
      const uint8_t* px = tex.data() + BSP_MiptexOffset(tex, i) + 40;
      // Only the full-size level is counted. Indices 224 to 255 are the full-bright ones.
      for (uint32_t k = 0; k < mt.width * mt.height; ++k) bright += px[k] > 223;
      if (!glow) {
        EXPECT_EQ(bright, 0) << mt.name;
      }
      if (version == 30) {
        // The palette block follows the four levels.
        const uint8_t* pal = px + mt.width * mt.height * 85 / 64;
        // The block starts with the number of colours as a little-endian 16-bit value. All four
        // levels take 85/64 of the full size, so for 64 by 64 it lies 5440 bytes after the pixels
        // begin.
        EXPECT_EQ(pal[0] | (pal[1] << 8), 256);
      }
    }
    const char* water = version == 30 ? "!water1" : "*water1";
    EXPECT_TRUE(names.count(water)) << version;
    EXPECT_TRUE(names.count("sky1"));
    int lightbytes = static_cast<int>(m.Lump(LUMP_LIGHTING).size());
    if (version == 30) {
      // Version 30 stores red, green and blue for each light sample.
      EXPECT_EQ(lightbytes % 3, 0);
    }
  }
}

// '*' marks a liquid in version 29, '!' in version 30 (where the
// description's '*' is stored as '!'): liquid faces are special and have no
// light map, any other face keeps both.
TEST(MapBuild, LiquidMarkFollowsTheVersion) {
  struct case_t {
    int version;
    const char* name;    // as the description gives it
    const char* stored;  // as the file holds it
    bool liquid;
  } cases[] = {
      {29, "*pool", "*pool", true}, {29, "!goo", "!goo", false}, {30, "*pool", "!pool", true}, {30, "!goo", "!goo", true}};
  for (const case_t& c : cases) {
    // Only the floor uses the texture under test. The room is lit, so a floor that does not count
    // as liquid has a light map to show.
    mapdesc_t d = Parse(std::string("texture ") + c.name + " 64 64 plain 3\nroom 0 0 0 128 128 64 floor=" + c.name +
                        " wall=brick1 ceiling=brick1\nlight 64 64 48\n");
    d.version = c.version;
    map_view_t m(Build(d));
    auto tex = m.Lump(LUMP_TEXTURES);
    int faces = 0;
    for (int i = 0; i < m.Count(LUMP_FACES, DFACE_SIZE); ++i) {
      dface_t f = BSP_ReadFace(m.Lump(LUMP_FACES), i);
      dtexinfo_t t = BSP_ReadTexinfo(m.Lump(LUMP_TEXINFO), f.texinfo);
      miptex_t mt;
      ASSERT_TRUE(BSP_ReadMiptex(tex, BSP_MiptexOffset(tex, t.miptex), &mt));
      // Faces are picked by the stored name, so a name stored wrongly leaves the count at 0 and
      // fails the check after the loop.
      if (std::string(mt.name) != c.stored) continue;
      ++faces;
      EXPECT_EQ((t.flags & TEX_SPECIAL) != 0, c.liquid) << c.version << " " << c.name;
      EXPECT_EQ(f.lightofs == -1, c.liquid) << c.version << " " << c.name;
    }
    EXPECT_GT(faces, 0) << c.version << " " << c.name;
  }
}

// Renames texture slot i of a file in place; the name keeps its 16 bytes.
void RenameTexture(std::vector<uint8_t>& b, int slot, const std::string& name) {
  dheader_t h;
  // The ASSERT macros return from this helper only; the calling test carries on, marked as failed.
  ASSERT_TRUE(BSP_ReadHeader(b, &h));
  auto tex = BSP_Lump(b, h, LUMP_TEXTURES);
  ASSERT_LT(slot, BSP_MiptexCount(tex));
  // At most 15 characters, so that a terminating zero always remains in the field.
  ASSERT_LT(name.size(), 16u);
  // The texture's offset counts from the start of the lump, so the lump's own file offset is
  // added.
  size_t at = static_cast<size_t>(h.lumps[LUMP_TEXTURES].fileofs) + static_cast<size_t>(BSP_MiptexOffset(tex, slot));
  // The whole field is cleared first, or the tail of a longer old name would stay behind a shorter
  // new one.
  std::memset(b.data() + at, 0, 16);
  std::memcpy(b.data() + at, name.data(), name.size());
}

void RenameTextures(std::vector<uint8_t>& b, const std::vector<std::string>& names) {
  // Name i goes into slot i and the remaining slots keep theirs, so the file needs at least as
  // many textures as there are names.
  for (size_t i = 0; i < names.size(); ++i) RenameTexture(b, static_cast<int>(i), names[i]);
}

// Points the entity lump at new text (NUL-terminated) appended to the file.
void SetEntities(std::vector<uint8_t>& b, const std::string& text) {
  // The offset is taken before anything is appended, and the length counts the final NUL. The old
  // text stays in the file with nothing pointing at it.
  int32_t at = static_cast<int32_t>(b.size()), len = static_cast<int32_t>(text.size() + 1);
  b.insert(b.end(), text.begin(), text.end());
  b.push_back(0);
  // After the 4-byte version, each lump has an entry of 8 bytes: the offset at 4 + 8 * lump and
  // the length at 8 + 8 * lump. The cases below patch lengths in the same way.
  std::memcpy(b.data() + 4 + 8 * LUMP_ENTITIES, &at, 4);
  std::memcpy(b.data() + 8 + 8 * LUMP_ENTITIES, &len, 4);
}

// The checker finds what each loader would refuse or misread.
TEST(MapBuild, CheckReportsBrokenRules) {
  const std::vector<uint8_t> good = Build(ParseSample("start"));
  // The file must pass untouched, so that what a case reports comes from its own change.
  ASSERT_TRUE(MapBuild_Check(good).empty());
  // The offsets are read from this unchanged view. They hold for each case's copy as well, because
  // the copy starts with the same layout.
  map_view_t v(good);
  auto at = [&](int lump) { return static_cast<size_t>(v.h.lumps[lump].fileofs); };
  auto put32 = [](std::vector<uint8_t>& b, size_t o, int32_t x) { std::memcpy(b.data() + o, &x, 4); };
  auto put16 = [](std::vector<uint8_t>& b, size_t o, int16_t x) { std::memcpy(b.data() + o, &x, 2); };
  auto putf = [](std::vector<uint8_t>& b, size_t o, float x) { std::memcpy(b.data() + o, &x, 4); };
  int numfaces = v.Count(LUMP_FACES, DFACE_SIZE);
  // A lit face and a texinfo with limited extents to break.
  int lit = 0;
  while (BSP_ReadFace(v.Lump(LUMP_FACES), lit).lightofs == -1) ++lit;
  size_t lit_at = at(LUMP_FACES) + static_cast<size_t>(lit) * DFACE_SIZE;
  size_t ti_at = at(LUMP_TEXINFO) + static_cast<size_t>(BSP_ReadFace(v.Lump(LUMP_FACES), lit).texinfo) * DTEXINFO_SIZE;
  // Each case patches raw bytes, so its offsets follow the record layouts: a texinfo's miptex at
  // 32, a face's texinfo at 10 and light offset at 16, a node's children at 4 and 6, a model's
  // hull roots from 36 in steps of 4, a plane's distance at 12 and type at 16. In the first case,
  // 40 in each part of the s vector moves s by 640 for 16 units along an axis, past the limit of
  // 512.
  struct case_t {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> mutate;
    const char* finding;
  } cases[] = {
      {"stretched texinfo", [&](auto& b) { putf(b, ti_at, 40); putf(b, ti_at + 4, 40); putf(b, ti_at + 8, 40); }, "above 512"},
      {"marksurface", [&](auto& b) { put16(b, at(LUMP_MARKSURFACES), static_cast<int16_t>(numfaces)); }, "marksurface 0"},
      {"surfedge", [&](auto& b) { put32(b, at(LUMP_SURFEDGES), 1 << 20); }, "surfedge 0"},
      {"reversed surfedge", [&](auto& b) {
         // The negative number walks the same edge backwards, so the face starts at the wrong end
         // and the next edge no longer joins. This works only while the first surfedge is not 0.
         int32_t e;
         std::memcpy(&e, b.data() + at(LUMP_SURFEDGES), 4);
         put32(b, at(LUMP_SURFEDGES), -e);
       }, "do not close"},
      {"texture width", [&](auto& b) {
         // The lump starts with the texture count, so the first texture's offset is at 4. Its
         // width follows the 16 bytes of name; 70 is 4 * 16 + 6.
         int32_t ofs;
         std::memcpy(&ofs, b.data() + at(LUMP_TEXTURES) + 4, 4);
         put32(b, at(LUMP_TEXTURES) + static_cast<size_t>(ofs) + 16, 70);
       }, "not a multiple of 16"},
      {"texture past lump", [&](auto& b) { put32(b, at(LUMP_TEXTURES) + 4, v.h.lumps[LUMP_TEXTURES].filelen - 8); }, "header outside"},
      {"miptex index", [&](auto& b) { put32(b, at(LUMP_TEXINFO) + 32, 999); }, "miptex 999"},
      {"light offset", [&](auto& b) { put32(b, lit_at + 16, v.h.lumps[LUMP_LIGHTING].filelen); }, "light data outside"},
      {"face texinfo", [&](auto& b) { put16(b, at(LUMP_FACES) + 10, -3); }, "texinfo -3"},
      {"node parents", [&](auto& b) { std::memcpy(b.data() + at(LUMP_NODES) + 6, b.data() + at(LUMP_NODES) + 4, 2); }, "two parents"},
      {"entities unterminated", [&](auto& b) {
         // The text is unchanged; the shorter length just leaves its final NUL outside the lump.
         int32_t len = v.h.lumps[LUMP_ENTITIES].filelen;
         put32(b, 8 + 8 * LUMP_ENTITIES, len - 1);
       }, "NUL"},
      {"model firstnode", [&](auto& b) { put32(b, at(LUMP_MODELS) + 36, -1); }, "bad firstnode"},
      {"hull reaching below its root", [&](auto& b) {
         // The world's hull 2 root gets its hull 1 as a child.
         int32_t hull1, hull2;
         std::memcpy(&hull1, b.data() + at(LUMP_MODELS) + 40, 4);
         std::memcpy(&hull2, b.data() + at(LUMP_MODELS) + 44, 4);
         // The case needs hull 1's root to have the lower index, since the finding is about a node
         // that comes before the root of the hull reaching it.
         ASSERT_LT(hull1, hull2);
         // A clipnode's children follow its 4-byte plane number, so this replaces the first child.
         put16(b, at(LUMP_CLIPNODES) + static_cast<size_t>(hull2) * DCLIPNODE_SIZE + 4, static_cast<int16_t>(hull1));
       }, "model 0: hull 2 reaches node"},
      {"plane distance not a number", [&](auto& b) { put32(b, at(LUMP_PLANES) + 12, 0x7fc00000); }, "plane 0: distance"},
      {"plane type as a byte names another axis", [&](auto& b) {
         // The loaders keep the type as a byte: 256 + k walks axis k.
         int32_t type = BSP_ReadPlane(v.Lump(LUMP_PLANES), 0).type;
         ASSERT_LT(type, 3);
         // For type 0 this writes 257, whose low byte is 1: an axis the plane's normal does not
         // match.
         put32(b, at(LUMP_PLANES) + 16, 256 + (type + 1) % 3);
       }, "plane 0: axial type"},
      {"animation gap", [](auto& b) { RenameTextures(b, {"+0x", "+2x"}); }, "Missing frame 1 of +0x"},
      {"alternate gap", [](auto& b) { RenameTextures(b, {"+0z", "+Bz"}); }, "Missing frame 0 of +0z"},
      {"no frame 0", [](auto& b) { RenameTextures(b, {"+1w"}); }, "Missing frame 0 of +1w"},
      {"frame character", [](auto& b) { RenameTextures(b, {"+kx"}); }, "Bad animating texture +kx"},
      {"bad later frame names the first", [](auto& b) { RenameTextures(b, {"+0y", "+1y", "+Ky"}); },
       "Bad animating texture +0y"},
      {"no frame character", [](auto& b) { RenameTextures(b, {"+"}); }, "Bad animating texture +"},
      {"first entity not the world", [](auto& b) {
         // A worldspawn is present but second, so only its place can be at fault.
         SetEntities(b, "{ \"classname\" \"info_null\" }\n{ \"classname\" \"worldspawn\" }\n");
       }, "the first entity is not the worldspawn"},
      {"brace glued to a key", [](auto& b) { SetEntities(b, "{\"classname\" \"worldspawn\"}\n"); },
       "ED_ParseEntity: closing brace without data"},
      {"no closing brace", [](auto& b) { SetEntities(b, "{ \"classname\" \"worldspawn\"\n"); },
       "ED_ParseEntity: EOF without closing brace"},
      {"no opening brace", [](auto& b) { SetEntities(b, "\"classname\" \"worldspawn\" }\n"); },
       "ED_LoadFromFile: found classname when expecting {"},
      {"vis row", [&](auto& b) { put32(b, 8 + 8 * LUMP_VISIBILITY, 1); }, "outside the lump"},
  };
  for (const case_t& c : cases) {
    std::vector<uint8_t> b = good;
    c.mutate(b);
    std::vector<std::string> found = MapBuild_Check(b);
    std::string all;
    for (const auto& f : found) all += f + "\n";
    // The finding has to appear somewhere in the joined list; further findings caused by the same
    // change are allowed.
    EXPECT_NE(all.find(c.finding), std::string::npos) << c.what << ":\n" << all;
  }
}

// Files other tools may write: everything the format allows passes, and
// the collision model loads it.
TEST(MapBuild, CheckAcceptsWhatTheFormatAllows) {
  const std::vector<uint8_t> good = Build(ParseSample("arena"));
  map_view_t v(good);
  auto leaf_at = [&](int i) { return static_cast<size_t>(v.h.lumps[LUMP_LEAFS].fileofs) + static_cast<size_t>(i) * DLEAF_SIZE; };
  auto put32 = [](std::vector<uint8_t>& b, size_t o, int32_t x) { std::memcpy(b.data() + o, &x, 4); };
  const int visleafs = BSP_ReadModel(v.Lump(LUMP_MODELS), 0).visleafs;
  const int numleafs = v.Count(LUMP_LEAFS, DLEAF_SIZE);
  // Leaf 0 is not counted in visleafs, so the visible leaves are 1 to visleafs. With 50 visible,
  // the case below patches leaf 51, which needs at least 52 leaves.
  ASSERT_GT(numleafs, visleafs + 1) << "the inline models' leaf lies past the visible ones";
  // With no visibility data to begin with, the cases about offsets and rows would prove nothing.
  ASSERT_GT(v.h.lumps[LUMP_VISIBILITY].filelen, 0);
  // The changed values look wrong but lie where they have no effect. An offset of 1 << 30, for
  // example, is far outside the lump, yet it sits in a leaf whose row is not used.
  struct case_t {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> mutate;
  } cases[] = {
      {"plane type past 5", [&](auto& b) { put32(b, static_cast<size_t>(v.h.lumps[LUMP_PLANES].fileofs) + 16, 7); }},
      {"empty visibility lump, offsets left", [&](auto& b) { put32(b, 8 + 8 * LUMP_VISIBILITY, 0); }},
      {"leaf 0 with an offset", [&](auto& b) { put32(b, leaf_at(0) + 4, 1 << 30); }},
      {"leaf past visleafs with an offset", [&](auto& b) { put32(b, leaf_at(visleafs + 1) + 4, 1 << 30); }},
      {"visible leaf without a row", [&](auto& b) { put32(b, leaf_at(1) + 4, -1); }},
      {"version 29 hull 3 root left as any value",
       [&](auto& b) { put32(b, static_cast<size_t>(v.h.lumps[LUMP_MODELS].fileofs) + 48, 1 << 20); }},
      {"animation", [](auto& b) { RenameTextures(b, {"+0lava", "+1lava", "+Alava", "+blava"}); }},
      {"entity text spaced otherwise",
       [](auto& b) {
         // Covers a comment, tabs, runs of spaces, and words without quotes as both keys and
         // values.
         SetEntities(b, "// written elsewhere\n{\n\t\"classname\"\t\"worldspawn\"\n\"message\"   \"a b\"\n}\n"
                        "{ classname info_player_start origin \"0 0 24\" }\n");
       }},
  };
  for (const case_t& c : cases) {
    std::vector<uint8_t> b = good;
    c.mutate(b);
    std::vector<std::string> found = MapBuild_Check(b);
    std::string all;
    for (const auto& f : found) all += f + "\n";
    EXPECT_TRUE(found.empty()) << c.what << ":\n" << all;
    // All cases load under one name, so without a restart a case could be given the map of the one
    // before.
    StartCollision();
    EXPECT_NO_THROW(CM_LoadMapFromMemory("maps/arena.bsp", b, false, nullptr, nullptr)) << c.what;
  }
}

TEST(MapBuild, ParseErrorsNameTheLine) {
  // Messages are compared whole, so changing their wording means changing this table. Blank lines
  // count towards the line number, and the last row has none because its error concerns the
  // description as a whole.
  struct case_t {
    const char* text;
    const char* error;
  } cases[] = {
      {"room 0 0 0 64 64\n", "line 1: a box needs six coordinates"},
      {"room 0 0 0 64 64 64\nroom 0 0 0 0 64 64\n", "line 2: empty box"},
      {"room 0 0 0 64 64 64 wal=brick1\n", "line 1: unknown texture key \"wal\""},
      {"\n\nfloor 0 0 0 1 1 1\n", "line 3: unknown statement \"floor\""},
      {"room 0 0 0 64 64 64\nramp up 0 0 0 64 64 64\n", "line 2: ramp direction is +x, -x, +y or -y"},
      {"room 0 0 0 64 64 64\nentity info_null 1 2 3 key\n", "line 2: keys come in pairs"},
      {"room 0 0 0 64 64 64\nworld message \"open\n", "line 2: unterminated quote"},
      {"room 0 0 0 99999 64 64\n", "line 1: bad coordinate \"99999\""},
      {"version 31\n", "line 1: version is 29 or 30"},
      {"texture t1 20 16 plain 0\n", "line 1: texture sizes are multiples of 16 up to 1024"},
      {"solid 0 0 0 64 64 64\n", "the description holds no space"},
  };
  for (const case_t& c : cases) {
    mapdesc_t d;
    std::string err;
    EXPECT_FALSE(MapDesc_Parse(c.text, &d, &err)) << c.text;
    EXPECT_EQ(err, c.error);
  }
  // The parser takes a texture name it does not know; the name is looked up, and refused, only
  // when the map is built.
  mapdesc_t d = Parse("room 0 0 0 64 64 64 tex=nosuch\n");
  mapbuild_output_t out;
  EXPECT_FALSE(MapBuild_Build(d, &out));
  EXPECT_EQ(out.error, "unknown texture \"nosuch\"");
}

// The truth the tests hold the files against, on hand-worked cases.
TEST(MapBuild, DescriptionTruth) {
  // The ramp rises 64 over 128 units, a slope of 0.5, so at x 200 its top is at (200 - 128) * 0.5
  // = 36.
  mapdesc_t d = Parse("room 0 0 0 256 256 128\nwater 0 0 0 64 64 32\nsky 0 0 128 256 256 160\n"
                      "ramp +x 128 0 0 256 256 64\n");
  // The hull 1 box reaches 16 to each side, 24 down and 32 up. Under a ceiling at 128 its origin
  // is open from 24, which still counts as open, to just below 128 - 32 = 96. The sky above 128
  // does not help: it is solid to the swollen hulls. On the ramp at x 200, the edge at 216 rests
  // on height 44, so the change comes at 68.
  struct case_t {
    int hull;
    double p[3];
    int contents;
  } cases[] = {
      {0, {10, 10, 10}, CONTENTS_WATER},  {0, {100, 100, 10}, CONTENTS_EMPTY}, {0, {100, 100, 130}, CONTENTS_SKY},
      {0, {200, 100, 35.9}, CONTENTS_SOLID}, {0, {200, 100, 36.1}, CONTENTS_EMPTY}, {0, {-1, 100, 10}, CONTENTS_SOLID},
      {1, {100, 100, 24}, CONTENTS_EMPTY},  {1, {100, 100, 23.9}, CONTENTS_SOLID}, {1, {100, 100, 96}, CONTENTS_SOLID},
      {1, {100, 100, 95.9}, CONTENTS_EMPTY}, {1, {15.9, 100, 50}, CONTENTS_SOLID}, {1, {16, 100, 50}, CONTENTS_EMPTY},
      {1, {40, 40, 30}, CONTENTS_EMPTY},  // liquids are open to the swollen hulls
      // On the ramp the box rests on the top where it is highest under it (x + 16).
      {1, {200, 100, 24 + (216 - 128) * 0.5 - 0.1}, CONTENTS_SOLID},
      {1, {200, 100, 24 + (216 - 128) * 0.5 + 0.1}, CONTENTS_EMPTY},
      {2, {100, 100, 40}, CONTENTS_EMPTY},  // hull 2 stands 88 tall: open from 24 up to 128 - 64
      {2, {100, 100, 64}, CONTENTS_SOLID},
  };
  for (const case_t& c : cases) {
    // Hull 0 asks about the bare point and can answer water or sky; the swollen hulls go through a
    // function of their own that takes the hull number.
    int got = c.hull == 0 ? MapDesc_PointContents(d, c.p) : MapDesc_HullContents(d, c.hull, c.p);
    EXPECT_EQ(got, c.contents) << "hull " << c.hull << " at " << c.p[0] << " " << c.p[1] << " " << c.p[2];
  }
}

}  // namespace
