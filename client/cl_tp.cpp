// Teamplay macros: the $ macro table and its values, the % codes of say
// text with the "need" report, the $ character codes, say and say_team,
// and the questions of who plays that demo names are built from.
#include "client/cl_tp.h"

#include <cctype>
#include <cmath>
#include <cstring>

#include "core/cmd.h"
#include "core/common.h"
#include "core/host.h"

// Turns the client's live state into short text for console macros and chat. TP_Init registers the
// variables and commands and hands TP_MacroString to the console as its macro lookup. Say passes
// typed text through TP_ParseMacroString, which fills in the % codes, then through
// TP_ParseFunChars, which turns $ codes into single bytes, and sends the result to the server. The
// macro functions share one buffer, macro_buf, so a value must be copied before the next one is
// asked for. Pickup and death reports read tp_events, and pointed-at items come through the
// tp_find_point callback; TP_Reset clears both.
cvar_t cl_parseFunChars{"cl_parseFunChars", "1"};
cvar_t cl_parseSay{"cl_parseSay", "1"};
cvar_t cl_triggers{"cl_triggers", "0"};
cvar_t tp_forceTriggers{"tp_forceTriggers", "0"};
cvar_t tp_loadlocs{"tp_loadlocs", "1"};
cvar_t tp_soundtrigger{"tp_soundtrigger", "~"};
cvar_t tp_name_axe{"tp_name_axe", "axe"};
cvar_t tp_name_sg{"tp_name_sg", "sg"};
cvar_t tp_name_ssg{"tp_name_ssg", "ssg"};
cvar_t tp_name_ng{"tp_name_ng", "ng"};
cvar_t tp_name_sng{"tp_name_sng", "sng"};
cvar_t tp_name_gl{"tp_name_gl", "gl"};
cvar_t tp_name_rl{"tp_name_rl", "rl"};
cvar_t tp_name_lg{"tp_name_lg", "lg"};
cvar_t tp_name_ra{"tp_name_ra", "ra"};
cvar_t tp_name_ya{"tp_name_ya", "ya"};
cvar_t tp_name_ga{"tp_name_ga", "ga"};
cvar_t tp_name_quad{"tp_name_quad", "quad"};
cvar_t tp_name_pent{"tp_name_pent", "pent"};
cvar_t tp_name_ring{"tp_name_ring", "ring"};
cvar_t tp_name_suit{"tp_name_suit", "suit"};
cvar_t tp_name_shells{"tp_name_shells", "shells"};
cvar_t tp_name_nails{"tp_name_nails", "nails"};
cvar_t tp_name_rockets{"tp_name_rockets", "rockets"};
cvar_t tp_name_cells{"tp_name_cells", "cells"};
cvar_t tp_name_mh{"tp_name_mh", "mega"};
cvar_t tp_name_health{"tp_name_health", "health"};
cvar_t tp_name_backpack{"tp_name_backpack", "pack"};
cvar_t tp_name_flag{"tp_name_flag", "flag"};
cvar_t tp_name_nothing{"tp_name_nothing", "nothing"};
cvar_t tp_name_someplace{"tp_name_someplace", "someplace"};
cvar_t tp_name_at{"tp_name_at", "at"};
// The tp_need_ thresholds are compared strictly by NeedReport: with 50 set, a value of 49 is short
// and 50 is not.
cvar_t tp_need_ra{"tp_need_ra", "50"};
cvar_t tp_need_ya{"tp_need_ya", "50"};
cvar_t tp_need_ga{"tp_need_ga", "50"};
cvar_t tp_need_health{"tp_need_health", "50"};
// Weapon numbers as in WEAPONS, the preferred one last, because NeedReport reads the string from
// its right end.
cvar_t tp_need_weapon{"tp_need_weapon", "35687"};
cvar_t tp_need_rl{"tp_need_rl", "1"};
cvar_t tp_need_rockets{"tp_need_rockets", "5"};
cvar_t tp_need_cells{"tp_need_cells", "20"};
cvar_t tp_need_nails{"tp_need_nails", "40"};
cvar_t tp_need_shells{"tp_need_shells", "10"};

tp_events_t tp_events;
// Null means nothing can be pointed at; Pointed then answers with the "nothing" name.
tp_find_point_t tp_find_point = nullptr;

namespace {

// TP_Init registers exactly what is listed here, so a new variable above needs an entry too.
cvar_t* const TP_VARS[] = {
    &cl_parseFunChars, &cl_parseSay,    &cl_triggers,     &tp_forceTriggers, &tp_loadlocs,     &tp_soundtrigger,
    &tp_name_axe,      &tp_name_sg,     &tp_name_ssg,     &tp_name_ng,       &tp_name_sng,     &tp_name_gl,
    &tp_name_rl,       &tp_name_lg,     &tp_name_ra,      &tp_name_ya,       &tp_name_ga,      &tp_name_quad,
    &tp_name_pent,     &tp_name_ring,   &tp_name_suit,    &tp_name_shells,   &tp_name_nails,   &tp_name_rockets,
    &tp_name_cells,    &tp_name_mh,     &tp_name_health,  &tp_name_backpack, &tp_name_flag,    &tp_name_nothing,
    &tp_name_someplace, &tp_name_at,    &tp_need_ra,      &tp_need_ya,       &tp_need_ga,      &tp_need_health,
    &tp_need_weapon,   &tp_need_rl,     &tp_need_rockets, &tp_need_cells,    &tp_need_nails,   &tp_need_shells,
};

// Copies the result out because localtime returns storage that later calls may overwrite. False
// when the time cannot be read or converted, which TimeText reports as a bad date.
bool SystemClock(std::tm* out) {
  const std::time_t now = std::time(nullptr);
  if (now == static_cast<std::time_t>(-1)) return false;
  const std::tm* t = std::localtime(&now);
  if (!t) return false;
  *out = *t;
  return true;
}

// ---------------------------------------------------------------- the player's state

char macro_buf[MAX_MACRO_VALUE];

// Puts the text in the shared buffer and returns that buffer, so the pointer shows the new text as
// soon as another macro is evaluated.
const char* Value(const char* s) {
  Str_Copy(macro_buf, s);
  return macro_buf;
}

const char* Value(const std::string& s) { return Value(s.c_str()); }

const char* IntValue(int v) {
  Str_FormatTo(macro_buf, sizeof macro_buf, "%i", v);
  return macro_buf;
}

int Stat(int s) { return cl.stats[s]; }
int Items() { return cl.stats[STAT_ITEMS]; }
double Now() { return cl_frametime.realtime; }

// The weapons with their fixed report names and numbers.
struct weapon_t {
  int bit;
  const char* name;
  int number;
  int ammo_stat;  // 0: none
};
// Must hold every bit that BestWeapon and Macro_Weapons go through, as Macro_Weapons uses the
// entry it finds without a null check.
constexpr weapon_t WEAPONS[] = {
    {IT_AXE, "axe", 1, 0},
    {IT_SHOTGUN, "sg", 2, STAT_SHELLS},
    {IT_SUPER_SHOTGUN, "ssg", 3, STAT_SHELLS},
    {IT_NAILGUN, "ng", 4, STAT_NAILS},
    {IT_SUPER_NAILGUN, "sng", 5, STAT_NAILS},
    {IT_GRENADE_LAUNCHER, "gl", 6, STAT_ROCKETS},
    {IT_ROCKET_LAUNCHER, "rl", 7, STAT_ROCKETS},
    {IT_LIGHTNING, "lg", 8, STAT_CELLS},
};

// Matches the whole value, not a mask: 0 or several bits together give null, which the callers
// turn into number 0 or an empty name.
const weapon_t* WeaponByBit(int bit) {
  for (const weapon_t& w : WEAPONS)
    if (w.bit == bit) return &w;
  return nullptr;
}

// The order of the list is the ranking, rocket launcher ahead of lightning. It looks only at what
// is carried, not at ammunition, and gives null when no weapon is held.
const weapon_t* BestWeapon() {
  for (int bit : {IT_ROCKET_LAUNCHER, IT_LIGHTNING, IT_GRENADE_LAUNCHER, IT_SUPER_NAILGUN, IT_NAILGUN,
                  IT_SUPER_SHOTGUN, IT_SHOTGUN, IT_AXE})
    if (Items() & bit) return WeaponByBit(bit);
  return nullptr;
}

// Adds the separator only between entries, so "quad" then "ring" becomes "quad/ring" with no
// leading slash.
std::string Join(const std::string& a, const char* b) { return a.empty() ? b : a + "/" + b; }

const char* ArmorLetter() {
  if (Items() & IT_ARMOR1) return "g";
  if (Items() & IT_ARMOR2) return "y";
  if (Items() & IT_ARMOR3) return "r";
  return "";
}

std::string Powerups() {
  std::string s;
  if (Items() & IT_QUAD) s = Join(s, "quad");
  if (Items() & IT_INVULNERABILITY) s = Join(s, "pent");
  if (Items() & IT_INVISIBILITY) s = Join(s, "ring");
  // The effects come from the frame last parsed; frames is a ring, so the running count is masked
  // to its slot.
  const int effects = cl.frames[cl.parsecount & UPDATE_MASK].playerstate[cl.playernum].effects;
  // In fortress games a carried key also counts as the flag, since the effect bits alone do not
  // decide it there.
  if ((effects & (0x10 | 0x20)) || (cl.fortress && (Items() & (IT_KEY1 | IT_KEY2)))) s = Join(s, "flag");
  return s;
}

std::string Location() { return TP_LocationName(cl.simorg); }

// A negative death_time means no death is recorded; otherwise the place is given however old it
// is, unlike %L, which lets it expire.
std::string DeathLocation() {
  return tp_events.death_time >= 0 ? tp_events.death_location : tp_name_someplace.string;
}

// The negative test comes first so that a pickup that never happened is not taken for a recent
// one. The age limit is inclusive.
bool RecentPickup() { return tp_events.took_time >= 0 && Now() - tp_events.took_time <= TP_TOOK_SECONDS; }

std::string TookAtLoc() {
  if (!RecentPickup()) return tp_name_nothing.string;
  return tp_events.took_name + " " + tp_name_at.string + " " + tp_events.took_location;
}

std::string TimeText(const char* format) {
  std::tm t{};
  char buf[64];
  // Covers three failures alike: no clock installed, a clock that reports failure, and strftime
  // returning 0, after which buf must not be read.
  if (!tp_clock || !tp_clock(&t) || !std::strftime(buf, sizeof buf, format, &t)) return "#bad date#";
  return buf;
}

std::string Skin() {
  std::string skin = Info_Get(cl.players[cl.playernum].userinfo, "skin");
  if (!cl.fortress) return skin;
  static const char* const CLASSES[][2] = {
      {"tf_demo", "demoman"}, {"tf_eng", "engineer"}, {"tf_hwguy", "hwguy"}, {"tf_medic", "medic"},
      {"tf_pyro", "pyro"},    {"tf_scout", "scout"},  {"tf_snipe", "sniper"}, {"tf_sold", "soldier"},
      {"tf_spy", "spy"},
  };
  // In fortress games the skin names the class, compared without regard to case; a skin not in the
  // table is passed on as it is.
  for (const auto& c : CLASSES)
    if (!Str_CompareNoCase(skin.c_str(), c[0])) return c[1];
  return skin;
}

// ---------------------------------------------------------------- the macro table

const char* Macro_Qt() { return Value("\""); }
// The latency is kept in seconds and shown in rounded milliseconds: 0.0256 gives 26.
const char* Macro_Latency() { return IntValue(static_cast<int>(std::lround(cl.latency * 1000))); }
const char* Macro_Health() { return IntValue(Stat(STAT_HEALTH)); }
const char* Macro_ArmorType() { return Value(ArmorLetter()); }
const char* Macro_Armor() { return IntValue(Stat(STAT_ARMOR)); }
const char* Macro_Shells() { return IntValue(Stat(STAT_SHELLS)); }
const char* Macro_Nails() { return IntValue(Stat(STAT_NAILS)); }
const char* Macro_Rockets() { return IntValue(Stat(STAT_ROCKETS)); }
const char* Macro_Cells() { return IntValue(Stat(STAT_CELLS)); }
const char* Macro_WeaponNum() {
  const weapon_t* w = WeaponByBit(Stat(STAT_ACTIVEWEAPON));
  return IntValue(w ? w->number : 0);
}
// Lists everything carried, lightning gun first; this order is separate from the ranking in
// BestWeapon, so changing one does not change the other.
const char* Macro_Weapons() {
  std::string s;
  for (int bit : {IT_LIGHTNING, IT_ROCKET_LAUNCHER, IT_GRENADE_LAUNCHER, IT_SUPER_NAILGUN, IT_NAILGUN,
                  IT_SUPER_SHOTGUN, IT_SHOTGUN, IT_AXE})
    if (Items() & bit) s = Join(s, WeaponByBit(bit)->name);
  return Value(s);
}
const char* Macro_Weapon() {
  const weapon_t* w = WeaponByBit(Stat(STAT_ACTIVEWEAPON));
  return Value(w ? w->name : "");
}
const char* Macro_Ammo() { return IntValue(Stat(STAT_AMMO)); }
const char* Macro_BestWeapon() {
  const weapon_t* w = BestWeapon();
  return Value(w ? w->name : "");
}
// Ammunition of the best weapon carried, not of the one in hand. The axe, with no ammo stat, and
// an empty inventory both give 0.
const char* Macro_BestAmmo() {
  const weapon_t* w = BestWeapon();
  return IntValue(w && w->ammo_stat ? Stat(w->ammo_stat) : 0);
}
const char* Macro_Powerups() { return Value(Powerups()); }
const char* Macro_Location() { return Value(Location()); }
const char* Macro_DeathLoc() { return Value(DeathLocation()); }
const char* Macro_Time() { return Value(TimeText("%H:%M")); }
const char* Macro_Date() { return Value(TimeText("%d.%m.%y")); }
const char* Macro_TookAtLoc() { return Value(TookAtLoc()); }
const char* Macro_TookLoc() { return Value(RecentPickup() ? tp_events.took_location : tp_name_someplace.string); }
const char* Macro_Took() { return Value(RecentPickup() ? tp_events.took_name : tp_name_nothing.string); }
const char* Macro_TfSkin() { return Value(Skin()); }

struct macro_t {
  const char* name;
  const char* (*value)();
};
// TP_MacroString takes the first name that the text begins with, so a longer name must stand
// before its own prefix: "armortype" before "armor", "weaponnum" and "weapons" before "weapon",
// "tookatloc" and "tookloc" before "took". With "armor" first, $armortype would give the armor
// value followed by "type".
constexpr macro_t MACROS[] = {
    {"qt", Macro_Qt},
    {"latency", Macro_Latency},
    {"health", Macro_Health},
    {"armortype", Macro_ArmorType},
    {"armor", Macro_Armor},
    {"shells", Macro_Shells},
    {"nails", Macro_Nails},
    {"rockets", Macro_Rockets},
    {"cells", Macro_Cells},
    {"weaponnum", Macro_WeaponNum},
    {"weapons", Macro_Weapons},
    {"weapon", Macro_Weapon},
    {"ammo", Macro_Ammo},
    {"bestweapon", Macro_BestWeapon},
    {"bestammo", Macro_BestAmmo},
    {"powerups", Macro_Powerups},
    {"location", Macro_Location},
    {"deathloc", Macro_DeathLoc},
    {"time", Macro_Time},
    {"date", Macro_Date},
    {"tookatloc", Macro_TookAtLoc},
    {"tookloc", Macro_TookLoc},
    {"took", Macro_Took},
    {"tf_skin", Macro_TfSkin},
};

// ---------------------------------------------------------------- % codes

// What the player is short of, joined by "/".
std::string NeedReport() {
  std::string need;
  const int items = Items(), armor = Stat(STAT_ARMOR), health = Stat(STAT_HEALTH);
  const bool wearing = items & (IT_ARMOR1 | IT_ARMOR2 | IT_ARMOR3);
  // Worn armor is measured against the threshold of its own colour: yellow at 40 is short of the
  // default 50. With no armor at all the need is reported unless all three thresholds are 0.
  if (((items & IT_ARMOR1) && armor < tp_need_ga.value) || ((items & IT_ARMOR2) && armor < tp_need_ya.value) ||
      ((items & IT_ARMOR3) && armor < tp_need_ra.value) ||
      (!wearing && (tp_need_ga.value != 0 || tp_need_ya.value != 0 || tp_need_ra.value != 0)))
    need = Join(need, "armor");
  if (tp_need_health.value != 0 && tp_need_health.value > health) need = Join(need, "health");

  struct ammo_t {
    const char* name;
    int stat;
    const cvar_t* threshold;
  };
  const ammo_t rockets{"rockets", STAT_ROCKETS, &tp_need_rockets}, shells{"shells", STAT_SHELLS, &tp_need_shells},
      nails{"nails", STAT_NAILS, &tp_need_nails}, cells{"cells", STAT_CELLS, &tp_need_cells};
  auto short_of = [&](const ammo_t& a) {
    if (Stat(a.stat) < a.threshold->value) need = Join(need, a.name);
  };
  // Fortress games skip the weapon choice and check all four kinds of ammunition.
  if (cl.fortress) {
    for (const ammo_t* a : {&rockets, &shells, &nails, &cells}) short_of(*a);
    return need.empty() ? "nothing" : need;
  }
  int weapon = 0;
  const std::string& order = tp_need_weapon.string;
  // Reads from the right and stops at the first weapon carried: "35687" tries 7, 8, 6, 5, then 3.
  // Digit d stands for item bit d - 2, so 2 is bit 0 and 8 is bit 6; this depends on the item bits
  // keeping that order. Characters outside 2 to 8 are skipped, so the axe cannot be chosen.
  for (size_t i = order.size(); i-- > 0;) {
    const int d = order[i] - '0';
    if (d >= 2 && d <= 8 && (items & (1 << (d - 2)))) {
      weapon = d;
      break;
    }
  }
  // Without a listed weapon only "weapon" is added; a missing rocket launcher or low ammunition is
  // not reported on top.
  if (!weapon) {
    need = Join(need, "weapon");
  } else {
    if (tp_need_rl.value != 0 && !(items & IT_ROCKET_LAUNCHER)) need = Join(need, "rl");
    // Only the chosen weapon's ammunition counts: 2 and 3 use shells, 4 and 5 nails, 6 and 7
    // rockets, 8 cells. Holding the lightning gun with 15 cells and no rocket launcher adds
    // "rl/cells" under the default settings.
    short_of(weapon <= 3 ? shells : weapon <= 5 ? nails : weapon <= 7 ? rockets : cells);
  }
  return need.empty() ? "nothing" : need;
}

// With no callback, or one that finds nothing, the name is the "nothing" text and the location
// stays empty. %t then prints the name alone, and %y falls back to the "someplace" name.
tp_point_t Pointed() {
  tp_point_t p;
  if (!tp_find_point || !tp_find_point(&p)) p = tp_point_t{tp_name_nothing.string, ""};
  return p;
}

std::string WrapLow(const std::string& s, bool low) { return low ? "\x10" + s + "\x11" : s; }

// The value of %c, or false when c is not a code.
bool PercentCode(char c, std::string* out) {
  switch (c) {
    case 'a': *out = Macro_Armor(); return true;
    case 'A': *out = Macro_ArmorType(); return true;
    case 'b': {
      // The name is copied into a string first, because Macro_BestAmmo writes over the buffer that
      // Macro_BestWeapon returned.
      std::string best = Macro_BestWeapon();
      *out = best + ":" + Macro_BestAmmo();
      return true;
    }
    case 'c': *out = Macro_Cells(); return true;
    case 'd': *out = DeathLocation(); return true;
    case 'h': *out = Macro_Health(); return true;
    case 'i': *out = TookAtLoc(); return true;
    case 'l': *out = Location(); return true;
    case 'L': {
      // Shortly after a death the place of death is given, so a report typed after respawning
      // still names it; later the current location is used.
      const bool recent = tp_events.death_time >= 0 && Now() - tp_events.death_time <= TP_DEATHLOC_SECONDS;
      *out = recent ? tp_events.death_location : Location();
      return true;
    }
    case 'p':
    case 'P': *out = Powerups(); return true;
    case 'r': *out = Macro_Rockets(); return true;
    case 'S': *out = Skin(); return true;
    case 't': {
      const tp_point_t p = Pointed();
      *out = p.location.empty() ? p.name : p.name + " " + tp_name_at.string + " " + p.location;
      return true;
    }
    case 'u': *out = NeedReport(); return true;
    case 'w': {
      // Copied for the same reason as in %b: Macro_Ammo reuses the buffer.
      std::string weapon = Macro_Weapon();
      *out = weapon + ":" + Macro_Ammo();
      return true;
    }
    case 'x': *out = Pointed().name; return true;
    case 'y': {
      const tp_point_t p = Pointed();
      *out = p.location.empty() ? tp_name_someplace.string : p.location;
      return true;
    }
    default:
      return false;
  }
}

// %[a], %[h], %[p], %[P]: low values between the bracket glyphs.
bool BracketCode(char c, std::string* out) {
  switch (c) {
    case 'a': {
      // With no armor the letter becomes "a", so the report reads "a:0", and it is wrapped since 0
      // is under 30. Yellow armor at 30 gives a plain "y:30".
      const char* letter = ArmorLetter();
      const int armor = Stat(STAT_ARMOR);
      *out = WrapLow(Str_Format("%s:%i", letter[0] ? letter : "a", armor), armor < 30);
      return true;
    }
    case 'h':
      *out = WrapLow(Str_Format("%i", Stat(STAT_HEALTH)), Stat(STAT_HEALTH) < 50);
      return true;
    case 'p':
    case 'P': {
      // Powerups are wrapped whenever there are any; with none the code still counts as handled
      // and leaves nothing in the text.
      const std::string p = Powerups();
      *out = p.empty() ? "" : WrapLow(p, true);
      return true;
    }
    default:
      return false;
  }
}

// ---------------------------------------------------------------- character codes

int FunChar(char c) {
  // FROM and TO run in parallel: the character at position i becomes byte i of TO, so both must be
  // extended together.
  static const char FROM[] = "$[(]=\\):a,G<R-Y>B.b^cd";
  static const uint8_t TO[] = {'$',  0x10, 0x80, 0x11, 0x81, 0x0D, 0x82, 0x0A, 0x83, 0x1C, 0x86,
                               0x1D, 0x87, 0x1E, 0x88, 0x1F, 0x89, 0x9C, 0x8B, '^',  0x8D, 0x8D};
  // Digits map to ten consecutive codes, "0" to 0x12 and "9" to 0x1B.
  if (c >= '0' && c <= '9') return c - '0' + 0x12;
  // strchr also finds the terminating zero, whose position lies one past the end of TO, so a zero
  // character is ruled out first.
  const char* at = c ? std::strchr(FROM, c) : nullptr;
  return at ? TO[at - FROM] : -1;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ---------------------------------------------------------------- commands

void TP_MacroList_f() {
  for (const macro_t& m : MACROS) Com_Print("%s\n", m.name);
  Com_Print("------------\n%d macros\n", TP_NumMacros());
}

void TP_LoadLoc_f() {
  if (Cmd_Argc() != 2) {
    Com_Print("loadloc <filename> : load a loc file\n");
    return;
  }
  TP_LoadLocFile(Cmd_Argv(1), false);
}

// Keeps one place free for a terminator within MAX_MACRO_STRING.
std::string Cut(std::string s) {
  if (s.size() > MAX_MACRO_STRING - 1) s.resize(MAX_MACRO_STRING - 1);
  return s;
}

void Say(bool team) {
  const char* command = team ? "say_team" : "say";
  if (Cmd_Argc() < 2) {
    Com_Print("%s", team ? "say_team <text>: send a team message\n" : "say <text>: send a chat message\n");
    return;
  }
  if (cls.state == ca_disconnected) {
    Com_Print("Can't \"%s\", not connected\n", command);
    return;
  }
  // The % codes are filled in first, so $ codes inside their values, such as a tp_name_ variable
  // set by the user, are converted as well. Carets are kept as typed.
  std::string text = Cut(TP_ParseFunChars(TP_ParseMacroString(Cmd_Args()).c_str(), true));
  // The fake name goes only on a player's team message, and not on text that already holds a
  // carriage return.
  if (team && !cl.spectator && !cl_fakename.string.empty() && text.find('\r') == std::string::npos) {
    char expanded[MAX_CMD_LINE];
    Cmd_ExpandString(cl_fakename.string.c_str(), expanded);
    // The name comes from a variable, so it is expanded here and then takes the same two passes as
    // the message.
    const std::string fake = TP_ParseFunChars(TP_ParseMacroString(expanded).c_str(), true);
    // Cut again, because the prefix can push an already cut text past the limit.
    text = Cut("\r" + fake + ": " + text);
  }
  std::string line = std::string(command) + " ";
  // Text starting with a control byte, such as the carriage return of the fake name, is sent in
  // quotes. The unsigned cast keeps bytes of 0x80 and above from passing as negative numbers below
  // 32.
  if (!text.empty() && static_cast<unsigned char>(text[0]) < 32) line += "\"" + text + "\"";
  else line += text;
  CL_SendStringCmd(line.c_str());
}

void Say_f() { Say(false); }
void SayTeam_f() { Say(true); }

}  // namespace

tp_clock_t tp_clock = SystemClock;

void TP_Init() {
  // Runs before anything is registered and also drops tp_find_point, so that callback has to be
  // installed after TP_Init.
  TP_Reset();
  for (cvar_t* v : TP_VARS) Cvar_Register(v);
  Cmd_AddCommand("macrolist", TP_MacroList_f);
  Cmd_AddCommand("loadloc", TP_LoadLoc_f);
  // An existing say or say_team command is left in place, so whoever registers first keeps it.
  if (!Cmd_Exists("say")) Cmd_AddCommand("say", Say_f);
  if (!Cmd_Exists("say_team")) Cmd_AddCommand("say_team", SayTeam_f);
  Cmd_SetMacroLookup(TP_MacroString);
}

// Puts the system clock back and removes the point finder, so a replacement for either must be set
// again after each reset.
void TP_Reset() {
  tp_events = tp_events_t{};
  tp_find_point = nullptr;
  tp_clock = SystemClock;
  TP_ClearLocations();
}

// Matches the start of the text without regard to case and sets length to the characters used:
// "healthy" matches "health" with length 6 and leaves the "y" to the caller. With no match the
// length is 0 and the result null. The value lies in the shared buffer and lasts until the next
// macro.
const char* TP_MacroString(const char* text, int* length) {
  for (const macro_t& m : MACROS) {
    const size_t n = std::strlen(m.name);
    if (Str_CompareNoCaseN(text, m.name, n) != 0) continue;
    *length = static_cast<int>(n);
    macro_buf[0] = 0;
    return m.value();
  }
  *length = 0;
  return nullptr;
}

int TP_NumMacros() { return static_cast<int>(sizeof MACROS / sizeof MACROS[0]); }

const char* TP_MacroName(int i) { return i >= 0 && i < TP_NumMacros() ? MACROS[i].name : nullptr; }

std::string TP_ParseMacroString(const char* text) {
  if (cl_parseSay.value == 0) return text;
  std::string out;
  std::string value;
  for (const char* s = text; *s;) {
    // The tests run left to right and stop at a zero byte, so nothing past the end of a text such
    // as "%[" is read. BracketCode comes before the plain codes; if it refuses the letter, the
    // percent sign is copied like any other character.
    if (s[0] == '%' && s[1] == '[' && s[2] && s[3] == ']' && BracketCode(s[2], &value)) {
      out += value;
      s += 4;
    } else if (s[0] == '%' && s[1] && PercentCode(s[1], &value)) {
      // Values go straight to the output and are not scanned again, so a percent sign within one
      // stays as it is.
      out += value;
      s += 2;
    } else {
      // An unknown code loses only its percent sign to this step and scanning resumes at the next
      // character: "%%h" gives a percent sign followed by the health.
      out += *s++;
    }
    // Checked after every step, so the string overshoots by at most one value before it is cut.
    if (out.size() > MAX_MACRO_STRING - 1) {
      // Cut rather than end the program: the text may come from the server.
      Com_Print("TP_ParseMacroString: macro string length > MAX_MACRO_STRING, cut\n");
      out.resize(MAX_MACRO_STRING - 1);
      break;
    }
  }
  return out;
}

std::string TP_ParseFunChars(const char* text, bool keep_carets) {
  if (cl_parseFunChars.value == 0) return text;
  std::string out;
  for (const char* s = text; *s;) {
    if (s[0] == '$' && s[1] == 'x') {
      // The second digit is read only if the first is valid, which keeps the read inside a text
      // that ends after "$x".
      const int hi = HexDigit(s[2]), lo = hi >= 0 ? HexDigit(s[3]) : -1;
      if (lo >= 0) {
        const int c = hi * 16 + lo;
        // "$x41" gives 4 * 16 + 1 = 65, the letter A. "$x00" becomes a space, because a zero byte
        // would end the text for anything reading it as a C string.
        out += static_cast<char>(c ? c : ' ');
        s += 4;
        continue;
      }
    } else if (s[0] == '$') {
      const int c = FunChar(s[1]);
      if (c >= 0) {
        out += static_cast<char>(c);
        s += 2;
        continue;
      }
    } else if (!keep_carets && s[0] == '^' && s[1] && s[1] != ' ') {
      // Sets the high bit of the next character, so "^a" turns 0x61 into 0xE1. A caret before a
      // space or at the end stays a plain caret.
      out += static_cast<char>(s[1] | 0x80);
      s += 2;
      continue;
    }
    // Reached by ordinary characters and by codes that did not parse; only the first character of
    // a bad code is copied before scanning goes on.
    out += *s++;
  }
  return out;
}

const char* TP_PlayerName() { return cl.players[cl.playernum].name; }

const char* TP_PlayerTeam() { return cl.players[cl.playernum].team; }

// Takes the lowest occupied slot that is neither the own player nor a spectator, so with several
// opponents, or with teammates, it is simply the first other player. Empty when there is none.
const char* TP_EnemyName() {
  for (int i = 0; i < MAX_CLIENTS; ++i) {
    const player_info_t& p = cl.players[i];
    if (i != cl.playernum && p.name[0] && !p.spectator) return p.name;
  }
  return "";
}

const char* TP_EnemyTeam() {
  for (int i = 0; i < MAX_CLIENTS; ++i) {
    const player_info_t& p = cl.players[i];
    // Teams are compared exactly, case included. An enemy without a team also matches if the own
    // team is set, and the result is then empty.
    if (i != cl.playernum && p.name[0] && !p.spectator && std::strcmp(p.team, TP_PlayerTeam()) != 0) return p.team;
  }
  return "";
}

// Counts the own player too, unless spectating; an empty name marks a free slot.
int TP_CountPlayers() {
  int n = 0;
  for (const player_info_t& p : cl.players)
    if (p.name[0] && !p.spectator) ++n;
  return n;
}

// Points into the variable's own string, so copy it if it must outlive a change of map name.
const char* TP_MapName() { return mapname.string.c_str(); }
