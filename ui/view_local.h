// Between the two halves of the view layer. view.cpp works on the client's
// state (view effects, colour shifts, gamma); view_scene.cpp works on the
// renderer's (the model table by precache index, the scene lists, the
// frame's refview_t, static entities). The client's and the renderer's
// headers each define the shared limits and flags under the same names, so
// no file can include both: these plain records carry what crosses over.
#pragma once

#include "core/mathlib.h"

// One entity to draw, with its model named by the client's precache index.
struct view_entity_t {
  int modelindex = 0;
  vec3_t origin = {0, 0, 0};
  vec3_t angles = {0, 0, 0};
  int frame = 0;
  int oldframe = 0;
  float backlerp = 0;
  int colormap = 0;
  int skinnum = 0;
  float alpha = 1;
  int flags = 0;
};

// The drawing fields of one entity record into another (the client's,
// this file's and the renderer's records name them alike).
template <typename From, typename To>
void View_CopyEntityFields(const From& from, To& to) {
  VectorCopy(from.origin, to.origin);
  VectorCopy(from.angles, to.angles);
  to.frame = from.frame;
  to.oldframe = from.oldframe;
  to.backlerp = from.backlerp;
  to.colormap = from.colormap;
  to.skinnum = from.skinnum;
  to.alpha = from.alpha;
  to.flags = from.flags;
}

// The frame's view apart from its rectangle and field of view (the screen
// sets those).
struct view_frame_t {
  vec3_t vieworg = {0, 0, 0};
  vec3_t viewangles = {0, 0, 0};
  double time = 0;
  bool allow_fbskins = false;
  int viewentity = 0;
  bool watervis = false;
  bool cheats_allowed = false;
};

// Sizes the particle list (view start-up).
void ViewScene_Init();

// The refresh tells this function the contents of the view leaf each frame.
void ViewScene_SetContentsHook(void (*hook)(int contents));

// The client's models: precache index -> the renderer's model.
bool ViewScene_LoadModel(int index, const char* name);
bool ViewScene_HasModel(int index);
int ViewScene_ModelFlags(int index);
// Forgets the table and the static entities (a new connection, shutdown).
void ViewScene_Forget();
// Forgets the table only (the models are loaded again after a video restart).
void ViewScene_ForgetModels();
// The level starts: the world (index 1) goes to the renderer, the static
// entities of the last level are dropped.
void ViewScene_NewMap();
void ViewScene_SetSky(const char* name);
void ViewScene_AddStatic(const view_entity_t& ent);

// The frame, in this order: light styles and player colours, the client's
// entity list, then draw.
void ViewScene_SetLightStyle(int style, const char* map);
void ViewScene_SetPlayer(int slot, int topcolor, int bottomcolor, const char* skin);
void ViewScene_SetBaseSkin(const char* skin);
// Adds to the frame's entity list; false when the model is missing or the
// list is full.
bool ViewScene_AddIndexed(const view_entity_t& ent);
// Builds r_refdef from the frame and the scene lists, pushes the lights,
// draws, and empties the lists for the next frame.
void ViewScene_Draw(const view_frame_t& frame);
// Entities, lights and particles gathered for the next frame.
int ViewScene_NumEntities();
int ViewScene_NumLights();
int ViewScene_NumParticles();
