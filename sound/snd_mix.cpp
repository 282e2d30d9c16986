// The mixer: the sample clock that follows the device, mixing ahead of it
// into a 512-frame integer paint buffer, and the transfer of that buffer
// into the device's ring with master volume and clipping.
//
// Invariants:
//  1. soundtime <= paintedtime <= soundtime + the ring's frame count: the
//     region between the play position and paintedtime is never written
//     again, so the device plays only what was mixed for it.
//  2. Every channel's pos stays within its sample (0 .. length); a sample
//     reloaded shorter than before ends or loops where its data ends.
//  3. Each pass over a channel either paints at least one frame or sends
//     it to its loop start, which lies inside the sample, so a pass ends.
#include <algorithm>
#include <cstring>

#include "core/common.h"
#include "sound/snd_local.h"

int paintedtime = 0;
int soundtime = 0;
portable_samplepair_t paintbuffer[PAINTBUFFER_SIZE];

namespace {

int snd_scaletable[32][256];
int snd_vol = 0;
int buffers = 0;
int oldsamplepos = 0;

void GetSoundtime() {
  const int fullsamples = shm.samples / shm.channels;
  const int samplepos = SNDDMA_GetDMAPos();
  if (samplepos < oldsamplepos) {
    ++buffers;  // the device wrapped round its buffer
    if (paintedtime > PAINTEDTIME_LIMIT) {
      // Start the clock again well before 32-bit times overflow.
      buffers = 0;
      paintedtime = fullsamples;
      S_StopAllSounds(true);
    }
  }
  oldsamplepos = samplepos;
  soundtime = buffers * fullsamples + samplepos / shm.channels;
}

int Clip16(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, -32768, 32767)); }

void Store16(uint8_t* out, int index, int value) {
  const int16_t v = static_cast<int16_t>(value);
  std::memcpy(out + static_cast<size_t>(index) * 2, &v, 2);
}

void S_TransferStereo16(uint8_t* out, int endtime) {
  const int frames = shm.samples >> 1;
  const bool swap = s_swapstereo.value != 0;
  int lpaintedtime = paintedtime;
  int pi = 0;
  while (lpaintedtime < endtime) {
    const int lpos = lpaintedtime & (frames - 1);
    const int count = std::min(frames - lpos, endtime - lpaintedtime);
    for (int i = 0; i < count; ++i, ++pi) {
      int l = Clip16((int64_t{paintbuffer[pi].left} * snd_vol) >> 8);
      int r = Clip16((int64_t{paintbuffer[pi].right} * snd_vol) >> 8);
      if (swap) std::swap(l, r);
      Store16(out, (lpos + i) * 2, l);
      Store16(out, (lpos + i) * 2 + 1, r);
    }
    lpaintedtime += count;
  }
}

void S_TransferPaintBuffer(uint8_t* out, int endtime) {
  const int count = (endtime - paintedtime) * shm.channels;
  const int64_t mask = shm.samples - 1;
  int64_t out_idx = (int64_t{paintedtime} * shm.channels) & mask;
  for (int i = 0; i < count; ++i) {
    // Mono takes the left sums; stereo takes left and right in turn.
    const portable_samplepair_t& p = paintbuffer[shm.channels == 1 ? i : i / 2];
    const int sum = (shm.channels == 1 || i % 2 == 0) ? p.left : p.right;
    const int val = Clip16((int64_t{sum} * snd_vol) >> 8);
    if (shm.samplebits == 16) Store16(out, static_cast<int>(out_idx), val);
    else out[out_idx] = static_cast<uint8_t>((val >> 8) + 128);
    out_idx = (out_idx + 1) & mask;
  }
}

void S_Transfer(int endtime) {
  if (!SNDDMA_BeginPainting()) return;
  snd_vol = static_cast<int>(s_volume.value * 256);
  if (shm.samplebits == 16 && shm.channels == 2) S_TransferStereo16(shm.buffer, endtime);
  else S_TransferPaintBuffer(shm.buffer, endtime);
  SNDDMA_EndPainting();
}

void SND_PaintChannelFrom8(channel_t* ch, sfxcache_t* sc, int count, int offset) {
  const int* lscale = snd_scaletable[std::min(ch->leftvol, 255) >> 3];
  const int* rscale = snd_scaletable[std::min(ch->rightvol, 255) >> 3];
  const uint8_t* sfx = SfxData(sc) + ch->pos;
  for (int i = 0; i < count; ++i) {
    paintbuffer[offset + i].left += lscale[sfx[i]];
    paintbuffer[offset + i].right += rscale[sfx[i]];
  }
  ch->pos += count;
}

void SND_PaintChannelFrom16(channel_t* ch, sfxcache_t* sc, int count, int offset) {
  const int leftvol = ch->leftvol;
  const int rightvol = ch->rightvol;
  // The cache holds the converted sample, 16-bit values in native order.
  const int16_t* sfx = reinterpret_cast<const int16_t*>(SfxData(sc)) + ch->pos;
  for (int i = 0; i < count; ++i) {
    const int data = sfx[i];
    paintbuffer[offset + i].left += (data * leftvol) >> 8;
    paintbuffer[offset + i].right += (data * rightvol) >> 8;
  }
  ch->pos += count;
}

void PaintChannel(channel_t* ch, int end) {
  sfxcache_t* sc = S_LoadSound(ch->sfx);
  if (!sc) return;
  int ltime = paintedtime;
  while (ltime < end) {
    int count = std::min(ch->end, end) - ltime;
    count = std::min(count, sc->length - ch->pos);
    if (count > 0) {
      if (sc->width == 1) SND_PaintChannelFrom8(ch, sc, count, ltime - paintedtime);
      else SND_PaintChannelFrom16(ch, sc, count, ltime - paintedtime);
      ltime += count;
    }
    if (ltime >= ch->end || ch->pos >= sc->length) {
      if (sc->loopstart >= 0) {
        ch->pos = sc->loopstart;
        ch->end = ltime + sc->length - ch->pos;
      } else {
        ch->sfx = nullptr;
        return;
      }
    }
  }
}

}  // namespace

void SND_InitScaletable() {
  for (int i = 0; i < 32; ++i)
    for (int j = 0; j < 256; ++j) snd_scaletable[i][j] = static_cast<int8_t>(static_cast<uint8_t>(j)) * i * 8;
}

int SND_Scale(int vol_row, uint8_t byte) { return snd_scaletable[vol_row][byte]; }

void S_ResetMixer() {
  paintedtime = 0;
  soundtime = 0;
  buffers = 0;
  oldsamplepos = 0;
}

void S_UpdateClock() {
  if (!sound_started) return;
  GetSoundtime();
  if (paintedtime < soundtime) paintedtime = soundtime;
}

void S_PaintChannels(int endtime) {
  while (paintedtime < endtime) {
    const int end = std::min(endtime, paintedtime + PAINTBUFFER_SIZE);
    std::memset(paintbuffer, 0, static_cast<size_t>(end - paintedtime) * sizeof(portable_samplepair_t));
    for (int i = 0; i < total_channels; ++i) {
      channel_t* ch = &channels[i];
      if (!ch->sfx || (!ch->leftvol && !ch->rightvol)) continue;
      PaintChannel(ch, end);
    }
    CDTracks_Paint(paintbuffer, end - paintedtime, shm.speed);
    S_Transfer(end);
    paintedtime = end;
  }
}

void S_Update_() {
  if (!sound_started || snd_blocked > 0) return;
  GetSoundtime();
  if (paintedtime < soundtime) paintedtime = soundtime;
  // Worked in double: a float would lose frames once soundtime is large.
  int endtime = static_cast<int>(static_cast<double>(shm.speed) * s_mixahead.value + soundtime);
  const int samps = shm.samples >> (shm.channels - 1);
  if (endtime - soundtime > samps) endtime = soundtime + samps;
  SNDDMA_KeepPlaying();
  S_PaintChannels(endtime);
  SNDDMA_Submit();
}
