// The real window: SDL2 and Mesa's software OpenGL on a virtual X display.
// The window opens with the Part's messages, 2D pictures, fills and text
// are drawn, and the screenshot of the frame holds exactly the palette
// colours of what was drawn where it was drawn; the mode changes to full
// screen and back through vid_restart; the program itself opens, restarts
// and closes its window, and in dedicated mode opens none.
//
// Skipped only when Xvfb is not installed. TARNEX_RENDER_SHOTS=<dir> keeps
// the screenshots there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/cmd.h"
#include "core/fs.h"
#include "platform/gl_api.h"
#include "render/draw.h"
#include "render/gl_texture.h"
#include "render/image.h"
#include "render/render.h"
#include "render/rfile.h"
#include "render/vid.h"
#include "tests/render/render_gl_fixture.h"
#include "tests/render/xvfb.h"

namespace {

namespace fs = std::filesystem;
using render_test::Lmp;
using testsupport::Exec;
using testsupport::Prints;

const std::string SAMPLE_TREE = std::string(TARNEX_BINARY_DIR) + "/basedir";

class Window : public render_test::RenderTest {
 protected:
  static void SetUpTestSuite() { render_test::StartSharedXvfb(); }
  static void TearDownTestSuite() { render_test::StopSharedXvfb(); }

  void SetUp() override {
    TARNEX_USE_SHARED_DISPLAY();
    RenderTest::SetUp();
  }
  void TearDown() override {
    R_ModuleShutdown();
    RenderTest::TearDown();
  }

  void Start(const std::string& basedir, const std::vector<std::string>& args) {
    render_test::CoreOn(basedir, args);
    R_ModuleInit();
  }

  // The frame's screenshot, read back with the project's TGA reader.
  image_rgba_t Shot(const std::string& name) {
    Exec("screenshot " + name + "\n");
    VID_EndFrame();
    EXPECT_NE(Prints().find("Wrote " + name + ".tga\n"), std::string::npos) << Prints();
    const std::string path = std::string(fs_basedir) + "/" + fs_gamedirfile + "/" + name + ".tga";
    if (const char* keep = std::getenv("TARNEX_RENDER_SHOTS")) {
      std::error_code ec;
      fs::copy_file(path, fs::path(keep) / (name + ".tga"), fs::copy_options::overwrite_existing, ec);
    }
    const std::string bytes = testsupport::ReadFile(path);
    image_rgba_t image;
    EXPECT_TRUE(Image_DecodeTGA(name.c_str(), std::vector<uint8_t>(bytes.begin(), bytes.end()), &image));
    return image;
  }

  static std::array<uint8_t, 3> At(const image_rgba_t& image, int x, int y) {
    const uint8_t* p = &image.pixels[(static_cast<size_t>(y) * static_cast<size_t>(image.width) + static_cast<size_t>(x)) * 4];
    return {p[0], p[1], p[2]};
  }
  static std::array<uint8_t, 3> Palette(int index) {
    return {tex_basepal[index * 3], tex_basepal[index * 3 + 1], tex_basepal[index * 3 + 2]};
  }
  // Every pixel of the rectangle has the palette colour.
  static int CountOff(const image_rgba_t& image, int x0, int y0, int w, int h, int index) {
    int off = 0;
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x) off += At(image, x, y) != Palette(index);
    return off;
  }
  // Characters drawn at (x, y) with the game font: opaque glyph pixels in
  // their palette colour, the rest showing what lies beneath (the
  // background index, or any colour when it is negative).
  static int TextMismatches(const image_rgba_t& image, int x, int y, const std::string& text, int background) {
    const uint8_t* font = Draw_GameFont();
    int bad = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      const int c = static_cast<uint8_t>(text[i]);
      for (int py = 0; py < 8; ++py)
        for (int px = 0; px < 8; ++px) {
          const uint8_t v = c == ' ' ? 255 : font[((c >> 4) * 8 + py) * 128 + (c & 15) * 8 + px];
          const auto got = At(image, x + static_cast<int>(i) * 8 + px, y + py);
          if (v != 255) bad += got != Palette(v);
          else if (background >= 0) bad += got != Palette(background);
        }
    }
    return bad;
  }
};

TEST_F(Window, OpensDrawsAndTheScreenshotHoldsWhatWasDrawn) {
  std::vector<uint8_t> holed(16 * 16, 60);
  for (int y = 0; y < 16; ++y) holed[static_cast<size_t>(y * 16 + 8)] = 255;
  Put("gfx/palette.lmp", render_test::TestPalette());
  Put("gfx.wad", render_test::Wad({{"conchars", '@', render_test::TestFont()},
                                   {"dot", 'B', Lmp(16, 16, 77)},
                                   {"holed", 'B', Lmp(16, 16, holed)}}));
  Put("gfx/box.lmp", Lmp(100, 20, 90));
  Start(dir_.path(), {"-window"});
  ASSERT_TRUE(R_Started()) << Prints();
  EXPECT_STREQ(VID_Driver()->name, "sdl");
  EXPECT_NE(Prints().find("Video mode 640x480 initialized.\n"), std::string::npos) << Prints();
  EXPECT_NE(Prints().find("GL_VENDOR: "), std::string::npos);
  EXPECT_NE(Prints().find("GL_RENDERER: "), std::string::npos);
  EXPECT_EQ(window_width, 640);
  EXPECT_EQ(window_height, 480);
  EXPECT_EQ(modestate, MS_WINDOWED);

  gl.ClearColor(0, 0, 0, 1);
  gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  Draw_Begin2D();
  Draw_FillColour(10, 10, 100, 50, 40);
  Draw_FillColour(240, 10, 16, 16, 41);
  Draw_Pic(200, 10, Draw_CachePicWad("dot"));
  Draw_Pic(240, 10, Draw_CachePicWad("holed"));
  Draw_Pic(300, 10, Draw_CachePicFile("gfx/box.lmp"));
  Draw_Text(16, 300, "Tarnex 0.17 {}");
  Draw_Char(16, 320, 200);
  Draw_Text(16, -8, "not drawn");
  const image_rgba_t shot = Shot("first");
  ASSERT_EQ(shot.width, 640);
  ASSERT_EQ(shot.height, 480);

  EXPECT_EQ(CountOff(shot, 10, 10, 100, 50, 40), 0);
  int margin = 0;  // the left margin keeps the clear colour
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 10; ++x) margin += At(shot, x, y) != (std::array<uint8_t, 3>{0, 0, 0});
  EXPECT_EQ(margin, 0);
  EXPECT_EQ(CountOff(shot, 200, 10, 16, 16, 77), 0);
  // The transparent column lets the fill beneath show through.
  EXPECT_EQ(CountOff(shot, 248, 10, 1, 16, 41), 0);
  EXPECT_EQ(CountOff(shot, 240, 10, 7, 16, 60), 0);
  EXPECT_EQ(CountOff(shot, 300, 10, 100, 20, 90), 0);
  EXPECT_EQ(At(shot, 400, 10), (std::array<uint8_t, 3>{0, 0, 0}));
  EXPECT_EQ(TextMismatches(shot, 16, 300, "Tarnex 0.17 {}", -1), 0);
  EXPECT_EQ(TextMismatches(shot, 16, 320, std::string(1, static_cast<char>(200)), -1), 0);
  int lit = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 16; x < 16 + 8 * 14; ++x) lit += At(shot, x, y + 300) != (std::array<uint8_t, 3>{0, 0, 0});
  EXPECT_GT(lit, 100);
  int top = 0;
  for (int x = 0; x < 640; ++x) top += At(shot, x, 0) != (std::array<uint8_t, 3>{0, 0, 0});
  EXPECT_EQ(top, 0) << "text at y = -8 draws nothing";

  // A darkened frame: every channel at 30% (rounded either way).
  gl.Clear(GL_COLOR_BUFFER_BIT);
  Draw_Begin2D();
  Draw_FillColour(0, 0, 640, 480, 200);
  Draw_DarkenScreen();
  const image_rgba_t dark = Shot("dark");
  const auto c = At(dark, 320, 240);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(c[static_cast<size_t>(i)], Palette(200)[static_cast<size_t>(i)] * 0.3, 1.0) << i;
}

TEST_F(Window, FullScreenThroughRestartAndBack) {
  Start(SAMPLE_TREE, {"-window"});
  ASSERT_TRUE(R_Started());
  ASSERT_GE(nummodes, 2) << "the virtual display lists its one mode";
  EXPECT_EQ(Exec("vid_modelist\n").substr(0, 4), " 1: ");
  const int textures = Tex_NumTextures();

  Exec("gl_mode 1; vid_restart\n");
  EXPECT_NE(Prints().find("Video mode " + std::string(modelist[1].description) + " initialized.\n"), std::string::npos)
      << Prints();
  EXPECT_EQ(modestate, MS_FULLDIB);
  EXPECT_EQ(window_width, modelist[1].width);
  EXPECT_EQ(Tex_NumTextures(), textures);
  gl.Clear(GL_COLOR_BUFFER_BIT);
  Draw_Begin2D();
  Draw_FillColour(0, 0, vid.width, vid.height, 12);
  const image_rgba_t full = Shot("full");
  EXPECT_EQ(full.width, modelist[1].width);
  EXPECT_EQ(full.height, modelist[1].height);
  EXPECT_EQ(At(full, full.width - 1, full.height - 1), Palette(12)) << "the virtual screen covers the whole window";

  Exec("gl_mode 0; vid_restart\n");
  EXPECT_EQ(modestate, MS_WINDOWED);
  EXPECT_EQ(window_width, 640);
  EXPECT_EQ(vid.width, 640);

  // Closing and opening again in the same process.
  R_ModuleShutdown();
  EXPECT_FALSE(VID_HasContext());
  R_ModuleInit();
  EXPECT_TRUE(R_Started());
}

TEST_F(Window, SampleTreeConsoleBackgroundStatusBarAndText) {
  Start(SAMPLE_TREE, {"-window"});
  ASSERT_TRUE(R_Started());
  gl.Clear(GL_COLOR_BUFFER_BIT);
  Draw_Begin2D();
  pic_t* conback = Draw_CachePicFile("gfx/conback.lmp");
  ASSERT_NE(conback, nullptr);
  Draw_PicStretchedAlpha(0, 0, vid.width, vid.height / 2, conback, 0.8f);
  Draw_Text(8, 200, "]map arena");
  Draw_Text(8, 210, "Tarnex 0.17 console text 0123456789");
  pic_t* sbar = Draw_CachePicWad("sbar");
  ASSERT_NE(sbar, nullptr);
  Draw_Pic((vid.width - sbar->width) / 2, vid.height - sbar->height, sbar);
  Draw_Crosshair(2, 0, 0, {0, 0, vid.width, vid.height - sbar->height});
  Draw_Pic(vid.width - 40, 8, Draw_CachePicWad("disc"));
  const image_rgba_t shot = Shot("sample");
  EXPECT_EQ(TextMismatches(shot, 8, 210, "Tarnex 0.17 console text 0123456789", -1), 0);
  // The lower half holds only the status bar: rows above it are the clear
  // colour, red.
  EXPECT_EQ(At(shot, 320, 300), (std::array<uint8_t, 3>{255, 0, 0}));
  int conback_pixels = 0;
  for (int x = 0; x < 640; x += 4) conback_pixels += At(shot, x, 20) != (std::array<uint8_t, 3>{255, 0, 0});
  EXPECT_GT(conback_pixels, 100);
}

// The program itself, as a separate process on the virtual display.
TEST_F(Window, ProgramOpensRestartsAndClosesItsWindow) {
  setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
  auto r = testsupport::RunProcess(TARNEX_EXE, {"-basedir", SAMPLE_TREE, "-window", "+vid_modelist", "+vid_restart", "+quit"}, "", 60);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string line = "Video mode 640x480 initialized.\n";
  const size_t first = r.out.find(line);
  ASSERT_NE(first, std::string::npos) << r.out;
  EXPECT_NE(r.out.find(line, first + 1), std::string::npos) << "vid_restart sets the mode again";
  EXPECT_NE(r.out.find("GL_VERSION: "), std::string::npos);
  EXPECT_NE(r.out.find(" 1: "), std::string::npos);

  dir_.write("ks/server.cfg", "");
  r = testsupport::RunProcess(TARNEX_EXE, {"-dedicated", "-basedir", dir_.path(), "+quit"}, "", 60);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.find("Video"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("GL_"), std::string::npos) << r.out;
}

}  // namespace
