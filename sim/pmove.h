// Player movement: one movement command turns into a new position and
// velocity for one player, against the map and a list of nearby solid
// objects (physical entities).
//
// The server runs it for every command a client sends and the client runs
// it again to predict its own player, so both must get the same bits out of
// the same inputs. Everything the move depends on therefore comes in
// through its two arguments (the record and the movement variables): no
// server or client state is read, no heap is touched, and the module state
// below is reset at the start of every move, so one player's move can never
// leak into the next.
//
// Invariants of a record handed to PM_PlayerMove:
//  1. physents[0] is the world (its model is the world's model 0);
//     numphysent counts it. Entries past MAX_PHYSENTS are never read.
//  2. A physent with a model is traced in that model's hull 1 at its
//     origin; one without is a box of mins..maxs around its origin.
//  3. touchindex lists distinct physent indices in the order first hit.
//
// Commands longer than PM_MAX_MSEC are never run whole: PM_SplitCommand
// cuts them into the pieces both the server and the prediction run.
#pragma once

#include "core/mathlib.h"
#include "core/msg.h"
#include "sim/cmodel.h"

constexpr int MAX_PHYSENTS = 64;
constexpr int MAX_CLIP_PLANES = 5;

// Movement types.
constexpr int PM_NORMAL = 0;
constexpr int PM_OLD_SPECTATOR = 1;  // stops dead when the wish adds nothing
constexpr int PM_SPECTATOR = 2;
constexpr int PM_DEAD = 3;
constexpr int PM_FLY = 4;
constexpr int PM_NONE = 5;
constexpr int PM_FREEZE = 6;  // only from a received player state; acts as PM_NONE

// Bits of usercmd_t::buttons the movement reads.
constexpr int PM_BUTTON_JUMP = 2;

// Flags returned by the slide moves.
constexpr int PM_BLOCKED_FLOOR = 1;  // normal Z >= 0.7
constexpr int PM_BLOCKED_WALL = 2;   // normal Z == 0
constexpr int PM_BLOCKED_SLOPE = 4;  // any other surface

// Longest piece of a command that runs as one move, and the most pieces a
// command (msec <= 255) splits into: 255 -> 127 -> 63 -> 31, eight of them.
constexpr int PM_MAX_MSEC = 50;
constexpr int PM_MAX_SPLITS = 8;

// Steepest surface that still counts as ground. A float, so that a normal
// stored as 0.7f is ground.
constexpr float PM_MIN_GROUND_NORMAL = 0.7f;
constexpr float PM_STEPSIZE = 18;

extern const vec3_t player_mins;  // (-16, -16, -24)
extern const vec3_t player_maxs;  // (16, 16, 32)

// Copied in at the start of every move. The first ten are the level's
// snapshot (with the player's own maxspeed and entgravity), the last five
// the server's movement options.
struct movevars_t {
  float gravity = 800;
  float stopspeed = 100;
  float maxspeed = 320;
  float spectatormaxspeed = 500;
  float accelerate = 10;
  float airaccelerate = 10;  // carried for the peers, not used by the move
  float wateraccelerate = 10;
  float friction = 4;
  float waterfriction = 4;
  float entgravity = 1;
  float bunnyspeedcap = 0;  // 0 = off
  float ktjump = 0;         // 0 = off; above 1 acts as 1
  int slidefix = 0;
  int airstep = 0;
  int pground = 0;
};

struct physent_t {
  vec3_t origin = {0, 0, 0};
  const cmodel_t* model = nullptr;  // brush entity; null for a box
  vec3_t mins = {0, 0, 0};          // box entities only
  vec3_t maxs = {0, 0, 0};
  int info = 0;  // the entity number, for the caller
};

struct playermove_t {
  // in/out
  vec3_t origin = {0, 0, 0};
  vec3_t velocity = {0, 0, 0};
  int jump_held = 0;          // the jump button is still held from an earlier jump
  int jump_msec = 0;          // ms since the last jump, 0 = none
  float waterjumptime = 0;    // seconds left of a jump out of water
  int onground = 0;
  int pm_type = PM_NORMAL;

  // in
  vec3_t angles = {0, 0, 0};  // set from the command
  int numphysent = 0;
  physent_t physents[MAX_PHYSENTS];
  usercmd_t cmd;

  // out
  int numtouch = 0;
  int touchindex[MAX_PHYSENTS] = {};
  int groundent = 0;       // physent of the ground, when onground
  float landspeed = 0;     // vertical velocity before a move that landed, else 0
  int waterlevel = 0;      // 0..3
  int watertype = CONTENTS_EMPTY;
};

// Runs one command (pm->cmd, at most PM_MAX_MSEC long; see
// PM_SplitCommand) against pm's physents.
void PM_PlayerMove(playermove_t* pm, const movevars_t* movevars);

// Cuts a command into the pieces that run as moves: one longer than
// PM_MAX_MSEC runs as two halves (integer halving, the odd millisecond is
// lost), each split again while still too long; only the first piece keeps
// the impulse. Returns the number of pieces written to out.
int PM_SplitCommand(const usercmd_t& cmd, usercmd_t out[PM_MAX_SPLITS]);

// Runs pm->cmd through PM_PlayerMove piece by piece, each piece starting
// from the result of the one before; pm->cmd is the whole command again
// afterwards, and the touches and landspeed are those of the last piece.
// For callers that need nothing between the pieces.
void PM_RunCommand(playermove_t* pm, const movevars_t* movevars);

// Traces the player box from start to end through pm's physents; the
// trace's entnum is the index of the physent hit, -1 for none.
trace_t PM_PlayerTrace(const playermove_t* pm, const vec3_t start, const vec3_t end);
// True when the player box fits at pos.
bool PM_TestPlayerPosition(const playermove_t* pm, const vec3_t pos);
// Contents of a point in the world's hull 0 (physent 0 only).
int PM_PointContents(const playermove_t* pm, const vec3_t point);
// out = in with its component into the plane removed (scaled by
// overbounce); components that end up within 0.1 of zero become zero.
void PM_ClipVelocity(const vec3_t in, const vec3_t normal, vec3_t out, float overbounce);
// Sets on-ground, the ground physent and the water level for pm's origin
// (and, with pground off, snaps the player onto the ground below).
void PM_CategorizePosition(playermove_t* pm, const movevars_t* movevars);
