// Info strings as a peer may send them: any bytes, any length, keys and
// values of any size, through every operation of the module.
//
// Input layout: byte 0 picks the capacity, then the info string, a key and
// a value separated by NUL bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/info.h"

namespace {
void Discard(const char*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Com_SetPrintHook(Discard);
  if (size < 1) return 0;
  const int capacity = data[0] & 1 ? MAX_SERVERINFO_STRING : MAX_INFO_STRING;
  std::string parts[3];
  int part = 0;
  for (size_t i = 1; i < size; ++i) {
    if (data[i] == 0 && part < 2) ++part;
    else if (data[i] != 0) parts[part] += static_cast<char>(data[i]);
  }
  const std::string& text = parts[0];
  const char* key = parts[1].c_str();
  const char* value = parts[2].c_str();

  // Readers take strings of any length.
  Info_Get(text.c_str(), key);
  Info_Get(text.c_str(), "");
  Info_List(text.c_str());

  // Writers work in place within a buffer of the capacity, as callers hold
  // them: the string fits, whatever its contents.
  std::vector<char> buf(static_cast<size_t>(capacity), '\0');
  std::memcpy(buf.data(), text.data(), std::min(text.size(), buf.size() - 1));
  Info_SetAny(buf.data(), key, value, capacity);
  Info_Set(buf.data(), value, key, capacity);
  Info_Get(buf.data(), key);
  Info_Delete(buf.data(), key);
  Info_DeleteByPrefix(buf.data(), key[0]);
  Info_List(buf.data());
  if (std::strlen(buf.data()) >= static_cast<size_t>(capacity)) __builtin_trap();
  return 0;
}
