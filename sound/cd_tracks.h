// The disc the music plays from: numbered music files standing in for the
// audio tracks of a CD. Track n is "music/trackNN.wav" through the search
// path (game directory first, pack members too); a missing or unusable
// file in the middle is a data track; no files at all, or an open door,
// is no disc.
//
// A play runs from a position of one track to its end (or an earlier
// position of it), streamed from the file in small pieces and resampled to
// the output rate as the mixer paints. Every play asks for one notice,
// queued until the music layer takes it: successful at its end, superseded
// when another play replaces it, aborted by stop or pause, failure when the
// file can no longer be read.
#pragma once

#include <cstdint>

constexpr int CD_DEVICE_ID = 1;
constexpr int CD_MAX_TRACKS = 99;
constexpr int CD_FRAMES_PER_SECOND = 75;

// Tracks, minutes, seconds, frames; frames at 75 a second.
struct cd_tmsf_t {
  int track = 0;
  int minutes = 0;
  int seconds = 0;
  int frames = 0;
};

// The device id; opening cannot fail.
int CDTracks_Open();
void CDTracks_Close();
// The door is closed and at least one track file exists.
bool CDTracks_Ready();
// The highest n whose track file exists, 0 when none.
int CDTracks_NumTracks();
// The track's file exists and holds PCM WAV audio.
bool CDTracks_IsAudio(int track);
// Length of an audio track (minutes, seconds, frames; track 0).
bool CDTracks_Length(int track, cd_tmsf_t* length);
// Plays from `from` (null: the current position of the last play) to `to`:
// a later track, or a position at or past the track's length, means the
// end of the track. False when the track cannot be played.
bool CDTracks_Play(const cd_tmsf_t* from, cd_tmsf_t to);
void CDTracks_Stop();
void CDTracks_Pause();
void CDTracks_SetDoor(bool open);
// The oldest queued notice; false when none is waiting.
bool CDTracks_TakeNotice(int* notice, int* device);
// Moves the play on by wall-clock time, for when no sound device mixes it.
void CDTracks_Advance(double seconds);
// Source frames played of the current track (tests and `cd info`).
int64_t CDTracks_Position();
