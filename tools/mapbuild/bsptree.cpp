// Grid painting and BSP growth for the map builder, plus the geometry
// helpers the later stages share (planes, wedge swelling, polygon clips,
// line tests).
//
// A region of cells becomes a leaf when all its cells share one category:
// a plain label, or "inside ramp w's box with base label L" (such a region
// is one node on the ramp's top: front the label, back solid). Otherwise it
// is split at the grid coordinate that leaves the fewest minority cells on
// the two sides, ties going to the most even split, so solid slabs peel off
// early and the tree stays shallow.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "tools/mapbuild/mapbuild_internal.h"

namespace {

// Boxes and ramps are painted onto a grid of uneven cells, and the grid is then cut recursively
// into a BSP tree. MB_PaintGrid must run first; MB_BuildTree turns its cells into categories, and
// tree_builder_t splits regions until they are uniform. Planes go into a shared list that finds
// repeats by the float bit patterns made here, so values that round to the same floats share an
// entry. Child codes of 0 and up are nodes and negative ones are leafs, which MB_LineClear relies
// on when it walks the tree. MB_RampWedge and MB_ExpandWedge prepare the ramps, the latter for
// hulls with a size.
uint64_t Bits(double v) {
  float f = static_cast<float>(v);
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// Categories extend the label numbers: plain labels first, then this one, then MB_NUM_LABELS
// values per wedge.
constexpr int CAT_MULTI = MB_NUM_LABELS;  // crossed by several wedges
constexpr int CAT_WEDGE = MB_NUM_LABELS + 1;

// Holds the state of one build. Nodes and leafs are appended to tree and referred to by index,
// because a reference into either vector may dangle after the next append.
struct tree_builder_t {
  const mb_grid_t& g;
  mb_planes_t* planes;
  bool hull0;
  mb_tree_t* tree;
  std::string* error;
  std::vector<int> cat;
  int numcats;
  // Per-axis slice histograms, reused between regions.
  std::vector<int> hist[3];

  // Solid is tested first, so a cell wholly under a ramp is plain solid. A cell wholly above a
  // single ramp's top still takes that ramp's category, which lets it share a region with the
  // cells the top cuts. Where several ramps meet, the special category is needed only if a top
  // really passes through the cell.
  int Category(size_t c) const {
    int label = g.Label(c);
    if (label == LABEL_SOLID) return LABEL_SOLID;
    int w = g.wedge[c];
    if (w == -1) return label;
    if (w == -2) return g.cut[c] == 2 ? CAT_MULTI : label;
    return CAT_WEDGE + w * MB_NUM_LABELS + g.base[c];
  }

  // Returns the leaf as a child code: leaf 0 is -1, leaf 4 is -5. The code -1 - id is its own
  // inverse, so the same sum gets the index back.
  int NewLeaf(int label, const mb_region_t& r, int wedge, int parent) {
    int id = static_cast<int>(tree->leafs.size());
    tree->leafs.push_back({label, r, wedge, parent});
    // Cells map to the leaf that holds their space: a wedge node's solid
    // back leaf shares the front leaf's region and must not take its cells.
    if (hull0 && label != LABEL_SOLID)
      for (int k = r.lo[2]; k < r.hi[2]; ++k)
        for (int j = r.lo[1]; j < r.hi[1]; ++j)
          for (int i = r.lo[0]; i < r.hi[0]; ++i) tree->cell_leaf[g.Index(i, j, k)] = id;
    return -1 - id;
  }

  // The children are placeholders until both subtrees exist. A node is appended before its
  // descendants, so a parent's index is lower than theirs. Axis -1 marks a node on a ramp top.
  int NewNode(int plane, const mb_region_t& r, int axis, int coord, int parent) {
    int id = static_cast<int>(tree->nodes.size());
    tree->nodes.push_back({plane, {0, 0}, parent, r, axis, coord});
    return id;
  }

  // A node on a wedge's top: front holds `front`, back is solid.
  int WedgeNode(int wedge, const mb_region_t& r, int parent, const std::function<int(int)>& front) {
    // The wedge's plane index must be filled in before the build; MB_RampWedge leaves it at -1.
    int id = NewNode(g.wedges[static_cast<size_t>(wedge)].plane, r, -1, 0, parent);
    int f = front(id);
    int b = NewLeaf(LABEL_SOLID, r, -1, id);
    tree->nodes[static_cast<size_t>(id)].child[0] = f;
    tree->nodes[static_cast<size_t>(id)].child[1] = b;
    return id;
  }

  // Keeps the first message only. Build carries on after a failure with a solid leaf, and
  // MB_BuildTree reports the failure at the end.
  bool Fail(const std::string& msg) {
    if (error->empty()) *error = msg;
    return false;
  }

  // Returns a child code for region r, which must hold at least one cell. The histograms are
  // shared by all levels of the recursion, so they are read in full before the first recursive
  // call overwrites them.
  int Build(const mb_region_t& r, int parent) {
    int size[3];
    size_t cells = 1;
    for (int a = 0; a < 3; ++a) {
      size[a] = r.hi[a] - r.lo[a];
      cells *= static_cast<size_t>(size[a]);
    }
    for (int a = 0; a < 3; ++a) hist[a].assign(static_cast<size_t>(size[a]) * static_cast<size_t>(numcats), 0);
    int first = -1;
    bool uniform = true;
    for (int k = r.lo[2]; k < r.hi[2]; ++k)
      for (int j = r.lo[1]; j < r.hi[1]; ++j)
        for (int i = r.lo[0]; i < r.hi[0]; ++i) {
          int c = cat[g.Index(i, j, k)];
          if (first < 0) first = c;
          uniform &= c == first;
          // Each cell is counted once per axis, in the slice it lies in, so the split search below
          // needn't visit the cells again.
          hist[0][static_cast<size_t>((i - r.lo[0]) * numcats + c)]++;
          hist[1][static_cast<size_t>((j - r.lo[1]) * numcats + c)]++;
          hist[2][static_cast<size_t>((k - r.lo[2]) * numcats + c)]++;
        }
    if (uniform && first < MB_NUM_LABELS) return NewLeaf(first, r, -1, parent);
    if (uniform && first >= CAT_WEDGE) {
      // Undoes the packing in Category: wedge 2 with base label 1 is CAT_WEDGE + 2 * MB_NUM_LABELS
      // + 1, which divides to 2 with remainder 1.
      int w = (first - CAT_WEDGE) / MB_NUM_LABELS;
      int label = (first - CAT_WEDGE) % MB_NUM_LABELS;
      return WedgeNode(w, r, parent, [&](int id) { return NewLeaf(label, r, w, id); });
    }
    // A larger region of this category falls through and is split further, as its cells may lie
    // under different sets of ramps.
    if (uniform && cells == 1) {
      // One cell under several ramp tops (swollen hulls only).
      if (hull0) {
        Fail("ramps overlap or touch");
        return NewLeaf(LABEL_SOLID, r, -1, parent);
      }
      size_t c = g.Index(r.lo[0], r.lo[1], r.lo[2]);
      std::vector<int> crossing;
      // The grid stores just -2 for such a cell, so the ramps are found again by testing which
      // boxes contain it. Box edges are grid coordinates, so a cell is never partly inside.
      for (size_t w = 0; w < g.wedges.size(); ++w) {
        const mb_wedge_t& wd = g.wedges[w];
        bool inside = true;
        for (int a = 0; a < 3; ++a)
          inside &= g.coords[a][static_cast<size_t>(r.lo[a])] >= wd.lo[a] && g.coords[a][static_cast<size_t>(r.hi[a])] <= wd.hi[a];
        if (inside) crossing.push_back(static_cast<int>(w));
      }
      // Stacks one node per ramp, each in front of the last and with solid behind it. The base
      // label is reached only in front of all the tops, which makes the solid part the union of
      // the ramps.
      std::function<int(size_t, int)> chain = [&](size_t at, int par) -> int {
        if (at == crossing.size()) return NewLeaf(g.base[c], r, -1, par);
        return WedgeNode(crossing[at], r, par, [&](int id) { return chain(at + 1, id); });
      };
      return chain(0, parent);
    }

    // Choose the split.
    int best_axis = -1, best_k = 0;
    // Anything that gets here has at least two cells, so some axis has two slices and a split is
    // found. Both halves are non-empty, so the recursion ends.
    size_t best_cost = SIZE_MAX, best_balance = SIZE_MAX;
    std::vector<size_t> left(static_cast<size_t>(numcats));
    for (int a = 0; a < 3; ++a) {
      if (size[a] < 2) continue;
      std::fill(left.begin(), left.end(), 0);
      size_t nleft = 0;
      size_t per_slice = cells / static_cast<size_t>(size[a]);
      std::vector<size_t> total(static_cast<size_t>(numcats), 0);
      for (int s = 0; s < size[a]; ++s)
        for (int c = 0; c < numcats; ++c) total[static_cast<size_t>(c)] += static_cast<size_t>(hist[a][static_cast<size_t>(s * numcats + c)]);
      for (int k = 1; k < size[a]; ++k) {
        // Moves one slice from right to left, so each cut is priced from running sums.
        for (int c = 0; c < numcats; ++c) left[static_cast<size_t>(c)] += static_cast<size_t>(hist[a][static_cast<size_t>((k - 1) * numcats + c)]);
        nleft += per_slice;
        size_t maxl = 0, maxr = 0;
        for (int c = 0; c < numcats; ++c) {
          maxl = std::max(maxl, left[static_cast<size_t>(c)]);
          maxr = std::max(maxr, total[static_cast<size_t>(c)] - left[static_cast<size_t>(c)]);
        }
        size_t nright = cells - nleft;
        // For slices A A B A, cutting after the first or third costs 1 with balance 2; cutting
        // after the second also costs 1 but with balance 0, and wins. On a full tie the earlier
        // axis and lower coordinate stay.
        size_t cost = (nleft - maxl) + (nright - maxr);
        size_t balance = nleft > nright ? nleft - nright : nright - nleft;
        if (cost < best_cost || (cost == best_cost && balance < best_balance)) {
          best_cost = cost;
          best_balance = balance;
          best_axis = a;
          best_k = r.lo[a] + k;
        }
      }
    }
    int a = best_axis;
    int coord = g.coords[a][static_cast<size_t>(best_k)];
    int id = NewNode(planes->Axial(a, coord), r, a, coord, parent);
    // Axial normals point up the axis, so the front child takes the cells from best_k on and the
    // back child those below it.
    mb_region_t front = r, back = r;
    front.lo[a] = best_k;
    back.hi[a] = best_k;
    int f = Build(front, id);
    int b = Build(back, id);
    // The node is looked up again by index, since building the children may have moved the vector.
    tree->nodes[static_cast<size_t>(id)].child[0] = f;
    tree->nodes[static_cast<size_t>(id)].child[1] = b;
    return id;
  }
};

// Follows the segment a to b down the tree and is true when it meets neither solid nor sky. A
// segment on one side of a plane just moves to that child; one that crosses is cut in two. A point
// exactly on a plane counts as in front.
bool LineClearR(const mb_tree_t& tree, const mb_planes_t& planes, int code, const dvec3& a, const dvec3& b) {
  while (code >= 0) {
    const mb_tnode_t& n = tree.nodes[static_cast<size_t>(code)];
    const mb_plane_t& p = planes[n.plane];
    double t1 = p.normal[0] * a[0] + p.normal[1] * a[1] + p.normal[2] * a[2] - p.dist;
    double t2 = p.normal[0] * b[0] + p.normal[1] * b[1] + p.normal[2] * b[2] - p.dist;
    if (t1 >= 0 && t2 >= 0) {
      code = n.child[0];
    } else if (t1 < 0 && t2 < 0) {
      code = n.child[1];
    } else {
      // The distances fall on different sides here, so the divisor can't be zero. With t1 = 3 and
      // t2 = -1 the cut is at 0.75 of the way.
      double f = t1 / (t1 - t2);
      dvec3 mid;
      for (int i = 0; i < 3; ++i) mid[i] = a[i] + f * (b[i] - a[i]);
      int side = t1 < 0;
      // The half nearer a is tried first, and a blocked one saves the walk through the other.
      return LineClearR(tree, planes, n.child[side], a, mid) && LineClearR(tree, planes, n.child[side ^ 1], mid, b);
    }
  }
  int label = tree.leafs[static_cast<size_t>(-1 - code)].label;
  return label != LABEL_SOLID && label != LABEL_SKY;
}

}  // namespace

// %g gives six significant digits and no trailing zeros: 64.0 becomes "64", while 1234567 becomes
// "1.23457e+06".
std::string MB_FormatNumber(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

std::string MB_FormatVector(const double v[3]) {
  return MB_FormatNumber(v[0]) + " " + MB_FormatNumber(v[1]) + " " + MB_FormatNumber(v[2]);
}

// Returns the index of an equal plane or appends p. The first version added keeps its double
// values, and type isn't compared. A plane facing the other way has another key and gets its own
// entry.
int mb_planes_t::Add(const mb_plane_t& p) {
  std::array<uint64_t, 4> key = {Bits(p.normal[0]), Bits(p.normal[1]), Bits(p.normal[2]), Bits(p.dist)};
  auto it = index_.find(key);
  if (it != index_.end()) return it->second;
  int id = static_cast<int>(planes_.size());
  planes_.push_back(p);
  index_[key] = id;
  return id;
}

// Types 0 to 2 name the axis the plane is square to; the normal is always the positive one.
int mb_planes_t::Axial(int axis, int dist) {
  mb_plane_t p{};
  p.normal[axis] = 1;
  p.dist = dist;
  p.type = axis;
  return Add(p);
}

// Scales the whole-number plane to unit length, dividing normal and distance alike so the plane
// stays put. The type is 3 plus the axis of the largest component, the lower axis on a tie: n =
// (-3, 0, 4) has length 5 and becomes (-0.6, 0, 0.8) with type 5.
int mb_planes_t::Wedge(const mb_wedge_t& w) {
  double len = std::sqrt(static_cast<double>(w.n[0] * w.n[0] + w.n[1] * w.n[1] + w.n[2] * w.n[2]));
  mb_plane_t p{};
  int dominant = 0;
  for (int i = 0; i < 3; ++i) {
    p.normal[i] = static_cast<double>(w.n[i]) / len;
    if (std::fabs(p.normal[i]) > std::fabs(p.normal[dominant])) dominant = i;
  }
  p.dist = static_cast<double>(w.d) / len;
  p.type = 3 + dominant;
  return Add(p);
}

// Gives the cell that starts at coordinate v, or for a box's upper edge the end of its cell range,
// exclusive. This is exact only when v is one of the grid's coordinates.
int mb_grid_t::CellAt(int a, int v) const {
  auto& c = coords[a];
  return static_cast<int>(std::lower_bound(c.begin(), c.end(), v) - c.begin());
}

// A cell the ramp top passes through reports its base label, so callers that need to tell it apart
// must look at cut as well.
int mb_grid_t::Label(size_t c) const {
  if (base[c] == LABEL_SOLID) return LABEL_SOLID;
  if (wedge[c] != -1 && cut[c] == 1) return LABEL_SOLID;
  return base[c];
}

// Cells run between neighbouring box edges, so no box edge falls inside a cell. Boxes are painted
// in list order and a later one replaces both label and owner of an earlier one. Wedges come last
// because they need the final labels.
void MB_PaintGrid(mb_grid_t* g, int background, const std::vector<mb_paintbox_t>& boxes,
                  const std::vector<mb_wedge_t>& wedges) {
  auto clampc = [](int v) { return std::clamp(v, -MB_INF, MB_INF); };
  for (int a = 0; a < 3; ++a) {
    auto& c = g->coords[a];
    c = {-MB_INF, MB_INF};
    for (const mb_paintbox_t& b : boxes) {
      c.push_back(clampc(b.lo[a]));
      c.push_back(clampc(b.hi[a]));
    }
    for (const mb_wedge_t& w : wedges) {
      c.push_back(clampc(w.lo[a]));
      c.push_back(clampc(w.hi[a]));
    }
    std::sort(c.begin(), c.end());
    c.erase(std::unique(c.begin(), c.end()), c.end());
    // One cell fewer than coordinates: a lone box from 0 to 64 gives -MB_INF, 0, 64, MB_INF and so
    // three cells on that axis.
    g->n[a] = static_cast<int>(c.size()) - 1;
  }
  size_t total = static_cast<size_t>(g->n[0]) * static_cast<size_t>(g->n[1]) * static_cast<size_t>(g->n[2]);
  g->base.assign(total, static_cast<int8_t>(background));
  g->owner.assign(total, -1);
  g->wedge.assign(total, -1);
  g->cut.assign(total, 0);
  g->wedges = wedges;
  for (size_t bi = 0; bi < boxes.size(); ++bi) {
    const mb_paintbox_t& b = boxes[bi];
    int lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
      lo[a] = g->CellAt(a, clampc(b.lo[a]));
      hi[a] = g->CellAt(a, clampc(b.hi[a]));
    }
    for (int k = lo[2]; k < hi[2]; ++k)
      for (int j = lo[1]; j < hi[1]; ++j)
        for (int i = lo[0]; i < hi[0]; ++i) {
          size_t c = g->Index(i, j, k);
          g->base[c] = static_cast<int8_t>(b.label);
          g->owner[c] = b.owner;
        }
  }
  for (size_t wi = 0; wi < wedges.size(); ++wi) {
    const mb_wedge_t& w = wedges[wi];
    int lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
      lo[a] = g->CellAt(a, w.lo[a]);
      hi[a] = g->CellAt(a, w.hi[a]);
    }
    for (int k = lo[2]; k < hi[2]; ++k)
      for (int j = lo[1]; j < hi[1]; ++j)
        for (int i = lo[0]; i < hi[0]; ++i) {
          size_t c = g->Index(i, j, k);
          // Solid stays solid whatever ramp lies over it, so it is left without a wedge mark.
          if (g->base[c] == LABEL_SOLID) continue;
          int64_t fmin = INT64_MAX, fmax = INT64_MIN;
          // The plane function is linear, so its extremes over the cell lie at corners.
          // Whole-number arithmetic keeps a corner that touches the plane at exactly 0.
          for (int corner = 0; corner < 8; ++corner) {
            int64_t q[3] = {g->coords[0][static_cast<size_t>(i + (corner & 1))],
                            g->coords[1][static_cast<size_t>(j + ((corner >> 1) & 1))],
                            g->coords[2][static_cast<size_t>(k + ((corner >> 2) & 1))]};
            int64_t f = w.n[0] * q[0] + w.n[1] * q[1] + w.n[2] * q[2] - w.d;
            fmin = std::min(fmin, f);
            fmax = std::max(fmax, f);
          }
          // 1 is wholly under the top, 0 wholly above, 2 cut by it. For n = (-32, 0, 64), d = 0,
          // the cell x 32..64, z 0..16 runs from -2048 to 0 and is 1; x 0..64, z 0..32 runs from
          // -2048 to 2048 and is 2.
          int8_t cut = fmax <= 0 ? 1 : fmin >= 0 ? 0 : 2;
          if (g->wedge[c] == -1) {
            g->wedge[c] = static_cast<int>(wi);
            g->cut[c] = cut;
          } else {
            g->wedge[c] = -2;
            // Being under one ramp is enough to make the cell solid, so 1 beats the others;
            // failing that, 2 beats 0.
            if (cut == 1 || g->cut[c] == 1) g->cut[c] = 1;
            else g->cut[c] = std::max(g->cut[c], cut);
          }
        }
  }
}

// The error string must be empty on entry, as success is judged by it staying empty. Planes are
// added to the list given, so several trees can share it. cell_leaf is filled for hull0 alone,
// with -1 left in solid cells.
bool MB_BuildTree(const mb_grid_t& g, mb_planes_t* planes, bool hull0, mb_tree_t* tree, std::string* error) {
  tree_builder_t b{g, planes, hull0, tree, error, {}, CAT_WEDGE + MB_NUM_LABELS * static_cast<int>(g.wedges.size()), {}};
  size_t total = g.base.size();
  b.cat.resize(total);
  for (size_t c = 0; c < total; ++c) b.cat[c] = b.Category(c);
  tree->nodes.clear();
  tree->leafs.clear();
  if (hull0) tree->cell_leaf.assign(total, -1);
  mb_region_t all{{0, 0, 0}, {g.n[0], g.n[1], g.n[2]}};
  // A grid of one plain category yields a lone leaf, so root may be negative.
  tree->root = b.Build(all, -1);
  return error->empty();
}

bool MB_LineClear(const mb_tree_t& tree, const mb_planes_t& planes, const dvec3& a, const dvec3& b) {
  return LineClearR(tree, planes, tree.root, a, b);
}

// The normal points up out of the sloping top, and d makes the plane pass through the low edge. A
// ramp x 0..64, z 0..32 rising toward +x gives n = (-32, 0, 64), d = 0; rising toward -x it gives
// n = (32, 0, 64), d = 2048. The axis must be 0 or 1 and dir 1 or -1.
mb_wedge_t MB_RampWedge(const mb_ramp_t& r, int index) {
  mb_wedge_t w{};
  for (int i = 0; i < 3; ++i) {
    w.lo[i] = r.lo[i];
    w.hi[i] = r.hi[i];
  }
  int a = r.axis;
  int64_t du = r.hi[a] - r.lo[a], dz = r.hi[2] - r.lo[2];
  int64_t base_u = r.dir > 0 ? r.lo[a] : r.hi[a];
  w.n[a] = -dz * r.dir;
  w.n[2] = du;
  w.d = w.n[a] * base_u + w.n[2] * r.lo[2];
  w.ramp = index;
  w.plane = -1;
  return w;
}

void MB_ExpandWedge(const mb_wedge_t& w, const mb_ramp_t& r, const int m[3], const int M[3], mb_wedge_t* out,
                    std::vector<mb_paintbox_t>* boxes) {
  // The wedge swept by the box [-M, -m] is the wedge moved to the corner
  // that keeps its top highest, plus the box's sweep of the wedge's bottom
  // edge (a slab) and of its high end (a column).
  int a = r.axis, e = 1 - a;
  // With the ramp above, m = -16 and M = 16 along x and m = -24 in z, the shift is -16 along and
  // 24 up, so d becomes 512 + 1536 = 2048.
  int t[3] = {0, 0, 0};
  t[a] = r.dir > 0 ? -M[a] : -m[a];
  t[2] = -m[2];
  *out = w;
  out->lo[a] = w.lo[a] + t[a];
  out->hi[a] = w.hi[a] + t[a];
  out->lo[2] = w.lo[2] + t[2];
  out->hi[2] = w.hi[2] + t[2];
  // Across the slope the plane doesn't change, so the wedge can simply be widened by the full
  // sweep.
  out->lo[e] = w.lo[e] - M[e];
  out->hi[e] = w.hi[e] - m[e];
  out->d = w.d + w.n[a] * t[a] + w.n[2] * t[2];
  mb_paintbox_t slab{}, column{};
  slab.label = column.label = LABEL_SOLID;
  slab.owner = column.owner = -1;
  slab.lo[e] = column.lo[e] = w.lo[e] - M[e];
  slab.hi[e] = column.hi[e] = w.hi[e] - m[e];
  // In that example the wedge now covers x -16..48, and the slab runs under it from -16 to 80, its
  // top meeting the wedge's bottom at z = 24.
  slab.lo[a] = w.lo[a] - M[a];
  slab.hi[a] = w.hi[a] - m[a];
  slab.lo[2] = w.lo[2] - M[2];
  slab.hi[2] = w.lo[2] - m[2];
  // The column starts where the moved wedge ends, covering x 48..80 in the example, and reaches
  // its full height.
  int high = r.dir > 0 ? w.hi[a] : w.lo[a];
  column.lo[a] = high - M[a];
  column.hi[a] = high - m[a];
  column.lo[2] = w.lo[2] - M[2];
  column.hi[2] = w.hi[2] - m[2];
  for (const mb_paintbox_t& b : {slab, column}) {
    bool empty = false;
    // A hull without size has m equal to M, which makes both boxes flat; they are left out and the
    // wedge comes through unmoved.
    for (int i = 0; i < 3; ++i) empty |= b.lo[i] >= b.hi[i];
    if (!empty) boxes->push_back(b);
  }
}

// Keeps the part where sign * (n.p - d) is not negative, so sign 1 keeps the front and -1 the
// back. Point order is preserved. The result is empty when nothing with area is left.
polygon_t MB_ClipPolygon(const polygon_t& poly, const double n[3], double d, double sign) {
  constexpr double EPS = 1e-7;
  polygon_t out;
  size_t count = poly.size();
  for (size_t i = 0; i < count; ++i) {
    const dvec3& p = poly[i];
    const dvec3& q = poly[(i + 1) % count];
    double fp = sign * (n[0] * p[0] + n[1] * p[1] + n[2] * p[2] - d);
    double fq = sign * (n[0] * q[0] + n[1] * q[1] + n[2] * q[2] - d);
    if (fp >= -EPS) out.push_back(p);
    // A point within EPS of the plane is kept as it is and makes no crossing, which avoids a
    // second point almost on top of it. With fp = 2 and fq = -6 the new point lies a quarter of
    // the way along.
    if ((fp > EPS && fq < -EPS) || (fp < -EPS && fq > EPS)) {
      double f = fp / (fp - fq);
      dvec3 m;
      for (int k = 0; k < 3; ++k) m[k] = p[k] + f * (q[k] - p[k]);
      out.push_back(m);
    }
  }
  // Drop repeated points and anything without area.
  polygon_t clean;
  for (const dvec3& p : out) {
    if (!clean.empty()) {
      const dvec3& l = clean.back();
      if (std::fabs(l[0] - p[0]) < 1e-6 && std::fabs(l[1] - p[1]) < 1e-6 && std::fabs(l[2] - p[2]) < 1e-6) continue;
    }
    clean.push_back(p);
  }
  // The loop above compares neighbours only, so the last point may still repeat the first across
  // the closing edge.
  while (clean.size() > 1) {
    const dvec3& f = clean.front();
    const dvec3& l = clean.back();
    if (std::fabs(l[0] - f[0]) < 1e-6 && std::fabs(l[1] - f[1]) < 1e-6 && std::fabs(l[2] - f[2]) < 1e-6) clean.pop_back();
    else break;
  }
  if (clean.size() < 3) return {};
  double area[3] = {0, 0, 0};
  for (size_t i = 0; i < clean.size(); ++i) {
    const dvec3& p = clean[i];
    const dvec3& q = clean[(i + 1) % clean.size()];
    // Summed over the edges this gives a vector along the normal with twice the area as its
    // length: a unit square gives 2. Slivers with an area under 0.0005 are therefore dropped.
    area[0] += (p[1] - q[1]) * (p[2] + q[2]);
    area[1] += (p[2] - q[2]) * (p[0] + q[0]);
    area[2] += (p[0] - q[0]) * (p[1] + q[1]);
  }
  if (std::sqrt(area[0] * area[0] + area[1] * area[1] + area[2] * area[2]) < 1e-3) return {};
  return clean;
}
