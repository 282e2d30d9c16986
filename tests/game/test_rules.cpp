// The sample game's rules of play on the arena: damage and armour,
// obituaries and frags, teamplay, players entering and coming back,
// items taken and returned, spawn parameters between levels, and the
// end of a match by its limits with the intermission and the level
// change.
#include <algorithm>
#include <cmath>
#include <string>

#include "tests/game/game_fixture.h"

using game_test::GameTest;

namespace {

// Checks the game's rules in two ways: by calling its program functions directly on prepared
// edicts, and by letting the server run tics until a rule takes effect. Results are read back from
// edict fields, program globals and printed text. Tests that may end a level call
// CatchLevelChange() before the request can be made, then read it with LevelAsked(). The derived
// classes keep these helpers and change the map, the game mode or the players set up.
class Rules : public GameTest {
 protected:
  void SetUp() override { Spawn("arena"); }

  // A player as far as the rules can tell, without a client slot.
  static edict_t* Fighter(const char* name, float x, float y, float z = 24) {
    edict_t* e = Body(x, y, z);
    // The rules know a player by this class name, so a plain body can take items, score and be
    // killed like one.
    ED_Int(e, FIELD_CLASSNAME) = PR_SetString("player");
    ED_Int(e, FIELD_NETNAME) = PR_SetString(name);
    return e;
  }
  // Goes straight to the program's damage function, with no shot or touch involved. The attacker
  // is passed twice, so whoever is blamed is also what does the harm; cause selects the obituary.
  static void Damage(edict_t* targ, edict_t* attacker, float amount, const char* cause) {
    Call("Damage_Apply", {Ent(targ), Ent(attacker), Ent(attacker), Num(amount), Str(cause)});
  }
  // The team is a field of the game program, so it is looked up by name instead of through an
  // engine constant.
  static void SetTeam(edict_t* e, const char* team) { ED_Int(e, Field("team_name")) = PR_SetString(team); }

  // The level the program asks for next, caught instead of run.
  static inline std::string next_level;
  // Stands in for the handler of the map command and notes its first argument, so the test stays
  // on its level.
  static void CatchMap() { next_level = Cmd_Argv(1); }
  // next_level is shared by the tests, so it is cleared first; otherwise a level caught earlier
  // could pass for a new one.
  void CatchLevelChange() {
    next_level.clear();
    Cmd_FindCommand("map")->function = CatchMap;
  }
  // Runs whatever still waits in the command buffer, so that a request just made reaches CatchMap.
  // An empty result means no level has been asked for since CatchLevelChange().
  static std::string LevelAsked() {
    Cbuf_Execute();
    return next_level;
  }
};

}  // namespace

TEST_F(Rules, ObituariesAndFragsFollowWhoKilledWithWhat) {
  enum killer_t { OTHER, SELF, WORLD };
  struct Case {
    const char* cause;
    killer_t killer;
    float teamplay;
    const char* printed;
    // A kill gives the killer 1, and a death by one's own hand or the world takes 1 from the
    // victim. Under teamplay 2 killing a teammate takes 1 from the killer. For SELF and WORLD the
    // killer is a bystander and stays at 0.
    float killer_frags, victim_frags;
  } cases[] = {
      {"shotgun", OTHER, 0, "Vic was gunned down by Kil\n", 1, 0},
      {"rocket", OTHER, 0, "Vic took Kil's rocket\n", 1, 0},
      {"grenade", OTHER, 0, "Vic tripped over Kil's grenade\n", 1, 0},
      {"telefrag", OTHER, 0, "Vic was telefragged by Kil\n", 1, 0},
      {"rocket", SELF, 0, "Vic caught their own blast\n", 0, -1},
      {"lava", WORLD, 0, "Vic went swimming in lava\n", 0, -1},
      {"fall", WORLD, 0, "Vic hit the ground too hard\n", 0, -1},
      {"hurt", WORLD, 0, "Vic found a painful place\n", 0, -1},
      {"shotgun", OTHER, 2, "Kil cut down teammate Vic\n", -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.printed);
    // New bodies are made for each case, because the last victim is dead and the frags would add
    // up.
    edict_t* victim = Fighter("Vic", 100, 600);
    edict_t* killer = Fighter("Kil", 300, 600);
    SetTeam(victim, "red");
    SetTeam(killer, "red");
    // No tic runs between this write and the damage, so the rules see this value. With 0 the
    // shared team has no effect, and the first cases score as ordinary kills.
    Global("teamplay") = c.teamplay;
    // Edict 0 is the world, which stands for lava, falls and hurting places.
    edict_t* by = c.killer == OTHER ? killer : c.killer == SELF ? victim : EDICT_NUM(0);
    testsupport::ClearPrints();
    Damage(victim, by, 500, c.cause);
    // The whole output is compared, so a second obituary or a stray message fails the case too.
    EXPECT_EQ(testsupport::Prints(), c.printed);
    EXPECT_LE(ED_Float(victim, FIELD_HEALTH), 0);
    EXPECT_EQ(ED_Float(victim, FIELD_TAKEDAMAGE), 0) << "the dead take no more damage";
    EXPECT_EQ(ED_Float(killer, FIELD_FRAGS), c.killer_frags);
    EXPECT_EQ(ED_Float(victim, FIELD_FRAGS), c.victim_frags);
  }
}

TEST_F(Rules, ArmourTakesItsShareUntilItIsGone) {
  struct Case {
    float armour, share, damage;
    float health, armour_left;
    // Whether the armour's bit stays in items: it goes when the armour reaches 0.
    bool bits_kept;
  } cases[] = {
      {100, 0.3f, 50, 65, 85, true},   // 15 saved
      {100, 0.3f, 5, 97, 98, true},    // 1.5 saved, rounded to 2
      {50, 0.8f, 100, 50, 0, false},   // 80 would be saved, only 50 are there
      {0, 0, 10, 90, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.armour) + " armour, " + std::to_string(c.damage) + " damage");
    edict_t* e = Fighter("Vic", 100, 600);
    ED_Float(e, FIELD_ARMORVALUE) = c.armour;
    F(e, "armor_share") = c.share;
    // No other bit is set, so a plain test against zero later tells whether the armour's bit
    // survived.
    ED_Float(e, FIELD_ITEMS) = c.armour ? 0x4000 : 0;
    Damage(e, EDICT_NUM(0), c.damage, "hurt");
    // Exact comparison works because the saved amount is a whole number. For 5 damage at a share
    // of 0.3, 2 points are saved: health falls by 3 to 97 and armour by 2 to 98, where unrounded
    // values would be 96.5 and 98.5.
    EXPECT_EQ(ED_Float(e, FIELD_HEALTH), c.health);
    EXPECT_EQ(ED_Float(e, FIELD_ARMORVALUE), c.armour_left);
    EXPECT_EQ(ED_Float(e, FIELD_ITEMS) != 0, c.bits_kept);
  }
}

TEST_F(Rules, TeamplayOneSparesTeammates) {
  struct Case {
    float teamplay;
    const char* team;
    // Health left of 100 after 20 damage. Only mode 1 with equal teams blocks it; mode 2 lets
    // teammates be hurt, and mode 0 ignores teams.
    float health;
  } cases[] = {{1, "red", 100}, {1, "blue", 80}, {2, "red", 80}, {0, "red", 80}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.teamplay) + " " + c.team);
    edict_t* victim = Fighter("Vic", 100, 600);
    edict_t* shooter = Fighter("Kil", 300, 600);
    SetTeam(victim, "red");
    SetTeam(shooter, c.team);
    Global("teamplay") = c.teamplay;
    Damage(victim, shooter, 20, "shotgun");
    EXPECT_EQ(ED_Float(victim, FIELD_HEALTH), c.health);
  }
}

TEST_F(Rules, PlayersEnterArmedAtSpawnPointsInTurnAndTelefragWhatStandsThere) {
  auto spots = All("info_player_deathmatch");
  ASSERT_GE(spots.size(), 2u);
  const float* first = ED_Vector(spots[0], FIELD_ORIGIN);
  // Stands exactly on the first spawn point, so the first player to enter must land inside it.
  edict_t* squatter = Body(first[0], first[1], first[2]);
  for (int slot = 1; slot <= 2; ++slot) {
    SCOPED_TRACE(slot);
    edict_t* p = EDICT_NUM(slot);
    // SetNewParms fills the parm globals with a newcomer's kit and PutClientInServer equips the
    // player from them, so this order matters.
    Run("SetNewParms", p);
    Run("PutClientInServer", p);
    // Spawn points are handed out in edict order: slot 1 gets spots[0], slot 2 gets spots[1].
    const float* spot = ED_Vector(spots[slot - 1], FIELD_ORIGIN);
    const float* o = ED_Vector(p, FIELD_ORIGIN);
    EXPECT_EQ(o[0], spot[0]);
    EXPECT_EQ(o[1], spot[1]);
    EXPECT_EQ(o[2], spot[2] + 1);
    EXPECT_EQ(ClassOf(p), "player");
    EXPECT_EQ(ED_Float(p, FIELD_HEALTH), 100);
    EXPECT_EQ(ED_Float(p, FIELD_MOVETYPE), MOVETYPE_WALK);
    EXPECT_EQ(ED_Float(p, FIELD_SOLID), SOLID_SLIDEBOX);
    EXPECT_EQ(ED_Vector(p, FIELD_VIEW_OFS)[2], 22);
    EXPECT_EQ(ED_Vector(p, FIELD_MINS)[2], -24);
    EXPECT_EQ(ED_Vector(p, FIELD_MAXS)[2], 32);
    EXPECT_EQ(ED_Float(p, FIELD_WEAPON), 1) << "the shotgun in hand";
    EXPECT_EQ(ED_Float(p, FIELD_CURRENTAMMO), 25);
    EXPECT_EQ(static_cast<int>(ED_Float(p, FIELD_ITEMS)), 1 | 0x100);
    EXPECT_STREQ(PR_GetString(ED_Int(p, FIELD_WEAPONMODEL)), "progs/v_shot.mdl");
  }
  EXPECT_LE(ED_Float(squatter, FIELD_HEALTH), 0) << "telefragged by the first player";
}

TEST_F(Rules, DeadPlayerComesBackOnAButtonLeavingItsBody) {
  edict_t* p = EDICT_NUM(1);
  Run("SetNewParms", p);
  Run("PutClientInServer", p);
  // 120 damage leaves health at -20: dead, but with the body whole. The next test uses 200 to go
  // far enough for gibs.
  Damage(p, EDICT_NUM(0), 120, "lava");
  EXPECT_TRUE(F(p, "dying"));
  EXPECT_EQ(ED_Float(p, FIELD_SOLID), SOLID_NOT);
  EXPECT_EQ(ED_Float(p, FIELD_MOVETYPE), MOVETYPE_TOSS) << "the body falls, and doors push it aside";
  // No client is connected to this slot, so the test sets the button and runs the player's think
  // function itself.
  auto think = [&](float button) {
    ED_Float(p, FIELD_BUTTON0) = button;
    Run("PlayerPreThink", p);
  };
  think(1);
  // Eleven tics, 1.1 seconds, let the pause after death pass, so the press that follows fails for
  // being held and not for being too early.
  Tics(11);
  think(1);
  EXPECT_TRUE(F(p, "dying")) << "a button held since the death does not count";
  // A tic-free release is enough: the think function has to see the button up once before a press
  // counts.
  think(0);
  think(1);
  EXPECT_FALSE(F(p, "dying"));
  EXPECT_EQ(ED_Float(p, FIELD_HEALTH), 100);
  // The player's edict is used again for the new life, so the body left behind is a separate
  // entity.
  EXPECT_EQ(All("corpse").size(), 1u);
}

TEST_F(Rules, BlownApartPlayerLeavesGibsAndItsHead) {
  edict_t* p = EDICT_NUM(1);
  Run("SetNewParms", p);
  Run("PutClientInServer", p);
  Damage(p, EDICT_NUM(0), 200, "hurt");
  EXPECT_EQ(All("gib").size(), 3u);
  // The player's own edict turns into the head, which is why it is not among the three gibs
  // counted above.
  EXPECT_STREQ(PR_GetString(ED_Int(p, FIELD_MODEL)), "progs/h_player.mdl");
  EXPECT_NE(ED_Vector(p, FIELD_MINS)[2], -24) << "clients show a gibbed player from its box";
}

TEST_F(Rules, ItemsAreTakenByThoseWhoNeedThemAndComeBackInDeathmatch) {
  Tics(3);
  edict_t* health = At("pickup_health", 500, 250);
  edict_t* hurt = Fighter("Vic", 500, 250, 40);
  ED_Float(hurt, FIELD_HEALTH) = 50;
  ASSERT_TRUE(TicsUntil([&] { return ED_Float(health, FIELD_MODELINDEX) == 0; }, 5)) << "never taken";
  // The small body of rules at work here: 50 health plus the item's 25.
  EXPECT_EQ(ED_Float(hurt, FIELD_HEALTH), 75);
  // In deathmatch the edict stays in use, without model or solidity, so that it can return.
  EXPECT_EQ(ED_Float(health, FIELD_SOLID), SOLID_NOT);
  // It comes back after 20 s where it was.
  const float* lay = ED_Vector(health, FIELD_ORIGIN);
  // lay points into the live edict, so the position is copied before the wait.
  float where[3] = {lay[0], lay[1], lay[2]};
  // 210 tics are 21 seconds, one more than the item stays away.
  ASSERT_TRUE(TicsUntil([&] { return ED_Float(health, FIELD_MODELINDEX) != 0; }, 210));
  EXPECT_EQ(ED_Float(health, FIELD_SOLID), SOLID_TRIGGER);
  EXPECT_EQ(ED_Vector(health, FIELD_ORIGIN)[2], where[2]);
  // Someone in full health leaves it lying.
  Fighter("Fit", 500, 250, 40);
  Tics(5);
  EXPECT_NE(ED_Float(health, FIELD_MODELINDEX), 0);

  // A weapon gives the weapon and rockets, and goes into the hand.
  edict_t* launcher = At("pickup_grenadelauncher", 1480, 590);
  edict_t* taker = Fighter("Gun", 1480, 590, 40);
  ED_Float(taker, FIELD_WEAPON) = 1;
  ASSERT_TRUE(TicsUntil([&] { return ED_Float(launcher, FIELD_MODELINDEX) == 0; }, 5));
  // 16 is both the launcher's bit in items and its value in the weapon field.
  EXPECT_EQ(static_cast<int>(ED_Float(taker, FIELD_ITEMS)) & 16, 16);
  EXPECT_EQ(ED_Float(taker, FIELD_ROCKETS), 5);
  EXPECT_EQ(ED_Float(taker, FIELD_WEAPON), 16);
}

TEST_F(Rules, FraglimitEndsTheMatchWithTheIntermissionAndTheNextLevel) {
  testsupport::Exec("set fraglimit 2\n");
  Tics(1);
  edict_t* killer = Fighter("Kil", 300, 600);
  // One frag short of the limit, so the single kill below reaches 2.
  ED_Float(killer, FIELD_FRAGS) = 1;
  Damage(Fighter("Vic", 100, 600), killer, 500, "shotgun");
  EXPECT_FALSE(sv.intermission_running) << "it starts with the next frame";
  Tics(1);
  ASSERT_TRUE(sv.intermission_running);
  // The camera stands where the map's info_intermission does.
  const float* spot = ED_Vector(First("info_intermission"), FIELD_ORIGIN);
  ASSERT_TRUE(sv.intermission_valid);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sv.intermission_origin[i], spot[i]);
  EXPECT_EQ(ED_Float(killer, FIELD_MOVETYPE), MOVETYPE_NONE) << "players are held";
  EXPECT_EQ(ED_Float(killer, FIELD_TAKEDAMAGE), 0);
  EXPECT_NE(testsupport::Prints().find("Kil wins the match with 2 frags\n"), std::string::npos);

  // Five seconds at least; with nobody pressing a button, fifteen.
  CatchLevelChange();
  // Three seconds in, the five-second minimum has not passed, so no level may be asked for yet.
  Tics(30);
  EXPECT_EQ(LevelAsked(), "");
  ED_Float(killer, FIELD_BUTTON0) = 1;
  // This brings the wait to about six seconds: past the minimum with a button down, yet well short
  // of the fifteen needed without one.
  Tics(30);
  EXPECT_EQ(LevelAsked(), "start") << "the arena is followed by the start map";
}

TEST_F(Rules, TimelimitEndsTheMatch) {
  // The limit is in minutes: 0.05 times 60 is 3 seconds.
  testsupport::Exec("set timelimit 0.05\n");  // three seconds
  ASSERT_TRUE(TicsUntil([] { return sv.intermission_running; }, 40));
  EXPECT_GE(sv.time, 3);
  EXPECT_LT(sv.time, 3.2);
  CatchLevelChange();
  // 160 tics are 16 seconds, enough for the fifteen-second wait and a little slack.
  ASSERT_TRUE(TicsUntil([] { return !LevelAsked().empty(); }, 160)) << "nobody pressed a button: it moves on itself";
  EXPECT_EQ(next_level, "start");
  EXPECT_GT(sv.time, 3 + 15 - 0.05) << "five seconds, and ten more";
}

// The same helpers on the start map with deathmatch off, where items do not return and the
// player's kit is carried on.
class SinglePlayer : public Rules {
 protected:
  void SetUp() override { Spawn("start", "set deathmatch 0\n"); }
};

TEST_F(SinglePlayer, ItemsAreGoneOnceTakenAndWhatIsCarriedGoesToTheNextLevel) {
  Tics(3);
  edict_t* health = At("pickup_health", 300, 200);
  edict_t* hurt = Fighter("Vic", 300, 200, 40);
  ED_Float(hurt, FIELD_HEALTH) = 50;
  // Here the item's edict is freed, while in deathmatch it would merely be hidden.
  ASSERT_TRUE(TicsUntil([&] { return !health->inuse; }, 5));
  EXPECT_EQ(ED_Float(hurt, FIELD_HEALTH), 75);

  edict_t* p = EDICT_NUM(1);
  Run("SetNewParms", p);
  Run("PutClientInServer", p);
  // Values unlike a newcomer's kit, so a match in the parms shows that they were carried over and
  // not reset.
  ED_Float(p, FIELD_ITEMS) = 1 | 16 | 0x2000;
  ED_Float(p, FIELD_ROCKETS) = 7;
  ED_Float(p, FIELD_HEALTH) = 30;
  Run("SetChangeParms", p);
  EXPECT_EQ(Global("parm1"), 1 | 16 | 0x2000);
  EXPECT_EQ(Global("parm2"), 50) << "health is brought up to 50";
  EXPECT_EQ(Global("parm5"), 7);
  // The way out asks for the arena.
  CatchLevelChange();
  // Dropped into the exit. The class name player is enough to set it off, without a client slot.
  Fighter("Vic", -730, 40, 60);
  Tics(2);
  EXPECT_TRUE(sv.intermission_running);
  // The button is pressed by the player in slot 1, not by the body that touched the exit; six
  // seconds then cover the five-second minimum.
  ED_Float(p, FIELD_BUTTON0) = 1;
  Tics(60);
  EXPECT_EQ(LevelAsked(), "arena");
}

TEST_F(Rules, DeathmatchStartsEveryLevelAfresh) {
  edict_t* p = EDICT_NUM(1);
  Run("SetNewParms", p);
  Run("PutClientInServer", p);
  ED_Float(p, FIELD_ITEMS) = 1 | 16;
  ED_Float(p, FIELD_ROCKETS) = 7;
  Run("SetChangeParms", p);
  // Items and rockets fall back to what SetNewParms gives, in contrast to the single-player case,
  // where parm1 and parm5 keep what was held.
  EXPECT_EQ(Global("parm1"), 1 | 0x100);
  EXPECT_EQ(Global("parm5"), 0);
}

TEST_F(Rules, StaticAmbientSoundsGoIntoTheSignon) {
  // svc_spawnstaticsound, the lava room's hum at (256, 1152, 40) in eighths.
  int hum = 0;
  // The sound's number depends on the precache order, so it is looked up. Index 0 is never a sound
  // here and serves as not found.
  for (int i = 1; i < MAX_SOUNDS && sv.sound_precache[i]; ++i)
    if (std::string(sv.sound_precache[i]) == "ambience/hum.wav") hum = i;
  ASSERT_NE(hum, 0);
  const uint8_t want[] = {29, 0x00, 0x08, 0x00, 0x24, 0x40, 0x01, static_cast<uint8_t>(hum), 255, 192};
  bool found = false;
  for (int b = 0; b < sv.num_signon_buffers && !found; ++b) {
    const uint8_t* buf = sv.signon_buffers[b];
    // The last buffer is still the one being written, so its length is in sv.signon; the earlier
    // ones have their final sizes recorded.
    int size = b == sv.num_signon_buffers - 1 ? sv.signon.cursize : sv.signon_buffer_size[b];
    // std::search gives back the end when there is no match. The message must lie whole within one
    // buffer.
    found = std::search(buf, buf + size, std::begin(want), std::end(want)) != buf + size;
  }
  EXPECT_TRUE(found);
}

class Cooperative : public Rules {
 protected:
  void SetUp() override { Spawn("arena", "set deathmatch 0\nset coop 1\n"); }
};

TEST_F(Cooperative, PlayersEnterAtCoopSpotsAndComeBackWithoutRestartingTheLevel) {
  auto spots = All("info_player_coop");
  ASSERT_FALSE(spots.empty());
  edict_t* p = EDICT_NUM(1);
  Run("SetNewParms", p);
  Run("PutClientInServer", p);
  EXPECT_EQ(ED_Vector(p, FIELD_ORIGIN)[0], ED_Vector(spots[0], FIELD_ORIGIN)[0]);
  EXPECT_EQ(ED_Vector(p, FIELD_ORIGIN)[1], ED_Vector(spots[0], FIELD_ORIGIN)[1]);
  Damage(p, EDICT_NUM(0), 120, "lava");
  Tics(11);
  // The button must be seen up once after the death before the press below can bring the player
  // back.
  ED_Float(p, FIELD_BUTTON0) = 0;
  Run("PlayerPreThink", p);
  ED_Float(p, FIELD_BUTTON0) = 1;
  // Set before the think that could ask for a restart, so such a request would be caught.
  CatchLevelChange();
  Run("PlayerPreThink", p);
  EXPECT_EQ(ED_Float(p, FIELD_HEALTH), 100);
  EXPECT_EQ(LevelAsked(), "") << "only a lone player's death restarts the level";
}

TEST_F(Rules, SpectatorsAreAnnouncedAndMoveBetweenSpawnPoints) {
  edict_t* s = EDICT_NUM(3);
  ED_Int(s, FIELD_NETNAME) = PR_SetString("Eye");
  testsupport::ClearPrints();
  Run("SpectatorConnect", s);
  EXPECT_EQ(testsupport::Prints(), "Eye is watching\n");
  EXPECT_EQ(ClassOf(s), "spectator") << "not a player for the rules";
  auto spots = All("info_player_deathmatch");
  for (size_t i = 0; i < 2; ++i) {
    // Up, then down: a move needs a fresh press, and the spots are visited in edict order.
    ED_Float(s, FIELD_BUTTON0) = 0;
    Run("SpectatorThink", s);
    ED_Float(s, FIELD_BUTTON0) = 1;
    Run("SpectatorThink", s);
    EXPECT_EQ(ED_Vector(s, FIELD_ORIGIN)[0], ED_Vector(spots[i], FIELD_ORIGIN)[0]) << i;
  }
  // The button is still down from the loop, so this think must leave the spectator at the second
  // spot.
  Run("SpectatorThink", s);
  EXPECT_EQ(ED_Vector(s, FIELD_ORIGIN)[0], ED_Vector(spots[1], FIELD_ORIGIN)[0]) << "a held button moves once";
  testsupport::ClearPrints();
  Run("SpectatorDisconnect", s);
  EXPECT_EQ(testsupport::Prints(), "Eye stopped watching\n");
}

// A bot's decisions before each of its moves: the engine turns v_angle,
// the buttons and forwardmove and sidemove into its command.
class Bots : public Rules {
 protected:
  void SetUp() override {
    Rules::SetUp();
    Tics(3);
    // Two real player slots are filled: slot 1 becomes the enemy and slot 2 the bot. Setting
    // is_bot by hand is what makes it one, with no addbot command.
    for (int slot : {1, 2}) {
      Run("SetNewParms", EDICT_NUM(slot));
      Run("PutClientInServer", EDICT_NUM(slot));
    }
    bot = EDICT_NUM(2);
    F(bot, "is_bot") = 1;
    enemy = EDICT_NUM(1);
  }
  // Writing the origin alone would leave the engine's record of the edict at the old place, so it
  // is linked again. The false keeps this from setting off triggers there.
  static void Place(edict_t* e, float x, float y, float z = 24) {
    float* o = ED_Vector(e, FIELD_ORIGIN);
    o[0] = x, o[1] = y, o[2] = z;
    SV_LinkEdict(e, false);
  }
  void Decide() { Run("Bot_Decide", bot); }
  edict_t* bot = nullptr;
  edict_t* enemy = nullptr;
};

TEST_F(Bots, FightWhatTheySeeWithTheWeaponForTheDistance) {
  Place(enemy, 200, 220);
  Place(bot, 500, 220);
  Decide();
  EXPECT_EQ(ED_Int(bot, FIELD_ENEMY), ED_ToProg(enemy));
  // The enemy has the smaller x, so it lies due west, yaw 180. The margin leaves room for the
  // bot's deliberate aiming error.
  EXPECT_NEAR(ED_Vector(bot, FIELD_V_ANGLE)[1], 180, 4.01) << "it faces the enemy, not quite exactly";
  // From its eyes (22 up) to the enemy's middle (8 up), 300 away: a little down.
  EXPECT_NEAR(ED_Vector(bot, FIELD_V_ANGLE)[0], std::atan2(14.0, 300.0) * 180 / M_PI, 0.05);
  EXPECT_EQ(ED_Float(bot, FIELD_BUTTON0), 0) << "it takes a moment to react";
  // 0.4 seconds, longer than the bot's reaction time.
  Tics(4);
  Decide();
  EXPECT_EQ(ED_Float(bot, FIELD_BUTTON0), 1);
  EXPECT_EQ(F(bot, "forwardmove"), 100);
  EXPECT_EQ(ED_Float(bot, FIELD_WEAPON), 1);
  // With a rocket launcher and rockets it fires rockets from afar, but
  // takes the shotgun up close.
  ED_Float(bot, FIELD_ITEMS) = 1 | 32;
  ED_Float(bot, FIELD_ROCKETS) = 10;
  Decide();
  EXPECT_EQ(ED_Float(bot, FIELD_WEAPON), 32);
  // Now 100 units away instead of 300, which is close enough to prefer the shotgun.
  Place(enemy, 400, 220);
  Decide();
  EXPECT_EQ(ED_Float(bot, FIELD_WEAPON), 1);
  EXPECT_LT(F(bot, "forwardmove"), 0) << "and backs off";
  // A teammate is no enemy.
  Cvar_Set(&teamplay, "1");
  SetTeam(bot, "red");
  SetTeam(enemy, "red");
  Tics(3);
  Decide();
  // 0 refers to the world and means no enemy.
  EXPECT_EQ(ED_Int(bot, FIELD_ENEMY), 0);
  SetTeam(enemy, "blue");
  Tics(3);
  Decide();
  EXPECT_EQ(ED_Int(bot, FIELD_ENEMY), ED_ToProg(enemy));
}

TEST_F(Bots, RoamTowardItemsInSightAndComeBackWhenDead) {
  // With another class name the second player is no target, so the bot turns to items.
  ED_Int(enemy, FIELD_CLASSNAME) = PR_SetString("disconnected");
  Place(bot, 400, 250);
  Decide();
  EXPECT_EQ(ClassOf(ED_FromProg(ED_Int(bot, Field("bot_goal")))), "pickup_health");
  // The box's middle (500, 250) lies due east, yaw 0. Its origin corner (484, 234) is about 11
  // degrees off, so 15 admits either as the aim.
  EXPECT_NEAR(ED_Vector(bot, FIELD_V_ANGLE)[1], 0, 15) << "toward the health at (484..516, 234..266)";
  EXPECT_EQ(F(bot, "forwardmove"), 320);
  // Dead, it lets go of the buttons and then presses fire to come back.
  Damage(bot, EDICT_NUM(0), 120, "lava");
  Tics(11);
  Run("BotPreThink", bot);
  // The first think after the pause lets go of fire, so that the press in the next ones counts as
  // new.
  EXPECT_EQ(ED_Float(bot, FIELD_BUTTON0), 0);
  Run("BotPreThink", bot);
  Run("BotPreThink", bot);
  EXPECT_FALSE(F(bot, "dying"));
  EXPECT_EQ(ED_Float(bot, FIELD_HEALTH), 100);
}
