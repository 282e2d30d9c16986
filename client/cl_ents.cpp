// Entity and player messages into the frame ring: player states into the
// frame being parsed, entity lists (delta-coded against an earlier frame)
// into the frame of the incoming sequence, projectiles into the packet's
// list. The interpolation, the render list and the prediction world are
// built from what is stored here.
#include <cstring>

#include "client/client.h"
#include "core/common.h"
#include "core/host.h"
#include "net/delta.h"
#include "net/protocol.h"

int cl_playerindex = -1;
int cl_eyesindex = -1;

namespace {

const entity_state_t* Baseline(int number, void*) {
  return number >= 0 && number < MAX_EDICTS ? &cl.baselines[number] : nullptr;
}

// The sequences to ask deltas against are forgotten until a full update.
void InvalidateDeltas() {
  cl.validsequence = 0;
  cl.delta_sequence = 0;
}

}  // namespace

void CL_ParsePlayerinfo() {
  playerinfo_msg_t msg;
  Delta_ReadPlayerInfo(&msg, cl.protocol ? cl.protocol : PROTOCOL_VERSION);
  if (msg_badread) return;
  frame_t& frame = cl.frames[cl.parsecount & UPDATE_MASK];
  player_state_t& state = frame.playerstate[msg.slot];
  pm_decode_t ext;
  ext.extensions = cl.extensions;
  ext.spectator = cl.players[msg.slot].spectator;
  Delta_DecodePlayerState(&msg, frame.senttime, cl_playerindex, ext, &state);
  state.messagenum = cl.parsecount;
}

void CL_ParsePacketEntities(bool delta) {
  const int newpacket = cls.netchan.incoming_sequence & UPDATE_MASK;
  frame_t& frame = cl.frames[newpacket];
  frame.invalid = false;
  const packet_entities_t* ref = nullptr;
  bool full = !delta;

  if (delta) {
    pe_reference_query_t q;
    q.from_byte = MSG_ReadByte();
    q.incoming_sequence = cls.netchan.incoming_sequence;
    q.outgoing_sequence = cls.netchan.outgoing_sequence;
    q.requested_delta = frame.delta_sequence;
    q.previous_frame = cl.oldparsecount;
    q.mvd = cls.mvdplayback;
    if (msg_badread) Host_Error("msg_badread in packetentities");
    int from = Delta_ReferenceSequence(q);
    if (from < 0) {
      if (from == -1) InvalidateDeltas();
      Delta_FlushEntityPacket();
      frame.invalid = true;
      return;
    }
    ref = &cl.frames[from & UPDATE_MASK].packet_entities;
    if (cl.frames[from & UPDATE_MASK].invalid) {
      Delta_FlushEntityPacket();
      frame.invalid = true;
      return;
    }
  }

  cl.oldvalidsequence = cl.validsequence;
  cl.validsequence = cls.netchan.incoming_sequence;
  cl.delta_sequence = cl.validsequence;

  const int max = cls.mvdplayback ? MAX_MVD_PACKET_ENTITIES : MAX_PACKET_ENTITIES;
  pe_result_t r = Delta_ParsePacketEntities(ref, full, max, Baseline, nullptr, &frame.packet_entities);
  if (r == pe_result_t::flushed) {
    InvalidateDeltas();
    frame.invalid = true;
    return;
  }
  if (r == pe_result_t::ok_invalid) InvalidateDeltas();
  ++cl.entity_update_count;
  if (cls.state == ca_onserver) CL_BecomeActive();
}

void CL_ParseProjectiles(bool numbered) {
  int count = MSG_ReadByte();
  for (int i = 0; i < count && !msg_badread; ++i) {
    projectile_t p;
    if (numbered) p.num = MSG_ReadByte();
    uint8_t bits[PROJECTILE_SIZE];
    if (!MSG_ReadData(bits, PROJECTILE_SIZE)) return;
    int num = p.num;
    Delta_UnpackProjectile(bits, &p);
    p.num = num;
    if (cl.num_projectiles < MAX_PROJECTILES) cl.projectiles[cl.num_projectiles++] = p;
  }
}

void CL_SetSolidEntities() {
  // The prediction world is built once the shared movement code joins the
  // client; the frame ring above holds everything it reads.
}

void CL_MuzzleFlash(int) {
  // Dynamic lights come with the entity list (nothing to light without it).
}

void CL_ClassifyModels() {
  cl_playerindex = cl_eyesindex = -1;
  for (int i = 1; i < MAX_CL_MODELS && cl.model_name[i][0]; ++i) {
    if (!std::strcmp(cl.model_name[i], "progs/player.mdl")) cl_playerindex = i;
    else if (!std::strcmp(cl.model_name[i], "progs/eyes.mdl")) cl_eyesindex = i;
  }
}

void CL_ClearEntities() {}
