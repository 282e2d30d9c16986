// The hunk and the cache (see hunk.h for the invariants), and the system
// allocation wrappers that end the program when memory runs out.
//
// Layout of the block:
//
//   base                                                       base+size
//   | low blocks ->  | cache blocks and holes (the gap) | <- high blocks |
//                    ^ base+low_used       base+size-high_used ^
//
// Transitions of the ends and who performs them:
//   low end grows      Hunk_Alloc            (Cache_ClearBelow first)
//   low end shrinks    Hunk_FreeToLowMark
//   high end grows     Hunk_HighAllocName    (Cache_ClearAbove first)
//   high end shrinks   Hunk_FreeToHighMark, and any new temporary block,
//                      which releases the previous one to temp_mark
//
// The cache never allocates from the system: a block that is in the way of
// a growing end is moved into a hole of the gap or dropped, and its owner's
// handle is rewritten either way.
#include "core/hunk.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/cmd.h"
#include "core/common.h"
#include "core/sys.h"

namespace {

struct cache_block_t {
  int32_t size;  // whole block, header included; a multiple of 16
  cache_handle_t* user;
  char name[16];
  cache_block_t* prev;
  cache_block_t* next;
  cache_block_t* lru_prev;
  cache_block_t* lru_next;
};

// The header holds pointers, so its size depends on the machine; one fixed
// size that is a multiple of 16 keeps payloads aligned on every machine.
constexpr int CACHE_HEADER = CACHE_HEADER_SIZE;
static_assert(sizeof(cache_block_t) <= CACHE_HEADER && CACHE_HEADER % 16 == 0);
constexpr int HUNK_HEADER = static_cast<int>(sizeof(hunk_header_t));

uint8_t* hunk_base = nullptr;
int hunk_size = 0;
int low_used = 0;
int high_used = 0;
bool temp_active = false;
int temp_mark = 0;

cache_block_t cache_head;

int GapSize() { return hunk_size - low_used - high_used; }
uint8_t* GapStart() { return hunk_base + low_used; }
uint8_t* GapEnd() { return hunk_base + hunk_size - high_used; }

uint8_t* BlockBytes(cache_block_t* c) { return reinterpret_cast<uint8_t*>(c); }
void* Payload(cache_block_t* c) { return BlockBytes(c) + CACHE_HEADER; }
cache_block_t* BlockOfPayload(void* data) {
  return reinterpret_cast<cache_block_t*>(static_cast<uint8_t*>(data) - CACHE_HEADER);
}

// Request size with header and rounding, in 64 bits so that no int overflows.
int64_t HunkTotal(int size) { return ((static_cast<int64_t>(size) + 15) & ~int64_t{15}) + HUNK_HEADER; }

// Zeroes a hunk block, writes its header and returns the payload. The tag
// keeps 8 characters and is not terminated when it has that many.
void* WriteHunkHeader(uint8_t* block, int64_t total, const char* name) {
  std::memset(block, 0, static_cast<size_t>(total));
  hunk_header_t h{};
  h.sentinel = HUNK_SENTINEL;
  h.size = static_cast<int32_t>(total);
  std::memcpy(h.name, name, strnlen(name, sizeof h.name));
  std::memcpy(block, &h, sizeof h);
  return block + HUNK_HEADER;
}

bool CacheEmpty() { return cache_head.next == &cache_head; }

void Cache_MakeLRU(cache_block_t* c) {
  if (c->lru_next || c->lru_prev) Sys_Error("Cache_MakeLRU: active link");
  c->lru_next = cache_head.lru_next;
  c->lru_prev = &cache_head;
  cache_head.lru_next->lru_prev = c;
  cache_head.lru_next = c;
}

void Cache_UnlinkLRU(cache_block_t* c) {
  if (!c->lru_next || !c->lru_prev) Sys_Error("Cache_UnlinkLRU: NULL link");
  c->lru_next->lru_prev = c->lru_prev;
  c->lru_prev->lru_next = c->lru_next;
  c->lru_next = c->lru_prev = nullptr;
}

// Clears the header, links the block in front of `before` in the address
// ring and makes it the most recently used.
cache_block_t* PlaceBlock(uint8_t* at, int size, cache_block_t* before) {
  cache_block_t* c = new (at) cache_block_t{};
  c->size = size;
  c->next = before;
  c->prev = before->prev;
  before->prev->next = c;
  before->prev = c;
  Cache_MakeLRU(c);
  return c;
}

// First fit in address order. With nobottom the hole in front of the
// lowest block is not used: that block is the one being moved.
cache_block_t* Cache_TryAlloc(int64_t size, bool nobottom) {
  if (!nobottom && CacheEmpty()) {
    if (GapSize() < size) Sys_Error("Cache_TryAlloc: %lld is greater then free hunk", static_cast<long long>(size));
    return PlaceBlock(GapStart(), static_cast<int>(size), &cache_head);
  }
  uint8_t* candidate = GapStart();
  for (cache_block_t* cs = cache_head.next; cs != &cache_head; cs = cs->next) {
    if (!(nobottom && cs == cache_head.next) && BlockBytes(cs) - candidate >= size)
      return PlaceBlock(candidate, static_cast<int>(size), cs);
    candidate = BlockBytes(cs) + cs->size;
  }
  if (GapEnd() - candidate >= size) return PlaceBlock(candidate, static_cast<int>(size), &cache_head);
  return nullptr;
}

// Moves a block into another hole, or drops it when none is left; the
// owner's handle follows either way.
void Cache_Relocate(cache_block_t* c) {
  cache_block_t* moved = Cache_TryAlloc(c->size, true);
  cache_handle_t* user = c->user;
  if (!moved) {
    Cache_Free(user);
    return;
  }
  std::memcpy(Payload(moved), Payload(c), static_cast<size_t>(c->size - CACHE_HEADER));
  moved->user = user;
  std::memcpy(moved->name, c->name, sizeof moved->name);
  Cache_Free(user);
  user->data = Payload(moved);
}

void Cache_ClearBelow(int new_low) {
  while (!CacheEmpty() && BlockBytes(cache_head.next) < hunk_base + new_low) Cache_Relocate(cache_head.next);
}

void Cache_ClearAbove(int new_high) {
  // A block that lands at the top again after a move had nowhere else to go.
  cache_block_t* moved = nullptr;
  while (!CacheEmpty()) {
    cache_block_t* c = cache_head.prev;
    if (BlockBytes(c) + c->size <= hunk_base + hunk_size - new_high) break;
    if (c == moved) {
      Cache_Free(c->user);
    } else {
      Cache_Relocate(c);
      moved = c;
    }
  }
}

void Cache_Flush_f() { Cache_FlushAll(); }

// The high-end allocation after the size check; size is 64-bit so that the
// temporary block's rounding cannot overflow.
void* HighAlloc(int64_t size, const char* name) {
  if (temp_active) {
    Hunk_FreeToHighMark(temp_mark);
    temp_active = false;
  }
  int64_t total = ((size + 15) & ~int64_t{15}) + HUNK_HEADER;
  if (GapSize() < total) {
    Com_Print("Hunk_HighAlloc: failed on %lld bytes\n", static_cast<long long>(total));
    return nullptr;
  }
  high_used += static_cast<int>(total);
  Cache_ClearAbove(high_used);
  uint8_t* block = hunk_base + hunk_size - high_used;
  return WriteHunkHeader(block, total, name);
}


[[noreturn]] void OutOfMemory() { Sys_Error("Not enough memory free; check disk space"); }

}  // namespace

void Hunk_Setup(void* buffer, int size) {
  // Align the base and the size to 16 bytes so that the cache's pointer
  // fields and the 16-byte payload rounding hold whatever the caller passes.
  auto addr = reinterpret_cast<uintptr_t>(buffer);
  int64_t skip = static_cast<int64_t>((16 - (addr & 15)) & 15);
  int64_t usable = size > skip ? (size - skip) & ~int64_t{15} : 0;
  hunk_base = static_cast<uint8_t*>(buffer) + (usable ? skip : 0);
  hunk_size = static_cast<int>(usable);
  low_used = 0;
  high_used = 0;
  temp_active = false;
  temp_mark = 0;
  cache_head = cache_block_t{};
  cache_head.next = cache_head.prev = &cache_head;
  cache_head.lru_next = cache_head.lru_prev = &cache_head;
  Cmd_AddCommand("flush", Cache_Flush_f);
}

void* Hunk_Alloc(int size, const char* name) {
  if (size < 0) Sys_Error("Hunk_Alloc: bad size: %i", size);
  int64_t total = HunkTotal(size);
  if (GapSize() < total)
    Sys_Error("Not enough RAM allocated.  Try starting using \"-mem 16\" (or more) on the command line.");
  uint8_t* block = hunk_base + low_used;
  low_used += static_cast<int>(total);
  // Cached data still in the way is copied out before the region is cleared.
  Cache_ClearBelow(low_used);
  return WriteHunkHeader(block, total, name);
}

void* Hunk_AllocAnon(int size) { return Hunk_Alloc(size, "unknown"); }

int Hunk_GetLowMark() { return low_used; }

void Hunk_FreeToLowMark(int mark) {
  if (mark < 0 || mark > low_used) Sys_Error("Hunk_FreeToLowMark: bad mark %i", mark);
  std::memset(hunk_base + mark, 0, static_cast<size_t>(low_used - mark));
  low_used = mark;
}

int Hunk_GetHighMark() { return high_used; }

void* Hunk_HighAllocName(int size, const char* name) {
  if (size < 0) Sys_Error("Hunk_HighAllocName: bad size: %i", size);
  return HighAlloc(size, name);
}

void Hunk_FreeToHighMark(int mark) {
  if (temp_active) {
    temp_active = false;
    Hunk_FreeToHighMark(temp_mark);
  }
  if (mark < 0 || mark > high_used) Sys_Error("Hunk_FreeToHighMark: bad mark %i", mark);
  std::memset(hunk_base + hunk_size - high_used, 0, static_cast<size_t>(high_used - mark));
  high_used = mark;
}

void Hunk_FreeTemp() {
  if (!temp_active) return;
  temp_active = false;
  Hunk_FreeToHighMark(temp_mark);
}

void* Hunk_AllocTemp(int size) {
  int64_t rounded = (static_cast<int64_t>(size) + 15) & ~int64_t{15};
  if (temp_active) {
    Hunk_FreeToHighMark(temp_mark);
    temp_active = false;
  }
  temp_mark = high_used;
  if (rounded < 0) Sys_Error("Hunk_HighAllocName: bad size: %lld", static_cast<long long>(rounded));
  void* result = HighAlloc(rounded, "temp");
  temp_active = true;
  return result;
}

void Hunk_Check() {
  int pos = 0;
  while (pos < low_used) {
    if (hunk_size - pos < HUNK_HEADER) Sys_Error("Hunk_Check: bad size");
    hunk_header_t h;
    std::memcpy(&h, hunk_base + pos, sizeof h);
    if (h.sentinel != HUNK_SENTINEL) Sys_Error("Hunk_Check: trashed sentinel");
    if (h.size < HUNK_HEADER || h.size > hunk_size - pos) Sys_Error("Hunk_Check: bad size");
    pos += h.size;
  }
}

int Hunk_Size() { return hunk_size; }
int Hunk_LowUsed() { return low_used; }
int Hunk_HighUsed() { return high_used; }

void* Cache_Alloc(cache_handle_t* handle, int size, const char* name) {
  if (handle->data) Sys_Error("Cache_Alloc: already allocated");
  if (size <= 0) Sys_Error("Cache_Alloc: size %i", size);
  int64_t total = (static_cast<int64_t>(size) + CACHE_HEADER + 15) & ~int64_t{15};
  cache_block_t* c;
  while (!(c = Cache_TryAlloc(total, false))) {
    if (cache_head.lru_prev == &cache_head) Sys_Error("Cache_Alloc: out of memory");
    Cache_Free(cache_head.lru_prev->user);
  }
  std::strncpy(c->name, name, sizeof c->name - 1);
  c->name[sizeof c->name - 1] = 0;
  c->user = handle;
  handle->data = Payload(c);
  return Cache_Touch(handle);
}

void* Cache_Touch(cache_handle_t* handle) {
  if (!handle->data) return nullptr;
  cache_block_t* c = BlockOfPayload(handle->data);
  Cache_UnlinkLRU(c);
  Cache_MakeLRU(c);
  return handle->data;
}

void Cache_Free(cache_handle_t* handle) {
  if (!handle->data) Sys_Error("Cache_Free: not allocated");
  cache_block_t* c = BlockOfPayload(handle->data);
  c->prev->next = c->next;
  c->next->prev = c->prev;
  c->next = c->prev = nullptr;
  handle->data = nullptr;
  Cache_UnlinkLRU(c);
}

void Cache_FlushAll() {
  while (!CacheEmpty()) Cache_Free(cache_head.next->user);
}

void Cache_PrintFree() {
  Com_DevPrint("%4.1f megabyte data cache\n", static_cast<double>(GapSize()) / 1048576.0);
}

void* Sys_AllocOrDie(size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) OutOfMemory();
  return p;
}

char* Sys_StrdupOrDie(const char* s) {
  size_t n = std::strlen(s) + 1;
  char* p = static_cast<char*>(Sys_AllocOrDie(n));
  std::memcpy(p, s, n);
  return p;
}

char16_t* Sys_WideStrdupOrDie(const char16_t* ws) {
  size_t len = 0;
  while (ws[len]) ++len;
  auto* p = static_cast<char16_t*>(Sys_AllocOrDie(len * 2 + 2));
  std::memcpy(p, ws, len * 2 + 2);
  return p;
}
