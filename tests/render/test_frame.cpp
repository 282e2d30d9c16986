// Whole frames of the arena in a real window (SDL2 and Mesa's software
// OpenGL on a virtual X display), read back through `screenshot`: the
// view from the start point with a player model and an explosion sprite,
// the sky and the lit floor in the colours of their textures, the same
// picture from both drawing paths and from the two-pass fallback, a
// dynamic light and a light style changing what the floor shows.
//
// Skipped only when Xvfb is not installed. TARNEX_RENDER_SHOTS=<dir> keeps
// the screenshots there.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>

#include <unistd.h>

#include "core/cmd.h"
#include "core/fs.h"
#include "platform/gl_api.h"
#include "render/gl_texture.h"
#include "render/image.h"
#include "render/render.h"
#include "render/vid.h"
#include "tests/render/world_fixture.h"
#include "tests/render/xvfb.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Exec;
using testsupport::Prints;
using rgb_t = std::array<uint8_t, 3>;
using world_test::SAMPLE_TREE;

class Frame : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { render_test::StartSharedXvfb(); }
  static void TearDownTestSuite() { render_test::StopSharedXvfb(); }

  void SetUp() override {
    TARNEX_USE_SHARED_DISPLAY();
    CM_InvalidateMap();
    // Screenshots go to a scratch game directory above the sample tree.
    const std::string game = "frametest" + std::to_string(getpid());
    testsupport::CoreInit({"", "-basedir", SAMPLE_TREE, "-window", "-game", game}, 48 << 20);
    shots_ = SAMPLE_TREE + "/" + game;
    FS_InitSearchPaths();
    R_ModuleInit();
    ASSERT_TRUE(R_Started()) << Prints();
    Ref_Init();
  }
  void TearDown() override {
    Mod_ClearAll();
    Ref_Shutdown();
    R_ModuleShutdown();
    std::error_code ec;
    fs::remove_all(shots_, ec);
  }

  // The arena as the client would set it up, the view at the start point.
  void StartArena() {
    world_ = Ref_LoadModel("maps/arena.bsp", true, true);
    ASSERT_NE(world_, nullptr);
    Ref_NewMap(world_);
    r_refdef = refview_t{};
    r_refdef.width = static_cast<float>(vid.width);
    r_refdef.height = static_cast<float>(vid.height);
    VectorSet(r_refdef.vieworg, 128, 320, 24 + 22);  // info_player_start, eye height
    VectorSet(r_refdef.viewangles, 0, 0, 0);
    r_refdef.fov_x = 90;
    r_refdef.fov_y = static_cast<float>(2 * std::atan(std::tan(M_PI_D / 4) * vid.height / vid.width) * 180 / M_PI_D);
    r_refdef.time = 1.0;
    r_refdef.viewentity = 1;
    for (int i = 0; i < MAX_LIGHTSTYLES; ++i) {
      r_refdef.lightstyles[i].length = 1;
      r_refdef.lightstyles[i].map[0] = 'm';
    }
  }

  void AddModelAndSprite() {
    rentity_t player{};
    player.model = Ref_LoadModel("progs/player.mdl", true, false);
    VectorSet(player.origin, 300, 320, 24);
    VectorSet(player.angles, 0, 180, 0);  // facing the eye
    Ref_AddEntity(player);
    rentity_t explosion{};
    explosion.model = Ref_LoadModel("progs/s_explod.spr", true, false);
    VectorSet(explosion.origin, 300, 250, 60);
    Ref_AddEntity(explosion);
  }

  image_rgba_t Draw(const std::string& name) {
    gl.ClearColor(0, 0, 0, 1);
    gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    Ref_PushLights();
    R_RenderView();
    Exec("screenshot " + name + "\n");
    VID_EndFrame();
    EXPECT_NE(Prints().find("Wrote " + name + ".tga\n"), std::string::npos) << Prints();
    const std::string path = shots_ + "/" + name + ".tga";
    if (const char* keep = std::getenv("TARNEX_RENDER_SHOTS")) {
      std::error_code ec;
      fs::copy_file(path, fs::path(keep) / (name + ".tga"), fs::copy_options::overwrite_existing, ec);
    }
    const std::string bytes = testsupport::ReadFile(path);
    image_rgba_t image;
    EXPECT_TRUE(Image_DecodeTGA(name.c_str(), std::vector<uint8_t>(bytes.begin(), bytes.end()), &image));
    EXPECT_EQ(image.width, window_width);
    EXPECT_EQ(image.height, window_height);
    return image;
  }

  static rgb_t At(const image_rgba_t& image, int x, int y) {
    const uint8_t* p = &image.pixels[(static_cast<size_t>(y) * static_cast<size_t>(image.width) + static_cast<size_t>(x)) * 4];
    return {p[0], p[1], p[2]};
  }
  static rgb_t Palette(int index) {
    return {palette_rgba[index][0], palette_rgba[index][1], palette_rgba[index][2]};
  }
  static rgb_t Bright(int index) {
    return {palette_rgba_bright[index][0], palette_rgba_bright[index][1], palette_rgba_bright[index][2]};
  }
  // Pixels of the rectangle that differ between two frames by more than tol.
  static int Differ(const image_rgba_t& a, const image_rgba_t& b, int x0, int y0, int w, int h, int tol) {
    int n = 0;
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x) {
        const rgb_t p = At(a, x, y), q = At(b, x, y);
        for (int k = 0; k < 3; ++k)
          if (std::abs(p[static_cast<size_t>(k)] - q[static_cast<size_t>(k)]) > tol) {
            ++n;
            break;
          }
      }
    return n;
  }

  rmodel_t* world_ = nullptr;
  std::string shots_;
};

// Floor rows of the start view: the floor a few dozen units ahead.
constexpr int FLOOR_Y0 = 440, FLOOR_ROWS = 40, FLOOR_X0 = 200, FLOOR_COLS = 240;
// Sky rows: the hall's open ceiling on both sides of the pillar, short of
// the south wall that rises into the top right corner.
constexpr int SKY_ROWS = 24;
bool InSkyColumns(int x) { return (x >= 20 && x < 170) || (x >= 300 && x < 440); }

TEST_F(Frame, ArenaFromTheStartPointWithAModelAndASprite) {
  StartArena();
  const image_rgba_t empty = Draw("arena_empty");
  AddModelAndSprite();
  const image_rgba_t shot = Draw("arena");

  // Not blank: many colours, nothing left of the clear colour.
  std::set<uint32_t> colours;
  int black = 0;
  for (int y = 0; y < shot.height; ++y)
    for (int x = 0; x < shot.width; ++x) {
      const rgb_t c = At(shot, x, y);
      colours.insert(static_cast<uint32_t>(c[0] << 16 | c[1] << 8 | c[2]));
      black += c == rgb_t{0, 0, 0};
    }
  EXPECT_GT(colours.size(), 200u);
  EXPECT_LT(black, shot.width * shot.height / 100);

  // The sky: the blue of its texture's row, never lit.
  int sky = 0, sky_blue = 0;
  for (int y = 0; y < SKY_ROWS; ++y)
    for (int x = 0; x < shot.width; ++x) {
      if (!InSkyColumns(x)) continue;
      const rgb_t c = At(shot, x, y);
      ++sky;
      sky_blue += c[2] > c[0] && c[2] > c[1] && c[2] > 60;
    }
  EXPECT_GT(sky_blue, sky * 95 / 100) << sky_blue << " of " << sky;

  // The lit floor: the sand of its texture's row, darker and lighter with
  // the light maps, never brighter than the brightened texture.
  int floor = 0, sand = 0, lo = 255, hi = 0;
  for (int y = FLOOR_Y0; y < FLOOR_Y0 + FLOOR_ROWS; ++y)
    for (int x = FLOOR_X0; x < FLOOR_X0 + FLOOR_COLS; ++x) {
      const rgb_t c = At(shot, x, y);
      ++floor;
      if (c[0] == 0) continue;
      const double g = static_cast<double>(c[1]) / c[0], b = static_cast<double>(c[2]) / c[0];
      sand += g > 0.78 && g < 0.97 && b > 0.55 && b < 0.85;
      lo = std::min<int>(lo, c[0]);
      hi = std::max<int>(hi, c[0]);
    }
  EXPECT_GT(sand, floor * 85 / 100) << sand << " of " << floor;
  EXPECT_GT(hi - lo, 10) << "light varies over the floor";

  // The model and the sprite where they stand, and nothing else moved.
  EXPECT_GT(Differ(empty, shot, 295, 230, 50, 90, 8), 1000) << "the player model";
  EXPECT_GT(Differ(empty, shot, 410, 180, 80, 80, 8), 500) << "the explosion";
  EXPECT_EQ(Differ(empty, shot, 0, 0, 150, 480, 0), 0);
  EXPECT_EQ(Differ(empty, shot, 540, 0, 100, 480, 0), 0);
}

// With the cheats' full light and nearest filtering the floor shows its
// texture's own brightened palette colours, and the flat sky its index.
TEST_F(Frame, FlatSkyAndFullLightShowExactPaletteColours) {
  StartArena();
  r_refdef.cheats_allowed = true;
  Exec("r_fullbright 1; r_fastsky 1; r_skycolor 140; gl_texturemode GL_NEAREST\n");
  Ref_NewMap(world_);  // light maps built at full light
  const image_rgba_t shot = Draw("arena_flat");
  int sky_off = 0;
  for (int y = 0; y < SKY_ROWS; ++y)
    for (int x = 0; x < shot.width; ++x)
      if (InSkyColumns(x)) sky_off += At(shot, x, y) != Palette(140);
  EXPECT_EQ(sky_off, 0);
  // Sand (row 1) and the grey grout between tiles (row 0).
  std::set<rgb_t> allowed;
  for (int i = 0; i < 32; ++i) allowed.insert(Bright(i));
  int off = 0;
  for (int y = FLOOR_Y0; y < FLOOR_Y0 + FLOOR_ROWS; ++y)
    for (int x = FLOOR_X0; x < FLOOR_X0 + FLOOR_COLS; ++x) off += !allowed.count(At(shot, x, y));
  EXPECT_EQ(off, 0);
}

// The texture-sorted path, the combined path through the second unit and
// its two-pass fallback draw the same picture.
TEST_F(Frame, BothDrawingPathsAndTheFallbackAgree) {
  StartArena();
  ASSERT_TRUE(gl_mtexable) << "Mesa offers the second texture unit";
  Exec("gl_texsort 1\n");
  const image_rgba_t sorted = Draw("path_sorted");
  Exec("gl_texsort 0\n");
  const image_rgba_t combined = Draw("path_combined");
  gl_mtexable = false;
  const image_rgba_t twopass = Draw("path_twopass");
  gl_mtexable = true;
  const int total = sorted.width * sorted.height;
  EXPECT_LT(Differ(sorted, combined, 0, 0, sorted.width, sorted.height, 3), total / 200);
  EXPECT_LT(Differ(sorted, twopass, 0, 0, sorted.width, sorted.height, 3), total / 200);
}

// The pool from its edge: the water warped and blue, moving with time.
TEST_F(Frame, WaterInThePoolRoom) {
  StartArena();
  VectorSet(r_refdef.vieworg, 1472, 470, 46);
  VectorSet(r_refdef.viewangles, 50, 270, 0);  // down and south, over the water
  const image_rgba_t a = Draw("pool");
  int water = 0, blue = 0;
  for (int y = 200; y < 280; ++y)
    for (int x = 280; x < 360; ++x) {
      const rgb_t c = At(a, x, y);
      ++water;
      blue += c[2] > c[0] + 20 && c[2] > c[1];
    }
  EXPECT_GT(blue, water * 9 / 10) << blue << " of " << water;
  r_refdef.time += 0.5;
  const image_rgba_t b = Draw("pool_later");
  EXPECT_GT(Differ(a, b, 280, 200, 80, 80, 4), 500) << "the warp moves";
}

// Light that changes: a style going dark and a dynamic light near the floor.
TEST_F(Frame, LightStylesAndDynamicLightsChangeTheFloor) {
  StartArena();
  const image_rgba_t normal = Draw("light_normal");
  auto floor_sum = [](const image_rgba_t& im) {
    long sum = 0;
    for (int y = FLOOR_Y0; y < FLOOR_Y0 + FLOOR_ROWS; ++y)
      for (int x = FLOOR_X0; x < FLOOR_X0 + FLOOR_COLS; ++x) sum += At(im, x, y)[0];
    return sum;
  };
  rdlight_t light{};
  VectorSet(light.origin, 200, 320, 16);
  light.radius = 250;
  light.colour = 0;
  Ref_AddLight(light);
  const image_rgba_t lit = Draw("light_dynamic");
  EXPECT_GT(floor_sum(lit), floor_sum(normal) * 11 / 10);
  // Gone again next frame: the floor is as it was.
  Ref_ClearLists();
  r_refdef.time += 0.1;
  const image_rgba_t after = Draw("light_after");
  EXPECT_EQ(Differ(normal, after, FLOOR_X0, FLOOR_Y0, FLOOR_COLS, FLOOR_ROWS, 0), 0);
  // Style 0 going dark darkens the floor, and only changed rows are sent.
  r_refdef.lightstyles[0].map[0] = 'a';
  const int uploads = rs.c_lightmap_uploads;
  const image_rgba_t dark = Draw("light_dark");
  EXPECT_LT(floor_sum(dark), floor_sum(normal) / 4);
  EXPECT_GT(rs.c_lightmap_uploads, uploads);
  const int settled = rs.c_lightmap_uploads;
  Draw("light_dark_again");
  EXPECT_EQ(rs.c_lightmap_uploads, settled) << "no style changed: nothing sent";
}

}  // namespace
