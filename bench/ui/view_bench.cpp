// A timed demo in a window: the whole program in this process on a
// virtual X display (Xvfb) with Mesa's software OpenGL, 640 x 480. A
// local four-player game on the arena (the player and three of the sample
// game's bots) is recorded for 10 seconds while the player turns, then
// played back with `timedemo`, which draws one recorded frame per
// rendered frame as fast as it can and reports frames per second.
//
//   BM_TimedemoArena           the full frame: demo reading, entity list,
//                              view, refresh (world, light maps, sky,
//                              models), view blend, present
//   BM_TimedemoArenaNoContrastPass  the same with `contrast 1`: without the
//                              full-window brightening pass (no hardware
//                              gamma in a window, so the default contrast
//                              of 1.2 costs one blended pass over the window)
//   BM_TimedemoArenaNoRefresh  the same with `r_norefresh 1`: everything but
//                              the refresh; the difference to the first is
//                              what the refresh costs
//
// Each runs the demo once (a timed demo is one measurement); the counters
// are the timedemo's own figures and the machine's core count. Each frame
// is the program's own screen update (view, status bar, console layer).
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "client/cl_demo.h"
#include "client/client.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/fs.h"
#include "core/host.h"
#include "core/sys.h"
#include "bench/support/program_window.h"
#include "render/vid.h"
#include "ui/view.h"


namespace {

namespace fs = std::filesystem;

constexpr double STEP = 1.0 / 72;
constexpr int RECORD_FRAMES = 720;

std::string log_text;
void Capture(const char* text) { log_text += text; }
void CaptureWide(const char16_t* text) {
  for (const char16_t* p = text; *p; ++p) log_text += *p < 256 ? static_cast<char>(*p) : '?';
}

void Exec(const char* text) {
  Cbuf_AddText(text);
  Cbuf_Execute();
}

template <typename Pred>
bool FramesUntil(Pred pred, int max_frames) {
  for (int i = 0; i < max_frames && !pred(); ++i) Host_Frame(STEP);
  return pred();
}

// The program on a scratch copy of the sample tree, with the demo recorded.
struct Game {
  bench_support::ProgramWindow program;
  std::string error;

  Game() {
    error = program.Start({"-width", "640", "-height", "480"}, Capture, CaptureWide);
    if (!error.empty()) return;
    Exec("vid_vsync 0\nset maxclients 4\nset timelimit 0\nset fraglimit 0\nmap arena\n");
    if (!FramesUntil([] { return cls.state == ca_active; }, 600)) {
      error = "the local game did not start: " + log_text;
      return;
    }
    Exec("addbot 3\n");
    FramesUntil([] { return false; }, 200);  // the bots enter and spread out
    Exec("record viewbench\n+right\n");
    FramesUntil([] { return false; }, RECORD_FRAMES);
    Exec("-right\nstop\n");
    if (!fs::exists(program.tree() / fs_gamedirfile / "viewbench.ksd")) error = "no demo was recorded: " + log_text;
  }

  // One timed playback; false with error set when it did not finish.
  bool TimeDemo(timedemo_result_t* result) {
    cl_timedemo_result = timedemo_result_t{};
    Exec("timedemo viewbench\n");
    double last = Sys_DoubleTime();
    for (int i = 0; i < 100000 && cl_timedemo_result.frames < 0; ++i) {
      const double now = Sys_DoubleTime();
      Host_Frame(now - last);
      last = now;
    }
    *result = cl_timedemo_result;
    if (result->frames < 0) error = "the timed demo did not end: " + log_text;
    return result->frames >= 0;
  }
};

Game& TheGame() {
  static Game game;
  return game;
}

// Plays the demo with `settings` in force, then puts them back.
void RunTimeDemo(benchmark::State& state, const char* settings, const char* restore) {
  Game& g = TheGame();
  if (!g.error.empty()) {
    state.SkipWithError(g.error.c_str());
    return;
  }
  Exec(settings);
  timedemo_result_t r;
  for (auto _ : state) {
    if (!g.TimeDemo(&r)) {
      state.SkipWithError(g.error.c_str());
      break;
    }
    state.SetIterationTime(r.seconds);
  }
  Exec(restore);
  if (r.frames < 0) return;
  state.counters["fps"] = r.frames / r.seconds;
  state.counters["frames"] = r.frames;
  state.counters["cores"] = std::thread::hardware_concurrency();
}

void BM_TimedemoArena(benchmark::State& state) { RunTimeDemo(state, "", ""); }
BENCHMARK(BM_TimedemoArena)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_TimedemoArenaNoContrastPass(benchmark::State& state) { RunTimeDemo(state, "contrast 1\n", "contrast 1.2\n"); }
BENCHMARK(BM_TimedemoArenaNoContrastPass)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_TimedemoArenaNoRefresh(benchmark::State& state) { RunTimeDemo(state, "r_norefresh 1\n", "r_norefresh 0\n"); }
BENCHMARK(BM_TimedemoArenaNoRefresh)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
