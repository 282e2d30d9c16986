// Loading the sample tree's models and sprites, and reading large images:
// a 1024 x 1024 TGA (raw and run-length) and a 640 x 480 PCX, through the
// file system as the renderer does. Image figures count the decoded pixel
// bytes (RGBA for TGA, indices for PCX).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/fs.h"
#include "core/host.h"
#include "core/hunk.h"
#include "render/alias.h"
#include "render/image.h"
#include "render/rfile.h"
#include "render/sprite.h"

namespace {

// Times whole loads, file read and decoding together, over one Tree that is built on first use.
// Its constructor writes generated images to a scratch directory, starts the core, puts that
// directory on the search path and collects model and sprite names from the sample pack. Each
// benchmark calls TheTree before it loads anything, so they can run in any order or alone. The
// scratch directory is removed when the static Tree is destroyed at exit.
void Quiet(const char*) {}

// The stream is a temporary, so the file is flushed and closed by the end of the statement, before
// anything reads it back.
void WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                              static_cast<std::streamsize>(data.size()));
}

// A 24-bit TGA of a gradient with grain; run-length coded, runs of 4.
std::vector<uint8_t> MakeTga(int w, int h, bool runs) {
  // Width and height are stored low byte first: 1024 becomes 0 and then 4.
  std::vector<uint8_t> f = {0, 0, static_cast<uint8_t>(runs ? 10 : 2), 0, 0, 0, 0, 0, 0, 0, 0, 0,
                            static_cast<uint8_t>(w & 255), static_cast<uint8_t>(w >> 8),
                            static_cast<uint8_t>(h & 255), static_cast<uint8_t>(h >> 8), 24, 0x20};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; x += runs ? 4 : 1) {
      // Blue rises with x and green with y, so x = 512 of 1024 gives 512 * 255 / 1024 = 127. Red
      // wraps at 256, which makes the grain.
      uint8_t b = static_cast<uint8_t>(x * 255 / w), g = static_cast<uint8_t>(y * 255 / h),
              r = static_cast<uint8_t>((x * 7 + y * 13) & 255);
      // The high bit marks a run and the low seven bits hold its length less one, so 0x83 repeats
      // the next pixel 4 times. Width must therefore be a multiple of 4, or the last run would
      // pass the end of the row.
      if (runs) f.push_back(0x83);
      f.insert(f.end(), {b, g, r});
    }
  return f;
}

// A 640 x 480 picture of bands and speckles, so the file has both runs and
// single bytes (some of them 192 and up, which need a run byte of 1).
std::vector<uint8_t> MakePcx() {
  const int w = 640, h = 480;
  std::vector<uint8_t> px(static_cast<size_t>(w * h));
  // The picture is a checkerboard of 8 x 8 cells. Odd cells step by 3 per pixel (24, 27, 30 from x
  // = 8 on row 0) and give single bytes; even cells hold y / 4 across the row and give runs.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      px[static_cast<size_t>(y * w + x)] = ((x / 8 + y / 8) & 1) ? static_cast<uint8_t>(x * 3 + y) : static_cast<uint8_t>(y / 4);
  uint8_t palette[768] = {};
  return WritePCX(px.data(), w, h, w, palette);
}

// Owns the hunk memory and the argument strings for as long as the core may use them. argv points
// into argv_store, so a copied Tree would still point at the strings of the first.
struct Tree {
  std::vector<uint8_t> hunk;
  std::vector<std::string> argv_store;
  std::vector<const char*> argv;
  std::string scratch;
  std::vector<std::string> models, sprites;

  Tree() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tarnex-bench-XXXXXX").string();
    // mkdtemp writes the final name over the X's in place, so the path is copied to scratch only
    // afterwards.
    if (!mkdtemp(tmpl.data())) std::abort();
    scratch = tmpl;
    WriteFile(scratch + "/big/big.tga", MakeTga(1024, 1024, false));
    WriteFile(scratch + "/big/runs.tga", MakeTga(1024, 1024, true));
    WriteFile(scratch + "/big/big.pcx", MakePcx());

    argv_store = {"", "-basedir", std::string(TARNEX_BINARY_DIR) + "/basedir"};
    // Pointers are taken only once argv_store is complete; adding a string later could move the
    // others and leave these dangling.
    for (auto& a : argv_store) argv.push_back(a.c_str());
    COM_InitArgv(static_cast<int>(argv.size()), argv.data());
    hunk.assign(64u << 20, 0);
    Hunk_Setup(hunk.data(), static_cast<int>(hunk.size()));
    Com_SetConsoleSink(Quiet, nullptr);
    Host_InitCore();
    host_initialized = true;
    // Must follow COM_InitArgv, which supplies -basedir, and come before the scratch directory is
    // added.
    FS_InitSearchPaths();
    FS_AddGameDir(scratch.c_str());  // on top of the sample tree

    std::string error;
    // Opened here just to list names; the benchmarks read the files themselves through the search
    // path.
    pack_t* pack = FS_LoadPackChecked((argv_store[2] + "/ka1/pak1.pak").c_str(), &error);
    if (!pack) std::abort();  // the sample tree must be built
    for (int i = 0; i < pack->numfiles; ++i) {
      std::string n = pack->files[i].name;
      if (n.ends_with(".mdl")) models.push_back(n);
      if (n.ends_with(".spr")) sprites.push_back(n);
    }
    // The names were copied into strings above, so they stay valid after the pack is freed.
    FS_FreePack(pack);
  }
  ~Tree() {
    // The error_code form reports failure without throwing, as an exception leaving a destructor
    // would end the program.
    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
  }
};

Tree& TheTree() {
  static Tree tree;
  return tree;
}

void BM_LoadSampleModelsAndSprites(benchmark::State& state) {
  Tree& t = TheTree();
  std::vector<uint8_t> file;
  for (auto _ : state) {
    for (const std::string& n : t.models) {
      R_LoadFileBytes(n.c_str(), &file);
      // A fresh model for each file, so freeing its data counts in the time as well.
      alias_model_t m;
      Mod_LoadAliasModel(n.c_str(), file, &m);
      benchmark::DoNotOptimize(m.poses.data());
    }
    for (const std::string& n : t.sprites) {
      R_LoadFileBytes(n.c_str(), &file);
      sprite_t s;
      Mod_LoadSpriteModel(n.c_str(), file, &s);
      benchmark::DoNotOptimize(s.frames.data());
    }
  }
  state.counters["files"] = static_cast<double>(t.models.size() + t.sprites.size());
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(t.models.size() + t.sprites.size()));
}
BENCHMARK(BM_LoadSampleModelsAndSprites)->Unit(benchmark::kMillisecond);

void BM_ReadTga(benchmark::State& state, const char* name) {
  // Called only so that the search path and the images exist; building them stays outside the
  // timed loop.
  TheTree();
  int64_t bytes = 0;
  for (auto _ : state) {
    image_rgba_t img;
    if (!Image_LoadTGA(name, &img)) std::abort();
    // Four bytes a pixel: a 1024 x 1024 image adds 4194304 per pass, whether the file is raw or
    // run-length coded.
    bytes += static_cast<int64_t>(img.pixels.size());
    benchmark::DoNotOptimize(img.pixels.data());
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK_CAPTURE(BM_ReadTga, raw_1024x1024, "big/big.tga")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadTga, runs_1024x1024, "big/runs.tga")->Unit(benchmark::kMillisecond);

void BM_ReadPcx640x480(benchmark::State& state) {
  TheTree();
  int64_t bytes = 0;
  for (auto _ : state) {
    image8_t img;
    if (!LoadPCX("big/big.pcx", &img)) std::abort();
    // One byte a pixel, so each pass adds 640 * 480 = 307200.
    bytes += static_cast<int64_t>(img.pixels.size());
    benchmark::DoNotOptimize(img.pixels.data());
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_ReadPcx640x480)->Unit(benchmark::kMillisecond);

}  // namespace
