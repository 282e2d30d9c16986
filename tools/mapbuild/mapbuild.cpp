// The map builder proper: from a parsed description to the bytes of a map
// file. Stages, in order:
//   1. hull 0: paint the description's boxes and ramps on a grid, grow its
//      BSP (nodes and leafs);
//   2. hulls 1..3: swell the solid by each hull's box (exact for boxes and
//      ramps), paint and grow again (clip nodes);
//   3. surfaces and portals: walk every side of every visible leaf; each
//      piece of side is a face (against solid, sky or another liquid) and/or
//      a portal (into another visible leaf, sky leafs included; a sky leaf
//      itself has portals but no faces);
//   4. visibility from the portals, inline models, textures, light maps;
//   5. the file: header, then lumps 0..14, each on a 4-byte boundary.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "sim/bspfile.h"
#include "tools/mapbuild/mapbuild_internal.h"

namespace {

// The last resort for each surface, used when neither the box nor the description's own defaults
// name a texture.
constexpr const char* DEFAULT_WALL = "brick1";
constexpr const char* DEFAULT_FLOOR = "floor1";
constexpr const char* DEFAULT_CEILING = "ceil1";
constexpr const char* DEFAULT_MODEL = "metal1";
constexpr const char* DEFAULT_SKY = "sky1";
// In samples, not bytes. BuildLighting refuses to go on past it.
constexpr int MAX_LIGHTMAP_SAMPLES = 4096;

// Collects bytes in little-endian order whatever the host uses. Write fills one of these per lump,
// moves the bytes out and goes on with the next lump.
struct writer_t {
  std::vector<uint8_t> bytes;
  void Byte(uint8_t b) { bytes.push_back(b); }
  // Keeps the low 16 bits, so it serves both signed fields and unsigned ones: -1 and 65535 give
  // the same two bytes. A larger value would be cut silently, which is why Write checks the table
  // sizes first.
  void Short(int v) {
    Byte(static_cast<uint8_t>(v & 0xff));
    Byte(static_cast<uint8_t>((v >> 8) & 0xff));
  }
  // Keeps the low 32 bits; -1 becomes four 0xff bytes.
  void Long(int64_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) Byte(static_cast<uint8_t>((u >> (8 * i)) & 0xff));
  }
  // Narrowed to a 32-bit float, whose bits are copied into an integer so that Long can put them in
  // file order.
  void Float(double v) {
    float f = static_cast<float>(v);
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    Long(u);
  }
  void Append(const std::vector<uint8_t>& b) { bytes.insert(bytes.end(), b.begin(), b.end()); }
};

// Clamped before the cast because a double outside the range of a short has no defined conversion.
// 40000 becomes 32767, and fractions are dropped.
int16_t ClampShort(double v) { return static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0)); }

// Children are coded as in the file: 0 and up is a node, a negative c is leaf -1 - c. The face
// range is filled in by OrderFaces.
struct fnode_t {
  int plane;
  int children[2];
  int16_t mins[3], maxs[3];
  int firstface = 0, numfaces = 0;
};

// File leafs stand in a fixed order: the solid one at 0, then the visible ones, then the one empty
// leaf shared by the inline models, if there are any.
struct fleaf_t {
  int contents;
  int visofs = -1;
  int16_t mins[3] = {0, 0, 0}, maxs[3] = {0, 0, 0};
  int firstmark = 0, nummarks = 0;
  uint8_t ambient[4] = {0, 0, 0, 0};
};

// Negative children are contents here, not leafs as in fnode_t.
struct fclip_t {
  int plane;
  int children[2];
};

// headnode[0] indexes nodes and the others index clipnodes. With three hulls the fourth entry
// keeps its 0.
struct fmodel_t {
  double mins[3], maxs[3];
  int headnode[4] = {0, 0, 0, 0};
  int visleafs = 0;
  int firstface = 0, numfaces = 0;
};

// One piece of a leaf's side: a face, a portal, or both.
struct piece_kind_t {
  std::string tex;  // face texture, "" for none
  int portal_to;    // visible-leaf number, -1 for none
  // Pieces may be merged only when both parts agree, so a merged rectangle has one texture and
  // leads to one leaf.
  bool operator==(const piece_kind_t& o) const { return tex == o.tex && portal_to == o.portal_to; }
};

// State of a single build. The stages append to these tables and refer to one another by index, so
// they must run in the order Run gives them and an entry must not move once its index has been
// stored. The description is held by reference and has to outlive the builder.
struct builder_t {
  builder_t(const mapdesc_t& d, mapbuild_output_t* o) : desc(d), out(o) {}
  const mapdesc_t& desc;
  mapbuild_output_t* out;
  std::string error;
  mb_planes_t planes;
  mb_grid_t g0;
  mb_tree_t tree0;
  std::vector<int> room_owner;  // per hull-0 cell: the last room box holding it, -1 none
  std::vector<int> file_leaf;   // per tree-0 leaf: its file leaf number (0 = solid)
  int visleafs = 0;
  double wmins[3], wmaxs[3];    // the world's space
  std::vector<fnode_t> nodes;
  std::vector<fleaf_t> leafs;
  std::vector<fclip_t> clipnodes;
  std::vector<fmodel_t> models;
  std::vector<mb_face_t> faces;
  std::vector<mb_texinfo_t> texinfos;
  std::vector<std::string> texnames;  // miptex directory, sorted
  std::vector<std::string> texinfo_names;
  std::vector<mb_portal_t> portals;
  std::vector<std::vector<uint8_t>> pvs;
  int numhulls = 3;

  // Keeps the first message, since later ones may only follow from it. Returns false so that a
  // caller can write "return Fail(...)".
  bool Fail(const std::string& msg) {
    if (error.empty()) error = msg;
    return false;
  }

  // ---- textures named by the description

  std::string BoxTex(int box, int orient) const {
    // Cells that no box owns carry -1. An empty result means "not named" and sends the caller to
    // its next choice.
    if (box < 0) return "";
    const mb_textures_t& t = desc.boxes[static_cast<size_t>(box)].tex;
    // The orientation is 0 for a wall, 1 for a floor and 2 for a ceiling, as BuildSurfaces sets
    // it.
    return orient == 0 ? t.wall : orient == 1 ? t.floor : t.ceiling;
  }

  // The result is not empty, because the built-in names stand behind the description's defaults;
  // callers rely on this to end their search.
  std::string DefaultTex(int orient) const {
    const mb_textures_t& t = desc.defaults;
    std::string s = orient == 0 ? t.wall : orient == 1 ? t.floor : t.ceiling;
    if (!s.empty()) return s;
    return orient == 0 ? DEFAULT_WALL : orient == 1 ? DEFAULT_FLOOR : DEFAULT_CEILING;
  }

  std::string RampTex(int ramp) const {
    const std::string& t = desc.ramps[static_cast<size_t>(ramp)].tex;
    return t.empty() ? DefaultTex(1) : t;
  }

  // Texture of a face between space cell o and solid cell n, seen from o.
  std::string SolidTex(size_t o, size_t n, int orient) const {
    // A solid box that names a texture decides for itself. Otherwise the room around the viewing
    // cell does, then the defaults, so a pillar without textures takes on the look of its room.
    int nb = g0.owner[n];
    if (nb >= 0 && desc.boxes[static_cast<size_t>(nb)].kind == MB_SOLID) {
      std::string t = BoxTex(nb, orient);
      if (!t.empty()) return t;
    }
    std::string t = BoxTex(room_owner[o], orient);
    return t.empty() ? DefaultTex(orient) : t;
  }

  std::string LiquidTex(size_t cell, int label) const {
    int b = g0.owner[cell];
    // Liquids have one texture for all sides, taken from the box's wall entry.
    std::string t = BoxTex(b, 0);
    if (!t.empty()) return t;
    return label == MB_LabelOf(-4) ? "*slime1" : label == MB_LabelOf(-5) ? "*lava1" : "*water1";
  }

  std::string SkyTex(size_t cell) const {
    std::string t = BoxTex(g0.owner[cell], 0);
    return t.empty() ? DEFAULT_SKY : t;
  }

  static bool IsLiquid(int label) { return label >= 2 && label <= 4; }

  // ---- stage 1 and 2: trees

  bool BuildHull0() {
    std::vector<mb_paintbox_t> boxes;
    for (size_t i = 0; i < desc.boxes.size(); ++i) {
      const mb_box_t& b = desc.boxes[i];
      mb_paintbox_t p{};
      for (int a = 0; a < 3; ++a) {
        p.lo[a] = b.lo[a];
        p.hi[a] = b.hi[a];
      }
      static const int labels[] = {0, 1, 2, 3, 4, 5};
      p.label = labels[b.kind];
      p.owner = static_cast<int>(i);
      boxes.push_back(p);
    }
    std::vector<mb_wedge_t> wedges;
    for (size_t i = 0; i < desc.ramps.size(); ++i) {
      const mb_ramp_t& r = desc.ramps[i];
      // The slope formulas in BuildSurfaces divide by both the run and the rise, so neither may be
      // zero.
      if (r.hi[r.axis] <= r.lo[r.axis] || r.hi[2] <= r.lo[2]) return Fail("empty ramp");
      mb_wedge_t w = MB_RampWedge(r, static_cast<int>(i));
      // The plane index must be in the wedge before the grid is painted, as the grid keeps the
      // wedges and later stages read the plane from there.
      w.plane = planes.Wedge(w);
      wedges.push_back(w);
    }
    // Hull 0 starts out solid and the boxes carve space into it, so whatever the description
    // leaves out is wall.
    MB_PaintGrid(&g0, LABEL_SOLID, boxes, wedges);
    // Which room each cell lies in, for the walls of liquids.
    room_owner.assign(g0.base.size(), -1);
    // Boxes are taken in description order and overwrite each other, so where rooms overlap the
    // later one wins. The cell ranges run from lo up to but not including hi.
    for (size_t bi = 0; bi < desc.boxes.size(); ++bi) {
      const mb_box_t& b = desc.boxes[bi];
      if (b.kind != MB_ROOM) continue;
      int lo[3], hi[3];
      for (int a = 0; a < 3; ++a) {
        lo[a] = g0.CellAt(a, b.lo[a]);
        hi[a] = g0.CellAt(a, b.hi[a]);
      }
      for (int k = lo[2]; k < hi[2]; ++k)
        for (int j = lo[1]; j < hi[1]; ++j)
          for (int i = lo[0]; i < hi[0]; ++i) room_owner[g0.Index(i, j, k)] = static_cast<int>(bi);
    }
    // The world's space, for bounds.
    for (int a = 0; a < 3; ++a) {
      // Starts inside out so that the first box sets both ends. With no space at all the bounds
      // stay that way, but the build then fails below.
      wmins[a] = MB_INF;
      wmaxs[a] = -MB_INF;
    }
    for (const mb_box_t& b : desc.boxes) {
      if (b.kind == MB_SOLID) continue;
      for (int a = 0; a < 3; ++a) {
        wmins[a] = std::min(wmins[a], static_cast<double>(b.lo[a]));
        wmaxs[a] = std::max(wmaxs[a], static_cast<double>(b.hi[a]));
      }
    }
    if (!MB_BuildTree(g0, &planes, true, &tree0, &error)) return false;
    // A negative root is a leaf: the grid never had to be split, so it holds a single contents.
    if (tree0.root < 0) return Fail("the description holds no space");
    return true;
  }

  // Solid (and sky) of hull 0 as a few boxes, ramps aside.
  std::vector<mb_paintbox_t> SolidBoxes() const {
    // Greedy merging: from the first free solid cell, grow along x, then add full rows along y,
    // then full slabs along z. A solid block of 3x2x4 cells comes out as one box and not 24, which
    // leaves each clip hull far fewer boxes to swell.
    std::vector<uint8_t> used(g0.base.size(), 0);
    auto solid = [&](int i, int j, int k) {
      size_t c = g0.Index(i, j, k);
      // Sky counts as solid because the clip hulls must stop at it just as they do at a wall.
      return !used[c] && (g0.base[c] == LABEL_SOLID || g0.base[c] == LABEL_SKY);
    };
    std::vector<mb_paintbox_t> boxes;
    for (int k = 0; k < g0.n[2]; ++k)
      for (int j = 0; j < g0.n[1]; ++j)
        for (int i = 0; i < g0.n[0]; ++i) {
          if (!solid(i, j, k)) continue;
          int i1 = i + 1, j1 = j + 1, k1 = k + 1;
          while (i1 < g0.n[0] && solid(i1, j, k)) ++i1;
          auto row_ok = [&](int jj, int kk) {
            for (int ii = i; ii < i1; ++ii)
              if (!solid(ii, jj, kk)) return false;
            return true;
          };
          while (j1 < g0.n[1] && row_ok(j1, k)) ++j1;
          auto slab_ok = [&](int kk) {
            for (int jj = j; jj < j1; ++jj)
              if (!row_ok(jj, kk)) return false;
            return true;
          };
          while (k1 < g0.n[2] && slab_ok(k1)) ++k1;
          // Marked only once the box has its final size. Marked cells no longer count as solid, so
          // no cell ends up in two boxes.
          for (int kk = k; kk < k1; ++kk)
            for (int jj = j; jj < j1; ++jj)
              for (int ii = i; ii < i1; ++ii) used[g0.Index(ii, jj, kk)] = 1;
          mb_paintbox_t b{};
          b.lo[0] = g0.coords[0][static_cast<size_t>(i)];
          b.hi[0] = g0.coords[0][static_cast<size_t>(i1)];
          b.lo[1] = g0.coords[1][static_cast<size_t>(j)];
          b.hi[1] = g0.coords[1][static_cast<size_t>(j1)];
          b.lo[2] = g0.coords[2][static_cast<size_t>(k)];
          b.hi[2] = g0.coords[2][static_cast<size_t>(k1)];
          b.label = LABEL_SOLID;
          b.owner = -1;
          boxes.push_back(b);
        }
    return boxes;
  }

  // Emits a clip-hull tree; returns the index of its root clip node.
  int EmitClipTree(const mb_tree_t& t) {
    // All clip trees share one array, so the tree's own node numbers are shifted by the nodes
    // already there: with 40 of them, child 3 becomes 43.
    int base = static_cast<int>(clipnodes.size());
    // A hull's root must be a clip node even when there is nothing to split. The plane chosen does
    // not matter, since both sides give the same answer.
    if (t.root < 0) {
      // The whole hull is one contents: one node whose sides agree.
      int c = MB_ContentsOf(t.leafs[static_cast<size_t>(-1 - t.root)].label);
      clipnodes.push_back({planes.Axial(0, 0), {c, c}});
      return base;
    }
    for (const mb_tnode_t& n : t.nodes) {
      fclip_t c{n.plane, {0, 0}};
      for (int k = 0; k < 2; ++k) {
        int ch = n.child[k];
        // Tree leafs turn into their contents right here; the clip hulls have no leaf records in
        // the file.
        c.children[k] = ch >= 0 ? base + ch : MB_ContentsOf(t.leafs[static_cast<size_t>(-1 - ch)].label);
      }
      clipnodes.push_back(c);
    }
    return base + t.root;
  }

  // A box moving through the world is traced as a point, so the solid grows by the box instead.
  // Fills roots[1] and up; roots[0], for hull 0, is left as the caller set it.
  bool BuildClipHulls(int roots[4]) {
    std::vector<mb_paintbox_t> solid = SolidBoxes();
    for (int h = 1; h < numhulls; ++h) {
      int m[3], M[3];
      MapBuild_HullBox(desc.version, h, m, M);
      std::vector<mb_paintbox_t> boxes;
      for (mb_paintbox_t b : solid) {
        for (int a = 0; a < 3; ++a) {
          // The low side moves by the box's maximum and the high side by its minimum, because that
          // is where the box's origin stands when the opposite face touches. For a box from -16 to
          // 16, solid from 64 to 128 becomes 48 to 144. Sides at MB_INF are left alone so that
          // they still compare equal to it.
          if (b.lo[a] > -MB_INF) b.lo[a] -= M[a];
          if (b.hi[a] < MB_INF) b.hi[a] -= m[a];
        }
        boxes.push_back(b);
      }
      std::vector<mb_wedge_t> wedges;
      for (const mb_wedge_t& w : g0.wedges) {
        mb_wedge_t x;
        // This call is handed the box list as well, so all wedges must be done before the grid is
        // painted.
        MB_ExpandWedge(w, desc.ramps[static_cast<size_t>(w.ramp)], m, M, &x, &boxes);
        x.plane = planes.Wedge(x);
        wedges.push_back(x);
      }
      mb_grid_t g;
      // The reverse of hull 0: the grid starts empty and only the swollen solid is painted in.
      MB_PaintGrid(&g, LABEL_EMPTY, boxes, wedges);
      mb_tree_t t;
      if (!MB_BuildTree(g, &planes, false, &t, &error)) return false;
      roots[h] = EmitClipTree(t);
    }
    return true;
  }

  // ---- hull 0 to file nodes and leafs

  void RegionBounds(const mb_region_t& r, int16_t mins[3], int16_t maxs[3]) const {
    // Regions at the rim of the grid reach out to infinity, so they are cut back to the world's
    // space plus a margin before they go into 16-bit fields.
    for (int a = 0; a < 3; ++a) {
      double lo = std::max<double>(g0.coords[a][static_cast<size_t>(r.lo[a])], wmins[a] - MB_BOUNDS_MARGIN);
      double hi = std::min<double>(g0.coords[a][static_cast<size_t>(r.hi[a])], wmaxs[a] + MB_BOUNDS_MARGIN);
      // A region that lies wholly outside that space collapses to zero thickness; its bounds do
      // not come out reversed.
      if (hi < lo) hi = lo;
      mins[a] = ClampShort(lo);
      maxs[a] = ClampShort(hi);
    }
  }

  void EmitHull0() {
    // Leafs go first because the nodes refer to them through file_leaf. Solid leafs keep the 0 set
    // here, so all of them share one record.
    file_leaf.assign(tree0.leafs.size(), 0);
    leafs.push_back(fleaf_t{-2});  // the shared solid leaf
    for (size_t i = 0; i < tree0.leafs.size(); ++i) {
      const mb_tleaf_t& l = tree0.leafs[i];
      if (l.label == LABEL_SOLID) continue;
      fleaf_t f{MB_ContentsOf(l.label)};
      RegionBounds(l.region, f.mins, f.maxs);
      file_leaf[i] = static_cast<int>(leafs.size());
      leafs.push_back(f);
    }
    // Taken now, while the list holds just the solid leaf and the visible ones. BuildModels may
    // add a leaf later that must not be counted.
    visleafs = static_cast<int>(leafs.size()) - 1;
    for (const mb_tnode_t& n : tree0.nodes) {
      fnode_t f{};
      f.plane = n.plane;
      for (int k = 0; k < 2; ++k) {
        int ch = n.child[k];
        // A tree leaf stored as file leaf 5 becomes child -6, and a solid one becomes -1.
        f.children[k] = ch >= 0 ? ch : -1 - file_leaf[static_cast<size_t>(-1 - ch)];
      }
      RegionBounds(n.region, f.mins, f.maxs);
      nodes.push_back(f);
    }
  }

  // ---- stage 3: faces and portals

  int TexinfoFor(const std::string& tex, int axis) {
    // The texture is projected along the given axis onto the other two. The second vector is
    // negative so that the picture's rows run downwards on a wall. Both vectors have unit length,
    // so texture units equal world units.
    mb_texinfo_t t{};
    if (axis == 2) {
      t.vecs[0][0] = 1;
      t.vecs[1][1] = -1;
    } else if (axis == 0) {
      t.vecs[0][1] = 1;
      t.vecs[1][2] = -1;
    } else {
      t.vecs[0][0] = 1;
      t.vecs[1][2] = -1;
    }
    int kind = MB_TextureKind(tex, desc.version);
    t.flags = kind ? TEX_SPECIAL : 0;
    t.miptex = -1;  // resolved once the directory is known
    // Faces with the same texture and projection share one record. Names and records sit at the
    // same index in the two lists, so they must always be added together.
    for (size_t i = 0; i < texinfos.size(); ++i)
      if (texinfo_names[i] == tex && std::memcmp(texinfos[i].vecs, t.vecs, sizeof t.vecs) == 0) return static_cast<int>(i);
    texinfos.push_back(t);
    texinfo_names.push_back(tex);
    return static_cast<int>(texinfos.size()) - 1;
  }

  // Adds a face, cut on the light-map grid along its texture axes.
  void AddFace(const polygon_t& poly, const double vis_normal[3], int plane, int side, const std::string& tex, int node,
               int leaf, int model) {
    const mb_plane_t& p = planes[plane];
    // Types 3 to 5 are slanted planes filed under their dominant axis, so a ramp takes the
    // projection of that axis.
    int axis = p.type < 3 ? p.type : p.type - 3;
    int ti = TexinfoFor(tex, axis);
    int cut_axes[2];
    int na = 0;
    for (int a = 0; a < 3; ++a)
      if (a != axis) cut_axes[na++] = a;
    std::vector<polygon_t> pieces{poly};
    // Cut along one axis, then every piece along the other, which leaves tiles no larger than the
    // grid step either way. This keeps the extents within what BuildLighting accepts.
    for (int ca : cut_axes) {
      std::vector<polygon_t> next;
      for (const polygon_t& pc : pieces) {
        double lo = 1e30, hi = -1e30;
        for (const dvec3& v : pc) {
          lo = std::min(lo, v[ca]);
          hi = std::max(hi, v[ca]);
        }
        polygon_t rest = pc;
        double n[3] = {0, 0, 0};
        n[ca] = 1;
        // Cuts lie on multiples of the step in world space and start at the first one beyond lo.
        // If the step were 100, a face from 50 to 230 would be cut at 100 and 200. The small
        // margin avoids an empty sliver when the face ends on a cut.
        for (double c = (std::floor(lo / MB_FACE_GRID) + 1) * MB_FACE_GRID; c < hi - 1e-6; c += MB_FACE_GRID) {
          polygon_t below = MB_ClipPolygon(rest, n, c, -1);
          rest = MB_ClipPolygon(rest, n, c, 1);
          if (!below.empty()) next.push_back(below);
        }
        if (!rest.empty()) next.push_back(rest);
      }
      pieces.swap(next);
    }
    bool lit = MB_TextureKind(tex, desc.version) == 0;
    for (polygon_t& pc : pieces) {
      // Clockwise seen from the visible side: the winding's normal points away.
      double nw[3] = {0, 0, 0};
      // Sums over the edges to get the polygon's normal, which works for any number of corners and
      // needs no three of them picked out. Only its direction matters, so it is not scaled.
      for (size_t i = 0; i < pc.size(); ++i) {
        const dvec3& a = pc[i];
        const dvec3& b = pc[(i + 1) % pc.size()];
        nw[0] += (a[1] - b[1]) * (a[2] + b[2]);
        nw[1] += (a[2] - b[2]) * (a[0] + b[0]);
        nw[2] += (a[0] - b[0]) * (a[1] + b[1]);
      }
      if (nw[0] * vis_normal[0] + nw[1] * vis_normal[1] + nw[2] * vis_normal[2] > 0) std::reverse(pc.begin(), pc.end());
      faces.push_back({pc, plane, side, ti, node, leaf, model, lit});
    }
  }

  // The ancestor of a tree leaf that splits on (axis, coord).
  int SplitAncestor(int leaf, int axis, int coord) const {
    // Walks up from the leaf to the node whose plane the face lies on, since a face is filed under
    // its node. A result of -1 is turned into an error at the end of BuildSurfaces.
    int n = tree0.leafs[static_cast<size_t>(leaf)].parent;
    while (n >= 0) {
      const mb_tnode_t& node = tree0.nodes[static_cast<size_t>(n)];
      if (node.axis == axis && node.coord == coord) return n;
      n = node.parent;
    }
    return -1;
  }

  polygon_t CellSide(int d, int X, int u, int pu, int v, int pv) const {
    // The corners go round the cell in the order low-low, high-low, high-high, low-high in (u, v).
    // SidePieces relies on 0 and 2 being opposite, and the merging in BuildSurfaces on which
    // corners are high.
    double a0 = g0.coords[u][static_cast<size_t>(pu)], a1 = g0.coords[u][static_cast<size_t>(pu + 1)];
    double b0 = g0.coords[v][static_cast<size_t>(pv)], b1 = g0.coords[v][static_cast<size_t>(pv + 1)];
    polygon_t poly(4);
    double corners[4][2] = {{a0, b0}, {a1, b0}, {a1, b1}, {a0, b1}};
    for (int i = 0; i < 4; ++i) {
      poly[static_cast<size_t>(i)][static_cast<size_t>(d)] = X;
      poly[static_cast<size_t>(i)][static_cast<size_t>(u)] = corners[i][0];
      poly[static_cast<size_t>(i)][static_cast<size_t>(v)] = corners[i][1];
    }
    return poly;
  }

  static void WedgeNormal(const mb_wedge_t& w, double n[3], double* d) {
    // Copied as they are, without scaling to unit length; the normal and distance still belong
    // together.
    for (int i = 0; i < 3; ++i) n[i] = static_cast<double>(w.n[i]);
    *d = static_cast<double>(w.d);
  }

  // Pieces of the side between own cell o and neighbour n, for leaf lam.
  // Appends (polygon, kind) pairs; the bool says the piece is the whole rect.
  void SidePieces(int lam, size_t o, size_t n, const polygon_t& rect, int orient,
                  std::vector<std::pair<polygon_t, piece_kind_t>>* pieces, bool* whole) {
    // The cell's side is first cut to the part this leaf really touches, then split by what lies
    // behind it: solid, open space, or a ramp that fills all or part of the neighbour.
    const mb_tleaf_t& L = tree0.leafs[static_cast<size_t>(lam)];
    polygon_t own = rect;
    *whole = true;
    // This leaf is the space in front of a ramp's plane, so the part of the side behind that plane
    // belongs to the ramp. A piece that has been clipped may no longer be merged with others.
    if (L.wedge >= 0) {
      double wn[3], wd;
      WedgeNormal(g0.wedges[static_cast<size_t>(L.wedge)], wn, &wd);
      own = MB_ClipPolygon(rect, wn, wd, 1);
      *whole = false;
      if (own.empty()) return;
    }
    int nb = g0.base[n];
    // A sky leaf is seen into, never drawn from: it gets portals, no faces.
    bool in_sky = L.label == LABEL_SKY;
    auto add = [&](const polygon_t& poly, int label, const std::string& solid_tex) {
      if (poly.empty()) return;
      piece_kind_t k{"", -1};
      if (label == LABEL_SOLID) {
        k.tex = solid_tex;
      } else {
        // Sky stops movement but not sight: a line through clear space
        // into the sky makes the two leafs visible to each other.
        if (label == LABEL_SKY) k.tex = SkyTex(n);
        else if (label != L.label && (IsLiquid(label) || IsLiquid(L.label)))
          k.tex = IsLiquid(L.label) ? LiquidTex(o, L.label) : LiquidTex(n, label);
        // Portals number the visible leafs from 0 while file leafs have the solid one in front,
        // hence the 1.
        k.portal_to = file_leaf[static_cast<size_t>(tree0.cell_leaf[n])] - 1;
      }
      if (in_sky) k.tex.clear();
      // Nothing to draw and nowhere to go, as with a wall seen from the sky.
      if (k.tex.empty() && k.portal_to < 0) return;
      pieces->push_back({poly, k});
    };
    if (nb == LABEL_SOLID) {
      add(own, LABEL_SOLID, SolidTex(o, n, orient));
      return;
    }
    int nw = g0.wedge[n];
    // The neighbour is open over its whole side here, so the piece leads straight to its base
    // contents.
    if (nw == -1 || g0.cut[n] == 0) {
      add(own, nb, "");
      return;
    }
    int ramp = nw >= 0 ? g0.wedges[static_cast<size_t>(nw)].ramp : 0;
    // The cell names no single wedge, so the texture comes from the first wedge whose box holds
    // the middle of the side. Corners 0 and 2 are opposite, so half their sum is that middle.
    if (nw == -2) {
      for (const mb_wedge_t& w : g0.wedges) {
        bool in = true;
        for (int a = 0; a < 3; ++a) {
          double v = 0.5 * (rect[0][static_cast<size_t>(a)] + rect[2][static_cast<size_t>(a)]);
          in &= v >= w.lo[a] && v <= w.hi[a];
        }
        if (in) {
          ramp = w.ramp;
          break;
        }
      }
    }
    // The ramp fills all of the neighbour's cell, so the side is a plain wall with the ramp's
    // texture.
    if (g0.cut[n] == 1) {
      add(own, LABEL_SOLID, RampTex(ramp));
      return;
    }
    double wn[3], wd;
    WedgeNormal(g0.wedges[static_cast<size_t>(nw)], wn, &wd);
    *whole = false;
    // The part behind the ramp's plane is its solid flank and the part in front is open. Both come
    // from the same polygon and plane, so they meet without a gap.
    add(MB_ClipPolygon(own, wn, wd, -1), LABEL_SOLID, RampTex(ramp));
    add(MB_ClipPolygon(own, wn, wd, 1), nb, "");
  }

  void AddPortal(const polygon_t& poly, int d, int s, int from, int to) {
    // The normal points out of the leaf the portal starts from. On the low side at 64 it is -1
    // along the axis, which makes the distance -64. Each opening is added twice, once from either
    // leaf, with the normals opposed.
    mb_portal_t p;
    p.winding = poly;
    p.normal[0] = p.normal[1] = p.normal[2] = 0;
    p.normal[d] = s ? 1 : -1;
    p.dist = p.normal[d] * poly[0][static_cast<size_t>(d)];
    p.from = from;
    p.to = to;
    portals.push_back(p);
  }

  void EmitPiece(const polygon_t& poly, const piece_kind_t& k, int lam, int d, int s, int X) {
    int vis = file_leaf[static_cast<size_t>(lam)] - 1;
    if (!k.tex.empty()) {
      double vn[3] = {0, 0, 0};
      // The face looks back into the leaf, against the direction of the portal. On the leaf's high
      // side that is the negative axis, which is also why the face is stored there with side 1.
      vn[d] = s ? -1 : 1;
      int node = SplitAncestor(lam, d, X);
      AddFace(poly, vn, planes.Axial(d, X), s ? 1 : 0, k.tex, node, lam, 0);
    }
    if (k.portal_to >= 0) AddPortal(poly, d, s, vis, k.portal_to);
  }

  bool BuildSurfaces() {
    for (size_t li = 0; li < tree0.leafs.size(); ++li) {
      const mb_tleaf_t& L = tree0.leafs[li];
      if (L.label == LABEL_SOLID) continue;
      int lam = static_cast<int>(li);
      const mb_region_t& R = L.region;
      for (int d = 0; d < 3; ++d) {
        // u and v are the two axes other than d, in rising order.
        int u = d == 0 ? 1 : 0, v = d == 2 ? 1 : 2;
        for (int s = 0; s < 2; ++s) {
          // The neighbour is the cell just past the region, on either side. This reads one cell
          // beyond it, so a leaf with space in it must not touch the rim of the grid.
          int ncell = s ? R.hi[d] : R.lo[d] - 1;
          int ocell = s ? R.hi[d] - 1 : R.lo[d];
          int X = g0.coords[d][static_cast<size_t>(s ? R.hi[d] : R.lo[d])];
          // Leaving a leaf upwards meets a ceiling, downwards a floor.
          int orient = d != 2 ? 0 : s ? 2 : 1;
          int nu = R.hi[u] - R.lo[u], nv = R.hi[v] - R.lo[v];
          // Whole-rect pieces are merged into rectangles by kind.
          std::vector<int> kinds(static_cast<size_t>(nu) * static_cast<size_t>(nv), -1);
          // Lists each different kind once, so that the grid of cells can hold small numbers and
          // be compared quickly. -1 in the grid means that there is nothing to merge.
          std::vector<piece_kind_t> table;
          for (int pv = R.lo[v]; pv < R.hi[v]; ++pv)
            for (int pu = R.lo[u]; pu < R.hi[u]; ++pu) {
              int ci[3], cn[3];
              ci[d] = ocell;
              cn[d] = ncell;
              ci[u] = cn[u] = pu;
              ci[v] = cn[v] = pv;
              size_t o = g0.Index(ci[0], ci[1], ci[2]);
              size_t n = g0.Index(cn[0], cn[1], cn[2]);
              polygon_t rect = CellSide(d, X, u, pu, v, pv);
              std::vector<std::pair<polygon_t, piece_kind_t>> pieces;
              bool whole = false;
              SidePieces(lam, o, n, rect, orient, &pieces, &whole);
              // Only a full cell side with a single kind can become part of a rectangle. Pieces
              // cut by a ramp go out at once with their own shape.
              if (whole && pieces.size() == 1) {
                auto it = std::find(table.begin(), table.end(), pieces[0].second);
                int id = static_cast<int>(it - table.begin());
                if (it == table.end()) table.push_back(pieces[0].second);
                kinds[static_cast<size_t>(pv - R.lo[v]) * static_cast<size_t>(nu) + static_cast<size_t>(pu - R.lo[u])] = id;
                continue;
              }
              for (auto& [poly, k] : pieces) EmitPiece(poly, k, lam, d, s, X);
            }
          // Greedy rectangles over the kinds.
          for (int jv = 0; jv < nv; ++jv)
            for (int iu = 0; iu < nu; ++iu) {
              // Takes the first cell left, widens along u, then adds rows along v as long as the
              // full width matches. Two rows of three equal cells become one face or portal and
              // not six.
              int k = kinds[static_cast<size_t>(jv) * static_cast<size_t>(nu) + static_cast<size_t>(iu)];
              if (k < 0) continue;
              int iu1 = iu + 1, jv1 = jv + 1;
              auto at = [&](int a, int b) -> int& {
                return kinds[static_cast<size_t>(b) * static_cast<size_t>(nu) + static_cast<size_t>(a)];
              };
              while (iu1 < nu && at(iu1, jv) == k) ++iu1;
              for (;;) {
                if (jv1 >= nv) break;
                bool ok = true;
                for (int a = iu; a < iu1; ++a) ok &= at(a, jv1) == k;
                if (!ok) break;
                ++jv1;
              }
              // Clears the cells just used so that the scan does not emit them again.
              for (int b = jv; b < jv1; ++b)
                for (int a = iu; a < iu1; ++a) at(a, b) = -1;
              polygon_t r0 = CellSide(d, X, u, R.lo[u] + iu, v, R.lo[v] + jv);
              polygon_t r1 = CellSide(d, X, u, R.lo[u] + iu1 - 1, v, R.lo[v] + jv1 - 1);
              polygon_t rect = r0;
              // r0 is the first cell and r1 the last. Corners 1 and 2 take the high u and corners
              // 2 and 3 the high v from r1, which stretches the first cell over the whole
              // rectangle.
              rect[1][static_cast<size_t>(u)] = rect[2][static_cast<size_t>(u)] = r1[1][static_cast<size_t>(u)];
              rect[2][static_cast<size_t>(v)] = rect[3][static_cast<size_t>(v)] = r1[2][static_cast<size_t>(v)];
              EmitPiece(rect, table[static_cast<size_t>(k)], lam, d, s, X);
            }
        }
      }
      if (L.wedge >= 0 && L.label != LABEL_SKY) {
        // The ramp's top inside this leaf.
        const mb_wedge_t& w = g0.wedges[static_cast<size_t>(L.wedge)];
        const mb_ramp_t& r = desc.ramps[static_cast<size_t>(w.ramp)];
        // The ramp rises along a, which is x or y, and e is the other horizontal axis, along which
        // its height does not change.
        int a = r.axis, e = 1 - a;
        double lo[3], hi[3];
        for (int k = 0; k < 3; ++k) {
          lo[k] = g0.coords[k][static_cast<size_t>(R.lo[k])];
          hi[k] = g0.coords[k][static_cast<size_t>(R.hi[k])];
        }
        // The top's line in (a, z), clipped to the region's a and z ranges.
        auto zat = [&](double ua) {
          // Height of the slope above a point. For a ramp over x from 0 to 64 that climbs from z 0
          // to 32, x = 16 gives 8; when it falls the other way, the distance is measured from the
          // high end.
          double t = r.dir > 0 ? (ua - r.lo[a]) : (r.hi[a] - ua);
          return r.lo[2] + t * (r.hi[2] - r.lo[2]) / (r.hi[a] - r.lo[a]);
        };
        auto uat = [&](double z) {
          // The inverse of zat: on the same ramp, z = 8 gives x = 16.
          double t = (z - r.lo[2]) * (r.hi[a] - r.lo[a]) / (r.hi[2] - r.lo[2]);
          return r.dir > 0 ? r.lo[a] + t : r.hi[a] - t;
        };
        double u0 = lo[a], u1 = hi[a];
        // A leaf may hold only a slice of the slope. A region from z 16 to 32 on that ramp limits
        // x to 32..64. The smaller and larger value are sorted out because a falling ramp swaps
        // them.
        double ulo = std::min(uat(lo[2]), uat(hi[2])), uhi = std::max(uat(lo[2]), uat(hi[2]));
        u0 = std::max(u0, ulo);
        u1 = std::min(u1, uhi);
        // A slope that only touches the region along a line leaves no area to draw.
        if (u1 - u0 > 1e-6) {
          polygon_t poly(4);
          double us[4] = {u0, u1, u1, u0}, es[4] = {lo[e], lo[e], hi[e], hi[e]};
          for (int i = 0; i < 4; ++i) {
            poly[static_cast<size_t>(i)][static_cast<size_t>(a)] = us[i];
            poly[static_cast<size_t>(i)][static_cast<size_t>(e)] = es[i];
            poly[static_cast<size_t>(i)][2] = zat(us[i]);
          }
          const mb_plane_t& p = planes[w.plane];
          // The leaf's direct parent is taken as the node that splits on the ramp's plane, and the
          // leaf lies in front of it, hence side 0.
          AddFace(poly, p.normal, w.plane, 0, RampTex(w.ramp), L.parent, lam, 0);
        }
      }
    }
    // OrderFaces uses the node as an index without looking, so a failed search must be caught
    // here.
    for (const mb_face_t& f : faces)
      if (f.node < 0) return Fail("internal: a face has no node");
    return true;
  }

  // ---- inline models

  void BuildModels(int world_roots[4]) {
    // The world is model 0, and its face range is filled in later by OrderFaces.
    fmodel_t world;
    for (int a = 0; a < 3; ++a) {
      world.mins[a] = wmins[a];
      world.maxs[a] = wmaxs[a];
    }
    for (int h = 0; h < 4; ++h) world.headnode[h] = world_roots[h];
    world.visleafs = visleafs;
    models.push_back(world);
    // Made for the first entity with a box and then shared. It comes after visleafs was taken, so
    // it gets no visibility row.
    int outside = -1;
    for (const mb_entity_t& e : desc.entities) {
      if (!e.brush) continue;
      if (outside < 0) {
        // One empty leaf outside every inline model's box.
        fleaf_t l{-1};
        for (int a = 0; a < 3; ++a) {
          l.mins[a] = ClampShort(wmins[a]);
          l.maxs[a] = ClampShort(wmaxs[a]);
        }
        outside = static_cast<int>(leafs.size());
        leafs.push_back(l);
      }
      int model = static_cast<int>(models.size());
      fmodel_t m;
      for (int a = 0; a < 3; ++a) {
        m.mins[a] = e.lo[a];
        m.maxs[a] = e.hi[a];
      }
      // The box becomes a chain of six nodes: high x, low x, high y and so on. The outer side of
      // each plane leaves for the empty leaf and the inner side goes to the next node; after the
      // sixth, -1 is the solid leaf 0.
      int base = static_cast<int>(nodes.size());
      m.headnode[0] = base;
      for (int i = 0; i < 6; ++i) {
        int a = i >> 1;
        // Even steps use the high side, whose front (child 0) is outside. Odd steps use the low
        // side, whose back (child 1) is outside.
        int dist = i & 1 ? e.lo[a] : e.hi[a];
        fnode_t n{};
        n.plane = planes.Axial(a, dist);
        n.children[i & 1] = -1 - outside;
        n.children[(i & 1) ^ 1] = i < 5 ? base + i + 1 : -1;
        for (int k = 0; k < 3; ++k) {
          n.mins[k] = ClampShort(e.lo[k]);
          n.maxs[k] = ClampShort(e.hi[k]);
        }
        nodes.push_back(n);
        // The box's outward face on this plane.
        int u = a == 0 ? 1 : 0, v = a == 2 ? 1 : 2;
        polygon_t poly(4);
        double corners[4][2] = {{static_cast<double>(e.lo[u]), static_cast<double>(e.lo[v])},
                                {static_cast<double>(e.hi[u]), static_cast<double>(e.lo[v])},
                                {static_cast<double>(e.hi[u]), static_cast<double>(e.hi[v])},
                                {static_cast<double>(e.lo[u]), static_cast<double>(e.hi[v])}};
        // The corner order need not suit the side the face is seen from, since AddFace turns the
        // polygon round when necessary.
        for (int c = 0; c < 4; ++c) {
          poly[static_cast<size_t>(c)][static_cast<size_t>(a)] = dist;
          poly[static_cast<size_t>(c)][static_cast<size_t>(u)] = corners[c][0];
          poly[static_cast<size_t>(c)][static_cast<size_t>(v)] = corners[c][1];
        }
        double vn[3] = {0, 0, 0};
        vn[a] = i & 1 ? -1 : 1;
        // The leaf of -1 keeps inline faces out of the marksurfaces; they are reached through
        // their model's nodes.
        AddFace(poly, vn, n.plane, i & 1, e.tex.empty() ? DEFAULT_MODEL : e.tex, base + i, -1, model);
      }
      for (int h = 1; h < numhulls; ++h) {
        int mn[3], mx[3];
        MapBuild_HullBox(desc.version, h, mn, mx);
        int cbase = static_cast<int>(clipnodes.size());
        m.headnode[h] = cbase;
        for (int i = 0; i < 6; ++i) {
          int a = i >> 1;
          // Swollen by the hull's box in the same way as the world's solid: low sides by its
          // maximum, high sides by its minimum.
          int dist = i & 1 ? e.lo[a] - mx[a] : e.hi[a] - mn[a];
          fclip_t c{planes.Axial(a, dist), {0, 0}};
          // Here -1 and -2 are contents, empty outside and solid inside. In the node chain above,
          // -1 is a leaf number and means the solid leaf.
          c.children[i & 1] = -1;
          c.children[(i & 1) ^ 1] = i < 5 ? cbase + i + 1 : -2;
          clipnodes.push_back(c);
        }
      }
      models.push_back(m);
    }
  }

  // ---- ordering faces, marksurfaces, ambient levels

  std::vector<int> marksurfaces;

  // Needs every face, node and model in place. Face numbers are final after the sort, because
  // nodes, models and marksurfaces all store them from here on.
  void OrderFaces() {
    // Each node's faces contiguous, models in order after the world's.
    std::stable_sort(faces.begin(), faces.end(), [](const mb_face_t& a, const mb_face_t& b) {
      return a.model != b.model ? a.model < b.model : a.node < b.node;
    });
    for (size_t i = 0; i < faces.size(); ++i) {
      fnode_t& n = nodes[static_cast<size_t>(faces[i].node)];
      // The sort put a node's faces side by side, so the first index and a count describe them
      // all. A count of 0 marks the first one met.
      if (n.numfaces == 0) n.firstface = static_cast<int>(i);
      ++n.numfaces;
    }
    for (size_t m = 0; m < models.size(); ++m) {
      int first = -1, count = 0;
      for (size_t i = 0; i < faces.size(); ++i)
        if (faces[i].model == static_cast<int>(m)) {
          if (first < 0) first = static_cast<int>(i);
          ++count;
        }
      // A model without faces gets an empty range at 0, since -1 would not be a legal start.
      models[m].firstface = first < 0 ? 0 : first;
      models[m].numfaces = count;
    }
    std::vector<std::vector<int>> byleaf(leafs.size());
    for (size_t i = 0; i < faces.size(); ++i) {
      // Faces of inline models belong to no leaf.
      if (faces[i].leaf < 0) continue;
      int fl = file_leaf[static_cast<size_t>(faces[i].leaf)];
      byleaf[static_cast<size_t>(fl)].push_back(static_cast<int>(i));
    }
    for (size_t l = 0; l < leafs.size(); ++l) {
      leafs[l].firstmark = static_cast<int>(marksurfaces.size());
      leafs[l].nummarks = static_cast<int>(byleaf[l].size());
      for (int f : byleaf[l]) {
        marksurfaces.push_back(f);
        // Leafs by water hear water, leafs under the sky hear wind.
        const std::string& name = texinfo_names[static_cast<size_t>(faces[static_cast<size_t>(f)].texinfo)];
        int kind = MB_TextureKind(name, desc.version);
        // Lava is a liquid too but gets no water sound. The level is fixed, however many such
        // faces the leaf has.
        if (kind == 2 && name.find("lava") == std::string::npos) leafs[l].ambient[0] = 64;
        if (kind == 1) leafs[l].ambient[1] = 64;
      }
    }
  }

  // ---- textures and light

  bool ResolveTextures(std::vector<uint8_t>* lump) {
    // Sorted and without repeats, so the directory does not depend on the order in which faces
    // were made and each name can be found by binary search. Must run before the texinfo lump is
    // written, because it fills in miptex.
    texnames = texinfo_names;
    std::sort(texnames.begin(), texnames.end());
    texnames.erase(std::unique(texnames.begin(), texnames.end()), texnames.end());
    for (size_t i = 0; i < texinfos.size(); ++i)
      texinfos[i].miptex = static_cast<int>(std::lower_bound(texnames.begin(), texnames.end(), texinfo_names[i]) - texnames.begin());
    writer_t w;
    w.Long(static_cast<int64_t>(texnames.size()));
    std::vector<std::vector<uint8_t>> data;
    for (const std::string& name : texnames) {
      std::vector<uint8_t> mt;
      if (!MB_MakeMiptex(name, desc, &mt)) return Fail("unknown texture \"" + name + "\"");
      data.push_back(std::move(mt));
    }
    // Offsets count from the start of the lump, where a 4-byte count and 4 bytes per texture come
    // first. With three textures the first one starts at 16.
    int64_t ofs = 4 + 4 * static_cast<int64_t>(texnames.size());
    for (const auto& d : data) {
      w.Long(ofs);
      ofs += static_cast<int64_t>(d.size());
    }
    for (const auto& d : data) w.Append(d);
    *lump = std::move(w.bytes);
    return true;
  }

  // Cramer's rule: each unknown is the determinant with its column replaced by r, divided by the
  // plain one. The divisor is not zero as long as the two texture axes and the plane's normal do
  // not lie in one plane, which holds because the projection drops the dominant axis.
  static void Solve3(const double m[3][3], const double r[3], double out[3]) {
    auto det = [](const double a[3][3]) {
      return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
             a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    double d = det(m);
    for (int c = 0; c < 3; ++c) {
      double t[3][3];
      std::memcpy(t, m, sizeof t);
      for (int i = 0; i < 3; ++i) t[i][c] = r[i];
      out[c] = det(t) / d;
    }
  }

  bool BuildLighting(std::vector<uint8_t>* light, std::vector<int>* lightofs) {
    int bytes_per = desc.version == 30 ? 3 : 1;
    // -1 stays for faces without light, and Write turns it into "no styles".
    lightofs->assign(faces.size(), -1);
    for (size_t fi = 0; fi < faces.size(); ++fi) {
      const mb_face_t& f = faces[fi];
      if (!f.lit) continue;
      const mb_texinfo_t& ti = texinfos[static_cast<size_t>(f.texinfo)];
      dtexinfo_t dt{};
      std::memcpy(dt.vecs, ti.vecs, sizeof dt.vecs);
      std::vector<dvertex_t> verts;
      double smin[2] = {1e30, 1e30}, smax[2] = {-1e30, -1e30};
      for (const dvec3& v : f.verts) {
        dvertex_t dv{{static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])}};
        verts.push_back(dv);
        for (int j = 0; j < 2; ++j) {
          // The exact range of the face on each texture axis, kept next to the rounded one below
          // so that samples can be held inside the face.
          double s = v[0] * ti.vecs[j][0] + v[1] * ti.vecs[j][1] + v[2] * ti.vecs[j][2] + ti.vecs[j][3];
          smin[j] = std::min(smin[j], s);
          smax[j] = std::max(smax[j], s);
        }
      }
      int mins[2], ext[2];
      // The checker uses the same function, so the number of samples written here matches the
      // number it expects.
      BSP_SurfaceExtents(dt, verts, mins, ext);
      if (ext[0] > MAX_FACE_EXTENT || ext[1] > MAX_FACE_EXTENT) return Fail("internal: face extents too large");
      int sw = ext[0] / 16 + 1, th = ext[1] / 16 + 1;
      if (sw * th > MAX_LIGHTMAP_SAMPLES) return Fail("internal: light map too large");
      const mb_plane_t& p = planes[f.plane];
      double vn[3];
      for (int k = 0; k < 3; ++k) vn[k] = f.side ? -p.normal[k] : p.normal[k];
      // Three equations for one point: its s, its t, and that it lies on the face's plane. Solving
      // them takes a sample from texture space back into the world.
      double m[3][3] = {{ti.vecs[0][0], ti.vecs[0][1], ti.vecs[0][2]},
                        {ti.vecs[1][0], ti.vecs[1][1], ti.vecs[1][2]},
                        {p.normal[0], p.normal[1], p.normal[2]}};
      (*lightofs)[fi] = static_cast<int>(light->size());
      for (int j = 0; j < th; ++j)
        for (int i = 0; i < sw; ++i) {
          double st[2] = {static_cast<double>(mins[0] + 16 * i), static_cast<double>(mins[1] + 16 * j)};
          // Samples stand every 16 units and may fall outside the face, where a wall could hide
          // them from the light. For s from 8 to 40 they stand at 0, 16, 32 and 48 and are moved
          // to 8, 16, 32 and 40.
          for (int k = 0; k < 2; ++k) st[k] = std::clamp(st[k], smin[k], smax[k]);
          double rhs[3] = {st[0] - ti.vecs[0][3], st[1] - ti.vecs[1][3], p.dist};
          double pt[3];
          Solve3(m, rhs, pt);
          // One unit off the surface on its visible side, so that the line to the light does not
          // start in the solid.
          dvec3 at{pt[0] + vn[0], pt[1] + vn[1], pt[2] + vn[2]};
          double value = desc.ambient;
          for (const mb_light_t& l : desc.lights) {
            double dx = l.origin[0] - at[0], dy = l.origin[1] - at[1], dz = l.origin[2] - at[2];
            double dist = std::sqrt(dx * dx + dy * dy + dz * dz);
            // Light falls off evenly with distance: a level of 300 adds 200 at a distance of 100
            // and nothing from 300 on. This cheap test comes before the walk through the tree.
            if (dist >= l.level) continue;
            dvec3 lo{l.origin[0], l.origin[1], l.origin[2]};
            if (!MB_LineClear(tree0, planes, lo, at)) continue;
            value += l.level - dist;
          }
          // The sum of several lights may pass 255, so it is clamped before it becomes a byte.
          // Version 30 repeats the value three times, which gives grey.
          uint8_t b = static_cast<uint8_t>(std::clamp(value, 0.0, 255.0));
          for (int k = 0; k < bytes_per; ++k) light->push_back(b);
        }
    }
    return true;
  }

  // ---- the file

  std::string EntityText() const {
    // The worldspawn comes first, as the format asks. Its class is written here, so a classname
    // among the world's keys is dropped and not written twice.
    std::string s = "{\n\"classname\" \"worldspawn\"\n";
    for (const auto& [k, v] : desc.world)
      if (k != "classname") s += "\"" + k + "\" \"" + v + "\"\n";
    s += "}\n";
    int model = 0;
    for (const mb_entity_t& e : desc.entities) {
      s += "{\n";
      for (const auto& [k, v] : e.keys) s += "\"" + k + "\" \"" + v + "\"\n";
      // Counts the entities with a box in the same order as BuildModels, so "*1" is the first
      // model after the world.
      if (e.brush) s += "\"model\" \"*" + std::to_string(++model) + "\"\n";
      s += "}\n";
    }
    return s;
  }

  bool Write() {
    // Limits of the record fields.
    if (nodes.size() > 32767) return Fail("too many nodes");
    // Indexes into these tables are stored in 16-bit signed fields, where a larger one would turn
    // negative and be read as a leaf or as contents.
    if (leafs.size() > 32767) return Fail("too many leafs");
    if (clipnodes.size() > 32767) return Fail("too many clip nodes");
    if (faces.size() > 32767) return Fail("too many faces");
    if (planes.list().size() > 32767) return Fail("too many planes");
    if (texinfos.size() > 32767) return Fail("too many texinfos");
    if (models.size() > static_cast<size_t>(MAX_MAP_MODELS)) return Fail("too many models");
    if (visleafs > MAX_VIS_LEAFS) return Fail("too many visible leafs");

    std::vector<uint8_t> lumps[HEADER_LUMPS];
    std::string ents = EntityText();
    lumps[LUMP_ENTITIES].assign(ents.begin(), ents.end());
    // The closing NUL is part of the lump and counts in its length.
    lumps[LUMP_ENTITIES].push_back(0);

    writer_t w;
    for (const mb_plane_t& p : planes.list()) {
      for (double c : p.normal) w.Float(c);
      w.Float(p.dist);
      w.Long(p.type);
    }
    lumps[LUMP_PLANES] = std::move(w.bytes);

    // Run this early because the texinfo records need their texture numbers.
    if (!ResolveTextures(&lumps[LUMP_TEXTURES])) return false;

    // Vertices and edges, shared between faces.
    std::map<std::array<uint32_t, 3>, int> vindex;
    std::vector<std::array<float, 3>> verts;
    std::map<std::pair<int, int>, int> eindex;
    // Direction is told by the sign of the surfedge, and 0 has no negative, so the first slot is
    // filled with a dummy.
    std::vector<std::array<int, 2>> edges{{0, 0}};  // edge 0 is never used
    std::vector<int> surfedges;
    std::vector<std::pair<int, int>> face_edges;  // firstedge, numedges
    for (const mb_face_t& f : faces) {
      std::vector<int> vi;
      for (const dvec3& v : f.verts) {
        std::array<float, 3> fv{static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
        std::array<uint32_t, 3> key;
        // Vertices are matched by their exact bits after narrowing to float, with no tolerance.
        // Faces share a corner only if it comes out the same in both.
        std::memcpy(key.data(), fv.data(), sizeof key);
        auto it = vindex.find(key);
        if (it == vindex.end()) {
          it = vindex.emplace(key, static_cast<int>(verts.size())).first;
          verts.push_back(fv);
        }
        vi.push_back(it->second);
      }
      face_edges.push_back({static_cast<int>(surfedges.size()), static_cast<int>(vi.size())});
      for (size_t i = 0; i < vi.size(); ++i) {
        int a = vi[i], b = vi[(i + 1) % vi.size()];
        // A neighbouring face runs along a shared edge the other way, so the reverse is looked up
        // first. If edge 7 goes from 3 to 4, a face that needs 4 to 3 gets surfedge -7.
        auto rev = eindex.find({b, a});
        if (rev != eindex.end()) {
          surfedges.push_back(-rev->second);
          continue;
        }
        auto fw = eindex.find({a, b});
        if (fw == eindex.end()) {
          fw = eindex.emplace(std::make_pair(a, b), static_cast<int>(edges.size())).first;
          edges.push_back({a, b});
        }
        surfedges.push_back(fw->second);
      }
    }
    // Edges store vertex numbers in 16 bits without a sign, so this limit is higher than the
    // others.
    if (verts.size() > 65535) return Fail("too many vertices");
    for (const auto& v : verts)
      for (float c : v) w.Float(c);
    lumps[LUMP_VERTEXES] = std::move(w.bytes);
    for (const auto& e : edges) {
      w.Short(e[0]);
      w.Short(e[1]);
    }
    lumps[LUMP_EDGES] = std::move(w.bytes);
    for (int s : surfedges) w.Long(s);
    lumps[LUMP_SURFEDGES] = std::move(w.bytes);

    // Visibility.
    std::vector<int> visofs(static_cast<size_t>(visleafs), -1);
    // Without visibility the lump stays empty and every offset stays -1. With it, a row's offset
    // is the number of bytes written before it.
    if (desc.vis) {
      for (int i = 0; i < visleafs; ++i) {
        visofs[static_cast<size_t>(i)] = static_cast<int>(w.bytes.size());
        w.Append(MB_CompressRow(pvs[static_cast<size_t>(i)]));
      }
    }
    lumps[LUMP_VISIBILITY] = std::move(w.bytes);
    // Row i belongs to file leaf i + 1, because leaf 0 is the solid one. The shared leaf of the
    // inline models keeps its -1.
    for (int i = 0; i < visleafs; ++i) leafs[static_cast<size_t>(i) + 1].visofs = visofs[static_cast<size_t>(i)];

    for (const fnode_t& n : nodes) {
      w.Long(n.plane);
      w.Short(n.children[0]);
      w.Short(n.children[1]);
      for (int16_t c : n.mins) w.Short(c);
      for (int16_t c : n.maxs) w.Short(c);
      w.Short(n.firstface);
      w.Short(n.numfaces);
    }
    lumps[LUMP_NODES] = std::move(w.bytes);

    for (const mb_texinfo_t& t : texinfos) {
      for (const auto& v : t.vecs)
        for (float c : v) w.Float(c);
      w.Long(t.miptex);
      w.Long(t.flags);
    }
    lumps[LUMP_TEXINFO] = std::move(w.bytes);

    std::vector<uint8_t> light;
    std::vector<int> lightofs;
    // Done before the face records are written, since each of them stores its offset into the
    // light data.
    if (!BuildLighting(&light, &lightofs)) return false;
    for (size_t i = 0; i < faces.size(); ++i) {
      const mb_face_t& f = faces[i];
      w.Short(f.plane);
      w.Short(f.side);
      w.Long(face_edges[i].first);
      w.Short(face_edges[i].second);
      w.Short(f.texinfo);
      bool lit = lightofs[i] >= 0;
      // A lit face has the single style 0, and 255 ends the list. An unlit face has 255 in all
      // four slots.
      for (int s = 0; s < 4; ++s) w.Byte(lit && s == 0 ? 0 : 255);
      w.Long(lightofs[i]);
    }
    lumps[LUMP_FACES] = std::move(w.bytes);
    lumps[LUMP_LIGHTING] = std::move(light);

    for (const fclip_t& c : clipnodes) {
      w.Long(c.plane);
      w.Short(c.children[0]);
      w.Short(c.children[1]);
    }
    lumps[LUMP_CLIPNODES] = std::move(w.bytes);

    for (const fleaf_t& l : leafs) {
      w.Long(l.contents);
      w.Long(l.visofs);
      for (int16_t c : l.mins) w.Short(c);
      for (int16_t c : l.maxs) w.Short(c);
      w.Short(l.firstmark);
      w.Short(l.nummarks);
      for (uint8_t a : l.ambient) w.Byte(a);
    }
    lumps[LUMP_LEAFS] = std::move(w.bytes);
    // The leafs hold the start of their marksurfaces in 16 bits, read without a sign. Nothing has
    // reached the output yet, so failing this late leaves no partial file.
    if (marksurfaces.size() > 65535) return Fail("too many marksurfaces");
    for (int m : marksurfaces) w.Short(m);
    lumps[LUMP_MARKSURFACES] = std::move(w.bytes);

    for (const fmodel_t& m : models) {
      for (double c : m.mins) w.Float(c);
      for (double c : m.maxs) w.Float(c);
      // The model's origin: its coordinates are already those of the world.
      for (int i = 0; i < 3; ++i) w.Float(0);
      for (int h : m.headnode) w.Long(h);
      w.Long(m.visleafs);
      w.Long(m.firstface);
      w.Long(m.numfaces);
    }
    lumps[LUMP_MODELS] = std::move(w.bytes);

    writer_t file;
    file.Long(desc.version);
    int64_t ofs = BSP_HEADER_SIZE;
    // Each lump starts on a 4-byte boundary; lengths stay exact, so the
    // padding never adds a record.
    for (const auto& l : lumps) {
      file.Long(ofs);
      file.Long(static_cast<int64_t>(l.size()));
      // Rounds up to the next multiple of 4: 13 bytes take up 16. The padding loop below must come
      // to the same sizes, or the offsets written here would point to the wrong place.
      ofs += static_cast<int64_t>((l.size() + 3) & ~size_t{3});
    }
    for (const auto& l : lumps) {
      file.Append(l);
      while (file.bytes.size() % 4) file.Byte(0);
    }
    out->bsp = std::move(file.bytes);
    return true;
  }

  // The order is fixed by what each step reads: surfaces need the numbered leafs, visibility needs
  // the portals, and faces are sorted only when the inline models have added theirs.
  bool Run() {
    numhulls = desc.version == 30 ? 4 : 3;
    for (const mb_entity_t& e : desc.entities)
      if (e.brush) {
        // A box without thickness would give a chain of planes with nothing between them, so it is
        // refused before any work is done.
        for (int a = 0; a < 3; ++a)
          if (e.lo[a] >= e.hi[a]) return Fail("empty model box");
      }
    if (!BuildHull0()) return false;
    EmitHull0();
    int roots[4] = {0, 0, 0, 0};
    if (!BuildClipHulls(roots)) return false;
    if (!BuildSurfaces()) return false;
    // Before BuildModels, so that only the world's leafs and portals take part.
    if (desc.vis) pvs = MB_FloodVis(portals, visleafs);
    BuildModels(roots);
    OrderFaces();
    if (!Write()) return false;
    out->visleafs = visleafs;
    if (desc.vis) {
      out->pvs = pvs;
    }
    out->numnodes = static_cast<int>(nodes.size());
    out->numleafs = static_cast<int>(leafs.size());
    out->numclipnodes = static_cast<int>(clipnodes.size());
    out->numfaces = static_cast<int>(faces.size());
    out->numportals = static_cast<int>(portals.size());
    out->nummodels = static_cast<int>(models.size());
    return true;
  }
};

}  // namespace

// The output is reset first, so nothing from an earlier build remains. On failure it carries the
// first error and no map bytes.
bool MapBuild_Build(const mapdesc_t& desc, mapbuild_output_t* out) {
  *out = mapbuild_output_t{};
  builder_t b(desc, out);
  if (!b.Run()) {
    out->error = b.error;
    out->bsp.clear();
    return false;
  }
  return true;
}
