// The older protocol's messages, fed straight to its parser as a
// reassembled channel message: the sign-on, client data, entity updates,
// stuffed text, and the bad numbers that must end the connection (never
// the program).
#include "tests/client/client_fixture.h"

namespace clienttest {
namespace {

using testsupport::Prints;

class XnParseTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    cls.xn = true;
    cls.state = ca_connected;
    Netchan_Setup(&cls.netchan, NS_CLIENT, NET_LoopbackAdr(), 0);
    Netchan_SetXnMode(&cls.netchan);
  }

  // One message through the parser; a Host_Error ends it as in a frame.
  void Feed(const std::string& hex) {
    std::vector<uint8_t> b;
    ASSERT_TRUE(Proto_HexDecode(hex, &b)) << hex;
    std::memcpy(net_message.data, b.data(), b.size());
    net_message.cursize = static_cast<int>(b.size());
    MSG_BeginReading();
    try {
      XND_ParseServerMessage();
    } catch (const host_abort_t&) {
    }
  }

  static std::string Str(const std::string& s) {
    std::string h;
    static const char* d = "0123456789abcdef";
    for (unsigned char c : s) h += {d[c >> 4], d[c & 15]};
    return h + "00";
  }

  // Server data: protocol 15, 8 clients, deathmatch, the level, the map
  // and the player model, one sound.
  void ServerData() {
    Feed("0b0f0000000801" + Str("Old Level") + Str("maps/test.bsp") + Str("progs/player.mdl") + "00" + Str("misc/x.wav") + "00");
  }
};

TEST_F(XnParseTest, ServerDataAndSignonStagesLoadTheLevel) {
  ServerData();
  ASSERT_EQ(cls.state, ca_onserver) << Prints();
  EXPECT_EQ(cl.xn_maxclients, 8);
  EXPECT_EQ(cl.deathmatch, 1);
  EXPECT_STREQ(cl.levelname, "Old Level");
  EXPECT_STREQ(cl.model_name[2], "progs/player.mdl");
  EXPECT_STREQ(cl.sound_name[1], "misc/x.wav");
  EXPECT_EQ(mapname.string, "test");

  // Stage 1 asks to prespawn; a stage that does not advance is refused.
  Feed("1901");
  EXPECT_EQ(cl.xn_signon, 1);
  Feed("1902" "1903");
  EXPECT_EQ(cl.xn_signon, 3);
  Feed("0700002041" "8001");  // a time, then the first entity update
  EXPECT_EQ(cls.state, ca_active);
  EXPECT_EQ(cl.xn_signon, 4);
  EXPECT_FLOAT_EQ(static_cast<float>(cl_frametime.cltime), 10.0f);
  // The replies went to the reliable message, in order.
  std::string sent(reinterpret_cast<char*>(cls.netchan.message.data), cls.netchan.message.cursize);
  const char* expect[] = {"prespawn", "name \"player\"\n", "color 0 0\n", "spawn", "begin"};
  size_t at = 0;
  for (const char* e : expect) {
    size_t f = sent.find(std::string("\x04") + e + std::string(1, '\0'), at);
    ASSERT_NE(f, std::string::npos) << e;
    at = f;
  }

  testsupport::ClearPrints();
  Feed("1903");
  EXPECT_TRUE(Printed("Host_Error: Received signon 3 when at 4\n")) << Prints();
  EXPECT_EQ(cls.state, ca_disconnected);
}

TEST_F(XnParseTest, ClientDataEntityUpdatesAndStuffedText) {
  ServerData();
  // Client data: view height, velocity z, items, on ground, armour, health 75,
  // ammunition and the weapon counts.
  Feed("0f8124" "0a" "02" "01000000" "10" "4b00" "07" "01020304" "08");
  EXPECT_FLOAT_EQ(cl.viewheight, 10);
  EXPECT_FLOAT_EQ(cl.mvelocity[0][2], 32);
  EXPECT_EQ(cl.stats[STAT_ITEMS], 1);
  EXPECT_EQ(cl.stats[STAT_ARMOR], 16);
  EXPECT_EQ(cl.stats[STAT_HEALTH], 75);
  EXPECT_EQ(cl.stats[STAT_AMMO], 7);
  EXPECT_EQ(cl.stats[STAT_ROCKETS], 3);
  EXPECT_EQ(cl.stats[STAT_ACTIVEWEAPON], 8);

  // Colours are nibbles, each at most 13.
  Feed("1102ff");
  EXPECT_STREQ(Info_Get(cl.players[2].userinfo, "topcolor"), "13");
  EXPECT_STREQ(Info_Get(cl.players[2].userinfo, "bottomcolor"), "13");

  // An entity seen in the message before moves from where it was; one that
  // missed a message (or asks for it) jumps.
  Feed("0700000000" "8203" "4000");  // entity 3, origin x = 8, with a time
  Feed("0700000000" "8203" "8000");  // x = 16
  EXPECT_EQ(cl.xn_entities[3].previous.origin[0], 64);
  EXPECT_EQ(cl.xn_entities[3].current.origin[0], 128);
  Feed("0700000000");
  Feed("0700000000" "8203" "0001");  // missed one message: x = 32, no slide
  EXPECT_EQ(cl.xn_entities[3].previous.origin[0], 256);
  // A message without a time is not a new entity frame.
  int count = cl.entity_update_count;
  Feed("01");
  EXPECT_EQ(cl.entity_update_count, count);

  // Only text with something printable runs; a ping block comes first.
  Cbuf_Init();
  Feed("09" + Str(" \t\x01\n"));
  EXPECT_EQ(cbuf_server.end - cbuf_server.start, 0);
  Feed("090107" "10101312" "10101010" + Str("echo hi\n"));  // slot 0, ping 50
  EXPECT_EQ(cl.players[0].ping, 0x32);
  EXPECT_TRUE(cl.xn_pings_valid);
  EXPECT_GT(cbuf_server.end - cbuf_server.start, 0);
}

TEST_F(XnParseTest, BadNumbersEndTheConnectionWithTheirMessage) {
  struct {
    std::string hex;
    const char* error;
  } cases[] = {
      {"23", "CL_ParseServerMessage: Illegible server message"},
      {"040e000000", "CL_ParseServerMessage: Server is protocol 14 instead of 15\n"},
      {"0320", "CL_ParseServerMessage: Bad server message"},  // the long is missing
      {"032001000000", "svc_updatestat: 32 is invalid"},
      {"0c40" + Str("m"), "svc_lightstyle > MAX_LIGHTSTYLES"},
      {"05ffff", "CL_ParseServerMessage: svc_setview > MAX_EDICTS"},
      {"055802", "CL_ParseServerMessage: svc_setview > MAX_EDICTS"},  // 600
      {"0d08" + Str("x"), "CL_ParseServerMessage: svc_updatename > XN_MAX_CLIENTS"},
      {"0e080000", "CL_ParseServerMessage: svc_updatefrags > XN_MAX_CLIENTS"},
      {"110800", "CL_ParseServerMessage: svc_updatecolors > XN_MAX_CLIENTS"},
      {"16ffff0000000000000000000000000000", "svc_spawnbaseline: ent > MAX_EDICTS"},
      {"060000ff01000000000000", "XND_ParseStartSoundPacket: ent = 8160"},
      {"81405802", "XND_ParseUpdate: ent > MAX_EDICTS"},  // long entity number 600
      {"170e", "CL_ParseTEnt: bad type"},
      // A ping digit below 16 makes a negative value: no slot for it.
      {"090107" "0f101010" + Str("x"), "Bad ProVorna message"},
      {"090107" "18101010" + Str("x"), "Bad ProVorna message"},  // slot 8 of 8
      {"0b0e000000", "Server returned version 14, not 15"},
      {"0b0f0000001101" + Str("x"), "Bad maxclients (17) from server"},
  };
  for (const auto& c : cases) {
    ServerData();
    ASSERT_EQ(cls.state, ca_onserver) << Prints();
    testsupport::ClearPrints();
    Feed(c.hex);
    EXPECT_TRUE(Printed(std::string("Host_Error: ") + c.error + "\n")) << c.hex << "\n" << Prints();
    EXPECT_EQ(cls.state, ca_disconnected) << c.hex;
    cls.xn = true;
    cls.state = ca_connected;
  }
}

}  // namespace
}  // namespace clienttest
