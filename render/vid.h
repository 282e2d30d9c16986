// The program's window and display mode: the list of video modes (one
// windowed mode, then the full-screen modes the display accepts), the
// choice among them from the command line, the window and its OpenGL
// context through a video back end (platform/video.h), gamma ramps,
// activation, the end of every frame, and `vid_restart`.
//
// It also defines the virtual 2D screen (`vid.width` x `vid.height`, 640
// wide by default) in which all 2D drawing is measured, whatever the
// window's real size.
//
// States: not started -> started headless (the null back end: variables and
// commands exist, there is no window, nothing is drawn) or started with a
// window and a current context. VID_Shutdown returns to not started.
// `vid_restart` deletes the context, sets the mode of `gl_mode` again and
// creates a new context, after which every texture is loaded again.
#pragma once

#include <cstdint>

#include "core/cvar.h"
#include "platform/video.h"

constexpr int MAX_MODE_LIST = 50;
constexpr int VID_MODE_DESC_SIZE = 64;

// Mode types (the type of the current mode is `modestate`).
constexpr int MS_WINDOWED = 0;
constexpr int MS_FULLDIB = 2;

struct vmode_t {
  int type = MS_WINDOWED;
  int width = 0, height = 0;  // full screen: the size the game sees
  int fullscreen = 0;
  int bpp = 0;
  int frequency = 0;   // 0: the display's choice
  int halfscreen = 0;  // the real mode is twice as wide
  char description[VID_MODE_DESC_SIZE] = {};
};

struct viddef_t {
  int width = 640;   // the virtual 2D screen
  int height = 480;
  float aspect = 1;  // pixel-aspect correction of the 3D projection
  int numpages = 2;
};

extern viddef_t vid;
extern int window_width, window_height;  // the drawable, in real pixels
extern int window_x, window_y;           // its position on the desktop
extern vmode_t modelist[MAX_MODE_LIST];
extern int nummodes;
extern int vid_modenum;
extern int modestate;
extern bool desktop_mode;
extern bool ActiveApp, Minimized;
extern bool vid_canalttab, vid_wassuspended;
extern bool vid_gammaworks, vid_hwgamma_enabled;
extern bool gl_mtexable, gl_mtexfbskins;
extern bool fullsbar;
// The swap interval can be set (the driver's swap control works).
extern bool vid_swapcontrol;

extern cvar_t vid_ref;
extern cvar_t gl_mode;
extern cvar_t _windowed_mouse;
extern cvar_t vid_hwgammacontrol;
extern cvar_t vid_displayfrequency;
extern cvar_t vid_vsync;
extern cvar_t gl_ext_swapinterval;

// What the video layer asks of the layers above it. Each entry may stay
// null (nothing is done, or the default given).
struct vid_client_t {
  void (*ClearKeyStates)() = nullptr;    // release every held key
  void (*InvalidateScreen)() = nullptr;  // redraw everything next frame
  bool (*GameHasKeyboard)() = nullptr;   // not the console or a menu (true)
  bool (*SkipDrawing)() = nullptr;       // this frame is not presented (false)
  void (*PauseCD)() = nullptr;
  void (*ResumeCD)() = nullptr;
  void (*BlockSound)() = nullptr;
  // Capturing the mouse and hiding the cursor (the platform input); while
  // null the window's own grab and cursor are used.
  void (*ActivateMouse)() = nullptr;
  void (*DeactivateMouse)() = nullptr;
  void (*ShowMouse)() = nullptr;
  void (*HideMouse)() = nullptr;
  void (*UnblockSound)() = nullptr;
  // After `vid_restart` rebuilt the textures: the client reloads its
  // pictures and models, the world its light maps.
  void (*ReloadAfterVideoRestart)() = nullptr;
  void (*BuildLightmaps)() = nullptr;
};
extern vid_client_t vid_client;

// The back end VID_Init uses instead of its own choice (tests); cleared by
// VID_Shutdown.
void VID_SetDriver(const video_driver_t* driver);
// The back end in use (null before VID_Init).
const video_driver_t* VID_Driver();
// A window with a current context exists.
bool VID_HasContext();

// Registers the variables and commands, builds the mode list, chooses and
// sets the mode and creates the context. The back end is the one set with
// VID_SetDriver, else null with -headless, else SDL; when SDL cannot reach
// a display the program goes on without a window.
void VID_Init();
void VID_Shutdown();
void VID_SetMode(int mode);
// End of a screen update: swap interval, pending screenshots, present,
// mouse capture in windowed mode.
void VID_EndFrame();
// Drains the window's events (activation, moves, the close button).
void VID_PumpEvents();
void VID_AppActivate(bool active, bool minimized);
void VID_SetDeviceGammaRamp(const uint16_t ramps[VID_GAMMA_RAMP_SIZE]);
void VID_SetCaption(const char* text);
// "Tarnex: <server>" while connected, "Tarnex" with null or "".
void VID_SetServerCaption(const char* server);
// The window title last set.
const char* VID_Caption();
// Whether the window currently holds the mouse.
bool VID_MouseCaptured();
// Looks for the multitexture entry points (from the drawing-state start).
void VID_QueryMultitexture(const char* extensions);
