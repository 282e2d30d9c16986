// Text helpers used throughout the program: formatting into rotating static
// buffers, bounded copy and append, case-insensitive comparison, the
// program's number parsers and the console's name patterns.
#pragma once

#include <cstddef>
#include <cstdarg>

#define TARNEX_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))

// Formats into one of two 2048-byte static buffers used alternately; the
// result of the call before stays valid, older ones do not.
const char* Str_Format(const char* fmt, ...) TARNEX_PRINTF(1, 2);
// "%f" with trailing zeros and then a trailing '.' removed: 90 -> "90", 0.5 -> "0.5".
const char* Str_FloatText(float value);

// Copy / append that never overrun dst and always terminate it (when
// dstsize > 0). Both return the length the untruncated result would have.
size_t Str_Copy(char* dst, const char* src, size_t dstsize);
size_t Str_Append(char* dst, const char* src, size_t dstsize);
template <size_t N> inline size_t Str_Copy(char (&dst)[N], const char* src) { return Str_Copy(dst, src, N); }
template <size_t N> inline size_t Str_Append(char (&dst)[N], const char* src) { return Str_Append(dst, src, N); }
// vsnprintf that always terminates; returns the characters written (cut at dstsize - 1).
int Str_VFormatTo(char* dst, size_t dstsize, const char* fmt, va_list ap);
int Str_FormatTo(char* dst, size_t dstsize, const char* fmt, ...) TARNEX_PRINTF(3, 4);

// ASCII case-insensitive comparisons (as strcasecmp / strncasecmp).
int Str_CompareNoCase(const char* a, const char* b);
int Str_CompareNoCaseN(const char* a, const char* b, size_t n);

// The numeric rule of console variables: optional '-', 0x hex, 'c character
// code, else decimal with the last '.' counting; stops at the first other
// character. Leading blanks or '+' give 0.
float COM_Atof(const char* str);
int COM_Atoi(const char* str);

// Whole-name, case-insensitive match: '*' any run, '?' one character,
// '\' makes the next character literal. Used by cmdlist, aliaslist, cvarlist.
bool Str_PatternMatch(const char* pattern, const char* name);
