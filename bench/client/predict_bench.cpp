// Prediction of the own player on the arena: one rendered frame's
// CL_PredictMove replaying the most commands it ever replays (61: a
// confirmation 62 frames old is the oldest it builds on) and 16, and a
// chain of 64 commands through CL_PredictUsercmd, running and turning
// through the hall over its steps; with the heap allocations per frame
// counted (there must be none).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "client/cl_ents.h"
#include "client/cl_input.h"
#include "client/cl_pred.h"
#include "core/host.h"
#include "core/hunk.h"
#include "sim/cmodel.h"
#include "tools/mapbuild/mapbuild.h"

namespace {
std::atomic<long> allocations{0};
}

// Counting replacements of the global allocation functions. GCC takes the
// free() inside them for a mismatch with the replaced operator new.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t n) {
  ++allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

std::vector<uint8_t> hunk;

std::vector<uint8_t> BuildArena() {
  std::ifstream f(std::string(TARNEX_SOURCE_DIR) + "/data/maps/arena.map");
  std::stringstream ss;
  ss << f.rdbuf();
  mapdesc_t d;
  std::string err;
  if (!MapDesc_Parse(ss.str(), &d, &err)) std::abort();
  mapbuild_output_t out;
  if (!MapBuild_Build(d, &out)) std::abort();
  return out.bsp;
}

// The client active on the arena, confirmed at the spawn point, with
// `pending` commands sent since: forward at full speed, turning and
// jumping now and then.
void Setup(int pending) {
  static bool started = false;
  if (!started) {
    started = true;
    hunk.resize(64u << 20);
    Hunk_Setup(hunk.data(), static_cast<int>(hunk.size()));
    Host_InitCore();
    host_initialized = true;
    CM_Init();
    static const std::vector<uint8_t> bsp = BuildArena();
    CM_LoadMapFromMemory("maps/arena.bsp", bsp, true, nullptr, nullptr);
    CL_InitInput();
    Str_Copy(cl.model_name[1], "maps/arena.bsp");
    Str_Copy(cl.model_name[2], "progs/player.mdl");
    cl.model_present[1] = cl.model_present[2] = true;
    CL_ClassifyModels();
    cls.state = ca_active;
    cl.extensions = TX_EXT_SUPPORTED;
  }
  const int valid = 1000;
  player_state_t& ps = cl.frames[valid & UPDATE_MASK].playerstate[0];
  ps = player_state_t{};
  ps.messagenum = cl.parsecount = valid;
  ps.modelindex = cl_playerindex;
  VectorSet(ps.origin, 128, 320, 24);
  ps.onground = true;
  cl.validsequence = valid;
  CL_SetSolidEntities();
  for (int i = 1; i <= pending; ++i) {
    usercmd_t& c = cl.frames[(valid + i) & UPDATE_MASK].cmd;
    c = usercmd_t{};
    c.msec = 14;
    c.angles[YAW] = static_cast<float>(std::fmod(i * 3.0, 360.0));
    c.forwardmove = 400;
    c.buttons = i % 20 == 0 ? 2 : 0;
  }
  cls.netchan.outgoing_sequence = valid + pending + 1;
}

void BM_PredictMove(benchmark::State& state) {
  const int pending = static_cast<int>(state.range(0));
  Setup(pending);
  const long before = allocations;
  CL_PredictMove();
  state.counters["allocs_per_frame"] = static_cast<double>(allocations - before);
  for (auto _ : state) {
    CL_PredictMove();
    benchmark::DoNotOptimize(cl.simorg[0]);
  }
  state.counters["commands"] = pending;
  state.SetItemsProcessed(state.iterations() * pending);
}
BENCHMARK(BM_PredictMove)->Arg(61)->Arg(16)->Unit(benchmark::kMicrosecond);

void BM_PredictUsercmdChain(benchmark::State& state) {
  constexpr int COMMANDS = 64;
  Setup(COMMANDS);
  pred_state_t from;
  CL_PredStateFromPlayer(cl.frames[cl.validsequence & UPDATE_MASK].playerstate[0], &from);
  pred_state_t chain[COMMANDS + 1];
  auto run = [&] {
    chain[0] = from;
    for (int i = 1; i <= COMMANDS; ++i)
      CL_PredictUsercmd(&chain[i - 1], &chain[i], &cl.frames[(cl.validsequence + i) & UPDATE_MASK].cmd);
  };
  const long before = allocations;
  run();
  state.counters["allocs_per_frame"] = static_cast<double>(allocations - before);
  for (auto _ : state) {
    run();
    benchmark::DoNotOptimize(chain[COMMANDS].origin[0]);
  }
  state.SetItemsProcessed(state.iterations() * COMMANDS);
}
BENCHMARK(BM_PredictUsercmdChain)->Unit(benchmark::kMicrosecond);

}  // namespace
