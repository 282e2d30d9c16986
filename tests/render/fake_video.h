// A fake video back end: a display with a mode table of the test's
// choosing, a window that records what it was asked (shape, title, grab,
// cursor, gamma ramps, swaps, swap intervals), events the test queues, and
// a context whose entry points are the recording drawing interface.
#pragma once

#include <algorithm>
#include <array>
#include <deque>
#include <string>
#include <vector>

#include "platform/video.h"
#include "tests/render/gl_recorder.h"

namespace fake_video {

using ramp_t = std::array<uint16_t, VID_GAMMA_RAMP_SIZE>;

// Backs a video_driver_t with plain memory: the functions in ops answer from fv or write into it
// what they were told. A test resets fv, sets the answers it wants, runs the code that drives the
// table, then reads the records back. SetWindow appends to the list of windows, and DrawableSize
// works out its answer from the last entry. Context entry points come from gl_recorder, whose
// state is separate, so Reset here leaves that recording as it was.
struct state_t {
  // The display.
  std::vector<vid_mode_t> modes;     // what it lists
  std::vector<vid_mode_t> unlisted;  // accepted full screen without being listed
  vid_mode_t desktop{1920, 1080, 32, 60};
  bool init_ok = true;
  // When false, GetGammaRamp leaves the caller's buffer untouched and SetGammaRamp reports
  // failure, though it still records the ramp.
  bool gamma_works = true;
  bool confirm = false;
  ramp_t desktop_ramp{};

  // What it was asked.
  std::vector<vid_window_spec_t> windows;  // every SetWindow
  bool window_open = false;
  std::string title;
  bool grabbed = false;
  bool cursor_shown = true;
  std::vector<ramp_t> ramps;  // every SetGammaRamp
  std::deque<vid_event_t> events;
  std::vector<int> swap_intervals;
  int swaps = 0;
  int minimized = 0, restored = 0, raised = 0;
  int contexts = 0;  // created so far
  bool context = false;
  bool shut_down = false;
};

inline state_t fv;

inline void Reset() {
  fv = state_t{};
  // The index wraps every 256 entries, so index 1 and index 257 both map to 256; the largest
  // value, 255 << 8 = 65280, still fits 16 bits.
  for (int i = 0; i < VID_GAMMA_RAMP_SIZE; ++i) fv.desktop_ramp[static_cast<size_t>(i)] = static_cast<uint16_t>((i % 256) << 8);
}

// Compares size and depth only, so modes that differ in anything else count as the same.
inline bool Same(const vid_mode_t& a, const vid_mode_t& b) {
  return a.width == b.width && a.height == b.height && a.bpp == b.bpp;
}

namespace ops {

inline bool Available() { return true; }
inline bool Init(std::string* error) {
  if (!fv.init_ok) *error = "fake display refused";
  return fv.init_ok;
}
// Clears only the open flags; the recorded lists and counters stay readable after shutdown.
inline void Shutdown() {
  fv.window_open = fv.context = false;
  fv.shut_down = true;
}
inline bool DesktopMode(vid_mode_t* out) {
  *out = fv.desktop;
  return true;
}
inline int NumModes() { return static_cast<int>(fv.modes.size()); }
inline bool GetMode(int i, vid_mode_t* out) {
  if (i < 0 || i >= NumModes()) return false;
  *out = fv.modes[static_cast<size_t>(i)];
  return true;
}
inline bool TestMode(const vid_mode_t& m) {
  auto same = [&](const vid_mode_t& o) { return Same(o, m); };
  return std::any_of(fv.modes.begin(), fv.modes.end(), same) ||
         std::any_of(fv.unlisted.begin(), fv.unlisted.end(), same);
}
inline bool SetWindow(const vid_window_spec_t& spec, std::string*) {
  fv.windows.push_back(spec);
  fv.window_open = true;
  return true;
}
inline void DestroyWindow() { fv.window_open = fv.context = false; }
// Reports 0 by 0 until the first SetWindow. Desktop full screen ignores the size in the spec: a
// 640x480 spec of that kind gives 1920x1080 with the default desktop.
inline void DrawableSize(int* w, int* h) {
  *w = *h = 0;
  if (fv.windows.empty()) return;
  const vid_window_spec_t& s = fv.windows.back();
  *w = s.fullscreen == vid_fullscreen_t::desktop ? fv.desktop.width : s.width;
  *h = s.fullscreen == vid_fullscreen_t::desktop ? fv.desktop.height : s.height;
}
inline void SetTitle(const char* t) { fv.title = t; }
inline void Raise() { ++fv.raised; }
inline void Minimize() { ++fv.minimized; }
inline void Restore() { ++fv.restored; }
inline void GrabMouse(bool grab) { fv.grabbed = grab; }
inline void ShowCursor(bool show) { fv.cursor_shown = show; }
inline bool PollEvent(vid_event_t* out) {
  if (fv.events.empty()) return false;
  *out = fv.events.front();
  fv.events.pop_front();
  return true;
}
inline bool Confirm(const char*, const char*) { return fv.confirm; }
inline bool GetGammaRamp(uint16_t* ramp) {
  if (fv.gamma_works) std::copy(fv.desktop_ramp.begin(), fv.desktop_ramp.end(), ramp);
  return fv.gamma_works;
}
inline bool SetGammaRamp(const uint16_t* ramp) {
  ramp_t r;
  std::copy(ramp, ramp + VID_GAMMA_RAMP_SIZE, r.begin());
  fv.ramps.push_back(r);
  return fv.gamma_works;
}
inline bool CreateContext(std::string*) {
  // DeleteContext does not lower this count, so a context that was deleted and created again shows
  // as 2.
  ++fv.contexts;
  fv.context = true;
  return true;
}
inline bool MakeCurrent() { return fv.context; }
inline void DeleteContext() { fv.context = false; }
inline void* GetProcAddress(const char* name) { return gl_recorder::Lookup(name); }
inline bool SetSwapInterval(int i) {
  fv.swap_intervals.push_back(i);
  return true;
}
inline void SwapBuffers() { ++fv.swaps; }

}  // namespace ops

// The initialisers are positional and must follow the member order of video_driver_t. Raise,
// Minimize and Restore share a signature, so swapping them would still compile.
inline const video_driver_t driver = {
    "fake",           "a display of the test's choosing",
    true,             ops::Available,
    ops::Init,        ops::Shutdown,
    ops::DesktopMode, ops::NumModes,
    ops::GetMode,     ops::TestMode,
    ops::SetWindow,   ops::DestroyWindow,
    ops::DrawableSize, ops::SetTitle,
    ops::Raise,       ops::Minimize,
    ops::Restore,     ops::GrabMouse,
    ops::ShowCursor,  ops::PollEvent,
    ops::Confirm,     ops::GetGammaRamp,
    ops::SetGammaRamp, ops::CreateContext,
    ops::MakeCurrent, ops::DeleteContext,
    ops::GetProcAddress, ops::SetSwapInterval,
    ops::SwapBuffers,
};

}  // namespace fake_video
