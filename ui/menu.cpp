// The menu system: which menu is open, how menus open and close, the
// canvas they draw on, and the small pages (main, single player, load and
// save, multiplayer, player setup, help, quit). The options pages, the new
// game and the demo browser, and the video-modes screen live in the
// ui/menu_*.cpp files beside this one.
//
// States and transitions (key_dest is key_menu exactly while m_state is
// not m_none):
//
//     m_none --M_EnterMenu(s)--> s            (m_topmenu = s: opened from the game)
//     s      --M_EnterMenu(t)--> t            (m_topmenu = m_none: opened from a menu)
//     s      --M_LeaveMenu(p)--> p            (s is not m_topmenu)
//     s      --M_LeaveMenu(p)--> m_none       (s is m_topmenu, or p is m_none)
//     m_main --M_ToggleMenu_f--> m_none
//
// ESCAPE calls M_LeaveMenu with the menu's parent; BACKSPACE forgets
// m_topmenu first, so it always climbs to the parent.
#include "ui/menu.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "client/client.h"
#include "core/cmd.h"
#include "core/fs.h"
#include "core/host.h"
#include "core/sys.h"
#include "core/text.h"
#include "render/draw.h"
#include "render/vid.h"
#include "ui/console.h"
#include "ui/keys.h"
#include "ui/menu_local.h"
#include "ui/screen.h"

// CloseAll and M_EnterMenu change these two together with key_dest. m_topmenu holds the menu that
// was opened straight from the game; once one menu has opened another it is m_none, so no open
// menu matches it and M_LeaveMenu climbs to the parent instead of closing.
m_state_t m_state = m_none, m_topmenu = m_none;
// A request for the entry sound, set when a page is entered or returned to. M_Draw plays it after
// the page is drawn and then clears it, so one entry gives one sound.
bool m_entersound;
// Draw and key callbacks of the video-modes screen. Both stay null until M_Init fills them in, so
// each caller tests its pointer first.
menu_video_t menu_video;

cvar_t scr_centerMenu{"scr_centerMenu", "1"};
cvar_t scr_scaleMenu{"scr_scaleMenu", "1"};

namespace menu {

// Offset in pixels from a page's own 320x200 coordinates to the current canvas. BeginCanvas
// recomputes both before a page draws, and the drawing helpers here add them, so pages pass plain
// coordinates.
int mx, m_yofs;

void Sound(const char* name) {
  // The sound hook may be unset, in which case the menus work silently.
  if (cl_sound.local) cl_sound.local(name);
}

double RealTime() { return host_time; }

void DrawCharacter(int x, int y, int num) { Draw_Char(x + mx, y + m_yofs, num); }
void Print(int x, int y, const char* text) { Draw_AltString(x + mx, y + m_yofs, text); }
void PrintWhite(int x, int y, const char* text) { Draw_Text(x + mx, y + m_yofs, text); }

void DrawPic(int x, int y, const char* path) {
  if (const pic_t* pic = Draw_CachePicFile(path)) Draw_Pic(x + mx, y + m_yofs, pic);
}

// Centres on the 320-wide page using the picture's own width: a picture 96 wide starts at x = 112.
// A picture that can't be found is skipped.
void DrawCentredPic(int y, const char* path) {
  if (const pic_t* pic = Draw_CachePicFile(path)) Draw_Pic(mx + (320 - pic->width) / 2, m_yofs + y, pic);
}

void DrawTitle(const char* path) {
  DrawPic(16, 4, "gfx/vplaque.lmp");
  DrawCentredPic(4, path);
}

void DrawTextBox(int x, int y, int width, int lines) { Draw_TextBox(x + mx, y + m_yofs, width, lines); }

// The track is ten 8-pixel cells from x to x + 79, with end caps outside it at x - 8 and x + 80.
// The knob travels only 72 pixels, so that at 1.0 it covers the last cell rather than the right
// cap; 0.5 puts it at x + 36.
void DrawSlider(int x, int y, float value) {
  value = std::clamp(value, 0.0f, 1.0f);
  DrawCharacter(x - 8, y, 128);
  for (int i = 0; i < 10; ++i) DrawCharacter(x + i * 8, y, 129);
  DrawCharacter(x + 80, y, 130);
  DrawCharacter(x + static_cast<int>(72 * value), y, 131);
}

void DrawCheckbox(int x, int y, bool on) { Print(x, y, on ? "on" : "off"); }

// Alternates between characters 12 and 13, changing four times a second of host time.
void DrawCursor(int x, int y) { DrawCharacter(x, y, 12 + (static_cast<int>(RealTime() * 4) & 1)); }

void DrawBigPointer(int x, int y) {
  char path[32];
  // Ten frames a second through a cycle of six files numbered from 1: at 0.7 seconds the frame
  // count is 7, and 7 % 6 + 1 picks menudot2.
  std::snprintf(path, sizeof path, "gfx/menudot%i.lmp", static_cast<int>(RealTime() * 10) % 6 + 1);
  DrawPic(x, y, path);
}

// A variable that doesn't exist reads as 0, so callers can't tell it from one set to 0.
float VarValue(const char* name) {
  const cvar_t* var = Cvar_FindVar(name);
  return var ? var->value : 0;
}

// A variable no module registers (the game program's fraglimit and
// timelimit) is created, as `set` would, so the rules can read it by name.
void SetVar(const char* name, float value) {
  cvar_t* var = Cvar_FindVar(name);
  Cvar_SetValue(var ? var : Cvar_Create(name, "", 0), value);
}

void SetVarString(const char* name, const char* text) {
  cvar_t* var = Cvar_FindVar(name);
  Cvar_Set(var ? var : Cvar_Create(name, "", 0), text);
}

// Returns the keys to the game and resets both menu states in one step. Clearing only some of them
// would break the rule that key_dest is key_menu exactly while a menu is open.
void CloseAll() {
  m_state = m_none;
  m_topmenu = m_none;
  key_dest = key_game;
}

// The second modulo is needed because % keeps the sign of a negative value in C++: for -1 of 5, -1
// % 5 is -1, adding 5 gives 4, and 4 % 5 stays 4. For 5 of 5 the result is 0. The count must be
// above zero.
int Wrap(int value, int count) { return ((value % count) + count) % count; }

// Shared cursor movement for the list pages. Returns true when the key was used, and the page's
// handler then stops; on false the cursor is untouched and the page tries its own keys. Arrows
// wrap around the ends, while the jump keys work only for pages that ask for them.
bool ListKey(int key, int* cursor, int count, bool jumps) {
  int to;
  if (key == K_UPARROW)
    to = Wrap(*cursor - 1, count);
  else if (key == K_DOWNARROW)
    to = Wrap(*cursor + 1, count);
  else if (jumps && (key == K_PGUP || key == K_HOME))
    to = 0;
  else if (jumps && (key == K_PGDN || key == K_END))
    to = count - 1;
  else
    return false;
  MoveSound();
  *cursor = to;
  return true;
}

}  // namespace menu

using namespace menu;

namespace {

// Row counts bound the cursors, which index the CHILDREN and ROW_Y tables and the save slots
// directly. Changing a count means changing the matching table and the drawn rows with it.
constexpr int MAIN_ITEMS = 5;
constexpr int SINGLEPLAYER_ITEMS = 3;
constexpr int MULTIPLAYER_ITEMS = 3;
constexpr int MAX_SAVEGAMES = 12;
constexpr int SAVE_COMMENT_SHOWN = 39;
constexpr int NUM_HELP_PAGES = 6;
constexpr int SETUP_ROWS = 5;
constexpr int SETUP_NAME_MAX = 15;

int main_cursor, singleplayer_cursor, multiplayer_cursor, load_cursor, setup_cursor, help_page;
// True while the "start a new game?" question is on screen; SinglePlayer_Key then gives it every
// key.
bool singleplayer_confirm;

struct save_slot_t {
  std::string text;
  bool loadable = false;
};
// A snapshot of the save directory taken by ScanSaves when the load or save page is entered.
// Drawing and key handling use it without touching the disk.
save_slot_t slots[MAX_SAVEGAMES];

// Working copies for the setup page. Typing and colour changes stay here until ENTER writes them
// to the variables; leaving with ESCAPE drops them, as Setup_Enter reloads them at the next entry.
std::string setup_name, setup_team;
int setup_top, setup_bottom;

// What the quit screen goes back to.
m_state_t quit_prev = m_none;
// Whether a menu was open when the quit screen came up. If not, answering no closes the menus
// instead of going back to quit_prev.
bool quit_was_in_menus;

// ------------------------------------------------------------ main

void Main_Draw() {
  DrawTitle("gfx/ttl_main.lmp");
  DrawPic(72, 32, "gfx/mainmenu.lmp");
  // The entries are part of one picture, 20 pixels apart, so the pointer is placed by arithmetic:
  // cursor 3 gives y = 92.
  DrawBigPointer(54, 32 + main_cursor * 20);
}

void Main_Key(int key) {
  if (ListKey(key, &main_cursor, MAIN_ITEMS, false)) return;
  switch (key) {
    case K_ESCAPE: M_LeaveMenu(m_none); break;
    case K_ENTER: {
      // Indexed by the cursor, so the order must match the entries in mainmenu.lmp from top to
      // bottom.
      static constexpr m_state_t CHILDREN[MAIN_ITEMS] = {m_singleplayer, m_multiplayer, m_options, m_help, m_quit};
      M_EnterMenu(CHILDREN[main_cursor]);
      break;
    }
    default: break;
  }
}

// ------------------------------------------------------------ single player

void StartNewGame() {
  // The single-player values are set before the map command is queued, so the new map starts with
  // them and not with those left by a multiplayer game.
  CloseAll();
  SetVarString("maxclients", "1");
  SetVarString("teamplay", "0");
  SetVarString("deathmatch", "0");
  SetVarString("coop", "0");
  Host_EndGame();
  Cbuf_AddText("map start\n");
}

// Saving needs a server running in this program and no intermission screen. Both the menu entry
// and the menu_save command ask here.
bool CanSave() { return host_server_active && cl.intermission == 0; }

void SinglePlayer_Draw() {
  DrawTitle("gfx/ttl_sgl.lmp");
  DrawPic(72, 32, "gfx/sp_menu.lmp");
  DrawBigPointer(54, 32 + singleplayer_cursor * 20);
  if (singleplayer_confirm) {
    DrawTextBox(50, 72, 25, 4);
    Print(64, 88, "Are you sure you want to");
    Print(64, 96, "    start a new game?");
  }
}

void SinglePlayer_Key(int key, int character) {
  // While the question is open, keys other than a yes or a no are swallowed, so the cursor can't
  // move behind the box. ESCAPE answers no here and doesn't leave the page.
  if (singleplayer_confirm) {
    if (key == K_ENTER || character == 'y' || character == 'Y' || key == 'y') {
      singleplayer_confirm = false;
      StartNewGame();
    } else if (key == K_ESCAPE || character == 'n' || character == 'N' || key == 'n') {
      singleplayer_confirm = false;
    }
    return;
  }
  if (ListKey(key, &singleplayer_cursor, SINGLEPLAYER_ITEMS, false)) return;
  switch (key) {
    case K_ESCAPE: M_LeaveMenu(m_main); break;
    case K_ENTER:
      SelectSound();
      if (singleplayer_cursor == 0) {
        // Only a running game would be lost, so the question is asked only then.
        if (host_server_active)
          singleplayer_confirm = true;
        else
          StartNewGame();
      } else if (singleplayer_cursor == 1) {
        M_EnterMenu(m_load);
      } else if (CanSave()) {
        M_EnterMenu(m_save);
      }
      break;
    default: break;
  }
}

// ------------------------------------------------------------ load and save

// The first line of a saved game is its version, the second its comment
// (underscores stand for spaces).
void ScanSaves() {
  // Each slot is first marked unused and is replaced only after both fields were read. A file that
  // is absent or ends too early therefore leaves a slot that can't be loaded, not the text of an
  // earlier scan.
  for (int i = 0; i < MAX_SAVEGAMES; ++i) {
    save_slot_t& slot = slots[i];
    slot = {"--- UNUSED SLOT ---", false};
    std::ifstream in(std::string(fs_gamedir) + "/save/s" + std::to_string(i) + ".sav");
    if (!in) continue;
    std::string version, comment;
    // The comment is read with >>, which stops at white space, so it arrives whole only because
    // its spaces were stored as underscores: "The_Hall" becomes "The Hall" below.
    if (!std::getline(in, version) || !(in >> comment)) continue;
    comment = comment.substr(0, 79).substr(0, SAVE_COMMENT_SHOWN);
    std::replace(comment.begin(), comment.end(), '_', ' ');
    slot = {comment, true};
  }
}

void LoadSave_Draw(bool save) {
  DrawCentredPic(4, save ? "gfx/p_save.lmp" : "gfx/p_load.lmp");
  for (int i = 0; i < MAX_SAVEGAMES; ++i) Print(16, 32 + 8 * i, slots[i].text.c_str());
  DrawCursor(8, 32 + load_cursor * 8);
}

void LoadSave_Key(int key, bool save) {
  if (ListKey(key, &load_cursor, MAX_SAVEGAMES, false)) return;
  switch (key) {
    case K_ESCAPE: M_LeaveMenu(m_singleplayer); break;
    case K_ENTER: {
      char command[32];
      if (save) {
        CloseAll();
        std::snprintf(command, sizeof command, "save s%i\n", load_cursor);
      } else {
        // An unused slot is refused before CloseAll, so the menu stays open. Saving has no such
        // test, since an empty slot is a valid target.
        if (!slots[load_cursor].loadable) return;
        CloseAll();
        SCR_BeginLoadingPlaque();
        std::snprintf(command, sizeof command, "load s%i\n", load_cursor);
      }
      Cbuf_AddText(command);
      break;
    }
    default: break;
  }
}

// ------------------------------------------------------------ multiplayer

void MultiPlayer_Draw() {
  DrawTitle("gfx/p_multi.lmp");
  Print(80, 40, "Player Setup");
  Print(80, 48, "Demos");
  Print(80, 56, "New Game");
  DrawCursor(64, 40 + multiplayer_cursor * 8);
}

void MultiPlayer_Key(int key) {
  if (ListKey(key, &multiplayer_cursor, MULTIPLAYER_ITEMS, false)) return;
  switch (key) {
    case K_ESCAPE: M_LeaveMenu(m_main); break;
    case K_ENTER: {
      // Same order as the three rows printed in MultiPlayer_Draw.
      static constexpr m_state_t CHILDREN[MULTIPLAYER_ITEMS] = {m_setup, m_demos, m_gameoptions};
      M_EnterMenu(CHILDREN[multiplayer_cursor]);
      break;
    }
    default: break;
  }
}

// ------------------------------------------------------------ player setup

void Setup_Enter() {
  setup_name = std::string(Cvar_VariableString("name")).substr(0, SETUP_NAME_MAX);
  setup_team = Cvar_VariableString("team");
  setup_top = static_cast<int>(VarValue("topcolor"));
  setup_bottom = static_cast<int>(VarValue("bottomcolor"));
}

// The player picture's shirt (16..31) and pants (96..111) ranges taken from
// the chosen colour rows; the rows from 128 up run the other way.
void SetupTranslation(uint8_t table[256]) {
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i);
  const int top = setup_top * 16, bottom = setup_bottom * 16;
  // Each colour row is 16 palette entries. Row 4 starts at 64 and maps 16..31 to 64..79 in order;
  // row 8 starts at 128 and is filled backwards, 143 down to 128.
  for (int j = 0; j < 16; ++j) {
    table[16 + j] = static_cast<uint8_t>(top < 128 ? top + j : top + 15 - j);
    table[96 + j] = static_cast<uint8_t>(bottom < 128 ? bottom + j : bottom + 15 - j);
  }
}

void Setup_Draw() {
  DrawTitle("gfx/p_multi.lmp");
  Print(64, 40, "Your name");
  DrawTextBox(160, 32, 16, 1);
  PrintWhite(168, 40, setup_name.c_str());
  Print(64, 56, "Your team");
  DrawTextBox(160, 48, 16, 1);
  PrintWhite(168, 56, setup_team.c_str());
  Print(64, 80, "Shirt color");
  Print(64, 104, "Pants color");
  DrawTextBox(64, 132, 14, 1);
  Print(72, 140, "Accept Changes");
  DrawPic(160, 64, "gfx/bigbox.lmp");
  if (const pic_t* player = Draw_CachePicFile("gfx/menuplyr.lmp")) {
    uint8_t table[256];
    SetupTranslation(table);
    Draw_PicTranslated(mx + 172, m_yofs + 72, player, table);
  }
  // The y of each setup row, which aren't evenly spaced; indexed by setup_cursor.
  static constexpr int ROW_Y[SETUP_ROWS] = {40, 56, 80, 104, 140};
  DrawCursor(56, ROW_Y[setup_cursor]);
  const int blink = 10 + (static_cast<int>(RealTime() * 4) & 1);
  // The text cursor sits just after the last character, at 8 pixels each: a name of 5 letters puts
  // it at x = 208.
  if (setup_cursor == 0) DrawCharacter(168 + 8 * static_cast<int>(setup_name.size()), ROW_Y[0], blink);
  if (setup_cursor == 1) DrawCharacter(168 + 8 * static_cast<int>(setup_team.size()), ROW_Y[1], blink);
}

void Setup_Key(int key, int character) {
  // HOME and END jump; PGUP and PGDN are not list keys here.
  if (key != K_PGUP && key != K_PGDN && ListKey(key, &setup_cursor, SETUP_ROWS, true)) return;
  switch (key) {
    case K_ESCAPE: M_LeaveMenu(m_multiplayer); return;
    case K_LEFTARROW:
    case K_RIGHTARROW: {
      const int d = key == K_LEFTARROW ? -1 : 1;
      if (setup_cursor == 2 || setup_cursor == 3) {
        ChangeSound();
        int& colour = setup_cursor == 2 ? setup_top : setup_bottom;
        // Steps through colour rows 0 to 13 and wraps, so left from 0 gives 13.
        colour = Wrap(colour + d, 14);
      }
      return;
    }
    case K_BACKSPACE:
      if (setup_cursor == 0 && !setup_name.empty()) setup_name.pop_back();
      if (setup_cursor == 1 && !setup_team.empty()) setup_team.pop_back();
      return;
    // ENTER accepts from any row, not just "Accept Changes". The state is set directly instead of
    // through M_LeaveMenu, so the multiplayer page follows even when setup was opened straight
    // from the game.
    case K_ENTER: {
      SetVarString("name", setup_name.c_str());
      SetVarString("team", setup_team.c_str());
      SetVar("topcolor", static_cast<float>(setup_top));
      SetVar("bottomcolor", static_cast<float>(setup_bottom));
      m_state = m_multiplayer;
      m_entersound = true;
      return;
    }
    default: break;
  }
  // Printable characters 32..127 are the same in the 8-bit set.
  const int c = character ? character : key;
  if (c < 32 || c > 127) return;
  // The reference falls to the team for every row but the first, so the test below must limit
  // typing to the two text rows.
  std::string& text = setup_cursor == 0 ? setup_name : setup_team;
  if ((setup_cursor == 0 || setup_cursor == 1) && static_cast<int>(text.size()) < SETUP_NAME_MAX)
    text += static_cast<char>(c);
}

// ------------------------------------------------------------ help

void Help_Draw() {
  char path[32];
  std::snprintf(path, sizeof path, "gfx/help%i.lmp", help_page);
  DrawPic(0, 0, path);
}

void Help_Key(int key) {
  switch (key) {
    case K_ESCAPE: M_LeaveMenu(m_main); break;
    case K_UPARROW:
    case K_RIGHTARROW: MoveSound(); help_page = Wrap(help_page + 1, NUM_HELP_PAGES); break;
    case K_DOWNARROW:
    case K_LEFTARROW: MoveSound(); help_page = Wrap(help_page - 1, NUM_HELP_PAGES); break;
    default: break;
  }
}

// ------------------------------------------------------------ quit

constexpr const char* QUIT_TEXT[] = {
    "",
    "Tarnex",
    "",
    "Leaving so soon?",
    "",
    "Your settings and key bindings",
    "are kept in config.cfg",
    "and come back next time.",
    "",
    "",
    "",
    "Quit to the desktop?",
    "",
    "Press Y to quit",
    "or N to keep playing",
};

void Quit_Draw() {
  DrawTextBox(0, 0, 38, 23);
  int y = 16;
  for (const char* line : QUIT_TEXT) {
    // Centres each line on x = 160 by moving left half its width, 4 pixels a character: six
    // letters start at 136.
    Print(160 - 4 * static_cast<int>(std::strlen(line)), y, line);
    y += 8;
  }
}

void Quit_Key(int key, int character) {
  // Uses the typed character when there is one, otherwise the key number, which for letters is the
  // character's own code.
  const int c = character ? character : key;
  if (key == K_ENTER || c == 'y' || c == 'Y') {
    key_dest = key_console;
    Sys_Quit();
  }
  if (key == K_ESCAPE || c == 'n' || c == 'N') {
    if (quit_was_in_menus) {
      // Goes back without M_EnterMenu, which would run the page's entry work again: a half-typed
      // name on the setup page survives a refused quit.
      m_state = quit_prev;
      m_entersound = true;
    } else {
      CloseAll();
    }
  }
}

// ------------------------------------------------------------ commands

void M_Menu_Main_f() { M_EnterMenu(m_main); }
void M_Menu_SinglePlayer_f() { M_EnterMenu(m_singleplayer); }
void M_Menu_Load_f() { M_EnterMenu(m_load); }
void M_Menu_Save_f() {
  if (CanSave()) M_EnterMenu(m_save);
}
void M_Menu_MultiPlayer_f() { M_EnterMenu(m_multiplayer); }
void M_Menu_Setup_f() { M_EnterMenu(m_setup); }
void M_Menu_Demos_f() { M_EnterMenu(m_demos); }
void M_Menu_Options_f() { M_EnterMenu(m_options); }
void M_Menu_Keys_f() { M_EnterMenu(m_keys); }
void M_Menu_Fps_f() { M_EnterMenu(m_fps); }
void M_Menu_Video_f() {
  // Without a video-modes screen the command does nothing, rather than opening a page that draws
  // nothing.
  if (menu_video.draw) M_EnterMenu(m_video);
}
void M_Menu_Help_f() { M_EnterMenu(m_help); }
void M_Menu_Quit_f() { M_EnterMenu(m_quit); }

// The canvas: with scr_scaleMenu the virtual screen is 320 wide (and at
// most 240 high) for the menu's drawing, stretched over the window.
viddef_t saved_vid;
bool canvas_scaled;

// Works out the page offsets for this frame. Scaled, a window 768 high gives a 320x240 canvas with
// offsets 0 and 20; unscaled, a 640x480 window gives 160 and 140. The global vid is changed here,
// so EndCanvas must follow before other code reads the window size.
void BeginCanvas() {
  // Kept in a flag so that EndCanvas undoes exactly what was done here, even if the variable
  // changes while the page draws.
  canvas_scaled = scr_scaleMenu.value != 0;
  if (canvas_scaled) {
    saved_vid = vid;
    vid.width = 320;
    vid.height = std::min(saved_vid.height, 240);
    Draw_Begin2D();
  }
  mx = (vid.width - 320) >> 1;
  m_yofs = scr_centerMenu.value != 0 ? (vid.height - 200) / 2 : 0;
}

void EndCanvas() {
  if (!canvas_scaled) return;
  vid = saved_vid;
  // The 2D setup is repeated once the real size is back, so later drawing doesn't use the menu's
  // canvas.
  Draw_Begin2D();
}

}  // namespace

void M_Init() {
  Cvar_Register(&scr_centerMenu);
  Cvar_Register(&scr_scaleMenu);
  Cmd_AddCommand("togglemenu", M_ToggleMenu_f);
  Cmd_AddCommand("menu_main", M_Menu_Main_f);
  Cmd_AddCommand("menu_singleplayer", M_Menu_SinglePlayer_f);
  Cmd_AddCommand("menu_load", M_Menu_Load_f);
  Cmd_AddCommand("menu_save", M_Menu_Save_f);
  Cmd_AddCommand("menu_multiplayer", M_Menu_MultiPlayer_f);
  Cmd_AddCommand("menu_setup", M_Menu_Setup_f);
  Cmd_AddCommand("menu_demos", M_Menu_Demos_f);
  Cmd_AddCommand("menu_options", M_Menu_Options_f);
  Cmd_AddCommand("menu_keys", M_Menu_Keys_f);
  Cmd_AddCommand("menu_fps", M_Menu_Fps_f);
  Cmd_AddCommand("menu_video", M_Menu_Video_f);
  Cmd_AddCommand("help", M_Menu_Help_f);
  Cmd_AddCommand("menu_help", M_Menu_Help_f);
  Cmd_AddCommand("menu_quit", M_Menu_Quit_f);
  // The video-modes screen exists only with a real window to list modes for.
  if (VID_HasContext()) menu_video = {M_VideoModesDraw, M_VideoModesKey};
}

void M_Shutdown() {
  m_state = m_topmenu = m_none;
  m_entersound = false;
  menu_video = {};
  main_cursor = singleplayer_cursor = multiplayer_cursor = load_cursor = setup_cursor = help_page = 0;
  singleplayer_confirm = false;
  quit_prev = m_none;
  quit_was_in_menus = false;
  ResetOptionsState();
  ResetGameState();
}

// Closes the menus only from the main page. From any other page it goes to the main menu, and from
// the game it opens it.
void M_ToggleMenu_f() {
  m_entersound = true;
  if (key_dest == key_menu && m_state == m_main) {
    CloseAll();
    return;
  }
  M_EnterMenu(m_main);
}

void M_EnterMenu(m_state_t state) {
  const bool in_menus = key_dest == key_menu && m_state != m_none;
  // Recorded before m_state is overwritten. The second test matters when quit is requested on the
  // quit screen itself: without it quit_prev would become m_quit and answering no would lead back
  // to the same screen.
  if (state == m_quit && m_state != m_quit) {
    quit_prev = m_state;
    quit_was_in_menus = in_menus;
  }
  if (in_menus) {
    m_topmenu = m_none;
  } else {
    m_topmenu = state;
    Con_ClearNotify();
    // Drops the console at once instead of letting it slide away behind the menu.
    scr_con_current = scr_conlines = 0;
  }
  m_state = state;
  key_dest = key_menu;
  m_entersound = true;
  // Entry work for pages that show data gathered beforehand. M_LeaveMenu skips it, so a page
  // reached by going back keeps its state.
  switch (state) {
    case m_load:
    case m_save: ScanSaves(); break;
    case m_setup: Setup_Enter(); break;
    case m_help: help_page = 0; break;
    case m_gameoptions: GameOptions_Enter(); break;
    case m_demos: Demos_Enter(); break;
    default: break;
  }
}

void M_LeaveMenu(m_state_t parent) {
  // A load page opened by menu_load is m_topmenu, so ESCAPE returns to the game; reached through
  // the single-player page, m_topmenu is m_none and ESCAPE goes back there.
  if (m_state == m_topmenu || parent == m_none) {
    CloseAll();
    return;
  }
  m_state = parent;
  m_entersound = true;
}

void M_Draw() {
  if (m_state == m_none || key_dest != key_menu) return;
  SCR_InvalidateScreen();
  // Must come before BeginCanvas, while vid still holds the window's size. Darkening is skipped
  // when the console already covers the full height.
  if (scr_con_current < vid.height) Draw_DarkenScreen();
  BeginCanvas();
  switch (m_state) {
    case m_main: Main_Draw(); break;
    case m_singleplayer: SinglePlayer_Draw(); break;
    case m_load: LoadSave_Draw(false); break;
    case m_save: LoadSave_Draw(true); break;
    case m_multiplayer: MultiPlayer_Draw(); break;
    case m_setup: Setup_Draw(); break;
    case m_options: Options_Draw(); break;
    case m_video:
      if (menu_video.draw) menu_video.draw();
      break;
    case m_keys: Keys_Draw(); break;
    case m_help: Help_Draw(); break;
    case m_quit: Quit_Draw(); break;
    case m_gameoptions: GameOptions_Draw(); break;
    case m_fps: Fps_Draw(); break;
    case m_demos: Demos_Draw(); break;
    default: break;
  }
  EndCanvas();
  if (m_entersound) {
    SelectSound();
    m_entersound = false;
  }
}

void M_Keydown(int key, int character) {
  // BACKSPACE climbs to the parent, except where it edits text or is the
  // key being bound.
  if (key == K_BACKSPACE && !(m_state == m_setup && setup_cursor < 2) && !(m_state == m_keys && Keys_Waiting())) {
    m_topmenu = m_none;
    key = K_ESCAPE;
  }
  switch (m_state) {
    case m_main: Main_Key(key); break;
    case m_singleplayer: SinglePlayer_Key(key, character); break;
    case m_load: LoadSave_Key(key, false); break;
    case m_save: LoadSave_Key(key, true); break;
    case m_multiplayer: MultiPlayer_Key(key); break;
    case m_setup: Setup_Key(key, character); break;
    case m_options: Options_Key(key); break;
    case m_video:
      if (menu_video.key) menu_video.key(key);
      break;
    case m_keys: Keys_Key(key); break;
    case m_help: Help_Key(key); break;
    case m_quit: Quit_Key(key, character); break;
    case m_gameoptions: GameOptions_Key(key); break;
    case m_fps: Fps_Key(key); break;
    case m_demos: Demos_Key(key); break;
    default: break;
  }
}

// Position on the open page, for code that can't see the cursors; the help page reports its page
// number.
int M_Cursor() {
  switch (m_state) {
    case m_main: return main_cursor;
    case m_singleplayer: return singleplayer_cursor;
    case m_load:
    case m_save: return load_cursor;
    case m_multiplayer: return multiplayer_cursor;
    case m_setup: return setup_cursor;
    case m_help: return help_page;
    case m_demos:
    case m_gameoptions: return GamePageCursor(m_state);
    default: return OptionsPageCursor(m_state);
  }
}

bool M_KeysWaiting() { return Keys_Waiting(); }

// An index outside the slots gives an empty string. The pointer refers to the slot's own string,
// so it holds only until the next ScanSaves.
const char* M_SaveSlotText(int slot) { return slot >= 0 && slot < MAX_SAVEGAMES ? slots[slot].text.c_str() : ""; }
