/*
 * Turns 8-bit palette images and 32-bit RGBA images into GL textures and keeps a table of them by
 * identifier, so that loading the same image again costs a checksum and no upload. A load works
 * out the upload size, asks LoadedAlready, binds the entry's number, converts palette indices to
 * RGBA and ends in UploadRGBA, which scales, builds mip levels and sets filters. Uploads go to
 * whatever texture is bound on the active unit, so a bind must come first. Tex_BuildPalettes has
 * to run before palette images are loaded, and Tex_Init before any load.
 */
#include "render/gl_texture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/checksum.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/sys.h"
#include "core/text.h"
#include "render/image.h"
#include "render/resample.h"
#include "render/vid.h"

// The order matters: the mode variables hold a row's index as their value, and Tex_FilterFor
// indexes this table with it. Row 0 has no GL filters of its own; it means "use gl_texturemode".
const tex_filter_mode_t tex_filter_modes[TEX_NUM_FILTER_MODES] = {
    {"base", "", 0, 0},
    {"GL_NEAREST", "N", GL_NEAREST, GL_NEAREST},
    {"GL_LINEAR", "L", GL_LINEAR, GL_LINEAR},
    {"GL_NEAREST_MIPMAP_NEAREST", "NMN", GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST},
    {"GL_LINEAR_MIPMAP_NEAREST", "LMN", GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR},
    {"GL_NEAREST_MIPMAP_LINEAR", "NML", GL_NEAREST_MIPMAP_LINEAR, GL_NEAREST},
    {"GL_LINEAR_MIPMAP_LINEAR", "LML", GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR},
};

// RGBA by palette index, the second table brightened by 4/3 for TEX_BRIGHTEN. GL_Upload8 copies
// whole entries, so the alpha byte must be right here.
uint8_t palette_rgba[256][4];
uint8_t palette_rgba_bright[256][4];
uint8_t tex_basepal[768];

// Texture numbers reserved by Tex_Init. Where a range is reserved, the variable holds its first
// number.
int netgraph_texnum = 0;
int playertextures = 0;
int skyboxtextures = 0;
int solidskytexture = 0;
int alphaskytexture = 0;
int lightmap_textures = 0;
int particle_texnum = 0;

int gl_max_texture_size = 0;
// The light mode in force, 0 or 2. It is a copy of gl_lightmode taken by Tex_ClearMemory, so
// changing the variable does nothing until that runs. Brightening happens only in mode 2.
int gl_lightmode_effective = 2;

tex_notexture_t r_notexture_mip;

namespace {

// Declared ahead because the mode variables below name it as their hook, while its body needs the
// table helpers that follow them.
void Tex_ModeChanged(cvar_t* var, const char* string, bool* cancel);

}  // namespace

cvar_t gl_nobind{"gl_nobind", "0"};
cvar_t gl_max_size{"gl_max_size", "4096"};
// How many times the size is halved before upload. The class variables after it take its place for
// their kind of texture when ClassSet says so.
cvar_t gl_picmip{"gl_picmip", "0"};
cvar_t gl_picmip_world{"gl_picmip_world", "base"};
cvar_t gl_picmip_model{"gl_picmip_model", "base"};
cvar_t gl_picmip_turb{"gl_picmip_turb", "base"};
cvar_t gl_picmip_sprite{"gl_picmip_sprite", "base"};
cvar_t gl_texturemode{"gl_texturemode", "GL_LINEAR_MIPMAP_NEAREST", CVAR_SERVERINFO, Tex_ModeChanged};
cvar_t gl_texturemode_world{"gl_texturemode_world", "base", 0, Tex_ModeChanged};
cvar_t gl_texturemode_model{"gl_texturemode_model", "base", 0, Tex_ModeChanged};
cvar_t gl_texturemode_turb{"gl_texturemode_turb", "base", 0, Tex_ModeChanged};
cvar_t gl_texturemode_sprite{"gl_texturemode_sprite", "base", 0, Tex_ModeChanged};
cvar_t gl_lightmode{"gl_lightmode", "2"};

namespace {

texentry_t gltextures[MAX_GLTEXTURES];
int numgltextures = 0;
// The next free texture number. It starts at 1 so that 0 can mean "no texture" in results such as
// that of Tex_LoadExternal.
int texture_extension_number = 1;
bool tex_initialized = false;
// Makes Tex_Init take over gl_lightmode on its first run only; a repeated Tex_Init keeps the mode
// in force until Tex_Shutdown clears this.
bool lightmode_settled = false;
int nobind_texnum = 0;

constexpr int MAX_UNITS = 2;
// What each unit has bound, as far as Tex_Bind knows; -1 matches no texture number, so the next
// bind reaches GL. A bind made around Tex_Bind would leave this stale and cause a needed bind to
// be skipped.
int currenttexture[MAX_UNITS] = {-1, -1};
int active_unit = 0;
bool second_unit_enabled = false;

// One buffer for the converted 32-bit image of an 8-bit upload, one for
// the scaled image, one for resampling work and one for mip levels of
// data that belongs to the caller: they grow to the largest image seen and
// are reused, so steady loading allocates nothing.
std::vector<uint8_t> convert_buffer;
std::vector<uint8_t> scaled_buffer;
std::vector<uint8_t> resample_buffer;
// Holds the brightened copy of an RGBA image. It is separate from scaled_buffer because UploadRGBA
// may read this one while writing that one.
std::vector<uint8_t> brighten_buffer;

cvar_t* const MODE_VARIABLES[] = {&gl_texturemode, &gl_texturemode_world, &gl_texturemode_model,
                                  &gl_texturemode_turb, &gl_texturemode_sprite};

// Grows the buffer when needed and never shrinks it. The pointer holds until the next growth of
// the same buffer, and old contents are overwritten by the next user.
uint8_t* Room(std::vector<uint8_t>& buffer, size_t bytes) {
  if (buffer.size() < bytes) buffer.resize(bytes);
  return buffer.data();
}

// The filter row whose name or short name is text (any case); row 0 only
// when allowed. -1 when none.
int FindFilterMode(const char* text, bool allow_base) {
  for (int i = allow_base ? 0 : 1; i < TEX_NUM_FILTER_MODES; ++i) {
    const tex_filter_mode_t& m = tex_filter_modes[i];
    if (Str_CompareNoCase(text, m.name) == 0) return i;
    if (m.short_name[0] && Str_CompareNoCase(text, m.short_name) == 0) return i;
  }
  return -1;
}

// The value is written after the set, so that the row index is what remains beside the name.
void StoreMode(cvar_t* var, int row) {
  Cvar_Set(var, tex_filter_modes[row].name);
  var->value = static_cast<float>(row);
}

// Lets a changed mode show at once on textures already uploaded. Textures without TEX_MIPMAP are
// left alone, since they have a single level and stay linear. Before Tex_Init there is nothing to
// update.
void ApplyFiltersToMipmapped() {
  if (!tex_initialized || !gl.TexParameterf) return;
  for (int i = 0; i < numgltextures; ++i) {
    const texentry_t& e = gltextures[i];
    if (!(e.flags & TEX_MIPMAP)) continue;
    Tex_Bind(e.texnum);
    GLenum minimize, maximize;
    Tex_FilterFor(e.flags, &minimize, &maximize);
    gl.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLfloat>(minimize));
    gl.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLfloat>(maximize));
  }
}

void Tex_ModeChanged(cvar_t* var, const char* string, bool* cancel) {
  *cancel = true;
  // gl_texturemode may not be "base": it is the variable the others fall back to.
  const int row = FindFilterMode(string, var != &gl_texturemode);
  if (row < 0) {
    Com_Print("bad filter name: %s\n", string);
    return;
  }
  // Stored as the row's full name with the row's index as its value (the
  // nested set runs without this hook).
  StoreMode(var, row);
  ApplyFiltersToMipmapped();
}

void RegisterVariables() {
  for (cvar_t* v : {&gl_nobind, &gl_max_size, &gl_picmip, &gl_picmip_world, &gl_picmip_model, &gl_picmip_turb,
                    &gl_picmip_sprite, &gl_lightmode})
    Cvar_Register(v);
  for (cvar_t* v : MODE_VARIABLES) {
    // Tells a first registration from a repeated one, so that a second Tex_Init leaves the stored
    // mode as it is.
    const bool fresh = Cvar_FindVar(v->name) != v;
    Cvar_Register(v);
    if (!fresh) continue;
    // The value is the row index from the start, also for a text a script
    // set before the variable existed.
    int row = FindFilterMode(v->string.c_str(), v != &gl_texturemode);
    if (row < 0) {
      Com_Print("bad filter name: %s\n", v->string.c_str());
      row = FindFilterMode(v->default_string, v != &gl_texturemode);
    }
    StoreMode(v, row);
  }
}

// A class variable counts as set when non-zero or when its text starts
// with "0" (so "0" overrides gl_picmip while "base" does not).
bool ClassSet(const cvar_t& v) { return v.value != 0 || v.string.c_str()[0] == '0'; }

// Rounds up: 64 stays 64, 65 becomes 128, and zero or less gives 1. The bound on p stops the shift
// before it overflows an int.
int NextPowerOfTwo(int v) {
  int p = 1;
  while (p < v && p < (1 << 30)) p <<= 1;
  return p;
}

void SetFilters(GLenum minimize, GLenum maximize) {
  gl.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLfloat>(minimize));
  gl.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLfloat>(maximize));
}

// The data is 4 bytes per pixel in both cases; without TEX_ALPHA GL is asked to keep three
// components, and the texture then reads as opaque.
void TexImage(int level, int flags, int width, int height, const uint8_t* data) {
  const GLint format = (flags & TEX_ALPHA) ? 4 : 3;
  gl.TexImage2D(GL_TEXTURE_2D, level, format, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, data);
}

// The upload of level 0 and its mip levels from data of the given size;
// data may be halved in place when in_place is true.
void UploadRGBA(const uint8_t* data, bool in_place, int width, int height, int flags) {
  int sw, sh;
  Tex_ScaledSize(width, height, flags, &sw, &sh);
  // The image can go to GL straight from the caller's memory, as nothing has to be scaled or
  // halved.
  if (sw == width && sh == height && !(flags & TEX_MIPMAP)) {
    TexImage(0, flags, width, height, data);
    SetFilters(GL_LINEAR, GL_LINEAR);
    return;
  }
  const size_t bytes = static_cast<size_t>(sw) * static_cast<size_t>(sh) * 4;
  uint8_t* work;
  if (sw != width || sh != height) {
    work = Room(scaled_buffer, bytes);
    Tex_Resample(data, width, height, work, sw, sh);
  } else if (in_place) {
    // Casting const away is allowed because in_place is passed only for this module's own buffers,
    // convert_buffer and brighten_buffer.
    work = const_cast<uint8_t*>(data);
  } else {
    work = Room(scaled_buffer, bytes);
    std::memcpy(work, data, bytes);
  }
  TexImage(0, flags, sw, sh, work);
  if (flags & TEX_MIPMAP) {
    // Runs until both sides are 1, as GL needs the full chain for a mipmapped filter. 8 x 2 gives
    // 4 x 1, 2 x 1 and 1 x 1, levels 1 to 3. A side that reaches 1 stays there while the other
    // shrinks.
    for (int level = 1; sw > 1 || sh > 1; ++level) {
      Tex_HalveImage(work, sw, sh);
      sw = std::max(sw >> 1, 1);
      sh = std::max(sh >> 1, 1);
      TexImage(level, flags, sw, sh, work);
    }
  }
  // A scaled image without mip levels keeps linear filters: a mipmapped
  // filter on a single level would leave the texture incomplete.
  GLenum minimize = GL_LINEAR, maximize = GL_LINEAR;
  if (flags & TEX_MIPMAP) Tex_FilterFor(flags, &minimize, &maximize);
  SetFilters(minimize, maximize);
}

// Compares only the first TEX_IDENTIFIER_SIZE - 1 characters, so longer identifiers that differ
// beyond them share an entry.
texentry_t* FindEntry(const char* identifier) {
  for (int i = 0; i < numgltextures; ++i)
    if (std::strncmp(gltextures[i].identifier, identifier, TEX_IDENTIFIER_SIZE - 1) == 0) return &gltextures[i];
  return nullptr;
}

// Takes the next slot and the next texture number; a full table is a fatal error.
texentry_t* NewEntry(const char* identifier) {
  if (numgltextures == MAX_GLTEXTURES) Sys_Error("GL_LoadTexture: numgltextures == MAX_GLTEXTURES");
  texentry_t* e = &gltextures[numgltextures++];
  *e = texentry_t{};
  Str_Copy(e->identifier, identifier);
  e->texnum = texture_extension_number++;
  return e;
}

// The identity rule of both loads: an entry of the same identifier whose
// size, checksum, brightening and upload size (0 for RGBA loads, which do
// not record it) all match needs nothing. Otherwise *entry is the entry to
// upload into (the same one, or a new one), already holding the new facts.
bool LoadedAlready(const char* identifier, int width, int height, uint16_t crc, int flags, int sw, int sh,
                   texentry_t** entry) {
  // An empty identifier is never looked up, so each such load gets a new entry and number.
  texentry_t* e = identifier[0] ? FindEntry(identifier) : nullptr;
  *entry = e;
  if (e && e->width == width && e->height == height && e->crc == crc &&
      (e->flags & TEX_BRIGHTEN) == (flags & TEX_BRIGHTEN) && e->scaled_width == sw && e->scaled_height == sh)
    return true;
  if (!e) *entry = e = NewEntry(identifier);
  // The facts are stored before the upload, so the caller must upload whenever false is returned;
  // otherwise the next load would match an image GL never received. A reused entry keeps its
  // number, so holders of that number see the new image.
  e->width = width;
  e->height = height;
  e->scaled_width = sw;
  e->scaled_height = sh;
  e->flags = flags;
  e->crc = crc;
  return false;
}

// An empty table, numbering from 1, nothing known to be bound.
void ResetTable() {
  numgltextures = 0;
  texture_extension_number = 1;
  for (int& t : currenttexture) t = -1;
  active_unit = 0;
  second_unit_enabled = false;
  nobind_texnum = 0;
}

// A checkerboard of indices 0 and 15 at sizes 16, 8, 4 and 2. Each level is split into four
// quadrants, with 15 in the top left and bottom right.
void BuildNoTexture() {
  for (int n = 0; n < 4; ++n) {
    const int s = 16 >> n;
    std::vector<uint8_t>& level = r_notexture_mip.mips[n];
    level.assign(static_cast<size_t>(s * s), 0);
    for (int y = 0; y < s; ++y)
      for (int x = 0; x < s; ++x)
        if ((x < s / 2) == (y < s / 2)) level[static_cast<size_t>(y * s + x)] = 15;
  }
}

void UploadParticle() {
  constexpr int SIZE = 32;
  uint8_t image[SIZE * SIZE * 4];
  for (int j = 0; j < SIZE; ++j)
    for (int i = 0; i < SIZE; ++i) {
      uint8_t* p = &image[(j * SIZE + i) * 4];
      p[0] = p[1] = p[2] = 255;
      // The dot has radius 8 around (7.5, 7.5) and fills only the top left quarter. Pixel (0, 7)
      // has squared distance 56.5 and is opaque; the corner (0, 0) has 112.5 and is not. Colour is
      // white everywhere, so filtering at the edge changes only alpha.
      const double dx = i - 7.5, dy = j - 7.5;
      p[3] = (i <= 15 && j <= 15 && dx * dx + dy * dy <= 64) ? 255 : 0;
    }
  particle_texnum = texture_extension_number++;
  Tex_Bind(particle_texnum);
  gl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, static_cast<GLfloat>(GL_MODULATE));
  Tex_UploadRGBA(image, SIZE, SIZE, TEX_MIPMAP | TEX_ALPHA);
}

}  // namespace

void Tex_BuildPalettes(const uint8_t* palette) {
  std::memcpy(tex_basepal, palette, sizeof tex_basepal);
  for (int i = 0; i < 256; ++i) {
    for (int c = 0; c < 3; ++c) {
      const int v = palette[i * 3 + c];
      palette_rgba[i][c] = static_cast<uint8_t>(v);
      // The product is capped because it can exceed a byte: 191 gives 254, but 192 gives 256 and
      // becomes 255.
      palette_rgba_bright[i][c] = static_cast<uint8_t>(std::min(255, v * 4 / 3));
    }
    palette_rgba[i][3] = palette_rgba_bright[i][3] = 255;
  }
  // Index 255 is the transparent one: black with alpha 0 in both tables, replacing what the loop
  // wrote.
  std::memset(palette_rgba[255], 0, 4);
  std::memset(palette_rgba_bright[255], 0, 4);
}

void Tex_Init() {
  RegisterVariables();
  if (!lightmode_settled) {
    lightmode_settled = true;
    Tex_ClearMemory();
  }
  // Comes before the reservations below, so that they start from 1 and receive the same numbers on
  // each run.
  ResetTable();

  GLint size = 0;
  gl.GetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
  // Must be set before the first upload: with 0 here Tex_ScaledSize would reduce the particle
  // image to 1 x 1. 256 serves when GL reports nothing.
  gl_max_texture_size = size > 0 ? size : 256;

  netgraph_texnum = Tex_AllocNumbers(1);
  playertextures = Tex_AllocNumbers(MAX_PLAYER_TEXTURES);
  skyboxtextures = Tex_AllocNumbers(MAX_SKYBOX_TEXTURES);
  solidskytexture = Tex_AllocNumbers(1);
  alphaskytexture = Tex_AllocNumbers(1);
  lightmap_textures = Tex_AllocNumbers(MAX_LIGHTMAP_TEXTURES);
  tex_initialized = true;

  BuildNoTexture();
  UploadParticle();
}

void Tex_Shutdown() {
  tex_initialized = false;
  lightmode_settled = false;
  ResetTable();
  gl_lightmode_effective = 2;
}

// Settles the light mode from gl_lightmode; values other than 0 and 2 count as 2. Textures already
// loaded change only when loaded again, where the differing TEX_BRIGHTEN bit forces an upload.
void Tex_ClearMemory() {
  const int mode = static_cast<int>(gl_lightmode.value);
  gl_lightmode_effective = (mode == 0 || mode == 2) ? mode : 2;
}

// Reserves count consecutive numbers without table entries, so LoadedAlready and the filter
// updates don't know these textures.
int Tex_AllocNumbers(int count) {
  const int first = texture_extension_number;
  texture_extension_number += count;
  return first;
}

void Tex_ScaledSize(int width, int height, int flags, int* scaled_width, int* scaled_height) {
  int sw = NextPowerOfTwo(width), sh = NextPowerOfTwo(height);
  // gl_picmip and gl_max_size act only on mipmapped textures without TEX_NOSCALE. A class variable
  // that is set applies regardless of this.
  const bool scalable = (flags & TEX_MIPMAP) && !(flags & TEX_NOSCALE);
  float halvings;
  if ((flags & TEX_MODEL) && ClassSet(gl_picmip_model)) halvings = gl_picmip_model.value;
  else if ((flags & TEX_TURB) && ClassSet(gl_picmip_turb)) halvings = gl_picmip_turb.value;
  else if ((flags & TEX_SPRITE) && ClassSet(gl_picmip_sprite)) halvings = gl_picmip_sprite.value;
  else if ((flags & TEX_WORLD) && ClassSet(gl_picmip_world)) halvings = gl_picmip_world.value;
  else halvings = scalable ? gl_picmip.value : 0;
  // 100 x 60 is first rounded up to 128 x 64; with one halving it becomes 64 x 32. A shift that
  // reaches 0 is raised to 1 by the clamp below.
  const int h = std::clamp(static_cast<int>(halvings), 0, 16);
  sw >>= h;
  sh >>= h;
  int limit = gl_max_texture_size;
  if (scalable && gl_max_size.value != 0) limit = std::min(static_cast<int>(gl_max_size.value), gl_max_texture_size);
  // Handled apart because std::clamp needs its upper bound to be no lower than 1, and gl_max_size
  // can be negative.
  if (limit <= 1) {
    sw = sh = 1;
  } else {
    sw = std::clamp(sw, 1, limit);
    sh = std::clamp(sh, 1, limit);
  }
  *scaled_width = sw;
  *scaled_height = sh;
}

void Tex_FilterFor(int flags, GLenum* minimize, GLenum* maximize) {
  float mode = gl_texturemode.value;
  // The first matching class whose variable isn't "base" (value 0) wins; otherwise gl_texturemode
  // stands.
  if ((flags & TEX_MODEL) && gl_texturemode_model.value != 0) mode = gl_texturemode_model.value;
  else if ((flags & TEX_TURB) && gl_texturemode_turb.value != 0) mode = gl_texturemode_turb.value;
  else if ((flags & TEX_SPRITE) && gl_texturemode_sprite.value != 0) mode = gl_texturemode_sprite.value;
  else if ((flags & TEX_WORLD) && gl_texturemode_world.value != 0) mode = gl_texturemode_world.value;
  // The lower bound of 1 keeps row 0, whose filters are 0, from reaching GL.
  const tex_filter_mode_t& row = tex_filter_modes[std::clamp(static_cast<int>(mode), 1, TEX_NUM_FILTER_MODES - 1)];
  *minimize = row.minimize;
  *maximize = row.maximize;
}

void Tex_HalveImage(uint8_t* data, int width, int height) {
  const int ow = std::max(width >> 1, 1), oh = std::max(height >> 1, 1);
  // A side already at 1 is averaged over one pixel instead of two, so a 4 x 1 image never reads a
  // second row. With an odd side the last row or column is dropped: width 5 gives 2.
  const int bw = width > 1 ? 2 : 1, bh = height > 1 ? 2 : 1;
  const int count = bw * bh;
  uint8_t* out = data;
  for (int y = 0; y < oh; ++y)
    for (int x = 0; x < ow; ++x)
      for (int c = 0; c < 4; ++c) {
        int sum = 0;
        for (int j = 0; j < bh; ++j)
          for (int i = 0; i < bw; ++i)
            sum += data[((static_cast<size_t>(y) * bh + j) * static_cast<size_t>(width) + static_cast<size_t>(x) * bw + i) * 4 + c];
        // Every pixel read lies at or after the one written, so halving in
        // place never reads a pixel it already overwrote.
        out[(static_cast<size_t>(y) * ow + x) * 4 + c] = static_cast<uint8_t>(sum / count);
      }
}

void Tex_Resample(const uint8_t* in, int inwidth, int inheight, uint8_t* out, int outwidth, int outheight) {
  if (inwidth < 2 * outwidth || inheight < 2 * outheight) {
    Image_Resample(in, inwidth, inheight, out, outwidth, outheight);
    return;
  }
  // Shrinking by a large factor: scale once to the nearest multiple of
  // the output size by a power of two, then halve down to it.
  int w = outwidth, h = outheight;
  // Both sides double together, so the later halving reaches both output sides at the same step.
  // For 600 x 600 down to 128 x 128 this stops at 512: one resample to 512, then two halvings,
  // which average all pixels of the 512 image.
  while (w * 2 <= inwidth && h * 2 <= inheight) {
    w *= 2;
    h *= 2;
  }
  const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
  uint8_t* work = Room(resample_buffer, bytes);
  if (w != inwidth || h != inheight) Image_Resample(in, inwidth, inheight, work, w, h);
  else std::memcpy(work, in, bytes);
  while (w > outwidth || h > outheight) {
    Tex_HalveImage(work, w, h);
    w = std::max(w >> 1, 1);
    h = std::max(h >> 1, 1);
  }
  std::memcpy(out, work, static_cast<size_t>(outwidth) * static_cast<size_t>(outheight) * 4);
}

void GL_Upload8(const uint8_t* pixels, int width, int height, int flags) {
  const uint8_t(*pal)[4] = (flags & TEX_BRIGHTEN) ? palette_rgba_bright : palette_rgba;
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  uint8_t* out = Room(convert_buffer, count * 4);
  if (flags & TEX_FULLBRIGHTMASK) {
    // The mask lives in alpha, so four components are needed whatever the caller asked for. Pixels
    // below FULLBRIGHT_FIRST keep their colour but get alpha 0.
    flags |= TEX_ALPHA;
    for (size_t i = 0; i < count; ++i) {
      std::memcpy(out + i * 4, pal[pixels[i]], 3);
      out[i * 4 + 3] = pixels[i] >= FULLBRIGHT_FIRST ? 255 : 0;
    }
  } else {
    bool transparent = false;
    for (size_t i = 0; i < count; ++i) {
      std::memcpy(out + i * 4, pal[pixels[i]], 4);
      transparent |= pixels[i] == TRANSPARENT_INDEX;
    }
    if (flags & TEX_ALPHA) {
      // With no transparent pixel found, the alpha channel would carry nothing, so the texture is
      // stored with three components.
      if (!transparent) flags &= ~TEX_ALPHA;
    } else if (count & 3) {
      Sys_Error("GL_Upload8: s&3");
    }
  }
  UploadRGBA(out, true, width, height, flags);
}

void Tex_UploadRGBA(const uint8_t* pixels, int width, int height, int flags) {
  UploadRGBA(pixels, false, width, height, flags);
}

int GL_LoadTexture(const char* identifier, int width, int height, const uint8_t* pixels, int flags) {
  // Dropped before the identity check, so that the entry records whether the image was really
  // brightened.
  if (gl_lightmode_effective != 2) flags &= ~TEX_BRIGHTEN;
  int sw, sh;
  // The upload size is part of the identity: after a change of gl_picmip or gl_max_size that
  // alters it, the next load uploads again.
  Tex_ScaledSize(width, height, flags, &sw, &sh);
  texentry_t* e = nullptr;
  // On a match nothing is bound, so a caller can't count on the texture being current after a
  // load.
  if (LoadedAlready(identifier, width, height, CRC_Block(pixels, width * height), flags, sw, sh, &e))
    return e->texnum;
  Tex_Bind(e->texnum);
  GL_Upload8(pixels, width, height, flags);
  return e->texnum;
}

int GL_LoadTextureRGBA(const char* identifier, int width, int height, const uint8_t* pixels, int flags) {
  if (gl_lightmode_effective != 2) flags &= ~TEX_BRIGHTEN;
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  // The whole image counts: a replacement edited anywhere is uploaded again.
  texentry_t* e = nullptr;
  // The zeros stand for the unrecorded upload size. A palette load records at least 1 x 1, so the
  // two kinds never match each other under one identifier.
  if (LoadedAlready(identifier, width, height, CRC_Block(pixels, static_cast<int>(bytes)), flags, 0, 0, &e))
    return e->texnum;
  Tex_Bind(e->texnum);
  if (flags & TEX_BRIGHTEN) {
    // The caller's pixels are const, so brightening works on a copy, which UploadRGBA may then
    // halve in place. Every fourth byte is alpha and stays as it is; a colour of 100 becomes 133.
    uint8_t* bright = Room(brighten_buffer, bytes);
    for (size_t i = 0; i < bytes; ++i)
      bright[i] = (i & 3) == 3 ? pixels[i] : static_cast<uint8_t>(std::min(255.0, std::floor(pixels[i] * 2 / 1.5)));
    UploadRGBA(bright, true, width, height, flags);
  } else {
    Tex_UploadRGBA(pixels, width, height, flags);
  }
  return e->texnum;
}

int Tex_LoadExternal(const char* path, const char* identifier, int flags) {
  char name[TEX_IDENTIFIER_SIZE];
  Str_FormatTo(name, sizeof name, "%s.tga", path);
  // Only the file name changes; the identifier, or the path standing in for it, keeps its '*'. A
  // result of 0 means no image was loaded.
  std::replace(name, name + std::strlen(name), '*', '#');
  image_rgba_t image;
  if (!Image_LoadTGA(name, &image)) return 0;
  return GL_LoadTextureRGBA(identifier[0] ? identifier : path, image.width, image.height, image.pixels.data(), flags);
}

int Tex_LoadImage(const tex_image_t& image, int extra_flags) {
  const int flags = image.flags | extra_flags;
  if (image.rgba) return GL_LoadTextureRGBA(image.identifier.c_str(), image.width, image.height, image.pixels.data(), flags);
  return GL_LoadTexture(image.identifier.c_str(), image.width, image.height, image.pixels.data(), flags);
}

int Tex_LoadFullbrights(const tex_image_t& image, int extra_flags) {
  // Returns 0 when there is nothing to mask. RGBA images are ruled out first, as their pixels are
  // colours and not palette indices.
  if (image.rgba || !Tex_HasFullbrights(image.pixels.data(), image.pixels.size())) return 0;
  // The prefix gives the mask its own entry; under the plain identifier it would replace the base
  // texture.
  const char* identifier = Str_Format("@fb_%s", image.identifier.c_str());
  return GL_LoadTexture(identifier, image.width, image.height, image.pixels.data(),
                        image.flags | extra_flags | TEX_FULLBRIGHTMASK);
}

void Tex_Bind(int texnum) {
  // With gl_nobind set, one texture stands in for all. The swap comes before the comparison, so
  // currenttexture records what GL really has.
  if (gl_nobind.value != 0 && nobind_texnum) texnum = nobind_texnum;
  if (currenttexture[active_unit] == texnum) return;
  currenttexture[active_unit] = texnum;
  gl.BindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texnum));
}

// Bindings are tracked per unit, so switching loses nothing. Requests for the active unit or one
// out of range are ignored, as are all requests without multitexture.
void Tex_SelectUnit(int unit) {
  if (!gl_mtexable || unit == active_unit || unit < 0 || unit >= MAX_UNITS) return;
  gl.ActiveTextureARB(GL_TEXTURE0_ARB + static_cast<GLenum>(unit));
  active_unit = unit;
}

// Leaves unit 1 active, so binds that follow go there until Tex_DisableSecondUnit returns to unit
// 0.
void Tex_EnableSecondUnit() {
  if (!gl_mtexable) return;
  Tex_SelectUnit(1);
  gl.Enable(GL_TEXTURE_2D);
  second_unit_enabled = true;
}

void Tex_DisableSecondUnit() {
  if (!gl_mtexable || !second_unit_enabled) return;
  // GL_TEXTURE_2D is switched per unit, so unit 1 must be active for the disable; otherwise unit 0
  // would stop texturing.
  Tex_SelectUnit(1);
  gl.Disable(GL_TEXTURE_2D);
  Tex_SelectUnit(0);
  second_unit_enabled = false;
}

void Tex_SetNoBindTexture(int texnum) { nobind_texnum = texnum; }

int Tex_NumTextures() { return numgltextures; }

// Null outside the table. A pointer stays valid, as the table is a fixed array, but its entry is
// reused after a reset.
const texentry_t* Tex_Entry(int index) {
  return index >= 0 && index < numgltextures ? &gltextures[index] : nullptr;
}

const texentry_t* Tex_FindEntry(const char* identifier) { return FindEntry(identifier); }

// -1 means either that the unit is out of range or that its binding isn't known.
int Tex_BoundTexture(int unit) { return unit >= 0 && unit < MAX_UNITS ? currenttexture[unit] : -1; }
