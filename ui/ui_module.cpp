// Starting and stopping the user interface, and the tables it fills: the
// client's screen hooks, the video layer's questions, the core's event
// pump, clipboard and bindings writer.
#include "ui/ui_module.h"

#include "client/client.h"
#include "client/cl_input.h"
#include "core/fs.h"
#include "core/sys.h"
#include "render/draw.h"
#include "platform/video.h"
#include "render/vid.h"
#include "ui/console.h"
#include "ui/input.h"
#include "ui/keys.h"
#include "ui/menu.h"
#include "ui/sbar.h"
#include "ui/screen.h"
#include "ui/view.h"

namespace {

bool started = false;
bool early_started = false;

// Once per physics frame, from Sys_SendKeyEvents: the window's own events
// (focus, minimise, close), then keys and mouse, then the joystick.
void PumpEvents() {
  VID_PumpEvents();
  IN_PumpEvents();
  IN_Commands();
}

void UpdateScreen() {
  SCR_SetUpToDrawConsole();
  SCR_UpdateScreen();
}

bool GameHasKeyboard() { return key_dest == key_game; }

// The main loop's wait before a frame. A window in the background or
// minimised waits for input (and a minimised or paused one skips its next
// drawing); an active window does not wait, the frame-rate limit decides.
// Without a window (headless) the loop waits 1 ms so it does not spin,
// except through a timed demo, which runs as fast as it can.
bool skip_next_drawing = false;
int IdleWait() {
  skip_next_drawing = false;
  if (!VID_HasContext()) return cls.timedemo ? 0 : 1;
  if ((cl.paused && !ActiveApp) || Minimized) {
    skip_next_drawing = true;
    return 50;
  }
  return ActiveApp ? 0 : 20;
}
bool SkipDrawing() { return skip_next_drawing; }

void ReloadScreenPictures() {
  SCR_LoadPics();
  Sbar_LoadPics();
}

// A new game directory: the 2D layer's pictures, the screen's and the
// status bar's come from it.
void ReloadAfterGameDirChange() {
  Draw_ReloadPics();
  ReloadScreenPictures();
}

// A video restart emptied the picture cache: the client's models come back
// through the view's join, the screen's and the status bar's pictures here.
void ReloadAfterVideoRestart() {
  CL_ReloadAfterVideoRestart();
  ReloadScreenPictures();
}

void UI_Init() {
  if (dedicated) return;
  UI_EarlyStart();
  IN_Init();
  View_Init();
  SCR_Init();
  Sbar_Init();
  M_Init();

  cl_screen.begin_loading_plaque = SCR_BeginLoadingPlaque;
  cl_screen.end_loading_plaque = SCR_EndLoadingPlaque;
  cl_screen.clear_notify = Con_ClearNotify;
  cl_screen.center_print = SCR_CenterPrint;
  cl_screen.sbar_changed = Sbar_Changed;
  cl_screen.update_screen = UpdateScreen;
  cl_input.in_move = IN_Move;
  cl_input.start_pitch_drift = View_StartPitchDrift;
  cl_input.stop_pitch_drift = View_StopPitchDrift;
  View_JoinClient();
  // Without a renderer the join leaves it empty: nothing to reload.
  if (vid_client.ReloadAfterVideoRestart) vid_client.ReloadAfterVideoRestart = ReloadAfterVideoRestart;

  vid_client.ClearKeyStates = Key_ClearStates;
  vid_client.InvalidateScreen = SCR_InvalidateScreen;
  vid_client.GameHasKeyboard = GameHasKeyboard;
  vid_client.SkipDrawing = SkipDrawing;

  Sys_SetIdleWait(IdleWait);
  FS_SetGameDirHook(ReloadAfterGameDirChange);
  Host_SetBindingsWriter(Key_WriteBindings);
  Sys_SetEventPump(PumpEvents);
  started = true;
}

void UI_Shutdown() {
  if (!started) return;
  started = early_started = false;
  Sys_SetEventPump(nullptr);
  Sys_SetIdleWait(nullptr);
  FS_SetGameDirHook(nullptr);
  vid_client.SkipDrawing = nullptr;
  Host_SetBindingsWriter(nullptr);
  vid_client.ClearKeyStates = nullptr;
  vid_client.InvalidateScreen = nullptr;
  vid_client.GameHasKeyboard = nullptr;
  cl_input.in_move = nullptr;
  cl_input.start_pitch_drift = cl_input.stop_pitch_drift = nullptr;
  cl_screen = client_screen_t{};
  M_Shutdown();
  Sbar_Shutdown();
  SCR_Shutdown();
  View_Shutdown();
  IN_Shutdown();
  Key_Shutdown();
  Con_Shutdown();
}

}  // namespace

void UI_EarlyStart() {
  if (early_started || dedicated) return;
  early_started = true;
  Key_Init();
  Con_Init();
}

const host_module_t ui_module = {"ui", UI_Init, UI_Shutdown, nullptr, nullptr, nullptr, nullptr};
