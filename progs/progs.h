// The game program virtual machine: the loaded program file, its strings,
// the edict block shared by the program and the engine, the engine's view
// of the system globals and fields, the entity text parser, and the
// interpreter.
//
// The program file is outside input. Loading checks every section, every
// definition and function record and every statement's operands against
// the sizes they index; what can only be known at run time (entity values,
// field offsets, pointers, function numbers, string references) is checked
// where it is used. No statement can reach outside the globals or the edict
// block, whatever its operands.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

#include "progs/progdefs.h"  // the file format the compiler shares
#include "sim/cmodel.h"       // MAX_ENT_LEAFS: the leafs an entity's header records

// One 32-bit cell of the globals or of an entity's fields: the program
// reads the same bits as a float, an integer, a string reference, an
// entity value, a field offset or a function number.
union pr_cell_t {
  float f;
  int32_t i;
};

// ------------------------------------------------------------ edicts

constexpr int SV_MAX_EDICTS = 1024;
// Entities 1..32 belong to the client slots (the protocol's MAX_CLIENTS).
constexpr int ED_MAX_CLIENTS = 32;

// A place in one of the world's area lists (the game server's links).
struct link_t {
  link_t* prev;
  link_t* next;
};

// The engine-private header of an entity; its entityfields cells follow it
// (ED_Fields). Edicts lie pr_edict_size bytes apart in one block.
struct edict_t {
  int inuse;
  link_t area;
  int num_leafs;
  int16_t leafnums[MAX_ENT_LEAFS];
  float freetime;
  double lastruntime;
};

extern uint8_t* sv_edicts;  // the edict block (SV_MAX_EDICTS edicts)
extern int pr_edict_size;   // bytes per edict: header and fields, 8-aligned
extern int num_edicts;

inline pr_cell_t* ED_Fields(edict_t* e) {
  return reinterpret_cast<pr_cell_t*>(reinterpret_cast<uint8_t*>(e) + sizeof(edict_t));
}
inline float& ED_Float(edict_t* e, int field) { return ED_Fields(e)[field].f; }
inline int32_t& ED_Int(edict_t* e, int field) { return ED_Fields(e)[field].i; }
// Three consecutive cells (origin, angles, ...).
inline float* ED_Vector(edict_t* e, int field) { return &ED_Fields(e)[field].f; }

// n outside 0..1023: Host_Error("EDICT_NUM: bad number %i").
edict_t* EDICT_NUM(int n);
// Host_Error("NUM_FOR_EDICT: bad pointer") for anything but edicts 0..num_edicts-1.
int NUM_FOR_EDICT(const edict_t* e);
// The program's entity value of an edict (its byte offset in the block).
inline int32_t ED_ToProg(const edict_t* e) {
  return static_cast<int32_t>(reinterpret_cast<const uint8_t*>(e) - sv_edicts);
}
// The edict of an entity value: null unless it is edict-aligned and names
// one of 0..num_edicts-1.
edict_t* ED_FromProg(int32_t value);

// Allocates the edict block for a level (on the hunk, tagged "edicts"),
// sets num_edicts to 33 and marks the client entities 1..32 in use.
void ED_InitEdicts();
edict_t* ED_Alloc();
void ED_Free(edict_t* e);

// ------------------------------------------------------------ the loaded program

extern dprogheader_t progs;  // header of the loaded program (numbers as read)
extern dfunction_t* pr_functions;
extern dstatement_t* pr_statements;  // numstatements + 1: a final DONE guards the end
extern ddef_t* pr_globaldefs;
extern ddef_t* pr_fielddefs;
extern pr_cell_t* pr_globals;
extern const char* pr_strings;
extern bool pr_xn_layout;
extern uint16_t pr_crc;  // CRC_Block of the whole file
extern bool pr_loaded;

// xn layout: the engine index of a program field j (0..105); identity otherwise.
extern int pr_field_remap[NUM_SYSFIELDS];

// System global k (GLOBAL_SELF..GLOBAL_LAST, engine numbering), displaced
// for xn-layout programs. newmis has no cell there: a scratch cell stands in.
pr_cell_t* PR_SysGlobal(int k);
inline float& PR_GlobalFloat(int k) { return PR_SysGlobal(k)->f; }
inline int32_t& PR_GlobalInt(int k) { return PR_SysGlobal(k)->i; }
inline float* PR_GlobalVector(int k) { return &PR_SysGlobal(k)->f; }
inline float& PR_Float(int ofs) { return pr_globals[ofs].f; }
inline int32_t& PR_Int(int ofs) { return pr_globals[ofs].i; }
inline float* PR_Vector(int ofs) { return &pr_globals[ofs].f; }
inline pr_cell_t& PR_Parm(int i) { return pr_globals[OFS_PARM0 + 3 * i]; }

// Optional functions found by name at load (0 when absent).
struct pr_optfuncs_t {
  func_t SpectatorConnect, SpectatorThink, SpectatorDisconnect;
  func_t BotConnect, BotDisconnect, BotPreThink, BotPostThink;
  func_t GE_ClientCommand, GE_ConsoleCommand, GE_PausedTic, GE_ShouldPause;
};
extern pr_optfuncs_t pr_optfuncs;

// Field cells found by name at load (0 = not supported by the program).
struct pr_optfields_t {
  int maxspeed, gravity, items2, forwardmove, sidemove, upmove;
  int button[8];  // button3..button7 in [3]..[7]
};
extern pr_optfields_t pr_optfields;

// Set by the extension query of the builtins, cleared at every load.
extern bool pr_ext_clientcommand, pr_ext_consolecommand, pr_ext_pause;

// The file names PR_LoadProgs tries, in order (at most 3).
struct pr_choice_t {
  const char* names[3];
  int count;
};
// forcexn: sv_forcexnprogs is non-zero; gamedir: the game directory's name;
// in_gamedir(name): the file search finds name in the game directory.
pr_choice_t PR_ChooseProgs(bool forcexn, bool deathmatch, const char* gamedir, bool (*in_gamedir)(const char*));
// Chooses, loads and checks the program (on the hunk).
void PR_LoadProgs();
// Checks and prepares a program already in memory; it is copied to the
// hunk. filename decides the layout expected ("progs.dat" is xn).
void PR_LoadProgsFromMemory(const char* filename, std::span<const uint8_t> data);

// ------------------------------------------------------------ strings

constexpr int MAX_PRSTR = 2048;      // known-strings table
constexpr int PR_ZONE_FIRST = 1024;  // entries 1024..2047: zone strings of the builtins
extern const char* pr_knownstrings[MAX_PRSTR];
extern int pr_numknownstrings;  // engine entries in use: 1..pr_numknownstrings

// Text of a reference; a reference that names no text is a run-time error.
const char* PR_GetString(string_t s);
// As PR_GetString, but null for a bad reference (printing never fails).
const char* PR_TryGetString(string_t s);
// Program strings and strings ED_NewString made are offsets; other text is
// registered in the known-strings table ("MAX_PRSTR" when it is full).
string_t PR_SetString(const char* s);
// A hunk copy with \n decoded; a reference to it is an offset.
char* ED_NewString(const char* text);

// ------------------------------------------------------------ lookups and entity text

ddef_t* ED_FindField(const char* name);
ddef_t* ED_FindGlobal(const char* name);
dfunction_t* ED_FindFunction(const char* name);
ddef_t* ED_FieldAtOfs(int ofs);
ddef_t* ED_GlobalAtOfs(int ofs);
func_t PR_FunctionNumber(const dfunction_t* f);

const char* ED_ParseEdict(const char* data, edict_t* ent);
void ED_LoadFromFile(const char* data);
void ED_ParseGlobals(const char* data);
bool ED_ParseEpair(pr_cell_t* base, const ddef_t* key, const char* value);
void ED_Print(edict_t* e);
void ED_Write(FILE* f, edict_t* e);
void ED_WriteGlobals(FILE* f);
const char* PR_ValueString(int type, const pr_cell_t* val);
const char* PR_UglyValueString(int type, const pr_cell_t* val);

// The world's "sky" / "skyname" key of the last entity text.
extern char ed_skyname[32];
// Entities freed by their spawnflags in the last ED_LoadFromFile.
extern int ed_inhibited;

// ------------------------------------------------------------ interpreter

constexpr int MAX_STACK_DEPTH = 32;
constexpr int LOCALSTACK_SIZE = 2048;
constexpr int PR_RUNAWAY = 100000;

using builtin_t = void (*)();
// The table of engine services the program calls by number; entries may
// be null (a call of one is "unimplemented builtin").
void PR_SetBuiltins(const builtin_t* table, int count);
extern int pr_argc;
extern bool pr_trace;
extern int pr_depth;
extern int localstack_used;
extern int pr_xstatement;
extern dfunction_t* pr_xfunction;

void PR_ExecuteProgram(func_t fnum);
// For builtins handed entity values and field offsets by the program: the
// edict, or the engine's field index (xn remapping applied) with room for
// `cells` cells; anything else is a run-time error.
edict_t* PR_CheckEdict(int32_t value);
int PR_CheckField(int32_t fld, int cells);
[[noreturn]] void PR_RunError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void PR_StackTrace();
void PR_PrintStatement(const dstatement_t* s);

// ------------------------------------------------------------ what the game server provides

// The program module sits below the game server; the server fills these in
// when it starts. Each has a stand-in until then.
struct pr_engine_t {
  double (*ServerTime)();            // the server's time
  bool (*LevelActive)();             // the level runs (not loading): no writes to the world
  bool (*ServerActive)();            // a server runs: the console commands work
  void (*UnlinkEdict)(edict_t* e);   // out of the world's area lists
  void (*FlushSignon)();             // after each spawn function
  void (*SetServerInfo)(const char* key, const char* value);
};
extern pr_engine_t pr_engine;

// Registers the commands of the program module (edict, edicts, edictcount, profile).
void PR_Init();
