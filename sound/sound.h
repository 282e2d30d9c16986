// The sound system as the client sees it: named effects, positioned and
// static sounds, the listener, blocking while the window is inactive, and
// music tracks played as a disc.
//
// Effects live for the whole program in a fixed table (S_FindName); their
// samples are loaded into the cache and may be purged and reloaded. The
// client frame calls S_Update once per rendered frame with the view; the
// mixer then writes ahead of the output device by s_mixahead seconds.
// Everything is a no-op while sound is off (skipped, failed or shut down).
#pragma once

#include <cstdint>

#include "core/cvar.h"
#include "core/hunk.h"
#include "core/mathlib.h"

constexpr int MAX_SFX = 512;
constexpr int MAX_SFX_NAME = 64;  // names hold at most 63 characters
// Ambient slots of a map leaf: 0 water, 1 wind, 2 and 3 unused.
constexpr int SND_AMBIENT_SLOTS = 4;

struct sfx_t {
  char name[MAX_SFX_NAME];  // below "sound/", e.g. "ambience/water1.wav"
  cache_handle_t cache;     // the loaded sample, or empty
};

// What the sound system asks of the client. The client fills the entries
// when it starts; each may stay null (the default is given).
struct snd_client_t {
  // The client is in a level, so the ambient sounds of its leaf run (false).
  bool (*Active)() = nullptr;
  // The four ambient levels (0..255) of the map leaf holding origin; false
  // for leaf 0 or when no map is loaded (false: ambients silent).
  bool (*AmbientLevels)(const vec3_t origin, uint8_t levels[SND_AMBIENT_SLOTS]) = nullptr;
  // Entity number of the local player, player number + 1 (1).
  int (*PlayerEntity)() = nullptr;
  // Seconds the last frame took, for the ambient fade (the client frame's).
  double (*FrameTime)() = nullptr;
  // After snd_restart has started sound again: the client starts the
  // level's static sounds again (nothing).
  void (*Restarted)() = nullptr;
};
extern snd_client_t snd_client;

// The host's module entry: sound and music start with the client (not in
// dedicated mode) and stop at shutdown.
void S_ModuleInit();
void S_ModuleShutdown();

// Registers the variables and commands on the first call; starts the
// output device unless s_initsound 0, -nosound or s_nosound says not to.
void S_Init();
void S_Shutdown();
// snd_restart: stop the device, drop every cached sample, S_Init.
void S_Restart();
// True once a device is open and sound runs.
bool S_IsStarted();

sfx_t* S_FindName(const char* name);
// Null when sound is off or s_nosound is set; loads now with s_precache.
sfx_t* S_PrecacheSound(const char* name);
void S_TouchSound(const char* name);
// fvol 0..1; attenuation 0 (everywhere) .. 4, as the server sends them.
void S_StartSound(int entnum, int entchannel, sfx_t* sfx, const vec3_t origin, float fvol, float attenuation);
void S_StopSound(int entnum, int entchannel);
// vol 0..255 and attenuation as static-sound messages carry them.
void S_StaticSound(sfx_t* sfx, const vec3_t origin, float vol, float attenuation);
// Menu and interface sounds, at the player.
void S_LocalSound(const char* name);
// Frees every channel; with clear the output buffer is silenced too.
void S_StopAllSounds(bool clear);
void S_Update(const vec3_t origin, const vec3_t forward, const vec3_t right, const vec3_t up);
// Mixes now, for long operations (menus, level loading), unless
// s_noextraupdate is set.
void S_ExtraUpdate();
// The window lost or regained the focus: output is silent while blocked.
// Calls nest.
void S_BlockSound();
void S_UnblockSound();

// Chooses the output back ends by family name ("sdl", the default;
// "null"; "capture" for tests); takes effect at the next start. False for
// an unknown name.
bool S_SetDeviceFamily(const char* name);

extern cvar_t bgmvolume;
extern cvar_t s_volume;
extern cvar_t s_initsound;
extern cvar_t s_nosound;
extern cvar_t s_precache;
extern cvar_t s_loadas8bit;
extern cvar_t s_khz;
extern cvar_t s_ambientlevel;
extern cvar_t s_ambientfade;
extern cvar_t s_noextraupdate;
extern cvar_t s_show;
extern cvar_t s_mixahead;
extern cvar_t s_swapstereo;

// --- music: numbered tracks of a disc (music/trackNN.wav files) ---

// Completion notices of a play, as the disc reports them.
enum cd_notice_t { CD_NOTIFY_SUCCESSFUL = 1, CD_NOTIFY_SUPERSEDED = 2, CD_NOTIFY_ABORTED = 4, CD_NOTIFY_FAILURE = 8 };

// Only with -cdaudio: opens the disc, registers `cd`; 0, or -1 on failure.
int CDAudio_Init();
void CDAudio_Shutdown();
// Every client frame: the bgmvolume switch, and the disc's notices.
void CDAudio_Update();
void CDAudio_Play(int track, bool looping);
void CDAudio_Stop();
void CDAudio_Pause();
void CDAudio_Resume();
// One notice of a device; false when it is not this one's (another
// device) or of an unknown type.
bool CDAudio_MessageHandler(int notice, int device);
