// The file system: one search path of directories and pack files, whole-file
// loading into memory of a chosen kind, file writing and path helpers.
//
// The search path holds the base game directories ka1 and, above it, ks,
// and optionally one game directory above both. Within a directory its
// numbered packs come before its loose files, the highest number first.
// Pack lookups are exact; directory lookups try the exact name first, then
// a case-insensitive match of each component.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

constexpr int MAX_OSPATH = 128;        // paths hold at most 127 characters
constexpr int MAX_GAMEDIR_NAME = 64;   // game directory names hold at most 63
constexpr int MAX_FILES_IN_PACK = 2048;
constexpr int PACK_NAME_LEN = 56;

struct packfile_t {
  char name[64];
  int filepos;
  int filelen;
};

struct pack_t {
  char filename[MAX_OSPATH];
  FILE* handle;
  int numfiles;
  packfile_t* files;
};

struct search_path_t {
  char filename[MAX_OSPATH];  // empty for a pack entry
  pack_t* pack;               // null for a directory entry
  search_path_t* next;
};

extern char fs_basedir[MAX_OSPATH];
extern char fs_gamedir[MAX_OSPATH];
extern char fs_gamedirfile[MAX_GAMEDIR_NAME];
extern int fs_filesize;
extern bool fs_file_from_pack;
extern bool fs_file_from_gamedir;
extern search_path_t* fs_searchpaths;

void FS_InitSearchPaths();
void FS_AddGameDir(const char* dir);
void FS_SetGameDir(const char* name);
// Run at the end of a game-directory change once the host has started
// (not in dedicated mode): the client's pictures load again from the new
// directory. Null: nothing.
void FS_SetGameDirHook(void (*hook)());
// A pack record, or null when the file does not open. Bad packs are fatal.
// The record comes from the system allocator; FS_FreePack releases it.
pack_t* FS_LoadPack(const char* path);
void FS_FreePack(pack_t* pack);
// FS_LoadPack without the fatal path: null with *error empty when the file
// does not open, null with the error text when the pack is bad.
pack_t* FS_LoadPackChecked(const char* path, std::string* error);
// The checks behind both, on bytes already read. A header gives the
// directory's place; every entry must lie inside a file of filelen bytes.
constexpr int PACK_HEADER_SIZE = 12;
constexpr int PACK_ENTRY_SIZE = 64;
struct pack_header_t {
  int dirofs;
  int dirlen;
  int numfiles;
};
bool FS_ParsePackHeader(const char* path, std::span<const uint8_t> header, int64_t filelen, pack_header_t* out,
                        std::string* error);
// dir holds numfiles * PACK_ENTRY_SIZE bytes; fills files[0..numfiles).
bool FS_ParsePackDirectory(const char* path, std::span<const uint8_t> dir, int64_t filelen, packfile_t* files,
                           std::string* error);
// Index of the member named exactly name, or -1.
int FS_FindInPack(const pack_t* pack, const char* name);
int FS_OpenRead(const char* filename, FILE** handle);
int FS_Exists(const char* filename);

void* FS_LoadFile(const char* path, int mode);  // 1 hunk, 2 temporary block
void* FS_LoadToHunk(const char* path);
void* FS_LoadToTemp(const char* path);
void* FS_LoadToBuffer(const char* path, void* buffer, int bufsize);
void* FS_LoadToHeap(const char* path);  // free with std::free

void COM_WriteFile(const char* filename, const void* data, int length);
void FS_MakeDirs(const char* path);
// Opens <basedir>/<filename> for writing, creating directories; null on failure.
FILE* FS_OpenWrite(const char* filename);

// Path helpers; only '/' separates.
const char* Path_SkipDir(const char* path);
void Path_StripExt(const char* in, char* out, int outsize);
const char* Path_Ext(const char* path);
void Path_BaseName(const char* in, char* out, int outsize);
void Path_AddExtIfNone(char* path, const char* ext, int pathsize);
void Path_ForceExt(char* path, const char* ext, int pathsize);

// Registers the `path` command.
void FS_RegisterCommands();

// The name check applied to every file name that comes from a peer, from
// server-stuffed text, a demo or a download before it is written, run or
// mounted: refuses "", ".", "..", any ".." component, a leading '/' or '\',
// any '\' or ':', and control characters.
bool FS_IsSafeGamePath(const char* name);
