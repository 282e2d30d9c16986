// Texture archives of version 30 maps (WAD3). Each archive the map names
// adds its directory to one table of at most 16384 lumps (the first archive
// naming a texture wins); the files stay open and textures are read from
// them on demand and converted to RGBA through their own palettes.
//
// A texture lump: name (16), width, height, four mip offsets (int32, from
// the lump start), the four levels, a 16-bit palette count, then the
// palette as R, G, B. Level 0, the count and the palette must lie inside
// the lump, and the count may be at most 256.
#pragma once

#include <cstdint>
#include <span>

#include "render/image.h"

constexpr int WAD3_MAX_LUMPS = 16384;

// Mounts "textures/halflife/<name>", else "textures/<name>", else name
// itself. Problems with the archive print and skip it; an archive that
// does not open at all ends the level load ("Couldn't load halflife wad
// \"%s\"").
void WAD3_LoadWadFile(const char* name);
// The RGBA pixels of a map texture. With its own pixels (embedded: the four
// levels and the palette block of a version 30 map texture) they are
// converted directly; otherwise the mounted lump of that name (any case) is
// read, and its size must equal width x height. Names beginning with "{"
// make index 255 transparent.
bool WAD3_LoadTexture(const char* name, int width, int height, std::span<const uint8_t> embedded,
                      image_rgba_t* out);
// The number of lumps in the table.
int WAD3_NumLumps();
// Closes every mounted archive and empties the table (program end, tests).
void WAD3_ClearAll();
