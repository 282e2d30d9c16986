// Map files through the renderer's brush loader (the loader Mod_LoadModel
// hands every map to), with the map fuzzer's input format
// (fuzz_map_input.h: whole map files, or the seed map with bytes
// overwritten; there the client-load bit asks for a world load). A bad
// map must end in Host_Error, which throws host_abort_t once the host
// runs; a map that loads must keep the loader's promises: every pointer
// it made lies in its model's arrays, the node graph ends in leafs, and
// every leaf's visibility row decodes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/common.h"
#include "core/fs.h"
#include "core/host.h"
#include "core/hunk.h"
#include "tests/fuzz/quiet_core.h"
#include "core/text.h"
#include "render/model.h"
#include "render/refresh.h"
#include "tests/fuzz/fuzz_map_input.h"

namespace {

int mark;

bool Init() {
  fuzz_support::StartQuietCore(64u << 20);
  // No game tree: the coloured-light and texture-wad files a map names
  // are simply not found.
  static const char* const argv[] = {"", "-basedir", "/nonexistent-fuzz-tree"};
  COM_InitArgv(3, argv);
  Host_InitCore();
  host_initialized = true;
  FS_InitSearchPaths();
  Ref_Init();
  (void)fuzzmap::SeedMap();
  mark = Hunk_GetLowMark();
  return true;
}

template <typename T>
void Within(const T* p, const T* base, int count) {
  if (p < base || p >= base + count) std::abort();
}

// Walks a model's tree from its first node; every child is a node or a
// leaf of the world's arrays, and no path is deeper than the loader allows.
void CheckTree(const rmodel_t* world, const rnode_t* node, int depth) {
  if (depth > MOD_MAX_TREE_DEPTH + 1) std::abort();
  if (node->contents < 0) {
    Within(reinterpret_cast<const rleaf_t*>(node), world->leafs, world->numfileleafs);
    return;
  }
  Within(node, world->nodes, world->numnodes);
  Within(node->plane, world->planes, world->numplanes);
  for (const rnode_t* child : node->children) CheckTree(world, child, depth + 1);
}

void Exercise(const rmodel_t* world) {
  for (int i = 0; i < world->numsurfaces; ++i) {
    const rsurface_t& s = world->surfaces[i];
    Within(s.plane, world->planes, world->numplanes);
    Within(s.texinfo, world->texinfo, world->numtexinfo);
    if (s.numedges < 3 || s.firstedge < 0 || s.firstedge + s.numedges > world->numsurfedges) std::abort();
    for (int e = 0; e < s.numedges; ++e) {
      const int32_t se = world->surfedges[s.firstedge + e];
      const int edge = se < 0 ? -se : se;
      if (se == INT32_MIN || edge >= world->numedges) std::abort();
      for (uint16_t v : world->edges[edge].v)
        if (v >= world->numvertexes) std::abort();
    }
    if (s.samples) {
      int styles = 0;
      while (styles < MAXLIGHTMAPS_PER_SURF && s.styles[styles] != 255) ++styles;
      const int64_t need = 3 * static_cast<int64_t>(styles) * (s.extents[0] / 16 + 1) * (s.extents[1] / 16 + 1);
      if (s.samples < world->lightdata || s.samples + need > world->lightdata + world->lightdatasize) std::abort();
    }
    for (const glpoly_t* p = s.polys; p; p = p->next)
      if (p->numverts < 3 || !p->verts) std::abort();
  }
  for (int i = 0; i < world->nummarksurfaces; ++i) Within<rsurface_t>(world->marksurfaces[i], world->surfaces, world->numsurfaces);
  if (world->numleafs > world->numfileleafs - 1 && world->numfileleafs > 0) std::abort();
  for (int i = 0; i < world->numfileleafs; ++i) {
    const rleaf_t& leaf = world->leafs[i];
    if (leaf.nummarksurfaces > 0) {
      Within<rsurface_t*>(leaf.firstmarksurface, world->marksurfaces, world->nummarksurfaces);
      if (leaf.firstmarksurface + leaf.nummarksurfaces > world->marksurfaces + world->nummarksurfaces) std::abort();
    }
    if (leaf.compressed_vis) Within<uint8_t>(leaf.compressed_vis, world->visdata, world->visdatasize);
    (void)Mod_LeafVisRow(&leaf, world);
  }
  if (world->numnodes == 0) return;
  CheckTree(world, world->nodes, 0);
  static const float points[][3] = {{0, 0, 0}, {100, 100, 50}, {300, 120, 20}, {-5000, 3000, 10}, {128, 64, 8}};
  for (const auto& p : points) (void)Mod_LeafVisRow(Mod_PointInLeaf(p, world), world);
  // The inline models share the world's arrays from their own first node.
  for (int i = 1; i < world->numsubmodels; ++i) {
    const rmodel_t* m = Mod_ForName(Str_Format("*%i", i));
    Within<rnode_t>(world->nodes + m->firstnode, world->nodes, world->numnodes);
    CheckTree(world, world->nodes + m->firstnode, 0);
    if (m->firstmodelsurface < 0 || m->firstmodelsurface + m->nummodelsurfaces > world->numsurfaces) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = Init();
  (void)ready;
  Mod_ClearAll();
  Hunk_FreeToLowMark(mark);
  fuzzmap::input_t in = fuzzmap::Decode({data, size});
  rmodel_t* model = Mod_ForName("maps/fuzz.bsp");
  model->needload = true;
  try {
    Mod_LoadBrushModel(model, in.file, in.clientload);
    Exercise(model);
  } catch (const host_abort_t&) {
  }
  return 0;
}
