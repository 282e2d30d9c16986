// The renderer's side of the view layer: the client's models by precache
// index, the level and its static entities handed to the refresh, the
// frame's scene lists (entities, dynamic lights, particles) and the
// refview_t built from them each frame.
//
// Invariants:
//  1. models[i] is the renderer's model of the client's precache entry i,
//     or null; index 0 stays null. The table is filled at sign-on and
//     emptied with the connection; the refresh owns the models themselves.
//  2. The scene lists never hold more than their limits; further additions
//     are dropped. They are emptied after every drawn frame, so what other
//     modules add between two frames is drawn once.
//  3. Static entities live here for the whole level: the refresh links
//     them into the map's leafs by pointer, so their records never move
//     and the fragment pool is handed back whole at each level.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/cmd.h"
#include "core/common.h"
#include "core/text.h"
#include "render/refresh.h"
#include "ui/view.h"
#include "ui/view_local.h"

namespace {

constexpr int MODEL_TABLE_SIZE = 256;
constexpr int MAX_STATICS = 128;
constexpr int MAX_EFRAGS = 640;
constexpr int DEFAULT_PARTICLES = 4096;
constexpr int MIN_PARTICLES = 512;

rmodel_t* models[MODEL_TABLE_SIZE] = {};

rentity_t statics[MAX_STATICS];
int num_statics = 0;
entfrag_t efrags[MAX_EFRAGS];

rentity_t scene_entities[MAX_VISEDICTS];
int num_scene_entities = 0;
rdlight_t scene_lights[MAX_DLIGHTS];
int num_scene_lights = 0;
std::vector<rparticle_t> scene_particles;
int num_scene_particles = 0;

rentity_t FromView(const view_entity_t& v, rmodel_t* model) {
  rentity_t e{};
  e.model = model;
  View_CopyEntityFields(v, e);
  return e;
}

rmodel_t* ModelOf(int index) { return index > 0 && index < MODEL_TABLE_SIZE ? models[index] : nullptr; }

void ResetEfragPool() {
  for (int i = 0; i < MAX_EFRAGS - 1; ++i) efrags[i].entnext = &efrags[i + 1];
  efrags[MAX_EFRAGS - 1].entnext = nullptr;
  ref_free_efrags = efrags;
}

}  // namespace

void View_ClearScene() {
  num_scene_entities = 0;
  num_scene_lights = 0;
  num_scene_particles = 0;
}

void View_AddEntity(const rentity_t& entity) {
  if (num_scene_entities < MAX_VISEDICTS) scene_entities[num_scene_entities++] = entity;
}

void View_AddLight(int key, const vec3_t origin, float radius, float minlight, int colour) {
  if (num_scene_lights >= MAX_DLIGHTS) return;
  rdlight_t& l = scene_lights[num_scene_lights++];
  l.key = key;
  VectorCopy(origin, l.origin);
  l.radius = radius;
  l.minlight = minlight;
  l.colour = colour;
}

void View_AddParticle(const vec3_t origin, int colour, float alpha) {
  if (num_scene_particles >= static_cast<int>(scene_particles.size())) return;
  rparticle_t& p = scene_particles[static_cast<size_t>(num_scene_particles++)];
  VectorCopy(origin, p.origin);
  p.colour = colour;
  p.alpha = alpha;
}

void ViewScene_Init() {
  // The list is as long as the particle pool (-particles, at least 512).
  const int p = COM_CheckParm("-particles");
  int n = p && p + 1 < COM_ArgCount() ? std::atoi(COM_ArgAt(p + 1)) : DEFAULT_PARTICLES;
  if (n < MIN_PARTICLES) n = MIN_PARTICLES;
  scene_particles.assign(static_cast<size_t>(n), rparticle_t{});
}

void ViewScene_SetContentsHook(void (*hook)(int contents)) { ref_view_contents = hook; }

int ViewScene_NumEntities() { return num_scene_entities; }
int ViewScene_NumLights() { return num_scene_lights; }
int ViewScene_NumParticles() { return num_scene_particles; }

bool ViewScene_LoadModel(int index, const char* name) {
  if (index <= 0 || index >= MODEL_TABLE_SIZE) return false;
  // Inline brush models ("*n") exist only once the world is loaded, which
  // is entry 1 and so always comes first.
  models[index] = Ref_LoadModel(name, false, index == 1);
  return models[index] != nullptr;
}

bool ViewScene_HasModel(int index) { return ModelOf(index) != nullptr; }

int ViewScene_ModelFlags(int index) {
  const rmodel_t* m = ModelOf(index);
  return m ? Ref_ModelFlags(m) : 0;
}

void ViewScene_ForgetModels() {
  for (rmodel_t*& m : models) m = nullptr;
}

void ViewScene_Forget() {
  ViewScene_ForgetModels();
  num_statics = 0;
  ref_free_efrags = nullptr;
  View_ClearScene();
}

void ViewScene_NewMap() {
  num_statics = 0;
  ResetEfragPool();
  if (rmodel_t* world = ModelOf(1)) Ref_NewMap(world);
}

void ViewScene_SetSky(const char* name) {
  if (!name || !name[0]) return;  // a new level already forgot the last box
  // The name comes from the server: it goes to the sky box command as one
  // quoted word, and a name that could end the quote or the line is
  // refused. The command runs from the main buffer, never in the middle of
  // the command that changed the server info.
  for (const char* c = name; *c; ++c)
    if (*c == '"' || static_cast<unsigned char>(*c) < ' ') return;
  Cbuf_AddText(Str_Format("loadsky \"%s\"\n", name));
}

void ViewScene_AddStatic(const view_entity_t& ent) {
  rmodel_t* model = ModelOf(ent.modelindex);
  if (!model || num_statics >= MAX_STATICS) return;
  rentity_t& e = statics[num_statics++];
  e = FromView(ent, model);
  Ref_AddStaticEntity(&e);
}

void ViewScene_SetLightStyle(int style, const char* map) {
  if (style < 0 || style >= MAX_LIGHTSTYLES) return;
  rlightstyle_t& ls = r_refdef.lightstyles[style];
  Str_Copy(ls.map, map);
  ls.length = static_cast<int>(std::strlen(ls.map));
}

void ViewScene_SetPlayer(int slot, int topcolor, int bottomcolor, const char* skin) {
  if (slot < 0 || slot >= REF_MAX_PLAYERS) return;
  rplayer_colours_t& p = r_refdef.players[slot];
  p.topcolor = topcolor;
  p.bottomcolor = bottomcolor;
  Str_Copy(p.skin, skin);
}

void ViewScene_SetBaseSkin(const char* skin) { Str_Copy(r_refdef.baseskin, skin); }

bool ViewScene_AddIndexed(const view_entity_t& ent) {
  rmodel_t* model = ModelOf(ent.modelindex);
  if (!model || num_scene_entities >= MAX_VISEDICTS) return false;
  View_AddEntity(FromView(ent, model));
  return true;
}

void ViewScene_Draw(const view_frame_t& frame) {
  VectorCopy(frame.vieworg, r_refdef.vieworg);
  VectorCopy(frame.viewangles, r_refdef.viewangles);
  r_refdef.time = frame.time;
  r_refdef.allow_fbskins = frame.allow_fbskins;
  r_refdef.viewentity = frame.viewentity;
  r_refdef.watervis = frame.watervis;
  r_refdef.cheats_allowed = frame.cheats_allowed;
  std::memcpy(r_refdef.entities, scene_entities, sizeof(rentity_t) * static_cast<size_t>(num_scene_entities));
  r_refdef.num_entities = num_scene_entities;
  std::memcpy(r_refdef.dlights, scene_lights, sizeof(rdlight_t) * static_cast<size_t>(num_scene_lights));
  r_refdef.num_dlights = num_scene_lights;
  r_refdef.particles = scene_particles.data();
  r_refdef.num_particles = num_scene_particles;
  if (ModelOf(1)) {
    Ref_PushLights();
    R_RenderView();
  }
  View_ClearScene();
}
