// Physics: when a tic runs and how long it is, the order entities run in,
// every move type of the non-player entities, thinking, touching, and
// pushers that carry, block on and restore what they push.
//
// Players are not moved here: their moves run per command. Each entity runs
// at most once per server time (lastruntime), so one that a player's move
// already ran is not run again in the same tic.
#include <cmath>

#include "core/common.h"
#include "core/host.h"
#include "server/server.h"
#include "server/sv_admin.h"
#include "server/sv_builtins.h"
#include "server/sv_local.h"

namespace {

// A think that shifts its pusher by this much or less leaves it where the think put it, with no
// second push for riders.
constexpr float PUSH_THINK_EPSILON = 1.0f / 64;

int IntField(edict_t* e, int f) { return PR_FloatToInt(ED_Float(e, f)); }
int Flags(edict_t* e) { return IntField(e, FIELD_FLAGS); }
void SetFlags(edict_t* e, int flags) { ED_Float(e, FIELD_FLAGS) = static_cast<float>(flags); }

// Flag and ground entity are set as a pair because SV_Push needs both to match before it treats an
// entity as a rider.
void SetGround(edict_t* ent, edict_t* ground) {
  SetFlags(ent, Flags(ent) | FL_ONGROUND);
  ED_Int(ent, FIELD_GROUNDENTITY) = ED_ToProg(ground);
}

// Sets neither the time nor the old self and other back: callers set GLOBAL_TIME beforehand where
// it matters, and SV_Impact does its own saving.
void RunFunction(func_t f, edict_t* self, edict_t* other) {
  PR_GlobalInt(GLOBAL_SELF) = ED_ToProg(self);
  PR_GlobalInt(GLOBAL_OTHER) = ED_ToProg(other);
  PR_ExecuteProgram(f);
}

// Scales by the global sv_frametime, so a temporary change of it, as in SV_RunNewmis, shortens the
// fall too. With gravity 800 and 0.05 s, the vertical speed drops by 40.
void AddGravity(edict_t* ent) { ED_Vector(ent, FIELD_VELOCITY)[2] -= static_cast<float>(movevars.gravity * sv_frametime); }

// Moves the pusher first, then whatever rides it or is caught in its new place. The result is all
// or nothing for positions: true with the pusher moved, or false with the pusher and every
// recorded entity back at its old origin.
bool SV_Push(edict_t* pusher, const vec3_t move) {
  vec3_t mins, maxs, pushorig;
  // The box at the destination, worked out before the relink below can change absmin and absmax.
  for (int i = 0; i < 3; ++i) {
    mins[i] = ED_Vector(pusher, FIELD_ABSMIN)[i] + move[i];
    maxs[i] = ED_Vector(pusher, FIELD_ABSMAX)[i] + move[i];
  }
  float* porigin = ED_Vector(pusher, FIELD_ORIGIN);
  VectorCopy(porigin, pushorig);
  VectorAdd(porigin, move, porigin);
  SV_LinkEdict(pusher, false);

  edict_t* moved_edict[SV_MAX_EDICTS];
  vec3_t moved_from[SV_MAX_EDICTS];
  int num_moved = 0;
  int32_t pusher_value = ED_ToProg(pusher);

  for (int e = 1; e < num_edicts; ++e) {
    edict_t* check = EDICT_NUM(e);
    if (!check->inuse) continue;
    int mt = IntField(check, FIELD_MOVETYPE);
    if (mt == MOVETYPE_PUSH || mt == MOVETYPE_NONE || mt == MOVETYPE_NOCLIP) continue;

    // Already stuck in something other than the pusher: leave it alone.
    float oldsolid = ED_Float(pusher, FIELD_SOLID);
    // Hidden for one test, so that an overlap with the pusher itself does not count as being stuck
    // already.
    ED_Float(pusher, FIELD_SOLID) = SOLID_NOT;
    edict_t* block = SV_TestEntityPosition(check);
    ED_Float(pusher, FIELD_SOLID) = oldsolid;
    if (block) continue;

    // Riders are taken along even when the pusher moves away from them, as a descending lift does,
    // where an overlap test would miss them. Anything else must reach into the destination box and
    // really be stuck there.
    bool riding = (Flags(check) & FL_ONGROUND) && ED_Int(check, FIELD_GROUNDENTITY) == pusher_value;
    if (!riding) {
      const float* cmin = ED_Vector(check, FIELD_ABSMIN);
      const float* cmax = ED_Vector(check, FIELD_ABSMAX);
      if (cmin[0] >= maxs[0] || cmin[1] >= maxs[1] || cmin[2] >= maxs[2] || cmax[0] <= mins[0] ||
          cmax[1] <= mins[1] || cmax[2] <= mins[2])
        continue;
      if (!SV_TestEntityPosition(check)) continue;
    }

    // Without this a tossed entity would keep resting on nothing, since SV_Physics_Toss returns
    // early while the flag is set.
    if (mt != MOVETYPE_WALK) SetFlags(check, Flags(check) & ~FL_ONGROUND);

    float* corigin = ED_Vector(check, FIELD_ORIGIN);
    // Recorded before the move, so that a block found later in the loop can undo it.
    VectorCopy(corigin, moved_from[num_moved]);
    moved_edict[num_moved] = check;
    ++num_moved;
    VectorAdd(corigin, move, corigin);
    if (!SV_TestEntityPosition(check)) {
      SV_LinkEdict(check, false);
      continue;
    }
    // Stuck where it was pushed to: it may stay where it was.
    VectorSubtract(corigin, move, corigin);
    if (!SV_TestEntityPosition(check)) {
      // It is back at its own origin and was never relinked elsewhere, so its record is dropped
      // and there is nothing to undo.
      --num_moved;
      continue;
    }
    // Points are never blocked on; corpses and triggers are crushed flat.
    if (ED_Vector(check, FIELD_MINS)[0] == ED_Vector(check, FIELD_MAXS)[0]) {
      SV_LinkEdict(check, false);
      continue;
    }
    int solid = IntField(check, FIELD_SOLID);
    if (solid == SOLID_NOT || solid == SOLID_TRIGGER) {
      float* cmins = ED_Vector(check, FIELD_MINS);
      float* cmaxs = ED_Vector(check, FIELD_MAXS);
      // With no width left, the point test above lets it pass on later pushes.
      cmins[0] = cmins[1] = 0;
      cmaxs[0] = cmaxs[1] = 0;
      cmaxs[2] = cmins[2];
      SV_LinkEdict(check, false);
      continue;
    }

    // Blocked: the pusher goes back, tells the program, and everything it
    // moved returns to where it was.
    VectorCopy(pushorig, porigin);
    SV_LinkEdict(pusher, false);
    // The program sees the pusher already back at its start, while the entities carried earlier in
    // this loop are still at their pushed places until the loop below returns them.
    if (func_t blocked = ED_Int(pusher, FIELD_BLOCKED)) RunFunction(blocked, pusher, check);
    for (int i = 0; i < num_moved; ++i) {
      VectorCopy(moved_from[i], ED_Vector(moved_edict[i], FIELD_ORIGIN));
      SV_LinkEdict(moved_edict[i], false);
    }
    return false;
  }
  return true;
}

// ltime is the pusher's own clock and advances only when the move succeeds. If a pusher with ltime
// 10 and nextthink 10.5 is blocked for a tic, it still has 0.5 s of travel left afterwards.
void SV_PushMove(edict_t* pusher, float movetime) {
  const float* velocity = ED_Vector(pusher, FIELD_VELOCITY);
  // A pusher standing still keeps its clock running, so a think it waits for still comes due.
  if (velocity[0] == 0 && velocity[1] == 0 && velocity[2] == 0) {
    ED_Float(pusher, FIELD_LTIME) += movetime;
    return;
  }
  vec3_t move;
  VectorScale(velocity, movetime, move);
  if (SV_Push(pusher, move)) ED_Float(pusher, FIELD_LTIME) += movetime;
}

// A pusher's nextthink is compared with its ltime, not with the server time, so a blocked pusher
// also has its think put off.
void SV_Physics_Pusher(edict_t* ent) {
  float oldltime = ED_Float(ent, FIELD_LTIME);
  float thinktime = ED_Float(ent, FIELD_NEXTTHINK);
  float frametime = static_cast<float>(sv_frametime);
  float movetime;
  // The move is cut short at the think. With ltime 5.0, nextthink 5.04 and a 0.1 s tic it travels
  // for 0.04 s. A nextthink already behind ltime, including 0, gives no travel at all, whatever
  // the velocity.
  if (thinktime < oldltime + frametime) {
    movetime = thinktime - oldltime;
    if (movetime < 0) movetime = 0;
  } else {
    movetime = frametime;
  }
  if (movetime > 0) SV_PushMove(ent, movetime);

  // Due only if the clock crossed thinktime in this call. After a blocked push ltime has not
  // advanced, so the think waits.
  if (thinktime > oldltime && thinktime <= ED_Float(ent, FIELD_LTIME)) {
    vec3_t oldorg, move;
    VectorCopy(ED_Vector(ent, FIELD_ORIGIN), oldorg);
    // Cleared before the call, so that a new time set by the think itself survives.
    ED_Float(ent, FIELD_NEXTTHINK) = 0;
    PR_GlobalFloat(GLOBAL_TIME) = static_cast<float>(sv.time);
    RunFunction(ED_Int(ent, FIELD_THINK), ent, EDICT_NUM(0));
    if (!ent->inuse) return;
    // A think that moved the pusher (a door snapping to its end) moves what
    // it carries with it.
    VectorSubtract(ED_Vector(ent, FIELD_ORIGIN), oldorg, move);
    if (VectorLength(move) > PUSH_THINK_EPSILON) {
      // The think's displacement is taken back and repeated as a push. If that push is blocked,
      // the pusher stays at the origin it had before the think.
      VectorCopy(oldorg, ED_Vector(ent, FIELD_ORIGIN));
      SV_Push(ent, move);
    }
  }
}

void SV_Physics_None(edict_t* ent) { SV_RunThink(ent); }

// Nothing is traced here: the origin simply advances by velocity, through whatever is in the way.
void SV_Physics_Noclip(edict_t* ent) {
  if (!SV_RunThink(ent)) return;
  float ft = static_cast<float>(sv_frametime);
  VectorMA(ED_Vector(ent, FIELD_ANGLES), ft, ED_Vector(ent, FIELD_AVELOCITY), ED_Vector(ent, FIELD_ANGLES));
  VectorMA(ED_Vector(ent, FIELD_ORIGIN), ft, ED_Vector(ent, FIELD_VELOCITY), ED_Vector(ent, FIELD_ORIGIN));
  SV_LinkEdict(ent, false);
}

// Makes a single trace per call: after a hit the velocity is clipped, and the rest of the tic's
// travel is dropped rather than continued along the new direction.
void SV_Physics_Toss(edict_t* ent) {
  if (!SV_RunThink(ent)) return;
  float* velocity = ED_Vector(ent, FIELD_VELOCITY);
  // Upward speed lifts a resting entity off the ground; otherwise it returns here before gravity
  // could build up speed.
  if (velocity[2] > 0) SetFlags(ent, Flags(ent) & ~FL_ONGROUND);
  if (Flags(ent) & FL_ONGROUND) return;

  SV_CheckVelocity(ent);
  int mt = IntField(ent, FIELD_MOVETYPE);
  if (mt != MOVETYPE_FLY && mt != MOVETYPE_FLYMISSILE) AddGravity(ent);

  float ft = static_cast<float>(sv_frametime);
  VectorMA(ED_Vector(ent, FIELD_ANGLES), ft, ED_Vector(ent, FIELD_AVELOCITY), ED_Vector(ent, FIELD_ANGLES));
  vec3_t move;
  VectorScale(velocity, ft, move);
  trace_t trace = SV_PushEntity(ent, move);
  // The impact inside SV_PushEntity may have taken the entity out of use, in which case it must
  // not be changed further.
  if (trace.fraction == 1 || !ent->inuse) return;

  // Landing on a flat floor at -200, a bouncing entity gets -200 + 300 = 100 upwards, enough to go
  // on. The next landing at -100 leaves 50, which is under 60, so it comes to rest below.
  float backoff = mt == MOVETYPE_BOUNCE ? 1.5f : 1.0f;
  ClipVelocity(velocity, trace.plane.normal, velocity, backoff);
  if (trace.plane.normal[2] > 0.7f && (velocity[2] < 60 || mt != MOVETYPE_BOUNCE)) {
    SetGround(ent, trace.ent);
    VectorClear(velocity);
    VectorClear(ED_Vector(ent, FIELD_AVELOCITY));
  }
  SV_CheckWaterTransition(ent);
}

// Only free fall is moved here; on the ground, flying or swimming, the entity's velocity is not
// applied and just the think runs.
void SV_Physics_Step(edict_t* ent) {
  if (!(Flags(ent) & (FL_ONGROUND | FL_FLY | FL_SWIM))) {
    // Read before the move, which changes the velocity on landing. With gravity 800 the sound
    // needs a fall faster than 80.
    bool hitsound = ED_Vector(ent, FIELD_VELOCITY)[2] < movevars.gravity * -0.1f;
    AddGravity(ent);
    SV_CheckVelocity(ent);
    SV_FlyMove(ent, static_cast<float>(sv_frametime), nullptr,
               IntField(ent, FIELD_SOLID) == SOLID_NOT ? MOVE_NOMONSTERS : MOVE_NORMAL);
    SV_LinkEdict(ent, true);
    if (!ent->inuse) return;
    // The flag was clear on entry to this branch, so finding it set means the entity landed during
    // this move.
    if ((Flags(ent) & FL_ONGROUND) && hitsound) SV_StartSound(ent, 0, "demon/dland2.wav", 255, 1, nullptr);
  }
  if (!SV_RunThink(ent)) return;
  SV_CheckWaterTransition(ent);
}

}  // namespace

// Each component that is not finite, infinity included, becomes 0 before the speed is measured.
// The cap scales the whole vector and so keeps its direction: with a limit of 2000, (3000, 0,
// 4000) has speed 5000 and becomes (1200, 0, 1600).
void SV_CheckVelocity(edict_t* ent) {
  float* velocity = ED_Vector(ent, FIELD_VELOCITY);
  float* origin = ED_Vector(ent, FIELD_ORIGIN);
  for (int i = 0; i < 3; ++i) {
    if (!std::isfinite(velocity[i])) {
      Com_DevPrint("Got a NaN velocity on %s\n", SV_ClassName(ent));
      velocity[i] = 0;
    }
    if (!std::isfinite(origin[i])) {
      Com_DevPrint("Got a NaN origin on %s\n", SV_ClassName(ent));
      origin[i] = 0;
    }
  }
  float speed = VectorLength(velocity);
  if (speed > sv_maxvelocity.value) VectorScale(velocity, sv_maxvelocity.value / speed, velocity);
}

// Returns false only when a think took the entity out of use, and the caller must then leave it
// alone. At time 10 with a 0.1 s tic, a think at 10.02 that asks for 10.07 runs again in the same
// call, while one asking for 10.2 waits.
bool SV_RunThink(edict_t* ent) {
  for (;;) {
    float thinktime = ED_Float(ent, FIELD_NEXTTHINK);
    if (thinktime <= 0) return true;
    if (thinktime > sv.time + sv_frametime) return true;
    // It may have been set late: never think in the past.
    if (thinktime < sv.time) thinktime = static_cast<float>(sv.time);
    // Cleared first, so a think that sets no new time ends the loop.
    ED_Float(ent, FIELD_NEXTTHINK) = 0;
    // The program sees the time the think was due, not the start of the tic, so an interval added
    // to it does not drift with the tic length.
    PR_GlobalFloat(GLOBAL_TIME) = thinktime;
    RunFunction(ED_Int(ent, FIELD_THINK), ent, EDICT_NUM(0));
    if (!ent->inuse) return false;
    // Several thinks may run in one tic, each later than the last; a think
    // that asks again for the time it ran at waits for the next tic rather
    // than running for ever.
    if (ED_Float(ent, FIELD_NEXTTHINK) <= thinktime) return true;
  }
}

// Each side's touch function runs with itself as self. The second side is examined after the first
// has run, so changes made by the first count. Self and other are put back for the caller.
void SV_Impact(edict_t* e1, edict_t* e2) {
  int32_t old_self = PR_GlobalInt(GLOBAL_SELF);
  int32_t old_other = PR_GlobalInt(GLOBAL_OTHER);
  PR_GlobalFloat(GLOBAL_TIME) = static_cast<float>(sv.time);
  if (func_t t = ED_Int(e1, FIELD_TOUCH); t && IntField(e1, FIELD_SOLID) != SOLID_NOT) RunFunction(t, e1, e2);
  if (func_t t = ED_Int(e2, FIELD_TOUCH); t && IntField(e2, FIELD_SOLID) != SOLID_NOT) RunFunction(t, e2, e1);
  PR_GlobalInt(GLOBAL_SELF) = old_self;
  PR_GlobalInt(GLOBAL_OTHER) = old_other;
}

// Removes the part of the velocity that points into the plane; an overbounce above 1 also throws
// it back. In and out may be the same array, since the dot product is taken before anything is
// written. A ceiling sets neither bit.
int ClipVelocity(const vec3_t in, const vec3_t normal, vec3_t out, float overbounce) {
  int blocked = 0;
  if (normal[2] > 0) blocked |= 1;  // floor
  if (normal[2] == 0) blocked |= 2;  // step
  float backoff = DotProduct(in, normal) * overbounce;
  for (int i = 0; i < 3; ++i) {
    out[i] = in[i] - normal[i] * backoff;
    // Tiny remainders are zeroed so that an entity does not creep along a surface.
    if (out[i] > -0.1f && out[i] < 0.1f) out[i] = 0;
  }
  return blocked;
}

// The origin is set to the contact point and linked before SV_Impact, so touch functions see the
// entity where it hit. They may take it out of use, so callers check inuse before going on.
trace_t SV_PushEntity(edict_t* ent, const vec3_t push) {
  float* origin = ED_Vector(ent, FIELD_ORIGIN);
  vec3_t end;
  VectorAdd(origin, push, end);
  int type;
  int solid = IntField(ent, FIELD_SOLID);
  if (IntField(ent, FIELD_MOVETYPE) == MOVETYPE_FLYMISSILE) type = MOVE_MISSILE;
  else if (solid == SOLID_NOT || solid == SOLID_TRIGGER) type = MOVE_NOMONSTERS;
  else type = MOVE_NORMAL;
  trace_t trace = SV_Move(origin, ED_Vector(ent, FIELD_MINS), ED_Vector(ent, FIELD_MAXS), end, type, ent);
  VectorCopy(trace.endpos, origin);
  SV_LinkEdict(ent, true);
  if (trace.ent && ent->inuse) SV_Impact(ent, trace.ent);
  return trace;
}

// Slides along what it hits, for up to four traces sharing one time budget. The result has bit 1
// for a floor and bit 2 for a vertical surface; 3 and 7 are returned when the entity is stopped as
// trapped. Steptrace may be null, and otherwise receives the last vertical hit.
int SV_FlyMove(edict_t* ent, float time, trace_t* steptrace, int type) {
  float* velocity = ED_Vector(ent, FIELD_VELOCITY);
  float* origin = ED_Vector(ent, FIELD_ORIGIN);
  vec3_t planes[MAX_CLIP_PLANES];
  vec3_t primal_velocity, original_velocity, new_velocity, end, dir;
  VectorCopy(velocity, primal_velocity);
  VectorCopy(velocity, original_velocity);
  int numplanes = 0;
  int blocked = 0;
  float time_left = time;

  for (int bumpcount = 0; bumpcount < 4; ++bumpcount) {
    for (int i = 0; i < 3; ++i) end[i] = origin[i] + time_left * velocity[i];
    trace_t trace = SV_Move(origin, ED_Vector(ent, FIELD_MINS), ED_Vector(ent, FIELD_MAXS), end, type, ent);
    if (trace.allsolid) {
      VectorClear(velocity);
      return 3;
    }
    // Real progress leaves the earlier planes behind, so clipping starts afresh from the current
    // velocity.
    if (trace.fraction > 0) {
      VectorCopy(trace.endpos, origin);
      VectorCopy(velocity, original_velocity);
      numplanes = 0;
    }
    if (trace.fraction == 1) break;
    if (!trace.ent) Host_Error("SV_FlyMove: !trace.e.ent");

    if (trace.plane.normal[2] > 0.7f) {
      blocked |= 1;
      // Standing on something that is not SOLID_BSP reports a floor but does not set the on-ground
      // flag.
      if (IntField(trace.ent, FIELD_SOLID) == SOLID_BSP) SetGround(ent, trace.ent);
    }
    if (trace.plane.normal[2] == 0) {
      blocked |= 2;
      if (steptrace) *steptrace = trace;
    }

    SV_Impact(ent, trace.ent);
    if (!ent->inuse) break;

    // With 0.1 s left and a hit at fraction 0.25, 0.075 s remains for the next trace.
    time_left -= time_left * trace.fraction;
    if (numplanes >= MAX_CLIP_PLANES) {
      VectorClear(velocity);
      return 3;
    }
    VectorCopy(trace.plane.normal, planes[numplanes]);
    ++numplanes;

    int i = 0;
    // Looks for one plane whose clipped velocity does not run into any of the others; new_velocity
    // holds that result when the loop breaks.
    for (; i < numplanes; ++i) {
      ClipVelocity(original_velocity, planes[i], new_velocity, 1);
      int j = 0;
      for (; j < numplanes; ++j)
        if (j != i && DotProduct(new_velocity, planes[j]) < 0) break;
      if (j == numplanes) break;
    }
    if (i != numplanes) {
      VectorCopy(new_velocity, velocity);
    } else {
      // A single plane always passes the search above, so this means three or more planes with no
      // way out.
      if (numplanes != 2) {
        VectorClear(velocity);
        return 7;
      }
      // Between two planes the way left open is along their crease, which is the direction of
      // their cross product.
      CrossProduct(planes[0], planes[1], dir);
      float d = DotProduct(dir, velocity);
      VectorScale(dir, d, velocity);
    }
    // Turned back against where it set out: stop dead rather than oscillate in a corner.
    if (DotProduct(velocity, primal_velocity) <= 0) {
      VectorClear(velocity);
      return blocked;
    }
  }
  return blocked;
}

void SV_CheckWaterTransition(edict_t* ent) {
  int cont = SV_PointContents(ED_Vector(ent, FIELD_ORIGIN));
  float& watertype = ED_Float(ent, FIELD_WATERTYPE);
  float& waterlevel = ED_Float(ent, FIELD_WATERLEVEL);
  // Zero means not classified yet: the first call only records the contents, so something that
  // appears in water makes no splash.
  if (watertype == 0) {
    watertype = static_cast<float>(cont);
    waterlevel = 1;
    return;
  }
  if (cont == CONTENTS_EMPTY || cont == CONTENTS_SOLID) {
    if (watertype != CONTENTS_EMPTY) SV_StartSound(ent, 0, "misc/h2ohit1.wav", 255, 1, nullptr);
    watertype = CONTENTS_EMPTY;
    waterlevel = static_cast<float>(cont);
  } else {
    // Sounds only when coming from empty space; passing from one liquid to another is silent.
    if (watertype == CONTENTS_EMPTY) SV_StartSound(ent, 0, "misc/h2ohit1.wav", 255, 1, nullptr);
    watertype = static_cast<float>(cont);
    waterlevel = 1;
  }
}

void SV_Physics(edict_t* ent) {
  if (ent->lastruntime == sv.time) return;
  // Stamped before running, so a nested or later call at the same server time returns at once.
  ent->lastruntime = sv.time;
  int mt = IntField(ent, FIELD_MOVETYPE);
  switch (mt) {
    case MOVETYPE_NONE: SV_Physics_None(ent); break;
    case MOVETYPE_STEP: SV_Physics_Step(ent); break;
    case MOVETYPE_FLY:
    case MOVETYPE_TOSS:
    case MOVETYPE_FLYMISSILE:
    case MOVETYPE_BOUNCE: SV_Physics_Toss(ent); break;
    case MOVETYPE_PUSH: SV_Physics_Pusher(ent); break;
    case MOVETYPE_NOCLIP: SV_Physics_Noclip(ent); break;
    // Walking entities end up here too, which is one reason SV_RunPhysics must skip the player
    // slots.
    default: Host_Error("SV_Physics: bad movetype %i", mt);
  }
}

void SV_RunNewmis() {
  if (pr_xn_layout) return;
  int32_t value = PR_GlobalInt(GLOBAL_NEWMIS);
  if (!value) return;
  edict_t* ent = PR_CheckEdict(value);
  // Cleared before the run, so the same missile is not picked up again after the next entity.
  PR_GlobalInt(GLOBAL_NEWMIS) = 0;
  // A missile fired this tic moves a short first step at once, so that it
  // does not start inside its shooter on the clients' screens.
  double saved = sv_frametime;
  // The movers read this global, so it is swapped for the call and put back. SV_Physics stamps the
  // missile, and the main loop then passes over it in this tic.
  sv_frametime = 0.05;
  SV_Physics(ent);
  sv_frametime = saved;
}

void SV_RunPhysics() {
  if (sv.state != ss_active) return;
  if (sv.old_physics_time != 0) {
    sv_frametime = sv.time - sv.old_physics_time;
    // The old time is left alone here, so short intervals add up. With a minimum of 0.025 and
    // calls 0.01 apart, the first two return and the third runs a tic of 0.03.
    if (sv_frametime < sv_mintic.value) return;
    // Time beyond the maximum is dropped, not caught up later, because the old time moves to the
    // present below.
    if (sv_frametime > sv_maxtic.value) sv_frametime = sv_maxtic.value;
    sv.old_physics_time = sv.time;
  } else {
    sv_frametime = 0.1;
  }

  if (pr_xn_layout) SV_ResetXnStaging();
  PR_GlobalFloat(GLOBAL_FRAMETIME) = static_cast<float>(sv_frametime);
  edict_t* world = EDICT_NUM(0);
  PR_GlobalInt(GLOBAL_SELF) = PR_GlobalInt(GLOBAL_OTHER) = ED_ToProg(world);
  PR_GlobalFloat(GLOBAL_TIME) = static_cast<float>(sv.time);
  // Runs before any entity in the tic, with the world as both self and other.
  PR_ExecuteProgram(PR_GlobalInt(GLOBAL_STARTFRAME));

  // num_edicts may grow while entities run: what they spawn runs too.
  for (int i = 0; i < num_edicts; ++i) {
    edict_t* ent = EDICT_NUM(i);
    if (!ent->inuse) continue;
    // Placed before the player check so that players are relinked as well. The counter drops once
    // per tic, so a value of 2 lasts two tics.
    if (PR_GlobalFloat(GLOBAL_FORCE_RETOUCH) != 0) SV_LinkEdict(ent, true);
    if (i > 0 && i <= MAX_CLIENTS) continue;
    SV_Physics(ent);
    // Called after each entity, before another one can overwrite the global with its own missile.
    SV_RunNewmis();
  }
  if (PR_GlobalFloat(GLOBAL_FORCE_RETOUCH) != 0) PR_GlobalFloat(GLOBAL_FORCE_RETOUCH) -= 1;
  SV_RunBots();
}
