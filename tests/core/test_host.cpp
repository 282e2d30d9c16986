// Host: command-line splitting, memory sizing, version, the error and
// shutdown paths, default bindings, the dedicated console, frame timing.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <map>
#include <string>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

#include "core/cmd.h"
#include "core/common.h"
#include "core/frametime.h"
#include "core/fs.h"
#include "core/host.h"
#include "core/sys.h"
#include "platform/platform.h"
#include "tests/support/testsupport.h"

using testsupport::Prints;

namespace {

// Pending text lies between the start and end offsets, so commands that have already run are left
// out.
std::string BufferText(const cbuf_t& b) { return std::string(b.text + b.start, b.text + b.end); }

// The result points into the strings of v, so v must outlive it and stay unmodified while the
// pointers are in use.
std::vector<const char*> Ptrs(const std::vector<std::string>& v) {
  std::vector<const char*> p;
  for (const auto& s : v) p.push_back(s.c_str());
  return p;
}

}  // namespace

TEST(HostCommandLine, SplitsOnControlCharactersAndKeeps49Words) {
  // Word 0 comes out empty even though the line starts with spaces: it holds the place of the
  // program name, as in an argv array. Six typed words therefore give seven entries.
  auto w = Sys_SplitCommandLine("  -dedicated\t+map\x7f" "start\r\n+set  a b ");
  ASSERT_EQ(w.size(), 7u);
  EXPECT_EQ(w[0], "");
  EXPECT_EQ(w[1], "-dedicated");
  EXPECT_EQ(w[2], "+map");
  EXPECT_EQ(w[3], "start");
  EXPECT_EQ(w[6], "b");

  std::string many;
  for (int i = 0; i < 60; ++i) many += "w" + std::to_string(i) + " ";
  w = Sys_SplitCommandLine(many);
  // Of the 60 words offered, w0 to w48 are kept behind the empty word 0, which makes 50 entries;
  // w49 and later are dropped.
  ASSERT_EQ(w.size(), 50u);
  EXPECT_EQ(w[49], "w48");
}

TEST(HostMemory, CommandLineChoosesTheSize) {
  // -heapsize counts kilobytes and -mem counts megabytes, also in hex. With both present -mem
  // decides: 20 * 1048576 is expected although -heapsize asks for 32768 * 1024. The 4096 case
  // needs 4294967296 bytes, which is why expected is 64 bits wide.
  struct Case {
    std::vector<std::string> args;
    int64_t expected;
  } cases[] = {
      {{""}, 0x1000000},
      {{"", "-minmemory"}, MINIMUM_MEMORY},
      {{"", "-heapsize", "32768"}, 32768 * 1024},
      {{"", "-heapsize", "32768", "-mem", "20"}, 20 * 1048576},
      {{"", "-mem", "0x20"}, 32 * 1048576},
      {{"", "-mem"}, 0x1000000},  // no value follows: ignored
      {{"", "-mem", "4096"}, int64_t{4096} * 1048576},  // no int overflow
  };
  for (const auto& c : cases) {
    auto p = Ptrs(c.args);
    COM_InitArgv(static_cast<int>(p.size()), p.data());
    EXPECT_EQ(Host_MemorySize(0x1000000), c.expected) << c.args.back();
  }
}

TEST(HostMemory, TooLittleMemoryIsFatal) {
  std::vector<std::string> args{"", "-mem", "4"};
  auto p = Ptrs(args);
  // EXPECT_EXIT runs the call in a child process, so the fatal exit does not end the test program.
  // The text is a pattern matched against the child's standard error; its two spaces before 4.0
  // are part of the message.
  EXPECT_EXIT(Host_Init(3, p.data(), 0x1000000), ::testing::ExitedWithCode(1),
              "Only  4.0 megs of memory reported, can't execute game");
}

TEST(HostMemory, MoreThanTheHunkCanCountIsFatal) {
  // 4096 megabytes is 2 to the power of 32 bytes, which would wrap to 0 in a 32-bit count, so
  // start-up has to stop with an error.
  std::vector<std::string> args{"", "-mem", "4096"};
  auto p = Ptrs(args);
  EXPECT_EXIT(Host_Init(3, p.data(), 0x1000000), ::testing::ExitedWithCode(1),
              "Not enough memory free; check disk space");
}

TEST(HostVersion, BuildNumberFromDate) {
  EXPECT_EQ(Host_BuildNumber("Dec 17 2009"), 3649);
  // The two dates are 15 days apart across a year end, and so are the numbers 3649 and 3664. The
  // double space before a one-digit day follows the format of __DATE__.
  EXPECT_EQ(Host_BuildNumber("Jan  1 2010"), 3664);
  EXPECT_EQ(std::string(version_string()), "0.17 (build " + std::to_string(build_number()) + ")");
}

TEST(HostError, BeforeStartUpIsFatal) {
  testsupport::CoreInit({""}, 8 << 20, /*initialized=*/false);
  // With initialized false there is no running host to return to, so the error ends the process
  // and the message carries both prefixes.
  EXPECT_EXIT(Host_Error("bad %s", "thing"), ::testing::ExitedWithCode(1), "Error: Host_Error: bad thing");
}

TEST(HostError, InDedicatedModeIsFatal) {
  testsupport::CoreInit();
  dedicated = true;
  // Here the text follows "Error: " directly, without the Host_Error prefix that the error before
  // start-up has.
  EXPECT_EXIT(Host_Error("lost"), ::testing::ExitedWithCode(1), "Error: lost");
}

namespace {
// Fails while the command buffer is executing it, so the error is raised several calls below
// Host_Frame.
void Boom_f() { Host_Error("boom %d", 7); }
}  // namespace

TEST(HostError, SkipsTheRestOfTheFrameOnly) {
  testsupport::CoreInit();
  Cmd_AddCommand("boom", Boom_f);
  FrameTime_Init();
  Cvar_Set(&cl_independentPhysics, "0");  // every frame a physics frame
  Cbuf_AddText("echo one\nboom\necho two\n");
  Host_Frame(0.1);
  EXPECT_NE(Prints().find("one"), std::string::npos);
  EXPECT_NE(Prints().find("Host_Error: boom 7\n"), std::string::npos);
  EXPECT_EQ(Prints().find("two"), std::string::npos);
  // The buffer kept its contents; the next frame goes on.
  Host_Frame(0.1);
  EXPECT_NE(Prints().find("two"), std::string::npos);
  // And an error after that one is not taken for a recursive one.
  Cbuf_AddText("boom\n");
  Host_Frame(0.1);
  // Prints still holds the first error, so the first and last positions differ only if the message
  // was printed again.
  EXPECT_NE(Prints().rfind("Host_Error: boom 7"), Prints().find("Host_Error: boom 7"));
  // An error raised by server text leaves no buffer marked as running, so
  // later commands are not taken for the server's.
  Cbuf_AddText(&cbuf_server, "boom\n");
  Host_Frame(0.1);
  // A pointer left at cbuf_server would make the alias defined next carry ALIAS_SERVER.
  EXPECT_EQ(cbuf_current, nullptr);
  Cmd_ExecuteString("alias mine echo x");
  // Must be an ASSERT, because the next line dereferences the result.
  ASSERT_NE(Cmd_FindAlias("mine"), nullptr);
  EXPECT_EQ(Cmd_FindAlias("mine")->flags & ALIAS_SERVER, 0);
}

TEST(HostShutdown, SecondCallOnlySaysSo) {
  testsupport::CoreInit();
  dedicated = true;
  testing::internal::CaptureStdout();
  Host_Shutdown();
  Host_Shutdown();
  // Comparing the whole capture also shows that the first call writes nothing to standard output.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "recursive shutdown\n");
}

// Gives a test its own temporary base directory. Start is a separate step and not SetUp, so that a
// test can put files into the directory before the search paths are built.
class HostDefaults : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  void Start() {
    testsupport::CoreInit({"", "-basedir", dir.path()});
    FS_InitSearchPaths();
  }
};

TEST_F(HostDefaults, MissingDefaultCfgQueuesBuiltInBindings) {
  Start();
  Host_ExecDefaults();
  // Host_ExecDefaults queues the text without running it, so the whole of it is still in the
  // buffer to compare.
  EXPECT_EQ(BufferText(cbuf_main), Host_DefaultBindings());
  std::string b = Host_DefaultBindings();
  // Searching backwards from position 0 can match at position 0 alone, which makes this a test for
  // the beginning of the string.
  EXPECT_EQ(b.rfind("unbindall\nbind w +forward;bind s +back;", 0), 0u);
  EXPECT_NE(b.find("bind 2\timpulse 2;"), std::string::npos);
  EXPECT_NE(b.find("bind F6 \"echo Quicksaving...; wait; save quick\";"), std::string::npos);
  EXPECT_NE(b.find("bind `\ttoggleconsole;"), std::string::npos);
  // The expected ending is 23 characters long; the text stops at the semicolon with no newline
  // after it.
  EXPECT_EQ(b.substr(b.size() - 23), "bind KP_MINUS sizedown;");
}

TEST_F(HostDefaults, StockDefaultCfgIsSkippedAnyOtherIsExecuted) {
  std::string stock = testsupport::ReadFile(TARNEX_SOURCE_DIR "/data/ka1/pak0/default.cfg");
  // Pins the length of the data file, so a change to it shows up here and not as a puzzling
  // mismatch further down.
  ASSERT_EQ(stock.size(), 1914u);
  dir.write("ka1/default.cfg", stock);
  Start();
  Host_ExecDefaults();
  EXPECT_EQ(BufferText(cbuf_main), Host_DefaultBindings());

  std::string edited = stock;
  edited[edited.size() - 2] = '+';  // same size, other checksum
  dir.write("ka1/default.cfg", edited);
  // Empties the buffer; otherwise the bindings queued by the first call would stand in front of
  // the exec line.
  Cbuf_Init();
  Host_ExecDefaults();
  EXPECT_EQ(BufferText(cbuf_main), "exec default.cfg\n");
}

TEST_F(HostDefaults, EditedShippedFileBindsExactlyAsTheBuiltInText) {
  // A player's edit (here one added line) makes the shipped file run.
  std::string shipped = testsupport::ReadFile(TARNEX_SOURCE_DIR "/data/ka1/pak0/default.cfg");
  // The added line is a comment, so the file no longer matches the stock one while its bindings
  // stay the same.
  dir.write("ka1/default.cfg", shipped + "// my own line\n");
  Start();
  // The recording command stands in for the key-binding commands.
  Cmd_AddCommand("bind", testsupport::Record_f);
  Cmd_AddCommand("unbindall", testsupport::Record_f);
  auto& bind_calls = testsupport::RecordedCalls();
  Cvar_Set(&developer, "1");  // unknown words would be reported

  bind_calls.clear();
  Cbuf_AddText(Host_DefaultBindings());
  Cbuf_Execute();
  // This has to be a copy: bind_calls refers to the recorder's own list, which is cleared below
  // before the second run.
  const auto built_in = bind_calls;
  // Also guards the later comparison, which two empty lists would pass.
  ASSERT_EQ(built_in.size(), 56u);  // unbindall and 55 bindings

  bind_calls.clear();
  Host_ExecDefaults();
  ASSERT_EQ(BufferText(cbuf_main), "exec default.cfg\n");
  // Drops earlier output, so the exact comparison below covers this one execution.
  testsupport::ClearPrints();
  Cbuf_Execute();
  // One execution runs all of it: no `wait` defers a rest, and nothing but
  // the bindings ran (no stray `save` or `load`, no unknown word).
  EXPECT_EQ(BufferText(cbuf_main), "");
  EXPECT_EQ(Prints(), "execing default.cfg\n");
  EXPECT_EQ(bind_calls, built_in);
  std::map<std::string, std::string> binding;
  // A recorded call holds the command name, the key and then the command's words. Unbindall has
  // fewer than three and is skipped. An unquoted "bind 2 impulse 2" arrives as four words, and
  // joining from c[2] on gives "impulse 2"; a quoted command is already whole in c[2].
  for (const auto& c : bind_calls) {
    if (c.size() < 3) continue;
    std::string command = c[2];
    for (size_t i = 3; i < c.size(); ++i) command += " " + c[i];
    binding[c[1]] = command;
  }
  EXPECT_EQ(binding["F6"], "echo Quicksaving...; wait; save quick");
  EXPECT_EQ(binding["F9"], "echo Quickloading...; wait; load quick");
  EXPECT_EQ(binding["2"], "impulse 2");
  EXPECT_EQ(binding["mouse3"], "impulse 3 2");
  EXPECT_EQ(binding["F10"], "quit");
}

// Replaces standard input with the read end of a pipe, so that a test can play the operator: Type
// writes into the pipe and the following Host_Frame reads and runs what has arrived.
class DedicatedConsole : public ::testing::Test {
 protected:
  int writer = -1;
  testsupport::TempDir dir;
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Descriptor 0 now refers to the pipe, which makes fds[0] a spare copy that can be closed. The
    // write end stays open, since closing it would show the console an end of file.
    ASSERT_GE(dup2(fds[0], 0), 0);
    close(fds[0]);
    writer = fds[1];
    testsupport::CoreInit({"", "-basedir", dir.path()});
    dedicated = true;
    FS_InitSearchPaths();
    // Has to come after the dup2, because the console sets up whatever descriptor 0 refers to at
    // this moment.
    Sys_ConsoleInit();
  }
  void TearDown() override {
    // The next case's console must set its own standard input up again
    // (non-blocking), not find this one still started.
    Sys_ConsoleShutdown();
    // The writer is still -1 if SetUp stopped at the pipe or dup2 check, as TearDown runs even
    // then.
    if (writer >= 0) close(writer);
  }
  void Type(const std::string& s) { ASSERT_EQ(write(writer, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
};

TEST_F(DedicatedConsole, LinesRunInOrderWithoutBlocking) {
  Host_Frame(0.01);  // nothing typed: returns at once
  Type("set foo 5\nalias show \"echo value $foo\"\nshow\n");
  Host_Frame(0.01);
  // Echo puts a space after the last word too, hence the one before the newline.
  EXPECT_NE(Prints().find("value 5 \n"), std::string::npos);
  Type("echo par");  // half a line waits for its end
  Host_Frame(0.01);
  EXPECT_EQ(Prints().find("partial"), std::string::npos);
  Type("tial\n");
  Host_Frame(0.01);
  EXPECT_NE(Prints().find("partial \n"), std::string::npos);
}

TEST_F(DedicatedConsole, ExecRunsAScriptFromTheGameTree) {
  // The scripts are written after SetUp built the search paths and are found all the same. "exec
  // b" names no extension, yet b.cfg runs.
  dir.write("ks/a.cfg", "echo in-a\nexec b\necho after-b\n");
  dir.write("ks/b.cfg", "echo in-b\n");
  Type("exec a.cfg\n");
  Host_Frame(0.01);
  auto a = Prints().find("in-a"), b = Prints().find("in-b"), after = Prints().find("after-b");
  // Checking this one position is enough. npos is the largest value, so a missing in-a or in-b
  // fails one of the comparisons below, while a missing after-b would pass them.
  ASSERT_NE(after, std::string::npos);
  EXPECT_LT(a, b);
  EXPECT_LT(b, after);
}

TEST(DedicatedConsoleEditor, BytesBecomeLines) {
  testsupport::CoreInit();
  // Backspace and 0x7f both delete, and deleting on an empty line does nothing: "ab" with three
  // deletes and "xy" gives "xy". Of 300 characters 255 are kept. The literal before "b" is split
  // because b is a hex digit and would join the escape.
  struct Case {
    std::string bytes;
    std::string line;  // "" when no line completes
  } cases[] = {
      {"abc\r", "abc"},
      {"abc\n", "abc"},
      {"ab\bc\n", "ac"},
      {"ab\x7f\x7f\x7fxy\n", "xy"},
      {"\r", ""},
      {"a\x01\x16" "b\n", "ab"},  // control characters and paste add nothing
      {std::string(300, 'x') + "\n", std::string(255, 'x')},
  };
  // The cases share one editor, so each must end its line; leftover characters would otherwise
  // start the next case's line.
  for (const auto& c : cases) {
    std::string got;
    for (char ch : c.bytes)
      if (const char* l = Sys_ConsoleFeed(ch)) got = l;
    EXPECT_EQ(got, c.line) << c.bytes.substr(0, 10);
  }
}

TEST(HostSignals, TermQueuesQuitAndQuitExits) {
  testsupport::CoreInit();
  dedicated = true;
  Plat_InstallSignalHandlers();
  // raise returns after the handler has run, so there is nothing to wait for. Without the handlers
  // SIGINT would end the test program.
  std::raise(SIGINT);  // swallowed
  Sys_SendKeyEvents();
  EXPECT_EQ(BufferText(cbuf_main), "");
  std::raise(SIGTERM);
  Sys_SendKeyEvents();
  EXPECT_EQ(BufferText(cbuf_main), "quit\n");
  // The child starts with "quit" already queued, and registering the command inside it leaves the
  // parent's commands alone. The empty pattern accepts any error output; exit status 0 is what
  // counts.
  EXPECT_EXIT(
      {
        Cmd_AddCommand("quit", Sys_Quit);
        Cbuf_Execute();
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(HostInstanceLock, SecondHolderIsRefused) {
  testsupport::TempDir dir;
  ASSERT_TRUE(Plat_AcquireInstanceLock(dir.path().c_str()));
  // The shell opens the lock file as descriptor 9, and flock -n gives up at once when the lock is
  // held. Running the same command after the release shows that the refusal came from the lock.
  auto r = testsupport::RunProcess("/bin/sh", {"-c", "exec 9>" + dir.path() + "/kscl.lock; flock -n 9 && echo got || echo busy"});
  EXPECT_EQ(r.out, "busy\n");
  Plat_ReleaseInstanceLock();
  r = testsupport::RunProcess("/bin/sh", {"-c", "exec 9>" + dir.path() + "/kscl.lock; flock -n 9 && echo got || echo busy"});
  EXPECT_EQ(r.out, "got\n");
}

// Frame timing: the limiter and the physics split.
class FrameTiming : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::CoreInit();
    FrameTime_Init();
  }
  frametime_t t;
  frametime_input_t in;
};

TEST_F(FrameTiming, MinimumFrameTimeRules) {
  // Without independent physics and with cl_maxfps 0, the rate sets the limit: 3500 / 80 is 43.75
  // frames a second, while 10000 / 80 would be 125 and is held to 72. A cl_maxfps of 10 or 20 is
  // raised to 30, and the server's 77 beats 100. Demo playback has no limit at 0, and timedemo
  // ignores cl_maxfps altogether.
  struct Case {
    const char* maxfps;
    const char* independent;
    bool demo, timedemo, local;
    float server_maxfps, rate;
    double expected;
  } cases[] = {
      {"0", "1", false, false, false, 0, 3500, 1.0 / 999999},
      {"0", "0", false, false, false, 0, 3500, 1.0 / 43.75},
      {"0", "0", false, false, true, 0, 3500, 1.0 / 72},
      {"100", "0", false, false, false, 77, 3500, 1.0 / 77},
      {"10", "0", false, false, false, 0, 3500, 1.0 / 30},
      {"0", "0", false, false, false, 0, 10000, 1.0 / 72},
      {"20", "1", false, false, false, 0, 3500, 1.0 / 30},
      {"0", "1", true, false, false, 0, 3500, 0},
      {"60", "1", true, false, false, 0, 3500, 1.0 / 60},
      {"60", "1", true, true, false, 0, 3500, 0},
  };
  for (const auto& c : cases) {
    Cvar_Set(&cl_maxfps, c.maxfps);
    Cvar_Set(&cl_independentPhysics, c.independent);
    in.demoplayback = c.demo;
    in.timedemo = c.timedemo;
    in.server_active = c.local;
    in.server_maxfps = c.server_maxfps;
    in.rate = c.rate;
    EXPECT_DOUBLE_EQ(CL_MinFrameTime(in), c.expected) << c.maxfps << " " << c.independent << " " << c.rate;
  }
}

TEST_F(FrameTiming, PhysicsStepFollowsServerAndPhysfps) {
  EXPECT_DOUBLE_EQ(CL_PhysFrameTime(in), 1.0 / 72);
  in.server_maxfps = 77;
  // A cl_physfps below the server's 77 takes effect, so the step becomes 1/50.
  Cvar_Set(&cl_physfps, "50");
  EXPECT_DOUBLE_EQ(CL_PhysFrameTime(in), 1.0 / 50);
  Cvar_Set(&cl_physfps, "100");  // above the server's: ignored
  EXPECT_DOUBLE_EQ(CL_PhysFrameTime(in), 1.0 / 77);
  // Too low a value is raised to 10 steps a second, which bounds the step at 0.1 s.
  Cvar_Set(&cl_physfps, "5");
  EXPECT_DOUBLE_EQ(CL_PhysFrameTime(in), 1.0 / 10);
}

TEST_F(FrameTiming, StallIsCappedAndConsumedInOnePhysicsStep) {
  ASSERT_TRUE(FrameTime_Advance(t, in, 1.5));
  EXPECT_DOUBLE_EQ(t.frametime, 0.2);
  // One millisecond is held back and carried into the next call, so 1.5 s shows as 1.499. The 0.2
  // cap applies to frametime and leaves this value alone.
  EXPECT_NEAR(t.trueframetime, 1.499, 1e-9);
  EXPECT_TRUE(t.physframe);
  EXPECT_DOUBLE_EQ(t.physframetime, 0.2);  // the whole backlog, not several steps
  EXPECT_DOUBLE_EQ(t.physaccum, 0);
}

TEST_F(FrameTiming, IndependentPhysicsRunsAtItsOwnRate) {
  int frames = 0, phys = 0;
  for (int i = 0; i < 1000; ++i) {  // one second of 1 ms ticks
    if (FrameTime_Advance(t, in, 0.001)) {
      ++frames;
      phys += t.physframe;
    }
  }
  EXPECT_GT(frames, 400);
  // Steps can start only on a 1 ms tick that also yields a frame, so the count may miss 72
  // slightly.
  EXPECT_NEAR(phys, 72, 3);
}

TEST_F(FrameTiming, DemoSpeedAndPause) {
  in.demoplayback = true;
  // In demo playback 0 means no minimum frame time, so each 11 ms call below yields a frame.
  Cvar_Set(&cl_maxfps, "0");
  Cvar_Set(&cl_demospeed, "-1");
  ASSERT_TRUE(FrameTime_Advance(t, in, 0.011));
  // The negative speed is held at 0, so the demo stands still although a frame runs.
  EXPECT_DOUBLE_EQ(t.frametime, 0);
  Cvar_Set(&cl_demospeed, "500");
  ASSERT_TRUE(FrameTime_Advance(t, in, 0.011));
  EXPECT_NEAR(t.frametime, 1.1, 1e-9);  // (0.001 carried + 0.011 - 0.001) x 100
  EXPECT_NEAR(t.democlock, 1.1, 1e-9);
  in.just_activated = true;
  ASSERT_TRUE(FrameTime_Advance(t, in, 0.011));
  EXPECT_NEAR(t.democlock, 1.1, 1e-9);  // suppressed once
  // FrameTime_Advance clears the flag in the caller's struct, so the frame after it counts again.
  EXPECT_FALSE(in.just_activated);
  in.paused = true;
  double before = t.cltime;
  ASSERT_TRUE(FrameTime_Advance(t, in, 0.011));
  EXPECT_EQ(t.cltime, before);
  EXPECT_GT(t.realtime, 0);
}
