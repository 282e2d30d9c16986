// Command buffers, the command registry, aliases, the shared tokenizer and
// variable/macro expansion.
//
// Three buffers hold command text: main (console, bindings, scripts,
// command line), server (stufftext; a half-received line never runs and
// unknown words are silent) and trigger (message triggers; only a short
// whitelist of commands runs). Text lies between start and end, both
// starting at half of maxsize so that text can be inserted in front as
// cheaply as appended behind.
#pragma once

#include <cstdio>
#include <string>

constexpr int MAX_ARGS = 80;
constexpr int MAX_COM_TOKEN = 1024;  // token buffer; tokens hold at most 1023 characters
constexpr int MAX_CMD_LINE = 1024;   // an expanded or copied command line
constexpr int CMD_HASH_SIZE = 32;
// The runaway guards of one Cbuf_ExecuteEx call, both far above any real
// script. Alias expansions into the buffer being executed: past this many
// (or when an alias's text no longer fits) the expansion has run away
// (`alias a "a;a"`); the text queued in front since the command that set
// it off is dropped and execution goes on after it. Commands: past this
// many the same text is dropped and the rest waits for the next execution,
// whatever loops (a script that execs itself).
constexpr int CBUF_MAX_EXPANSIONS = 10000;
constexpr int CBUF_MAX_COMMANDS = 250000;
// The command `if` builds holds at most this many characters (plus the
// newline and the terminator in 256 bytes); longer ones are refused.
constexpr int IF_MAX_COMMAND = 254;

struct cbuf_t {
  char* text;
  int maxsize;
  int start;
  int end;
  bool wait;
  // For the runaway guard of the execution in progress.
  int expansions = 0;     // alias texts inserted while this buffer runs
  bool runaway = false;   // one of them did not fit
  unsigned appended = 0;  // bytes ever appended: marks move with the end
};

extern cbuf_t cbuf_main;     // 65536 bytes
extern cbuf_t cbuf_server;   // 8192 bytes
extern cbuf_t cbuf_trigger;  // 2048 bytes
// The buffer being executed, or null outside buffer execution.
extern cbuf_t* cbuf_current;

void Cbuf_Init();
void Cbuf_AddText(const char* text);      // main buffer
void Cbuf_InsertText(const char* text);   // main buffer
void Cbuf_AddText(cbuf_t* buf, const char* text);
void Cbuf_InsertText(cbuf_t* buf, const char* text);
// An alias's text, inserted in front; counted against the runaway guard
// when buf is the buffer being executed.
void Cbuf_InsertExpansion(cbuf_t* buf, const char* text);
void Cbuf_Execute();                      // main buffer
void Cbuf_ExecuteEx(cbuf_t* buf);

using xcommand_t = void (*)();

struct cmd_function_t {
  const char* name;  // the registrant's string, not copied
  xcommand_t function;  // may be null: the command is forwarded to the server
  cmd_function_t* next;
  cmd_function_t* hash_next;
};

constexpr int ALIAS_ARCHIVE = 1;
constexpr int ALIAS_SERVER = 2;

struct cmdalias_t {
  char* name;
  char* value;
  int flags;
  bool server_value;  // the value was last set by server text
  cmdalias_t* next;
  cmdalias_t* hash_next;
};

// Registers the commands of this module (exec, echo, alias, ...).
void Cmd_Init();
// Forgets every command, alias and legacy name and the hooks below, as
// before the first registration, so that the core can be started again in
// one process (tests do, case after case).
void Cmd_Reset();

// Hash bucket of a command, alias or variable name: the sum of its bytes
// with bit 5 cleared (so case does not matter), modulo CMD_HASH_SIZE.
int Cmd_HashKey(const char* name);

void Cmd_AddCommand(const char* name, xcommand_t function);
bool Cmd_Exists(const char* name);
cmd_function_t* Cmd_FindCommand(const char* name);
cmdalias_t* Cmd_FindAlias(const char* name);
const char* Cmd_AliasString(const char* name);  // null when there is none
bool Cmd_DeleteAlias(const char* name);
void Cmd_DeleteServerAliases();
// "aliasa %s \"%s\"\n" for every archived alias, newest first.
void Cmd_WriteAliases(FILE* f);

// For the configuration-file writers. A value is written inside double
// quotes, so '"', CR and LF are removed from it: otherwise a stored value
// could close its quotes and add commands to the next start-up. A name is
// written bare, so only a single plain word (no blank, control character,
// '"' or ';') can be written at all.
std::string Cmd_ConfigSafeValue(const char* value);
bool Cmd_ConfigSafeName(const char* name);

const char* Cmd_CompleteCommand(const char* partial);
int Cmd_CompleteCountPossible(const char* partial);
int Cmd_AliasCompleteCountPossible(const char* partial);

void Cmd_AddLegacyCommand(const char* oldname, const char* newname);
bool Cmd_IsLegacyCommand(const char* name);
const char* Cmd_LegacyCommandValue(const char* name);

int Cmd_Argc();
const char* Cmd_Argv(int i);   // "" for i >= argc
const char* Cmd_Args();        // raw rest of the line after the first token
const char* Cmd_MakeArgs(int first);  // tokens from first on, joined by spaces

void Cmd_TokenizeString(const char* text);
// Expands $references into a line of at most 1023 characters.
void Cmd_ExpandString(const char* in, char* out);
void Cmd_ExecuteString(const char* text);

// The command line's +set pairs, and its plus-commands.
void Cmd_StuffSetCmds();
void Cmd_StuffCmds();

// Shared tokenizer: returns the position after the token, or null at the
// end of the text; the token is in com_token.
const char* COM_Parse(const char* data);
extern char com_token[MAX_COM_TOKEN];

// Hooks for modules above the core. Each is optional.
// Teamplay macros: the value of the macro matching the longest prefix of
// name, its matched length in *len; null when none matches.
using cmd_macro_lookup_t = const char* (*)(const char* name, int* len);
void Cmd_SetMacroLookup(cmd_macro_lookup_t lookup);
// Server-command table of the client's parser: true when it handled the
// tokenized line (called for server-buffer text only).
using cmd_server_command_t = bool (*)();
void Cmd_SetServerCommandHandler(cmd_server_command_t handler);
// Sends the tokenized line to the server (commands without a handler).
void Cmd_SetForwardToServer(xcommand_t forward);
