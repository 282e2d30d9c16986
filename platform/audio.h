// Audio output back ends. The sound system drives one of two kinds of
// device, both as tables of operations chosen at run time:
//
//   ring kind    a looping buffer the device plays round and round; the
//                mixer writes ahead of the play position under the lock.
//   block kind   a queue of small blocks the mixer hands over one by one;
//                the device reports how many bytes it has consumed.
//
// Back ends: SDL2 (a ring over the audio callback, blocks over SDL's
// queue), null (never opens: sound stays off) and capture (plays only when
// a test advances it, and keeps what it played).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class audio_kind_t { ring, blocks };

// The format asked for; a device opens with exactly this or not at all.
struct audio_spec_t {
  int rate = 22050;        // frames per second
  int channels = 2;        // 1 or 2
  int bits = 16;           // 8 (unsigned) or 16 (signed, native order)
  int ring_bytes = 65536;  // ring kind: size of the ring
};

struct audio_driver_t {
  const char* name;
  const char* description;
  audio_kind_t kind;
  // Whether this back end can be tried at all on this machine.
  bool (*Available)();
  // Opens with exactly *spec; false with the reason in *error.
  bool (*Open)(const audio_spec_t* spec, std::string* error);
  // Stops playing and releases everything; safe when not open.
  void (*Close)();

  // --- ring kind (null for blocks) ---
  // The ring's memory; the device does not read it until Unlock.
  uint8_t* (*Lock)();
  void (*Unlock)();
  // Byte offset in the ring the device reads next.
  int (*Position)();
  bool (*IsPlaying)();
  void (*Start)();
  void (*Stop)();
  // While muted the device plays silence but its position still advances,
  // so the stale ring is never heard looping.
  void (*SetMuted)(bool muted);

  // --- block kind (null for ring) ---
  // Queues one block; false when the device refuses it.
  bool (*Write)(const uint8_t* data, int len);
  // Bytes consumed since Open: played, or dropped by Reset.
  int64_t (*Consumed)();
  // Drops everything queued; all of it counts as consumed.
  void (*Reset)();
};

// A family of back ends: the ring kind to try first, the block kind after.
struct audio_family_t {
  const char* name;
  const audio_driver_t* ring;    // may be null
  const audio_driver_t* blocks;  // may be null
};

// "sdl", "null" and "capture", in that order; null for another name.
const audio_family_t* Audio_FindFamily(const char* name);

// The null back end: opens never, every operation does nothing.
extern const audio_driver_t audio_null_ring;
extern const audio_driver_t audio_null_blocks;

// --- SDL2 ---
extern const audio_driver_t audio_sdl_ring;
extern const audio_driver_t audio_sdl_blocks;
// The name of the SDL audio driver in use ("dummy", "disk", "pulseaudio",
// ...), or "" when none is open.
std::string Audio_SdlDriverName();

// --- capture (tests) ---
extern const audio_driver_t audio_capture_ring;
extern const audio_driver_t audio_capture_blocks;
// Makes the next Open of either capture kind fail (false restores it).
void AudioCapture_SetRefuse(bool ring, bool blocks);
// Makes the next Write fail (a device that went away).
void AudioCapture_FailWrites(bool fail);
// Plays `frames` frames: the ring kind reads them at its position and
// wraps; the block kind consumes them from its queue (silence when the
// queue runs dry). What was played is appended to the capture.
void AudioCapture_Advance(int frames);
// Everything played since Open or the last Take, as 16-bit values
// (8-bit output widened), channels interleaved; the capture is emptied.
std::vector<int16_t> AudioCapture_Take();
// Bytes queued and not yet consumed (block kind).
int AudioCapture_Queued();
// The format the capture device was opened with; false when closed.
bool AudioCapture_Spec(audio_spec_t* spec);
// Times Open was called on each kind since the last reset, in order
// ('r' ring, 'b' blocks), with '+' or '-' for the outcome.
const std::string& AudioCapture_OpenLog();
// Closes the device and forgets refusals, failures and the log.
void AudioCapture_Reset();
