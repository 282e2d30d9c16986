// The builtins that reach the game server (see sv_builtins.h).
//
// Everything a program hands over is checked before it reaches the level:
// entity values through PR_CheckEdict, string references through
// PR_GetString, client arguments by number (1..32), message destinations,
// multicast kinds and light styles by range. Program text reaches prints
// only as an argument, never as a format.
//
// Invariants:
//  1. Names in the precache lists and light-style texts never point into a
//     buffer the program can change or free: a program string is used in
//     place; engine text (temporary or zone strings) is copied to the
//     level's hunk, light styles to a buffer per style.
//  2. A write to a server buffer that does not take overflow either fits or
//     is a run-time error; it never reaches the buffer's fatal overflow.
//  3. The xn staging buffer holds only whole values; what it has not
//     translated waits for the next write of the same tic.
#include "server/sv_builtins.h"

#include <cmath>
#include <cstring>

#include "core/cmd.h"
#include "core/common.h"
#include "core/host.h"
#include "core/hunk.h"
#include "net/net.h"
#include "net/protocol.h"
#include "progs/pr_cmds.h"

// Gives game programs their way into the running level: moving and tracing entities, precaching,
// sounds, prints, client data and raw protocol messages. The program machine calls a builtin by
// its number in SERVER_BUILTINS; the builtin reads its arguments from the program's globals, acts
// on sv or svs, and leaves its result in the return slot. Message writes meet in Write, which
// either appends to a server or client buffer or, for the older layout, passes the bytes through a
// translator. Small per-level state sits behind Level(), which resets itself when the spawn count
// changes. Work owned by other server code goes through these hooks, which may be null.
sv_builtin_hooks_t sv_builtin_hooks;

namespace {

constexpr int XN_STAGING_SIZE = 1024;
constexpr int SPRINT_BUFFER = 256;    // client_t::sprint_buf
constexpr int STUFFCMD_LIMIT = 254;   // client_t::stufftext_buf holds this many characters
constexpr int LIGHTSTYLE_TEXT = 256;  // longer styles are cut
// Seconds for which PF_checkclient keeps its chosen client and that client's visibility row before
// it picks again.
constexpr double CHECKCLIENT_INTERVAL = 0.1;
constexpr double DEG_TO_RAD = M_PI_D / 180.0;

// State of the current level, reset when a new level has been spawned.
struct level_state_t {
  // No level has this count at first, so the first call of Level() also takes the reset path.
  int spawncount = -1;
  int checkclient = 0;  // 1..32; 0 before the first check
  double checktime = 0;
  // What the chosen client could see at checktime. It is not refreshed as the client moves, only
  // when the next client is picked.
  uint8_t checkpvs[CM_ALLVIS_BYTES];
  bool sprint_pickup[MAX_CLIENTS];  // xn pick-up lines go out at level 0
  uint8_t xn_stage[XN_STAGING_SIZE];
  int xn_len;
  // Set by a message that cannot be translated or does not fit. Later writes are then dropped
  // until SV_ResetXnStaging or a new level clears it.
  bool xn_failed;
};
level_state_t level;
char lightstyle_text[MAX_LIGHTSTYLES][LIGHTSTYLE_TEXT];

level_state_t& Level() {
  // The reset happens on first use in a new level rather than at level start, so code here must
  // reach this state through Level() and not through the variable.
  if (level.spawncount != svs.spawncount) {
    level = level_state_t{};
    level.spawncount = svs.spawncount;
  }
  return level;
}

int ArgWhole(int i) { return PR_FloatToInt(PF_ArgFloat(i)); }
int FieldWhole(edict_t* e, int field) { return PR_FloatToInt(ED_Float(e, field)); }

// The client slot of an entity value, null for any entity that is not one
// of 1..32 (a bad value is a run-time error).
client_t* ClientOf(int32_t value) {
  int n = NUM_FOR_EDICT(PR_CheckEdict(value));
  if (n < 1 || n > MAX_CLIENTS) return nullptr;
  // Entity 0 is the world, so entity 1 belongs to slot 0 and entity 32 to slot 31.
  return &svs.clients[n - 1];
}

// Invariant 2.
void AppendChecked(sizebuf_t* buf, const uint8_t* data, int len) {
  // The sum is taken in 64 bits so that it cannot wrap. With maxsize 1000 and cursize 980, 30 more
  // bytes are a run-time error unless the buffer allows overflow; then SZ_Write deals with it. A
  // piece larger than the whole buffer is an error in both cases.
  if (static_cast<int64_t>(buf->cursize) + len > buf->maxsize && (!buf->allowoverflow || len > buf->maxsize))
    PR_RunError("PF_Write_*: message buffer full (%i + %i bytes)", buf->cursize, len);
  SZ_Write(buf, data, len);
}

void SetTraceGlobals(const trace_t& t) {
  PR_GlobalFloat(GLOBAL_TRACE_ALLSOLID) = static_cast<float>(t.allsolid);
  PR_GlobalFloat(GLOBAL_TRACE_STARTSOLID) = static_cast<float>(t.startsolid);
  PR_GlobalFloat(GLOBAL_TRACE_FRACTION) = t.fraction;
  PR_GlobalFloat(GLOBAL_TRACE_INWATER) = static_cast<float>(t.inwater);
  PR_GlobalFloat(GLOBAL_TRACE_INOPEN) = static_cast<float>(t.inopen);
  VectorCopy(t.endpos, PR_GlobalVector(GLOBAL_TRACE_ENDPOS));
  VectorCopy(t.plane.normal, PR_GlobalVector(GLOBAL_TRACE_PLANE_NORMAL));
  PR_GlobalFloat(GLOBAL_TRACE_PLANE_DIST) = t.plane.dist;
  // A trace that met no entity stores 0, the world, so the program reads a valid entity either
  // way.
  PR_GlobalInt(GLOBAL_TRACE_ENT) = t.ent ? ED_ToProg(t.ent) : 0;
}

// Writes the box and its derived size together, then links the entity again, because its place in
// the area lists depends on the box. Callers rely on this link and do not make their own.
void SetMinMaxSize(edict_t* e, const float* mins, const float* maxs) {
  for (int i = 0; i < 3; ++i) {
    ED_Vector(e, FIELD_MINS)[i] = mins[i];
    ED_Vector(e, FIELD_MAXS)[i] = maxs[i];
    ED_Vector(e, FIELD_SIZE)[i] = maxs[i] - mins[i];
  }
  SV_LinkEdict(e, false);
}

// ------------------------------------------------------------ entities in the world

void PF_setorigin() {
  edict_t* e = PF_ArgEdict(0);
  VectorCopy(PF_ArgVector(1), ED_Vector(e, FIELD_ORIGIN));
  SV_LinkEdict(e, false);
}

void PF_setsize() {
  edict_t* e = PF_ArgEdict(0);
  vec3_t mins, maxs;
  VectorCopy(PF_ArgVector(1), mins);
  VectorCopy(PF_ArgVector(2), maxs);
  SetMinMaxSize(e, mins, maxs);
}

// Finds the model by name in the precache list and stores both the name reference and the index.
// Names starting with '*' take their size from the map. For other names the size is set only under
// the older layout; otherwise the entity is neither sized nor linked here, and the program has to
// call setsize.
void PF_setmodel() {
  edict_t* e = PF_ArgEdict(0);
  string_t ref = PF_ArgInt(1);
  const char* m = PR_GetString(ref);
  int i = 0;
  while (i < MAX_MODELS && sv.model_precache[i] && std::strcmp(sv.model_precache[i], m) != 0) ++i;
  // The list has no gaps, so the search may stop at the first null entry. Reaching one, or the
  // end, means the model was not precached.
  if (i == MAX_MODELS || !sv.model_precache[i]) PR_RunError("PF_setmodel: no precache: %s\n", m);
  ED_Int(e, FIELD_MODEL) = ref;
  ED_Float(e, FIELD_MODELINDEX) = static_cast<float>(i);

  if (m[0] == '*') {
    // A name precached by the program that the map has no model for keeps
    // the entity's size.
    if (const cmodel_t* mod = sv.models[i]) SetMinMaxSize(e, mod->mins, mod->maxs);
    else SV_LinkEdict(e, false);
    return;
  }
  if (!pr_xn_layout) return;
  // Older programs expect the engine to size their models.
  static constexpr vec3_t BARREL_MINS = {0, 0, 0}, BARREL_MAXS = {32, 32, 64};
  static constexpr vec3_t MODEL_MINS = {-16, -16, -16}, MODEL_MAXS = {16, 16, 16};
  bool barrel = std::strcmp(m, "maps/b_explob.bsp") == 0;
  SetMinMaxSize(e, barrel ? BARREL_MINS : MODEL_MINS, barrel ? BARREL_MAXS : MODEL_MAXS);
}

// type_arg is the index of the argument holding the move type, and the entity to ignore follows
// it. That is 2 and 3 for traceline, 4 and 5 for tracebox.
void Trace(const float* start, const float* mins, const float* maxs, const float* end, int type_arg) {
  int type = ArgWhole(type_arg);
  edict_t* ignore = PF_ArgEdict(type_arg + 1);
  SetTraceGlobals(SV_Move(start, mins, maxs, end, type, ignore));
}

void PF_traceline() { Trace(PF_ArgVector(0), vec3_origin, vec3_origin, PF_ArgVector(1), 2); }

void PF_tracebox() { Trace(PF_ArgVector(0), PF_ArgVector(1), PF_ArgVector(2), PF_ArgVector(3), 4); }

// Drops self by at most 256 units. From z 100 the trace ends at z -156; a hit at fraction 0.5 puts
// the origin at z -28.
void PF_droptofloor() {
  edict_t* ent = PF_SelfEdict();
  vec3_t end;
  VectorCopy(ED_Vector(ent, FIELD_ORIGIN), end);
  end[2] -= 256;
  trace_t t = SV_Move(ED_Vector(ent, FIELD_ORIGIN), ED_Vector(ent, FIELD_MINS), ED_Vector(ent, FIELD_MAXS), end,
                      MOVE_NORMAL, ent);
  // Fraction 1 means no floor within reach and allsolid means the entity is stuck. Both return 0
  // and leave the entity where it was.
  if (t.fraction == 1 || t.allsolid) {
    PF_ReturnFloat(0);
    return;
  }
  VectorCopy(t.endpos, ED_Vector(ent, FIELD_ORIGIN));
  SV_LinkEdict(ent, false);
  // Flags are kept in a float field, so they go through an integer to set one bit without losing
  // the others.
  ED_Float(ent, FIELD_FLAGS) = static_cast<float>(FieldWhole(ent, FIELD_FLAGS) | FL_ONGROUND);
  ED_Int(ent, FIELD_GROUNDENTITY) = ED_ToProg(t.ent ? t.ent : EDICT_NUM(0));
  PF_ReturnFloat(1);
}

void PF_checkbottom() { PF_ReturnFloat(SV_CheckBottom(PF_ArgEdict(0)) ? 1 : 0); }

void PF_pointcontents() { PF_ReturnFloat(static_cast<float>(SV_PointContents(PF_ArgVector(0)))); }

// Moves self by dist along yaw, given in degrees: yaw 90 and dist 16 give a step of about (0, 16,
// 0). An entity that is not on the ground, flying or swimming returns 0 without trying.
void PF_walkmove() {
  edict_t* ent = PF_SelfEdict();
  float yaw = PF_ArgFloat(0), dist = PF_ArgFloat(1);
  if (!(FieldWhole(ent, FIELD_FLAGS) & (FL_ONGROUND | FL_FLY | FL_SWIM))) {
    PF_ReturnFloat(0);
    return;
  }
  double rad = yaw * DEG_TO_RAD;
  vec3_t move = {static_cast<float>(std::cos(rad) * dist), static_cast<float>(std::sin(rad) * dist), 0};
  // Touch functions run by the move change self and the current function.
  dfunction_t* oldf = pr_xfunction;
  int32_t oldself = PR_GlobalInt(GLOBAL_SELF);
  bool moved = SV_movestep(ent, move, true);
  pr_xfunction = oldf;
  PR_GlobalInt(GLOBAL_SELF) = oldself;
  PF_ReturnFloat(moved ? 1 : 0);
}

// Returns a chain of entities whose box centre lies within rad of org, linked through their chain
// field and ended by the world. The area query collects candidates by box, and the loop then
// measures the true distance. A second call rewrites the chain fields, so a program must finish
// walking one chain before it asks for another.
void PF_findradius() {
  const float* org = PF_ArgVector(0);
  float rad = PF_ArgFloat(1);
  vec3_t mins, maxs;
  for (int i = 0; i < 3; ++i) {
    // The query box is one unit wider than the radius, so that candidates at the very edge are not
    // lost. Radius 100 searches 101 units each way.
    mins[i] = org[i] - (rad + 1);
    maxs[i] = org[i] + (rad + 1);
  }
  static edict_t* list[MAX_AREA_EDICTS];
  int n = SV_AreaEdicts(mins, maxs, list, MAX_AREA_EDICTS, AREA_SOLID);
  // The second query appends after the first and gets only the room that is left, so both share
  // one list.
  n += SV_AreaEdicts(mins, maxs, list + n, MAX_AREA_EDICTS - n, AREA_TRIGGERS);
  edict_t* chain = EDICT_NUM(0);
  for (int k = 0; k < n; ++k) {
    edict_t* e = list[k];
    if (ED_Float(e, FIELD_SOLID) == 0) continue;  // SOLID_NOT
    vec3_t d;
    for (int i = 0; i < 3; ++i)
      d[i] = org[i] - (ED_Vector(e, FIELD_ORIGIN)[i] + (ED_Vector(e, FIELD_MINS)[i] + ED_Vector(e, FIELD_MAXS)[i]) * 0.5f);
    if (DotProduct(d, d) > rad * rad) continue;
    // Each hit is put in front of the chain, so the last one found is returned as its head.
    ED_Int(e, FIELD_CHAIN) = ED_ToProg(chain);
    chain = e;
  }
  PF_ReturnEdict(chain);
}

void PF_checkclient() {
  level_state_t& l = Level();
  if (sv.time - l.checktime >= CHECKCLIENT_INTERVAL) {
    // The next living, targetable client after the last one.
    int start = l.checkclient < 1 ? 1 : l.checkclient;
    int i = start;
    edict_t* ent;
    for (;;) {
      // Slots are taken in turn and wrap from 32 to 1. With a last client of 3 the search tries 4
      // first.
      i = i == MAX_CLIENTS ? 1 : i + 1;
      ent = EDICT_NUM(i);
      // Back at the start nobody else qualified, so the old client is kept without being tested.
      // The health check further down covers the case that it is dead or gone.
      if (i == start) break;
      if (!ent->inuse || ED_Float(ent, FIELD_HEALTH) <= 0 || (FieldWhole(ent, FIELD_FLAGS) & FL_NOTARGET)) continue;
      break;
    }
    l.checkclient = i;
    l.checktime = sv.time;
    vec3_t eye;
    VectorAdd(ED_Vector(ent, FIELD_ORIGIN), ED_Vector(ent, FIELD_VIEW_OFS), eye);
    int rowbytes = CM_RowBytes() < CM_ALLVIS_BYTES ? CM_RowBytes() : CM_ALLVIS_BYTES;
    std::memcpy(l.checkpvs, CM_LeafPVS(CM_PointInLeaf(eye)), static_cast<size_t>(rowbytes));
  }
  edict_t* check = EDICT_NUM(l.checkclient);
  edict_t* self = PF_SelfEdict();
  // This runs on calls that reuse the earlier choice too, since the client may have died or left
  // within the interval.
  if (!check->inuse || ED_Float(check, FIELD_HEALTH) <= 0) {
    PF_ReturnEdict(EDICT_NUM(0));
    return;
  }
  vec3_t view;
  VectorAdd(ED_Vector(self, FIELD_ORIGIN), ED_Vector(self, FIELD_VIEW_OFS), view);
  // Visibility rows have no bit for leaf 0, so bit 0 stands for leaf 1. Leaf 10 becomes 9, which
  // is byte 1, bit 1; leaf 0 becomes -1 and counts as not seen.
  int leaf = CM_Leafnum(CM_PointInLeaf(view)) - 1;
  bool seen = leaf >= 0 && (l.checkpvs[leaf >> 3] & (1 << (leaf & 7)));
  PF_ReturnEdict(seen ? check : EDICT_NUM(0));
}

// Turns an entity into a fixed one that clients draw by themselves. Its look is written to the
// signon data, and the entity is freed last because the writes read its fields.
void PF_makestatic() {
  edict_t* e = PF_ArgEdict(0);
  sizebuf_t* s = &sv.signon;
  MSG_WriteByte(s, svc_spawnstatic);
  MSG_WriteByte(s, SV_ModelIndex(PR_GetString(ED_Int(e, FIELD_MODEL))));
  MSG_WriteByte(s, FieldWhole(e, FIELD_FRAME));
  MSG_WriteByte(s, FieldWhole(e, FIELD_COLORMAP));
  MSG_WriteByte(s, FieldWhole(e, FIELD_SKIN));
  for (int i = 0; i < 3; ++i) {
    MSG_WriteCoord(s, ED_Vector(e, FIELD_ORIGIN)[i]);
    MSG_WriteAngle(s, ED_Vector(e, FIELD_ANGLES)[i]);
  }
  ED_Free(e);
}

// ------------------------------------------------------------ precaching

// The name as the precache list keeps it (invariant 1).
const char* LevelName(string_t ref, const char* text) {
  // A reference of 0 or more points into the program's own strings and can be kept as it is. A
  // negative one stands for engine text, which is copied with its terminator.
  if (ref >= 0) return text;
  size_t len = std::strlen(text);
  auto* copy = static_cast<char*>(Hunk_Alloc(static_cast<int>(len + 1), "precache"));
  std::memcpy(copy, text, len + 1);
  return copy;
}

// Adds the name given in argument 0 to a list, or does nothing when it is there already. Entries
// start at 1, which leaves index 0 free, and fill the first null slot, which keeps the list
// without gaps as the searches here expect.
void Precache(const char** list, int size, const char* overflow) {
  if (sv.state != ss_loading) PR_RunError("PF_Precache_*: Precache can only be done in spawn functions");
  string_t ref = PF_ArgInt(0);
  const char* s = PR_GetString(ref);
  // Set before the search because the function can leave from several places, and the program gets
  // its own string back from each of them.
  PF_ReturnInt(ref);
  if (static_cast<unsigned char>(s[0]) <= ' ') PR_RunError("Bad string");
  for (int i = 1; i < size; ++i) {
    if (!list[i]) {
      list[i] = LevelName(ref, s);
      return;
    }
    if (std::strcmp(list[i], s) == 0) return;
  }
  PR_RunError("%s", overflow);
}

void PF_precache_sound() { Precache(sv.sound_precache, MAX_SOUNDS, "PF_precache_sound: overflow"); }
void PF_precache_model() { Precache(sv.model_precache, MAX_MODELS, "PF_precache_model: overflow"); }

// ------------------------------------------------------------ sounds and effects

void PF_sound() {
  edict_t* e = PF_ArgEdict(0);
  // The program's volume runs from 0 to 1 and the sound code takes 0 to 255.
  SV_StartSound(e, ArgWhole(1), PF_ArgString(2), PR_FloatToInt(PF_ArgFloat(3) * 255), PF_ArgFloat(4), nullptr);
}

void PF_soundtoclient() {
  client_t* cl = ClientOf(PF_ArgInt(0));
  if (!cl) {
    Com_Print("tried to send a sound to a non-client\n");
    return;
  }
  edict_t* e = PF_ArgEdict(1);
  SV_StartSound(e, ArgWhole(2), PF_ArgString(3), PR_FloatToInt(PF_ArgFloat(4) * 255), PF_ArgFloat(5), cl);
}

void PF_ambientsound() {
  const float* pos = PF_ArgVector(0);
  const char* samp = PF_ArgString(1);
  float vol = PF_ArgFloat(2), atten = PF_ArgFloat(3);
  // Index 0 means not found, which works because precached sounds start at 1. An unknown sample is
  // reported and skipped, where setmodel would stop the program.
  int index = 0;
  for (int i = 1; i < MAX_SOUNDS && sv.sound_precache[i]; ++i)
    if (std::strcmp(sv.sound_precache[i], samp) == 0) {
      index = i;
      break;
    }
  if (!index) {
    Com_Print("no precache: %s\n", samp);
    return;
  }
  sizebuf_t* s = &sv.signon;
  MSG_WriteByte(s, svc_spawnstaticsound);
  for (int i = 0; i < 3; ++i) MSG_WriteCoord(s, pos[i]);
  MSG_WriteByte(s, index);
  MSG_WriteByte(s, PR_FloatToInt(vol * 255));
  // Attenuation travels as a byte in steps of 1/64, so 1 is sent as 64 and 0.5 as 32.
  MSG_WriteByte(s, PR_FloatToInt(atten * 64));
}

void PF_particle() {
  const float* org = PF_ArgVector(0);
  const float* dir = PF_ArgVector(1);
  int color = ArgWhole(2), count = ArgWhole(3);
  // Programs that pass five or more arguments name the effect themselves. For shorter calls it is
  // inferred from count and colour, and count is tested first: count 255 with colour 73 is an
  // explosion, not blood.
  int te = TE_NONE, te_count = 1;
  if (pr_argc >= 5) {
    te = ArgWhole(4);
    if (pr_argc >= 6) te_count = ArgWhole(5);
  } else if (count == 255) {
    te = TE_EXPLOSION;
  } else if (color == 73) {
    te = TE_BLOOD;
  } else if (color == 225) {
    te = TE_LIGHTNINGBLOOD;
  }
  SV_StartParticle(org, dir, color, count, te, te_count);
}

void PF_multicast() {
  int to = ArgWhole(1);
  if (to < 0 || to >= MULTICAST_KINDS) PR_RunError("PF_multicast: bad to: %i", to);
  // The message is not an argument. It was gathered in sv.multicast by earlier writes to
  // MSG_MULTICAST, so those writes must come before this call.
  SV_Multicast(PF_ArgVector(0), to);
}

void PF_lightstyle() {
  int style = ArgWhole(0);
  const char* text = PF_ArgString(1);
  if (style < 0 || style >= MAX_LIGHTSTYLES) PR_RunError("PF_lightstyle: style %i outside 0..%i", style, MAX_LIGHTSTYLES - 1);
  Str_Copy(lightstyle_text[style], text);
  // The level points at the copy, so the program may reuse its string afterwards. While the level
  // is loading nothing more is done; once it is active, spawned clients are told of the change.
  sv.lightstyles[style] = lightstyle_text[style];
  if (sv.state != ss_active) return;
  for (client_t& cl : svs.clients) {
    if (cl.state != cs_spawned) continue;
    ClientReliableWrite_Begin(&cl, svc_lightstyle);
    ClientReliableWrite_Byte(&cl, style);
    ClientReliableWrite_String(&cl, lightstyle_text[style]);
    ClientReliable_FinishWrite(&cl);
  }
}

// ------------------------------------------------------------ prints and commands

void ClientPrint(client_t* cl, int level, const char* text) { SV_ClientPrintf(cl, level, "%s", text); }

void FlushSprint(client_t* cl) {
  // Sends a held line that has no newline yet, at the level it was stored with. Nothing is sent
  // for an empty buffer, so callers need not check.
  if (!cl->sprint_buf[0]) return;
  ClientPrint(cl, cl->sprint_level, cl->sprint_buf);
  cl->sprint_buf[0] = 0;
}

bool StartsWith(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// Prints go out a line at a time, so that one line built from several
// calls reaches the client as one message.
void BufferedPrint(client_t* cl, int level, const char* text) {
  char* buf = cl->sprint_buf;
  bool& pickup = Level().sprint_pickup[cl - svs.clients];
  if (pr_xn_layout) {
    // Only the piece that opens a line can mark it as a pick-up line. The mark then holds for the
    // pieces that follow.
    if (!buf[0] && (StartsWith(text, "You get ") || StartsWith(text, "You got ") || StartsWith(text, "You receive ")))
      pickup = true;
    // The level is lowered before the mark is cleared, so the piece with the newline still goes
    // out at the same level as the rest of its line.
    if (pickup) level = PRINT_LOW;
    if (std::strchr(text, '\n')) pickup = false;
  }
  size_t tlen = std::strlen(text);
  // Text too long for the buffer goes out directly. So does text led by byte 1 or 2, since that
  // byte would no longer be first once appended to held text. Held text is flushed before it to
  // keep the order.
  if (tlen >= SPRINT_BUFFER || text[0] == 1 || text[0] == 2) {
    FlushSprint(cl);
    ClientPrint(cl, level, text);
    return;
  }
  // A buffer carries one level, so a change of level sends the held part first. So does lack of
  // room: 200 held and 60 new characters make 260, over the 255 that fit.
  if (std::strlen(buf) + tlen >= SPRINT_BUFFER || (buf[0] && level != cl->sprint_level)) FlushSprint(cl);
  Str_Append(buf, text, SPRINT_BUFFER);
  cl->sprint_level = level;
  // Everything up to the last newline goes out and the rest moves to the front: "a\nb\nc" sends
  // "a\nb\n" and keeps "c".
  if (char* nl = std::strrchr(buf, '\n')) {
    *nl = 0;
    SV_ClientPrintf(cl, level, "%s\n", buf);
    std::memmove(buf, nl + 1, std::strlen(nl + 1) + 1);
  }
}

void PF_sprint() {
  client_t* cl = ClientOf(PF_ArgInt(0));
  if (!cl) {
    Com_Print("tried to sprint to a non-client\n");
    return;
  }
  if (pr_xn_layout) BufferedPrint(cl, PRINT_HIGH, PF_VarString(1));
  else BufferedPrint(cl, ArgWhole(1), PF_VarString(2));
}

void PF_bprint() {
  if (pr_xn_layout) SV_BroadcastPrintf(PRINT_HIGH, "%s", PF_VarString(0));
  else SV_BroadcastPrintf(ArgWhole(0), "%s", PF_VarString(1));
}

void PF_centerprint() {
  client_t* cl = ClientOf(PF_ArgInt(0));
  if (!cl) {
    Com_Print("tried to sprint to a non-client\n");
    return;
  }
  ClientReliableWrite_Begin(cl, svc_centerprint);
  ClientReliableWrite_String(cl, PF_VarString(1));
  ClientReliable_FinishWrite(cl);
}

void SendStufftext(client_t* cl, const char* text) {
  ClientReliableWrite_Begin(cl, svc_stufftext);
  ClientReliableWrite_String(cl, text);
  ClientReliable_FinishWrite(cl);
}

void PF_stuffcmd() {
  client_t* cl = ClientOf(PF_ArgInt(0));
  if (!cl) PR_RunError("Parm 0 not a client");
  const char* text = PF_ArgString(1);
  char* buf = cl->stufftext_buf;
  if (std::strcmp(text, "disconnect\n") == 0) {
    // Sent as text it would only disconnect the client; the server drops it.
    cl->drop = true;
    // Commands still waiting are dropped as well, since the client is about to go.
    buf[0] = 0;
    return;
  }
  size_t tlen = std::strlen(text);
  // With 200 characters held, 100 more would pass 254, so the held ones are sent first. The order
  // of commands is kept.
  if (std::strlen(buf) + tlen > STUFFCMD_LIMIT) {
    if (buf[0]) SendStufftext(cl, buf);
    buf[0] = 0;
  }
  // Text that could not fit even an empty buffer is sent by itself. The buffer is already empty
  // here, so nothing is overtaken.
  if (tlen > STUFFCMD_LIMIT) {
    SendStufftext(cl, text);
    return;
  }
  Str_Append(buf, text, sizeof cl->stufftext_buf);
  if (char* nl = std::strrchr(buf, '\n')) {
    // The tail is saved before the cut, because the new terminator overwrites its first character.
    // "name x\nsay " sends "name x\n" and keeps "say ".
    char rest[sizeof cl->stufftext_buf];
    Str_Copy(rest, nl + 1);
    nl[1] = 0;
    SendStufftext(cl, buf);
    Str_Copy(buf, rest, sizeof cl->stufftext_buf);
  }
}

// A map name from the program or the entity text becomes part of a command
// line: it must be one plain word.
bool SafeMapName(const char* s) {
  if (!*s) return false;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; ++p)
    if (*p < ' ' || *p == ';' || *p == '"' || *p == 127) return false;
  return true;
}

void PF_changelevel() {
  // One change per level is enough. The flag is set only after a name has been accepted, so a
  // refused name does not block a later call.
  if (sv.changelevel_issued) return;
  const char* s = PF_ArgString(0);
  if (!SafeMapName(s)) {
    Com_Print("changelevel: refused a map name with blanks, quotes, ';' or control characters\n");
    return;
  }
  sv.changelevel_issued = true;
  Cbuf_AddText(Str_Format("map %s\n", s));
}

// ------------------------------------------------------------ clients

void PF_setspawnparms() {
  client_t* cl = ClientOf(PF_ArgInt(0));
  if (!cl) PR_RunError("Entity is not a client");
  // Puts the client's saved values into the parm globals, where the program's own spawn code reads
  // them.
  for (int i = 0; i < MAX_SPAWN_PARMS; ++i) PR_GlobalFloat(GLOBAL_PARM1 + i) = cl->spawn_parms[i];
}

void PF_logfrag() {
  client_t* killer = ClientOf(PF_ArgInt(0));
  client_t* victim = ClientOf(PF_ArgInt(1));
  if (!killer || !victim || !sv_builtin_hooks.LogFrag) return;
  sv_builtin_hooks.LogFrag(Str_Format("\\%s\\%s\\\n", killer->name, victim->name));
}

void PF_infokey() {
  static char text[64];
  int n = NUM_FOR_EDICT(PF_ArgEdict(0));
  const char* key = PF_ArgString(1);
  const char* value = "";
  // The world stands for the server: serverinfo is asked first, and localinfo only when that has
  // no value. Entities past the client slots give an empty string.
  if (n == 0) {
    value = Info_Get(serverinfo, key);
    if (!*value) value = Info_Get(localinfo, key);
  } else if (n <= MAX_CLIENTS) {
    client_t* cl = &svs.clients[n - 1];
    // The computed keys are tested before the userinfo, so a user's own key called ping cannot
    // replace the measured one.
    if (std::strcmp(key, "ip") == 0) {
      Str_Copy(text, NET_BaseAdrToString(cl->netchan.remote_address));
      value = text;
    } else if (std::strcmp(key, "*t_ext") == 0) {
      Str_FormatTo(text, sizeof text, "%i", cl->extensions);
      value = text;
    } else if (std::strcmp(key, "ping") == 0) {
      Str_FormatTo(text, sizeof text, "%i", sv_builtin_hooks.CalcPing ? sv_builtin_hooks.CalcPing(cl) : 0);
      value = text;
    } else {
      value = Info_Get(cl->userinfo, key);
    }
  }
  PF_ReturnString(value);
}

void PF_setinfo() {
  client_t* cl = ClientOf(PF_ArgInt(0));
  if (!cl) PR_RunError("Entity is not a client");
  const char* key = PF_ArgString(1);
  const char* value = PF_ArgString(2);
  // Passwords are never part of what the server keeps of a user.
  if (SV_IsPrivateUserinfoKey(key)) return;
  Info_Set(cl->userinfo, key, value, MAX_INFO_STRING);
  if (sv_builtin_hooks.ExtractFromUserinfo) sv_builtin_hooks.ExtractFromUserinfo(cl);
  uint8_t data[MAX_MSGLEN];
  sizebuf_t msg;
  SZ_Init(&msg, data, sizeof data);
  msg.allowoverflow = true;
  MSG_WriteByte(&msg, svc_setinfo);
  MSG_WriteByte(&msg, static_cast<int>(cl - svs.clients));
  MSG_WriteString(&msg, key);
  // The value is read back rather than taken from the argument, so clients hear what the userinfo
  // now holds even if setting or extracting it changed something.
  MSG_WriteString(&msg, Info_Get(cl->userinfo, key));
  if (!msg.overflowed) AppendChecked(&sv.reliable_datagram, msg.data, msg.cursize);
}

void PF_testbot() {
  const char* name = PF_ArgString(0);
  edict_t* bot = sv_builtin_hooks.CreateBot ? sv_builtin_hooks.CreateBot(name) : nullptr;
  PF_ReturnEdict(bot ? bot : EDICT_NUM(0));
}

void PF_setpause() {
  bool want = PF_ArgFloat(0) != 0;
  // Bit 2 is the program's own pause and bit 1 the users'. The hook toggles, so it is called only
  // on a difference; otherwise a second setpause(1) would end the pause. With a user's pause
  // active (1), setpause(1) leads to 3.
  bool paused = (PR_FloatToInt(sv_paused.value) & 2) != 0;
  if (want != paused && sv_builtin_hooks.TogglePause) sv_builtin_hooks.TogglePause(true, nullptr);
}

// ------------------------------------------------------------ message writing

// The destination buffer of 0, 2, 3 and 4 (1 goes through the client's
// reliable blocks).
sizebuf_t* WriteDest(int dest) {
  switch (dest) {
    case MSG_BROADCAST: return &sv.datagram;
    case MSG_ALL: return &sv.reliable_datagram;
    case MSG_INIT:
      // The signon buffer is what joining clients are sent, so programs may add to it only while
      // the level is being built.
      if (sv.state != ss_loading) PR_RunError("PF_Write_*: MSG_INIT can only be written in spawn functions");
      return &sv.signon;
    case MSG_MULTICAST: return &sv.multicast;
    case MSG_ONE: Host_Error("Shouldn't be at MSG_ONE");
    default: PR_RunError("WriteDest: bad destination");
  }
}

client_t* WriteClient() {
  // The receiver is not an argument of the write. The program puts it in the msg_entity global
  // beforehand.
  int n = NUM_FOR_EDICT(PR_CheckEdict(PR_GlobalInt(GLOBAL_MSG_ENTITY)));
  if (n < 1 || n > MAX_CLIENTS) PR_RunError("WriteDest: not a client");
  return &svs.clients[n - 1];
}

// --- the older layout's staging (invariant 3) ---

void XnWarning(const char* what, int value) {
  Com_Print("WARNING: progs.dat sent an unsupported %s: %i\n", what, value);
  Level().xn_failed = true;
}

// Bytes of a string starting at p (terminator included), 0 when it is not complete.
int StringBytes(const uint8_t* p, int n) {
  const void* z = std::memchr(p, 0, static_cast<size_t>(n));
  return z ? static_cast<int>(static_cast<const uint8_t*>(z) - p) + 1 : 0;
}

// Translates the message at the start of the staging buffer into out;
// returns the bytes it took, 0 while it is incomplete or on failure.
int XnTranslateOne(const uint8_t* p, int n, sizebuf_t* out) {
  // Copies a message of fixed length unchanged. It gives 0 while bytes are missing, which tells
  // XnStage to wait for the next write.
  auto copy = [&](int len) {
    if (n < len) return 0;
    SZ_Write(out, p, len);
    return len;
  };
  switch (p[0]) {
    case svc_temp_entity: {
      if (n < 2) return 0;
      int kind = p[1];
      if (kind == TE_GUNSHOT) {
        // The older form has 8 bytes: type, kind and three coordinates of 2 bytes. With the count
        // put in it leaves as 9, but 8 is returned because that is what was taken from the stage.
        if (n < 8) return 0;
        SZ_Write(out, p, 2);
        MSG_WriteByte(out, 1);  // the count the older message lacks
        SZ_Write(out, p + 2, 6);
        return 8;
      }
      if (kind == TE_LIGHTNING1 || kind == TE_LIGHTNING2 || kind == TE_LIGHTNING3) return copy(16);
      if (kind == TE_BLOOD) return copy(10);
      // Taken off the stage whole but not written out, so clients get nothing for it.
      if (kind == TE_LIGHTNINGBLOOD) return n < 16 ? 0 : 16;
      // The kinds with other lengths were handled above, so what remains up to this number is
      // type, kind and one position.
      if (kind <= TE_LIGHTNINGBLOOD) return copy(8);
      XnWarning("svc_temp_entity", kind);
      return 0;
    }
    case svc_killedmonster:
    case svc_foundsecret:
    case svc_sellscreen: return copy(1);
    case svc_intermission: {
      // The older message has no viewpoint: the first player's is used.
      edict_t* e = EDICT_NUM(1);
      MSG_WriteByte(out, svc_intermission);
      for (int i = 0; i < 3; ++i) MSG_WriteCoord(out, ED_Vector(e, FIELD_ORIGIN)[i]);
      for (int i = 0; i < 3; ++i) MSG_WriteAngle(out, ED_Vector(e, FIELD_ANGLES)[i]);
      return 1;
    }
    case svc_finale: {
      int len = StringBytes(p + 1, n - 1);
      return len ? copy(1 + len) : 0;
    }
    case svc_cdtrack:
      if (n < 3) return 0;
      // The third byte of the older message is dropped; the form sent here has two.
      SZ_Write(out, p, 2);
      return 3;
    case svc_smallkick: {  // the older protocol's cutscene
      int len = StringBytes(p + 1, n - 1);
      if (!len) return 0;
      MSG_WriteByte(out, svc_stufftext);
      MSG_WriteString(out, "//cutscene\n");
      // The text of the cutscene is consumed but not passed on. Clients get only the marker
      // command.
      return 1 + len;
    }
    // Without knowing the message its length is unknown too, so the start of the next one cannot
    // be found. The whole stage is given up rather than one byte skipped.
    default: XnWarning("svc", p[0]); return 0;
  }
}

void XnStage(const uint8_t* data, int len) {
  level_state_t& l = Level();
  if (!l.xn_failed && l.xn_len + len > XN_STAGING_SIZE) {
    Com_Print("WARNING: progs.dat sent a message longer than %i bytes\n", XN_STAGING_SIZE);
    l.xn_failed = true;
  }
  if (l.xn_failed) {
    l.xn_len = 0;
    return;
  }
  std::memcpy(l.xn_stage + l.xn_len, data, static_cast<size_t>(len));
  l.xn_len += len;
  // One write may complete a message, and what follows it may be complete as well, so translation
  // goes on until the stage is empty or a message needs more bytes.
  while (l.xn_len > 0) {
    // A translated message can be longer than its source, as with the added count or the one-byte
    // intermission that gains a viewpoint; the extra 64 bytes hold that growth.
    uint8_t out_data[XN_STAGING_SIZE + 64];
    sizebuf_t out;
    SZ_Init(&out, out_data, sizeof out_data);
    int used = XnTranslateOne(l.xn_stage, l.xn_len, &out);
    if (l.xn_failed) {
      l.xn_len = 0;
      return;
    }
    if (!used) return;
    // Translated messages go to the reliable datagram whichever destination the program named,
    // since the stage does not record it.
    AppendChecked(&sv.reliable_datagram, out.data, out.cursize);
    l.xn_len -= used;
    std::memmove(l.xn_stage, l.xn_stage + used, static_cast<size_t>(l.xn_len));
  }
}

// --- the Kestrel layout ---

// WriteByte of svc_intermission to everyone starts the intermission: the
// time goes first, and the next three coordinates are its viewpoint.
void StartIntermission() {
  sizebuf_t* r = &sv.reliable_datagram;
  // The time must come first in the datagram, or directly after a two-byte track change. With
  // anything else already written, no intermission is started here.
  if (!(r->cursize == 0 || (r->cursize == 2 && r->data[0] == svc_cdtrack))) return;
  uint8_t data[8];
  sizebuf_t msg;
  SZ_Init(&msg, data, sizeof data);
  MSG_WriteByte(&msg, svc_updatestatlong);
  MSG_WriteByte(&msg, STAT_TIME);
  // Sent in milliseconds: a level time of 12.5 seconds goes out as 12500.
  MSG_WriteLong(&msg, static_cast<int>(sv.time * 1000));
  AppendChecked(r, msg.data, msg.cursize);
  sv.intermission_running = true;
  sv.intermission_captured = 0;
  sv.intermission_valid = false;
}

void CaptureIntermissionCoord(float value) {
  // Takes the first three coordinates written after the start, in x, y, z order. The valid flag
  // then stops it, which also keeps the index below 3.
  if (!sv.intermission_running || sv.intermission_valid) return;
  sv.intermission_origin[sv.intermission_captured++] = value;
  if (sv.intermission_captured == 3) sv.intermission_valid = true;
}

enum write_kind_t { W_BYTE, W_CHAR, W_SHORT, W_LONG, W_COORD, W_ANGLE, W_STRING, W_ENTITY };

// One write builtin: the value in p1 to destination p0.
void Write(write_kind_t kind) {
  int dest = ArgWhole(0);
  if (dest < MSG_BROADCAST || dest > MSG_MULTICAST) PR_RunError("WriteDest: bad destination");

  // The value is encoded on the side first, so its exact size is known before a destination is
  // touched and it goes in whole or not at all.
  uint8_t data[MAX_MSGLEN];
  sizebuf_t value;
  SZ_Init(&value, data, sizeof data);
  switch (kind) {
    case W_BYTE: MSG_WriteByte(&value, ArgWhole(1)); break;
    case W_CHAR: MSG_WriteChar(&value, ArgWhole(1)); break;
    case W_SHORT: MSG_WriteShort(&value, ArgWhole(1)); break;
    case W_LONG: MSG_WriteLong(&value, ArgWhole(1)); break;
    case W_COORD: MSG_WriteCoord(&value, PF_ArgFloat(1)); break;
    case W_ANGLE: MSG_WriteAngle(&value, PF_ArgFloat(1)); break;
    case W_STRING: {
      const char* s = PF_ArgString(1);
      // The terminator needs a byte too, so the longest string accepted is one character shorter
      // than the buffer.
      if (std::strlen(s) >= sizeof data) PR_RunError("PF_WriteString: string of %i characters", static_cast<int>(std::strlen(s)));
      MSG_WriteString(&value, s);
      break;
    }
    case W_ENTITY: MSG_WriteShort(&value, SV_TranslateEntnum(NUM_FOR_EDICT(PF_ArgEdict(1)))); break;
  }

  if (pr_xn_layout) {
    // The older protocol's messages to one client and to the signon have
    // no counterpart here.
    if (dest == MSG_ONE || dest == MSG_INIT) return;
    XnStage(value.data, value.cursize);
    return;
  }
  if (dest == MSG_ONE) {
    ClientReliableWrite_SZ(WriteClient(), value.data, value.cursize);
    return;
  }
  sizebuf_t* buf = WriteDest(dest);
  // Must run before the append below, so that the time lands ahead of the intermission byte.
  if (kind == W_BYTE && dest == MSG_ALL && ArgWhole(1) == svc_intermission) StartIntermission();
  if (kind == W_COORD) CaptureIntermissionCoord(PF_ArgFloat(1));
  AppendChecked(buf, value.data, value.cursize);
}

void PF_WriteByte() { Write(W_BYTE); }
void PF_WriteChar() { Write(W_CHAR); }
void PF_WriteShort() { Write(W_SHORT); }
void PF_WriteLong() { Write(W_LONG); }
void PF_WriteCoord() { Write(W_COORD); }
void PF_WriteAngle() { Write(W_ANGLE); }
void PF_WriteString() { Write(W_STRING); }
void PF_WriteEntity() { Write(W_ENTITY); }

struct server_builtin_t {
  int number;
  builtin_t fn;
};

// Compiled programs call by these numbers, so an entry may be added but an existing number must
// keep its meaning. Some functions are listed twice, such as PF_precache_model under 20 and 75.
constexpr server_builtin_t SERVER_BUILTINS[] = {
    {2, PF_setorigin},        {3, PF_setmodel},       {4, PF_setsize},          {8, PF_sound},
    {16, PF_traceline},       {17, PF_checkclient},   {19, PF_precache_sound},  {20, PF_precache_model},
    {21, PF_stuffcmd},        {22, PF_findradius},    {23, PF_bprint},          {24, PF_sprint},
    {32, PF_walkmove},        {34, PF_droptofloor},   {35, PF_lightstyle},      {40, PF_checkbottom},
    {41, PF_pointcontents},   {48, PF_particle},      {52, PF_WriteByte},       {53, PF_WriteChar},
    {54, PF_WriteShort},      {55, PF_WriteLong},     {56, PF_WriteCoord},      {57, PF_WriteAngle},
    {58, PF_WriteString},     {59, PF_WriteEntity},   {67, SV_MoveToGoal},      {69, PF_makestatic},
    {70, PF_changelevel},     {73, PF_centerprint},   {74, PF_ambientsound},    {75, PF_precache_model},
    {76, PF_precache_sound},  {78, PF_setspawnparms}, {79, PF_logfrag},         {80, PF_infokey},
    {82, PF_multicast},       {90, PF_tracebox},      {530, PF_soundtoclient},  {531, PF_setpause},
    {23048, PF_soundtoclient}, {23050, PF_testbot},   {23051, PF_setinfo},
};

}  // namespace

void SV_InitBuiltins() {
  // The general builtins are set up first, and the loop then adds the server's own to the same
  // table.
  PR_InitBuiltins();
  for (const auto& b : SERVER_BUILTINS) PR_DefineBuiltin(b.number, b.fn);
}

// Drops an incomplete message left on the stage and lifts the failure mark, so that one bad
// message does not silence the program's writes for the rest of the level.
void SV_ResetXnStaging() {
  level_state_t& l = Level();
  l.xn_len = 0;
  l.xn_failed = false;
}
