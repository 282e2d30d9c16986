// Movement prediction: from a state the server confirmed (as it arrives,
// through svc_playerinfo) the commands sent after it are replayed; every
// predicted frame equals the shared movement code run directly the way the
// server runs a client's moves (commands as decoded from the wire, long
// ones in pieces, jump milliseconds restarting at 0), on flat floor,
// stairs, a slope, in water and onto a lift. Also the other players as
// solid boxes, cl_nopred, stair smoothing and the landing check.
#include <algorithm>
#include <cmath>
#include <vector>

#include "sim/pmove.h"
#include "tests/client/parts_fixture.h"

namespace clienttest {
namespace {

// Four lanes along +x: flat floor with a lift (*1) on it, stairs of 16
// units, a slope and a pool.
const char* const LANES_MAP = R"(
room 0 0 0 2048 1024 512
solid 600 256 0 632 512 16
solid 632 256 0 664 512 32
solid 664 256 0 696 512 48
solid 696 256 0 2048 512 64
ramp +x 600 512 0 900 768 150
solid 900 512 0 2048 768 150
water 600 768 0 1400 1024 100
model func_plat 400 0 0 600 256 8
)";

constexpr int LIFT_MODEL = 3;   // "*1" in the precache list below
constexpr int LIFT_ENTITY = 40;

struct lane_t {
  const char* name;
  float start[3];
  float lift_z;     // the lift's origin z when it is in the lane, else -1
  float reach_z;    // the server's run climbs at least this high
  int waterlevel;   // and goes at least this deep
};

const lane_t LANES[] = {
    {"flat floor", {100, 128, 24}, -1, 24, 0},
    {"onto a lift", {250, 128, 24}, 8, 16 + 24, 0},
    {"stairs", {450, 384, 24}, -1, 64 + 24, 0},
    {"slope", {450, 640, 24}, -1, 60, 0},
    {"water", {450, 896, 24}, -1, 24, 2},
};

// The server's side of one client's moves: the movement state it keeps
// between commands, each command as decoded from its message, run in the
// pieces of a split with the jump milliseconds at 0.
struct ServerMover {
  playermove_t pm;

  void Run(const usercmd_t& sent, const movevars_t& mv) {
    uint8_t buf[64];
    sizebuf_t sb;
    SZ_Init(&sb, buf, sizeof buf);
    const usercmd_t zero{};
    MSG_WriteDeltaUsercmd(&sb, &zero, &sent);
    SZ_Clear(&net_message);
    SZ_Write(&net_message, sb.data, sb.cursize);
    MSG_BeginReading();
    usercmd_t cmd;
    MSG_ReadDeltaUsercmd(&zero, &cmd, PROTOCOL_VERSION);
    usercmd_t pieces[PM_MAX_SPLITS];
    const int n = PM_SplitCommand(cmd, pieces);
    for (int i = 0; i < n; ++i) {
      pm.jump_msec = 0;
      pm.cmd = pieces[i];
      PM_PlayerMove(&pm, &mv);
    }
  }
};

class PredictTest : public PartsTest {
 protected:
  void SetUp() override {
    PartsTest::SetUp();
    mapdesc_t d;
    std::string err;
    ASSERT_TRUE(MapDesc_Parse(LANES_MAP, &d, &err)) << err;
    mapbuild_output_t out;
    ASSERT_TRUE(MapBuild_Build(d, &out)) << out.error;
    bsp_ = out.bsp;
    CM_LoadMapFromMemory("maps/lanes.bsp", bsp_, true, nullptr, nullptr);
    const char* names[] = {"maps/lanes.bsp", "progs/player.mdl", "*1"};
    for (int i = 0; i < 3; ++i) {
      Str_Copy(cl.model_name[i + 1], names[i]);
      cl.model_present[i + 1] = true;
    }
    CL_ClassifyModels();
    cls.state = ca_active;
    cl.playernum = 0;
    cl.extensions = TX_EXT_SUPPORTED;
    Cvar_Set(&cl_independentPhysics, "0");
    cl_frametime.frametime = 1 / 72.0;
  }

  // The physents the server would move the player among.
  void ServerWorld(playermove_t* pm, float lift_z) {
    pm->physents[0] = physent_t{};
    pm->physents[0].model = CM_LoadMap("maps/lanes.bsp", true, nullptr, nullptr);
    pm->numphysent = 1;
    if (lift_z >= 0) {
      physent_t& lift = pm->physents[pm->numphysent++];
      lift = physent_t{};
      lift.model = CM_InlineModel("*1");
      VectorSet(lift.origin, 0, 0, lift_z);
    }
  }

  // The server's update of frame seq: the own player's state as
  // svc_playerinfo carries it, and the lift in the entity list.
  void Confirm(int seq, const playermove_t& s, float lift_z) {
    playerinfo_msg_t p;
    p.slot = cl.playernum;
    VectorCopy(s.origin, p.origin);
    for (int i = 0; i < 3; ++i) {
      p.velocity[i] = static_cast<int>(s.velocity[i]);
      if (p.velocity[i]) p.flags |= PF_VELOCITY1 << i;
    }
    p.flags |= Delta_PmTypeCode(s.pm_type, s.jump_held != 0) << PF_PMC_SHIFT;
    if (s.onground) p.flags |= PF_ONGROUND;
    SZ_Clear(&net_message);
    Delta_WritePlayerInfo(&net_message, &p);
    MSG_BeginReading();
    cl.parsecount = cl.oldparsecount = seq;
    CL_ParsePlayerinfo();
    ASSERT_FALSE(msg_badread);

    frame_t& f = cl.frames[seq & UPDATE_MASK];
    f.packet_entities.num_entities = 0;
    if (lift_z >= 0) {
      entity_state_t& e = f.packet_entities.entities[f.packet_entities.num_entities++];
      e = entity_state_t{};
      e.number = LIFT_ENTITY;
      e.modelindex = LIFT_MODEL;
      e.origin[2] = static_cast<int16_t>(lift_z * 8);
    }
    cl.validsequence = seq;
    CL_SetSolidEntities();
  }

  // A command as the input builds them: angles in 65536ths of a turn, 0..360.
  static usercmd_t Cmd(int msec, float yaw, int forward, int buttons = 0, int up = 0) {
    usercmd_t c;
    c.msec = static_cast<uint8_t>(msec);
    c.angles[YAW] = static_cast<float>(std::round(yaw * 65536 / 360) * (360.0 / 65536));
    c.forwardmove = static_cast<int16_t>(forward);
    c.upmove = static_cast<int16_t>(up);
    c.buttons = static_cast<uint8_t>(buttons);
    return c;
  }

  // Commands of a lane: run along +x, turning slightly across yaw 0 (the
  // wire carries 350 as -10), jumping now and then; one long command.
  static std::vector<usercmd_t> Script(int frames) {
    std::vector<usercmd_t> v;
    for (int i = 0; i < frames; ++i) {
      float yaw = (i % 20 < 10) ? 350.0f + i % 10 : static_cast<float>(i % 10);
      int buttons = (i % 25 == 12) ? PM_BUTTON_JUMP : 0;
      v.push_back(Cmd(i == 30 ? 120 : 14, yaw, 400, buttons, (i % 7) * 40));
    }
    return v;
  }

  std::vector<uint8_t> bsp_;
};

TEST_F(PredictTest, ReplayFromTheConfirmedStateEqualsTheMovementCodeRunDirectly) {
  const std::vector<usercmd_t> script = Script(60);
  for (const lane_t& lane : LANES) {
    SCOPED_TRACE(lane.name);
    // The server moves the player through the whole script; the client has
    // the confirmation of frame `valid` and has sent everything after it.
    for (int valid : {100, 130, 150}) {
      CL_ResetPrediction();
      ServerMover server;
      ServerWorld(&server.pm, lane.lift_z);
      VectorCopy(lane.start, server.pm.origin);
      const int first = 100 - 1;  // frame of the first command
      for (int k = 0; k < static_cast<int>(script.size()); ++k) {
        cl.frames[(first + k) & UPDATE_MASK].cmd = script[k];
        if (first + k <= valid) server.Run(script[k], cl.movevars);
        if (first + k == valid) {
          Confirm(valid, server.pm, lane.lift_z);
        }
      }
      cls.netchan.outgoing_sequence = first + static_cast<int>(script.size());
      CL_PredictMove();

      // The same replay through the movement code, from the confirmed state.
      const player_state_t& confirmed = cl.frames[valid & UPDATE_MASK].playerstate[0];
      ServerMover direct;
      ServerWorld(&direct.pm, lane.lift_z);
      VectorCopy(confirmed.origin, direct.pm.origin);
      VectorCopy(confirmed.velocity, direct.pm.velocity);
      direct.pm.onground = confirmed.onground;
      direct.pm.jump_held = confirmed.jump_held;
      for (int f = valid + 1; f < cls.netchan.outgoing_sequence; ++f) {
        direct.Run(cl.frames[f & UPDATE_MASK].cmd, cl.movevars);
        const pred_state_t& p = cl_pred.frames[f & UPDATE_MASK];
        ASSERT_EQ(cl_pred.frame_sequence[f & UPDATE_MASK], f);
        for (int i = 0; i < 3; ++i) {
          ASSERT_EQ(p.origin[i], direct.pm.origin[i]) << "frame " << f << " axis " << i;
          ASSERT_EQ(p.velocity[i], direct.pm.velocity[i]) << "frame " << f << " axis " << i;
        }
        ASSERT_EQ(p.onground, direct.pm.onground != 0) << f;
        ASSERT_EQ(p.waterlevel, direct.pm.waterlevel) << f;
      }
      for (int i = 0; i < 3; ++i) EXPECT_EQ(cl.simorg[i], direct.pm.origin[i]);
      // And it ends where the server's own run ends, within the precision
      // of what the server confirmed (positions to 1/8, speeds to 1).
      ServerMover whole;
      ServerWorld(&whole.pm, lane.lift_z);
      VectorCopy(lane.start, whole.pm.origin);
      float highest = -1e9f;
      int deepest = 0;
      for (const usercmd_t& c : script) {
        whole.Run(c, cl.movevars);
        highest = std::max(highest, whole.pm.origin[2]);
        deepest = std::max(deepest, whole.pm.waterlevel);
      }
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(cl.simorg[i], whole.pm.origin[i], 1.0) << "valid " << valid;
      // The lane was worth running: the player climbed, swam or rode.
      EXPECT_GE(highest, lane.reach_z);
      EXPECT_GE(deepest, lane.waterlevel);
    }
  }
}

TEST_F(PredictTest, OtherPlayersBlockThePredictionUnlessTurnedOff) {
  // Another player stands in the way on the flat lane.
  for (const char* solid : {"1", "0"}) {
    Cvar_Set(&cl_solid_players, solid);
    ServerMover server;
    ServerWorld(&server.pm, -1);
    VectorSet(server.pm.origin, 100, 128, 24);
    server.pm.onground = 1;
    Confirm(200, server.pm, -1);
    player_state_t& other = cl.frames[200 & UPDATE_MASK].playerstate[5];
    other = player_state_t{};
    other.messagenum = cl.parsecount;
    other.modelindex = cl_playerindex;
    VectorSet(other.origin, 160, 128, 24);
    other.state_time = cl_frametime.realtime = 50;
    for (int f = 201; f < 240; ++f) cl.frames[f & UPDATE_MASK].cmd = Cmd(14, 0, 400);
    cls.netchan.outgoing_sequence = 240;
    CL_PredictMove();
    if (*solid == '1') EXPECT_LE(cl.simorg[0], 160 - 32 + 0.01f) << "stopped by the other player's box";
    else EXPECT_GT(cl.simorg[0], 200) << "runs through";
    EXPECT_EQ(cl_pmove.numphysent, cl_numsolidents) << "the boxes are gone again";
  }
}

TEST_F(PredictTest, NoPredictionShowsTheConfirmedState) {
  ServerMover server;
  ServerWorld(&server.pm, -1);
  VectorSet(server.pm.origin, 100, 128, 24);
  Confirm(300, server.pm, -1);
  for (int f = 301; f < 320; ++f) cl.frames[f & UPDATE_MASK].cmd = Cmd(14, 0, 400);
  cls.netchan.outgoing_sequence = 320;
  Cvar_Set(&cl_nopred, "1");
  CL_PredictMove();
  EXPECT_EQ(cl.simorg[0], 100);
  // Old configurations may still set the latency push; it is taken quietly
  // where an unknown word would be warned about.
  Cvar_Set(&developer, "1");
  EXPECT_EQ(testsupport::Exec("pushlatency -50\n"), "");
  EXPECT_NE(testsupport::Exec("pushlatencies -50\n"), "");
  Cvar_Set(&developer, "0");
  Cvar_Set(&cl_nopred, "0");
  CL_PredictMove();
  EXPECT_GT(cl.simorg[0], 100);
  // No prediction either when the confirmation is more than 62 frames old.
  VectorSet(cl.simorg, 0, 0, 0);
  cls.netchan.outgoing_sequence = 363;
  CL_PredictMove();
  EXPECT_EQ(cl.simorg[0], 0);
}

TEST_F(PredictTest, AStepRaisesTheViewSmoothlyAndATeleportAtOnce) {
  Cvar_Set(&cl_nopred, "1");
  ServerMover server;
  ServerWorld(&server.pm, -1);
  server.pm.onground = 1;
  auto at = [&](float z) {
    VectorSet(server.pm.origin, 100, 128, z);
    Confirm(400, server.pm, -1);
    cls.netchan.outgoing_sequence = 401;
    CL_PredictMove();
    return cl_pred.crouch;
  };
  EXPECT_EQ(at(24), 0);
  float crouch = at(40);  // a 16-unit step
  EXPECT_LT(crouch, -14);
  EXPECT_GE(crouch, -15);
  int frames = 0;
  while (crouch < 0 && frames < 100) {
    float next = at(40);
    EXPECT_GT(next, crouch) << "the view catches up frame by frame";
    crouch = next;
    ++frames;
  }
  EXPECT_GT(frames, 5);
  EXPECT_LT(frames, 20);
  at(24);
  EXPECT_EQ(at(124), 0) << "more than 40 units is a teleport";
}

TEST_F(PredictTest, AHardLandingIsNotedOnce) {
  ServerMover server;
  ServerWorld(&server.pm, -1);
  VectorSet(server.pm.origin, 100, 128, 34);
  VectorSet(server.pm.velocity, 0, 0, -700);
  Confirm(500, server.pm, -1);
  cl.frames[501 & UPDATE_MASK].cmd = Cmd(14, 0, 0);
  cls.netchan.outgoing_sequence = 502;
  cl_frametime.cltime = 12.5;
  CL_PredictMove();
  EXPECT_LT(cl_pred.frames[501 & UPDATE_MASK].landspeed, -650);
  EXPECT_EQ(cl_pred.landing_time, 12.5);
  // The view takes it; the same command replayed again is not a new landing.
  cl_pred.landing_time = 0;
  CL_PredictMove();
  EXPECT_EQ(cl_pred.landing_time, 0);
}

}  // namespace
}  // namespace clienttest
