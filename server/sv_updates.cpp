// The per-frame updates: at the end of every server frame each client that
// sent a packet gets one back, with its queued reliable data and, once it
// is in the game, the world as it sees it: the players and entities in its
// fat PVS (entities delta-coded against the frame it acknowledged), nails,
// its own status values and events.
//
// What goes out is bounded by the client's rate: a client whose channel
// cannot take a packet yet is skipped and told later how many it missed
// (svc_choke). Nothing here allocates: the frame ring is part of the
// client slot, and the lists are built in fixed scratch arrays.
//
// Invariants:
//  1. The frame stored at outgoing_sequence & UPDATE_MASK is exactly the
//     list of entity states the packet of that sequence carried, sorted
//     by number; deltas are always written against such a stored list.
//  2. cl->stats holds the values the client has been sent reliably.
#include <algorithm>
#include <cstring>

#include "core/common.h"
#include "core/host.h"
#include "core/info.h"
#include "net/protocol.h"
#include "server/server.h"
#include "server/sv_local.h"

// At 0, spikes are packed into the compact svc_nails list; at any other value they are sent as
// ordinary delta-coded entities.
cvar_t sv_nailhack{"sv_nailhack", "1"};
// When nonzero, SV_FullClientUpdate writes nothing for free slots.
cvar_t sv_fastconnect{"sv_fastconnect", "0"};

namespace {

// Seconds between two sends of the level time to a client.
constexpr double SERVERTIME_INTERVAL = 10;
// The XN_ bits are tested only while pr_xn_layout is set.
constexpr int XN_EF_MUZZLEFLASH = 2;
constexpr int XN_EF_DIMLIGHT = 8;
constexpr int EF_BLUE = 64;
constexpr int EF_RED = 128;
constexpr int XN_IT_QUAD = 1 << 22;
constexpr int XN_IT_INVULNERABILITY = 1 << 20;

// The lists a delta is written between (invariant 1: the reference is
// copied out before the new list takes its place in the ring).
packet_entities_t delta_from;
// Both lists are scratch space shared by all clients, valid only during one
// SV_WriteEntitiesToClient call.
packet_entities_t delta_to;

// For fields the program stores as floats. String fields such as the model name are read with
// ED_Int instead.
int IntField(edict_t* e, int f) { return PR_FloatToInt(ED_Float(e, f)); }
// The pointer must point into svs.clients, since the slot number is its distance from the start of
// that array.
int Slot(const client_t* cl) { return static_cast<int>(cl - svs.clients); }

// True when any leaf the entity touches is in the set. Unlike LeafBitSet, the stored leaf numbers
// index the row directly: 9 is byte 1, bit 1. An entity with no leafs is never visible.
bool VisibleIn(const edict_t* e, const uint8_t* pvs) {
  for (int i = 0; i < e->num_leafs; ++i) {
    int l = e->leafnums[i];
    if (pvs[l >> 3] & (1 << (l & 7))) return true;
  }
  return false;
}

bool HasModel(edict_t* e) {
  if (IntField(e, FIELD_MODELINDEX) == 0) return false;
  const char* model = PR_TryGetString(ED_Int(e, FIELD_MODEL));
  return model && model[0];
}

// Older programs know no coloured glows: their quad and pentagram items
// are shown through the glow bits.
int EffectsByte(edict_t* e) {
  int effects = IntField(e, FIELD_EFFECTS);
  if (pr_xn_layout) {
    // The flash goes out as an event from WriteMuzzleFlashes, so its bit must not also reach the
    // client as an effect. Effects 10 with the quad item become 8 here and 8 + 64 = 72 below.
    effects &= ~XN_EF_MUZZLEFLASH;
    if (effects & XN_EF_DIMLIGHT) {
      int items = IntField(e, FIELD_ITEMS);
      if (items & XN_IT_QUAD) effects |= EF_BLUE;
      if (items & XN_IT_INVULNERABILITY) effects |= EF_RED;
    }
  }
  return effects & 0xFF;
}

// Callback for SV_EmitPacketEntities; a number outside the table yields null instead of a stray
// pointer.
const entity_state_t* Baseline(int number, void*) {
  return number >= 0 && number < MAX_TRANSLATIONS ? &sv.baselines[number] : nullptr;
}

// Writes one svc_playerinfo for each player this client may know about. Players are sent in full
// each time and take no part in the entity delta.
void WritePlayers(client_t* cl, const uint8_t* pvs, sizebuf_t* msg) {
  for (int j = 0; j < MAX_CLIENTS; ++j) {
    client_t* pl = &svs.clients[j];
    if (pl->state != cs_spawned) continue;
    edict_t* ent = pl->edict;
    bool own = pl == cl;
    // spec_track is the slot number plus one, so 0 means that nobody is tracked.
    bool tracked = cl->spectator && cl->spec_track == j + 1;
    // The client itself and the player it tracks skip the visibility test. Other spectators are
    // left out altogether.
    if (!own && !tracked && (pl->spectator || !VisibleIn(ent, pvs))) continue;

    playerinfo_msg_t p;
    p.slot = j;
    int flags = PF_MSEC | PF_COMMAND;
    p.modelindex = IntField(ent, FIELD_MODELINDEX);
    if (p.modelindex != sv.player_modelindex) flags |= PF_MODEL;
    const float* velocity = ED_Vector(ent, FIELD_VELOCITY);
    for (int i = 0; i < 3; ++i) {
      // The flag tests the float before conversion, so a small fraction still marks the component
      // as present.
      if (velocity[i] != 0) flags |= PF_VELOCITY1 << i;
      p.velocity[i] = PR_FloatToInt(velocity[i]);
    }
    p.effects = EffectsByte(ent);
    if (p.effects) flags |= PF_EFFECTS;
    p.skinnum = IntField(ent, FIELD_SKIN);
    if (p.skinnum) flags |= PF_SKINNUM;
    float health = ED_Float(ent, FIELD_HEALTH);
    if (health <= 0) flags |= PF_DEAD;
    if (ED_Vector(ent, FIELD_MINS)[2] != -24) flags |= PF_GIB;
    p.weaponframe = IntField(ent, FIELD_WEAPONFRAME);

    // For a spectator just the velocity flags survive, which hides model, effects and death state.
    // The movement code and ground flag are added after this mask and so are kept.
    if (pl->spectator) {
      flags &= PF_VELOCITY1 | PF_VELOCITY2 | PF_VELOCITY3;
    } else if (own) {
      // A client has its own last command already, so that and its age are left out; the weapon
      // frame is sent instead.
      flags &= ~(PF_MSEC | PF_COMMAND);
      if (p.weaponframe) flags |= PF_WEAPONFRAME;
    }
    flags |= Delta_PmTypeCode(SV_PlayerMoveType(pl), pl->jump_held) << PF_PMC_SHIFT;
    if (IntField(ent, FIELD_FLAGS) & FL_ONGROUND) flags |= PF_ONGROUND;
    if (tracked && p.weaponframe) flags |= PF_WEAPONFRAME;
    p.flags = flags;

    VectorCopy(ED_Vector(ent, FIELD_ORIGIN), p.origin);
    p.frame = IntField(ent, FIELD_FRAME);
    // Age of the player's last move in milliseconds, held to a byte: 0.1 seconds gives 100, 0.4
    // seconds gives 255.
    double msec = (svs.realtime - pl->localtime) * 1000;
    p.msec = msec < 0 ? 0 : msec > 255 ? 255 : static_cast<int>(msec);
    p.command = pl->lastcmd;
    // The copied command shows where the player looks and moves; its duration, buttons and impulse
    // are blanked before it goes to others.
    p.command.msec = 0;
    p.command.buttons = 0;
    p.command.impulse = 0;
    // A dead player's view may still turn, so the body's yaw is sent with a level pitch and the
    // corpse does not follow it.
    if (health <= 0) {
      p.command.angles[0] = 0;
      p.command.angles[1] = ED_Vector(ent, FIELD_ANGLES)[1];
    }
    MSG_WriteByte(msg, svc_playerinfo);
    Delta_WritePlayerInfo(msg, &p);
  }
}

// Writes nothing for an empty list, not even the message byte. The caller has already capped the
// count at MAX_NAILS.
void WriteNails(edict_t* const* nails, int count, sizebuf_t* msg) {
  if (!count) return;
  MSG_WriteByte(msg, svc_nails);
  MSG_WriteByte(msg, count);
  for (int i = 0; i < count; ++i) {
    uint8_t bits[PROJECTILE_SIZE];
    Delta_PackProjectile(ED_Vector(nails[i], FIELD_ORIGIN), ED_Vector(nails[i], FIELD_ANGLES), bits);
    SZ_Write(msg, bits, PROJECTILE_SIZE);
  }
}

// Older programs ask for a muzzle flash with an effect bit: the first
// client that sees the entity gets the event, and the bit is spent.
void WriteMuzzleFlashes(const uint8_t* pvs, sizebuf_t* msg) {
  for (int e = 1; e < num_edicts; ++e) {
    edict_t* ent = EDICT_NUM(e);
    if (!ent->inuse || !(IntField(ent, FIELD_EFFECTS) & XN_EF_MUZZLEFLASH) || !HasModel(ent)) continue;
    if (!VisibleIn(ent, pvs)) continue;
    // The bit is cleared on the entity itself, so clients handled later in this frame find it
    // gone.
    ED_Float(ent, FIELD_EFFECTS) = static_cast<float>(IntField(ent, FIELD_EFFECTS) & ~XN_EF_MUZZLEFLASH);
    MSG_WriteByte(msg, svc_muzzleflash);
    MSG_WriteShort(msg, e);
  }
}

// Picks the short form for values that fit an unsigned byte: 100 takes the byte message, while 300
// and -1 take the long one.
void ReliableStat(client_t* cl, int stat, int value) {
  if (value >= 0 && value <= 255) {
    ClientReliableWrite_Begin(cl, svc_updatestat);
    ClientReliableWrite_Byte(cl, stat);
    ClientReliableWrite_Byte(cl, value);
  } else {
    ClientReliableWrite_Begin(cl, svc_updatestatlong);
    ClientReliableWrite_Byte(cl, stat);
    ClientReliableWrite_Long(cl, value);
  }
  ClientReliable_FinishWrite(cl);
}

// Collects the values afresh and queues only those that differ from cl->stats. A tracking
// spectator gets the values of the player it follows.
void UpdateClientStats(client_t* cl) {
  edict_t* ent = cl->edict;
  if (cl->spectator && cl->spec_track > 0 && cl->spec_track <= MAX_CLIENTS)
    ent = svs.clients[cl->spec_track - 1].edict;
  int stats[MAX_STATS] = {};
  float health = ED_Float(ent, FIELD_HEALTH);
  stats[STAT_HEALTH] = PR_FloatToInt(health);
  const char* weaponmodel = PR_TryGetString(ED_Int(ent, FIELD_WEAPONMODEL));
  stats[STAT_WEAPON] = SV_ModelIndex(weaponmodel ? weaponmodel : "");
  stats[STAT_AMMO] = IntField(ent, FIELD_CURRENTAMMO);
  stats[STAT_ARMOR] = IntField(ent, FIELD_ARMORVALUE);
  stats[STAT_SHELLS] = IntField(ent, FIELD_SHELLS);
  stats[STAT_NAILS] = IntField(ent, FIELD_NAILS);
  stats[STAT_ROCKETS] = IntField(ent, FIELD_ROCKETS);
  stats[STAT_CELLS] = IntField(ent, FIELD_CELLS);
  stats[STAT_ACTIVEWEAPON] = cl->spectator ? 0 : IntField(ent, FIELD_WEAPON);
  // The server flags share the item word from bit 28 up: flags of 3 set bits 28 and 29. The
  // optional second item field is placed from bit 23.
  int items = IntField(ent, FIELD_ITEMS) | (PR_FloatToInt(PR_GlobalFloat(GLOBAL_SERVERFLAGS)) << 28);
  if (pr_optfields.items2) items |= IntField(ent, pr_optfields.items2) << 23;
  stats[STAT_ITEMS] = items;
  // Without this assignment the view height stays 0, which is what a dead player is sent.
  if (health > 0 || cl->spectator) stats[STAT_VIEWHEIGHT] = PR_FloatToInt(ED_Vector(ent, FIELD_VIEW_OFS)[2]);

  for (int i = 0; i < MAX_STATS; ++i) {
    if (stats[i] == cl->stats[i]) continue;
    cl->stats[i] = stats[i];
    ReliableStat(cl, i, stats[i]);
  }
}

// Builds one unreliable packet for a spawned client: pending notices first, then the world, then
// the queued events. The channel adds the reliable data when it transmits.
void SendClientDatagram(client_t* cl) {
  uint8_t buf[MAX_DATAGRAM];
  sizebuf_t msg;
  SZ_Init(&msg, buf, sizeof buf);
  // Lets an oversized packet be flagged and dealt with before the transmit below.
  msg.allowoverflow = true;
  edict_t* ent = cl->edict;

  if (cl->chokecount) {
    MSG_WriteByte(&msg, svc_choke);
    MSG_WriteByte(&msg, cl->chokecount);
    cl->chokecount = 0;
  }
  if (ED_Float(ent, FIELD_DMG_TAKE) != 0 || ED_Float(ent, FIELD_DMG_SAVE) != 0) {
    // The damage direction is taken from the middle of the inflictor's box, because a brush
    // model's origin may lie elsewhere.
    edict_t* other = SV_FieldEdict(ent, FIELD_DMG_INFLICTOR);
    MSG_WriteByte(&msg, svc_damage);
    MSG_WriteByte(&msg, IntField(ent, FIELD_DMG_SAVE));
    MSG_WriteByte(&msg, IntField(ent, FIELD_DMG_TAKE));
    for (int i = 0; i < 3; ++i)
      MSG_WriteCoord(&msg, ED_Vector(other, FIELD_ORIGIN)[i] +
                               0.5f * (ED_Vector(other, FIELD_MINS)[i] + ED_Vector(other, FIELD_MAXS)[i]));
    // Cleared once written, so the same hit is not reported again in the next packet.
    ED_Float(ent, FIELD_DMG_TAKE) = 0;
    ED_Float(ent, FIELD_DMG_SAVE) = 0;
  }
  // The program sets this field to force the view angles once. It is reset here, or the player
  // could not turn.
  if (ED_Float(ent, FIELD_FIXANGLE) != 0) {
    MSG_WriteByte(&msg, svc_setangle);
    for (int i = 0; i < 3; ++i) MSG_WriteAngle(&msg, ED_Vector(ent, FIELD_ANGLES)[i]);
    ED_Float(ent, FIELD_FIXANGLE) = 0;
  }
  if (svs.realtime - cl->last_servertime > SERVERTIME_INTERVAL) {
    MSG_WriteByte(&msg, svc_updatestatlong);
    MSG_WriteByte(&msg, STAT_TIME);
    // Sent as whole milliseconds: a level time of 12.5 becomes 12500.
    MSG_WriteLong(&msg, static_cast<int>(sv.time * 1000));
    cl->last_servertime = svs.realtime;
  }

  SV_WriteEntitiesToClient(cl, &msg);

  // The queued events are tested on their own, so losing them does not cost the client its view of
  // the world.
  if (cl->datagram.overflowed) Com_Print("WARNING: datagram overflowed for %s\n", cl->name);
  else SZ_Write(&msg, cl->datagram.data, cl->datagram.cursize);
  SZ_Clear(&cl->datagram);

  // Waiting until the channel can take reliable data merges changes: health going from 100 to 80
  // to 60 in the meantime is sent once, as 60.
  if (Netchan_CanReliable(&cl->netchan)) UpdateClientStats(cl);

  // Only the unreliable part is given up. The transmit still takes place, so reliable data and
  // acknowledgements keep moving.
  if (msg.overflowed) {
    Com_Print("WARNING: msg overflowed for %s\n", cl->name);
    SZ_Clear(&msg);
  }
  Netchan_Transmit(&cl->netchan, msg.cursize, msg.data);
}

// Runs once per frame before any packet is built. It turns changed player values into reliable
// messages, then copies the level's shared buffers into the buffers of each client.
void UpdateToReliableMessages() {
  for (client_t& cl : svs.clients) {
    if (cl.state != cs_spawned) continue;
    if (cl.sendinfo) {
      cl.sendinfo = false;
      uint8_t data[MAX_MSGLEN];
      sizebuf_t buf;
      SZ_Init(&buf, data, sizeof data);
      SV_FullClientUpdate(&cl, &buf);
      SV_ReliableDatagramWrite(buf.data, buf.cursize);
    }
    int frags = IntField(cl.edict, FIELD_FRAGS);
    // old_frags is the score last announced, so a change is sent once to each connected client,
    // not in every frame.
    if (frags != cl.old_frags) {
      for (client_t& to : svs.clients) {
        if ((to.state != cs_connected && to.state != cs_spawned) || to.bot) continue;
        ClientReliableWrite_Begin(&to, svc_updatefrags);
        ClientReliableWrite_Byte(&to, Slot(&cl));
        ClientReliableWrite_Short(&to, frags);
        ClientReliable_FinishWrite(&to);
      }
      cl.old_frags = frags;
    }
    struct {
      int field;
      float* stored;
      int svc;
    } const personal[] = {{pr_optfields.gravity, &cl.entgravity, svc_entgravity},
                          {pr_optfields.maxspeed, &cl.maxspeed, svc_maxspeed}};
    for (const auto& p : personal) {
      // A field offset of 0 means that the program does not define the field. The value is stored
      // before the bot test because it is kept for bots too, though they get no message.
      if (!p.field || ED_Float(cl.edict, p.field) == *p.stored) continue;
      *p.stored = ED_Float(cl.edict, p.field);
      if (cl.bot) continue;
      ClientReliableWrite_Begin(&cl, p.svc);
      ClientReliableWrite_Float(&cl, *p.stored);
      ClientReliable_FinishWrite(&cl);
    }
  }

  // An overflowed buffer has no usable content, so this frame's shared unreliable events are
  // dropped for everyone.
  if (sv.datagram.overflowed) SZ_Clear(&sv.datagram);
  for (client_t& cl : svs.clients) {
    if ((cl.state != cs_connected && cl.state != cs_spawned) || cl.bot) continue;
    if (sv.reliable_datagram.cursize)
      ClientReliableWrite_SZ(&cl, sv.reliable_datagram.data, sv.reliable_datagram.cursize);
    // Reliable data also goes to clients still connecting; the unreliable events only make sense
    // to one already in the level.
    if (cl.state == cs_spawned && sv.datagram.cursize) SZ_Write(&cl.datagram, sv.datagram.data, sv.datagram.cursize);
  }
  // Emptied only after the loop, since each client takes its own copy.
  SZ_Clear(&sv.reliable_datagram);
  SZ_Clear(&sv.datagram);
}

}  // namespace

void SV_InitUpdates() {
  Cvar_Register(&sv_nailhack);
  Cvar_Register(&sv_fastconnect);
}

// The order of the tests matters: movement types come before health, so a dead player with
// MOVETYPE_NONE is PM_NONE and not PM_DEAD.
int SV_PlayerMoveType(const client_t* cl) {
  edict_t* ent = cl->edict;
  int movetype = IntField(ent, FIELD_MOVETYPE);
  if (movetype == MOVETYPE_NOCLIP) return (cl->extensions & TX_EXT_PM_TYPE_NEW) ? PM_SPECTATOR : PM_OLD_SPECTATOR;
  if (movetype == MOVETYPE_FLY) return PM_FLY;
  if (movetype == MOVETYPE_NONE) return PM_NONE;
  if (ED_Float(ent, FIELD_HEALTH) <= 0) return PM_DEAD;
  return PM_NORMAL;
}

// Writes the players, the entity delta and the nails seen from the client's eye, and stores the
// entity list in the frame ring. It must run before the transmit, while outgoing_sequence still
// names the packet being built.
void SV_WriteEntitiesToClient(client_t* cl, sizebuf_t* msg) {
  vec3_t org;
  // During an intermission the view is at the camera, so visibility is taken from there and not
  // from the player's body.
  if (sv.intermission_running && sv.intermission_valid) VectorCopy(sv.intermission_origin, org);
  else VectorAdd(ED_Vector(cl->edict, FIELD_ORIGIN), ED_Vector(cl->edict, FIELD_VIEW_OFS), org);
  const uint8_t* pvs = CM_FatPVS(org);

  WritePlayers(cl, pvs, msg);

  edict_t* nails[MAX_NAILS];
  int numnails = 0;
  bool nailhack_off = sv_nailhack.value == 0;
  delta_to.num_entities = 0;
  // Starts past the client slots, whose entities WritePlayers has handled.
  for (int e = MAX_CLIENTS + 1; e < num_edicts; ++e) {
    edict_t* ent = EDICT_NUM(e);
    if (!ent->inuse || !HasModel(ent) || !VisibleIn(ent, pvs)) continue;
    int modelindex = IntField(ent, FIELD_MODELINDEX);
    if (nailhack_off && (modelindex == sv.spike_modelindex || modelindex == sv.s_spike_modelindex)) {
      // Spikes beyond MAX_NAILS are left out of this packet; they do not fall through to the
      // entity list.
      if (numnails < MAX_NAILS) nails[numnails++] = ent;
      continue;
    }
    // Skips instead of ending the loop, so that nails further on are still collected.
    if (delta_to.num_entities == MAX_PACKET_ENTITIES) continue;
    entity_state_t& s = delta_to.entities[delta_to.num_entities++];
    s = entity_state_t{};
    s.number = SV_TranslateEntnum(e);
    const float* origin = ED_Vector(ent, FIELD_ORIGIN);
    const float* angles = ED_Vector(ent, FIELD_ANGLES);
    for (int i = 0; i < 3; ++i) {
      // States are kept in the packed form that is sent. Comparing packed values means that a
      // movement too small for the protocol causes no delta.
      s.origin[i] = static_cast<int16_t>(MSG_PackCoord(origin[i]));
      s.angles[i] = static_cast<uint8_t>(MSG_PackAngle(angles[i]));
    }
    s.modelindex = static_cast<uint8_t>(modelindex);
    s.frame = static_cast<uint8_t>(IntField(ent, FIELD_FRAME));
    s.colormap = static_cast<uint8_t>(IntField(ent, FIELD_COLORMAP));
    s.skinnum = static_cast<uint8_t>(IntField(ent, FIELD_SKIN));
    s.effects = static_cast<uint8_t>(EffectsByte(ent));
  }
  // Translated numbers of entities past the protocol's range may come in
  // any order.
  std::sort(delta_to.entities, delta_to.entities + delta_to.num_entities,
            [](const entity_state_t& a, const entity_state_t& b) { return a.number < b.number; });

  const packet_entities_t* from = nullptr;
  // A delta_sequence of -1 means there is no frame to refer to; from stays null and the list is
  // written without one.
  if (cl->delta_sequence != -1) {
    const sent_frame_t& ref = cl->frames[cl->delta_sequence & UPDATE_MASK];
    delta_from.num_entities = ref.num_entities;
    std::copy(ref.entities, ref.entities + ref.num_entities, delta_from.entities);
    from = &delta_from;
  }
  // After a full turn of the ring this can be the very slot the reference came from, hence the
  // copy made above.
  sent_frame_t& frame = cl->frames[cl->netchan.outgoing_sequence & UPDATE_MASK];
  frame.num_entities = delta_to.num_entities;
  std::copy(delta_to.entities, delta_to.entities + delta_to.num_entities, frame.entities);

  SV_EmitPacketEntities(from, cl->delta_sequence, &delta_to, msg, Baseline, nullptr);
  WriteNails(nails, numnails, msg);
  if (pr_xn_layout) WriteMuzzleFlashes(pvs, msg);
}

// Writes all that another client's scoreboard needs about this slot. With the early return the
// buffer stays empty, so callers must accept a length of 0.
void SV_FullClientUpdate(client_t* cl, sizebuf_t* buf) {
  if (cl->state == cs_free && sv_fastconnect.value != 0) return;
  int i = Slot(cl);
  MSG_WriteByte(buf, svc_updatefrags);
  MSG_WriteByte(buf, i);
  MSG_WriteShort(buf, cl->old_frags);
  MSG_WriteByte(buf, svc_updateping);
  MSG_WriteByte(buf, i);
  MSG_WriteShort(buf, SV_CalcPing(cl));
  MSG_WriteByte(buf, svc_updatepl);
  MSG_WriteByte(buf, i);
  MSG_WriteByte(buf, cl->lossage);
  MSG_WriteByte(buf, svc_updateentertime);
  MSG_WriteByte(buf, i);
  MSG_WriteFloat(buf, static_cast<float>(svs.realtime - cl->connection_started));
  char info[MAX_INFO_STRING];
  // The keys are removed from a copy, because the server still needs the client's full userinfo.
  // Keys starting with an underscore and the password must not reach other players.
  Str_Copy(info, cl->userinfo);
  Info_DeleteByPrefix(info, '_');
  for (const char* key : {"pmodel", "emodel", "password", "spectator"}) Info_Delete(info, key);
  MSG_WriteByte(buf, svc_updateuserinfo);
  MSG_WriteByte(buf, i);
  MSG_WriteLong(buf, cl->userid);
  MSG_WriteString(buf, info);
}

void SV_FullClientUpdateToClient(client_t* cl, client_t* to) {
  uint8_t data[MAX_MSGLEN];
  sizebuf_t buf;
  SZ_Init(&buf, data, sizeof data);
  SV_FullClientUpdate(cl, &buf);
  if (buf.cursize) ClientReliableWrite_SZ(to, buf.data, buf.cursize);
}

// Averages the frames that have a positive ping time, in milliseconds: 0.125 and 0.375 seconds
// give 250. With no such frame the result is 9999.
int SV_CalcPing(client_t* cl) {
  if (cl->bot) return 0;
  double total = 0;
  int count = 0;
  for (const sent_frame_t& f : cl->frames) {
    if (f.ping_time <= 0) continue;
    total += f.ping_time;
    ++count;
  }
  if (!count) return 9999;
  return static_cast<int>(total / count * 1000);
}

// Sends the frame's packets. Shared changes are queued first so they can travel in them; then each
// slot is dropped, skipped, choked or sent to.
void SV_SendClientMessages() {
  if (sv.state == ss_dead) return;
  UpdateToReliableMessages();
  for (client_t& cl : svs.clients) {
    if (cl.state == cs_free) continue;
    // A requested drop is carried out here, at a fixed point of the frame, and not in the middle
    // of the code that asked for it.
    if (cl.drop) {
      cl.drop = false;
      SV_DropClient(&cl);
      continue;
    }
    if (cl.bot) {
      // Nobody listens: what was queued for a bot goes.
      cl.send_message = false;
      SZ_Clear(&cl.datagram);
      continue;
    }
    SV_ClientReliableCheckBackbuf(&cl);
    // QueueReliable sets the overflow mark when the back buffers run out. The message is cleared
    // before the drop so that there is room for what the drop itself sends.
    if (cl.netchan.message.overflowed || cl.netchan.fatal_error) {
      SZ_Clear(&cl.netchan.message);
      SZ_Clear(&cl.datagram);
      cl.netchan.fatal_error = false;
      SV_BroadcastPrintf(PRINT_HIGH, "%s overflowed\n", cl.name);
      Com_Print("WARNING: reliable overflow for %s\n", cl.name);
      SV_DropClient(&cl);
      // Forces a packet in this same pass, and resetting cleartime keeps the rate limit from
      // holding it back.
      cl.send_message = true;
      cl.netchan.cleartime = 0;
    }
    // Set when the client has sent a packet, or for everyone by SV_SendMessagesToAll.
    if (!cl.send_message) continue;
    cl.send_message = false;
    // While paused the rate limit is ignored. Otherwise the skipped packet is counted, and
    // SendClientDatagram reports the count later.
    if (!SV_Paused() && !Netchan_CanPacket(&cl.netchan)) {
      ++cl.chokecount;
      continue;
    }
    if (cl.state == cs_spawned) {
      SendClientDatagram(&cl);
    } else if (cl.state == cs_zombie) {
      // The farewell also travels unreliably: a reliable block still in
      // flight would hold the reliable copy back.
      const uint8_t bye = svc_disconnect;
      Netchan_Transmit(&cl.netchan, 1, &bye);
    } else {
      // A client still connecting gets no world data, but the empty transmit carries its reliable
      // messages.
      Netchan_Transmit(&cl.netchan, 0, nullptr);
    }
  }
}

// Marks the clients first, so that they get a packet without having sent one; the rate limit still
// applies.
void SV_SendMessagesToAll() {
  for (client_t& cl : svs.clients)
    if (cl.state == cs_connected || cl.state == cs_spawned) cl.send_message = true;
  SV_SendClientMessages();
}
