// Platform input: keyboard (scan codes through the key table or a layout
// file), the mouse in relative or cursor mode, and the joystick, turned
// into key events (Key_Event) and movement (IN_Move).
#pragma once

#include "client/client.h"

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
