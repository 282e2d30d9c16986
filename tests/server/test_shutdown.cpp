// The host's steps that end a level: an error anywhere, the end of a game
// and clearing memory each shut the server down, telling connected
// clients why, and leave the program running.
#include "net/net.h"
#include "net/protocol.h"
#include "tests/server/server_fixture.h"

using namespace sv_test;
using testsupport::Prints;

namespace {

class HostSteps : public ServerTest {
 protected:
  client_t* cl = nullptr;
  void SetUp() override {
    Spawn();
    NET_Init();
    NET_ClearLoopback();
    cl = &svs.clients[3];
    cl->state = cs_connected;
    Netchan_Setup(&cl->netchan, NS_SERVER, NET_LoopbackAdr(), 0);
  }
  void TearDown() override {
    NET_Shutdown();
    ServerTest::TearDown();
  }
  // The client's last words from the server: the print's text, or "" when
  // no well-formed farewell arrived.
  static std::string Farewell() {
    std::string text;
    while (NET_GetPacket(NS_CLIENT)) {
      MSG_BeginReading();
      MSG_ReadLong();  // the channel's sequence
      MSG_ReadLong();  // and acknowledgement
      if (MSG_ReadByte() != svc_print || MSG_ReadByte() != PRINT_HIGH) return "";
      text = MSG_ReadString();
      if (MSG_ReadByte() != svc_disconnect) return "";
    }
    return text;
  }
};

TEST_F(HostSteps, AnErrorShutsTheServerDownAndTellsTheClients) {
  EXPECT_THROW(Host_Error("the %s broke", "door"), host_abort_t);
  EXPECT_NE(Prints().find("Host_Error: the door broke\n"), std::string::npos);
  EXPECT_EQ(Farewell(), "server crashed: the door broke\n");
  EXPECT_EQ(sv.state, ss_dead);
  EXPECT_FALSE(host_server_active);
  EXPECT_EQ(svs.clients[3].state, cs_free);
  // The program goes on: the next level spawns as ever.
  SV_SpawnServer("room", false);
  EXPECT_EQ(sv.state, ss_active);
}

TEST_F(HostSteps, EndingTheGameKillsTheServer) {
  Host_EndGame();
  EXPECT_EQ(Farewell(), "Server was killed\n");
  EXPECT_EQ(sv.state, ss_dead);
}

TEST_F(HostSteps, ClearingMemoryUnderARunningLevelEndsItFirst) {
  Host_ClearMemory();
  EXPECT_EQ(Farewell(), "Server was killed\n");
  EXPECT_EQ(sv.state, ss_dead);
  EXPECT_EQ(CM_MapName()[0], 0);
}

}  // namespace
