// Shared by the game tests: the sample game tree as the build makes it
// (the compiled program and the sample maps), the modules started as the
// host starts them, a level spawned, and helpers to reach the program's
// fields and functions, to make test bodies and to run tics.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/fs.h"
#include "core/host.h"
#include "core/hunk.h"
#include "progs/progs.h"
#include "server/server.h"
#include "sim/cmodel.h"
#include "tests/support/testsupport.h"

namespace game_test {

class GameTest : public ::testing::Test {
 protected:
  // Starts the modules over the built tree and spawns the map, after
  // the console text settings (variables at their defaults otherwise).
  void Spawn(const char* map, const char* settings = "") {
    std::string basedir = std::string(TARNEX_BINARY_DIR) + "/basedir";
    testsupport::CoreInit({"", "-basedir", basedir}, 32 << 20);
    FS_InitSearchPaths();
    static const host_module_t modules[] = {
        {"cm", CM_Init, nullptr, nullptr, CM_InvalidateMap, nullptr, nullptr},
        {"progs", PR_Init, nullptr, nullptr, nullptr, nullptr, nullptr},
        sv_module,
    };
    Host_SetModules(modules, 3);
    for (const host_module_t& m : modules) m.init();
    // Variables keep their values between the tests of one process.
    for (cvar_t* v : {&skill, &coop, &deathmatch, &teamplay, &sv_mintic, &sv_maxtic, &sv_gravity, &sv_maxvelocity,
                      &developer})
      Cvar_Set(v, v->default_string);
    if (cvar_t* v = Cvar_FindVar("maxclients")) Cvar_Set(v, v->default_string);
    testsupport::Exec("set timelimit 0\nset fraglimit 0\nset samelevel 0\n");
    testsupport::Exec(settings);
    SV_Shutdown("");
    host_hunklevel = Hunk_GetLowMark();
    testsupport::ClearPrints();
    SV_SpawnServer(map, false);
    ASSERT_EQ(sv.state, ss_active) << testsupport::Prints();
  }

  void TearDown() override {
    SV_Shutdown("");
    Host_SetModules(nullptr, 0);
  }

  // ---- the program

  static int Field(const char* name) {
    ddef_t* d = ED_FindField(name);
    EXPECT_TRUE(d) << name;
    return d ? d->ofs : 0;
  }
  static float& F(edict_t* e, const char* name) { return ED_Float(e, Field(name)); }
  static float* V(edict_t* e, const char* name) { return ED_Vector(e, Field(name)); }
  static std::string S(edict_t* e, const char* name) { return PR_GetString(ED_Int(e, Field(name))); }
  static pr_cell_t& Global(const char* name) {
    ddef_t* d = ED_FindGlobal(name);
    EXPECT_TRUE(d) << name;
    static pr_cell_t none;
    return d ? pr_globals[d->ofs] : none;
  }
  // Runs the program's function with self = e.
  static void Run(const char* function, edict_t* e) {
    dfunction_t* f = ED_FindFunction(function);
    ASSERT_TRUE(f) << function;
    PR_GlobalInt(GLOBAL_SELF) = ED_ToProg(e);
    PR_GlobalFloat(GLOBAL_TIME) = static_cast<float>(sv.time);
    PR_ExecuteProgram(PR_FunctionNumber(f));
  }

  // Runs the program's function with these arguments (entity numbers as
  // Ent, texts as Str).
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
    auto all = All(classname);
    EXPECT_FALSE(all.empty()) << "no " << classname;
    return all.empty() ? EDICT_NUM(0) : all[0];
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
    edict_t* e = ED_Alloc();
    ED_Int(e, FIELD_CLASSNAME) = PR_SetString("test_body");
    ED_Float(e, FIELD_MOVETYPE) = MOVETYPE_TOSS;
    ED_Float(e, FIELD_SOLID) = SOLID_BBOX;
    ED_Float(e, FIELD_TAKEDAMAGE) = 1;
    ED_Float(e, FIELD_HEALTH) = health;
    float* o = ED_Vector(e, FIELD_ORIGIN);
    o[0] = x, o[1] = y, o[2] = z;
    float* mins = ED_Vector(e, FIELD_MINS);
    float* maxs = ED_Vector(e, FIELD_MAXS);
    mins[0] = mins[1] = -half, mins[2] = low;
    maxs[0] = maxs[1] = half, maxs[2] = high;
    VectorSubtract(maxs, mins, ED_Vector(e, FIELD_SIZE));
    SV_LinkEdict(e, false);
    return e;
  }

  static float Z(edict_t* e) { return ED_Vector(e, FIELD_ORIGIN)[2]; }
  static bool OnGround(edict_t* e) { return (static_cast<int>(ED_Float(e, FIELD_FLAGS)) & FL_ONGROUND) != 0; }

  // ---- time

  // Tics of 0.1 s.
  static void Tics(int n) {
    for (int i = 0; i < n; ++i) SV_Frame(0.1);
  }
  // Runs tics until pred holds, at most max_tics; false when it never did.
  template <typename P>
  static bool TicsUntil(P pred, int max_tics) {
    for (int i = 0; i < max_tics; ++i) {
      if (pred()) return true;
      SV_Frame(0.1);
    }
    return pred();
  }
};

}  // namespace game_test
