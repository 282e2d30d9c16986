// Sample loading: an effect's WAV file converted once, at load time, to the
// output rate (and to 8 bits with s_loadas8bit) into the cache, so that the
// mixer never interpolates.
//
// The converted length is worked out in 64 bits and checked against the
// cache before anything is allocated: a tiny rate would otherwise ask for
// more memory than exists. A loop start that does not lie inside the
// converted sample makes it unlooped, so the mixer never spins on a loop
// of no length.
#include <climits>
#include <cstring>

#include "core/common.h"
#include "core/fs.h"
#include "core/text.h"
#include "sound/snd_local.h"

namespace {

int ReadSample16(const uint8_t* data, int64_t i) {
  return static_cast<int16_t>(static_cast<uint16_t>(data[2 * i] | (data[2 * i + 1] << 8)));
}

void ResampleSfx(sfxcache_t* sc, float stepscale, int inwidth, const uint8_t* data, int insamples) {
  const int outcount = sc->length;
  if (stepscale == 1 && inwidth == 1 && sc->width == 1) {
    auto* out = reinterpret_cast<int8_t*>(SfxData(sc));
    for (int i = 0; i < outcount; ++i) out[i] = static_cast<int8_t>(data[i] - 128);
    return;
  }
  const int64_t fracstep = static_cast<int64_t>(stepscale * 256);
  int64_t samplefrac = 0;
  for (int i = 0; i < outcount; ++i) {
    int64_t src = samplefrac >> 8;
    if (src >= insamples) src = insamples - 1;  // float rounding at the very end
    samplefrac += fracstep;
    const int sample = inwidth == 2 ? ReadSample16(data, src) : (data[src] - 128) << 8;
    if (sc->width == 2) {
      const int16_t v = static_cast<int16_t>(sample);
      std::memcpy(SfxData(sc) + 2 * static_cast<size_t>(i), &v, 2);
    } else {
      SfxData(sc)[i] = static_cast<uint8_t>(static_cast<int8_t>(sample >> 8));
    }
  }
}

}  // namespace

sfxcache_t* S_ConvertSound(sfx_t* s, std::span<const uint8_t> wav) {
  const wavinfo_t info = GetWavinfo(s->name, wav);
  if (info.refused) return nullptr;
  if (info.channels != 1) {
    Com_Print("%s is a stereo sample\n", s->name);
    return nullptr;
  }
  const float stepscale = static_cast<float>(info.rate) / static_cast<float>(shm.speed);
  const int64_t frames = static_cast<int64_t>(static_cast<float>(info.samples) / stepscale);
  const int width = s_loadas8bit.value != 0 ? 1 : info.width;
  const int64_t bytes = frames * width + static_cast<int64_t>(sizeof(sfxcache_t));
  const int64_t room = int64_t{Hunk_Size()} - Hunk_LowUsed() - Hunk_HighUsed() - CACHE_HEADER_SIZE;
  if (frames > INT_MAX || bytes > room) {
    Com_Print("Sound %s is too large to load\n", s->name);
    return nullptr;
  }
  auto* sc = static_cast<sfxcache_t*>(Cache_Alloc(&s->cache, static_cast<int>(bytes), s->name));
  if (!sc) return nullptr;
  sc->length = static_cast<int>(frames);
  sc->loopstart = info.loopstart;
  if (sc->loopstart != -1) {
    // Range-checked before it becomes an int: a cue far past the data, at
    // a low rate, scales beyond any int.
    const float scaled = static_cast<float>(sc->loopstart) / stepscale;
    sc->loopstart = (scaled >= 0 && scaled < static_cast<float>(sc->length)) ? static_cast<int>(scaled) : -1;
  }
  sc->speed = shm.speed;
  sc->width = width;
  sc->stereo = 0;
  sc->reserved = 0;
  if (frames > 0) ResampleSfx(sc, stepscale, info.width, wav.data() + info.dataofs, info.samples);
  return sc;
}

sfxcache_t* S_LoadSound(sfx_t* s) {
  if (auto* sc = static_cast<sfxcache_t*>(Cache_Touch(&s->cache))) return sc;
  char namebuffer[MAX_OSPATH];
  Str_Copy(namebuffer, "sound/");
  Str_Append(namebuffer, s->name);
  uint8_t stackbuf[1024];
  auto* data = static_cast<uint8_t*>(FS_LoadToBuffer(namebuffer, stackbuf, sizeof stackbuf));
  if (!data) {
    Com_Print("Couldn't load %s\n", namebuffer);
    return nullptr;
  }
  sfxcache_t* sc = S_ConvertSound(s, {data, static_cast<size_t>(fs_filesize)});
  if (data != stackbuf) Hunk_FreeTemp();
  return sc;
}
