// Keys and bindings: every key event from the platform input arrives at
// Key_Event, which hands it to the console line editor, the chat line, the
// menus or the command bound to the key. Owns the key names, the binding
// table and its commands (bind, unbind, unbindall, bindlist), the bindings
// in config.cfg, auto-repeat, the console input line with its history,
// completion and clipboard paste, and the chat input line.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/cvar.h"

// Where keys go.
enum keydest_t : int { key_game = 0, key_console = 1, key_message = 2, key_menu = 3 };
extern keydest_t key_dest;

// Key numbers; printable characters are their own codes.
constexpr int K_TAB = 9, K_ENTER = 13, K_ESCAPE = 27, K_SPACE = 32, K_BACKSPACE = 127;
constexpr int K_CAPSLOCK = 128, K_PRINTSCR = 129, K_SCRLCK = 130, K_PAUSE = 131;
constexpr int K_UPARROW = 132, K_DOWNARROW = 133, K_LEFTARROW = 134, K_RIGHTARROW = 135;
constexpr int K_ALT = 136, K_LALT = 137, K_RALT = 138, K_ALTGR = 139;
constexpr int K_CTRL = 140, K_LCTRL = 141, K_RCTRL = 142;
constexpr int K_SHIFT = 143, K_LSHIFT = 144, K_RSHIFT = 145;
constexpr int K_F1 = 146;  // .. K_F12 = 157
constexpr int K_F12 = 157;
constexpr int K_INS = 162, K_DEL = 163, K_PGDN = 164, K_PGUP = 165, K_HOME = 166, K_END = 167;
constexpr int K_WIN = 168, K_LWIN = 169, K_RWIN = 170, K_MENU = 171;
constexpr int KP_NUMLOCK = 172, KP_SLASH = 173, KP_STAR = 174;
constexpr int KP_HOME = 175, KP_UPARROW = 176, KP_PGUP = 177, KP_MINUS = 178;
constexpr int KP_LEFTARROW = 179, KP_5 = 180, KP_RIGHTARROW = 181, KP_PLUS = 182;
constexpr int KP_END = 183, KP_DOWNARROW = 184, KP_PGDN = 185, KP_INS = 186, KP_DEL = 187, KP_ENTER = 188;
constexpr int K_MOUSE1 = 200;  // .. K_MOUSE8 = 207
constexpr int K_JOY1 = 208;    // .. K_JOY4 = 211
constexpr int K_AUX1 = 212;    // .. K_AUX32 = 243
constexpr int K_MWHEELUP = 244, K_MWHEELDOWN = 245;
constexpr int K_SEMICOLON = 59;

constexpr int MAXCMDLINE = 256;  // console and chat line buffers
constexpr int CMDLINES = 32;     // console history

// Console input: each line starts with the prompt ']'; the cursor counts
// from 1 (after the prompt).
extern char16_t key_lines[CMDLINES][MAXCMDLINE];
extern int key_linepos;
extern int edit_line;
extern int history_line;

// Chat input (the team flag is set by messagemode2).
extern bool chat_team;
extern char chat_buffer[MAXCMDLINE];
extern int chat_linepos;

extern bool keydown[256];
extern int key_lastpress;
// Shifted character of each key (a..z -> A..Z, 1 -> !, ...), for the
// platform input's translation.
extern int keyshift[256];
// Readable form of every byte, for player-name matching.
extern unsigned char key_readable[256];

extern cvar_t cl_chatmode;

// Not in a dedicated server: tables, commands, variable.
void Key_Init();
// Forgets bindings and state (program end, tests).
void Key_Shutdown();
void Key_Event(int key, int character, bool down);
int Key_StringToKeynum(const char* text);
const char* Key_KeynumToString(int key);
// "" when the key is unbound.
const char* Key_Binding(int key);
void Key_SetBinding(int key, const char* binding);
// The bindings section of config.cfg.
void Key_WriteBindings(FILE* f);
// Releases every held key (the window lost focus, the mode changed).
void Key_ClearStates();
