// Without a window: dedicated mode starts no video at all, -headless and a
// missing display run on the null back end (variables and commands exist,
// nothing opens, every drawing call does nothing), and the program keeps
// running in both.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "core/cmd.h"
#include "core/fs.h"
#include "core/host.h"
#include "platform/gl_api.h"
#include "render/draw.h"
#include "render/render.h"
#include "render/vid.h"
#include "tests/render/render_gl_fixture.h"

namespace {

using testsupport::Exec;
using testsupport::Prints;

class Headless : public render_test::RenderTest {
 protected:
  void SetUp() override {
    // No display of any kind.
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) unsetenv(v);
    RenderTest::SetUp();
  }
  void TearDown() override {
    R_ModuleShutdown();
    dedicated = false;
    RenderTest::TearDown();
  }
  void Start(const std::vector<std::string>& args) {
    render_test::CoreOn(dir_.path(), args);
    dedicated = std::find(args.begin(), args.end(), "-dedicated") != args.end();
    R_ModuleInit();
  }
  // Every 2D entry point, which must all do nothing.
  static void DrawEverything() {
    Draw_Begin2D();
    Draw_Text(0, 0, "text");
    Draw_Char(0, 0, 'a');
    Draw_CharWide(0, 0, 0x410);
    Draw_FillColour(0, 0, 8, 8, 1);
    Draw_DarkenScreen();
    Draw_Crosshair(3, 0, 0, {0, 0, 640, 480});
    EXPECT_EQ(Draw_CachePicFile("gfx/conback.lmp"), nullptr);
    EXPECT_EQ(Draw_CachePicWad("disc"), nullptr);
    VID_EndFrame();
    VID_PumpEvents();
  }
};

TEST_F(Headless, DedicatedStartsNoVideo) {
  Start({"-dedicated"});
  EXPECT_EQ(VID_Driver(), nullptr);
  EXPECT_FALSE(R_Started());
  EXPECT_FALSE(Cmd_Exists("vid_restart"));
  EXPECT_FALSE(Cmd_Exists("screenshot"));
  EXPECT_EQ(gl.Begin, nullptr);
  EXPECT_EQ(Prints(), "");
  DrawEverything();
}

TEST_F(Headless, NullBackEndWhenAskedOrWithoutADisplay) {
  for (const auto& args : {std::vector<std::string>{"-headless"}, std::vector<std::string>{}}) {
    Start(args);
    const std::string what = ::testing::PrintToString(args);
    EXPECT_EQ(Prints().find("Video: no display; running without a window\n") != std::string::npos, args.empty())
        << what << Prints();
    ASSERT_NE(VID_Driver(), nullptr) << what;
    EXPECT_STREQ(VID_Driver()->name, "null") << what;
    EXPECT_FALSE(VID_Driver()->draws);
    EXPECT_FALSE(VID_HasContext());
    EXPECT_FALSE(R_Started());
    EXPECT_EQ(gl.Begin, nullptr);
    // The settings of a windowed client still exist and the 2D layout has
    // its screen.
    EXPECT_NE(Cvar_FindVar("vid_vsync"), nullptr);
    EXPECT_EQ(vid.width, 640);
    EXPECT_EQ(vid.height, 480);
    EXPECT_EQ(Exec("vid_restart\n"), "vid_restart: no window\n");
    EXPECT_EQ(Exec("vid_modelist\n"), "");
    DrawEverything();
    R_ModuleShutdown();
  }
}

TEST_F(Headless, ClientWithoutADisplayKeepsRunning) {
  setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
  auto r = testsupport::RunProcess(TARNEX_EXE, {"-basedir", dir_.path(), "+echo", "stillhere", "+quit"}, "", 30);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("Video: no display; running without a window\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("stillhere"), std::string::npos);
}

}  // namespace
