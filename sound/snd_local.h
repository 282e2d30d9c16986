// Shared between the sound system's own modules (channels, mixer, sample
// loading, device layer, music) and their tests; the client uses sound.h.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/audio.h"
#include "sound/sound.h"

constexpr int NUM_AMBIENTS = SND_AMBIENT_SLOTS;
constexpr int MAX_DYNAMIC_CHANNELS = 8;
constexpr int MAX_CHANNELS = 128;
constexpr int FIRST_STATIC_CHANNEL = NUM_AMBIENTS + MAX_DYNAMIC_CHANNELS;
constexpr int PAINTBUFFER_SIZE = 512;
constexpr float SOUND_NOMINAL_CLIP_DIST = 1000.0f;
// Sample times are reset before they come near 32-bit overflow.
constexpr int PAINTEDTIME_LIMIT = 0x40000000;

// A sample converted to the output rate, in the cache: this header, then
// length * width bytes of signed 8-bit or 16-bit native-order values.
struct sfxcache_t {
  int length;     // frames at the output rate
  int loopstart;  // frame looping restarts at, or -1
  int speed;      // output rate the data was converted to
  int width;      // 1 or 2
  int stereo;     // always 0
  int reserved;
};
static_assert(sizeof(sfxcache_t) == 24);
inline uint8_t* SfxData(sfxcache_t* sc) { return reinterpret_cast<uint8_t*>(sc + 1); }

struct channel_t {
  sfx_t* sfx;
  int leftvol;
  int rightvol;
  int end;  // painted-sample time the sound ends at
  int pos;  // frame offset into the sample
  int entnum;
  int entchannel;
  vec3_t origin;
  float dist_mult;
  int master_vol;
};

// The output buffer as the mixer sees it.
struct dma_t {
  int channels;
  int samples;  // values in the buffer, both channels counted; a power of two
  int samplepos;
  int samplebits;
  int submission_chunk;
  int speed;
  uint8_t* buffer;  // valid only between SNDDMA_BeginPainting and SNDDMA_Submit
};

// --- channels (snd_main.cpp) ---
extern channel_t channels[MAX_CHANNELS];
extern int total_channels;
extern bool sound_started;
extern dma_t shm;
extern vec3_t listener_origin, listener_forward, listener_right, listener_up;
extern sfx_t* ambient_sfx[NUM_AMBIENTS];
void SND_Spatialize(channel_t* ch);
// The table, for soundlist and the restart; num_sfx entries in use.
extern sfx_t known_sfx[MAX_SFX];
extern int num_sfx;
// Forgets every effect and the play counters; only tests call this (the
// table lives for the whole program otherwise).
void S_ResetForTests();

// --- mixer (snd_mix.cpp) ---
extern int paintedtime;
extern int soundtime;
struct portable_samplepair_t {
  int left;
  int right;
};
extern portable_samplepair_t paintbuffer[PAINTBUFFER_SIZE];
void SND_InitScaletable();
int SND_Scale(int vol_row, uint8_t byte);
void S_Update_();
void S_PaintChannels(int endtime);
// Resets the clock with the device (new device, stopped sounds).
void S_ResetMixer();
// Keeps the clock in step with the device while nothing is painted.
void S_UpdateClock();

// --- sample loading (snd_mem.cpp, snd_wav.cpp) ---
struct wavinfo_t {
  int rate = 0;
  int width = 0;
  int channels = 0;
  int loopstart = -1;
  int samples = 0;
  int dataofs = 0;  // offset of the first sample in the file
  // Refused with a message of its own (not the stereo message that
  // follows an empty description).
  bool refused = false;
};
// Parses a WAV file's header chunks; messages for malformed files are
// printed (prefixed by nothing, as the loader expects). A file that is not
// a WAV gives a description with no channels and no samples. Every offset
// and count read is checked against the bytes present.
wavinfo_t GetWavinfo(const char* name, std::span<const uint8_t> wav);
// The format chunk and data chunk only (for music tracks: any width,
// channels and rate the format allows); false when either is missing or
// unusable. No messages.
bool Wav_ReadFormat(std::span<const uint8_t> head, int64_t file_size, wavinfo_t* info, int64_t* data_len);
sfxcache_t* S_LoadSound(sfx_t* s);
// The conversion step of S_LoadSound on bytes already in memory.
sfxcache_t* S_ConvertSound(sfx_t* s, std::span<const uint8_t> wav);

// --- device layer (snd_dma.cpp) ---
bool SNDDMA_Init();
int SNDDMA_GetDMAPos();
// Locks the ring (ring kind) so that shm.buffer may be written; false when
// no buffer can be written now.
bool SNDDMA_BeginPainting();
void SNDDMA_EndPainting();
// Starts the ring again if it stopped playing.
void SNDDMA_KeepPlaying();
void SNDDMA_Submit();
void SNDDMA_Shutdown();
void S_ClearBuffer();
// Lock errors of a ring device, by name ("unknown" for any other code).
enum { DSERR_INVALIDPARAM = 1, DSERR_INVALIDCALL, DSERR_PRIOLEVELNEEDED, DSERR_BUFFERLOST };
const char* DSErrorName(int code);
extern int snd_blocked;
// Ring or block kind of the open device; false when none is open.
bool SNDDMA_IsRing();
// Forget the try-order memory of earlier starts (tests).
void SNDDMA_ResetForTests();

// --- music (cd_tracks.cpp, cd_audio.cpp) ---
// Shuts music down and forgets that `cd` was registered (tests, whose
// core starts afresh case after case).
void CDAudio_ResetForTests();
// Adds the playing track, at unity gain, to the paint buffer.
void CDTracks_Paint(portable_samplepair_t* buffer, int count, int rate);
