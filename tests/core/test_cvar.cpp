// Console variables: registration and take-over of script-made variables,
// flags (read-only, init-only, archive marks), change hooks, info
// propagation, the variable commands and the configuration-file writer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/cvar.h"
#include "core/host.h"
#include "tests/support/testsupport.h"

using testsupport::ClearPrints;
using testsupport::CoreInit;
using testsupport::Exec;
using testsupport::Prints;

namespace {


// What Cvar_WriteVariables writes.
std::string Written() {
  testsupport::TempDir dir;
  std::string path = dir.path() + "/vars.cfg";
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return "(could not open)";
  Cvar_WriteVariables(f);
  // The stream is buffered, so it has to be closed before the file is read back by name.
  std::fclose(f);
  return testsupport::ReadFile(path);
}

}  // namespace

TEST(Cvar, ValuesFollowTheNumericRule) {
  CoreInit();
  // Registration links the record itself rather than a copy, as the later Cvar_FindVar checks
  // against record addresses show. Records are therefore static, so that they outlive the function
  // that registers them.
  static cvar_t v{"v", "0"};
  Cvar_Register(&v);
  struct Case {
    const char* text;
    float value;
  } cases[] = {{"0x10", 16}, {"'A", 65}, {"-1.5", -1.5f}, {" 2", 0}, {"3abc", 3}, {"", 0}};
  // The text is stored exactly as given even when it reads as 0. Hexadecimal gives 0x10 = 16, a
  // leading quote gives the character code (A = 65), a leading space stops the parse at 0, and
  // "3abc" keeps its numeric prefix 3.
  for (const auto& c : cases) {
    Cvar_Set(&v, c.text);
    EXPECT_EQ(v.string, c.text);
    EXPECT_EQ(v.value, c.value) << c.text;
  }
  // Numbers become the shortest plain text: 2.5 has no trailing zeros and 100 has no decimal
  // point.
  Cvar_SetValue(&v, 2.5f);
  EXPECT_EQ(v.string, "2.5");
  Cvar_SetValue(&v, 100);
  EXPECT_EQ(v.string, "100");
  EXPECT_EQ(Cvar_VariableValue("V"), 100);
  EXPECT_STREQ(Cvar_VariableString("nothing"), "");
  EXPECT_EQ(Cvar_VariableValue("nothing"), 0);
}

TEST(Cvar, ReadOnlyAndInitOnly) {
  // The last argument leaves start-up unfinished, so the init-only variable can still be changed
  // until host_initialized is set below.
  CoreInit({""}, 8 << 20, false);
  static cvar_t rom{"mapname", "", CVAR_ROM};
  static cvar_t init{"cl_confirmquit", "1", CVAR_INIT};
  Cvar_Register(&rom);
  Cvar_Register(&init);
  Exec("cl_confirmquit 0\n");  // during start-up: allowed
  EXPECT_EQ(init.string, "0");
  host_initialized = true;
  // Both ways of setting a variable, by its bare name and through set, have to honour the
  // init-only flag.
  EXPECT_EQ(Exec("cl_confirmquit 1\nset cl_confirmquit 1\n"), "");  // ignored without a message
  EXPECT_EQ(init.string, "0");

  EXPECT_EQ(Exec("mapname e1m1\n"), "\"mapname\" is write protected\n");
  EXPECT_EQ(rom.string, "");
  // The forced set is the engine's own way past the read-only flag. It changes the value but
  // leaves the flag in place, so the console stays locked out.
  Cvar_ForceSet(&rom, "e1m1");
  EXPECT_EQ(rom.string, "e1m1");
  EXPECT_TRUE(rom.flags & CVAR_ROM);
}

TEST(Cvar, RegistrationTakesOverScriptVariables) {
  CoreInit({""}, 8 << 20, false);
  // These variables exist before any record is registered, as if a configuration file had run
  // first. Registration must then adopt their values instead of the defaults.
  Exec("seta gl_gamma 0.5\nset plain " + std::string(600, 'p') + "\nset vid_ref soft\n");
  static cvar_t gamma{"gl_gamma", "0.7"};
  static cvar_t plain{"plain", "x", CVAR_ARCHIVE};
  static cvar_t vid_ref{"vid_ref", "gl", CVAR_ROM};
  Cvar_Register(&gamma);
  Cvar_Register(&plain);
  Cvar_Register(&vid_ref);
  EXPECT_EQ(gamma.string, "0.5");
  EXPECT_EQ(gamma.value, 0.5f);
  // The comparison is for equality, so it also proves that the user-created mark is gone once a
  // real record takes over.
  EXPECT_EQ(gamma.flags, CVAR_USER_ARCHIVE);  // the seta mark survives
  // The 600 characters set above come out cut to 511.
  EXPECT_EQ(plain.string, std::string(511, 'p'));
  EXPECT_EQ(plain.flags, CVAR_ARCHIVE);
  EXPECT_EQ(vid_ref.string, "gl");  // read-only keeps its default
  EXPECT_EQ(Cvar_FindVar("GL_GAMMA"), &gamma);
}

// Names are compared without regard to case, so DUP collides with dup. The refused record must
// neither replace the first one nor alter its value.
TEST(Cvar, SecondRecordUnderARegisteredNameIsRefused) {
  CoreInit();
  static cvar_t first{"dup", "1"};
  static cvar_t second{"DUP", "2"};
  Cvar_Register(&first);
  ClearPrints();
  Cvar_Register(&first);  // the same record again is harmless
  EXPECT_EQ(Prints(), "");
  Cvar_Register(&second);
  EXPECT_EQ(Prints(), "Can't register variable DUP, already defined\n");
  EXPECT_EQ(Cvar_FindVar("dup"), &first);
  EXPECT_EQ(first.string, "1");
}

// A hook runs before the new value is stored and can stop the store through its cancel flag.
TEST(Cvar, HooksVetoClampAndNeverReenter) {
  CoreInit();
  static int calls = 0;
  static cvar_t other{"other", "0", 0, [](cvar_t*, const char*, bool*) { ++calls; }};
  static cvar_t clamped{"clamped", "5", 0, [](cvar_t* var, const char* string, bool* cancel) {
                          ++calls;
                          if (COM_Atof(string) > 10) {
                            Cvar_Set(var, "10");  // applied directly: no hook runs inside a hook
                            Cvar_Set(&other, "1");
                            *cancel = true;
                          }
                        }};
  Cvar_Register(&other);
  Cvar_Register(&clamped);
  Exec("clamped 7\n");
  EXPECT_EQ(clamped.string, "7");
  EXPECT_EQ(calls, 1);
  Exec("clamped 50\n");
  EXPECT_EQ(clamped.string, "10");
  EXPECT_EQ(other.string, "1");
  // One command gave one call: the two sets made inside the hook added none, although the other
  // variable has a counting hook of its own.
  EXPECT_EQ(calls, 2);
  Exec("clamped 7\nclamped 7\n");  // no shortcut for an unchanged value
  EXPECT_EQ(calls, 4);

  static cvar_t veto{"veto", "a", 0, [](cvar_t*, const char*, bool* cancel) { *cancel = true; }};
  Cvar_Register(&veto);
  Exec("veto b\n");
  EXPECT_EQ(veto.string, "a");
}

TEST(Cvar, InfoVariablesPropagateOnRegistrationAndEverySet) {
  CoreInit();
  // The lambdas below capture nothing, so the vectors they append to have to be static.
  static std::vector<std::string> user, server;
  Cvar_SetUserInfoHook([](const char* n, const char* s) { user.push_back(std::string(n) + "=" + s); });
  Cvar_SetServerInfoHook([](const char* n, const char* s) { server.push_back(std::string(n) + "=" + s); });
  static cvar_t name{"name", "player", CVAR_USERINFO | CVAR_ARCHIVE};
  static cvar_t hostname{"hostname", "unnamed", CVAR_SERVERINFO};
  Cvar_Register(&name);
  Cvar_Register(&hostname);
  Exec("name bob\nname bob\nhostname \"my server\"\n");
  // Registration sends the default first, and setting the same value again still sends, hence
  // "name=bob" twice.
  EXPECT_EQ(user, (std::vector<std::string>{"name=player", "name=bob", "name=bob"}));
  EXPECT_EQ(server, (std::vector<std::string>{"hostname=unnamed", "hostname=my server"}));
}

TEST(CvarCommands, SetSetaToggleInc) {
  CoreInit();
  static cvar_t sens{"sensitivity", "3"};
  Cvar_Register(&sens);
  struct Case {
    const char* line;
    const char* printed;
  } cases[] = {
      {"set\n", "usage: set <cvar> <value>\n"},
      {"set a b c\n", "usage: set <cvar> <value>\n"},
      {"set cmdlist 1\n", "\"cmdlist\" is a command\n"},
      {"toggle\n", "toggle <cvar> : toggle a cvar on/off\n"},
      {"toggle nosuch\n", "Unknown variable \"nosuch\"\n"},
      {"inc\n", "inc <cvar> [value]\n"},
      {"inc a 1 2\n", "inc <cvar> [value]\n"},
      {"inc nosuch\n", "Unknown variable \"nosuch\"\n"},
      {"sensitivity\n", "\"sensitivity\" is \"3\"\n"},
  };
  // The argument count is checked before the name is looked up: "inc a 1 2" prints the usage text
  // although no variable a exists.
  for (const auto& c : cases) EXPECT_EQ(Exec(c.line), c.printed) << c.line;
  EXPECT_EQ(Cvar_FindVar("cmdlist"), nullptr);

  Exec("set myvar 5\nseta mine 6\nset sensitivity \"4 5\"\n");
  EXPECT_EQ(Cvar_FindVar("myvar")->flags, CVAR_USER_CREATED);
  EXPECT_EQ(Cvar_FindVar("mine")->flags, CVAR_USER_CREATED | CVAR_USER_ARCHIVE);
  EXPECT_EQ(sens.string, "4 5");
  Exec("seta sensitivity 2\n");
  EXPECT_TRUE(sens.flags & CVAR_USER_ARCHIVE);
  // Several arguments are joined with single spaces, so the run of three spaces collapses. Quoted
  // text, as in "4 5" above, arrives as one argument.
  Exec("sensitivity 1 2   3\n");
  EXPECT_EQ(sens.string, "1 2 3");

  // Text that is not a number counts as 0, so the first toggle gives 1 and the second gives 0.
  Exec("set t abc\ntoggle t\n");
  EXPECT_STREQ(Cvar_VariableString("t"), "1");
  Exec("toggle t\n");
  EXPECT_STREQ(Cvar_VariableString("t"), "0");

  // The step defaults to 1: 1 + 1 = 2, then 2.25 after adding 0.25, then -2.75 after adding -5.
  Exec("set n 1\ninc n\ninc n 0.25\ninc n -5\n");
  EXPECT_STREQ(Cvar_VariableString("n"), "-2.75");
}

TEST(CvarCommands, CvarListMarksAndPatterns) {
  CoreInit();
  static cvar_t a{"zq_arch", "1", CVAR_ARCHIVE};
  static cvar_t u{"zq_user", "1", CVAR_USERINFO};
  static cvar_t s{"zq_serv", "1", CVAR_SERVERINFO | CVAR_USER_ARCHIVE};
  Cvar_Register(&a);
  Cvar_Register(&u);
  Cvar_Register(&s);
  // The newest registration is listed first. The star appears for either archive flag, so zq_serv
  // gets it from the user mark alone.
  EXPECT_EQ(Exec("cvarlist zq_*\n"),
            "* s zq_serv\n u  zq_user\n*   zq_arch\n------------\n3 matching variables\n");
  EXPECT_EQ(Exec("cvarlist ZQ_U*\n"), " u  zq_user\n------------\n1 matching variables\n");
  std::string all = Exec("cvarlist\n");
  EXPECT_NE(all.find("    cl_warncmd\n"), std::string::npos);
  // The closing count is printed only when a pattern was given.
  EXPECT_EQ(all.find("matching"), std::string::npos);
}

TEST(CvarConfig, WrittenLinesReadBackToTheSameState) {
  CoreInit();
  static cvar_t arch{"arch_var", "1", CVAR_ARCHIVE};
  static cvar_t both{"both_var", "x", CVAR_ARCHIVE};
  static cvar_t skipped{"not_archived", "1"};
  Cvar_Register(&arch);
  Cvar_Register(&both);
  Cvar_Register(&skipped);
  Exec("arch_var \"two words; semi\"\nseta both_var y\nseta myvar 5\nset unsaved 1\n");

  std::string text = Written();
  // Variables archived by the program come first as plain lines, then those marked by the user as
  // seta lines. both_var carries both marks and is written twice; unsaved and not_archived carry
  // neither and are left out.
  EXPECT_EQ(text,
            "both_var \"y\"\narch_var \"two words; semi\"\n"
            "seta myvar \"5\"\nseta both_var \"y\"\n");

  // One variable is changed and the other removed, so running the text must both restore a value
  // and create a variable again with its mark.
  Cvar_Set(&arch, "changed");
  Cvar_Delete("myvar");
  Exec(text);
  EXPECT_EQ(arch.string, "two words; semi");
  ASSERT_NE(Cvar_FindVar("myvar"), nullptr);
  EXPECT_STREQ(Cvar_VariableString("myvar"), "5");
  EXPECT_TRUE(Cvar_FindVar("myvar")->flags & CVAR_USER_ARCHIVE);
}

TEST(CvarConfig, StoredTextCannotAddCommands) {
  CoreInit();
  static cvar_t name{"name", "player", CVAR_ARCHIVE};
  Cvar_Register(&name);
  // Tokens keep quotes and (outside a buffer) line ends: what stuffed text can leave in a value.
  Cmd_ExecuteString("name x\";exec evil;\"");
  EXPECT_EQ(name.string, "x\";exec evil;\"");
  Cmd_ExecuteString("seta lines \"a\r\nquit\"");
  Cmd_ExecuteString("seta \"bad;quit\" 1");
  ClearPrints();
  // The writer drops quotes and line ends from values. The semicolons may stay, because they
  // remain inside the one pair of quotes the writer adds and so cannot split the line.
  EXPECT_EQ(Written(), "name \"x;exec evil;\"\nseta lines \"aquit\"\n");
  EXPECT_EQ(Prints(), "Not saving variable \"bad;quit\": its name is not a plain word\n");
}

TEST(Cvar, CreateDeleteTemporariesAndIteration) {
  CoreInit();
  cvar_t* t = Cvar_Create("tmp", "1", CVAR_TEMP);
  EXPECT_EQ(t->flags, CVAR_TEMP | CVAR_USER_CREATED);
  EXPECT_EQ(Cvar_Create("TMP", "other", CVAR_USER_ARCHIVE), t);  // existing: flags merge, no longer temporary
  // The second create cleared the temporary flag, which is why the clean-up below removes tmp2 but
  // spares this one.
  EXPECT_EQ(t->flags, CVAR_USER_CREATED | CVAR_USER_ARCHIVE);
  EXPECT_EQ(t->string, "1");
  Cvar_Create("tmp2", "2", CVAR_TEMP);
  Cvar_CleanUpTempVars();
  EXPECT_EQ(Cvar_FindVar("tmp2"), nullptr);
  EXPECT_EQ(Cvar_FindVar("tmp"), t);

  int count = 0;
  bool seen = false;
  for (cvar_t* v = Cvar_First(); v; v = Cvar_Next(v), ++count) seen |= v == t;
  EXPECT_TRUE(seen);
  EXPECT_TRUE(Cvar_Delete("tmp"));
  EXPECT_FALSE(Cvar_Delete("tmp"));
  int after = 0;
  for (cvar_t* v = Cvar_First(); v; v = Cvar_Next(v)) ++after;
  EXPECT_EQ(after, count - 1);
  // Setting an absent record does nothing: no variable appears, nothing prints.
  testsupport::ClearPrints();
  Cvar_Set(nullptr, "ignored");
  Cvar_SetValue(nullptr, 1);
  int unchanged = 0;
  for (cvar_t* v = Cvar_First(); v; v = Cvar_Next(v)) ++unchanged;
  EXPECT_EQ(unchanged, after);
  EXPECT_EQ(Prints(), "");
}

TEST(Cvar, Completion) {
  CoreInit();
  Exec("set qa_long 1\nset qa 1\nset qa_b 1\n");
  // An exact match wins over longer names that share the prefix, and letter case is ignored. An
  // empty prefix completes to nothing, though it would fit every name.
  EXPECT_STREQ(Cvar_CompleteVariable("QA"), "qa");
  EXPECT_STREQ(Cvar_CompleteVariable("qa_"), "qa_b");
  EXPECT_EQ(Cvar_CompleteVariable(""), nullptr);
  EXPECT_EQ(Cvar_CompleteCountPossible("qa"), 3);
  EXPECT_EQ(Cvar_CompleteCountPossible("qa_l"), 1);
}
