// Visibility for the map builder: a flood through the portals between
// visible leafs, and the run-length packing of the rows.
//
// The flood keeps every leaf some line of sight could reach, so the rows
// are never too small: a line that leaves a leaf through portal P and later
// passes portal Q meets Q in front of P's plane and meets P behind Q's
// plane. From each portal P the flood follows only portals Q passing both
// tests. Testing only against the first portal keeps the flood linear (a
// leaf is expanded once per first portal) at the price of rows larger than
// a full portal clip would give.
#include <deque>

#include "tools/mapbuild/mapbuild_internal.h"

namespace {

constexpr double VIS_EPSILON = 1e-6;

double Side(const mb_portal_t& p, const dvec3& v) {
  return p.normal[0] * v[0] + p.normal[1] * v[1] + p.normal[2] * v[2] - p.dist;
}

bool MaySee(const mb_portal_t& p, const mb_portal_t& q) {
  bool front = false;
  for (const dvec3& v : q.winding)
    if (Side(p, v) > VIS_EPSILON) front = true;
  if (!front) return false;
  for (const dvec3& v : p.winding)
    if (Side(q, v) < -VIS_EPSILON) return true;
  return false;
}

}  // namespace

std::vector<std::vector<uint8_t>> MB_FloodVis(const std::vector<mb_portal_t>& portals, int visleafs) {
  size_t rowbytes = static_cast<size_t>(visleafs + 7) / 8;
  std::vector<std::vector<uint8_t>> rows(static_cast<size_t>(visleafs), std::vector<uint8_t>(rowbytes, 0));
  std::vector<std::vector<int>> from(static_cast<size_t>(visleafs));
  for (size_t i = 0; i < portals.size(); ++i) from[static_cast<size_t>(portals[i].from)].push_back(static_cast<int>(i));
  std::vector<uint8_t> seen(static_cast<size_t>(visleafs));
  std::deque<int> queue;
  for (int leaf = 0; leaf < visleafs; ++leaf) {
    std::vector<uint8_t>& row = rows[static_cast<size_t>(leaf)];
    row[static_cast<size_t>(leaf) >> 3] |= static_cast<uint8_t>(1 << (leaf & 7));
    for (int pi : from[static_cast<size_t>(leaf)]) {
      const mb_portal_t& p = portals[static_cast<size_t>(pi)];
      std::fill(seen.begin(), seen.end(), 0);
      seen[static_cast<size_t>(p.to)] = 1;
      queue.assign(1, p.to);
      while (!queue.empty()) {
        int at = queue.front();
        queue.pop_front();
        row[static_cast<size_t>(at) >> 3] |= static_cast<uint8_t>(1 << (at & 7));
        for (int qi : from[static_cast<size_t>(at)]) {
          const mb_portal_t& q = portals[static_cast<size_t>(qi)];
          if (seen[static_cast<size_t>(q.to)] || !MaySee(p, q)) continue;
          seen[static_cast<size_t>(q.to)] = 1;
          queue.push_back(q.to);
        }
      }
    }
  }
  return rows;
}

std::vector<uint8_t> MB_CompressRow(const std::vector<uint8_t>& row) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < row.size();) {
    if (row[i]) {
      out.push_back(row[i++]);
      continue;
    }
    size_t run = 0;
    while (i < row.size() && row[i] == 0 && run < 255) {
      ++run;
      ++i;
    }
    out.push_back(0);
    out.push_back(static_cast<uint8_t>(run));
  }
  return out;
}
