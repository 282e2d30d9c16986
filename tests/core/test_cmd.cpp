// Command buffers and commands: splitting and quoting, the server and
// trigger buffers' rules, aliases and their arguments, $ expansion, if,
// wait, exec, the limits and their messages, the registry and the command
// line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/fs.h"
#include "core/host.h"
#include "core/hunk.h"
#include "tests/support/testsupport.h"

using testsupport::ClearPrints;
using testsupport::CoreInit;
using testsupport::Exec;
using testsupport::Prints;
using testsupport::Record_f;

namespace {


// Output is cleared first, so the result holds just what this one execution printed. The buffer
// itself is not cleared: an unfinished line left by one call is continued by the next, and an
// empty string runs whatever is already queued.
std::string ExecServer(const std::string& text) {
  ClearPrints();
  Cbuf_AddText(&cbuf_server, text.c_str());
  Cbuf_ExecuteEx(&cbuf_server);
  return Prints();
}

// The live text lies between start and end, not at the front of the storage, because text can be
// put in before it as well as after it.
std::string BufferText(const cbuf_t& b) { return std::string(b.text + b.start, b.text + b.end); }

// The argument lists the recording command was called with.
std::vector<std::vector<std::string>>& calls = testsupport::RecordedCalls();

}  // namespace

TEST(CmdBuffer, SplitsAtNewlinesAndSemicolonsOutsideQuotesAndComments) {
  CoreInit();
  struct Case {
    const char* text;
    const char* printed;
  } cases[] = {
      {"echo a; echo b\n", "a \nb \n"},
      {"echo \"a; b\"\n", "a; b \n"},
      {"echo a // b; c\n", "a \n"},
      {"echo a\r\necho b", "a \nb \n"},  // carriage returns dropped; a final line without newline runs
      {"echo \"x // y\"; echo z\n", "x // y \nz \n"},
      {"echo \"open\necho next\n", "open \nnext \n"},  // a newline always ends a command
      {"  ;;\n\n", ""},
  };
  // Exec returns the printed text, and echo puts a blank after each word, hence the blank before
  // every expected newline.
  for (const auto& c : cases) EXPECT_EQ(Exec(c.text), c.printed) << c.text;
}

TEST(CmdBuffer, ServerBufferRunsOnlyCompleteLinesAndIsSilentOnUnknownWords) {
  CoreInit();
  // With warnings on, silence about an unknown word can come only from the server buffer's own
  // rule; the same word typed at the end of the test does warn.
  Cvar_Set(Cvar_FindVar("cl_warncmd"), "1");
  // The semicolon completes the first command, but "echo hel" has no newline yet and is held back,
  // leading blank included. The next piece, "lo" and a newline, joins it to make "echo hello".
  EXPECT_EQ(ExecServer("echo one; echo hel"), "one \n");
  EXPECT_EQ(BufferText(cbuf_server), " echo hel");
  EXPECT_EQ(ExecServer("lo\nnosuchword 1\n"), "hello \n");
  EXPECT_EQ(BufferText(cbuf_server), "");
  EXPECT_EQ(Exec("nosuchword 1\n"), "Unknown command \"nosuchword\"\n");
}

TEST(CmdBuffer, UnknownWordsWarnOnlyWhenWarningsAreOn) {
  CoreInit();
  EXPECT_EQ(Exec("nosuchword\n"), "");
  // Either variable turns the warning on: developer here, cl_warncmd in the other tests.
  Cvar_Set(&developer, "1");
  EXPECT_EQ(Exec("nosuchword\n"), "Unknown command \"nosuchword\"\n");
}

TEST(CmdBuffer, OverflowDropsTheNewTextWhole) {
  CoreInit();
  // 65536 bytes are accepted in an empty buffer without a message. The second half of the test
  // adds one more byte and expects the text to be refused rather than cut.
  std::string big(65536, 'x');
  Cbuf_AddText(big.c_str());
  EXPECT_EQ(cbuf_main.end - cbuf_main.start, 65536);
  EXPECT_EQ(Prints(), "");
  Cbuf_Init();

  Cbuf_AddText("echo kept\n");
  ClearPrints();
  big.push_back('x');
  Cbuf_AddText(big.c_str());
  EXPECT_EQ(Prints(), "Cbuf_AddText: overflow\n");
  Cbuf_InsertText(big.c_str());
  // Output is not cleared between the two calls, so the first message is still there in front of
  // the second. The text queued earlier must survive both refusals.
  EXPECT_EQ(Prints(), "Cbuf_AddText: overflow\nCbuf_InsertText: overflow\n");
  EXPECT_EQ(BufferText(cbuf_main), "echo kept\n");
}

TEST(CmdBuffer, RecentresWhenOneSideIsFull) {
  CoreInit();
  // Fill the back half, then add and insert more: both must recentre
  // and keep the order.
  std::string back(32768 - 4, 'b');
  // The total is 32764 + 10 + 20000 = 52774 bytes, which fits in the buffer although neither side
  // has room for its part. Refusing on one full side would lose text that recentring can hold.
  Cbuf_AddText(back.c_str());
  Cbuf_AddText("1234567890");
  std::string front(20000, 'f');
  Cbuf_InsertText(front.c_str());
  std::string text = BufferText(cbuf_main);
  EXPECT_EQ(text, front + back + "1234567890");
  EXPECT_GE(cbuf_main.start, 0);
  EXPECT_LE(cbuf_main.end, cbuf_main.maxsize);
}

TEST(CmdBuffer, WaitDefersTheRestToTheNextExecution) {
  CoreInit();
  EXPECT_EQ(Exec("echo a; wait; echo b\n"), "a \n");
  ClearPrints();
  // The text after the wait stayed queued, so executing again with nothing added prints it.
  Cbuf_Execute();
  EXPECT_EQ(Prints(), "b \n");
  EXPECT_EQ(Exec("wait\n"), "");
  // A wait with nothing after it must not leave the flag set, or the next execution could stop
  // before its first command.
  EXPECT_FALSE(cbuf_main.wait);
  Cmd_ExecuteString("wait");  // outside buffer execution: no buffer to stop
  EXPECT_FALSE(cbuf_main.wait);
}

TEST(CmdBuffer, RunawayAliasIsStoppedEarlyAndOnlyItsTextDropped) {
  const std::string message =
      "Cbuf_Execute: runaway alias (more than 10000 expansions in one go, or more text than the buffer holds) "
      "stopped; dropped the text it queued\n";
  struct Case {
    std::string alias;
    bool server;  // sent by a server instead of typed
  } cases[] = {
      {"alias a a", false},
      {"alias a \"a;a\"", false},  // grows by two bytes per expansion
      {"alias a \"rec;a\"", false},
      {"alias a \"" + std::string(200, ' ') + "a;a\"", false},  // fills the buffer long before the count
      {"alias a \"a;a\"", true},
  };
  for (const Case& c : cases) {
    // A fresh start for each case drops the alias and any text of the previous one, so the
    // commands have to be registered again.
    CoreInit();
    Cmd_AddCommand("rec", Record_f);
    Cmd_AddCommand("quit", Record_f);
    calls.clear();
    // The line after the runaway, read together with it, still runs.
    const std::string text = c.alias + "\na\nquit\n";
    // The message has to be the entire output: one report per runaway, with no unknown-word
    // warnings from half-dropped text.
    EXPECT_EQ(c.server ? ExecServer(text) : Exec(text), message) << c.alias;
    ASSERT_FALSE(calls.empty()) << c.alias;
    // One case records "rec" many times before it is stopped, so the check is on the last call
    // rather than on the number of calls.
    EXPECT_EQ(calls.back(), std::vector<std::string>{"quit"}) << c.alias;
    EXPECT_EQ(BufferText(c.server ? cbuf_server : cbuf_main), "") << c.alias;
    // The guard's counts must start afresh with the next execution, or this plain command would be
    // stopped too.
    EXPECT_EQ(Exec("echo again\n"), "again \n");
  }
}

TEST(CmdBuffer, GuardsLeaveLoopsThatWaitAndStopAnyOtherLoop) {
  CoreInit();
  Cmd_AddCommand("rec", Record_f);
  // A loop that waits each time runs one round per execution, for ever.
  calls.clear();
  Exec("alias tick \"rec;wait;tick\"\ntick\n");
  // The first Exec ran one round and stopped at the wait. Three empty executions run one more
  // each, which makes the four calls expected below.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Exec(""), "");
  EXPECT_EQ(calls.size(), 4u);

  // Too many commands in one go (here thirty for each expansion, so fewer
  // expansions than their own limit): the looping text is dropped and the
  // rest waits for the next execution.
  CoreInit();
  Cmd_AddCommand("rec", Record_f);
  std::string body;
  // Each expansion costs 31 commands, thirty "rec" and the alias itself. 250000 / 31 is about 8065
  // expansions, so the command limit is met before the limit of 10000 expansions.
  for (int i = 0; i < 30; ++i) body += "rec;";
  calls.clear();
  EXPECT_EQ(Exec("alias a \"" + body + "a\"\na\nrec last\n"),
            "Cbuf_Execute: more than 250000 commands in one go, stopped; dropped the text they queued\n");
  // Unlike the expansion guard, which lets the following line run in the same go, this one leaves
  // it queued.
  EXPECT_EQ(BufferText(cbuf_main), "rec last\n");
  calls.clear();
  EXPECT_EQ(Exec(""), "");
  EXPECT_EQ(calls, (std::vector<std::vector<std::string>>{{"rec", "last"}}));
}

TEST(CmdBuffer, TenThousandLineScriptRunsToTheEnd) {
  CoreInit();
  Cmd_AddCommand("rec", Record_f);
  std::string script;
  // The script is 40000 bytes and 10000 commands, within both the buffer size and the command
  // limit. No alias is involved, so plain lines must not be counted as expansions.
  for (int i = 0; i < 10000; ++i) script += "rec\n";
  calls.clear();
  EXPECT_EQ(Exec(script), "");
  EXPECT_EQ(calls.size(), 10000u);
}

TEST(CmdBuffer, TriggerBufferRunsOnlyWhitelistedCommands) {
  CoreInit();
  Cmd_AddCommand("quit", Record_f);
  Cmd_AddCommand("say", Record_f);
  Exec("alias bye quit\nalias hi \"say hello\"\n");
  calls.clear();
  auto trigger = [](const char* text) {
    ClearPrints();
    Cbuf_AddText(&cbuf_trigger, text);
    Cbuf_ExecuteEx(&cbuf_trigger);
    return Prints();
  };
  // The refusal itself does not depend on cl_warncmd; the variable decides just whether it is
  // reported.
  EXPECT_EQ(trigger("bye\n"), "");
  EXPECT_TRUE(calls.empty());
  Cvar_Set(Cvar_FindVar("cl_warncmd"), "1");
  // The alias word is let through and expanded; it is the command it leads to that is checked, so
  // the message names "quit" and not "bye". The alias "hi" passes because "say" is allowed.
  EXPECT_EQ(trigger("bye\n"), "\"quit\" cannot be used in message triggers\n");
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(trigger("hi\n"), "");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"say", "hello"}));
  // With no execution under way there must be no current buffer, since commands such as wait act
  // on it.
  EXPECT_EQ(cbuf_current, nullptr);
}

TEST(CmdBuffer, NestedExecutionRestoresTheOuterBuffer) {
  CoreInit();
  // Static, so that the lambda can set it without a capture.
  static bool ran_trigger = false;
  Cmd_AddCommand("fire", [] {
    ran_trigger = true;
    Cbuf_AddText(&cbuf_trigger, "echo from trigger\n");
    Cbuf_ExecuteEx(&cbuf_trigger);
  });
  // The wait after the trigger must still stop the main buffer.
  EXPECT_EQ(Exec("fire; wait; echo later\n"), "from trigger \n");
  EXPECT_TRUE(ran_trigger);
  ClearPrints();
  Cbuf_Execute();
  EXPECT_EQ(Prints(), "later \n");
}

TEST(CmdParse, Tokens) {
  struct Case {
    const char* text;
    std::vector<std::string> tokens;
  } cases[] = {
      {"  a  b\t c ", {"a", "b", "c"}},
      {"\"quoted text; kept\" x", {"quoted text; kept", "x"}},
      {"\"unterminated to the end", {"unterminated to the end"}},
      {"a//b // comment\nnext", {"a//b", "next"}},
      {"say \"\" x", {"say", "", "x"}},
      {"x\"y z\"", {"x\"y", "z\""}},  // quotes inside a word are ordinary
      {"", {}},
      {"   \r\n  ", {}},
  };
  // The end is marked by a null return and not by an empty token: "" in quotes is a real, empty
  // token. com_token is overwritten by each call, so it is copied at once.
  for (const auto& c : cases) {
    std::vector<std::string> got;
    const char* p = c.text;
    while ((p = COM_Parse(p))) got.push_back(com_token);
    EXPECT_EQ(got, c.tokens) << c.text;
  }
  EXPECT_EQ(COM_Parse(nullptr), nullptr);
  EXPECT_STREQ(com_token, "");
}

TEST(CmdParse, LongTokensAreCutAndFullyConsumed) {
  std::string word(2000, 'w');
  std::string text = word + " next";
  const char* p = COM_Parse(text.c_str());
  // The word is cut to 1023 characters, but the other 977 are skipped as well. Were they left, the
  // next call would return them as a word of their own instead of "next".
  EXPECT_EQ(std::string(com_token), std::string(1023, 'w'));
  p = COM_Parse(p);
  EXPECT_STREQ(com_token, "next");
}

TEST(CmdTokenize, ArgumentsArgsAndLimits) {
  CoreInit();
  Cmd_TokenizeString("bind  x \"say hi\"  // rest");
  EXPECT_EQ(Cmd_Argc(), 3);
  EXPECT_STREQ(Cmd_Argv(2), "say hi");
  // An index outside the list, negative or too high, gives an empty string and not null, so
  // callers can read an argument without checking the count.
  EXPECT_STREQ(Cmd_Argv(3), "");
  EXPECT_STREQ(Cmd_Argv(-1), "");
  // Cmd_Args is the raw rest of the line, with quotes, spacing and comment. Cmd_MakeArgs joins the
  // parsed tokens with single blanks, so the quotes and the comment are gone and "say hi" can no
  // longer be told from two words.
  EXPECT_STREQ(Cmd_Args(), "x \"say hi\"  // rest");
  EXPECT_STREQ(Cmd_MakeArgs(1), "x say hi");

  Cmd_TokenizeString("one two\nthree");  // a newline ends the line
  EXPECT_EQ(Cmd_Argc(), 2);

  Cmd_TokenizeString("single");
  EXPECT_STREQ(Cmd_Args(), "");

  std::string words;
  for (int i = 0; i < 81; ++i) words += "w" + std::to_string(i) + " ";
  Cmd_TokenizeString(words.c_str());
  // The 81st word, w80, is dropped without disturbing the 80 before it; the last valid index is
  // 79.
  EXPECT_EQ(Cmd_Argc(), 80);
  EXPECT_STREQ(Cmd_Argv(79), "w79");
}

TEST(CmdTokenize, LongLinesAreCutAt1023Characters) {
  CoreInit();
  Cmd_AddCommand("rec", Record_f);
  calls.clear();
  Exec("rec " + std::string(1500, 'z') + "\n");
  ASSERT_EQ(calls.size(), 1u);
  // The limit covers the whole line, and "rec " takes four of its characters, which leaves 1019
  // for the argument.
  EXPECT_EQ(calls[0][1], std::string(1023 - 4, 'z'));
}

TEST(CmdAlias, ArgumentsPassOnlyToPlainCommandsAndVariables) {
  CoreInit();
  Cmd_AddCommand("+forward", Record_f);
  Cmd_AddCommand("rec", Record_f);
  static cvar_t s_volume{"s_volume", "0.7"};
  Cvar_Register(&s_volume);
  Cmd_AddLegacyCommand("volume", "s_volume");
  calls.clear();

  Exec("alias go +forward\ngo 5\n");
  ASSERT_EQ(calls.size(), 1u);
  // The 5 given to the alias is dropped: a command beginning with a plus gets no arguments through
  // an alias.
  EXPECT_EQ(calls[0], (std::vector<std::string>{"+forward"}));

  Exec("alias v s_volume\nv 0.5\n");
  EXPECT_EQ(s_volume.string, "0.5");

  // The alias leads to an old command name, which gets no arguments either. The 0.3 is lost, so
  // the variable is printed with its former value and not set.
  EXPECT_EQ(Exec("alias w volume\nw 0.3\n"), "\"s_volume\" is \"0.5\"\n");

  calls.clear();
  Exec("alias r rec\nr 1 \"2 3\"\n");
  ASSERT_EQ(calls.size(), 1u);
  // A quoted argument must reach the command as one word; passing it on without its quotes would
  // give four words here.
  EXPECT_EQ(calls[0], (std::vector<std::string>{"rec", "1", "2 3"}));

  calls.clear();
  Exec("alias two \"rec a; rec b\"\ntwo x\n");  // a value with blanks takes no arguments
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"rec", "a"}));
}

TEST(CmdAlias, DefinitionListingAndDeletion) {
  CoreInit();
  Cvar_Set(Cvar_FindVar("cl_warncmd"), "1");
  EXPECT_EQ(Exec("alias\n"), "alias <name> <command> : create or modify an alias\naliaslist : list all aliases\n");
  Exec("alias one \"echo 1\"\nalias Two echo 2\nalias empty\n");
  EXPECT_STREQ(Cmd_AliasString("ONE"), "echo 1");
  EXPECT_STREQ(Cmd_AliasString("two"), "echo 2");
  // An alias with no value still exists and gives an empty string; null is kept for a name that is
  // not defined.
  EXPECT_STREQ(Cmd_AliasString("empty"), "");
  EXPECT_EQ(Cmd_AliasString("none"), nullptr);
  EXPECT_EQ(Exec("two\n"), "2 \n");

  // The list runs from the newest alias to the oldest. Names keep the spelling they were defined
  // with, although lookup ignores case.
  EXPECT_EQ(Exec("aliaslist\n"),
            "Current alias commands:\nempty : \n\nTwo : echo 2\n\none : echo 1\n\n");
  EXPECT_EQ(Exec("aliaslist t*\n"), "Two : echo 2\n\n");
  EXPECT_EQ(Exec("viewalias one\n"), "one : \"echo 1\"\n");
  EXPECT_EQ(Exec("viewalias nope\n"), "No such alias: nope\n");
  EXPECT_EQ(Exec("viewalias\n"), "viewalias <aliasname> : view body of alias\n");

  EXPECT_EQ(Exec("unalias one\n"), "");
  EXPECT_EQ(Cmd_FindAlias("one"), nullptr);
  EXPECT_EQ(Exec("unalias one\n"), "No such alias: \"one\"\n");
  EXPECT_EQ(Exec("unalias\n"), "unalias <alias>: erase an existing alias\n");
  Exec("unaliasall\n");
  EXPECT_EQ(Cmd_FindAlias("two"), nullptr);
  EXPECT_EQ(Cmd_FindAlias("empty"), nullptr);
}

TEST(CmdAlias, FlagsServerAliasesAndArchive) {
  CoreInit();
  Exec("aliasa keep \"echo kept\"\nalias plain echo p\n");
  EXPECT_EQ(Cmd_FindAlias("keep")->flags, ALIAS_ARCHIVE);
  // The server both defines a new alias and redefines one of the user's; either way the result
  // carries the server mark.
  ExecServer("alias fromserver \"echo s\"\nalias plain echo q\n");
  EXPECT_EQ(Cmd_FindAlias("fromserver")->flags, ALIAS_SERVER);
  EXPECT_EQ(Cmd_FindAlias("plain")->flags, ALIAS_SERVER);

  // A user redefinition drops the archive mark but keeps the server mark.
  Exec("alias keep echo k\nalias plain echo u\n");
  EXPECT_EQ(Cmd_FindAlias("keep")->flags, 0);
  // The server mark stays even though the user has just given the alias a new value, so the
  // deletion below removes "plain" as well. "keep" was not touched by the server and remains.
  EXPECT_EQ(Cmd_FindAlias("plain")->flags, ALIAS_SERVER);

  // Server text that names an alias runs its value under the server's rules.
  EXPECT_EQ(ExecServer("fromserver\n"), "s \n");
  EXPECT_EQ(BufferText(cbuf_main), "");

  Cmd_DeleteServerAliases();
  EXPECT_EQ(Cmd_FindAlias("fromserver"), nullptr);
  EXPECT_EQ(Cmd_FindAlias("plain"), nullptr);
  EXPECT_NE(Cmd_FindAlias("keep"), nullptr);
}

TEST(CmdAlias, WrittenAliasesCannotInjectCommands) {
  CoreInit();
  Exec("aliasa first \"echo 1\"\nalias notsaved x\n");
  // Values holding quotes and line ends, as stuffed text can make them.
  Cmd_ExecuteString("aliasa quote x\";quit;\"");
  Cmd_ExecuteString("aliasa lines \"x\r\nquit\"");
  // A name is written outside the quotes of the value, so a blank or semicolon in it would split
  // the saved line. Such an alias is left out of the file with a message.
  Cmd_ExecuteString("aliasa \"bad name;quit\" x");

  testsupport::TempDir dir;
  std::string path = dir.path() + "/aliases.cfg";
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  ClearPrints();
  Cmd_WriteAliases(f);
  std::fclose(f);
  // Quotes and line ends are gone from the written values. With its inner quotes, the second line
  // would close its string after x, and executing the file would run quit as a command. The alias
  // made with plain "alias" has no archive mark and is not written.
  EXPECT_EQ(testsupport::ReadFile(path),
            "aliasa lines \"xquit\"\naliasa quote \"x;quit;\"\naliasa first \"echo 1\"\n");
  EXPECT_EQ(Prints(), "Not saving alias \"bad name;quit\": its name is not a plain word\n");
}

TEST(CmdAlias, SkillWordRunsItsAliasWhenAlone) {
  CoreInit();
  static cvar_t skill{"skill", "1"};
  Cvar_Register(&skill);
  Exec("alias skill \"echo alias ran\"\n");
  // The alias wins over the variable of the same name when the word stands alone in lower case.
  // With a capital, or with an argument, the word reaches the variable.
  EXPECT_EQ(Exec("skill\n"), "alias ran \n");
  EXPECT_EQ(Exec("Skill\n"), "\"skill\" is \"1\"\n");
  Exec("skill 3\n");
  EXPECT_EQ(skill.string, "3");
}

TEST(CmdExpand, VariablesMacrosQuotesAndSecrets) {
  CoreInit();
  // A variable with this flag is not substituted: the text after the $ stays as typed, even where
  // the name is just a prefix of the word, as in $passwordx.
  static cvar_t password{"password", "hunter2", CVAR_SECRET};
  Cvar_Register(&password);
  Exec("set foo 1\nset foobar 22\n");
  struct Case {
    const char* line;
    const char* printed;
  } cases[] = {
      {"echo $foo$foo\n", "11 \n"},
      {"echo \"$foo\"\n", "$foo \n"},
      {"echo $foobarx $foox\n", "22x 1x \n"},  // longest variable prefix, rest kept
      {"echo $nothing $\n", "$nothing $ \n"},
      {"echo $password $passwordx\n", "$password $passwordx \n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Exec(c.line), c.printed) << c.line;
}

TEST(CmdExpand, MacroWinsUnlessTheVariableNameIsLonger) {
  CoreInit();
  Exec("set loc 1\nset location 2\n");
  // The lookup gets the text after the $, running on past the name, and reports through len how
  // many characters it matched. For $location the variable name has 8 characters against 5, so its
  // value 2 is used. For $locatx the best variable is loc with 3, so the macro gives M and the x
  // is kept.
  Cmd_SetMacroLookup([](const char* name, int* len) -> const char* {
    if (std::string(name).rfind("locat", 0) == 0) {
      *len = 5;
      return "M";
    }
    return nullptr;
  });
  EXPECT_EQ(Exec("echo $location $locatx $loc\n"), "2 Mx 1 \n");
  dedicated = true;  // a dedicated server has no teamplay macros
  // Without the macro the longest variable prefix is loc, which gives 1 followed by the remaining
  // "atx".
  EXPECT_EQ(Exec("echo $locatx\n"), "1atx \n");
}

TEST(CmdExpand, SubstitutionIsNotExpandedAgainAndStopsAtTheLineLimit) {
  CoreInit();
  Exec("set inner secret\nset outer \"$inner\"\n");
  // The quotes kept $inner unexpanded when outer was set. Expanding outer yields that text, and it
  // is not scanned a second time.
  EXPECT_EQ(Exec("echo $outer\n"), "$inner \n");

  char out[MAX_CMD_LINE];
  // The set line is itself 1008 characters, below the line limit, so the value is stored in full.
  Exec("set big " + std::string(1000, 'b') + "\n");
  std::string line = "x" + std::string(30, ' ') + "$big tail";
  Cmd_ExpandString(line.c_str(), out);
  // 31 characters and the value's 1000 would make 1031. The value is not cut to fit; the line ends
  // before it, and " tail" is dropped too.
  EXPECT_EQ(std::string(out), "x" + std::string(30, ' '));  // would reach 1023: ends at the '$'
  line = std::string(20, ' ') + "$big";
  Cmd_ExpandString(line.c_str(), out);
  // 20 + 1000 = 1020 characters fit, so the value goes in whole. Plain text, as in the last case,
  // is cut at exactly 1023.
  EXPECT_EQ(std::string(out), std::string(20, ' ') + std::string(1000, 'b'));
  line = std::string(2000, 'c');
  Cmd_ExpandString(line.c_str(), out);
  EXPECT_EQ(std::string(out), std::string(1023, 'c'));
}

TEST(CmdIf, ComparisonsAndBranches) {
  CoreInit();
  struct Case {
    const char* line;
    const char* printed;
  } cases[] = {
      {"if 10 > 9 then echo yes else echo no\n", "yes \n"},
      {"if 9 > 10 then echo yes else echo no\n", "no \n"},
      {"if abc isin xabcx echo in\n", "in \n"},
      {"if abd !isin xabcx echo out\n", "out \n"},
      {"if a == A echo same\n", ""},
      {"if 1.0 == 1 echo same\n", "same \n"},
      {"if +1 = .1e1 echo same\n", "same \n"},
      {"if 1.0 != 1 echo differ else echo equal\n", "equal \n"},
      {"if x <> y echo differ\n", "differ \n"},
      {"if 2 <= 2 echo le\n", "le \n"},
      {"if 3 >= 4 echo ge\n", ""},
      {"if 1 < 2 \"echo a; echo b\"\n", "a \nb \n"},
      {"if 1 == 2 echo a ELSE echo b c\n", "b c \n"},
      {"if 1 == 1 echo a\n", "a \n"},
      {"if 1 == 1 then\n", ""},
      {"if 1 == 1\n", "usage: if <expr1> <op> <expr2> <command> [else <command>]\n"},
      {"if 1 ~ 1 echo x\n", "unknown operator: ~\nvalid operators are ==, =, !=, <>, >, <, >=, <=, isin, !isin\n"},
  };
  // Operands that are both numbers are compared as numbers: 10 > 9 holds, which it would not as
  // text, and 1.0 equals 1. Other operands are compared as text, with case. "then" may be left
  // out, "else" matches in any case, and a quoted command is split at its semicolons when it runs.
  for (const auto& c : cases) EXPECT_EQ(Exec(c.line), c.printed) << c.line;
}

TEST(CmdIf, CommandOver254CharactersIsRefused) {
  CoreInit();
  // "echo " plus a word: 254 characters run, 255 are refused whole.
  std::string word(249, 'w');
  EXPECT_EQ(Exec("if 1 == 1 echo " + word + "\n"), word + " \n");
  EXPECT_EQ(Exec("if 1 == 1 echo " + word + "w\n"), "if: command longer than 254 characters, not run\n");
}

TEST(CmdIf, RunsNextInTheBufferBeingExecuted) {
  CoreInit();
  Cvar_Set(Cvar_FindVar("cl_warncmd"), "1");
  // The chosen command goes back into the server buffer, ahead of "echo after". Queued on the main
  // buffer it would be left waiting there, which the next check rules out.
  EXPECT_EQ(ExecServer("if 1 == 1 nosuch; echo after\n"), "after \n");  // server rules: silent
  EXPECT_EQ(BufferText(cbuf_main), "");
  EXPECT_EQ(Exec("if 1 == 1 echo first; echo second\n"), "first \nsecond \n");
}

TEST(CmdRegistry, CommandsAreCaseInsensitiveAndRegisteredOnce) {
  // Registration before the module starts (as the hunk does with `flush`)
  // survives the start.
  CoreInit();
  Host_ResetCore();
  // Registered between the reset and the start, when the command module is not yet initialised.
  Cmd_AddCommand("early", Record_f);
  Host_InitCore();
  host_initialized = true;
  EXPECT_TRUE(Cmd_Exists("EARLY"));
  ClearPrints();
  Cmd_AddCommand("Early", Record_f);
  // The comparison ignores case, the first registration stays, and the message shows the spelling
  // of the refused one.
  EXPECT_EQ(Prints(), "Cmd_AddCommand: Early already defined\n");
  calls.clear();
  Exec("EaRlY 1\n");
  EXPECT_EQ(calls.size(), 1u);
}

TEST(CmdRegistry, CmdListAndCompletion) {
  CoreInit();
  Cmd_AddCommand("zz_one", Record_f);
  Cmd_AddCommand("zz_two", Record_f);
  Exec("alias zz_alias x\nalias zz_o y\n");
  // Newest command first, and the two aliases that match the pattern are neither listed nor
  // counted.
  EXPECT_EQ(Exec("cmdlist zz_*\n"), "zz_two\nzz_one\n------------\n2 matching commands\n");
  std::string all = Exec("cmdlist\n");
  EXPECT_NE(all.find("\nexec\n"), std::string::npos);
  EXPECT_NE(all.find(" commands\n"), std::string::npos);
  EXPECT_EQ(all.find("matching"), std::string::npos);

  EXPECT_STREQ(Cmd_CompleteCommand("zz_o"), "zz_o");     // exact alias beats a command prefix
  EXPECT_STREQ(Cmd_CompleteCommand("ZZ_"), "zz_two");    // newest command first
  EXPECT_STREQ(Cmd_CompleteCommand("zz_a"), "zz_alias");
  // An empty prefix would match any command, so it completes to nothing.
  EXPECT_EQ(Cmd_CompleteCommand(""), nullptr);
  EXPECT_EQ(Cmd_CompleteCommand("qqq"), nullptr);
  EXPECT_EQ(Cmd_CompleteCountPossible("zz_"), 2);
  EXPECT_EQ(Cmd_AliasCompleteCountPossible("zz_"), 2);
}

TEST(CmdRegistry, CommandWithoutHandlerGoesToTheServer) {
  CoreInit();
  Cmd_AddCommand("kill", nullptr);
  // Until a forwarding function is set, a command without a handler can only report that there is
  // no connection.
  EXPECT_EQ(Exec("kill now\n"), "Can't \"kill\", not connected\n");
  static std::string forwarded;
  Cmd_SetForwardToServer([] { forwarded = std::string(Cmd_Argv(0)) + "|" + Cmd_Args(); });
  EXPECT_EQ(Exec("KILL now\n"), "");
  // The function reads the tokenized line, so the server gets the command word as typed, capitals
  // included.
  EXPECT_EQ(forwarded, "KILL|now");
}

TEST(CmdRegistry, ServerCommandTableSeesServerTextOnly) {
  CoreInit();
  static int handled = 0;
  Cmd_SetServerCommandHandler([] {
    // Returning false hands the line back to the normal dispatch. "CHANGING" takes that way and
    // reaches the registered command, whose lookup ignores case, so the two lines give one handled
    // and one recorded call.
    if (std::string(Cmd_Argv(0)) != "changing") return false;
    ++handled;
    return true;
  });
  Cmd_AddCommand("changing", Record_f);
  calls.clear();
  ExecServer("changing\nCHANGING\n");
  EXPECT_EQ(handled, 1);  // the table is case-sensitive; the rest is dispatched as usual
  EXPECT_EQ(calls.size(), 1u);
  Exec("changing\n");
  // Text from the main buffer does not go to the handler, so its count stays and the registered
  // command runs instead.
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(calls.size(), 2u);
}

TEST(CmdLegacy, OldNamesRunTheNewOnes) {
  CoreInit();
  static cvar_t sv_timeout{"sv_timeout", "65"};
  Cvar_Register(&sv_timeout);
  Cmd_AddLegacyCommand("timeout", "sv_timeout");
  Cmd_AddLegacyCommand("pushlatency", "");
  Cmd_AddLegacyCommand("loopa", "loopb");
  Cmd_AddLegacyCommand("loopb", "loopa");
  Cvar_Set(Cvar_FindVar("cl_warncmd"), "1");

  Exec("timeout 30\n");
  EXPECT_EQ(sv_timeout.string, "30");
  EXPECT_EQ(Exec("TimeOut\n"), "\"sv_timeout\" is \"30\"\n");
  // An old name with an empty replacement is accepted and does nothing, without a warning although
  // warnings are on.
  EXPECT_EQ(Exec("pushlatency -50\n"), "");
  EXPECT_EQ(Exec("loopa 1\n"), "");  // a table that leads back to itself stops
  EXPECT_TRUE(Cmd_IsLegacyCommand("PUSHLATENCY"));
  EXPECT_STREQ(Cmd_LegacyCommandValue("timeout"), "sv_timeout");
  // The table is searched by old name; a new name is not an entry.
  EXPECT_EQ(Cmd_LegacyCommandValue("sv_timeout"), nullptr);
}

TEST(CmdStartup, UnknownWordsWithArgumentsBecomeTemporaryVariables) {
  CoreInit({""}, 8 << 20, false);
  // Before start-up is finished an unknown word with arguments may name a variable that is
  // registered later, so its value is kept, several words joined by blanks. A single word gives no
  // value and creates nothing.
  Exec("later_var 3\nlonely\nnever_registered a b\n");
  cvar_t* temp = Cvar_FindVar("later_var");
  ASSERT_NE(temp, nullptr);
  EXPECT_TRUE(temp->flags & CVAR_TEMP);
  EXPECT_STREQ(Cvar_VariableString("never_registered"), "a b");
  EXPECT_EQ(Cvar_FindVar("lonely"), nullptr);

  static cvar_t later_var{"later_var", "1"};
  Cvar_Register(&later_var);
  // Registration takes over the waiting value 3 in place of the default 1 and clears the temporary
  // mark, so the clean-up that follows removes just the variable that was not registered.
  EXPECT_EQ(later_var.string, "3");
  EXPECT_FALSE(later_var.flags & (CVAR_TEMP | CVAR_USER_CREATED));
  Cvar_CleanUpTempVars();
  EXPECT_EQ(Cvar_FindVar("never_registered"), nullptr);
  EXPECT_EQ(Cvar_FindVar("later_var"), &later_var);
}

TEST(CmdCommandLine, PlusCommandsAndSetPairs) {
  CoreInit({"", "-dedicated", "+SET", "developer", "1", "+echo", "hello", "world", "+map", "e1m1", "-x", "y",
            "+set", "lone"});
  Cmd_StuffSetCmds();
  // Complete +set pairs alone are taken, whatever their case. The last +set has a name but no
  // value and is skipped.
  EXPECT_EQ(BufferText(cbuf_main), "set developer 1\n");
  // Emptied so that the next check sees what Cmd_StuffCmds adds and nothing else.
  Cbuf_Init();
  Cmd_StuffCmds();
  // A command runs up to the next word that begins with a plus or minus. "-x" therefore ends the
  // map command, and the "y" behind it belongs to no command and is dropped.
  EXPECT_EQ(BufferText(cbuf_main), "SET developer 1 \necho hello world \nmap e1m1 \nset lone\n");

  CoreInit({"", "-dedicated"});
  Cmd_StuffCmds();
  EXPECT_EQ(BufferText(cbuf_main), "");
}

TEST(CmdTCmd, RunsItsArgumentsFromTheMainBuffer) {
  CoreInit();
  EXPECT_EQ(Exec("_t_cmd echo \"a b\"; echo c\n"), "a b \nc \n");
}

// Scripts lie in the game directory ks below a temporary base directory; outside.cfg is one level
// up, so it takes a path with ".." to reach it. The files are written first, and the base
// directory is passed to CoreInit before the search paths are built from it.
class CmdExec : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("ks/first.cfg", "echo first\nexec sub/second\necho after second\n");
    dir_.write("ks/sub/second.cfg", "echo second\n");
    dir_.write("ks/noext", "echo noext\n");
    dir_.write("outside.cfg", "echo outside\n");
    CoreInit({"", "-basedir", dir_.path()});
    FS_InitSearchPaths();
  }
  testsupport::TempDir dir_;
};

TEST_F(CmdExec, NestedScriptsRunInPlaceAndReleaseTheirMemory) {
  // Taken before any script is loaded; finding the same mark afterwards shows that nested scripts
  // gave their memory back too.
  const int high = Hunk_GetHighMark();
  // A script's text goes in front of what is still queued, so the inner script runs between the
  // two lines of the outer one and "echo rest" comes last.
  EXPECT_EQ(Exec("exec first.cfg; echo rest\n"), "first \nsecond \nafter second \nrest \n");
  EXPECT_EQ(Hunk_GetHighMark(), high);
  EXPECT_EQ(Exec("exec noext\n"), "noext \n");
  Cvar_Set(Cvar_FindVar("cl_warncmd"), "1");
  // The name was given without an extension, and the message shows the file actually used,
  // sub/second.cfg.
  EXPECT_EQ(Exec("exec sub/second\n"), "execing sub/second.cfg\nsecond \n");
}

TEST_F(CmdExec, AnotherModulesLiveTemporaryBlockIsNoObstacle) {
  const int high = Hunk_GetHighMark();
  ASSERT_NE(Hunk_AllocTemp(100000), nullptr);
  EXPECT_EQ(Exec("exec noext\n"), "noext \n");
  // The mark was read before the temporary block was allocated, so it has to return to where it
  // was before that block, not merely to where exec began.
  EXPECT_EQ(Hunk_GetHighMark(), high);
}

TEST_F(CmdExec, MissingFilesAndUsage) {
  EXPECT_EQ(Exec("exec missing\n"), "couldn't exec missing\n");
  EXPECT_EQ(Exec("exec\n"), "exec <filename> : execute a script file\n");
  EXPECT_EQ(Exec("exec a b\n"), "exec <filename> : execute a script file\n");
}

TEST_F(CmdExec, ServerScriptsQueueOnTheMainBufferAndUnsafeNamesAreRefused) {
  // Nothing is printed yet because the script's text waits in the main buffer. It ends in two
  // newlines, the file's own and one added so that a last line without one would still be
  // complete.
  EXPECT_EQ(ExecServer("exec sub/second.cfg\n"), "");
  EXPECT_EQ(BufferText(cbuf_main), "echo second\n\n");
  EXPECT_EQ(Exec(""), "second \n");

  // A step to the parent directory, an absolute path, a backslash and a colon: each is refused by
  // the form of the name, before it matters whether such a file exists.
  for (const char* name : {"../outside.cfg", "/etc/passwd", "sub\\second.cfg", "c:x"}) {
    std::string out = ExecServer(std::string("exec ") + name + "\n");
    EXPECT_EQ(out, std::string("exec: refused \"") + name + "\" from the server: not a plain game file name\n");
  }
  EXPECT_EQ(BufferText(cbuf_main), "");

  // Nor can server text reach exec through an alias it defines, whoever
  // runs the alias later, or through _t_cmd.
  const std::string refused = "exec: refused \"../outside.cfg\" from the server: not a plain game file name\n";
  ExecServer("alias sneak \"exec ../outside.cfg\"\n");
  EXPECT_EQ(ExecServer("sneak\n"), refused);
  Exec("sneak\n");
  // Typing the alias queued its value on the server buffer because of its server mark. ExecServer
  // clears the output before running, so the refusal seen here was printed by the server buffer
  // and not by the call above.
  EXPECT_EQ(ExecServer(""), refused);
  EXPECT_EQ(ExecServer("_t_cmd exec ../outside.cfg\n"), refused);
  // A user's own redefinition runs as the user's again.
  Exec("alias sneak echo mine\n");
  EXPECT_EQ(Exec("sneak\n"), "mine \n");
}
