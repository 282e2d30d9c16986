// Random bytes as a WAV file: the chunk walk, then the conversion of an
// effect into the cache at the output rate, and the music track's format
// read. A bad file must be refused, never read outside its bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/host.h"
#include "core/hunk.h"
#include "sound/snd_local.h"

namespace {

void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  static std::vector<unsigned char> block(16u << 20);
  Hunk_Setup(block.data(), static_cast<int>(block.size()));
  Host_InitCore();
  host_initialized = true;
  shm.speed = 22050;
  shm.channels = 2;
  shm.samplebits = 16;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Setup();
  std::span<const uint8_t> bytes(data, size);
  const wavinfo_t info = GetWavinfo("fuzz.wav", bytes);
  if (info.channels != 0 && (info.samples < 0 || static_cast<size_t>(info.dataofs) +
                                                      static_cast<size_t>(info.samples) * static_cast<size_t>(info.width) >
                                                  size))
    std::abort();  // the walk must keep the samples inside the file
  static sfx_t sfx{};
  for (bool as8bit : {false, true}) {
    s_loadas8bit.value = as8bit ? 1 : 0;
    if (sfxcache_t* sc = S_ConvertSound(&sfx, bytes)) {
      if (sc->loopstart < -1 || sc->loopstart >= sc->length) std::abort();  // the mixer would spin
      Cache_Free(&sfx.cache);
    }
  }
  wavinfo_t track;
  int64_t len = 0;
  if (Wav_ReadFormat(bytes, static_cast<int64_t>(size), &track, &len) &&
      (len < 0 || track.dataofs + len > static_cast<int64_t>(size)))
    std::abort();
  return 0;
}
