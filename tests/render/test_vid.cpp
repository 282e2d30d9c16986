// The video layer on a fake display: the mode list and the choice among
// its modes from the command line, window placement, the virtual screen,
// gamma ramps through activation changes, the end of a frame (swap
// interval, mouse capture), vid_restart, the window title, the close
// button, multitexture, and screenshots and snapshots written from what
// the drawing interface reads back.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/cmd.h"
#include "core/fs.h"
#include "render/image.h"
#include "render/screenshot.h"
#include "render/vid.h"
#include "tests/render/fake_video.h"
#include "tests/render/render_gl_fixture.h"

namespace {

using fake_video::fv;
using testsupport::Exec;
using testsupport::Prints;

vid_mode_t M(int w, int h, int bpp, int refresh = 60) { return {w, h, bpp, refresh}; }

// Video is not started in SetUp, because a test first has to describe the display in fv: its
// modes, its desktop, what it leaves unlisted. VID_Init reads these, so changing them after a
// start comes too late for the mode list.
class Video : public render_test::GLTest {
 protected:
  void SetUp() override {
    GLTest::SetUp();
    fake_video::Reset();
  }
  void Core(const std::vector<std::string>& args) {
    render_test::CoreOn(dir_.path(), args);
    // The driver has to be in place before VID_Init, which would otherwise not run on the fake
    // display.
    VID_SetDriver(&fake_video::driver);
  }
  // The video layer alone.
  void StartVideo(const std::vector<std::string>& args) {
    Core(args);
    VID_Init();
  }
  // The renderer's start as the host runs it, on a scratch tree.
  void StartRenderer(const std::vector<std::string>& args) {
    // The tree is written before the core starts on the directory, so that its files are there
    // when the renderer looks for them.
    WriteTree();
    Core(args);
    R_ModuleInit();
  }
};

// The last two numbers are the virtual screen that 2D drawing uses, which is mostly smaller than
// the mode itself.
struct choice_case_t {
  std::vector<vid_mode_t> modes;
  std::vector<std::string> args;
  std::string chosen;  // the description in "Video mode %s initialized."
  int vid_width, vid_height;
};

TEST_F(Video, ModeChoiceFromTheCommandLine) {
  // With only -width given, the 32-bit mode wins over the 16-bit one. -mode counts from 1 in the
  // full-screen list, so 2 is the second mode here. A 200 wide window is raised to 320 x 240. A
  // -conwidth of 1023 is cut to a multiple of 8, 1016, with 1016 * 3 / 4 = 762 for the height, but
  // is held to 640 in a 640 wide mode; 100 x 100 is raised to 320 x 200.
  const choice_case_t cases[] = {
      {{M(800, 600, 16), M(800, 600, 32), M(1024, 768, 32)}, {"-width", "800"}, "800x600x32", 640, 480},
      {{M(800, 500, 32), M(800, 600, 16)}, {"-width", "800"}, "800x500x32", 640, 480},
      {{M(800, 600, 16), M(1024, 768, 32)}, {"-width", "800"}, "800x600x16", 640, 480},
      {{M(800, 600, 24)}, {"-width", "800"}, "800x600x24", 640, 480},
      {{M(640, 480, 32), M(640, 480, 16)}, {"-bpp", "16"}, "640x480x16", 640, 480},
      {{M(640, 480, 32), M(640, 400, 32)}, {"-height", "400"}, "640x400x32", 640, 400},
      {{M(640, 480, 32), M(1024, 768, 32)}, {"-mode", "2"}, "1024x768x32", 640, 480},
      {{M(640, 480, 32)}, {"-window", "-width", "200"}, "320x240", 320, 240},
      {{M(640, 480, 32)}, {"-startwindowed"}, "640x480", 640, 480},
      {{M(1024, 768, 32)}, {"-width", "1024", "-conwidth", "1023"}, "1024x768x32", 1016, 762},
      {{M(640, 480, 32)}, {"-conwidth", "1023"}, "640x480x32", 640, 480},
      {{M(640, 480, 32)}, {"-window", "-conwidth", "100", "-conheight", "100"}, "640x480", 320, 200},
      {{M(640, 480, 32)}, {"-force", "-width", "700", "-height", "500"}, "700x500x32", 640, 480},
      {{M(2560, 720, 32)}, {"-width", "1280"}, "1280x720x32", 640, 480},
      {{M(2560, 720, 32)}, {"-noadjustaspect", "-width", "2560"}, "2560x720x32", 640, 480},
  };
  for (const choice_case_t& c : cases) {
    // The fake display is shared by all cases, so it is cleared before the next list of modes goes
    // in.
    fake_video::Reset();
    fv.modes = c.modes;
    StartVideo(c.args);
    const std::string args = ::testing::PrintToString(c.args);
    EXPECT_NE(Prints().find("Video mode " + c.chosen + " initialized.\n"), std::string::npos) << args << Prints();
    EXPECT_EQ(vid.width, c.vid_width) << args;
    EXPECT_EQ(vid.height, c.vid_height) << args;
    // The variable follows the choice, so a later vid_restart without a new gl_mode starts from
    // the running mode.
    EXPECT_EQ(gl_mode.value, vid_modenum) << args;
    EXPECT_TRUE(VID_HasContext());
    // Each case needs a complete stop, since the next one runs VID_Init again in the same process.
    VID_Shutdown();
  }
}

TEST_F(Video, WideModesAreTakenAtHalfWidth) {
  fv.modes = {M(2560, 720, 32)};
  StartVideo({"-width", "1280"});
  // The 2560 x 720 mode is listed as 1280 x 720, which is why -width 1280 finds it. The window is
  // still opened with the real 2560 wide mode.
  EXPECT_EQ(modelist[1].halfscreen, 1);
  ASSERT_FALSE(fv.windows.empty());
  EXPECT_EQ(fv.windows.back().fullscreen, vid_fullscreen_t::display);
  EXPECT_EQ(fv.windows.back().mode.width, 2560);
  EXPECT_EQ(modestate, MS_FULLDIB);
  // This comes to 0.75 * 4 / 3 = 1. It is worked out from the 640 x 480 virtual screen; the real
  // mode would give 720 / 2560 * 4 / 3 = 0.375.
  EXPECT_FLOAT_EQ(vid.aspect, 480.0f / 640 * 4 / 3);
}

TEST_F(Video, ModeListSkipsMergesAndAddsLowResolutions) {
  // The two 640 x 480 x 32 entries merge and the 75 Hz rate stays; the 8-bit and the 20000 wide
  // mode are dropped; 1600 x 600 is listed as 800 x 600.
  fv.modes = {M(640, 480, 32, 60), M(640, 480, 32, 75), M(640, 480, 8), M(20000, 100, 32), M(1600, 600, 32)};
  // The display supports these without listing them, so the layer has to ask for low resolutions
  // itself.
  fv.unlisted = {M(320, 240, 16), M(400, 300, 32), M(512, 384, 24)};
  StartVideo({"-window"});
  // Five full-screen modes and the windowed mode, which takes place 0 and is missing from the
  // vid_modelist output.
  EXPECT_EQ(nummodes, 6);
  EXPECT_EQ(modelist[1].frequency, 75);
  EXPECT_EQ(Exec("vid_modelist\n"),
            " 1: 640x480x32 fullscreen\n 2: 800x600x32 fullscreen\n 3: 320x240x16 fullscreen\n"
            " 4: 400x300x32 fullscreen\n 5: 512x384x24 fullscreen\n");
}

TEST_F(Video, DesktopResolutionWithCurrent) {
  fv.modes = {M(640, 480, 32)};
  fv.desktop = M(1280, 1024, 32);
  StartVideo({"-current"});
  EXPECT_NE(Prints().find("Video mode Desktop resolution (1280x1024) initialized.\n"), std::string::npos) << Prints();
  EXPECT_EQ(fv.windows.back().fullscreen, vid_fullscreen_t::desktop);
  // The window takes the desktop's width, while the virtual screen keeps its default of 640.
  EXPECT_EQ(window_width, 1280);
  EXPECT_EQ(vid.width, 640);
  EXPECT_EQ(Exec("vid_modelist\n"), " 1: Desktop resolution (1280x1024)\n");
}

TEST_F(Video, FatalChoices) {
  struct fatal_case_t {
    std::vector<vid_mode_t> modes;
    std::vector<std::string> args;
    const char* message;
  };
  // A size, a depth or a mode number that nothing matches ends the program, as does an empty list
  // when no window was asked for.
  const fatal_case_t cases[] = {
      {{M(640, 480, 32)}, {"-width", "800"}, "Specified video mode not available"},
      {{M(640, 480, 32)}, {"-bpp", "24"}, "Specified video mode not available"},
      {{M(640, 480, 32)}, {"-mode", "7"}, "Specified video mode not available"},
      {{}, {}, "No RGB fullscreen modes available"},
  };
  for (const fatal_case_t& c : cases) {
    fake_video::Reset();
    fv.modes = c.modes;
    Core(c.args);
    // VID_Init runs and exits in a child process, so the parent's video layer has not been started
    // when the next case begins.
    EXPECT_EXIT(VID_Init(), ::testing::ExitedWithCode(1), c.message) << ::testing::PrintToString(c.args);
  }
  fake_video::Reset();
  // The same lack of modes is only reported when a window is asked for, since a window does not
  // need one.
  StartVideo({"-window"});
  EXPECT_NE(Prints().find("No fullscreen DIB modes found\n"), std::string::npos);
}

TEST_F(Video, WindowIsCentredOnTheDesktop) {
  struct place_case_t {
    vid_mode_t desktop;
    int x, y;
  };
  // The window is 640 x 480. On 1280 x 1024 that gives (1280 - 640) / 2 = 320 and (1024 - 480) / 2
  // = 272. On 1920 x 1080 it gives 640 and 300; 2 * 300 is less than 640, so x becomes 320. On 600
  // x 400 both would be negative and are held at 0.
  const place_case_t cases[] = {
      {M(1280, 1024, 32), 320, 272},
      {M(1920, 1080, 32), 320, 300},  // 2y < x counts as very wide: x halved
      {M(3840, 1080, 32), 800, 300},
      {M(600, 400, 32), 0, 0},
  };
  for (const place_case_t& c : cases) {
    fake_video::Reset();
    fv.desktop = c.desktop;
    StartVideo({"-window"});
    ASSERT_EQ(fv.windows.size(), 1u);
    EXPECT_EQ(fv.windows[0].x, c.x) << c.desktop.width;
    EXPECT_EQ(fv.windows[0].y, c.y) << c.desktop.width;
    EXPECT_EQ(fv.windows[0].fullscreen, vid_fullscreen_t::windowed);
    EXPECT_FLOAT_EQ(vid.aspect, 1);
    EXPECT_EQ(fv.title, "Tarnex");
    VID_Shutdown();
  }
}

// These stand at namespace scope so that the hooks can count without capturing anything. They keep
// their values between tests, so each test zeroes the ones it uses.
int blocks = 0, unblocks = 0, cleared = 0, invalidated = 0;

TEST_F(Video, GammaFollowsActivationInFullScreen) {
  fv.modes = {M(1024, 768, 32)};
  blocks = unblocks = cleared = 0;
  // The hooks are set before the start, because setting the mode already clears the key states
  // once and that call is counted below.
  vid_client.BlockSound = [] { ++blocks; };
  vid_client.UnblockSound = [] { ++unblocks; };
  vid_client.ClearKeyStates = [] { ++cleared; };
  StartVideo({"-width", "1024"});
  EXPECT_TRUE(vid_gammaworks);
  EXPECT_TRUE(vid_hwgamma_enabled);
  EXPECT_TRUE(fv.grabbed);
  EXPECT_FALSE(fv.cursor_shown);

  fake_video::ramp_t game;
  // A ramp that rises by 50 per entry, to be told apart from the desktop's own.
  for (size_t i = 0; i < game.size(); ++i) game[i] = static_cast<uint16_t>(i * 50);
  VID_SetDeviceGammaRamp(game.data());
  ASSERT_EQ(fv.ramps.size(), 1u);
  EXPECT_EQ(fv.ramps.back(), game);

  // Alt-tab away: desktop ramps and the desktop mode come back.
  const size_t windows = fv.windows.size();
  // Events are only queued here; VID_PumpEvents hands them to the layer, so nothing changes before
  // that call.
  fv.events.push_back({vid_event_kind_t::focus_lost});
  VID_PumpEvents();
  EXPECT_EQ(fv.ramps.back(), fv.desktop_ramp);
  EXPECT_GE(fv.minimized, 1);
  EXPECT_TRUE(vid_wassuspended);
  EXPECT_FALSE(fv.grabbed);
  EXPECT_TRUE(fv.cursor_shown);
  EXPECT_EQ(blocks, 1);
  EXPECT_FALSE(ActiveApp);

  // And back: the mode is set again and the game's ramps applied again.
  fv.events.push_back({vid_event_kind_t::focus_gained});
  VID_PumpEvents();
  EXPECT_EQ(fv.ramps.back(), game);
  // Coming back sets the full-screen mode afresh, which the fake display records as one more
  // window.
  EXPECT_EQ(fv.windows.size(), windows + 1);
  EXPECT_EQ(fv.windows.back().fullscreen, vid_fullscreen_t::display);
  EXPECT_FALSE(vid_wassuspended);
  EXPECT_TRUE(fv.grabbed);
  EXPECT_EQ(unblocks, 1);
  EXPECT_EQ(cleared, 3);  // the mode set, then each activation change

  // Shutting down puts the desktop ramps back.
  VID_Shutdown();
  EXPECT_EQ(fv.ramps.back(), fv.desktop_ramp);
  // The hooks are global and would otherwise go on counting in later tests.
  vid_client = vid_client_t{};
}

TEST_F(Video, WindowedModesNeverTouchTheRamps) {
  StartVideo({"-window"});
  EXPECT_TRUE(vid_gammaworks);
  // The display can do gamma ramps, as vid_gammaworks says, but in a window they would change the
  // whole desktop, so they stay off and the ramp passed in below is not sent on.
  EXPECT_FALSE(vid_hwgamma_enabled);
  fake_video::ramp_t game{};
  VID_SetDeviceGammaRamp(game.data());
  EXPECT_TRUE(fv.ramps.empty());
  VID_Shutdown();

  fake_video::Reset();
  StartVideo({"-window", "-nohwgamma"});
  EXPECT_FALSE(vid_gammaworks);
}

TEST_F(Video, EndOfFrame) {
  invalidated = 0;
  // Set before the start, which may call it too; that is why the frame check below compares with a
  // count taken just before it.
  vid_client.InvalidateScreen = [] { ++invalidated; };
  StartVideo({"-window"});
  EXPECT_TRUE(vid_swapcontrol);
  EXPECT_EQ(fv.swap_intervals, std::vector<int>{1});
  EXPECT_EQ(fv.swaps, 1);  // the new window cleared to black
  const int before = invalidated;
  VID_EndFrame();
  EXPECT_EQ(fv.swaps, 2);
  EXPECT_EQ(invalidated, before + 1);  // every frame is drawn whole
  Exec("vid_vsync 0\n");
  VID_EndFrame();
  VID_EndFrame();
  // Two frames were drawn after the change, but only one new interval was sent: it goes to the
  // display when the setting changes, not with each frame.
  EXPECT_EQ(fv.swap_intervals, (std::vector<int>{1, 0}));

  // The mouse stays with the game in a window; the console gets it back.
  EXPECT_TRUE(fv.grabbed);
  // Static, so the hook can read it without a capture and the test can switch it between frames.
  static bool game_has_keys = false;
  vid_client.GameHasKeyboard = [] { return game_has_keys; };
  // Mouse capture is brought up to date at the end of a frame, so each change of state here needs
  // a VID_EndFrame before it shows.
  VID_EndFrame();
  EXPECT_FALSE(fv.grabbed);
  EXPECT_TRUE(fv.cursor_shown);
  game_has_keys = true;
  VID_EndFrame();
  EXPECT_TRUE(fv.grabbed);
  Exec("_windowed_mouse 0\n");
  VID_EndFrame();
  EXPECT_FALSE(fv.grabbed);

  // While drawing is skipped there is no finished picture to show, so the frame ends without a
  // swap.
  vid_client.SkipDrawing = [] { return true; };
  const int swaps = fv.swaps;
  VID_EndFrame();
  EXPECT_EQ(fv.swaps, swaps);
  vid_client = vid_client_t{};
}

TEST_F(Video, TitleAndCloseButton) {
  StartVideo({"-window"});
  VID_SetServerCaption("10.0.0.1:27500");
  EXPECT_EQ(fv.title, "Tarnex: 10.0.0.1:27500");
  // An empty address takes the suffix away again, separator included.
  VID_SetServerCaption("");
  EXPECT_EQ(fv.title, "Tarnex");

  // The fake answer to the question asked when the window is closed. With no, the event is used up
  // and the window stays; with yes, the program exits with code 0.
  fv.confirm = false;
  fv.events.push_back({vid_event_kind_t::close});
  VID_PumpEvents();
  EXPECT_TRUE(fv.window_open);
  fv.confirm = true;
  fv.events.push_back({vid_event_kind_t::close});
  EXPECT_EXIT(VID_PumpEvents(), ::testing::ExitedWithCode(0), "");
}

TEST_F(Video, MultitextureFromTheExtensionList) {
  StartVideo({"-window"});
  EXPECT_NE(Prints().find("Multitexture extensions found.\n"), std::string::npos);
  EXPECT_TRUE(gl_mtexable);
  EXPECT_TRUE(gl_mtexfbskins);
  EXPECT_EQ(gl_strings.string, "GL_VENDOR: Recorder\nGL_RENDERER: recording double\nGL_VERSION: 1.1\nGL_EXTENSIONS: " +
                                   rec.extensions);
  // Rows are packed without padding in both directions. With OpenGL's default alignment of 4, a
  // row of three-byte pixels whose length is not a multiple of 4 would be read or written skewed.
  EXPECT_EQ(rec.pixel_store[GL_UNPACK_ALIGNMENT], 1);
  EXPECT_EQ(rec.pixel_store[GL_PACK_ALIGNMENT], 1);
  EXPECT_EQ(rec.cull_face, GL_FRONT);
  EXPECT_EQ(rec.alpha_func.first, GL_GREATER);
  VID_Shutdown();

  struct mtex_case_t {
    std::string extensions;
    std::vector<std::string> args;
    bool mtex, fbskins;
  };
  // The extension must match as a whole word: GL_ARB_multitexture_foo does not count, while the
  // plain name counts even at the very end of the list, with no space after it. -nomtex turns off
  // the fullbright skins as well, because they depend on multitexture; -nomtexfbskins turns off
  // only those.
  const mtex_case_t cases[] = {
      {"GL_EXT_texture_env_add GL_ARB_multitexture", {}, true, true},
      {"GL_ARB_multitexture_foo ", {}, false, false},
      {"GL_ARB_multitexture ", {"-nomtex"}, false, false},
      {"GL_ARB_multitexture ", {"-nomtexfbskins"}, true, false},
  };
  for (const mtex_case_t& c : cases) {
    fake_video::Reset();
    gl_recorder::Reset();
    // Set after the recorder's reset and before the start, which reads the list.
    rec.extensions = c.extensions;
    std::vector<std::string> args = {"-window"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    StartVideo(args);
    EXPECT_EQ(gl_mtexable, c.mtex) << c.extensions;
    EXPECT_EQ(gl_mtexfbskins, c.fbskins) << c.extensions;
    VID_Shutdown();
  }
}

int reloads = 0, lightmaps = 0;

TEST_F(Video, RestartKeepsTheModeAndReloadsEveryTexture) {
  fv.modes = {M(1024, 768, 32)};
  reloads = lightmaps = 0;
  StartRenderer({"-window"});
  ASSERT_TRUE(R_Started());
  // The refresh hooks its own light-map rebuild at start; these stand in.
  vid_client.ReloadAfterVideoRestart = [] { ++reloads; };
  vid_client.BuildLightmaps = [] { ++lightmaps; };
  // Taken before the restart: the count and the font's number must be the same afterwards, since
  // other code holds on to texture numbers.
  const int textures = Tex_NumTextures();
  const int font = Draw_CharsetTexture(0);
  ASSERT_EQ(rec.UploadsOf(static_cast<GLuint>(font)).size(), 1u);

  // gl_mode names the wanted mode and vid_restart carries it out. The start was in a window, mode
  // 0, so 1 is the first full-screen mode.
  Exec("gl_mode 1; vid_restart\n");
  EXPECT_NE(Prints().find("Video mode 1024x768x32 initialized.\n"), std::string::npos);
  EXPECT_EQ(fv.contexts, 2);
  EXPECT_EQ(gl_mode.value, 1);
  EXPECT_EQ(vid_modenum, 1);
  EXPECT_EQ(modestate, MS_FULLDIB);
  EXPECT_EQ(Tex_NumTextures(), textures);
  EXPECT_EQ(Draw_CharsetTexture(0), font);
  // A new context starts without the old one's textures, so the font is sent a second time under
  // its old number: one upload for each context.
  EXPECT_EQ(rec.UploadsOf(static_cast<GLuint>(font)).size(), 2u);
  EXPECT_EQ(reloads, 1);
  EXPECT_EQ(lightmaps, 1);

  // A number outside the list is refused before anything is torn down: gl_mode returns to the
  // running mode and no third context is made.
  EXPECT_EQ(Exec("gl_mode 9; vid_restart\n"), "vid_restart: no video mode 9\n");
  EXPECT_EQ(gl_mode.value, 1);
  EXPECT_EQ(fv.contexts, 2);
  vid_client = vid_client_t{};
}

TEST_F(Video, ScreenshotNamesAndTheFileWritten) {
  StartRenderer({"-window"});
  const std::string gamedir = fs_gamedirfile;
  // Every pixel read back has this colour, so the file's contents are known in advance.
  rec.read_colour = {10, 20, 30};
  Exec("screenshot\n");
  // The command only queues a name. The picture is read and written in VID_EndFrame, once the
  // frame is complete.
  EXPECT_EQ(R_PendingScreenshots(), std::vector<std::string>{"vorna00.tga"});
  VID_EndFrame();
  EXPECT_NE(Prints().find("Wrote vorna00.tga\n"), std::string::npos);
  // The back buffer holds the finished frame up to the swap; what it holds after a swap is
  // undefined, so the read has to come first.
  EXPECT_EQ(rec.read_buffer, GL_BACK);
  const std::string tga = dir_.read(gamedir + "/vorna00.tga");
  ASSERT_EQ(tga.size(), 18u + 640 * 480 * 3);
  // The length is given because the header contains zero bytes, which would end a plain C string.
  // Type 2 is uncompressed colour; the sizes are little-endian, 0x0280 = 640 and 0x01e0 = 480;
  // 0x18 is 24 bits per pixel.
  EXPECT_EQ(tga.substr(0, 18), std::string("\0\0\2\0\0\0\0\0\0\0\0\0\x80\x02\xe0\x01\x18\0", 18));
  EXPECT_EQ(tga.substr(18, 3), "\x1e\x14\x0a");  // B, G, R

  dir_.write(gamedir + "/vorna01.tga", "");
  // 00 was written above and 01 now exists, so the first free name is 02. The second command must
  // also pass over names that are still waiting, since 02 is not on disk yet.
  Exec("screenshot; screenshot\n");
  EXPECT_EQ(R_PendingScreenshots(), (std::vector<std::string>{"vorna02.tga", "vorna03.tga"}));
  VID_EndFrame();
  EXPECT_TRUE(dir_.exists(gamedir + "/vorna03.tga"));

  Exec("screenshot shots/a; screenshot b.tga\n");
  // A given name gets .tga only if it lacks it, and a missing directory is made when the file is
  // written.
  EXPECT_EQ(R_PendingScreenshots(), (std::vector<std::string>{"shots/a.tga", "b.tga"}));
  VID_EndFrame();
  EXPECT_TRUE(dir_.exists(gamedir + "/shots/a.tga"));
  EXPECT_TRUE(dir_.exists(gamedir + "/b.tga"));

  // The name would leave the game directory, so it is refused at once and nothing is queued.
  EXPECT_EQ(Exec("screenshot ../../evil\n"), "screenshot: refused file name \"../../evil.tga\"\n");
  EXPECT_TRUE(R_PendingScreenshots().empty());

  // With 00 to 99 all present, the automatic names have run out; the command reports that and
  // overwrites none of them.
  for (int i = 0; i < 100; ++i) dir_.write(gamedir + Str_Format("/vorna%02d.tga", i), "");
  EXPECT_EQ(Exec("screenshot\n"), "R_ScreenShot_f: Couldn't create a TGA file\n");
}

TEST_F(Video, SnapshotIsAPalettedPictureWithItsCaption) {
  StartRenderer({"-window"});
  rec.read_colour = {7, 248, 21};  // palette entry 7
  // The 640 x 480 screen is shrunk to 320 x 200 and each colour becomes a palette index, so the
  // plain picture should read 7 wherever no text was drawn.
  const std::vector<uint8_t> pcx = Ref_CaptureSnap("10.0.0.1:27500", "player");
  image8_t image;
  ASSERT_TRUE(Image_DecodePCX("snap.pcx", pcx, &image));
  ASSERT_EQ(image.width, 320);
  ASSERT_EQ(image.height, 200);
  auto at = [&](int x, int y) { return image.pixels[static_cast<size_t>(y * 320 + x)]; };
  EXPECT_EQ(at(0, 0), 7);
  EXPECT_EQ(at(100, 199), 7);  // the date is shorter than the screen
  // "player" ends at the right edge, 20 rows above the bottom line.
  EXPECT_EQ(at(320 - 6 * 8 - 1, 172), 7);
  bool background = false;
  // Six characters of 8 pixels take up 48 columns, 272 to 319. Column 271 must still be picture,
  // and somewhere in the text's top row the background, index 98, has to show.
  for (int x = 320 - 6 * 8; x < 320; ++x) background |= at(x, 172) == 98;
  EXPECT_TRUE(background);
  // The bottom line covers rows 192 to 199, so the name 20 rows higher begins at 172 and row 171
  // is untouched.
  EXPECT_EQ(at(319, 171), 7);
  // The server's address, ten rows above the bottom line.
  EXPECT_EQ(at(320 - 14 * 8 - 1, 182), 7);
  // The address has 14 characters, 112 pixels, and begins at column 320 - 112 = 208. Its first
  // column must differ from the picture, while column 207 must not.
  EXPECT_NE(at(320 - 14 * 8, 182), 7);
}

}  // namespace
