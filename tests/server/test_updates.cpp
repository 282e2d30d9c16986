// The per-frame updates: packet entities delta-coded against the frame the
// client holds, their limits and the nails, player states with their
// flags, stats, damage and view events, full client updates without
// private keys, the reliable overflow, pings, and choking by rate.
#include <algorithm>

#include "core/info.h"
#include "tests/server/client_fixture.h"

using namespace sv_test;
using testsupport::Prints;

namespace {

// The hall of the fixture with the spike models precached.
const std::string UPDATES_MAP = std::string(ROOM_MAP) + "entity precacher 900 400 24\n";
constexpr const char* UPDATES_PROGRAM = R"(
void precacher() { precache_model("progs/spike.mdl"); precache_model("progs/s_spike.mdl"); }
)";

class Updates : public ClientTest {
 protected:
  void SetUp() override {
    SpawnGame(UPDATES_PROGRAM, UPDATES_MAP);
    Enter();
  }

  // A modelled entity in the hall, linked.
  edict_t* Thing(float x, float y, const char* model = "progs/player.mdl") {
    edict_t* e = ED_Alloc();
    ED_Int(e, FIELD_MODEL) = PR_SetString(model);
    ED_Float(e, FIELD_MODELINDEX) = static_cast<float>(SV_ModelIndex(model));
    VectorSet(ED_Vector(e, FIELD_ORIGIN), x, y, 40);
    VectorSet(ED_Vector(e, FIELD_MINS), -4, -4, -4);
    VectorSet(ED_Vector(e, FIELD_MAXS), 4, 4, 4);
    SV_LinkEdict(e, false);
    return e;
  }

  // One packet, asking for a delta from frame `from` (-1: a full update),
  // and the reply.
  void Exchange(int from = -1) {
    client.got.Clear();
    std::vector<uint8_t> bytes;
    if (from >= 0) bytes = {clc_delta, static_cast<uint8_t>(from & 0xFF)};
    client.Send(bytes);
    Step();
  }
  const proto_msg_t* Entities() {
    const proto_msg_t* m = client.got.Last(svc_deltapacketentities);
    return m ? m : client.got.Last(svc_packetentities);
  }
  static const proto_delta_t* DeltaOf(const proto_msg_t* m, int number) {
    for (const auto& d : m->deltas)
      if (d.state.number == number) return &d;
    return nullptr;
  }
  const playerinfo_msg_t* PlayerOf(int slot) {
    for (size_t i = client.got.msgs.size(); i-- > 0;)
      if (client.got.msgs[i].id == svc_playerinfo && client.got.msgs[i].player.slot == slot)
        return &client.got.msgs[i].player;
    return nullptr;
  }
};

TEST_F(Updates, EntitiesAreCodedAgainstTheFrameTheClientSaysItHolds) {
  edict_t* a = Thing(200, 100);
  edict_t* b = Thing(300, 100);
  edict_t* c = Thing(400, 100);
  int na = ED_Number(a), nb = ED_Number(b), nc = ED_Number(c);
  Exchange();
  const proto_msg_t* full = client.got.Last(svc_packetentities);
  ASSERT_TRUE(full);
  for (int n : {na, nb, nc}) EXPECT_TRUE(DeltaOf(full, n)) << n;
  int held = client.chan.incoming_sequence;

  // Nothing changed: the delta is empty.
  Exchange(held);
  const proto_msg_t* same = client.got.Last(svc_deltapacketentities);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->num[0], held & 0xFF);
  EXPECT_TRUE(same->deltas.empty());

  // One moves, one goes: against the frame held, only that is said.
  ED_Vector(b, FIELD_ORIGIN)[0] += 8;
  SV_LinkEdict(b, false);
  ED_Free(c);
  Exchange(held);
  const proto_msg_t* d = client.got.Last(svc_deltapacketentities);
  ASSERT_TRUE(d);
  ASSERT_EQ(d->deltas.size(), 2u);
  EXPECT_EQ(d->deltas[0].state.number, nb);
  EXPECT_EQ(d->deltas[0].bits & ~U_MOREBITS, U_ORIGIN1);
  EXPECT_EQ(d->deltas[0].state.origin[0], MSG_PackCoord(308));
  EXPECT_EQ(d->deltas[1].state.number, nc);
  EXPECT_TRUE(d->deltas[1].bits & U_REMOVE);

  // A new entity is coded from its baseline, whole.
  edict_t* e = Thing(500, 200);
  int newest = client.chan.incoming_sequence;
  Exchange(newest);
  const proto_delta_t* fresh = DeltaOf(client.got.Last(svc_deltapacketentities), ED_Number(e));
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fresh->bits & U_MODEL);
  EXPECT_TRUE(fresh->bits & U_ORIGIN1);
}

TEST_F(Updates, AFrameHoldsSixtyFourEntitiesAndThirtyTwoNails) {
  std::vector<int> numbers;  // what the level already shows (its brushes), then 70 more
  Exchange();
  for (const auto& d : Entities()->deltas) numbers.push_back(d.state.number);
  for (int i = 0; i < 70; ++i) numbers.push_back(ED_Number(Thing(100.0f + i * 10, 300)));
  std::sort(numbers.begin(), numbers.end());
  Exchange();
  const proto_msg_t* m = Entities();
  ASSERT_EQ(m->deltas.size(), static_cast<size_t>(MAX_PACKET_ENTITIES));
  for (int i = 0; i < MAX_PACKET_ENTITIES; ++i) EXPECT_EQ(m->deltas[i].state.number, numbers[i]);

  Cvar_Set(&sv_nailhack, "0");
  for (int i = 0; i < 40; ++i) Thing(100.0f + i * 10, 200, i % 2 ? "progs/spike.mdl" : "progs/s_spike.mdl");
  Exchange();
  const proto_msg_t* nails = client.got.Last(svc_nails);
  ASSERT_TRUE(nails);
  EXPECT_EQ(nails->num[0], MAX_NAILS);
  EXPECT_EQ(nails->data.size(), static_cast<size_t>(MAX_NAILS * PROJECTILE_SIZE));
  for (const auto& d : Entities()->deltas) EXPECT_NE(d.state.modelindex, sv.spike_modelindex);
}

TEST_F(Updates, PlayerStatesCarryWhatTheReceiverMayUse) {
  auto place = [&](client_t* cl, float x, float y) {
    edict_t* e = cl->edict;
    ED_Float(e, FIELD_MODELINDEX) = static_cast<float>(sv.player_modelindex);
    ED_Int(e, FIELD_MODEL) = PR_SetString("progs/player.mdl");
    VectorSet(ED_Vector(e, FIELD_ORIGIN), x, y, 24);
    VectorSet(ED_Vector(e, FIELD_MINS), -16, -16, -24);
    VectorSet(ED_Vector(e, FIELD_MAXS), 16, 16, 32);
    ED_Float(e, FIELD_MOVETYPE) = MOVETYPE_WALK;
    SV_LinkEdict(e, false);
  };
  client_t* runner = FakeClient(1, "runner");
  place(runner, 300, 200);
  runner->lastcmd.angles[1] = 45;
  runner->lastcmd.buttons = 3;
  runner->localtime = svs.realtime - 0.02;
  ED_Vector(runner->edict, FIELD_VELOCITY)[0] = 250;
  client_t* corpse = FakeClient(2, "corpse");
  place(corpse, 350, 250);
  ED_Float(corpse->edict, FIELD_HEALTH) = 0;
  ED_Vector(corpse->edict, FIELD_ANGLES)[1] = 90;
  corpse->lastcmd.angles[0] = 30;
  ED_Vector(corpse->edict, FIELD_MINS)[2] = -2;  // a gib's box
  client_t* watcher = FakeClient(3, "watcher");
  place(watcher, 400, 250);
  watcher->spectator = true;
  client_t* far = FakeClient(4, "far");
  place(far, 300, 300);
  ED_Float(far->edict, FIELD_MODELINDEX) = 0;  // without a model it has no leafs to be seen in
  SV_LinkEdict(far->edict, false);

  Exchange();
  const playerinfo_msg_t* me = PlayerOf(0);
  ASSERT_TRUE(me);
  EXPECT_FALSE(me->flags & (PF_MSEC | PF_COMMAND));

  const playerinfo_msg_t* r = PlayerOf(1);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->flags & PF_MSEC);
  EXPECT_TRUE(r->flags & PF_COMMAND);
  EXPECT_TRUE(r->flags & PF_VELOCITY1);
  EXPECT_FALSE(r->flags & (PF_VELOCITY2 | PF_DEAD | PF_GIB | PF_MODEL));
  EXPECT_EQ(r->velocity[0], 250);
  EXPECT_NEAR(r->command.angles[1], 45, 0.01);
  EXPECT_EQ(r->command.buttons, 0);  // never sent
  EXPECT_NEAR(r->msec, 70, 1);  // its last command, 20 ms before the frame began
  EXPECT_EQ((r->flags & PF_PMC_MASK) >> PF_PMC_SHIFT, 0);

  const playerinfo_msg_t* dead = PlayerOf(2);
  ASSERT_TRUE(dead);
  EXPECT_TRUE(dead->flags & PF_DEAD);
  EXPECT_TRUE(dead->flags & PF_GIB);
  EXPECT_EQ(dead->command.angles[0], 0);
  EXPECT_NEAR(dead->command.angles[1], 90, 0.01);

  EXPECT_FALSE(PlayerOf(3));  // a spectator is never shown to others
  EXPECT_FALSE(PlayerOf(4));

  // A spectator sees itself with its velocity only, and whom it tracks.
  Slot()->spectator = true;
  Slot()->spec_track = 2;
  ED_Vector(Slot()->edict, FIELD_VELOCITY)[1] = -50;
  ED_Float(runner->edict, FIELD_WEAPONFRAME) = 3;
  Exchange();
  const playerinfo_msg_t* self = PlayerOf(0);
  ASSERT_TRUE(self);
  EXPECT_EQ(self->flags & ~(PF_PMC_MASK | PF_ONGROUND), PF_VELOCITY2);
  const playerinfo_msg_t* tracked = PlayerOf(1);
  ASSERT_TRUE(tracked);
  EXPECT_TRUE(tracked->flags & PF_WEAPONFRAME);
  EXPECT_EQ(tracked->weaponframe, 3);
}

TEST_F(Updates, StatsGoOutWhenTheyChangeInTheSizeTheyNeed) {
  edict_t* me = Slot()->edict;
  // What a few exchanges bring (stats wait while a reliable block is out).
  auto exchanges = [&] {
    received_t seen;
    for (int i = 0; i < 3; ++i) {
      Exchange();
      for (const auto& t : client.got.texts) seen.texts.push_back(t);
    }
    return seen;
  };
  ED_Float(me, FIELD_HEALTH) = 300;
  ED_Float(me, FIELD_SHELLS) = 40;
  received_t seen = exchanges();
  EXPECT_TRUE(seen.Has("svc_updatestatlong 0 300"));
  EXPECT_TRUE(seen.Has("svc_updatestat 6 40"));
  EXPECT_EQ(Slot()->stats[STAT_SHELLS], 40);

  ED_Float(me, FIELD_HEALTH) = 100;
  seen = exchanges();
  EXPECT_TRUE(seen.Has("svc_updatestat 0 100"));
  EXPECT_FALSE(seen.HasPrefix("svc_updatestat 6 "));  // unchanged: not repeated
}

TEST_F(Updates, DamageAndViewAnglesRideTheNextDatagram) {
  edict_t* me = Slot()->edict;
  edict_t* shooter = MakeBox(MOVETYPE_NONE, SOLID_BBOX, 200, 100, 50, 8);
  ED_Float(me, FIELD_DMG_TAKE) = 12;
  ED_Float(me, FIELD_DMG_SAVE) = 4;
  ED_Int(me, FIELD_DMG_INFLICTOR) = ED_ToProg(shooter);
  ED_Float(me, FIELD_FIXANGLE) = 1;
  VectorSet(ED_Vector(me, FIELD_ANGLES), 0, 90, 0);
  Exchange();
  EXPECT_TRUE(client.got.Has("svc_damage 4 12 200 100 50"));
  EXPECT_TRUE(client.got.Has("svc_setangle 0 90 0"));
  EXPECT_EQ(ED_Float(me, FIELD_DMG_TAKE), 0);
  EXPECT_EQ(ED_Float(me, FIELD_FIXANGLE), 0);
  Exchange();
  EXPECT_FALSE(client.got.Last(svc_damage));
}

TEST_F(Updates, FullClientUpdatesKeepPrivateKeysPrivate) {
  client_t* bob = FakeClient(5, "bob", "\\_hidden\\x\\pmodel\\1\\emodel\\2\\password\\p4ss\\spectator\\s3c\\team\\red");
  uint8_t data[MAX_MSGLEN];
  sizebuf_t buf;
  SZ_Init(&buf, data, sizeof data);
  SV_FullClientUpdate(bob, &buf);
  std::string bytes(reinterpret_cast<char*>(data), static_cast<size_t>(buf.cursize));
  EXPECT_NE(bytes.find("\\team\\red"), std::string::npos);
  EXPECT_NE(bytes.find("\\name\\bob"), std::string::npos);
  for (const char* gone : {"_hidden", "pmodel", "emodel", "p4ss", "s3c"}) EXPECT_EQ(bytes.find(gone), std::string::npos) << gone;

  // A free slot is announced unless sv_fastconnect says otherwise.
  client_t* empty = Slot(9);
  SZ_Clear(&buf);
  SV_FullClientUpdate(empty, &buf);
  EXPECT_GT(buf.cursize, 0);
  Cvar_Set(&sv_fastconnect, "1");
  SZ_Clear(&buf);
  SV_FullClientUpdate(empty, &buf);
  EXPECT_EQ(buf.cursize, 0);
}

TEST_F(Updates, AClientWhoseReliableDataOverflowsIsDropped) {
  for (int i = 0; i < 25; ++i) SV_ClientPrintf(Slot(), PRINT_HIGH, "%s", std::string(300, 'x').c_str());
  ASSERT_TRUE(Slot()->netchan.message.overflowed);
  Exchange();
  EXPECT_EQ(Slot()->state, cs_zombie);
  EXPECT_NE(Prints().find("alice overflowed\n"), std::string::npos);
  EXPECT_NE(Prints().find("WARNING: reliable overflow for alice\n"), std::string::npos);
  EXPECT_TRUE(client.got.Last(svc_disconnect));
}

TEST_F(Updates, PingIsTheAverageOfTheAcknowledgedFrames) {
  client_t* cl = FakeClient(6, "pinger");
  EXPECT_EQ(SV_CalcPing(cl), 9999);
  cl->frames[0].ping_time = 0.0625f;
  cl->frames[7].ping_time = 0.125f;
  cl->frames[9].ping_time = -1;  // sent, never acknowledged
  EXPECT_EQ(SV_CalcPing(cl), 93);
  cl->bot = true;
  EXPECT_EQ(SV_CalcPing(cl), 0);

  // The loopback client answers every frame one step (50 ms) later; the
  // frames it acknowledged before any was sent count for nothing, however
  // long the server has run.
  for (client_t& c : svs.clients) c.state = cs_free;
  svs.realtime += 3600;
  client.vport += 1;
  Enter();
  for (int i = 0; i < 5; ++i) Exchange();
  EXPECT_EQ(SV_CalcPing(Slot()), 50);
}

// Over UDP the rate holds: what cannot go out is counted and reported.
class UpdatesOverUdp : public Updates {
 protected:
  void SetUp() override {
    SpawnGame(UPDATES_PROGRAM, UPDATES_MAP);
    UseUdp();
    Enter();
    Say("setinfo rate 500");
    for (int i = 0; i < 100 && Slot()->netchan.rate != 1.0 / 500; ++i) {
      client.Send();
      Plat_SleepMilliseconds(1);
      Step();
    }
  }
  void TearDown() override {
    NET_Shutdown();
    Updates::TearDown();
  }
};

TEST_F(UpdatesOverUdp, AClientPastItsRateIsChokedAndToldHowOften) {
  ASSERT_DOUBLE_EQ(Slot()->netchan.rate, 1.0 / 500);
  int choked = 0, datagrams = 0;
  for (int i = 0; i < 60; ++i) {
    client.got.Clear();
    client.Send();
    Plat_SleepMilliseconds(1);
    Step(0.01);
    if (client.got.Last(svc_choke)) choked += static_cast<int>(client.got.Last(svc_choke)->num[0]);
    datagrams += client.got.Count(svc_packetentities) + client.got.Count(svc_deltapacketentities);
  }
  // 0.6 s at 500 bytes a second: a handful of datagrams, the rest held.
  EXPECT_GT(datagrams, 0);
  EXPECT_LT(datagrams, 20);
  EXPECT_GT(choked + Slot()->chokecount, 40);
  EXPECT_GT(choked, 0);
}

}  // namespace
