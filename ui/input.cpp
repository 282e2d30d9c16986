// Skeleton until platform input lands.
#include "ui/input.h"

void IN_Init() {}
void IN_Shutdown() {}
void IN_ActivateMouse() {}
void IN_DeactivateMouse() {}
void IN_ShowMouse() {}
void IN_HideMouse() {}
void IN_ClearStates() {}
void IN_ReleaseKey(int) {}
void IN_Move(usercmd_t*) {}
void IN_Commands() {}
void IN_PumpEvents() {}
