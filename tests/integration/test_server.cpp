// The real executable as a dedicated server with no client: it loads a
// level, runs tics and answers console commands; without a map command it
// starts the start map; a missing map or a failing program ends it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/udp.h"
#include "tests/support/testsupport.h"
#include "tests/tools/gamec_prelude.h"
#include "tools/gamec/gamec.h"

using testsupport::RunProcess;
using testsupport::TempDir;

namespace {

const std::string BASEDIR = TARNEX_BINARY_DIR "/basedir";

std::string FreePort() {
  const uint8_t localhost[4] = {127, 0, 0, 1};
  udp_open_error_t err;
  int os;
  udp_socket_t s = Plat_UdpOpen(localhost, 0, &err, &os);
  return std::to_string(Plat_UdpLocalPort(s));
}

// The server binds to the loopback interface on a free port.
testsupport::RunResult RunServer(const std::string& basedir, std::vector<std::string> extra,
                                 const std::string& input) {
  std::vector<std::string> args = {"-dedicated", "-basedir", basedir, "-ip", "127.0.0.1", "-port", FreePort()};
  args.insert(args.end(), extra.begin(), extra.end());
  return RunProcess(TARNEX_EXE, args, input, 30);
}

// The count a line of the profile listing gives a function.
int ProfileCount(const std::string& out, const std::string& function) {
  size_t at = out.find(" " + function + "\n");
  if (at == std::string::npos) return -1;
  size_t start = out.rfind('\n', at);
  return std::atoi(out.c_str() + (start == std::string::npos ? 0 : start + 1));
}

TEST(DedicatedServer, LoadsTheArenaRunsTicsAndCountsEntities) {
  // Each wait holds the rest of the input back by one frame, so the level
  // runs for a while between the two commands.
  std::string input = "edictcount\n";
  for (int i = 0; i < 300; ++i) input += "wait\n";
  input += "profile\nquit\n";
  auto r = RunServer(BASEDIR, {"+map", "arena"}, input);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("Host_Error"), std::string::npos) << r.out;
  for (const char* line : {"num_edicts:", "active    :", "view      :", "touch     :", "step      :"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  // StartFrame runs once at the spawn, once in each of its two settling
  // tics, and then every tic.
  EXPECT_GT(ProfileCount(r.out, "StartFrame"), 3) << r.out;
  EXPECT_NE(r.out.find("Shutting down.\n"), std::string::npos);
}

TEST(DedicatedServer, WithoutAMapCommandTheStartMapLoads) {
  auto r = RunServer(BASEDIR, {}, "mapname\nedictcount\nquit\n");
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("\"mapname\" is \"start\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("num_edicts:"), std::string::npos);
}

TEST(DedicatedServer, AMissingMapIsReportedAndWithNoLevelTheServerEnds) {
  TempDir empty;
  auto r = RunServer(empty.path(), {"+map", "nosuch"}, "");
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("Can't find maps/nosuch.bsp\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Host_Error: Couldn't spawn a server"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("Couldn't spawn a server"), std::string::npos) << r.err;

  // With the sample tree the operator only hears of it; the level goes on.
  r = RunServer(BASEDIR, {"+map", "arena"}, "map nosuch\nmapname\nquit\n");
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Can't find maps/nosuch.bsp\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"mapname\" is \"arena\""), std::string::npos) << r.out;
}

TEST(DedicatedServer, AProgramErrorEndsADedicatedServer) {
  TempDir tree;
  std::string bsp = testsupport::ReadFile(BASEDIR + "/ka1/maps/arena.bsp");
  ASSERT_FALSE(bsp.empty());
  tree.write("ks/maps/arena.bsp", bsp);
  gamec_options_t o;
  o.require_entry_points = false;
  auto prog = GameC_Compile({{"prelude.gc", MinimalPrelude()},
                             {"test.gc", "void error(string e, ...) = #10;\n"
                                         "void worldspawn() { error(\"no world here\"); }\n"
                                         "void StartFrame() {}\n"}},
                            o);
  ASSERT_TRUE(prog.ok) << prog.error;
  tree.write("ks/ksprogs.dat", std::string(prog.file.begin(), prog.file.end()));
  auto r = RunServer(tree.path(), {"+map", "arena"}, "");
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("no world here"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Host_Error: Program error"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("Program error"), std::string::npos) << r.err;
}

}  // namespace
