// Entity and player messages into the frame ring, and the frame ring into
// the picture of the world: player states go into the frame being parsed,
// entity lists (delta-coded against an earlier frame) into the frame of
// the incoming sequence, projectiles into the packet's list. Each rendered
// frame the last valid frame is interpolated into the render list, and
// after each server message its brush entities become the prediction
// world.
#include "client/cl_ents.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "client/cl_pred.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/host.h"
#include "net/delta.h"
#include "net/protocol.h"
#include "sim/cmodel.h"

// Indices of a few special models in the level's model list, set by CL_ClassifyModels. Each is -1
// while the level has no such model, so test the sign before using one as an array index.
int cl_playerindex = -1;
int cl_eyesindex = -1;
int cl_flagindex = -1, cl_spikeindex = -1, cl_rocketindex = -1, cl_grenadeindex = -1;
// MC_ class of each model index, zero for a model in none of the name lists. It decides gib
// filtering and monster blending.
int cl_modelclass[MAX_CL_MODELS] = {};
// Collision model of each inline brush model, by model index; null for other models, which
// therefore never become solid in CL_SetSolidEntities.
const cmodel_t* cl_cmodels[MAX_CL_MODELS] = {};

cl_rentity_t cl_visedicts[MAX_VISEDICTS];
// CL_EmitEntities sets this back to 0 at the start of each rendered frame; slots at or past the
// count hold leftovers.
int cl_numvisedicts = 0;
// Per-entity history, indexed by the entity number masked with U_LOWBITS. It outlives single
// messages, so UpdateEntityHistory must decide from the sequence whether an entry is still
// current.
cl_entity_t cl_entities[512];
// Hooks into the effects, camera and drawing code. Any of them may be null, so each call here
// tests its pointer first.
client_effects_t cl_effects;
playermove_t cl_pmove;
// How many entries at the front of cl_pmove.physents are the world and brush entities. Players are
// appended after them, and CL_RestoreSolidEntities drops the players by going back to this count.
int cl_numsolidents = 0;
predicted_player_t cl_predicted_players[MAX_CLIENTS];
// The demo times that multi-view blending runs between; a change of the newer one tells
// CL_InterpolateMvdPlayers that another demo frame has come.
double cl_mvd_newtime = 0, cl_mvd_oldtime = 0;

cvar_t cl_nolerp{"cl_nolerp", "0"};
cvar_t cl_lerp_monsters{"cl_lerp_monsters", "1"};
// 0 removes the glow of players; 2 removes it just for the player whose view is shown.
cvar_t r_powerupGlow{"r_powerupGlow", "1"};
cvar_t r_lightflicker{"r_lightflicker", "1"};
cvar_t r_rocketLight{"r_rocketLight", "1"};
// 0 draws no trail, 2 draws the grenade's smoke behind rockets, other values the rocket trail.
cvar_t r_rocketTrail{"r_rocketTrail", "1"};
cvar_t r_grenadeTrail{"r_grenadeTrail", "1"};
// 0 shows all bodies, 2 hides the player model during the whole of its death frames, and other
// values hide it just on the last frame of a death sequence.
cvar_t cl_deadbodyFilter{"cl_deadbodyFilter", "0"};
// 0 shows gibs, 2 shows them for cl_gibtime seconds with a fade over the last one, and other
// values hide them at once.
cvar_t cl_gibFilter{"cl_gibFilter", "0"};
cvar_t cl_gibtime{"cl_gibtime", "3"};
cvar_t cl_r2g{"cl_r2g", "0"};
cvar_t cl_predict_players{"cl_predict_players", "1"};
cvar_t cl_solid_players{"cl_solid_players", "1"};

namespace {

constexpr double BLEND_TIME = 0.1;         // frame blends and monster moves last 0.1 s
constexpr float TRAIL_RESTART = 128;       // a longer jump restarts the trail
constexpr double ROTATE_SPEED = 100;       // degrees per second of rotating models
// The replayed time goes into a command's msec, which is cast to uint8_t; 256 would wrap to 0.
constexpr int MAX_EXTRAPOLATE_MSEC = 255;
constexpr int DEATH_FIRST = 41, DEATH_LAST = 102;  // the player model's death frames
// In world units. A player who moved further than this between two demo frames jumps to the new
// place instead of gliding there.
constexpr float MVD_MAX_LERP_DISTANCE = 150;

// Frames of an entity, by the model's animation: the death sequences'
// last frames.
bool LastDeathFrame(int f) { return f == 49 || f == 60 || f == 69 || f == 84 || f == 93 || f == 102; }

// The map the prediction world was resolved against: the collision model's
// data lives on the hunk, so it is only used while that map stays loaded.
char cmodels_map[MAX_CL_QPATH] = {};
const cmodel_t* world_cmodel = nullptr;

// Interpolation between the two last valid frames (render time offset).
double lerp_offset = 0;

// Per player slot: frame blending history.
struct player_history_t {
  // Parse count of the message that last carried this player, -1 for none yet.
  int messagenum = -1;
  int frame = 0;
  int oldframe = 0;
  // Client time at which the frame changed; negative means there is nothing to blend from.
  double frame_start = -1;
};
player_history_t player_history[MAX_CLIENTS];

// Multi-view demos: numbered projectiles' two last positions, by number.
struct projectile_history_t {
  vec3_t origin[2] = {{0, 0, 0}, {0, 0, 0}};  // previous, newest
  // The positions are blended just when these two counts are consecutive.
  int frame[2] = {-1, -1};                     // parsecount of each
};
// A projectile's number is read as one byte, so 256 entries cover the whole range.
projectile_history_t projectile_history[256];

// Multi-view demos: players blended between demo frames.
struct mvd_player_t {
  // While this is set, the newest frame's state holds blended values and the true ones are kept
  // here.
  bool interpolated = false;
  vec3_t origin = {0, 0, 0};
  vec3_t angles = {0, 0, 0};
  vec3_t velocity = {0, 0, 0};
};
mvd_player_t mvd_players[MAX_CLIENTS];
// The demo time MvdSetup was last considered for, so that its work is done once per demo frame and
// not once per rendered frame.
double mvd_seen_newtime = -1;

// Handed to the entity parser as its source of baselines; a number outside the table gives null
// instead of a pointer past its end.
const entity_state_t* Baseline(int number, void*) {
  return number >= 0 && number < MAX_EDICTS ? &cl.baselines[number] : nullptr;
}

// The sequences to ask deltas against are forgotten until a full update.
void InvalidateDeltas() {
  // A validsequence of 0 also means there is no entity list to draw: CL_EmitEntities,
  // CL_MuzzleFlash and CL_SetSolidEntities all test it.
  cl.validsequence = 0;
  cl.delta_sequence = 0;
}

// Network origins count eighths of a unit: 100 becomes 12.5.
void UnpackOrigin(const entity_state_t& s, vec3_t out) {
  for (int i = 0; i < 3; ++i) out[i] = s.origin[i] * 0.125f;
}

// A full turn is 256 steps, so 64 becomes 90 degrees.
void UnpackAngles(const entity_state_t& s, vec3_t out) {
  for (int i = 0; i < 3; ++i) out[i] = s.angles[i] * (360.0f / 256.0f);
}

// Frame blends, monster moves and gib ages run on this clock, while CL_LerpFraction works on
// realtime. Times from the two must not be mixed.
double GameTime() { return cl_frametime.cltime; }

float Clamp01(double f) { return f < 0 ? 0.0f : f > 1 ? 1.0f : static_cast<float>(f); }

int ModelFlags(int modelindex) { return cl_effects.model_flags ? cl_effects.model_flags(modelindex) : 0; }

void DLight(int key, const vec3_t origin, float radius, float duration, int color) {
  if (cl_effects.dlight) cl_effects.dlight(key, origin, radius, duration, 0, color);
}

// The lights of the effect bits (players and entities alike).
void EffectLights(int key, int effects, const vec3_t origin) {
  // With flicker the radius changes at random between 200 and 231 on each call; without it the
  // radius stays at 210.
  const float radius = 200.0f + (r_lightflicker.value != 0 ? static_cast<float>(std::rand() & 31) : 10.0f);
  // Both bits together make purple, so this test has to come before those for a single colour.
  if ((effects & (EF_BLUE | EF_RED)) == (EF_BLUE | EF_RED)) {
    DLight(key, origin, radius, 0, DL_COLOR_PURPLE);
  } else if (effects & EF_BLUE) {
    DLight(key, origin, radius, 0, DL_COLOR_BLUE);
  } else if (effects & EF_RED) {
    DLight(key, origin, radius, 0, DL_COLOR_RED);
  } else if (effects & EF_BRIGHTLIGHT) {
    // The bright light sits 16 units above the origin and reaches 400 units further than the
    // others.
    vec3_t raised = {origin[0], origin[1], origin[2] + 16};
    DLight(key, raised, radius + 400, 0, DL_COLOR_WHITE);
  } else if (effects & EF_DIMLIGHT) {
    DLight(key, origin, radius, 0, DL_COLOR_WHITE);
  }
}

// The dead-body filter of the player model; true when the frame is hidden.
bool DeadBodyHidden(int modelindex, int frame) {
  if (modelindex != cl_playerindex || cl_deadbodyFilter.value == 0) return false;
  // The range covers frames 41 to 102, so the body is hidden while it is still falling too.
  if (cl_deadbodyFilter.value == 2) return frame >= DEATH_FIRST && frame <= DEATH_LAST;
  return LastDeathFrame(frame);
}

// Weight of the old frame while a frame change is recent.
void FrameBlend(double start, int oldframe, cl_rentity_t* ent) {
  if (start < 0) return;
  // The factor 10 is the inverse of BLEND_TIME, and the two have to change together. For a frame
  // change 0.03 s ago the old frame weighs 0.7; after 0.1 s the entity keeps its default of no
  // blend.
  float w = Clamp01(1 - (GameTime() - start) * 10);
  if (w > 0) {
    ent->oldframe = oldframe;
    ent->backlerp = w;
  }
}

// Draws the trail from where it last ended. Whatever next holds after the hook becomes the
// following segment's start; without a hook that is end itself, so no long segment builds up.
void Trail(int kind, int color, const vec3_t end, cl_entity_t* e) {
  vec3_t next;
  VectorCopy(end, next);
  if (cl_effects.trail) cl_effects.trail(kind, color, e->trail_origin, end, next);
  VectorCopy(next, e->trail_origin);
}

void LinkTrails(int number, int flags, const vec3_t origin, cl_entity_t* e) {
  // Rotation alone leaves no trail, so such models leave here without touching trail_origin.
  if (!(flags & ~MF_ROTATE)) return;
  // The distance is tested on each axis by itself. An entity that jumped, for example through a
  // teleporter, starts a new trail instead of drawing a line across the level.
  for (int i = 0; i < 3; ++i)
    if (std::fabs(e->trail_origin[i] - origin[i]) > TRAIL_RESTART) {
      VectorCopy(origin, e->trail_origin);
      break;
    }
  if (flags & MF_ROCKET) {
    // The start point follows the rocket even with trails off; otherwise switching them on would
    // draw one long segment from an old position.
    if (r_rocketTrail.value == 0) VectorCopy(origin, e->trail_origin);
    else Trail(r_rocketTrail.value == 2 ? TRAIL_GRENADE : TRAIL_ROCKET, 0, origin, e);
    // The light does not depend on the trail setting.
    if (r_rocketLight.value != 0) DLight(number, origin, 200, 0.1f, DL_COLOR_ROCKET);
  } else if (flags & MF_GRENADE) {
    if (r_grenadeTrail.value != 0) Trail(TRAIL_GRENADE, 0, origin, e);
    else VectorCopy(origin, e->trail_origin);
  } else if (flags & MF_GIB) {
    Trail(TRAIL_BLOOD, 0, origin, e);
  } else if (flags & MF_ZOMGIB) {
    Trail(TRAIL_SLIGHT_BLOOD, 0, origin, e);
  } else if (flags & MF_TRACER) {
    Trail(TRAIL_TRACER, 52, origin, e);
  } else if (flags & MF_TRACER2) {
    Trail(TRAIL_TRACER, 230, origin, e);
  } else if (flags & MF_TRACER3) {
    Trail(TRAIL_VOOR, 0, origin, e);
  }
}

// After each entity list: each entity's previous state is the one it had
// in the list just before, or its new state when it was not in that list.
void UpdateEntityHistory(const packet_entities_t& list) {
  // CL_ParsePacketEntities raises this counter just before the call, so an entity from the list
  // before this one has counter - 1.
  const int counter = cl.entity_update_count;
  const double now = GameTime();
  for (int i = 0; i < list.num_entities; ++i) {
    const entity_state_t& s = list.entities[i];
    cl_entity_t& e = cl_entities[s.number & U_LOWBITS];
    vec3_t origin;
    UnpackOrigin(s, origin);
    if (e.sequence == counter - 1) {
      if (s.frame != e.current.frame) {
        e.frame_start = now;
        e.oldframe = e.current.frame;
      }
      // Monsters get their own start times and start points, because CL_LinkPacketEntities moves
      // them over a fixed BLEND_TIME from the moment of change and not by the fraction between two
      // packets.
      if (cl_modelclass[s.modelindex] == MC_MONSTER) {
        if (std::memcmp(s.angles, e.current.angles, sizeof s.angles)) {
          e.angle_start = now;
          UnpackAngles(e.current, e.angle_from);
        }
        if (std::memcmp(s.origin, e.current.origin, sizeof s.origin)) {
          e.origin_start = now;
          VectorCopy(e.current_origin, e.origin_from);
        }
      }
      // This has to follow the comparisons above, which still need the old current state.
      e.previous = e.current;
      VectorCopy(e.current_origin, e.previous_origin);
    } else {
      // An entity that was absent from the last list gets its new state as its previous one too,
      // so it appears in place rather than sliding in from where it was last seen. Its blends, gib
      // age and trail start afresh.
      e.previous = s;
      VectorCopy(origin, e.previous_origin);
      VectorCopy(origin, e.trail_origin);
      e.frame_start = e.angle_start = e.origin_start = -1;
      e.gib_start = 0;
    }
    e.current = s;
    VectorCopy(origin, e.current_origin);
    e.sequence = counter;
  }
}

void PlayerFrameHistory(int slot, int frame) {
  player_history_t& h = player_history[slot];
  // A blend starts when the player was in the message just before this one and now has another
  // frame. With oldparsecount 10 and parsecount 11, a messagenum of 10 qualifies. A gap in the
  // updates cancels the blend, and a second update within the same message leaves its start alone.
  if (h.messagenum == cl.oldparsecount && h.messagenum != cl.parsecount && frame != h.frame) {
    h.frame_start = GameTime();
    h.oldframe = h.frame;
  } else if (h.messagenum != cl.oldparsecount && h.messagenum != cl.parsecount) {
    h.frame_start = -1;
  }
  h.frame = frame;
  h.messagenum = cl.parsecount;
}

// The saved pointer counts as good if the loaded map still has the saved name and looking it up
// yields the same model. The name test comes first, so CM_LoadMap is asked just for the map
// already loaded.
bool PredictionWorldValid() {
  return world_cmodel && CM_MapName()[0] && !std::strcmp(CM_MapName(), cmodels_map) &&
         CM_LoadMap(cmodels_map, true, nullptr, nullptr) == world_cmodel;
}

// A player's command replayed for msec milliseconds from its state.
void ExtrapolatePlayer(const player_state_t& state, int msec, vec3_t out) {
  pred_state_t from, to;
  CL_PredStateFromPlayer(state, &from);
  // Works on a copy, since the stored command must keep its own msec for later use.
  usercmd_t cmd = state.command;
  cmd.msec = static_cast<uint8_t>(msec > MAX_EXTRAPOLATE_MSEC ? MAX_EXTRAPOLATE_MSEC : msec);
  CL_PredictUsercmd(&from, &to, &cmd);
  VectorCopy(to.origin, out);
}

// The flag a player carries, behind and to the right of him.
void AddFlag(const cl_rentity_t& player, int skin) {
  // The index can be -1, so it is tested before it is used on model_present.
  if (cl_flagindex < 0 || !cl.model_present[cl_flagindex]) return;
  // The distance behind the player depends on his animation frame, so that the flag stays with the
  // body as it leans: 14 units normally, up to 26 at frame 31.
  float dist = 14;
  const int f = player.frame;
  if (f >= 29 && f <= 40) {
    if (f == 29 || f == 35 || f == 40) dist = 16;
    else if (f == 30 || f == 38) dist = 22;
    else if (f == 31) dist = 26;
    else if (f == 32) dist = 25;
    else if (f == 33 || f == 36 || f == 37) dist = 24;
    else if (f == 34 || f == 39) dist = 18;
  } else if (f >= 103 && f <= 106) {
    dist = 20;
  } else if (f >= 107 && f <= 118) {
    dist = 21;
  }
  vec3_t forward, right;
  AngleVectors(player.angles, forward, right, nullptr);
  cl_rentity_t flag;
  flag.modelindex = cl_flagindex;
  flag.skinnum = skin;
  flag.key = player.key;
  for (int i = 0; i < 3; ++i) flag.origin[i] = player.origin[i] - dist * forward[i] + 22 * right[i];
  flag.origin[2] -= 16;
  VectorCopy(player.angles, flag.angles);
  // Tilts the flag sideways from the player's own roll.
  flag.angles[ROLL] -= 45;
  CL_AddVisEntity(flag);
}

bool DeathFrame(int f) { return f >= DEATH_FIRST && f <= DEATH_LAST; }

// Prepares the blend between the two latest demo frames, in an order that matters: first the true
// positions go back into the previous frame, then newly set angles are applied, and only then are
// moves measured. Measuring earlier would start from blended positions.
void MvdSetup() {
  frame_t& newest = cl.frames[cl.parsecount & UPDATE_MASK];
  frame_t& prev = cl.frames[cl.oldparsecount & UPDATE_MASK];
  const int tracked = CL_CamLockedTarget();
  for (int j = 0; j < MAX_CLIENTS; ++j) {
    mvd_player_t& m = mvd_players[j];
    if (!m.interpolated) continue;
    // The blend wrote into what is now the previous frame: its true values back.
    VectorCopy(m.origin, prev.playerstate[j].origin);
    VectorCopy(m.angles, prev.playerstate[j].viewangles);
    m.interpolated = false;
  }
  for (int j = 0; j < MAX_CLIENTS; ++j) {
    // An angle set outright goes into both frames, so the blend has no turn to sweep through. For
    // the tracked player it comes from the client's view angles, which are first copied into the
    // newest state.
    if (!cl.setangle_marked[j]) continue;
    if (j == tracked) {
      VectorCopy(cl.viewangles, newest.playerstate[j].viewangles);
      VectorCopy(cl.viewangles, newest.playerstate[j].command.angles);
    }
    VectorCopy(newest.playerstate[j].viewangles, prev.playerstate[j].viewangles);
    cl.setangle_marked[j] = false;
  }
  const double dt = cl_mvd_newtime - cl_mvd_oldtime;
  for (int j = 0; j < MAX_CLIENTS; ++j) {
    const player_state_t& n = newest.playerstate[j];
    const player_state_t& p = prev.playerstate[j];
    // Both states must really come from the latest two messages, since the ring keeps old states
    // of players who were not sent. An oldparsecount of 0 means there is no earlier frame.
    if (n.messagenum != cl.parsecount || p.messagenum != cl.oldparsecount || !cl.oldparsecount) continue;
    if (j == tracked) continue;
    // A player who has just died is shown where he fell at once, without gliding into it.
    if (DeathFrame(n.frame) && !DeathFrame(p.frame)) continue;
    vec3_t move;
    VectorSubtract(n.origin, p.origin, move);
    if (VectorLength(move) > MVD_MAX_LERP_DISTANCE) continue;
    mvd_player_t& m = mvd_players[j];
    VectorCopy(n.origin, m.origin);
    VectorCopy(n.viewangles, m.angles);
    // Velocity is the move over the demo time: 10 units in 0.05 s give 200 per second. A span of 0
    // gives zero instead of a division by zero.
    VectorScale(move, dt > 0 ? static_cast<float>(1 / dt) : 0.0f, m.velocity);
    m.interpolated = true;
  }
}

}  // namespace

// ------------------------------------------------------------ variables

void CL_InitEnts() {
  for (cvar_t* v : {&cl_nolerp, &cl_lerp_monsters, &r_powerupGlow, &r_lightflicker, &r_rocketLight, &r_rocketTrail,
                    &r_grenadeTrail, &cl_deadbodyFilter, &cl_gibFilter, &cl_gibtime, &cl_r2g, &cl_predict_players,
                    &cl_solid_players})
    Cvar_Register(v);
  // The older spellings are tied to the registered names of the variables.
  Cmd_AddLegacyCommand("cl_predictPlayers", cl_predict_players.name);
  Cmd_AddLegacyCommand("cl_solidPlayers", cl_solid_players.name);
}

// Without a camera hook no player is tracked, which is -1.
int CL_CamLockedTarget() { return cl_effects.cam_locked_target ? cl_effects.cam_locked_target() : -1; }

// Stores a copy of ent. Callers in this file ignore the result, so when the list is full further
// entities are simply not drawn that frame.
bool CL_AddVisEntity(const cl_rentity_t& ent) {
  if (cl_numvisedicts >= MAX_VISEDICTS) return false;
  cl_visedicts[cl_numvisedicts++] = ent;
  return true;
}

// ------------------------------------------------------------ parsing

void CL_ParsePlayerinfo() {
  frame_t& frame = cl.frames[cl.parsecount & UPDATE_MASK];
  if (cls.mvdplayback) {
    mvd_playerinfo_t msg;
    Delta_ReadMvdPlayerInfo(&msg);
    // Leaves before msg.slot is used as an index, as a message cut short may not have filled it.
    if (msg_badread) return;
    // The previous demo frame's state, when it is recent enough to build on.
    player_state_t prev = cl.frames[cl.oldparsecount & UPDATE_MASK].playerstate[msg.slot];
    // Past UPDATE_MAX_AGE messages the ring slot may no longer stand for the old frame, so the new
    // state is then built without it.
    const bool recent = cl.parsecount - cl.oldparsecount <= UPDATE_MAX_AGE;
    player_state_t& state = frame.playerstate[msg.slot];
    Delta_ApplyMvdPlayerInfo(&msg, recent ? &prev : nullptr, cl_frametime.realtime, &state);
    state.messagenum = cl.parsecount;
    PlayerFrameHistory(msg.slot, state.frame);
    return;
  }
  playerinfo_msg_t msg;
  // A protocol of 0 means none was recorded, and the standard version is assumed.
  Delta_ReadPlayerInfo(&msg, cl.protocol ? cl.protocol : PROTOCOL_VERSION);
  if (msg_badread) return;
  player_state_t& state = frame.playerstate[msg.slot];
  pm_decode_t ext;
  ext.extensions = cl.extensions;
  ext.spectator = cl.players[msg.slot].spectator;
  Delta_DecodePlayerState(&msg, frame.senttime, cl_playerindex, ext, &state);
  // This stamp is what makes the state count: CL_LinkPlayers and CL_SetUpPlayerPrediction skip
  // players whose messagenum differs from the current parse count.
  state.messagenum = cl.parsecount;
  PlayerFrameHistory(msg.slot, state.frame);
}

// Decodes an entity list into the ring slot of the incoming sequence, either in full or as changes
// to an earlier slot's list. On success the list enters the entity history and can be drawn; on
// failure the slot is marked invalid, so later deltas refuse it as their reference.
void CL_ParsePacketEntities(bool delta) {
  const int newpacket = cls.netchan.incoming_sequence & UPDATE_MASK;
  frame_t& frame = cl.frames[newpacket];
  // The slot is reused from an older packet and may still carry that packet's mark.
  frame.invalid = false;
  const packet_entities_t* ref = nullptr;

  // A message that cannot be decoded is read to its end and dropped; the
  // client then asks for a full update.
  auto flush = [&]() {
    Delta_FlushEntityPacket();
    InvalidateDeltas();
    frame.invalid = true;
  };

  if (delta) {
    pe_reference_query_t q;
    q.from_byte = MSG_ReadByte();
    if (msg_badread) Host_Error("msg_badread in packetentities");
    q.incoming_sequence = cls.netchan.incoming_sequence;
    q.outgoing_sequence = cls.netchan.outgoing_sequence;
    // What was requested when this slot's command went out is compared with what the server says
    // it used; Delta_ReferenceSequence judges the two.
    q.requested_delta = frame.delta_sequence;
    q.previous_frame = cl.oldparsecount;
    q.mvd = cls.mvdplayback;
    int from = Delta_ReferenceSequence(q);
    // The sign is tested first, so a negative result is not used to pick a frame.
    if (from < 0 || cl.frames[from & UPDATE_MASK].invalid) {
      flush();
      return;
    }
    ref = &cl.frames[from & UPDATE_MASK].packet_entities;
  }

  // The old valid sequence has to be saved before it is overwritten: CL_LerpFraction interpolates
  // between the receive times of these two frames. The new values are set ahead of parsing, and
  // the failure paths below clear them again.
  cl.oldvalidsequence = cl.validsequence;
  cl.validsequence = cls.netchan.incoming_sequence;
  cl.delta_sequence = cl.validsequence;

  const int max = cls.mvdplayback ? MAX_MVD_PACKET_ENTITIES : MAX_PACKET_ENTITIES;
  pe_result_t r = Delta_ParsePacketEntities(ref, !delta, max, Baseline, nullptr, &frame.packet_entities);
  if (r == pe_result_t::flushed) {
    InvalidateDeltas();
    frame.invalid = true;
    return;
  }
  // The list is still entered into the history, but clearing the sequences means it is neither
  // drawn nor used as a reference.
  if (r == pe_result_t::ok_invalid) InvalidateDeltas();
  // Must come before UpdateEntityHistory, which recognises entities of the preceding list by this
  // counter less one.
  ++cl.entity_update_count;
  UpdateEntityHistory(frame.packet_entities);
  // The first list that gets this far completes the connection.
  if (cls.state == ca_onserver) CL_BecomeActive();
}

void CL_ParseProjectiles(bool numbered) {
  int count = MSG_ReadByte();
  for (int i = 0; i < count && !msg_badread; ++i) {
    projectile_t p;
    int num = numbered ? MSG_ReadByte() : 0;
    uint8_t bits[PROJECTILE_SIZE];
    // A projectile cut short is dropped whole, and those already read stay in the list.
    if (!MSG_ReadData(bits, PROJECTILE_SIZE)) return;
    Delta_UnpackProjectile(bits, &p);
    p.num = num;
    // Number 0 stands for a projectile without history, so it is drawn where it was last reported.
    if (numbered && cls.mvdplayback && num > 0) {
      projectile_history_t& h = projectile_history[num];
      // The positions shift once per message. If a number occurs twice in one message, the second
      // just replaces the newest position and the previous one survives.
      if (h.frame[1] != cl.parsecount) {
        VectorCopy(h.origin[1], h.origin[0]);
        h.frame[0] = h.frame[1];
      }
      VectorCopy(p.origin, h.origin[1]);
      h.frame[1] = cl.parsecount;
    }
    // Projectiles beyond the limit are dropped after they were read, so the rest of the message is
    // still parsed from the right place.
    if (cl.num_projectiles < MAX_PROJECTILES) cl.projectiles[cl.num_projectiles++] = p;
  }
}

// ------------------------------------------------------------ models

void CL_ClassifyModels() {
  // These lists hold bare names, without "progs/" and ".mdl", and are compared exactly.
  static const char* const GIBS[] = {"gib1",    "gib2",    "gib3",     "h_player", "h_demon", "h_dog",  "h_guard",
                                     "h_knight", "h_ogre", "h_shams",  "h_wizard", "h_zombie", "h_hellkn", "h_mega",
                                     "h_shal"};
  static const char* const NOMUZZLE[] = {"v_axe", "v_bio", "v_grap", "v_knife", "v_knife2", "v_medi", "v_span"};
  static const char* const MONSTERS[] = {"soldier", "dog",      "demon",    "ogre",    "shambler", "knight",
                                         "zombie",  "wizard",   "enforcer", "fish",    "hknight",  "shalrath",
                                         "tarbaby", "armabody", "armalegs", "grem",    "scor"};
  auto in = [](const char* name, auto& list) {
    for (const char* n : list)
      if (!std::strcmp(name, n)) return true;
    return false;
  };

  // Everything is reset first, because indices from the previous level would point at other models
  // in this one.
  cl_playerindex = cl_eyesindex = cl_flagindex = cl_spikeindex = cl_rocketindex = cl_grenadeindex = -1;
  std::memset(cl_modelclass, 0, sizeof cl_modelclass);
  // Index 0 means no model, and the list ends at the first empty name.
  for (int i = 1; i < MAX_CL_MODELS && cl.model_name[i][0]; ++i) {
    const char* name = cl.model_name[i];
    const size_t len = std::strlen(name);
    // The 10 is the length of "progs/" plus ".mdl"; shorter names could not hold both, and the
    // tail comparison would start in the wrong place.
    if (std::strncmp(name, "progs/", 6) || len < 10 || std::strcmp(name + len - 4, ".mdl")) continue;
    char base[MAX_CL_QPATH];
    // For "progs/spike.mdl", 15 characters long, the size is 6: the five letters of "spike" and
    // the terminator.
    Str_Copy(base, name + 6, len - 10 + 1);  // the part between "progs/" and ".mdl"
    if (!std::strcmp(base, "spike")) cl_spikeindex = i;
    else if (!std::strcmp(base, "player")) {
      cl_playerindex = i;
      // On this map, entities that use the player model are moved like monsters.
      if (!std::strcmp(mapname.string.c_str(), "hipend")) cl_modelclass[i] = MC_MONSTER;
    } else if (!std::strcmp(base, "eyes")) cl_eyesindex = i;
    else if (!std::strcmp(base, "flag")) cl_flagindex = i;
    else if (!std::strcmp(base, "missile")) cl_rocketindex = i;
    else if (!std::strcmp(base, "grenade")) cl_grenadeindex = i;
    else if (in(base, GIBS)) cl_modelclass[i] = MC_GIB;
    else if (in(base, NOMUZZLE)) cl_modelclass[i] = MC_NOMUZZLE;
    else if (in(base, MONSTERS)) cl_modelclass[i] = MC_MONSTER;
  }

  // The collision models of the level, for the prediction world.
  std::memset(cl_cmodels, 0, sizeof cl_cmodels);
  // Cleared before the early return, so that with no map loaded PredictionWorldValid says no.
  world_cmodel = nullptr;
  cmodels_map[0] = 0;
  if (!CM_MapName()[0]) return;
  Str_Copy(cmodels_map, CM_MapName());
  world_cmodel = CM_LoadMap(cmodels_map, true, nullptr, nullptr);
  for (int i = 1; i < MAX_CL_MODELS && cl.model_name[i][0]; ++i) {
    const char* name = cl.model_name[i];
    if (name[0] != '*') continue;
    // "*3" gives 3. Numbers outside 1 to CM_NumInlineModels() - 1 keep a null model and are not
    // solid.
    int n = std::atoi(name + 1);
    if (n >= 1 && n < CM_NumInlineModels()) cl_cmodels[i] = CM_InlineModel(name);
  }
}

// Drops all history kept across messages, so nothing of the former level is blended into the next.
// The physent counts go to zero along with the collision pointers they relied on.
void CL_ClearEntities() {
  for (cl_entity_t& e : cl_entities) e = cl_entity_t{};
  for (player_history_t& h : player_history) h = player_history_t{};
  for (projectile_history_t& h : projectile_history) h = projectile_history_t{};
  for (mvd_player_t& m : mvd_players) m = mvd_player_t{};
  for (predicted_player_t& p : cl_predicted_players) p = predicted_player_t{};
  // -1 differs from the 0 set below, so the first demo time counts as new.
  mvd_seen_newtime = -1;
  cl_mvd_newtime = cl_mvd_oldtime = 0;
  lerp_offset = 0;
  cl_numvisedicts = 0;
  std::memset(cl_cmodels, 0, sizeof cl_cmodels);
  world_cmodel = nullptr;
  cmodels_map[0] = 0;
  cl_pmove.numphysent = cl_numsolidents = 0;
  CL_ResetPrediction();
}

// ------------------------------------------------------------ muzzle flash

void CL_MuzzleFlash(int e) {
  // Numbers from 1 to MAX_CLIENTS are players, slot e - 1; others are looked up in the last valid
  // entity list, and one that is not there makes no flash.
  if (cl_muzzleflash.value == 0 || !cl.validsequence) return;
  vec3_t origin, angles;
  if (e >= 1 && e <= MAX_CLIENTS) {
    const int slot = e - 1;
    if (slot == cl.playernum) {
      // A value of 2 hides just the player's own flash.
      if (cl_muzzleflash.value == 2) return;
      // The own flash starts at the client's simulated position instead of the one last received.
      VectorCopy(cl.simorg, origin);
      VectorCopy(cl.simangles, angles);
    } else {
      const player_state_t& ps = cl.frames[cl.parsecount & UPDATE_MASK].playerstate[slot];
      VectorCopy(ps.origin, origin);
      VectorCopy(ps.viewangles, angles);
    }
  } else {
    const packet_entities_t& list = cl.frames[cl.validsequence & UPDATE_MASK].packet_entities;
    const entity_state_t* found = nullptr;
    for (int i = 0; i < list.num_entities && !found; ++i)
      if (list.entities[i].number == e) found = &list.entities[i];
    if (!found) return;
    UnpackOrigin(*found, origin);
    UnpackAngles(*found, angles);
  }
  vec3_t forward;
  AngleVectors(angles, forward, nullptr, nullptr);
  VectorMA(origin, 18, forward, origin);
  // The key is -e because the glow of the same entity is stored under e; sharing a key would mix
  // up the two lights. The hook is called directly as DLight passes 0 where 32 is needed.
  if (cl_effects.dlight)
    cl_effects.dlight(-e, origin, 200.0f + static_cast<float>(std::rand() & 31), 0.1f, 32, DL_COLOR_WHITE);
}

// ------------------------------------------------------------ interpolation

// The render time is kept between the receive times of the two last valid
// frames; the fraction says how far it is from the older to the newer.
float CL_LerpFraction() {
  if (cls.mvdplayback) return CL_MvdLerpFraction();
  if (cl_nolerp.value != 0) return 1;
  const double newer = cl.frames[cl.validsequence & UPDATE_MASK].receivedtime;
  const double older = cl.frames[cl.oldvalidsequence & UPDATE_MASK].receivedtime;
  const double now = cl_frametime.realtime;
  // With frames at 10.0 and 10.1, an offset of 0.1 and a time of 10.25, t would be 10.15, past the
  // newer frame; the offset grows to 0.15 and the fraction is 1. Once a frame from 10.2 has
  // arrived, a time of 10.27 gives t = 10.12 and a fraction of 0.2.
  double t = now - lerp_offset;
  if (t > newer) {
    lerp_offset = now - newer;
    t = newer;
  } else if (t < older) {
    lerp_offset = now - older;
    t = older;
  }
  // Equal times would divide by zero.
  if (newer == older) return 1;
  return Clamp01((t - older) / (newer - older));
}

float CL_MvdLerpFraction() {
  const double span = cl_mvd_newtime - cl_mvd_oldtime;
  // No span yet, so the newest state is shown. Otherwise, with times 20.0 and 20.1, a demo time of
  // 20.025 gives 0.25.
  if (span <= 0) return 1;
  return Clamp01((cls.demotime - cl_mvd_oldtime) / span);
}

// ------------------------------------------------------------ the render list

void CL_LinkPacketEntities() {
  const packet_entities_t& list = cl.frames[cl.validsequence & UPDATE_MASK].packet_entities;
  const float frac = CL_LerpFraction();
  const double now = GameTime();

  for (int pnum = 0; pnum < list.num_entities; ++pnum) {
    const entity_state_t& s = list.entities[pnum];
    cl_entity_t& e = cl_entities[s.number & U_LOWBITS];
    int modelindex = s.modelindex;

    // Lights and particles come before the model test, so an entity without a model can still
    // glow.
    if (s.effects && (modelindex != cl_playerindex || r_powerupGlow.value != 0))
      EffectLights(s.number, s.effects, e.current_origin);
    if ((s.effects & EF_BRIGHTFIELD) && cl_effects.entity_particles) cl_effects.entity_particles(e.current_origin);
    if (!modelindex) continue;
    if (DeadBodyHidden(modelindex, s.frame)) continue;

    cl_rentity_t ent;
    if (cl_modelclass[modelindex] == MC_GIB) {
      // The age counts from the first time the gib is linked, not from when it arrived. Zero means
      // not started, and the slot goes back to zero when it shows something else.
      if (!e.gib_start) e.gib_start = now;
      if (cl_gibFilter.value == 2) {
        const double age = now - e.gib_start;
        if (age > cl_gibtime.value) continue;
        // With cl_gibtime at 3, an age of 2.25 gives an alpha of 0.75, and past 3 the gib is
        // skipped.
        if (age > cl_gibtime.value - 1) {
          ent.flags |= RF_TRANSLUCENT;
          ent.alpha = static_cast<float>(cl_gibtime.value - age);
        }
      } else if (cl_gibFilter.value != 0) {
        continue;
      }
    } else {
      e.gib_start = 0;
    }

    if (!cl.model_present[modelindex]) Host_Error("CL_LinkPacketEntities: bad modelindex");
    // The swap happens before the flags are looked up, so trail and light are those of the grenade
    // model as well.
    if (cl_r2g.value != 0 && modelindex == cl_rocketindex && cl_grenadeindex >= 0) modelindex = cl_grenadeindex;
    ent.modelindex = modelindex;
    ent.key = s.number;
    // Only a player model with a valid player number takes that player's colours; anything else
    // gets 0.
    ent.colormap = s.colormap >= 1 && s.colormap <= MAX_CLIENTS && modelindex == cl_playerindex ? s.colormap : 0;
    ent.skinnum = s.skinnum;
    ent.frame = s.frame;
    FrameBlend(e.frame_start, e.oldframe, &ent);

    const int flags = ModelFlags(modelindex);
    const bool monster = cl_modelclass[modelindex] == MC_MONSTER && cl_lerp_monsters.value != 0;
    vec3_t cur_angles, old_angles;
    UnpackAngles(s, cur_angles);
    UnpackAngles(e.previous, old_angles);
    if (flags & MF_ROTATE) {
      ent.angles[PITCH] = ent.angles[ROLL] = 0;
      // The angle comes from the clock alone, so all rotating models turn in step.
      ent.angles[YAW] = anglemod(static_cast<float>(now * ROTATE_SPEED));
    } else if (monster) {
      // A negative start means no recent turn, which counts as a finished blend and shows the
      // current angles.
      const double f = e.angle_start < 0 ? 1 : (now - e.angle_start) / BLEND_TIME;
      for (int i = 0; i < 3; ++i)
        ent.angles[i] = f >= 1 ? cur_angles[i] : LerpAngle(e.angle_from[i], cur_angles[i], Clamp01(f));
    } else {
      for (int i = 0; i < 3; ++i) ent.angles[i] = LerpAngle(old_angles[i], cur_angles[i], frac);
    }

    if (monster) {
      const double f = e.origin_start < 0 ? 1 : (now - e.origin_start) / BLEND_TIME;
      const float w = Clamp01(f);
      for (int i = 0; i < 3; ++i) ent.origin[i] = e.origin_from[i] + w * (e.current_origin[i] - e.origin_from[i]);
      // Takes the exact target once the move is over, free of rounding.
      if (f >= 1) VectorCopy(e.current_origin, ent.origin);
    } else {
      for (int i = 0; i < 3; ++i)
        ent.origin[i] = e.previous_origin[i] + frac * (e.current_origin[i] - e.previous_origin[i]);
    }

    // Uses the interpolated origin, so the trail ends at the drawn model and not at the last
    // received position.
    LinkTrails(s.number, flags, ent.origin, &e);
    CL_AddVisEntity(ent);
  }
}

// The time other players are shown at: 0.02 s less than the latency behind now, but not in the
// future. A latency of 0.1 gives now - 0.08; one of 0.01 gives now.
double CL_PlayTime() {
  const double now = cl_frametime.realtime;
  const double late = now - cl.latency + 0.02;
  return late < now ? late : now;
}

void CL_LinkPlayers() {
  const double playtime = CL_PlayTime();
  frame_t& frame = cl.frames[cl.parsecount & UPDATE_MASK];
  const int tracked = CL_CamLockedTarget();
  const int viewed = tracked >= 0 ? tracked : cl.playernum;

  for (int j = 0; j < MAX_CLIENTS; ++j) {
    const player_state_t& state = frame.playerstate[j];
    if (state.messagenum != cl.parsecount) continue;

    // The viewed player's light follows cl.simorg so that it moves with the view. This comes
    // before the own player is skipped below, so he still casts a glow.
    if (state.effects && r_powerupGlow.value != 0 && !(r_powerupGlow.value == 2 && j == viewed))
      EffectLights(j + 1, state.effects, j == viewed ? cl.simorg : state.origin);

    if (!state.modelindex) continue;
    if (j == cl.playernum) continue;  // the view weapon stands in for the own player
    if (j == tracked && cl_effects.hide_tracked && cl_effects.hide_tracked(j)) continue;
    if (DeadBodyHidden(state.modelindex, state.frame)) continue;
    if (!cl.model_present[state.modelindex]) Host_Error("CL_LinkPlayers: bad modelindex");

    cl_rentity_t ent;
    ent.modelindex = state.modelindex;
    ent.key = j + 1;
    ent.skinnum = state.skinnum;
    ent.frame = state.frame;
    ent.colormap = j + 1;
    ent.flags = RF_PLAYERMODEL;
    FrameBlend(player_history[j].frame_start, player_history[j].oldframe, &ent);

    // The body leans a third of the view pitch the other way: looking 30 degrees down gives -10.
    ent.angles[PITCH] = -state.viewangles[PITCH] / 3;
    ent.angles[YAW] = state.viewangles[YAW];
    ent.angles[ROLL] =
        cl_effects.calc_roll ? 4 * cl_effects.calc_roll(state.viewangles, state.velocity) : 0.0f;

    const double msec = (playtime - state.state_time) * 1000;
    if (msec < 1 || cl_predict_players.value == 0) {
      VectorCopy(state.origin, ent.origin);
    } else {
      // Other players are made solid for the replay, but not this one, who would otherwise collide
      // with his own box. The restore afterwards keeps the next player's replay from seeing this
      // set.
      CL_SetSolidPlayers(j);
      ExtrapolatePlayer(state, static_cast<int>(msec > MAX_EXTRAPOLATE_MSEC ? MAX_EXTRAPOLATE_MSEC : msec),
                        ent.origin);
      CL_RestoreSolidEntities();
    }

    if (state.effects & EF_FLAG1) AddFlag(ent, 0);
    else if (state.effects & EF_FLAG2) AddFlag(ent, 1);
    CL_AddVisEntity(ent);
  }
}

void CL_LinkProjectiles() {
  if (cl_spikeindex < 0 || !cl.model_present[cl_spikeindex]) return;
  const float frac = cls.mvdplayback ? CL_MvdLerpFraction() : 1;
  for (int i = 0; i < cl.num_projectiles; ++i) {
    const projectile_t& p = cl.projectiles[i];
    cl_rentity_t ent;
    ent.modelindex = cl_spikeindex;
    VectorCopy(p.origin, ent.origin);
    ent.angles[PITCH] = p.angles[PITCH];
    ent.angles[YAW] = p.angles[YAW];
    if (cls.mvdplayback && p.num > 0) {
      const projectile_history_t& h = projectile_history[p.num];
      // Blending needs positions from this message and the one right before it. A number that was
      // missing in between may belong to another projectile, which would seem to fly across the
      // gap.
      if (h.frame[1] == cl.parsecount && h.frame[0] == h.frame[1] - 1)
        for (int k = 0; k < 3; ++k) ent.origin[k] = h.origin[0][k] + frac * (h.origin[1][k] - h.origin[0][k]);
    }
    CL_AddVisEntity(ent);
  }
}

void CL_EmitEntities() {
  // Cleared before any return, so an inactive client draws nothing left over.
  cl_numvisedicts = 0;
  if (cls.state != ca_active) return;
  // In this mode the hook supplies the entities in place of the frame ring.
  if (cls.xn) {
    if (cl_effects.xn_link_entities) cl_effects.xn_link_entities();
  } else {
    if (!cl.validsequence) return;
    CL_LinkPlayers();
    CL_LinkPacketEntities();
    CL_LinkProjectiles();
  }
  if (cl_effects.link_temp) cl_effects.link_temp();
}

// ------------------------------------------------------------ multi-view demos

void CL_InterpolateMvdPlayers() {
  if (!cls.mvdplayback) return;
  // Playback sends no commands, so the outgoing sequence is derived from the demo's parse count
  // instead.
  cls.netchan.outgoing_sequence = Netchan_NextSequence(cl.parsecount);
  // The time is noted even when no list is valid, so setup for that demo frame is not tried again
  // later.
  if (cl_mvd_newtime != mvd_seen_newtime) {
    mvd_seen_newtime = cl_mvd_newtime;
    if (cl.validsequence) MvdSetup();
  }
  if (!cl.validsequence || cl_mvd_newtime <= cl_mvd_oldtime) return;
  const float f = CL_MvdLerpFraction();
  frame_t& newest = cl.frames[cl.parsecount & UPDATE_MASK];
  const frame_t& prev = cl.frames[cl.oldparsecount & UPDATE_MASK];
  for (int j = 0; j < MAX_CLIENTS; ++j) {
    const mvd_player_t& m = mvd_players[j];
    if (!m.interpolated) continue;
    player_state_t& n = newest.playerstate[j];
    const player_state_t& p = prev.playerstate[j];
    // Blends from the previous frame to the saved true values, not to the newest state, which this
    // loop overwrites on each rendered frame. From 0 to 40, fractions 0.25 and 0.5 give 10 and 20;
    // blending towards the overwritten value would fall short.
    for (int k = 0; k < 3; ++k) {
      n.viewangles[k] = LerpAngle(p.viewangles[k], m.angles[k], f);
      n.origin[k] = p.origin[k] + f * (m.origin[k] - p.origin[k]);
      n.velocity[k] = p.velocity[k] + f * (m.velocity[k] - p.velocity[k]);
    }
  }
}

// ------------------------------------------------------------ prediction world

void CL_SetSolidEntities() {
  // The counts go to zero first, so without a valid map there is nothing to collide with and
  // CL_SetSolidPlayers adds no one.
  cl_pmove.numphysent = cl_numsolidents = 0;
  if (!PredictionWorldValid()) return;
  // Entry 0 is the world, and brush entities follow from 1.
  physent_t& world = cl_pmove.physents[0];
  world = physent_t{};
  world.model = world_cmodel;
  int n = 1;
  if (cl.validsequence) {
    const packet_entities_t& list = cl.frames[cl.validsequence & UPDATE_MASK].packet_entities;
    for (int i = 0; i < list.num_entities && n < MAX_PHYSENTS; ++i) {
      const entity_state_t& s = list.entities[i];
      const cmodel_t* model = cl_cmodels[s.modelindex];
      if (!s.modelindex || !model) continue;
      physent_t& pe = cl_pmove.physents[n++];
      pe = physent_t{};
      UnpackOrigin(s, pe.origin);
      pe.model = model;
      pe.info = s.number;
    }
  }
  cl_pmove.numphysent = cl_numsolidents = n;
}

void CL_SetUpPlayerPrediction(bool dopred) {
  const double playtime = CL_PlayTime();
  const frame_t& frame = cl.frames[cl.parsecount & UPDATE_MASK];
  // The outgoing sequence is the next to be sent, so the latest command is one before it.
  const int newest = cls.netchan.outgoing_sequence - 1;
  for (int j = 0; j < MAX_CLIENTS; ++j) {
    predicted_player_t& pp = cl_predicted_players[j];
    pp.active = false;
    const player_state_t& state = frame.playerstate[j];
    if (state.messagenum != cl.parsecount || !state.modelindex) continue;
    pp.active = true;
    pp.flags = state.flags;
    if (j == cl.playernum) {
      // The ring slot may hold an older prediction; its recorded sequence must match, or the
      // received origin is used.
      const bool predicted = cl_pred.frame_sequence[newest & UPDATE_MASK] == newest;
      VectorCopy(predicted ? cl_pred.frames[newest & UPDATE_MASK].origin : state.origin, pp.origin);
      continue;
    }
    // Half the elapsed time in milliseconds: 0.1 s gives 50, where CL_LinkPlayers would replay
    // 100. The solid position thus lies between the received and the drawn one.
    const double msec = (playtime - state.state_time) * 500;
    if (msec < 1 || cl_predict_players.value == 0 || !dopred || cls.mvdplayback) {
      VectorCopy(state.origin, pp.origin);
    } else {
      ExtrapolatePlayer(state, static_cast<int>(msec > MAX_EXTRAPOLATE_MSEC ? MAX_EXTRAPOLATE_MSEC : msec),
                        pp.origin);
    }
  }
}

void CL_SetSolidPlayers(int except) {
  // Requires CL_SetSolidEntities to have built the world, and uses the positions from
  // CL_SetUpPlayerPrediction.
  if (cl_solid_players.value == 0 || !cl_numsolidents) return;
  static const vec3_t box_mins = {-16, -16, -24};
  static const vec3_t box_maxs = {16, 16, 32};
  for (int j = 0; j < MAX_CLIENTS && cl_pmove.numphysent < MAX_PHYSENTS; ++j) {
    const predicted_player_t& pp = cl_predicted_players[j];
    // Dead players do not block, and the excepted one must not block himself.
    if (!pp.active || j == except || (pp.flags & PF_DEAD)) continue;
    physent_t& pe = cl_pmove.physents[cl_pmove.numphysent++];
    pe = physent_t{};
    VectorCopy(pp.origin, pe.origin);
    VectorCopy(box_mins, pe.mins);
    VectorCopy(box_maxs, pe.maxs);
    // Player numbers start at 1, in line with the entity keys used for drawing.
    pe.info = j + 1;
  }
}

// Shortens the list back to the world and brush entities; their entries were not touched, so
// nothing needs rebuilding.
void CL_RestoreSolidEntities() { cl_pmove.numphysent = cl_numsolidents; }
