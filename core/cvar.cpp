// Console variables: the registry, setting with flags and change hooks,
// temporary variables from start-up scripts, the configuration-file
// writer and the variable commands (set, seta, toggle, inc, cvarlist).
//
// Registered variables are their modules' static records; variables made
// by scripts are owned here. A script may set a name before its module
// registers it: the name then lives as a user-created variable, and the
// registration takes over its value and its archive marks. The registry is
// in constant-initialised globals, so registration works before Cvar_Init.
#include "core/cvar.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/common.h"
#include "core/host.h"
#include "core/text.h"

namespace {

// A variable created at run time and the strings it points into.
struct created_cvar_t {
  cvar_t var;
  std::string name;
  std::string default_string;
};
std::vector<std::unique_ptr<created_cvar_t>> created_vars;

cvar_t* cvar_vars = nullptr;
cvar_t* cvar_hash[CMD_HASH_SIZE];

// One global mark: a hook that sets a variable never re-enters any hook.
bool hook_running = false;

cvar_info_hook_t userinfo_hook = nullptr;
cvar_info_hook_t serverinfo_hook = nullptr;

// Each registered record with the flags it was declared with: registration
// adopts the archive marks of an earlier script setting, which a reset
// must take back off the module's static record.
struct declared_t {
  cvar_t* var;
  int flags;
};
std::vector<declared_t> declared_flags;

// A registration keeps at most this much of the value a script set earlier.
constexpr size_t MAX_ADOPTED_VALUE = 511;

void Link(cvar_t* var) {
  const int h = Cmd_HashKey(var->name);
  var->hash_next = cvar_hash[h];
  cvar_hash[h] = var;
  var->next = cvar_vars;
  cvar_vars = var;
}

void Unlink(cvar_t* var) {
  for (cvar_t** p = &cvar_hash[Cmd_HashKey(var->name)]; *p; p = &(*p)->hash_next)
    if (*p == var) {
      *p = var->hash_next;
      break;
    }
  for (cvar_t** p = &cvar_vars; *p; p = &(*p)->next)
    if (*p == var) {
      *p = var->next;
      break;
    }
  var->hash_next = var->next = nullptr;
}

void DeleteVar(cvar_t* var) {
  Unlink(var);
  if (!var->allocated) return;
  for (auto it = created_vars.begin(); it != created_vars.end(); ++it)
    if (&(*it)->var == var) {
      created_vars.erase(it);
      return;
    }
}

void Propagate(const cvar_t* var) {
  if ((var->flags & CVAR_SERVERINFO) && serverinfo_hook) serverinfo_hook(var->name, var->string.c_str());
  if ((var->flags & CVAR_USERINFO) && userinfo_hook) userinfo_hook(var->name, var->string.c_str());
}

struct HookMark {
  HookMark() { hook_running = true; }
  ~HookMark() { hook_running = false; }  // also when a hook ends in Host_Error
};

void SetCommand(bool archive) {
  if (Cmd_Argc() != 3) {
    Com_Print("usage: set <cvar> <value>\n");
    return;
  }
  const char* name = Cmd_Argv(1);
  if (cvar_t* var = Cvar_FindVar(name)) {
    Cvar_Set(var, Cmd_Argv(2));
    if (archive) var->flags |= CVAR_USER_ARCHIVE;
    return;
  }
  if (Cmd_Exists(name)) {
    Com_Print("\"%s\" is a command\n", name);
    return;
  }
  Cvar_Create(name, Cmd_Argv(2), archive ? CVAR_USER_ARCHIVE : 0);
}

void Cvar_Set_f() { SetCommand(false); }
void Cvar_SetA_f() { SetCommand(true); }

void Cvar_Toggle_f() {
  if (Cmd_Argc() != 2) {
    Com_Print("toggle <cvar> : toggle a cvar on/off\n");
    return;
  }
  cvar_t* var = Cvar_FindVar(Cmd_Argv(1));
  if (!var) {
    Com_Print("Unknown variable \"%s\"\n", Cmd_Argv(1));
    return;
  }
  Cvar_Set(var, var->value != 0 ? "0" : "1");
}

void Cvar_Inc_f() {
  const int c = Cmd_Argc();
  if (c != 2 && c != 3) {
    Com_Print("inc <cvar> [value]\n");
    return;
  }
  cvar_t* var = Cvar_FindVar(Cmd_Argv(1));
  if (!var) {
    Com_Print("Unknown variable \"%s\"\n", Cmd_Argv(1));
    return;
  }
  const float amount = c == 3 ? static_cast<float>(std::atof(Cmd_Argv(2))) : 1.0f;
  Cvar_SetValue(var, var->value + amount);
}

void Cvar_List_f() {
  const char* pattern = Cmd_Argc() > 1 ? Cmd_Argv(1) : nullptr;
  int count = 0;
  for (cvar_t* var = cvar_vars; var; var = var->next) {
    if (pattern && !Str_PatternMatch(pattern, var->name)) continue;
    Com_Print("%c%c%c %s\n", (var->flags & (CVAR_ARCHIVE | CVAR_USER_ARCHIVE)) ? '*' : ' ',
              (var->flags & CVAR_USERINFO) ? 'u' : ' ', (var->flags & CVAR_SERVERINFO) ? 's' : ' ', var->name);
    ++count;
  }
  Com_Print("------------\n%d %svariables\n", count, pattern ? "matching " : "");
}

// One configuration line, or a notice when the name could not be read back.
void WriteLine(FILE* f, const char* prefix, const cvar_t* var) {
  if (!Cmd_ConfigSafeName(var->name)) {
    Com_Print("Not saving variable \"%s\": its name is not a plain word\n", var->name);
    return;
  }
  std::fprintf(f, "%s%s \"%s\"\n", prefix, var->name, Cmd_ConfigSafeValue(var->string.c_str()).c_str());
}

}  // namespace

void Cvar_Reset() {
  for (cvar_t* var = cvar_vars; var;) {
    cvar_t* next = var->next;
    var->hash_next = var->next = nullptr;
    var = next;
  }
  cvar_vars = nullptr;
  std::fill(std::begin(cvar_hash), std::end(cvar_hash), nullptr);
  created_vars.clear();
  for (const declared_t& d : declared_flags) d.var->flags = d.flags;
  declared_flags.clear();
  hook_running = false;
  userinfo_hook = nullptr;
  serverinfo_hook = nullptr;
}

void Cvar_Init() {
  Cmd_AddCommand("set", Cvar_Set_f);
  Cmd_AddCommand("seta", Cvar_SetA_f);
  Cmd_AddCommand("toggle", Cvar_Toggle_f);
  Cmd_AddCommand("inc", Cvar_Inc_f);
  Cmd_AddCommand("cvarlist", Cvar_List_f);
}

cvar_t* Cvar_FindVar(const char* name) {
  if (!name) return nullptr;
  for (cvar_t* var = cvar_hash[Cmd_HashKey(name)]; var; var = var->hash_next)
    if (!Str_CompareNoCase(var->name, name)) return var;
  return nullptr;
}

float Cvar_VariableValue(const char* name) {
  const cvar_t* var = Cvar_FindVar(name);
  return var ? COM_Atof(var->string.c_str()) : 0;
}

const char* Cvar_VariableString(const char* name) {
  const cvar_t* var = Cvar_FindVar(name);
  return var ? var->string.c_str() : "";
}

void Cvar_Register(cvar_t* var) {
  if (std::none_of(declared_flags.begin(), declared_flags.end(), [var](const declared_t& d) { return d.var == var; }))
    declared_flags.push_back({var, var->flags});
  const bool read_only = var->flags & CVAR_ROM;
  std::string value = var->default_string ? var->default_string : "";
  if (cvar_t* found = Cvar_FindVar(var->name)) {
    if (!(found->flags & CVAR_USER_CREATED)) {
      if (found != var) Com_Print("Can't register variable %s, already defined\n", var->name);
      return;
    }
    var->flags |= found->flags & ~(CVAR_USER_CREATED | CVAR_TEMP);
    if (!read_only) value = found->string.substr(0, MAX_ADOPTED_VALUE);
    DeleteVar(found);
  }
  var->string = value;
  var->value = COM_Atof(var->string.c_str());
  var->allocated = false;
  Link(var);
  Propagate(var);
}

void Cvar_Set(cvar_t* var, const char* string) {
  if (!var) return;
  if (var->flags & CVAR_ROM) {
    Com_Print("\"%s\" is write protected\n", var->name);
    return;
  }
  if ((var->flags & CVAR_INIT) && host_initialized) return;
  // A copy: the text may be this variable's own string, or a buffer the
  // hook overwrites.
  const std::string text = string ? string : "";
  if (var->OnChange && !hook_running) {
    bool cancel = false;
    {
      HookMark mark;
      var->OnChange(var, text.c_str(), &cancel);
    }
    if (cancel) return;
  }
  var->string = text;
  var->value = COM_Atof(var->string.c_str());
  Propagate(var);
}

void Cvar_SetValue(cvar_t* var, float value) { Cvar_Set(var, Str_FloatText(value)); }

void Cvar_ForceSet(cvar_t* var, const char* string) {
  if (!var) return;
  const int rom = var->flags & CVAR_ROM;
  var->flags &= ~CVAR_ROM;
  Cvar_Set(var, string);
  var->flags |= rom;
}

cvar_t* Cvar_Create(const char* name, const char* string, int flags) {
  if (cvar_t* var = Cvar_FindVar(name)) {
    var->flags &= ~CVAR_TEMP;
    var->flags |= flags;
    return var;
  }
  auto r = std::make_unique<created_cvar_t>();
  r->name = name;
  r->default_string = string ? string : "";
  r->var.name = r->name.c_str();
  r->var.default_string = r->default_string.c_str();
  r->var.flags = flags | CVAR_USER_CREATED;
  r->var.string = r->default_string;
  r->var.value = COM_Atof(r->var.string.c_str());
  r->var.allocated = true;
  cvar_t* var = &r->var;
  created_vars.push_back(std::move(r));
  Link(var);
  return var;
}

bool Cvar_Delete(const char* name) {
  cvar_t* var = Cvar_FindVar(name);
  if (!var) return false;
  DeleteVar(var);
  return true;
}

bool Cvar_Command() {
  cvar_t* var = Cvar_FindVar(Cmd_Argv(0));
  if (!var) return false;
  if (Cmd_Argc() == 1) Com_Print("\"%s\" is \"%s\"\n", var->name, var->string.c_str());
  else Cvar_Set(var, Cmd_MakeArgs(1));
  return true;
}

void Cvar_WriteVariables(FILE* f) {
  for (const cvar_t* var = cvar_vars; var; var = var->next)
    if (var->flags & CVAR_ARCHIVE) WriteLine(f, "", var);
  for (const cvar_t* var = cvar_vars; var; var = var->next)
    if (var->flags & CVAR_USER_ARCHIVE) WriteLine(f, "seta ", var);
}

const char* Cvar_CompleteVariable(const char* partial) {
  if (!partial || !*partial) return nullptr;
  const size_t len = std::strlen(partial);
  for (const cvar_t* var = cvar_vars; var; var = var->next)
    if (!Str_CompareNoCase(partial, var->name)) return var->name;
  for (const cvar_t* var = cvar_vars; var; var = var->next)
    if (!Str_CompareNoCaseN(partial, var->name, len)) return var->name;
  return nullptr;
}

int Cvar_CompleteCountPossible(const char* partial) {
  if (!partial || !*partial) return 0;
  const size_t len = std::strlen(partial);
  int n = 0;
  for (const cvar_t* var = cvar_vars; var; var = var->next)
    if (!Str_CompareNoCaseN(partial, var->name, len)) ++n;
  return n;
}

bool Cvar_CreateTempVar() {
  Cvar_Create(Cmd_Argv(0), Cmd_MakeArgs(1), CVAR_TEMP);
  return true;
}

void Cvar_CleanUpTempVars() {
  for (cvar_t* var = cvar_vars; var;) {
    cvar_t* next = var->next;
    if (var->flags & CVAR_TEMP) DeleteVar(var);
    var = next;
  }
}

cvar_t* Cvar_First() { return cvar_vars; }
cvar_t* Cvar_Next(cvar_t* var) { return var ? var->next : nullptr; }

void Cvar_SetUserInfoHook(cvar_info_hook_t hook) { userinfo_hook = hook; }
void Cvar_SetServerInfoHook(cvar_info_hook_t hook) { serverinfo_hook = hook; }
