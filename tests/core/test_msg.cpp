/*
 * Checks the bytes that the message writers produce, then reads the same bytes back. Writers take
 * a sizebuf_t, while readers take no buffer and work on the global net_message, with msg_badread
 * and the read count as further shared state. A small fixture lays both buffers over one array;
 * its Read() must come after the last write and before the first read. The other tests cover reads
 * past the end, string limits, buffer overflow, and player commands sent as differences, in the
 * current layout and that of version 26.
 */
#include "core/msg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// A message buffer that the readers read back after the writers wrote it.
struct Wire {
  // Both buffers refer to this array, so a Wire must stay where it was built and outlive its
  // reads. Building another Wire points net_message at the new one.
  uint8_t data[4096];
  sizebuf_t sb;
  Wire() {
    SZ_Init(&sb, data, sizeof data);
    SZ_Init(&net_message, data, sizeof data);
  }
  void Read() {
    // Only the written length is handed over, since the bytes are already shared. It bounds the
    // readers: without it they would see an empty message.
    net_message.cursize = sb.cursize;
    MSG_BeginReading();
  }
  std::vector<uint8_t> Bytes() const { return {data, data + sb.cursize}; }
};

TEST(Msg, FieldEncodingsOfAwkwardValues) {
  struct Case {
    const char* what;
    std::function<void(sizebuf_t*)> write;
    std::vector<uint8_t> bytes;
    std::function<float()> read;
    float expect;
  };
  // Coords are eighths cut towards zero: 1.99 * 8 = 15.92 is sent as 15 and reads back as 1.875,
  // and -1.99 likewise gives -1.875. Byte angles are rounded to 256 steps a turn: 359 is 255.29
  // steps and sends 255, while 359.5 is 255.64 and wraps to 0. Angles are read as signed, so 255
  // comes back as -1.40625 and 180 as -180.
  std::vector<Case> cases = {
      {"coord 1.99", [](sizebuf_t* s) { MSG_WriteCoord(s, 1.99f); }, {0x0F, 0x00}, MSG_ReadCoord, 1.875f},
      {"coord -1.99", [](sizebuf_t* s) { MSG_WriteCoord(s, -1.99f); }, {0xF1, 0xFF}, MSG_ReadCoord, -1.875f},
      {"coord -4096", [](sizebuf_t* s) { MSG_WriteCoord(s, -4096); }, {0x00, 0x80}, MSG_ReadCoord, -4096},
      {"angle 90", [](sizebuf_t* s) { MSG_WriteAngle(s, 90); }, {64}, MSG_ReadAngle, 90},
      {"angle -90", [](sizebuf_t* s) { MSG_WriteAngle(s, -90); }, {192}, MSG_ReadAngle, -90},
      {"angle 359", [](sizebuf_t* s) { MSG_WriteAngle(s, 359); }, {255}, MSG_ReadAngle, -1.40625f},
      {"angle 359.5 wraps", [](sizebuf_t* s) { MSG_WriteAngle(s, 359.5f); }, {0}, MSG_ReadAngle, 0},
      {"angle16 180", [](sizebuf_t* s) { MSG_WriteAngle16(s, 180); }, {0x00, 0x80}, MSG_ReadAngle16, -180},
      {"angle16 -90", [](sizebuf_t* s) { MSG_WriteAngle16(s, -90); }, {0x00, 0xC0}, MSG_ReadAngle16, -90},
      {"short -2", [](sizebuf_t* s) { MSG_WriteShort(s, -2); }, {0xFE, 0xFF}, [] { return float(MSG_ReadShort()); }, -2},
      {"short keeps low 16 bits", [](sizebuf_t* s) { MSG_WriteShort(s, 0x12345); }, {0x45, 0x23},
       [] { return float(MSG_ReadShort()); }, 0x2345},
      {"byte 200", [](sizebuf_t* s) { MSG_WriteByte(s, 200); }, {200}, [] { return float(MSG_ReadByte()); }, 200},
      {"char 200 reads signed", [](sizebuf_t* s) { MSG_WriteChar(s, 200); }, {200},
       [] { return float(MSG_ReadChar()); }, -56},
      {"long", [](sizebuf_t* s) { MSG_WriteLong(s, -123456789); }, {0xEB, 0x32, 0xA4, 0xF8},
       [] { return float(MSG_ReadLong()); }, -123456789.0f},
      {"float", [](sizebuf_t* s) { MSG_WriteFloat(s, 1.5f); }, {0x00, 0x00, 0xC0, 0x3F}, MSG_ReadFloat, 1.5f},
  };
  for (const auto& c : cases) {
    Wire w;
    c.write(&w.sb);
    // The raw bytes are compared before reading, because a change made alike in writer and reader
    // would still round-trip but break the format. For the long this is also the exact check, as a
    // float cannot hold -123456789 precisely.
    EXPECT_EQ(w.Bytes(), c.bytes) << c.what;
    w.Read();
    EXPECT_FLOAT_EQ(c.read(), c.expect) << c.what;
    EXPECT_FALSE(msg_badread) << c.what;
    EXPECT_EQ(MSG_GetReadCount(), static_cast<int>(c.bytes.size())) << c.what;
  }
}

TEST(Msg, ReadingPastTheEndSetsBadReadAndKeepsTheCursor) {
  struct Case {
    const char* what;
    std::function<float()> read;
    float bad;
  };
  // A failed read yields a raw -1, which then passes through the usual scaling: -1/8 for a coord,
  // -360/256 for an angle. These are also legal values, so only msg_badread tells a failure from
  // real data.
  std::vector<Case> cases = {
      {"char", [] { return float(MSG_ReadChar()); }, -1},
      {"byte", [] { return float(MSG_ReadByte()); }, -1},
      {"short", [] { return float(MSG_ReadShort()); }, -1},
      {"long", [] { return float(MSG_ReadLong()); }, -1},
      {"float", MSG_ReadFloat, -1},
      {"coord", MSG_ReadCoord, -0.125f},
      {"angle", MSG_ReadAngle, -1.40625f},
      {"angle16", MSG_ReadAngle16, -360.0f / 65536},
  };
  for (const auto& c : cases) {
    Wire w;
    MSG_WriteByte(&w.sb, 7);  // one byte: enough for char and byte once
    w.Read();
    MSG_ReadByte();
    EXPECT_FLOAT_EQ(c.read(), c.bad) << c.what;
    EXPECT_TRUE(msg_badread) << c.what;
    EXPECT_EQ(MSG_GetReadCount(), 1) << c.what;
  }
  // A short with only one byte left fails without consuming it.
  Wire w;
  MSG_WriteByte(&w.sb, 7);
  w.Read();
  EXPECT_EQ(MSG_ReadShort(), -1);
  EXPECT_EQ(MSG_GetReadCount(), 0);
  // Restarting the read also clears the error flag, so one bad message does not taint the next.
  MSG_BeginReading();
  EXPECT_FALSE(msg_badread);
}

TEST(Msg, StringsAndTheirBounds) {
  {
    Wire w;
    MSG_WriteString(&w.sb, "hello");
    MSG_WriteString(&w.sb, nullptr);
    // "hello" takes 6 bytes with its terminator; a null pointer is written as an empty string, one
    // byte more.
    EXPECT_EQ(w.sb.cursize, 7);
    w.Read();
    EXPECT_STREQ(MSG_ReadString(), "hello");
    EXPECT_STREQ(MSG_ReadString(), "");
    EXPECT_FALSE(msg_badread);
  }
  {
    // The byte 255 is consumed and not stored.
    Wire w;
    // The literal is split because a hex escape would otherwise take the letters c and d as
    // further digits. The length 6 includes the terminator.
    SZ_Write(&w.sb, "ab\xff" "cd", 6);
    w.Read();
    EXPECT_STREQ(MSG_ReadString(), "abcd");
  }
  {
    // No terminator at the end of the message: what is there, and badread.
    Wire w;
    SZ_Write(&w.sb, "tail", 4);
    w.Read();
    EXPECT_STREQ(MSG_ReadString(), "tail");
    EXPECT_TRUE(msg_badread);
  }
  {
    // 2048 characters: the first 2047 are read, the next read continues in the string.
    Wire w;
    std::string big(2047, 'x');
    big += 'y';
    MSG_WriteString(&w.sb, big.c_str());
    w.Read();
    EXPECT_EQ(std::string(MSG_ReadString()), std::string(2047, 'x'));
    // The count stops at 2047, so the character that did not fit stays unread. Code that expects
    // one field per read would be out of step after such a string.
    EXPECT_EQ(MSG_GetReadCount(), 2047);
    EXPECT_STREQ(MSG_ReadString(), "y");
    EXPECT_FALSE(msg_badread);
  }
  {
    Wire w;
    // The 8 bytes include the terminator. The newline ends the first line and is consumed, and the
    // terminator ends the second.
    SZ_Write(&w.sb, "one\ntwo", 8);
    w.Read();
    EXPECT_STREQ(MSG_ReadStringLine(), "one");
    EXPECT_STREQ(MSG_ReadStringLine(), "two");
  }
}

TEST(Msg, PrintJoinsStringsAndOverflowEmptiesAnAllowingBuffer) {
  uint8_t data[16];
  sizebuf_t sb;
  SZ_Init(&sb, data, sizeof data);
  SZ_Print(&sb, "ab");
  SZ_Print(&sb, "cd");
  // The second print overwrites the first one's terminator: 3 bytes, less 1, plus 3 makes 5.
  ASSERT_EQ(sb.cursize, 5);
  EXPECT_EQ(std::memcmp(data, "abcd", 5), 0);

  sb.allowoverflow = true;
  SZ_Write(&sb, "0123456789", 10);  // 15 of 16 used
  EXPECT_TRUE(sb.overflowed == false);
  uint8_t* p = SZ_GetSpace(&sb, 4);  // does not fit: emptied, lands at the start
  EXPECT_TRUE(sb.overflowed);
  EXPECT_EQ(p, data);
  EXPECT_EQ(sb.cursize, 4);

  // A joining print that overflows must not write before the buffer: the
  // text starts at 0 with its own terminator.
  SZ_Clear(&sb);
  SZ_Write(&sb, "0123456789abcd", 15);  // ends with the terminator
  std::memset(data + 15, 0x55, 1);
  // Joining places text one byte before the newly granted space, over the old terminator. Here 15
  // bytes are used and the text does not fit in 16, so the buffer is emptied and that byte would
  // lie before the array.
  SZ_Print(&sb, "xyz");
  EXPECT_TRUE(sb.overflowed);
  EXPECT_EQ(sb.cursize, 4);
  EXPECT_EQ(std::memcmp(data, "xyz", 4), 0);
}

TEST(MsgDeathTest, OverflowWithoutPermissionIsFatal) {
  // The statement runs in a child process, so its exit does not end the test run. 3 + 2 bytes
  // exceed the 4 available, and a fresh buffer does not allow overflow.
  EXPECT_EXIT(
      {
        uint8_t data[4];
        sizebuf_t sb;
        SZ_Init(&sb, data, sizeof data);
        SZ_GetSpace(&sb, 3);
        SZ_GetSpace(&sb, 2);
      },
      testing::ExitedWithCode(1), "SZ_GetSpace: overflow without allowoverflow set \\(4\\)");
  // Permission to overflow does not help here: even an emptied buffer of 4 cannot hold 5.
  EXPECT_EXIT(
      {
        uint8_t data[4];
        sizebuf_t sb;
        SZ_Init(&sb, data, sizeof data);
        sb.allowoverflow = true;
        SZ_GetSpace(&sb, 5);
      },
      testing::ExitedWithCode(1), "SZ_GetSpace: 5 is > full buffer size");
}

TEST(Msg, UsercmdDeltaForms) {
  usercmd_t zero;
  {
    // Identical to the reference: the bits byte and msec.
    Wire w;
    usercmd_t c;
    c.msec = 13;
    usercmd_t from = c;
    MSG_WriteDeltaUsercmd(&w.sb, &from, &c);
    EXPECT_EQ(w.Bytes(), (std::vector<uint8_t>{0, 13}));
  }
  {
    // Only yaw changed: CM_ANGLE2, angle16 yaw, msec.
    Wire w;
    usercmd_t c;
    c.angles[1] = 90;
    c.msec = 20;
    MSG_WriteDeltaUsercmd(&w.sb, &zero, &c);
    // The yaw is 90 * 65536 / 360 = 16384, or 0x4000, sent low byte first.
    EXPECT_EQ(w.Bytes(), (std::vector<uint8_t>{0x80, 0x00, 0x40, 20}));
  }
  {
    // A chain of commands round-trips field by field.
    usercmd_t cmds[4];
    cmds[0].msec = 10;
    cmds[0].angles[0] = 45;
    cmds[1] = cmds[0];
    cmds[1].forwardmove = -400;
    cmds[1].sidemove = 350;
    cmds[1].buttons = 3;
    cmds[2] = cmds[1];
    cmds[2].upmove = 200;
    cmds[2].impulse = 7;
    cmds[2].angles[2] = -10.546875f;  // a whole number of angle16 steps
    cmds[3] = cmds[2];
    cmds[3].angles[1] = 270;  // reads back as -90
    Wire w;
    // Each command is coded against the one before it and the first against zero. The reader has
    // to follow the same chain from its own results, since a field without its bit is taken from
    // the reference.
    for (int i = 0; i < 4; ++i) MSG_WriteDeltaUsercmd(&w.sb, i ? &cmds[i - 1] : &zero, &cmds[i]);
    w.Read();
    usercmd_t got[4];
    for (int i = 0; i < 4; ++i) MSG_ReadDeltaUsercmd(i ? &got[i - 1] : &zero, &got[i], 28);
    EXPECT_FALSE(msg_badread);
    EXPECT_EQ(MSG_GetReadCount(), w.sb.cursize);
    // The last command is left out because its yaw of 270 comes back as the equal angle -90, which
    // is checked on its own.
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(got[i].msec, cmds[i].msec);
      EXPECT_EQ(got[i].forwardmove, cmds[i].forwardmove);
      EXPECT_EQ(got[i].sidemove, cmds[i].sidemove);
      EXPECT_EQ(got[i].upmove, cmds[i].upmove);
      EXPECT_EQ(got[i].buttons, cmds[i].buttons);
      EXPECT_EQ(got[i].impulse, cmds[i].impulse);
      for (int j = 0; j < 3; ++j) EXPECT_FLOAT_EQ(got[i].angles[j], cmds[i].angles[j]) << i << " " << j;
    }
    EXPECT_FLOAT_EQ(got[3].angles[1], -90);
  }
}

TEST(Msg, OldUsercmdLayoutOfEarlyDemos) {
  // Version 26: yaw always present, 0x80 announces msec, moves are bytes x 8.
  Wire w;
  MSG_WriteByte(&w.sb, CM_FORWARD | CM_ANGLE2);
  MSG_WriteAngle16(&w.sb, 90);
  MSG_WriteChar(&w.sb, -5);
  MSG_WriteByte(&w.sb, 33);
  MSG_WriteByte(&w.sb, CM_SIDE);  // second command: no msec, yaw still there
  MSG_WriteAngle16(&w.sb, 180);
  MSG_WriteChar(&w.sb, 2);
  w.Read();
  usercmd_t zero, a, b;
  // A reference msec other than 0 or 33 shows that the first command's value really comes from the
  // message.
  zero.msec = 9;
  MSG_ReadDeltaUsercmd(&zero, &a, 26);
  MSG_ReadDeltaUsercmd(&a, &b, 26);
  EXPECT_FALSE(msg_badread);
  EXPECT_FLOAT_EQ(a.angles[1], 90);
  EXPECT_EQ(a.forwardmove, -40);
  EXPECT_EQ(a.msec, 33);
  EXPECT_FLOAT_EQ(b.angles[1], -180);
  EXPECT_EQ(b.sidemove, 16);
  EXPECT_EQ(b.forwardmove, -40);
  // Without the msec bit the value is inherited from the first command, as is the forward move of
  // -5 * 8 = -40.
  EXPECT_EQ(b.msec, 33);
}

}  // namespace
