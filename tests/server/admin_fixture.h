// Shared by the administration and bot tests: a writable copy of the
// sample game tree, a free port on the loopback interface, and a bot made
// the way a game program makes one.
#pragma once

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/udp.h"
#include "progs/progs.h"
#include "tests/support/testsupport.h"

namespace admin_test {

// Copies the built sample tree (packs, maps, program) below `to`, so that
// what a server writes into its game directory stays in the test's own.
inline void CopySampleTree(const testsupport::TempDir& to) {
  namespace fs = std::filesystem;
  const fs::path built = fs::path(TARNEX_BINARY_DIR) / "basedir";
  for (const auto& e : fs::recursive_directory_iterator(built))
    if (e.is_regular_file())
      to.write(e.path().lexically_relative(built).generic_string(), testsupport::ReadFile(e.path().string()));
}

// A port of 127.0.0.1 that is free now.
inline std::string FreeLocalPort() {
  const uint8_t localhost[4] = {127, 0, 0, 1};
  udp_open_error_t err;
  int os;
  udp_socket_t s = Plat_UdpOpen(localhost, 0, &err, &os);
  return std::to_string(Plat_UdpLocalPort(s));
}

// What a test program needs to make bots: make(name) calls testbot and
// keeps its result in `made`.
inline const char* const BOT_MAKER = R"(
entity testbot(string name) = #23050;
entity made;
void make(string name) { made = testbot(name); }
)";

// The program's make(name): the entity testbot returned (the world when
// no slot was free).
inline edict_t* MakeBot(const char* name) {
  static char text[64];
  std::strncpy(text, name, sizeof text - 1);
  PR_Parm(0).i = PR_SetString(text);
  PR_GlobalInt(GLOBAL_SELF) = ED_ToProg(EDICT_NUM(0));
  PR_ExecuteProgram(PR_FunctionNumber(ED_FindFunction("make")));
  return ED_FromProg(PR_Int(ED_FindGlobal("made")->ofs));
}

}  // namespace admin_test
