/*
 * Decodes palette-indexed pictures and font sheets into images held in memory, without making any
 * GL call. R_ReadPic takes its bytes from the WAD or from a file and passes both through
 * Draw_DecodePic, which checks the size before copying the pixels. Draw_ReadCharsets drives the
 * two font readers; each doubles the sheet's height so that empty rows separate the glyph rows.
 * The one thing kept between calls is menuplyr, written by R_ReadPic and handed out by
 * Draw_MenuPlayer.
 */
#include "render/pics.h"

#include <algorithm>
#include <cstring>

#include "core/common.h"
#include "core/sys.h"
#include "core/text.h"
#include "render/image.h"
#include "render/reader.h"
#include "render/rfile.h"
#include "render/wad.h"

namespace {

pic_image_t menuplyr;

constexpr int FONT_SIZE = 128;
// Width and height as two 32-bit integers; 16384 + 8 gives the 16392-byte form.
constexpr int FONT_HEADER = 8;
constexpr int CYRILLIC_HIGH_BYTE = 0x04;

// The 128 x 256 upload image of a 128 x 128 sheet: glyph row r (8 pixel
// rows) lands at rows 16 r .. 16 r + 7, the rows between stay transparent.
void SpreadFont8(const uint8_t* sheet, tex_image_t* out) {
  out->width = FONT_SIZE;
  out->height = 2 * FONT_SIZE;
  out->flags = TEX_ALPHA;
  out->rgba = false;
  out->pixels.assign(static_cast<size_t>(out->width * out->height), TRANSPARENT_INDEX);
  // Row 1 is read at byte 1024 of the sheet and written at byte 2048 of the image.
  for (int r = 0; r < 16; ++r)
    std::memcpy(&out->pixels[static_cast<size_t>(r * 16 * FONT_SIZE)], sheet + r * 8 * FONT_SIZE, 8 * FONT_SIZE);
}

}  // namespace

bool Draw_DecodePic(std::span<const uint8_t> data, pic_image_t* out) {
  byte_reader_t r(data);
  int64_t w = r.I32(), h = r.I32();
  // The range tests come before the product, so w * h is at most 16777216. On failure *out is
  // untouched; bytes beyond the pixels are ignored.
  if (!r.ok || w < 1 || w > MAX_PIC_SIZE || h < 1 || h > MAX_PIC_SIZE || !r.Has(w * h)) return false;
  out->width = static_cast<int>(w);
  out->height = static_cast<int>(h);
  std::span<const uint8_t> px = r.Bytes(w * h);
  out->pixels.assign(px.begin(), px.end());
  return true;
}

bool R_ReadPic(const char* name, bool from_wad, bool must_exist, pic_image_t* out) {
  *out = pic_image_t{};
  out->name = name;
  out->from_wad = from_wad;
  if (from_wad) {
    const uint8_t* lump = W_GetLumpName(name, false);
    if (!lump) return false;
    if (!Draw_DecodePic(std::span<const uint8_t>(lump, static_cast<size_t>(W_LastLumpSize())), out)) {
      Com_Print("R_CachePic: %s is malformed\n", name);
      return false;
    }
    out->replacement = Str_Format("textures/wad/%s", name);
    return true;
  }

  std::vector<uint8_t> file;
  bool found = R_LoadFileBytes(name, &file);
  if (found) {
    const bool is_menuplyr = std::strcmp(name, MENUPLYR_NAME) == 0;
    byte_reader_t r(file);
    int64_t w = r.I32(), h = r.I32();
    bool decoded = Draw_DecodePic(file, out);
    // For this picture a decoding failure is fatal even when must_exist is false. The product is
    // only evaluated once decoding has bounded both sides; 64 x 64 just passes.
    if (is_menuplyr && (!decoded || w * h > MENUPLYR_MAX_PIXELS)) Sys_Error("gfx/menuplyr.lmp has invalid dimensions");
    if (!decoded) {
      Com_Print("R_CachePic: %s is malformed\n", name);
      found = false;
    } else if (is_menuplyr) {
      // Copied before the replacement name is set below, so the kept picture has an empty one.
      menuplyr = *out;
    }
  }
  if (!found) {
    if (must_exist) Sys_Error("R_CachePic: failed to load %s", name);
    return false;
  }
  size_t len = std::strlen(name);
  // "gfx/box.lmp" becomes "gfx/box".
  if (len >= 4 && std::strcmp(name + len - 4, ".lmp") == 0) out->replacement.assign(name, len - 4);
  return true;
}

const pic_image_t& Draw_MenuPlayer() { return menuplyr; }

bool Draw_ReadFont8(const char* name, tex_image_t* out, std::vector<uint8_t>* copy) {
  std::vector<uint8_t> sheet;
  if (const uint8_t* lump = W_GetLumpName(name, false)) {
    int size = W_LastLumpSize();
    if (size == CONCHARS_SIZE) sheet.assign(lump, lump + CONCHARS_SIZE);
    else if (size == CONCHARS_SIZE + FONT_HEADER) sheet.assign(lump + FONT_HEADER, lump + FONT_HEADER + CONCHARS_SIZE);
    else Com_Print("Bad conchars lump size\n");
  }
  // Reached with an empty sheet when the lump is absent or has a wrong size; both fall back to the
  // file.
  if (sheet.empty()) {
    std::vector<uint8_t> file;
    if (!R_LoadFileBytes(Str_Format("gfx/%s.lmp", name), &file)) return false;
    byte_reader_t r(file);
    int w = r.I32(), h = r.I32();
    // In a raw sheet w and h are merely the first eight pixels, so this branch ignores them.
    if (file.size() == CONCHARS_SIZE) sheet = std::move(file);
    else if (file.size() == CONCHARS_SIZE + FONT_HEADER && w == FONT_SIZE && h == FONT_SIZE)
      sheet.assign(file.begin() + FONT_HEADER, file.end());
    else return false;
  }
  // Done before the copy is taken, so the caller's sheet has the same transparent index.
  std::replace(sheet.begin(), sheet.end(), uint8_t{0}, static_cast<uint8_t>(TRANSPARENT_INDEX));
  if (copy) *copy = sheet;
  out->identifier = Str_Format("pic:%s", name);
  SpreadFont8(sheet.data(), out);
  return true;
}

bool Draw_ReadFontTGA(const char* name, tex_image_t* out) {
  image_rgba_t image;
  if (!Image_LoadTGA(name, &image)) return false;
  const size_t w = static_cast<size_t>(image.width), band = static_cast<size_t>(image.height / 16);
  out->identifier = Str_Format("pic:%s", name);
  out->width = image.width;
  out->height = 2 * image.height;
  out->flags = TEX_ALPHA;
  out->rgba = true;
  out->pixels.assign(w * static_cast<size_t>(out->height) * 4, 0);
  // For a 256 x 256 image a band is 16 rows or 16384 bytes, so band 3 starts at output row 96.
  const size_t bandbytes = band * w * 4;
  for (size_t b = 0; b < 16; ++b)
    std::memcpy(&out->pixels[2 * b * bandbytes], &image.pixels[b * bandbytes], bandbytes);
  return true;
}

void Draw_ReadCharsets(charsets_t* out) {
  *out = charsets_t{};
  // game_font is filled here only; a "charset.tga" replaces the upload image but not this sheet.
  out->loaded[0] = Draw_ReadFont8("conchars", &out->sets[0], &out->game_font);
  tex_image_t tga;
  if (Draw_ReadFontTGA("charset.tga", &tga)) {
    out->sets[0] = std::move(tga);
    out->loaded[0] = true;
  }
  if (!out->loaded[0]) Sys_Error("Couldn't load default charset\n");
  out->loaded[1] = Draw_ReadFontTGA("charset-cyr.tga", &out->sets[1]) ||
                   Draw_ReadFont8("conchars-cyr", &out->sets[1], nullptr);
  if (out->loaded[1]) out->high_byte[1] = CYRILLIC_HIGH_BYTE;
}
