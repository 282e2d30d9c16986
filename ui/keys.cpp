// Key dispatch, bindings and the two line editors.
//
// A key event goes, in this order of checks: generic key of a left/right
// pair first; releases only ever finish a "+" binding; ESCAPE to the
// console/menu/chat logic; console keys to the editor while the console or
// chat has the keyboard; other keys to the menu while it is open; the rest
// to the key's binding.
#include "ui/keys.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/client.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/sys.h"
#include "core/text.h"
#include "render/vid.h"
#include "ui/charset.h"
#include "ui/console.h"
#include "ui/input.h"
#include "ui/menu.h"
#include "ui/screen.h"

keydest_t key_dest = key_game;
// A ring of lines: one is being edited and the others are history. Index 0 holds the ']' prompt
// and typed text starts at 1. Positions wrap with a mask, so CMDLINES has to be a power of two.
char16_t key_lines[CMDLINES][MAXCMDLINE];
// The cursor runs from 1, just after the prompt, to EditLength(), where the terminator sits.
// history_line equals edit_line when no history is being shown.
int key_linepos, edit_line, history_line;
bool chat_team;
char chat_buffer[MAXCMDLINE];
int chat_linepos;
bool keydown[256];
int key_lastpress;
// Filled by BuildTables and read by Keymap_ComputedCharacter too.
int keyshift[256];
unsigned char key_readable[256];
// While connected, 1 sends unmarked lines as chat, 2 decides by the first word, and other values
// run them as commands.
cvar_t cl_chatmode("cl_chatmode", "2");

namespace {

constexpr int MAX_LINE = MAXCMDLINE - 1;  // characters of an edit or chat line
// Limits the stem shared by several matches; a single match is not cut.
constexpr int MAX_COMPLETION = 63;

struct keyname_t {
  const char* name;
  int keynum;
};

// The first name of a number is the one shown and written.
constexpr keyname_t KEYNAMES[] = {
    {"TAB", K_TAB}, {"ENTER", K_ENTER}, {"ESCAPE", K_ESCAPE}, {"SPACE", K_SPACE}, {"BACKSPACE", K_BACKSPACE},
    {"CAPSLOCK", K_CAPSLOCK}, {"PRINTSCR", K_PRINTSCR}, {"SCRLCK", K_SCRLCK}, {"SCROLLLOCK", K_SCRLCK},
    {"PAUSE", K_PAUSE}, {"UPARROW", K_UPARROW}, {"DOWNARROW", K_DOWNARROW}, {"LEFTARROW", K_LEFTARROW},
    {"RIGHTARROW", K_RIGHTARROW}, {"ALT", K_ALT}, {"LALT", K_LALT}, {"RALT", K_RALT}, {"ALTGR", K_ALTGR},
    {"CTRL", K_CTRL}, {"LCTRL", K_LCTRL}, {"RCTRL", K_RCTRL}, {"SHIFT", K_SHIFT}, {"LSHIFT", K_LSHIFT},
    {"RSHIFT", K_RSHIFT}, {"WIN", K_WIN}, {"COMMAND", K_WIN}, {"CMD", K_WIN}, {"LWIN", K_LWIN}, {"RWIN", K_RWIN},
    {"MENU", K_MENU}, {"NUMLOCK", KP_NUMLOCK}, {"KP_NUMLCK", KP_NUMLOCK}, {"KP_NUMLOCK", KP_NUMLOCK},
    {"KP_SLASH", KP_SLASH}, {"KP_DIVIDE", KP_SLASH}, {"KP_STAR", KP_STAR}, {"KP_MULTIPLY", KP_STAR},
    {"KP_MINUS", KP_MINUS}, {"KP_HOME", KP_HOME}, {"KP_7", KP_HOME}, {"KP_UPARROW", KP_UPARROW},
    {"KP_8", KP_UPARROW}, {"KP_PGUP", KP_PGUP}, {"KP_9", KP_PGUP}, {"KP_PLUS", KP_PLUS},
    {"KP_LEFTARROW", KP_LEFTARROW}, {"KP_4", KP_LEFTARROW}, {"KP_5", KP_5}, {"KP_RIGHTARROW", KP_RIGHTARROW},
    {"KP_6", KP_RIGHTARROW}, {"KP_END", KP_END}, {"KP_1", KP_END}, {"KP_DOWNARROW", KP_DOWNARROW},
    {"KP_2", KP_DOWNARROW}, {"KP_PGDN", KP_PGDN}, {"KP_3", KP_PGDN}, {"KP_INS", KP_INS}, {"KP_0", KP_INS},
    {"KP_DEL", KP_DEL}, {"KP_ENTER", KP_ENTER},
    {"F1", K_F1}, {"F2", K_F1 + 1}, {"F3", K_F1 + 2}, {"F4", K_F1 + 3}, {"F5", K_F1 + 4}, {"F6", K_F1 + 5},
    {"F7", K_F1 + 6}, {"F8", K_F1 + 7}, {"F9", K_F1 + 8}, {"F10", K_F1 + 9}, {"F11", K_F1 + 10},
    {"F12", K_F12}, {"INS", K_INS}, {"DEL", K_DEL}, {"PGDN", K_PGDN}, {"PGUP", K_PGUP}, {"HOME", K_HOME},
    {"END", K_END},
    {"MOUSE1", K_MOUSE1}, {"MOUSE2", K_MOUSE1 + 1}, {"MOUSE3", K_MOUSE1 + 2}, {"MOUSE4", K_MOUSE1 + 3},
    {"MOUSE5", K_MOUSE1 + 4}, {"MOUSE6", K_MOUSE1 + 5}, {"MOUSE7", K_MOUSE1 + 6}, {"MOUSE8", K_MOUSE1 + 7},
    {"JOY1", K_JOY1}, {"JOY2", K_JOY1 + 1}, {"JOY3", K_JOY1 + 2}, {"JOY4", K_JOY1 + 3},
    {"AUX1", K_AUX1}, {"AUX2", K_AUX1 + 1}, {"AUX3", K_AUX1 + 2}, {"AUX4", K_AUX1 + 3}, {"AUX5", K_AUX1 + 4},
    {"AUX6", K_AUX1 + 5}, {"AUX7", K_AUX1 + 6}, {"AUX8", K_AUX1 + 7}, {"AUX9", K_AUX1 + 8},
    {"AUX10", K_AUX1 + 9}, {"AUX11", K_AUX1 + 10}, {"AUX12", K_AUX1 + 11}, {"AUX13", K_AUX1 + 12},
    {"AUX14", K_AUX1 + 13}, {"AUX15", K_AUX1 + 14}, {"AUX16", K_AUX1 + 15}, {"AUX17", K_AUX1 + 16},
    {"AUX18", K_AUX1 + 17}, {"AUX19", K_AUX1 + 18}, {"AUX20", K_AUX1 + 19}, {"AUX21", K_AUX1 + 20},
    {"AUX22", K_AUX1 + 21}, {"AUX23", K_AUX1 + 22}, {"AUX24", K_AUX1 + 23}, {"AUX25", K_AUX1 + 24},
    {"AUX26", K_AUX1 + 25}, {"AUX27", K_AUX1 + 26}, {"AUX28", K_AUX1 + 27}, {"AUX29", K_AUX1 + 28},
    {"AUX30", K_AUX1 + 29}, {"AUX31", K_AUX1 + 30}, {"AUX32", K_AUX1 + 31},
    {"PAUSE", K_PAUSE}, {"MWHEELUP", K_MWHEELUP}, {"MWHEELDOWN", K_MWHEELDOWN}, {"SEMICOLON", K_SEMICOLON},
};
static_assert(std::size(KEYNAMES) == 126);

// Null means unbound. An empty string can be stored as well: pressing the key then does nothing,
// but the entry is still listed and saved.
std::unique_ptr<std::string> keybindings[256];
// Presses since the last release; above 1 the press is an auto-repeat.
int key_repeats[256];
// Keys the line editors take. Others reach their bindings even while the console or chat has the
// keyboard.
bool consolekeys[256];
// Keys that pass an open menu by and run their bindings. Escape is handled earlier in Key_Event.
bool menubound[256];
bool keyactive[256];  // the press queued a "+" command whose "-" is still due

// The modifier tests read the generic keys, which Key_Event updates whenever a left or right key
// changes.
bool Ctrl() { return keydown[K_CTRL]; }
bool Shift() { return keydown[K_SHIFT]; }
bool Alt() { return keydown[K_ALT]; }
bool ClientActive() { return cls.state == ca_active; }

// ------------------------------------------------------------ edit line helpers

char16_t* EditLine() { return key_lines[edit_line]; }
// The prompt counts, so an empty line has length 1.
int EditLength() {
  int n = 0;
  while (n < MAXCMDLINE && EditLine()[n]) ++n;
  return n;
}

// Removes the characters from `from` up to but not including `to`, clamped so that the prompt
// survives. On "]abc", erasing 1 to 3 leaves "]c". The cursor is not moved; callers do that.
void EditErase(int from, int to) {
  char16_t* line = EditLine();
  const int len = EditLength();
  from = std::max(from, 1);
  to = std::min(to, len);
  if (from >= to) return;
  std::copy(line + to, line + len + 1, line + from);
}

// Inserts text at the cursor as far as the line has room.
void EditInsert(std::u16string_view text) {
  char16_t* line = EditLine();
  const int len = EditLength();
  // Text beyond the free room is dropped, which keeps the terminator inside the array.
  const int n = std::min(static_cast<int>(text.size()), MAX_LINE - len);
  if (n <= 0) return;
  // The tail moves right over itself, terminator included, so it has to be copied from its end
  // backwards.
  std::copy_backward(line + key_linepos, line + len + 1, line + len + 1 + n);
  std::copy_n(text.begin(), n, line + key_linepos);
  key_linepos += n;
}

// Replaces the whole line, restores the prompt and puts the cursor at the end. One character less
// than MAX_LINE fits because the prompt takes a place.
void EditSet(std::u16string_view text) {
  char16_t* line = EditLine();
  line[0] = u']';
  const size_t n = std::min(text.size(), static_cast<size_t>(MAX_LINE - 1));
  std::copy_n(text.begin(), n, line + 1);
  line[n + 1] = 0;
  key_linepos = static_cast<int>(n) + 1;
}

bool IsSpace16(char16_t c) { return c == u' '; }

// Skips spaces to the left, then the word before them. In "]say hello " the end, 11, gives 5, the
// 'h'.
int WordLeft(int pos) {
  const char16_t* line = EditLine();
  while (pos > 1 && IsSpace16(line[pos - 1])) --pos;
  while (pos > 1 && !IsSpace16(line[pos - 1])) --pos;
  return pos;
}

// The mirror of WordLeft, but it stops at the start of the next word: in "]say hello" position 1
// gives 5.
int WordRight(int pos) {
  const char16_t* line = EditLine();
  const int len = EditLength();
  while (pos < len && !IsSpace16(line[pos])) ++pos;
  while (pos < len && IsSpace16(line[pos])) ++pos;
  return pos;
}

// Clipboard text for a line: tabs and line breaks as spaces.
std::u16string ClipboardLine() {
  std::u16string text = Sys_GetClipboardText().value_or(std::u16string());
  for (char16_t& c : text)
    if (c == u'\t' || c == u'\r' || c == u'\n') c = u' ';
  return text;
}

// ------------------------------------------------------------ command completion

// Names of commands or aliases beginning with prefix, in alphabetical
// order. The core counts and finds names but does not hand out its lists,
// so the names are found by extending the prefix one character at a time
// while the count says there is more: a few hundred lookups per Tab.
void CollectNames(std::string& prefix, int (*count)(const char*), const char* (*exact)(const char*),
                  std::vector<std::string>& out) {
  // The prefix itself goes first, so a name precedes its extensions: "bind" is added here,
  // "bindlist" later through the branch for 'l'.
  if (const char* name = exact(prefix.c_str())) out.emplace_back(name);
  for (int c = 33; c < 127; ++c) {
    if (c >= 'A' && c <= 'Z') continue;  // the lists match without case
    prefix.push_back(static_cast<char>(c));
    // A count of 0 prunes the branch. The prefix is shared by all levels, so the added character
    // is taken off again afterwards.
    if (count(prefix.c_str()) > 0) CollectNames(prefix, count, exact, out);
    prefix.pop_back();
  }
}

const char* ExactCommand(const char* name) {
  const cmd_function_t* c = Cmd_FindCommand(name);
  return c ? c->name : nullptr;
}
const char* ExactAlias(const char* name) {
  const cmdalias_t* a = Cmd_FindAlias(name);
  return a ? a->name : nullptr;
}

std::vector<std::string> MatchingVariables(const char* partial) {
  std::vector<std::string> out;
  const size_t len = std::strlen(partial);
  for (cvar_t* v = Cvar_First(); v; v = Cvar_Next(v))
    if (!Str_CompareNoCaseN(partial, v->name, len)) out.emplace_back(v->name);
  std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
    return Str_CompareNoCase(a.c_str(), b.c_str()) < 0;
  });
  return out;
}

// Completes everything after the prompt as one name, wherever the cursor is. A leading slash or
// backslash is not part of the name.
void CompleteCommandLine() {
  std::u16string typed(EditLine() + 1);
  if (!typed.empty() && (typed[0] == u'\\' || typed[0] == u'/')) typed.erase(0, 1);
  const std::string partial = Charset_Narrow(typed);
  if (partial.empty()) return;

  std::vector<std::string> commands, variables, aliases;
  std::string prefix = partial;
  if (Cmd_CompleteCountPossible(partial.c_str()) > 0)
    CollectNames(prefix, Cmd_CompleteCountPossible, ExactCommand, commands);
  if (Cmd_AliasCompleteCountPossible(partial.c_str()) > 0)
    CollectNames(prefix, Cmd_AliasCompleteCountPossible, ExactAlias, aliases);
  variables = MatchingVariables(partial.c_str());

  const size_t total = commands.size() + variables.size() + aliases.size();
  if (total == 0) return;
  std::string completion;
  // A single match is taken whole, with a space ready for its arguments.
  if (total == 1) {
    for (auto* group : {&commands, &variables, &aliases})
      if (!group->empty()) completion = group->front() + " ";
  } else {
    Com_Print("\n");
    const struct {
      const char* heading;
      const std::vector<std::string>* names;
    } groups[] = {{"commands:\n", &commands}, {"variables:\n", &variables}, {"aliases:\n", &aliases}};
    bool first = true;
    for (const auto& g : groups) {
      if (g.names->empty()) continue;
      Com_Print("\x02%s", g.heading);
      for (const std::string& name : *g.names) {
        Com_Print("%s\n", name.c_str());
        if (first) {
          completion = name;
          first = false;
          continue;
        }
        // The first name printed becomes the stem, and later names in all three groups shorten it
        // to what they share without regard to case: "bind" and "bindlist" leave "bind".
        size_t n = 0;
        while (n < completion.size() && n < name.size() &&
               std::tolower(static_cast<unsigned char>(completion[n])) ==
                   std::tolower(static_cast<unsigned char>(name[n])))
          ++n;
        completion.resize(n);
      }
    }
    if (completion.size() > MAX_COMPLETION) completion.resize(MAX_COMPLETION);
  }
  // The slash makes ExecuteLine run the line as a command even when cl_chatmode would send it as
  // chat.
  EditSet(u"/" + Charset_Widen(completion));
}

// ------------------------------------------------------------ player-name completion

bool NameStop(char16_t c) {
  // These characters bound the word to the left of the cursor. ReadableName turns the same
  // punctuation into '_', so a typed word can still match part of such a name.
  return c < 32 || c == u'\n' || c == u'\f' || c == u'\\' || c == u'/' || c == u'"' || c == u' ' || c == u';';
}

// A player's name as plain lower-case text, for matching what was typed.
std::string ReadableName(const char* name) {
  std::string out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
    // The mask brings the two entries kept above 127 down to '\n' and '\f' (138 & 127 = 10, 140 &
    // 127 = 12), which the next line replaces.
    char c = static_cast<char>(key_readable[*p] & 127);
    if (c == '\n' || c == '\f' || c == '\\' || c == '/' || c == '"' || c == ' ' || c == ';') c = '_';
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // Underscores at either end are trimmed, so " Bob " matches as "bob". A name made of nothing
  // else becomes "_".
  const size_t first = out.find_first_not_of('_');
  if (first == std::string::npos) return "_";
  return out.substr(first, out.find_last_not_of('_') - first + 1);
}

// Takes the word before the cursor and looks for it anywhere in the players' readable names, then
// puts the real name in its place.
void CompletePlayerName() {
  const char16_t* line = EditLine();
  int start = key_linepos;
  while (start > 1 && !NameStop(line[start - 1])) --start;
  if (start == key_linepos) return;
  const std::string partial = Charset_Narrow(std::u16string_view(line + start, static_cast<size_t>(key_linepos - start)));

  int best = -1;
  size_t best_pos = std::string::npos;
  for (int i = 0; i < MAX_CLIENTS; ++i) {
    if (!cl.players[i].name[0]) continue;
    const size_t pos = ReadableName(cl.players[i].name).find(partial);
    // The earliest position wins: for "bo", "bob" at 0 beats "rambo" at 3. On a tie the lower slot
    // stays. A failed search gives npos, which is not below the starting value.
    if (pos < best_pos) {
      best_pos = pos;
      best = i;
    }
  }
  if (best < 0) return;

  std::string name = cl.players[best].name;
  // Quotes keep a name with spaces together as one argument.
  if (name.find(' ') != std::string::npos) name = "\"" + name + "\"";
  EditErase(start, key_linepos);
  // EditInsert works at the cursor, so the cursor has to go back to the start of the erased word
  // first.
  key_linepos = start;
  EditInsert(Charset_Widen(name));
  if (key_linepos == EditLength() && EditLength() < MAX_LINE) EditInsert(u" ");
}

// ------------------------------------------------------------ executing the console line

// The first word names a command or variable: the line is a command.
bool LooksLikeCommand(const std::string& line) {
  // The word ends at the first space or semicolon, or at the end of the line: "name bob" is judged
  // by "name".
  std::string word = line.substr(0, std::min(line.find_first_of(" ;"), line.size()));
  if (word.size() > 126) word.resize(126);
  return Cmd_IsLegacyCommand(word.c_str()) || Cmd_FindCommand(word.c_str()) || Cvar_FindVar(word.c_str());
}

// Without a connection the line is a command. With one, the first rule that fits decides:
// Ctrl+Enter for team chat, Shift for chat, a leading slash or backslash for a command, then
// cl_chatmode.
void ExecuteLine(bool ctrl_enter) {
  const std::u16string text(EditLine() + 1);
  const std::string narrow = Charset_Narrow(text);
  const bool connected = cls.state >= ca_connected;

  bool command = true;
  const char* say = "say ";
  if (connected) {
    if (ctrl_enter) {
      command = false;
      say = "say_team ";
    } else if (Shift()) {
      command = false;
    } else if (!narrow.empty() && (narrow[0] == '\\' || narrow[0] == '/')) {
      command = true;
    } else if (cl_chatmode.value == 1) {
      command = false;
    } else if (cl_chatmode.value == 2) {
      command = LooksLikeCommand(narrow);
    }
  }

  if (command) {
    std::string line = narrow;
    // One leading mark is removed, so "/map" runs as "map". A double slash is left whole.
    if (!line.empty() && line[0] == '\\') line.erase(0, 1);
    else if (!line.empty() && line[0] == '/' && (line.size() < 2 || line[1] != '/')) line.erase(0, 1);
    Cbuf_AddText((line + "\n").c_str());
  } else if (text.find_first_not_of(u' ') != std::u16string::npos) {
    Cbuf_AddText((say + Charset_EncodeChat(text) + "\n").c_str());
  }

  // The echo has to come before edit_line moves on, while EditLine() is still the entered line.
  Com_PrintWide(EditLine());
  Com_Print("\n");
  // The entered line stays behind as history, and EditSet below wipes the slot moved to, the
  // oldest once the ring is full. Blank lines take a slot too; the history steps skip them.
  edit_line = (edit_line + 1) & (CMDLINES - 1);
  history_line = edit_line;
  EditSet(u"");
  if (!connected) SCR_UpdateScreen();
}

// Walks back past blank slots until it finds text or comes round to the edit line. The recalled
// text is copied over whatever was being typed.
void HistoryPrevious() {
  do {
    history_line = (history_line - 1) & (CMDLINES - 1);
  } while (history_line != edit_line && !key_lines[history_line][1]);
  // After a full round the position parks just past the edit line. If that slot is blank the shown
  // text stays, and HistoryNext walks on from there to the oldest entry.
  if (history_line == edit_line) history_line = (edit_line + 1) & (CMDLINES - 1);
  if (!key_lines[history_line][1]) return;  // no history at all
  EditSet(key_lines[history_line] + 1);
}

// Moves towards newer entries. Arriving back at the edit line gives an empty line, not the text
// typed before the recall.
void HistoryNext() {
  if (history_line == edit_line) return;
  do {
    history_line = (history_line + 1) & (CMDLINES - 1);
  } while (history_line != edit_line && !key_lines[history_line][1]);
  if (history_line == edit_line) EditSet(u"");
  else EditSet(key_lines[history_line] + 1);
}

// The console 10 pixels shorter or taller, in steps of 10.
void ResizeConsole(int change) {
  if (!ClientActive() && !cl.intermission) return;
  if (vid.height <= 0) return;
  const int height = static_cast<int>(scr_consize.value * static_cast<float>(vid.height)) + change;
  // Rounds to the nearest 10: a height of 235 plus 10 is 245, which becomes 250. Shrinking stops
  // at 30 pixels and growing at 10 below the full height.
  int rounded = (height + 5) / 10 * 10;
  if (change < 0) rounded = std::max(rounded, 30);
  else rounded = std::min(rounded, vid.height - 10);
  Cvar_SetValue(&scr_consize, static_cast<float>(rounded) / static_cast<float>(vid.height));
}

// Lines for a Ctrl+PgUp or Ctrl+PgDn step: 240 visible pixels give 218 >> 3 = 27. The floor of 1
// keeps a very short console scrolling.
int ConsolePage() { return std::max(1, (con_vislines - 22) >> 3); }

// Editing keys are matched by `key` first; what is left over is inserted by `character`. A newline
// character also runs the line: Ctrl+J gives 106 - 96 = 10, but it does not count as Ctrl+Enter.
void Key_Console(int key, int character) {
  const int len = EditLength();
  if (key == K_ENTER || character == '\n') {
    ExecuteLine(key == K_ENTER && Ctrl());
    return;
  }
  // Tested before plain Backspace, which would otherwise take Ctrl+Backspace as one character.
  if ((key == K_BACKSPACE && Ctrl()) || (Ctrl() && key == 'w')) {
    const int from = WordLeft(key_linepos);
    EditErase(from, key_linepos);
    key_linepos = from;
    return;
  }
  if (key == K_BACKSPACE) {
    // Position 1 is the first after the prompt, so the prompt cannot be deleted.
    if (key_linepos > 1) {
      EditErase(key_linepos - 1, key_linepos);
      --key_linepos;
    }
    return;
  }
  if (Ctrl()) {
    switch (key) {
      case 'a': key_linepos = 1; return;
      case 'e': key_linepos = len; return;
      case 'u':
        EditErase(1, key_linepos);
        key_linepos = 1;
        return;
      case 'p': HistoryPrevious(); return;
      case 'n': HistoryNext(); return;
      case 'v': EditInsert(ClipboardLine()); return;
      // Other Ctrl combinations go on to the navigation keys and then to the special characters at
      // the end.
      default: break;
    }
  }
  switch (key) {
    case K_UPARROW:
      if (Ctrl()) ResizeConsole(-10);
      else HistoryPrevious();
      return;
    case K_DOWNARROW:
      if (Ctrl()) ResizeConsole(10);
      else HistoryNext();
      return;
    case K_LEFTARROW:
      key_linepos = Ctrl() ? WordLeft(key_linepos) : std::max(1, key_linepos - 1);
      return;
    case K_RIGHTARROW:
      key_linepos = Ctrl() ? WordRight(key_linepos) : std::min(len, key_linepos + 1);
      return;
    case K_DEL:
      EditErase(key_linepos, key_linepos + 1);
      return;
    case K_PGUP:
    case K_MWHEELUP:
      Con_Scroll(Ctrl() ? -ConsolePage() : -2);
      return;
    case K_PGDN:
    case K_MWHEELDOWN:
      Con_Scroll(Ctrl() ? ConsolePage() : 2);
      return;
    case K_HOME:
      if (Ctrl()) Con_ScrollTop();
      else key_linepos = 1;
      return;
    case K_END:
      if (Ctrl()) Con_ScrollBottom();
      else key_linepos = len;
      return;
    case K_TAB:
      if (Ctrl()) CompletePlayerName();
      else CompleteCommandLine();
      return;
    case K_INS:
    case KP_INS:
      if (Shift()) EditInsert(ClipboardLine());
      return;
    default:
      break;
  }

  int c = character;
  if (Ctrl()) {
    if (c >= '0' && c <= '9') {
      // '0' becomes 48 - 30 = 18 and '9' becomes 27.
      c -= 30;  // the gold digits
    } else if (c < 32) {
      // Parallel tables: the control code found in FROM is replaced by the entry at the same place
      // in TO, so Ctrl+B, code 2, inserts 137. Codes not listed insert nothing.
      static constexpr int FROM[] = {1, 2, 7, 18, 25, 27, 29};
      static constexpr int TO[] = {131, 137, 134, 135, 136, 16, 17};
      const int* found = std::find(std::begin(FROM), std::end(FROM), c);
      if (found == std::end(FROM)) return;
      c = TO[found - std::begin(FROM)];
    }
  } else if (c < 32) {
    // Keys that typed no text arrive with character 0 and end here.
    return;
  }
  // Alt sets the high bit after the Ctrl step, so the two combine: '1' with both gives 49 - 30 =
  // 19, then 147. Codes above 128 stay as they are.
  if (Alt() && c <= 128) c |= 128;
  if (len < MAX_LINE) EditInsert(std::u16string(1, static_cast<char16_t>(c)));
}

// ------------------------------------------------------------ chat line

void ChatInsert(std::string_view text) {
  const int len = static_cast<int>(std::strlen(chat_buffer));
  // The chat line has no prompt, so its cursor starts at 0. As in EditInsert, text beyond the room
  // left is dropped.
  const int n = std::min(static_cast<int>(text.size()), MAX_LINE - len);
  if (n <= 0) return;
  // The tail and its terminator move first. Inserting "l" at 3 in "helo" shifts "o" and the
  // terminator up by one, giving "hello" with the cursor at 4.
  std::memmove(chat_buffer + chat_linepos + n, chat_buffer + chat_linepos, static_cast<size_t>(len - chat_linepos + 1));
  std::memcpy(chat_buffer + chat_linepos, text.data(), static_cast<size_t>(n));
  chat_linepos += n;
}

void ChatErase(int at) {
  const int len = static_cast<int>(std::strlen(chat_buffer));
  // A position at the end of the text is refused, so Delete there does nothing.
  if (at < 0 || at >= len) return;
  std::memmove(chat_buffer + at, chat_buffer + at + 1, static_cast<size_t>(len - at));
}

// Both sending and cancelling end here, so the next chat starts empty.
void ChatEnd() {
  key_dest = key_game;
  chat_buffer[0] = 0;
  chat_linepos = 0;
}

void Key_Message(int key, int character) {
  const int len = static_cast<int>(std::strlen(chat_buffer));
  switch (key) {
    case K_ENTER:
      // An empty line sends nothing but still closes the chat.
      if (chat_buffer[0]) {
        std::string line = chat_team ? "say_team \"" : "say \"";
        Cbuf_AddText((line + chat_buffer + "\"\n").c_str());
      }
      ChatEnd();
      return;
    case K_ESCAPE: ChatEnd(); return;
    case K_BACKSPACE:
      // The cursor steps back first, and the character it then stands on is erased.
      if (chat_linepos > 0) ChatErase(--chat_linepos);
      return;
    case K_LEFTARROW: chat_linepos = std::max(0, chat_linepos - 1); return;
    case K_RIGHTARROW: chat_linepos = std::min(len, chat_linepos + 1); return;
    case K_DEL: ChatErase(chat_linepos); return;
    case K_HOME: chat_linepos = 0; return;
    case K_END: chat_linepos = len; return;
    case K_INS:
    case KP_INS:
      if (Shift()) ChatInsert(Charset_Narrow(ClipboardLine()));
      return;
    default: break;
  }
  if (Ctrl() && key == 'v') {
    ChatInsert(Charset_Narrow(ClipboardLine()));
    return;
  }
  // The character the platform worked out (shifted), else the key itself.
  const int c = character ? character : key;
  // Since `key` stands in for a missing character, this also stops keys numbered above 127 from
  // adding text.
  if (c < 32 || c > 127) return;
  const char ch = static_cast<char>(c);
  ChatInsert(std::string_view(&ch, 1));
}

// ------------------------------------------------------------ commands

void WriteKeyName(std::string& out, int key) {
  // Unquoted, the semicolon would end the bind command when the configuration is read back.
  if (key == K_SEMICOLON) out += "\";\"";
  else out += Key_KeynumToString(key);
}

// The key named by the first argument, or -1 after saying it is none.
int KeyArgument() {
  const int b = Key_StringToKeynum(Cmd_Argv(1));
  if (b == -1) Com_Print("\"%s\" isn't a valid key\n", Cmd_Argv(1));
  return b;
}

void Bind_f() {
  const int c = Cmd_Argc();
  if (c < 2) {
    Com_Print("bind <key> [command] : attach a command to a key\n");
    return;
  }
  const int b = KeyArgument();
  if (b == -1) return;
  // With just a key the binding is shown, not changed.
  if (c == 2) {
    if (keybindings[b]) Com_Print("\"%s\" = \"%s\"\n", Cmd_Argv(1), keybindings[b]->c_str());
    else Com_Print("\"%s\" is not bound\n", Cmd_Argv(1));
    return;
  }
  Key_SetBinding(b, Cmd_MakeArgs(2));
}

void Unbind_f() {
  if (Cmd_Argc() != 2) {
    Com_Print("unbind <key> : remove commands from a key\n");
    return;
  }
  if (const int b = KeyArgument(); b != -1) Key_SetBinding(b, nullptr);
}

void Unbindall_f() {
  for (auto& b : keybindings) b.reset();
  // The grave accent gets its binding back at once, so the console can still be opened.
  Key_SetBinding('`', "toggleconsole");
}

void Bindlist_f() {
  for (int i = 0; i < 256; ++i)
    if (keybindings[i]) Com_Print("%s \"%s\"\n", Key_KeynumToString(i), keybindings[i]->c_str());
}

void BuildTables() {
  std::fill(std::begin(consolekeys), std::end(consolekeys), false);
  for (int i = 32; i < 128; ++i) consolekeys[i] = true;
  // Left out of the editor's keys so that they reach their bindings while typing; otherwise the
  // key bound to toggleconsole could not close the console.
  consolekeys[96] = consolekeys[126] = false;  // the grave accent and the tilde
  for (int k : {K_ENTER, K_TAB, K_LEFTARROW, K_RIGHTARROW, K_UPARROW, K_DOWNARROW, K_BACKSPACE, K_INS, K_DEL,
                K_HOME, K_END, K_PGUP, K_PGDN, K_ALT, K_CTRL, K_SHIFT, K_MWHEELUP, K_MWHEELDOWN})
    consolekeys[k] = true;

  std::fill(std::begin(menubound), std::end(menubound), false);
  menubound[K_ESCAPE] = true;
  for (int k = K_F1; k <= K_F12; ++k) menubound[k] = true;

  // Keys without a shifted form map to themselves.
  for (int i = 0; i < 256; ++i) keyshift[i] = i;
  for (int i = 'a'; i <= 'z'; ++i) keyshift[i] = i - 'a' + 'A';
  static constexpr const char* PAIRS[] = {"1!", "2@", "3#", "4$", "5%", "6^", "7&", "8*", "9(", "0)", "-_",
                                          "=+", ",<", ".>", "/?", ";:", "'\"", "[{", "]}", "`~", "\\|"};
  // The first character of a pair is the key and the second its shifted form, so keyshift['2']
  // becomes '@'.
  for (const char* p : PAIRS) keyshift[static_cast<unsigned char>(p[0])] = static_cast<unsigned char>(p[1]);

  static constexpr char LOW[] = ".____.____\n_\f>..[]0123456789.___";
  static_assert(sizeof(LOW) == 33);
  for (int i = 0; i < 256; ++i) {
    if (i >= 32 && i < 128) key_readable[i] = static_cast<unsigned char>(i);
    else if (i >= 160) key_readable[i] = static_cast<unsigned char>(i - 128);
    else key_readable[i] = static_cast<unsigned char>(LOW[i & 31]);
  }
  key_readable[128] = '_';
  // Without these two entries, 138 and 140 would turn into a line feed and a form feed through
  // LOW.
  key_readable[138] = 138;
  key_readable[140] = 140;
}

// Every key up, no repeat counts, no "-" half due.
void ResetKeyState() {
  std::fill(std::begin(keydown), std::end(keydown), false);
  std::fill(std::begin(key_repeats), std::end(key_repeats), 0);
  std::fill(std::begin(keyactive), std::end(keyactive), false);
}

}  // namespace

// Has to run before any key event: the editor relies on the prompt being in place, and dispatch
// and translation rely on the tables.
void Key_Init() {
  for (auto& line : key_lines) {
    line[0] = u']';
    line[1] = 0;
  }
  key_linepos = 1;
  edit_line = history_line = 0;
  BuildTables();
  Cmd_AddCommand("bindlist", Bindlist_f);
  Cmd_AddCommand("bind", Bind_f);
  Cmd_AddCommand("unbind", Unbind_f);
  Cmd_AddCommand("unbindall", Unbindall_f);
  Cvar_Register(&cl_chatmode);
}

// The lines are cleared without a prompt and the cursor goes to 0, so Key_Init is needed before
// the editor is used again.
void Key_Shutdown() {
  for (auto& b : keybindings) b.reset();
  ResetKeyState();
  for (auto& line : key_lines) std::fill(std::begin(line), std::end(line), u'\0');
  key_linepos = edit_line = history_line = 0;
  key_dest = key_game;
  chat_team = false;
  chat_buffer[0] = 0;
  chat_linepos = 0;
  key_lastpress = 0;
}

int Key_StringToKeynum(const char* text) {
  if (!text || !text[0]) return -1;
  // A single character is its own key number with its case kept, so "A" is 65 and "a" is 97. Names
  // from the table match in either case.
  if (!text[1]) return static_cast<unsigned char>(text[0]);
  // "#34" gives 34, a way to name the quote character. Numbers outside 32..127 are refused.
  if (text[0] == '#' && std::isdigit(static_cast<unsigned char>(text[1]))) {
    int n = 0;
    for (const char* p = text + 1; *p; ++p) {
      // Stopping once n passes 1000 keeps a long run of digits from overflowing the int.
      if (!std::isdigit(static_cast<unsigned char>(*p)) || n > 1000) return -1;
      n = n * 10 + (*p - '0');
    }
    return n >= 32 && n <= 127 ? n : -1;
  }
  for (const keyname_t& k : KEYNAMES)
    if (!Str_CompareNoCase(text, k.name)) return k.keynum;
  return -1;
}

const char* Key_KeynumToString(int key) {
  if (key == -1) return "<KEY NOT FOUND>";
  if (key == 0) return "<NO KEY>";
  // A bare quote would upset the quoting of a bind line; Key_StringToKeynum reads "#34" back as
  // the same key.
  if (key == '"') return "#34";
  if (key > 32 && key < 127) {
    // One shared buffer: a result for a printable key lasts until the next such call.
    static char text[2];
    text[0] = static_cast<char>(key);
    text[1] = 0;
    return text;
  }
  for (const keyname_t& k : KEYNAMES)
    if (k.keynum == key) return k.name;
  return "<UNKNOWN KEYNUM>";
}

// Gives an empty string, not null, for an unbound or out-of-range key. The pointer is good until
// that key's binding changes.
const char* Key_Binding(int key) {
  if (key < 0 || key > 255 || !keybindings[key]) return "";
  return keybindings[key]->c_str();
}

// Keeps its own copy of the text; null unbinds. The old text is freed first, so `binding` must not
// point into it.
void Key_SetBinding(int key, const char* binding) {
  if (key < 0 || key > 255) return;
  keybindings[key].reset();
  if (binding) keybindings[key] = std::make_unique<std::string>(binding);
}

void Key_WriteBindings(FILE* f) {
  // The whole table is written, so a default binding the player removed
  // stays removed at the next start (the defaults run before this file).
  // An empty table (the keys never got their bindings) writes nothing and
  // leaves the defaults alone.
  if (std::none_of(std::begin(keybindings), std::end(keybindings), [](const auto& b) { return b != nullptr; })) return;
  // Read back as commands, this clears the defaults before lines such as bind w "+forward" fill
  // the table again.
  std::fputs("unbindall\n", f);
  for (int i = 0; i < 256; ++i) {
    if (!keybindings[i]) continue;
    // A key without a name cannot be read back by `bind`.
    if (i != K_SEMICOLON && !std::strcmp(Key_KeynumToString(i), "<UNKNOWN KEYNUM>")) continue;
    std::string line = "bind ";
    WriteKeyName(line, i);
    line += " \"" + Cmd_ConfigSafeValue(keybindings[i]->c_str()) + "\"\n";
    std::fputs(line.c_str(), f);
  }
}

void Key_ClearStates() {
  // The release queues the "-" half of held "+" bindings. (The platform's
  // IN_ReleaseKey would work out the character first; a release needs none.)
  for (int k = 0; k < 256; ++k)
    if (keydown[k]) Key_Event(k, 0, false);
  // Comes after the releases, because Key_Event needs keyactive to know which "-" commands are
  // due.
  ResetKeyState();
  IN_ClearStates();
}

void Key_Event(int key, int character, bool down) {
  if (key < 0 || key > 255) return;

  // A left or right key is dispatched twice, first as the generic key and then as itself. Ctrl(),
  // Shift() and Alt() are therefore current before the key's own handling, and bindings on either
  // number work.
  switch (key) {
    case K_LALT:
    case K_RALT: Key_Event(K_ALT, character, down); break;
    case K_LCTRL:
    case K_RCTRL: Key_Event(K_CTRL, character, down); break;
    case K_LSHIFT:
    case K_RSHIFT: Key_Event(K_SHIFT, character, down); break;
    case K_LWIN:
    case K_RWIN: Key_Event(K_WIN, character, down); break;
    default: break;
  }

  // The state is recorded before any filtering, so repeats and keys that do nothing are tracked
  // too.
  keydown[key] = down;
  if (!down) key_repeats[key] = 0;
  key_lastpress = key;

  if (down && ++key_repeats[key] > 1) {
    // Auto-repeat passes for text and cursor keys, not for the grave accent, 96, so holding it
    // does not flip the console back and forth. In an active game nothing repeats, so a held key
    // runs its binding once.
    const bool repeats = (key >= 32 && key <= 95) || (key >= 97 && key <= 127) || key == K_UPARROW ||
                         key == K_DOWNARROW || key == K_LEFTARROW || key == K_RIGHTARROW || key == K_DEL ||
                         key == K_PGDN || key == K_PGUP;
    if (!repeats || (key_dest == key_game && ClientActive())) return;
  }

  if (!down) {
    // A press that went to an editor or menu did not set this flag, so its release queues nothing.
    // For 'w' bound to "+forward" the release queues "-forward 119".
    if (keyactive[key]) {
      keyactive[key] = false;
      if (keybindings[key] && (*keybindings[key])[0] == '+')
        Cbuf_AddText(("-" + keybindings[key]->substr(1) + " " + std::to_string(key) + "\n").c_str());
    }
    return;
  }

  // A binding on Escape is not run: the key closes the console during a game or intermission, ends
  // a chat, goes to an open menu, and otherwise toggles the menu.
  if (key == K_ESCAPE) {
    switch (key_dest) {
      case key_console:
        if (ClientActive() || cl.intermission) Con_ToggleConsole_f();
        else M_ToggleMenu_f();
        break;
      case key_game: M_ToggleMenu_f(); break;
      case key_message: Key_Message(key, character); break;
      case key_menu: M_Keydown(key, character); break;
    }
    return;
  }

  // Keys outside consolekeys, such as the function keys, fall through to their bindings here.
  if ((key_dest == key_console || key_dest == key_message) && consolekeys[key]) {
    if (key_dest == key_console) Key_Console(key, character);
    else Key_Message(key, character);
    return;
  }
  if (key_dest == key_menu && !menubound[key]) {
    M_Keydown(key, character);
    return;
  }
  // With no active game, typing goes to the console line even though key_dest still says game.
  if (key_dest == key_game && !ClientActive() && consolekeys[key]) {
    Key_Console(key, character);
    return;
  }

  if (!keybindings[key] || keybindings[key]->empty()) return;
  const std::string& kb = *keybindings[key];
  if (kb[0] == '+') {
    // The key number is added to the press and to the matching release, so the command can tell
    // which key is holding it.
    Cbuf_AddText((kb + " " + std::to_string(key) + "\n").c_str());
    keyactive[key] = true;
  } else {
    Cbuf_AddText((kb + "\n").c_str());
  }
}
