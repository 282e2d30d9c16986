#include "core/checksum.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

std::string HexDigest(const std::string& s) {
  uint8_t d[16];
  Com_BlockFullChecksum(s.data(), static_cast<int>(s.size()), d);
  char out[33];
  for (int i = 0; i < 16; ++i) std::snprintf(out + 2 * i, 3, "%02x", d[i]);
  return out;
}

TEST(Checksum, Crc16CheckValues) {
  EXPECT_EQ(CRC_Block(Bytes("123456789"), 9), 0x29B1);
  EXPECT_EQ(CRC_Block(nullptr, 0), 0xFFFF);

  // The byte-at-a-time interface gives the same value as the block form.
  std::string text = "The quick brown fox";
  uint16_t crc;
  CRC_Init(&crc);
  for (char c : text) CRC_ProcessByte(&crc, static_cast<uint8_t>(c));
  EXPECT_EQ(CRC_Value(crc), CRC_Block(Bytes(text), static_cast<int>(text.size())));
}

TEST(Checksum, Md4MatchesRfc1320Vectors) {
  struct {
    std::string in;
    const char* digest;
  } cases[] = {
      {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
      {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
      {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
      {"message digest", "d9130a8164549fe818874806e1c7014b"},
      {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "043f8582f241db351ce627e153e7f0e4"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "e33b4ddc9c38f2199c3e7b164fcc0536"},
  };
  for (const auto& c : cases) EXPECT_EQ(HexDigest(c.in), c.digest) << "input \"" << c.in << "\"";
}

TEST(Checksum, BlockChecksumXorsTheDigestWords) {
  // MD4("") = 31d6cfe0 d16ae931 b73c59d7 e0c089c0, read as little-endian words.
  uint32_t words[4] = {0xe0cfd631u, 0x31e96ad1u, 0xd7593cb7u, 0xc089c0e0u};
  EXPECT_EQ(Com_BlockChecksum("", 0), words[0] ^ words[1] ^ words[2] ^ words[3]);
  std::string abc = "abc";
  EXPECT_NE(Com_BlockChecksum(abc.data(), 3), Com_BlockChecksum("abd", 3));
}

TEST(Checksum, SequenceByteUsesAtMostSixtyBytesAndTheSequence) {
  std::vector<uint8_t> data(100);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);

  // Bytes past the 60th do not count.
  uint8_t at60 = COM_BlockSequenceCRCByte(data.data(), 60, 1234);
  data[80] ^= 0xFF;
  EXPECT_EQ(COM_BlockSequenceCRCByte(data.data(), 100, 1234), at60);
  data[10] ^= 0xFF;
  EXPECT_NE(COM_BlockSequenceCRCByte(data.data(), 60, 1234), at60);

  // Sequences with the same table index and low 16 bits give the same byte;
  // across many sequences the byte takes many values.
  EXPECT_EQ(COM_BlockSequenceCRCByte(data.data(), 20, 5), COM_BlockSequenceCRCByte(data.data(), 20, 5 + 1020 * 16384));
  bool seen[256] = {};
  int distinct = 0;
  for (int seq = 0; seq < 2000; ++seq) {
    uint8_t b = COM_BlockSequenceCRCByte(data.data(), 20, seq);
    if (!seen[b]) ++distinct;
    seen[b] = true;
  }
  EXPECT_GT(distinct, 200);
  // A negative sequence is taken unsigned: -1 is 0xFFFFFFFF, whose table
  // index (255) and low 16 bits equal those of 65535.
  EXPECT_EQ(COM_BlockSequenceCRCByte(data.data(), 20, -1), COM_BlockSequenceCRCByte(data.data(), 20, 65535));
}

}  // namespace
