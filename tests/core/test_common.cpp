// The argument table, the print hook and the console log.
#include <gtest/gtest.h>

#include "core/common.h"
#include "core/cvar.h"
#include "core/fs.h"
#include "tests/support/testsupport.h"
#include "tools/pak/pakwriter.h"

using testsupport::Prints;

// Sixty arguments go in and fifty stay. Out-of-range indexes on either side read as an empty
// string, so callers need no null check.
TEST(CommonArgs, KeepsFiftyAndReadsEmptyBeyond) {
  std::vector<std::string> words{""};
  // Word i is "a" plus i, so the last kept index, 49, must read "a49".
  for (int i = 1; i < 60; ++i) words.push_back("a" + std::to_string(i));
  words[7] = "-x";
  std::vector<const char*> p;
  for (const auto& w : words) p.push_back(w.c_str());
  p[3] = nullptr;
  COM_InitArgv(static_cast<int>(p.size()), p.data());
  EXPECT_EQ(COM_ArgCount(), 50);
  EXPECT_STREQ(COM_ArgAt(49), "a49");
  EXPECT_STREQ(COM_ArgAt(50), "");
  EXPECT_STREQ(COM_ArgAt(-1), "");
  EXPECT_STREQ(COM_ArgAt(3), "");  // a null argument reads as empty
  EXPECT_EQ(COM_CheckParm("-x"), 7);
  EXPECT_EQ(COM_CheckParm("-X"), 0);  // case-sensitive
  // Index 0 is empty too, but the search starts after it, because 0 is the answer for not found.
  // The null argument at index 3 reads as empty and is the first match.
  EXPECT_EQ(COM_CheckParm(""), 3);
}

namespace {
std::string hooked;
void Hook(const char* text) { hooked += text; }
}  // namespace

class ConsoleLog : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  // Start only initialises the core. Tests mount the search path themselves afterwards, and files
  // that must exist beforehand are written before that call.
  void Start(std::vector<std::string> extra = {}) {
    dir.write("ks/readme.txt", "");
    std::vector<std::string> args{"", "-basedir", dir.path()};
    args.insert(args.end(), extra.begin(), extra.end());
    testsupport::CoreInit(args);
  }
};

TEST_F(ConsoleLog, OpensOnNextPrintEmptyingTheOldFileAndClosesAtZero) {
  dir.write("ks/vconsole.log", "old contents\n");
  Start();
  FS_InitSearchPaths();
  Com_Print("before\n");
  // Changing the variable does not rewrite what was already printed: "before" went out while
  // logfile was 0 and must be missing from the file.
  Cvar_Set(&logfile, "1");
  Com_Print("first\n");
  Com_Print("second\n");
  Cvar_Set(&logfile, "0");  // closes: everything written reaches the file
  EXPECT_EQ(dir.read("ks/vconsole.log"), "first\nsecond\n");
  Com_Print("after\n");
  EXPECT_EQ(dir.read("ks/vconsole.log"), "first\nsecond\n");
}

TEST_F(ConsoleLog, FlushesEveryLineAtTwo) {
  Start();
  FS_InitSearchPaths();
  Cvar_Set(&logfile, "2");
  Com_Print("now\n");
  // The file is read while the log is still open, so this passes only if the line was flushed at
  // once.
  EXPECT_EQ(dir.read("ks/vconsole.log"), "now\n");
}

// The pack in ka1 makes mounting print a line before the game directory is settled. That early
// line still has to end up in mymod.
TEST_F(ConsoleLog, CondebugLogsStartUpIntoTheGameDirectory) {
  std::string error;
  std::vector<pak_entry_t> entries{{"x.cfg", {'x'}}};
  dir.write("ka1/readme.txt", "");
  ASSERT_TRUE(Pak_Write(dir.path() + "/ka1/pak0.pak", entries, &error)) << error;
  dir.write("mymod/readme.txt", "");
  Start({"-condebug", "-game", "mymod"});
  FS_InitSearchPaths();
  Com_Print("ready\n");
  std::string log = dir.read("mymod/vconsole.log");
  EXPECT_NE(log.find("Added packfile"), std::string::npos) << log;  // printed while ka1 was mounted
  EXPECT_NE(log.find("ready\n"), std::string::npos);
  EXPECT_FALSE(dir.exists("ka1/vconsole.log"));
}

TEST_F(ConsoleLog, HookTakesEverything) {
  Start();
  FS_InitSearchPaths();
  Cvar_Set(&logfile, "2");
  Com_Print("visible\n");
  Com_SetPrintHook(Hook);
  Com_Print("captured %d\n", 1);
  // Developer text is dropped before the hook is consulted, so the hook sees nothing of it.
  Com_DevPrint("dev\n");  // developer is 0
  Com_ClearPrintHook();
  EXPECT_EQ(hooked, "captured 1\n");
  EXPECT_EQ(Prints(), "visible\n");
  EXPECT_EQ(dir.read("ks/vconsole.log"), "visible\n");
  Cvar_Set(&developer, "1");
  Com_DevPrint("dev %s\n", "on");
  EXPECT_EQ(Prints(), "visible\ndev on\n");
}

TEST_F(ConsoleLog, WideTextIsNarrowedForTheLog) {
  Start();
  FS_InitSearchPaths();
  Cvar_Set(&logfile, "2");
  // U+0416 does not fit in one byte and becomes a question mark, while U+00E9 is kept as the byte
  // E9.
  Com_PrintWide(u"a\u0416b\u00e9\n");
  EXPECT_EQ(dir.read("ks/vconsole.log"), "a?b\xe9\n");
}
