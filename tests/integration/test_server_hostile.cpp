// A real dedicated server under a stream of hostile datagrams over UDP on
// 127.0.0.1: random bytes, cut and oversize packets, connect requests whose
// fields lie or run long, and admitted clients that send bad indices,
// negative sizes, broken moves and sequences out of order. Afterwards the
// server still runs, has let every one of them go, and serves an honest
// player through the whole signon and its moves.
#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>
#include <vector>

#include "tests/server/live_server.h"

namespace {

using bytes_t = std::vector<uint8_t>;

void SendRaw(const netadr_t& to, const bytes_t& b) {
  NET_SendPacket(NS_CLIENT, static_cast<int>(b.size()), b.data(), to);
}

bytes_t Text(const std::string& s, bool terminated = true) {
  bytes_t b(s.begin(), s.end());
  if (terminated) b.push_back(0);
  return b;
}

bytes_t Cat(std::initializer_list<bytes_t> parts) {
  bytes_t out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// An admitted client that misbehaves inside its channel.
class Intruder {
 public:
  Intruder(const netadr_t& server, int vport) : server_(server), vport_(vport) {}

  bool Join(const std::string& userinfo) {
    std::string challenge = live::Ask(server_, "getchallenge", "c");
    if (challenge.empty()) return false;
    std::string reply = live::Ask(server_,
                                  "connect 28 " + std::to_string(vport_) + " " + challenge.substr(1) + " \"" + userinfo +
                                      "\"",
                                  "j", 3);
    if (reply != "j") return false;
    Netchan_Setup(&chan_, NS_CLIENT, server_, vport_);
    Netchan_Transmit(&chan_, 0, nullptr);  // sequence 0 is never taken
    return true;
  }
  void Send(const bytes_t& payload) {
    host_time = Plat_MonotonicSeconds();
    Netchan_Transmit(&chan_, static_cast<int>(payload.size()), payload.data());
    live::Replies(server_, 30);
  }
  netchan_t& chan() { return chan_; }

 private:
  netadr_t server_;
  int vport_;
  netchan_t chan_;
};

bytes_t Command(const std::string& text) { return Cat({{clc_stringcmd}, Text(text)}); }

TEST(HostileTraffic, TheServerKeepsRunningLetsTheIntrudersGoAndServesAnHonestPlayer) {
  live::StartNet();
  std::string checksum = live::MapChecksum("arena");
  live::Server server({"+set", "sv_timeout", "3"});
  ASSERT_TRUE(server.Ready());
  const netadr_t& to = server.address();
  std::mt19937 rng(20261221);

  // Random datagrams, some dressed as connectionless requests or as
  // channel packets of a vport nobody has.
  for (int i = 0; i < 600; ++i) {
    bytes_t b(rng() % 1500);
    for (auto& c : b) c = static_cast<uint8_t>(rng());
    if (i % 3 == 0 && b.size() >= 4) b[0] = b[1] = b[2] = b[3] = 0xFF;
    SendRaw(to, b);
    if (i % 40 == 0) live::Replies(to, 5);
  }
  // Cut to every length below a header, and far too long.
  bytes_t header = {1, 0, 0, 0, 0, 0, 0, 0, 0x39, 0x30};
  for (size_t n = 0; n <= header.size(); ++n) SendRaw(to, bytes_t(header.begin(), header.begin() + static_cast<long>(n)));
  SendRaw(to, bytes_t(MAX_BIG_MSGLEN, 0x41));
  SendRaw(to, bytes_t(20000, 0xFF));

  // Requests whose fields lie or run long.
  const std::string lies[] = {
      "connect",
      "connect 28",
      "connect 28 1 2",
      "connect 28 1 2 \"",
      "connect 28 99999999999999999999 -99999999999999999 \"\\name\\x\"",
      "connect -2147483648 1 2 x",
      "connect 28 1 2 \"" + std::string(5000, '\\') + "\"",
      "connect 28 1 2 \"\\name\\" + std::string(3000, 'a') + "\"",
      "connect 28 1 2 \"" + std::string(1200, '"') + "\"",
      "getchallenge " + std::string(2000, 'g'),
      "status " + std::string(3000, 's'),
      "log -2147483648",
      "log 99999999999999",
      "rcon",
      "rcon wrong",
      "rcon " + std::string(1500, 'p') + " quit",
      std::string("\x01\x02\x03\n\n\n", 6),
  };
  for (const std::string& l : lies) live::SendText(to, l);
  live::Replies(to, 50);

  // Admitted clients, one after the other from one address; each ends
  // dropped by its own misbehaviour, which frees the way for the next.
  std::string long_info = "\\name\\intruder";
  while (long_info.size() < 1000) long_info += "\\k" + std::to_string(long_info.size()) + "\\" + std::string(40, 'v');
  const std::vector<std::vector<bytes_t>> scenarios = {
      {Command("soundlist 1 -5"), Command("soundlist 2 -5")},
      {Command("modellist 1 -2147483648"), Command("modellist 2 99999")},
      {Command("prespawn 1 -2147483648 0"), Command("prespawn 2 2147483647 0")},
      {{clc_upload, 0xFF, 0xFF, 50, 1, 2, 3}},                       // size -1
      {Cat({{clc_upload, 0x30, 0x75, 50}, bytes_t(100, 'u')})},      // 30000 claimed, 100 there
      {{clc_move, 0, 0, 0xFF, 1, 2}},                                  // every field claimed, three bytes there
      {Command(std::string(1400, 'x'))},                              // longer than a command may be
      {{clc_delta}},                                                   // cut
      {{0x63, 0x63, 0x63}},                                            // no such message
      {Cat({Command("new"), {clc_stringcmd, 'u', 'n', 't', 'e', 'r', 'm'}})},
  };
  int vport = 100;
  for (const auto& scenario : scenarios) {
    Intruder in(to, ++vport);
    ASSERT_TRUE(in.Join(vport % 2 ? long_info : "\\name\\intruder")) << vport;
    for (const bytes_t& payload : scenario) in.Send(payload);
    in.Send({0x63});  // an unknown message drops it, if nothing before did
  }
  // Sequences out of order: again, older, then one that would run the
  // channel out of numbers.
  Intruder seq(to, ++vport);
  ASSERT_TRUE(seq.Join("\\name\\sequencer"));
  seq.Send(Command("new"));
  int at = seq.chan().outgoing_sequence;
  for (int s : {at - 1, at - 5, at, 0, at + 1000, at + 3}) {
    seq.chan().outgoing_sequence = s;
    seq.Send({clc_nop});
  }
  seq.chan().outgoing_sequence = 0x7FFFFFF0;
  seq.Send({clc_nop});

  // The honest player, once the last intruder's slot is free again.
  live::Replies(to, 2500);
  auto r = live::RunPeer(live::JoinScript(server.port(), "\\name\\honest", checksum) +
                         "expect player 0 start\n"
                         "repeat 20 30 send move msec=30 yaw=0 forward=400\n"
                         "clear\n"
                         "expect player 0 moved\n"
                         "echo START $start\n"
                         "echo MOVED $moved\n"
                         "wait 3500\n"
                         "send oob status\n"
                         "expect oob n status\n");
  EXPECT_EQ(r.exit_code, 0) << r.err << r.out.substr(0, 3000);
  float sx = 0, mx = 0;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("\nSTART ([-0-9.]+) ")));
  sx = std::stof(m[1]);
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("\nMOVED ([-0-9.]+) ")));
  mx = std::stof(m[1]);
  EXPECT_GT(mx - sx, 50);

  // Nobody but the honest player holds a slot any more.
  size_t status = r.out.rfind("<- oob n\\");
  ASSERT_NE(status, std::string::npos);
  std::string players = r.out.substr(r.out.find('\n', status));
  EXPECT_NE(players.find("\"honest\""), std::string::npos) << players;
  EXPECT_EQ(players.find("intruder"), std::string::npos) << players;
  EXPECT_EQ(players.find("sequencer"), std::string::npos) << players;

  const auto& end = server.Stop();
  EXPECT_FALSE(end.timed_out);
  EXPECT_EQ(end.exit_code, 0) << end.out.substr(0, 4000) << end.err;
  EXPECT_EQ(end.out.find("Sys_Error"), std::string::npos);
  EXPECT_EQ(end.out.find("Host_Error"), std::string::npos);
  EXPECT_EQ(end.err.find("runtime error"), std::string::npos) << end.err;  // what a sanitizer build reports
  EXPECT_EQ(end.out.find("pppppppp"), std::string::npos);  // no password tried is printed
}

}  // namespace
