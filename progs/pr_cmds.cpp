// The builtin table and the builtins that need no game server (see
// pr_cmds.h). Every builtin reads its arguments from the parameter cells
// and leaves its result in OFS_RETURN; whatever the program hands over
// (entity values, field offsets, string references) is checked before use,
// and a bad one is a run-time error, never a crash.
#include "progs/pr_cmds.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/host.h"
#include "core/mathlib.h"
#include "core/sys.h"

namespace {

// Programs call builtins by number through this table. PR_InitBuiltins fills it from
// PROGS_BUILTINS and registers it; PR_DefineBuiltin then adds or replaces entries, and must come
// second because the first fill resets every entry. Most text results pass through one shared
// buffer, so the next such result overwrites the last. Text that must outlive that is copied by
// PF_strzone into slots that stay taken until PF_strunzone or PR_FreeZoneStrings releases them.
builtin_t builtin_table[PR_NUM_BUILTINS];
bool builtins_built;

char temp_string[PR_TEMPSTRING_SIZE];
// A stable copy of each token for argv: the tokenizer's own storage moves
// when it tokenizes again, and every new address would take another entry
// of the known-strings table.
char argv_text[MAX_ARGS][MAX_COM_TOKEN];
// Entry slot - PR_ZONE_FIRST owns the text pr_knownstrings[slot] points to. Changing a string
// while its slot is taken could move its storage and leave that pointer dangling.
std::string zone_text[PR_MAX_ZONE_STRINGS];

constexpr double RAD_TO_DEG = 180.0 / M_PI_D;

// Whole numbers of the int range print as integers.
bool IsIntegral(float f) { return f == std::floor(f) && f > -2147483904.0f && f < 2147483648.0f; }

// ------------------------------------------------------------ maths and vectors

void PF_makevectors() {
  // The three results go straight into the program's globals, not the return cell. PF_aim later
  // reads the forward one.
  AngleVectors(PF_ArgVector(0), PR_GlobalVector(GLOBAL_V_FORWARD), PR_GlobalVector(GLOBAL_V_RIGHT),
               PR_GlobalVector(GLOBAL_V_UP));
}

void PF_break() { PR_RunError("break statement"); }

// Keeping 15 bits gives the same 32768 steps whatever RAND_MAX is. Both ends can occur: 32767 /
// 32767 is exactly 1.
float RandomUnit() { return static_cast<float>(std::rand() & 0x7FFF) / 32767.0f; }

void PF_random() { PF_ReturnFloat(RandomUnit()); }

// Squares are summed in double because a float square overflows early: 1e20 squared does not fit a
// float.
double Length(const float* v) {
  return std::sqrt(static_cast<double>(v[0]) * v[0] + static_cast<double>(v[1]) * v[1] +
                   static_cast<double>(v[2]) * v[2]);
}

void PF_normalize() {
  const float* v = PF_ArgVector(0);
  double len = Length(v);
  vec3_t out = {0, 0, 0};
  // A zero vector stays zero instead of being divided by zero.
  if (len != 0)
    for (int i = 0; i < 3; ++i) out[i] = static_cast<float>(v[i] / len);
  PF_ReturnVector(out);
}

void PF_vlen() { PF_ReturnFloat(static_cast<float>(Length(PF_ArgVector(0)))); }

float YawOf(const float* v) {
  // A vertical or zero vector has no heading, so its yaw is set to 0.
  if (v[0] == 0 && v[1] == 0) return 0;
  double yaw = std::atan2(static_cast<double>(v[1]), static_cast<double>(v[0])) * RAD_TO_DEG;
  // atan2 answers from -180 to 180; this moves it to 0 to 360. For (0, -1) it gives -90, which
  // becomes 270.
  if (yaw < 0) yaw += 360;
  return static_cast<float>(yaw);
}

void PF_vectoyaw() { PF_ReturnFloat(YawOf(PF_ArgVector(0))); }

void PF_vectoangles() {
  const float* v = PF_ArgVector(0);
  vec3_t out = {0, 0, 0};
  // With no horizontal part the pitch is straight up or down; the zero vector takes the 270 branch
  // too.
  if (v[0] == 0 && v[1] == 0) {
    out[PITCH] = v[2] > 0 ? 90 : 270;
  } else {
    out[YAW] = YawOf(v);
    double forward = std::sqrt(static_cast<double>(v[0]) * v[0] + static_cast<double>(v[1]) * v[1]);
    double pitch = std::atan2(static_cast<double>(v[2]), forward) * RAD_TO_DEG;
    // Upward is positive here: (1, 0, 1) gives 45, and (1, 0, -1) gives -45, stored as 315.
    if (pitch < 0) pitch += 360;
    out[PITCH] = static_cast<float>(pitch);
  }
  PF_ReturnVector(out);
}

// Half away from zero.
void PF_rint() { PF_ReturnFloat(std::round(PF_ArgFloat(0))); }
void PF_floor() { PF_ReturnFloat(std::floor(PF_ArgFloat(0))); }
void PF_ceil() { PF_ReturnFloat(std::ceil(PF_ArgFloat(0))); }
void PF_fabs() { PF_ReturnFloat(std::fabs(PF_ArgFloat(0))); }
void PF_sin() { PF_ReturnFloat(std::sin(PF_ArgFloat(0))); }
void PF_cos() { PF_ReturnFloat(std::cos(PF_ArgFloat(0))); }
void PF_sqrt() { PF_ReturnFloat(std::sqrt(PF_ArgFloat(0))); }
void PF_pow() { PF_ReturnFloat(std::pow(PF_ArgFloat(0), PF_ArgFloat(1))); }

// Arguments are ignored: the result is whatever forward vector the globals hold, so it depends on
// the last PF_makevectors.
void PF_aim() { PF_ReturnVector(PR_GlobalVector(GLOBAL_V_FORWARD)); }

// Draws points in the cube from -1 to 1 and redraws those on or outside the unit sphere, so no
// direction is favoured. The result is shorter than 1 and is not normalized. About two draws are
// needed on average.
void PF_randomvec() {
  vec3_t v;
  do {
    for (float& c : v) c = static_cast<float>(std::rand() & 0x7FFF) * 2.0f / 32767.0f - 1.0f;
  } while (DotProduct(v, v) >= 1);
  PF_ReturnVector(v);
}

// Takes as many arguments as the call passed; with none the answer is 0.
void PF_min() {
  float m = pr_argc > 0 ? PF_ArgFloat(0) : 0;
  for (int i = 1; i < pr_argc; ++i)
    if (PF_ArgFloat(i) < m) m = PF_ArgFloat(i);
  PF_ReturnFloat(m);
}

void PF_max() {
  float m = pr_argc > 0 ? PF_ArgFloat(0) : 0;
  for (int i = 1; i < pr_argc; ++i)
    if (PF_ArgFloat(i) > m) m = PF_ArgFloat(i);
  PF_ReturnFloat(m);
}

void PF_bound() {
  float lo = PF_ArgFloat(0), v = PF_ArgFloat(1), hi = PF_ArgFloat(2);
  // An empty or reversed range answers lo: bounds 5 and 3 give 5 whatever the value.
  if (hi <= lo) PF_ReturnFloat(lo);
  else PF_ReturnFloat(v < lo ? lo : v > hi ? hi : v);
}

// ------------------------------------------------------------ entities

void PF_spawn() { PF_ReturnEdict(ED_Alloc()); }

// The world and the client entities belong to the engine.
void PF_remove() {
  edict_t* e = PF_ArgEdict(0);
  // Numbers 0 to ED_MAX_CLIENTS are passed over silently, so the program runs on.
  if (NUM_FOR_EDICT(e) <= ED_MAX_CLIENTS) return;
  ED_Free(e);
}

// The search begins after the given entity, so a program starts from the world and passes each
// result back in to get the next. The world as a result means the end.
void PF_Find() {
  int start = NUM_FOR_EDICT(PF_ArgEdict(0));
  int field = PR_CheckField(PF_ArgInt(1), 1);
  const char* match = PR_TryGetString(PF_ArgInt(2));
  if (!match) PR_RunError("PF_Find: bad search string");
  for (int n = start + 1; n < num_edicts; ++n) {
    edict_t* e = EDICT_NUM(n);
    if (!e->inuse) continue;
    int32_t s = ED_Int(e, field);
    // A reference of 0 is skipped before any comparison, so such a field does not match even an
    // empty search text.
    if (!s) continue;
    // A field holding no valid text matches nothing.
    const char* text = PR_TryGetString(s);
    if (text && std::strcmp(text, match) == 0) {
      PF_ReturnEdict(e);
      return;
    }
  }
  PF_ReturnEdict(EDICT_NUM(0));
}

void PF_nextent() {
  for (int n = NUM_FOR_EDICT(PF_ArgEdict(0)) + 1; n < num_edicts; ++n) {
    edict_t* e = EDICT_NUM(n);
    // Client entities are returned even when not in use, so a walk meets each client slot; higher
    // numbers must be in use. The world marks the end here too.
    if (e->inuse || n <= ED_MAX_CLIENTS) {
      PF_ReturnEdict(e);
      return;
    }
  }
  PF_ReturnEdict(EDICT_NUM(0));
}

void PF_etos() {
  char text[32];
  Str_FormatTo(text, sizeof text, "entity %i", NUM_FOR_EDICT(PF_ArgEdict(0)));
  PF_ReturnInt(PF_TempString(text));
}

// ------------------------------------------------------------ printing and errors

void PF_dprint() { Com_Print("%s", PF_VarString(0)); }

// error and objerror: the message names the function that called the builtin.
[[noreturn]] void ProgramError(bool object) {
  // With no function running there is no name to report, and the message goes out with an empty
  // one.
  const char* fname = pr_xfunction ? PR_TryGetString(pr_xfunction->s_name) : nullptr;
  Com_Print("======%s ERROR in %s:\n%s\n", object ? "OBJECT" : "SERVER", fname ? fname : "", PF_VarString(0));
  // A self that is no valid entity skips the listing, but the error is still raised. The listing
  // comes before the free so that it shows the fields as they were at the failure.
  edict_t* self = ED_FromProg(PR_GlobalInt(GLOBAL_SELF));
  if (self) {
    ED_Print(self);
    if (object) ED_Free(self);
  }
  Host_Error("Program error");
}

void PF_error() { ProgramError(false); }
void PF_objerror() { ProgramError(true); }

void PF_coredump() {
  // Does nothing unless a server is active.
  if (!pr_engine.ServerActive()) return;
  // The listing is the `edicts` command's.
  if (cmd_function_t* c = Cmd_FindCommand("edicts"); c && c->function) c->function();
}

void PF_traceon() { pr_trace = true; }
void PF_traceoff() { pr_trace = false; }

void PF_eprint() {
  edict_t* e = PF_ArgEdict(0);
  Com_Print("\n EDICT %i:\n", NUM_FOR_EDICT(e));
  ED_Print(e);
}

// ------------------------------------------------------------ text

void PF_ftos() {
  float v = PF_ArgFloat(0);
  char text[64];
  // The range test in IsIntegral keeps the cast to int defined: 100 prints as 100, while 0.5, NaN
  // and 2147483648 go to Str_FloatText. Its lower bound is the float just below -2147483648, so
  // that value still counts as an integer.
  if (IsIntegral(v)) Str_FormatTo(text, sizeof text, "%d", static_cast<int>(v));
  else Str_Copy(text, Str_FloatText(v));
  PF_ReturnInt(PF_TempString(text));
}

void PF_vtos() {
  const float* v = PF_ArgVector(0);
  char text[128];
  // Each number is padded to five characters with one decimal, so 1, 0, -20.5 becomes '  1.0   0.0
  // -20.5'. PF_stov can read this form back, to that one decimal.
  Str_FormatTo(text, sizeof text, "'%5.1f %5.1f %5.1f'", static_cast<double>(v[0]), static_cast<double>(v[1]),
               static_cast<double>(v[2]));
  PF_ReturnInt(PF_TempString(text));
}

void PF_stof() { PF_ReturnFloat(static_cast<float>(std::atof(PF_ArgString(0)))); }

void PF_strlen() { PF_ReturnFloat(static_cast<float>(std::strlen(PF_ArgString(0)))); }

void PF_strcat() { PF_ReturnInt(PF_TempString(PF_VarString(0))); }

void PF_substr() {
  const char* s = PF_ArgString(0);
  int start = PR_FloatToInt(PF_ArgFloat(1));
  int length = PR_FloatToInt(PF_ArgFloat(2));
  // A negative start ends the program with an error, while a start past the end or a length of 0
  // or less just gives string reference 0.
  if (start < 0) Host_Error("PF_substr: start < 0");
  int total = static_cast<int>(std::strlen(s));
  if (length <= 0 || start >= total) {
    PF_ReturnInt(0);
    return;
  }
  // Clamped before the + 1 below, so a huge length can neither overflow the int nor run past the
  // buffer.
  if (length > PR_TEMPSTRING_SIZE - 1) length = PR_TEMPSTRING_SIZE - 1;
  // The source may itself be temp_string, from an earlier text result, so the part is cut out here
  // before PF_TempString overwrites that buffer.
  char text[PR_TEMPSTRING_SIZE];
  Str_Copy(text, s + start, static_cast<size_t>(length) + 1);
  PF_ReturnInt(PF_TempString(text));
}

void PF_stov() {
  const char* s = PF_ArgString(0);
  vec3_t v = {0, 0, 0};
  if (*s == '\'') ++s;
  for (int i = 0; i < 3; ++i) {
    while (*s == ' ' || *s == '\t') ++s;
    // The quotes are optional and missing numbers stay 0: '4 5' gives 4, 5, 0.
    if (!*s || *s == '\'') break;
    // atof gives 0 for a word that is no number, and the loop below skips the whole word, so "1 x
    // 3" gives 1, 0, 3.
    v[i] = static_cast<float>(std::atof(s));
    while (*s && *s != ' ' && *s != '\t' && *s != '\'') ++s;
  }
  PF_ReturnVector(v);
}

// A free slot points at pr_strings rather than null. The mark is tied to the current pr_strings:
// once that changes, PR_FreeZoneStrings must run before old slots count as free again.
bool ZoneSlotFree(int slot) { return pr_knownstrings[slot] == pr_strings; }

// Takes the first free slot and returns its number negated as the string reference. Running out of
// slots is an error, so programs must give strings back with PF_strunzone.
void PF_strzone() {
  const char* s = pr_argc > 0 ? PF_ArgString(0) : "";
  for (int slot = PR_ZONE_FIRST; slot < MAX_PRSTR; ++slot) {
    if (!ZoneSlotFree(slot)) continue;
    std::string& copy = zone_text[slot - PR_ZONE_FIRST];
    copy = s;
    // Taken after the assignment, which may move the string's storage.
    pr_knownstrings[slot] = copy.c_str();
    PF_ReturnInt(-slot);
    return;
  }
  Host_Error("PF_strzone: no free strings");
}

void PF_strunzone() {
  int32_t ref = PF_ArgInt(0);
  // Zone references run from -PR_ZONE_FIRST down to -(MAX_PRSTR - 1). Anything above is program
  // text or another known string, which must not be released here.
  if (ref >= -(PR_ZONE_FIRST - 1)) Host_Error("PF_strunzone: not a dynamic string");
  if (ref < -(MAX_PRSTR - 1)) Host_Error("PF_strunzone: bad string");
  int slot = -ref;
  // Releasing the same reference twice is harmless as long as the slot has not been handed out
  // again.
  if (ZoneSlotFree(slot)) return;
  pr_knownstrings[slot] = pr_strings;
  zone_text[slot - PR_ZONE_FIRST].clear();
}

// ------------------------------------------------------------ console variables and commands

// A name that is no variable may be an alias whose text names one.
cvar_t* FindVarOrAlias(const char* name) {
  // A variable wins over an alias of the same name. Only one step is followed: the alias text must
  // itself be a variable's name, not another alias.
  if (cvar_t* v = Cvar_FindVar(name)) return v;
  const char* alias = Cmd_AliasString(name);
  return alias ? Cvar_FindVar(alias) : nullptr;
}

void PF_cvar() {
  const char* name = PF_ArgString(0);
  // Answered without looking for a variable: programs read this name to learn whether they may
  // call checkextension.
  if (Str_CompareNoCase(name, "pr_checkextension") == 0) {
    PF_ReturnFloat(1);
    return;
  }
  cvar_t* v = FindVarOrAlias(name);
  // An unknown name reads as 0, just like a variable set to 0.
  PF_ReturnFloat(v ? v->value : 0);
}

void PF_cvar_set() {
  const char* name = PF_ArgString(0);
  const char* value = PF_ArgString(1);
  cvar_t* v = FindVarOrAlias(name);
  if (!v) {
    Com_DevPrint("PF_cvar_set: variable %s not found\n", name);
    return;
  }
  Cvar_Set(v, value);
}

void PF_cvar_string() {
  // Looks up variables only, with no alias step; an unknown name gives string reference 0.
  cvar_t* v = Cvar_FindVar(PF_ArgString(0));
  PF_ReturnInt(v ? PF_TempString(v->string.c_str()) : 0);
}

void PF_localcmd() {
  const char* text = PF_ArgString(0);
  // Older programs restart the level this way; it means the current map.
  if (pr_xn_layout && std::strcmp(text, "restart\n") == 0) {
    Cbuf_AddText(Str_Format("map %s\n", mapname.string.c_str()));
    return;
  }
  // The text is only added to the command buffer, so its effect is not there yet when the builtin
  // returns.
  Cbuf_AddText(text);
}

// The tokens go into the command module's own argument list. PF_argc and PF_argv read that list,
// so they must be called before anything else tokenizes.
void PF_tokenize() {
  Cmd_TokenizeString(PF_ArgString(0));
  PF_ReturnFloat(static_cast<float>(Cmd_Argc()));
}

void PF_argc() { PF_ReturnFloat(static_cast<float>(Cmd_Argc())); }

void PF_argv() {
  int n = PR_FloatToInt(PF_ArgFloat(0));
  // The MAX_ARGS test guards argv_text, which has only that many rows.
  if (n < 0 || n >= Cmd_Argc() || n >= MAX_ARGS) {
    PF_ReturnString("");
    return;
  }
  // Each index has its own row, so tokens 0 and 1 can be held together; asking for the same index
  // again overwrites its text.
  Str_Copy(argv_text[n], Cmd_Argv(n));
  PF_ReturnString(argv_text[n]);
}

// Loads nothing and hands the name back unchanged.
void PF_precache_file() { PF_ReturnInt(PF_ArgInt(0)); }

// ------------------------------------------------------------ extensions

constexpr const char* EXTENSIONS[] = {
    "DP_CON_SET",         "DP_HALFLIFE_MAP_CVAR", "DP_QC_CVAR_STRING", "DP_QC_ETOS",       "DP_QC_MINMAXBOUND",
    "DP_QC_RANDOMVEC",    "DP_QC_SINCOSSQRTPOW",  "DP_QC_TRACEBOX",    "VSG_CVARSTRING",   "TX_CLIENTCOMMAND",
    "TX_INPUTBUTTONS",    "TX_ITEMS2",            "TX_MOVETYPE_NOCLIP", "TX_MOVETYPE_FLY", "TX_MOVETYPE_NONE",
    "TX_PAUSE",           "TX_QC_PARTICLE",       "TX_QC_STRINGS",     "TX_QC_TOKENIZE",   "TX_SOUNDTOCLIENT",
    "TX_TESTBOT",
};

void PF_checkextension() {
  const char* name = PF_ArgString(0);
  // Only the exact spelling turns on the hooks the server calls.
  if (std::strcmp(name, "TX_CLIENTCOMMAND") == 0) pr_ext_clientcommand = true;
  else if (std::strcmp(name, "TX_CONSOLECOMMAND") == 0) pr_ext_consolecommand = true;
  else if (std::strcmp(name, "TX_PAUSE") == 0) pr_ext_pause = true;
  // The answer ignores case, so "tx_pause" gets 1 but leaves the pause hook off.
  PF_ReturnFloat(PR_ExtensionSupported(name) ? 1 : 0);
}

// ------------------------------------------------------------ the table

struct builtin_entry_t {
  int number;
  builtin_t fn;
};

// The numbers are those programs call, so an entry must keep its own. Each must be below
// PR_NUM_BUILTINS, because the fill does not check. PF_precache_file and PF_cvar_string answer to
// two numbers each. Numbers left out, such as 2, stay PF_Fixme until PR_DefineBuiltin sets them.
constexpr builtin_entry_t PROGS_BUILTINS[] = {
    {1, PF_makevectors}, {6, PF_break},       {7, PF_random},       {9, PF_normalize},   {10, PF_error},
    {11, PF_objerror},   {12, PF_vlen},       {13, PF_vectoyaw},    {14, PF_spawn},      {15, PF_remove},
    {18, PF_Find},       {25, PF_dprint},     {26, PF_ftos},        {27, PF_vtos},       {28, PF_coredump},
    {29, PF_traceon},    {30, PF_traceoff},   {31, PF_eprint},      {36, PF_rint},       {37, PF_floor},
    {38, PF_ceil},       {43, PF_fabs},       {44, PF_aim},         {45, PF_cvar},       {46, PF_localcmd},
    {47, PF_nextent},    {49, PF_changeyaw},  {51, PF_vectoangles}, {60, PF_sin},        {61, PF_cos},
    {62, PF_sqrt},       {65, PF_etos},       {68, PF_precache_file}, {72, PF_cvar_set}, {77, PF_precache_file},
    {81, PF_stof},       {84, PF_tokenize},   {85, PF_argc},        {86, PF_argv},       {91, PF_randomvec},
    {94, PF_min},        {95, PF_max},        {96, PF_bound},       {97, PF_pow},        {99, PF_checkextension},
    {103, PF_cvar_string}, {114, PF_strlen},  {115, PF_strcat},     {116, PF_substr},    {117, PF_stov},
    {118, PF_strzone},   {119, PF_strunzone}, {448, PF_cvar_string},
};

}  // namespace

// Fills unused entries, so calling one is a run-time error and not a jump through null.
void PF_Fixme() { PR_RunError("unimplemented builtin"); }

void PR_InitBuiltins() {
  // Done once, so a later call keeps what PR_DefineBuiltin has put in.
  if (!builtins_built) {
    for (builtin_t& b : builtin_table) b = PF_Fixme;
    for (const auto& e : PROGS_BUILTINS) builtin_table[e.number] = e.fn;
    builtins_built = true;
  }
  PR_SetBuiltins(builtin_table, PR_NUM_BUILTINS);
}

void PR_DefineBuiltin(int n, builtin_t fn) {
  // Number 0 is refused, so that entry stays PF_Fixme. A null fn puts PF_Fixme back.
  if (n <= 0 || n >= PR_NUM_BUILTINS) Sys_Error("PR_DefineBuiltin: bad number %i", n);
  builtin_table[n] = fn ? fn : PF_Fixme;
}

builtin_t PR_Builtin(int n) {
  // Before the first fill the table may hold nulls, so PF_Fixme is answered for every number.
  if (n < 0 || n >= PR_NUM_BUILTINS || !builtins_built) return PF_Fixme;
  return builtin_table[n];
}

// Joins the arguments from first on. The result is a static buffer, valid until the next call.
const char* PF_VarString(int first) {
  static char out[1024];
  out[0] = 0;
  for (int i = first; i < pr_argc; ++i) Str_Append(out, PF_ArgString(i));
  return out;
}

// The address is the same each time, so temporary strings take up no further known-strings
// entries. It also means references from earlier calls now read the new text.
string_t PF_TempString(const char* text) {
  Str_Copy(temp_string, text);
  return PR_SetString(temp_string);
}

// References still held by a program then read the start of pr_strings instead of freed text.
void PR_FreeZoneStrings() {
  for (int slot = PR_ZONE_FIRST; slot < MAX_PRSTR; ++slot) {
    pr_knownstrings[slot] = pr_strings;
    zone_text[slot - PR_ZONE_FIRST].clear();
  }
}

int PR_ZoneStringsInUse() {
  int n = 0;
  for (int slot = PR_ZONE_FIRST; slot < MAX_PRSTR; ++slot)
    if (!ZoneSlotFree(slot)) ++n;
  return n;
}

void PF_changeyaw() {
  edict_t* e = PF_SelfEdict();
  float current = anglemod(ED_Vector(e, FIELD_ANGLES)[YAW]);
  float ideal = ED_Float(e, FIELD_IDEAL_YAW);
  float speed = ED_Float(e, FIELD_YAW_SPEED);
  if (current == ideal) return;
  float move = ideal - current;
  if (ideal > current) {
    // Takes the shorter way round. From 350 to 10 the difference is -340, which becomes 20; from
    // 10 to 350 it is 340, which becomes -20.
    if (move >= 180) move -= 360;
  } else if (move <= -180) {
    move += 360;
  }
  if (move > 0) {
    // Limits one call to yaw_speed degrees: with speed 5, the turn from 350 to 10 stops at 355.
    if (move > speed) move = speed;
  } else if (move < -speed) {
    move = -speed;
  }
  // Wrapped again, since the step may cross 0 or 360: 358 + 5 is 363, which is 3.
  ED_Vector(e, FIELD_ANGLES)[YAW] = anglemod(current + move);
}

bool PR_ExtensionSupported(const char* name) {
  for (const char* ext : EXTENSIONS)
    if (Str_CompareNoCase(ext, name) == 0) return true;
  return false;
}
