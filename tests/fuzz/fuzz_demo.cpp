// Random demo files through the client's demo reader and the parser behind
// it, played as time demos (one recorded frame per rendered frame, so every
// run ends within a frame per block). The first byte picks ".ksd" or
// ".mvd"; the rest is the file.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/cl_module.h"
#include "client/client.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/frametime.h"
#include "core/fs.h"
#include "core/host.h"
#include "core/hunk.h"
#include "net/net.h"
#include "net/netchan.h"
#include "sim/cmodel.h"
#include "tests/fuzz/client_start.h"

namespace {

const host_module_t MODULES[] = {
    {"net", nullptr, nullptr, NET_ClearLoopback, nullptr, nullptr, nullptr},
    {"cm", nullptr, nullptr, nullptr, CM_InvalidateMap, nullptr, nullptr},
    cl_module,
};

std::string basedir;

bool Init() {
  basedir = FuzzClient_Start("tarnex-fuzz-demo", MODULES, 3);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool initialized = Init();
  (void)initialized;
  if (size < 1 || size > (1 << 16)) return 0;
  const bool mvd = data[0] & 1;
  const char* name = mvd ? "fuzz.mvd" : "fuzz.ksd";
  {
    std::ofstream f(basedir + "/ks/" + name, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  Cbuf_AddText(Str_Format("timedemo %s\n", name));
  // The blocks are at least two bytes each: that many frames end any file.
  const int frames = static_cast<int>(size / 2) + 8;
  for (int i = 0; i < frames; ++i) {
    Host_Frame(0.02);
    if (i > 0 && cls.state == ca_disconnected) break;
  }
  Cbuf_AddText("disconnect\n");
  Host_Frame(0.02);
  return 0;
}
