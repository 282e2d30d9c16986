// Sprites ("KASP", see render/modelfile.h): loading a file into frames
// whose images go to the texture manager as "<model>_<frame>" (member j of
// group i: frame number i * 100 + j) with TEX_MIPMAP | TEX_ALPHA |
// TEX_SPRITE (the uploader adds TEX_NOSCALE when `gl_scaleModelTextures`
// is 0). Every frame size and count is checked against the file; a bad
// file ends the game with a message naming the sprite.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "render/modelfile.h"
#include "render/teximage.h"

struct sprite_frame_t {
  int width = 0, height = 0;
  float up = 0, down = 0, left = 0, right = 0;
  tex_image_t image;
};

struct sprite_group_t {
  std::vector<float> intervals;  // cumulative end times, each > 0
  std::vector<sprite_frame_t> frames;
};

struct sprite_frame_desc_t {
  int type = 0;                 // 0 one image, else a group
  sprite_frame_t frame;         // type 0
  sprite_group_t group;         // otherwise
};

struct sprite_t {
  std::string name;
  int type = 0;
  int maxwidth = 0, maxheight = 0;
  int numframes = 0;
  float beamlength = 0;
  float boundingradius = 0;
  int synctype = 0;
  std::vector<sprite_frame_desc_t> frames;
  float mins[3] = {0, 0, 0}, maxs[3] = {0, 0, 0};
};

void Mod_LoadSpriteModel(const char* name, std::span<const uint8_t> file, sprite_t* out);
