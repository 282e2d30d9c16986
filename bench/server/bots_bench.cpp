// A full server frame on the sample arena with 32 bots of the sample game
// fighting, one physics tic per frame at the server's tic rate
// (sv_mintic): the bots' thinking and moves, every entity's physics, the
// frame's administration steps. core_pct is the share of one core the
// server needs at that rate (frame time x tics per second).
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "bench/support/host_start.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/fs.h"
#include "core/host.h"
#include "core/hunk.h"
#include "progs/progs.h"
#include "server/server.h"
#include "sim/cmodel.h"

namespace {

void Quiet(const char*) {}
void QuietWide(const char16_t*) {}

const host_module_t MODULES[] = {
    {"cm", CM_Init, nullptr, nullptr, CM_InvalidateMap, nullptr, nullptr},
    {"progs", PR_Init, nullptr, nullptr, nullptr, nullptr, nullptr},
    sv_module,
};

int SpawnedBots() {
  int n = 0;
  for (const client_t& cl : svs.clients) n += cl.bot && cl.state == cs_spawned;
  return n;
}

// The arena with 32 bots in the game; false when that fails.
bool StartArena() {
  bench_support::StartHost(MODULES, 3, 32 << 20, Quiet, QuietWide);
  try {
    Cbuf_AddText("set maxclients 32\nset timelimit 0\nset fraglimit 0\n");
    Cbuf_Execute();
    SV_SpawnServer("arena", false);
    Cbuf_AddText("addbot 32\n");
    Cbuf_Execute();
    // The bots enter, spread out and start fighting.
    for (int i = 0; i < 500; ++i) SV_Frame(sv_mintic.value);
  } catch (const host_abort_t&) {
    return false;
  }
  return sv.state == ss_active && SpawnedBots() == 32;
}

void BM_ServerFrame32Bots(benchmark::State& state) {
  static bool ok = StartArena();
  if (!ok) {
    state.SkipWithError("the arena with 32 bots does not run");
    return;
  }
  const double tic = sv_mintic.value;
  double busy = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    SV_Frame(tic);
    busy += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  double per_frame = busy / static_cast<double>(state.iterations());
  state.counters["core_pct"] = per_frame / tic * 100;
  state.counters["bots"] = SpawnedBots();
}
BENCHMARK(BM_ServerFrame32Bots)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace
