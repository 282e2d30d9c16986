// The search path: base game directories ka1 and ks, the optional game
// directory above them, their pack files; lookups, whole-file loading,
// file writing and the `path` command.
//
// Search order, front first:
//   [game directory packs (highest number first), game directory]
//   marker -> ks packs, ks directory, ka1 packs, ka1 directory
// Entries in front of the marker come from the system allocator and are
// replaced by FS_SetGameDir; base entries live on the hunk below the
// host's level mark and are never removed.
//
// Pack directories are checked when mounted (every offset and length
// inside the file, names at most 55 characters), so that no later read
// strays outside a member and no load is given a negative length.
#include "core/fs.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "core/cmd.h"
#include "core/common.h"
#include "core/host.h"
#include "core/hunk.h"
#include "core/sys.h"
#include "core/text.h"
#include "platform/platform.h"

char fs_basedir[MAX_OSPATH];
char fs_gamedir[MAX_OSPATH];
char fs_gamedirfile[MAX_GAMEDIR_NAME];
int fs_filesize = -1;
bool fs_file_from_pack = false;
bool fs_file_from_gamedir = false;
search_path_t* fs_searchpaths = nullptr;

namespace {

void (*gamedir_hook)() = nullptr;

// The list head right after the base directories were mounted.
search_path_t* base_search_paths = nullptr;

enum class alloc_t { HUNK, HEAP };

// Zeroed records from the hunk (base entries) or the system allocator.
template <class T>
T* FsAlloc(alloc_t where, int count = 1) {
  size_t bytes = sizeof(T) * static_cast<size_t>(count);
  void* mem;
  if (where == alloc_t::HUNK) {
    mem = Hunk_AllocAnon(static_cast<int>(bytes));
  } else {
    mem = Sys_AllocOrDie(bytes);
    std::memset(mem, 0, bytes);
  }
  T* first = static_cast<T*>(mem);
  for (int i = 0; i < count; ++i) new (first + i) T{};
  return first;
}

int32_t ReadLE32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// Length of an open file, leaving it at its start; -1 when it cannot be
// told or is too long for the int lengths used everywhere (with room for
// the NUL the loaders append).
int64_t FileLength(FILE* f) {
  if (std::fseek(f, 0, SEEK_END) != 0) return -1;
  long len = std::ftell(f);
  if (std::fseek(f, 0, SEEK_SET) != 0) return -1;
  return len < 0 ? -1 : static_cast<int64_t>(len);
}

pack_t* LoadPack(const char* path, alloc_t where, std::string* error) {
  error->clear();
  FILE* f = Plat_OpenRead(path);
  if (!f) return nullptr;
  int64_t filelen = FileLength(f);

  uint8_t header[PACK_HEADER_SIZE];
  pack_header_t h{};
  if (filelen < 0 || std::fread(header, 1, sizeof header, f) != sizeof header) {
    *error = Str_Format("%s is not a packfile", path);
    std::fclose(f);
    return nullptr;
  }
  if (!FS_ParsePackHeader(path, header, filelen, &h, error)) {
    std::fclose(f);
    return nullptr;
  }

  std::vector<uint8_t> dir(static_cast<size_t>(h.numfiles) * PACK_ENTRY_SIZE);
  if (std::fseek(f, h.dirofs, SEEK_SET) != 0 || std::fread(dir.data(), 1, dir.size(), f) != dir.size()) {
    *error = Str_Format("%s: can't read the pack directory", path);
    std::fclose(f);
    return nullptr;
  }
  std::vector<packfile_t> files(static_cast<size_t>(h.numfiles));
  if (!FS_ParsePackDirectory(path, dir, filelen, files.data(), error)) {
    std::fclose(f);
    return nullptr;
  }

  pack_t* pack = FsAlloc<pack_t>(where);
  Str_Copy(pack->filename, path);
  pack->handle = f;
  pack->numfiles = h.numfiles;
  pack->files = FsAlloc<packfile_t>(where, h.numfiles > 0 ? h.numfiles : 1);
  if (h.numfiles > 0) std::memcpy(pack->files, files.data(), files.size() * sizeof(packfile_t));
  Com_Print("Added packfile %s (%i files)\n", path, h.numfiles);
  return pack;
}

pack_t* LoadPackOrDie(const char* path, alloc_t where) {
  std::string error;
  pack_t* pack = LoadPack(path, where, &error);
  if (!error.empty()) Sys_Error("%s", error.c_str());
  return pack;
}

search_path_t* PushEntry(alloc_t where) {
  search_path_t* e = FsAlloc<search_path_t>(where);
  e->next = fs_searchpaths;
  fs_searchpaths = e;
  return e;
}

// A directory entry for dir, then its packs pak0, pak1, ... up to the
// first number that does not open, each in front of the one before.
void MountDir(const char* dir, alloc_t where) {
  search_path_t* e = PushEntry(where);
  Str_Copy(e->filename, dir);
  for (int i = 0;; ++i) {
    char packpath[MAX_OSPATH];
    Str_FormatTo(packpath, sizeof packpath, "%s/pak%i.pak", dir, i);
    pack_t* pack = LoadPackOrDie(packpath, where);
    if (!pack) break;
    search_path_t* pe = PushEntry(where);
    pe->pack = pack;
  }
}

// <prefix>/<name>, or false when it would not fit a path buffer: a cut
// path would name some other file.
bool JoinPath(char (&out)[MAX_OSPATH], const char* prefix, const char* name) {
  size_t need = std::strlen(prefix) + 1 + std::strlen(name);
  if (need >= MAX_OSPATH) return false;
  Str_FormatTo(out, sizeof out, "%s/%s", prefix, name);
  return true;
}

// The shared walk of FS_OpenRead and FS_Exists. With handle null nothing
// stays open and nothing is printed.
int FindFile(const char* filename, FILE** handle) {
  bool verbose = handle && developer.value != 0;
  if (handle) *handle = nullptr;
  fs_file_from_pack = false;
  fs_file_from_gamedir = true;
  for (search_path_t* s = fs_searchpaths; s; s = s->next) {
    if (s == base_search_paths) fs_file_from_gamedir = false;
    if (s->pack) {
      int i = FS_FindInPack(s->pack, filename);
      if (i < 0) continue;
      const packfile_t& pf = s->pack->files[i];
      if (handle) {
        if (verbose) Sys_Printf("PackFile: %s : %s\n", s->pack->filename, filename);
        FILE* f = Plat_OpenRead(s->pack->filename);
        if (!f) Sys_Error("Couldn't reopen %s", s->pack->filename);
        std::fseek(f, pf.filepos, SEEK_SET);
        *handle = f;
      }
      fs_file_from_pack = true;
      fs_filesize = pf.filelen;
      return pf.filelen;
    }
    char full[MAX_OSPATH];
    if (!JoinPath(full, s->filename, filename)) continue;
    FILE* f = Plat_OpenRead(full);
    if (!f) continue;
    int64_t len = FileLength(f);
    if (len < 0 || len > INT_MAX - 1) {
      std::fclose(f);
      continue;
    }
    if (verbose) Sys_Printf("FindFile: %s\n", full);
    if (handle) *handle = f;
    else std::fclose(f);
    fs_filesize = static_cast<int>(len);
    return fs_filesize;
  }
  if (verbose) Sys_Printf("FindFile: can't find %s\n", filename);
  fs_filesize = -1;
  return -1;
}

// Opens the file and chooses its buffer of length + 1 bytes; reads it
// and appends the NUL. choose returns null when no buffer fits.
template <class Choose>
void* LoadWith(const char* path, Choose choose) {
  FILE* f;
  int length = FS_OpenRead(path, &f);
  if (length < 0) return nullptr;
  auto* buf = static_cast<uint8_t*>(choose(length));
  if (!buf) {
    std::fclose(f);
    Sys_Error("FS_LoadFile: not enough space for %s", path);
  }
  buf[length] = 0;
  size_t got = std::fread(buf, 1, static_cast<size_t>(length), f);
  std::fclose(f);
  (void)got;  // a file that shrank since the lookup keeps what was read
  return buf;
}

FILE* OpenForWrite(const char* filename, char (&full)[MAX_OSPATH]) {
  if (!JoinPath(full, fs_basedir, filename)) return nullptr;
  FILE* f = Plat_OpenWrite(full);
  if (!f) {
    FS_MakeDirs(full);
    f = Plat_OpenWrite(full);
  }
  return f;
}

void FreeGameDirEntries() {
  while (fs_searchpaths && fs_searchpaths != base_search_paths) {
    search_path_t* e = fs_searchpaths;
    fs_searchpaths = e->next;
    if (e->pack) FS_FreePack(e->pack);
    std::free(e);
  }
}

void FS_Path_f() {
  Com_Print("Current search path:\n");
  for (search_path_t* s = fs_searchpaths; s; s = s->next) {
    if (s == base_search_paths) Com_Print("----------\n");
    if (s->pack) Com_Print("%s (%i files)\n", s->pack->filename, s->pack->numfiles);
    else Com_Print("%s\n", s->filename);
  }
}

}  // namespace

bool FS_ParsePackHeader(const char* path, std::span<const uint8_t> header, int64_t filelen, pack_header_t* out,
                        std::string* error) {
  if (header.size() < PACK_HEADER_SIZE || std::memcmp(header.data(), "PACK", 4) != 0) {
    *error = Str_Format("%s is not a packfile", path);
    return false;
  }
  int32_t dirofs = ReadLE32(header.data() + 4);
  int32_t dirlen = ReadLE32(header.data() + 8);
  int numfiles = dirlen / PACK_ENTRY_SIZE;
  if (numfiles > MAX_FILES_IN_PACK) {
    *error = Str_Format("%s has %i files", path, numfiles);
    return false;
  }
  if (dirofs < 0 || dirlen < 0 || static_cast<int64_t>(dirofs) + dirlen > filelen) {
    *error = Str_Format("%s: pack directory lies outside the file", path);
    return false;
  }
  *out = pack_header_t{dirofs, dirlen, numfiles};
  return true;
}

bool FS_ParsePackDirectory(const char* path, std::span<const uint8_t> dir, int64_t filelen, packfile_t* files,
                           std::string* error) {
  size_t count = dir.size() / PACK_ENTRY_SIZE;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* e = dir.data() + i * PACK_ENTRY_SIZE;
    packfile_t& pf = files[i];
    // The name field need not be terminated: at most 55 characters count.
    size_t n = 0;
    while (n < PACK_NAME_LEN - 1 && e[n]) ++n;
    std::memcpy(pf.name, e, n);
    std::memset(pf.name + n, 0, sizeof pf.name - n);
    pf.filepos = ReadLE32(e + 56);
    pf.filelen = ReadLE32(e + 60);
    if (pf.filepos < 0 || pf.filelen < 0 || static_cast<int64_t>(pf.filepos) + pf.filelen > filelen ||
        pf.filelen > INT_MAX - 1) {
      *error = Str_Format("%s: pack entry %i lies outside the file", path, static_cast<int>(i));
      return false;
    }
  }
  return true;
}

int FS_FindInPack(const pack_t* pack, const char* name) {
  for (int i = 0; i < pack->numfiles; ++i)
    if (std::strcmp(pack->files[i].name, name) == 0) return i;
  return -1;
}

pack_t* FS_LoadPackChecked(const char* path, std::string* error) { return LoadPack(path, alloc_t::HEAP, error); }

pack_t* FS_LoadPack(const char* path) { return LoadPackOrDie(path, alloc_t::HEAP); }

void FS_FreePack(pack_t* pack) {
  if (!pack) return;
  if (pack->handle) std::fclose(pack->handle);
  std::free(pack->files);
  std::free(pack);
}

void FS_InitSearchPaths() {
  // Start from an empty list: a second start (after the hunk was set up
  // again) must not link new entries onto stale ones.
  fs_searchpaths = nullptr;
  base_search_paths = nullptr;
  int i = COM_CheckParm("-basedir");
  Str_Copy(fs_basedir, (i && i + 1 < COM_ArgCount()) ? COM_ArgAt(i + 1) : ".");
  size_t len = std::strlen(fs_basedir);
  if (len > 0 && (fs_basedir[len - 1] == '/' || fs_basedir[len - 1] == '\\')) fs_basedir[len - 1] = 0;

  char dir[MAX_OSPATH];
  Str_FormatTo(dir, sizeof dir, "%s/ka1", fs_basedir);
  FS_AddGameDir(dir);
  Str_FormatTo(dir, sizeof dir, "%s/ks", fs_basedir);
  FS_AddGameDir(dir);
  base_search_paths = fs_searchpaths;

  // A "-game" without a name does not fall back to "+gamedir".
  i = COM_CheckParm("-game");
  if (!i) i = COM_CheckParm("+gamedir");
  if (i && i + 1 < COM_ArgCount()) FS_SetGameDir(COM_ArgAt(i + 1));

  // The game directory is settled: the console log may open there now.
  Com_BeginLog();
}

void FS_AddGameDir(const char* dir) {
  const char* slash = std::strrchr(dir, '/');
  Str_Copy(fs_gamedirfile, slash ? slash + 1 : dir);
  Str_Copy(fs_gamedir, dir);
  MountDir(dir, alloc_t::HUNK);
}

void FS_SetGameDir(const char* name) {
  // Beyond a single name, "" and names starting with '.' are refused: "."
  // would make the base directory itself the game directory.
  if (std::strstr(name, "..") || std::strpbrk(name, "/\\:") || name[0] == 0 || name[0] == '.') {
    Com_Print("Gamedir should be a single filename, not a path\n");
    return;
  }
  char newname[MAX_GAMEDIR_NAME];
  Str_Copy(newname, name);
  if (std::strcmp(newname, fs_gamedirfile) == 0) return;
  Str_Copy(fs_gamedirfile, newname);

  FreeGameDirEntries();
  Cache_FlushAll();  // cached objects may come from the old directory

  Str_FormatTo(fs_gamedir, sizeof fs_gamedir, "%s/%s", fs_basedir, newname);
  if (std::strcmp(newname, "ka1") != 0 && std::strcmp(newname, "ks") != 0) MountDir(fs_gamedir, alloc_t::HEAP);
  if (gamedir_hook && host_initialized && !dedicated) gamedir_hook();
}

void FS_SetGameDirHook(void (*hook)()) { gamedir_hook = hook; }

int FS_OpenRead(const char* filename, FILE** handle) { return FindFile(filename, handle); }

int FS_Exists(const char* filename) { return FindFile(filename, nullptr) >= 0 ? 1 : 0; }

void* FS_LoadFile(const char* path, int mode) {
  char base[32];
  Path_BaseName(path, base, sizeof base);
  return LoadWith(path, [&](int length) -> void* {
    if (mode == 1) return Hunk_Alloc(length + 1, base);
    if (mode == 2) return Hunk_AllocTemp(length + 1);
    Sys_Error("FS_LoadFile: bad usehunk");
  });
}

void* FS_LoadToHunk(const char* path) { return FS_LoadFile(path, 1); }

void* FS_LoadToTemp(const char* path) { return FS_LoadFile(path, 2); }

void* FS_LoadToBuffer(const char* path, void* buffer, int bufsize) {
  return LoadWith(path, [&](int length) -> void* {
    if (buffer && bufsize > length) return buffer;
    return Hunk_AllocTemp(length + 1);
  });
}

void* FS_LoadToHeap(const char* path) {
  return LoadWith(path, [](int length) -> void* { return Sys_AllocOrDie(static_cast<size_t>(length) + 1); });
}

void COM_WriteFile(const char* filename, const void* data, int length) {
  char full[MAX_OSPATH];
  FILE* f = OpenForWrite(filename, full);
  if (!f) Sys_Error("Error opening %s", filename);
  Sys_Printf("COM_WriteFile: %s\n", full);
  if (length > 0) std::fwrite(data, 1, static_cast<size_t>(length), f);
  std::fclose(f);
}

FILE* FS_OpenWrite(const char* filename) {
  char full[MAX_OSPATH];
  return OpenForWrite(filename, full);
}

void FS_MakeDirs(const char* path) {
  std::string p = path;
  for (size_t i = 1; i < p.size(); ++i)
    if (p[i] == '/') Plat_MakeDir(p.substr(0, i).c_str());
}

void FS_RegisterCommands() { Cmd_AddCommand("path", FS_Path_f); }

bool FS_IsSafeGamePath(const char* name) {
  if (name[0] == 0 || name[0] == '/' || name[0] == '\\') return false;
  for (const char* p = name; *p; ++p) {
    auto c = static_cast<unsigned char>(*p);
    if (c < 32 || c == 127 || c == '\\' || c == ':') return false;
  }
  // "." alone, and ".." as any component.
  if (std::strcmp(name, ".") == 0) return false;
  for (const char* comp = name; comp;) {
    const char* slash = std::strchr(comp, '/');
    size_t len = slash ? static_cast<size_t>(slash - comp) : std::strlen(comp);
    if (len == 2 && comp[0] == '.' && comp[1] == '.') return false;
    comp = slash ? slash + 1 : nullptr;
  }
  return true;
}
