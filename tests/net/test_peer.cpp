// The scripted peer (a separate process) against the engine's own
// transport, channel and message code in this process, over UDP on
// 127.0.0.1 with ports chosen free at run time.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/cmd.h"
#include "core/host.h"
#include "net/net.h"
#include "net/netchan.h"
#include "net/protocol.h"
#include "platform/platform.h"
#include "platform/udp.h"
#include "tests/support/testsupport.h"

namespace {

int FreePort() {
  const uint8_t lo[4] = {127, 0, 0, 1};
  udp_open_error_t err;
  int os;
  udp_socket_t s = Plat_UdpOpen(lo, 0, &err, &os);
  return Plat_UdpLocalPort(s);
}

// The options in `extra` go ahead of the script path, which stays the last argument. The call
// returns with the peer's exit code and output, so a test that has to talk to the peer meanwhile
// runs one of the two sides on a second thread.
testsupport::RunResult RunPeer(const std::string& script, const std::vector<std::string>& extra = {}) {
  testsupport::TempDir dir;
  std::string path = dir.write("script.txt", script);
  std::vector<std::string> args = {"-ip", "127.0.0.1"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(path);
  return testsupport::RunProcess(TARNEX_PEER_EXE, args, "", 30);
}

void StartNet(const std::vector<std::string>& args) {
  testsupport::CoreInit(args);
  NET_Init();
  Netchan_Init();
}

// A minimal server built from the engine's pieces: it answers the
// challenge and connect requests, then runs a channel to the client and
// greets it when the client asks for "new".
struct MiniServer {
  // A connect request has to quote this number back. The peer can know it only from the challenge
  // reply, so an accepted connect shows that the script captured and expanded it.
  static constexpr int CHALLENGE = 424242;
  // Atomic because the test thread sets it while Run() polls it. The other fields are plain:
  // Run()'s thread fills them, and the tests read them after joining that thread.
  std::atomic<bool> stop{false};
  bool connected = false;
  connect_request_t request;
  netchan_t chan;
  std::vector<std::string> commands;
  // Ids of the messages at which reading a packet broke off, whether the id was unknown or the
  // body was cut.
  std::vector<int> illegible;

  // Serves until `stop` is set or the time is up, whichever comes first. Each turn empties the
  // queue of waiting packets, sends if due, then sleeps briefly.
  void Run(double seconds) {
    double end = Plat_MonotonicSeconds() + seconds;
    double last_send = 0;
    while (!stop && Plat_MonotonicSeconds() < end) {
      // No host frame runs in this test, so the loop has to move the engine's clock forward
      // itself.
      host_time = Plat_MonotonicSeconds();
      while (NET_GetPacket(NS_SERVER)) Packet();
      // At most one packet per 20 ms. An empty transmit is still needed, since it carries what
      // Packet() has queued in chan.message.
      if (connected && host_time - last_send > 0.02) {
        Netchan_Transmit(&chan, 0, nullptr);
        last_send = host_time;
      }
      NET_Sleep(1);
    }
  }

  void Packet() {
    if (Proto_IsConnectionless()) {
      std::string line;
      Proto_ReadServerOOB(&line);
      // rfind with position 0 can match only at the start of the line, which makes this a prefix
      // test.
      if (line.rfind("getchallenge", 0) == 0) {
        Proto_SendChallenge(NS_SERVER, net_from, CHALLENGE);
      } else if (Proto_ParseConnect(line.c_str(), &request)) {
        // The refusal comes before the channel is touched, so a bad request leaves an existing
        // connection as it was. For example "connect 27 1 2" fails on the protocol number and gets
        // a print, which the peer sees as an 'n' reply.
        if (request.protocol != PROTOCOL_VERSION || request.challenge != CHALLENGE) {
          Proto_SendPrint(NS_SERVER, net_from, "\nBad challenge.\n");
          return;
        }
        Proto_SendAccept(NS_SERVER, net_from);
        Netchan_Setup(&chan, NS_SERVER, net_from, request.vport);
        connected = true;
      }
      return;
    }
    // `connected` is tested first because `chan` holds no address until Netchan_Setup has run.
    if (!connected || !NET_CompareAdr(net_from, chan.remote_address)) return;
    if (!Netchan_Process(&chan)) return;
    proto_context_t ctx;
    // The checksum of a move message depends on the sequence number of the packet that carried it,
    // so the reader must be told which packet this is.
    ctx.sequence = chan.incoming_sequence;
    while (true) {
      proto_msg_t m;
      proto_status_t st = Proto_ReadClc(&m, ctx);
      if (st == proto_status_t::end) break;
      // Without a readable message there is no telling where the next one starts, so the rest of
      // the packet is given up. Messages read before it still count.
      if (st != proto_status_t::ok) {
        illegible.push_back(m.id);
        break;
      }
      if (m.id == clc_stringcmd) {
        commands.push_back(m.str[0]);
        // The greeting is only queued here; the next transmit in Run() sends it.
        if (m.str[0] == "new") {
          MSG_WriteByte(&chan.message, svc_print);
          MSG_WriteByte(&chan.message, 2);
          MSG_WriteString(&chan.message, "welcome to the mini server\n");
        }
      }
    }
  }
};

TEST(Peer, ClientCompletesTheHandshakeWithTheEngine) {
  int port = FreePort();
  StartNet({"", "-ip", "127.0.0.1", "-port", std::to_string(port)});
  NET_ServerConfig(true);
  // If the engine had ended up on another port, the peer would talk to nobody and the failure
  // would show up far from its cause.
  ASSERT_EQ(NET_SocketPort(NS_SERVER), port);

  MiniServer server;
  // The thread uses `server` by reference, so it must be joined before `server` goes out of scope.
  std::thread t([&] { server.Run(25); });
  // The userinfo passes two levels of escaping. The script file holds \"\\name\\peer\", and the
  // peer sends "\name\peer" in plain quotes. $vport becomes 4321 and $challenge the number taken
  // from the 'c' reply.
  auto r = RunPeer("remote 127.0.0.1:" + std::to_string(port) + "\n" +
                   "set vport 4321\n"
                   "send oob getchallenge\n"
                   "expect oob c challenge\n"
                   "send oob \"connect 28 $vport $challenge \\\"\\\\name\\\\peer\\\"\\n\"\n"
                   "expect oob j\n"
                   "channel\n"
                   "reliable clc_stringcmd new\n"
                   "send chan\n"
                   "expect msg svc_print greeting\n"
                   "echo got $greeting\n");
  // Without this the join would wait until Run()'s 25 seconds are over.
  server.stop = true;
  t.join();
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("got svc_print 2 \"welcome to the mini server\\n\""), std::string::npos) << r.out;
  ASSERT_TRUE(server.connected);
  EXPECT_EQ(server.request.vport, 4321);
  EXPECT_EQ(server.request.userinfo, "\\name\\peer");
  // Exactly one entry: a reliable message that was delivered twice would show up here as a second
  // "new".
  EXPECT_EQ(server.commands, std::vector<std::string>{"new"});
}

TEST(Peer, ServerCompletesTheHandshakeWithTheEngine) {
  int port = FreePort();
  // No -port here: in this test the chosen port belongs to the peer, and the engine is the client.
  StartNet({"", "-ip", "127.0.0.1"});
  NET_ClientConfig(true);
  testsupport::RunResult r;
  std::thread t([&] {
    r = RunPeer("listen\n"
                "timeout 20\n"
                "expect oob getchallenge\n"
                "send oob c777\n"
                "expect oob connect args\n"
                "echo connect$args\n"
                "send oob j\n"
                "channel\n"
                "expect msg clc_stringcmd cmd\n"
                "echo $cmd\n"
                "reliable svc_print 2 \"hello client\"\n"
                "reliable svc_updatestat 7 42\n"
                "wait 1500\n",
                {"-port", std::to_string(port)});
  });

  netadr_t server;
  ASSERT_TRUE(NET_StringToAdr(("127.0.0.1:" + std::to_string(port)).c_str(), &server));
  // The peer may not listen yet: ask until it answers.
  int challenge = -1;
  bool accepted = false;
  netchan_t chan;
  std::vector<std::string> got;
  double end = Plat_MonotonicSeconds() + 20, last = 0;
  // Ends as soon as both reliable messages are in. If they don't come, the time limit ends it and
  // the checks below report how far the handshake got.
  while (Plat_MonotonicSeconds() < end && got.size() < 2) {
    host_time = Plat_MonotonicSeconds();
    // What is asked depends on how far the handshake is: getchallenge while `challenge` is
    // negative, then connect until the 'j' arrives. With the script's replies that is
    // getchallenge, c777, connect 28 99 777, j.
    if (host_time - last > 0.1) {
      last = host_time;
      if (challenge < 0) Proto_SendGetChallenge(NS_CLIENT, server);
      else if (!accepted) Proto_SendConnect(NS_CLIENT, server, PROTOCOL_VERSION, 99, challenge, "\\name\\engine");
    }
    if (accepted) Netchan_Transmit(&chan, 0, nullptr);
    while (NET_GetPacket(NS_CLIENT)) {
      if (!NET_CompareAdr(net_from, server)) continue;
      if (Proto_IsConnectionless()) {
        oob_msg_t m;
        Proto_ReadClientOOB(&m);
        if (m.command == S2C_CHALLENGE) challenge = std::atoi(m.text.c_str());
        // Connect may have been sent more than once, so a second 'j' can arrive. Setting the
        // channel up again would reset its state and queue "new" twice.
        if (m.command == S2C_CONNECTION && !accepted) {
          accepted = true;
          Netchan_Setup(&chan, NS_CLIENT, server, 99);
          MSG_WriteByte(&chan.message, clc_stringcmd);
          MSG_WriteString(&chan.message, "new");
        }
        continue;
      }
      if (!accepted || !Netchan_Process(&chan)) continue;
      // Messages are kept in their text form so that they compare directly with the wording in the
      // script. The end of the packet and an unreadable message both stop the loop.
      proto_msg_t m;
      while (Proto_ReadSvc(&m, {}) == proto_status_t::ok) got.push_back(Proto_Describe(m, true));
    }
    Plat_SleepMilliseconds(5);
  }
  t.join();
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(challenge, 777);
  EXPECT_TRUE(accepted);
  EXPECT_NE(r.out.find("connect 28 99 777 \"\\name\\engine\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("clc_stringcmd \"new\""), std::string::npos) << r.out;
  EXPECT_EQ(got, (std::vector<std::string>{"svc_print 2 \"hello client\"", "svc_updatestat 7 42"}));
}

TEST(Peer, HostileTrafficLeavesTheEngineStanding) {
  int port = FreePort();
  StartNet({"", "-ip", "127.0.0.1", "-port", std::to_string(port)});
  NET_ServerConfig(true);
  MiniServer server;
  std::thread t([&] { server.Run(25); });

  // "send raw" takes two hex digits per byte, so these strings make packets of MAX_BIG_MSGLEN + 1
  // and exactly MAX_BIG_MSGLEN bytes. The log checks below want both wordings of the oversize
  // message.
  std::string oversize(2 * (MAX_BIG_MSGLEN + 1), 'a');
  std::string exact(2 * MAX_BIG_MSGLEN, 'b');
  // The replies expected between the bad packets prove that the server still answers. A missing
  // reply makes the script fail and shows in the exit code.
  auto r = RunPeer("remote 127.0.0.1:" + std::to_string(port) + "\n" +
                   "send raw " + oversize + "\n" +
                   "send raw " + exact + "\n" +
                   "send raw ffffffff\n"                 // a marker and nothing else
                   "send oob \"connect 27 1 2 \\\"\\\\name\\\\x\\\"\"\n"  // wrong protocol
                   "expect oob n\n"
                   "send oob getchallenge\n"
                   "expect oob c challenge\n"
                   "send oob \"connect 28 $vport $challenge \\\"\\\\name\\\\evil\\\"\"\n"
                   "expect oob j\n"
                   "send raw 01\n"                       // cut channel headers
                   "send raw 0100000000000000\n"
                   "channel\n"
                   "send chan\n"                         // sequence 0: rejected
                   "queue clc_stringcmd first\n"
                   "queue raw 09\n"                      // an unknown command byte
                   "send chan\n"
                   "queue raw 04616263\n"                // a string without its end
                   "send chan\n"
                   "queue clc_stringcmd last\n"
                   "send chan\n"
                   "wait 300\n");
  server.stop = true;
  t.join();
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string& log = testsupport::Prints();
  EXPECT_NE(log.find("Warning:  Oversize packet from 127.0.0.1:"), std::string::npos) << log;
  EXPECT_NE(log.find("\nOversize packet from 127.0.0.1:"), std::string::npos) << log;
  // The cut headers did not lock the channel: later packets still count.
  EXPECT_LT(server.chan.incoming_sequence, 100);
  // "first" was read before the unknown byte 9 in the same packet, so it counts. The unterminated
  // "abc" does not, and its message id lands in `illegible`. "last" shows that the next packet is
  // read normally.
  EXPECT_EQ(server.commands, (std::vector<std::string>{"first", "last"}));
  EXPECT_EQ(server.illegible, (std::vector<int>{9, clc_stringcmd}));
}

// Answers the peer's "hello" with one connectionless packet, or with a
// stream of empty channel packets: traffic that holds nothing to read.
struct HelloResponder {
  bool stream = false;
  std::atomic<bool> stop{false};

  void Run() {
    netchan_t chan;
    bool streaming = false;
    double end = Plat_MonotonicSeconds() + 20, last_send = 0;
    while (!stop && Plat_MonotonicSeconds() < end) {
      host_time = Plat_MonotonicSeconds();
      while (NET_GetPacket(NS_SERVER)) {
        std::string line;
        // The order matters: Proto_ReadServerOOB fills `line`, which the prefix test then looks
        // at.
        if (!Proto_IsConnectionless() || !Proto_ReadServerOOB(&line) || line.rfind("hello", 0) != 0) continue;
        if (stream) {
          Netchan_Setup(&chan, NS_SERVER, net_from, 0);
          streaming = true;
        } else {
          // The first byte of the text acts as the command, so the script picks this packet up
          // with "expect oob e".
          Netchan_OutOfBandPrint(NS_SERVER, net_from, "early");
        }
      }
      if (streaming && host_time - last_send > 0.02) {
        Netchan_Transmit(&chan, 0, nullptr);
        last_send = host_time;
      }
      NET_Sleep(1);
    }
  }
};

TEST(Peer, ExpectSilenceFailsOnAnyPacketWithinItsWindowOnly) {
  struct {
    bool stream;
    std::string script;  // after the remote line
    int exit_code;
    std::string err;
  } cases[] = {
      // What arrived before the window does not break the silence, and is
      // still there for a later expect.
      {false, "send oob hello\nwait 500\nexpect silence 300\nexpect oob e\n", 0, ""},
      // Channel packets without a message in them do.
      {true, "keepalive 0\nchannel\nsend oob hello\nexpect silence 2000\n", 1,
       "FAIL line 5: expected silence, got a packet from 127.0.0.1:"},
  };
  for (const auto& c : cases) {
    int port = FreePort();
    StartNet({"", "-ip", "127.0.0.1", "-port", std::to_string(port)});
    NET_ServerConfig(true);
    ASSERT_EQ(NET_SocketPort(NS_SERVER), port);
    HelloResponder responder;
    responder.stream = c.stream;
    std::thread t([&] { responder.Run(); });
    auto r = RunPeer("remote 127.0.0.1:" + std::to_string(port) + "\n" + c.script);
    responder.stop = true;
    t.join();
    EXPECT_EQ(r.exit_code, c.exit_code) << c.script << r.out << r.err;
    if (!c.err.empty()) {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
  }
}

TEST(Peer, AMessageThatDoesNotFitIsAScriptError) {
  std::string half(1000, 'a'), whole(2000, 'b');
  struct {
    std::string script;
    std::string error;
  } cases[] = {
      // Two messages that together pass the buffer, then one that alone does.
      {"queue clc_stringcmd " + half + "\nqueue clc_stringcmd " + half + "\n", "FAIL line 2: message does not fit"},
      {"queue clc_stringcmd " + whole + "\n", "FAIL line 1: message does not fit"},
      {"queue raw " + std::string(2 * MAX_MSGLEN + 2, 'c') + "\n", "FAIL line 1: message does not fit"},
      {"remote 127.0.0.1:9\nchannel\nreliable clc_stringcmd " + whole + "\n", "FAIL line 3: message does not fit"},
  };
  for (const auto& c : cases) {
    auto r = RunPeer(c.script);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    // The peer has to notice the overflow before it writes; the buffer code's own error must not
    // be what ends the script.
    EXPECT_EQ(r.err.find("SZ_GetSpace"), std::string::npos) << r.err;
  }
}

// Sends `request` to `to` from `side` every 100 ms until a connectionless
// reply comes from there; returns its payload, or "" after 10 seconds.
std::string AskUntilAnswered(netsrc_t side, const netadr_t& to, const std::string& request) {
  double end = Plat_MonotonicSeconds() + 10, last = 0;
  while (Plat_MonotonicSeconds() < end) {
    if (Plat_MonotonicSeconds() - last > 0.1) {
      last = Plat_MonotonicSeconds();
      // The size is passed along with the data, so the zero in "k\0" is sent too.
      Netchan_OutOfBand(side, to, static_cast<int>(request.size()), reinterpret_cast<const uint8_t*>(request.data()));
    }
    // The returned payload includes the four marker bytes, which is why callers compare with
    // marker + "l". Packets from elsewhere, or without the marker, are dropped.
    while (NET_GetPacket(side))
      if (NET_CompareAdr(net_from, to) && Proto_IsConnectionless())
        return std::string(reinterpret_cast<char*>(net_message.data), static_cast<size_t>(net_message.cursize));
    Plat_SleepMilliseconds(2);
  }
  return "";
}

// Waits for late answers to arrive, then throws them away. Otherwise an answer to a repeated
// "ping" could pass for the answer to the next question.
void Drain(netsrc_t side) {
  Plat_SleepMilliseconds(200);
  while (NET_GetPacket(side)) {
  }
}

TEST(Peer, WaitAnswersPingsAsTheEngineDoes) {
  const std::string marker(4, '\xff');
  int port = FreePort();
  StartNet({"", "-ip", "127.0.0.1", "-port", std::to_string(port)});
  netadr_t peer;
  ASSERT_TRUE(NET_StringToAdr(("127.0.0.1:" + std::to_string(port)).c_str(), &peer));

  // As a server: "ping" and 'k' get the byte 'l'.
  NET_ClientConfig(true);
  testsupport::RunResult r;
  std::thread t([&] { r = RunPeer("listen\nwait 2500\n", {"-port", std::to_string(port)}); });
  EXPECT_EQ(AskUntilAnswered(NS_CLIENT, peer, "ping"), marker + "l");
  Drain(NS_CLIENT);  // answers to repeated requests
  EXPECT_EQ(AskUntilAnswered(NS_CLIENT, peer, std::string("k\0", 2)), marker + "l");
  t.join();
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  NET_ClientConfig(false);

  // As a client: 'k' gets 'l' and a 0 back.
  NET_ServerConfig(true);
  // This is the port the first peer listened on. It can be bound because that peer was joined, and
  // so had exited, before.
  ASSERT_EQ(NET_SocketPort(NS_SERVER), port);
  // The peer's own port isn't known here. Its "hello" is what tells the engine where to send the
  // 'k'.
  std::thread c([&] { r = RunPeer("remote 127.0.0.1:" + std::to_string(port) + "\nsend oob hello\nwait 2000\n"); });
  netadr_t from;
  double end = Plat_MonotonicSeconds() + 10;
  bool heard = false;
  while (!heard && Plat_MonotonicSeconds() < end) {
    while (!heard && NET_GetPacket(NS_SERVER)) {
      heard = Proto_IsConnectionless();
      // Copied at once, because the next received packet overwrites net_from.
      from = net_from;
    }
    Plat_SleepMilliseconds(2);
  }
  EXPECT_TRUE(heard);
  if (heard) {
    EXPECT_EQ(AskUntilAnswered(NS_SERVER, from, std::string("k\0", 2)), marker + std::string("l\0", 2));
  }
  c.join();
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

}  // namespace
