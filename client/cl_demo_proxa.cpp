// Packed demos: a ".ksz" is unpacked by the outside program proxa.exe into
// a ".ksd" next to it, which is then played and removed when playback
// stops.
//
// The program is <basedir>/<proxa_dir>/proxa.exe, started with an
// argument vector (no shell reads the source path, so no character in it
// can add arguments or commands) in its own directory, and polled once
// per read, never waited for. proxa_dir cannot be set by server text: the
// server would otherwise choose what program runs.
#include <cstring>
#include <string>

#include "client/cl_demo.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/host.h"
#include "platform/platform.h"

namespace {

constexpr size_t MAX_PROXA_SOURCE = 255;  // the absolute source path
constexpr size_t MAX_PROXA_TEMP = 251;    // the unpacked file's name

int proxa_process = 0;   // 0: none running
bool proxa_waiting = false;
bool proxa_delete = false;
std::string proxa_tempname;

const char* ProxaPath() { return Str_Format("%s/%s/proxa.exe", fs_basedir, proxa_dir.string.c_str()); }

// The unpacked file goes once no program can still be writing it.
void RemoveTempFile() {
  if (proxa_process || proxa_tempname.empty()) return;
  if (Plat_FileExists(proxa_tempname.c_str()) && !Plat_RemoveFile(proxa_tempname.c_str()))
    Com_Print("Couldn't delete %s\n", proxa_tempname.c_str());
  proxa_tempname.clear();
}

// The unpacked file is missing or unreadable: playback ends.
void GiveUp() {
  proxa_delete = false;
  proxa_waiting = false;
  cls.timedemo = false;
  // Ends the demo state too, so the client is disconnected, not left in
  // ca_demostart with nothing to play.
  if (cls.demoplayback) Host_EndGame();
}

// The unpacked name: ".ksz" (or ".KSZ") replaced by ".ksd", else ".ksd" added.
std::string TempName(const std::string& source) {
  size_t at = source.rfind(".ksz");
  if (at == std::string::npos) at = source.rfind(".KSZ");
  if (at == std::string::npos) at = source.size();
  return source.substr(0, at) + ".ksd";
}

}  // namespace

void CL_ProxaDirChanged(cvar_t* var, const char* string, bool* cancel) {
  (void)var;
  (void)string;
  if (cbuf_current != &cbuf_server && cbuf_current != &cbuf_trigger) return;
  Com_Print("proxa_dir can only be set by the player\n");
  *cancel = true;
}

bool CL_UnpackDemo(const char* name) {
  CL_CheckProxaProcess();
  if (proxa_process) {
    Com_Print("Cannot unpack -- Proxa still running!\n");
    return false;
  }
  std::string source;
  if (!std::strncmp(name, "../", 3) || !std::strncmp(name, "..\\", 3)) {
    source = Str_Format("%s/%s", fs_basedir, name + 3);
  } else {
    const char* rest = (name[0] == '/' || name[0] == '\\') ? name + 1 : name;
    source = Str_Format("%s/%s", fs_gamedir, rest);
  }
  std::string absolute;
  if (!Plat_AbsolutePath(source.c_str(), &absolute) || absolute.size() > MAX_PROXA_SOURCE ||
      !Plat_FileExists(absolute.c_str())) {
    Com_Print("Couldn't open %s\n", name);
    return false;
  }
  const std::string temp = TempName(absolute);
  if (temp.size() > MAX_PROXA_TEMP) {
    Com_Print("Couldn't open %s\n", name);
    return false;
  }

  if (Plat_FileExists(temp.c_str())) {
    if (!CL_DemoOpenAbsolute(temp.c_str())) {
      Com_Print("Couldn't open %s\n", temp.c_str());
      return false;
    }
  } else {
    Com_Print("Unpacking %s...\n", Path_SkipDir(name));
    const std::string program = ProxaPath();
    const std::string dir = Str_Format("%s/%s", fs_basedir, proxa_dir.string.c_str());
    std::string error;
    const int pid = Plat_SpawnProcess({program, "-q", "-u", "-D", absolute}, dir.c_str(), &error);
    if (!pid) {
      Com_Print("Couldn't execute %s\n", program.c_str());
      Com_DevPrint("(%s)\n", error.c_str());
      return false;
    }
    proxa_process = pid;
    proxa_waiting = true;
    proxa_delete = true;
    proxa_tempname = temp;
  }
  CL_DemoBeginPlayback(false);
  return true;
}

void CL_CheckProxaProcess() {
  if (!proxa_process) return;
  int code = 0;
  const int r = Plat_PollProcess(proxa_process, &code);
  if (r == 1) return;
  proxa_process = 0;
  if (r < 0) {
    Com_Print("WARINING: GetExitCodeProcess failed\n");
    GiveUp();
  } else if (proxa_waiting && cls.demoplayback) {
    proxa_waiting = false;
    if (CL_DemoOpenAbsolute(proxa_tempname.c_str())) {
      // Played from its start, as a demo just opened.
      CL_DemoBeginPlayback(false);
      return;
    }
    Com_Print("Couldn't open %s\n", proxa_tempname.c_str());
    GiveUp();
  }
  proxa_waiting = false;
  RemoveTempFile();
}

bool CL_ProxaWaiting() { return proxa_waiting; }

void CL_ProxaPlaybackStopped() {
  proxa_waiting = false;
  if (!proxa_delete) return;
  proxa_delete = false;
  RemoveTempFile();
}

void CL_ResetProxa() {
  proxa_process = 0;
  proxa_waiting = false;
  proxa_delete = false;
  proxa_tempname.clear();
}
