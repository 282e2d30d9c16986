// The SDL2 video back end: one window with an OpenGL compatibility
// context (SDL asks for no profile, which gives the legacy entry points
// the renderer draws with).
//
// Pixel format: SDL picks the visual when the window is created, so a
// change of colour depth needs a new window; that is only done while no
// context exists (the video layer deletes the context before a restart).
// Display modes are the modes SDL lists for display 0; a mode "can be set"
// when it is in that list with the same size and depth.
#include <SDL.h>

#include <cstdlib>
#include <cstring>

#include "platform/video.h"

namespace {

bool video_up = false;
SDL_Window* window = nullptr;
SDL_GLContext context = nullptr;
int window_colour_bits = 0;

bool EnvSet(const char* name) {
  const char* v = std::getenv(name);
  return v && v[0];
}

// A display to open: X11 or Wayland named in the environment, or an SDL
// driver asked for by name (SDL_VIDEODRIVER=offscreen draws with no
// display at all).
bool SdlAvailable() { return EnvSet("DISPLAY") || EnvSet("WAYLAND_DISPLAY") || EnvSet("SDL_VIDEODRIVER"); }

// SDL falls back on its display-less drivers by itself; those count only
// when asked for.
bool ChoseDisplaylessDriver() {
  const char* current = SDL_GetCurrentVideoDriver();
  if (!current || (std::strcmp(current, "offscreen") != 0 && std::strcmp(current, "dummy") != 0)) return false;
  const char* wanted = std::getenv("SDL_VIDEODRIVER");
  return !wanted || std::strstr(wanted, current) == nullptr;
}

bool SdlInit(std::string* error) {
  if (video_up) return true;
  // The host owns SIGINT and SIGTERM; the video layer itself minimises a
  // full-screen window that loses the focus.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    *error = SDL_GetError();
    return false;
  }
  if (ChoseDisplaylessDriver()) {
    *error = "no display";
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return false;
  }
  video_up = true;
  return true;
}

void SdlDeleteContext() {
  if (!context) return;
  SDL_GL_MakeCurrent(window, nullptr);
  SDL_GL_DeleteContext(context);
  context = nullptr;
}

void SdlDestroyWindow() {
  SdlDeleteContext();
  if (window) SDL_DestroyWindow(window);
  window = nullptr;
  window_colour_bits = 0;
}

void SdlShutdown() {
  if (!video_up) return;
  SdlDestroyWindow();
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  video_up = false;
}

vid_mode_t FromSdl(const SDL_DisplayMode& m) {
  return {m.w, m.h, static_cast<int>(SDL_BYTESPERPIXEL(m.format)) * 8, m.refresh_rate};
}

bool SdlDesktopMode(vid_mode_t* out) {
  SDL_DisplayMode m;
  if (!video_up || SDL_GetDesktopDisplayMode(0, &m) != 0) return false;
  *out = FromSdl(m);
  return true;
}

int SdlNumModes() {
  if (!video_up) return 0;
  int n = SDL_GetNumDisplayModes(0);
  return n > 0 ? n : 0;
}

bool SdlGetMode(int index, vid_mode_t* out) {
  SDL_DisplayMode m;
  if (!video_up || SDL_GetDisplayMode(0, index, &m) != 0) return false;
  *out = FromSdl(m);
  return true;
}

// The listed mode of exactly this size and depth (the highest refresh rate
// SDL lists first), when there is one.
bool FindListedMode(const vid_mode_t& want, SDL_DisplayMode* out) {
  for (int i = 0, n = SdlNumModes(); i < n; ++i) {
    SDL_DisplayMode m;
    if (SDL_GetDisplayMode(0, i, &m) != 0) continue;
    vid_mode_t v = FromSdl(m);
    if (v.width != want.width || v.height != want.height || v.bpp != want.bpp) continue;
    if (want.refresh > 0 && v.refresh != want.refresh) continue;
    *out = m;
    return true;
  }
  return false;
}

bool SdlTestMode(const vid_mode_t& mode) {
  SDL_DisplayMode m;
  vid_mode_t any_rate = mode;
  any_rate.refresh = 0;
  return FindListedMode(any_rate, &m);
}

void SetPixelFormat(int colour_bits) {
  const bool low = colour_bits == 16;
  SDL_GL_ResetAttributes();
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, low ? 5 : 8);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, low ? 6 : 8);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, low ? 5 : 8);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
}

bool CreateSdlWindow(const vid_window_spec_t& spec, std::string* error) {
  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN;
  if (spec.fullscreen != vid_fullscreen_t::windowed) flags |= SDL_WINDOW_BORDERLESS;
  SetPixelFormat(spec.colour_bits);
  window = SDL_CreateWindow("Tarnex", spec.x, spec.y, spec.width, spec.height, flags);
  if (!window && spec.colour_bits == 16) {
    // No 5-6-5 visual: the display's own depth does as well.
    SetPixelFormat(32);
    window = SDL_CreateWindow("Tarnex", spec.x, spec.y, spec.width, spec.height, flags);
  }
  if (!window) {
    *error = SDL_GetError();
    return false;
  }
  window_colour_bits = spec.colour_bits;
  return true;
}

bool SdlSetWindow(const vid_window_spec_t& spec, std::string* error) {
  if (!video_up) {
    *error = "video not started";
    return false;
  }
  if (window && window_colour_bits != spec.colour_bits && !context) SdlDestroyWindow();
  if (!window) {
    if (!CreateSdlWindow(spec, error)) return false;
  } else {
    SDL_SetWindowFullscreen(window, 0);
    SDL_SetWindowBordered(window, spec.fullscreen == vid_fullscreen_t::windowed ? SDL_TRUE : SDL_FALSE);
    SDL_SetWindowSize(window, spec.width, spec.height);
    SDL_SetWindowPosition(window, spec.x, spec.y);
  }
  if (spec.fullscreen == vid_fullscreen_t::display) {
    SDL_DisplayMode m;
    if (!FindListedMode(spec.mode, &m)) {
      vid_mode_t any_rate = spec.mode;
      any_rate.refresh = 0;
      if (!FindListedMode(any_rate, &m)) {
        *error = "mode not available";
        return false;
      }
      m.refresh_rate = spec.mode.refresh;  // a forced rate SDL does not list
    }
    if (SDL_SetWindowDisplayMode(window, &m) != 0 || SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN) != 0) {
      *error = SDL_GetError();
      return false;
    }
  } else if (spec.fullscreen == vid_fullscreen_t::desktop) {
    if (SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) {
      *error = SDL_GetError();
      return false;
    }
  }
  return true;
}

void SdlDrawableSize(int* width, int* height) {
  *width = *height = 0;
  if (window) SDL_GL_GetDrawableSize(window, width, height);
}

void SdlSetTitle(const char* title) {
  if (window) SDL_SetWindowTitle(window, title);
}

void SdlRaise() {
  if (!window) return;
  SDL_ShowWindow(window);
  SDL_RaiseWindow(window);
}

void SdlMinimize() {
  if (window) SDL_MinimizeWindow(window);
}

void SdlRestore() {
  if (window) SDL_RestoreWindow(window);
}

void SdlGrabMouse(bool grab) {
  if (window) SDL_SetWindowGrab(window, grab ? SDL_TRUE : SDL_FALSE);
}

void SdlShowCursor(bool show) {
  if (video_up) SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
}

bool SdlPollEvent(vid_event_t* out) {
  if (!video_up) return false;
  SDL_PumpEvents();
  SDL_Event e;
  if (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_QUIT, SDL_QUIT) == 1) {
    out->kind = vid_event_kind_t::close;
    return true;
  }
  while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT) == 1) {
    // Only the program's own window counts (a message box is a window too).
    if (!window || e.window.windowID != SDL_GetWindowID(window)) continue;
    switch (e.window.event) {
      case SDL_WINDOWEVENT_FOCUS_GAINED: out->kind = vid_event_kind_t::focus_gained; return true;
      case SDL_WINDOWEVENT_FOCUS_LOST: out->kind = vid_event_kind_t::focus_lost; return true;
      case SDL_WINDOWEVENT_MINIMIZED: out->kind = vid_event_kind_t::minimized; return true;
      case SDL_WINDOWEVENT_RESTORED: out->kind = vid_event_kind_t::restored; return true;
      case SDL_WINDOWEVENT_CLOSE: out->kind = vid_event_kind_t::close; return true;
      case SDL_WINDOWEVENT_MOVED:
        out->kind = vid_event_kind_t::moved;
        out->x = e.window.data1;
        out->y = e.window.data2;
        return true;
      default: break;
    }
  }
  return false;
}

bool SdlConfirm(const char* title, const char* text) {
  const SDL_MessageBoxButtonData buttons[] = {
      {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "Yes"},
      {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "No"},
  };
  SDL_MessageBoxData box{};
  box.flags = SDL_MESSAGEBOX_INFORMATION;
  box.window = window;
  box.title = title;
  box.message = text;
  box.numbuttons = 2;
  box.buttons = buttons;
  int chosen = 0;
  // A box that cannot be shown leaves the request to close standing.
  if (SDL_ShowMessageBox(&box, &chosen) != 0) return true;
  return chosen == 1;
}

bool SdlGetGammaRamp(uint16_t ramp[VID_GAMMA_RAMP_SIZE]) {
  return window && SDL_GetWindowGammaRamp(window, ramp, ramp + 256, ramp + 512) == 0;
}

bool SdlSetGammaRamp(const uint16_t ramp[VID_GAMMA_RAMP_SIZE]) {
  return window && SDL_SetWindowGammaRamp(window, ramp, ramp + 256, ramp + 512) == 0;
}

bool SdlCreateContext(std::string* error) {
  if (!window) {
    *error = "no window";
    return false;
  }
  SdlDeleteContext();
  context = SDL_GL_CreateContext(window);
  if (!context) {
    *error = SDL_GetError();
    return false;
  }
  return true;
}

bool SdlMakeCurrent() { return context && SDL_GL_MakeCurrent(window, context) == 0; }

void* SdlGetProcAddress(const char* name) { return video_up ? SDL_GL_GetProcAddress(name) : nullptr; }

bool SdlSetSwapInterval(int interval) { return context && SDL_GL_SetSwapInterval(interval) == 0; }

void SdlSwapBuffers() {
  if (window && context) SDL_GL_SwapWindow(window);
}

}  // namespace

const video_driver_t video_sdl = {
    "sdl",
    "SDL2 window with an OpenGL context",
    true,
    SdlAvailable,
    SdlInit,
    SdlShutdown,
    SdlDesktopMode,
    SdlNumModes,
    SdlGetMode,
    SdlTestMode,
    SdlSetWindow,
    SdlDestroyWindow,
    SdlDrawableSize,
    SdlSetTitle,
    SdlRaise,
    SdlMinimize,
    SdlRestore,
    SdlGrabMouse,
    SdlShowCursor,
    SdlPollEvent,
    SdlConfirm,
    SdlGetGammaRamp,
    SdlSetGammaRamp,
    SdlCreateContext,
    SdlMakeCurrent,
    SdlDeleteContext,
    SdlGetProcAddress,
    SdlSetSwapInterval,
    SdlSwapBuffers,
};

std::string Video_SdlDriverName() {
  const char* name = video_up ? SDL_GetCurrentVideoDriver() : nullptr;
  return name ? name : "";
}
