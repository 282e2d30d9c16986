// Hunk and cache: block sizes and tags, marks, the single temporary block,
// first-fit placement with LRU eviction, blocks moved or dropped by a
// growing hunk, and the fatal texts at every limit.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/hunk.h"
#include "core/sys.h"
#include "tests/support/testsupport.h"

using testsupport::CoreInit;
using testsupport::Prints;

namespace {

constexpr int HUNK_BYTES = 1 << 20;

hunk_header_t HeaderOf(const void* payload) {
  hunk_header_t h;
  std::memcpy(&h, static_cast<const uint8_t*>(payload) - sizeof h, sizeof h);
  return h;
}

// Bytes a cache request of n takes.
int CacheTotal(int n) { return (n + CACHE_HEADER_SIZE + 15) & ~15; }

bool AllZero(const void* p, size_t n) {
  auto* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i]) return false;
  return true;
}

}  // namespace

TEST(Hunk, BlockSizeTagAndZeroFill) {
  CoreInit({""}, HUNK_BYTES);
  struct Case {
    int size;
    int total;
  } cases[] = {{0, 16}, {1, 32}, {15, 32}, {16, 32}, {17, 48}, {100, 128}};
  for (const Case& c : cases) {
    int before = Hunk_GetLowMark();
    auto* p = static_cast<uint8_t*>(Hunk_Alloc(c.size, "blk"));
    EXPECT_EQ(Hunk_GetLowMark() - before, c.total) << c.size;
    hunk_header_t h = HeaderOf(p);
    EXPECT_EQ(h.sentinel, HUNK_SENTINEL);
    EXPECT_EQ(h.size, c.total);
    EXPECT_EQ(std::string(h.name, strnlen(h.name, 8)), "blk");
    EXPECT_TRUE(AllZero(p, static_cast<size_t>(c.total - 16)));
    std::memset(p, 0xAB, static_cast<size_t>(c.size));
  }
  // A zero-size block is a named marker: its payload pointer is where the
  // next block begins.
  void* marker = Hunk_Alloc(0, "-HOST_HUNKLEVEL-");
  hunk_header_t h = HeaderOf(marker);
  EXPECT_EQ(std::string(h.name, 8), "-HOST_HU");
  void* next = Hunk_AllocAnon(4);
  EXPECT_EQ(static_cast<uint8_t*>(next) - 16, marker);
  h = HeaderOf(next);
  EXPECT_EQ(std::string(h.name, strnlen(h.name, 8)), "unknown");
  Hunk_Check();
}

TEST(Hunk, LowMarkReleasesAndClears) {
  CoreInit({""}, HUNK_BYTES);
  Hunk_Alloc(64, "keep");
  int mark = Hunk_GetLowMark();
  auto* p = static_cast<uint8_t*>(Hunk_Alloc(64, "level"));
  std::memset(p, 0xFF, 64);
  Hunk_FreeToLowMark(Hunk_GetLowMark());  // the current mark changes nothing
  EXPECT_EQ(p[0], 0xFF);
  Hunk_FreeToLowMark(mark);
  EXPECT_EQ(Hunk_GetLowMark(), mark);
  auto* q = static_cast<uint8_t*>(Hunk_Alloc(64, "again"));
  EXPECT_EQ(q, p);
  EXPECT_TRUE(AllZero(q, 64));
}

TEST(HunkDeathTest, FatalTexts) {
  struct Case {
    void (*run)();
    const char* text;
  } cases[] = {
      {[] { Hunk_Alloc(-1, "x"); }, "Hunk_Alloc: bad size: -1"},
      {[] { Hunk_Alloc(HUNK_BYTES, "x"); },
       "Not enough RAM allocated\\.  Try starting using \"-mem 16\" \\(or more\\) on the command line\\."},
      {[] { Hunk_FreeToLowMark(-1); }, "Hunk_FreeToLowMark: bad mark -1"},
      {[] { Hunk_Alloc(16, "x"); Hunk_FreeToLowMark(48); }, "Hunk_FreeToLowMark: bad mark 48"},
      {[] { Hunk_HighAllocName(-5, "x"); }, "Hunk_HighAllocName: bad size: -5"},
      {[] { Hunk_FreeToHighMark(16); }, "Hunk_FreeToHighMark: bad mark 16"},
      {[] { Hunk_FreeToHighMark(-1); }, "Hunk_FreeToHighMark: bad mark -1"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT((CoreInit({""}, HUNK_BYTES), c.run()), ::testing::ExitedWithCode(1), c.text) << c.text;
  }
}

TEST(Hunk, HighEndAndTemporaryBlock) {
  CoreInit({""}, HUNK_BYTES);
  void* a = Hunk_HighAllocName(100, "high");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(Hunk_HighUsed(), 128);
  EXPECT_EQ(static_cast<uint8_t*>(a) + 112, static_cast<uint8_t*>(Hunk_Alloc(0, "lo")) + HUNK_BYTES - 16);
  int mark = Hunk_GetHighMark();

  // A second temporary block replaces the first: never two at a time.
  ASSERT_NE(Hunk_AllocTemp(1000), nullptr);
  EXPECT_EQ(Hunk_HighUsed(), mark + 1008 + 16);
  void* t2 = Hunk_AllocTemp(200);
  ASSERT_NE(t2, nullptr);
  EXPECT_EQ(Hunk_HighUsed(), mark + 208 + 16);
  EXPECT_EQ(HeaderOf(t2).size, 224);
  EXPECT_EQ(std::string(HeaderOf(t2).name, 4), "temp");

  // A failed one prints its text, returns null and stays the temporary
  // state; the next high-end operation frees back to the saved mark.
  testsupport::ClearPrints();
  EXPECT_EQ(Hunk_AllocTemp(HUNK_BYTES), nullptr);
  EXPECT_EQ(Prints(), "Hunk_HighAlloc: failed on " + std::to_string(HUNK_BYTES + 16) + " bytes\n");
  EXPECT_EQ(Hunk_HighUsed(), mark);
  ASSERT_NE(Hunk_AllocTemp(32), nullptr);
  Hunk_FreeToHighMark(mark);
  EXPECT_EQ(Hunk_HighUsed(), mark);
  EXPECT_NE(Hunk_HighAllocName(16, "more"), nullptr);
  EXPECT_EQ(Hunk_HighUsed(), mark + 32);

  testsupport::ClearPrints();
  EXPECT_EQ(Hunk_HighAllocName(HUNK_BYTES, "big"), nullptr);
  EXPECT_EQ(Prints(), "Hunk_HighAlloc: failed on " + std::to_string(HUNK_BYTES + 16) + " bytes\n");
}

TEST(HunkDeathTest, CheckFindsDamage) {
  CoreInit({""}, HUNK_BYTES);
  auto* a = static_cast<uint8_t*>(Hunk_Alloc(32, "a"));
  Hunk_Alloc(32, "b");
  Hunk_Check();
  struct Case {
    int32_t field_offset;  // into the header of a
    int32_t value;
    const char* text;
  } cases[] = {
      {0, 0x12345678, "Hunk_Check: trashed sentinel"},
      {4, 8, "Hunk_Check: bad size"},
      {4, HUNK_BYTES + 16, "Hunk_Check: bad size"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          std::memcpy(a - 16 + c.field_offset, &c.value, 4);
          Hunk_Check();
        },
        ::testing::ExitedWithCode(1), c.text);
  }
}

TEST(Cache, AllocTouchFreeAndFlush) {
  CoreInit({""}, HUNK_BYTES);
  cache_handle_t a, b;
  auto* pa = static_cast<uint8_t*>(Cache_Alloc(&a, 100, "a"));
  ASSERT_EQ(pa, a.data);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(pa) % 16, 0u);
  auto* pb = static_cast<uint8_t*>(Cache_Alloc(&b, 100, "b"));
  EXPECT_EQ(pb - pa, CacheTotal(100));  // first fit, in address order
  EXPECT_EQ(Cache_Touch(&a), pa);
  Cache_Free(&a);
  EXPECT_EQ(a.data, nullptr);
  EXPECT_EQ(Cache_Touch(&a), nullptr);
  cache_handle_t c;
  EXPECT_EQ(Cache_Alloc(&c, 50, "c"), pa);  // the freed hole is reused
  Cmd_ExecuteString("flush");
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(c.data, nullptr);
  // Blocks are gone, so a hunk allocation grows over their place freely.
  EXPECT_NE(Hunk_Alloc(1000, "x"), nullptr);
}

TEST(Cache, EvictsLeastRecentlyUsedFirst) {
  // Room for exactly four blocks of this size.
  const int n = HUNK_BYTES / 4 - CACHE_HEADER_SIZE;
  ASSERT_EQ(CacheTotal(n), HUNK_BYTES / 4);
  CoreInit({""}, HUNK_BYTES);
  cache_handle_t h[5];
  for (int i = 0; i < 4; ++i) ASSERT_NE(Cache_Alloc(&h[i], n, "blk"), nullptr);
  // Touching block 0 makes block 1 the least recently used.
  Cache_Touch(&h[0]);
  Cache_Alloc(&h[4], n, "new");
  EXPECT_NE(h[0].data, nullptr);
  EXPECT_EQ(h[1].data, nullptr);
  EXPECT_NE(h[2].data, nullptr);
  EXPECT_NE(h[3].data, nullptr);
  EXPECT_NE(h[4].data, nullptr);
  // Next in line is block 2, then 3.
  cache_handle_t more;
  Cache_Alloc(&more, n, "more");
  EXPECT_EQ(h[2].data, nullptr);
  EXPECT_NE(h[3].data, nullptr);
}

TEST(Cache, GrowingHunkMovesOrDropsBlocks) {
  const int n = HUNK_BYTES / 4 - CACHE_HEADER_SIZE;
  CoreInit({""}, HUNK_BYTES);
  cache_handle_t low, mid;
  Cache_Alloc(&low, n, "low");
  Cache_Alloc(&mid, n, "mid");
  std::memset(low.data, 0x5A, static_cast<size_t>(n));
  void* old_low = low.data;

  // The low end takes the first block's place: it moves above "mid", its
  // bytes with it, and its handle follows.
  Hunk_Alloc(100, "lvl");
  ASSERT_NE(low.data, nullptr);
  EXPECT_NE(low.data, old_low);
  EXPECT_GT(low.data, mid.data);
  auto* moved = static_cast<uint8_t*>(low.data);
  EXPECT_EQ(moved[0], 0x5A);
  EXPECT_EQ(moved[n - 1], 0x5A);
  EXPECT_EQ(Cache_Touch(&mid), mid.data);

  // The high end needs the top: "low" (now highest) has no hole left to
  // move to and is dropped; its owner sees null and reloads.
  ASSERT_NE(Hunk_HighAllocName(HUNK_BYTES / 4, "top"), nullptr);
  EXPECT_EQ(low.data, nullptr);
  EXPECT_EQ(Cache_Touch(&low), nullptr);
  EXPECT_NE(mid.data, nullptr);

  // Growing the low end over "mid" with no room left drops it too.
  Hunk_Alloc(HUNK_BYTES / 4, "lvl2");
  EXPECT_EQ(mid.data, nullptr);
}

TEST(Cache, HighEndMovesTopBlockIntoHole) {
  const int n = HUNK_BYTES / 4 - CACHE_HEADER_SIZE;
  CoreInit({""}, HUNK_BYTES);
  cache_handle_t h[4];
  for (auto& x : h) Cache_Alloc(&x, n, "blk");
  void* hole = h[1].data;
  Cache_Free(&h[1]);
  std::memset(h[3].data, 0x33, static_cast<size_t>(n));
  ASSERT_NE(Hunk_AllocTemp(100), nullptr);
  EXPECT_EQ(h[3].data, hole);
  EXPECT_EQ(static_cast<uint8_t*>(h[3].data)[n - 1], 0x33);
}

namespace {
cache_handle_t victim;
void ReportVictim(const char*) { std::fprintf(stderr, "victim evicted: %s\n", victim.data ? "no" : "yes"); }
}  // namespace

TEST(CacheDeathTest, FatalTexts) {
  struct Case {
    void (*run)();
    const char* text;
  } cases[] = {
      {[] { cache_handle_t h; Cache_Alloc(&h, HUNK_BYTES, "big"); },
       "Cache_TryAlloc: 1048640 is greater then free hunk"},
      // With blocks present, every one is evicted before the same error.
      {[] {
         Sys_SetErrorHook(ReportVictim);
         Cache_Alloc(&victim, 1000, "v");
         cache_handle_t h;
         Cache_Alloc(&h, HUNK_BYTES, "big");
       },
       "victim evicted: yes"},
      {[] { cache_handle_t h; Cache_Free(&h); }, "Cache_Free: not allocated"},
      {[] { cache_handle_t h; Cache_Alloc(&h, 10, "a"); Cache_Alloc(&h, 10, "a"); }, "Cache_Alloc: already allocated"},
      {[] { cache_handle_t h; Cache_Alloc(&h, 0, "a"); }, "Cache_Alloc: size 0"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT((CoreInit({""}, HUNK_BYTES), c.run()), ::testing::ExitedWithCode(1), c.text) << c.text;
  }
}

TEST(Cache, PrintFreeIsADeveloperMessage) {
  CoreInit({""}, 2 << 20);
  Cache_PrintFree();
  EXPECT_EQ(Prints(), "");
  Cvar_Set(&developer, "1");
  Hunk_Alloc(1 << 19, "half");
  Cache_PrintFree();
  EXPECT_EQ(Prints(), " 1.5 megabyte data cache\n");
}
