// The file formats of alias models ("KAPO") and sprites ("KASP"), shared
// by their loaders and by the project's model writer so that both sides
// agree on the layout, the limits, the normal directions and the flag bits.
//
// Alias model, little-endian. Header (84 bytes): ident, version 6, scale[3],
// scale_origin[3], boundingradius, eyeposition[3], numskins (1..32),
// skinwidth, skinheight (at most 480), numverts (1..2048), numtris (at
// least 1), numframes (at least 1), synctype, flags, size. Then the skins
// (type 0: one image; else a group: count, intervals, images), numverts
// texture vertices (onseam, s, t), numtris triangles (facesfront,
// vertindex[3]), and the frames (type 0: one frame; else a group: count,
// bboxmin, bboxmax, intervals, frames). A frame is bboxmin, bboxmax (packed
// vertices), name[16] and numverts packed vertices: v[3] in units of scale
// from scale_origin, and an index into the normal directions below.
// Triangles wind clockwise seen from outside the model.
//
// Sprite, little-endian. Header (36 bytes): ident, version 1, type,
// boundingradius, width, height (the largest frame's), numframes (at least
// 1), beamlength, synctype. Then the frames (type 0: origin x, y, width,
// height, pixels; else a group: count, cumulative intervals, images).
// Palette index 255 is transparent.
#pragma once

#include <cmath>
#include <cstdint>

constexpr char ALIAS_IDENT[4] = {'K', 'A', 'P', 'O'};
constexpr int ALIAS_VERSION = 6;
constexpr int ALIAS_HEADER_SIZE = 84;
constexpr int ALIAS_STVERT_SIZE = 12;
constexpr int ALIAS_TRIANGLE_SIZE = 16;
constexpr int ALIAS_FRAME_HEADER_SIZE = 24;  // bboxmin, bboxmax, name
constexpr int ALIAS_FRAME_NAME_SIZE = 16;
constexpr int MAX_ALIAS_SKINS = 32;
constexpr int MAX_ALIAS_SKIN_HEIGHT = 480;
constexpr int MAX_ALIAS_VERTS = 2048;
// More triangles than any model of this kind needs; the mesh builder's work
// grows with the square of the count.
constexpr int MAX_ALIAS_TRIS = 4096;

constexpr char SPRITE_IDENT[4] = {'K', 'A', 'S', 'P'};
constexpr int SPRITE_VERSION = 1;
constexpr int SPRITE_HEADER_SIZE = 36;
constexpr int SPRITE_FRAME_HEADER_SIZE = 16;  // origin x, y, width, height

// Sprite orientations.
constexpr int SPR_VP_PARALLEL_UPRIGHT = 0;
constexpr int SPR_FACING_UPRIGHT = 1;
constexpr int SPR_VP_PARALLEL = 2;
constexpr int SPR_ORIENTED = 3;
constexpr int SPR_VP_PARALLEL_ORIENTED = 4;

// The model flags (the header's flags word): trails the client leaves
// behind a moving model, and items that turn in place.
constexpr int MDL_ROCKET = 0x01;    // rocket trail and light
constexpr int MDL_GRENADE = 0x02;   // smoke trail
constexpr int MDL_GIB = 0x04;       // blood trail
constexpr int MDL_ROTATE = 0x08;    // turns in place
constexpr int MDL_TRACER = 0x10;    // green tracer
constexpr int MDL_ZOMGIB = 0x20;    // slight blood trail
constexpr int MDL_TRACER2 = 0x40;   // orange tracer
constexpr int MDL_TRACER3 = 0x80;   // purple trail

// The 162 normal directions a packed vertex names: points spread evenly
// over the unit sphere on a spiral from the top (+z) down, each turn by the
// golden angle. Indices 162..255 have no direction of their own.
constexpr int NUM_ALIAS_NORMALS = 162;

inline void Alias_NormalDirection(int index, float out[3]) {
  const double golden = 3.14159265358979323846 * (3.0 - std::sqrt(5.0));
  double z = 1.0 - (2.0 * index + 1.0) / NUM_ALIAS_NORMALS;
  double r = std::sqrt(1.0 - z * z);
  double a = golden * index;
  out[0] = static_cast<float>(r * std::cos(a));
  out[1] = static_cast<float>(r * std::sin(a));
  out[2] = static_cast<float>(z);
}
