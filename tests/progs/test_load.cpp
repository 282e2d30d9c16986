// Loading the program file: choosing it, every check of a corrupt file,
// the xn layout's displaced globals and remapped fields, the known strings.
#include <bit>
#include <set>

#include "core/checksum.h"
#include "core/fs.h"
#include "core/hunk.h"
#include "tests/progs/progs_fixture.h"

using namespace progs_test;
using testsupport::Prints;

namespace {

uint32_t U32(const std::vector<uint8_t>& f, size_t at) {
  return f[at] | f[at + 1] << 8 | f[at + 2] << 16 | static_cast<uint32_t>(f[at + 3]) << 24;
}
// Writes the low byte first, whatever the byte order of the host, and works at any alignment.
void Put32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) f[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put16(std::vector<uint8_t>& f, size_t at, uint16_t v) {
  f[at] = static_cast<uint8_t>(v);
  f[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Byte offsets of the header words. Each section has its offset here and its count in the next
// word, which is why the code adds 4 to reach a count. The last word ends at byte 60, so a file of
// 59 bytes cannot hold a header.
enum { H_VERSION = 0, H_CRC = 4, H_STATEMENTS = 8, H_GLOBALDEFS = 16, H_FIELDDEFS = 24, H_FUNCTIONS = 32,
       H_STRINGS = 40, H_GLOBALS = 48, H_ENTITYFIELDS = 56 };

// Small, but with a branch, a call, a vector parameter and a global for the corruptions to work
// on. f calls add with 1 and '2 0 0' and so returns 1 + 2 = 3.
const char* const SOURCE =
    "float g;\n"
    "float add(float a, vector v) { if (a) return a + v.x; return g; }\n"
    "float f() { return add(1, '2 0 0'); }\n";

// Loads the bytes and returns what Host_Error said, "" when it loaded.
std::string LoadError(const std::vector<uint8_t>& file, const char* name = "ksprogs.dat") {
  // The search below takes the first Host_Error in the printed text, so each load has to begin
  // with an empty log.
  testsupport::CoreInit();
  try {
    PR_LoadProgsFromMemory(name, file);
  } catch (const host_abort_t&) {
    const std::string& p = Prints();
    size_t at = p.find("Host_Error: ");
    // The 12 is the length of "Host_Error: ". A question mark stands for an abort without that
    // text, so it cannot be mistaken for the empty string of a good load.
    return at == std::string::npos ? "?" : p.substr(at + 12, p.find('\n', at) - at - 12);
  }
  return "";
}

// Byte offset of function `index`'s record, statement `index`'s record.
size_t FunctionAt(const std::vector<uint8_t>& f, int index) { return U32(f, H_FUNCTIONS) + 36 * index; }
// A statement record is 8 bytes and a function record 36. Neither helper checks the index, so
// callers must stay within the counts of a well-formed file.
size_t StatementAt(const std::vector<uint8_t>& f, int index) { return U32(f, H_STATEMENTS) + 8 * index; }

int FunctionIndex(const std::vector<uint8_t>& f, const char* name) {
  for (uint32_t i = 0; i < U32(f, H_FUNCTIONS + 4); ++i) {
    // Byte 16 of a function record holds the name, as an offset into the string area and not into
    // the file, so the start of that area is added before comparing.
    uint32_t s = U32(f, FunctionAt(f, i) + 16);
    if (std::strcmp(reinterpret_cast<const char*>(&f[U32(f, H_STRINGS) + s]), name) == 0) return static_cast<int>(i);
  }
  ADD_FAILURE() << name;
  return 0;
}

}  // namespace

TEST(ProgsLoad, AGoodProgramLoadsAndRuns) {
  auto file = Compile(SOURCE);
  EXPECT_EQ(LoadError(file), "");
  // Loading the bytes does not set up the edicts; that happens here, before the program is run.
  ED_InitEdicts();
  EXPECT_EQ(Call("f"), 3);
  // The checksum covers the whole file with its header, not just the sections.
  EXPECT_EQ(pr_crc, CRC_Block(file.data(), static_cast<int>(file.size())));
}

TEST(ProgsLoad, CorruptFilesGiveTheirMessages) {
  // Kept unchanged; each row damages its own copy, so one corruption cannot hide or cause the
  // error of another.
  const auto good = Compile(SOURCE);
  const int add = FunctionIndex(good, "add");
  const uint32_t numglobals = U32(good, H_GLOBALS + 4), numstatements = U32(good, H_STATEMENTS + 4);
  using mutation_t = void (*)(std::vector<uint8_t>&, int, uint32_t, uint32_t);
  // Each row breaks one thing and expects one exact message, which also shows which check caught
  // it. Jump operands are signed and relative: 0xfffe in statement 1 is -2 and leads to statement
  // -1, while the number of statements s leads to s + 1, one beyond the closing DONE at s.
  struct Case {
    const char* what;
    // Receives the bytes, the index of add, the number of globals and the number of statements.
    // The counts are arguments because a lambda that captured them could not be stored as a plain
    // function pointer.
    mutation_t mutate;
    const char* error;
  } cases[] = {
      {"shorter than the header", [](auto& f, int, uint32_t, uint32_t) { f.resize(59); }, "ksprogs.dat is corrupt"},
      {"version", [](auto& f, int, uint32_t, uint32_t) { Put32(f, H_VERSION, 7); },
       "progs.dat has wrong version number (7 should be 6)"},
      {"layout tag", [](auto& f, int, uint32_t, uint32_t) { Put32(f, H_CRC, 5927); },
       "You must have the ksprogs.dat from Kestrel installed"},
      {"statements past the end", [](auto& f, int, uint32_t, uint32_t) { Put32(f, H_STATEMENTS + 4, 0x10000000); },
       "progs.dat is corrupt"},
      {"globaldefs before the header", [](auto& f, int, uint32_t, uint32_t) { Put32(f, H_GLOBALDEFS, 59); },
       "progs.dat is corrupt"},
      {"negative fielddefs", [](auto& f, int, uint32_t, uint32_t) { Put32(f, H_FIELDDEFS + 4, 0xffffffff); },
       "progs.dat is corrupt"},
      {"functions past the end", [](auto& f, int, uint32_t, uint32_t) { Put32(f, H_FUNCTIONS, static_cast<uint32_t>(f.size())); },
       "progs.dat is corrupt"},
      {"strings counted four bytes each", [](auto& f, int, uint32_t, uint32_t) { Put32(f, H_STRINGS + 4, static_cast<uint32_t>(f.size() / 4)); },
       "progs.dat is corrupt"},
      {"globals offset wraps", [](auto& f, int, uint32_t, uint32_t) { Put32(f, H_GLOBALS, 0x7fffffff); },
       "progs.dat is corrupt"},
      {"field definition saved as global",
       [](auto& f, int, uint32_t, uint32_t) { Put16(f, U32(f, H_FIELDDEFS) + 8 * 3, 0x8002); },
       "PR_LoadProgs: pr_fielddefs[i].type & DEF_SAVEGLOBAL"},
      {"string area without its NUL",
       [](auto& f, int, uint32_t, uint32_t) { Put32(f, H_STRINGS + 4, U32(f, H_STRINGS + 4) - 1); },
       "PR_LoadProgs: ksprogs.dat: the string area does not end with a NUL"},
      {"too few fields", [](auto& f, int, uint32_t, uint32_t) { Put32(f, H_ENTITYFIELDS, 105); },
       "PR_LoadProgs: ksprogs.dat: 105 entity fields, outside 106..65536"},
      {"too few globals", [](auto& f, int, uint32_t, uint32_t) { Put32(f, H_GLOBALS + 4, 89); },
       "PR_LoadProgs: ksprogs.dat: 89 globals cannot hold the system globals"},
      {"global definition outside the globals",
       [](auto& f, int, uint32_t n, uint32_t) { Put16(f, U32(f, H_GLOBALDEFS) + 8 * 2 + 2, static_cast<uint16_t>(n)); },
       "PR_LoadProgs: ksprogs.dat: global definition 2 is corrupt"},
      {"field definition with a bad name",
       [](auto& f, int, uint32_t, uint32_t) { Put32(f, U32(f, H_FIELDDEFS) + 8 * 4 + 4, 0x40000000); },
       "PR_LoadProgs: ksprogs.dat: field definition 4 is corrupt"},
      {"function starting past the statements",
       [](auto& f, int a, uint32_t, uint32_t s) { Put32(f, FunctionAt(f, a), s); },
       "PR_LoadProgs: ksprogs.dat: function 1 is corrupt"},
      {"function locals past the globals",
       [](auto& f, int a, uint32_t n, uint32_t) { Put32(f, FunctionAt(f, a) + 8, n); },
       "PR_LoadProgs: ksprogs.dat: function 1 is corrupt"},
      {"nine parameters", [](auto& f, int a, uint32_t, uint32_t) { Put32(f, FunctionAt(f, a) + 24, 9); },
       "PR_LoadProgs: ksprogs.dat: function 1 is corrupt"},
      {"parameter of four cells", [](auto& f, int a, uint32_t, uint32_t) { f[FunctionAt(f, a) + 28] = 4; },
       "PR_LoadProgs: ksprogs.dat: function 1 is corrupt"},
      {"operand outside the globals",
       [](auto& f, int, uint32_t n, uint32_t) { Put16(f, StatementAt(f, 1) + 2, static_cast<uint16_t>(n)); },
       "PR_LoadProgs: ksprogs.dat: statement 1 has a bad operand"},
      {"vector operand in the last two cells",
       [](auto& f, int, uint32_t n, uint32_t) {
         // The opcode is changed as well because the width of an operand depends on it. STORE_V
         // reads three cells, and starting at n - 2 these are n - 2, n - 1 and n, the last of
         // which does not exist.
         Put16(f, StatementAt(f, 1), 32 /* STORE_V */);
         Put16(f, StatementAt(f, 1) + 2, static_cast<uint16_t>(n - 2));
       },
       "PR_LoadProgs: ksprogs.dat: statement 1 has a bad operand"},
      {"jump before the first statement",
       [](auto& f, int, uint32_t, uint32_t) { Put16(f, StatementAt(f, 1), 61 /* GOTO */), Put16(f, StatementAt(f, 1) + 2, 0xfffe); },
       "PR_LoadProgs: ksprogs.dat: statement 1 jumps outside the program"},
      {"jump past the last statement",
       [](auto& f, int, uint32_t, uint32_t s) { Put16(f, StatementAt(f, 1), 50 /* IFNOT */), Put16(f, StatementAt(f, 1) + 4, static_cast<uint16_t>(s)); },
       "PR_LoadProgs: ksprogs.dat: statement 1 jumps outside the program"},
  };
  // Several messages above contain the words "function 1", so they hold only while add is the
  // first function after the empty entry 0.
  ASSERT_EQ(add, 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto file = good;
    c.mutate(file, add, numglobals, numstatements);
    EXPECT_EQ(LoadError(file), c.error);
    // A refused file must not leave a half-loaded program marked as ready to run.
    EXPECT_FALSE(pr_loaded);
  }
  // The tag follows the file name: the xn name wants the xn tag.
  EXPECT_EQ(LoadError(good, "progs.dat"), "You must have the ksprogs.dat from Kestrel installed");
}

TEST(ProgsLoad, ReturnMayNameTheLastGlobal) {
  // Compilers that do not pad the globals return from the last cell; the
  // three cells copied read zeros past the end.
  constexpr uint16_t LAST = GLOBAL_LAST + 1;
  // Sized so that LAST is the final cell, with nothing after it to supply the second and third
  // cell of the result.
  std::vector<uint32_t> globals(LAST + 1, 0);
  globals[LAST] = std::bit_cast<uint32_t>(7.5f);
  // DONE is tried as well because it also ends a function and hands back its operand as the
  // result.
  for (int op : {OP_RETURN, OP_DONE}) {
    SCOPED_TRACE(PR_OPINFO[op].name);
    auto file = HandBuilt({{op, LAST, 0, 0}}, globals);
    ASSERT_EQ(LoadError(file), "");
    Load(file);
    // The two upper result cells are filled with -1 first. Otherwise the zeros found below could
    // simply have been there before the call.
    PR_Int(OFS_RETURN + 1) = PR_Int(OFS_RETURN + 2) = -1;
    EXPECT_EQ(Call("f"), 7.5f);
    EXPECT_EQ(PR_Int(OFS_RETURN + 1), 0);
    EXPECT_EQ(PR_Int(OFS_RETURN + 2), 0);
    EXPECT_EQ(pr_depth, 0);
  }
  // The allowance covers the two cells after the operand. The operand itself must still be a real
  // global, and LAST + 1 is not.
  EXPECT_EQ(LoadError(HandBuilt({{OP_RETURN, LAST + 1, 0, 0}}, globals)),
            "PR_LoadProgs: ksprogs.dat: statement 1 has a bad operand");
}

TEST(ProgsLoad, AJumpMayLandOnTheClosingDone) {
  // Statement 3 is the DONE the loader appends after the program's last.
  constexpr uint16_t VALUE = GLOBAL_LAST + 1, TARGET = GLOBAL_LAST + 2;
  // The size leaves TARGET as the last global; a one-cell store needs nothing beyond it.
  std::vector<uint32_t> globals(TARGET + 1, 0);
  globals[VALUE] = std::bit_cast<uint32_t>(3.0f);
  // Runs before the jump and leaves a 3 in TARGET, which shows that the function really ran and
  // did not just return.
  const gamec::statement_t store{OP_STORE_F, VALUE, TARGET, 0};
  struct Case {
    const char* what;
    // The jump is statement 2, so a distance of 1 leads to statement 3 and a distance of 2 to
    // statement 4, outside the program. IFNOT tests OFS_NULL, whose cell is zero here, so its
    // branch is taken.
    gamec::statement_t jump;
    const char* error;
  } cases[] = {
      {"GOTO", {OP_GOTO, 1, 0, 0}, ""},
      {"IFNOT", {OP_IFNOT, OFS_NULL, 1, 0}, ""},
      {"GOTO one further", {OP_GOTO, 2, 0, 0}, "PR_LoadProgs: ksprogs.dat: statement 2 jumps outside the program"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto file = HandBuilt({store, c.jump}, globals);
    ASSERT_EQ(LoadError(file), c.error);
    // A refused program cannot be run, so its row ends with the message.
    if (*c.error) continue;
    Load(file);
    Call("f");
    EXPECT_EQ(PR_Float(TARGET), 3);
    EXPECT_EQ(pr_depth, 0);
  }
}

TEST(ProgsLoad, ChoosesTheProgramFile) {
  // Static, so that the lambda below can use it without a capture.
  static std::set<std::string> present;
  auto in_gamedir = [](const char* n) { return present.count(n) > 0; };
  // The rows follow one pattern. Deathmatch tries ksprogs.dat, progs.dat and single player
  // spprogs.dat, progs.dat, ksprogs.dat. In a mod directory the list starts at the first of these
  // names found there, or is complete when none is. For "ks", in either case of letters, it stays
  // complete whatever is present, and forcexn puts progs.dat first.
  struct Case {
    bool forcexn, deathmatch;
    const char* gamedir;
    std::set<std::string> files;
    std::vector<std::string> order;
  } cases[] = {
      {true, true, "ks", {}, {"progs.dat", "ksprogs.dat"}},
      {false, true, "ks", {"progs.dat"}, {"ksprogs.dat", "progs.dat"}},
      {false, true, "KS", {"progs.dat"}, {"ksprogs.dat", "progs.dat"}},
      {false, true, "mod", {"progs.dat", "ksprogs.dat"}, {"ksprogs.dat", "progs.dat"}},
      {false, true, "mod", {"progs.dat"}, {"progs.dat"}},
      {false, true, "mod", {}, {"ksprogs.dat", "progs.dat"}},
      {false, false, "", {}, {"spprogs.dat", "progs.dat", "ksprogs.dat"}},
      {false, false, "mod", {"spprogs.dat", "progs.dat"}, {"spprogs.dat", "progs.dat", "ksprogs.dat"}},
      {false, false, "mod", {"progs.dat"}, {"progs.dat", "ksprogs.dat"}},
      {false, false, "mod", {"ksprogs.dat"}, {"ksprogs.dat"}},
      {false, false, "mod", {}, {"spprogs.dat", "progs.dat", "ksprogs.dat"}},
  };
  for (const auto& c : cases) {
    present = c.files;
    pr_choice_t got = PR_ChooseProgs(c.forcexn, c.deathmatch, c.gamedir, in_gamedir);
    // Copies just the count of names reported as valid, so the comparison covers the length of the
    // list as well as its order.
    std::vector<std::string> names(got.names, got.names + got.count);
    EXPECT_EQ(names, c.order) << c.gamedir << " dm " << c.deathmatch << " files " << c.files.size();
  }
}

TEST(ProgsLoad, LoadsThroughTheFileSystem) {
  testsupport::TempDir base;
  // The two programs return different numbers, so the result of f tells which file was loaded.
  auto ks = Compile("float f() { return 1; }\n");
  // Compiled for the xn layout because the loader expects that layout's tag in a file called
  // progs.dat.
  auto xn = Compile("float f() { return 2; }\n", true);
  base.write("ks/ksprogs.dat", std::string(ks.begin(), ks.end()));
  base.write("mod/progs.dat", std::string(xn.begin(), xn.end()));
  // The first argument stands in the place of the program name, so the options begin at the
  // second.
  testsupport::CoreInit({"", "-basedir", base.path(), "-game", "mod"});
  FS_InitSearchPaths();
  // The choice of file depends on this variable, so it must exist before the load. In deathmatch,
  // a mod directory with just progs.dat leaves that as the single candidate, and ks/ksprogs.dat is
  // not tried.
  Cvar_Create("deathmatch", "1", 0);
  PR_LoadProgs();  // only progs.dat is in the game directory
  EXPECT_TRUE(pr_xn_layout);
  ED_InitEdicts();
  EXPECT_EQ(Call("f"), 2);
}

TEST(ProgsLoad, NoProgramToLoadEndsTheLevel) {
  testsupport::TempDir empty;
  // The base directory is real but empty, so what fails is finding the program and not setting up
  // the search paths.
  testsupport::CoreInit({"", "-basedir", empty.path()});
  FS_InitSearchPaths();
  // The failure arrives as host_abort_t, which ends the level and leaves the process running.
  EXPECT_THROW(PR_LoadProgs(), host_abort_t);
  EXPECT_NE(Prints().find("Host_Error: PR_LoadProgs: couldn't load progs.dat\n"), std::string::npos);
}

TEST(ProgsLoad, XnLayoutRemapsFieldsAndDisplacesGlobals) {
  Load(Compile("float f() { self.origin_y = 4; return self.pad25 + serverflags; }\nvoid g() { self.pad73 = 1; }\n", true),
       "progs.dat");
  ASSERT_TRUE(pr_xn_layout);
  // Field 25 of the older layout is engine cell 102, its field 73 engine cell 105.
  EXPECT_EQ(ED_FindField("pad25")->ofs, 102);
  EXPECT_EQ(ED_FindField("origin")->ofs, FIELD_ORIGIN);
  EXPECT_EQ(ED_FindField("classname")->ofs, FIELD_CLASSNAME);
  // The table is indexed by the field number in the file. Cell 105 is taken by the file's field
  // 73, so the file's own field 105 has to go elsewhere and lands in cell 8.
  EXPECT_EQ(pr_field_remap[105], 8);

  // The engine sees the program's globals through the displacement.
  EXPECT_EQ(PR_SysGlobal(GLOBAL_SELF), &pr_globals[28]);
  // The shift is not the same for each global. Cell 33 is GLOBAL_NEWMIS in the other layout but
  // GLOBAL_FORCE_RETOUCH here, while GLOBAL_SERVERFLAGS moves up from 36 to 38.
  EXPECT_EQ(PR_SysGlobal(GLOBAL_FORCE_RETOUCH), &pr_globals[33]);
  EXPECT_EQ(PR_SysGlobal(GLOBAL_MAPNAME), &pr_globals[34]);
  EXPECT_EQ(PR_SysGlobal(GLOBAL_SERVERFLAGS), &pr_globals[38]);
  EXPECT_EQ(PR_SysGlobal(GLOBAL_SETCHANGEPARMS), &pr_globals[91]);
  EXPECT_EQ(PR_SysGlobal(GLOBAL_SERVERFLAGS), &pr_globals[ED_FindGlobal("serverflags")->ofs]);
  PR_GlobalFloat(GLOBAL_NEWMIS) = 5;  // no cell of its own: touches nothing
  // Cell 33 is where an undisplaced write to GLOBAL_NEWMIS would have landed, on top of
  // GLOBAL_FORCE_RETOUCH.
  EXPECT_EQ(pr_globals[33].f, 0);

  SetSelf(1);
  edict_t* e = EDICT_NUM(1);
  // The engine writes cell 102 and the program reads it as pad25. With GLOBAL_SERVERFLAGS set to
  // 30 the sum is 9 + 30 = 39, so one result covers both the field remapping and the displaced
  // global.
  ED_Fields(e)[102].f = 9;
  PR_GlobalFloat(GLOBAL_SERVERFLAGS) = 30;
  EXPECT_EQ(Call("f"), 39);
  EXPECT_EQ(ED_Vector(e, FIELD_ORIGIN)[1], 4);
  Call("g");
  // The opposite direction: the program stores to pad73 and the engine finds the value in cell
  // 105.
  EXPECT_EQ(ED_Fields(e)[105].f, 1);
}

TEST(ProgsLoad, KestrelLayoutKeepsFieldsAndGlobalsWhereTheyAre) {
  Load(Compile("float f() { return self.pad8; }\n"));
  EXPECT_FALSE(pr_xn_layout);
  // Cells 25 and 8 are among those the xn layout rearranges, so a remapping applied to the wrong
  // layout would show here.
  EXPECT_EQ(ED_FindField("avelocity_z")->ofs, 25);
  EXPECT_EQ(ED_FindField("pad8")->ofs, 8);
  EXPECT_EQ(PR_SysGlobal(GLOBAL_SERVERFLAGS), &pr_globals[36]);
  EXPECT_EQ(PR_SysGlobal(GLOBAL_NEWMIS), &pr_globals[33]);
}

TEST(ProgsLoad, OptionalFunctionsAndFieldsAreFoundByName) {
  Load(Compile(".float maxspeed;\n.float button5;\nvoid GE_PausedTic(float s) {}\nvoid BotConnect() {}\n"));
  EXPECT_EQ(pr_optfuncs.GE_PausedTic, Fn("GE_PausedTic"));
  EXPECT_EQ(pr_optfuncs.BotConnect, Fn("BotConnect"));
  // A function the program lacks is recorded as 0. That is the null function, so code using these
  // entries has to test for it before calling.
  EXPECT_EQ(pr_optfuncs.SpectatorConnect, 0);
  EXPECT_EQ(pr_optfields.maxspeed, ED_FindField("maxspeed")->ofs);
  // The field is declared by the program itself and so comes after the system fields, which have
  // fixed places.
  EXPECT_GE(pr_optfields.maxspeed, NUM_SYSFIELDS);
  // The digit at the end of the field name is the index into the array.
  EXPECT_EQ(pr_optfields.button[5], ED_FindField("button5")->ofs);
  EXPECT_EQ(pr_optfields.gravity, 0);
}

TEST(ProgsStrings, ReferencesConvertBothWays) {
  LoadSource("string s = \"hello\";\nstring t;\nfloat f() { return t == \"x\"; }\n");
  string_t hello = Global("s")->i;
  EXPECT_STREQ(PR_GetString(hello), "hello");
  // Text inside the program must convert back to its original offset and not be registered as a
  // new engine string.
  EXPECT_EQ(PR_SetString(PR_GetString(hello)), hello);

  // Entity-text strings live after the program and stay offsets.
  char* copy = ED_NewString("a\\nb\\\\c\\");
  EXPECT_STREQ(copy, "a\nb\\c\\");
  string_t ref = PR_SetString(copy);
  EXPECT_GE(ref, progs.numstrings);
  EXPECT_EQ(PR_GetString(ref), copy);

  // Engine text is registered once.
  static const char engine_text[] = "engine";
  // Engine strings get negative references, counted down from -1, while offsets into the program's
  // own text are not negative. The sign tells the two kinds apart.
  string_t known = PR_SetString(engine_text);
  EXPECT_EQ(known, -1);
  EXPECT_EQ(PR_SetString(engine_text), -1);
  // Compares the pointers and not the characters: the reference leads back to the very same text,
  // so that text must stay alive while the reference is in use.
  EXPECT_EQ(PR_GetString(known), engine_text);
  EXPECT_STREQ(PR_GetString(-PR_ZONE_FIRST), "");  // a free zone slot

  // References that name no text.
  for (string_t bad : {progs.numstrings + 3, -2, -MAX_PRSTR, INT32_MIN, ref + 100000})
    EXPECT_EQ(PR_TryGetString(bad), nullptr) << bad;
  // Just one engine string has been registered, so -5 names nothing. The program's comparison must
  // report that instead of reading through it.
  Global("t")->i = -5;
  EXPECT_NE(CallError("f").find("bad string reference -5\n"), std::string::npos);
}

TEST(ProgsStrings, TheEngineTableHolds1023Strings) {
  LoadSource("");
  // Given its full size at once, because growing the vector could move the strings and with them
  // the addresses already registered. Each text needs its own address, since the same pointer
  // would return its earlier reference.
  static std::vector<std::string> texts(1024);
  for (int i = 0; i < 1023; ++i) {
    texts[i] = std::to_string(i);
    // References run from -1 to -1023 in the order of registration.
    EXPECT_EQ(PR_SetString(texts[i].c_str()), -(i + 1));
  }
  texts[1023] = "one too many";
  // A full table ends the process instead of the level. EXPECT_EXIT therefore runs the call in a
  // child process and checks its exit code and its error output.
  EXPECT_EXIT(PR_SetString(texts[1023].c_str()), ::testing::ExitedWithCode(1), "MAX_PRSTR");
}
