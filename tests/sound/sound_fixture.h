// Shared by the sound tests: the core and file system over a scratch game
// tree, the sound system on the capture device, WAV files made in code,
// and a mixer loop that plays the device in steps.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/fs.h"
#include "core/mathlib.h"
#include "platform/audio.h"
#include "sound/snd_local.h"
#include "sound/sound.h"
#include "tests/support/testsupport.h"
#include "tools/sfx/sfx.h"

namespace sound_test {

// A point to pass where a vec3_t is expected, for the length of a call.
struct pos_t {
  vec3_t v;
  operator const float*() const { return v; }
};
inline pos_t At(float x, float y, float z) { return pos_t{{x, y, z}}; }

inline std::string Bytes(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

// A WAV through the project's writer.
inline std::string Wav(const std::vector<int16_t>& values, int rate = 22050, int bits = 16, int loopstart = -1,
                       int channels = 1) {
  sfx_wav_spec_t spec;
  spec.rate = rate;
  spec.bits = bits;
  spec.loopstart = loopstart;
  spec.channels = channels;
  return Bytes(Sfx_WriteWav(values, spec));
}

inline std::vector<int16_t> Constant(int n, int16_t v) { return std::vector<int16_t>(static_cast<size_t>(n), v); }

// Distinct values, so that a skipped or repeated frame shows.
inline std::vector<int16_t> Ramp(int n) {
  std::vector<int16_t> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = static_cast<int16_t>((i * 37) % 20000 - 10000);
  return v;
}

class SoundTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  // The listener looks along +x; its right is -y, so +y is to its left.
  vec3_t origin{0, 0, 0}, forward{1, 0, 0}, right{0, -1, 0}, up{0, 0, 1};

  // Starts the core over the scratch tree and sound on `family`.
  void Start(std::vector<std::string> extra = {}, int hunk = 8 << 20, const char* family = "capture") {
    std::vector<std::string> args = {"", "-basedir", dir.path()};
    args.insert(args.end(), extra.begin(), extra.end());
    testsupport::CoreInit(args, hunk);
    Cvar_Set(&developer, "0");  // a variable outlives the case that set it
    FS_InitSearchPaths();
    CDAudio_ResetForTests();
    S_ResetForTests();
    AudioCapture_Reset();
    S_SetDeviceFamily(family);
    BeforeInit();
    S_Init();
  }
  // Runs between the reset and S_Init (variables set by a test's "config").
  virtual void BeforeInit() {}

  void TearDown() override {
    CDAudio_ResetForTests();
    S_ResetForTests();
    AudioCapture_Reset();
  }

  void WriteSound(const std::string& name, const std::string& wav) { dir.write("ka1/sound/" + name, wav); }

  // Plays `frames` frames of the device in steps, mixing after each step as
  // the client frame would; returns what the device played. With
  // TARNEX_SOUND_CAPTURE naming a folder, each run is also kept there as
  // a WAV file to listen to.
  std::vector<int16_t> Run(int frames, int step = 512) {
    std::vector<int16_t> out;
    S_Update(origin, forward, right, up);
    for (int done = 0; done < frames; done += step) {
      AudioCapture_Advance(std::min(step, frames - done));
      std::vector<int16_t> got = AudioCapture_Take();
      out.insert(out.end(), got.begin(), got.end());
      S_Update(origin, forward, right, up);
    }
    SaveCapture(out);
    return out;
  }

  void SaveCapture(const std::vector<int16_t>& played) {
    const char* folder = std::getenv("TARNEX_SOUND_CAPTURE");
    audio_spec_t spec;
    if (!folder || played.empty() || !AudioCapture_Spec(&spec)) return;
    const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string path = std::string(folder) + "/" + t->test_suite_name() + "." + t->name() + "." +
                             std::to_string(capture_count++) + ".wav";
    sfx_wav_spec_t w;
    w.rate = spec.rate;
    w.channels = spec.channels;
    const std::vector<uint8_t> wav = Sfx_WriteWav(played, w);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(wav.data()),
                                               static_cast<std::streamsize>(wav.size()));
  }
  int capture_count = 0;

  static int Left(const std::vector<int16_t>& s, size_t frame) { return s.at(2 * frame); }
  static int Right(const std::vector<int16_t>& s, size_t frame) { return s.at(2 * frame + 1); }
};

}  // namespace sound_test
