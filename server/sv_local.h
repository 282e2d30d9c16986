// Shared inside the server module only.
#pragma once

#include <cstddef>

#include "server/server.h"

// Sets sv.state and tells the host whether a level exists.
void SV_SetLevelState(server_state_t state);
// Empties the level state (sv), keeping what outlives a level in it.
void SV_ClearLevel();
// map, devmap, changelevel.
void SV_InitCommands();
bool SV_Paused();
// Empties the touched mask before another player's moves (bots).
void SV_ClearTouched();

// Registration of each part's variables (and its hooks), from SV_Init.
void SV_InitConnections();
void SV_InitUserCommands();
void SV_InitUpdates();
// Returns a client's delayed packets to the pool.
void SV_ClearClientDelays(client_t* cl);
// The pitch limits and slot counts clamped and published when changed.
void SV_CheckSettings();
// Sets a server-information key and tells the clients of the level.
void SV_SetServerInfoKey(const char* key, const char* value);
// The movement type a slot's entity moves with (the slot's extensions
// decide between the two spectator kinds).
int SV_PlayerMoveType(const client_t* cl);
// Downloads and uploads of the current client.
void SV_BeginDownload(client_t* cl, const char* name);
void SV_NextDownload(client_t* cl);
// clc_upload after its id; false when the message is malformed (the
// caller drops the client).
bool SV_ReadUpload(client_t* cl);

// The entity whose area link l is.
inline edict_t* SV_EdictOfLink(link_t* l) {
  return reinterpret_cast<edict_t*>(reinterpret_cast<uint8_t*>(l) - offsetof(edict_t, area));
}
