// Console variables: named strings with a cached number, flags that say
// where they are saved and who must hear of a change, and a change hook.
//
// Modules declare variables as static records and register them; scripts
// may name a variable before its module registers it, creating a temporary
// user variable whose value the registration takes over.
#pragma once

#include <cstdio>
#include <string>

constexpr int CVAR_ARCHIVE = 0x01;
constexpr int CVAR_USERINFO = 0x02;
constexpr int CVAR_SERVERINFO = 0x04;
constexpr int CVAR_ROM = 0x08;
constexpr int CVAR_INIT = 0x10;
constexpr int CVAR_USER_CREATED = 0x20;
constexpr int CVAR_USER_ARCHIVE = 0x40;
constexpr int CVAR_TEMP = 0x80;
// Holds a secret (a password): never expanded by $name.
constexpr int CVAR_SECRET = 0x100;

struct cvar_t;
// Called before a change; setting *cancel vetoes it.
using cvar_hook_t = void (*)(cvar_t* var, const char* string, bool* cancel);

struct cvar_t {
  cvar_t() = default;
  cvar_t(const char* name_, const char* default_, int flags_ = 0, cvar_hook_t hook = nullptr)
      : name(name_), default_string(default_), flags(flags_), OnChange(hook) {}
  cvar_t(const cvar_t&) = delete;
  cvar_t& operator=(const cvar_t&) = delete;

  const char* name = nullptr;
  const char* default_string = "";
  int flags = 0;
  cvar_hook_t OnChange = nullptr;
  // Filled in by registration or creation.
  std::string string;
  float value = 0;
  cvar_t* hash_next = nullptr;
  cvar_t* next = nullptr;
  bool allocated = false;  // created at run time; name and record are owned
};

void Cvar_Init();  // registers set, seta, toggle, inc, cvarlist
// Forgets every variable and both info hooks, as before the first
// registration; registered records get their declared flags back and take
// their defaults again when registered anew (tests restart the core).
void Cvar_Reset();

void Cvar_Register(cvar_t* var);
cvar_t* Cvar_FindVar(const char* name);
float Cvar_VariableValue(const char* name);
const char* Cvar_VariableString(const char* name);
void Cvar_Set(cvar_t* var, const char* string);
void Cvar_SetValue(cvar_t* var, float value);
void Cvar_ForceSet(cvar_t* var, const char* string);
cvar_t* Cvar_Create(const char* name, const char* string, int flags);
bool Cvar_Delete(const char* name);
// Print or set the variable named by Cmd_Argv(0); false when none.
bool Cvar_Command();
// Archived variables: "%s \"%s\"\n", then "seta %s \"%s\"\n" lines.
void Cvar_WriteVariables(FILE* f);
const char* Cvar_CompleteVariable(const char* partial);
int Cvar_CompleteCountPossible(const char* partial);
bool Cvar_CreateTempVar();
void Cvar_CleanUpTempVars();
cvar_t* Cvar_First();
cvar_t* Cvar_Next(cvar_t* var);

// Propagation of user-info and server-info changes (client and server set
// these when they start).
using cvar_info_hook_t = void (*)(const char* name, const char* string);
void Cvar_SetUserInfoHook(cvar_info_hook_t hook);
void Cvar_SetServerInfoHook(cvar_info_hook_t hook);
