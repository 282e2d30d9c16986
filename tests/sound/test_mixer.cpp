// The mixer heard through the capture device: panning and attenuation by
// the spatialisation formula, loops across their loop point, clipping,
// the mix-ahead distance, the clock's wrap and reset, swapped stereo and
// 8-bit samples.
#include <cmath>

#include "tests/sound/sound_fixture.h"

namespace sound_test {
namespace {

class MixerTest : public SoundTest {
 protected:
  void SetUp() override {
    Start();
    ASSERT_TRUE(S_IsStarted());
    Cvar_Set(&s_volume, "1");  // output value = painted value
  }
  sfx_t* Sound(const std::string& name, const std::vector<int16_t>& v, int loopstart = -1) {
    WriteSound(name, Wav(v, 22050, 16, loopstart));
    return S_PrecacheSound(name.c_str());
  }
};

// Volume in one ear as the formula gives it, in the same float arithmetic.
int EarVolume(const vec3_t pos, float attenuation, float side) {
  vec3_t v{pos[0], pos[1], pos[2]};
  float dist = VectorNormalize(v) * (attenuation / 1000.0f);
  float dot = -v[1];  // right is -y
  int vol = static_cast<int>(255.0f * ((1.0f - dist) * (1.0f + side * dot)));
  return vol < 0 ? 0 : vol;
}

TEST_F(MixerTest, PanningFollowsTheFormula) {
  struct pan_case_t {
    const char* what;
    vec3_t pos;
    float attenuation;
    int left, right;
  };
  const pan_case_t cases[] = {
      {"ahead", {100, 0, 0}, 0, 255, 255},
      {"to the left", {0, 100, 0}, 0, 510, 0},
      {"to the right", {0, -100, 0}, 0, 0, 510},
      {"behind left", {-100, 100, 0}, 0, EarVolume(At(-100, 100, 0), 0, -1), EarVolume(At(-100, 100, 0), 0, 1)},
      {"left, attenuated", {0, 300, 0}, 1, EarVolume(At(0, 300, 0), 1, -1), 0},
  };
  sfx_t* sfx = Sound("dc.wav", Constant(8000, 1000));
  for (const pan_case_t& c : cases) {
    SCOPED_TRACE(c.what);
    S_StopAllSounds(true);
    S_StartSound(50, 1, sfx, c.pos, 1, c.attenuation);
    // Mixing starts where the mixer had got to, up to 2205 frames ahead.
    std::vector<int16_t> out = Run(6000);
    EXPECT_EQ(channels[4].leftvol, c.left);
    EXPECT_EQ(channels[4].rightvol, c.right);
    EXPECT_EQ(Left(out, 5000), (1000 * c.left) >> 8);
    EXPECT_EQ(Right(out, 5000), (1000 * c.right) >> 8);
  }
  EXPECT_GT(cases[3].left, cases[3].right);  // the left ear hears more of a sound on the left
}

TEST_F(MixerTest, AttenuationFallsToSilenceAtTheClipDistance) {
  sfx_t* sfx = Sound("dc.wav", Constant(8000, 10000));
  int last = 1 << 30;
  for (float d : {0.0f, 250.0f, 500.0f, 750.0f, 990.0f}) {
    SCOPED_TRACE(d);
    S_StopAllSounds(true);
    S_StartSound(50, 1, sfx, At(d, 0, 0), 1, 1);
    int heard = Left(Run(4000), 3500);
    EXPECT_LT(heard, last);
    EXPECT_GT(heard, 0);
    last = heard;
  }
  for (float d : {1000.0f, 2000.0f}) {
    SCOPED_TRACE(d);
    S_StopAllSounds(true);
    S_StartSound(50, 1, sfx, At(d, 0, 0), 1, 1);
    EXPECT_EQ(channels[4].sfx, nullptr);  // inaudible: never started
    std::vector<int16_t> out = Run(4000);
    EXPECT_EQ(Left(out, 3500), 0);
    EXPECT_EQ(Right(out, 3500), 0);
  }
  // Without attenuation distance does not matter.
  S_StopAllSounds(true);
  S_StartSound(50, 1, sfx, At(2000, 0, 0), 1, 0);
  EXPECT_EQ(Left(Run(4000), 3500), (10000 * 255) >> 8);
}

TEST_F(MixerTest, LoopPlaysAcrossTheLoopPointWithoutAGap) {
  constexpr int LENGTH = 3000, LOOP = 1200;
  std::vector<int16_t> ramp = Ramp(LENGTH);
  sfx_t* sfx = Sound("loop.wav", ramp, LOOP);
  // The player's own sound: full volume in both ears, no panning.
  S_StartSound(1, 1, sfx, origin, 1, 0);
  std::vector<int16_t> out = Run(4 * LENGTH, 700);
  for (int i = 0; i < 4 * LENGTH; ++i) {
    int src = i < LENGTH ? i : LOOP + (i - LENGTH) % (LENGTH - LOOP);
    int want = (ramp[static_cast<size_t>(src)] * 255) >> 8;
    ASSERT_EQ(Left(out, static_cast<size_t>(i)), want) << "frame " << i;
    ASSERT_EQ(Right(out, static_cast<size_t>(i)), want) << "frame " << i;
  }
}

TEST_F(MixerTest, LoopStartAtTheEndPlaysOnceAndFinishes) {
  sfx_t* sfx = Sound("endloop.wav", Constant(1000, 5000), 1000);
  sfxcache_t* sc = S_LoadSound(sfx);
  ASSERT_NE(sc, nullptr);
  EXPECT_EQ(sc->loopstart, -1);
  S_StartSound(1, 1, sfx, origin, 1, 0);
  std::vector<int16_t> out = Run(4000);
  EXPECT_EQ(Left(out, 999), (5000 * 255) >> 8);
  EXPECT_EQ(Left(out, 1000), 0);
  EXPECT_EQ(channels[4].sfx, nullptr);
}

TEST_F(MixerTest, EightFullScaleSoundsClipInsteadOfWrapping) {
  sfx_t* up_sfx = Sound("up.wav", Constant(8000, 32767));
  sfx_t* down_sfx = Sound("down.wav", Constant(8000, -32768));
  for (sfx_t* sfx : {up_sfx, down_sfx}) {
    S_StopAllSounds(true);
    for (int e = 0; e < 8; ++e) S_StartSound(10 + e, 1, sfx, origin, 1, 0);
    // Identical starts are spread out by up to a tenth of a second.
    std::vector<int16_t> out = Run(6000);
    const int want = sfx == up_sfx ? 32767 : -32768;
    for (size_t i = 2500; i < 5000; ++i) {
      ASSERT_EQ(Left(out, i), want) << i;
      ASSERT_EQ(Right(out, i), want) << i;
    }
  }
}

TEST_F(MixerTest, MixesAheadOfThePlayPositionByMixahead) {
  Run(0);
  EXPECT_EQ(paintedtime - soundtime, 2205);
  Run(5000, 500);
  EXPECT_EQ(soundtime, 5000);
  EXPECT_EQ(paintedtime - soundtime, 2205);
  // Never more than the ring holds.
  Cvar_Set(&s_mixahead, "10");
  Run(0);
  EXPECT_EQ(paintedtime - soundtime, 16384);
}

TEST_F(MixerTest, ClockCountsWrapsAndRestartsBeforeOverflow) {
  sfx_t* sfx = Sound("dc.wav", Constant(8000, 1000));
  Run(40000, 10000);  // the ring of 16384 frames wrapped twice
  EXPECT_EQ(soundtime, 40000);
  S_StartSound(50, 1, sfx, origin, 1, 0);
  paintedtime = PAINTEDTIME_LIMIT + 1;
  Run(20000, 10000);
  EXPECT_LT(paintedtime, 16384 + 16384);
  EXPECT_EQ(channels[4].sfx, nullptr);  // everything stopped with the reset
  EXPECT_EQ(total_channels, FIRST_STATIC_CHANNEL);
}

TEST_F(MixerTest, SwapStereoExchangesTheEars) {
  sfx_t* sfx = Sound("dc.wav", Constant(8000, 1000));
  Cvar_Set(&s_swapstereo, "1");
  S_StartSound(50, 1, sfx, At(0, 100, 0), 1, 0);
  std::vector<int16_t> out = Run(1024);
  EXPECT_EQ(Left(out, 500), 0);
  EXPECT_EQ(Right(out, 500), (1000 * 510) >> 8);
}

TEST_F(MixerTest, EightBitSamplesMixThroughTheScaleTable) {
  Cvar_Set(&s_loadas8bit, "1");
  sfx_t* sfx = Sound("dc.wav", Constant(8000, 64 * 256));
  S_StartSound(1, 1, sfx, origin, 0.5f, 0);  // master 127: row 15
  std::vector<int16_t> out = Run(1024);
  EXPECT_EQ(Left(out, 500), 64 * 15 * 8);
  EXPECT_EQ(SND_Scale(15, 64), 64 * 15 * 8);
  EXPECT_EQ(SND_Scale(31, 0xff), -1 * 31 * 8);  // bytes are signed
}

}  // namespace
}  // namespace sound_test
