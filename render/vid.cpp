/*
 * Owns the game window, its GL context and the state that follows from them: video mode, mouse
 * capture, gamma ramps and caption. Start-up picks a driver, builds the mode list, chooses an
 * entry, sets the mode and then creates the context; a driver that does not draw stops after the
 * layout size is set. Each frame then pumps window events, which feed the activation logic, and
 * ends with the buffer swap. A restart tears down only the context and sets the mode again, while
 * shutdown also resets the shared state so that start-up can run anew.
 */
#include "render/vid.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/cmd.h"
#include "core/common.h"
#include "core/sys.h"
#include "core/text.h"
#include "platform/gl_api.h"
#include "render/render.h"
#include "render/screenshot.h"

viddef_t vid;
int window_width = 0, window_height = 0;
int window_x = 0, window_y = 0;
// Entry 0 is the windowed mode and the entries from 1 on are full-screen modes; searches for a
// full-screen mode therefore start at 1.
vmode_t modelist[MAX_MODE_LIST];
int nummodes = 0;
int vid_modenum = 0;
int modestate = MS_WINDOWED;
// Set by -current: entry 1 then stands for the desktop's own size, and full-screen windows are
// made without a display mode change.
bool desktop_mode = false;
bool ActiveApp = false, Minimized = false;
// vid_canalttab lets activation changes minimise and restore a full-screen window, and is set only
// while the window is fully up. vid_wassuspended records such a minimising, so that the next
// activation sets the window up again.
bool vid_canalttab = false, vid_wassuspended = false;
bool vid_gammaworks = false, vid_hwgamma_enabled = false;
bool gl_mtexable = false, gl_mtexfbskins = false;
bool fullsbar = false;
bool vid_swapcontrol = false;
// Hooks into the rest of the game. Members may be null, so they are tested before each call.
vid_client_t vid_client;

cvar_t vid_ref{"vid_ref", "gl", CVAR_ROM};
// Read by vid_restart as the wanted mode and written back by VID_SetMode, so after a mode change
// it holds the mode in force.
cvar_t gl_mode{"gl_mode", "0"};
cvar_t _windowed_mouse{"_windowed_mouse", "1", CVAR_ARCHIVE};
cvar_t vid_hwgammacontrol{"vid_hwgammacontrol", "1"};
// Above zero it replaces the refresh rate of the listed mode; otherwise the listed rate is used.
cvar_t vid_displayfrequency{"vid_displayfrequency", "0"};
cvar_t vid_vsync{"vid_vsync", "1"};
cvar_t gl_ext_swapinterval{"gl_ext_swapinterval", "1"};

namespace {

// Registered for the configuration file's sake; nothing reads them.
cvar_t _vid_default_mode{"_vid_default_mode", "0", CVAR_ARCHIVE};
cvar_t _vid_default_mode_win{"_vid_default_mode_win", "3", CVAR_ARCHIVE};
cvar_t vid_config_x{"vid_config_x", "800", CVAR_ARCHIVE};
cvar_t vid_config_y{"vid_config_y", "600", CVAR_ARCHIVE};
cvar_t vid_stretch_by_2{"vid_stretch_by_2", "1", CVAR_ARCHIVE};

constexpr int MIN_WINDOW_WIDTH = 320;
constexpr int MIN_WINDOW_HEIGHT = 240;
constexpr int MIN_CON_WIDTH = 320;
constexpr int MIN_CON_HEIGHT = 200;
constexpr int MAX_MODE_SIZE = 10000;

struct lowres_t {
  int width, height;
};
constexpr lowres_t LOWRES_MODES[] = {{320, 200}, {320, 240}, {400, 300}, {512, 384}};
constexpr int LOWRES_DEPTHS[] = {16, 32, 24};
// The depths tried in turn when -bpp is not given.
constexpr int FALLBACK_DEPTHS[] = {32, 16, 15, 24};

const char* const GL_INIT_FAILED =
    "Could not initialize GL (wglCreateContext failed).\n\nMake sure you in are 65535 color mode, and try running "
    "-window.";

const video_driver_t* driver_override = nullptr;
// Null before VID_Init and after VID_Shutdown; functions that may be called at those times test
// it.
const video_driver_t* driver = nullptr;
bool vid_initialized = false;
bool have_context = false;
int requested_conwidth = 640, requested_conheight = 480;
// The ramps found at start-up, put back when a full-screen game loses focus and at shutdown.
uint16_t desktop_ramps[VID_GAMMA_RAMP_SIZE];
uint16_t requested_ramps[VID_GAMMA_RAMP_SIZE];
bool have_requested_ramps = false;
bool custom_gamma_applied = false;
bool mouse_captured = false;
// Remembers that _windowed_mouse was on at an earlier frame, so that turning it off releases the
// mouse once and not on every frame.
bool windowed_mouse_on = false;
// Keeps the block and unblock hooks paired when several activation events of the same kind arrive
// in a row.
bool sound_paused = false;
float last_vsync = 0;
std::string caption = "Tarnex";

// Without the hook the game counts as having the keyboard, so the windowed mouse can still be
// captured.
bool GameHasKeyboard() { return !vid_client.GameHasKeyboard || vid_client.GameHasKeyboard(); }
void ClearKeyStates() {
  if (vid_client.ClearKeyStates) vid_client.ClearKeyStates();
}
void InvalidateScreen() {
  if (vid_client.InvalidateScreen) vid_client.InvalidateScreen();
}

// The fallback is used both when the option is absent and when it is the last argument with no
// value after it.
int ArgValue(const char* name, int fallback) {
  int p = COM_CheckParm(name);
  return p && p + 1 < COM_ArgCount() ? COM_Atoi(COM_ArgAt(p + 1)) : fallback;
}

void CaptureMouse(bool on) {
  mouse_captured = on;
  // The client's mouse code takes over only when all four hooks are set; a partial set falls back
  // to the driver, so capture and release go through the same side.
  if (vid_client.ActivateMouse && vid_client.DeactivateMouse && vid_client.ShowMouse && vid_client.HideMouse) {
    if (on) {
      vid_client.ActivateMouse();
      vid_client.HideMouse();
    } else {
      vid_client.DeactivateMouse();
      vid_client.ShowMouse();
    }
    return;
  }
  driver->GrabMouse(on);
  driver->ShowCursor(!on);
}

// --- the mode list ---

void DescribeFullscreen(vmode_t* m) {
  Str_FormatTo(m->description, sizeof m->description, "%ldx%ldx%ld", static_cast<long>(m->width),
               static_cast<long>(m->height), static_cast<long>(m->bpp));
}

vmode_t* FindListed(int width, int height, int bpp) {
  for (int i = 1; i < nummodes; ++i)
    if (modelist[i].width == width && modelist[i].height == height && modelist[i].bpp == bpp) return &modelist[i];
  return nullptr;
}

// Does not check for room: callers must make sure that nummodes is below MAX_MODE_LIST.
void AddFullscreen(int width, int height, int bpp, int frequency, int halfscreen) {
  vmode_t& m = modelist[nummodes++];
  m = vmode_t{};
  m.type = MS_FULLDIB;
  m.fullscreen = 1;
  m.width = width;
  m.height = height;
  m.bpp = bpp;
  m.frequency = frequency;
  m.halfscreen = halfscreen;
  DescribeFullscreen(&m);
}

void BuildModeList() {
  vmode_t& w = modelist[0];
  w = vmode_t{};
  w.type = MS_WINDOWED;
  w.width = std::max(ArgValue("-width", 640), MIN_WINDOW_WIDTH);
  // The default height keeps 4:3, so -width 800 alone gives 800 x 600.
  w.height = std::max(ArgValue("-height", w.width * 240 / 320), MIN_WINDOW_HEIGHT);
  Str_FormatTo(w.description, sizeof w.description, "%dx%d", w.width, w.height);
  nummodes = 1;
  // A driver that does not draw keeps just the windowed entry, which VID_Init uses as the layout
  // size.
  if (!driver->draws) return;

  const bool adjust_aspect = !COM_CheckParm("-noadjustaspect");
  for (int i = 0, n = driver->NumModes(); i < n && nummodes < MAX_MODE_LIST; ++i) {
    vid_mode_t m;
    if (!driver->GetMode(i, &m)) continue;
    if (m.bpp < 15 || m.width > MAX_MODE_SIZE || m.height > MAX_MODE_SIZE) continue;
    if (!driver->TestMode(m)) continue;
    int width = m.width, half = 0;
    // A mode more than twice as wide as high is listed at half its width: 2048 x 768 becomes 1024
    // x 768 with halfscreen 1. FullscreenSpec shifts the width back when the mode is set.
    if (adjust_aspect && m.width > 2 * m.height) {
      width >>= 1;
      half = 1;
    }
    // Modes differing only in refresh rate share one entry, which keeps the highest rate.
    if (vmode_t* listed = FindListed(width, m.height, m.bpp)) {
      listed->frequency = std::max(listed->frequency, m.refresh);
      continue;
    }
    AddFullscreen(width, m.height, m.bpp, m.refresh, half);
  }
  // Small sizes the driver did not enumerate are tested one by one. They get refresh 0, as no rate
  // is known for them.
  for (const lowres_t& low : LOWRES_MODES)
    for (int bpp : LOWRES_DEPTHS) {
      if (nummodes >= MAX_MODE_LIST || FindListed(low.width, low.height, bpp)) continue;
      if (driver->TestMode({low.width, low.height, bpp, 0})) AddFullscreen(low.width, low.height, bpp, 0, 0);
    }
  if (nummodes == 1) Com_Print("No fullscreen DIB modes found\n");
}

// Returns the first full-screen entry that fits, or -1. A height of 0 matches any height.
int FindMode(int width, int height, int bpp) {
  for (int i = 1; i < nummodes; ++i)
    if (modelist[i].width == width && modelist[i].bpp == bpp && (height == 0 || modelist[i].height == height))
      return i;
  return -1;
}

int ChooseMode() {
  // Tested before the other options, so -window wins over -mode and -current.
  if (!driver->draws || COM_CheckParm("-window") || COM_CheckParm("-startwindowed")) return 0;
  if (nummodes == 1) Sys_Error("No RGB fullscreen modes available");
  if (int p = COM_CheckParm("-mode")) {
    // A number past the list would index outside it.
    int n = COM_Atoi(COM_ArgAt(p + 1));
    if (n < 0 || n >= nummodes) Sys_Error("Specified video mode not available");
    return n;
  }
  // Entry 1 is overwritten with the desktop's size but keeps its old description, which is why
  // messages about it print the size when desktop_mode is set. If the desktop cannot be queried,
  // the entry stays as listed.
  if (COM_CheckParm("-current")) {
    vid_mode_t d;
    if (driver->DesktopMode(&d)) {
      modelist[1].width = d.width;
      modelist[1].height = d.height;
      modelist[1].bpp = d.bpp;
      modelist[1].halfscreen = 0;
    }
    desktop_mode = true;
    return 1;
  }
  const int width = ArgValue("-width", 640);
  const bool bpp_given = COM_CheckParm("-bpp") != 0;
  int bpp = ArgValue("-bpp", 32);
  const bool height_given = COM_CheckParm("-height") != 0;
  const int height = ArgValue("-height", 0);
  // The forced mode is appended without asking the driver, and the search below then finds it like
  // a listed one.
  if (COM_CheckParm("-force") && nummodes < MAX_MODE_LIST)
    AddFullscreen(width, height_given ? height : width * 3 / 4, bpp, 0, 0);
  // The first pass uses 32 bits, which is also FALLBACK_DEPTHS[0], so the retries start at index
  // 1. An explicit -bpp gets one pass and no other depth.
  for (size_t next = 1;; ++next) {
    // Without -height the 4:3 height is preferred, 768 for a width of 1024, and only then any
    // height of that width at the same depth.
    int found = height_given ? FindMode(width, height, bpp) : FindMode(width, width * 3 / 4, bpp);
    if (found < 0 && !height_given) found = FindMode(width, 0, bpp);
    if (found >= 0) return found;
    if (bpp_given || next >= std::size(FALLBACK_DEPTHS)) break;
    bpp = FALLBACK_DEPTHS[next];
  }
  Sys_Error("Specified video mode not available");
}

// --- windows ---

void LowerVirtualScreen(int width, int height) {
  // The 2D layout is never larger than the mode: a requested 640 x 480 stays so in a 1920 x 1080
  // window, which scales it up.
  vid.width = std::min(requested_conwidth, width);
  vid.height = std::min(requested_conheight, height);
  vid.numpages = 2;
}

void ReadDrawableSize(int fallback_width, int fallback_height) {
  // The drawable size can differ from the size asked for, so it is read back; an unusable answer
  // is replaced by the mode's size.
  driver->DrawableSize(&window_width, &window_height);
  if (window_width <= 0 || window_height <= 0) {
    window_width = fallback_width;
    window_height = fallback_height;
  }
}

void CenterWindow(int width, int height, int* x, int* y) {
  vid_mode_t d;
  // With no desktop size to go by, the window's own size stands in and the position comes out as
  // 0, 0. The clamp at the end does the same for a window larger than the desktop.
  if (!driver->DesktopMode(&d)) d = {width, height, 32, 0};
  *x = (d.width - width) / 2;
  *y = (d.height - height) / 2;
  if (2 * *y < *x) *x /= 2;  // very wide desktops: keep to the first screen
  *x = std::max(*x, 0);
  *y = std::max(*y, 0);
}

int DesktopDepth() {
  vid_mode_t d;
  // 16 bits only when the desktop itself reports 16; a failed query or another depth gives 32.
  return driver->DesktopMode(&d) && d.bpp == 16 ? 16 : 32;
}

bool SetWindowedMode(int mode) {
  const vmode_t& m = modelist[mode];
  vid_window_spec_t spec;
  spec.width = m.width;
  spec.height = m.height;
  spec.colour_bits = DesktopDepth();
  CenterWindow(m.width, m.height, &spec.x, &spec.y);
  std::string error;
  if (!driver->SetWindow(spec, &error)) {
    Com_Print("%s\n", error.c_str());
    Sys_Error("Couldn't create DIB window");
  }
  window_x = spec.x;
  window_y = spec.y;
  driver->SetTitle(caption.c_str());
  driver->Raise();
  modestate = MS_WINDOWED;
  ReadDrawableSize(m.width, m.height);
  LowerVirtualScreen(m.width, m.height);
  // Pixel shape of the 2D layout in this window: 640 x 480 in a 640 x 480 window gives 0.75 *
  // 1.333 = 1, and in a 1280 x 720 window 0.75 * 1.778 = 1.333.
  vid.aspect = (static_cast<float>(vid.height) / static_cast<float>(vid.width)) *
               (static_cast<float>(window_width) / static_cast<float>(window_height));
  return true;
}

vid_window_spec_t FullscreenSpec(const vmode_t& m) {
  vid_window_spec_t spec;
  spec.colour_bits = m.bpp;
  // The desktop case leaves spec.mode alone, so neither the listed rate nor vid_displayfrequency
  // has a say in it.
  if (desktop_mode) {
    spec.fullscreen = vid_fullscreen_t::desktop;
    spec.width = m.width;
    spec.height = m.height;
    return spec;
  }
  spec.fullscreen = vid_fullscreen_t::display;
  spec.width = m.width << m.halfscreen;
  spec.height = m.height;
  spec.mode = {m.width << m.halfscreen, m.height, m.bpp, m.frequency};
  if (vid_displayfrequency.value > 0) {
    spec.mode.refresh = static_cast<int>(vid_displayfrequency.value);
    Com_DevPrint("Forcing display frequency to %i Hz\n", spec.mode.refresh);
  }
  return spec;
}

bool SetFullscreenMode(int mode) {
  const vmode_t& m = modelist[mode];
  std::string error;
  if (!driver->SetWindow(FullscreenSpec(m), &error)) {
    Com_Print("%s\n", error.c_str());
    Sys_Error("Couldn't set fullscreen DIB mode");
  }
  driver->SetTitle(caption.c_str());
  driver->Raise();
  modestate = MS_FULLDIB;
  window_x = window_y = 0;
  ReadDrawableSize(m.width, m.height);
  LowerVirtualScreen(m.width, m.height);
  // Full screen takes the display to be 4:3 whatever the mode's size, so a 640 x 480 layout gives
  // 1.
  vid.aspect = (static_cast<float>(vid.height) / static_cast<float>(vid.width)) * (4.0f / 3.0f);
  return true;
}

void UpdateWindowRect() {
  // The grab follows the window wherever it is.
  if (mouse_captured) driver->GrabMouse(true);
}

// Runs after the mode is set, because the enabled flag depends on modestate, and before a custom
// ramp is applied, so that the saved ramps are the desktop's. The flag is not recomputed later, so
// changing vid_hwgammacontrol has no effect until the next start.
void CheckGamma() {
  if (COM_CheckParm("-nohwgamma")) return;
  vid_gammaworks = driver->GetGammaRamp(desktop_ramps);
  vid_hwgamma_enabled = vid_hwgammacontrol.value != 0 && vid_gammaworks && ActiveApp && !Minimized &&
                        modestate == MS_FULLDIB;
}

void CreateContext() {
  std::string error;
  if (!driver->CreateContext(&error)) {
    Com_Print("%s\n", error.c_str());
    Sys_Error("%s", GL_INIT_FAILED);
  }
  // The context has to be current before GL functions are looked up and before the first GL call
  // below.
  if (!driver->MakeCurrent()) Sys_Error("wglMakeCurrent failed");
  std::string missing;
  if (!GL_LoadApi(driver->GetProcAddress, &missing)) Sys_Error("Could not initialize GL (%s not found)", missing.c_str());
  have_context = true;
  // Noted here so that VID_EndFrame sets the swap interval only when the variable changes
  // afterwards.
  last_vsync = vid_vsync.value;
  // The new window shows black until the first frame is drawn.
  gl.ClearColor(0, 0, 0, 0);
  gl.Clear(GL_COLOR_BUFFER_BIT);
  driver->SwapBuffers();
  Ref_InitState();
}

void DeleteContext() {
  driver->DeleteContext();
  // The function table goes with the context it was loaded for; CreateContext loads it again.
  GL_ClearApi();
  have_context = false;
  vid_swapcontrol = false;
}

void VID_ModeList_f() {
  for (int i = 1; i < nummodes; ++i) {
    if (desktop_mode && i == 1)
      Com_Print("%2d: Desktop resolution (%dx%d)\n", i, modelist[i].width, modelist[i].height);
    else
      Com_Print("%2d: %s fullscreen\n", i, modelist[i].description);
  }
}

void VID_Restart_f() {
  if (!have_context) {
    Com_Print("vid_restart: no window\n");
    return;
  }
  // gl_mode is an ordinary variable: a number off the list is refused
  // rather than read past the list's end.
  const int mode = static_cast<int>(gl_mode.value);
  if (mode < 0 || mode >= nummodes) {
    Com_Print("vid_restart: no video mode %d\n", mode);
    // Puts the variable back to the mode in use, so the refused number does not linger.
    Cvar_SetValue(&gl_mode, static_cast<float>(vid_modenum));
    return;
  }
  // The order matters: the old context goes before the window changes, the new one comes after it,
  // and only then can the renderer and the client upload their textures and lightmaps again.
  DeleteContext();
  VID_SetMode(mode);
  CreateContext();
  Ref_Restart();
  if (vid_client.ReloadAfterVideoRestart) vid_client.ReloadAfterVideoRestart();
  if (vid_client.BuildLightmaps) vid_client.BuildLightmaps();
}

void ResetState() {
  vid = viddef_t{};
  window_width = window_height = 0;
  window_x = window_y = 0;
  for (vmode_t& m : modelist) m = vmode_t{};
  nummodes = 0;
  vid_modenum = 0;
  modestate = MS_WINDOWED;
  desktop_mode = false;
  ActiveApp = Minimized = false;
  vid_canalttab = vid_wassuspended = false;
  vid_gammaworks = vid_hwgamma_enabled = false;
  gl_mtexable = gl_mtexfbskins = false;
  fullsbar = false;
  vid_swapcontrol = false;
  have_requested_ramps = custom_gamma_applied = false;
  mouse_captured = windowed_mouse_on = sound_paused = false;
  caption = "Tarnex";
  driver = nullptr;
  // An override set with VID_SetDriver lasts for one start only and must be given again before the
  // next VID_Init.
  driver_override = nullptr;
}

}  // namespace

void VID_SetDriver(const video_driver_t* d) { driver_override = d; }
const video_driver_t* VID_Driver() { return driver; }
bool VID_HasContext() { return have_context; }

void VID_Init() {
  if (vid_initialized) return;
  for (cvar_t* v : {&vid_ref, &gl_mode, &_vid_default_mode, &_vid_default_mode_win, &vid_config_x, &vid_config_y,
                    &vid_stretch_by_2, &_windowed_mouse, &vid_hwgammacontrol, &vid_displayfrequency, &vid_vsync,
                    &gl_ext_swapinterval})
    Cvar_Register(v);
  Cmd_AddCommand("vid_modelist", VID_ModeList_f);
  Cmd_AddCommand("vid_restart", VID_Restart_f);

  // An override beats the command line, and -headless beats the normal driver.
  driver = driver_override ? driver_override : COM_CheckParm("-headless") ? &video_null : &video_sdl;
  std::string error;
  if (!driver->Available() || !driver->Init(&error)) {
    // A driver that failed to start is shut down before the null driver replaces it, and start-up
    // goes on with that.
    driver->Shutdown();
    Com_Print("Video: %s; running without a window\n", error.empty() ? "no display" : error.c_str());
    driver = &video_null;
  }
  vid_initialized = true;

  BuildModeList();
  const int chosen = ChooseMode();
  // The width is rounded down to a multiple of 8 characters' pixels, so 700 becomes 696, and the
  // default height follows from the rounded width: 522.
  requested_conwidth = std::max(ArgValue("-conwidth", 640) & ~7, MIN_CON_WIDTH);
  requested_conheight = std::max(ArgValue("-conheight", requested_conwidth * 3 / 4), MIN_CON_HEIGHT);
  if (!driver->draws) {
    // Headless: the 2D layout still has a screen to measure against.
    LowerVirtualScreen(modelist[0].width, modelist[0].height);
    return;
  }

  // Set before the mode and the gamma check, since CheckGamma enables hardware gamma only for an
  // active game.
  ActiveApp = true;
  VID_SetMode(chosen);
  CheckGamma();
  CreateContext();
  vid_canalttab = true;
  // Nothing keeps the back buffer across a swap, so every frame is drawn
  // whole (-fullsbar asks for what is already the rule).
  fullsbar = true;
}

void VID_Shutdown() {
  if (!vid_initialized) return;
  // Done first, while the driver and its window still exist.
  if (custom_gamma_applied) driver->SetGammaRamp(desktop_ramps);
  // Cleared so that the VID_AppActivate call below releases the mouse and blocks the sound without
  // minimising a window that is already destroyed.
  vid_canalttab = false;
  if (have_context) DeleteContext();
  driver->DestroyWindow();
  VID_AppActivate(false, false);
  driver->Shutdown();
  vid_initialized = false;
  ResetState();
}

void VID_SetMode(int mode) {
  if (mode < 0 || mode >= nummodes) Sys_Error("VID_SetMode: Bad mode type in modelist");
  if (vid_client.PauseCD) vid_client.PauseCD();
  const vmode_t& m = modelist[mode];
  bool ok = false;
  if (m.type == MS_FULLDIB) {
    ok = SetFullscreenMode(mode);
    CaptureMouse(true);
  } else if (m.type == MS_WINDOWED) {
    // A mouse that is to stay free is released before the window is made; one that is to be held
    // is captured afterwards, when there is a window to hold it in.
    if (_windowed_mouse.value == 0 || !GameHasKeyboard()) {
      CaptureMouse(false);
      ok = SetWindowedMode(mode);
    } else {
      ok = SetWindowedMode(mode);
      CaptureMouse(true);
    }
  } else {
    Sys_Error("VID_SetMode: Bad mode type in modelist");
  }
  UpdateWindowRect();
  if (vid_client.ResumeCD) vid_client.ResumeCD();
  if (!ok) Sys_Error("Couldn't set video mode");

  driver->Raise();
  vid_modenum = mode;
  Cvar_SetValue(&gl_mode, static_cast<float>(mode));
  // Keys held during the change may never report their release, so they are all let go.
  ClearKeyStates();
  if (desktop_mode && mode == 1)
    Com_Print("Video mode %s initialized.\n", Str_Format("Desktop resolution (%dx%d)", m.width, m.height));
  else
    Com_Print("Video mode %s initialized.\n", m.description);
  InvalidateScreen();
}

void VID_EndFrame() {
  if (!have_context) return;
  // Without swap control the variable is ignored and last_vsync stays as it was.
  if (vid_swapcontrol && vid_vsync.value != last_vsync) {
    last_vsync = vid_vsync.value;
    driver->SetSwapInterval(vid_vsync.value != 0 ? 1 : 0);
  }
  // When the client skips drawing, nothing is swapped and queued screenshots wait for a later
  // frame.
  if (!vid_client.SkipDrawing || !vid_client.SkipDrawing()) {
    R_TakePendingScreenshot();
    driver->SwapBuffers();
  }
  if (modestate == MS_WINDOWED) {
    if (_windowed_mouse.value != 0) {
      windowed_mouse_on = true;
      // Follows who has the keyboard frame by frame: the mouse is freed when the game loses it,
      // and taken back only while the window is active.
      if (!GameHasKeyboard()) {
        if (mouse_captured) CaptureMouse(false);
      } else if (ActiveApp && !mouse_captured) {
        CaptureMouse(true);
      }
    } else if (windowed_mouse_on) {
      CaptureMouse(false);
      windowed_mouse_on = false;
    }
  }
  if (fullsbar) InvalidateScreen();
}

void VID_PumpEvents() {
  if (!driver) return;
  vid_event_t e;
  // Drains the whole queue, so several changes of focus in one frame are handled in their order.
  while (driver->PollEvent(&e)) {
    switch (e.kind) {
      case vid_event_kind_t::focus_gained:
      case vid_event_kind_t::restored:
        VID_AppActivate(true, false);
        ClearKeyStates();
        break;
      case vid_event_kind_t::focus_lost:
        VID_AppActivate(false, false);
        ClearKeyStates();
        if (modestate == MS_FULLDIB) driver->Minimize();
        break;
      case vid_event_kind_t::minimized:
        VID_AppActivate(false, true);
        ClearKeyStates();
        break;
      case vid_event_kind_t::moved:
        window_x = e.x;
        window_y = e.y;
        UpdateWindowRect();
        break;
      case vid_event_kind_t::close:
        // Closing the window asks first; on a refusal the event is dropped and the game goes on.
        if (driver->Confirm("Confirm Exit", "Are you sure you want to quit?")) Sys_Quit();
        break;
    }
  }
}

void VID_AppActivate(bool active, bool minimized) {
  ActiveApp = active;
  Minimized = minimized;
  if (!driver) return;
  if (active) {
    if (sound_paused) {
      sound_paused = false;
      if (vid_client.UnblockSound) vid_client.UnblockSound();
    }
    if (modestate == MS_FULLDIB) {
      CaptureMouse(true);
      if (vid_canalttab) {
        if (!Minimized && have_requested_ramps && vid_hwgamma_enabled) {
          driver->SetGammaRamp(requested_ramps);
          custom_gamma_applied = true;
        }
        // Leaving had given the display back its own mode, so the full-screen window is set up
        // again. The context is kept, so no textures are reloaded.
        if (vid_wassuspended) {
          vid_wassuspended = false;
          std::string error;
          if (!driver->SetWindow(FullscreenSpec(modelist[vid_modenum]), &error))
            Sys_Error("Couldn't set fullscreen DIB mode");
          driver->Raise();
          window_x = window_y = 0;
          InvalidateScreen();
        }
      }
    } else if (minimized) {
      driver->Restore();
    } else if (_windowed_mouse.value != 0 && GameHasKeyboard()) {
      CaptureMouse(true);
    }
    return;
  }
  // Losing focus and being minimised can arrive as two events; the sound is blocked at the first.
  if (!sound_paused) {
    sound_paused = true;
    if (vid_client.BlockSound) vid_client.BlockSound();
  }
  if (modestate == MS_FULLDIB) {
    CaptureMouse(false);
    if (custom_gamma_applied) {
      driver->SetGammaRamp(desktop_ramps);
      custom_gamma_applied = false;
    }
    if (vid_canalttab) {
      // A minimised full-screen window gives the display back its own mode.
      driver->Minimize();
      vid_wassuspended = true;
    }
  } else if (_windowed_mouse.value != 0) {
    CaptureMouse(false);
  }
}

void VID_SetDeviceGammaRamp(const uint16_t ramps[VID_GAMMA_RAMP_SIZE]) {
  if (!vid_gammaworks) return;
  // Kept even while hardware gamma is off. VID_AppActivate sends the copy again when a full-screen
  // game becomes active, after the desktop ramps were put back.
  std::memcpy(requested_ramps, ramps, sizeof requested_ramps);
  have_requested_ramps = true;
  if (vid_hwgamma_enabled) {
    driver->SetGammaRamp(ramps);
    custom_gamma_applied = true;
  }
}

void VID_SetCaption(const char* text) {
  // Stored even without a driver; the text is then set as the title when a window is made.
  caption = text ? text : "";
  if (driver) driver->SetTitle(caption.c_str());
}

void VID_SetServerCaption(const char* server) {
  VID_SetCaption(server && server[0] ? Str_Format("Tarnex: %s", server) : "Tarnex");
}

const char* VID_Caption() { return caption.c_str(); }

bool VID_MouseCaptured() { return mouse_captured; }

void VID_QueryMultitexture(const char* extensions) {
  // A whole word of the extension list (the last word has no blank after it).
  bool listed = false;
  const char* name = "GL_ARB_multitexture";
  const size_t len = std::strlen(name);
  // A match inside a longer word, such as one with a suffix after the name, is passed over and the
  // search goes on behind it. A null list ends the loop at once.
  for (const char* p = extensions; p && (p = std::strstr(p, name)) != nullptr; p += len) {
    const bool starts = p == extensions || p[-1] == ' ';
    const bool ends = p[len] == ' ' || p[len] == 0;
    if (starts && ends) {
      listed = true;
      break;
    }
  }
  // Being listed is not enough: both functions must also have been loaded, so the GL table has to
  // be filled before this is called.
  if (listed && !COM_CheckParm("-nomtex") && gl.ActiveTextureARB && gl.MultiTexCoord2fARB) {
    Com_Print("Multitexture extensions found.\n");
    gl_mtexable = true;
  }
  // Fullbright skins by multitexture depend on multitexture itself, so -nomtex turns off both.
  if (gl_mtexable && !COM_CheckParm("-nomtexfbskins")) gl_mtexfbskins = true;
}
