// The capture back end: a device that plays only when told to, at the
// pace a test chooses, and hands back every frame it played. It stands in
// for a real device in both kinds, so that the mixer, the sample clock and
// the block queue can be checked sample by sample without real time.
#include <algorithm>
#include <cstring>

#include "platform/audio.h"

namespace {

// Both driver tables at the end work on the one global cap, so a single device exists at a time,
// and opening either kind discards the other's sound. Samples enter played only through
// AudioCapture_Advance, which copies from the ring at position or from the queue at queue_head and
// converts them to 16-bit values; the test collects them with AudioCapture_Take. The refusal and
// write-failure switches and the log outlast open and close, and AudioCapture_Reset puts them back
// to their defaults.
struct capture_t {
  bool open = false;
  audio_kind_t kind = audio_kind_t::ring;
  audio_spec_t spec;
  // ring kind
  std::vector<uint8_t> ring;
  int position = 0;
  bool playing = false;
  bool muted = false;
  // block kind
  std::vector<uint8_t> queue;
  // Bytes before this index have been played but stay in the vector, so the unplayed amount is
  // queue.size() - queue_head, not queue.size().
  size_t queue_head = 0;
  int64_t consumed = 0;
  // both
  std::vector<int16_t> played;
  bool refuse_ring = false;
  bool refuse_blocks = false;
  bool fail_writes = false;
  // Two characters per open attempt: a refused ring followed by an accepted block device reads
  // "r-b+".
  std::string log;
};

capture_t cap;

int FrameBytes() { return cap.spec.channels * (cap.spec.bits / 8); }

void Append(const uint8_t* bytes, size_t n) {
  if (cap.spec.bits == 8) {
    // Unsigned 8-bit sound is centred on 128: 128 becomes 0, 0 becomes -32768 and 255 becomes
    // 32512.
    for (size_t i = 0; i < n; ++i) cap.played.push_back(static_cast<int16_t>((bytes[i] - 128) * 256));
    return;
  }
  for (size_t i = 0; i + 1 < n; i += 2) {
    int16_t v;
    std::memcpy(&v, bytes + i, 2);  // the device's own format: native order
    cap.played.push_back(v);
  }
}

void AppendSilence(size_t n) {
  // n counts bytes: 8 bytes give four zeros at 16 bits, eight at 8 bits.
  size_t values = n / static_cast<size_t>(cap.spec.bits / 8);
  cap.played.insert(cap.played.end(), values, 0);
}

bool CapAvailable() { return true; }

bool OpenKind(audio_kind_t kind, const audio_spec_t* spec, std::string* error) {
  bool refuse = kind == audio_kind_t::ring ? cap.refuse_ring : cap.refuse_blocks;
  // Logged before the refusal returns, so failed attempts show too; a refusal leaves an already
  // open device as it was.
  cap.log += kind == audio_kind_t::ring ? 'r' : 'b';
  cap.log += refuse ? '-' : '+';
  if (refuse) {
    *error = "refused by the test";
    return false;
  }
  cap.open = true;
  cap.kind = kind;
  cap.spec = *spec;
  cap.ring.assign(kind == audio_kind_t::ring ? static_cast<size_t>(spec->ring_bytes) : 0, 0);
  cap.position = 0;
  cap.playing = false;
  cap.muted = false;
  cap.queue.clear();
  cap.queue_head = 0;
  cap.consumed = 0;
  cap.played.clear();
  return true;
}

bool OpenRing(const audio_spec_t* spec, std::string* error) { return OpenKind(audio_kind_t::ring, spec, error); }
bool OpenBlocks(const audio_spec_t* spec, std::string* error) { return OpenKind(audio_kind_t::blocks, spec, error); }

// played and consumed survive closing, so a test can still collect the sound afterwards.
void CapClose() {
  cap.open = false;
  cap.playing = false;
  cap.ring.clear();
  cap.queue.clear();
  cap.queue_head = 0;
}

// The pointer goes stale at the next open, close or reset. No lock is needed for playback, since
// the position moves only inside AudioCapture_Advance.
uint8_t* CapLock() { return cap.open && cap.kind == audio_kind_t::ring ? cap.ring.data() : nullptr; }
void CapUnlock() {}
int CapPosition() { return cap.position; }
bool CapIsPlaying() { return cap.open && cap.playing; }
void CapStart() { cap.playing = cap.open; }
void CapStop() { cap.playing = false; }
void CapSetMuted(bool muted) { cap.muted = muted; }

bool CapWrite(const uint8_t* data, int len) {
  if (!cap.open || cap.fail_writes || len < 0) return false;
  cap.queue.insert(cap.queue.end(), data, data + len);
  return true;
}
int64_t CapConsumed() { return cap.consumed; }
void CapReset() {
  // Dropped bytes count as consumed, so the total catches up with what was written: with 100
  // written and 40 played, it goes from 40 to 100.
  cap.consumed += static_cast<int64_t>(cap.queue.size() - cap.queue_head);
  cap.queue.clear();
  cap.queue_head = 0;
}

}  // namespace

const audio_driver_t audio_capture_ring = {
    "capture", "test capture (ring)", audio_kind_t::ring, CapAvailable, OpenRing, CapClose,
    CapLock, CapUnlock, CapPosition, CapIsPlaying, CapStart, CapStop, CapSetMuted,
    nullptr, nullptr, nullptr,
};

const audio_driver_t audio_capture_blocks = {
    "capture-blocks", "test capture (blocks)", audio_kind_t::blocks, CapAvailable, OpenBlocks, CapClose,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    CapWrite, CapConsumed, CapReset,
};

void AudioCapture_SetRefuse(bool ring, bool blocks) {
  cap.refuse_ring = ring;
  cap.refuse_blocks = blocks;
}

void AudioCapture_FailWrites(bool fail) { cap.fail_writes = fail; }

void AudioCapture_Advance(int frames) {
  if (!cap.open || frames <= 0) return;
  size_t bytes = static_cast<size_t>(frames) * static_cast<size_t>(FrameBytes());
  if (cap.kind == audio_kind_t::ring) {
    // A stopped ring adds nothing to played, while a muted one adds silence and still moves its
    // position.
    if (!cap.playing || cap.ring.empty()) return;
    size_t size = cap.ring.size();
    while (bytes > 0) {
      // Each run ends at the ring's edge at the latest. With size 8, position 6 and 4 bytes to
      // play, it takes 2, wraps to 0, then takes 2 more.
      size_t run = std::min(bytes, size - static_cast<size_t>(cap.position));
      if (cap.muted) AppendSilence(run);
      else Append(cap.ring.data() + cap.position, run);
      cap.position = static_cast<int>((static_cast<size_t>(cap.position) + run) % size);
      bytes -= run;
    }
    return;
  }
  size_t have = cap.queue.size() - cap.queue_head;
  size_t take = std::min(bytes, have);
  Append(cap.queue.data() + cap.queue_head, take);
  cap.queue_head += take;
  cap.consumed += static_cast<int64_t>(take);
  // The silence is not counted as consumed: 8 bytes wanted with 6 queued adds 6 to consumed.
  if (take < bytes) AppendSilence(bytes - take);  // the queue ran dry
  if (cap.queue_head == cap.queue.size()) {
    cap.queue.clear();
    cap.queue_head = 0;
  }
}

std::vector<int16_t> AudioCapture_Take() {
  std::vector<int16_t> out;
  // The swap leaves played empty, so each call returns only what was played since the last one.
  out.swap(cap.played);
  return out;
}

int AudioCapture_Queued() { return static_cast<int>(cap.queue.size() - cap.queue_head); }

bool AudioCapture_Spec(audio_spec_t* spec) {
  if (!cap.open) return false;
  *spec = cap.spec;
  return true;
}

const std::string& AudioCapture_OpenLog() { return cap.log; }

void AudioCapture_Reset() { cap = capture_t{}; }
