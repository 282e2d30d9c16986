// Run-time errors: each limit and each bad value a program can produce ends
// in its message, the statement and stack trace, and "Program error",
// leaves the stacks clean, and never takes the host down.
#include "tests/progs/progs_fixture.h"

using namespace progs_test;
using testsupport::Prints;

namespace {

const std::string PROGRAM_ERROR = "Host_Error: Program error\n";

// Reads a little-endian word at any alignment. The top byte is widened to unsigned before its
// shift, because as a plain int a byte of 0x80 or more would be shifted into the sign bit.
uint32_t U32(const std::vector<uint8_t>& f, size_t at) {
  return f[at] | f[at + 1] << 8 | f[at + 2] << 16 | static_cast<uint32_t>(f[at + 3]) << 24;
}

// Byte offset of the first statement with opcode op.
size_t FindStatement(const std::vector<uint8_t>& f, int op) {
  // Header bytes 8 and 12 hold the offset and the count of the statements. A record is 8 bytes
  // long and starts with its 16-bit opcode.
  uint32_t ofs = U32(f, 8), n = U32(f, 12);
  for (uint32_t i = 0; i < n; ++i)
    if ((f[ofs + 8 * i] | f[ofs + 8 * i + 1] << 8) == op) return ofs + 8 * i;
  // ADD_FAILURE marks the test as failed without leaving the function, so a value still has to be
  // returned.
  ADD_FAILURE() << "no statement with opcode " << op;
  return 0;
}

void Put16(std::vector<uint8_t>& f, size_t at, uint16_t v) {
  f[at] = static_cast<uint8_t>(v);
  f[at + 1] = static_cast<uint8_t>(v >> 8);
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// After an error the interpreter is ready for the next call.
void ExpectCleanStacks() {
  EXPECT_EQ(pr_depth, 0);
  EXPECT_EQ(localstack_used, 0);
}

}  // namespace

TEST(InterpreterLimits, RunawayLoopStopsAfterTheLimit) {
  // The empty loop compiles to a GOTO that jumps to itself, which is why the printed branch
  // distance is 0.
  LoadSource("void f() { while (1) {} }\n");
  std::string out = CallError("f");
  // The whole output is compared to pin down its order: the current statement, the stack from the
  // innermost function outwards, the message, and last the host's banner.
  EXPECT_EQ(out, "GOTO       branch 0\n"
                 "     test.gc : f\n"
                 "<NO FUNCTION>\n"
                 "runaway loop error\n"
                 "\n===========================\n" +
                     PROGRAM_ERROR + "===========================\n\n");
  // The statement that reaches the limit raises the error before it is counted, so the profile
  // ends one short of PR_RUNAWAY.
  EXPECT_EQ(pr_functions[Fn("f")].profile, PR_RUNAWAY - 1);
  ExpectCleanStacks();
}

TEST(InterpreterLimits, TheThirtySecondNestedCallOverflowsTheStack) {
  LoadSource("float depth;\nvoid r() { depth = depth + 1; r(); }\nfloat ok() { return 7; }\n");
  std::string out = CallError("r");
  EXPECT_NE(out.find("stack overflow\n"), std::string::npos);
  EXPECT_NE(out.find(PROGRAM_ERROR), std::string::npos);
  // The 32nd call of r fails on entry, before its first statement, so depth was raised 31 times
  // although the trace below lists r 32 times.
  EXPECT_EQ(Global("depth")->f, 31);
  EXPECT_EQ(Count(out, "     test.gc : r\n"), 32);
  EXPECT_EQ(Count(out, "<NO FUNCTION>\n"), 1);
  ExpectCleanStacks();
  // Proves that the interpreter can still run a program after the error, beyond the two counters
  // being zero.
  EXPECT_EQ(Call("ok"), 7);
}

TEST(InterpreterLimits, LocalsStackOverflow) {
  std::string src = "float depth;\nvoid deep() {\n";
  // Seventy vectors take 210 cells in each call, enough to fill the locals stack before the
  // nesting limit is met; with few locals this would end in the other overflow message.
  for (int i = 0; i < 70; ++i) src += "  vector v" + std::to_string(i) + ";\n";
  src += "  depth = depth + 1;\n  deep();\n}\n";
  LoadSource(src);
  std::string out = CallError("deep");
  EXPECT_NE(out.find("PR_ExecuteProgram: locals stack overflow\n\n"), std::string::npos) << out;
  // Each call that gets in saves its full set of locals and then raises depth once, so the count
  // is how many whole sets fit. The call that does not fit fails before its body.
  EXPECT_EQ(Global("depth")->f, LOCALSTACK_SIZE / pr_functions[Fn("deep")].locals);
  ExpectCleanStacks();
}

TEST(InterpreterLimits, NullFunctions) {
  LoadSource("void() fp;\nvoid set() { fp = set; }\nvoid viafield() { self.think(); }\nvoid viaglobal() { fp(); }\n");
  SetSelf(1);
  std::string out = CallError("viafield");
  EXPECT_NE(out.find("NULL function\n"), std::string::npos);
  EXPECT_NE(out.find(" test.gc : viafield\n"), std::string::npos);
  EXPECT_NE(out.find(PROGRAM_ERROR), std::string::npos);

  // The cell is overwritten from outside to hold a function number that no source could produce.
  // One number is too high and the next is negative, so both ends of the range are tried.
  Global("fp")->i = 9999;
  out = CallError("viaglobal");
  EXPECT_NE(out.find("bad function number 9999\n"), std::string::npos) << out;
  Global("fp")->i = -3;
  EXPECT_NE(CallError("viaglobal").find("bad function number -3\n"), std::string::npos);

  // The engine asking for function 0 prints self first.
  ED_Float(EDICT_NUM(1), FIELD_HEALTH) = 5;
  testsupport::ClearPrints();
  // Calls the interpreter directly, since the null function is requested by the host here and not
  // by a statement. Self is still edict 1 from above, and its health of 5 identifies it in the
  // dump.
  EXPECT_THROW(PR_ExecuteProgram(0), host_abort_t);
  EXPECT_NE(Prints().find("health           5.0\n"), std::string::npos) << Prints();
  EXPECT_NE(Prints().find("Host_Error: PR_ExecuteProgram: NULL function\n"), std::string::npos);
  ExpectCleanStacks();
}

TEST(InterpreterLimits, EntityValuesMustNameAnEdictInUse) {
  // The program is loaded before the table is built because the rows are computed from
  // pr_edict_size and num_edicts.
  LoadSource("entity bad;\nfloat f() { return bad.health; }\nvoid g() { bad.health = 1; }\n");
  // An entity value is a byte offset from the first edict, so a good one is a multiple of
  // pr_edict_size below num_edicts times that size. One size plus 4 lies in range but between two
  // edicts and must fail as well.
  struct Case {
    int32_t value;
    bool ok;
  } cases[] = {
      {0, true},
      {pr_edict_size * (num_edicts - 1), true},
      {pr_edict_size * num_edicts, false},
      {pr_edict_size + 4, false},
      {-pr_edict_size, false},
      {12345 * pr_edict_size, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    Global("bad")->i = c.value;
    if (c.ok) {
      EXPECT_NO_THROW(Call("f"));
      // With value 0 this assigns to the world, which is accepted as long as level_active is
      // false.
      EXPECT_NO_THROW(Call("g"));
    } else {
      std::string want = "bad entity value " + std::to_string(c.value) + "\n";
      EXPECT_NE(CallError("f").find(want), std::string::npos);
      // Both directions are tried because f reads the field while g needs its address for a store.
      EXPECT_NE(CallError("g").find(want), std::string::npos);
    }
    ExpectCleanStacks();
  }
}

TEST(InterpreterLimits, FieldOffsetsMustLieInsideTheFieldArea) {
  LoadSource("float f() { return self.health; }\nvoid g() { self.origin = '1 2 3'; }\nvector h() { return self.origin; }\n");
  SetSelf(1);
  // A program finds a field through a global of the same name that holds its offset. Changing that
  // cell redirects each access without touching a statement.
  pr_cell_t* health = Global("health");
  pr_cell_t* origin = Global("origin");
  health->i = progs.entityfields;
  EXPECT_NE(CallError("f").find("bad field offset " + std::to_string(progs.entityfields) + "\n"), std::string::npos);
  health->i = -1;
  EXPECT_NE(CallError("f").find("bad field offset -1\n"), std::string::npos);
  // A vector needs three cells: the last two cells are not enough.
  origin->i = progs.entityfields - 2;
  EXPECT_NE(CallError("h").find("bad field offset"), std::string::npos);
  // With N cells in the field area a vector may start at N - 3 at the latest, where it fills the
  // last three; at N - 2 its third cell would be outside.
  origin->i = progs.entityfields - 3;
  EXPECT_NO_THROW(Call("h"));
  EXPECT_NO_THROW(Call("g"));
  ExpectCleanStacks();
}

TEST(InterpreterLimits, ForgedPointersAreRefused) {
  // STOREP takes its pointer from any cell: point it at a global the test sets.
  auto file = Compile("float forged;\nvoid f() { self.health = 1; }\n");
  size_t st = FindStatement(file, OP_STOREP_F);
  // The first load just serves to learn which cell forged was given. The bytes are then patched
  // and loaded again, so the patch passes the loader's checks too.
  Load(file);
  uint16_t cell = ED_FindGlobal("forged")->ofs;
  // A statement holds its opcode at byte 0 and its operands at 2, 4 and 6; the second operand of
  // STOREP is the pointer.
  Put16(file, st + 4, cell);
  Load(file);
  SetSelf(1);
  // A pointer is a byte offset counted from the first edict, and the fields of an edict start
  // after its edict_t header. For health of edict 1 it is one edict size, plus the header, plus 4
  // bytes for each field cell before it.
  const int32_t header = static_cast<int32_t>(sizeof(edict_t));
  const int32_t e1 = pr_edict_size;
  struct Case {
    int32_t p;
    bool ok;
  } cases[] = {
      {e1 + header + 4 * FIELD_HEALTH, true},
      {e1 + header + 4 * (progs.entityfields - 1), true},
      {e1 + header + 4 * progs.entityfields, false},  // the next edict's header
      {e1, false},                                     // this edict's header
      {e1 + header + 2, false},                        // not a cell
      {-4, false},
      {pr_edict_size * num_edicts + header, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.p);
    Global("forged")->i = c.p;
    if (c.ok) {
      EXPECT_NO_THROW(Call("f"));
    } else {
      EXPECT_NE(CallError("f").find("bad pointer " + std::to_string(c.p) + "\n"), std::string::npos);
    }
    ExpectCleanStacks();
  }
  // The first row stored this 1 through the forged pointer, and the refused ones after it have not
  // changed it.
  EXPECT_EQ(ED_Float(EDICT_NUM(1), FIELD_HEALTH), 1);
}

TEST(InterpreterLimits, BuiltinNumbersAreChecked) {
  // The two numbers fail for different reasons: 5000 lies beyond the table, while 7 lies inside it
  // but has no function.
  LoadSource("void far() = #5000;\nvoid empty() = #7;\nvoid f() { far(); }\nvoid g() { empty(); }\n");
  EXPECT_NE(CallError("f").find("Bad builtin call number\n"), std::string::npos);
  EXPECT_NE(CallError("g").find("unimplemented builtin\n"), std::string::npos);
  ExpectCleanStacks();
}

TEST(InterpreterLimits, WritingTheWorldIsRefusedOnceTheLevelRuns) {
  LoadSource("void f() { world.health = 3; }\n");
  // The same assignment is run in both states, so the flag alone decides whether it is refused.
  level_active = false;
  EXPECT_NO_THROW(Call("f"));
  EXPECT_EQ(ED_Float(EDICT_NUM(0), FIELD_HEALTH), 3);
  level_active = true;
  EXPECT_NE(CallError("f").find("assignment to world entity\n"), std::string::npos);
}

TEST(InterpreterLimits, BadOpcodeStopsWhenItRuns) {
  auto file = Compile("float f() { return 1 + self.health; }\n");
  size_t st = FindStatement(file, OP_ADD_F);
  // Only the opcode is replaced and the operands stay valid. The loader accepts the file, and the
  // error comes when execution reaches the statement.
  Put16(file, st, 70);
  Load(file);
  SetSelf(1);
  EXPECT_NE(CallError("f").find("Bad opcode 70\n"), std::string::npos);
}

TEST(InterpreterLimits, AnErrorInsideANestedCallUnwindsEveryLevel) {
  LoadSource("void run(void() f) = #3;\nvoid spin() { while (1) {} }\nvoid outer() { run(spin); }\nfloat ok() { return 2; }\n");
  std::string out = CallError("outer");
  EXPECT_NE(out.find("runaway loop error\n"), std::string::npos);
  // The trace crosses the builtin: spin runs in an inner call of the interpreter, yet outer is
  // listed below it, followed by the single bottom line.
  EXPECT_NE(out.find("     test.gc : spin\n     test.gc : outer\n<NO FUNCTION>\n"), std::string::npos) << out;
  ExpectCleanStacks();
  EXPECT_EQ(Call("ok"), 2);
}

TEST(InterpreterLimits, ErrorsRaisedByTheEngineInsideAProgramAlsoUnwind) {
  // A builtin's own Host_Error (not a program error) leaves clean stacks too.
  test_builtins[9] = [] { Host_Error("engine trouble"); };
  // Two program functions are active when the builtin raises its error, so there are frames and
  // locals to release.
  LoadSource("void boom() = #9;\nfloat inner() { boom(); return 1; }\nfloat f() { return inner() + 1; }\n");
  testsupport::ClearPrints();
  EXPECT_THROW(Call("f"), host_abort_t);
  EXPECT_NE(Prints().find("Host_Error: engine trouble\n"), std::string::npos);
  ExpectCleanStacks();
  // Empties the slot again so that the builtin is not there for tests that run later.
  test_builtins[9] = nullptr;
}

TEST(InterpreterLimits, BuiltinsRunDirectlyCountTowardsTheDepthLimit) {
  // The engine may name a builtin (as a think or spawn function); one that
  // calls back into the program must still meet the depth limit.
  LoadSource("void run(void() f) = #3;\n");
  // The builtin is handed its own number, so it calls itself without running a single statement.
  // The statement limit cannot end this; the depth limit has to.
  PR_Parm(0).i = Fn("run");
  std::string out = CallError("run");
  EXPECT_NE(out.find("stack overflow\n"), std::string::npos) << out;
  ExpectCleanStacks();
}
