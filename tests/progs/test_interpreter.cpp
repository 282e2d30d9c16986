// The interpreter running compiled programs: a table of small programs,
// calls nested through builtins, STATE, tracing, profiling, and the sample
// game's own test functions.
#include <bit>
#include <cmath>
#include <limits>
#include <sstream>

#include "core/cmd.h"
#include "core/hunk.h"
#include "tests/progs/progs_fixture.h"

using namespace progs_test;
using testsupport::Prints;

// Many rows pack several results into the decimal places of one number, so a wrong digit points at
// the part that failed. In the loops row t adds 1, 3, 5 and 7 to reach 16, n climbs through 5, 8,
// 18, 28 and 38, and 16 * 100 + 38 gives 1638.
TEST(Interpreter, SmallProgramsReturnTheExpectedValues) {
  // The rows about evaluation order set their globals just before the expression, so the result
  // shows when each operand was read. In add3(x, h(), y) x is read as 1 before h runs and y as 20
  // after it, giving 100 + 10 + 20 = 130; the second call reads 1 and 2 before h changes them and
  // gives 121.
  struct Case {
    const char* name;
    // String inequality yields the sign of the difference, not a plain 1: "abc" != "abd" is -1,
    // "b" != "a" is 1 and equal strings give 0, so that row expects -100 + 10 + 0 = -90.
    const char* src;
    // An initializer_list does not own its elements. The arrays behind these live as long as cases
    // does, so a Case must not be copied into anything that outlives the table.
    std::initializer_list<float> args;
    float expected;
  } cases[] = {
      {"arithmetic", "float f(float a, float b) { return (a + b) * 2 - a / b; }", {6, 3}, 16},
      {"unary and constants", "const float K = 4; float f(float a) { return -a * K + -(-2); }", {3}, -10},
      {"bitwise binds tighter than comparison", "float f(float a) { return a & 1 == 0; }", {4}, 1},
      {"bit operators", "float f(float a) { return (a | 2) & 6; }", {5}, 6},
      {"comparisons give 1 and 0", "float f(float a) { return (a > 1) + (a >= 3) + (a < 4) + (a <= 2) + (a == 3) + (a != 3); }", {3}, 4},
      {"and or", "float f(float a) { return (a > 1 && a < 5) * 10 + (a == 0 || a == 7); }", {3}, 10},
      {"short circuit",
       "float calls; float side() { calls = calls + 1; return 1; }\n"
       "float f() { calls = 0; if (0 && side()) {} if (1 || side()) {} if (1 && side()) {} return calls; }",
       {}, 1},
      {"minus zero is false", "float f(float a) { float z = a * -1; if (z) return 1; return 2; }", {0}, 2},
      {"vectors",
       "float f() { vector v = '1 2 3'; vector w = v * 2 + '0 0 1'; return w * v + w.z + (v / 2).y + (3 * v).x; }",
       {}, 42},
      {"vector components by name", "float f() { vector v = '4 5 6'; v_y = 10; v.z = v.x + v_y; return v.z; }", {}, 14},
      {"vector conditions", "float f() { vector z = '0 0 0'; if (z) return 1; if (!z && '0 0 1') return 2; return 3; }", {}, 2},
      {"strings",
       "float f() { string s = \"abc\"; string e = \"\"; float r = 0;\n"
       "  if (s == \"abc\") r = r + 1; if (s != \"abd\") r = r + 2; if (!e) r = r + 4; if (e) r = r + 8;\n"
       "  return r; }",
       {}, 7},
      {"string difference has a sign", "float f() { return (\"abc\" != \"abd\") * 100 + (\"b\" != \"a\") * 10 + (\"x\" != \"x\"); }", {}, -90},
      {"loops",
       "float f() { float t = 0;\n"
       "  for (float i = 0; i < 100; i = i + 1) { if (i & 1 == 0) continue; if (i > 7) break; t = t + i; }\n"
       "  float n = 0; do { n = n + 1; } while (n < 5);\n"
       "  while (n < 8) n = n + 1;\n"
       "  do { n = n + 10; if (n > 30) break; continue; } while (1);\n"
       "  return t * 100 + n; }",
       {}, 1638},
      {"recursion", "float fib(float n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2); }\nfloat f(float n) { return fib(n); }", {15}, 610},
      {"arguments survive nested calls",
       "float add3(float a, float b, float c) { return a * 100 + b * 10 + c; }\n"
       "float f() { return add3(1, add3(0, 0, 2), add3(0, 0, 3)); }",
       {}, 123},
      {"vector parameters and results",
       "vector mid(vector a, float s, vector b) { return (a + b) * s; }\nfloat f() { vector m = mid('2 0 0', 0.5, '4 6 0'); return m.x * 10 + m.y; }",
       {}, 33},
      {"fields through entities",
       "float f() { entity e = self; e.health = 5; e.origin = '1 2 3'; e.origin_y = 7; e.enemy = e;\n"
       "  e.enemy.frags += 3; e.frags *= 2; return e.enemy.health + e.origin.y + e.origin.x + e.frags; }",
       {}, 19},
      {"function values in fields",
       "float hit; void mark() { hit = hit + 1; }\nfloat f() { hit = 0; self.think = mark; self.think(); self.touch = self.think; self.touch(); return hit; }",
       {}, 2},
      {"globals with initial values", "float g = 5; vector gv = '1 2 3'; float f() { g = g + gv.z; return g; }", {}, 8},
      {"entity conditions", "float f() { if (world) return 1; if (!self) return 2; if (self == world) return 3; return 4; }", {}, 4},
      {"operands left to right, arguments before the call",
       "float x; float g() { x = 10; return 1; }\nfloat add(float a, float b) { return a + b; }\n"
       "float f() { float r; x = 1; r = add(x, g()); x = 1; r = r * 100 + (x + g()); x = 1; return r * 100 + (x == g()); }",
       {}, 20201},
      {"arguments read before a later argument changes them",
       "float x; float y; float h() { x = 10; y = 20; return 1; }\n"
       "float add3(float a, float b, float c) { return a * 100 + b * 10 + c; }\n"
       "float f() { x = 1; y = 2; float r = add3(x, h(), y); x = 1; y = 2; return r * 1000 + add3(x, y, h()); }",
       {}, 130121},
      {"assignments inside operands",
       "float add(float a, float b) { return a + b; }\n"
       "float f() { float y = 1; float r = y + (y = 5); y = 1; return r * 100 + add(y, y = 7); }",
       {}, 608},
      {"vector operands left to right",
       "vector v; vector vg() { v = '0 0 10'; return '1 0 0'; }\n"
       "float f() { v = '0 0 1'; vector w = v + vg(); return w.z * 10 + w.x; }",
       {}, 11},
      {"the function is chosen before its arguments run",
       "float(float a) fv; float id1(float a) { return a; } float id2(float a) { return a * 2; }\n"
       "float swap() { fv = id2; return 3; }\nfloat f() { fv = id1; return fv(swap()); }",
       {}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoadSource(c.src);
    // Self is a global of the program, so it has to be set again after each load. Edict 1 is used
    // because the entity conditions row expects self to differ from world.
    SetSelf(1);
    EXPECT_FLOAT_EQ(Call("f", c.args), c.expected);
    // Checked after each row, so that a frame or a saved local left behind is reported under the
    // program that leaked it and not in a later one.
    EXPECT_EQ(pr_depth, 0);
    EXPECT_EQ(localstack_used, 0);
  }
}

TEST(Interpreter, IfAndIfNotTestTheBitsSoMinusZeroIsTrue) {
  // f: IF/IFNOT on the value, then "return 2" when not jumping, "return 1"
  // at the jump's target. The compiler never lets IF see a float, so the
  // program is built by hand.
  constexpr uint16_t VALUE = GLOBAL_LAST + 1, ONE = VALUE + 1, TWO = VALUE + 2;
  // The jump makes f return 1 and falling through makes it return 2, so IF and IFNOT must give
  // opposite answers for the same value.
  struct Case {
    int op;
    float value;
    float expected;  // 1: jumped
  } cases[] = {
      {OP_IF, -0.0f, 1}, {OP_IFNOT, -0.0f, 2}, {OP_IF, 0.0f, 2}, {OP_IFNOT, 0.0f, 1}, {OP_IF, 0.5f, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(PR_OPINFO[c.op].name) + " " + std::to_string(c.value));
    std::vector<uint32_t> globals(TWO + 3, 0);  // RETURN reads three cells
    // The cell gets the exact bit pattern. -0.0f is 0x80000000, which equals zero as a float but
    // is not zero as an integer, and that is the difference the first two rows rely on.
    globals[VALUE] = std::bit_cast<uint32_t>(c.value);
    globals[ONE] = std::bit_cast<uint32_t>(1.0f);
    globals[TWO] = std::bit_cast<uint32_t>(2.0f);
    // A branch operand counts from the branch itself: 2 skips the RETURN of TWO and lands on the
    // RETURN of ONE.
    Load(HandBuilt({{c.op, VALUE, 2, 0}, {OP_RETURN, TWO, 0, 0}, {OP_RETURN, ONE, 0, 0}}, globals));
    EXPECT_EQ(Call("f"), c.expected);
  }
}

TEST(Interpreter, FoldedBitOperatorsMatchTheInterpreter) {
  // Out-of-range and NaN operands too: the compiler folds constants with
  // the interpreter's conversion.
  const std::string BIG = "1000000000000000000000000000000";  // 1e30; squared it is inf
  // Matches the folded product: 1e30 * 1e30 is 1e60, far above the largest float, so it becomes
  // infinity, and the next row's infinity minus infinity is a NaN.
  const float inf = std::numeric_limits<float>::infinity();
  // The text in expr and the numbers a and b spell the same operands twice, once for the compiler
  // and once for the interpreter, so they must be changed together.
  struct Case {
    std::string expr;
    float a, b;
    bool is_or;
  } cases[] = {
      {"5.75 & 6", 5.75f, 6, false},
      {"-5.75 | 0", -5.75f, 0, true},
      {"10000000000 & 7", 1e10f, 7, false},
      {"-10000000000 | 1", -1e10f, 1, true},
      {"2147483648 | 0", 2147483648.0f, 0, true},
      {"-2147483648 | 3", -2147483648.0f, 3, true},
      {"(" + BIG + " * " + BIG + ") | 2", inf, 2, true},
      {"(" + BIG + " * " + BIG + " - " + BIG + " * " + BIG + ") | 6", std::nanf(""), 6, true},
  };
  // These two take their operands as parameters, which leaves the compiler nothing to fold and
  // forces the work to happen at run time.
  std::string src = "float rt_and(float a, float b) { return a & b; }\nfloat rt_or(float a, float b) { return a | b; }\n";
  for (size_t i = 0; i < std::size(cases); ++i)
    src += "float c" + std::to_string(i) + "() { return " + cases[i].expr + "; }\n";
  LoadSource(src);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.expr);
    std::string name = "c" + std::to_string(i);
    // A folded function begins with its RETURN. Without this check an expression left unfolded
    // would be computed at run time both times, and the comparison below would prove nothing.
    EXPECT_EQ(pr_statements[pr_functions[Fn(name.c_str())].first_statement].op, OP_RETURN) << "folded";
    float folded = Call(name.c_str());
    float run = Call(c.is_or ? "rt_or" : "rt_and", {c.a, c.b});
    // Compared as bits because float equality takes 0 and -0 for the same value and a NaN for
    // different from itself.
    EXPECT_EQ(std::bit_cast<uint32_t>(folded), std::bit_cast<uint32_t>(run)) << folded << " " << run;
  }
}

TEST(Interpreter, StateSetsFrameThinkAndNextThink) {
  // walk1 carries its state in the function header and walk3 as a statement in its body; both
  // forms must have the same effect on self.
  LoadSource("void walk2() {}\nvoid walk1() [3, walk2] {}\nvoid walk3() { [7, walk1]; }\n");
  SetSelf(1);
  // Nextthink is worked out from this time when the state runs: 10 plus a tenth of a second gives
  // the 10.1 expected below.
  PR_GlobalFloat(GLOBAL_TIME) = 10;
  Call("walk1");
  edict_t* e = EDICT_NUM(1);
  EXPECT_EQ(ED_Float(e, FIELD_FRAME), 3);
  // The think field holds a function number, so it is read as an integer; the same bits read as a
  // float would mean nothing.
  EXPECT_EQ(ED_Int(e, FIELD_THINK), Fn("walk2"));
  EXPECT_FLOAT_EQ(ED_Float(e, FIELD_NEXTTHINK), 10.1f);
  Call("walk3");
  EXPECT_EQ(ED_Float(e, FIELD_FRAME), 7);
  EXPECT_EQ(ED_Int(e, FIELD_THINK), Fn("walk1"));
}

TEST(Interpreter, BuiltinsSeeTheirArgumentsAndMayCallBackIn) {
  // Each run(inner) goes from the program into a builtin and back into the interpreter. The local
  // e and the global depth must both survive that: two rounds make 2 * 10, and e.health adds 4 for
  // 24.
  LoadSource(
      "void print(string s, ...) = #25;\nvoid run(void() f) = #3;\nentity spawn() = #14;\n"
      "float depth;\n"
      "void inner() { depth = depth + 1; print(\"inner \", \"two\\n\"); }\n"
      "float f() { entity e = spawn(); e.health = 4; run(inner); run(inner); return depth * 10 + e.health; }\n");
  EXPECT_EQ(Call("f"), 24);
  EXPECT_EQ(Prints(), "inner two\ninner two\n");
  // One spawn on top of edict 0 and the client slots accounts for the total.
  EXPECT_EQ(num_edicts, ED_MAX_CLIENTS + 2);
  EXPECT_EQ(pr_depth, 0);
}

TEST(Interpreter, TracePrintsEveryStatement) {
  LoadSource("float g; void t() { g = 2; g = g + 1; }\n");
  testsupport::ClearPrints();
  pr_trace = true;  // PR_ExecuteProgram clears it: set from inside instead
  Call("t");
  EXPECT_EQ(Prints(), "");
  // A builtin turns tracing on for the rest of the call.
  test_builtins[29] = [] { pr_trace = true; };
  // Tracing starts while the call to traceon is being executed, so that call is not printed
  // itself; the first line seen is the store that follows it.
  LoadSource("void traceon() = #29;\nfloat g;\nvoid t() { traceon(); g = 2; }\n");
  testsupport::ClearPrints();
  Call("t");
  int g = ED_FindGlobal("g")->ofs;
  // The compiler picks the cell for the constant 2, so its number is read from the statement after
  // the call instead of being written down here.
  int two = pr_statements[pr_functions[Fn("t")].first_statement + 1].a;
  // The constant has no name and is shown with question marks. They are escaped because two of
  // them before a closing parenthesis form a trigraph.
  std::string store = "STORE_F    " + std::to_string(two) + "(\?\?\?)";
  // The opcode column takes 11 characters with its spacing and each operand is padded to 20, so a
  // cell number of another length does not shift the rest.
  store.resize(11 + 20, ' ');
  std::string target = std::to_string(g) + "(g)";
  target.resize(20, ' ');
  EXPECT_EQ(Prints(), store + " " + target + " \nDONE       \n");
}

TEST(Interpreter, ProfileListsTheBusiestFunctionsAndResets) {
  std::string src = "float g;\n";
  for (int i = 0; i < 12; ++i)
    src += "void p" + std::to_string(i) + "() { float n = " + std::to_string(i) + "; while (n > 0) n = n - 1; }\n";
  LoadSource(src);
  // One call for each function after a fresh load, so the counts belong to a single run: p11 has 5
  // * 11 + 4 = 59 statements and p2 has 14, while p1 with 9 and p0 with 4 fall off the list.
  for (int i = 0; i < 12; ++i) Call(("p" + std::to_string(i)).c_str());
  testsupport::ClearPrints();
  Cmd_ExecuteString("profile");
  // pN runs 5N + 4 statements (a store, five per round, the last test, DONE);
  // ten lines, highest first.
  std::istringstream lines(Prints());
  std::string line;
  std::vector<std::string> got;
  while (std::getline(lines, line)) got.push_back(line);
  // Must stop the test on failure, since the lines below index the first and the tenth entry.
  ASSERT_EQ(got.size(), 10u);
  EXPECT_EQ(got[0], "     59 p11");
  EXPECT_EQ(got[9], "     14 p2");
  testsupport::ClearPrints();
  Cmd_ExecuteString("profile");
  // Listing sets the counts back to zero, and a function with a zero count gets no line.
  EXPECT_EQ(Prints(), "");
}

TEST(Interpreter, SampleGameTestFunctionsRun) {
  auto r = GameC_Compile(SampleGameSources());
  ASSERT_TRUE(r.ok) << r.error;
  Load(r.file);
  SetSelf(1);
  EXPECT_EQ(Call("test_fib", {12}), 144);
  EXPECT_EQ(Call("test_sum", {100}), 5050);
  EXPECT_EQ(Call("test_chain", {10}), 45);
  // Call passes floats, so the two vector arguments are written straight into the parameter cells.
  // All six are cleared first because earlier calls left their own arguments there.
  for (int i = 0; i < 6; ++i) PR_Float(OFS_PARM0 + i) = 0;
  PR_Vector(OFS_PARM0)[0] = 1;
  PR_Vector(OFS_PARM0 + 3)[1] = 1;  // parameter 1 starts at cell 7
  PR_ExecuteProgram(Fn("test_cross"));
  // The cross product of '1 0 0' and '0 1 0' is '0 0 1', so z is the component to look at.
  EXPECT_EQ(PR_Vector(OFS_RETURN)[2], 1);
  Call("test_state");
  EXPECT_EQ(ED_Float(EDICT_NUM(1), FIELD_FRAME), 3);
  EXPECT_EQ(Call("bench_calls", {50}), 50);
}
