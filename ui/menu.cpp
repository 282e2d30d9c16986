// Skeleton until the menus land.
#include "ui/menu.h"

m_state_t m_state = m_none, m_topmenu = m_none;
bool m_entersound;
menu_video_t menu_video;

void M_Init() {}
void M_Shutdown() {}
void M_ToggleMenu_f() {}
void M_EnterMenu(m_state_t) {}
void M_LeaveMenu(m_state_t) {}
void M_Draw() {}
void M_Keydown(int, int) {}
