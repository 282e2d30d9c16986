// Packet entities and players: lists decoded over many lossy frames equal
// the sets the server sent (deltas against old frames, removals, new
// entities from their baselines, full updates after a long outage); the
// interpolation between the two last frames; what the render list shows
// of filtered, returning and trailing entities; other players moved
// forward by their last command, capped at 255 ms.
#include <algorithm>
#include <array>
#include <cmath>
#include <random>

#include "sim/pmove.h"
#include "tests/client/parts_fixture.h"

namespace clienttest {
namespace {

bool SameState(const entity_state_t& a, const entity_state_t& b) {
  return a.number == b.number && !std::memcmp(a.origin, b.origin, sizeof a.origin) &&
         !std::memcmp(a.angles, b.angles, sizeof a.angles) && a.modelindex == b.modelindex && a.frame == b.frame &&
         a.colormap == b.colormap && a.skinnum == b.skinnum && a.effects == b.effects;
}

entity_state_t Ent(int number, int model, float x, float y = 0, float z = 0, int frame = 0) {
  entity_state_t s;
  s.number = number;
  s.modelindex = static_cast<uint8_t>(model);
  s.origin[0] = static_cast<int16_t>(x * 8);
  s.origin[1] = static_cast<int16_t>(y * 8);
  s.origin[2] = static_cast<int16_t>(z * 8);
  s.frame = static_cast<uint8_t>(frame);
  return s;
}

// The server's side of the entity stream: a world of entities that come,
// go and change, the sets sent in a ring of 64 frames, and the message for
// each answered packet (a delta against the frame the client asked for).
class EntityStream {
 public:
  explicit EntityStream(uint32_t seed) : rng_(seed) {
    for (int n : Numbers()) {
      entity_state_t b = Random(n);
      b.effects = 0;  // a baseline carries no effects
      baselines_[n] = b;
      visible_[n] = false;
      world_[n] = b;
    }
  }

  static std::vector<int> Numbers() {
    std::vector<int> v;
    for (int n = 1; n <= 90; ++n) v.push_back(n);
    for (int n = 500; n <= 511; ++n) v.push_back(n);
    return v;
  }

  // Baselines of the numbers in [from, to]: too many for one reliable message.
  void WriteBaselines(sizebuf_t* sb, int from, int to) const {
    for (int n : Numbers()) {
      if (n < from || n > to) continue;
      const entity_state_t& b = baselines_[n];
      MSG_WriteByte(sb, svc_spawnbaseline);
      MSG_WriteShort(sb, n);
      MSG_WriteByte(sb, b.modelindex);
      MSG_WriteByte(sb, b.frame);
      MSG_WriteByte(sb, b.colormap);
      MSG_WriteByte(sb, b.skinnum);
      for (int i = 0; i < 3; ++i) {
        MSG_WriteCoord(sb, b.origin[i] * 0.125f);
        MSG_WriteAngle(sb, b.angles[i] * 360.0f / 256.0f);
      }
    }
  }
  const entity_state_t& baseline(int n) const { return baselines_[n]; }

  // The message answering sequence seq, which asked for a delta from
  // `delta` (-1 none).
  void Answer(int seq, int delta, sizebuf_t* sb) {
    Mutate();
    packet_entities_t& to = ring_[seq & UPDATE_MASK];
    to.num_entities = 0;
    // At most 64 a frame, the lowest numbers first, as the server sends them.
    for (int n : Numbers())
      if (visible_[n] && to.num_entities < MAX_PACKET_ENTITIES) to.entities[to.num_entities++] = world_[n];
    ring_seq_[seq & UPDATE_MASK] = seq;
    auto base = [](int n, void* ctx) -> const entity_state_t* {
      return &static_cast<EntityStream*>(ctx)->baselines_[n];
    };
    if (delta >= 0) {
      ASSERT_EQ(ring_seq_[delta & UPDATE_MASK], delta) << "the client asked for a frame the server no longer holds";
      SV_EmitPacketEntities(&ring_[delta & UPDATE_MASK], delta, &to, sb, base, this);
      ++deltas;
    } else {
      SV_EmitPacketEntities(nullptr, 0, &to, sb, base, this);
      ++fulls;
    }
  }

  // What was sent for seq; null when seq was never answered.
  const packet_entities_t* Sent(int seq) const {
    return ring_seq_[seq & UPDATE_MASK] == seq ? &ring_[seq & UPDATE_MASK] : nullptr;
  }

  int deltas = 0, fulls = 0;

 private:
  entity_state_t Random(int n) {
    entity_state_t s;
    s.number = n;
    for (int i = 0; i < 3; ++i) {
      s.origin[i] = static_cast<int16_t>(Uniform(-8000, 8000));
      s.angles[i] = static_cast<uint8_t>(Uniform(0, 255));
    }
    s.modelindex = static_cast<uint8_t>(Uniform(1, 20));
    s.frame = static_cast<uint8_t>(Uniform(0, 10));
    s.colormap = static_cast<uint8_t>(Uniform(0, 3));
    s.skinnum = static_cast<uint8_t>(Uniform(0, 2));
    s.effects = static_cast<uint8_t>(Uniform(0, 1) ? 0 : Uniform(0, 255));
    return s;
  }

  void Mutate() {
    for (int n : Numbers()) {
      if (Uniform(0, 99) < 6) {
        visible_[n] = !visible_[n];
        // An entity that comes back often starts again from its baseline.
        if (visible_[n] && Uniform(0, 1)) world_[n] = baselines_[n];
      }
      if (!visible_[n] || Uniform(0, 99) >= 30) continue;
      entity_state_t& s = world_[n];
      const int axis = Uniform(0, 2);
      s.origin[axis] = static_cast<int16_t>(std::clamp(s.origin[axis] + Uniform(-200, 200), -32000, 32000));
      if (Uniform(0, 3) == 0) s.angles[Uniform(0, 2)] = static_cast<uint8_t>(Uniform(0, 255));
      if (Uniform(0, 3) == 0) s.frame = static_cast<uint8_t>(Uniform(0, 10));
      if (Uniform(0, 9) == 0) s.modelindex = static_cast<uint8_t>(Uniform(1, 20));
      if (Uniform(0, 9) == 0) s.effects = static_cast<uint8_t>(Uniform(0, 255));
    }
  }

  int Uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  std::mt19937 rng_;
  entity_state_t baselines_[512];
  entity_state_t world_[512];
  bool visible_[512] = {};
  packet_entities_t ring_[UPDATE_BACKUP];
  int ring_seq_[UPDATE_BACKUP] = {};
};

class EntitiesTest : public PartsTest {
 protected:

  // Precache names (from index 1), all loaded, then classified.
  void Models(const std::vector<std::string>& names) {
    for (size_t i = 0; i < names.size(); ++i) {
      Str_Copy(cl.model_name[i + 1], names[i].c_str());
      cl.model_present[i + 1] = true;
    }
    CL_ClassifyModels();
  }

  // A full update for sequence seq that arrived at `received`.
  void Deliver(int seq, const std::vector<entity_state_t>& ents, double received) {
    packet_entities_t list;
    for (const entity_state_t& e : ents) list.entities[list.num_entities++] = e;
    SZ_Clear(&net_message);
    SV_EmitPacketEntities(nullptr, 0, &list, &net_message, [](int, void*) -> const entity_state_t* { return &blank_; }, nullptr);
    cls.netchan.incoming_sequence = cls.netchan.incoming_acknowledged = seq;
    cls.netchan.outgoing_sequence = seq + 1;
    cl.frames[seq & UPDATE_MASK].receivedtime = received;
    MSG_BeginReading();
    ASSERT_EQ(MSG_ReadByte(), svc_packetentities);
    CL_ParsePacketEntities(false);
    ASSERT_EQ(cl.validsequence, seq);
  }

  // One rendered frame's entity list at the given clocks.
  void Emit(double realtime, double cltime = 0) {
    cl_frametime.realtime = realtime;
    cl_frametime.cltime = cltime;
    CL_EmitEntities();
  }

  static const cl_rentity_t* Drawn(int key, int model = -1) {
    for (int i = 0; i < cl_numvisedicts; ++i)
      if (cl_visedicts[i].key == key && (model < 0 || cl_visedicts[i].modelindex == model)) return &cl_visedicts[i];
    return nullptr;
  }

  static inline entity_state_t blank_;
};

TEST_F(EntitiesTest, ListsOverManyLossyFramesEqualWhatTheServerSent) {
  SignOn();
  // The stream's entities use models 1..20; the render list needs them loaded.
  for (int i = 1; i <= 20; ++i) cl.model_present[i] = true;
  EntityStream stream(20261221);
  stream.WriteBaselines(&server.chan.message, 1, 50);
  ASSERT_TRUE(RunUntil([&] { return cl.baselines[50].number == 50; })) << testsupport::Prints();
  stream.WriteBaselines(&server.chan.message, 51, 511);
  ASSERT_TRUE(RunUntil([&] { return cl.baselines[511].number == 511; })) << testsupport::Prints();
  for (int n : EntityStream::Numbers()) ASSERT_TRUE(SameState(cl.baselines[n], stream.baseline(n))) << n;

  std::mt19937 rng(7);
  int checked = 0, last_checked = -1, full_requests_in_outage = 0;
  for (int step = 0; step < 900; ++step) {
    // A long outage (more than 62 frames) in the middle: the client must
    // stop asking for deltas against frames the server no longer holds.
    const bool outage = step >= 400 && step < 475;
    Host_Frame(0.02);
    while (NET_GetPacket(NS_SERVER)) {
      if (Proto_IsConnectionless()) continue;
      if (std::uniform_int_distribution<int>(0, 99)(rng) < 8) continue;  // lost on the way up
      if (!Netchan_Process(&server.chan)) continue;
      proto_context_t ctx;
      ctx.sequence = server.chan.incoming_sequence;
      int delta = -1;
      proto_msg_t m;
      while (Proto_ReadClc(&m, ctx) == proto_status_t::ok) {
        if (m.id == clc_move) {
          EXPECT_TRUE(m.checksum_ok);
        }
        if (m.id == clc_delta) delta = static_cast<int>(m.num[0]);
        m = proto_msg_t{};
      }
      const int seq = server.chan.incoming_sequence;
      // The byte holds the low 8 bits; the frame is the latest one with them.
      if (delta >= 0) delta = seq - ((seq - delta) & 255);
      if (delta >= 0) {
        EXPECT_LE(seq - delta, UPDATE_MAX_AGE);
      }
      if (step >= 470 && outage && delta < 0) ++full_requests_in_outage;
      // Answers carry the sequence they answer.
      server.chan.outgoing_sequence = seq;
      uint8_t buf[MAX_MSGLEN];
      sizebuf_t sb;
      SZ_Init(&sb, buf, sizeof buf);
      stream.Answer(seq, delta, &sb);
      ASSERT_FALSE(sb.overflowed);
      Netchan_Transmit(&server.chan, sb.cursize, sb.data);
      if (outage || std::uniform_int_distribution<int>(0, 99)(rng) < 12) NET_GetPacket(NS_CLIENT);  // lost
    }
    const int v = cl.validsequence;
    if (v && v != last_checked) {
      const packet_entities_t* sent = stream.Sent(v);
      ASSERT_TRUE(sent) << v;
      const packet_entities_t& got = cl.frames[v & UPDATE_MASK].packet_entities;
      ASSERT_EQ(got.num_entities, sent->num_entities) << "frame " << v;
      for (int i = 0; i < got.num_entities; ++i)
        ASSERT_TRUE(SameState(got.entities[i], sent->entities[i])) << "frame " << v << " entry " << i;
      last_checked = v;
      ++checked;
    }
  }
  EXPECT_EQ(cls.state, ca_active) << testsupport::Prints();
  EXPECT_GT(checked, 500);
  EXPECT_GT(stream.deltas, 10 * stream.fulls) << "most frames should be deltas";
  EXPECT_GT(full_requests_in_outage, 0) << "a long outage should end the delta requests";
}

TEST_F(EntitiesTest, InterpolationKeepsTheRenderTimeBetweenTheTwoLastFrames) {
  Models({"maps/test.bsp", "progs/box.mdl"});
  cls.state = ca_onserver;
  Deliver(10, {Ent(5, 2, 0)}, 1.0);
  ASSERT_EQ(cls.state, ca_active);
  Deliver(11, {Ent(5, 2, 80)}, 1.1);

  Emit(1.05);
  ASSERT_TRUE(Drawn(5));
  EXPECT_FLOAT_EQ(Drawn(5)->origin[0], 40);
  // Past the newer frame the render time is held back to it.
  Emit(1.3);
  EXPECT_FLOAT_EQ(Drawn(5)->origin[0], 80);
  // And stays that far behind: a quarter of the way into the next frame.
  Deliver(12, {Ent(5, 2, 160)}, 1.3);
  Emit(1.35);
  EXPECT_FLOAT_EQ(Drawn(5)->origin[0], 100);

  Cvar_Set(&cl_nolerp, "1");
  Emit(1.36);
  EXPECT_FLOAT_EQ(Drawn(5)->origin[0], 160);
}

TEST_F(EntitiesTest, AReturningEntityAppearsAtItsNewPlaceAndATrailDoesNotCrossTheGap) {
  struct trail_t {
    float start, end;
  };
  static std::vector<trail_t> trails;
  trails.clear();
  cl_effects.model_flags = [](int model) { return model == 2 ? MF_ROCKET : 0; };
  cl_effects.trail = [](int, int, const vec3_t start, const vec3_t end, vec3_t next) {
    trails.push_back({start[0], end[0]});
    VectorCopy(end, next);
  };
  Cvar_Set(&r_rocketLight, "0");
  Models({"maps/test.bsp", "progs/missile.mdl", "progs/box.mdl"});
  cls.state = ca_onserver;
  Deliver(1, {Ent(7, 3, 0), Ent(8, 2, 0)}, 1.0);
  Deliver(2, {Ent(8, 2, 0)}, 1.1);
  Deliver(3, {Ent(7, 3, 1000), Ent(8, 2, 100)}, 1.2);
  Emit(1.15);  // halfway between the two last frames
  ASSERT_TRUE(Drawn(7));
  EXPECT_FLOAT_EQ(Drawn(7)->origin[0], 1000) << "no slide from where it was last seen";
  EXPECT_FLOAT_EQ(Drawn(8)->origin[0], 50);
  ASSERT_EQ(trails.size(), 1u);
  EXPECT_FLOAT_EQ(trails[0].start, 0);
  EXPECT_FLOAT_EQ(trails[0].end, 50);

  // A rocket that jumps 200 units starts its trail again where it is.
  Deliver(4, {Ent(8, 2, 300)}, 1.3);
  Emit(1.35);
  ASSERT_EQ(trails.size(), 2u);
  EXPECT_FLOAT_EQ(trails[1].start, trails[1].end);
}

TEST_F(EntitiesTest, DeadBodiesAndGibsAreFilteredAsSet) {
  Models({"maps/test.bsp", "progs/player.mdl", "progs/gib1.mdl"});
  cls.state = ca_onserver;
  struct row_t {
    const char* filter;
    int frame;
    bool shown;
  } rows[] = {{"0", 49, true}, {"1", 48, true}, {"1", 49, false}, {"1", 102, false},
              {"2", 40, true}, {"2", 41, false}, {"2", 102, false},            {"2", 103, true}};
  int seq = 1;
  for (const row_t& r : rows) {
    Cvar_Set(&cl_deadbodyFilter, r.filter);
    Deliver(seq, {Ent(40, 2, 0, 0, 0, r.frame)}, seq);
    Emit(seq);
    ++seq;
    EXPECT_EQ(Drawn(40) != nullptr, r.shown) << "filter " << r.filter << " frame " << r.frame;
  }

  // cl_gibFilter 2, cl_gibtime 3: opaque for 2 s, fading in the third, then gone.
  Cvar_Set(&cl_gibFilter, "2");
  Deliver(seq, {Ent(41, 3, 0)}, 100);
  struct { double age; bool shown; float alpha; } gib[] = {{0, true, 1}, {1.9, true, 1}, {2.5, true, 0.5f},
                                                            {3.1, false, 0}};
  for (const auto& g : gib) {
    Emit(100, 10 + g.age);
    const cl_rentity_t* e = Drawn(41);
    ASSERT_EQ(e != nullptr, g.shown) << g.age;
    if (e) {
      EXPECT_NEAR(e->alpha, g.alpha, 1e-5) << g.age;
      EXPECT_EQ((e->flags & RF_TRANSLUCENT) != 0, g.alpha < 1) << g.age;
    }
  }
  Cvar_Set(&cl_gibFilter, "1");
  Emit(100, 10);
  EXPECT_FALSE(Drawn(41));
}

TEST_F(EntitiesTest, AModelThatIsNotLoadedEndsTheConnection) {
  Models({"maps/test.bsp", "progs/box.mdl"});
  cl.model_present[2] = false;
  cls.state = ca_onserver;
  Deliver(1, {Ent(9, 2, 0)}, 1.0);
  EXPECT_THROW(Emit(1.0), host_abort_t);
  EXPECT_TRUE(Printed("CL_LinkPacketEntities: bad modelindex")) << testsupport::Prints();
}

TEST_F(EntitiesTest, OtherPlayersMoveOnByTheirLastCommandForAtMost255Milliseconds) {
  auto bsp = BuildMap();
  CM_LoadMapFromMemory("maps/test.bsp", bsp, true, nullptr, nullptr);
  Models({"maps/test.bsp", "progs/player.mdl"});
  cls.state = ca_onserver;
  Deliver(20, {}, 5.0);
  CL_SetSolidEntities();
  ASSERT_EQ(cl_numsolidents, 1);

  // Slot 4 in the air over the room, moving along x, its last command
  // pressing forward at yaw 270 (which reads as -90 from the wire).
  auto player_at = [&](double age) {
    playerinfo_msg_t p;
    p.slot = 4;
    p.flags = PF_MSEC | PF_COMMAND | PF_VELOCITY1;
    VectorSet(p.origin, 100, 128, 64);
    p.msec = 0;
    p.velocity[0] = 100;
    p.command.angles[YAW] = 270;
    p.command.forwardmove = 200;
    SZ_Clear(&net_message);
    Delta_WritePlayerInfo(&net_message, &p);
    cl.parsecount = cl.oldparsecount = 20;
    cl.frames[20 & UPDATE_MASK].senttime = 10.0 - age;
    MSG_BeginReading();
    CL_ParsePlayerinfo();
    cl.latency = 0.02;  // the play time is then the real time
    Emit(10.0);
    const cl_rentity_t* e = Drawn(5);
    EXPECT_TRUE(e);
    return e ? std::array<float, 3>{e->origin[0], e->origin[1], e->origin[2]} : std::array<float, 3>{};
  };

  // The same move through the movement code directly, for 255 ms.
  const player_state_t& state = cl.frames[20 & UPDATE_MASK].playerstate[4];
  auto capped = player_at(0.3);
  playermove_t pm;
  pm.physents[0].model = CM_LoadMap("maps/test.bsp", true, nullptr, nullptr);
  pm.numphysent = 1;
  VectorCopy(state.origin, pm.origin);
  VectorCopy(state.velocity, pm.velocity);
  pm.cmd = state.command;
  pm.cmd.msec = 255;
  PM_RunCommand(&pm, &cl.movevars);
  EXPECT_EQ(capped[0], pm.origin[0]);
  EXPECT_EQ(capped[1], pm.origin[1]);
  EXPECT_EQ(capped[2], pm.origin[2]);
  EXPECT_LT(capped[1], 128) << "moved toward -y by its command";

  EXPECT_EQ(player_at(0.9), capped) << "older states are capped alike";
  auto fresh = player_at(0.0005);
  EXPECT_EQ(fresh[0], 100) << "under a millisecond: the state as it is";
  Cvar_Set(&cl_predict_players, "0");
  EXPECT_EQ(player_at(0.3)[0], 100);
}

}  // namespace
}  // namespace clienttest
