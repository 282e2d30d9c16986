// Random datagrams through channel processing (both modes, both sides)
// and through every message decoder. The first byte picks the path and
// its options; the rest is the datagram.
#include <cstdint>
#include <cstring>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/host.h"
#include "net/delta.h"
#include "net/net.h"
#include "net/netchan.h"
#include "net/protocol.h"

namespace {

netchan_t chan;
// The frame that case 5 reads deltas against, and the frame it writes. Init fills the first once,
// and later inputs share it.
packet_entities_t ref, out;
entity_state_t baselines[MAX_EDICTS];

// Entity numbers come from the datagram, so one outside the array gets null instead of an address
// past its end.
const entity_state_t* Baseline(int n, void*) { return n >= 0 && n < MAX_EDICTS ? &baselines[n] : nullptr; }

bool Init() {
  static const char* argv[] = {""};
  COM_InitArgv(1, argv);
  Host_InitCore();
  NET_Init();
  Netchan_Init();
  host_initialized = true;  // Host_Error throws instead of ending the process
  ref.num_entities = 20;
  // Numbers rise in steps of 13, from 1 to 248, so a delta can name an entity that is present,
  // fall in a gap or lie past the last.
  for (int i = 0; i < 20; ++i) {
    ref.entities[i].number = 1 + i * 13;
    ref.entities[i].modelindex = static_cast<uint8_t>(i);
  }
  for (int i = 0; i < MAX_EDICTS; ++i) baselines[i].number = i;
  return true;
}

// Reads messages until the first status other than ok. The cap of 4096 bounds the work even if a
// decoder kept returning ok without using up bytes.
void ReadAll(bool svc, const proto_context_t& ctx) {
  proto_msg_t m;
  for (int i = 0; i < 4096; ++i) {
    proto_status_t st = svc ? Proto_ReadSvc(&m, ctx) : Proto_ReadClc(&m, ctx);
    if (st != proto_status_t::ok) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool initialized = Init();
  (void)initialized;
  if (size < 1) return 0;
  uint8_t mode = data[0];
  ++data;
  --size;
  // Must come before the copy, which would otherwise run past the message buffer on a long input.
  if (size > MAX_BIG_MSGLEN) size = MAX_BIG_MSGLEN;
  if (size) std::memcpy(net_message.data, data, size);
  net_message.cursize = static_cast<int>(size);
  net_from = NET_LoopbackAdr();
  MSG_BeginReading();

  proto_context_t ctx;
  // The path and options share bits of one byte: 0x93 gives path 3, the oldest version plus 4 (9 %
  // 5) and mvd on.
  ctx.version = OLDEST_DEMO_PROTOCOL + (mode >> 4) % 5;
  ctx.mvd = mode & 0x80;
  ctx.sequence = mode;

  try {
    switch (mode % 8) {
      case 0:
      case 1: {
        // A client receives server messages and a server client messages, so the side also picks
        // the decoder.
        netsrc_t side = mode % 2 ? NS_CLIENT : NS_SERVER;
        Netchan_Setup(&chan, side, NET_LoopbackAdr(), 7);
        // Starts the channel at 0 to 31, so the datagram's sequence may be older or newer than the
        // last one seen.
        chan.incoming_sequence = mode >> 3;
        if (Netchan_Process(&chan)) ReadAll(side == NS_CLIENT, ctx);
        break;
      }
      case 2: {
        Netchan_Setup(&chan, NS_CLIENT, NET_LoopbackAdr(), 7);
        Netchan_SetXnMode(&chan);
        chan.reliable_length = 100;
        if (Netchan_Process(&chan)) ReadAll(true, ctx);
        break;
      }
      case 3:
        ReadAll(true, ctx);
        break;
      case 4:
        ReadAll(false, ctx);
        break;
      case 5: {
        // Mode 0x15 reads a full update with no old frame; 0x05 reads a delta from ref.
        bool full = mode & 0x10;
        Delta_ParsePacketEntities(full ? nullptr : &ref, full, ctx.mvd ? MAX_MVD_PACKET_ENTITIES : MAX_PACKET_ENTITIES,
                                  Baseline, nullptr, &out);
        break;
      }
      case 6: {
        playerinfo_msg_t p;
        mvd_playerinfo_t mp;
        player_state_t st;
        if (ctx.mvd) {
          Delta_ReadMvdPlayerInfo(&mp);
          Delta_ApplyMvdPlayerInfo(&mp, nullptr, 1.0, &st);
        } else {
          Delta_ReadPlayerInfo(&p, ctx.version);
          Delta_DecodePlayerState(&p, 1.0, 1, {mode, false}, &st);
        }
        break;
      }
      case 7: {
        oob_msg_t oob;
        Proto_ReadClientOOB(&oob);
        std::string line;
        if (Proto_ReadServerOOB(&line)) {
          connect_request_t req;
          Proto_ParseConnect(line.c_str(), &req);
        }
        xn_control_t xc;
        Proto_XnReadControl(&xc);
        break;
      }
    }
  } catch (const host_abort_t&) {
  }
  return 0;
}
