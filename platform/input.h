// Input back ends: keyboard, mouse, joystick and clipboard as a table of
// operations chosen at run time. The input glue above (ui/input.*) holds
// the logic of key translation, mouse modes and joystick axes; a back end
// only reports what the devices did and does what it is asked.
//
// Keys arrive as PC set-1 scan codes with the extended flag, whatever the
// platform calls them, so that the built-in key table and the layout files
// keep working. Mouse buttons arrive as bits: 1 left, 2 right, 4 middle,
// 8 and 16 the two extra buttons, 32.. any further ones.
//
// Back ends: "sdl" (SDL2, beside the SDL video back end's window) and
// "null" (no devices: no events, no joystick, no clipboard; dedicated mode,
// -headless, tests without a display).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Modifier keys held with a key event.
constexpr int IN_MOD_SHIFT = 1;
constexpr int IN_MOD_CTRL = 2;
constexpr int IN_MOD_ALT = 4;
constexpr int IN_MOD_ALTGR = 8;

enum class in_event_kind_t {
  key,           // scan, extended, down, character, mods
  mouse_motion,  // dx, dy: relative motion
  mouse_button,  // buttons: the bit of the button; down
  wheel,         // dy: positive away from the user
};

struct in_event_t {
  in_event_kind_t kind = in_event_kind_t::key;
  int scan = 0;          // 1..127, 0 when the key has no PC scan code
  bool extended = false;
  bool down = false;
  int character = 0;     // the text the key typed (one UTF-16 unit), else 0
  int mods = 0;          // IN_MOD_* held
  int dx = 0, dy = 0;
  int buttons = 0;
};

constexpr int IN_JOY_AXES = 6;  // X, Y, Z, R, U, V

struct in_joy_caps_t {
  int buttons = 0;
  bool has_pov = false;
  int axes = 0;
};

struct in_joy_state_t {
  uint32_t axes[IN_JOY_AXES] = {32768, 32768, 32768, 32768, 32768, 32768};  // 0..65535, centre 32768
  uint32_t buttons = 0;  // bit i: button i held
  int pov = -1;          // hundredths of a degree clockwise from up; -1 centred or a diagonal
};

struct input_driver_t {
  const char* name;
  const char* description;
  // Starts the devices (after the video back end opened its window);
  // false with the reason in *error.
  bool (*Init)(std::string* error);
  void (*Shutdown)();

  // --- keyboard and mouse ---
  // The next key, mouse or wheel event, if any.
  bool (*PollEvent)(in_event_t* out);
  // The modifiers held now (IN_MOD_*).
  int (*ModState)();
  // Relative mouse mode: motion without a cursor, unbounded by the window.
  // False when the platform cannot give it.
  bool (*SetRelativeMouse)(bool on);
  // The cursor position inside the window and the buttons held.
  void (*CursorState)(int* x, int* y, int* buttons);
  void (*WarpCursor)(int x, int y);
  // The window's size in the cursor's units.
  void (*WindowSize)(int* width, int* height);

  // --- joystick ---
  int (*NumJoysticks)();
  // Opens device `index`; false when it does not answer.
  bool (*OpenJoystick)(int index, in_joy_caps_t* caps);
  // The open device's position; false when it does not answer.
  bool (*ReadJoystick)(in_joy_state_t* out);
  void (*CloseJoystick)();

  // --- clipboard ---
  std::optional<std::u16string> (*ClipboardText)();
};

// "sdl" and "null"; null for another name.
const input_driver_t* Input_FindDriver(const char* name);

extern const input_driver_t input_null;
extern const input_driver_t input_sdl;

// SDL's scan code to the PC set-1 code and extended flag; false for keys
// the PC keyboard has no code for.
bool Input_SdlScancodeToPc(int sdl_scancode, int* scan, bool* extended);
