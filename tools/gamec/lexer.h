// Tokens of the game language. The lexer works over one source file at a
// time and reports errors by throwing gamec::compile_error_t with the file
// and line.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace gamec {

struct compile_error_t : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum token_kind_t { TK_END, TK_NAME, TK_NUMBER, TK_STRING, TK_VECTOR, TK_PUNCT };

struct token_t {
  token_kind_t kind = TK_END;
  std::string text;    // name, punctuation, or the decoded string
  float number = 0;
  float vec[3] = {0, 0, 0};
  int line = 0;
};

class lexer_t {
 public:
  lexer_t(std::string file, std::string_view text) : file_(std::move(file)), text_(text) {}
  token_t Next();
  const std::string& file() const { return file_; }
  [[noreturn]] void Error(int line, const std::string& what) const;

 private:
  void SkipSpace();
  float ReadNumber(int line);

  std::string file_;
  std::string_view text_;
  size_t pos_ = 0;
  int line_ = 1;
};

}  // namespace gamec
