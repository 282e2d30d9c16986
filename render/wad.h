// The graphics WAD ("gfx.wad", WAD2): the 2D pictures and the game font.
//
// Layout: "WAD2", lump count, directory offset (int32 each), then the
// directory of 32-byte entries: file position, size on disk, size (int32),
// type, compression (bytes), two pad bytes, name (16 bytes, zero-padded,
// not necessarily terminated). Picture lumps (type 'B') hold width and
// height (int32) and width * height palette indices.
//
// The file is kept whole in memory while loaded. Every directory entry lies
// inside the file (checked at load); a picture lump holds at least its
// 8-byte size header plus width * height bytes, both sizes above zero
// (checked when it is fetched). A damaged graphics WAD is fatal.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

constexpr int WAD_HEADER_SIZE = 12;
constexpr int WAD_ENTRY_SIZE = 32;
constexpr int WAD_NAME_SIZE = 16;
constexpr uint8_t WAD_TYPE_PICTURE = 'B';
// The size of the raw 128 x 128 game font; the font lump of the graphics
// WAD must hold at least this many bytes.
constexpr int CONCHARS_SIZE = 128 * 128;

struct lumpinfo_t {
  int filepos = 0;
  int disksize = 0;
  int size = 0;
  uint8_t type = 0;
  uint8_t compression = 0;
  char name[WAD_NAME_SIZE + 1] = {};  // cleaned, always terminated
};

struct wad_t {
  std::vector<uint8_t> data;  // the whole file
  std::vector<lumpinfo_t> lumps;
};

// Lower-cases ASCII letters and keeps at most 16 characters; the rest of
// out (17 bytes) is zero.
void W_CleanName(const char* in, char* out);

// The load checks on a file read into memory. False with the message of
// the fatal error in *error ("Wad file %s doesn't have WAD2 id", "Wad lump
// table exceeds file size", "Wad lump %s exceeds file size").
bool W_ParseWad(const char* path, std::vector<uint8_t> file, wad_t* out, std::string* error);
// The entry whose cleaned name equals the cleaned name, or null.
const lumpinfo_t* W_FindLump(const wad_t& wad, const char* name);
// The checks of fetching a lump asked for by name: a picture lump that
// does not hold its pixels ("Wad lump %s has incorrect size"), the font
// lump "conchars" (asked exactly so) under 16384 bytes ("W_GetLumpName:
// conchars lump is < 16384 bytes"). A font lump whose checksum is 798 gets
// the four coloured glyphs 134..137 patched in. False with the message.
bool W_PrepareLump(wad_t* wad, const lumpinfo_t& lump, const char* name, std::string* error);

// The loaded graphics WAD (module state).
// Releases the previous one, loads path whole; fatal when missing
// ("W_LoadWadFile: couldn't load %s") or damaged.
void W_LoadWadFile(const char* path);
// Releases the loaded WAD.
void W_FreeWad();
const lumpinfo_t* W_GetLumpinfo(const char* name, bool must_exist);  // fatal "W_GetLumpinfo: %s not found"
// The lump's bytes (the size on disk in W_LastLumpSize()), or null when it
// does not exist and need not.
const uint8_t* W_GetLumpName(const char* name, bool must_exist);
int W_LastLumpSize();
