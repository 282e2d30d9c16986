// A message buffer for tests: written like any outgoing message, then
// read back through net_message as the parsers read a datagram.
#pragma once

#include <cstdint>
#include <vector>

#include "core/msg.h"
#include "net/protocol.h"

struct Wire {
  uint8_t data[MAX_BIG_MSGLEN];
  sizebuf_t sb;
  Wire() { SZ_Init(&sb, data, sizeof data); }
  void Read() {
    SZ_Init(&net_message, data, sizeof data);
    net_message.cursize = sb.cursize;
    MSG_BeginReading();
  }
  std::vector<uint8_t> Bytes() const { return {data, data + sb.cursize}; }
};
