// tarnex-mvd: writes multi-view demos (".mvd"), the recordings a server
// keeps of every player at once, from a scripted game, so that the
// client's multi-view playback is tried on real files.
//
// File form (what the client reads): blocks of a time step byte
// (milliseconds since the previous block with a non-zero step), a kind
// byte (low 3 bits the block type, high 5 bits the player for "single"
// and "statistics"), for "multiple" a 32-bit player mask, then a 32-bit
// length and that many bytes of server messages. The messages are the
// protocol's, with the multi-view forms of server data (a float where the
// player number would be) and player information.
//
// Script: one command per line; blank lines and lines starting with '#'
// are ignored; words split at blanks as the console splits them ("double
// quotes" group, "//" begins a comment), and "\n" in a text is a new line.
//
//   gamedir <name>                 the game directory (default "ks")
//   level <map> <title>            the map model ("maps/x.bsp", model 1)
//                                  and the level's title; once, first
//   model <name>                   a further model (indices from 2; a
//                                  "progs/player.mdl" is the players')
//   sound <name>                   a sound (indices from 1)
//   serverinfo <key> <value>       a server info key
//   player <slot> <name> [team]    a player (slots 0..30; 31 is the viewer)
//   spectator <slot> <name>        a spectating slot
//   frame <ms>                     a new frame, ms (1..255) after the last
//   pos <slot> <x> <y> <z> [<pitch> <yaw> [<anim frame>]]
//                                  where the player is in this frame
//   entity <number> <model> <x> <y> <z> [<anim frame>]
//                                  an entity in this frame (1..511)
//   stat <slot> <stat> <value>     one of the player's statistics (its own
//                                  statistics block of this frame)
//   print <slot|all|mask:<hex>> <level> <text>
//                                  a print for one player, everyone, or the
//                                  players of a mask ("multiple")
//   stufftext <text>               text every viewer's client runs
//   end                            the end of the game (also added when
//                                  the script ends without it)
//
// The level commands come before the first frame; frame contents belong
// to the last frame begun. Players and entities keep their last position
// until a later frame moves them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int MVD_VIEWER_SLOT = 31;

enum mvd_block_type_t : int {
  mvd_cmd = 0,
  mvd_read = 1,
  mvd_set = 2,
  mvd_multiple = 3,
  mvd_single = 4,
  mvd_stats = 5,
  mvd_all = 6,
};

// Block writer: the file's bytes, one block at a time.
class MvdWriter {
 public:
  // A block of messages; player is the player of single and statistics
  // blocks, mask the players of a multiple block.
  void Block(int step, int type, int player, uint32_t mask, const std::vector<uint8_t>& messages);
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// Turns a script into a ".mvd"; false with "line N: reason" in *error.
bool Mvd_BuildFromScript(const std::string& script, std::vector<uint8_t>* out, std::string* error);
