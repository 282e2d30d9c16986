// The mixer's cost: 32 playing channels mixed and transferred at 44.1 kHz,
// reported as the share of one core that real-time output takes; and the
// load of a one-second 11025 Hz sound converted to 44.1 kHz.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/fs.h"
#include "core/host.h"
#include "core/hunk.h"
#include "platform/audio.h"
#include "sound/snd_local.h"
#include "sound/sound.h"
#include "tools/sfx/sfx.h"

namespace {

constexpr int RATE = 44100;

std::vector<uint8_t> hunk;
std::string basedir;

void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  std::string tmpl = (std::filesystem::temp_directory_path() / "tarnex-bench-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) std::abort();
  basedir = tmpl;
  std::filesystem::create_directories(basedir + "/ka1/sound/bench");
  static std::vector<const char*> argv = {"", "-basedir", basedir.c_str()};
  COM_InitArgv(static_cast<int>(argv.size()), argv.data());
  hunk.resize(32u << 20);
  Hunk_Setup(hunk.data(), static_cast<int>(hunk.size()));
  Host_InitCore();
  host_initialized = true;
  FS_InitSearchPaths();
  // Sound at 44.1 kHz on the capture device, which never waits.
  S_SetDeviceFamily("capture");
  s_khz.string = "44";
  s_khz.value = 44;
  S_Init();
  if (!S_IsStarted()) std::abort();
  Cvar_Set(&s_khz, "44");
  S_Restart();
  if (shm.speed != RATE) std::abort();
}

void WriteFile(const std::string& rel, const std::vector<uint8_t>& bytes) {
  std::ofstream f(basedir + "/ka1/" + rel, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A looped tone with values that keep every channel audible.
std::vector<uint8_t> Tone(int rate, int seconds, int loopstart) {
  std::vector<int16_t> v(static_cast<size_t>(rate * seconds));
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<int16_t>((static_cast<int>(i) * 97) % 16000 - 8000);
  sfx_wav_spec_t spec;
  spec.rate = rate;
  spec.loopstart = loopstart;
  return Sfx_WriteWav(v, spec);
}

void BM_Mix32Channels(benchmark::State& state) {
  Setup();
  S_StopAllSounds(true);
  // 8 dynamic channels and 24 static ones, each its own effect so that
  // none is merged away, spread round the listener.
  for (int i = 0; i < 32; ++i) {
    const std::string name = "bench/tone" + std::to_string(i) + ".wav";
    WriteFile("sound/" + name, Tone(RATE, 1, 0));
    sfx_t* sfx = S_PrecacheSound(name.c_str());
    vec3_t pos{static_cast<float>(100 + 10 * i), static_cast<float>(20 * i - 300), 0};
    if (i < 8) S_StartSound(100 + i, 1, sfx, pos, 1, 1);
    else S_StaticSound(sfx, pos, 200, 1);
  }
  int playing = 0;
  for (int i = 0; i < total_channels; ++i)
    if (channels[i].sfx && (channels[i].leftvol || channels[i].rightvol)) ++playing;
  if (playing != 32) state.SkipWithError("not 32 channels playing");
  const std::clock_t cpu_start = std::clock();
  for (auto _ : state) {
    // One second of output, painted and transferred into the ring.
    S_PaintChannels(paintedtime + RATE);
    if (paintedtime > PAINTEDTIME_LIMIT / 2) paintedtime = 0;
  }
  const double cpu = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
  state.counters["channels"] = playing;
  // Processor seconds per second of sound, as a percentage of one core.
  state.counters["pct_of_core"] = 100.0 * cpu / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Mix32Channels)->Unit(benchmark::kMillisecond);

void BM_LoadAndResample11kTo44k(benchmark::State& state) {
  Setup();
  WriteFile("sound/bench/load11k.wav", Tone(11025, 1, -1));
  sfx_t* sfx = S_FindName("bench/load11k.wav");
  for (auto _ : state) {
    if (sfx->cache.data) Cache_Free(&sfx->cache);
    sfxcache_t* sc = S_LoadSound(sfx);
    if (!sc || sc->length != RATE) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(sc);
  }
}
BENCHMARK(BM_LoadAndResample11kTo44k)->Unit(benchmark::kMicrosecond);

}  // namespace
