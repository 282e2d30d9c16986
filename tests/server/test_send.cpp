// What the level sends to clients, seen from a client slot filled by hand:
// reliable blocks and their back buffers, multicasts by what a client can
// see or hear, and sounds with their header and argument checks.
#include "net/protocol.h"
#include "tests/server/server_fixture.h"

using namespace sv_test;
using testsupport::Prints;

namespace {

// Two rooms with rock between them: each sees nothing of the other.
constexpr const char* TWO_ROOMS = R"(
default tex=brick1
room 0 0 0 512 512 256
room 1024 0 0 1536 512 256
entity info_player_start 64 64 24
)";

constexpr const char* PROGRAM = R"(
void worldspawn_sounds() { precache_model("progs/player.mdl"); precache_sound("misc/bang.wav"); }
)";

class Sending : public ServerTest {
 protected:
  client_t* cl = nullptr;
  void SetUp() override {
    WriteMap("room", TWO_ROOMS);
    WriteProgram(PROGRAM);
    StartModules();
    dir.write("ks/maps/room.ent", "{ \"classname\" \"worldspawn_sounds\" }");
    Cvar_Set(&sv_loadentfiles, "1");
    SV_SpawnServer("room", false);
    ASSERT_EQ(sv.state, ss_active);
    cl = &svs.clients[0];
    cl->state = cs_spawned;
    Str_Copy(cl->name, "tester");
    Netchan_Setup(&cl->netchan, NS_SERVER, NET_LoopbackAdr(), 0);
    SZ_Init(&cl->datagram, cl->datagram_buf, MAX_DATAGRAM);
    cl->datagram.allowoverflow = true;
    VectorSet(ED_Vector(cl->edict, FIELD_ORIGIN), 1100, 256, 24);  // in the second room
  }
  void Print300() {
    ClientReliableWrite_Begin(cl, svc_print);
    ClientReliableWrite_Byte(cl, PRINT_HIGH);
    ClientReliableWrite_String(cl, std::string(300, 'x').c_str());
    ClientReliable_FinishWrite(cl);
  }
};

// A 303-byte block: four fit the channel's message, four more each of the
// four back buffers; the next overflows the client.
TEST_F(Sending, ReliableBlocksWaitInBackBuffersUntilTheyOverflow) {
  for (int i = 0; i < 4; ++i) Print300();
  EXPECT_EQ(cl->netchan.message.cursize, 4 * 303);
  EXPECT_EQ(cl->num_backbuf, 0);
  for (int i = 0; i < 16; ++i) Print300();
  EXPECT_EQ(cl->num_backbuf, MAX_BACK_BUFFERS);
  EXPECT_EQ(cl->backbuf_size[3], 4 * 303);
  EXPECT_FALSE(cl->netchan.message.overflowed);
  Print300();
  EXPECT_TRUE(cl->netchan.message.overflowed);
  EXPECT_NE(Prints().find("WARNING: MAX_BACK_BUFFERS for tester\n"), std::string::npos);

  // A send empties the message; one back buffer moves up per send.
  SZ_Clear(&cl->netchan.message);
  SV_ClientReliableCheckBackbuf(cl);
  EXPECT_EQ(cl->netchan.message.cursize, 4 * 303);
  EXPECT_EQ(cl->num_backbuf, 3);
  SV_ClientReliableCheckBackbuf(cl);
  EXPECT_EQ(cl->num_backbuf, 3);  // no room yet
}

TEST_F(Sending, MulticastReachesWhoCanSeeOrHearThePoint) {
  struct Case {
    float x;  // of the event, in the first room
    int to;
    bool reaches;
  };
  const Case cases[] = {
      {400, MULTICAST_ALL, true},   {400, MULTICAST_PVS, false},    // behind rock
      {400, MULTICAST_PHS, true},   {50, MULTICAST_PHS, false},     // heard within 1024 units only
      {1200, MULTICAST_PVS, true},  {400, MULTICAST_PVS_R, false},  {400, MULTICAST_ALL_R, true},
  };
  for (const Case& c : cases) {
    SZ_Clear(&cl->datagram);
    SZ_Clear(&cl->netchan.message);
    MSG_WriteByte(&sv.multicast, svc_nop);
    vec3_t org = {c.x, 256, 100};
    SV_Multicast(org, c.to);
    bool reliable = c.to >= MULTICAST_ALL_R;
    const sizebuf_t& got = reliable ? cl->netchan.message : cl->datagram;
    EXPECT_EQ(got.cursize, c.reaches ? 1 : 0) << c.x << " kind " << c.to;
    EXPECT_EQ(sv.multicast.cursize, 0);
  }
  testsupport::ClearPrints();
  vec3_t org = {0, 0, 0};
  EXPECT_THROW(SV_Multicast(org, 6), host_abort_t);
  EXPECT_NE(Prints().find("Host_Error: SV_Multicast: bad to: 6\n"), std::string::npos);
}

TEST_F(Sending, SoundHeaderAndItsChecks) {
  edict_t* e = MakeBox(MOVETYPE_NONE, SOLID_BBOX, 1200, 256, 100);
  int num = NUM_FOR_EDICT(e);
  SV_StartSound(e, 2, "misc/bang.wav", 128, 1, cl);
  const uint8_t expected[] = {svc_sound, static_cast<uint8_t>((num << 3 | 2) & 255),
                              static_cast<uint8_t>((num << 3 | 2 | SND_VOLUME) >> 8), 128, 1,
                              0x80, 0x25, 0x00, 0x08, 0x20, 0x03};  // 1200, 256, 100 in eighths
  ASSERT_EQ(cl->datagram.cursize, static_cast<int>(sizeof expected));
  EXPECT_EQ(std::vector<uint8_t>(cl->datagram.data, cl->datagram.data + cl->datagram.cursize),
            std::vector<uint8_t>(expected, expected + sizeof expected));

  // Channel bit 8 goes reliably to everyone, its channel cut to three bits.
  SZ_Clear(&cl->datagram);
  SV_StartSound(e, 8 | 1, "misc/bang.wav", 255, 0.5f, nullptr);
  EXPECT_EQ(cl->datagram.cursize, 0);
  ASSERT_EQ(cl->netchan.message.cursize, 11);
  EXPECT_EQ(cl->netchan.message.data[1] & 7, 1);
  EXPECT_EQ(cl->netchan.message.data[3], 32);  // attenuation 0.5 in 64ths

  SV_StartSound(e, 0, "misc/none.wav", 255, 1, nullptr);
  EXPECT_NE(Prints().find("SV_StartSound: misc/none.wav not precached\n"), std::string::npos);
  struct Case {
    int channel, volume;
    float attenuation;
    const char* message;
  };
  const Case bad[] = {
      {0, 256, 1, "SV_StartSound: volume = 256"},
      {0, 255, 4.5f, "SV_StartSound: attenuation = 4.500000"},
      {16, 255, 1, "SV_StartSound: channel = 16"},
  };
  for (const Case& c : bad) {
    SetUp();
    e = MakeBox(MOVETYPE_NONE, SOLID_BBOX, 1200, 256, 100);
    testsupport::ClearPrints();
    EXPECT_THROW(SV_StartSound(e, c.channel, "misc/bang.wav", c.volume, c.attenuation, nullptr), host_abort_t);
    EXPECT_NE(Prints().find(c.message), std::string::npos) << Prints();
  }
}

}  // namespace
