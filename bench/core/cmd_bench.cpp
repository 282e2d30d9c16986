// Command execution: a 10,000-line script through the main buffer, and
// variable lookup by name.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/host.h"

namespace {

void Discard(const char*) {}

void StartModules() {
  static bool started = false;
  if (started) return;
  started = true;
  Com_SetPrintHook(Discard);
  Host_InitCore();
  host_initialized = true;
}

// A script of the kind config files hold: variable sets, alias calls,
// a conditional, comments. 10,000 lines, under the main buffer's size.
const std::string& Script() {
  static std::string text;
  if (!text.empty()) return text;
  const char* lines[] = {"a 1\n", "b 22\n", "x\n", "// c\n", "c 3 4\n"};
  for (int i = 0; i < 10000; ++i) text += lines[i % 5];
  return text;
}

void BM_CbufExecuteScript(benchmark::State& state) {
  StartModules();
  static cvar_t a{"a", "0"}, b{"b", "0"}, c{"c", "0"};
  Cvar_Register(&a);
  Cvar_Register(&b);
  Cvar_Register(&c);
  Cmd_ExecuteString("alias x \"if $a == 1 b 5\"");
  const std::string& script = Script();
  for (auto _ : state) {
    Cbuf_AddText(script.c_str());
    Cbuf_Execute();
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_CbufExecuteScript)->Unit(benchmark::kMillisecond);

void BM_CvarFindVar(benchmark::State& state) {
  StartModules();
  // About as many variables as the whole program registers.
  static std::vector<std::string> names;
  if (names.empty())
    for (int i = 0; i < 600; ++i) names.push_back("bench_var_" + std::to_string(i));
  for (const auto& n : names) Cvar_Create(n.c_str(), "1", 0);
  const char* lookups[] = {"BENCH_VAR_17", "bench_var_599", "bench_var_300", "no_such_variable"};
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Cvar_FindVar(lookups[i++ & 3]));
  }
}
BENCHMARK(BM_CvarFindVar);

}  // namespace
