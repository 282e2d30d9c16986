// The status bar: the sorted player and team lists, the number and weapon
// picture rules, and, in a real window, the bar, the deathmatch scoreboard
// and the intermission screen against stored pictures.
#include <gtest/gtest.h>

#include <cstring>

#include "client/client.h"
#include "core/fs.h"
#include "core/host.h"
#include "progs/progdefs.h"
#include "progs/progs.h"
#include "server/server.h"
#include "tests/support/testsupport.h"
#include "tests/ui/ui_game.h"
#include "ui/sbar.h"
#include "ui/screen.h"

namespace {

class SbarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::CoreInit();
    CL_ResetStatics();
    cl_frametime = frametime_t{};
    vid = viddef_t{};
    SCR_Init();
    Sbar_Init();
  }
  void TearDown() override {
    Sbar_Shutdown();
    SCR_Shutdown();
    CL_ResetStatics();
    cl_frametime = frametime_t{};
    vid = viddef_t{};
    Host_ResetCore();
  }
  static void Player(int slot, const char* name, int frags, bool spectator = false, const char* team = "",
                     int ping = 0) {
    player_info_t& p = cl.players[slot];
    std::strcpy(p.name, name);
    std::strcpy(p.team, team);
    p.frags = frags;
    p.spectator = spectator;
    p.ping = ping;
  }
};

TEST_F(SbarTest, FragsSortHighestFirstSpectatorsLastTiesInSlotOrder) {
  Player(0, "ann", 3);
  Player(2, "bob", 10);
  Player(3, "spec", 50, true);
  Player(5, "cid", 3);
  Player(7, "dan", -2);
  Player(9, "eve", 10);
  Sbar_SortFrags(true);
  const int with_spectators[] = {2, 9, 0, 5, 7, 3};
  ASSERT_EQ(Sbar_NumSorted(), 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Sbar_SortedSlot(i), with_spectators[i]) << i;
  Sbar_SortFrags(false);
  ASSERT_EQ(Sbar_NumSorted(), 5);
  EXPECT_EQ(Sbar_SortedSlot(4), 7);
  EXPECT_EQ(Sbar_SortedSlot(5), -1);
}

TEST_F(SbarTest, TeamsAddUpFragsOfTheirPlayers) {
  cl.teamplay = 1;
  Player(0, "ann", 3, false, "red", 20);
  Player(1, "bob", 10, false, "blue", 40);
  Player(2, "cid", 4, false, "red", 60);
  Player(3, "dan", 8, false, "", 10);     // no team: in no team's row
  Player(4, "eve", 90, true, "blue", 10); // spectators do not count
  Player(5, "fay", 2, false, "Red", 10);  // names are compared exactly
  Sbar_SortTeams();
  ASSERT_EQ(Sbar_NumTeams(), 3);
  EXPECT_STREQ(Sbar_TeamName(0), "blue");
  EXPECT_EQ(Sbar_TeamFrags(0), 10);
  EXPECT_STREQ(Sbar_TeamName(1), "red");
  EXPECT_EQ(Sbar_TeamFrags(1), 7);
  EXPECT_STREQ(Sbar_TeamName(2), "Red");

  cl.teamplay = 0;
  Sbar_SortTeams();
  EXPECT_EQ(Sbar_NumTeams(), 0);
}

TEST_F(SbarTest, NumbersKeepTheirLastDigits) {
  EXPECT_EQ(Sbar_NumText(1234, 3), "234");
  EXPECT_EQ(Sbar_NumText(5, 3), "  5");
  EXPECT_EQ(Sbar_NumText(-12, 3), "-12");
  EXPECT_EQ(Sbar_NumText(-123, 3), "123");
  EXPECT_EQ(Sbar_NumText(100, 3), "100");
}

TEST_F(SbarTest, WeaponPictureFlashesForOneSecondAfterThePickUp) {
  EXPECT_EQ(Sbar_WeaponSetIndex(0.35, false), 5);  // flash frame 4
  EXPECT_EQ(Sbar_WeaponSetIndex(0.0, true), 2);
  EXPECT_EQ(Sbar_WeaponSetIndex(0.75, false), 4);  // f = 7: the frames cycle
  EXPECT_EQ(Sbar_WeaponSetIndex(-0.5, false), 2);
  EXPECT_EQ(Sbar_WeaponSetIndex(1.2, true), 1);
  EXPECT_EQ(Sbar_WeaponSetIndex(1.2, false), 0);
}

TEST_F(SbarTest, ShowScoresCommandsSetTheFlagAndInvalidateTheBar) {
  sb_updates = 7;
  testsupport::Exec("+showscores\n");
  EXPECT_TRUE(Sbar_ShowingScores());
  EXPECT_EQ(sb_updates, 0);
  sb_updates = 3;
  testsupport::Exec("-showscores\n");
  EXPECT_FALSE(Sbar_ShowingScores());
  EXPECT_EQ(sb_updates, 0);
}

// The drawing itself needs a window; its bookkeeping does not (without
// one every drawing call does nothing).
TEST_F(SbarTest, BarIsRedrawnForNumpagesFramesAfterAChangeUnlessItMustStayLive) {
  vid.width = 640;
  vid.height = 480;
  numpages = 2;
  cl.stats[STAT_HEALTH] = 100;
  cl.deathmatch = 0;
  Cvar_Set(&cl_sbar, "1");
  SCR_CalcRefdef();
  ASSERT_TRUE(sb_drawmain);

  Sbar_Changed();
  for (int i = 0; i < 5; ++i) Sbar_Draw();
  EXPECT_EQ(sb_updates, 2);  // two frames drawn, then nothing until the next change
  Sbar_Changed();
  EXPECT_EQ(sb_updates, 0);

  // The bar over the view is drawn every frame.
  Cvar_Set(&cl_sbar, "0");
  SCR_CalcRefdef();
  for (int i = 0; i < 5; ++i) Sbar_Draw();
  EXPECT_EQ(sb_updates, 5);

  // Dead, a scoreboard up or a weapon flashing: the bar stays live.
  Cvar_Set(&cl_sbar, "1");
  SCR_CalcRefdef();
  sb_updates = 2;
  cl.stats[STAT_HEALTH] = 0;
  Sbar_Draw();
  EXPECT_EQ(sb_updates, 2);  // nothing drawn: no change since the last two frames
  Sbar_Changed();
  Sbar_Draw();
  EXPECT_EQ(sb_updates, 0);
  cl.stats[STAT_HEALTH] = 100;
  testsupport::Exec("+showscores\n");
  Sbar_Draw();
  EXPECT_EQ(sb_updates, 0);
  testsupport::Exec("-showscores\n");
  cl.stats[STAT_ITEMS] = 1 << 1;
  cl_frametime.cltime = 10;
  cl.item_gettime[1] = 9.65f;
  Sbar_Draw();
  EXPECT_EQ(sb_updates, 0);
  cl.item_gettime[1] = 5;
  Sbar_Draw();
  EXPECT_EQ(sb_updates, 1);

  // Nothing under a console that covers the screen.
  scr_con_current = 480;
  Sbar_Changed();
  Sbar_Draw();
  EXPECT_EQ(sb_updates, 0);
}

// ------------------------------------------------------------ in a window

using ui_test::GameWindowTest;

// Screenshots land in the current game directory, which a local game
// makes "ks"; the fixture reads them from "ka1", so that name is made to
// point at the other.
class SbarWindowTest : public GameWindowTest {
 protected:
  ui_test::small_picture_t GameShot() {
    namespace fs = std::filesystem;
    const fs::path link = fs::path(TreePath()) / "ka1" / "uitest.tga";
    const fs::path target = fs::path(TreePath()) / fs_gamedirfile / "uitest.tga";
    if (link != target && !fs::is_symlink(link)) fs::create_symlink(target, link);
    return Shot();
  }
};

TEST_F(SbarWindowTest, StatusBarShowsHealthArmourAndAmmunition) {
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
  ExpectMatchesReference(GameShot(), "status_bar");
}

TEST_F(SbarWindowTest, DeathmatchScoreboardListsBothPlayers) {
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
  ExpectMatchesReference(GameShot(), "scoreboard_dm");
  Exec("-showscores\n");
}

TEST_F(SbarWindowTest, IntermissionScreenAtTheLevelExit) {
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
  ExpectMatchesReference(GameShot(), "intermission");
}

}  // namespace
