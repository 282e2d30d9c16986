// The graphics WAD (WAD2) and the map texture archives (WAD3): the load
// checks and their messages on damaged files, the lump rules, the font
// patch, and converting archive textures.
#include <gtest/gtest.h>

#include "core/checksum.h"
#include "render/wad.h"
#include "render/wad3.h"
#include "tests/render/render_fixture.h"

namespace {

using render_test::bytes_t;
using testsupport::Prints;

// Builds small archives byte by byte in memory, bends single header or directory fields, and
// checks what the WAD code answers. Wad lays out header, lump data and directory; Pic and
// Wad3Texture supply lump contents. The Wad2 tests hand the bytes straight to W_ParseWad, or store
// them with Put for W_LoadWadFile and then fetch lumps by name. The Wad3 tests that use archives
// store them under textures/ and mount them into a lump list that lasts between loads. The patch
// offsets are worked out by hand from the builders' layouts, so a layout change must be carried
// into the tests.
struct lump_spec_t {
  std::string name;
  uint8_t type;
  std::vector<uint8_t> data;
};

// A WAD of the given magic with the lumps in order, directory last.
bytes_t Wad(const std::vector<lump_spec_t>& lumps, const char* magic = "WAD2") {
  bytes_t b;
  // The directory offset at byte 8 is written as 0 for now, since it is known only once the lump
  // data is in.
  b.Str(magic, 4).I32(static_cast<int64_t>(lumps.size())).I32(0);
  std::vector<int> at;
  for (const lump_spec_t& l : lumps) {
    at.push_back(static_cast<int>(b.b.size()));
    b.Raw(l.data);
  }
  b.Set32(8, static_cast<int64_t>(b.b.size()));
  // An entry takes 32 bytes: position, the size twice, type, a zero byte, a zero pair and a
  // 16-byte name. EntryAt relies on that stride, and the tests on position at +0 and the first
  // size at +4.
  for (size_t i = 0; i < lumps.size(); ++i)
    b.I32(at[i]).I32(static_cast<int64_t>(lumps[i].data.size())).I32(static_cast<int64_t>(lumps[i].data.size()))
        .U8(lumps[i].type).U8(0).U16(0).Str(lumps[i].name, 16);
  return b;
}

// The result is 8 + w * h bytes. Negative sizes can't be made here, as the product is taken as the
// pixel count; LumpRules builds that lump by hand.
std::vector<uint8_t> Pic(int w, int h, uint8_t v = 1) {
  return bytes_t().I32(w).I32(h).Fill(static_cast<size_t>(w * h), v).b;
}

// The directory entry fields of lump i.
size_t EntryAt(const bytes_t& wad, int i) {
  // Reads the low three bytes of the stored directory offset, enough for archives under 16 MiB.
  // The offset must still be the one Wad wrote, so pass an archive whose byte 8 has not been
  // patched.
  return static_cast<size_t>(wad.b[8] | (wad.b[9] << 8) | (wad.b[10] << 16)) + static_cast<size_t>(i) * 32;
}

class Wad2 : public render_test::RenderTest {};

TEST_F(Wad2, DamagedFilesAreRefusedWithTheirMessages) {
  // backtile takes 12 bytes at 12, disc 9 bytes at 24, and the directory starts at 33, which makes
  // the file 97 bytes long. Each patch below starts again from this copy, so just one field is
  // wrong at a time.
  const bytes_t good = Wad({{"backtile", 'B', Pic(2, 2)}, {"disc", 'B', Pic(1, 1)}});
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    std::string message;
  };
  std::vector<Case> cases;
  cases.push_back({"wrong magic", Wad({}, "WAD3").b, "Wad file gfx.wad doesn't have WAD2 id"});
  cases.push_back({"shorter than the magic", {'W', 'A'}, "Wad file gfx.wad doesn't have WAD2 id"});
  cases.push_back({"header cut short", {'W', 'A', 'D', '2', 1, 0}, "Wad lump table exceeds file size"});
  bytes_t b = good;
  // Three entries would need 33 + 96 = 129 bytes, and the file has 97.
  b.Set32(4, 3);
  cases.push_back({"count past the end", b.b, "Wad lump table exceeds file size"});
  b = good;
  b.Set32(4, -1);
  cases.push_back({"negative count", b.b, "Wad lump table exceeds file size"});
  b = good;
  b.Set32(8, -32);
  cases.push_back({"negative directory offset", b.b, "Wad lump table exceeds file size"});
  b = good;
  b.Set32(EntryAt(good, 1), static_cast<int64_t>(good.b.size()));
  cases.push_back({"lump past the end", b.b, "Wad lump disc exceeds file size"});
  b = good;
  // Position 4 lies within the file but before byte 12, where the header ends, so an upper bound
  // check alone would let it pass.
  b.Set32(EntryAt(good, 0), 4);
  cases.push_back({"lump inside the header", b.b, "Wad lump backtile exceeds file size"});
  b = good;
  b.Set32(EntryAt(good, 1) + 4, -8);
  cases.push_back({"negative size", b.b, "Wad lump disc exceeds file size"});
  b = good;
  // disc starts at 24, and 24 + 0x7ffffff0 is 0x80000008, which is negative as a signed 32-bit sum
  // and would slip under a plain comparison with the file size.
  b.Set32(EntryAt(good, 1) + 4, 0x7ffffff0);
  cases.push_back({"size that wraps 32 bits", b.b, "Wad lump disc exceeds file size"});
  for (const Case& c : cases) {
    wad_t wad;
    std::string error;
    EXPECT_FALSE(W_ParseWad("gfx.wad", c.file, &wad, &error)) << c.what;
    EXPECT_EQ(error, c.message) << c.what;
  }
  wad_t wad;
  std::string error;
  // The unpatched archive has to parse, or the refusals above would prove nothing about the
  // patches.
  ASSERT_TRUE(W_ParseWad("gfx.wad", good.b, &wad, &error)) << error;
  EXPECT_EQ(wad.lumps.size(), 2u);
}

TEST_F(Wad2, LumpRules) {
  bytes_t font = bytes_t().Fill(CONCHARS_SIZE, 3);
  // The lumps probe the rule that a picture holds 8 + width * height bytes with both sides
  // positive. "negative" is the sly one: -2 * -2 is 4 and four pixels follow, so the product alone
  // looks right. "zero" matches its product too, 0 * 5 with no pixels, and is still refused.
  const bytes_t file = Wad({{"Backtile", 'B', Pic(2, 2)},
                            {"short", 'B', bytes_t().I32(4).I32(4).Fill(15, 0).b},
                            {"headeronly", 'B', bytes_t().I32(3).I32(3).b},
                            {"zero", 'B', Pic(0, 5)},
                            {"negative", 'B', bytes_t().I32(-2).I32(-2).Fill(4, 0).b},
                            {"tiny", 'B', {1, 0}},
                            {"conchars", '@', font.b},
                            {"conchars-cyr", '@', std::vector<uint8_t>(100, 1)},
                            {"rawbfont", 'B', font.b}});
  wad_t wad;
  std::string error;
  // Parsing accepts all nine lumps, because it checks only where they lie; their contents are
  // judged later, by W_PrepareLump.
  ASSERT_TRUE(W_ParseWad("gfx.wad", file.b, &wad, &error));
  struct Case {
    const char* ask;
    std::string message;  // "" = fetched
  };
  const Case cases[] = {
      {"BACKTILE", ""},  // names are cleaned: any case finds the lump
      {"short", "Wad lump short has incorrect size"},          // 15 of 16 pixels
      {"headeronly", "Wad lump headeronly has incorrect size"},  // the pixels forgotten by a bare w x h check
      {"zero", "Wad lump zero has incorrect size"},
      {"negative", "Wad lump negative has incorrect size"},
      {"tiny", "Wad lump tiny has incorrect size"},
      {"conchars", ""},
      {"conchars-cyr", ""},  // the font rule is for "conchars" alone
      {"CONCHARS", ""},      // ... asked exactly so
  };
  for (const Case& c : cases) {
    const lumpinfo_t* l = W_FindLump(wad, c.ask);
    ASSERT_TRUE(l) << c.ask;
    std::string err;
    EXPECT_EQ(W_PrepareLump(&wad, *l, c.ask, &err), c.message.empty()) << c.ask;
    EXPECT_EQ(err, c.message) << c.ask;
  }
  EXPECT_EQ(W_FindLump(wad, "nothing"), nullptr);

  // A raw font stored as a picture lump reads its first pixels as a size.
  std::string err;
  // Every byte is 3, so the width and height both read as 0x03030303, far more pixels than the
  // lump holds.
  EXPECT_FALSE(W_PrepareLump(&wad, *W_FindLump(wad, "rawbfont"), "rawbfont", &err));
  EXPECT_EQ(err, "Wad lump rawbfont has incorrect size");

  // A font lump under 16384 bytes, asked for as "conchars".
  const bytes_t small = Wad({{"conchars", '@', std::vector<uint8_t>(CONCHARS_SIZE - 1, 1)}});
  ASSERT_TRUE(W_ParseWad("gfx.wad", small.b, &wad, &error));
  EXPECT_FALSE(W_PrepareLump(&wad, wad.lumps[0], "conchars", &err));
  EXPECT_EQ(err, "W_GetLumpName: conchars lump is < 16384 bytes");
}

// A 16384-byte sheet whose CRC is 798: the last two bytes are chosen so.
std::vector<uint8_t> PatchedFontSheet() {
  std::vector<uint8_t> sheet(CONCHARS_SIZE, 7);
  uint16_t crc;
  CRC_Init(&crc);
  // The checksum of the first 16382 bytes is taken once, and each trial resumes from a copy of it,
  // so a trial costs two steps instead of a whole sheet.
  for (size_t i = 0; i + 2 < sheet.size(); ++i) CRC_ProcessByte(&crc, sheet[i]);
  for (int v = 0; v < 65536; ++v) {
    uint16_t c = crc;
    CRC_ProcessByte(&c, static_cast<uint8_t>(v & 0xff));
    CRC_ProcessByte(&c, static_cast<uint8_t>(v >> 8));
    if (CRC_Value(c) == 798) {
      // The low byte goes first, in the order the trial fed them. If no pair matched, the sheet
      // would come back unpatched, which the caller's check of the checksum catches.
      sheet[CONCHARS_SIZE - 2] = static_cast<uint8_t>(v & 0xff);
      sheet[CONCHARS_SIZE - 1] = static_cast<uint8_t>(v >> 8);
      break;
    }
  }
  return sheet;
}

TEST_F(Wad2, TheKnownFontGetsItsColouredGlyphs) {
  std::vector<uint8_t> sheet = PatchedFontSheet();
  ASSERT_EQ(CRC_Block(sheet.data(), CONCHARS_SIZE), 798);
  Put("gfx.wad", Wad({{"conchars", '@', sheet}}).b);
  W_LoadWadFile("gfx.wad");
  const uint8_t* font = W_GetLumpName("conchars", true);
  ASSERT_TRUE(font);
  EXPECT_EQ(W_LastLumpSize(), CONCHARS_SIZE);
  // Glyph 134 (row 8, column 6): corner 0, rim colour A, the white spot.
  EXPECT_EQ(font[64 * 128 + 48], 0);
  // The sheet was filled with 7, so any other value here was painted by the patch. A glyph is 8 x
  // 8 in a sheet 128 wide: 134 = 8 * 16 + 6 starts at row 64, column 48.
  EXPECT_EQ(font[64 * 128 + 49], 56);
  EXPECT_EQ(font[66 * 128 + 50], 254);
  // Glyph 137: colour E at (4, 4); the glyph after it is untouched.
  EXPECT_EQ(font[68 * 128 + 72 + 4], 208);
  EXPECT_EQ(font[68 * 128 + 80], 7);
  // The row just above glyph 134 belongs to glyph 118 and must keep its fill.
  EXPECT_EQ(font[63 * 128 + 48], 7);
}

TEST_F(Wad2, FatalPaths) {
  // EXPECT_EXIT runs its statement in a child process, so the exit leaves this test running. This
  // check has to come before gfx.wad is stored below.
  EXPECT_EXIT(W_LoadWadFile("gfx.wad"), ::testing::ExitedWithCode(1),
              "W_LoadWadFile: couldn't load gfx.wad");
  Put("bad.wad", Wad({}, "WAD3").b);
  EXPECT_EXIT(W_LoadWadFile("bad.wad"), ::testing::ExitedWithCode(1), "Wad file bad.wad doesn't have WAD2 id");
  // A 4 x 4 picture without its pixels: the archive itself loads, and the fault shows only when
  // the lump is fetched.
  Put("gfx.wad", Wad({{"short", 'B', bytes_t().I32(4).I32(4).b}}).b);
  W_LoadWadFile("gfx.wad");
  EXPECT_EQ(W_GetLumpName("missing", false), nullptr);
  EXPECT_EXIT(W_GetLumpinfo("missing", true), ::testing::ExitedWithCode(1), "W_GetLumpinfo: missing not found");
  // Passing false excuses a missing lump, not a damaged one.
  EXPECT_EXIT(W_GetLumpName("short", false), ::testing::ExitedWithCode(1), "Wad lump short has incorrect size");
}

// ---------------------------------------------------------------- WAD3

// A texture lump: header, width x height level 0 (index = x + y), three
// smaller levels, then the palette count and colours.
std::vector<uint8_t> Wad3Texture(const std::string& name, int w, int h, int count) {
  bytes_t b;
  b.Str(name, 16).I32(w).I32(h);
  const int area = w * h;
  // The offsets count from the start of the lump, after a 40-byte header. For 16 x 16 they are 40,
  // 296, 360 and 376; the last level takes 4 bytes, so the count sits at 380 and the colours start
  // at 382.
  b.I32(40).I32(40 + area).I32(40 + area + area / 4).I32(40 + area + area / 4 + area / 16);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.U8((x + y) & 255);
  b.Fill(static_cast<size_t>(area / 4 + area / 16 + area / 64), 0);
  b.U16(count);
  // Entry i is (i, 255 - i, 7), so a pixel's red and green both tell which index it came from.
  for (int i = 0; i < count; ++i) b.U8(i).U8(255 - (i & 255)).U8(7);
  return b.b;
}

class Wad3 : public render_test::RenderTest {};

TEST_F(Wad3, ArchivesMountFromTheTexturePaths) {
  Put("textures/halflife/a.wad", Wad({{"Brick", 'C', Wad3Texture("brick", 16, 16, 256)}}, "WAD3").b);
  Put("textures/b.wad", Wad({{"brick", 'C', Wad3Texture("brick", 32, 16, 256)}, {"{fence", 'C', Wad3Texture("{fence", 16, 16, 256)}}, "WAD3").b);
  WAD3_LoadWadFile("a.wad");
  WAD3_LoadWadFile("b.wad");
  // Three lumps are mounted under two names. The 16 x 16 brick from a.wad stays, and the 32 x 16
  // one from b.wad is dropped.
  EXPECT_EQ(WAD3_NumLumps(), 2);  // the first archive naming brick wins
  image_rgba_t img;
  // Names match in any case, and the empty block makes the mounted archive the source of the
  // pixels.
  ASSERT_TRUE(WAD3_LoadTexture("BRICK", 16, 16, {}, &img));
  // Pixel (3, 2) is index 5: palette entry (5, 250, 7).
  const uint8_t* p = &img.pixels[(2 * 16 + 3) * 4];
  EXPECT_EQ(p[0], 5);
  EXPECT_EQ(p[1], 250);
  EXPECT_EQ(p[2], 7);
  EXPECT_EQ(p[3], 255);
  EXPECT_FALSE(WAD3_LoadTexture("brick", 32, 16, {}, &img));  // the size must match the map's
  ASSERT_TRUE(WAD3_LoadTexture("{fence", 16, 16, {}, &img));
  EXPECT_EQ(img.pixels[(15 * 16 + 15) * 4 + 3], 255);  // only index 255 is made clear
  EXPECT_FALSE(WAD3_LoadTexture("nothing", 16, 16, {}, &img));
  // An archive that can't be found is a host error, while a damaged one only prints a message and
  // is passed over.
  EXPECT_EQ(render_test::HostErrorOf([] { WAD3_LoadWadFile("none.wad"); }), "Couldn't load halflife wad \"none.wad\"");
}

TEST_F(Wad3, DamagedArchivesPrintAndAreSkipped) {
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    const char* message;
  };
  bytes_t good = Wad({{"t", 'C', Wad3Texture("t", 16, 16, 4)}}, "WAD3");
  bytes_t many = good;
  many.Set32(4, WAD3_MAX_LUMPS + 1);
  bytes_t none = good;
  none.Set32(4, 0);
  bytes_t past = good;
  // The offset lands 100 bytes beyond the end, whereas the cut file below still reaches its
  // directory but holds only 22 of the entry's 32 bytes.
  past.Set32(8, static_cast<int64_t>(good.b.size()) + 100);
  bytes_t cut = good;
  cut.b.resize(cut.b.size() - 10);
  const Case cases[] = {
      {"short header", {'W', 'A', 'D', '3', 1}, "WAD3_LoadWadFile: unable to read wad header\n"},
      {"magic", Wad({}, "WAD2").b, "WAD3_LoadWadFile: Wad file x.wad doesn't have WAD3 id\n"},
      {"too many lumps", many.b, "WAD3_LoadWadFile: invalid number of lumps (16385)\n"},
      {"no lumps", none.b, "WAD3_LoadWadFile: invalid number of lumps (0)\n"},
      {"directory past the end", past.b, "WAD3_LoadWadFile: unable to seek to lump table\n"},
      {"directory cut short", cut.b, "WAD3_LoadWadFile: unable to read lump table\n"},
  };
  for (const Case& c : cases) {
    Put("textures/x.wad", c.file);
    testsupport::ClearPrints();
    WAD3_LoadWadFile("x.wad");
    EXPECT_EQ(Prints(), c.message) << c.what;
    // A refused archive must leave no lumps behind.
    EXPECT_EQ(WAD3_NumLumps(), 0) << c.what;
  }
}

TEST_F(Wad3, LyingTexturesAreRefused) {
  struct Case {
    const char* what;
    std::vector<uint8_t> lump;
    bool corrupt;  // the lump cannot be read at all
  };
  auto patched = [](size_t at, int64_t v) {
    bytes_t b;
    b.b = Wad3Texture("t", 16, 16, 4);
    b.Set32(at, v);
    return b.b;
  };
  const std::vector<uint8_t> level0_out = patched(24, 1000);   // the first mip offset
  const std::vector<uint8_t> level3_out = patched(36, -4000);  // the last: the palette follows it
  std::vector<uint8_t> big_count = Wad3Texture("t", 16, 16, 4);
  // The two bytes at 380 hold the count, low byte first: 0x0101 is 257, one more than a byte index
  // can reach.
  big_count[40 + 256 + 64 + 16 + 4] = 0x01;  // count 257
  big_count[40 + 256 + 64 + 16 + 5] = 0x01;
  std::vector<uint8_t> short_palette = Wad3Texture("t", 16, 16, 4);
  short_palette.resize(short_palette.size() - 3);
  const Case cases[] = {
      {"level 0 outside", level0_out, false},
      {"palette outside", level3_out, false},
      {"count above 256", big_count, false},
      {"palette cut short", short_palette, false},
      {"17 x 16 where the map says 16 x 16", Wad3Texture("t", 17, 16, 4), false},
      {"shorter than its header", std::vector<uint8_t>(30, 0), true},
  };
  for (const Case& c : cases) {
    // The first archive to name a texture wins, so without clearing, the "t" of an earlier case
    // would be tested again.
    WAD3_ClearAll();
    Put("textures/x.wad", Wad({{"t", 'C', c.lump}}, "WAD3").b);
    WAD3_LoadWadFile("x.wad");
    testsupport::ClearPrints();
    image_rgba_t img;
    EXPECT_FALSE(WAD3_LoadTexture("t", 16, 16, {}, &img)) << c.what;
    // Only a lump that can't be read prints a message; a texture whose fields don't add up is
    // refused silently.
    EXPECT_EQ(Prints(), c.corrupt ? "WAD3_LoadTexture: corrupt WAD3 file\n" : "") << c.what;
  }
  // A directory entry that points outside the archive.
  WAD3_ClearAll();
  bytes_t outside = Wad({{"t", 'C', Wad3Texture("t", 16, 16, 4)}}, "WAD3");
  // Moves the entry's position to 1048576 in an archive of 438 bytes. Prints are cleared after
  // mounting, so the message checked comes from loading the texture.
  outside.Set32(EntryAt(outside, 0), 1 << 20);
  Put("textures/x.wad", outside.b);
  WAD3_LoadWadFile("x.wad");
  testsupport::ClearPrints();
  image_rgba_t img;
  EXPECT_FALSE(WAD3_LoadTexture("t", 16, 16, {}, &img));
  EXPECT_EQ(Prints(), "WAD3_LoadTexture: corrupt WAD3 file\n");
}

TEST_F(Wad3, TexturesWithTheirOwnPixels) {
  // The map's own block: four levels, then the count and the palette.
  std::vector<uint8_t> lump = Wad3Texture("{grate", 16, 16, 256);
  // Skipping the 40-byte header leaves 340 bytes of levels, 2 of count and 768 of palette. No
  // archive is mounted in this test, so the pixels can come only from the block.
  std::vector<uint8_t> block(lump.begin() + 40, lump.end());
  block[0] = 255;
  image_rgba_t img;
  ASSERT_TRUE(WAD3_LoadTexture("{grate", 16, 16, block, &img));
  EXPECT_EQ(img.pixels[3], 0);  // index 255 in a "{" texture: clear
  // Pixel 1 keeps index 1, whose red is 1, and stays opaque beside the clear one.
  EXPECT_EQ(img.pixels[4 + 0], 1);
  EXPECT_EQ(img.pixels[4 + 3], 255);
  // The cut takes the last 100 bytes of the palette; the levels and the count stay whole.
  block.resize(block.size() - 100);
  EXPECT_FALSE(WAD3_LoadTexture("{grate", 16, 16, block, &img));
}

}  // namespace
