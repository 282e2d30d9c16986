// Teamplay text: the $ macros that expand to the player's state in any
// command line (health, armour, weapons, powerups, the place the player
// stands, what was last picked up, time and date), the % codes of say and
// say_team text, the $ character codes of the game font's glyphs, and the
// location files that name the points of each map.
//
// Every macro writes its value into one shared result buffer of
// MAX_MACRO_VALUE bytes (each lookup overwrites the one before; callers
// copy the value first). Values are formatted bounded and cut to fit:
// location names and item names can be longer than the buffer.
#pragma once

#include <ctime>
#include <string>

#include "client/client.h"
#include "core/cvar.h"

constexpr int MAX_MACRO_VALUE = 256;      // the shared result buffer
constexpr int MAX_MACRO_STRING = 1024;    // expanded say text keeps at most 1023 characters
constexpr int MAX_LOC_POINTS = 4096;
constexpr int MAX_LOC_NAME = 48;          // location names keep at most 47 characters
constexpr int MAX_LOC_PATH = 60;          // "locs/" and the name: at most 59 characters
constexpr double TP_TOOK_SECONDS = 20;    // how long a pick-up is reported
constexpr double TP_DEATHLOC_SECONDS = 5; // %L reports the death place this long

// Item bits of the items statistic.
constexpr int IT_SHOTGUN = 1;
constexpr int IT_SUPER_SHOTGUN = 2;
constexpr int IT_NAILGUN = 4;
constexpr int IT_SUPER_NAILGUN = 8;
constexpr int IT_GRENADE_LAUNCHER = 16;
constexpr int IT_ROCKET_LAUNCHER = 32;
constexpr int IT_LIGHTNING = 64;
constexpr int IT_AXE = 4096;
constexpr int IT_ARMOR1 = 0x2000;  // green
constexpr int IT_ARMOR2 = 0x4000;  // yellow
constexpr int IT_ARMOR3 = 0x8000;  // red
constexpr int IT_KEY1 = 0x20000;   // the flag keys
constexpr int IT_KEY2 = 0x40000;
constexpr int IT_INVISIBILITY = 0x80000;
constexpr int IT_INVULNERABILITY = 0x100000;
constexpr int IT_QUAD = 0x400000;

extern cvar_t cl_parseFunChars, cl_parseSay, cl_triggers, tp_forceTriggers, tp_loadlocs, tp_soundtrigger;
extern cvar_t tp_name_axe, tp_name_sg, tp_name_ssg, tp_name_ng, tp_name_sng, tp_name_gl, tp_name_rl, tp_name_lg;
extern cvar_t tp_name_ra, tp_name_ya, tp_name_ga, tp_name_quad, tp_name_pent, tp_name_ring, tp_name_suit;
extern cvar_t tp_name_shells, tp_name_nails, tp_name_rockets, tp_name_cells, tp_name_mh, tp_name_health,
    tp_name_backpack, tp_name_flag, tp_name_nothing, tp_name_someplace, tp_name_at;
extern cvar_t tp_need_ra, tp_need_ya, tp_need_ga, tp_need_health, tp_need_weapon, tp_need_rl, tp_need_rockets,
    tp_need_cells, tp_need_nails, tp_need_shells;

// Registers the variables and commands (macrolist, loadloc, say,
// say_team) and hands the macro table to the command expansion.
void TP_Init();
// Forgets the events, the locations and the hooks below (tests).
void TP_Reset();

// The first macro, in table order, whose name is a case-insensitive prefix
// of text: its value (in the shared buffer) and the length of its name; null
// (and 0) when none matches.
const char* TP_MacroString(const char* text, int* length);
// The macro names in table order (macrolist).
int TP_NumMacros();
const char* TP_MacroName(int i);
// The % codes of say text; unchanged with cl_parseSay 0.
std::string TP_ParseMacroString(const char* text);
// The $ character codes (and, unless keep_carets, ^x as x with bit 7
// set); unchanged with cl_parseFunChars 0.
std::string TP_ParseFunChars(const char* text, bool keep_carets);

// What the team events record for the macros: the last death and the last
// pick-up, by client real time (below 0: none yet).
struct tp_events_t {
  double death_time = -1;
  std::string death_location;
  double took_time = -1;
  std::string took_name;
  std::string took_location;
};
extern tp_events_t tp_events;

// The item the player points at, when item detection has one.
struct tp_point_t {
  std::string name;
  std::string location;  // empty: no location
};
using tp_find_point_t = bool (*)(tp_point_t* out);
extern tp_find_point_t tp_find_point;  // null: nothing pointed at

// The local time for $time and $date; false when the clock cannot be read.
using tp_clock_t = bool (*)(std::tm* out);
extern tp_clock_t tp_clock;

// Who plays: the own player's name and team, the first other player's name
// and the first team that differs from the own, the number of players
// that are not spectators, the map's name.
const char* TP_PlayerName();
const char* TP_PlayerTeam();
const char* TP_EnemyName();
const char* TP_EnemyTeam();
int TP_CountPlayers();
const char* TP_MapName();

// ------------------------------------------------------------ locations (cl_tp_loc.cpp)

// Loads locs/<name> (".loc" added when the name has none), replacing the
// table; a missing file keeps the table.
void TP_LoadLocFile(const char* name, bool quiet);
void TP_ClearLocations();
int TP_NumLocations();
// The name of the point nearest to pos, its macros expanded; someplace
// without points or a game; "" for a name that refers back to a location.
std::string TP_LocationName(const vec3_t pos);
