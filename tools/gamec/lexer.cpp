// Lexer of the game language: names, numbers, "strings" with the escapes
// n, t, quote and backslash, 'x y z' vector literals, punctuation; line and block comments.
// Numbers are decimal, or hex after 0x.
#include "tools/gamec/lexer.h"

#include <cctype>
#include <cstdlib>

namespace gamec {

namespace {

// Cuts source text into tokens, one for each call of Next, which skips space and comments and then
// picks the token's kind from its first character. The position and line counter move forward
// through the text and are shared by the methods, so each step must leave the position just past
// what it consumed. Every error is thrown with file and line, so a bad token ends the scan instead
// of being returned.
bool IsNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
// The cast matters: char may be signed, and passing a negative value to std::isalnum is undefined.
bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Longest first, so that "..." wins over "." and "==" over "=".
constexpr std::string_view PUNCT[] = {
    "...", "==", "!=", "<=", ">=", "&&", "||", "+=", "-=", "*=", "/=", "&=", "|=",
    "(", ")", "{", "}", "[", "]", ";", ",", ".", "=", "<", ">", "+", "-", "*", "/", "!", "&", "|", "#",
};

}  // namespace

// Never returns, which is why callers carry on after it without a return or break.
void lexer_t::Error(int line, const std::string& what) const {
  throw compile_error_t(file_ + ":" + std::to_string(line) + ": " + what);
}

// Each newline must be counted here, also inside block comments, or later tokens would report the
// wrong line. A line comment stops before its newline and leaves it to the next turn of the loop.
void lexer_t::SkipSpace() {
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (c == '\n') {
      ++line_;
      ++pos_;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
      ++pos_;
    } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
      while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
    } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '*') {
      // An unclosed comment is reported at the line where it opens, not at the end of the file.
      int start = line_;
      pos_ += 2;
      while (pos_ + 1 < text_.size() && !(text_[pos_] == '*' && text_[pos_ + 1] == '/')) {
        if (text_[pos_] == '\n') ++line_;
        ++pos_;
      }
      if (pos_ + 1 >= text_.size()) Error(start, "comment is not closed");
      pos_ += 2;
    } else {
      return;
    }
  }
}

// A decimal number with an optional fraction, or a whole number in hex
// (0x2000, for bit sets); the sign is the parser's.
float lexer_t::ReadNumber(int line) {
  size_t start = pos_;
  if (text_.substr(pos_, 2) == "0x" || text_.substr(pos_, 2) == "0X") {
    pos_ += 2;
    size_t digits = pos_;
    while (pos_ < text_.size() && std::isxdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    std::string hex(text_.substr(digits, pos_ - digits));
    // Eight digits are the most that fit 32 bits. A letter straight after the digits, as in 0x12g,
    // is an error rather than the start of a name.
    if (hex.empty() || hex.size() > 8 || (pos_ < text_.size() && IsNameChar(text_[pos_])))
      Error(line, "bad number '" + std::string(text_.substr(start, pos_ + 1 - start)) + "'");
    // A float holds whole numbers exactly up to 2^24; above that some are rounded, so 0x1000001
    // becomes 16777216.
    return static_cast<float>(std::strtoul(hex.c_str(), nullptr, 16));
  }
  while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_;
  if (pos_ < text_.size() && text_[pos_] == '.') {
    ++pos_;
    while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_;
  }
  std::string digits(text_.substr(start, pos_ - start));
  // A lone point can arrive from a vector literal, since Next itself requires a digit after it.
  // "5." is accepted as 5.
  if (digits == ".") Error(line, "bad number");
  // Also rules out exponents: 1e5 stops at the e.
  if (pos_ < text_.size() && IsNameChar(text_[pos_])) Error(line, "bad number '" + digits + text_[pos_] + "'");
  return std::strtof(digits.c_str(), nullptr);
}

token_t lexer_t::Next() {
  SkipSpace();
  token_t t;
  // Taken after SkipSpace, so it is the line where the token starts.
  t.line = line_;
  if (pos_ >= text_.size()) return t;
  char c = text_[pos_];

  if (IsNameStart(c)) {
    size_t start = pos_;
    while (pos_ < text_.size() && IsNameChar(text_[pos_])) ++pos_;
    t.kind = TK_NAME;
    t.text = std::string(text_.substr(start, pos_ - start));
    return t;
  }
  // A point starts a number just when a digit follows; otherwise it is left for the punctuation
  // table, which holds "." and "...".
  if (IsDigit(c) || (c == '.' && pos_ + 1 < text_.size() && IsDigit(text_[pos_ + 1]))) {
    t.kind = TK_NUMBER;
    t.number = ReadNumber(t.line);
    return t;
  }
  if (c == '"') {
    ++pos_;
    t.kind = TK_STRING;
    for (;;) {
      // A string may not run over a line end; a line break has to be written as \n.
      if (pos_ >= text_.size() || text_[pos_] == '\n') Error(t.line, "string is not closed");
      char s = text_[pos_++];
      if (s == '"') break;
      if (s == '\\') {
        if (pos_ >= text_.size()) Error(t.line, "string is not closed");
        char e = text_[pos_++];
        switch (e) {
          case 'n': t.text += '\n'; break;
          case 't': t.text += '\t'; break;
          case '"': t.text += '"'; break;
          case '\\': t.text += '\\'; break;
          default: Error(t.line, std::string("unknown escape \\") + e);
        }
        continue;
      }
      t.text += s;
    }
    return t;
  }
  if (c == '\'') {
    ++pos_;
    t.kind = TK_VECTOR;
    // The minus is handled here because ReadNumber takes no sign. It must touch its number, while
    // space between numbers is optional: '1-2-3' reads as 1, -2, -3.
    for (int i = 0; i < 3; ++i) {
      while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
      bool negative = false;
      if (pos_ < text_.size() && text_[pos_] == '-') {
        negative = true;
        ++pos_;
      }
      if (pos_ >= text_.size() || !(IsDigit(text_[pos_]) || text_[pos_] == '.'))
        Error(t.line, "a vector literal holds three numbers: 'x y z'");
      float v = ReadNumber(t.line);
      t.vec[i] = negative ? -v : v;
    }
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
    if (pos_ >= text_.size() || text_[pos_] != '\'') Error(t.line, "a vector literal holds three numbers: 'x y z'");
    ++pos_;
    return t;
  }
  // The first match wins, so the table's order decides. Near the end of the text substr returns a
  // shorter piece, which cannot equal a longer entry, so no length test is needed.
  for (std::string_view p : PUNCT) {
    if (text_.substr(pos_, p.size()) == p) {
      pos_ += p.size();
      t.kind = TK_PUNCT;
      t.text = std::string(p);
      return t;
    }
  }
  Error(t.line, std::string("unexpected character '") + c + "'");
}

}  // namespace gamec
