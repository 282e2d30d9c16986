// Bots: slots without a peer that the game program creates and drives.
// A small test program first (slot rules, the hooks of the first frames,
// moves built from the entity's fields, time-outs and pause), then the
// sample game on the arena, where bots added by the console command fight
// until the timelimit ends the match and the level changes.
#include <cmath>

#include "core/cmd.h"
#include "net/net.h"
#include "net/protocol.h"
#include "server/sv_admin.h"
#include "tests/server/admin_fixture.h"
#include "tests/server/server_fixture.h"

using namespace sv_test;
using admin_test::MakeBot;
using testsupport::Exec;
using testsupport::Prints;

namespace {

constexpr const char* BOT_PROGRAM = R"(
void stuffcmd(entity e, string s) = #21;
.float forwardmove;
.float sidemove;
.float upmove;
float connects;
float puts;
float prethinks;
float postthinks;
float disconnects;
float newparms;
float walk;
float jump;
float yaw;
void send_away(entity e) { stuffcmd(e, "disconnect\n"); }
void SetNewParms() { newparms = newparms + 1; parm1 = 7; }
void SetChangeParms() {}
void ClientConnect() {}
void BotConnect() { connects = connects + 1; }
void PutClientInServer() {
  puts = puts + 1;
  self.movetype = 3;
  self.solid = 3;
  self.health = 100;
  self.view_ofs = '0 0 22';
  setsize(self, '-16 -16 -24', '16 16 32');
  setorigin(self, '200 100 24');
}
void BotPreThink() {
  prethinks = prethinks + 1;
  self.v_angle = '0 1 0' * yaw;
  self.forwardmove = walk;
  self.button2 = jump;
}
void PlayerPreThink() {}
void BotPostThink() { postthinks = postthinks + 1; }
void PlayerPostThink() {}
void BotDisconnect() { disconnects = disconnects + 1; }
void ClientDisconnect() {}
)";

class Bots : public ServerTest {
 protected:
  void SetUp() override {
    Spawn(std::string(admin_test::BOT_MAKER) + BOT_PROGRAM);
    Cvar_Set(&maxclients, "8");
    Cvar_Set(&sv_timeout, "65");
    Cvar_ForceSet(&sv_paused, "0");
  }
  void TearDown() override {
    Cvar_Set(&maxclients, "8");
    Cvar_ForceSet(&sv_paused, "0");
    ServerTest::TearDown();
  }

  static edict_t* Make(const char* name) { return MakeBot(name); }
  static client_t* SlotOf(edict_t* e) { return &svs.clients[ED_Number(e) - 1]; }
};

TEST_F(Bots, TakeTheFirstFreeSlotUntilThePlayerSlotsAreFull) {
  Cvar_Set(&developer, "1");
  Cvar_Set(&maxclients, "2");
  edict_t* a = Make("robo");
  edict_t* b = Make("droid");
  ASSERT_EQ(ED_Number(a), 1);
  ASSERT_EQ(ED_Number(b), 2);
  EXPECT_NE(Prints().find("Bot robo connected\n"), std::string::npos);
  client_t* cl = SlotOf(a);
  EXPECT_TRUE(cl->bot);
  EXPECT_EQ(cl->state, cs_connected);
  EXPECT_EQ(cl->extensions, 127);
  EXPECT_STREQ(Info_Get(cl->userinfo, "*bot"), "1");
  EXPECT_STREQ(Info_Get(cl->userinfo, "name"), "robo");
  EXPECT_EQ(cl->netchan.remote_address.type, NA_LOOPBACK);
  EXPECT_NE(cl->userid, SlotOf(b)->userid);
  EXPECT_EQ(ED_Float(a, FIELD_COLORMAP), 1);
  EXPECT_STREQ(PR_GetString(ED_Int(a, FIELD_NETNAME)), "robo");

  EXPECT_EQ(Make("third"), EDICT_NUM(0)) << "both player slots are taken";
  // A spectator does not take a player's slot.
  Cvar_Set(&maxclients, "3");
  svs.clients[5].state = cs_spawned;
  svs.clients[5].spectator = true;
  EXPECT_EQ(ED_Number(Make("third")), 3);
  svs.clients[5] = client_t{};
}

TEST_F(Bots, FirstFrameConnectsSecondFrameRunsTheTimeSinceAsItsMove) {
  edict_t* bot = Make("robo");
  client_t* cl = SlotOf(bot);
  Frame(0.1);
  EXPECT_EQ(cl->state, cs_spawned);
  EXPECT_EQ(Global("newparms"), 1);
  EXPECT_EQ(Global("connects"), 1) << "BotConnect replaces ClientConnect";
  EXPECT_EQ(Global("puts"), 1);
  EXPECT_EQ(Global("prethinks"), 0);
  EXPECT_EQ(cl->spawn_parms[0], 7);

  Frame(0.1);
  EXPECT_EQ(cl->lastcmd.msec, 100);
  // 100 ms runs as two moves of 50 (the movement's split), one post-think.
  EXPECT_EQ(Global("prethinks"), 2);
  EXPECT_EQ(Global("postthinks"), 1);
  Frame(0.03);
  Frame(0.03);
  EXPECT_EQ(cl->lastcmd.msec, 30);
  // A long stall is one command of at most 255 ms.
  Frame(0.4);
  EXPECT_EQ(cl->lastcmd.msec, 255);
}

TEST_F(Bots, MoveByTheFieldsTheirProgramSets) {
  edict_t* bot = Make("robo");
  Frame(0.1);
  Global("walk") = 320;
  Global("yaw") = 90;
  for (int i = 0; i < 10; ++i) Frame(0.1);
  const float* o = ED_Vector(bot, FIELD_ORIGIN);
  EXPECT_NEAR(o[0], 200, 1) << "facing along +y";
  EXPECT_GT(o[1], 300);
  EXPECT_NEAR(ED_Vector(bot, FIELD_V_ANGLE)[1], 90, 0.01);
  EXPECT_NEAR(o[2], 24, 0.5) << "on the floor";

  Global("walk") = 0;
  Global("jump") = 1;
  Frame(0.1);
  EXPECT_GT(ED_Vector(bot, FIELD_VELOCITY)[2], 0) << "button2 jumps";
}

TEST_F(Bots, NeverTimeOutAndStandStillWhilePaused) {
  Cvar_Set(&sv_timeout, "1");
  edict_t* bot = Make("robo");
  client_t* cl = SlotOf(bot);
  for (int i = 0; i < 30; ++i) Frame(0.1);
  EXPECT_EQ(cl->state, cs_spawned) << "three seconds is three times sv_timeout";

  SV_TogglePause(false, nullptr);
  ASSERT_STREQ(sv_paused.string.c_str(), "1");
  Global("walk") = 320;
  float before = ED_Vector(bot, FIELD_ORIGIN)[0];
  float thinks = Global("prethinks");
  for (int i = 0; i < 30; ++i) Frame(0.1);
  EXPECT_EQ(Global("prethinks"), thinks);
  EXPECT_EQ(ED_Vector(bot, FIELD_ORIGIN)[0], before);
  EXPECT_EQ(cl->state, cs_spawned) << "paused frames keep the bot alive";
  EXPECT_EQ(cl->lastcmd.msec, 0) << "no time passes while paused";

  SV_TogglePause(false, nullptr);
  Frame(0.1);
  Frame(0.1);
  EXPECT_GT(ED_Vector(bot, FIELD_ORIGIN)[0], before);
}

TEST_F(Bots, ADisconnectedBotRunsItsHookAndFreesItsSlot) {
  edict_t* bot = Make("robo");
  client_t* cl = SlotOf(bot);
  Frame(0.1);
  ED_Float(bot, FIELD_FRAGS) = 3;
  PR_Parm(0).i = ED_ToProg(bot);
  PR_ExecuteProgram(Fn("send_away"));
  Frame(0.1);
  EXPECT_EQ(Global("disconnects"), 1);
  EXPECT_EQ(cl->state, cs_free);
  EXPECT_FALSE(cl->bot);
  EXPECT_EQ(cl->name[0], 0);
  EXPECT_EQ(ED_Float(bot, FIELD_FRAGS), 0);
  // The slot is free for the next one.
  EXPECT_EQ(Make("next"), bot);
}

// ------------------------------------------------------------ the sample game

class ArenaBots : public ServerTest {
 protected:
  void SetUp() override {
    admin_test::CopySampleTree(dir);
    StartModules();
    // The level change opens the server socket: on the loopback interface,
    // at a port that is free now.
    std::string port = admin_test::FreeLocalPort();
    const char* args[] = {"", "-basedir", dir.path().c_str(), "-ip", "127.0.0.1", "-port", port.c_str()};
    COM_InitArgv(7, args);
    Cvar_Set(&maxclients, "8");
    Cvar_ForceSet(&sv_paused, "0");
  }
  void TearDown() override {
    SV_Shutdown("");
    NET_ServerConfig(false);
    ServerTest::TearDown();
  }
  static int Bots() {
    int n = 0;
    for (const client_t& cl : svs.clients) n += cl.bot && cl.state == cs_spawned;
    return n;
  }
  static int TotalFrags() {
    int f = 0;
    for (const client_t& cl : svs.clients)
      if (cl.bot && cl.state == cs_spawned) f += PR_FloatToInt(ED_Float(cl.edict, FIELD_FRAGS));
    return f;
  }
  // One frame, then whatever the frame asked the console to run.
  static void Step() {
    SV_Frame(0.05);
    Cbuf_Execute();
  }
};

TEST_F(ArenaBots, FightUntilTheTimelimitEndsTheMatchAndTheLevelChanges) {
  Exec("set timelimit 1\nset fraglimit 0\nset samelevel 0\nmap arena\n");
  ASSERT_EQ(sv.state, ss_active) << Prints();
  ASSERT_STREQ(sv.name, "arena");
  Exec("addbot 4\n");
  Step();
  ASSERT_EQ(Bots(), 4) << Prints();

  // A minute of play: they find each other and score.
  testsupport::ClearPrints();
  bool frags = false;
  int steps = 0;
  for (; steps < 20 * 70 && !sv.intermission_running; ++steps) {
    Step();
    frags = frags || TotalFrags() > 0;
  }
  EXPECT_TRUE(frags) << Prints();
  ASSERT_TRUE(sv.intermission_running) << "the timelimit of one minute ends the match";
  EXPECT_GT(sv.time, 59.9);
  EXPECT_NE(Prints().find(" wins the match with "), std::string::npos) << Prints();
  // The obituaries reached the frag log as "\killer\victim\" lines.
  const sizebuf_t& log = svs.fraglog.buf[svs.fraglog.sequence & 1];
  std::string lines(reinterpret_cast<const char*>(log.data), log.cursize);
  EXPECT_EQ(lines.rfind("\\", 0), 0u) << lines;

  // The bots press on after the intermission's five seconds: the next map.
  for (int i = 0; i < 20 * 10 && std::string(sv.name) == "arena"; ++i) Step();
  EXPECT_STREQ(sv.name, "start");
  EXPECT_EQ(Bots(), 0) << "a level change frees the bots' slots";
}

}  // namespace
