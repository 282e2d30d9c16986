// The input back end list and the null back end, which has no devices:
// no events, no joystick, no clipboard (dedicated mode, -headless, no
// display).
#include <cstring>

#include "platform/input.h"

namespace {

bool NullInit(std::string*) { return true; }
void NullVoid() {}
bool NullPollEvent(in_event_t*) { return false; }
int NullModState() { return 0; }
bool NullSetRelative(bool) { return false; }
void NullCursorState(int* x, int* y, int* buttons) { *x = *y = *buttons = 0; }
void NullWarp(int, int) {}
void NullWindowSize(int* width, int* height) { *width = *height = 0; }
int NullNumJoysticks() { return 0; }
bool NullOpenJoystick(int, in_joy_caps_t*) { return false; }
bool NullReadJoystick(in_joy_state_t*) { return false; }
std::optional<std::u16string> NullClipboard() { return std::nullopt; }

}  // namespace

const input_driver_t input_null = {
    "null",
    "no input devices",
    NullInit,
    NullVoid,
    NullPollEvent,
    NullModState,
    NullSetRelative,
    NullCursorState,
    NullWarp,
    NullWindowSize,
    NullNumJoysticks,
    NullOpenJoystick,
    NullReadJoystick,
    NullVoid,
    NullClipboard,
};

const input_driver_t* Input_FindDriver(const char* name) {
  if (!name) return nullptr;
  for (const input_driver_t* d : {&input_sdl, &input_null})
    if (std::strcmp(d->name, name) == 0) return d;
  return nullptr;
}
