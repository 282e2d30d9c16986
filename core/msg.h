// Message buffers and field encodings: the bounded byte buffer every
// network message, demo record and server message queue is built in, the
// little-endian writers of every protocol field, and the readers that parse
// the global message `net_message` through one cursor.
//
// Writers never pass a buffer's maxsize: a buffer that allows overflow is
// emptied and flagged instead, one that does not ends the program. Readers
// never pass cursize: a read that would sets msg_badread, leaves the cursor
// where it was and returns the field's bad-read value.
#pragma once

#include <cstdint>

// --- bounded buffer ---

struct sizebuf_t {
  bool allowoverflow = false;  // overflow empties the buffer instead of being fatal
  bool overflowed = false;     // a write did not fit; the owner checks this
  uint8_t* data = nullptr;     // storage, not owned
  int maxsize = 0;
  int cursize = 0;
};

void SZ_Init(sizebuf_t* buf, uint8_t* data, int size);
void SZ_Clear(sizebuf_t* buf);
// Reserves length bytes at the end and returns them (see the overflow rules above).
uint8_t* SZ_GetSpace(sizebuf_t* buf, int length);
void SZ_Write(sizebuf_t* buf, const void* data, int length);
// Appends text so that consecutive prints form one zero-terminated string.
void SZ_Print(sizebuf_t* buf, const char* text);

// --- byte order ---

int16_t BigShort(int16_t v);
int32_t BigLong(int32_t v);
int16_t LittleShort(int16_t v);
int32_t LittleLong(int32_t v);
float LittleFloat(float v);

// --- writers ---

void MSG_WriteChar(sizebuf_t* sb, int c);
void MSG_WriteByte(sizebuf_t* sb, int c);
void MSG_WriteShort(sizebuf_t* sb, int c);
void MSG_WriteLong(sizebuf_t* sb, int c);
void MSG_WriteFloat(sizebuf_t* sb, float f);
// A null string is written as a single 0.
void MSG_WriteString(sizebuf_t* sb, const char* s);
void MSG_WriteCoord(sizebuf_t* sb, float f);
void MSG_WriteAngle(sizebuf_t* sb, float f);
void MSG_WriteAngle16(sizebuf_t* sb, float f);

// The packed forms inside entity states: eighths of a unit, angle bytes.
int MSG_PackCoord(float f);   // value * 8 truncated, low 16 bits as a signed short
int MSG_PackAngle(float f);   // angle byte, 0..255
float MSG_UnpackCoord(int c);
float MSG_UnpackAngle(int a);

// --- the message being read ---

constexpr int MAX_MSG_STRING = 2048;  // strings read hold at most 2047 characters

extern sizebuf_t net_message;
extern int msg_readcount;
extern bool msg_badread;

void MSG_BeginReading();
int MSG_GetReadCount();
int MSG_ReadChar();
int MSG_ReadByte();
int MSG_ReadShort();
int MSG_ReadLong();
float MSG_ReadFloat();
// Both return a static buffer that the next call of the same function overwrites.
char* MSG_ReadString();
char* MSG_ReadStringLine();  // also stops at (and consumes) a newline
float MSG_ReadCoord();
float MSG_ReadAngle();
float MSG_ReadAngle16();
// Copies length bytes; false (with msg_badread set, nothing copied) when
// fewer remain.
bool MSG_ReadData(void* out, int length);
// Bytes left after the cursor.
int MSG_Remaining();

// --- movement commands ---

struct usercmd_t {
  uint8_t msec = 0;
  float angles[3] = {0, 0, 0};
  int16_t forwardmove = 0;
  int16_t sidemove = 0;
  int16_t upmove = 0;
  uint8_t buttons = 0;
  uint8_t impulse = 0;
};

constexpr int CM_ANGLE1 = 0x01;
constexpr int CM_ANGLE3 = 0x02;
constexpr int CM_FORWARD = 0x04;
constexpr int CM_SIDE = 0x08;
constexpr int CM_UP = 0x10;
constexpr int CM_BUTTONS = 0x20;
constexpr int CM_IMPULSE = 0x40;
constexpr int CM_ANGLE2 = 0x80;
// Protocol versions below this one (old demos) use the old command layout.
constexpr int CM_NEW_LAYOUT_VERSION = 27;

void MSG_WriteDeltaUsercmd(sizebuf_t* sb, const usercmd_t* from, const usercmd_t* cmd);
void MSG_ReadDeltaUsercmd(const usercmd_t* from, usercmd_t* move, int protocol_version);
