// The game server on the sample arena with the sample game: one physics
// tic (with the heap allocations it makes, which must be none), SV_Move box
// traces through the area tree with 200 linked entities, and a whole level
// spawn (program load, entities, baselines, signon).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "bench/support/host_start.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/fs.h"
#include "core/host.h"
#include "core/hunk.h"
#include "net/net.h"
#include "net/protocol.h"
#include "progs/progs.h"
#include "server/server.h"
#include "sim/cmodel.h"
#include "bench/support/alloc_count.h"


namespace {

void Quiet(const char*) {}
void QuietWide(const char16_t*) {}

const host_module_t MODULES[] = {
    {"cm", CM_Init, nullptr, nullptr, CM_InvalidateMap, nullptr, nullptr},
    {"progs", PR_Init, nullptr, nullptr, nullptr, nullptr, nullptr},
    sv_module,
};

// Starts the modules over the built sample tree once; false when the
// arena does not spawn.
bool StartServer() {
  static bool started = false, ok = false;
  if (started) return ok;
  started = true;
  bench_support::StartHost(MODULES, 3, 32 << 20, Quiet, QuietWide);
  try {
    SV_SpawnServer("arena", false);
  } catch (const host_abort_t&) {
    return false;
  }
  ok = sv.state == ss_active;
  return ok;
}

void BM_PhysicsTic(benchmark::State& state) {
  if (!StartServer()) {
    state.SkipWithError("the arena does not spawn");
    return;
  }
  SV_SpawnServer("arena", false);
  // Warm up: a few tics settle anything that allocates once.
  for (int i = 0; i < 10; ++i) {
    sv.time += 0.1;
    SV_RunPhysics();
  }
  long before = bench_allocations.load();
  for (auto _ : state) {
    sv.time += 0.1;
    SV_RunPhysics();
  }
  long made = bench_allocations.load() - before;
  state.counters["allocs_per_tic"] = static_cast<double>(made) / static_cast<double>(state.iterations());
  state.counters["entities"] = num_edicts;
}
BENCHMARK(BM_PhysicsTic)->Unit(benchmark::kMicrosecond);

// 200 player-sized boxes standing free somewhere in the map, the region
// given (the whole arena, or only its hall), and short moves from free
// places there, as players and missiles make them in a tic.
void MoveBoxes(benchmark::State& state, float lo_x, float lo_y, float hi_x, float hi_y) {
  if (!StartServer()) {
    state.SkipWithError("the arena does not spawn");
    return;
  }
  SV_SpawnServer("arena", false);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> x(lo_x, hi_x), y(lo_y, hi_y);
  vec3_t mins = {-16, -16, -24}, maxs = {16, 16, 32};
  auto free_spot = [&](vec3_t at) {
    for (;;) {
      VectorSet(at, x(rng), y(rng), 24);
      trace_t t = SV_Move(at, mins, maxs, at, MOVE_NORMAL, nullptr);
      if (!t.startsolid) return;
    }
  };
  for (int i = 0; i < 200; ++i) {
    edict_t* e = ED_Alloc();
    ED_Float(e, FIELD_SOLID) = SOLID_SLIDEBOX;
    ED_Float(e, FIELD_MOVETYPE) = MOVETYPE_STEP;
    free_spot(ED_Vector(e, FIELD_ORIGIN));
    VectorCopy(mins, ED_Vector(e, FIELD_MINS));
    VectorCopy(maxs, ED_Vector(e, FIELD_MAXS));
    VectorSubtract(maxs, mins, ED_Vector(e, FIELD_SIZE));
    SV_LinkEdict(e, false);
  }
  constexpr int MOVES = 1024;
  std::vector<float> points(MOVES * 6);
  std::uniform_real_distribution<float> step(-64, 64);
  for (int i = 0; i < MOVES; ++i) {
    float* p = &points[i * 6];
    free_spot(p);
    p[3] = p[0] + step(rng), p[4] = p[1] + step(rng), p[5] = p[2] + step(rng) / 4;
  }
  int i = 0;
  for (auto _ : state) {
    const float* p = &points[(i++ & (MOVES - 1)) * 6];
    trace_t t = SV_Move(p, mins, maxs, p + 3, MOVE_NORMAL, nullptr);
    benchmark::DoNotOptimize(t);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SVMoveBox(benchmark::State& state) { MoveBoxes(state, 0, 0, 1792, 1408); }
BENCHMARK(BM_SVMoveBox);
// The same 200 crowded into the 768 x 768 hall: many more to test per move.
void BM_SVMoveBoxCrowdedHall(benchmark::State& state) { MoveBoxes(state, 0, 0, 768, 768); }
BENCHMARK(BM_SVMoveBoxCrowdedHall);

void BM_LevelSpawn(benchmark::State& state) {
  if (!StartServer()) {
    state.SkipWithError("the arena does not spawn");
    return;
  }
  for (auto _ : state) SV_SpawnServer("arena", false);
  state.counters["entities"] = num_edicts;
  state.counters["signon_buffers"] = sv.num_signon_buffers;
}
BENCHMARK(BM_LevelSpawn)->Unit(benchmark::kMicrosecond);

// 32 players signed on through the server's own commands, spread over the
// hall where all of them see all the others, each reached at an address of
// its own (nothing listens there: only the sizes of the packets count).
struct player_sim_t {
  int sequence = 1;
  int received = -1;  // the last frame of the server this player holds
  usercmd_t cmds[3];
};
player_sim_t players[MAX_CLIENTS];

void EnterPlayers(int rate) {
  SV_SpawnServer("arena", false);
  Cvar_Set(Cvar_FindVar("maxclients"), "32");
  std::string count = std::to_string(svs.spawncount);
  for (int i = 0; i < MAX_CLIENTS; ++i) {
    client_t* cl = &svs.clients[i];
    *cl = client_t{};
    cl->edict = EDICT_NUM(i + 1);
    cl->state = cs_connected;
    cl->userid = i + 1;
    Str_FormatTo(cl->userinfo, sizeof cl->userinfo, "\\name\\player%d\\rate\\%d\\*t_ext\\127", i, rate);
    netadr_t adr;
    NET_StringToAdr(Str_Format("10.0.%d.%d:27001", i / 200, 1 + i % 200), &adr);
    Netchan_Setup(&cl->netchan, NS_SERVER, adr, i);
    SZ_Init(&cl->datagram, cl->datagram_buf, sizeof cl->datagram_buf);
    cl->datagram.allowoverflow = true;
    cl->delta_sequence = -1;
    SV_ExtractFromUserinfo(cl);
    host_client = cl;
    sv_player = cl->edict;
    for (const std::string& c : {std::string("new"), "spawn " + count + " 0", "begin " + count})
      SV_ExecuteUserCommand(c.c_str());
    // A grid over the hall's floor, clear of its steps and its pillar.
    static const float rows[4] = {180, 250, 460, 530};
    VectorSet(ED_Vector(cl->edict, FIELD_ORIGIN), 60.0f + (i % 8) * 70, rows[i / 8], 24);
    SV_LinkEdict(cl->edict, false);
    players[i] = player_sim_t{};
  }
}

// What player i sends each frame: a move turning slowly, asking for a
// delta from the last frame it received.
void PlayerPacket(int i, int frame, int msec) {
  client_t* cl = &svs.clients[i];
  player_sim_t& p = players[i];
  SZ_Clear(&net_message);
  MSG_WriteLong(&net_message, p.sequence);
  int acked = p.received < 0 ? 0 : p.received;
  MSG_WriteLong(&net_message, acked | (cl->netchan.reliable_sequence << 31));
  MSG_WriteShort(&net_message, cl->netchan.vport);
  usercmd_t c;
  c.msec = static_cast<uint8_t>(msec);
  c.angles[1] = static_cast<float>((frame * 3 + i * 45) % 360);
  c.forwardmove = 200;
  p.cmds[0] = p.cmds[1];
  p.cmds[1] = p.cmds[2];
  p.cmds[2] = c;
  Proto_WriteMove(&net_message, p.cmds, 0, p.sequence);
  if (p.received >= 0) {
    MSG_WriteByte(&net_message, clc_delta);
    MSG_WriteByte(&net_message, p.received & 0xFF);
  }
  ++p.sequence;
  net_from = cl->netchan.remote_address;
  SV_ExecuteClientMessage(cl);
}

// One frame of the dedicated loop with every player's packet read;
// returns the bytes sent to the players (and counts the packets).
int64_t PlayersFrame(int frame, double tic, long* packets = nullptr) {
  for (int i = 0; i < MAX_CLIENTS; ++i) PlayerPacket(i, frame, static_cast<int>(tic * 1000));
  int before[MAX_CLIENTS];
  for (int i = 0; i < MAX_CLIENTS; ++i) before[i] = svs.clients[i].netchan.outgoing_sequence;
  host_time += tic;
  SV_Frame(tic);
  int64_t bytes = 0;
  for (int i = 0; i < MAX_CLIENTS; ++i) {
    const netchan_t& chan = svs.clients[i].netchan;
    if (chan.outgoing_sequence == before[i]) continue;  // held back by the rate
    bytes += chan.outgoing_size[chan.outgoing_sequence & (MAX_LATENT - 1)];
    players[i].received = before[i];
    if (packets) ++*packets;
  }
  return bytes;
}

void BM_UpdatesTo32PlayersInView(benchmark::State& state) {
  if (!StartServer()) {
    state.SkipWithError("the arena does not spawn");
    return;
  }
  static bool net = (NET_Init(), true);
  (void)net;
  int rate = static_cast<int>(state.range(0));
  EnterPlayers(rate);
  const double tic = sv_mintic.value;
  int frame = 0;
  // The signon's reliable data drains first, and everything that
  // allocates once has done so.
  for (int i = 0; i < 300; ++i) PlayersFrame(frame++, tic);
  int64_t bytes = 0;
  long frames = 0, packets = 0;
  long before = bench_allocations.load();
  for (auto _ : state) {
    bytes += PlayersFrame(frame++, tic, &packets);
    ++frames;
  }
  long made = bench_allocations.load() - before;
  int spawned = 0;
  for (const client_t& cl : svs.clients) spawned += cl.state == cs_spawned;
  // How many players one of them is shown.
  uint8_t data[MAX_DATAGRAM];
  sizebuf_t view;
  SZ_Init(&view, data, sizeof data);
  view.allowoverflow = true;
  SV_WriteEntitiesToClient(&svs.clients[0], &view);
  sizebuf_t saved = net_message;
  SZ_Init(&net_message, data, sizeof data);
  net_message.cursize = view.cursize;
  MSG_BeginReading();
  int shown = 0;
  proto_msg_t m;
  while (Proto_ReadSvc(&m, {}) == proto_status_t::ok) shown += m.id == svc_playerinfo;
  net_message = saved;
  double seconds = static_cast<double>(frames) * tic;
  state.counters["bytes_per_client_s"] = static_cast<double>(bytes) / MAX_CLIENTS / seconds;
  state.counters["bytes_per_packet"] = packets ? static_cast<double>(bytes) / static_cast<double>(packets) : 0;
  state.counters["rate"] = rate;
  state.counters["players"] = spawned;
  state.counters["players_in_view"] = shown;
  state.counters["allocs_per_frame"] = static_cast<double>(made) / static_cast<double>(frames);
}
BENCHMARK(BM_UpdatesTo32PlayersInView)->Arg(2500)->Arg(10000)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace
