// The composed screen: the whole program in one process, in a 640 x 480
// window on a virtual X display (Xvfb) with Mesa's software OpenGL, in a
// local game on the arena, on a scratch copy of the sample tree.
//
//   BM_ScreenFrame  one screen update as the client frame runs it (the 3D
//                   view, the status bar, the console dropped to half the
//                   screen over a page of text, the menu layer, the
//                   presentation) and glFinish, by the wall clock (the
//                   software rasteriser has threads of its own).
//                   Counters: fps; console_page_ms, the 2D drawing of one
//                   full console page (background and text) with glFinish,
//                   timed alone in the same iterations;
//                   console_background_ms, its background alone;
//                   console_share_pct, the page as a share of the frame
//                   (target: at most 10). The 3D view and the console text
//                   come from the view layer and the console, through the
//                   screen update.
//
// Skipped with a message when Xvfb or a window is missing.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/host.h"
#include "bench/support/program_window.h"
#include "platform/gl_api.h"
#include "render/draw.h"
#include "render/vid.h"
#include "ui/console.h"
#include "ui/keys.h"
#include "ui/screen.h"

namespace {

namespace fs = std::filesystem;

constexpr double FRAME_STEP = 1.0 / 72;

void Quiet(const char*) {}
void QuietWide(const char16_t*) {}

struct Game {
  bench_support::ProgramWindow program;
  std::string error;

  Game() {
    error = program.Start({"+map", "arena"}, Quiet, QuietWide);
    if (!error.empty()) return;
    // The console covers the screen until the game is active, then slides up.
    for (int i = 0; i < 800 && scr_con_current > 0; ++i) Host_Frame(FRAME_STEP);
    if (scr_con_current > 0) {
      error = "the local game on the arena did not start";
      return;
    }
    // A page of text, as a long listing leaves it.
    std::string line(78, ' ');
    for (size_t i = 0; i < line.size(); ++i) line[i] = static_cast<char>('!' + i % 90);
    line += '\n';
    for (int i = 0; i < 100; ++i) Con_Print(line.c_str());
  }
};

Game& TheGame() {
  static Game g;
  return g;
}

double Seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

void BM_ScreenFrame(benchmark::State& state) {
  Game& g = TheGame();
  if (!g.error.empty()) {
    state.SkipWithError(g.error.c_str());
    return;
  }
  key_dest = key_console;
  scr_con_current = scr_conlines = static_cast<float>(vid.height) * 0.5f;
  const pic_t* conback = Draw_CachePicFile("gfx/conback.lmp");
  double frame_total = 0, console_total = 0, background_total = 0;
  for (auto _ : state) {
    const auto frame_start = std::chrono::steady_clock::now();
    SCR_UpdateScreen();
    gl.Finish();
    const double frame = Seconds(frame_start);
    frame_total += frame;
    state.SetIterationTime(frame);

    // The page in its two parts, each finished on its own.
    const auto page_start = std::chrono::steady_clock::now();
    Draw_Begin2D();
    Draw_PicStretchedAlpha(0, 0, vid.width, vid.height, conback, 1);
    gl.Finish();
    const double background = Seconds(page_start);
    const auto text_start = std::chrono::steady_clock::now();
    Con_DrawConsole(vid.height);
    gl.Finish();
    const double text = Seconds(text_start);
    background_total += background;
    console_total += background + text;
  }
  key_dest = key_game;
  const double frames = static_cast<double>(state.iterations());
  state.counters["fps"] = frame_total > 0 ? frames / frame_total : 0;
  state.counters["console_page_ms"] = console_total / frames * 1000;
  state.counters["console_background_ms"] = background_total / frames * 1000;
  state.counters["console_share_pct"] = frame_total > 0 ? console_total / frame_total * 100 : 0;
}
BENCHMARK(BM_ScreenFrame)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
