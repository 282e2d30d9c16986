// The local game the client benchmarks play in: the client and the
// built-in server in this process, over loopback, on the arena with 31
// bots fighting around the player (a full game of 32). Nothing is drawn:
// every model the server lists counts as loaded, as in a headless client.
#pragma once

#include <iterator>
#include <vector>

#include "bench/support/host_start.h"
#include "client/cl_module.h"
#include "client/client.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/fs.h"
#include "core/host.h"
#include "core/hunk.h"
#include "net/net.h"
#include "net/netchan.h"
#include "progs/progs.h"
#include "sim/cmodel.h"

// The game server's module table entry (its header and the client's
// share names).
extern const host_module_t sv_module;

namespace benchgame {

constexpr double FRAME = 1 / 72.0;

inline void NetStart() {
  NET_Init();
  Netchan_Init();
}

inline const host_module_t MODULES[] = {
    {"net", NetStart, NET_Shutdown, NET_ClearLoopback, nullptr, nullptr, nullptr},
    {"cm", CM_Init, nullptr, nullptr, CM_InvalidateMap, nullptr, nullptr},
    {"progs", PR_Init, nullptr, nullptr, nullptr, nullptr, nullptr},
    sv_module,
    cl_module,
};

inline void QuietWide(const char16_t*) {}

// Starts the host with the console text going to sink, and joins the local
// game of 32; false when the client never became active. Three seconds of
// play follow the bots' arrival, so the game is under way.
inline bool StartFullGame(void (*sink)(const char*)) {
  bench_support::StartHost(MODULES, static_cast<int>(std::size(MODULES)), 96 << 20, sink, QuietWide);
  cl_render.load_model = [](int, const char*) { return true; };

  Cbuf_AddText("rate 25000\nmaxclients 32\ndeathmatch 1\nmap arena\n");
  for (int i = 0; i < 2000 && cls.state != ca_active; ++i) Host_Frame(FRAME);
  if (cls.state != ca_active) return false;
  Cbuf_AddText("addbot 31\n");
  for (int i = 0; i < 72 * 3; ++i) Host_Frame(FRAME);
  return cls.state == ca_active;
}

// The players the client knows of, itself included.
inline int KnownPlayers() {
  int n = 0;
  for (const player_info_t& p : cl.players) n += p.name[0] != 0;
  return n;
}

}  // namespace benchgame
