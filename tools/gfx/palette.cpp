// The palette and the painter. Each row runs from a dark to a light colour
// along a gentle curve; the painter draws in (row, shade) terms so that
// pictures keep to the rows the renderer and the colour translation know.
#include <algorithm>

#include "tools/gfx/gfx_internal.h"

namespace {

// The two ends of a row as red, green and blue bytes; MakePalette fills in the shades between
// them.
struct row_colours_t {
  uint8_t dark[3], light[3];
};

// Dark and light ends of each row.
constexpr row_colours_t ROWS[16] = {
    {{0, 0, 0}, {236, 236, 236}},        // grey
    {{15, 11, 7}, {231, 207, 163}},      // sand: shirts
    {{11, 11, 15}, {199, 203, 223}},     // steel
    {{11, 7, 0}, {199, 135, 71}},        // wood
    {{7, 11, 0}, {155, 179, 95}},        // moss
    {{0, 15, 0}, {119, 239, 119}},       // green
    {{15, 11, 0}, {251, 235, 95}},       // yellow: pants
    {{19, 0, 0}, {247, 75, 59}},         // red
    {{0, 0, 23}, {119, 159, 255}},       // blue
    {{11, 0, 15}, {207, 131, 247}},      // violet
    {{23, 7, 0}, {255, 179, 87}},        // orange
    {{0, 15, 15}, {111, 227, 219}},      // teal
    {{27, 11, 7}, {255, 199, 175}},      // flesh
    {{11, 11, 0}, {203, 195, 119}},      // olive
    {{127, 31, 0}, {255, 227, 71}},      // fire (full bright)
    {{255, 143, 31}, {255, 255, 231}},   // glow (full bright)
};

// Lays the rows out so that a colour's index is row * 16 + shade, three bytes per colour. The
// painter splits an index back into row and shade by the same rule, so the two must change
// together.
gfx_palette_t MakePalette() {
  gfx_palette_t p{};
  for (int row = 0; row < 16; ++row)
    for (int s = 0; s < 16; ++s) {
      // The exponent below 1 lifts the middle shades and leaves both ends exact. Shade 7 of the
      // grey row comes to 123, where a straight line would give 110.
      double t = std::pow(s / 15.0, 0.85);
      for (int k = 0; k < 3; ++k) {
        double v = ROWS[row].dark[k] + (ROWS[row].light[k] - ROWS[row].dark[k]) * t;
        p[static_cast<size_t>((row * 16 + s) * 3 + k)] = static_cast<uint8_t>(std::lround(v));
      }
    }
  // The transparent index shows as a colour nothing else uses.
  p[255 * 3 + 0] = 159;
  // Index 255 is also row 15, shade 15, so these bytes replace the brightest glow colour computed
  // above.
  p[255 * 3 + 1] = 91;
  p[255 * 3 + 2] = 83;
  return p;
}

}  // namespace

// Built on the first call and kept until the program ends, so the reference stays valid.
const gfx_palette_t& Gfx_Palette() {
  static const gfx_palette_t palette = MakePalette();
  return palette;
}

// Out-of-range shades are clamped, which lets callers add and subtract freely: shade 17 becomes 15
// and doesn't run into the next row. Row 15, shade 15 would be 255, the transparent index, so it
// is lowered to 254.
uint8_t Gfx_Shade(int row, int shade) {
  int i = std::clamp(row, 0, 15) * 16 + std::clamp(shade, 0, 15);
  return static_cast<uint8_t>(std::min(i, 254));
}

// A repeatable noise value: the same position and seed give the same result on each run. The
// arithmetic is unsigned so that it wraps around, and the last shift mixes high bits into the low
// ones, which callers take with a remainder.
uint32_t Gfx_Hash(int x, int y, uint32_t seed) {
  uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u + seed * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return h ^ (h >> 16);
}

// Clips to the canvas, and draws nothing when the width or height is zero or negative.
void canvas_t::Fill(int x, int y, int fw, int fh, uint8_t c) {
  for (int j = std::max(0, y); j < std::min(h, y + fh); ++j)
    for (int i = std::max(0, x); i < std::min(w, x + fw); ++i) px[static_cast<size_t>(j) * w + i] = c;
}

void canvas_t::Frame(int x, int y, int fw, int fh, uint8_t c) {
  Fill(x, y, fw, 1, c);
  Fill(x, y + fh - 1, fw, 1, c);
  Fill(x, y, 1, fh, c);
  Fill(x + fw - 1, y, 1, fh, c);
}

// Light falls from the top left. With shade 5 and depth 2 the light rings are 8 then 7 and the
// dark ones 1 then 2, fading towards the face. Dark edges are drawn last and so own the corners
// they share with light ones. The loop stops where the rings would meet in a small box.
void canvas_t::Bevel(int x, int y, int fw, int fh, int row, int shade, int depth) {
  Fill(x, y, fw, fh, Gfx_Shade(row, shade));
  for (int d = 0; d < depth && 2 * d < std::min(fw, fh); ++d) {
    uint8_t light = Gfx_Shade(row, shade + 3 - d), dark = Gfx_Shade(row, shade - 4 + d);
    Fill(x + d, y + d, fw - 2 * d, 1, light);
    Fill(x + d, y + d, 1, fh - 2 * d, light);
    Fill(x + d, y + fh - 1 - d, fw - 2 * d, 1, dark);
    Fill(x + fw - 1 - d, y + d, 1, fh - 2 * d, dark);
  }
}

void canvas_t::Gradient(int x, int y, int fw, int fh, int row, int top, int bottom) {
  for (int j = 0; j < fh; ++j) {
    // A single row has no span to divide by and takes the top shade. Otherwise integer division
    // reaches the bottom shade exactly on the last row.
    int s = fh > 1 ? top + (bottom - top) * j / (fh - 1) : top;
    Fill(x, y + j, fw, 1, Gfx_Shade(row, s));
  }
}

void canvas_t::Grain(int x, int y, int fw, int fh, int spread, uint32_t seed) {
  for (int j = std::max(0, y); j < std::min(h, y + fh); ++j)
    for (int i = std::max(0, x); i < std::min(w, x + fw); ++i) {
      uint8_t& p = px[static_cast<size_t>(j) * w + i];
      // Skipping these two indices keeps outlines sharp and solid black areas free of specks.
      if (p == GFX_TRANSPARENT || p == GFX_BLACK) continue;
      // The offset runs from -spread to spread; a spread of 1 gives -1, 0 or 1. It depends on the
      // canvas position, not on the rectangle's corner, so neighbouring areas with one seed join
      // without a seam.
      int d = static_cast<int>(Gfx_Hash(i, j, seed) % static_cast<uint32_t>(2 * spread + 1)) - spread;
      p = Gfx_Shade(p / 16, p % 16 + d);
    }
}

// The added r / 2 rounds out small discs: radius 2 has the limit 5 and so includes (2, 1), giving
// a 5 by 5 square without its corners.
void canvas_t::Disc(int cx, int cy, int r, uint8_t c) {
  for (int j = -r; j <= r; ++j)
    for (int i = -r; i <= r; ++i)
      if (i * i + j * j <= r * r + r / 2) Set(cx + i, cy + j, c);
}

void canvas_t::Line(int x0, int y0, int x1, int y1, uint8_t c) {
  // One step per pixel of the longer axis leaves no gaps; both ends are drawn, and equal ends give
  // one pixel.
  int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
  for (int k = 0; k <= steps; ++k) {
    int x = steps ? x0 + (x1 - x0) * k / steps : x0;
    int y = steps ? y0 + (y1 - y0) * k / steps : y0;
    Set(x, y, c);
  }
}

void canvas_t::Blit(const canvas_t& src, int x, int y) {
  for (int j = 0; j < src.h; ++j)
    for (int i = 0; i < src.w; ++i) {
      uint8_t c = src.Get(i, j);
      if (c != GFX_TRANSPARENT) Set(x + i, y + j, c);
    }
}
