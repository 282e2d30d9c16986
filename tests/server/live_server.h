// Shared by the tests that run the real dedicated server as a process on
// 127.0.0.1: the server itself (started on a free port, stopped through
// its remote console, bounded in time), the scripted peer as a client,
// and connectionless requests and raw datagrams from the test's own side
// of the network module.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/common.h"
#include "core/host.h"
#include "net/net.h"
#include "net/netchan.h"
#include "net/protocol.h"
#include "platform/platform.h"
#include "sim/cmodel.h"
#include "tests/server/admin_fixture.h"
#include "tests/support/testsupport.h"

namespace live {

inline const std::string BASEDIR = TARNEX_BINARY_DIR "/basedir";
inline const std::string PEER_EXE = TARNEX_BINARY_DIR "/tools/tarnex-peer";
inline constexpr const char* RCON_PASSWORD = "integrationrcon";  // one word: the command line splits at dashes
inline constexpr double PROCESS_SECONDS = 60;

using admin_test::FreeLocalPort;

// The test's own end of the network: the network module over a client
// socket bound to 127.0.0.1.
inline void StartNet() {
  static bool started = false;
  if (started) return;
  started = true;
  testsupport::CoreInit({"", "-ip", "127.0.0.1"}, 16 << 20);
  NET_Init();
  Netchan_Init();
  NET_ClientConfig(true);
}

inline netadr_t Address(const std::string& port) {
  netadr_t a;
  EXPECT_TRUE(NET_StringToAdr(("127.0.0.1:" + port).c_str(), &a));
  return a;
}

// Connectionless replies from `from` for a while (the text after the
// marker, command byte first).
inline std::vector<std::string> Replies(const netadr_t& from, int ms) {
  std::vector<std::string> out;
  double end = Plat_MonotonicSeconds() + ms / 1000.0;
  while (Plat_MonotonicSeconds() < end) {
    while (NET_GetPacket(NS_CLIENT)) {
      if (!NET_CompareAdr(net_from, from) || !Proto_IsConnectionless()) continue;
      out.emplace_back(reinterpret_cast<char*>(net_message.data) + 4, static_cast<size_t>(net_message.cursize - 4));
    }
    Plat_SleepMilliseconds(2);
  }
  return out;
}

inline void SendText(const netadr_t& to, const std::string& text) {
  Netchan_OutOfBand(NS_CLIENT, to, static_cast<int>(text.size()), reinterpret_cast<const uint8_t*>(text.data()));
}

// Asks until a reply starts with prefix; that reply, or "" after seconds.
inline std::string Ask(const netadr_t& to, const std::string& request, const std::string& prefix, double seconds = 10) {
  double end = Plat_MonotonicSeconds() + seconds;
  while (Plat_MonotonicSeconds() < end) {
    SendText(to, request);
    for (const std::string& r : Replies(to, 100))
      if (r.compare(0, prefix.size(), prefix) == 0) return r;
  }
  return "";
}

// The checksum a client reports for a map of the sample tree.
inline std::string MapChecksum(const std::string& map) {
  std::string bsp = testsupport::ReadFile(BASEDIR + "/ka1/maps/" + map + ".bsp");
  EXPECT_FALSE(bsp.empty()) << map;
  CM_Init();
  uint32_t c1 = 0, c2 = 0;
  auto* bytes = reinterpret_cast<const uint8_t*>(bsp.data());
  EXPECT_TRUE(CM_LoadMapFromMemory(("maps/" + map + ".bsp").c_str(), std::span<const uint8_t>(bytes, bsp.size()), true,
                                   &c1, &c2));
  c2 = CM_FixMapChecksum(map.c_str(), c2);
  CM_InvalidateMap();
  return std::to_string(static_cast<int32_t>(c2));
}

// A dedicated server process on the arena of a tree.
class Server {
 public:
  explicit Server(std::vector<std::string> extra = {}, const std::string& basedir = BASEDIR)
      : port_(FreeLocalPort()) {
    StartNet();
    address_ = Address(port_);
    std::vector<std::string> args = {"-dedicated", "-basedir", basedir, "-ip", "127.0.0.1", "-port", port_,
                                     "+set", "rcon_password", RCON_PASSWORD};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"+map", "arena"});
    thread_ = std::thread([this, args] {
      result_ = testsupport::RunProcess(TARNEX_EXE, args, "", PROCESS_SECONDS);
      done_ = true;
    });
  }
  ~Server() { Stop(); }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  const std::string& port() const { return port_; }
  const netadr_t& address() const { return address_; }

  // True once it answers a ping.
  bool Ready() { return Ask(address_, "ping", "l") == "l"; }

  // Told to quit through its remote console; what it printed, and how it ended.
  const testsupport::RunResult& Stop() {
    if (!thread_.joinable()) return result_;
    double end = Plat_MonotonicSeconds() + 10;
    while (!done_ && Plat_MonotonicSeconds() < end) {
      SendText(address_, std::string("rcon ") + RCON_PASSWORD + " quit");
      Plat_SleepMilliseconds(200);
    }
    thread_.join();
    return result_;
  }

 private:
  std::string port_;
  netadr_t address_;
  std::thread thread_;
  std::atomic<bool> done_{false};
  testsupport::RunResult result_;
};

// Runs a peer script against a server; its log (what it printed) and exit code.
inline testsupport::RunResult RunPeer(const std::string& script, double seconds = 30) {
  testsupport::TempDir dir;
  std::string path = dir.write("script.txt", script);
  return testsupport::RunProcess(PEER_EXE, {"-ip", "127.0.0.1", path}, "", seconds);
}

// The lines of a peer script that bring a player into the game on port,
// with its user information (as the server receives it).
inline std::string JoinScript(const std::string& port, const std::string& userinfo, const std::string& checksum) {
  std::string escaped;
  for (char c : userinfo) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return "remote 127.0.0.1:" + port +
         "\n"
         "timeout 5\n"
         "send oob getchallenge\n"
         "expect oob c challenge\n"
         "send oob \"connect 28 $vport $challenge \\\"" +
         escaped +
         "\\\"\"\n"
         "expect oob j\n"
         "channel\n"
         "entities on\n"
         "signon " +
         checksum + "\n";
}

}  // namespace live
