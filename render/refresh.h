// The renderer's interface to the client: what the view layer fills each
// frame (the view, the entity, light and particle lists) and the calls
// that load models, prepare a level and draw the frame. The client sees
// the renderer only through this header; models are opaque records that
// it names and hands back in entities.
//
// Within a frame: the view layer clears the lists, adds entities, lights
// and particles, calls Ref_PushLights and then R_RenderView.
#pragma once

#include <cstdint>

#include "core/mathlib.h"

struct rmodel_t;
struct rnode_t;
struct entfrag_t;

constexpr int MAX_VISEDICTS = 256;
constexpr int MAX_DLIGHTS = 32;
constexpr int MAX_LIGHTSTYLES = 64;
constexpr int MAX_STYLESTRING = 64;
constexpr int REF_MAX_PLAYERS = 32;
constexpr int REF_SKIN_NAME = 32;  // 31 characters and the NUL

// rentity_t flags.
constexpr int RF_WEAPONMODEL = 1;  // the view's weapon
constexpr int RF_PLAYERMODEL = 2;  // a player: colour translation applies
constexpr int RF_TRANSLUCENT = 4;  // drawn with its alpha after the sprites
constexpr int RF_LIMITLERP = 8;    // vertices that move far are not blended

struct rentity_t {
  vec3_t origin;
  vec3_t angles;
  rmodel_t* model;
  int frame;
  int oldframe;
  float backlerp;  // weight of oldframe, 0 (current frame) .. 1 (old frame)
  int colormap;    // 1 + player slot whose colours translate the skin; 0 none
  int skinnum;
  float alpha;
  int flags;
  // Static entities: where they are linked into the map.
  entfrag_t* efrag;
  rnode_t* topnode;
  int visframe;  // keeps a static entity from being added twice in a frame
};

// A fragment of a static entity in one leaf; the pool belongs to the client.
struct entfrag_t {
  rentity_t* entity;
  struct rleaf_t* leaf;
  entfrag_t* leafnext;
  entfrag_t* entnext;
};

struct rdlight_t {
  int key;  // entity number of the owner
  vec3_t origin;
  float radius;
  float minlight;
  int colour;  // 0..6
};

struct rparticle_t {
  vec3_t origin;
  int colour;  // palette index
  float alpha;  // 0..1
};

struct rlightstyle_t {
  int length;
  char map[MAX_STYLESTRING];
};

struct rplayer_colours_t {
  int topcolor;
  int bottomcolor;
  char skin[REF_SKIN_NAME];
};

struct refview_t {
  // Screen rectangle, in virtual-screen units.
  float x, y, width, height;
  vec3_t vieworg;
  vec3_t viewangles;
  float fov_x, fov_y;
  double time;          // client time, for animation
  bool allow_fbskins;   // the server's "fbskins" permission
  int viewentity;
  bool watervis;        // the server allows liquid opacity
  bool cheats_allowed;  // demo playback, or "*cheats" on a local server
  rlightstyle_t lightstyles[MAX_LIGHTSTYLES];

  rentity_t entities[MAX_VISEDICTS];
  int num_entities;
  rdlight_t dlights[MAX_DLIGHTS];
  int num_dlights;
  const rparticle_t* particles;  // the view layer's array
  int num_particles;

  rplayer_colours_t players[REF_MAX_PLAYERS];
  char baseskin[REF_SKIN_NAME];
};

// The frame's view, filled by the view layer.
extern refview_t r_refdef;

// Frame lists. Additions past the limits are dropped.
void Ref_ClearLists();
rentity_t* Ref_AddEntity(const rentity_t& entity);
void Ref_AddLight(const rdlight_t& light);

// Models by name (the world with isworld); null when missing and !crash.
rmodel_t* Ref_LoadModel(const char* name, bool crash, bool isworld);
int Ref_ModelType(const rmodel_t* model);  // 0 brush, 1 sprite, 2 alias
int Ref_ModelFlags(const rmodel_t* model);
int Ref_ModelNumFrames(const rmodel_t* model);
int Ref_ModelSyncType(const rmodel_t* model);
// CRC of a player or eyes model file, reported to servers.
uint16_t Ref_ModelChecksum(const rmodel_t* model);
void Ref_ModelBounds(const rmodel_t* model, vec3_t mins, vec3_t maxs);

// Free fragments for static entities (linked by entnext); the client
// hands its pool here.
extern entfrag_t* ref_free_efrags;
// Keeps the sound mixer fed in the middle of a long frame (may stay null).
extern void (*ref_sound_update)();
// Told the contents of the view leaf every frame, for the view layer's
// colour shift of water, slime and lava (may stay null).
extern void (*ref_view_contents)(int contents);

// Registers the refresh's variables and commands and starts the model
// table; run once the texture manager is up on a context (it reads whether
// a second texture unit exists).
void Ref_Init();
// Forgets the frame state, the world and the sky box (program end, tests).
void Ref_Shutdown();
void Ref_NewMap(rmodel_t* world);
void Ref_PushLights();
void R_RenderView();
void Ref_AddStaticEntity(rentity_t* entity);
bool Ref_CullBox(const vec3_t mins, const vec3_t maxs);
bool Ref_CullSphere(const vec3_t centre, float radius);
// Light level 0..255 at a point and its colour (0..255 per channel).
int Ref_LightAtPoint(const vec3_t point, vec3_t colour);
// The world's leaf contents at a point (for the view layer's colour shift).
int Ref_PointContents(const vec3_t point);

// Screen passes, drawn by the screen layer in the 2D projection after the
// view. The net graph: one column per packet of the last 256 (oldest
// first; 10000, 9999 and 9998 mark lost, delta-failed and choked packets,
// other values a height), its bottom 9 units above status_bottom, the loss
// text 49 above it unless r_netgraph is 3.
constexpr int NETGRAPH_COLUMNS = 256;
void Ref_DrawNetGraph(const int values[NETGRAPH_COLUMNS], int loss_percent, int status_bottom);
// The 256 x 32 palette image of the graph.
void Ref_NetGraphImage(const int values[NETGRAPH_COLUMNS], uint8_t out[NETGRAPH_COLUMNS * 32]);
// The view blend over the view rectangle (R, G, B, A); not drawn when the
// blend goes into the gamma ramp instead (hardware gamma in use, the
// hardware-blend setting on and no fortress flag: the caller says).
void Ref_DrawViewBlend(const float blend[4], bool blend_in_gamma_ramp);
// Brightens the screen by `gl_contrast` without hardware gamma; returns
// the number of full-screen passes drawn.
int Ref_BrightenScreen();
