// Input and movement commands: the fractions the buttons give, key
// numbers and the console on one button, the command's quantisation and
// duration, weapon choice, smart jump and frj; the move message as the
// server reads it (three commands of the history, the loss byte, the
// checksum keyed by the sequence) over 0-25 lost packets; the packet-rate
// limit, which never withholds an impulse.
#include <random>

#include "tests/client/parts_fixture.h"

namespace clienttest {
namespace {

using testsupport::Exec;

// A command as the server decoded it against the one in the history: the
// wire's angles are signed (270 reads as -90), the history's 0..360.
bool SameCmd(const usercmd_t& wire, const usercmd_t& history) {
  for (int i = 0; i < 3; ++i) {
    const float a = wire.angles[i] < 0 ? wire.angles[i] + 360 : wire.angles[i];
    if (a != history.angles[i]) return false;
  }
  return wire.msec == history.msec && wire.forwardmove == history.forwardmove &&
         wire.sidemove == history.sidemove && wire.upmove == history.upmove && wire.buttons == history.buttons &&
         wire.impulse == history.impulse;
}

class InputTest : public PartsTest {
 protected:

  // The command of one physics frame of `seconds`.
  usercmd_t Build(double seconds = 1 / 72.0) {
    cl_frametime.physframetime = cl_frametime.trueframetime = cl_frametime.frametime = seconds;
    usercmd_t cmd;
    CL_BaseMove(&cmd);
    CL_FinishMove(&cmd);
    return cmd;
  }

  // The next datagram the loopback server gets, read as the server reads it.
  struct received_t {
    bool any = false;
    int sequence = 0;
    int dropped = 0;
    proto_msg_t move;
    int delta = -1;
  };
  received_t Receive() {
    received_t r;
    while (NET_GetPacket(NS_SERVER)) {
      if (Proto_IsConnectionless() || !Netchan_Process(&server.chan)) continue;
      r.any = true;
      r.sequence = server.chan.incoming_sequence;
      r.dropped = server.chan.dropped;
      proto_context_t ctx;
      ctx.sequence = r.sequence;
      proto_msg_t m;
      while (Proto_ReadClc(&m, ctx) == proto_status_t::ok) {
        if (m.id == clc_move) r.move = m;
        if (m.id == clc_delta) r.delta = static_cast<int>(m.num[0]);
        m = proto_msg_t{};
      }
      break;
    }
    return r;
  }
};

TEST_F(InputTest, ButtonsGiveTheFractionOfTheFrameTheyWereHeld) {
  struct row_t {
    const char* commands;  // run since the last read
    bool turning;
    float expected;
  } rows[] = {
      {"+forward 10; -forward 10", false, 0.25f},            // pressed and released
      {"+forward 10", false, 1.0f},                          // pressed, still held
      {"+forward 10", true, 0.5f},                           // ... turns for half a frame
      {"+forward 10; -forward 10; +forward 10", false, 0.75f},
      {"", false, 0.0f},                                     // nothing
  };
  for (const row_t& r : rows) {
    in_forward = kbutton_t{};
    Exec(std::string(r.commands) + "\n");
    EXPECT_FLOAT_EQ(CL_KeyState(&in_forward, r.turning), r.expected) << r.commands << " turning " << r.turning;
  }
  // Held on: the whole of every later frame, until released.
  in_forward = kbutton_t{};
  Exec("+forward 10\n");
  CL_KeyState(&in_forward, false);
  EXPECT_FLOAT_EQ(CL_KeyState(&in_forward, false), 1.0f);
  Exec("-forward 10\n");
  EXPECT_FLOAT_EQ(CL_KeyState(&in_forward, false), 0.0f);
}

TEST_F(InputTest, TwoKeysHoldOneButtonAndTheConsoleReleasesIt) {
  Exec("+forward 10\n+forward 11\n");
  Exec("-forward 10\n");
  EXPECT_TRUE(in_forward.state & 1) << "key 11 still holds it";
  Exec("+forward 10\n+forward 12\n");
  EXPECT_NE(testsupport::Prints().find("Three keys down for a button!\n"), std::string::npos);
  EXPECT_TRUE(in_forward.down[0] != 12 && in_forward.down[1] != 12);
  Exec("-Forward\n");  // the console finds commands in any case
  EXPECT_FALSE(in_forward.state & 1);
  EXPECT_EQ(in_forward.down[0], 0);
  EXPECT_EQ(in_forward.down[1], 0);
  // Key repeat of a held key changes nothing; the console's own press is key -1.
  Exec("+back\n+back\n");
  EXPECT_EQ(in_back.down[0], -1);
  EXPECT_EQ(in_back.down[1], 0);
}

TEST_F(InputTest, CommandsAreQuantisedAsTheServerReadsThem) {
  // A forward of 400 doubled by +speed is sent as 508; a back speed of 3
  // as -4 (the two low bits cleared, rounding down).
  Exec("+forward\n+speed\n");
  EXPECT_EQ(Build().forwardmove, 508);
  Exec("-forward\n-speed\n+back\n");
  Cvar_Set(&cl_backspeed, "3");
  EXPECT_EQ(Build().forwardmove, -4);
  Exec("-back\n");

  // A 300 ms command is sent as 100 ms; 4.6 ms frames alternate 4 and 5.
  EXPECT_EQ(Build(0.3).msec, 100);
  cl_in.msec_remainder = 0;
  std::vector<int> msecs;
  for (int i = 0; i < 4; ++i) msecs.push_back(Build(0.0046).msec);
  EXPECT_EQ(msecs, (std::vector<int>{4, 5, 4, 5}));

  // Angles travel in 65536ths of a turn: what the server reads back is the
  // angle stored in the history.
  VectorSet(cl.viewangles, -33.3f, 271.234f, 7.5f);
  usercmd_t cmd = Build();
  uint8_t buf[32];
  sizebuf_t sb;
  SZ_Init(&sb, buf, sizeof buf);
  usercmd_t zero, back;
  MSG_WriteDeltaUsercmd(&sb, &zero, &cmd);
  SZ_Clear(&net_message);
  SZ_Write(&net_message, sb.data, sb.cursize);
  MSG_BeginReading();
  MSG_ReadDeltaUsercmd(&zero, &back, PROTOCOL_VERSION);
  for (int i = 0; i < 3; ++i) {
    float a = back.angles[i] < 0 ? back.angles[i] + 360 : back.angles[i];
    EXPECT_FLOAT_EQ(a, cmd.angles[i]) << i;
    EXPECT_NEAR(cmd.angles[i], anglemod(cl.viewangles[i]), 360.0 / 65536) << i;
  }

  // Buttons: a press between two commands is sent once even when released.
  Exec("+attack 1\n-attack 1\n");
  EXPECT_EQ(Build().buttons & BUTTON_ATTACK, BUTTON_ATTACK);
  EXPECT_EQ(Build().buttons & BUTTON_ATTACK, 0);
}

TEST_F(InputTest, WeaponChoosesTheFirstUsableNumberListed) {
  cl.stats[STAT_ITEMS] = 1 | 16 | 4096;  // shotgun, grenade launcher, axe
  cl.stats[STAT_SHELLS] = 10;
  cl.stats[STAT_ROCKETS] = 5;
  Exec("impulse 7 6 2\n");
  EXPECT_EQ(in_impulse, 6);
  cl.stats[STAT_ITEMS] = 4096;
  Exec("weapon 7 6 2\n");
  EXPECT_EQ(in_impulse, 7) << "none usable: the first one";
  Exec("impulse 12\n");
  EXPECT_EQ(in_impulse, 12);
  EXPECT_EQ(Build().impulse, 12);
  EXPECT_EQ(Build().impulse, 0) << "a command takes the impulse once";
}

TEST_F(InputTest, SmartJumpSwimsAndFliesUp) {
  cls.state = ca_active;
  cl.stats[STAT_HEALTH] = 100;
  struct row_t {
    const char* name;
    int waterlevel;
    int pm_type;
    bool spectator;
    int health;
    bool fortress_forward;
    bool up;
  } rows[] = {
      {"on land", 0, 0, false, 100, false, false},
      {"in water", 2, 0, false, 100, false, true},
      {"waist deep only", 1, 0, false, 100, false, false},
      {"fortress, forward held", 2, 0, false, 100, true, false},
      {"flying", 0, 4, false, 100, false, true},
      {"dead in water", 2, 0, false, 0, false, false},
      {"free spectator", 0, 0, true, 100, false, true},
  };
  for (const row_t& r : rows) {
    in_up = in_jump = in_forward = kbutton_t{};
    cl_pred.waterlevel = r.waterlevel;
    cl.frames[cl.parsecount & UPDATE_MASK].playerstate[cl.playernum].pm_type = r.pm_type;
    cl.spectator = r.spectator;
    cl.stats[STAT_HEALTH] = r.health;
    cl.fortress = r.fortress_forward;
    if (r.fortress_forward) Exec("+forward 5\n");
    Exec("+jump 9\n");
    EXPECT_EQ((in_up.state & 1) != 0, r.up) << r.name;
    EXPECT_EQ((in_jump.state & 1) != 0, !r.up) << r.name;
    Exec("-jump 9\n");
    EXPECT_FALSE(in_up.state & 1) << r.name;
    EXPECT_FALSE(in_jump.state & 1) << r.name;
  }
  // A spectator locked onto a player jumps (to the next player).
  cl_effects.cam_locked_target = [] { return 3; };
  Exec("+jump 9\n");
  EXPECT_TRUE(in_jump.state & 1);
}

TEST_F(InputTest, FrjIsRefusedWhereTheServerForbidsIt) {
  cls.state = ca_active;
  cl.stats[STAT_HEALTH] = 100;
  cl.allow_frj = false;
  Exec("+frj 4\n");
  EXPECT_NE(testsupport::Prints().find("frj not allowed on this server\n"), std::string::npos);
  EXPECT_TRUE(in_jump.state & 1) << "the jump it began stays pressed";
  EXPECT_FALSE(in_attack.state & 1);
  EXPECT_EQ(in_impulse, 0);
  Exec("-frj 4\n");
  EXPECT_FALSE(in_jump.state & 1);

  // Allowed: one reversed command with impulse 7 and attack.
  cl.allow_frj = true;
  cl.viewangles[YAW] = 10;
  Exec("+frj 4\n+forward 5\n");
  usercmd_t cmd = Build();
  EXPECT_EQ(cmd.impulse, 7);
  EXPECT_EQ(cmd.buttons & (BUTTON_ATTACK | BUTTON_JUMP), BUTTON_ATTACK | BUTTON_JUMP);
  EXPECT_EQ(cmd.forwardmove, -400);
  EXPECT_NEAR(cmd.angles[YAW], 190, 0.01);
  EXPECT_EQ(Build().forwardmove, 400) << "only the next command is reversed";
}

TEST_F(InputTest, TheMoveMessageCarriesThreeCommandsTheLossByteAndTheChecksum) {
  ConnectLocal();
  // The history the loss byte is worked out from: answered, unanswered and
  // withheld commands of the 63 sequences before the one sent.
  const int out = 300;
  cls.netchan.outgoing_sequence = out;
  cl_frametime.realtime = 100;
  cl.latency = 0.05;
  int lost = 0, withheld = 0;
  for (int s = out - 63; s < out; ++s) {
    frame_t& f = cl.frames[s & UPDATE_MASK];
    f.senttime = 50;
    f.invalid = false;
    if (s % 7 == 0) {
      f.receivedtime = -3;
      ++withheld;
    } else if (s % 4 == 0) {
      f.receivedtime = -1;
      ++lost;
    } else {
      f.receivedtime = 50.1;
    }
    f.cmd = usercmd_t{};
    f.cmd.forwardmove = static_cast<int16_t>(s);
    f.cmd.impulse = static_cast<uint8_t>(s & 255);
  }
  cls.state = ca_active;
  cl.validsequence = cl.delta_sequence = out - 3;
  Exec("+moveright\n");
  CL_SendCmd();

  received_t r = Receive();
  ASSERT_TRUE(r.any);
  EXPECT_EQ(r.sequence, out);
  ASSERT_EQ(r.move.id, clc_move);
  EXPECT_TRUE(r.move.checksum_ok);
  EXPECT_EQ(static_cast<int>(r.move.num[1]), lost * 100 / (63 - withheld));
  EXPECT_TRUE(SameCmd(r.move.cmds[0], cl.frames[(out - 2) & UPDATE_MASK].cmd));
  EXPECT_TRUE(SameCmd(r.move.cmds[1], cl.frames[(out - 1) & UPDATE_MASK].cmd));
  EXPECT_TRUE(SameCmd(r.move.cmds[2], cl.frames[out & UPDATE_MASK].cmd));
  EXPECT_EQ(r.move.cmds[2].sidemove, 400);
  EXPECT_EQ(r.delta, (out - 3) & 255);
  EXPECT_EQ(cl.frames[out & UPDATE_MASK].delta_sequence, out - 3);
  EXPECT_EQ(cl.frames[out & UPDATE_MASK].receivedtime, -1);
}

TEST_F(InputTest, FuzzedCommandsOverLostPacketsArriveAsTheHistorySays) {
  ConnectLocal();
  std::mt19937 rng(11);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const char* const keys[] = {"forward", "back", "moveleft", "moveright", "moveup", "attack", "jump", "use", "speed"};
  int accepted = 0, to_drop = 0, dropped = 0, most_dropped = 0;
  for (int i = 0; i < 2000; ++i) {
    for (const char* k : keys)
      if (uniform(0, 3) == 0) Exec(std::string(uniform(0, 1) ? "+" : "-") + k + " " + std::to_string(uniform(1, 3)) + "\n");
    if (uniform(0, 9) == 0) in_impulse = uniform(1, 255);
    VectorSet(cl.viewangles, static_cast<float>(uniform(-70, 80)), static_cast<float>(uniform(0, 359999)) / 1000,
              0);
    cl_frametime.physframetime = uniform(1, 300) / 1000.0;
    cl_frametime.realtime += cl_frametime.physframetime;
    CL_SendCmd();
    if (to_drop > 0) {
      --to_drop;
      ++dropped;
      NET_GetPacket(NS_SERVER);  // lost
      continue;
    }
    if (uniform(0, 9) == 0) to_drop = uniform(0, 25);
    received_t r = Receive();
    ASSERT_TRUE(r.any);
    ASSERT_TRUE(r.move.checksum_ok) << "sequence " << r.sequence;
    for (int k = 0; k < 3; ++k)
      ASSERT_TRUE(SameCmd(r.move.cmds[k], cl.frames[(r.sequence - 2 + k) & UPDATE_MASK].cmd)) << r.sequence << " " << k;
    // The server makes up that many lost commands (two from this message).
    ASSERT_EQ(r.dropped, dropped) << r.sequence;
    most_dropped = std::max(most_dropped, dropped);
    dropped = 0;
    ++accepted;
  }
  EXPECT_GT(accepted, 800);
  EXPECT_GE(most_dropped, 20);
}

TEST_F(InputTest, ThePacketRateLimitNeverWithholdsAnImpulse) {
  ConnectLocal();
  Cvar_Set(&cl_c2spps, "30");
  int in_a_row = 0, most_in_a_row = 0;
  // Ten seconds at 72 physics frames a second, then ten more with an
  // impulse every tenth command.
  auto run = [&](bool impulses) {
    int transmitted = 0;
    for (int i = 0; i < 720; ++i) {
      if (impulses && i % 10 == 0) in_impulse = 1 + i % 8;
      cl_frametime.physframetime = 1 / 72.0;
      cl_frametime.realtime += cl_frametime.physframetime;
      const int seq = cls.netchan.outgoing_sequence;
      CL_SendCmd();
      EXPECT_EQ(cls.netchan.outgoing_sequence, seq + 1) << "a withheld command keeps its sequence";
      const frame_t& f = cl.frames[seq & UPDATE_MASK];
      if (f.receivedtime == -3) {
        EXPECT_EQ(f.cmd.impulse, 0) << seq;
        most_in_a_row = std::max(most_in_a_row, ++in_a_row);
      } else {
        ++transmitted;
        in_a_row = 0;
      }
      while (NET_GetPacket(NS_SERVER)) {
      }
    }
    return transmitted;
  };
  EXPECT_NEAR(run(false), 300, 3);
  EXPECT_GT(run(true), 300);
  EXPECT_LE(most_in_a_row, 2);
}

}  // namespace
}  // namespace clienttest
