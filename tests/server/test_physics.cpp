// Physics on a built room: tic timing, every move type's main path,
// thinking, touching, new missiles, water transitions, pushers carrying
// and blocking, monster steps at a ledge, and the limits that end a level.
#include <cmath>

#include "tests/server/server_fixture.h"

using namespace sv_test;
using testsupport::Prints;

namespace {

// Drives the server's physics from outside: each test spawns a level with the small program below,
// places boxes with MakeBox, writes their fields and advances time with Frame or Tics. Results are
// read back from the same entity fields, from counters that the program's functions raise, and
// from the console text. The fixtures spawn a fresh level before each test, so counts start over,
// and the pusher tests reuse the helpers on a map with a low ceiling. Expected positions follow
// from a 0.1 s tic: 100 units a second is 10 units per tic.
constexpr const char* PROGRAM = R"(
float frames;
float think_time;
float hits;
void StartFrame_count() { frames = frames + 1; }
void record_think() { thinks = thinks + 1; think_time = time; }
void again_think() { thinks = thinks + 1; self.nextthink = time; }
void hit_and_remove() { hits = hits + 1; remove(self); }
void fire() {
  entity m = spawn();
  m.movetype = 9;
  m.solid = 2;
  m.origin = '100 100 100';
  m.velocity = '100 0 0';
  newmis = m;
}
void fail_think() { error("think failed"); }
void item_spawn() {
  self.solid = 1;
  self.movetype = 0;
  setsize(self, '-8 -8 0', '8 8 16');
  setorigin(self, self.origin);
  if (!droptofloor()) dprint("item fell out\n");
}
)";

// The room, with a block above the east half of the platform that leaves
// 64 units over it, and an item to drop.
const std::string LOW_CEILING_MAP = std::string(ROOM_MAP) + R"(
solid 320 256 80 384 384 256
entity item_spawn 160 400 100
)";

class Physics : public ServerTest {
 protected:
  void SetUp() override { Spawn(PROGRAM); }
  static float Z(edict_t* e) { return ED_Vector(e, FIELD_ORIGIN)[2]; }
  static float X(edict_t* e) { return ED_Vector(e, FIELD_ORIGIN)[0]; }
  // Points into the entity's own fields, so tests set a velocity by writing through it.
  static float* Vel(edict_t* e) { return ED_Vector(e, FIELD_VELOCITY); }
  // Flags are kept as a float, like other program numbers, and must become an integer before a bit
  // can be tested.
  static bool OnGround(edict_t* e) { return PR_FloatToInt(ED_Float(e, FIELD_FLAGS)) & FL_ONGROUND; }
};

TEST_F(Physics, TicsRunWhenDueAndAreCutAtTheLongest) {
  // The hook holds a function number and runs once per tic, so frames counts tics rather than
  // calls to Frame.
  PR_GlobalInt(GLOBAL_STARTFRAME) = Fn("StartFrame_count");
  for (int i = 0; i < 10; ++i) Frame(0.01);  // below sv_mintic: every second frame
  EXPECT_EQ(Global("frames"), 5);
  EXPECT_NEAR(PR_GlobalFloat(GLOBAL_FRAMETIME), 0.02, 1e-6);
  Frame(0.5);  // a stall runs one tic of sv_maxtic
  EXPECT_EQ(Global("frames"), 6);
  EXPECT_NEAR(PR_GlobalFloat(GLOBAL_FRAMETIME), 0.1, 1e-6);
  Cvar_ForceSet(&sv_paused, "1");
  Frame(0.1);
  EXPECT_EQ(Global("frames"), 6);
}

TEST_F(Physics, ThinkInsideATicRunsAtItsOwnTime) {
  edict_t* e = MakeBox(MOVETYPE_NONE, SOLID_NOT, 100, 100, 50);
  // Rounded to float once, here, so that the exact comparison with think_time below holds; sv.time
  // + 0.25 may have no exact float.
  float when = static_cast<float>(sv.time + 0.25);
  ED_Float(e, FIELD_NEXTTHINK) = when;
  ED_Int(e, FIELD_THINK) = Fn("record_think");
  Tics(1);
  EXPECT_EQ(Global("thinks"), 0);  // beyond this tic
  Tics(1);  // 0.05 into this one: it thinks at its own time
  EXPECT_EQ(Global("thinks"), 1);
  EXPECT_EQ(Global("think_time"), when);
  // The due time is cleared for the think, and record_think sets no new one.
  EXPECT_EQ(ED_Float(e, FIELD_NEXTTHINK), 0);
}

// again_think makes itself due again at once, so without a limit of one think per tic the first
// tic would never finish.
TEST_F(Physics, AThinkThatAsksForTheSameTimeRunsOncePerTic) {
  edict_t* e = MakeBox(MOVETYPE_NONE, SOLID_NOT, 100, 100, 50);
  ED_Float(e, FIELD_NEXTTHINK) = static_cast<float>(sv.time);
  ED_Int(e, FIELD_THINK) = Fn("again_think");
  Tics(3);
  EXPECT_EQ(Global("thinks"), 3);
}

TEST_F(Physics, BounceAndTossAgainstTheFloor) {
  struct Case {
    int movetype;
    float vz;  // before this tic's gravity (-80 in a 0.1 s tic)
    float after;
    bool rests;
  };
  // A bounce takes away 1.5 times the speed into the floor: -200 + 300 = 100, and -100 + 150 = 50,
  // which is too slow and becomes 0. A toss takes it away once, leaving 0.
  const Case cases[] = {
      {MOVETYPE_BOUNCE, -120, 100, false},  // hits at -200, leaves at +100
      {MOVETYPE_BOUNCE, -20, 0, true},      // hits at -100: +50 is below 60
      {MOVETYPE_TOSS, -120, 0, true},       // a toss stops at the first floor
  };
  for (const Case& c : cases) {
    // The box's underside is 1 unit above the floor, so every case lands within its single tic.
    edict_t* e = MakeBox(c.movetype, SOLID_BBOX, 100, 100, 5, 4);
    Vel(e)[2] = c.vz;
    // Spin shows whether the entity was really brought to rest, since coming to rest clears it.
    ED_Vector(e, FIELD_AVELOCITY)[1] = 90;
    Tics(1);
    EXPECT_NEAR(Vel(e)[2], c.after, 1e-3) << c.movetype << " " << c.vz;
    EXPECT_EQ(OnGround(e), c.rests);
    if (c.rests) {
      EXPECT_EQ(ED_Vector(e, FIELD_AVELOCITY)[1], 0);
      EXPECT_EQ(ED_Int(e, FIELD_GROUNDENTITY), 0);  // the world
    }
    // The next case uses the same spot and must not start inside this box.
    ED_Free(e);
  }
}

TEST_F(Physics, ABouncingEntityComesToRestOnTheFloor) {
  edict_t* e = MakeBox(MOVETYPE_BOUNCE, SOLID_BBOX, 100, 100, 150, 4);
  Vel(e)[0] = 50;
  int tics = 0;
  // The cap ends the loop if the entity never settles; the check after it then fails.
  while (!OnGround(e) && tics < 100) {
    Tics(1);
    ++tics;
  }
  EXPECT_TRUE(OnGround(e));
  // From 146 units up the first landing comes about six tics in, so more than ten means it left
  // the floor again.
  EXPECT_GT(tics, 10);  // it bounced on the way
  EXPECT_NEAR(Z(e), 4, 0.1);
  float x = X(e);
  Tics(5);
  EXPECT_EQ(X(e), x);  // at rest
}

TEST_F(Physics, MissileHitsTheWallAndItsTouchRuns) {
  edict_t* m = MakeBox(MOVETYPE_FLYMISSILE, SOLID_BBOX, 900, 100, 100, 0);
  Vel(m)[0] = 1000;
  ED_Int(m, FIELD_TOUCH) = Fn("hit_and_remove");
  // 100 units a tic: the first ends at x 1000, still inside the room, and the second would end at
  // 1100, beyond the wall. The height is checked in between because the touch function removes the
  // missile.
  Tics(1);
  EXPECT_EQ(Z(m), 100);  // no gravity
  Tics(1);
  EXPECT_EQ(Global("hits"), 1);
  EXPECT_FALSE(m->inuse);
}

TEST_F(Physics, FlyNoclipAndStepMoves) {
  edict_t* fly = MakeBox(MOVETYPE_FLY, SOLID_BBOX, 100, 100, 100, 4);
  Vel(fly)[0] = 100;
  edict_t* ghost = MakeBox(MOVETYPE_NOCLIP, SOLID_NOT, 1000, 100, 100, 4);
  Vel(ghost)[0] = 1000;
  edict_t* monster = MakeBox(MOVETYPE_STEP, SOLID_SLIDEBOX, 600, 100, 100, 16);
  Tics(1);
  EXPECT_NEAR(X(fly), 110, 1e-3);
  EXPECT_EQ(Z(fly), 100);
  EXPECT_NEAR(X(ghost), 1100, 1e-3);  // through the wall
  EXPECT_LT(Z(monster), 100);         // falling
  Tics(20);
  EXPECT_TRUE(OnGround(monster));
  EXPECT_NEAR(Z(monster), 16, 0.1);
}

TEST_F(Physics, VelocitiesAreRepairedAndBounded) {
  // The NaN message is a developer print and would not appear otherwise.
  Cvar_Set(&developer, "1");
  edict_t* e = MakeBox(MOVETYPE_FLY, SOLID_BBOX, 100, 100, 100, 4);
  Vel(e)[0] = std::nanf("");
  Vel(e)[1] = 3000;
  Tics(1);
  EXPECT_NE(Prints().find("Got a NaN velocity on \n"), std::string::npos) << Prints();
  EXPECT_EQ(Vel(e)[0], 0);
  // With x reset to 0, the whole speed lies along y, so the limit can be read from this one
  // component.
  EXPECT_NEAR(Vel(e)[1], 2000, 1e-3);
}

TEST_F(Physics, NewMissileMovesHalfATicAtOnceAndOnlyOnce) {
  edict_t* e = MakeBox(MOVETYPE_NONE, SOLID_NOT, 50, 50, 50);
  ED_Float(e, FIELD_NEXTTHINK) = static_cast<float>(sv.time);
  ED_Int(e, FIELD_THINK) = Fn("fire");
  Tics(1);
  edict_t* m = nullptr;
  // Nothing in the test holds the spawned entity, so it is found by the movetype that fire gave
  // it. The search starts at 1 to skip the world.
  for (int i = 1; i < num_edicts; ++i)
    if (EDICT_NUM(i)->inuse && ED_Float(EDICT_NUM(i), FIELD_MOVETYPE) == 9) m = EDICT_NUM(i);
  ASSERT_TRUE(m);
  // Half a tic at 100 units a second is 5 units; a normal move in the same tic as well would give
  // 115.
  EXPECT_NEAR(X(m), 105, 1e-3);
  EXPECT_EQ(PR_GlobalInt(GLOBAL_NEWMIS), 0);
}

TEST_F(Physics, FallingIntoThePoolIsAWaterTransition) {
  edict_t* e = MakeBox(MOVETYPE_STEP, SOLID_SLIDEBOX, 900, 400, 40, 8);
  // This tic records the starting contents, so the later change is a real transition from air to
  // water.
  Tics(1);
  EXPECT_EQ(ED_Float(e, FIELD_WATERTYPE), CONTENTS_EMPTY);
  testsupport::ClearPrints();
  for (int i = 0; i < 20 && ED_Float(e, FIELD_WATERTYPE) == CONTENTS_EMPTY; ++i) Tics(1);
  EXPECT_EQ(ED_Float(e, FIELD_WATERTYPE), CONTENTS_WATER);
  EXPECT_EQ(ED_Float(e, FIELD_WATERLEVEL), 1);
  // The splash, which this program never precached.
  EXPECT_NE(Prints().find("SV_StartSound: misc/h2ohit1.wav not precached\n"), std::string::npos) << Prints();
}

TEST_F(Physics, MonsterRefusesALedgeUnlessItsGroundIsGoing) {
  edict_t* m = MakeBox(MOVETYPE_STEP, SOLID_SLIDEBOX, 740, 400, 16, 16);
  // Set by hand, because SV_movestep is called directly and no tic has run to find the floor.
  ED_Float(m, FIELD_FLAGS) = FL_ONGROUND;
  vec3_t step = {40, 0, 0};
  EXPECT_FALSE(SV_movestep(m, step, true));
  EXPECT_EQ(X(m), 740);
  vec3_t back = {-18, 0, 0};
  EXPECT_TRUE(SV_movestep(m, back, true));
  EXPECT_NEAR(X(m), 722, 1e-3);
  EXPECT_TRUE(SV_CheckBottom(m));
  // Partial ground marks a monster whose floor was pulled away. The step over the edge is then
  // accepted and the on-ground flag cleared, which lets it fall.
  ED_Float(m, FIELD_FLAGS) = FL_ONGROUND | FL_PARTIALGROUND;
  vec3_t off = {80, 0, 0};
  EXPECT_TRUE(SV_movestep(m, off, true));
  EXPECT_FALSE(OnGround(m));
}

TEST_F(Physics, UnknownMovetypeOrAProgramErrorInATicEndsTheLevel) {
  struct Case {
    int movetype;
    const char* think;
    const char* message;
  };
  const Case cases[] = {
      {MOVETYPE_WALK, nullptr, "Host_Error: SV_Physics: bad movetype 3\n"},
      {MOVETYPE_NONE, "fail_think", "Host_Error: Program error\n"},
  };
  for (const Case& c : cases) {
    // The previous case left the server dead, so each one needs a new level.
    Spawn(PROGRAM);
    edict_t* e = MakeBox(c.movetype, SOLID_NOT, 100, 100, 50);
    if (c.think) {
      ED_Int(e, FIELD_THINK) = Fn(c.think);
      ED_Float(e, FIELD_NEXTTHINK) = static_cast<float>(sv.time);
    }
    testsupport::ClearPrints();
    EXPECT_THROW(Tics(1), host_abort_t);
    EXPECT_NE(Prints().find(c.message), std::string::npos) << Prints();
    EXPECT_EQ(sv.state, ss_dead);
    EXPECT_FALSE(host_server_active);
  }
}

class Pusher : public Physics {
 protected:
  // Replaces the base SetUp instead of calling it, so the level is spawned only once, with the
  // other map.
  void SetUp() override { Spawn(PROGRAM, LOW_CEILING_MAP); }
  edict_t* plat = nullptr;
  // The platform rises 100 units a second and thinks far ahead.
  void Rise() {
    plat = FirstOfClass("func_plat");
    ASSERT_TRUE(plat);
    Vel(plat)[2] = 100;
    // A pusher's think time is measured on its own clock, ltime, and it moves no further than that
    // time. One already past would keep the platform still.
    ED_Float(plat, FIELD_NEXTTHINK) = ED_Float(plat, FIELD_LTIME) + 100;
    ED_Int(plat, FIELD_THINK) = Fn("count_think");
    ED_Int(plat, FIELD_BLOCKED) = Fn("count_block");
  }
  // An entity just above the platform's top (16); flying, so that only
  // the platform moves it.
  static edict_t* Rider(float x, float y) { return MakeBox(MOVETYPE_FLY, SOLID_BBOX, x, y, 24.5f, 8); }
};

TEST_F(Pusher, CarriesWhatStandsOnIt) {
  Rise();
  edict_t* rider = Rider(280, 280);
  ED_Float(rider, FIELD_FLAGS) = FL_ONGROUND;
  // This link makes the rider move with the platform: its underside is at 16.5, half a unit clear
  // of the top.
  ED_Int(rider, FIELD_GROUNDENTITY) = ED_ToProg(plat);
  Tics(1);
  EXPECT_NEAR(Z(plat), 10, 1e-3);
  EXPECT_NEAR(ED_Float(plat, FIELD_LTIME), 0.1, 1e-5);
  EXPECT_NEAR(Z(rider), 34.5f, 1e-3);
  EXPECT_EQ(Global("blocks"), 0);
}

TEST_F(Pusher, BlockedCallsBlockedAndPutsEverythingBack) {
  Rise();
  edict_t* carried = Rider(280, 280);  // moves first
  // The map is traced with a hull 56 units high for a box this size. The platform rising 10 leaves
  // 54 of the 64 units, so the box cannot be lifted although its own 16 units would fit.
  edict_t* pinned = MakeBox(MOVETYPE_FLY, SOLID_BBOX, 360, 320, 30, 8);  // under the low ceiling
  float ltime = ED_Float(plat, FIELD_LTIME);
  Tics(1);
  EXPECT_EQ(Global("blocks"), 1);
  EXPECT_EQ(Z(plat), 0);
  // The clock goes back with the position; otherwise the platform would lose travel time whenever
  // it was blocked.
  EXPECT_EQ(ED_Float(plat, FIELD_LTIME), ltime);
  EXPECT_EQ(Z(carried), 24.5f);
  EXPECT_EQ(Z(pinned), 30);
}

TEST_F(Pusher, CorpsesAreCrushedInsteadOfBlocking) {
  Rise();
  // Same place as the pinned box above, so only SOLID_NOT makes the difference.
  edict_t* corpse = MakeBox(MOVETYPE_FLY, SOLID_NOT, 360, 320, 30, 8);
  Tics(1);
  EXPECT_EQ(Global("blocks"), 0);
  EXPECT_NEAR(Z(plat), 10, 1e-3);
  // Crushing zeroes the sides and copies the mins over the maxs, leaving a box without volume that
  // cannot block later tics.
  EXPECT_EQ(ED_Vector(corpse, FIELD_MAXS)[0], 0);
  EXPECT_EQ(ED_Vector(corpse, FIELD_MAXS)[2], ED_Vector(corpse, FIELD_MINS)[2]);
}

TEST_F(Pusher, ItemsDropToTheFloorWhenTheySpawn) {
  edict_t* item = FirstOfClass("item_spawn");
  ASSERT_TRUE(item);
  // The item's box starts at its origin (mins z is 0), so resting on the floor puts the origin
  // itself at 0. The drop from 100 happened during the spawn, with no tic run.
  EXPECT_NEAR(Z(item), 0, 0.05);
  EXPECT_TRUE(OnGround(item));
  EXPECT_EQ(Prints().find("item fell out"), std::string::npos);
}

}  // namespace
