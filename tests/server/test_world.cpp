// World links and traces on a built room: absolute boxes, area queries,
// trigger touching, the hull a brush entity shows a moving box, and
// SV_Move's rules for monsters, owners and starting inside things.
#include <algorithm>

#include "tests/server/server_fixture.h"

using namespace sv_test;
using testsupport::Prints;

namespace {

class World : public ServerTest {
 protected:
  void SetUp() override { Spawn(); }
  static edict_t* Plat() { return FirstOfClass("func_plat"); }
};

TEST_F(World, LinkingSetsTheAbsoluteBoxAndFilesOnlySolidEntities) {
  edict_t* box = MakeBox(MOVETYPE_NONE, SOLID_BBOX, 100, 100, 50);
  EXPECT_EQ(ED_Vector(box, FIELD_ABSMIN)[0], 91);
  EXPECT_EQ(ED_Vector(box, FIELD_ABSMAX)[2], 59);

  edict_t* item = MakeBox(MOVETYPE_NONE, SOLID_TRIGGER, 300, 100, 50);
  ED_Float(item, FIELD_FLAGS) = FL_ITEM;
  SV_LinkEdict(item, false);
  EXPECT_EQ(ED_Vector(item, FIELD_ABSMIN)[0], 277);
  EXPECT_EQ(ED_Vector(item, FIELD_ABSMAX)[1], 123);
  EXPECT_EQ(ED_Vector(item, FIELD_ABSMIN)[2], 42);  // height unchanged

  // Not solid: not filed, but with a model its leafs are still known.
  edict_t* ghost = MakeBox(MOVETYPE_NONE, SOLID_NOT, 200, 100, 50);
  ED_Float(ghost, FIELD_MODELINDEX) = 1;
  SV_LinkEdict(ghost, false);
  EXPECT_GT(ghost->num_leafs, 0);
  EXPECT_EQ(MakeBox(MOVETYPE_NONE, SOLID_BBOX, 400, 100, 50)->num_leafs, 0);  // no model, no leafs

  vec3_t lo = {0, 0, 0}, hi = {1024, 512, 256};
  edict_t* list[MAX_AREA_EDICTS];
  auto found = [&](edict_t* e, int type) {
    int n = SV_AreaEdicts(lo, hi, list, MAX_AREA_EDICTS, type);
    return std::find(list, list + n, e) != list + n;
  };
  EXPECT_TRUE(found(box, AREA_SOLID));
  EXPECT_TRUE(found(item, AREA_TRIGGERS));
  EXPECT_FALSE(found(item, AREA_SOLID));
  EXPECT_FALSE(found(ghost, AREA_SOLID));
  SV_UnlinkEdict(box);
  SV_UnlinkEdict(box);  // twice is harmless
  EXPECT_FALSE(found(box, AREA_SOLID));
  ED_Free(item);  // freeing unlinks
  EXPECT_FALSE(found(item, AREA_TRIGGERS));
}

TEST_F(World, AreaQueryCountsBoxesThatOnlyTouch) {
  edict_t* box = MakeBox(MOVETYPE_NONE, SOLID_BBOX, 100, 100, 50);  // abs 91..109
  edict_t* list[4];
  vec3_t lo = {109, 100, 50}, hi = {120, 110, 60};
  EXPECT_EQ(SV_AreaEdicts(lo, hi, list, 4, AREA_SOLID), 1);
  EXPECT_EQ(list[0], box);
  lo[0] = 109.5f;
  EXPECT_EQ(SV_AreaEdicts(lo, hi, list, 4, AREA_SOLID), 0);
}

// The hull of a brush entity follows the moving box's width: a point uses
// the brushes as they are, up to 32 units the player-sized hull (exact for
// a 32-unit box), wider the large one, which reaches further than the box.
// The platform spans x 256..384 with its top at 16.
TEST_F(World, BrushEntityHullFollowsTheMoversWidth) {
  ASSERT_TRUE(Plat());
  struct Case {
    float half;  // half width of the moving box (0: a point)
    float x;
    float end_z;  // where the downward trace stops
  };
  const Case cases[] = {
      {0, 255, 0},       // a point beside the platform reaches the floor
      {0, 257, 16},      // a point over it stops on it
      {16, 238, 24},     // 32 wide, 2 short of it: the floor
      {16, 241, 40},     // 32 wide, 1 over it: on it
      {16.5f, 238, 40},  // 33 wide, 1.5 short of it: the large hull holds it up
  };
  for (const Case& c : cases) {
    vec3_t mins = {-c.half, -c.half, c.half ? -24.0f : 0.0f}, maxs = {c.half, c.half, c.half ? 32.0f : 0.0f};
    vec3_t start = {c.x, 320, 120}, end = {c.x, 320, -50};
    trace_t t = SV_Move(start, mins, maxs, end, MOVE_NORMAL, nullptr);
    EXPECT_NEAR(t.endpos[2], c.end_z, 0.05) << c.half << " at " << c.x;
    EXPECT_EQ(t.ent, c.end_z == 16 || c.end_z == 40 ? Plat() : EDICT_NUM(0)) << c.half << " at " << c.x;
  }
}

TEST_F(World, MissilesHitMonstersWithAThirtyUnitBox) {
  edict_t* monster = MakeBox(MOVETYPE_STEP, SOLID_SLIDEBOX, 600, 300, 50);
  vec3_t start = {500, 320, 50}, end = {700, 320, 50};  // passes 20 beside its 8-unit half width
  EXPECT_EQ(SV_Move(start, vec3_origin, vec3_origin, end, MOVE_MISSILE, nullptr).ent, nullptr);
  ED_Float(monster, FIELD_FLAGS) = FL_MONSTER;
  trace_t t = SV_Move(start, vec3_origin, vec3_origin, end, MOVE_MISSILE, nullptr);
  EXPECT_EQ(t.ent, monster);
  EXPECT_NEAR(t.endpos[0], 600 - 8 - 15, 0.05);
  EXPECT_EQ(SV_Move(start, vec3_origin, vec3_origin, end, MOVE_NORMAL, nullptr).ent, nullptr);
}

TEST_F(World, MoveSkipsItsOwnerItsMoverAndWithNoMonstersAllButBrushes) {
  edict_t* shooter = MakeBox(MOVETYPE_STEP, SOLID_SLIDEBOX, 100, 300, 50);
  edict_t* rocket = MakeBox(MOVETYPE_FLYMISSILE, SOLID_BBOX, 100, 300, 50, 2);
  ED_Int(rocket, FIELD_OWNER) = ED_ToProg(shooter);
  vec3_t start = {100, 300, 50}, end = {300, 300, 50};
  vec3_t mins = {-2, -2, -2}, maxs = {2, 2, 2};
  trace_t t = SV_Move(start, mins, maxs, end, MOVE_NORMAL, rocket);
  EXPECT_FALSE(t.startsolid);
  EXPECT_EQ(t.fraction, 1);
  // The shooter's own traces pass through its rocket.
  t = SV_Move(start, ED_Vector(shooter, FIELD_MINS), ED_Vector(shooter, FIELD_MAXS), start, MOVE_NORMAL, shooter);
  EXPECT_FALSE(t.startsolid);

  edict_t* crate = MakeBox(MOVETYPE_NONE, SOLID_BBOX, 200, 300, 50);
  EXPECT_EQ(SV_Move(start, mins, maxs, end, MOVE_NORMAL, rocket).ent, crate);
  EXPECT_EQ(SV_Move(start, mins, maxs, end, MOVE_NOMONSTERS, rocket).ent, nullptr);
  vec3_t over_plat = {320, 320, 100}, under = {320, 320, -50};
  EXPECT_EQ(SV_Move(over_plat, vec3_origin, vec3_origin, under, MOVE_NOMONSTERS, nullptr).ent, Plat());
}

TEST_F(World, StartingInsideOneEntityAndStoppedByALaterOneReportsTheLaterOne) {
  MakeBox(MOVETYPE_NONE, SOLID_BBOX, 100, 100, 50);
  edict_t* later = MakeBox(MOVETYPE_NONE, SOLID_BBOX, 140, 100, 50);
  vec3_t start = {100, 100, 50}, end = {200, 100, 50};
  trace_t t = SV_Move(start, vec3_origin, vec3_origin, end, MOVE_NORMAL, nullptr);
  EXPECT_EQ(t.ent, later);
  EXPECT_TRUE(t.startsolid);
  EXPECT_NEAR(t.fraction, (132 - 100) / 100.0, 0.01);
}

TEST_F(World, TestPositionFindsStuckEntities) {
  edict_t* free_box = MakeBox(MOVETYPE_TOSS, SOLID_BBOX, 100, 100, 50);
  EXPECT_EQ(SV_TestEntityPosition(free_box), nullptr);
  edict_t* buried = MakeBox(MOVETYPE_TOSS, SOLID_BBOX, 100, 100, 4);  // 4 units into the floor
  EXPECT_EQ(SV_TestEntityPosition(buried), EDICT_NUM(0));
}

TEST_F(World, LinkingWithTouchRunsTheTouchOfOverlappingTriggersOnly) {
  edict_t* trigger = FirstOfClass("trigger_box");
  ASSERT_TRUE(trigger);
  ED_Int(trigger, FIELD_TOUCH) = Fn("count_touch");
  edict_t* walker = MakeBox(MOVETYPE_STEP, SOLID_SLIDEBOX, 100, 100, 24);
  SV_LinkEdict(walker, true);
  EXPECT_EQ(Global("touches"), 0);
  VectorSet(ED_Vector(walker, FIELD_ORIGIN), 540, 100, 24);
  SV_LinkEdict(walker, false);
  EXPECT_EQ(Global("touches"), 0);
  SV_LinkEdict(walker, true);
  EXPECT_EQ(Global("touches"), 1);
  SV_TouchLinks(trigger);  // a trigger does not touch itself
  EXPECT_EQ(Global("touches"), 1);
  ED_Float(trigger, FIELD_SOLID) = SOLID_BBOX;  // no longer a trigger: never touched as one
  SV_TouchLinks(walker);
  EXPECT_EQ(Global("touches"), 1);
}

TEST_F(World, PointContentsOfTheWorld) {
  vec3_t air = {100, 100, 50}, rock = {100, 100, -10}, pool = {900, 400, -50};
  EXPECT_EQ(SV_PointContents(air), CONTENTS_EMPTY);
  EXPECT_EQ(SV_PointContents(rock), CONTENTS_SOLID);
  EXPECT_EQ(SV_PointContents(pool), CONTENTS_WATER);
}

TEST_F(World, BadBrushEntitiesEndTheLevel) {
  edict_t* plat = Plat();
  ASSERT_TRUE(plat);
  vec3_t start = {320, 320, 100}, end = {320, 320, -50};
  struct Case {
    int movetype;
    float modelindex;
    const char* message;
  };
  const Case cases[] = {
      {MOVETYPE_NONE, 2, "Host_Error: SOLID_BSP without MOVETYPE_PUSH\n"},
      {MOVETYPE_PUSH, 300, "Host_Error: SV_HullForEntity: ent.modelindex >= MAX_MODELS\n"},
  };
  for (const Case& c : cases) {
    Spawn();
    plat = Plat();
    ED_Float(plat, FIELD_MOVETYPE) = static_cast<float>(c.movetype);
    ED_Float(plat, FIELD_MODELINDEX) = c.modelindex;
    testsupport::ClearPrints();
    EXPECT_THROW(SV_Move(start, vec3_origin, vec3_origin, end, MOVE_NORMAL, nullptr), host_abort_t);
    EXPECT_NE(Prints().find(c.message), std::string::npos) << Prints();
    EXPECT_EQ(sv.state, ss_dead);
  }
}

}  // namespace
