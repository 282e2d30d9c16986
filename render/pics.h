// Where the 2D layer's pictures and character sets come from: pictures from
// the graphics WAD or from picture files (".lmp": width, height, then the
// palette indices), the replacement image each may have, and the character
// sets (the 128 x 128 game font from the WAD or "gfx/<name>.lmp", or a TGA
// image) laid out for upload with an empty row under every row of glyphs.
// The cache of drawable pictures, scraps and texture numbers belong to the
// 2D drawing layer; this module stops at the images it uploads.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "render/teximage.h"

constexpr int MAX_PIC_SIZE = 4096;
// The picture the setup menu draws colour-translated; its pixels are kept.
constexpr const char* MENUPLYR_NAME = "gfx/menuplyr.lmp";
constexpr int MENUPLYR_MAX_PIXELS = 4096;
constexpr int MAX_CHARSETS = 16;

struct pic_image_t {
  std::string name;
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
  bool from_wad = false;
  // The replacement image tried first ("<path>.tga"): "textures/wad/<name>"
  // for WAD pictures, the name without ".lmp" for ".lmp" files, else "".
  std::string replacement;
};

// The picture layout: false unless width and height are 1..4096 and the
// data hold all the pixels.
bool Draw_DecodePic(std::span<const uint8_t> data, pic_image_t* out);

// Reads a picture for the cache. A missing WAD picture, or a missing file
// that need not exist, gives false; a missing file that must exist is
// fatal ("R_CachePic: failed to load %s"), as is a "gfx/menuplyr.lmp" of
// more than 4096 pixels. A malformed picture prints and counts as missing.
bool R_ReadPic(const char* name, bool from_wad, bool must_exist, pic_image_t* out);
// The kept pixels (and size) of the last "gfx/menuplyr.lmp" read.
const pic_image_t& Draw_MenuPlayer();

// An 8-bit font: the WAD lump of that name (16384 bytes raw, or 16392 with
// a size header; other sizes print "Bad conchars lump size\n"), else the
// file "gfx/<name>.lmp" (16384 bytes, or 16392 when its header says
// 128 x 128). Index 0 becomes transparent; the 128 x 256 upload image
// "pic:<name>" (TEX_ALPHA) has each glyph row followed by an empty one. With
// copy given, the 128 x 128 sheet is also stored there.
bool Draw_ReadFont8(const char* name, tex_image_t* out, std::vector<uint8_t>* copy);
// A TGA font of w x h: the RGBA upload image "pic:<name>" of w x 2h with
// the 16 bands of glyph rows on every second band.
bool Draw_ReadFontTGA(const char* name, tex_image_t* out);

struct charsets_t {
  tex_image_t sets[MAX_CHARSETS];
  bool loaded[MAX_CHARSETS] = {};
  int high_byte[MAX_CHARSETS] = {};  // sets 1..15: the high byte of the wide characters covered
  std::vector<uint8_t> game_font;    // the 128 x 128 game font, 0 made 255
};

// The loading order: set 0 from "conchars", replaced by "charset.tga" when
// that loads (none at all is fatal: "Couldn't load default charset\n");
// set 1 from "charset-cyr.tga", else "conchars-cyr", covering 0x0400..0x04FF.
void Draw_ReadCharsets(charsets_t* out);
