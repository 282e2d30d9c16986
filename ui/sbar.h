// The status bar (health, armour, ammunition, weapons, items, frags), the
// deathmatch and team scoreboards, the intermission and finale screens.
#pragma once

#include "core/cvar.h"

extern int sb_updates;  // frames since the status bar last changed

// Variables, the +showscores/+showteamscores commands and the pictures.
void Sbar_Init();
// Forgets the status bar's state (program end, tests).
void Sbar_Shutdown();
void Sbar_LoadPics();
void Sbar_Changed();
void Sbar_Draw();
void Sbar_IntermissionOverlay();
void Sbar_FinaleOverlay();
void Sbar_SortFrags(bool include_spectators);
void Sbar_SortTeams();
