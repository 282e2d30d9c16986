// Map files through the collision model: random bytes, and a real map
// (made by the project's builder) with bytes overwritten. A bad map must
// end in Host_Error, which throws host_abort_t once the host is running;
// a map that loads is then queried everywhere a walk could go wrong. The
// builder's --check reader sees every input too.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/host.h"
#include "core/hunk.h"
#include "sim/cmodel.h"
#include "tools/mapbuild/mapbuild.h"

namespace {

std::vector<uint8_t> hunk;
std::vector<uint8_t> seed_map;
int mark;

void Quiet(const char*) {}

bool Init() {
  hunk.resize(64u << 20);
  Hunk_Setup(hunk.data(), static_cast<int>(hunk.size()));
  Com_SetConsoleSink(Quiet, nullptr);
  Host_InitCore();
  host_initialized = true;
  CM_Init();
  mapdesc_t d;
  std::string err;
  MapDesc_Parse("room 0 0 0 256 256 128\nroom 256 96 0 512 160 96\nwater 300 96 0 400 160 40\n"
                "solid 64 64 0 128 128 18\nramp +x 140 0 0 240 80 50\nsky 0 0 128 256 256 160\n"
                "model func_door 480 96 0 496 160 96\n",
                &d, &err);
  mapbuild_output_t out;
  MapBuild_Build(d, &out);
  seed_map = out.bsp;
  mark = Hunk_GetLowMark();
  return true;
}

// True when every clip node a walk from the hull's root can reach lies in
// the hull's range, so queries cannot take the fatal bad-node path.
bool HullIsClosed(const hull_t* h) {
  std::vector<int> stack{h->firstclipnode};
  std::vector<uint8_t> seen(static_cast<size_t>(h->lastclipnode + 1 > 0 ? h->lastclipnode + 1 : 1), 0);
  while (!stack.empty()) {
    int n = stack.back();
    stack.pop_back();
    if (n < 0) continue;
    if (n < h->firstclipnode || n > h->lastclipnode) return false;
    if (seen[static_cast<size_t>(n)]) continue;
    seen[static_cast<size_t>(n)] = 1;
    for (int16_t c : h->clipnodes[n].children) stack.push_back(c);
  }
  return true;
}

void Exercise(cmodel_t* world) {
  static const vec3_t points[] = {{0, 0, 0}, {100, 100, 50}, {300, 120, 20}, {-5000, 3000, 10}, {128, 64, 8}};
  for (int m = 0; m < CM_NumInlineModels(); ++m) {
    cmodel_t* model = world + m;
    for (int h = 0; h < 3; ++h) {
      const hull_t* hull = &model->hulls[h];
      if (!HullIsClosed(hull)) continue;
      for (const auto& p : points) CM_HullPointContents(hull, hull->firstclipnode, p);
      CM_HullTrace(hull, points[1], points[3]);
      CM_HullTrace(hull, points[0], points[2]);
    }
  }
  const char* ents = CM_EntityString();
  if (ents) (void)std::strlen(ents);
  if (CM_NumNodes() == 0) return;
  for (const auto& p : points) {
    cleaf_t* leaf = CM_PointInLeaf(p);
    CM_LeafPVS(leaf);
    CM_LeafPHS(leaf);
    CM_LeafAmbientLevel(leaf, 0);
    CM_FatPVS(p);
  }
  vec3_t mins = {-100, -100, -100}, maxs = {400, 400, 200};
  int leafs[MAX_ENT_LEAFS], top;
  CM_FindTouchedLeafs(mins, maxs, leafs, MAX_ENT_LEAFS, 0, &top);
  for (int i = 0; i < CM_NumLeafs(); ++i) CM_LeafPVS(CM_LeafNum(i));
  if (CM_NumInlineModels() > 1) CM_InlineModel("*1");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = Init();
  (void)ready;
  CM_InvalidateMap();
  Hunk_FreeToLowMark(mark);
  std::vector<uint8_t> file;
  bool clientload = false;
  if (size > 0 && (data[0] & 1) && !seed_map.empty()) {
    // Mutations of the real map: each 5 bytes place one byte.
    clientload = data[0] & 2;
    file = seed_map;
    for (size_t i = 1; i + 5 <= size; i += 5) {
      uint32_t pos;
      std::memcpy(&pos, data + i, 4);
      file[pos % file.size()] = data[i + 4];
    }
  } else {
    file.assign(data, data + size);
  }
  // The builder's checker reads the same bytes on its own, without the hunk.
  (void)MapBuild_Check(file);
  try {
    uint32_t c1, c2;
    Exercise(CM_LoadMapFromMemory("maps/fuzz.bsp", file, clientload, &c1, &c2));
  } catch (const host_abort_t&) {
  }
  return 0;
}
