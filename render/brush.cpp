// Brush models: reading a map file into the renderer's structures.
//
// Each lump is checked before its records are used: it lies in the file,
// its length is a whole number of records, and every count, offset and
// index its records hold is checked against the array it names, so a
// damaged file ends the level with a message instead of a wild pointer.
// This loader is independent of the collision model's; both read the same
// file and must agree on its leafs and visibility rows.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/checksum.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/fs.h"
#include "core/host.h"
#include "core/text.h"
#include "render/model.h"
#include "render/reader.h"
#include "render/wad3.h"
#include "sim/bspfile.h"
#include "sim/cmodel.h"

namespace {

// Shared by the loaders below. Mod_LoadBrushModel sets the model, its base name, the file view and
// the lump table before it calls the first of them.
rmodel_t* loadmodel = nullptr;
char loadname[32];
std::span<const uint8_t> mod_base;
int32_t lump_ofs[HEADER_LUMPS];
int32_t lump_len[HEADER_LUMPS];
mod_checksum_replaced_t checksum_replaced = nullptr;

// Hunk memory for the model, refused with a Host_Error rather than a fatal
// hunk failure when a file's counts ask for more than is free.
template <typename T>
T* HunkArray(int64_t count) {
  // An empty lump still gets one element, so its array pointer can be used like the others.
  if (count < 1) count = 1;
  int64_t bytes = count * static_cast<int64_t>(sizeof(T));
  int64_t avail = static_cast<int64_t>(Hunk_Size()) - Hunk_LowUsed() - Hunk_HighUsed() - 64;
  if (bytes > avail) Host_Error("Mod_LoadBrushModel: not enough memory for %s", loadmodel->name);
  T* p = static_cast<T*>(Hunk_Alloc(static_cast<int>(bytes), loadname));
  // Value-initialises each element, so plain numbers and pointers start at zero. ReadTextures
  // relies on this: a directory slot it skips stays null.
  for (int64_t i = 0; i < count; ++i) std::construct_at(p + i);
  return p;
}

// Needs no range check, because Mod_LoadBrushModel has tested every lump against the file's size.
std::span<const uint8_t> Lump(int lump) {
  return mod_base.subspan(static_cast<size_t>(lump_ofs[lump]), static_cast<size_t>(lump_len[lump]));
}

// Records in a lump of records of recsize bytes.
int LumpRecords(int lump, int recsize) {
  if (lump_len[lump] % recsize) Host_Error("MOD_LoadBmodel: funny lump size in %s", loadmodel->name);
  return lump_len[lump] / recsize;
}

// Keeps the sign: 0xFFFF becomes -1, which as a node child means leaf 0.
int16_t I16(byte_reader_t& r) { return static_cast<int16_t>(r.U16()); }

// A lump's records as an array on the hunk; their count in *count.
template <typename T>
T* LumpArray(int lump, int recsize, int* count) {
  *count = LumpRecords(lump, recsize);
  return HunkArray<T>(*count);
}

[[noreturn]] void BadFile(const char* what) { Host_Error("Mod_LoadBrushModel: %s has a bad %s", loadmodel->name, what); }

// Depends on loadmodel->halflife, which must be set before the faces are loaded.
bool TextureIsLiquid(const char* name) { return name[0] == (loadmodel->halflife ? '!' : '*'); }

void LoadVertexes() {
  loadmodel->vertexes = LumpArray<float[3]>(LUMP_VERTEXES, DVERTEX_SIZE, &loadmodel->numvertexes);
  const int n = loadmodel->numvertexes;
  byte_reader_t r(Lump(LUMP_VERTEXES));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < 3; ++j) loadmodel->vertexes[i][j] = r.F32();
}

void LoadEdges() {
  int n = LumpRecords(LUMP_EDGES, DEDGE_SIZE);
  byte_reader_t r(Lump(LUMP_EDGES));
  loadmodel->edges = HunkArray<redge_t>(n + 1);
  loadmodel->numedges = n;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < 2; ++j) {
      uint16_t v = r.U16();
      // Checked here so that SurfaceExtents can follow an edge to its vertices without a test.
      if (v >= loadmodel->numvertexes) BadFile("edge vertex");
      loadmodel->edges[i].v[j] = v;
    }
  }
}

void LoadSurfedges() {
  loadmodel->surfedges = LumpArray<int32_t>(LUMP_SURFEDGES, DSURFEDGE_SIZE, &loadmodel->numsurfedges);
  const int n = loadmodel->numsurfedges;
  byte_reader_t r(Lump(LUMP_SURFEDGES));
  for (int i = 0; i < n; ++i) {
    int32_t e = r.I32();
    // Widened first, because the absolute value of the lowest 32-bit integer does not fit in 32
    // bits. The sign gives the direction: e starts at v[0] of edge e, -e at v[1] of the same edge.
    if (std::abs(static_cast<int64_t>(e)) >= loadmodel->numedges) BadFile("surface edge");
    loadmodel->surfedges[i] = e;
  }
}

// Version 30: mounts the texture archives the worldspawn's "wad" key names.
void ReadWadKey() {
  std::span<const uint8_t> lump = Lump(LUMP_ENTITIES);
  // The copy ends with a NUL whatever the file holds.
  std::string text(lump.begin(), lump.end());
  text = text.c_str();
  const char* data = COM_Parse(text.c_str());
  // Only the first entity is searched: the text must open with a brace, and the loop returns at
  // the closing one.
  if (!data || std::strcmp(com_token, "{")) return;
  for (;;) {
    data = COM_Parse(data);
    if (!data || !std::strcmp(com_token, "}")) return;
    // A leading underscore and trailing spaces are dropped, so "_wad " also counts as "wad".
    std::string key = com_token[0] == '_' ? com_token + 1 : com_token;
    while (!key.empty() && key.back() == ' ') key.pop_back();
    data = COM_Parse(data);
    if (!data) return;
    // The value has been consumed by now, so the next token is a key again.
    if (key != "wad") continue;
    std::string value = com_token;
    size_t start = 0;
    // The value is a list split at semicolons, and each piece loses its directory:
    // "\maps\a.wad;b.wad" mounts a.wad and b.wad. A trailing semicolon leaves an empty piece,
    // which is skipped.
    while (start <= value.size()) {
      size_t end = value.find(';', start);
      if (end == std::string::npos) end = value.size();
      std::string piece = value.substr(start, end - start);
      size_t cut = piece.find_last_of("\\/:");
      if (cut != std::string::npos) piece = piece.substr(cut + 1);
      if (!piece.empty()) WAD3_LoadWadFile(piece.c_str());
      start = end + 1;
    }
  }
}

void FixShotTexture(rtexture_t* tx) {
  // One map texture was shipped with a stray first row; its last row is
  // what the first should have been.
  if (std::strcmp(tx->name, "shot1sid") || tx->width != 32 || tx->height != 32) return;
  // The size test above comes first because the checksum reads exactly 32 * 32 bytes.
  if (CRC_Block(tx->pixels, 32 * 32) != 0xFF71) return;
  std::memcpy(tx->pixels, tx->pixels + 31 * 32, 32);
}

void ReadTextures() {
  loadmodel->numtextures = 0;
  loadmodel->textures = nullptr;
  // Leaves textures null, which LoadTexinfo takes as a map without textures.
  if (lump_len[LUMP_TEXTURES] == 0) return;
  std::span<const uint8_t> lump = Lump(LUMP_TEXTURES);
  byte_reader_t r(lump);
  // Held in 64 bits so that 4 * n cannot overflow in the directory check.
  int64_t n = r.I32();
  if (!r.ok || n < 0 || 4 + 4 * n > static_cast<int64_t>(lump.size())) BadFile("texture directory");
  loadmodel->numtextures = static_cast<int>(n);
  loadmodel->textures = HunkArray<rtexture_t*>(n);
  for (int i = 0; i < n; ++i) {
    int32_t ofs = r.I32();
    // The slot stays null instead of being closed up, because texinfo records name textures by
    // their directory position.
    if (ofs == -1) continue;
    if (ofs < 0 || static_cast<int64_t>(ofs) + MIPTEX_HEADER_SIZE > static_cast<int64_t>(lump.size()))
      BadFile("texture offset");
    // A second reader for the texture, so that r keeps its place in the directory.
    byte_reader_t h(lump, static_cast<size_t>(ofs));
    char name[MAX_TEXTURE_NAME] = {};
    h.Copy(name, MAX_TEXTURE_NAME);
    name[MAX_TEXTURE_NAME - 1] = 0;
    uint32_t width = h.U32(), height = h.U32();
    uint32_t offsets[MIPLEVELS];
    for (uint32_t& o : offsets) o = h.U32();
    if ((width & 15) || (height & 15)) Host_Error("Texture %s is not 16 aligned", name);
    if (width == 0 || height == 0 || width > MAX_MIPTEX_SIZE || height > MAX_MIPTEX_SIZE)
      Host_Error("Texture %s has a bad size", name);
    // Four levels, each a quarter of the one before, add up to 85/64 of the first: a 16 x 16
    // texture has 256 + 64 + 16 + 4 = 340 bytes. The alignment check keeps this exact.
    const int64_t pixels = static_cast<int64_t>(width) * height * 85 / 64 + (loadmodel->halflife ? MIPTEX_PALETTE_SIZE : 0);
    rtexture_t* tx = HunkArray<rtexture_t>(1);
    loadmodel->textures[i] = tx;
    Str_Copy(tx->name, name);
    tx->width = static_cast<int>(width);
    tx->height = static_cast<int>(height);
    tx->pixels = HunkArray<uint8_t>(pixels);
    tx->numpixelbytes = static_cast<int>(pixels);
    int level = static_cast<int>(width * height);
    // The level offsets are worked out from the size and count from the start of pixels; a 16 x 16
    // texture gives 0, 256, 320 and 336. Of the file's own offsets only the first is used, and
    // only to see whether it is zero.
    for (int k = 0, at = 0; k < MIPLEVELS; ++k, level /= 4) {
      tx->offsets[k] = at;
      at += level;
    }
    // A zero offset means the map holds no pixels for this texture. It keeps its name and size,
    // and haspixels is not set.
    if (offsets[0] == 0) continue;
    if (static_cast<int64_t>(ofs) + MIPTEX_HEADER_SIZE + pixels > static_cast<int64_t>(lump.size()))
      Host_Error("Texture %s is larger than its lump", name);
    h.Copy(tx->pixels, static_cast<size_t>(pixels));
    tx->haspixels = true;
    if (!loadmodel->halflife) {
      FixShotTexture(tx);
      // The height is even, so this is the first pixel of the middle row: index 2048, row 32, in a
      // 64 x 64 texture.
      tx->flatindex = tx->pixels[width * height / 2];
    }
  }
}

void ReadLitFile(std::span<const uint8_t> mono) {
  char path[MAX_OSPATH];
  Path_StripExt(loadmodel->name, path, sizeof path);
  char base[32];
  Path_BaseName(loadmodel->name, base, sizeof base);
  Str_Append(path, checksum_replaced && checksum_replaced(base) ? "_gpl.lit" : ".lit");
  // The file is loaded above this mark. An accepted file stays on the hunk as the light data; a
  // rejected one is released at the end.
  int mark = Hunk_GetLowMark();
  auto* data = static_cast<uint8_t*>(FS_LoadToHunk(path));
  if (!data) return;
  const int64_t size = fs_filesize;
  byte_reader_t r(std::span<const uint8_t>(data, static_cast<size_t>(size)));
  r.pos = 4;
  const int version = size >= 8 ? r.I32() : 1;  // a short file fails the size check
  if (size < 4 || std::memcmp(data, "VLIT", 4)) {
    Com_DevPrint("Corrupt .lit file (old version?), ignoring\n");
  } else if (version != 1) {
    // On each rejection lightdata stays null, which tells ReadLighting to expand the map's own
    // light instead.
    Com_DevPrint("Unknown .lit file version (%d)\n", version);
  } else if (size != 8 + 3 * static_cast<int64_t>(mono.size())) {
    Com_DevPrint("Incorrect .lit file size, ignoring\n");
  } else {
    // The colours are rescaled in place, behind the 8-byte header, so no second buffer is needed.
    uint8_t* rgb = data + 8;
    // Brightness from the map, hue from the file.
    for (size_t i = 0; i < mono.size(); ++i) {
      uint8_t* c = rgb + 3 * i;
      uint32_t v = mono[i];
      uint32_t m = std::max({c[0], c[1], c[2]});
      if (m == 0) {
        c[0] = c[1] = c[2] = static_cast<uint8_t>(v);
        continue;
      }
      // A 16.16 factor that brings the brightest channel to the map's value. With v 100 and colour
      // 200, 100, 50 it is 32768, giving 100, 50, 25. Rounding down keeps the result at or below
      // v, so it fits a byte.
      uint64_t k = (static_cast<uint64_t>(v) * 65536) / m;
      for (int j = 0; j < 3; ++j) c[j] = static_cast<uint8_t>((c[j] * k) >> 16);
    }
    loadmodel->lightdata = rgb;
    loadmodel->lightdatasize = static_cast<int>(3 * mono.size());
    return;
  }
  Hunk_FreeToLowMark(mark);
}

// Leaves three bytes per light sample whatever the source. Version 30 maps already store them so;
// other maps store one brightness, which a .lit file colours or which is repeated three times.
void ReadLighting() {
  loadmodel->lightdata = nullptr;
  loadmodel->lightdatasize = 0;
  std::span<const uint8_t> lump = Lump(LUMP_LIGHTING);
  if (lump.empty()) return;
  if (loadmodel->halflife) {
    loadmodel->lightdata = HunkArray<uint8_t>(static_cast<int64_t>(lump.size()));
    std::memcpy(loadmodel->lightdata, lump.data(), lump.size());
    loadmodel->lightdatasize = static_cast<int>(lump.size());
    return;
  }
  if (gl_loadlitfiles.value != 0 && gl_colorlights.value != 0) {
    ReadLitFile(lump);
    if (loadmodel->lightdata) return;
  }
  loadmodel->lightdatasize = static_cast<int>(3 * lump.size());
  loadmodel->lightdata = HunkArray<uint8_t>(3 * static_cast<int64_t>(lump.size()));
  for (size_t i = 0; i < lump.size(); ++i)
    std::memset(loadmodel->lightdata + 3 * i, lump[i], 3);
}

void LoadPlanes() {
  loadmodel->planes = LumpArray<mplane_t>(LUMP_PLANES, DPLANE_SIZE, &loadmodel->numplanes);
  const int n = loadmodel->numplanes;
  byte_reader_t r(Lump(LUMP_PLANES));
  for (int i = 0; i < n; ++i) {
    mplane_t* p = &loadmodel->planes[i];
    for (float& c : p->normal) c = r.F32();
    p->dist = r.F32();
    p->type = static_cast<uint8_t>(r.I32());
    // Computed from the normal, so it must follow the loop that fills it.
    p->signbits = SignbitsForPlane(p);
  }
}

void LoadTexinfo() {
  loadmodel->texinfo = LumpArray<rtexinfo_t>(LUMP_TEXINFO, DTEXINFO_SIZE, &loadmodel->numtexinfo);
  const int n = loadmodel->numtexinfo;
  byte_reader_t r(Lump(LUMP_TEXINFO));
  for (int i = 0; i < n; ++i) {
    rtexinfo_t* out = &loadmodel->texinfo[i];
    for (auto& v : out->vecs)
      for (float& c : v) c = r.F32();
    int32_t miptex = r.I32();
    out->flags = r.I32();
    // Without a texture lump the index in the file names nothing, so it is not checked. Clearing
    // the flags also removes TEXINFO_SPECIAL, and the extents check then applies to these faces.
    if (!loadmodel->textures) {
      out->texture = Mod_Placeholder();
      out->flags = 0;
      continue;
    }
    if (miptex < 0 || miptex >= loadmodel->numtextures) Host_Error("miptex >= loadmodel->numtextures");
    out->texture = loadmodel->textures[miptex];
    // A slot skipped in the directory gets the same placeholder. LoadFaces relies on this when it
    // reads the texture's name without a null test.
    if (!out->texture) {
      out->texture = Mod_Placeholder();
      out->flags = 0;
    }
  }
}

// Projects the face's vertices on the two texture axes and rounds the range outwards to multiples
// of 16, the spacing of the light samples. Needs firstedge, numedges and texinfo to be set and
// checked.
void SurfaceExtents(rsurface_t* s) {
  double mins[2] = {999999, 999999}, maxs[2] = {-99999, -99999};
  const rtexinfo_t* tex = s->texinfo;
  for (int i = 0; i < s->numedges; ++i) {
    int32_t e = loadmodel->surfedges[s->firstedge + i];
    const float* v = e >= 0 ? loadmodel->vertexes[loadmodel->edges[e].v[0]] : loadmodel->vertexes[loadmodel->edges[-e].v[1]];
    for (int j = 0; j < 2; ++j) {
      double val = static_cast<double>(v[0]) * tex->vecs[j][0] + static_cast<double>(v[1]) * tex->vecs[j][1] +
                   static_cast<double>(v[2]) * tex->vecs[j][2] + tex->vecs[j][3];
      mins[j] = std::min(mins[j], val);
      maxs[j] = std::max(maxs[j], val);
    }
  }
  for (int j = 0; j < 2; ++j) {
    // Clamped so that absurd coordinates cannot overflow the conversion;
    // such faces fail the extents checks. The span of two clamped ends can
    // still pass the 16-bit range: it stops at the top, never wraps below
    // zero (special surfaces skip the check, and a negative size would
    // pass every later one).
    double bmin = std::clamp(std::floor(mins[j] / 16), -2000.0, 2000.0);
    double bmax = std::clamp(std::ceil(maxs[j] / 16), -2000.0, 2000.0);
    // A NaN loses each comparison, so if all vertices give one, the starting ends remain inverted,
    // 2000 and -2000 after clamping. The size then becomes zero.
    if (!(bmax >= bmin)) bmax = bmin = 0;
    // For coordinates from 5 to 70 the ends are 0 and 5, so the minimum is 0 and the extent 80.
    // The clamp keeps the minimum within -32000..32000.
    s->texturemins[j] = static_cast<int16_t>(bmin * 16);
    s->extents[j] = static_cast<int16_t>(std::min((bmax - bmin) * 16, static_cast<double>(INT16_MAX)));
    if (!(tex->flags & TEXINFO_SPECIAL) && s->extents[j] > MAX_FACE_EXTENT) Host_Error("Bad surface extents");
  }
}

void LoadFaces() {
  loadmodel->surfaces = LumpArray<rsurface_t>(LUMP_FACES, DFACE_SIZE, &loadmodel->numsurfaces);
  const int n = loadmodel->numsurfaces;
  byte_reader_t r(Lump(LUMP_FACES));
  for (int i = 0; i < n; ++i) {
    rsurface_t* s = &loadmodel->surfaces[i];
    int planenum = r.U16();
    int side = I16(r);
    int32_t firstedge = r.I32();
    int numedges = I16(r);
    int texinfo = I16(r);
    for (uint8_t& st : s->styles) st = r.U8();
    int32_t lightofs = r.I32();
    if (planenum >= loadmodel->numplanes) BadFile("face plane");
    // The sum is taken in 64 bits so that a large firstedge cannot wrap past the check. An edge
    // count above 32767 arrives negative and fails the first test.
    if (numedges < 3 || firstedge < 0 || static_cast<int64_t>(firstedge) + numedges > loadmodel->numsurfedges)
      BadFile("face edge range");
    if (texinfo < 0 || texinfo >= loadmodel->numtexinfo) BadFile("face texinfo");
    s->plane = &loadmodel->planes[planenum];
    if (side) s->flags |= SURF_BACKSIDE;
    s->firstedge = firstedge;
    s->numedges = numedges;
    s->texinfo = &loadmodel->texinfo[texinfo];
    // Must follow the assignments above, which it reads, and precede the light check below, which
    // uses the extents.
    SurfaceExtents(s);

    const char* texname = s->texinfo->texture->name;
    if (!std::strncmp(texname, "sky", 3)) {
      s->flags |= SURF_SKY | SURF_SUBDIVIDED;
      Sky_BuildSurfacePolygon(loadmodel, s);
      continue;  // never lit
    }
    if (TextureIsLiquid(texname)) {
      s->flags |= SURF_TURB | SURF_SUBDIVIDED;
      Warp_SubdivideSurface(loadmodel, s);
      continue;
    }
    s->nolightdata = !loadmodel->lightdata;
    // The face has no light of its own, so samples is not set.
    if (lightofs == -1 || !loadmodel->lightdata) continue;
    int nstyles = 0;
    while (nstyles < 4 && s->styles[nstyles] != 255) ++nstyles;
    // Version 30 offsets already count bytes. The others count single brightness samples, and
    // ReadLighting has made each of those three bytes long.
    const int64_t start = loadmodel->halflife ? lightofs : 3 * static_cast<int64_t>(lightofs);
    // One map of samples for each style in use, with one sample more than the 16-unit steps on
    // each axis. Extents 80 and 32 with two styles need 3 * 2 * 6 * 3 = 108 bytes.
    const int64_t need = 3 * static_cast<int64_t>(nstyles) * (s->extents[0] / 16 + 1) * (s->extents[1] / 16 + 1);
    if (lightofs < 0 || start + need > loadmodel->lightdatasize) BadFile("light offset");
    s->samples = loadmodel->lightdata + start;
  }
}

void LoadMarksurfaces() {
  loadmodel->marksurfaces = LumpArray<rsurface_t*>(LUMP_MARKSURFACES, DMARKSURFACE_SIZE, &loadmodel->nummarksurfaces);
  const int n = loadmodel->nummarksurfaces;
  byte_reader_t r(Lump(LUMP_MARKSURFACES));
  for (int i = 0; i < n; ++i) {
    // Read with its sign, so a number above 32767 arrives negative and is refused.
    int j = I16(r);
    if (j < 0 || j >= loadmodel->numsurfaces) Host_Error("Mod_LoadMarksurfaces: bad surface number");
    loadmodel->marksurfaces[i] = &loadmodel->surfaces[j];
  }
}

void LoadVisibility() {
  std::span<const uint8_t> lump = Lump(LUMP_VISIBILITY);
  loadmodel->visdata = nullptr;
  loadmodel->visdatasize = 0;
  if (lump.empty()) return;
  // Copied because the leafs keep pointers into it, while the view of the file is dropped when the
  // load ends.
  loadmodel->visdata = HunkArray<uint8_t>(static_cast<int64_t>(lump.size()));
  std::memcpy(loadmodel->visdata, lump.data(), lump.size());
  loadmodel->visdatasize = static_cast<int>(lump.size());
}

void ReadBox(byte_reader_t& r, float minmaxs[6]) {
  for (int j = 0; j < 6; ++j) minmaxs[j] = I16(r);
}

void LoadLeafs() {
  int n = LumpRecords(LUMP_LEAFS, DLEAF_SIZE);
  if (n < 1) BadFile("leaf count");
  byte_reader_t r(Lump(LUMP_LEAFS));
  loadmodel->leafs = HunkArray<rleaf_t>(n);
  loadmodel->numfileleafs = n;
  for (int i = 0; i < n; ++i) {
    rleaf_t* out = &loadmodel->leafs[i];
    int32_t contents = r.I32();
    int32_t visofs = r.I32();
    ReadBox(r, out->minmaxs);
    int first = r.U16();
    int count = r.U16();
    // The ambient levels are not kept, but they must be read past to reach the next record.
    r.Bytes(NUM_AMBIENTS);
    // A non-negative value would make the leaf look like a node.
    if (contents >= 0) BadFile("leaf contents");
    if (first + count > loadmodel->nummarksurfaces) BadFile("leaf surface range");
    out->contents = contents;
    out->firstmarksurface = loadmodel->marksurfaces + first;
    out->nummarksurfaces = count;
    // compressed_vis is not set for a leaf without a row, or when the map has no visibility data.
    if (visofs == -1 || !loadmodel->visdata) continue;
    if (visofs < 0 || visofs >= loadmodel->visdatasize) BadFile("visibility offset");
    out->compressed_vis = loadmodel->visdata + visofs;
  }
}

// Recurses down to the leafs, which it knows by their negative contents. LoadNodes must have
// proved the tree acyclic and shallow first, or the recursion might not end.
void SetParent(rnode_t* node, rnode_t* parent) {
  node->parent = parent;
  if (node->contents < 0) return;
  SetParent(node->children[0], node);
  SetParent(node->children[1], node);
}

void LoadNodes() {
  int n = LumpRecords(LUMP_NODES, DNODE_SIZE);
  if (n < 1) BadFile("node count");
  byte_reader_t r(Lump(LUMP_NODES));
  loadmodel->nodes = HunkArray<rnode_t>(n);
  loadmodel->numnodes = n;
  std::vector<int> childnum(2 * static_cast<size_t>(n));
  std::vector<uint8_t> referenced(static_cast<size_t>(n), 0);
  for (int i = 0; i < n; ++i) {
    rnode_t* out = &loadmodel->nodes[i];
    int32_t planenum = r.I32();
    // A braced list is evaluated from left to right, so the two reads stay in file order.
    int c[2] = {I16(r), I16(r)};
    ReadBox(r, out->minmaxs);
    int first = r.U16();
    int count = r.U16();
    if (planenum < 0 || planenum >= loadmodel->numplanes) BadFile("node plane");
    if (first + count > loadmodel->numsurfaces) BadFile("node surface range");
    out->plane = &loadmodel->planes[planenum];
    out->firstsurface = first;
    out->numsurfaces = count;
    for (int j = 0; j < 2; ++j) {
      // The raw numbers are kept because the tree check below works on indices, not on the
      // pointers stored in the nodes.
      childnum[2 * static_cast<size_t>(i) + static_cast<size_t>(j)] = c[j];
      if (c[j] >= 0) {
        // A node has one parent: walks then visit each node once.
        if (c[j] >= n || c[j] == 0 || referenced[static_cast<size_t>(c[j])]) BadFile("node child");
        referenced[static_cast<size_t>(c[j])] = 1;
        out->children[j] = &loadmodel->nodes[c[j]];
      } else {
        // Negative children name leafs from -1 downwards: -1 is leaf 0 and -5 is leaf 4.
        int leaf = -(c[j] + 1);
        if (leaf >= loadmodel->numfileleafs) BadFile("node child");
        // Leafs and nodes are reached through the same pointer type. Code that follows a child
        // must look at contents before it treats it as a node.
        out->children[j] = reinterpret_cast<rnode_t*>(&loadmodel->leafs[leaf]);
      }
    }
  }
  if (!BSP_GraphIsShallowAcyclic(n, MOD_MAX_TREE_DEPTH, [&](int node, int k) {
        return childnum[2 * static_cast<size_t>(node) + static_cast<size_t>(k)];
      }))
    BadFile("node tree (cyclic or too deep)");
  // Node 0 is the root; the child check above refuses it as anyone's child.
  SetParent(loadmodel->nodes, nullptr);
}

void LoadSubmodels() {
  int n = LumpRecords(LUMP_MODELS, DMODEL_SIZE);
  if (n < 1) Host_Error("Map with no models");
  if (n > MAX_MAP_MODELS) Host_Error("Map has too many models");
  byte_reader_t r(Lump(LUMP_MODELS));
  loadmodel->submodels = HunkArray<rsubmodel_t>(n);
  loadmodel->numsubmodels = n;
  for (int i = 0; i < n; ++i) {
    rsubmodel_t* out = &loadmodel->submodels[i];
    // The box is widened by one unit on each side.
    for (int j = 0; j < 3; ++j) out->mins[j] = r.F32() - 1;
    for (int j = 0; j < 3; ++j) out->maxs[j] = r.F32() + 1;
    for (float& c : out->origin) c = r.F32();
    // Taken as read; SetupInlineModels checks headnode[0] before using it.
    for (int& h : out->headnode) h = r.I32();
    out->visleafs = r.I32();
    out->firstface = r.I32();
    out->numfaces = r.I32();
    // visleafs stays below the leaf count, so the indices 1..visleafs all lie in the leaf array.
    if (out->visleafs < 0 || out->visleafs >= loadmodel->numfileleafs || out->visleafs > MAX_VIS_LEAFS)
      BadFile("visleafs count");
    if (out->firstface < 0 || out->numfaces < 0 ||
        static_cast<int64_t>(out->firstface) + out->numfaces > loadmodel->numsurfaces)
      BadFile("model face range");
  }
}

// Walks a chain that starts at the world: each step writes submodel i's own values into mod, then
// copies the whole structure to model "*i+1". The inline models thus share the world's arrays and
// differ in their faces, first node, bounds and leaf count.
void SetupInlineModels(rmodel_t* world) {
  rmodel_t* mod = world;
  for (int i = 0; i < world->numsubmodels; ++i) {
    const rsubmodel_t* bm = &world->submodels[i];
    mod->firstmodelsurface = bm->firstface;
    mod->nummodelsurfaces = bm->numfaces;
    if (bm->headnode[0] < 0 || bm->headnode[0] >= world->numnodes) Host_Error("Inline model %i has bad firstnode", i);
    mod->firstnode = bm->headnode[0];
    float corner[3];
    for (int j = 0; j < 3; ++j) {
      mod->mins[j] = bm->mins[j];
      mod->maxs[j] = bm->maxs[j];
      // The larger distance on each axis, 30 for a box from -10 to 30, so the radius covers the
      // box around the origin.
      corner[j] = std::max(std::fabs(bm->mins[j]), std::fabs(bm->maxs[j]));
    }
    mod->radius = VectorLength(corner);
    mod->numleafs = bm->visleafs;
    if (i < world->numsubmodels - 1) {
      rmodel_t* next = Mod_ForName(Str_Format("*%i", i + 1));
      char name[MAX_MODEL_NAME];
      // Saved because the structure copy below overwrites the name with that of the previous
      // model.
      Str_Copy(name, next->name);
      *next = *mod;
      Str_Copy(next->name, name);
      // The copy above has supplied the data, so this model is marked as needing no load of its
      // own.
      next->needload = false;
      mod = next;
    }
  }
}

}  // namespace

// With no query set, ReadLitFile uses the plain ".lit" name.
void Mod_SetChecksumReplacedQuery(mod_checksum_replaced_t query) { checksum_replaced = query; }

// Checks the version and the lump table, then runs the loaders in an order they depend on: each
// one checks its indices against arrays loaded before it. Faces, for example, need planes, surface
// edges, texinfo and light, and nodes need leafs and surfaces.
void Mod_LoadBrushModel(rmodel_t* model, std::span<const uint8_t> data, bool isworld) {
  loadmodel = model;
  Path_BaseName(model->name, loadname, sizeof loadname);
  model->type = MODEL_BRUSH;
  byte_reader_t r(data);
  int version = r.I32();
  if (version != BSPVERSION && version != HL_BSPVERSION)
    Host_Error("Mod_LoadBrushModel: %s has wrong version number (%i should be %i)", model->name, version, BSPVERSION);
  if (data.size() < static_cast<size_t>(BSP_HEADER_SIZE)) Host_Error("Mod_LoadBrushModel: %s is too short", model->name);
  // Set before the loaders run, because textures, light and liquid names are read differently for
  // version 30.
  model->halflife = version == HL_BSPVERSION;
  model->isworld = isworld;
  for (int i = 0; i < HEADER_LUMPS; ++i) {
    lump_ofs[i] = r.I32();
    lump_len[i] = r.I32();
    if (lump_ofs[i] < 0 || lump_len[i] < 0 ||
        static_cast<int64_t>(lump_ofs[i]) + lump_len[i] > static_cast<int64_t>(data.size()))
      Host_Error("Mod_LoadBrushModel: %s has a lump outside the file", model->name);
  }
  mod_base = data;

  LoadVertexes();
  LoadEdges();
  LoadSurfedges();
  // The archives are mounted before the textures are read and uploaded.
  if (model->halflife) ReadWadKey();
  ReadTextures();
  Mod_UploadBrushTextures(model);
  Mod_FindAnimations(model);
  ReadLighting();
  LoadPlanes();
  LoadTexinfo();
  LoadFaces();
  LoadMarksurfaces();
  LoadVisibility();
  LoadLeafs();
  LoadNodes();
  LoadSubmodels();

  // Set before SetupInlineModels, which copies these values into the inline models.
  model->numframes = 2;
  model->flags = 0;
  SetupInlineModels(model);
  // The view belongs to the caller's buffer, so it is not kept past the load.
  mod_base = {};
}

// Links the frames of animated textures ("+0name".."+9name" and the
// alternate "+aname".."+jname") into their cycles.
void Mod_FindAnimations(rmodel_t* model) {
  constexpr int MAX_FRAMES = 10;
  for (int i = 0; i < model->numtextures; ++i) {
    rtexture_t* first = model->textures[i];
    // A non-null anim_next means an earlier pass has linked this texture. A cycle of one frame
    // points to itself, so it is skipped as well.
    if (!first || first->name[0] != '+' || first->anim_next) continue;
    rtexture_t* anims[MAX_FRAMES] = {};
    rtexture_t* altanims[MAX_FRAMES] = {};
    int max = 0, altmax = 0;
    for (int j = i; j < model->numtextures; ++j) {
      rtexture_t* tx = model->textures[j];
      // The names are compared after the frame character: "+0slip", "+1slip" and "+aslip" belong
      // together.
      if (!tx || tx->name[0] != '+' || std::strcmp(tx->name + 2, first->name + 2)) continue;
      int c = tx->name[1];
      if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
      if (c >= '0' && c <= '9') {
        c -= '0';
        // The first texture of a frame number wins.
        if (!anims[c]) anims[c] = tx;
        // The highest frame number plus one, not a count of textures, so that check can find a gap
        // below it.
        max = std::max(max, c + 1);
      } else if (c >= 'A' && c <= 'J') {
        c -= 'A';
        if (!altanims[c]) altanims[c] = tx;
        altmax = std::max(altmax, c + 1);
      } else {
        Host_Error("Bad animating texture %s", first->name);
      }
    }
    // A gap names the frame of that sequence that comes first in the directory.
    auto check = [&](rtexture_t** seq, int count) {
      rtexture_t* earliest = nullptr;
      for (int j = 0; j < model->numtextures && !earliest; ++j)
        for (int k = 0; k < count; ++k)
          if (seq[k] && seq[k] == model->textures[j]) earliest = seq[k];
      for (int k = 0; k < count; ++k)
        if (!seq[k]) Host_Error("Missing frame %i of %s", k, earliest ? earliest->name : first->name);
    };
    // Must run before the linking, which follows each slot without a null test. An empty sequence
    // has nothing to check.
    check(anims, max);
    check(altanims, altmax);
    auto link = [](rtexture_t** seq, int count, rtexture_t* other) {
      for (int k = 0; k < count; ++k) {
        rtexture_t* tx = seq[k];
        // Each frame lasts two units of the cycle. In a cycle of three, frame 1 has total 6,
        // minimum 2 and maximum 4, and the last frame links back to the first.
        tx->anim_total = 2 * count;
        tx->anim_min = 2 * k;
        tx->anim_max = 2 * k + 2;
        tx->anim_next = seq[(k + 1) % count];
        tx->alternate_anims = other;
      }
    };
    // Each frame of one sequence points to the first frame of the other, or to null when there is
    // no other.
    link(anims, max, altmax ? altanims[0] : nullptr);
    link(altanims, altmax, max ? anims[0] : nullptr);
  }
}
