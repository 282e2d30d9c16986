// SDL2 audio back ends.
//
// Ring kind: SDL pulls 512-frame periods through a callback on its own
// thread; the callback copies them out of the ring at an atomic position
// and wraps. SDL holds the device lock around every callback, so Lock
// (SDL_LockAudioDevice) keeps it off the ring while the mixer writes.
// Block kind: blocks go to SDL's queue (SDL_QueueAudio); what SDL has
// taken from the queue counts as consumed.
//
// The format is opened exactly (no allowed changes), so the mixer's idea
// of rate, width and channels is the device's.
#include <SDL.h>

#include <atomic>
#include <cstring>

#include "platform/audio.h"

namespace {

constexpr int PERIOD_FRAMES = 512;

bool subsystem_up = false;

bool StartSubsystem(std::string* error) {
  if (subsystem_up) return true;
  // The host owns SIGINT and SIGTERM.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    *error = SDL_GetError();
    return false;
  }
  subsystem_up = true;
  return true;
}

void StopSubsystem() {
  if (!subsystem_up) return;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  subsystem_up = false;
}

SDL_AudioDeviceID OpenDevice(const audio_spec_t* spec, SDL_AudioCallback callback, std::string* error) {
  if (!StartSubsystem(error)) return 0;
  SDL_AudioSpec want{};
  want.freq = spec->rate;
  want.format = spec->bits == 8 ? AUDIO_U8 : AUDIO_S16SYS;
  want.channels = static_cast<Uint8>(spec->channels);
  want.samples = PERIOD_FRAMES;
  want.callback = callback;
  SDL_AudioSpec have{};
  SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (dev == 0) {
    *error = SDL_GetError();
    StopSubsystem();
  }
  return dev;
}

// --- ring kind ---

struct ring_state_t {
  SDL_AudioDeviceID dev = 0;
  std::vector<uint8_t> ring;
  std::atomic<int> position{0};
  std::atomic<bool> muted{false};
  uint8_t silence = 0;
};
ring_state_t ring_state;

void RingCallback(void*, Uint8* stream, int len) {
  ring_state_t& s = ring_state;
  const int size = static_cast<int>(s.ring.size());
  int pos = s.position.load(std::memory_order_relaxed);
  const bool muted = s.muted.load(std::memory_order_relaxed);
  while (len > 0 && size > 0) {
    int run = len < size - pos ? len : size - pos;
    if (muted) std::memset(stream, s.silence, static_cast<size_t>(run));
    else std::memcpy(stream, s.ring.data() + pos, static_cast<size_t>(run));
    stream += run;
    len -= run;
    pos = (pos + run) % size;
  }
  s.position.store(pos, std::memory_order_relaxed);
}

bool RingAvailable() { return true; }

bool RingOpen(const audio_spec_t* spec, std::string* error) {
  ring_state.ring.assign(static_cast<size_t>(spec->ring_bytes), spec->bits == 8 ? 128 : 0);
  ring_state.silence = spec->bits == 8 ? 128 : 0;
  ring_state.position = 0;
  ring_state.muted = false;
  ring_state.dev = OpenDevice(spec, RingCallback, error);
  return ring_state.dev != 0;
}

void RingClose() {
  if (ring_state.dev) {
    SDL_CloseAudioDevice(ring_state.dev);
    ring_state.dev = 0;
    StopSubsystem();
  }
  ring_state.ring.clear();
}

uint8_t* RingLock() {
  if (!ring_state.dev) return nullptr;
  SDL_LockAudioDevice(ring_state.dev);
  return ring_state.ring.data();
}

void RingUnlock() {
  if (ring_state.dev) SDL_UnlockAudioDevice(ring_state.dev);
}

int RingPosition() { return ring_state.position.load(std::memory_order_relaxed); }

bool RingIsPlaying() { return ring_state.dev && SDL_GetAudioDeviceStatus(ring_state.dev) == SDL_AUDIO_PLAYING; }

void RingStart() {
  if (ring_state.dev) SDL_PauseAudioDevice(ring_state.dev, 0);
}

void RingStop() {
  if (ring_state.dev) SDL_PauseAudioDevice(ring_state.dev, 1);
}

void RingSetMuted(bool muted) { ring_state.muted = muted; }

// --- block kind ---

struct block_state_t {
  SDL_AudioDeviceID dev = 0;
  int64_t written = 0;
};
block_state_t block_state;

bool BlocksAvailable() { return true; }

bool BlocksOpen(const audio_spec_t* spec, std::string* error) {
  block_state.written = 0;
  block_state.dev = OpenDevice(spec, nullptr, error);
  if (!block_state.dev) return false;
  // Blocks play as they arrive.
  SDL_PauseAudioDevice(block_state.dev, 0);
  return true;
}

void BlocksClose() {
  if (!block_state.dev) return;
  SDL_CloseAudioDevice(block_state.dev);
  block_state.dev = 0;
  StopSubsystem();
}

bool BlocksWrite(const uint8_t* data, int len) {
  if (!block_state.dev || SDL_QueueAudio(block_state.dev, data, static_cast<Uint32>(len)) != 0) return false;
  block_state.written += len;
  return true;
}

int64_t BlocksConsumed() {
  if (!block_state.dev) return block_state.written;
  return block_state.written - SDL_GetQueuedAudioSize(block_state.dev);
}

void BlocksReset() {
  if (block_state.dev) SDL_ClearQueuedAudio(block_state.dev);
}

}  // namespace

const audio_driver_t audio_sdl_ring = {
    "sdl", "SDL2 audio callback over a looping buffer", audio_kind_t::ring, RingAvailable, RingOpen, RingClose,
    RingLock, RingUnlock, RingPosition, RingIsPlaying, RingStart, RingStop, RingSetMuted,
    nullptr, nullptr, nullptr,
};

const audio_driver_t audio_sdl_blocks = {
    "sdl-blocks", "SDL2 audio queue of small blocks", audio_kind_t::blocks, BlocksAvailable, BlocksOpen,
    BlocksClose, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    BlocksWrite, BlocksConsumed, BlocksReset,
};

std::string Audio_SdlDriverName() {
  if (!subsystem_up) return "";
  const char* name = SDL_GetCurrentAudioDriver();
  return name ? name : "";
}
