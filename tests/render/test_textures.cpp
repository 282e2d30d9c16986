// The texture manager through the recording drawing interface: numbers and
// start-up images, upload sizes and their limits, identity of repeated
// loads, palette conversion with alpha, brightening and the fullbright
// layer, mip chains, filter modes, binds and texture units, replacement
// images, and the fatal limits.
#include <gtest/gtest.h>

#include "core/cmd.h"
#include "render/gl_texture.h"
#include "render/vid.h"
#include "tests/render/render_gl_fixture.h"

namespace {

using render_test::Rgba;
using testsupport::Exec;
using testsupport::Prints;

// Every test here begins after the texture manager's own start-up, so the texture numbers, uploads
// and settings that start-up leaves behind are the baseline each test counts from.
class Textures : public render_test::GLTest {
 protected:
  void SetUp() override {
    GLTest::SetUp();
    StartTextures();
  }
  // Fills a w x h image with one palette index, so the uploaded texel can be predicted as
  // Rgba(fill). The pixel buffer is gone on return; later checks can look only at what the
  // recorder kept.
  int Load(const char* id, int w, int h, uint8_t fill, int flags) {
    std::vector<uint8_t> px(static_cast<size_t>(w * h), fill);
    return GL_LoadTexture(id, w, h, px.data(), flags);
  }
};

TEST_F(Textures, FixedBlockParticleAndPlaceholder) {
  // The reserved numbers follow one another, so their gaps give the block sizes: 66 - 2 = 64
  // player textures, 72 - 66 = 6 sky box sides, 138 - 74 = 64 light maps. Changing one block moves
  // every number after it.
  EXPECT_EQ(netgraph_texnum, 1);
  EXPECT_EQ(playertextures, 2);
  EXPECT_EQ(skyboxtextures, 66);
  EXPECT_EQ(solidskytexture, 72);
  EXPECT_EQ(alphaskytexture, 73);
  EXPECT_EQ(lightmap_textures, 74);
  EXPECT_EQ(particle_texnum, 138);
  // The call returns the first number of the block. Three numbers from 139 are 139 to 141, so the
  // next ordinary load gets 142.
  EXPECT_EQ(Tex_AllocNumbers(3), 139);
  EXPECT_EQ(Load("first", 4, 4, 1, 0), 142);

  // The particle: a 32 x 32 RGBA disc in the top-left 16 x 16, mipmapped
  // down to 1 x 1, modulated.
  const gl_recorder::upload_t* p = rec.LastUpload(138);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->width, 32);
  EXPECT_EQ(p->internalformat, 4);
  // The disc is centred on 7.5, 7.5 with a squared radius of 64. At (7, 7) the distance is 0.25 +
  // 0.25 = 0.5, inside; at (0, 0) it is 56.25 + 56.25 = 112.5, outside, so only its alpha is
  // checked to be 0.
  EXPECT_EQ(p->At(7, 7), (std::array<uint8_t, 4>{255, 255, 255, 255}));
  EXPECT_EQ(p->At(0, 0)[3], 0);
  EXPECT_EQ(p->At(20, 7)[3], 0);
  EXPECT_EQ(p->At(7, 0)[3], 255);  // (7 - 7.5)^2 + 7.5^2 <= 64
  // 32 halves five times down to 1, so level 5 is the last of the chain.
  EXPECT_EQ(rec.LastUpload(138, 5)->width, 1);
  EXPECT_EQ(rec.Param(138, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_NEAREST);
  EXPECT_EQ(rec.tex_env_modes.back(), GL_MODULATE);

  // The placeholder's levels have edges of 16, 8, 4 and 2. In each, the two corners on one
  // diagonal are 15 and the other two are 0, which at the 2 x 2 level covers every pixel.
  for (int n = 0; n < 4; ++n) {
    const int s = 16 >> n;
    const std::vector<uint8_t>& m = r_notexture_mip.mips[n];
    ASSERT_EQ(m.size(), static_cast<size_t>(s * s));
    EXPECT_EQ(m[0], 15);
    EXPECT_EQ(m[static_cast<size_t>(s - 1)], 0);
    EXPECT_EQ(m[static_cast<size_t>((s - 1) * s)], 0);
    EXPECT_EQ(m[static_cast<size_t>(s * s - 1)], 15);
  }
}

TEST_F(Textures, UploadSizesFollowClassesAndLimits) {
  struct size_case_t {
    const char* settings;
    int w, h, flags;
    int sw, sh;
  };
  // Sizes round up to a power of two (320 x 200 to 512 x 256, 3 to 4). Picmip and the size limit
  // act only on mipmapped images: 64 with gl_picmip 1 becomes 32, while the TEX_ALPHA row without
  // TEX_MIPMAP stays at 64. TEX_NOSCALE exempts an image from both, but not from gl_picmip_model.
  // An edge never falls below 1, as gl_picmip 40 shows, and a limit of 0 ends up as 4096.
  const size_case_t cases[] = {
      {"", 320, 200, 0, 512, 256},
      {"", 1, 3, 0, 1, 4},
      {"gl_picmip 1", 64, 64, TEX_MIPMAP | TEX_WORLD, 32, 32},
      {"gl_picmip 1; gl_picmip_world 0", 64, 64, TEX_MIPMAP | TEX_WORLD, 64, 64},
      {"gl_picmip 1", 64, 64, TEX_MIPMAP | TEX_NOSCALE, 64, 64},
      {"gl_picmip 1", 64, 64, TEX_ALPHA, 64, 64},
      {"gl_picmip_model 2", 64, 32, TEX_MIPMAP | TEX_MODEL, 16, 8},
      {"gl_picmip_model 2", 64, 32, TEX_MIPMAP | TEX_MODEL | TEX_NOSCALE, 16, 8},
      {"gl_picmip 40", 64, 64, TEX_MIPMAP, 1, 1},
      {"gl_max_size 256", 512, 512, TEX_MIPMAP, 256, 256},
      {"gl_max_size 256", 512, 512, TEX_MIPMAP | TEX_NOSCALE, 512, 512},
      {"gl_max_size 256", 512, 512, 0, 512, 512},
      {"gl_max_size 0", 8192, 16, TEX_MIPMAP, 4096, 16},
      {"gl_max_size 1", 64, 64, TEX_MIPMAP, 1, 1},
  };
  for (const size_case_t& c : cases) {
    // Console variables keep their values from row to row, so each row first goes back to the same
    // settings; otherwise the result would depend on the order of the table.
    Exec("gl_picmip 0; gl_picmip_world base; gl_picmip_model base; gl_max_size 4096\n");
    Exec(std::string(c.settings) + "\n");
    int sw = 0, sh = 0;
    Tex_ScaledSize(c.w, c.h, c.flags, &sw, &sh);
    EXPECT_EQ(sw, c.sw) << c.settings << " " << c.w << "x" << c.h;
    EXPECT_EQ(sh, c.sh) << c.settings << " " << c.w << "x" << c.h;
  }

  // What reaches the interface: a 320 x 200 picture without mip levels at
  // 512 x 256 (one level, linear filters).
  Exec("gl_picmip 0; gl_max_size 4096\n");
  const int t = Load("wide", 320, 200, 9, 0);
  // Asserted, because the lines below dereference the last upload.
  ASSERT_EQ(rec.UploadsOf(static_cast<GLuint>(t)).size(), 1u);
  EXPECT_EQ(rec.LastUpload(static_cast<GLuint>(t))->width, 512);
  EXPECT_EQ(rec.LastUpload(static_cast<GLuint>(t))->height, 256);
  EXPECT_TRUE(rec.UploadsOf(static_cast<GLuint>(t), 1).empty());
  EXPECT_EQ(rec.Param(static_cast<GLuint>(t), GL_TEXTURE_MIN_FILTER), GL_LINEAR);
}

TEST_F(Textures, RepeatedLoadsReuseTheirNumber) {
  std::vector<uint8_t> px(16, 3);
  const int a = GL_LoadTexture("walls/a", 4, 4, px.data(), TEX_MIPMAP);
  // Counting uploads of all textures, not just this one, shows that a repeated load with equal
  // pixels sends nothing at all.
  const size_t uploads = rec.uploads.size();
  EXPECT_EQ(GL_LoadTexture("walls/a", 4, 4, px.data(), TEX_MIPMAP), a);
  EXPECT_EQ(rec.uploads.size(), uploads);

  px[5] = 4;  // one pixel changed: uploaded again into the same number
  EXPECT_EQ(GL_LoadTexture("walls/a", 4, 4, px.data(), TEX_MIPMAP), a);
  EXPECT_GT(rec.uploads.size(), uploads);
  // Byte 5 of an image 4 pixels wide is column 1 of row 1, hence At(1, 1).
  EXPECT_EQ(rec.LastUpload(static_cast<GLuint>(a))->At(1, 1), Rgba(4));

  // Other scaling makes another upload; an empty identifier never matches.
  const size_t before = rec.uploads.size();
  // The pixels are the same as in the last load, but gl_picmip 1 now makes the mipmapped 4 x 4
  // image 2 x 2. A match on identifier and pixels alone would keep the old size.
  Exec("gl_picmip 1\n");
  EXPECT_EQ(GL_LoadTexture("walls/a", 4, 4, px.data(), TEX_MIPMAP), a);
  EXPECT_GT(rec.uploads.size(), before);
  const int n = Tex_NumTextures();
  const int e1 = GL_LoadTexture("", 4, 4, px.data(), 0);
  const int e2 = GL_LoadTexture("", 4, 4, px.data(), 0);
  EXPECT_NE(e1, e2);
  EXPECT_EQ(Tex_NumTextures(), n + 2);

  // Identifiers compare on their first 63 characters.
  const std::string long_a(70, 'x'), long_b = std::string(63, 'x') + "yyyy";
  // 70 times x and 63 times x followed by yyyy agree in the first 63 characters, so the second
  // load finds the first one's entry. Longer names must therefore differ early enough to stay
  // apart.
  EXPECT_EQ(GL_LoadTexture(long_a.c_str(), 4, 4, px.data(), 0), GL_LoadTexture(long_b.c_str(), 4, 4, px.data(), 0));

  // RGBA images count whole: a change in their last pixel uploads again.
  std::vector<uint8_t> rgba(4 * 4 * 4, 200);
  const int r = GL_LoadTextureRGBA("skin.tga", 4, 4, rgba.data(), 0);
  const size_t rgba_uploads = rec.UploadsOf(static_cast<GLuint>(r)).size();
  EXPECT_EQ(GL_LoadTextureRGBA("skin.tga", 4, 4, rgba.data(), 0), r);
  EXPECT_EQ(rec.UploadsOf(static_cast<GLuint>(r)).size(), rgba_uploads);
  // The image has 4 * 4 * 4 = 64 bytes and this is the last of them. A comparison over width *
  // height = 16 bytes would miss the change.
  rgba.back() = 1;
  EXPECT_EQ(GL_LoadTextureRGBA("skin.tga", 4, 4, rgba.data(), 0), r);
  // Flags of 0 mean no mip levels, so one reload adds exactly one upload.
  EXPECT_EQ(rec.UploadsOf(static_cast<GLuint>(r)).size(), rgba_uploads + 1);
}

TEST_F(Textures, PaletteAlphaBrighteningAndFullbrightLayer) {
  // Alpha asked for but no transparent pixel: three components.
  const int opaque = Load("opaque", 4, 4, 20, TEX_ALPHA);
  EXPECT_EQ(rec.LastUpload(static_cast<GLuint>(opaque))->internalformat, 3);
  // Index 255 is the transparent one, and here it sits at (1, 0). One such pixel is enough to turn
  // TEX_ALPHA into a four-component upload.
  std::vector<uint8_t> px = {20, 255, 20, 20};
  const int holed = GL_LoadTexture("holed", 2, 2, px.data(), TEX_ALPHA);
  const gl_recorder::upload_t* u = rec.LastUpload(static_cast<GLuint>(holed));
  EXPECT_EQ(u->internalformat, 4);
  EXPECT_EQ(u->At(0, 0), Rgba(20));
  EXPECT_EQ(u->At(1, 0), (std::array<uint8_t, 4>{0, 0, 0, 0}));

  // Brightening: 4/3 of each colour in light mode 2 (the default); none in
  // light mode 0; any other mode counts as 2.
  const int bright = Load("bright", 2, 2, 90, TEX_BRIGHTEN);
  // These are 4/3 of 90, 165 and 14; the last gives 18.67 and is cut to 18. Alpha is not
  // brightened.
  EXPECT_EQ(rec.LastUpload(static_cast<GLuint>(bright))->At(0, 0), (std::array<uint8_t, 4>{120, 220, 18, 255}));
  for (const auto& [mode, effective] : {std::pair{"0", 0}, std::pair{"1", 2}, std::pair{"2", 2}}) {
    Exec(std::string("gl_lightmode ") + mode + "\n");
    // The effective mode is checked after Tex_ClearMemory, not straight after the command.
    Tex_ClearMemory();
    EXPECT_EQ(gl_lightmode_effective, effective) << mode;
  }
  Exec("gl_lightmode 0\n");
  Tex_ClearMemory();
  // A fresh identifier, so that no entry loaded earlier under the name can answer for this one.
  const int plain = Load("bright0", 2, 2, 90, TEX_BRIGHTEN);
  EXPECT_EQ(rec.LastUpload(static_cast<GLuint>(plain))->At(0, 0), Rgba(90));
  // With brightening off, the flag is dropped from the entry too, so the entry tells what was
  // really done to the pixels.
  EXPECT_EQ(Tex_FindEntry("bright0")->flags & TEX_BRIGHTEN, 0);

  // The fullbright layer of a reader's image: only indices above 223 are
  // opaque, under "@fb_<identifier>"; an image without them has none.
  tex_image_t skin;
  skin.identifier = "progs/guy.mdl_0";
  skin.width = skin.height = 2;
  skin.flags = TEX_MIPMAP | TEX_MODEL;
  // 223 and 224 stand on either side of the limit: the first must come out clear, the second
  // opaque.
  skin.pixels = {10, 230, 223, 224};
  const int base = Tex_LoadImage(skin);
  const int fb = Tex_LoadFullbrights(skin);
  ASSERT_NE(fb, 0);
  // The layer has a texture number and an entry of its own, because it is kept beside the base
  // image and does not replace it.
  EXPECT_NE(fb, base);
  const texentry_t* e = Tex_FindEntry("@fb_progs/guy.mdl_0");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->texnum, fb);
  EXPECT_TRUE(e->flags & TEX_FULLBRIGHTMASK);
  u = rec.LastUpload(static_cast<GLuint>(fb));
  EXPECT_EQ(u->internalformat, 4);
  // Pixels outside the layer keep their palette colour and lose only their alpha, unlike index 255
  // in the holed image above, which turns into four zeros.
  EXPECT_EQ(u->At(0, 0), Rgba(10, 0));
  EXPECT_EQ(u->At(1, 0), Rgba(230, 255));
  EXPECT_EQ(u->At(0, 1), Rgba(223, 0));
  EXPECT_EQ(u->At(1, 1), Rgba(224, 255));
  EXPECT_EQ(rec.LastUpload(static_cast<GLuint>(base))->At(0, 0), Rgba(10));
  skin.pixels = {10, 11, 12, 223};
  // 223 is still below the limit, so no pixel qualifies and the result is 0, which callers can
  // take as no layer.
  EXPECT_EQ(Tex_LoadFullbrights(skin), 0);
}

TEST_F(Textures, MipChainsAndHalving) {
  // 4 x 2: levels 4 x 2, 2 x 1, 1 x 1, each the rounded-down average.
  std::vector<uint8_t> img(4 * 2 * 4, 0);
  // Row y adds y to each column, so the rows read 0, 10, 21, 250 and 1, 11, 22, 251. The sums are
  // chosen to leave remainders, such as 22 / 4 = 5.5, which must round down to 5.
  const uint8_t column[4] = {0, 10, 21, 250};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x)
      for (int c = 0; c < 4; ++c) img[static_cast<size_t>((y * 4 + x) * 4 + c)] = static_cast<uint8_t>(column[x] + y);
  const int t = GL_LoadTextureRGBA("mips", 4, 2, img.data(), TEX_MIPMAP | TEX_ALPHA);
  const GLuint n = static_cast<GLuint>(t);
  ASSERT_NE(rec.LastUpload(n, 1), nullptr);
  EXPECT_EQ(rec.LastUpload(n, 1)->width, 2);
  EXPECT_EQ(rec.LastUpload(n, 1)->height, 1);
  EXPECT_EQ(rec.LastUpload(n, 1)->At(0, 0)[0], 5);    // (0 + 10 + 1 + 11) / 4
  EXPECT_EQ(rec.LastUpload(n, 1)->At(1, 0)[0], 136);  // (21 + 250 + 22 + 251) / 4
  EXPECT_EQ(rec.LastUpload(n, 2)->width, 1);
  // Level 1 is one pixel high, so only its two columns are averaged: 141 / 2 = 70.
  EXPECT_EQ(rec.LastUpload(n, 2)->At(0, 0)[0], (5 + 136) / 2);
  EXPECT_EQ(rec.LastUpload(n, 3), nullptr);
  // The caller's pixels are left as they were.
  EXPECT_EQ(img[4], 10);

  // An edge of size 1 halves the other way only.
  uint8_t column_image[1 * 4 * 4] = {};
  // Only the first component of each pixel is set: 0, 10, 20, 30 down the column. Pairs of rows
  // give 5 and 25.
  for (int y = 0; y < 4; ++y) column_image[y * 4] = static_cast<uint8_t>(y * 10);
  // The image is halved in place, and the result is packed at the start of the buffer: the second
  // pixel lands at byte 4.
  Tex_HalveImage(column_image, 1, 4);
  EXPECT_EQ(column_image[0], 5);
  EXPECT_EQ(column_image[4], 25);

  // A large shrink halves down from a power-of-two multiple: a 2 x 2
  // checker of 0 and 200 becomes 100 everywhere.
  std::vector<uint8_t> checker(64 * 64 * 4);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      for (int c = 0; c < 4; ++c) checker[static_cast<size_t>((y * 64 + x) * 4 + c)] = ((x + y) & 1) ? 200 : 0;
  std::vector<uint8_t> out(4 * 4 * 4);
  // The first halving averages 0, 200, 200 and 0 to 100, and later halvings keep it. Picking
  // single source pixels would give 0 or 200 instead.
  Tex_Resample(checker.data(), 64, 64, out.data(), 4, 4);
  EXPECT_EQ(out[0], 100);
  EXPECT_EQ(out[out.size() - 1], 100);
}

TEST_F(Textures, FilterModesByNameAndClass) {
  const GLuint world = static_cast<GLuint>(Load("w", 8, 8, 1, TEX_MIPMAP | TEX_WORLD));
  const GLuint model = static_cast<GLuint>(Load("m", 8, 8, 1, TEX_MIPMAP | TEX_MODEL));
  const GLuint flat = static_cast<GLuint>(Load("f", 8, 8, 1, 0));
  // The value is the number that goes with the mode's name: 4 here, 6 for GL_LINEAR_MIPMAP_LINEAR
  // and 3 for GL_NEAREST_MIPMAP_NEAREST. In the class variables 0 stands for base.
  EXPECT_EQ(gl_texturemode.value, 4);
  EXPECT_EQ(rec.Param(world, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_NEAREST);

  Exec("gl_texturemode lml\n");
  // The short name is replaced by the full one, and textures already loaded change at once. The
  // flat one has no mip levels and stays at GL_LINEAR.
  EXPECT_EQ(gl_texturemode.string, "GL_LINEAR_MIPMAP_LINEAR");
  EXPECT_EQ(gl_texturemode.value, 6);
  EXPECT_EQ(rec.Param(world, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
  EXPECT_EQ(rec.Param(model, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
  EXPECT_EQ(rec.Param(flat, GL_TEXTURE_MIN_FILTER), GL_LINEAR);

  // For a class, base means the general mode; the general mode has nothing to fall back on, so the
  // word is refused and the old setting stays.
  EXPECT_EQ(Exec("gl_texturemode base\n"), "bad filter name: base\n");
  EXPECT_EQ(gl_texturemode.string, "GL_LINEAR_MIPMAP_LINEAR");
  EXPECT_EQ(Exec("gl_texturemode_model nosuch\n"), "bad filter name: nosuch\n");

  // A class mode applies to its class only; "base" gives it back.
  Exec("gl_texturemode_world n\n");
  EXPECT_EQ(gl_texturemode_world.string, "GL_NEAREST");
  EXPECT_EQ(rec.Param(world, GL_TEXTURE_MIN_FILTER), GL_NEAREST);
  EXPECT_EQ(rec.Param(world, GL_TEXTURE_MAG_FILTER), GL_NEAREST);
  EXPECT_EQ(rec.Param(model, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
  EXPECT_EQ(Exec("gl_texturemode_world base\n"), "");
  EXPECT_EQ(gl_texturemode_world.value, 0);
  EXPECT_EQ(rec.Param(world, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
}

// This does not use the fixture, because that has already started the manager, while here the
// variable must be set before Tex_Init registers it.
TEST(TexturesBeforeStart, ModeSetByAScriptBeforeRegistrationIsKeptByName) {
  testsupport::CoreInit({""});
  gl_recorder::Reset();
  gl_recorder::Install();
  Exec("set gl_texturemode nmn\n");
  Tex_BuildPalettes(render_test::TestPalette().data());
  Tex_Init();
  EXPECT_EQ(gl_texturemode.string, "GL_NEAREST_MIPMAP_NEAREST");
  EXPECT_EQ(gl_texturemode.value, 3);
  // Shut down while the recorder is still installed, in the reverse order of the start.
  Tex_Shutdown();
  GL_ClearApi();
}

TEST_F(Textures, BindsAndUnits) {
  // Drops the binds that start-up made, so the list below holds only this test's own.
  rec.binds.clear();
  Tex_Bind(200);
  Tex_Bind(200);
  // The second bind of the same number is not passed on to the interface.
  EXPECT_EQ(rec.binds, std::vector<GLuint>{200});
  EXPECT_EQ(Tex_BoundTexture(0), 200);

  // gl_nobind binds the character set's texture for everything.
  Tex_SetNoBindTexture(150);
  Exec("gl_nobind 1\n");
  Tex_Bind(201);
  EXPECT_EQ(rec.binds.back(), 150u);
  Exec("gl_nobind 0\n");

  // Without a second unit the unit calls do nothing.
  gl_mtexable = false;
  Tex_SelectUnit(1);
  Tex_EnableSecondUnit();
  EXPECT_TRUE(rec.active_units.empty());
  gl_mtexable = true;
  Tex_EnableSecondUnit();
  Tex_Bind(300);
  // Selecting unit 1 is passed on once here; the two calls made while gl_mtexable was false left
  // no trace in the list.
  EXPECT_EQ(rec.active_units, std::vector<GLenum>{GL_TEXTURE1_ARB});
  EXPECT_TRUE(rec.enabled[GL_TEXTURE_2D]);
  EXPECT_EQ(Tex_BoundTexture(1), 300);
  Tex_DisableSecondUnit();
  EXPECT_EQ(rec.active_units.back(), GL_TEXTURE0_ARB);
  rec.binds.clear();
  Tex_Bind(201);  // unit 0 still knows its own texture
  Tex_Bind(201);
  // Unit 0 was last sent 150, in the gl_nobind step, so the first bind of 201 goes out and the
  // second is dropped.
  EXPECT_EQ(rec.binds.size(), 1u);
  // The flag is a global and outlives the test, so it is put back.
  gl_mtexable = false;
}

TEST_F(Textures, ReplacementImagesFromTga) {
  // A * in a texture name cannot be used in file names on some systems, so the file has # in its
  // place. The entry is still found under the name with the *.
  Put("textures/wad/a#b.tga", render_test::Tga32(2, 2, {10, 20, 30, 40}));
  const int t = Tex_LoadExternal("textures/wad/a*b", "", TEX_ALPHA);
  ASSERT_NE(t, 0);
  EXPECT_NE(Tex_FindEntry("textures/wad/a*b"), nullptr);
  EXPECT_EQ(rec.LastUpload(static_cast<GLuint>(t))->At(1, 1), (std::array<uint8_t, 4>{10, 20, 30, 40}));
  // A replacement that does not exist is no error: the result is 0.
  EXPECT_EQ(Tex_LoadExternal("textures/none", "x", 0), 0);
}

using TexturesDeath = Textures;

TEST_F(TexturesDeath, TableLimitAndUnalignedPaletteUpload) {
  // The loads run in a child process, so the full table does not reach the check after it. Each
  // name must be new, since a repeated one would reuse its entry and the table would never fill. 1
  // x 4 is the smallest image whose pixel count divides by 4.
  EXPECT_EXIT(
      {
        for (int i = 0; i <= MAX_GLTEXTURES; ++i) Load(Str_Format("t%d", i), 1, 4, 1, 0);
      },
      ::testing::ExitedWithCode(1), "GL_LoadTexture: numgltextures == MAX_GLTEXTURES");
  // 3 * 1 = 3 pixels is not a multiple of 4, which the paletted upload requires.
  EXPECT_EXIT(Load("odd", 3, 1, 1, 0), ::testing::ExitedWithCode(1), "GL_Upload8: s&3");
}

}  // namespace
