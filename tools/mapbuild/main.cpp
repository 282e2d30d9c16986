// tarnex-mapbuild: builds a map file from a description, or checks one.
//
//   tarnex-mapbuild [--version 29|30] [--novis] IN.map OUT.bsp
//   tarnex-mapbuild --check FILE.bsp
//
// --check applies the format's rules (MapBuild_Check) and then loads the
// file through the collision model, as the game would.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/host.h"
#include "core/hunk.h"
#include "sim/cmodel.h"
#include "tools/mapbuild/mapbuild.h"

namespace {

// Holds the console text of the load. It is global because the sink is a plain function with
// nowhere to keep it.
std::string messages;
void Capture(const char* text) { messages += text; }

// Fails only when the file cannot be opened. An empty file succeeds with an empty vector and is
// left for the caller to reject.
bool ReadAll(const char* path, std::vector<uint8_t>* out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

// Returns the exit status: 0 when the file passed, 1 when it could not be read or has problems.
// The collision model is tried only on files that pass the rules.
int Check(const char* path) {
  std::vector<uint8_t> data;
  if (!ReadAll(path, &data)) {
    std::fprintf(stderr, "%s: cannot read\n", path);
    return 1;
  }
  std::vector<std::string> problems = MapBuild_Check(data);
  if (problems.empty()) {
    // The collision model's own checks, with its messages.
    std::vector<uint8_t> hunk(static_cast<size_t>(64) << 20);
    Hunk_Setup(hunk.data(), static_cast<int>(hunk.size()));
    // Set before the load, because the handler below finds the reason for a failure only in the
    // captured text.
    Com_SetConsoleSink(Capture, nullptr);
    host_initialized = true;
    CM_Init();
    try {
      CM_LoadMapFromMemory(path, data, true, nullptr, nullptr);
    } catch (const host_abort_t&) {
      std::string m = messages;
      // The prefix is 12 characters long. Only the rest of that line is kept, so each problem
      // stays on one line; without the prefix the first captured line is used.
      size_t at = m.find("Host_Error: ");
      if (at != std::string::npos) m = m.substr(at + 12);
      if (m.find('\n') != std::string::npos) m.resize(m.find('\n'));
      problems.push_back("collision model: " + m);
    }
  }
  for (const std::string& p : problems) std::fprintf(stderr, "%s: %s\n", path, p.c_str());
  if (!problems.empty()) return 1;
  std::printf("%s: ok\n", path);
  return 0;
}

// Status 2 tells a wrong command line apart from a failed file, which gives 1.
int Usage() {
  std::fprintf(stderr,
               "usage: tarnex-mapbuild [--version 29|30] [--novis] IN.map OUT.bsp\n"
               "       tarnex-mapbuild --check FILE.bsp\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int version = 0;
  bool novis = false;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--check")) {
      // The file name must be the last argument, so nothing may follow it.
      if (i + 2 != argc) return Usage();
      return Check(argv[i + 1]);
    }
    // As the last argument, without a number, this falls through to the option test below and
    // shows the usage.
    if (!std::strcmp(argv[i], "--version") && i + 1 < argc) {
      version = std::atoi(argv[++i]);
      if (version != 29 && version != 30) return Usage();
    } else if (!std::strcmp(argv[i], "--novis")) {
      novis = true;
    } else if (argv[i][0] == '-' && argv[i][1]) {
      return Usage();
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.size() != 2) return Usage();
  std::vector<uint8_t> text;
  if (!ReadAll(files[0], &text)) {
    std::fprintf(stderr, "%s: cannot read\n", files[0]);
    return 1;
  }
  mapdesc_t desc;
  std::string error;
  if (!MapDesc_Parse(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), &desc, &error)) {
    std::fprintf(stderr, "%s: %s\n", files[0], error.c_str());
    return 1;
  }
  // 0 means that the option was not given and the description's version stands. The command line
  // can switch visibility off but not on.
  if (version) desc.version = version;
  if (novis) desc.vis = false;
  mapbuild_output_t out;
  if (!MapBuild_Build(desc, &out)) {
    std::fprintf(stderr, "%s: %s\n", files[0], out.error.c_str());
    return 1;
  }
  std::FILE* f = std::fopen(files[1], "wb");
  // The result of fclose counts too, because buffered bytes may be written only then and a full
  // disk can show up that late.
  if (!f || std::fwrite(out.bsp.data(), 1, out.bsp.size(), f) != out.bsp.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "%s: cannot write\n", files[1]);
    return 1;
  }
  std::printf("%s: %d nodes, %d leafs (%d visible), %d clip nodes, %d faces, %d portals, %d models, %zu bytes\n", files[1],
              out.numnodes, out.numleafs, out.visleafs, out.numclipnodes, out.numfaces, out.numportals, out.nummodels,
              out.bsp.size());
  return 0;
}
