// The window's messages in a real window under Xvfb: the window takes the
// focus and the mouse is captured (relative mode, grabbed, cursor hidden)
// while the game has the keyboard; losing the focus or being minimised
// lets it go, pauses the sound and stops the mouse turning the view; the
// close button asks "Confirm Exit" first, and only a yes ends the program;
// SDL's keys, buttons and wheel arrive as key numbers; the cursor mouse
// follows the real pointer; the clipboard is SDL's.
#include <SDL2/SDL.h>

#include <chrono>
#include <thread>

#include "client/client.h"
#include "core/sys.h"
#include "tests/ui/sdl_inject.h"
#include "tests/ui/ui_game.h"
#include "ui/input.h"
#include "ui/keys.h"

namespace {

using ui_test::GameWindowTest;

struct question_t {
  std::string title, text;
};
std::vector<question_t>& Questions() {
  static std::vector<question_t> asked;
  return asked;
}
bool answer_yes = false;

// The SDL back end with the question answered by the test: SDL's message
// box has no one to click it under Xvfb.
bool AnswerConfirm(const char* title, const char* text) {
  Questions().push_back({title, text});
  return answer_yes;
}
const video_driver_t& AnsweringSdl() {
  static const video_driver_t d = [] {
    video_driver_t v = video_sdl;
    v.Confirm = AnswerConfirm;
    return v;
  }();
  return d;
}

class WindowEvents : public GameWindowTest {
 protected:
  void StartGame(const std::vector<std::string>& args = {"+map", "arena"}) {
    Questions().clear();
    VID_SetDriver(&AnsweringSdl());
    Start(args);
    ASSERT_TRUE(FramesUntil([] { return cls.state == ca_active; }, 400)) << Log();
    window_ = SDL_GL_GetCurrentWindow();
    ASSERT_NE(window_, nullptr);
    // The game, not the console or a menu, has the keyboard.
    key_dest = key_game;
    Frames(2);
  }

  void PushWindowEvent(SDL_WindowEventID id) {
    ASSERT_TRUE(ui_test::PushWindowEvent(window_, id)) << SDL_GetError();
  }
  void PushMotion(int dx, int dy) { ASSERT_TRUE(ui_test::PushMotionEvent(window_, dx, dy)) << SDL_GetError(); }

  // The X server's focus events reach SDL after a delay of its own (it
  // holds them back a fifth of a second to filter out flicker), so these
  // waits are bounded by the wall clock rather than a count of frames.
  template <typename Pred>
  bool FramesUntilWithin(Pred pred, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!pred() && std::chrono::steady_clock::now() < deadline) {
      Frames(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
  }

  bool Captured() const {
    return VID_MouseCaptured() && IN_MouseActive() && SDL_GetRelativeMouseMode() && SDL_GetWindowGrab(window_) &&
           SDL_ShowCursor(SDL_QUERY) == SDL_DISABLE;
  }
  bool Released() const {
    return !VID_MouseCaptured() && !IN_MouseActive() && !SDL_GetRelativeMouseMode() && !SDL_GetWindowGrab(window_) &&
           SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE;
  }

  SDL_Window* window_ = nullptr;
};

int sound_blocks = 0, sound_unblocks = 0;

TEST_F(WindowEvents, FocusCapturesTheMouseAndLosingItReleasesIt) {
  StartGame();
  // The sound is paused while the window is inactive (the sound layer's
  // own entries are put back afterwards).
  const vid_client_t saved = vid_client;
  sound_blocks = sound_unblocks = 0;
  vid_client.BlockSound = [] { ++sound_blocks; };
  vid_client.UnblockSound = [] { ++sound_unblocks; };
  // Another window takes the X server's input focus, then the game's
  // window takes it back: real focus events, not injected ones.
  SDL_Window* other = SDL_CreateWindow("other", 0, 0, 64, 64, SDL_WINDOW_SHOWN);
  ASSERT_NE(other, nullptr) << SDL_GetError();
  Frames(2);
  ASSERT_EQ(SDL_SetWindowInputFocus(other), 0) << SDL_GetError();
  EXPECT_TRUE(FramesUntilWithin([] { return !ActiveApp; }, 5)) << "no focus-out event from the X server";
  EXPECT_TRUE(Released());
  EXPECT_EQ(sound_blocks, 1);
  ASSERT_EQ(SDL_SetWindowInputFocus(window_), 0) << SDL_GetError();
  EXPECT_TRUE(FramesUntilWithin([] { return ActiveApp; }, 5)) << "no focus-in event from the X server";
  EXPECT_TRUE(Captured());
  EXPECT_EQ(sound_unblocks, 1);
  vid_client.BlockSound = saved.BlockSound;
  vid_client.UnblockSound = saved.UnblockSound;
  SDL_DestroyWindow(other);
  Frames(1);
  ASSERT_TRUE(ActiveApp);

  // Mouse motion turns the view while captured.
  Exec("sensitivity 3; m_yaw 0.022; freelook 1\n");
  const float yaw = cl.viewangles[YAW];
  PushMotion(-50, 0);
  Frames(2);
  EXPECT_NEAR(cl.viewangles[YAW], yaw + 50 * 3 * 0.022f, 0.01f);
}

TEST_F(WindowEvents, TheConsoleOrAMenuFreesTheMouse) {
  StartGame();
  ASSERT_TRUE(Captured());
  // The mouse is let go at the end of the frame in which the console or a
  // menu took the keyboard, and taken again when the game has it back.
  key_dest = key_console;
  Frames(1);
  EXPECT_TRUE(Released());
  key_dest = key_game;
  Frames(1);
  EXPECT_TRUE(Captured());
  key_dest = key_menu;
  Frames(1);
  EXPECT_TRUE(Released());
}

TEST_F(WindowEvents, MinimisingReleasesTheMouseAndStopsItsInput) {
  StartGame();
  ASSERT_TRUE(Captured());
  PushWindowEvent(SDL_WINDOWEVENT_MINIMIZED);
  Frames(1);
  EXPECT_FALSE(ActiveApp);
  EXPECT_TRUE(Minimized);
  EXPECT_TRUE(Released());
  const float yaw = cl.viewangles[YAW];
  PushMotion(100, 0);
  Frames(3);
  EXPECT_FLOAT_EQ(cl.viewangles[YAW], yaw);

  PushWindowEvent(SDL_WINDOWEVENT_RESTORED);
  Frames(1);
  EXPECT_TRUE(ActiveApp);
  EXPECT_FALSE(Minimized);
  EXPECT_TRUE(Captured());
}

TEST_F(WindowEvents, ClosingAsksFirstAndNoKeepsTheGameRunning) {
  StartGame();
  answer_yes = false;
  PushWindowEvent(SDL_WINDOWEVENT_CLOSE);
  Frames(1);
  ASSERT_EQ(Questions().size(), 1u);
  EXPECT_EQ(Questions()[0].title, "Confirm Exit");
  EXPECT_EQ(Questions()[0].text, "Are you sure you want to quit?");
  // The session asking the program to end is asked about the same way.
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  ASSERT_EQ(SDL_PushEvent(&quit), 1);
  Frames(1);
  EXPECT_EQ(Questions().size(), 2u);
  Frames(5);
  EXPECT_EQ(cls.state, ca_active);
}

TEST_F(WindowEvents, ClosingWithYesQuits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        StartGame();
        answer_yes = true;
        PushWindowEvent(SDL_WINDOWEVENT_CLOSE);
        Frames(1);
        std::fprintf(stderr, "still running\n");
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(WindowEvents, CursorMouseTurnsByTheRealPointerAndPutsItBack) {
  StartGame({"+set", "in_dinput", "0", "+map", "arena"});
  ASSERT_FALSE(IN_RelativeMouse());
  ASSERT_TRUE(IN_MouseActive());
  EXPECT_TRUE(SDL_GetWindowGrab(window_));
  EXPECT_FALSE(SDL_GetRelativeMouseMode());
  int w = 0, h = 0;
  SDL_GetWindowSize(window_, &w, &h);
  // The pointer is at the centre once the X server has moved it there.
  auto centred = [&] {
    int x = -1, y = -1;
    SDL_GetMouseState(&x, &y);
    return x == w / 2 && y == h / 2;
  };
  EXPECT_TRUE(FramesUntilWithin(centred, 5));

  Exec("sensitivity 2; m_yaw 0.05; freelook 1\n");
  const float yaw = cl.viewangles[YAW];
  SDL_WarpMouseInWindow(window_, w / 2 + 30, h / 2);
  EXPECT_TRUE(FramesUntilWithin([&] { return cl.viewangles[YAW] != yaw; }, 5)) << "the pointer's move never counted";
  EXPECT_NEAR(cl.viewangles[YAW], yaw - 30 * 2 * 0.05f, 0.01f);
  // Put back at the centre, it turns no further.
  EXPECT_TRUE(FramesUntilWithin(centred, 5));
  const float settled = cl.viewangles[YAW];
  Frames(5);
  EXPECT_FLOAT_EQ(cl.viewangles[YAW], settled);
}

struct sent_key_t {
  int key, character;
  bool down;
  bool operator==(const sent_key_t&) const = default;
};
std::vector<sent_key_t>& SentKeys() {
  static std::vector<sent_key_t> sent;
  return sent;
}

TEST_F(WindowEvents, KeysButtonsAndTheWheelFromSdlReachTheKeyLayer) {
  StartGame();
  ASSERT_TRUE(Captured());
  SentKeys().clear();
  IN_SetKeySink([](int key, int character, bool down) { SentKeys().push_back({key, character, down}); });
  auto button = [this](Uint8 which, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.windowID = SDL_GetWindowID(window_);
    e.button.button = which;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
  };
  ASSERT_TRUE(ui_test::PushKeyEvent(window_, SDL_SCANCODE_Q, true));
  ASSERT_TRUE(ui_test::PushTextEvent(window_, 'a'));  // another layout's letter on that key
  ASSERT_TRUE(ui_test::PushKeyEvent(window_, SDL_SCANCODE_Q, false));
  ASSERT_TRUE(ui_test::PushKeyEvent(window_, SDL_SCANCODE_KP_8, true));
  ASSERT_TRUE(ui_test::PushKeyEvent(window_, SDL_SCANCODE_KP_ENTER, true));
  button(SDL_BUTTON_RIGHT, true);
  button(SDL_BUTTON_RIGHT, false);
  button(SDL_BUTTON_MIDDLE, true);
  button(SDL_BUTTON_X1, true);
  SDL_Event wheel{};
  wheel.type = SDL_MOUSEWHEEL;
  wheel.wheel.windowID = SDL_GetWindowID(window_);
  wheel.wheel.y = -1;
  ASSERT_EQ(SDL_PushEvent(&wheel), 1);
  Frames(3);
  IN_SetKeySink(nullptr);
  EXPECT_EQ(SentKeys(), (std::vector<sent_key_t>{{'q', 'a', true},
                                                 {'q', 'q', false},
                                                 {KP_UPARROW, 0, true},
                                                 {KP_ENTER, 0, true},
                                                 {K_MOUSE1 + 1, 0, true},
                                                 {K_MOUSE1 + 1, 0, false},
                                                 {K_MOUSE1 + 2, 0, true},
                                                 {K_MOUSE1 + 3, 0, true},
                                                 {K_MWHEELDOWN, 0, true},
                                                 {K_MWHEELDOWN, 0, false}}));
}

TEST_F(WindowEvents, ThePasteBufferIsSdlsClipboard) {
  StartGame();
  ASSERT_EQ(SDL_SetClipboardText("from \xC3\xA4 clipboard"), 0) << SDL_GetError();
  const std::optional<std::u16string> text = Sys_GetClipboardText();
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, u"from \u00e4 clipboard");
  Stop();
  EXPECT_FALSE(Sys_GetClipboardText().has_value()) << "the clipboard source goes with the input";
}

}  // namespace
