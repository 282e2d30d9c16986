// The sprites: the explosion the client shows for 0.6 s, six frames of a
// fireball that swells and burns out into smoke.
#include <algorithm>

#include "render/modelfile.h"
#include "tools/gfx/gfx_internal.h"

namespace {

constexpr int EXPLOSION_FRAMES = 6;
constexpr int EXPLOSION_SIZE = 64;

canvas_t ExplosionFrame(int k) {
  canvas_t c(EXPLOSION_SIZE, EXPLOSION_SIZE, GFX_TRANSPARENT);
  const double t = k / static_cast<double>(EXPLOSION_FRAMES - 1);  // 0 .. 1
  const double radius = 9 + 22 * std::sqrt(t);
  const double heat = 1 - t;  // white core to smoke
  const double c0 = (EXPLOSION_SIZE - 1) / 2.0;
  for (int y = 0; y < EXPLOSION_SIZE; ++y)
    for (int x = 0; x < EXPLOSION_SIZE; ++x) {
      double dx = x - c0, dy = y - c0;
      double noise = (Gfx_Hash(x / 3, y / 3, 300u + static_cast<uint32_t>(k)) % 1000) / 1000.0;
      double r = std::sqrt(dx * dx + dy * dy) / radius + 0.25 * (noise - 0.5);
      if (r > 1) continue;
      // Late frames tear apart.
      if (t > 0.5 && noise < (t - 0.5) * 1.2 * r) continue;
      double e = (1 - r) * (0.35 + heat);  // brightness of this texel
      uint8_t col;
      if (e > 1.0) col = Gfx_Shade(ROW_GLOW, 8 + static_cast<int>(7 * std::min(1.0, e - 1.0)));
      else if (e > 0.55) col = Gfx_Shade(ROW_FIRE, static_cast<int>(15 * (e - 0.55) / 0.45));
      else if (e > 0.3) col = Gfx_Shade(ROW_ORANGE, 6 + static_cast<int>(30 * (e - 0.3)));
      else col = Gfx_Shade(ROW_GREY, 3 + static_cast<int>(12 * e));
      c.Set(x, y, col);
    }
  return c;
}

}  // namespace

std::vector<gfx_sprite_t> Gfx_Sprites() {
  gfx_sprite_t explosion;
  explosion.name = "progs/s_explod.spr";
  explosion.type = SPR_VP_PARALLEL;
  for (int k = 0; k < EXPLOSION_FRAMES; ++k) explosion.frames.push_back(ExplosionFrame(k));
  return {explosion};
}
