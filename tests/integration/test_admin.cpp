// Administration of real dedicated servers over UDP on 127.0.0.1: the IP
// filter refuses a listed sender until it is removed, and listip.cfg
// carries the list into the next run; bots added at the console fight on
// the arena until the timelimit ends the match with an intermission and a
// level change, with their frags in the frag log and the log reply; two
// servers report to tarnex-master, which lists both and forgets the one
// that shuts down.
//
// Each process runs with its standard input kept open (commands are sent
// to it while it runs), is bounded by `timeout`, and is told to quit.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/udp.h"
#include "tests/server/admin_fixture.h"
#include "tools/master/master.h"
#include "tests/support/testsupport.h"

using admin_test::CopySampleTree;
using testsupport::TempDir;

namespace {

constexpr int PROCESS_SECONDS = 90;
// The master answers one list a second to an address: list requests wait
// that long for their answer, so that the next one is answered too.
constexpr int LIST_WAIT_MS = static_cast<int>(MASTER_LIST_INTERVAL * 1000) + 100;

// A program run with a pipe to its standard input and its output in a
// file; killed by `timeout` if it outlives PROCESS_SECONDS.
class Process {
 public:
  Process(const std::string& exe, const std::vector<std::string>& args, const std::string& log) : log_(log) {
    std::signal(SIGPIPE, SIG_IGN);  // a program that died must not take the test with it
    std::string cmd = "exec timeout -s KILL " + std::to_string(PROCESS_SECONDS) + " '" + exe + "'";
    for (const std::string& a : args) cmd += " '" + a + "'";
    cmd += " > '" + log + "' 2>&1";
    pipe_ = popen(cmd.c_str(), "w");
  }
  ~Process() { Stop(); }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  void Send(const std::string& line) {
    if (!pipe_) return;
    std::fputs(line.c_str(), pipe_);
    std::fflush(pipe_);
  }
  // "quit", then its exit status (as the shell reports it).
  int Stop() {
    if (!pipe_) return status_;
    Send("quit\n");
    status_ = pclose(pipe_);
    pipe_ = nullptr;
    return status_;
  }
  std::string Log() const { return testsupport::ReadFile(log_); }
  // Waits until the output holds text; false after seconds.
  bool WaitFor(const std::string& text, double seconds) const {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (Log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return Log().find(text) != std::string::npos;
  }

 private:
  std::string log_;
  FILE* pipe_ = nullptr;
  int status_ = -1;
};

// A dedicated server on 127.0.0.1:port over the tree, with its plus-commands.
std::vector<std::string> ServerArgs(const TempDir& tree, const std::string& port, std::vector<std::string> extra) {
  std::vector<std::string> args = {"-dedicated", "-basedir", tree.path(), "-ip", "127.0.0.1", "-port", port};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// Connectionless requests from a socket of the test's own.
class Requester {
 public:
  Requester() {
    const uint8_t localhost[4] = {127, 0, 0, 1};
    udp_open_error_t err;
    int os;
    sock_ = Plat_UdpOpen(localhost, 0, &err, &os);
  }
  // The replies (text after the -1 marker) to one request, gathered for a
  // short while.
  std::vector<std::string> Ask(const std::string& port, const std::string& text, int wait_ms = 300) {
    udp_addr_t to;
    to.ip[0] = 127, to.ip[3] = 1;
    to.port = static_cast<uint16_t>(std::stoi(port));
    std::string packet = "\xff\xff\xff\xff" + text;
    int os;
    Plat_UdpSend(sock_, packet.data(), static_cast<int>(packet.size()), to, &os);
    std::vector<std::string> replies;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    while (std::chrono::steady_clock::now() < end) {
      Plat_UdpWait(sock_, 20);
      uint8_t buf[8192];
      udp_addr_t from;
      int len;
      while (Plat_UdpRecv(sock_, buf, sizeof buf, &from, &len, &os) == udp_status_t::ok) {
        EXPECT_LE(len - 4, 1454) << "a connectionless reply holds at most 1454 bytes";
        if (len >= 4) replies.emplace_back(reinterpret_cast<char*>(buf) + 4, static_cast<size_t>(len - 4));
      }
    }
    return replies;
  }
  // Asks until a reply contains text; the replies of the last try.
  std::vector<std::string> AskUntil(const std::string& port, const std::string& request, const std::string& text,
                                    double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::vector<std::string> r;
    do {
      r = Ask(port, request);
      for (const std::string& s : r)
        if (s.find(text) != std::string::npos) return r;
    } while (std::chrono::steady_clock::now() < end);
    return r;
  }

 private:
  udp_socket_t sock_;
};

bool AnyHas(const std::vector<std::string>& replies, const std::string& text) {
  for (const std::string& r : replies)
    if (r.find(text) != std::string::npos) return true;
  return false;
}

TEST(DedicatedAdmin, AListedAddressIsRefusedUntilRemovedAndTheListOutlivesTheServer) {
  TempDir tree;
  CopySampleTree(tree);
  Requester me;
  std::string port = admin_test::FreeLocalPort();
  {
    Process server(TARNEX_EXE, ServerArgs(tree, port, {"-cheats", "+map", "arena", "+addip", "127.0.0.1"}),
                   tree.path() + "/1.log");
    auto r = me.AskUntil(port, "status", "banned", 20);
    ASSERT_TRUE(AnyHas(r, "n\nbanned.\n")) << server.Log();
    EXPECT_FALSE(AnyHas(r, "\\map\\arena"));
    server.Send("removeip 127.0.0.1\n");
    r = me.AskUntil(port, "status", "\\map\\arena", 10);
    EXPECT_TRUE(AnyHas(r, "\\map\\arena")) << "let in again";
    EXPECT_TRUE(AnyHas(r, "\\*cheats\\ON")) << "started with -cheats";
    server.Send("addip 127.0.0.0\naddip 10\nwriteip\n");
    EXPECT_TRUE(server.WaitFor("Writing ks/listip.cfg.\n", 10)) << server.Log();
    EXPECT_EQ(server.Stop(), 0) << server.Log();
    EXPECT_NE(server.Log().find("Removed.\n"), std::string::npos);
  }
  EXPECT_EQ(tree.read("ks/listip.cfg"), "addip 127.0.0.0\naddip 10.0.0.0\n");

  // The next run reads the file back: the same list, the same refusal.
  port = admin_test::FreeLocalPort();
  Process server(TARNEX_EXE, ServerArgs(tree, port, {"+exec", "listip.cfg", "+map", "arena", "+listip"}),
                 tree.path() + "/2.log");
  EXPECT_TRUE(AnyHas(me.AskUntil(port, "status", "banned", 20), "n\nbanned.\n")) << server.Log();
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_NE(server.Log().find("Filter list:\n127.  0.  0.  0\n 10.  0.  0.  0\n"), std::string::npos)
      << server.Log();
}

TEST(DedicatedAdmin, BotsFightUntilTheTimelimitEndsTheMatchAndTheLevelChanges) {
  TempDir tree;
  CopySampleTree(tree);
  Requester me;
  std::string port = admin_test::FreeLocalPort();
  // Twelve seconds of play, then the intermission's five.
  Process server(TARNEX_EXE,
                 ServerArgs(tree, port,
                            {"+set", "timelimit", "0.2", "+set", "maxclients", "8", "+map", "arena", "+fraglogfile",
                             "+addbot", "4"}),
                 tree.path() + "/server.log");
  ASSERT_TRUE(server.WaitFor("Logging frags to ks/frag_0.log.\n", 20)) << server.Log();
  for (const char* name : {"Brass", "Cinder", "Dusk", "Ember"})
    EXPECT_TRUE(server.WaitFor(std::string(name) + " entered the game", 10)) << name << "\n" << server.Log();

  EXPECT_TRUE(server.WaitFor(" wins the match with ", 40)) << server.Log();
  // While the intermission runs, the frag log has the match in it.
  std::string frags = tree.read("ks/frag_0.log");
  EXPECT_FALSE(frags.empty()) << "the bots scored\n" << server.Log();
  for (size_t at = 0, nl; (nl = frags.find('\n', at)) != std::string::npos; at = nl + 1)
    EXPECT_EQ(frags[at], '\\') << frags.substr(at, nl - at);
  auto log = me.Ask(port, "log");
  ASSERT_EQ(log.size(), 1u) << "a frag log file is open: the log request is answered";
  EXPECT_EQ(log[0].rfind("nstdlog ", 0), 0u) << log[0];

  // Then the next map.
  auto r = me.AskUntil(port, "status", "\\map\\start", 30);
  EXPECT_TRUE(AnyHas(r, "\\map\\start")) << server.Log();
  EXPECT_EQ(server.Stop(), 0) << server.Log();
}

TEST(DedicatedAdmin, TwoServersReportToTheMasterWhichListsBoth) {
  TempDir tree;
  CopySampleTree(tree);
  Requester me;
  std::string mport = admin_test::FreeLocalPort();
  Process master(TARNEX_BINARY_DIR "/tools/tarnex-master", {"-ip", "127.0.0.1", "-port", mport},
                 tree.path() + "/master.log");
  ASSERT_TRUE(master.WaitFor("Master server listening on 127.0.0.1:" + mport, 10)) << master.Log();

  std::string p1 = admin_test::FreeLocalPort(), p2 = admin_test::FreeLocalPort();
  std::vector<std::string> with_master = {"+map", "arena", "+setmaster", "127.0.0.1:" + mport};
  Process s1(TARNEX_EXE, ServerArgs(tree, p1, with_master), tree.path() + "/s1.log");
  Process s2(TARNEX_EXE, ServerArgs(tree, p2, with_master), tree.path() + "/s2.log");
  auto listed = [&](const std::string& port) { return "127.0.0.1:" + port + " 0\n"; };

  std::vector<std::string> r;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {
    r = me.Ask(mport, "servers\n", LIST_WAIT_MS);
  } while (!(AnyHas(r, listed(p1)) && AnyHas(r, listed(p2))) && std::chrono::steady_clock::now() < end);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].rfind("servers 1 1\n", 0), 0u) << r[0];
  EXPECT_TRUE(AnyHas(r, listed(p1)) && AnyHas(r, listed(p2))) << r[0] << master.Log();
  for (Process* s : {&s1, &s2}) {
    EXPECT_NE(s->Log().find("Master server at 127.0.0.1:" + mport + "\nSending a ping.\n"), std::string::npos);
    EXPECT_TRUE(s->WaitFor("A2A_ACK from 127.0.0.1:" + mport, 5)) << "the master answers the ping\n" << s->Log();
    EXPECT_NE(s->Log().find("Sending heartbeat to 127.0.0.1:" + mport), std::string::npos);
  }

  // A server that shuts down says so; the master forgets it.
  EXPECT_EQ(s1.Stop(), 0);
  end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    r = me.Ask(mport, "servers\n", LIST_WAIT_MS);
  } while (AnyHas(r, listed(p1)) && std::chrono::steady_clock::now() < end);
  EXPECT_FALSE(AnyHas(r, listed(p1))) << master.Log();
  EXPECT_TRUE(AnyHas(r, listed(p2)));
  EXPECT_EQ(s2.Stop(), 0);
  EXPECT_EQ(master.Stop(), 0);
  EXPECT_NE(master.Log().find("Added 127.0.0.1:" + p1), std::string::npos) << master.Log();
  EXPECT_NE(master.Log().find("Removed 127.0.0.1:" + p1 + " (shut down)"), std::string::npos) << master.Log();
}

// ------------------------------------------------------------ the master's list

udp_addr_t Server(int n, int ip_last = 1) {
  udp_addr_t a;
  a.ip[0] = 10, a.ip[1] = static_cast<uint8_t>(n / 256), a.ip[2] = static_cast<uint8_t>(n % 256);
  a.ip[3] = static_cast<uint8_t>(ip_last);
  a.port = 27500;
  return a;
}

master_event_t Packet(master_t* m, const udp_addr_t& from, const std::string& text, double now,
                      std::vector<master_reply_t>* replies = nullptr) {
  std::vector<master_reply_t> ignored;
  std::string packet = "\xff\xff\xff\xff" + text;
  return Master_HandlePacket(m, from, std::span(reinterpret_cast<const uint8_t*>(packet.data()), packet.size()), now,
                             replies ? replies : &ignored);
}

TEST(TarnexMaster, KeepsTheServersThatReportAndForgetsThoseThatStop) {
  master_t m;
  EXPECT_EQ(Packet(&m, Server(1), "a\n1\n3\n", 0), master_event_t::added);
  EXPECT_EQ(Packet(&m, Server(2), "a\n1\n0\n", 0), master_event_t::added);
  EXPECT_EQ(Packet(&m, Server(1), "a\n2\n99\n", 100), master_event_t::renewed);
  ASSERT_EQ(m.servers.size(), 2u);
  EXPECT_EQ(m.servers[0].clients, MASTER_MAX_CLIENTS) << "a count beyond the slots is cut";
  for (const char* bad : {"a\n", "a\n1\n", "a\nx\n1\n", "a\n1\n2", "a\n-1\n2\n", "a1\n2\n", "b\n1\n2\n"})
    EXPECT_EQ(Packet(&m, Server(3), bad, 0), master_event_t::none) << bad;

  std::vector<master_reply_t> replies;
  EXPECT_EQ(Packet(&m, Server(9), std::string("k\0", 2), 0, &replies), master_event_t::ping);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(std::string(replies[0].data.begin(), replies[0].data.end()), "\xff\xff\xff\xffl");

  EXPECT_EQ(Packet(&m, Server(2), "C\n", 100), master_event_t::removed);
  EXPECT_EQ(Packet(&m, Server(2), "C\n", 100), master_event_t::none);
  // Three missed heartbeats (fifteen minutes) drop the other.
  EXPECT_TRUE(Master_Expire(&m, 100 + MASTER_DEFAULT_EXPIRY).empty());
  EXPECT_EQ(Master_Expire(&m, 100.5 + MASTER_DEFAULT_EXPIRY).size(), 1u);
  EXPECT_TRUE(m.servers.empty());

  for (int i = 0; i < MASTER_MAX_SERVERS; ++i) Packet(&m, Server(i), "a\n1\n0\n", 0);
  EXPECT_EQ(Packet(&m, Server(5000), "a\n1\n0\n", 0), master_event_t::full);
}

TEST(TarnexMaster, TheListComesInPagesOfWholeLinesOncePerSecondToAnAddress) {
  master_t m;
  for (int i = 0; i < 150; ++i) Packet(&m, Server(i), "a\n1\n" + std::to_string(i % 9) + "\n", 0);
  std::vector<master_reply_t> replies;
  udp_addr_t asker = Server(0, 200);
  EXPECT_EQ(Packet(&m, asker, "servers\n", 1, &replies), master_event_t::list);
  ASSERT_GT(replies.size(), 1u) << "150 servers need more than one page";
  std::string all;
  for (size_t p = 0; p < replies.size(); ++p) {
    const std::vector<uint8_t>& d = replies[p].data;
    EXPECT_LE(d.size() - 4, static_cast<size_t>(MASTER_MAX_REPLY));
    std::string text(d.begin() + 4, d.end());
    std::string header = "servers " + std::to_string(p + 1) + " " + std::to_string(replies.size()) + "\n";
    ASSERT_EQ(text.rfind(header, 0), 0u) << text;
    EXPECT_EQ(text.back(), '\n') << "whole lines";
    all += text.substr(header.size());
  }
  std::string expected;
  for (int i = 0; i < 150; ++i) expected += Master_AddrText(Server(i)) + " " + std::to_string(i % 9) + "\n";
  EXPECT_EQ(all, expected) << "every server once, in the order first heard";

  udp_addr_t same_ip = asker;
  same_ip.port = 1234;
  EXPECT_EQ(Packet(&m, same_ip, "servers", 1.5), master_event_t::list_refused) << "another port of the same address";
  EXPECT_EQ(Packet(&m, Server(0, 201), "servers", 1.5), master_event_t::list);
  EXPECT_EQ(Packet(&m, asker, "servers", 2.0), master_event_t::list);
  EXPECT_EQ(Packet(&m, asker, "servers please", 5), master_event_t::none);

  master_t empty;
  replies.clear();
  Packet(&empty, asker, "servers", 0, &replies);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(std::string(replies[0].data.begin() + 4, replies[0].data.end()), "servers 1 1\n");
}

}  // namespace
