// State the refresh modules share within a frame: the world, the view
// axes and frustum, the stamps that mark what was found visible, the
// light-style values and the variables of the refresh. Owned by
// render/refresh.cpp; the world (render/world.cpp, render/lightmap.cpp),
// sky and liquids (render/warp.cpp) and models (render/mdldraw.cpp) read it.
#pragma once

#include "core/cvar.h"
#include "render/model.h"
#include "render/refresh.h"
#include "sim/cmodel.h"

constexpr int MAX_LIGHTSTYLE_VALUES = 256;
constexpr int LIGHTSTYLE_NORMAL = 264;

struct refresh_state_t {
  rmodel_t* worldmodel = nullptr;
  rentity_t worldentity{};
  const rentity_t* currententity = nullptr;

  vec3_t vpn{}, vright{}, vup{};
  vec3_t modelorg{};  // the eye in the space of the model being drawn
  mplane_t frustum[4]{};

  int frame_stamp = 0;  // advances every rendered frame
  int vis_stamp = 0;    // advances when the visible set changes
  int light_stamp = 0;  // the frame dynamic lights were marked for
  rleaf_t* viewleaf = nullptr;
  rleaf_t* viewleaf2 = nullptr;
  rleaf_t* oldviewleaf = nullptr;
  rleaf_t* oldviewleaf2 = nullptr;
  bool marked_once = false;  // World_MarkVisible ran since the level began

  int lightstyle_value[MAX_LIGHTSTYLE_VALUES] = {};
  rtexture_t* skytexture = nullptr;  // the world's sky texture slot
  vec3_t lightspot{};                // where the last light trace met a surface
  float wateralpha = 1;

  // The depth range in use this frame (the fullbright shift depends on it).
  float depthmin = 0, depthmax = 1;

  // r_speeds counters.
  int c_brush_polys = 0;
  int c_alias_polys = 0;
  // Light-map uploads (for the benchmark and tests): sub-image sends.
  int c_lightmap_uploads = 0;
};

extern refresh_state_t rs;

extern cvar_t r_norefresh, r_lightmap, r_fullbright, r_drawentities, r_drawflame, r_shadows, r_wateralpha,
    r_dynamic, r_novis, r_speeds, r_netgraph, r_fullbrightSkins, r_skycolor, r_fastsky, r_fastturb, r_farclip,
    gl_subdivide_size, gl_clear, gl_texsort, gl_cull, gl_ztrick, gl_smoothmodels, gl_affinemodels, gl_playermip,
    gl_nocolors, gl_fb_models, gl_shaftlight, gl_polyblend, gl_flashblend, gl_finish, gl_fb_depthhack,
    gl_fb_bmodels, gl_colorlights, gl_loadlitfiles, gl_solidparticles;

// Cheat-protected variables act only while cheats are allowed.
inline bool R_FullbrightActive() { return r_fullbright.value != 0 && r_refdef.cheats_allowed; }
inline bool R_LightmapOnlyActive() { return r_lightmap.value != 0 && r_refdef.cheats_allowed; }
float R_FarClip();
// The view of the frame without drawing: light styles, view axes and
// leafs, the frustum.
void Ref_SetupView();

// render/lightmap.cpp
constexpr int MAX_LIGHTMAPS = 64;
constexpr int BLOCK_WIDTH = 128;
constexpr int BLOCK_HEIGHT = 128;
constexpr int MAX_LIGHTMAP_SIZE = 4096;  // samples of one surface
void LM_BuildAll();
void LM_ResetBlocks();
int LM_AllocBlock(int w, int h, int* x, int* y);
// Builds a surface's samples into dest (rows stride bytes apart).
void LM_BuildSurface(rsurface_t* surf, uint8_t* dest, int stride);
void LM_UpdateSurface(rsurface_t* surf);
void LM_UploadBlock(int block);
void LM_ClearChains();
void LM_ChainPoly(rsurface_t* surf);
void LM_BlendBlocks();
int LM_Bytes();
// The stored sample of a block (tests).
const uint8_t* LM_BlockData(int block);
bool LM_BlockModified(int block);
void Dlight_MarkSurfaces(const rdlight_t* light, uint32_t bit, rnode_t* node);

// render/world.cpp
void World_MarkVisible();
void World_Draw();
// The walk of World_Draw alone: marks and chains the visible surfaces.
void World_CollectSurfaces();
void BrushEntity_Draw(const rentity_t* e);
void Surf_DrawLiquids();
rtexture_t* R_TextureAnimation(rtexture_t* base);
// One polygon with its texture or its light-map coordinates.
void Surf_DrawPoly(const glpoly_t* p, bool lightmap);
void Surf_ClearChains();
// The chains of the last World_Draw walk, counted before drawing (tests).
struct world_counts_t {
  int leafs_visible;  // leafs stamped by the last marking
  int surfaces_chained;
  int sky_surfaces;
  int liquid_surfaces;
  int nodes_culled;  // nodes or leafs dropped by the frustum
};
const world_counts_t& World_LastCounts();
// The surfaces the last walk put on each chain, in chain order (tests);
// kept only while recording is on.
void World_RecordChains(bool on);
const std::vector<const rsurface_t*>& World_RecordedSurfaces();

// render/warp.cpp
void Sky_InitLayers(const rtexture_t* texture);
void Sky_LoadBox(const char* name);
void Sky_ForgetBox();
bool Sky_BoxLoaded();
void Sky_DrawChain(rsurface_t* chain);
void Sky_DrawSurface(const rsurface_t* surf);
void Warp_DrawSurface(const rsurface_t* surf);
// External sky layers (texture numbers) in place of the built ones.
void Sky_SetLayers(int solid, int alpha);

// render/refresh.cpp
void R_StoreEfrags(entfrag_t* frags);

// render/mdldraw.cpp
void R_DrawAliasModel(const rentity_t* e);
// The light of an alias model: per channel the directional and the
// ambient level (0..255 scale), and whether it is drawn full bright.
struct alias_lighting_t {
  float shadelight[3];
  float ambient[3];
  bool fullbright;
};
alias_lighting_t R_AliasLighting(const rentity_t* e, const rmodel_t* model);
// From the map's light level and colour at the model and the dynamic
// lights' sum: the cap of 128 and 192 together, the weapon's and a
// player's floors.
alias_lighting_t R_AliasShade(int light, const vec3_t colour, float dlight, bool weapon, bool player);
// The poses of a frame and its predecessor, the blend weight of the old
// one, and the pose the shadow uses.
struct alias_frame_choice_t {
  int pose, oldpose;
  float blend;
  int shadowpose;
};
alias_frame_choice_t R_AliasSetupFrame(const alias_model_t& m, int frame, int oldframe, float blend);
// The member of a sprite frame group shown at a time (cumulative intervals).
int R_SpriteGroupMember(const std::vector<float>& intervals, double time);
void R_DrawSprite(const rentity_t* e);
void Skin_ForgetTranslations();
// The colour translation of a player's skin: shirt (16..31) from top and
// pants (96..111) from bottom, each clamped to 0..13.
void Skin_TranslationTable(int top, int bottom, uint8_t out[256]);
// Rebuilds a player slot's textures from a skin image (rows stride apart,
// height rows) under the slot's recorded colours.
void Skin_TranslatePlayer(int slot, const uint8_t* image, int stride, int height);
int Skin_PlayerTexture(int slot, bool fullbright);
