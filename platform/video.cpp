// The video back end list and the null back end, which opens nothing: the
// program runs on with no window (dedicated mode, -headless, no display).
#include <cstring>

#include "platform/video.h"

namespace {

bool NullAvailable() { return true; }
bool NullInit(std::string*) { return true; }
void NullVoid() {}
bool NullDesktopMode(vid_mode_t*) { return false; }
int NullNumModes() { return 0; }
bool NullGetMode(int, vid_mode_t*) { return false; }
bool NullTestMode(const vid_mode_t&) { return false; }
bool NullSetWindow(const vid_window_spec_t&, std::string* error) {
  *error = "no display";
  return false;
}
void NullDrawableSize(int* width, int* height) { *width = *height = 0; }
void NullSetTitle(const char*) {}
void NullFlag(bool) {}
bool NullPollEvent(vid_event_t*) { return false; }
// Nobody can answer, so it counts as yes, as in the SDL back end when its box cannot be shown.
bool NullConfirm(const char*, const char*) { return true; }
bool NullGetGamma(uint16_t*) { return false; }
bool NullSetGamma(const uint16_t*) { return false; }
bool NullCreateContext(std::string* error) {
  *error = "no display";
  return false;
}
bool NullMakeCurrent() { return false; }
void* NullGetProcAddress(const char*) { return nullptr; }
bool NullSetSwapInterval(int) { return false; }

}  // namespace

// Filled by position: the order must follow the fields of video_driver_t. Neighbours of one
// signature, such as Raise and Minimize, would swap without a compile error.
const video_driver_t video_null = {
    "null",
    "no window: nothing is drawn",
    false,
    NullAvailable,
    NullInit,
    NullVoid,
    NullDesktopMode,
    NullNumModes,
    NullGetMode,
    NullTestMode,
    NullSetWindow,
    NullVoid,
    NullDrawableSize,
    NullSetTitle,
    NullVoid,
    NullVoid,
    NullVoid,
    NullFlag,
    NullFlag,
    NullPollEvent,
    NullConfirm,
    NullGetGamma,
    NullSetGamma,
    NullCreateContext,
    NullMakeCurrent,
    NullVoid,
    NullGetProcAddress,
    NullSetSwapInterval,
    NullVoid,
};

// The match is exact and case-sensitive, and name must not be null.
const video_driver_t* Video_FindDriver(const char* name) {
  for (const video_driver_t* d : {&video_sdl, &video_null})
    if (std::strcmp(d->name, name) == 0) return d;
  return nullptr;
}
