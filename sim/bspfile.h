// The map file: header, lumps and record layouts of versions 29 and 30, a
// bounded little-endian reader for them, and the helpers both map loaders
// share (lump bounds, visibility row decoding, face extents).
//
// Everything here reads from a byte span whose bounds it never leaves: a
// record is decoded field by field from a lump that has been checked to lie
// inside the file, and every read past a span's end yields zeros and marks
// the reader as overrun instead of touching memory outside it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

constexpr int BSPVERSION = 29;
constexpr int HL_BSPVERSION = 30;

constexpr int LUMP_ENTITIES = 0;
constexpr int LUMP_PLANES = 1;
constexpr int LUMP_TEXTURES = 2;
constexpr int LUMP_VERTEXES = 3;
constexpr int LUMP_VISIBILITY = 4;
constexpr int LUMP_NODES = 5;
constexpr int LUMP_TEXINFO = 6;
constexpr int LUMP_FACES = 7;
constexpr int LUMP_LIGHTING = 8;
constexpr int LUMP_CLIPNODES = 9;
constexpr int LUMP_LEAFS = 10;
constexpr int LUMP_MARKSURFACES = 11;
constexpr int LUMP_EDGES = 12;
constexpr int LUMP_SURFEDGES = 13;
constexpr int LUMP_MODELS = 14;
constexpr int HEADER_LUMPS = 15;
constexpr int BSP_HEADER_SIZE = 4 + 8 * HEADER_LUMPS;  // 124

// Record sizes in the file.
constexpr int DPLANE_SIZE = 20;
constexpr int DVERTEX_SIZE = 12;
constexpr int DEDGE_SIZE = 4;
constexpr int DSURFEDGE_SIZE = 4;
constexpr int DFACE_SIZE = 20;
constexpr int DTEXINFO_SIZE = 40;
constexpr int DNODE_SIZE = 24;
constexpr int DLEAF_SIZE = 28;
constexpr int DMARKSURFACE_SIZE = 2;
constexpr int DCLIPNODE_SIZE = 8;
constexpr int DMODEL_SIZE = 64;
constexpr int MIPTEX_HEADER_SIZE = 40;
constexpr int MIPTEX_PALETTE_SIZE = 2 + 256 * 3;  // version 30: count + RGB

constexpr int MAX_MAP_HULLS = 4;
constexpr int MAX_MAP_MODELS = 256;
constexpr int MIPLEVELS = 4;
constexpr int NUM_AMBIENTS = 4;
constexpr int MAXLIGHTMAPS = 4;
constexpr int MAX_TEXTURE_NAME = 16;  // 15 characters and the NUL
constexpr int MAX_MIPTEX_SIZE = 4096;  // widest and tallest texture accepted
// A decoded visibility row holds at most this many bytes, so at most
// 8 x 4095 = 32760 leafs take part in visibility.
constexpr int MAX_VIS_ROWBYTES = 4095;
constexpr int MAX_VIS_LEAFS = MAX_VIS_ROWBYTES * 8;
constexpr int MAX_FACE_EXTENT = 512;
constexpr int TEX_SPECIAL = 1;  // texinfo flag: sky and liquids, extents unlimited

struct lump_t {
  int32_t fileofs;
  int32_t filelen;
};

struct dheader_t {
  int32_t version;
  lump_t lumps[HEADER_LUMPS];
};

struct dplane_t {
  float normal[3];
  float dist;
  int32_t type;
};

struct dvertex_t {
  float point[3];
};

struct dedge_t {
  uint16_t v[2];
};

struct dface_t {
  int16_t planenum;
  int16_t side;
  int32_t firstedge;
  int16_t numedges;
  int16_t texinfo;
  uint8_t styles[MAXLIGHTMAPS];
  int32_t lightofs;
};

struct dtexinfo_t {
  float vecs[2][4];
  int32_t miptex;
  int32_t flags;
};

struct dnode_t {
  int32_t planenum;
  int16_t children[2];
  int16_t mins[3];
  int16_t maxs[3];
  uint16_t firstface;
  uint16_t numfaces;
};

struct dleaf_t {
  int32_t contents;
  int32_t visofs;
  int16_t mins[3];
  int16_t maxs[3];
  uint16_t firstmarksurface;
  uint16_t nummarksurfaces;
  uint8_t ambient_level[NUM_AMBIENTS];
};

struct dclipnode_t {
  int32_t planenum;
  int16_t children[2];
};

struct dmodel_t {
  float mins[3];
  float maxs[3];
  float origin[3];
  int32_t headnode[MAX_MAP_HULLS];
  int32_t visleafs;
  int32_t firstface;
  int32_t numfaces;
};

struct miptex_t {
  char name[MAX_TEXTURE_NAME];  // always terminated after decoding
  uint32_t width;
  uint32_t height;
  uint32_t offsets[MIPLEVELS];
};

// Little-endian reads from a span. A read that would pass the end returns
// zero and sets overrun; the position never leaves the span.
struct bsp_reader_t {
  std::span<const uint8_t> data;
  size_t pos = 0;
  bool overrun = false;

  explicit bsp_reader_t(std::span<const uint8_t> d) : data(d) {}
  bool Take(void* out, size_t n) {
    if (n > data.size() - pos) {
      std::memset(out, 0, n);
      overrun = true;
      pos = data.size();
      return false;
    }
    std::memcpy(out, data.data() + pos, n);
    pos += n;
    return true;
  }
  uint8_t Byte() {
    uint8_t b[1];
    Take(b, 1);
    return b[0];
  }
  uint16_t UShort() {
    uint8_t b[2];
    Take(b, 2);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
  }
  int16_t Short() { return static_cast<int16_t>(UShort()); }
  uint32_t ULong() {
    uint8_t b[4];
    Take(b, 4);
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
           (static_cast<uint32_t>(b[3]) << 24);
  }
  int32_t Long() { return static_cast<int32_t>(ULong()); }
  float Float() {
    uint32_t u = ULong();
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
  }
};

// Reads the header; false when the file is shorter than the header.
bool BSP_ReadHeader(std::span<const uint8_t> file, dheader_t* out);
// Index of the first lump whose offset or length is negative or that does
// not lie inside a file of filesize bytes (worked out in 64 bits), or -1.
int BSP_FindBadLump(const dheader_t& header, size_t filesize);
// The bytes of a lump; call only after BSP_FindBadLump found nothing.
std::span<const uint8_t> BSP_Lump(std::span<const uint8_t> file, const dheader_t& header, int lump);
// Number of records in a lump of records of recsize bytes, -1 when the
// length is not a whole multiple.
int BSP_LumpCount(const dheader_t& header, int lump, int recsize);

// Record i of a lump whose record count has been checked.
dplane_t BSP_ReadPlane(std::span<const uint8_t> lump, int i);
dvertex_t BSP_ReadVertex(std::span<const uint8_t> lump, int i);
dedge_t BSP_ReadEdge(std::span<const uint8_t> lump, int i);
int32_t BSP_ReadSurfedge(std::span<const uint8_t> lump, int i);
dface_t BSP_ReadFace(std::span<const uint8_t> lump, int i);
dtexinfo_t BSP_ReadTexinfo(std::span<const uint8_t> lump, int i);
dnode_t BSP_ReadNode(std::span<const uint8_t> lump, int i);
dleaf_t BSP_ReadLeaf(std::span<const uint8_t> lump, int i);
int16_t BSP_ReadMarksurface(std::span<const uint8_t> lump, int i);
dclipnode_t BSP_ReadClipnode(std::span<const uint8_t> lump, int i);
dmodel_t BSP_ReadModel(std::span<const uint8_t> lump, int i);

// The texture lump's directory: nummiptex, or -1 when the lump cannot hold
// the count and its nummiptex offsets.
int BSP_MiptexCount(std::span<const uint8_t> texlump);
// Offset of slot i from the lump start (-1: empty slot).
int32_t BSP_MiptexOffset(std::span<const uint8_t> texlump, int i);
// Decodes the texture header at ofs; false when the header does not fit.
// The name is cut at 15 characters and always terminated.
bool BSP_ReadMiptex(std::span<const uint8_t> texlump, int32_t ofs, miptex_t* out);
// Bytes of pixels that follow a texture header (four mip levels, plus the
// palette block in version 30), or -1 when width or height is 0, above
// MAX_MIPTEX_SIZE or not a multiple of 16.
int64_t BSP_MiptexDataSize(const miptex_t& mt, int version);

// Decodes the compressed row at offset ofs of the visibility lump into
// rowbytes bytes of out. The input is bounded by the lump: a row whose data
// end early is completed with zeros and the result is false (also for an
// offset outside the lump). A zero run that would pass the row's end is cut
// there.
bool BSP_DecompressVis(std::span<const uint8_t> vislump, int32_t ofs, uint8_t* out, int rowbytes);

// texturemins and extents of a polygon under a texinfo: over the vertices
// the minimum and maximum of s and t, floor(min / 16) and ceil(max / 16),
// times 16.
void BSP_SurfaceExtents(const dtexinfo_t& tex, std::span<const dvertex_t> verts, int texturemins[2], int extents[2]);

// What the walks of a graph of nodes with two children each can meet, per
// node n:
//  - height[n]: nodes on the longest path down from n, n included;
//  - lowest[n]: the lowest node index reachable from n, n included;
//  - walk[n]: nodes met by a walk from n that enters every child, a node
//    reached by several paths counted once per path (for a tree, the size
//    of the subtree), saturated at BSP_WALK_SATURATED.
// A walk that may enter both sides of each node (a trace) thus visits at
// most walk[n] nodes, however the graph shares its nodes.
constexpr int64_t BSP_WALK_SATURATED = int64_t{1} << 40;
struct bsp_graph_shape_t {
  std::vector<int> height;
  std::vector<int> lowest;
  std::vector<int64_t> walk;
};

// Works out the shape of a graph of count nodes; child(n, k) gives the
// node index of child k (0 or 1) of node n, or a value outside 0..count-1
// for a leaf. False when the graph has a cycle or a path of more than
// maxdepth nodes (the shape is then incomplete). Iterative, so any graph
// is safe; linear in the number of nodes.
template <typename ChildFn>
bool BSP_GraphShape(int count, int maxdepth, ChildFn child, bsp_graph_shape_t* shape) {
  const size_t n = static_cast<size_t>(count > 0 ? count : 0);
  std::vector<uint8_t> state(n, 0);  // 0 new, 1 on the path, 2 done
  shape->height.assign(n, 0);
  shape->lowest.assign(n, 0);
  shape->walk.assign(n, 0);
  auto node_child = [&](int node, int k) {
    int c = child(node, k);
    return c >= 0 && c < count ? c : -1;
  };
  struct frame_t {
    int node;
    int next;
  };
  std::vector<frame_t> stack;
  for (int root = 0; root < count; ++root) {
    if (state[static_cast<size_t>(root)]) continue;
    stack.push_back({root, 0});
    state[static_cast<size_t>(root)] = 1;
    while (!stack.empty()) {
      frame_t& f = stack.back();
      if (f.next < 2) {
        int c = node_child(f.node, f.next++);
        if (c < 0) continue;
        if (state[static_cast<size_t>(c)] == 1) return false;
        if (state[static_cast<size_t>(c)] == 0) {
          state[static_cast<size_t>(c)] = 1;
          stack.push_back({c, 0});
        }
        continue;
      }
      const size_t at = static_cast<size_t>(f.node);
      int height = 1, lowest = f.node;
      int64_t walk = 1;
      for (int k = 0; k < 2; ++k) {
        int c = node_child(f.node, k);
        if (c < 0) continue;
        const size_t ca = static_cast<size_t>(c);
        height = std::max(height, shape->height[ca] + 1);
        lowest = std::min(lowest, shape->lowest[ca]);
        walk = std::min(walk + shape->walk[ca], BSP_WALK_SATURATED);
      }
      if (height > maxdepth) return false;
      shape->height[at] = height;
      shape->lowest[at] = lowest;
      shape->walk[at] = walk;
      state[at] = 2;
      stack.pop_back();
    }
  }
  return true;
}

// True when a graph of count nodes has no cycle and no path of more than
// maxdepth nodes (see BSP_GraphShape).
template <typename ChildFn>
bool BSP_GraphIsShallowAcyclic(int count, int maxdepth, ChildFn child) {
  bsp_graph_shape_t shape;
  return BSP_GraphShape(count, maxdepth, child, &shape);
}
