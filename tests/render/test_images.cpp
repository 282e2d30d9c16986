// TGA and PCX readers, the PCX writer and the resampler, on small files
// made here byte by byte.
#include <gtest/gtest.h>

#include <array>

#include "render/image.h"
#include "render/resample.h"
#include "tests/render/render_fixture.h"

namespace {

using render_test::bytes_t;
using testsupport::Prints;

struct tga_spec_t {
  int type = 2, depth = 24, descriptor = 0x20, width = 1, height = 1;
  int colormaptype = 0, colormaplength = 0, colormapbits = 0;
};

bytes_t TgaHeader(const tga_spec_t& s) {
  bytes_t b;
  b.U8(0).U8(s.colormaptype).U8(s.type).U16(0).U16(s.colormaplength).U8(s.colormapbits);
  b.U16(0).U16(0).U16(s.width).U16(s.height).U8(s.depth).U8(s.descriptor);
  return b;
}

std::vector<uint8_t> Tga(const tga_spec_t& s, const std::vector<uint8_t>& body) {
  return TgaHeader(s).Raw(body).b;
}

using rgba_t = std::array<uint8_t, 4>;
rgba_t PixelAt(const image_rgba_t& img, int x, int y) {
  const uint8_t* p = &img.pixels[(static_cast<size_t>(y) * img.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

class Images : public render_test::RenderTest {};

TEST_F(Images, TgaPixelFormats) {
  struct Case {
    const char* what;
    tga_spec_t spec;
    std::vector<uint8_t> body;
    rgba_t first;
  };
  const Case cases[] = {
      {"24-bit B, G, R", {2, 24}, {10, 20, 30}, {30, 20, 10, 255}},
      {"32-bit B, G, R, A", {2, 32}, {10, 20, 30, 40}, {30, 20, 10, 40}},
      {"16-bit 0x7FFF with one alpha bit", {2, 16, 0x21}, {0xff, 0x7f}, {248, 248, 248, 0}},
      {"16-bit 0x7FFF without alpha bits", {2, 16, 0x20}, {0xff, 0x7f}, {248, 248, 248, 255}},
      {"15-bit red", {2, 15, 0x20}, {0x00, 0x7c}, {248, 0, 0, 255}},
      {"grey 8", {3, 8}, {77}, {77, 77, 77, 255}},
      {"grey 16 with 8 alpha bits", {3, 16, 0x28}, {77, 9}, {77, 77, 77, 9}},
      {"colour-mapped, 24-bit map", {1, 8, 0x20, 1, 1, 1, 2, 24}, {1, 2, 3, 4, 5, 6, 1}, {6, 5, 4, 255}},
      {"colour-mapped, 32-bit map", {1, 8, 0x20, 1, 1, 1, 1, 32}, {1, 2, 3, 4, 0}, {3, 2, 1, 4}},
      {"run-length true colour", {10, 24}, {0x80, 10, 20, 30}, {30, 20, 10, 255}},
      {"run-length grey", {11, 8}, {0x00, 99}, {99, 99, 99, 255}},
      {"run-length colour-mapped", {9, 8, 0x20, 1, 1, 1, 1, 24}, {7, 8, 9, 0x80, 0}, {9, 8, 7, 255}},
      {"true colour with an unused colour map", {2, 24, 0x20, 1, 1, 1, 1, 24}, {1, 1, 1, 10, 20, 30}, {30, 20, 10, 255}},
  };
  for (const Case& c : cases) {
    image_rgba_t img;
    ASSERT_TRUE(Image_DecodeTGA("x.tga", Tga(c.spec, c.body), &img)) << c.what;
    EXPECT_EQ(PixelAt(img, 0, 0), c.first) << c.what;
  }
}

TEST_F(Images, TgaRowsComeBackTopFirst) {
  // Bottom-up file: the file's last row is the image's top row.
  image_rgba_t img;
  ASSERT_TRUE(Image_DecodeTGA("x.tga", Tga({2, 24, 0x00, 1, 2}, {1, 1, 1, 2, 2, 2}), &img));
  EXPECT_EQ(PixelAt(img, 0, 0), (rgba_t{2, 2, 2, 255}));
  EXPECT_EQ(PixelAt(img, 0, 1), (rgba_t{1, 1, 1, 255}));
  ASSERT_TRUE(Image_DecodeTGA("x.tga", Tga({2, 24, 0x20, 1, 2}, {1, 1, 1, 2, 2, 2}), &img));
  EXPECT_EQ(PixelAt(img, 0, 0), (rgba_t{1, 1, 1, 255}));
}

TEST_F(Images, TgaRunsAcrossRowsAndShortData) {
  // One run of 4 covers both rows of a 2 x 2 image.
  image_rgba_t img;
  ASSERT_TRUE(Image_DecodeTGA("x.tga", Tga({10, 24, 0x20, 2, 2}, {0x83, 5, 6, 7}), &img));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(PixelAt(img, i % 2, i / 2), (rgba_t{7, 6, 5, 255}));
  // A run longer than the pixels left stops at the last pixel (a sanitizer
  // build would catch a write past it), and the next packet is not read.
  ASSERT_TRUE(Image_DecodeTGA("x.tga", Tga({10, 24, 0x20, 3, 1}, {0x01, 1, 1, 1, 2, 2, 2, 0xff, 9, 9, 9}), &img));
  EXPECT_EQ(PixelAt(img, 2, 0), (rgba_t{9, 9, 9, 255}));
  // Data that end early repeat the last pixel, raw or run-length.
  ASSERT_TRUE(Image_DecodeTGA("x.tga", Tga({2, 24, 0x20, 3, 1}, {1, 2, 3}), &img));
  EXPECT_EQ(PixelAt(img, 2, 0), (rgba_t{3, 2, 1, 255}));
  ASSERT_TRUE(Image_DecodeTGA("x.tga", Tga({10, 24, 0x20, 4, 1}, {0x01, 1, 2, 3, 4, 5, 6}), &img));
  EXPECT_EQ(PixelAt(img, 3, 0), (rgba_t{6, 5, 4, 255}));
}

TEST_F(Images, TgaRefusals) {
  struct Case {
    tga_spec_t spec;
    const char* message;  // "" = refused without a message
  };
  const Case cases[] = {
      {{1, 8, 0x20, 1, 1, 0, 1, 24}, "Bad colormap type and/or length for color-mapped image."},
      {{1, 8, 0x20, 1, 1, 1, 257, 24}, "Bad colormap type and/or length for color-mapped image."},
      {{1, 8, 0x20, 1, 1, 1, 1, 8}, "Bad colormap size."},
      {{9, 16, 0x20, 1, 1, 1, 1, 24}, "Bad pixel size for color-mapped image."},
      {{2, 8}, "Bad pixel size for RGB image"},
      {{3, 16, 0x20}, "Bad pixel size for grayscale image."},
      {{4, 24}, "Bad image type."},
      {{2, 24, 0x30}, "Pixel data spans right to left."},
      {{2, 24, 0x20, 0, 1}, ""},
      {{2, 24, 0x20, 4097, 1}, ""},
      {{2, 24, 0x20, 1, 4097}, ""},
  };
  for (const Case& c : cases) {
    testsupport::ClearPrints();
    image_rgba_t img;
    EXPECT_FALSE(Image_DecodeTGA("textures/dir/bad.tga", Tga(c.spec, {0, 0, 0, 0}), &img)) << c.message;
    std::string want = *c.message ? std::string("Unsupported TGA image bad.tga: ") + c.message + "\n" : "";
    EXPECT_EQ(Prints(), want);
  }
  // A file of 18 bytes or less is no image.
  image_rgba_t img;
  EXPECT_FALSE(Image_DecodeTGA("x.tga", TgaHeader({2, 24}).b, &img));
  EXPECT_EQ(Prints(), "");
}

TEST_F(Images, TgaFromTheSearchPath) {
  Put("env/a.tga", Tga({2, 24, 0x20, 1, 1}, {1, 2, 3}));
  image_rgba_t img;
  EXPECT_TRUE(Image_LoadTGA("env/a.tga", &img));
  EXPECT_EQ(img.width, 1);
  EXPECT_FALSE(Image_LoadTGA("env/none.tga", &img));
}

// A PCX header of the accepted subset for a width x height image.
bytes_t PcxHeader(int width, int height, int manufacturer = 10) {
  bytes_t b;
  b.U8(manufacturer).U8(5).U8(1).U8(8).U16(0).U16(0).U16(width - 1).U16(height - 1);
  b.Fill(128 - b.b.size(), 0);
  return b;
}

TEST_F(Images, PcxRunsRowsAndPadding) {
  // Row 0: a run of 3 then a literal; row 1: a literal 0xC1-coded byte, a
  // run of 3 that ends one past the row (the padding byte is dropped).
  std::vector<uint8_t> file = PcxHeader(4, 2).U8(0xC3).U8(7).U8(9).U8(0xC1).U8(200).U8(0xC4).U8(5).b;
  image8_t img;
  ASSERT_TRUE(Image_DecodePCX("p.pcx", file, &img));
  EXPECT_EQ(img.pixels, (std::vector<uint8_t>{7, 7, 7, 9, 200, 5, 5, 5}));
}

TEST_F(Images, PcxRefusals) {
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    const char* message;
  };
  const Case cases[] = {
      {"641 wide", PcxHeader(641, 480).Fill(2000, 0).b, "LoadPCX: Bad pcx file p.pcx\n"},
      {"481 high", PcxHeader(10, 481).b, "LoadPCX: Bad pcx file p.pcx\n"},
      {"not a PCX", PcxHeader(4, 4, 11).b, "LoadPCX: Bad pcx file p.pcx\n"},
      {"header cut short", [] {
         std::vector<uint8_t> v = PcxHeader(4, 4).b;
         v.resize(100);
         return v;
       }(), "LoadPCX: Bad pcx file p.pcx\n"},
      {"run past width + 1", PcxHeader(4, 1).U8(0xC6).U8(1).b, "LoadPCX: p.pcx is malformed\n"},
      {"data end in a row", PcxHeader(4, 2).U8(0xC4).U8(1).U8(2).b, "LoadPCX: p.pcx is malformed\n"},
      {"run without its value", PcxHeader(4, 1).U8(0xC2).b, "LoadPCX: p.pcx is malformed\n"},
  };
  for (const Case& c : cases) {
    testsupport::ClearPrints();
    image8_t img;
    EXPECT_FALSE(Image_DecodePCX("p.pcx", c.file, &img)) << c.what;
    EXPECT_EQ(Prints(), c.message) << c.what;
  }
  // The largest accepted size reads.
  std::vector<uint8_t> big = PcxHeader(640, 480).b;
  for (int y = 0; y < 480; ++y) {
    for (int k = 0; k < 10; ++k) big.insert(big.end(), {0xFF, 3});  // 10 runs of 63
    big.insert(big.end(), {0xCA, 4});                               // and 10 more
  }
  image8_t img;
  ASSERT_TRUE(Image_DecodePCX("p.pcx", big, &img));
  EXPECT_EQ(img.width, 640);
  EXPECT_EQ(img.pixels[639], 4);
  testsupport::ClearPrints();
  EXPECT_FALSE(LoadPCX("skins/none.pcx", &img));
  EXPECT_EQ(Prints(), "LoadPCX: Could not open skins/none.pcx\n");
}

TEST_F(Images, WritePcxCodesHighBytesAndReadsBack) {
  const uint8_t pixels[6] = {200, 191, 0, 192, 255, 1};
  uint8_t palette[768];
  for (int i = 0; i < 768; ++i) palette[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> file = WritePCX(pixels, 3, 2, 3, palette);
  EXPECT_LE(file.size(), 2u * 3 * 2 + 897);
  const std::vector<uint8_t> body(file.begin() + 128, file.end() - 769);
  EXPECT_EQ(body, (std::vector<uint8_t>{193, 200, 191, 0, 193, 192, 193, 255, 1}));
  EXPECT_EQ(file[file.size() - 769], 12);
  EXPECT_EQ(file.back(), palette[767]);
  EXPECT_EQ(file[65], 1);   // one plane
  EXPECT_EQ(file[66], 3);   // bytes per line
  EXPECT_EQ(file[68], 2);   // palette type
  image8_t img;
  ASSERT_TRUE(Image_DecodePCX("w.pcx", file, &img));
  EXPECT_EQ(img.pixels, std::vector<uint8_t>(pixels, pixels + 6));
  // A negative stride walks the rows upward.
  std::vector<uint8_t> flipped = WritePCX(pixels + 3, 3, 2, -3, palette);
  ASSERT_TRUE(Image_DecodePCX("w.pcx", flipped, &img));
  EXPECT_EQ(img.pixels, (std::vector<uint8_t>{192, 255, 1, 200, 191, 0}));
}

TEST(Resample, BlendsAndWeighsByAlpha) {
  // 2 x 2 black and white columns enlarged to 4 x 4: the middle columns
  // lie between the two.
  const uint8_t in[16] = {0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255};
  uint8_t out[64];
  Image_Resample(in, 2, 2, out, 4, 4);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[12], 255);
  EXPECT_GT(out[4], 0);
  EXPECT_LT(out[4], 255);
  EXPECT_LT(out[4], out[8]);
  for (int i = 3; i < 64; i += 4) EXPECT_EQ(out[i], 255);
  // A fully transparent red pixel lends no colour to its green neighbour.
  const uint8_t mixed[8] = {255, 0, 0, 0, 0, 255, 0, 255};
  uint8_t half[4];
  Image_Resample(mixed, 2, 1, half, 1, 1);
  EXPECT_EQ(half[0], 0);
  EXPECT_EQ(half[1], 255);
  EXPECT_EQ(half[3], 127);
  // The same size is a copy.
  uint8_t same[16];
  Image_Resample(in, 2, 2, same, 2, 2);
  EXPECT_EQ(0, std::memcmp(same, in, 16));
}

}  // namespace
