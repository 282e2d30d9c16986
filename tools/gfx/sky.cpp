// The sky box: six faces of a dusk sky, each texel coloured by the
// direction it shows, so the faces meet without seams wherever the
// renderer puts them (its face order and axis tables are used here).
#include <algorithm>

#include "tools/gfx/gfx_internal.h"

namespace {

constexpr int FACE_SIZE = 256;
// For each face of the box, the direction of (s, t, 1): entry k names
// component |k| - 1, negated for negative k.
constexpr int ST_TO_VEC[6][3] = {{3, -1, 2}, {-3, 1, 2}, {1, 3, 2}, {-1, -3, 2}, {-2, -1, 3}, {2, -1, -3}};
// The image drawn on face i, in load order rt, bk, lf, ft, up, dn.
constexpr int SKY_TEX_ORDER[6] = {0, 2, 1, 3, 4, 5};
constexpr const char* SUFFIX[6] = {"rt", "bk", "lf", "ft", "up", "dn"};

double Lerp(double a, double b, double t) { return a + (b - a) * t; }

// Value noise on a 3-D lattice, 0..1.
double Noise(double x, double y, double z) {
  int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y)), iz = static_cast<int>(std::floor(z));
  double fx = x - ix, fy = y - iy, fz = z - iz;
  auto at = [](int a, int b, int c) {
    return (Gfx_Hash(a * 73 + c * 19, b, 400u + static_cast<uint32_t>(c)) & 0xffff) / 65535.0;
  };
  auto s = [](double t) { return t * t * (3 - 2 * t); };
  fx = s(fx);
  fy = s(fy);
  fz = s(fz);
  double v[2];
  for (int k = 0; k < 2; ++k) {
    double a = Lerp(at(ix, iy, iz + k), at(ix + 1, iy, iz + k), fx);
    double b = Lerp(at(ix, iy + 1, iz + k), at(ix + 1, iy + 1, iz + k), fx);
    v[k] = Lerp(a, b, fy);
  }
  return Lerp(v[0], v[1], fz);
}

void SkyColour(vec3_t d, uint8_t* out) {
  d = d * (1 / std::sqrt(Dot(d, d)));
  const double h = d.z;  // -1 below .. 1 overhead
  double r, g, b;
  if (h >= 0) {
    double t = std::pow(h, 0.5);
    r = Lerp(250, 30, t);
    g = Lerp(150, 40, t);
    b = Lerp(110, 110, t);
    // Clouds: a few octaves, thicker toward the horizon, lit from the sun side.
    double n = 0, amp = 0.5, f = 3;
    for (int o = 0; o < 4; ++o, amp *= 0.5, f *= 2) n += amp * Noise(d.x * f + 11, d.y * f + 7, d.z * f * 2.5);
    double cover = std::clamp((n - 0.52) * 4, 0.0, 1.0) * (1 - 0.6 * h);
    double warm = 0.5 + 0.5 * d.x;
    r = Lerp(r, Lerp(90, 255, warm), cover * 0.8);
    g = Lerp(g, Lerp(70, 170, warm), cover * 0.8);
    b = Lerp(b, Lerp(110, 140, warm), cover * 0.8);
  } else {
    double t = std::min(1.0, -h * 4);
    r = Lerp(120, 25, t);
    g = Lerp(80, 20, t);
    b = Lerp(90, 35, t);
  }
  // The sun, low over +x.
  const vec3_t sun = {0.96, 0.2, 0.19};
  double s = Dot(d, sun * (1 / std::sqrt(Dot(sun, sun))));
  double glow = std::pow(std::max(0.0, s), 64) * 0.9 + (s > 0.9985 ? 1.0 : 0.0);
  r = Lerp(r, 255, std::min(1.0, glow));
  g = Lerp(g, 235, std::min(1.0, glow));
  b = Lerp(b, 190, std::min(1.0, glow));
  out[0] = static_cast<uint8_t>(std::clamp(std::lround(r), 0L, 255L));
  out[1] = static_cast<uint8_t>(std::clamp(std::lround(g), 0L, 255L));
  out[2] = static_cast<uint8_t>(std::clamp(std::lround(b), 0L, 255L));
}

}  // namespace

std::vector<std::pair<std::string, rgb_image_t>> Gfx_SkyFaces() {
  std::vector<std::pair<std::string, rgb_image_t>> out;
  for (int image = 0; image < 6; ++image) {
    const int face = SKY_TEX_ORDER[image];  // the order is its own inverse
    rgb_image_t img;
    img.w = img.h = FACE_SIZE;
    img.px.resize(static_cast<size_t>(FACE_SIZE * FACE_SIZE * 3));
    for (int y = 0; y < FACE_SIZE; ++y)
      for (int x = 0; x < FACE_SIZE; ++x) {
        const double b[3] = {2 * (x + 0.5) / FACE_SIZE - 1, 1 - 2 * (y + 0.5) / FACE_SIZE, 1};
        double d[3];
        for (int j = 0; j < 3; ++j) {
          int e = ST_TO_VEC[face][j];
          d[j] = (e < 0 ? -1 : 1) * b[std::abs(e) - 1];
        }
        SkyColour({d[0], d[1], d[2]}, &img.px[static_cast<size_t>((y * FACE_SIZE + x) * 3)]);
      }
    out.push_back({std::string("env/") + GFX_SKY_NAME + SUFFIX[image] + ".tga", std::move(img)});
  }
  return out;
}
