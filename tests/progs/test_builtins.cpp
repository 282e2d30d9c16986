// The builtins that need no game server, called from compiled programs: a
// table of calls with their results and errors, then the behaviours that
// need more than one call (shared buffers, zone strings, variables,
// commands, entities).
#include <cmath>
#include <string>

#include "core/cmd.h"
#include "core/cvar.h"
#include "progs/pr_cmds.h"
#include "tests/progs/progs_fixture.h"

using namespace progs_test;
using testsupport::Prints;

namespace {

// The services the test programs call, by the builtin numbers of the table.
const char* const BUILTINS = R"(
void makevectors(vector ang) = #1;
void setorigin(entity e, vector o) = #2;
void unlisted5() = #5;
void debugbreak() = #6;
float random() = #7;
vector normalize(vector v) = #9;
void error(string e, ...) = #10;
void objerror(string e, ...) = #11;
float vlen(vector v) = #12;
float vectoyaw(vector v) = #13;
entity spawn() = #14;
void remove(entity e) = #15;
entity find(entity start, .string fld, string match) = #18;
void dprint(string s, ...) = #25;
string ftos(float f) = #26;
string vtos(vector v) = #27;
void coredump() = #28;
void traceon() = #29;
void traceoff() = #30;
void eprint(entity e) = #31;
float rint(float v) = #36;
float floor(float v) = #37;
float ceil(float v) = #38;
float fabs(float f) = #43;
vector aim(entity e, float speed) = #44;
float cvar(string name) = #45;
void localcmd(string s) = #46;
entity nextent(entity e) = #47;
void changeyaw() = #49;
vector vectoangles(vector v) = #51;
float sin(float f) = #60;
float cos(float f) = #61;
float sqrt(float f) = #62;
string etos(entity e) = #65;
string precache_file(string s) = #68;
void cvar_set(string name, string value) = #72;
float stof(string s) = #81;
float tokenize(string s) = #84;
float argc() = #85;
string argv(float n) = #86;
vector randomvec() = #91;
float min(float a, float b, ...) = #94;
float max(float a, float b, ...) = #95;
float bound(float lo, float v, float hi) = #96;
float pow(float a, float b) = #97;
void unlisted100() = #100;
float checkextension(string name) = #99;
string cvar_string(string name) = #103;
float strlen(string s) = #114;
string strcat(string s, ...) = #115;
string substr(string s, float start, float len) = #116;
vector stov(string s) = #117;
string strzone(string s) = #118;
void strunzone(string s) = #119;
void beyond() = #30000;
entity bad_entity;   // the tests store values no program could make
string bad_string;
string far_zone;
)";

// Load installs the fixture's small builtin table, which fills only numbers 3, 14, 15 and 25, so
// PR_InitBuiltins has to come after it for calls such as vlen (#12) to work. The source is
// compiled behind BUILTINS and may use its declarations. xn switches the compiler layout and the
// file name together.
void LoadBuiltinProgram(const std::string& src, bool xn = false) {
  Load(Compile(std::string(BUILTINS) + src, xn), xn ? "progs.dat" : "ksprogs.dat");
  PR_InitBuiltins();
  // Drops zone strings left from an earlier load, so that a test can count on the first slot being
  // the next one handed out.
  PR_FreeZoneStrings();
  SetSelf(1);
  // A program holds an entity as a byte offset into the edict block. A load leaves 33 edicts
  // counted, the world and 32 clients, so number 1000 fits the 1024 the block can hold yet names
  // no entity.
  Global("bad_entity")->i = 1000 * pr_edict_size;  // aligned, beyond num_edicts
  Global("bad_string")->i = 99999999;
  // Zone strings have negative values from -PR_ZONE_FIRST down to -(MAX_PRSTR - 1), so this value
  // is one step past the last slot.
  Global("far_zone")->i = -MAX_PRSTR;
  // Forgets what loading printed, so that a test sees only the output of its own calls.
  testsupport::ClearPrints();
}

// Names the function generated for case i. The loop that writes the source and the loop that runs
// it must count in the same order, or a case would be checked against another one's result.
std::string FunctionName(size_t i) { return "c" + std::to_string(i); }

// Reads the return cell as a string. The text may lie in a buffer that the builtins reuse, so it
// has to be checked before the next program call.
const char* ReturnedString() { return PR_GetString(PR_Int(OFS_RETURN)); }

}  // namespace

// The three tables are compiled into one program, loaded once and run in table order. Nothing is
// reset between cases: spawned entities, the fields of self and v_forward carry over, so a case
// has to set what it depends on, and the find cases search for class names no other case uses.
TEST(Builtins, CallsReturnTheirResults) {
  // Yaws are kept in 65536 steps of the circle, once before and once after turning.
  constexpr float ANGLE_STEPS = 2 * 360.0f / 65536;
  // Many bodies pack several results into one number, so that a single value checks them together.
  // In "bound clamps" the calls give 3, 1 and 2, and 3 * 100 + 1 * 10 + 2 is 312. In the find walk
  // n becomes 1 for a, then 1 * 10 + 2 = 12 for c.
  struct FloatCase {
    const char* name;
    // Program source placed between the braces of a generated function. It has to return a value
    // of its table's type, and may use self, which is entity 1.
    const char* body;
    float expected;
    // The changeyaw cases widen this to ANGLE_STEPS, about 0.011 degrees. From 350 towards 10 the
    // short way is 20 degrees up, the speed allows 15, and 365 wraps to 5, give or take the
    // rounding to steps.
    float tolerance = 1e-4f;
  } floats[] = {
      {"vlen", "return vlen('3 4 0') * 10 + vlen('0 0 0');", 50},
      {"vectoyaw below zero turns positive", "return vectoyaw('0 -1 0');", 270},
      {"vectoyaw is not truncated", "return vectoyaw('1 0.5 0');", 26.565051f},
      {"vectoyaw of a vertical vector", "return vectoyaw('0 0 5');", 0},
      {"rint rounds halves away from zero", "return rint(2.5) * 10 + rint(-2.5) + rint(0.4);", 27},
      {"floor and ceil", "return floor(-1.5) * 10 + ceil(1.2);", -18},
      {"fabs", "return fabs(-3.5);", 3.5f},
      {"sin cos sqrt pow", "return sin(0) + cos(0) + sqrt(16) + pow(2, 10);", 1029},
      {"min and max take every argument", "return min(3, 1, 2, 0.5) * 100 + max(3, 9, 2, 12);", 62},
      {"bound clamps", "return bound(1, 5, 3) * 100 + bound(1, -2, 3) * 10 + bound(1, 2, 3);", 312},
      {"bound gives the low end when the range is empty", "return bound(5, 1, 3);", 5},
      {"stof reads as atof", "return stof(\"2.5e1\") + stof(\"junk\");", 25},
      {"strlen", "return strlen(\"hello\") + strlen(\"\");", 5},
      {"random stays in 0..1",
       "for (float i = 0; i < 500; i = i + 1) { float r = random(); if (r < 0 || r > 1) return -1; } return 1;", 1},
      {"randomvec stays inside the unit sphere",
       "for (float i = 0; i < 300; i = i + 1) if (vlen(randomvec()) >= 1) return -1; return 1;", 1},
      {"tokenize counts tokens; argc keeps the count", "return tokenize(\"say \\\"two words\\\" 3\") * 10 + argc();", 33},
      {"argv out of range is empty",
       "tokenize(\"a \\\"b c\\\" d\"); return (argv(1) == \"b c\") + (argv(-1) == \"\") * 10 + (argv(3) == \"\") * 100;", 111},
      {"checkextension ignores case",
       "return checkextension(\"tx_qc_strings\") + checkextension(\"DP_QC_TRACEBOX\") * 10 + checkextension(\"NO_SUCH\") * 100;", 11},
      {"cvar pr_checkextension in any case", "return cvar(\"PR_CheckExtension\");", 1},
      {"cvar of no variable", "return cvar(\"no_such_variable\");", 0},
      {"find walks the matches in number order",
       "entity a = spawn(); a.classname = \"x\"; entity b = spawn(); b.classname = \"y\"; entity c = spawn(); c.classname = \"x\";\n"
       "  float n = 0; entity e = find(world, classname, \"x\"); while (e) { n = n * 10 + (e == a) + (e == c) * 2; e = find(e, classname, \"x\"); }\n"
       "  return n;",
       12},
      {"find skips freed entities and unset fields",
       "entity a = spawn(); a.classname = \"gone\"; remove(a); spawn(); return find(world, classname, \"gone\") == world;", 1},
      {"nextent starts with the client entities", "return (nextent(world) == self) + (nextent(self) != world) * 10;", 11},
      {"substr past the end or of length 0 is the null string",
       "return !substr(\"hello\", 5, 1) + !substr(\"hello\", 1, 0) * 10;", 11},
      {"makevectors", "makevectors('0 90 0'); return v_forward_y * 100 + v_right_x * 10 + v_up_z;", 111},
      {"aim is v_forward", "makevectors('0 90 0'); vector a = aim(self, 1000); return a.y;", 1},
      {"changeyaw crosses zero the short way",
       "self.angles = '0 350 0'; self.ideal_yaw = 10; self.yaw_speed = 15; changeyaw(); return self.angles_y;", 5, ANGLE_STEPS},
      {"changeyaw turns at most yaw_speed",
       "self.angles = '0 10 0'; self.ideal_yaw = 100; self.yaw_speed = 20; changeyaw(); return self.angles_y;", 30, ANGLE_STEPS},
      {"changeyaw turns back across zero",
       "self.angles = '0 10 0'; self.ideal_yaw = 300; self.yaw_speed = 30; changeyaw(); return self.angles_y;", 340, ANGLE_STEPS},
      {"strzone keeps its copy while the temporary buffer changes",
       "string s = strzone(ftos(5)); string t = ftos(6); float r = (s == \"5\") + (t == \"6\") * 10; strunzone(s); "
       "strunzone(s); return r;",
       11},
  };
  // Results are compared by their text, not by string number. In "substr takes whole numbers" the
  // start 1.9 is cut to 1 and the length 2.9 to 2, which gives "el"; rounding to 2 and 3 would
  // give "llo".
  struct StringCase {
    const char* name;
    const char* body;
    const char* expected;
  } strings[] = {
      {"ftos of three", "return ftos(3);", "3"},
      {"ftos of two and a half", "return ftos(2.5);", "2.5"},
      {"ftos of a small negative fraction", "return ftos(-0.125);", "-0.125"},
      {"ftos of a large whole number", "return ftos(16777216);", "16777216"},
      {"vtos", "return vtos('1 2.5 -3');", "'  1.0   2.5  -3.0'"},
      {"etos", "return etos(self);", "entity 1"},
      {"strcat joins every argument", "return strcat(\"a\", ftos(1), \"b\");", "a1b"},
      // Both arguments are one buffer by the time strcat runs.
      {"temporary results share one buffer", "return strcat(ftos(1), vtos('0 0 0'));", "'  0.0   0.0   0.0''  0.0   0.0   0.0'"},
      {"strcat of its own result", "string s = strcat(\"x\", \"y\"); return strcat(s, s, s);", "xyxyxy"},
      {"substr", "return substr(\"hello\", 1, 3);", "ell"},
      {"substr stops at the end", "return substr(\"hello\", 3, 10);", "lo"},
      {"substr takes whole numbers", "return substr(\"hello\", 1.9, 2.9);", "el"},
      {"precache_file returns its argument", "return precache_file(\"maps/x.bsp\");", "maps/x.bsp"},
      {"cvar_string of no variable is the null string", "return cvar_string(\"no_such_variable\");", ""},
      {"strzone", "return strzone(\"kept\");", "kept"},
  };
  // Angles come back as pitch, yaw and roll, with negative ones turned positive: '-1 0 -1' points
  // 45 degrees down, so its pitch is 360 - 45 = 315, and its yaw is 180. For normalize, '0 3 4'
  // has length 5, which gives 0, 0.6 and 0.8.
  struct VectorCase {
    const char* name;
    const char* body;
    float x, y, z;
  } vectors[] = {
      {"normalize", "return normalize('0 3 4');", 0, 0.6f, 0.8f},
      {"normalize of zero", "return normalize('0 0 0');", 0, 0, 0},
      {"vectoangles up", "return vectoangles('0 0 1');", 90, 0, 0},
      {"vectoangles down", "return vectoangles('0 0 -1');", 270, 0, 0},
      {"vectoangles level", "return vectoangles('1 1 0');", 0, 45, 0},
      {"vectoangles below the horizon", "return vectoangles('-1 0 -1');", 315, 180, 0},
      {"stov in quotes", "return stov(\"'1 2 3'\");", 1, 2, 3},
      {"stov with tabs and missing parts", "return stov(\"4\\t5\");", 4, 5, 0},
      {"stov stops at a quote", "return stov(\"'7 8' 9\");", 7, 8, 0},
  };

  std::string src;
  size_t n = 0;
  // n keeps counting through all three tables so that no two functions share a name: the 30 float
  // cases become c0 to c29 and the first string case is c30. The return type written here has to
  // match the way the loops below read OFS_RETURN.
  for (const auto& c : floats) src += "float " + FunctionName(n++) + "() { " + c.body + " }\n";
  for (const auto& c : strings) src += "string " + FunctionName(n++) + "() { " + c.body + " }\n";
  for (const auto& c : vectors) src += "vector " + FunctionName(n++) + "() { " + c.body + " }\n";
  LoadBuiltinProgram(src);

  // Starts again at c0 and walks the tables in the order they were compiled, so that each case
  // meets its own function.
  n = 0;
  for (const auto& c : floats) {
    // The function names are only numbers, so a failure needs the case name to lead back to its
    // row.
    SCOPED_TRACE(c.name);
    PR_ExecuteProgram(Fn(FunctionName(n++).c_str()));
    EXPECT_NEAR(PR_Float(OFS_RETURN), c.expected, c.tolerance);
  }
  for (const auto& c : strings) {
    SCOPED_TRACE(c.name);
    PR_ExecuteProgram(Fn(FunctionName(n++).c_str()));
    EXPECT_STREQ(ReturnedString(), c.expected);
  }
  for (const auto& c : vectors) {
    SCOPED_TRACE(c.name);
    PR_ExecuteProgram(Fn(FunctionName(n++).c_str()));
    EXPECT_NEAR(PR_Vector(OFS_RETURN)[0], c.x, 1e-4f);
    EXPECT_NEAR(PR_Vector(OFS_RETURN)[1], c.y, 1e-4f);
    EXPECT_NEAR(PR_Vector(OFS_RETURN)[2], c.z, 1e-4f);
  }
  // Each call that returned must have taken its own level off the program's call stack.
  EXPECT_EQ(pr_depth, 0);
}

// One loaded program serves all the cases, so this also checks that the next call can still run
// after a program error.
TEST(Builtins, MisuseEndsTheLevelWithTheMessage) {
  struct Case {
    const char* name;
    const char* body;
    // Looked for anywhere in the output, because an error may print other lines around it.
    const char* message;
  } cases[] = {
      {"break", "debugbreak();", "break statement\n"},
      {"a number the table leaves out", "unlisted5();", "unimplemented builtin\n"},
      {"a number past the listed ones", "unlisted100();", "unimplemented builtin\n"},
      {"a service of the server before the server defines it", "setorigin(self, '0 0 0');", "unimplemented builtin\n"},
      {"a number past the table", "beyond();", "Bad builtin call number\n"},
      {"substr before the start", "substr(\"abc\", -1, 2);", "Host_Error: PF_substr: start < 0\n"},
      {"strunzone of a program string", "strunzone(\"abc\");", "Host_Error: PF_strunzone: not a dynamic string\n"},
      {"strunzone of a temporary string", "strunzone(ftos(1));", "Host_Error: PF_strunzone: not a dynamic string\n"},
      {"strunzone past the zone slots", "strunzone(far_zone);", "Host_Error: PF_strunzone: bad string\n"},
      {"remove of an out-of-range entity", "remove(bad_entity);", "bad entity value"},
      {"find from an out-of-range entity", "find(bad_entity, classname, \"x\");", "bad entity value"},
      {"etos of an out-of-range entity", "etos(bad_entity);", "bad entity value"},
      {"eprint of an out-of-range entity", "eprint(bad_entity);", "bad entity value"},
      {"find with a bad search string", "find(world, classname, bad_string);", "PF_Find: bad search string\n"},
      {"a bad string argument", "strlen(bad_string);", "bad string reference 99999999\n"},
  };
  std::string src;
  for (size_t i = 0; i < std::size(cases); ++i) src += "void " + FunctionName(i) + "() { " + cases[i].body + " }\n";
  LoadBuiltinProgram(src);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    // CallError empties the print log first. Three cases expect "unimplemented builtin", so
    // without that a later one could pass on the text of an earlier one.
    std::string out = CallError(FunctionName(i).c_str());
    EXPECT_NE(out.find(cases[i].message), std::string::npos) << out;
    // The error leaves by an exception, past the ordinary function returns, so the depth has to be
    // put back to 0 separately. A leftover count would carry over into the following cases.
    EXPECT_EQ(pr_depth, 0);
  }
}

TEST(Builtins, ErrorAndObjerrorNameTheFunctionPrintSelfAndObjerrorFreesIt) {
  // Both failing functions set health first so that the dump of self has something to show: fields
  // that are zero are not printed.
  LoadBuiltinProgram(
      "void fails() { self.health = 42; error(\"broken \", ftos(7), \"!\"); }\n"
      "void objfails() { self.health = 5; objerror(\"object \", \"gone\"); }\n"
      "void make() { self = spawn(); }\n");
  // The arguments are joined as they stand: "broken ", the "7" from ftos and "!" make "broken 7!".
  std::string out = CallError("fails");
  EXPECT_NE(out.find("======SERVER ERROR in fails:\nbroken 7!\n"), std::string::npos) << out;
  EXPECT_NE(out.find("health"), std::string::npos) << out;
  EXPECT_NE(out.find("Host_Error: Program error"), std::string::npos) << out;
  // error prints self but does not free it, unlike objerror below.
  EXPECT_TRUE(EDICT_NUM(1)->inuse);

  // objerror frees self, so a newly spawned entity takes that place first. Its pointer is fetched
  // before the call and can still be read afterwards, because freeing clears inuse but leaves the
  // slot in the block.
  PR_ExecuteProgram(Fn("make"));
  edict_t* spawned = ED_FromProg(PR_GlobalInt(GLOBAL_SELF));
  ASSERT_TRUE(spawned);
  out = CallError("objfails");
  EXPECT_NE(out.find("======OBJECT ERROR in objfails:\nobject gone\n"), std::string::npos) << out;
  EXPECT_FALSE(spawned->inuse);
}

TEST(Builtins, ReturnedTextDoesNotFillTheKnownStrings) {
  // Every result comes from a buffer of its own with a fixed address, so a
  // long level never runs the known-strings table out (a fatal error).
  LoadBuiltinProgram(
      "float f() {\n"
      "  for (float i = 0; i < 2000; i = i + 1) {\n"
      "    ftos(i); vtos('1 2 3'); strcat(\"a\", \"b\"); substr(\"abc\", 1, 1); etos(self); cvar_string(\"developer\");\n"
      "    tokenize(\"one a-long-enough-token-to-leave-the-small-string-storage three\"); argv(1); argv(2);\n"
      "  }\n"
      "  return 1;\n"
      "}\n");
  // Each round returns eight strings, so the loop makes 16000 returns. If each were entered as a
  // known string, the count below would be far above 8.
  EXPECT_EQ(Call("f"), 1);
  EXPECT_LE(pr_numknownstrings, 8);
}

TEST(Builtins, ZoneStringsRunOutAtTheirLimitAndAreFreedByTheLevelSpawn) {
  LoadBuiltinProgram(
      "float fill() { for (float i = 0; i < 1024; i = i + 1) strzone(ftos(i)); return 1; }\n"
      "void more() { strzone(\"one too many\"); }\n"
      "string one() { return strzone(\"again\"); }\n");
  // The loop stores "0" to "1023", 1024 copies, which is exactly the limit. Each copy is needed
  // because ftos reuses its buffer.
  EXPECT_EQ(Call("fill"), 1);
  EXPECT_EQ(PR_ZoneStringsInUse(), PR_MAX_ZONE_STRINGS);
  // Slots are handed out in order from -PR_ZONE_FIRST downwards, so the first copy sits there and
  // the last one at -(MAX_PRSTR - 1).
  EXPECT_STREQ(PR_GetString(-PR_ZONE_FIRST), "0");
  EXPECT_STREQ(PR_GetString(-(MAX_PRSTR - 1)), "1023");
  // With no slot left strzone stops the program; it does not reuse a slot whose string may still
  // be held.
  std::string out = CallError("more");
  EXPECT_NE(out.find("Host_Error: PF_strzone: no free strings"), std::string::npos) << out;

  PR_FreeZoneStrings();
  EXPECT_EQ(PR_ZoneStringsInUse(), 0);
  PR_ExecuteProgram(Fn("one"));
  // After everything is freed the search for a slot begins at the first one again.
  EXPECT_EQ(PR_Int(OFS_RETURN), -PR_ZONE_FIRST);
  EXPECT_STREQ(ReturnedString(), "again");
}

TEST(Builtins, VariablesAreFoundDirectlyOrThroughAnAlias) {
  LoadBuiltinProgram(
      "float read() { return cvar(\"bt_var\") * 100 + cvar(\"bt_alias\"); }\n"
      "void write() { cvar_set(\"bt_alias\", \"9\"); cvar_set(\"bt_missing\", \"1\"); }\n"
      "string text() { return cvar_string(\"bt_var\"); }\n");
  // The variable and the alias are made after the load, because Load starts the core modules anew.
  Cvar_Create("bt_var", "7", 0);
  testsupport::Exec("alias bt_alias bt_var\n");
  // Both names must read 7: 7 * 100 + 7 is 707. An alias that was not followed would give 700.
  EXPECT_EQ(Call("read"), 707);

  // developer is on while the message about the missing variable is expected, and goes back to 0
  // below so that the setting does not reach other checks.
  Cvar_Set(&developer, "1");
  testsupport::ClearPrints();
  PR_ExecuteProgram(Fn("write"));
  // The value was written through bt_alias and is read here under the real name.
  EXPECT_EQ(Cvar_VariableValue("bt_var"), 9);
  EXPECT_NE(Prints().find("PF_cvar_set: variable bt_missing not found\n"), std::string::npos) << Prints();
  // Setting an unknown variable only reports it; it must not create one.
  EXPECT_FALSE(Cvar_FindVar("bt_missing"));
  Cvar_Set(&developer, "0");

  PR_ExecuteProgram(Fn("text"));
  EXPECT_STREQ(ReturnedString(), "9");
}

TEST(Builtins, LocalcmdQueuesTextAndOlderProgramsRestartTheCurrentMap) {
  // Copies the part of the command buffer still waiting to run. Nothing here executes the buffer,
  // so the text stays in it.
  auto queued = [] { return std::string(cbuf_main.text + cbuf_main.start, cbuf_main.text + cbuf_main.end); };
  LoadBuiltinProgram("void f() { localcmd(\"echo one\\n\"); localcmd(\"restart\\n\"); }\n");
  PR_ExecuteProgram(Fn("f"));
  EXPECT_EQ(queued(), "echo one\nrestart\n");

  // The last argument selects the older layout. The expected text further down holds nothing from
  // the first program, so the load must also have emptied the command buffer.
  LoadBuiltinProgram("void f() { localcmd(\"restart\\n\"); localcmd(\"restart now\\n\"); }\n"
                     "float g() { makevectors('0 90 0'); return v_forward_y; }\n",
                     true);
  ASSERT_TRUE(pr_xn_layout);
  // No map is running in this test, so the name that takes the place of "restart" has to be set by
  // hand.
  mapname.string = "arena";
  PR_ExecuteProgram(Fn("f"));
  // Only the exact text "restart\n" becomes a map command. "restart now\n" goes through as
  // written.
  EXPECT_EQ(queued(), "map arena\nrestart now\n");
  // The system globals sit at the older layout's cells.
  EXPECT_NEAR(Call("g"), 1, 1e-6f);
  // mapname is a global that outlives the test, so it is emptied again.
  mapname.string.clear();
}

TEST(Builtins, OnlyTheExactSpellingTurnsOnTheServerHooks) {
  LoadBuiltinProgram(
      "float lower() { return checkextension(\"tx_pause\") + checkextension(\"tx_clientcommand\") + checkextension(\"tx_consolecommand\"); }\n"
      "float exact() { return checkextension(\"TX_PAUSE\") + checkextension(\"TX_CLIENTCOMMAND\") + checkextension(\"TX_CONSOLECOMMAND\"); }\n");
  // TX_CONSOLECOMMAND turns on its hook but is not among the supported names.
  EXPECT_EQ(Call("lower"), 2);
  // This has to be checked before "exact" runs, since that call turns the hooks on. The lower-case
  // names are answered as supported, yet leave all three hooks off.
  EXPECT_FALSE(pr_ext_pause || pr_ext_clientcommand || pr_ext_consolecommand);
  EXPECT_EQ(Call("exact"), 2);
  EXPECT_TRUE(pr_ext_pause && pr_ext_clientcommand && pr_ext_consolecommand);
}

TEST(Builtins, RemoveLeavesTheWorldAndTheClientEntitiesAlone) {
  LoadBuiltinProgram("entity made; void f() { remove(world); remove(self); made = spawn(); remove(made); }\n");
  // Allocation starts at 33, so 32 is the highest client entity and tests the upper edge of the
  // protected range.
  SetSelf(32);
  PR_ExecuteProgram(Fn("f"));
  EXPECT_TRUE(EDICT_NUM(0)->inuse);
  EXPECT_TRUE(EDICT_NUM(32)->inuse);
  edict_t* made = ED_FromProg(Global("made")->i);
  ASSERT_TRUE(made);
  EXPECT_FALSE(made->inuse);
}

TEST(Builtins, PrintingAndTracing) {
  LoadBuiltinProgram(
      "void f() { self.health = 3; dprint(\"a\", ftos(1), \"b\\n\"); eprint(self); }\n"
      "void traced() { traceon(); dprint(\"x\\n\"); }\n"
      "void untraced() { traceon(); traceoff(); dprint(\"y\\n\"); }\n"
      "void dump() { coredump(); }\n");
  // dprint joins its arguments, so "a", "1" and "b\n" come out as one line. eprint then lists
  // entity 1 with the health set just before.
  PR_ExecuteProgram(Fn("f"));
  EXPECT_NE(Prints().find("a1b\n"), std::string::npos) << Prints();
  EXPECT_NE(Prints().find("\n EDICT 1:\nhealth"), std::string::npos) << Prints();

  testsupport::ClearPrints();
  PR_ExecuteProgram(Fn("traced"));
  // dprint is called with one argument, so its traced call shows as CALL1. traceoff takes none,
  // which is why the absence of CALL1 below proves that the dprint after it was not traced.
  EXPECT_NE(Prints().find("CALL1"), std::string::npos) << Prints();
  testsupport::ClearPrints();
  PR_ExecuteProgram(Fn("untraced"));
  // Only the call of traceoff itself is listed.
  EXPECT_EQ(Prints().find("CALL1"), std::string::npos) << Prints();
  EXPECT_NE(Prints().find("y\n"), std::string::npos) << Prints();

  testsupport::ClearPrints();
  PR_ExecuteProgram(Fn("dump"));
  // The dump starts from num_edicts, which is also read here, so the check does not depend on how
  // many entities a load makes.
  EXPECT_NE(Prints().find(std::to_string(num_edicts) + " entities\n"), std::string::npos) << Prints();
}

TEST(Builtins, EntityTextKeepsATrailingBackslashAndBoundsTheAngleText) {
  LoadBuiltinProgram("");
  // In the C++ source "end\\" is "end" and one backslash. With no character after it there is
  // nothing to escape, and the scan must not step over the terminating zero.
  EXPECT_STREQ(ED_NewString("end\\"), "end\\");
  // Any other escaped character stands for the backslash alone.
  EXPECT_STREQ(ED_NewString("a\\nb\\\\c\\qd"), "a\nb\\c\\d");

  // "angle" becomes "0 <value> 0" in a fixed buffer, whatever the value's length.
  std::string text = "{\n\"classname\" \"thing\"\n\"angle\" \"45" + std::string(1000, 'x') + "\"\n}\n";
  edict_t* e = ED_Alloc();
  // The + 1 skips the opening brace. ED_ParseEdict expects its caller to have read that already,
  // as ED_LoadFromFile does.
  ED_ParseEdict(text.c_str() + 1, e);
  EXPECT_FLOAT_EQ(ED_Vector(e, FIELD_ANGLES)[0], 0);
  // Reading the number stops at the first x, so the yaw is still 45 in spite of the 1000
  // characters behind it.
  EXPECT_FLOAT_EQ(ED_Vector(e, FIELD_ANGLES)[1], 45);
}
