// The interpreter: the statement loop, calls and returns with their stacks
// and limits, builtin dispatch, run-time errors with the stack trace,
// tracing and profiling.
//
// Invariants:
//  1. Every cell operand of every statement lies inside the globals and
//     every jump lands on a statement (checked at load), so the loop reads
//     operands unchecked; a DONE after the last statement ends a function
//     that runs off the end or jumps there. RETURN and DONE read two cells
//     past their operand, into the zeroed cells past the globals.
//  2. Entity values, field offsets and pointers come from the program's
//     cells and are checked at every use: an entity must be an edict in
//     use by number (0..num_edicts-1), a field must lie inside the field
//     area, a pointer inside one edict's field area.
//  3. pr_depth and localstack_used return to their values at entry of
//     PR_ExecuteProgram however it is left, by a return or by an error
//     unwinding through it.
#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/common.h"
#include "core/host.h"
#include "progs/pr_local.h"

int pr_argc;
bool pr_trace;
int pr_depth;
int localstack_used;
int pr_xstatement;
dfunction_t* pr_xfunction;

namespace {

struct prstack_t {
  int s;
  dfunction_t* f;
};

// One more than the depth limit: the trace records the current function
// in the entry above the last pushed one.
prstack_t pr_stack[MAX_STACK_DEPTH + 1];
int32_t localstack[LOCALSTACK_SIZE];

const builtin_t* pr_builtins;
int pr_numbuiltins;
bool in_run_error;

// Restores the stacks when an error unwinds through PR_ExecuteProgram
// (invariant 3).
class exec_guard_t {
 public:
  exec_guard_t() : depth_(pr_depth), locals_(localstack_used), function_(pr_xfunction), uncaught_(std::uncaught_exceptions()) {}
  ~exec_guard_t() {
    if (std::uncaught_exceptions() > uncaught_) {
      pr_depth = depth_;
      localstack_used = locals_;
      pr_xfunction = function_;
    }
  }
  exec_guard_t(const exec_guard_t&) = delete;
  exec_guard_t& operator=(const exec_guard_t&) = delete;

 private:
  int depth_, locals_;
  dfunction_t* function_;
  int uncaught_;
};

const char* FunctionName(const dfunction_t* f) { return pr_strings + f->s_name; }

std::string GlobalString(int ofs) {
  char line[256];
  const ddef_t* def = ED_GlobalAtOfs(ofs);
  if (!def)
    Str_FormatTo(line, sizeof line, "%i(\?\?\?)", ofs);
  else
    Str_FormatTo(line, sizeof line, "%i(%s)%s", ofs, pr_strings + def->s_name, PR_ValueString(def->type, &pr_globals[ofs]));
  std::string s = line;
  if (s.size() < 20) s.resize(20, ' ');
  return s + " ";
}

std::string GlobalStringNoContents(int ofs) {
  char line[256];
  const ddef_t* def = ED_GlobalAtOfs(ofs);
  if (!def)
    Str_FormatTo(line, sizeof line, "%i(\?\?\?)", ofs);
  else
    Str_FormatTo(line, sizeof line, "%i(%s)", ofs, pr_strings + def->s_name);
  std::string s = line;
  if (s.size() < 20) s.resize(20, ' ');
  return s + " ";
}

// The field cell index for the program's field offset fld, n cells wide.
inline int FieldIndex(int32_t fld, int n) {
  if (pr_xn_layout && fld >= 0 && fld < NUM_SYSFIELDS) fld = pr_field_remap[fld];
  if (fld < 0 || fld > progs.entityfields - n) PR_RunError("bad field offset %i", fld);
  return fld;
}

inline edict_t* CheckedEdict(int32_t value) {
  edict_t* e = ED_FromProg(value);
  if (!e) PR_RunError("bad entity value %i", value);
  return e;
}

inline pr_cell_t* FieldCell(int32_t ent, int32_t fld, int n) {
  edict_t* e = CheckedEdict(ent);
  return ED_Fields(e) + FieldIndex(fld, n);
}

// The n cells a pointer from ADDRESS designates; anything else that is not
// inside one edict's field area is refused.
pr_cell_t* PointerCells(int32_t p, int n) {
  if (p < 0 || !sv_edicts) PR_RunError("bad pointer %i", p);
  int num = p / pr_edict_size;
  int within = p - num * pr_edict_size - static_cast<int>(sizeof(edict_t));
  if (num >= num_edicts || within < 0 || (within & 3) || within / 4 > progs.entityfields - n)
    PR_RunError("bad pointer %i", p);
  return ED_Fields(EDICT_NUM(num)) + within / 4;
}

void CallBuiltin(const dfunction_t* f) {
  int64_t n = -static_cast<int64_t>(f->first_statement);
  if (n >= pr_numbuiltins) PR_RunError("Bad builtin call number");
  if (!pr_builtins[n]) PR_RunError("unimplemented builtin");
  pr_builtins[n]();
}

int EnterFunction(dfunction_t* f) {
  pr_stack[pr_depth].s = pr_xstatement;
  pr_stack[pr_depth].f = pr_xfunction;
  pr_depth++;
  if (pr_depth >= MAX_STACK_DEPTH) PR_RunError("stack overflow");

  if (localstack_used + f->locals > LOCALSTACK_SIZE) PR_RunError("PR_ExecuteProgram: locals stack overflow\n");
  for (int i = 0; i < f->locals; ++i) localstack[localstack_used + i] = pr_globals[f->parm_start + i].i;
  localstack_used += f->locals;

  int o = f->parm_start;
  for (int i = 0; i < f->numparms; ++i)
    for (int j = 0; j < f->parm_size[i]; ++j) pr_globals[o++].i = pr_globals[OFS_PARM0 + 3 * i + j].i;

  pr_xfunction = f;
  return f->first_statement - 1;
}

int LeaveFunction() {
  if (pr_depth <= 0) Host_Error("prog stack underflow");
  int c = pr_xfunction->locals;
  localstack_used -= c;
  if (localstack_used < 0) PR_RunError("PR_ExecuteProgram: locals stack underflow\n");
  for (int i = 0; i < c; ++i) pr_globals[pr_xfunction->parm_start + i].i = localstack[localstack_used + i];
  pr_depth--;
  pr_xfunction = pr_stack[pr_depth].f;
  return pr_stack[pr_depth].s;
}

bool StringsEqual(int32_t a, int32_t b) { return std::strcmp(PR_GetString(a), PR_GetString(b)) == 0; }

void PR_Profile_f() {
  if (!pr_engine.ServerActive() || !pr_loaded) return;
  std::vector<int> order;
  for (int i = 0; i < progs.numfunctions; ++i)
    if (pr_functions[i].profile > 0) order.push_back(i);
  std::stable_sort(order.begin(), order.end(),
                   [](int a, int b) { return pr_functions[a].profile > pr_functions[b].profile; });
  for (size_t i = 0; i < order.size() && i < 10; ++i)
    Com_Print("%7i %s\n", pr_functions[order[i]].profile, FunctionName(&pr_functions[order[i]]));
  for (int i = 0; i < progs.numfunctions; ++i) pr_functions[i].profile = 0;
}

}  // namespace

edict_t* PR_CheckEdict(int32_t value) { return CheckedEdict(value); }
int PR_CheckField(int32_t fld, int cells) { return FieldIndex(fld, cells); }

void PR_SetBuiltins(const builtin_t* table, int count) {
  pr_builtins = table;
  pr_numbuiltins = table ? count : 0;
}

void PR_ResetExecution() {
  pr_depth = 0;
  localstack_used = 0;
  pr_xfunction = nullptr;
  pr_xstatement = 0;
  pr_trace = false;
  in_run_error = false;
}

void PR_RegisterExecCommands() { Cmd_AddCommand("profile", PR_Profile_f); }

// ------------------------------------------------------------ errors and listings

void PR_PrintStatement(const dstatement_t* s) {
  std::string line;
  if (s->op < OP_NUMOPS) {
    line = PR_OPINFO[s->op].name;
    line += ' ';
    while (line.size() < 11) line += ' ';
  }
  if (s->op == OP_IF || s->op == OP_IFNOT) {
    line += GlobalString(s->a) + "branch " + std::to_string(static_cast<int16_t>(s->b));
  } else if (s->op == OP_GOTO) {
    line += "branch " + std::to_string(static_cast<int16_t>(s->a));
  } else if (s->op >= OP_STORE_F && s->op <= OP_STORE_FNC) {
    line += GlobalString(s->a) + GlobalStringNoContents(s->b);
  } else {
    if (s->a) line += GlobalString(s->a);
    if (s->b) line += GlobalString(s->b);
    if (s->c) line += GlobalStringNoContents(s->c);
  }
  Com_Print("%s\n", line.c_str());
}

void PR_StackTrace() {
  if (pr_depth == 0) {
    Com_Print("<NO STACK>\n");
    return;
  }
  pr_stack[pr_depth].f = pr_xfunction;
  for (int i = pr_depth; i >= 0; --i) {
    const dfunction_t* f = pr_stack[i].f;
    if (!f)
      Com_Print("<NO FUNCTION>\n");
    else
      Com_Print("%12s : %s\n", pr_strings + f->s_file, FunctionName(f));
  }
}

void PR_RunError(const char* fmt, ...) {
  char message[1024];
  va_list ap;
  va_start(ap, fmt);
  Str_VFormatTo(message, sizeof message, fmt, ap);
  va_end(ap);

  // An error while reporting one (a bad value met while printing) goes
  // straight to the end of the level.
  if (!in_run_error && pr_loaded) {
    in_run_error = true;
    if (pr_xstatement >= 0 && pr_xstatement <= progs.numstatements) PR_PrintStatement(&pr_statements[pr_xstatement]);
    PR_StackTrace();
    Com_Print("%s\n", message);
    in_run_error = false;
  }
  pr_depth = 0;
  localstack_used = 0;
  Host_Error("Program error");
}

// ------------------------------------------------------------ execution

void PR_ExecuteProgram(func_t fnum) {
  if (!pr_loaded || fnum <= 0 || fnum >= progs.numfunctions) {
    if (pr_loaded && PR_GlobalInt(GLOBAL_SELF)) {
      edict_t* self = ED_FromProg(PR_GlobalInt(GLOBAL_SELF));
      if (self) ED_Print(self);
    }
    Host_Error("PR_ExecuteProgram: NULL function");
  }
  dfunction_t* f = &pr_functions[fnum];
  pr_trace = false;
  exec_guard_t guard;
  int exitdepth = pr_depth;

  // A builtin named directly (a classname, a think function) runs as if
  // called. It takes a place on the call stack, so that builtins that call
  // back into the program stay within the depth limit.
  if (f->first_statement < 0) {
    pr_stack[pr_depth].s = pr_xstatement;
    pr_stack[pr_depth].f = pr_xfunction;
    pr_depth++;
    if (pr_depth >= MAX_STACK_DEPTH) PR_RunError("stack overflow");
    pr_xfunction = f;
    pr_argc = 0;
    CallBuiltin(f);
    pr_depth--;
    pr_xfunction = pr_stack[pr_depth].f;
    return;
  }

  int s = EnterFunction(f);
  int runaway = PR_RUNAWAY;
  pr_cell_t* const g = pr_globals;

  for (;;) {
    ++s;
    const dstatement_t* st = &pr_statements[s];
    if (--runaway == 0) PR_RunError("runaway loop error");
    pr_xfunction->profile++;
    pr_xstatement = s;
    if (pr_trace) PR_PrintStatement(st);

    // Operands are formed only where the opcode uses them (invariant 1).
#define OPA (g + st->a)
#define OPB (g + st->b)
#define OPC (g + st->c)
    switch (st->op) {
      case OP_ADD_F: OPC->f = OPA->f + OPB->f; break;
      case OP_ADD_V:
        OPC[0].f = OPA[0].f + OPB[0].f;
        OPC[1].f = OPA[1].f + OPB[1].f;
        OPC[2].f = OPA[2].f + OPB[2].f;
        break;
      case OP_SUB_F: OPC->f = OPA->f - OPB->f; break;
      case OP_SUB_V:
        OPC[0].f = OPA[0].f - OPB[0].f;
        OPC[1].f = OPA[1].f - OPB[1].f;
        OPC[2].f = OPA[2].f - OPB[2].f;
        break;
      case OP_MUL_F: OPC->f = OPA->f * OPB->f; break;
      case OP_MUL_V: OPC->f = OPA[0].f * OPB[0].f + OPA[1].f * OPB[1].f + OPA[2].f * OPB[2].f; break;
      case OP_MUL_FV:
        OPC[0].f = OPA->f * OPB[0].f;
        OPC[1].f = OPA->f * OPB[1].f;
        OPC[2].f = OPA->f * OPB[2].f;
        break;
      case OP_MUL_VF:
        OPC[0].f = OPB->f * OPA[0].f;
        OPC[1].f = OPB->f * OPA[1].f;
        OPC[2].f = OPB->f * OPA[2].f;
        break;
      case OP_DIV: OPC->f = OPA->f / OPB->f; break;
      case OP_BITAND: OPC->f = static_cast<float>(PR_FloatToInt(OPA->f) & PR_FloatToInt(OPB->f)); break;
      case OP_BITOR: OPC->f = static_cast<float>(PR_FloatToInt(OPA->f) | PR_FloatToInt(OPB->f)); break;
      case OP_GE: OPC->f = OPA->f >= OPB->f; break;
      case OP_LE: OPC->f = OPA->f <= OPB->f; break;
      case OP_GT: OPC->f = OPA->f > OPB->f; break;
      case OP_LT: OPC->f = OPA->f < OPB->f; break;
      case OP_AND: OPC->f = OPA->f != 0 && OPB->f != 0; break;
      case OP_OR: OPC->f = OPA->f != 0 || OPB->f != 0; break;
      case OP_NOT_F: OPC->f = OPA->f == 0; break;
      case OP_NOT_V: OPC->f = OPA[0].f == 0 && OPA[1].f == 0 && OPA[2].f == 0; break;
      case OP_NOT_S: OPC->f = !OPA->i || !*PR_GetString(OPA->i); break;
      case OP_NOT_ENT:
      case OP_NOT_FNC: OPC->f = !OPA->i; break;
      case OP_EQ_F: OPC->f = OPA->f == OPB->f; break;
      case OP_EQ_V: OPC->f = OPA[0].f == OPB[0].f && OPA[1].f == OPB[1].f && OPA[2].f == OPB[2].f; break;
      case OP_EQ_S: OPC->f = StringsEqual(OPA->i, OPB->i); break;
      case OP_EQ_E:
      case OP_EQ_FNC: OPC->f = OPA->i == OPB->i; break;
      case OP_NE_F: OPC->f = OPA->f != OPB->f; break;
      case OP_NE_V: OPC->f = OPA[0].f != OPB[0].f || OPA[1].f != OPB[1].f || OPA[2].f != OPB[2].f; break;
      case OP_NE_S: {
        int d = std::strcmp(PR_GetString(OPA->i), PR_GetString(OPB->i));
        OPC->f = d == 0 ? 0.0f : d < 0 ? -1.0f : 1.0f;
        break;
      }
      case OP_NE_E:
      case OP_NE_FNC: OPC->f = OPA->i != OPB->i; break;

      case OP_STORE_F:
      case OP_STORE_ENT:
      case OP_STORE_FLD:
      case OP_STORE_S:
      case OP_STORE_FNC: OPB->i = OPA->i; break;
      case OP_STORE_V:
        OPB[0].i = OPA[0].i;
        OPB[1].i = OPA[1].i;
        OPB[2].i = OPA[2].i;
        break;

      case OP_STOREP_F:
      case OP_STOREP_ENT:
      case OP_STOREP_FLD:
      case OP_STOREP_S:
      case OP_STOREP_FNC: PointerCells(OPB->i, 1)->i = OPA->i; break;
      case OP_STOREP_V: {
        pr_cell_t* p = PointerCells(OPB->i, 3);
        p[0].i = OPA[0].i;
        p[1].i = OPA[1].i;
        p[2].i = OPA[2].i;
        break;
      }

      case OP_ADDRESS: {
        edict_t* e = CheckedEdict(OPA->i);
        if (OPA->i == 0 && pr_engine.LevelActive()) PR_RunError("assignment to world entity");
        int f = FieldIndex(OPB->i, 1);
        OPC->i = ED_ToProg(e) + static_cast<int32_t>(sizeof(edict_t)) + 4 * f;
        break;
      }

      case OP_INDIRECT_F:
      case OP_INDIRECT_ENT:
      case OP_INDIRECT_FLD:
      case OP_INDIRECT_S:
      case OP_INDIRECT_FNC: OPC->i = FieldCell(OPA->i, OPB->i, 1)->i; break;
      case OP_INDIRECT_V: {
        const pr_cell_t* p = FieldCell(OPA->i, OPB->i, 3);
        OPC[0].i = p[0].i;
        OPC[1].i = p[1].i;
        OPC[2].i = p[2].i;
        break;
      }

      // The raw bits, not the float: -0.0 counts as true.
      case OP_IFNOT:
        if (!OPA->i) s += static_cast<int16_t>(st->b) - 1;
        break;
      case OP_IF:
        if (OPA->i) s += static_cast<int16_t>(st->b) - 1;
        break;
      case OP_GOTO: s += static_cast<int16_t>(st->a) - 1; break;

      case OP_CALL0:
      case OP_CALL1:
      case OP_CALL2:
      case OP_CALL3:
      case OP_CALL4:
      case OP_CALL5:
      case OP_CALL6:
      case OP_CALL7:
      case OP_CALL8: {
        pr_argc = st->op - OP_CALL0;
        int32_t fn = OPA->i;
        if (fn == 0) PR_RunError("NULL function");
        if (fn < 0 || fn >= progs.numfunctions) PR_RunError("bad function number %i", fn);
        dfunction_t* nf = &pr_functions[fn];
        if (nf->first_statement < 0)
          CallBuiltin(nf);
        else
          s = EnterFunction(nf);
        break;
      }

      case OP_DONE:
      case OP_RETURN:
        g[OFS_RETURN].i = OPA[0].i;
        g[OFS_RETURN + 1].i = OPA[1].i;
        g[OFS_RETURN + 2].i = OPA[2].i;
        s = LeaveFunction();
        if (pr_depth == exitdepth) return;
        break;

      case OP_STATE: {
        edict_t* e = CheckedEdict(PR_GlobalInt(GLOBAL_SELF));
        ED_Float(e, FIELD_NEXTTHINK) = static_cast<float>(PR_GlobalFloat(GLOBAL_TIME) + 0.1);
        ED_Float(e, FIELD_FRAME) = OPA->f;
        ED_Int(e, FIELD_THINK) = OPB->i;
        break;
      }

      default: PR_RunError("Bad opcode %i", st->op);
    }
#undef OPA
#undef OPB
#undef OPC
  }
}
