// Administration in one server process: the IP filter list and its file,
// the frag log and its "log" reply, heartbeats to a master, the commands
// that reach clients (kick, status, chat, screenshots), server and local
// information, flood protection and game directories, and pause.
//
// Requests reach the server through the loopback transport as a client's
// datagrams would, and replies are read back from the client's side.
#include <cstring>

#include "core/cmd.h"
#include "net/net.h"
#include "net/netchan.h"
#include "net/protocol.h"
#include "platform/udp.h"
#include "server/sv_admin.h"
#include "tests/server/admin_fixture.h"
#include "tests/server/server_fixture.h"

using namespace sv_test;
using testsupport::Exec;
using testsupport::Prints;

namespace {

// These hooks have empty bodies, so a connecting client or bot adds no text and no state of its
// own to what the tests compare.
constexpr const char* PROGRAM = R"(
void SetNewParms() {}
void SetChangeParms() {}
void ClientConnect() {}
void PutClientInServer() {}
void PlayerPreThink() {}
void PlayerPostThink() {}
void ClientDisconnect() {}
)";

// Base fixture for a level with the bot-making program loaded. Clients come in two forms here: Bot
// goes through the game program and the server's own slot search, while Peer writes a slot
// directly and gives it a loopback channel whose queued messages Reliable can decode.
class Admin : public ServerTest {
 protected:
  // The filter list, the cvars and the loopback queues are global and outlast a test, so they are
  // put into a known state here rather than trusted to be at their defaults.
  void SetUp() override {
    // Set before Spawn so that the level already starts in the chosen mode. The member holds its
    // final value by now, because the derived constructor runs before SetUp.
    dedicated = dedicated_;
    Spawn(std::string(admin_test::BOT_MAKER) + PROGRAM);
    NET_Init();
    NET_ClearLoopback();
    SV_ClearIPFilters();
    // With 1, a match in the filter list refuses the sender; 0 turns the meaning round, as the
    // filter table test shows.
    Cvar_Set(&filterban, "1");
    Cvar_Set(&maxclients, "8");
    Cvar_Set(&rcon_password, "");
    Cvar_ForceSet(&sv_paused, "0");
    // Comes last, so the text of the level start does not end up in the first output a test
    // compares.
    testsupport::ClearPrints();
  }
  // The server goes down while the network is still up, since a shutdown may send a last message
  // to the masters. The globals changed for the test are put back before the base class cleans up.
  void TearDown() override {
    SV_Shutdown("");
    NET_Shutdown();
    dedicated = false;
    Cvar_ForceSet(&sv_paused, "0");
    ServerTest::TearDown();
  }

  // A bot in the next free slot (through the program's testbot).
  static client_t* Bot(const char* name) { return &svs.clients[ED_Number(admin_test::MakeBot(name)) - 1]; }
  // A client slot filled by hand, talking through the loopback.
  static client_t* Peer(int slot, const char* name, client_state_t state = cs_spawned) {
    // Slot n gets userid 50 + n, so tests can write the numbers out: slot 0 is user 50 and slot 2
    // is user 52. The slot is overwritten whole, so nothing from an earlier occupant remains.
    client_t* cl = &svs.clients[slot];
    *cl = client_t{};
    cl->state = state;
    cl->userid = 50 + slot;
    // Entity 0 is the world, so the client in slot n owns entity n + 1.
    cl->edict = EDICT_NUM(slot + 1);
    Str_Copy(cl->name, name);
    // The name is kept in two places, the slot's own field and the userinfo string. Both are
    // filled so that commands reading either one agree.
    Info_SetAny(cl->userinfo, "name", name, MAX_INFO_STRING);
    Netchan_Setup(&cl->netchan, NS_SERVER, NET_LoopbackAdr(), 0);
    cl->netchan.last_received = 1e9;  // never silent for long
    SZ_Init(&cl->datagram, cl->datagram_buf, MAX_DATAGRAM);
    cl->datagram.allowoverflow = true;
    return cl;
  }
  // The texts of the svc_print and svc_stufftext messages queued for cl.
  static std::string Reliable(client_t* cl) {
    // Walks the queued bytes message by message. A print is an id, a level byte and a
    // zero-terminated text; a stufftext is an id and a text; a pause is an id and one byte, shown
    // as "[pause 1]". Any other id ends the walk, because its length is not known here, so
    // messages queued after it are missing from the result.
    std::string out;
    sizebuf_t& m = cl->netchan.message;
    for (int i = 0; i < m.cursize;) {
      int id = m.data[i++];
      // Steps over the print level, which is not part of the text.
      if (id == svc_print) ++i;
      else if (id == svc_setpause) {
        out += "[pause " + std::to_string(m.data[i++]) + "]";
        continue;
      } else if (id != svc_stufftext) break;
      const char* s = reinterpret_cast<const char*>(m.data + i);
      out += s;
      // The extra 1 passes the terminating zero, leaving i on the next message id.
      i += static_cast<int>(std::strlen(s)) + 1;
    }
    return out;
  }

  // A connectionless request from the client side, read by the server as
  // in a frame; the texts of the replies that came back.
  static std::vector<std::string> Request(const std::string& text) {
    // Four 0xff bytes mark a connectionless packet. They stand where a channel packet has its
    // sequence number, and the server reads the rest as a command.
    std::string packet = "\xff\xff\xff\xff" + text;
    NET_SendPacket(NS_CLIENT, static_cast<int>(packet.size()), packet.data(), NET_LoopbackAdr());
    // Reads the packet directly instead of running a frame, so server time stands still and no
    // frame work adds output.
    SV_ReadPackets();
    std::vector<std::string> replies;
    // Empties the queue, so one request's replies cannot be mistaken for those of the next. The
    // marker is cut off, which leaves the reply's type byte as the first character.
    while (NET_GetPacket(NS_CLIENT)) replies.emplace_back(reinterpret_cast<char*>(net_message.data) + 4,
                                                          net_message.cursize - 4);
    return replies;
  }

  bool dedicated_ = false;
};

// The same fixture with the dedicated flag on, for commands whose result is checked on a dedicated
// server.
class DedicatedAdmin : public Admin {
 protected:
  // The flag has to be set in the constructor: SetUp copies it into the global before it spawns
  // the level.
  DedicatedAdmin() { dedicated_ = true; }
};

netadr_t Adr(const char* text) {
  // EXPECT is used because gtest's ASSERT macros return without a value and so do not compile in a
  // function that returns one. A bad literal is reported with its text.
  netadr_t a;
  EXPECT_TRUE(NET_StringToAdr(text, &a)) << text;
  return a;
}

// ------------------------------------------------------------ IP filters

TEST_F(Admin, FiltersMatchAddressesByTheirNonZeroParts) {
  struct Case {
    const char* filter;
    int filterban;
    const char* sender;
    bool refused;
  } cases[] = {
      {"10.0.0.0", 1, "10.1.2.3", true},     {"10.0.0.0", 1, "11.1.2.3", false},
      {"10.0.0.0", 0, "10.1.2.3", false},    {"10.0.0.0", 0, "11.1.2.3", true},
      {"10", 1, "10.200.0.1", true},         {"192.168", 1, "192.168.7.7", true},
      {"192.168", 1, "192.169.7.7", false},  {"1.2.3.4", 1, "1.2.3.4", true},
      {"1.2.3.4", 1, "1.2.3.5", false},      {"1.0.3.0", 1, "1.9.3.9", true},
      {nullptr, 1, "1.2.3.4", false},        {nullptr, 0, "1.2.3.4", true},
  };
  for (const Case& c : cases) {
    // Filters add up, so without this an entry from an earlier row could decide the current one.
    SV_ClearIPFilters();
    if (c.filter) Exec(std::string("addip ") + c.filter + "\n");
    Cvar_SetValue(&filterban, static_cast<float>(c.filterban));
    EXPECT_EQ(SV_FilterPacket(Adr(c.sender)), c.refused)
        << (c.filter ? c.filter : "(none)") << " filterban " << c.filterban << " " << c.sender;
  }
}

TEST_F(Admin, TheFilterListIsEditedListedAndWrittenAsItsOwnCommands) {
  // The three malformed forms are a part that is not a number, a fifth part, and an empty part
  // between two dots.
  EXPECT_EQ(Exec("addip 10.x\n"), "Bad filter address: 10.x\n");
  EXPECT_EQ(Exec("addip 1.2.3.4.5\n"), "Bad filter address: 1.2.3.4.5\n");
  EXPECT_EQ(Exec("addip 10..1\n"), "Bad filter address: 10..1\n");
  Exec("addip 10.0.0.0\naddip 192.168\naddip 1.2.3.4\n");
  // The listing pads each part to three places and shows the parts that "192.168" left out as
  // zeros.
  const std::string listing = "Filter list:\n 10.  0.  0.  0\n192.168.  0.  0\n  1.  2.  3.  4\n";
  EXPECT_EQ(Exec("listip\n"), listing);

  EXPECT_EQ(Exec("writeip\n"), "Writing ks/listip.cfg.\n");
  EXPECT_EQ(dir.read("ks/listip.cfg"), "addip 10.0.0.0\naddip 192.168.0.0\naddip 1.2.3.4\n");
  // Emptied first, so the entries listed next can only have come from the file.
  SV_ClearIPFilters();
  Exec("exec listip.cfg\n");
  EXPECT_EQ(Exec("listip\n"), listing) << "the file rebuilds the same list";

  EXPECT_EQ(Exec("removeip 192.168.0.0\n"), "Removed.\n");
  // The first removal took the single matching entry, so the same command now finds nothing.
  EXPECT_EQ(Exec("removeip 192.168.0.0\n"), "Didn't find 192.168.0.0.\n");
  EXPECT_EQ(Exec("listip\n"), "Filter list:\n 10.  0.  0.  0\n  1.  2.  3.  4\n");
  EXPECT_FALSE(SV_FilterPacket(Adr("192.168.1.1")));

  SV_ClearIPFilters();
  // Spreads i over two address parts so that neither goes past 255 and no address repeats: i = 300
  // gives 1 and 44.
  for (int i = 0; i < MAX_IPFILTERS; ++i) Cmd_ExecuteString(Str_Format("addip 10.%d.%d.1", i / 256, i % 256));
  EXPECT_EQ(SV_IPFilterCount(), MAX_IPFILTERS);
  // The list is exactly full, so one more entry is refused with a message.
  EXPECT_EQ(Exec("addip 11.0.0.1\n"), "IP filter list is full\n");
}

// ------------------------------------------------------------ frag log

TEST_F(Admin, FragLogBuffersSwitchBySizeAgeAndBeforeAReplyWouldOverflow) {
  // The log has two buffers, and the low bit of the sequence number picks the current one. A
  // switch raises the sequence by one, so the previous buffer is at (sequence - 1) & 1.
  fraglog_t& log = svs.fraglog;
  const int first = log.sequence;
  const std::string line = "\\killer_with_a_long_name\\victim_with_a_long_name\\\n";
  // The line is 50 bytes long. The loop below goes on until the total passes the limit: with 1322
  // that is 27 lines, or 1350 bytes.
  const int size = static_cast<int>(line.size());
  // More than 1322 bytes switch at the next frame.
  for (int i = 0; i * size <= FRAGLOG_SWITCH_SIZE; ++i) SV_LogFrag(line.c_str());
  // Going past the size does not switch by itself; the check is made in the server frame.
  EXPECT_EQ(log.sequence, first);
  Frame(0.01);
  EXPECT_EQ(log.sequence, first + 1);
  // The buffer that becomes current starts empty, so nothing from two switches ago is mixed in.
  EXPECT_EQ(log.buf[log.sequence & 1].cursize, 0);

  // Lines logged within one frame switch early rather than outgrow a reply.
  for (int i = 0; i < 40; ++i) SV_LogFrag(line.c_str());
  // No frame has run since the last check, so this switch happened inside SV_LogFrag. The 40 lines
  // make 2000 bytes, too many for one reply.
  EXPECT_EQ(log.sequence, first + 2);
  // Counts the whole reply: the type byte, the header line with a two-digit sequence number, and
  // the buffer's contents.
  EXPECT_LE(log.buf[(log.sequence - 1) & 1].cursize + 1 + static_cast<int>(std::strlen("stdlog 99\n")),
            MAX_OOB_DATA);
  EXPECT_EQ(log.buf[(log.sequence - 1) & 1].cursize % size, 0) << "whole lines only";

  // Ten minutes pass: a buffer with anything in it switches.
  int seq = log.sequence;
  // Sixty frames of 10 seconds reach the ten-minute mark but do not pass it; the two frames after
  // them do.
  for (int i = 0; i < 60; ++i) Frame(10);
  EXPECT_EQ(log.sequence, seq) << "the current buffer is not empty, but it was just switched";
  for (int i = 0; i < 2; ++i) Frame(10);
  EXPECT_EQ(log.sequence, seq + 1);
  // Another 700 seconds pass with nothing logged, so age alone does not cause a switch.
  for (int i = 0; i < 70; ++i) Frame(10);
  EXPECT_EQ(log.sequence, seq + 1) << "an empty buffer stays";
}

TEST_F(Admin, TheLogRequestGetsThePreviousBufferWholeWhileAFileIsOpen) {
  EXPECT_TRUE(Request("log").empty()) << "no frag log file, no reply";
  EXPECT_EQ(Exec("fraglogfile\n"), "Logging frags to ks/frag_0.log.\n");
  ASSERT_TRUE(SV_FragLogFileOpen());
  std::string sent;
  for (int i = 0; i < 100; ++i) {
    // The lines are 23 bytes long for players 0 to 9 and 24 for 10 to 99, 2390 bytes in all. The
    // sent string keeps a copy to compare with both the reply and the file.
    std::string l = "\\player" + std::to_string(i) + "\\someone_else\\\n";
    SV_LogFrag(l.c_str());
    sent += l;
  }
  const int seq = svs.fraglog.sequence;
  ASSERT_GT(seq, 1) << "a hundred lines fill more than a buffer";
  auto replies = Request("log");
  ASSERT_EQ(replies.size(), 1u);
  const std::string& r = replies[0];
  // The reply starts with the type byte "n", then a header line with the number of the buffer it
  // carries, one below the current sequence.
  std::string header = "n" + std::string("stdlog ") + std::to_string(seq - 1) + "\n";
  ASSERT_EQ(r.compare(0, header.size(), header), 0) << r;
  EXPECT_LE(r.size(), static_cast<size_t>(MAX_OOB_DATA));
  const sizebuf_t& prev = svs.fraglog.buf[(seq - 1) & 1];
  EXPECT_EQ(r.substr(header.size()), std::string(reinterpret_cast<const char*>(prev.data), prev.cursize));
  // Position 0 also shows that the previous buffer is the first one filled, so a hundred lines
  // caused a single switch.
  EXPECT_EQ(sent.find(r.substr(header.size())), 0u) << "the first lines, whole";
  // The request may name the last buffer the reader has. If that is the newest finished one there
  // is no answer, while an older number such as 0 gets the buffer.
  EXPECT_TRUE(Request(Str_Format("log %d", seq - 1)).empty()) << "the reader has that one";
  EXPECT_EQ(Request("log 0").size(), 1u);

  // The file has every line; toggling closes it, the next opens a new name.
  EXPECT_EQ(Exec("fraglogfile\n"), "Frag file logging off.\n");
  // Read after the file has been closed, so that buffered output has reached the disk.
  EXPECT_EQ(dir.read("ks/frag_0.log"), sent);
  // The name with 0 is already on disk, so the next free number is taken.
  EXPECT_EQ(Exec("fraglogfile\n"), "Logging frags to ks/frag_1.log.\n");
  Exec("fraglogfile\n");
}

// ------------------------------------------------------------ masters

class Masters : public Admin {
 protected:
  udp_socket_t master;
  int port = 0;
  // Sets up real UDP on the loopback interface, since heartbeats go out through the server's
  // socket and not through the in-process queues. The arguments must be in place before
  // NET_ServerConfig opens that socket.
  void SetUp() override {
    Admin::SetUp();
    // The server's socket on the loopback interface at a free port, and a
    // master listening beside it.
    std::string server_port = admin_test::FreeLocalPort();
    const char* args[] = {"", "-basedir", dir.path().c_str(), "-ip", "127.0.0.1", "-port", server_port.c_str()};
    COM_InitArgv(7, args);
    NET_ServerConfig(true);
    const uint8_t localhost[4] = {127, 0, 0, 1};
    udp_open_error_t err;
    int os;
    // Port 0 lets the system choose a free port, which is then read back for the setmaster
    // commands.
    master = Plat_UdpOpen(localhost, 0, &err, &os);
    port = Plat_UdpLocalPort(master);
    ASSERT_TRUE(master.IsOpen());
  }
  // What the master got (the text after the marker), waiting a little.
  std::vector<std::string> Received() {
    // Waits up to 200 ms for the first packet and 20 ms for each further one, so a silent server
    // costs one short wait and gives an empty list.
    std::vector<std::string> out;
    Plat_UdpWait(master, 200);
    uint8_t buf[2048];
    udp_addr_t from;
    int len, os;
    while (Plat_UdpRecv(master, buf, sizeof buf, &from, &len, &os) == udp_status_t::ok) {
      EXPECT_EQ(from.port, NET_SocketPort(NS_SERVER)) << "from the server's own socket";
      out.emplace_back(reinterpret_cast<char*>(buf) + 4, static_cast<size_t>(len - 4));
      Plat_UdpWait(master, 20);
    }
    return out;
  }
};

TEST_F(Masters, HeartbeatsGoAtOnceThenEveryFiveMinutesAndAFarewellAtShutdown) {
  std::string out = Exec(Str_Format("setmaster 127.0.0.1:%d\n", port));
  EXPECT_EQ(out, Str_Format("Master server at 127.0.0.1:%d\nSending a ping.\n", port));
  // The length is given explicitly because the ping ends in a zero byte, which a plain C string
  // would lose.
  EXPECT_EQ(Received(), std::vector<std::string>{std::string("k\0", 2)});

  Bot("robo");
  Frame(0.1);
  // After the "a" come a heartbeat number, which rises by one each time, and the number of
  // clients, here the one bot.
  EXPECT_EQ(Received(), std::vector<std::string>{"a\n1\n1\n"});
  EXPECT_NE(Prints().find(Str_Format("Sending heartbeat to 127.0.0.1:%d\n", port)), std::string::npos);
  // 29 frames of 10 seconds stay below the 300-second interval; the two that follow reach 310 and
  // bring the second heartbeat.
  for (int i = 0; i < 29; ++i) Frame(10);
  EXPECT_TRUE(Received().empty()) << "290 seconds later";
  for (int i = 0; i < 2; ++i) Frame(10);
  EXPECT_EQ(Received(), std::vector<std::string>{"a\n2\n1\n"});

  // The command makes a heartbeat due at once; the packet is sent by the frame that follows.
  Exec("heartbeat\n");
  Frame(0.1);
  EXPECT_EQ(Received(), std::vector<std::string>{"a\n3\n1\n"});

  SV_Shutdown("bye\n");
  EXPECT_EQ(Received(), std::vector<std::string>{"C\n"});
}

TEST_F(Masters, SetmasterForgetsTheOldOnesAndNoneStops) {
  Exec(Str_Format("setmaster 127.0.0.1:%d\n", port));
  // Takes the ping of setmaster off the socket, so that the final check sees only what was sent
  // after "none".
  Received();
  EXPECT_EQ(Exec("setmaster none\n"), "Setting nomaster mode.\n");
  Frame(0.1);
  Exec("heartbeat\n");
  Frame(0.1);
  EXPECT_TRUE(Received().empty());
  // An address that cannot be used leaves the list empty, with the same message as "none".
  EXPECT_EQ(Exec("setmaster 300.1.2.3\n"), "Setting nomaster mode.\n");
}

// ------------------------------------------------------------ clients

TEST_F(Admin, KickDropsTheClientAndTellsEveryoneWhy) {
  client_t* a = Peer(0, "alice");
  client_t* b = Peer(1, "bob");
  EXPECT_EQ(Exec("kick\n"), "kick <userid> [reason]\n");
  EXPECT_EQ(Exec("kick 42\n"), "Couldn't find user number 42\n");
  // Only the start of the output is compared, since dropping a client may print more after it.
  EXPECT_EQ(Exec(Str_Format("kick %d too many rockets\n", b->userid)).find("bob was kicked (too many rockets)\n"), 0u);
  // A client with a network peer stays a zombie for a while instead of freeing its slot at once.
  EXPECT_EQ(b->state, cs_zombie);
  EXPECT_EQ(Reliable(a), "bob was kicked (too many rockets)\n");

  client_t* bot = Bot("robo");
  std::string reason(200, 'r');
  std::string out = Exec(Str_Format("kick %d %s\n", bot->userid, reason.c_str()));
  // The 79 characters include the decoration: a space and an opening bracket, 76 letters and the
  // closing bracket.
  EXPECT_EQ(out.find("robo was kicked (" + std::string(76, 'r') + ")\n"), 0u) << "the reason holds 79 characters";
  EXPECT_EQ(bot->state, cs_free) << "a bot's slot is free at once";
}

TEST_F(Admin, StatusListsTheSlotsForTheConsoleAndNarrowerForARemoteConsole) {
  Peer(0, "alice");
  Peer(1, "watcher")->spectator = true;
  // A client that is connected but not yet in the game gets CONNECTING in place of its rate, ping
  // and drop figures.
  Peer(2, "newcomer", cs_connected);
  client_t* bot = Bot("robo");
  std::string out = Exec("status\n");
  EXPECT_EQ(out.find("net address      : "), 0u) << out;
  for (const char* line : {"cpu utilization  : ", "avg response time: ", "packets/frame    : "})
    EXPECT_NE(out.find(line), std::string::npos) << line;
  EXPECT_NE(out.find("frags userid address         name            rate ping drop  vport\n"
                     "----- ------ --------------- --------------- ---- ---- ----- -----\n"
                     "    0     50 loopback        alice              0 9999 0.0    0\n"
                     "    0     51 loopback        watcher            0 9999 0.0    0 (s)\n"
                     "    0     52 loopback        newcomer        CONNECTING\n"),
            std::string::npos)
      << out;
  // The server chose the bot's userid, so it is formatted into the expected line. No frame has run
  // since the bot was made, so it too is still connecting.
  EXPECT_NE(out.find(Str_Format("    0 %6d loopback        robo            CONNECTING\n\n", bot->userid)),
            std::string::npos)
      << out;

  // A remote command is carried out only with the matching password; the next SetUp clears it
  // again.
  Cvar_Set(&rcon_password, "sesame");
  auto replies = Request("rcon sesame status");
  std::string remote;
  // Long output may be split over several packets, so the parts are joined without their type
  // bytes before the search.
  for (const std::string& r : replies) remote += r.substr(1);
  EXPECT_NE(remote.find("name               userid frags\n"
                        "  address          rate ping drop\n"
                        "  ---------------- ---- ---- -----\n"
                        "alice                 50     0\n"
                        "  loopback           0 9999  0.00\n"
                        "watcher               51     0 (s)\n"
                        "  loopback           0 9999  0.00\n"
                        "newcomer              52     0\n"
                        "  loopback        CONNECTING\n"),
            std::string::npos)
      << remote;
}

TEST_F(DedicatedAdmin, ConsoleChatAndUserInformation) {
  client_t* a = Peer(0, "alice");
  client_t* c = Peer(2, "carol", cs_connected);
  EXPECT_EQ(Exec("say \"doors open in five\"\n"), "console: doors open in five\n");
  EXPECT_EQ(Reliable(a), "console: doors open in five\n");
  // Carol is connected but not spawned, so the chat line passes her by.
  EXPECT_EQ(Reliable(c), "") << "only clients in the game hear it";

  Info_SetAny(a->userinfo, "team", "red", MAX_INFO_STRING);
  // The listing pads keys to 20 columns.
  EXPECT_EQ(Exec("user 50\n"), "name                alice\nteam                red\n");
  EXPECT_EQ(Exec("user 7\n"), "Userid 7 is not on the server\n");
  EXPECT_EQ(Exec("user\n"), "Usage: user <userid>\n");
}

TEST_F(DedicatedAdmin, ServerinfoSetsKeysVariablesAndPitchLimits) {
  EXPECT_EQ(Exec("serverinfo *cheats ON\n"), "Star variables cannot be changed.\n");
  EXPECT_EQ(Exec("serverinfo a b c\n"), "usage: serverinfo [ <key> <value> ]\n");
  // Emptied so that the comparison below covers exactly one change.
  SZ_Clear(&sv.reliable_datagram);
  Exec("serverinfo hostname \"Tarnex test\"\n");
  EXPECT_STREQ(Info_Get(serverinfo, "hostname"), "Tarnex test");
  const sizebuf_t& rd = sv.reliable_datagram;
  // Built piece by piece because a zero byte inside one literal would end it early. The message is
  // the id followed by the key and the value, each zero-terminated.
  std::string expect = std::string(1, static_cast<char>(svc_serverinfo)) + "hostname" + '\0' + "Tarnex test" + '\0';
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rd.data), rd.cursize), expect) << "the clients hear it once";

  Exec("serverinfo teamplay 2\n");
  EXPECT_EQ(teamplay.value, 2) << "a published variable of that name follows";
  EXPECT_STREQ(Info_Get(serverinfo, "teamplay"), "2");
  Exec("serverinfo maxpitch 60\n");
  EXPECT_EQ(sv_maxpitch.value, 60);
  Exec("serverinfo minpitch -50\n");
  EXPECT_EQ(sv_minpitch.value, -50);
  // Puts back the cvars that the commands above changed, since they are shared with the tests that
  // follow.
  Cvar_Set(&sv_maxpitch, "80");
  Cvar_Set(&sv_minpitch, "-70");
  Cvar_Set(&teamplay, "0");
  std::string listing = Exec("serverinfo\n");
  EXPECT_EQ(listing.find("Server info settings:\n"), 0u);
  EXPECT_NE(listing.find("hostname            Tarnex test\n"), std::string::npos) << listing;
}

TEST_F(Admin, LocalinfoIsKeptButNeverSent) {
  SZ_Clear(&sv.reliable_datagram);
  Exec("localinfo nextmap start\n");
  EXPECT_STREQ(Info_Get(localinfo, "nextmap"), "start");
  EXPECT_EQ(sv.reliable_datagram.cursize, 0);
  EXPECT_EQ(Exec("localinfo *x 1\n"), "Star variables cannot be changed.\n");
  EXPECT_EQ(Exec("localinfo x\n"), "usage: localinfo [ <key> <value> ]\n");
  EXPECT_NE(Exec("localinfo\n").find("Local info settings:\nnextmap             start\n"), std::string::npos);
  // The local info string is global too, so the key is taken out again.
  Info_Delete(localinfo, "nextmap");
}

TEST_F(Admin, FloodprotAndGameDirectoriesCheckWhatTheyAreGiven) {
  EXPECT_EQ(Exec("floodprot\n"), "Current floodprot settings: \nAfter 4 msgs per 4 seconds, silence for 10 seconds\n");
  EXPECT_EQ(Exec("floodprot 0 4 4\n"), "All values must be positive numbers\n");
  EXPECT_EQ(Exec("floodprot 11 4 4\n"), "Can only track up to 10 messages.\n");
  EXPECT_EQ(Exec("floodprot 2 3\n"), "Usage: floodprot <# of messages> <per # of seconds> <seconds to silence>\n"
                                     "Use floodprotmsg to set a custom message to say to the flooder.\n");
  Exec("floodprot 2 5 7\n");
  EXPECT_EQ(floodprot_messages, 2);
  EXPECT_EQ(floodprot_seconds, 5);
  EXPECT_EQ(floodprot_silence, 7);
  // Returns to the settings that the first check of this test expects to find.
  Exec("floodprot 4 4 10\n");

  EXPECT_EQ(Exec("gamedir\n"), "Current gamedir: ks\n");
  for (const char* bad : {"../up", "a/b", "c:\\d", "x\\y"})
    EXPECT_EQ(Exec(Str_Format("gamedir \"%s\"\n", bad)), "gamedir should be a single filename, not a path\n")
        << bad;
  // The leading star in the message tells the advertised name from the directory in use.
  EXPECT_EQ(Exec("sv_gamedir ../up\n"), "*gamedir should be a single filename, not a path\n");
  Exec("sv_gamedir mymod\n");
  EXPECT_EQ(Exec("sv_gamedir\n"), "Current *gamedir: mymod\n");
  EXPECT_STREQ(fs_gamedirfile, "ks") << "only the advertised name changed";
  Exec("gamedir mymod\n");
  EXPECT_STREQ(fs_gamedirfile, "mymod");
  EXPECT_STREQ(Info_Get(serverinfo, "*gamedir"), "mymod");
  // Going back to the base directory clears the advertised key instead of setting it to "ks".
  Exec("gamedir ks\n");
  EXPECT_STREQ(Info_Get(serverinfo, "*gamedir"), "");
}

TEST_F(Admin, SnapAsksForAScreenshotIntoTheFirstFreeName) {
  client_t* a = Peer(0, "alice");
  Peer(1, "watcher")->spectator = true;
  EXPECT_EQ(Exec("snap\n"), "Usage: snap <userid>\n");
  EXPECT_EQ(Exec("snap 9\n"), "userid not found\n");
  // Takes number 00 for this user, so the server has to move on to 01.
  dir.write("ks/snap/50-00.pcx", "taken");
  EXPECT_EQ(Exec("snap 50\n"), "Requesting snap from user 50...\n");
  EXPECT_STREQ(a->upload_name, "ks/snap/50-01.pcx");
  // The request came from the local console, not from a remote one, so no remote reply is owed.
  EXPECT_FALSE(a->remote_snap);
  EXPECT_EQ(Reliable(a), "cmd snap\n");

  SZ_Clear(&a->netchan.message);
  EXPECT_EQ(Exec("snapall\n"), "Requesting snap from user 50...\n") << "spectators are skipped";
  // Fills all the two-digit names from 00 to 99, which leaves no free one for the next request.
  for (int i = 0; i < 100; ++i) dir.write(Str_Format("ks/snap/50-%02d.pcx", i), "taken");
  EXPECT_EQ(Exec("snap 50\n"), "Snap: Couldn't create a file, clean some out.\n");
}

// ------------------------------------------------------------ pause and the server

TEST_F(Admin, PauseTogglesItsReasonsAndTellsTheClients) {
  client_t* a = Peer(0, "alice");
  client_t* c = Peer(1, "carol", cs_connected);
  host_time = 123;
  // sv_paused holds two bits: 1 for a pause by a player or the console, 2 for one by the game
  // program. Each call flips the bit of its caller, so the value here goes 1, 3, 2, 0.
  SV_TogglePause(false, "alice paused the game\n");
  EXPECT_STREQ(sv_paused.string.c_str(), "1");
  EXPECT_EQ(sv.pause_time, 123);
  EXPECT_EQ(Reliable(a), "alice paused the game\n[pause 1]");
  // A client that is still connecting gets the notice too, unlike ordinary chat.
  EXPECT_EQ(Reliable(c), "alice paused the game\n[pause 1]");
  EXPECT_GT(svs.realtime - a->last_servertime, 10) << "the next datagram carries the server time";
  host_time = 130;
  SV_TogglePause(true, nullptr);
  EXPECT_STREQ(sv_paused.string.c_str(), "3");
  EXPECT_EQ(sv.pause_time, 123) << "still the time it began";
  SV_TogglePause(false, nullptr);
  EXPECT_STREQ(sv_paused.string.c_str(), "2");
  // Clients are told paused or not, never the bits, so 3 and 2 both arrive as 1. A null message
  // adds no text.
  EXPECT_EQ(Reliable(a), "alice paused the game\n[pause 1][pause 1][pause 1]");
  double t = sv.time;
  Frame(0.5);
  EXPECT_EQ(sv.time, t) << "paused by the program";
  SZ_Clear(&a->netchan.message);
  SV_TogglePause(true, nullptr);
  // The game goes on only when both bits are clear, and the clients then get a 0.
  EXPECT_STREQ(sv_paused.string.c_str(), "0");
  EXPECT_EQ(Reliable(a), "[pause 0]");
}

TEST_F(Admin, KillserverEndsTheLevel) {
  Exec("killserver\n");
  EXPECT_EQ(sv.state, ss_dead);
  EXPECT_EQ(Exec("killserver\n"), "") << "nothing to kill";
}

TEST_F(Admin, BotCommandsAreTheGameProgramsOrSaySoClearly) {
  EXPECT_EQ(Exec("addbot\n"), "The game program has no \"addbot\" command\n");
  // With no level there is no game program to ask, so the answer differs from that of a missing
  // command.
  SV_Shutdown("");
  EXPECT_EQ(Exec("removebot\n"), "No level is running.\n");
}

}  // namespace
