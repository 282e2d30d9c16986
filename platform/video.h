// Video back ends: the display, the program's one window, its gamma ramps
// and its OpenGL context, as a table of operations chosen at run time.
// The video layer above (render/vid.*) holds the logic of mode lists, mode
// choice, activation and restarts; a back end only does what it is asked.
//
// Back ends: "sdl" (SDL2: X11 or Wayland, or SDL's offscreen driver when
// SDL_VIDEODRIVER says so) and "null" (no display: the program runs with
// no window and draws nothing; used in dedicated mode, with -headless, and
// when no display can be opened). Tests add their own (a fake display with
// a mode table).
//
// One window at a time; its context is created after it and deleted
// before it. Every operation is safe to call when nothing is open.
#pragma once

#include <cstdint>
#include <string>

// A display mode; bpp counts the colour bits of a pixel as stored (an
// X8R8G8B8 mode is 32). refresh 0 is the display's choice.
struct vid_mode_t {
  int width = 0;
  int height = 0;
  int bpp = 0;
  int refresh = 0;
};

enum class vid_fullscreen_t {
  windowed,  // a captioned, fixed-size window at x, y
  display,   // the display switched to `mode`; a borderless window covers it
  desktop,   // a borderless window covering the desktop, mode unchanged
};

// The window the video layer asks for.
struct vid_window_spec_t {
  int x = 0, y = 0;  // windowed: top-left corner on the desktop
  int width = 640, height = 480;
  vid_fullscreen_t fullscreen = vid_fullscreen_t::windowed;
  vid_mode_t mode;  // display: the mode to set
  int colour_bits = 32;  // pixel format: 16 gives 5-6-5, otherwise 8-8-8
};

enum class vid_event_kind_t {
  focus_gained,
  focus_lost,
  minimized,
  restored,
  moved,  // x, y: the new position
  close,  // the window's close button, or the session asked the program to end
};

struct vid_event_t {
  vid_event_kind_t kind = vid_event_kind_t::focus_gained;
  int x = 0, y = 0;
};

// 3 x 256 ramps: red, then green, then blue.
constexpr int VID_GAMMA_RAMP_SIZE = 3 * 256;

struct video_driver_t {
  const char* name;
  const char* description;
  // False for the null back end: no window, no context, nothing drawn.
  bool draws;
  // Whether this back end can be tried at all on this machine.
  bool (*Available)();
  // Connects to the display; false with the reason in *error.
  bool (*Init)(std::string* error);
  // Closes context, window and display.
  void (*Shutdown)();

  // --- display ---
  bool (*DesktopMode)(vid_mode_t* out);
  int (*NumModes)();
  bool (*GetMode)(int index, vid_mode_t* out);
  // Whether exactly this size and depth can be set full screen.
  bool (*TestMode)(const vid_mode_t& mode);

  // --- window ---
  // Creates the window, or reshapes the one that exists; false with the
  // reason in *error.
  bool (*SetWindow)(const vid_window_spec_t& spec, std::string* error);
  void (*DestroyWindow)();
  // The size of what is drawn, in real pixels.
  void (*DrawableSize)(int* width, int* height);
  void (*SetTitle)(const char* title);
  // Shows the window and brings it to the front.
  void (*Raise)();
  void (*Minimize)();
  void (*Restore)();
  // Keeps the mouse inside the window (relative motion) or lets it go.
  void (*GrabMouse)(bool grab);
  void (*ShowCursor)(bool show);
  // The next window event, if any (key and mouse events stay queued for
  // the input back end).
  bool (*PollEvent)(vid_event_t* out);
  // A yes/no question; true for yes.
  bool (*Confirm)(const char* title, const char* text);

  // --- gamma ---
  bool (*GetGammaRamp)(uint16_t ramp[VID_GAMMA_RAMP_SIZE]);
  bool (*SetGammaRamp)(const uint16_t ramp[VID_GAMMA_RAMP_SIZE]);

  // --- OpenGL context ---
  bool (*CreateContext)(std::string* error);
  bool (*MakeCurrent)();
  void (*DeleteContext)();
  void* (*GetProcAddress)(const char* name);
  // False when the interval cannot be set.
  bool (*SetSwapInterval)(int interval);
  // Presents the back buffer.
  void (*SwapBuffers)();
};

// "sdl" and "null"; null for another name.
const video_driver_t* Video_FindDriver(const char* name);

extern const video_driver_t video_null;
extern const video_driver_t video_sdl;
// The name of SDL's video driver in use ("x11", "wayland", "offscreen"),
// or "" when SDL's video is not started.
std::string Video_SdlDriverName();
