// The SDL2 input back end: keys, mouse and wheel from SDL's event queue,
// the cursor and relative mouse mode of the window the video back end
// made, SDL's joysticks and clipboard.
//
// The queue is shared with the video back end, which takes only the quit
// and window events; this one takes the key, text and mouse events, and
// drops every other kind once it has drained its own, so that events no
// one reads (joystick motion above all) never fill the queue and push out
// key presses.
//
// A key's character is the text input SDL queues right after its key-down
// (the platform's own translation with the layout and dead keys); a key
// that types nothing has none.
#include <SDL.h>

#include <array>

#include "platform/input.h"

namespace {

struct pc_code_t {
  uint8_t scan = 0;
  bool extended = false;
};

// SDL scan codes (USB usage numbers) to PC set-1 codes.
constexpr std::array<pc_code_t, SDL_NUM_SCANCODES> BuildPcCodes() {
  std::array<pc_code_t, SDL_NUM_SCANCODES> t{};
  auto set = [&t](SDL_Scancode s, int scan, bool ext = false) { t[s] = {static_cast<uint8_t>(scan), ext}; };
  set(SDL_SCANCODE_ESCAPE, 1);
  set(SDL_SCANCODE_1, 2);
  set(SDL_SCANCODE_2, 3);
  set(SDL_SCANCODE_3, 4);
  set(SDL_SCANCODE_4, 5);
  set(SDL_SCANCODE_5, 6);
  set(SDL_SCANCODE_6, 7);
  set(SDL_SCANCODE_7, 8);
  set(SDL_SCANCODE_8, 9);
  set(SDL_SCANCODE_9, 10);
  set(SDL_SCANCODE_0, 11);
  set(SDL_SCANCODE_MINUS, 12);
  set(SDL_SCANCODE_EQUALS, 13);
  set(SDL_SCANCODE_BACKSPACE, 14);
  set(SDL_SCANCODE_TAB, 15);
  const SDL_Scancode top_row[] = {SDL_SCANCODE_Q, SDL_SCANCODE_W, SDL_SCANCODE_E, SDL_SCANCODE_R, SDL_SCANCODE_T,
                                  SDL_SCANCODE_Y, SDL_SCANCODE_U, SDL_SCANCODE_I, SDL_SCANCODE_O, SDL_SCANCODE_P};
  for (int i = 0; i < 10; ++i) set(top_row[i], 16 + i);
  set(SDL_SCANCODE_LEFTBRACKET, 26);
  set(SDL_SCANCODE_RIGHTBRACKET, 27);
  set(SDL_SCANCODE_RETURN, 28);
  set(SDL_SCANCODE_LCTRL, 29);
  const SDL_Scancode home_row[] = {SDL_SCANCODE_A, SDL_SCANCODE_S, SDL_SCANCODE_D, SDL_SCANCODE_F, SDL_SCANCODE_G,
                                   SDL_SCANCODE_H, SDL_SCANCODE_J, SDL_SCANCODE_K, SDL_SCANCODE_L};
  for (int i = 0; i < 9; ++i) set(home_row[i], 30 + i);
  set(SDL_SCANCODE_SEMICOLON, 39);
  set(SDL_SCANCODE_APOSTROPHE, 40);
  set(SDL_SCANCODE_GRAVE, 41);
  set(SDL_SCANCODE_LSHIFT, 42);
  set(SDL_SCANCODE_BACKSLASH, 43);
  set(SDL_SCANCODE_NONUSHASH, 43);
  const SDL_Scancode bottom_row[] = {SDL_SCANCODE_Z, SDL_SCANCODE_X, SDL_SCANCODE_C, SDL_SCANCODE_V,
                                     SDL_SCANCODE_B, SDL_SCANCODE_N, SDL_SCANCODE_M};
  for (int i = 0; i < 7; ++i) set(bottom_row[i], 44 + i);
  set(SDL_SCANCODE_COMMA, 51);
  set(SDL_SCANCODE_PERIOD, 52);
  set(SDL_SCANCODE_SLASH, 53);
  set(SDL_SCANCODE_RSHIFT, 54);
  set(SDL_SCANCODE_KP_MULTIPLY, 55);
  set(SDL_SCANCODE_LALT, 56);
  set(SDL_SCANCODE_SPACE, 57);
  set(SDL_SCANCODE_CAPSLOCK, 58);
  for (int i = 0; i < 10; ++i) set(static_cast<SDL_Scancode>(SDL_SCANCODE_F1 + i), 59 + i);
  set(SDL_SCANCODE_PAUSE, 69);
  set(SDL_SCANCODE_NUMLOCKCLEAR, 69, true);
  set(SDL_SCANCODE_SCROLLLOCK, 70);
  set(SDL_SCANCODE_KP_7, 71);
  set(SDL_SCANCODE_KP_8, 72);
  set(SDL_SCANCODE_KP_9, 73);
  set(SDL_SCANCODE_KP_MINUS, 74);
  set(SDL_SCANCODE_KP_4, 75);
  set(SDL_SCANCODE_KP_5, 76);
  set(SDL_SCANCODE_KP_6, 77);
  set(SDL_SCANCODE_KP_PLUS, 78);
  set(SDL_SCANCODE_KP_1, 79);
  set(SDL_SCANCODE_KP_2, 80);
  set(SDL_SCANCODE_KP_3, 81);
  set(SDL_SCANCODE_KP_0, 82);
  set(SDL_SCANCODE_KP_PERIOD, 83);
  set(SDL_SCANCODE_NONUSBACKSLASH, 86);
  set(SDL_SCANCODE_F11, 87);
  set(SDL_SCANCODE_F12, 88);
  // The extended codes: the second Enter, Ctrl and Alt, the keypad's
  // slash, and the cursor block.
  set(SDL_SCANCODE_KP_ENTER, 28, true);
  set(SDL_SCANCODE_RCTRL, 29, true);
  set(SDL_SCANCODE_KP_DIVIDE, 53, true);
  set(SDL_SCANCODE_PRINTSCREEN, 55, true);
  set(SDL_SCANCODE_RALT, 56, true);
  set(SDL_SCANCODE_HOME, 71, true);
  set(SDL_SCANCODE_UP, 72, true);
  set(SDL_SCANCODE_PAGEUP, 73, true);
  set(SDL_SCANCODE_LEFT, 75, true);
  set(SDL_SCANCODE_RIGHT, 77, true);
  set(SDL_SCANCODE_END, 79, true);
  set(SDL_SCANCODE_DOWN, 80, true);
  set(SDL_SCANCODE_PAGEDOWN, 81, true);
  set(SDL_SCANCODE_INSERT, 82, true);
  set(SDL_SCANCODE_DELETE, 83, true);
  set(SDL_SCANCODE_LGUI, 91, true);
  set(SDL_SCANCODE_RGUI, 92, true);
  set(SDL_SCANCODE_APPLICATION, 93, true);
  return t;
}

constexpr std::array<pc_code_t, SDL_NUM_SCANCODES> PC_CODES = BuildPcCodes();

SDL_Joystick* joystick = nullptr;
bool joystick_subsystem = false;

int Mods(Uint16 mod) {
  int m = 0;
  if (mod & KMOD_SHIFT) m |= IN_MOD_SHIFT;
  if (mod & KMOD_CTRL) m |= IN_MOD_CTRL;
  if (mod & KMOD_LALT) m |= IN_MOD_ALT;
  if (mod & (KMOD_MODE | KMOD_RALT)) m |= IN_MOD_ALTGR;
  return m;
}

// SDL's button numbers (left, middle, right, first and second extra, ...)
// to the bits of the input layer (left 1, right 2, middle 4, ...).
int ButtonBit(int sdl_button) {
  switch (sdl_button) {
    case SDL_BUTTON_LEFT: return 1;
    case SDL_BUTTON_MIDDLE: return 4;
    case SDL_BUTTON_RIGHT: return 2;
    default: return sdl_button >= SDL_BUTTON_X1 && sdl_button <= 8 ? 1 << (sdl_button - 1) : 0;
  }
}

int ButtonBits(Uint32 sdl_mask) {
  int bits = 0;
  for (int b = 1; b <= 8; ++b)
    if (sdl_mask & SDL_BUTTON(b)) bits |= ButtonBit(b);
  return bits;
}

// The first character of UTF-8 text as one UTF-16 unit; 0 for characters
// beyond it and for broken text.
int FirstUnit(const char* text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  if (p[0] < 0x80) return p[0];
  int len = p[0] >= 0xF0 ? 4 : p[0] >= 0xE0 ? 3 : p[0] >= 0xC0 ? 2 : 0;
  if (len == 0 || len == 4) return 0;
  int c = p[0] & (len == 2 ? 0x1F : 0x0F);
  for (int i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    c = c << 6 | (p[i] & 0x3F);
  }
  return c;
}

std::u16string Utf8ToUtf16(const char* text) {
  std::u16string out;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p) {
    int len = p[0] < 0x80 ? 1 : p[0] >= 0xF0 ? 4 : p[0] >= 0xE0 ? 3 : p[0] >= 0xC0 ? 2 : 0;
    if (len == 0) {
      ++p;
      continue;  // a stray continuation byte
    }
    char32_t c = len == 1 ? p[0] : p[0] & (0x7F >> len);
    int i = 1;
    for (; i < len && (p[i] & 0xC0) == 0x80; ++i) c = c << 6 | (p[i] & 0x3F);
    p += i;
    if (i < len) continue;  // cut short
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

// The window the cursor belongs to: the one holding the drawing context.
SDL_Window* Window() {
  if (SDL_Window* w = SDL_GL_GetCurrentWindow()) return w;
  return SDL_GetKeyboardFocus();
}

// Keys, mouse and clipboard need the video back end's SDL video; the
// joystick starts on its own when first asked for.
bool SdlInit(std::string*) { return true; }

void SdlCloseJoystick() {
  if (joystick) SDL_JoystickClose(joystick);
  joystick = nullptr;
}

void SdlShutdown() {
  SdlCloseJoystick();
  if (joystick_subsystem) SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
  joystick_subsystem = false;
  if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_SetRelativeMouseMode(SDL_FALSE);
}

// Events neither back end reads.
void DropOtherEvents() {
  SDL_FlushEvents(SDL_APP_TERMINATING, SDL_WINDOWEVENT - 1);
  SDL_FlushEvents(SDL_WINDOWEVENT + 1, SDL_KEYDOWN - 1);
  SDL_FlushEvents(SDL_MOUSEWHEEL + 1, SDL_LASTEVENT);
}

bool KeyEvent(const SDL_Event& e, in_event_t* out) {
  const SDL_Scancode code = e.key.keysym.scancode;
  if (code < 0 || code >= SDL_NUM_SCANCODES || PC_CODES[code].scan == 0) return false;
  out->kind = in_event_kind_t::key;
  out->scan = PC_CODES[code].scan;
  out->extended = PC_CODES[code].extended;
  out->down = e.type == SDL_KEYDOWN;
  out->mods = Mods(e.key.keysym.mod);
  out->character = 0;
  if (!out->down) return true;
  SDL_Event next;
  if (SDL_PeepEvents(&next, 1, SDL_PEEKEVENT, SDL_KEYDOWN, SDL_TEXTINPUT) == 1 && next.type == SDL_TEXTINPUT) {
    SDL_PeepEvents(&next, 1, SDL_GETEVENT, SDL_TEXTINPUT, SDL_TEXTINPUT);
    out->character = FirstUnit(next.text.text);
  }
  return true;
}

bool SdlPollEvent(in_event_t* out) {
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return false;
  SDL_Event e;
  while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_KEYDOWN, SDL_MOUSEWHEEL) == 1) {
    *out = in_event_t{};
    switch (e.type) {
      case SDL_KEYDOWN:
      case SDL_KEYUP:
        if (KeyEvent(e, out)) return true;
        break;
      case SDL_MOUSEMOTION:
        out->kind = in_event_kind_t::mouse_motion;
        out->dx = e.motion.xrel;
        out->dy = e.motion.yrel;
        return true;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        out->kind = in_event_kind_t::mouse_button;
        out->buttons = ButtonBit(e.button.button);
        out->down = e.type == SDL_MOUSEBUTTONDOWN;
        if (out->buttons) return true;
        break;
      case SDL_MOUSEWHEEL:
        out->kind = in_event_kind_t::wheel;
        out->dy = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
        if (out->dy) return true;
        break;
      default: break;  // text not after a key-down, composition, layout changes
    }
  }
  DropOtherEvents();
  return false;
}

int SdlModState() { return Mods(static_cast<Uint16>(SDL_GetModState())); }

bool SdlSetRelativeMouse(bool on) {
  return SDL_WasInit(SDL_INIT_VIDEO) && SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE) == 0;
}

void SdlCursorState(int* x, int* y, int* buttons) {
  *x = *y = *buttons = 0;
  if (SDL_WasInit(SDL_INIT_VIDEO)) *buttons = ButtonBits(SDL_GetMouseState(x, y));
}

void SdlWarpCursor(int x, int y) {
  if (SDL_Window* w = Window()) SDL_WarpMouseInWindow(w, x, y);
}

void SdlWindowSize(int* width, int* height) {
  *width = *height = 0;
  if (SDL_Window* w = Window()) SDL_GetWindowSize(w, width, height);
}

int SdlNumJoysticks() {
  if (!joystick_subsystem) {
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) return 0;
    joystick_subsystem = true;
  }
  const int n = SDL_NumJoysticks();
  return n > 0 ? n : 0;
}

bool SdlOpenJoystick(int index, in_joy_caps_t* caps) {
  SdlCloseJoystick();
  if (!joystick_subsystem) return false;
  joystick = SDL_JoystickOpen(index);
  if (!joystick) return false;
  caps->buttons = SDL_JoystickNumButtons(joystick);
  caps->has_pov = SDL_JoystickNumHats(joystick) > 0;
  caps->axes = SDL_JoystickNumAxes(joystick);
  if (caps->buttons < 0 || caps->axes < 0) {
    SdlCloseJoystick();
    return false;
  }
  return true;
}

bool SdlReadJoystick(in_joy_state_t* out) {
  if (!joystick || !SDL_JoystickGetAttached(joystick)) return false;
  SDL_JoystickUpdate();
  *out = in_joy_state_t{};
  const int axes = SDL_JoystickNumAxes(joystick);
  for (int i = 0; i < IN_JOY_AXES && i < axes; ++i)
    out->axes[i] = static_cast<uint32_t>(SDL_JoystickGetAxis(joystick, i) + 32768);
  const int buttons = SDL_JoystickNumButtons(joystick);
  for (int i = 0; i < buttons && i < 32; ++i)
    if (SDL_JoystickGetButton(joystick, i)) out->buttons |= 1u << i;
  if (SDL_JoystickNumHats(joystick) > 0) {
    switch (SDL_JoystickGetHat(joystick, 0)) {
      case SDL_HAT_UP: out->pov = 0; break;
      case SDL_HAT_RIGHT: out->pov = 9000; break;
      case SDL_HAT_DOWN: out->pov = 18000; break;
      case SDL_HAT_LEFT: out->pov = 27000; break;
      default: out->pov = -1; break;  // centred, or a diagonal
    }
  }
  return true;
}

std::optional<std::u16string> SdlClipboardText() {
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0 || !SDL_HasClipboardText()) return std::nullopt;
  char* text = SDL_GetClipboardText();
  if (!text) return std::nullopt;
  std::u16string out = Utf8ToUtf16(text);
  SDL_free(text);
  return out;
}

}  // namespace

const input_driver_t input_sdl = {
    "sdl",
    "SDL2 keyboard, mouse, joystick and clipboard",
    SdlInit,
    SdlShutdown,
    SdlPollEvent,
    SdlModState,
    SdlSetRelativeMouse,
    SdlCursorState,
    SdlWarpCursor,
    SdlWindowSize,
    SdlNumJoysticks,
    SdlOpenJoystick,
    SdlReadJoystick,
    SdlCloseJoystick,
    SdlClipboardText,
};

bool Input_SdlScancodeToPc(int sdl_scancode, int* scan, bool* extended) {
  if (sdl_scancode < 0 || sdl_scancode >= SDL_NUM_SCANCODES || PC_CODES[static_cast<size_t>(sdl_scancode)].scan == 0)
    return false;
  *scan = PC_CODES[static_cast<size_t>(sdl_scancode)].scan;
  *extended = PC_CODES[static_cast<size_t>(sdl_scancode)].extended;
  return true;
}
