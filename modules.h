// The table of subsystems the host starts, shared by the program's entry
// and the tests that run the whole program in one process. It is the only
// place that knows every layer.
#pragma once

#include "client/cl_module.h"
#include "core/host.h"
#include "net/net.h"
#include "net/netchan.h"
#include "progs/progs.h"
#include "render/render.h"
#include "server/server.h"
#include "sim/cmodel.h"
#include "sound/sound.h"
#include "sound_join.h"
#include "ui/ui_module.h"

namespace tarnex_modules {

inline void Net_Start() {
  NET_Init();
  Netchan_Init();
}

inline const host_module_t ALL[] = {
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
    // The client: it starts after the server and shuts down before it, so
    // its final "drop" still leaves; Host_EndGame and Host_Error disconnect
    // it.
    cl_module,
    // The client's sounds through the sound system, and the listener each
    // frame; after both have started.
    sound_join_module,
    // Console, keys, view, screen, status bar, menus and input, over the
    // client and the renderer; shut down before both.
    ui_module,
};

inline constexpr int COUNT = static_cast<int>(sizeof ALL / sizeof ALL[0]);

// The table, and the keys and console at the host's early step.
inline void Install() {
  Host_SetModules(ALL, COUNT);
  Host_SetEarlyStart(UI_EarlyStart);
}

}  // namespace tarnex_modules
