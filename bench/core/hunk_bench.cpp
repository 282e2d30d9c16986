// Hunk allocation: bump allocations released by a mark, as a level load
// does, and cache allocation under steady eviction.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/hunk.h"

namespace {

std::vector<unsigned char>& Block() {
  static std::vector<unsigned char> block(16 << 20);
  return block;
}

// 1,000 allocations of 256 bytes, then back to the mark.
void BM_Hunk_AllocLevel(benchmark::State& state) {
  Hunk_Setup(Block().data(), static_cast<int>(Block().size()));
  int mark = Hunk_GetLowMark();
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) benchmark::DoNotOptimize(Hunk_Alloc(256, "bench"));
    Hunk_FreeToLowMark(mark);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_Hunk_AllocLevel);

// One temporary block after another, as file loads to the temporary block do.
void BM_Hunk_AllocTemp(benchmark::State& state) {
  Hunk_Setup(Block().data(), static_cast<int>(Block().size()));
  for (auto _ : state) benchmark::DoNotOptimize(Hunk_AllocTemp(4096));
}
BENCHMARK(BM_Hunk_AllocTemp);

// A full cache of 64 KiB blocks: every allocation evicts the oldest one.
void BM_Cache_AllocEvict(benchmark::State& state) {
  Hunk_Setup(Block().data(), static_cast<int>(Block().size()));
  std::vector<cache_handle_t> handles(512);
  size_t next = 0;
  for (auto _ : state) {
    cache_handle_t& h = handles[next];
    if (h.data) Cache_Free(&h);
    benchmark::DoNotOptimize(Cache_Alloc(&h, 64 << 10, "bench"));
    next = (next + 1) % handles.size();
  }
  Cache_FlushAll();
}
BENCHMARK(BM_Cache_AllocEvict);

}  // namespace
