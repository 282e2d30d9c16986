// Player skins: named 320 x 200 palette images from "skins/<name>.pcx",
// kept in the cache (they are reloaded when the cache drops them). A skin
// that failed to load is not tried again until the list is flushed.
#pragma once

#include <cstdint>

#include "core/hunk.h"

constexpr int MAX_CACHED_SKINS = 128;
constexpr int SKIN_NAME_SIZE = 16;  // names hold at most 15 characters
constexpr int SKIN_WIDTH = 320;
constexpr int SKIN_HEIGHT = 200;

struct skin_t {
  char name[SKIN_NAME_SIZE] = {};
  bool failed = false;
  cache_handle_t cache;
};

// The skin of that name (exact), cached first when it already existed; a
// new name takes a new entry (the list is reset first when full).
skin_t* Skin_Find(const char* name);
// The 320 x 200 image (rows 320 apart, zero beyond the file's size), or
// null with "Couldn't load skin %s\n" when the file is missing or larger.
const uint8_t* Skin_Cache(skin_t* skin);
// Releases every cached image and empties the list (each new level).
void Skin_FlushAll();
// Skin_FlushAll, and every player's translated skin becomes stale: the
// count of resets grows, and the colour translation rebuilds every slot
// whose record was made under an older count.
void Skin_Reset();
int Skin_ResetCount();
int Skin_NumSkins();
