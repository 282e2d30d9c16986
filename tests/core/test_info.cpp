// Info strings: reading, the rules and messages of setting, deleting,
// listing, and malformed strings from peers.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/info.h"
#include "tests/support/testsupport.h"

using testsupport::ClearPrints;
using testsupport::CoreInit;
using testsupport::Prints;

namespace {

// An info string in a buffer of the given capacity.
struct Info {
  // The text overwrites the front of a zero-filled buffer, so zeros follow it as terminator. It
  // must be shorter than capacity + 64; the 64 extra bytes let a test start with text at or near
  // the capacity.
  explicit Info(const std::string& text, int capacity = MAX_SERVERINFO_STRING) : buf(capacity + 64, '\0'), cap(capacity) {
    buf.replace(0, text.size(), text);
  }
  char* s() { return buf.data(); }
  // Going through c_str cuts the copy at the first zero; copying buf directly would bring the
  // padding along.
  std::string str() const { return buf.c_str(); }
  void Set(const std::string& key, const std::string& value) { Info_Set(s(), key.c_str(), value.c_str(), cap); }
  void SetAny(const std::string& key, const std::string& value) { Info_SetAny(s(), key.c_str(), value.c_str(), cap); }
  std::string buf;
  int cap;
};

}  // namespace

TEST(InfoGet, FindsTheFirstPairInAnyForm) {
  // In the literals "\\a\\\\b\\2" stands for \a\\b\2: a has an empty value and b has 2. A missing
  // key, an empty value and a key at the very end all read as "", so a caller can't tell them
  // apart.
  struct Case {
    const char* s;
    const char* key;
    const char* value;
  } cases[] = {
      {"", "a", ""},
      {"\\b\\2", "a", ""},
      {"\\a\\1\\a\\2", "a", "1"},
      {"a\\1\\b\\2", "b", "2"},  // no leading backslash
      {"\\name", "name", ""},    // string ends right after the key
      {"\\k\\v\\name", "name", ""},
      {"\\a\\\\b\\2", "a", ""},
      {"\\a\\\\b\\2", "b", "2"},
      {"\\Key\\1", "key", ""},  // keys compare exactly
      {"\\\\empty\\x\\y", "", "empty"},
  };
  for (const auto& c : cases) EXPECT_STREQ(Info_Get(c.s, c.key), c.value) << c.s << " " << c.key;
}

TEST(InfoGet, FourResultsStayValidTheFifthReusesTheFirstBuffer) {
  const char* s = "\\a\\1\\b\\2\\c\\3\\d\\4\\e\\5";
  const char* r1 = Info_Get(s, "a");
  const char* r2 = Info_Get(s, "b");
  const char* r3 = Info_Get(s, "c");
  const char* r4 = Info_Get(s, "d");
  // Four different addresses, and the next check reads all four after the last call, so no result
  // was overwritten.
  EXPECT_EQ((std::set<const char*>{r1, r2, r3, r4}).size(), 4u);
  EXPECT_EQ(std::string(r1) + r2 + r3 + r4, "1234");
  const char* r5 = Info_Get(s, "e");
  // Holds whichever buffer the first call happened to get. A caller that needs a value beyond
  // three further calls has to copy it, since r1 now reads "5".
  EXPECT_EQ(r5, r1);
  EXPECT_STREQ(r1, "5");
}

TEST(InfoSet, RulesAndMessages) {
  CoreInit();
  // 63 characters is the longest key accepted; 64 is refused for a key and for a value alike.
  const std::string k63(63, 'k'), k64(64, 'k');
  // A null result means the pair is simply stored, and the expected string is built from key and
  // value below. Refused cases expect the start string back, so a failed set must not remove the
  // old pair: \x\1 survives the overlong value.
  struct Case {
    const char* start;
    std::string key, value;
    bool any;  // Info_SetAny instead of Info_Set
    const char* result;
    const char* printed;
  } cases[] = {
      {"\\a\\1\\b\\2", "a", "3", false, "\\b\\2\\a\\3", ""},  // replacing moves the pair to the end
      {"\\a\\1\\b\\2", "a", "", false, "\\b\\2", ""},         // an empty value removes the pair
      {"\\a\\1", "*gamedir", "ks", false, "\\a\\1", "Can't set * keys\n"},
      {"\\a\\1", "*gamedir", "ks", true, "\\a\\1\\*gamedir\\ks", ""},
      {"", "a\\b", "1", false, "", "Can't use keys or values with a \\\n"},
      {"", "a", "1\\", true, "", "Can't use keys or values with a \\\n"},
      {"", "a", "say \"hi\"", false, "", "Can't use keys or values with a \"\n"},
      {"", k63, "v", false, nullptr, ""},
      {"\\x\\1", k64, "v", false, "\\x\\1", "Keys and values must be < 64 characters.\n"},
      {"\\x\\1", "x", k64, false, "\\x\\1", "Keys and values must be < 64 characters.\n"},
      {"", "t", "a\tb\rc\x01" "d\x7f\xe9", false, "\\t\\abcd\x7f\xe9", ""},  // 1..13 dropped, high bytes kept
  };
  for (const auto& c : cases) {
    Info info(c.start);
    // Clears the messages of the case before, so the comparison covers this one call.
    ClearPrints();
    if (c.any) info.SetAny(c.key, c.value);
    else info.Set(c.key, c.value);
    const std::string expected = c.result ? c.result : "\\" + c.key + "\\" + c.value;
    EXPECT_EQ(info.str(), expected) << c.key;
    EXPECT_EQ(Prints(), c.printed) << c.key;
  }
}

TEST(InfoSet, CapacityCountsTheTerminator) {
  CoreInit();
  // 191 characters present; a 4-character pair makes 195, a 5-character one 196.
  const std::string base = "\\a\\" + std::string(188, 'x');  // 191 characters
  Info fits(base, MAX_INFO_STRING);
  fits.Set("b", "1");  // "\b\1" makes 195
  EXPECT_EQ(fits.str().size(), 195u);
  EXPECT_EQ(Prints(), "");

  Info full(base, MAX_INFO_STRING);
  full.Set("b", "12");  // would make 196
  EXPECT_EQ(full.str(), base);
  EXPECT_EQ(Prints(), "Info string length exceeded\n");

  // Replacing a non-empty value that would not fit keeps the old pair...
  ClearPrints();
  // The start is 4 + 3 + 186 = 193 characters. Without the old pair 189 remain, and the 8 of
  // \b\12345 would make 197, over the limit of 195.
  Info keep("\\b\\1" + std::string("\\a\\") + std::string(186, 'x'), MAX_INFO_STRING);
  keep.Set("b", "12345");
  EXPECT_EQ(Info_Get(keep.s(), "b"), std::string("1"));
  EXPECT_EQ(Prints(), "Info string length exceeded\n");
  // ...but an empty old value is removed before the refusal.
  ClearPrints();
  // The start is 3 + 3 + 188 = 194 characters. Dropping the empty b leaves 191, and the new pair
  // would make 199, so it is refused and b is gone altogether.
  Info lose("\\b\\" + std::string("\\a\\") + std::string(188, 'x'), MAX_INFO_STRING);
  lose.Set("b", "12345");
  EXPECT_EQ(lose.str(), "\\a\\" + std::string(188, 'x'));
  EXPECT_EQ(Prints(), "Info string length exceeded\n");
}

TEST(InfoDelete, RemovesOnlyTheFirstMatchingPair) {
  CoreInit();
  struct Case {
    const char* start;
    const char* key;
    const char* result;
  } cases[] = {
      {"\\a\\1\\b\\2\\a\\3", "a", "\\b\\2\\a\\3"},
      {"a\\1\\b\\2", "a", "\\b\\2"},
      {"\\a\\1\\b\\2", "b", "\\a\\1"},
      {"\\a\\1\\b", "b", "\\a\\1\\b"},  // a key without a value is left alone
      {"\\a\\1", "c", "\\a\\1"},
  };
  // A start without a leading backslash works too: deleting a from a\1\b\2 leaves \b\2.
  for (const auto& c : cases) {
    Info info(c.start);
    Info_Delete(info.s(), c.key);
    EXPECT_EQ(info.str(), c.result) << c.start << " " << c.key;
  }
  Info info("\\a\\1");
  ClearPrints();
  // A backslash separates keys from values, so no key can contain one; the call prints its message
  // and leaves the string alone.
  Info_Delete(info.s(), "a\\");
  EXPECT_EQ(Prints(), "Can't use a key with a \\\n");
  EXPECT_EQ(info.str(), "\\a\\1");
}

TEST(InfoDelete, ByPrefix) {
  // Unlike Info_Delete this goes on past the first match: both _a and _c are removed, and b
  // between them stays.
  Info info("\\_a\\1\\b\\2\\_c\\3");
  Info_DeleteByPrefix(info.s(), '_');
  EXPECT_EQ(info.str(), "\\b\\2");
  // The final _b has no value, so it is not a complete pair and stays although its prefix matches.
  Info lone("\\_a\\1\\_b");
  Info_DeleteByPrefix(lone.s(), '_');
  EXPECT_EQ(lone.str(), "\\_b");
}

TEST(InfoList, PadsKeysAndReportsAMissingValue) {
  CoreInit();
  Info_List("\\team\\red\\name");
  // Keys are padded to 20 columns: "team" gets 16 spaces.
  EXPECT_EQ(Prints(), "team                red\nname                MISSING VALUE\n");
  ClearPrints();
  // A key of exactly 20 characters gets no padding, so its value follows without a gap. The
  // trailing backslash adds nothing to the output.
  Info_List("a_key_of_exactly_20c\\v\\");
  EXPECT_EQ(Prints(), "a_key_of_exactly_20cv\n");
  ClearPrints();
  Info_List("");
  EXPECT_EQ(Prints(), "");
}

TEST(InfoMalformed, OverlongKeysAndValuesAreCutNeverOverrun) {
  CoreInit();
  const std::string long_key(1500, 'k'), long_value(1500, 'v');
  const std::string s = "\\" + long_key + "\\" + long_value + "\\x\\" + long_value;
  // The value is cut to 511 characters, yet the 1500-character key is still found.
  EXPECT_EQ(std::string(Info_Get(s.c_str(), long_key.c_str())), std::string(511, 'v'));
  EXPECT_EQ(std::string(Info_Get(s.c_str(), "x")), std::string(511, 'v'));
  // Keys are matched at full length: the first 511 characters of the long key are not taken for
  // the key itself.
  EXPECT_EQ(std::string(Info_Get(s.c_str(), long_key.substr(0, 511).c_str())), "");

  Info_List(s.c_str());
  // The listing cuts keys as well as values to 511. The long key is past the 20 columns and gets
  // no padding, while x gets 19 spaces.
  EXPECT_EQ(Prints(), std::string(511, 'k') + std::string(511, 'v') + "\nx" + std::string(19, ' ') +
                          std::string(511, 'v') + "\n");

  // The pair must go as a whole; removing just the first 511 characters of the key would leave its
  // tail in the string. The edit happens in place and does not change the std::string's own
  // length, so the result is read through c_str.
  std::string buf = "\\_" + long_key + "\\1\\b\\2";
  Info_DeleteByPrefix(buf.data(), '_');
  EXPECT_EQ(std::string(buf.c_str()), "\\b\\2");
}
