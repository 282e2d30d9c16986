// Keys: names, the binding commands and their file form, dispatch of key
// events to bindings and editors, repeats, releasing held keys, and the
// console and chat line editors.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "client/client.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/host.h"
#include "core/sys.h"
#include "core/text.h"
#include "render/vid.h"
#include "tests/support/testsupport.h"
#include "tests/ui/ui_game.h"
#include "ui/charset.h"
#include "ui/console.h"
#include "ui/keys.h"
#include "ui/screen.h"

namespace {

using Calls = std::vector<std::vector<std::string>>;

// Shared by the test bodies and TestClipboard: a test assigns the text and the paste keys fetch it
// through the source that SetUp installs. An empty optional stands for a clipboard with nothing to
// paste.
std::optional<std::u16string> clipboard;
std::optional<std::u16string> TestClipboard() { return clipboard; }

// Key events go in through Key_Event; what comes out is read either from the globals (edit line,
// key_dest, keydown) or from the commands that reached Record_f. Those globals outlive a test, so
// SetUp and TearDown both put them back.
class KeysTest : public ::testing::Test {
 protected:
  // CoreInit comes first because the commands below are added to the core it sets up. The 480 line
  // height is what the console height test calculates with, and key_dest starts at the console so
  // that typed keys edit its line.
  void SetUp() override {
    testsupport::CoreInit();
    cls.state = ca_disconnected;
    cl = client_connection_t{};
    vid.width = 640;
    vid.height = 480;
    Key_Init();
    key_dest = key_console;
    // These names reach the recorder instead of real game code. Registering them also makes them
    // known commands, which decides whether a console line such as "map arena" is run or sent as
    // chat.
    for (const char* name : {"+attack", "-attack", "+forward", "-forward", "say", "say_team", "map", "echo2"})
      Cmd_AddCommand(name, testsupport::Record_f);
    testsupport::RecordedCalls().clear();
    clipboard.reset();
    Sys_SetClipboardSource(TestClipboard);
  }
  // The clipboard source is unhooked before anything else, and the core goes last, after the keys
  // and console built on it are shut down.
  void TearDown() override {
    Sys_SetClipboardSource(nullptr);
    Key_Shutdown();
    Con_Shutdown();
    cls.state = ca_disconnected;
    cl = client_connection_t{};
    vid = viddef_t{};
    Host_ResetCore();
  }

  // Runs what the keys queued; the recorded calls since the last look.
  Calls Run() {
    // A binding or an entered line is only text in the command buffer until this call, so effects
    // such as a changed key_dest must be checked after Run. The calls are copied before the shared
    // list is emptied, which lets each Run see just the newest ones.
    Cbuf_Execute();
    Calls calls = testsupport::RecordedCalls();
    testsupport::RecordedCalls().clear();
    return calls;
  }
  // The release follows at once, so pressing the same key again counts as a new press and not as a
  // repeat. Character 0 is for keys that type nothing.
  static void Press(int key, int character = 0) {
    Key_Event(key, character, true);
    Key_Event(key, character, false);
  }
  // Key number and character are the same value here. The casts keep bytes above 127 from turning
  // negative where char is signed.
  static void Type(const char* text) {
    for (const char* p = text; *p; ++p) Press(static_cast<unsigned char>(*p), static_cast<unsigned char>(*p));
  }
  // A key stays down until the matching call with false, and a modifier left down changes what
  // later presses do.
  static void Hold(int key, bool down) { Key_Event(key, 0, down); }
  // Index 0 of an edit line holds the prompt, so the text starts one further on. For the same
  // reason key_linepos is 1 on an empty line.
  static std::string EditText() { return Charset_Narrow(key_lines[edit_line] + 1); }
};

TEST_F(KeysTest, KeyNames) {
  // Several names may lead to one key, but a key has one shown name: both "#34" and a plain quote
  // give the quote key, which is shown as "#34". Letter case does not matter on the way in, as
  // "enter" shows.
  struct {
    const char* name;
    int key;
    const char* shown;
  } cases[] = {
      {"a", 'a', "a"},           {"TAB", K_TAB, "TAB"},          {"enter", K_ENTER, "ENTER"},
      {"SPACE", ' ', "SPACE"},   {"#34", '"', "#34"},            {"\"", '"', "#34"},
      {"SEMICOLON", ';', ";"},   {"#59", ';', ";"},              {"scrolllock", K_SCRLCK, "SCRLCK"},
      {"CMD", K_WIN, "WIN"},     {"KP_7", KP_HOME, "KP_HOME"},   {"kp_numlock", KP_NUMLOCK, "NUMLOCK"},
      {"F12", K_F12, "F12"},     {"MOUSE1", K_MOUSE1, "MOUSE1"}, {"AUX32", K_AUX1 + 31, "AUX32"},
      {"MWHEELDOWN", K_MWHEELDOWN, "MWHEELDOWN"}, {"pause", K_PAUSE, "PAUSE"}, {"KP_DIVIDE", KP_SLASH, "KP_SLASH"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Key_StringToKeynum(c.name), c.key) << c.name;
    EXPECT_STREQ(Key_KeynumToString(c.key), c.shown) << c.name;
  }
  // A lone "#" is the name of that character's own key, so the expected value is '#' there and -1
  // for the rest. "#20" and "#128" are well-formed numbers outside the accepted range, while "#3x"
  // is not a number.
  for (const char* bad : {"", "#", "#20", "#128", "#3x", "NOSUCHKEY"}) EXPECT_EQ(Key_StringToKeynum(bad), bad[0] == '#' && !bad[1] ? '#' : -1) << bad;
  EXPECT_EQ(Key_StringToKeynum(nullptr), -1);
  // Three different texts tell apart the failed lookup (-1), key 0, and a number inside the table
  // that has no name.
  EXPECT_STREQ(Key_KeynumToString(-1), "<KEY NOT FOUND>");
  EXPECT_STREQ(Key_KeynumToString(0), "<NO KEY>");
  EXPECT_STREQ(Key_KeynumToString(250), "<UNKNOWN KEYNUM>");
}

TEST_F(KeysTest, BindCommands) {
  EXPECT_EQ(testsupport::Exec("bind\n"), "bind <key> [command] : attach a command to a key\n");
  EXPECT_EQ(testsupport::Exec("bind nosuch x\n"), "\"nosuch\" isn't a valid key\n");
  EXPECT_EQ(testsupport::Exec("bind k\n"), "\"k\" is not bound\n");
  // The command is rebuilt from its parsed words joined by single spaces, so the run of three
  // spaces and the quotes around "there you" are gone from the stored binding.
  testsupport::Exec("bind k say hello   \"there you\"\n");
  EXPECT_STREQ(Key_Binding('k'), "say hello there you");
  EXPECT_EQ(testsupport::Exec("bind k\n"), "\"k\" = \"say hello there you\"\n");
  testsupport::Exec("bind MOUSE1 +attack\n");
  // The list runs in key number order: k is 107 and MOUSE1 is 200.
  EXPECT_EQ(testsupport::Exec("bindlist\n"), "k \"say hello there you\"\nMOUSE1 \"+attack\"\n");
  EXPECT_EQ(testsupport::Exec("unbind\n"), "unbind <key> : remove commands from a key\n");
  EXPECT_EQ(testsupport::Exec("unbind nosuch\n"), "\"nosuch\" isn't a valid key\n");
  testsupport::Exec("unbind k\n");
  EXPECT_STREQ(Key_Binding('k'), "");
  testsupport::Exec("unbindall\n");
  // The backquote key was not in the earlier list, so it is unbindall itself that gives it
  // toggleconsole after emptying the table.
  EXPECT_EQ(testsupport::Exec("bindlist\n"), "` \"toggleconsole\"\n");
}

TEST_F(KeysTest, WrittenBindingsReadBack) {
  // Writing and reading share one temporary file, hence the rewind between them. The character is
  // kept in an int so that EOF stays distinct from a byte of 255.
  auto written = [] {
    std::FILE* f = std::tmpfile();
    Key_WriteBindings(f);
    std::rewind(f);
    std::string text;
    for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
    std::fclose(f);
    return text;
  };
  EXPECT_EQ(written(), "");  // nothing bound: the defaults stay as they are
  // The bindings are set out of order on purpose of the comparison below: the file has them by key
  // number, 32, 34, 59, 120 and 200.
  Key_SetBinding(K_SEMICOLON, "say semi");
  Key_SetBinding('"', "say quote");
  Key_SetBinding(' ', "+jump");
  Key_SetBinding(K_MOUSE1, "+attack");
  Key_SetBinding('x', "say \"sneaky\"\nquit");  // quotes and line breaks cannot leave the value
  Key_SetBinding(250, "no name");               // cannot be read back: not written
  const std::string text = written();
  // The semicolon key is written in quotes because a bare one would end the command, and the quote
  // key by number because it cannot stand inside quotes. The leading unbindall is what makes
  // reading the file replace the table instead of adding to it.
  EXPECT_EQ(text,
            "unbindall\n"
            "bind SPACE \"+jump\"\n"
            "bind #34 \"say quote\"\n"
            "bind \";\" \"say semi\"\n"
            "bind x \"say sneakyquit\"\n"
            "bind MOUSE1 \"+attack\"\n");

  // The written lines give back the same table, and only it.
  Key_SetBinding('q', "say stale");
  // Running the text first clears the stale q binding through unbindall, which also brings
  // toggleconsole back although no written line mentions the backquote key.
  testsupport::Exec(text);
  EXPECT_STREQ(Key_Binding('q'), "");
  EXPECT_STREQ(Key_Binding('`'), "toggleconsole");
  EXPECT_STREQ(Key_Binding(';'), "say semi");
  EXPECT_STREQ(Key_Binding('"'), "say quote");
  EXPECT_STREQ(Key_Binding(' '), "+jump");
  EXPECT_STREQ(Key_Binding(K_MOUSE1), "+attack");
}

TEST_F(KeysTest, PlusBindingsReleaseWithTheirKeyNumberEvenThroughTheConsole) {
  cls.state = ca_active;
  key_dest = key_game;
  Key_SetBinding(K_MOUSE1, "+attack");
  Key_SetBinding('`', "toggleconsole");
  Con_Init();
  Hold(K_MOUSE1, true);
  // The key number is added to a "+" command, 200 for MOUSE1, so that the release can be matched
  // to the key that started it.
  EXPECT_EQ(Run(), (Calls{{"+attack", "200"}}));
  Press('`');
  // toggleconsole is not a recorded command, so the list is empty; its effect shows in key_dest,
  // and only because Run has executed the queue by then.
  EXPECT_EQ(Run(), Calls{});
  EXPECT_EQ(key_dest, key_console);
  Hold(K_MOUSE1, false);
  // The release goes to the binding although the keyboard now belongs to the console. Without
  // that, opening the console with the button held would leave the attack running.
  EXPECT_EQ(Run(), (Calls{{"-attack", "200"}}));
  Hold(K_MOUSE1, false);  // a second release sends nothing
  EXPECT_EQ(Run(), Calls{});
}

TEST_F(KeysTest, RepeatsInTheGameAndInTheConsole) {
  cls.state = ca_active;
  key_dest = key_game;
  Key_SetBinding('w', "echo2 w");
  Key_SetBinding(K_F1, "echo2 f1");
  // Three downs with no release between them are one press and two repeats. With the game as the
  // target the repeats are dropped, so the binding runs once.
  for (int i = 0; i < 3; ++i) Key_Event('w', 'w', true);
  EXPECT_EQ(Run(), (Calls{{"echo2", "w"}}));
  Key_Event('w', 'w', false);

  key_dest = key_console;
  for (int i = 0; i < 3; ++i) Key_Event('w', 'w', true);
  // The same three events give three letters in the console, where repeats of a typing key count.
  EXPECT_EQ(EditText(), "www");
  Key_Event('w', 'w', false);
  // A key that does not repeat runs its binding once, wherever it goes.
  for (int i = 0; i < 3; ++i) Key_Event(K_F1, 0, true);
  EXPECT_EQ(Run(), (Calls{{"echo2", "f1"}}));
}

TEST_F(KeysTest, LeftAndRightKeysAlsoMoveTheGenericKey) {
  Hold(K_RCTRL, true);
  // An event for the right key also sets the state of the generic key, which is what code asking
  // for "either Ctrl" can look at.
  EXPECT_TRUE(keydown[K_CTRL]);
  Hold(K_RCTRL, false);
  EXPECT_FALSE(keydown[K_CTRL]);
  cls.state = ca_active;
  key_dest = key_game;
  Key_SetBinding(K_SHIFT, "+forward");
  Hold(K_LSHIFT, true);
  Hold(K_LSHIFT, false);
  // The left key alone drives the binding on K_SHIFT. Press and release carry the same number,
  // 143, so the two commands pair up.
  EXPECT_EQ(Run(), (Calls{{"+forward", "143"}, {"-forward", "143"}}));
}

TEST_F(KeysTest, ClearStatesReleasesHeldKeys) {
  cls.state = ca_active;
  key_dest = key_game;
  Key_SetBinding('w', "+forward");
  Hold('w', true);
  EXPECT_EQ(Run(), (Calls{{"+forward", "119"}}));
  // No release event arrives here: the call itself has to queue "-forward" with the number of the
  // held key, 119 for w, and clear its down state.
  Key_ClearStates();
  EXPECT_EQ(Run(), (Calls{{"-forward", "119"}}));
  EXPECT_FALSE(keydown[int{'w'}]);
  // The next press is new, not a repeat.
  Hold('w', true);
  EXPECT_EQ(Run(), (Calls{{"+forward", "119"}}));
}

TEST_F(KeysTest, KeysGoWhereTheKeyboardIs) {
  // Both keys get a binding, so an empty call list below means that the key was routed elsewhere
  // and not that it had nothing to run.
  Key_SetBinding('k', "echo2 bound");
  Key_SetBinding(K_F1, "echo2 f1");
  // Console: a console key edits, another key runs its binding.
  key_dest = key_console;
  Press('k', 'k');
  EXPECT_EQ(EditText(), "k");
  Press(K_F1);
  EXPECT_EQ(Run(), (Calls{{"echo2", "f1"}}));
  // Game while not active: console keys still type into the console line.
  key_dest = key_game;
  Press('k', 'k');
  // The console line still holds the first k, so the second one typed with key_dest at the game
  // makes "kk".
  EXPECT_EQ(EditText(), "kk");
  EXPECT_EQ(Run(), Calls{});
  cls.state = ca_active;
  Press('k', 'k');
  // The one change since the last press is the connection state: once active, the same key runs
  // its binding and no longer edits the line.
  EXPECT_EQ(Run(), (Calls{{"echo2", "bound"}}));
  // Menu: F-keys keep their bindings, other keys go to the menu.
  key_dest = key_menu;
  Press('k', 'k');
  Press(K_F1);
  // The k press leaves no trace in the calls although it is bound, because the menu took it.
  EXPECT_EQ(Run(), (Calls{{"echo2", "f1"}}));
  // ESCAPE never runs a binding; from an active game's console it closes the console.
  Key_SetBinding(K_ESCAPE, "echo2 esc");
  key_dest = key_console;
  Press(K_ESCAPE);
  // cls.state is still active from above, which is what lets ESCAPE go back to the game here.
  EXPECT_EQ(key_dest, key_game);
  EXPECT_EQ(Run(), Calls{});
}

TEST_F(KeysTest, ConsoleLineEditing) {
  Type("say hello world");
  // "say hello world" has 15 characters and the prompt takes index 0, so the cursor stands at 16.
  EXPECT_EQ(key_linepos, 16);
  Hold(K_CTRL, true);
  // With Ctrl held, Backspace removes the word before the cursor but keeps the space in front of
  // it, leaving ten characters and the cursor at 11.
  Press(K_BACKSPACE);
  EXPECT_EQ(EditText(), "say hello ");
  // Ctrl with the left arrow first passes the trailing space and then the word, stopping on the h
  // of "hello" at index 5.
  Press(K_LEFTARROW);
  EXPECT_EQ(key_linepos, 5);
  // Ctrl+a goes to the start of the text, just after the prompt, and Ctrl+e back to its end.
  Press('a');
  EXPECT_EQ(key_linepos, 1);
  Press('e');
  EXPECT_EQ(key_linepos, 11);
  Hold(K_CTRL, false);
  Press(K_HOME);
  // Del takes the s under the cursor, the right arrow steps over the a, and Backspace then removes
  // that a, so "say hello " becomes "y hello " with the cursor at 1.
  Press(K_DEL);
  Press(K_RIGHTARROW);
  Press(K_BACKSPACE);
  EXPECT_EQ(EditText(), "y hello ");
  Press(K_BACKSPACE);
  Press(K_BACKSPACE);  // never the prompt
  EXPECT_EQ(key_lines[edit_line][0], u']');
  EXPECT_EQ(EditText(), "y hello ");
  Press(K_END);
  Hold(K_CTRL, true);
  Press('u');
  EXPECT_EQ(EditText(), "");
  // Ctrl turns digits gold and some control characters into glyphs.
  Press('1', '1');
  Press('b', 2);
  Press('c', 3);  // ignored
  Hold(K_CTRL, false);
  Hold(K_ALT, true);
  Press('a', 'a');
  Hold(K_ALT, false);
  // Ctrl with 1 stores 0x13, the control character 2 is stored as 137, 3 adds nothing, and Alt
  // sets the high bit of the a.
  EXPECT_EQ(std::u16string(key_lines[edit_line] + 1), (std::u16string{0x13, 137, 'a' | 128}));
  // The line holds at most 255 characters.
  for (int i = 0; i < 300; ++i) Press('z', 'z');
  // The count includes the prompt, so 254 typed characters fit. Three are there already, which
  // means that 251 of the 300 presses are taken and the rest dropped.
  EXPECT_EQ(std::u16string(key_lines[edit_line]).size(), 255u);
}

TEST_F(KeysTest, HistoryRecallsExecutedLines) {
  Type("echo2 one");
  Press(K_ENTER);
  Type("echo2 two");
  Press(K_ENTER);
  EXPECT_EQ(Run(), (Calls{{"echo2", "one"}, {"echo2", "two"}}));
  Press(K_UPARROW);
  EXPECT_EQ(EditText(), "echo2 two");
  Press(K_UPARROW);
  EXPECT_EQ(EditText(), "echo2 one");
  Press(K_DOWNARROW);
  EXPECT_EQ(EditText(), "echo2 two");
  // Going down past the newest entry ends on an empty line with the cursor right after the prompt,
  // not on the first entry again.
  Press(K_DOWNARROW);
  EXPECT_EQ(EditText(), "");
  EXPECT_EQ(key_linepos, 1);
}

TEST_F(KeysTest, ExecutedLineCommandOrChat) {
  // With chat mode 2 an active client runs lines that start with a known command or variable and
  // says the others; 1 says them and 0 runs them. A leading slash or backslash marks a command,
  // and Shift or Ctrl at Enter forces say or say_team.
  struct {
    int state;
    const char* chatmode;
    bool shift, ctrl;
    const char* typed;
    Calls calls;
  } cases[] = {
      {ca_disconnected, "2", false, false, "hello there", {}},  // not a command, not sent either
      {ca_disconnected, "2", false, false, "/map arena", {{"map", "arena"}}},
      {ca_active, "2", false, false, "map arena", {{"map", "arena"}}},
      {ca_active, "2", false, false, "MAP arena", {{"MAP", "arena"}}},
      {ca_active, "2", false, false, "hello there", {{"say", "hello", "there"}}},
      {ca_active, "2", false, false, "cl_chatmode;x", {}},  // a variable: a command line
      {ca_active, "2", false, false, "\\map arena", {{"map", "arena"}}},
      {ca_active, "2", false, false, "//map arena", {}},    // "//" stays, an unknown command
      {ca_active, "2", true, false, "map arena", {{"say", "map", "arena"}}},
      {ca_active, "2", false, true, "map arena", {{"say_team", "map", "arena"}}},
      {ca_active, "1", false, false, "map arena", {{"say", "map", "arena"}}},
      {ca_active, "0", false, false, "map arena", {{"map", "arena"}}},
      {ca_active, "1", false, false, "   ", {}},                // nothing to say
  };
  for (const auto& c : cases) {
    cls.state = c.state;
    Cvar_Set(&cl_chatmode, c.chatmode);
    Type(c.typed);
    // The modifiers go down only around Enter, because Ctrl held during typing would change the
    // characters themselves.
    if (c.shift) Hold(K_SHIFT, true);
    if (c.ctrl) Hold(K_CTRL, true);
    Press(K_ENTER);
    Hold(K_SHIFT, false);
    Hold(K_CTRL, false);
    // An empty list covers lines that were dropped as well as lines run as commands which the
    // recorder does not know. A command matches in any case, but its words arrive as typed, as in
    // "MAP arena".
    EXPECT_EQ(Run(), c.calls) << c.typed << " mode " << c.chatmode;
    EXPECT_EQ(EditText(), "");
    EXPECT_EQ(key_linepos, 1);
  }
}

TEST_F(KeysTest, CyrillicChatIsSentEncoded) {
  cls.state = ca_active;
  const std::u16string privet = u"\u041F\u0440\u0438\u0432\u0435\u0442";
  // The character argument decides what is entered, so the same key number serves for all the
  // letters.
  for (char16_t c : privet) Press('x', c);
  Press(K_ENTER);
  // The six letters travel as one KOI8-R byte each, U+041F as F0 for instance, between marks that
  // let the text pass through an 8-bit chat command.
  EXPECT_EQ(Run(), (Calls{{"say", "=`k8:\xF0\xD2\xC9\xD7\xC5\xD4`="}}));
}

TEST_F(KeysTest, CommandCompletion) {
  for (const char* name : {"zz_alpha", "zz_alpine", "zz_beta"}) Cmd_AddCommand(name, testsupport::Record_f);
  // The variable is static because it is registered by address and must not disappear when the
  // function returns.
  static cvar_t var("zz_alpaca", "1");
  Cvar_Register(&var);
  testsupport::Exec("alias zz_alpenhorn echo2\n");

  Type("zz_b");
  Press(K_TAB);
  // A single match is completed in full, with a slash put in front and a space behind it, ready
  // for arguments.
  EXPECT_EQ(EditText(), "/zz_beta ");
  Hold(K_CTRL, true);
  Press('u');
  Hold(K_CTRL, false);

  // The console is started here because the list of candidates is read back from its lines.
  Con_Init();
  Type("\\ZZ_AL");
  Press(K_TAB);
  // The four names starting with zz_al share "zz_alp", so completion stops there. The typed
  // backslash and capitals are replaced, and seven characters plus the prompt put the cursor at 8.
  EXPECT_EQ(EditText(), "/zz_alp");
  EXPECT_EQ(key_linepos, 8);
  // Headings in the second colour (the leading byte 2).
  auto gold = [](std::string s) {
    for (char& c : s) c = static_cast<char>(c | 0x80);
    return s;
  };
  std::vector<std::string> shown;
  // The listing takes the last eight console lines: one blank, three headings and four names.
  for (int line = con_current - 7; line <= con_current; ++line) shown.push_back(Charset_Narrow(Con_LineText(line)));
  EXPECT_EQ(shown, (std::vector<std::string>{"", gold("commands:"), "zz_alpha", "zz_alpine", gold("variables:"),
                                             "zz_alpaca", gold("aliases:"), "zz_alpenhorn"}));
  Hold(K_CTRL, true);
  Press('u');
  Hold(K_CTRL, false);
  Type("qqq");
  Press(K_TAB);
  EXPECT_EQ(EditText(), "qqq");
}

TEST_F(KeysTest, PlayerNameCompletion) {
  Str_Copy(cl.players[0].name, "bob");
  // The literal is split because the A after \x9d would otherwise be read as another hex digit of
  // the escape.
  Str_Copy(cl.players[3].name, "\x81\x9d" "Ali ce");  // decoration, capitals, a space
  Str_Copy(cl.players[5].name, "xalix");
  Type("say hi al");
  Hold(K_CTRL, true);
  Press(K_TAB);
  Hold(K_CTRL, false);
  // "al" sits at position 0 of "Ali ce" only when the two decoration bytes are not counted;
  // counting them would let "xalix" win with position 1. The name goes in with its original bytes,
  // and in quotes because of its space.
  EXPECT_EQ(EditText(), "say hi \"\x81\x9d" "Ali ce\" ");
  // The earliest match wins: "b" is at the start of bob.
  Hold(K_CTRL, true);
  Press('u');
  Hold(K_CTRL, false);
  Type("b");
  Hold(K_CTRL, true);
  Press(K_TAB);
  Hold(K_CTRL, false);
  EXPECT_EQ(EditText(), "bob ");
}

TEST_F(KeysTest, ClipboardPaste) {
  clipboard = u"one\ttwo\r\nthree";
  Type("x");
  Hold(K_CTRL, true);
  Press('v');
  Hold(K_CTRL, false);
  // The tab becomes one space, and carriage return and line feed one each, so a pasted line break
  // cannot run the line.
  EXPECT_EQ(EditText(), "xone two  three");
  clipboard = std::u16string(400, u'p');
  Hold(K_SHIFT, true);
  Press(K_INS);
  Hold(K_SHIFT, false);
  EXPECT_EQ(std::u16string(key_lines[edit_line]).size(), 255u);
  clipboard.reset();  // nothing to paste
  Hold(K_CTRL, true);
  Press('v');
  Hold(K_CTRL, false);
  EXPECT_EQ(std::u16string(key_lines[edit_line]).size(), 255u);
}

TEST_F(KeysTest, ConsoleHeightKeysOnlyWhileActive) {
  // The variable holds a fraction of the screen height while the keys move in steps of 10 pixels,
  // so the checks multiply by 480: 240 goes up to 230, then down twice to 250.
  Cvar_Register(&scr_consize);
  Cvar_Set(&scr_consize, "0.5");
  Hold(K_CTRL, true);
  Press(K_UPARROW);
  EXPECT_FLOAT_EQ(scr_consize.value, 0.5f);  // disconnected: no change
  cls.state = ca_active;
  Press(K_UPARROW);
  EXPECT_NEAR(scr_consize.value * 480, 230, 0.01);
  Press(K_DOWNARROW);
  Press(K_DOWNARROW);
  EXPECT_NEAR(scr_consize.value * 480, 250, 0.01);
  // 0.05 is 24 pixels, below the minimum, and the key brings it to 30. Likewise 0.99 is 475.2 and
  // ends at 470, ten short of the full height.
  Cvar_Set(&scr_consize, "0.05");
  Press(K_UPARROW);
  EXPECT_NEAR(scr_consize.value * 480, 30, 0.01);
  Cvar_Set(&scr_consize, "0.99");
  Press(K_DOWNARROW);
  EXPECT_NEAR(scr_consize.value * 480, 470, 0.01);
  Hold(K_CTRL, false);
}

TEST_F(KeysTest, ChatLine) {
  cls.state = ca_active;
  key_dest = key_message;
  chat_team = true;
  Key_Event(K_SHIFT, 0, true);
  Press('h', 'H');
  Key_Event(K_SHIFT, 0, false);
  Type("ello");
  // Home and Del remove the H, J takes its place at the front, and the Backspace at the end drops
  // the o, which gives "Jell".
  Press(K_HOME);
  Press(K_DEL);
  Press('J', 'J');
  Press(K_END);
  Press(K_BACKSPACE);
  EXPECT_STREQ(chat_buffer, "Jell");
  clipboard = u"o\tyou";
  Hold(K_CTRL, true);
  Press('v');
  Hold(K_CTRL, false);
  Press(K_ENTER);
  // The chat text arrives as one argument, unlike a console line, whose words are passed
  // separately. The tab from the clipboard has become a space.
  EXPECT_EQ(Run(), (Calls{{"say_team", "Jello you"}}));
  EXPECT_EQ(key_dest, key_game);
  EXPECT_STREQ(chat_buffer, "");

  key_dest = key_message;
  chat_team = false;
  Type("never sent");
  Press(K_ESCAPE);
  EXPECT_EQ(key_dest, key_game);
  EXPECT_STREQ(chat_buffer, "");
  EXPECT_EQ(Run(), Calls{});

  key_dest = key_message;
  for (int i = 0; i < 300; ++i) Press('y', 'y');
  // This buffer has no prompt, so all 255 characters are text.
  EXPECT_EQ(std::strlen(chat_buffer), 255u);
}

TEST_F(KeysTest, Tables) {
  EXPECT_EQ(keyshift[int{'a'}], 'A');
  EXPECT_EQ(keyshift[int{'1'}], '!');
  EXPECT_EQ(keyshift[int{'`'}], '~');
  EXPECT_EQ(keyshift[int{'\\'}], '|');
  EXPECT_EQ(keyshift[int{'\''}], '"');
  // A key without a shifted character maps to itself.
  EXPECT_EQ(keyshift[K_F1], K_F1);
  EXPECT_EQ(key_readable[int{'a'}], 'a');
  // Characters with the high bit read like their plain form, and the special digits and brackets
  // get ordinary ones: 0x12 and 0x92 both give '0'. A glyph without an equivalent, such as 138,
  // stays as it is.
  EXPECT_EQ(key_readable['a' + 128], 'a');
  EXPECT_EQ(key_readable[0x12], '0');
  EXPECT_EQ(key_readable[0x92], '0');
  EXPECT_EQ(key_readable[0x10], '[');
  EXPECT_EQ(key_readable[128], '_');
  EXPECT_EQ(key_readable[138], 138);
  EXPECT_EQ(key_readable[10], '\n');
}

}  // namespace

// ------------------------------------------------------------ the whole program

namespace {

using ui_test::GameWindowTest;

TEST_F(GameWindowTest, BindingsAreWrittenToConfigCfgAndReadBack) {
  Start();
  Exec("bind F5 \"echo fired by F5\"\nbind \";\" \"echo semi\"\nbind MOUSE2 +jump\nunbind t\n");
  Stop();
  const std::string cfg = testsupport::ReadFile(TreePath() + "/ks/config.cfg");
  // The section must begin with unbindall for the removal of t to last, since a removed binding
  // has no line of its own. The searches below start from this position, so text earlier in the
  // file cannot satisfy them.
  const size_t section = cfg.find("// Key bindings\nunbindall\n");
  ASSERT_NE(section, std::string::npos) << cfg;
  for (const char* line : {"bind F5 \"echo fired by F5\"\n", "bind \";\" \"echo semi\"\n", "bind MOUSE2 \"+jump\"\n"})
    EXPECT_NE(cfg.find(line, section), std::string::npos) << line << cfg;

  Start();
  // The configuration is executed as queued commands, so a few frames have to pass before the
  // table is looked at.
  Frames(2);
  EXPECT_STREQ(Key_Binding((K_F1 + 4)), "echo fired by F5");
  EXPECT_STREQ(Key_Binding(';'), "echo semi");
  EXPECT_STREQ(Key_Binding(K_MOUSE1 + 1), "+jump");
  EXPECT_STREQ(Key_Binding('t'), "");  // the default binding stays removed
  EXPECT_STREQ(Key_Binding('`'), "toggleconsole");
  // And the key fires it.
  Key_Event((K_F1 + 4), 0, true);
  Key_Event((K_F1 + 4), 0, false);
  // The key event only queues the bound echo; the frames run it and its output reaches the log.
  Frames(2);
  EXPECT_NE(Log().find("fired by F5"), std::string::npos) << Log();
}

}  // namespace
