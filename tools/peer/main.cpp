// tarnex-peer [-ip address] [-port n] [+set var value]... script-file|-
//
// Runs a peer script (see peer.h); "-" reads it from standard input. Exit
// code 0 when the script succeeded, 1 when a line failed, 2 on bad usage.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/host.h"
#include "net/net.h"
#include "net/netchan.h"
#include "tools/peer/peer.h"

int main(int argc, char** argv) {
  std::string path;
  std::vector<std::pair<std::string, std::string>> sets;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "-ip" || a == "-port") && i + 1 < argc) {
      ++i;
    } else if (a == "+set" && i + 2 < argc) {
      sets.emplace_back(argv[i + 1], argv[i + 2]);
      i += 2;
    } else {
      path = a;
    }
  }
  if (path.empty()) {
    std::fprintf(stderr, "usage: tarnex-peer [-ip address] [-port n] [+set var value]... script-file|-\n");
    return 2;
  }
  std::string script;
  if (path == "-") {
    std::ostringstream ss;
    ss << std::cin.rdbuf();
    script = ss.str();
  } else {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
      std::fprintf(stderr, "tarnex-peer: cannot read %s\n", path.c_str());
      return 2;
    }
    std::ostringstream ss;
    ss << f.rdbuf();
    script = ss.str();
  }

  COM_InitArgv(argc, argv);
  Host_InitCore();
  NET_Init();
  Netchan_Init();
  host_initialized = true;  // Host_Error unwinds to the script runner

  for (const auto& [var, value] : sets) script = "set " + var + " \"" + value + "\"\n" + script;

  std::string log, error;
  int rc = Peer_RunScript(script, &log, &error);
  std::fputs(log.c_str(), stdout);
  if (rc) std::fprintf(stderr, "FAIL %s\n", error.c_str());
  NET_Shutdown();
  return rc;
}
