// What a connected client sends inside its channel: the message reader,
// and the movement commands it carries run through the shared player
// movement with the game program's hooks around them, touching what the
// player runs into.
//
// A datagram is outside input to the end: every field is read through the
// bounded readers, a read past the end drops the client, a move whose
// checksum (keyed by the packet's sequence) is wrong ends the datagram,
// and only one move per datagram counts.
//
// Invariants:
//  1. The server's outgoing sequence follows the client's: each reply
//     carries the sequence of the last packet read, so the client can match
//     the state it receives to its own commands.
//  2. An entity's touch function runs at most once per datagram's moves
//     for the same player (the touched mask).
#include <cstring>

#include "core/checksum.h"
#include "core/common.h"
#include "core/host.h"
#include "net/protocol.h"
#include "server/server.h"
#include "server/sv_local.h"

edict_t* sv_player;

namespace {

// A channel this close to the end of its 31-bit sequences cannot go on:
// the next replies would run out of numbers.
constexpr int LAST_USABLE_SEQUENCE = 0x7FFFFF00;
constexpr double MAX_DELAY = 1.0;
constexpr double DELAY_STEP = 0.001;
constexpr float PMOVE_REACH = 256;

uint8_t touched[SV_MAX_EDICTS / 8];
playermove_t pmove;

int IntField(edict_t* e, int f) { return PR_FloatToInt(ED_Float(e, f)); }

void SetFlag(edict_t* e, int flag, bool on) {
  int flags = IntField(e, FIELD_FLAGS);
  ED_Float(e, FIELD_FLAGS) = static_cast<float>(on ? flags | flag : flags & ~flag);
}

void RunWithSelf(func_t f, edict_t* self) {
  if (!f) return;
  PR_GlobalFloat(GLOBAL_FRAMETIME) = static_cast<float>(sv_frametime);
  PR_GlobalFloat(GLOBAL_TIME) = static_cast<float>(sv.time);
  PR_GlobalInt(GLOBAL_SELF) = ED_ToProg(self);
  PR_ExecuteProgram(f);
}

// A think hook that only stopped a fall on the ground must not eat it:
// the falling speed is what the movement lands with.
struct fall_guard_t {
  bool falling;
  vec3_t velocity;
  explicit fall_guard_t(edict_t* e) {
    VectorCopy(ED_Vector(e, FIELD_VELOCITY), velocity);
    falling = (IntField(e, FIELD_FLAGS) & FL_ONGROUND) && velocity[2] < 0;
  }
  void Restore(edict_t* e) const {
    float* v = ED_Vector(e, FIELD_VELOCITY);
    if (falling && v[2] == 0 && v[0] == velocity[0] && v[1] == velocity[1]) v[2] = velocity[2];
  }
};

void BadRead(client_t* cl) {
  SV_ClientPrintf(cl, PRINT_HIGH, "%s", "SV_ReadClientMessage: badread\n");
  SV_DropClient(cl);
}

// The command a bot's program left in its entity.
usercmd_t BotCommand(edict_t* ent, const usercmd_t& piece) {
  usercmd_t cmd = piece;
  VectorCopy(ED_Vector(ent, FIELD_V_ANGLE), cmd.angles);
  cmd.impulse = static_cast<uint8_t>(IntField(ent, FIELD_IMPULSE));
  cmd.buttons = static_cast<uint8_t>((ED_Float(ent, FIELD_BUTTON0) != 0 ? 1 : 0) |
                                     (ED_Float(ent, FIELD_BUTTON2) != 0 ? 2 : 0) |
                                     (ED_Float(ent, FIELD_BUTTON1) != 0 ? 4 : 0));
  auto move = [ent](int field) { return static_cast<int16_t>(field ? PR_FloatToInt(ED_Float(ent, field)) : 0); };
  cmd.forwardmove = move(pr_optfields.forwardmove);
  cmd.sidemove = move(pr_optfields.sidemove);
  cmd.upmove = move(pr_optfields.upmove);
  return cmd;
}

void ButtonsToEntity(edict_t* ent, const usercmd_t& cmd) {
  ED_Float(ent, FIELD_BUTTON0) = static_cast<float>(cmd.buttons & 1);
  ED_Float(ent, FIELD_BUTTON2) = static_cast<float>((cmd.buttons & 2) >> 1);
  ED_Float(ent, FIELD_BUTTON1) = static_cast<float>((cmd.buttons & 4) >> 2);
  for (int b = 3; b < 8; ++b)
    if (pr_optfields.button[b]) ED_Float(ent, pr_optfields.button[b]) = static_cast<float>((cmd.buttons >> b) & 1);
  if (cmd.impulse) ED_Float(ent, FIELD_IMPULSE) = cmd.impulse;
}

// One piece of a command (at most PM_MAX_MSEC long).
void RunPiece(const usercmd_t& piece) {
  client_t* cl = host_client;
  edict_t* ent = sv_player;
  sv_frametime = piece.msec * 0.001;
  usercmd_t cmd = piece;

  if (cl->bot) {
    RunWithSelf(pr_optfuncs.BotPreThink ? pr_optfuncs.BotPreThink : PR_GlobalInt(GLOBAL_PLAYERPRETHINK), ent);
    cmd = BotCommand(ent, piece);
    SV_RunThink(ent);
  } else {
    ButtonsToEntity(ent, cmd);
  }

  float maxpitch = sv_maxpitch.value < 0 ? 0 : sv_maxpitch.value > 89 ? 89 : sv_maxpitch.value;
  float minpitch = sv_minpitch.value > 0 ? 0 : sv_minpitch.value < -89 ? -89 : sv_minpitch.value;
  if (cmd.angles[0] > maxpitch) cmd.angles[0] = maxpitch;
  if (cmd.angles[0] < minpitch) cmd.angles[0] = minpitch;
  bool fixangle = ED_Float(ent, FIELD_FIXANGLE) != 0;
  float* v_angle = ED_Vector(ent, FIELD_V_ANGLE);
  if (!fixangle) VectorCopy(cmd.angles, v_angle);
  if (ED_Float(ent, FIELD_HEALTH) > 0) {
    float* angles = ED_Vector(ent, FIELD_ANGLES);
    if (!fixangle) {
      angles[0] = -v_angle[0] / 3;
      angles[1] = v_angle[1];
    }
    angles[2] = 0;
  }

  if (!cl->spectator && !cl->bot) {
    fall_guard_t guard(ent);
    float teleport_time = ED_Float(ent, FIELD_TELEPORT_TIME);
    RunWithSelf(PR_GlobalInt(GLOBAL_PLAYERPRETHINK), ent);
    if (pr_xn_layout) {
      VectorCopy(guard.velocity, ED_Vector(ent, FIELD_VELOCITY));
      ED_Float(ent, FIELD_TELEPORT_TIME) = teleport_time;
    } else {
      guard.Restore(ent);
    }
    SV_RunThink(ent);
  }

  float* origin = ED_Vector(ent, FIELD_ORIGIN);
  const float* mins = ED_Vector(ent, FIELD_MINS);
  pmove.numphysent = 1;
  pmove.physents[0] = physent_t{};
  pmove.physents[0].model = sv.worldmodel;
  for (int i = 0; i < 3; ++i) pmove.origin[i] = origin[i] + (mins[i] - player_mins[i]);
  VectorCopy(v_angle, pmove.angles);
  VectorCopy(ED_Vector(ent, FIELD_VELOCITY), pmove.velocity);
  pmove.jump_held = cl->jump_held;
  pmove.jump_msec = 0;
  pmove.waterjumptime = ED_Float(ent, FIELD_TELEPORT_TIME);
  pmove.onground = (IntField(ent, FIELD_FLAGS) & FL_ONGROUND) != 0;
  pmove.pm_type = SV_PlayerMoveType(cl);
  pmove.cmd = cmd;
  AddLinksToPmove(&pmove, sv.areanodes);

  movevars_t mv = movevars;
  mv.maxspeed = cl->maxspeed;
  mv.entgravity = cl->entgravity;
  mv.bunnyspeedcap = pm_bunnyspeedcap.value;
  mv.ktjump = pm_ktjump.value;
  mv.slidefix = pm_slidefix.value != 0;
  mv.airstep = pm_airstep.value != 0;
  mv.pground = pm_pground.value != 0;
  PM_PlayerMove(&pmove, &mv);

  cl->jump_held = pmove.jump_held != 0;
  ED_Float(ent, FIELD_TELEPORT_TIME) = pmove.waterjumptime;
  if (pr_xn_layout) SetFlag(ent, FL_WATERJUMP, pmove.waterjumptime != 0);
  ED_Float(ent, FIELD_WATERLEVEL) = static_cast<float>(pmove.waterlevel);
  ED_Float(ent, FIELD_WATERTYPE) = static_cast<float>(pmove.watertype);
  SetFlag(ent, FL_ONGROUND, pmove.onground != 0);
  if (pmove.onground)
    ED_Int(ent, FIELD_GROUNDENTITY) = ED_ToProg(EDICT_NUM(pmove.physents[pmove.groundent].info));
  for (int i = 0; i < 3; ++i) origin[i] = pmove.origin[i] - (mins[i] - player_mins[i]);
  VectorCopy(pmove.velocity, ED_Vector(ent, FIELD_VELOCITY));
  VectorCopy(pmove.angles, v_angle);

  if (cl->spectator) return;
  SV_LinkEdict(ent, true);
  for (int i = 0; i < pmove.numtouch; ++i) {
    int n = pmove.physents[pmove.touchindex[i]].info;
    edict_t* other = EDICT_NUM(n);
    if (!ED_Int(other, FIELD_TOUCH) || (touched[n >> 3] & (1 << (n & 7)))) continue;
    PR_GlobalInt(GLOBAL_OTHER) = ED_ToProg(ent);
    RunWithSelf(ED_Int(other, FIELD_TOUCH), other);
    touched[n >> 3] |= static_cast<uint8_t>(1 << (n & 7));
  }
}

// An older program's newest missile, fired in the think just run, takes
// its first step at once (as the other layout's newmis does).
void CatchUpNewMissile(edict_t* player) {
  int32_t owner = ED_ToProg(player);
  for (int e = MAX_CLIENTS + 1; e < num_edicts; ++e) {
    edict_t* m = EDICT_NUM(e);
    if (!m->inuse || m->lastruntime != 0 || ED_Int(m, FIELD_OWNER) != owner) continue;
    int mt = IntField(m, FIELD_MOVETYPE), solid = IntField(m, FIELD_SOLID);
    if (mt != MOVETYPE_FLY && mt != MOVETYPE_FLYMISSILE && mt != MOVETYPE_BOUNCE) continue;
    if (solid != SOLID_TRIGGER && solid != SOLID_BBOX) continue;
    double saved = sv_frametime;
    sv_frametime = 0.05;
    SV_Physics(m);
    sv_frametime = saved;
    return;
  }
}

// clc_move after its id; false ends the datagram.
bool ReadMove(client_t* cl) {
  static const usercmd_t nullcmd{};
  int checksum_at = MSG_GetReadCount();
  int checksum = MSG_ReadByte();
  int loss = MSG_ReadByte();
  usercmd_t oldest, oldcmd, newcmd;
  MSG_ReadDeltaUsercmd(&nullcmd, &oldest, PROTOCOL_VERSION);
  MSG_ReadDeltaUsercmd(&oldest, &oldcmd, PROTOCOL_VERSION);
  MSG_ReadDeltaUsercmd(&oldcmd, &newcmd, PROTOCOL_VERSION);
  if (msg_badread) return true;  // the reader's loop drops the client
  cl->lossage = loss;
  if (cl->state != cs_spawned) return true;

  int computed = COM_BlockSequenceCRCByte(net_message.data + checksum_at + 1, MSG_GetReadCount() - checksum_at - 1,
                                          cl->netchan.incoming_sequence);
  if (computed != checksum) {
    Com_DevPrint("Failed command checksum for %s(%d) (%d != %d)\n", cl->name, cl->netchan.incoming_sequence,
                 checksum, computed);
    return false;
  }

  if (!SV_Paused()) {
    SV_ClearTouched();
    int dropped = cl->netchan.dropped;
    if (dropped >= 3 && dropped <= 19) {
      for (int i = 0; i < dropped - 2; ++i) SV_RunCmd(&cl->lastcmd);
      dropped = 2;
    }
    if (dropped > 1) SV_RunCmd(&oldest);
    if (dropped > 0) SV_RunCmd(&oldcmd);
    SV_RunCmd(&newcmd);
    SV_PostRunCmd();
    cl->localtime = svs.realtime;
  }
  cl->lastcmd = newcmd;
  cl->lastcmd.impulse = 0;
  return true;
}

bool InGame(const client_t* cl) { return cl->state == cs_connected || cl->state == cs_spawned; }

}  // namespace

void SV_ClearTouched() { std::memset(touched, 0, sizeof touched); }

void SV_RunCmd(const usercmd_t* cmd) {
  usercmd_t pieces[PM_MAX_SPLITS];
  int n = PM_SplitCommand(*cmd, pieces);
  for (int i = 0; i < n && InGame(host_client); ++i) RunPiece(pieces[i]);
}

void SV_PostRunCmd() {
  client_t* cl = host_client;
  edict_t* ent = sv_player;
  if (cl->spectator) {
    RunWithSelf(pr_optfuncs.SpectatorThink, ent);
    return;
  }
  fall_guard_t guard(ent);
  func_t post = cl->bot && pr_optfuncs.BotPostThink ? pr_optfuncs.BotPostThink : PR_GlobalInt(GLOBAL_PLAYERPOSTTHINK);
  RunWithSelf(post, ent);
  if (pr_xn_layout) {
    VectorCopy(guard.velocity, ED_Vector(ent, FIELD_VELOCITY));
    CatchUpNewMissile(ent);
  } else {
    guard.Restore(ent);
    SV_RunNewmis();
  }
}

void AddLinksToPmove(playermove_t* pm, areanode_t* node) {
  vec3_t mins, maxs;
  for (int i = 0; i < 3; ++i) {
    mins[i] = pm->origin[i] - PMOVE_REACH;
    maxs[i] = pm->origin[i] + PMOVE_REACH;
  }
  int32_t player = ED_ToProg(sv_player);
  for (link_t* l = node->solid_edicts.next; l != &node->solid_edicts; l = l->next) {
    edict_t* check = SV_EdictOfLink(l);
    if (check == sv_player || ED_Int(check, FIELD_OWNER) == player) continue;
    int solid = IntField(check, FIELD_SOLID);
    if (solid != SOLID_BSP && solid != SOLID_BBOX && solid != SOLID_SLIDEBOX) continue;
    const float* absmin = ED_Vector(check, FIELD_ABSMIN);
    const float* absmax = ED_Vector(check, FIELD_ABSMAX);
    bool overlap = true;
    for (int i = 0; i < 3; ++i)
      if (absmin[i] > maxs[i] || absmax[i] < mins[i]) overlap = false;
    if (!overlap) continue;
    if (pm->numphysent == MAX_PHYSENTS) return;
    physent_t& pe = pm->physents[pm->numphysent++];
    pe = physent_t{};
    VectorCopy(ED_Vector(check, FIELD_ORIGIN), pe.origin);
    pe.info = ED_Number(check);
    if (solid == SOLID_BSP) {
      int index = IntField(check, FIELD_MODELINDEX);
      if (index >= MAX_MODELS) Host_Error("AddLinksToPmove: check->v.modelindex >= MAX_MODELS");
      pe.model = index >= 0 ? sv.models[index] : nullptr;
      if (!pe.model) Host_Error("SOLID_BSP with a non-bsp model");
    } else {
      VectorCopy(ED_Vector(check, FIELD_MINS), pe.mins);
      VectorCopy(ED_Vector(check, FIELD_MAXS), pe.maxs);
    }
  }
  if (node->axis == -1) return;
  if (maxs[node->axis] > node->dist) AddLinksToPmove(pm, node->children[0]);
  if (mins[node->axis] < node->dist) AddLinksToPmove(pm, node->children[1]);
}

void SV_ExecuteClientMessage(client_t* cl) {
  if (!Netchan_Process(&cl->netchan) || cl->state == cs_zombie) return;
  if (cl->netchan.incoming_sequence > LAST_USABLE_SEQUENCE) {
    // No honest client gets here; its channel cannot go on.
    BadRead(cl);
    return;
  }

  // Only a frame sent and not yet acknowledged gets its time: one never
  // sent (before the first reply) would count the server's uptime, and a
  // second acknowledgement of the same frame would count it again.
  sent_frame_t& acked = cl->frames[cl->netchan.incoming_acknowledged & UPDATE_MASK];
  if (acked.ping_time < 0) acked.ping_time = static_cast<float>(svs.realtime - acked.senttime);
  if (acked.ping_time > 0) {
    double ping_ms = acked.ping_time * 1000.0;
    if (ping_ms > sv_minping.value + 1) cl->delay -= DELAY_STEP;
    else if (ping_ms < sv_minping.value - 1) cl->delay += DELAY_STEP;
    cl->delay = cl->delay < 0 ? 0 : cl->delay > MAX_DELAY ? MAX_DELAY : cl->delay;
  }

  cl->send_message = true;
  if (cl->netchan.incoming_sequence < cl->netchan.outgoing_sequence) cl->send_message = false;  // slipped
  else cl->netchan.outgoing_sequence = cl->netchan.incoming_sequence;
  sent_frame_t& out = cl->frames[cl->netchan.outgoing_sequence & UPDATE_MASK];
  out.senttime = svs.realtime;
  out.ping_time = -1;

  host_client = cl;
  sv_player = cl->edict;
  cl->last_message = svs.realtime;
  cl->delta_sequence = -1;
  bool move_read = false;

  while (InGame(cl)) {
    if (msg_badread) {
      BadRead(cl);
      return;
    }
    if (MSG_Remaining() == 0) return;
    int c = MSG_ReadByte();
    switch (c) {
      case clc_nop:
        break;
      case clc_delta:
        cl->delta_sequence = MSG_ReadByte();
        break;
      case clc_move:
        if (move_read) return;
        move_read = true;
        if (!ReadMove(cl)) return;
        break;
      case clc_stringcmd: {
        const char* s = MSG_ReadString();
        if (msg_badread) break;
        char text[MAX_CLIENT_COMMAND + 1];
        Str_Copy(text, s);
        SV_ExecuteUserCommand(text);
        break;
      }
      case clc_tmove: {
        vec3_t o;
        for (int i = 0; i < 3; ++i) o[i] = MSG_ReadCoord();
        // Only a spectator may place itself.
        if (!msg_badread && cl->spectator && cl->state == cs_spawned) {
          VectorCopy(o, ED_Vector(cl->edict, FIELD_ORIGIN));
          SV_LinkEdict(cl->edict, false);
        }
        break;
      }
      case clc_upload:
        if (!SV_ReadUpload(cl)) {
          BadRead(cl);
          return;
        }
        break;
      default:
        SV_ClientPrintf(cl, PRINT_HIGH, "%s", "SV_ReadClientMessage: unknown command char\n");
        SV_DropClient(cl);
        return;
    }
  }
}
