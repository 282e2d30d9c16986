// Channels: which sound takes which channel (the player's own sounds are
// kept), static sounds and their merging and limits, ambient fades,
// stopping, start-up choices and the sound commands.
#include <set>

#include "core/cmd.h"
#include "tests/sound/sound_fixture.h"

using testsupport::Exec;
using testsupport::Prints;

namespace sound_test {
namespace {

// Each case starts with sound running, both samples loaded and no channel in use. The cases index
// channels directly: 0 to 3 are the ambients, 4 to 11 the dynamic ones, filled from 4 upwards, and
// statics begin at 12.
class ChannelTest : public SoundTest {
 protected:
  void SetUp() override {
    Start();
    ASSERT_TRUE(S_IsStarted());
    WriteSound("long.wav", Wav(Constant(20000, 1000)));
    WriteSound("torch.wav", Wav(Constant(4000, 1000), 22050, 16, 0));
    long_sfx = S_PrecacheSound("long.wav");
    torch = S_PrecacheSound("torch.wav");
    // Several cases compare the printed text exactly, so what start-up printed has to go first.
    testsupport::ClearPrints();
  }
  sfx_t* long_sfx = nullptr;
  sfx_t* torch = nullptr;

  // A multiset, because one entity may hold several channels and the cases count them. A null sfx
  // marks a free channel.
  std::multiset<int> DynamicEntities() {
    std::multiset<int> e;
    for (int i = NUM_AMBIENTS; i < FIRST_STATIC_CHANNEL; ++i)
      if (channels[i].sfx) e.insert(channels[i].entnum);
    return e;
  }
  // Starts a sound now and lets the mixer move on, so that sounds started
  // earlier end earlier.
  void StartAndAdvance(int ent, int chan) {
    // Attenuation 0 keeps distance out of it. The sample lasts 20000 frames and each call moves on
    // by about 100, so a case can fill all eight channels before the first sound ends.
    S_StartSound(ent, chan, long_sfx, origin, 1, 0);
    Run(100, 100);
  }
};

TEST_F(ChannelTest, MonsterSoundsNeverReplaceThePlayersOwn) {
  // Oldest first: the player's sounds are the ones nearest their end.
  for (int c = 1; c <= 4; ++c) StartAndAdvance(1, c);
  // Four monsters fill the remaining dynamic channels, so the next start has to displace
  // something.
  for (int e = 20; e < 24; ++e) StartAndAdvance(e, 1);
  StartAndAdvance(30, 1);  // takes the oldest monster channel
  // Entity 20 is the one missing, although all four of the player's sounds are closer to their
  // end.
  EXPECT_EQ(DynamicEntities(), (std::multiset<int>{1, 1, 1, 1, 21, 22, 23, 30}));
  // Every channel the player's: a monster is not heard at all...
  S_StopAllSounds(true);
  for (int c = 1; c <= 8; ++c) StartAndAdvance(1, c);
  EXPECT_EQ(DynamicEntities(), (std::multiset<int>{1, 1, 1, 1, 1, 1, 1, 1}));
  S_StartSound(40, 1, long_sfx, origin, 1, 0);
  EXPECT_EQ(DynamicEntities().count(40), 0u);
  // ...while the player's next sound replaces the oldest of the player's.
  S_StartSound(1, 9, long_sfx, origin, 1, 0);
  // Channel 9 matches none of the player's channels 1 to 8, so age decides: the first sound
  // started sits in channels[4] and gives way.
  EXPECT_EQ(channels[4].entchannel, 9);
}

TEST_F(ChannelTest, AnEntitysChannelNumberDecidesWhatItReplaces) {
  struct case_t {
    const char* what;
    int first_chan, second_chan;
    bool replaced;
  };
  const case_t cases[] = {
      {"same channel", 3, 3, true},
      {"channel -1 replaces any", 3, -1, true},
      {"another channel", 3, 4, false},
      {"channel 0 never replaces", 0, 0, false},
  };
  // Six other entities and entity 50 take seven of the eight channels, so one stays free and
  // nothing is displaced for want of room. Entity 50 then counts 1 if its second sound took over
  // the first, 2 if it went to the free channel.
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.what);
    S_StopAllSounds(true);
    for (int e = 60; e < 66; ++e) StartAndAdvance(e, 1);  // other channels older
    StartAndAdvance(50, c.first_chan);
    S_StartSound(50, c.second_chan, long_sfx, origin, 1, 0);
    EXPECT_EQ(DynamicEntities().count(50), c.replaced ? 1u : 2u);
  }
}

TEST_F(ChannelTest, SameEffectTwiceInAFrameStartsTheSecondFurtherIn) {
  S_StartSound(50, 1, long_sfx, origin, 1, 0);
  S_StartSound(51, 1, long_sfx, origin, 1, 0);
  EXPECT_EQ(channels[4].pos, 0);
  EXPECT_GE(channels[5].pos, 0);
  // 2205 frames are a tenth of a second at 22050.
  EXPECT_LT(channels[5].pos, 2205);
  // The skipped part comes off the end time: starting at 500 leaves 19500 frames to play.
  EXPECT_EQ(channels[5].end, paintedtime + 20000 - channels[5].pos);
}

TEST_F(ChannelTest, StopSoundFreesOneChannelAndStopAllDropsStatics) {
  S_StartSound(50, 2, long_sfx, origin, 1, 0);
  // Same channel number as entity 50, so the stop below must match the entity as well as the
  // channel.
  S_StartSound(51, 2, long_sfx, origin, 1, 0);
  S_StaticSound(torch, origin, 255, 1);
  S_StopSound(50, 2);
  EXPECT_EQ(DynamicEntities(), (std::multiset<int>{51}));
  EXPECT_EQ(total_channels, FIRST_STATIC_CHANNEL + 1);
  Exec("stopsound\n");
  EXPECT_TRUE(DynamicEntities().empty());
  EXPECT_EQ(total_channels, FIRST_STATIC_CHANNEL);
}

TEST_F(ChannelTest, IdenticalStaticSoundsAreMixedAsOne) {
  // Variables keep their value from case to case, and the level checked at the end holds only at
  // full volume.
  Cvar_Set(&s_volume, "1");
  // Five distances straight ahead give different volumes, equal on left and right.
  for (int i = 0; i < 5; ++i) S_StaticSound(torch, At(100.0f * static_cast<float>(i + 1), 0, 0), 200, 1);
  S_Update(origin, forward, right, up);
  int sum = 0;
  for (int i = 0; i < 5; ++i) {
    // S_Update has already merged the volumes, so each channel's own share is worked out again on
    // a copy, leaving the real channels as the mixer will use them.
    channel_t probe = channels[FIRST_STATIC_CHANNEL + i];
    probe.leftvol = 0;
    SND_Spatialize(&probe);
    sum += probe.leftvol;
  }
  EXPECT_EQ(channels[FIRST_STATIC_CHANNEL].leftvol, sum);
  for (int i = 1; i < 5; ++i) {
    EXPECT_EQ(channels[FIRST_STATIC_CHANNEL + i].leftvol, 0);
    EXPECT_EQ(channels[FIRST_STATIC_CHANNEL + i].rightvol, 0);
  }
  std::vector<int16_t> out = Run(3000);
  // The first channel carries the whole sum. With a sum of 300, for example, the constant sample
  // 1000 plays as 300000 >> 8 = 1171.
  EXPECT_EQ(Left(out, 2500), (1000 * sum) >> 8);
}

TEST_F(ChannelTest, StaticSoundLimitsAndUnloopedSamples) {
  S_StaticSound(long_sfx, origin, 255, 1);
  EXPECT_EQ(Prints(), "Sound long.wav not looped\n");
  EXPECT_EQ(total_channels, FIRST_STATIC_CHANNEL + 1);  // the channel is used up
  EXPECT_EQ(channels[FIRST_STATIC_CHANNEL].sfx, nullptr);
  while (total_channels < MAX_CHANNELS) S_StaticSound(torch, origin, 255, 1);
  testsupport::ClearPrints();
  S_StaticSound(torch, origin, 255, 1);
  EXPECT_EQ(Prints(), "total_channels == MAX_CHANNELS\n");
  EXPECT_EQ(total_channels, MAX_CHANNELS);
}

// At namespace scope because the client hooks below are lambdas that capture nothing.
uint8_t leaf_levels[SND_AMBIENT_SLOTS];
bool in_leaf = true;

TEST_F(ChannelTest, AmbientLevelsFadeTowardsTheLeafsLevel) {
  WriteSound("ambience/water1.wav", Wav(Constant(4000, 1000), 22050, 16, 0));
  snd_client.Active = [] { return true; };
  snd_client.AmbientLevels = [](const vec3_t, uint8_t levels[SND_AMBIENT_SLOTS]) {
    std::copy(leaf_levels, leaf_levels + SND_AMBIENT_SLOTS, levels);
    return in_leaf;
  };
  // A fixed frame time makes each fade step exactly 100 * 0.1 = 10.
  snd_client.FrameTime = [] { return 0.1; };
  leaf_levels[0] = 100;  // target 0.3 * 100 = 30, 10 a frame at 100 per second
  in_leaf = true;
  std::vector<int> seen;
  for (int i = 0; i < 4; ++i) {
    S_Update(origin, forward, right, up);
    seen.push_back(channels[0].master_vol);
  }
  // The fourth update stays at 30: the fade stops at its target instead of stepping past it.
  EXPECT_EQ(seen, (std::vector<int>{10, 20, 30, 30}));
  EXPECT_EQ(channels[0].sfx, ambient_sfx[0]);
  EXPECT_EQ(channels[0].leftvol, 30);
  leaf_levels[0] = 20;  // 6 is below 8: silence
  seen.clear();
  for (int i = 0; i < 4; ++i) {
    S_Update(origin, forward, right, up);
    seen.push_back(channels[0].master_vol);
  }
  // Falls by 10 a frame from 30 and holds at 0, never going negative.
  EXPECT_EQ(seen, (std::vector<int>{20, 10, 0, 0}));
  // With no leaf to ask about, the ambient channel is dropped at once rather than faded.
  in_leaf = false;
  S_Update(origin, forward, right, up);
  EXPECT_EQ(channels[0].sfx, nullptr);
}

TEST_F(ChannelTest, PlayCommandsPlayAtTheListener) {
  Exec("play long\n");
  ASSERT_EQ(DynamicEntities(), (std::multiset<int>{345}));
  EXPECT_EQ(channels[4].sfx, long_sfx);  // ".wav" added
  EXPECT_EQ(channels[4].master_vol, 255);
  Exec("playvol long.wav 0.5 long.wav 0.25\n");
  // Each sound in one playvol command gets the next entity number, so the second does not replace
  // the first.
  EXPECT_EQ(DynamicEntities(), (std::multiset<int>{345, 543, 544}));
  // 0.5 * 255 = 127.5 is cut to 127, and 0.25 * 255 = 63.75 below to 63.
  EXPECT_EQ(channels[5].master_vol, 127);
  EXPECT_EQ(channels[6].master_vol, 63);
  // A name too long for the table is refused, not fatal.
  EXPECT_EQ(Exec("play " + std::string(70, 'x') + "\n"), "Sound name too long: " + std::string(70, 'x') + ".wav\n");
}

TEST_F(ChannelTest, SoundlistAndSoundinfoReport) {
  // Sizes are in bytes: 20000 and 4000 samples of two bytes each. L marks the looped one.
  EXPECT_EQ(Exec("soundlist\n"), " (16b)  40000 : long.wav\nL(16b)   8000 : torch.wav\nTotal resident: 48000\n");
  const std::string info = Exec("soundinfo\n");
  // rfind from position 0 tests for a prefix. The checks step around the play position and the
  // buffer address, which are not fixed.
  EXPECT_EQ(info.rfind("    1 stereo\n32768 samples\n", 0), 0u) << info;
  EXPECT_NE(info.find("   16 samplebits\n    1 submission_chunk\n22050 speed\n0x"), std::string::npos) << info;
  EXPECT_NE(info.find("   12 total_channels\n"), std::string::npos) << info;
  S_Shutdown();
  EXPECT_EQ(Exec("soundinfo\n"), "sound system not started\n");
}

TEST_F(ChannelTest, LocalSoundsPlayAsThePlayersOwn) {
  S_LocalSound("long.wav");
  EXPECT_EQ(channels[4].entnum, 1);
  EXPECT_EQ(channels[4].entchannel, -1);
  EXPECT_EQ(channels[4].leftvol, 255);
  snd_client.PlayerEntity = [] { return 7; };
  // The entity is now 7, so channel -1 finds nothing of its own to replace and the first sound
  // keeps channels[4].
  S_LocalSound("long.wav");
  EXPECT_EQ(channels[5].entnum, 7);
}

TEST_F(ChannelTest, LegacyNamesReachTheVariables) {
  const std::pair<const char*, cvar_t*> names[] = {
      {"volume", &s_volume},           {"nosound", &s_nosound},         {"precache", &s_precache},
      {"loadas8bit", &s_loadas8bit},   {"ambient_level", &s_ambientlevel}, {"ambient_fade", &s_ambientfade},
      {"snd_noextraupdate", &s_noextraupdate}, {"snd_show", &s_show},   {"_snd_mixahead", &s_mixahead},
  };
  for (const auto& [old_name, var] : names) {
    SCOPED_TRACE(old_name);
    Exec(std::string(old_name) + " 0.25\n");
    EXPECT_EQ(var->string, "0.25");
  }
}

class StartupTest : public SoundTest {
 protected:
  // Script text run before sound starts, as the saved configuration is.
  std::string config;
  // Start calls this after the resets and before S_Init, so S_Init sees the variables set here.
  void BeforeInit() override { Exec(config); }
};

TEST_F(StartupTest, SoundIsSkippedWhenAskedTo) {
  struct case_t {
    std::vector<std::string> args;
    const char* config;
  };
  const case_t cases[] = {
      {{"-nosound"}, ""},
      {{}, "set s_initsound 0\n"},
      {{}, "set s_nosound 1\n"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.config);
    // Must be set before Start, which runs it through BeforeInit.
    config = c.config;
    Start(c.args);
    EXPECT_EQ(Prints(), "sound initialization skipped\n");
    EXPECT_FALSE(S_IsStarted());
    EXPECT_EQ(S_PrecacheSound("x.wav"), nullptr);
    // An empty log shows that the device was not even opened.
    EXPECT_EQ(AudioCapture_OpenLog(), "");
    // Called by hand because sound starts several times within one test. The framework calls it
    // once more at the end, so it has to bear repeating.
    TearDown();
  }
}

TEST_F(StartupTest, SmallMemoryLoadsEverythingAsEightBit) {
  // 6 MB instead of the fixture's usual 8 is what brings on the 8-bit choice. The scratch tree
  // holds no ambience files, and start-up carries on without them.
  Start({}, 6 << 20);
  EXPECT_EQ(Prints(), "loading all sounds as 8bit\nDirectSound initialized\nSound sampling rate: 22050\n"
                      "Couldn't load sound/ambience/water1.wav\nCouldn't load sound/ambience/wind2.wav\n");
  EXPECT_EQ(s_loadas8bit.value, 1);
}

}  // namespace
}  // namespace sound_test
