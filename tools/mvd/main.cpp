// tarnex-mvd SCRIPT OUT.mvd: writes the multi-view demo of a scripted game
// (the script language is described in mvd.h).
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/mvd/mvd.h"

// Reads the whole script into memory, has Mvd_BuildFromScript turn it into demo bytes and writes
// them out, returning 2 for bad usage and 1 for any failure.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tarnex-mvd SCRIPT OUT.mvd\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "tarnex-mvd: can't read %s\n", argv[1]);
    return 1;
  }
  const std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint8_t> out;
  std::string error;
  if (!Mvd_BuildFromScript(script, &out, &error)) {
    std::fprintf(stderr, "tarnex-mvd: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  // Opened only after the script was accepted, so a script error leaves an existing output file
  // untouched.
  std::ofstream file(argv[2], std::ios::binary);
  file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  // A failed open also ends up here, since the stream's error state persists through write.
  if (!file.flush()) {
    std::fprintf(stderr, "tarnex-mvd: can't write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
