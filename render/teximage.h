// What the image and model loaders hand to the texture manager: the flag
// bits of an upload and one image ready to upload under its identity name.
// The loaders stop here; converting through the palette, scaling, mip
// levels and texture numbers belong to the texture manager.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int TEX_MIPMAP = 0x001;          // build and upload mip levels
constexpr int TEX_ALPHA = 0x002;           // upload with an alpha channel
constexpr int TEX_FULLBRIGHTMASK = 0x004;  // only palette indices 224..255 stay opaque
constexpr int TEX_BRIGHTEN = 0x008;        // colours scaled by 4/3 in light mode 2
constexpr int TEX_NOSCALE = 0x010;         // no picmip and no size limit
constexpr int TEX_WORLD = 0x020;           // class: the world's textures
constexpr int TEX_MODEL = 0x040;           // class: models
constexpr int TEX_TURB = 0x080;            // class: liquids
constexpr int TEX_SPRITE = 0x100;          // class: sprites
constexpr int TEX_LUMA = 0x200;            // a luma image

// Palette indices above this one are drawn full bright.
constexpr int FULLBRIGHT_FIRST = 224;
// The transparent palette index.
constexpr int TRANSPARENT_INDEX = 255;

struct tex_image_t {
  std::string identifier;  // the texture manager's identity name ("" never matches)
  int width = 0;
  int height = 0;
  int flags = 0;
  bool rgba = false;            // pixels hold R, G, B, A bytes instead of palette indices
  std::vector<uint8_t> pixels;  // width * height palette indices or RGBA quadruples
};

// Whether any palette index of the image is drawn full bright (above 223);
// such an image gets a second upload, the fullbright layer "@fb_<name>".
bool Tex_HasFullbrights(const uint8_t* pixels, size_t count);
