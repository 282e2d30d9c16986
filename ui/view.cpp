// The view layer's client side: from the predicted player (simorg,
// simangles, simvel) to the eye and angles of the frame, with head bob,
// side roll, damage and weapon kicks, the landing dip, the idle sway the
// server asks for and the pitch drift; the first-person weapon; the
// colour shifts (liquids, damage, item flash, power-ups, the server's own)
// mixed into the frame's blend; and the gamma ramps. The renderer's side
// (models by index, scene lists, the refview_t) is view_scene.cpp.
//
// Per-connection state (shifts, drift, kicks) starts at zero with each
// level's sign-on (the client's new_map step), as the client's own state
// does; the weapon model's frame blending and the gamma last applied
// survive levels.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "client/cl_ents.h"
#include "client/cl_pred.h"
#include "client/client.h"
#include "core/cmd.h"
#include "core/host.h"
#include "render/render.h"
#include "render/vid.h"
#include "ui/screen.h"
#include "ui/view.h"
#include "ui/view_local.h"

namespace {

// Turns the client's predicted state into one rendered frame and the colour blend laid over it.
// View_Render picks the player to look through, advances the weapon kick, queues the entities,
// computes the eye and passes all of it to the scene code. During that draw the contents hook may
// call back to set the liquid tint and mix the blend; if it does not, View_Render mixes it
// afterwards, so the flashes still fade. Server events such as damage and kicks only store values
// in the shared connection state, which later frames consume. View_Init has to run before
// View_JoinClient, which fills the client's tables, and View_Shutdown empties them again.
void GammaChanged(cvar_t* var, const char* string, bool* cancel);

}  // namespace

cvar_t v_gamma("gamma", "0.7", CVAR_ARCHIVE, GammaChanged), v_contrast("contrast", "1.2", 0, GammaChanged);

namespace {

cvar_t v_centermove("v_centermove", "0.15");
cvar_t v_centerspeed("v_centerspeed", "500");
cvar_t crosshaircolor("crosshaircolor", "13", CVAR_ARCHIVE);
cvar_t crosshair("crosshair", "3", CVAR_ARCHIVE);
cvar_t cl_crossx("cl_crossx", "0", CVAR_ARCHIVE);
cvar_t cl_crossy("cl_crossy", "0", CVAR_ARCHIVE);
cvar_t cl_rollspeed("cl_rollspeed", "200");
cvar_t cl_rollangle("cl_rollangle", "0");
cvar_t cl_rollalpha("cl_rollalpha", "20");
cvar_t cl_bob("cl_bob", "0");
cvar_t cl_bobcycle("cl_bobcycle", "0.6");
cvar_t cl_bobup("cl_bobup", "0.5");
cvar_t v_kicktime("v_kicktime", "0");
cvar_t v_kickroll("v_kickroll", "0.6");
cvar_t v_kickpitch("v_kickpitch", "0.6");
cvar_t v_kickback("v_kickback", "0");
cvar_t r_drawviewmodel("r_drawviewmodel", "1");
cvar_t r_lerpmuzzlehack("r_lerpmuzzlehack", "1");
cvar_t v_viewheight("v_viewheight", "0");
cvar_t cl_bonusflash("cl_bonusflash", "1");
cvar_t v_contentblend("v_contentblend", "1");
cvar_t v_damagecshift("v_damagecshift", "1");
cvar_t v_quadcshift("v_quadcshift", "1");
cvar_t v_suitcshift("v_suitcshift", "1");
cvar_t v_ringcshift("v_ringcshift", "1");
cvar_t v_pentcshift("v_pentcshift", "1");
cvar_t gl_gamma("gl_gamma", "0.7", CVAR_USER_ARCHIVE, GammaChanged);
cvar_t gl_contrast("gl_contrast", "1.2", CVAR_USER_ARCHIVE, GammaChanged);
cvar_t gl_cshiftpercent("gl_cshiftpercent", "100");
cvar_t gl_hwblend("gl_hwblend", "0");

// View_Init registers exactly what is listed here, so a new variable of this file must be added to
// the table as well as defined.
cvar_t* const view_cvars[] = {
    &v_centermove,  &v_centerspeed, &crosshaircolor,   &crosshair,      &cl_crossx,       &cl_crossy,
    &cl_rollspeed,  &cl_rollangle,  &cl_rollalpha,     &cl_bob,         &cl_bobcycle,     &cl_bobup,
    &v_kicktime,    &v_kickroll,    &v_kickpitch,      &v_kickback,     &r_drawviewmodel, &r_lerpmuzzlehack,
    &v_viewheight,  &cl_bonusflash, &v_contentblend,   &v_damagecshift, &v_quadcshift,    &v_suitcshift,
    &v_ringcshift,  &v_pentcshift,  &v_gamma,          &v_contrast,     &gl_gamma,        &gl_contrast,
    &gl_cshiftpercent, &gl_hwblend,
};

// Each of a pair sets the other; hooks do not nest, so that is once.
void GammaChanged(cvar_t* var, const char* string, bool*) {
  // The last arm stands for gl_contrast, so hooking a fifth variable to this function would write
  // its value into v_contrast unless the chain grows too.
  cvar_t* other = var == &v_gamma       ? &gl_gamma
                  : var == &gl_gamma    ? &v_gamma
                  : var == &v_contrast  ? &gl_contrast
                                        : &v_contrast;
  Cvar_Set(other, string);
}

constexpr int IT_INVISIBILITY = 0x80000;
constexpr int IT_INVULNERABILITY = 0x100000;
constexpr int IT_SUIT = 0x200000;
constexpr int IT_QUAD = 0x400000;

struct cshift_t {
  // Red, green and blue on a 0..255 scale; View_CalcBlend divides by 255 only after mixing.
  int destcolor[3] = {0, 0, 0};
  float percent = 0;  // 0..255 scale of opacity
};

constexpr int CSHIFT_CONTENTS = VIEW_CSHIFT_CONTENTS, CSHIFT_DAMAGE = VIEW_CSHIFT_DAMAGE,
              CSHIFT_BONUS = VIEW_CSHIFT_BONUS, CSHIFT_POWERUP = VIEW_CSHIFT_POWERUP,
              CSHIFT_CUSTOM = VIEW_CSHIFT_CUSTOM, NUM_CSHIFTS = VIEW_NUM_CSHIFTS;

// What the client's connection state would hold: zeroed at each sign-on.
struct view_connection_t {
  cshift_t cshifts[NUM_CSHIFTS];
  // Game time of the last View_StopPitchDrift; a start request at that same time is refused.
  double drift_stoptime = 0;
  bool nodrift = false;
  // Seconds of steady forward or backward movement since the drift was stopped, compared with
  // v_centermove.
  float driftmove = 0;
  // Drift speed in degrees per second, growing while the drift runs.
  float pitchvel = 0;
  float punch_target = 0;  // 0, -2 or -4
  float punch = 0;         // the weapon kick now
  // Seconds left of the damage kick, and the roll and pitch in degrees it has at full strength.
  float dmg_time = 0, dmg_roll = 0, dmg_pitch = 0;
};

struct idle_t {
  float iyaw_cycle = 2, iroll_cycle = 0.5f, ipitch_cycle = 1;
  float iyaw_level = 0.3f, iroll_level = 0.1f, ipitch_level = 0.3f;
  float idlescale = 0;
};

// Remembers which weapon model and frame were shown last, so that AddWeapon can notice a change
// and time the blend between two frames.
struct weapon_blend_t {
  int model = -1;
  int frame = -1;
  int oldframe = 0;
  double change_time = -1;
};

struct gamma_applied_t {
  // False until the first ramp is built, which forces View_UpdateGamma past its comparison.
  bool valid = false;
  float blend[4] = {0, 0, 0, 0};
  float gamma = 0, contrast = 0, hwblend = 0;
};

view_connection_t vc;
idle_t idle;
float view_blend[4] = {0, 0, 0, 0};
double bobtime = 0;
float bob_value = 0;
// The strafe roll shown now, which chases the target from View_CalcRoll and therefore has to
// persist between frames.
float applied_roll = 0;
// Copy of the watched player's last valid state; it stays in use while no valid sequence is
// available.
player_state_t view_player;
int view_slot = 0;
vec3_t eye = {0, 0, 0};
vec3_t eye_angles = {0, 0, 0};
weapon_blend_t weapon;
gamma_applied_t gamma_applied;
// Three runs of 256 entries, red first, then green and blue.
uint16_t gamma_ramps[VID_GAMMA_RAMP_SIZE];
bool joined = false;
int frames_drawn = 0;

double FrameTime() { return cl_frametime.frametime; }
double GameTime() { return cl_frametime.cltime; }
float Clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

void SetShift(int which, int r, int g, int b, float percent) {
  cshift_t& s = vc.cshifts[which];
  s.destcolor[0] = r;
  s.destcolor[1] = g;
  s.destcolor[2] = b;
  s.percent = percent;
}

float KickAngle() { return cls.xn ? cl.punchangle[0] : vc.punch; }

// ---------------------------------------------------------------- commands

void Bonus_f() {
  // With cl_bonusflash at 0 only a `bf` arriving through the server's command buffer is dropped;
  // the same command from elsewhere still flashes.
  if (cl_bonusflash.value == 0 && cbuf_current == &cbuf_server) return;
  SetShift(CSHIFT_BONUS, 215, 186, 69, 50);
}

// ---------------------------------------------------------------- eye and angles

float CalcBob() {
  if (cl.spectator) return 0;
  // In the air the last bob is held and bobtime stands still, so the cycle resumes where it left
  // off on landing.
  if (!cl_pred.onground) return bob_value;
  if (cl_bobcycle.value == 0) return 0;
  bobtime += FrameTime();
  const double cycle = cl_bobcycle.value;
  // Reduces the running time to a position within the cycle, then to 0..1. With a cycle of 0.6 s,
  // a bobtime of 0.75 leaves 0.15 s, which is 0.25 of the cycle.
  double c = bobtime - static_cast<int>(bobtime / cycle) * cycle;
  c /= cycle;
  const double up = cl_bobup.value;
  // The first cl_bobup share of the cycle covers the sine's rising half (0 to pi), the remainder
  // its lower half. At 0.25 with cl_bobup 0.5 the angle is pi/2, the peak.
  const double angle = c < up ? M_PI * c / up : M_PI + M_PI * (c - up) / (1 - up);
  const float b = std::sqrt(cl.simvel[0] * cl.simvel[0] + cl.simvel[1] * cl.simvel[1]) * cl_bob.value;
  // Only horizontal speed counts. At speed 320 and cl_bob 0.02, b is 6.4: the peak of 6.4 is cut
  // to 4, while the trough is 1.92 - 4.48 = -2.56.
  bob_value = std::clamp(static_cast<float>(0.3 * b + 0.7 * b * std::sin(angle)), -7.0f, 4.0f);
  return bob_value;
}

void DriftPitch() {
  const float ft = static_cast<float>(FrameTime());
  // Airborne or in a demo the pitch is left alone, and zeroing the speed makes a later drift
  // accelerate from rest.
  if (!cl_pred.onground || cls.demoplayback) {
    vc.driftmove = 0;
    vc.pitchvel = 0;
    return;
  }
  if (vc.nodrift) {
    // Looks at the command sent last. Forward or backward movement of at least 200 has to continue
    // for more than v_centermove seconds before the drift restarts; one slower command sets the
    // count back to zero.
    const usercmd_t& last = cl.frames[(cls.netchan.outgoing_sequence - 1) & UPDATE_MASK].cmd;
    if (std::abs(last.forwardmove) < 200) vc.driftmove = 0;
    else vc.driftmove += ft;
    if (vc.driftmove > v_centermove.value) View_StartPitchDrift();
    return;
  }
  const float delta = -cl.viewangles[PITCH];
  if (delta == 0) {
    vc.pitchvel = 0;
    return;
  }
  // The step uses the speed from before this frame's acceleration. At 500 degrees per second and a
  // 0.01 s frame the pitch moves 5 degrees and the speed becomes 505.
  float move = ft * vc.pitchvel;
  vc.pitchvel += ft * v_centerspeed.value;
  // A step that would reach or pass level lands exactly on 0, so the pitch cannot oscillate around
  // it and the next frame's delta test ends the drift.
  if (move >= std::abs(delta)) {
    cl.viewangles[PITCH] = 0;
    vc.pitchvel = 0;
  } else {
    cl.viewangles[PITCH] += delta > 0 ? move : -move;
  }
}

void CalcViewRoll() {
  const float target = View_CalcRoll(cl.simangles, cl.simvel);
  if (cl_rollalpha.value == 0) {
    applied_roll = 0;
  } else {
    // The lower limit of 2 keeps the rate above zero when cl_rollangle is 0, so a leftover roll
    // still returns to level: 2 * 20 gives 40 degrees per second.
    const float rate = std::clamp(std::abs(cl_rollangle.value), 2.0f, 45.0f) * cl_rollalpha.value;
    const float step = rate * static_cast<float>(FrameTime());
    // The min and max stop each step at the target, so a long frame does not overshoot.
    if (applied_roll < target) applied_roll = std::min(applied_roll + step, target);
    else if (applied_roll > target) applied_roll = std::max(applied_roll - step, target);
  }
  eye_angles[ROLL] += applied_roll;
  if (vc.dmg_time > 0 && v_kicktime.value > 0) {
    // The fraction falls from 1 to 0 as dmg_time runs out, fading both angles linearly. With
    // v_kicktime at 0 the kick is skipped altogether.
    const float f = vc.dmg_time / v_kicktime.value;
    eye_angles[ROLL] += f * vc.dmg_roll;
    eye_angles[PITCH] += f * vc.dmg_pitch;
    vc.dmg_time -= static_cast<float>(FrameTime());
  }
}

// Adds three independent sine waves to the eye angles. Since they depend on game time alone,
// nothing is accumulated; at scale 1 the default yaw sway stays within 0.3 degrees.
void AddIdle(float scale) {
  const double t = GameTime();
  eye_angles[ROLL] += static_cast<float>(scale * std::sin(t * idle.iroll_cycle) * idle.iroll_level);
  eye_angles[PITCH] += static_cast<float>(scale * std::sin(t * idle.ipitch_cycle) * idle.ipitch_level);
  eye_angles[YAW] += static_cast<float>(scale * std::sin(t * idle.iyaw_cycle) * idle.iyaw_level);
}

void DropPunch() {
  if (cls.xn) return;  // the older server sets the kick angle itself
  const float ft = static_cast<float>(FrameTime());
  // Kick sets a negative target and the punch falls towards it, after which the target becomes 0
  // and the other branch recovers at 20 per second. A kick of -4 takes 0.1 s down at 40 per second
  // and 0.2 s back; a kick of -2 takes 0.1 s each way.
  if (vc.punch > vc.punch_target) {
    vc.punch -= (vc.punch_target == -2 ? 20 : 40) * ft;
    if (vc.punch <= vc.punch_target) {
      vc.punch = vc.punch_target;
      vc.punch_target = 0;
    }
  } else {
    vc.punch = std::min(vc.punch + 20 * ft, 0.0f);
  }
}

bool ViewModelShown() {
  // A value of 2 hides the weapon only while scr_fov is above 90.
  if (r_drawviewmodel.value == 0 || (r_drawviewmodel.value == 2 && scr_fov.value > 90)) return false;
  if (view_player.flags & (PF_DEAD | PF_GIB)) return false;
  // A spectator who follows nobody has no weapon.
  if (cl.spectator && CL_CamLockedTarget() < 0) return false;
  return true;
}

void AddWeapon(float bob) {
  if (!ViewModelShown()) return;
  const int index = cl.stats[STAT_WEAPON];
  // Must come before cl_modelclass is indexed below. An index of 0 or less is no error and simply
  // draws no weapon.
  if (index >= MAX_CL_MODELS) Host_Error("STAT_WEAPON >= MAX_MODELS");
  if (index <= 0 || !ViewScene_HasModel(index)) return;
  view_entity_t e;
  e.modelindex = index;
  e.frame = view_player.weaponframe;
  e.flags = RF_WEAPONMODEL;
  // Forgetting the frame on a model change makes the next test treat the new weapon's frame as a
  // change, which restarts the blend timer.
  if (index != weapon.model) {
    weapon.model = index;
    weapon.frame = -1;
    weapon.change_time = -1;
  }
  if (e.frame != weapon.frame) {
    weapon.oldframe = weapon.frame;
    weapon.frame = e.frame;
    weapon.change_time = GameTime();
  }
  e.oldframe = weapon.oldframe;
  // The weight of the old frame drops from 1 to 0 in a tenth of a second; 0.05 s after the change
  // it is 0.5.
  e.backlerp = Clamp01(static_cast<float>(1 - (GameTime() - weapon.change_time) * 10));
  // This assigns the flags outright, so it has to stay ahead of the translucency bit that is or-ed
  // in below.
  if (r_lerpmuzzlehack.value != 0 && cl_modelclass[index] != MC_NOMUZZLE) e.flags = RF_WEAPONMODEL | RF_LIMITLERP;
  if (cl.stats[STAT_ITEMS] & IT_INVISIBILITY) {
    e.flags |= RF_TRANSLUCENT;
    e.alpha = 0.5f;
  }
  // Models take pitch with the opposite sign to the view angles, hence the minus. The eye angles
  // must be final by now, which is why CalcView calls this last.
  VectorSet(e.angles, -eye_angles[PITCH], eye_angles[YAW], eye_angles[ROLL]);
  vec3_t forward, right, up;
  AngleVectors(eye_angles, forward, right, up);
  // The gun slides along the view direction by 0.4 of the bob, so it moves slightly against the
  // eye, which bobs vertically.
  VectorMA(eye, 0.4f * bob, forward, e.origin);
  // The status bar covers less of the gun at the smaller sizes.
  const float size = scr_viewsize.value;
  const float lift = size == 110 ? 1 : size == 100 ? 2 : size == 90 ? 1 : size == 80 ? 0.5f : 0;
  VectorMA(e.origin, lift, up, e.origin);
  ViewScene_AddIndexed(e);
}

void CalcView() {
  DriftPitch();
  // A nonzero v_viewheight replaces the bob with a fixed offset under the same limits.
  const float bob = v_viewheight.value == 0 ? CalcBob() : std::clamp(v_viewheight.value, -7.0f, 4.0f);
  // The sixteenth of a unit keeps an eye at a whole or eighth-unit coordinate from lying exactly
  // on a plane of that grid.
  for (int i = 0; i < 3; ++i) eye[i] = cl.simorg[i] + 1.0f / 16;
  if (view_player.flags & PF_GIB) eye[2] += 8;
  else if (view_player.flags & PF_DEAD) eye[2] -= 16;
  else eye[2] += cl.viewheight + bob + cl_pred.crouch;
  if (cl_pred.landing_time != 0) {
    // t counts down from 350 ms. The eye sinks 6 units during the first 90 ms and rises again over
    // the other 260: 45 ms after landing t is 305 and the dip 3 units, and at 220 ms t is 130 and
    // the dip is 3 again. A landing_time of 0 means that no dip is running.
    const double t = 350 - (GameTime() - cl_pred.landing_time) * 1000;
    if (t <= 0) cl_pred.landing_time = 0;
    else if (t >= 260) eye[2] -= static_cast<float>((350 - t) / 90 * 6);
    else eye[2] -= static_cast<float>(t / 260 * 6);
  }
  VectorCopy(cl.simangles, eye_angles);
  CalcViewRoll();
  AddIdle(idle.idlescale);
  if (v_kickback.value != 0) {
    if (cls.xn) {
      eye_angles[PITCH] += KickAngle();
    } else {
      vec3_t forward, right, up;
      AngleVectors(eye_angles, forward, right, up);
      // The punch is zero or negative, so the eye moves backwards along its view direction, and
      // half the same value goes into the pitch.
      VectorMA(eye, KickAngle(), forward, eye);
      eye_angles[PITCH] += KickAngle() * 0.5f;
    }
  }
  // Replaces the strafe, damage and idle roll added so far, so it must follow them.
  if (view_player.flags & PF_DEAD) eye_angles[ROLL] = 80;
  AddWeapon(bob);
}

// Uses the origin and angles as they are, without bob, roll or kicks, and sways at a fixed scale
// of 1 whatever idlescale says.
void CalcIntermissionView() {
  VectorCopy(cl.simorg, eye);
  VectorCopy(cl.simangles, eye_angles);
  AddIdle(1);
}

// ---------------------------------------------------------------- colour shifts

void CalcPowerupShift() {
  // One slot serves all power-ups, so with several active the first in this order gives the
  // colour: quad, suit, invisibility, invulnerability.
  const int items = cl.stats[STAT_ITEMS];
  if (items & IT_QUAD) SetShift(CSHIFT_POWERUP, 0, 0, 255, 30 * Clamp01(v_quadcshift.value));
  else if (items & IT_SUIT) SetShift(CSHIFT_POWERUP, 0, 255, 0, 20 * Clamp01(v_suitcshift.value));
  else if (items & IT_INVISIBILITY) SetShift(CSHIFT_POWERUP, 100, 100, 100, 100 * Clamp01(v_ringcshift.value));
  else if (items & IT_INVULNERABILITY) SetShift(CSHIFT_POWERUP, 255, 255, 0, 30 * Clamp01(v_pentcshift.value));
  else vc.cshifts[CSHIFT_POWERUP].percent = 0;
}

void MixShift(const cshift_t& s, float k, float rgba[4]) {
  if (k == 0) return;
  // Lays the shift over what is already mixed. Two shifts of 0.5 give an opacity of 0.5 and then
  // 0.75, and the second colour weighs 0.5 / 0.75, two thirds. Returning early for k of 0 also
  // avoids dividing by a zero opacity.
  rgba[3] += k * (1 - rgba[3]);
  k /= rgba[3];
  for (int c = 0; c < 3; ++c) rgba[c] = rgba[c] * (1 - k) + static_cast<float>(s.destcolor[c]) * k;
}

// ---------------------------------------------------------------- the client's calls

void Damage(int armor, int blood, const vec3_t from) {
  // Small hits count as at least 10. Armour 10 and blood 30 give 20, which adds 60 to the flash;
  // repeated hits accumulate up to 150 before v_damagecshift scales the sum.
  float count = std::max(blood * 0.5f + armor * 0.5f, 10.0f);
  cshift_t& s = vc.cshifts[CSHIFT_DAMAGE];
  s.percent = std::clamp(s.percent + 3 * count, 0.0f, 150.0f) * Clamp01(v_damagecshift.value);
  if (armor > blood) SetShift(CSHIFT_DAMAGE, 200, 100, 100, s.percent);
  else if (armor) SetShift(CSHIFT_DAMAGE, 220, 50, 50, s.percent);
  else SetShift(CSHIFT_DAMAGE, 255, 0, 0, s.percent);
  vec3_t d, forward, right, up;
  // The direction to the source is split along the player's right and forward axes, so a hit from
  // the side mostly rolls the view and one from the front or back mostly pitches it.
  VectorSubtract(from, cl.simorg, d);
  VectorNormalize(d);
  AngleVectors(cl.simangles, forward, right, up);
  vc.dmg_roll = count * DotProduct(d, right) * v_kickroll.value;
  vc.dmg_pitch = count * DotProduct(d, forward) * v_kickpitch.value;
  vc.dmg_time = v_kicktime.value;
}

// Only the target changes here; DropPunch moves the actual punch towards it over the following
// frames.
void Kick(float pitch) { vc.punch_target = pitch; }

void CustomShift(int r, int g, int b, int percent) {
  SetShift(CSHIFT_CUSTOM, r, g, b, static_cast<float>(percent));
}

void IdleValue(const char* name, float value) {
  struct {
    const char* name;
    float* value;
  } const table[] = {{"v_iyaw_cycle", &idle.iyaw_cycle},     {"v_iroll_cycle", &idle.iroll_cycle},
                     {"v_ipitch_cycle", &idle.ipitch_cycle}, {"v_iyaw_level", &idle.iyaw_level},
                     {"v_iroll_level", &idle.iroll_level},   {"v_ipitch_level", &idle.ipitch_level},
                     {"v_idlescale", &idle.idlescale}};
  // A name that is not in the table is ignored.
  for (const auto& e : table)
    if (!std::strcmp(name, e.name)) *e.value = value;
}

void NewMap() {
  View_ClearState();
  ViewScene_NewMap();
}

void AddStatic(const static_entity_t* ent) {
  view_entity_t e;
  e.modelindex = ent->state.modelindex;
  e.frame = ent->state.frame;
  e.skinnum = ent->state.skinnum;
  e.colormap = ent->state.colormap;
  VectorCopy(ent->origin, e.origin);
  VectorCopy(ent->angles, e.angles);
  ViewScene_AddStatic(e);
}

// After a video restart the client loads every model again by index.
void ReloadModels() { ViewScene_ForgetModels(); }

// The refresh tells the contents of the view leaf as it sets up the frame.
bool contents_told = false;
// Runs inside ViewScene_Draw. The tint is set before mixing so that this frame's blend already has
// it, and the flag keeps View_Render from fading the flashes a second time.
void ViewContents(int contents) {
  View_SetContentsColor(contents);
  View_CalcBlend();
  contents_told = true;
}

void AddClientEntities() {
  for (int i = 0; i < cl_numvisedicts && i < MAX_VISEDICTS; ++i) {
    const cl_rentity_t& c = cl_visedicts[i];
    view_entity_t e;
    e.modelindex = c.modelindex;
    View_CopyEntityFields(c, e);
    ViewScene_AddIndexed(e);
  }
}

// The client's and the refresh's entries this layer answers; with false,
// the entries go back to doing nothing. Without a renderer (headless) the
// client keeps its own answers about models.
void FillClientTables(bool on) {
  // Model, sky and static-entity entries need a started renderer, while damage, kicks and shifts
  // are answered without one too.
  const bool models = on && R_Started();
  const auto set = [](bool use, auto& entry, auto function) { entry = use ? function : nullptr; };
  set(on, cl_render.set_window_title, VID_SetCaption);
  set(models, cl_render.load_model, ViewScene_LoadModel);
  set(on, cl_render.new_map, NewMap);  // the view state starts anew in any case
  set(models, cl_render.set_sky, ViewScene_SetSky);
  set(models, cl_render.reload_models, ReloadModels);
  set(models, cl_render.add_static, AddStatic);
  set(models, cl_effects.model_flags, ViewScene_ModelFlags);
  set(models, vid_client.ReloadAfterVideoRestart, CL_ReloadAfterVideoRestart);
  set(on, cl_render.damage, Damage);
  set(on, cl_render.kick, Kick);
  set(on, cl_render.cshift, CustomShift);
  set(on, cl_render.idle_value, IdleValue);
  set(on, cl_effects.calc_roll, View_CalcRoll);
  ViewScene_SetContentsHook(on ? ViewContents : nullptr);
}

}  // namespace

// ---------------------------------------------------------------- interface

void View_Init() {
  for (cvar_t* v : view_cvars) Cvar_Register(v);
  Cmd_AddCommand("bf", Bonus_f);
  Cmd_AddCommand("centerview", View_StartPitchDrift);
  ViewScene_Init();
  gamma_applied = gamma_applied_t{};
  weapon = weapon_blend_t{};
  View_ClearState();
}

void View_Shutdown() {
  // The tables are emptied only if they were filled. This also clears ReloadAfterVideoRestart,
  // including the wrapper UI_Init may have put in its place.
  if (joined) {
    joined = false;
    FillClientTables(false);
  }
  ViewScene_Forget();
  View_ClearState();
  weapon = weapon_blend_t{};
  gamma_applied = gamma_applied_t{};
  for (float& b : view_blend) b = 0;
  frames_drawn = 0;
}

// Leaves the weapon blend and the applied gamma alone; View_Init and View_Shutdown reset those two
// themselves.
void View_ClearState() {
  vc = view_connection_t{};
  idle = idle_t{};
  bobtime = 0;
  bob_value = 0;
  applied_roll = 0;
  view_player = player_state_t{};
  View_ClearScene();
}

void View_StartPitchDrift() {
  if (vc.drift_stoptime == GameTime()) return;  // something stopped it this frame
  // A drift already under way keeps its speed; only a stopped or resting one starts at
  // v_centerspeed.
  if (vc.nodrift || vc.pitchvel == 0) {
    vc.pitchvel = v_centerspeed.value;
    vc.nodrift = false;
    vc.driftmove = 0;
  }
}

void View_StopPitchDrift() {
  vc.drift_stoptime = GameTime();
  vc.nodrift = true;
  vc.pitchvel = 0;
}

float View_CalcRoll(const vec3_t angles, const vec3_t velocity) {
  vec3_t forward, right, up;
  AngleVectors(angles, forward, right, up);
  const float side = DotProduct(velocity, right);
  const float sign = side < 0 ? -1.0f : 1.0f;
  float a = std::abs(side);
  // Roll grows with sideways speed up to cl_rollspeed and then stays at cl_rollangle: speed 100 of
  // 200 with an angle of 2 gives 1 degree. A cl_rollspeed of 0 never reaches the division, as the
  // absolute speed is not below 0.
  a = a < cl_rollspeed.value ? a * cl_rollangle.value / cl_rollspeed.value : cl_rollangle.value;
  if (a > 45) a = 45;
  return sign * a;
}

void View_SetContentsColor(int contents) {
  switch (contents) {
    case CONTENTS_EMPTY: SetShift(CSHIFT_CONTENTS, 0, 0, 0, 0); break;
    case CONTENTS_LAVA: SetShift(CSHIFT_CONTENTS, 255, 80, 0, 150); break;
    case CONTENTS_SLIME:
    case CONTENTS_SOLID: SetShift(CSHIFT_CONTENTS, 0, 25, 5, 150); break;
    default: SetShift(CSHIFT_CONTENTS, 130, 80, 50, 128); break;
  }
  // Scaled after the switch has set a fresh percentage, so repeated calls do not compound the
  // factor.
  vc.cshifts[CSHIFT_CONTENTS].percent *= Clamp01(v_contentblend.value);
}

void View_CalcBlend() {
  // Outside an active connection the lasting shifts are removed, while damage and bonus fade out
  // by themselves.
  if (cls.state == ca_active) {
    CalcPowerupShift();
  } else {
    vc.cshifts[CSHIFT_CONTENTS].percent = 0;
    vc.cshifts[CSHIFT_POWERUP].percent = 0;
    vc.cshifts[CSHIFT_CUSTOM].percent = 0;
  }
  const float ft = static_cast<float>(FrameTime());
  float& damage = vc.cshifts[CSHIFT_DAMAGE].percent;
  float& bonus = vc.cshifts[CSHIFT_BONUS].percent;
  // Each call takes off one frame's fade, so a second call in a frame would double it. A full
  // damage flash of 150 lasts about 0.83 s, a bonus flash of 50 about 0.42 s.
  damage = std::max(damage - 180 * ft, 0.0f);
  bonus = std::max(bonus - 120 * ft, 0.0f);

  float rgba[4] = {0, 0, 0, 0};
  // Looked up by name because this variable is not one of this file's own.
  const float polyblend = Cvar_VariableValue("gl_polyblend");
  if (gl_cshiftpercent.value != 0 && polyblend != 0)
    for (int j : {CSHIFT_CONTENTS, CSHIFT_DAMAGE, CSHIFT_BONUS, CSHIFT_POWERUP})
      MixShift(vc.cshifts[j], vc.cshifts[j].percent * (gl_cshiftpercent.value / 100) / 255, rgba);
  // The server's own colour shows out of liquids, whatever the settings.
  if (vc.cshifts[CSHIFT_CONTENTS].percent == 0)
    MixShift(vc.cshifts[CSHIFT_CUSTOM], vc.cshifts[CSHIFT_CUSTOM].percent / 255, rgba);
  view_blend[0] = rgba[0] / 255;
  view_blend[1] = rgba[1] / 255;
  view_blend[2] = rgba[2] / 255;
  view_blend[3] = Clamp01(rgba[3]);
}

const float* View_Blend() { return view_blend; }

// With hardware gamma, gl_hwblend and no cl.fortress the blend is folded into the ramps; otherwise
// View_UpdateGamma gives it a weight of 0.
bool View_BlendInGammaRamp() { return vid_hwgamma_enabled && gl_hwblend.value != 0 && !cl.fortress; }

const uint16_t* View_GammaRamps() { return gamma_ramps; }

float View_ShiftPercent(int shift) { return shift >= 0 && shift < NUM_CSHIFTS ? vc.cshifts[shift].percent : 0; }

void View_UpdateGamma() {
  const float gamma = std::clamp(gl_gamma.value, 0.3f, 3.0f);
  const float contrast = std::clamp(gl_contrast.value, 1.0f, 3.0f);
  gamma_applied_t now;
  now.valid = true;
  std::memcpy(now.blend, view_blend, sizeof now.blend);
  now.gamma = gamma;
  now.contrast = contrast;
  now.hwblend = gl_hwblend.value;
  // Rebuilding the ramps and handing them to the device is skipped while blend, gamma, contrast
  // and gl_hwblend all equal the values last applied.
  if (gamma_applied.valid && !std::memcmp(now.blend, gamma_applied.blend, sizeof now.blend) &&
      now.gamma == gamma_applied.gamma && now.contrast == gamma_applied.contrast &&
      now.hwblend == gamma_applied.hwblend)
    return;
  gamma_applied = now;
  const float w = View_BlendInGammaRamp() ? view_blend[3] : 0;
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 256; ++i) {
      // Mixes in the blend colour, then applies contrast and the gamma curve. Without a blend, at
      // contrast 1.2 and gamma 0.7, entry 100 becomes 120 and then 151, stored as 151 * 256 =
      // 38656 for the 16-bit ramp.
      const int v = std::min(255, static_cast<int>((255 * w * view_blend[c] + i * (1 - w)) * contrast));
      const int out = std::clamp(static_cast<int>(255 * std::pow((v + 0.5) / 255.5, gamma) + 0.5), 0, 255);
      gamma_ramps[c * 256 + i] = static_cast<uint16_t>(out * 256);
    }
  VID_SetDeviceGammaRamp(gamma_ramps);
}

void View_Render() {
  // The roll is rebuilt from zero each frame by CalcViewRoll and AddIdle.
  cl.simangles[ROLL] = 0;
  if (cls.state != ca_active) {
    View_CalcBlend();
    View_ClearScene();  // what was added for this frame is not drawn later
    return;
  }
  // A spectator following someone sees through that player's slot, which also becomes the scene's
  // viewentity.
  view_slot = cl.playernum;
  if (cl.spectator && CL_CamLockedTarget() >= 0) view_slot = CL_CamLockedTarget();
  if (cl.validsequence) view_player = cl.frames[cl.validsequence & UPDATE_MASK].playerstate[view_slot];
  // Advanced before the eye is computed, so the view uses this frame's punch.
  DropPunch();
  AddClientEntities();
  if (cl.intermission) CalcIntermissionView();
  else CalcView();

  for (int i = 0; i < MAX_CL_LIGHTSTYLES; ++i) ViewScene_SetLightStyle(i, cl.lightstyles[i].map);
  for (int i = 0; i < MAX_CLIENTS; ++i)
    ViewScene_SetPlayer(i, cl.players[i].topcolor, cl.players[i].bottomcolor, cl.players[i].skin);
  ViewScene_SetBaseSkin(baseskin.string.c_str());
  view_frame_t f;
  VectorCopy(eye, f.vieworg);
  VectorCopy(eye_angles, f.viewangles);
  f.time = GameTime();
  f.allow_fbskins = cl.fbskins;
  f.viewentity = view_slot;
  f.watervis = std::atoi(Info_Get(cl.serverinfo, "watervis")) != 0;
  f.cheats_allowed = cl.allow_cheats;
  // Cleared just before the draw, so that afterwards it tells whether the contents hook ran during
  // this very frame.
  contents_told = false;
  ViewScene_Draw(f);
  // Flashes fade even in a frame the refresh skipped (r_norefresh); the
  // contents shift keeps the last leaf's.
  if (!contents_told) View_CalcBlend();
  ++frames_drawn;
}

// Returns the eye of the last active frame rendered; frames without an active connection leave it
// unchanged.
void View_GetEye(vec3_t origin, vec3_t angles) {
  VectorCopy(eye, origin);
  VectorCopy(eye_angles, angles);
}

int View_FramesDrawn() { return frames_drawn; }

// Sets joined so that View_Shutdown knows to empty the tables. UI_Init then wraps the reload
// entry, but only if a started renderer caused it to be filled here.
void View_JoinClient() {
  joined = true;
  FillClientTables(true);
}
