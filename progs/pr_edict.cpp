// The edict block and entity numbering, allocation and freeing, the entity
// text parser, entity printing and writing, and the console commands that
// show entities.
//
// An entity value inside the program is the byte offset of its edict from
// the start of the block; ED_FromProg accepts only offsets of edicts
// 0..num_edicts-1, so no entity value from the program reaches outside the
// edicts in use.
#include <cstdlib>
#include <cstring>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/host.h"
#include "core/hunk.h"
#include "progs/pr_local.h"

// Keeps the level's entities as equal slots in one hunk block and turns entity text into running
// entities. ED_InitEdicts needs a loaded program, because the slot size follows its field count.
// ED_LoadFromFile then takes each brace block through ED_ParseEdict, the skill and deathmatch
// filter and the program function named by the classname. ED_Write and ED_WriteGlobals emit quoted
// key and value pairs in the form that ED_ParseEdict and ED_ParseGlobals read.
uint8_t* sv_edicts;
// Distance in bytes between slots: the header plus the program's fields, rounded up to a multiple
// of 8.
int pr_edict_size;
// One past the highest slot handed out. Freed slots still count, as ED_Free does not lower it.
int num_edicts;
char ed_skyname[32];
int ed_inhibited;

namespace {

// Bits of an entity's spawnflags; a set bit keeps the entity out of that skill level or out of
// deathmatch.
constexpr int INHIBIT_EASY = 256;
constexpr int INHIBIT_MEDIUM = 512;
constexpr int INHIBIT_HARD = 1024;
constexpr int INHIBIT_DEATHMATCH = 2048;

// Does no range check, so n must already be known to lie in the block. The widening to size_t
// keeps the product from overflowing an int.
edict_t* EdictAt(int n) { return reinterpret_cast<edict_t*>(sv_edicts + static_cast<size_t>(n) * pr_edict_size); }

// Zeroes the program's fields but leaves the header alone except for the two members set here, so
// freetime survives.
void ClearEdict(edict_t* e) {
  std::memset(ED_Fields(e), 0, static_cast<size_t>(progs.entityfields) * sizeof(pr_cell_t));
  e->inuse = 1;
  e->lastruntime = 0;
}

int CellsOf(int type) { return (type & ~DEF_SAVEGLOBAL) == TYPE_VECTOR ? 3 : 1; }

// Component definitions such as origin_x are not listed.
bool IsComponentName(const char* name) {
  size_t l = std::strlen(name);
  // Tests only the second to last character: origin_x has its underscore at index 6 of 8
  // characters. Another field whose name has that shape is skipped by printing and writing too.
  return l >= 2 && name[l - 2] == '_';
}

}  // namespace

// Forgets the block without freeing it, since the memory belongs to the hunk. From here on
// ED_FromProg returns null and EDICT_NUM raises an error until ED_InitEdicts runs.
void ED_ResetEdicts() {
  sv_edicts = nullptr;
  num_edicts = 0;
}

void ED_InitEdicts() {
  // Adding 7 and masking the low three bits rounds up: 420 bytes become 424, while 424 stay 424.
  pr_edict_size = static_cast<int>((sizeof(edict_t) + static_cast<size_t>(progs.entityfields) * sizeof(pr_cell_t) + 7) & ~size_t{7});
  // Computed in 64 bits so that the memory check sees the true product; the narrowing to int for
  // Hunk_Alloc comes only after that check.
  int64_t bytes = static_cast<int64_t>(pr_edict_size) * SV_MAX_EDICTS;
  // A program with a huge field count ends the level rather than the process.
  if (bytes + 64 > static_cast<int64_t>(Hunk_Size()) - Hunk_LowUsed() - Hunk_HighUsed())
    Host_Error("ED_InitEdicts: %i entity fields do not fit in memory", progs.entityfields);
  sv_edicts = static_cast<uint8_t*>(Hunk_Alloc(static_cast<int>(bytes), "edicts"));
  std::memset(sv_edicts, 0, static_cast<size_t>(bytes));
  // The world and the client slots are counted from the start, so ED_Alloc begins its search after
  // them and never hands one out.
  num_edicts = ED_MAX_CLIENTS + 1;
  for (int i = 1; i <= ED_MAX_CLIENTS; ++i) EdictAt(i)->inuse = 1;
}

// The bound is the size of the block, not num_edicts, because ED_Alloc uses this to reach the slot
// it is just adding.
edict_t* EDICT_NUM(int n) {
  if (n < 0 || n >= SV_MAX_EDICTS || !sv_edicts) Host_Error("EDICT_NUM: bad number %i", n);
  return EdictAt(n);
}

int NUM_FOR_EDICT(const edict_t* e) {
  uintptr_t p = reinterpret_cast<uintptr_t>(e), base = reinterpret_cast<uintptr_t>(sv_edicts);
  // The test against base comes before the subtractions, which would otherwise wrap. The pointer
  // must also sit exactly on a slot boundary and below num_edicts.
  if (!sv_edicts || p < base || (p - base) % pr_edict_size || (p - base) / pr_edict_size >= static_cast<uintptr_t>(num_edicts))
    Host_Error("NUM_FOR_EDICT: bad pointer");
  return static_cast<int>((p - base) / pr_edict_size);
}

// With 424-byte slots, 848 gives edict 2 and 850 gives null. Zero is the world, and a freed slot
// below num_edicts is still accepted. The null test on sv_edicts comes first, so no division
// happens before the slot size is set.
edict_t* ED_FromProg(int32_t value) {
  if (!sv_edicts || value < 0 || value % pr_edict_size || value / pr_edict_size >= num_edicts) return nullptr;
  return EdictAt(value / pr_edict_size);
}

edict_t* ED_Alloc() {
  double now = pr_engine.ServerTime();
  // Slots freed before server time 2 are exempt from the rest and can be reused at once. One freed
  // at 10.0 is passed over at 10.4 and taken at 10.6.
  for (int i = ED_MAX_CLIENTS + 1; i < num_edicts; ++i) {
    edict_t* e = EdictAt(i);
    // A slot rests for half a second so that clients do not see a new
    // entity interpolate from the old one.
    if (!e->inuse && (e->freetime < 2 || now - e->freetime > 0.5)) {
      ClearEdict(e);
      return e;
    }
  }
  edict_t* e;
  if (num_edicts == SV_MAX_EDICTS) {
    Com_Print("WARNING: ED_Alloc: no free edicts\n");
    // With the block full, the last slot is taken over even if it is in use. It is unlinked before
    // ClearEdict wipes its fields.
    e = EdictAt(SV_MAX_EDICTS - 1);
    pr_engine.UnlinkEdict(e);
  } else {
    e = EDICT_NUM(num_edicts++);
  }
  ClearEdict(e);
  return e;
}

// Clears only the fields listed here; the others keep their values until ED_Alloc reuses the slot.
// References the program still holds go on resolving to this edict.
void ED_Free(edict_t* e) {
  pr_engine.UnlinkEdict(e);
  e->inuse = 0;
  ED_Float(e, FIELD_MODELINDEX) = 0;
  ED_Int(e, FIELD_MODEL) = 0;
  ED_Float(e, FIELD_TAKEDAMAGE) = 0;
  ED_Float(e, FIELD_COLORMAP) = 0;
  ED_Float(e, FIELD_SKIN) = 0;
  ED_Float(e, FIELD_FRAME) = 0;
  for (int i = 0; i < 3; ++i) {
    ED_Vector(e, FIELD_ORIGIN)[i] = 0;
    ED_Vector(e, FIELD_ANGLES)[i] = 0;
  }
  ED_Float(e, FIELD_SOLID) = 0;
  ED_Float(e, FIELD_NEXTTHINK) = -1;
  // ED_Alloc measures the slot's rest from this time.
  e->freetime = static_cast<float>(pr_engine.ServerTime());
}

// ------------------------------------------------------------ value text

const char* PR_ValueString(int type, const pr_cell_t* val) {
  // Each call overwrites this buffer, so a result must be used before the next call.
  static char line[256];
  type &= ~DEF_SAVEGLOBAL;
  switch (type) {
    case TYPE_STRING: {
      // The non-raising lookup matters here: PR_RunError prints values through this function, and
      // a bad reference should become text rather than a second error.
      const char* s = PR_TryGetString(val->i);
      Str_FormatTo(line, sizeof line, "%s", s ? s : "(bad string)");
      break;
    }
    case TYPE_ENTITY: {
      edict_t* e = ED_FromProg(val->i);
      if (e) Str_FormatTo(line, sizeof line, "entity %i", NUM_FOR_EDICT(e));
      else Str_FormatTo(line, sizeof line, "bad entity %i", val->i);
      break;
    }
    case TYPE_FUNCTION:
      if (val->i >= 0 && val->i < progs.numfunctions)
        Str_FormatTo(line, sizeof line, "%s()", pr_strings + pr_functions[val->i].s_name);
      else
        Str_FormatTo(line, sizeof line, "bad function %i", val->i);
      break;
    case TYPE_FIELD: {
      int ofs = val->i;
      // Under this layout the program numbers the system fields differently, so its number is
      // mapped to the engine's offset before the lookup. ED_ParseEpair maps the other way.
      if (pr_xn_layout && ofs >= 0 && ofs < NUM_SYSFIELDS) ofs = pr_field_remap[ofs];
      ddef_t* d = ED_FieldAtOfs(ofs);
      if (d) Str_FormatTo(line, sizeof line, "%s", pr_strings + d->s_name);
      else Str_FormatTo(line, sizeof line, "bad field %i", val->i);
      break;
    }
    case TYPE_VOID: Str_Copy(line, "void"); break;
    case TYPE_FLOAT: Str_FormatTo(line, sizeof line, "%5.1f", static_cast<double>(val->f)); break;
    case TYPE_VECTOR:
      Str_FormatTo(line, sizeof line, "'%5.1f %5.1f %5.1f'", static_cast<double>(val[0].f),
                   static_cast<double>(val[1].f), static_cast<double>(val[2].f));
      break;
    case TYPE_POINTER: Str_Copy(line, "pointer"); break;
    default: Str_FormatTo(line, sizeof line, "bad type %i", type); break;
  }
  return line;
}

// The form for files, without padding, quotes or decoration. Bad references become an empty string
// or entity 0 instead of a message, and an entity is written as the number ED_ParseEpair expects.
// The static buffer is separate from that of PR_ValueString.
const char* PR_UglyValueString(int type, const pr_cell_t* val) {
  static char line[256];
  type &= ~DEF_SAVEGLOBAL;
  switch (type) {
    case TYPE_STRING: {
      const char* s = PR_TryGetString(val->i);
      Str_FormatTo(line, sizeof line, "%s", s ? s : "");
      break;
    }
    case TYPE_ENTITY: {
      edict_t* e = ED_FromProg(val->i);
      Str_FormatTo(line, sizeof line, "%i", e ? NUM_FOR_EDICT(e) : 0);
      break;
    }
    case TYPE_FUNCTION:
      if (val->i >= 0 && val->i < progs.numfunctions)
        Str_FormatTo(line, sizeof line, "%s", pr_strings + pr_functions[val->i].s_name);
      else
        line[0] = 0;
      break;
    case TYPE_FIELD: {
      int ofs = val->i;
      if (pr_xn_layout && ofs >= 0 && ofs < NUM_SYSFIELDS) ofs = pr_field_remap[ofs];
      ddef_t* d = ED_FieldAtOfs(ofs);
      Str_FormatTo(line, sizeof line, "%s", d ? pr_strings + d->s_name : "");
      break;
    }
    case TYPE_VOID: Str_Copy(line, "void"); break;
    case TYPE_FLOAT: Str_FormatTo(line, sizeof line, "%f", static_cast<double>(val->f)); break;
    case TYPE_VECTOR:
      Str_FormatTo(line, sizeof line, "%f %f %f", static_cast<double>(val[0].f), static_cast<double>(val[1].f),
                   static_cast<double>(val[2].f));
      break;
    default: Str_FormatTo(line, sizeof line, "bad type %i", type); break;
  }
  return line;
}

// ------------------------------------------------------------ printing and writing

void ED_Print(edict_t* e) {
  if (!e->inuse) {
    Com_Print("FREE\n");
    return;
  }
  for (int i = 1; i < progs.numfielddefs; ++i) {
    const ddef_t& d = pr_fielddefs[i];
    const char* name = pr_strings + d.s_name;
    if (IsComponentName(name)) continue;
    const pr_cell_t* v = ED_Fields(e) + d.ofs;
    // Looks at raw bits, so a value is left out only when all its cells are zero bits. The vector
    // '0 0 5' is shown, and so is a float of -0.0.
    int n = CellsOf(d.type), j = 0;
    while (j < n && !v[j].i) ++j;
    if (j == n) continue;
    char pad[16];
    size_t l = std::strlen(name);
    // Pads names to 15 columns: a 6-letter name gets 9 spaces, one of 15 or more gets none. The
    // most that pad holds is 15 spaces and the terminator.
    size_t spaces = l < 15 ? 15 - l : 0;
    std::memset(pad, ' ', spaces);
    pad[spaces] = 0;
    Com_Print("%s%s%s\n", name, pad, PR_ValueString(d.type, v));
  }
}

void ED_Write(FILE* f, edict_t* e) {
  std::fprintf(f, "{\n");
  // A free edict is written as an empty pair of braces, so the blocks stay in step with edict
  // numbers. ED_ParseEdict marks the slot free again on reading such a block.
  if (e->inuse) {
    for (int i = 1; i < progs.numfielddefs; ++i) {
      const ddef_t& d = pr_fielddefs[i];
      const char* name = pr_strings + d.s_name;
      if (IsComponentName(name)) continue;
      const pr_cell_t* v = ED_Fields(e) + d.ofs;
      int n = CellsOf(d.type), j = 0;
      while (j < n && !v[j].i) ++j;
      if (j == n) continue;
      std::fprintf(f, "\"%s\" ", name);
      std::fprintf(f, "\"%s\"\n", PR_UglyValueString(d.type, v));
    }
  }
  std::fprintf(f, "}\n");
}

void ED_WriteGlobals(FILE* f) {
  std::fprintf(f, "{\n");
  for (int i = 0; i < progs.numglobaldefs; ++i) {
    const ddef_t& d = pr_globaldefs[i];
    // Only globals flagged for saving are written, and of those only strings, floats and entities.
    // Unlike ED_Write, zero values are written as well.
    if (!(d.type & DEF_SAVEGLOBAL)) continue;
    int type = d.type & ~DEF_SAVEGLOBAL;
    if (type != TYPE_STRING && type != TYPE_FLOAT && type != TYPE_ENTITY) continue;
    std::fprintf(f, "\"%s\" ", pr_strings + d.s_name);
    std::fprintf(f, "\"%s\"\n", PR_UglyValueString(type, &pr_globals[d.ofs]));
  }
  std::fprintf(f, "}\n");
}

// ------------------------------------------------------------ entity text

char* ED_NewString(const char* text) {
  size_t l = std::strlen(text);
  // The source length plus the terminator is enough, since an escape turns two characters into one
  // and the copy can only shrink.
  auto* out = static_cast<char*>(Hunk_Alloc(static_cast<int>(l + 1), "edstring"));
  char* p = out;
  for (size_t i = 0; i < l; ++i) {
    // A backslash escapes the next character; one at the very end has
    // nothing to escape and stays.
    if (text[i] == '\\' && i + 1 < l) {
      // An escaped n becomes a newline; any other escaped character is replaced by a single
      // backslash.
      ++i;
      *p++ = text[i] == 'n' ? '\n' : '\\';
    } else {
      *p++ = text[i];
    }
  }
  *p = 0;
  // Registers the length really used, terminator included. For the four characters a, backslash,
  // n, b, five bytes are allocated and four registered.
  PR_AddStringRange(out, static_cast<int>(p - out) + 1);
  return out;
}

// Base is either an edict's fields or the globals, and key->ofs counts cells from it. False means
// that a named field or function does not exist, which both callers turn into a Host_Error; types
// not handled here are ignored and give true.
bool ED_ParseEpair(pr_cell_t* base, const ddef_t* key, const char* value) {
  pr_cell_t* d = base + key->ofs;
  switch (key->type & ~DEF_SAVEGLOBAL) {
    case TYPE_STRING:
      d->i = PR_SetString(ED_NewString(value));
      break;
    // Numbers are read as atof reads them, to double, and only then
    // rounded to float: a few texts round differently than read directly.
    case TYPE_FLOAT:
      d->f = static_cast<float>(std::atof(value));
      break;
    case TYPE_VECTOR: {
      // Three numbers split at single spaces; missing ones are zero.
      char text[128];
      // The loop writes terminators over the spaces, so it works on a copy.
      Str_Copy(text, value);
      char* w = text;
      for (int i = 0; i < 3; ++i) {
        if (!w) {
          d[i].f = 0;
          continue;
        }
        // Each single space ends a number: "1 2" gives 1 2 0, while "1  2" with two spaces gives 1
        // 0 2, because the empty piece reads as zero.
        char* space = std::strchr(w, ' ');
        if (space) *space = 0;
        d[i].f = static_cast<float>(std::atof(w));
        w = space ? space + 1 : nullptr;
      }
      break;
    }
    case TYPE_ENTITY:
      // Text holds an edict number, the cell a byte offset. A number outside the block ends the
      // level in EDICT_NUM.
      d->i = ED_ToProg(EDICT_NUM(std::atoi(value)));
      break;
    case TYPE_FIELD: {
      ddef_t* f = ED_FindField(value);
      if (!f) {
        Com_Print("Can't find field %s\n", value);
        return false;
      }
      // The value a field global of that field holds: its offset as the
      // program numbers it.
      d->i = f->ofs < NUM_SYSFIELDS ? pr_field_unmap[f->ofs] : f->ofs;
      break;
    }
    case TYPE_FUNCTION: {
      dfunction_t* f = ED_FindFunction(value);
      if (!f) {
        Com_Print("Can't find function %s\n", value);
        return false;
      }
      d->i = PR_FunctionNumber(f);
      break;
    }
    default:
      break;
  }
  return true;
}

const char* ED_ParseEdict(const char* data, edict_t* ent) {
  bool is_world = ent == EDICT_NUM(0);
  // The world is not cleared, so values already in its fields stay unless the text names them.
  if (!is_world) std::memset(ED_Fields(ent), 0, static_cast<size_t>(progs.entityfields) * sizeof(pr_cell_t));
  bool init = false;
  char keyname[MAX_COM_TOKEN];
  char value[MAX_COM_TOKEN + 8];
  for (;;) {
    data = COM_Parse(data);
    if (com_token[0] == '}') break;
    if (!data) Host_Error("ED_ParseEntity: EOF without closing brace");

    // The key is copied at once because the next COM_Parse overwrites com_token.
    bool angle_key = std::strcmp(com_token, "angle") == 0;
    if (angle_key) Str_Copy(keyname, "angles");
    else if (std::strcmp(com_token, "light") == 0) Str_Copy(keyname, "light_lev");
    else Str_Copy(keyname, com_token);

    data = COM_Parse(data);
    if (!data) Host_Error("ED_ParseEntity: EOF without closing brace");
    if (com_token[0] == '}') Host_Error("ED_ParseEntity: closing brace without data");
    init = true;
    // A lone angle is a yaw: "angle" "90" is stored as angles "0 90 0". The 8 spare bytes in value
    // make room for the added zeros and spaces.
    if (angle_key) Str_FormatTo(value, sizeof value, "0 %s 0", com_token);
    else Str_Copy(value, com_token);

    bool sky = false;
    // The sky name is kept for the engine even if the program has no such field, and the flag then
    // silences the "is not a field" message. A name containing ".." leaves no sky name.
    if (is_world && (std::strcmp(keyname, "sky") == 0 || std::strcmp(keyname, "skyname") == 0)) {
      sky = true;
      if (std::strstr(value, "..")) ed_skyname[0] = 0;
      else Str_Copy(ed_skyname, value);
    }
    // Keys with a leading underscore are read and dropped, yet they still count as data for init.
    if (keyname[0] == '_') continue;
    ddef_t* key = ED_FindField(keyname);
    if (!key) {
      if (!sky) Com_Print("%s is not a field\n", keyname);
      continue;
    }
    if (!ED_ParseEpair(ED_Fields(ent), key, value)) Host_Error("ED_ParseEdict: parse error");
  }
  if (!init) ent->inuse = 0;
  return data;
}

void ED_ParseGlobals(const char* data) {
  char keyname[MAX_COM_TOKEN];
  for (;;) {
    data = COM_Parse(data);
    if (com_token[0] == '}') break;
    if (!data) Host_Error("ED_ParseEntity: EOF without closing brace");
    Str_Copy(keyname, com_token);
    data = COM_Parse(data);
    if (!data) Host_Error("ED_ParseEntity: EOF without closing brace");
    if (com_token[0] == '}') Host_Error("ED_ParseEntity: closing brace without data");
    ddef_t* key = ED_FindGlobal(keyname);
    if (!key) {
      Com_Print("%s is not a global\n", keyname);
      continue;
    }
    if (!ED_ParseEpair(pr_globals, key, com_token)) Host_Error("ED_ParseGlobals: parse error");
  }
}

void ED_LoadFromFile(const char* data) {
  edict_t* ent = nullptr;
  ed_inhibited = 0;
  ed_skyname[0] = 0;
  // Set before any spawn function runs, so that they all see the current server time.
  PR_GlobalFloat(GLOBAL_TIME) = static_cast<float>(pr_engine.ServerTime());
  bool deathmatch = Cvar_VariableValue("deathmatch") != 0;
  // Adding one half rounds to the nearest level: 1.6 becomes 2 and 1.4 becomes 1.
  int skill = PR_FloatToInt(Cvar_VariableValue("skill") + 0.5f);

  for (;;) {
    data = COM_Parse(data);
    if (!data) break;
    if (com_token[0] != '{') Host_Error("ED_LoadFromFile: found %s when expecting {", com_token);
    // The first block always fills edict 0, the world; each later one takes a slot from ED_Alloc.
    ent = ent ? ED_Alloc() : EDICT_NUM(0);
    data = ED_ParseEdict(data, ent);

    int flags = PR_FloatToInt(ED_Float(ent, FIELD_SPAWNFLAGS));
    // In deathmatch the skill bits are ignored. Otherwise flags of 768 (256 + 512) keep the entity
    // out at skill 0 and 1 but let it in at 2 and above.
    bool inhibit = deathmatch ? (flags & INHIBIT_DEATHMATCH) != 0
                              : (skill <= 0 && (flags & INHIBIT_EASY)) ||
                                    (skill == 1 && (flags & INHIBIT_MEDIUM)) ||
                                    (skill >= 2 && (flags & INHIBIT_HARD));
    if (inhibit) {
      ED_Free(ent);
      ++ed_inhibited;
      continue;
    }

    const char* classname = PR_TryGetString(ED_Int(ent, FIELD_CLASSNAME));
    // Catches a zero reference, a bad one and an empty string alike.
    if (!ED_Int(ent, FIELD_CLASSNAME) || !classname || !*classname) {
      Com_Print("No classname for:\n");
      // Printing has to come before ED_Free, after which ED_Print would show only FREE.
      ED_Print(ent);
      ED_Free(ent);
      continue;
    }
    dfunction_t* func = ED_FindFunction(classname);
    if (!func) {
      Com_Print("No spawn function for:\n");
      ED_Print(ent);
      ED_Free(ent);
      continue;
    }
    // The spawn function finds its entity through self, so this must be set before the call.
    PR_GlobalInt(GLOBAL_SELF) = ED_ToProg(ent);
    PR_ExecuteProgram(PR_FunctionNumber(func));
    pr_engine.FlushSignon();
  }
  Com_DevPrint("%i entities inhibited\n", ed_inhibited);
}

// ------------------------------------------------------------ commands

namespace {

// The commands below read the program's tables and the edict block, so all three conditions must
// hold.
bool CommandsAllowed() { return pr_engine.ServerActive() && pr_loaded && sv_edicts; }

void ED_PrintEdict_f() {
  if (!CommandsAllowed()) return;
  int n = std::atoi(Cmd_Argv(1));
  Com_Print("\n EDICT %i:\n", n);
  // A slot in the block that was never handed out prints as FREE; a number outside the block
  // raises an error in EDICT_NUM.
  ED_Print(EDICT_NUM(n));
}

void ED_PrintEdicts_f() {
  if (!CommandsAllowed()) return;
  Com_Print("%i entities\n", num_edicts);
  for (int i = 0; i < num_edicts; ++i) {
    edict_t* e = EdictAt(i);
    if (!e->inuse) continue;
    Com_Print("\nEDICT %i:\n", i);
    ED_Print(e);
  }
}

void ED_Count_f() {
  if (!CommandsAllowed()) return;
  int active = 0, models = 0, solid = 0, step = 0;
  for (int i = 0; i < num_edicts; ++i) {
    edict_t* e = EdictAt(i);
    if (!e->inuse) continue;
    ++active;
    if (ED_Float(e, FIELD_SOLID) != 0) ++solid;
    if (ED_Int(e, FIELD_MODEL)) ++models;
    if (ED_Float(e, FIELD_MOVETYPE) == 4) ++step;
  }
  // Includes free slots, so it can exceed the active count below.
  Com_Print("num_edicts:%3i\n", num_edicts);
  Com_Print("active    :%3i\n", active);
  Com_Print("view      :%3i\n", models);
  Com_Print("touch     :%3i\n", solid);
  Com_Print("step      :%3i\n", step);
}

}  // namespace

void ED_RegisterCommands() {
  Cmd_AddCommand("edict", ED_PrintEdict_f);
  Cmd_AddCommand("edicts", ED_PrintEdicts_f);
  Cmd_AddCommand("edictcount", ED_Count_f);
}
