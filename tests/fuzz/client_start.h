// The client started as the host starts it, for the fuzz targets that feed
// it: over an empty game tree of its own in the temporary directory, with
// Host_Error throwing instead of ending the process.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "client/cl_module.h"
#include "core/common.h"
#include "core/frametime.h"
#include "core/fs.h"
#include "core/host.h"
#include "core/hunk.h"
#include "net/net.h"
#include "net/netchan.h"
#include "sim/cmodel.h"

// Returns the game tree's directory. modules is the table the host runs
// its end-of-game and clear-memory steps through.
inline std::string FuzzClient_Start(const char* name, const host_module_t* modules, int count) {
  static std::string basedir;
  basedir = (std::filesystem::temp_directory_path() / name).string();
  std::filesystem::create_directories(basedir + "/ks");
  static const char* argv[] = {"", "-basedir", basedir.c_str()};
  COM_InitArgv(3, argv);
  static std::vector<unsigned char> hunk(16 << 20);
  Hunk_Setup(hunk.data(), static_cast<int>(hunk.size()));
  Host_InitCore();
  FS_InitSearchPaths();
  FrameTime_Init();
  CM_Init();
  NET_Init();
  Netchan_Init();
  Host_SetModules(modules, count);
  CL_Init();
  Hunk_Alloc(0, "-HOST_HUNKLEVEL-");
  host_hunklevel = Hunk_GetLowMark();
  host_initialized = true;
  return basedir;
}
