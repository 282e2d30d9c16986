#include <cstring>
#include <vector>

#include "core/cmd.h"
#include "core/common.h"
#include "core/host.h"
#include "core/hunk.h"
#include "core/sys.h"
#include "core/text.h"
#include "platform/gl_api.h"
#include "render/draw.h"
#include "render/gl_texture.h"
#include "render/model.h"
#include "render/refresh.h"
#include "render/render.h"
#include "render/rfile.h"
#include "render/screenshot.h"
#include "render/vid.h"
#include "render/wad.h"

cvar_t gl_strings{"gl_strings", "", CVAR_ROM};

namespace {

bool started = false;
gl_strings_t strings;

const char* GLText(GLenum name) {
  const GLubyte* s = gl.GetString(name);
  return s ? reinterpret_cast<const char*>(s) : "";
}

}  // namespace

void R_ModuleInit() {
  if (dedicated) return;
  VID_Init();
  if (!VID_HasContext()) return;
  std::vector<uint8_t> palette;
  // A palette shorter than its 768 bytes is as unusable as a missing one.
  if (!R_LoadFileBytes("gfx/palette.lmp", &palette) || palette.size() < sizeof tex_basepal)
    Sys_Error("Couldn't load gfx/palette.lmp");
  Ref_Start(palette.data());
}

void R_ModuleShutdown() {
  Ref_Stop();
  VID_Shutdown();
  // The records' texture numbers belonged to the context that is gone.
  Mod_ClearAll();
}

// The level's brush models live on the hunk that is about to go.
void R_ModuleClearMemory() {
  Mod_InvalidateAll();
  Tex_ClearMemory();
}

bool R_Started() { return started; }

void Ref_Start(const uint8_t* palette) {
  Tex_BuildPalettes(palette);
  Tex_Init();
  Draw_Init();
  Ref_Init();
  Cmd_AddCommand("screenshot", R_ScreenShot_f);
  started = true;
}

void Ref_Stop() {
  if (!started) return;
  started = false;
  Ref_Shutdown();
  Draw_Shutdown();
  Tex_Shutdown();
  R_CancelScreenshot();
}

void Ref_Restart() {
  if (!started) return;
  Tex_Init();
  Cache_FlushAll();
  Draw_Init();
}

void Ref_InitState() {
  strings.vendor = GLText(GL_VENDOR);
  strings.renderer = GLText(GL_RENDERER);
  strings.version = GLText(GL_VERSION);
  strings.extensions = GLText(GL_EXTENSIONS);
  Com_Print("GL_VENDOR: %s\n", strings.vendor.c_str());
  Com_Print("GL_RENDERER: %s\n", strings.renderer.c_str());
  Com_Print("GL_VERSION: %s\n", strings.version.c_str());
  Cvar_Register(&gl_strings);
  Cvar_ForceSet(&gl_strings, Str_Format("GL_VENDOR: %s\nGL_RENDERER: %s\nGL_VERSION: %s\nGL_EXTENSIONS: %s",
                                        strings.vendor.c_str(), strings.renderer.c_str(), strings.version.c_str(),
                                        strings.extensions.c_str()));

  gl.ClearColor(1, 0, 0, 0);
  // The view transform mirrors the scene, so front faces are the ones culled.
  gl.CullFace(GL_FRONT);
  gl.Enable(GL_TEXTURE_2D);
  gl.Enable(GL_ALPHA_TEST);
  gl.AlphaFunc(GL_GREATER, 0.666f);
  gl.ShadeModel(GL_FLAT);
  gl.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLfloat>(GL_NEAREST));
  gl.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLfloat>(GL_NEAREST));
  gl.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, static_cast<GLfloat>(GL_REPEAT));
  gl.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, static_cast<GLfloat>(GL_REPEAT));
  gl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  gl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, static_cast<GLfloat>(GL_REPLACE));
  // Light-map rectangles of any width and screenshot rows of any width are
  // packed without row padding.
  gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  gl.PixelStorei(GL_PACK_ALIGNMENT, 1);

  VID_QueryMultitexture(strings.extensions.c_str());
  // No driver here lists the swap-control extension by its old name; a
  // swap interval the driver accepts counts as having it.
  vid_swapcontrol = false;
  if (gl_ext_swapinterval.value != 0) {
    const video_driver_t* d = VID_Driver();
    vid_swapcontrol = d && d->SetSwapInterval(vid_vsync.value != 0 ? 1 : 0);
  }
}

const gl_strings_t& Ref_GLStrings() { return strings; }
