// Operator commands that change the level: map, devmap (the same with
// cheats) and changelevel (the name the game program's level change uses).
#include <cstring>

#include "core/cmd.h"
#include "core/common.h"
#include "core/fs.h"
#include "core/host.h"
#include "net/net.h"
#include "server/server.h"
#include "server/sv_local.h"

namespace {

void SV_Map(bool devmap) {
  if (Cmd_Argc() != 2) {
    Com_Print("map <mapname> : continue game on a new map\n");
    return;
  }
  char level[64];
  Str_Copy(level, Cmd_Argv(1));
  // The name becomes a file path: it names a map inside the game tree or
  // nothing at all.
  char expanded[MAX_OSPATH];
  size_t len = Str_FormatTo(expanded, sizeof expanded, "maps/%s.bsp", level);
  if (std::strlen(Cmd_Argv(1)) >= sizeof level || len >= sizeof expanded - 1 || !FS_IsSafeGamePath(level)) {
    Com_Print("Bad map name\n");
    return;
  }
  if (!FS_Exists(expanded)) {
    Com_Print("Can't find %s\n", expanded);
    return;
  }

  NET_ServerConfig(true);
  SV_BroadcastCommand("changing\n");
  SV_SpawnServer(level, devmap);
  SV_BroadcastCommand("reconnect\n");
}

void SV_Map_f() { SV_Map(false); }
void SV_DevMap_f() { SV_Map(true); }

}  // namespace

void SV_InitCommands() {
  Cmd_AddCommand("map", SV_Map_f);
  Cmd_AddCommand("devmap", SV_DevMap_f);
  Cmd_AddCommand("changelevel", SV_Map_f);
}
