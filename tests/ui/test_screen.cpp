// The screen's arithmetic without a window: the view rectangle and field
// of view, the console slide, the centre print's layout, the clock, the
// speed window, the loading plaque's suspension and sizeup/sizedown. In a
// real window: the loading plaque and the pause picture, and the status
// bar, the deathmatch scoreboard and the intermission screen against
// stored pictures.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>

#include "client/client.h"
#include "core/cvar.h"
#include "core/fs.h"
#include "core/host.h"
#include "render/vid.h"
#include "render/screenshot.h"
#include "tests/support/testsupport.h"
#include "tests/ui/screen_fixture.h"
#include "tests/ui/ui_game.h"
#include "progs/progdefs.h"
#include "progs/progs.h"
#include "server/server.h"
#include "server/sv_admin.h"
#include "ui/keys.h"
#include "ui/sbar.h"
#include "ui/console.h"
#include "ui/screen.h"

namespace {

class ScreenTest : public ui_test::ScreenModulesTest {
 protected:
  static void Set(const char* name, const char* value) { Cvar_Set(Cvar_FindVar(name), value); }
};

struct rect_case_t {
  int width, height;
  const char* viewsize;
  const char* sbar;
  int intermission;
  // expected
  int x, y, w, h, lines;
  bool main, inventory;
};

TEST_F(ScreenTest, ViewRectangleFollowsViewsizeStatusBarAndIntermission) {
  const rect_case_t cases[] = {
      {640, 480, "100", "1", 0, 0, 0, 640, 432, 48, true, true},
      {640, 480, "110", "1", 0, 0, 0, 640, 456, 24, true, false},
      {640, 480, "120", "1", 0, 0, 0, 640, 480, 0, false, false},
      {640, 480, "100", "0", 0, 0, 0, 640, 480, 0, true, true},   // the bar lies over the view
      {640, 480, "110", "0", 0, 0, 0, 640, 480, 0, true, false},
      {640, 480, "100", "2", 0, 0, 0, 640, 480, 0, true, true},   // wide: nothing reserved
      {320, 200, "100", "2", 0, 0, 0, 320, 152, 48, true, true},  // not wider than 320
      {640, 480, "30", "1", 0, 224, 144, 192, 144, 48, true, true},
      {200, 150, "30", "1", 0, 52, 0, 96, 102, 48, true, true},   // raised to 96 wide
      {640, 480, "10", "1", 0, 224, 144, 192, 144, 48, true, true},  // clamped to 30
      {640, 480, "50", "1", 1, 0, 0, 640, 480, 0, false, false},  // intermission: full screen
  };
  for (const rect_case_t& c : cases) {
    SCOPED_TRACE(std::string(c.viewsize) + " sbar " + c.sbar + " " + std::to_string(c.width));
    vid.width = c.width;
    vid.height = c.height;
    Set("viewsize", c.viewsize);
    Set("cl_sbar", c.sbar);
    cl.intermission = c.intermission;
    SCR_CalcRefdef();
    EXPECT_EQ(scr_vrect.x, c.x);
    EXPECT_EQ(scr_vrect.y, c.y);
    EXPECT_EQ(scr_vrect.width, c.w);
    EXPECT_EQ(scr_vrect.height, c.h);
    EXPECT_EQ(sb_lines, c.lines);
    EXPECT_EQ(sb_drawmain, c.main);
    EXPECT_EQ(sb_drawinventory, c.inventory);
  }
}

TEST_F(ScreenTest, SideInventoryAndWideFlags) {
  Set("cl_sbar", "3");
  SCR_CalcRefdef();
  EXPECT_TRUE(sb_wide);
  EXPECT_TRUE(sb_sideinventory);
  Set("cl_sbar", "1");
  SCR_CalcRefdef();
  EXPECT_FALSE(sb_wide);
  EXPECT_FALSE(sb_sideinventory);
}

TEST_F(ScreenTest, ViewsizeAndFovAreClampedInTheirVariables) {
  struct clamp_case_t {
    const char* name;
    const char* value;
    bool cheats;
    float expected;
  };
  const clamp_case_t cases[] = {
      {"viewsize", "10", false, 30}, {"viewsize", "150", false, 120}, {"fov", "150", false, 140},
      {"fov", "150", true, 150},     {"fov", "175", true, 170},       {"fov", "5", false, 10},
  };
  for (const clamp_case_t& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.value);
    cl.allow_cheats = c.cheats;
    Set(c.name, c.value);
    SCR_CalcRefdef();
    EXPECT_EQ(Cvar_FindVar(c.name)->value, c.expected);
  }
}

TEST_F(ScreenTest, CalcFov) {
  EXPECT_NEAR(CalcFov(90, 100, 100), 90, 1e-4);
  EXPECT_NEAR(CalcFov(90, 640, 480), 73.7398, 1e-3);  // 2 atan(3/4)
}

TEST_F(ScreenTest, ConsoleSlidesToItsTargetAndStopsOnIt) {
  vid.height = 480;
  cl_frametime.trueframetime = 0.01;  // 1000 lines/s on 320 lines: 15 lines a frame at 480

  // Not connected: the console fills the screen at once.
  SCR_SetUpToDrawConsole();
  EXPECT_EQ(scr_con_current, 480);
  EXPECT_EQ(scr_conlines, 480);

  cls.state = ca_active;
  key_dest = key_console;
  Set("scr_consize", "0.9");
  SCR_SetUpToDrawConsole();
  EXPECT_EQ(scr_conlines, 432);
  EXPECT_EQ(scr_con_current, 465);
  for (int i = 0; i < 10; ++i) SCR_SetUpToDrawConsole();
  EXPECT_EQ(scr_con_current, 432);  // exactly on the target

  Set("scr_consize", "0.01");
  SCR_SetUpToDrawConsole();
  EXPECT_EQ(scr_conlines, 30);
  Set("scr_consize", "1");
  SCR_SetUpToDrawConsole();
  EXPECT_EQ(scr_conlines, 470);

  key_dest = key_game;
  scr_con_current = 20;
  SCR_SetUpToDrawConsole();
  EXPECT_EQ(scr_conlines, 0);
  EXPECT_EQ(scr_con_current, 5);
  SCR_SetUpToDrawConsole();
  EXPECT_EQ(scr_con_current, 0);

  // While a level loads the console goes away.
  key_dest = key_console;
  scr_disabled_for_loading = true;
  SCR_SetUpToDrawConsole();
  EXPECT_EQ(scr_conlines, 0);
}

TEST_F(ScreenTest, CentrePrintLayout) {
  vid.width = 640;
  vid.height = 480;
  cls.state = ca_active;

  SCR_CenterPrint("a\nb\nc\nd\ne\nf");
  auto glyphs = SCR_CenterPrintGlyphs();
  ASSERT_EQ(glyphs.size(), 6u);
  EXPECT_EQ(glyphs[0].y, 48);
  EXPECT_EQ(glyphs[5].y, 48 + 40);
  EXPECT_EQ(glyphs[0].x, 316);

  SCR_CenterPrint("one\ntwo\nthree");
  glyphs = SCR_CenterPrintGlyphs();
  ASSERT_EQ(glyphs.size(), 11u);
  EXPECT_EQ(glyphs[0].y, 168);  // 35 % of 480
  EXPECT_EQ(glyphs[6].y, 184);
  EXPECT_EQ(glyphs[6].x, (640 - 40) / 2);

  SCR_CenterPrint(std::string(50, 'x').append("\nend").c_str());
  glyphs = SCR_CenterPrintGlyphs();
  ASSERT_EQ(glyphs.size(), 43u);  // the first 40 of the long line, then the next line
  EXPECT_EQ(glyphs[0].x, 160);
  EXPECT_EQ(glyphs[39].x, 160 + 39 * 8);
  EXPECT_EQ(glyphs[40].ch, 'e');
  EXPECT_EQ(glyphs[40].y, glyphs[0].y + 8);

  // Not while the console or a menu has the keys; gone after scr_centertime.
  key_dest = key_console;
  EXPECT_TRUE(SCR_CenterPrintGlyphs().empty());
  key_dest = key_game;
  cl_frametime.frametime = 2.5;
  EXPECT_TRUE(SCR_CenterPrintGlyphs().empty());
}

TEST_F(ScreenTest, CentrePrintTypesOutDuringTheIntermission) {
  cl.intermission = im_intermission;
  cl_frametime.cltime = 10;
  SCR_CenterPrint("The level is complete.");
  EXPECT_EQ(SCR_CenterPrintGlyphs().size(), 1u);
  cl_frametime.cltime = 11;
  EXPECT_EQ(SCR_CenterPrintGlyphs().size(), 9u);  // scr_printspeed 8: budget 8, one more drawn
  cl_frametime.cltime = 100;
  cl_frametime.frametime = 50;  // long past scr_centertime: the intermission keeps it
  EXPECT_EQ(SCR_CenterPrintGlyphs().size(), 22u);
}

TEST_F(ScreenTest, GameClockDigits) {
  EXPECT_EQ(SCR_GameClockText(3725.5), "01:02:05");
  EXPECT_EQ(SCR_GameClockText(0), "00:00:00");
  EXPECT_EQ(SCR_GameClockText(86399), "23:59:59");
  EXPECT_EQ(SCR_GameClockText(360000 + 59), "00:00:59");  // hundreds of hours do not show
}

TEST_F(ScreenTest, SpeedShowsTheMaximumOfThePreviousWindow) {
  EXPECT_EQ(SCR_SpeedUpdate(0.00, 100), -1);
  EXPECT_EQ(SCR_SpeedUpdate(0.05, 320), -1);
  EXPECT_EQ(SCR_SpeedUpdate(0.10, 200), -1);  // this frame closes the first window
  EXPECT_EQ(SCR_SpeedUpdate(0.12, 50), 320);
  EXPECT_EQ(SCR_SpeedUpdate(0.15, 60), 320);
  EXPECT_EQ(SCR_SpeedUpdate(0.21, 40), 320);  // closes the second window (max 60)
  EXPECT_EQ(SCR_SpeedUpdate(0.22, 10), 60);
  // The clock went back: everything starts again.
  EXPECT_EQ(SCR_SpeedUpdate(0.01, 500), -1);
}

TEST_F(ScreenTest, LoadingPlaqueSuspendsDrawingForAtMostTwentySeconds) {
  cls.state = ca_active;
  cl_frametime.realtime = 100;
  key_dest = key_console;
  SCR_BeginLoadingPlaque();  // the console has the keys: no plaque
  EXPECT_FALSE(scr_disabled_for_loading);

  key_dest = key_game;
  scr_fullupdate = 5;
  SCR_BeginLoadingPlaque();
  EXPECT_TRUE(scr_disabled_for_loading);
  EXPECT_FALSE(scr_drawloading);
  EXPECT_EQ(scr_disabled_time, 100);
  EXPECT_EQ(scr_fullupdate, 0);

  cl_frametime.realtime = 119.5;
  EXPECT_TRUE(SCR_DrawingSuspended());
  cl_frametime.realtime = 120.5;
  EXPECT_FALSE(SCR_DrawingSuspended());
  EXPECT_FALSE(scr_disabled_for_loading);  // the suspension ended silently

  SCR_BeginLoadingPlaque();
  EXPECT_TRUE(scr_disabled_for_loading);
  scr_fullupdate = 3;
  SCR_EndLoadingPlaque();
  EXPECT_FALSE(scr_disabled_for_loading);
  EXPECT_EQ(scr_fullupdate, 0);

  cls.state = ca_connected;  // not yet active: no plaque
  SCR_BeginLoadingPlaque();
  EXPECT_FALSE(scr_disabled_for_loading);
}

TEST_F(ScreenTest, SizeUpAndSizeDown) {
  testsupport::Exec("sizeup\n");
  EXPECT_EQ(scr_viewsize.value, 110);
  scr_fullupdate = 4;
  testsupport::Exec("sizedown\nsizedown\n");
  EXPECT_EQ(scr_viewsize.value, 90);
  EXPECT_EQ(scr_fullupdate, 0);
  testsupport::Exec("sizeup\nsizeup\nsizeup\nsizeup\n");
  EXPECT_EQ(scr_viewsize.value, 130);  // stored unchecked; the update clamps it
  SCR_CalcRefdef();
  EXPECT_EQ(scr_viewsize.value, 120);
}

TEST_F(ScreenTest, NothingIsDrawnWithoutAWindow) {
  cls.state = ca_active;
  scr_fullupdate = 0;
  clearconsole = 0;
  SCR_UpdateScreen();  // headless: returns before any bookkeeping
  EXPECT_EQ(scr_fullupdate, 0);
  EXPECT_EQ(clearconsole, 0);
}

// ------------------------------------------------------------ in a window

using ui_test::GameWindowTest;

// The share of pixels in the rows y0..y1 (of the reduced picture) that
// differ between two pictures.
double ChangedShare(const ui_test::small_picture_t& a, const ui_test::small_picture_t& b, int y0, int y1) {
  int changed = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = 0; x < ui_test::REF_WIDTH; ++x) {
      const size_t i = (static_cast<size_t>(y) * ui_test::REF_WIDTH + static_cast<size_t>(x)) * 3;
      for (size_t c = 0; c < 3; ++c)
        if (std::abs(a.rgb[i + c] - b.rgb[i + c]) > 24) {
          ++changed;
          break;
        }
    }
  return static_cast<double>(changed) / ((y1 - y0) * ui_test::REF_WIDTH);
}

using ScreenWindowTest = GameWindowTest;

TEST_F(ScreenWindowTest, LoadingPlaqueIsShownOnceThenNothingIsPresentedForTwentySeconds) {
  Start({"+map", "arena"});
  ASSERT_TRUE(FramesUntil([] { return cls.state == ca_active && scr_con_current == 0; }, 600)) << Log();
  Frames(5);
  const ui_test::small_picture_t before = Shot();

  // The plaque's own update presents the frame that shows it.
  Exec("screenshot uitest\n");
  SCR_BeginLoadingPlaque();
  EXPECT_TRUE(R_PendingScreenshots().empty());
  // Suspended: the fixture's shot runs a frame that presents nothing, so
  // it reads the plaque's picture and its own request stays pending.
  const ui_test::small_picture_t plaque = Shot();
  EXPECT_GT(ChangedShare(before, plaque, 40, 80), 0.02) << "no loading picture in the middle of the screen";
  EXPECT_EQ(R_PendingScreenshots().size(), 1u);
  Frames(50, 0.2);  // 10 seconds of real time
  EXPECT_EQ(R_PendingScreenshots().size(), 1u);
  Frames(60, 0.2);  // past 20 seconds: drawing resumes by itself
  EXPECT_TRUE(R_PendingScreenshots().empty());
  EXPECT_FALSE(scr_disabled_for_loading);
}

// A new game directory brings its own pictures: the console's background
// of the directory is drawn, not the one cached from the old.
TEST_F(ScreenWindowTest, PicturesComeFromANewGameDirectory) {
  Start();
  Frames(5);  // not connected: the console covers the screen
  const ui_test::small_picture_t before = Shot();
  std::string lmp(8 + 320 * 200, static_cast<char>(251));
  const uint32_t size[2] = {320, 200};
  for (int i = 0; i < 8; ++i) lmp[static_cast<size_t>(i)] = static_cast<char>(size[i / 4] >> (8 * (i % 4)) & 0xff);
  std::filesystem::create_directories(TreePath() + "/mymod/gfx");
  std::ofstream(TreePath() + "/mymod/gfx/conback.lmp", std::ios::binary) << lmp;
  FS_SetGameDir("mymod");
  Frames(3);
  const ui_test::small_picture_t after = Shot();
  int changed = 0;
  for (size_t i = 0; i < before.rgb.size(); i += 3)
    changed += std::abs(int(before.rgb[i]) - int(after.rgb[i])) + std::abs(int(before.rgb[i + 1]) - int(after.rgb[i + 1])) > 48;
  EXPECT_GT(changed, ui_test::REF_WIDTH * ui_test::REF_HEIGHT / 2) << "the old directory's background is still drawn";
}

TEST_F(ScreenWindowTest, PausePictureOnlyForAPauseOtherThanTheAutomaticOne) {
  Start({"+map", "arena"});
  ASSERT_TRUE(FramesUntil([] { return cls.state == ca_active && scr_con_current == 0; }, 600)) << Log();
  Frames(5);
  const ui_test::small_picture_t before = Shot();

  SV_TogglePause(true, nullptr);  // the automatic pause alone
  ASSERT_TRUE(FramesUntil([] { return cl.paused != 0; }, 50));
  Frames(5);
  EXPECT_LT(ChangedShare(before, Shot(), 40, 80), 0.005);

  SV_TogglePause(false, nullptr);  // and the player's
  Frames(5);
  EXPECT_GT(ChangedShare(before, Shot(), 40, 80), 0.02) << "no pause picture";
}

TEST_F(ScreenWindowTest, StatusBarShowsHealthArmourAndAmmunition) {
  // The classic bar below the view, with its inventory row.
  Start({"+cl_sbar", "1", "+map", "arena"});
  ASSERT_TRUE(FramesUntil([] { return cls.state == ca_active; }, 400)) << Log();
  // The game has no cheat for armour: the player's fields are set on the
  // local server, which sends them as statistics.
  edict_t* player = svs.clients[0].edict;
  ASSERT_NE(player, nullptr);
  ED_Float(player, FIELD_ARMORVALUE) = 150;
  ED_Float(player, FIELD_SHELLS) = 42;
  ED_Float(player, FIELD_ROCKETS) = 7;
  ED_Float(player, FIELD_ITEMS) = static_cast<float>(static_cast<int>(ED_Float(player, FIELD_ITEMS)) | 0x4000);
  ASSERT_TRUE(FramesUntil([] { return cl.stats[STAT_ARMOR] == 150 && cl.stats[STAT_SHELLS] == 42; }, 100)) << Log();
  Frames(150);  // past the pick-up flashes, the console gone
  EXPECT_EQ(scr_con_current, 0);
  EXPECT_EQ(cl.stats[STAT_HEALTH], 100);
  ExpectMatchesReference(Shot(), "status_bar");
  // A video restart empties the picture cache; the bar's pictures load again.
  Exec("vid_restart\n");
  Con_ClearNotify();  // its messages would show over the view
  Frames(3);
  ExpectMatchesReference(Shot(), "status_bar");
}

TEST_F(ScreenWindowTest, DeathmatchScoreboardListsBothPlayers) {
  Start({"+deathmatch", "1", "+map", "arena"});
  ASSERT_TRUE(FramesUntil([] { return cls.state == ca_active; }, 400)) << Log();
  Exec("addbot\n");
  const auto two_players = [] {
    int n = 0;
    for (const player_info_t& p : cl.players) n += p.name[0] != 0;
    return n == 2;
  };
  ASSERT_TRUE(FramesUntil(two_players, 200)) << Log();
  Exec("+showscores\n");
  ASSERT_TRUE(FramesUntil([] { return scr_con_current == 0; }, 200));
  Frames(10);
  Sbar_SortFrags(true);
  EXPECT_EQ(Sbar_NumSorted(), 2);
  ExpectMatchesReference(Shot(), "scoreboard_dm");
  Exec("-showscores\n");
}

TEST_F(ScreenWindowTest, IntermissionScreenAtTheLevelExit) {
  // A single-player game: the level's own totals and time.
  Start({"+deathmatch", "0", "+map", "start"});
  ASSERT_TRUE(FramesUntil([] { return cls.state == ca_active; }, 400)) << Log();
  ASSERT_TRUE(FramesUntil([] { return scr_con_current == 0; }, 200));
  // Into the exit's volume: the game asks for the intermission.
  edict_t* player = svs.clients[0].edict;
  ASSERT_NE(player, nullptr);
  const float exit_spot[3] = {-730, 40, 30};
  for (int i = 0; i < 3; ++i) ED_Float(player, FIELD_ORIGIN + i) = exit_spot[i];
  SV_LinkEdict(player, true);
  ASSERT_TRUE(FramesUntil([] { return cl.intermission != 0; }, 200)) << Log();
  Frames(10);
  EXPECT_EQ(cl.intermission, im_intermission);
  ExpectMatchesReference(Shot(), "intermission");
}

}  // namespace
