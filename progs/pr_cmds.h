// The builtin table and the builtins that need no game server: maths and
// vectors, strings with the shared temporary buffer and the zone strings,
// console variables and commands, entity searches over the edict block,
// printing, and the extension query.
//
// The table has one entry per builtin number up to the largest extension
// number; every number without a service is PF_Fixme. It is built once;
// the game server then adds the services that reach the world, the clients
// and the messages (PR_DefineBuiltin) and hands the table to the
// interpreter (PR_SetBuiltins).
//
// Strings the builtins return live in engine buffers registered as known
// strings. The temporary buffer is one 512-byte buffer shared by ftos,
// vtos, etos, cvar_string, strcat and substr: each result is valid until
// the next of these calls. Zone strings are private copies in the known
// strings' zone slots, freed by strunzone or at the next level spawn.
#pragma once

#include "progs/progs.h"

constexpr int PR_NUM_BUILTINS = 23052;  // the largest builtin number (setinfo) + 1
constexpr int PR_TEMPSTRING_SIZE = 512;
constexpr int PR_MAX_ZONE_STRINGS = MAX_PRSTR - PR_ZONE_FIRST;

// Builds the table (only the first call does anything) and registers it
// with the interpreter.
void PR_InitBuiltins();
// Sets builtin n (0 < n < PR_NUM_BUILTINS) of the table.
void PR_DefineBuiltin(int n, builtin_t fn);
// The service of builtin n; PF_Fixme for numbers outside the table.
builtin_t PR_Builtin(int n);

// A builtin's arguments (parameter i) and result. Entity values and string
// references are checked: a bad one is a run-time error.
inline float PF_ArgFloat(int i) { return PR_Parm(i).f; }
inline int32_t PF_ArgInt(int i) { return PR_Parm(i).i; }
inline float* PF_ArgVector(int i) { return &PR_Parm(i).f; }
inline const char* PF_ArgString(int i) { return PR_GetString(PR_Parm(i).i); }
inline edict_t* PF_ArgEdict(int i) { return PR_CheckEdict(PR_Parm(i).i); }
inline edict_t* PF_SelfEdict() { return PR_CheckEdict(PR_GlobalInt(GLOBAL_SELF)); }
inline void PF_ReturnFloat(float f) { PR_Float(OFS_RETURN) = f; }
inline void PF_ReturnInt(int32_t i) { PR_Int(OFS_RETURN) = i; }
inline void PF_ReturnVector(const float* v) {
  for (int k = 0; k < 3; ++k) PR_Vector(OFS_RETURN)[k] = v[k];
}
inline void PF_ReturnEdict(edict_t* e) { PR_Int(OFS_RETURN) = ED_ToProg(e); }
// Registers engine text (a buffer with a fixed address) as a known string.
inline void PF_ReturnString(const char* s) { PR_Int(OFS_RETURN) = PR_SetString(s); }

// Runtime error "unimplemented builtin".
void PF_Fixme();

// The builtin's arguments from first on, concatenated (at most 1023
// characters), in a static buffer that the next call overwrites.
const char* PF_VarString(int first);
// Copies text (at most 511 characters) into the temporary buffer and
// returns its reference.
string_t PF_TempString(const char* text);

// Frees every zone string (the level spawn does this).
void PR_FreeZoneStrings();
// Zone slots in use.
int PR_ZoneStringsInUse();

// Turns self's yaw toward its ideal_yaw by at most yaw_speed (builtin 49;
// the monster moves of the server use it too).
void PF_changeyaw();

// Supported extension names, as checkextension compares them.
bool PR_ExtensionSupported(const char* name);
