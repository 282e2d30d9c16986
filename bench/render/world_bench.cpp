// The world frame: the arena drawn for real in a 640 x 480 window on a
// virtual X display (Xvfb) with Mesa's software OpenGL, from the start
// point with the player model and the explosion sprite in view.
//
//   BM_WorldFrame         frames per second, by the wall clock (the software
//                         rasteriser has threads of its own), of the whole
//                         refresh (world, light maps, sky, entities) and
//                         glFinish, with the view still
//   BM_WorldFrameTurning  the same while the view turns 3 degrees a frame,
//                         so the chains and culling change every frame
//   BM_WorldFrameCpu      the turning view with the immediate-mode calls
//                         doing nothing: the renderer's own work per frame
//
// Counters per frame: light-map uploads (none while no light style
// changes) and heap allocations through operator new (none of the
// renderer's own; the software rasteriser's shader compiler allocates
// when the view first meets a new state, which shows in the two real
// runs, not in the CPU one).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "bench/support/host_start.h"
#include "core/common.h"
#include "core/fs.h"
#include "core/host.h"
#include "core/hunk.h"
#include "platform/gl_api.h"
#include "render/refresh.h"
#include "render/render.h"
#include "render/rlocal.h"
#include "render/vid.h"
#include "tests/render/xvfb.h"

namespace {

std::atomic<long> allocations{0};

}  // namespace

// Counting replacements of the global allocation functions: a frame that
// allocates shows in the counter. (The compiler takes the replacement
// delete's free for a mismatch wherever it inlines a library delete.)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { ::operator delete(p); }

namespace {

void Quiet(const char*) {}

struct World {
  std::string error;

  World() {
    render_test::StartSharedXvfb();
    bool skip = false;
    error = render_test::UseSharedXvfb(&skip);
    if (!error.empty()) return;
    bench_support::StartCore({"-window"}, 48u << 20, Quiet, nullptr);
    host_initialized = true;
    R_ModuleInit();
    if (!R_Started()) {
      error = "no OpenGL window on the virtual display";
      return;
    }
    Ref_Init();
    rmodel_t* world = Ref_LoadModel("maps/arena.bsp", true, true);
    Ref_NewMap(world);
    r_refdef.width = static_cast<float>(vid.width);
    r_refdef.height = static_cast<float>(vid.height);
    r_refdef.fov_x = 90;
    r_refdef.fov_y = static_cast<float>(2 * std::atan(std::tan(M_PI_D / 4) * vid.height / vid.width) * 180 / M_PI_D);
    for (int i = 0; i < MAX_LIGHTSTYLES; ++i) {
      r_refdef.lightstyles[i].length = 1;
      r_refdef.lightstyles[i].map[0] = 'm';
    }
    rentity_t player{};
    player.model = Ref_LoadModel("progs/player.mdl", true, false);
    VectorSet(player.origin, 300, 320, 24);
    VectorSet(player.angles, 0, 180, 0);
    Ref_AddEntity(player);
    rentity_t explosion{};
    explosion.model = Ref_LoadModel("progs/s_explod.spr", true, false);
    VectorSet(explosion.origin, 300, 250, 60);
    Ref_AddEntity(explosion);
    View(0);
  }
  ~World() {
    if (R_Started()) R_ModuleShutdown();
    render_test::StopSharedXvfb();
  }
  void View(float yaw) {
    VectorSet(r_refdef.vieworg, 128, 320, 46);
    VectorSet(r_refdef.viewangles, 0, yaw, 0);
  }
};

World& TheWorld() {
  static World w;
  return w;
}

void RunFrames(benchmark::State& state, float turn) {
  World& w = TheWorld();
  if (!w.error.empty()) {
    state.SkipWithError(w.error.c_str());
    return;
  }
  // One frame first: the light maps settle and the textures are resident.
  R_RenderView();
  gl.Finish();
  const int uploads = rs.c_lightmap_uploads;
  long allocs = 0;
  float yaw = 0;
  for (auto _ : state) {
    r_refdef.time += 1.0 / 60;
    yaw += turn;
    w.View(yaw);
    const long before = allocations.load(std::memory_order_relaxed);
    R_RenderView();
    allocs += allocations.load(std::memory_order_relaxed) - before;
    gl.Finish();
  }
  const double frames = static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations());
  state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  state.counters["lightmap_uploads_per_frame"] = (rs.c_lightmap_uploads - uploads) / frames;
  state.counters["allocs_per_frame"] = static_cast<double>(allocs) / frames;
  w.View(0);
}

void NoBegin(GLenum) {}
void NoEnd() {}
void NoVertex3f(GLfloat, GLfloat, GLfloat) {}
void NoVertex3fv(const GLfloat*) {}
void NoTexCoord2f(GLfloat, GLfloat) {}
void NoColor3f(GLfloat, GLfloat, GLfloat) {}
void NoColor4f(GLfloat, GLfloat, GLfloat, GLfloat) {}
void NoColorv(const GLfloat*) {}
void NoColorubv(const GLubyte*) {}
void NoMultiTexCoord(GLenum, GLfloat, GLfloat) {}

void BM_WorldFrameCpu(benchmark::State& state) {
  TheWorld();  // the window and its table first
  const gl_api_t real = gl;
  gl.Begin = NoBegin;
  gl.End = NoEnd;
  gl.Vertex3f = NoVertex3f;
  gl.Vertex3fv = NoVertex3fv;
  gl.TexCoord2f = NoTexCoord2f;
  gl.Color3f = NoColor3f;
  gl.Color4f = NoColor4f;
  gl.Color3fv = NoColorv;
  gl.Color4fv = NoColorv;
  gl.Color3ubv = NoColorubv;
  gl.Color4ubv = NoColorubv;
  if (gl.MultiTexCoord2fARB) gl.MultiTexCoord2fARB = NoMultiTexCoord;
  RunFrames(state, 3);
  gl = real;
}
BENCHMARK(BM_WorldFrameCpu)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_WorldFrame(benchmark::State& state) { RunFrames(state, 0); }
BENCHMARK(BM_WorldFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WorldFrameTurning(benchmark::State& state) { RunFrames(state, 3); }
BENCHMARK(BM_WorldFrameTurning)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
