// The client's picture of the world, built from the frame ring each
// rendered frame: the render list (what the renderer draws this frame),
// each entity's history for interpolation, the model classes, the
// prediction world (the physent list the movement code runs against) and
// the other players predicted forward in time.
//
// Invariants:
//  1. cl_visedicts holds at most MAX_VISEDICTS entries; further additions
//     are dropped, never written past the end.
//  2. cl_pmove.physents[0] is the world whenever a map is loaded, and the
//     entries after cl_numsolidents are the other players, added only for
//     one prediction and removed again by CL_RestoreSolidEntities.
//  3. An entity's interpolation history belongs to the entity number; it
//     is only read for entities of the last valid frame and is reset when
//     the entity was missing from the list parsed just before, so a
//     returning entity never slides from a stale place.
//
// The effects of other parts (dynamic lights, trails, particle fields,
// temporary entities, the view's additions, the model flags the renderer
// reads from model files, spectator tracking) reach this module through
// cl_effects; a null entry does nothing, which is the headless client.
#pragma once

#include "client/client.h"
#include "sim/pmove.h"

// ------------------------------------------------------------ render list

constexpr int MAX_VISEDICTS = 256;

// Render flags of an entity to draw.
constexpr int RF_WEAPONMODEL = 1;  // the view's weapon model
constexpr int RF_PLAYERMODEL = 2;  // a player
constexpr int RF_TRANSLUCENT = 4;  // drawn with its alpha after the sprites
constexpr int RF_LIMITLERP = 8;    // vertices that move far are not blended

// One entity to draw this frame.
struct cl_rentity_t {
  int modelindex = 0;  // the client's model precache index (1..255)
  vec3_t origin = {0, 0, 0};
  vec3_t angles = {0, 0, 0};
  int frame = 0;
  int oldframe = 0;     // frame blended from
  float backlerp = 0;   // weight of oldframe, 0..1
  int colormap = 0;     // 0 none, else player slot + 1
  int skinnum = 0;
  float alpha = 1;      // with RF_TRANSLUCENT
  int flags = 0;        // RF_ bits
  int key = 0;          // entity number (players: slot + 1)
};

extern cl_rentity_t cl_visedicts[MAX_VISEDICTS];
extern int cl_numvisedicts;

// Appends to the render list; false (nothing stored) when it is full.
bool CL_AddVisEntity(const cl_rentity_t& ent);

// ------------------------------------------------------------ effect bits

// Entity effects (entity_state_t::effects and the player states).
constexpr int EF_BRIGHTFIELD = 0x01;
constexpr int EF_MUZZLEFLASH = 0x02;
constexpr int EF_BRIGHTLIGHT = 0x04;
constexpr int EF_DIMLIGHT = 0x08;
constexpr int EF_FLAG1 = 0x10;
constexpr int EF_FLAG2 = 0x20;
constexpr int EF_BLUE = 0x40;
constexpr int EF_RED = 0x80;

// Model flags of an alias model file (trails and rotation).
constexpr int MF_ROCKET = 0x01;
constexpr int MF_GRENADE = 0x02;
constexpr int MF_GIB = 0x04;
constexpr int MF_ROTATE = 0x08;
constexpr int MF_TRACER = 0x10;
constexpr int MF_ZOMGIB = 0x20;
constexpr int MF_TRACER2 = 0x40;
constexpr int MF_TRACER3 = 0x80;

// Trails an entity leaves, chosen from its model flags.
enum cl_trail_t : int {
  TRAIL_ROCKET,
  TRAIL_GRENADE,       // smoke
  TRAIL_BLOOD,
  TRAIL_SLIGHT_BLOOD,
  TRAIL_TRACER,        // with a palette colour
  TRAIL_VOOR,
};

// Dynamic-light colours the entities use (indices of the light colour table).
constexpr int DL_COLOR_WHITE = 0;
constexpr int DL_COLOR_BLUE = 1;
constexpr int DL_COLOR_RED = 2;
constexpr int DL_COLOR_PURPLE = 3;
constexpr int DL_COLOR_ROCKET = 6;

// ------------------------------------------------------------ model classes

enum cl_modelclass_t : int {
  MC_NORMAL = 0,
  MC_MONSTER = 1,
  MC_GIB = 2,          // gibs and severed heads
  MC_NOMUZZLE = 3,     // view weapons without a muzzle flash
};

extern int cl_modelclass[MAX_CL_MODELS];
// Special models (-1 when not precached); the player and eyes indices are
// cl_playerindex and cl_eyesindex of client.h.
extern int cl_flagindex, cl_spikeindex, cl_rocketindex, cl_grenadeindex;

// ------------------------------------------------------------ hooks

struct client_effects_t {
  // Flags (MF_ bits) of a loaded model; null: none.
  int (*model_flags)(int modelindex);
  // A keyed dynamic light: radius, seconds it lasts (0: this frame only),
  // the least light it gives, colour.
  void (*dlight)(int key, const vec3_t origin, float radius, float duration, float minlight, int color);
  // The particle field of EF_BRIGHTFIELD.
  void (*entity_particles)(const vec3_t origin);
  // A trail from start to end; writes where the next segment starts
  // (null: the trail is skipped and the next segment starts at end).
  void (*trail)(int kind, int color, const vec3_t start, const vec3_t end, vec3_t next_start);
  // After the entity steps of CL_EmitEntities: temporary entities, dynamic
  // lights, particles and the view's own additions.
  void (*link_temp)();
  // The older protocol's entity list (its own parser keeps it).
  void (*xn_link_entities)();
  // The roll the view would get from a velocity (null: 0).
  float (*calc_roll)(const vec3_t angles, const vec3_t velocity);
  // Spectator tracking: the slot the camera is locked onto, -1 none (null:
  // none); and whether the tracked player is hidden in the first-person view.
  int (*cam_locked_target)();
  bool (*hide_tracked)(int slot);
};

extern client_effects_t cl_effects;

// The slot the spectator camera is locked onto, -1 none.
int CL_CamLockedTarget();

// ------------------------------------------------------------ variables

extern cvar_t cl_nolerp, cl_lerp_monsters, r_powerupGlow, r_lightflicker, r_rocketLight, r_rocketTrail,
    r_grenadeTrail, cl_deadbodyFilter, cl_gibFilter, cl_gibtime, cl_r2g, cl_predict_players, cl_solid_players;

// Registers the variables of the entity module.
void CL_InitEnts();

// ------------------------------------------------------------ entities

// One entity's history (indexed by entity number).
struct cl_entity_t {
  entity_state_t current;
  entity_state_t previous;
  vec3_t current_origin = {0, 0, 0};
  vec3_t previous_origin = {0, 0, 0};
  int sequence = 0;             // entity-update counter when last seen
  double frame_start = -1;      // game time the frame last changed, -1 none
  int oldframe = 0;
  double angle_start = -1;      // monsters: when a turn began
  vec3_t angle_from = {0, 0, 0};
  double origin_start = -1;     // monsters: when a move began
  vec3_t origin_from = {0, 0, 0};
  vec3_t trail_origin = {0, 0, 0};
  double gib_start = 0;         // game time the gib was first seen, 0 none
};

extern cl_entity_t cl_entities[512];

// The interpolation fraction of packet entities this frame, 0..1.
float CL_LerpFraction();

void CL_LinkPacketEntities();
void CL_LinkPlayers();
void CL_LinkProjectiles();

// ------------------------------------------------------------ multi-view demos

// Demo-clock times of the newest and previous demo frame, set by the demo
// reader as each frame arrives.
extern double cl_mvd_newtime, cl_mvd_oldtime;
// The multi-view fraction of this frame, 0..1.
float CL_MvdLerpFraction();

// ------------------------------------------------------------ prediction world

extern playermove_t cl_pmove;   // physents: the prediction world
extern int cl_numsolidents;     // world and brush entities in cl_pmove

// Collision models of the precached inline brush models (null otherwise).
extern const cmodel_t* cl_cmodels[MAX_CL_MODELS];

struct predicted_player_t {
  bool active = false;
  int flags = 0;               // player-state bits
  vec3_t origin = {0, 0, 0};
};
extern predicted_player_t cl_predicted_players[MAX_CLIENTS];

// The time other players are drawn at: real time less the latency.
double CL_PlayTime();
void CL_SetUpPlayerPrediction(bool dopred);
// Adds the other active, living players as boxes (not except).
void CL_SetSolidPlayers(int except);
// Drops the players CL_SetSolidPlayers added.
void CL_RestoreSolidEntities();
