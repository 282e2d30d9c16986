/*
 * Scans palette indices for a full-bright one, counting the transparent index 255 too.
 */
#include "render/teximage.h"

bool Tex_HasFullbrights(const uint8_t* pixels, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (pixels[i] >= FULLBRIGHT_FIRST) return true;
  return false;
}
