// The status bar without a window: the sorted player and team lists, the
// number and weapon picture rules, the redraw bookkeeping. Its pictures
// in a window are in test_screen.cpp.
#include <gtest/gtest.h>

#include <cstring>

#include "client/client.h"
#include "tests/support/testsupport.h"
#include "tests/ui/screen_fixture.h"
#include "ui/sbar.h"
#include "ui/screen.h"

namespace {

class SbarTest : public ui_test::ScreenModulesTest {
 protected:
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

}  // namespace
