// Input to screen: how many frames pass from a key event put on SDL's
// queue to the first frame whose picture shows what the key did. The key
// is bound to `toggleconsole`; the console's first lines sliding down over
// the top of the view are the effect looked for.
//
//   BM_KeyToScreenFrames  frames (counter "frames", the mean over the
//                         iterations; 1 = the very next frame shows it)
//
// The whole program runs in this process in a real window: Xvfb (started
// here, stopped at exit) with Mesa's software OpenGL, a local game on the
// arena in a scratch copy of the sample tree. Frames run with a fixed step
// of 1/72 s, so the count does not depend on the machine's speed.
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "client/client.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/host.h"
#include "bench/support/program_window.h"
#include "render/screenshot.h"
#include "render/vid.h"
#include "tests/ui/sdl_inject.h"
#include "ui/keys.h"
#include "ui/screen.h"

namespace {

namespace fs = std::filesystem;

constexpr double FRAME_STEP = 1.0 / 72;
constexpr int MAX_FRAMES = 60;
// A pixel counts as changed when a channel moves by more than this; the
// frame shows the key's effect when more than CHANGED_FRACTION of the top
// quarter of the window changed. The console is translucent and dark over
// a dark view, so the tolerance is small: the view itself stands still
// from frame to frame (checked before every key).
constexpr int PIXEL_TOLERANCE = 2;
constexpr double CHANGED_FRACTION = 0.02;

void Quiet(const char*) {}
void QuietWide(const char16_t*) {}

struct picture_t {
  int width = 0, height = 0;
  bool top_first = false;
  std::vector<uint8_t> bgr;
};

struct Game {
  bench_support::ProgramWindow program;
  std::string error;  // why the game could not be measured
  SDL_Window* window = nullptr;

  Game() {
    // A still view (no moving sky or liquids, no flickering light, no
    // turning items), so that the key's effect is the only change.
    error = program.Start({"+r_fastsky", "1", "+r_fastturb", "1", "+r_dynamic", "0", "+r_drawentities", "0", "+map",
                           "arena"},
                          Quiet, QuietWide);
    if (!error.empty()) return;
    for (int i = 0; i < 600 && cls.state != ca_active; ++i) Host_Frame(FRAME_STEP);
    window = SDL_GL_GetCurrentWindow();
    if (cls.state != ca_active || !window) {
      error = "the local game on the arena did not start";
      return;
    }
    Exec("bind k toggleconsole\n");
    if (key_dest == key_console) Exec("toggleconsole\n");
    Settle();
  }

  static void Exec(const std::string& text) {
    Cbuf_AddText(text.c_str());
    Cbuf_Execute();
  }

  // The console all the way up and the view still.
  void Settle() {
    for (int i = 0; i < MAX_FRAMES && scr_con_current > 0; ++i) Host_Frame(FRAME_STEP);
    for (int i = 0; i < 5; ++i) Host_Frame(FRAME_STEP);
  }

  // One frame, and the picture it presented.
  picture_t Frame() {
    R_CancelScreenshot();
    Exec("screenshot inputbench\n");
    Host_Frame(FRAME_STEP);
    picture_t p;
    std::ifstream in(program.tree() / fs_gamedirfile / "inputbench.tga", std::ios::binary);
    const std::vector<uint8_t> tga((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (tga.size() <= 18) return p;
    const int w = tga[12] | tga[13] << 8, h = tga[14] | tga[15] << 8;
    const size_t base = 18 + tga[0];
    const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * 3;
    if (tga.size() < base + bytes) return p;
    p.width = w;
    p.height = h;
    p.top_first = (tga[17] & 0x20) != 0;
    p.bgr.assign(tga.begin() + static_cast<std::ptrdiff_t>(base), tga.begin() + static_cast<std::ptrdiff_t>(base + bytes));
    return p;
  }

  // The share of the top quarter's pixels that differ.
  static double TopChange(const picture_t& a, const picture_t& b) {
    if (a.width != b.width || a.height != b.height || a.width == 0) return 1;
    const int rows = a.height / 4;
    long changed = 0;
    for (int y = 0; y < rows; ++y) {
      const int row = a.top_first ? y : a.height - 1 - y;
      for (int x = 0; x < a.width; ++x) {
        const size_t at = (static_cast<size_t>(row) * static_cast<size_t>(a.width) + static_cast<size_t>(x)) * 3;
        for (size_t c = 0; c < 3; ++c)
          if (std::abs(int(a.bgr[at + c]) - int(b.bgr[at + c])) > PIXEL_TOLERANCE) {
            ++changed;
            break;
          }
      }
    }
    return static_cast<double>(changed) / (static_cast<double>(rows) * a.width);
  }

  void TapKey() {
    ui_test::PushKeyEvent(window, SDL_SCANCODE_K, true);
    ui_test::PushTextEvent(window, 'k');
    ui_test::PushKeyEvent(window, SDL_SCANCODE_K, false);
  }
};

Game& TheGame() {
  static Game game;
  return game;
}

void BM_KeyToScreenFrames(benchmark::State& state) {
  Game& game = TheGame();
  if (!game.error.empty()) {
    state.SkipWithError(game.error.c_str());
    return;
  }
  long total_frames = 0;
  for (auto _ : state) {
    const picture_t before = game.Frame();
    if (Game::TopChange(before, game.Frame()) > CHANGED_FRACTION) {
      state.SkipWithError("the view changes by itself; no frame can be told apart");
      return;
    }
    game.TapKey();
    int frames = 0;
    bool seen = false;
    while (frames < MAX_FRAMES && !seen) {
      ++frames;
      seen = Game::TopChange(before, game.Frame()) > CHANGED_FRACTION;
    }
    if (!seen) {
      state.SkipWithError("the key's effect never showed");
      return;
    }
    total_frames += frames;
    state.PauseTiming();
    Game::Exec("toggleconsole\n");
    game.Settle();
    state.ResumeTiming();
  }
  state.counters["frames"] = benchmark::Counter(static_cast<double>(total_frames), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_KeyToScreenFrames)->Iterations(8)->Unit(benchmark::kMillisecond);

}  // namespace
