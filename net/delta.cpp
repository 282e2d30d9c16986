// Entity, packet-entity list, player-state and projectile encodings.
#include "net/delta.h"

#include <cstring>

#include "core/common.h"
#include "core/host.h"
#include "net/protocol.h"

// Packs entity, entity-list, player and projectile states into compact wire bytes and unpacks them
// again. An entity travels as a 16-bit header of number and change bits, followed by just the
// flagged fields. The list writer walks two number-sorted lists in step, and the list reader
// repeats that merge against its own reference list, which Delta_ReferenceSequence helps to
// choose. Player messages are first read raw, then decoded into a player state in a second step.
// Readers share one message cursor, so fields must be consumed in exactly the order the writer
// emits them.
bool operator==(const entity_state_t& a, const entity_state_t& b) {
  return a.number == b.number && a.flags == b.flags && std::memcmp(a.origin, b.origin, sizeof a.origin) == 0 &&
         std::memcmp(a.angles, b.angles, sizeof a.angles) == 0 && a.modelindex == b.modelindex &&
         a.frame == b.frame && a.colormap == b.colormap && a.skinnum == b.skinnum && a.effects == b.effects;
}

namespace {

// Base for an entity without a baseline. Writer and reader must both fall back to it, or the
// unsent fields would differ.
const entity_state_t null_state{};
// Lets the list parser run its merge without null tests. The list is static, so the pointer stays
// valid.
const packet_entities_t* EmptyList() {
  static const packet_entities_t empty{};
  return &empty;
}

// Rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3. NaN and values outside int give 0,
// because casting them would be undefined.
int RoundAway(float v) {
  float r = v > 0 ? v + 0.5f : v - 0.5f;
  if (!(r == r) || r >= 2147483647.0f || r <= -2147483648.0f) return 0;
  return static_cast<int>(r);
}

// Drops the fraction toward zero, with the same guard against undefined casts.
int TruncInt(float v) {
  if (!(v == v) || v >= 2147483647.0f || v <= -2147483648.0f) return 0;
  return static_cast<int>(v);
}

}  // namespace

// --- entity deltas ---

void SV_WriteDelta(const entity_state_t* from, const entity_state_t* to, sizebuf_t* msg, bool force) {
  int bits = 0;
  // The three origin bits are consecutive, so the shift gives 0x200, 0x400 and 0x800.
  for (int i = 0; i < 3; ++i)
    if (to->origin[i] != from->origin[i]) bits |= U_ORIGIN1 << i;
  if (to->angles[0] != from->angles[0]) bits |= U_ANGLE1;
  // This bit sits in the high byte, so a change of yaw alone needs no second flag byte: two header
  // bytes and one angle byte.
  if (to->angles[1] != from->angles[1]) bits |= U_ANGLE2;
  if (to->angles[2] != from->angles[2]) bits |= U_ANGLE3;
  if (to->colormap != from->colormap) bits |= U_COLORMAP;
  if (to->skinnum != from->skinnum) bits |= U_SKIN;
  if (to->frame != from->frame) bits |= U_FRAME;
  if (to->effects != from->effects) bits |= U_EFFECTS;
  if (to->modelindex != from->modelindex) bits |= U_MODEL;

  // More-bits is decided first: the state flag alone does not bring the
  // byte it lives in onto the wire.
  if (bits & U_LOWBITS) bits |= U_MOREBITS;
  // With the flag set, bits is nonzero, so the entity gets a header even when no field changed.
  if (to->flags & U_STATEFLAG) bits |= U_STATEFLAG;

  // A new entity passes force, since the reader must learn that it exists even if it equals its
  // baseline.
  if (!bits && !force) return;
  // Number 0 could produce an all-zero header, which is the list terminator.
  if (to->number == 0) Host_Error("Unset entity number");
  // Only nine bits carry the number: 512 & 0x1FF would be 0.
  if (to->number >= 512) Host_Error("Entity number >= 512");

  Delta_WriteRawDelta(msg, bits, to);
}

void Delta_WriteRawDelta(sizebuf_t* msg, int bits, const entity_state_t* to) {
  // Number 5 with bits 0x8204 (more-bits, first origin, model) gives the header 0x8205, then the
  // byte 0x04 for the low flags.
  MSG_WriteShort(msg, (to->number & U_LOWBITS) | (bits & ~U_LOWBITS));
  if (bits & U_MOREBITS) MSG_WriteByte(msg, bits & 255);
  // A removal carries no fields; the number in the header says it all.
  if (bits & U_REMOVE) return;
  if (bits & U_MODEL) MSG_WriteByte(msg, to->modelindex);
  if (bits & U_FRAME) MSG_WriteByte(msg, to->frame);
  if (bits & U_COLORMAP) MSG_WriteByte(msg, to->colormap);
  if (bits & U_SKIN) MSG_WriteByte(msg, to->skinnum);
  if (bits & U_EFFECTS) MSG_WriteByte(msg, to->effects);
  // Origins and angles alternate by axis on the wire. CL_ParseDelta reads in this same order, so
  // the two must change together.
  if (bits & U_ORIGIN1) MSG_WriteShort(msg, to->origin[0]);
  if (bits & U_ANGLE1) MSG_WriteByte(msg, to->angles[0]);
  if (bits & U_ORIGIN2) MSG_WriteShort(msg, to->origin[1]);
  if (bits & U_ANGLE2) MSG_WriteByte(msg, to->angles[1]);
  if (bits & U_ORIGIN3) MSG_WriteShort(msg, to->origin[2]);
  if (bits & U_ANGLE3) MSG_WriteByte(msg, to->angles[2]);
}

void CL_ParseDelta(const entity_state_t* from, entity_state_t* to, int header) {
  *to = *from;
  // The number comes from the header, not the base, because a baseline or the null state may carry
  // another one.
  to->number = header & U_LOWBITS;
  // Clears the number bits, so that the low flags can come only from the extra byte.
  int bits = header & 0xFE00;
  if (bits & U_MOREBITS) {
    int more = MSG_ReadByte();
    // A failed read gives -1; or-ing that in would switch on every field.
    if (more >= 0) bits |= more;
  }
  // Replaces the flags copied from the base, so the state flag lasts only as long as deltas carry
  // it.
  to->flags = bits;
  if (bits & U_MODEL) to->modelindex = static_cast<uint8_t>(MSG_ReadByte());
  if (bits & U_FRAME) to->frame = static_cast<uint8_t>(MSG_ReadByte());
  if (bits & U_COLORMAP) to->colormap = static_cast<uint8_t>(MSG_ReadByte());
  if (bits & U_SKIN) to->skinnum = static_cast<uint8_t>(MSG_ReadByte());
  if (bits & U_EFFECTS) to->effects = static_cast<uint8_t>(MSG_ReadByte());
  if (bits & U_ORIGIN1) to->origin[0] = static_cast<int16_t>(MSG_ReadShort());
  if (bits & U_ANGLE1) to->angles[0] = static_cast<uint8_t>(MSG_ReadByte());
  if (bits & U_ORIGIN2) to->origin[1] = static_cast<int16_t>(MSG_ReadShort());
  if (bits & U_ANGLE2) to->angles[1] = static_cast<uint8_t>(MSG_ReadByte());
  if (bits & U_ORIGIN3) to->origin[2] = static_cast<int16_t>(MSG_ReadShort());
  if (bits & U_ANGLE3) to->angles[2] = static_cast<uint8_t>(MSG_ReadByte());
}

// Merges two lists sorted by number. From {1, 3} to {1, 2}, entity 1 is written as a delta if
// changed, 2 as new from its baseline and 3 as a removal.
void SV_EmitPacketEntities(const packet_entities_t* from, int from_sequence, const packet_entities_t* to,
                           sizebuf_t* msg, baseline_lookup_t baseline, void* ctx) {
  if (from) {
    MSG_WriteByte(msg, svc_deltapacketentities);
    // The reader compares only the low six bits of this byte.
    MSG_WriteByte(msg, from_sequence);
  } else {
    MSG_WriteByte(msg, svc_packetentities);
  }
  int oldmax = from ? from->num_entities : 0;
  int oldindex = 0, newindex = 0;
  while (newindex < to->num_entities || oldindex < oldmax) {
    // 9999 lies above every valid number, so an exhausted list loses the comparison and the other
    // one drains.
    int newnum = newindex >= to->num_entities ? 9999 : to->entities[newindex].number;
    int oldnum = oldindex >= oldmax ? 9999 : from->entities[oldindex].number;
    if (newnum == oldnum) {
      // Not forced: an unchanged entity takes no bytes, and the reader carries it over from its
      // reference.
      SV_WriteDelta(&from->entities[oldindex], &to->entities[newindex], msg, false);
      ++oldindex;
      ++newindex;
    } else if (newnum < oldnum) {
      // Checked before the number reaches the baseline callback, ahead of the same test in
      // SV_WriteDelta.
      if (newnum == 0) Host_Error("Unset entity number");
      if (newnum >= 512) Host_Error("Entity number >= 512");
      const entity_state_t* base = baseline ? baseline(newnum, ctx) : nullptr;
      SV_WriteDelta(base ? base : &null_state, &to->entities[newindex], msg, true);
      ++newindex;
    } else {
      // Entity 7 is removed by the single short 0x4007.
      MSG_WriteShort(msg, oldnum | U_REMOVE);
      ++oldindex;
    }
  }
  // The zero short ends the list. It cannot be mistaken for an entity, whose number is nonzero.
  MSG_WriteShort(msg, 0);
}

// The length of a delta depends on its bits, so skipping one means decoding it into scratch
// states.
void Delta_FlushEntityPacket() {
  Com_DevPrint("FlushEntityPacket\n");
  entity_state_t olde, newe;
  while (true) {
    // The cast keeps bit 15 from extending the sign. It also turns a failed read of -1 into
    // 0xFFFF, which is not the terminator, so msg_badread must be tested before the word is used.
    int word = static_cast<uint16_t>(MSG_ReadShort());
    if (msg_badread) Host_Error("msg_badread in packetentities");
    if (!word) break;
    CL_ParseDelta(&olde, &newe, word);
  }
}

// With reference {1, 3, 5} and deltas for 3 and 4, entity 1 is copied, 3 is decoded against the
// reference, 4 against its baseline, and 5 is copied after the terminator.
pe_result_t Delta_ParsePacketEntities(const packet_entities_t* ref, bool full, int max, baseline_lookup_t baseline,
                                      void* ctx, packet_entities_t* out) {
  // A full update ignores any reference given, so its entities decode from baselines.
  if (!ref || full) ref = EmptyList();
  // Keeps the limit within the capacity of out->entities.
  if (max > MAX_MVD_PACKET_ENTITIES) max = MAX_MVD_PACKET_ENTITIES;
  int oldindex = 0, newindex = 0;
  bool invalid = false;
  // The count is set again only on completion, so a flushed result leaves an empty list.
  out->num_entities = 0;

  // Must run before each store into out, whether the entity is copied or decoded.
  auto room = [&]() {
    if (newindex >= max) Host_Error("CL_ParsePacketEntities: newindex == MAX_PACKET_ENTITIES");
  };

  while (true) {
    int word = static_cast<uint16_t>(MSG_ReadShort());
    if (msg_badread) Host_Error("msg_badread in packetentities");
    if (!word) break;
    int newnum = word & U_LOWBITS;
    int oldnum = oldindex >= ref->num_entities ? 9999 : ref->entities[oldindex].number;

    // Reference entities below the new number were not mentioned, which means unchanged, so they
    // are copied as they are.
    while (newnum > oldnum) {
      if (full) {
        Com_Print("WARNING: oldcopy on full update");
        Delta_FlushEntityPacket();
        return pe_result_t::flushed;
      }
      room();
      out->entities[newindex++] = ref->entities[oldindex++];
      oldnum = oldindex >= ref->num_entities ? 9999 : ref->entities[oldindex].number;
    }

    if (newnum < oldnum) {
      // The reference does not hold this entity. In a delta there is nothing to drop and the
      // header is skipped; in a full update a removal makes no sense, so the list is abandoned.
      if (word & U_REMOVE) {
        if (full) {
          Com_Print("WARNING: U_REMOVE on full update\n");
          Delta_FlushEntityPacket();
          return pe_result_t::flushed;
        }
        continue;
      }
      room();
      // Must pick the same base as SV_EmitPacketEntities, since the fields left out are taken from
      // it.
      const entity_state_t* base = baseline ? baseline(newnum, ctx) : nullptr;
      CL_ParseDelta(base ? base : &null_state, &out->entities[newindex], word);
      ++newindex;
      continue;
    }

    // newnum == oldnum
    if (full) {
      Com_Print("WARNING: delta on full update");
      invalid = true;
    }
    if (word & U_REMOVE) {
      // Stepping past the old entry without copying it is what removes the entity.
      ++oldindex;
      continue;
    }
    room();
    CL_ParseDelta(&ref->entities[oldindex], &out->entities[newindex], word);
    ++newindex;
    ++oldindex;
  }

  // The message ended before these entities, so they are unchanged too.
  while (oldindex < ref->num_entities) {
    room();
    out->entities[newindex++] = ref->entities[oldindex++];
  }
  out->num_entities = newindex;
  return invalid ? pe_result_t::ok_invalid : pe_result_t::ok;
}

int Delta_ReferenceSequence(const pe_reference_query_t& q) {
  // With incoming frame 100, outgoing 162 still passes and 163 gives -1.
  if (q.outgoing_sequence - q.incoming_sequence >= UPDATE_MAX_AGE + 1) return -1;
  // The byte holds only part of the sequence, so both sides are compared modulo 64: a request for
  // 300 is sent as 44, and 300 & 63 is 44 as well. Demo playback made no request and skips the
  // test.
  if (!q.mvd && (q.from_byte & UPDATE_MASK) != (q.requested_delta & UPDATE_MASK)) {
    Com_DevPrint("WARNING: from mismatch\n");
    return -1;
  }
  int ref = q.mvd ? q.previous_frame : q.requested_delta;
  // Also catches a request of -1, which the masked comparison above lets through when the byte
  // ends in 63.
  if (ref < 0 || q.outgoing_sequence - ref >= UPDATE_MAX_AGE + 1) return -2;
  return ref;
}

// --- player states ---

void Delta_WritePlayerInfo(sizebuf_t* msg, const playerinfo_msg_t* p) {
  // The command is coded against an all-zero one, and the reader must use the same base.
  static const usercmd_t nullcmd{};
  MSG_WriteByte(msg, p->slot);
  MSG_WriteShort(msg, p->flags);
  // Origin and frame have no flag and are sent every time.
  for (int i = 0; i < 3; ++i) MSG_WriteCoord(msg, p->origin[i]);
  MSG_WriteByte(msg, p->frame);
  // Clamped rather than wrapped: 300 is sent as 255, not 44.
  if (p->flags & PF_MSEC) MSG_WriteByte(msg, p->msec > 255 ? 255 : p->msec);
  if (p->flags & PF_COMMAND) MSG_WriteDeltaUsercmd(msg, &nullcmd, &p->command);
  for (int i = 0; i < 3; ++i)
    if (p->flags & (PF_VELOCITY1 << i)) MSG_WriteShort(msg, p->velocity[i]);
  if (p->flags & PF_MODEL) MSG_WriteByte(msg, p->modelindex);
  if (p->flags & PF_SKINNUM) MSG_WriteByte(msg, p->skinnum);
  if (p->flags & PF_EFFECTS) MSG_WriteByte(msg, p->effects);
  if (p->flags & PF_WEAPONFRAME) MSG_WriteByte(msg, p->weaponframe);
}

// Mirrors Delta_WritePlayerInfo. The message is cleared first, so fields without a flag read as 0;
// the protocol version affects only the command.
void Delta_ReadPlayerInfo(playerinfo_msg_t* p, int protocol_version) {
  static const usercmd_t nullcmd{};
  *p = playerinfo_msg_t{};
  p->slot = MSG_ReadByte();
  // A cut message reads the slot as -1; it must not index the slot table either.
  if (p->slot < 0 || p->slot >= MAX_CLIENTS) Host_Error("CL_ParsePlayerState: bad num");
  p->flags = static_cast<uint16_t>(MSG_ReadShort());
  for (int i = 0; i < 3; ++i) p->origin[i] = MSG_ReadCoord();
  p->frame = MSG_ReadByte();
  if (p->flags & PF_MSEC) p->msec = MSG_ReadByte();
  if (p->flags & PF_COMMAND) MSG_ReadDeltaUsercmd(&nullcmd, &p->command, protocol_version);
  for (int i = 0; i < 3; ++i)
    if (p->flags & (PF_VELOCITY1 << i)) p->velocity[i] = MSG_ReadShort();
  if (p->flags & PF_MODEL) p->modelindex = MSG_ReadByte();
  if (p->flags & PF_SKINNUM) p->skinnum = MSG_ReadByte();
  if (p->flags & PF_EFFECTS) p->effects = MSG_ReadByte();
  if (p->flags & PF_WEAPONFRAME) p->weaponframe = MSG_ReadByte();
}

// Yields the unshifted three-bit code. Type 0 uses codes 0 and 1 to carry the jump state, which
// pushes types 1 and 2 up to 2 and 3. Delta_DecodePlayerState undoes this.
int Delta_PmTypeCode(int pm_type, bool jump_held) {
  switch (pm_type) {
    case 0: return jump_held ? 1 : 0;
    case 1: return 2;
    case 2: return 3;
    case 4: case 5: case 6: return pm_type;
    default: return 0;  // 3 (dead) is derived from PF_DEAD by the client
  }
}

// Leaves out->messagenum untouched.
void Delta_DecodePlayerState(const playerinfo_msg_t* p, double send_time, int player_model, const pm_decode_t& ext,
                             player_state_t* out) {
  // Moves the state back by its age: sent at 10.0 with msec 50, it dates from 9.95.
  out->state_time = (p->flags & PF_MSEC) ? send_time - p->msec * 0.001 : send_time;
  out->command = (p->flags & PF_COMMAND) ? p->command : usercmd_t{};
  VectorCopy(p->origin, out->origin);
  // View angles come from the command, so they are zero when no command was sent.
  VectorCopy(out->command.angles, out->viewangles);
  for (int i = 0; i < 3; ++i) out->velocity[i] = static_cast<float>(p->velocity[i]);
  out->flags = p->flags;
  out->modelindex = (p->flags & PF_MODEL) ? p->modelindex : player_model;
  out->skinnum = p->skinnum;
  out->effects = p->effects;
  out->weaponframe = p->weaponframe;
  out->frame = p->frame;

  bool dead = (p->flags & PF_DEAD) != 0;
  // Flags of 0x1800 give code 3, which decodes to type 2.
  int code = (p->flags & PF_PMC_MASK) >> PF_PMC_SHIFT;
  // Codes 0 to 2 need only the base extension, 3 to 6 also the newer one, and 7 has no meaning.
  // Anything else falls back to the spectator and dead flags.
  bool usable = (ext.extensions & TX_EXT_PM_TYPE) && code != 7 &&
                !(code >= 3 && code <= 6 && !(ext.extensions & TX_EXT_PM_TYPE_NEW));
  out->jump_held = false;
  if (usable) {
    switch (code) {
      case 0: case 1:
        out->pm_type = dead ? 3 : 0;
        out->jump_held = code == 1;
        break;
      case 2: out->pm_type = 1; break;
      case 3: out->pm_type = 2; break;
      default: out->pm_type = code; break;
    }
  } else {
    out->pm_type = ext.spectator ? 1 : dead ? 3 : 0;
  }
  out->onground = (ext.extensions & TX_EXT_PF_ONGROUND) && (p->flags & PF_ONGROUND);
}

void Delta_WriteMvdPlayerInfo(sizebuf_t* msg, const mvd_playerinfo_t* p) {
  MSG_WriteByte(msg, p->slot);
  MSG_WriteShort(msg, p->flags);
  MSG_WriteByte(msg, p->frame);
  // Unlike the live form, each origin axis has its own flag, so a player standing still can cost
  // no coordinates.
  for (int i = 0; i < 3; ++i)
    if (p->flags & (DF_ORIGIN << i)) MSG_WriteCoord(msg, p->origin[i]);
  for (int i = 0; i < 3; ++i)
    if (p->flags & (DF_ANGLES << i)) MSG_WriteAngle16(msg, p->angles[i]);
  if (p->flags & DF_MODEL) MSG_WriteByte(msg, p->modelindex);
  if (p->flags & DF_SKINNUM) MSG_WriteByte(msg, p->skinnum);
  if (p->flags & DF_EFFECTS) MSG_WriteByte(msg, p->effects);
  if (p->flags & DF_WEAPONFRAME) MSG_WriteByte(msg, p->weaponframe);
}

void Delta_ReadMvdPlayerInfo(mvd_playerinfo_t* p) {
  *p = mvd_playerinfo_t{};
  p->slot = MSG_ReadByte();
  if (p->slot < 0 || p->slot >= MAX_CLIENTS) Host_Error("CL_ParsePlayerState: bad num");
  p->flags = static_cast<uint16_t>(MSG_ReadShort());
  p->frame = MSG_ReadByte();
  for (int i = 0; i < 3; ++i)
    if (p->flags & (DF_ORIGIN << i)) p->origin[i] = MSG_ReadCoord();
  for (int i = 0; i < 3; ++i)
    if (p->flags & (DF_ANGLES << i)) p->angles[i] = MSG_ReadAngle16();
  if (p->flags & DF_MODEL) p->modelindex = MSG_ReadByte();
  if (p->flags & DF_SKINNUM) p->skinnum = MSG_ReadByte();
  if (p->flags & DF_EFFECTS) p->effects = MSG_ReadByte();
  if (p->flags & DF_WEAPONFRAME) p->weaponframe = MSG_ReadByte();
}

// Fields missing from the message keep their value from prev, including velocity and pm_type,
// which this form does not carry at all.
void Delta_ApplyMvdPlayerInfo(const mvd_playerinfo_t* p, const player_state_t* prev, double realtime,
                              player_state_t* out) {
  *out = prev ? *prev : player_state_t{};
  int flags = p->flags;
  out->frame = p->frame;
  for (int i = 0; i < 3; ++i)
    if (flags & (DF_ORIGIN << i)) out->origin[i] = p->origin[i];
  // Angles go into the command first, so that unsent axes keep prev's value; the whole vector is
  // copied to viewangles at the end.
  for (int i = 0; i < 3; ++i)
    if (flags & (DF_ANGLES << i)) out->command.angles[i] = p->angles[i];
  if (flags & DF_MODEL) out->modelindex = p->modelindex;
  if (flags & DF_SKINNUM) out->skinnum = p->skinnum;
  if (flags & DF_EFFECTS) out->effects = p->effects;
  if (flags & DF_WEAPONFRAME) out->weaponframe = p->weaponframe;

  // Flags are rebuilt from this message alone, so a dead player comes alive once DF_DEAD is
  // absent. They need translating because the layouts differ: DF_DEAD has the value of
  // PF_WEAPONFRAME.
  int pf = 0;
  if (flags & DF_EFFECTS) pf |= PF_EFFECTS;
  if (flags & DF_SKINNUM) pf |= PF_SKINNUM;
  if (flags & DF_DEAD) pf |= PF_DEAD;
  if (flags & DF_GIB) pf |= PF_GIB;
  if (flags & DF_WEAPONFRAME) pf |= PF_WEAPONFRAME;
  if (flags & DF_MODEL) pf |= PF_MODEL;
  out->flags = pf;
  out->state_time = realtime;
  out->command.msec = 0;
  VectorCopy(out->command.angles, out->viewangles);
}

// --- projectiles ---

void Delta_PackProjectile(const vec3_t origin, const vec3_t angles, uint8_t out[6]) {
  // Maps a coordinate to 12 bits in steps of 2 units; the extra 1 rounds odd values up. 100
  // becomes 2098 and unpacks to 100, while 101 comes back as 102. Outside -4096 to about 4094 the
  // mask wraps.
  int x = (TruncInt(origin[0] + 4097) >> 1) & 4095;
  int y = (TruncInt(origin[1] + 4097) >> 1) & 4095;
  int z = (TruncInt(origin[2] + 4097) >> 1) & 4095;
  // Pitch gets 16 steps and yaw 256. The masks fold full turns and negatives: a yaw of 360 becomes
  // 256, then 0.
  int p = RoundAway(angles[0] * 16 / 360) & 15;
  int w = RoundAway(angles[1] * 256 / 360) & 255;
  out[0] = static_cast<uint8_t>(x);
  // Two 12-bit values share three bytes: x 0xABC and y 0x123 are stored as BC 3A 12. The cast
  // drops the high bits of y, which go into the next byte.
  out[1] = static_cast<uint8_t>((x >> 8) | (y << 4));
  out[2] = static_cast<uint8_t>(y >> 4);
  out[3] = static_cast<uint8_t>(z);
  out[4] = static_cast<uint8_t>((z >> 8) | (p << 4));
  out[5] = static_cast<uint8_t>(w);
}

void Delta_UnpackProjectile(const uint8_t in[6], projectile_t* out) {
  out->origin[0] = static_cast<float>((((in[1] & 15) * 256 + in[0]) - 2048) * 2);
  out->origin[1] = static_cast<float>(((in[2] * 16 + in[1] / 16) - 2048) * 2);
  out->origin[2] = static_cast<float>((((in[4] & 15) * 256 + in[3]) - 2048) * 2);
  // Integer division drops the fraction, so pitch step 1 gives 22 degrees, not 22.5.
  out->angles[0] = static_cast<float>((in[4] / 16) * 360 / 16);
  out->angles[1] = static_cast<float>(in[5] * 360 / 256);
  // Roll is not transmitted. The num field is left for the caller to set.
  out->angles[2] = 0;
}
