// Movement prediction of the own player: every command sent after the last
// valid frame is replayed through the shared movement code from the state
// the server confirmed for that frame, once per rendered frame; the result
// is the view's origin, velocity and angles. Then the view height is
// smoothed over stair steps, hard landings are noted for the view, and the
// displayed origin is smoothed between physics frames (independent
// physics) or between recorded frames (demo playback).
#include "client/cl_pred.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "client/cl_ents.h"
#include "client/cl_input.h"
#include "core/cmd.h"
#include "core/common.h"

cl_prediction_t cl_pred;
cvar_t cl_nopred{"cl_nopred", "0"};

namespace {

constexpr float HARD_LANDING = -650;
constexpr float STAIR_TELEPORT = 40;     // a longer jump in one frame is not a step
constexpr float DEMO_TELEPORT = 40;      // nor smoothed between recorded frames
constexpr float PHYS_TELEPORT = 100;     // nor between physics frames
constexpr double SMOOTH_START_DELAY = 0.01;

// Stair smoothing of the view height.
struct stair_t {
  float oldz = 0;
  float speed = 100;
  float extra = 0;
  vec3_t last = {0, 0, 0};
};
stair_t stair;

// Three-entry histories for smoothing between physics or demo frames.
struct smooth_t {
  double time[3] = {0, 0, 0};
  vec3_t origin[3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  vec3_t angles[3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  bool teleport[3] = {false, false, false};
  int filled = 0;  // entries holding a frame
  int lastsequence = -1;
  double delay = SMOOTH_START_DELAY;
};
smooth_t demo_smooth, phys_smooth;

int landing_reported = -1;  // sequence whose hard landing was last noted

// The angle a command carries as the server decodes it: the wire's signed
// 16-bit steps, so a yaw of 270 runs as -90 on both sides.
float WireAngle(float a) {
  double steps = std::round(a * 65536.0 / 360.0);
  int s = static_cast<int>(std::fmod(steps, 65536.0));
  if (s < 0) s += 65536;
  return static_cast<int16_t>(static_cast<uint16_t>(s)) * (360.0f / 65536.0f);
}

void RunPiece(const pred_state_t& from, const usercmd_t& cmd, const movevars_t& mv, pred_state_t* to) {
  playermove_t& pm = cl_pmove;
  VectorCopy(from.origin, pm.origin);
  VectorCopy(from.velocity, pm.velocity);
  pm.jump_held = from.jump_held;
  pm.jump_msec = (cl.extensions & TX_EXT_PM_TYPE) ? 0 : from.jump_msec;
  pm.waterjumptime = from.waterjumptime;
  pm.onground = from.onground;
  pm.pm_type = from.pm_type;
  pm.cmd = cmd;
  for (int i = 0; i < 3; ++i) pm.cmd.angles[i] = WireAngle(cmd.angles[i]);
  VectorCopy(pm.cmd.angles, pm.angles);
  PM_PlayerMove(&pm, &mv);

  to->waterjumptime = pm.waterjumptime;
  to->pm_type = pm.pm_type;
  to->jump_held = pm.jump_held != 0;
  to->jump_msec = pm.jump_msec;
  VectorCopy(pm.origin, to->origin);
  VectorCopy(pm.angles, to->viewangles);
  VectorCopy(pm.velocity, to->velocity);
  to->onground = pm.onground != 0;
  to->waterlevel = pm.waterlevel;
  to->landspeed = pm.landspeed;
}

bool Teleported(const vec3_t a, const vec3_t b, float limit) {
  for (int i = 0; i < 3; ++i)
    if (std::fabs(a[i] - b[i]) > limit) return true;
  return false;
}

void StairSmooth() {
  const float ft = static_cast<float>(cl_frametime.frametime);
  const float z = cl.simorg[2];
  if (Teleported(cl.simorg, stair.last, STAIR_TELEPORT)) {
    stair.oldz = z;
    stair.extra = 0;
    stair.speed = 100;
    cl_pred.crouch = 0;
  } else if (cl_pred.onground && z > stair.oldz) {
    const float rise = z - stair.oldz;
    if (rise > 20 && stair.speed < 160) {
      stair.extra = rise - ft * 200 - 15;
      if (stair.extra > 5) stair.extra = 5;
      stair.speed = 160;
    }
    stair.oldz += ft * stair.speed;
    if (stair.oldz > z) stair.oldz = z;
    if (z - stair.oldz > 15 + stair.extra) stair.oldz = z - 15 - stair.extra;
    stair.extra -= ft * 200;
    if (stair.extra < 0) stair.extra = 0;
    cl_pred.crouch = stair.oldz - z;
  } else {
    stair.oldz = z;
    cl_pred.crouch += ft * 150;
    if (cl_pred.crouch > 0) cl_pred.crouch = 0;
    stair.speed = 100;
    stair.extra = 0;
  }
  VectorCopy(cl.simorg, stair.last);
}

void LandingCheck(float landspeed, int sequence) {
  if (sequence == landing_reported) return;
  if (landspeed < HARD_LANDING && !cl_pred.landing_time) {
    cl_pred.landing_time = cl_frametime.cltime;
    landing_reported = sequence;
  }
}

void SmoothReset(smooth_t* s) { *s = smooth_t{}; }

void SmoothPush(smooth_t* s, double time, float teleport_limit) {
  for (int i = 0; i < 2; ++i) {
    s->time[i] = s->time[i + 1];
    VectorCopy(s->origin[i + 1], s->origin[i]);
    VectorCopy(s->angles[i + 1], s->angles[i]);
    s->teleport[i] = s->teleport[i + 1];
  }
  s->time[2] = time;
  VectorCopy(cl.simorg, s->origin[2]);
  VectorCopy(cl.simangles, s->angles[2]);
  s->teleport[2] = s->filled > 0 && Teleported(s->origin[2], s->origin[1], teleport_limit);
  if (s->filled < 3) ++s->filled;
}

// Interpolates simorg (and simangles when asked) at time t between the
// pair of entries around it; nothing across a teleport.
void SmoothApply(const smooth_t& s, double t, bool angles) {
  if (s.filled < 3) return;
  const int from = t > s.time[1] ? 1 : 0, to = from + 1;
  if (s.teleport[to]) return;
  const double span = s.time[to] - s.time[from];
  double f = span > 0 ? (t - s.time[from]) / span : 1;
  if (f < 0) f = 0;
  if (f > 1) f = 1;
  const float w = static_cast<float>(f);
  for (int i = 0; i < 3; ++i) {
    cl.simorg[i] = s.origin[from][i] + w * (s.origin[to][i] - s.origin[from][i]);
    if (angles) cl.simangles[i] = LerpAngle(s.angles[from][i], s.angles[to][i], w);
  }
}

// Keeps t = realtime - delay between the oldest and newest entries.
// Returns t as it was before the delay moved.
double SmoothDelay(smooth_t* s, bool demo, bool physframe) {
  const double now = cl_frametime.realtime;
  const double t = now - s->delay;
  if (s->filled < 3) return t;
  if (t > s->time[2]) {
    s->delay = now - s->time[2];
  } else if (t < s->time[0]) {
    s->delay = now - s->time[0];
  } else if (demo) {
    const double bound = 0.6 * (s->time[2] - s->time[0]);
    if (s->delay > bound) {
      s->delay -= cl_frametime.frametime * 0.1;
      if (s->delay < bound) s->delay = bound;
    }
  } else if (physframe) {
    const double step = cl_frametime.frametime * 0.1;
    if (s->delay > 0) s->delay = s->delay > step ? s->delay - step : 0;
    else if (s->delay < 0) s->delay = -s->delay > step ? s->delay + step : 0;
  }
  return t;
}

void DemoSmooth(double sendtime) {
  if (cl_nolerp.value != 0) return;
  smooth_t& s = demo_smooth;
  const int seq = cls.netchan.outgoing_sequence;
  if (seq < s.lastsequence) SmoothReset(&s);
  if (seq > s.lastsequence) {
    SmoothPush(&s, sendtime, DEMO_TELEPORT);
    s.lastsequence = seq;
  }
  const double t = SmoothDelay(&s, true, false);
  SmoothApply(s, t, true);
}

void PhysicsSmooth() {
  smooth_t& s = phys_smooth;
  if (cl_nolerp.value != 0) {
    s.lastsequence = INT_MAX;
    return;
  }
  if (cls.netchan.outgoing_sequence < s.lastsequence) SmoothReset(&s);
  const bool physframe = cl_frametime.physframe;
  if (physframe) {
    SmoothPush(&s, cl_frametime.realtime, PHYS_TELEPORT);
    s.lastsequence = cls.netchan.outgoing_sequence;
  }
  const double t = SmoothDelay(&s, false, physframe);
  SmoothApply(s, t, false);
}

void PredictLocalPlayer() {
  if (cls.xn) {
    if (!cls.demoplayback) VectorCopy(cl.viewangles, cl.simangles);
    StairSmooth();
    return;
  }
  const int valid = cl.validsequence;
  const int out = cls.netchan.outgoing_sequence;
  const int tracked = CL_CamLockedTarget();
  if (!valid || out - valid > UPDATE_MAX_AGE || (!cls.demoplayback && tracked >= 0)) return;

  int viewed = cl.playernum;
  if (cls.demoplayback && tracked >= 0) {
    viewed = tracked;
    VectorCopy(cl.frames[valid & UPDATE_MASK].playerstate[tracked].viewangles, cl.simangles);
  } else {
    VectorCopy(cl.viewangles, cl.simangles);
    if (cl_nopred.value == 0 && out - 1 > valid && cl_numsolidents) {
      CL_SetSolidPlayers(cl.playernum);
      // The confirmed state; what the server does not send (the water-jump
      // time) carries on from this client's own prediction of that frame.
      pred_state_t& base = cl_pred.frames[valid & UPDATE_MASK];
      const bool known = cl_pred.frame_sequence[valid & UPDATE_MASK] == valid;
      const float waterjumptime = known ? base.waterjumptime : 0;
      const int jump_msec = known ? base.jump_msec : 0;
      CL_PredStateFromPlayer(cl.frames[valid & UPDATE_MASK].playerstate[cl.playernum], &base);
      base.waterjumptime = waterjumptime;
      base.jump_msec = jump_msec;
      cl_pred.frame_sequence[valid & UPDATE_MASK] = valid;
      for (int f = valid + 1; f < out; ++f) {
        CL_PredictUsercmd(&cl_pred.frames[(f - 1) & UPDATE_MASK], &cl_pred.frames[f & UPDATE_MASK],
                          &cl.frames[f & UPDATE_MASK].cmd);
        cl_pred.frame_sequence[f & UPDATE_MASK] = f;
      }
      CL_RestoreSolidEntities();

      const pred_state_t& last = cl_pred.frames[(out - 1) & UPDATE_MASK];
      VectorCopy(last.velocity, cl.simvel);
      VectorCopy(last.origin, cl.simorg);
      cl_pred.onground = last.onground;
      cl_pred.waterlevel = last.waterlevel;
      if (cls.demoplayback) DemoSmooth(cl.frames[(out - 1) & UPDATE_MASK].senttime);
      else if (cl_independentPhysics.value != 0) PhysicsSmooth();
      StairSmooth();
      LandingCheck(last.landspeed, out - 1);
      return;
    }
  }

  const player_state_t& state = cl.frames[valid & UPDATE_MASK].playerstate[viewed];
  VectorCopy(state.velocity, cl.simvel);
  VectorCopy(state.origin, cl.simorg);
  if (cl.extensions & TX_EXT_PF_ONGROUND) {
    if (cl_smartjump.value != 0) CL_CategorizePosition();
    cl_pred.onground = state.onground;
  } else {
    CL_CategorizePosition();
  }
  StairSmooth();
}

}  // namespace

void CL_InitPrediction() {
  Cvar_Register(&cl_nopred);
  // The old latency push of the prediction: old scripts set it; it does nothing.
  Cmd_AddLegacyCommand("pushlatency", "");
  CL_ResetPrediction();
}

void CL_ResetPrediction() {
  cl_pred = cl_prediction_t{};
  for (int& s : cl_pred.frame_sequence) s = -1;
  stair = stair_t{};
  SmoothReset(&demo_smooth);
  SmoothReset(&phys_smooth);
  landing_reported = -1;
}


void CL_PredStateFromPlayer(const player_state_t& ps, pred_state_t* out) {
  *out = pred_state_t{};
  VectorCopy(ps.origin, out->origin);
  VectorCopy(ps.velocity, out->velocity);
  VectorCopy(ps.viewangles, out->viewangles);
  out->pm_type = ps.pm_type;
  out->onground = ps.onground;
  out->jump_held = ps.jump_held;
  out->weaponframe = ps.weaponframe;
}

void CL_PredictUsercmd(const pred_state_t* from, pred_state_t* to, const usercmd_t* cmd) {
  if (!cl_pmove.numphysent) {
    // No map to move in: the state stays as it is.
    if (to != from) *to = *from;
    return;
  }
  const movevars_t& mv = cl.movevars;
  // Long commands run in the server's pieces (halved until short enough).
  usercmd_t pieces[PM_MAX_SPLITS];
  const int n = PM_SplitCommand(*cmd, pieces);
  pred_state_t state = *from;
  float landspeed = 0;
  for (int i = 0; i < n; ++i) {
    RunPiece(state, pieces[i], mv, &state);
    if (state.landspeed < landspeed) landspeed = state.landspeed;
  }
  state.landspeed = landspeed;
  state.weaponframe = from->weaponframe;
  *to = state;
}

void CL_CategorizePosition() {
  if (cl.spectator && CL_CamLockedTarget() < 0) {
    cl_pred.onground = false;
    cl_pred.waterlevel = 0;
    return;
  }
  if (!cl_pmove.numphysent) return;
  playermove_t& pm = cl_pmove;
  VectorCopy(cl.simorg, pm.origin);
  VectorClear(pm.velocity);
  pm.onground = cl_pred.onground;
  pm.pm_type = PM_NORMAL;
  PM_CategorizePosition(&pm, &cl.movevars);
  cl_pred.onground = pm.onground != 0;
  cl_pred.waterlevel = pm.waterlevel;
}

void CL_PredictMove() {
  if (cls.state != ca_active) return;

  if (cl.intermission) {
    cl_pred.crouch = 0;
    if ((cl.intermission == im_finale || cl.intermission == im_cutscene) && !cls.xn && cl.validsequence) {
      const int tracked = CL_CamLockedTarget();
      const int viewed = tracked >= 0 ? tracked : cl.playernum;
      VectorCopy(cl.frames[cl.validsequence & UPDATE_MASK].playerstate[viewed].origin, cl.simorg);
    }
    return;
  }

  if (cls.mvdplayback && CL_CamLockedTarget() < 0) {
    // A free camera flies as a spectator through the recorded world.
    pred_state_t from, to;
    VectorCopy(cl.simorg, from.origin);
    VectorCopy(cl.simvel, from.velocity);
    from.pm_type = PM_SPECTATOR;
    CL_PredictUsercmd(&from, &to, &cl_in.scratch);
    VectorCopy(to.origin, cl.simorg);
    VectorCopy(to.velocity, cl.simvel);
    cl_pred.onground = false;
    VectorCopy(cl.viewangles, cl.simangles);
    return;
  }

  if (cl.paused) return;
  CL_SetUpPlayerPrediction(false);
  PredictLocalPlayer();
  CL_SetUpPlayerPrediction(true);
}
