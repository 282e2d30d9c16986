// Random server messages through the client's parsers, as if they came
// from the server of a connection at a chosen sign-on stage. The first byte
// picks the protocol and the stage; the rest is the message.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "client/cl_module.h"
#include "client/client.h"
#include "core/common.h"
#include "core/frametime.h"
#include "core/fs.h"
#include "core/host.h"
#include "core/hunk.h"
#include "net/net.h"
#include "net/netchan.h"
#include "sim/cmodel.h"
#include "tests/fuzz/client_start.h"

namespace {

const host_module_t MODULES[] = {
    {"cm", nullptr, nullptr, nullptr, CM_InvalidateMap, nullptr, nullptr},
    cl_module,
};

bool Init() {
  FuzzClient_Start("tarnex-fuzz-client", MODULES, 2);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool initialized = Init();
  (void)initialized;
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;
  if (size > MAX_BIG_MSGLEN) size = MAX_BIG_MSGLEN;

  CL_ClearState();
  cls.xn = mode & 1;
  cls.state = (mode & 2) ? ca_onserver : ca_connected;
  Netchan_Setup(&cls.netchan, NS_CLIENT, NET_LoopbackAdr(), 0);
  cls.netchan.incoming_sequence = mode >> 2;
  cls.netchan.outgoing_sequence = (mode >> 2) + 1;
  cl.xn_maxclients = 16;

  if (size) std::memcpy(net_message.data, data, size);
  net_message.cursize = static_cast<int>(size);
  MSG_BeginReading();
  try {
    if (cls.xn) XND_ParseServerMessage();
    else CL_ParseServerMessage();
  } catch (const host_abort_t&) {
  }
  return 0;
}
