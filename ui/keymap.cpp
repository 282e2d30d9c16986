/*
 * Turns a key message into a key number and a character, using either a fixed US table or one read
 * from a layout file. Keymap_Translate chooses by keymap_in_use: a loaded layout answers from its
 * own columns, while the built-in path passes BUILTIN through KeypadKey and can take the character
 * the platform typed. Keymap_Load parses into a local table and copies it to the shared one at the
 * end, so a rejected file leaves no half-read layout. Keymap_ComputedCharacter serves both paths
 * and reads keyshift, which Key_Init has to fill first.
 */
#include "ui/keymap.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/common.h"
#include "core/fs.h"
#include "core/text.h"
#include "platform/input.h"
#include "ui/keys.h"

cvar_t cl_keypad{"cl_keypad", "1"};
cvar_t in_builtinkeymap{"in_builtinkeymap", "0"};

namespace {

constexpr int SCAN_CODES = 128;
constexpr int KEYMAP_SIZE = 256;  // scan codes, then the extended ones
constexpr int MAX_KEYMAP_LINE = 256;

// The built-in US layout: scan code -> key number.
constexpr int BUILTIN[SCAN_CODES] = {
    0,        K_ESCAPE,  '1',        '2',         '3',      '4',       '5',        '6',
    '7',      '8',       '9',        '0',         '-',      '=',       K_BACKSPACE, K_TAB,
    'q',      'w',       'e',        'r',         't',      'y',       'u',        'i',
    'o',      'p',       '[',        ']',         K_ENTER,  K_LCTRL,   'a',        's',
    'd',      'f',       'g',        'h',         'j',      'k',       'l',        ';',
    '\'',     '`',       K_LSHIFT,   '\\',        'z',      'x',       'c',        'v',
    'b',      'n',       'm',        ',',         '.',      '/',       K_RSHIFT,   KP_STAR,
    K_LALT,   K_SPACE,   K_CAPSLOCK, K_F1,        K_F1 + 1, K_F1 + 2,  K_F1 + 3,   K_F1 + 4,
    K_F1 + 5, K_F1 + 6,  K_F1 + 7,   K_F1 + 8,    K_F1 + 9, K_PAUSE,   K_SCRLCK,   K_HOME,
    K_UPARROW, K_PGUP,   KP_MINUS,   K_LEFTARROW, KP_5,     K_RIGHTARROW, KP_PLUS, K_END,
    K_DOWNARROW, K_PGDN, K_INS,      K_DEL,       0,        0,         0,          K_F1 + 10,
    K_F12,    0,         0,          K_LWIN,      K_RWIN,   K_MENU,    0,          0,
    0,        0,         0,          0,           0,        0,         0,          0,
    0,        0,         0,          0,           0,        0,         0,          0,
    0,        0,         0,          0,           0,        0,         0,          0,
    0,        0,         0,          0,           0,        0,         0,          0,
};

// Three parallel columns with one index: the scan code, plus 128 for an extended key. A 0 means
// the layout gives nothing there.
struct keymap_t {
  int key[KEYMAP_SIZE] = {};
  int shifted[KEYMAP_SIZE] = {};
  int altgr[KEYMAP_SIZE] = {};
};

keymap_t loaded;
// While this is false, `loaded` is not consulted, even if an earlier layout is still in it.
bool keymap_in_use = false;
char keymap_name[KEYMAP_NAME_SIZE] = "custom";

bool Held(int mods, int bit) { return (mods & bit) != 0; }

// One scan code serves two physical keys, told apart by the extended flag. Scan code 72 is
// K_UPARROW in the table: without the flag it becomes KP_UPARROW, with it it stays K_UPARROW. When
// cl_keypad is 0 the flag is ignored, so both give K_UPARROW and the right Ctrl and Alt report as
// the left ones.
int KeypadKey(int key, bool extended) {
  if (cl_keypad.value == 0) {
    switch (key) {
      case KP_STAR: return '*';
      case KP_MINUS: return '-';
      case KP_5: return '5';
      case KP_PLUS: return '+';
      default: return key;
    }
  }
  if (!extended) {
    switch (key) {
      case K_UPARROW: return KP_UPARROW;
      case K_DOWNARROW: return KP_DOWNARROW;
      case K_LEFTARROW: return KP_LEFTARROW;
      case K_RIGHTARROW: return KP_RIGHTARROW;
      case K_INS: return KP_INS;
      case K_DEL: return KP_DEL;
      case K_PGDN: return KP_PGDN;
      case K_PGUP: return KP_PGUP;
      case K_HOME: return KP_HOME;
      case K_END: return KP_END;
      default: return key;
    }
  }
  switch (key) {
    case K_ENTER: return KP_ENTER;
    case '/': return KP_SLASH;
    case K_PAUSE: return KP_NUMLOCK;
    case K_LALT: return K_RALT;
    case K_LCTRL: return K_RCTRL;
    default: return key;
  }
}

void SetName(const char* name) { Str_Copy(keymap_name, name, sizeof keymap_name); }

std::string Lower(std::string s) {
  // The cast matters because std::tolower is undefined for negative values, which a plain char
  // above 127 can be.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::vector<std::string> Tokens(const std::string& line) {
  std::vector<std::string> out;
  // COM_Parse leaves its result in the shared com_token, so the word is copied before the next
  // call replaces it.
  for (const char* p = COM_Parse(line.c_str()); p; p = COM_Parse(p)) out.emplace_back(com_token);
  return out;
}

// One "keycode" line; whether it set a key.
bool ParseKeycode(const std::vector<std::string>& words, keymap_t* map) {
  // "ext" may stand before or after "keycode". Next come the scan code and the key, both required,
  // then the optional shifted and AltGr entries.
  size_t i = 0;
  bool ext = false;
  if (i < words.size() && Lower(words[i]) == "ext") {
    ext = true;
    ++i;
  }
  if (i >= words.size() || Lower(words[i]) != "keycode") return false;
  ++i;
  if (i < words.size() && Lower(words[i]) == "ext") {
    ext = true;
    ++i;
  }
  if (i + 1 >= words.size()) return false;
  // The extended half starts at 128: a scan code of 128 would index past it.
  const int scan = COM_Atoi(words[i].c_str());
  if (scan < 1 || scan >= SCAN_CODES) {
    Com_Print("\"%s\" is not a valid scan code\n", words[i].c_str());
    return false;
  }
  const int key = Key_StringToKeynum(words[i + 1].c_str());
  if (key <= 0) {
    Com_Print("\"%s\" is not a valid key\n", words[i + 1].c_str());
    return false;
  }
  // A bad optional name is reported but costs just that column; the line still sets its key.
  auto optional_key = [&](size_t at, int fallback) {
    if (at >= words.size()) return fallback;
    const int k = Key_StringToKeynum(words[at].c_str());
    if (k > 0) return k;
    Com_Print("\"%s\" is not a valid key\n", words[at].c_str());
    return fallback;
  };
  const int index = scan + (ext ? SCAN_CODES : 0);
  map->key[index] = key;
  // With "keycode 30 a" the shifted column gets 97 - 97 + 65 = 65, 'A', and AltGr repeats 'a'.
  // Keys other than lower-case letters repeat themselves when no shifted entry is given.
  map->shifted[index] = optional_key(i + 2, key >= 'a' && key <= 'z' ? key - 'a' + 'A' : key);
  map->altgr[index] = optional_key(i + 3, key);
  return true;
}

void Loadkeys_f() {
  if (Cmd_Argc() != 2) {
    Com_Print("loadkeys <filename> : load keymap from file\nloadkeys -d : restore default keymap\n");
    return;
  }
  if (std::strcmp(Cmd_Argv(1), "-d") == 0) {
    Keymap_UseBuiltin();
    return;
  }
  Keymap_Load(Cmd_Argv(1));
}

}  // namespace

void Keymap_Init() {
  Cvar_Register(&cl_keypad);
  Cvar_Register(&in_builtinkeymap);
  Cmd_AddCommand("loadkeys", Loadkeys_f);
  Keymap_UseBuiltin();
}

void Keymap_Shutdown() { Keymap_UseBuiltin(); }

void Keymap_UseBuiltin() {
  keymap_in_use = false;
  loaded = keymap_t{};
  SetName("custom");
}

bool Keymap_Loaded() { return keymap_in_use; }
const char* Keymap_Name() { return keymap_name; }

int Keymap_ComputedCharacter(int key, int mods) {
  // Ctrl alone makes control codes: 'c' gives 99 - 96 = 3 and '[' gives 91 - 64 = 27. With Alt or
  // AltGr also held, the ordinary rules below apply.
  if (Held(mods, IN_MOD_CTRL) && !Held(mods, IN_MOD_ALT) && !Held(mods, IN_MOD_ALTGR)) {
    if (key >= 'a' && key <= '~') return key - 96;
    if (key >= 'A' && key <= '^') return key - 64;
    return 0;
  }
  int c = key;
  if (Held(mods, IN_MOD_SHIFT) && key >= 0 && key < 256) c = keyshift[key];
  // Key numbers outside 32..127 stand for no text and give 0.
  return c >= 32 && c <= 127 ? c : 0;
}

key_translation_t Keymap_Translate(int param, int system_character, int mods) {
  const int scan = (param >> 16) & 0xFF;
  const bool extended = (param >> 24) & 1;
  key_translation_t out;
  if (scan >= SCAN_CODES) return out;
  const bool ctrl = Held(mods, IN_MOD_CTRL);
  // A loaded layout ignores cl_keypad and the platform's character. AltGr wins over Shift, and
  // with Ctrl held both columns are passed over so that control codes still come out.
  if (keymap_in_use) {
    const int index = scan + (extended ? SCAN_CODES : 0);
    out.key = loaded.key[index];
    if (Held(mods, IN_MOD_ALTGR) && !ctrl)
      out.character = loaded.altgr[index];
    else if (Held(mods, IN_MOD_SHIFT) && !ctrl)
      out.character = loaded.shifted[index];
    else
      out.character = Keymap_ComputedCharacter(out.key, mods);
    return out;
  }
  out.key = KeypadKey(BUILTIN[scan], extended);
  // The platform's translation, or the computed one where it typed nothing
  // (keys that type no text: Enter, Ctrl with a letter).
  out.character = in_builtinkeymap.value == 0 && system_character ? system_character
                                                                  : Keymap_ComputedCharacter(out.key, mods);
  return out;
}

bool Keymap_Load(const char* name) {
  if (std::strlen(name) >= KEYMAP_FILENAME_SIZE) {
    Com_Print("Couldn't load %s\n", name);
    return false;
  }
  std::string file = name;
  // "german" becomes "german.kmap"; a file name that already has a dot is left alone. The keymaps
  // directory is tried first, then the name as given.
  if (Path_SkipDir(name)[0] && !std::strchr(Path_SkipDir(name), '.')) file += ".kmap";
  // From here on a failure leaves the built-in table in use, not the previous layout. A name
  // refused for its length above changes nothing.
  keymap_in_use = false;
  std::unique_ptr<char, decltype(&std::free)> data(static_cast<char*>(FS_LoadToHeap(("keymaps/" + file).c_str())),
                                                   std::free);
  if (!data) data.reset(static_cast<char*>(FS_LoadToHeap(file.c_str())));
  if (!data) {
    Com_Print("Couldn't load %s\n", file.c_str());
    return false;
  }
  const std::string_view text(data.get(), static_cast<size_t>(fs_filesize));
  keymap_t map;
  std::string new_name = "custom";
  int count = 0;
  for (size_t at = 0; at < text.size();) {
    // A "\r\n" pair yields an empty line between its two characters, which the check for no words
    // skips.
    const size_t end = std::min(text.find_first_of("\r\n", at), text.size());
    if (end - at >= MAX_KEYMAP_LINE) break;  // an overlong line ends the file
    const std::vector<std::string> words = Tokens(std::string(text.substr(at, end - at)));
    at = end + 1;
    if (words.empty()) continue;
    const std::string first = Lower(words[0]);
    if (first == "keymap_name" || first == "layout") {
      if (words.size() >= 2) new_name = words[1];
      continue;
    }
    if (ParseKeycode(words, &map)) ++count;
  }
  // Nothing shared has been filled yet, so a file without one usable key line is dropped whole.
  if (count == 0) {
    Com_Print("No keycodes loaded -- not a valid .kmap file?\n");
    return false;
  }
  // A layout that moved these would leave no way to reach the console.
  map.key[1] = K_ESCAPE;
  // Just the key column is forced, and the arrows just in their extended form, so a layout may
  // still redefine the keypad.
  map.key[28] = K_ENTER;
  map.key[SCAN_CODES + 72] = K_UPARROW;
  map.key[SCAN_CODES + 80] = K_DOWNARROW;
  map.key[SCAN_CODES + 75] = K_LEFTARROW;
  map.key[SCAN_CODES + 77] = K_RIGHTARROW;
  loaded = map;
  keymap_in_use = true;
  SetName(new_name.c_str());
  if (Cvar_VariableValue("cl_warncmd") != 0 || developer.value != 0) Com_Print("%s keymap loaded\n", keymap_name);
  return true;
}
