// WAV files: the chunk walk over a file's bytes, the format, loop (cue
// point and marked loop length) and data chunks.
//
// Every number is little-endian and read through bounds checks against the
// bytes present: a chunk header that runs past the end, or a negative
// chunk length, ends a search; a data chunk that claims more than the file
// holds is cut to what is there. Widths other than 1 or 2 bytes and rates
// of 0 or less are refused before anything divides by them.
#include <climits>
#include <cstring>

#include "core/common.h"
#include "sound/snd_local.h"

namespace {

enum class wav_error_t { none, no_riff, no_fmt, not_pcm, bad_width, bad_rate, no_data, bad_loop };

struct wav_bytes_t {
  std::span<const uint8_t> b;
  bool Has(int64_t off, int64_t n) const { return off >= 0 && n >= 0 && off + n <= static_cast<int64_t>(b.size()); }
  uint32_t U32(int64_t off) const {
    const uint8_t* p = b.data() + off;
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
  }
  int U16(int64_t off) const { return b[static_cast<size_t>(off)] | (b[static_cast<size_t>(off) + 1] << 8); }
  bool Is(int64_t off, const char* id) const { return Has(off, 4) && std::memcmp(b.data() + off, id, 4) == 0; }
};

// Offset of the first chunk named id at or after `from`, or -1. *next is
// where the chunk after it starts.
int64_t FindChunk(const wav_bytes_t& w, int64_t from, const char* id, int64_t* next = nullptr) {
  int64_t p = from;
  while (w.Has(p, 8)) {
    const int32_t len = static_cast<int32_t>(w.U32(p + 4));
    if (len < 0) return -1;
    const int64_t after = p + 8 + ((int64_t{len} + 1) & ~int64_t{1});
    if (w.Is(p, id)) {
      if (next) *next = after;
      return p;
    }
    p = after;
  }
  return -1;
}

// The walk of GetWavinfo over head, the first bytes of a file of
// file_size bytes (all of it for effects).
wav_error_t ParseWav(std::span<const uint8_t> head, int64_t file_size, wavinfo_t* info) {
  *info = wavinfo_t{};
  const wav_bytes_t w{head};
  const int64_t riff = FindChunk(w, 0, "RIFF");
  if (riff < 0 || !w.Is(riff + 8, "WAVE")) return wav_error_t::no_riff;
  const int64_t iff_data = riff + 12;

  const int64_t fmt = FindChunk(w, iff_data, "fmt ");
  if (fmt < 0 || !w.Has(fmt + 8, 16)) return wav_error_t::no_fmt;
  if (w.U16(fmt + 8) != 1) return wav_error_t::not_pcm;
  const int channels = w.U16(fmt + 10);
  const int32_t rate = static_cast<int32_t>(w.U32(fmt + 12));
  const int width = w.U16(fmt + 22) / 8;
  if (width != 1 && width != 2) return wav_error_t::bad_width;
  if (rate <= 0) return wav_error_t::bad_rate;

  int loopstart = -1;
  int64_t expected = 0;
  int64_t after_cue = 0;
  const int64_t cue = FindChunk(w, iff_data, "cue ", &after_cue);
  if (cue >= 0 && w.Has(cue + 32, 4)) {
    loopstart = static_cast<int32_t>(w.U32(cue + 32));
    const int64_t list = FindChunk(w, after_cue, "LIST");
    if (list >= 0 && w.Is(list + 28, "mark") && w.Has(list + 24, 4)) {
      expected = int64_t{loopstart} + static_cast<int32_t>(w.U32(list + 24));
      if (expected < 0 || expected > INT_MAX) return wav_error_t::bad_loop;
    }
  }

  const int64_t data = FindChunk(w, iff_data, "data");
  if (data < 0) return wav_error_t::no_data;
  const int64_t dataofs = data + 8;
  int64_t len = w.U32(data + 4);  // FindChunk made sure it is not negative
  if (len > file_size - dataofs) len = file_size - dataofs;
  if (len < 0) len = 0;
  int64_t samples = len / width;
  if (expected != 0) {
    if (samples < expected) return wav_error_t::bad_loop;
    samples = expected;
  }
  info->rate = rate;
  info->width = width;
  info->channels = channels;
  info->loopstart = loopstart;
  info->samples = static_cast<int>(samples);
  info->dataofs = static_cast<int>(dataofs);
  return wav_error_t::none;
}

}  // namespace

wavinfo_t GetWavinfo(const char* name, std::span<const uint8_t> wav) {
  wavinfo_t info;
  const wav_error_t e = ParseWav(wav, static_cast<int64_t>(wav.size()), &info);
  if (e == wav_error_t::none) return info;
  wavinfo_t empty;
  switch (e) {
    case wav_error_t::no_riff: Com_Print("Missing RIFF/WAVE chunks\n"); break;
    case wav_error_t::no_fmt: Com_Print("Missing fmt chunk\n"); break;
    case wav_error_t::not_pcm: Com_Print("Microsoft PCM format only\n"); break;
    case wav_error_t::no_data: Com_Print("Missing data chunk\n"); break;
    case wav_error_t::bad_width:
      Com_Print("Sound %s has a bad sample width\n", name);
      empty.refused = true;
      break;
    case wav_error_t::bad_rate:
      Com_Print("Sound %s has a bad sample rate\n", name);
      empty.refused = true;
      break;
    case wav_error_t::bad_loop:
      Com_Print("Sound %s has a bad loop length\n", name);
      empty.refused = true;
      break;
    case wav_error_t::none: break;
  }
  return empty;
}

bool Wav_ReadFormat(std::span<const uint8_t> head, int64_t file_size, wavinfo_t* info, int64_t* data_len) {
  if (ParseWav(head, file_size, info) != wav_error_t::none) return false;
  if (info->channels != 1 && info->channels != 2) return false;
  // Music ignores loop marks: a track is played whole.
  const int64_t frame_bytes = int64_t{info->width} * info->channels;
  int64_t len = file_size - info->dataofs;
  const wav_bytes_t w{head};
  const int64_t data = info->dataofs - 8;
  if (w.Has(data + 4, 4) && w.U32(data + 4) < len) len = w.U32(data + 4);
  *data_len = len / frame_bytes * frame_bytes;
  return true;
}
