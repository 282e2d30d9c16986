// The pack writer (see pakwriter.h).
#include "tools/pak/pakwriter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "core/fs.h"

namespace {

// Overwrites four bytes in place, lowest first: 0x12345678 becomes 78 56 34 12. The caller must
// have sized out to at least at + 4.
void PutLE32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// Checks everything before touching *out, so a refused build leaves its old contents. Members of
// 10 and 5 bytes get offsets 12 and 22, the directory starts at 27 with length 128, and the pack
// is 155 bytes.
bool Pak_Build(std::span<const pak_entry_t> entries, std::vector<uint8_t>* out, std::string* error) {
  if (entries.size() > static_cast<size_t>(MAX_FILES_IN_PACK)) {
    *error = "too many files for one pack: " + std::to_string(entries.size()) + " (at most " +
             std::to_string(MAX_FILES_IN_PACK) + ")";
    return false;
  }
  std::set<std::string> seen;
  uint64_t total = PACK_HEADER_SIZE;
  for (const pak_entry_t& e : entries) {
    // The last byte of the name field stays zero as a terminator, and a zero inside a name would
    // cut it short for a reader.
    if (e.name.empty() || e.name.size() > PACK_NAME_LEN - 1 || e.name.find('\0') != std::string::npos) {
      *error = "bad member name (1 to " + std::to_string(PACK_NAME_LEN - 1) + " characters): \"" + e.name + "\"";
      return false;
    }
    if (!seen.insert(e.name).second) {
      *error = "duplicate member name: \"" + e.name + "\"";
      return false;
    }
    total += e.data.size();
  }
  total += entries.size() * PACK_ENTRY_SIZE;
  // The sum is kept in 64 bits so that it can't wrap before this test; past it, the 32-bit casts
  // below lose nothing.
  if (total > INT32_MAX) {
    *error = "pack too large: " + std::to_string(total) + " bytes";
    return false;
  }

  std::vector<uint8_t>& b = *out;
  // Zero filling also supplies the padding after the names, since the directory loop copies just
  // their characters.
  b.assign(static_cast<size_t>(total), 0);
  std::memcpy(b.data(), "PACK", 4);
  size_t pos = PACK_HEADER_SIZE;
  std::vector<uint32_t> offsets;
  for (const pak_entry_t& e : entries) {
    offsets.push_back(static_cast<uint32_t>(pos));
    if (!e.data.empty()) std::memcpy(b.data() + pos, e.data.data(), e.data.size());
    pos += e.data.size();
  }
  size_t dirofs = pos;
  PutLE32(b, 4, static_cast<uint32_t>(dirofs));
  PutLE32(b, 8, static_cast<uint32_t>(entries.size() * PACK_ENTRY_SIZE));
  for (size_t i = 0; i < entries.size(); ++i) {
    size_t at = dirofs + i * PACK_ENTRY_SIZE;
    std::memcpy(b.data() + at, entries[i].name.data(), entries[i].name.size());
    PutLE32(b, at + 56, offsets[i]);
    PutLE32(b, at + 60, static_cast<uint32_t>(entries[i].data.size()));
  }
  return true;
}

bool Pak_Write(const std::string& path, std::span<const pak_entry_t> entries, std::string* error) {
  std::vector<uint8_t> bytes;
  if (!Pak_Build(entries, &bytes, error)) return false;
  // A reader never sees a half-written pack: write beside it, then rename.
  std::string tmp = path + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "wbe");
  if (!f) {
    *error = "can't create " + tmp + ": " + std::strerror(errno);
    return false;
  }
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose stands first so that the file is closed even after a short write; its result counts
  // because it flushes buffered bytes.
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) {
    *error = "can't write " + tmp + ": " + std::strerror(errno);
    std::remove(tmp.c_str());
    return false;
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    *error = "can't rename " + tmp + " to " + path + ": " + std::strerror(errno);
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}
