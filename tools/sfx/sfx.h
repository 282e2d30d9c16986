// The sample game's sound effects, synthesised: a recipe of a few layers
// (tones, sweeps, filtered noise) per effect name, rendered to 16-bit mono
// WAV at 11025 Hz. Looping effects loop over their whole length with a
// cross-faded seam and carry their loop point as a cue chunk. The same
// name always gives the same bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

constexpr int SFX_RATE = 11025;

// A WAV file's format as the writer produces it.
struct sfx_wav_spec_t {
  int rate = SFX_RATE;
  int channels = 1;   // values are interleaved when 2
  int bits = 16;      // 8 (unsigned in the file) or 16
  int loopstart = -1; // frame of the cue point, or none
};

// A complete RIFF/WAVE file: "fmt ", "data" and, with a loop start, "cue ".
std::vector<uint8_t> Sfx_WriteWav(std::span<const int16_t> values, const sfx_wav_spec_t& spec);

// One `sound` line of the asset list.
struct sfx_asset_t {
  std::string name;  // below "sound/"
  bool loop = false;
};
// The `sound` lines of an asset list's text; false with *error on a line
// that names no file.
bool Sfx_ReadAssetList(const std::string& text, std::vector<sfx_asset_t>* out, std::string* error);

// Renders the effect; false when there is no recipe for the name. With
// loop the result loops seamlessly from frame 0.
bool Sfx_Synthesise(const std::string& name, bool loop, std::vector<int16_t>* out);
// Sfx_Synthesise, then the WAV file (loop start 0 when looped).
bool Sfx_Build(const sfx_asset_t& asset, std::vector<uint8_t>* wav, std::string* error);
