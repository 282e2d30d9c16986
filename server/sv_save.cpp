// Saved games of single-player levels: "save" writes the level's state as
// text in the game directory's save/ folder, "load" spawns the saved map
// again, paused, and puts the saved globals and entities back over it.
//
// The file is outside input when it is read back: every line is read
// within a fixed bound, numbers are parsed, the map name must be a plain
// name inside the game tree, and each entity or globals block is at most
// SAVEGAME_MAX_BLOCK characters. A bad file is refused before anything
// changes when the fault lies in its head; once the level has been
// spawned, a fault ends it (Host_Error).
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "core/cmd.h"
#include "core/common.h"
#include "core/fs.h"
#include "core/host.h"
#include "core/hunk.h"
#include "server/server.h"
#include "server/sv_admin.h"

namespace {

constexpr int COMMENT_LENGTH = 39;
constexpr int TITLE_COLUMNS = 21;
constexpr size_t MAX_HEAD_LINE = 1023;     // any line before the blocks
constexpr long SAVEGAME_MAX_FILE = 64 << 20;  // far above any level's state

// "<name>" in the save folder, with ".sav" when it has no extension;
// false when the name would reach outside that folder.
bool SaveFileName(const char* arg, char* relative, size_t size) {
  if (std::strstr(arg, "..")) {
    Com_Print("Relative pathnames are not allowed.\n");
    return false;
  }
  Str_FormatTo(relative, size, "%s/save/%s", fs_gamedirfile, arg);
  Path_AddExtIfNone(relative, ".sav", static_cast<int>(size));
  return true;
}

// The level title and the kill count, 39 characters without blanks (so
// that the comment reads back as one word).
void SaveComment(char* out) {
  std::memset(out, ' ', COMMENT_LENGTH);
  out[COMMENT_LENGTH] = 0;
  const char* title = PR_TryGetString(ED_Int(EDICT_NUM(0), FIELD_MESSAGE));
  size_t tlen = title ? std::strlen(title) : 0;
  if (tlen > TITLE_COLUMNS) tlen = TITLE_COLUMNS;
  if (tlen) std::memcpy(out, title, tlen);
  char kills[32];
  int klen = Str_FormatTo(kills, sizeof kills, "kills:%3i/%-3i", PR_FloatToInt(PR_GlobalFloat(GLOBAL_KILLED_MONSTERS)),
                          PR_FloatToInt(PR_GlobalFloat(GLOBAL_TOTAL_MONSTERS)));
  if (klen > COMMENT_LENGTH - TITLE_COLUMNS) klen = COMMENT_LENGTH - TITLE_COLUMNS;
  std::memcpy(out + TITLE_COLUMNS, kills, static_cast<size_t>(klen));
  for (int i = 0; i < COMMENT_LENGTH; ++i)
    if (out[i] == ' ' || out[i] == '\n' || out[i] == '\r') out[i] = '_';
}

bool CanSave() {
  if (sv.state != ss_active) {
    Com_Print("Not playing a local game.\n");
    return false;
  }
  if (sv.intermission_running) {
    Com_Print("Can't save in intermission.\n");
    return false;
  }
  bool multiplayer = deathmatch.value != 0 || coop.value != 0 || maxclients.value != 1;
  for (int i = 1; i < MAX_CLIENTS; ++i)
    if (svs.clients[i].state == cs_spawned) multiplayer = true;
  if (multiplayer) {
    Com_Print("Can't save multiplayer games.\n");
    return false;
  }
  if (svs.clients[0].state != cs_spawned) {
    Com_Print("Can't save, client #0 not spawned.\n");
    return false;
  }
  return true;
}

void SV_SaveGame_f() {
  if (Cmd_Argc() != 2) {
    Com_Print("save <savename> : save a game\n");
    return;
  }
  char name[MAX_OSPATH];
  if (!SaveFileName(Cmd_Argv(1), name, sizeof name) || !CanSave()) return;

  Com_Print("Saving game to %s/%s...\n", fs_basedir, name);
  FILE* f = FS_OpenWrite(name);
  if (!f) {
    Com_Print("ERROR: couldn't open.\n");
    return;
  }
  char comment[COMMENT_LENGTH + 1];
  SaveComment(comment);
  std::fprintf(f, "%i\n%s\n", SAVEGAME_VERSION, comment);
  for (float parm : svs.clients[0].spawn_parms) std::fprintf(f, "%f\n", static_cast<double>(parm));
  std::fprintf(f, "%d\n", PR_FloatToInt(skill.value));
  std::fprintf(f, "%s\n", sv.name);
  std::fprintf(f, "%f\n", sv.time);
  for (const char* style : sv.lightstyles) std::fprintf(f, "%s\n", style ? style : "m");
  ED_WriteGlobals(f);
  for (int i = 0; i < num_edicts; ++i) ED_Write(f, EDICT_NUM(i));
  bool failed = std::ferror(f) != 0;
  if (std::fclose(f) != 0) failed = true;
  Com_Print(failed ? "ERROR: couldn't write.\n" : "done.\n");
}

// ------------------------------------------------------------ reading

// A cursor over the whole file.
class SaveReader {
 public:
  explicit SaveReader(std::string text) : text_(std::move(text)) {}

  // The next line without its terminator; nothing at the end of the text
  // or when the line is longer than max.
  std::optional<std::string> Line(size_t max = MAX_HEAD_LINE) {
    if (pos_ >= text_.size()) return std::nullopt;
    size_t end = text_.find('\n', pos_);
    if (end == std::string::npos) end = text_.size();
    if (end - pos_ > max + 1) return std::nullopt;  // + 1: a CR before the LF
    std::string line = text_.substr(pos_, end - pos_);
    pos_ = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > max) return std::nullopt;
    return line;
  }

  // Characters up to and including the next '}' outside double quotes (so
  // that a brace inside a saved string does not end the block); empty at
  // the end of the text.
  std::string Block() {
    size_t start = pos_;
    bool quoted = false;
    for (; pos_ < text_.size(); ++pos_) {
      if (pos_ - start >= SAVEGAME_MAX_BLOCK) Host_Error("Loadgame buffer overflow");
      char c = text_[pos_];
      if (c == '"') quoted = !quoted;
      else if (c == '}' && !quoted) {
        ++pos_;
        return text_.substr(start, pos_ - start);
      }
    }
    // What is left without a closing brace: the parser reports it.
    return text_.substr(start);
  }

 private:
  std::string text_;
  size_t pos_ = 0;
};

bool ParseNumber(const std::optional<std::string>& line, double* out) {
  if (!line || line->empty()) return false;
  char* end;
  *out = std::strtod(line->c_str(), &end);
  while (*end == ' ' || *end == '\t') ++end;
  return *end == 0;
}

std::optional<std::string> ReadWholeFile(const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return std::nullopt;
  std::string text;
  char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
    text.append(chunk, n);
    if (text.size() > static_cast<size_t>(SAVEGAME_MAX_FILE)) break;
  }
  bool bad = std::ferror(f) != 0;
  std::fclose(f);
  if (bad || text.size() > static_cast<size_t>(SAVEGAME_MAX_FILE)) return std::nullopt;
  return text;
}

// What the head of the file holds; all of it is checked before the
// current game is touched.
struct save_head_t {
  float spawn_parms[MAX_SPAWN_PARMS];
  int skill;
  std::string map;
  double time;
  std::string lightstyles[MAX_LIGHTSTYLES];
};

bool ReadHead(SaveReader& r, save_head_t* h) {
  double v;
  if (!ParseNumber(r.Line(), &v)) {
    Com_Print("Savegame has no version line\n");
    return false;
  }
  if (v != SAVEGAME_VERSION) {
    Com_Print("Savegame is version %i, not %i\n", static_cast<int>(v), SAVEGAME_VERSION);
    return false;
  }
  if (!r.Line()) {
    Com_Print("Savegame has a bad comment line\n");
    return false;
  }
  for (float& parm : h->spawn_parms) {
    if (!ParseNumber(r.Line(), &v)) {
      Com_Print("Savegame has a bad spawn parameter\n");
      return false;
    }
    parm = static_cast<float>(v);
  }
  if (!ParseNumber(r.Line(), &v)) {
    Com_Print("Savegame has a bad skill line\n");
    return false;
  }
  h->skill = static_cast<int>(v + 0.1);
  std::optional<std::string> map = r.Line(sizeof sv.name - 1);
  if (!map || !FS_IsSafeGamePath(map->c_str()) || map->find_first_of(" \t\"") != std::string::npos) {
    Com_Print("Savegame has a bad map name\n");
    return false;
  }
  h->map = *map;
  if (!ParseNumber(r.Line(), &h->time)) {
    Com_Print("Savegame has a bad time line\n");
    return false;
  }
  for (std::string& style : h->lightstyles) {
    std::optional<std::string> line = r.Line();
    if (!line) {
      Com_Print("Savegame has a bad light style line\n");
      return false;
    }
    style = *line;
  }
  return true;
}

// A hunk copy that lives as long as the level.
const char* LevelString(const std::string& s) {
  auto* out = static_cast<char*>(Hunk_Alloc(static_cast<int>(s.size() + 1), "lightstyle"));
  std::memcpy(out, s.c_str(), s.size() + 1);
  return out;
}

void SV_LoadGame_f() {
  if (Cmd_Argc() != 2) {
    Com_Print("load <savename> : load a game\n");
    return;
  }
  char name[MAX_OSPATH], full[MAX_OSPATH];
  if (!SaveFileName(Cmd_Argv(1), name, sizeof name)) return;
  Str_FormatTo(full, sizeof full, "%s/%s", fs_basedir, name);
  Com_Print("Loading game from %s...\n", full);
  std::optional<std::string> text = ReadWholeFile(full);
  if (!text) {
    Com_Print("ERROR: couldn't open.\n");
    return;
  }
  SaveReader r(std::move(*text));
  save_head_t head;
  if (!ReadHead(r, &head)) return;

  Cvar_Set(&skill, Str_Format("%i", head.skill));
  Cvar_Set(&deathmatch, "0");
  Cvar_Set(&coop, "0");
  Cvar_Set(&teamplay, "0");
  Cvar_Set(&maxclients, "1");

  if (SV_Active()) Host_EndGame();
  SV_SpawnServer(head.map.c_str(), false);
  if (sv.state != ss_active) {
    Com_Print("Couldn't load map\n");
    return;
  }
  Cvar_ForceSet(&sv_paused, "1");
  sv.pause_time = host_time;
  sv.loadgame = true;

  for (int i = 0; i < MAX_LIGHTSTYLES; ++i) sv.lightstyles[i] = LevelString(head.lightstyles[i]);

  // What the spawn linked goes; the saved entities are linked as read.
  for (int i = 1; i < num_edicts; ++i) SV_UnlinkEdict(EDICT_NUM(i));
  int entnum = -1;
  for (;;) {
    std::string block = r.Block();
    const char* start = COM_Parse(block.c_str());
    if (!start) break;
    if (std::strcmp(com_token, "{") != 0) Host_Error("First token isn't a brace");
    if (entnum == -1) {
      ED_ParseGlobals(start);
    } else {
      edict_t* ent = EDICT_NUM(entnum);
      std::memset(ED_Fields(ent), 0, static_cast<size_t>(progs.entityfields) * sizeof(pr_cell_t));
      ent->inuse = 1;
      ED_ParseEdict(start, ent);
      // A client slot's entity is saved as an empty block until its player
      // is in, but it belongs to the slot and stays in use.
      if (entnum <= MAX_CLIENTS) ent->inuse = 1;
      if (ent->inuse && entnum > 0) SV_LinkEdict(ent, false);
    }
    ++entnum;
  }
  // Entities 1..32 belong to the client slots, in every level.
  if (entnum <= MAX_CLIENTS) Host_Error("Loadgame holds %i entities, fewer than the client slots", entnum);
  for (int i = entnum; i < num_edicts; ++i) EDICT_NUM(i)->inuse = 0;
  num_edicts = entnum;
  sv.time = head.time;
  sv.old_physics_time = sv.time;
  for (int i = 0; i < MAX_SPAWN_PARMS; ++i) svs.clients[0].spawn_parms[i] = head.spawn_parms[i];
}

}  // namespace

void SV_InitSaveGames() {
  if (dedicated) return;
  Cmd_AddCommand("save", SV_SaveGame_f);
  Cmd_AddCommand("load", SV_LoadGame_f);
}
