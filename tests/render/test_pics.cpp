// The 2D layer's picture and font loading, and the player skin cache.
#include <gtest/gtest.h>

#include "core/hunk.h"
#include "render/image.h"
#include "render/pics.h"
#include "render/skin.h"
#include "render/wad.h"
#include "tests/render/render_fixture.h"

namespace {

using render_test::bytes_t;
using testsupport::Prints;

// Builds small picture, font and skin files in memory, serves them through the fixture's Put and
// checks what the loaders make of them. The helpers return raw bytes whose pixel values encode
// their position, so one expected number shows which source row was read. Loading is stateful: a
// WAD must be Put and then passed to W_LoadWadFile before its lumps can be found, and the skin
// list keeps successes and failures until it is flushed. Fatal paths run under EXPECT_EXIT, in a
// child process, so the test itself carries on.
std::vector<uint8_t> Lmp(int w, int h, uint8_t v = 1) {
  // The fill follows the product, so Lmp(-64, -64) still carries 4096 bytes, while a single
  // negative side gives a bare header.
  return bytes_t().I32(w).I32(h).Fill(static_cast<size_t>(std::max(0, w * h)), v).b;
}

// A WAD of picture lumps and raw lumps ('@').
std::vector<uint8_t> Wad(const std::vector<std::tuple<std::string, uint8_t, std::vector<uint8_t>>>& lumps) {
  bytes_t b;
  // The directory offset at byte 8 is written as 0 here and patched once the lumps are in place,
  // since their total size isn't known yet.
  b.Str("WAD2", 4).I32(static_cast<int64_t>(lumps.size())).I32(0);
  std::vector<int> at;
  for (const auto& [name, type, data] : lumps) {
    at.push_back(static_cast<int>(b.b.size()));
    b.Raw(data);
  }
  b.Set32(8, static_cast<int64_t>(b.b.size()));
  for (size_t i = 0; i < lumps.size(); ++i) {
    const auto& [name, type, data] = lumps[i];
    // Directory entries name each lump by the offset noted while its data was written; both size
    // fields are equal because nothing is compressed.
    b.I32(at[i]).I32(static_cast<int64_t>(data.size())).I32(static_cast<int64_t>(data.size())).U8(type).U8(0).U16(0).Str(name, 16);
  }
  return b.b;
}

// A 128 x 128 sheet: glyph row r filled with r + 1, except one 0 pixel.
std::vector<uint8_t> Sheet() {
  std::vector<uint8_t> s(CONCHARS_SIZE);
  // Values run from 1 to 16, so no glyph row contains index 0 by itself and the pixel cleared
  // below is the only one.
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 128; ++x) s[static_cast<size_t>(y * 128 + x)] = static_cast<uint8_t>(y / 8 + 1);
  s[5] = 0;
  return s;
}

std::vector<uint8_t> Tga(int w, int h, uint8_t grey) {
  bytes_t b;
  // An 18-byte header for uncompressed 8-bit grey; 0x20 marks the top row as stored first, so row
  // y of the file is row y of the image.
  b.U8(0).U8(0).U8(3).U16(0).U16(0).U8(0).U16(0).U16(0).U16(w).U16(h).U8(8).U8(0x20);
  // Each row is one grey lighter than the last, which lets a test tell source rows apart.
  for (int y = 0; y < h; ++y) b.Fill(static_cast<size_t>(w), static_cast<uint8_t>(grey + y));
  return b.b;
}

class Pictures : public render_test::RenderTest {};

TEST_F(Pictures, WadAndFilePictures) {
  // The 5000 x 1 lump really holds its 5000 pixels, so only the limit on dimensions can reject it.
  // The 4097 x 1 file works the same way, while the 8 x 8 one promises 64 pixels and holds 10.
  Put("gfx.wad", Wad({{"ram", 'B', Lmp(2, 3, 7)}, {"bad", 'B', bytes_t().I32(5000).I32(1).Fill(5000, 0).b}}));
  Put("gfx/pause.lmp", Lmp(4, 2, 9));
  Put("gfx/pic.dat", Lmp(1, 1));
  Put("gfx/wide.lmp", Lmp(4097, 1));
  Put("gfx/liar.lmp", bytes_t().I32(8).I32(8).Fill(10, 1).b);
  W_LoadWadFile("gfx.wad");

  pic_image_t p;
  // The second argument looks the name up in the WAD instead of among the files; the third makes a
  // failure end the program rather than return false.
  ASSERT_TRUE(R_ReadPic("ram", true, false, &p));
  EXPECT_EQ(p.width, 2);
  EXPECT_EQ(p.height, 3);
  EXPECT_EQ(p.pixels, std::vector<uint8_t>(6, 7));
  EXPECT_EQ(p.replacement, "textures/wad/ram");
  EXPECT_FALSE(R_ReadPic("nothing", true, false, &p));

  ASSERT_TRUE(R_ReadPic("gfx/pause.lmp", false, true, &p));
  EXPECT_EQ(p.replacement, "gfx/pause");
  ASSERT_TRUE(R_ReadPic("gfx/pic.dat", false, true, &p));
  // Only a .lmp name yields a replacement path. As p is reused, this also shows that the earlier
  // "gfx/pause" is overwritten.
  EXPECT_EQ(p.replacement, "");
  EXPECT_FALSE(R_ReadPic("gfx/none.lmp", false, false, &p));

  // Dimensions outside 1..4096 and sizes the data do not hold count as missing.
  for (const char* bad : {"gfx/wide.lmp", "gfx/liar.lmp"}) {
    testsupport::ClearPrints();
    EXPECT_FALSE(R_ReadPic(bad, false, false, &p)) << bad;
    EXPECT_EQ(Prints(), std::string("R_CachePic: ") + bad + " is malformed\n");
  }
  testsupport::ClearPrints();
  EXPECT_FALSE(R_ReadPic("bad", true, false, &p));
  EXPECT_EQ(Prints(), "R_CachePic: bad is malformed\n");
  EXPECT_EXIT(R_ReadPic("gfx/none.lmp", false, true, &p), ::testing::ExitedWithCode(1),
              "R_CachePic: failed to load gfx/none.lmp");
  EXPECT_EXIT(R_ReadPic("gfx/liar.lmp", false, true, &p), ::testing::ExitedWithCode(1),
              "R_CachePic: failed to load gfx/liar.lmp");
}

TEST_F(Pictures, TheSetupMenuPlayer) {
  pic_image_t p;
  Put("gfx/menuplyr.lmp", Lmp(64, 64, 3));
  ASSERT_TRUE(R_ReadPic(MENUPLYR_NAME, false, true, &p));
  // Reading this one name has a side effect: its pixels are also kept for Draw_MenuPlayer.
  EXPECT_EQ(Draw_MenuPlayer().width, 64);
  EXPECT_EQ(Draw_MenuPlayer().pixels.size(), 4096u);
  // 65 x 64 is well within the general limit of 4096 a side, so the refusal comes from a rule for
  // this picture alone.
  Put("gfx/menuplyr.lmp", Lmp(65, 64, 3));
  EXPECT_EXIT(R_ReadPic(MENUPLYR_NAME, false, true, &p), ::testing::ExitedWithCode(1),
              "gfx/menuplyr.lmp has invalid dimensions");
  Put("gfx/menuplyr.lmp", Lmp(-64, -64, 3));  // a product of two lies is no size either
  EXPECT_EXIT(R_ReadPic(MENUPLYR_NAME, false, true, &p), ::testing::ExitedWithCode(1),
              "gfx/menuplyr.lmp has invalid dimensions");
}

TEST_F(Pictures, EightBitFonts) {
  const std::vector<uint8_t> sheet = Sheet();
  std::vector<uint8_t> with_header = bytes_t().I32(128).I32(128).Raw(sheet).b;
  // A sheet is 16384 bytes bare or 16392 with its header; 16385 matches neither.
  Put("gfx.wad", Wad({{"conchars", '@', sheet}, {"headed", '@', with_header}, {"odd", '@', std::vector<uint8_t>(16385, 2)}}));
  Put("gfx/odd.lmp", with_header);
  // 64 x 256 is also 16384 pixels, so the size is right and only the header's shape is wrong.
  Put("gfx/lying.lmp", bytes_t().I32(64).I32(256).Raw(sheet).b);
  W_LoadWadFile("gfx.wad");

  tex_image_t font;
  std::vector<uint8_t> copy;
  ASSERT_TRUE(Draw_ReadFont8("conchars", &font, &copy));
  EXPECT_EQ(font.identifier, "pic:conchars");
  EXPECT_EQ(font.width, 128);
  EXPECT_EQ(font.height, 256);
  EXPECT_EQ(font.flags, TEX_ALPHA);
  // Glyph row r sits at rows 16 r .. 16 r + 7, an empty row under it.
  EXPECT_EQ(font.pixels[static_cast<size_t>(16 * 3 * 128 + 7)], 4);
  EXPECT_EQ(font.pixels[static_cast<size_t>((16 * 3 + 8) * 128 + 7)], 255);
  EXPECT_EQ(font.pixels[5], 255);  // index 0 became transparent
  // The copy keeps the packed 128-row layout, with glyph row 1 at row 8 rather than 16, but has
  // the same transparent index swapped in.
  ASSERT_EQ(copy.size(), static_cast<size_t>(CONCHARS_SIZE));
  EXPECT_EQ(copy[5], 255);
  EXPECT_EQ(copy[8 * 128], 2);

  ASSERT_TRUE(Draw_ReadFont8("headed", &font, nullptr));
  // Proves the header was skipped: read as pixels, its 8 bytes would shift the sheet and put a 1
  // from glyph row 0 here.
  EXPECT_EQ(font.pixels[16 * 128], 2);
  // A lump of another size prints and falls back to the file, whose header
  // must say 128 x 128.
  testsupport::ClearPrints();
  ASSERT_TRUE(Draw_ReadFont8("odd", &font, nullptr));
  EXPECT_EQ(Prints(), "Bad conchars lump size\n");
  EXPECT_EQ(font.pixels[16 * 128], 2);
  EXPECT_FALSE(Draw_ReadFont8("lying", &font, nullptr));
  EXPECT_FALSE(Draw_ReadFont8("none", &font, nullptr));
}

TEST_F(Pictures, TgaFontsAndTheLoadingOrder) {
  const std::vector<uint8_t> sheet = Sheet();
  Put("gfx.wad", Wad({{"conchars", '@', sheet}}));
  W_LoadWadFile("gfx.wad");
  charsets_t sets;
  Draw_ReadCharsets(&sets);
  EXPECT_TRUE(sets.loaded[0]);
  EXPECT_FALSE(sets.sets[0].rgba);
  // A missing Cyrillic set just stays unloaded, unlike a missing game font, which is fatal.
  EXPECT_FALSE(sets.loaded[1]);
  EXPECT_EQ(sets.game_font.size(), static_cast<size_t>(CONCHARS_SIZE));

  // charset.tga replaces the game font; the Cyrillic set comes from its TGA.
  Put("charset.tga", Tga(32, 32, 10));
  Put("charset-cyr.tga", Tga(16, 16, 50));
  Draw_ReadCharsets(&sets);
  ASSERT_TRUE(sets.loaded[0]);
  EXPECT_TRUE(sets.sets[0].rgba);
  EXPECT_EQ(sets.sets[0].identifier, "pic:charset.tga");
  EXPECT_EQ(sets.sets[0].width, 32);
  EXPECT_EQ(sets.sets[0].height, 64);
  // Band b (2 rows of the 32-row image) lands at rows 4 b .. 4 b + 1, clear between.
  const std::vector<uint8_t>& px = sets.sets[0].pixels;
  // Band 3 starts at output row 12 and comes from source row 6, so its grey is 10 + 6 = 16. The
  // factor 4 steps over RGBA pixels.
  EXPECT_EQ(px[(4 * 3 * 32) * 4], 16);
  EXPECT_EQ(px[(4 * 3 * 32) * 4 + 3], 255);
  EXPECT_EQ(px[((4 * 3 + 2) * 32) * 4 + 3], 0);
  EXPECT_EQ(sets.game_font.size(), static_cast<size_t>(CONCHARS_SIZE));  // still kept for snapshots
  ASSERT_TRUE(sets.loaded[1]);
  EXPECT_EQ(sets.high_byte[1], 0x04);
  EXPECT_EQ(sets.sets[1].identifier, "pic:charset-cyr.tga");
}

TEST_F(Pictures, CyrillicFallsBackToTheWadAndNoFontIsFatal) {
  Put("gfx.wad", Wad({{"conchars", '@', Sheet()}, {"conchars-cyr", '@', Sheet()}}));
  W_LoadWadFile("gfx.wad");
  charsets_t sets;
  Draw_ReadCharsets(&sets);
  ASSERT_TRUE(sets.loaded[1]);
  EXPECT_EQ(sets.sets[1].identifier, "pic:conchars-cyr");
  // This WAD has no font at all. That sets still holds the fonts of the previous read doesn't
  // help: the new read exits.
  Put("gfx.wad", Wad({{"disc", 'B', Lmp(1, 1)}}));
  W_LoadWadFile("gfx.wad");
  EXPECT_EXIT(Draw_ReadCharsets(&sets), ::testing::ExitedWithCode(1), "Couldn't load default charset");
}

// ---------------------------------------------------------------- skins

std::vector<uint8_t> Pcx(int w, int h, uint8_t v) {
  std::vector<uint8_t> pixels(static_cast<size_t>(w * h), v);
  // A black palette is enough, as the tests compare colour indices only.
  uint8_t palette[768] = {};
  return WritePCX(pixels.data(), w, h, w, palette);
}

class Skins : public render_test::RenderTest {};

TEST_F(Skins, CacheAFileOnceAndFailOnce) {
  // Smaller than 320 x 200 is accepted and padded; the other file is one row too tall.
  Put("skins/small.pcx", Pcx(296, 194, 17));
  Put("skins/tall.pcx", Pcx(320, 201, 1));
  skin_t* s = Skin_Find("small");
  EXPECT_EQ(s->cache.data, nullptr);  // a new skin is not read yet
  const uint8_t* img = Skin_Cache(s);
  ASSERT_TRUE(img);
  EXPECT_EQ(img[0], 17);
  EXPECT_EQ(img[295], 17);
  EXPECT_EQ(img[296], 0);          // rows are 320 apart, the rest zero
  EXPECT_EQ(img[320 * 193], 17);
  EXPECT_EQ(img[320 * 194], 0);
  EXPECT_EQ(Skin_Find("small"), s);
  EXPECT_EQ(Skin_Cache(s), img);  // still in the cache: not read again

  testsupport::ClearPrints();
  skin_t* t = Skin_Find("tall");
  EXPECT_EQ(Skin_Cache(t), nullptr);
  EXPECT_EQ(Prints(), "Couldn't load skin skins/tall.pcx\n");
  testsupport::ClearPrints();
  // The file is now valid, so a null result can only come from the remembered failure.
  Put("skins/tall.pcx", Pcx(320, 200, 1));
  EXPECT_EQ(Skin_Cache(t), nullptr);  // not tried again ...
  EXPECT_EQ(Prints(), "");
  Skin_FlushAll();  // ... until the list is flushed
  EXPECT_EQ(Skin_NumSkins(), 0);
  EXPECT_NE(Skin_Cache(Skin_Find("tall")), nullptr);

  // A dropped cache block is read again.
  skin_t* again = Skin_Find("small");
  ASSERT_TRUE(Skin_Cache(again));
  // Frees only the pixels; the entry stays and isn't mistaken for a failed one.
  Cache_Free(&again->cache);
  EXPECT_NE(Skin_Cache(again), nullptr);

  const int resets = Skin_ResetCount();
  Skin_Reset();
  EXPECT_EQ(Skin_ResetCount(), resets + 1);
  EXPECT_EQ(Skin_NumSkins(), 0);
}

TEST_F(Skins, AFullListStartsOver) {
  for (int i = 0; i < MAX_CACHED_SKINS; ++i) Skin_Find(("s" + std::to_string(i)).c_str());
  EXPECT_EQ(Skin_NumSkins(), MAX_CACHED_SKINS);
  const int resets = Skin_ResetCount();
  // A new name on a full list empties it first, leaving 1 entry and counting as a reset, so skin
  // pointers held from before no longer stand for their skins.
  Skin_Find("one more");
  EXPECT_EQ(Skin_NumSkins(), 1);
  EXPECT_EQ(Skin_ResetCount(), resets + 1);
  // Names are cut to 15 characters.
  EXPECT_STREQ(Skin_Find("a name longer than fifteen")->name, "a name longer t");
}

}  // namespace
