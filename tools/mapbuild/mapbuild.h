// The map builder: turns a text description of a level into a map file
// (version 29, or 30 on request) that both map loaders accept, and checks
// map files against the format's rules.
//
// Description format. One statement per line; words are separated by
// blanks, "double quotes" make one word of text with blanks, and '#'
// outside quotes starts a comment. Coordinates are integers; a box is
// X0 Y0 Z0 X1 Y1 Z1 with X0 < X1, Y0 < Y1, Z0 < Z1 and covers
// [X0, X1) x [Y0, Y1) x [Z0, Z1).
//
//   version 29|30            file version (default 29)
//   ambient N                light level everywhere, 0..255 (default 16)
//   novis                    write no visibility data (every leaf sees all)
//   world KEY VALUE ...      keys of the worldspawn entity
//   default TEX...           textures of boxes that name none (see TEX)
//   room  BOX TEX...         empty space
//   solid BOX TEX...         solid again inside space (pillars, steps)
//   water BOX TEX...         liquid space; likewise slime and lava
//   sky   BOX TEX...         sky: drawn as sky, solid to movement
//   ramp DIR BOX TEX...      a solid wedge, DIR one of +x -x +y -y: its top
//                            rises from Z0 at one end of the box to Z1 at the
//                            end DIR points to
//   light X Y Z [LEVEL]      a light (default level 300), also an entity
//   entity CLASS X Y Z [KEY VALUE]...        a point entity at that origin
//   model CLASS BOX [TEX...] [KEY VALUE]...  a brush entity, model "*n"
//   texture NAME W H PATTERN ROW [ROW2]      a procedural texture
//
// TEX is wall=NAME, floor=NAME, ceiling=NAME or tex=NAME (all three).
// Names starting with "sky" are sky; names starting with '*' are liquids
// (drawn warped, without a light map), stored with '!' in version 30 as
// that version marks them; a name starting with '!' is a liquid only in a
// version 30 map.
// Boxes paint the space in file order: a point has the kind of the last
// box that contains it, and is solid when none does. Ramps are solid
// wherever they reach. The faces between a space and solid take the
// texture of the solid box when it names one (a ramp's for ramps), else
// the space's own wall, floor or ceiling texture as seen from the space.
//
// Textures are made from the palette, which is taken to hold rows of 16
// shades running from dark to light, with rows 14 and 15 (indices 224 and
// up) shown full bright. PATTERN is one of plain, noise, brick, tile,
// plank, panel, stripe, check, liquid, glow and sky (256 x 128).
//
// The result is deterministic: the same description gives the same bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

enum mb_kind_t { MB_ROOM, MB_SOLID, MB_WATER, MB_SLIME, MB_LAVA, MB_SKY };

struct mb_textures_t {
  std::string wall, floor, ceiling;  // empty: inherit
};

struct mb_box_t {
  int kind = MB_ROOM;
  int lo[3] = {0, 0, 0};
  int hi[3] = {0, 0, 0};
  mb_textures_t tex;
};

struct mb_ramp_t {
  int lo[3] = {0, 0, 0};
  int hi[3] = {0, 0, 0};
  int axis = 0;  // 0 or 1: the horizontal axis along which the top rises
  int dir = 1;   // +1: high end at hi[axis]; -1: at lo[axis]
  std::string tex;
};

struct mb_light_t {
  double origin[3] = {0, 0, 0};
  double level = 300;
};

using mb_keys_t = std::vector<std::pair<std::string, std::string>>;

struct mb_entity_t {
  mb_keys_t keys;  // classname first
  bool brush = false;
  int lo[3] = {0, 0, 0};  // brush entities: their box
  int hi[3] = {0, 0, 0};
  std::string tex;
};

struct mb_texdef_t {
  std::string name;
  int width = 64, height = 64;
  std::string pattern;
  int row = 0, row2 = 0;
};

struct mapdesc_t {
  int version = 29;
  int ambient = 16;
  bool vis = true;
  mb_keys_t world;
  mb_textures_t defaults;
  std::vector<mb_box_t> boxes;
  std::vector<mb_ramp_t> ramps;
  std::vector<mb_light_t> lights;
  std::vector<mb_entity_t> entities;  // lights included, in file order
  std::vector<mb_texdef_t> textures;  // definitions beyond the built-in set
};

// Parses a description; on failure returns false with "line N: ..." in error.
bool MapDesc_Parse(std::string_view text, mapdesc_t* desc, std::string* error);

// The truth the builder works from, straight from the description.
// Contents of a point in hull 0 (-1 empty ... -6 sky).
int MapDesc_PointContents(const mapdesc_t& desc, const double p[3]);
// Contents of an origin in hull h (1 or 2, 3 for version 30): solid when
// the hull's box around the origin reaches solid or sky, else empty.
int MapDesc_HullContents(const mapdesc_t& desc, int hull, const double p[3]);
// The box of hull h for a file version.
void MapBuild_HullBox(int version, int hull, int mins[3], int maxs[3]);

struct mapbuild_output_t {
  std::vector<uint8_t> bsp;
  int visleafs = 0;
  // Decoded visibility of each visible leaf (file leaf i + 1 at index i),
  // (visleafs + 7) / 8 bytes each; empty when the description says novis.
  std::vector<std::vector<uint8_t>> pvs;
  // What the builder made, for its messages and the tests.
  int numnodes = 0, numleafs = 0, numclipnodes = 0, numfaces = 0, numportals = 0, nummodels = 0;
  std::string error;
};

// Builds the map file; false with a message in out->error when the
// description cannot be built (limits, touching ramps, missing textures).
bool MapBuild_Build(const mapdesc_t& desc, mapbuild_output_t* out);

// Checks a map file against the format's rules as both loaders apply
// them; returns one line per problem found, nothing for a valid file.
std::vector<std::string> MapBuild_Check(std::span<const uint8_t> file);
