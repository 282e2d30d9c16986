// Addresses, the UDP sockets of both sides and the loopback queues.
#include "net/net.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "core/sys.h"
#include "platform/udp.h"

// Gives client and server one packet interface over UDP sockets and in-process queues. A send
// picks its route by the type of the address; a receive tries the side's loopback queue first,
// then polls its socket. The packet lands in the shared net_message and its sender in net_from, so
// each one must be handled before the next is fetched. NET_Init has to run first, because it
// attaches the buffer; the two config functions then open and close each side's socket.
netadr_t net_from;
uint8_t net_message_buffer[MAX_BIG_MSGLEN];

namespace {

struct loopmsg_t {
  uint8_t data[MAX_BIG_MSGLEN];
  int datalen;
};

// The counters keep running and are masked only when a slot is picked, so send - get is the number
// of packets waiting. The mask needs MAX_LOOPBACK to be a power of two.
struct loopback_t {
  loopmsg_t msgs[MAX_LOOPBACK];
  int get, send;
};

// Indexed by the side that receives.
loopback_t loopbacks[2];
udp_socket_t sockets[2];

// The port is converted to host order here and back in FromUdp; a netadr_t keeps it in network
// order.
udp_addr_t ToUdp(const netadr_t& a) {
  udp_addr_t u;
  std::memcpy(u.ip, a.ip, 4);
  u.port = static_cast<uint16_t>(NET_AdrPort(a));
  return u;
}

netadr_t FromUdp(const udp_addr_t& u) {
  netadr_t a;
  a.type = NA_IP;
  std::memcpy(a.ip, u.ip, 4);
  NET_SetAdrPort(&a, u.port);
  return a;
}

// The address after -ip, or null.
const char* BindAddressText() {
  // A trailing -ip without a value counts as absent.
  int i = COM_CheckParm("-ip");
  if (i && i + 1 < COM_ArgCount()) return COM_ArgAt(i + 1);
  return nullptr;
}

// Opens a socket on port (host order) at the -ip interface, or on all of
// them when there is no -ip; a closed socket when it cannot be bound.
udp_socket_t UDP_OpenSocket(int port) {
  uint8_t ip[4];
  const uint8_t* bind_ip = nullptr;
  if (const char* text = BindAddressText()) {
    // A mistyped address must not widen the socket to every interface: it
    // fails as a bind to that address would, and the caller reacts as usual.
    if (!Plat_ParseIPv4(text, ip)) {
      Com_Print("UDP_OpenSocket: -ip %s is not an IPv4 address\n", text);
      return udp_socket_t();
    }
    bind_ip = ip;
    Com_Print("Binding to IP Interface Address of %s\n", text);
  }
  udp_open_error_t err;
  int os_error;
  udp_socket_t sock = Plat_UdpOpen(bind_ip, static_cast<uint16_t>(port), &err, &os_error);
  // Failing to create the socket or make it non-blocking is fatal. A failed bind is not, so
  // callers can try another port or carry on.
  if (err == udp_open_error_t::socket) Sys_Error("UDP_OpenSocket: socket:");
  if (err == udp_open_error_t::nonblock) Sys_Error("UDP_OpenSocket: ioctl FIONBIO:");
  return sock;
}

void NET_SendLoopPacket(netsrc_t side, int length, const void* data) {
  // A packet goes into the other side's queue; the xor relies on the sides being 0 and 1.
  loopback_t& loop = loopbacks[side ^ 1];
  if (length > MAX_BIG_MSGLEN) Sys_Error("NET_SendLoopPacket: length > MAX_BIG_MSGLEN");
  if (length < 0) length = 0;
  loopmsg_t& m = loop.msgs[loop.send & (MAX_LOOPBACK - 1)];
  // There is no test for a full queue: the oldest packet is overwritten, and NET_GetLoopPacket
  // allows for that.
  loop.send++;
  if (length) std::memcpy(m.data, data, static_cast<size_t>(length));
  m.datalen = length;
}

bool NET_GetLoopPacket(netsrc_t side) {
  loopback_t& loop = loopbacks[side];
  // If the sender got more than a whole ring ahead, the oldest packets are gone, so reading
  // resumes at the oldest one still held.
  if (loop.send - loop.get > MAX_LOOPBACK) loop.get = loop.send - MAX_LOOPBACK;
  if (loop.get >= loop.send) return false;
  loopmsg_t& m = loop.msgs[loop.get & (MAX_LOOPBACK - 1)];
  loop.get++;
  std::memcpy(net_message.data, m.data, static_cast<size_t>(m.datalen));
  net_message.cursize = m.datalen;
  net_from = NET_LoopbackAdr();
  // An empty loopback packet still counts as received, unlike an empty datagram.
  return true;
}

}  // namespace

// The outer cast keeps ports above 32767 positive: 40000 would otherwise come out as -25536.
int NET_AdrPort(const netadr_t& adr) { return static_cast<uint16_t>(BigShort(static_cast<int16_t>(adr.port))); }

void NET_SetAdrPort(netadr_t* adr, int port) {
  adr->port = static_cast<uint16_t>(BigShort(static_cast<int16_t>(static_cast<uint16_t>(port))));
}

netadr_t NET_LoopbackAdr() {
  netadr_t a;
  a.type = NA_LOOPBACK;
  return a;
}

void NET_Init() {
  // POSIX sockets need no start-up; the message is part of the start-up log.
  // The transport starts from nothing: no socket open, both queues empty.
  NET_Shutdown();
  NET_ClearLoopback();
  // The buffer is as large as a loopback slot, so NET_GetLoopPacket can copy any queued packet
  // whole.
  SZ_Init(&net_message, net_message_buffer, sizeof net_message_buffer);
  Com_Print("Winsock initialized.\n");
}

void NET_Shutdown() {
  sockets[NS_CLIENT].Close();
  sockets[NS_SERVER].Close();
}

void NET_ClientConfig(bool enable) {
  if (!enable) {
    sockets[NS_CLIENT].Close();
    return;
  }
  // Enabling twice keeps the open socket and its port.
  if (sockets[NS_CLIENT].IsOpen()) return;
  sockets[NS_CLIENT] = UDP_OpenSocket(PORT_CLIENT);
  // Port 0 lets the system choose, so a client can start even when the usual port is taken.
  if (!sockets[NS_CLIENT].IsOpen()) sockets[NS_CLIENT] = UDP_OpenSocket(0);
  if (!sockets[NS_CLIENT].IsOpen()) Sys_Error("Couldn't allocate client socket");
}

int NET_ServerPortFromArgs() {
  int i = COM_CheckParm("-port");
  if (i && i + 1 < COM_ArgCount()) {
    int port = std::atoi(COM_ArgAt(i + 1));
    // Text that is not a number reads as 0 and falls through to the default port, as does anything
    // above 65535.
    if (port > 0 && port < 65536) return port;
  }
  return PORT_SERVER;
}

void NET_ServerConfig(bool enable) {
  if (!enable) {
    sockets[NS_SERVER].Close();
    return;
  }
  if (sockets[NS_SERVER].IsOpen()) return;
  sockets[NS_SERVER] = UDP_OpenSocket(NET_ServerPortFromArgs());
  // Only a warning, with no second port tried: the server can still exchange loopback packets
  // without a socket.
  if (!sockets[NS_SERVER].IsOpen()) Com_Print("WARNING: Couldn't allocate server socket.\n");
}

int NET_SocketPort(netsrc_t side) { return Plat_UdpLocalPort(sockets[side]); }

void NET_ClearLoopback() {
  // Equal counters mean an empty queue; the old data may stay in the slots.
  loopbacks[0].get = loopbacks[0].send = 0;
  loopbacks[1].get = loopbacks[1].send = 0;
}

bool NET_GetPacket(netsrc_t side) {
  if (NET_GetLoopPacket(side)) return true;
  const udp_socket_t& sock = sockets[side];
  if (!sock.IsOpen()) return false;

  udp_addr_t from;
  int length = 0, os_error = 0;
  udp_status_t st = Plat_UdpRecv(sock, net_message.data, net_message.maxsize, &from, &length, &os_error);
  // Set only on success, so after a failed receive net_from still names the previous sender.
  if (st == udp_status_t::ok) net_from = FromUdp(from);
  switch (st) {
    case udp_status_t::ok:
      break;
    case udp_status_t::would_block:
      return false;
    case udp_status_t::conn_refused:
      Com_DevPrint("NET_GetPacket: Error 10054 from %s\n", NET_AdrToString(net_from));
      return false;
    case udp_status_t::addr_not_avail:
    case udp_status_t::error:
      Sys_Error("NET_GetPacket: %s", Plat_ErrorString(os_error));
  }
  // The kernel cuts datagrams to the buffer without saying so; the true
  // length tells the two oversize cases apart.
  if (length > net_message.maxsize) {
    Com_Print("Warning:  Oversize packet from %s\n", NET_AdrToString(net_from));
    return false;
  }
  // A datagram that exactly fills the buffer is refused too, so the longest one accepted is a byte
  // shorter.
  if (length == MAX_BIG_MSGLEN) {
    Com_Print("Oversize packet from %s\n", NET_AdrToString(net_from));
    return false;
  }
  net_message.cursize = length;
  // An empty datagram is consumed but reported as no packet.
  return length != 0;
}

void NET_SendPacket(netsrc_t side, int length, const void* data, const netadr_t& to) {
  // Sending to an unset address is silently ignored.
  if (to.type == NA_INVALID) return;
  if (to.type == NA_LOOPBACK) {
    NET_SendLoopPacket(side, length, data);
    return;
  }
  const udp_socket_t& sock = sockets[side];
  if (!sock.IsOpen()) return;
  int os_error = 0;
  switch (Plat_UdpSend(sock, data, length, ToUdp(to), &os_error)) {
    case udp_status_t::ok:
    // A packet the system cannot take right now is dropped without a message and not retried.
    case udp_status_t::would_block:
      break;
    case udp_status_t::addr_not_avail:
      Com_DevPrint("NET_SendPacket Warning: %i\n", os_error);
      break;
    case udp_status_t::conn_refused:
    case udp_status_t::error:
      Com_Print("NET_SendPacket ERROR: %i\n", os_error);
      break;
  }
}

void NET_Sleep(int milliseconds) { Plat_UdpWait(sockets[NS_SERVER], milliseconds); }

bool NET_StringToAdr(const char* text, netadr_t* out) {
  *out = netadr_t{};
  // Needs no lookup and no port; the output was reset beforehand.
  if (std::strcmp(text, "local") == 0) {
    out->type = NA_LOOPBACK;
    return true;
  }
  char copy[128];
  Str_Copy(copy, text);
  int port = 0;
  // The host ends at the first colon and the port starts after the last. Without a colon the port
  // stays 0.
  if (char* first = std::strchr(copy, ':')) {
    const char* last = std::strrchr(copy, ':');
    long p = std::strtol(last + 1, nullptr, 10);
    // Keeps the low 16 bits, so 65537 becomes port 1.
    port = static_cast<int>(static_cast<unsigned long>(p) & 0xFFFF);
    *first = 0;
  }
  uint8_t ip[4];
  // A leading digit means a dotted address, so a host name that starts with a digit is not looked
  // up.
  if (copy[0] >= '0' && copy[0] <= '9') {
    if (!Plat_ParseIPv4(copy, ip)) return false;
  } else if (!Plat_ResolveIPv4(copy, ip)) {
    return false;
  }
  out->type = NA_IP;
  std::memcpy(out->ip, ip, 4);
  NET_SetAdrPort(out, port);
  return true;
}

const char* NET_AdrToString(const netadr_t& adr) {
  // Each call overwrites the same buffer, so print or copy the result before converting another
  // address.
  static char s[64];
  if (adr.type == NA_INVALID) return "null";
  if (adr.type == NA_LOOPBACK) return "loopback";
  std::snprintf(s, sizeof s, "%i.%i.%i.%i:%i", adr.ip[0], adr.ip[1], adr.ip[2], adr.ip[3], NET_AdrPort(adr));
  return s;
}

const char* NET_BaseAdrToString(const netadr_t& adr) {
  static char s[64];
  if (adr.type == NA_INVALID) return "null";
  if (adr.type == NA_LOOPBACK) return "loopback";
  std::snprintf(s, sizeof s, "%i.%i.%i.%i", adr.ip[0], adr.ip[1], adr.ip[2], adr.ip[3]);
  return s;
}

bool NET_CompareAdr(const netadr_t& a, const netadr_t& b) {
  if (a.type != b.type) return false;
  // Loopback addresses are equal whatever their ip and port hold.
  if (a.type == NA_LOOPBACK) return true;
  return std::memcmp(a.ip, b.ip, 4) == 0 && a.port == b.port;
}

// Ignores the port, so two programs on the same host match.
bool NET_CompareBaseAdr(const netadr_t& a, const netadr_t& b) {
  if (a.type != b.type) return false;
  if (a.type == NA_LOOPBACK) return true;
  return std::memcmp(a.ip, b.ip, 4) == 0;
}

bool NET_IsLocalAddress(const netadr_t& adr) {
  return adr.type == NA_IP && adr.ip[0] == 127 && adr.ip[1] == 0 && adr.ip[2] == 0 && adr.ip[3] == 1;
}
