// Screen composition: once per rendered frame the console slide and the
// screen update, which sizes the 3D view, has the view layer draw it,
// tiles the border and draws the 2D layers over it in a fixed order
// (intermission overlays, icons, crosshair, centre print, read-outs,
// status bar, console, menu) before the frame is presented. Also the
// centre print, the loading plaque and `sizeup`/`sizedown`.
#pragma once

#include <string>
#include <vector>

#include "core/cvar.h"

struct vrect_t;

struct scr_rect_t {
  int x = 0, y = 0, width = 0, height = 0;
};

extern bool scr_initialized;
extern scr_rect_t scr_vrect;  // the 3D view, recomputed every update
extern int sb_lines;          // 0, 24 or 48 lines reserved for the status bar
extern bool sb_drawmain, sb_drawinventory, sb_wide, sb_sideinventory;
extern float scr_con_current;  // console height in pixels, slides towards scr_conlines
extern float scr_conlines;
extern int scr_fullupdate;
extern int clearconsole;
extern int numpages;
extern bool scr_drawloading;
extern bool scr_disabled_for_loading;
extern double scr_disabled_time;

extern cvar_t scr_viewsize, scr_fov, scr_consize, scr_conspeed, scr_conalpha, scr_centertime, scr_printspeed;

// Variables, commands and pictures; sets scr_initialized.
void SCR_Init();
// Forgets the screen state (program end, tests).
void SCR_Shutdown();
void SCR_LoadPics();
void SCR_CenterPrint(const char* text);
void SCR_SetUpToDrawConsole();
void SCR_UpdateScreen();
void SCR_BeginLoadingPlaque();
void SCR_EndLoadingPlaque();
void SCR_InvalidateScreen();
float CalcFov(float fov_x, float width, float height);
// Draw_Char of each character with bit 7 set, 8 apart.
void Draw_AltString(int x, int y, const char* text);
void Draw_TextBox(int x, int y, int width, int lines);

// The pieces of the update, for the status bar and the tests.
extern cvar_t scr_drawall, showram, showturtle, showpause, cl_clock_x, cl_clock_y, cl_clock, show_speed, show_fps,
    gl_triplebuffer;
// Clamps viewsize and fov, chooses the status bar's lines and rows and the
// 3D view's rectangle and field of view (scr_vrect, r_refdef).
void SCR_CalcRefdef();
// Tiles "backtile" around scr_vrect within the band top..top + height.
void SCR_TileClear(int top, int height);
// The "backtile" picture (null before the pictures load).
struct pic_t;
const pic_t* SCR_BackTile();

// One character of the centre print as this frame shows it.
struct scr_glyph_t {
  int x, y, ch;
};
// Counts the centre print down by frametime and lays it out: empty when it
// is not shown this frame.
std::vector<scr_glyph_t> SCR_CenterPrintGlyphs();
// The game clock's text "hh:mm:ss" for t seconds.
std::string SCR_GameClockText(double t);
// Feeds one frame's speed into the 0.1 s window; returns the value to show
// (-1 before the first window closed).
int SCR_SpeedUpdate(double realtime, float speed);
// The loading plaque's suspension, ended silently after 20 seconds.
bool SCR_DrawingSuspended();
