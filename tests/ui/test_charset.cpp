// Chat text with Cyrillic letters travels as a marked KOI8 segment and is
// decoded back; marks that are not a complete, known segment stay literal.
#include <gtest/gtest.h>

#include "ui/charset.h"

namespace {

const std::u16string PRIVET = u"\u041F\u0440\u0438\u0432\u0435\u0442";

TEST(Charset, PlainTextPassesUnchangedBothWays) {
  EXPECT_EQ(Charset_EncodeChat(u"hello, all = `friends`"), "hello, all = `friends`");
  EXPECT_EQ(Charset_DecodeMarked("hello, all = `friends`"), u"hello, all = `friends`");
  // Bytes above 127 are characters of the game font, not a code page.
  EXPECT_EQ(Charset_EncodeChat(u"\u00e8\u00ff"), "\xe8\xff");
  EXPECT_EQ(Charset_DecodeMarked("\xe8\xff"), u"\u00e8\u00ff");
}

TEST(Charset, CyrillicIsSentAsOneKoi8SegmentAndDecodesBack) {
  const std::string sent = Charset_EncodeChat(PRIVET);
  EXPECT_EQ(sent, "=`k8:\xF0\xD2\xC9\xD7\xC5\xD4`=");
  EXPECT_EQ(Charset_DecodeMarked(sent), PRIVET);

  // The whole line is one segment; plain characters keep their bytes,
  // characters without an equivalent become '?'.
  const std::string mixed = Charset_EncodeChat(u"hi \u0430\u0401\u0451\u0406\u045E\u042A \u4E00!");
  EXPECT_EQ(mixed, "=`k8:hi \xC1\xB3\xA3\xB6\xAE\xAF ?!`=");
  EXPECT_EQ(Charset_DecodeMarked(mixed), u"hi \u0430\u0401\u0451\u0406\u045E\u042A ?!");
}

TEST(Charset, EveryCyrillicLetterRoundTrips) {
  std::u16string all;
  for (char16_t c = 0x0410; c <= 0x044F; ++c) all += c;
  EXPECT_EQ(Charset_DecodeMarked(Charset_EncodeChat(all)), all);
}

TEST(Charset, DecodingSegments) {
  struct {
    const char* received;
    std::u16string shown;
  } cases[] = {
      {"=`wr:\xC0\xC1`=", u"\u0410\u0411"},
      {"=`CP1251:\xA8\xB8`=", u"\u0401\u0451"},
      {"=`koi8r:\xE1`=", u"\u0410"},
      {"a =`k8:\xC1`= b =`wr:\xC1`= c", u"a \u0430 b \u0411 c"},
      {"=`xx:\xC1`=", u"=`xx:\u00C1`="},              // unknown tag: literal
      {"=`k8:\xC1 and no end", u"=`k8:\u00C1 and no end"},  // no closing mark
      {"=`k 8:\xC1`=", u"=`k 8:\u00C1`="},            // not a tag
      {"=`=`k8:\xC1`=", u"=`\u0430"},                 // a stray mark before a segment
      {"=`abcdefghijklm:\xC1`=", u"=`abcdefghijklm:\u00C1`="},  // tag too long
  };
  for (const auto& c : cases) EXPECT_EQ(Charset_DecodeMarked(c.received), c.shown) << c.received;
}

TEST(Charset, LengthsAreBounded) {
  const std::u16string longline(3000, u'\u0430');
  const std::string sent = Charset_EncodeChat(longline);
  EXPECT_EQ(sent.size(), static_cast<size_t>(CHARSET_ENCODE_MAX));
  EXPECT_EQ(sent.substr(sent.size() - 2), "`=");
  EXPECT_EQ(Charset_DecodeMarked(std::string(5000, 'x')).size(), static_cast<size_t>(CHARSET_DECODE_MAX));
  EXPECT_EQ(Charset_DecodeMarked(sent + sent).size(), static_cast<size_t>(CHARSET_DECODE_MAX));
}

TEST(Charset, CodePageDecoders) {
  EXPECT_EQ(Charset_DecodeKOI8("\xC0\xFF\xA4\xB4 x"), u"\u044E\u042A\u0454\u0404 x");
  EXPECT_EQ(Charset_DecodeCP1251("\xC0\xFF\xA1\xBF x"), u"\u0410\u044F\u040E\u0457 x");
  EXPECT_EQ(Charset_Narrow(u"a\u0410b"), "a?b");
}

}  // namespace
