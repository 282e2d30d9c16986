// The client's commands that the sign-on and the user info need: `cmd`
// (the server stuffs "cmd prespawn ..." and "cmd spawn ..."), `setinfo`,
// `fullinfo`, and the forwarding of handler-less commands to the server.
#include <cctype>
#include <cstring>
#include <string>

#include "client/client.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/info.h"
#include "net/protocol.h"

namespace {

// The user-info keys the client sets itself (model checksums at prespawn):
// `setinfo` and `fullinfo` refuse them.
constexpr const char RESERVED_KEY1[] = "pmodel";
constexpr const char RESERVED_KEY2[] = "emodel";

void CL_Cmd_f() {
  if (cls.state == ca_disconnected) {
    Com_Print("Can't \"%s\", not connected\n", "cmd");
    return;
  }
  // The screenshot request ("cmd snap") belongs to uploads.
  if (!Str_CompareNoCase(Cmd_Argv(1), "snap")) return;
  if (cls.demoplayback || Cmd_Argc() < 2) return;
  CL_SendStringCmd(Cmd_Args());
}

void CL_SetInfo_f() {
  if (Cmd_Argc() == 1) {
    Info_List(cls.userinfo);
    return;
  }
  if (Cmd_Argc() != 3) {
    Com_Print("usage: setinfo [ <key> <value> ]\n");
    return;
  }
  if (!Str_CompareNoCase(Cmd_Argv(1), RESERVED_KEY1) || !std::strcmp(Cmd_Argv(1), RESERVED_KEY2)) return;
  Info_Set(cls.userinfo, Cmd_Argv(1), Cmd_Argv(2), MAX_INFO_STRING);
  if (cls.state >= ca_connected) CL_ForwardToServer();
}

void CL_FullInfo_f() {
  if (Cmd_Argc() != 2) {
    Com_Print("fullinfo <complete info string>\n");
    return;
  }
  const char* s = Cmd_Argv(1);
  if (*s == '\\') ++s;
  while (*s) {
    std::string key, value;
    while (*s && *s != '\\') key += *s++;
    if (!*s) {
      Com_Print("MISSING VALUE\n");
      return;
    }
    ++s;
    while (*s && *s != '\\') value += *s++;
    if (*s) ++s;
    if (!Str_CompareNoCase(key.c_str(), RESERVED_KEY1) || !Str_CompareNoCase(key.c_str(), RESERVED_KEY2)) continue;
    Info_Set(cls.userinfo, key.c_str(), value.c_str(), MAX_INFO_STRING);
  }
}

}  // namespace

void CL_ForwardToServer() {
  if (cls.state == ca_disconnected) {
    Com_Print("Can't \"%s\", not connected\n", Cmd_Argv(0));
    return;
  }
  std::string line = Cmd_Argv(0);
  for (char& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (Cmd_Argc() > 1) {
    line += ' ';
    line += Cmd_Args();
  }
  CL_SendStringCmd(line.c_str());
}

void CL_InitCommands() {
  Cmd_AddCommand("cmd", CL_Cmd_f);
  Cmd_AddCommand("fullinfo", CL_FullInfo_f);
  Cmd_AddCommand("setinfo", CL_SetInfo_f);
  Cmd_SetForwardToServer(CL_ForwardToServer);
}
