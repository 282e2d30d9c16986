// The table of audio back-end families, and the null back end: a device
// that never opens, so that the sound system stays off without a single
// null check on its operations.
#include "platform/audio.h"

#include <cstring>

namespace {

bool NullAvailable() { return true; }
bool NullOpen(const audio_spec_t*, std::string* error) {
  *error = "no audio device";
  return false;
}
void NullVoid() {}
uint8_t* NullLock() { return nullptr; }
int NullPosition() { return 0; }
bool NullIsPlaying() { return false; }
void NullSetMuted(bool) {}
bool NullWrite(const uint8_t*, int) { return false; }
int64_t NullConsumed() { return 0; }

const audio_family_t FAMILIES[] = {
    {"sdl", &audio_sdl_ring, &audio_sdl_blocks},
    {"null", &audio_null_ring, &audio_null_blocks},
    {"capture", &audio_capture_ring, &audio_capture_blocks},
};

}  // namespace

const audio_driver_t audio_null_ring = {
    "null", "no sound output", audio_kind_t::ring, NullAvailable, NullOpen, NullVoid,
    NullLock, NullVoid, NullPosition, NullIsPlaying, NullVoid, NullVoid, NullSetMuted,
    nullptr, nullptr, nullptr,
};

const audio_driver_t audio_null_blocks = {
    "null-blocks", "no sound output", audio_kind_t::blocks, NullAvailable, NullOpen, NullVoid,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    NullWrite, NullConsumed, NullVoid,
};

const audio_family_t* Audio_FindFamily(const char* name) {
  for (const audio_family_t& f : FAMILIES)
    if (name && std::strcmp(f.name, name) == 0) return &f;
  return nullptr;
}
