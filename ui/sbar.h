// The status bar (health, armour, ammunition, weapons, items, frags), the
// deathmatch and team scoreboards, the intermission and finale screens.
#pragma once

#include <string>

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

extern cvar_t scr_centerSbar, cl_sbar, cl_hudswap;
// The last sorted lists, for the tests: the i-th slot (-1 past the end),
// and the i-th team's name and frags.
int Sbar_SortedSlot(int i);
int Sbar_NumSorted();
int Sbar_NumTeams();
const char* Sbar_TeamName(int i);
int Sbar_TeamFrags(int i);
// A number as the bar draws it in `digits` 24-pixel cells: the last
// `digits` characters of its text, right-aligned with spaces.
std::string Sbar_NumText(int value, int digits);
// The picture set of an owned weapon picked up `since_pickup` seconds ago:
// 0 owned, 1 active, 2..6 the flash frames 1..5.
int Sbar_WeaponSetIndex(double since_pickup, bool active);
// +showscores is held.
bool Sbar_ShowingScores();
