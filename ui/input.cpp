/*
 * Turns device events and joystick readings into key events, movement values and view angles.
 * IN_PumpEvents passes keyboard keys on at once; in relative mode, mouse events wait in a ring
 * that MouseMove empties in order when IN_Move builds a command, while cursor mode measures the
 * pointer's distance from the window centre. Stick axes are read in JoyMove, joystick buttons and
 * pov in IN_Commands, where only changes against the remembered state become keys. Device calls go
 * through `back`, which IN_Init chooses and IN_Shutdown puts back to input_null.
 */
#include "ui/input.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "client/cl_input.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/frametime.h"
#include "core/mathlib.h"
#include "core/sys.h"
#include "platform/input.h"
#include "render/vid.h"
#include "ui/keymap.h"
#include "ui/keys.h"
#include "ui/view.h"

cvar_t m_filter{"m_filter", "0"};
cvar_t in_dinput{"in_dinput", "1", CVAR_ARCHIVE};
cvar_t joystick{"joystick", "0", CVAR_ARCHIVE};

namespace {

// --- joystick variables (registered only with -joystick) ---
cvar_t joyname{"joyname", "joystick"};
// 0 uses the fixed layout (X turns, Y moves forward) and ignores the six joyadvaxis variables. A
// change takes effect when Joy_AdvancedUpdate_f next runs, but JoyMove also reads this value
// directly for pitch control.
cvar_t joyadvanced{"joyadvanced", "0"};
// Each axis variable holds an axis_action_t in its low four bits, plus 16 for an absolute axis: 18
// is 0x12, so AXIS_LOOK, absolute.
cvar_t joyadvaxisx{"joyadvaxisx", "0"};
cvar_t joyadvaxisy{"joyadvaxisy", "0"};
cvar_t joyadvaxisz{"joyadvaxisz", "0"};
cvar_t joyadvaxisr{"joyadvaxisr", "0"};
cvar_t joyadvaxisu{"joyadvaxisu", "0"};
cvar_t joyadvaxisv{"joyadvaxisv", "0"};
// Dead zones as a fraction of full deflection: at 0.15 a stick must be more than 4915 units from
// its centre of 32768 before it counts.
cvar_t joyforwardthreshold{"joyforwardthreshold", "0.15"};
cvar_t joysidethreshold{"joysidethreshold", "0.15"};
cvar_t joypitchthreshold{"joypitchthreshold", "0.15"};
cvar_t joyyawthreshold{"joyyawthreshold", "0.15"};
// The sign sets the direction: with -1.0, a deflection of -0.5 gives a forward move of +0.5 times
// cl_forwardspeed.
cvar_t joyforwardsensitivity{"joyforwardsensitivity", "-1.0"};
cvar_t joysidesensitivity{"joysidesensitivity", "-1.0"};
cvar_t joypitchsensitivity{"joypitchsensitivity", "1.0"};
cvar_t joyyawsensitivity{"joyyawsensitivity", "-1.0"};
cvar_t joywwhack1{"joywwhack1", "0.0"};
cvar_t joywwhack2{"joywwhack2", "0.0"};

// Indexed like in_joy_state_t's axes and joy_axis_action, so the order must stay the same in all
// three.
cvar_t* const JOY_AXIS_VARS[IN_JOY_AXES] = {&joyadvaxisx, &joyadvaxisy, &joyadvaxisz,
                                            &joyadvaxisr, &joyadvaxisu, &joyadvaxisv};

// Users write these numbers into the joyadvaxis variables, so renumbering them would change the
// meaning of existing settings.
enum axis_action_t { AXIS_NONE = 0, AXIS_FORWARD = 1, AXIS_LOOK = 2, AXIS_SIDE = 3, AXIS_TURN = 4 };
constexpr int AXIS_ABSOLUTE = 0x10;
constexpr int AXIS_X = 0, AXIS_Y = 1, AXIS_U = 4;
constexpr int JOY_MAX_BUTTONS = 32;
constexpr int MOUSE_BUTTONS = 8;
constexpr int MOUSE_RING_SIZE = 16;  // as many events as the device buffers between commands

const input_driver_t* driver_override = nullptr;
// Never null: calls made before IN_Init or after IN_Shutdown reach input_null, so callers need no
// check.
const input_driver_t* back = &input_null;
in_key_sink_t key_sink = nullptr;
bool started = false;

// --- mouse ---
bool mouse_initialized = false;
bool mouse_relative = false;  // relative mode in use (else the cursor)
bool mouse_active = false;
// The last request made through IN_ActivateMouse or IN_DeactivateMouse, kept even when the mouse
// could not follow it; IN_Init acts on a request that came too early.
bool mouse_wanted = false;
bool cursor_shown = true;
int mouse_oldbuttonstate = 0;  // the buttons the key layer was told of
int device_buttons = 0;        // the buttons as the platform's events left them
// The previous command's raw movement, before filtering and sensitivity.
int old_mouse_x = 0, old_mouse_y = 0;
int window_center_x = 0, window_center_y = 0;

// What relative mode reported since the last command, oldest first.
// Consecutive motion adds up in one entry; when the ring is full a new
// event is lost, as with a device's own buffer. A button entry holds every
// button's state after it.
struct mouse_sample_t {
  in_event_kind_t kind = in_event_kind_t::mouse_motion;
  int dx = 0, dy = 0;
  int buttons = 0;
  bool down = false;
};
mouse_sample_t mouse_ring[MOUSE_RING_SIZE];
int ring_first = 0, ring_count = 0;

// --- joystick ---
bool joy_avail = false;
bool joy_advancedinit = false;
int joy_numbuttons = 0;
bool joy_haspov = false;
uint32_t joy_oldbuttonstate = 0;
int joy_oldpovstate = 0;
int joy_axis_action[IN_JOY_AXES] = {};
bool joy_axis_absolute[IN_JOY_AXES] = {};

// An installed sink replaces Key_Event; a key never goes to both.
void SendKey(int key, int character, bool down) {
  if (key_sink)
    key_sink(key, character, down);
  else
    Key_Event(key, character, down);
}

// A wheel has no held state, so the press is followed at once by its release. The size of dy does
// not matter: 3 still gives one press of K_MWHEELUP.
void SendWheel(int dy) {
  const int key = dy > 0 ? K_MWHEELUP : K_MWHEELDOWN;
  SendKey(key, 0, true);
  SendKey(key, 0, false);
}

// Key events for the buttons whose state differs from the remembered one.
void SendButtons(int state) {
  for (int i = 0; i < MOUSE_BUTTONS; ++i) {
    const int bit = 1 << i;
    if ((state & bit) != (mouse_oldbuttonstate & bit)) SendKey(K_MOUSE1 + i, 0, (state & bit) != 0);
  }
  mouse_oldbuttonstate = state;
}

// Merging only with the newest entry keeps motion before and after a click apart: (3,0) then (2,1)
// becomes (5,1), but a button event between them leaves two entries. Motion can still be merged
// into a full ring if its newest entry is motion.
void RingPush(const in_event_t& e) {
  if (e.kind == in_event_kind_t::mouse_motion && ring_count > 0) {
    mouse_sample_t& last = mouse_ring[(ring_first + ring_count - 1) % MOUSE_RING_SIZE];
    if (last.kind == in_event_kind_t::mouse_motion) {
      last.dx += e.dx;
      last.dy += e.dy;
      return;
    }
  }
  // A dropped button change is made good by the next button entry that gets in, because that entry
  // carries the state of all buttons.
  if (ring_count == MOUSE_RING_SIZE) return;
  // The index wraps: with ring_first 14 and three entries in slots 14, 15 and 0, the new one goes
  // to slot 1.
  mouse_ring[(ring_first + ring_count) % MOUSE_RING_SIZE] = {e.kind, e.dx, e.dy, e.buttons, e.down};
  ++ring_count;
}

void RingClear() { ring_first = ring_count = 0; }

void GrabWindow(bool grab) {
  if (const video_driver_t* v = VID_Driver()) v->GrabMouse(grab);
}

// Cursor mode measures motion from this point, so it must be set before the first MouseMove after
// activation, or the pointer's resting place would count as movement.
void CenterCursor() {
  int w = 0, h = 0;
  back->WindowSize(&w, &h);
  window_center_x = w / 2;
  window_center_y = h / 2;
  back->WarpCursor(window_center_x, window_center_y);
}

bool MouseLooking() { return freelook.value != 0 || (in_mlook.state & 1); }

void StopPitchDrift() { View_StopPitchDrift(); }

// Adds to a movement value; a command carries 16 bits.
void AddMove(int16_t* value, float delta) {
  // Clamped while still a float, since converting an out-of-range float to int16_t is undefined:
  // 30000 + 5000 is stored as 32767.
  const float sum = std::clamp(static_cast<float>(*value) + delta, -32768.0f, 32767.0f);
  *value = static_cast<int16_t>(sum);
}

void ClampPitch() { cl.viewangles[PITCH] = std::clamp(cl.viewangles[PITCH], cl.minpitch, cl.maxpitch); }

// The mouse's contribution to a command, from the raw deltas.
void MouseContribution(usercmd_t* cmd, int mx, int my) {
  float mouse_x = static_cast<float>(mx), mouse_y = static_cast<float>(my);
  // Averages this command's movement with the previous one: 10 followed by 20 gives 15.
  if (m_filter.value != 0) {
    mouse_x = (mouse_x + static_cast<float>(old_mouse_x)) * 0.5f;
    mouse_y = (mouse_y + static_cast<float>(old_mouse_y)) * 0.5f;
  }
  // Stored raw and even with the filter off, so the average spans exactly two commands and
  // switching the filter on starts from a current value.
  old_mouse_x = mx;
  old_mouse_y = my;
  mouse_x *= sensitivity.value;
  mouse_y *= sensitivity.value;
  const bool strafe = (in_strafe.state & 1) != 0;
  const bool mlooking = MouseLooking();
  if (strafe || (lookstrafe.value != 0 && mlooking))
    AddMove(&cmd->sidemove, m_side.value * mouse_x);
  else
    cl.viewangles[YAW] -= m_yaw.value * mouse_x;
  if (mlooking) StopPitchDrift();
  // Holding strafe sends vertical motion to forwardmove even while mouse looking. The minus sign
  // makes a negative my move forward: my -10 with sensitivity 3 and m_forward 1 adds 30.
  if (!mlooking || strafe) {
    AddMove(&cmd->forwardmove, -m_forward.value * mouse_y);
  } else {
    cl.viewangles[PITCH] += m_pitch.value * mouse_y;
    ClampPitch();
  }
}

void MouseMove(usercmd_t* cmd) {
  if (!mouse_active) return;
  int mx = 0, my = 0;
  if (mouse_relative) {
    for (; ring_count > 0; --ring_count, ring_first = (ring_first + 1) % MOUSE_RING_SIZE) {
      const mouse_sample_t& s = mouse_ring[ring_first];
      switch (s.kind) {
        case in_event_kind_t::mouse_motion:
          mx += s.dx;
          my += s.dy;
          break;
        case in_event_kind_t::wheel:
          SendWheel(s.dy);
          break;
        case in_event_kind_t::mouse_button:
          // Each change goes out on its own, so a click inside one command
          // is a press and a release rather than nothing.
          SendButtons(s.buttons);
          break;
        case in_event_kind_t::key: break;
      }
    }
    // If a key handler calls IN_DeactivateMouse during the loop, the ring is emptied there and the
    // loop's own decrement leaves ring_count at -1; this sets it back to 0.
    RingClear();
  } else {
    int x = 0, y = 0, buttons = 0;
    back->CursorState(&x, &y, &buttons);
    mx = x - window_center_x;
    my = y - window_center_y;
    // Returning the pointer to the centre makes the next offset a fresh delta and keeps the
    // pointer from stopping at an edge.
    if (mx || my) back->WarpCursor(window_center_x, window_center_y);
  }
  MouseContribution(cmd, mx, my);
}

void StartupMouse() {
  // Without a window there is no mouse to start.
  if (COM_CheckParm("-nomouse") || back == &input_null) return;
  mouse_initialized = true;
  mouse_relative = false;
  if (in_dinput.value != 0 || COM_CheckParm("-dinput")) {
    // Relative mode is tried once now; a platform without it leaves the
    // cursor mouse.
    if (back->SetRelativeMouse(true)) {
      // This was only a probe; IN_ActivateMouse switches the mode on when the mouse is really
      // taken.
      back->SetRelativeMouse(false);
      mouse_relative = true;
      Com_Print("DirectInput initialized\n");
    } else {
      Com_Print("DirectInput not initialized\n");
    }
  }
}

// --- joystick ---

void Joy_AdvancedUpdate_f() {
  // Clears all axes first, so an axis dropped from the layout does not keep its former action.
  for (int i = 0; i < IN_JOY_AXES; ++i) {
    joy_axis_action[i] = AXIS_NONE;
    joy_axis_absolute[i] = false;
  }
  if (joyadvanced.value != 0) {
    if (joyname.string != "joystick") Com_Print("\n%s configured\n\n", joyname.string.c_str());
    for (int i = 0; i < IN_JOY_AXES; ++i) {
      const int v = static_cast<int>(JOY_AXIS_VARS[i]->value);
      joy_axis_action[i] = v & 0x0F;
      joy_axis_absolute[i] = (v & AXIS_ABSOLUTE) != 0;
    }
  } else {
    joy_axis_action[AXIS_X] = AXIS_TURN;
    joy_axis_action[AXIS_Y] = AXIS_FORWARD;
  }
}

// The variables and the command are registered before any device is looked for, so they exist with
// -joystick even if none is found. The first device that both opens and gives a reading is used.
void StartupJoystick() {
  joy_avail = false;
  if (!COM_CheckParm("-joystick")) return;
  for (cvar_t* v : {&joyname, &joyadvanced, &joyadvaxisx, &joyadvaxisy, &joyadvaxisz, &joyadvaxisr, &joyadvaxisu,
                    &joyadvaxisv, &joyforwardthreshold, &joysidethreshold, &joypitchthreshold, &joyyawthreshold,
                    &joyforwardsensitivity, &joysidesensitivity, &joypitchsensitivity, &joyyawsensitivity,
                    &joywwhack1, &joywwhack2})
    Cvar_Register(v);
  Cmd_AddCommand("joyadvancedupdate", Joy_AdvancedUpdate_f);
  const int count = back->NumJoysticks();
  if (count <= 0) {
    Com_Print("\njoystick not found -- driver not present\n\n");
    return;
  }
  in_joy_caps_t caps;
  int found = -1;
  for (int i = 0; i < count && found < 0; ++i) {
    in_joy_state_t state;
    if (back->OpenJoystick(i, &caps) && back->ReadJoystick(&state)) found = i;
  }
  if (found < 0) {
    Com_DevPrint("\njoystick not found -- no valid joysticks (%x)\n\n", count);
    return;
  }
  // Button states are held in 32 bits, and IN_Commands shifts by the button number, so a higher
  // count must not get through.
  joy_numbuttons = std::min(caps.buttons, JOY_MAX_BUTTONS);
  joy_haspov = caps.has_pov;
  joy_oldbuttonstate = 0;
  joy_oldpovstate = 0;
  joy_avail = true;
  // Makes the first JoyMove read the axis layout, so settings made between startup and then still
  // count. Later changes need the joyadvancedupdate command.
  joy_advancedinit = false;
  Com_Print("\njoystick detected\n\n");
}

void JoyMove(usercmd_t* cmd) {
  if (!joy_advancedinit) {
    Joy_AdvancedUpdate_f();
    joy_advancedinit = true;
  }
  if (!joy_avail || joystick.value == 0) return;
  in_joy_state_t state;
  if (!back->ReadJoystick(&state)) return;
  if (joywwhack1.value != 0) state.axes[AXIS_U] += 100;
  const float speed = (in_speed.state & 1) ? cl_movespeedkey.value : 1.0f;
  // Turning speeds are per second and are scaled by the frame time; movement values are speeds
  // themselves and use `speed` alone.
  const float aspeed = speed * static_cast<float>(cl_frametime.frametime);
  const bool mlooking = MouseLooking();
  const bool strafe = (in_strafe.state & 1) != 0;
  for (int i = 0; i < IN_JOY_AXES; ++i) {
    // Readings centre on 32768, so 49152 becomes 16384 and then v = 0.5.
    float raw = static_cast<float>(state.axes[i]) - 32768.0f;
    if (joywwhack2.value != 0 && joy_axis_action[i] == AXIS_TURN) {
      // A device whose turning axis is far too eager near the centre.
      const float bent = std::min(300.0f * std::pow(std::fabs(raw) / 800.0f, 1.3f), 14000.0f);
      // The curve works on the magnitude and the sign is put back here: a raw 800 becomes 300, and
      // nothing passes 14000, about 0.43 of full deflection.
      raw = raw > 0 ? bent : raw < 0 ? -bent : 0;
    }
    const float v = raw / 32768.0f;
    const float mag = std::fabs(v);
    switch (joy_axis_action[i]) {
      case AXIS_FORWARD:
        if (joyadvanced.value == 0 && mlooking) {
          if (mag > joypitchthreshold.value) {
            const float change = aspeed * v * joypitchsensitivity.value * cl_pitchspeed.value;
            // The stick follows the mouse's inversion: a negative m_pitch reverses it too.
            cl.viewangles[PITCH] += m_pitch.value < 0 ? -change : change;
            // Without lookspring, drift is stopped even when the stick rests in its dead zone, so
            // the view stays where it was left.
            StopPitchDrift();
          } else if (lookspring.value == 0) {
            StopPitchDrift();
          }
        } else if (mag > joyforwardthreshold.value) {
          AddMove(&cmd->forwardmove, speed * v * joyforwardsensitivity.value * cl_forwardspeed.value);
        }
        break;
      case AXIS_LOOK:
        if (!mlooking) break;
        if (mag > joypitchthreshold.value) {
          // An absolute axis ignores frame time: v 0.5 with sensitivity 1 and speed 1 adds 90
          // degrees per command.
          const float scale = joy_axis_absolute[i] ? speed * 180.0f : aspeed * cl_pitchspeed.value;
          cl.viewangles[PITCH] += v * joypitchsensitivity.value * scale;
          StopPitchDrift();
        } else if (lookspring.value == 0) {
          StopPitchDrift();
        }
        break;
      case AXIS_SIDE:
        if (mag > joysidethreshold.value)
          AddMove(&cmd->sidemove, speed * v * joysidesensitivity.value * cl_sidespeed.value);
        break;
      case AXIS_TURN:
        if (strafe || (lookstrafe.value != 0 && mlooking)) {
          if (mag > joysidethreshold.value)
            AddMove(&cmd->sidemove, -speed * v * joysidesensitivity.value * cl_sidespeed.value);
        } else if (mag > joyyawthreshold.value) {
          const float scale = joy_axis_absolute[i] ? speed * 180.0f : aspeed * cl_yawspeed.value;
          cl.viewangles[YAW] += v * joyyawsensitivity.value * scale;
        }
        break;
      default: break;
    }
  }
  // Done once after the loop, because several axes may have added to the pitch.
  ClampPitch();
}

std::optional<std::u16string> ClipboardText() { return back->ClipboardText(); }

void Force_CenterView_f() { cl.viewangles[PITCH] = 0; }

// Leaves key_sink in place, so a sink outlives a shutdown, while a driver override must be set
// again before the next IN_Init.
void ResetState() {
  back = &input_null;
  driver_override = nullptr;
  started = false;
  mouse_initialized = mouse_relative = mouse_active = mouse_wanted = false;
  cursor_shown = true;
  mouse_oldbuttonstate = device_buttons = 0;
  old_mouse_x = old_mouse_y = 0;
  window_center_x = window_center_y = 0;
  RingClear();
  joy_avail = joy_advancedinit = joy_haspov = false;
  joy_numbuttons = 0;
  joy_oldbuttonstate = 0;
  joy_oldpovstate = 0;
}

}  // namespace

void IN_SetDriver(const input_driver_t* driver) { driver_override = driver; }
void IN_SetKeySink(in_key_sink_t sink) { key_sink = sink; }
bool IN_MouseActive() { return mouse_active; }
bool IN_RelativeMouse() { return mouse_relative; }
bool IN_JoystickAvailable() { return joy_avail; }

void IN_Init() {
  if (started) return;
  Keymap_Init();
  for (cvar_t* v : {&m_filter, &in_dinput, &joystick}) Cvar_Register(v);
  Cmd_AddCommand("force_centerview", Force_CenterView_f);

  const video_driver_t* video = VID_Driver();
  const bool window = video && video->draws && std::strcmp(video->name, "sdl") == 0;
  back = driver_override ? driver_override : window ? &input_sdl : &input_null;
  std::string error;
  if (!back->Init(&error)) {
    Com_Print("Input: %s; no keyboard or mouse\n", error.c_str());
    // A failed driver does not stop startup: the rest runs on input_null, for which StartupMouse
    // does nothing.
    back = &input_null;
  }
  started = true;
  Sys_SetClipboardSource(back == &input_null ? nullptr : ClipboardText);
  vid_client.ActivateMouse = IN_ActivateMouse;
  vid_client.DeactivateMouse = IN_DeactivateMouse;
  vid_client.ShowMouse = IN_ShowMouse;
  vid_client.HideMouse = IN_HideMouse;

  StartupMouse();
  StartupJoystick();
  // The video layer captured the mouse before input existed.
  if (VID_MouseCaptured() || mouse_wanted) {
    IN_ActivateMouse();
    IN_HideMouse();
  }
}

// The mouse and cursor are released first, while `back` still points at the running driver;
// ResetState comes last because it replaces that pointer.
void IN_Shutdown() {
  if (!started) return;
  IN_DeactivateMouse();
  IN_ShowMouse();
  vid_client.ActivateMouse = vid_client.DeactivateMouse = nullptr;
  vid_client.ShowMouse = vid_client.HideMouse = nullptr;
  Sys_SetClipboardSource(nullptr);
  back->Shutdown();
  Keymap_Shutdown();
  ResetState();
}

void IN_ActivateMouse() {
  // Recorded before the early return, so a call made before IN_Init is not lost.
  mouse_wanted = true;
  if (!mouse_initialized || mouse_active) return;
  RingClear();
  if (mouse_relative && !back->SetRelativeMouse(true)) {
    Com_Print("Relative mouse mode lost; using the cursor\n");
    mouse_relative = false;
  }
  // Tested again rather than as an else, so that a mouse that has just lost relative mode is
  // centred too.
  if (!mouse_relative) CenterCursor();
  GrabWindow(true);
  mouse_active = true;
}

void IN_DeactivateMouse() {
  mouse_wanted = false;
  if (!mouse_initialized || !mouse_active) return;
  if (mouse_relative) back->SetRelativeMouse(false);
  GrabWindow(false);
  RingClear();
  mouse_active = false;
}

void IN_ShowMouse() {
  if (cursor_shown) return;
  if (const video_driver_t* v = VID_Driver()) v->ShowCursor(true);
  cursor_shown = true;
}

void IN_HideMouse() {
  if (!cursor_shown) return;
  if (const video_driver_t* v = VID_Driver()) v->ShowCursor(false);
  cursor_shown = false;
}

// Buttons still held are told of again at their next change.
void IN_ClearStates() { mouse_oldbuttonstate = 0; }

// The character is worked out from the modifiers held now, not those at the time of the press.
void IN_ReleaseKey(int key) { SendKey(key, Keymap_ComputedCharacter(key, back->ModState()), false); }

void IN_TranslateKeyEvent(int param, int system_character, bool down, int mods) {
  const key_translation_t t = Keymap_Translate(param, system_character, mods);
  if (t.key) SendKey(t.key, t.character, down);
}

// Does nothing in relative mode, where buttons reach SendButtons through the ring instead.
void IN_MouseEvent(int buttons) {
  if (!mouse_active || mouse_relative) return;
  SendButtons(buttons);
}

void IN_PumpEvents() {
  in_event_t e;
  while (back->PollEvent(&e)) {
    switch (e.kind) {
      case in_event_kind_t::key:
        IN_TranslateKeyEvent(IN_KeyParam(e.scan, e.extended), e.character, e.down, e.mods);
        break;
      case in_event_kind_t::mouse_motion:
        if (mouse_active && mouse_relative) RingPush(e);
        break;
      case in_event_kind_t::mouse_button:
        // Updated even while the mouse is inactive. The event names the changed button: with 1
        // held, pressing 2 gives 3, and releasing 1 then leaves 2.
        device_buttons = e.down ? device_buttons | e.buttons : device_buttons & ~e.buttons;
        if (mouse_active && mouse_relative) {
          in_event_t state = e;
          state.buttons = device_buttons;
          RingPush(state);
        } else {
          IN_MouseEvent(device_buttons);
        }
        break;
      case in_event_kind_t::wheel:
        if (mouse_active && mouse_relative) {
          RingPush(e);
        } else {
          // Outside relative mode, or while the mouse is free (the console
          // scrolls with the wheel), the wheel is a key at once.
          SendWheel(e.dy);
        }
        break;
    }
  }
}

void IN_Move(usercmd_t* cmd) {
  if (!ActiveApp || Minimized) return;
  MouseMove(cmd);
  JoyMove(cmd);
}

// Looks at joy_avail but not at the joystick variable, so buttons are still sent while that is 0
// and JoyMove adds nothing.
void IN_Commands() {
  if (!joy_avail) return;
  in_joy_state_t state;
  if (!back->ReadJoystick(&state)) return;
  for (int i = 0; i < joy_numbuttons; ++i) {
    const uint32_t bit = 1u << i;
    if ((state.buttons & bit) == (joy_oldbuttonstate & bit)) continue;
    // The offset is not restarted after the first four: button 3 is K_JOY1 + 3 and button 4 is
    // K_AUX1 + 4.
    SendKey(i < 4 ? K_JOY1 + i : K_AUX1 + i, 0, (state.buttons & bit) != 0);
  }
  joy_oldbuttonstate = state.buttons;
  if (!joy_haspov) return;
  int pov = 0;
  // Only these exact values press a direction. Any other, such as 4500, leaves pov at 0, and the
  // loop below releases a direction that was held.
  switch (state.pov) {
    case 0: pov = 1; break;
    case 9000: pov = 2; break;
    case 18000: pov = 4; break;
    case 27000: pov = 8; break;
    default: break;
  }
  for (int i = 0; i < 4; ++i) {
    const int bit = 1 << i;
    if ((pov & bit) != (joy_oldpovstate & bit)) SendKey(K_AUX1 + 28 + i, 0, (pov & bit) != 0);
  }
  joy_oldpovstate = pov;
}
