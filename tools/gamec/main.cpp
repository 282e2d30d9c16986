// tarnex-gamec: compiles game-language sources into a program file.
//
//   tarnex-gamec [-o out.dat] [--xn] [--no-entry-check] [--dump] [--list file] source...
//
// Sources compile in the order given, after those of a --list file (one per
// line, relative to the list's directory, // comments). With
// --dump the statements of the result are listed on standard output; given
// a single .dat file instead of sources, --dump lists that file.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/gamec/gamec.h"

namespace {

bool ReadWhole(const std::string& path, std::string& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream ss;
  ss << f.rdbuf();
  out = ss.str();
  return true;
}

int Usage() {
  std::fprintf(stderr,
               "usage: tarnex-gamec [-o out.dat] [--xn] [--no-entry-check] [--dump] [--list file] source...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out_path;
  bool dump = false;
  gamec_options_t options;
  std::vector<std::string> files;
  std::vector<gamec_source_t> listed;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-o" && i + 1 < argc) {
      out_path = argv[++i];
    } else if (a == "--xn") {
      options.xn_layout = true;
    } else if (a == "--no-entry-check") {
      options.require_entry_points = false;
    } else if (a == "--dump") {
      dump = true;
    } else if (a == "--list" && i + 1 < argc) {
      std::string error;
      if (!GameC_ReadSourceList(argv[++i], &listed, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
      }
    } else if (!a.empty() && a[0] == '-') {
      return Usage();
    } else {
      files.push_back(a);
    }
  }
  if (files.empty() && listed.empty()) return Usage();

  if (dump && out_path.empty() && listed.empty() && files.size() == 1 && files[0].size() > 4 &&
      files[0].compare(files[0].size() - 4, 4, ".dat") == 0) {
    std::string data;
    if (!ReadWhole(files[0], data)) {
      std::fprintf(stderr, "%s: cannot read\n", files[0].c_str());
      return 1;
    }
    std::fputs(GameC_Dump({reinterpret_cast<const uint8_t*>(data.data()), data.size()}).c_str(), stdout);
    return 0;
  }

  std::vector<gamec_source_t> sources = std::move(listed);
  for (const auto& f : files) {
    gamec_source_t s;
    s.name = f;
    if (!ReadWhole(f, s.text)) {
      std::fprintf(stderr, "%s: cannot read the source\n", f.c_str());
      return 1;
    }
    sources.push_back(std::move(s));
  }
  gamec_result_t r = GameC_Compile(sources, options);
  if (!r.ok) {
    std::fprintf(stderr, "%s\n", r.error.c_str());
    return 1;
  }
  if (!out_path.empty()) {
    std::ofstream f(out_path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(r.file.data()), static_cast<std::streamsize>(r.file.size()));
    if (!f) {
      std::fprintf(stderr, "%s: cannot write\n", out_path.c_str());
      return 1;
    }
  }
  if (dump) std::fputs(GameC_Dump(r.file).c_str(), stdout);
  return 0;
}
