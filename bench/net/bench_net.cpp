// Entity list coding of full frames (64 entities, and 300 as in multi-view
// demos), channel transmit/process pairs over loopback, and the heap
// bench_allocations a packet costs on the channel path (none, by design).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/host.h"
#include "net/delta.h"
#include "net/net.h"
#include "net/netchan.h"
#include "net/protocol.h"
#include "bench/support/alloc_count.h"


namespace {

// Each entity benchmark builds its two frames from a fixed seed and codes them through the shared
// wire buffer. Encoding runs time the emitter; decoding runs emit once, then parse the same bytes
// on every pass. The channel benchmark instead sends packets between two netchans over the
// loopback, moving host_time by hand. All of them call InitOnce first, because it starts the core
// and network modules and fills the baselines that the coder looks up through Baseline.
entity_state_t baselines[MAX_EDICTS];
const entity_state_t* Baseline(int n, void*) { return &baselines[n]; }

// The static flag matters because the library may enter one benchmark function several times while
// it settles the iteration count.
void InitOnce() {
  static bool done = false;
  if (done) return;
  done = true;
  static const char* argv[] = {""};
  COM_InitArgv(1, argv);
  Host_InitCore();
  NET_Init();
  Netchan_Init();
  host_initialized = true;
  for (int n = 0; n < MAX_EDICTS; ++n) {
    baselines[n].number = n;
    baselines[n].modelindex = static_cast<uint8_t>(n % 9);
  }
}

// Two frames of count entities; the second moves most of them a little.
void MakeFrames(int count, packet_entities_t* a, packet_entities_t* b) {
  // The fixed seed gives the same frames for the same count, so full and delta, encode and decode
  // all work on equal data.
  std::mt19937 rng(7);
  a->num_entities = b->num_entities = count;
  for (int i = 0; i < count; ++i) {
    entity_state_t s;
    // Numbers rise from 1 to count and match in both frames, so a delta meets changed entities but
    // no added or removed ones.
    s.number = 1 + i;
    s.modelindex = static_cast<uint8_t>(rng() % 50);
    // The remainder is unsigned, so subtracting 8000 may wrap; the cast to 16 bits restores the
    // sign. A remainder of 100 ends as -7900, and the range is -8000 to 7999.
    for (int k = 0; k < 3; ++k) s.origin[k] = static_cast<int16_t>(rng() % 16000 - 8000);
    s.angles[1] = static_cast<uint8_t>(rng());
    s.frame = static_cast<uint8_t>(rng() % 20);
    a->entities[i] = s;
    // True for three remainders out of four; the other entities go into b exactly as they are in
    // a.
    if (rng() % 4) {
      s.origin[0] = static_cast<int16_t>(s.origin[0] + 12);
      s.origin[1] = static_cast<int16_t>(s.origin[1] - 5);
      s.frame = static_cast<uint8_t>(s.frame + 1);
    }
    b->entities[i] = s;
  }
}

uint8_t wire[MAX_BIG_MSGLEN * 2];

void EncodeFrame(benchmark::State& state, bool delta) {
  InitOnce();
  int count = static_cast<int>(state.range(0));
  static packet_entities_t a, b;
  MakeFrames(count, &a, &b);
  sizebuf_t sb;
  SZ_Init(&sb, wire, sizeof wire);
  for (auto _ : state) {
    // Without the clear, each pass would append to the frame before it and soon fill the buffer.
    SZ_Clear(&sb);
    SV_EmitPacketEntities(delta ? &a : nullptr, 1, &b, &sb, Baseline, nullptr);
    benchmark::DoNotOptimize(sb.cursize);
  }
  state.counters["bytes"] = sb.cursize;
  state.SetItemsProcessed(state.iterations() * count);
}

void DecodeFrame(benchmark::State& state, bool delta) {
  InitOnce();
  int count = static_cast<int>(state.range(0));
  static packet_entities_t a, b, out;
  MakeFrames(count, &a, &b);
  sizebuf_t sb;
  SZ_Init(&sb, wire, sizeof wire);
  SV_EmitPacketEntities(delta ? &a : nullptr, 1, &b, &sb, Baseline, nullptr);
  // The reader works on the global net_message, so it is pointed at the encoded bytes and given
  // their length by hand.
  SZ_Init(&net_message, wire, sizeof wire);
  net_message.cursize = sb.cursize;
  int max = count > MAX_PACKET_ENTITIES ? MAX_MVD_PACKET_ENTITIES : MAX_PACKET_ENTITIES;
  for (auto _ : state) {
    MSG_BeginReading();
    // The list parser starts after the message's leading bytes: one for a full frame, two for a
    // delta. They are skipped here on each pass.
    MSG_ReadByte();
    if (delta) MSG_ReadByte();
    Delta_ParsePacketEntities(delta ? &a : nullptr, !delta, max, Baseline, nullptr, &out);
    benchmark::DoNotOptimize(out.num_entities);
  }
  // Compares only the number of entities from the last pass, not their fields.
  if (out.num_entities != count) state.SkipWithError("decoded list differs");
  state.SetItemsProcessed(state.iterations() * count);
}

void BM_EntityEncodeFull(benchmark::State& s) { EncodeFrame(s, false); }
void BM_EntityEncodeDelta(benchmark::State& s) { EncodeFrame(s, true); }
void BM_EntityDecodeFull(benchmark::State& s) { DecodeFrame(s, false); }
void BM_EntityDecodeDelta(benchmark::State& s) { DecodeFrame(s, true); }
BENCHMARK(BM_EntityEncodeFull)->Arg(64)->Arg(300);
BENCHMARK(BM_EntityEncodeDelta)->Arg(64)->Arg(300);
BENCHMARK(BM_EntityDecodeFull)->Arg(64)->Arg(300);
BENCHMARK(BM_EntityDecodeDelta)->Arg(64)->Arg(300);

// One client packet and one server packet over loopback, each processed
// by the other side, with a reliable block every eighth round.
void BM_ChannelTransmitProcess(benchmark::State& state) {
  InitOnce();
  static netchan_t cl, sv;
  host_time = 1;
  // Packets left from an earlier call must not reach the freshly set up channels.
  NET_ClearLoopback();
  Netchan_Setup(&cl, NS_CLIENT, NET_LoopbackAdr(), 1);
  Netchan_Setup(&sv, NS_SERVER, NET_LoopbackAdr(), 1);
  uint8_t unreliable[200] = {};
  long round = 0, accepted = 0;
  long before = bench_allocations.load();
  for (auto _ : state) {
    host_time += 0.001;
    // Rounds 0, 8, 16 and so on queue the text, which goes out with the server's next transmits.
    if ((round++ & 7) == 0) MSG_WriteString(&sv.message, "reliable text for the client");
    Netchan_Transmit(&cl, 40, unreliable);
    while (NET_GetPacket(NS_SERVER)) accepted += Netchan_Process(&sv);
    Netchan_Transmit(&sv, sizeof unreliable, unreliable);
    while (NET_GetPacket(NS_CLIENT)) accepted += Netchan_Process(&cl);
  }
  long made = bench_allocations.load() - before;
  state.counters["pairs_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                          benchmark::Counter::kIsRate);
  // Each round transmits twice, once per side, hence the factor of 2.
  state.counters["allocs_per_packet"] = static_cast<double>(made) / static_cast<double>(2 * state.iterations());
  state.counters["accepted"] = static_cast<double>(accepted) / static_cast<double>(2 * state.iterations());
}
BENCHMARK(BM_ChannelTransmitProcess);

}  // namespace
