// The 3D view drawn as the screen layer will draw it (the whole window,
// fov 90, the view blend and the contrast passes over it, then presented),
// for the tests and benchmarks that run the program in a window before
// the screen layer does so itself.
//
// The refresh, the server and the client name a few shared limits and
// flags alike; a file that needs them all includes the refresh through
// here, where the refresh's copies take other names.
#pragma once

#include <cmath>

#define MAX_STYLESTRING REF_MAX_STYLESTRING
#define MAX_LIGHTSTYLES REF_MAX_LIGHTSTYLES
#define MAX_VISEDICTS REF_MAX_VISEDICTS
#define RF_WEAPONMODEL REF_RF_WEAPONMODEL
#define RF_PLAYERMODEL REF_RF_PLAYERMODEL
#define RF_TRANSLUCENT REF_RF_TRANSLUCENT
#define RF_LIMITLERP REF_RF_LIMITLERP
#include "render/refresh.h"
#undef MAX_STYLESTRING
#undef MAX_LIGHTSTYLES
#undef MAX_VISEDICTS
#undef RF_WEAPONMODEL
#undef RF_PLAYERMODEL
#undef RF_TRANSLUCENT
#undef RF_LIMITLERP

#include "render/draw.h"
#include "render/vid.h"
#include "ui/view.h"

namespace view_test {

inline void DrawFrame() {
  r_refdef.x = r_refdef.y = 0;
  r_refdef.width = static_cast<float>(vid.width);
  r_refdef.height = static_cast<float>(vid.height);
  r_refdef.fov_x = 90;
  r_refdef.fov_y = static_cast<float>(std::atan(r_refdef.height / r_refdef.width) * 360 / M_PI);
  View_UpdateGamma();
  View_Render();
  Draw_Begin2D();
  Ref_DrawViewBlend(View_Blend(), View_BlendInGammaRamp());
  Ref_BrightenScreen();
  VID_EndFrame();
}

}  // namespace view_test
