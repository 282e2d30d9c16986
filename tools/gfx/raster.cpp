// Flat pictures of model frames, for the contact sheet and the setup
// menu's player: an orthographic view with a depth buffer, the skin mapped
// across each triangle, and light that moves each texel's shade within its
// own colour row (so shirt and pants keep their translatable rows).
#include <algorithm>
#include <limits>

#include "tools/gfx/gfx_internal.h"

namespace {

constexpr double DEG = 3.14159265358979323846 / 180.0;

struct view_t {
  vec3_t right, up, toward;  // toward: from the model to the eye
};

// Yaw 0 and pitch 0 look at the model's front, with +y to the right and +z up. The pitch must stay
// short of 90 degrees either way, where the cross product with the vertical vanishes and has no
// length to divide by.
view_t MakeView(double yaw, double pitch) {
  view_t v;
  v.toward = {std::cos(yaw * DEG) * std::cos(pitch * DEG), std::sin(yaw * DEG) * std::cos(pitch * DEG),
              std::sin(pitch * DEG)};
  vec3_t forward = v.toward * -1;
  vec3_t r = Cross(forward, {0, 0, 1});
  double len = std::sqrt(Dot(r, r));
  v.right = r * (1 / len);
  v.up = Cross(v.right, forward);
  return v;
}

}  // namespace

canvas_t Gfx_RenderFrame(const gfx_model_t& m, int frame, int skin, int w, int h, double yaw, double pitch,
                         bool fit_this_frame) {
  const view_t view = MakeView(yaw, pitch);
  double x0 = 1e9, x1 = -1e9, y0 = 1e9, y1 = -1e9;
  for (size_t i = 0; i < m.frames.size(); ++i) {
    // Without the flag the extent covers all frames, so pictures of different frames share one
    // scale and position.
    if (fit_this_frame && i != static_cast<size_t>(frame)) continue;
    for (const vec3_t& p : m.frames[i].pos) {
      double sx = Dot(p, view.right), sy = Dot(p, view.up);
      x0 = std::min(x0, sx);
      x1 = std::max(x1, sx);
      y0 = std::min(y0, sy);
      y1 = std::max(y1, sy);
    }
  }
  // The 2 leaves a margin of one pixel on each side; the small floor avoids dividing by zero for a
  // flat extent.
  const double k = std::min((w - 2) / std::max(x1 - x0, 1e-6), (h - 2) / std::max(y1 - y0, 1e-6));
  // Picture rows run downward, so the vertical centre is added here and the height subtracted
  // below.
  const double cx = w / 2.0 - (x0 + x1) / 2 * k, cy = h / 2.0 + (y0 + y1) / 2 * k;
  const vec3_t light = {0.45, 0.55, 0.7};

  canvas_t out(w, h, GFX_TRANSPARENT);
  // Larger depth means nearer to the eye, so every pixel starts infinitely far away.
  std::vector<double> depth(static_cast<size_t>(w) * static_cast<size_t>(h), -std::numeric_limits<double>::infinity());
  const gfx_frame_t& f = m.frames[static_cast<size_t>(frame)];
  const canvas_t& tex = m.skins[static_cast<size_t>(skin)];
  for (const gfx_tri_t& t : m.tris) {
    double sx[3], sy[3], sz[3];
    for (int i = 0; i < 3; ++i) {
      const vec3_t& p = f.pos[static_cast<size_t>(t.v[i])];
      sx[i] = cx + Dot(p, view.right) * k;
      sy[i] = cy - Dot(p, view.up) * k;
      sz[i] = Dot(p, view.toward);
    }
    // Signed, and not used to drop faces turned away: dividing by it makes the weights positive
    // inside for either winding, and the depth test hides the far side.
    const double area = (sx[1] - sx[0]) * (sy[2] - sy[0]) - (sx[2] - sx[0]) * (sy[1] - sy[0]);
    if (std::fabs(area) < 1e-9) continue;
    // The builder gives the four corners of a face one normal, so the first vertex serves the
    // whole triangle.
    const vec3_t n = f.normal[static_cast<size_t>(t.v[0])];
    const double nl = Dot(n, n) > 0 ? Dot(n, light) / std::sqrt(Dot(n, n)) : 0;
    // The light is about one unit long, so the shift runs from -3 to 2; a face pointing straight
    // up gets 0.7 * 3 - 0.5 = 1.6, rounded to 2.
    const int shift = static_cast<int>(std::lround(nl * 3 - 0.5));
    const int bx0 = std::max(0, static_cast<int>(std::floor(std::min({sx[0], sx[1], sx[2]}))));
    const int bx1 = std::min(w - 1, static_cast<int>(std::ceil(std::max({sx[0], sx[1], sx[2]}))));
    const int by0 = std::max(0, static_cast<int>(std::floor(std::min({sy[0], sy[1], sy[2]}))));
    const int by1 = std::min(h - 1, static_cast<int>(std::ceil(std::max({sy[0], sy[1], sy[2]}))));
    for (int py = by0; py <= by1; ++py)
      for (int px = bx0; px <= bx1; ++px) {
        const double qx = px + 0.5, qy = py + 0.5;
        double b0 = ((sx[1] - qx) * (sy[2] - qy) - (sx[2] - qx) * (sy[1] - qy)) / area;
        double b1 = ((sx[2] - qx) * (sy[0] - qy) - (sx[0] - qx) * (sy[2] - qy)) / area;
        double b2 = 1 - b0 - b1;
        // The small tolerance keeps pixels on an edge shared by two triangles from being missed by
        // both.
        if (b0 < -1e-9 || b1 < -1e-9 || b2 < -1e-9) continue;
        double z = b0 * sz[0] + b1 * sz[1] + b2 * sz[2];
        double& d = depth[static_cast<size_t>(py) * w + px];
        if (z <= d) continue;
        d = z;
        double s = 0, tt = 0;
        for (int i = 0; i < 3; ++i) {
          const double b = i == 0 ? b0 : i == 1 ? b1 : b2;
          s += b * m.stverts[static_cast<size_t>(t.v[i])].s;
          tt += b * m.stverts[static_cast<size_t>(t.v[i])].t;
        }
        uint8_t c = tex.Get(std::clamp(static_cast<int>(std::lround(s)), 0, tex.w - 1),
                            std::clamp(static_cast<int>(std::lround(tt)), 0, tex.h - 1));
        // A colour is 16 times its row plus its shade: 57 is row 3, shade 9. GFX_BLACK and colours
        // from 224 up are left unlit.
        if (c != GFX_BLACK && c < 224) c = Gfx_Shade(c / 16, c % 16 + shift);
        out.Set(px, py, c);
      }
  }
  return out;
}

// Fitted to this frame alone, since the lying death poses would widen the extent and shrink the
// figure.
canvas_t Gfx_MenuPlayer() {
  // Seen from the front and a little to its right, standing.
  return Gfx_RenderFrame(Gfx_PlayerModel(0), 0, 0, 48, 56, -25, 8, true);
}
