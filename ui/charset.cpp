// Character set conversion between the 16-bit console text and the 8-bit
// protocol text. The encoder writes KOI8 only (one "k8" segment per line);
// the decoder also reads CP1251 segments, which other clients send.
#include "ui/charset.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace {

constexpr std::string_view OPEN_MARK = "=`";
constexpr std::string_view CLOSE_MARK = "`=";
// A longer run of tag characters fails the colon test in Charset_DecodeMarked, and the mark stays
// ordinary text.
constexpr size_t MAX_TAG = 12;
// Bytes of a segment beyond this are dropped; decoding resumes after its closing mark.
constexpr size_t MAX_SEGMENT = 1024;

// KOI8-R 0xC0..0xDF: the lower-case letters; 0xE0..0xFF the same in upper case.
constexpr char16_t KOI8_LETTERS[32] = {
    0x044E, 0x0430, 0x0431, 0x0446, 0x0434, 0x0435, 0x0444, 0x0433, 0x0445, 0x0438, 0x0439,
    0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x044F, 0x0440, 0x0441, 0x0442, 0x0443,
    0x0436, 0x0432, 0x044C, 0x044B, 0x0437, 0x0448, 0x044D, 0x0449, 0x0447, 0x044A,
};

// The Ukrainian and Belarusian letters, and the second hard sign.
struct extra_t {
  uint8_t byte;
  char16_t ch;
};
constexpr extra_t KOI8_EXTRA[] = {
    {0xA3, 0x0451}, {0xB3, 0x0401}, {0xA4, 0x0454}, {0xB4, 0x0404}, {0xA6, 0x0456}, {0xB6, 0x0406},
    {0xA7, 0x0457}, {0xB7, 0x0407}, {0xAE, 0x045E}, {0xBE, 0x040E}, {0xAF, 0x042A},
};
constexpr extra_t CP1251_EXTRA[] = {
    {0xA1, 0x040E}, {0xA2, 0x045E}, {0xA8, 0x0401}, {0xAA, 0x0404}, {0xAF, 0x0407},
    {0xB2, 0x0406}, {0xB3, 0x0456}, {0xB8, 0x0451}, {0xBA, 0x0454}, {0xBF, 0x0457},
};

// Upper case is the lower-case entry minus 0x20: byte 0xE1 takes 0x0430 and gives 0x0410. Bytes
// found in neither table, ASCII among them, come back unchanged.
char16_t KOI8Char(uint8_t b) {
  if (b >= 0xE0) return static_cast<char16_t>(KOI8_LETTERS[b - 0xE0] - 0x20);
  if (b >= 0xC0) return KOI8_LETTERS[b - 0xC0];
  for (const extra_t& e : KOI8_EXTRA)
    if (e.byte == b) return e.ch;
  return b;
}

char16_t CP1251Char(uint8_t b) {
  // The letters are contiguous here, so one offset does: 0xC0 becomes 0x0410 and 0xFF becomes
  // 0x044F.
  if (b >= 0xC0) return static_cast<char16_t>(b + 848);
  for (const extra_t& e : CP1251_EXTRA)
    if (e.byte == b) return e.ch;
  return b;
}

// U+0400..U+045F to KOI8 bytes, 0 where there is none. Built from the
// decoding so the two directions cannot disagree; Ъ keeps the 0xAF of the
// extra table, as other clients expect.
constexpr char16_t ENCODE_FIRST = 0x0400;
constexpr size_t ENCODE_COUNT = 96;
std::array<uint8_t, ENCODE_COUNT> BuildEncodeTable() {
  std::array<uint8_t, ENCODE_COUNT> t{};
  for (int b = 0xC0; b <= 0xFF; ++b) t[KOI8Char(static_cast<uint8_t>(b)) - ENCODE_FIRST] = static_cast<uint8_t>(b);
  // Must run after the letter loop: 0xFF and 0xAF both decode to 0x042A, and the later write wins.
  for (const extra_t& e : KOI8_EXTRA) t[e.ch - ENCODE_FIRST] = e.byte;
  return t;
}
const std::array<uint8_t, ENCODE_COUNT> encode_table = BuildEncodeTable();

using decoder_t = char16_t (*)(uint8_t);
struct decoder_entry_t {
  std::string_view tag;
  decoder_t decode;
};
constexpr decoder_entry_t DECODERS[] = {
    {"koi8q", KOI8Char}, {"koi8r", KOI8Char}, {"k8", KOI8Char}, {"cp1251", CP1251Char}, {"wr", CP1251Char},
};

// Folds ASCII letters by hand, so the result does not depend on the locale.
bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char ca = a[i], cb = b[i];
    if (ca >= 'A' && ca <= 'Z') ca = static_cast<char>(ca - 'A' + 'a');
    if (cb >= 'A' && cb <= 'Z') cb = static_cast<char>(cb - 'A' + 'a');
    if (ca != cb) return false;
  }
  return true;
}

// Returns null for an unknown tag, which makes Charset_DecodeMarked keep that segment as it is.
decoder_t FindDecoder(std::string_view tag) {
  for (const decoder_entry_t& d : DECODERS)
    if (SameNoCase(d.tag, tag)) return d.decode;
  return nullptr;
}

bool IsTagChar(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::u16string DecodeWith(std::string_view text, decoder_t decode) {
  std::u16string out;
  out.reserve(text.size());
  for (char c : text) out += decode(static_cast<uint8_t>(c));
  return out;
}

// Appends within the decoded line's limit.
void AppendCapped(std::u16string& out, std::u16string_view more) {
  // Relies on out being within the limit already, or the unsigned subtraction would wrap.
  // Charset_DecodeMarked keeps to this by growing out through here alone.
  const size_t room = CHARSET_DECODE_MAX - out.size();
  out.append(more.substr(0, room));
}

}  // namespace

std::u16string Charset_Widen(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  // Going through uint8_t stops sign extension: where char is signed, byte 0xE1 would otherwise
  // become 0xFFE1.
  for (char c : text) out += static_cast<char16_t>(static_cast<uint8_t>(c));
  return out;
}

std::string Charset_Narrow(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t c : text) out += c > 255 ? '?' : static_cast<char>(c);
  return out;
}

std::string Charset_EncodeChat(std::u16string_view text) {
  bool wide = false;
  // Characters up to 255 fit a byte, so text made up of those is sent without marks.
  for (char16_t c : text) wide |= c > 255;
  if (!wide) return Charset_Narrow(text);

  std::string out = std::string(OPEN_MARK) + "k8:";
  // Room for the closing mark is set aside; a long line loses its tail but still ends in a
  // complete segment.
  const size_t limit = CHARSET_ENCODE_MAX - CLOSE_MARK.size();
  for (char16_t c : text) {
    if (out.size() >= limit) break;
    if (c <= 255) {
      // The range test comes first because it guards the table index. For example, 0x0430 reads
      // entry 0x30 and gives 0xC1; a 0 entry falls through to the question mark.
      out += static_cast<char>(c);
    } else if (c >= ENCODE_FIRST && c < ENCODE_FIRST + ENCODE_COUNT && encode_table[c - ENCODE_FIRST]) {
      out += static_cast<char>(encode_table[c - ENCODE_FIRST]);
    } else {
      out += '?';
    }
  }
  out += CLOSE_MARK;
  return out;
}

// Copies plain text and decodes marked segments in turn. In "hi =`k8:X`=!" the mark is at 3, the
// colon at 7, the body at 8 and the closing mark at 9, so plain text resumes at 11.
std::u16string Charset_DecodeMarked(std::string_view text) {
  std::u16string out;
  size_t plain = 0;   // start of the text not yet appended
  size_t search = 0;  // where the next opening mark is looked for
  while (out.size() < CHARSET_DECODE_MAX) {
    const size_t open = text.find(OPEN_MARK, search);
    if (open == std::string_view::npos) break;
    size_t tag_end = open + OPEN_MARK.size();
    while (tag_end < text.size() && tag_end - open - OPEN_MARK.size() < MAX_TAG && IsTagChar(text[tag_end])) ++tag_end;
    if (tag_end >= text.size() || text[tag_end] != ':') {
      // Moving search but not plain leaves the rejected mark in the pending text, which is later
      // widened unchanged.
      search = open + 1;
      continue;
    }
    const size_t body = tag_end + 1;
    const size_t close = text.find(CLOSE_MARK, body);
    if (close == std::string_view::npos) {
      search = body;
      continue;
    }
    const decoder_t decode = FindDecoder(text.substr(open + OPEN_MARK.size(), tag_end - open - OPEN_MARK.size()));
    if (!decode) {
      // The whole segment is stepped over, marks included, and stays in the pending text.
      search = close + CLOSE_MARK.size();
      continue;
    }
    AppendCapped(out, Charset_Widen(text.substr(plain, open - plain)));
    AppendCapped(out, DecodeWith(text.substr(body, std::min(close - body, MAX_SEGMENT)), decode));
    plain = search = close + CLOSE_MARK.size();
  }
  // Appends what follows the last decoded segment, or the entire text if none was decoded. Once
  // the limit is reached this adds nothing.
  if (plain < text.size()) AppendCapped(out, Charset_Widen(text.substr(plain)));
  return out;
}

// Treats the whole text as KOI8, without looking for marks or applying the decoded line's limit.
std::u16string Charset_DecodeKOI8(std::string_view text) { return DecodeWith(text, KOI8Char); }
std::u16string Charset_DecodeCP1251(std::string_view text) { return DecodeWith(text, CP1251Char); }
