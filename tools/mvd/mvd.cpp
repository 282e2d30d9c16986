// The multi-view demo writer: blocks, and the scripted game (see mvd.h)
// turned into them. Every frame carries every placed player and the whole
// entity list, so any frame can be understood without the one before.
#include "tools/mvd/mvd.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "core/cmd.h"
#include "core/msg.h"
#include "core/text.h"
#include "net/delta.h"
#include "net/net.h"
#include "net/protocol.h"

namespace {

// Mvd_BuildFromScript splits the script into words and hands each line to a Builder, which stores
// the state it describes. The first frame, or the end of a script without one, writes the header
// blocks from the level commands. A frame is written only when the next "frame" or the end
// arrives, because the lines after its "frame" still add to it. Messages gathers the bytes of a
// block, Builder::Flush passes them on, and MvdWriter puts the block's header before them.
constexpr int MAX_BLOCK = 1400;  // messages per block before a new one starts
constexpr int MAX_SCRIPT_ENTITIES = 512;
constexpr float MOVEVARS[10] = {800, 100, 320, 500, 10, 10, 10, 4, 4, 1};

// Least significant byte first, whatever the host's byte order: 0x01020304 goes out as 04 03 02
// 01.
void PutLong(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Messages collected for blocks of one kind; a long run becomes several.
class Messages {
 public:
  Messages() { Reset(); }
  sizebuf_t* sb() { return &sb_; }
  bool empty() const { return sb_.cursize == 0; }
  // The bytes are copied out before the reset, and the same sizebuf_t is used again, so a pointer
  // got from sb() stays good.
  std::vector<uint8_t> Take() {
    std::vector<uint8_t> v(buf_, buf_ + sb_.cursize);
    Reset();
    return v;
  }
  // Counts bytes, and is asked after a message has been written: a message is never split, and a
  // block can run past MAX_BLOCK by the last one.
  bool Full() const { return sb_.cursize > MAX_BLOCK; }

 private:
  void Reset() {
    SZ_Init(&sb_, buf_, sizeof buf_);
  }
  uint8_t buf_[MAX_BIG_MSGLEN];
  sizebuf_t sb_;
};

// used comes from a "player" or "spectator" line, placed from the first "pos". Until placed, the
// player is in the header but in no frame; afterwards the last position is repeated in each frame.
struct script_player_t {
  bool used = false;
  bool spectator = false;
  std::string name, team;
  bool placed = false;
  vec3_t origin = {0, 0, 0};
  vec3_t angles = {0, 0, 0};
  int frame = 0;
};

// Kept from frame to frame, so an entity stays until a line gives it model 0.
struct script_entity_t {
  bool present = false;
  int model = 0;
  vec3_t origin = {0, 0, 0};
  int frame = 0;
};

struct script_print_t {
  int type = mvd_all;
  int player = 0;
  uint32_t mask = 0;
  int level = 2;
  std::string text;
};

// Three flags drive the order: started_ closes the level commands, in_frame_ means a frame is
// collected but not yet written, and ended_ refuses further lines. Players and entities persist
// between frames, while stats_, prints_ and stuff_ are emptied as each frame is written.
class Builder {
 public:
  bool Line(const std::vector<std::string>& w, std::string* error);
  bool Finish(std::string* error);
  std::vector<uint8_t> bytes() const { return writer_.bytes(); }

 private:
  bool Header(std::string* error);
  void EmitFrame();
  void Flush(Messages& m, int type, int player, uint32_t mask);
  int PlayerModel() const;

  MvdWriter writer_;
  std::string gamedir_ = "ks";
  std::string map_, title_;
  std::vector<std::string> models_, sounds_;
  std::string serverinfo_;
  std::array<script_player_t, MAX_CLIENTS> players_;
  std::array<script_entity_t, MAX_SCRIPT_ENTITIES> entities_;
  bool started_ = false;  // the header is out
  bool in_frame_ = false;
  bool ended_ = false;
  int step_ = 0;          // the step of the frame being built
  std::array<std::vector<std::pair<int, int>>, MAX_CLIENTS> stats_;
  std::vector<script_print_t> prints_;
  std::vector<std::string> stuff_;
};

// Base 0 lets scripts write 0x10 for 16, but also makes 010 mean 8. The test for an empty string
// is needed because strtol then stops at the terminator, just as after a good number. *out is left
// alone on failure.
bool ToInt(const std::string& s, long lo, long hi, long* out) {
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 0);
  if (s.empty() || *end || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// Unlike ToInt, this writes *out even when it returns false, so callers parse into temporaries.
bool ToFloat(const std::string& s, float* out) {
  char* end = nullptr;
  *out = std::strtof(s.c_str(), &end);
  return !s.empty() && !*end;
}

// "\n" in a text stands for a new line.
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Only the pair backslash and n is changed; any other backslash, a last one included, is
    // copied as it is. There is no escape for the pair itself.
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool Slot(const std::string& s, long* out) { return ToInt(s, 0, MVD_VIEWER_SLOT - 1, out); }

void Builder::Flush(Messages& m, int type, int player, uint32_t mask) {
  // Returning before step_ is cleared matters: an empty batch must not use up the frame's time,
  // which the next block that is written then carries.
  if (m.empty()) return;
  writer_.Block(step_, type, player, mask, m.Take());
  step_ = 0;  // later blocks of the frame fall due with it
}

int Builder::PlayerModel() const {
  // Header writes the map ahead of models_, so the map has index 1 and models_[0] has index 2. 0
  // says the script lists no player model, and EmitFrame then leaves DF_MODEL out.
  for (size_t i = 0; i < models_.size(); ++i)
    if (models_[i] == "progs/player.mdl") return static_cast<int>(i) + 2;
  return 0;
}

// Runs once, before step_ gets the first frame's value, so its blocks all have step 0.
bool Builder::Header(std::string* error) {
  if (map_.empty()) {
    *error = "no level before the first frame";
    return false;
  }
  Messages m;
  // One pointer serves for all the blocks below, as Flush resets the same buffer.
  sizebuf_t* sb = m.sb();
  MSG_WriteByte(sb, svc_serverdata);
  MSG_WriteLong(sb, PROTOCOL_VERSION);
  MSG_WriteLong(sb, 1);
  MSG_WriteString(sb, gamedir_.c_str());
  MSG_WriteFloat(sb, 0);  // the demo's start time, where a player number would be
  MSG_WriteString(sb, title_.c_str());
  for (float f : MOVEVARS) MSG_WriteFloat(sb, f);
  MSG_WriteByte(sb, svc_stufftext);
  MSG_WriteString(sb, Str_Format("fullserverinfo \"%s\"\n", serverinfo_.c_str()));
  Flush(m, mvd_all, 0, 0);

  MSG_WriteByte(sb, svc_soundlist);
  MSG_WriteByte(sb, 0);
  for (const std::string& s : sounds_) MSG_WriteString(sb, s.c_str());
  MSG_WriteByte(sb, 0);
  MSG_WriteByte(sb, 0);
  Flush(m, mvd_all, 0, 0);

  MSG_WriteByte(sb, svc_modellist);
  MSG_WriteByte(sb, 0);
  // The map must come first, as PlayerModel and the model numbers in "entity" lines count from it.
  MSG_WriteString(sb, map_.c_str());
  for (const std::string& s : models_) MSG_WriteString(sb, s.c_str());
  MSG_WriteByte(sb, 0);
  MSG_WriteByte(sb, 0);
  Flush(m, mvd_all, 0, 0);

  for (int i = 0; i < MAX_CLIENTS; ++i) {
    const script_player_t& p = players_[i];
    if (!p.used) continue;
    std::string info = "\\name\\" + p.name;
    if (!p.team.empty()) info += "\\team\\" + p.team;
    if (p.spectator) info += "\\*spectator\\1";
    MSG_WriteByte(sb, svc_updateuserinfo);
    MSG_WriteByte(sb, i);
    // The number after the slot is the slot plus one: slot 0 gets 1.
    MSG_WriteLong(sb, 1 + i);
    MSG_WriteString(sb, info.c_str());
    // Checked after each player, so a crowded server is spread over several blocks; the Flush
    // after the loop writes the remainder.
    if (m.Full()) Flush(m, mvd_all, 0, 0);
  }
  Flush(m, mvd_all, 0, 0);
  started_ = true;
  return true;
}

void Builder::EmitFrame() {
  Messages m;
  sizebuf_t* sb = m.sb();
  const int model = PlayerModel();
  for (int i = 0; i < MAX_CLIENTS; ++i) {
    const script_player_t& p = players_[i];
    if (!p.placed) continue;
    mvd_playerinfo_t info;
    info.slot = i;
    // The shifts give one bit for each of the three axes. All are set even for a player who did
    // not move, which keeps each frame complete.
    info.flags = DF_ORIGIN | DF_ORIGIN << 1 | DF_ORIGIN << 2 | DF_ANGLES | DF_ANGLES << 1 | DF_ANGLES << 2;
    if (model) info.flags |= DF_MODEL;
    info.frame = p.frame;
    VectorCopy(p.origin, info.origin);
    VectorCopy(p.angles, info.angles);
    info.modelindex = model;
    MSG_WriteByte(sb, svc_playerinfo);
    Delta_WriteMvdPlayerInfo(sb, &info);
  }
  packet_entities_t list;
  // Rising n puts the entities in the list in order of number. Number 0 is not used, and the scan
  // stops once the list is full.
  for (int n = 1; n < MAX_SCRIPT_ENTITIES && list.num_entities < MAX_MVD_PACKET_ENTITIES; ++n) {
    const script_entity_t& e = entities_[n];
    if (!e.present) continue;
    entity_state_t& s = list.entities[list.num_entities++];
    s.number = n;
    s.modelindex = static_cast<uint8_t>(e.model);
    s.frame = static_cast<uint8_t>(e.frame);
    // Positions go in as packed coordinates, the same form the network messages use, not as
    // floats.
    for (int i = 0; i < 3; ++i) s.origin[i] = static_cast<int16_t>(MSG_PackCoord(e.origin[i]));
  }
  static const entity_state_t zero;
  // There is no earlier list to compare with, so each entity is written against the all-zero
  // state. That state is static because the callback hands out its address.
  SV_EmitPacketEntities(nullptr, 0, &list, sb, [](int, void*) { return &zero; }, nullptr);
  for (const std::string& s : stuff_) {
    MSG_WriteByte(sb, svc_stufftext);
    MSG_WriteString(sb, s.c_str());
  }
  stuff_.clear();
  Flush(m, mvd_all, 0, 0);

  for (int i = 0; i < MAX_CLIENTS; ++i) {
    for (const auto& [stat, value] : stats_[i]) {
      // The short message has one byte for the value: 100 fits, while 300 or -1 needs the long
      // form.
      if (value >= 0 && value <= 255) {
        MSG_WriteByte(sb, svc_updatestat);
        MSG_WriteByte(sb, stat);
        MSG_WriteByte(sb, value);
      } else {
        MSG_WriteByte(sb, svc_updatestatlong);
        MSG_WriteByte(sb, stat);
        MSG_WriteLong(sb, value);
      }
    }
    stats_[i].clear();
    // The slot is in the block's header, not in the messages, so each player's statistics need a
    // block of their own. Players without any get none.
    Flush(m, mvd_stats, i, 0);
  }
  for (const script_print_t& p : prints_) {
    MSG_WriteByte(sb, svc_print);
    MSG_WriteByte(sb, p.level);
    MSG_WriteString(sb, p.text.c_str());
    // Flushed one by one, since each print may have a different target and the target belongs to
    // the block.
    Flush(m, p.type, p.player, p.mask);
  }
  prints_.clear();
  in_frame_ = false;
}

bool Builder::Line(const std::vector<std::string>& w, std::string* error) {
  const std::string& c = w[0];
  // Both limits count the command word itself: need(2, 2) means exactly one argument.
  auto need = [&](size_t lo, size_t hi) {
    if (w.size() >= lo && w.size() <= hi) return true;
    *error = "wrong number of words for " + c;
    return false;
  };
  if (ended_) {
    *error = "nothing may follow end";
    return false;
  }
  const bool level_command = c == "gamedir" || c == "level" || c == "model" || c == "sound" || c == "serverinfo" ||
                             c == "player" || c == "spectator";
  // The header already holds what these commands set, so a later change could not reach the demo.
  if (level_command && started_) {
    *error = c + " after the first frame";
    return false;
  }
  long slot = 0, v = 0;
  if (c == "gamedir") {
    if (!need(2, 2)) return false;
    gamedir_ = w[1];
  } else if (c == "level") {
    if (!need(3, 3)) return false;
    map_ = w[1];
    title_ = w[2];
  } else if (c == "model" || c == "sound") {
    if (!need(2, 2)) return false;
    auto& list = c == "model" ? models_ : sounds_;
    if (list.size() >= 250) {
      *error = "too many " + c + "s";
      return false;
    }
    list.push_back(w[1]);
  } else if (c == "serverinfo") {
    if (!need(3, 3)) return false;
    // Pairs are strung together as \key\value, the form the header sends in one quoted string.
    serverinfo_ += "\\" + w[1] + "\\" + w[2];
  } else if (c == "player" || c == "spectator") {
    if (!need(3, c == "player" ? 4 : 3)) return false;
    if (!Slot(w[1], &slot)) {
      *error = "bad slot " + w[1];
      return false;
    }
    script_player_t& p = players_[slot];
    p.used = true;
    p.spectator = c == "spectator";
    p.name = w[2];
    p.team = w.size() > 3 ? w[3] : "";
  } else if (c == "frame") {
    if (!need(2, 2)) return false;
    if (!ToInt(w[1], 1, 255, &v)) {
      *error = "a frame's step is 1..255 ms";
      return false;
    }
    if (!started_ && !Header(error)) return false;
    // The previous frame has to go out before step_ is overwritten, or it would be written with
    // the new frame's step.
    if (in_frame_) EmitFrame();
    step_ = static_cast<int>(v);
    in_frame_ = true;
  } else if (c == "end") {
    if (!need(1, 1)) return false;
    return Finish(error);
  } else {
    const bool frame_command =
        c == "pos" || c == "entity" || c == "stat" || c == "print" || c == "stufftext";
    if (!frame_command) {
      *error = "unknown command " + c;
      return false;
    }
    if (!in_frame_) {
      *error = c + " outside a frame";
      return false;
    }
    if (c == "pos") {
      if (!need(5, 8)) return false;
      if (!Slot(w[1], &slot) || !players_[slot].used) {
        *error = "no player in slot " + w[1];
        return false;
      }
      script_player_t& p = players_[slot];
      float f[5] = {0, 0, 0, 0, 0};
      // Words 2 to 6 fill f[0] to f[4]. Angles left out become 0 rather than keeping their old
      // values, whereas the animation frame read below is kept when absent.
      for (size_t i = 2; i < w.size() && i < 7; ++i)
        if (!ToFloat(w[i], &f[i - 2])) {
          *error = "bad number " + w[i];
          return false;
        }
      p.placed = true;
      for (int i = 0; i < 3; ++i) p.origin[i] = f[i];
      p.angles[0] = f[3];
      p.angles[1] = f[4];
      if (w.size() == 8) {
        if (!ToInt(w[7], 0, 255, &v)) {
          *error = "bad animation frame";
          return false;
        }
        p.frame = static_cast<int>(v);
      }
    } else if (c == "entity") {
      if (!need(6, 7)) return false;
      long number = 0, model = 0;
      float f[3];
      // The model number is used as it stands as an index into the list sent by Header: 1 is the
      // map, 2 the first "model" line.
      if (!ToInt(w[1], 1, MAX_SCRIPT_ENTITIES - 1, &number) || !ToInt(w[2], 0, 255, &model) ||
          !ToFloat(w[3], &f[0]) || !ToFloat(w[4], &f[1]) || !ToFloat(w[5], &f[2])) {
        *error = "bad entity";
        return false;
      }
      script_entity_t& e = entities_[number];
      e.present = model != 0;
      e.model = static_cast<int>(model);
      for (int i = 0; i < 3; ++i) e.origin[i] = f[i];
      if (w.size() == 7 && ToInt(w[6], 0, 255, &v)) e.frame = static_cast<int>(v);
    } else if (c == "stat") {
      if (!need(4, 4)) return false;
      long stat = 0;
      if (!Slot(w[1], &slot) || !ToInt(w[2], 0, 31, &stat) || !ToInt(w[3], -0x7fffffffL, 0x7fffffffL, &v)) {
        *error = "bad statistic";
        return false;
      }
      // Appended, not replaced: a statistic set twice in a frame is sent twice, in script order.
      stats_[slot].push_back({static_cast<int>(stat), static_cast<int>(v)});
    } else if (c == "print") {
      if (!need(4, 4)) return false;
      script_print_t p;
      if (w[1] == "all") {
        p.type = mvd_all;
      } else if (w[1].rfind("mask:", 0) == 0) {
        p.type = mvd_multiple;
        // The digits after the five characters of "mask:" are hexadecimal, so mask:11 is 17.
        p.mask = static_cast<uint32_t>(std::strtoul(w[1].c_str() + 5, nullptr, 16));
      } else if (Slot(w[1], &slot)) {
        p.type = mvd_single;
        p.player = static_cast<int>(slot);
      } else {
        *error = "bad print target " + w[1];
        return false;
      }
      if (!ToInt(w[2], 0, 255, &v)) {
        *error = "bad print level";
        return false;
      }
      p.level = static_cast<int>(v);
      p.text = Unescape(w[3]);
      prints_.push_back(p);
    } else if (c == "stufftext") {
      if (!need(2, 2)) return false;
      stuff_.push_back(Unescape(w[1]));
    }
  }
  return true;
}

bool Builder::Finish(std::string* error) {
  // Mvd_BuildFromScript calls this after the last line even if "end" already did; the early return
  // keeps a second disconnect out of the demo.
  if (ended_) return true;
  if (!started_ && !Header(error)) return false;
  if (in_frame_) EmitFrame();
  Messages m;
  MSG_WriteByte(m.sb(), svc_disconnect);
  Flush(m, mvd_all, 0, 0);
  ended_ = true;
  return true;
}

}  // namespace

// A block is the step byte, a byte with the type in its low three bits and the slot above them,
// the mask for mvd_multiple only, the length, then the messages. For slot 5 the slot part is 5 <<
// 3 = 40. mvd_cmd and mvd_set blocks carry no length, so their payload follows the second byte
// directly.
void MvdWriter::Block(int step, int type, int player, uint32_t mask, const std::vector<uint8_t>& messages) {
  bytes_.push_back(static_cast<uint8_t>(step));
  const int who = (type == mvd_single || type == mvd_stats) ? player : 0;
  bytes_.push_back(static_cast<uint8_t>((type & 7) | who << 3));
  if (type == mvd_multiple) PutLong(bytes_, mask);
  if (type == mvd_cmd || type == mvd_set) {
    bytes_.insert(bytes_.end(), messages.begin(), messages.end());
    return;
  }
  PutLong(bytes_, static_cast<uint32_t>(messages.size()));
  bytes_.insert(bytes_.end(), messages.begin(), messages.end());
}

bool Mvd_BuildFromScript(const std::string& script, std::vector<uint8_t>* out, std::string* error) {
  Builder b;
  std::istringstream in(script);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Counted before blank lines and # comments are skipped, so errors name the line an editor
    // shows.
    ++number;
    size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    std::vector<std::string> words;
    // com_token is overwritten by each COM_Parse call, so every word is copied before the next.
    for (const char* p = line.c_str(); (p = COM_Parse(p));) words.push_back(com_token);
    // Builder::Line reads w[0] without a check and must not get an empty list.
    if (words.empty()) continue;
    std::string why;
    if (!b.Line(words, &why)) {
      *error = Str_Format("line %d: %s", number, why.c_str());
      return false;
    }
  }
  std::string why;
  // Supplies the ending when the script has no "end" line. *out is assigned only after this
  // succeeds, so a failure leaves it unchanged.
  if (!b.Finish(&why)) {
    *error = why;
    return false;
  }
  *out = b.bytes();
  return true;
}
