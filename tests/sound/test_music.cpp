// Music from track files: playing a track to its end and its notice,
// looping, pause and resume, remapping, the bgmvolume switch, bad and data
// tracks, the door, formats, and music without a sound device.
#include <chrono>
#include <thread>

#include "core/cmd.h"
#include "sound/cd_tracks.h"
#include "tests/sound/sound_fixture.h"

using testsupport::Exec;
using testsupport::Prints;

namespace sound_test {
namespace {

// Tests write their track files before StartMusic, because CDAudio_Init looks for the disc. Frames
// are then painted directly, without S_Update, so a test decides exactly how far a track has
// played.
class MusicTest : public SoundTest {
 protected:
  void WriteTrack(int n, const std::string& wav) {
    char name[32];
    std::snprintf(name, sizeof name, "ka1/music/track%02d.wav", n);
    dir.write(name, wav);
  }
  // Sound on the capture device, music on, the volume switch settled.
  void StartMusic(std::vector<std::string> extra = {}) {
    extra.push_back("-cdaudio");
    Start(extra);
    Cvar_Set(&s_volume, "1");
    ASSERT_EQ(CDAudio_Init(), 0);
    CDAudio_Update();
    testsupport::ClearPrints();
  }
  // Mixes up to `frames` more painted frames and plays them.
  std::vector<int16_t> Paint(int frames) {
    // S_PaintChannels takes an absolute end time, hence the sum. Painting and playing the same
    // number of frames keeps the two positions together, so index 0 of the result is the first
    // frame painted by this call. An S_Update in between would mix ahead and shift the result.
    S_PaintChannels(paintedtime + frames);
    AudioCapture_Advance(frames);
    return AudioCapture_Take();
  }
};

TEST_F(MusicTest, ATrackPlaysToItsEndAndSaysSo) {
  const std::vector<int16_t> ramp = Ramp(3000);
  WriteTrack(1, Wav(ramp));
  StartMusic();
  Exec("cd play 1\n");
  EXPECT_EQ(Exec("cd info\n"), "1 tracks\nCurrently playing track 1\nVolume is 1.000000\n");
  // One frame short of the track's 3000, so no notice may be waiting yet. The next 1001 frames
  // cross the end and add 1000 frames of silence.
  std::vector<int16_t> out = Paint(2999);
  int notice = 0, device = 0;
  EXPECT_FALSE(CDTracks_TakeNotice(&notice, &device));
  std::vector<int16_t> rest = Paint(1001);
  out.insert(out.end(), rest.begin(), rest.end());
  ASSERT_TRUE(CDTracks_TakeNotice(&notice, &device));  // after exactly the track's frames
  EXPECT_EQ(notice, CD_NOTIFY_SUCCESSFUL);
  EXPECT_EQ(device, CD_DEVICE_ID);
  for (size_t i = 0; i < 4000; ++i) {
    // Music is expected at its exact sample values, without the 255/256 loss that a sound effect
    // at full volume has.
    const int want = i < 3000 ? ramp[i] : 0;
    ASSERT_EQ(Left(out, i), want) << i;
    ASSERT_EQ(Right(out, i), want) << i;
  }
  // The notice changes the state only when it is handled: after this call cd info no longer lists
  // a track.
  EXPECT_TRUE(CDAudio_MessageHandler(notice, device));
  EXPECT_EQ(Exec("cd info\n"), "1 tracks\nVolume is 1.000000\n");
}

TEST_F(MusicTest, ALoopingTrackStartsAgainAndOtherDevicesAreNotHandled) {
  WriteTrack(1, Wav(Ramp(3000)));
  StartMusic();
  Exec("cd loop 1\n");
  // The track ends at frame 3000 and the mixer does not repeat it by itself; the end notice waits
  // until CDAudio_Update takes it.
  Paint(3500);
  // A notice for another device returns false and must leave the looping track alone, as the
  // restart below shows.
  EXPECT_FALSE(CDAudio_MessageHandler(CD_NOTIFY_SUCCESSFUL, CD_DEVICE_ID + 1));
  CDAudio_Update();  // takes the end notice and plays the track again
  EXPECT_EQ(Exec("cd info\n"), "1 tracks\nCurrently looping track 1\nVolume is 1.000000\n");
  std::vector<int16_t> out = Paint(100);
  EXPECT_EQ(Left(out, 10), Ramp(3000)[10]);
}

TEST_F(MusicTest, RemapChoosesThePhysicalTrackOnce) {
  // Track n holds the constant n * 1000, so one sample tells which file is playing.
  for (int n = 1; n <= 5; ++n) WriteTrack(n, Wav(Constant(2000, static_cast<int16_t>(n * 1000))));
  StartMusic();
  // The arguments are the new numbers for tracks 1, 2 and so on. Tracks 3 to 5 keep their own
  // numbers and are missing from the list.
  Exec("cd remap 5 4\n");
  EXPECT_EQ(Exec("cd remap\n"), "  1 -> 5\n  2 -> 4\n");
  CDAudio_Play(1, false);
  EXPECT_EQ(Left(Paint(100), 50), 5000);
  CDAudio_Play(2, false);
  EXPECT_EQ(Exec("cd info\n"), "5 tracks\nCurrently playing track 4\nVolume is 1.000000\n");
  // 1 -> 2 and 2 -> 3: a looping 1 plays 2, and plays 2 again at its end.
  Exec("cd reset\ncd remap 2 3\n");
  CDAudio_Play(1, true);
  Paint(2500);
  CDAudio_Update();
  EXPECT_EQ(Exec("cd info\n"), "5 tracks\nCurrently looping track 2\nVolume is 1.000000\n");
  // Remapping again at the loop would turn 2 into 3 and give 3000 here.
  EXPECT_EQ(Left(Paint(100), 50), 2000);
}

TEST_F(MusicTest, PauseKeepsThePlaceAndResumeGoesOn) {
  const std::vector<int16_t> ramp = Ramp(6000);
  WriteTrack(1, Wav(ramp));
  StartMusic();
  Exec("cd play 1\n");
  Paint(1000);
  Exec("cd pause\n");
  EXPECT_EQ(Exec("cd info\n"), "1 tracks\nPaused playing track 1\nVolume is 1.000000\n");
  std::vector<int16_t> out = Paint(1000);
  EXPECT_EQ(Left(out, 500), 0);
  Exec("cd resume\n");
  out = Paint(1000);
  // The 1000 frames painted during the pause use up none of the track: output frame 0 is
  // ramp[1000], the one after the last heard.
  for (size_t i = 0; i < 1000; ++i) ASSERT_EQ(Left(out, i), ramp[1000 + i]) << i;
}

TEST_F(MusicTest, BgmvolumeActsAsASwitch) {
  WriteTrack(1, Wav(Ramp(20000)));
  StartMusic();
  Exec("cd play 1\n");
  Cvar_Set(&bgmvolume, "0.3");
  CDAudio_Update();
  EXPECT_EQ(bgmvolume.string, "0");
  EXPECT_EQ(Exec("cd info\n"), "1 tracks\nPaused playing track 1\nVolume is 0.000000\n");
  // The same 0.3 now has the opposite effect. A value that differs from the current setting flips
  // the switch: from 1 it becomes 0 and pauses the track, from 0 it becomes 1 and resumes it.
  Cvar_Set(&bgmvolume, "0.3");
  CDAudio_Update();
  EXPECT_EQ(bgmvolume.string, "1");
  EXPECT_EQ(Exec("cd info\n"), "1 tracks\nCurrently playing track 1\nVolume is 1.000000\n");
}

TEST_F(MusicTest, BadAndDataTracksPlayNothing) {
  // The highest number sets the track count, so these files make 12 tracks. Track 2 is a gap
  // within the range and is reported like the unreadable track 4, as not audio, rather than as a
  // bad number.
  for (int n : {1, 3, 12}) WriteTrack(n, Wav(Constant(500, 100)));
  WriteTrack(4, "not a wave file");
  StartMusic();
  Cvar_Set(&developer, "1");
  struct case_t {
    const char* command;
    const char* prints;
  };
  const case_t cases[] = {
      {"cd play 99\n", "CDAudio: Bad track number 99.\n"},
      {"cd play 150\n", "CDAudio: Bad track number 150.\n"},  // refused before the remap table is read
      {"cd play 0\n", "CDAudio: Bad track number 0.\n"},
      {"cd play 2\n", "CDAudio: track 2 is not audio\n"},
      {"cd play 4\n", "CDAudio: track 4 is not audio\n"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(Exec(c.command), c.prints);
    EXPECT_EQ(Exec("cd info\n"), "12 tracks\nVolume is 1.000000\n");
  }
  testsupport::ClearPrints();
  CDAudio_Play(1000, false);  // a number from outside, far out of range
  EXPECT_EQ(Prints(), "CDAudio: Bad track number 1000.\n");
}

TEST_F(MusicTest, EjectOpensTheDoorUntilClose) {
  WriteTrack(1, Wav(Ramp(20000)));
  StartMusic();
  Exec("cd play 1\n");
  Exec("cd eject\n");
  EXPECT_EQ(Exec("cd play 1\n"), "No CD in player.\n");
  EXPECT_EQ(Exec("cd info\n"), "No CD in player.\n");
  // The track is far from its end, so silence means that ejecting took it out of the mix.
  EXPECT_EQ(Left(Paint(100), 50), 0);
  Exec("cd close\ncd play 1\n");
  EXPECT_EQ(Exec("cd info\n"), "1 tracks\nCurrently playing track 1\nVolume is 1.000000\n");
}

TEST_F(MusicTest, NoTrackFilesIsNoDisc) {
  Start({"-cdaudio"});
  testsupport::ClearPrints();
  // A missing disc is not a failure: the result is still 0, and commands answer with the message.
  // The -1 below is for music that was not asked for.
  EXPECT_EQ(CDAudio_Init(), 0);
  EXPECT_EQ(Prints(), "CDAudio_Init: No CD in player.\n");
  EXPECT_EQ(Exec("cd play 1\n"), "No CD in player.\n");
  // Without -cdaudio there is no music at all.
  TearDown();
  Start();
  EXPECT_EQ(CDAudio_Init(), -1);
}

TEST_F(MusicTest, StereoEightBitTracksAtOtherRatesAreConverted) {
  // 11025 Hz stereo, 8-bit: left rises, right falls; each frame twice.
  std::vector<int16_t> v;
  for (int i = 0; i < 1000; ++i) {
    // Both channels are multiples of 256, so they survive the 8-bit file unchanged. Their periods,
    // 256 and 100 frames, differ, so exchanged ears or a slipped frame would show.
    v.push_back(static_cast<int16_t>((i % 256) * 256 - 128 * 256));
    v.push_back(static_cast<int16_t>(-(i % 100) * 256));
  }
  WriteTrack(1, Wav(v, 11025, 8, -1, 2));
  WriteTrack(2, Wav(Constant(2000, 700), 44100));  // mono at 44100: every other frame, both ears
  StartMusic();
  Exec("cd play 1\n");
  std::vector<int16_t> out = Paint(400);
  for (size_t i = 0; i < 400; ++i) {
    // The mix runs at 22050, twice the track's rate, so output frames 6 and 7 both take source
    // frame 3, which is v[6] on the left and v[7] on the right.
    ASSERT_EQ(Left(out, i), v[2 * (i / 2)] & ~0xff) << i;
    ASSERT_EQ(Right(out, i), v[2 * (i / 2) + 1] & ~0xff) << i;
  }
  Exec("cd play 2\n");
  out = Paint(1200);
  EXPECT_EQ(Left(out, 500), 700);
  EXPECT_EQ(Right(out, 500), 700);
  EXPECT_EQ(Left(out, 1100), 0);  // 2000 frames at 44100 are 1000 here
}

TEST_F(MusicTest, WithoutASoundDeviceTracksStillEnd) {
  WriteTrack(1, Wav(Constant(1100, 100)));  // 50 ms
  StartMusic({"-nosound"});
  ASSERT_FALSE(S_IsStarted());
  Exec("cd play 1\n");
  EXPECT_EQ(Exec("cd info\n"), "1 tracks\nCurrently playing track 1\nVolume is 1.000000\n");
  // With no device nothing is painted, so the end has to come from elapsed time. 1100 frames at
  // 22050 last about 50 ms, and 120 ms is well past that.
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  CDAudio_Update();
  EXPECT_EQ(Exec("cd info\n"), "1 tracks\nVolume is 1.000000\n");
}

}  // namespace
}  // namespace sound_test
