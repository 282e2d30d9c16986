// Commands: the shared tokenizer, the command registry, aliases, legacy
// variable names, $ expansion, the dispatch of one command line and the
// commands of this module (exec, echo, alias, if, wait, ...).
//
// Dispatch order for a line: the client's server-command table (server
// buffer only), registered commands, variables, aliases, legacy names,
// temporary variables during start-up, and last the unknown-command
// message (never for server text).
//
// Registry records live in constant-initialised globals, so a module may
// register a command before Cmd_Init runs (the hunk registers `flush`
// first). Aliases and commands are kept newest first in a list and in
// CMD_HASH_SIZE hash chains; names compare case-insensitively.
#include "core/cmd.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/cvar.h"
#include "core/fs.h"
#include "core/host.h"
#include "core/hunk.h"
#include "core/text.h"

// Each COM_Parse call overwrites this buffer, so a caller must copy the token before asking for
// the next one; Cmd_TokenizeString copies it into cmd_argv.
char com_token[MAX_COM_TOKEN];

namespace {

// Owns the command records. The list and the hash chains hold raw pointers to them, so each record
// has its own heap allocation, which stays put when the vector grows.
std::vector<std::unique_ptr<cmd_function_t>> cmd_records;
cmd_function_t* cmd_functions = nullptr;
cmd_function_t* cmd_hash[CMD_HASH_SIZE];

// An alias and the strings its name and value point into.
struct alias_record_t {
  // Its name and value are raw pointers into the two strings below. Any change to those strings
  // must go through SetAlias, which sets the pointers again.
  cmdalias_t alias{};
  std::string name;
  std::string value;
};
std::vector<std::unique_ptr<alias_record_t>> alias_records;
cmdalias_t* cmd_alias = nullptr;
cmdalias_t* alias_hash[CMD_HASH_SIZE];

struct legacy_t {
  std::string oldname;
  std::string newname;  // empty: accepted and ignored
};
std::vector<legacy_t> legacy_names;

// Number of valid entries in cmd_argv. Slots past it still hold tokens of earlier lines, so reads
// must be bounded by this count, as Cmd_Argv does.
int cmd_argc = 0;
std::array<std::string, MAX_ARGS> cmd_argv;
std::string cmd_args;

cmd_macro_lookup_t macro_lookup = nullptr;
cmd_server_command_t server_command_handler = nullptr;
xcommand_t forward_to_server = nullptr;

cvar_t cl_warncmd{"cl_warncmd", "0"};

// Checked for registered commands. An alias called from a trigger has its text put back into the
// trigger buffer, so the commands inside it meet the same check.
constexpr const char* TRIGGER_WHITELIST[] = {
    "play", "playvol", "stopsound", "set",  "echo",   "say",        "say_team", "alias", "unalias",
    "msg_trigger", "inc", "bind",   "unbind", "record", "easyrecord", "stop",  "if",
};

bool WarningsOn() { return cl_warncmd.value != 0 || developer.value != 0; }

bool OnTriggerWhitelist(const char* name) {
  for (const char* allowed : TRIGGER_WHITELIST)
    if (!Str_CompareNoCase(allowed, name)) return true;
  return false;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The result points into the vector, so it holds only until the next Cmd_AddLegacyCommand or
// Cmd_Reset.
const legacy_t* FindLegacy(const char* name) {
  for (const legacy_t& l : legacy_names)
    if (!Str_CompareNoCase(l.oldname.c_str(), name)) return &l;
  return nullptr;
}

alias_record_t* AliasRecord(const cmdalias_t* a) {
  for (auto& r : alias_records)
    if (&r->alias == a) return r.get();
  return nullptr;
}

// Takes the alias out of its hash chain and the list, then erases the record that owns it. The
// name is needed to find the bucket, so the erase comes last; afterwards the pointer and its
// strings are gone. Walking pointers to links lets the head and a middle element be removed the
// same way.
void UnlinkAlias(cmdalias_t* a) {
  for (cmdalias_t** p = &alias_hash[Cmd_HashKey(a->name)]; *p; p = &(*p)->hash_next)
    if (*p == a) {
      *p = a->hash_next;
      break;
    }
  for (cmdalias_t** p = &cmd_alias; *p; p = &(*p)->next)
    if (*p == a) {
      *p = a->next;
      break;
    }
  for (auto it = alias_records.begin(); it != alias_records.end(); ++it)
    if (&(*it)->alias == a) {
      alias_records.erase(it);
      break;
    }
}

// The pointers are taken after both assignments because assigning may move a string's storage.
// Anything that still holds the old value pointer is stale after this.
void SetAlias(alias_record_t* r, const char* name, const std::string& value) {
  r->name = name;
  r->value = value;
  r->alias.name = r->name.data();
  r->alias.value = r->value.data();
}

int legacy_depth = 0;

// Runs a line that has already been expanded: substituted text, and the
// line a legacy name builds from it, is never expanded a second time.
void ExecuteExpanded(const char* line) {
  Cmd_TokenizeString(line);
  if (cmd_argc == 0) return;
  // Points into cmd_argv, so it is good only until something tokenizes another line.
  const char* name = cmd_argv[0].c_str();
  const bool from_server = cbuf_current == &cbuf_server;
  const bool from_trigger = cbuf_current == &cbuf_trigger;

  // A handler that returns false leaves the line to the ordinary dispatch below.
  if (from_server && server_command_handler && server_command_handler()) return;

  if (cmd_function_t* cmd = Cmd_FindCommand(name)) {
    if (from_trigger && !OnTriggerWhitelist(cmd->name)) {
      if (WarningsOn()) Com_Print("\"%s\" cannot be used in message triggers\n", name);
      return;
    }
    // A registered command without a function belongs to the server: it goes to the forwarding
    // hook, or is reported as not connected when no hook is set.
    if (cmd->function) cmd->function();
    else if (forward_to_server) forward_to_server();
    else Com_Print("Can't \"%s\", not connected\n", name);
    return;
  }

  // A lone "skill" runs the alias of that name instead of printing the variable.
  const bool skill_alias = cmd_argc == 1 && cmd_argv[0] == "skill" && Cmd_FindAlias("skill");
  // Variables come before aliases, so an alias named like a variable is not reached here, with
  // "skill" as the exception.
  if (!skill_alias && Cvar_Command()) return;

  if (cmdalias_t* a = Cmd_FindAlias(name)) {
    std::string text = a->value;
    // What the server sent, or defined earlier, runs under the server
    // buffer's rules, so its unknown words stay silent and its exec names
    // stay checked whoever calls it.
    if (from_server || a->server_value) {
      // The newline ends the alias's last command, which would otherwise run together with the
      // text already waiting in the buffer.
      text += '\n';
      Cbuf_InsertExpansion(&cbuf_server, text.c_str());
      return;
    }
    // Arguments are passed on only to a value that is one plain variable or
    // command word; +/- commands are key-state commands and take none here.
    if (cmd_argc > 1 && !std::strpbrk(a->value, " \t")) {
      const bool plain = Cvar_FindVar(a->value) ||
                         (Cmd_FindCommand(a->value) && a->value[0] != '+' && a->value[0] != '-');
      if (plain) {
        text += ' ';
        text += cmd_args;
      }
    }
    text += '\n';
    // Trigger text stays in the trigger buffer; anything else, including a call made outside
    // buffer execution, goes to the main buffer.
    Cbuf_InsertExpansion(from_trigger ? &cbuf_trigger : &cbuf_main, text.c_str());
    return;
  }

  if (const legacy_t* l = FindLegacy(name)) {
    // A table entry that leads back to another old name would recurse for ever.
    if (l->newname.empty() || legacy_depth > 0) return;
    // Built as a separate copy because the nested call tokenizes again and so overwrites cmd_args.
    std::string text = l->newname + ' ' + cmd_args;
    if (text.size() > MAX_CMD_LINE - 1) text.resize(MAX_CMD_LINE - 1);
    // Restored even when the command unwinds through Host_Error.
    struct depth_guard_t {
      depth_guard_t() { ++legacy_depth; }
      ~depth_guard_t() { --legacy_depth; }
    } guard;
    ExecuteExpanded(text.c_str());
    return;
  }

  // Needs at least two tokens, a name and a value. A single unknown word falls through to the
  // message below.
  if (!host_initialized && cmd_argc > 1) {
    Cvar_CreateTempVar();
    return;
  }

  if (!from_server && WarningsOn()) Com_Print("Unknown command \"%s\"\n", name);
}

// --- commands of this module ---

void Cmd_Exec_f() {
  if (Cmd_Argc() != 2) {
    Com_Print("exec <filename> : execute a script file\n");
    return;
  }
  // 123 characters leave room for ".cfg" within a path.
  char name[MAX_OSPATH];
  Str_Copy(name, Cmd_Argv(1), 124);
  const bool from_server = cbuf_current == &cbuf_server;
  if (from_server && !FS_IsSafeGamePath(name)) {
    Com_Print("exec: refused \"%s\" from the server: not a plain game file name\n", name);
    return;
  }
  // The name is tried as given first. ".cfg" is added only when the part after the directory has
  // no dot, so "exec foo" tries foo and then foo.cfg, while "exec foo.cfg" makes one attempt.
  const char* data = static_cast<const char*>(FS_LoadToTemp(name));
  if (!data && !std::strchr(Path_SkipDir(name), '.')) {
    Str_Append(name, ".cfg");
    data = static_cast<const char*>(FS_LoadToTemp(name));
  }
  if (!data) {
    Com_Print("couldn't exec %s\n", Cmd_Argv(1));
    return;
  }
  if (WarningsOn()) Com_Print("execing %s\n", name);
  // The script is copied out of temporary memory before that memory is released, and the buffer
  // calls below use the copy.
  std::string text = data;
  Hunk_FreeTemp();
  // Ends a last line that has no newline of its own, so the next text in the buffer does not join
  // it.
  text += '\n';
  // Server text runs later with the main buffer's rules; a user's script
  // runs before whatever follows it in the current buffer.
  if (from_server) Cbuf_AddText(&cbuf_main, text.c_str());
  else Cbuf_InsertText(&cbuf_main, text.c_str());
}

void Cmd_Echo_f() {
  std::string text;
  for (int i = 1; i < Cmd_Argc(); ++i) {
    text += Cmd_Argv(i);
    text += ' ';
  }
  text += '\n';
  // The text is passed as an argument, not as the format, so a '%' in it is printed as it stands.
  Com_Print("%s", text.c_str());
}

// Shared by alias and aliasa. With a name alone the value is the empty string, so the alias is
// created or emptied, not shown.
void DefineAlias(bool archive) {
  if (Cmd_Argc() == 1) {
    Com_Print("alias <name> <command> : create or modify an alias\n");
    Com_Print("aliaslist : list all aliases\n");
    return;
  }
  const std::string name = Cmd_Argv(1);
  const std::string value = Cmd_MakeArgs(2);
  cmdalias_t* a = Cmd_FindAlias(name.c_str());
  if (a) {
    // The alias keeps its place in the list and its bucket. The new name can differ from the old
    // one only in case, which Cmd_HashKey ignores.
    SetAlias(AliasRecord(a), name.c_str(), value);
  } else {
    auto r = std::make_unique<alias_record_t>();
    SetAlias(r.get(), name.c_str(), value);
    a = &r->alias;
    a->flags = 0;
    // The hash reads a->name, so SetAlias must have run on the new record first.
    const int h = Cmd_HashKey(a->name);
    a->hash_next = alias_hash[h];
    alias_hash[h] = a;
    a->next = cmd_alias;
    cmd_alias = a;
    // Moving the unique_ptr does not move the record, so the links made above stay valid.
    alias_records.push_back(std::move(r));
  }
  // server_value follows the latest definition, while ALIAS_SERVER stays once set. A definition
  // from elsewhere clears the archive bit unless it is aliasa: flags 3 (archive and server) masked
  // with 2 gives 2 for alias, and aliasa makes it 3 again.
  a->server_value = cbuf_current == &cbuf_server;
  if (a->server_value) a->flags |= ALIAS_SERVER;
  else a->flags &= ALIAS_SERVER;
  if (archive) a->flags |= ALIAS_ARCHIVE;
}

void Cmd_Alias_f() { DefineAlias(false); }
void Cmd_AliasA_f() { DefineAlias(true); }

void Cmd_AliasList_f() {
  const char* pattern = Cmd_Argc() > 1 ? Cmd_Argv(1) : nullptr;
  if (!pattern) Com_Print("Current alias commands:\n");
  for (cmdalias_t* a = cmd_alias; a; a = a->next)
    if (!pattern || Str_PatternMatch(pattern, a->name)) Com_Print("%s : %s\n\n", a->name, a->value);
}

void Cmd_ViewAlias_f() {
  if (Cmd_Argc() < 2) {
    Com_Print("viewalias <aliasname> : view body of alias\n");
    return;
  }
  cmdalias_t* a = Cmd_FindAlias(Cmd_Argv(1));
  if (!a) Com_Print("No such alias: %s\n", Cmd_Argv(1));
  else Com_Print("%s : \"%s\"\n", a->name, a->value);
}

void Cmd_UnAlias_f() {
  if (Cmd_Argc() != 2) {
    Com_Print("unalias <alias>: erase an existing alias\n");
    return;
  }
  if (!Cmd_DeleteAlias(Cmd_Argv(1)) && WarningsOn()) Com_Print("No such alias: \"%s\"\n", Cmd_Argv(1));
}

// UnlinkAlias moves cmd_alias on to the next entry each time, so the loop ends with the list and
// the hash chains empty.
void Cmd_UnAliasAll_f() {
  while (cmd_alias) UnlinkAlias(cmd_alias);
}

void Cmd_Wait_f() {
  // Sets the flag on the buffer being executed; outside buffer execution the command does nothing.
  if (cbuf_current) cbuf_current->wait = true;
}

void Cmd_CmdList_f() {
  const char* pattern = Cmd_Argc() > 1 ? Cmd_Argv(1) : nullptr;
  int count = 0;
  for (cmd_function_t* c = cmd_functions; c; c = c->next) {
    if (pattern && !Str_PatternMatch(pattern, c->name)) continue;
    Com_Print("%s\n", c->name);
    ++count;
  }
  Com_Print("------------\n%d %scommands\n", count, pattern ? "matching " : "");
}

// Begins with a digit, or '+'/'-' then a digit or '.', or '.' then a digit.
bool LooksNumeric(const char* s) {
  // At most the first two characters are looked at, so "1abc" passes and strtod then compares its
  // leading 1.
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (digit(s[0])) return true;
  if ((s[0] == '+' || s[0] == '-') && (digit(s[1]) || s[1] == '.')) return true;
  return s[0] == '.' && digit(s[1]);
}

// Evaluates one comparison, picks the words of the matching branch and queues them as a new line,
// so the chosen command goes through expansion and dispatch like any other text.
void Cmd_If_f() {
  const int c = Cmd_Argc();
  if (c < 5) {
    Com_Print("usage: if <expr1> <op> <expr2> <command> [else <command>]\n");
    return;
  }
  const char* a = Cmd_Argv(1);
  const std::string op = Cmd_Argv(2);
  const char* b = Cmd_Argv(3);
  bool result;
  if (op == "==" || op == "=" || op == "!=" || op == "<>") {
    // With two numeric operands "1.0" equals "1". If either is not numeric the texts must match
    // exactly, including case.
    if (LooksNumeric(a) && LooksNumeric(b)) result = std::strtod(a, nullptr) == std::strtod(b, nullptr);
    else result = std::strcmp(a, b) == 0;
    if (op == "!=" || op == "<>") result = !result;
  } else if (op == ">" || op == "<" || op == ">=" || op == "<=") {
    // Ordering is always numeric. strtod gives 0 for text without a number, so "abc < 1" is true.
    const double x = std::strtod(a, nullptr), y = std::strtod(b, nullptr);
    result = op == ">" ? x > y : op == "<" ? x < y : op == ">=" ? x >= y : x <= y;
  } else if (op == "isin" || op == "!isin") {
    // The first operand is searched for inside the second, with case significant: "ell isin hello"
    // is true.
    result = std::strstr(b, a) != nullptr;
    if (op == "!isin") result = !result;
  } else {
    Com_Print("unknown operator: %s\n", op.c_str());
    Com_Print("valid operators are ==, =, !=, <>, >, <, >=, <=, isin, !isin\n");
    return;
  }

  // Index of the first word of the command; tokens 0 to 3 are "if" and the comparison. For "if 1
  // == 2 echo a else echo b" the false branch finds "else" at 6, starts at 7 and builds "echo b".
  int first = 4;
  if (result) {
    if (!Str_CompareNoCase(Cmd_Argv(4), "then")) first = 5;
  } else {
    while (first < c && Str_CompareNoCase(Cmd_Argv(first), "else")) ++first;
    // A false condition without an else branch runs nothing.
    if (first == c) return;
    ++first;
  }
  std::string command;
  for (int i = first; i < c; ++i) {
    // Only the true branch stops at "else". The false branch takes everything to the end, so a
    // chained "else if ... else ..." is passed on whole to the next if.
    if (result && !Str_CompareNoCase(Cmd_Argv(i), "else")) break;
    if (!command.empty()) command += ' ';
    command += Cmd_Argv(i);
  }
  // Cutting would run a different command than the one written: refuse.
  if (command.size() > static_cast<size_t>(IF_MAX_COMMAND)) {
    Com_Print("if: command longer than %i characters, not run\n", IF_MAX_COMMAND);
    return;
  }
  command += '\n';
  // Going back into the buffer being executed keeps that buffer's rules, such as the trigger
  // whitelist, in force for the chosen command.
  Cbuf_InsertText(cbuf_current ? cbuf_current : &cbuf_main, command.c_str());
}

void Cmd_TCmd_f() {
  // Uses the raw rest of the line, so quotes are still there when the text is tokenized again;
  // Cmd_MakeArgs would join the words without them.
  std::string text = Cmd_Args();
  text += '\n';
  // From server text the line keeps the server buffer's rules.
  Cbuf_InsertText(cbuf_current == &cbuf_server ? &cbuf_server : &cbuf_main, text.c_str());
}

}  // namespace

// --- tokenizer ---

const char* COM_Parse(const char* data) {
  int len = 0;
  com_token[0] = 0;
  if (!data) return nullptr;
  // Characters past 1023 are dropped but still consumed, so an overlong token is cut and not split
  // into two.
  auto add = [&len](char c) {
    if (len < MAX_COM_TOKEN - 1) com_token[len++] = c;
  };
  for (;;) {
    while (IsBlank(*data)) ++data;
    // Null means that no token was found. An empty quoted token also leaves com_token empty but
    // returns a position, so callers must test the result and not the token.
    if (!*data) return nullptr;
    // Comments are recognised only where a token would start: "a//b" is one word.
    if (data[0] != '/' || data[1] != '/') break;
    while (*data && *data != '\n') ++data;
  }
  // A quoted token keeps its blanks and loses its quotes. Without a closing quote it runs to the
  // end of the text, and the returned position is the terminator, so the next call gives null.
  if (*data == '"') {
    ++data;
    while (*data && *data != '"') add(*data++);
    com_token[len] = 0;
    return *data ? data + 1 : data;
  }
  while (*data && !IsBlank(*data)) add(*data++);
  com_token[len] = 0;
  return data;
}

void Cmd_TokenizeString(const char* text) {
  cmd_argc = 0;
  cmd_args.clear();
  if (!text) return;
  for (;;) {
    while (*text == ' ' || *text == '\t' || *text == '\r') ++text;
    // A newline found before a token ends the line, and what follows it is not tokenized.
    if (!*text || *text == '\n') return;
    // Taken before the second token is parsed, so quotes and spacing survive. For say "a b"  c the
    // tokens are say, a b and c, while cmd_args holds "a b"  c with the quotes and both blanks.
    if (cmd_argc == 1) cmd_args = text;
    text = COM_Parse(text);
    if (!text) return;
    // Tokens past MAX_ARGS are parsed and dropped; their text is still in cmd_args.
    if (cmd_argc < MAX_ARGS) cmd_argv[cmd_argc++] = com_token;
  }
}

int Cmd_Argc() { return cmd_argc; }

const char* Cmd_Argv(int i) {
  // A negative index gives the empty string too. The pointer returned below holds until the next
  // line is tokenized.
  if (i < 0 || i >= cmd_argc) return "";
  return cmd_argv[i].c_str();
}

const char* Cmd_Args() { return cmd_args.c_str(); }

const char* Cmd_MakeArgs(int first) {
  // One buffer serves every call, so a result must be copied before the next call; DefineAlias
  // does so.
  static std::string joined;
  joined.clear();
  // A flag and not a test for an empty string: if the first token is empty, its separating blank
  // must still be written.
  bool started = false;
  for (int i = first < 0 ? 0 : first; i < cmd_argc; ++i) {
    if (started) joined += ' ';
    joined += cmd_argv[i];
    started = true;
  }
  return joined.c_str();
}

// --- expansion and execution ---

void Cmd_ExpandString(const char* in, char* out) {
  // out must have room for MAX_CMD_LINE bytes: up to 1023 characters and the terminator.
  constexpr size_t LIMIT = MAX_CMD_LINE - 1;
  size_t len = 0;
  bool quoted = false;
  std::string name;
  while (*in) {
    const char c = *in;
    // The quote itself is copied like other text. It only switches expansion off until the next
    // one, so a '$' between quotes stays literal.
    if (c == '"') quoted = !quoted;
    if (c != '$' || quoted) {
      if (len >= LIMIT) break;
      out[len++] = c;
      ++in;
      continue;
    }
    ++in;
    // The name runs to the next blank, control character or '$'; the
    // longest prefix naming a variable is the candidate. Secret variables
    // are never candidates, so server text cannot read a password.
    name.clear();
    const cvar_t* var = nullptr;
    size_t var_len = 0;
    while (static_cast<unsigned char>(*in) > 32 && *in != '$') {
      name += *in++;
      // Past the limit the characters are still consumed and kept, but variables are no longer
      // looked up.
      if (name.size() > LIMIT) continue;
      const cvar_t* v = Cvar_FindVar(name.c_str());
      if (v && !(v->flags & CVAR_SECRET)) {
        // A longer match replaces a shorter one. With variables rate and rate2, "$rate2x" ends on
        // rate2 and leaves "x" as ordinary text.
        var = v;
        var_len = name.size();
      }
    }
    const char* macro = nullptr;
    int macro_len = 0;
    if (macro_lookup && !dedicated && !name.empty()) {
      macro = macro_lookup(name.c_str(), &macro_len);
      // A length outside 1 to the size of the name counts as no match, which keeps the copy of the
      // unmatched rest in range.
      if (macro_len <= 0 || static_cast<size_t>(macro_len) > name.size()) macro = nullptr;
    }
    const char* value = nullptr;
    size_t matched = 0;
    // The longer match wins, and at equal length the macro does.
    if (var && (!macro || var_len > static_cast<size_t>(macro_len))) {
      value = var->string.c_str();
      matched = var_len;
    } else if (macro) {
      value = macro;
      matched = static_cast<size_t>(macro_len);
    }
    if (value) {
      const size_t vlen = std::strlen(value);
      // With 1000 characters written, a value of 22 still fits, but one of 23 reaches 1023 and
      // ends the line before it. A value is never cut in the middle.
      if (len + vlen >= LIMIT) break;  // the line ends where the '$' stood
      // The value goes straight to the output and is not scanned again, so a '$' inside it is not
      // expanded.
      std::memcpy(out + len, value, vlen);
      len += vlen;
      // The unmatched rest is ordinary text, cut at the limit like any other.
      for (size_t k = matched; k < name.size() && len < LIMIT; ++k) out[len++] = name[k];
    } else {
      // Nothing matched: the '$' and the name are copied unchanged, and a '$' on its own stays as
      // it is.
      bool full = false;
      for (char ch : "$" + name) {
        if (len >= LIMIT) {
          full = true;
          break;
        }
        out[len++] = ch;
      }
      if (full) break;
    }
  }
  // Every way out of the loop ends here with len at most 1023, so the terminator fits.
  out[len] = 0;
}

void Cmd_ExecuteString(const char* text) {
  // Expansion comes before tokenizing, so a value with blanks, used outside quotes, becomes
  // several arguments. The buffer is local, so a nested call has its own.
  char expanded[MAX_CMD_LINE];
  Cmd_ExpandString(text ? text : "", expanded);
  ExecuteExpanded(expanded);
}

// --- registry ---

int Cmd_HashKey(const char* name) {
  // "echo" and "ECHO" both sum 69 + 67 + 72 + 79 = 287, which is bucket 31. Names that differ only
  // in case must share a bucket, or the case-insensitive search of one chain would miss them.
  unsigned sum = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) sum += *p & 0xDF;
  return static_cast<int>(sum % CMD_HASH_SIZE);
}

// The first registration of a name wins; a later one prints a message and changes nothing.
void Cmd_AddCommand(const char* name, xcommand_t function) {
  if (Cmd_FindCommand(name)) {
    Com_Print("Cmd_AddCommand: %s already defined\n", name);
    return;
  }
  auto cmd = std::make_unique<cmd_function_t>();
  cmd->name = name;
  cmd->function = function;
  const int h = Cmd_HashKey(name);
  cmd->hash_next = cmd_hash[h];
  cmd_hash[h] = cmd.get();
  cmd->next = cmd_functions;
  cmd_functions = cmd.get();
  cmd_records.push_back(std::move(cmd));
}

cmd_function_t* Cmd_FindCommand(const char* name) {
  if (!name) return nullptr;
  for (cmd_function_t* c = cmd_hash[Cmd_HashKey(name)]; c; c = c->hash_next)
    if (!Str_CompareNoCase(c->name, name)) return c;
  return nullptr;
}

bool Cmd_Exists(const char* name) { return Cmd_FindCommand(name) != nullptr; }

cmdalias_t* Cmd_FindAlias(const char* name) {
  if (!name) return nullptr;
  for (cmdalias_t* a = alias_hash[Cmd_HashKey(name)]; a; a = a->hash_next)
    if (!Str_CompareNoCase(a->name, name)) return a;
  return nullptr;
}

// The result points into the alias and is stale once that alias is redefined or removed.
const char* Cmd_AliasString(const char* name) {
  cmdalias_t* a = Cmd_FindAlias(name);
  return a ? a->value : nullptr;
}

bool Cmd_DeleteAlias(const char* name) {
  cmdalias_t* a = Cmd_FindAlias(name);
  if (!a) return false;
  UnlinkAlias(a);
  return true;
}

void Cmd_DeleteServerAliases() {
  for (cmdalias_t* a = cmd_alias; a;) {
    // Saved first, because UnlinkAlias frees the record that holds the link.
    cmdalias_t* next = a->next;
    if (a->flags & ALIAS_SERVER) UnlinkAlias(a);
    a = next;
  }
}

std::string Cmd_ConfigSafeValue(const char* value) {
  std::string out;
  // The value say "hi" comes out as say hi.
  for (const char* p = value; *p; ++p)
    if (*p != '"' && *p != '\r' && *p != '\n') out += *p;
  return out;
}

bool Cmd_ConfigSafeName(const char* name) {
  if (!*name) return false;
  // Read as unsigned so that bytes above 127 are accepted; as signed characters they could be
  // negative and fail the test against the blank.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p)
    if (*p <= ' ' || *p == 127 || *p == '"' || *p == ';') return false;
  return true;
}

void Cmd_WriteAliases(FILE* f) {
  for (cmdalias_t* a = cmd_alias; a; a = a->next) {
    if (!(a->flags & ALIAS_ARCHIVE)) continue;
    if (!Cmd_ConfigSafeName(a->name)) {
      Com_Print("Not saving alias \"%s\": its name is not a plain word\n", a->name);
      continue;
    }
    // Written as aliasa so that running the file marks the alias as archived again.
    std::fprintf(f, "aliasa %s \"%s\"\n", a->name, Cmd_ConfigSafeValue(a->value).c_str());
  }
}

// Exact names are tried before prefixes, so a fully typed name is not replaced by a longer one.
// Within each pass commands come before aliases, and newer entries before older ones.
const char* Cmd_CompleteCommand(const char* partial) {
  if (!partial || !*partial) return nullptr;
  const size_t len = std::strlen(partial);
  for (cmd_function_t* c = cmd_functions; c; c = c->next)
    if (!Str_CompareNoCase(partial, c->name)) return c->name;
  for (cmdalias_t* a = cmd_alias; a; a = a->next)
    if (!Str_CompareNoCase(partial, a->name)) return a->name;
  for (cmd_function_t* c = cmd_functions; c; c = c->next)
    if (!Str_CompareNoCaseN(partial, c->name, len)) return c->name;
  for (cmdalias_t* a = cmd_alias; a; a = a->next)
    if (!Str_CompareNoCaseN(partial, a->name, len)) return a->name;
  return nullptr;
}

// Counts prefix matches, an exact name included. With the commands of this module alone, "alias"
// gives 3: alias, aliasa and aliaslist.
int Cmd_CompleteCountPossible(const char* partial) {
  if (!partial || !*partial) return 0;
  const size_t len = std::strlen(partial);
  int n = 0;
  for (cmd_function_t* c = cmd_functions; c; c = c->next)
    if (!Str_CompareNoCaseN(partial, c->name, len)) ++n;
  return n;
}

int Cmd_AliasCompleteCountPossible(const char* partial) {
  if (!partial || !*partial) return 0;
  const size_t len = std::strlen(partial);
  int n = 0;
  for (cmdalias_t* a = cmd_alias; a; a = a->next)
    if (!Str_CompareNoCaseN(partial, a->name, len)) ++n;
  return n;
}

void Cmd_AddLegacyCommand(const char* oldname, const char* newname) {
  // The first entry for an old name is kept and later ones are ignored without a message.
  if (FindLegacy(oldname)) return;
  legacy_names.push_back({oldname, newname ? newname : ""});
}

bool Cmd_IsLegacyCommand(const char* name) { return FindLegacy(name) != nullptr; }

const char* Cmd_LegacyCommandValue(const char* name) {
  const legacy_t* l = FindLegacy(name);
  // Null means the name is not in the table, while an empty string means it is known and ignored.
  return l ? l->newname.c_str() : nullptr;
}

// Passing null to one of these three setters removes the hook, since every use tests the pointer
// first.
void Cmd_SetMacroLookup(cmd_macro_lookup_t lookup) { macro_lookup = lookup; }
void Cmd_SetServerCommandHandler(cmd_server_command_t handler) { server_command_handler = handler; }
void Cmd_SetForwardToServer(xcommand_t forward) { forward_to_server = forward; }

// --- command line ---

void Cmd_StuffSetCmds() {
  const int n = COM_ArgCount();
  std::string text;
  // A "+set" counts only when two more arguments follow it. Index 0 is skipped.
  for (int i = 1; i + 2 < n; ++i) {
    if (Str_CompareNoCase(COM_ArgAt(i), "+set")) continue;
    text += "set ";
    text += COM_ArgAt(i + 1);
    text += ' ';
    text += COM_ArgAt(i + 2);
    text += '\n';
    // Together with the loop's own step this passes over the name and the value, so a value that
    // reads "+set" does not begin another pair.
    i += 2;
  }
  if (!text.empty()) Cbuf_AddText(text.c_str());
}

// Joins the arguments with blanks and cuts out each piece from a '+' to the next '+' or '-'. "+map
// dm6 -game qw +exec a" gives the lines "map dm6 " and "exec a"; the "-game qw" part is passed
// over.
void Cmd_StuffCmds() {
  std::string line;
  for (int i = 1; i < COM_ArgCount(); ++i) {
    if (i > 1) line += ' ';
    line += COM_ArgAt(i);
  }
  std::string build;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '+') continue;
    const size_t end = line.find_first_of("+-", i + 1);
    build.append(line, i + 1, (end == std::string::npos ? line.size() : end) - (i + 1));
    build += '\n';
    if (end == std::string::npos) break;
    // The loop's step then lands on the character that ended this piece, so a '+' there starts the
    // next command.
    i = end - 1;
  }
  if (!build.empty()) Cbuf_AddText(build.c_str());
}

void Cmd_Reset() {
  // The list heads and buckets point into the records, so they must be cleared along with them;
  // otherwise the next registration would search freed memory.
  cmd_functions = nullptr;
  std::fill(std::begin(cmd_hash), std::end(cmd_hash), nullptr);
  cmd_records.clear();
  cmd_alias = nullptr;
  std::fill(std::begin(alias_hash), std::end(alias_hash), nullptr);
  alias_records.clear();
  legacy_names.clear();
  legacy_depth = 0;
  // The old tokens stay in cmd_argv, but a count of 0 hides them from Cmd_Argv.
  cmd_argc = 0;
  cmd_args.clear();
  macro_lookup = nullptr;
  server_command_handler = nullptr;
  forward_to_server = nullptr;
}

void Cmd_Init() {
  // The registry stores the name pointer itself, which string literals suit because they last for
  // the whole run.
  Cmd_AddCommand("exec", Cmd_Exec_f);
  Cmd_AddCommand("echo", Cmd_Echo_f);
  Cmd_AddCommand("alias", Cmd_Alias_f);
  Cmd_AddCommand("aliasa", Cmd_AliasA_f);
  Cmd_AddCommand("aliaslist", Cmd_AliasList_f);
  Cmd_AddCommand("viewalias", Cmd_ViewAlias_f);
  Cmd_AddCommand("unalias", Cmd_UnAlias_f);
  Cmd_AddCommand("unaliasall", Cmd_UnAliasAll_f);
  Cmd_AddCommand("wait", Cmd_Wait_f);
  Cmd_AddCommand("cmdlist", Cmd_CmdList_f);
  Cmd_AddCommand("if", Cmd_If_f);
  Cmd_AddCommand("_t_cmd", Cmd_TCmd_f);
  Cvar_Register(&cl_warncmd);
}
