// Skeleton until the screen lands.
#include "ui/screen.h"

bool scr_initialized;
scr_rect_t scr_vrect;
int sb_lines;
bool sb_drawmain, sb_drawinventory, sb_wide, sb_sideinventory;
float scr_con_current, scr_conlines;
int scr_fullupdate, clearconsole, numpages = 2;
bool scr_drawloading, scr_disabled_for_loading;
double scr_disabled_time;
cvar_t scr_viewsize("viewsize", "100", CVAR_ARCHIVE), scr_fov("fov", "100", CVAR_ARCHIVE),
    scr_consize("scr_consize", "0.5"), scr_conspeed("scr_conspeed", "1000"), scr_conalpha("scr_conalpha", "0.8"),
    scr_centertime("scr_centertime", "2"), scr_printspeed("scr_printspeed", "8");

void SCR_Init() {}
void SCR_Shutdown() {}
void SCR_LoadPics() {}
void SCR_CenterPrint(const char*) {}
void SCR_SetUpToDrawConsole() {}
void SCR_UpdateScreen() {}
void SCR_BeginLoadingPlaque() {}
void SCR_EndLoadingPlaque() {}
void SCR_InvalidateScreen() {}
float CalcFov(float, float, float) { return 90; }
void Draw_AltString(int, int, const char*) {}
void Draw_TextBox(int, int, int, int) {}
