// What the menu pages share: the canvas origin, the drawing helpers that
// measure from it, the sounds, variable access by name, and each page's
// entry, draw and key functions (ui/menu.cpp dispatches to them).
#pragma once

#include <string>

#include "ui/menu.h"

namespace menu {

// Origin of every menu coordinate on the current canvas.
extern int mx, m_yofs;

void Sound(const char* name);
inline void MoveSound() { Sound("misc/menu1.wav"); }
inline void SelectSound() { Sound("misc/menu2.wav"); }
inline void ChangeSound() { Sound("misc/menu3.wav"); }

// Host clock, for blinking cursors and the spinning pointer.
double RealTime();

void DrawCharacter(int x, int y, int num);
void Print(int x, int y, const char* text);       // alternate colour
void PrintWhite(int x, int y, const char* text);  // normal colour
void DrawPic(int x, int y, const char* path);
// A picture centred across the 320-wide menu area.
void DrawCentredPic(int y, const char* path);
// The plaque at the left and a title picture centred at the top.
void DrawTitle(const char* path);
void DrawTextBox(int x, int y, int width, int lines);
void DrawSlider(int x, int y, float value);
void DrawCheckbox(int x, int y, bool on);
// The blinking list cursor (character 12 or 13).
void DrawCursor(int x, int y);
// The spinning pointer of the big picture menus.
void DrawBigPointer(int x, int y);

// Variables other modules own, reached by name so the menus work whatever
// is linked; a missing variable reads as 0 and is created when set.
float VarValue(const char* name);
void SetVar(const char* name, float value);
void SetVarString(const char* name, const char* text);

// Closes every menu and gives the keys to the game.
void CloseAll();

// value within 0..count-1, wrapping around either end.
int Wrap(int value, int count);
// The list keys: UP and DOWN cycle the cursor over count rows and, with
// `jumps`, PGUP/HOME and PGDN/END go to the first and the last row, each
// with the move sound. False for any other key.
bool ListKey(int key, int* cursor, int count, bool jumps);

// Pages (ui/menu_options.cpp, ui/menu_game.cpp, ui/menu_video.cpp).
void Options_Draw();
void Options_Key(int key);
bool Options_RowExists(int row);
void Keys_Draw();
void Keys_Key(int key);
bool Keys_Waiting();
void Fps_Draw();
void Fps_Key(int key);
void GameOptions_Enter();
void GameOptions_Draw();
void GameOptions_Key(int key);
void Demos_Enter();
void Demos_Draw();
void Demos_Key(int key);

// The cursors of the pages above (M_Cursor); -1 for another page.
int OptionsPageCursor(m_state_t state);
int GamePageCursor(m_state_t state);

// Cursors and state kept while the program runs; reset by M_Shutdown.
void ResetOptionsState();
void ResetGameState();

}  // namespace menu
