// The menus: opening and leaving them from the game and from each other,
// cursors, the value changes of the options pages, the key configuration's
// capture, the commands the games are started with, the saved-game slots
// and the demo browser; and, in a real window, the main menu as drawn and a
// local game started from it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "client/client.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/fs.h"
#include "core/host.h"
#include "render/draw.h"
#include "render/vid.h"
#include "tests/support/testsupport.h"
#include "tests/ui/ui_game.h"
#include "ui/keys.h"
#include "ui/menu.h"
#include "ui/screen.h"

namespace {

using testsupport::RecordedCalls;
using words_t = std::vector<std::string>;

// A function reached from anywhere, because RecordSound is installed as a plain function pointer
// and has no fixture to write to.
std::vector<std::string>& Sounds() {
  static std::vector<std::string> sounds;
  return sounds;
}
void RecordSound(const char* name) { Sounds().push_back(name); }

// The menus are driven without a window: keys go straight to M_Keydown, past the routing by
// key_dest, and results are read from the menu state, the variables, the recorded sounds and the
// recorded commands.
class MenuTest : public ::testing::Test {
 protected:
  // M_Shutdown before M_Init drops cursors and menu state that an earlier test may have left. The
  // two directories point into the temporary tree, where the saved games are looked up under ka1
  // and the demos under the base directory.
  void SetUp() override {
    testsupport::CoreInit();
    M_Shutdown();
    M_Init();
    key_dest = key_game;
    scr_con_current = scr_conlines = 0;
    host_server_active = false;
    cl.intermission = 0;
    cl_sound.local = RecordSound;
    Sounds().clear();
    RecordedCalls().clear();
    for (const char* name : {"map", "disconnect", "playdemo", "load", "save"})
      Cmd_AddCommand(name, testsupport::Record_f);
    std::snprintf(fs_basedir, sizeof fs_basedir, "%s", tree_.path().c_str());
    std::snprintf(fs_gamedir, sizeof fs_gamedir, "%s/ka1", tree_.path().c_str());
  }
  // The paths are emptied here because the tree they name goes away with the fixture right after.
  void TearDown() override {
    M_Shutdown();
    cl_sound.local = nullptr;
    key_dest = key_game;
    host_server_active = false;
    fs_basedir[0] = fs_gamedir[0] = 0;
  }

  // The menus take presses only, so there is no release to send.
  static void Press(int key, int character = 0) { M_Keydown(key, character); }
  static void Type(const std::string& text) {
    for (char c : text) M_Keydown(c, c);
  }
  // Runs what the menus queued; the recorded commands.
  static std::vector<words_t> Queued() {
    // The list is not emptied, so a test that looks a second time clears it first or reads just
    // the last entry.
    Cbuf_Execute();
    return RecordedCalls();
  }
  // Some variables belong to modules that are not started here, so a missing one is created.
  // Cvar_Set still runs in both cases to give an existing variable the wanted value.
  static cvar_t* Var(const char* name, const char* value) {
    cvar_t* var = Cvar_FindVar(name);
    if (!var) var = Cvar_Create(name, value, 0);
    Cvar_Set(var, value);
    return var;
  }
  // Both conditions matter: a menu state of m_none with the keys still elsewhere would leave the
  // player without control of the game.
  static bool Closed() { return m_state == m_none && key_dest == key_game; }

  testsupport::TempDir tree_;
};

TEST_F(MenuTest, EscapeFromAMenuOpenedInTheGameReturnsToTheGameAndBackspaceToItsParent) {
  // A console that is partly open must vanish at once when the menu opens, so both heights are
  // expected to be 0 and not to scroll back.
  scr_con_current = scr_conlines = 120;
  M_ToggleMenu_f();
  EXPECT_EQ(m_state, m_main);
  // m_topmenu holds the menu that was entered from the game. Escape in that menu goes to the game,
  // while in a menu reached from another one it goes to the parent.
  EXPECT_EQ(m_topmenu, m_main);
  EXPECT_EQ(key_dest, key_menu);
  EXPECT_EQ(scr_con_current, 0);
  EXPECT_EQ(scr_conlines, 0);
  M_ToggleMenu_f();
  EXPECT_TRUE(Closed());

  Cbuf_AddText("menu_options\n");
  Cbuf_Execute();
  EXPECT_EQ(m_state, m_options);
  Press(K_ESCAPE);
  EXPECT_TRUE(Closed()) << "Escape from a menu opened directly goes back to the game";

  Cbuf_AddText("menu_options\n");
  Cbuf_Execute();
  // Opened directly, the options page has no menu behind it, yet Backspace still climbs to its
  // fixed parent, the main menu.
  Press(K_BACKSPACE);
  EXPECT_EQ(m_state, m_main);
  EXPECT_EQ(key_dest, key_menu);
  Press(K_ESCAPE);
  EXPECT_TRUE(Closed());

  // Opened from the main menu, a child's Escape climbs to the main menu.
  M_ToggleMenu_f();
  Press(K_DOWNARROW);
  Press(K_DOWNARROW);
  Press(K_ENTER);
  EXPECT_EQ(m_state, m_options);
  // Reached through the main menu, the options page is not the top one, so the Escape below leads
  // back there and not to the game.
  EXPECT_EQ(m_topmenu, m_none);
  Press(K_ESCAPE);
  EXPECT_EQ(m_state, m_main);
  // togglemenu from another menu opens the main menu, then closes it.
  M_EnterMenu(m_help);
  M_ToggleMenu_f();
  EXPECT_EQ(m_state, m_main);
  M_ToggleMenu_f();
  EXPECT_TRUE(Closed());
}

TEST_F(MenuTest, CursorsWrapWithTheMoveSoundAndTheEnterSoundPlaysOnceAtTheNextDraw) {
  M_EnterMenu(m_main);
  // Entering a menu only sets m_entersound; the first draw plays the sound and clears the flag, so
  // the second draw adds nothing.
  M_Draw();
  EXPECT_EQ(Sounds(), (std::vector<std::string>{"misc/menu2.wav"}));
  EXPECT_FALSE(m_entersound);
  M_Draw();
  EXPECT_EQ(Sounds().size(), 1u);

  Sounds().clear();
  Press(K_UPARROW);
  // The main menu has five rows, 0 to 4, so going up from the first lands on 4 and down from there
  // on 0.
  EXPECT_EQ(M_Cursor(), 4);
  Press(K_DOWNARROW);
  EXPECT_EQ(M_Cursor(), 0);
  EXPECT_EQ(Sounds(), (std::vector<std::string>{"misc/menu1.wav", "misc/menu1.wav"}));

  // Help pages wrap both ways within six.
  M_EnterMenu(m_help);
  EXPECT_EQ(M_Cursor(), 0);
  Press(K_LEFTARROW);
  EXPECT_EQ(M_Cursor(), 5);
  // On the help pages the up arrow turns forward and the left arrow back, so from page 5 it wraps
  // to 0.
  Press(K_UPARROW);
  EXPECT_EQ(M_Cursor(), 0);

  // Without a menu open, or with the keys elsewhere, nothing is drawn.
  Sounds().clear();
  M_EnterMenu(m_main);
  key_dest = key_console;
  M_Draw();
  // A draw that is skipped must not use up the sound either, hence the check that the flag is
  // still set.
  EXPECT_TRUE(Sounds().empty());
  EXPECT_TRUE(m_entersound);
}

TEST_F(MenuTest, OptionsChangeTheirVariablesWithinTheirRanges) {
  Var("viewsize", "120");
  Var("gamma", "0.5");
  Var("sensitivity", "3");
  Var("m_pitch", "0.022");
  Var("cl_sbar", "0");
  M_EnterMenu(m_options);
  struct step_t {
    int row, key;
    const char* var;
    float expected;
  };
  // Each row continues from the value the row before it left. Viewsize moves by 10 and stops at
  // 120, with Enter working like the right arrow. Gamma runs the other way: left raises it, and
  // right at 0.5 changes nothing. Sensitivity moves by 0.5 and stays at 3 at its lower end.
  const step_t steps[] = {
      {3, K_RIGHTARROW, "viewsize", 120}, {3, K_LEFTARROW, "viewsize", 110}, {3, K_ENTER, "viewsize", 120},
      {4, K_RIGHTARROW, "gamma", 0.5f},   {4, K_LEFTARROW, "gamma", 0.55f},  {6, K_LEFTARROW, "sensitivity", 3},
      {6, K_RIGHTARROW, "sensitivity", 3.5f}, {9, K_ENTER, "m_pitch", -0.022f}, {10, K_RIGHTARROW, "cl_sbar", 1},
      {10, K_LEFTARROW, "cl_sbar", 0},
  };
  for (const step_t& s : steps) {
    while (M_Cursor() != s.row) Press(K_DOWNARROW);
    // The cursor movement made sounds of its own; they are cleared so that the check sees just the
    // one from the change. That sound plays even where the value was already at its limit.
    Sounds().clear();
    Press(s.key);
    EXPECT_NEAR(Cvar_VariableValue(s.var), s.expected, 1e-5) << s.var << " after key " << s.key;
    EXPECT_EQ(Sounds(), (std::vector<std::string>{"misc/menu3.wav"}));
  }
  // Reset to defaults runs the default configuration (there is none here).
  while (M_Cursor() != 2) Press(K_UPARROW);
  testsupport::ClearPrints();
  Press(K_ENTER);
  Cbuf_Execute();
  // The missing file is the evidence here: the message can only come from the exec command having
  // run.
  EXPECT_EQ(testsupport::Prints(), "couldn't exec default.cfg\n");
}

TEST_F(MenuTest, OptionsCursorNeverRestsOnRowsThatDoNotExist) {
  // No video-modes screen and no window: rows 13 and 14 are absent.
  M_EnterMenu(m_options);
  Press(K_UPARROW);
  // The cursor skips 14 and 13 on its way up from row 0, since a row that is not drawn must not
  // hold it.
  EXPECT_EQ(M_Cursor(), 12);
  Press(K_DOWNARROW);
  EXPECT_EQ(M_Cursor(), 0);
  Press(K_END);
  EXPECT_EQ(M_Cursor(), 12);
  Press(K_HOME);
  EXPECT_EQ(M_Cursor(), 0);

  // Giving the video screen its two functions brings row 13 into being. Row 14 still needs a
  // window, so End stops at 13 and the next step down wraps to 0.
  menu_video = {M_VideoModesDraw, M_VideoModesKey};
  Press(K_END);
  EXPECT_EQ(M_Cursor(), 13);
  Press(K_ENTER);
  EXPECT_EQ(m_state, m_video);
  Press(K_ESCAPE);
  EXPECT_EQ(m_state, m_options);
  Press(K_DOWNARROW);
  EXPECT_EQ(M_Cursor(), 0);
  Cbuf_AddText("menu_video\n");
  Cbuf_Execute();
  EXPECT_EQ(m_state, m_video);
}

TEST_F(MenuTest, KeyConfigurationWaitsForExactlyOneKey) {
  M_EnterMenu(m_keys);
  // The first Enter only starts the wait; the next key is then captured whatever it normally does
  // in a menu.
  Press(K_ENTER);
  EXPECT_TRUE(M_KeysWaiting());
  Sounds().clear();
  Press(K_ESCAPE);  // ends waiting, stays in the menu
  EXPECT_FALSE(M_KeysWaiting());
  EXPECT_EQ(m_state, m_keys);
  EXPECT_EQ(Sounds(), (std::vector<std::string>{"misc/menu1.wav"}));
  // Backspace while waiting is the key being bound, not a way out.
  Press(K_ENTER);
  Press(K_BACKSPACE);
  EXPECT_FALSE(M_KeysWaiting());
  EXPECT_EQ(m_state, m_keys);
  Press(K_UPARROW);
  // There are seventeen commands, rows 0 to 16. That the arrow moves the cursor at all shows that
  // the wait has ended, as it would have been bound otherwise.
  EXPECT_EQ(M_Cursor(), 16);
  Press(K_RIGHTARROW);
  EXPECT_EQ(M_Cursor(), 0);
}

TEST_F(MenuTest, KeyConfigurationBindsTheNextKeyAndClearsWhenTwoAreBound) {
  // The key table is not part of what SetUp starts, so this test opens it here and closes it at
  // the end.
  Key_Init();
  M_EnterMenu(m_keys);  // row 0: +attack
  Press(K_ENTER);
  Press('k', 'k');
  EXPECT_STREQ(Key_Binding('k'), "+attack");
  Press(K_DOWNARROW);  // +use, bound to two keys
  Key_SetBinding('u', "+use");
  Key_SetBinding('v', "+use");
  // Two keys is the limit for a command, so Enter removes both before waiting for a new one.
  Press(K_ENTER);
  EXPECT_STREQ(Key_Binding('u'), "");
  EXPECT_STREQ(Key_Binding('v'), "");
  Press('`', '`');  // never bound
  EXPECT_STREQ(Key_Binding('`'), "");
  // The backquote key was refused but did end the wait; if it had not, this arrow would be taken
  // as the new key and Del would act on the wrong row.
  Press(K_UPARROW);
  Press(K_DEL);
  EXPECT_STREQ(Key_Binding('k'), "");
  Key_Shutdown();
}

TEST_F(MenuTest, NewSinglePlayerGameAsksFirstWhileALocalServerRuns) {
  Var("maxclients", "8");
  Var("deathmatch", "1");
  Var("coop", "1");
  Var("teamplay", "2");
  M_EnterMenu(m_singleplayer);
  Press(K_ENTER);
  EXPECT_TRUE(Closed());
  EXPECT_EQ(Queued(), (std::vector<words_t>{{"map", "start"}}));
  // The rules of an earlier multiplayer game must not leak into a single player one, so the menu
  // sets them to 0 and maxclients to 1 before the map starts.
  for (const char* name : {"deathmatch", "coop", "teamplay"}) EXPECT_EQ(Cvar_VariableValue(name), 0) << name;
  EXPECT_EQ(Cvar_VariableValue("maxclients"), 1);

  // Needed because Queued keeps earlier entries, and the first "map start" would make the empty
  // check below fail.
  RecordedCalls().clear();
  host_server_active = true;
  M_EnterMenu(m_singleplayer);
  Press(K_ENTER);
  EXPECT_EQ(m_state, m_singleplayer);
  // The refusal leaves the menu open with nothing queued, so the question can be asked again by
  // another Enter.
  Press('n', 'n');
  EXPECT_EQ(m_state, m_singleplayer);
  EXPECT_TRUE(Queued().empty());
  Press(K_ENTER);
  Press('y', 'y');
  EXPECT_TRUE(Closed());
  EXPECT_EQ(Queued(), (std::vector<words_t>{{"map", "start"}}));
}

TEST_F(MenuTest, NewMultiplayerGameSetsTheRulesAndQueuesTheChosenLevel) {
  Var("maxclients", "1");  // below 2: offered as 8
  Var("maxspectators", "12");
  Var("deathmatch", "0");
  for (const char* name : {"teamplay", "skill", "coop"}) Var(name, "0");
  // fraglimit and timelimit belong to the game program: no module registers
  // them, and starting the game creates them.
  ASSERT_EQ(Cvar_FindVar("fraglimit"), nullptr);
  M_EnterMenu(m_gameoptions);
  // Cooperative: the timelimit row is skipped both ways.
  for (int i = 0; i < 3; ++i) Press(K_DOWNARROW);
  EXPECT_EQ(M_Cursor(), 3);
  Press(K_DOWNARROW);
  EXPECT_EQ(M_Cursor(), 5);
  Press(K_UPARROW);
  EXPECT_EQ(M_Cursor(), 3);
  // Row 3 changes its meaning with the mode: it is skill in a cooperative game and fraglimit in
  // deathmatch. Skill wraps below 0 to 3.
  Press(K_LEFTARROW);  // skill 0 -> 3
  Press(K_ENTER);
  // With the deathmatch variable at 0 when the game is started, disconnect goes in front of the
  // map command; the second half starts from 1 and gets the map alone.
  EXPECT_EQ(Queued(), (std::vector<words_t>{{"disconnect"}, {"map", "start"}}));
  EXPECT_EQ(Cvar_VariableValue("coop"), 1);
  EXPECT_EQ(Cvar_VariableValue("skill"), 3);
  EXPECT_EQ(Cvar_VariableValue("fraglimit"), 0);
  EXPECT_EQ(Cvar_VariableValue("timelimit"), 0);
  // The limits are brought into range as they are set: 1 player becomes 8 and 12 spectators become
  // 8.
  EXPECT_EQ(Cvar_VariableValue("maxclients"), 8);
  EXPECT_EQ(Cvar_VariableValue("maxspectators"), 8);

  // Deathmatch 3 on the second episode while deathmatch runs: no disconnect.
  RecordedCalls().clear();
  Var("deathmatch", "1");
  M_EnterMenu(m_gameoptions);
  // The cursor is brought to a known row first, since the page was used before. From row 0 the
  // steps lead to deathmatch on 1, fraglimit on 3, timelimit on 4 and the episode on 7.
  Press(K_HOME);
  Press(K_DOWNARROW);
  Press(K_RIGHTARROW);
  Press(K_RIGHTARROW);  // deathmatch 1 -> 3
  Press(K_DOWNARROW);
  Press(K_DOWNARROW);
  Press(K_LEFTARROW);  // fraglimit 0 -> 100
  Press(K_DOWNARROW);
  Press(K_RIGHTARROW);  // timelimit 0 -> 5
  Press(K_DOWNARROW);
  Press(K_DOWNARROW);
  Press(K_DOWNARROW);
  Press(K_RIGHTARROW);  // the next episode
  Press(K_ENTER);
  // Changing the episode also changes the level offered, from "start" to "arena", and Enter works
  // from the episode row.
  EXPECT_EQ(Queued(), (std::vector<words_t>{{"map", "arena"}}));
  EXPECT_EQ(Cvar_VariableValue("deathmatch"), 3);
  EXPECT_EQ(Cvar_VariableValue("coop"), 0);
  EXPECT_EQ(Cvar_VariableValue("fraglimit"), 100);
  EXPECT_EQ(Cvar_VariableValue("timelimit"), 5);
}

TEST_F(MenuTest, PlayerSetupEditsCopiesAndSetsThemOnAccept) {
  Var("name", "player");
  Var("team", "red");
  Var("topcolor", "13");
  Var("bottomcolor", "0");
  M_EnterMenu(m_setup);
  Press(K_BACKSPACE);
  // One letter was deleted, leaving "playe", so ten more fit within fifteen: "r_two_and_" goes in
  // and the rest is dropped.
  Type("r_two_and_far_too_long");  // at most 15 characters
  Press(K_DOWNARROW);
  Press(K_BACKSPACE);
  Type("s");
  Press(K_DOWNARROW);
  // The colours run from 0 to 13 and wrap at both ends.
  Press(K_RIGHTARROW);  // shirt 13 -> 0
  Press(K_DOWNARROW);
  Press(K_LEFTARROW);  // pants 0 -> 13
  EXPECT_STREQ(Cvar_VariableString("name"), "player") << "nothing changes before Accept";
  Press(K_END);
  Press(K_ENTER);
  EXPECT_STREQ(Cvar_VariableString("name"), "player_two_and_");
  EXPECT_STREQ(Cvar_VariableString("team"), "res");
  EXPECT_EQ(Cvar_VariableValue("topcolor"), 0);
  EXPECT_EQ(Cvar_VariableValue("bottomcolor"), 13);
  EXPECT_EQ(m_state, m_multiplayer);

  // Backspace off the text rows leaves without setting anything.
  M_EnterMenu(m_setup);
  Press(K_HOME);
  Type("x");
  Press(K_END);
  // On a text row this key deletes a character; on the last row it goes back to the parent, and
  // the edited copy with its added x is thrown away.
  Press(K_BACKSPACE);
  EXPECT_EQ(m_state, m_multiplayer);
  EXPECT_STREQ(Cvar_VariableString("name"), "player_two_and_");
}

TEST_F(MenuTest, SaveSlotsShowTheirCommentsAndOnlyUsedOnesLoad) {
  tree_.write("ka1/save/s2.sav", "5\nThe_Start_kills:0/3\nmore\n");
  M_EnterMenu(m_load);
  // The slot text is the second line of the file, with its underscores shown as spaces.
  EXPECT_STREQ(M_SaveSlotText(2), "The Start kills:0/3");
  EXPECT_STREQ(M_SaveSlotText(0), "--- UNUSED SLOT ---");
  Press(K_ENTER);  // slot 0 is unused
  EXPECT_EQ(m_state, m_load);
  Press(K_DOWNARROW);
  Press(K_DOWNARROW);
  Press(K_ENTER);
  EXPECT_TRUE(Closed());
  EXPECT_EQ(Queued(), (std::vector<words_t>{{"load", "s2"}}));

  // Saving needs a running local game outside an intermission.
  M_EnterMenu(m_singleplayer);
  // Up from the first row wraps to the last one, which opens the save page.
  Press(K_UPARROW);
  Press(K_ENTER);
  EXPECT_EQ(m_state, m_singleplayer);
  host_server_active = true;
  Press(K_ENTER);
  EXPECT_EQ(m_state, m_save);
  // Load and save share one cursor. It still stands on slot 2 from the load above, so one step up
  // makes the command "save s1".
  Press(K_UPARROW);
  Press(K_ENTER);
  EXPECT_EQ(Queued().back(), (words_t{"save", "s1"}));
}

TEST_F(MenuTest, DemoBrowserListsFoldersThenDemosAndPlaysTheChosenOne) {
  // The files cover what the browser keeps and what it leaves out: a demo extension counts in any
  // letter case, but a bare ".ksd", a name with a quote in it and other file types are not listed.
  tree_.write("ks/b.ksd", std::string(4096, 'x'));
  tree_.write("ks/A.DEM", "x");
  tree_.write("ks/notes.txt", "x");
  tree_.write("ks/.ksd", "x");
  tree_.write("ks/q\"x.ksd", "x");
  tree_.write("ks/sub/deep/c.mvd", "x");
  tree_.write("ks/empty/readme", "x");
  const auto names = [] {
    std::vector<std::string> out;
    for (const m_demo_item_t& item : M_DemoItems()) out.push_back(item.name);
    return out;
  };
  M_EnterMenu(m_demos);
  EXPECT_EQ(M_DemoPath(), "/ks");
  EXPECT_EQ(names(), (std::vector<std::string>{"..", "empty", "sub", "A.DEM", "b.ksd"}));
  // Index 4 is b.ksd, after the way up, two folders and A.DEM.
  EXPECT_EQ(M_DemoItems()[4].size, 4096u);

  Press(K_DOWNARROW);
  Press(K_ENTER);
  EXPECT_EQ(M_DemoPath(), "/ks/empty");
  // A folder without demos still shows its way up, with a placeholder in place of the files.
  EXPECT_EQ(names(), (std::vector<std::string>{"..", "[ no files ]"}));
  Press(K_HOME);
  Press(K_ENTER);  // up: the folder left is selected again
  EXPECT_EQ(M_DemoPath(), "/ks");
  EXPECT_EQ(M_Cursor(), 1);
  Press(K_END);
  Press(K_ENTER);
  EXPECT_TRUE(Closed());
  // The path is given relative to the game directory ka1, so it climbs one level before going down
  // into ks.
  EXPECT_EQ(Queued(), (std::vector<words_t>{{"playdemo", "../ks/b.ksd"}}));

  // The base directory itself has no "up"; a missing folder says so.
  M_EnterMenu(m_demos);
  EXPECT_EQ(M_Cursor(), 4) << "the demo played last stays selected";
  Press(K_HOME);
  Press(K_ENTER);
  EXPECT_EQ(M_DemoPath(), "");
  EXPECT_EQ(names(), (std::vector<std::string>{"ks"}));
  // The folder is deleted while its entry is still on the screen, so entering it fails at reading
  // and not at choosing.
  std::filesystem::remove_all(tree_.path() + "/ks");
  Press(K_DOWNARROW);
  Press(K_ENTER);
  EXPECT_EQ(names(), (std::vector<std::string>{"Error reading directory"}));
  Press(K_ESCAPE);
  EXPECT_EQ(m_state, m_none);
}

TEST_F(MenuTest, QuitScreenReturnsToTheMenuItCameFrom) {
  M_EnterMenu(m_main);
  Press(K_UPARROW);
  Press(K_ENTER);
  EXPECT_EQ(m_state, m_quit);
  Press('n', 'n');
  EXPECT_EQ(m_state, m_main);
  // The main menu is already open, so this closes it. The quit page is then opened straight from
  // the game, which is where Escape has to return.
  M_ToggleMenu_f();
  Cbuf_AddText("menu_quit\n");
  Cbuf_Execute();
  Press(K_ESCAPE);
  EXPECT_TRUE(Closed());
}

// ------------------------------------------------------------ in a window

using ui_test::GameWindowTest;

// Adds nothing to the base; the separate name gives the window tests of the menus a suite of their
// own.
class MenuWindowTest : public GameWindowTest {};

TEST_F(MenuWindowTest, MainMenuOpensOverTheGameAndStartsANewOne) {
  Start({"+map", "arena"});
  ASSERT_TRUE(VID_HasContext()) << Log();
  ASSERT_TRUE(FramesUntil([] { return cls.state == ca_active; }, 600)) << Log();
  M_ToggleMenu_f();  // what Escape does in the game
  ASSERT_EQ(m_state, m_main);
  // The menu needs to have been drawn before the picture is taken for the comparison.
  Frames(2);
  ExpectMatchesReference(Shot(), "main_menu");
  M_Keydown(K_ENTER, 0);  // single player
  ASSERT_EQ(m_state, m_singleplayer);
  M_Keydown(K_ENTER, 0);  // new game: a game runs, so it asks first
  EXPECT_EQ(m_state, m_singleplayer);
  M_Keydown('y', 'y');
  EXPECT_EQ(m_state, m_none);
  EXPECT_EQ(key_dest, key_game);
  // The client is already active on arena, so the state alone would be true at once. The map name
  // shows that the new level has really replaced the old one.
  EXPECT_TRUE(FramesUntil([] { return std::strcmp(mapname.string.c_str(), "start") == 0 && cls.state == ca_active; }, 600))
      << Log();
}

TEST_F(MenuWindowTest, EveryPageDrawsAndTheDemoBrowserPlaysARecording) {
  Start({"+map", "arena"});
  ASSERT_TRUE(VID_HasContext()) << Log();
  ASSERT_TRUE(FramesUntil([] { return cls.state == ca_active; }, 600)) << Log();
  Exec("record menudemo\n");
  // These frames give the demo something to contain before it is stopped.
  Frames(40);
  Exec("stop\n");
  ASSERT_FALSE(cls.demorecording) << Log();

  // Each page's pictures come from the sample tree; a missing one would end
  // the program.
  EXPECT_NE(menu_video.draw, nullptr) << "a window lists its video modes";
  for (m_state_t page : {m_main, m_singleplayer, m_load, m_save, m_multiplayer, m_setup, m_options, m_video, m_keys,
                         m_help, m_quit, m_gameoptions, m_fps, m_demos}) {
    // One frame is enough to draw the page, and the state check afterwards shows that no page left
    // on its own.
    M_EnterMenu(page);
    Frames(1);
    EXPECT_EQ(m_state, page);
  }

  M_LeaveMenu(m_none);
  M_EnterMenu(m_demos);
  const std::vector<m_demo_item_t>& items = M_DemoItems();
  // -1 means not found; the assertion after the loop stops the test before the value is used as an
  // index.
  int at = -1;
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i].name == "menudemo.ksd") at = static_cast<int>(i);
  ASSERT_GE(at, 0) << "the recording is listed in " << M_DemoPath();
  EXPECT_GT(items[static_cast<size_t>(at)].size, 0u);
  while (M_Cursor() < at) M_Keydown(K_DOWNARROW, 0);
  M_Keydown(K_ENTER, 0);
  EXPECT_EQ(m_state, m_none);
  // Both conditions are needed, since the client was active on the live game before playback
  // began.
  EXPECT_TRUE(FramesUntil([] { return cls.demoplayback && cls.state == ca_active; }, 600)) << Log();
}

}  // namespace
