// The collision model: the loaded map as the simulation sees it (planes,
// BSP nodes and leafs, clip-node hulls, inline models, visibility), and the
// questions asked of it: point contents per hull, hull traces, leaf lookup,
// potentially visible and hearable sets.
//
// One map is loaded per process and shared by the local server and the
// client: a CM_LoadMap while a map is loaded returns that map. All arrays
// live on the hunk under the map's base name; CM_InvalidateMap forgets them
// before the hunk is freed.
//
// What load checks. A file that breaks any of these is refused with a
// Host_Error whose message starts "CM_LoadMap: " (or is "Map with no
// models" / "Map has too many models"), and no map is loaded after it:
//  1. The file: version 29 or 30, a whole header, every lump inside the
//     file, the planes, leafs, nodes, clip nodes and models lumps whole
//     numbers of records, 1 to MAX_MAP_MODELS models, and room on the hunk.
//  2. Numbers: every plane's normal and distance are finite; every plane
//     number is below numplanes; every leaf's contents is a negative
//     16-bit value; every node child is a node below numnodes or a leaf
//     below numleafs; every clip-node child is a clip node below
//     numclipnodes or a (negative) contents code.
//  3. Shapes: the node and clip-node graphs have no cycle and no path of
//     more than CM_MAX_TREE_DEPTH nodes, so every walk ends and a point
//     query visits at most that many nodes. No node has two parents (box
//     walks enter both sides of a node). Clip nodes may be shared, but a
//     trace from any clip node faces at most CM_MAX_TRACE_WORK.
//  4. Head nodes: in every model, the hull 0 root is below numnodes and
//     the roots of hulls 1 and 2 (and 3 in version 30) below numclipnodes,
//     and no node reachable from a root has a lower number than the root;
//     a negative root is a contents code. So the queries of these hulls
//     never meet a node outside firstclipnode..lastclipnode, the check
//     that is fatal. Hull 3 of a version 29 map, which has no clip box and
//     which nothing may query, is not checked.
//  5. Visibility: 0 <= visleafs < numleafs and visleafs <= MAX_VIS_LEAFS;
//     unless the visibility lump is empty, the visibility offset of each
//     of leafs 1..visleafs is -1 or inside it. The PVS (and PHS) tables
//     hold visleafs rows of rowbytes = 4 * rowlongs bytes.
// Nothing else is checked: plane normals, distances and types, model
// boxes and the entity text are taken as they are.
#pragma once

#include <cstdint>
#include <span>

#include "core/cvar.h"
#include "core/mathlib.h"
#include "sim/bspfile.h"

constexpr int CONTENTS_EMPTY = -1;
constexpr int CONTENTS_SOLID = -2;
constexpr int CONTENTS_WATER = -3;
constexpr int CONTENTS_SLIME = -4;
constexpr int CONTENTS_LAVA = -5;
constexpr int CONTENTS_SKY = -6;

// Traces stop this far in front of a plane. A double, as are the trace's
// other constants: the split fractions are worked out in double and rounded
// to float, and the server and the client's prediction must agree on them
// to the bit.
constexpr double DIST_EPSILON = 0.03125;
constexpr int MAX_ENT_LEAFS = 16;
// Deepest node path a map may hold; far above what a compiler produces, low
// enough that the recursive walks stay within the stack.
constexpr int CM_MAX_TREE_DEPTH = 1024;
// Most work one hull trace may face: the nodes it can visit times the
// longest point query each visit can make. Above any tree (at most 32769
// nodes below a root, CM_MAX_TREE_DEPTH deep), so only a map whose shared
// clip nodes multiply the walk is refused for it.
constexpr int64_t CM_MAX_TRACE_WORK = int64_t{1} << 26;
// The all-visible row covers the longest table row (4 x 1024 bytes for
// MAX_VIS_LEAFS leafs), not only the longest decoded row.
constexpr int CM_ALLVIS_BYTES = 4096;

using cplane_t = mplane_t;

struct cnode_t;

// A node or a leaf: contents >= 0 marks a node (always 0), < 0 a leaf.
struct cbspitem_t {
  int contents;
};

struct cleaf_t : cbspitem_t {
  uint8_t ambient_sound_level[NUM_AMBIENTS];
};

struct cnode_t : cbspitem_t {
  cnode_t* parent;
  cplane_t* plane;
  cbspitem_t* children[2];  // child 0 is the front side
};

struct hull_t {
  dclipnode_t* clipnodes;
  cplane_t* planes;
  int firstclipnode;
  int lastclipnode;
  vec3_t clip_mins;
  vec3_t clip_maxs;
};

struct cmodel_t {
  vec3_t mins;
  vec3_t maxs;
  vec3_t origin;
  hull_t hulls[MAX_MAP_HULLS];
};

struct trace_plane_t {
  vec3_t normal;
  float dist;
};

struct edict_t;

struct trace_t {
  int allsolid;    // the whole move was in solid
  int startsolid;  // the start point was in solid
  int inopen;      // part of the move was in empty space
  int inwater;     // part of the move was in a non-empty, non-solid leaf
  float fraction;  // how much of the move was completed, 0..1
  vec3_t endpos;
  trace_plane_t plane;  // the surface hit
  // Left zero here; the world trace stores the entity hit, the player
  // movement the index of the physical entity hit.
  edict_t* ent;
  int entnum;
};

extern bool map_halflife;
extern cvar_t sv_halflifebsp;

void CM_Init();
// Loads maps/<name>.bsp-style paths through the file system; returns model 0.
// checksum may be null. With a map loaded, returns it and its checksums.
cmodel_t* CM_LoadMap(const char* name, bool clientload, uint32_t* checksum, uint32_t* checksum2);
// The same from bytes already in memory (which must stay valid until the
// call returns); name is used for messages, the hunk tag and the map name.
cmodel_t* CM_LoadMapFromMemory(const char* name, std::span<const uint8_t> file, bool clientload, uint32_t* checksum,
                               uint32_t* checksum2);
void CM_InvalidateMap();
// The loaded map's name, "" when none.
const char* CM_MapName();

cmodel_t* CM_InlineModel(const char* name);
int CM_NumInlineModels();
const char* CM_EntityString();

int CM_HullPointContents(const hull_t* hull, int num, const vec3_t p);
trace_t CM_HullTrace(const hull_t* hull, const vec3_t start, const vec3_t end);

cleaf_t* CM_PointInLeaf(const vec3_t p);
int CM_Leafnum(const cleaf_t* leaf);
int CM_LeafAmbientLevel(const cleaf_t* leaf, int ambient_channel);
const uint8_t* CM_LeafPVS(const cleaf_t* leaf);
const uint8_t* CM_LeafPHS(const cleaf_t* leaf);
const uint8_t* CM_FatPVS(const vec3_t org);
int CM_FindTouchedLeafs(const vec3_t mins, const vec3_t maxs, int leafs[], int maxleafs, int headnode, int* topnode);

hull_t* CM_HullForBox(const vec3_t mins, const vec3_t maxs);
uint32_t CM_FixMapChecksum(const char* mapname, uint32_t checksum2);

// Counts and tables of the loaded map, for the server, the tools and tests.
int CM_NumLeafs();
int CM_NumNodes();
int CM_NumClipnodes();
int CM_VisLeafs();
// Bytes per PVS/PHS row: 4 x ((visleafs + 31) / 32).
int CM_RowBytes();
cleaf_t* CM_LeafNum(int n);  // null when out of range
