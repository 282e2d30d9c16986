// The device layer on the capture device: the order in which the two kinds
// are tried and remembered across restarts, the output rate, the block
// queue's limit, failures, blocking while the window is inactive, and
// snd_restart.
#include "core/cmd.h"
#include "tests/sound/sound_fixture.h"

using testsupport::Exec;
using testsupport::Prints;

namespace sound_test {
namespace {

// The refusal flags take effect through BeforeInit, so a test sets them before it calls Start. For
// a restart they are changed with AudioCapture_SetRefuse directly.
class DeviceTest : public SoundTest {
 protected:
  bool refuse_ring = false, refuse_blocks = false;
  void BeforeInit() override { AudioCapture_SetRefuse(refuse_ring, refuse_blocks); }
  // A constant sample lets one number stand for each frame of the mix. The 30000 frames outlast
  // the longest run here, 9000 frames in the blocking test, so silence there cannot be the sound's
  // own end.
  sfx_t* Tone() {
    WriteSound("dc.wav", Wav(Constant(30000, 1000)));
    return S_PrecacheSound("dc.wav");
  }
};

std::string Lines(const std::string& prints, const char* keep) {
  std::string out;
  size_t start = 0;
  while (start < prints.size()) {
    size_t end = prints.find('\n', start);
    // A last line without a newline runs to the end of the text; start then becomes size + 1 and
    // the loop ends. The line is returned with a newline added.
    if (end == std::string::npos) end = prints.size();
    std::string line = prints.substr(start, end - start);
    if (line.find(keep) != std::string::npos) out += line + "\n";
    start = end + 1;
  }
  return out;
}

TEST_F(DeviceTest, KindsAreTriedInOrderAndRememberedAcrossRestarts) {
  struct case_t {
    const char* what;
    std::vector<std::string> args;
    bool refuse_ring, refuse_blocks;
    const char* first_log;
    const char* first_prints;
    bool refuse_ring_later;  // at the restart
    // The restart tries just the kind that opened at first. A ring that is now refused logs r-
    // with no b after it, and sound stays off; a start that fell back to blocks logs b+ without
    // trying the ring; if nothing opened, nothing is tried.
    const char* restart_log;
    const char* restart_prints;
    bool started_after;
  };
  const case_t cases[] = {
      {"ring opens", {}, false, false, "r+", "DirectSound initialized\n", false, "r+", "DirectSound initialized\n", true},
      {"ring fails at the restart", {}, false, false, "r+", "DirectSound initialized\n", true, "r-",
       "DirectSound failed to init\n", false},
      {"-wavonly never tries the ring", {"-wavonly"}, false, false, "b+", "Wave sound initialized\n", false, "b+", "", true},
      {"ring refused, blocks used", {}, true, false, "r-b+", "DirectSound failed to init\nWave sound initialized\n",
       false, "b+", "", true},
      {"nothing opens", {}, true, true, "r-b-", "DirectSound failed to init\nWave sound failed to init\n", false, "",
       "", false},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.what);
    refuse_ring = c.refuse_ring;
    refuse_blocks = c.refuse_blocks;
    Start(c.args);
    EXPECT_EQ(AudioCapture_OpenLog(), c.first_log);
    EXPECT_EQ(Lines(Prints(), "init"), c.first_prints);
    // Empties the log, so that restart_log holds the restart's attempts alone.
    AudioCapture_Reset();
    AudioCapture_SetRefuse(c.refuse_ring_later, c.refuse_blocks);
    EXPECT_EQ(Lines(Exec("snd_restart\n"), "init"), c.restart_prints);
    EXPECT_EQ(AudioCapture_OpenLog(), c.restart_log);
    EXPECT_EQ(S_IsStarted(), c.started_after);
    // Each case needs a fresh start, so it is torn down by hand. GoogleTest calls TearDown once
    // more after the body, which therefore has to bear a second call.
    TearDown();
  }
}

TEST_F(DeviceTest, OutputRateFollowsSKhz) {
  // A value that is not one of the known rates, here 48, gives 11025.
  const std::pair<const char*, int> cases[] = {{"44", 44100}, {"22", 22050}, {"11", 11025}, {"48", 11025}};
  for (const auto& [khz, rate] : cases) {
    SCOPED_TRACE(khz);
    Start();
    Cvar_Set(&s_khz, khz);
    testsupport::ClearPrints();
    S_Restart();
    audio_spec_t spec;
    ASSERT_TRUE(AudioCapture_Spec(&spec));
    EXPECT_EQ(spec.rate, rate);
    EXPECT_EQ(spec.channels, 2);
    EXPECT_EQ(spec.bits, 16);
    EXPECT_EQ(shm.speed, rate);
    TearDown();
  }
}

TEST_F(DeviceTest, BlockQueueStaysWithinEightBlocks) {
  Start({"-wavonly"});
  Cvar_Set(&developer, "1");
  Cvar_Set(&s_volume, "1");
  ASSERT_TRUE(S_IsStarted());
  sfx_t* sfx = Tone();
  testsupport::ClearPrints();
  S_StartSound(1, 1, sfx, origin, 1, 0);
  S_Update(origin, forward, right, up);
  EXPECT_EQ(AudioCapture_Queued(), 8 * 1024);
  EXPECT_NE(Prints().find("Sound overrun\n"), std::string::npos);  // nothing was queued yet
  for (int i = 0; i < 20; ++i) {
    AudioCapture_Advance(300);
    S_Update(origin, forward, right, up);
    ASSERT_LE(AudioCapture_Queued(), 8 * 1024);
    // The lower bound shows that updates refill the queue: twenty advances with no new blocks
    // would drain it below half.
    ASSERT_GT(AudioCapture_Queued(), 4 * 1024);
  }
  // What was queued is the mix.
  std::vector<int16_t> out = AudioCapture_Take();
  // Full volume is 255 and the mixer shifts by 8, so 1000 comes out as 255000 >> 8 = 996.
  EXPECT_EQ(Left(out, 3000), (1000 * 255) >> 8);
  EXPECT_EQ(Right(out, 3000), (1000 * 255) >> 8);
}

TEST_F(DeviceTest, AFailedBlockWriteShutsSoundDown) {
  Start({"-wavonly"});
  ASSERT_TRUE(S_IsStarted());
  AudioCapture_FailWrites(true);
  testsupport::ClearPrints();
  S_Update(origin, forward, right, up);
  EXPECT_EQ(Prints(), "Failed to write block to device\n");
  EXPECT_FALSE(S_IsStarted());
}

TEST_F(DeviceTest, BlockedOutputIsSilentAndResumesAtThePlayPosition) {
  Start();
  Cvar_Set(&s_volume, "1");
  sfx_t* sfx = Tone();
  S_StartSound(1, 1, sfx, origin, 1, 0);
  EXPECT_EQ(Left(Run(1000), 900), 996);
  S_BlockSound();
  S_BlockSound();  // nests
  std::vector<int16_t> out = Run(4000);
  // Silence is required from frame 0, although the mixer had already painted ahead: blocking has
  // to clear what the ring still holds.
  for (size_t i = 0; i < 4000; ++i) ASSERT_EQ(Left(out, i), 0) << i;
  S_UnblockSound();
  out = Run(1000);
  EXPECT_EQ(Left(out, 500), 0);  // still blocked once
  S_UnblockSound();
  // Mixing picks up at the device's position: the ring ahead was mixed
  // before the block, after it the sound plays on at once.
  const int before = soundtime;
  out = Run(3000);
  EXPECT_EQ(Left(out, 2900), 996);
  EXPECT_EQ(paintedtime - soundtime, 2205);
  // The clock has to keep up while blocked. Had it stood still for those 5000 frames, it would now
  // jump by 8000 instead of 3000.
  EXPECT_EQ(soundtime - before, 3000);
  S_UnblockSound();  // more unblocks than blocks change nothing
  EXPECT_EQ(snd_blocked, 0);
}

TEST_F(DeviceTest, BlockingABlockDeviceDropsItsQueue) {
  Start({"-wavonly"});
  S_Update(origin, forward, right, up);
  ASSERT_EQ(AudioCapture_Queued(), 8 * 1024);
  S_BlockSound();
  // The queue is empty at once, before any S_Update runs.
  EXPECT_EQ(AudioCapture_Queued(), 0);
  S_Update(origin, forward, right, up);
  EXPECT_EQ(AudioCapture_Queued(), 0);  // nothing is sent while blocked
  S_UnblockSound();
  S_Update(origin, forward, right, up);
  EXPECT_EQ(AudioCapture_Queued(), 8 * 1024);
}

TEST_F(DeviceTest, SndRestartReopensDropsSamplesAndTellsTheClient) {
  Start();
  sfx_t* sfx = Tone();
  ASSERT_NE(sfx->cache.data, nullptr);
  // The lambda captures nothing, so the flag it writes is static. It is cleared by assignment
  // because a static keeps its value if the test is repeated in one process.
  static bool started_when_told;
  started_when_told = false;
  snd_client.Restarted = [] { started_when_told = S_IsStarted(); };
  AudioCapture_Reset();
  Exec("snd_restart\n");
  EXPECT_EQ(AudioCapture_OpenLog(), "r+");
  // The samples are gone but the sfx_t itself stays valid, so pointers held across a restart can
  // still be used.
  EXPECT_EQ(sfx->cache.data, nullptr);
  EXPECT_TRUE(started_when_told);
  EXPECT_EQ(Exec("soundlist\n"), "Total resident: 0\n");
  // The table survives: the effect loads again when next used.
  S_StartSound(50, 1, sfx, origin, 1, 0);
  EXPECT_NE(sfx->cache.data, nullptr);
}

}  // namespace
}  // namespace sound_test
