// The shape library: transforms and the box model builder. Every model of
// the tree is a set of boxes, each with its own vertices and its own six
// rectangles of the skin, moved as a whole from frame to frame.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "tools/gfx/gfx_internal.h"

namespace {

constexpr double DEG = 3.14159265358979323846 / 180.0;

// The faces of a box: outward axis and sign, and the two axes of the face
// as seen from outside (u to the right, v up): u x v points outward.
struct face_axes_t {
  vec3_t n, u, v;
};
constexpr int NUM_FACES = 6;
const face_axes_t FACES[NUM_FACES] = {
    {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},    // +x: the front
    {{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}},  // -x
    {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}},   // +y: the left side
    {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},   // -y
    {{0, 0, 1}, {0, -1, 0}, {1, 0, 0}},   // +z: the top, front up
    {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}},   // -z
};

// The extent of a box along an axis direction.
double Extent(vec3_t lo, vec3_t hi, vec3_t axis) {
  return std::fabs(axis.x) * (hi.x - lo.x) + std::fabs(axis.y) * (hi.y - lo.y) + std::fabs(axis.z) * (hi.z - lo.z);
}

// The corner of a box on the face's side at (su, sv) = (-1 or 1).
vec3_t Corner(vec3_t lo, vec3_t hi, const face_axes_t& f, int su, int sv) {
  vec3_t c = (lo + hi) * 0.5, half = (hi - lo) * 0.5;
  vec3_t d = f.n + f.u * su + f.v * sv;
  return {c.x + d.x * half.x, c.y + d.y * half.y, c.z + d.z * half.z};
}

}  // namespace

vec3_t xform_t::Apply(vec3_t p) const { return Turn(p) + move; }

vec3_t xform_t::Turn(vec3_t d) const {
  return {m[0][0] * d.x + m[0][1] * d.y + m[0][2] * d.z, m[1][0] * d.x + m[1][1] * d.y + m[1][2] * d.z,
          m[2][0] * d.x + m[2][1] * d.y + m[2][2] * d.z};
}

xform_t operator*(const xform_t& a, const xform_t& b) {
  xform_t r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j];
  r.move = a.Apply(b.move);
  return r;
}

xform_t Gfx_Move(vec3_t d) {
  xform_t r;
  r.move = d;
  return r;
}

namespace {

// A rotation in the plane of axes a and b that turns +a toward +b.
xform_t PlaneRotation(int a, int b, double deg) {
  double c = std::cos(deg * DEG), s = std::sin(deg * DEG);
  xform_t r;
  r.m[a][a] = c;
  r.m[a][b] = -s;
  r.m[b][a] = s;
  r.m[b][b] = c;
  return r;
}

}  // namespace

xform_t Gfx_Pitch(double deg) { return PlaneRotation(2, 0, deg); }
xform_t Gfx_Yaw(double deg) { return PlaneRotation(0, 1, deg); }
xform_t Gfx_Roll(double deg) { return PlaneRotation(1, 2, deg); }

xform_t Gfx_About(vec3_t pivot, const xform_t& r) { return Gfx_Move(pivot) * r * Gfx_Move(pivot * -1); }

gfx_painter_t Gfx_Plain(int row, int shade, uint32_t seed,
                        std::function<void(canvas_t&, int, int, int, int, int)> extra) {
  return [=](canvas_t& skin, int x, int y, int w, int h, int face) {
    skin.Fill(x, y, w, h, Gfx_Shade(row, shade));
    skin.Grain(x, y, w, h, 1, seed + static_cast<uint32_t>(face));
    skin.Frame(x, y, w, h, Gfx_Shade(row, shade - 3));
    if (extra) extra(skin, x, y, w, h, face);
  };
}

gfx_model_builder_t::gfx_model_builder_t(std::string name, int skinwidth, int skinheight, double density,
                                         bool fixed_size)
    : name_(std::move(name)), sw_(skinwidth), sh_(skinheight), density_(density), fixed_(fixed_size) {
  model_.name = name_;
}

// Shelf packing of every face rectangle, tallest first, one texel apart,
// leaving the top-left texel free so that the skin's background (0) is
// where the loader's fill starts.
void gfx_model_builder_t::Layout() {
  if (laid_out_) return;
  laid_out_ = true;
  std::vector<std::pair<int, int>> order;  // box, face
  for (size_t b = 0; b < boxes_.size(); ++b)
    for (int f = 0; f < NUM_FACES; ++f) order.push_back({static_cast<int>(b), f});
  std::stable_sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
    return boxes_[static_cast<size_t>(a.first)].rect[a.second][3] > boxes_[static_cast<size_t>(b.first)].rect[b.second][3];
  });
  int shelf_x = 1, shelf_y = 1, shelf_h = 0;
  for (const auto& [bi, f] : order) {
    int* r = boxes_[static_cast<size_t>(bi)].rect[f];
    const int w = r[2], h = r[3];
    if (shelf_x + w + 1 > sw_) {
      shelf_x = 1;
      shelf_y += shelf_h + 1;
      shelf_h = 0;
    }
    if (w + 2 > sw_ || (fixed_ && shelf_y + h + 1 > sh_)) {
      std::fprintf(stderr, "tarnex-gfx: the skin of %s is too small for its boxes\n", name_.c_str());
      std::exit(1);
    }
    // Skins that may grow do, in steps of 4 rows (sizes stay multiples of 4).
    while (shelf_y + h + 1 > sh_) sh_ += 4;
    r[0] = shelf_x;
    r[1] = shelf_y;
    shelf_x += w + 1;
    shelf_h = std::max(shelf_h, h);
    // Corners clockwise seen from outside: (-u,-v), (-u,+v), (+u,+v),
    // (+u,-v), at the centres of the rectangle's corner texels.
    const int x0 = r[0], y0 = r[1], x1 = x0 + w - 1, y1 = y0 + h - 1;
    gfx_stvert_t* st = &model_.stverts[static_cast<size_t>(boxes_[static_cast<size_t>(bi)].first_vertex + 4 * f)];
    st[0] = {x0, y1};
    st[1] = {x0, y0};
    st[2] = {x1, y0};
    st[3] = {x1, y1};
  }
}

int gfx_model_builder_t::Box(vec3_t lo, vec3_t hi, gfx_painter_t paint) {
  box_t b;
  b.lo = lo;
  b.hi = hi;
  b.paint = std::move(paint);
  b.first_vertex = static_cast<int>(model_.stverts.size());
  for (int f = 0; f < NUM_FACES; ++f) {
    b.rect[f][0] = b.rect[f][1] = 0;
    b.rect[f][2] = std::max(2, static_cast<int>(std::lround(Extent(lo, hi, FACES[f].u) * density_)));
    b.rect[f][3] = std::max(2, static_cast<int>(std::lround(Extent(lo, hi, FACES[f].v) * density_)));
    model_.stverts.resize(model_.stverts.size() + 4);  // placed by Layout
    const int v = b.first_vertex + 4 * f;
    model_.tris.push_back({{v, v + 1, v + 2}});
    model_.tris.push_back({{v, v + 2, v + 3}});
  }
  boxes_.push_back(std::move(b));
  return static_cast<int>(boxes_.size()) - 1;
}

void gfx_model_builder_t::AddSkin(const std::function<void(canvas_t&)>& after) {
  Layout();
  model_.skinwidth = sw_;
  model_.skinheight = sh_;
  canvas_t skin(sw_, sh_, GFX_BLACK);
  for (const box_t& b : boxes_)
    for (int f = 0; f < NUM_FACES; ++f) b.paint(skin, b.rect[f][0], b.rect[f][1], b.rect[f][2], b.rect[f][3], f);
  if (after) after(skin);
  skin.Set(0, 0, GFX_BLACK);
  model_.skins.push_back(std::move(skin));
}

void gfx_model_builder_t::Frame(const std::string& name, const std::function<xform_t(int box)>& place) {
  gfx_frame_t frame;
  frame.name = name;
  for (size_t i = 0; i < boxes_.size(); ++i) {
    const box_t& b = boxes_[i];
    const xform_t x = place(static_cast<int>(i));
    for (const face_axes_t& f : FACES) {
      vec3_t n = x.Turn(f.n);
      const int corners[4][2] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
      for (const auto& c : corners) {
        frame.pos.push_back(x.Apply(Corner(b.lo, b.hi, f, c[0], c[1])));
        frame.normal.push_back(n);
      }
    }
  }
  model_.frames.push_back(std::move(frame));
}

gfx_model_t gfx_model_builder_t::Finish(int flags, vec3_t eye) {
  if (model_.skins.empty()) AddSkin();
  model_.flags = flags;
  model_.eye = eye;
  return std::move(model_);
}
