// Shared pieces of the world renderer's tests: maps made in code with the
// map builder (the sample maps from their descriptions, small levels from
// text), a view of a map file's lumps for damaging it on purpose, and a
// fixture that starts the core and the refresh and takes their module
// state down after each case.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gl_api.h"
#include "render/gl_texture.h"
#include "render/model.h"
#include "render/render.h"
#include "render/rfile.h"
#include "render/refresh.h"
#include "render/rlocal.h"
#include "sim/bspfile.h"
#include "sim/cmodel.h"
#include "tests/render/gl_recorder.h"
#include "tests/render/render_fixture.h"
#include "tests/support/testsupport.h"
#include "tools/mapbuild/mapbuild.h"

namespace world_test {

inline std::vector<uint8_t> BuildMap(const std::string& text, int version = 29) {
  mapdesc_t d;
  std::string err;
  EXPECT_TRUE(MapDesc_Parse(text, &d, &err)) << err;
  d.version = version;
  mapbuild_output_t out;
  EXPECT_TRUE(MapBuild_Build(d, &out)) << out.error;
  return out.bsp;
}

inline std::vector<uint8_t> BuildSample(const std::string& name, int version = 29) {
  return BuildMap(testsupport::ReadFile(std::string(TARNEX_SOURCE_DIR) + "/data/maps/" + name + ".map"), version);
}

// A small level: a room with a pool, a light, a door and a lit pillar.
inline const char* SMALL_MAP = R"(
world message "small"
default wall=brick1 floor=floor1 ceiling=ceil1
room 0 0 0 512 512 256
solid 256 256 0 320 320 256 tex=stone1
water 64 64 0 192 192 48
light 128 384 128 300
model func_door 400 0 0 416 128 128 tex=door1
entity info_player_start 64 400 24
)";

// Lumps of a map file, and writes into their records.
struct map_bytes_t {
  std::vector<uint8_t> b;
  explicit map_bytes_t(std::vector<uint8_t> bytes) : b(std::move(bytes)) {}
  int32_t Get32(size_t at) const {
    uint32_t u = 0;
    for (int k = 0; k < 4; ++k) u |= static_cast<uint32_t>(b[at + static_cast<size_t>(k)]) << (8 * k);
    return static_cast<int32_t>(u);
  }
  void Set32(size_t at, int64_t v) {
    for (int k = 0; k < 4; ++k) b[at + static_cast<size_t>(k)] = static_cast<uint8_t>((static_cast<uint64_t>(v) >> (8 * k)) & 0xff);
  }
  void Set16(size_t at, int v) {
    b[at] = static_cast<uint8_t>(v & 0xff);
    b[at + 1] = static_cast<uint8_t>((v >> 8) & 0xff);
  }
  void SetFloat(size_t at, float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    Set32(at, u);
  }
  size_t LumpOfs(int lump) const { return static_cast<size_t>(Get32(4 + 8 * static_cast<size_t>(lump))); }
  int LumpLen(int lump) const { return Get32(8 + 8 * static_cast<size_t>(lump)); }
  void SetLump(int lump, int64_t ofs, int64_t len) {
    Set32(4 + 8 * static_cast<size_t>(lump), ofs);
    Set32(8 + 8 * static_cast<size_t>(lump), len);
  }
  // Byte position of field `field` of record i in a lump of recsize records.
  size_t At(int lump, int recsize, int i, int field) const {
    return LumpOfs(lump) + static_cast<size_t>(recsize) * static_cast<size_t>(i) + static_cast<size_t>(field);
  }
  int Count(int lump, int recsize) const { return LumpLen(lump) / recsize; }
  // Texture slot i of the texture lump: its offset from the file start.
  size_t TextureAt(int i) const {
    size_t lump = LumpOfs(LUMP_TEXTURES);
    return lump + static_cast<size_t>(Get32(lump + 4 + 4 * static_cast<size_t>(i)));
  }
  std::string TextureName(int i) const { return reinterpret_cast<const char*>(&b[TextureAt(i)]); }
  int TextureSlot(const std::string& name) const {
    int n = Get32(LumpOfs(LUMP_TEXTURES));
    for (int i = 0; i < n; ++i)
      if (TextureName(i) == name) return i;
    return -1;
  }
  void RenameTexture(int i, const std::string& name) {
    std::memset(&b[TextureAt(i)], 0, 16);
    std::memcpy(&b[TextureAt(i)], name.data(), name.size());
  }
};

// The core on a scratch tree, the refresh's variables and the model table;
// no drawing interface.
class WorldTest : public render_test::RenderTest {
 protected:
  void SetUp() override {
    CM_InvalidateMap();
    RenderTest::SetUp();
    Ref_Init();
  }
  void TearDown() override {
    Mod_ClearAll();
    Ref_Shutdown();
    CM_InvalidateMap();
    RenderTest::TearDown();
  }
  // Loads map bytes as the brush model `name` (the world unless told).
  rmodel_t* LoadMap(const std::string& name, const std::vector<uint8_t>& bytes, bool isworld = true) {
    rmodel_t* m = Mod_ForName(name.c_str());
    m->needload = true;
    Mod_LoadBrushModel(m, bytes, isworld);
    m->needload = false;
    return m;
  }
  // The level as the refresh sees it after a new map.
  rmodel_t* StartLevel(const std::string& name, const std::vector<uint8_t>& bytes) {
    rmodel_t* world = LoadMap(name, bytes);
    Ref_NewMap(world);
    return world;
  }
  // The view of a frame from a point looking along yaw (and pitch).
  void SetView(float x, float y, float z, float yaw, float pitch = 0, float fov = 90) {
    VectorSet(r_refdef.vieworg, x, y, z);
    VectorSet(r_refdef.viewangles, pitch, yaw, 0);
    r_refdef.fov_x = fov;
    r_refdef.fov_y = static_cast<float>(2 * std::atan(std::tan(fov * M_PI_D / 360) * 3 / 4) * 180 / M_PI_D);
    r_refdef.width = 640;
    r_refdef.height = 480;
  }
};

const std::string SAMPLE_TREE = std::string(TARNEX_BINARY_DIR) + "/basedir";

// The refresh on the recording drawing interface: the texture manager, the
// 2D layer and the refresh started on the sample tree, or on the scratch
// tree with the sample tree's palette and graphics WAD copied into it.
class RecordedTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    gl_recorder::Reset();
    gl_recorder::Install();
  }
  void TearDown() override {
    Mod_ClearAll();
    Ref_Shutdown();
    Ref_Stop();
    Tex_Shutdown();
    GL_ClearApi();
    WorldTest::TearDown();
  }
  void StartRefresh(bool scratch) {
    StartOn(SAMPLE_TREE);
    std::vector<uint8_t> palette, wad;
    ASSERT_TRUE(R_LoadFileBytes("gfx/palette.lmp", &palette));
    ASSERT_TRUE(R_LoadFileBytes("gfx.wad", &wad));
    if (scratch) {
      Put("gfx/palette.lmp", palette);
      Put("gfx.wad", wad);
      StartOn(dir_.path());
    }
    Ref_Start(palette.data());
    Ref_InitState();  // the drawing state of a new context
    Ref_Init();
  }
  // Uploads of level 0 into a texture number.
  std::vector<const gl_recorder::upload_t*> UploadsInto(int texnum) const {
    std::vector<const gl_recorder::upload_t*> out;
    for (const auto& u : rec.uploads)
      if (static_cast<int>(u.texture) == texnum && u.level == 0) out.push_back(&u);
    return out;
  }
  static std::array<uint8_t, 4> Colour(int index) {
    return {palette_rgba[index][0], palette_rgba[index][1], palette_rgba[index][2], palette_rgba[index][3]};
  }
  gl_recorder::state_t& rec = gl_recorder::rec;
};

}  // namespace world_test
