// Parsing what a server sends one player of a full 32-player game: the
// local game on the arena with 31 bots fighting around the player, every
// datagram the client received over 20 seconds of play recorded, then the
// recording read again through the client's channel and message parser
// (as a demo is). The counter realtime_factor is the seconds of play
// parsed per second of one core.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/client/local_game.h"
#include "client/client.h"
#include "net/net.h"
#include "net/netchan.h"

namespace {

using benchgame::FRAME;

void Quiet(const char*) {}

constexpr int RECORDED_FRAMES = 72 * 20;

struct packet_t {
  std::vector<uint8_t> data;
  netadr_t from;
};

// What the client sent between two reads: the parser checks each answer
// against the command and delta request sent with that sequence, as a
// demo's command blocks let it.
struct sent_t {
  int sequence;
  usercmd_t cmd;
  double senttime;
  int delta_sequence;
};
struct group_t {
  size_t first_packet;
  int outgoing_sequence;
  std::vector<sent_t> sent;
};

struct recording_t {
  bool ok = false;
  std::vector<packet_t> packets;
  std::vector<group_t> groups;
  double seconds = 0;
  int players = 0;
  // The client as it was when the recording began.
  std::unique_ptr<client_connection_t> cl_start;
  netchan_t netchan_start;
};
recording_t rec;
size_t replay_at = 0, replay_group = 0;
int recorded_outgoing = 0;

// The client frame's read step while recording: what the server sent is
// noted and handed back to the loopback queue for the client to read.
void CaptureAndRead() {
  group_t g{rec.packets.size(), cls.netchan.outgoing_sequence, {}};
  for (int seq = recorded_outgoing; seq < cls.netchan.outgoing_sequence; ++seq) {
    const frame_t& f = cl.frames[seq & UPDATE_MASK];
    g.sent.push_back({seq, f.cmd, f.senttime, f.delta_sequence});
  }
  recorded_outgoing = cls.netchan.outgoing_sequence;
  rec.groups.push_back(std::move(g));
  std::vector<packet_t> got;
  while (NET_GetPacket(NS_CLIENT))
    got.push_back({std::vector<uint8_t>(net_message.data, net_message.data + net_message.cursize), net_from});
  for (const packet_t& p : got) {
    rec.packets.push_back(p);
    NET_SendPacket(NS_SERVER, static_cast<int>(p.data.size()), p.data.data(), cls.netchan.remote_address);
  }
  CL_ReadPackets();
}

void UpdateFrame() {
  CL_PredictMove();
  CL_EmitEntities();
}
const host_client_frame_t RECORDING_FRAME = {nullptr, CaptureAndRead, CL_SendToServer, CL_InputTurn, UpdateFrame};

bool ReplayNext() {
  if (replay_at >= rec.packets.size()) return false;
  for (; replay_group < rec.groups.size() && rec.groups[replay_group].first_packet == replay_at; ++replay_group) {
    const group_t& g = rec.groups[replay_group];
    for (const sent_t& s : g.sent) {
      frame_t& f = cl.frames[s.sequence & UPDATE_MASK];
      f.cmd = s.cmd;
      f.senttime = s.senttime;
      f.delta_sequence = s.delta_sequence;
      f.receivedtime = -1;
    }
    cls.netchan.outgoing_sequence = g.outgoing_sequence;
  }
  const packet_t& p = rec.packets[replay_at++];
  SZ_Clear(&net_message);
  SZ_Write(&net_message, p.data.data(), static_cast<int>(p.data.size()));
  net_from = p.from;
  return true;
}

void Record() {
  static bool done = false;
  if (done) return;
  done = true;
  if (!benchgame::StartFullGame(Quiet)) return;
  rec.players = benchgame::KnownPlayers();

  rec.cl_start = std::make_unique<client_connection_t>(cl);
  rec.netchan_start = cls.netchan;
  recorded_outgoing = cls.netchan.outgoing_sequence;
  Host_SetClientFrame(&RECORDING_FRAME);
  Cbuf_AddText("+forward\n");
  for (int i = 0; i < RECORDED_FRAMES; ++i) {
    cl.viewangles[YAW] = static_cast<float>((i * 2) % 360);
    Host_Frame(FRAME);
  }
  rec.seconds = RECORDED_FRAMES * FRAME;
  rec.ok = cls.state == ca_active && !rec.packets.empty();

  // From here the client reads the recording, as it reads a demo.
  host_server_active = false;
  cls.demoplayback = true;
  cl_parts.read_message = ReplayNext;
}

void BM_ParseRecorded32PlayerGame(benchmark::State& state) {
  Record();
  if (!rec.ok) {
    state.SkipWithError("the local game with bots did not run");
    return;
  }
  double parsing = 0;
  int64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    cl = *rec.cl_start;
    cls.netchan = rec.netchan_start;
    cls.state = ca_active;
    replay_at = replay_group = 0;
    state.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();
    CL_ReadPackets();
    parsing += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(cl.frames);
  }
  for (const packet_t& p : rec.packets) bytes += static_cast<int64_t>(p.data.size());
  const double iterations = static_cast<double>(state.iterations());
  state.counters["players"] = rec.players;
  state.counters["packets"] = static_cast<double>(rec.packets.size());
  state.counters["bytes_per_s"] = static_cast<double>(bytes) / rec.seconds;
  state.counters["realtime_factor"] = rec.seconds * iterations / parsing;
  state.counters["still_active"] = cls.state == ca_active;
  // Frames the last reading took as valid: the recording was parsed, not refused.
  state.counters["valid_frames"] = cl.validsequence - rec.cl_start->validsequence;
}
BENCHMARK(BM_ParseRecorded32PlayerGame)->Unit(benchmark::kMillisecond);

}  // namespace
