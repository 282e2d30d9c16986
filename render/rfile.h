// Whole files from the search path as byte vectors, for the readers that
// decode a file in one piece (pictures, images, the graphics WAD).
#pragma once

#include <cstdint>
#include <vector>

// False (and *out emptied) when the file is not on the search path.
bool R_LoadFileBytes(const char* path, std::vector<uint8_t>* out);
