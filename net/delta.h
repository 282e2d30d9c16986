// Delta encodings of entity states, packet-entity lists and player states,
// and the player-state form of multi-view demos. Movement commands are
// coded in core/msg.h (the simulation shares the command type).
//
// Writers and readers here agree byte for byte: the server's update writer
// and the client's parser, and demo recording and playback, all go through
// them. The client keeps its own frame ring; what this module needs of it
// is passed in.
#pragma once

#include <cstdint>

#include "core/mathlib.h"
#include "core/msg.h"

constexpr int MAX_EDICTS = 768;
constexpr int MAX_CLIENTS = 32;
constexpr int MAX_PACKET_ENTITIES = 64;
constexpr int MAX_MVD_PACKET_ENTITIES = 300;
constexpr int UPDATE_BACKUP = 64;
constexpr int UPDATE_MASK = UPDATE_BACKUP - 1;
// A delta reference older than this many frames is no longer held.
constexpr int UPDATE_MAX_AGE = 62;
constexpr int MAX_PROJECTILES = 32;

// Entity delta bits: the header's low 9 bits hold the number.
constexpr int U_ANGLE1 = 0x0001;
constexpr int U_ANGLE3 = 0x0002;
constexpr int U_MODEL = 0x0004;
constexpr int U_COLORMAP = 0x0008;
constexpr int U_SKIN = 0x0010;
constexpr int U_EFFECTS = 0x0020;
constexpr int U_STATEFLAG = 0x0040;
constexpr int U_ORIGIN1 = 0x0200;
constexpr int U_ORIGIN2 = 0x0400;
constexpr int U_ORIGIN3 = 0x0800;
constexpr int U_ANGLE2 = 0x1000;
constexpr int U_FRAME = 0x2000;
constexpr int U_REMOVE = 0x4000;
constexpr int U_MOREBITS = 0x8000;
constexpr int U_LOWBITS = 0x01FF;

// Player-state bits.
constexpr int PF_MSEC = 0x0001;
constexpr int PF_COMMAND = 0x0002;
constexpr int PF_VELOCITY1 = 0x0004;
constexpr int PF_VELOCITY2 = 0x0008;
constexpr int PF_VELOCITY3 = 0x0010;
constexpr int PF_MODEL = 0x0020;
constexpr int PF_SKINNUM = 0x0040;
constexpr int PF_EFFECTS = 0x0080;
constexpr int PF_WEAPONFRAME = 0x0100;
constexpr int PF_DEAD = 0x0200;
constexpr int PF_GIB = 0x0400;
constexpr int PF_PMC_SHIFT = 11;
constexpr int PF_PMC_MASK = 0x3800;
constexpr int PF_ONGROUND = 0x4000;

// Multi-view demo player-state bits.
constexpr int DF_ORIGIN = 0x0001;  // 3 bits, x y z
constexpr int DF_ANGLES = 0x0008;  // 3 bits, pitch yaw roll
constexpr int DF_EFFECTS = 0x0040;
constexpr int DF_SKINNUM = 0x0080;
constexpr int DF_DEAD = 0x0100;
constexpr int DF_GIB = 0x0200;
constexpr int DF_WEAPONFRAME = 0x0400;
constexpr int DF_MODEL = 0x0800;

// Protocol extension bits (the "*t_ext" key).
constexpr int TX_EXT_PM_TYPE = 0x01;
constexpr int TX_EXT_PM_TYPE_NEW = 0x02;
constexpr int TX_EXT_VIEWHEIGHT = 0x04;
constexpr int TX_EXT_SERVERTIME = 0x08;
constexpr int TX_EXT_PITCHLIMITS = 0x10;
constexpr int TX_EXT_JOIN_OBSERVE = 0x20;
constexpr int TX_EXT_PF_ONGROUND = 0x40;
constexpr int TX_EXT_SUPPORTED = 0x7F;

struct entity_state_t {
  int number = 0;      // 1..511 on the wire
  int flags = 0;       // the delta bits that produced this state
  int16_t origin[3] = {0, 0, 0};   // eighths of a unit
  uint8_t angles[3] = {0, 0, 0};   // angle bytes
  uint8_t modelindex = 0;
  uint8_t frame = 0;
  uint8_t colormap = 0;
  uint8_t skinnum = 0;
  uint8_t effects = 0;
};
bool operator==(const entity_state_t& a, const entity_state_t& b);

// Sorted by ascending number.
struct packet_entities_t {
  int num_entities = 0;
  entity_state_t entities[MAX_MVD_PACKET_ENTITIES];
};

// --- entity deltas ---

// Writes the delta from -> to; nothing when unchanged and not forced.
void SV_WriteDelta(const entity_state_t* from, const entity_state_t* to, sizebuf_t* msg, bool force);
// Reads the fields of a delta whose header (bits 0-15, number in 0-8) was read.
void CL_ParseDelta(const entity_state_t* from, entity_state_t* to, int header);
// Writes a delta with the given bits as they stand (U_MOREBITS included or
// not): the form a recorded or scripted delta is replayed in.
void Delta_WriteRawDelta(sizebuf_t* msg, int bits, const entity_state_t* state);

// Baseline of an entity number (below MAX_EDICTS), for the list writer and reader.
using baseline_lookup_t = const entity_state_t* (*)(int number, void* ctx);

// svc_packetentities (from null) or svc_deltapacketentities with from_sequence.
void SV_EmitPacketEntities(const packet_entities_t* from, int from_sequence, const packet_entities_t* to,
                           sizebuf_t* msg, baseline_lookup_t baseline, void* ctx);

// Reads and discards entity deltas up to the terminating 0 (the reference
// is unusable); prints "FlushEntityPacket" for developers.
void Delta_FlushEntityPacket();

enum class pe_result_t {
  ok,           // new list complete
  ok_invalid,   // complete, but the delta sequences must be invalidated
  flushed,      // inconsistent: the rest was read and discarded, no list
};

// Reads the entity deltas after the from byte (if any) up to the short 0,
// building *out from *ref (null or empty on a full update). max is
// MAX_PACKET_ENTITIES, or MAX_MVD_PACKET_ENTITIES in multi-view playback.
pe_result_t Delta_ParsePacketEntities(const packet_entities_t* ref, bool full, int max, baseline_lookup_t baseline,
                                      void* ctx, packet_entities_t* out);

// Which frame a delta message may be decoded against (step 1 of the
// client's reader). Returns the reference sequence; -1 when the message
// must be flushed and the delta sequences invalidated (the client is too
// far ahead, or the from byte is not the frame it asked for); -2 when the
// reference is too old and the message is only flushed.
struct pe_reference_query_t {
  int from_byte;            // the byte that follows svc_deltapacketentities
  int incoming_sequence;    // the frame being filled
  int outgoing_sequence;    // the client's channel
  int requested_delta;      // the clc_delta value recorded for the frame (-1 none)
  int previous_frame;       // multi-view demo playback: the previous frame
  bool mvd;
};
int Delta_ReferenceSequence(const pe_reference_query_t& q);

// --- player states ---

struct player_state_t {
  int messagenum = 0;
  double state_time = 0;
  usercmd_t command;
  vec3_t origin = {0, 0, 0};
  vec3_t viewangles = {0, 0, 0};
  vec3_t velocity = {0, 0, 0};
  int flags = 0;
  int modelindex = 0;
  int skinnum = 0;
  int effects = 0;
  int weaponframe = 0;
  int frame = 0;
  int pm_type = 0;
  bool onground = false;
  bool jump_held = false;
};

// svc_playerinfo body as it is on the wire.
struct playerinfo_msg_t {
  int slot = 0;
  int flags = 0;
  vec3_t origin = {0, 0, 0};
  int frame = 0;
  int msec = 0;         // PF_MSEC
  usercmd_t command;    // PF_COMMAND, against an all-zero command
  int velocity[3] = {0, 0, 0};
  int modelindex = 0;
  int skinnum = 0;
  int effects = 0;
  int weaponframe = 0;
};

// Writes the body after the id; fields present as its flags say.
void Delta_WritePlayerInfo(sizebuf_t* msg, const playerinfo_msg_t* p);
// Reads the body; a slot above 31 is Host_Error("CL_ParsePlayerState: bad num").
void Delta_ReadPlayerInfo(playerinfo_msg_t* p, int protocol_version);

// Movement-type code of bits 11-13 for a server type and jump state.
int Delta_PmTypeCode(int pm_type, bool jump_held);
struct pm_decode_t {
  int extensions = 0;          // what the server announced
  bool spectator = false;      // the slot belongs to a spectator
};
// The decoded state: the frame's send time and the standard player model
// fill what the flags leave out.
void Delta_DecodePlayerState(const playerinfo_msg_t* p, double send_time, int player_model, const pm_decode_t& ext,
                             player_state_t* out);

// Multi-view demo form: prev is the player's state in the previous demo
// frame when that frame is at most 62 frames old, else null.
struct mvd_playerinfo_t {
  int slot = 0;
  int flags = 0;       // DF_ bits
  int frame = 0;
  vec3_t origin = {0, 0, 0};
  vec3_t angles = {0, 0, 0};
  int modelindex = 0;
  int skinnum = 0;
  int effects = 0;
  int weaponframe = 0;
};
void Delta_WriteMvdPlayerInfo(sizebuf_t* msg, const mvd_playerinfo_t* p);
// Reads the body after the id as it is on the wire (a slot above 31 is the
// bad-num error).
void Delta_ReadMvdPlayerInfo(mvd_playerinfo_t* p);
// The decoded state: starts from prev (or all zero), the fields present
// replace it; the state time is the client's real time.
void Delta_ApplyMvdPlayerInfo(const mvd_playerinfo_t* p, const player_state_t* prev, double realtime,
                              player_state_t* out);

// --- projectiles ---

struct projectile_t {
  int num = 0;  // multi-view demos: 1..255
  vec3_t origin = {0, 0, 0};
  vec3_t angles = {0, 0, 0};
};
void Delta_PackProjectile(const vec3_t origin, const vec3_t angles, uint8_t out[6]);
void Delta_UnpackProjectile(const uint8_t in[6], projectile_t* out);
