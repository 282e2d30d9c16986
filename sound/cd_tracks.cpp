// The disc of music files (see cd_tracks.h): track lookup, the play state
// and its notices, and the stream the mixer pulls from.
//
// States of a play:   idle --Play--> playing --end--> idle (successful)
//                     playing --Pause--> paused --Play(null from)--> playing
//                     playing/paused --Stop or door--> idle (aborted)
//                     playing/paused --Play--> playing (superseded)
// The position is a fixed-point source frame (8 bits of fraction), stepped
// as the effect loader steps, so a track plays at any source rate.
#include "sound/cd_tracks.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "core/fs.h"
#include "core/text.h"
#include "sound/snd_local.h"

namespace {

constexpr int STREAM_FRAMES = 4096;
constexpr int HEAD_BYTES = 65536;

struct file_closer_t {
  void operator()(FILE* f) const { std::fclose(f); }
};
using file_ptr_t = std::unique_ptr<FILE, file_closer_t>;

struct track_file_t {
  file_ptr_t file;
  long base = 0;  // where the file starts (inside a pack, the member)
  wavinfo_t info;
  int64_t frames = 0;  // source frames of audio
};

struct play_t {
  bool active = false;  // a play was started and has not ended
  bool paused = false;
  int track = 0;
  track_file_t src;
  int64_t end = 0;  // source frame the play stops at
  int64_t pos = 0;  // source frame << 8
  int rate = 0;     // output rate the step was worked out for
  int64_t step = 0;
  std::vector<uint8_t> buf;
  int64_t buf_first = 0;  // source frame of buf[0]
  int64_t buf_count = 0;
};

bool door_open = false;
play_t play;
std::deque<std::pair<int, int>> notices;

void TrackName(int track, char (&name)[MAX_OSPATH]) { Str_FormatTo(name, sizeof name, "music/track%02d.wav", track); }

// Opens a track file and reads its format; false for a data track.
bool OpenTrack(int track, track_file_t* out) {
  if (track < 1 || track > CD_MAX_TRACKS || door_open) return false;
  char name[MAX_OSPATH];
  TrackName(track, name);
  FILE* raw = nullptr;
  const int len = FS_OpenRead(name, &raw);
  if (len < 0 || !raw) return false;
  out->file.reset(raw);
  out->base = std::ftell(raw);
  std::vector<uint8_t> head(static_cast<size_t>(std::min(len, HEAD_BYTES)));
  if (std::fread(head.data(), 1, head.size(), raw) != head.size()) return false;
  int64_t data_len = 0;
  if (!Wav_ReadFormat(head, len, &out->info, &data_len)) return false;
  out->frames = data_len / (int64_t{out->info.width} * out->info.channels);
  return true;
}

void Post(int notice) { notices.emplace_back(notice, CD_DEVICE_ID); }

// A paused play already posted its notice.
void EndPlay(int notice) {
  if (play.active && !play.paused) Post(notice);
  play = play_t{};
}

int64_t FramesOf(const cd_tmsf_t& t, int rate) {
  const int64_t cd_frames = (int64_t{t.minutes} * 60 + t.seconds) * CD_FRAMES_PER_SECOND + t.frames;
  return cd_frames * rate / CD_FRAMES_PER_SECOND;
}

cd_tmsf_t LengthOf(const track_file_t& t) {
  const int64_t cd_frames = t.frames * CD_FRAMES_PER_SECOND / t.info.rate;
  cd_tmsf_t l;
  l.minutes = static_cast<int>(cd_frames / (60 * CD_FRAMES_PER_SECOND));
  l.seconds = static_cast<int>(cd_frames / CD_FRAMES_PER_SECOND % 60);
  l.frames = static_cast<int>(cd_frames % CD_FRAMES_PER_SECOND);
  return l;
}

// Makes source frame f readable in the stream buffer; false when the file
// no longer gives the bytes its header promised.
bool Fill(int64_t f) {
  if (f >= play.buf_first && f < play.buf_first + play.buf_count) return true;
  const int64_t frame_bytes = int64_t{play.src.info.width} * play.src.info.channels;
  const int64_t count = std::min<int64_t>(STREAM_FRAMES, play.src.frames - f);
  play.buf.resize(static_cast<size_t>(count * frame_bytes));
  const long at = play.src.base + static_cast<long>(play.src.info.dataofs + f * frame_bytes);
  if (count <= 0 || std::fseek(play.src.file.get(), at, SEEK_SET) != 0 ||
      std::fread(play.buf.data(), 1, play.buf.size(), play.src.file.get()) != play.buf.size())
    return false;
  play.buf_first = f;
  play.buf_count = count;
  return true;
}

int Value(const uint8_t* p, int width) {
  if (width == 1) return (p[0] - 128) << 8;
  return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

void SetRate(int rate) {
  if (play.rate == rate) return;
  play.rate = rate;
  play.step = static_cast<int64_t>(static_cast<float>(play.src.info.rate) / static_cast<float>(rate) * 256);
  if (play.step < 1) play.step = 1;
}

}  // namespace

int CDTracks_Open() {
  door_open = false;
  return CD_DEVICE_ID;
}

void CDTracks_Close() {
  play = play_t{};
  notices.clear();
  door_open = false;
}

int CDTracks_NumTracks() {
  if (door_open) return 0;
  for (int n = CD_MAX_TRACKS; n >= 1; --n) {
    char name[MAX_OSPATH];
    TrackName(n, name);
    if (FS_Exists(name)) return n;
  }
  return 0;
}

bool CDTracks_Ready() { return !door_open && CDTracks_NumTracks() > 0; }

bool CDTracks_IsAudio(int track) {
  track_file_t t;
  return OpenTrack(track, &t);
}

bool CDTracks_Length(int track, cd_tmsf_t* length) {
  track_file_t t;
  if (!OpenTrack(track, &t)) return false;
  *length = LengthOf(t);
  return true;
}

bool CDTracks_Play(const cd_tmsf_t* from, cd_tmsf_t to) {
  if (door_open) return false;
  int64_t start = 0;
  track_file_t src;
  int track;
  if (from) {
    track = from->track;
    if (!OpenTrack(track, &src)) return false;
    start = std::min(FramesOf(*from, src.info.rate), src.frames);
  } else {
    if (!play.active) return false;
    track = play.track;
    if (!OpenTrack(track, &src)) return false;
    start = play.pos >> 8;
  }
  int64_t end = src.frames;
  const cd_tmsf_t length = LengthOf(src);
  const bool to_length = to.minutes == length.minutes && to.seconds == length.seconds && to.frames == length.frames;
  if (to.track < track) return false;
  // The length in whole frames of 1/75 s falls short of the data; a play
  // to that length plays the track out.
  if (to.track == track && !to_length) end = std::min(end, FramesOf(to, src.info.rate));
  EndPlay(CD_NOTIFY_SUPERSEDED);
  play.active = true;
  play.track = track;
  play.src = std::move(src);
  play.end = end;
  play.pos = start << 8;
  return true;
}

void CDTracks_Stop() { EndPlay(CD_NOTIFY_ABORTED); }

void CDTracks_Pause() {
  if (!play.active || play.paused) return;
  Post(CD_NOTIFY_ABORTED);
  play.paused = true;
}

void CDTracks_SetDoor(bool open) {
  if (open) EndPlay(CD_NOTIFY_ABORTED);
  door_open = open;
}

bool CDTracks_TakeNotice(int* notice, int* device) {
  if (notices.empty()) return false;
  *notice = notices.front().first;
  *device = notices.front().second;
  notices.pop_front();
  return true;
}

int64_t CDTracks_Position() { return play.active ? play.pos >> 8 : 0; }

void CDTracks_Advance(double seconds) {
  if (!play.active || play.paused || seconds <= 0) return;
  play.pos += static_cast<int64_t>(seconds * play.src.info.rate * 256);
  if ((play.pos >> 8) >= play.end) EndPlay(CD_NOTIFY_SUCCESSFUL);
}

void CDTracks_Paint(portable_samplepair_t* buffer, int count, int rate) {
  if (!play.active || play.paused || rate <= 0) return;
  SetRate(rate);
  const int width = play.src.info.width;
  const bool stereo = play.src.info.channels == 2;
  for (int i = 0; i < count; ++i) {
    const int64_t f = play.pos >> 8;
    if (f >= play.end) {
      EndPlay(CD_NOTIFY_SUCCESSFUL);
      return;
    }
    if (!Fill(f)) {
      EndPlay(CD_NOTIFY_FAILURE);
      return;
    }
    const uint8_t* p = play.buf.data() + static_cast<size_t>((f - play.buf_first) * width * (stereo ? 2 : 1));
    const int l = Value(p, width);
    const int r = stereo ? Value(p + width, width) : l;
    buffer[i].left += l;
    buffer[i].right += r;
    play.pos += play.step;
  }
  // The end is noticed as soon as it is reached, not a paint later.
  if ((play.pos >> 8) >= play.end) EndPlay(CD_NOTIFY_SUCCESSFUL);
}
