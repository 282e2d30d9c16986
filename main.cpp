// Process entry of build/tarnex, and the table of subsystems the host
// starts: the only place that knows every layer.
#include "core/host.h"
#include "core/sys.h"
#include "net/net.h"
#include "net/netchan.h"
#include "progs/progs.h"
#include "render/render.h"
#include "sim/cmodel.h"
#include "sound/sound.h"

namespace {

void Net_Start() {
  NET_Init();
  Netchan_Init();
}

constexpr host_module_t MODULES[] = {
    // Host_EndGame empties both loopback queues.
    {"net", Net_Start, NET_Shutdown, NET_ClearLoopback, nullptr},
    // Host_ClearMemory forgets the collision map before the hunk drops it.
    {"cm", CM_Init, nullptr, nullptr, CM_InvalidateMap},
    // The game program's virtual machine, the first part of the server.
    {"progs", PR_Init, nullptr, nullptr, nullptr},
    // Window, drawing interface, textures and the 2D layer; client only.
    // Host_ClearMemory settles the light mode of the next level's textures.
    {"render", R_ModuleInit, R_ModuleShutdown, nullptr, R_ModuleClearMemory},
    // Sound and music; started with the client, never in dedicated mode.
    {"sound", S_ModuleInit, S_ModuleShutdown, nullptr, nullptr},
};

}  // namespace

int main(int argc, char** argv) {
  Host_SetModules(MODULES, static_cast<int>(sizeof MODULES / sizeof MODULES[0]));
  Sys_Main(argc, argv);
}
