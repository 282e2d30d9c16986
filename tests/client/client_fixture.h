// A client started in this process as the host starts it, over a small
// game tree of its own (a built map and a player model), with a test
// server made of the engine's own pieces that answers over loopback.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <iterator>
#include <thread>
#include <string>
#include <vector>

#include "client/cl_module.h"
#include "client/client.h"
#include "core/checksum.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/fs.h"
#include "core/host.h"
#include "core/hunk.h"
#include "core/msg.h"
#include "core/text.h"
#include "net/net.h"
#include "net/netchan.h"
#include "net/protocol.h"
#include "platform/platform.h"
#include "platform/udp.h"
#include "sim/cmodel.h"
#include "tests/client/client_start.h"
#include "tests/support/testsupport.h"
#include "tools/mapbuild/mapbuild.h"

namespace clienttest {

constexpr char PLAYER_MODEL[] = "a player model's bytes";

// Bytes of a message in the protocol's text form ("svc_print 2 hi"), or
// "raw <hex>" for bytes as they stand.
inline std::vector<uint8_t> Msg(const std::string& text, const proto_context_t& ctx = {}) {
  // Words split at blanks; "quotes" group, and \n \" \\ are escapes.
  std::vector<std::string> words;
  std::string w;
  bool quoted = false, any = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      char e = text[++i];
      w += e == 'n' ? '\n' : e;
      any = true;
    } else if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any) words.push_back(w);
      w.clear();
      any = false;
    } else {
      w += c;
      any = true;
    }
  }
  if (any) words.push_back(w);
  std::vector<uint8_t> out;
  if (!words.empty() && words[0] == "raw") {
    for (size_t i = 1; i < words.size(); ++i) EXPECT_TRUE(Proto_HexDecode(words[i], &out)) << text;
    return out;
  }
  proto_msg_t m;
  std::string error;
  EXPECT_TRUE(Proto_ParseText(words, true, &m, ctx, &error)) << text << ": " << error;
  uint8_t buf[MAX_BIG_MSGLEN];
  sizebuf_t sb;
  SZ_Init(&sb, buf, sizeof buf);
  Proto_WriteSvc(&sb, m, ctx);
  return {buf, buf + sb.cursize};
}

// A UDP port on 127.0.0.1 that was free a moment ago.
inline int FreePort() {
  const uint8_t lo[4] = {127, 0, 0, 1};
  udp_open_error_t err;
  int os;
  udp_socket_t s = Plat_UdpOpen(lo, 0, &err, &os);
  return Plat_UdpLocalPort(s);
}

// The server side of a loopback connection: answers the challenge and the
// connect request, keeps a channel, records the client's commands.
struct LoopServer {
  static constexpr int CHALLENGE = 31337;
  netchan_t chan;
  bool connected = false;
  connect_request_t request;
  std::vector<std::string> commands;  // clc_stringcmd texts in order
  std::vector<std::string> oob;       // connectionless lines received
  int moves = 0;
  std::vector<uint8_t> unreliable;

  void Pump() {
    while (NET_GetPacket(NS_SERVER)) {
      if (Proto_IsConnectionless()) {
        std::string line;
        Proto_ReadServerOOB(&line);
        oob.push_back(line);
        if (line.rfind("getchallenge", 0) == 0) {
          Proto_SendChallenge(NS_SERVER, net_from, CHALLENGE);
        } else if (Proto_ParseConnect(line.c_str(), &request)) {
          Proto_SendAccept(NS_SERVER, net_from);
          Netchan_Setup(&chan, NS_SERVER, net_from, request.vport);
          connected = true;
        }
        continue;
      }
      if (!connected || !Netchan_Process(&chan)) continue;
      proto_context_t ctx;
      ctx.sequence = chan.incoming_sequence;
      while (true) {
        proto_msg_t m;
        if (Proto_ReadClc(&m, ctx) != proto_status_t::ok) break;
        if (m.id == clc_stringcmd) commands.push_back(m.str[0]);
        if (m.id == clc_move) ++moves;
      }
    }
  }

  void Reliable(const std::string& text, const proto_context_t& ctx = {}) {
    auto b = Msg(text, ctx);
    SZ_Write(&chan.message, b.data(), static_cast<int>(b.size()));
  }
  void Unreliable(const std::string& text, const proto_context_t& ctx = {}) {
    auto b = Msg(text, ctx);
    unreliable.insert(unreliable.end(), b.begin(), b.end());
  }
  void Transmit() {
    if (!connected) return;
    Netchan_Transmit(&chan, static_cast<int>(unreliable.size()), unreliable.data());
    unreliable.clear();
  }
  bool Saw(const std::string& command) const {
    for (const auto& c : commands)
      if (c == command) return true;
    return false;
  }
};

class ClientTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  LoopServer server;
  int server_port = FreePort();  // for tests that open the server socket

  static std::vector<uint8_t> BuildMap() {
    mapdesc_t d;
    std::string err;
    EXPECT_TRUE(MapDesc_Parse("room 0 0 0 256 256 128\n", &d, &err)) << err;
    mapbuild_output_t o;
    EXPECT_TRUE(MapBuild_Build(d, &o)) << o.error;
    return o.bsp;
  }

  void SetUp() override {
    auto bsp = BuildMap();
    dir.write("ka1/maps/test.bsp", std::string(bsp.begin(), bsp.end()));
    dir.write("ka1/progs/player.mdl", PLAYER_MODEL);
    StartClient({"", "-basedir", dir.path(), "-ip", "127.0.0.1", "-port", std::to_string(server_port)});
    testsupport::ClearPrints();
  }

  void TearDown() override { StopClient(); }

  // One client frame of dt seconds, then the loopback server's turn.
  void Frame(double dt = 0.02) {
    Host_Frame(dt);
    server.Pump();
    server.Transmit();
  }
  // Frames until done() holds (at most n frames); false if it never does.
  bool RunUntil(const std::function<bool()>& done, int n = 400) {
    for (int i = 0; i < n; ++i) {
      if (done()) return true;
      Frame();
    }
    return done();
  }
  // Frames paced by the clock (for a peer in another process), until
  // done() holds or the time passes.
  bool RunRealUntil(const std::function<bool()>& done, double seconds) {
    double last = Plat_MonotonicSeconds(), end = last + seconds;
    while (!done()) {
      double t = Plat_MonotonicSeconds();
      if (t > end) return false;
      Host_Frame(t - last);
      last = t;
      Plat_SleepMilliseconds(2);
    }
    return true;
  }
  // Runs a peer script in a separate process, bounded in time.
  static testsupport::RunResult RunPeer(const std::string& script, const std::vector<std::string>& extra = {}) {
    testsupport::TempDir pd;
    std::vector<std::string> args = {"-ip", "127.0.0.1"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(pd.write("script.txt", script));
    return testsupport::RunProcess(TARNEX_PEER_EXE, args, "", 40);
  }
  // Runs the script in a peer process while the client runs frames paced
  // by the clock; step() runs before every frame. Returns when the peer ends.
  testsupport::RunResult WithPeer(const std::string& script, const std::vector<std::string>& extra,
                                  const std::function<void()>& step) {
    testsupport::RunResult r;
    std::atomic<bool> finished{false};
    std::thread peer([&] {
      r = RunPeer(script, extra);
      finished = true;
    });
    RunRealUntil(
        [&] {
          step();
          return finished.load();
        },
        45);
    peer.join();
    return r;
  }
  void Cmd(const std::string& text) {
    Cbuf_AddText((text + "\n").c_str());
    Frame();
  }
  bool Printed(const std::string& text) const { return testsupport::Prints().find(text) != std::string::npos; }

  // Connects over loopback and waits for the channel.
  void ConnectLocal() {
    Cmd("connect local");
    ASSERT_TRUE(RunUntil([&] { return server.connected && cls.state == ca_connected && server.Saw("new"); }))
        << testsupport::Prints();
  }

  // Server data, sound and model lists: the client is on the server, has
  // loaded the map and asked to prespawn.
  void SignOn(const std::string& models = "maps/test.bsp progs/player.mdl") {
    ConnectLocal();
    server.Reliable("svc_serverdata 28 7 ks 3 \"Test Level\" 800 100 320 500 10 10 10 4 4 1");
    ASSERT_TRUE(RunUntil([&] { return server.Saw("soundlist 7 0"); })) << testsupport::Prints();
    server.Reliable("svc_soundlist 0 misc/a.wav misc/b.wav 0");
    ASSERT_TRUE(RunUntil([&] { return server.Saw("modellist 7 0"); })) << testsupport::Prints();
    server.Reliable("svc_modellist 0 " + models + " 0");
    ASSERT_TRUE(RunUntil([&] {
      for (const auto& c : server.commands)
        if (c.rfind("prespawn 7 0 ", 0) == 0) return true;
      return false;
    })) << testsupport::Prints();
  }
};

}  // namespace clienttest
