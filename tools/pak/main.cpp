// tarnex-pak OUT.pak DIR: packs every regular file below DIR under its path
// relative to DIR, in byte order of those paths, so that the same tree
// always gives the same pack.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "tools/pak/pakwriter.h"

namespace fs = std::filesystem;

namespace {

int Fail(const std::string& text) {
  std::fprintf(stderr, "tarnex-pak: %s\n", text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tarnex-pak OUT.pak DIR\n");
    return 2;
  }
  const std::string out = argv[1];
  const fs::path root = argv[2];
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return Fail("not a directory: " + root.string());

  // The output may lie inside the tree; it is never packed into itself.
  fs::path out_abs = fs::weakly_canonical(fs::absolute(out), ec);
  std::vector<std::string> names;
  fs::recursive_directory_iterator it(root, ec), end;
  if (ec) return Fail("can't read " + root.string() + ": " + ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) return Fail("can't read " + root.string() + ": " + ec.message());
    if (!it->is_regular_file(ec)) continue;
    if (fs::weakly_canonical(fs::absolute(it->path()), ec) == out_abs) continue;
    names.push_back(it->path().lexically_relative(root).generic_string());
  }
  if (ec) return Fail("can't read " + root.string() + ": " + ec.message());
  std::sort(names.begin(), names.end());

  std::vector<pak_entry_t> entries;
  for (const std::string& name : names) {
    std::ifstream f(root / name, std::ios::binary);
    if (!f) return Fail("can't open " + (root / name).string());
    pak_entry_t e;
    e.name = name;
    e.data.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    if (f.bad()) return Fail("can't read " + (root / name).string());
    entries.push_back(std::move(e));
  }
  std::string error;
  if (!Pak_Write(out, entries, &error)) return Fail(error);
  return 0;
}
