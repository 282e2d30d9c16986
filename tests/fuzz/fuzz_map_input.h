// The map fuzzer's input format and the queries it runs on what loads,
// shared with the unit tests that replay its findings so that a finding
// is replayed exactly as it was found.
//
// Input: a file that starts with a map version (29 or 30, 32-bit little
// endian) is a map file as it stands. Otherwise byte 0 chooses: bit 0 set,
// the rest patches the seed map (each 5 bytes: a 32-bit position, taken
// modulo the map's size, then the byte to put there) and bit 1 asks for a
// client load; bit 0 clear, the whole input is the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "sim/cmodel.h"
#include "tools/mapbuild/mapbuild.h"

namespace fuzzmap {

// A small map with every kind of space, a ramp and an inline model.
inline constexpr const char* SEED_MAP =
    "room 0 0 0 256 256 128\nroom 256 96 0 512 160 96\nwater 300 96 0 400 160 40\n"
    "solid 64 64 0 128 128 18\nramp +x 140 0 0 240 80 50\nsky 0 0 128 256 256 160\n"
    "model func_door 480 96 0 496 160 96\n";

// The seed map as the builder makes it (built once).
inline const std::vector<uint8_t>& SeedMap() {
  static const std::vector<uint8_t> bsp = [] {
    mapdesc_t d;
    std::string err;
    mapbuild_output_t out;
    if (!MapDesc_Parse(SEED_MAP, &d, &err) || !MapBuild_Build(d, &out)) return std::vector<uint8_t>();
    return out.bsp;
  }();
  return bsp;
}

struct input_t {
  std::vector<uint8_t> file;
  bool clientload = false;
};

inline input_t Decode(std::span<const uint8_t> data) {
  input_t in;
  const std::vector<uint8_t>& seed = SeedMap();
  int32_t version = -1;
  if (data.size() >= 4) std::memcpy(&version, data.data(), 4);  // the format is little endian, as the host
  bool raw = version == BSPVERSION || version == HL_BSPVERSION;
  if (!raw && !data.empty() && (data[0] & 1) && !seed.empty()) {
    in.clientload = data[0] & 2;
    in.file = seed;
    for (size_t i = 1; i + 5 <= data.size(); i += 5) {
      uint32_t pos;
      std::memcpy(&pos, data.data() + i, 4);
      in.file[pos % in.file.size()] = data[i + 4];
    }
  } else {
    in.file.assign(data.begin(), data.end());
  }
  return in;
}

// True when every clip node a walk from the hull's root can reach lies in
// the hull's range, so that no query can take the fatal bad-node path.
inline bool HullIsClosed(const hull_t* h) {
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

// Queries a loaded map everywhere a walk could go wrong. False when a
// hull of a model is open (reaches a clip node outside its range; it is
// left out, as its queries would end the process): load must refuse such
// a map.
inline bool Exercise(cmodel_t* world) {
  static const vec3_t points[] = {{0, 0, 0}, {100, 100, 50}, {300, 120, 20}, {-5000, 3000, 10}, {128, 64, 8}};
  bool closed = true;
  for (int m = 0; m < CM_NumInlineModels(); ++m) {
    cmodel_t* model = world + m;
    for (int h = 0; h < 3; ++h) {
      const hull_t* hull = &model->hulls[h];
      if (!HullIsClosed(hull)) {
        closed = false;
        continue;
      }
      for (const auto& p : points) CM_HullPointContents(hull, hull->firstclipnode, p);
      CM_HullTrace(hull, points[1], points[3]);
      CM_HullTrace(hull, points[0], points[2]);
    }
  }
  const char* ents = CM_EntityString();
  if (ents) (void)std::strlen(ents);
  if (CM_NumNodes() == 0) return closed;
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
  return closed;
}

}  // namespace fuzzmap
