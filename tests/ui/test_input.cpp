// Platform input without a window: the built-in scan-code table with and
// without keypad distinctions, layout files, the SDL scan-code mapping,
// the mouse in relative mode (the event ring) and cursor mode through a
// scripted back end, and the joystick through SDL's virtual joystick.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <tuple>
#include <vector>

#include "client/cl_input.h"
#include "client/client.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/fs.h"
#include "core/mathlib.h"
#include "platform/input.h"
#include "render/vid.h"
#include "tests/support/testsupport.h"
#include "ui/input.h"
#include "ui/keymap.h"
#include "ui/keys.h"

namespace {

using testsupport::Exec;
using testsupport::Prints;

// Feeds the input layer events from a script or from SDL's virtual joystick and checks the keys,
// view angles and movement that come out. The SCRIPTED back end hands out what a test queued in
// script; IN_PumpEvents collects it, and IN_Move applies mouse motion to the angles and the
// command. Keys end in RecordKey, which appends them to the list behind Sent, so their order can
// be compared as well. InputTest::Start has to run before anything else in a test, since it resets
// this shared state and installs sink and driver. The layout tests mostly ask Keymap_Translate
// directly.
struct key_event_t {
  int key;
  int character;
  bool down;
  bool operator==(const key_event_t&) const = default;
};
std::vector<key_event_t>& Sent() {
  // One list serves the whole process, so Start empties it, and a test clears it between steps to
  // see just the new keys.
  static std::vector<key_event_t> sent;
  return sent;
}
void RecordKey(int key, int character, bool down) { Sent().push_back({key, character, down}); }

// A back end that replays a script of events and a cursor position.
struct scripted_t {
  std::deque<in_event_t> events;
  // Set to false, this makes the back end refuse relative mode, which sends the input layer to
  // cursor mode.
  bool relative_works = true;
  bool relative = false;
  int cursor_x = 0, cursor_y = 0;
  // Each cursor position set by the input layer, in order; it shows when the cursor was put back
  // to the centre.
  std::vector<std::pair<int, int>> warps;
} script;

// The entries are positional and must follow the member order of input_driver_t. The lambdas
// capture nothing, which is why their state lives in the global script.
const input_driver_t SCRIPTED = {
    "scripted",
    "events from the test",
    [](std::string*) { return true; },
    [] {},
    [](in_event_t* out) {
      // Returning false tells the caller that the queue is empty and ends the pumping.
      if (script.events.empty()) return false;
      *out = script.events.front();
      script.events.pop_front();
      return true;
    },
    [] { return 0; },
    [](bool on) {
      // Refuses before touching the flag, so script.relative stays true to the mode really set.
      if (!script.relative_works) return false;
      script.relative = on;
      return true;
    },
    [](int* x, int* y, int* buttons) {
      *x = script.cursor_x;
      *y = script.cursor_y;
      *buttons = 0;
    },
    [](int x, int y) {
      // The position is stored as well as logged, so the next cursor read sees the cursor where it
      // was put, as with a real one.
      script.warps.emplace_back(x, y);
      script.cursor_x = x;
      script.cursor_y = y;
    },
    [](int* w, int* h) {
      *w = 640;
      *h = 480;
    },
    [] { return 0; },
    [](int, in_joy_caps_t*) { return false; },
    [](in_joy_state_t*) { return false; },
    [] {},
    [] { return std::optional<std::u16string>(); },
};

class InputTest : public ::testing::Test {
 protected:
  void Start(const std::vector<std::string>& args = {""}, const input_driver_t* driver = &SCRIPTED,
             bool relative_works = true) {
    testsupport::CoreInit(args);
    CL_InitInput();
    // The script must be reset before relative_works is set, and both must happen before IN_Init,
    // after which the tests already expect the mouse mode to be decided.
    script = scripted_t{};
    script.relative_works = relative_works;
    Sent().clear();
    // Sink and driver are installed ahead of IN_Init, so that initialization already runs against
    // the scripted back end.
    IN_SetKeySink(RecordKey);
    IN_SetDriver(driver);
    IN_Init();
    // The mouse tests need an active window that is not minimised; one test sets Minimized later
    // to see motion ignored.
    ActiveApp = true;
    Minimized = false;
    // A fresh client state, so angles left by an earlier test do not enter the expected sums.
    cl = client_connection_t{};
  }
  void TearDown() override {
    IN_Shutdown();
    // Removes the recorder after shutdown, so keys released while shutting down still have a sink.
    IN_SetKeySink(nullptr);
    ActiveApp = Minimized = false;
  }
  static in_event_t Mouse(in_event_kind_t kind, int dx, int dy, int buttons = 0, bool down = false) {
    in_event_t e;
    e.kind = kind;
    e.dx = dx;
    e.dy = dy;
    e.buttons = buttons;
    e.down = down;
    return e;
  }
  static in_event_t Motion(int dx, int dy) { return Mouse(in_event_kind_t::mouse_motion, dx, dy); }
  // Buttons are bits: 1 is K_MOUSE1, 2 the key after it, 4 and 8 the next two.
  static in_event_t Button(int bits, bool down) { return Mouse(in_event_kind_t::mouse_button, 0, 0, bits, down); }
  // The turn travels in dy: positive becomes K_MWHEELUP, negative K_MWHEELDOWN.
  static in_event_t Wheel(int dy) { return Mouse(in_event_kind_t::wheel, 0, dy); }
};

// Passes no typed text and no modifiers, so the result rests on the scan code and the table alone.
int KeyOf(int scan, bool ext) { return Keymap_Translate(IN_KeyParam(scan, ext), 0, 0).key; }

TEST_F(InputTest, ScanCodesMapToTheTablesKeysWithAndWithoutKeypadDistinctions) {
  Start();
  struct row_t {
    int scan;
    bool ext;
    int with_keypad;
    int without_keypad;
  };
  // The extended flag separates keys that share a scan code: 28 is Enter, and extended 28 is the
  // keypad's Enter. The last column holds what remains without keypad distinctions, where both are
  // K_ENTER and scan 71 is K_HOME either way. Codes without a key, such as 84, give 0.
  const row_t rows[] = {
      {1, false, K_ESCAPE, K_ESCAPE},        {2, false, '1', '1'},
      {11, false, '0', '0'},                 {16, false, 'q', 'q'},
      {28, false, K_ENTER, K_ENTER},         {28, true, KP_ENTER, K_ENTER},
      {29, false, K_LCTRL, K_LCTRL},         {29, true, K_RCTRL, K_LCTRL},
      {41, false, '`', '`'},                 {43, false, '\\', '\\'},
      {53, false, '/', '/'},                 {53, true, KP_SLASH, '/'},
      {55, false, KP_STAR, '*'},             {56, true, K_RALT, K_LALT},
      {57, false, K_SPACE, K_SPACE},         {59, false, K_F1, K_F1},
      {68, false, K_F1 + 9, K_F1 + 9},       {69, false, K_PAUSE, K_PAUSE},
      {69, true, KP_NUMLOCK, K_PAUSE},       {70, false, K_SCRLCK, K_SCRLCK},
      {71, false, KP_HOME, K_HOME},          {71, true, K_HOME, K_HOME},
      {72, false, KP_UPARROW, K_UPARROW},    {72, true, K_UPARROW, K_UPARROW},
      {74, false, KP_MINUS, '-'},            {76, false, KP_5, '5'},
      {78, false, KP_PLUS, '+'},             {80, false, KP_DOWNARROW, K_DOWNARROW},
      {82, false, KP_INS, K_INS},            {83, true, K_DEL, K_DEL},
      {83, false, KP_DEL, K_DEL},            {87, false, K_F1 + 10, K_F1 + 10},
      {88, false, K_F12, K_F12},             {91, true, K_LWIN, K_LWIN},
      {93, true, K_MENU, K_MENU},            {84, false, 0, 0},
      {127, false, 0, 0},
  };
  // This first pass relies on the distinctions being on by default.
  for (const row_t& r : rows) EXPECT_EQ(KeyOf(r.scan, r.ext), r.with_keypad) << "scan " << r.scan << " ext " << r.ext;
  Exec("cl_keypad 0\n");
  for (const row_t& r : rows)
    EXPECT_EQ(KeyOf(r.scan, r.ext), r.without_keypad) << "cl_keypad 0, scan " << r.scan << " ext " << r.ext;
  // Scan codes of 128 and more are not keys, whatever else the word holds.
  EXPECT_EQ(Keymap_Translate(IN_KeyParam(128, false), 'x', 0).key, 0);
  EXPECT_EQ(Keymap_Translate(IN_KeyParam(200, true), 'x', 0).key, 0);
}

TEST_F(InputTest, CharacterIsThePlatformsTextElseTheComputedOne) {
  Start();
  // Scan code 30 is the 'a' key of the built-in table.
  const int a = IN_KeyParam(30, false);
  // The platform's text wins (a layout typing something else on that key).
  EXPECT_EQ(Keymap_Translate(a, 0xE4, 0).character, 0xE4);
  // Nothing typed: the key itself; with Ctrl the control character.
  EXPECT_EQ(Keymap_Translate(a, 0, 0).character, 'a');
  // The control character of 'a' is its place in the alphabet: 97 - 96 = 1.
  EXPECT_EQ(Keymap_Translate(a, 0, IN_MOD_CTRL).character, 1);
  // Ctrl together with Alt does not make a control character; the plain letter comes through.
  EXPECT_EQ(Keymap_Translate(a, 0, IN_MOD_CTRL | IN_MOD_ALT).character, 'a');
  // The key here is '1', which has no control character, so nothing is typed.
  EXPECT_EQ(Keymap_Translate(IN_KeyParam(2, false), 0, IN_MOD_CTRL).character, 0);
  // Keys outside 32..127 type nothing.
  EXPECT_EQ(Keymap_Translate(IN_KeyParam(28, false), 0, 0).character, 0);
  Exec("in_builtinkeymap 1\n");
  // With the built-in map forced, the platform's text is ignored and the key's own character is
  // used.
  EXPECT_EQ(Keymap_Translate(a, 0xE4, 0).character, 'a');
  // A key event reaches the key layer with both.
  IN_TranslateKeyEvent(IN_KeyParam(17, false), 'w', true, 0);
  IN_TranslateKeyEvent(IN_KeyParam(17, false), 0, false, 0);
  IN_TranslateKeyEvent(IN_KeyParam(100, false), 0, true, 0);  // no key there
  // The release came without text, yet it carries 'w', computed from the key. Scan code 100 has no
  // key, so its event is dropped instead of arriving as key 0.
  EXPECT_EQ(Sent(), (std::vector<key_event_t>{{'w', 'w', true}, {'w', 'w', false}}));
}

TEST(SdlScancodes, MapToPcCodesWithTheExtendedFlag) {
  struct row_t {
    SDL_Scancode sdl;
    int scan;
    bool ext;
  };
  // Several pairs differ only in the flag, such as keypad 8 and the up arrow, both 72. Losing the
  // flag would make them the same key.
  const row_t rows[] = {
      {SDL_SCANCODE_ESCAPE, 1, false},    {SDL_SCANCODE_A, 30, false},       {SDL_SCANCODE_GRAVE, 41, false},
      {SDL_SCANCODE_RETURN, 28, false},   {SDL_SCANCODE_KP_ENTER, 28, true}, {SDL_SCANCODE_RCTRL, 29, true},
      {SDL_SCANCODE_RALT, 56, true},      {SDL_SCANCODE_PAUSE, 69, false},   {SDL_SCANCODE_NUMLOCKCLEAR, 69, true},
      {SDL_SCANCODE_KP_8, 72, false},     {SDL_SCANCODE_UP, 72, true},       {SDL_SCANCODE_KP_DIVIDE, 53, true},
      {SDL_SCANCODE_KP_MULTIPLY, 55, false}, {SDL_SCANCODE_F12, 88, false}, {SDL_SCANCODE_DELETE, 83, true},
      {SDL_SCANCODE_KP_PERIOD, 83, false}, {SDL_SCANCODE_LGUI, 91, true},
  };
  for (const row_t& r : rows) {
    int scan = 0;
    bool ext = false;
    // Fatal on failure, since scan and ext would have nothing meaningful to compare.
    ASSERT_TRUE(Input_SdlScancodeToPc(r.sdl, &scan, &ext)) << SDL_GetScancodeName(r.sdl);
    EXPECT_EQ(scan, r.scan) << SDL_GetScancodeName(r.sdl);
    EXPECT_EQ(ext, r.ext) << SDL_GetScancodeName(r.sdl);
  }
  int scan = 0;
  bool ext = false;
  EXPECT_FALSE(Input_SdlScancodeToPc(SDL_SCANCODE_AUDIOPLAY, &scan, &ext));
  // This and the next call sit just outside SDL's range at both ends; such values must be refused.
  EXPECT_FALSE(Input_SdlScancodeToPc(-1, &scan, &ext));
  EXPECT_FALSE(Input_SdlScancodeToPc(SDL_NUM_SCANCODES, &scan, &ext));
}

class KeymapFile : public InputTest {
 protected:
  void SetUp() override {
    // The base directory is given before the search paths are set up, because loadkeys finds its
    // files through them.
    Start({"", "-basedir", tree_.path()});
    FS_InitSearchPaths();
  }
  testsupport::TempDir tree_;
};

TEST_F(KeymapFile, ALayoutFileChangesTheKeysAndReportsBadLines) {
  // The lines cover a CR LF ending, "ext" on either side of "keycode", one to three keys after a
  // code, and bad codes and names. A bad line is reported without stopping the lines after it from
  // being read.
  tree_.write("ka1/keymaps/test.kmap",
              "// a test layout\n"
              "layout tst\r\n"
              "keycode 16 a\n"        // q -> a; shifted A, AltGr a
              "keycode 44 w W @\n"    // z -> w, shifted W, AltGr @
              "ext keycode 28 enter\n"
              "keycode ext 72 w\n"
              "keycode 1 q\n"         // overruled: scan 1 stays Escape
              "keycode 127 x\n"
              "keycode 128 y\n"
              "keycode 0 y\n"
              "keycode 30 nosuchkey\n"
              "something else\n");
  Exec("developer 1\n");
  const std::string out = Exec("loadkeys test\n");
  ASSERT_TRUE(Keymap_Loaded()) << out;
  // The name comes from the layout line, not from the file name.
  EXPECT_STREQ(Keymap_Name(), "tst");
  EXPECT_NE(out.find("tst keymap loaded\n"), std::string::npos) << out;
  // Valid codes run from 1 to 127: 128 and 0 are reported, while 127 works below.
  EXPECT_NE(out.find("\"128\" is not a valid scan code\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\"0\" is not a valid scan code\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\"nosuchkey\" is not a valid key\n"), std::string::npos) << out;

  EXPECT_EQ(Keymap_Translate(IN_KeyParam(16, false), 0, 0).key, 'a');
  // The file gives just one key for 16, so the shifted character is derived from it, and AltGr on
  // the next line falls back to the plain 'a'.
  EXPECT_EQ(Keymap_Translate(IN_KeyParam(16, false), 0, IN_MOD_SHIFT).character, 'A');
  EXPECT_EQ(Keymap_Translate(IN_KeyParam(16, false), 0, IN_MOD_ALTGR).character, 'a');
  EXPECT_EQ(Keymap_Translate(IN_KeyParam(44, false), 0, IN_MOD_SHIFT).character, 'W');
  // With all three keys listed, AltGr takes the third.
  EXPECT_EQ(Keymap_Translate(IN_KeyParam(44, false), 0, IN_MOD_ALTGR).character, '@');
  EXPECT_EQ(Keymap_Translate(IN_KeyParam(127, false), 0, 0).key, 'x');
  EXPECT_EQ(Keymap_Translate(IN_KeyParam(28, true), 0, 0).key, K_ENTER);
  // The file assigns only the extended 28, yet the plain one is still Enter.
  EXPECT_EQ(Keymap_Translate(IN_KeyParam(28, false), 0, 0).key, K_ENTER);
  // The file's q for scan 1 and its w for the extended 72 are both overruled: Escape and the up
  // arrow keep their keys.
  EXPECT_EQ(Keymap_Translate(IN_KeyParam(1, false), 0, 0).key, K_ESCAPE);
  EXPECT_EQ(Keymap_Translate(IN_KeyParam(72, true), 0, 0).key, K_UPARROW);
  // Keys the file does not name are no keys at all.
  EXPECT_EQ(Keymap_Translate(IN_KeyParam(30, false), 0, 0).key, 0);

  Exec("loadkeys -d\n");
  EXPECT_FALSE(Keymap_Loaded());
  // Dropping the layout brings back the built-in table, where 16 is 'q'.
  EXPECT_EQ(Keymap_Translate(IN_KeyParam(16, false), 0, 0).key, 'q');
}

TEST_F(KeymapFile, AFileWithoutKeycodesLeavesTheBuiltInTable) {
  tree_.write("ka1/keymaps/good.kmap", "keycode 16 a\n");
  tree_.write("ka1/keymaps/empty.kmap", "layout nothing\n");
  tree_.write("ka1/long.kmap", std::string(300, 'x') + "\nkeycode 16 b\n");
  // A valid layout is loaded first, so the failed load after it can be seen to remove it too.
  Exec("loadkeys good\n");
  ASSERT_TRUE(Keymap_Loaded());
  EXPECT_EQ(Exec("loadkeys empty\n"), "No keycodes loaded -- not a valid .kmap file?\n");
  EXPECT_FALSE(Keymap_Loaded());
  // 'q' instead of 'a' shows that nothing of the earlier layout is left.
  EXPECT_EQ(KeyOf(16, false), 'q');
  // A line of 256 characters or more ends the file there; found outside keymaps/.
  EXPECT_EQ(Exec("loadkeys long\n"), "No keycodes loaded -- not a valid .kmap file?\n");
  EXPECT_EQ(Exec("loadkeys missing\n"), "Couldn't load missing.kmap\n");
  EXPECT_EQ(Exec("loadkeys\n"), "loadkeys <filename> : load keymap from file\nloadkeys -d : restore default keymap\n");
}

TEST_F(InputTest, RelativeMouseDrainsItsRingIntoTheCommand) {
  Start();
  ASSERT_TRUE(IN_RelativeMouse());
  EXPECT_NE(Prints().find("DirectInput initialized\n"), std::string::npos);
  IN_ActivateMouse();
  ASSERT_TRUE(IN_MouseActive());
  EXPECT_TRUE(script.relative);
  Exec("freelook 1; sensitivity 10; m_yaw 0.1; m_pitch 0.05\n");

  // Motion, a click and a wheel turn between two commands.
  for (int i = 0; i < 40; ++i) script.events.push_back(Motion(1, -1));
  script.events.push_back(Button(1, true));
  script.events.push_back(Button(1, false));
  script.events.push_back(Wheel(1));
  script.events.push_back(Button(2, true));
  IN_PumpEvents();
  EXPECT_TRUE(Sent().empty()) << "the ring holds them until the command";
  usercmd_t cmd;
  IN_Move(&cmd);
  // Counts times sensitivity times m_yaw: 40 * 10 * 0.1 = 40 degrees, negative because moving
  // right lowers the yaw.
  EXPECT_FLOAT_EQ(cl.viewangles[YAW], -40 * 10 * 0.1f);
  // The product is -20 degrees, held at cl.minpitch where that limit is higher.
  EXPECT_FLOAT_EQ(cl.viewangles[PITCH], std::max(cl.minpitch, -40 * 10 * 0.05f));
  // A wheel turn has no release of its own, so it is sent as a press and a release together.
  // Button 2 stays held on purpose for the check after IN_ClearStates.
  EXPECT_EQ(Sent(), (std::vector<key_event_t>{{K_MOUSE1, 0, true},
                                              {K_MOUSE1, 0, false},
                                              {K_MWHEELUP, 0, true},
                                              {K_MWHEELUP, 0, false},
                                              {K_MOUSE1 + 1, 0, true}}));

  // The ring keeps 16 events; after the button state is cleared a held
  // button is reported anew.
  Sent().clear();
  for (int i = 0; i < 10; ++i) {
    script.events.push_back(Button(4, true));
    script.events.push_back(Button(4, false));
  }
  IN_PumpEvents();
  IN_Move(&cmd);
  // Twenty button events were pumped and 16 came through; the rest did not fit.
  EXPECT_EQ(Sent().size(), 16u);
  Sent().clear();
  IN_ClearStates();
  script.events.push_back(Button(8, true));
  IN_PumpEvents();
  IN_Move(&cmd);
  // Button 2 has been down since the first step. With the remembered state cleared it counts as
  // newly pressed and is sent along with button 8.
  EXPECT_EQ(Sent(), (std::vector<key_event_t>{{K_MOUSE1 + 1, 0, true}, {K_MOUSE1 + 3, 0, true}}));

  // Not mouse-looking: vertical motion moves instead of looking.
  Exec("freelook 0; m_forward 1\n");
  cl.viewangles[PITCH] = 0;
  script.events.push_back(Motion(0, 5));
  IN_PumpEvents();
  usercmd_t move;
  IN_Move(&move);
  // 5 counts * sensitivity 10 * m_forward 1 = 50, negative because pulling the mouse back moves
  // backwards.
  EXPECT_EQ(move.forwardmove, -50);
  EXPECT_FLOAT_EQ(cl.viewangles[PITCH], 0);

  // Inactive: motion is not kept, and a minimised window adds nothing.
  IN_DeactivateMouse();
  EXPECT_FALSE(script.relative);
  script.events.push_back(Motion(100, 0));
  IN_PumpEvents();
  IN_ActivateMouse();
  Minimized = true;
  script.events.push_back(Motion(100, 0));
  IN_PumpEvents();
  // Earlier steps already turned the view, so the test compares with the present yaw, not with 0.
  // Neither of the two motions of 100 may show up in it.
  const float yaw = cl.viewangles[YAW];
  IN_Move(&cmd);
  EXPECT_FLOAT_EQ(cl.viewangles[YAW], yaw);
}

TEST_F(InputTest, CursorMouseReadsTheDistanceFromTheCentre) {
  // The back end refuses relative mode, so the cursor is used although -dinput was given.
  Start({"", "-dinput"}, &SCRIPTED, false);
  ASSERT_FALSE(IN_RelativeMouse());
  EXPECT_NE(Prints().find("DirectInput not initialized\n"), std::string::npos);
  IN_ActivateMouse();
  // Activation puts the cursor at the middle of the 640 by 480 window, from which distances are
  // then measured.
  ASSERT_EQ(script.warps, (std::vector<std::pair<int, int>>{{320, 240}}));
  Exec("freelook 1; sensitivity 1; m_yaw 1; m_filter 1\n");

  script.cursor_x = 330;
  script.cursor_y = 240;
  usercmd_t cmd;
  IN_Move(&cmd);
  // The cursor stands 10 to the right; averaged with the previous 0 this gives 5.
  EXPECT_FLOAT_EQ(cl.viewangles[YAW], -5) << "filtered with the previous delta of 0";
  // The cursor goes back after each read, otherwise the same distance would be counted again.
  EXPECT_EQ(script.warps.back(), std::make_pair(320, 240));
  IN_Move(&cmd);  // back at the centre: half the last delta
  // (0 + 10) / 2 = 5 more, so the total is -10.
  EXPECT_FLOAT_EQ(cl.viewangles[YAW], -10);

  // Buttons and the wheel arrive as keys at once.
  script.events.push_back(Button(4, true));
  script.events.push_back(Wheel(-1));
  script.events.push_back(Button(4, false));
  IN_PumpEvents();
  // No IN_Move was needed: in cursor mode the pump itself sends the keys, while relative mode
  // holds them in the ring.
  EXPECT_EQ(Sent(), (std::vector<key_event_t>{{K_MOUSE1 + 2, 0, true},
                                              {K_MWHEELDOWN, 0, true},
                                              {K_MWHEELDOWN, 0, false},
                                              {K_MOUSE1 + 2, 0, false}}));
}

TEST_F(InputTest, NoMouseStartsNoMouse) {
  Start({"", "-nomouse"});
  IN_ActivateMouse();
  EXPECT_FALSE(IN_MouseActive());
  EXPECT_FALSE(script.relative);
}

// SDL's virtual joystick stands in for a device.
class Joystick : public InputTest {
 protected:
  void SetUp() override {
    // A system without joystick support skips these tests instead of failing them.
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) GTEST_SKIP() << "SDL joystick: " << SDL_GetError();
    // Six axes, six buttons and one hat. The device must be attached before Start, because IN_Init
    // looks for joysticks there.
    device_ = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 6, 1);
    ASSERT_GE(device_, 0) << SDL_GetError();
    Start({"", "-joystick"}, &input_sdl);
    ASSERT_TRUE(IN_JoystickAvailable()) << Prints();
    // The input layer opened the device; this handle sets its state.
    handle_ = SDL_JoystickOpen(device_);
    ASSERT_NE(handle_, nullptr) << SDL_GetError();
  }
  void TearDown() override {
    // The input layer lets go of the device first; then the test's own handle is closed, the
    // device detached and the subsystem released.
    InputTest::TearDown();
    if (handle_) SDL_JoystickClose(handle_);
    if (device_ >= 0) SDL_JoystickDetachVirtual(device_);
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
  }
  // These starting values mean "nothing to undo". gtest runs TearDown even when SetUp skipped or
  // failed, so it has to tell what was really acquired.
  int device_ = -1;
  SDL_Joystick* handle_ = nullptr;
};

TEST_F(Joystick, ButtonsAndHatBecomeKeys) {
  EXPECT_NE(Prints().find("\njoystick detected\n\n"), std::string::npos);
  SDL_JoystickSetVirtualButton(handle_, 0, 1);
  SDL_JoystickSetVirtualButton(handle_, 4, 1);
  SDL_JoystickSetVirtualButton(handle_, 5, 1);
  SDL_JoystickSetVirtualHat(handle_, 0, SDL_HAT_RIGHT);
  IN_Commands();
  // Buttons come first, in rising order, then the hat: buttons 4 and 5 arrive as keys 216 and 217,
  // and the hat held to the right as 241.
  EXPECT_EQ(Sent(), (std::vector<key_event_t>{{K_JOY1, 0, true}, {216, 0, true}, {217, 0, true}, {241, 0, true}}));
  Sent().clear();
  SDL_JoystickSetVirtualButton(handle_, 0, 0);
  SDL_JoystickSetVirtualHat(handle_, 0, SDL_HAT_RIGHTUP);  // a diagonal is no direction
  IN_Commands();
  // Buttons 4 and 5 are still down and send nothing, since only changes are reported. Leaving the
  // pure right position releases 241 without pressing another key.
  EXPECT_EQ(Sent(), (std::vector<key_event_t>{{K_JOY1, 0, false}, {241, 0, false}}));
  Sent().clear();
  IN_Commands();
  // Polling again with an unchanged device must not repeat held keys.
  EXPECT_TRUE(Sent().empty());
}

TEST_F(Joystick, AxesTurnAndMove) {
  Exec("joystick 1; freelook 0; cl_yawspeed 140; cl_forwardspeed 200\n");
  // Turning is scaled by the frame time, so it needs a known value: 0.1 s * 140 degrees per second
  // = 14 degrees for a full deflection.
  cl_frametime.frametime = 0.1;
  SDL_JoystickSetVirtualAxis(handle_, 0, 32767);   // X: full right turns
  SDL_JoystickSetVirtualAxis(handle_, 1, -32768);  // Y: full up moves forward
  SDL_JoystickSetVirtualAxis(handle_, 2, 32767);   // Z: nothing by default
  usercmd_t cmd;
  IN_Move(&cmd);
  // The positive end of an SDL axis is 32767, one short of 32768, so the turn falls slightly below
  // 14 degrees.
  EXPECT_NEAR(cl.viewangles[YAW], -0.1 * 140 * 32767.0 / 32768.0, 1e-3);
  // The negative end does reach 32768, which gives the full 200.
  EXPECT_EQ(cmd.forwardmove, 200);
  EXPECT_EQ(cmd.sidemove, 0);

  // Inside the dead zone nothing moves; the advanced map makes Z strafe.
  Exec("joyadvanced 1; joyadvaxisz 3; joyadvancedupdate\n");
  // About 3 percent of the range. Z is not set again and still stands at the full deflection from
  // above.
  SDL_JoystickSetVirtualAxis(handle_, 0, 1000);
  SDL_JoystickSetVirtualAxis(handle_, 1, 0);
  // A new command keeps the 200 forward from the first move out of this check.
  usercmd_t strafe;
  cl.viewangles[YAW] = 0;
  IN_Move(&strafe);
  EXPECT_FLOAT_EQ(cl.viewangles[YAW], 0);
  EXPECT_EQ(strafe.forwardmove, 0);
  EXPECT_LT(strafe.sidemove, -300);
}

TEST_F(InputTest, JoystickWithoutDevicesSaysSo) {
  // The scripted back end reports no joysticks, so asking for one on the command line must end in
  // the message, with the joystick left unavailable.
  Start({"", "-joystick"});
  EXPECT_FALSE(IN_JoystickAvailable());
  EXPECT_NE(Prints().find("\njoystick not found -- driver not present\n\n"), std::string::npos);
}

}  // namespace
