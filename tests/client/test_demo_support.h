// What the demo tests share: a small game served over the fixture's
// loopback channel (four players on circles, entities that come, move and
// go, statistics and prints), snapshots of what the client made of each
// packet, and the blocks of a ".ksd" file taken apart and put together.
#pragma once

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "client/cl_demo.h"
#include "tests/client/client_fixture.h"

namespace clienttest {

// One ".ksd" block: time, type, body as it stands.
struct ksd_block_t {
  float time = 0;
  int type = 0;
  std::string body;
};

inline int32_t LeLong(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
  return static_cast<int32_t>(v);
}

inline void PutLe(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

// The blocks of a well-formed file (the test's own recordings).
inline std::vector<ksd_block_t> SplitKsd(const std::string& file) {
  std::vector<ksd_block_t> out;
  size_t p = 0;
  while (p + 5 <= file.size()) {
    ksd_block_t b;
    uint32_t t = static_cast<uint32_t>(LeLong(file, p));
    std::memcpy(&b.time, &t, 4);
    b.type = static_cast<uint8_t>(file[p + 4]);
    p += 5;
    size_t n = b.type == 0 ? 36 : b.type == 2 ? 8 : 4 + static_cast<size_t>(LeLong(file, p));
    b.body = file.substr(p, n);
    p += n;
    out.push_back(b);
  }
  EXPECT_EQ(p, file.size()) << "the recording ends inside a block";
  return out;
}

inline std::string JoinKsd(const std::vector<ksd_block_t>& blocks) {
  std::string out;
  for (const ksd_block_t& b : blocks) {
    std::string head(5, '\0');
    uint32_t t;
    std::memcpy(&t, &b.time, 4);
    PutLe(head, 0, t);
    head[4] = static_cast<char>(b.type);
    out += head + b.body;
  }
  return out;
}

// What the client made of one packet: the entity list of the last valid
// frame and the player states of the frame the packet answered.
struct snapshot_t {
  int parsecount = 0;
  std::vector<entity_state_t> entities;
  std::vector<std::pair<int, player_state_t>> players;
  int health = 0;
};

inline bool SamePlayer(const player_state_t& a, const player_state_t& b) {
  // The state time follows the clock of the session, not the recording.
  return !std::memcmp(a.origin, b.origin, sizeof a.origin) && !std::memcmp(a.velocity, b.velocity, sizeof a.velocity) &&
         !std::memcmp(a.viewangles, b.viewangles, sizeof a.viewangles) && a.flags == b.flags &&
         a.modelindex == b.modelindex && a.skinnum == b.skinnum && a.effects == b.effects &&
         a.weaponframe == b.weaponframe && a.frame == b.frame && a.pm_type == b.pm_type &&
         a.command.msec == b.command.msec && a.command.forwardmove == b.command.forwardmove &&
         !std::memcmp(a.command.angles, b.command.angles, sizeof a.command.angles);
}

inline std::string Describe(const snapshot_t& s) {
  std::string d = Str_Format("parse %d: %d entities, health %d;", s.parsecount, static_cast<int>(s.entities.size()),
                             s.health);
  for (const auto& [slot, p] : s.players) d += Str_Format(" p%d (%g %g %g)", slot, p.origin[0], p.origin[1], p.origin[2]);
  return d;
}

// The entity fields; the delta bits that produced a state differ between
// a delta and the full list the recording holds.
inline bool SameEntity(const entity_state_t& a, const entity_state_t& b) {
  return a.number == b.number && !std::memcmp(a.origin, b.origin, sizeof a.origin) &&
         !std::memcmp(a.angles, b.angles, sizeof a.angles) && a.modelindex == b.modelindex && a.frame == b.frame &&
         a.colormap == b.colormap && a.skinnum == b.skinnum && a.effects == b.effects;
}

inline bool SameSnapshot(const snapshot_t& a, const snapshot_t& b) {
  if (a.parsecount != b.parsecount || a.health != b.health || a.entities.size() != b.entities.size() ||
      a.players.size() != b.players.size())
    return false;
  for (size_t i = 0; i < a.entities.size(); ++i)
    if (!SameEntity(a.entities[i], b.entities[i])) return false;
  for (size_t i = 0; i < a.players.size(); ++i)
    if (a.players[i].first != b.players[i].first || !SamePlayer(a.players[i].second, b.players[i].second)) return false;
  return true;
}

// Takes a snapshot when the client is active and parsed a new packet.
inline void Capture(std::vector<snapshot_t>* out) {
  if (cls.state != ca_active || !cl.validsequence) return;
  if (!out->empty() && out->back().parsecount == cl.parsecount) return;
  snapshot_t s;
  s.parsecount = cl.parsecount;
  const packet_entities_t& pe = cl.frames[cl.validsequence & UPDATE_MASK].packet_entities;
  s.entities.assign(pe.entities, pe.entities + pe.num_entities);
  const frame_t& f = cl.frames[cl.parsecount & UPDATE_MASK];
  for (int i = 0; i < MAX_CLIENTS; ++i)
    if (f.playerstate[i].messagenum == cl.parsecount) s.players.push_back({i, f.playerstate[i]});
  s.health = cl.stats[STAT_HEALTH];
  out->push_back(s);
}

// The server side of the game after sign-on: every move packet of the
// client is answered with the players and the entity list, delta-coded
// against the frame the client asked for, as a server does.
class DemoGame {
 public:
  static constexpr int ENTITIES = 30;
  static constexpr int PLAYERS = 4;

  explicit DemoGame(LoopServer* server) : server_(server) {
    for (int n = 1; n <= ENTITIES; ++n) {
      entity_state_t& b = baselines_[n];
      b.number = n;
      b.modelindex = 2;
      b.origin[0] = static_cast<int16_t>(n * 64);
      b.frame = static_cast<uint8_t>(n % 5);
    }
  }

  // What a server sends between prespawn and the game: baselines, light
  // styles, the players' information and statistics.
  void SendLevelState() {
    sizebuf_t* sb = &server_->chan.message;
    for (int n = 1; n <= ENTITIES; ++n) {
      const entity_state_t& b = baselines_[n];
      MSG_WriteByte(sb, svc_spawnbaseline);
      MSG_WriteShort(sb, n);
      MSG_WriteByte(sb, b.modelindex);
      MSG_WriteByte(sb, b.frame);
      MSG_WriteByte(sb, b.colormap);
      MSG_WriteByte(sb, b.skinnum);
      for (int i = 0; i < 3; ++i) {
        MSG_WriteShort(sb, b.origin[i]);
        MSG_WriteByte(sb, b.angles[i]);
      }
    }
    MSG_WriteByte(sb, svc_lightstyle);
    MSG_WriteByte(sb, 3);
    MSG_WriteString(sb, "azazaz");
    const char* names[PLAYERS] = {"alice", "bob", "carol", "me"};
    const char* teams[PLAYERS] = {"red", "blue", "blue", "red"};
    for (int i = 0; i < PLAYERS; ++i) {
      MSG_WriteByte(sb, svc_updateuserinfo);
      MSG_WriteByte(sb, i);
      MSG_WriteLong(sb, 100 + i);
      MSG_WriteString(sb, Str_Format("\\name\\%s\\team\\%s\\topcolor\\%d", names[i], teams[i], i));
      MSG_WriteByte(sb, svc_updatefrags);
      MSG_WriteByte(sb, i);
      MSG_WriteShort(sb, 10 * i);
    }
    MSG_WriteByte(sb, svc_updatestat);
    MSG_WriteByte(sb, STAT_HEALTH);
    MSG_WriteByte(sb, 100);
    MSG_WriteByte(sb, svc_updatestatlong);
    MSG_WriteByte(sb, STAT_ITEMS);
    MSG_WriteLong(sb, 0x2011);
  }

  // Reads the client's packets and answers every move.
  void Pump() {
    while (NET_GetPacket(NS_SERVER)) {
      if (Proto_IsConnectionless()) continue;
      if (!Netchan_Process(&server_->chan)) continue;
      proto_context_t ctx;
      ctx.sequence = server_->chan.incoming_sequence;
      int delta = -1;
      bool move = false;
      proto_msg_t m;
      while (Proto_ReadClc(&m, ctx) == proto_status_t::ok) {
        if (m.id == clc_move) move = true;
        if (m.id == clc_delta) delta = static_cast<int>(m.num[0]);
        if (m.id == clc_stringcmd) server_->commands.push_back(m.str[0]);
        m = proto_msg_t{};
      }
      if (!move) continue;
      const int seq = server_->chan.incoming_sequence;
      server_->chan.outgoing_sequence = seq;
      // The game starts once the level's state has arrived, as after a
      // server's prespawn.
      if (server_->chan.reliable_length || server_->chan.message.cursize) {
        Netchan_Transmit(&server_->chan, 0, nullptr);
        continue;
      }
      if (delta >= 0) delta = seq - ((seq - delta) & 255);
      uint8_t buf[MAX_MSGLEN];
      sizebuf_t sb;
      SZ_Init(&sb, buf, sizeof buf);
      Answer(seq, delta, &sb);
      Netchan_Transmit(&server_->chan, sb.cursize, sb.data);
    }
  }

  int answered = 0;

 private:
  void Answer(int seq, int delta, sizebuf_t* sb) {
    const int t = answered++;
    for (int i = 0; i < PLAYERS; ++i) {
      playerinfo_msg_t p;
      p.slot = i;
      p.flags = PF_MSEC | PF_COMMAND | PF_VELOCITY1 | PF_VELOCITY2;
      const float a = 0.05f * static_cast<float>(t) + static_cast<float>(i);
      p.origin[0] = 128 + 64 * std::cos(a);
      p.origin[1] = 128 + 64 * std::sin(a);
      p.origin[2] = 24;
      p.frame = static_cast<uint8_t>(t % 6);
      p.msec = static_cast<uint8_t>(i * 5);
      p.command.angles[1] = static_cast<float>((t * 7 + i * 90) % 360);
      p.command.forwardmove = static_cast<int16_t>(i * 100);
      p.command.msec = 13;
      p.velocity[0] = static_cast<int>(-64 * std::sin(a));
      p.velocity[1] = static_cast<int>(64 * std::cos(a));
      MSG_WriteByte(sb, svc_playerinfo);
      Delta_WritePlayerInfo(sb, &p);
    }
    packet_entities_t& to = ring_[seq & UPDATE_MASK];
    to.num_entities = 0;
    for (int n = 1; n <= ENTITIES; ++n) {
      if ((n + t / 7) % 3 == 0) continue;
      entity_state_t e = baselines_[n];
      e.origin[1] = static_cast<int16_t>((t * 8 * n) % 4000);
      e.frame = static_cast<uint8_t>((t / 3 + n) % 5);
      e.angles[1] = static_cast<uint8_t>(t * n);
      to.entities[to.num_entities++] = e;
    }
    ring_seq_[seq & UPDATE_MASK] = seq;
    auto base = [](int n, void* ctx) -> const entity_state_t* {
      return &static_cast<DemoGame*>(ctx)->baselines_[n];
    };
    if (delta >= 0 && ring_seq_[delta & UPDATE_MASK] == delta)
      SV_EmitPacketEntities(&ring_[delta & UPDATE_MASK], delta, &to, sb, base, this);
    else
      SV_EmitPacketEntities(nullptr, 0, &to, sb, base, this);
    if (t % 10 == 5) {
      MSG_WriteByte(sb, svc_updatestat);
      MSG_WriteByte(sb, STAT_HEALTH);
      MSG_WriteByte(sb, 100 - t % 50);
    }
    if (t % 25 == 0) {
      MSG_WriteByte(sb, svc_print);
      MSG_WriteByte(sb, 2);
      MSG_WriteString(sb, Str_Format("game frame %d\n", t));
    }
  }

  LoopServer* server_;
  entity_state_t baselines_[MAX_EDICTS];
  packet_entities_t ring_[UPDATE_BACKUP];
  int ring_seq_[UPDATE_BACKUP] = {};
};

class DemoTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    Cvar_Set(&cl_demoPingInterval, "0");
  }

  // A client frame of the game: the client's turn, then the server's.
  void GameFrame(double dt = 0.02) {
    Host_Frame(dt);
    game.Pump();
  }

  // Signs on and plays until the client is active.
  void StartGame() {
    SignOn();
    game.SendLevelState();
    for (int i = 0; i < 100 && cls.state != ca_active; ++i) GameFrame();
    ASSERT_EQ(cls.state, ca_active) << testsupport::Prints();
  }

  // Plays n frames of the game, taking a snapshot after each.
  void PlayGame(int n, std::vector<snapshot_t>* live) {
    for (int i = 0; i < n; ++i) {
      GameFrame();
      if (live) Capture(live);
    }
  }

  // Records a game of n active frames to name (recording armed while
  // disconnected), then disconnects.
  void RecordGame(const std::string& name, int n, std::vector<snapshot_t>* live = nullptr) {
    Cmd("record " + name);
    StartGame();
    if (live) Capture(live);
    PlayGame(n, live);
    Cbuf_AddText("stop\n");
    GameFrame();
    Cbuf_AddText("disconnect\n");
    GameFrame();
    ASSERT_EQ(cls.state, ca_disconnected);
    server.connected = false;
  }

  // Client frames (no server) until done() holds, at most n.
  bool PlayUntil(const std::function<bool()>& done, int n, std::vector<snapshot_t>* seen = nullptr,
                 double dt = 0.02) {
    for (int i = 0; i < n; ++i) {
      if (done()) return true;
      Host_Frame(dt);
      if (seen) Capture(seen);
    }
    return done();
  }

  std::string DemoPath(const std::string& name) const { return dir.path() + "/ks/" + name; }
  std::string ReadDemo(const std::string& name) const { return testsupport::ReadFile(DemoPath(name)); }

  DemoGame game{&server};
};

}  // namespace clienttest
