// Addresses, loopback queues and the UDP sockets (127.0.0.1 only, ports
// chosen free at run time).
#include "net/net.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "platform/udp.h"
#include "tests/support/testsupport.h"

using testsupport::Prints;

namespace {

const uint8_t LOCALHOST[4] = {127, 0, 0, 1};

// Binding port 0 makes the system pick an unused port, which is then read back from the socket.
// Callers bind that number again themselves, so the socket opened here must not outlive the call.
int FreePort() {
  udp_open_error_t err;
  int os;
  udp_socket_t s = Plat_UdpOpen(LOCALHOST, 0, &err, &os);
  return Plat_UdpLocalPort(s);
}

netadr_t Local(int port) {
  netadr_t a;
  a.type = NA_IP;
  std::memcpy(a.ip, LOCALHOST, 4);
  // The port field is kept in network byte order, so it goes through the setter and is not
  // assigned directly.
  NET_SetAdrPort(&a, port);
  return a;
}

// Sockets bound to 127.0.0.1; the server on a free port.
int StartSockets() {
  // The port has to be known before CoreInit, because it reaches the server through the command
  // line.
  int port = FreePort();
  testsupport::CoreInit({"", "-ip", "127.0.0.1", "-port", std::to_string(port)});
  NET_Init();
  NET_ServerConfig(true);
  NET_ClientConfig(true);
  return port;
}

// Polls a side for a while; true when a packet arrived.
bool WaitPacket(netsrc_t side) {
  // UDP delivery is not immediate even on localhost, so an empty poll proves nothing yet. On
  // success net_message and net_from hold the packet for the caller to inspect; after 2000 empty
  // polls the wait gives up.
  for (int i = 0; i < 2000; ++i) {
    if (NET_GetPacket(side)) return true;
    Plat_UdpWait(udp_socket_t(), 1);
  }
  return false;
}

TEST(NetAddress, TextForms) {
  testsupport::CoreInit();
  netadr_t a;
  ASSERT_TRUE(NET_StringToAdr("local", &a));
  EXPECT_EQ(a.type, NA_LOOPBACK);
  EXPECT_STREQ(NET_AdrToString(a), "loopback");

  ASSERT_TRUE(NET_StringToAdr("127.0.0.1:27500", &a));
  EXPECT_EQ(a.type, NA_IP);
  EXPECT_EQ(a.ip[0], 127);
  EXPECT_EQ(a.ip[3], 1);
  EXPECT_EQ(NET_AdrPort(a), 27500);
  // The bytes in memory are 6B 6C, which a little-endian machine reads back as 0x6C6B. The
  // expected constant holds only on such machines.
  EXPECT_EQ(a.port, 0x6C6B);  // network order: 27500 = 0x6B6C

  ASSERT_TRUE(NET_StringToAdr("1.2.3.4", &a));
  // Without a port in the text the result is port 0, not a default one.
  EXPECT_EQ(NET_AdrPort(a), 0);
  ASSERT_TRUE(NET_StringToAdr("10.0.0.1:27500", &a));
  EXPECT_STREQ(NET_AdrToString(a), "10.0.0.1:27500");
  EXPECT_STREQ(NET_BaseAdrToString(a), "10.0.0.1");

  // A name is resolved (the hosts file knows localhost without a network).
  ASSERT_TRUE(NET_StringToAdr("localhost:26000", &a));
  EXPECT_EQ(a.ip[0], 127);
  EXPECT_EQ(NET_AdrPort(a), 26000);

  // 300 does not fit an address byte, so the parse must fail and not wrap to 44.
  EXPECT_FALSE(NET_StringToAdr("300.1.1.1:5", &a));
  EXPECT_STREQ(NET_AdrToString(netadr_t{}), "null");
}

TEST(NetAddress, Comparisons) {
  netadr_t a = Local(1000), b = Local(1001), l1, l2;
  l1.type = l2.type = NA_LOOPBACK;
  // Loopback addresses compare equal whatever their port fields hold, hence the odd value on just
  // one of them.
  l2.port = 77;
  EXPECT_TRUE(NET_CompareAdr(a, Local(1000)));
  EXPECT_FALSE(NET_CompareAdr(a, b));
  EXPECT_TRUE(NET_CompareBaseAdr(a, b));
  EXPECT_TRUE(NET_CompareAdr(l1, l2));
  EXPECT_FALSE(NET_CompareAdr(l1, a));
  EXPECT_TRUE(NET_IsLocalAddress(a));
  netadr_t other = a;
  other.ip[3] = 2;
  EXPECT_FALSE(NET_IsLocalAddress(other));
  EXPECT_FALSE(NET_CompareBaseAdr(a, other));
}

TEST(NetLoopback, FourSlotsKeepTheNewestPackets) {
  testsupport::CoreInit();
  NET_Init();
  // Five one-byte packets numbered 0 to 4 go into a queue of four, so packet 4 pushes out packet
  // 0. The server then reads 1, 2, 3, 4, oldest first.
  for (uint8_t i = 0; i < 5; ++i) NET_SendPacket(NS_CLIENT, 1, &i, NET_LoopbackAdr());
  std::vector<int> got;
  while (NET_GetPacket(NS_SERVER)) {
    ASSERT_EQ(net_message.cursize, 1);
    got.push_back(net_message.data[0]);
    EXPECT_EQ(net_from.type, NA_LOOPBACK);
  }
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_FALSE(NET_GetPacket(NS_CLIENT));  // the client's own queue is untouched
}

// The statement runs in a child process, so it does its own initialisation. The packet is one byte
// over the limit, and the send must end the process with code 1, not truncate.
TEST(NetLoopbackDeathTest, OversizeSendIsFatal) {
  EXPECT_EXIT(
      {
        testsupport::CoreInit({""}, 8 << 20, false);
        NET_Init();
        std::vector<uint8_t> big(MAX_BIG_MSGLEN + 1);
        NET_SendPacket(NS_SERVER, static_cast<int>(big.size()), big.data(), NET_LoopbackAdr());
      },
      testing::ExitedWithCode(1), "NET_SendLoopPacket: length > MAX_BIG_MSGLEN");
}

TEST(NetUdp, DatagramsBothWaysOnLocalhost) {
  int port = StartSockets();
  EXPECT_NE(Prints().find("Winsock initialized.\n"), std::string::npos);
  EXPECT_NE(Prints().find("Binding to IP Interface Address of 127.0.0.1\n"), std::string::npos);
  EXPECT_EQ(NET_SocketPort(NS_SERVER), port);

  const char hello[] = "hello server";
  // sizeof counts the terminating zero, so 13 bytes travel. The check below builds both strings
  // with explicit lengths so that this byte is compared too.
  NET_SendPacket(NS_CLIENT, sizeof hello, hello, Local(port));
  ASSERT_TRUE(WaitPacket(NS_SERVER));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(net_message.data), static_cast<size_t>(net_message.cursize)),
            std::string(hello, sizeof hello));
  EXPECT_EQ(NET_AdrPort(net_from), NET_SocketPort(NS_CLIENT));

  // net_from is overwritten by the next packet received, so the sender's address is copied before
  // it is used for the reply.
  netadr_t client = net_from;
  const char reply[] = "hello client";
  NET_SendPacket(NS_SERVER, sizeof reply, reply, client);
  ASSERT_TRUE(WaitPacket(NS_CLIENT));
  EXPECT_EQ(net_message.cursize, static_cast<int>(sizeof reply));
  EXPECT_TRUE(NET_CompareAdr(net_from, Local(port)));
}

TEST(NetUdp, OversizeAndEmptyDatagramsAreDropped) {
  int port = StartSockets();
  udp_open_error_t err;
  int os;
  // A plain socket outside the NET layer sends the datagrams, so their sizes meet only the
  // receiving side's checks.
  udp_socket_t raw = Plat_UdpOpen(LOCALHOST, 0, &err, &os);
  udp_addr_t to;
  std::memcpy(to.ip, LOCALHOST, 4);
  // Unlike netadr_t, this address type takes the port in host order.
  to.port = static_cast<uint16_t>(port);
  std::vector<uint8_t> big(MAX_BIG_MSGLEN + 1, 0xAB);

  // The limit is exclusive: a datagram of exactly MAX_BIG_MSGLEN bytes is already refused, though
  // with a different text than one byte more.
  struct {
    int size;
    const char* message;  // null: read as nothing, silently
  } cases[] = {
      {MAX_BIG_MSGLEN + 1, "Warning:  Oversize packet from 127.0.0.1:"},
      {MAX_BIG_MSGLEN, "Oversize packet from 127.0.0.1:"},
      {0, nullptr},
  };
  for (const auto& c : cases) {
    testsupport::ClearPrints();
    ASSERT_EQ(Plat_UdpSend(raw, big.data(), c.size, to, &os), udp_status_t::ok);
    // Gives the datagram time to arrive, so that a false result below means it was dropped and not
    // that it was still on its way.
    Plat_UdpWait(udp_socket_t(), 20);
    EXPECT_FALSE(NET_GetPacket(NS_SERVER)) << c.size;
    if (c.message) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      // The expected text stops before the sender's port, which changes from run to run.
      EXPECT_EQ(Prints().rfind(c.message, 0), 0u) << c.size << ": " << Prints();
    } else {
      EXPECT_EQ(Prints(), "");
    }
  }
  // The largest datagram that is not oversize arrives whole.
  ASSERT_EQ(Plat_UdpSend(raw, big.data(), MAX_BIG_MSGLEN - 1, to, &os), udp_status_t::ok);
  ASSERT_TRUE(WaitPacket(NS_SERVER));
  EXPECT_EQ(net_message.cursize, MAX_BIG_MSGLEN - 1);
}

TEST(NetUdp, SecondClientFindsItsPortBusyAndTakesAnother) {
  testsupport::CoreInit({"", "-ip", "127.0.0.1"});
  NET_Init();
  // Hold 27001 (if something else already does, it is busy all the same).
  udp_open_error_t err;
  int os;
  udp_socket_t holder = Plat_UdpOpen(LOCALHOST, PORT_CLIENT, &err, &os);
  NET_ClientConfig(true);
  int port = NET_SocketPort(NS_CLIENT);
  // Port 0 would mean that the client has no socket at all, so differing from PORT_CLIENT is not
  // enough.
  EXPECT_NE(port, 0);
  EXPECT_NE(port, PORT_CLIENT);
}

TEST(NetUdp, ServerPortFromTheCommandLine) {
  // Both an explicit 0 and a trailing -port without a value fall back to PORT_SERVER.
  struct {
    std::vector<std::string> args;
    int port;
  } cases[] = {
      {{""}, PORT_SERVER},
      {{"", "-port", "0"}, PORT_SERVER},
      {{"", "-port", "28000"}, 28000},
      {{"", "-port"}, PORT_SERVER},
  };
  for (const auto& c : cases) {
    testsupport::CoreInit(c.args);
    EXPECT_EQ(NET_ServerPortFromArgs(), c.port);
  }
}

TEST(NetUdp, BusyServerPortOnlyWarns) {
  int port = FreePort();
  udp_open_error_t err;
  int os;
  udp_socket_t holder = Plat_UdpOpen(LOCALHOST, static_cast<uint16_t>(port), &err, &os);
  // Unless the port is really held, the server would open normally and the test would show
  // nothing.
  ASSERT_TRUE(holder.IsOpen());
  testsupport::CoreInit({"", "-ip", "127.0.0.1", "-port", std::to_string(port)});
  NET_Init();
  NET_ServerConfig(true);
  EXPECT_EQ(NET_SocketPort(NS_SERVER), 0);
  EXPECT_NE(Prints().find("WARNING: Couldn't allocate server socket.\n"), std::string::npos);

  // Sending from the closed side sends nothing, not even through the other
  // side's open socket; from the open side the holder receives.
  NET_ClientConfig(true);
  ASSERT_NE(NET_SocketPort(NS_CLIENT), 0);
  testsupport::ClearPrints();
  uint8_t buf[16];
  udp_addr_t from;
  int length = 0;
  // The target is the holder's own port, so a packet leaking out through the client's socket would
  // turn up there.
  NET_SendPacket(NS_SERVER, 1, "x", Local(port));
  Plat_UdpWait(holder, 50);
  EXPECT_EQ(Plat_UdpRecv(holder, buf, sizeof buf, &from, &length, &os), udp_status_t::would_block);
  EXPECT_EQ(Prints(), "");
  NET_SendPacket(NS_CLIENT, 1, "y", Local(port));
  Plat_UdpWait(holder, 2000);
  ASSERT_EQ(Plat_UdpRecv(holder, buf, sizeof buf, &from, &length, &os), udp_status_t::ok);
  EXPECT_EQ(length, 1);
  EXPECT_EQ(buf[0], 'y');
}

// A bind address that does not parse must not open the socket on every
// interface: it fails as a bind to it would.
TEST(NetUdp, MistypedBindAddressOpensNoServerSocket) {
  int port = FreePort();
  // The address ends in the letter l, not the digit 1.
  testsupport::CoreInit({"", "-ip", "127.0.0.l", "-port", std::to_string(port)});
  NET_Init();
  NET_ServerConfig(true);
  EXPECT_EQ(NET_SocketPort(NS_SERVER), 0);
  EXPECT_NE(Prints().find("UDP_OpenSocket: -ip 127.0.0.l is not an IPv4 address\n"), std::string::npos) << Prints();
  EXPECT_NE(Prints().find("WARNING: Couldn't allocate server socket.\n"), std::string::npos) << Prints();
  // The bind message must be absent, since the address is refused before any bind is attempted.
  EXPECT_EQ(Prints().find("Binding to IP Interface Address"), std::string::npos) << Prints();
}

// Names are not resolved for -ip, so even localhost is refused. A server without a socket only
// warns, but for the client it is fatal. The lines after NET_ClientConfig run only if it returns;
// exit code 0 then fails the test and the printed port shows what was opened.
TEST(NetUdpDeathTest, MistypedBindAddressLeavesTheClientWithoutASocket) {
  EXPECT_EXIT(
      {
        testsupport::CoreInit({"", "-ip", "localhost"}, 8 << 20, false);
        NET_Init();
        NET_ClientConfig(true);
        std::fprintf(stderr, "client socket on port %d\n", NET_SocketPort(NS_CLIENT));
        std::fflush(stderr);
        std::_Exit(0);
      },
      testing::ExitedWithCode(1), "Couldn't allocate client socket");
}

// Lowering the descriptor limit to 16 lets the fopen loop use up the rest quickly, until it
// returns null. This happens in the child process, so the test runner keeps its own limit. Unlike
// a busy port, which only warns, a socket that cannot be created must end the process with code 1.
TEST(NetUdpDeathTest, SocketCreationFailureIsFatal) {
  EXPECT_EXIT(
      {
        testsupport::CoreInit({"", "-ip", "127.0.0.1"}, 8 << 20, false);
        NET_Init();
        // No descriptor left: the socket itself cannot be created.
        rlimit few{};
        getrlimit(RLIMIT_NOFILE, &few);
        few.rlim_cur = 16;
        setrlimit(RLIMIT_NOFILE, &few);
        while (std::fopen("/dev/null", "r")) {
        }
        NET_ServerConfig(true);
        std::_Exit(0);
      },
      testing::ExitedWithCode(1), "Error: UDP_OpenSocket: socket:\n$");
}

}  // namespace
