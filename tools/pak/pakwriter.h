// Writes pack files: a 12-byte header, the members' bytes in the order
// given, then the directory of 64-byte entries. The same entries always give
// the same bytes, so packs built from one tree compare equal.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct pak_entry_t {
  std::string name;            // member path, '/' separated, 1..55 characters
  std::vector<uint8_t> data;
};

// The pack's bytes, or false with *error set: an empty, over-long or
// duplicate name, more entries than a pack may hold, or a pack too large
// for its 32-bit offsets.
bool Pak_Build(std::span<const pak_entry_t> entries, std::vector<uint8_t>* out, std::string* error);
// Pak_Build, then writes path (through a temporary file renamed into place).
bool Pak_Write(const std::string& path, std::span<const pak_entry_t> entries, std::string* error);
