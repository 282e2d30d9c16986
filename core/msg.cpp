// Message buffers, field encodings and the global message reader.
#include "core/msg.h"

#include <cmath>
#include <cstring>

#include "core/sys.h"

// Packs typed values into bounded byte buffers and unpacks them from one global message,
// net_message. Writers get their room from SZ_GetSpace, which advances cursize before the bytes
// are filled in; numbers go out low byte first. Readers draw on Take, which moves msg_readcount
// through net_message, so MSG_BeginReading must come before parsing a new message. A read past the
// end sets msg_badread, which later successful reads leave set, so a parser can read several
// fields and test once. The usercmd pair at the end sends differences from a base command that
// both sides must share.
sizebuf_t net_message;
int msg_readcount = 0;
bool msg_badread = false;

// --- bounded buffer ---

void SZ_Init(sizebuf_t* buf, uint8_t* data, int size) {
  buf->allowoverflow = false;
  buf->overflowed = false;
  buf->data = data;
  buf->maxsize = size;
  buf->cursize = 0;
}

// Keeps data, maxsize and allowoverflow, so the buffer can be refilled without another SZ_Init.
void SZ_Clear(sizebuf_t* buf) {
  buf->cursize = 0;
  buf->overflowed = false;
}

uint8_t* SZ_GetSpace(sizebuf_t* buf, int length) {
  if (length < 0) Sys_Error("SZ_GetSpace: negative length %i", length);
  // Widened to 64 bits so that a huge length cannot wrap the sum negative and pass the test.
  if (static_cast<int64_t>(buf->cursize) + length > buf->maxsize) {
    if (!buf->allowoverflow) Sys_Error("SZ_GetSpace: overflow without allowoverflow set (%d)", buf->maxsize);
    if (length > buf->maxsize) Sys_Error("SZ_GetSpace: %i is > full buffer size", length);
    Sys_Printf("SZ_GetSpace: overflow\n");
    // Overflow drops everything written so far and the new piece starts at offset 0: with maxsize
    // 100, cursize 90 and length 20, cursize ends as 20. The overflowed flag is the only sign that
    // earlier data is gone, and it stays set until SZ_Clear or SZ_Init.
    buf->cursize = 0;
    buf->overflowed = true;
  }
  uint8_t* space = buf->data + buf->cursize;
  buf->cursize += length;
  return space;
}

void SZ_Write(sizebuf_t* buf, const void* data, int length) {
  uint8_t* dst = SZ_GetSpace(buf, length);
  if (length > 0) std::memcpy(dst, data, static_cast<size_t>(length));
}

// Successive prints form one string: "ab" leaves cursize 3, then "cd" reserves two bytes and
// copies three from the old terminator on, giving "abcd" and cursize 5.
void SZ_Print(sizebuf_t* buf, const char* text) {
  int len = static_cast<int>(std::strlen(text));
  // Appending over the previous terminator is only safe when no overflow
  // will empty the buffer under us: then the space would start at 0 and
  // "one byte earlier" would lie before the buffer.
  bool joins = buf->cursize > 0 && buf->data[buf->cursize - 1] == 0 &&
               static_cast<int64_t>(buf->cursize) + len <= buf->maxsize;
  if (joins) std::memcpy(SZ_GetSpace(buf, len) - 1, text, static_cast<size_t>(len) + 1);
  else std::memcpy(SZ_GetSpace(buf, len + 1), text, static_cast<size_t>(len) + 1);
}

// --- byte order (the host is little-endian; the swaps are written portably) ---

int16_t BigShort(int16_t v) {
  uint16_t u = static_cast<uint16_t>(v);
  return static_cast<int16_t>(static_cast<uint16_t>((u >> 8) | (u << 8)));
}

int32_t BigLong(int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  return static_cast<int32_t>((u >> 24) | ((u >> 8) & 0xFF00u) | ((u << 8) & 0xFF0000u) | (u << 24));
}

int16_t LittleShort(int16_t v) { return v; }
int32_t LittleLong(int32_t v) { return v; }
float LittleFloat(float v) { return v; }

// --- writers ---

namespace {

// Truncation toward zero that stays defined for values no int holds
// (garbage floats from a program or a peer must not be undefined behaviour).
int TruncToInt(double v) {
  // NaN is the only value unequal to itself; it would fail both range tests below and reach the
  // cast.
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(v);
}

// Rounded half away from zero, as the angle encodings want.
int RoundAway(float v) { return TruncToInt(v > 0 ? v + 0.5f : v - 0.5f); }

}  // namespace

// Only the low 8 bits are kept, so the sign is up to the reader: -1 is sent as 255, which
// MSG_ReadChar returns as -1 and MSG_ReadByte as 255.
void MSG_WriteChar(sizebuf_t* sb, int c) { SZ_GetSpace(sb, 1)[0] = static_cast<uint8_t>(c); }
void MSG_WriteByte(sizebuf_t* sb, int c) { SZ_GetSpace(sb, 1)[0] = static_cast<uint8_t>(c); }

void MSG_WriteShort(sizebuf_t* sb, int c) {
  uint8_t* b = SZ_GetSpace(sb, 2);
  b[0] = static_cast<uint8_t>(c);
  b[1] = static_cast<uint8_t>(c >> 8);
}

void MSG_WriteLong(sizebuf_t* sb, int c) {
  uint8_t* b = SZ_GetSpace(sb, 4);
  uint32_t u = static_cast<uint32_t>(c);
  b[0] = static_cast<uint8_t>(u);
  b[1] = static_cast<uint8_t>(u >> 8);
  b[2] = static_cast<uint8_t>(u >> 16);
  b[3] = static_cast<uint8_t>(u >> 24);
}

void MSG_WriteFloat(sizebuf_t* sb, float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  MSG_WriteLong(sb, static_cast<int>(u));
}

void MSG_WriteString(sizebuf_t* sb, const char* s) {
  if (!s) SZ_Write(sb, "", 1);
  else SZ_Write(sb, s, static_cast<int>(std::strlen(s)) + 1);
}

// Yields the number the peer gets from MSG_WriteCoord, in eighths: 10.3 becomes 82, which unpacks
// to 10.25. Beyond -4096..4095.875 the 16-bit value wraps.
int MSG_PackCoord(float f) { return static_cast<int16_t>(static_cast<uint16_t>(TruncToInt(f * 8.0))); }
// The mask folds any angle into one turn of 256 steps: 90 gives 64, -90 gives 192 and 360 gives 0.
int MSG_PackAngle(float f) { return RoundAway(f * 256 / 360) & 255; }
float MSG_UnpackCoord(int c) { return static_cast<float>(c) * 0.125f; }
float MSG_UnpackAngle(int a) { return static_cast<float>(a) * (360.0f / 256.0f); }

void MSG_WriteCoord(sizebuf_t* sb, float f) { MSG_WriteShort(sb, TruncToInt(f * 8.0)); }
void MSG_WriteAngle(sizebuf_t* sb, float f) { MSG_WriteByte(sb, RoundAway(f * 256 / 360) & 255); }
void MSG_WriteAngle16(sizebuf_t* sb, float f) { MSG_WriteShort(sb, RoundAway(f * 65536 / 360) & 65535); }

// --- readers ---

void MSG_BeginReading() {
  msg_readcount = 0;
  msg_badread = false;
}

int MSG_GetReadCount() { return msg_readcount; }

int MSG_Remaining() { return net_message.cursize > msg_readcount ? net_message.cursize - msg_readcount : 0; }

namespace {
// True (and the cursor moved on) when size bytes remain; else the bad-read state.
inline const uint8_t* Take(int size) {
  // A failed read leaves the cursor in place, so with one byte left a short fails but a following
  // byte read still succeeds.
  if (msg_readcount < 0 || static_cast<int64_t>(msg_readcount) + size > net_message.cursize) {
    msg_badread = true;
    return nullptr;
  }
  const uint8_t* p = net_message.data + msg_readcount;
  msg_readcount += size;
  return p;
}
}  // namespace

int MSG_ReadChar() {
  const uint8_t* p = Take(1);
  // -1 is also a legal value here, so only msg_badread tells a failed read apart; the same holds
  // for shorts, longs and floats.
  return p ? static_cast<int8_t>(p[0]) : -1;
}

int MSG_ReadByte() {
  const uint8_t* p = Take(1);
  return p ? p[0] : -1;
}

int MSG_ReadShort() {
  const uint8_t* p = Take(2);
  return p ? static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8)) : -1;
}

int MSG_ReadLong() {
  const uint8_t* p = Take(4);
  if (!p) return -1;
  uint32_t u = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
               static_cast<uint32_t>(p[3]) << 24;
  return static_cast<int32_t>(u);
}

float MSG_ReadFloat() {
  const uint8_t* p = Take(4);
  if (!p) return -1;
  uint32_t u = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
               static_cast<uint32_t>(p[3]) << 24;
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

namespace {
char* ReadStringInto(char (&out)[MAX_MSG_STRING], bool stop_at_newline) {
  int l = 0;
  while (l < MAX_MSG_STRING - 1) {
    int c = MSG_ReadByte();
    if (c == -1 || c == 0) break;  // -1: end of message, msg_badread is set
    // Bytes of 255 are skipped without ending the string, so they never reach the result.
    if (c == 255) continue;
    if (stop_at_newline && c == '\n') break;
    out[l++] = static_cast<char>(c);
  }
  out[l] = 0;
  return out;
}
}  // namespace

char* MSG_ReadString() {
  // The result lasts until the next call; MSG_ReadStringLine has its own buffer, so one result of
  // each can be held together.
  static char string[MAX_MSG_STRING];
  return ReadStringInto(string, false);
}

char* MSG_ReadStringLine() {
  static char string[MAX_MSG_STRING];
  return ReadStringInto(string, true);
}

float MSG_ReadCoord() { return MSG_ReadShort() * 0.125f; }
float MSG_ReadAngle() { return MSG_ReadChar() * (360.0f / 256.0f); }
// The short is signed, so angles come back in -180..180: 270 is written as 49152 and read as -90.
float MSG_ReadAngle16() { return MSG_ReadShort() * (360.0f / 65536.0f); }

bool MSG_ReadData(void* out, int length) {
  // A negative length would pass the test in Take and move the cursor backwards.
  if (length < 0) {
    msg_badread = true;
    return false;
  }
  const uint8_t* p = Take(length);
  if (!p) return false;
  if (length) std::memcpy(out, p, static_cast<size_t>(length));
  return true;
}

// --- movement commands ---

void MSG_WriteDeltaUsercmd(sizebuf_t* sb, const usercmd_t* from, const usercmd_t* cmd) {
  // The bits byte tells the reader which fields follow, so the write order below must match
  // MSG_ReadDeltaUsercmd. msec has no bit and is always sent: an unchanged command takes two
  // bytes.
  int bits = 0;
  if (cmd->angles[0] != from->angles[0]) bits |= CM_ANGLE1;
  if (cmd->angles[1] != from->angles[1]) bits |= CM_ANGLE2;
  if (cmd->angles[2] != from->angles[2]) bits |= CM_ANGLE3;
  if (cmd->forwardmove != from->forwardmove) bits |= CM_FORWARD;
  if (cmd->sidemove != from->sidemove) bits |= CM_SIDE;
  if (cmd->upmove != from->upmove) bits |= CM_UP;
  if (cmd->buttons != from->buttons) bits |= CM_BUTTONS;
  if (cmd->impulse != from->impulse) bits |= CM_IMPULSE;

  MSG_WriteByte(sb, bits);
  if (bits & CM_ANGLE1) MSG_WriteAngle16(sb, cmd->angles[0]);
  if (bits & CM_ANGLE2) MSG_WriteAngle16(sb, cmd->angles[1]);
  if (bits & CM_ANGLE3) MSG_WriteAngle16(sb, cmd->angles[2]);
  if (bits & CM_FORWARD) MSG_WriteShort(sb, cmd->forwardmove);
  if (bits & CM_SIDE) MSG_WriteShort(sb, cmd->sidemove);
  if (bits & CM_UP) MSG_WriteShort(sb, cmd->upmove);
  if (bits & CM_BUTTONS) MSG_WriteByte(sb, cmd->buttons);
  if (bits & CM_IMPULSE) MSG_WriteByte(sb, cmd->impulse);
  MSG_WriteByte(sb, cmd->msec);
}

void MSG_ReadDeltaUsercmd(const usercmd_t* from, usercmd_t* move, int protocol_version) {
  *move = *from;
  int bits = MSG_ReadByte();
  if (bits < 0) return;  // bad read: the caller sees msg_badread
  bool old = protocol_version < CM_NEW_LAYOUT_VERSION;

  if (bits & CM_ANGLE1) move->angles[0] = MSG_ReadAngle16();
  // The old layout always carries this angle; there CM_ANGLE2 announces the msec byte at the end
  // instead.
  if (old || (bits & CM_ANGLE2)) move->angles[1] = MSG_ReadAngle16();
  if (bits & CM_ANGLE3) move->angles[2] = MSG_ReadAngle16();
  if (old) {
    // Old moves are one signed byte in units of 8: 50 stands for 400, within -1024..1016.
    if (bits & CM_FORWARD) move->forwardmove = static_cast<int16_t>(MSG_ReadChar() * 8);
    if (bits & CM_SIDE) move->sidemove = static_cast<int16_t>(MSG_ReadChar() * 8);
    if (bits & CM_UP) move->upmove = static_cast<int16_t>(MSG_ReadChar() * 8);
  } else {
    if (bits & CM_FORWARD) move->forwardmove = static_cast<int16_t>(MSG_ReadShort());
    if (bits & CM_SIDE) move->sidemove = static_cast<int16_t>(MSG_ReadShort());
    if (bits & CM_UP) move->upmove = static_cast<int16_t>(MSG_ReadShort());
  }
  // A failed read stores 255 here, so msg_badread must be tested before the command is used.
  if (bits & CM_BUTTONS) move->buttons = static_cast<uint8_t>(MSG_ReadByte());
  if (bits & CM_IMPULSE) move->impulse = static_cast<uint8_t>(MSG_ReadByte());
  // In the old layout with the bit clear, msec keeps the value copied from the base command.
  if (!old || (bits & CM_ANGLE2)) move->msec = static_cast<uint8_t>(MSG_ReadByte());
}
