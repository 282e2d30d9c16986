/*
 * Holds one WAD2 archive in memory and serves its lumps as pointers straight into that buffer.
 * Loading checks the id, the directory and the extent of each entry, so a later fetch has just the
 * contents of the lump left to check. A fetch finds the entry by its cleaned name, checks the
 * bytes and if needed patches them in place, then records their size. The pointers die when the
 * archive is freed or another one is loaded.
 */
#include "render/wad.h"

#include <cstring>

#include "core/checksum.h"
#include "core/sys.h"
#include "core/text.h"
#include "render/reader.h"
#include "render/rfile.h"

namespace {

wad_t w_wad;
int w_lastlumpsize = 0;

// The checksum of the one known font sheet whose coloured glyphs need the
// patch below.
constexpr uint16_t CONCHARS_PATCH_CRC = 798;

// The four coloured glyphs 134..137: one shape, "0" index 0, "W" 254,
// A..E each glyph's own colours.
constexpr const char* PATCH_SHAPE[8] = {"0ABBBBC0", "ABDEEDAC", "BDWEEEBC", "BEEEEEBC",
                                        "BEEEEDBC", "BDEEDBAC", "CABBBACC", "0CCCCCC0"};
constexpr uint8_t PATCH_COLOURS[4][5] = {
    {56, 59, 53, 61, 63}, {248, 249, 76, 250, 251}, {200, 197, 203, 194, 111}, {216, 213, 220, 210, 208}};

void PatchConchars(uint8_t* sheet) {
  for (int g = 0; g < 4; ++g)
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        char c = PATCH_SHAPE[y][x];
        // Glyph 1 with the letter 'C' takes column 2 of its row, colour 76.
        uint8_t v = c == '0' ? 0 : c == 'W' ? 254 : PATCH_COLOURS[g][c - 'A'];
        // The sheet has 16 glyphs of 8 x 8 pixels to a row, so glyph 134 sits in row 8, column 6:
        // its top left pixel is at y 64, x 48.
        sheet[(64 + y) * 128 + 48 + 8 * g + x] = v;
      }
}

bool Fail(std::string* error, const char* text) {
  *error = text;
  return false;
}

}  // namespace

void W_CleanName(const char* in, char* out) {
  int i = 0;
  for (; i < WAD_NAME_SIZE && in[i]; ++i) {
    char c = in[i];
    out[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  // Lookups compare all 16 bytes, so stale bytes behind a short name would make equal names
  // differ.
  for (; i <= WAD_NAME_SIZE; ++i) out[i] = 0;
}

bool W_ParseWad(const char* path, std::vector<uint8_t> file, wad_t* out, std::string* error) {
  const int64_t length = static_cast<int64_t>(file.size());
  if (length < 4 || std::memcmp(file.data(), "WAD2", 4) != 0)
    return Fail(error, Str_Format("Wad file %s doesn't have WAD2 id", path));
  byte_reader_t r(file, 4);
  int64_t numlumps = r.I32(), infotableofs = r.I32();
  // 64-bit sums: a negative count or offset, or one that runs past the
  // end, is a table that does not fit.
  if (!r.ok || numlumps < 0 || infotableofs < 0 || infotableofs + numlumps * WAD_ENTRY_SIZE > length)
    return Fail(error, "Wad lump table exceeds file size");
  // The count is at most the file size divided by 32 here, so a damaged file cannot ask for a huge
  // allocation.
  std::vector<lumpinfo_t> lumps(static_cast<size_t>(numlumps));
  byte_reader_t d(file, static_cast<size_t>(infotableofs));
  for (lumpinfo_t& l : lumps) {
    l.filepos = d.I32();
    l.disksize = d.I32();
    l.size = d.I32();
    l.type = d.U8();
    l.compression = d.U8();
    d.U16();
    char raw[WAD_NAME_SIZE + 1] = {};
    d.Copy(raw, WAD_NAME_SIZE);
    W_CleanName(raw, l.name);
    if (l.filepos < WAD_HEADER_SIZE || l.disksize < 0 || static_cast<int64_t>(l.filepos) + l.disksize > length)
      return Fail(error, Str_Format("Wad lump %s exceeds file size", l.name));
  }
  // out is written once everything has passed; a refused file leaves it as it was.
  out->data = std::move(file);
  out->lumps = std::move(lumps);
  return true;
}

// With duplicate names the first entry in directory order wins.
const lumpinfo_t* W_FindLump(const wad_t& wad, const char* name) {
  char clean[WAD_NAME_SIZE + 1];
  W_CleanName(name, clean);
  for (const lumpinfo_t& l : wad.lumps)
    if (std::memcmp(l.name, clean, WAD_NAME_SIZE) == 0) return &l;
  return nullptr;
}

bool W_PrepareLump(wad_t* wad, const lumpinfo_t& lump, const char* name, std::string* error) {
  uint8_t* data = wad->data.data() + lump.filepos;
  if (lump.type == WAD_TYPE_PICTURE) {
    byte_reader_t r(std::span<const uint8_t>(data, static_cast<size_t>(lump.disksize)));
    int64_t w = r.I32(), h = r.I32();
    // A 24 x 24 picture needs 8 + 576 = 584 bytes.
    if (!r.ok || w <= 0 || h <= 0 || 8 + w * h > lump.disksize)
      return Fail(error, Str_Format("Wad lump %s has incorrect size", name));
  }
  if (std::strcmp(name, "conchars") == 0) {
    if (lump.disksize < CONCHARS_SIZE) return Fail(error, "W_GetLumpName: conchars lump is < 16384 bytes");
    // The patch goes into the loaded file itself, so later fetches see the changed glyphs.
    if (CRC_Block(data, lump.disksize) == CONCHARS_PATCH_CRC) PatchConchars(data);
  }
  return true;
}

void W_FreeWad() {
  w_wad = wad_t{};
  w_lastlumpsize = 0;
}

void W_LoadWadFile(const char* path) {
  W_FreeWad();
  std::vector<uint8_t> file;
  if (!R_LoadFileBytes(path, &file)) Sys_Error("W_LoadWadFile: couldn't load %s", path);
  std::string error;
  if (!W_ParseWad(path, std::move(file), &w_wad, &error)) Sys_Error("%s", error.c_str());
}

const lumpinfo_t* W_GetLumpinfo(const char* name, bool must_exist) {
  const lumpinfo_t* l = W_FindLump(w_wad, name);
  if (!l && must_exist) Sys_Error("W_GetLumpinfo: %s not found", name);
  return l;
}

// An absent lump leaves the recorded size at its former value, so test the result for null before
// using W_LastLumpSize.
const uint8_t* W_GetLumpName(const char* name, bool must_exist) {
  const lumpinfo_t* l = W_GetLumpinfo(name, must_exist);
  if (!l) return nullptr;
  std::string error;
  if (!W_PrepareLump(&w_wad, *l, name, &error)) Sys_Error("%s", error.c_str());
  w_lastlumpsize = l->disksize;
  return w_wad.data.data() + l->filepos;
}

int W_LastLumpSize() { return w_lastlumpsize; }
