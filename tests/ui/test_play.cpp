// Playing the game in a real window with key and mouse events put on
// SDL's queue, as a player's would be: the console opens and runs a typed
// command, a bound key fires its command, +forward and the mouse move and
// turn the player in a local game, Escape brings the menu and its choices
// start a local game, and bindings come back from config.cfg after a
// restart.
#include <SDL2/SDL.h>

#include <cmath>
#include <cstring>

#include "client/client.h"
#include "core/cvar.h"
#include "core/fs.h"
#include "core/mathlib.h"
#include "server/server.h"
#include "tests/ui/sdl_inject.h"
#include "tests/ui/ui_game.h"
#include "ui/keys.h"
#include "ui/menu.h"

namespace {

using ui_test::GameWindowTest;

class Play : public GameWindowTest {
 protected:
  void StartGame() {
    Start({"+map", "arena"});
    ASSERT_TRUE(FramesUntil([] { return cls.state == ca_active; }, 400)) << Log();
    window_ = SDL_GL_GetCurrentWindow();
    ASSERT_NE(window_, nullptr);
    // A console still down from the start goes up.
    if (key_dest == key_console) Exec("toggleconsole\n");
    Frames(2);
  }


  void PushKey(SDL_Scancode code, bool down) { ASSERT_TRUE(ui_test::PushKeyEvent(window_, code, down)) << SDL_GetError(); }
  void PushText(char c) { ASSERT_TRUE(ui_test::PushTextEvent(window_, c)) << SDL_GetError(); }
  // A press and release, with the text the key types, handled in one frame.
  void Tap(SDL_Scancode code, char text = 0) {
    PushKey(code, true);
    if (text) PushText(text);
    PushKey(code, false);
    Frames(1);
  }
  static SDL_Scancode CodeOf(char c) {
    if (c >= 'a' && c <= 'z') return static_cast<SDL_Scancode>(SDL_SCANCODE_A + (c - 'a'));
    if (c >= '1' && c <= '9') return static_cast<SDL_Scancode>(SDL_SCANCODE_1 + (c - '1'));
    if (c == '0') return SDL_SCANCODE_0;
    if (c == '.') return SDL_SCANCODE_PERIOD;
    return SDL_SCANCODE_SPACE;
  }
  void Type(const std::string& text) {
    for (char c : text) Tap(CodeOf(c), c);
  }
  void PushMotion(int dx, int dy) { ASSERT_TRUE(ui_test::PushMotionEvent(window_, dx, dy)) << SDL_GetError(); }

  // How far the player went along the way it faced at the start.
  static float Forward(const vec3_t from, float yaw_degrees) {
    const float yaw = yaw_degrees * static_cast<float>(M_PI) / 180.0f;
    return (cl.simorg[0] - from[0]) * std::cos(yaw) + (cl.simorg[1] - from[1]) * std::sin(yaw);
  }

  SDL_Window* window_ = nullptr;
};

TEST_F(Play, TheConsoleOpensAndRunsATypedCommand) {
  StartGame();
  ASSERT_EQ(key_dest, key_game);
  Exec("bind ` toggleconsole\n");
  Tap(SDL_SCANCODE_GRAVE, '`');
  ASSERT_EQ(key_dest, key_console);
  Type("sensitivity 7.5");
  Tap(SDL_SCANCODE_RETURN);
  Frames(1);
  EXPECT_FLOAT_EQ(Cvar_VariableValue("sensitivity"), 7.5f) << Log();
  Tap(SDL_SCANCODE_GRAVE, '`');
  EXPECT_EQ(key_dest, key_game);
}

TEST_F(Play, ABoundKeyFiresItsCommand) {
  StartGame();
  Exec("bind k \"m_side 0.25\"\n");
  Tap(SDL_SCANCODE_K, 'k');
  Frames(1);
  EXPECT_FLOAT_EQ(Cvar_VariableValue("m_side"), 0.25f);
  // A key on the keypad is its own key while cl_keypad is on.
  Exec("bind kp_uparrow \"m_side 0.5\"\n");
  Tap(SDL_SCANCODE_KP_8, '8');
  Frames(1);
  EXPECT_FLOAT_EQ(Cvar_VariableValue("m_side"), 0.5f);
}

TEST_F(Play, ForwardKeyMovesThePlayer) {
  StartGame();
  Exec("bind w +forward\n");
  Frames(20);  // settle on the floor
  vec3_t from;
  VectorCopy(cl.simorg, from);
  const float yaw = cl.viewangles[YAW];
  PushKey(SDL_SCANCODE_W, true);
  PushText('w');
  Frames(40);
  PushKey(SDL_SCANCODE_W, false);
  Frames(1);
  EXPECT_GT(Forward(from, yaw), 40.0f) << "from " << from[0] << " " << from[1] << " to " << cl.simorg[0] << " "
                                       << cl.simorg[1];
  // Released, the player slows to a stop instead of walking on.
  Frames(60);
  vec3_t stopped;
  VectorCopy(cl.simorg, stopped);
  Frames(20);
  EXPECT_LT(std::fabs(Forward(stopped, yaw)), 2.0f);
}

TEST_F(Play, MouseLookTurnsAndMovesThePlayer) {
  StartGame();
  Exec("sensitivity 5; m_yaw 0.02; m_pitch 0.02; freelook 1\n");
  const float yaw = cl.viewangles[YAW];
  PushMotion(-100, 0);
  Frames(3);
  EXPECT_NEAR(cl.viewangles[YAW], yaw + 100 * 5 * 0.02f, 0.05f);
  PushMotion(0, 40);
  Frames(3);
  EXPECT_NEAR(cl.viewangles[PITCH], 40 * 5 * 0.02f, 0.05f) << "looking down";

  // Not mouse-looking, moving the mouse away walks forward.
  Exec("freelook 0; m_forward 1\n");
  cl.viewangles[PITCH] = 0;
  Frames(20);
  vec3_t from;
  VectorCopy(cl.simorg, from);
  const float facing = cl.viewangles[YAW];
  for (int i = 0; i < 40; ++i) {
    PushMotion(0, -60);
    Frames(1);
  }
  EXPECT_GT(Forward(from, facing), 20.0f) << "from " << from[0] << " " << from[1] << " to " << cl.simorg[0] << " "
                                          << cl.simorg[1];
  EXPECT_FLOAT_EQ(cl.viewangles[YAW], facing);
}

TEST_F(Play, EscapeOpensTheMenuAndItStartsALocalGame) {
  Start();
  window_ = SDL_GL_GetCurrentWindow();
  ASSERT_NE(window_, nullptr);
  Frames(5);
  Tap(SDL_SCANCODE_ESCAPE);
  ASSERT_EQ(key_dest, key_menu);
  ASSERT_EQ(m_state, m_main);
  Tap(SDL_SCANCODE_RETURN);  // Single Player
  ASSERT_EQ(m_state, m_singleplayer);
  Tap(SDL_SCANCODE_RETURN);  // New Game
  EXPECT_TRUE(FramesUntil([] { return cls.state == ca_active; }, 600)) << Log();
  EXPECT_STREQ(sv.name, "start");
  EXPECT_EQ(key_dest, key_game);
  EXPECT_FLOAT_EQ(Cvar_VariableValue("deathmatch"), 0);
}

TEST_F(Play, BindingsSurviveARestartThroughConfigCfg) {
  Start();
  Exec("bind j \"m_side 0.125\"\n");
  const std::string path = std::string(fs_basedir) + "/" + fs_gamedirfile + "/config.cfg";
  Stop();
  const std::string config = testsupport::ReadFile(path);
  EXPECT_NE(config.find("bind j \"m_side 0.125\""), std::string::npos) << config;

  StartGame();
  EXPECT_STREQ(Key_Binding('j'), "m_side 0.125");
  Tap(SDL_SCANCODE_J, 'j');
  Frames(1);
  EXPECT_FLOAT_EQ(Cvar_VariableValue("m_side"), 0.125f);
}

}  // namespace
