// The view layer: builds the frame's view from the client's state (the
// predicted origin and angles with bob, roll, kicks and idle sway, the
// weapon model, the entity, light and particle lists) and hands it to the
// refresh; the colour shifts for damage, items and liquids, and gamma.
// It also joins the client to the renderer: models by precache index,
// the level, the sky, static entities and player colours.
#pragma once

#include <cstdint>

#include "core/cvar.h"
#include "core/mathlib.h"

struct rentity_t;

extern cvar_t v_gamma, v_contrast;

// Variables and commands (client start-up).
void View_Init();
// Forgets the view state and the renderer's join (program end, tests).
void View_Shutdown();
// At every sign-on.
void View_ClearState();
void View_ClearScene();
void View_AddEntity(const rentity_t& entity);
void View_AddLight(int key, const vec3_t origin, float radius, float minlight, int colour);
void View_AddParticle(const vec3_t origin, int colour, float alpha);
void View_StartPitchDrift();
void View_StopPitchDrift();
float View_CalcRoll(const vec3_t angles, const vec3_t velocity);
void View_SetContentsColor(int contents);
void View_CalcBlend();
// The blend of the frame (R, G, B, A), for the screen's Ref_DrawViewBlend.
const float* View_Blend();
// Whether the blend goes into the gamma ramps instead (hardware gamma in
// use, gl_hwblend on, not the fortress game): Ref_DrawViewBlend's second
// argument.
bool View_BlendInGammaRamp();
void View_UpdateGamma();
// The ramps View_UpdateGamma last computed: red, green, blue, 256 entries each.
const uint16_t* View_GammaRamps();
// The colour shifts, in their order of mixing, and the opacity one holds
// now (0..255 scale).
constexpr int VIEW_CSHIFT_CONTENTS = 0;
constexpr int VIEW_CSHIFT_DAMAGE = 1;
constexpr int VIEW_CSHIFT_BONUS = 2;
constexpr int VIEW_CSHIFT_POWERUP = 3;
constexpr int VIEW_CSHIFT_CUSTOM = 4;
constexpr int VIEW_NUM_CSHIFTS = 5;
float View_ShiftPercent(int shift);
// Draws the 3D view into the rectangle the screen chose (r_refdef.x..height,
// fov_x, fov_y set by the screen before).
void View_Render();
// The eye and angles of the last 3D view, and how many views were set up
// (frames of an active game) since the view layer started.
void View_GetEye(vec3_t origin, vec3_t angles);
int View_FramesDrawn();
// Fills the client's renderer table (cl_render) and the client's view
// hooks; cleared by View_Shutdown.
void View_JoinClient();
