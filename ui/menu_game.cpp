// Starting games from the menus: the new-game page that sets up a local
// multiplayer game on one of the sample tree's levels, and the demo browser
// over the base directory's folders.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/fs.h"
#include "ui/keys.h"
#include "ui/menu_local.h"

namespace menu {

namespace {

// ------------------------------------------------------------ new game

struct level_t {
  // Name passed to the "map" command; the new-game page also prints it under the description.
  const char* map;
  const char* description;
};
constexpr level_t LEVELS[] = {
    {"start", "The Start"},
    {"arena", "The Arena"},
};
struct episode_t {
  const char* name;
  // The episode owns LEVELS[first_level] up to LEVELS[first_level + levels - 1]. Nothing checks
  // these at run time, so a new episode must stay inside LEVELS.
  int first_level, levels;
};
constexpr episode_t EPISODES[] = {
    {"Sample Tree", 0, 1},
    {"Deathmatch", 1, 1},
};
constexpr int NUM_EPISODES = static_cast<int>(std::size(EPISODES));

// The row numbers are the cases in GameChange: 0 begins the game, 3 is skill or fraglimit
// depending on the game type, 7 is the episode and 8 the level.
constexpr int GAME_ROWS = 9;
constexpr int ROW_TIMELIMIT = 4;
// Screen y of each row, for the cursor only. GameOptions_Draw repeats these heights as literals,
// so a moved row has to change in both places.
constexpr int GAME_ROW_Y[GAME_ROWS] = {40, 56, 64, 72, 80, 96, 104, 120, 128};

// The page edits these copies; the variables change only when GameStart writes them, so leaving
// with ESCAPE discards the edits.
int game_cursor, maxplayers, maxspect, gametype, teamplay_choice, skill_choice, fraglimit_choice, timelimit_choice;
int episode, level;

// Game type 0 is cooperative; 1 to 5 are used directly as the value of "deathmatch".
bool Coop() { return gametype == 0; }

// Steps by `step` within [0, high]; going past either end lands on the other.
int Cycle(int value, int step, int high) {
  // Overshoot is not carried over: with step 10 and high 100, 95 goes to 0, and 5 stepped by -10
  // goes to 100.
  value += step;
  if (value < 0) return high;
  if (value > high) return 0;
  return value;
}

// d is -1 or 1, from the left and right arrows. Row 0 has nothing to change but still makes the
// sound.
void GameChange(int d) {
  ChangeSound();
  switch (game_cursor) {
    case 1: gametype = Wrap(gametype + d, 6); break;
    case 2: teamplay_choice = Wrap(teamplay_choice + d, 3); break;
    case 3:
      if (Coop())
        skill_choice = Wrap(skill_choice + d, 4);
      else
        fraglimit_choice = Cycle(fraglimit_choice, 10 * d, 100);
      break;
    case 4: timelimit_choice = Cycle(timelimit_choice, 5 * d, 60); break;
    // Shifted to start at zero for the wrap, giving 2 to 16: from 16, a step up is 2 + Wrap(15,
    // 15) = 2.
    case 5: maxplayers = 2 + Wrap(maxplayers - 2 + d, 15); break;
    case 6: maxspect = Wrap(maxspect + d, 9); break;
    case 7:
      episode = Wrap(episode + d, NUM_EPISODES);
      // The old level number may not exist in the new episode, and it is used as an index into
      // LEVELS without a check.
      level = 0;
      break;
    case 8: level = Wrap(level + d, EPISODES[episode].levels); break;
    default: break;
  }
}

// Writes the page's choices to the variables and then adds the map command, so the settings are in
// place before the text that starts the level is added.
void GameStart() {
  CloseAll();
  // This tests the value of "deathmatch" from before this start, so it must come before the SetVar
  // below. The game is left first when the new or the previous type is cooperative; going from
  // deathmatch to deathmatch adds no disconnect.
  if (Coop() || VarValue("deathmatch") == 0) Cbuf_AddText("disconnect\n");
  // Cooperative games have no limits. The page's own choices are zeroed too, so both show "none"
  // if the type is switched back.
  if (Coop()) timelimit_choice = fraglimit_choice = 0;
  SetVar("deathmatch", static_cast<float>(gametype));
  SetVar("skill", static_cast<float>(skill_choice));
  SetVar("coop", Coop() ? 1.0f : 0.0f);
  SetVar("fraglimit", static_cast<float>(fraglimit_choice));
  SetVar("timelimit", static_cast<float>(timelimit_choice));
  SetVar("teamplay", static_cast<float>(teamplay_choice));
  SetVar("maxclients", static_cast<float>(maxplayers));
  SetVar("maxspectators", static_cast<float>(maxspect));
  char command[64];
  // The level counts from the episode's first one: episode 1, level 0 gives LEVELS[1 + 0], so the
  // command is "map arena".
  std::snprintf(command, sizeof command, "map %s\n", LEVELS[EPISODES[episode].first_level + level].map);
  Cbuf_AddText(command);
}

// ------------------------------------------------------------ demos

constexpr size_t MAX_DEMO_PATH = 63;
// The ".." row counts towards this limit. Folders are added first, so in a crowded directory the
// files are the ones dropped.
constexpr size_t MAX_DEMO_ENTRIES = 512;
constexpr int DEMO_ROWS = 19;  // rows 0..18 on the screen
// Cuts only the text on the screen; the entry keeps its full name for opening and playing.
constexpr int DEMO_NAME_SHOWN = 28;

// Appended to fs_basedir. It is either empty, meaning the base directory itself, or a run of parts
// that each begin with a slash, as in "/ks/demos".
std::string demo_path = "/ks";
// Name the next successful DemoReadDir should put the cursor on. It is used once and then cleared.
std::string demo_remembered;
std::vector<m_demo_item_t> demo_items;
int demo_cursor, demo_base;  // the row on the screen, the first entry shown

bool IsDemoName(const std::string& name) {
  // Four characters are the extension, so at least one must precede it: ".dem" alone is refused.
  if (name.size() < 5) return false;
  std::string ext = name.substr(name.size() - 4);
  // The cast to unsigned char is required, since tolower is undefined for negative values other
  // than EOF.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".ksd" || ext == ".dem" || ext == ".mvd" || ext == ".ksz";
}

// Names end up inside a quoted console command: one that could close the
// quotes or end the line is not listed.
bool SafeName(const std::string& name) {
  // Without the cast, bytes above 127 would be negative where char is signed and would count as
  // control characters, hiding names with accented letters.
  return std::none_of(name.begin(), name.end(),
                      [](char c) { return c == '"' || static_cast<unsigned char>(c) < 32 || c == 127; });
}

int DemoSelected() { return demo_base + demo_cursor; }

// Selects an entry and scrolls just enough to show it. With the first entry at 0, index 20 makes
// demo_base 20 - 18 = 2 and demo_cursor 18, the bottom row.
void DemoSelect(int index) {
  const int count = static_cast<int>(demo_items.size());
  // The inner max keeps the upper bound at 0 for an empty list; std::clamp needs low <= high.
  index = std::clamp(index, 0, std::max(count - 1, 0));
  if (index < demo_base)
    demo_base = index;
  else if (index > demo_base + DEMO_ROWS - 1)
    demo_base = index - (DEMO_ROWS - 1);
  demo_cursor = index - demo_base;
}

// Rebuilds the listing for demo_path: the parent entry, then folders, then demo files. Whoever
// changes demo_path must call this, or the entries no longer belong to the path shown.
void DemoReadDir() {
  demo_items.clear();
  demo_cursor = demo_base = 0;
  namespace fs = std::filesystem;
  std::vector<m_demo_item_t> folders, files;
  std::error_code ec;
  fs::directory_iterator it(std::string(fs_basedir) + demo_path, ec);
  if (ec) {
    demo_items.push_back({"Error reading directory", m_demo_inert, 0});
    return;
  }
  // The error_code form of increment does not throw; a failure part way ends the loop and keeps
  // the entries read so far.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (name == "." || name == ".." || !SafeName(name)) continue;
    std::error_code entry_ec;
    // If the type can't be read this is false, and the entry is then judged by its name alone.
    if (it->is_directory(entry_ec)) {
      folders.push_back({name, m_demo_folder, 0});
    } else if (IsDemoName(name)) {
      const uintmax_t size = it->file_size(entry_ec);
      // A file whose size can't be read is still listed, with size 0.
      files.push_back({name, m_demo_file, entry_ec ? 0 : size});
    }
  }
  const auto by_name = [](const m_demo_item_t& a, const m_demo_item_t& b) { return a.name < b.name; };
  // Directory iteration has no defined order. The comparison is by byte, so "Z" sorts before "a".
  std::sort(folders.begin(), folders.end(), by_name);
  std::sort(files.begin(), files.end(), by_name);
  // The base directory gets no parent entry, which keeps browsing from climbing above it.
  if (!demo_path.empty()) demo_items.push_back({"..", m_demo_up, 0});
  for (auto* group : {&folders, &files})
    for (m_demo_item_t& item : *group)
      if (demo_items.size() < MAX_DEMO_ENTRIES) demo_items.push_back(std::move(item));
  // Moving the items out above left both vectors at their old length, so empty() still tells
  // whether anything was found.
  if (folders.empty() && files.empty()) demo_items.push_back({"[ no files ]", m_demo_inert, 0});
  for (size_t i = 0; i < demo_items.size(); ++i)
    if (!demo_remembered.empty() && demo_items[i].name == demo_remembered) DemoSelect(static_cast<int>(i));
  demo_remembered.clear();
}

}  // namespace

// The other choices of the new-game page need no reset, because GameOptions_Enter reloads them
// from the variables.
void ResetGameState() {
  game_cursor = episode = level = 0;
  demo_path = "/ks";
  demo_remembered.clear();
  demo_items.clear();
  demo_cursor = demo_base = 0;
}

// Loads the page's choices from the variables. The cursor, episode and level stay as they were on
// the last visit.
void GameOptions_Enter() {
  maxplayers = static_cast<int>(VarValue("maxclients"));
  if (maxplayers > 16) maxplayers = 16;
  // Below 2 the count becomes 8 instead of the nearest limit, so a missing variable, which reads
  // as 0, gives 8 players.
  if (maxplayers < 2) maxplayers = 8;
  maxspect = std::clamp(static_cast<int>(VarValue("maxspectators")), 0, 8);
  gametype = std::clamp(static_cast<int>(VarValue("deathmatch")), 0, 5);
  // The clamps here are also bounds checks: GameOptions_Draw indexes its TEAMPLAY and SKILLS
  // tables with these values.
  teamplay_choice = std::clamp(static_cast<int>(VarValue("teamplay")), 0, 2);
  skill_choice = std::clamp(static_cast<int>(VarValue("skill")), 0, 3);
  fraglimit_choice = std::clamp(static_cast<int>(VarValue("fraglimit")), 0, 100);
  timelimit_choice = std::clamp(static_cast<int>(VarValue("timelimit")), 0, 60);
}

void GameOptions_Draw() {
  DrawTitle("gfx/p_multi.lmp");
  DrawTextBox(152, 32, 10, 1);
  Print(160, 40, "begin game");
  char text[64];
  Print(0, 56, "        game type");
  std::snprintf(text, sizeof text, "deathmatch %i", gametype);
  Print(160, 56, Coop() ? "cooperative" : text);
  Print(0, 64, "         teamplay");
  static constexpr const char* TEAMPLAY[] = {"Off", "No Friendly Fire", "Friendly Fire"};
  Print(160, 64, TEAMPLAY[teamplay_choice]);
  // Skill and fraglimit share the row at y 72. In a cooperative game the row at 80 stays blank,
  // which is why the cursor steps over it.
  if (Coop()) {
    static constexpr const char* SKILLS[] = {"Easy", "Normal", "Hard", "Nightmare"};
    Print(0, 72, "            skill");
    Print(160, 72, SKILLS[skill_choice]);
  } else {
    Print(0, 72, "        fraglimit");
    std::snprintf(text, sizeof text, "%i frags", fraglimit_choice);
    Print(160, 72, fraglimit_choice == 0 ? "none" : text);
    Print(0, 80, "        timelimit");
    std::snprintf(text, sizeof text, "%i minutes", timelimit_choice);
    Print(160, 80, timelimit_choice == 0 ? "none" : text);
  }
  Print(0, 96, "       maxclients");
  std::snprintf(text, sizeof text, "%i", maxplayers);
  Print(160, 96, text);
  Print(0, 104, "       maxspect.");
  std::snprintf(text, sizeof text, "%i", maxspect);
  Print(160, 104, text);
  const level_t& chosen = LEVELS[EPISODES[episode].first_level + level];
  Print(0, 120, "         Episode");
  Print(160, 120, EPISODES[episode].name);
  Print(0, 128, "           Level");
  Print(160, 128, chosen.description);
  Print(160, 136, chosen.map);
  DrawCursor(144, GAME_ROW_Y[game_cursor]);
}

void GameOptions_Key(int key) {
  switch (key) {
    case K_ESCAPE: M_LeaveMenu(m_multiplayer); break;
    case K_UPARROW:
      MoveSound();
      game_cursor = Wrap(game_cursor - 1, GAME_ROWS);
      // Moving up from row 5 lands on 4 and goes on to 3. Row 4 is never the first or last row, so
      // the extra step can't leave the range.
      if (Coop() && game_cursor == ROW_TIMELIMIT) --game_cursor;
      break;
    case K_DOWNARROW:
      MoveSound();
      game_cursor = Wrap(game_cursor + 1, GAME_ROWS);
      if (Coop() && game_cursor == ROW_TIMELIMIT) ++game_cursor;
      break;
    case K_HOME: MoveSound(); game_cursor = 0; break;
    case K_END: MoveSound(); game_cursor = GAME_ROWS - 1; break;
    case K_LEFTARROW: GameChange(-1); break;
    case K_RIGHTARROW: GameChange(1); break;
    // Starts the game from whichever row the cursor is on, not just from "begin game".
    case K_ENTER: GameStart(); break;
    default: break;
  }
}

// Reads the directory again on each entry, so new files appear and the name remembered on leaving
// is selected again.
void Demos_Enter() { DemoReadDir(); }

void Demos_Draw() {
  Print(140, 8, "DEMOS");
  PrintWhite(16, 16, demo_path.c_str());
  DrawCharacter(8, 24, 29);
  for (int x = 16; x < 304; x += 8) DrawCharacter(x, 24, 30);
  DrawCharacter(304, 24, 31);
  for (int row = 0; row < DEMO_ROWS; ++row) {
    const size_t index = static_cast<size_t>(demo_base + row);
    if (index >= demo_items.size()) break;
    const m_demo_item_t& item = demo_items[index];
    const int y = 32 + 8 * row;
    const std::string shown = item.name.substr(0, DEMO_NAME_SHOWN);
    if (item.kind == m_demo_file)
      Print(24, y, shown.c_str());
    else
      PrintWhite(24, y, shown.c_str());
    if (item.kind == m_demo_folder) PrintWhite(240, y, "  folder");
    if (item.kind == m_demo_up) PrintWhite(240, y, "    up  ");
    if (item.kind == m_demo_file) {
      char size[32];
      // Bytes to whole kilobytes, rounded down: 2048 shows as 2k and 1023 as 0k. The cap keeps the
      // number to seven digits, so the column stays eight characters wide and the cast to int
      // can't overflow.
      std::snprintf(size, sizeof size, "%7ik", static_cast<int>(std::min<uintmax_t>(item.size >> 10, 9999999)));
      // The gold digits are characters 18..27.
      for (int i = 0; size[i]; ++i)
        DrawCharacter(240 + 8 * i, y, size[i] >= '0' && size[i] <= '9' ? size[i] - '0' + 18 : size[i]);
    }
  }
  DrawCursor(8, 32 + 8 * demo_cursor);
}

void Demos_Key(int key) {
  const int count = static_cast<int>(demo_items.size());
  switch (key) {
    case K_ESCAPE:
      if (DemoSelected() < count) demo_remembered = demo_items[static_cast<size_t>(DemoSelected())].name;
      M_LeaveMenu(m_multiplayer);
      return;
    case K_UPARROW: MoveSound(); DemoSelect(DemoSelected() - 1); return;
    case K_DOWNARROW: MoveSound(); DemoSelect(DemoSelected() + 1); return;
    // A page is 18 entries, one fewer than the rows shown, so one entry stays in view.
    case K_PGUP: MoveSound(); DemoSelect(DemoSelected() - (DEMO_ROWS - 1)); return;
    case K_PGDN: MoveSound(); DemoSelect(DemoSelected() + (DEMO_ROWS - 1)); return;
    case K_HOME: MoveSound(); DemoSelect(0); return;
    case K_END: MoveSound(); DemoSelect(count - 1); return;
    case K_ENTER: break;
    default: return;
  }
  if (DemoSelected() >= count) return;
  // A copy, because DemoReadDir clears the vector the entry lives in.
  const m_demo_item_t item = demo_items[static_cast<size_t>(DemoSelected())];
  switch (item.kind) {
    case m_demo_folder:
      // The 1 is for the slash. From "/ks" a folder name may have up to 59 characters; a longer
      // one is ignored without a sound.
      if (demo_path.size() + 1 + item.name.size() > MAX_DEMO_PATH) return;
      SelectSound();
      demo_path += "/" + item.name;
      DemoReadDir();
      break;
    case m_demo_up: {
      SelectSound();
      const size_t cut = demo_path.rfind('/');
      // The folder being left is remembered so that the cursor lands on it in its parent:
      // "/ks/demos" remembers "demos" and becomes "/ks"; going up again remembers "ks" and leaves
      // the path empty.
      demo_remembered = cut == std::string::npos ? demo_path : demo_path.substr(cut + 1);
      demo_path.resize(cut == std::string::npos ? 0 : cut);
      DemoReadDir();
      break;
    }
    case m_demo_file: {
      demo_remembered = item.name;
      CloseAll();
      // With path "/ks" and file "a.dem" this gives playdemo "../ks/a.dem". The quotes keep names
      // with spaces in one argument.
      const std::string command = "playdemo \".." + demo_path + "/" + item.name + "\"\n";
      Cbuf_AddText(command.c_str());
      break;
    }
    default: break;
  }
}

int GamePageCursor(m_state_t state) {
  if (state == m_gameoptions) return game_cursor;
  // The index in the whole list, which differs from the screen row once the list has scrolled.
  if (state == m_demos) return DemoSelected();
  return -1;
}

}  // namespace menu

const std::string& M_DemoPath() { return menu::demo_path; }
const std::vector<m_demo_item_t>& M_DemoItems() { return menu::demo_items; }
