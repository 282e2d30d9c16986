// Demo playback without drawing: 20 seconds of a 32-player match (the
// local game on the arena with 31 bots fighting around the player,
// running and turning) recorded with `record`, then played back with
// `timedemo` by the client with nothing drawn and no sound, as the
// headless client plays it; the host frames run back to back here (the
// program's own main loop also sleeps a millisecond between frames, which
// this leaves out). The counter realtime_factor is the seconds of play the
// demo holds per second its playback took; timedemo_fps is the rate the
// timedemo line reports.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "bench/client/local_game.h"
#include "client/cl_demo.h"
#include "core/fs.h"
#include "client/client.h"
#include "platform/platform.h"

namespace {

using benchgame::FRAME;

constexpr int RECORDED_FRAMES = 72 * 20;
constexpr char DEMO[] = "bench-timedemo-32";

std::string printed;
void Keep(const char* s) {
  // Only what the last playback printed matters.
  if (printed.size() > (1 << 20)) printed.clear();
  printed += s;
}

struct recording_t {
  bool ok = false;
  std::string path;
  double seconds = 0;  // game time from the first block to the last
  int players = 0;
  int64_t bytes = 0;
};
recording_t rec;

// The game time the blocks of a ".ksd" file span: a block is a time (a
// little-endian float), a type, and a body of 36 bytes (type 0), 8 bytes
// (type 2) or a length and that many bytes.
double DemoSeconds(const std::string& file) {
  auto le32 = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(file[at + static_cast<size_t>(i)]);
    return v;
  };
  bool any = false;
  float first = 0, last = 0;
  for (size_t p = 0; p + 5 <= file.size();) {
    const uint32_t bits = le32(p);
    float t;
    std::memcpy(&t, &bits, 4);
    if (!any) first = t;
    any = true;
    last = t;
    const int type = static_cast<uint8_t>(file[p + 4]);
    p += 5;
    if (type == 0) p += 36;
    else if (type == 2) p += 8;
    else if (p + 4 <= file.size()) p += 4 + le32(p);
    else break;
  }
  return last - first;
}

void Record() {
  static bool done = false;
  if (done) return;
  done = true;
  if (!benchgame::StartFullGame(Keep)) return;
  rec.players = benchgame::KnownPlayers();
  Cbuf_AddText((std::string("record ") + DEMO + "\n+forward\n").c_str());
  for (int i = 0; i < RECORDED_FRAMES; ++i) {
    cl.viewangles[YAW] = static_cast<float>((i * 2) % 360);
    Host_Frame(FRAME);
  }
  Cbuf_AddText("-forward\nstop\n");
  Host_Frame(FRAME);
  rec.path = std::string(fs_gamedir) + "/" + DEMO + ".ksd";
  std::ifstream f(rec.path, std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  rec.bytes = static_cast<int64_t>(file.size());
  rec.seconds = DemoSeconds(file);
  rec.ok = rec.seconds > 10;
}

void BM_TimedemoRecorded32PlayerMatch(benchmark::State& state) {
  Record();
  if (!rec.ok) {
    state.SkipWithError("the match was not recorded");
    return;
  }
  double wall = 0, reported_fps = 0;
  int players_seen = 0;
  bool finished = true;
  for (auto _ : state) {
    printed.clear();
    const double t0 = Plat_MonotonicSeconds();
    Cbuf_AddText((std::string("timedemo ") + DEMO + "\n").c_str());
    double last = t0;
    bool started = false;
    // Bounded in time: the playback ends by itself long before.
    while (Plat_MonotonicSeconds() - t0 < 120) {
      const double now = Plat_MonotonicSeconds();
      Host_Frame(now - last);
      last = now;
      started = started || cls.demoplayback;
      if (cls.state == ca_active) players_seen = std::max(players_seen, benchgame::KnownPlayers());
      if (started && !cls.demoplayback) break;
    }
    wall += Plat_MonotonicSeconds() - t0;
    finished = finished && !cls.demoplayback && printed.find(" fps\n") != std::string::npos;
    reported_fps += cl_timedemo_result.frames / cl_timedemo_result.seconds;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["demo_seconds"] = rec.seconds;
  state.counters["demo_bytes"] = static_cast<double>(rec.bytes);
  state.counters["players"] = players_seen;
  state.counters["frames"] = cl_timedemo_result.frames;
  state.counters["timedemo_fps"] = reported_fps / n;
  state.counters["realtime_factor"] = rec.seconds * n / wall;
  state.counters["played_to_the_end"] = finished;
}
BENCHMARK(BM_TimedemoRecorded32PlayerMatch)->Unit(benchmark::kMillisecond);

// The recording goes with the program.
struct cleanup_t {
  ~cleanup_t() {
    if (!rec.path.empty()) Plat_RemoveFile(rec.path.c_str());
  }
} cleanup;

}  // namespace
