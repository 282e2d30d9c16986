// Multi-view demos written by tarnex-mvd: playback follows one player (the
// first one alive, then whoever the jump button moves on to), shows that
// player's view, statistics and messages and none of the others'; damaged
// files end with their message.
#include <memory>

#include "tests/client/test_demo_support.h"
#include "tools/mvd/mvd.h"

namespace clienttest {
namespace {

constexpr int FRAMES = 80;

// Four players; player i stands on the line y = 50 i and walks along x.
// Player 0 is dead for the first ten frames; the others' health is 50 + 10 i.
// Every tenth frame each gets a message of their own, the players 0 and 2
// one together, and everyone one more.
std::string FourPlayerScript() {
  std::string s =
      "level maps/test.bsp \"Four Players\"\n"
      "model progs/player.mdl\n"
      "sound misc/talk.wav\n"
      "player 0 anna red\nplayer 1 ben blue\nplayer 2 cleo red\nplayer 3 dan blue\n";
  for (int t = 0; t < FRAMES; ++t) {
    s += "frame 50\n";
    for (int i = 0; i < 4; ++i) s += Str_Format("pos %d %d %d 24 0 %d\n", i, 100 * i + t, 50 * i, 90 * i);
    s += Str_Format("entity %d 2 %d 200 24\n", 1 + t % 5, t);
    if (t == 0)
      for (int i = 1; i < 4; ++i) s += Str_Format("stat %d 0 %d\n", i, 50 + 10 * i);
    if (t == 10) s += "stat 0 0 100\n";
    if (t % 10 == 5) {
      for (int i = 0; i < 4; ++i) s += Str_Format("print %d 2 \"to player %d at %d\\n\"\n", i, i, t);
      s += Str_Format("print mask:5 2 \"to players 0 and 2 at %d\\n\"\n", t);
      s += Str_Format("print all 2 \"to everyone at %d\\n\"\n", t);
    }
  }
  return s;
}

class MvdTest : public DemoTest {
 protected:
  // The script through the real tool, into ks/<name>.
  void MakeDemo(const std::string& name, const std::string& script) {
    const std::string in = dir.write("script.txt", script);
    const auto r = testsupport::RunProcess(TARNEX_BINARY_DIR "/tools/tarnex-mvd", {in, DemoPath(name)}, "", 20);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  // The followed player, by where the view is: player i stands at y = 50 i.
  static int Seen() { return static_cast<int>(std::lround(cl.simorg[1] / 50)); }
};

TEST_F(MvdTest, PlaybackFollowsThePlayerChosenAndSwitchesOnRequest) {
  MakeDemo("four.mvd", FourPlayerScript());
  Cmd("playdemo four.mvd");
  EXPECT_TRUE(cls.mvdplayback);
  EXPECT_TRUE(Printed("Playing demo from four.mvd.\n"));
  ASSERT_TRUE(PlayUntil([] { return cls.state == ca_active && CL_DemoTrackedPlayer() >= 0; }, 100))
      << testsupport::Prints();
  // The first player seen alive: anna is dead at the start.
  EXPECT_EQ(CL_DemoTrackedPlayer(), 1);
  EXPECT_EQ(cl.playernum, MVD_VIEWER_SLOT);
  EXPECT_TRUE(cl.spectator);

  // Frames of 20 ms against demo frames of 50 ms: the view is the followed
  // player's, with their statistics, all the way.
  auto follow = [&](int player, int frames) {
    for (int i = 0; i < frames && cls.state == ca_active; ++i) {
      Host_Frame(0.02);
      ASSERT_EQ(Seen(), player) << "frame " << i;
      ASSERT_EQ(cl.stats[STAT_HEALTH], 50 + 10 * player) << "frame " << i;
      const player_state_t& s = cl.frames[cl.parsecount & UPDATE_MASK].playerstate[player];
      EXPECT_FLOAT_EQ(cl.simorg[0], s.origin[0]);
    }
  };
  follow(1, 40);
  const std::string before = testsupport::Prints();
  EXPECT_TRUE(Printed("to player 1 at 5\n"));
  EXPECT_TRUE(Printed("to everyone at 5\n"));
  for (const char* other : {"to player 0", "to player 2", "to player 3", "to players 0 and 2"})
    EXPECT_FALSE(Printed(other)) << other;

  // The jump button moves on to the next player, once per press.
  Cbuf_AddText("+jump\n");
  Host_Frame(0.02);
  Host_Frame(0.02);
  EXPECT_EQ(CL_DemoTrackedPlayer(), 2);
  Cbuf_AddText("-jump\n");
  Host_Frame(0.02);
  follow(2, 50);
  EXPECT_EQ(CL_DemoTrackedPlayer(), 2);
  const std::string after = testsupport::Prints().substr(before.size());
  EXPECT_NE(after.find("to player 2 at"), std::string::npos) << after;
  EXPECT_NE(after.find("to players 0 and 2 at"), std::string::npos) << after;
  EXPECT_EQ(after.find("to player 1 at"), std::string::npos) << after;

  // Past the last player it wraps to the first with a name: anna, alive now.
  for (int press = 0; press < 2; ++press) {
    Cbuf_AddText("+jump\n");
    Host_Frame(0.02);
    Host_Frame(0.02);
    Cbuf_AddText("-jump\n");
    Host_Frame(0.02);
  }
  EXPECT_EQ(CL_DemoTrackedPlayer(), 0);
  Host_Frame(0.02);
  EXPECT_EQ(Seen(), 0);
  EXPECT_EQ(cl.stats[STAT_HEALTH], 100);

  // The attack button lets the camera go: no one's own messages any more.
  Cbuf_AddText("+attack\n");
  Host_Frame(0.02);
  Cbuf_AddText("-attack\n");
  EXPECT_EQ(CL_DemoTrackedPlayer(), -1);
  const size_t mark = testsupport::Prints().size();
  ASSERT_TRUE(PlayUntil([] { return cls.state == ca_disconnected; }, 400));
  const std::string rest = testsupport::Prints().substr(mark);
  EXPECT_EQ(rest.find("to player"), std::string::npos) << rest;
  EXPECT_FALSE(cls.mvdplayback || cls.demoplayback);
}

TEST_F(MvdTest, ADemoPlaysAtItsOwnPaceAndRecordingIsRefusedDuringIt) {
  MakeDemo("four.mvd", FourPlayerScript());
  Cmd("playdemo four.mvd");
  int frames = 0;
  bool refused = false;
  ASSERT_TRUE(PlayUntil(
      [&] {
        ++frames;
        if (cls.state == ca_active && !refused) {
          Cmd("record during");
          refused = Printed("Can't record while playing MVD demo.\n");
        }
        return cls.state == ca_disconnected;
      },
      1000));
  EXPECT_TRUE(refused);
  EXPECT_FALSE(dir.exists("ks/during.ksd"));
  // 80 demo frames of 50 ms at 20 ms a client frame.
  EXPECT_NEAR(frames, FRAMES * 50 / 20, 15);
}

TEST_F(MvdTest, DamagedMultiViewDemosEndWithTheirMessage) {
  std::vector<uint8_t> good;
  std::string error;
  ASSERT_TRUE(Mvd_BuildFromScript(FourPlayerScript(), &good, &error)) << error;
  // The start of the last block (the end of the game).
  const size_t last = good.size() - 2 - 4 - 1;
  ASSERT_EQ(good[last + 1], mvd_all);
  auto with = [&](size_t at, uint8_t value) {
    auto v = good;
    v[at] = value;
    return v;
  };
  auto cut = [&](size_t n) { return std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(n)); };
  auto tail = [&](std::vector<uint8_t> extra) {
    auto v = cut(last);
    v.insert(v.end(), extra.begin(), extra.end());
    return v;
  };
  struct row_t {
    const char* what;
    std::vector<uint8_t> file;
    const char* message;
  } rows[] = {
      {"invalid type", with(last + 1, 7), "Corrupted demo 3 -> c='7'"},
      {"invalid type with a player", with(last + 1, 7 | 9 << 3), "Corrupted demo 3 -> c='79'"},
      {"cut in a length", cut(last + 4), "Unexpected end of demo"},
      {"cut before the end", cut(last), "Unexpected end of demo"},
      {"length past the file", tail({0, 6, 0xff, 0x10, 0, 0, 1}), "Unexpected end of demo"},
      {"length above the limit", tail({0, 6, 0x41, 0x1f, 0, 0, 1}), "Demo message > MAX_BIG_MSGLEN"},
      {"negative length", tail({0, 4 | 2 << 3, 0xff, 0xff, 0xff, 0xff}), "Demo message > MAX_BIG_MSGLEN"},
      {"mask cut", tail({0, 3, 1, 2}), "Unexpected end of demo"},
      // Sequences set to the top of their range count on within 31 bits.
      {"sequences at their limit", tail({0, dem_set, 0xff, 0xff, 0xff, 0x7f, 0xff, 0xff, 0xff, 0x7f, 1}),
       "Unexpected end of demo"},
  };
  for (const row_t& r : rows) {
    dir.write("ks/bad.mvd", std::string(r.file.begin(), r.file.end()));
    testsupport::ClearPrints();
    Cmd("playdemo bad.mvd");
    EXPECT_TRUE(PlayUntil([] { return cls.state == ca_disconnected && !cls.demoplayback; }, 1000)) << r.what;
    EXPECT_TRUE(Printed(std::string("Host_Error: ") + r.message + "\n")) << r.what << "\n" << testsupport::Prints();
  }
}

TEST_F(MvdTest, TheToolRefusesScriptsItCannotWrite) {
  struct row_t {
    const char* script;
    const char* error;
  } rows[] = {
      {"frame 50\n", "line 1: no level before the first frame"},
      {"level maps/a.bsp A\nframe 0\n", "line 2: a frame's step is 1..255 ms"},
      {"level maps/a.bsp A\npos 0 1 2 3\n", "line 2: pos outside a frame"},
      {"level maps/a.bsp A\nframe 10\npos 4 1 2 3\n", "line 3: no player in slot 4"},
      {"level maps/a.bsp A\nplayer 31 viewer\n", "line 2: bad slot 31"},
      {"level maps/a.bsp A\nframe 10\nplayer 1 late\n", "line 3: player after the first frame"},
      {"level maps/a.bsp A\nframe 10\nprint nobody 2 x\n", "line 3: bad print target nobody"},
      {"level maps/a.bsp A\nend\nframe 10\n", "line 3: nothing may follow end"},
      {"level maps/a.bsp A\njump\n", "line 2: unknown command jump"},
  };
  for (const row_t& r : rows) {
    std::vector<uint8_t> out;
    std::string error;
    EXPECT_FALSE(Mvd_BuildFromScript(r.script, &out, &error)) << r.script;
    EXPECT_EQ(error, r.error) << r.script;
  }
  // The blocks as the client reads them: step, kind (player above the
  // type), a mask for "multiple", the length and the messages.
  MvdWriter w;
  w.Block(7, mvd_stats, 5, 0, {1, 2});
  w.Block(0, mvd_multiple, 9, 0x11, {3});
  EXPECT_EQ(w.bytes(), (std::vector<uint8_t>{7, 5 | 5 << 3, 2, 0, 0, 0, 1, 2, 0, 3, 0x11, 0, 0, 0, 1, 0, 0, 0, 3}));
}

}  // namespace
}  // namespace clienttest
