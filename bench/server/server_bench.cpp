// The game server on the sample arena with the sample game: one physics
// tic (with the heap allocations it makes, which must be none), SV_Move box
// traces through the area tree with 200 linked entities, and a whole level
// spawn (program load, entities, baselines, signon).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "core/common.h"
#include "core/cvar.h"
#include "core/fs.h"
#include "core/host.h"
#include "core/hunk.h"
#include "progs/progs.h"
#include "server/server.h"
#include "sim/cmodel.h"

// Every heap allocation of the process passes through here, so that a
// benchmark can count the ones its loop makes.
namespace {
std::atomic<long> heap_allocations{0};
}

// Kept out of line, so that the compiler does not pair an inlined malloc
// with a delete it cannot see through.
[[gnu::noinline]] void* operator new(std::size_t n) {
  heap_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

void Quiet(const char*) {}
void QuietWide(const char16_t*) {}

const host_module_t MODULES[] = {
    {"cm", CM_Init, nullptr, nullptr, CM_InvalidateMap, nullptr, nullptr},
    {"progs", PR_Init, nullptr, nullptr, nullptr, nullptr, nullptr},
    sv_module,
};

// Starts the modules over the built sample tree once; false when the
// arena does not spawn.
bool StartServer() {
  static bool started = false, ok = false;
  if (started) return ok;
  started = true;
  static std::vector<uint8_t> hunk(32 << 20);
  static const char* const argv[] = {"", "-basedir", TARNEX_BINARY_DIR "/basedir"};
  COM_InitArgv(3, argv);
  Com_SetConsoleSink(Quiet, QuietWide);
  Hunk_Setup(hunk.data(), static_cast<int>(hunk.size()));
  Host_InitCore();
  FS_InitSearchPaths();
  Host_SetModules(MODULES, 3);
  for (const host_module_t& m : MODULES) m.init();
  host_hunklevel = Hunk_GetLowMark();
  host_initialized = true;
  try {
    SV_SpawnServer("arena", false);
  } catch (const host_abort_t&) {
    return false;
  }
  ok = sv.state == ss_active;
  return ok;
}

void BM_PhysicsTic(benchmark::State& state) {
  if (!StartServer()) {
    state.SkipWithError("the arena does not spawn");
    return;
  }
  SV_SpawnServer("arena", false);
  // Warm up: a few tics settle anything that allocates once.
  for (int i = 0; i < 10; ++i) {
    sv.time += 0.1;
    SV_RunPhysics();
  }
  long before = heap_allocations.load();
  for (auto _ : state) {
    sv.time += 0.1;
    SV_RunPhysics();
  }
  long made = heap_allocations.load() - before;
  state.counters["allocs_per_tic"] = static_cast<double>(made) / static_cast<double>(state.iterations());
  state.counters["entities"] = num_edicts;
}
BENCHMARK(BM_PhysicsTic)->Unit(benchmark::kMicrosecond);

// 200 player-sized boxes standing free somewhere in the map, the region
// given (the whole arena, or only its hall), and short moves from free
// places there, as players and missiles make them in a tic.
void MoveBoxes(benchmark::State& state, float lo_x, float lo_y, float hi_x, float hi_y) {
  if (!StartServer()) {
    state.SkipWithError("the arena does not spawn");
    return;
  }
  SV_SpawnServer("arena", false);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> x(lo_x, hi_x), y(lo_y, hi_y);
  vec3_t mins = {-16, -16, -24}, maxs = {16, 16, 32};
  auto free_spot = [&](vec3_t at) {
    for (;;) {
      VectorSet(at, x(rng), y(rng), 24);
      trace_t t = SV_Move(at, mins, maxs, at, MOVE_NORMAL, nullptr);
      if (!t.startsolid) return;
    }
  };
  for (int i = 0; i < 200; ++i) {
    edict_t* e = ED_Alloc();
    ED_Float(e, FIELD_SOLID) = SOLID_SLIDEBOX;
    ED_Float(e, FIELD_MOVETYPE) = MOVETYPE_STEP;
    free_spot(ED_Vector(e, FIELD_ORIGIN));
    VectorCopy(mins, ED_Vector(e, FIELD_MINS));
    VectorCopy(maxs, ED_Vector(e, FIELD_MAXS));
    VectorSubtract(maxs, mins, ED_Vector(e, FIELD_SIZE));
    SV_LinkEdict(e, false);
  }
  constexpr int MOVES = 1024;
  std::vector<float> points(MOVES * 6);
  std::uniform_real_distribution<float> step(-64, 64);
  for (int i = 0; i < MOVES; ++i) {
    float* p = &points[i * 6];
    free_spot(p);
    p[3] = p[0] + step(rng), p[4] = p[1] + step(rng), p[5] = p[2] + step(rng) / 4;
  }
  int i = 0;
  for (auto _ : state) {
    const float* p = &points[(i++ & (MOVES - 1)) * 6];
    trace_t t = SV_Move(p, mins, maxs, p + 3, MOVE_NORMAL, nullptr);
    benchmark::DoNotOptimize(t);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SVMoveBox(benchmark::State& state) { MoveBoxes(state, 0, 0, 1792, 1408); }
BENCHMARK(BM_SVMoveBox);
// The same 200 crowded into the 768 x 768 hall: many more to test per move.
void BM_SVMoveBoxCrowdedHall(benchmark::State& state) { MoveBoxes(state, 0, 0, 768, 768); }
BENCHMARK(BM_SVMoveBoxCrowdedHall);

void BM_LevelSpawn(benchmark::State& state) {
  if (!StartServer()) {
    state.SkipWithError("the arena does not spawn");
    return;
  }
  for (auto _ : state) SV_SpawnServer("arena", false);
  state.counters["entities"] = num_edicts;
  state.counters["signon_buffers"] = sv.num_signon_buffers;
}
BENCHMARK(BM_LevelSpawn)->Unit(benchmark::kMicrosecond);

}  // namespace
