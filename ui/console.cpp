// Skeleton until the console lands.
#include "ui/console.h"

char16_t con_text[CON_TEXTSIZE];
int con_linewidth = 38, con_totallines = CON_TEXTSIZE / 38, con_current, con_display, con_numlines, con_x, con_vislines;
char16_t con_ormask;
double con_times[CON_NUM_TIMES];
bool con_initialized;
cvar_t con_notifylines("con_notifylines", "4"), con_notifytime("con_notifytime", "3");

void Con_Init() {}
void Con_Shutdown() {}
void Con_CheckResize() {}
void Con_Print(const char*) {}
void Con_PrintW(const char16_t*) {}
void Con_ClearNotify() {}
void Con_Scroll(int) {}
void Con_ScrollTop() {}
void Con_ScrollBottom() {}
int Con_DrawNotify() { return 0; }
void Con_DrawConsole(int) {}
std::u16string Con_LineText(int) { return {}; }
void Con_ToggleConsole_f() {}
