// The model table: records by name, loading by the file's magic, and the
// point-in-leaf and visibility-row questions the refresh asks of a map.
#include <cstring>

#include "core/cvar.h"
#include "core/host.h"
#include "core/sys.h"
#include "core/text.h"
#include "render/model.h"
#include "render/rfile.h"

// Keeps one record per model name in a fixed table and fills it from disk on demand. Mod_ForName
// only reserves a record; Mod_LoadModel reads the file and passes it to the alias, sprite or brush
// loader, and needload decides whether that happens again. The map queries at the end walk a
// loaded brush model and return visibility rows in shared static buffers, so a caller must use or
// copy a row before asking for another. Mod_Setup has to run first, since it fills the all-visible
// row.
cvar_t gl_scaleModelTextures("gl_scaleModelTextures", "0");
cvar_t gl_scaleTurbTextures("gl_scaleTurbTextures", "1");
cvar_t gl_mipTexLevel("gl_mipTexLevel", "0");
cvar_t gl_externalTextures_world("gl_externalTextures_world", "1");
cvar_t gl_externalTextures_bmodels("gl_externalTextures_bmodels", "1");

namespace {

// The array never moves, so pointers handed out stay usable as the table grows; only the first
// mod_numknown entries are in use.
rmodel_t mod_known[MAX_MOD_KNOWN];
int mod_numknown = 0;
uint8_t mod_novis[MOD_VISROW_BYTES];
uint8_t mod_decompressed[MOD_VISROW_BYTES];

// The alias data is attached last, after parsing and upload. Bounds, radius and type are copied
// into the record so that culling can read them without opening the alias data.
void LoadAlias(rmodel_t* mod, std::span<const uint8_t> file) {
  auto a = std::make_shared<ralias_t>();
  Mod_LoadAliasModel(mod->name, file, &a->model);
  const alias_model_t& m = a->model;
  Mod_UploadAliasSkins(a.get());
  mod->type = MODEL_ALIAS;
  mod->numframes = m.numframes;
  mod->flags = m.flags;
  mod->synctype = m.synctype;
  mod->aliastype = m.aliastype;
  mod->crc = m.crc;
  for (int j = 0; j < 3; ++j) {
    mod->mins[j] = m.mins[j];
    mod->maxs[j] = m.maxs[j];
  }
  mod->radius = m.radius;
  mod->alias = std::move(a);
}

void LoadSprite(rmodel_t* mod, std::span<const uint8_t> file) {
  auto s = std::make_shared<rsprite_t>();
  Mod_LoadSpriteModel(mod->name, file, &s->sprite);
  Mod_UploadSpriteFrames(s.get());
  const sprite_t& sp = s->sprite;
  mod->type = MODEL_SPRITE;
  mod->numframes = sp.numframes;
  mod->synctype = sp.synctype;
  // The record may have held another kind of model before, so its old flags are cleared.
  mod->flags = 0;
  for (int j = 0; j < 3; ++j) {
    mod->mins[j] = sp.mins[j];
    mod->maxs[j] = sp.maxs[j];
  }
  mod->radius = sp.boundingradius;
  mod->sprite = std::move(s);
}

}  // namespace

void Mod_Setup() {
  std::memset(mod_novis, 0xff, sizeof mod_novis);
  Cvar_Register(&gl_scaleModelTextures);
  Cvar_Register(&gl_scaleTurbTextures);
  Cvar_Register(&gl_mipTexLevel);
  Cvar_Register(&gl_externalTextures_world);
  Cvar_Register(&gl_externalTextures_bmodels);
}

rmodel_t* Mod_ForName(const char* name) {
  if (!name || !name[0]) Sys_Error("Mod_ForName: NULL name");
  for (int i = 0; i < mod_numknown; ++i)
    if (!std::strcmp(mod_known[i].name, name)) return &mod_known[i];
  if (mod_numknown == MAX_MOD_KNOWN) Sys_Error("mod_numknown == MAX_MOD_KNOWN");
  rmodel_t* mod = &mod_known[mod_numknown++];
  *mod = rmodel_t{};
  Str_Copy(mod->name, name);
  mod->needload = true;
  return mod;
}

// A missing file is an error only with crash set; otherwise the result is null and needload stays
// set, so a later call tries again.
rmodel_t* Mod_LoadModel(rmodel_t* model, bool crash, bool isworld) {
  if (!model->needload) return model;
  std::vector<uint8_t> file;
  if (!R_LoadFileBytes(model->name, &file)) {
    if (crash) Host_Error("Mod_LoadModel: %s not found", model->name);
    return nullptr;
  }
  // Old data is dropped only after the new file has been read, so a missing file leaves it in
  // place, and a file that changed its kind does not leave both.
  model->alias.reset();
  model->sprite.reset();
  // A bad file ends the load with needload still set: the record is loaded
  // again next time rather than used half-built.
  if (file.size() >= 4 && !std::memcmp(file.data(), ALIAS_IDENT, 4)) LoadAlias(model, file);
  else if (file.size() >= 4 && !std::memcmp(file.data(), SPRITE_IDENT, 4)) LoadSprite(model, file);
  else Mod_LoadBrushModel(model, file, isworld);
  model->needload = false;
  return model;
}

rmodel_t* Mod_LoadByName(const char* name, bool crash, bool isworld) {
  return Mod_LoadModel(Mod_ForName(name), crash, isworld);
}

// Data already present is returned even when needload is set. A model that proves to be a sprite
// or brush model ends in the error below.
ralias_t* Mod_Extradata(rmodel_t* model) {
  if (model->alias) return model->alias.get();
  Mod_LoadModel(model, true, false);
  if (!model->alias) Sys_Error("Mod_Extradata: caching failed");
  return model->alias.get();
}

// Only makes sure a record exists; nothing is read from disk.
void Mod_KeepCached(const char* name) { Mod_ForName(name); }

// Alias models keep their data in shared pointers, not on the hunk that is cleared for a new
// level, so they need no reload.
void Mod_InvalidateAll() {
  for (int i = 0; i < mod_numknown; ++i)
    if (mod_known[i].type != MODEL_ALIAS) mod_known[i].needload = true;
}

// Pointers obtained earlier now refer to blank records that later names will reuse.
void Mod_ClearAll() {
  for (int i = 0; i < mod_numknown; ++i) mod_known[i] = rmodel_t{};
  mod_numknown = 0;
}

int Mod_NumKnown() { return mod_numknown; }
rmodel_t* Mod_Known(int i) { return i >= 0 && i < mod_numknown ? &mod_known[i] : nullptr; }

rleaf_t* Mod_PointInLeaf(const float point[3], const rmodel_t* model) {
  if (!model || !model->nodes) Sys_Error("Mod_PointInLeaf: bad model");
  const rnode_t* node = model->nodes;
  while (node->contents >= 0) {
    // A point exactly on the plane (d = 0) goes to the back child. The descent ends at the first
    // negative contents, which marks a leaf and makes the cast below valid.
    float d = DotProduct(point, node->plane->normal) - node->plane->dist;
    node = d > 0 ? node->children[0] : node->children[1];
  }
  return reinterpret_cast<rleaf_t*>(const_cast<rnode_t*>(node));
}

const uint8_t* Mod_LeafVisRow(const rleaf_t* leaf, const rmodel_t* model) {
  const int leafnum = static_cast<int>(leaf - model->leafs);
  // Leafs past the visible ones (those of inline models) see everything.
  if (leafnum <= 0 || leafnum - 1 >= model->numleafs) return mod_novis;
  // One bit per visible leaf, rounded up: 20 leafs take 3 bytes.
  const int rowbytes = (model->numleafs + 7) / 8;
  if (!leaf->compressed_vis) {
    std::memset(mod_decompressed, 0xff, static_cast<size_t>(rowbytes));
    return mod_decompressed;
  }
  // The input ends with the lump; a row cut short is completed with zeros.
  const uint8_t* in = leaf->compressed_vis;
  const uint8_t* end = model->visdata + model->visdatasize;
  int out = 0;
  while (out < rowbytes && in < end) {
    // Non-zero bytes are copied; a zero is followed by the number of zero bytes it stands for.
    // With a row of 4 bytes, the input 5, 0, 3 gives 5, 0, 0, 0.
    if (*in) {
      mod_decompressed[out++] = *in++;
      continue;
    }
    if (++in >= end) break;
    int run = *in++;
    // A run longer than the rest of the row is cut, so it cannot write past the row.
    if (run > rowbytes - out) run = rowbytes - out;
    std::memset(mod_decompressed + out, 0, static_cast<size_t>(run));
    out += run;
  }
  if (out < rowbytes) std::memset(mod_decompressed + out, 0, static_cast<size_t>(rowbytes - out));
  return mod_decompressed;
}
