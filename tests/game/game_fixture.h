// Shared by the game tests: the sample game tree as the build makes it
// (the compiled program and the sample maps), the modules started as the
// host starts them (the server tests' way, over a scratch tree that shows
// the built one), a level spawned, and helpers to reach the program's
// fields and functions, to make test bodies and to run tics.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "tests/server/server_fixture.h"

namespace game_test {

class GameTest : public sv_test::ServerTest {
 protected:
  // Spawns the map over the built tree, after the console text settings
  // (variables at their defaults otherwise).
  void Spawn(const char* map, const char* settings = "") {
    const std::filesystem::path built = std::filesystem::path(TARNEX_BINARY_DIR) / "basedir";
    for (const char* game : {"ka1", "ks"})
      if (!std::filesystem::exists(std::filesystem::path(dir.path()) / game))
        std::filesystem::create_directory_symlink(built / game, std::filesystem::path(dir.path()) / game);
    StartModules();
    if (cvar_t* v = Cvar_FindVar("maxclients")) Cvar_Set(v, v->default_string);
    testsupport::Exec("set timelimit 0\nset fraglimit 0\nset samelevel 0\n");
    testsupport::Exec(settings);
    testsupport::ClearPrints();
    SV_SpawnServer(map, false);
    ASSERT_EQ(sv.state, ss_active) << testsupport::Prints();
  }

  void TearDown() override {
    SV_Shutdown("");
    ServerTest::TearDown();
  }

  // ---- the program

  static int Field(const char* name) {
    ddef_t* d = ED_FindField(name);
    EXPECT_TRUE(d) << name;
    return d ? d->ofs : 0;
  }
  static float& F(edict_t* e, const char* name) { return ED_Float(e, Field(name)); }
  // Runs the program's function with self = e.
  static void Run(const char* function, edict_t* e) {
    PR_GlobalInt(GLOBAL_SELF) = ED_ToProg(e);
    PR_GlobalFloat(GLOBAL_TIME) = static_cast<float>(sv.time);
    PR_ExecuteProgram(Fn(function));
  }
  // Runs the program's function with these arguments.
  static pr_cell_t Ent(edict_t* e) {
    pr_cell_t c;
    c.i = ED_ToProg(e);
    return c;
  }
  static pr_cell_t Num(float f) {
    pr_cell_t c;
    c.f = f;
    return c;
  }
  static pr_cell_t Str(const char* s) {
    pr_cell_t c;
    c.i = PR_SetString(s);
    return c;
  }
  static void Call(const char* function, std::initializer_list<pr_cell_t> args, edict_t* self = nullptr) {
    int i = 0;
    for (pr_cell_t a : args) PR_Parm(i++) = a;
    Run(function, self ? self : EDICT_NUM(0));
  }

  // ---- entities

  static std::string ClassOf(edict_t* e) { return SV_ClassName(e); }
  static std::vector<edict_t*> All(const char* classname) {
    std::vector<edict_t*> out;
    for (int i = 1; i < num_edicts; ++i) {
      edict_t* e = EDICT_NUM(i);
      if (e->inuse && ClassOf(e) == classname) out.push_back(e);
    }
    return out;
  }
  static edict_t* First(const char* classname) {
    edict_t* e = FirstOfClass(classname);
    EXPECT_TRUE(e) << "no " << classname;
    return e ? e : EDICT_NUM(0);
  }
  // The entity of classname whose box holds the point (x, y).
  static edict_t* At(const char* classname, float x, float y) {
    for (edict_t* e : All(classname)) {
      const float* lo = ED_Vector(e, FIELD_ABSMIN);
      const float* hi = ED_Vector(e, FIELD_ABSMAX);
      if (lo[0] <= x && x <= hi[0] && lo[1] <= y && y <= hi[1]) return e;
    }
    ADD_FAILURE() << "no " << classname << " at " << x << " " << y;
    return EDICT_NUM(0);
  }

  // Something alive that is not a player: a box that falls and can be
  // hurt, as a monster would be.
  static edict_t* Body(float x, float y, float z, float health = 100, float half = 16, float low = -24,
                       float high = 32) {
    vec3_t o = {x, y, z}, mins = {-half, -half, low}, maxs = {half, half, high};
    edict_t* e = Make(MOVETYPE_TOSS, SOLID_BBOX, o, mins, maxs);
    ED_Int(e, FIELD_CLASSNAME) = PR_SetString("test_body");
    ED_Float(e, FIELD_TAKEDAMAGE) = 1;
    ED_Float(e, FIELD_HEALTH) = health;
    return e;
  }

  static float Z(edict_t* e) { return ED_Vector(e, FIELD_ORIGIN)[2]; }
  static bool OnGround(edict_t* e) { return (static_cast<int>(ED_Float(e, FIELD_FLAGS)) & FL_ONGROUND) != 0; }

  // ---- time

  // Runs tics of 0.1 s until pred holds, at most max_tics; false when it never did.
  template <typename P>
  static bool TicsUntil(P pred, int max_tics) {
    for (int i = 0; i < max_tics; ++i) {
      if (pred()) return true;
      Tics(1);
    }
    return pred();
  }
};

}  // namespace game_test
