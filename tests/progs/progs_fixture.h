// Shared by the program-module tests: compile a test program on the
// minimal prelude, load it as the server would, run its functions.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/host.h"
#include "progs/progs.h"
#include "tests/support/testsupport.h"
#include "tests/tools/gamec_prelude.h"
#include "tools/gamec/gamec.h"
#include "tools/gamec/program.h"

namespace progs_test {

// Builtins the test programs declare: spawn() = #14, print(string, ...) = #25,
// run(void() f) = #3 (calls back into the program), remove(entity) = #15.
inline void TB_spawn() { PR_Int(OFS_RETURN) = ED_ToProg(ED_Alloc()); }
inline void TB_print() {
  for (int i = 0; i < pr_argc; ++i) Com_Print("%s", PR_GetString(PR_Parm(i).i));
}
inline void TB_run() { PR_ExecuteProgram(PR_Parm(0).i); }
inline void TB_remove() {
  if (edict_t* e = ED_FromProg(PR_Parm(0).i)) ED_Free(e);
}
inline builtin_t test_builtins[32];

inline double test_time = 0;
inline bool level_active = false;

inline std::vector<uint8_t> Compile(const std::string& src, bool xn = false) {
  gamec_options_t o;
  o.xn_layout = xn;
  o.require_entry_points = false;
  auto r = GameC_Compile({{"prelude.gc", MinimalPrelude(xn)}, {"test.gc", src}}, o);
  EXPECT_TRUE(r.ok) << r.error;
  return r.file;
}

// Starts the core modules, loads file as `name` and allocates the edicts.
inline void Load(const std::vector<uint8_t>& file, const char* name = "ksprogs.dat") {
  testsupport::CoreInit();
  test_time = 0;
  level_active = false;
  pr_engine.ServerTime = [] { return test_time; };
  pr_engine.LevelActive = [] { return level_active; };
  pr_engine.ServerActive = [] { return true; };
  test_builtins[3] = TB_run;
  test_builtins[14] = TB_spawn;
  test_builtins[15] = TB_remove;
  test_builtins[25] = TB_print;
  PR_SetBuiltins(test_builtins, 32);
  PR_Init();
  PR_LoadProgsFromMemory(name, file);
  ED_InitEdicts();
  EDICT_NUM(0)->inuse = 1;  // the level spawn's part
  testsupport::ClearPrints();
}

inline void LoadSource(const std::string& src) { Load(Compile(src)); }

// A program file built by hand, for statements the compiler never emits:
// one function "f" (function 1) running `code` from statement 1, over the
// given globals (zeros added up to the last system global; unlike the
// compiler, no spare cells after the last one).
inline std::vector<uint8_t> HandBuilt(const std::vector<gamec::statement_t>& code, std::vector<uint32_t> globals = {}) {
  gamec::program_t p;
  p.crc = PROG_CRC_KESTREL;
  p.entityfields = NUM_SYSFIELDS;
  p.strings = std::string("\0f\0hand.gc\0", 11);
  p.statements.push_back({OP_DONE, 0, 0, 0});
  p.statements.insert(p.statements.end(), code.begin(), code.end());
  p.globaldefs.push_back({TYPE_VOID, 0, 0});
  p.fielddefs.push_back({TYPE_VOID, 0, 0});
  p.functions.resize(2);
  p.functions[1].first_statement = 1;
  p.functions[1].s_name = 1;
  p.functions[1].s_file = 3;
  if (globals.size() < static_cast<size_t>(GLOBAL_LAST + 1)) globals.resize(GLOBAL_LAST + 1, 0);
  p.globals = std::move(globals);
  return gamec::WriteProgram(p);
}

// The sample game's sources, in the order game/progs.lst gives.
inline std::vector<gamec_source_t> SampleGameSources() {
  std::vector<gamec_source_t> sources;
  std::string error;
  EXPECT_TRUE(GameC_ReadSourceList(TARNEX_SOURCE_DIR "/game/progs.lst", &sources, &error)) << error;
  EXPECT_FALSE(sources.empty());
  return sources;
}

inline func_t Fn(const char* name) {
  dfunction_t* f = ED_FindFunction(name);
  EXPECT_TRUE(f) << name;
  return PR_FunctionNumber(f);
}

inline void SetSelf(int n) { PR_GlobalInt(GLOBAL_SELF) = ED_ToProg(EDICT_NUM(n)); }

inline pr_cell_t* Global(const char* name) {
  ddef_t* d = ED_FindGlobal(name);
  EXPECT_TRUE(d) << name;
  return d ? &pr_globals[d->ofs] : nullptr;
}

inline float Call(const char* name, std::initializer_list<float> args = {}) {
  int i = 0;
  for (float a : args) PR_Parm(i++).f = a;
  PR_ExecuteProgram(Fn(name));
  return PR_Float(OFS_RETURN);
}

// Runs a function that must stop with a program error; returns what was printed.
inline std::string CallError(const char* name) {
  testsupport::ClearPrints();
  EXPECT_THROW(PR_ExecuteProgram(Fn(name)), host_abort_t) << name;
  return testsupport::Prints();
}

}  // namespace progs_test
