// The start every fuzz target shares: one hunk of the given size and
// printing silenced (a target's inputs make the loaders complain at every
// turn, and the log would cost more than the parsing).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/common.h"
#include "core/hunk.h"

namespace fuzz_support {

inline void Quiet(const char*) {}
inline void QuietWide(const char16_t*) {}

inline void StartQuietCore(size_t hunk_bytes) {
  static std::vector<uint8_t> hunk;
  hunk.assign(hunk_bytes, 0);
  Hunk_Setup(hunk.data(), static_cast<int>(hunk.size()));
  Com_SetConsoleSink(Quiet, QuietWide);
}

}  // namespace fuzz_support
