// Menus: the main menu and its children (single player, multiplayer,
// options with key configuration, video modes, help, quit), drawn over the
// screen and fed the keys while they are open.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/cvar.h"

enum m_state_t : int {
  m_none,
  m_main,
  m_singleplayer,
  m_load,
  m_save,
  m_multiplayer,
  m_setup,
  m_options,
  m_video,
  m_keys,
  m_help,
  m_quit,
  m_demos,
  m_gameoptions,
  m_slist,
  m_sedit,
  m_fps,
};
extern m_state_t m_state;
extern m_state_t m_topmenu;
extern bool m_entersound;

// The video layer's video-modes screen; without it that menu and its
// options entry do not exist.
struct menu_video_t {
  void (*draw)() = nullptr;
  void (*key)(int key) = nullptr;
};
extern menu_video_t menu_video;
// The video-modes screen M_Init installs there when a window exists.
void M_VideoModesDraw();
void M_VideoModesKey(int key);

extern cvar_t scr_centerMenu, scr_scaleMenu;

// The demo browser's listing, for its tests: kinds of entry.
enum m_demo_kind_t : int { m_demo_up, m_demo_folder, m_demo_file, m_demo_inert };
struct m_demo_item_t {
  std::string name;
  m_demo_kind_t kind = m_demo_inert;
  uintmax_t size = 0;
};

void M_Init();
// Forgets the menu state (program end, tests).
void M_Shutdown();
void M_ToggleMenu_f();
void M_EnterMenu(m_state_t state);
void M_LeaveMenu(m_state_t parent);
void M_Draw();
void M_Keydown(int key, int character);

// Inspection for tests: the cursor row of the open menu (the selected
// entry in the demo browser; the current page of help), the browser's path
// relative to the base directory and its entries, and whether the key
// configuration waits for a key.
int M_Cursor();
const std::string& M_DemoPath();
const std::vector<m_demo_item_t>& M_DemoItems();
bool M_KeysWaiting();
// The text a load or save slot shows.
const char* M_SaveSlotText(int slot);
