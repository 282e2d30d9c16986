// The pieces of the picture and model maker: colours and the painter,
// the font, the model shapes and the file writers.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// ---------------------------------------------------------------- colours

// 16 rows of 16 shades, dark to light. Rows 14 and 15 (224 and up) are
// drawn full bright; 255 is transparent.
enum gfx_row_t {
  ROW_GREY = 0,
  ROW_SAND = 1,    // the shirt range a player's top colour replaces
  ROW_STEEL = 2,
  ROW_WOOD = 3,
  ROW_MOSS = 4,
  ROW_GREEN = 5,
  ROW_YELLOW = 6,  // the pants range a player's bottom colour replaces
  ROW_RED = 7,
  ROW_BLUE = 8,
  ROW_VIOLET = 9,
  ROW_ORANGE = 10,
  ROW_TEAL = 11,
  ROW_FLESH = 12,
  ROW_OLIVE = 13,
  ROW_FIRE = 14,
  ROW_GLOW = 15,
};
constexpr uint8_t GFX_TRANSPARENT = 255;
constexpr uint8_t GFX_BLACK = 0;

using gfx_palette_t = std::array<uint8_t, 768>;
const gfx_palette_t& Gfx_Palette();
// The index of a shade (clamped to 0..15; row 15 stops at 254).
uint8_t Gfx_Shade(int row, int shade);

// ---------------------------------------------------------------- painter

// An 8-bit picture; drawing outside it is clipped.
struct canvas_t {
  int w = 0, h = 0;
  std::vector<uint8_t> px;

  canvas_t() = default;
  canvas_t(int width, int height, uint8_t fill = GFX_BLACK)
      : w(width), h(height), px(static_cast<size_t>(width) * static_cast<size_t>(height), fill) {}
  uint8_t Get(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
  void Set(int x, int y, uint8_t c) {
    if (x >= 0 && y >= 0 && x < w && y < h) px[static_cast<size_t>(y) * w + x] = c;
  }
  void Fill(int x, int y, int fw, int fh, uint8_t c);
  void Frame(int x, int y, int fw, int fh, uint8_t c);
  // A raised panel: shade in the middle, lighter top and left edges,
  // darker bottom and right ones, `depth` pixels wide.
  void Bevel(int x, int y, int fw, int fh, int row, int shade, int depth = 1);
  // Shades from top to bottom.
  void Gradient(int x, int y, int fw, int fh, int row, int top, int bottom);
  // Each pixel its shade moved by -spread..spread from a hash of (x, y, seed).
  void Grain(int x, int y, int fw, int fh, int spread, uint32_t seed);
  void Disc(int cx, int cy, int r, uint8_t c);
  void Line(int x0, int y0, int x1, int y1, uint8_t c);
  // Copies src with its transparent pixels left out.
  void Blit(const canvas_t& src, int x, int y);
};

uint32_t Gfx_Hash(int x, int y, uint32_t seed);

// ---------------------------------------------------------------- font

// The 8 rows of a glyph of the game font (bit 7 = left column), for the
// characters 32..126.
std::array<uint8_t, 8> Gfx_Glyph(int c);
// The game font sheet (128 x 128, glyph c at column c % 16, row c / 16):
// plain text, the highlighted half (128 + c), and the special glyphs.
canvas_t Gfx_GameFont();
// The Cyrillic sheet: glyph n is the letter U+0400 + n.
canvas_t Gfx_CyrillicFont();
// Text in the game font scaled by `scale`, each font row in a shade of
// `row` running from `top` to `bottom`; with `outline` a dark border.
void Gfx_Text(canvas_t& c, int x, int y, std::string_view text, int scale, int row, int top, int bottom,
              bool outline = false);
int Gfx_TextWidth(std::string_view text, int scale);

// ---------------------------------------------------------------- pictures

struct gfx_picture_t {
  std::string name;  // WAD lump name, or the file's path
  canvas_t image;
};
// The lumps of gfx.wad (pictures; the two fonts are added by the tree).
std::vector<gfx_picture_t> Gfx_WadPictures();
// The loose pictures (gfx/*.lmp).
std::vector<gfx_picture_t> Gfx_LoosePictures();

// ---------------------------------------------------------------- 3-D

struct vec3_t {
  double x = 0, y = 0, z = 0;
};
inline vec3_t operator+(vec3_t a, vec3_t b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline vec3_t operator-(vec3_t a, vec3_t b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline vec3_t operator*(vec3_t a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline double Dot(vec3_t a, vec3_t b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline vec3_t Cross(vec3_t a, vec3_t b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

// A rotation and a translation: p' = rot * p + move.
struct xform_t {
  double m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  vec3_t move;
  vec3_t Apply(vec3_t p) const;
  vec3_t Turn(vec3_t d) const;  // rotation only
};
xform_t operator*(const xform_t& a, const xform_t& b);  // b first, then a
xform_t Gfx_Move(vec3_t d);
// Rotations in degrees about the axes through the origin (right-handed:
// pitch about y takes +z toward +x, yaw about z takes +x toward +y).
xform_t Gfx_Pitch(double deg);
xform_t Gfx_Yaw(double deg);
xform_t Gfx_Roll(double deg);
// Rotation about a point.
xform_t Gfx_About(vec3_t pivot, const xform_t& r);

// ---------------------------------------------------------------- models

struct gfx_stvert_t {
  int s = 0, t = 0;
};
struct gfx_tri_t {
  int v[3] = {0, 0, 0};
};
struct gfx_frame_t {
  std::string name;
  std::vector<vec3_t> pos;     // per vertex
  std::vector<vec3_t> normal;  // per vertex, unit length
};
struct gfx_model_t {
  std::string name;
  int flags = 0;
  int skinwidth = 0, skinheight = 0;
  std::vector<canvas_t> skins;
  std::vector<gfx_stvert_t> stverts;
  std::vector<gfx_tri_t> tris;
  std::vector<gfx_frame_t> frames;
  vec3_t eye;
  bool eyes_scaling = false;  // drawn at twice the size, 30 units lower (the eyes model)
};

// How one face of a box is painted: its rectangle of the skin, the face
// (0 +x, 1 -x, 2 +y, 3 -y, 4 +z, 5 -z) and its size in texels.
using gfx_painter_t = std::function<void(canvas_t& skin, int x, int y, int w, int h, int face)>;

// Builds a model of boxes: each box takes 24 vertices and 12 triangles and
// six rectangles of the skin (`density` texels per unit, placed when the
// first skin is painted); frames place each box by a transform of its own.
class gfx_model_builder_t {
 public:
  // The skin grows downward as its boxes need, unless fixed_size.
  gfx_model_builder_t(std::string name, int skinwidth, int skinheight, double density, bool fixed_size = false);
  // A box of the model's own space; returns its number.
  int Box(vec3_t lo, vec3_t hi, gfx_painter_t paint);
  // Paints the skins (the first, then one per extra painter pass).
  void AddSkin(const std::function<void(canvas_t&)>& after = {});
  void Frame(const std::string& name, const std::function<xform_t(int box)>& place);
  gfx_model_t Finish(int flags, vec3_t eye);

 private:
  struct box_t {
    vec3_t lo, hi;
    gfx_painter_t paint;
    int first_vertex = 0;
    int rect[6][4];  // x, y, w, h per face
  };
  std::string name_;
  int sw_, sh_;
  double density_;
  bool fixed_;
  bool laid_out_ = false;
  std::vector<box_t> boxes_;
  gfx_model_t model_;
  void Layout();
};

// A plain painter: the face filled with a shade of a row, a darker rim,
// a little grain; `extra` paints details on top.
gfx_painter_t Gfx_Plain(int row, int shade, uint32_t seed,
                        std::function<void(canvas_t&, int, int, int, int, int)> extra = {});

// Every model of the tree.
std::vector<gfx_model_t> Gfx_Models();
// The player model alone (also the source of the player skins).
gfx_model_t Gfx_PlayerModel(int variant);
// The player's severed head.
gfx_model_t Gfx_PlayerHead();
// The player skins: name and 320 x 200 image.
std::vector<gfx_picture_t> Gfx_PlayerSkins();
// The small picture of the player for the setup menu.
canvas_t Gfx_MenuPlayer();
// A flat picture of one frame: seen from the direction of yaw (about z)
// and pitch (up from level), lit from the upper left, scaled so that every
// frame of the model (or this frame alone) fits w x h. Transparent (255)
// around the model.
canvas_t Gfx_RenderFrame(const gfx_model_t& m, int frame, int skin, int w, int h, double yaw, double pitch,
                         bool fit_this_frame = false);

// ---------------------------------------------------------------- sprites, sky

struct gfx_sprite_t {
  std::string name;
  int type = 2;
  std::vector<canvas_t> frames;
};
std::vector<gfx_sprite_t> Gfx_Sprites();

// An RGB picture (sky faces, the contact sheet).
struct rgb_image_t {
  int w = 0, h = 0;
  std::vector<uint8_t> px;  // R, G, B
};
constexpr const char* GFX_SKY_NAME = "dusk";
// The six sky box faces in load order rt, bk, lf, ft, up, dn.
std::vector<std::pair<std::string, rgb_image_t>> Gfx_SkyFaces();

// ---------------------------------------------------------------- writers

std::vector<uint8_t> Gfx_WriteLmp(const canvas_t& c);
struct gfx_lump_t {
  std::string name;
  uint8_t type;
  std::vector<uint8_t> data;
};
std::vector<uint8_t> Gfx_WriteWad(const std::vector<gfx_lump_t>& lumps);
std::vector<uint8_t> Gfx_WriteTga(const rgb_image_t& image, bool run_length);
std::vector<uint8_t> Gfx_WritePcx(const canvas_t& c);
std::vector<uint8_t> Gfx_WriteModel(const gfx_model_t& m);
std::vector<uint8_t> Gfx_WriteSprite(const gfx_sprite_t& s);
