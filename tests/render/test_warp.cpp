// Sky and liquids on the recording drawing interface: liquid surfaces cut
// into small polygons and drawn with the warp, the sky box's loading and
// messages, and the world's sky drawn over the box faces (the whole box
// from outside the map), as the two layers, or flat.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/cvar.h"
#include "core/text.h"
#include "tests/render/world_fixture.h"

namespace {

using testsupport::Exec;
using world_test::BuildSample;

std::vector<uint8_t> Tga(int w, int h) {
  render_test::bytes_t b;
  b.U8(0).U8(0).U8(2).U16(0).U16(0).U8(0).U16(0).U16(0).U16(w).U16(h).U8(32).U8(0x28);
  for (int i = 0; i < w * h; ++i) b.U8(40).U8(80).U8(120).U8(255);
  return b.b;
}

// A flat polygon of n corners on a circle, or a square, as a model of its own.
struct polygon_model_t {
  std::vector<float> verts;
  std::vector<redge_t> edges;
  std::vector<int32_t> surfedges;
  rtexture_t texture{};
  rtexinfo_t texinfo{};
  rmodel_t model{};
  rsurface_t surf{};
  explicit polygon_model_t(const std::vector<std::array<float, 3>>& corners) {
    for (const auto& c : corners) verts.insert(verts.end(), c.begin(), c.end());
    const int n = static_cast<int>(corners.size());
    for (int i = 0; i < n; ++i) {
      edges.push_back({{static_cast<uint16_t>(i), static_cast<uint16_t>((i + 1) % n)}});
      surfedges.push_back(i);
    }
    model.vertexes = reinterpret_cast<float(*)[3]>(verts.data());
    model.edges = edges.data();
    model.surfedges = surfedges.data();
    texture.flatindex = 100;
    texinfo.texture = &texture;
    float vecs[2][4] = {{1, 0, 0, 5}, {0, 1, 0, 7}};
    std::memcpy(texinfo.vecs, vecs, sizeof vecs);
    surf.texinfo = &texinfo;
    surf.numedges = n;
    surf.flags = SURF_TURB | SURF_SUBDIVIDED;
  }
};

class SkyAndWater : public world_test::RecordedTest {
 protected:
  void SetUp() override {
    RecordedTest::SetUp();
    StartRefresh(true);
  }
  int Count(int texnum) const {
    int n = 0;
    for (const auto& p : rec.primitives) n += p.textured && static_cast<int>(p.texture) == texnum;
    return n;
  }
};

TEST_F(SkyAndWater, LiquidSurfacesAreCutIntoSmallPolygons) {
  polygon_model_t square({{0, 0, 0}, {100, 0, 0}, {100, 100, 0}, {0, 100, 0}});
  Warp_SubdivideSurface(&square.model, &square.surf);
  int polys = 0;
  double area = 0;
  for (const glpoly_t* p = square.surf.polys; p; p = p->next) {
    ++polys;
    float lo[2] = {1e9f, 1e9f}, hi[2] = {-1e9f, -1e9f};
    for (int i = 0; i < p->numverts; ++i) {
      const float* v = p->verts + i * VERTEXSIZE;
      EXPECT_EQ(v[3], v[0]) << "s without the offset";
      EXPECT_EQ(v[4], v[1]);
      for (int j = 0; j < 2; ++j) {
        lo[j] = std::min(lo[j], v[j]);
        hi[j] = std::max(hi[j], v[j]);
      }
    }
    // Each piece lies on one side of 64 on both axes.
    for (int j = 0; j < 2; ++j) EXPECT_TRUE(hi[j] <= 64 || lo[j] >= 64) << lo[j] << ".." << hi[j];
    area += (hi[0] - lo[0]) * (hi[1] - lo[1]);
  }
  EXPECT_EQ(polys, 4) << "split once on each axis";
  EXPECT_DOUBLE_EQ(area, 100 * 100);

  // Too small to split: halves under 8 units.
  polygon_model_t narrow({{0, 0, 0}, {60, 0, 0}, {60, 40, 0}, {0, 40, 0}});
  Warp_SubdivideSurface(&narrow.model, &narrow.surf);
  ASSERT_NE(narrow.surf.polys, nullptr);
  EXPECT_EQ(narrow.surf.polys->next, nullptr);
  EXPECT_EQ(narrow.surf.polys->numverts, 4);

  std::vector<std::array<float, 3>> many;
  for (int i = 0; i < 61; ++i)
    many.push_back({static_cast<float>(std::cos(i * 0.1)), static_cast<float>(std::sin(i * 0.1)), 0});
  polygon_model_t big(many);
  EXPECT_EQ(render_test::HostErrorOf([&] { Warp_SubdivideSurface(&big.model, &big.surf); }), "numverts = 61");
  // Sixty corners, but a comb of fifteen teeth: the cut at 64 gives the
  // teeth's side three tips and two crossings a tooth.
  std::vector<std::array<float, 3>> comb;
  for (int k = 0; k < 15; ++k)
    for (std::array<float, 3> c : {std::array<float, 3>{0, 10.0f * k, 0}, {100, 10.0f * k + 2, 0},
                                   {100, 10.0f * k + 4, 0}, {100, 10.0f * k + 6, 0}})
      comb.push_back(c);
  polygon_model_t teeth(comb);
  EXPECT_EQ(render_test::HostErrorOf([&] { Warp_SubdivideSurface(&teeth.model, &teeth.surf); }), "numverts = 75");
  // A sky polygon is clipped whole when drawn: more corners than that
  // holds refuse the map when it loads.
  many.resize(63);
  polygon_model_t sky(many);
  EXPECT_EQ(render_test::HostErrorOf([&] { Sky_BuildSurfacePolygon(&sky.model, &sky.surf); }),
            "ClipSkyPolygon: MAX_CLIP_VERTS");
  many.resize(62);
  polygon_model_t sky62(many);
  EXPECT_EQ(render_test::HostErrorOf([&] { Sky_BuildSurfacePolygon(&sky62.model, &sky62.surf); }), "");
}

// Far from the origin (past any fixed start of the bounds) a liquid is
// cut as near it; a point past the range of the map's bounds, or not a
// number, refuses the map instead of cutting without end.
TEST_F(SkyAndWater, LiquidSurfacesFarOutAreCutOrRefused) {
  for (float at : {20000.0f, -20100.0f}) {
    polygon_model_t far({{at, at, 0}, {at + 100, at, 0}, {at + 100, at + 100, 0}, {at, at + 100, 0}});
    Warp_SubdivideSurface(&far.model, &far.surf);
    int polys = 0;
    for (const glpoly_t* p = far.surf.polys; p; p = p->next) ++polys;
    EXPECT_EQ(polys, 4) << at;
  }
  for (float bad : {1e30f, -40000.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    polygon_model_t beyond({{0, 0, 0}, {bad, 0, 0}, {0, 100, 0}});
    Str_Copy(beyond.model.name, "maps/far.bsp");
    EXPECT_EQ(render_test::HostErrorOf([&] { Warp_SubdivideSurface(&beyond.model, &beyond.surf); }),
              "Mod_LoadBrushModel: maps/far.bsp has a bad liquid surface")
        << bad;
    EXPECT_EQ(beyond.surf.polys, nullptr);
  }
}

TEST_F(SkyAndWater, LiquidsAreDrawnWarpedOrFlat) {
  polygon_model_t square({{0, 0, 0}, {100, 0, 0}, {100, 100, 0}, {0, 100, 0}});
  Warp_SubdivideSurface(&square.model, &square.surf);
  r_refdef.time = 0;
  Warp_DrawSurface(&square.surf);
  ASSERT_EQ(rec.primitives.size(), 4u);
  bool origin_seen = false;
  for (const auto& p : rec.primitives) {
    EXPECT_EQ(p.mode, GL_POLYGON);
    for (const auto& v : p.vertices) {
      EXPECT_LE(std::fabs(v.s * 64 - v.x), 8.0001f);
      EXPECT_LE(std::fabs(v.t * 64 - v.y), 8.0001f);
      if (v.x == 0 && v.y == 0) {
        origin_seen = true;
        EXPECT_EQ(v.s, 0);
        EXPECT_EQ(v.t, 0);
      }
    }
  }
  EXPECT_TRUE(origin_seen);
  // Later the warp has moved.
  const auto before = rec.primitives[0].vertices;
  rec.primitives.clear();
  r_refdef.time = 0.7;
  Warp_DrawSurface(&square.surf);
  EXPECT_NE(rec.primitives[0].vertices[1].s, before[1].s);

  Cvar_Set(&r_fastturb, "1");
  rec.primitives.clear();
  Warp_DrawSurface(&square.surf);
  ASSERT_FALSE(rec.primitives.empty());
  EXPECT_FALSE(rec.primitives[0].textured);
  const auto c = Colour(100);
  EXPECT_FLOAT_EQ(rec.primitives[0].colour[0], c[0] / 255.0f);
  EXPECT_FLOAT_EQ(rec.primitives[0].colour[2], c[2] / 255.0f);
  EXPECT_FLOAT_EQ(rec.primitives[0].colour[3], 1);
  EXPECT_TRUE(rec.enabled[GL_TEXTURE_2D]) << "texturing back on";
}

TEST_F(SkyAndWater, SkyBoxesLoadWithTheirMessages) {
  for (const char* s : {"rt", "bk", "lf", "ft", "up", "dn"}) {
    Put(std::string("env/box") + s + ".tga", Tga(8, 8));
    if (std::string(s) != "up") Put(std::string("env/hole") + s + ".tga", Tga(8, 8));
    Put(std::string("env/big") + s + ".tga", Tga(std::string(s) == "rt" ? 1024 : 8, 8));
  }
  EXPECT_EQ(Exec("loadsky\n"), "loadsky <name> : load a custom skybox\n");
  Exec("loadsky box\n");
  EXPECT_TRUE(Sky_BoxLoaded());
  for (int i = 0; i < 6; ++i) {
    const auto ups = UploadsInto(skyboxtextures + i);
    ASSERT_EQ(ups.size(), 1u) << i;
    EXPECT_EQ(ups[0]->internalformat, 3);
  }
  EXPECT_EQ(Exec("loadsky hole\n"), "Couldn't load env/holeup.tga\n");
  EXPECT_FALSE(Sky_BoxLoaded());
  EXPECT_EQ(Exec("loadsky big\n"), "Bad image dimensions in env/bigrt.tga\n");
  EXPECT_FALSE(Sky_BoxLoaded());
}

TEST_F(SkyAndWater, TheWorldsSkyOverTheBoxTheLayersOrFlat) {
  // The recorder keeps one texturing switch for all units: the path that
  // never enables the second unit keeps it honest.
  Cvar_Set(&gl_texsort, "1");
  StartLevel("maps/arena.bsp", BuildSample("arena"));
  for (const char* s : {"rt", "bk", "lf", "ft", "up", "dn"}) Put(std::string("env/box") + s + ".tga", Tga(8, 8));
  Sky_LoadBox("box");
  ASSERT_TRUE(Sky_BoxLoaded());
  auto frame = [&](float x, float y, float z, float pitch) {
    SetView(x, y, z, 0, pitch);
    rec.primitives.clear();
    Ref_SetupView();
    World_MarkVisible();
    World_Draw();
  };

  // Outside the map: all six faces, whole, and no depth pass.
  frame(-500, -500, 100, 0);
  ASSERT_EQ(rs.viewleaf->contents, CONTENTS_SOLID);
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(Count(skyboxtextures + i), 1) << i;
    for (const auto& p : rec.primitives) {
      if (static_cast<int>(p.texture) != skyboxtextures + i || !p.textured) continue;
      ASSERT_EQ(p.vertices.size(), 4u);
      for (const auto& v : p.vertices) {
        EXPECT_TRUE(v.s > 0 && v.s < 1);
        const float d[3] = {v.x - r_refdef.vieworg[0], v.y - r_refdef.vieworg[1], v.z - r_refdef.vieworg[2]};
        EXPECT_NEAR(VectorLength(d), R_FarClip() * 0.577f * std::sqrt(3.0f), 1) << "a corner of the box";
      }
    }
  }

  // In the hall looking up: part of the box, then the sky surfaces once
  // more into the depth buffer only, untextured.
  frame(384, 200, 46, -60);
  int box = 0;
  for (int i = 0; i < 6; ++i) box += Count(skyboxtextures + i);
  EXPECT_GE(box, 1);
  EXPECT_LT(box, 6);
  const int sky_surfaces = World_LastCounts().sky_surfaces;
  EXPECT_GT(sky_surfaces, 0);
  int plain = 0;
  for (const auto& p : rec.primitives) plain += !p.textured && p.blend;
  EXPECT_GE(plain, sky_surfaces);

  // Without a box: the two layers over the same faces.
  Sky_ForgetBox();
  frame(384, 200, 46, -60);
  EXPECT_GT(Count(solidskytexture), 0);
  EXPECT_EQ(Count(alphaskytexture), Count(solidskytexture));
  // Flat: the sky's colour, untextured, nothing of the box or the layers.
  Exec("r_fastsky 1; r_skycolor 77\n");
  frame(384, 200, 46, -60);
  EXPECT_EQ(Count(solidskytexture), 0);
  const auto c = Colour(77);
  int flat = 0;
  for (const auto& p : rec.primitives)
    flat += !p.textured && p.colour[0] == c[0] / 255.0f && p.colour[1] == c[1] / 255.0f;
  EXPECT_GE(flat, sky_surfaces);
}

}  // namespace
