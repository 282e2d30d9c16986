// Platform input: keyboard (scan codes through the key table or a layout
// file), the mouse in relative or cursor mode, and the joystick, turned
// into key events (Key_Event) and movement (IN_Move).
//
// The mouse is read one of two ways. Relative mode (`in_dinput`, the
// default) has the platform report motion, buttons and the wheel as
// events; the event pump keeps the last 16 in a ring and each command
// drains it. Cursor mode takes the distance of the cursor from the
// window's centre at each command and puts it back there; its buttons
// arrive through IN_MouseEvent and its wheel as keys at once.
//
// States of the mouse: not started (-nomouse, or before IN_Init) ->
// started and inactive -> active (captured: IN_ActivateMouse, on focus and
// while the game has the keyboard) -> inactive (IN_DeactivateMouse).
#pragma once

#include "client/client.h"
#include "core/cvar.h"

struct input_driver_t;

extern cvar_t m_filter;
extern cvar_t in_dinput;
extern cvar_t joystick;

void IN_Init();
void IN_Shutdown();
void IN_ActivateMouse();
void IN_DeactivateMouse();
void IN_ShowMouse();
void IN_HideMouse();
// The remembered mouse-button state to "none pressed".
void IN_ClearStates();
// A release of a held key, with the character worked out as for a real
// event (Key_ClearStates).
void IN_ReleaseKey(int key);
// Mouse and joystick contributions to a command.
void IN_Move(usercmd_t* cmd);
// Joystick buttons and hat to key events.
void IN_Commands();
// Drains the input back end's events into key events (from the event pump).
void IN_PumpEvents();

// A key message (scan code in bits 16..23, extended flag in bit 24) with
// the character the platform typed for it and the modifiers held
// (IN_MOD_*), as a key event.
void IN_TranslateKeyEvent(int param, int system_character, bool down, int mods);
// The cursor mouse's buttons (bit 1 left, 2 right, 4 middle, 8 and 16 the
// extra ones): a key event for every button that changed.
void IN_MouseEvent(int buttons);

// The back end IN_Init uses instead of its own choice (tests); cleared by
// IN_Shutdown.
void IN_SetDriver(const input_driver_t* driver);
// Where key events go: Key_Event, unless a test says otherwise (null puts
// Key_Event back).
using in_key_sink_t = void (*)(int key, int character, bool down);
void IN_SetKeySink(in_key_sink_t sink);

// The mouse state, for the video layer's questions and for tests.
bool IN_MouseActive();
bool IN_RelativeMouse();
bool IN_JoystickAvailable();
