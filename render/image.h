// Image files: TGA (replacement textures, sky boxes, character sets) read
// into RGBA, PCX (player skins) read into palette indices, and the PCX
// writer of snapshots.
//
// TGA: image types 1/9 (colour-mapped, 8-bit indices into a map of at most
// 256 entries of 15, 16, 24 or 32 bits), 2/10 (true colour, 15, 16, 24 or
// 32 bits) and 3/11 (grey, 8 bits or 16 with 8 alpha bits), the second of
// each pair run-length coded. Width and height 1..4096. Rows come back top
// first whatever the file's order. Data that end early repeat the last
// pixel; a run never writes past the last pixel.
//
// PCX: the version 5 subset with 8 bits per pixel, one plane, run-length
// coded, at most 640 x 480. The trailing palette is not read.
//
// Messages of both readers print only while `developer` is set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

constexpr int MAX_IMAGE_SIZE = 4096;
constexpr int PCX_MAX_WIDTH = 640;
constexpr int PCX_MAX_HEIGHT = 480;

struct image_rgba_t {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // width * height * 4: R, G, B, A; rows top first
};

struct image8_t {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // width * height palette indices, rows top first
};

// Decodes a TGA file held in memory; name (directories are left out of the
// messages) names it in messages. False when it is not an image the reader
// takes.
bool Image_DecodeTGA(const char* name, std::span<const uint8_t> file, image_rgba_t* out);
// Image_DecodeTGA of the file name on the search path; false when missing.
bool Image_LoadTGA(const char* name, image_rgba_t* out);

bool Image_DecodePCX(const char* path, std::span<const uint8_t> file, image8_t* out);
// "LoadPCX: Could not open %s\n" when the file is missing.
bool LoadPCX(const char* path, image8_t* out);

// A PCX file of the image: rows of width bytes rowbytes apart (negative
// walks upward), and the 768-byte palette. The result is sized for the
// worst case of 2 * width * height + 897 bytes, then cut to what was
// written.
std::vector<uint8_t> WritePCX(const uint8_t* pixels, int width, int height, std::ptrdiff_t rowbytes,
                              const uint8_t* palette);
