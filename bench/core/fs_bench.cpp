// File lookup in a pack of 2,000 entries: the linear directory scan that
// every load goes through.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/host.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/fs.h"
#include "core/hunk.h"
#include "tools/pak/pakwriter.h"

namespace {

constexpr int ENTRIES = 2000;

struct Tree {
  std::string root;
  std::vector<unsigned char> hunk;
  std::vector<std::string> argv_store;
  std::vector<const char*> argv;

  Tree() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tarnex-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    root = tmpl;
    std::filesystem::create_directories(root + "/ks");
    std::vector<pak_entry_t> entries;
    for (int i = 0; i < ENTRIES; ++i)
      entries.push_back({"models/item" + std::to_string(i) + ".mdl", std::vector<uint8_t>(16, 1)});
    std::string error;
    if (!Pak_Write(root + "/ks/pak0.pak", entries, &error)) std::abort();

    argv_store = {"", "-basedir", root};
    for (auto& a : argv_store) argv.push_back(a.c_str());
    COM_InitArgv(static_cast<int>(argv.size()), argv.data());
    hunk.assign(8 << 20, 0);
    Hunk_Setup(hunk.data(), static_cast<int>(hunk.size()));
    Host_InitCore();
    FS_InitSearchPaths();
  }
  ~Tree() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

Tree& TheTree() {
  static Tree tree;
  return tree;
}

// A member in the middle of the front pack (ks/pak0.pak): half the
// directory is compared, no directory is searched.
void BM_FS_PackLookup(benchmark::State& state) {
  TheTree();
  for (auto _ : state) benchmark::DoNotOptimize(FS_Exists("models/item1000.mdl"));
}
BENCHMARK(BM_FS_PackLookup);

// Lookup, reopen and load of the last member into the temporary block.
void BM_FS_PackLoadToTemp(benchmark::State& state) {
  TheTree();
  for (auto _ : state) benchmark::DoNotOptimize(FS_LoadToTemp("models/item1999.mdl"));
}
BENCHMARK(BM_FS_PackLoadToTemp);

}  // namespace
