// The renderer's tests on the recording drawing interface: the core on a
// scratch tree, the recorder in the GL table, a palette whose entries are
// easy to tell apart, and the module state of textures, the 2D layer and
// the video layer taken down after each case.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "core/fs.h"
#include "platform/gl_api.h"
#include "render/draw.h"
#include "render/gl_texture.h"
#include "render/render.h"
#include "render/vid.h"
#include "tests/render/gl_recorder.h"
#include "tests/render/render_fixture.h"
#include "tools/gfx/gfx_internal.h"

namespace render_test {

// Entry i is (i, 255 - i, 3i mod 256): no two entries alike.
inline std::vector<uint8_t> TestPalette() {
  std::vector<uint8_t> p(768);
  for (int i = 0; i < 256; ++i) {
    p[static_cast<size_t>(i * 3)] = static_cast<uint8_t>(i);
    p[static_cast<size_t>(i * 3 + 1)] = static_cast<uint8_t>(255 - i);
    p[static_cast<size_t>(i * 3 + 2)] = static_cast<uint8_t>((i * 3) & 255);
  }
  return p;
}

inline std::array<uint8_t, 4> Rgba(int index, int alpha = 255) {
  const std::vector<uint8_t> p = TestPalette();
  return {p[static_cast<size_t>(index * 3)], p[static_cast<size_t>(index * 3 + 1)], p[static_cast<size_t>(index * 3 + 2)],
          static_cast<uint8_t>(alpha)};
}

// A picture lump or .lmp file: width, height, pixels.
inline std::vector<uint8_t> Lmp(int w, int h, const std::vector<uint8_t>& pixels) {
  return bytes_t().I32(w).I32(h).Raw(pixels).b;
}
inline std::vector<uint8_t> Lmp(int w, int h, uint8_t v) {
  return Lmp(w, h, std::vector<uint8_t>(static_cast<size_t>(w * h), v));
}

// A WAD2 of named lumps (type 'B' pictures or '@' raw data), by the
// project's own WAD writer.
inline std::vector<uint8_t> Wad(const std::vector<std::tuple<std::string, uint8_t, std::vector<uint8_t>>>& lumps) {
  std::vector<gfx_lump_t> out;
  for (const auto& [name, type, data] : lumps) out.push_back({name, type, data});
  return Gfx_WriteWad(out);
}

// The core started again on basedir with these arguments after "-basedir",
// the search path mounted, the prints so far dropped.
inline void CoreOn(const std::string& basedir, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"", "-basedir", basedir};
  all.insert(all.end(), args.begin(), args.end());
  testsupport::CoreInit(all, 32 << 20);
  FS_InitSearchPaths();
  testsupport::ClearPrints();
}

// A 128 x 128 game font: glyph g has the colour 16 + (g mod 200) on its
// pixels where (x + y + g) is odd, and is transparent (0) elsewhere.
inline std::vector<uint8_t> TestFont() {
  std::vector<uint8_t> s(128 * 128);
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 128; ++x) {
      const int g = (y / 8) * 16 + x / 8;
      s[static_cast<size_t>(y * 128 + x)] = ((x + y + g) & 1) ? static_cast<uint8_t>(16 + g % 200) : 0;
    }
  return s;
}

// An uncompressed 32-bit TGA, rows top first.
inline std::vector<uint8_t> Tga32(int w, int h, const std::array<uint8_t, 4>& rgba) {
  bytes_t b;
  b.U8(0).U8(0).U8(2).U16(0).U16(0).U8(0).U16(0).U16(0).U16(w).U16(h).U8(32).U8(0x28);
  for (int i = 0; i < w * h; ++i) b.U8(rgba[2]).U8(rgba[1]).U8(rgba[0]).U8(rgba[3]);
  return b.b;
}

// The recorder in the GL table and the test palette in the texture
// manager; no window.
class GLTest : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    gl_recorder::Reset();
    gl_recorder::Install();
  }
  void TearDown() override {
    Ref_Stop();
    Tex_Shutdown();
    VID_Shutdown();
    GL_ClearApi();
    RenderTest::TearDown();
  }
  // The texture manager alone.
  void StartTextures() {
    Tex_BuildPalettes(TestPalette().data());
    Tex_Init();
  }
  // The scratch tree's palette and a gfx.wad holding the test font and lumps.
  void WriteTree(std::vector<std::tuple<std::string, uint8_t, std::vector<uint8_t>>> lumps = {}) {
    Put("gfx/palette.lmp", TestPalette());
    lumps.push_back({"conchars", '@', TestFont()});
    Put("gfx.wad", Wad(lumps));
  }
  gl_recorder::state_t& rec = gl_recorder::rec;
};

}  // namespace render_test
