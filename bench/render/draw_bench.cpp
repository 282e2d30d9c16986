// The 2D layer: a console-like frame drawn for real (an offscreen SDL
// window on Mesa's software OpenGL, the sample tree's pictures and font),
// and the CPU side of text alone, with the vertex calls doing nothing.
//
//   BM_Draw2DFrame  frames per second, by the wall clock (the software
//                   rasteriser has threads of its own), of: the console
//                   background, 30 lines of 80 characters, the status bar,
//                   a crosshair, glFinish
//   BM_DrawTextCpu  characters per second through Draw_Text
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/host_start.h"
#include "core/common.h"
#include "core/fs.h"
#include "core/host.h"
#include "core/hunk.h"
#include "platform/gl_api.h"
#include "render/draw.h"
#include "render/render.h"
#include "render/vid.h"

namespace {

void Quiet(const char*) {}

struct Renderer {
  bool ok = false;

  Renderer() {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    bench_support::StartCore({"-window"}, 32u << 20, Quiet, nullptr);
    host_initialized = true;
    R_ModuleInit();
    ok = R_Started();
  }
  ~Renderer() { R_ModuleShutdown(); }
};

Renderer& TheRenderer() {
  static Renderer r;
  return r;
}

const std::string LINE(80, 'x');

void BM_Draw2DFrame(benchmark::State& state) {
  if (!TheRenderer().ok) {
    state.SkipWithError("no offscreen OpenGL window");
    return;
  }
  const pic_t* conback = Draw_CachePicFile("gfx/conback.lmp");
  const pic_t* sbar = Draw_CachePicWad("sbar");
  std::string line = "]" + std::string(79, ' ');
  for (size_t i = 1; i < line.size(); ++i) line[i] = static_cast<char>('!' + i % 90);
  for (auto _ : state) {
    Draw_Begin2D();
    Draw_PicStretchedAlpha(0, 0, vid.width, vid.height, conback, 0.8f);
    for (int row = 0; row < 30; ++row) Draw_Text(0, row * 10, line.c_str());
    Draw_Pic((vid.width - sbar->width) / 2, vid.height - sbar->height, sbar);
    Draw_Crosshair(2, 0, 0, {0, 0, vid.width, vid.height});
    gl.Finish();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Draw2DFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void NoBegin(GLenum) {}
void NoEnd() {}
void NoTexCoord(GLfloat, GLfloat) {}
void NoVertex(GLfloat, GLfloat) {}

void BM_DrawTextCpu(benchmark::State& state) {
  if (!TheRenderer().ok) {
    state.SkipWithError("no offscreen OpenGL window");
    return;
  }
  const gl_api_t real = gl;
  gl.Begin = NoBegin;
  gl.End = NoEnd;
  gl.TexCoord2f = NoTexCoord;
  gl.Vertex2f = NoVertex;
  for (auto _ : state) Draw_Text(0, 0, LINE.c_str());
  gl = real;
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(LINE.size()));
}
BENCHMARK(BM_DrawTextCpu);

}  // namespace
