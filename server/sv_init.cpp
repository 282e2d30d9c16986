// Level spawning: a fresh level state for a named map, the game program
// and the collision map loaded, the precache lists, the map's entities
// spawned by the program, two settling physics tics, and the signon that
// every connecting client receives (baselines, static entities and sounds
// written by spawn functions). Also the entity-number translation that
// lets entities numbered 512 and up travel in 9-bit entity numbers.
#include <cmath>
#include <cstring>

#include "core/checksum.h"
#include "core/common.h"
#include "core/fs.h"
#include "core/host.h"
#include "core/hunk.h"
#include "core/info.h"
#include "net/protocol.h"
#include "progs/pr_cmds.h"
#include "server/server.h"
#include "server/sv_local.h"

namespace {

// Names "*1".."*255" of the inline models, for the model precache.
char localmodels[MAX_MODELS][8];

// The level's cheats flag is compared with the wanted one before the level
// state is cleared, so it lives outside it.
bool cheats_on = false;

// Used when progs/player.mdl or progs/eyes.mdl is missing: the block
// checksums of the sample tree's files. Until that tree ships them these
// are the checksum of no data.
constexpr uint16_t PLAYER_MDL_CRC = 0xFFFF;
constexpr uint16_t EYES_MDL_CRC = 0xFFFF;

// Bytes a signon buffer keeps free so that one message never straddles two.
constexpr int SIGNON_RESERVE = 512;
// A translation slot lent out longer ago than this may be taken back.
constexpr double TRANSLATION_TIMEOUT = 10;

int AngleByte(float angle) { return static_cast<int>(std::lround(angle * 256.0f / 360.0f)) & 255; }

void StartSignonBuffer(int n) {
  SZ_Init(&sv.signon, sv.signon_buffers[n], MAX_DATAGRAM);
  // A spawn function that writes more than a buffer holds ends the level
  // at the next flush instead of the program.
  sv.signon.allowoverflow = true;
}

int FindModelPrecache(const char* name) {
  for (int i = 1; i < MAX_MODELS; ++i) {
    if (!sv.model_precache[i]) break;
    if (std::strcmp(sv.model_precache[i], name) == 0) return i;
  }
  return -1;
}

void RunStartFrame() {
  edict_t* world = EDICT_NUM(0);
  PR_GlobalInt(GLOBAL_SELF) = PR_GlobalInt(GLOBAL_OTHER) = ED_ToProg(world);
  PR_GlobalFloat(GLOBAL_TIME) = static_cast<float>(sv.time);
  PR_ExecuteProgram(PR_GlobalInt(GLOBAL_STARTFRAME));
}

void TakeMovevars() {
  movevars.gravity = sv_gravity.value;
  movevars.stopspeed = sv_stopspeed.value;
  movevars.maxspeed = sv_maxspeed.value;
  movevars.spectatormaxspeed = sv_spectatormaxspeed.value;
  movevars.accelerate = sv_accelerate.value;
  movevars.airaccelerate = sv_airaccelerate.value;
  movevars.wateraccelerate = sv_wateraccelerate.value;
  movevars.friction = sv_friction.value;
  movevars.waterfriction = sv_waterfriction.value;
  movevars.entgravity = 1.0f;
}

const char* EntityText() {
  if (sv_loadentfiles.value != 0) {
    const char* path = Str_Format("maps/%s.ent", sv.name);
    if (const char* text = static_cast<const char*>(FS_LoadToHunk(path))) {
      Com_DevPrint("Using entfile %s\n", path);
      uint16_t crc = CRC_Block(reinterpret_cast<const uint8_t*>(text), fs_filesize);
      Info_SetAny(serverinfo, "*entfile", Str_Format("%i", crc), MAX_SERVERINFO_STRING);
      return text;
    }
  }
  Info_SetAny(serverinfo, "*entfile", "", MAX_SERVERINFO_STRING);
  return CM_EntityString();
}

}  // namespace

void SV_ClearLevel() {
  sv = server_t{};
  sv.cheats = cheats_on;
}

int SV_ModelIndex(const char* name) {
  if (!name || !name[0]) return 0;
  int i = FindModelPrecache(name);
  if (i < 0) Host_Error("SV_ModelIndex: model %s not precached", name);
  return i;
}

int SV_SoundIndex(const char* name) {
  if (!name || !name[0]) return 0;
  for (int i = 1; i < MAX_SOUNDS; ++i) {
    if (!sv.sound_precache[i]) break;
    if (std::strcmp(sv.sound_precache[i], name) == 0) return i;
  }
  return 0;
}

void SV_FlushSignon() {
  if (sv.signon.overflowed) Host_Error("SV_FlushSignon: a spawn function overflowed the signon buffer");
  if (sv.signon.cursize < sv.signon.maxsize - SIGNON_RESERVE) return;
  if (sv.num_signon_buffers == MAX_SIGNON_BUFFERS - 1) Host_Error("sv.num_signon_buffers == MAX_SIGNON_BUFFERS-1");
  sv.signon_buffer_size[sv.num_signon_buffers - 1] = sv.signon.cursize;
  StartSignonBuffer(sv.num_signon_buffers);
  ++sv.num_signon_buffers;
}

int SV_TranslateEntnum(int num) {
  if (num <= MAX_CLIENTS) return num;
  if (num < 0 || num >= SV_MAX_EDICTS) return 0;
  double now = svs.realtime;
  int slot = sv.entmap[num];
  if (slot > 0 && sv.translations[slot].source == num) {
    sv.translations[slot].time = now;
    return slot;
  }
  auto stale = [now](const translation_t& t) { return t.time == 0 || now - t.time > TRANSLATION_TIMEOUT; };
  if (num < MAX_TRANSLATIONS && stale(sv.translations[num])) {
    sv.translations[num] = {num, now};
    sv.entmap[num] = num;
    return num;
  }
  // Another slot, lent by an entity that has no baseline model (so no
  // client holds a baseline under that number).
  int best = -1;
  for (int i = MAX_CLIENTS + 1; i < MAX_TRANSLATIONS; ++i) {
    if (sv.baselines[i].modelindex) continue;
    const translation_t& t = sv.translations[i];
    if (stale(t)) {
      best = i;
      break;
    }
    if (t.time == now) continue;
    if (best < 0 || t.time < sv.translations[best].time) best = i;
  }
  if (best < 0) Host_Error("SV_TranslateEntnum: no free translation slots");
  sv.translations[best] = {num, now};
  sv.entmap[num] = best;
  return best;
}

uint16_t SV_CheckModel(const char* path) {
  const uint8_t* data = static_cast<const uint8_t*>(FS_LoadToTemp(path));
  if (data) {
    uint16_t crc = CRC_Block(data, fs_filesize);
    Hunk_FreeTemp();
    return crc;
  }
  if (std::strcmp(path, "progs/player.mdl") == 0) return PLAYER_MDL_CRC;
  if (std::strcmp(path, "progs/eyes.mdl") == 0) return EYES_MDL_CRC;
  Host_Error("SV_CheckModel: could not load %s\n", path);
}

void SV_SaveSpawnparms() {
  if (sv.state == ss_dead) return;
  svs.serverflags = PR_FloatToInt(PR_GlobalFloat(GLOBAL_SERVERFLAGS));
  for (int i = 0; i < MAX_CLIENTS; ++i) {
    client_t* cl = &svs.clients[i];
    if (cl->state != cs_spawned) continue;
    if (cl->bot) {
      cl->state = cs_free;
      cl->userinfo[0] = 0;
      SZ_Clear(&cl->datagram);
      cl->num_backbuf = 0;
    } else {
      cl->state = cs_connected;
    }
    PR_GlobalInt(GLOBAL_SELF) = ED_ToProg(cl->edict);
    PR_ExecuteProgram(PR_GlobalInt(GLOBAL_SETCHANGEPARMS));
    for (int j = 0; j < MAX_SPAWN_PARMS; ++j) cl->spawn_parms[j] = PR_GlobalFloat(GLOBAL_PARM1 + j);
  }
}

void SV_CreateBaseline() {
  int count = num_edicts < MAX_TRANSLATIONS ? num_edicts : MAX_TRANSLATIONS;
  for (int entnum = 0; entnum < count; ++entnum) {
    edict_t* svent = EDICT_NUM(entnum);
    if (!svent->inuse) continue;
    if (entnum > MAX_CLIENTS && ED_Float(svent, FIELD_MODELINDEX) == 0) continue;

    entity_state_t& b = sv.baselines[entnum];
    b = entity_state_t{};
    b.number = entnum;
    const float* origin = ED_Vector(svent, FIELD_ORIGIN);
    const float* angles = ED_Vector(svent, FIELD_ANGLES);
    for (int i = 0; i < 3; ++i) {
      b.origin[i] = static_cast<int16_t>(MSG_PackCoord(origin[i]));
      b.angles[i] = static_cast<uint8_t>(AngleByte(angles[i]));
    }
    b.frame = static_cast<uint8_t>(PR_FloatToInt(ED_Float(svent, FIELD_FRAME)));
    b.skinnum = static_cast<uint8_t>(PR_FloatToInt(ED_Float(svent, FIELD_SKIN)));
    if (entnum > 0 && entnum <= MAX_CLIENTS) {
      b.colormap = static_cast<uint8_t>(entnum);
      b.modelindex = static_cast<uint8_t>(SV_ModelIndex("progs/player.mdl"));
    } else {
      b.colormap = 0;
      b.modelindex = static_cast<uint8_t>(SV_ModelIndex(PR_GetString(ED_Int(svent, FIELD_MODEL))));
    }

    SV_FlushSignon();
    MSG_WriteByte(&sv.signon, svc_spawnbaseline);
    MSG_WriteShort(&sv.signon, entnum);
    MSG_WriteByte(&sv.signon, b.modelindex);
    MSG_WriteByte(&sv.signon, b.frame);
    MSG_WriteByte(&sv.signon, b.colormap);
    MSG_WriteByte(&sv.signon, b.skinnum);
    for (int i = 0; i < 3; ++i) {
      MSG_WriteShort(&sv.signon, b.origin[i]);
      MSG_WriteByte(&sv.signon, b.angles[i]);
    }
  }
}

void SV_SpawnServer(const char* server, bool devmap) {
  char name[64];
  Str_Copy(name, server);
  Com_DevPrint("SpawnServer: %s\n", name);
  SV_SaveSpawnparms();
  PR_FreeZoneStrings();

  ++svs.spawncount;
  SV_SetLevelState(ss_dead);
  Cvar_ForceSet(&sv_paused, "0");
  Host_ClearMemory();

  if (deathmatch.value != 0) Cvar_Set(&coop, "0");
  int s = PR_FloatToInt(skill.value + 0.5f);
  s = s < 0 ? 0 : s > 3 ? 3 : s;
  Cvar_Set(&skill, Str_Format("%d", s));

  bool want_cheats = sv_cheats.value != 0 || devmap;
  if (want_cheats && !cheats_on) {
    cheats_on = true;
    Info_SetAny(serverinfo, "*cheats", "ON", MAX_SERVERINFO_STRING);
  } else if (!want_cheats && cheats_on) {
    cheats_on = false;
    Info_SetAny(serverinfo, "*cheats", "", MAX_SERVERINFO_STRING);
  }

  SV_ClearLevel();
  SZ_Init(&sv.datagram, sv.datagram_buf, sizeof sv.datagram_buf);
  sv.datagram.allowoverflow = true;
  SZ_Init(&sv.reliable_datagram, sv.reliable_datagram_buf, sizeof sv.reliable_datagram_buf);
  SZ_Init(&sv.multicast, sv.multicast_buf, sizeof sv.multicast_buf);
  StartSignonBuffer(0);
  sv.num_signon_buffers = 1;

  PR_LoadProgs();
  ED_InitEdicts();
  for (int i = 0; i < MAX_CLIENTS; ++i) svs.clients[i].edict = EDICT_NUM(i + 1);

  sv.time = 1.0;
  Str_Copy(sv.name, name);
  Cvar_ForceSet(&mapname, sv.name);
  Str_FormatTo(sv.modelname, sizeof sv.modelname, "maps/%s.bsp", sv.name);
  sv.worldmodel = CM_LoadMap(sv.modelname, false, &sv.map_checksum, &sv.map_checksum2);
  sv.map_checksum2 = CM_FixMapChecksum(sv.name, sv.map_checksum2);

  SV_ClearWorld();

  sv.sound_precache[0] = "";
  sv.model_precache[0] = "";
  sv.model_precache[1] = sv.modelname;
  sv.models[1] = sv.worldmodel;
  int inline_models = CM_NumInlineModels();
  // The world and its inline models all take precache entries.
  if (inline_models > MAX_MODELS - 1) Host_Error("Map has too many models");
  for (int n = 1; n < inline_models; ++n) {
    Str_FormatTo(localmodels[n], sizeof localmodels[n], "*%i", n);
    sv.model_precache[n + 1] = localmodels[n];
    sv.models[n + 1] = CM_InlineModel(localmodels[n]);
  }

  sv.model_player_checksum = SV_CheckModel("progs/player.mdl");
  sv.eyes_player_checksum = SV_CheckModel("progs/eyes.mdl");

  SV_SetLevelState(ss_loading);
  edict_t* world = EDICT_NUM(0);
  world->inuse = 1;
  ED_Int(world, FIELD_MODEL) = PR_SetString(sv.modelname);
  ED_Float(world, FIELD_MODELINDEX) = 1;
  ED_Float(world, FIELD_SOLID) = SOLID_BSP;
  ED_Float(world, FIELD_MOVETYPE) = MOVETYPE_PUSH;
  PR_GlobalInt(GLOBAL_MAPNAME) = PR_SetString(sv.name);
  PR_GlobalFloat(GLOBAL_SERVERFLAGS) = static_cast<float>(svs.serverflags);
  if (pr_xn_layout) {
    PR_Float(XN_GLOBAL_DEATHMATCH) = deathmatch.value;
    PR_Float(XN_GLOBAL_COOP) = coop.value;
    PR_Float(XN_GLOBAL_TEAMPLAY) = teamplay.value;
  }

  RunStartFrame();
  ED_LoadFromFile(EntityText());
  Str_Copy(sv.sky, ed_skyname);

  sv.player_modelindex = FindModelPrecache("progs/player.mdl");
  sv.spike_modelindex = FindModelPrecache("progs/spike.mdl");
  sv.s_spike_modelindex = FindModelPrecache("progs/s_spike.mdl");
  SV_SetLevelState(ss_active);

  // The movement variables first: the settling tics fall with this
  // level's gravity (the first level would otherwise have none).
  TakeMovevars();
  // Two settling tics: doors and items come to rest before anyone sees them.
  SV_RunPhysics();
  sv.time += 0.1;
  SV_RunPhysics();
  sv.time += 0.1;
  sv.old_physics_time = sv.time;

  SV_CreateBaseline();
  if (sv.signon.overflowed) Host_Error("SV_FlushSignon: a spawn function overflowed the signon buffer");
  sv.signon_buffer_size[sv.num_signon_buffers - 1] = sv.signon.cursize;

  Info_SetAny(serverinfo, "map", sv.name, MAX_SERVERINFO_STRING);
  Com_DevPrint("Server spawned.\n");
}
