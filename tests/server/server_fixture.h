// Shared by the server tests: a scratch game tree holding a map built from
// a description and a program compiled from a test source on the minimal
// prelude, the modules started as the host starts them, and helpers to
// spawn a level, make entities and run tics.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/common.h"
#include "core/cvar.h"
#include "core/fs.h"
#include "core/host.h"
#include "core/hunk.h"
#include "progs/progs.h"
#include "server/server.h"
#include "sim/cmodel.h"
#include "tests/support/testsupport.h"
#include "tests/tools/gamec_prelude.h"
#include "tools/gamec/gamec.h"
#include "tools/mapbuild/mapbuild.h"

namespace sv_test {

// The builtins the test programs call, by their numbers.
inline const char* const BUILTIN_DECLS = R"(
void setorigin(entity e, vector o) = #2;
void setmodel(entity e, string m) = #3;
void setsize(entity e, vector lo, vector hi) = #4;
void error(string e, ...) = #10;
entity spawn() = #14;
void remove(entity e) = #15;
string precache_sound(string s) = #19;
string precache_model(string s) = #20;
void dprint(string s, ...) = #25;
string ftos(float f) = #26;
float droptofloor() = #34;
)";

// A hall 1024 x 512 x 256 with a floor at z = 0; in its north-east corner a
// pool, 128 deep, whose water stops 16 below the floor; a platform brush
// (*1) and a trigger brush (*2).
inline const char* const ROOM_MAP = R"(
default tex=brick1
room 0 0 0 1024 512 256
room 768 256 -128 1024 512 0
water 768 256 -128 1024 512 -16
model func_plat 256 256 0 384 384 16 tex=plat1
model trigger_box 512 64 0 576 128 64 tex=trigger
entity info_player_start 64 64 24
)";

// worldspawn precaches what every level needs; the brush classes take
// their models.
inline const char* const BASE_PROGRAM = R"(
float touches;
float blocks;
float thinks;
void worldspawn() { precache_model("progs/player.mdl"); }
void StartFrame() {}
void info_player_start() {}
void func_plat() { self.movetype = 7; self.solid = 4; setmodel(self, self.model); }
void trigger_box() { self.movetype = 0; self.solid = 1; setmodel(self, self.model); }
void count_touch() { touches = touches + 1; }
void count_block() { blocks = blocks + 1; }
void count_think() { thinks = thinks + 1; }
void remove_self() { remove(self); }
)";

class ServerTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir;

  // Builds maps/<name>.bsp into the tree.
  void WriteMap(const std::string& name, const std::string& desc) {
    mapdesc_t d;
    std::string error;
    ASSERT_TRUE(MapDesc_Parse(desc, &d, &error)) << error;
    mapbuild_output_t out;
    ASSERT_TRUE(MapBuild_Build(d, &out)) << out.error;
    dir.write("ks/maps/" + name + ".bsp", std::string(out.bsp.begin(), out.bsp.end()));
  }

  // Compiles BASE_PROGRAM + extra into ks/ksprogs.dat.
  void WriteProgram(const std::string& extra) {
    gamec_options_t o;
    o.require_entry_points = false;
    auto r = GameC_Compile({{"prelude.gc", MinimalPrelude() + BUILTIN_DECLS}, {"base.gc", BASE_PROGRAM},
                            {"test.gc", extra}},
                           o);
    ASSERT_TRUE(r.ok) << r.error;
    dir.write("ks/ksprogs.dat", std::string(r.file.begin(), r.file.end()));
  }

  // Starts the modules the way the host does, over the scratch tree.
  void StartModules() {
    // A fresh core forgets the host's flags; a dedicated test keeps its own.
    const bool was_dedicated = dedicated;
    testsupport::CoreInit({"", "-basedir", dir.path()}, 32 << 20);
    dedicated = was_dedicated;
    FS_InitSearchPaths();
    static const host_module_t modules[] = {
        {"cm", CM_Init, nullptr, nullptr, CM_InvalidateMap, nullptr, nullptr},
        {"progs", PR_Init, nullptr, nullptr, nullptr, nullptr, nullptr},
        sv_module,
    };
    Host_SetModules(modules, 3);
    for (const host_module_t& m : modules) m.init();
    // Variables keep their values between the tests of one process.
    for (cvar_t* v : {&skill, &coop, &deathmatch, &teamplay, &sv_loadentfiles, &sv_mintic, &sv_maxtic, &sv_cheats,
                      &sv_gravity, &sv_maxvelocity, &developer})
      Cvar_Set(v, v->default_string);
    // What the previous test left behind goes, as at a new start.
    SV_Shutdown("");
    host_hunklevel = Hunk_GetLowMark();
    testsupport::ClearPrints();
  }

  // Map, program and modules, then the level.
  void Spawn(const std::string& program = "", const std::string& map = ROOM_MAP) {
    WriteMap("room", map);
    WriteProgram(program);
    StartModules();
    SV_SpawnServer("room", false);
    ASSERT_EQ(sv.state, ss_active);
  }

  void TearDown() override { Host_SetModules(nullptr, 0); }

  static func_t Fn(const char* name) {
    dfunction_t* f = ED_FindFunction(name);
    EXPECT_TRUE(f) << name;
    return f ? PR_FunctionNumber(f) : 0;
  }
  static float& Global(const char* name) {
    ddef_t* d = ED_FindGlobal(name);
    EXPECT_TRUE(d) << name;
    static pr_cell_t none;
    return d ? pr_globals[d->ofs].f : none.f;
  }

  // A new entity with a box, placed and linked.
  static edict_t* Make(int movetype, int solid, vec3_t origin, vec3_t mins, vec3_t maxs) {
    edict_t* e = ED_Alloc();
    ED_Float(e, FIELD_MOVETYPE) = static_cast<float>(movetype);
    ED_Float(e, FIELD_SOLID) = static_cast<float>(solid);
    VectorCopy(origin, ED_Vector(e, FIELD_ORIGIN));
    VectorCopy(mins, ED_Vector(e, FIELD_MINS));
    VectorCopy(maxs, ED_Vector(e, FIELD_MAXS));
    VectorSubtract(maxs, mins, ED_Vector(e, FIELD_SIZE));
    SV_LinkEdict(e, false);
    return e;
  }
  static edict_t* MakeBox(int movetype, int solid, float x, float y, float z, float half = 8) {
    vec3_t o = {x, y, z}, mins = {-half, -half, -half}, maxs = {half, half, half};
    return Make(movetype, solid, o, mins, maxs);
  }

  // One host frame of dt seconds (physics runs when a tic is due).
  static void Frame(double dt) { SV_Frame(dt); }
  // Tics of 0.1 s.
  static void Tics(int n) {
    for (int i = 0; i < n; ++i) Frame(0.1);
  }

  static edict_t* FirstOfClass(const char* classname) {
    for (int i = 1; i < num_edicts; ++i) {
      edict_t* e = EDICT_NUM(i);
      if (e->inuse && std::string(SV_ClassName(e)) == classname) return e;
    }
    return nullptr;
  }
};

}  // namespace sv_test
