// Teamplay macros in a chat line: a 255-character line holding ten $
// macros (health, armour, weapon, ammunition, location among them)
// expanded as every command line is, and a 255-character say text with
// ten % codes. The player stands on a map with a location file of 64
// points, so the location macros search a real table.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "client/cl_tp.h"
#include "client/client.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/fs.h"
#include "core/host.h"
#include "core/hunk.h"
#include "platform/platform.h"

namespace {

void Quiet(const char*) {}
void QuietWide(const char16_t*) {}

std::vector<uint8_t> hunk;

void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  // A game tree of its own holding only the location file.
  static std::string base = [] {
    char dir[] = "/tmp/tarnex-macro-bench-XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    return std::string(dir);
  }();
  Plat_MakeDir((base + "/ka1").c_str());
  Plat_MakeDir((base + "/ka1/locs").c_str());
  {
    std::ofstream loc(base + "/ka1/locs/bench.loc");
    for (int i = 0; i < 64; ++i)
      loc << (i % 8) * 2048 << ' ' << (i / 8) * 2048 << " 256 point-" << i << (i % 5 == 0 ? " by the $health" : "")
          << '\n';
  }
  static const char* argv[] = {"", "-basedir", base.c_str()};
  COM_InitArgv(3, argv);
  Com_SetConsoleSink(Quiet, QuietWide);
  hunk.resize(16u << 20);
  Hunk_Setup(hunk.data(), static_cast<int>(hunk.size()));
  Host_InitCore();
  host_initialized = true;
  FS_InitSearchPaths();
  TP_Init();
  TP_LoadLocFile("bench", true);
  if (TP_NumLocations() != 64) std::abort();
  std::filesystem::remove_all(base);

  cls.state = ca_active;
  cl.playernum = 0;
  cl.stats[STAT_HEALTH] = 87;
  cl.stats[STAT_ARMOR] = 150;
  cl.stats[STAT_ITEMS] = IT_SHOTGUN | IT_SUPER_SHOTGUN | IT_ROCKET_LAUNCHER | IT_LIGHTNING | IT_ARMOR2 | IT_QUAD;
  cl.stats[STAT_ACTIVEWEAPON] = IT_ROCKET_LAUNCHER;
  cl.stats[STAT_AMMO] = 12;
  cl.stats[STAT_ROCKETS] = 12;
  cl.stats[STAT_SHELLS] = 30;
  cl.stats[STAT_CELLS] = 40;
  VectorSet(cl.simorg, 700, 1500, 24);
}

// Text around the codes, padded (or cut) to 255 characters.
std::string Line(const char* const* codes, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += std::string("status ") + codes[i] + " ";
  while (s.size() < 255) s += '.';
  s.resize(255);
  return s;
}

const char* const DOLLAR[10] = {"$health", "$armor",   "$armortype", "$weapon",   "$ammo",
                                "$rockets", "$location", "$powerups", "$bestweapon", "$weapons"};
const char* const PERCENT[10] = {"%h", "%a", "%A", "%w", "%r", "%l", "%p", "%c", "%u", "%[a]"};

void BM_ExpandTenMacros(benchmark::State& state) {
  Setup();
  const std::string line = Line(DOLLAR, 10);
  char out[MAX_CMD_LINE];
  for (auto _ : state) {
    Cmd_ExpandString(line.c_str(), out);
    benchmark::DoNotOptimize(out);
  }
  Cmd_ExpandString(line.c_str(), out);
  state.counters["line_chars"] = static_cast<double>(line.size());
  state.counters["expanded_chars"] = static_cast<double>(std::string(out).size());
  // Every macro was replaced (no '$' is left), the location by a point's name.
  state.counters["unexpanded"] = static_cast<double>(std::string(out).find('$') != std::string::npos);
  state.counters["named_location"] = static_cast<double>(std::string(out).find("point-") != std::string::npos);
}
BENCHMARK(BM_ExpandTenMacros)->Unit(benchmark::kMicrosecond);

void BM_SayTextTenCodes(benchmark::State& state) {
  Setup();
  const std::string line = Line(PERCENT, 10);
  std::string out;
  for (auto _ : state) {
    out = TP_ParseMacroString(line.c_str());
    benchmark::DoNotOptimize(out);
  }
  state.counters["line_chars"] = static_cast<double>(line.size());
  state.counters["expanded_chars"] = static_cast<double>(out.size());
  state.counters["unexpanded"] = static_cast<double>(out.find('%') != std::string::npos);
  state.counters["named_location"] = static_cast<double>(out.find("point-") != std::string::npos);
}
BENCHMARK(BM_SayTextTenCodes)->Unit(benchmark::kMicrosecond);

}  // namespace
