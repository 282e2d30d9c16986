// Light maps: samples built from the map's light under the light styles
// (checked against the sum-and-shift rule), placement in the blocks, the
// rebuilds a style change or a dynamic light causes, and nothing more.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/cvar.h"
#include "render/gl_texture.h"
#include "tests/render/world_fixture.h"

namespace {

using render_test::HostErrorOf;
using world_test::BuildMap;
using world_test::SMALL_MAP;

class LightmapTest : public world_test::WorldTest {
 protected:
  void TearDown() override {
    gl_lightmode_effective = 2;
    WorldTest::TearDown();
  }
};

// The stored byte of an accumulated light value.
uint8_t Stored(unsigned a, int lightmode) {
  unsigned t = lightmode == 2 ? (a >> 9) + (a >> 8) : a >> 7;
  return static_cast<uint8_t>(t > 255 ? 0 : 255 - t);
}

// A 3 x 2 sample surface lit under styles 0 and 5 (and 255 ending the list).
struct synthetic_t {
  rsurface_t surf{};
  std::vector<uint8_t> samples;
  synthetic_t() {
    surf.extents[0] = 32;
    surf.extents[1] = 16;
    surf.styles[0] = 0;
    surf.styles[1] = 5;
    surf.styles[2] = surf.styles[3] = 255;
    for (int style = 0; style < 2; ++style)
      for (int i = 0; i < 6; ++i)
        for (int c = 0; c < 3; ++c) samples.push_back(static_cast<uint8_t>(style * 90 + i * 20 + c * 7 + 10));
    surf.samples = samples.data();
  }
};

TEST_F(LightmapTest, SamplesFollowTheStylesAndTheLightMode) {
  synthetic_t s;
  rs.lightstyle_value[0] = 264;
  rs.lightstyle_value[5] = 100;
  for (bool colour : {true, false}) {
    Cvar_Set(&gl_colorlights, colour ? "1" : "0");
    LM_BuildAll();  // picks the block format
    const int bytes = colour ? 3 : 1;
    ASSERT_EQ(LM_Bytes(), bytes);
    for (int mode : {2, 0}) {
      gl_lightmode_effective = mode;
      uint8_t out[2][16] = {};
      LM_BuildSurface(&s.surf, &out[0][0], 16);
      for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c)
          for (int k = 0; k < bytes; ++k) {
            const int i = r * 3 + c;
            unsigned a = 264u * s.samples[static_cast<size_t>(3 * i + k)] + 100u * s.samples[static_cast<size_t>(18 + 3 * i + k)];
            EXPECT_EQ(out[r][c * bytes + k], Stored(a, mode)) << "colour " << colour << " mode " << mode << " sample " << i;
          }
      EXPECT_EQ(s.surf.cached_light[0], 264);
      EXPECT_EQ(s.surf.cached_light[1], 100);
      EXPECT_FALSE(s.surf.cached_dlight);
    }
  }
  // The worked case: one sample of 128 under a normal style.
  EXPECT_EQ(Stored(128 * 264, 2), 57);
  EXPECT_EQ(Stored(128 * 264, 0), 0);

  // Full light: asked for while cheats are allowed, or a map without light.
  gl_lightmode_effective = 2;
  Cvar_Set(&gl_colorlights, "1");
  LM_BuildAll();
  Cvar_Set(&r_fullbright, "1");
  uint8_t out[2][16] = {};
  LM_BuildSurface(&s.surf, &out[0][0], 16);
  EXPECT_EQ(out[0][0], Stored(264u * s.samples[0] + 100u * s.samples[18], 2)) << "no cheats, no effect";
  r_refdef.cheats_allowed = true;
  LM_BuildSurface(&s.surf, &out[0][0], 16);
  EXPECT_EQ(out[0][0], 0);
  EXPECT_EQ(out[1][8], 0);
  r_refdef.cheats_allowed = false;
  Cvar_Set(&r_fullbright, "0");
  s.surf.nolightdata = true;
  s.surf.samples = nullptr;
  LM_BuildSurface(&s.surf, &out[0][0], 16);
  EXPECT_EQ(out[1][8], 0);
  // Samples missing on a lit map: dark.
  s.surf.nolightdata = false;
  LM_BuildSurface(&s.surf, &out[0][0], 16);
  EXPECT_EQ(out[1][8], 255);
}

TEST_F(LightmapTest, BlocksAreFilledColumnByColumn) {
  LM_ResetBlocks();
  struct alloc_t {
    int w, h;
    int block, x, y;
    const char* why;
  } allocs[] = {
      {33, 10, 0, 0, 0, "an empty block from the left"},
      {33, 12, 0, 33, 0, "beside the first"},
      {60, 5, 0, 66, 0, "beside the second, on the floor"},
      {40, 100, 0, 66, 5, "the lowest run of columns wide enough, leftmost among equals"},
      {40, 100, 0, 0, 12, "over the first two"},
      {40, 100, 1, 0, 0, "a block that cannot hold it sends it to the next"},
  };
  for (const alloc_t& a : allocs) {
    int x = -1, y = -1;
    EXPECT_EQ(LM_AllocBlock(a.w, a.h, &x, &y), a.block) << a.why;
    EXPECT_EQ(x, a.x) << a.why;
    EXPECT_EQ(y, a.y) << a.why;
  }

  LM_ResetBlocks();
  int x = -1, y = -1;
  for (int i = 0; i < MAX_LIGHTMAPS; ++i) ASSERT_EQ(LM_AllocBlock(127, 128, &x, &y), i);
  EXPECT_EXIT(LM_AllocBlock(1, 1, &x, &y), ::testing::ExitedWithCode(1), "AllocBlock: full");
}

TEST_F(LightmapTest, OversizedSurfacesStopTheLevel) {
  const std::vector<uint8_t> bytes = BuildMap(SMALL_MAP);
  struct case_t {
    int extents[2];
    const char* message;
  } cases[] = {{{2048, 16}, "GL_CreateSurfaceLightmap: smax = 129 > BLOCK_WIDTH"},
               {{16, 2048}, "GL_CreateSurfaceLightmap: tmax = 129 > BLOCK_HEIGHT"},
               {{1024, 1024}, "GL_CreateSurfaceLightmap: smax * tmax = 4225 > MAX_LIGHTMAP_SIZE"}};
  for (const case_t& c : cases) {
    rmodel_t* world = LoadMap("maps/t.bsp", bytes);
    rsurface_t* s = nullptr;
    for (int i = 0; i < world->numsurfaces && !s; ++i)
      if (!(world->surfaces[i].flags & SURF_SUBDIVIDED)) s = &world->surfaces[i];
    ASSERT_NE(s, nullptr);
    s->extents[0] = static_cast<int16_t>(c.extents[0]);
    s->extents[1] = static_cast<int16_t>(c.extents[1]);
    s->samples = nullptr;
    EXPECT_EQ(HostErrorOf([&] { Ref_NewMap(world); }), c.message);
    Mod_ClearAll();
  }
}

// The lit surface nearest a point, facing it.
rsurface_t* WallNear(rmodel_t* world, const vec3_t p) {
  rsurface_t* best = nullptr;
  float bestd = 1e9f;
  for (int i = 0; i < world->nummodelsurfaces; ++i) {
    rsurface_t* s = &world->surfaces[i];
    if ((s->flags & SURF_SUBDIVIDED) || !s->samples || !s->polys) continue;
    float d = DotProduct(p, s->plane->normal) - s->plane->dist;
    if (s->flags & SURF_BACKSIDE) d = -d;
    if (d <= 0 || d >= bestd) continue;
    // The point must lie over the polygon's box.
    float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
    for (int v = 0; v < s->polys->numverts; ++v)
      for (int j = 0; j < 3; ++j) {
        lo[j] = std::min(lo[j], s->polys->verts[v * VERTEXSIZE + j]);
        hi[j] = std::max(hi[j], s->polys->verts[v * VERTEXSIZE + j]);
      }
    bool over = true;
    for (int j = 0; j < 3; ++j)
      if (std::fabs(s->plane->normal[j]) < 0.5f && (p[j] < lo[j] || p[j] > hi[j])) over = false;
    if (!over) continue;
    best = s;
    bestd = d;
  }
  return best;
}

std::vector<uint8_t> SurfaceSamples(const rsurface_t* s) {
  const int smax = (s->extents[0] >> 4) + 1, tmax = (s->extents[1] >> 4) + 1;
  std::vector<uint8_t> out;
  const uint8_t* block = LM_BlockData(s->lightmaptexturenum);
  for (int t = 0; t < tmax; ++t) {
    const uint8_t* row = block + ((s->light_t + t) * BLOCK_WIDTH + s->light_s) * LM_Bytes();
    out.insert(out.end(), row, row + smax * LM_Bytes());
  }
  return out;
}

TEST_F(LightmapTest, StyleChangesAndDynamicLightsRebuildOnlyWhatTheyTouch) {
  rmodel_t* world = StartLevel("maps/t.bsp", BuildMap(SMALL_MAP));
  const vec3_t spot = {8, 300, 64};  // close to the west wall
  rsurface_t* wall = WallNear(world, spot);
  ASSERT_NE(wall, nullptr);
  const std::vector<uint8_t> normal = SurfaceSamples(wall);
  // Polygon light-map coordinates point into the surface's place in its block.
  const glpoly_t* p = wall->polys;
  const float* v = p->verts;
  const float s = DotProduct(v, wall->texinfo->vecs[0]) + wall->texinfo->vecs[0][3];
  EXPECT_FLOAT_EQ(v[5], (s - wall->texturemins[0] + wall->light_s * 16 + 8) / 2048);

  // Nothing changed: nothing rebuilt.
  rs.frame_stamp = 10;
  LM_UpdateSurface(wall);
  EXPECT_FALSE(LM_BlockModified(wall->lightmaptexturenum));

  // Style 0 goes dark: the surface is rebuilt the next time it is drawn.
  rs.lightstyle_value[0] = 0;
  LM_UpdateSurface(wall);
  EXPECT_TRUE(LM_BlockModified(wall->lightmaptexturenum));
  for (uint8_t b : SurfaceSamples(wall)) ASSERT_EQ(b, 255);
  LM_UploadBlock(wall->lightmaptexturenum);
  EXPECT_FALSE(LM_BlockModified(wall->lightmaptexturenum));
  rs.lightstyle_value[0] = LIGHTSTYLE_NORMAL;
  LM_UpdateSurface(wall);
  EXPECT_EQ(SurfaceSamples(wall), normal);
  LM_UploadBlock(wall->lightmaptexturenum);

  // A dynamic light near the wall brightens it there.
  r_refdef.num_dlights = 0;
  rdlight_t light{};
  VectorCopy(spot, light.origin);
  light.radius = 200;
  light.colour = 0;
  Ref_AddLight(light);
  rs.frame_stamp = 11;
  rs.light_stamp = rs.frame_stamp;
  Dlight_MarkSurfaces(&r_refdef.dlights[0], 1, world->nodes);
  EXPECT_EQ(wall->dlightframe, 11);
  EXPECT_EQ(wall->dlightbits, 1u);
  LM_UpdateSurface(wall);
  EXPECT_TRUE(wall->cached_dlight);
  const std::vector<uint8_t> lit = SurfaceSamples(wall);
  int brighter = 0;
  for (size_t i = 0; i < lit.size(); ++i) {
    ASSERT_LE(lit[i], normal[i]);  // stored inverted: lower is brighter
    if (lit[i] < normal[i]) ++brighter;
  }
  EXPECT_GT(brighter, 0);
  // A far surface was not marked.
  const vec3_t far = {500, 500, 64};
  rsurface_t* other = WallNear(world, far);
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other->dlightframe, 11);

  // The light goes away: one more rebuild without it, then none.
  LM_UploadBlock(wall->lightmaptexturenum);
  r_refdef.num_dlights = 0;
  rs.frame_stamp = 12;
  LM_UpdateSurface(wall);
  EXPECT_TRUE(LM_BlockModified(wall->lightmaptexturenum));
  EXPECT_EQ(SurfaceSamples(wall), normal);
  EXPECT_FALSE(wall->cached_dlight);
  LM_UploadBlock(wall->lightmaptexturenum);
  rs.frame_stamp = 13;
  LM_UpdateSurface(wall);
  EXPECT_FALSE(LM_BlockModified(wall->lightmaptexturenum));
}

}  // namespace
