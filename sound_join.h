// The join between the client and the sound system: the client's sound
// table filled with the sound calls, and what sound asks of the client
// (its level, the ambient levels of the listener's map leaf, the local
// player, restarting the level's static sounds).
//
// Neither layer includes the other, so the join lives here, above both,
// as a module of the host's table. It is a header of inline definitions
// so that the program's entry and the tests that run a whole local game
// share the one join without a library of its own.
#pragma once

#include "client/client.h"
#include "core/host.h"
#include "render/vid.h"
#include "sim/cmodel.h"
#include "sound/sound.h"

namespace sound_join {

// The effects of the client's sound precache list, by index; null for
// an empty slot or while sound is off.
inline sfx_t* precached[MAX_CL_SOUNDS] = {};

inline sfx_t* Effect(int index) { return index > 0 && index < MAX_CL_SOUNDS ? precached[index] : nullptr; }

inline void Start(int entity, int channel, int sound, const vec3_t origin, float volume, float attenuation) {
  S_StartSound(entity, channel, Effect(sound), origin, volume, attenuation);
}

// The client keeps static sounds as 0..1 volumes and attenuation / 64;
// the sound system takes them as the message carried them.
inline void StaticSound(int sound, const vec3_t origin, float volume, float attenuation) {
  S_StaticSound(Effect(sound), origin, volume * 255, attenuation * 64);
}

inline void Precache(int index, const char* name) {
  if (index <= 0 || index >= MAX_CL_SOUNDS) return;
  precached[index] = name[0] ? S_PrecacheSound(name) : nullptr;
}

inline void CdPause(bool pause) {
  if (pause) CDAudio_Pause();
  else CDAudio_Resume();
}

inline void Update(const vec3_t origin, const vec3_t forward, const vec3_t right, const vec3_t up) {
  S_Update(origin, forward, right, up);
  CDAudio_Update();
}

inline bool Active() { return cls.state == ca_active; }

inline bool AmbientLevels(const vec3_t origin, uint8_t levels[SND_AMBIENT_SLOTS]) {
  if (!CM_MapName()[0]) return false;  // no level loaded: nothing to look up
  const cleaf_t* leaf = CM_PointInLeaf(origin);
  if (CM_Leafnum(leaf) == 0) return false;
  for (int i = 0; i < SND_AMBIENT_SLOTS; ++i) levels[i] = static_cast<uint8_t>(CM_LeafAmbientLevel(leaf, i));
  return true;
}

inline int PlayerEntity() { return cl.playernum + 1; }
inline double FrameTime() { return cl_frametime.frametime; }

// snd_restart dropped every sample: the level's effects load again and
// its static sounds start again, as they did at sign-on.
inline void Restarted() {
  for (int i = 1; i < MAX_CL_SOUNDS; ++i) Precache(i, cl.sound_name[i]);
  if (cls.state < ca_onserver || cl_staticSounds.value == 0) return;
  for (int i = 0; i < cl.num_static_sounds; ++i) {
    const static_sound_t& s = cl.static_sounds[i];
    StaticSound(s.sound, s.origin, s.volume, s.attenuation);
  }
}

inline void Join() {
  for (sfx_t*& e : precached) e = nullptr;
  cl_sound.start = Start;
  cl_sound.stop = S_StopSound;
  cl_sound.stop_all = S_StopAllSounds;
  cl_sound.static_sound = StaticSound;
  cl_sound.precache = Precache;
  cl_sound.local = S_LocalSound;
  cl_sound.cd_play = CDAudio_Play;
  cl_sound.cd_pause = CdPause;
  cl_sound.update = Update;
  snd_client.Active = Active;
  snd_client.AmbientLevels = AmbientLevels;
  snd_client.PlayerEntity = PlayerEntity;
  snd_client.FrameTime = FrameTime;
  snd_client.Restarted = Restarted;
  // The window going inactive or minimised silences sound and pauses music.
  vid_client.BlockSound = S_BlockSound;
  vid_client.UnblockSound = S_UnblockSound;
  vid_client.PauseCD = CDAudio_Pause;
  vid_client.ResumeCD = CDAudio_Resume;
}

inline void Part() {
  cl_sound = client_sound_t{};
  snd_client = snd_client_t{};
  vid_client.BlockSound = vid_client.UnblockSound = nullptr;
  vid_client.PauseCD = vid_client.ResumeCD = nullptr;
  for (sfx_t*& e : precached) e = nullptr;
}

}  // namespace sound_join

// After both the sound system and the client started; shut down first.
inline const host_module_t sound_join_module = {"soundjoin", sound_join::Join, sound_join::Part, nullptr, nullptr,
                                                 nullptr, nullptr};
