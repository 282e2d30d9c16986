// Counts the heap allocations of a benchmark program, so a benchmark can
// report how many one step of its work makes (most must make none).
// Replaces the global allocation functions: include it in the one source
// file of a benchmark executable, and in no other.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

inline std::atomic<long> bench_allocations{0};

// GCC takes the free() in the replaced delete for a mismatch with the
// replaced new; both go through malloc.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
[[gnu::noinline]] void* operator new(std::size_t n) {
  bench_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
