// The start the in-process benchmarks share: the core over the built
// sample tree with a hunk of its own, printing to the given sinks; with a
// module table, its modules started in order and the level mark set, as
// Host_Init leaves them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/fs.h"
#include "core/frametime.h"
#include "core/host.h"
#include "core/hunk.h"

namespace bench_support {

// The core alone: "-basedir <built tree>" and these arguments, the hunk,
// the sinks, commands and variables, the file system.
inline void StartCore(const std::vector<std::string>& args, size_t hunk_bytes, console_sink_t sink,
                      console_sink_wide_t wide_sink) {
  static std::vector<std::string> stored;
  static std::vector<const char*> argv;
  stored = {"", "-basedir", TARNEX_BINARY_DIR "/basedir"};
  stored.insert(stored.end(), args.begin(), args.end());
  argv.clear();
  for (const std::string& a : stored) argv.push_back(a.c_str());
  COM_InitArgv(static_cast<int>(argv.size()), argv.data());
  static std::vector<uint8_t> hunk;
  hunk.assign(hunk_bytes, 0);
  Com_SetConsoleSink(sink, wide_sink);
  Hunk_Setup(hunk.data(), static_cast<int>(hunk.size()));
  Host_InitCore();
  FS_InitSearchPaths();
}

inline void StartHost(const host_module_t* modules, int count, size_t hunk_bytes, console_sink_t sink,
                      console_sink_wide_t wide_sink) {
  StartCore({}, hunk_bytes, sink, wide_sink);
  FrameTime_Init();
  dedicated = false;
  Host_SetModules(modules, count);
  for (int i = 0; i < count; ++i)
    if (modules[i].init) modules[i].init();
  Hunk_Alloc(0, "-HOST_HUNKLEVEL-");
  host_hunklevel = Hunk_GetLowMark();
  host_initialized = true;
}

}  // namespace bench_support
