// Bounded little-endian reads over the bytes of a file already in memory.
// Every image and model reader goes through this: a read that would pass
// the end yields zeros and clears ok, and the position never leaves the
// bytes, so a lying count or offset can cost a refusal but never a read
// outside the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

struct byte_reader_t {
  std::span<const uint8_t> data;
  size_t pos = 0;
  bool ok = true;

  explicit byte_reader_t(std::span<const uint8_t> bytes, size_t start = 0)
      : data(bytes), pos(start <= bytes.size() ? start : bytes.size()), ok(start <= bytes.size()) {}

  size_t Remaining() const { return data.size() - pos; }
  // Whether n more bytes are present (n from a file may be negative or huge).
  bool Has(int64_t n) const { return n >= 0 && static_cast<uint64_t>(n) <= Remaining(); }

  // The next n bytes, or an empty span (and ok cleared) when fewer remain.
  std::span<const uint8_t> Bytes(int64_t n) {
    if (!Has(n)) {
      ok = false;
      pos = data.size();
      return {};
    }
    std::span<const uint8_t> s = data.subspan(pos, static_cast<size_t>(n));
    pos += static_cast<size_t>(n);
    return s;
  }
  uint8_t U8() {
    std::span<const uint8_t> b = Bytes(1);
    return b.empty() ? 0 : b[0];
  }
  uint16_t U16() {
    std::span<const uint8_t> b = Bytes(2);
    return b.empty() ? 0 : static_cast<uint16_t>(b[0] | (b[1] << 8));
  }
  uint32_t U32() {
    std::span<const uint8_t> b = Bytes(4);
    if (b.empty()) return 0;
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
           (static_cast<uint32_t>(b[3]) << 24);
  }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  float F32() {
    uint32_t u = U32();
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
  }
  // Copies n bytes into out (zeros when they are not all there).
  void Copy(void* out, size_t n) {
    std::span<const uint8_t> b = Bytes(static_cast<int64_t>(n));
    if (b.empty()) std::memset(out, 0, n);
    else std::memcpy(out, b.data(), n);
  }
};
