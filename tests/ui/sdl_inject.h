// Events put on SDL's queue as the window system would put them there, for
// the tests and benchmarks that play the program in a real window. Each
// returns whether SDL took the event.
#pragma once

#include <SDL2/SDL.h>

namespace ui_test {

inline bool PushKeyEvent(SDL_Window* window, SDL_Scancode code, bool down) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.windowID = SDL_GetWindowID(window);
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.scancode = code;
  e.key.keysym.sym = SDL_GetKeyFromScancode(code);
  return SDL_PushEvent(&e) == 1;
}

// The text a key typed; it follows the key's press.
inline bool PushTextEvent(SDL_Window* window, char c) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  e.text.windowID = SDL_GetWindowID(window);
  e.text.text[0] = c;
  return SDL_PushEvent(&e) == 1;
}

inline bool PushMotionEvent(SDL_Window* window, int dx, int dy) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = SDL_GetWindowID(window);
  e.motion.xrel = dx;
  e.motion.yrel = dy;
  return SDL_PushEvent(&e) == 1;
}

inline bool PushWindowEvent(SDL_Window* window, SDL_WindowEventID id) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = SDL_GetWindowID(window);
  e.window.event = static_cast<Uint8>(id);
  return SDL_PushEvent(&e) == 1;
}

}  // namespace ui_test
