// The player movement's own view of the world: traces and position tests of
// the player box through the physent list of one move, instead of the
// server's world links, so that the client's prediction can run them too.
#include <algorithm>

#include "sim/pmove.h"

const vec3_t player_mins = {-16, -16, -24};
const vec3_t player_maxs = {16, 16, 32};

namespace {

// The hull a physent is traced in and the offset of that hull's space from
// the world: brush entities use their model's hull 1 (whatever the map
// version, lined up on the player box's bottom), boxes the box hull of the
// box swollen by the player box.
const hull_t* PM_HullForPhysent(const physent_t* pe, vec3_t offset, vec3_t hullmins, vec3_t hullmaxs) {
  if (pe->model) {
    const hull_t* hull = &pe->model->hulls[1];
    for (int i = 0; i < 3; ++i) offset[i] = hull->clip_mins[i] - player_mins[i] + pe->origin[i];
    return hull;
  }
  VectorSubtract(pe->mins, player_maxs, hullmins);
  VectorSubtract(pe->maxs, player_mins, hullmaxs);
  VectorCopy(pe->origin, offset);
  return CM_HullForBox(hullmins, hullmaxs);
}

// True when the physent cannot reach the move's bounds (the world is never
// skipped).
bool PM_MissesBounds(const physent_t* pe, int index, const vec3_t bmins, const vec3_t bmaxs) {
  if (pe->model) {
    if (index == 0) return false;
    const hull_t* hull = &pe->model->hulls[1];
    for (int i = 0; i < 3; ++i) {
      if (pe->origin[i] + pe->model->maxs[i] < bmins[i] + hull->clip_mins[i]) return true;
      if (pe->origin[i] + pe->model->mins[i] > bmaxs[i] + hull->clip_maxs[i]) return true;
    }
    return false;
  }
  for (int i = 0; i < 3; ++i) {
    if (pe->origin[i] + (pe->maxs[i] - player_mins[i]) < bmins[i]) return true;
    if (pe->origin[i] + (pe->mins[i] - player_maxs[i]) > bmaxs[i]) return true;
  }
  return false;
}

int PM_NumPhysents(const playermove_t* pm) { return std::clamp(pm->numphysent, 0, MAX_PHYSENTS); }

}  // namespace

trace_t PM_PlayerTrace(const playermove_t* pm, const vec3_t start, const vec3_t end) {
  trace_t total{};
  total.fraction = 1;
  total.entnum = -1;
  VectorCopy(end, total.endpos);

  vec3_t bmins, bmaxs;
  for (int i = 0; i < 3; ++i) {
    bmins[i] = std::min(start[i], end[i]) - 1;
    bmaxs[i] = std::max(start[i], end[i]) + 1;
  }

  int n = PM_NumPhysents(pm);
  for (int i = 0; i < n; ++i) {
    const physent_t* pe = &pm->physents[i];
    if (PM_MissesBounds(pe, i, bmins, bmaxs)) continue;
    vec3_t offset, hullmins, hullmaxs;
    const hull_t* hull = PM_HullForPhysent(pe, offset, hullmins, hullmaxs);
    vec3_t start_l, end_l;
    VectorSubtract(start, offset, start_l);
    VectorSubtract(end, offset, end_l);
    trace_t trace = CM_HullTrace(hull, start_l, end_l);
    VectorAdd(trace.endpos, offset, trace.endpos);
    if (trace.allsolid) trace.startsolid = true;
    if (trace.startsolid) trace.fraction = 0;
    // Strictly below: on a tie the physent listed first wins.
    if (trace.fraction < total.fraction) {
      total = trace;
      total.entnum = i;
    }
  }
  return total;
}

bool PM_TestPlayerPosition(const playermove_t* pm, const vec3_t pos) {
  int n = PM_NumPhysents(pm);
  for (int i = 0; i < n; ++i) {
    const physent_t* pe = &pm->physents[i];
    vec3_t offset, hullmins, hullmaxs;
    if (!pe->model) {
      // The box hull's walk without the walk: its six planes send a point
      // to solid exactly when mins <= p < maxs on every axis (a float
      // difference is >= 0 exactly when the first is not below the second).
      // Most physents are boxes and every nudge tests them all.
      VectorSubtract(pe->mins, player_maxs, hullmins);
      VectorSubtract(pe->maxs, player_mins, hullmaxs);
      bool inside = true;
      for (int a = 0; a < 3 && inside; ++a) {
        float p = pos[a] - pe->origin[a];
        inside = p >= hullmins[a] && p < hullmaxs[a];
      }
      if (inside) return false;
      continue;
    }
    const hull_t* hull = PM_HullForPhysent(pe, offset, hullmins, hullmaxs);
    vec3_t test;
    VectorSubtract(pos, offset, test);
    if (CM_HullPointContents(hull, hull->firstclipnode, test) == CONTENTS_SOLID) return false;
  }
  return true;
}

int PM_PointContents(const playermove_t* pm, const vec3_t point) {
  const hull_t* hull = &pm->physents[0].model->hulls[0];
  return CM_HullPointContents(hull, hull->firstclipnode, point);
}

void PM_ClipVelocity(const vec3_t in, const vec3_t normal, vec3_t out, float overbounce) {
  constexpr float STOP_EPSILON = 0.1f;
  float backoff = DotProduct(in, normal) * overbounce;
  for (int i = 0; i < 3; ++i) {
    out[i] = in[i] - normal[i] * backoff;
    if (out[i] > -STOP_EPSILON && out[i] < STOP_EPSILON) out[i] = 0;
  }
}
