// The device layer: opens the output through one family of back ends
// (platform/audio.h), tells the mixer where the device plays, keeps a
// block device fed, and blocks output while the window is inactive.
//
// Two kinds, tried in this order at each start:
//   ring    the device loops over a 64 KB buffer the mixer writes ahead
//           in; the play position comes from the device. Tried on the
//           first start, later only if it worked the time before, never
//           with -wavonly.
//   blocks  the mixer writes a 64 KB buffer of 64 blocks of 1 KB, and the
//           blocks are queued to the device in order, at most 8 KB ahead
//           of the last one it finished (16-bit). Tried when the ring did
//           not open, on the first start or if blocks were in use before.
// The play position of the block kind is the end of what was queued.
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "sound/snd_local.h"

int snd_blocked = 0;

namespace {

constexpr int WAV_BUFFERS = 64;
constexpr int WAV_MASK = WAV_BUFFERS - 1;
constexpr int WAV_BUFFER_SIZE = 1024;
constexpr int RING_BYTES = 65536;

const audio_family_t* family = Audio_FindFamily("sdl");
const audio_driver_t* device = &audio_null_ring;
bool dsound_init = false;  // the ring kind is open
bool wav_init = false;     // the block kind is open
bool wavonly = false;
bool snd_firsttime = true;
bool snd_isdirect = false;
bool snd_iswave = false;
int ring_start = 0;
int sample16 = 0;
std::vector<uint8_t> wave_memory;
int snd_sent = 0;
int snd_completed = 0;

int OutputRate() {
  if (s_khz.value == 44) return 44100;
  if (s_khz.value == 22) return 22050;
  return 11025;
}

void SetFormat(int samples) {
  shm.channels = 2;
  shm.samplebits = 16;
  shm.speed = OutputRate();
  shm.samples = samples;
  shm.samplepos = 0;
  shm.submission_chunk = 1;
  sample16 = shm.samplebits / 8 - 1;
}

bool TryOpen(const audio_driver_t* driver, int ring_bytes) {
  if (!driver || !driver->Available()) return false;
  audio_spec_t spec;
  spec.rate = OutputRate();
  spec.channels = 2;
  spec.bits = 16;
  spec.ring_bytes = ring_bytes;
  std::string error;
  if (!driver->Open(&spec, &error)) {
    Com_DevPrint("%s: %s\n", driver->description, error.c_str());
    return false;
  }
  device = driver;
  return true;
}

bool SNDDMA_InitDirect() {
  if (!family || !TryOpen(family->ring, RING_BYTES)) return false;
  SetFormat(RING_BYTES / 2);
  // Silence the whole ring before it plays, then measure positions from
  // where it starts.
  device->Start();
  if (uint8_t* p = device->Lock()) {
    std::memset(p, 0, RING_BYTES);
    device->Unlock();
  }
  device->Stop();
  ring_start = device->Position();
  device->SetMuted(snd_blocked > 0);
  device->Start();
  shm.buffer = device->Lock();
  device->Unlock();
  dsound_init = true;
  return true;
}

bool SNDDMA_InitWav() {
  if (!family || !TryOpen(family->blocks, 0)) return false;
  SetFormat(WAV_BUFFERS * WAV_BUFFER_SIZE / 2);
  wave_memory.assign(WAV_BUFFERS * WAV_BUFFER_SIZE, 0);
  shm.buffer = wave_memory.data();
  snd_sent = 0;
  snd_completed = 0;
  wav_init = true;
  return true;
}

}  // namespace

bool S_SetDeviceFamily(const char* name) {
  const audio_family_t* f = Audio_FindFamily(name);
  if (!f) return false;
  family = f;
  return true;
}

bool SNDDMA_Init() {
  if (COM_CheckParm("-wavonly")) wavonly = true;
  dsound_init = wav_init = false;
  if (!wavonly && (snd_firsttime || snd_isdirect)) {
    if (SNDDMA_InitDirect()) {
      snd_isdirect = true;
      Com_Print("DirectSound initialized\n");
    } else {
      snd_isdirect = false;
      Com_Print("DirectSound failed to init\n");
    }
  }
  if (!dsound_init && (snd_firsttime || snd_iswave)) {
    snd_iswave = SNDDMA_InitWav();
    if (snd_iswave) {
      if (snd_firsttime) Com_Print("Wave sound initialized\n");
    } else {
      Com_Print("Wave sound failed to init\n");
    }
  }
  snd_firsttime = false;
  return dsound_init || wav_init;
}

int SNDDMA_GetDMAPos() {
  int64_t s = 0;
  if (dsound_init) s = device->Position() - ring_start;
  else if (wav_init) s = int64_t{snd_sent} * WAV_BUFFER_SIZE;
  s >>= sample16;
  s &= shm.samples - 1;
  shm.samplepos = static_cast<int>(s);
  return shm.samplepos;
}

bool SNDDMA_BeginPainting() {
  if (dsound_init) {
    shm.buffer = device->Lock();
    return shm.buffer != nullptr;
  }
  return wav_init;
}

void SNDDMA_EndPainting() {
  if (dsound_init) device->Unlock();
}

void SNDDMA_KeepPlaying() {
  if (dsound_init && !device->IsPlaying()) device->Start();
}

void SNDDMA_Submit() {
  if (!wav_init) return;
  // Block k is done once the device has consumed k + 1 blocks' bytes.
  const int64_t consumed = device->Consumed();
  for (;;) {
    if (snd_completed == snd_sent) {
      Com_DevPrint("Sound overrun\n");
      break;
    }
    if (consumed < (int64_t{snd_completed} + 1) * WAV_BUFFER_SIZE) break;
    ++snd_completed;
  }
  while (((snd_sent - snd_completed) >> sample16) < 4) {
    const uint8_t* block = wave_memory.data() + static_cast<size_t>(snd_sent & WAV_MASK) * WAV_BUFFER_SIZE;
    if (!device->Write(block, WAV_BUFFER_SIZE)) {
      Com_Print("Failed to write block to device\n");
      S_Shutdown();
      return;
    }
    ++snd_sent;
  }
}

void SNDDMA_Shutdown() {
  device->Close();
  device = &audio_null_ring;
  dsound_init = wav_init = false;
  wave_memory.clear();
  shm.buffer = nullptr;
}

bool SNDDMA_IsRing() { return dsound_init; }

void SNDDMA_ResetForTests() {
  SNDDMA_Shutdown();
  family = Audio_FindFamily("sdl");
  wavonly = false;
  snd_firsttime = true;
  snd_isdirect = snd_iswave = false;
  snd_sent = snd_completed = 0;
}

void S_BlockSound() {
  if (++snd_blocked != 1) return;
  if (wav_init) device->Reset();
  if (dsound_init) device->SetMuted(true);
}

void S_UnblockSound() {
  if (snd_blocked == 0) return;
  if (--snd_blocked == 0 && dsound_init) device->SetMuted(false);
}

void S_ClearBuffer() {
  if (!sound_started || (!wav_init && !dsound_init)) return;
  const int clear = shm.samplebits == 8 ? 0x80 : 0;
  const size_t bytes = static_cast<size_t>(shm.samples) * static_cast<size_t>(shm.samplebits / 8);
  if (wav_init) {
    std::memset(wave_memory.data(), clear, bytes);
    return;
  }
  if (uint8_t* p = device->Lock()) {
    std::memset(p, clear, bytes);
    device->Unlock();
  }
}

const char* DSErrorName(int code) {
  switch (code) {
    case DSERR_INVALIDPARAM: return "DSERR_INVALIDPARAM";
    case DSERR_INVALIDCALL: return "DSERR_INVALIDCALLS";
    case DSERR_PRIOLEVELNEEDED: return "DSERR_PRIOLEVELNEEDED";
    case DSERR_BUFFERLOST: return "DSERR_BUFFERLOST";
    default: return "unknown";
  }
}
