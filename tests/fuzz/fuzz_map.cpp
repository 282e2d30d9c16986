// Map files through the collision model: random bytes, whole map files,
// and a real map (made by the project's builder) with bytes overwritten
// (the input format is in fuzz_map_input.h). A bad map must end in
// Host_Error, which throws host_abort_t once the host is running; a map
// that loads is then queried everywhere a walk could go wrong, and must
// not hold a hull that reaches outside its range. The builder's --check
// reader sees every input too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/common.h"
#include "core/host.h"
#include "core/hunk.h"
#include "tests/fuzz/quiet_core.h"
#include "sim/cmodel.h"
#include "tests/fuzz/fuzz_map_input.h"
#include "tools/mapbuild/mapbuild.h"

namespace {

int mark;

bool Init() {
  fuzz_support::StartQuietCore(64u << 20);
  Host_InitCore();
  host_initialized = true;
  CM_Init();
  (void)fuzzmap::SeedMap();
  mark = Hunk_GetLowMark();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = Init();
  (void)ready;
  CM_InvalidateMap();
  Hunk_FreeToLowMark(mark);
  fuzzmap::input_t in = fuzzmap::Decode({data, size});
  // The builder's checker reads the same bytes on its own, without the hunk.
  (void)MapBuild_Check(in.file);
  try {
    uint32_t c1, c2;
    if (!fuzzmap::Exercise(CM_LoadMapFromMemory("maps/fuzz.bsp", in.file, in.clientload, &c1, &c2))) std::abort();
  } catch (const host_abort_t&) {
  }
  return 0;
}
