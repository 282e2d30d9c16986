// Procedural textures for the map builder. Each pattern gives a palette
// index per texel of level 0 from a row (hue) and a shade 0..15; the three
// smaller levels average the shades of each 2x2 block in the block's most
// common row, so mip levels stay in the same colours. Everything comes from
// integer hashes of the texel position: the same name gives the same bytes.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "sim/bspfile.h"
#include "tools/mapbuild/mapbuild_internal.h"

namespace {

// A texture that needs no texture statement. row is the main colour row, and row2 is the second
// one for patterns that use two, such as the joints of brick.
struct builtin_t {
  const char* name;
  int w, h;
  const char* pattern;
  int row, row2;
};

// Rows: 0 grey, 1 sand, 2 steel, 3 wood, 4 moss, 5 green, 6 yellow, 7 red
// brick, 8 blue, 9 violet, 14 and 15 full-bright fire.
constexpr builtin_t BUILTINS[] = {
    {"brick1", 64, 64, "brick", 7, 0},   {"stone1", 64, 64, "noise", 0, 0},  {"floor1", 64, 64, "tile", 1, 0},
    {"ceil1", 64, 64, "panel", 0, 0},    {"metal1", 64, 64, "panel", 2, 2},  {"wood1", 64, 64, "plank", 3, 3},
    {"door1", 64, 64, "stripe", 2, 6},   {"plat1", 64, 64, "check", 2, 1},   {"step1", 64, 32, "stripe", 0, 6},
    {"tele1", 64, 64, "glow", 9, 14},    {"trigger", 16, 16, "plain", 6, 6}, {"sky1", 256, 128, "sky", 8, 0},
    {"*water1", 64, 64, "liquid", 8, 8}, {"*slime1", 64, 64, "liquid", 5, 5}, {"*lava1", 64, 64, "glow", 14, 15},
};

// The names a description may use. Each one except sky has its own test in Texel, and sky is what
// remains there, so a new name needs a branch as well as an entry.
constexpr const char* PATTERNS[] = {"plain", "noise", "brick", "tile", "plank", "panel",
                                    "stripe", "check", "liquid", "glow", "sky"};

// Unsigned arithmetic wraps by definition, so the result is the same on every platform, for
// negative coordinates too.
uint32_t Hash(int x, int y, uint32_t seed) {
  uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u + seed * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return h ^ (h >> 16);
}

// FNV-1a over the name's bytes. The cast to uint8_t keeps the result independent of whether char
// is signed.
uint32_t NameSeed(const std::string& name) {
  uint32_t h = 2166136261u;
  for (char c : name) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
  return h;
}

// Value noise on a lattice of `cell` texels, tiling over w x h; 0..1.
double Smooth(int x, int y, int w, int h, int cell, uint32_t seed) {
  // The lattice has at least one cell each way, which keeps the remainders below from dividing by
  // zero when a side is shorter than a cell.
  int cw = std::max(1, w / cell), ch = std::max(1, h / cell);
  double fx = static_cast<double>(x) / cell, fy = static_cast<double>(y) / cell;
  int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
  double tx = fx - x0, ty = fy - y0;
  // Lattice points wrap around, which joins opposite edges. With w 64 and cell 8, x 60 lies
  // halfway between points 7 and 8, and point 8 is point 0 again. Adding cw before the second
  // remainder keeps a negative index in range.
  auto at = [&](int i, int j) { return (Hash(((i % cw) + cw) % cw, ((j % ch) + ch) % ch, seed) & 0xffff) / 65535.0; };
  double a = at(x0, y0), b = at(x0 + 1, y0), c = at(x0, y0 + 1), d = at(x0 + 1, y0 + 1);
  double top = a + (b - a) * tx, bottom = c + (d - c) * tx;
  return top + (bottom - top) * ty;
}

// The clamp keeps grain and noise from spilling into the next row: row 7 with shade 17 gives 127,
// not 129.
int Index(int row, int shade) { return row * 16 + std::clamp(shade, 0, 15); }

// Gives the palette index of one texel of level 0. grain is -1, 0 or 1 and roughens the flat areas
// of most patterns by one shade.
int Texel(const mb_texdef_t& t, int x, int y, uint32_t seed) {
  int w = t.width, h = t.height;
  int grain = static_cast<int>(Hash(x, y, seed) % 3) - 1;
  const std::string& p = t.pattern;
  if (p == "plain") return Index(t.row, 8 + grain);
  if (p == "noise") return Index(t.row, 4 + static_cast<int>(8 * Smooth(x, y, w, h, 8, seed)) + grain);
  // Courses are 16 texels high and bricks 32 wide, with odd courses shifted by half a brick. At x
  // 20, y 20 the course is 1, yy is 4 and xx is 36 % 32 = 4, so the texel is in brick 1. The hash
  // of brick and course gives the whole brick one shade, and its last two lines are darkened.
  if (p == "brick") {
    int course = y / 16, yy = y % 16;
    int xx = (x + (course & 1) * 16) % 32;
    if (yy < 2 || xx < 2) return Index(t.row2, 5 + grain);
    int brick = static_cast<int>(Hash((x + (course & 1) * 16) / 32, course, seed) % 4);
    return Index(t.row, 6 + brick + grain - (yy > 13 ? 2 : 0));
  }
  if (p == "tile") {
    if (x % 32 == 0 || y % 32 == 0) return Index(t.row2, 3);
    return Index(t.row, 8 + static_cast<int>(4 * Smooth(x, y, w, h, 16, seed)) + grain);
  }
  if (p == "plank") {
    if (x % 16 == 0) return Index(t.row, 3);
    // The hash depends only on the plank's number, so each 16-texel plank has its own phase and
    // the grain waves do not line up across the joints.
    double wave = std::sin((y + 7.0 * static_cast<double>(Hash(x / 16, 0, seed) % 16)) * 0.4) * 2;
    return Index(t.row, 8 + static_cast<int>(wave) + grain);
  }
  if (p == "panel") {
    int xx = x % 32, yy = y % 32;
    if ((xx == 4 || xx == 27) && (yy == 4 || yy == 27)) return Index(t.row2, 13);  // rivets
    // Light top and left edges against dark bottom and right ones make the panel look raised.
    // Where a light and a dark edge meet in a corner, this earlier test wins.
    if (xx == 0 || yy == 0) return Index(t.row, 12);
    if (xx == 31 || yy == 31) return Index(t.row, 3);
    return Index(t.row, 7 + grain);
  }
  if (p == "stripe") {
    bool band = ((x + y) / 8) % 2;
    return Index(band ? t.row2 : t.row, 8 + grain);
  }
  if (p == "check") {
    bool odd = ((x / 16) + (y / 16)) % 2;
    return Index(odd ? t.row2 : t.row, 7 + grain);
  }
  if (p == "liquid") {
    // Coarse and fine noise are mixed with weights that add up to 1, so v stays in 0..1 and the
    // shade in 4..12. The second seed keeps the two layers from repeating each other.
    double v = Smooth(x, y, w, h, 16, seed) * 0.6 + Smooth(x, y, w, h, 8, seed + 1) * 0.4;
    return Index(t.row, 4 + static_cast<int>(8 * v));
  }
  if (p == "glow") {
    double v = Smooth(x, y, w, h, 8, seed);
    // The row changes at 0.5 while the shade goes on rising from 6 to 14, so the brightest spots
    // are in row2.
    return Index(v > 0.5 ? t.row2 : t.row, 6 + static_cast<int>(8 * v));
  }
  // sky: the left half is the far layer, the right half the clouds drawn
  // over it, with index 0 where the far layer shows through.
  int half = w / 2;
  // Each half is its own noise field of width half, so the two layers tile separately. Shades
  // start at 3 here, so the far layer never produces index 0.
  if (x < half) return Index(t.row, 3 + static_cast<int>(6 * Smooth(x, y, half, h, 16, seed)));
  double c = Smooth(x - half, y, half, h, 16, seed + 7);
  // Noise under 0.55 becomes a hole. Above it the shade runs from 8 up to 14, so no cloud texel
  // can be mistaken for the hole index, even in row 0.
  if (c < 0.55) return 0;
  return Index(t.row2, 8 + static_cast<int>(14 * (c - 0.55)));
}

// The description's own textures are searched first, so one of them can replace a built-in of the
// same name. Among equal names in the description the first wins.
bool FindDef(const std::string& name, const mapdesc_t& desc, mb_texdef_t* out) {
  for (const mb_texdef_t& t : desc.textures)
    if (t.name == name) {
      *out = t;
      return true;
    }
  for (const builtin_t& b : BUILTINS)
    if (name == b.name) {
      *out = mb_texdef_t{b.name, b.w, b.h, b.pattern, b.row, b.row2};
      return true;
    }
  return false;
}

// Writes the low byte first whatever the host's byte order: 256 becomes 0, 1, 0, 0.
void PutLong(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

bool MB_KnownPattern(const std::string& pattern) {
  return std::find(std::begin(PATTERNS), std::end(PATTERNS), pattern) != std::end(PATTERNS);
}

std::string MB_StoredTextureName(const std::string& name, int version) {
  std::string stored = name;
  // Only a leading '*' changes, so a name already in stored form passes through unaltered.
  if (version == 30 && !stored.empty() && stored[0] == '*') stored[0] = '!';
  return stored;
}

int MB_TextureKind(const std::string& name, int version) {
  // Converting first lets callers pass either form of the name: in version 30 both "*water1" and
  // "!water1" are liquids.
  const std::string stored = MB_StoredTextureName(name, version);
  if (stored.compare(0, 3, "sky") == 0) return 1;
  if (!stored.empty() && stored[0] == (version == 30 ? '!' : '*')) return 2;
  return 0;
}

const std::vector<uint8_t>& MB_Palette() {
  static const std::vector<uint8_t> palette = [] {
    // Hue of each row at full brightness, matching the rows named above.
    static const uint8_t hues[16][3] = {{255, 255, 255}, {230, 200, 150}, {170, 180, 200}, {190, 130, 80},
                                        {140, 160, 90},  {90, 200, 80},   {240, 220, 60},  {200, 90, 70},
                                        {90, 130, 230},  {170, 110, 220}, {220, 160, 140}, {120, 200, 200},
                                        {200, 120, 160}, {160, 160, 120}, {255, 160, 40},  {255, 230, 120}};
    // Shade s has (s + 1) / 16 of the row's hue, so shade 15 is the full colour and shade 0 is
    // dark but not black. Row 7, shade 7 gives 100, 45, 35.
    std::vector<uint8_t> p;
    for (int r = 0; r < 16; ++r)
      for (int s = 0; s < 16; ++s)
        for (int c = 0; c < 3; ++c) p.push_back(static_cast<uint8_t>(hues[r][c] * (s + 1) / 16));
    return p;
  }();
  return palette;
}

bool MB_MakeMiptex(const std::string& name, const mapdesc_t& desc, std::vector<uint8_t>* out) {
  mb_texdef_t t;
  // An unknown name returns before out is touched.
  if (!FindDef(name, desc, &t)) return false;
  // The seed comes from the description's name, not the stored one, so a liquid has the same
  // texels in both versions.
  uint32_t seed = NameSeed(name);
  std::vector<std::vector<uint8_t>> levels(MIPLEVELS);
  int w = t.width, h = t.height;
  levels[0].resize(static_cast<size_t>(w) * static_cast<size_t>(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) levels[0][static_cast<size_t>(y * w + x)] = static_cast<uint8_t>(Texel(t, x, y, seed));
  for (int l = 1; l < MIPLEVELS; ++l) {
    int pw = w >> (l - 1), lw = w >> l, lh = h >> l;
    const auto& prev = levels[static_cast<size_t>(l - 1)];
    auto& cur = levels[static_cast<size_t>(l)];
    cur.resize(static_cast<size_t>(lw) * static_cast<size_t>(lh));
    for (int y = 0; y < lh; ++y)
      for (int x = 0; x < lw; ++x) {
        // The four texels of the level above that this one covers, in the order top left, top
        // right, bottom left, bottom right.
        int idx[4] = {prev[static_cast<size_t>((2 * y) * pw + 2 * x)], prev[static_cast<size_t>((2 * y) * pw + 2 * x + 1)],
                      prev[static_cast<size_t>((2 * y + 1) * pw + 2 * x)], prev[static_cast<size_t>((2 * y + 1) * pw + 2 * x + 1)]};
        int best_row = idx[0] / 16, best_count = 0;
        for (int i = 0; i < 4; ++i) {
          int count = 0;
          for (int j = 0; j < 4; ++j) count += idx[j] / 16 == idx[i] / 16;
          // Only a larger count replaces the choice, so in a tie the row met first, starting from
          // the top left, is kept.
          if (count > best_count) {
            best_count = count;
            best_row = idx[i] / 16;
          }
        }
        // Averages only the shades in the chosen row, rounded to nearest. Indices 120, 118, 5 and
        // 121 choose row 7 with shades 8, 6 and 9, and (23 + 1) / 3 = 8 gives 120. The row came
        // from the block itself, so n is at least 1.
        int sum = 0, n = 0;
        for (int v : idx)
          if (v / 16 == best_row) {
            sum += v % 16;
            ++n;
          }
        cur[static_cast<size_t>(y * lw + x)] = static_cast<uint8_t>(Index(best_row, (sum + n / 2) / n));
      }
  }
  out->clear();
  char field[MAX_TEXTURE_NAME] = {};
  const std::string stored = MB_StoredTextureName(name, desc.version);
  // Copies at most one byte less than the field into zeroed storage, so the name always ends in a
  // zero.
  std::memcpy(field, stored.data(), std::min(stored.size(), sizeof field - 1));
  out->insert(out->end(), field, field + sizeof field);
  PutLong(out, static_cast<uint32_t>(w));
  PutLong(out, static_cast<uint32_t>(h));
  // Offsets count from the start of the record, and the levels must be appended in this same
  // order. For 64 x 64 they are the header size plus 0, 4096, 5120 and 5376.
  uint32_t ofs = MIPTEX_HEADER_SIZE;
  for (int l = 0; l < MIPLEVELS; ++l) {
    PutLong(out, ofs);
    ofs += static_cast<uint32_t>(levels[static_cast<size_t>(l)].size());
  }
  for (const auto& l : levels) out->insert(out->end(), l.begin(), l.end());
  if (desc.version == 30) {
    // The colour count is a 16-bit number stored low byte first, so 0 then 1 reads as 256. The 768
    // palette bytes follow it directly.
    out->push_back(0);
    out->push_back(1);  // 256 colours
    const auto& pal = MB_Palette();
    out->insert(out->end(), pal.begin(), pal.end());
  }
  return true;
}
