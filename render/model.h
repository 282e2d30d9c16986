// The renderer's model table and brush models.
//
// The table holds every model the renderer was asked for by name (the
// level, its inline models "*n", brush model files, alias models and
// sprites), one record per name for the life of the program. Brush models
// are read from map files into the structures drawing walks: every index
// of the file is checked and turned into a pointer at load, so drawing
// never indexes file arrays. Their data live on the hunk under the model's
// base name and are reloaded after the hunk is cleared for a new level;
// inline models share every array with the world record they come from.
//
// Invariants of a loaded brush model:
//  1. Every node child is a node or a leaf of this model; the node graph
//     has no cycle and no path deeper than MOD_MAX_TREE_DEPTH.
//  2. Every surface's edges, texinfo, plane and light samples lie inside
//     the model's arrays (a surface's samples hold all its styles).
//  3. numleafs (visible leafs) <= the number of leafs in the file - 1, and
//     every visibility row pointer lies inside visdata.
#pragma once

#include <cstdint>
#include <memory>

#include "core/hunk.h"
#include "core/mathlib.h"
#include "render/alias.h"
#include "render/sprite.h"

constexpr int MAX_MOD_KNOWN = 512;
constexpr int MAX_MODEL_NAME = 64;  // 63 characters and the NUL
constexpr int MOD_MAX_TREE_DEPTH = 1024;
constexpr int MOD_VISROW_BYTES = 4096;

enum modtype_t { MODEL_BRUSH = 0, MODEL_SPRITE = 1, MODEL_ALIAS = 2 };

constexpr int SURF_BACKSIDE = 1;
constexpr int SURF_SKY = 2;
constexpr int SURF_TURB = 4;
constexpr int SURF_SUBDIVIDED = 8;

constexpr int TEXINFO_SPECIAL = 1;
constexpr int MAXLIGHTMAPS_PER_SURF = 4;  // light styles of one surface

// A polygon vertex: x, y, z, texture s, t, light-map s, t.
constexpr int VERTEXSIZE = 7;

struct glpoly_t {
  glpoly_t* next;      // the surface's next polygon
  glpoly_t* chain;     // light-map block chain of the frame
  glpoly_t* fb_chain;  // fullbright chain of the frame
  int numverts;
  float* verts;  // numverts * VERTEXSIZE
};

struct rsurface_t;

struct rtexture_t {
  char name[16];
  int width, height;
  int gl_texturenum;
  int fb_texturenum;
  int anim_total, anim_min, anim_max;
  rtexture_t* anim_next;
  rtexture_t* alternate_anims;
  int offsets[4];  // where mip levels 0..3 start in pixels
  uint8_t flatindex;  // version 29: the palette index of the middle pixel, for flat liquids
  uint8_t* pixels;  // the four levels, and in version 30 the palette block
  int numpixelbytes;
  bool haspixels;  // the map held the pixels (offsets[0] non-zero)
  rsurface_t* texturechain;  // the texture-sorted chain of the frame
};

struct rtexinfo_t {
  float vecs[2][4];
  rtexture_t* texture;
  int flags;
};

struct rsurface_t {
  int visframe;
  mplane_t* plane;
  int flags;
  int firstedge;
  int numedges;
  int16_t texturemins[2];
  int16_t extents[2];
  rtexinfo_t* texinfo;
  uint8_t styles[4];
  const uint8_t* samples;  // RGB, 3 bytes per sample per style; null when unlit
  bool nolightdata;        // the model has no light data at all: drawn full bright
  glpoly_t* polys;
  // Drawing state of the world and light-map code.
  int lightmaptexturenum;
  int light_s, light_t;
  int cached_light[4];
  bool cached_dlight;
  int dlightframe;
  uint32_t dlightbits;
  rsurface_t* texturechain;
};

struct entfrag_t;

// Nodes and leafs share their first fields; contents 0 marks a node.
struct rnode_t {
  int contents;
  int visframe;
  float minmaxs[6];
  rnode_t* parent;
  mplane_t* plane;
  rnode_t* children[2];
  int firstsurface;
  int numsurfaces;
};

struct rleaf_t {
  int contents;
  int visframe;
  float minmaxs[6];
  rnode_t* parent;
  const uint8_t* compressed_vis;  // null: sees everything
  rsurface_t** firstmarksurface;
  int nummarksurfaces;
  entfrag_t* efrags;
};

struct rsubmodel_t {
  float mins[3], maxs[3], origin[3];
  int headnode[4];
  int visleafs;
  int firstface, numfaces;
};

struct redge_t {
  uint16_t v[2];
};

// An alias model as drawing uses it: the reader's model and the texture
// numbers of its skins, per skin and animation step.
struct ralias_t {
  alias_model_t model;
  int gl_texturenum[MAX_ALIAS_SKINS][4];
  int fb_texturenum[MAX_ALIAS_SKINS][4];
};

// A sprite with the texture number of every frame image (groups: per member).
struct rsprite_t {
  sprite_t sprite;
  std::vector<std::vector<int>> texnums;  // [frame][member], member 0 for single frames
};

struct rmodel_t {
  char name[MAX_MODEL_NAME];
  bool needload;
  modtype_t type;
  int numframes;
  int flags;
  int synctype;
  float mins[3], maxs[3];
  float radius;

  // Brush models.
  bool halflife;
  bool isworld;
  int firstmodelsurface, nummodelsurfaces;
  int firstnode;
  int numsubmodels;
  rsubmodel_t* submodels;
  int numplanes;
  mplane_t* planes;
  int numleafs;  // visible leafs of this model (visleafs)
  int numfileleafs;
  rleaf_t* leafs;
  int numvertexes;
  float (*vertexes)[3];
  int numedges;
  redge_t* edges;
  int numnodes;
  rnode_t* nodes;
  int numtexinfo;
  rtexinfo_t* texinfo;
  int numsurfaces;
  rsurface_t* surfaces;
  int numsurfedges;
  int32_t* surfedges;
  int nummarksurfaces;
  rsurface_t** marksurfaces;
  int numtextures;
  rtexture_t** textures;
  int visdatasize;
  uint8_t* visdata;
  int lightdatasize;
  uint8_t* lightdata;

  // Alias models and sprites.
  int aliastype;
  uint16_t crc;
  std::shared_ptr<ralias_t> alias;
  std::shared_ptr<rsprite_t> sprite;
};

// Created by Mod_Setup; gl_colorlights and gl_loadlitfiles are registered
// by the refresh module.
extern cvar_t gl_scaleModelTextures;
extern cvar_t gl_scaleTurbTextures;
extern cvar_t gl_mipTexLevel;
extern cvar_t gl_externalTextures_world;
extern cvar_t gl_externalTextures_bmodels;
extern cvar_t gl_colorlights;
extern cvar_t gl_loadlitfiles;

void Mod_Setup();
rmodel_t* Mod_ForName(const char* name);
rmodel_t* Mod_LoadModel(rmodel_t* model, bool crash, bool isworld);
// Mod_ForName followed by Mod_LoadModel.
rmodel_t* Mod_LoadByName(const char* name, bool crash, bool isworld);
ralias_t* Mod_Extradata(rmodel_t* model);
void Mod_KeepCached(const char* name);
void Mod_InvalidateAll();
rleaf_t* Mod_PointInLeaf(const float point[3], const rmodel_t* model);
// The decoded row of (numleafs + 7) / 8 bytes, valid until the next call.
const uint8_t* Mod_LeafVisRow(const rleaf_t* leaf, const rmodel_t* model);
void Mod_UploadBrushTextures(rmodel_t* model);
int Mod_NumKnown();
rmodel_t* Mod_Known(int i);
// Forgets every record (program end, and tests that start afresh).
void Mod_ClearAll();

// Loads a brush model from a map file in memory (the dispatch of
// Mod_LoadModel for anything that is not an alias model or a sprite).
void Mod_LoadBrushModel(rmodel_t* model, std::span<const uint8_t> data, bool isworld);

// Whether the map the collision model loaded under this name had its
// checksum replaced (the coloured-light file then has the "_gpl" name).
// Set by whoever knows (the client's map loading); false by default.
using mod_checksum_replaced_t = bool (*)(const char* mapname);
void Mod_SetChecksumReplacedQuery(mod_checksum_replaced_t query);

// The texture of surfaces whose texture is missing (16 x 16; uploaded as
// the texture manager's placeholder). It lives for the program.
rtexture_t* Mod_Placeholder();
// The name of a replacement image for a texture whose name several maps
// use for different pixels, or null.
const char* Mod_TextureAltName(const rtexture_t* tx);
// Texture numbers of every loaded model again (after a new context).
void Mod_ReuploadModels();
// Texture numbers for a loaded alias model's skins and a sprite's frames.
void Mod_UploadAliasSkins(ralias_t* alias);
void Mod_UploadSpriteFrames(rsprite_t* sprite);

// What the brush loader needs of the texture upload pass, sky and liquid
// preparation (render/brushtex.cpp, render/warp.cpp).
void Mod_FindAnimations(rmodel_t* model);
void Sky_BuildSurfacePolygon(rmodel_t* model, rsurface_t* surface);
void Warp_SubdivideSurface(rmodel_t* model, rsurface_t* surface);
