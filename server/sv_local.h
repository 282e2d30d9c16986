// Shared inside the server module only.
#pragma once

#include "server/server.h"

// Sets sv.state and tells the host whether a level exists.
void SV_SetLevelState(server_state_t state);
// Empties the level state (sv), keeping what outlives a level in it.
void SV_ClearLevel();
// map, devmap, changelevel.
void SV_InitCommands();
bool SV_Paused();
