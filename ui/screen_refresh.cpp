// The screen's calls into the refresh (see screen_refresh.h).
#include "ui/screen_refresh.h"

#include "render/refresh.h"

// Copies the screen's view rectangle into r_refdef as floats and forwards the blend, net graph and
// brightening calls unchanged. The assertion stops the build when the two column counts differ,
// because the value array travels without a length.
static_assert(SCR_NETGRAPH_COLUMNS == NETGRAPH_COLUMNS);

void SCR_SetRefdefView(int x, int y, int width, int height, float fov_x, float fov_y) {
  r_refdef.x = static_cast<float>(x);
  r_refdef.y = static_cast<float>(y);
  r_refdef.width = static_cast<float>(width);
  r_refdef.height = static_cast<float>(height);
  r_refdef.fov_x = fov_x;
  r_refdef.fov_y = fov_y;
}

void SCR_DrawViewBlend(const float blend[4], bool blend_in_gamma_ramp) { Ref_DrawViewBlend(blend, blend_in_gamma_ramp); }

void SCR_DrawNetGraphValues(const int* values, int loss_percent, int status_bottom) {
  Ref_DrawNetGraph(values, loss_percent, status_bottom);
}

void SCR_BrightenScreen() { Ref_BrightenScreen(); }
