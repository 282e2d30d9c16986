// Interpreter speed on three loops of the sample game (arithmetic, entity
// fields, calls), reported as statements per second, and the compile time
// of the sample game.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/host.h"
#include "core/hunk.h"
#include "progs/progs.h"
#include "tools/gamec/gamec.h"

namespace {

// Speed is measured by running a named game function with a loop count and adding up the statement
// profiles of all functions. The three loop benchmarks share one loaded copy of the game, which
// LoadSample sets up on first use, and RunLoop picks the count from a short trial run before
// timing starts. The compile benchmark needs none of that state: it reads the sources once and
// compiles them on every pass.
std::vector<gamec_source_t> SampleSources() {
  std::vector<gamec_source_t> sources;
  std::string error;
  GameC_ReadSourceList(TARNEX_SOURCE_DIR "/game/progs.lst", &sources, &error);
  return sources;
}

void Quiet(const char*) {}
void QuietWide(const char16_t*) {}

// Loads the sample game once; returns false when it does not compile.
bool LoadSample() {
  // ok turns true only at the very end, so after a failed compile later callers get false at once
  // instead of a second attempt.
  static bool loaded = false, ok = false;
  if (loaded) return ok;
  loaded = true;
  // Static because the hunk must outlive this call: the loaded game goes on using it in every
  // later run.
  static std::vector<uint8_t> hunk(16 << 20);
  static const char* const argv[] = {""};
  COM_InitArgv(1, argv);
  Com_SetConsoleSink(Quiet, QuietWide);
  Hunk_Setup(hunk.data(), static_cast<int>(hunk.size()));
  Host_InitCore();
  host_initialized = true;
  gamec_result_t r = GameC_Compile(SampleSources());
  if (!r.ok) return false;
  PR_LoadProgsFromMemory("ksprogs.dat", r.file);
  ED_InitEdicts();
  PR_GlobalInt(GLOBAL_SELF) = ED_ToProg(EDICT_NUM(1));
  ok = true;
  return ok;
}

// Gives the statements run since the profiles were last zeroed, so callers clear them before the
// run they want to measure.
int64_t Statements() {
  int64_t n = 0;
  for (int i = 0; i < progs.numfunctions; ++i) n += pr_functions[i].profile;
  return n;
}

// Runs fn(n) with n chosen to stay below the runaway limit of one call.
void RunLoop(benchmark::State& state, const char* name) {
  if (!LoadSample()) {
    state.SkipWithError("the sample game does not compile");
    return;
  }
  func_t fn = PR_FunctionNumber(ED_FindFunction(name));
  // The argument is stored again before each call, since the program's own calls may overwrite the
  // parameter slot.
  auto run = [fn](float n) {
    PR_Parm(0).f = n;
    PR_ExecuteProgram(fn);
  };
  for (int i = 0; i < progs.numfunctions; ++i) pr_functions[i].profile = 0;
  run(100);
  // Scales the trial run of 100 to nine tenths of the limit. With a limit of 100000 and 1000
  // statements in the trial, n would be 100 * 90000 / 1000 = 9000.
  float n = static_cast<float>(100 * (PR_RUNAWAY * 9 / 10) / Statements());
  int64_t total = 0;
  for (auto _ : state) {
    // Clearing here keeps earlier runs out of total; this small loop is inside the timed part.
    for (int i = 0; i < progs.numfunctions; ++i) pr_functions[i].profile = 0;
    run(n);
    total += Statements();
  }
  state.counters["statements/s"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
}

void BM_InterpreterArithmetic(benchmark::State& state) { RunLoop(state, "bench_arith"); }
void BM_InterpreterFieldAccess(benchmark::State& state) { RunLoop(state, "bench_fields"); }
void BM_InterpreterCalls(benchmark::State& state) { RunLoop(state, "bench_calls"); }

void BM_CompileSampleGame(benchmark::State& state) {
  std::vector<gamec_source_t> sources = SampleSources();
  size_t bytes = 0;
  for (const auto& s : sources) bytes += s.text.size();
  for (auto _ : state) {
    gamec_result_t r = GameC_Compile(sources);
    if (!r.ok) {
      state.SkipWithError(r.error.c_str());
      return;
    }
    benchmark::DoNotOptimize(r.file.data());
  }
  // Throughput is in bytes of source text, not of the compiled file.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

}  // namespace

BENCHMARK(BM_InterpreterArithmetic);
BENCHMARK(BM_InterpreterFieldAccess);
BENCHMARK(BM_InterpreterCalls);
BENCHMARK(BM_CompileSampleGame);
