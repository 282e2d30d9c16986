// Process entry of build/tarnex, and the table of subsystems the host
// starts: the only place that knows every layer.
#include "client/cl_module.h"
#include "core/host.h"
#include "core/sys.h"
#include "net/net.h"
#include "net/netchan.h"
#include "progs/progs.h"
#include "render/render.h"
#include "server/server.h"
#include "sim/cmodel.h"
#include "sound/sound.h"
#include "sound_join.h"
#include "ui/ui_module.h"

namespace {

void Net_Start() {
  NET_Init();
  Netchan_Init();
}

const host_module_t MODULES[] = {
    // Host_EndGame empties both loopback queues.
    {"net", Net_Start, NET_Shutdown, NET_ClearLoopback, nullptr, nullptr, nullptr},
    // Host_ClearMemory forgets the collision map before the hunk drops it.
    {"cm", CM_Init, nullptr, nullptr, CM_InvalidateMap, nullptr, nullptr},
    // The game program's virtual machine, the first part of the server.
    {"progs", PR_Init, nullptr, nullptr, nullptr, nullptr, nullptr},
    // The game server. It shuts down before the network does (the table
    // shuts down in reverse), and on a Host_Error before the frame unwinds.
    sv_module,
    // Window, drawing interface, textures and the 2D layer; client only.
    // Host_ClearMemory settles the light mode of the next level's textures.
    {"render", R_ModuleInit, R_ModuleShutdown, nullptr, R_ModuleClearMemory, nullptr, nullptr},
    // Sound and music; started with the client, never in dedicated mode.
    {"sound", S_ModuleInit, S_ModuleShutdown, nullptr, nullptr, nullptr, nullptr},
    // The client, last: it starts after the server and shuts down first,
    // so its final "drop" still leaves; Host_EndGame and Host_Error
    // disconnect it.
    cl_module,
    // The client's sounds through the sound system, and the listener each
    // frame; after both have started.
    sound_join_module,
    // Console, keys, view, screen, status bar, menus and input, over the
    // client and the renderer; shut down before both.
    ui_module,
};

}  // namespace

int main(int argc, char** argv) {
  Host_SetModules(MODULES, static_cast<int>(sizeof MODULES / sizeof MODULES[0]));
  Sys_Main(argc, argv);
}
