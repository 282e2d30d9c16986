// The texture manager: every image the renderer draws becomes a texture of
// the drawing interface here. 8-bit images go through the game palette
// (index 255 transparent, an optional fullbright-only mask), every image is
// scaled to power-of-two sizes within the limits of its class, mip levels
// are built by repeated halving, filters follow the class's mode variable,
// and loading the same image again under its identifier costs nothing.
//
// Texture numbers come from one counter that starts at 1 and only grows
// until the next Tex_Init (a new context): first a fixed block of 137 for
// the users that number their own textures, then the particle image, then
// whatever Tex_AllocNumbers hands out and one number per table entry.
// Entries are never removed; a changed image re-uploads into its number.
#pragma once

#include <cstdint>
#include <vector>

#include "core/cvar.h"
#include "platform/gl_api.h"
#include "render/teximage.h"

constexpr int MAX_GLTEXTURES = 1024;
constexpr int TEX_IDENTIFIER_SIZE = 64;  // identifiers hold at most 63 characters
// The fixed block: net graph 1, player skins 64 (32 players, then their
// fullbright layers), sky box sides 6, solid sky 1, alpha sky 1, light maps 64.
constexpr int TEX_FIXED_BLOCK = 137;
constexpr int MAX_PLAYER_TEXTURES = 64;
constexpr int MAX_SKYBOX_TEXTURES = 6;
constexpr int MAX_LIGHTMAP_TEXTURES = 64;
// One above the highest number a context can hand out: the fixed block,
// the particle image, the 2D layer's three and one per table entry. Arrays
// indexed by texture number are sized by this.
constexpr int MAX_TEXTURE_NUMBERS = 1 + TEX_FIXED_BLOCK + 1 + 3 + MAX_GLTEXTURES;

struct texentry_t {
  int texnum = 0;
  char identifier[TEX_IDENTIFIER_SIZE] = {};
  int width = 0, height = 0;                // as passed in
  int scaled_width = 0, scaled_height = 0;  // level 0 as uploaded (8-bit loads)
  int flags = 0;                            // of the last upload
  uint16_t crc = 0;
};

// Filter modes: index, name, short name, minifying and magnifying filter.
struct tex_filter_mode_t {
  const char* name;
  const char* short_name;
  GLenum minimize;
  GLenum maximize;
};
constexpr int TEX_NUM_FILTER_MODES = 7;
extern const tex_filter_mode_t tex_filter_modes[TEX_NUM_FILTER_MODES];

// Palettes: R, G, B, A bytes; entry 255 is all zero in both.
extern uint8_t palette_rgba[256][4];
extern uint8_t palette_rgba_bright[256][4];  // each colour min(255, c * 4 / 3)
// The game's palette as given (768 bytes of R, G, B).
extern uint8_t tex_basepal[768];

// The fixed numbers (valid after Tex_Init).
extern int netgraph_texnum;
extern int playertextures;     // first of 64
extern int skyboxtextures;     // first of 6
extern int solidskytexture;
extern int alphaskytexture;
extern int lightmap_textures;  // first of 64
extern int particle_texnum;

extern int gl_max_texture_size;  // the hardware's, queried by Tex_Init
extern int gl_lightmode_effective;

extern cvar_t gl_nobind;
extern cvar_t gl_max_size;
extern cvar_t gl_picmip;
extern cvar_t gl_picmip_world, gl_picmip_model, gl_picmip_turb, gl_picmip_sprite;
extern cvar_t gl_texturemode;
extern cvar_t gl_texturemode_world, gl_texturemode_model, gl_texturemode_turb, gl_texturemode_sprite;
// Shared with the world's lighting; decides the effective light mode.
extern cvar_t gl_lightmode;

// The placeholder for missing map textures: 16 x 16 with four mip levels
// (level n is 16 >> n square); index 15 where (x < s/2) equals (y < s/2),
// index 0 elsewhere.
struct tex_notexture_t {
  int width = 16, height = 16;
  std::vector<uint8_t> mips[4];
};
extern tex_notexture_t r_notexture_mip;

void Tex_BuildPalettes(const uint8_t* palette);
// Registers the variables; empties the table, restarts numbering; queries
// the hardware limit; takes the fixed block; builds the placeholder and
// uploads the particle image.
void Tex_Init();
// Forgets the table and every binding (no context any more).
void Tex_Shutdown();
// A new level: the effective light mode from gl_lightmode (0 or 2; any
// other value counts as 2).
void Tex_ClearMemory();
// Takes count consecutive numbers from the counter; the first is returned.
int Tex_AllocNumbers(int count);

int GL_LoadTexture(const char* identifier, int width, int height, const uint8_t* pixels, int flags);
int GL_LoadTextureRGBA(const char* identifier, int width, int height, const uint8_t* pixels, int flags);
// The TGA image path + ".tga" ('*' read as '#'), loaded under identifier
// (path when empty); 0 when there is no such image.
int Tex_LoadExternal(const char* path, const char* identifier, int flags);
// Uploads an image the readers give, with extra flags added (e.g.
// TEX_NOSCALE); paletted or RGBA as the image says.
int Tex_LoadImage(const tex_image_t& image, int extra_flags = 0);
// The fullbright layer "@fb_<identifier>" of a paletted image (only its
// indices above 223 opaque), or 0 when it has none.
int Tex_LoadFullbrights(const tex_image_t& image, int extra_flags = 0);

// Uploads into the bound texture (for users that number their own).
void GL_Upload8(const uint8_t* pixels, int width, int height, int flags);
void Tex_UploadRGBA(const uint8_t* pixels, int width, int height, int flags);

void Tex_Bind(int texnum);
void Tex_SelectUnit(int unit);
void Tex_EnableSecondUnit();
void Tex_DisableSecondUnit();
// The texture gl_nobind binds for everything (the console character set).
void Tex_SetNoBindTexture(int texnum);

// Upload size of level 0 and the filters of a texture with these flags.
void Tex_ScaledSize(int width, int height, int flags, int* scaled_width, int* scaled_height);
void Tex_FilterFor(int flags, GLenum* minimize, GLenum* maximize);
// Halves an RGBA image in place: each pixel (alpha too) the average,
// rounded down, of the 2 x 2 block it covers (1 x 2 or 2 x 1 at an edge of
// size 1).
void Tex_HalveImage(uint8_t* data, int width, int height);
void Tex_Resample(const uint8_t* in, int inwidth, int inheight, uint8_t* out, int outwidth, int outheight);

int Tex_NumTextures();
const texentry_t* Tex_Entry(int index);
const texentry_t* Tex_FindEntry(const char* identifier);
// The bound texture of a unit (-1 when unknown).
int Tex_BoundTexture(int unit);
