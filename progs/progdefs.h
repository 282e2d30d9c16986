// The program file format: the one statement of what the game-language
// compiler writes and the virtual machine reads. Header, record layouts,
// definition type codes, the statement set with the shape of each operand,
// the reserved and system global cells, the system fields, and the older
// xn layout's displacements of both.
//
// Header-only and free of engine code, so that the compiler includes it
// without linking the program module.
//
// Numbers are little-endian. The structs below are the records as the
// file lays them out, field for field and without padding: readers and
// writers place each field at offsetof(record, field), one value at a
// time, and never overlay a struct on file bytes.
#pragma once

#include <cstddef>
#include <cstdint>

// ------------------------------------------------------------ header

constexpr int PROG_VERSION = 6;
constexpr int PROG_CRC_KESTREL = 54730;  // Kestrel layout
constexpr int PROG_CRC_XN = 5927;        // the older xn layout (progs.dat)

// The header is PROG_HEADER_WORDS words: version, crc, an (offset, count)
// pair for each section in this order, then entityfields.
enum progsection_t : int {
  PROG_STATEMENTS, PROG_GLOBALDEFS, PROG_FIELDDEFS, PROG_FUNCTIONS, PROG_STRINGS, PROG_GLOBALS,
  PROG_NUM_SECTIONS
};
constexpr int PROG_HEADER_WORDS = 15;
constexpr int PROG_HEADER_SIZE = 4 * PROG_HEADER_WORDS;
constexpr int PROG_WORD_VERSION = 0;
constexpr int PROG_WORD_CRC = 1;
constexpr int PROG_WORD_ENTITYFIELDS = 14;
constexpr int PROG_SectionOfsWord(int section) { return 2 + 2 * section; }
constexpr int PROG_SectionCountWord(int section) { return 3 + 2 * section; }

// Bytes per record of each section (the string area counts bytes).
constexpr int PROG_RECORD_SIZE[PROG_NUM_SECTIONS] = {8, 8, 8, 36, 1, 4};
// The loader has always checked the string area as if each byte took
// four, so a writer pads the file to cover strings * 4 from their offset.
constexpr int PROG_STRINGS_CHECKED_SIZE = 4;

// ------------------------------------------------------------ records

// Type codes of definitions. A global definition may carry DEF_SAVEGLOBAL
// (saved with the game); a field definition never does.
enum etype_t : int {
  TYPE_VOID, TYPE_STRING, TYPE_FLOAT, TYPE_VECTOR, TYPE_ENTITY, TYPE_FIELD, TYPE_FUNCTION, TYPE_POINTER
};
constexpr int DEF_SAVEGLOBAL = 1 << 15;

using string_t = int32_t;  // offset into the string area
using func_t = int32_t;    // index into the functions

// Operands and definitions name cells in 16 bits, so globals and entity
// fields each have at most this many cells.
constexpr int PROG_MAX_CELLS = 1 << 16;

// Statement: u16 op, a, b, c.
struct dstatement_t {
  uint16_t op, a, b, c;
};

// Definition: u16 type (bit 15 DEF_SAVEGLOBAL), u16 cell, i32 name.
struct ddef_t {
  uint16_t type;
  uint16_t ofs;
  string_t s_name;
};

constexpr int MAX_PARMS = 8;

// Function: seven words, then one byte of cells per parameter.
struct dfunction_t {
  int32_t first_statement;  // -N: builtin N
  int32_t parm_start;
  int32_t locals;
  int32_t profile;
  string_t s_name;
  string_t s_file;
  int32_t numparms;
  uint8_t parm_size[MAX_PARMS];
};

struct dprogheader_t {
  int32_t version, crc;
  int32_t ofs_statements, numstatements;
  int32_t ofs_globaldefs, numglobaldefs;
  int32_t ofs_fielddefs, numfielddefs;
  int32_t ofs_functions, numfunctions;
  int32_t ofs_strings, numstrings;
  int32_t ofs_globals, numglobals;
  int32_t entityfields;
};

static_assert(sizeof(dstatement_t) == PROG_RECORD_SIZE[PROG_STATEMENTS]);
static_assert(sizeof(ddef_t) == PROG_RECORD_SIZE[PROG_GLOBALDEFS]);
static_assert(sizeof(ddef_t) == PROG_RECORD_SIZE[PROG_FIELDDEFS]);
static_assert(sizeof(dfunction_t) == PROG_RECORD_SIZE[PROG_FUNCTIONS]);
static_assert(sizeof(dprogheader_t) == PROG_HEADER_SIZE);
static_assert(offsetof(dfunction_t, parm_size) == 28);
static_assert(offsetof(dprogheader_t, crc) == 4 * PROG_WORD_CRC);
static_assert(offsetof(dprogheader_t, ofs_statements) == 4 * PROG_SectionOfsWord(PROG_STATEMENTS));
static_assert(offsetof(dprogheader_t, ofs_strings) == 4 * PROG_SectionOfsWord(PROG_STRINGS));
static_assert(offsetof(dprogheader_t, numglobals) == 4 * PROG_SectionCountWord(PROG_GLOBALS));
static_assert(offsetof(dprogheader_t, entityfields) == 4 * PROG_WORD_ENTITYFIELDS);

// ------------------------------------------------------------ statements

enum opcode_t : int {
  OP_DONE, OP_MUL_F, OP_MUL_V, OP_MUL_FV, OP_MUL_VF, OP_DIV, OP_ADD_F, OP_ADD_V, OP_SUB_F, OP_SUB_V,
  OP_EQ_F, OP_EQ_V, OP_EQ_S, OP_EQ_E, OP_EQ_FNC, OP_NE_F, OP_NE_V, OP_NE_S, OP_NE_E, OP_NE_FNC,
  OP_LE, OP_GE, OP_LT, OP_GT,
  OP_INDIRECT_F, OP_INDIRECT_V, OP_INDIRECT_S, OP_INDIRECT_ENT, OP_INDIRECT_FLD, OP_INDIRECT_FNC,
  OP_ADDRESS,
  OP_STORE_F, OP_STORE_V, OP_STORE_S, OP_STORE_ENT, OP_STORE_FLD, OP_STORE_FNC,
  OP_STOREP_F, OP_STOREP_V, OP_STOREP_S, OP_STOREP_ENT, OP_STOREP_FLD, OP_STOREP_FNC,
  OP_RETURN, OP_NOT_F, OP_NOT_V, OP_NOT_S, OP_NOT_ENT, OP_NOT_FNC, OP_IF, OP_IFNOT,
  OP_CALL0, OP_CALL1, OP_CALL2, OP_CALL3, OP_CALL4, OP_CALL5, OP_CALL6, OP_CALL7, OP_CALL8,
  OP_STATE, OP_GOTO, OP_AND, OP_OR, OP_BITAND, OP_BITOR,
  OP_NUMOPS
};

// What each operand of a statement is: unused, one global cell, three
// (a vector), or a signed statement offset relative to the statement.
// The loader checks operands by it, the compiler relocates by it, and
// both listings name the statements from it.
//
// RETURN and DONE copy three cells from a, whatever the function returns,
// and compilers that do not pad the globals name the last cell there: so
// a counts as one cell, and the loader gives the globals PROG_GLOBALS_PAD
// zeroed cells past their end for the copy to read.
enum pr_operand_t : uint8_t { PK_NONE, PK_CELL, PK_VECTOR, PK_JUMP };
struct pr_opinfo_t {
  const char* name;
  pr_operand_t a, b, c;
};

inline constexpr pr_opinfo_t PR_OPINFO[OP_NUMOPS] = {
    {"DONE", PK_CELL, PK_NONE, PK_NONE},  // returns like RETURN
    {"MUL_F", PK_CELL, PK_CELL, PK_CELL},
    {"MUL_V", PK_VECTOR, PK_VECTOR, PK_CELL},
    {"MUL_FV", PK_CELL, PK_VECTOR, PK_VECTOR},
    {"MUL_VF", PK_VECTOR, PK_CELL, PK_VECTOR},
    {"DIV", PK_CELL, PK_CELL, PK_CELL},
    {"ADD_F", PK_CELL, PK_CELL, PK_CELL},
    {"ADD_V", PK_VECTOR, PK_VECTOR, PK_VECTOR},
    {"SUB_F", PK_CELL, PK_CELL, PK_CELL},
    {"SUB_V", PK_VECTOR, PK_VECTOR, PK_VECTOR},
    {"EQ_F", PK_CELL, PK_CELL, PK_CELL},
    {"EQ_V", PK_VECTOR, PK_VECTOR, PK_CELL},
    {"EQ_S", PK_CELL, PK_CELL, PK_CELL},
    {"EQ_E", PK_CELL, PK_CELL, PK_CELL},
    {"EQ_FNC", PK_CELL, PK_CELL, PK_CELL},
    {"NE_F", PK_CELL, PK_CELL, PK_CELL},
    {"NE_V", PK_VECTOR, PK_VECTOR, PK_CELL},
    {"NE_S", PK_CELL, PK_CELL, PK_CELL},
    {"NE_E", PK_CELL, PK_CELL, PK_CELL},
    {"NE_FNC", PK_CELL, PK_CELL, PK_CELL},
    {"LE", PK_CELL, PK_CELL, PK_CELL},
    {"GE", PK_CELL, PK_CELL, PK_CELL},
    {"LT", PK_CELL, PK_CELL, PK_CELL},
    {"GT", PK_CELL, PK_CELL, PK_CELL},
    {"INDIRECT_F", PK_CELL, PK_CELL, PK_CELL},
    {"INDIRECT_V", PK_CELL, PK_CELL, PK_VECTOR},
    {"INDIRECT_S", PK_CELL, PK_CELL, PK_CELL},
    {"INDIRECT_ENT", PK_CELL, PK_CELL, PK_CELL},
    {"INDIRECT_FLD", PK_CELL, PK_CELL, PK_CELL},
    {"INDIRECT_FNC", PK_CELL, PK_CELL, PK_CELL},
    {"ADDRESS", PK_CELL, PK_CELL, PK_CELL},
    {"STORE_F", PK_CELL, PK_CELL, PK_NONE},
    {"STORE_V", PK_VECTOR, PK_VECTOR, PK_NONE},
    {"STORE_S", PK_CELL, PK_CELL, PK_NONE},
    {"STORE_ENT", PK_CELL, PK_CELL, PK_NONE},
    {"STORE_FLD", PK_CELL, PK_CELL, PK_NONE},
    {"STORE_FNC", PK_CELL, PK_CELL, PK_NONE},
    {"STOREP_F", PK_CELL, PK_CELL, PK_NONE},
    {"STOREP_V", PK_VECTOR, PK_CELL, PK_NONE},
    {"STOREP_S", PK_CELL, PK_CELL, PK_NONE},
    {"STOREP_ENT", PK_CELL, PK_CELL, PK_NONE},
    {"STOREP_FLD", PK_CELL, PK_CELL, PK_NONE},
    {"STOREP_FNC", PK_CELL, PK_CELL, PK_NONE},
    {"RETURN", PK_CELL, PK_NONE, PK_NONE},
    {"NOT_F", PK_CELL, PK_NONE, PK_CELL},
    {"NOT_V", PK_VECTOR, PK_NONE, PK_CELL},
    {"NOT_S", PK_CELL, PK_NONE, PK_CELL},
    {"NOT_ENT", PK_CELL, PK_NONE, PK_CELL},
    {"NOT_FNC", PK_CELL, PK_NONE, PK_CELL},
    {"IF", PK_CELL, PK_JUMP, PK_NONE},
    {"IFNOT", PK_CELL, PK_JUMP, PK_NONE},
    {"CALL0", PK_CELL, PK_NONE, PK_NONE},
    {"CALL1", PK_CELL, PK_NONE, PK_NONE},
    {"CALL2", PK_CELL, PK_NONE, PK_NONE},
    {"CALL3", PK_CELL, PK_NONE, PK_NONE},
    {"CALL4", PK_CELL, PK_NONE, PK_NONE},
    {"CALL5", PK_CELL, PK_NONE, PK_NONE},
    {"CALL6", PK_CELL, PK_NONE, PK_NONE},
    {"CALL7", PK_CELL, PK_NONE, PK_NONE},
    {"CALL8", PK_CELL, PK_NONE, PK_NONE},
    {"STATE", PK_CELL, PK_CELL, PK_NONE},
    {"GOTO", PK_JUMP, PK_NONE, PK_NONE},
    {"AND", PK_CELL, PK_CELL, PK_CELL},
    {"OR", PK_CELL, PK_CELL, PK_CELL},
    {"BITAND", PK_CELL, PK_CELL, PK_CELL},
    {"BITOR", PK_CELL, PK_CELL, PK_CELL},
};

// Cells the loader allocates past the program's globals (see RETURN).
constexpr int PROG_GLOBALS_PAD = 2;

// BITAND and BITOR work on the floats as whole numbers, truncated. NaN and
// values out of range give INT32_MIN, as the processor's conversion does,
// without the undefined behaviour of a plain cast. The compiler folds
// constants with it, so folded and run-time results agree.
constexpr int32_t PR_FloatToInt(float f) {
  if (!(f > -2147483904.0f && f < 2147483648.0f)) return INT32_MIN;
  return static_cast<int32_t>(f);
}

// ------------------------------------------------------------ global cells

constexpr int OFS_NULL = 0;
constexpr int OFS_RETURN = 1;  // cells 1..3
constexpr int OFS_PARM0 = 4;   // parameter i in cells 4 + 3i .. 6 + 3i
constexpr int RESERVED_OFS = 28;

// System globals, by their cell in the Kestrel layout (the engine's
// numbering; PR_XnGlobalCell gives the older layout's cell).
enum sysglobal_t : int {
  GLOBAL_SELF = 28, GLOBAL_OTHER, GLOBAL_WORLD, GLOBAL_TIME, GLOBAL_FRAMETIME, GLOBAL_NEWMIS,
  GLOBAL_FORCE_RETOUCH, GLOBAL_MAPNAME, GLOBAL_SERVERFLAGS, GLOBAL_TOTAL_SECRETS, GLOBAL_TOTAL_MONSTERS,
  GLOBAL_FOUND_SECRETS, GLOBAL_KILLED_MONSTERS,
  GLOBAL_PARM1 = 41,  // parm1..parm16: 41..56
  GLOBAL_V_FORWARD = 57, GLOBAL_V_UP = 60, GLOBAL_V_RIGHT = 63,
  GLOBAL_TRACE_ALLSOLID = 66, GLOBAL_TRACE_STARTSOLID, GLOBAL_TRACE_FRACTION, GLOBAL_TRACE_ENDPOS,
  GLOBAL_TRACE_PLANE_NORMAL = 72, GLOBAL_TRACE_PLANE_DIST = 75, GLOBAL_TRACE_ENT, GLOBAL_TRACE_INOPEN,
  GLOBAL_TRACE_INWATER, GLOBAL_MSG_ENTITY,
  GLOBAL_MAIN = 80, GLOBAL_STARTFRAME, GLOBAL_PLAYERPRETHINK, GLOBAL_PLAYERPOSTTHINK, GLOBAL_CLIENTKILL,
  GLOBAL_CLIENTCONNECT, GLOBAL_PUTCLIENTINSERVER, GLOBAL_CLIENTDISCONNECT, GLOBAL_SETNEWPARMS,
  GLOBAL_SETCHANGEPARMS,
  GLOBAL_LAST = GLOBAL_SETCHANGEPARMS
};
constexpr int NUM_SYSGLOBALS = GLOBAL_LAST - GLOBAL_SELF + 1;  // 62
static_assert(RESERVED_OFS == GLOBAL_SELF && NUM_SYSGLOBALS == 62);

// The xn layout has no newmis (-1), moves force_retouch and mapname down
// one cell and everything from serverflags up two, making room for the
// three game-mode globals below.
constexpr int PR_XnGlobalCell(int g) {
  if (g < GLOBAL_NEWMIS) return g;
  if (g == GLOBAL_NEWMIS) return -1;
  if (g <= GLOBAL_MAPNAME) return g - 1;
  return g + 2;
}
// In the xn layout only: the level spawn fills these three cells.
constexpr int XN_GLOBAL_DEATHMATCH = 35, XN_GLOBAL_COOP = 36, XN_GLOBAL_TEAMPLAY = 37;

// ------------------------------------------------------------ system fields

// The engine's cell indices into an entity's field area. Cells 8, 14-16,
// 41, 59, 76, 78, 84, 87-88, 93-95 and 98-105 are the program's own.
enum sysfield_t : int {
  FIELD_MODELINDEX = 0, FIELD_ABSMIN = 1, FIELD_ABSMAX = 4, FIELD_LTIME = 7, FIELD_MOVETYPE = 9,
  FIELD_SOLID = 10, FIELD_ORIGIN = 11, FIELD_VELOCITY = 17, FIELD_ANGLES = 20, FIELD_AVELOCITY = 23,
  FIELD_CLASSNAME = 26, FIELD_MODEL = 27, FIELD_FRAME = 28, FIELD_SKIN = 29, FIELD_EFFECTS = 30,
  FIELD_MINS = 31, FIELD_MAXS = 34, FIELD_SIZE = 37, FIELD_TOUCH = 40, FIELD_THINK = 42, FIELD_BLOCKED = 43,
  FIELD_NEXTTHINK = 44, FIELD_GROUNDENTITY = 45, FIELD_HEALTH = 46, FIELD_FRAGS = 47, FIELD_WEAPON = 48,
  FIELD_WEAPONMODEL = 49, FIELD_WEAPONFRAME = 50, FIELD_CURRENTAMMO = 51, FIELD_SHELLS = 52,
  FIELD_NAILS = 53, FIELD_ROCKETS = 54, FIELD_CELLS = 55, FIELD_ITEMS = 56, FIELD_TAKEDAMAGE = 57,
  FIELD_CHAIN = 58, FIELD_VIEW_OFS = 60, FIELD_BUTTON0 = 63, FIELD_BUTTON1 = 64, FIELD_BUTTON2 = 65,
  FIELD_IMPULSE = 66, FIELD_FIXANGLE = 67, FIELD_V_ANGLE = 68, FIELD_NETNAME = 71, FIELD_ENEMY = 72,
  FIELD_FLAGS = 73, FIELD_COLORMAP = 74, FIELD_TEAM = 75, FIELD_TELEPORT_TIME = 77, FIELD_ARMORVALUE = 79,
  FIELD_WATERLEVEL = 80, FIELD_WATERTYPE = 81, FIELD_IDEAL_YAW = 82, FIELD_YAW_SPEED = 83,
  FIELD_GOALENTITY = 85, FIELD_SPAWNFLAGS = 86, FIELD_DMG_TAKE = 89, FIELD_DMG_SAVE = 90,
  FIELD_DMG_INFLICTOR = 91, FIELD_OWNER = 92, FIELD_MESSAGE = 96, FIELD_SOUNDS = 97
};
constexpr int NUM_SYSFIELDS = 106;

// The engine cell of the xn layout's field j (0..105); a permutation.
constexpr int PR_XnFieldToEngine(int j) {
  if (j < 8) return j;
  if (j < 25) return j + 1;
  if (j < 28) return j + 77;
  if (j < 73) return j - 2;
  if (j == 73) return 105;
  if (j < 105) return j - 3;
  return 8;
}
static_assert([] {
  bool seen[NUM_SYSFIELDS] = {};
  for (int j = 0; j < NUM_SYSFIELDS; ++j) {
    int e = PR_XnFieldToEngine(j);
    if (e < 0 || e >= NUM_SYSFIELDS || seen[e]) return false;
    seen[e] = true;
  }
  return true;
}());
