// The console: word wrap, carriage returns, reflow on a width change,
// scrolling limits, notify lines, toggling, clearing and dumping to a file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "client/client.h"
#include "core/cmd.h"
#include "core/frametime.h"
#include "core/fs.h"
#include "core/host.h"
#include "core/text.h"
#include "render/vid.h"
#include "tests/support/testsupport.h"
#include "tests/ui/ui_game.h"
#include "ui/charset.h"
#include "ui/console.h"
#include "ui/keys.h"
#include "ui/screen.h"
#include "render/draw.h"

namespace {

// Prints text into the console and checks the stored lines, the view position and the key state
// that follow, then repeats a part of this in the running program and compares a screenshot with a
// reference. ConsoleTest works directly on the global client, video and key state: SetUp gives it
// known values before starting keys and console, and TearDown puts it back so that tests do not
// affect each other. Lines are addressed by absolute number, con_current being the newest, and
// Last reads backwards from there.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::CoreInit({"", "-basedir", dir_.path()});
    FS_InitSearchPaths();
    // The width decides the columns: 320 / 8 - 2 = 38, and 640 gives 78. The expected wraps and
    // cuts below depend on it.
    vid.width = 320;  // 38 columns
    vid.height = 240;
    cls.state = ca_disconnected;
    cl.intermission = im_none;
    // Printed lines are stamped with this clock; the notify test counts their ages from 10.
    cl_frametime.realtime = 10;
    Key_Init();
    Con_Init();
  }
  void TearDown() override {
    // Shut down in the reverse order of SetUp.
    Con_Shutdown();
    Key_Shutdown();
    cls.state = ca_disconnected;
    cl.intermission = im_none;
    vid = viddef_t{};
    cl_frametime = frametime_t{};
    Host_ResetCore();
  }

  // The last n lines, oldest first, as 8-bit text.
  std::vector<std::string> Last(int n) const {
    std::vector<std::string> out;
    for (int line = con_current - n + 1; line <= con_current; ++line) out.push_back(Charset_Narrow(Con_LineText(line)));
    return out;
  }
  static void Print(const char* text) { Con_Print(text); }

  testsupport::TempDir dir_;
};

using Lines = std::vector<std::string>;

TEST_F(ConsoleTest, StartsWithItsBannerAndPrintsBeforeInitAreDropped) {
  EXPECT_EQ(con_linewidth, 38);
  EXPECT_EQ(con_totallines, 65536 / 38);
  EXPECT_EQ(Last(1), Lines{"Console initialized."});
  Con_Shutdown();
  Con_Print("lost\n");
  // The print after shutdown must leave no line behind. TearDown then calls Con_Shutdown a second
  // time, so a repeated shutdown has to be harmless.
  EXPECT_EQ(con_numlines, 0);
}

TEST_F(ConsoleTest, WordWrap) {
  Print("\n");
  // "bravo" does not fit after 34 characters and moves to the next line.
  Print("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa bravo\n");
  // 33 letters and a space fill 34 columns; five more would need 39 of the 38. The space before
  // the break does not show in the line read back.
  EXPECT_EQ(Last(2), (Lines{"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "bravo"}));
  // A word longer than a line is broken at the line end.
  Print("0123456789012345678901234567890123456789ABCD\n");
  // The word has 44 characters: 38 fill the first line and 6 go to the next.
  EXPECT_EQ(Last(2), (Lines{"01234567890123456789012345678901234567", "89ABCD"}));
  // Characters at and below space end words; the text continues on one line.
  Print("one two\tthree\n");
  EXPECT_EQ(Last(1), Lines{"one two\tthree"});
}

TEST_F(ConsoleTest, CarriageReturnOverwritesTheLine) {
  const int before = con_numlines;
  // The carriage return goes back to the start of the same line, so "xyz" replaces "abc" and the
  // line count grows by one, not two.
  Print("abc\rxyz\n");
  EXPECT_EQ(Last(1), Lines{"xyz"});
  EXPECT_EQ(Last(2)[0], "Console initialized.");
  EXPECT_EQ(con_numlines, before + 1);
  // Progress shown with repeated carriage returns stays on one line.
  Print("10%\r20%\r30%\rdone\n");
  EXPECT_EQ(Last(2), (Lines{"xyz", "done"}));
}

TEST_F(ConsoleTest, ColourBitAndMask) {
  Print("\x01gold\n");
  std::u16string line = Con_LineText(con_current);
  // The leading byte 1 sets the high bit on the text after it and is not stored itself, which
  // leaves four characters.
  ASSERT_EQ(line.size(), 4u);
  for (char16_t c : line) EXPECT_GE(c, 128);
  EXPECT_EQ(line[0], u'g' | 128);
  con_ormask = 128;
  Print("x\n");
  // The mask is back at 0 before the line is read, which shows that the bit is stored at print
  // time. The variable is global, so leaving it set would colour later prints too.
  con_ormask = 0;
  EXPECT_EQ(Con_LineText(con_current), std::u16string(1, u'x' | 128));
  // Wide text keeps its characters.
  Con_PrintW(u"\u041F\u0440\u0438\n");
  EXPECT_EQ(Con_LineText(con_current), u"\u041F\u0440\u0438");
}

TEST_F(ConsoleTest, NarrowerVideoKeepsTheNewestLinesCut) {
  vid.width = 640;
  Con_CheckResize();
  ASSERT_EQ(con_linewidth, 78);
  // Each line has 10 + 60 = 70 characters and fits the 78 columns unwrapped; cut to 38 it keeps
  // the 10 and 28 of the x's.
  for (int i = 0; i < 3000; ++i) Print(Str_Format("line %04d %s\n", i, std::string(60, 'x').c_str()));
  vid.width = 320;
  Con_CheckResize();
  EXPECT_EQ(con_linewidth, 38);
  EXPECT_EQ(con_totallines, 1724);
  // 65536 / 78 = 840 lines existed in the wide layout, and all of them fit into the 1724 lines of
  // the narrow one.
  EXPECT_EQ(con_numlines, 65536 / 78);  // all the old layout held
  EXPECT_EQ(con_display, con_current);
  const std::string cut = std::string(38 - 10, 'x');
  EXPECT_EQ(Last(2), (Lines{"line 2998 " + cut, "line 2999 " + cut}));
  // The oldest line kept is number 3000 - 840 = 2160.
  EXPECT_EQ(Charset_Narrow(Con_LineText(con_current - con_numlines + 1)), "line " + std::to_string(3000 - 65536 / 78) + " " + cut);
  // Printing goes on below the kept text.
  Print("after\n");
  EXPECT_EQ(Last(2), (Lines{"line 2999 " + cut, "after"}));

  // A line still open past the new width.
  vid.width = 640;
  Con_CheckResize();
  // No newline follows, so the print position stays at column 70, which does not exist after the
  // shrink. The next print must therefore start on a new line.
  Print(std::string(70, 'o').c_str());
  vid.width = 320;
  Con_CheckResize();
  Print("end\n");
  EXPECT_EQ(Last(2), (Lines{std::string(38, 'o'), "end"}));
}

TEST_F(ConsoleTest, TinyVideoBlanksOnceOnly) {
  // 16 / 8 - 2 = 0 columns, too few for a line, so the width of 38 is used instead.
  vid.width = 16;
  Con_CheckResize();
  EXPECT_EQ(con_linewidth, 38);
  EXPECT_EQ(con_totallines, 1724);
  Print("kept\n");
  Con_CheckResize();  // every frame, while the video stays that small
  EXPECT_EQ(Last(1), Lines{"kept"});
  vid.width = 640;
  Con_CheckResize();
  EXPECT_EQ(con_linewidth, 78);
  EXPECT_EQ(Last(1), Lines{"kept"});
}

TEST_F(ConsoleTest, ScrollingStaysWithinTheText) {
  for (int i = 0; i < 20; ++i) Print("x\n");
  const int oldest = con_current - con_numlines;
  Con_Scroll(-5);
  EXPECT_EQ(con_display, con_current - 5);
  Print("new\n");  // scrolled back: the view stays
  // The view keeps its absolute line while con_current moves on by one, so the distance grows from
  // 5 to 6.
  EXPECT_EQ(con_display, con_current - 6);
  Con_Scroll(-1000);
  EXPECT_EQ(con_display, oldest);
  Con_Scroll(1000);
  EXPECT_EQ(con_display, con_current);
  Con_ScrollTop();
  EXPECT_EQ(con_display, con_current - con_numlines);
  Con_ScrollBottom();
  EXPECT_EQ(con_display, con_current);
  Con_DrawConsole(200);  // draws nothing without a renderer, but must not fault
  EXPECT_EQ(con_vislines, 200);
}

TEST_F(ConsoleTest, NotifyLinesAreLimitedInNumberAndTime) {
  for (int i = 0; i < 20; ++i) Print("note\n");
  Cvar_Set(&con_notifylines, "20");
  // 20 lines are asked for, but at most 16 are shown; the result is a height in pixels, 8 for each
  // line.
  EXPECT_EQ(Con_DrawNotify(), 16 * 8);
  Cvar_Set(&con_notifylines, "2");
  EXPECT_EQ(Con_DrawNotify(), 2 * 8);
  Cvar_Set(&con_notifylines, "-3");
  EXPECT_EQ(Con_DrawNotify(), 0);
  Cvar_Set(&con_notifylines, "4");
  cl_frametime.realtime = 12;
  Print("later\n");
  cl_frametime.realtime = 14;  // the older lines are 4 s old, con_notifytime is 3
  // Only the line printed at 12 is still young enough, being 2 s old.
  EXPECT_EQ(Con_DrawNotify(), 8);
  Con_ClearNotify();
  EXPECT_EQ(Con_DrawNotify(), 0);
  // The chat line adds its own row.
  key_dest = key_message;
  EXPECT_EQ(Con_DrawNotify(), 8);
  key_dest = key_game;
}

TEST_F(ConsoleTest, DownloadProgressLine) {
  // Builds the expected bar: an end piece on each side of body cells, with the marker replacing
  // the cell at that index. The bar is body + 2 characters long.
  auto bar = [](int body, int marker) {
    std::u16string s(1, char16_t{128});
    for (int i = 0; i < body; ++i) s += i == marker ? char16_t{131} : char16_t{129};
    return s + char16_t{130};
  };
  // 38 columns: the line always fills 32 of them.
  EXPECT_EQ(Con_DownloadLine("maps/e1m1.bsp", 50), u"e1m1.bsp: " + bar(16, 7) + u" 50%");
  // The name is cut to 12 characters and three dots, giving 15 + 2 + 11 + 4 = 32 columns. The
  // marker sits at (9 - 1) * 5 / 100 = 0; at 50 percent of 16 cells it is 15 * 50 / 100 = 7.
  EXPECT_EQ(Con_DownloadLine("skins/a_very_long_file_name.pcx", 5), u"a_very_long_...: " + bar(9, 0) + u" 05%");
  EXPECT_EQ(Con_DownloadLine("x", 100), u"x: " + bar(23, 22) + u" 100%");
  EXPECT_EQ(Con_DownloadLine("x", 250), Con_DownloadLine("x", 100));

  // Being static, it can be set by the lambda below, which captures nothing.
  static bool queried;
  con_download_query = [](const char** name, int* percent) {
    queried = true;
    *name = "maps/e1m1.bsp";
    *percent = 40;
    return true;
  };
  Con_DrawConsole(200);
  // The hook is global and would otherwise still answer in later tests.
  con_download_query = nullptr;
  EXPECT_TRUE(queried);
}

TEST_F(ConsoleTest, ToggleConsole) {
  // The fourth row shows that an intermission lets the console close even though the state is not
  // ca_active.
  struct {
    int state;
    int intermission;
    keydest_t from, to;
  } cases[] = {
      {ca_disconnected, im_none, key_console, key_console},  // nothing to go back to
      {ca_disconnected, im_none, key_game, key_console},
      {ca_active, im_none, key_console, key_game},
      {ca_onserver, im_intermission, key_console, key_game},
      {ca_active, im_none, key_menu, key_console},
  };
  for (const auto& c : cases) {
    cls.state = c.state;
    cl.intermission = c.intermission;
    key_dest = c.from;
    // Text starts at index 1, so an emptied input line has its position at 1, not 0. The stale
    // text and notify time set here must be gone after the toggle.
    key_lines[edit_line][1] = u'x';
    key_lines[edit_line][2] = 0;
    key_linepos = 2;
    con_times[0] = 5;
    testsupport::Exec("toggleconsole\n");
    EXPECT_EQ(key_dest, c.to) << c.state << " " << c.from;
    EXPECT_EQ(key_lines[edit_line][1], 0);
    EXPECT_EQ(key_linepos, 1);
    EXPECT_EQ(con_times[0], 0);
  }
}

TEST_F(ConsoleTest, MessageModeOnlyWhileActive) {
  testsupport::Exec("messagemode\n");
  EXPECT_EQ(key_dest, key_game);
  cls.state = ca_active;
  // Leftover text and position show that opening the chat line empties it.
  std::strcpy(chat_buffer, "old");
  chat_linepos = 3;
  testsupport::Exec("messagemode2\n");
  EXPECT_EQ(key_dest, key_message);
  EXPECT_TRUE(chat_team);
  EXPECT_STREQ(chat_buffer, "");
  EXPECT_EQ(chat_linepos, 0);
  // Switching while the chat line is already open must still reset the team flag.
  testsupport::Exec("messagemode\n");
  EXPECT_FALSE(chat_team);
}

TEST_F(ConsoleTest, ClearEmptiesEverything) {
  Print("one\ntwo\n");
  // Scrolled back first, so that clearing has to bring the view down again.
  Con_Scroll(-1);
  testsupport::Exec("clear\n");
  EXPECT_EQ(con_numlines, 0);
  EXPECT_EQ(con_display, con_current);
  for (int line = con_current - 5; line <= con_current; ++line) EXPECT_EQ(Con_LineText(line), u"");
}

TEST_F(ConsoleTest, CondumpWritesTheLinesOldestFirst) {
  testsupport::Exec("clear\n");
  // The trailing spaces are missing from the dump.
  Print("first line   \n");
  Print("\x02gold text\n");
  // The dump drops the high bit: 0xE1 becomes 0x61, 'a', and 0xE9 becomes 0x69, 'i'. The Cyrillic
  // letter does not fit 8 bits and becomes '?'.
  Con_PrintW(u"\u00e1\u00e9\u0410!\n");
  testsupport::Exec("condump dump\n");
  EXPECT_EQ(Last(1), Lines{"Dumped console text to ks/dump.txt."});
  // The dump holds the lines before its own message.
  EXPECT_EQ(testsupport::ReadFile(dir_.path() + "/ks/dump.txt"), "first line\ngold text\na" "i?!\n");

  // The extension is added only to a name that lacks it.
  testsupport::Exec("condump notes.txt\n");
  EXPECT_TRUE(dir_.exists("ks/notes.txt"));
  EXPECT_FALSE(dir_.exists("ks/notes.txt.txt"));
}

TEST_F(ConsoleTest, CondumpRefusals) {
  // The usage message is 46 characters long and would wrap at 38 columns, so Last(1) would see
  // just its end.
  vid.width = 640;
  Con_CheckResize();
  testsupport::Exec("condump\n");
  EXPECT_EQ(Last(1), Lines{"condump <filename> : dump console text to file"});

  const int lines = con_numlines;
  testsupport::Exec("condump ../escape\n");
  EXPECT_EQ(con_numlines, lines);  // silently
  EXPECT_FALSE(dir_.exists("escape.txt"));

  testsupport::Exec("condump /abs\n");
  EXPECT_EQ(Last(1), Lines{"condump: bad file name \"/abs\""});

  dir_.write("ks/taken.txt/inside", "");  // a directory where the file would go
  testsupport::Exec("condump taken\n");
  EXPECT_EQ(Last(1), Lines{"Couldn't open ks/taken.txt"});
}

}  // namespace

// ------------------------------------------------------------ the whole program

namespace {

using ui_test::GameWindowTest;

// Sends the press and the release together, so no key stays held for the next one.
void PressKey(int key, int character) {
  Key_Event(key, character, true);
  Key_Event(key, character, false);
}

TEST_F(GameWindowTest, ConsoleOverTheWorldRunsATypedCommand) {
  Start({"+map", "arena"});
  // The frame limit turns a game that does not connect into a failure with the log instead of an
  // endless wait.
  ASSERT_TRUE(FramesUntil([] { return cls.state == ca_active; }, 400)) << Log();
  EXPECT_EQ(key_dest, key_game);

  // The default binding of the grave accent opens the console.
  PressKey('`', '`');
  Frames(1);
  EXPECT_EQ(key_dest, key_console);
  for (const char* p = "echo typed in the console"; *p; ++p) PressKey(static_cast<unsigned char>(*p), *p);
  PressKey(K_ENTER, 0);
  Frames(1);
  // The entered line appears behind its prompt character, directly followed by the command's
  // output.
  EXPECT_NE(Log().find("]echo typed in the console\ntyped in the console"), std::string::npos) << Log();

  // Startup messages are cleared away so that the picture depends on the lines printed here.
  Exec("clear\n");
  for (int i = 1; i <= 12; ++i) Com_Print("Console line %d over the world\n", i);
  Com_Print("\x01" "A line in the second colour\n");
  Frames(100);  // the slide has long ended
  ExpectMatchesReference(Shot(), "console_over_world");
}

}  // namespace
