// The collision model: loading a map file into the tables the simulation
// walks, and every query on them.
//
// Loading checks everything a later walk would trust (plane numbers,
// children, the shape of the node graphs, the models' head nodes,
// visibility offsets and counts; the list is in cmodel.h) so that the hot
// queries (point contents, traces) run without checks beyond the clip-node
// range test that the hull walks make, and that test never fails on a
// loaded map's own hulls.
#include "sim/cmodel.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/checksum.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/fs.h"
#include "core/host.h"
#include "core/hunk.h"
#include "core/sys.h"
#include "core/text.h"

bool map_halflife = false;
cvar_t sv_halflifebsp{"sv_halflifebsp", "0", CVAR_ROM};

namespace {

constexpr int MAX_MAP_NAME = 64;
constexpr int LOADNAME_SIZE = 32;

char map_name[MAX_MAP_NAME];
char loadname[LOADNAME_SIZE];

int numplanes;
cplane_t* map_planes;
int numnodes;
cnode_t* map_nodes;
int numleafs;
cleaf_t* map_leafs;
int numclipnodes;
dclipnode_t* map_clipnodes;
dclipnode_t* hull0_clipnodes;
int numcmodels;
cmodel_t map_cmodels[MAX_MAP_MODELS];
int visleafs;
int rowlongs;  // 32-bit words per PVS/PHS row
uint8_t* map_pvs;
uint8_t* map_phs;
char* map_entitystring;
uint32_t map_checksum;
uint32_t map_checksum2;

uint8_t allvis[CM_ALLVIS_BYTES];
uint8_t fatpvs[CM_ALLVIS_BYTES];

dclipnode_t box_clipnodes[6];
cplane_t box_planes[6];
hull_t box_hull;

// The loading context: the file being read, its name and its header, and
// the shapes of its node and clip-node graphs for the checks of the models.
std::span<const uint8_t> cmod_file;
const char* cmod_name = "";
dheader_t cmod_header;
bsp_graph_shape_t cmod_node_shape;
bsp_graph_shape_t cmod_clip_shape;

// The checksum table of CM_FixMapChecksum: dm6 was built twice with the
// same play area; clients holding either build must match the server.
struct checksum_fix_t {
  const char* mapname;
  uint32_t variant;   // checksum2 of the other build
  uint32_t standard;  // checksum2 reported in its place
};
constexpr checksum_fix_t checksum_fixes[] = {
    {"dm6", 0x52A4C0DEu, 0x7B1E39F5u},
};

// Hunk memory for the map, refused with a Host_Error rather than a fatal
// hunk failure when a file's counts ask for more than is free.
template <typename T>
T* CM_HunkArray(int64_t count) {
  if (count < 1) count = 1;
  int64_t bytes = count * static_cast<int64_t>(sizeof(T));
  int64_t avail = static_cast<int64_t>(Hunk_Size()) - Hunk_LowUsed() - Hunk_HighUsed() - 64;
  if (bytes > avail) Host_Error("CM_LoadMap: not enough memory for %s", cmod_name);
  T* p = static_cast<T*>(Hunk_Alloc(static_cast<int>(bytes), loadname));
  for (int64_t i = 0; i < count; ++i) std::construct_at(p + i);
  return p;
}

std::span<const uint8_t> CM_Lump(int lump) { return BSP_Lump(cmod_file, cmod_header, lump); }

int CM_LumpRecords(int lump, int recsize) {
  int n = BSP_LumpCount(cmod_header, lump, recsize);
  if (n < 0) Host_Error("CM_LoadMap: funny lump size");
  return n;
}

uint8_t CM_SignbitsOf(const float normal[3]) {
  uint8_t bits = 0;
  for (int j = 0; j < 3; ++j)
    if (normal[j] < 0) bits |= static_cast<uint8_t>(1 << j);
  return bits;
}

void CM_LoadPlanes(const char* name) {
  auto lump = CM_Lump(LUMP_PLANES);
  numplanes = CM_LumpRecords(LUMP_PLANES, DPLANE_SIZE);
  map_planes = CM_HunkArray<cplane_t>(numplanes);
  for (int i = 0; i < numplanes; ++i) {
    dplane_t in = BSP_ReadPlane(lump, i);
    // A plane that is not a number puts every point on both sides of it.
    if (!std::isfinite(in.normal[0]) || !std::isfinite(in.normal[1]) || !std::isfinite(in.normal[2]) ||
        !std::isfinite(in.dist))
      Host_Error("CM_LoadMap: %s has a bad plane", name);
    cplane_t* out = &map_planes[i];
    for (int j = 0; j < 3; ++j) out->normal[j] = in.normal[j];
    out->dist = in.dist;
    out->type = static_cast<uint8_t>(in.type);
    out->signbits = CM_SignbitsOf(in.normal);
  }
}

void CM_LoadLeafs(const char* name) {
  auto lump = CM_Lump(LUMP_LEAFS);
  numleafs = CM_LumpRecords(LUMP_LEAFS, DLEAF_SIZE);
  map_leafs = CM_HunkArray<cleaf_t>(numleafs);
  for (int i = 0; i < numleafs; ++i) {
    dleaf_t in = BSP_ReadLeaf(lump, i);
    // Leaf contents end up as clip-node children of hull 0 and tell nodes
    // from leafs, so they must be negative 16-bit values.
    if (in.contents >= 0 || in.contents < INT16_MIN) Host_Error("CM_LoadMap: %s has a bad leaf contents", name);
    map_leafs[i].contents = in.contents;
    for (int j = 0; j < NUM_AMBIENTS; ++j) map_leafs[i].ambient_sound_level[j] = in.ambient_level[j];
  }
}

void CM_SetParent(cnode_t* node, cnode_t* parent) {
  // Iterative form of the walk from the root down; the depth is bounded at
  // load but a stack of pending nodes costs less than deep recursion.
  std::vector<std::pair<cnode_t*, cnode_t*>> pending{{node, parent}};
  while (!pending.empty()) {
    auto [n, p] = pending.back();
    pending.pop_back();
    n->parent = p;
    for (cbspitem_t* c : n->children)
      if (c->contents >= 0) pending.push_back({static_cast<cnode_t*>(c), n});
  }
}

void CM_LoadNodes(const char* name) {
  auto lump = CM_Lump(LUMP_NODES);
  numnodes = CM_LumpRecords(LUMP_NODES, DNODE_SIZE);
  map_nodes = CM_HunkArray<cnode_t>(numnodes);
  std::vector<int> children(static_cast<size_t>(numnodes) * 2);
  std::vector<uint8_t> referenced(static_cast<size_t>(numnodes), 0);
  for (int i = 0; i < numnodes; ++i) {
    dnode_t in = BSP_ReadNode(lump, i);
    if (in.planenum < 0 || in.planenum >= numplanes) Host_Error("CM_LoadMap: %s has a bad plane number", name);
    cnode_t* out = &map_nodes[i];
    out->contents = 0;
    out->parent = nullptr;
    out->plane = &map_planes[in.planenum];
    for (int j = 0; j < 2; ++j) {
      int c = in.children[j];
      if (c >= 0) {
        // Box walks visit both sides of a node, so a node shared by two
        // parents would make them exponential: nodes must form trees.
        if (c >= numnodes || referenced[static_cast<size_t>(c)]) Host_Error("CM_LoadMap: %s has a bad node child", name);
        referenced[static_cast<size_t>(c)] = 1;
        out->children[j] = &map_nodes[c];
      } else {
        int leaf = -1 - c;
        if (leaf >= numleafs) Host_Error("CM_LoadMap: %s has a bad node child", name);
        out->children[j] = &map_leafs[leaf];
      }
      children[static_cast<size_t>(i) * 2 + j] = c;
    }
  }
  if (!BSP_GraphShape(numnodes, CM_MAX_TREE_DEPTH, [&](int n, int k) { return children[static_cast<size_t>(n) * 2 + k]; },
                      &cmod_node_shape))
    Host_Error("CM_LoadMap: %s has a cyclic or too deep node tree", name);
  if (numnodes > 0) CM_SetParent(&map_nodes[0], nullptr);
}

void CM_LoadClipnodes(const char* name) {
  auto lump = CM_Lump(LUMP_CLIPNODES);
  numclipnodes = CM_LumpRecords(LUMP_CLIPNODES, DCLIPNODE_SIZE);
  map_clipnodes = CM_HunkArray<dclipnode_t>(numclipnodes);
  for (int i = 0; i < numclipnodes; ++i) {
    dclipnode_t in = BSP_ReadClipnode(lump, i);
    if (in.planenum < 0 || in.planenum >= numplanes) Host_Error("CM_LoadMap: %s has a bad plane number", name);
    for (int16_t c : in.children)
      if (c >= numclipnodes) Host_Error("CM_LoadMap: %s has a bad clip node child", name);
    map_clipnodes[i] = in;
  }
  if (!BSP_GraphShape(numclipnodes, CM_MAX_TREE_DEPTH, [&](int n, int k) { return static_cast<int>(map_clipnodes[n].children[k]); },
                      &cmod_clip_shape))
    Host_Error("CM_LoadMap: %s has a cyclic or too deep clip node tree", name);
  // Clip nodes may be shared (a file may merge equal subtrees), but a
  // trace enters both sides of a node it crosses, so each sharing doubles
  // the walk below it: a few bent children make one trace run for hours.
  // Every visit may also query a point down the rest of the graph.
  for (size_t i = 0; i < cmod_clip_shape.walk.size(); ++i)
    if (cmod_clip_shape.walk[i] * cmod_clip_shape.height[i] > CM_MAX_TRACE_WORK)
      Host_Error("CM_LoadMap: %s has a clip node graph too costly to trace", name);
}

// A hull's walks never leave firstclipnode..lastclipnode (the head node up
// to the last node) when its head node is below the count and nothing it
// reaches lies below it. A negative head node is a contents code.
bool CM_HeadNodeIsGood(int32_t head, const bsp_graph_shape_t& shape) {
  if (head < 0) return true;
  if (static_cast<size_t>(head) >= shape.lowest.size()) return false;
  return shape.lowest[static_cast<size_t>(head)] >= head;
}

void CM_LoadEntities() {
  auto lump = CM_Lump(LUMP_ENTITIES);
  if (lump.empty()) {
    map_entitystring = nullptr;
    return;
  }
  // The copy ends with a NUL whatever the file holds.
  map_entitystring = CM_HunkArray<char>(static_cast<int64_t>(lump.size()) + 1);
  std::memcpy(map_entitystring, lump.data(), lump.size());
  map_entitystring[lump.size()] = 0;
}

void CM_LoadSubmodels(const char* name) {
  auto lump = CM_Lump(LUMP_MODELS);
  int count = CM_LumpRecords(LUMP_MODELS, DMODEL_SIZE);
  if (count < 1) Host_Error("Map with no models");
  if (count > MAX_MAP_MODELS) Host_Error("Map has too many models");
  numcmodels = count;
  for (int i = 0; i < count; ++i) {
    dmodel_t in = BSP_ReadModel(lump, i);
    // Version 29 has no hull 3: nothing queries it, so its root is left as
    // the file has it.
    for (int h = 0; h < (map_halflife ? MAX_MAP_HULLS : 3); ++h)
      if (!CM_HeadNodeIsGood(in.headnode[h], h == 0 ? cmod_node_shape : cmod_clip_shape))
        Host_Error("CM_LoadMap: %s has a bad head node (model %i, hull %i)", name, i, h);
    cmodel_t* out = &map_cmodels[i];
    for (int j = 0; j < 3; ++j) {
      out->mins[j] = in.mins[j] - 1;
      out->maxs[j] = in.maxs[j] + 1;
      out->origin[j] = in.origin[j];
    }
    for (int h = 0; h < MAX_MAP_HULLS; ++h) {
      hull_t* hull = &out->hulls[h];
      hull->clipnodes = map_clipnodes;
      hull->planes = map_planes;
      hull->firstclipnode = in.headnode[h];
      hull->lastclipnode = numclipnodes - 1;
      VectorClear(hull->clip_mins);
      VectorClear(hull->clip_maxs);
    }
    if (map_halflife) {
      VectorSet(out->hulls[1].clip_mins, -16, -16, -32);
      VectorSet(out->hulls[1].clip_maxs, 16, 16, 32);
      VectorSet(out->hulls[2].clip_mins, -32, -32, -32);
      VectorSet(out->hulls[2].clip_maxs, 32, 32, 32);
      VectorSet(out->hulls[3].clip_mins, -16, -16, -18);
      VectorSet(out->hulls[3].clip_maxs, 16, 16, 18);
    } else {
      VectorSet(out->hulls[1].clip_mins, -16, -16, -24);
      VectorSet(out->hulls[1].clip_maxs, 16, 16, 32);
      VectorSet(out->hulls[2].clip_mins, -32, -32, -24);
      VectorSet(out->hulls[2].clip_maxs, 32, 32, 64);
    }
    if (i == 0) {
      if (in.visleafs < 0 || in.visleafs >= numleafs || in.visleafs > MAX_VIS_LEAFS)
        Host_Error("CM_LoadMap: %s has a bad visleafs count", name);
      visleafs = in.visleafs;
    }
  }
}

void CM_MakeHull0() {
  hull0_clipnodes = CM_HunkArray<dclipnode_t>(numnodes);
  for (int i = 0; i < numnodes; ++i) {
    const cnode_t* in = &map_nodes[i];
    dclipnode_t* out = &hull0_clipnodes[i];
    out->planenum = static_cast<int32_t>(in->plane - map_planes);
    for (int j = 0; j < 2; ++j) {
      const cbspitem_t* c = in->children[j];
      out->children[j] = static_cast<int16_t>(c->contents < 0 ? c->contents
                                                              : static_cast<const cnode_t*>(c) - map_nodes);
    }
  }
  for (int i = 0; i < numcmodels; ++i) {
    hull_t* hull = &map_cmodels[i].hulls[0];
    hull->clipnodes = hull0_clipnodes;
    hull->lastclipnode = numnodes - 1;
  }
}

void CM_LoadVisibility(const char* name) {
  rowlongs = (visleafs + 31) / 32;
  int rowbytes = rowlongs * 4;
  map_pvs = CM_HunkArray<uint8_t>(static_cast<int64_t>(visleafs) * rowbytes);
  auto vis = CM_Lump(LUMP_VISIBILITY);
  if (vis.empty()) {
    std::memset(map_pvs, 0xff, static_cast<size_t>(visleafs) * static_cast<size_t>(rowbytes));
    return;
  }
  auto leafs = CM_Lump(LUMP_LEAFS);
  int decoded = (visleafs + 7) / 8;
  for (int i = 0; i < visleafs; ++i) {
    uint8_t* row = map_pvs + static_cast<size_t>(i) * static_cast<size_t>(rowbytes);
    int32_t ofs = BSP_ReadLeaf(leafs, i + 1).visofs;
    if (ofs == -1) {
      std::memset(row, 0xff, static_cast<size_t>(rowbytes));
      continue;
    }
    if (ofs < 0 || static_cast<size_t>(ofs) >= vis.size()) Host_Error("CM_LoadMap: %s has a bad visibility offset", name);
    BSP_DecompressVis(vis, ofs, row, decoded);
  }
}

void CM_CalcPHS() {
  int rowbytes = rowlongs * 4;
  map_phs = CM_HunkArray<uint8_t>(static_cast<int64_t>(visleafs) * rowbytes);
  for (int i = 0; i < visleafs; ++i) {
    const uint8_t* seen = map_pvs + static_cast<size_t>(i) * static_cast<size_t>(rowbytes);
    uint8_t* dest = map_phs + static_cast<size_t>(i) * static_cast<size_t>(rowbytes);
    std::memcpy(dest, seen, static_cast<size_t>(rowbytes));
    for (int k = 0; k < visleafs; ++k) {
      if (!(seen[k >> 3] & (1 << (k & 7)))) continue;
      const uint8_t* other = map_pvs + static_cast<size_t>(k) * static_cast<size_t>(rowbytes);
      for (int b = 0; b < rowbytes; ++b) dest[b] |= other[b];
    }
  }
}

void CM_ClearState() {
  map_name[0] = 0;
  numplanes = numnodes = numleafs = numclipnodes = numcmodels = 0;
  map_planes = nullptr;
  map_nodes = nullptr;
  map_leafs = nullptr;
  map_clipnodes = nullptr;
  hull0_clipnodes = nullptr;
  map_pvs = map_phs = nullptr;
  map_entitystring = nullptr;
  visleafs = rowlongs = 0;
  // The fat row is used only up to the row length, but what lies past it
  // must not outlive the map.
  std::memset(fatpvs, 0, sizeof fatpvs);
  cmod_node_shape = {};
  cmod_clip_shape = {};
}

cmodel_t* CM_LoadLoaded(uint32_t* checksum, uint32_t* checksum2) {
  if (checksum) *checksum = map_checksum;
  if (checksum2) *checksum2 = map_checksum2;
  return &map_cmodels[0];
}

void CM_AddFatPVS(const cbspitem_t* item, const vec3_t org, int fatbytes) {
  while (item->contents >= 0) {
    const cnode_t* node = static_cast<const cnode_t*>(item);
    float d = DotProduct(org, node->plane->normal) - node->plane->dist;
    if (d > 8) {
      item = node->children[0];
    } else if (d < -8) {
      item = node->children[1];
    } else {
      CM_AddFatPVS(node->children[0], org, fatbytes);
      item = node->children[1];
    }
  }
  if (item->contents == CONTENTS_SOLID) return;
  const uint8_t* row = CM_LeafPVS(static_cast<const cleaf_t*>(item));
  for (int i = 0; i < fatbytes; ++i) fatpvs[i] |= row[i];
}

struct touch_state_t {
  vec3_t mins, maxs;
  int* list;
  int count;
  int max;
  int topnode;
};

void CM_FindTouchedLeafsR(touch_state_t& st, const cbspitem_t* item) {
  while (item->contents >= 0) {
    const cnode_t* node = static_cast<const cnode_t*>(item);
    const cplane_t* plane = node->plane;
    int sides;
    if (plane->type < 3) {
      if (st.mins[plane->type] >= plane->dist) sides = 1;
      else if (st.maxs[plane->type] <= plane->dist) sides = 2;
      else sides = 3;
    } else {
      sides = BoxOnPlaneSide(st.mins, st.maxs, plane);
    }
    if (sides == 1) {
      item = node->children[0];
    } else if (sides == 2) {
      item = node->children[1];
    } else {
      if (st.topnode == -1) st.topnode = static_cast<int>(node - map_nodes);
      CM_FindTouchedLeafsR(st, node->children[0]);
      item = node->children[1];
    }
  }
  if (item->contents == CONTENTS_SOLID) return;
  if (st.count >= st.max) return;
  st.list[st.count++] = CM_Leafnum(static_cast<const cleaf_t*>(item));
}

// Step by which a split point inside solid is moved back, in double as the
// epsilon (a float 0.1f would round differently).
constexpr double TRACE_BACKOFF = 0.1;

bool RecursiveHullTrace(const hull_t* hull, trace_t* trace, int num, float p1f, float p2f, const vec3_t p1,
                        const vec3_t p2) {
  if (num < 0) {
    if (num == CONTENTS_SOLID) {
      trace->startsolid = true;
    } else {
      trace->allsolid = false;
      if (num == CONTENTS_EMPTY) trace->inopen = true;
      else trace->inwater = true;
    }
    return true;
  }
  if (num < hull->firstclipnode || num > hull->lastclipnode) Sys_Error("RecursiveHullTrace: bad node number");

  const dclipnode_t* node = hull->clipnodes + num;
  const cplane_t* plane = hull->planes + node->planenum;
  float t1, t2;
  if (plane->type < 3) {
    t1 = p1[plane->type] - plane->dist;
    t2 = p2[plane->type] - plane->dist;
  } else {
    t1 = DotProduct(plane->normal, p1) - plane->dist;
    t2 = DotProduct(plane->normal, p2) - plane->dist;
  }
  if (t1 >= 0 && t2 >= 0) return RecursiveHullTrace(hull, trace, node->children[0], p1f, p2f, p1, p2);
  if (t1 < 0 && t2 < 0) return RecursiveHullTrace(hull, trace, node->children[1], p1f, p2f, p1, p2);

  // t1 - t2 is a float difference; the epsilon and the quotient are double.
  float frac = static_cast<float>(t1 < 0 ? (t1 + DIST_EPSILON) / (t1 - t2) : (t1 - DIST_EPSILON) / (t1 - t2));
  if (frac < 0) frac = 0;
  if (frac > 1) frac = 1;
  float midf = p1f + (p2f - p1f) * frac;
  vec3_t mid;
  for (int i = 0; i < 3; ++i) mid[i] = p1[i] + frac * (p2[i] - p1[i]);
  int side = t1 < 0;

  if (!RecursiveHullTrace(hull, trace, node->children[side], p1f, midf, p1, mid)) return false;
  if (CM_HullPointContents(hull, node->children[side ^ 1], mid) != CONTENTS_SOLID)
    return RecursiveHullTrace(hull, trace, node->children[side ^ 1], midf, p2f, mid, p2);
  if (trace->allsolid) return false;  // never got out of the solid area

  if (!side) {
    VectorCopy(plane->normal, trace->plane.normal);
    trace->plane.dist = plane->dist;
  } else {
    VectorNegate(plane->normal, trace->plane.normal);
    trace->plane.dist = -plane->dist;
  }
  while (CM_HullPointContents(hull, hull->firstclipnode, mid) == CONTENTS_SOLID) {
    // The far side is solid but the split point fell inside: back it off.
    // A fraction that is not a number (a point or a box that is not) never
    // passes 0 and would back off for ever: it stops here as well.
    frac = static_cast<float>(frac - TRACE_BACKOFF);
    if (!(frac >= 0)) {
      trace->fraction = midf;
      VectorCopy(mid, trace->endpos);
      Com_DevPrint("backup past 0\n");
      return false;
    }
    midf = p1f + (p2f - p1f) * frac;
    for (int i = 0; i < 3; ++i) mid[i] = p1[i] + frac * (p2[i] - p1[i]);
  }
  trace->fraction = midf;
  VectorCopy(mid, trace->endpos);
  return false;
}

void CM_InitBoxHull() {
  box_hull.clipnodes = box_clipnodes;
  box_hull.planes = box_planes;
  box_hull.firstclipnode = 0;
  box_hull.lastclipnode = 5;
  for (int i = 0; i < 6; ++i) {
    box_clipnodes[i].planenum = i;
    int side = i & 1;
    box_clipnodes[i].children[side] = CONTENTS_EMPTY;
    box_clipnodes[i].children[side ^ 1] = static_cast<int16_t>(i != 5 ? i + 1 : CONTENTS_SOLID);
    cplane_t* p = &box_planes[i];
    *p = cplane_t{};
    p->type = static_cast<uint8_t>(i >> 1);
    p->normal[i >> 1] = 1;
  }
}

}  // namespace

void CM_Init() {
  std::memset(allvis, 0xff, sizeof allvis);
  CM_InitBoxHull();
}

cmodel_t* CM_LoadMapFromMemory(const char* name, std::span<const uint8_t> file, bool clientload, uint32_t* checksum,
                               uint32_t* checksum2) {
  if (map_name[0]) return CM_LoadLoaded(checksum, checksum2);
  CM_ClearState();
  Path_BaseName(name, loadname, sizeof loadname);
  cmod_file = file;
  cmod_name = name;

  bsp_reader_t r(file);
  int32_t version = r.Long();
  if (version != BSPVERSION && version != HL_BSPVERSION)
    Host_Error("CM_LoadMap: %s has wrong version number (%i should be %i)", name, version, BSPVERSION);
  map_halflife = version == HL_BSPVERSION;
  if (!clientload) {
    if (Cvar_FindVar(sv_halflifebsp.name) != &sv_halflifebsp) Cvar_Register(&sv_halflifebsp);
    Cvar_ForceSet(&sv_halflifebsp, map_halflife ? "1" : "0");
  }
  if (!BSP_ReadHeader(file, &cmod_header)) Host_Error("CM_LoadMap: %s is too short", name);
  if (BSP_FindBadLump(cmod_header, file.size()) >= 0) Host_Error("CM_LoadMap: %s has a lump outside the file", name);

  map_checksum = map_checksum2 = 0;
  for (int i = 1; i < HEADER_LUMPS; ++i) {
    auto lump = CM_Lump(i);
    uint32_t c = Com_BlockChecksum(lump.data(), static_cast<int>(lump.size()));
    map_checksum ^= c;
    if (i == LUMP_VISIBILITY || i == LUMP_NODES || i == LUMP_LEAFS) continue;
    map_checksum2 ^= c;
  }

  CM_LoadPlanes(name);
  CM_LoadLeafs(name);
  CM_LoadNodes(name);
  CM_LoadClipnodes(name);
  CM_LoadEntities();
  CM_LoadSubmodels(name);
  CM_MakeHull0();
  CM_LoadVisibility(name);
  if (!clientload) CM_CalcPHS();

  Str_Copy(map_name, name);
  cmod_file = {};
  cmod_name = "";
  cmod_node_shape = {};
  cmod_clip_shape = {};
  return CM_LoadLoaded(checksum, checksum2);
}

cmodel_t* CM_LoadMap(const char* name, bool clientload, uint32_t* checksum, uint32_t* checksum2) {
  if (map_name[0]) return CM_LoadLoaded(checksum, checksum2);
  auto* buf = static_cast<const uint8_t*>(FS_LoadToHunk(name));
  if (!buf) Host_Error("CM_LoadMap: %s not found", name);
  return CM_LoadMapFromMemory(name, std::span<const uint8_t>(buf, static_cast<size_t>(fs_filesize)), clientload,
                              checksum, checksum2);
}

void CM_InvalidateMap() { CM_ClearState(); }

const char* CM_MapName() { return map_name; }

cmodel_t* CM_InlineModel(const char* name) {
  if (!name || name[0] != '*') Host_Error("CM_InlineModel: bad name");
  errno = 0;
  char* end = nullptr;
  long num = std::strtol(name + 1, &end, 10);
  if (errno == ERANGE || num < 1 || num >= numcmodels) Host_Error("CM_InlineModel: bad number");
  return &map_cmodels[num];
}

int CM_NumInlineModels() { return numcmodels; }

const char* CM_EntityString() { return map_entitystring; }

int CM_HullPointContents(const hull_t* hull, int num, const vec3_t p) {
  while (num >= 0) {
    if (num < hull->firstclipnode || num > hull->lastclipnode) Sys_Error("CM_HullPointContents: bad node number");
    const dclipnode_t* node = hull->clipnodes + num;
    const cplane_t* plane = hull->planes + node->planenum;
    float d = plane->type < 3 ? p[plane->type] - plane->dist : DotProduct(plane->normal, p) - plane->dist;
    num = d >= 0 ? node->children[0] : node->children[1];
  }
  return num;
}

trace_t CM_HullTrace(const hull_t* hull, const vec3_t start, const vec3_t end) {
  trace_t trace{};
  trace.fraction = 1;
  trace.allsolid = true;
  VectorCopy(end, trace.endpos);
  RecursiveHullTrace(hull, &trace, hull->firstclipnode, 0, 1, start, end);
  return trace;
}

cleaf_t* CM_PointInLeaf(const vec3_t p) {
  if (numnodes == 0) Host_Error("CM_PointInLeaf: numnodes == 0");
  const cbspitem_t* item = &map_nodes[0];
  while (item->contents >= 0) {
    const cnode_t* node = static_cast<const cnode_t*>(item);
    float d = DotProduct(p, node->plane->normal) - node->plane->dist;
    item = d > 0 ? node->children[0] : node->children[1];
  }
  return const_cast<cleaf_t*>(static_cast<const cleaf_t*>(item));
}

int CM_Leafnum(const cleaf_t* leaf) { return static_cast<int>(leaf - map_leafs); }

int CM_LeafAmbientLevel(const cleaf_t* leaf, int ambient_channel) {
  if (ambient_channel < 0 || ambient_channel >= NUM_AMBIENTS) return 0;
  return leaf->ambient_sound_level[ambient_channel];
}

const uint8_t* CM_LeafPVS(const cleaf_t* leaf) {
  int n = CM_Leafnum(leaf);
  // Leafs past the visible ones (those of inline models) have no row.
  if (n <= 0 || n - 1 >= visleafs || !map_pvs) return allvis;
  return map_pvs + static_cast<size_t>(n - 1) * static_cast<size_t>(rowlongs) * 4;
}

const uint8_t* CM_LeafPHS(const cleaf_t* leaf) {
  int n = CM_Leafnum(leaf);
  if (n <= 0 || n - 1 >= visleafs || !map_phs) return allvis;
  return map_phs + static_cast<size_t>(n - 1) * static_cast<size_t>(rowlongs) * 4;
}

const uint8_t* CM_FatPVS(const vec3_t org) {
  // The row is the table's row, 4 x rowlongs bytes; (visleafs + 31) / 8
  // would read past the end of the last row.
  int fatbytes = rowlongs * 4;
  if (numnodes == 0) return allvis;
  std::memset(fatpvs, 0, static_cast<size_t>(fatbytes));
  CM_AddFatPVS(&map_nodes[0], org, fatbytes);
  return fatpvs;
}

int CM_FindTouchedLeafs(const vec3_t mins, const vec3_t maxs, int leafs[], int maxleafs, int headnode, int* topnode) {
  touch_state_t st;
  VectorCopy(mins, st.mins);
  VectorCopy(maxs, st.maxs);
  st.list = leafs;
  st.count = 0;
  st.max = maxleafs;
  st.topnode = -1;
  if (headnode >= 0 && headnode < numnodes) CM_FindTouchedLeafsR(st, &map_nodes[headnode]);
  if (topnode) *topnode = st.topnode;
  return st.count;
}

hull_t* CM_HullForBox(const vec3_t mins, const vec3_t maxs) {
  box_planes[0].dist = maxs[0];
  box_planes[1].dist = mins[0];
  box_planes[2].dist = maxs[1];
  box_planes[3].dist = mins[1];
  box_planes[4].dist = maxs[2];
  box_planes[5].dist = mins[2];
  return &box_hull;
}

uint32_t CM_FixMapChecksum(const char* mapname, uint32_t checksum2) {
  for (const checksum_fix_t& f : checksum_fixes) {
    if (std::strcmp(mapname, f.mapname) == 0 && checksum2 == f.variant) {
      checksum2 = f.standard;
      break;
    }
  }
  Com_DevPrint("Map checksum (%s): 0x%x\n", mapname, checksum2);
  return checksum2;
}

int CM_NumLeafs() { return numleafs; }
int CM_NumNodes() { return numnodes; }
int CM_NumClipnodes() { return numclipnodes; }
int CM_VisLeafs() { return visleafs; }
int CM_RowBytes() { return rowlongs * 4; }
cleaf_t* CM_LeafNum(int n) { return n >= 0 && n < numleafs ? &map_leafs[n] : nullptr; }
