// Movement prediction: the own player is moved by the shared movement code
// (sim/pmove, the code the server runs for the same commands) over every
// command sent after the last frame the server confirmed, starting from
// the confirmed state. On top of the result: stair smoothing of the view
// height, the landing check, and smoothing of the displayed position
// between physics frames or recorded frames.
//
// Agreement with the server (both sides run PM_PlayerMove on the same
// inputs):
//  1. Commands run with the angles the server decodes from the wire (a
//     yaw of 270 is -90 there), so the axes come out bit for bit the same.
//  2. Commands longer than PM_MAX_MSEC run in the pieces PM_SplitCommand
//     cuts, as the server's do.
//  3. Jump milliseconds start at 0 when the server sends movement types,
//     as the server's moves do; the water-jump time, which the server does
//     not send, carries on from the client's own prediction of that frame.
#pragma once

#include "client/client.h"
#include "sim/pmove.h"

// The own player's movement state at one frame of the ring.
struct pred_state_t {
  vec3_t origin = {0, 0, 0};
  vec3_t velocity = {0, 0, 0};
  vec3_t viewangles = {0, 0, 0};
  int pm_type = PM_NORMAL;
  bool onground = false;
  bool jump_held = false;
  float waterjumptime = 0;
  int jump_msec = 0;
  int weaponframe = 0;
  // Results of the last move.
  int waterlevel = 0;
  float landspeed = 0;
};

// The state a received player state starts a prediction from.
void CL_PredStateFromPlayer(const player_state_t& ps, pred_state_t* out);

// One command from `from` into `to` against the prediction world.
void CL_PredictUsercmd(const pred_state_t* from, pred_state_t* to, const usercmd_t* cmd);
// On-ground and water level at simorg.
void CL_CategorizePosition();

// Results read by the view and the input.
struct cl_prediction_t {
  bool onground = false;
  int waterlevel = 0;
  float crouch = 0;           // vertical view offset of stair smoothing (<= 0)
  double landing_time = 0;    // game time of the last hard landing, 0 none pending
  // The predicted state of each frame of the ring (own player) and the
  // sequence it was predicted for.
  pred_state_t frames[UPDATE_BACKUP];
  int frame_sequence[UPDATE_BACKUP] = {};
};
extern cl_prediction_t cl_pred;

extern cvar_t cl_nopred;

// Registers the prediction variables; forgets the smoothing state.
void CL_InitPrediction();
// Resets the module's state (a new connection, tests).
void CL_ResetPrediction();
