// The linear resampler of RGBA images that the texture manager scales
// with: two taps when enlarging, an area-weighted box when shrinking, each
// axis in 16 sub-pixel phases, weighted by the source alpha so that
// transparent pixels lend no colour to their neighbours.
#pragma once

#include <cstdint>

void Image_Resample(const uint8_t* in, int inwidth, int inheight, uint8_t* out, int outwidth, int outheight);
