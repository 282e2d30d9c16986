// Player movement on the arena with a full physent list (the world, the
// arena's three brush models and 60 player boxes around the hall), moves
// per second while running, turning, jumping and bumping into the boxes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/host.h"
#include "core/hunk.h"
#include "sim/cmodel.h"
#include "sim/pmove.h"

namespace {

std::vector<uint8_t> hunk;

cmodel_t* LoadArena() {
  static cmodel_t* world = [] {
    hunk.resize(32u << 20);
    Hunk_Setup(hunk.data(), static_cast<int>(hunk.size()));
    Host_InitCore();
    host_initialized = true;
    CM_Init();
    std::ifstream f(std::string(TARNEX_BINARY_DIR) + "/basedir/ka1/maps/arena.bsp", std::ios::binary);
    std::vector<uint8_t> bsp((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (bsp.empty()) std::abort();
    return CM_LoadMapFromMemory("maps/arena.bsp", bsp, false, nullptr, nullptr);
  }();
  return world;
}

constexpr float START[3] = {200, 240, 24};  // between two rows of boxes

void FillPhysents(playermove_t* pm, cmodel_t* world) {
  pm->physents[0].model = world;
  pm->numphysent = 1;
  for (const char* name : {"*1", "*2", "*3"}) {
    physent_t& pe = pm->physents[pm->numphysent++];
    pe.model = CM_InlineModel(name);
  }
  // Other players, standing in a loose grid over the hall floor.
  for (int i = 0; pm->numphysent < MAX_PHYSENTS; ++i) {
    physent_t& pe = pm->physents[pm->numphysent++];
    VectorSet(pe.origin, 96 + 64.0f * static_cast<float>(i % 10), 200 + 80.0f * static_cast<float>(i / 10), 24);
    VectorCopy(player_mins, pe.mins);
    VectorCopy(player_maxs, pe.maxs);
    pe.info = pm->numphysent;
  }
}

// A turning run with a jump now and then; every 256 moves the player is put
// back where he started so the mix of open floor, boxes and walls repeats.
void Step(playermove_t* pm, const movevars_t* mv, unsigned n) {
  if ((n & 255) == 0) {
    VectorCopy(START, pm->origin);
    VectorClear(pm->velocity);
    pm->onground = 0;
  }
  pm->cmd.msec = 13;
  pm->cmd.angles[YAW] = static_cast<float>((n * 3) % 360);
  pm->cmd.forwardmove = 400;
  pm->cmd.sidemove = static_cast<int16_t>((n & 64) ? 200 : -200);
  pm->cmd.buttons = static_cast<uint8_t>((n % 40) == 0 ? PM_BUTTON_JUMP : 0);
  PM_PlayerMove(pm, mv);
}

void BM_PlayerMove(benchmark::State& state) {
  cmodel_t* world = LoadArena();
  static playermove_t pm;
  FillPhysents(&pm, world);
  movevars_t mv;

  state.counters["physents"] = pm.numphysent;

  unsigned n = 0;
  for (auto _ : state) {
    Step(&pm, &mv, n++);
    benchmark::DoNotOptimize(pm.origin);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlayerMove);

}  // namespace
