// The map file helpers both loaders share: lump bounds in 64 bits,
// visibility row decoding bounded by its lump and its row, texture headers
// with their names and sizes, face extents.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sim/bspfile.h"

namespace {

TEST(BspFile, LumpsMustLieInTheFile) {
  dheader_t h{};
  h.version = BSPVERSION;
  // Each lump starts as an empty extent at the end of the header, which is valid, so in the cases
  // below only LUMP_NODES can be the index returned.
  for (auto& l : h.lumps) l = {BSP_HEADER_SIZE, 0};
  EXPECT_EQ(BSP_FindBadLump(h, BSP_HEADER_SIZE), -1);
  // A lump may end exactly at the file's end: 124 + 100 = 224 passes, 124 + 101 = 225 does not.
  // Being empty does not excuse an offset past the end, so 1000 passes in a 1000-byte file and
  // 1001 fails.
  struct case_t {
    int32_t ofs, len;
    size_t filesize;
    bool bad;
  } cases[] = {
      {124, 100, 224, false},          {124, 101, 224, true},       {-4, 4, 1000, true},
      {124, -1, 1000, true},           {0x7fffffff, 0x7fffffff, 1000, true},  // would wrap in 32 bits
      {1000, 0, 1000, false},          {1001, 0, 1000, true},
  };
  for (const case_t& c : cases) {
    h.lumps[LUMP_NODES] = {c.ofs, c.len};
    EXPECT_EQ(BSP_FindBadLump(h, c.filesize), c.bad ? LUMP_NODES : -1) << c.ofs << "+" << c.len;
  }
  // 48 bytes make two nodes of 24. At 50 the remainder of 2 gives -1 instead of a count rounded
  // down.
  h.lumps[LUMP_NODES] = {124, 48};
  EXPECT_EQ(BSP_LumpCount(h, LUMP_NODES, DNODE_SIZE), 2);
  h.lumps[LUMP_NODES] = {124, 50};
  EXPECT_EQ(BSP_LumpCount(h, LUMP_NODES, DNODE_SIZE), -1);
}

// A nonzero byte stands for itself, and a zero byte is followed by the length of a run of zeros:
// 01 00 03 04 unpacks to 01 00 00 00 04. A row counts as complete once it is full, even if the run
// had more to give; when input runs out first, the rest of the row is zeros and the result is
// false.
TEST(BspFile, VisibilityRowsStayInTheirBounds) {
  struct case_t {
    const char* what;
    std::vector<uint8_t> lump;
    int32_t ofs;
    int rowbytes;
    std::vector<uint8_t> row;
    bool complete;
  } cases[] = {
      {"bytes copied", {0x81, 0x02, 0xff}, 0, 3, {0x81, 0x02, 0xff}, true},
      {"zero run", {0x01, 0x00, 0x03, 0x04}, 0, 5, {0x01, 0, 0, 0, 0x04}, true},
      {"run cut at the row's end", {0x05, 0x00, 0xff}, 0, 4, {0x05, 0, 0, 0}, true},
      {"from an offset", {0xaa, 0x07, 0x08}, 1, 2, {0x07, 0x08}, true},
      {"input ends early", {0x09}, 0, 3, {0x09, 0, 0}, false},
      {"count byte missing", {0x09, 0x00}, 0, 3, {0x09, 0, 0}, false},
      {"offset outside", {0x09}, 5, 2, {0, 0}, false},
      {"negative offset", {0x09}, -7, 2, {0, 0}, false},
  };
  for (const case_t& c : cases) {
    // The 0xee fill does two jobs: the four extra bytes reveal a write past the row, and inside
    // the row it shows that the decoder writes the zeros itself, even for a bad offset.
    std::vector<uint8_t> out(static_cast<size_t>(c.rowbytes) + 4, 0xee);
    bool ok = BSP_DecompressVis(c.lump, c.ofs, out.data(), c.rowbytes);
    EXPECT_EQ(ok, c.complete) << c.what;
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + c.rowbytes), c.row) << c.what;
    for (size_t i = static_cast<size_t>(c.rowbytes); i < out.size(); ++i) EXPECT_EQ(out[i], 0xee) << c.what << ": wrote past the row";
  }
}

// Builds a lump with one texture: the count at 0, its offset at 4, then the header at 8 with name,
// width at 24 and height at 28. All 16 bytes of the name are read, terminator or not.
std::vector<uint8_t> MiptexLump(const char name[16], uint32_t w, uint32_t h, size_t pixels) {
  std::vector<uint8_t> lump(8 + MIPTEX_HEADER_SIZE + pixels, 0);
  int32_t one = 1, ofs = 8;
  std::memcpy(lump.data(), &one, 4);
  std::memcpy(lump.data() + 4, &ofs, 4);
  std::memcpy(lump.data() + 8, name, 16);
  std::memcpy(lump.data() + 24, &w, 4);
  std::memcpy(lump.data() + 28, &h, 4);
  return lump;
}

TEST(BspFile, TextureHeaders) {
  // A name with no terminator is cut to 15 characters.
  const char full[16] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p'};
  // Four mip levels, each a quarter of the one before, take 1 + 1/4 + 1/16 + 1/64 = 85/64 of the
  // base size, here 2720 bytes.
  std::vector<uint8_t> lump = MiptexLump(full, 64, 32, 64 * 32 * 85 / 64);
  ASSERT_EQ(BSP_MiptexCount(lump), 1);
  miptex_t mt;
  ASSERT_TRUE(BSP_ReadMiptex(lump, BSP_MiptexOffset(lump, 0), &mt));
  EXPECT_STREQ(mt.name, "abcdefghijklmno");
  EXPECT_EQ(BSP_MiptexDataSize(mt, BSPVERSION), 64 * 32 * 85 / 64);
  EXPECT_EQ(BSP_MiptexDataSize(mt, HL_BSPVERSION), 64 * 32 * 85 / 64 + 770);
  // Only 39 bytes remain from this offset, one short of a header.
  EXPECT_FALSE(BSP_ReadMiptex(lump, static_cast<int32_t>(lump.size()) - 39, &mt));
  EXPECT_FALSE(BSP_ReadMiptex(lump, -1, &mt));

  // Sides must be nonzero multiples of 16 and have an upper limit: 4096 passes, while 4112 is
  // refused although 16 divides it.
  struct size_t_case {
    uint32_t w, h;
    int64_t size;
  } sizes[] = {{16, 16, 340}, {24, 16, -1}, {0, 16, -1}, {4096, 16, 4096 * 16 * 85 / 64}, {4112, 16, -1}, {16, 0x80000000u, -1}};
  for (const auto& c : sizes) {
    miptex_t m{};
    m.width = c.w;
    m.height = c.h;
    EXPECT_EQ(BSP_MiptexDataSize(m, BSPVERSION), c.size) << c.w << "x" << c.h;
  }
  // A directory count the lump cannot hold.
  std::vector<uint8_t> small(8, 0);
  // Eight bytes hold the count and a single offset, while 100 offsets would need 404.
  int32_t many = 100;
  std::memcpy(small.data(), &many, 4);
  EXPECT_EQ(BSP_MiptexCount(small), -1);
  many = -1;
  std::memcpy(small.data(), &many, 4);
  EXPECT_EQ(BSP_MiptexCount(small), -1);
}

TEST(BspFile, SurfaceExtents) {
  dtexinfo_t t{};
  t.vecs[0][0] = 1;   // s = x
  t.vecs[1][1] = -1;  // t = -y
  t.vecs[1][3] = 8;
  std::vector<dvertex_t> v = {{{-20, 0, 0}}, {{100, 0, 0}}, {{100, 40, 0}}, {{-20, 40, 0}}};
  int mins[2], ext[2];
  BSP_SurfaceExtents(t, v, mins, ext);
  EXPECT_EQ(mins[0], -32);  // floor(-20 / 16) * 16
  // The far edge rounds up to a multiple of 16, so 100 becomes 112.
  EXPECT_EQ(ext[0], 112 + 32);
  EXPECT_EQ(mins[1], -32);  // t from -32 to 8
  // The top value 8 rounds up to 16, and 16 + 32 = 48.
  EXPECT_EQ(ext[1], 48);
  // Absurd coordinates neither overflow nor pass as small.
  std::vector<dvertex_t> huge = {{{-3e38f, 0, 0}}, {{3e38f, 0, 0}}, {{0, 1, 0}}};
  // The span of 6e38 is beyond a float and far beyond an int, yet the extent must still come out
  // above the limit it is compared with.
  BSP_SurfaceExtents(t, huge, mins, ext);
  EXPECT_GT(ext[0], MAX_FACE_EXTENT);
}

}  // namespace
