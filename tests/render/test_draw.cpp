// The 2D layer through the recording drawing interface: scraps and own
// textures with their coordinates, lazy scrap uploads, the picture cache
// and replacement images, characters and wide characters, crosshairs,
// fills, fades, translucent and translated pictures, and the 2D state.
#include <gtest/gtest.h>

#include "core/cmd.h"
#include "render/draw.h"
#include "render/gl_texture.h"
#include "tests/render/render_gl_fixture.h"

namespace {

using gl_recorder::primitive_t;
using render_test::Lmp;
using render_test::Rgba;
using testsupport::Exec;

// Checks the 2D drawing calls by what they leave in a recording OpenGL interface. Start writes the
// lumps a test asks for, starts the refresh on them and forgets the primitives drawn so far; the
// test then calls the Draw_ functions and reads back primitives, uploads and state from rec.
// Pictures are loaded when first asked for, so files added with Put after Start are still found.
// The checks within a test build on each other, because cached pictures, uploads and console
// variables carry over from one step to the next.
class Draw2D : public render_test::GLTest {
 protected:
  // Each lump is a name, a type character and its bytes. They must be on disk before Ref_Start,
  // which already loads from them: the second character set and "disc" are there as soon as it
  // returns.
  void Start(std::vector<std::tuple<std::string, uint8_t, std::vector<uint8_t>>> lumps = {}) {
    WriteTree(std::move(lumps));
    Ref_Start(render_test::TestPalette().data());
    // Only primitives are dropped. Uploads made during start-up stay, so a test can still inspect
    // the font sheet with LastUpload.
    rec.primitives.clear();
  }
  // Needs at least one recorded primitive: the expectation reports an empty list but does not
  // return early. The result refers into rec.primitives, so read it before drawing again.
  const primitive_t& Last() {
    EXPECT_FALSE(rec.primitives.empty());
    return rec.primitives.back();
  }
};

// Compares vertices 0 and 2, the opposite corners of the first quad; vertices 1 and 3 are not
// looked at. More than four vertices are allowed because a text string is one primitive with a
// quad per visible character. A failed ASSERT leaves only this helper, and the calling test goes
// on.
void ExpectQuad(const primitive_t& p, float x0, float y0, float x1, float y1, float s0, float t0, float s1, float t1) {
  ASSERT_EQ(p.mode, GL_QUADS);
  ASSERT_GE(p.vertices.size(), 4u);
  EXPECT_FLOAT_EQ(p.vertices[0].x, x0);
  EXPECT_FLOAT_EQ(p.vertices[0].y, y0);
  EXPECT_FLOAT_EQ(p.vertices[2].x, x1);
  EXPECT_FLOAT_EQ(p.vertices[2].y, y1);
  EXPECT_FLOAT_EQ(p.vertices[0].s, s0);
  EXPECT_FLOAT_EQ(p.vertices[0].t, t0);
  EXPECT_FLOAT_EQ(p.vertices[2].s, s1);
  EXPECT_FLOAT_EQ(p.vertices[2].t, t1);
}

TEST_F(Draw2D, SmallWadPicturesShareScrapsUploadedWhenDrawn) {
  std::vector<uint8_t> holed(24 * 24, 6);
  // A single texel of index 255 makes the whole picture count as transparent, which sends it to
  // the second scrap texture instead of the first.
  holed[0] = 255;
  Start({{"hole", 'B', Lmp(24, 24, holed)},
         {"solid", 'B', Lmp(24, 24, 5)},
         {"solid2", 'B', Lmp(24, 24, 8)},
         {"wide", 'B', Lmp(64, 24, 7)}});
  const int scrap = Draw_ScrapTexture();

  pic_t* hole = Draw_CachePicWad("hole");
  ASSERT_NE(hole, nullptr);
  EXPECT_EQ(hole->texnum, scrap + 1);
  // Coordinates are pulled in by 0.01 texel on the 256-texel sheet, so 24 texels starting at 0 run
  // from 0.01 to 23.99.
  EXPECT_FLOAT_EQ(hole->sl, 0.01f / 256);
  EXPECT_FLOAT_EQ(hole->sh, 23.99f / 256);
  EXPECT_FLOAT_EQ(hole->th, 23.99f / 256);
  pic_t* solid = Draw_CachePicWad("solid");
  EXPECT_EQ(solid->texnum, scrap);
  pic_t* solid2 = Draw_CachePicWad("solid2");
  EXPECT_EQ(solid2->texnum, scrap);
  EXPECT_FLOAT_EQ(solid2->sl, 24.01f / 256);  // beside the first, on the floor
  EXPECT_FLOAT_EQ(solid2->tl, 0.01f / 256);

  // 64 wide is too big for a scrap: its own 64 x 32 texture, 3/4 of it used.
  pic_t* wide = Draw_CachePicWad("wide");
  ASSERT_NE(wide, nullptr);
  EXPECT_NE(wide->texnum, scrap);
  EXPECT_FLOAT_EQ(wide->sh, 1);
  EXPECT_FLOAT_EQ(wide->th, 0.75f);
  EXPECT_NE(Tex_FindEntry("pic:wide"), nullptr);
  EXPECT_EQ(rec.LastUpload(static_cast<GLuint>(wide->texnum))->height, 32);

  // Scraps reach their textures at the first picture drawn, once.
  EXPECT_TRUE(rec.UploadsOf(static_cast<GLuint>(scrap)).empty());
  // Drawing one picture uploads both scraps, although this one lives only in the second.
  Draw_Pic(10, 20, hole);
  ASSERT_EQ(rec.UploadsOf(static_cast<GLuint>(scrap)).size(), 1u);
  ASSERT_EQ(rec.UploadsOf(static_cast<GLuint>(scrap + 1)).size(), 1u);
  const gl_recorder::upload_t* transparent = rec.LastUpload(static_cast<GLuint>(scrap + 1));
  EXPECT_EQ(transparent->internalformat, 4);
  EXPECT_EQ(transparent->At(0, 0)[3], 0);
  EXPECT_EQ(transparent->At(1, 0), Rgba(6));
  // Column 24 is the first texel of "solid2", as "solid" fills columns 0 to 23.
  EXPECT_EQ(rec.LastUpload(static_cast<GLuint>(scrap))->At(24, 0), Rgba(8));
  EXPECT_EQ(rec.LastUpload(static_cast<GLuint>(scrap))->internalformat, 3);
  EXPECT_EQ(Last().texture, static_cast<GLuint>(scrap + 1));
  ExpectQuad(Last(), 10, 20, 34, 44, hole->sl, hole->tl, hole->sh, hole->th);
  Draw_Pic(10, 20, solid);
  EXPECT_EQ(rec.UploadsOf(static_cast<GLuint>(scrap)).size(), 1u);

  // A part of a picture: the source rectangle mapped into its coordinates.
  Draw_PicPart(0, 0, wide, 16, 12, 32, 6);
  // Across, 16/64 = 0.25 and (16 + 32)/64 = 0.75. Down, the 24 rows span only 0.75 of the texture,
  // so row 12 is at 0.375 and the six rows add 0.1875.
  ExpectQuad(Last(), 0, 0, 32, 6, 0.25f, 0.375f, 0.75f, 0.375f + 6 * 0.75f / 24);
}

TEST_F(Draw2D, CacheByExactNameAndReplacementImages) {
  Start({{"ram", 'B', Lmp(8, 8, 3)}});
  Put("gfx/foo.lmp", Lmp(8, 4, 9));
  // The size differs from the 8 x 4 lump on purpose: the checks below can then tell the picture's
  // size from the image's.
  Put("gfx/foo.tga", render_test::Tga32(16, 16, {1, 2, 3, 255}));
  Put("gfx/bar.dat", Lmp(4, 4, 9));
  Put("gfx/bar.tga", render_test::Tga32(4, 4, {1, 2, 3, 255}));
  const int before = Draw_NumCachedPics();
  pic_t* ram = Draw_CachePicWad("ram");
  EXPECT_EQ(Draw_CachePicWad("ram"), ram);
  EXPECT_EQ(Draw_NumCachedPics(), before + 1);
  pic_t* upper = Draw_CachePicWad("RAM");  // the WAD finds it; the cache keeps names apart
  ASSERT_NE(upper, nullptr);
  EXPECT_NE(upper, ram);
  EXPECT_EQ(Draw_CachePicWad("nothing"), nullptr);

  // gfx/foo.lmp is drawn from gfx/foo.tga, at the picture's own size.
  pic_t* foo = Draw_CachePicFile("gfx/foo.lmp");
  ASSERT_NE(foo, nullptr);
  EXPECT_EQ(foo->width, 8);
  EXPECT_EQ(foo->height, 4);
  EXPECT_FLOAT_EQ(foo->sh, 1);
  EXPECT_EQ(rec.LastUpload(static_cast<GLuint>(foo->texnum))->At(0, 0), (std::array<uint8_t, 4>{1, 2, 3, 255}));
  // A name without ".lmp" has no replacement.
  pic_t* bar = Draw_CachePicFile("gfx/bar.dat");
  EXPECT_EQ(rec.LastUpload(static_cast<GLuint>(bar->texnum))->At(0, 0), Rgba(9));

  // The death test runs in a child process, so the exit does not end this one. A missing file is
  // fatal, whereas a missing WAD lump above just gives null.
  EXPECT_EXIT(Draw_CachePicFile("gfx/none.lmp"), ::testing::ExitedWithCode(1), "R_CachePic: failed to load gfx/none.lmp");
}

TEST_F(Draw2D, TextAndWideCharacters) {
  Start({{"conchars-cyr", '@', render_test::TestFont()}});
  const GLuint font = static_cast<GLuint>(Draw_CharsetTexture(0));
  const GLuint cyr = static_cast<GLuint>(Draw_CharsetTexture(1));
  ASSERT_NE(cyr, 0u);

  // At y = -8 an 8-pixel character lies wholly above the screen and is skipped; at -7 one row
  // still shows, so it is drawn.
  Draw_Text(0, -8, "A");
  Draw_Char(0, -8, 'A');
  EXPECT_TRUE(rec.primitives.empty());
  Draw_Text(16, -7, "A B");
  ASSERT_EQ(rec.primitives.size(), 1u);
  EXPECT_EQ(Last().texture, font);
  ASSERT_EQ(Last().vertices.size(), 8u);  // the space draws nothing, but moves on
  // 'A' is 65 = 4 * 16 + 1: column 1, row 4 of a 16 x 16 grid. The quad is 1/32 high, half a cell,
  // because the lower half of each cell is empty.
  ExpectQuad(Last(), 16, -7, 24, 1, 1.0f / 16, 4.0f / 16, 2.0f / 16, 4.0f / 16 + 1.0f / 32);
  // Vertex 4 opens the second quad: 'B' is two characters on, at 16 + 2 * 8 = 32.
  EXPECT_FLOAT_EQ(Last().vertices[4].x, 32);

  Draw_CharWide(0, 0, 0x0410);
  EXPECT_EQ(Last().texture, cyr);
  ExpectQuad(Last(), 0, 0, 8, 8, 0, 1.0f / 16, 1.0f / 16, 1.0f / 16 + 1.0f / 32);
  Draw_CharWide(0, 0, 0x0120);  // no set covers it: '?' of the game font
  EXPECT_EQ(Last().texture, font);
  // '?' is 63 = 3 * 16 + 15, hence column 15, row 3.
  EXPECT_FLOAT_EQ(Last().vertices[0].s, 15.0f / 16);
  EXPECT_FLOAT_EQ(Last().vertices[0].t, 3.0f / 16);
  const size_t n = rec.primitives.size();
  Draw_CharWide(0, 0, ' ');
  EXPECT_EQ(rec.primitives.size(), n);
  // The two characters come from different textures, so they make two primitives, at n and n + 1.
  Draw_TextWide(0, 0, u"\u0411x");
  EXPECT_EQ(rec.primitives[n].texture, cyr);
  EXPECT_EQ(rec.primitives[n + 1].texture, font);
  EXPECT_FLOAT_EQ(rec.primitives[n + 1].vertices[0].x, 8);

  // The font texture: each glyph row followed by an empty one, nearest
  // filters until gl_smoothfont asks for linear ones.
  const gl_recorder::upload_t* sheet = rec.LastUpload(font);
  EXPECT_EQ(sheet->height, 256);
  const std::vector<uint8_t> f = render_test::TestFont();
  EXPECT_EQ(sheet->At(1, 0), Rgba(f[1]));
  EXPECT_EQ(sheet->At(1, 8)[3], 0);
  // Row 8 of the 128-wide source is the second glyph row; with an empty row after the first, it
  // lands at y = 16.
  EXPECT_EQ(sheet->At(1, 16), Rgba(f[8 * 128 + 1]));
  EXPECT_EQ(rec.Param(font, GL_TEXTURE_MAG_FILTER), GL_NEAREST);
  Exec("gl_smoothfont 1\n");
  EXPECT_EQ(rec.Param(font, GL_TEXTURE_MAG_FILTER), GL_LINEAR);
  EXPECT_EQ(rec.Param(cyr, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
  Exec("gl_smoothfont 0\n");
  EXPECT_EQ(rec.Param(font, GL_TEXTURE_MIN_FILTER), GL_NEAREST);
}

TEST_F(Draw2D, WithoutASecondSetWideCharactersAreQuestionMarks) {
  Start();
  EXPECT_EQ(Draw_CharsetTexture(1), 0);
  Draw_CharWide(0, 0, 0x0410);
  EXPECT_EQ(Last().texture, static_cast<GLuint>(Draw_CharsetTexture(0)));
  EXPECT_FLOAT_EQ(Last().vertices[0].s, 15.0f / 16);
}

TEST_F(Draw2D, Crosshairs) {
  Start();
  const vrect_t view{0, 0, 640, 480};
  Draw_Crosshair(1, 0, 0, view);
  EXPECT_EQ(Last().texture, static_cast<GLuint>(Draw_CharsetTexture(0)));
  // The 8 x 8 character is centred on (320, 240), so it starts at 316, 236. '+' is 43 = 2 * 16 +
  // 11.
  ExpectQuad(Last(), 316, 236, 324, 244, 11.0f / 16, 2.0f / 16, 12.0f / 16, 2.0f / 16 + 1.0f / 32);
  Exec("set crosshaircolor \"255 0 0\"\n");
  Draw_Crosshair(8, 0, 0, view);  // out of range: '+' in white
  EXPECT_EQ(Last().colour, (std::array<float, 4>{1, 1, 1, 1}));

  Draw_Crosshair(3, 2, 0, view);
  EXPECT_EQ(Last().texture, static_cast<GLuint>(Draw_CrosshairTexture(3)));
  EXPECT_EQ(Last().colour, (std::array<float, 4>{1, 0, 0, 1}));
  // The offset of 2 moves the centre to x = 322, and the 16-pixel image runs from 7 before it to 9
  // after.
  ExpectQuad(Last(), 322 - 7, 240 - 7, 322 + 9, 240 + 9, 0, 0, 1, 1);
  // The texture mode and the colour must be put back, or later pictures would be tinted.
  EXPECT_EQ(rec.tex_env_modes.back(), GL_REPLACE);
  EXPECT_EQ(rec.colour, (std::array<float, 4>{1, 1, 1, 1}));

  // One word is a palette index; a 320-wide screen draws them smaller.
  Exec("set crosshaircolor 44\n");
  vid.width = 320;
  Draw_Crosshair(2, 0, 0, {0, 0, 320, 200});
  EXPECT_FLOAT_EQ(Last().colour[1], 211 / 255.0f);
  ExpectQuad(Last(), 160 - 3, 100 - 3, 165, 105, 0, 0, 1, 1);
  vid.width = 640;

  // Image 4: one opaque dot in colour 254, drawn with nearest filtering.
  const gl_recorder::upload_t* dot = rec.LastUpload(static_cast<GLuint>(Draw_CrosshairTexture(4)));
  ASSERT_NE(dot, nullptr);
  EXPECT_EQ(dot->At(3, 3), Rgba(254));
  EXPECT_EQ(dot->At(4, 3)[3], 0);
  EXPECT_EQ(rec.Param(static_cast<GLuint>(Draw_CrosshairTexture(4)), GL_TEXTURE_MAG_FILTER), GL_NEAREST);
}

TEST_F(Draw2D, FillsFadesTilesAndTranslucency) {
  Start({{"tile", 'B', Lmp(64, 64, 2)}});
  Draw_Begin2D();
  // Bottom is 480 and top is 0, so y grows downwards from the top left corner.
  EXPECT_EQ(rec.ortho, (std::array<double, 6>{0, 640, 480, 0, -99999, 99999}));
  EXPECT_FALSE(rec.enabled[GL_BLEND]);
  EXPECT_TRUE(rec.enabled[GL_ALPHA_TEST]);

  Draw_FillColour(1, 2, 3, 4, 300);  // 300 & 255 = 44
  EXPECT_FALSE(Last().textured);
  EXPECT_FLOAT_EQ(Last().colour[0], 44 / 255.0f);
  EXPECT_FLOAT_EQ(Last().colour[2], 132 / 255.0f);
  EXPECT_FLOAT_EQ(Last().vertices[2].x, 4);
  EXPECT_FLOAT_EQ(Last().vertices[2].y, 6);
  EXPECT_TRUE(rec.enabled[GL_TEXTURE_2D]);

  Draw_DarkenScreen();
  EXPECT_TRUE(Last().blend);
  EXPECT_FALSE(Last().textured);
  EXPECT_EQ(Last().colour, (std::array<float, 4>{0, 0, 0, 0.7f}));
  EXPECT_FLOAT_EQ(Last().vertices[2].x, 640);
  EXPECT_FLOAT_EQ(Last().vertices[2].y, 480);
  EXPECT_FALSE(rec.enabled[GL_BLEND]);

  pic_t* tile = Draw_CachePicWad("tile");
  Draw_Tiles(64, 32, 128, 64, tile);
  // Coordinates come from the screen position over the 64-texel tile, 64/64 = 1 to 192/64 = 3, so
  // neighbouring areas tiled separately join without a seam.
  ExpectQuad(Last(), 64, 32, 192, 96, 1, 0.5f, 3, 1.5f);

  const size_t n = rec.primitives.size();
  // At zero alpha nothing is recorded at all.
  Draw_PicStretchedAlpha(0, 0, 640, 480, tile, 0);
  EXPECT_EQ(rec.primitives.size(), n);
  Draw_PicStretchedAlpha(0, -100, 640, 480, tile, 0.5f);
  EXPECT_TRUE(Last().blend);
  EXPECT_FALSE(Last().alpha_test);
  EXPECT_FLOAT_EQ(Last().colour[3], 0.5f);
  ExpectQuad(Last(), 0, -100, 640, 380, 0, 0, 1, 1);
  EXPECT_TRUE(rec.enabled[GL_ALPHA_TEST]);
  EXPECT_FALSE(rec.enabled[GL_BLEND]);
}

TEST_F(Draw2D, TranslatedPlayerPicture) {
  Start();
  Put("gfx/menuplyr.lmp", Lmp(2, 2, std::vector<uint8_t>{1, 2, 255, 3}));
  pic_t* plyr = Draw_CachePicFile("gfx/menuplyr.lmp");
  ASSERT_NE(plyr, nullptr);
  uint8_t translation[256];
  // The cast wraps past 255, so index 255 maps to 99. The hole must stay clear all the same, which
  // shows that transparency is decided before translation.
  for (int i = 0; i < 256; ++i) translation[i] = static_cast<uint8_t>(i + 100);
  Draw_PicTranslated(40, 50, plyr, translation);
  const gl_recorder::upload_t* u = rec.LastUpload(static_cast<GLuint>(Draw_TranslationTexture()));
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->width, 64);
  EXPECT_EQ(u->At(0, 0), Rgba(101));
  EXPECT_EQ(u->At(63, 0), Rgba(102));
  EXPECT_EQ(u->At(0, 63), (std::array<uint8_t, 4>{255, 0, 0, 0}));
  // The 2 x 2 picture is stretched to 64 x 64, 32 texels for each source pixel, so (40, 40) falls
  // in the bottom right one: 3 + 100 = 103.
  EXPECT_EQ(u->At(40, 40), Rgba(103));
  ExpectQuad(Last(), 40, 50, 42, 52, 0, 0, 1, 1);
}

TEST_F(Draw2D, ReloadKeepsNumbersAndEmptiesTheCache) {
  Start({{"ram", 'B', Lmp(8, 8, 3)}, {"disc", 'B', Lmp(8, 8, 4)}});
  const int font = Draw_CharsetTexture(0);
  const int scrap = Draw_ScrapTexture();
  Draw_CachePicWad("ram");
  EXPECT_EQ(Draw_NumCachedPics(), 2);  // "disc" is cached at start-up
  Draw_ReloadPics();
  // "ram" is gone until asked for again, while "disc" is cached anew by the reload itself.
  EXPECT_EQ(Draw_NumCachedPics(), 1);
  EXPECT_EQ(Draw_CharsetTexture(0), font);
  EXPECT_EQ(Draw_ScrapTexture(), scrap);
}

}  // namespace
