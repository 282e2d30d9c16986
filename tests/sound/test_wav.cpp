// Sample loading: widths and rates converted to the output rate, loops
// from cue points and marked lengths, and malformed or hostile files,
// which get their messages and never crash or hang the mixer.
#include <cstring>

#include "tests/sound/sound_fixture.h"

using testsupport::Prints;

namespace sound_test {
namespace {

// Low byte first; the braces build a string of exactly two characters, so a zero byte is kept.
// 22050 is 0x5622 and becomes 22 56.
std::string LE16(int v) { return std::string{static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff)}; }
std::string LE32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
  return s;
}
// Without claimed, the length is the body's size and an odd body gets the pad byte that RIFF asks
// for. With it, that number is written whatever the body holds, and no pad follows. It is 64 bits
// wide so that 0xfffffff0 stays positive here and is not taken for the default of -1.
std::string Chunk(const char* id, const std::string& body, int64_t claimed = -1) {
  std::string s = std::string(id, 4) + LE32(static_cast<uint32_t>(claimed >= 0 ? claimed : int64_t(body.size()))) + body;
  if (claimed < 0 && body.size() % 2) s += '\0';
  return s;
}
// The block size is channels * bits / 8 in whole numbers: 2 for 16-bit mono, 0 for 4 bits, 3 for
// 24.
std::string Fmt(int format, int channels, uint32_t rate, int bits) {
  return Chunk("fmt ", LE16(format) + LE16(channels) + LE32(rate) + LE32(rate * 2) + LE16(channels * bits / 8) +
                           LE16(bits));
}
std::string Riff(const std::string& chunks) { return "RIFF" + LE32(static_cast<uint32_t>(4 + chunks.size())) + "WAVE" + chunks; }
// A 28-byte body with one cue point, numbered 1; the loop start, in source samples, stands in it
// twice, at byte 8 and at byte 24.
std::string Cue(uint32_t loop) {
  return Chunk("cue ", LE32(1) + LE32(1) + LE32(loop) + "data" + LE32(0) + LE32(0) + LE32(loop));
}
// The 1 after the size names the cue point that Cue writes; length is in source samples, counted
// from the loop start.
std::string Mark(uint32_t length) { return Chunk("LIST", "adtl" + std::string("ltxt") + LE32(20) + LE32(1) + LE32(length) + "mark" + LE32(0) + LE32(0) + LE32(0)); }
// Each value tells its index. Above 327 the product no longer fits 16 bits and wraps: sample 328
// is 32800, stored as -32736.
std::string Samples16(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += LE16(i * 100);
  return s;
}
// 8-bit WAV samples are unsigned with silence at 128, so sample i should load as i - 128.
std::string Samples8(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>(i & 0xff);
  return s;
}
std::string Data16(int n) { return Chunk("data", Samples16(n)); }

class WavTest : public SoundTest {
 protected:
  void SetUp() override {
    Start();
    ASSERT_TRUE(S_IsStarted());
    testsupport::ClearPrints();
  }
  // The prints are cleared just before loading, so that afterwards Prints holds the messages of
  // this load alone.
  sfxcache_t* Load(const std::string& name, const std::string& bytes) {
    WriteSound(name, bytes);
    testsupport::ClearPrints();
    return S_LoadSound(S_FindName(name.c_str()));
  }
};

TEST_F(WavTest, WidthsAndRatesConvertToTheOutputRate) {
  struct case_t {
    const char* what;
    std::string file;
    bool as8bit;
    // Length and loopstart are in output samples, width in bytes; a loopstart of -1 means no loop.
    int length, loopstart, width;
  };
  // At 11025 Hz 100 samples become 200 and cue 10 becomes 20; at 44100 Hz 200 become 100 and cue
  // 50 becomes 25. A marked length ends the sound at cue plus length: 10 + 50 = 60 of the 100
  // samples. A cue that is negative, cut short, or at or past the end leaves the sound unlooped,
  // without a message.
  const case_t cases[] = {
      {"16-bit at the output rate", Riff(Fmt(1, 1, 22050, 16) + Data16(100)), false, 100, -1, 2},
      {"8-bit 11025 Hz, looped", Riff(Fmt(1, 1, 11025, 8) + Chunk("data", Samples8(100)) + Cue(10)), false, 200, 20, 1},
      {"16-bit 11025 Hz as 8-bit", Riff(Fmt(1, 1, 11025, 16) + Data16(100) + Cue(10)), true, 200, 20, 1},
      {"16-bit 44100 Hz", Riff(Fmt(1, 1, 44100, 16) + Cue(50) + Data16(200)), false, 100, 25, 2},
      {"cue without a marked length loops to the end", Riff(Fmt(1, 1, 22050, 16) + Data16(100) + Cue(30)), false, 100, 30, 2},
      {"marked loop shorter than the data", Riff(Fmt(1, 1, 22050, 16) + Data16(100) + Cue(10) + Mark(50)), false, 60, 10, 2},
      {"data chunk claims more than the file", Riff(Fmt(1, 1, 22050, 16) + Chunk("data", Samples16(50), 1000000)), false, 50, -1, 2},
      {"loop start at the length", Riff(Fmt(1, 1, 22050, 16) + Data16(100) + Cue(100)), false, 100, -1, 2},
      {"negative loop start", Riff(Fmt(1, 1, 22050, 16) + Data16(100) + Cue(0x80000000u)), false, 100, -1, 2},
      {"cue chunk cut short", Riff(Fmt(1, 1, 22050, 16) + Data16(100)) + "cue " + LE32(28) + LE32(1), false, 100, -1, 2},
      {"empty data", Riff(Fmt(1, 1, 22050, 16) + Chunk("data", "")), false, 0, -1, 2},
      // Scaled to the output rate, the cue lies beyond any int.
      {"cue far past the data", Riff(Fmt(1, 1, 11025, 16) + Data16(2) + Cue(0x7FFF0000u)), false, 4, -1, 2},
  };
  int n = 0;
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.what);
    Cvar_Set(&s_loadas8bit, c.as8bit ? "1" : "0");
    const std::string name = "good" + std::to_string(n++) + ".wav";
    sfxcache_t* sc = Load(name, c.file);
    ASSERT_NE(sc, nullptr) << Prints();
    EXPECT_EQ(Prints(), "");
    EXPECT_EQ(sc->length, c.length);
    EXPECT_EQ(sc->loopstart, c.loopstart);
    EXPECT_EQ(sc->width, c.width);
    EXPECT_EQ(sc->speed, 22050);
    EXPECT_EQ(sc->stereo, 0);
    // It plays, and an unlooped one ends.
    S_StopAllSounds(true);
    S_StartSound(1, 1, S_FindName(name.c_str()), origin, 1, 0);
    Run(3000);
    // The longest case is 200 samples, so after Run(3000) an unlooped sound must have given up its
    // channel and a looped one must still hold it.
    EXPECT_EQ(channels[4].sfx != nullptr, c.loopstart >= 0 && c.length > 0);
  }
}

TEST_F(WavTest, ResamplingRepeatsOrSkipsSourceSamples) {
  // 8-bit at half the output rate: every sample twice, kept 8-bit, signed.
  sfxcache_t* sc = Load("up.wav", Riff(Fmt(1, 1, 11025, 8) + Chunk("data", Samples8(50))));
  ASSERT_NE(sc, nullptr);
  const auto* v8 = reinterpret_cast<const int8_t*>(SfxData(sc));
  // v8[7] comes from source sample 3: 3 - 128 = -125.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(v8[i], (i / 2) - 128) << i;
  // 16-bit at half the output rate: every sample twice.
  sc = Load("up16.wav", Riff(Fmt(1, 1, 11025, 16) + Data16(50)));
  ASSERT_NE(sc, nullptr);
  const auto* v16 = reinterpret_cast<const int16_t*>(SfxData(sc));
  for (int i = 0; i < 100; ++i) ASSERT_EQ(v16[i], (i / 2) * 100) << i;
  // 16-bit at twice the output rate: every other sample.
  sc = Load("down.wav", Riff(Fmt(1, 1, 44100, 16) + Data16(100)));
  ASSERT_NE(sc, nullptr);
  v16 = reinterpret_cast<const int16_t*>(SfxData(sc));
  for (int i = 0; i < 50; ++i) ASSERT_EQ(v16[i], 2 * i * 100) << i;
  // 8-bit kept 8-bit at the same rate: copied, made signed.
  Cvar_Set(&s_loadas8bit, "1");
  sc = Load("same8.wav", Riff(Fmt(1, 1, 22050, 8) + Chunk("data", Samples8(200))));
  ASSERT_NE(sc, nullptr);
  v8 = reinterpret_cast<const int8_t*>(SfxData(sc));
  for (int i = 0; i < 200; ++i) ASSERT_EQ(v8[i], static_cast<int8_t>(i - 128)) << i;
  // 16-bit made 8-bit: the upper byte.
  sc = Load("to8.wav", Riff(Fmt(1, 1, 22050, 16) + Data16(100)));
  ASSERT_NE(sc, nullptr);
  v8 = reinterpret_cast<const int8_t*>(SfxData(sc));
  // s_loadas8bit is still 1 from the block above. Sample 50 is 5000, and 5000 >> 8 is 19.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(v8[i], static_cast<int8_t>((i * 100) >> 8)) << i;
}

TEST_F(WavTest, MalformedFilesAreRefusedWithTheirMessages) {
  struct case_t {
    const char* what;
    std::string file;
    const char* prints;  // NAME stands for the effect's name
  };
  const std::string fmt16 = Fmt(1, 1, 22050, 16);
  // A file whose header cannot be read gets two messages: the fault and then the stereo one. The
  // length 0xfffffff0 is -16 as a signed number. Widths of 4 and 24 bits give 0 and 3 bytes. At 1
  // Hz, 20000 samples would stretch to 20000 * 22050 = 441 million. The two loop values 0x7fffffff
  // add up to 4294967294, which a signed 32-bit sum cannot hold.
  const case_t cases[] = {
      {"stereo", Riff(Fmt(1, 2, 22050, 16) + Data16(100)), "NAME is a stereo sample\n"},
      {"not RIFF", "JUNK" + LE32(4) + "WAVE" + fmt16 + Data16(10), "Missing RIFF/WAVE chunks\nNAME is a stereo sample\n"},
      {"RIFF but not WAVE", "RIFF" + LE32(4) + "AVI " + fmt16, "Missing RIFF/WAVE chunks\nNAME is a stereo sample\n"},
      {"empty file", "", "Missing RIFF/WAVE chunks\nNAME is a stereo sample\n"},
      {"no format chunk", Riff(Data16(10)), "Missing fmt chunk\nNAME is a stereo sample\n"},
      {"format chunk cut short", Riff("") + "fmt " + LE32(16) + LE16(1) + LE16(1), "Missing fmt chunk\nNAME is a stereo sample\n"},
      {"negative chunk length ends the walk", Riff(Chunk("junk", "", 0xfffffff0u) + fmt16 + Data16(10)),
       "Missing fmt chunk\nNAME is a stereo sample\n"},
      {"not PCM", Riff(Fmt(3, 1, 22050, 16) + Data16(10)), "Microsoft PCM format only\nNAME is a stereo sample\n"},
      {"no data chunk", Riff(fmt16 + Cue(3)), "Missing data chunk\nNAME is a stereo sample\n"},
      {"zero width", Riff(Fmt(1, 1, 22050, 4) + Data16(10)), "Sound NAME has a bad sample width\n"},
      {"three-byte width", Riff(Fmt(1, 1, 22050, 24) + Data16(10)), "Sound NAME has a bad sample width\n"},
      {"zero rate", Riff(Fmt(1, 1, 0, 16) + Data16(10)), "Sound NAME has a bad sample rate\n"},
      {"marked loop longer than the data", Riff(fmt16 + Data16(100) + Cue(10) + Mark(200)),
       "Sound NAME has a bad loop length\n"},
      {"marked loop end past 32 bits", Riff(fmt16 + Data16(100) + Cue(0x7fffffffu) + Mark(0x7fffffffu)),
       "Sound NAME has a bad loop length\n"},
      {"tiny rate", Riff(Fmt(1, 1, 1, 16) + Data16(20000)), "Sound NAME is too large to load\n"},
  };
  int n = 0;
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "bad" + std::to_string(n++) + ".wav";
    EXPECT_EQ(Load(name, c.file), nullptr);
    std::string want = c.prints;
    // The loop ends because no effect name here contains NAME itself.
    for (size_t p; (p = want.find("NAME")) != std::string::npos;) want.replace(p, 4, name);
    // Compared before the sound is started, so that nothing printed by the start gets mixed in.
    EXPECT_EQ(Prints(), want);
    // Starting it leaves the channel free, and the mixer carries on.
    S_StartSound(1, 1, S_FindName(name.c_str()), origin, 1, 0);
    EXPECT_EQ(channels[4].sfx, nullptr);
    Run(1024);
  }
}

TEST_F(WavTest, MissingFileIsReportedWithItsPath) {
  EXPECT_EQ(S_LoadSound(S_FindName("nowhere/missing.wav")), nullptr);
  EXPECT_EQ(Prints(), "Couldn't load sound/nowhere/missing.wav\n");
}

TEST_F(WavTest, LargeFilesLoadThroughTemporaryMemory) {
  // Far above the 1 KB scratch buffer.
  sfxcache_t* sc = Load("big.wav", Riff(Fmt(1, 1, 22050, 16) + Data16(30000)));
  ASSERT_NE(sc, nullptr);
  EXPECT_EQ(sc->length, 30000);
  // The last sample shows that the whole file arrived. 29999 * 100 wraps to -14756, as it did in
  // LE16.
  EXPECT_EQ(reinterpret_cast<const int16_t*>(SfxData(sc))[29999], static_cast<int16_t>(29999 * 100));
  EXPECT_EQ(Hunk_HighUsed(), 0);  // the temporary block is gone
}

}  // namespace
}  // namespace sound_test
