// Demos of the client's own format: a game recorded to ".ksd" plays back
// with the same entity and player states, packet by packet; a recording
// begun in the middle of a game rebuilds the level from its start-up
// blocks; time demos report their frames; the demo loop plays its list in
// turn and stops as asked; damaged files end playback with their message;
// and names from outside never leave the game directory.
#include <memory>
#include <random>
#include <regex>

#include "client/cl_input.h"
#include "core/cvar.h"
#include "tests/client/test_demo_support.h"

namespace clienttest {
namespace {

int CountOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// The names of the demos played, in order.
std::vector<std::string> Played(const std::string& prints) {
  std::vector<std::string> out;
  std::regex re("Playing demo from ([^\\n]*)\\.\\n");
  for (auto it = std::sregex_iterator(prints.begin(), prints.end(), re); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1]);
  return out;
}

void ExpectSameSnapshots(const std::vector<snapshot_t>& live, const std::vector<snapshot_t>& played) {
  ASSERT_EQ(played.size(), live.size());
  for (size_t i = 0; i < live.size(); ++i) {
    ASSERT_TRUE(SameSnapshot(live[i], played[i])) << "packet " << i << "\n live:   " << Describe(live[i])
                                                  << "\n played: " << Describe(played[i]);
  }
}

TEST_F(DemoTest, ARecordedGamePlaysBackPacketByPacketAsATimeDemo) {
  std::vector<snapshot_t> live;
  RecordGame("live", 150, &live);
  ASSERT_GT(live.size(), 140u);
  EXPECT_TRUE(Printed("recording to " + DemoPath("live.ksd") + ".\n")) << testsupport::Prints();
  EXPECT_TRUE(Printed("Completed demo\n"));
  const auto blocks = SplitKsd(ReadDemo("live.ksd"));
  ASSERT_FALSE(blocks.empty());
  // Armed while disconnected: the first datagram kept is the connection's first.
  for (const ksd_block_t& b : blocks)
    if (b.type == dem_read) {
      EXPECT_EQ(LeLong(b.body, 4) & 0x7fffffff, 1);
      break;
    }
  EXPECT_EQ(blocks.back().body.substr(4), std::string("\xff\xff\xff\xff\x02" "EndOfDemo", 14) + '\0');

  testsupport::ClearPrints();
  std::vector<snapshot_t> played;
  bool was_active = false;
  Cbuf_AddText("timedemo live\n");
  ASSERT_TRUE(PlayUntil(
      [&] {
        was_active = was_active || cls.state == ca_active;
        return was_active && cls.state == ca_disconnected;
      },
      2000, &played));
  ExpectSameSnapshots(live, played);

  // One recorded frame per rendered frame, the first one not counted.
  std::smatch m;
  const std::string prints = testsupport::Prints();
  ASSERT_TRUE(std::regex_search(prints, m, std::regex(R"((\d+) frames +([0-9.]+) seconds +([0-9.]+) fps\n)")))
      << prints;
  const int frames = std::stoi(m[1]);
  EXPECT_EQ(frames, cl_timedemo_result.frames);
  EXPECT_NEAR(frames, static_cast<int>(played.size()) - 1, 2);
  EXPECT_GE(std::stod(m[2]), 0);
  EXPECT_NEAR(std::stod(m[3]), frames / cl_timedemo_result.seconds, 0.1);
  EXPECT_TRUE(Printed("\n======== End of demo ========\n\n"));
  EXPECT_FALSE(cls.demoplayback || cls.timedemo);
}

TEST_F(DemoTest, ARecordingBegunMidGameRebuildsTheLevelAndPlaysAtRealSpeed) {
  StartGame();
  PlayGame(40, nullptr);
  // The level as the client knows it when the recording starts.
  const auto kept = std::make_unique<client_connection_t>(cl);
  const client_connection_t& before = *kept;
  std::vector<snapshot_t> live;
  Cmd("record mid");
  ASSERT_TRUE(cls.demorecording);
  PlayGame(80, &live);
  Cmd("stop");
  Cmd("disconnect");

  testsupport::ClearPrints();
  Cbuf_AddText("playdemo mid\n");
  std::vector<snapshot_t> played;
  bool checked_level = false;
  int frames = 0;
  ASSERT_TRUE(PlayUntil(
      [&] {
        ++frames;
        if (cls.state == ca_active && !checked_level) {
          checked_level = true;
          EXPECT_STREQ(cl.levelname, before.levelname);
          EXPECT_EQ(cl.servercount, before.servercount);
          EXPECT_EQ(cl.playernum, before.playernum);
          for (int i = 1; i < 4; ++i) {
            EXPECT_STREQ(cl.model_name[i], before.model_name[i]);
            EXPECT_STREQ(cl.sound_name[i], before.sound_name[i]);
          }
          for (int n = 0; n < MAX_EDICTS; ++n) EXPECT_TRUE(cl.baselines[n] == before.baselines[n]) << n;
          for (int i = 0; i < MAX_CLIENTS; ++i) {
            EXPECT_STREQ(cl.players[i].userinfo, before.players[i].userinfo) << i;
            EXPECT_STREQ(cl.players[i].name, before.players[i].name) << i;
            EXPECT_EQ(cl.players[i].frags, before.players[i].frags) << i;
            EXPECT_EQ(cl.players[i].userid, before.players[i].userid) << i;
          }
          EXPECT_STREQ(cl.lightstyles[3].map, "azazaz");
          EXPECT_EQ(cl.stats[STAT_ITEMS], before.stats[STAT_ITEMS]);
          EXPECT_STREQ(cl.serverinfo, before.serverinfo);
        }
        return checked_level && cls.state == ca_disconnected;
      },
      2000, &played));
  EXPECT_TRUE(checked_level);
  // At real speed a frame may take two packets: compare what was seen.
  size_t matched = 0;
  for (const snapshot_t& p : played)
    for (const snapshot_t& l : live)
      if (l.parsecount == p.parsecount) {
        EXPECT_TRUE(SameSnapshot(l, p)) << Describe(l) << "\n" << Describe(p);
        ++matched;
      }
  EXPECT_GT(matched, live.size() * 3 / 4);
  // 80 recorded frames of 20 ms take about as many frames to play.
  EXPECT_NEAR(frames, 80, 12);
}

TEST_F(DemoTest, TheDemoLoopPlaysItsListInTurnAndStopsAsAsked) {
  RecordGame("one", 8);
  const std::string demo = ReadDemo("one.ksd");
  for (const char* n : {"a", "b", "c"}) dir.write(std::string("ks/") + n + ".ksd", demo);
  auto play = [&](const std::string& command, int plays) {
    testsupport::ClearPrints();
    Cbuf_AddText((command + "\n").c_str());
    PlayUntil([&] { return static_cast<int>(Played(testsupport::Prints()).size()) > plays; }, 400 * (plays + 1));
    return Played(testsupport::Prints());
  };

  // Once through: a, b, then the loop ends and the client stays idle.
  EXPECT_EQ(play("startdemos -noloop a b", 2), (std::vector<std::string>{"a.ksd", "b.ksd"}));
  EXPECT_EQ(cls.state, ca_disconnected);
  EXPECT_EQ(cls.demonum, 0);
  EXPECT_EQ(CountOf(testsupport::Prints(), "End of demo"), 2);

  // Looping (and "-loop" is only a word): round and round until disconnect.
  EXPECT_EQ(play("startdemos a -loop b c", 6),
            (std::vector<std::string>{"a.ksd", "b.ksd", "c.ksd", "a.ksd", "b.ksd", "c.ksd", "a.ksd"}));
  Cmd("disconnect");
  EXPECT_EQ(cls.demonum, 0);
  testsupport::ClearPrints();
  PlayUntil([] { return false; }, 200);
  EXPECT_TRUE(Played(testsupport::Prints()).empty());

  // A ninth name is ignored: eight plays, then the first again.
  auto names = play("startdemos a b c a b c a b missing", 9);
  ASSERT_EQ(names.size(), 10u);
  EXPECT_EQ(names[8], "a.ksd");
  EXPECT_FALSE(Printed("couldn't open"));
  // `demos` starts the list again, `stopdemo` ends it.
  Cmd("stopdemo");
  EXPECT_EQ(cls.state, ca_disconnected);
  EXPECT_EQ(cls.demonum, 0);
  EXPECT_EQ(play("demos", 1), (std::vector<std::string>{"a.ksd", "b.ksd"}));
  Cmd("stopdemo");
  Cmd("stopdemo");
  EXPECT_TRUE(Printed("Not playing a demo.\n"));

  // A name that does not open ends the loop with its message.
  EXPECT_EQ(play("startdemos nothing a", 0), std::vector<std::string>{});
  EXPECT_TRUE(Printed("ERROR: couldn't open \"nothing\"\n"));
  EXPECT_EQ(cls.demonum, 0);
  Cmd("startdemos");
  EXPECT_TRUE(Printed("usage: startdemos [-noloop] demo1 demo2 ...\n"));
}

TEST_F(DemoTest, DeadTimeIsSkippedAfterOneSecondAndPauseHoldsPlayback) {
  RecordGame("base", 60);
  auto blocks = SplitKsd(ReadDemo("base.ksd"));
  // 30 seconds of silence before the last thirty blocks.
  for (size_t i = blocks.size() - 30; i < blocks.size(); ++i) blocks[i].time += 30;
  dir.write("ks/gap.ksd", JoinKsd(blocks));

  auto frames_to_end = [&](const std::string& name) {
    Cbuf_AddText(("playdemo " + name + "\n").c_str());
    int frames = 0;
    bool was_active = false;
    PlayUntil(
        [&] {
          ++frames;
          was_active = was_active || cls.state == ca_active;
          return was_active && cls.state == ca_disconnected;
        },
        5000);
    return frames;
  };
  const int plain = frames_to_end("base");
  const int gap = frames_to_end("gap");
  EXPECT_NEAR(gap - plain, 50, 4) << "one second of 20 ms frames, not thirty";

  // The player's pause holds the demo; the clock stops with it.
  Cbuf_AddText("playdemo base\n");
  ASSERT_TRUE(PlayUntil([] { return cls.state == ca_active; }, 500));
  PlayUntil([] { return false; }, 10);
  Cmd("pause");
  EXPECT_EQ(cl.paused & 2, 2);
  const int parsed = cl.parsecount;
  const double clock = cls.demotime;
  PlayUntil([] { return false; }, 30);
  EXPECT_EQ(cl.parsecount, parsed);
  EXPECT_DOUBLE_EQ(cls.demotime, clock);
  Cmd("pause");
  PlayUntil([] { return false; }, 5);
  EXPECT_GT(cl.parsecount, parsed);
  // Demo speed 0 freezes it as well.
  Cvar_Set(&cl_demospeed, "0");
  PlayUntil([] { return false; }, 2);
  const int frozen = cl.parsecount;
  PlayUntil([] { return false; }, 30);
  EXPECT_EQ(cl.parsecount, frozen);
  Cvar_Set(&cl_demospeed, "1");
  Cmd("disconnect");
}

TEST_F(DemoTest, NamesOpenWithTheirExtensionsAndRecordingStartsOnlyWhereItMay) {
  dir.write("ks/old.dem", "-1\n");
  dir.write("ks/both.ksd", "");
  dir.write("ks/both.dem", "-1\n");
  struct row_t {
    const char* command;
    const char* printed;
    bool xn;
  } rows[] = {
      {"playdemo old", "Playing demo from old.dem.\n", true},
      {"playdemo both", "Playing demo from both.ksd.\n", false},
      {"playdemo old.ksd", "ERROR: couldn't open \"old.ksd\"\n", false},
      {"playdemo", "playdemo <demoname> : plays a demo\n", false},
      {"timedemo", "timedemo <demoname> : gets demo speeds\n", false},
  };
  for (const row_t& r : rows) {
    testsupport::ClearPrints();
    Cmd(r.command);
    EXPECT_TRUE(Printed(r.printed)) << r.command << "\n" << testsupport::Prints();
    EXPECT_EQ(cls.xn, r.xn) << r.command;
    Cmd("disconnect");
  }

  Cmd("record");
  EXPECT_TRUE(Printed("record <demoname>\n"));
  SignOn();
  ASSERT_EQ(cls.state, ca_onserver);
  Cmd("record early");
  EXPECT_TRUE(Printed("Cannot record while connecting.\n"));
  EXPECT_FALSE(dir.exists("ks/early.ksd"));
  Cmd("easyrecord");
  EXPECT_TRUE(Printed("You must be connected to record.\n"));
  Cmd("stop");
  EXPECT_TRUE(Printed("Not recording a demo.\n"));
}

TEST_F(DemoTest, EasyrecordBuildsItsNameFromThePlayersAndFindsAFreeOne) {
  StartGame();
  // The own slot is 3 ("me", team red); bob and carol are blue.
  cl.teamplay = 1;
  ASSERT_STREQ(cl.players[cl.playernum].name, "me");
  Cmd("easyrecord");
  EXPECT_TRUE(dir.exists("ks/me_red_vs_blue_test.ksd")) << testsupport::Prints();
  Cmd("easyrecord");
  EXPECT_TRUE(dir.exists("ks/me_red_vs_blue_test_00.ksd"));
  Cmd("easyrecord");
  EXPECT_TRUE(dir.exists("ks/me_red_vs_blue_test_01.ksd"));
  cl.teamplay = 0;
  Cmd("easyrecord");
  EXPECT_TRUE(dir.exists("ks/me_ffa_test.ksd"));
  // Two players: the opponent's name.
  Str_Copy(cl.players[0].name, "");
  Str_Copy(cl.players[2].name, "");
  Cmd("easyrecord");
  EXPECT_TRUE(dir.exists("ks/me_vs_bob_test.ksd"));
  // A name given is cleaned of what a file name must not hold.
  Cmd("easyrecord \"a b:c/d*e?\"");
  EXPECT_TRUE(dir.exists("ks/a_b_c_d_e_.ksd")) << testsupport::Prints();
  Cmd("easyrecord one two");
  EXPECT_TRUE(Printed("easyrecord <demoname>\n"));
  // Each of them is a complete demo.
  Cmd("stop");
  const auto blocks = SplitKsd(ReadDemo("me_vs_bob_test.ksd"));
  EXPECT_GT(blocks.size(), 5u);
  EXPECT_EQ(blocks.front().type, dem_read);
}

TEST_F(DemoTest, AStartupWithManyLongSoundNamesIsSplitIntoPagesThatPlayBack) {
  // A level as a client keeps it, with 254 sound names of 60 characters.
  cls.state = ca_active;
  cl.servercount = 9;
  Str_Copy(cl.levelname, "Many");
  Str_Copy(cl.model_name[1], "maps/test.bsp");
  Str_Copy(cl.model_name[2], "progs/player.mdl");
  // The most a client keeps: 254 (the last index stays empty).
  for (int i = 1; i < MAX_CL_SOUNDS - 1; ++i)
    Str_Copy(cl.sound_name[i], Str_Format("sound/%054d", i));
  Cmd("record many");
  Cmd("stop");
  cls.state = ca_disconnected;

  int pages = 0;
  for (const ksd_block_t& b : SplitKsd(ReadDemo("many.ksd"))) {
    if (b.type != dem_read || b.body.size() < 13 || b.body[4 + 8] != svc_soundlist) continue;
    ++pages;
    // Flushed once past 725 bytes: at most one more name and the page's end.
    EXPECT_LE(b.body.size() - 4 - 8, static_cast<size_t>(DEMO_STARTUP_FLUSH + 61 + 2)) << pages;
  }
  EXPECT_GE(pages, 20);

  Cmd("playdemo many");
  PlayUntil([] { return cls.state == ca_disconnected; }, 100);
  EXPECT_EQ(cl.servercount, 9);
  for (int i = 1; i < MAX_CL_SOUNDS - 1; ++i) ASSERT_STREQ(cl.sound_name[i], Str_Format("sound/%054d", i)) << i;
  EXPECT_STREQ(cl.model_name[2], "progs/player.mdl");
}

// Damaged files: each ends playback with its message, never a crash or a
// read past the file.
TEST_F(DemoTest, DamagedDemosEndPlaybackWithTheirMessage) {
  RecordGame("good", 20);
  const auto blocks = SplitKsd(ReadDemo("good.ksd"));
  // A message block well inside the file.
  size_t mid = 0, offset = 0;
  for (size_t i = 0, at = 0; i < blocks.size(); at += 5 + blocks[i].body.size(), ++i)
    if (i > blocks.size() / 2 && blocks[i].type == dem_read && !mid) {
      mid = i;
      offset = at;
    }
  ASSERT_GT(mid, 0u);
  auto with_length = [&](int32_t length) {
    auto b = blocks;
    PutLe(b[mid].body, 0, static_cast<uint32_t>(length));
    return JoinKsd(b);
  };
  auto with_type = [&](int type) {
    auto b = blocks;
    b[mid].type = type;
    return JoinKsd(b);
  };
  const std::string whole = JoinKsd(blocks);
  struct row_t {
    const char* what;
    std::string file;
    const char* message;
  } rows[] = {
      {"cut inside a message", whole.substr(0, offset + 5 + 10), "Unexpected end of demo"},
      {"cut inside a time", whole.substr(0, offset + 2), "Unexpected end of demo"},
      {"cut after a type", whole.substr(0, offset + 5), "Unexpected end of demo"},
      {"no end marker", whole.substr(0, offset), "Unexpected end of demo"},
      {"length past the file", with_length(7000), "Unexpected end of demo"},
      {"length above the limit", with_length(8001), "Demo message > MAX_BIG_MSGLEN"},
      {"huge length", with_length(0x7fffffff), "Demo message > MAX_BIG_MSGLEN"},
      {"negative length", with_length(-4), "Demo message > MAX_BIG_MSGLEN"},
      {"multi-view type", with_type(4), "Corrupted demo 3 -> c='4'"},
      {"unknown type", with_type(200), "Corrupted demo 3 -> c='200'"},
  };
  for (const row_t& r : rows) {
    dir.write("ks/bad.ksd", r.file);
    testsupport::ClearPrints();
    Cmd("playdemo bad");
    EXPECT_TRUE(PlayUntil([] { return cls.state == ca_disconnected && !cls.demoplayback; }, 1000)) << r.what;
    EXPECT_TRUE(Printed(std::string("Host_Error: ") + r.message + "\n")) << r.what << "\n" << testsupport::Prints();
  }

  // A non-number time would hold playback for ever.
  auto b = blocks;
  b[mid].time = std::nanf("");
  dir.write("ks/bad.ksd", JoinKsd(b));
  testsupport::ClearPrints();
  Cmd("playdemo bad");
  EXPECT_TRUE(PlayUntil([] { return cls.state == ca_disconnected && !cls.demoplayback; }, 1000));
  EXPECT_TRUE(Printed("Host_Error: Corrupted demo")) << testsupport::Prints();

  // Random damage anywhere: every run ends, as a time demo within a frame
  // per block.
  std::mt19937 rng(1234);
  for (int run = 0; run < 60; ++run) {
    std::string f = whole;
    const int hits = 1 + static_cast<int>(rng() % 8);
    for (int h = 0; h < hits; ++h) f[rng() % f.size()] = static_cast<char>(rng());
    if (run % 3 == 0) f.resize(rng() % f.size());
    dir.write("ks/bad.ksd", f);
    Cmd("timedemo bad");
    EXPECT_TRUE(PlayUntil([] { return cls.state == ca_disconnected && !cls.demoplayback; },
                          static_cast<int>(blocks.size()) + 20))
        << run;
    Cmd("disconnect");
  }
}

TEST_F(DemoTest, NamesFromServerTextStayInsideTheGameDirectory) {
  dir.write("secret.ksd", "");
  StartGame();
  struct row_t {
    const char* stuffed;
    const char* printed;
  } rows[] = {
      {"playdemo ../secret.ksd\n", "playdemo: refused \"../secret.ksd\": not a plain game file name\n"},
      {"startdemos ../secret\n", "startdemos: refused \"../secret\": not a plain game file name\n"},
      {"proxa_dir /tmp\n", "proxa_dir can only be set by the player\n"},
  };
  for (const row_t& r : rows) {
    testsupport::ClearPrints();
    Cbuf_AddText(&cbuf_server, r.stuffed);
    Cbuf_ExecuteEx(&cbuf_server);
    EXPECT_TRUE(Printed(r.printed)) << r.stuffed << testsupport::Prints();
    EXPECT_EQ(cls.state, ca_active) << r.stuffed;
  }
  EXPECT_EQ(proxa_dir.string, "proxa");
  EXPECT_EQ(cls.demonum, 0);
  // Recording names are plain game paths whoever gives them.
  for (const char* name : {"../../outside", "/abs", "a\\b", "c:d"}) {
    testsupport::ClearPrints();
    Cmd(std::string("record \"") + name + "\"");
    EXPECT_TRUE(Printed("record: refused")) << name;
    EXPECT_FALSE(cls.demorecording) << name;
  }
  // A sub-directory of the game directory is fine.
  Cmd("record sub/inside");
  EXPECT_TRUE(dir.exists("ks/sub/inside.ksd"));
}

// The outside unpacking program, played by shell scripts named proxa.exe.
class PackedDemoTest : public DemoTest {
 protected:
  void Tool(const std::string& body) {
    const std::string path = dir.write("proxa/proxa.exe", "#!/bin/sh\n" + body);
    ASSERT_TRUE(Plat_MakeExecutable(path.c_str()));
  }
  bool Finished() { return cls.state == ca_disconnected && !cls.demoplayback; }
};

TEST_F(PackedDemoTest, APackedDemoIsUnpackedPlayedAndItsUnpackedFileRemoved) {
  RecordGame("plain", 10);
  // The stand-in's packing is a copy; it notes its arguments and directory.
  dir.write("ks/packed.ksz", ReadDemo("plain.ksd"));
  Tool("printf '%s\\n' \"$#\" \"$1\" \"$2\" \"$3\" \"$4\" \"$(pwd)\" > args.txt\n"
       "sleep 0.2\ncp \"$4\" \"${4%.ksz}.ksd\"\n");
  testsupport::ClearPrints();
  Cbuf_AddText("playdemo packed.ksz\n");
  bool was_active = false, waited = false;
  ASSERT_TRUE(RunRealUntil(
      [&] {
        waited = waited || (cls.state == ca_demostart && CL_ProxaWaiting());
        was_active = was_active || cls.state == ca_active;
        return was_active && Finished();
      },
      10))
      << testsupport::Prints();
  EXPECT_TRUE(waited);
  EXPECT_TRUE(Printed("Unpacking packed.ksz...\n"));
  const std::string args = dir.read("proxa/args.txt");
  std::string src;
  ASSERT_TRUE(Plat_AbsolutePath((dir.path() + "/ks/packed.ksz").c_str(), &src));
  std::string pwd;
  ASSERT_TRUE(Plat_AbsolutePath((dir.path() + "/proxa").c_str(), &pwd));
  EXPECT_EQ(args, "4\n-q\n-u\n-D\n" + src + "\n" + pwd + "\n");
  EXPECT_FALSE(dir.exists("ks/packed.ksd")) << "the unpacked file goes when playback stops";
  EXPECT_TRUE(dir.exists("ks/packed.ksz"));

  // A name the shell would read as commands reaches the tool as one argument.
  dir.write("ks/we ird;touch pwned;$(touch pwned2).ksz", ReadDemo("plain.ksd"));
  Cbuf_AddText("playdemo \"we ird;touch pwned;$(touch pwned2).ksz\"\n");
  was_active = false;
  RunRealUntil(
      [&] {
        was_active = was_active || cls.state == ca_active;
        return was_active && Finished();
      },
      10);
  EXPECT_TRUE(was_active) << testsupport::Prints();
  for (const char* f : {"proxa/pwned", "proxa/pwned2", "pwned", "pwned2"}) EXPECT_FALSE(dir.exists(f)) << f;
  EXPECT_EQ(dir.read("proxa/args.txt").substr(0, 2), "4\n");
}

TEST_F(PackedDemoTest, AToolThatFailsOrStillRunsEndsWithItsMessage) {
  dir.write("ks/p.ksz", "packed bytes");
  struct row_t {
    const char* tool;  // null: no program at all
    const char* printed;
  } rows[] = {
      {nullptr, "Couldn't execute "},
      {"exit 0\n", "Couldn't open "},
      {"exit 3\n", "Couldn't open "},
  };
  for (const row_t& r : rows) {
    if (r.tool) Tool(r.tool);
    testsupport::ClearPrints();
    Cbuf_AddText("playdemo p.ksz\n");
    EXPECT_TRUE(RunRealUntil([&] { return Printed(r.printed) && Finished(); }, 5)) << testsupport::Prints();
    if (!r.tool) {
      EXPECT_TRUE(Printed(Str_Format("Couldn't execute %s/proxa/proxa.exe\n", fs_basedir)));
    }
  }
  EXPECT_FALSE(dir.exists("ks/p.ksd"));

  // Still unpacking: a second packed demo waits its turn.
  Tool("sleep 0.3\n");
  Cbuf_AddText("playdemo p.ksz\n");
  Host_Frame(0.02);
  ASSERT_TRUE(CL_ProxaWaiting());
  Cbuf_AddText("playdemo p.ksz\n");
  Host_Frame(0.02);
  EXPECT_TRUE(Printed("Cannot unpack -- Proxa still running!\n"));
  EXPECT_TRUE(RunRealUntil([&] { return Finished(); }, 5));
  RunRealUntil([] { return false; }, 0.6);  // the program ends and is reaped

  // A missing source, and an unpacked file already there (played as it is).
  testsupport::ClearPrints();
  Cmd("playdemo none.ksz");
  EXPECT_TRUE(Printed("Couldn't open none.ksz\n"));
  dir.write("ks/p.ksd", "");
  Cmd("playdemo p.ksz");
  EXPECT_FALSE(Printed("Unpacking"));
  EXPECT_TRUE(RunRealUntil([&] { return Finished(); }, 5));
  EXPECT_TRUE(dir.exists("ks/p.ksd")) << "a file that was there before stays";
}

}  // namespace
}  // namespace clienttest
