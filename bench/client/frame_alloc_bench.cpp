// Heap allocations of whole client frames in an active game: this process
// is a headless client (the client module alone, nothing drawn), joined
// over UDP on 127.0.0.1 to a dedicated server process on the arena with
// 31 bots, running forward and turning. After a few seconds in the game,
// every allocation made inside the host frames is counted (the frames
// parse entities, players, sounds and the obituaries printed); there must
// be none. The server is started bounded in time and told to quit at the
// end.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/support/alloc_count.h"
#include "client/cl_ents.h"
#include "client/cl_module.h"
#include "client/client.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/fs.h"
#include "core/host.h"
#include "core/hunk.h"
#include "net/net.h"
#include "net/netchan.h"
#include "platform/platform.h"
#include "platform/udp.h"
#include "sim/cmodel.h"

namespace {

// Console text: thrown away, its lines counted (a game of 32 has its
// obituaries printed through the frames measured).
long printed_lines = 0;
void Quiet(const char* s) {
  for (; *s; ++s) printed_lines += *s == '\n';
}
void QuietWide(const char16_t*) {}

void EndGameNet() { NET_ClearLoopback(); }

const host_module_t MODULES[] = {
    {"net", nullptr, nullptr, EndGameNet, nullptr, nullptr, nullptr},
    {"cm", nullptr, nullptr, nullptr, CM_InvalidateMap, nullptr, nullptr},
    cl_module,
};

constexpr double FRAME = 1 / 72.0;
constexpr int WARMUP_FRAMES = 72 * 4;
constexpr int MEASURED_FRAMES = 72 * 15;
constexpr char RCON_PASSWORD[] = "benchrcon";

std::string FreePort() {
  const uint8_t lo[4] = {127, 0, 0, 1};
  udp_open_error_t err;
  int os;
  udp_socket_t s = Plat_UdpOpen(lo, 0, &err, &os);
  return std::to_string(Plat_UdpLocalPort(s));
}

void StartClient() {
  static std::vector<uint8_t> hunk(32 << 20);
  static const char* const argv[] = {"", "-basedir", TARNEX_BINARY_DIR "/basedir", "-ip", "127.0.0.1"};
  COM_InitArgv(5, argv);
  Com_SetConsoleSink(Quiet, QuietWide);
  Hunk_Setup(hunk.data(), static_cast<int>(hunk.size()));
  Host_InitCore();
  FS_InitSearchPaths();
  FrameTime_Init();
  Cvar_Register(&cl_writecfg);
  CM_Init();
  NET_Init();
  Netchan_Init();
  dedicated = false;
  Host_SetModules(MODULES, static_cast<int>(std::size(MODULES)));
  CL_Init();
  cl_render.load_model = [](int, const char*) { return true; };
  Hunk_Alloc(0, "-HOST_HUNKLEVEL-");
  host_hunklevel = Hunk_GetLowMark();
  host_initialized = true;
}

// Host frames paced by the clock; each frame's allocations added to *allocs
// when it is given.
double last_frame = 0;  // when the last host frame began

void RunFrames(int n, long* allocs, double* seconds, int* frames_with_entities) {
  for (int i = 0; i < n; ++i) {
    cl.viewangles[YAW] = static_cast<float>((i * 2) % 360);
    const double now = Plat_MonotonicSeconds();
    const long before = bench_allocations.load();
    Host_Frame(last_frame > 0 ? now - last_frame : FRAME);
    const double after_frame = Plat_MonotonicSeconds();
    if (allocs) *allocs += bench_allocations.load() - before;
    if (seconds) *seconds += after_frame - now;
    if (frames_with_entities && cl_numvisedicts > 0) ++*frames_with_entities;
    last_frame = now;
    const double wait = FRAME - (Plat_MonotonicSeconds() - now);
    if (wait > 0) Plat_SleepMilliseconds(static_cast<int>(wait * 1000));
  }
}

void BM_ClientFrameAllocationsWhenActive(benchmark::State& state) {
  StartClient();
  const std::string port = FreePort();
  std::string error;
  // timeout(1) bounds the server's life whatever happens here.
  const int server = Plat_SpawnProcess(
      {"/usr/bin/timeout", "120", TARNEX_BINARY_DIR "/tarnex", "-dedicated", "-basedir", TARNEX_BINARY_DIR "/basedir",
       "-ip", "127.0.0.1", "-port", port, "+set", "rcon_password", RCON_PASSWORD, "+set", "maxclients", "32", "+set",
       "deathmatch", "1", "+set", "timelimit", "0", "+set", "fraglimit", "0", "+map", "arena", "+addbot", "31"},
      nullptr, &error);
  if (!server) {
    state.SkipWithError(("the server did not start: " + error).c_str());
    return;
  }
  Cbuf_AddText(("rate 25000\nconnect 127.0.0.1:" + port + "\n").c_str());
  for (int i = 0; i < 72 * 30 && !(cls.state == ca_active && cl.validsequence); ++i) RunFrames(1, nullptr, nullptr, nullptr);
  if (cls.state != ca_active) {
    state.SkipWithError(("the client did not reach the game (state " + std::to_string(cls.state) + ")").c_str());
  } else {
    Cbuf_AddText("+forward\n");
    RunFrames(WARMUP_FRAMES, nullptr, nullptr, nullptr);
    long allocs = 0;
    double seconds = 0;
    int frames = 0, with_entities = 0;
    const long lines_before = printed_lines;
    for (auto _ : state) {
      double frame_seconds = 0;
      RunFrames(1, &allocs, &frame_seconds, &with_entities);
      state.SetIterationTime(frame_seconds);
      seconds += frame_seconds;
      ++frames;
    }
    int players = 0;
    for (const player_info_t& p : cl.players) players += p.name[0] != 0;
    state.counters["client_ms_per_frame"] = 1000 * seconds / frames;
    state.counters["frames"] = frames;
    state.counters["allocations"] = static_cast<double>(allocs);
    state.counters["allocs_per_frame"] = static_cast<double>(allocs) / frames;
    state.counters["players"] = players;
    state.counters["printed_lines"] = static_cast<double>(printed_lines - lines_before);
    state.counters["frames_with_entities"] = with_entities;
    state.counters["still_active"] = cls.state == ca_active;
  }
  // The server is told to quit over the connection the client holds.
  Cbuf_AddText("-forward\n");
  const std::string quit = std::string("rcon ") + RCON_PASSWORD + " quit";
  Netchan_OutOfBand(NS_CLIENT, cls.server_adr, static_cast<int>(quit.size()), reinterpret_cast<const uint8_t*>(quit.data()));
  int code = 0;
  for (int i = 0; i < 250 && Plat_PollProcess(server, &code) == 1; ++i) Plat_SleepMilliseconds(20);
  Cbuf_AddText("disconnect\n");
  Host_Frame(FRAME);
}
BENCHMARK(BM_ClientFrameAllocationsWhenActive)->Iterations(MEASURED_FRAMES)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
