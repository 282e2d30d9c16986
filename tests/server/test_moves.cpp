// Client moves: the message reader with its checksum keyed by sequence and
// its one move per datagram, the replays after lost packets, the split of
// long commands, the shared movement (the server's result is the
// prediction's), pitch limits, touching, spectators' teleports, and
// malformed or out-of-order datagrams.
#include <cmath>
#include <cstdlib>

#include "core/info.h"
#include "tests/server/client_fixture.h"

using namespace sv_test;
using testsupport::Prints;

namespace {

class Moves : public ClientTest {
 protected:
  void SetUp() override {
    SpawnGame();
    Enter();
  }
  static usercmd_t Cmd(int msec, float yaw = 0, int forward = 0, int buttons = 0) {
    usercmd_t c;
    c.msec = static_cast<uint8_t>(msec);
    c.angles[1] = yaw;
    c.forwardmove = static_cast<int16_t>(forward);
    c.buttons = static_cast<uint8_t>(buttons);
    return c;
  }
  void SendMove(const usercmd_t& c, const std::vector<uint8_t>& after = {}, bool good = true) {
    std::vector<uint8_t> bytes = client.Move(c, good);
    bytes.insert(bytes.end(), after.begin(), after.end());
    client.Send(bytes);
    Step();
  }
  static std::vector<uint8_t> StringCommand(const std::string& text) {
    std::vector<uint8_t> b = {clc_stringcmd};
    b.insert(b.end(), text.begin(), text.end());
    b.push_back(0);
    return b;
  }
  edict_t* Me() { return Slot()->edict; }
  float Prethinks() { return Global("prethinks"); }
};

TEST_F(Moves, TheServerMovesThePlayerExactlyAsThePredictionWould) {
  // Settle on the floor first.
  for (int i = 0; i < 5; ++i) SendMove(Cmd(20));
  playermove_t pm;
  pm.numphysent = 1;
  pm.physents[0].model = sv.worldmodel;
  VectorCopy(ED_Vector(Me(), FIELD_ORIGIN), pm.origin);
  VectorCopy(ED_Vector(Me(), FIELD_VELOCITY), pm.velocity);
  pm.onground = (static_cast<int>(ED_Float(Me(), FIELD_FLAGS)) & FL_ONGROUND) != 0;
  movevars_t mv = movevars;
  const usercmd_t cmds[] = {Cmd(33, 30, 400), Cmd(33, 30, 400), Cmd(120, 45, 400, 2), Cmd(16, 45, 200), Cmd(50, 90)};
  for (const usercmd_t& c : cmds) {
    SendMove(c);
    // The angles as they arrive, in sixteen bits.
    pm.cmd = c;
    for (int i = 0; i < 3; ++i)
      pm.cmd.angles[i] = static_cast<int16_t>(std::lround(c.angles[i] * 65536 / 360) & 0xFFFF) * (360.0f / 65536);
    VectorCopy(pm.cmd.angles, pm.angles);
    PM_RunCommand(&pm, &mv);
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ED_Vector(Me(), FIELD_ORIGIN)[i], pm.origin[i]) << i;
    EXPECT_EQ(ED_Vector(Me(), FIELD_VELOCITY)[i], pm.velocity[i]) << i;
  }
  EXPECT_GT(pm.origin[0], 64 + 20);  // it did go somewhere
  EXPECT_EQ(Slot()->jump_held, pm.jump_held != 0);
}

TEST_F(Moves, PitchIsHeldWithinTheServersLimits) {
  struct Case {
    const char* maxpitch;
    const char* minpitch;
    float asked, got;
  };
  const Case cases[] = {{"80", "-70", 85, 80}, {"80", "-70", -85, -70}, {"80", "-70", 30, 30},
                        {"120", "-70", 95, 89}, {"60", "-100", -95, -89}, {"60", "5", -30, 0}};
  for (const Case& c : cases) {
    Cvar_Set(&sv_maxpitch, c.maxpitch);
    Cvar_Set(&sv_minpitch, c.minpitch);
    Step();
    usercmd_t cmd = Cmd(10);
    cmd.angles[0] = c.asked;
    SendMove(cmd);
    EXPECT_NEAR(ED_Vector(Me(), FIELD_V_ANGLE)[0], c.got, 0.01) << c.maxpitch << " " << c.asked;
  }
  // Limits away from the defaults are published, clamped.
  EXPECT_STREQ(Info_Get(serverinfo, "maxpitch"), "60");
  EXPECT_STREQ(Info_Get(serverinfo, "minpitch"), "0");
  Cvar_Set(&sv_maxpitch, "80");
  Step();
  EXPECT_STREQ(Info_Get(serverinfo, "maxpitch"), "");
}

TEST_F(Moves, AMoveWithAWrongChecksumEndsItsDatagram) {
  float before = Prethinks();
  vec3_t at;
  VectorCopy(ED_Vector(Me(), FIELD_ORIGIN), at);
  SendMove(Cmd(50, 0, 400), StringCommand("say after a bad move"), false);
  EXPECT_EQ(Prethinks(), before);
  EXPECT_EQ(ED_Vector(Me(), FIELD_ORIGIN)[0], at[0]);
  EXPECT_EQ(Prints().find("after a bad move"), std::string::npos);

  // A good one runs; a second move in the same datagram ends it.
  std::vector<uint8_t> second = client.Move(Cmd(50, 0, 400));
  second.insert(second.end(), {clc_stringcmd, 'x', 0});
  SendMove(Cmd(50, 0, 400), second);
  EXPECT_EQ(Prethinks(), before + 1);
  EXPECT_NE(ED_Vector(Me(), FIELD_ORIGIN)[0], at[0]);
}

TEST_F(Moves, LostPacketsAreMadeUpFromTheCommandsEachPacketRepeats) {
  struct Case {
    int dropped;
    int runs;  // commands run for the packet
  };
  // Three commands travel in each packet; beyond those the last command
  // stands in for the missing ones, up to 19 lost.
  const Case cases[] = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {5, 6}, {19, 20}, {20, 3}, {25, 3}};
  for (const Case& c : cases) {
    SendMove(Cmd(10));
    client.chan.outgoing_sequence += c.dropped;
    float before = Prethinks();
    SendMove(Cmd(10));
    EXPECT_EQ(Slot()->netchan.dropped, c.dropped);
    EXPECT_EQ(Prethinks() - before, c.runs) << c.dropped << " lost";
  }
}

TEST_F(Moves, LongCommandsRunInPiecesWithTheImpulseInTheFirst) {
  struct Case {
    int msec, pieces;
  };
  const Case cases[] = {{50, 1}, {51, 2}, {100, 2}, {120, 4}, {200, 4}, {255, 8}};
  for (const Case& c : cases) {
    float before = Prethinks();
    usercmd_t cmd = Cmd(c.msec);
    cmd.impulse = 7;
    ED_Float(Me(), FIELD_IMPULSE) = 0;
    SendMove(cmd);
    EXPECT_EQ(Prethinks() - before, c.pieces) << c.msec;
    EXPECT_EQ(ED_Float(Me(), FIELD_IMPULSE), 7);
  }
  EXPECT_EQ(Slot()->lastcmd.impulse, 0);  // kept without it for replays
}

TEST_F(Moves, PausedServersRunNoMoves) {
  Cvar_ForceSet(&sv_paused, "1");
  float before = Prethinks();
  SendMove(Cmd(50, 0, 400));
  EXPECT_EQ(Prethinks(), before);
}

TEST_F(Moves, WalkingThroughTriggersAndIntoSolidsTouchesThem) {
  edict_t* pad = FirstOfClass("trigger_box");
  ASSERT_TRUE(pad);
  ED_Int(pad, FIELD_TOUCH) = Fn("count_touch");
  // A solid box across the way at the far end of the pad, with its own touch.
  edict_t* box = MakeBox(MOVETYPE_NONE, SOLID_BBOX, 620, 96, 24, 16);
  ED_Int(box, FIELD_TOUCH) = Fn("count_block");
  VectorSet(ED_Vector(Me(), FIELD_ORIGIN), 480, 96, 24);
  SV_LinkEdict(Me(), false);
  for (int i = 0; i < 30; ++i) SendMove(Cmd(50, 0, 400));
  EXPECT_GT(Global("touches"), 0);
  EXPECT_GT(Global("blocks"), 0);
  EXPECT_LT(ED_Vector(Me(), FIELD_ORIGIN)[0], 620 - 16 - 16 + 1);  // stopped by the box

  // Several moves in one datagram touch a solid once; a trigger at each
  // relink.
  Global("touches") = 0;
  Global("blocks") = 0;
  client.chan.outgoing_sequence += 2;  // the moves of two lost packets run as well
  SendMove(Cmd(50, 0, 400));
  EXPECT_EQ(Global("blocks"), 1);
  EXPECT_EQ(Global("touches"), 3);
}

TEST_F(Moves, OnlySpectatorsMayPlaceThemselves) {
  std::vector<uint8_t> tmove = {clc_tmove};
  for (int c : {800, 300, 100}) {
    tmove.push_back(static_cast<uint8_t>((c * 8) & 0xFF));
    tmove.push_back(static_cast<uint8_t>((c * 8) >> 8));
  }
  vec3_t at;
  VectorCopy(ED_Vector(Me(), FIELD_ORIGIN), at);
  client.Send(tmove);
  Step();
  EXPECT_EQ(ED_Vector(Me(), FIELD_ORIGIN)[0], at[0]);
  Slot()->spectator = true;
  client.Send(tmove);
  Step();
  EXPECT_EQ(ED_Vector(Me(), FIELD_ORIGIN)[0], 800);
  EXPECT_EQ(ED_Vector(Me(), FIELD_ORIGIN)[2], 100);
}

TEST_F(Moves, MalformedDatagramsDropTheirClient) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* told;
  };
  const Case cases[] = {
      {"unknown id", {0x63, 1, 2}, "SV_ReadClientMessage: unknown command char\n"},
      {"id 0", {clc_bad}, "SV_ReadClientMessage: unknown command char\n"},
      {"cut move", {clc_move, 9, 0, 0x20}, "SV_ReadClientMessage: badread\n"},
      {"unterminated text", {clc_stringcmd, 's', 'a', 'y'}, "SV_ReadClientMessage: badread\n"},
      {"cut delta", {clc_delta}, "SV_ReadClientMessage: badread\n"},
      {"cut teleport", {clc_tmove, 1, 2, 3}, "SV_ReadClientMessage: badread\n"},
      {"upload cut short", {clc_upload, 200, 0, 5, 1, 2}, "SV_ReadClientMessage: badread\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (Slot()->state != cs_spawned) {
      for (client_t& cl : svs.clients) cl.state = cs_free;
      client.vport += 1;
      client.got.Clear();
      Enter();
    }
    client.Send(c.bytes);
    Step();
    EXPECT_EQ(Slot()->state, cs_zombie);
    EXPECT_TRUE(client.got.Has("svc_print 2 \"" + std::string(c.told, std::strlen(c.told) - 1) + "\\n\""));
    EXPECT_TRUE(client.got.Last(svc_disconnect));
  }
}

TEST_F(Moves, LateAndReplayedPacketsAreIgnoredAndARunawaySequenceEndsTheClient) {
  SendMove(Cmd(10));
  int seq = Slot()->netchan.incoming_sequence;
  float before = Prethinks();
  // The same sequence again, then an older one.
  client.chan.outgoing_sequence = seq;
  SendMove(Cmd(10));
  client.chan.outgoing_sequence = seq - 3;
  SendMove(Cmd(10));
  EXPECT_EQ(Prethinks(), before);
  EXPECT_EQ(Slot()->netchan.incoming_sequence, seq);
  EXPECT_EQ(Slot()->state, cs_spawned);

  client.chan.outgoing_sequence = 0x7FFFFFF0;
  SendMove(Cmd(10));
  EXPECT_EQ(Slot()->state, cs_zombie);
}

}  // namespace
