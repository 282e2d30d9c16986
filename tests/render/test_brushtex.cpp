// The upload pass of brush models on the recording drawing interface: the
// flags, mip level and fullbright layers of map textures, replacement
// images from disk in their order, sky layers from the map or from disk,
// the placeholder, and version 30 textures with their own palettes.
#include <gtest/gtest.h>

#include "core/cvar.h"
#include "tests/render/world_fixture.h"

namespace {

using world_test::BuildMap;
using world_test::map_bytes_t;

const std::string MAP = std::string(world_test::SMALL_MAP) + R"(
sky 0 0 256 512 512 288 tex=sky1
solid 10 10 0 30 30 32 tex=tele1
)";

// An uncompressed 32-bit TGA of one colour, rows top first.
std::vector<uint8_t> Tga(int w, int h, const std::array<uint8_t, 4>& rgba) {
  render_test::bytes_t b;
  b.U8(0).U8(0).U8(2).U16(0).U16(0).U8(0).U16(0).U16(0).U16(w).U16(h).U8(32).U8(0x28);
  for (int i = 0; i < w * h; ++i) b.U8(rgba[2]).U8(rgba[1]).U8(rgba[0]).U8(rgba[3]);
  return b.b;
}

class BrushTextures : public world_test::RecordedTest {
 protected:
  void SetUp() override {
    RecordedTest::SetUp();
    StartRefresh(true);
  }
  rtexture_t* Find(rmodel_t* m, const char* name) {
    for (int i = 0; i < m->numtextures; ++i)
      if (m->textures[i] && !std::strcmp(m->textures[i]->name, name)) return m->textures[i];
    ADD_FAILURE() << name;
    return nullptr;
  }
};

TEST_F(BrushTextures, FlagsMipLevelsAndFullbrightLayers) {
  Cvar_Set(&gl_mipTexLevel, "2");
  Cvar_Set(&gl_scaleTurbTextures, "0");
  rmodel_t* world = LoadMap("maps/t.bsp", BuildMap(MAP));
  // A wall: from its 16 x 16 level, brightened, no fullbright layer.
  const texentry_t* floor = Tex_FindEntry("floor1");
  ASSERT_NE(floor, nullptr);
  EXPECT_EQ(floor->width, 16);
  EXPECT_EQ(floor->height, 16);
  EXPECT_EQ(floor->flags & (TEX_MIPMAP | TEX_WORLD | TEX_BRIGHTEN | TEX_NOSCALE), TEX_MIPMAP | TEX_WORLD | TEX_BRIGHTEN);
  EXPECT_EQ(Find(world, "floor1")->gl_texturenum, floor->texnum);
  EXPECT_EQ(Find(world, "floor1")->fb_texturenum, 0);
  EXPECT_EQ(Tex_FindEntry("@fb_floor1"), nullptr);
  // A glowing texture: its fullbright layer from the same level.
  const texentry_t* glow = Tex_FindEntry("@fb_tele1");
  ASSERT_NE(glow, nullptr);
  EXPECT_EQ(glow->width, 16);
  EXPECT_TRUE(glow->flags & TEX_FULLBRIGHTMASK);
  EXPECT_EQ(Find(world, "tele1")->fb_texturenum, glow->texnum);
  // A liquid: level 0 unscaled, turbulent, not brightened.
  const texentry_t* water = Tex_FindEntry("*water1");
  ASSERT_NE(water, nullptr);
  EXPECT_EQ(water->width, 64);
  EXPECT_EQ(water->flags & (TEX_TURB | TEX_NOSCALE | TEX_BRIGHTEN), TEX_TURB | TEX_NOSCALE);

  // The same file as a model of its own: model class, unscaled, level 0.
  LoadMap("maps/b_box.bsp", BuildMap(MAP), false);
  floor = Tex_FindEntry("floor1");
  EXPECT_EQ(floor->width, 64);
  EXPECT_EQ(floor->flags & (TEX_MODEL | TEX_WORLD | TEX_NOSCALE), TEX_MODEL | TEX_NOSCALE);
}

TEST_F(BrushTextures, ReplacementImagesInTheirOrder) {
  Put("textures/t/floor1.tga", Tga(8, 8, {200, 0, 0, 255}));
  Put("textures/floor1.tga", Tga(4, 4, {0, 200, 0, 255}));
  Put("textures/tele1.tga", Tga(4, 4, {0, 0, 200, 255}));
  Put("textures/bmodels/brick1.tga", Tga(2, 2, {9, 9, 9, 255}));
  const std::vector<uint8_t> bytes = BuildMap(MAP);
  rmodel_t* world = LoadMap("maps/t.bsp", bytes);
  // The map's own directory first.
  const texentry_t* floor = Tex_FindEntry("floor1");
  ASSERT_NE(floor, nullptr);
  EXPECT_EQ(floor->width, 8);
  const auto uploads = UploadsInto(floor->texnum);
  ASSERT_FALSE(uploads.empty());
  EXPECT_EQ(uploads.back()->At(0, 0)[0], 255) << "red, brightened";
  // Then the common directory; a replaced texture has no fullbright layer.
  EXPECT_EQ(Tex_FindEntry("tele1")->width, 4);
  EXPECT_EQ(Find(world, "tele1")->fb_texturenum, 0);
  // The models' directory is not the world's.
  EXPECT_EQ(Tex_FindEntry("brick1")->width, 64);
  LoadMap("maps/b_box.bsp", bytes, false);
  EXPECT_EQ(Tex_FindEntry("brick1")->width, 2);
  // Switched off: the map's pixels.
  Cvar_Set(&gl_externalTextures_world, "0");
  LoadMap("maps/t.bsp", bytes);
  EXPECT_EQ(Tex_FindEntry("floor1")->width, 64);
  EXPECT_NE(Tex_FindEntry("@fb_tele1"), nullptr);
}

TEST_F(BrushTextures, SkyLayersFromTheMapOrFromDisk) {
  const std::vector<uint8_t> bytes = BuildMap(MAP);
  rmodel_t* world = LoadMap("maps/t.bsp", bytes);
  // From the map: the right half solid, the left half over it.
  const rtexture_t* sky = Find(world, "sky1");
  ASSERT_NE(sky, nullptr);
  const auto solid = UploadsInto(solidskytexture);
  const auto alpha = UploadsInto(alphaskytexture);
  ASSERT_EQ(solid.size(), 1u);
  ASSERT_EQ(alpha.size(), 1u);
  EXPECT_EQ(solid[0]->width, 128);
  EXPECT_EQ(solid[0]->internalformat, 3);
  EXPECT_EQ(alpha[0]->internalformat, 4);
  const uint8_t* pixels = sky->pixels;
  for (int y : {0, 50, 127})
    for (int x : {0, 77, 127}) {
      EXPECT_EQ(solid[0]->At(x, y), Colour(pixels[y * 256 + x + 128])) << x << "," << y;
      const int p = pixels[y * 256 + x];
      if (p) EXPECT_EQ(alpha[0]->At(x, y), Colour(p));
      else EXPECT_EQ(alpha[0]->At(x, y)[3], 0);
    }

  // From disk: the solid layer found, the alpha layer a clear pixel.
  Put("textures/sky1_solid.tga", Tga(16, 16, {10, 20, 30, 255}));
  rec.uploads.clear();
  LoadMap("maps/t.bsp", bytes);
  EXPECT_TRUE(UploadsInto(solidskytexture).empty());
  ASSERT_NE(Tex_FindEntry("sky1_solid"), nullptr);
  const texentry_t* clear = Tex_FindEntry("sky1_alpha");
  ASSERT_NE(clear, nullptr);
  EXPECT_EQ(clear->width, 1);
}

TEST_F(BrushTextures, MissingPixelsAndVersionThirtyPalettes) {
  map_bytes_t m(BuildMap(MAP));
  const int slot = m.TextureSlot("floor1");
  ASSERT_GE(slot, 0);
  m.Set32(m.TextureAt(slot) + 24, 0);  // offsets[0]: not in the map
  rmodel_t* world = LoadMap("maps/t.bsp", m.b);
  const rtexture_t* floor = Find(world, "floor1");
  const texentry_t* placeholder = Tex_FindEntry("r_notexture_mip");
  ASSERT_NE(placeholder, nullptr);
  EXPECT_EQ(floor->gl_texturenum, placeholder->texnum);
  EXPECT_EQ(floor->width, 16);
  EXPECT_EQ(Mod_Placeholder()->gl_texturenum, placeholder->texnum);

  Mod_ClearAll();
  world = LoadMap("maps/t30.bsp", BuildMap(MAP, 30));
  const texentry_t* e = Tex_FindEntry("floor1");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->flags & (TEX_MIPMAP | TEX_BRIGHTEN | TEX_WORLD), TEX_MIPMAP | TEX_BRIGHTEN | TEX_WORLD);
  EXPECT_EQ(Find(world, "floor1")->gl_texturenum, e->texnum);
}

}  // namespace
