// Player movement: the steps of one move (categorise, friction, jumps,
// acceleration, the air, water, fly and spectator moves, the clip-plane
// slide and the step-up) and the splitting of long commands.
//
// Every constant, the order of the steps and each tie-break are part of the
// protocol: the client's prediction runs this same code against the
// server's results, and other clients predict by the same rules, so none of
// them is a detail to tidy.
#include <algorithm>
#include <cmath>

#include "sim/pmove.h"

namespace {

// The move in progress. Reset by every entry point, so nothing of an
// earlier move (another player's, often) survives into the next.
struct pm_state_t {
  playermove_t* pm = nullptr;
  movevars_t mv;
  float frametime = 0;
  vec3_t forward = {0, 0, 0}, right = {0, 0, 0}, up = {0, 0, 0};
  trace_plane_t groundplane{};  // of the last ground trace
};

pm_state_t pms;

void PM_Begin(playermove_t* pm, const movevars_t* movevars) {
  pms = pm_state_t{};
  pms.pm = pm;
  pms.mv = *movevars;
  pms.frametime = static_cast<float>(pm->cmd.msec * 0.001);
}

void PM_AddTouch(int index) {
  playermove_t* pm = pms.pm;
  if (pm->numtouch >= MAX_PHYSENTS) return;
  for (int i = 0; i < pm->numtouch; ++i)
    if (pm->touchindex[i] == index) return;
  pm->touchindex[pm->numtouch++] = index;
}

trace_t PM_Trace(const vec3_t start, const vec3_t end) { return PM_PlayerTrace(pms.pm, start, end); }

// Trace along dz from the current origin.
trace_t PM_TraceVertical(float dz) {
  vec3_t end;
  VectorCopy(pms.pm->origin, end);
  end[2] += dz;
  return PM_Trace(pms.pm->origin, end);
}

// sqrt rather than hypot: sqrt is exactly rounded everywhere, hypot is
// whatever the C library makes of it, and both ends must agree.
float PM_HorizontalSpeed(const vec3_t v) { return std::sqrt(v[0] * v[0] + v[1] * v[1]); }

float PM_HorizontalDist2(const vec3_t a, const vec3_t b) {
  float dx = a[0] - b[0], dy = a[1] - b[1];
  return dx * dx + dy * dy;
}

// The clip-plane move: goes as far along the velocity as the time allows,
// clipping the velocity against what it hits, for at most four bumps.
int PM_SlideMove() {
  playermove_t* pm = pms.pm;
  constexpr int MAX_BUMPS = 4;
  vec3_t primal, entry;
  VectorCopy(pm->velocity, primal);
  VectorCopy(pm->velocity, entry);
  vec3_t planes[MAX_CLIP_PLANES];
  int numplanes = 0;
  float time_left = pms.frametime;
  int blocked = 0;

  for (int bumps = 0; bumps < MAX_BUMPS;) {
    vec3_t end;
    VectorMA(pm->origin, time_left, pm->velocity, end);
    trace_t trace = PM_Trace(pm->origin, end);
    if (trace.startsolid || trace.allsolid) {
      // Stuck: nothing can be clipped, the move would only dig in deeper.
      VectorClear(pm->velocity);
      return PM_BLOCKED_FLOOR | PM_BLOCKED_WALL;
    }
    if (trace.fraction > 0) {
      VectorCopy(trace.endpos, pm->origin);
      numplanes = 0;
    }
    if (trace.fraction == 1) break;

    PM_AddTouch(trace.entnum);
    float nz = trace.plane.normal[2];
    if (nz >= PM_MIN_GROUND_NORMAL) blocked |= PM_BLOCKED_FLOOR;
    else if (nz == 0) blocked |= PM_BLOCKED_WALL;
    else blocked |= PM_BLOCKED_SLOPE;
    time_left -= time_left * trace.fraction;

    if (numplanes >= MAX_CLIP_PLANES) {
      VectorClear(pm->velocity);
      break;
    }
    VectorCopy(trace.plane.normal, planes[numplanes]);
    ++numplanes;

    // A velocity along every plane hit since the last progress: the entry
    // velocity clipped against one of them that leaves all the others.
    int i;
    for (i = 0; i < numplanes; ++i) {
      PM_ClipVelocity(entry, planes[i], pm->velocity, 1);
      int j;
      for (j = 0; j < numplanes; ++j)
        if (j != i && DotProduct(pm->velocity, planes[j]) < 0) break;
      if (j == numplanes) break;
    }
    if (i == numplanes) {
      if (numplanes != 2) {
        VectorClear(pm->velocity);
        break;
      }
      // Two planes and no single one works: run along their crease.
      vec3_t dir;
      CrossProduct(planes[0], planes[1], dir);
      float d = DotProduct(dir, pm->velocity);
      VectorScale(dir, d, pm->velocity);
    }
    // Turned back against the original direction: stop rather than jitter
    // in a corner.
    if (DotProduct(pm->velocity, primal) <= 0) {
      VectorClear(pm->velocity);
      break;
    }
    ++bumps;
  }
  // A jump out of water keeps pressing against the edge it climbs.
  if (pm->waterjumptime != 0) VectorCopy(primal, pm->velocity);
  return blocked;
}

// The slide move, and when it hits a wall the same move lifted by up to a
// step: whichever gets further on level or higher ground wins.
int PM_StepSlideMove(bool in_air) {
  playermove_t* pm = pms.pm;
  vec3_t entry_origin, entry_velocity;
  VectorCopy(pm->origin, entry_origin);
  VectorCopy(pm->velocity, entry_velocity);

  int blocked = PM_SlideMove();
  if (!blocked) return 0;

  float stepsize = PM_STEPSIZE;
  if (in_air) {
    // In the air a step is only taken with ground close below.
    if (!(blocked & PM_BLOCKED_WALL)) return blocked;
    vec3_t dest;
    VectorCopy(entry_origin, dest);
    dest[2] -= PM_STEPSIZE;
    trace_t trace = PM_Trace(entry_origin, dest);
    if (trace.fraction == 1 || trace.plane.normal[2] < PM_MIN_GROUND_NORMAL) return blocked;
    stepsize = PM_STEPSIZE - (entry_origin[2] - trace.endpos[2]);
  }

  vec3_t down_origin, down_velocity;
  VectorCopy(pm->origin, down_origin);
  VectorCopy(pm->velocity, down_velocity);

  VectorCopy(entry_origin, pm->origin);
  VectorCopy(entry_velocity, pm->velocity);
  trace_t trace = PM_TraceVertical(stepsize);
  if (!trace.startsolid && !trace.allsolid) VectorCopy(trace.endpos, pm->origin);
  PM_SlideMove();
  trace = PM_TraceVertical(-stepsize);

  if (trace.fraction == 1 || trace.plane.normal[2] >= PM_MIN_GROUND_NORMAL) {
    if (!trace.startsolid && !trace.allsolid) VectorCopy(trace.endpos, pm->origin);
    if (entry_origin[2] <= pm->origin[2] &&
        PM_HorizontalDist2(pm->origin, entry_origin) > PM_HorizontalDist2(down_origin, entry_origin)) {
      pm->velocity[2] = down_velocity[2];
      if (!pm->onground && pm->waterlevel < 2 && (blocked & PM_BLOCKED_WALL)) {
        // A step taken in the air costs speed by its height.
        float scale = 1 - (pm->origin[2] - entry_origin[2]) * 0.01f;
        pm->velocity[0] *= scale;
        pm->velocity[1] *= scale;
      }
      return blocked;
    }
  }
  VectorCopy(down_origin, pm->origin);
  VectorCopy(down_velocity, pm->velocity);
  return blocked;
}

void PM_Friction() {
  playermove_t* pm = pms.pm;
  const movevars_t& mv = pms.mv;
  if (pm->waterjumptime != 0) return;

  float speed = VectorLength(pm->velocity);
  if (speed < 1) {
    pm->velocity[0] = 0;
    pm->velocity[1] = 0;
    if (pm->pm_type == PM_FLY) pm->velocity[2] = 0;
    return;
  }

  float loss = 0;
  if (pm->waterlevel >= 2) {
    loss = speed * mv.waterfriction * static_cast<float>(pm->waterlevel);
  } else if (pm->pm_type == PM_FLY) {
    loss = speed * 4;
  } else if (pm->onground) {
    // Friction doubles when the leading edge is over a drop, so players
    // stop before they run off ledges at walking speed.
    float friction = mv.friction;
    vec3_t start, stop;
    start[0] = stop[0] = pm->origin[0] + pm->velocity[0] / speed * 16;
    start[1] = stop[1] = pm->origin[1] + pm->velocity[1] / speed * 16;
    start[2] = pm->origin[2] + player_mins[2];
    stop[2] = start[2] - 34;
    if (PM_Trace(start, stop).fraction == 1) friction *= 2;
    float control = std::max(speed, mv.stopspeed);
    loss = control * friction;
  }

  float newspeed = std::max(speed - loss * pms.frametime, 0.0f);
  VectorScale(pm->velocity, newspeed / speed, pm->velocity);
}

void PM_Accelerate(const vec3_t wishdir, float wishspeed, float accel) {
  playermove_t* pm = pms.pm;
  if (pm->pm_type == PM_DEAD || pm->waterjumptime != 0) return;
  float add = wishspeed - DotProduct(pm->velocity, wishdir);
  if (add <= 0) return;
  float step = std::min(accel * pms.frametime * wishspeed, add);
  VectorMA(pm->velocity, step, wishdir, pm->velocity);
}

// Air control: only the first 30 units/s of the wish count against the
// current speed, so turning in the air works but gains little speed.
void PM_AirAccelerate(const vec3_t wishdir, float wishspeed, float accel) {
  playermove_t* pm = pms.pm;
  const movevars_t& mv = pms.mv;
  if (pm->pm_type == PM_DEAD || pm->waterjumptime != 0) return;
  float wishspd = std::min(wishspeed, 30.0f);
  float add = wishspd - DotProduct(pm->velocity, wishdir);
  if (add <= 0) return;
  float step = std::min(accel * pms.frametime * wishspeed, add);
  float oldspeed = PM_HorizontalSpeed(pm->velocity);
  VectorMA(pm->velocity, step, wishdir, pm->velocity);
  if (mv.bunnyspeedcap > 0) {
    float newspeed = PM_HorizontalSpeed(pm->velocity);
    float cap = mv.maxspeed * mv.bunnyspeedcap;
    if (newspeed > oldspeed && newspeed > cap) {
      float scale = std::max(oldspeed, cap) / newspeed;
      pm->velocity[0] *= scale;
      pm->velocity[1] *= scale;
    }
  }
}

// wishvel as a direction and a speed capped at maxspeed.
float PM_WishDir(const vec3_t wishvel, float maxspeed, vec3_t wishdir) {
  VectorCopy(wishvel, wishdir);
  float wishspeed = VectorNormalize(wishdir);
  return std::min(wishspeed, maxspeed);
}

void PM_WishVel(const vec3_t forward, const vec3_t right, vec3_t wishvel) {
  const usercmd_t& cmd = pms.pm->cmd;
  float fmove = cmd.forwardmove, smove = cmd.sidemove;
  for (int i = 0; i < 3; ++i) wishvel[i] = forward[i] * fmove + right[i] * smove;
}

void PM_AirMove() {
  playermove_t* pm = pms.pm;
  const movevars_t& mv = pms.mv;
  vec3_t forward, right;
  VectorCopy(pms.forward, forward);
  VectorCopy(pms.right, right);
  forward[2] = 0;
  right[2] = 0;
  VectorNormalize(forward);
  VectorNormalize(right);
  vec3_t wishvel, wishdir;
  PM_WishVel(forward, right, wishvel);
  wishvel[2] = 0;
  float wishspeed = PM_WishDir(wishvel, mv.maxspeed, wishdir);

  if (pm->onground) {
    if (mv.slidefix) {
      pm->velocity[2] = std::min(pm->velocity[2], 0.0f);
      PM_Accelerate(wishdir, wishspeed, mv.accelerate);
      pm->velocity[2] -= mv.entgravity * mv.gravity * pms.frametime;
    } else {
      pm->velocity[2] = 0;
      PM_Accelerate(wishdir, wishspeed, mv.accelerate);
    }
    if (pm->velocity[0] != 0 || pm->velocity[1] != 0) PM_StepSlideMove(false);
    else pm->velocity[2] = 0;
    return;
  }

  PM_AirAccelerate(wishdir, wishspeed, mv.accelerate);
  pm->velocity[2] -= mv.entgravity * mv.gravity * pms.frametime;
  int blocked = mv.airstep ? PM_StepSlideMove(true) : PM_SlideMove();
  if (mv.pground && (blocked & PM_BLOCKED_FLOOR)) pm->onground = true;
}

void PM_WaterMove() {
  playermove_t* pm = pms.pm;
  const movevars_t& mv = pms.mv;
  const usercmd_t& cmd = pm->cmd;
  vec3_t wishvel, wishdir;
  PM_WishVel(pms.forward, pms.right, wishvel);
  if (pm->pm_type == PM_FLY || cmd.forwardmove || cmd.sidemove || cmd.upmove) wishvel[2] += cmd.upmove;
  else wishvel[2] -= 60;  // sink slowly when idle
  float wishspeed = PM_WishDir(wishvel, mv.maxspeed, wishdir) * 0.7f;
  PM_Accelerate(wishdir, wishspeed, mv.wateraccelerate);
  PM_StepSlideMove(false);
}

void PM_FlyMove() {
  const movevars_t& mv = pms.mv;
  vec3_t wishvel, wishdir;
  PM_WishVel(pms.forward, pms.right, wishvel);
  wishvel[2] += pms.pm->cmd.upmove;
  float wishspeed = PM_WishDir(wishvel, mv.maxspeed, wishdir);
  PM_Accelerate(wishdir, wishspeed, mv.accelerate);
  PM_StepSlideMove(false);
}

// Spectators fly through everything.
void PM_SpectatorMove() {
  playermove_t* pm = pms.pm;
  const movevars_t& mv = pms.mv;
  float speed = VectorLength(pm->velocity);
  if (speed < 1) {
    VectorClear(pm->velocity);
  } else {
    float drop = pms.frametime * std::max(speed, mv.stopspeed) * mv.friction * 1.5f;
    float newspeed = std::max(speed - drop, 0.0f);
    VectorScale(pm->velocity, newspeed / speed, pm->velocity);
  }

  vec3_t wishvel, wishdir;
  PM_WishVel(pms.forward, pms.right, wishvel);
  wishvel[2] += pm->cmd.upmove;
  float wishspeed = PM_WishDir(wishvel, mv.spectatormaxspeed, wishdir);
  float add = wishspeed - DotProduct(pm->velocity, wishdir);
  if (pm->pm_type == PM_OLD_SPECTATOR && add <= 0) return;
  if (add > 0) {
    float step = std::min(mv.accelerate * pms.frametime * wishspeed, add);
    VectorMA(pm->velocity, step, wishdir, pm->velocity);
  }
  VectorMA(pm->origin, pms.frametime, pm->velocity, pm->origin);
}

void PM_CheckJump() {
  playermove_t* pm = pms.pm;
  const movevars_t& mv = pms.mv;
  if (pm->pm_type == PM_FLY) return;
  if (pm->pm_type == PM_DEAD) {
    // A corpse must not jump when it respawns with the button still down.
    pm->jump_held = true;
    return;
  }
  if (!(pm->cmd.buttons & PM_BUTTON_JUMP)) {
    pm->jump_held = false;
    return;
  }
  if (pm->waterjumptime != 0) return;
  if (pm->waterlevel >= 2) {
    // Swimming up.
    pm->onground = false;
    if (pm->watertype == CONTENTS_WATER) pm->velocity[2] = 100;
    else if (pm->watertype == CONTENTS_SLIME) pm->velocity[2] = 80;
    else pm->velocity[2] = 50;
    return;
  }
  if (!pm->onground) return;
  if (pm->jump_held && pm->jump_msec == 0) return;  // no repeated jump while held

  if (!mv.pground && pm->velocity[2] < 0 && DotProduct(pm->velocity, pms.groundplane.normal) < -0.1f)
    PM_ClipVelocity(pm->velocity, pms.groundplane.normal, pm->velocity, 1);

  pm->onground = false;
  pm->velocity[2] += 270;
  if (mv.ktjump > 0) {
    float k = std::min(mv.ktjump, 1.0f);
    if (pm->velocity[2] < 270) pm->velocity[2] = pm->velocity[2] * (1 - k) + 270 * k;
  }
  pm->jump_held = true;
  pm->jump_msec = pm->cmd.msec;
}

void PM_CheckWaterJump() {
  playermove_t* pm = pms.pm;
  if (pm->waterjumptime != 0 || pm->velocity[2] < -180) return;
  vec3_t flatforward = {pms.forward[0], pms.forward[1], 0};
  VectorNormalize(flatforward);
  // Solid at the edge in front, room above it.
  vec3_t spot;
  VectorMA(pm->origin, 24, flatforward, spot);
  spot[2] += 8;
  if (PM_PointContents(pm, spot) != CONTENTS_SOLID) return;
  spot[2] += 24;
  if (PM_PointContents(pm, spot) != CONTENTS_EMPTY) return;
  VectorScale(flatforward, 50, pm->velocity);
  pm->velocity[2] = 310;
  pm->waterjumptime = 2;
  pm->jump_held = true;
}

// Finds a position on the 1/8-unit grid the origin travels in that the
// player fits, or failing that one up to a step higher.
void PM_NudgePosition() {
  playermove_t* pm = pms.pm;
  static constexpr float sign[3] = {0, -1, 1};
  vec3_t remembered, base;
  VectorCopy(pm->origin, remembered);
  // trunc rather than a cast to int: the same grid, and no overflow for
  // the wild origins a game program can set.
  for (int i = 0; i < 3; ++i) base[i] = std::trunc(pm->origin[i] * 8) * 0.125f;

  for (float z : sign) {
    for (float x : sign) {
      for (float y : sign) {
        pm->origin[0] = base[0] + x * 0.125f;
        pm->origin[1] = base[1] + y * 0.125f;
        pm->origin[2] = base[2] + z * 0.125f;
        if (PM_TestPlayerPosition(pm, pm->origin)) return;
      }
    }
  }
  for (int up = 1; up <= static_cast<int>(PM_STEPSIZE); ++up) {
    VectorCopy(remembered, pm->origin);
    pm->origin[2] += static_cast<float>(up);
    if (PM_TestPlayerPosition(pm, pm->origin)) return;
  }
  VectorCopy(remembered, pm->origin);
}

void PM_Categorize() {
  playermove_t* pm = pms.pm;
  const movevars_t& mv = pms.mv;
  vec3_t point = {pm->origin[0], pm->origin[1], pm->origin[2] - 1};

  trace_t ground{};
  bool traced = false;
  if (pm->velocity[2] > 180) {
    pm->onground = false;
  } else if (!mv.pground || pm->onground) {
    ground = PM_Trace(pm->origin, point);
    traced = true;
    if (ground.fraction == 1 || ground.plane.normal[2] < PM_MIN_GROUND_NORMAL) {
      pm->onground = false;
    } else {
      pm->onground = true;
      pm->groundent = ground.entnum;
      pms.groundplane = ground.plane;
      pm->waterjumptime = 0;
    }
    if (ground.entnum > 0) PM_AddTouch(ground.entnum);
  }

  // Water at the feet, the waist and the eyes, each only when the one below is.
  pm->waterlevel = 0;
  pm->watertype = CONTENTS_EMPTY;
  point[2] = pm->origin[2] + player_mins[2] + 1;
  int cont = PM_PointContents(pm, point);
  if (cont <= CONTENTS_WATER) {
    pm->watertype = cont;
    pm->waterlevel = 1;
    point[2] = pm->origin[2] + (player_mins[2] + player_maxs[2]) * 0.5f;
    if (PM_PointContents(pm, point) <= CONTENTS_WATER) {
      pm->waterlevel = 2;
      point[2] = pm->origin[2] + 22;
      if (PM_PointContents(pm, point) <= CONTENTS_WATER) pm->waterlevel = 3;
    }
  }

  if (traced && !mv.pground && pm->onground && pm->pm_type != PM_FLY && pm->waterlevel <= 1 &&
      !ground.startsolid && !ground.allsolid)
    VectorCopy(ground.endpos, pm->origin);  // stand on the ground, not just above it
}

void PM_Move() {
  playermove_t* pm = pms.pm;
  const movevars_t& mv = pms.mv;
  pm->numtouch = 0;
  pm->landspeed = 0;

  if (pm->pm_type == PM_NONE || pm->pm_type == PM_FREEZE) {
    PM_Categorize();
    return;
  }

  VectorCopy(pm->cmd.angles, pm->angles);
  AngleVectors(pm->angles, pms.forward, pms.right, pms.up);

  if (pm->pm_type == PM_OLD_SPECTATOR || pm->pm_type == PM_SPECTATOR) {
    PM_SpectatorMove();
    pm->onground = false;
    return;
  }

  PM_NudgePosition();
  PM_Categorize();
  float entry_vz = pm->velocity[2];
  bool was_onground = pm->onground;

  if (pm->waterlevel == 2 && pm->pm_type != PM_FLY) PM_CheckWaterJump();

  if (pm->velocity[2] < 0 || pm->pm_type == PM_DEAD) pm->waterjumptime = 0;
  if (pm->waterjumptime != 0) {
    pm->waterjumptime -= pms.frametime;
    if (pm->waterjumptime < 0) pm->waterjumptime = 0;
  }
  if (pm->jump_msec != 0) {
    pm->jump_msec += pm->cmd.msec;
    if (pm->jump_msec > PM_MAX_MSEC) pm->jump_msec = 0;
  }

  PM_CheckJump();
  PM_Friction();

  if (pm->waterlevel >= 2) PM_WaterMove();
  else if (pm->pm_type == PM_FLY) PM_FlyMove();
  else PM_AirMove();

  PM_Categorize();
  if (pm->onground && !was_onground) pm->landspeed = entry_vz;

  // A hard landing on a slope would otherwise bounce off it.
  if (!mv.pground && pm->onground && pm->velocity[2] < -300 &&
      DotProduct(pm->velocity, pms.groundplane.normal) < -0.1f)
    PM_ClipVelocity(pm->velocity, pms.groundplane.normal, pm->velocity, 1);
}

void PM_SplitInto(const usercmd_t& cmd, usercmd_t out[], int* count) {
  if (cmd.msec <= PM_MAX_MSEC) {
    out[(*count)++] = cmd;
    return;
  }
  usercmd_t half = cmd;
  half.msec = static_cast<uint8_t>(cmd.msec / 2);
  PM_SplitInto(half, out, count);
  half.impulse = 0;
  PM_SplitInto(half, out, count);
}

}  // namespace

void PM_PlayerMove(playermove_t* pm, const movevars_t* movevars) {
  PM_Begin(pm, movevars);
  PM_Move();
  pms.pm = nullptr;
}

void PM_CategorizePosition(playermove_t* pm, const movevars_t* movevars) {
  PM_Begin(pm, movevars);
  PM_Categorize();
  pms.pm = nullptr;
}

int PM_SplitCommand(const usercmd_t& cmd, usercmd_t out[PM_MAX_SPLITS]) {
  int count = 0;
  PM_SplitInto(cmd, out, &count);
  return count;
}

void PM_RunCommand(playermove_t* pm, const movevars_t* movevars) {
  usercmd_t whole = pm->cmd;
  usercmd_t pieces[PM_MAX_SPLITS];
  int n = PM_SplitCommand(whole, pieces);
  for (int i = 0; i < n; ++i) {
    pm->cmd = pieces[i];
    PM_PlayerMove(pm, movevars);
  }
  pm->cmd = whole;
}
