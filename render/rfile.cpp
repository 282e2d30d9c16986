#include "render/rfile.h"

#include <cstdio>

#include "core/fs.h"

bool R_LoadFileBytes(const char* path, std::vector<uint8_t>* out) {
  out->clear();
  FILE* f = nullptr;
  int length = FS_OpenRead(path, &f);
  if (length < 0 || !f) return false;
  out->resize(static_cast<size_t>(length));
  size_t got = length > 0 ? std::fread(out->data(), 1, out->size(), f) : 0;
  std::fclose(f);
  out->resize(got);  // a file that shrank since the lookup keeps what was read
  return true;
}
