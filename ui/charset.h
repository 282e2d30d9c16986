// Character sets: the console and chat lines hold 16-bit characters while
// the protocol carries 8-bit text. Chat with Cyrillic letters travels as one
// marked segment, "=`" tag ":" bytes "`=", the tag naming the code page of
// the bytes (KOI8 or CP1251); text without marks passes unchanged both ways.
#pragma once

#include <string>
#include <string_view>

constexpr int CHARSET_ENCODE_MAX = 1024;  // bytes of an encoded chat line, closing mark included
constexpr int CHARSET_DECODE_MAX = 1023;  // characters of a decoded line

// Byte for character: 8-bit text widened, 16-bit text narrowed (characters
// above 255 become '?').
std::u16string Charset_Widen(std::string_view text);
std::string Charset_Narrow(std::u16string_view text);

// A console line sent as chat: plain when every character fits in 8 bits,
// else one "k8" segment with the Cyrillic letters as KOI8 bytes and '?' for
// characters without an equivalent.
std::string Charset_EncodeChat(std::u16string_view text);
// Received text with its marked segments decoded; unknown tags and
// segments without a closing mark stay as they are.
std::u16string Charset_DecodeMarked(std::string_view text);
std::u16string Charset_DecodeKOI8(std::string_view text);
std::u16string Charset_DecodeCP1251(std::string_view text);
