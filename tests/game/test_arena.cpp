// The sample game's rules on the arena, run by the real server: items
// fall to the floor, doors, lifts and buttons move and are blocked,
// grenades bounce, rockets explode, teleporters and hurting places act
// on what enters them.
#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "tests/game/game_fixture.h"

using game_test::GameTest;

namespace {

class Arena : public GameTest {
 protected:
  void SetUp() override { Spawn("arena"); }

  // The height of a brush entity's top face: the map format gives model
  // boxes one unit of margin, and linking adds another.
  static float Top(edict_t* e) { return ED_Vector(e, FIELD_ABSMAX)[2] - 2; }

  // A shooter that is not a player: a body looking along yaw.
  static edict_t* Shooter(float x, float y, float z, float yaw) {
    edict_t* s = Body(x, y, z, 100);
    float* a = ED_Vector(s, FIELD_V_ANGLE);
    a[0] = 0, a[1] = yaw, a[2] = 0;
    return s;
  }
};

}  // namespace

TEST_F(Arena, ItemsFallToTheFloorTheyStandOver) {
  struct Case {
    const char* classname;
    float x, y;   // where the map puts it
    float floor;  // the height it must come to rest at
  } cases[] = {
      {"pickup_health_small", 112, 96, 16},  // on the lowest step
      {"pickup_shells", 184, 464, 0},       {"pickup_health", 484, 234, 0},
      {"pickup_armor_light", 384, 600, 0},  {"pickup_armor_medium", 672, 700, 128},  // the ledge
      {"pickup_health_small", 884, 368, 0}, {"pickup_grenadelauncher", 1480, 590, 0},
      {"pickup_rockets", 1684, 184, 160},   {"pickup_armor_heavy", 1728, 500, 160},  // the balcony
      {"pickup_rocketlauncher", 712, 1280, 0},
  };
  Tics(3);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.classname) + " at " + std::to_string(c.x) + " " + std::to_string(c.y));
    edict_t* item = nullptr;
    for (edict_t* e : All(c.classname)) {
      const float* o = ED_Vector(e, FIELD_ORIGIN);
      if (o[0] == c.x && o[1] == c.y) item = e;
    }
    ASSERT_TRUE(item);
    EXPECT_NEAR(Z(item), c.floor, 0.1);
    EXPECT_TRUE(OnGround(item));
    EXPECT_EQ(ED_Float(item, FIELD_SOLID), SOLID_TRIGGER);
    // The engine widens an item's box by 15 so that it is easy to touch.
    EXPECT_FLOAT_EQ(ED_Vector(item, FIELD_ABSMIN)[0], c.x + ED_Vector(item, FIELD_MINS)[0] - 15);
  }
  EXPECT_EQ(testsupport::Prints().find("fell out of the level"), std::string::npos) << testsupport::Prints();
}

TEST_F(Arena, DoorOpensWhenItsFieldIsEnteredAndClosesAgain) {
  edict_t* door = At("func_door", 1024, 384);
  ASSERT_FLOAT_EQ(Z(door), 0);
  Tics(2);
  EXPECT_FLOAT_EQ(Z(door), 0) << "nobody near: it stays shut";

  // Something alive drops in front of it, into the field around it.
  Body(960, 384, 60);
  ASSERT_TRUE(TicsUntil([&] { return Z(door) > 0; }, 5)) << "the door did not start to open";
  // Its height (128, and the model box's margin) less 8, at 100 units a second.
  ASSERT_TRUE(TicsUntil([&] { return F(door, "move_state") == 2; }, 15));
  EXPECT_NEAR(Z(door), ED_Vector(door, FIELD_SIZE)[2] - 8, 0.02);
  float opened = static_cast<float>(sv.time);
  // It waits three seconds and comes down again, all the way.
  ASSERT_TRUE(TicsUntil([&] { return F(door, "move_state") == 3; }, 40));
  EXPECT_NEAR(sv.time - opened, 3, 0.15);
  ASSERT_TRUE(TicsUntil([&] { return F(door, "move_state") == 0; }, 15));
  EXPECT_NEAR(Z(door), 0, 0.02);
}

TEST_F(Arena, ButtonFiresTheClosetDoor) {
  edict_t* button = At("func_button", 132, 1312);
  edict_t* closet = At("func_door", 648, 1280);
  // A player runs into the switch.
  edict_t* runner = Body(170, 1312, 56, 100, 8, -8, 8);
  ED_Int(runner, FIELD_CLASSNAME) = PR_SetString("player");
  ED_Vector(runner, FIELD_VELOCITY)[0] = -300;
  ASSERT_TRUE(TicsUntil([&] { return ED_Vector(button, FIELD_ORIGIN)[0] < 0; }, 5)) << "the switch was not pressed";
  ASSERT_TRUE(TicsUntil([&] { return F(closet, "move_state") == 2; }, 30));
  float open = Z(closet);
  EXPECT_NEAR(open, ED_Vector(closet, FIELD_SIZE)[2] - 8, 0.02);
  // The closet stays open (wait -1) while the switch comes back out.
  Tics(30);
  EXPECT_EQ(Z(closet), open);
  EXPECT_NEAR(ED_Vector(button, FIELD_ORIGIN)[0], 0, 0.02);
}

TEST_F(Arena, LiftCarriesWhatStandsOnIt) {
  edict_t* plat = At("func_plat", 1632, 352);
  // It waits at the bottom, 152 below the balcony (160).
  EXPECT_NEAR(Top(plat), 8, 0.02);
  edict_t* rider = Body(1632, 352, 40, 100, 8);
  ASSERT_TRUE(TicsUntil([&] { return F(plat, "move_state") == 2; }, 30)) << "the lift did not reach the top";
  EXPECT_NEAR(Top(plat), 160, 0.02);
  EXPECT_NEAR(Z(rider), 160 + 24, 0.05) << "carried up on top of it";
  double arrived = sv.time;
  // Three seconds at the top, then down again; the rider comes along.
  ASSERT_TRUE(TicsUntil([&] { return F(plat, "move_state") == 3; }, 40));
  EXPECT_NEAR(sv.time - arrived, 3, 0.15);
  ASSERT_TRUE(TicsUntil([&] { return Top(plat) < 8.05; }, 20));
  EXPECT_NEAR(Z(rider), 8 + 24, 0.05);
  // Whoever still stands on it at the bottom is taken up again.
  Tics(2);
  EXPECT_EQ(F(plat, "move_state"), 1);
}

TEST_F(Arena, BlockedLiftHurtsTurnsBackAndPutsThePushedBack) {
  edict_t* plat = At("func_plat", 1632, 352);
  edict_t* rider = Body(1632, 352, 40, 100, 8);
  // Something that does not move hangs over the lift: the rider runs
  // into it when the lift's top reaches 124 - 56 = 68.
  edict_t* beam = Body(1632, 352, 140, 100, 16, -16, 16);
  ED_Float(beam, FIELD_MOVETYPE) = MOVETYPE_NONE;
  float highest = 0;
  bool turned = false;
  for (int i = 0; i < 40 && !turned; ++i) {
    Tics(1);
    EXPECT_LE(ED_Vector(rider, FIELD_ABSMAX)[2] - 1, 124 + 0.05) << "never pushed into what blocks it";
    highest = std::max(highest, Top(plat));
    turned = F(plat, "move_state") == 3;
  }
  ASSERT_TRUE(turned) << "the lift was never blocked";
  EXPECT_LE(highest, 68 + 0.05);
  EXPECT_LT(ED_Float(rider, FIELD_HEALTH), 100) << "what blocks it is hurt";
  EXPECT_EQ(ED_Float(beam, FIELD_HEALTH), 100);
  // The push that failed was undone: the rider still stands on the lift.
  EXPECT_NEAR(Z(rider), Top(plat) + 24, 0.05);
  ASSERT_TRUE(TicsUntil([&] { return Top(plat) < 8.05; }, 40));
  EXPECT_NEAR(Z(rider), 8 + 24, 0.05);
  EXPECT_NEAR(Z(beam), 140, 0.01);
}

TEST_F(Arena, GrenadeBouncesComesToRestAndExplodes) {
  Tics(3);
  edict_t* shooter = Shooter(100, 250, 24, 0);
  Run("Fire_Grenade", shooter);
  edict_t* grenade = First("grenade");
  edict_t* victim = nullptr;
  int bounces = 0;
  float last_vz = ED_Vector(grenade, FIELD_VELOCITY)[2];
  bool rested = false;
  for (int i = 0; i < 24 && !rested; ++i) {
    Tics(1);
    float vz = ED_Vector(grenade, FIELD_VELOCITY)[2];
    if (last_vz < 0 && vz > 0) ++bounces;
    last_vz = vz;
    rested = OnGround(grenade) && ED_Vector(grenade, FIELD_VELOCITY)[0] == 0 && vz == 0;
  }
  EXPECT_GE(bounces, 1);
  ASSERT_TRUE(rested) << "still moving before the fuse";
  EXPECT_NEAR(Z(grenade), 0, 0.1);
  // Something alive beside it takes the blast when the fuse burns down.
  const float* at = ED_Vector(grenade, FIELD_ORIGIN);
  victim = Body(at[0], at[1] + 60, 24, 500);
  ASSERT_TRUE(TicsUntil([&] { return !grenade->inuse; }, 25)) << "it never exploded";
  EXPECT_LT(ED_Float(victim, FIELD_HEALTH), 500);
}

TEST_F(Arena, RocketExplodesAgainstAWallAndHurtsWhatIsNear) {
  Tics(3);
  edict_t* shooter = Shooter(400, 500, 24, 180);  // facing the west wall
  edict_t* near_wall = Body(40, 560, 24, 500);
  edict_t* far_away = Body(300, 690, 24, 500);
  Run("Fire_Rocket", shooter);
  edict_t* rocket = First("rocket");
  ASSERT_TRUE(TicsUntil([&] { return !rocket->inuse; }, 10)) << "the rocket never hit";
  float hurt = 500 - ED_Float(near_wall, FIELD_HEALTH);
  EXPECT_GT(hurt, 40);
  EXPECT_LT(hurt, 120) << "the blast, not a direct hit";
  EXPECT_EQ(ED_Float(far_away, FIELD_HEALTH), 500);
  EXPECT_EQ(ED_Float(shooter, FIELD_HEALTH), 100);
}

TEST_F(Arena, TeleporterSendsWhatEntersToItsDestination) {
  Tics(3);
  edict_t* traveller = Body(1332, 592, 60, 100, 8);
  edict_t* dest = First("info_teleport_destination");
  const float* d = ED_Vector(dest, FIELD_ORIGIN);
  ASSERT_TRUE(TicsUntil([&] { return ED_Vector(traveller, FIELD_ORIGIN)[0] < 1000; }, 10)) << "never teleported";
  Tics(5);
  const float* o = ED_Vector(traveller, FIELD_ORIGIN);
  // It leaves the destination moving the way it faces (east), and stops.
  EXPECT_GE(o[0], d[0]);
  EXPECT_LT(o[0], d[0] + 64);
  EXPECT_FLOAT_EQ(o[1], d[1]);
  EXPECT_NEAR(o[2], d[2], 1);
}

TEST_F(Arena, HurtingPlaceHurtsWhatFallsIn) {
  Tics(3);
  edict_t* victim = Body(256, 1152, 40, 100, 8);
  ASSERT_TRUE(TicsUntil([&] { return ED_Float(victim, FIELD_HEALTH) < 100; }, 10));
  EXPECT_FLOAT_EQ(ED_Float(victim, FIELD_HEALTH), 90);
}

// Both sample maps: every entity has its spawn function, lights and
// ambient sounds leave, triggers are never drawn, and few enough entities
// are drawn for one packet (the maps have no visibility culling to spare).
class SampleMap : public GameTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override { Spawn(GetParam()); }
};

TEST_P(SampleMap, EveryEntitySpawnsAndWhatIsDoneGoes) {
  const std::string& printed = testsupport::Prints();
  for (const char* bad : {"No spawn function", "No classname", "is not a field", "ERROR", "fell out"})
    EXPECT_EQ(printed.find(bad), std::string::npos) << bad << " in:\n" << printed;
  EXPECT_TRUE(All("light").empty()) << "lights remove themselves";
  EXPECT_TRUE(All("sound_ambient").empty()) << "an ambient sound lives in the signon";
  for (const char* kept : {"info_player_start", "info_player_deathmatch", "info_player_coop", "info_intermission",
                           "info_teleport_destination", "trigger_teleport", "trigger_once", "func_door", "func_plat",
                           "func_button"})
    EXPECT_FALSE(All(kept).empty()) << kept;
  for (const char* trigger :
       {"trigger_teleport", "trigger_hurt", "trigger_once", "trigger_multiple", "trigger_changelevel"}) {
    for (edict_t* t : All(trigger)) {
      EXPECT_EQ(ED_Float(t, FIELD_MODELINDEX), 0) << trigger;
      EXPECT_EQ(ED_Float(t, FIELD_SOLID), SOLID_TRIGGER) << trigger;
    }
  }
  int drawn = 0;
  for (int i = 33; i < num_edicts; ++i)
    if (EDICT_NUM(i)->inuse && ED_Float(EDICT_NUM(i), FIELD_MODELINDEX) != 0) ++drawn;
  EXPECT_LE(drawn, 50);
}

INSTANTIATE_TEST_SUITE_P(Maps, SampleMap, ::testing::Values("arena", "start"));

// The names worldspawn precaches are the "game" and "both" names of
// game/assets.lst, no more and no fewer.
TEST_F(Arena, PrecachesAreTheAssetListsGameNames) {
  std::ifstream list(TARNEX_SOURCE_DIR "/game/assets.lst");
  ASSERT_TRUE(list);
  std::set<std::string> want_models, want_sounds;
  std::string line;
  while (std::getline(list, line)) {
    line = line.substr(0, line.find("//"));
    std::istringstream words(line);
    std::string kind, who, name;
    if (!(words >> kind >> who >> name) || who == "client") continue;
    (kind == "sound" ? want_sounds : want_models).insert(name);
  }
  ASSERT_FALSE(want_models.empty());
  std::set<std::string> models, sounds;
  for (int i = 1; i < MAX_MODELS && sv.model_precache[i]; ++i) {
    std::string name = sv.model_precache[i];
    if (name[0] != '*' && name != sv.modelname) models.insert(name);
  }
  for (int i = 1; i < MAX_SOUNDS && sv.sound_precache[i]; ++i) sounds.insert(sv.sound_precache[i]);
  EXPECT_EQ(models, want_models);
  EXPECT_EQ(sounds, want_sounds);
}
