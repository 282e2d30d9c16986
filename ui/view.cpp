// Skeleton until the view layer lands.
#include "ui/view.h"

cvar_t v_gamma("gamma", "1", CVAR_ARCHIVE), v_contrast("contrast", "1", CVAR_ARCHIVE);
static float blend[4];

void View_Init() {}
void View_Shutdown() {}
void View_ClearState() {}
void View_ClearScene() {}
void View_AddEntity(const rentity_t&) {}
void View_AddLight(int, const vec3_t, float, float, int) {}
void View_AddParticle(const vec3_t, int, float) {}
void View_StartPitchDrift() {}
void View_StopPitchDrift() {}
float View_CalcRoll(const vec3_t, const vec3_t) { return 0; }
void View_SetContentsColor(int) {}
void View_CalcBlend() {}
const float* View_Blend() { return blend; }
void View_UpdateGamma() {}
void View_Render() {}
void View_JoinClient() {}
