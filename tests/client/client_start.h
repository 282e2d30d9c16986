// The client started in a test's process as the host starts it: the core
// on the test's arguments, the network, the collision model and the client
// module, joined to the host through the module table, with the level mark
// taken. Shared by the client's own tests and the integration tests that
// put one client in the test process beside real server processes.
#pragma once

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

}  // namespace clienttest
