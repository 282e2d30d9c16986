// Shared pieces of the renderer's reader tests: a fixture that starts the
// core on a scratch (or the built) game tree and resets the readers' module
// state, a little-endian byte builder for hand-made files, and the message
// of a Host_Error.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/cvar.h"
#include "core/fs.h"
#include "core/host.h"
#include "render/skin.h"
#include "render/wad.h"
#include "render/wad3.h"
#include "tests/support/testsupport.h"

namespace render_test {

// Little-endian fields, appended in order; Set32 patches one later.
struct bytes_t {
  std::vector<uint8_t> b;
  bytes_t& U8(int v) {
    b.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  bytes_t& U16(int v) { return U8(v & 0xff).U8((v >> 8) & 0xff); }
  bytes_t& I32(int64_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    for (int k = 0; k < 4; ++k) U8(static_cast<int>((u >> (8 * k)) & 0xff));
    return *this;
  }
  bytes_t& F32(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return I32(u);
  }
  bytes_t& Str(const std::string& s, size_t size) {
    for (size_t i = 0; i < size; ++i) U8(i < s.size() ? s[i] : 0);
    return *this;
  }
  bytes_t& Fill(size_t n, uint8_t v) {
    b.insert(b.end(), n, v);
    return *this;
  }
  bytes_t& Raw(const std::vector<uint8_t>& v) {
    b.insert(b.end(), v.begin(), v.end());
    return *this;
  }
  void Set32(size_t at, int64_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    for (int k = 0; k < 4; ++k) b[at + static_cast<size_t>(k)] = static_cast<uint8_t>((u >> (8 * k)) & 0xff);
  }
  std::string Text() const { return std::string(b.begin(), b.end()); }
};

// The core on a game tree: a scratch one (files written by the test) or
// the built sample tree; developer messages on.
class RenderTest : public ::testing::Test {
 protected:
  void StartOn(const std::string& basedir) {
    testsupport::CoreInit({"", "-basedir", basedir}, 32 << 20);
    FS_InitSearchPaths();
    Cvar_Set(&developer, "1");
    testsupport::ClearPrints();
  }
  void SetUp() override { StartOn(dir_.path()); }
  void TearDown() override {
    Skin_FlushAll();
    W_FreeWad();
    WAD3_ClearAll();
  }
  // Writes a file of the scratch tree under ka1/.
  void Put(const std::string& name, const std::vector<uint8_t>& data) {
    dir_.write("ka1/" + name, std::string(data.begin(), data.end()));
  }
  testsupport::TempDir dir_;
};

// The message of the Host_Error that fn raises, or "" when it returns.
inline std::string HostErrorOf(const std::function<void()>& fn) {
  testsupport::ClearPrints();
  try {
    fn();
  } catch (const host_abort_t&) {
    const std::string& p = testsupport::Prints();
    const std::string tag = "Host_Error: ";
    size_t at = p.find(tag);
    if (at == std::string::npos) return "<no message>";
    size_t end = p.find("\n===", at);
    const size_t from = at + tag.size();
    return p.substr(from, end == std::string::npos ? std::string::npos : end - from);
  }
  return "";
}

}  // namespace render_test
