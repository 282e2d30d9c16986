// The connection: against the scripted protocol peer over UDP on
// 127.0.0.1 (challenge, connect, sign-on, time-out, disconnect, the older
// protocol), the connectionless packets and who may send them, the user
// info and its updates, reconnecting, and the host's end of the client.
#include "tests/client/client_fixture.h"

namespace clienttest {
namespace {

using testsupport::Prints;

std::string Addr(int port) { return "127.0.0.1:" + std::to_string(port); }

// The server side of a Kestrel handshake, up to the client's "new".
constexpr char HANDSHAKE[] = R"(listen
timeout 15
expect oob getchallenge
send oob c4242
expect oob connect args
echo connect$args
send oob j
channel
expect msg clc_stringcmd cmd
echo got $cmd
)";

// A step for WithPeer that runs the command once the peer has had time to
// open its socket.
struct LateCommand {
  std::string text;
  double at = Plat_MonotonicSeconds() + 0.3;
  bool done = false;
  void operator()() {
    if (done || Plat_MonotonicSeconds() < at) return;
    Cbuf_AddText((text + "\n").c_str());
    done = true;
  }
};

// Lines of the peer's output in order, each found after the one before.
void ExpectInOrder(const std::string& out, const std::vector<std::string>& lines) {
  size_t at = 0;
  for (const auto& l : lines) {
    size_t f = out.find(l, at);
    ASSERT_NE(f, std::string::npos) << "missing after offset " << at << ": " << l << "\n" << out;
    at = f + l.size();
  }
}

TEST_F(ClientTest, SignsOnWithThePeerOverUdp) {
  const std::string script = std::string(HANDSHAKE) + R"(reliable svc_serverdata 28 9 ks 1 "Peer Level" 800 100 320 500 10 10 10 4 4 1
send chan
expect msg clc_stringcmd cmd
echo got $cmd
reliable svc_soundlist 0 misc/a.wav 0
send chan
expect msg clc_stringcmd cmd
echo got $cmd
reliable svc_modellist 0 maps/test.bsp progs/player.mdl 0
send chan
expect msg clc_stringcmd cmd
echo got $cmd
expect msg clc_stringcmd cmd
echo got $cmd
reliable svc_spawnbaseline 1 2 0 0 0 8 0 16 0 24 0
reliable svc_lightstyle 0 m
reliable svc_updateuserinfo 1 5 "\\name\\player\\team\\t"
reliable svc_stufftext "skins\n"
send chan
expect msg clc_stringcmd cmd
echo got $cmd
queue raw 2f0000
send chan
expect msg clc_stringcmd cmd
echo got $cmd
wait 200
)";
  LateCommand connect{"connect " + Addr(server_port)};
  bool renamed = false;
  auto r = WithPeer(script, {"-port", std::to_string(server_port)}, [&] {
    connect();
    if (cls.state == ca_active && !renamed) {
      Cbuf_AddText("team blue\n");
      renamed = true;
    }
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  ExpectInOrder(r.out, {"connect 28 ", " 4242 \"", "\\*t_ext\\127", "got clc_stringcmd \"new\"",
                        "got clc_stringcmd \"soundlist 9 0\"", "got clc_stringcmd \"modellist 9 0\"",
                        "got clc_stringcmd \"setinfo pmodel ", "got clc_stringcmd \"prespawn 9 0 ",
                        "got clc_stringcmd \"begin 9\"", "got clc_stringcmd \"setinfo \\\"team\\\" \\\"blue\\\"\\n\""});
  EXPECT_NE(r.out.find("\\name\\player"), std::string::npos) << r.out;
  EXPECT_EQ(cls.state, ca_active) << Prints();
  EXPECT_STREQ(cl.levelname, "Peer Level");
  EXPECT_EQ(cl.playernum, 1);
  EXPECT_EQ(cl.baselines[1].origin[2], 24 * 8);
  EXPECT_STREQ(cl.lightstyles[0].map, "m");
  EXPECT_STREQ(cl.players[1].team, "t");
  EXPECT_TRUE(Printed("127.0.0.1:" + std::to_string(server_port) + ": challenge\n")) << Prints();
}

TEST_F(ClientTest, ASilentServerTimesOutAndHearsTheDrop) {
  const std::string script = std::string(HANDSHAKE) + R"(keepalive 0
expect msg clc_stringcmd cmd
echo got $cmd
)";
  Cvar_Set(&cl_timeout, "1");
  auto r = WithPeer(script, {"-port", std::to_string(server_port)}, LateCommand{"connect " + Addr(server_port)});
  EXPECT_TRUE(Printed("\nServer connection timed out.\n")) << Prints();
  EXPECT_EQ(cls.state, ca_disconnected);
  EXPECT_EQ(cls.server_adr.type, NA_INVALID);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("got clc_stringcmd \"drop\""), std::string::npos) << r.out;
}

TEST_F(ClientTest, DisconnectSendsDropThreeTimesToARemoteServer) {
  const std::string script = std::string(HANDSHAKE) + R"(reliable svc_print 2 "ready\n"
send chan
expect msg clc_stringcmd a
expect msg clc_stringcmd b
expect msg clc_stringcmd c
echo drops $a $b $c
)";
  LateCommand connect{"connect " + Addr(server_port)};
  bool dropped = false;
  auto r = WithPeer(script, {"-port", std::to_string(server_port)}, [&] {
    connect();
    if (Printed("ready\n") && !dropped) {
      Cbuf_AddText("disconnect\n");
      dropped = true;
    }
  });
  EXPECT_TRUE(dropped);
  EXPECT_EQ(cls.state, ca_disconnected);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("drops clc_stringcmd \"drop\" clc_stringcmd \"drop\" clc_stringcmd \"drop\""),
            std::string::npos)
      << r.out;
}

std::string Hex(const std::vector<uint8_t>& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) s += {d[c >> 4], d[c & 15]};
  return s;
}

TEST_F(ClientTest, ConnectsToAnOlderProtocolServer) {
  uint8_t buf[64];
  sizebuf_t sb;
  SZ_Init(&sb, buf, sizeof buf);
  Proto_XnWriteAccept(&sb, server_port);
  const std::string accept = Hex({buf, buf + sb.cursize});
  // Server data (protocol 15, 8 clients, deathmatch, the level, one model,
  // no sounds), then the sign-on stages and a first entity update.
  const std::string serverdata =
      "0b0f0000000801" + Hex({'X', 'n', ' ', 'L', 'e', 'v', 'e', 'l', 0}) +
      Hex({'m', 'a', 'p', 's', '/', 't', 'e', 's', 't', '.', 'b', 's', 'p', 0}) + "0000";
  const std::string script = "listen\ntimeout 15\nwait 1500\nremote 127.0.0.1:$clientport\nsend raw " + accept +
                             "\nchannel xn\nreliable raw " + serverdata + "\nreliable raw 1901\nsend chan\n" +
                             "expect msg clc_stringcmd a\necho got $a\n"
                             "reliable raw 1902\nsend chan\n"
                             "expect msg clc_stringcmd b\nexpect msg clc_stringcmd c\nexpect msg clc_stringcmd d\n"
                             "echo got $b $c $d\n"
                             "reliable raw 1903\nsend chan\nexpect msg clc_stringcmd e\necho got $e\n"
                             "queue raw 8001\nsend chan\nwait 300\n";
  const int clientport = NET_SocketPort(NS_CLIENT);
  auto r = WithPeer(script, {"-port", std::to_string(server_port), "+set", "clientport", std::to_string(clientport)},
                    LateCommand{"xnconnect " + Addr(server_port)});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("<- stray packet from 127.0.0.1:" + std::to_string(clientport)), std::string::npos)
      << r.out;  // the 12-byte request
  ExpectInOrder(r.out, {"got clc_stringcmd \"prespawn\"",
                        "got clc_stringcmd \"name \\\"player\\\"\\n\" clc_stringcmd \"color 0 0\\n\" "
                        "clc_stringcmd \"spawn\"",
                        "got clc_stringcmd \"begin\""});
  EXPECT_TRUE(cls.xn);
  EXPECT_EQ(cls.state, ca_active) << Prints();
  EXPECT_STREQ(cl.levelname, "Xn Level");
  EXPECT_EQ(cl.xn_maxclients, 8);
  EXPECT_EQ(cl.xn_signon, 4);
}

// Connectionless packets: the server being connected to may challenge,
// accept and ping; anyone may print; others are ignored without a word.
TEST_F(ClientTest, ConnectionlessPacketsAreTakenOnlyFromWhoMaySendThem) {
  Cvar_Set(&developer, "1");
  NET_ServerConfig(true);
  ASSERT_EQ(NET_SocketPort(NS_SERVER), server_port);
  // The test is the server here: the frames run without the loopback one.
  Cbuf_AddText(("connect " + Addr(server_port) + "\n").c_str());
  Host_Frame(0.02);
  // The challenge request arrives; from here the test is the server.
  netadr_t client;
  std::string got;
  auto receive = [&]() {
    got.clear();
    for (int i = 0; i < 200 && got.empty(); ++i) {
      Plat_SleepMilliseconds(2);
      while (NET_GetPacket(NS_SERVER))
        if (net_from.type == NA_IP) {
          client = net_from;
          got.assign(reinterpret_cast<char*>(net_message.data), static_cast<size_t>(net_message.cursize));
        }
    }
    return got;
  };
  ASSERT_EQ(receive(), "\xff\xff\xff\xffgetchallenge\n");
  netadr_t loop = NET_LoopbackAdr();
  auto send = [&](const netadr_t& to_from_side, const std::string& payload) {
    Netchan_OutOfBand(NS_SERVER, to_from_side, static_cast<int>(payload.size()),
                      reinterpret_cast<const uint8_t*>(payload.data()));
    Plat_SleepMilliseconds(5);
    Host_Frame(0.02);
  };
  struct {
    bool from_server;
    std::string payload;
    std::string printed;  // "" = nothing at all
  } cases[] = {
      {false, "c999", ""},
      {false, "j", ""},
      {false, "k", ""},
      {false, std::string("n%s %n\n", 7), "loopback: print\n%s %n\n"},
      {false, std::string("Becho no\0id", 11), "Command packet from remote host.  Ignored.\n"},
      {true, "z", "Bad connectionless command: 0x7A\n"},
      {true, "k", "127.0.0.1:" + std::to_string(server_port) + ": ping\n"},
  };
  for (const auto& c : cases) {
    testsupport::ClearPrints();
    send(c.from_server ? client : loop, c.payload);
    EXPECT_EQ(Prints(), c.printed) << c.payload;
  }
  EXPECT_EQ(receive(), std::string("\xff\xff\xff\xffl\0", 6));  // the ping's answer
  EXPECT_EQ(cls.state, ca_disconnected);

  send(client, "c777");
  EXPECT_TRUE(Printed(": challenge\n"));
  std::string connect = receive();
  EXPECT_EQ(connect.rfind("\xff\xff\xff\xff" "connect 28 ", 0), 0u) << connect;
  EXPECT_NE(connect.find(" 777 \"\\"), std::string::npos) << connect;

  send(client, "j");
  EXPECT_EQ(cls.state, ca_connected);
  EXPECT_TRUE(Printed("Connected.\n"));
  testsupport::ClearPrints();
  send(client, "j");
  EXPECT_TRUE(Printed("Dup connect received.  Ignored.\n"));

  // Channel packets from anyone but the server, and runts, are dropped.
  testsupport::ClearPrints();
  NET_SendPacket(NS_SERVER, 12, "abcdefghijkl", loop);
  Host_Frame(0.02);
  EXPECT_TRUE(Printed("loopback: sequenced packet without connection\n")) << Prints();
  NET_SendPacket(NS_SERVER, 5, "abcde", client);
  Plat_SleepMilliseconds(5);
  Host_Frame(0.02);
  EXPECT_TRUE(Printed(": Runt packet\n")) << Prints();
}

// Command packets from this host need the local id, every time.
TEST_F(ClientTest, LocalCommandPacketsNeedTheLocalId) {
  NET_ServerConfig(true);
  netadr_t client;
  ASSERT_TRUE(NET_StringToAdr(Addr(NET_SocketPort(NS_CLIENT)).c_str(), &client));
  struct {
    const char* localid_before;
    std::string payload;
    std::string printed;
    const char* localid_after;
  } cases[] = {
      {"", std::string("Becho first\0", 12), "no localid has been set", ""},
      {"abc", std::string("Becho second\0wrong", 18), "|wrong| != |abc|", ""},
      {"abc", std::string("Becho third\0 abc \0", 18), "third", "abc"},
  };
  for (const auto& c : cases) {
    Cvar_Set(&localid, c.localid_before);
    testsupport::ClearPrints();
    Netchan_OutOfBand(NS_SERVER, client, static_cast<int>(c.payload.size()),
                      reinterpret_cast<const uint8_t*>(c.payload.data()));
    RunRealUntil([&] { return Printed(c.printed); }, 2);
    Frame();
    EXPECT_TRUE(Printed("127.0.0.1:" + std::to_string(server_port) + ": client command\n")) << Prints();
    EXPECT_TRUE(Printed(c.printed)) << Prints();
    EXPECT_EQ(localid.string, c.localid_after);
  }
  EXPECT_FALSE(Printed("first\n"));
}

TEST_F(ClientTest, UserInfoFollowsItsVariablesAndReachesTheServer) {
  EXPECT_STREQ(Info_Get(cls.userinfo, "name"), "player");
  EXPECT_STREQ(Info_Get(cls.userinfo, "rate"), "3500");
  EXPECT_STREQ(Info_Get(cls.userinfo, "msg"), "1");
  EXPECT_STREQ(Info_Get(cls.userinfo, "password"), "");

  // Secrets join the user info but are never expanded into other text.
  EXPECT_EQ(testsupport::Exec("password hunter2\necho [$password]\n"), "[$password] \n");
  EXPECT_STREQ(Info_Get(cls.userinfo, "password"), "hunter2");

  ConnectLocal();
  server.commands.clear();
  Cmd("team red");
  Cmd("bottomcolor 4");
  Cmd("team \"a\\\"b\"");  // a quote cannot enter the user info
  Cmd("setinfo pmodel 1");  // the client's own keys are refused
  Cmd("setinfo colour green");
  Cmd("fullinfo \\a\\1\\emodel\\2\\b\\3");
  for (int i = 0; i < 10; ++i) Frame();
  EXPECT_EQ(server.commands, (std::vector<std::string>{"setinfo \"team\" \"red\"\n", "setinfo \"bottomcolor\" \"4\"\n",
                                                       "setinfo colour green"}));
  EXPECT_STREQ(Info_Get(cls.userinfo, "team"), "red");
  EXPECT_STREQ(Info_Get(cls.userinfo, "pmodel"), "");
  EXPECT_STREQ(Info_Get(cls.userinfo, "colour"), "green");
  EXPECT_STREQ(Info_Get(cls.userinfo, "a"), "1");
  EXPECT_STREQ(Info_Get(cls.userinfo, "emodel"), "");
  EXPECT_STREQ(Info_Get(cls.userinfo, "b"), "3");
  EXPECT_EQ(testsupport::Exec("fullinfo \\x\n"), "MISSING VALUE\n");
}

TEST_F(ClientTest, ReconnectAndConnectFollowTheConnectionState) {
  EXPECT_EQ(testsupport::Exec("reconnect\n"), "No server to reconnect to.\n");
  EXPECT_EQ(testsupport::Exec("connect\n"), "usage: connect <server>\n");
  EXPECT_EQ(testsupport::Exec("xnconnect a b\n"), "usage: xnconnect <server>\n");

  // Without a port: the protocol's own.
  Cmd("connect 127.0.0.1");
  EXPECT_EQ(NET_AdrPort(cls.server_adr), PORT_SERVER);
  EXPECT_TRUE(Printed("Connecting to 127.0.0.1...\n"));
  Cmd("xnconnect 127.0.0.1");
  EXPECT_EQ(NET_AdrPort(cls.server_adr), XN_PORT_SERVER);
  EXPECT_TRUE(cls.xn);

  ConnectLocal();
  EXPECT_FALSE(cls.xn);
  server.commands.clear();
  testsupport::ClearPrints();
  Cmd("reconnect");
  EXPECT_TRUE(Printed("reconnecting...\n"));
  EXPECT_TRUE(RunUntil([&] { return server.Saw("new"); }));

  // A download in progress keeps the connection as it is.
  cls.download_open = true;
  testsupport::ClearPrints();
  Cmd("reconnect");
  EXPECT_EQ(Prints(), "");
  cls.download_open = false;
}

TEST_F(ClientTest, TheOwnServerIsJoinedWithoutAChallenge) {
  host_server_active = true;  // a local server in this process
  Frame();
  server.Pump();
  ASSERT_FALSE(server.oob.empty());
  EXPECT_EQ(server.oob[0].rfind("connect 28 ", 0), 0u) << server.oob[0];
  EXPECT_STREQ(cls.servername, "local");
  EXPECT_TRUE(RunUntil([&] { return cls.state == ca_connected; }));
  // A level change of the local game falls back to connected only when active.
  CL_BeginLocalConnection();
  EXPECT_EQ(cls.state, ca_connected);
  host_server_active = false;
}

TEST_F(ClientTest, HostShutdownAndEndGameDisconnectTheClient) {
  ConnectLocal();
  server.commands.clear();
  Host_EndGame();
  EXPECT_EQ(cls.state, ca_disconnected);
  server.Pump();
  // The end of a game empties the loopback queues after the client has
  // disconnected, so its drop does not outlive the game it ended.
  EXPECT_TRUE(server.commands.empty());

  server = LoopServer{};
  ConnectLocal();
  server.commands.clear();
  Host_Shutdown();
  EXPECT_EQ(cls.state, ca_disconnected);
  server.Pump();
  EXPECT_EQ(server.commands, std::vector<std::string>{"drop"});
}

}  // namespace
}  // namespace clienttest
