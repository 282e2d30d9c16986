// Music: the server's track numbers through the remap table to the disc's
// tracks, looping, pausing with the game, the bgmvolume switch, the `cd`
// command and the disc's completion notices.
//
// Track numbers from outside (the server's byte, `cd play`, a demo) are
// checked against the 100-entry remap table before it is read. A looping
// track that ends is played again as the physical track it was, not
// remapped a second time.
#include <cstdint>

#include "core/cmd.h"
#include "core/common.h"
#include "core/sys.h"
#include "core/text.h"
#include "sound/cd_tracks.h"
#include "sound/snd_local.h"

namespace {

constexpr int REMAP_SIZE = 100;

bool initialized = false;
bool enabled = false;
bool cdValid = false;
bool playing = false;
// Set by a pause and cleared by a stop that halts a playing track; CDAudio_Resume does nothing
// without it.
bool wasPlaying = false;
bool playLooping = false;
int playTrack = 0;
int maxTrack = 0;
// The bgmvolume value last acted on. Zero means music is held paused, so a track started meanwhile
// is paused at once.
float cdvolume = 0;
int wDeviceID = 0;
uint8_t remap[REMAP_SIZE];
bool command_registered = false;
double last_advance = 0;

void ResetRemap() {
  for (int i = 0; i < REMAP_SIZE; ++i) remap[i] = static_cast<uint8_t>(i);
}

// Returns 0 with a usable disc, else -1. maxTrack keeps its old value on failure, so it counts
// only while cdValid is true.
int CDAudio_GetAudioDiskInfo() {
  cdValid = false;
  if (!CDTracks_Ready()) {
    Com_DevPrint("CDAudio: drive not ready\n");
    return -1;
  }
  const int tracks = CDTracks_NumTracks();
  if (tracks < 1) {
    Com_DevPrint("CDAudio: no music tracks\n");
    return -1;
  }
  cdValid = true;
  maxTrack = tracks;
  return 0;
}

// Plays a track of the disc as it is numbered there.
void PlayPhysical(int track, bool looping) {
  if (track < 1 || track > maxTrack) {
    Com_DevPrint("CDAudio: Bad track number %u.\n", static_cast<unsigned>(track));
    return;
  }
  if (!CDTracks_IsAudio(track)) {
    Com_Print("CDAudio: track %i is not audio\n", track);
    return;
  }
  cd_tmsf_t length;
  if (!CDTracks_Length(track, &length)) {
    Com_DevPrint("MCI_STATUS failed (%i)\n", track);
    return;
  }
  if (playing) {
    // Asking for the track already playing leaves its position and its looping flag as they are.
    if (playTrack == track) return;
    CDAudio_Stop();
  }
  cd_tmsf_t from;
  from.track = track;
  cd_tmsf_t to = length;
  // CDTracks_Length leaves the track at 0, and CDTracks_Play refuses an end track below the start
  // track. With the exact length as the end, the track plays out in full.
  to.track = track;
  if (!CDTracks_Play(&from, to)) {
    Com_DevPrint("CDAudio: MCI_PLAY failed (%i)\n", track);
    return;
  }
  playLooping = looping;
  playTrack = track;
  playing = true;
  // Starting and then pausing leaves the track loaded at its beginning, so CDAudio_Resume can pick
  // it up when the volume comes back.
  if (cdvolume == 0) CDAudio_Pause();
}

void CD_f() {
  if (Cmd_Argc() < 2) return;
  const char* command = Cmd_Argv(1);
  if (!Str_CompareNoCase(command, "on")) {
    enabled = true;
    return;
  }
  if (!Str_CompareNoCase(command, "off")) {
    // The stop has to come first, because CDAudio_Stop does nothing once enabled is false.
    if (playing) CDAudio_Stop();
    enabled = false;
    return;
  }
  if (!Str_CompareNoCase(command, "reset")) {
    enabled = true;
    if (playing) CDAudio_Stop();
    ResetRemap();
    CDAudio_GetAudioDiskInfo();
    return;
  }
  if (!Str_CompareNoCase(command, "remap")) {
    const int ret = Cmd_Argc() - 2;
    if (ret <= 0) {
      for (int n = 1; n < REMAP_SIZE; ++n)
        if (remap[n] != n) Com_Print("  %u -> %u\n", static_cast<unsigned>(n), static_cast<unsigned>(remap[n]));
      return;
    }
    // Arguments map to tracks from 1 upward: "cd remap 5 7" sets remap[1] = 5 and remap[2] = 7,
    // and later entries keep their values.
    for (int n = 1; n <= ret && n < REMAP_SIZE; ++n) remap[n] = static_cast<uint8_t>(COM_Atoi(Cmd_Argv(n + 1)));
    return;
  }
  if (!Str_CompareNoCase(command, "close")) {
    CDTracks_SetDoor(false);
    return;
  }
  // The commands above work without a disc; those below look for one again before giving up.
  if (!cdValid) {
    CDAudio_GetAudioDiskInfo();
    if (!cdValid) {
      Com_Print("No CD in player.\n");
      return;
    }
  }
  if (!Str_CompareNoCase(command, "play")) {
    // The cast wraps to a byte: 258 plays as track 2, while -1 becomes 255 and is turned down by
    // the range check in CDAudio_Play.
    CDAudio_Play(static_cast<uint8_t>(COM_Atoi(Cmd_Argv(2))), false);
  } else if (!Str_CompareNoCase(command, "loop")) {
    CDAudio_Play(static_cast<uint8_t>(COM_Atoi(Cmd_Argv(2))), true);
  } else if (!Str_CompareNoCase(command, "stop")) {
    CDAudio_Stop();
  } else if (!Str_CompareNoCase(command, "pause")) {
    CDAudio_Pause();
  } else if (!Str_CompareNoCase(command, "resume")) {
    CDAudio_Resume();
  } else if (!Str_CompareNoCase(command, "eject")) {
    if (playing) CDAudio_Stop();
    CDTracks_SetDoor(true);
    cdValid = false;
  } else if (!Str_CompareNoCase(command, "info")) {
    Com_Print("%u tracks\n", static_cast<unsigned>(maxTrack));
    if (playing)
      Com_Print("Currently %s track %u\n", playLooping ? "looping" : "playing", static_cast<unsigned>(playTrack));
    else if (wasPlaying)
      Com_Print("Paused %s track %u\n", playLooping ? "looping" : "playing", static_cast<unsigned>(playTrack));
    Com_Print("Volume is %f\n", static_cast<double>(cdvolume));
  }
}

}  // namespace

int CDAudio_Init() {
  if (!COM_CheckParm("-cdaudio")) return -1;
  wDeviceID = CDTracks_Open();
  ResetRemap();
  initialized = true;
  enabled = true;
  playing = wasPlaying = playLooping = false;
  cdvolume = 0;
  last_advance = Sys_DoubleTime();
  // A missing disc does not fail the start: the command is still registered, and "cd on" or "cd
  // reset" can enable music later.
  if (CDAudio_GetAudioDiskInfo()) {
    Com_Print("CDAudio_Init: No CD in player.\n");
    cdValid = false;
    enabled = false;
  }
  // The flag outlives CDAudio_Shutdown, so a second CDAudio_Init does not add the command again.
  if (!command_registered) {
    command_registered = true;
    Cmd_AddCommand("cd", CD_f);
  }
  return 0;
}

void CDAudio_Shutdown() {
  if (!initialized) return;
  CDAudio_Stop();
  CDTracks_Close();
  initialized = false;
  enabled = false;
  cdValid = false;
}

void CDAudio_ResetForTests() {
  CDAudio_Shutdown();
  command_registered = false;
}

void CDAudio_Play(int track, bool looping) {
  if (!enabled) return;
  if (!cdValid) {
    CDAudio_GetAudioDiskInfo();
    if (!cdValid) return;
  }
  if (track < 0 || track >= REMAP_SIZE) {
    Com_DevPrint("CDAudio: Bad track number %u.\n", static_cast<unsigned>(track));
    return;
  }
  // Entry 0 passes the check above but maps to 0, which PlayPhysical rejects.
  PlayPhysical(remap[track], looping);
}

void CDAudio_Stop() {
  if (!enabled || !playing) return;
  CDTracks_Stop();
  wasPlaying = false;
  playing = false;
}

void CDAudio_Pause() {
  if (!enabled || !playing) return;
  CDTracks_Pause();
  wasPlaying = playing;
  playing = false;
}

void CDAudio_Resume() {
  if (!enabled || !cdValid || !wasPlaying) return;
  cd_tmsf_t to;
  // An end on a later track means the end of the current one, and the null start continues from
  // the position where the pause left it.
  to.track = playTrack + 1;
  if (!CDTracks_Play(nullptr, to)) {
    Com_DevPrint("CDAudio: MCI_PLAY failed (%i)\n", playTrack);
    return;
  }
  playing = true;
}

bool CDAudio_MessageHandler(int notice, int device) {
  if (device != wDeviceID) return false;
  switch (notice) {
    case CD_NOTIFY_SUCCESSFUL:
      if (playing) {
        // Cleared before the replay, since PlayPhysical returns early when the same track is still
        // marked as playing.
        playing = false;
        if (playLooping) PlayPhysical(playTrack, true);
      }
      break;
    case CD_NOTIFY_ABORTED:
    // These follow our own stops, pauses and replacements, whose state is already updated. Acting
    // on them could upset a track started since.
    case CD_NOTIFY_SUPERSEDED:
      break;
    case CD_NOTIFY_FAILURE:
      Com_DevPrint("MCI_NOTIFY_FAILURE\n");
      CDAudio_Stop();
      // Makes the next CDAudio_Play read the disc again before it plays.
      cdValid = false;
      break;
    default:
      Com_DevPrint("Unexpected MM_MCINOTIFY type (%i)\n", notice);
      return false;
  }
  return true;
}

void CDAudio_Update() {
  if (!initialized) return;
  // Without a sound device nothing mixes the track: it moves on by the
  // clock, so its end still arrives.
  const double now = Sys_DoubleTime();
  if (!S_IsStarted()) CDTracks_Advance(now - last_advance);
  // Updated even while a sound device runs, so that losing the device does not advance the track
  // by all the time since the start.
  last_advance = now;
  int notice, device;
  while (CDTracks_TakeNotice(&notice, &device)) CDAudio_MessageHandler(notice, device);
  if (!enabled) return;
  // Any change flips the switch, whatever its size: from 1, a setting of 0.5 becomes 0 and pauses;
  // from 0, a setting of 0.3 becomes 1 and resumes.
  if (bgmvolume.value != cdvolume) {
    if (cdvolume != 0) {
      Cvar_SetValue(&bgmvolume, 0);
      cdvolume = bgmvolume.value;
      CDAudio_Pause();
    } else {
      Cvar_SetValue(&bgmvolume, 1);
      cdvolume = bgmvolume.value;
      CDAudio_Resume();
    }
  }
}
