// Monster movement for the builtins walkmove, movetogoal and checkbottom:
// stepping along the ground in STEPSIZE steps without walking off ledges,
// flying and swimming toward an enemy's height, and the chase that picks a
// new direction when the way ahead is blocked.
#include <cmath>
#include <cstdlib>

#include "core/mathlib.h"
#include "progs/pr_cmds.h"
#include "server/server.h"

namespace {

constexpr float DI_NODIR = -1;

int Flags(edict_t* e) { return PR_FloatToInt(ED_Float(e, FIELD_FLAGS)); }
void SetFlags(edict_t* e, int flags) { ED_Float(e, FIELD_FLAGS) = static_cast<float>(flags); }

void AbsoluteBox(edict_t* ent, vec3_t mins, vec3_t maxs) {
  VectorAdd(ED_Vector(ent, FIELD_ORIGIN), ED_Vector(ent, FIELD_MINS), mins);
  VectorAdd(ED_Vector(ent, FIELD_ORIGIN), ED_Vector(ent, FIELD_MAXS), maxs);
}

// The trace of the bottom test: a point straight down.
trace_t TraceDown(const vec3_t start, const vec3_t stop, edict_t* ent) {
  return SV_Move(start, vec3_origin, vec3_origin, stop, MOVE_NOMONSTERS, ent);
}

}  // namespace

bool SV_CheckBottom(edict_t* ent) {
  vec3_t mins, maxs, start, stop;
  AbsoluteBox(ent, mins, maxs);

  // Quick test: solid under all four corners is solid ground.
  start[2] = mins[2] - 1;
  bool all_solid = true;
  for (int x = 0; x <= 1 && all_solid; ++x)
    for (int y = 0; y <= 1 && all_solid; ++y) {
      start[0] = x ? maxs[0] : mins[0];
      start[1] = y ? maxs[1] : mins[1];
      if (SV_PointContents(start) != CONTENTS_SOLID) all_solid = false;
    }
  if (all_solid) return true;

  // The floor under the centre, then no corner more than a step below it.
  start[2] = mins[2];
  start[0] = stop[0] = (mins[0] + maxs[0]) * 0.5f;
  start[1] = stop[1] = (mins[1] + maxs[1]) * 0.5f;
  stop[2] = start[2] - 2 * STEPSIZE;
  trace_t trace = TraceDown(start, stop, ent);
  if (trace.fraction == 1.0f) return false;
  float mid = trace.endpos[2];
  float bottom = mid;
  for (int x = 0; x <= 1; ++x)
    for (int y = 0; y <= 1; ++y) {
      start[0] = stop[0] = x ? maxs[0] : mins[0];
      start[1] = stop[1] = y ? maxs[1] : mins[1];
      trace = TraceDown(start, stop, ent);
      if (trace.fraction != 1.0f && trace.endpos[2] > bottom) bottom = trace.endpos[2];
      if (trace.fraction == 1.0f || mid - trace.endpos[2] > STEPSIZE) return false;
    }
  return true;
}

bool SV_movestep(edict_t* ent, const vec3_t move, bool relink) {
  float* origin = ED_Vector(ent, FIELD_ORIGIN);
  const float* mins = ED_Vector(ent, FIELD_MINS);
  const float* maxs = ED_Vector(ent, FIELD_MAXS);
  vec3_t oldorg, neworg, end;
  VectorCopy(origin, oldorg);

  if (Flags(ent) & (FL_SWIM | FL_FLY)) {
    // Flyers and swimmers try once toward the enemy's height, then level.
    edict_t* enemy = ED_FromProg(ED_Int(ent, FIELD_ENEMY));
    bool has_enemy = enemy && enemy != EDICT_NUM(0);
    for (int i = 0; i < 2; ++i) {
      VectorAdd(origin, move, neworg);
      if (i == 0 && has_enemy) {
        float dz = origin[2] - ED_Vector(enemy, FIELD_ORIGIN)[2];
        if (dz > 40) neworg[2] -= 8;
        if (dz < 30) neworg[2] += 8;
      }
      trace_t trace = SV_Move(origin, mins, maxs, neworg, MOVE_NORMAL, ent);
      if (trace.fraction == 1) {
        if ((Flags(ent) & FL_SWIM) && SV_PointContents(trace.endpos) == CONTENTS_EMPTY) return false;
        VectorCopy(trace.endpos, origin);
        if (relink) SV_LinkEdict(ent, true);
        return true;
      }
      if (!has_enemy) break;
    }
    return false;
  }

  // Walkers: from a step above the wanted place, down to a step below it.
  VectorAdd(origin, move, neworg);
  neworg[2] += STEPSIZE;
  VectorCopy(neworg, end);
  end[2] -= STEPSIZE * 2;
  trace_t trace = SV_Move(neworg, mins, maxs, end, MOVE_NORMAL, ent);
  if (trace.allsolid) return false;
  if (trace.startsolid) {
    neworg[2] -= STEPSIZE;
    trace = SV_Move(neworg, mins, maxs, end, MOVE_NORMAL, ent);
    if (trace.allsolid || trace.startsolid) return false;
  }
  if (trace.fraction == 1) {
    // Nothing below: only a monster whose ground was pulled away falls.
    if (Flags(ent) & FL_PARTIALGROUND) {
      VectorAdd(origin, move, origin);
      if (relink) SV_LinkEdict(ent, true);
      SetFlags(ent, Flags(ent) & ~FL_ONGROUND);
      return true;
    }
    return false;
  }

  VectorCopy(trace.endpos, origin);
  if (!SV_CheckBottom(ent)) {
    if (Flags(ent) & FL_PARTIALGROUND) {
      // Still mostly off its floor and trying to get back on.
      if (relink) SV_LinkEdict(ent, true);
      return true;
    }
    VectorCopy(oldorg, origin);
    return false;
  }
  SetFlags(ent, Flags(ent) & ~FL_PARTIALGROUND);
  ED_Int(ent, FIELD_GROUNDENTITY) = ED_ToProg(trace.ent ? trace.ent : EDICT_NUM(0));
  if (relink) SV_LinkEdict(ent, true);
  return true;
}

bool SV_StepDirection(edict_t* ent, float yaw, float dist) {
  ED_Float(ent, FIELD_IDEAL_YAW) = yaw;
  int32_t old_self = PR_GlobalInt(GLOBAL_SELF);
  PR_GlobalInt(GLOBAL_SELF) = ED_ToProg(ent);
  PF_changeyaw();
  PR_GlobalInt(GLOBAL_SELF) = old_self;

  double rad = yaw * M_PI_D * 2 / 360;
  vec3_t move = {static_cast<float>(std::cos(rad) * dist), static_cast<float>(std::sin(rad) * dist), 0};
  vec3_t oldorigin;
  VectorCopy(ED_Vector(ent, FIELD_ORIGIN), oldorigin);
  if (SV_movestep(ent, move, false)) {
    float delta = ED_Vector(ent, FIELD_ANGLES)[YAW] - ED_Float(ent, FIELD_IDEAL_YAW);
    // Not facing the way yet: turn first, move later.
    if (delta > 45 && delta < 315) VectorCopy(oldorigin, ED_Vector(ent, FIELD_ORIGIN));
    SV_LinkEdict(ent, true);
    return true;
  }
  SV_LinkEdict(ent, true);
  return false;
}

void SV_NewChaseDir(edict_t* actor, edict_t* enemy, float dist) {
  float olddir = anglemod(static_cast<float>(PR_FloatToInt(ED_Float(actor, FIELD_IDEAL_YAW) / 45) * 45));
  float turnaround = anglemod(olddir - 180);

  float deltax = ED_Vector(enemy, FIELD_ORIGIN)[0] - ED_Vector(actor, FIELD_ORIGIN)[0];
  float deltay = ED_Vector(enemy, FIELD_ORIGIN)[1] - ED_Vector(actor, FIELD_ORIGIN)[1];
  float d1 = deltax > 10 ? 0 : deltax < -10 ? 180 : DI_NODIR;
  float d2 = deltay < -10 ? 270 : deltay > 10 ? 90 : DI_NODIR;

  if (d1 != DI_NODIR && d2 != DI_NODIR) {
    float tdir = d1 == 0 ? (d2 == 90 ? 45 : 315) : (d2 == 90 ? 135 : 215);
    if (tdir != turnaround && SV_StepDirection(actor, tdir, dist)) return;
  }

  if (((std::rand() & 3) & 1) || std::fabs(deltay) > std::fabs(deltax)) {
    float t = d1;
    d1 = d2;
    d2 = t;
  }
  if (d1 != DI_NODIR && d1 != turnaround && SV_StepDirection(actor, d1, dist)) return;
  if (d2 != DI_NODIR && d2 != turnaround && SV_StepDirection(actor, d2, dist)) return;

  if (olddir != DI_NODIR && SV_StepDirection(actor, olddir, dist)) return;

  if (std::rand() & 1) {
    for (int tdir = 0; tdir <= 315; tdir += 45)
      if (tdir != turnaround && SV_StepDirection(actor, static_cast<float>(tdir), dist)) return;
  } else {
    for (int tdir = 315; tdir >= 0; tdir -= 45)
      if (tdir != turnaround && SV_StepDirection(actor, static_cast<float>(tdir), dist)) return;
  }

  if (turnaround != DI_NODIR && SV_StepDirection(actor, turnaround, dist)) return;

  ED_Float(actor, FIELD_IDEAL_YAW) = olddir;
  // Nowhere to go: if it stands half off a ledge, let it fall next time.
  if (!SV_CheckBottom(actor)) SetFlags(actor, Flags(actor) | FL_PARTIALGROUND);
}

bool SV_CloseEnough(edict_t* ent, edict_t* goal, float dist) {
  for (int i = 0; i < 3; ++i) {
    if (ED_Vector(goal, FIELD_ABSMIN)[i] > ED_Vector(ent, FIELD_ABSMAX)[i] + dist) return false;
    if (ED_Vector(goal, FIELD_ABSMAX)[i] < ED_Vector(ent, FIELD_ABSMIN)[i] - dist) return false;
  }
  return true;
}

void SV_MoveToGoal() {
  edict_t* ent = PR_CheckEdict(PR_GlobalInt(GLOBAL_SELF));
  edict_t* goal = SV_FieldEdict(ent, FIELD_GOALENTITY);
  float dist = PR_Parm(0).f;
  if (!(Flags(ent) & (FL_ONGROUND | FL_FLY | FL_SWIM))) {
    PR_Float(OFS_RETURN) = 0;
    return;
  }
  edict_t* enemy = ED_FromProg(ED_Int(ent, FIELD_ENEMY));
  if (enemy && enemy != EDICT_NUM(0) && SV_CloseEnough(ent, goal, dist)) return;
  if ((std::rand() & 3) == 1 || !SV_StepDirection(ent, ED_Float(ent, FIELD_IDEAL_YAW), dist))
    SV_NewChaseDir(ent, goal, dist);
}
