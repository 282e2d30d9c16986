// The SDL back ends under SDL's headless drivers: both kinds open, the
// device's clock runs in real time, and the disk driver records what was
// mixed. Skipped, with the reason, only when SDL cannot open the driver.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "tests/sound/sound_fixture.h"

namespace sound_test {
namespace {

class SdlTest : public SoundTest, public ::testing::WithParamInterface<std::tuple<std::string, bool>> {
 protected:
  void TearDown() override {
    SoundTest::TearDown();
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
  }
};

TEST_P(SdlTest, OpensAndPlaysInRealTime) {
  const std::string driver = std::get<0>(GetParam());
  const bool wavonly = std::get<1>(GetParam());
  const std::string raw = dir.path() + "/out.raw";
  setenv("SDL_AUDIODRIVER", driver.c_str(), 1);
  setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
  std::vector<std::string> args;
  if (wavonly) args.push_back("-wavonly");
  Start(args, 8 << 20, "sdl");
  if (!S_IsStarted()) GTEST_SKIP() << "SDL could not open its \"" << driver << "\" audio driver";
  EXPECT_EQ(Audio_SdlDriverName(), driver);
  EXPECT_EQ(SNDDMA_IsRing(), !wavonly);
  Cvar_Set(&s_volume, "1");
  WriteSound("tone.wav", Wav(Constant(22050, 12000)));
  S_StartSound(1, 1, S_PrecacheSound("tone.wav"), origin, 1, 0);
  const auto begin = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - begin < std::chrono::milliseconds(600)) {
    S_Update(origin, forward, right, up);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A device that plays moves the clock on: at least a tenth of a second.
  EXPECT_GT(soundtime, 2205);
  EXPECT_GE(paintedtime, soundtime);
  S_Shutdown();
  if (driver == "disk") {
    const std::string bytes = testsupport::ReadFile(raw);
    ASSERT_GE(bytes.size(), 4000u);
    bool heard = false;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
      int16_t v;
      std::memcpy(&v, bytes.data() + i, 2);
      if (v == (12000 * 255) >> 8) heard = true;
    }
    EXPECT_TRUE(heard);
  }
}

INSTANTIATE_TEST_SUITE_P(Drivers, SdlTest,
                         ::testing::Combine(::testing::Values(std::string("dummy"), std::string("disk")), ::testing::Bool()),
                         [](const auto& info) {
                           return std::get<0>(info.param) + (std::get<1>(info.param) ? "_blocks" : "_ring");
                         });

}  // namespace
}  // namespace sound_test
