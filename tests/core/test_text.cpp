// Text helpers: rotating format buffers, float text, bounded copy and
// append, the number parsers and the name patterns.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/text.h"

TEST(Text, FormatAlternatesTwoBuffers) {
  // A result lives through one more call and is overwritten by the second, so a caller that keeps
  // text longer must copy it.
  const char* a = Str_Format("%s-%d", "a", 1);
  const char* b = Str_Format("%s-%d", "b", 2);
  EXPECT_STREQ(a, "a-1");  // the call before stays valid
  EXPECT_STREQ(b, "b-2");
  const char* c = Str_Format("c");
  EXPECT_EQ(c, a);  // the third call reuses the first buffer
  std::string longer(5000, 'x');
  // Longer text is cut to 2047 characters.
  EXPECT_EQ(std::strlen(Str_Format("%s", longer.c_str())), 2047u);
}

TEST(Text, FloatTextDropsTrailingZeros) {
  struct Case {
    float v;
    const char* text;
  } cases[] = {{90, "90"}, {0.5f, "0.5"}, {100, "100"}, {-2.25f, "-2.25"}, {0, "0"}, {1e-7f, "0"}, {10.125f, "10.125"}};
  // Only zeros after the point may go: 100 keeps its own. Values too small for the printed digits,
  // such as 1e-7, become a plain "0".
  for (const Case& c : cases) EXPECT_STREQ(Str_FloatText(c.v), c.text) << c.v;
}

TEST(Text, BoundedCopyAndAppend) {
  char buf[8];
  // The return value is the full length wanted, not the length stored, so a result of at least the
  // buffer size, here 10 against 8, means the text was cut.
  EXPECT_EQ(Str_Copy(buf, "abcdefghij"), 10u);
  EXPECT_STREQ(buf, "abcdefg");
  EXPECT_EQ(Str_Copy(buf, "ab"), 2u);
  EXPECT_EQ(Str_Append(buf, "cdefghij"), 10u);
  EXPECT_STREQ(buf, "abcdefg");
  // 7 characters present plus 1 wanted gives 8, which equals the size and so reports the cut.
  EXPECT_EQ(Str_Append(buf, "x"), 8u);  // full: unchanged, still terminated
  EXPECT_STREQ(buf, "abcdefg");

  char guard[4] = {'k', 'k', 'k', 'k'};
  EXPECT_EQ(Str_Copy(guard, "zz", 0), 2u);  // no room: nothing written
  EXPECT_EQ(guard[0], 'k');
  EXPECT_EQ(Str_Copy(guard, "zz", 1), 2u);
  EXPECT_EQ(guard[0], 0);
  EXPECT_EQ(guard[1], 'k');

  char out[6];
  // Unlike the copy above, this returns the characters stored: 5, not the 7 the number needs.
  EXPECT_EQ(Str_FormatTo(out, sizeof out, "%d", 1234567), 5);
  EXPECT_STREQ(out, "12345");
}

TEST(Text, CompareNoCase) {
  EXPECT_EQ(Str_CompareNoCase("Flush", "fLUSH"), 0);
  EXPECT_LT(Str_CompareNoCase("abc", "abd"), 0);
  EXPECT_GT(Str_CompareNoCase("abc", "AB"), 0);
  EXPECT_EQ(Str_CompareNoCaseN("PakFile", "pakXXX", 3), 0);
  EXPECT_NE(Str_CompareNoCaseN("PakFile", "pakXXX", 4), 0);
}

TEST(Text, NumberParsers) {
  struct Case {
    const char* text;
    float f;
    int i;
  } cases[] = {
      {"42", 42, 42},
      {"-7", -7, -7},
      {"3.25", 3.25f, 3},
      {"1.2.3", 12.3f, 1},  // the last '.' counts
      {".5", 0.5f, 0},
      {"0x1F", 31, 31},
      {"-0Xff", -255, -255},
      {"'A", 65, 65},
      {"-'a", -97, -97},
      {" 5", 0, 0},  // nothing is skipped
      {"+5", 0, 0},
      {"12abc", 12, 12},
      {"", 0, 0},
      {"--1", 0, 0},
  };
  // Both parsers run on the same text and differ at a point. For "1.2.3" COM_Atof gathers the
  // digits 123 and scales by the one digit after the last point, giving 12.3, while COM_Atoi stops
  // at the first point with 1. A quote yields the code of the next character, and text that does
  // not start as a number gives 0.
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(COM_Atof(c.text), c.f) << c.text;
    EXPECT_EQ(COM_Atoi(c.text), c.i) << c.text;
  }
  // The value is 2^32 + 1, so its low 32 bits are 1.
  EXPECT_EQ(COM_Atoi("4294967297"), 1);  // wraps, never traps
}

TEST(Text, PatternMatch) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"cl_*", "cl_maxfps", true},
      {"CL_*", "cl_maxfps", true},
      {"cl_*", "xcl_maxfps", false},
      {"*fps", "cl_maxfps", true},
      {"*fps", "cl_maxfpsx", false},
      {"c?_maxfps", "cl_maxfps", true},
      {"c?_maxfps", "c_maxfps", false},
      {"*a*b*c", "xxaxxbxxbc", true},
      {"*", "", true},
      {"", "", true},
      {"", "a", false},
      {"a\\*", "a*", true},
      {"a\\*", "ab", false},
      {"\\?x", "?x", true},
      {"\\?x", "ax", false},
      {"gl_*_*", "gl_a_b", true},
  };
  // The pattern must cover the whole name, without regard to case. A star may match nothing, a
  // question mark needs exactly one character, and a backslash makes the next character literal.
  for (const Case& c : cases) EXPECT_EQ(Str_PatternMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}
