// tarnex-sfx ASSETS.lst OUTDIR: writes OUTDIR/sound/<name> for every
// `sound` line of the asset list, synthesised by the sample game's recipes.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "tools/sfx/sfx.h"

namespace fs = std::filesystem;

namespace {

// Returns 1 so that main can report and leave in one statement; a wrong argument count exits with
// 2 instead.
int Fail(const std::string& text) {
  std::fprintf(stderr, "tarnex-sfx: %s\n", text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tarnex-sfx ASSETS.lst OUTDIR\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) return Fail(std::string("can't open ") + argv[1]);
  std::stringstream text;
  text << in.rdbuf();
  std::vector<sfx_asset_t> assets;
  std::string error;
  // The whole list is parsed before anything is written, so a malformed line ends the run with the
  // output directory untouched.
  if (!Sfx_ReadAssetList(text.str(), &assets, &error)) return Fail(std::string(argv[1]) + ": " + error);
  for (const sfx_asset_t& a : assets) {
    std::vector<uint8_t> wav;
    if (!Sfx_Build(a, &wav, &error)) return Fail(error);
    fs::path out = fs::path(argv[2]) / "sound" / a.name;
    std::error_code ec;
    // Names can hold subdirectories, such as weapons/ric1.wav, hence the parent is made per file;
    // one that already exists leaves ec clear.
    fs::create_directories(out.parent_path(), ec);
    if (ec) return Fail("can't create " + out.parent_path().string() + ": " + ec.message());
    std::ofstream f(out, std::ios::binary);
    f.write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
    // A stream that failed to open ignores the write and tests false here too.
    if (!f) return Fail("can't write " + out.string());
  }
  std::printf("tarnex-sfx: %zu sounds\n", assets.size());
  return 0;
}
