// Loading the game program: choosing the file, checking it, preparing the
// engine's view of its globals and fields; its strings and the lookups by
// name and cell.
//
// Everything in the file is checked before anything runs:
//  1. The six sections lie inside the file (the header's counts and
//     offsets, worked out in 64 bits; the string area as four bytes per
//     byte, as the format has always been checked) and the string area
//     ends with a NUL.
//  2. Every definition names a string of the area and its cells (three for
//     a vector) lie inside the globals, or inside the entity fields.
//  3. Every function names strings of the area; one with statements starts
//     inside them, and its locals and parameters lie inside the globals.
//  4. Every statement's cell operands (three cells for vectors) lie inside
//     the globals and its jumps land on a statement or on the DONE the
//     loader appends. RETURN and DONE name one cell but copy three: the
//     globals get PROG_GLOBALS_PAD zeroed cells past their end, which no
//     statement can write.
//  5. There are at least the 106 system fields, and globals enough for the
//     system globals in the file's layout.
// The interpreter checks the rest where it is used (entity values, field
// offsets, pointers, function and builtin numbers, string references).
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include "core/checksum.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/fs.h"
#include "core/host.h"
#include "core/hunk.h"
#include "core/sys.h"
#include "progs/pr_local.h"

dprogheader_t progs;
dfunction_t* pr_functions;
dstatement_t* pr_statements;
ddef_t* pr_globaldefs;
ddef_t* pr_fielddefs;
pr_cell_t* pr_globals;
const char* pr_strings;
bool pr_xn_layout;
uint16_t pr_crc;
bool pr_loaded;
int pr_field_remap[NUM_SYSFIELDS];
int pr_field_unmap[NUM_SYSFIELDS];
pr_optfuncs_t pr_optfuncs;
pr_optfields_t pr_optfields;
bool pr_ext_clientcommand, pr_ext_consolecommand, pr_ext_pause;

const char* pr_knownstrings[MAX_PRSTR];
int pr_numknownstrings;

namespace {

// Displacement of each system global in cells (xn layout), and whether it
// exists there at all.
int global_disp[NUM_SYSGLOBALS];
bool global_absent[NUM_SYSGLOBALS];
pr_cell_t scratch_cell[3];

// [start, end) offsets from pr_strings of ED_NewString copies, by start.
std::vector<std::pair<int64_t, int64_t>> string_ranges;

uint32_t ReadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
int32_t ReadI32(const uint8_t* p) { return static_cast<int32_t>(ReadU32(p)); }
uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

bool ValidProgString(string_t s) { return s >= 0 && s < progs.numstrings; }

int TypeCells(int type) { return (type & ~DEF_SAVEGLOBAL) == TYPE_VECTOR ? 3 : 1; }

void ReadDefs(const uint8_t* at, int count, ddef_t* out) {
  for (int i = 0; i < count; ++i, at += sizeof(ddef_t)) {
    out[i].type = ReadU16(at + offsetof(ddef_t, type));
    out[i].ofs = ReadU16(at + offsetof(ddef_t, ofs));
    out[i].s_name = ReadI32(at + offsetof(ddef_t, s_name));
  }
}

bool InGameDir(const char* name) {
  if (!FS_Exists(name)) return false;
  return fs_file_from_gamedir;
}

double NoTime() { return 0; }
bool HostServerActive() { return host_server_active; }
void NoUnlink(edict_t*) {}
void NoFlush() {}
void NoServerInfo(const char*, const char*) {}

}  // namespace

pr_engine_t pr_engine = {NoTime, HostServerActive, HostServerActive, NoUnlink, NoFlush, NoServerInfo};

// ------------------------------------------------------------ choosing

pr_choice_t PR_ChooseProgs(bool forcexn, bool deathmatch, const char* gamedir, bool (*in_gamedir)(const char*)) {
  pr_choice_t c{};
  auto add = [&c](const char* n) { c.names[c.count++] = n; };
  bool base_game = !gamedir || !*gamedir || Str_CompareNoCase(gamedir, "ks") == 0;
  if (forcexn) {
    add("progs.dat");
    add("ksprogs.dat");
  } else if (deathmatch) {
    if (base_game || in_gamedir("ksprogs.dat") || !in_gamedir("progs.dat")) {
      add("ksprogs.dat");
      add("progs.dat");
    } else {
      add("progs.dat");
    }
  } else if (base_game || in_gamedir("spprogs.dat")) {
    add("spprogs.dat");
    add("progs.dat");
    add("ksprogs.dat");
  } else if (in_gamedir("progs.dat")) {
    add("progs.dat");
    add("ksprogs.dat");
  } else if (in_gamedir("ksprogs.dat")) {
    add("ksprogs.dat");
  } else {
    add("spprogs.dat");
    add("progs.dat");
    add("ksprogs.dat");
  }
  return c;
}

// ------------------------------------------------------------ checking and preparing

namespace {

void PrepareProgram(const char* filename, const uint8_t* file, int size) {
  // Nothing of an earlier program survives a failed load.
  pr_loaded = false;
  pr_functions = nullptr;
  pr_statements = nullptr;
  pr_globaldefs = pr_fielddefs = nullptr;
  pr_globals = nullptr;
  pr_strings = nullptr;
  PR_ClearStringRanges();
  ED_ResetEdicts();
  if (size < PROG_HEADER_SIZE) Host_Error("%s is corrupt", filename);
  Com_DevPrint("Using %s (%i bytes).\n", filename, size);
  pr_crc = CRC_Block(file, size);
  pr_engine.SetServerInfo("*progs", Str_Format("%i", pr_crc));

  int32_t h[PROG_HEADER_WORDS];
  for (int i = 0; i < PROG_HEADER_WORDS; ++i) h[i] = ReadI32(file + 4 * i);
  progs = {h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7], h[8], h[9], h[10], h[11], h[12], h[13], h[14]};

  if (progs.version != PROG_VERSION)
    Host_Error("progs.dat has wrong version number (%i should be %i)", progs.version, PROG_VERSION);
  pr_xn_layout = std::strcmp(filename, "progs.dat") == 0;
  if (progs.crc != (pr_xn_layout ? PROG_CRC_XN : PROG_CRC_KESTREL))
    Host_Error("You must have the ksprogs.dat from Kestrel installed");
  for (int i = 0; i < PROG_NUM_SECTIONS; ++i) {
    int64_t ofs = h[PROG_SectionOfsWord(i)], count = h[PROG_SectionCountWord(i)];
    int64_t record = i == PROG_STRINGS ? PROG_STRINGS_CHECKED_SIZE : PROG_RECORD_SIZE[i];
    if (ofs < PROG_HEADER_SIZE || count < 0 || ofs + count * record > size)
      Host_Error("progs.dat is corrupt");
  }
  for (int i = 0; i < progs.numfielddefs; ++i) {
    const uint8_t* at = file + progs.ofs_fielddefs + PROG_RECORD_SIZE[PROG_FIELDDEFS] * i;
    if (ReadU16(at + offsetof(ddef_t, type)) & DEF_SAVEGLOBAL)
      Host_Error("PR_LoadProgs: pr_fielddefs[i].type & DEF_SAVEGLOBAL");
  }

  // Note 1: strings.
  if (progs.numstrings < 1 || file[progs.ofs_strings + progs.numstrings - 1] != 0)
    Host_Error("PR_LoadProgs: %s: the string area does not end with a NUL", filename);
  // Note 5: the engine's cells must exist.
  if (progs.entityfields < NUM_SYSFIELDS || progs.entityfields > PROG_MAX_CELLS)
    Host_Error("PR_LoadProgs: %s: %i entity fields, outside %i..%i", filename, progs.entityfields, NUM_SYSFIELDS,
               PROG_MAX_CELLS);
  int need_globals = (pr_xn_layout ? PR_XnGlobalCell(GLOBAL_LAST) : GLOBAL_LAST) + 1;
  if (progs.numglobals < need_globals)
    Host_Error("PR_LoadProgs: %s: %i globals cannot hold the system globals", filename, progs.numglobals);

  // The program stays on the hunk; the engine works on native copies.
  pr_strings = reinterpret_cast<const char*>(file + progs.ofs_strings);

  pr_globaldefs = static_cast<ddef_t*>(Hunk_Alloc(std::max(progs.numglobaldefs, 1) * sizeof(ddef_t), "gdefs"));
  ReadDefs(file + progs.ofs_globaldefs, progs.numglobaldefs, pr_globaldefs);
  pr_fielddefs = static_cast<ddef_t*>(Hunk_Alloc(std::max(progs.numfielddefs, 1) * sizeof(ddef_t), "fdefs"));
  ReadDefs(file + progs.ofs_fielddefs, progs.numfielddefs, pr_fielddefs);

  // Field remapping of the xn layout (identity otherwise).
  for (int j = 0; j < NUM_SYSFIELDS; ++j) {
    pr_field_remap[j] = pr_xn_layout ? PR_XnFieldToEngine(j) : j;
    pr_field_unmap[pr_field_remap[j]] = j;
  }
  for (int i = 0; i < progs.numfielddefs; ++i)
    if (pr_fielddefs[i].ofs < NUM_SYSFIELDS) pr_fielddefs[i].ofs = static_cast<uint16_t>(pr_field_remap[pr_fielddefs[i].ofs]);

  // Note 2: definitions.
  for (int i = 0; i < progs.numglobaldefs; ++i) {
    const ddef_t& d = pr_globaldefs[i];
    if (!ValidProgString(d.s_name) || d.ofs + TypeCells(d.type) > progs.numglobals)
      Host_Error("PR_LoadProgs: %s: global definition %i is corrupt", filename, i);
  }
  for (int i = 0; i < progs.numfielddefs; ++i) {
    const ddef_t& d = pr_fielddefs[i];
    if (!ValidProgString(d.s_name) || d.ofs + TypeCells(d.type) > progs.entityfields)
      Host_Error("PR_LoadProgs: %s: field definition %i is corrupt", filename, i);
  }

  // Note 3: functions.
  pr_functions = static_cast<dfunction_t*>(Hunk_Alloc(std::max(progs.numfunctions, 1) * sizeof(dfunction_t), "funcs"));
  for (int i = 0; i < progs.numfunctions; ++i) {
    const uint8_t* at = file + progs.ofs_functions + PROG_RECORD_SIZE[PROG_FUNCTIONS] * i;
    dfunction_t& f = pr_functions[i];
    f.first_statement = ReadI32(at + offsetof(dfunction_t, first_statement));
    f.parm_start = ReadI32(at + offsetof(dfunction_t, parm_start));
    f.locals = ReadI32(at + offsetof(dfunction_t, locals));
    f.profile = 0;
    f.s_name = ReadI32(at + offsetof(dfunction_t, s_name));
    f.s_file = ReadI32(at + offsetof(dfunction_t, s_file));
    f.numparms = ReadI32(at + offsetof(dfunction_t, numparms));
    std::memcpy(f.parm_size, at + offsetof(dfunction_t, parm_size), MAX_PARMS);
    bool ok = ValidProgString(f.s_name) && ValidProgString(f.s_file);
    if (ok && f.first_statement >= 0) {
      ok = f.first_statement < progs.numstatements && f.parm_start >= 0 && f.locals >= 0 &&
           static_cast<int64_t>(f.parm_start) + f.locals <= progs.numglobals && f.numparms >= 0 &&
           f.numparms <= MAX_PARMS;
      int64_t parm_cells = 0;
      for (int p = 0; ok && p < f.numparms; ++p) {
        if (f.parm_size[p] > 3) ok = false;
        parm_cells += f.parm_size[p];
      }
      if (ok && f.parm_start + parm_cells > progs.numglobals) ok = false;
    }
    if (!ok) Host_Error("PR_LoadProgs: %s: function %i is corrupt", filename, i);
  }

  // Note 4: statements. A DONE after the last one stops a function that
  // runs off the end.
  pr_statements = static_cast<dstatement_t*>(Hunk_Alloc((progs.numstatements + 1) * sizeof(dstatement_t), "stmts"));
  for (int i = 0; i < progs.numstatements; ++i) {
    const uint8_t* at = file + progs.ofs_statements + PROG_RECORD_SIZE[PROG_STATEMENTS] * i;
    dstatement_t& s = pr_statements[i];
    s = {ReadU16(at + offsetof(dstatement_t, op)), ReadU16(at + offsetof(dstatement_t, a)),
         ReadU16(at + offsetof(dstatement_t, b)), ReadU16(at + offsetof(dstatement_t, c))};
    if (s.op >= OP_NUMOPS) continue;  // "Bad opcode" when it runs
    const pr_opinfo_t& info = PR_OPINFO[s.op];
    const pr_operand_t kinds[3] = {info.a, info.b, info.c};
    const uint16_t vals[3] = {s.a, s.b, s.c};
    for (int k = 0; k < 3; ++k) {
      if (kinds[k] == PK_JUMP) {
        int target = i + static_cast<int16_t>(vals[k]);
        if (target < 0 || target > progs.numstatements)
          Host_Error("PR_LoadProgs: %s: statement %i jumps outside the program", filename, i);
      } else if (kinds[k] != PK_NONE && vals[k] + (kinds[k] == PK_VECTOR ? 3 : 1) > progs.numglobals) {
        Host_Error("PR_LoadProgs: %s: statement %i has a bad operand", filename, i);
      }
    }
  }
  pr_statements[progs.numstatements] = {OP_DONE, 0, 0, 0};

  pr_globals = static_cast<pr_cell_t*>(
      Hunk_Alloc((progs.numglobals + PROG_GLOBALS_PAD) * static_cast<int>(sizeof(pr_cell_t)), "globals"));
  for (int i = 0; i < progs.numglobals; ++i)
    pr_globals[i].i = ReadI32(file + progs.ofs_globals + PROG_RECORD_SIZE[PROG_GLOBALS] * i);
  for (int i = 0; i < PROG_GLOBALS_PAD; ++i) pr_globals[progs.numglobals + i].i = 0;

  // Known strings: emptied; the zone slots point at the empty string.
  std::fill(std::begin(pr_knownstrings), std::end(pr_knownstrings), nullptr);
  pr_numknownstrings = 0;
  for (int i = PR_ZONE_FIRST; i < MAX_PRSTR; ++i) pr_knownstrings[i] = pr_strings;
  PR_ClearStringRanges();

  // The engine's view of the system globals.
  for (int k = 0; k < NUM_SYSGLOBALS; ++k) {
    global_disp[k] = 0;
    global_absent[k] = false;
    if (!pr_xn_layout) continue;
    int g = GLOBAL_SELF + k, cell = PR_XnGlobalCell(g);
    if (cell < 0) global_absent[k] = true;
    else global_disp[k] = cell - g;
  }

  pr_loaded = true;
  pr_optfuncs = {};
  func_t* funcs[] = {&pr_optfuncs.SpectatorConnect, &pr_optfuncs.SpectatorThink, &pr_optfuncs.SpectatorDisconnect,
                     &pr_optfuncs.BotConnect, &pr_optfuncs.BotDisconnect, &pr_optfuncs.BotPreThink,
                     &pr_optfuncs.BotPostThink, &pr_optfuncs.GE_ClientCommand, &pr_optfuncs.GE_ConsoleCommand,
                     &pr_optfuncs.GE_PausedTic, &pr_optfuncs.GE_ShouldPause};
  const char* fnames[] = {"SpectatorConnect", "SpectatorThink", "SpectatorDisconnect", "BotConnect", "BotDisconnect",
                          "BotPreThink", "BotPostThink", "GE_ClientCommand", "GE_ConsoleCommand", "GE_PausedTic",
                          "GE_ShouldPause"};
  for (int i = 0; i < 11; ++i) *funcs[i] = PR_FunctionNumber(ED_FindFunction(fnames[i]));
  pr_optfields = {};
  int* fields[] = {&pr_optfields.maxspeed, &pr_optfields.gravity, &pr_optfields.items2, &pr_optfields.forwardmove,
                   &pr_optfields.sidemove, &pr_optfields.upmove};
  const char* names[] = {"maxspeed", "gravity", "items2", "forwardmove", "sidemove", "upmove"};
  for (int i = 0; i < 6; ++i) {
    ddef_t* d = ED_FindField(names[i]);
    *fields[i] = d ? d->ofs : 0;
  }
  for (int b = 3; b <= 7; ++b) {
    ddef_t* d = ED_FindField(Str_Format("button%i", b));
    pr_optfields.button[b] = d ? d->ofs : 0;
  }
  pr_ext_clientcommand = pr_ext_consolecommand = pr_ext_pause = false;

  PR_ResetExecution();
}

}  // namespace

void PR_LoadProgsFromMemory(const char* filename, std::span<const uint8_t> data) {
  int size = static_cast<int>(std::min<size_t>(data.size(), 0x7ffffff0));
  auto* copy = static_cast<uint8_t*>(Hunk_Alloc(size + 1, "progs"));
  if (size) std::memcpy(copy, data.data(), static_cast<size_t>(size));
  PrepareProgram(filename, copy, size);
}

void PR_LoadProgs() {
  cvar_t* force = Cvar_FindVar("sv_forcexnprogs");
  pr_choice_t c = PR_ChooseProgs(force && force->value != 0, Cvar_VariableValue("deathmatch") != 0, fs_gamedirfile,
                                 InGameDir);
  for (int i = 0; i < c.count; ++i) {
    auto* data = static_cast<const uint8_t*>(FS_LoadToHunk(c.names[i]));
    if (data) {
      PrepareProgram(c.names[i], data, fs_filesize);
      return;
    }
  }
  Host_Error("PR_LoadProgs: couldn't load progs.dat");
}

pr_cell_t* PR_SysGlobal(int k) {
  int i = k - GLOBAL_SELF;
  if (i < 0 || i >= NUM_SYSGLOBALS || global_absent[i] || !pr_globals) return scratch_cell;
  return &pr_globals[k + global_disp[i]];
}

// ------------------------------------------------------------ strings

void PR_ClearStringRanges() { string_ranges.clear(); }

void PR_AddStringRange(const char* start, int length) {
  auto ofs = static_cast<int64_t>(reinterpret_cast<uintptr_t>(start) - reinterpret_cast<uintptr_t>(pr_strings));
  if (!pr_strings || reinterpret_cast<uintptr_t>(start) < reinterpret_cast<uintptr_t>(pr_strings) || ofs > INT32_MAX - length)
    return;
  std::pair<int64_t, int64_t> r{ofs, ofs + length};
  string_ranges.insert(std::upper_bound(string_ranges.begin(), string_ranges.end(), r), r);
}

namespace {

// The range of ED_NewString text holding offset s, or null.
const std::pair<int64_t, int64_t>* FindRange(int64_t s) {
  auto it = std::upper_bound(string_ranges.begin(), string_ranges.end(), std::pair<int64_t, int64_t>{s, INT64_MAX});
  if (it == string_ranges.begin()) return nullptr;
  --it;
  return s < it->second ? &*it : nullptr;
}

}  // namespace

const char* PR_TryGetString(string_t s) {
  if (!pr_strings) return nullptr;
  if (s >= 0) {
    if (s < progs.numstrings) return pr_strings + s;  // the area ends with a NUL (note 1)
    const auto* r = FindRange(s);
    if (!r) return nullptr;
    // The hunk below may have been reused since: the text must still end in its range.
    const char* p = pr_strings + s;
    return std::memchr(p, 0, static_cast<size_t>(r->second - s)) ? p : nullptr;
  }
  if (s <= -MAX_PRSTR) return nullptr;
  return pr_knownstrings[-s];
}

const char* PR_GetString(string_t s) {
  const char* p = PR_TryGetString(s);
  if (!p) PR_RunError("bad string reference %i", s);
  return p;
}

string_t PR_SetString(const char* s) {
  if (!s) return 0;
  uintptr_t p = reinterpret_cast<uintptr_t>(s), base = reinterpret_cast<uintptr_t>(pr_strings);
  if (pr_strings && p >= base) {
    uintptr_t ofs = p - base;
    if (ofs < static_cast<uintptr_t>(progs.numstrings)) return static_cast<string_t>(ofs);
    if (ofs <= INT32_MAX && FindRange(static_cast<int64_t>(ofs))) return static_cast<string_t>(ofs);
  }
  for (int i = 1; i <= pr_numknownstrings; ++i)
    if (pr_knownstrings[i] == s) return -i;
  if (pr_numknownstrings >= PR_ZONE_FIRST - 1) Sys_Error("MAX_PRSTR");
  pr_knownstrings[++pr_numknownstrings] = s;
  return -pr_numknownstrings;
}

// ------------------------------------------------------------ lookups

ddef_t* ED_FindField(const char* name) {
  if (!pr_loaded) return nullptr;
  for (int i = 0; i < progs.numfielddefs; ++i)
    if (std::strcmp(pr_strings + pr_fielddefs[i].s_name, name) == 0) return &pr_fielddefs[i];
  return nullptr;
}

ddef_t* ED_FindGlobal(const char* name) {
  if (!pr_loaded) return nullptr;
  for (int i = 0; i < progs.numglobaldefs; ++i)
    if (std::strcmp(pr_strings + pr_globaldefs[i].s_name, name) == 0) return &pr_globaldefs[i];
  return nullptr;
}

dfunction_t* ED_FindFunction(const char* name) {
  if (!pr_loaded) return nullptr;
  for (int i = 0; i < progs.numfunctions; ++i)
    if (std::strcmp(pr_strings + pr_functions[i].s_name, name) == 0) return &pr_functions[i];
  return nullptr;
}

ddef_t* ED_FieldAtOfs(int ofs) {
  if (!pr_loaded) return nullptr;
  for (int i = 0; i < progs.numfielddefs; ++i)
    if (pr_fielddefs[i].ofs == ofs) return &pr_fielddefs[i];
  return nullptr;
}

ddef_t* ED_GlobalAtOfs(int ofs) {
  if (!pr_loaded) return nullptr;
  for (int i = 0; i < progs.numglobaldefs; ++i)
    if (pr_globaldefs[i].ofs == ofs) return &pr_globaldefs[i];
  return nullptr;
}

func_t PR_FunctionNumber(const dfunction_t* f) { return f ? static_cast<func_t>(f - pr_functions) : 0; }

void PR_Init() {
  ED_RegisterCommands();
  PR_RegisterExecCommands();
}
