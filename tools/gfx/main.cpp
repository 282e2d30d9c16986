// tarnex-gfx: writes the pictures, fonts, models, sprites, skins and sky of
// the sample tree, or its contact sheet, or the player's frame constants.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tools/gfx/gfx.h"

namespace fs = std::filesystem;

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: tarnex-gfx [--assets LIST] OUTDIR\n"
               "       tarnex-gfx --sheet OUT.tga\n"
               "       tarnex-gfx --player-frames\n");
  return 2;
}

// Errors from create_directories land in ec and are not looked at. A bare name such as out.tga has
// an empty parent path and needs no directory, and a directory that can't be made shows up as a
// stream that fails to open, which turns the result false.
bool WriteFile(const fs::path& path, const std::vector<uint8_t>& data) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char** argv) {
  std::string first = argc > 1 ? argv[1] : "";
  // The argument count must match exactly. With extra words the option falls through to the loop
  // below, which rejects it as an unknown word starting with two dashes and prints the usage.
  if (first == "--player-frames" && argc == 2) {
    std::fputs(Gfx_PlayerFramesSource().c_str(), stdout);
    return 0;
  }
  if (first == "--sheet" && argc == 3) {
    if (!WriteFile(argv[2], Gfx_ContactSheet())) {
      std::fprintf(stderr, "tarnex-gfx: can't write %s\n", argv[2]);
      return 1;
    }
    return 0;
  }
  std::string assets, outdir;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // A trailing --assets with no value fails this test and ends in Usage, as does a second
    // OUTDIR.
    if (a == "--assets" && i + 1 < argc) assets = argv[++i];
    else if (outdir.empty() && a.rfind("--", 0) != 0) outdir = a;
    else return Usage();
  }
  if (outdir.empty()) return Usage();

  std::vector<gfx_file_t> files = Gfx_BuildTree();
  if (!assets.empty()) {
    std::ifstream in(assets, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "tarnex-gfx: can't read %s\n", assets.c_str());
      return 1;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The list is checked before the first file is written, so a name that nothing makes ends the
    // run with the output directory untouched.
    std::vector<std::string> missing = Gfx_MissingAssets(text, files);
    for (const std::string& m : missing)
      std::fprintf(stderr, "tarnex-gfx: %s names %s, which nothing here makes\n", assets.c_str(), m.c_str());
    if (!missing.empty()) return 1;
  }
  for (const gfx_file_t& f : files)
    if (!WriteFile(fs::path(outdir) / f.name, f.data)) {
      std::fprintf(stderr, "tarnex-gfx: can't write %s\n", (fs::path(outdir) / f.name).string().c_str());
      return 1;
    }
  std::printf("tarnex-gfx: %zu files in %s\n", files.size(), outdir.c_str());
  return 0;
}
