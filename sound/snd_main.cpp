// Channels and spatialisation: the effect table, the 128 mixing channels
// and which sound plays on which, the listener, static and ambient sounds,
// start-up and the sound commands.
//
// Channel ranges (fixed):
//   0 .. 3     ambient: the listener's leaf sounds, faded in and out
//   4 .. 11    dynamic: S_StartSound; a new sound takes the one nearest
//              its end, never the local player's for another entity
//   12 ..      static: one per S_StaticSound of the level, up to 128 in
//              all; total_channels marks the end and drops back to 12
//              whenever every sound stops
//
// Identical static sounds in hearing range are merged every frame into
// the first of them, so a row of torches is mixed once.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/cmd.h"
#include "core/common.h"
#include "core/frametime.h"
#include "core/host.h"
#include "core/sys.h"
#include "core/text.h"
#include "sound/snd_local.h"

// The flagged settings carry CVAR_ARCHIVE; the rest start from these defaults. All of them must
// pass through S_Register before their values can be set by name.
cvar_t bgmvolume{"bgmvolume", "1", CVAR_ARCHIVE};
cvar_t s_volume{"s_volume", "0.5", CVAR_ARCHIVE};
cvar_t s_initsound{"s_initsound", "1"};
cvar_t s_nosound{"s_nosound", "0"};
cvar_t s_precache{"s_precache", "1"};
// Read only when a sample is converted, so a change leaves samples already in the cache as they
// are until snd_restart frees them.
cvar_t s_loadas8bit{"s_loadas8bit", "0"};
cvar_t s_khz{"s_khz", "22", CVAR_ARCHIVE};
cvar_t s_ambientlevel{"s_ambientlevel", "0.3"};
cvar_t s_ambientfade{"s_ambientfade", "100"};
cvar_t s_noextraupdate{"s_noextraupdate", "0"};
cvar_t s_show{"s_show", "0"};
// Seconds mixed ahead of the play position: 0.1 at 22050 Hz is 2205 frames, cut down in S_Update_
// if the ring is shorter.
cvar_t s_mixahead{"s_mixahead", "0.1", CVAR_ARCHIVE};
cvar_t s_swapstereo{"s_swapstereo", "0", CVAR_ARCHIVE};

// Hooks into the client. Each may be unset, so every call here tests the pointer first and falls
// back to a default or does nothing.
snd_client_t snd_client;

channel_t channels[MAX_CHANNELS];
int total_channels = FIRST_STATIC_CHANNEL;
bool sound_started = false;
dma_t shm;
vec3_t listener_origin, listener_forward, listener_right, listener_up;
sfx_t* ambient_sfx[NUM_AMBIENTS];
// Other code holds pointers into this table, so entries are not moved or removed while the program
// runs; a restart frees only their cached samples.
sfx_t known_sfx[MAX_SFX];
int num_sfx = 0;

namespace {

constexpr int LOW_MEMORY = 8388608;
constexpr int PLAY_FIRST_ENTITY = 345;
constexpr int PLAYVOL_FIRST_ENTITY = 543;

// These three flags outlive S_Shutdown, so a restart opens the device again without repeating the
// registration, the memory check or the first-start work.
bool registered = false;
bool memory_checked = false;
bool started_once = false;
int play_entity = PLAY_FIRST_ENTITY;
int playvol_entity = PLAYVOL_FIRST_ENTITY;

int PlayerEntity() { return snd_client.PlayerEntity ? snd_client.PlayerEntity() : 1; }

double FrameTime() { return snd_client.FrameTime ? snd_client.FrameTime() : cl_frametime.frametime; }

// The name `play` and `playvol` start: ".wav" added when it has none.
// False (with the loader's message) when the result is too long to be an
// effect name: typed or stuffed text must not end the program.
bool PlayName(const char* arg, char (&name)[MAX_SFX_NAME]) {
  char full[MAX_CMD_LINE];
  Str_Copy(full, arg, sizeof full);
  // A dot anywhere in the text counts as an extension: "misc/talk" becomes "misc/talk.wav", while
  // "misc/talk.v2" is left alone.
  if (!std::strrchr(full, '.')) Str_Append(full, ".wav", sizeof full);
  if (std::strlen(full) >= MAX_SFX_NAME) {
    Com_Print("Sound name too long: %s\n", full);
    return false;
  }
  Str_Copy(name, full, sizeof name);
  return true;
}

// Every argument is a sound of its own, and a name that is too long skips only itself. Attenuation
// 0 means the volume does not fall with distance when the listener moves away.
void S_Play_f() {
  if (!sound_started || s_nosound.value != 0) return;
  for (int i = 1; i < Cmd_Argc(); ++i) {
    char name[MAX_SFX_NAME];
    if (!PlayName(Cmd_Argv(i), name)) continue;
    sfx_t* sfx = S_PrecacheSound(name);
    S_StartSound(play_entity++, 0, sfx, listener_origin, 1.0f, 0.0f);
  }
}

// Arguments go in pairs of name and volume, where 1.0 is full volume; a bad name skips its volume
// too.
void S_PlayVol_f() {
  if (!sound_started || s_nosound.value != 0) return;
  for (int i = 1; i < Cmd_Argc(); i += 2) {
    char name[MAX_SFX_NAME];
    if (!PlayName(Cmd_Argv(i), name)) continue;
    sfx_t* sfx = S_PrecacheSound(name);
    float vol = COM_Atof(Cmd_Argv(i + 1));
    S_StartSound(playvol_entity++, 0, sfx, listener_origin, vol, 0.0f);
  }
}

// Commands take no arguments, so this wrapper supplies the flag that also clears the device
// buffer.
void S_StopAllSoundsC() { S_StopAllSounds(true); }

void S_SoundList_f() {
  int total = 0;
  for (int i = 0; i < num_sfx; ++i) {
    // Looks at the cache pointer directly instead of calling S_LoadSound, so listing the effects
    // loads none of them.
    auto* sc = static_cast<sfxcache_t*>(known_sfx[i].cache.data);
    if (!sc) continue;
    // Sample bytes without the header: 11025 frames of 16-bit data count as 22050.
    int size = sc->length * sc->width * (sc->stereo + 1);
    total += size;
    Com_Print("%s", sc->loopstart >= 0 ? "L" : " ");
    Com_Print("(%2db) %6i : %s\n", sc->width * 8, size, known_sfx[i].name);
  }
  Com_Print("Total resident: %i\n", total);
}

void S_SoundInfo_f() {
  if (!sound_started) {
    Com_Print("sound system not started\n");
    return;
  }
  Com_Print("%5d stereo\n", shm.channels - 1);
  Com_Print("%5d samples\n", shm.samples);
  Com_Print("%5d samplepos\n", shm.samplepos);
  Com_Print("%5d samplebits\n", shm.samplebits);
  Com_Print("%5d submission_chunk\n", shm.submission_chunk);
  Com_Print("%5d speed\n", shm.speed);
  Com_Print("0x%x dma buffer\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(shm.buffer)));
  Com_Print("%5d total_channels\n", total_channels);
}

void S_Restart_f() {
  S_Restart();
  if (snd_client.Restarted) snd_client.Restarted();
}

void S_Register() {
  Cvar_Register(&bgmvolume);
  Cvar_Register(&s_volume);
  Cvar_Register(&s_initsound);
  Cvar_Register(&s_nosound);
  Cvar_Register(&s_precache);
  Cvar_Register(&s_loadas8bit);
  Cvar_Register(&s_khz);
  Cvar_Register(&s_ambientlevel);
  Cvar_Register(&s_ambientfade);
  Cvar_Register(&s_noextraupdate);
  Cvar_Register(&s_show);
  Cvar_Register(&s_mixahead);
  Cvar_Register(&s_swapstereo);
  Cmd_AddLegacyCommand("volume", "s_volume");
  Cmd_AddLegacyCommand("nosound", "s_nosound");
  Cmd_AddLegacyCommand("precache", "s_precache");
  Cmd_AddLegacyCommand("loadas8bit", "s_loadas8bit");
  Cmd_AddLegacyCommand("ambient_level", "s_ambientlevel");
  Cmd_AddLegacyCommand("ambient_fade", "s_ambientfade");
  Cmd_AddLegacyCommand("snd_noextraupdate", "s_noextraupdate");
  Cmd_AddLegacyCommand("snd_show", "s_show");
  Cmd_AddLegacyCommand("_snd_mixahead", "s_mixahead");
  Cmd_AddCommand("play", S_Play_f);
  Cmd_AddCommand("playvol", S_PlayVol_f);
  Cmd_AddCommand("stopsound", S_StopAllSoundsC);
  Cmd_AddCommand("soundlist", S_SoundList_f);
  Cmd_AddCommand("soundinfo", S_SoundInfo_f);
  Cmd_AddCommand("snd_restart", S_Restart_f);
}

// Rounds half away from zero.
int RoundStep(double v) { return static_cast<int>(v < 0 ? std::ceil(v - 0.5) : std::floor(v + 0.5)); }

// Moves each ambient channel's volume towards the level of the listener's leaf by at most one step
// a frame. S_Update must have copied the listener's origin first.
void S_UpdateAmbientSounds() {
  if (!snd_client.Active || !snd_client.Active()) return;
  uint8_t levels[NUM_AMBIENTS] = {};
  bool in_leaf = snd_client.AmbientLevels && snd_client.AmbientLevels(listener_origin, levels);
  if (!in_leaf || s_ambientlevel.value == 0) {
    // Only the effect is dropped; master_vol stays, so a later fade goes on from the old level.
    for (int i = 0; i < NUM_AMBIENTS; ++i) channels[i].sfx = nullptr;
    return;
  }
  // Fade speed is in volume units per second: 100 with a frame of 0.05 s gives a step of 5, so a
  // rise from 0 to 76 takes 16 frames.
  const int step = RoundStep(s_ambientfade.value * FrameTime());
  for (int i = 0; i < NUM_AMBIENTS; ++i) {
    channel_t* chan = &channels[i];
    // pos and end are not set here. A cleared channel has end 0, which the mixer takes as run out,
    // so it goes to the loop start and plays from there.
    chan->sfx = ambient_sfx[i];
    float vol = s_ambientlevel.value * static_cast<float>(levels[i]);
    // The 8-bit mixer drops the low three bits of a volume, so anything below 8 would be silent
    // there anyway.
    if (vol < 8) vol = 0;
    if (static_cast<float>(chan->master_vol) < vol) {
      chan->master_vol += step;
      // Stops at the target instead of swinging round it: with a target of 76.5, a step from 75 to
      // 80 is cut back to 76.
      if (static_cast<float>(chan->master_vol) > vol) chan->master_vol = static_cast<int>(vol);
    } else if (static_cast<float>(chan->master_vol) > vol) {
      chan->master_vol -= step;
      if (static_cast<float>(chan->master_vol) < vol) chan->master_vol = static_cast<int>(vol);
    }
    chan->leftvol = chan->rightvol = chan->master_vol;
  }
}

// The dynamic channel a new sound of (entnum, entchannel) takes, or null.
channel_t* SND_PickChannel(int entnum, int entchannel) {
  const int player = PlayerEntity();
  int first_to_die = -1;
  int life_left = 0x7fffffff;
  for (int i = NUM_AMBIENTS; i < FIRST_STATIC_CHANNEL; ++i) {
    channel_t& ch = channels[i];
    // A sound replaces the one on the same entity and channel. Channel 0 never replaces by match,
    // so such sounds can overlap; -1 takes the entity's first channel whatever its number.
    if (entchannel != 0 && ch.entnum == entnum && (ch.entchannel == entchannel || entchannel == -1)) {
      first_to_die = i;
      break;
    }
    // A monster's sound never cuts off one of the player's own.
    if (ch.entnum == player && entnum != player && ch.sfx) continue;
    // Channels that are stopped or run out have an end at or before paintedtime, giving zero or
    // less, so they go before any sound still playing.
    if (ch.end - paintedtime < life_left) {
      life_left = ch.end - paintedtime;
      first_to_die = i;
    }
  }
  // Happens when all the dynamic channels hold the player's sounds and another entity asks for
  // one.
  if (first_to_die == -1) return nullptr;
  channels[first_to_die].sfx = nullptr;
  return &channels[first_to_die];
}

}  // namespace

// Sets both volumes from distance and direction. The player's own sounds skip this and play at
// full master volume in both ears, whatever their origin.
void SND_Spatialize(channel_t* ch) {
  if (ch->entnum == PlayerEntity()) {
    ch->leftvol = ch->master_vol;
    ch->rightvol = ch->master_vol;
    return;
  }
  vec3_t source_vec;
  VectorSubtract(ch->origin, listener_origin, source_vec);
  // Distance as a fraction of the hearing range: 0 at the listener, 1 where the sound falls
  // silent. Attenuation 1 reaches 1000 units.
  float dist = VectorNormalize(source_vec) * ch->dist_mult;
  float dot = DotProduct(listener_right, source_vec);
  float rscale = 1.0f, lscale = 1.0f;
  if (shm.channels != 1) {
    // dot runs from -1 (fully left) to 1 (fully right). A source 500 units to the right with
    // attenuation 1 and master 255 gets 255 * 0.5 * 2 = 255 right and 0 left.
    rscale = 1.0f + dot;
    lscale = 1.0f - dot;
  }
  ch->rightvol = static_cast<int>(static_cast<float>(ch->master_vol) * ((1.0f - dist) * rscale));
  // Beyond the range 1 - dist is negative, and a negative volume would mix the sample inverted.
  // Values above 255 are possible for near sounds; the 8-bit mixer caps them.
  if (ch->rightvol < 0) ch->rightvol = 0;
  ch->leftvol = static_cast<int>(static_cast<float>(ch->master_vol) * ((1.0f - dist) * lscale));
  if (ch->leftvol < 0) ch->leftvol = 0;
}

void S_ModuleInit() {
  if (dedicated) return;
  S_Init();
  CDAudio_Init();
}

// Reverse order of S_ModuleInit: music goes before the device layer that carries it.
void S_ModuleShutdown() {
  CDAudio_Shutdown();
  S_Shutdown();
}

void S_Init() {
  // Done even when sound is then skipped, so that the settings tested below exist and can be
  // changed before a later snd_restart.
  if (!registered) {
    registered = true;
    S_Register();
  }
  if (s_initsound.value == 0 || COM_CheckParm("-nosound") || s_nosound.value != 0) {
    Com_Print("sound initialization skipped\n");
    return;
  }
  if (!memory_checked) {
    memory_checked = true;
    // Must come before the first sample is loaded, since the width is fixed at conversion.
    if (Hunk_Size() < LOW_MEMORY) {
      Cvar_Set(&s_loadas8bit, "1");
      Com_Print("loading all sounds as 8bit\n");
    }
  }
  if (!SNDDMA_Init()) return;
  // Set before the calls below, because S_PrecacheSound and S_StopAllSounds return at once while
  // it is false.
  sound_started = true;
  S_ResetMixer();
  if (!started_once) {
    started_once = true;
    SND_InitScaletable();
    num_sfx = 0;
    Com_Print("Sound sampling rate: %i\n", shm.speed);
    ambient_sfx[0] = S_PrecacheSound("ambience/water1.wav");
    ambient_sfx[1] = S_PrecacheSound("ambience/wind2.wav");
  }
  S_StopAllSounds(true);
}

void S_Shutdown() {
  if (!sound_started) return;
  // Cleared before the device closes, so that the entry points already refuse to work; a second
  // call does nothing.
  sound_started = false;
  SNDDMA_Shutdown();
}

void S_Restart() {
  if (sound_started) {
    sound_started = false;
    SNDDMA_Shutdown();
  }
  // Cached samples were converted to the old output rate. The names stay, and S_LoadSound converts
  // each one again when it is next needed.
  for (int i = 0; i < num_sfx; ++i)
    if (known_sfx[i].cache.data) Cache_Free(&known_sfx[i].cache);
  S_Init();
}

bool S_IsStarted() { return sound_started; }

void S_ResetForTests() {
  S_Shutdown();
  registered = false;  // the core's registries were emptied too
  for (int i = 0; i < num_sfx; ++i) known_sfx[i] = sfx_t{};
  num_sfx = 0;
  for (sfx_t*& a : ambient_sfx) a = nullptr;
  // Cleared directly, because S_StopAllSounds does nothing once the system is shut down.
  std::memset(channels, 0, sizeof channels);
  total_channels = FIRST_STATIC_CHANNEL;
  memory_checked = false;
  started_once = false;
  play_entity = PLAY_FIRST_ENTITY;
  playvol_entity = PLAYVOL_FIRST_ENTITY;
  snd_client = snd_client_t{};
  snd_blocked = 0;
  VectorClear(listener_origin);
  VectorClear(listener_forward);
  VectorClear(listener_right);
  VectorClear(listener_up);
  SNDDMA_ResetForTests();
}

// Finds the entry by exact, case-sensitive name or adds one; it loads nothing. Null, an overlong
// name and a full table end the program, so typed names are checked in PlayName first.
sfx_t* S_FindName(const char* name) {
  if (!name) Sys_Error("S_FindName: NULL");
  if (std::strlen(name) >= MAX_SFX_NAME) Sys_Error("Sound name too long: %s", name);
  for (int i = 0; i < num_sfx; ++i)
    if (std::strcmp(known_sfx[i].name, name) == 0) return &known_sfx[i];
  if (num_sfx == MAX_SFX) Sys_Error("S_FindName: out of sfx_t");
  sfx_t* sfx = &known_sfx[num_sfx++];
  Str_Copy(sfx->name, name, sizeof sfx->name);
  return sfx;
}

// Null means sound is off. A file that fails to load still gives an entry, and with s_precache 0
// loading waits until the sound is started.
sfx_t* S_PrecacheSound(const char* name) {
  if (!sound_started || s_nosound.value != 0) return nullptr;
  sfx_t* sfx = S_FindName(name);
  if (s_precache.value != 0) S_LoadSound(sfx);
  return sfx;
}

void S_TouchSound(const char* name) {
  if (!sound_started) return;
  Cache_Touch(&S_FindName(name)->cache);
}

void S_StartSound(int entnum, int entchannel, sfx_t* sfx, const vec3_t origin, float fvol, float attenuation) {
  if (!sound_started || !sfx || s_nosound.value != 0) return;
  channel_t* target = SND_PickChannel(entnum, entchannel);
  if (!target) return;
  *target = channel_t{};
  VectorCopy(origin, target->origin);
  target->dist_mult = attenuation / SOUND_NOMINAL_CLIP_DIST;
  // Full volume 1.0 becomes 255, and 0.5 becomes 127.
  target->master_vol = static_cast<int>(fvol * 255);
  target->entnum = entnum;
  target->entchannel = entchannel;
  SND_Spatialize(target);
  if (!target->leftvol && !target->rightvol) return;
  sfxcache_t* sc = S_LoadSound(sfx);
  if (!sc) return;
  target->sfx = sfx;
  target->pos = 0;
  // Measured on the mixer's clock, not from the sample's start; the mixer ends or loops the sound
  // there.
  target->end = paintedtime + sc->length;
  // The same effect started twice in one frame would only play louder:
  // start this one a little way in.
  for (int i = NUM_AMBIENTS; i < FIRST_STATIC_CHANNEL; ++i) {
    channel_t* check = &channels[i];
    if (check == target) continue;
    // pos still 0 means the mixer has not yet painted that channel.
    if (check->sfx == sfx && check->pos == 0) {
      // Up to a tenth of a second: 0 to 2204 frames at 22050 Hz.
      int skip = std::rand() % static_cast<int>(0.1 * shm.speed);
      if (skip >= target->end) skip = target->end - 1;
      // pos and end move together so that the time left matches the frames left: at paintedtime
      // 1000 with 5000 frames, a skip of 300 gives pos 300 and end 5700.
      target->pos += skip;
      target->end -= skip;
      break;
    }
  }
}

// Searches the dynamic channels for an exact match and stops the first; unlike in SND_PickChannel,
// -1 is no wildcard. An end of 0 makes the channel an early choice for the next sound.
void S_StopSound(int entnum, int entchannel) {
  for (int i = NUM_AMBIENTS; i < FIRST_STATIC_CHANNEL; ++i) {
    if (channels[i].entnum == entnum && channels[i].entchannel == entchannel) {
      channels[i].end = 0;
      channels[i].sfx = nullptr;
      return;
    }
  }
}

// Static sounds go too and must be added again. The mixer also calls this when it restarts its
// clock, since every channel's end refers to the old one.
void S_StopAllSounds(bool clear) {
  if (!sound_started) return;
  total_channels = FIRST_STATIC_CHANNEL;
  std::memset(channels, 0, sizeof channels);
  if (clear) S_ClearBuffer();
}

void S_StaticSound(sfx_t* sfx, const vec3_t origin, float vol, float attenuation) {
  if (!sound_started || !sfx) return;
  if (total_channels == MAX_CHANNELS) {
    Com_Print("total_channels == MAX_CHANNELS\n");
    return;
  }
  channel_t* ss = &channels[total_channels++];
  sfxcache_t* sc = S_LoadSound(sfx);
  if (!sc) return;
  if (sc->loopstart == -1) {
    Com_Print("Sound %s not looped\n", sfx->name);
    return;
  }
  ss->sfx = sfx;
  VectorCopy(origin, ss->origin);
  // Here the volume is already on the 0 to 255 scale, unlike in S_StartSound.
  ss->master_vol = static_cast<int>(vol);
  // Attenuation comes in 64ths: 192 is 3, which falls silent at about 333 units.
  ss->dist_mult = (attenuation / 64) / SOUND_NOMINAL_CLIP_DIST;
  ss->end = paintedtime + sc->length;
  SND_Spatialize(ss);
}

void S_LocalSound(const char* name) {
  if (s_nosound.value != 0 || !sound_started) return;
  sfx_t* sfx = S_PrecacheSound(name);
  if (!sfx) {
    Com_Print("S_LocalSound: can't cache %s\n", name);
    return;
  }
  // The player's entity makes the origin irrelevant, and channel -1 replaces a dynamic sound the
  // player already has.
  S_StartSound(PlayerEntity(), -1, sfx, vec3_origin, 1, 1);
}

void S_Update(const vec3_t origin, const vec3_t forward, const vec3_t right, const vec3_t up) {
  if (!sound_started) return;
  if (snd_blocked > 0) {
    // Nothing is mixed, but the clock follows the device so that mixing
    // resumes at the play position, not at a stale one.
    S_UpdateClock();
    return;
  }
  VectorCopy(origin, listener_origin);
  VectorCopy(forward, listener_forward);
  VectorCopy(right, listener_right);
  VectorCopy(up, listener_up);

  S_UpdateAmbientSounds();

  channel_t* combine = nullptr;
  // Starts past the ambient channels, whose volumes are already set and have no position. Volumes
  // are worked out afresh here, so last frame's merged sums do not build up.
  for (int i = NUM_AMBIENTS; i < total_channels; ++i) {
    channel_t* ch = &channels[i];
    if (!ch->sfx) continue;
    SND_Spatialize(ch);
    if (!ch->leftvol && !ch->rightvol) continue;
    if (i < FIRST_STATIC_CHANNEL) continue;
    // Shortcut for runs of the same effect: the channel that took the last one is tried before
    // searching.
    if (combine && combine->sfx == ch->sfx) {
      combine->leftvol += ch->leftvol;
      combine->rightvol += ch->rightvol;
      // The mixer skips a channel with both volumes 0, so the merged sound is heard only through
      // the other channel.
      ch->leftvol = ch->rightvol = 0;
      continue;
    }
    combine = ch;
    for (int j = FIRST_STATIC_CHANNEL; j < i; ++j) {
      // The first channel may itself be out of range with volume 0; it still takes the sum, for
      // example 0 + 60 = 60, and plays for the others.
      if (channels[j].sfx == ch->sfx) {
        combine = &channels[j];
        combine->leftvol += ch->leftvol;
        combine->rightvol += ch->rightvol;
        ch->leftvol = ch->rightvol = 0;
        break;
      }
    }
  }

  if (s_show.value != 0) {
    int total = 0;
    // Counted after merging, so channels folded into another are left out.
    for (int i = 0; i < total_channels; ++i)
      if (channels[i].sfx && (channels[i].leftvol || channels[i].rightvol)) ++total;
    Com_Print("----(%i)----\n", total);
  }
  S_Update_();
}

// Keeps the device fed between frames with the volumes of the last S_Update; nothing is
// spatialised again. S_Update_ itself checks that sound is started and not blocked.
void S_ExtraUpdate() {
  if (s_noextraupdate.value != 0) return;
  S_Update_();
}
