// Bots on the arena, driven by the sample game and run by the server: the
// console command adds them, they roam, pick up items and fight, and
// another command sends one away.
#include <cmath>
#include <set>
#include <string>

#include "tests/game/game_fixture.h"

using game_test::GameTest;

namespace {

// Runs whole matches with computer players and judges them from outside, by their edict fields and
// the text printed, without steering them. Tests issue console commands, let tics pass and collect
// the bots afresh with Bots(). The result holds live edict pointers, so a position needed later
// has to be copied out.
class BotMatch : public GameTest {
 protected:
  void SetUp() override { Spawn("arena"); }

  // Scans the client slots, edicts 1 to MAX_CLIENTS, so the result comes in slot order. A slot
  // counts when its class is player and the game's is_bot field is set.
  static std::vector<edict_t*> Bots() {
    std::vector<edict_t*> out;
    for (int i = 1; i <= MAX_CLIENTS; ++i) {
      edict_t* e = EDICT_NUM(i);
      if (ClassOf(e) == "player" && F(e, "is_bot")) out.push_back(e);
    }
    return out;
  }
};

}  // namespace

TEST_F(BotMatch, BotsAddedByTheCommandRoamPickUpItemsAndFight) {
  testsupport::Exec("addbot 4\n");
  Tics(2);
  auto bots = Bots();
  ASSERT_EQ(bots.size(), 4u) << testsupport::Prints();
  std::set<std::string> names;
  for (edict_t* b : bots) {
    names.insert(PR_GetString(ED_Int(b, FIELD_NETNAME)));
    EXPECT_GT(ED_Float(b, FIELD_HEALTH), 0);
    EXPECT_TRUE(static_cast<int>(ED_Float(b, FIELD_FLAGS)) & FL_CLIENT);
  }
  EXPECT_EQ(names, (std::set<std::string>{"Brass", "Cinder", "Dusk", "Ember"}));
  EXPECT_NE(testsupport::Prints().find("Brass entered the game\n"), std::string::npos);

  float start[3];
  VectorCopy(ED_Vector(bots[0], FIELD_ORIGIN), start);
  bool item_taken = false, fired = false;
  float moved = 0;
  int frags = 0;
  // At ten tics a second, 1200 tics are the two minutes of the failure text. The loop ends early
  // once an item is gone and a frag has been scored.
  for (int tic = 0; tic < 1200 && !(item_taken && frags); ++tic) {
    Tics(1);
    // In deathmatch a taken item loses its model until it returns, so the flag is kept once set.
    for (edict_t* item : All("pickup_health")) item_taken |= ED_Float(item, FIELD_MODELINDEX) == 0;
    for (const char* cls : {"pickup_shells", "pickup_rockets", "pickup_armor_light", "pickup_grenadelauncher"})
      for (edict_t* item : All(cls)) item_taken |= ED_Float(item, FIELD_MODELINDEX) == 0;
    frags = 0;
    for (edict_t* b : bots) {
      // Killing oneself costs a frag, so the absolute value counts that as a result too.
      frags += static_cast<int>(std::fabs(ED_Float(b, FIELD_FRAGS)));
      fired |= ED_Float(b, FIELD_BUTTON0) != 0;
    }
    float d[3];
    VectorSubtract(ED_Vector(bots[0], FIELD_ORIGIN), start, d);
    // The farthest distance reached counts, since a roaming bot may end near its start.
    moved = std::max(moved, VectorLength(d));
  }
  EXPECT_GT(moved, 200) << "the first bot never went anywhere";
  EXPECT_TRUE(item_taken) << "no bot picked anything up";
  EXPECT_TRUE(fired) << "no bot ever fired";
  EXPECT_GT(frags, 0) << "two minutes without a frag";
  const std::string& said = testsupport::Prints();
  // These phrases name another player as killer; a bot caught in its own blast would not match.
  EXPECT_TRUE(said.find(" was gunned down by ") != std::string::npos || said.find("'s rocket") != std::string::npos ||
              said.find("'s grenade") != std::string::npos)
      << "no bot killed another:\n"
      << said;
  EXPECT_EQ(testsupport::Prints().find("SERVER ERROR"), std::string::npos) << testsupport::Prints();

  testsupport::Exec("removebot\n");
  Tics(2);
  EXPECT_EQ(Bots().size(), 3u);
}

TEST_F(BotMatch, BotsCountAgainstThePlayerSlots) {
  testsupport::Exec("maxclients 3\n");
  testsupport::ClearPrints();
  testsupport::Exec("addbot 5\n");
  // The refusal is checked before any tic runs, so it must come from the command itself. Three of
  // the five bots still get in.
  EXPECT_NE(testsupport::Prints().find("no free player slot for a bot\n"), std::string::npos)
      << testsupport::Prints();
  Tics(2);
  EXPECT_EQ(Bots().size(), 3u);
}
