// Texture numbers for models: the upload pass of a brush model's textures
// (replacement images from disk first, then the map's own pixels and
// their fullbright layers, the placeholder where there are none), the
// replacement sky layers, and the skins and frames of alias models and
// sprites. Nothing is uploaded while the renderer has no context.
#include <algorithm>
#include <cstring>

#include "core/checksum.h"
#include "core/cvar.h"
#include "core/fs.h"
#include "core/text.h"
#include "render/gl_texture.h"
#include "render/model.h"
#include "render/render.h"
#include "render/rlocal.h"
#include "render/wad3.h"

namespace {

// These flags serve the placeholder and also the pictures of models marked halflife, which add
// TEX_ALPHA to them when needed.
constexpr int PLACEHOLDER_FLAGS = TEX_MIPMAP | TEX_BRIGHTEN | TEX_WORLD;

struct altname_t {
  const char* name;
  uint32_t checksum;
  const char* altname;
};

// Textures that share a name but not their pixels across maps; the pixels
// tell which replacement image belongs to them.
constexpr altname_t altnames[] = {
    {"sky4", 0x8A010DC0, "sky4_blue"},        {"sky4", 0xDE688B77, "sky1"},
    {"metal5_2", 0x45D110EC, "metal5_2_arc"}, {"metal5_2", 0x0D275F87, "metal5_2_x"},
    {"metal5_4", 0xF8E27DA8, "metal5_4_arc"}, {"metal5_4", 0xA301C52E, "metal5_4_double"},
    {"metal5_8", 0xFAA8BF77, "metal5_8_back"}, {"metal5_8", 0x88792923, "metal5_8_rune"},
    {"plat_top1", 0xFE4F9F5A, "plat_top1_bolt"}, {"plat_top1", 0x9AC3FCCF, "plat_top1_cable"},
};

int LoadPlaceholder() {
  return GL_LoadTexture("r_notexture_mip", r_notexture_mip.width, r_notexture_mip.height,
                        r_notexture_mip.mips[0].data(), PLACEHOLDER_FLAGS);
}

// The map's name for "textures/<map>/<name>": the `mapname` variable, or
// the world's own base name when nothing set it.
std::string MapName(const rmodel_t* model) {
  const char* name = Cvar_VariableString("mapname");
  if (name[0]) return name;
  char base[32];
  Path_BaseName(model->name, base, sizeof base);
  return base;
}

std::string Path(const char* prefix, const char* name) { return std::string(prefix) + name; }

bool IsLiquid(const rtexture_t* tx) { return tx->name[0] == '*'; }

// Either switch alone is enough. A liquid on a model that is not the world obeys both variables, a
// liquid on the world only gl_scaleTurbTextures, and a plain world texture neither.
bool NoScale(const rmodel_t* model, const rtexture_t* tx) {
  return (gl_scaleModelTextures.value == 0 && !model->isworld) || (gl_scaleTurbTextures.value == 0 && IsLiquid(tx));
}

int ClassFlag(const rmodel_t* model) { return model->isworld ? TEX_WORLD : TEX_MODEL; }

// A liquid takes TEX_TURB in place of TEX_BRIGHTEN, never both. A liquid in the world with both
// scale variables nonzero gets TEX_MIPMAP, TEX_WORLD and TEX_TURB.
int TextureFlags(const rmodel_t* model, const rtexture_t* tx) {
  return TEX_MIPMAP | ClassFlag(model) | (NoScale(model, tx) ? TEX_NOSCALE : 0) |
         (IsLiquid(tx) ? TEX_TURB : TEX_BRIGHTEN);
}

// Returns 0 when replacements are switched off or none is found, and the caller then goes on to
// the map's own pixels. The search runs from the most specific place to the most general, and the
// first hit ends it.
int ExternalTexture(const rmodel_t* model, const rtexture_t* tx) {
  if (model->halflife) return 0;
  if ((model->isworld ? gl_externalTextures_world : gl_externalTextures_bmodels).value == 0) return 0;
  const int flags = TextureFlags(model, tx);
  const char* alt = Mod_TextureAltName(tx);
  const std::string first =
      model->isworld ? "textures/" + MapName(model) + "/" + tx->name : Path("textures/bmodels/", tx->name);
  int texnum = Tex_LoadExternal(first.c_str(), tx->name, flags);
  // The alternative name must be tried before the shared one, since an image under the shared name
  // may belong to the other texture that bears it. It is also the identifier, so that the two stay
  // apart.
  if (!texnum && alt) texnum = Tex_LoadExternal(Path("textures/", alt).c_str(), alt, flags);
  if (!texnum) texnum = Tex_LoadExternal(Path("textures/", tx->name).c_str(), tx->name, flags);
  // Luma images of replaced textures would never be attached: not loaded.
  return texnum;
}

// The first of the three places a sky layer may come from.
int ExternalSkyLayer(const rmodel_t* model, const rtexture_t* tx, const char* suffix, int flags) {
  // The suffix goes on the alternative name as well: a "sky4" whose pixels sum to 0xDE688B77 looks
  // for "textures/sky1_solid" before "textures/sky4_solid".
  const std::string layer = std::string(tx->name) + suffix;
  const char* alt = Mod_TextureAltName(tx);
  int texnum = Tex_LoadExternal(("textures/" + MapName(model) + "/" + layer).c_str(), layer.c_str(), flags);
  if (!texnum && alt) {
    const std::string altlayer = std::string(alt) + suffix;
    texnum = Tex_LoadExternal(("textures/" + altlayer).c_str(), altlayer.c_str(), flags);
  }
  if (!texnum) texnum = Tex_LoadExternal(("textures/" + layer).c_str(), layer.c_str(), flags);
  return texnum;
}

bool ExternalSky(const rmodel_t* model, const rtexture_t* tx) {
  if (gl_externalTextures_world.value == 0) return false;
  // The solid layer decides: without it nothing is set, and the caller builds both layers from the
  // map. A missing alpha layer is no failure, as a single transparent texel takes its place.
  int solid = ExternalSkyLayer(model, tx, "_solid", 0);
  if (!solid) return false;
  int alpha = ExternalSkyLayer(model, tx, "_alpha", TEX_ALPHA);
  if (!alpha) {
    const uint8_t clear = TRANSPARENT_INDEX;
    alpha = GL_LoadTexture((std::string(tx->name) + "_alpha").c_str(), 1, 1, &clear, TEX_ALPHA);
  }
  Sky_SetLayers(solid, alpha);
  return true;
}

// The order of the cases matters, as each one returns: models marked halflife, then the world's
// sky, then a replacement image, then the placeholder for a texture without pixels, and last the
// map's own pixels.
void UploadMapTexture(const rmodel_t* model, rtexture_t* tx) {
  if (model->halflife) {
    image_rgba_t image;
    std::span<const uint8_t> embedded;
    // The span stays empty when the map holds no pixels, which leaves WAD3_LoadTexture with the
    // name and size alone to go by.
    if (tx->haspixels) embedded = std::span<const uint8_t>(tx->pixels, static_cast<size_t>(tx->numpixelbytes));
    if (WAD3_LoadTexture(tx->name, tx->width, tx->height, embedded, &image))
      tx->gl_texturenum = GL_LoadTextureRGBA(tx->name, image.width, image.height, image.pixels.data(),
                                             PLACEHOLDER_FLAGS | (tx->name[0] == '{' ? TEX_ALPHA : 0));
    else
      tx->gl_texturenum = LoadPlaceholder();
    return;
  }
  // Only the first three letters count, and only in the world; on other models such a texture is
  // handled like the rest. The layers go to the sky code, so this path leaves gl_texturenum as it
  // was.
  if (model->isworld && !std::strncmp(tx->name, "sky", 3)) {
    if (!ExternalSky(model, tx)) Sky_InitLayers(tx);
    return;
  }
  if (int texnum = ExternalTexture(model, tx)) {
    tx->gl_texturenum = texnum;
    // Cleared because a repeated upload may find a number here from a time when the map's own
    // pixels were in use.
    tx->fb_texturenum = 0;
    return;
  }
  if (!tx->haspixels) {
    // The size is overwritten too, so that the texture's record agrees with the picture it now
    // shows.
    tx->width = r_notexture_mip.width;
    tx->height = r_notexture_mip.height;
    tx->gl_texturenum = LoadPlaceholder();
    return;
  }
  const bool noscale = NoScale(model, tx);
  // Without scaling the full image is used, whatever gl_mipTexLevel says; otherwise the clamp
  // keeps the index within the levels 0 to 3. At level 2 a 64 x 32 texture is uploaded as 16 x 8
  // from offsets[2].
  const int level = noscale ? 0 : std::clamp(static_cast<int>(gl_mipTexLevel.value), 0, 3);
  const int w = tx->width >> level, h = tx->height >> level;
  const uint8_t* pixels = tx->pixels + tx->offsets[level];
  tx->gl_texturenum = GL_LoadTexture(tx->name, w, h, pixels, TextureFlags(model, tx));
  tx->fb_texturenum = 0;
  // The fullbright layer comes from the same level and size as the base, so the two match texel
  // for texel. The "@fb_" prefix gives it an identifier of its own; without fullbright pixels the
  // number stays 0.
  if (Tex_HasFullbrights(tx->pixels, static_cast<size_t>(tx->width) * static_cast<size_t>(tx->height)))
    tx->fb_texturenum = GL_LoadTexture(Path("@fb_", tx->name).c_str(), w, h, pixels,
                                       TEX_MIPMAP | ClassFlag(model) | (noscale ? TEX_NOSCALE : 0) | TEX_FULLBRIGHTMASK);
}

int ModelNoScale() { return gl_scaleModelTextures.value == 0 ? TEX_NOSCALE : 0; }

}  // namespace

// One static record is shared by all callers, so it must not be freed. A width of 0 marks the
// first call, which fills in name and size; the texture number comes from Mod_UploadBrushTextures.
rtexture_t* Mod_Placeholder() {
  static rtexture_t tx;
  if (!tx.width) {
    Str_Copy(tx.name, "notexture");
    tx.width = tx.height = 16;
  }
  return &tx;
}

// Null means that there are no pixels to sum, no row with this name, or no row with this sum. The
// result points into the constant table and stays valid.
const char* Mod_TextureAltName(const rtexture_t* tx) {
  if (!tx->haspixels) return nullptr;
  // Several rows may carry the same name, so the sum is taken at the first match of a name and
  // kept for the rest. Textures not named in the table cost no checksum.
  bool have = false;
  uint32_t sum = 0;
  for (const altname_t& row : altnames) {
    if (std::strcmp(row.name, tx->name)) continue;
    if (!have) {
      sum = Com_BlockChecksum(tx->pixels + tx->offsets[0], tx->width * tx->height);
      have = true;
    }
    if (sum == row.checksum) return row.altname;
  }
  return nullptr;
}

void Mod_UploadBrushTextures(rmodel_t* model) {
  if (!R_Started()) return;
  // The shared placeholder is loaded anew on each call, and empty slots in the model's texture
  // list are passed over.
  Mod_Placeholder()->gl_texturenum = LoadPlaceholder();
  for (int i = 0; i < model->numtextures; ++i)
    if (model->textures[i]) UploadMapTexture(model, model->textures[i]);
}

void Mod_UploadAliasSkins(ralias_t* a) {
  // Clearing comes before the context test, so that without a context the model holds zeros and
  // not numbers from an earlier upload.
  std::memset(a->gl_texturenum, 0, sizeof a->gl_texturenum);
  std::memset(a->fb_texturenum, 0, sizeof a->fb_texturenum);
  if (!R_Started()) return;
  const int extra = ModelNoScale();
  for (size_t i = 0; i < a->model.skins.size() && i < MAX_ALIAS_SKINS; ++i) {
    const alias_skin_t& skin = a->model.skins[i];
    std::vector<int> tex, fb;
    for (size_t j = 0; j < skin.images.size(); ++j) {
      tex.push_back(Tex_LoadImage(skin.images[j], extra));
      // A 0 is pushed for an image without fullbrights, which keeps both lists in step and lets
      // one index serve them.
      fb.push_back(skin.fullbright[j] ? Tex_LoadFullbrights(skin.images[j], extra) : 0);
    }
    // Each skin has four steps, which may share images: steps 0, 1, 0, 1 with two images fill the
    // slots with first, second, first, second. An index outside the images leaves its slot at 0.
    for (int step = 0; step < 4; ++step) {
      const size_t image = static_cast<size_t>(skin.steps[step]);
      if (image >= tex.size()) continue;
      a->gl_texturenum[i][step] = tex[image];
      a->fb_texturenum[i][step] = fb[image];
    }
  }
}

void Mod_UploadSpriteFrames(rsprite_t* s) {
  // Old numbers are dropped and each frame gets an empty list, so the outer list matches the
  // frames even when nothing is uploaded.
  s->texnums.assign(s->sprite.frames.size(), {});
  if (!R_Started()) return;
  const int extra = ModelNoScale();
  for (size_t i = 0; i < s->sprite.frames.size(); ++i) {
    const sprite_frame_desc_t& d = s->sprite.frames[i];
    // A frame of type 0 gets one number; any other type is a group and gets one for each of its
    // pictures, in their order.
    if (d.type == 0) {
      s->texnums[i].push_back(Tex_LoadImage(d.frame.image, extra));
    } else {
      for (const sprite_frame_t& f : d.group.frames) s->texnums[i].push_back(Tex_LoadImage(f.image, extra));
    }
  }
}

// Brush and sprite models are passed over while needload is set; an alias model only has to have
// its data. Brush models whose name begins with '*' are left out.
void Mod_ReuploadModels() {
  for (int i = 0; i < Mod_NumKnown(); ++i) {
    rmodel_t* m = Mod_Known(i);
    if (m->type == MODEL_BRUSH && !m->needload && m->name[0] != '*') Mod_UploadBrushTextures(m);
    else if (m->type == MODEL_ALIAS && m->alias) Mod_UploadAliasSkins(m->alias.get());
    else if (m->type == MODEL_SPRITE && m->sprite && !m->needload) Mod_UploadSpriteFrames(m->sprite.get());
  }
}
