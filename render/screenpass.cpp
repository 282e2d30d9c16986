// The screen-space passes the screen layer calls after the 3D view, in the
// 2D projection: the net graph, the view blend (damage, powerups, liquids)
// and the contrast brightening of the whole screen.
#include <algorithm>
#include <cstring>

#include "core/cvar.h"
#include "core/text.h"
#include "platform/gl_api.h"
#include "render/draw.h"
#include "render/gl_texture.h"
#include "render/rlocal.h"
#include "render/vid.h"

namespace {

constexpr int NETGRAPH_WIDTH = 256;
constexpr int NETGRAPH_HEIGHT = 32;

// Draws with the colour, blending and texture state the caller has set, and gives no texture
// coordinates.
void Quad(float x, float y, float w, float h) {
  gl.Begin(GL_QUADS);
  gl.Vertex2f(x, y);
  gl.Vertex2f(x + w, y);
  gl.Vertex2f(x + w, y + h);
  gl.Vertex2f(x, y + h);
  gl.End();
}

}  // namespace

// Row 0 is the top of the image, so a column grows upwards from row 31: a value of 5 fills rows
// 31, 29 and 27. Zero and negative values leave the column transparent, and ordinary values over
// 32 are cut to the full height.
void Ref_NetGraphImage(const int values[NETGRAPH_COLUMNS], uint8_t out[NETGRAPH_WIDTH * NETGRAPH_HEIGHT]) {
  std::memset(out, TRANSPARENT_INDEX, NETGRAPH_WIDTH * NETGRAPH_HEIGHT);
  for (int x = 0; x < NETGRAPH_COLUMNS; ++x) {
    const int v = values[x];
    int colour = 254, height = std::clamp(v, 0, NETGRAPH_HEIGHT);
    if (v == 10000 || v == 9999 || v == 9998) {
      colour = v == 10000 ? 111 : v == 9999 ? 79 : 208;
      height = NETGRAPH_HEIGHT;
    }
    // Every second pixel from the bottom stays clear, so the graph reads
    // as dotted columns over the view.
    for (int k = 0; k < height; k += 2) out[(NETGRAPH_HEIGHT - 1 - k) * NETGRAPH_WIDTH + x] = static_cast<uint8_t>(colour);
  }
}

void Ref_DrawNetGraph(const int values[NETGRAPH_COLUMNS], int loss_percent, int status_bottom) {
  static uint8_t image[NETGRAPH_WIDTH * NETGRAPH_HEIGHT];
  Ref_NetGraphImage(values, image);
  // With status_bottom at 200 the graph covers 159 to 191 and the text starts at 151.
  const int y = status_bottom - 9 - NETGRAPH_HEIGHT;
  if (r_netgraph.value != 3) Draw_Text(8, status_bottom - 49, Str_Format("%3i%% packet loss", loss_percent));
  // Bound after the text is drawn, so that the upload, the filters and the quad all act on the
  // graph's texture.
  Tex_Bind(netgraph_texnum);
  GL_Upload8(image, NETGRAPH_WIDTH, NETGRAPH_HEIGHT, TEX_ALPHA);
  gl.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLfloat>(GL_LINEAR));
  gl.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLfloat>(GL_LINEAR));
  // Modulate multiplies the texture by the current colour, so white is needed to show it
  // unchanged.
  gl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, static_cast<GLfloat>(GL_MODULATE));
  gl.Color3f(1, 1, 1);
  gl.Begin(GL_QUADS);
  gl.TexCoord2f(0, 0);
  gl.Vertex2f(8, static_cast<float>(y));
  gl.TexCoord2f(1, 0);
  gl.Vertex2f(8 + NETGRAPH_WIDTH, static_cast<float>(y));
  gl.TexCoord2f(1, 1);
  gl.Vertex2f(8 + NETGRAPH_WIDTH, static_cast<float>(y + NETGRAPH_HEIGHT));
  gl.TexCoord2f(0, 1);
  gl.Vertex2f(8, static_cast<float>(y + NETGRAPH_HEIGHT));
  gl.End();
  gl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, static_cast<GLfloat>(GL_REPLACE));
}

void Ref_DrawViewBlend(const float blend[4], bool blend_in_gamma_ramp) {
  if (blend[3] <= 0 || (vid_hwgamma_enabled && blend_in_gamma_ramp)) return;
  // The alpha test could discard a faint blend, so it is off for this quad.
  gl.Disable(GL_ALPHA_TEST);
  gl.Disable(GL_TEXTURE_2D);
  gl.Enable(GL_BLEND);
  gl.Color4fv(blend);
  Quad(r_refdef.x, r_refdef.y, r_refdef.width, r_refdef.height);
  gl.Disable(GL_BLEND);
  gl.Enable(GL_TEXTURE_2D);
  gl.Enable(GL_ALPHA_TEST);
  gl.Color4f(1, 1, 1, 1);
}

int Ref_BrightenScreen() {
  const cvar_t* contrast = Cvar_FindVar("gl_contrast");
  if (vid_hwgamma_enabled || !contrast || contrast->value <= 1) return 0;
  float f = std::min(contrast->value, 3.0f);
  gl.Disable(GL_TEXTURE_2D);
  gl.Enable(GL_BLEND);
  // Each pass turns the frame into itself times 1 + c, so one pass can at most double it.
  gl.BlendFunc(GL_DST_COLOR, GL_ONE);
  int quads = 0;
  while (f > 1) {
    // A contrast of 3 takes two passes: c = 1 doubles the frame, then f = 1.5 gives c = 0.5, and 2
    // * 1.5 = 3. A contrast of 2 takes one, since f then falls to exactly 1.
    const float c = f >= 2 ? 1 : f - 1;
    gl.Color3f(c, c, c);
    Quad(0, 0, static_cast<float>(vid.width), static_cast<float>(vid.height));
    ++quads;
    f /= 2;
  }
  // Ref_DrawViewBlend sets no blend function itself and relies on this one for its alpha.
  gl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  gl.Enable(GL_TEXTURE_2D);
  gl.Disable(GL_BLEND);
  gl.Color3f(1, 1, 1);
  return quads;
}
