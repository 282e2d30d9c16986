// World links and traces: the area tree that files every solid and trigger
// entity by where it lies, the touching of triggers, the hull an entity
// presents to a moving box, and SV_Move, which traces a box through the
// map and every entity near the move.
//
// The area tree is a complete binary tree of depth AREA_DEPTH over the
// world's bounds, split alternately along the longer of X and Y. An entity
// hangs in the deepest node whose splitting planes its box does not
// straddle, in that node's trigger list (solid 1) or solid list (any other
// non-zero solid). Lists are intrusive (the edict's area link), so linking
// never allocates; queries walk with a fixed stack and fill a caller's
// fixed array.
#include <cstddef>
#include <cstring>

#include "core/common.h"
#include "core/host.h"
#include "server/server.h"
#include "server/sv_local.h"

namespace {

// Bounds the subtrees left waiting during one SV_AreaEdicts query. At most one waits per tree
// level, so AREA_DEPTH must not grow past this value.
constexpr int AREA_STACK = 32;

void ClearLink(link_t* l) { l->prev = l->next = l; }

// The list is circular with a head node, so both neighbours exist and no end case is needed. The
// null prev left behind is what SV_LinkEdict and SV_UnlinkEdict read as "not linked".
void RemoveLink(link_t* l) {
  l->next->prev = l->prev;
  l->prev->next = l->next;
  l->prev = l->next = nullptr;
}

// Newest last, so that scans run from oldest to newest.
void InsertLinkBefore(link_t* l, link_t* before) {
  l->next = before;
  // before->prev must be read here, ahead of the last assignment that overwrites it. Passing a
  // list head as before appends at the tail.
  l->prev = before->prev;
  l->prev->next = l;
  l->next->prev = l;
}

// Takes nodes from sv.areanodes in preorder, so the root is element 0, where links and queries
// start. A full tree uses 2^(AREA_DEPTH+1) - 1 nodes, 31 for depth 4, and the array must hold
// them.
areanode_t* CreateAreaNode(int depth, const vec3_t mins, const vec3_t maxs) {
  areanode_t* anode = &sv.areanodes[sv.numareanodes++];
  ClearLink(&anode->trigger_edicts);
  ClearLink(&anode->solid_edicts);
  if (depth == AREA_DEPTH) {
    // An axis of -1 marks a leaf; both tree walks test it before reading dist or children.
    anode->axis = -1;
    anode->children[0] = anode->children[1] = nullptr;
    return anode;
  }
  vec3_t size;
  VectorSubtract(maxs, mins, size);
  anode->axis = size[0] > size[1] ? 0 : 1;
  anode->dist = 0.5f * (maxs[anode->axis] + mins[anode->axis]);
  vec3_t mins1, maxs1, mins2, maxs2;
  VectorCopy(mins, mins1);
  VectorCopy(mins, mins2);
  VectorCopy(maxs, maxs1);
  VectorCopy(maxs, maxs2);
  // The halves share the splitting plane. Child 0 is the side above dist and child 1 the side
  // below; SV_LinkEdict and SV_AreaEdicts depend on that order.
  maxs1[anode->axis] = mins2[anode->axis] = anode->dist;
  anode->children[0] = CreateAreaNode(depth + 1, mins2, maxs);
  anode->children[1] = CreateAreaNode(depth + 1, mins1, maxs1);
  return anode;
}

// Shared faces count as overlap: a box ending at 10 meets one starting at 10.
bool BoxesOverlap(const float* amin, const float* amax, const vec3_t mins, const vec3_t maxs) {
  return !(amin[0] > maxs[0] || amin[1] > maxs[1] || amin[2] > maxs[2] || amax[0] < mins[0] || amax[1] < mins[1] ||
           amax[2] < mins[2]);
}

float Field(edict_t* e, int f) { return ED_Float(e, f); }
// Flags and enum-like fields are stored as floats, so they are converted here before bit tests and
// comparisons.
int IntField(edict_t* e, int f) { return PR_FloatToInt(ED_Float(e, f)); }

// Working state of one SV_Move.
struct moveclip_t {
  // Bounds of the whole sweep, used only to gather candidates.
  vec3_t boxmins, boxmaxs;
  const float* mins;
  const float* maxs;
  // Box used against monsters; SV_Move makes it larger for missiles and otherwise copies mins and
  // maxs.
  vec3_t mins2, maxs2;
  const float* start;
  const float* end;
  // Nearest result so far. It starts as the trace against the world.
  trace_t trace;
  int type;
  edict_t* passedict;
};

// Narrows clip->trace entity by entity. The cheap rejections come first, since each
// SV_ClipMoveToEntity call costs a hull trace.
void ClipToLinks(moveclip_t* clip) {
  edict_t* touchlist[MAX_AREA_EDICTS];
  int num = SV_AreaEdicts(clip->boxmins, clip->boxmaxs, touchlist, MAX_AREA_EDICTS, AREA_SOLID);
  edict_t* pass = clip->passedict;
  int32_t pass_value = pass ? ED_ToProg(pass) : -1;
  for (int i = 0; i < num; ++i) {
    edict_t* touch = touchlist[i];
    if (touch == pass) continue;
    int solid = IntField(touch, FIELD_SOLID);
    // Triggers are filed in the other list, so one found here had its solid field changed without
    // being linked again.
    if (solid == SOLID_TRIGGER) Host_Error("Trigger in clipping list");
    if (clip->type == MOVE_NOMONSTERS && solid != SOLID_BSP) continue;
    // Points never hit sized movers' zero-size companions.
    if (pass && Field(pass, FIELD_SIZE) != 0 && Field(touch, FIELD_SIZE) == 0) continue;
    // A move wholly inside something solid cannot get any worse, so the remaining candidates are
    // skipped.
    if (clip->trace.allsolid) return;
    if (pass) {
      // An entity and its owner pass through each other, whichever of the two is moving; this
      // keeps a projectile from hitting its shooter.
      if (ED_Int(touch, FIELD_OWNER) == pass_value) continue;
      if (ED_Int(pass, FIELD_OWNER) == ED_ToProg(touch)) continue;
    }
    trace_t trace;
    if (IntField(touch, FIELD_FLAGS) & FL_MONSTER)
      trace = SV_ClipMoveToEntity(touch, clip->start, clip->mins2, clip->maxs2, clip->end);
    else
      trace = SV_ClipMoveToEntity(touch, clip->start, clip->mins, clip->maxs, clip->end);
    // The comparison is strict, so on equal fractions the earlier hit stays. A start inside this
    // entity replaces the result whatever its fraction.
    if (trace.allsolid || trace.startsolid || trace.fraction < clip->trace.fraction) {
      trace.ent = touch;
      bool was_startsolid = clip->trace.startsolid;
      clip->trace = trace;
      // Copying the new trace would lose an earlier startsolid, which SV_TestEntityPosition relies
      // on, so it is carried over.
      if (was_startsolid) clip->trace.startsolid = true;
    }
  }
}

}  // namespace

// Needs sv.worldmodel to be set. Entity links are not reset here, so entities linked into the old
// tree must not be unlinked through their old pointers afterwards.
void SV_ClearWorld() {
  std::memset(sv.areanodes, 0, sizeof sv.areanodes);
  sv.numareanodes = 0;
  CreateAreaNode(0, sv.worldmodel->mins, sv.worldmodel->maxs);
}

void SV_UnlinkEdict(edict_t* ent) {
  if (!ent->area.prev) return;  // not linked anywhere
  RemoveLink(&ent->area);
}

// Must run again after a change to origin, size, model or solid, because queries use the stored
// absmin and absmax and the list chosen here. Bounds and leafs are refreshed even for SOLID_NOT,
// which is then left out of the tree.
void SV_LinkEdict(edict_t* ent, bool touch_triggers) {
  if (ent->area.prev) SV_UnlinkEdict(ent);
  // No world to file it in (no level), the world itself, or a free entity.
  if (!sv.numareanodes || ent == EDICT_NUM(0) || !ent->inuse) return;

  float* origin = ED_Vector(ent, FIELD_ORIGIN);
  float* mins = ED_Vector(ent, FIELD_MINS);
  float* maxs = ED_Vector(ent, FIELD_MAXS);
  float* absmin = ED_Vector(ent, FIELD_ABSMIN);
  float* absmax = ED_Vector(ent, FIELD_ABSMAX);
  VectorAdd(origin, mins, absmin);
  VectorAdd(origin, maxs, absmax);
  // Items are easier to pick up than their box; everything else grows by
  // one unit so that boxes exactly touching still see each other.
  if (IntField(ent, FIELD_FLAGS) & FL_ITEM) {
    // Only X and Y grow. With origin 100 and a box of -16 to 16, an item spans 69 to 131, while
    // another entity spans 83 to 117.
    absmin[0] -= 15;
    absmin[1] -= 15;
    absmax[0] += 15;
    absmax[1] += 15;
  } else {
    for (int i = 0; i < 3; ++i) {
      absmin[i] -= 1;
      absmax[i] += 1;
    }
  }

  ent->num_leafs = 0;
  if (Field(ent, FIELD_MODELINDEX) != 0) {
    int leafs[MAX_ENT_LEAFS];
    int topnode;
    int n = CM_FindTouchedLeafs(absmin, absmax, leafs, MAX_ENT_LEAFS, 0, &topnode);
    // Leaf numbers are stored one lower than the collision model's index, so leaf 5 is kept as 4.
    for (int i = 0; i < n; ++i) ent->leafnums[i] = static_cast<int16_t>(leafs[i] - 1);
    ent->num_leafs = n;
  }

  int solid = IntField(ent, FIELD_SOLID);
  if (solid == SOLID_NOT) return;

  areanode_t* node = sv.areanodes;
  while (node->axis != -1) {
    // Strict tests keep a box that merely touches the plane in this node. SV_AreaEdicts can
    // therefore skip a child whose side its box only touches.
    if (absmin[node->axis] > node->dist) node = node->children[0];
    else if (absmax[node->axis] < node->dist) node = node->children[1];
    else break;
  }
  InsertLinkBefore(&ent->area, solid == SOLID_TRIGGER ? &node->trigger_edicts : &node->solid_edicts);

  // Comes last because a touch function may move, relink or free ent; nothing here uses it
  // afterwards.
  if (touch_triggers) SV_TouchLinks(ent);
}

// Returns how many entities were written to list, oldest first within a node. Once maxcount is
// reached the rest are dropped without notice.
int SV_AreaEdicts(const vec3_t mins, const vec3_t maxs, edict_t** list, int maxcount, int areatype) {
  if (!sv.numareanodes) return 0;
  areanode_t* stack[AREA_STACK];
  int sp = 0;
  int count = 0;
  areanode_t* node = sv.areanodes;
  for (;;) {
    link_t* start = areatype == AREA_SOLID ? &node->solid_edicts : &node->trigger_edicts;
    for (link_t* l = start->next; l != start; l = l->next) {
      edict_t* check = SV_EdictOfLink(l);
      const pr_cell_t* f = ED_Fields(check);
      if (!BoxesOverlap(&f[FIELD_ABSMIN].f, &f[FIELD_ABSMAX].f, mins, maxs)) continue;
      // The solid field can be cleared while the entity is still linked, so it is checked again.
      if (f[FIELD_SOLID].f == 0) continue;  // SOLID_NOT
      if (count == maxcount) return count;
      list[count++] = check;
    }
    if (node->axis != -1) {
      bool above = maxs[node->axis] > node->dist;
      bool below = mins[node->axis] < node->dist;
      if (above && below) {
        stack[sp++] = node->children[0];  // depth 4: never more than 4 waiting
        node = node->children[1];
        continue;
      }
      if (above) {
        node = node->children[0];
        continue;
      }
      if (below) {
        node = node->children[1];
        continue;
      }
    }
    // Reached at a leaf, or when the box lies exactly on the plane with no thickness and neither
    // child can overlap it.
    if (sp == 0) break;
    node = stack[--sp];
  }
  return count;
}

void SV_TouchLinks(edict_t* ent) {
  edict_t* touchlist[MAX_AREA_EDICTS];
  // The candidates are copied out before any program runs, since touch functions may relink
  // entities and change the lists being walked.
  int num = SV_AreaEdicts(ED_Vector(ent, FIELD_ABSMIN), ED_Vector(ent, FIELD_ABSMAX), touchlist, MAX_AREA_EDICTS,
                          AREA_TRIGGERS);
  for (int i = 0; i < num; ++i) {
    edict_t* touch = touchlist[i];
    if (touch == ent) continue;
    // Read afresh for each candidate, because an earlier touch function may have removed or
    // altered this one.
    if (!ED_Int(touch, FIELD_TOUCH) || IntField(touch, FIELD_SOLID) != SOLID_TRIGGER) continue;
    // Linking can happen while a program is already running, so its self and other are put back
    // after the call. The trigger runs as self, with the moved entity as other.
    int32_t old_self = PR_GlobalInt(GLOBAL_SELF);
    int32_t old_other = PR_GlobalInt(GLOBAL_OTHER);
    PR_GlobalInt(GLOBAL_SELF) = ED_ToProg(touch);
    PR_GlobalInt(GLOBAL_OTHER) = ED_ToProg(ent);
    PR_GlobalFloat(GLOBAL_TIME) = static_cast<float>(sv.time);
    PR_ExecuteProgram(ED_Int(touch, FIELD_TOUCH));
    PR_GlobalInt(GLOBAL_SELF) = old_self;
    PR_GlobalInt(GLOBAL_OTHER) = old_other;
  }
}

// Tests the world's point hull only; doors and other entities do not count.
int SV_PointContents(const vec3_t p) {
  const hull_t* hull = &sv.worldmodel->hulls[0];
  return CM_HullPointContents(hull, hull->firstclipnode, p);
}

// Makes a move of zero length and looks at startsolid. The world entity returned means "stuck" and
// does not name the blocker.
edict_t* SV_TestEntityPosition(edict_t* ent) {
  int solid = IntField(ent, FIELD_SOLID);
  int type = solid == SOLID_NOT || solid == SOLID_TRIGGER ? MOVE_NOMONSTERS : MOVE_NORMAL;
  const float* origin = ED_Vector(ent, FIELD_ORIGIN);
  trace_t trace = SV_Move(origin, ED_Vector(ent, FIELD_MINS), ED_Vector(ent, FIELD_MAXS), origin, type, ent);
  return trace.startsolid ? EDICT_NUM(0) : nullptr;
}

// Returns a hull in which the moving box can be traced as a single point, and in offset the shift
// from world space to that hull's space.
hull_t* SV_HullForEntity(edict_t* ent, const vec3_t mins, const vec3_t maxs, vec3_t offset) {
  const float* origin = ED_Vector(ent, FIELD_ORIGIN);
  if (IntField(ent, FIELD_SOLID) == SOLID_BSP) {
    if (IntField(ent, FIELD_MOVETYPE) != MOVETYPE_PUSH) Host_Error("SOLID_BSP without MOVETYPE_PUSH");
    int index = IntField(ent, FIELD_MODELINDEX);
    if (index >= MAX_MODELS) Host_Error("SV_HullForEntity: ent.modelindex >= MAX_MODELS");
    cmodel_t* model = index >= 0 ? sv.models[index] : nullptr;
    if (!model) Host_Error("SOLID_BSP with a non-bsp model");
    float size = maxs[0] - mins[0];
    // Only the X width picks the hull: under 3 is a point, up to 32 the middle hull, anything
    // wider the largest.
    hull_t* hull = size < 3 ? &model->hulls[0] : size <= 32 ? &model->hulls[1] : &model->hulls[2];
    // Lines up the mover's lower corner with the hull's. When mins equals clip_mins, offset is
    // simply the origin.
    VectorSubtract(hull->clip_mins, mins, offset);
    VectorAdd(offset, origin, offset);
    return hull;
  }
  vec3_t hullmins, hullmaxs;
  // The entity's box is grown by the mover's size. If both span -16 to 16, the result spans -32 to
  // 32.
  VectorSubtract(ED_Vector(ent, FIELD_MINS), maxs, hullmins);
  VectorSubtract(ED_Vector(ent, FIELD_MAXS), mins, hullmaxs);
  VectorCopy(origin, offset);
  return CM_HullForBox(hullmins, hullmaxs);
}

trace_t SV_ClipMoveToEntity(edict_t* ent, const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end) {
  vec3_t offset, start_l, end_l;
  hull_t* hull = SV_HullForEntity(ent, mins, maxs, offset);
  VectorSubtract(start, offset, start_l);
  VectorSubtract(end, offset, end_l);
  trace_t trace = CM_HullTrace(hull, start_l, end_l);
  VectorAdd(trace.endpos, offset, trace.endpos);
  // ent is set only on contact, so a clear move does not name this entity.
  if (trace.fraction < 1 || trace.startsolid) trace.ent = ent;
  return trace;
}

// The world is traced first, so that entities only have to beat its fraction. The clip keeps the
// caller's pointers, which need to last only for this call.
trace_t SV_Move(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end, int type,
                edict_t* passedict) {
  moveclip_t clip;
  clip.trace = SV_ClipMoveToEntity(EDICT_NUM(0), start, mins, maxs, end);
  clip.start = start;
  clip.end = end;
  clip.mins = mins;
  clip.maxs = maxs;
  clip.type = type;
  clip.passedict = passedict;
  if (type == MOVE_MISSILE) {
    VectorSet(clip.mins2, -15, -15, -15);
    VectorSet(clip.maxs2, 15, 15, 15);
  } else {
    VectorCopy(mins, clip.mins2);
    VectorCopy(maxs, clip.maxs2);
  }
  for (int i = 0; i < 3; ++i) {
    if (end[i] > start[i]) {
      // Covers both ends plus one unit. Moving from 0 to 100 with a box of -16 to 16 gathers from
      // -17 to 117.
      clip.boxmins[i] = start[i] + clip.mins2[i] - 1;
      clip.boxmaxs[i] = end[i] + clip.maxs2[i] + 1;
    } else {
      clip.boxmins[i] = end[i] + clip.mins2[i] - 1;
      clip.boxmaxs[i] = start[i] + clip.maxs2[i] + 1;
    }
  }
  ClipToLinks(&clip);
  return clip.trace;
}
