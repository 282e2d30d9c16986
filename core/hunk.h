// The hunk and the cache: all level-lifetime, temporary and purgeable data
// live in one block obtained once at start-up.
//
// The hunk is a two-ended stack: the low end grows upward (start-up data,
// the whole current level) and is released by returning to a mark; the
// high end grows downward and holds at most one temporary block. The cache
// lives in the gap between the two ends, reached only through handles that
// it rewrites when it moves a block and clears when it drops one.
//
// Invariants:
//  1. low_used + high_used <= size; the gap is [base+low_used, base+size-high_used).
//  2. Every low-end block starts with a hunk_header_t whose size is a
//     multiple of 16 and at least 16; Hunk_Check walks them.
//  3. Cache blocks lie in the gap, in increasing address order along the
//     address ring; the recency ring runs from most to least recently used.
//  4. handle->data is null exactly when the object is not cached.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int32_t HUNK_SENTINEL = 0x1DF001ED;

struct hunk_header_t {
  int32_t sentinel;
  int32_t size;  // whole block, header included
  char name[8];  // not terminated when 8 long
};
static_assert(sizeof(hunk_header_t) == 16);

// Room taken by the header in front of every cache payload; a request of
// n bytes takes (n + CACHE_HEADER_SIZE + 15) rounded down to 16.
constexpr int CACHE_HEADER_SIZE = 64;

struct cache_handle_t {
  void* data = nullptr;
};

void Hunk_Setup(void* buffer, int size);  // also registers `flush`
void* Hunk_Alloc(int size, const char* name);
void* Hunk_AllocAnon(int size);
int Hunk_GetLowMark();
void Hunk_FreeToLowMark(int mark);
int Hunk_GetHighMark();
void* Hunk_HighAllocName(int size, const char* name);  // null when it does not fit
void Hunk_FreeToHighMark(int mark);
void* Hunk_AllocTemp(int size);  // null when it does not fit
// Releases the temporary block, if one is alive. Callers that load a file
// for a moment use this rather than a high mark taken before the load: the
// load itself releases any earlier temporary block, below such a mark.
void Hunk_FreeTemp();
void Hunk_Check();
int Hunk_Size();      // the whole block
int Hunk_LowUsed();
int Hunk_HighUsed();

void* Cache_Alloc(cache_handle_t* handle, int size, const char* name);
void* Cache_Touch(cache_handle_t* handle);
void Cache_Free(cache_handle_t* handle);
void Cache_FlushAll();
void Cache_PrintFree();

// System allocations that end the program when memory runs out.
void* Sys_AllocOrDie(size_t n);
char* Sys_StrdupOrDie(const char* s);
char16_t* Sys_WideStrdupOrDie(const char16_t* ws);
