// The client started in a test's process as the host starts it: the core
// on the test's arguments, the network, the collision model and the client
// module, joined to the host through the module table, with the level mark
// taken. Shared by the client's own tests and the integration tests that
// put one client in the test process beside real server processes.
#pragma once

#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "client/cl_module.h"
#include "client/client.h"
#include "core/common.h"
#include "core/fs.h"
#include "core/host.h"
#include "core/hunk.h"
#include "net/net.h"
#include "net/netchan.h"
#include "sim/cmodel.h"
#include "tests/support/testsupport.h"

namespace clienttest {

inline void HostEndGameNet() { NET_ClearLoopback(); }

// As the program's table has them: loopback queues emptied at the end of a
// game, the collision map forgotten before the level memory goes.
inline const host_module_t TEST_MODULES[] = {
    {"net", nullptr, nullptr, HostEndGameNet, nullptr, nullptr, nullptr},
    {"cm", nullptr, nullptr, nullptr, CM_InvalidateMap, nullptr, nullptr},
    cl_module,
};

inline void StartClient(const std::vector<std::string>& args) {
  CM_InvalidateMap();
  testsupport::CoreInit(args, 32 << 20);
  FS_InitSearchPaths();
  FrameTime_Init();
  Cvar_Register(&cl_writecfg);
  cl_frametime = frametime_t{};
  CM_Init();
  NET_Init();
  Netchan_Init();
  dedicated = false;
  host_server_active = false;
  host_time = 0;
  CL_ResetStatics();
  Host_SetModules(TEST_MODULES, static_cast<int>(std::size(TEST_MODULES)));
  CL_Init();
  // The level mark, as the host takes it after start-up: clearing for a
  // level frees only what lies above.
  Hunk_Alloc(0, "-HOST_HUNKLEVEL-");
  host_hunklevel = Hunk_GetLowMark();
}

// The client's end of the module table, as the fixtures' TearDown leaves it.
inline void StopClient() {
  Host_SetClientFrame(nullptr);
  Host_SetModules(nullptr, 0);
  NET_Shutdown();
  CM_InvalidateMap();
}

// A local game in the test's process: the core on the built sample tree
// and the given table (network, collision, program, server, client, and
// whatever else the test joins) started in order, every model the server
// lists counting as loaded, the level mark taken. before_init runs just
// before the modules start.
inline void StartLocalGame(const host_module_t* modules, int count, const std::function<void()>& before_init = {}) {
  CM_InvalidateMap();
  testsupport::CoreInit({"", "-basedir", std::string(TARNEX_BINARY_DIR) + "/basedir"}, 64 << 20);
  FS_InitSearchPaths();
  FrameTime_Init();
  cl_frametime = frametime_t{};
  dedicated = false;
  host_server_active = false;
  host_time = 0;
  CL_ResetStatics();
  if (before_init) before_init();
  Host_SetModules(modules, count);
  for (int i = 0; i < count; ++i)
    if (modules[i].init) modules[i].init();
  cl_render.load_model = [](int, const char*) { return true; };
  Hunk_Alloc(0, "-HOST_HUNKLEVEL-");
  host_hunklevel = Hunk_GetLowMark();
  testsupport::ClearPrints();
}

// Ends the local game and shuts its modules down in reverse.
inline void StopLocalGame(const host_module_t* modules, int count) {
  Host_EndGame();
  for (int i = count - 1; i >= 0; --i)
    if (modules[i].shutdown) modules[i].shutdown();
  Host_SetClientFrame(nullptr);
  Host_SetModules(nullptr, 0);
  CM_InvalidateMap();
}

}  // namespace clienttest
