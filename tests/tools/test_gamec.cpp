// The game-language compiler: the file it writes, its listing, its errors,
// the system layout it enforces, and the command-line tool.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tests/progs/progs_fixture.h"
#include "tests/support/testsupport.h"
#include "tests/tools/gamec_prelude.h"
#include "tools/gamec/gamec.h"

namespace {

// The prelude goes in as a file of its own ahead of the source, so system globals come first and
// line numbers in errors count from the source's first line. xn picks the prelude and the option
// together, since a mismatch is refused. The entry-point check is off by default, which lets a
// program of a single function compile.
gamec_result_t CompileTest(const std::string& src, bool xn = false, bool entry = false) {
  gamec_options_t o;
  o.xn_layout = xn;
  o.require_entry_points = entry;
  return GameC_Compile({{"prelude.gc", MinimalPrelude(xn)}, {"test.gc", src}}, o);
}

// Little-endian; at + 3 must lie inside f. The top byte is widened to unsigned first, because
// shifting 0x80 or more by 24 would run into an int's sign bit.
uint32_t U32(const std::vector<uint8_t>& f, size_t at) {
  return f[at] | f[at + 1] << 8 | f[at + 2] << 16 | static_cast<uint32_t>(f[at + 3]) << 24;
}

// The listing from the first function of the test's own on, builtins excluded.
std::string Body(const std::string& dump) {
  size_t start = dump.find("function ");
  size_t end = dump.find("builtin ");
  return dump.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

TEST(GameCompiler, DumpOfASmallProgramMatchesTheGoldenListing) {
  auto r = CompileTest(R"(
float vlen(vector v) = #12;
.float count;
float total;
void next_frame();
float step(entity e, float n) {
  float i = 0;
  while (i < n) {
    e.count = e.count + vlen(e.origin * 2);
    if (!e.count) break;
    i = i + 1;
  }
  total = total - i;
  return i;
}
void next_frame() [7, next_frame] {}
)");
  ASSERT_TRUE(r.ok) << r.error;
  // In the listing, step has e, n and i at cells 215 to 217 and its temporaries from 218, 13 cells
  // in all, so the constant 7 follows at 228. A vector temporary takes three cells, hence 219,
  // 222, 225. Temporaries are reused: 218 holds the comparison, then the field value, then the
  // sum. Both the failed test at 3 and the break at 16 jump to 20, past the loop's own jump back
  // to 2. The match is exact, so a change in code generation or cell order shows up here.
  EXPECT_EQ(Body(GameC_Dump(r.file)),
            "function step (test.gc): 2 parameters (1 1), 13 locals at 215\n"
            "    1  STORE_F     212 217(i)\n"
            "    2  LT          217(i) 216(n) 218\n"
            "    3  IFNOT       218 ->20\n"
            "    4  INDIRECT_F  215(e) 208(count) 218\n"
            "    5  INDIRECT_V  215(e) 103(origin) 219\n"
            "    6  MUL_VF      219 213=2 222\n"
            "    7  STORE_V     222 4\n"
            "    8  CALL1       207(vlen)\n"
            "    9  STORE_F     1 225\n"
            "   10  ADD_F       218 225 226\n"
            "   11  ADDRESS     215(e) 208(count) 227\n"
            "   12  STOREP_F    226 227\n"
            "   13  INDIRECT_F  215(e) 208(count) 218\n"
            "   14  NOT_F       218 219\n"
            "   15  IFNOT       219 ->17\n"
            "   16  GOTO        ->20\n"
            "   17  ADD_F       217(i) 214=1 218\n"
            "   18  STORE_F     218 217(i)\n"
            "   19  GOTO        ->2\n"
            "   20  SUB_F       209(total) 217(i) 218\n"
            "   21  STORE_F     218 209(total)\n"
            "   22  RETURN      217(i)\n"
            "   23  DONE\n"
            "function next_frame (test.gc): 0 parameters (), 0 locals at 229\n"
            "   24  STATE       228=7 210(next_frame)\n"
            "   25  DONE\n");
}

TEST(GameCompiler, VariablesAreCopiedOnlyAheadOfWhatMayChangeThem) {
  // A global before a call, and a local before an assignment, are read
  // first into a temporary; a call cannot change a local (its function's
  // locals come back on return), and nothing else needs a copy.
  auto r = CompileTest(
      "float x; float g() { return 1; }\n"
      "float f(float a) { return (a + g()) + (x + a) + (x + g()) + (a + (a = 2)) + (x * 2 + g()); }\n");
  ASSERT_TRUE(r.ok) << r.error;
  std::string body = Body(GameC_Dump(r.file));
  // Lines "  N  STORE_F     cell(name) temp": the variable copied into a temporary.
  auto copies_of = [&body](const std::string& name) {
    std::istringstream lines(body);
    std::string line;
    int n = 0;
    while (std::getline(lines, line)) {
      std::istringstream words(line);
      std::string index, op, from, to, more;
      if (!(words >> index >> op >> from >> to) || (words >> more)) continue;
      // A target of digits alone is an unnamed temporary; a variable would be shown as 217(i).
      bool to_temp = to.find_first_not_of("0123456789") == std::string::npos;
      // The length test asks for at least one cell digit ahead of the name in brackets, and keeps
      // the subtraction below from wrapping.
      if (op == "STORE_F" && to_temp && from.size() > name.size() + 2 &&
          from.compare(from.size() - name.size() - 2, std::string::npos, "(" + name + ")") == 0)
        ++n;
    }
    return n;
  };
  // x is copied once, in x + g(); in x * 2 + g() the product is already in a temporary, and x + a
  // has no call. a is copied once, ahead of a = 2, but not in a + g(), where it is a local.
  EXPECT_EQ(copies_of("x"), 1) << body;
  EXPECT_EQ(copies_of("a"), 1) << body;
}

// Each program's f() runs in the interpreter; the result's bits are compared,
// so that the sign of a zero and the last rounding step count.
TEST(GameCompiler, ProgramsComputeWhatTheLanguageSays) {
  // The first four cases fix the order of evaluation. In the first, x is read as 2, the call's
  // change to 12 is lost, and 2 + 0 gives 2. In the third, self.frags belongs to the entity that
  // self named before moveself changed it, so first.frags is 5 and the result 5 * 10 + 0 = 50. In
  // the fourth it is 1 + 3 = 4, giving 4 * 1000 + 100 = 4100.
  struct Case {
    const char* name;
    const char* src;
    // In the case of constant expressions, B is 8192 + 16384 + 1 = 24577 and C is 8192 / 4096 + 1
    // = 3, so g is 30; V.z is 3 * 2 / 4 = 1.5 and L is 8192 * 2 + 1 = 16385. The vector divisions
    // by 7 and 13 must round as one division; multiplying by a rounded reciprocal could differ in
    // the last bit.
    float expected;
  } cases[] = {
      {"compound assignment reads its variable first",
       "float x; float f10() { x = x + 10; return 0; }\nfloat f() { x = 2; x += f10(); return x; }", 2},
      {"compound assignment reads its field first",
       "float f10() { self.health = self.health + 10; return 0; }\n"
       "float f() { self.health = 2; self.health += f10(); return self.health; }",
       2},
      {"a field assignment stores into the entity named before the value runs",
       "float moveself() { self = other; return 5; }\n"
       "float f() { entity first = self; first.frags = 0; other.frags = 0; self.frags = moveself();\n"
       "  return first.frags * 10 + other.frags; }",
       50},
      {"compound field assignment stores into the entity named first",
       "float moveself() { self = other; return 3; }\n"
       "float f() { entity first = self; first.frags = 1; other.frags = 100; self.frags += moveself();\n"
       "  return first.frags * 1000 + other.frags; }",
       4100},
      {"negating +0 gives -0", "float f() { float z = 0; return -z; }", -0.0f},
      {"negating -0 gives +0", "float f() { float z = 0; z = z * -1; return -z; }", 0.0f},
      {"negating a vector flips each sign", "float f() { vector v = '0 2 -3'; vector w = -v; return w.x; }", -0.0f},
      {"vector division is per component",
       "float f() { vector v = '3 3 3'; float d = 7; vector q = v / d; return q.y; }", 3.0f / 7.0f},
      {"vector division assigned", "float f() { vector v = '3 3 3'; v /= 13; return v.z; }", 3.0f / 13.0f},
      {"constant expressions fold as the program would compute them",
       "const float A = 0x2000; const float B = A | 0x4000 | 1; const float C = (B & A) / 0x1000 - -1;\n"
       "const vector V = ('1 2 3' + '1 0 0') * 2 / 4; float g = C * 10;\n"
       "float f() { const float L = A * 2 + 1; return B + g + V.z + L; }",
       24577 + 30 + 1.5f + 16385},
      {"a local does not hide a field after '.'",
       "float f() { float health = 1; self.health = 7; return self.health + health; }", 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    progs_test::LoadSource(c.src);
    progs_test::SetSelf(1);
    // self and other must be different entities, 1 and 2, or the cases that switch self could not
    // tell which one was stored into.
    PR_GlobalInt(GLOBAL_OTHER) = ED_ToProg(EDICT_NUM(2));
    float got = progs_test::Call("f");
    EXPECT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(c.expected)) << got << " != " << c.expected;
  }
}

TEST(GameCompiler, FileLayoutIsWhatTheLoaderChecks) {
  for (bool xn : {false, true}) {
    SCOPED_TRACE(xn ? "xn" : "kestrel");
    auto r = CompileTest("float f() { return 1; }\n", xn);
    ASSERT_TRUE(r.ok) << r.error;
    const auto& f = r.file;
    ASSERT_GE(f.size(), 60u);
    EXPECT_EQ(U32(f, 0), 6u);
    EXPECT_EQ(U32(f, 4), xn ? 5927u : 54730u);
    EXPECT_EQ(U32(f, 40), 60u);  // strings first
    const uint32_t sizes[6] = {8, 8, 8, 36, 4, 4};
    // Pair i holds an offset at 8 + 8 * i and a count at 12 + 8 * i: for i = 3 that is bytes 32
    // and 36, with records of 36 bytes.
    for (int i = 0; i < 6; ++i) EXPECT_LE(U32(f, 8 + 8 * i) + U32(f, 12 + 8 * i) * sizes[i], f.size()) << i;
    EXPECT_EQ(f[60], 0) << "string 0 is the empty string";
    EXPECT_EQ(f[60 + U32(f, 44) - 1], 0) << "the string area ends with a NUL";
    EXPECT_GE(U32(f, 56), 106u);
    EXPECT_GE(U32(f, 52), xn ? 92u : 90u);
    uint32_t st = U32(f, 8);
    EXPECT_EQ(f[st] | f[st + 1] << 8, 0) << "statement 0 is DONE";
  }
}

TEST(GameCompiler, SystemDefinitionsSitAtTheEngineCells) {
  auto r = CompileTest("");
  ASSERT_TRUE(r.ok) << r.error;
  const auto& f = r.file;
  uint32_t ofs_str = U32(f, 40), ofs_gd = U32(f, 16), num_gd = U32(f, 20), ofs_fd = U32(f, 24), num_fd = U32(f, 28);
  auto find = [&](uint32_t ofs, uint32_t num, const char* name) -> int {
    for (uint32_t i = 0; i < num; ++i) {
      uint32_t at = ofs + 8 * i;
      // A definition is 8 bytes: the cell in bytes 2 and 3, and in bytes 4 to 7 the name's offset
      // within the string area. The -1 for a missing name matches no expected cell.
      if (std::strcmp(reinterpret_cast<const char*>(&f[ofs_str + U32(f, at + 4)]), name) == 0) return f[at + 2] | f[at + 3] << 8;
    }
    return -1;
  };
  EXPECT_EQ(find(ofs_gd, num_gd, "self"), 28);
  EXPECT_EQ(find(ofs_gd, num_gd, "trace_endpos"), 69);
  EXPECT_EQ(find(ofs_gd, num_gd, "SetChangeParms"), 89);
  EXPECT_EQ(find(ofs_fd, num_fd, "origin"), 11);
  // A vector takes three cells and its parts are defined as fields too, so origin_z is 11 + 2.
  EXPECT_EQ(find(ofs_fd, num_fd, "origin_z"), 13);
  EXPECT_EQ(find(ofs_fd, num_fd, "sounds"), 97);
}

TEST(GameCompiler, ErrorsNameTheFileTheLineAndTheFault) {
  struct Case {
    const char* src;
    const char* error;
  } cases[] = {
      {"float f() {\n  return x;\n}\n", "test.gc:2: 'x' is not declared"},
      {"float f() {\n  float a = \"s\";\n  return a;\n}\n", "test.gc:2: cannot assign string to float"},
      {"float g(float a) { return a; }\nfloat f() { return g(1, 2); }\n", "test.gc:2: 'g' takes 1 arguments, not 2"},
      {"float g(float a) { return a; }\nfloat f() { return g('1 2 3'); }\n",
       "test.gc:2: argument 1 of 'g' must be float, not vector"},
      {"void f() {\n  break;\n}\n", "test.gc:2: 'break' outside a loop"},
      {"void f() {\n  float a = 1\n}\n", "test.gc:3: expected ';' but found '}'"},
      {"void f() {\n  string s = \"open\n}\n", "test.gc:2: string is not closed"},
      {"void f() { return 1; }\n", "test.gc:1: 'f' returns no value"},
      {"float f() { return 1; }\nfloat f() { return 2; }\n", "test.gc:2: 'f' is already defined"},
      {"float f() { return self.nosuch; }\n", "test.gc:1: 'nosuch' is not a field"},
      {"float f() { return 'a 0 0'; }\n", "test.gc:1: a vector literal holds three numbers: 'x y z'"},
      {"void g();\nvoid f() {\n  g();\n}\n", "test.gc:3: 'g' is used but never defined"},
      {"float f() { return \"a\" < \"b\"; }\n", "test.gc:1: '<' compares floats only"},
      {"float f() { return '1 2 3' - 1; }\n", "test.gc:1: no operator '-' for vector and float"},
      {"void f() { @ }\n", "test.gc:1: unexpected character '@'"},
      {"const float K = 1 / (2 - 2);\n", "test.gc:1: division by zero in a constant"},
      {"const float K = '1 2 3' * 2;\n", "test.gc:1: the constant is a vector, not a float"},
      {"float g;\nconst float K = g + 1;\n", "test.gc:2: 'g' is not a float or vector constant"},
      {"const float K = 0x;\n", "test.gc:1: bad number '0x;'"},
  };
  for (const auto& c : cases) {
    auto r = CompileTest(c.src);
    EXPECT_FALSE(r.ok) << c.src;
    EXPECT_EQ(r.error, c.error) << c.src;
  }
}

TEST(GameCompiler, RefusesAProgramWhoseSystemLayoutIsWrong) {
  // One field missing shifts every later one.
  std::string prelude = MinimalPrelude();
  size_t at = prelude.find(".float ltime;\n");
  ASSERT_NE(at, std::string::npos);
  prelude.erase(at, std::strlen(".float ltime;\n"));
  auto r = GameC_Compile({{"prelude.gc", prelude}}, {false, false});
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("prelude.gc:"), std::string::npos) << r.error;
  // With ltime gone, the field after it moves down to cell 7, and the error names the one that
  // should be there.
  EXPECT_NE(r.error.find("the system field 'ltime' must be a float at field cell 7"), std::string::npos) << r.error;

  // A Kestrel prelude is not an xn program.
  r = GameC_Compile({{"prelude.gc", MinimalPrelude(false)}}, {true, false});
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("must be a"), std::string::npos) << r.error;

  // Nothing may come before the system globals.
  r = GameC_Compile({{"prelude.gc", "float early;\n" + MinimalPrelude()}}, {false, false});
  EXPECT_FALSE(r.ok);
  // early takes a cell ahead of self, so self misses cell 28.
  EXPECT_NE(r.error.find("the system global 'self' must be a entity at global cell 28"), std::string::npos) << r.error;
}

TEST(GameCompiler, EntryPointsMustBeDefined) {
  // The last argument turns the check on; worldspawn is there, so the missing StartFrame is what
  // gets named.
  auto r = CompileTest("void worldspawn() {}\n", false, true);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "prelude.gc:1: the program must define the function 'StartFrame'");
}

TEST(GameCompiler, TheSampleGameCompiles) {
  std::vector<gamec_source_t> sources;
  std::string error;
  ASSERT_TRUE(GameC_ReadSourceList(TARNEX_SOURCE_DIR "/game/progs.lst", &sources, &error)) << error;
  ASSERT_GE(sources.size(), 2u);
  auto r = GameC_Compile(sources);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_NE(GameC_Dump(r.file).find("function worldspawn (world.gc)"), std::string::npos);
}

TEST(GameCompiler, CommandLineWritesTheFileAndReportsErrors) {
  testsupport::TempDir dir;
  std::string prelude = dir.write("prelude.gc", MinimalPrelude());
  std::string good = dir.write("good.gc", "float f() { return 2; }\n");
  std::string bad = dir.write("bad.gc", "float f() {\n  return q;\n}\n");
  std::string exe = std::string(TARNEX_BINARY_DIR) + "/tools/tarnex-gamec";

  // The prelude is named before the source because the system globals have to come first. File
  // names appear in the listing and in errors as given on the command line, full path included.
  auto r = testsupport::RunProcess(exe, {"--no-entry-check", "-o", dir.path() + "/out.dat", "--dump", prelude, good});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("function f (" + good + ")"), std::string::npos) << r.out;
  EXPECT_GT(dir.read("out.dat").size(), 60u);

  // Given only the written file, the tool lists that; equal bodies show that the file holds
  // everything the first listing had.
  auto listed = testsupport::RunProcess(exe, {"--dump", dir.path() + "/out.dat"});
  EXPECT_EQ(listed.exit_code, 0);
  EXPECT_EQ(Body(listed.out), Body(r.out));

  r = testsupport::RunProcess(exe, {"--no-entry-check", "-o", dir.path() + "/bad.dat", prelude, bad});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, bad + ":2: 'q' is not declared\n");
  // A failed compile must leave no output file behind.
  EXPECT_FALSE(dir.exists("bad.dat"));
}
