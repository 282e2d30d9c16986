// Collision queries on the arena: point contents and hull traces per
// second for hulls 0 to 2, with the heap bench_allocations per call counted, and
// the load time of the largest sample map (and its build time).
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/host.h"
#include "core/hunk.h"
#include "sim/cmodel.h"
#include "tools/mapbuild/mapbuild.h"
#include "bench/support/alloc_count.h"


namespace {

// Hunk_Setup gets the raw pointer to this storage, so the vector must not be resized once Setup
// has run.
std::vector<uint8_t> hunk;
// Low mark taken after CM_Init. Freeing back to it drops a loaded map but keeps what start-up
// allocated.
int base_mark;

// A file that cannot be opened gives an empty string, not an error, so a missing map reaches the
// parser as empty text.
std::string ReadText(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Compiles the map text in memory, so no built tree is needed. A failed parse or build aborts the
// whole program.
std::vector<uint8_t> BuildSample(const std::string& name) {
  mapdesc_t d;
  std::string err;
  if (!MapDesc_Parse(ReadText(std::string(TARNEX_SOURCE_DIR) + "/data/maps/" + name + ".map"), &d, &err)) std::abort();
  mapbuild_output_t out;
  if (!MapBuild_Build(d, &out)) std::abort();
  return out.bsp;
}

void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  hunk.resize(64u << 20);
  Hunk_Setup(hunk.data(), static_cast<int>(hunk.size()));
  Host_InitCore();
  host_initialized = true;
  CM_Init();
  base_mark = Hunk_GetLowMark();
}

cmodel_t* LoadArena() {
  Setup();
  static cmodel_t* world = nullptr;
  // BM_LoadLargestMap frees the hunk down to base_mark, so the cached pointer is reused only while
  // the arena is still the map named as loaded.
  if (std::string(CM_MapName()) != "maps/arena.bsp") {
    CM_InvalidateMap();
    Hunk_FreeToLowMark(base_mark);
    world = CM_LoadMapFromMemory("maps/arena.bsp", BuildSample("arena"), false, nullptr, nullptr);
  }
  return world;
}

// Heap bench_allocations per call of f over the probes, counted outside the
// benchmark loop (whose own bookkeeping allocates).
template <typename F>
double AllocationsPerCall(F f) {
  // Equals the number of probe points, so f may use its argument as an index. One allocation in
  // each call gives 1.0, a single one in the whole run about 0.00024.
  constexpr int CALLS = 4096;
  long before = bench_allocations;
  for (int i = 0; i < CALLS; ++i) f(i);
  return static_cast<double>(bench_allocations - before) / CALLS;
}

struct probes_t {
  std::vector<std::array<float, 3>> points;
};

const probes_t& Probes() {
  static probes_t p = [] {
    probes_t r;
    // The fixed seed repeats the same points on each run, and the braces below draw x, y and z in
    // that order.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> x(0, 1792), y(0, 1408), z(-128, 384);
    for (int i = 0; i < 4096; ++i) r.points.push_back({x(rng), y(rng), z(rng)});
    return r;
  }();
  return p;
}

void BM_PointContents(benchmark::State& state) {
  cmodel_t* world = LoadArena();
  const hull_t* hull = &world->hulls[state.range(0)];
  const auto& pts = Probes().points;
  state.counters["allocs_per_call"] = AllocationsPerCall(
      [&](int i) { benchmark::DoNotOptimize(CM_HullPointContents(hull, hull->firstclipnode, pts[static_cast<size_t>(i)].data())); });
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(CM_HullPointContents(hull, hull->firstclipnode, pts[i].data()));
    // The mask works because 4096 is a power of two: 4095 + 1 wraps to 0.
    i = (i + 1) & 4095;
  }
  state.SetItemsProcessed(state.iterations());
}
// The argument is the index into world->hulls.
BENCHMARK(BM_PointContents)->Arg(0)->Arg(1)->Arg(2);

void BM_HullTrace(benchmark::State& state) {
  cmodel_t* world = LoadArena();
  const hull_t* hull = &world->hulls[state.range(0)];
  const auto& pts = Probes().points;
  state.counters["allocs_per_call"] = AllocationsPerCall([&](int i) {
    trace_t t = CM_HullTrace(hull, pts[static_cast<size_t>(i)].data(), pts[static_cast<size_t>((i + 1) & 4095)].data());
    benchmark::DoNotOptimize(t);
  });
  size_t i = 0;
  for (auto _ : state) {
    trace_t t = CM_HullTrace(hull, pts[i].data(), pts[(i + 1) & 4095].data());
    benchmark::DoNotOptimize(t);
    // Steps by two, so the timed traces use separate pairs (0 to 1, 2 to 3), while the allocation
    // count above also takes 1 to 2 and, last, 4095 to 0.
    i = (i + 2) & 4095;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HullTrace)->Arg(0)->Arg(1)->Arg(2);

// The largest sample map by file size.
const std::vector<uint8_t>& LargestSample() {
  static std::vector<uint8_t> best = [] {
    std::vector<uint8_t> b;
    for (const auto& e : std::filesystem::directory_iterator(std::string(TARNEX_SOURCE_DIR) + "/data/maps")) {
      if (e.path().extension() != ".map") continue;
      std::vector<uint8_t> m = BuildSample(e.path().stem().string());
      // Compares the built bsp, not the map text, so each sample has to be compiled. On a tie the
      // first one found stays.
      if (m.size() > b.size()) b = std::move(m);
    }
    return b;
  }();
  return best;
}

void BM_LoadLargestMap(benchmark::State& state) {
  Setup();
  // Fetched before the loop, so compiling the samples is not timed.
  const std::vector<uint8_t>& bsp = LargestSample();
  for (auto _ : state) {
    // Dropping the old map is part of the timed work, and keeps repeated loads from piling up on
    // the hunk.
    CM_InvalidateMap();
    Hunk_FreeToLowMark(base_mark);
    benchmark::DoNotOptimize(CM_LoadMapFromMemory("maps/largest.bsp", bsp, false, nullptr, nullptr));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bsp.size()));
  CM_InvalidateMap();
  Hunk_FreeToLowMark(base_mark);
}
BENCHMARK(BM_LoadLargestMap)->Unit(benchmark::kMillisecond);

void BM_BuildArena(benchmark::State& state) {
  mapdesc_t d;
  std::string err;
  // Parsed once outside the loop, which leaves the build and its output's construction and
  // destruction as the timed part.
  MapDesc_Parse(ReadText(std::string(TARNEX_SOURCE_DIR) + "/data/maps/arena.map"), &d, &err);
  for (auto _ : state) {
    mapbuild_output_t out;
    MapBuild_Build(d, &out);
    benchmark::DoNotOptimize(out.bsp.data());
  }
}
BENCHMARK(BM_BuildArena)->Unit(benchmark::kMillisecond);

}  // namespace
