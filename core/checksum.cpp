// Checksums: CRC-16/CCITT-FALSE (table-driven), MD4 and the block checksum
// built on it, and the checksum byte that guards each movement packet.
//
// The movement checksum mixes the packet's sequence number into the CRC
// through a fixed 1024-byte table. Client and server must agree on every
// byte of that table, so it lives here and nowhere else.
#include "core/checksum.h"

#include <array>
#include <cstring>

namespace {

constexpr uint16_t CRC_INIT_VALUE = 0xFFFF;
constexpr uint16_t CRC_XOR_VALUE = 0x0000;

// Entry i is the CRC register after byte i, placed in the high byte, has gone through eight shifts
// with polynomial 0x1021. For i = 1, seven shifts give 0x8000, and the eighth pushes that bit out
// and leaves 0x1021.
constexpr std::array<uint16_t, 256> MakeCrcTable() {
  std::array<uint16_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    uint16_t c = static_cast<uint16_t>(i << 8);
    for (int b = 0; b < 8; ++b) c = static_cast<uint16_t>((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
    t[static_cast<size_t>(i)] = c;
  }
  return t;
}
constexpr std::array<uint16_t, 256> crctable = MakeCrcTable();

// The sequence table: 1024 bytes from a fixed xorshift stream. Changing the
// seed or the generator changes the wire format.
constexpr std::array<uint8_t, 1024> MakeSequenceTable() {
  std::array<uint8_t, 1024> t{};
  // The seed must not be zero: xorshift maps zero to itself, so every byte would come out 0.
  uint32_t x = 0x7A2C1F35u;
  for (auto& b : t) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x >> 24);
  }
  return t;
}
constexpr std::array<uint8_t, 1024> chktbl = MakeSequenceTable();

constexpr int SEQUENCE_CRC_MAX_DATA = 60;

// --- MD4 (RFC 1320) ---

struct md4_ctx_t {
  uint32_t state[4];
  // count & 63 is also the number of bytes waiting in buffer, so no separate fill level is kept.
  uint64_t count;  // bytes processed
  uint8_t buffer[64];
};

// n must be 1 to 31, since n = 0 would shift by 32, which is undefined. The rounds here use 3 to
// 19.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (x & z) | (y & z); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }

void MD4_Transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i)
    x[i] = static_cast<uint32_t>(block[i * 4]) | static_cast<uint32_t>(block[i * 4 + 1]) << 8 |
           static_cast<uint32_t>(block[i * 4 + 2]) << 16 | static_cast<uint32_t>(block[i * 4 + 3]) << 24;
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

  static constexpr int r1[4] = {3, 7, 11, 19};
  for (int i = 0; i < 16; ++i) {
    uint32_t t = Rotl(a + F(b, c, d) + x[i], r1[i & 3]);
    // The variables change roles instead of the formula. After 16 steps, four full turns, each
    // name is back in its own place for the next round.
    a = d; d = c; c = b; b = t;
  }
  static constexpr int r2[4] = {3, 5, 9, 13};
  for (int i = 0; i < 16; ++i) {
    // Reads the words column by column: 0, 4, 8, 12, then 1, 5, 9, 13 and so on.
    int k = (i & 3) * 4 + (i >> 2);
    uint32_t t = Rotl(a + G(b, c, d) + x[k] + 0x5A827999u, r2[i & 3]);
    a = d; d = c; c = b; b = t;
  }
  static constexpr int r3[4] = {3, 9, 11, 15};
  static constexpr int order3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  for (int i = 0; i < 16; ++i) {
    uint32_t t = Rotl(a + H(b, c, d) + x[order3[i]] + 0x6ED9EBA1u, r3[i & 3]);
    a = d; d = c; c = b; b = t;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

void MD4_Init(md4_ctx_t* ctx) {
  ctx->state[0] = 0x67452301u;
  ctx->state[1] = 0xEFCDAB89u;
  ctx->state[2] = 0x98BADCFEu;
  ctx->state[3] = 0x10325476u;
  ctx->count = 0;
}

// Tops up a partly filled buffer first, then hashes whole blocks straight from data and keeps the
// tail. With 10 bytes held and 100 arriving, 54 complete the block and 46 stay, matching count &
// 63 = 110 & 63.
void MD4_Update(md4_ctx_t* ctx, const uint8_t* data, size_t len) {
  size_t have = static_cast<size_t>(ctx->count & 63);
  ctx->count += len;
  if (have) {
    size_t take = 64 - have < len ? 64 - have : len;
    std::memcpy(ctx->buffer + have, data, take);
    data += take;
    len -= take;
    have += take;
    if (have < 64) return;
    MD4_Transform(ctx->state, ctx->buffer);
  }
  for (; len >= 64; data += 64, len -= 64) MD4_Transform(ctx->state, data);
  if (len) std::memcpy(ctx->buffer, data, len);
}

void MD4_Final(md4_ctx_t* ctx, uint8_t digest[16]) {
  // Taken before the padding, because MD4_Update adds the padding to count as well.
  uint64_t bits = ctx->count * 8;
  static constexpr uint8_t pad[64] = {0x80};
  size_t have = static_cast<size_t>(ctx->count & 63);
  // Pads to 56 bytes modulo 64, leaving room for the 8 length bytes that complete the last block.
  // With 55 held it adds 1 byte, with 56 it adds 64, so pad is never overrun.
  MD4_Update(ctx, pad, have < 56 ? 56 - have : 120 - have);
  uint8_t len[8];
  for (int i = 0; i < 8; ++i) len[i] = static_cast<uint8_t>(bits >> (8 * i));
  MD4_Update(ctx, len, 8);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) digest[i * 4 + j] = static_cast<uint8_t>(ctx->state[i] >> (8 * j));
}

}  // namespace

void CRC_Init(uint16_t* crcvalue) { *crcvalue = CRC_INIT_VALUE; }

// One step of the loop in CRC_Block: starting from CRC_Init, feeding the same bytes in order gives
// the same CRC.
void CRC_ProcessByte(uint16_t* crcvalue, uint8_t data) {
  *crcvalue = static_cast<uint16_t>((*crcvalue << 8) ^ crctable[((*crcvalue >> 8) ^ data) & 0xFF]);
}

uint16_t CRC_Value(uint16_t crcvalue) { return crcvalue ^ CRC_XOR_VALUE; }

uint16_t CRC_Block(const uint8_t* start, int count) {
  uint16_t crc = CRC_INIT_VALUE;
  for (int i = 0; i < count; ++i) crc = static_cast<uint16_t>((crc << 8) ^ crctable[((crc >> 8) ^ start[i]) & 0xFF]);
  return CRC_Value(crc);
}

void Com_BlockFullChecksum(const void* buffer, int length, uint8_t outbuf[16]) {
  md4_ctx_t ctx;
  MD4_Init(&ctx);
  // A zero or negative length hashes as the empty message, and buffer is not read.
  if (length > 0) MD4_Update(&ctx, static_cast<const uint8_t*>(buffer), static_cast<size_t>(length));
  MD4_Final(&ctx, outbuf);
}

uint32_t Com_BlockChecksum(const void* buffer, int length) {
  uint8_t digest[16];
  Com_BlockFullChecksum(buffer, length, digest);
  // Folds the digest into 32 bits by XORing its four words, assembled low byte first so the result
  // doesn't depend on the host's byte order.
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i)
    v ^= static_cast<uint32_t>(digest[i * 4]) | static_cast<uint32_t>(digest[i * 4 + 1]) << 8 |
         static_cast<uint32_t>(digest[i * 4 + 2]) << 16 | static_cast<uint32_t>(digest[i * 4 + 3]) << 24;
  return v;
}

uint8_t COM_BlockSequenceCRCByte(const uint8_t* base, int length, int sequence) {
  if (length < 0) length = 0;
  // Only the first 60 bytes count; changes beyond them leave the result unchanged.
  if (length > SEQUENCE_CRC_MAX_DATA) length = SEQUENCE_CRC_MAX_DATA;
  uint32_t seq = static_cast<uint32_t>(sequence);
  // p is at most 1019, so p + 3 stays inside the table. The unsigned seq keeps the remainder from
  // going negative.
  size_t p = seq % (chktbl.size() - 4);

  uint8_t buffer[SEQUENCE_CRC_MAX_DATA + 4];
  if (length) std::memcpy(buffer, base, static_cast<size_t>(length));
  // Sequence 1025 (0x401) gives p = 5, with 0x01 mixed into this byte and 0x04 into the third.
  // Bits above the low 16 act only through p.
  buffer[length] = static_cast<uint8_t>(chktbl[p] ^ (seq & 0xFF));
  buffer[length + 1] = chktbl[p + 1];
  buffer[length + 2] = static_cast<uint8_t>(chktbl[p + 2] ^ ((seq >> 8) & 0xFF));
  buffer[length + 3] = chktbl[p + 3];
  return static_cast<uint8_t>(CRC_Block(buffer, length + 4) & 0xFF);
}
