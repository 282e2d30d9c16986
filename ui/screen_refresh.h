// The screen's calls into the refresh, kept in their own file: the
// refresh's header and the client's share a constant name and cannot meet
// in one translation unit.
#pragma once

// The 3D view's rectangle and field of view for this frame (r_refdef).
void SCR_SetRefdefView(int x, int y, int width, int height, float fov_x, float fov_y);
// The view blend (R, G, B, A) over the view, unless it goes into the gamma ramp.
void SCR_DrawViewBlend(const float blend[4], bool blend_in_gamma_ramp);
// The net graph of the last 256 packets (oldest first) above status_bottom.
void SCR_DrawNetGraphValues(const int* values, int loss_percent, int status_bottom);
constexpr int SCR_NETGRAPH_COLUMNS = 256;
void SCR_BrightenScreen();
