// The map builder's stages and what they share. The builder works on a
// grid: every box coordinate along each axis cuts space into cells, each
// cell holds one kind (or is crossed by one ramp's top), and a BSP is grown
// by splitting cell ranges until each range is one kind. All axial geometry
// is integral, so hull 0 and the swollen hulls 1..3 come out exact.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/mapbuild/mapbuild.h"

constexpr int MB_MAX_COORD = 16384;
constexpr int MB_INF = 1 << 20;       // stands for the unbounded outer slabs
constexpr int MB_FACE_GRID = 256;     // faces are cut on this grid (light map extents)
constexpr int MB_BOUNDS_MARGIN = 64;  // node boxes reach this far past the world
constexpr int MB_NUM_LABELS = 6;      // label = -contents - 1: empty, solid, water, slime, lava, sky

using dvec3 = std::array<double, 3>;
using polygon_t = std::vector<dvec3>;

std::string MB_FormatNumber(double v);
std::string MB_FormatVector(const double v[3]);
bool MB_KnownPattern(const std::string& pattern);
// Value of a point against a ramp's top: 0 on it, positive above.
double MB_RampPlaneValue(const mb_ramp_t& r, const double p[3]);
bool MB_RampContains(const mb_ramp_t& r, const double p[3]);

inline int MB_LabelOf(int contents) { return -contents - 1; }
inline int MB_ContentsOf(int label) { return -label - 1; }
constexpr int LABEL_EMPTY = 0;
constexpr int LABEL_SOLID = 1;
constexpr int LABEL_SKY = 5;

// A solid wedge in some hull's space: solid where n . q < d inside the
// half-open box [lo, hi). n and d are integers so cells classify exactly.
struct mb_wedge_t {
  int lo[3], hi[3];
  int64_t n[3];
  int64_t d;
  int ramp;   // index of the description's ramp
  int plane;  // index in the builder's plane list
};

// A plane of the file. Axial planes have a +axis normal and an integral
// dist; ramp tops are the only others.
struct mb_plane_t {
  double normal[3];
  double dist;
  int type;
};

class mb_planes_t {
 public:
  int Axial(int axis, int dist);
  int Wedge(const mb_wedge_t& w);
  const std::vector<mb_plane_t>& list() const { return planes_; }
  const mb_plane_t& operator[](int i) const { return planes_[static_cast<size_t>(i)]; }

 private:
  int Add(const mb_plane_t& p);
  std::vector<mb_plane_t> planes_;
  std::map<std::array<uint64_t, 4>, int> index_;
};

// A painted grid. coords[a] runs from -MB_INF to MB_INF; cell k of axis a is
// [coords[a][k], coords[a][k + 1]).
struct mb_grid_t {
  std::vector<int> coords[3];
  int n[3] = {0, 0, 0};
  std::vector<int8_t> base;   // label painted by the boxes
  std::vector<int> owner;     // index of the box that painted the cell, -1 none
  std::vector<int> wedge;     // ramp wedge whose box holds the cell: index, -1 none, -2 several
  std::vector<int8_t> cut;    // against that wedge: 0 above, 1 under (solid), 2 crossed
  std::vector<mb_wedge_t> wedges;

  size_t Index(int i, int j, int k) const {
    return (static_cast<size_t>(k) * static_cast<size_t>(n[1]) + static_cast<size_t>(j)) * static_cast<size_t>(n[0]) +
           static_cast<size_t>(i);
  }
  // Cell index along axis a of the cell that starts at coordinate v.
  int CellAt(int a, int v) const;
  // Final label: solid where the cell lies under its wedge.
  int Label(size_t c) const;
};

struct mb_paintbox_t {
  int lo[3], hi[3];
  int label;
  int owner;
};

// Fills a grid from boxes painted in order over a background label, then
// classifies the cells inside each wedge's box.
void MB_PaintGrid(mb_grid_t* g, int background, const std::vector<mb_paintbox_t>& boxes,
                  const std::vector<mb_wedge_t>& wedges);

struct mb_region_t {
  int lo[3], hi[3];  // cell index ranges [lo, hi)
};

struct mb_tnode_t {
  int plane;
  int child[2];  // >= 0: node; < 0: leaf -1 - c
  int parent;
  mb_region_t region;
  int axis;   // 0..2 for grid splits, -1 for a wedge's plane
  int coord;  // the split coordinate of grid splits
};

struct mb_tleaf_t {
  int label;
  mb_region_t region;
  int wedge;  // the wedge under this leaf's front part, -1 none
  int parent;
};

struct mb_tree_t {
  std::vector<mb_tnode_t> nodes;
  std::vector<mb_tleaf_t> leafs;
  std::vector<int> cell_leaf;  // per cell, the leaf that holds it (hull 0)
  int root = 0;                // child code of the root
};

// Grows the BSP of a painted grid. Hull 0 (faces follow) refuses cells
// crossed by two wedges; the swollen hulls chain their planes.
bool MB_BuildTree(const mb_grid_t& g, mb_planes_t* planes, bool hull0, mb_tree_t* tree, std::string* error);

// True when the segment from a to b meets no solid or sky leaf of a tree.
bool MB_LineClear(const mb_tree_t& tree, const mb_planes_t& planes, const dvec3& a, const dvec3& b);

// Swelling of hull-0 solids by a hull box [m, M].
void MB_ExpandWedge(const mb_wedge_t& w, const mb_ramp_t& r, const int m[3], const int M[3], mb_wedge_t* out,
                    std::vector<mb_paintbox_t>* boxes);
mb_wedge_t MB_RampWedge(const mb_ramp_t& r, int index);

// Convex polygon clipping: the part where sign * (n . p - d) >= 0.
polygon_t MB_ClipPolygon(const polygon_t& poly, const double n[3], double d, double sign);

// One face before it is written.
struct mb_face_t {
  polygon_t verts;  // clockwise seen from the visible side
  int plane;
  int side;
  int texinfo;
  int node;   // file node index
  int leaf;   // tree leaf (hull 0) that marks it, -1 for inline models
  int model;
  bool lit;
};

struct mb_texinfo_t {
  float vecs[2][4];
  int miptex;
  int flags;
};

// Procedural textures: the pixels of a miptex record (header included) as
// the file stores it; false for an unknown name.
bool MB_MakeMiptex(const std::string& name, const mapdesc_t& desc, std::vector<uint8_t>* out);
// The 256-colour palette the version-30 textures carry (768 bytes).
const std::vector<uint8_t>& MB_Palette();
// A description's texture name as a file of that version stores it:
// version 30 marks liquids with '!' where the description (and version 29)
// uses '*'.
std::string MB_StoredTextureName(const std::string& name, int version);
// Kind of texture in a file of that version, from the stored name: 0
// normal, 1 sky ("sky..."), 2 liquid ("*..." in version 29, "!..." in 30).
int MB_TextureKind(const std::string& name, int version);

// Visibility: portals between the visible leafs of hull 0 and the rows
// flooded through them.
struct mb_portal_t {
  polygon_t winding;
  double normal[3];  // points into the leaf the portal leads to
  double dist;
  int from, to;      // visible-leaf numbers (0-based)
};
std::vector<std::vector<uint8_t>> MB_FloodVis(const std::vector<mb_portal_t>& portals, int visleafs);
std::vector<uint8_t> MB_CompressRow(const std::vector<uint8_t>& row);
