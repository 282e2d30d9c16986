// Random bytes as a pack file: the header and directory checks, then every
// member looked up by name and read within its bounds. A bad pack must be
// refused with a message, never read outside the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/fs.h"

namespace {

const std::string& PackPath() {
  static const std::string path = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tarnex-fuzz-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    return tmpl + "/pak0.pak";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The byte-level checks, as the loader applies them.
  std::string error;
  pack_header_t h;
  std::span<const uint8_t> all(data, size);
  if (FS_ParsePackHeader("fuzz", all, static_cast<int64_t>(size), &h, &error)) {
    size_t need = static_cast<size_t>(h.numfiles) * PACK_ENTRY_SIZE;
    if (static_cast<size_t>(h.dirofs) + need > size) std::abort();  // the header check must keep the directory inside
    std::vector<packfile_t> files(static_cast<size_t>(h.numfiles));
    FS_ParsePackDirectory("fuzz", all.subspan(static_cast<size_t>(h.dirofs), need), static_cast<int64_t>(size),
                          files.data(), &error);
  }

  // The real loader on the same bytes, mounted from a file.
  FILE* f = std::fopen(PackPath().c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  pack_t* pack = FS_LoadPackChecked(PackPath().c_str(), &error);
  if (!pack) {
    if (error.empty()) std::abort();  // the file exists: a refusal must say why
    return 0;
  }
  for (int i = 0; i < pack->numfiles; ++i) {
    const packfile_t& pf = pack->files[i];
    if (FS_FindInPack(pack, pf.name) > i) std::abort();  // the first of equal names wins
    if (pf.filepos < 0 || pf.filelen < 0 || static_cast<size_t>(pf.filepos) + static_cast<size_t>(pf.filelen) > size)
      std::abort();
    std::vector<uint8_t> buf(static_cast<size_t>(pf.filelen));
    std::fseek(pack->handle, pf.filepos, SEEK_SET);
    if (std::fread(buf.data(), 1, buf.size(), pack->handle) != buf.size()) std::abort();
  }
  FS_FreePack(pack);
  return 0;
}
