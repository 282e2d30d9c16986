// Screen composition: once per rendered frame the console slide and the
// screen update, which sizes the 3D view, has the view layer draw it,
// tiles the border and draws the 2D layers over it in a fixed order
// (intermission overlays, icons, crosshair, centre print, read-outs,
// status bar, console, menu) before the frame is presented. Also the
// centre print, the loading plaque and `sizeup`/`sizedown`.
#pragma once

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
