// Addresses and datagram transport: the network address type and its text
// forms, one UDP socket per side (client, server), and the in-process
// loopback path through which the client and the local server of the same
// program talk with exactly the same calls.
//
// Everything above sees two services: NET_SendPacket (these bytes to this
// address) and NET_GetPacket (the next datagram into net_message, its
// sender into net_from). The loopback queue of each side holds four
// packets; a fifth sent before the receiver reads pushes out the oldest.
#pragma once

#include <cstdint>

#include "core/msg.h"

enum netadrtype_t { NA_INVALID = 0, NA_LOOPBACK = 1, NA_IP = 3 };

// Compared by content (NET_CompareAdr); ip[0] is the first dotted number,
// port is in network byte order.
struct netadr_t {
  netadrtype_t type = NA_INVALID;
  uint8_t ip[4] = {0, 0, 0, 0};
  uint16_t port = 0;
};

enum netsrc_t { NS_CLIENT = 0, NS_SERVER = 1 };

constexpr int PORT_CLIENT = 27001;
constexpr int PORT_SERVER = 27500;
// Largest datagram handled; a received datagram of this size or more is oversize.
constexpr int MAX_BIG_MSGLEN = 8000;
constexpr int MAX_LOOPBACK = 4;

extern netadr_t net_from;
extern uint8_t net_message_buffer[MAX_BIG_MSGLEN];

// Starts the transport from nothing (sockets closed, loopback queues
// empty) and sets net_message up over its buffer.
void NET_Init();
void NET_Shutdown();
// Client socket: 27001, else any free port; fatal when neither binds.
void NET_ClientConfig(bool enable);
// Server socket: the port after -port when non-zero, else 27500; a failure
// only warns (the local game still runs over loopback).
void NET_ServerConfig(bool enable);
// The port NET_ServerConfig binds to (host order).
int NET_ServerPortFromArgs();
// The port a side's socket is bound to (host order), 0 when closed.
int NET_SocketPort(netsrc_t side);

bool NET_GetPacket(netsrc_t side);
void NET_SendPacket(netsrc_t side, int length, const void* data, const netadr_t& to);
// Waits until the server socket is readable or the time passes.
void NET_Sleep(int milliseconds);
// Empties both loopback queues.
void NET_ClearLoopback();

// Text forms. The two AdrToString functions each return a static buffer
// that the next call of the same function overwrites.
bool NET_StringToAdr(const char* text, netadr_t* out);
const char* NET_AdrToString(const netadr_t& adr);
const char* NET_BaseAdrToString(const netadr_t& adr);
bool NET_CompareAdr(const netadr_t& a, const netadr_t& b);
bool NET_CompareBaseAdr(const netadr_t& a, const netadr_t& b);
bool NET_IsLocalAddress(const netadr_t& adr);

// Port helpers (host order in, network order stored).
int NET_AdrPort(const netadr_t& adr);
void NET_SetAdrPort(netadr_t* adr, int port);
netadr_t NET_LoopbackAdr();
