// Text helpers: rotating format buffers, bounded copy and append, ASCII
// case-insensitive comparison, the console's number parsers and its name
// patterns. Nothing here allocates.
#include "core/text.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr int FORMAT_BUFFER = 2048;
constexpr int FLOAT_BUFFER = 128;

char format_buffers[2][FORMAT_BUFFER];
int format_index = 0;

// Folds A to Z only, whatever the locale; bytes above 127 pass unchanged.
inline int LowerAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// The NUL also gives -1, which is what ends the hex loops of the number parsers at the end of the
// text.
inline int HexDigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

const char* Str_Format(const char* fmt, ...) {
  // Two buffers so that one result can be passed while building the next.
  char* out = format_buffers[format_index];
  format_index ^= 1;
  va_list ap;
  va_start(ap, fmt);
  Str_VFormatTo(out, FORMAT_BUFFER, fmt, ap);
  va_end(ap);
  return out;
}

const char* Str_FloatText(float value) {
  static char text[FLOAT_BUFFER];
  // The largest float prints as 39 digits, a '.' and six decimals, so FLOAT_BUFFER is ample even
  // with a sign. Values that round to zero at six decimals end up as "0" or "-0".
  Str_FormatTo(text, sizeof text, "%f", static_cast<double>(value));
  // Only a fractional part has zeros to drop ("inf" and "nan" have none).
  if (std::strchr(text, '.')) {
    size_t len = std::strlen(text);
    while (len > 0 && text[len - 1] == '0') text[--len] = 0;
    // The '.' stops the loop above, so zeros of the whole part survive: "90.000000" becomes "90."
    // and then "90".
    if (len > 0 && text[len - 1] == '.') text[--len] = 0;
  }
  return text;
}

size_t Str_Copy(char* dst, const char* src, size_t dstsize) {
  size_t srclen = std::strlen(src);
  // Nothing can be written, not even the NUL, and dstsize - 1 would wrap round to the largest
  // size_t.
  if (dstsize == 0) return srclen;
  size_t n = srclen < dstsize - 1 ? srclen : dstsize - 1;
  std::memmove(dst, src, n);
  dst[n] = 0;
  return srclen;
}

size_t Str_Append(char* dst, const char* src, size_t dstsize) {
  // strnlen looks at no more than dstsize bytes, so an unterminated dst is not read past its end.
  // A dstsize of 0 also takes the early return below.
  size_t dstlen = strnlen(dst, dstsize);
  if (dstlen == dstsize) return dstlen + std::strlen(src);  // dst was not terminated: leave it
  // Appending "defghij" to "abc" with dstsize 8 leaves 5 bytes: "defg" and the NUL go in, and the
  // result is 3 + 7 = 10. A result of dstsize or more tells the caller the text was cut.
  return dstlen + Str_Copy(dst + dstlen, src, dstsize - dstlen);
}

int Str_VFormatTo(char* dst, size_t dstsize, const char* fmt, va_list ap) {
  if (dstsize == 0) return 0;
  int n = std::vsnprintf(dst, dstsize, fmt, ap);
  // After a formatting error the contents of dst can't be relied on, so it becomes an empty
  // string.
  if (n < 0) {
    dst[0] = 0;
    return 0;
  }
  // vsnprintf returns the uncut length. Cutting it to what is really in dst lets Sys_Printf pass
  // the result straight on as a byte count.
  if (static_cast<size_t>(n) >= dstsize) n = static_cast<int>(dstsize - 1);
  return n;
}

int Str_FormatTo(char* dst, size_t dstsize, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = Str_VFormatTo(dst, dstsize, fmt, ap);
  va_end(ap);
  return n;
}

int Str_CompareNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    int ca = LowerAscii(static_cast<unsigned char>(*a));
    int cb = LowerAscii(static_cast<unsigned char>(*b));
    if (ca != cb) return ca - cb;
    // Both characters are equal here, so one zero means both strings ended together.
    if (ca == 0) return 0;
  }
}

// Running out of n counts as equal, so n = 0 matches any two strings.
int Str_CompareNoCaseN(const char* a, const char* b, size_t n) {
  for (; n > 0; --n, ++a, ++b) {
    int ca = LowerAscii(static_cast<unsigned char>(*a));
    int cb = LowerAscii(static_cast<unsigned char>(*b));
    if (ca != cb) return ca - cb;
    if (ca == 0) return 0;
  }
  return 0;
}

float COM_Atof(const char* str) {
  double sign = 1;
  if (*str == '-') {
    sign = -1;
    ++str;
  }
  if (str[0] == '0' && (str[1] == 'x' || str[1] == 'X')) {
    double val = 0;
    for (str += 2; HexDigit(static_cast<unsigned char>(*str)) >= 0; ++str)
      val = val * 16 + HexDigit(static_cast<unsigned char>(*str));
    return static_cast<float>(val * sign);
  }
  // "'A" gives 65. A lone quote reads the NUL after it and gives 0.
  if (str[0] == '\'') return static_cast<float>(sign * static_cast<unsigned char>(str[1]));

  // Digits accumulate across every '.'; the last '.' decides the scale.
  double val = 0;
  int digits = 0;
  int decimal = -1;
  for (;; ++str) {
    char c = *str;
    if (c == '.') {
      // A later '.' overwrites the position: "1.2.34" collects 1234 with decimal = 2 and digits =
      // 4, so two divisions by 10 give 12.34.
      decimal = digits;
      continue;
    }
    if (c < '0' || c > '9') break;
    val = val * 10 + (c - '0');
    ++digits;
  }
  if (decimal >= 0)
    for (int i = decimal; i < digits; ++i) val /= 10;
  return static_cast<float>(val * sign);
}

int COM_Atoi(const char* str) {
  // Unsigned arithmetic: over-long numbers wrap instead of overflowing.
  bool negative = false;
  if (*str == '-') {
    negative = true;
    ++str;
  }
  uint32_t val = 0;
  if (str[0] == '0' && (str[1] == 'x' || str[1] == 'X')) {
    for (str += 2; HexDigit(static_cast<unsigned char>(*str)) >= 0; ++str)
      val = val * 16 + static_cast<uint32_t>(HexDigit(static_cast<unsigned char>(*str)));
  } else if (str[0] == '\'') {
    val = static_cast<unsigned char>(str[1]);
  } else {
    // Unlike COM_Atof, a '.' ends the number: "12.9" gives 12.
    for (; *str >= '0' && *str <= '9'; ++str) val = val * 10 + static_cast<uint32_t>(*str - '0');
  }
  // Negating while still unsigned is defined for every value; "-1" becomes 0xFFFFFFFF, which
  // converts to -1.
  if (negative) val = 0u - val;
  return static_cast<int>(val);
}

bool Str_PatternMatch(const char* pattern, const char* name) {
  // Greedy matching with one backtrack point: the latest '*' is retried
  // one character further along the name whenever a later part fails.
  const char* p = pattern;
  const char* n = name;
  const char* star_p = nullptr;
  const char* star_n = nullptr;
  while (*n) {
    if (*p == '*') {
      // The '*' first matches nothing. A later '*' may replace this backtrack point, because it
      // can take up any characters an earlier one would have.
      star_p = ++p;
      star_n = n;
      continue;
    }
    const char* next = p;
    bool ok = false;
    if (*p == '?') {
      ok = true;
      next = p + 1;
    } else if (*p) {
      char lit = *p;
      next = p + 1;
      // A backslash that ends the pattern has nothing to escape and stands for itself.
      if (lit == '\\' && p[1]) {
        lit = p[1];
        next = p + 2;
      }
      ok = LowerAscii(static_cast<unsigned char>(lit)) == LowerAscii(static_cast<unsigned char>(*n));
    }
    if (ok) {
      p = next;
      ++n;
    } else if (star_p) {
      // With "*ab" against "aab", 'b' fails on the second 'a'; the '*' then takes one character
      // and "ab" matches from there. star_n only moves forward, so the loop ends.
      p = star_p;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (*p == '*') ++p;
  // The name is used up, so the pattern must be too: "a*" matches "a", but "a?" does not.
  return *p == 0;
}
