/*
 * Keeps a fixed table of skins by name and loads their pixels into the cache on demand. A lookup
 * finds or creates an entry, and the loader fills its cache handle, again if the cache has dropped
 * the data. Flushing frees the handles and empties the table, so entry pointers handed out earlier
 * must not be used after it.
 */
#include "render/skin.h"

#include <cstring>

#include "core/common.h"
#include "core/sys.h"
#include "core/text.h"
#include "render/image.h"

namespace {

skin_t skins[MAX_CACHED_SKINS];
int numskins = 0;
int reset_count = 0;

}  // namespace

skin_t* Skin_Find(const char* name) {
  for (int i = 0; i < numskins; ++i)
    if (std::strcmp(skins[i].name, name) == 0) {
      Skin_Cache(&skins[i]);
      return &skins[i];
    }
  if (numskins == MAX_CACHED_SKINS) Skin_Reset();
  // A flush only lowers the count, so a reused entry still holds its old name and failed flag
  // until it is cleared here.
  skin_t* s = &skins[numskins++];
  *s = skin_t{};
  Str_Copy(s->name, name);
  return s;
}

const uint8_t* Skin_Cache(skin_t* skin) {
  if (skin->failed) return nullptr;
  if (void* cached = Cache_Touch(&skin->cache)) return static_cast<const uint8_t*>(cached);
  const char* path = Str_Format("skins/%s.pcx", skin->name);
  image8_t image;
  if (!LoadPCX(path, &image) || image.width > SKIN_WIDTH || image.height > SKIN_HEIGHT) {
    Com_Print("Couldn't load skin %s\n", path);
    skin->failed = true;
    return nullptr;
  }
  auto* out = static_cast<uint8_t*>(Cache_Alloc(&skin->cache, SKIN_WIDTH * SKIN_HEIGHT, skin->name));
  if (!out) Sys_Error("Skin_Cache: couldn't allocate");
  // The file's rows are copied to the top left at a stride of 320, so a smaller image needs the
  // rest zeroed first.
  std::memset(out, 0, SKIN_WIDTH * SKIN_HEIGHT);
  for (int y = 0; y < image.height; ++y)
    std::memcpy(out + y * SKIN_WIDTH, &image.pixels[static_cast<size_t>(y * image.width)],
                static_cast<size_t>(image.width));
  skin->failed = false;
  return out;
}

void Skin_FlushAll() {
  // The handles are freed before the count drops, since the count is what says which entries are
  // in use.
  for (int i = 0; i < numskins; ++i)
    if (skins[i].cache.data) Cache_Free(&skins[i].cache);
  numskins = 0;
}

void Skin_Reset() {
  Skin_FlushAll();
  ++reset_count;
}

int Skin_ResetCount() { return reset_count; }

int Skin_NumSkins() { return numskins; }
