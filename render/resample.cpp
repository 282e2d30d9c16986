/*
 * Scales images of four-byte pixels with weights worked out before any pixel is read. An axis_t
 * for each direction gives every output position its first source tap and one of 16 phases.
 * Image_Resample multiplies the two weight tables into one integer kernel per pair of phases, then
 * sums the source pixels under the kernel that each output pixel selects. Nothing is kept between
 * calls.
 */
#include "render/resample.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr int PHASES = 16;

// One axis: per output pixel its first source tap and phase, and per phase
// the weights of the taps (summing to 1).
struct axis_t {
  int taps = 0;
  std::vector<int> first, phase;
  std::vector<double> weight;  // PHASES * taps

  axis_t(int in, int out) : first(static_cast<size_t>(out)), phase(static_cast<size_t>(out)) {
    const double a = static_cast<double>(out) / in;
    const bool enlarge = a > 1;
    // The box spans 1 / a source pixels and can begin almost a whole pixel in, hence the extra
    // tap: 4 to 2 takes 3. Equal sizes come here too, with weights 1 and 0.
    taps = enlarge ? 2 : static_cast<int>(std::ceil(1 / a + 1));
    weight.assign(static_cast<size_t>(PHASES * taps), 0);
    for (int p = 0; p < PHASES; ++p) {
      double f = p / static_cast<double>(PHASES);
      for (int j = 0; j < taps; ++j) {
        double w;
        if (enlarge) {
          w = j == 0 ? 1 - f : f;
        } else {
          // The box's overlap with source pixel j, scaled by a so that the taps sum to 1: 4 to 2
          // at phase 0 gives 0.5, 0.5 and 0.
          double lo = std::max(f, static_cast<double>(j)), hi = std::min(f + 1 / a, static_cast<double>(j + 1));
          w = a * std::max(0.0, hi - lo);
        }
        weight[static_cast<size_t>(p * taps + j)] = w;
      }
    }
    for (int x = 0; x < out; ++x) {
      // Enlarging lines up pixel centres, so the start can be negative: 2 to 4 at x = 0 gives
      // -0.25, which floors to tap -1 and phase 12, weights 0.25 and 0.75. Image_Resample clamps
      // such taps to the edge.
      double start = enlarge ? x / a + (1 / a - 1) / 2 : x / a;
      int64_t fixed = static_cast<int64_t>(std::floor(start * 65536));
      first[static_cast<size_t>(x)] = static_cast<int>(fixed >> 16);
      phase[static_cast<size_t>(x)] = static_cast<int>((fixed >> 12) & 15);
    }
  }
};

}  // namespace

void Image_Resample(const uint8_t* in, int inwidth, int inheight, uint8_t* out, int outwidth, int outheight) {
  if (inwidth <= 0 || inheight <= 0 || outwidth <= 0 || outheight <= 0) return;
  const axis_t ax(inwidth, outwidth), ay(inheight, outheight);
  const int tx = ax.taps, ty = ay.taps, cell = tx * ty;

  // Integer weights of every phase pair, corrected to sum to exactly 65536
  // (the difference goes to the largest weight).
  std::vector<int64_t> w(static_cast<size_t>(PHASES * PHASES * cell));
  for (int py = 0; py < PHASES; ++py)
    for (int px = 0; px < PHASES; ++px) {
      int64_t* t = &w[static_cast<size_t>((py * PHASES + px) * cell)];
      int64_t sum = 0;
      int largest = 0;
      for (int ky = 0; ky < ty; ++ky)
        for (int kx = 0; kx < tx; ++kx) {
          double v = ay.weight[static_cast<size_t>(py * ty + ky)] * ax.weight[static_cast<size_t>(px * tx + kx)];
          int64_t iv = static_cast<int64_t>(std::lround(v * 65536));
          t[ky * tx + kx] = iv;
          sum += iv;
          if (iv > t[largest]) largest = ky * tx + kx;
        }
      // With a sum even one short, an opaque area would truncate to alpha 254.
      t[largest] += 65536 - sum;
    }

  for (int y = 0; y < outheight; ++y) {
    for (int x = 0; x < outwidth; ++x) {
      const int64_t* t =
          &w[static_cast<size_t>((ay.phase[static_cast<size_t>(y)] * PHASES + ax.phase[static_cast<size_t>(x)]) * cell)];
      int64_t sa = 0, sr = 0, sg = 0, sb = 0;
      for (int ky = 0; ky < ty; ++ky) {
        int sy = std::clamp(ay.first[static_cast<size_t>(y)] + ky, 0, inheight - 1);
        for (int kx = 0; kx < tx; ++kx) {
          int64_t wt = t[ky * tx + kx];
          if (wt == 0) continue;
          int sx = std::clamp(ax.first[static_cast<size_t>(x)] + kx, 0, inwidth - 1);
          const uint8_t* p = in + (static_cast<size_t>(sy) * static_cast<size_t>(inwidth) + static_cast<size_t>(sx)) * 4;
          // The sums can reach 65536 * 255 * 255, beyond a signed 32-bit integer.
          int64_t wa = wt * p[3];
          sa += wa;
          sr += wa * p[0];
          sg += wa * p[1];
          sb += wa * p[2];
        }
      }
      uint8_t* o = out + (static_cast<size_t>(y) * static_cast<size_t>(outwidth) + static_cast<size_t>(x)) * 4;
      // Every weighted tap is transparent, so there is no alpha to divide the colours by.
      if (sa <= 0) {
        o[0] = o[1] = o[2] = o[3] = 0;
        continue;
      }
      o[0] = static_cast<uint8_t>(std::min<int64_t>(255, sr / sa));
      o[1] = static_cast<uint8_t>(std::min<int64_t>(255, sg / sa));
      o[2] = static_cast<uint8_t>(std::min<int64_t>(255, sb / sa));
      o[3] = static_cast<uint8_t>(std::min<int64_t>(255, sa / 65536));
    }
  }
}
