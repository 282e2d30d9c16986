// The refresh frame: from the view and the frame's lists to the 3D scene,
// in a fixed order (world, entities, light glows, liquids, particles);
// the variables and commands of the refresh, the preparation of a level,
// static entities linked into the map's leafs, and frustum culling.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/cmd.h"
#include "core/common.h"
#include "core/sys.h"
#include "core/text.h"
#include "platform/gl_api.h"
#include "render/gl_texture.h"
#include "render/render.h"
#include "render/rlocal.h"
#include "render/skin.h"
#include "render/vid.h"

refresh_state_t rs;
refview_t r_refdef;
// Head of the free fragments, chained through entnext. SplitEntityOnNode takes them from the
// front; null means there are none to take.
entfrag_t* ref_free_efrags = nullptr;
// Called by R_RenderView between the world and the entities; null skips it.
void (*ref_sound_update)() = nullptr;
// Given the contents of the eye's leaf each time SetupFrame runs; null skips it.
void (*ref_view_contents)(int contents) = nullptr;

cvar_t r_norefresh("r_norefresh", "0");
cvar_t r_lightmap("r_lightmap", "0");
cvar_t r_fullbright("r_fullbright", "0");
cvar_t r_drawentities("r_drawentities", "1");
cvar_t r_drawflame("r_drawflame", "1", CVAR_ARCHIVE);
cvar_t r_shadows("r_shadows", "0");
cvar_t r_wateralpha("r_wateralpha", "1");
cvar_t r_dynamic("r_dynamic", "1");
cvar_t r_novis("r_novis", "0");
cvar_t r_speeds("r_speeds", "0");
cvar_t r_netgraph("r_netgraph", "0");
cvar_t r_fullbrightSkins("r_fullbrightSkins", "1", CVAR_ARCHIVE);
cvar_t r_skycolor("r_skycolor", "4", CVAR_ARCHIVE);
cvar_t r_fastsky("r_fastsky", "0", CVAR_ARCHIVE);
cvar_t r_fastturb("r_fastturb", "0", CVAR_ARCHIVE);
cvar_t r_farclip("r_farclip", "4096");
cvar_t gl_subdivide_size("gl_subdivide_size", "64", CVAR_ARCHIVE);
cvar_t gl_clear("gl_clear", "0");
cvar_t gl_texsort("gl_texsort", "1");
cvar_t gl_cull("gl_cull", "1");
cvar_t gl_ztrick("gl_ztrick", "1");
cvar_t gl_smoothmodels("gl_smoothmodels", "1");
cvar_t gl_affinemodels("gl_affinemodels", "0");
cvar_t gl_playermip("gl_playermip", "0");
cvar_t gl_nocolors("gl_nocolors", "0");
cvar_t gl_fb_models("gl_fb_models", "1");
cvar_t gl_shaftlight("gl_shaftlight", "1");
cvar_t gl_polyblend("gl_polyblend", "1");
cvar_t gl_flashblend("gl_flashblend", "0");
cvar_t gl_finish("gl_finish", "0");
cvar_t gl_fb_depthhack("gl_fb_depthhack", "1");
cvar_t gl_fb_bmodels("gl_fb_bmodels", "1");
cvar_t gl_colorlights("gl_colorlights", "1", CVAR_ARCHIVE);
cvar_t gl_loadlitfiles("gl_loadlitfiles", "1", CVAR_ARCHIVE);
cvar_t gl_solidparticles("gl_solidparticles", "0");

namespace {

// Ref_Init registers what is listed here, so a new refresh variable needs an entry as well as its
// definition.
cvar_t* const refresh_cvars[] = {
    &r_norefresh,     &r_lightmap,        &r_fullbright,      &r_drawentities, &r_drawflame,   &r_shadows,
    &r_wateralpha,    &r_dynamic,         &r_novis,           &r_speeds,       &r_netgraph,    &r_fullbrightSkins,
    &r_skycolor,      &r_fastsky,         &r_fastturb,        &r_farclip,      &gl_subdivide_size, &gl_clear,
    &gl_texsort,      &gl_cull,           &gl_ztrick,         &gl_smoothmodels, &gl_affinemodels, &gl_playermip,
    &gl_nocolors,     &gl_fb_models,      &gl_shaftlight,     &gl_polyblend,   &gl_flashblend, &gl_finish,
    &gl_fb_depthhack, &gl_fb_bmodels,     &gl_colorlights,    &gl_loadlitfiles, &gl_solidparticles,
};

// Sixteen steps round a circle plus the first direction again, which closes the fan in
// DrawLightGlows. Ref_Init fills both tables.
float glow_sin[17], glow_cos[17];
bool clear_colour_grey = false;  // the clear colour was changed for contrast
// Set when the free list runs dry, so the rest of the walk stops and the message prints once for
// that entity. Ref_AddStaticEntity clears it.
int efrags_exhausted = 0;

// Indexed by a light's colour, 0..5. The values are added to the frame buffer, so they are kept
// dim.
constexpr float glow_colours[6][3] = {{0.2f, 0.1f, 0.05f}, {0.05f, 0.05f, 0.3f}, {0.5f, 0.05f, 0.05f},
                                      {0.5f, 0.05f, 0.4f}, {0.2f, 0.1f, 0.05f},  {0.2f, 0.1f, 0.05f}};

void Loadsky_f() {
  if (Cmd_Argc() != 2) {
    Com_Print("loadsky <name> : load a custom skybox\n");
    return;
  }
  Sky_LoadBox(Cmd_Argv(1));
}

void Timerefresh_f() {}

// After vid_restart every texture number is new: models upload again,
// translated skins and the sky box are gone, light maps are built anew.
void VideoRestarted() {
  Mod_ReuploadModels();
  Skin_ForgetTranslations();
  Sky_ForgetBox();
  // The stamps of the level go on: surfaces keep the ones they hold.
  const int stamp = rs.frame_stamp;
  if (rs.worldmodel) LM_BuildAll();
  rs.frame_stamp = stamp;
}

// Contents codes run downwards, so this accepts CONTENTS_WATER, the lower CONTENTS_LAVA and
// whatever lies between.
bool IsLiquidContents(int c) { return c <= CONTENTS_WATER && c >= CONTENTS_LAVA; }

void ClearBuffers() {
  bool contrast = false;
  // Contrast matters here only without hardware gamma. The variable is looked up by name and may
  // not exist, in which case contrast stays false.
  if (!vid_hwgamma_enabled) {
    const cvar_t* c = Cvar_FindVar("gl_contrast");
    contrast = c && c->value > 1;
  }
  // An explicit gl_clear wins over contrast and uses red, the colour Ref_InitState sets.
  // clear_colour_grey remembers which colour GL holds, so it is changed only on a switch. With
  // neither in force, only depth is cleared and the old colours stay until drawn over.
  if (gl_clear.value != 0) {
    if (clear_colour_grey) {
      gl.ClearColor(1, 0, 0, 0);
      clear_colour_grey = false;
    }
    gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  } else if (contrast) {
    if (!clear_colour_grey) {
      gl.ClearColor(0.1f, 0.1f, 0.1f, 0);
      clear_colour_grey = true;
    }
    gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  } else {
    gl.Clear(GL_DEPTH_BUFFER_BIT);
  }
  rs.depthmin = 0;
  rs.depthmax = 1;
  gl.DepthRange(0, 1);
  gl.DepthFunc(GL_LEQUAL);
}

void AnimateLightStyles() {
  // Styles advance ten letters a second: at time 1.25, t is 12.5, so i is 12 and f is 0.5.
  const double t = r_refdef.time * 10;
  const int i = static_cast<int>(t);
  const double f = t - i;
  for (int k = 0; k < MAX_LIGHTSTYLES; ++k) {
    const rlightstyle_t& ls = r_refdef.lightstyles[k];
    const int length = std::clamp(ls.length, 0, MAX_STYLESTRING);
    if (length == 0) {
      // 256 is unit brightness: LightPointR multiplies samples by this value and divides by 256.
      rs.lightstyle_value[k] = 256;
      continue;
    }
    // Each letter is worth 22, so 'a' is 0 and 'm' is 264. The double remainder keeps the index in
    // range even for a negative step.
    int c = (ls.map[(i % length + length) % length] - 'a') * 22;
    int n = (ls.map[((i + 1) % length + length) % length] - 'a') * 22;
    // Blends towards the next letter: 'a' to 'c' at f = 0.5 gives 22. A change of more than ten
    // letters (220), such as 'a' to 'z', is taken as a flash and jumps straight to the next value.
    rs.lightstyle_value[k] = std::abs(c - n) <= 220 ? static_cast<int>(c + f * (n - c)) : n;
  }
}

void SetupFrame() {
  rs.wateralpha = r_refdef.watervis ? r_wateralpha.value : 1;
  AnimateLightStyles();
  // Opens a new frame. Marks made beforehand by Ref_PushLights carry this number already, and
  // R_StoreEfrags compares against it to add an entity once.
  ++rs.frame_stamp;
  AngleVectors(r_refdef.viewangles, rs.vpn, rs.vright, rs.vup);
  // Last frame's leafs must be saved before the lookups below overwrite them.
  rs.oldviewleaf = rs.viewleaf;
  rs.oldviewleaf2 = rs.viewleaf2;
  rs.viewleaf = Mod_PointInLeaf(r_refdef.vieworg, rs.worldmodel);
  rs.viewleaf2 = nullptr;
  // Near a liquid surface both sides are visible.
  vec3_t test;
  VectorCopy(r_refdef.vieworg, test);
  // Looks 10 units up from inside a liquid, or 10 units down from open air. The second leaf is
  // kept only when it lies across the surface; otherwise viewleaf2 stays null.
  if (IsLiquidContents(rs.viewleaf->contents)) {
    test[2] += 10;
    rleaf_t* leaf = Mod_PointInLeaf(test, rs.worldmodel);
    if (leaf->contents == CONTENTS_EMPTY) rs.viewleaf2 = leaf;
  } else if (rs.viewleaf->contents == CONTENTS_EMPTY) {
    test[2] -= 10;
    rleaf_t* leaf = Mod_PointInLeaf(test, rs.worldmodel);
    if (IsLiquidContents(leaf->contents)) rs.viewleaf2 = leaf;
  }
  if (ref_view_contents) ref_view_contents(rs.viewleaf->contents);
  rs.c_brush_polys = 0;
  rs.c_alias_polys = 0;
}

void SetFrustum() {
  // Each side plane's normal is the view direction turned by 90 degrees less half the field of
  // view: 45 degrees for a field of 90. The normals lean inwards, so points in view have positive
  // distances and the cull tests look for negative ones.
  RotatePointAroundVector(rs.frustum[0].normal, rs.vup, rs.vpn, -(90 - r_refdef.fov_x / 2));
  RotatePointAroundVector(rs.frustum[1].normal, rs.vup, rs.vpn, 90 - r_refdef.fov_x / 2);
  RotatePointAroundVector(rs.frustum[2].normal, rs.vright, rs.vpn, 90 - r_refdef.fov_y / 2);
  RotatePointAroundVector(rs.frustum[3].normal, rs.vright, rs.vpn, -(90 - r_refdef.fov_y / 2));
  for (mplane_t& p : rs.frustum) {
    // Types below 3 name an axis, as in SplitEntityOnNode; 5 marks a plane in general position.
    // The sign bits are derived from the normal, so they come after it.
    p.type = 5;
    p.dist = DotProduct(r_refdef.vieworg, p.normal);
    p.signbits = SignbitsForPlane(&p);
  }
}

void SetupProjection() {
  const int W = window_width, H = window_height;
  const int vw = std::max(1, vid.width), vh = std::max(1, vid.height);
  const int rx = static_cast<int>(r_refdef.x), ry = static_cast<int>(r_refdef.y);
  const int rw = static_cast<int>(r_refdef.width), rh = static_cast<int>(r_refdef.height);
  // Scales the view rectangle from the vid size to window pixels and turns y over, since GL counts
  // from the bottom. With vid 320 x 200, a 640 x 400 window and a view of 320 x 176 at 0, 0, x
  // runs 0..640 and y 48..400.
  int x = rx * W / vw;
  int x2 = (rx + rw) * W / vw;
  int y = (vh - ry) * H / vh;
  int y2 = (vh - (ry + rh)) * H / vh;
  // The integer divisions can lose part of a pixel, so the left, right and top edges move out by
  // one where the window has room.
  if (x > 0) --x;
  if (x2 < W) ++x2;
  if (y2 < 0) --y2;
  if (y < H) ++y;
  gl.Viewport(x, y2, x2 - x, y - y2);

  gl.MatrixMode(GL_PROJECTION);
  gl.LoadIdentity();
  // Dividing by 360 turns degrees into half the angle in radians; 4 is the near plane's distance.
  // A vertical field of 90 gives ymax = 4. A view of zero height takes the ratio 1 instead of
  // dividing by zero.
  const double ymax = 4 * std::tan(r_refdef.fov_y * M_PI_D / 360);
  const double aspect = (rh > 0 ? static_cast<double>(rw) / rh : 1) * vid.aspect;
  const double xmax = ymax * aspect;
  gl.Frustum(-xmax, xmax, -ymax, ymax, 4, R_FarClip());

  gl.CullFace(GL_FRONT);
  gl.MatrixMode(GL_MODELVIEW);
  gl.LoadIdentity();
  gl.Rotatef(-90, 1, 0, 0);  // Z up
  gl.Rotatef(90, 0, 0, 1);   // X forward
  // The inverse of the eye's placement. GL applies the last call first, so a vertex is moved by
  // minus the eye position, then turned back by yaw, pitch and roll.
  gl.Rotatef(-r_refdef.viewangles[2], 1, 0, 0);
  gl.Rotatef(-r_refdef.viewangles[0], 0, 1, 0);
  gl.Rotatef(-r_refdef.viewangles[1], 0, 0, 1);
  gl.Translatef(-r_refdef.vieworg[0], -r_refdef.vieworg[1], -r_refdef.vieworg[2]);

  if (gl_cull.value != 0) gl.Enable(GL_CULL_FACE);
  else gl.Disable(GL_CULL_FACE);
  gl.Disable(GL_BLEND);
  gl.Disable(GL_ALPHA_TEST);
  gl.Enable(GL_DEPTH_TEST);
}

// Draws in up to three passes: brush models and opaque alias models in list order, then sprites,
// then translucent alias models. The first pass notes whether the later ones are needed.
void DrawEntities() {
  if (r_drawentities.value == 0 || r_refdef.num_entities == 0) return;
  bool sprites = false, translucent = false;
  for (int i = 0; i < r_refdef.num_entities; ++i) {
    const rentity_t* e = &r_refdef.entities[i];
    if (!e->model) continue;
    rs.currententity = e;
    switch (e->model->type) {
      case MODEL_BRUSH:
        BrushEntity_Draw(e);
        break;
      case MODEL_ALIAS:
        // Held back so that the opaque entities and the sprites are already in the frame buffer to
        // show through it.
        if (e->flags & RF_TRANSLUCENT) translucent = true;
        else R_DrawAliasModel(e);
        break;
      case MODEL_SPRITE:
        sprites = true;
        break;
    }
  }
  if (sprites) {
    Tex_DisableSecondUnit();
    // With the alpha function from Ref_InitState, texels of alpha 0.666 or less are dropped, so
    // sprites need no sorting.
    gl.Enable(GL_ALPHA_TEST);
    for (int i = 0; i < r_refdef.num_entities; ++i) {
      const rentity_t* e = &r_refdef.entities[i];
      if (!e->model || e->model->type != MODEL_SPRITE) continue;
      rs.currententity = e;
      R_DrawSprite(e);
    }
    gl.Disable(GL_ALPHA_TEST);
  }
  if (translucent) {
    for (int i = 0; i < r_refdef.num_entities; ++i) {
      const rentity_t* e = &r_refdef.entities[i];
      if (!e->model || e->model->type != MODEL_ALIAS || !(e->flags & RF_TRANSLUCENT)) continue;
      rs.currententity = e;
      R_DrawAliasModel(e);
    }
  }
}

void DrawLightGlows() {
  if (gl_flashblend.value == 0) return;
  rs.light_stamp = rs.frame_stamp + 1;  // no surface takes dynamic light this frame
  // Glows are tested against depth but leave none, so they cannot hide one another or the liquids
  // and particles drawn later.
  gl.DepthMask(0);
  gl.Disable(GL_TEXTURE_2D);
  gl.ShadeModel(GL_SMOOTH);
  gl.Enable(GL_BLEND);
  gl.BlendFunc(GL_ONE, GL_ONE);
  // A glow faces the eye; either winding must show.
  gl.Disable(GL_CULL_FACE);
  for (int k = 0; k < r_refdef.num_dlights; ++k) {
    const rdlight_t* l = &r_refdef.dlights[k];
    // Colour 6 means no glow; what passes is 0..5, the rows of glow_colours.
    if (l->colour == 6 || l->colour < 0 || l->colour > 6) continue;
    // Skips two keys formed from the view entity's number: for entity 1 they are 2 and ~1, which
    // is -2.
    if (l->key == r_refdef.viewentity + 1 || l->key == ~r_refdef.viewentity) continue;
    float r = l->radius * 0.35f;
    vec3_t v;
    VectorSubtract(l->origin, r_refdef.vieworg, v);
    const float length = VectorLength(v);
    // With the eye inside the glow there is nothing to draw. When the tip would come within 8
    // units of the eye, the radius shrinks to put it at 8: light radius 100 gives r = 35, and at
    // length 40 that becomes 32.
    if (length < r) continue;
    if (length - r <= 8) r = length - 8;
    vec3_t dir, right, up, p;
    VectorCopy(v, dir);
    VectorNormalize(dir);
    VectorVectors(dir, right, up);
    gl.Begin(GL_TRIANGLE_FAN);
    gl.Color3fv(glow_colours[l->colour]);
    // The fan's centre is pulled towards the eye by r, making a cone. Its colour fades to black at
    // the rim, and black adds nothing under additive blending, so no edge shows.
    VectorMA(l->origin, -r, dir, p);
    gl.Vertex3fv(p);
    gl.Color3f(0, 0, 0);
    for (int i = 0; i <= 16; ++i) {
      for (int j = 0; j < 3; ++j) p[j] = l->origin[j] + (right[j] * glow_cos[i] + up[j] * glow_sin[i]) * r;
      gl.Vertex3fv(p);
    }
    gl.End();
  }
  // Puts back the state the later passes and the 2D drawing expect, including the blend function
  // from Ref_InitState.
  if (gl_cull.value != 0) gl.Enable(GL_CULL_FACE);
  gl.Color3f(1, 1, 1);
  gl.Disable(GL_BLEND);
  gl.Enable(GL_TEXTURE_2D);
  gl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  gl.ShadeModel(GL_FLAT);
  gl.DepthMask(1);
}

void DrawParticles() {
  if (!r_refdef.particles || r_refdef.num_particles <= 0) return;
  Tex_Bind(particle_texnum);
  gl.Enable(GL_BLEND);
  // Blended particles write no depth unless gl_solidparticles asks for it.
  if (gl_solidparticles.value == 0) gl.DepthMask(0);
  // The texture must be multiplied by the vertex colour and alpha; the usual GL_REPLACE would
  // ignore the colour. It is restored after the loop.
  gl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, static_cast<GLfloat>(GL_MODULATE));
  const float spread = 0.004f * static_cast<float>(std::tan(r_refdef.fov_x * M_PI_D / 360));
  gl.Begin(GL_TRIANGLES);
  for (int i = 0; i < r_refdef.num_particles; ++i) {
    const rparticle_t& p = r_refdef.particles[i];
    uint8_t c[4];
    // Copied because the alpha is replaced per particle; the mask keeps the index within 256
    // entries.
    std::memcpy(c, palette_rgba[p.colour & 255], 4);
    c[3] = static_cast<uint8_t>(std::clamp(static_cast<int>(p.alpha * 255), 0, 255));
    vec3_t d;
    VectorSubtract(p.origin, r_refdef.vieworg, d);
    // Size grows with depth along the view direction, so distant particles don't shrink away. At a
    // field of 90 the spread is 0.004, so depth 250 doubles the size from 1.5 to 3.
    const float s = 1.5f * (1 + spread * DotProduct(d, rs.vpn));
    gl.Color4ubv(c);
    gl.TexCoord2f(0, 0);
    gl.Vertex3fv(p.origin);
    gl.TexCoord2f(0.9f, 0);
    gl.Vertex3f(p.origin[0] + rs.vup[0] * s, p.origin[1] + rs.vup[1] * s, p.origin[2] + rs.vup[2] * s);
    gl.TexCoord2f(0, 0.9f);
    gl.Vertex3f(p.origin[0] + rs.vright[0] * s, p.origin[1] + rs.vright[1] * s, p.origin[2] + rs.vright[2] * s);
  }
  gl.End();
  gl.Disable(GL_BLEND);
  gl.DepthMask(1);
  gl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, static_cast<GLfloat>(GL_REPLACE));
  gl.Color3f(1, 1, 1);
}

// Carried through the recursion of SplitEntityOnNode. lastlink is the address of the pointer the
// next fragment goes into: first the entity's efrag, then the entnext of the fragment just added.
// mins and maxs are the entity's box in world space.
struct split_state_t {
  rentity_t* entity;
  entfrag_t** lastlink;
  float mins[3], maxs[3];
};

void SplitEntityOnNode(split_state_t& st, rnode_t* node) {
  // Solid leafs get no fragments, and an exhausted list ends the whole walk.
  if (efrags_exhausted || node->contents == CONTENTS_SOLID) return;
  // Negative contents mark a leaf, which is why the node may be cast; interior nodes go on below.
  if (node->contents < 0) {
    auto* leaf = reinterpret_cast<rleaf_t*>(node);
    entfrag_t* ef = ref_free_efrags;
    if (!ef) {
      Com_Print("Too many efrags!\n");
      efrags_exhausted = 1;
      return;
    }
    // Taken off the free list before entnext is reset, as the same field then links the entity's
    // own chain.
    ref_free_efrags = ef->entnext;
    ef->entity = st.entity;
    ef->leaf = leaf;
    ef->entnext = nullptr;
    *st.lastlink = ef;
    st.lastlink = &ef->entnext;
    // Each fragment is in two lists: the entity's, in walking order, and the leaf's, newest first,
    // which R_StoreEfrags follows through leafnext.
    ef->leafnext = leaf->efrags;
    leaf->efrags = ef;
    if (!st.entity->topnode) st.entity->topnode = node;
    return;
  }
  const mplane_t* plane = node->plane;
  int sides;
  if (plane->type < 3) {
    // Bit 1 is the front child, bit 2 the back. For a plane at 64, a box spanning 70..90 gives 1,
    // 10..40 gives 2 and 50..80 gives 3, which visits both children.
    sides = plane->dist <= st.mins[plane->type] ? 1 : plane->dist >= st.maxs[plane->type] ? 2 : 3;
  } else {
    sides = BoxOnPlaneSide(st.mins, st.maxs, plane);
  }
  // topnode is the first node whose plane cuts the box, or the leaf itself when none does.
  if (sides == 3 && !st.entity->topnode) st.entity->topnode = node;
  if (sides & 1) SplitEntityOnNode(st, node->children[0]);
  if (sides & 2) SplitEntityOnNode(st, node->children[1]);
}

// Follows the segment through the tree, near side first, to the first lit surface it crosses.
// Returns the brightest channel there and fills colour, or returns -1 with colour unwritten when
// nothing is hit.
int LightPointR(rnode_t* node, const vec3_t start, const vec3_t end, vec3_t colour) {
  if (node->contents < 0) return -1;
  const mplane_t* plane = node->plane;
  float front = DotProduct(start, plane->normal) - plane->dist;
  float back = DotProduct(end, plane->normal) - plane->dist;
  int side = front < 0;
  if ((back < 0) == side) return LightPointR(node->children[side], start, end, colour);
  // The ends lie on different sides here, so the divisor is not zero. Distances 30 and -10 give
  // 0.75 of the way.
  float frac = front / (front - back);
  vec3_t mid;
  for (int i = 0; i < 3; ++i) mid[i] = start[i] + (end[i] - start[i]) * frac;
  int r = LightPointR(node->children[side], start, mid, colour);
  if (r >= 0) return r;
  // Noted at each crossing after the near side has missed, so upon a hit it holds the point on the
  // surface.
  VectorCopy(mid, rs.lightspot);
  const rsurface_t* surf = rs.worldmodel->surfaces + node->firstsurface;
  for (int i = 0; i < node->numsurfaces; ++i, ++surf) {
    // Such surfaces are passed over, and the trace goes on through them.
    if (surf->flags & SURF_SUBDIVIDED) continue;
    const rtexinfo_t* tex = surf->texinfo;
    int s = static_cast<int>(DotProduct(mid, tex->vecs[0]) + tex->vecs[0][3]);
    int t = static_cast<int>(DotProduct(mid, tex->vecs[1]) + tex->vecs[1][3]);
    if (s < surf->texturemins[0] || t < surf->texturemins[1]) continue;
    int ds = s - surf->texturemins[0], dt = t - surf->texturemins[1];
    if (ds > surf->extents[0] || dt > surf->extents[1]) continue;
    // A surface without samples counts as a black hit: returning 0 rather than -1 stops the trace.
    if (!surf->samples) {
      VectorClear(colour);
      return 0;
    }
    // There is one light sample per 16 texture units. With extents 64 x 32 the map is 5 x 3; at ds
    // 40, dt 20 the sample is column 2, row 1, at byte (1 * 5 + 2) * 3 = 21.
    ds >>= 4;
    dt >>= 4;
    const int smax = (surf->extents[0] >> 4) + 1, tmax = (surf->extents[1] >> 4) + 1;
    const uint8_t* lightmap = surf->samples + (dt * smax + ds) * 3;
    unsigned sum[3] = {0, 0, 0};
    // A style of 255 ends the list early. The maps lie one after another, so the step is a whole
    // map: 45 bytes for 5 x 3.
    for (int map = 0; map < MAXLIGHTMAPS_PER_SURF && surf->styles[map] != 255; ++map) {
      const unsigned scale = static_cast<unsigned>(rs.lightstyle_value[surf->styles[map]]);
      for (int j = 0; j < 3; ++j) sum[j] += lightmap[j] * scale;
      lightmap += smax * tmax * 3;
    }
    // The sums are divided by 256 but not clamped, so bright or overlapping styles can exceed 255.
    for (int j = 0; j < 3; ++j) colour[j] = static_cast<float>(sum[j] / 256);
    return static_cast<int>(std::max({sum[0], sum[1], sum[2]}) >> 8);
  }
  return LightPointR(node->children[!side], mid, end, colour);
}

}  // namespace

void Ref_SetupView() {
  // Must come first: SetFrustum turns the view vectors that SetupFrame computes.
  SetupFrame();
  SetFrustum();
}

float R_FarClip() { return std::max(r_farclip.value, 4096.0f); }

void Ref_Init() {
  for (cvar_t* v : refresh_cvars) Cvar_Register(v);
  Cmd_AddCommand("loadsky", Loadsky_f);
  Cmd_AddCommand("timerefresh", Timerefresh_f);
  // These two override defaults, so they follow the registration above; the GL strings must have
  // been read by Ref_InitState before this.
  if (gl_mtexable) Cvar_SetValue(&gl_texsort, 0);
  if (Ref_GLStrings().vendor == "METABYTE/WICKED3D") Cvar_SetValue(&gl_solidparticles, 1);
  for (int i = 0; i <= 16; ++i) {
    const double a = i / 16.0 * M_PI_D * 2;
    glow_sin[i] = static_cast<float>(std::sin(a));
    glow_cos[i] = static_cast<float>(std::cos(a));
  }
  Mod_Setup();
  vid_client.BuildLightmaps = VideoRestarted;
}

void Ref_Shutdown() {
  rs = refresh_state_t{};
  r_refdef = refview_t{};
  ref_free_efrags = nullptr;
  ref_sound_update = nullptr;
  ref_view_contents = nullptr;
  // Unhooks only its own callback, leaving one installed by someone else.
  if (vid_client.BuildLightmaps == VideoRestarted) vid_client.BuildLightmaps = nullptr;
  Surf_ClearChains();
  Sky_ForgetBox();
  Skin_ForgetTranslations();
}

void Ref_NewMap(rmodel_t* world) {
  for (int& v : rs.lightstyle_value) v = LIGHTSTYLE_NORMAL;
  rs.worldmodel = world;
  rs.worldentity = rentity_t{};
  rs.worldentity.model = world;
  // Drops links to the previous level's fragments, which R_StoreEfrags would otherwise follow.
  for (int i = 0; i < world->numfileleafs; ++i) world->leafs[i].efrags = nullptr;
  rs.viewleaf = rs.viewleaf2 = rs.oldviewleaf = rs.oldviewleaf2 = nullptr;
  rs.marked_once = false;
  LM_BuildAll();
  Skin_ForgetTranslations();
  Skin_FlushAll();
  rs.skytexture = nullptr;
  for (int i = 0; i < world->numtextures; ++i)
    if (world->textures[i] && !std::strncmp(world->textures[i]->name, "sky", 3)) rs.skytexture = world->textures[i];
  Surf_ClearChains();
  Sky_ForgetBox();
}

void Ref_PushLights() {
  if (gl_flashblend.value != 0 || !rs.worldmodel) return;
  // Stamped for the coming frame, since SetupFrame increments frame_stamp. The call therefore
  // belongs before R_RenderView or Ref_SetupView.
  rs.light_stamp = rs.frame_stamp + 1;
  // Each light gets one bit of a 32-bit mask; the remainder keeps the shift in range.
  for (int k = 0; k < r_refdef.num_dlights && k < MAX_DLIGHTS; ++k)
    Dlight_MarkSurfaces(&r_refdef.dlights[k], 1u << (k % 32), rs.worldmodel->nodes);
}

void R_RenderView() {
  if (r_norefresh.value != 0) return;
  if (!rs.worldmodel) Sys_Error("R_RenderView: NULL worldmodel");
  double start = 0;
  if (r_speeds.value != 0) {
    start = Sys_DoubleTime();
    rs.c_brush_polys = rs.c_alias_polys = 0;
  }
  ClearBuffers();
  // Sets the leafs, vectors and planes that the projection, visibility and drawing steps below
  // rely on.
  Ref_SetupView();
  SetupProjection();
  World_MarkVisible();
  World_Draw();
  if (ref_sound_update) ref_sound_update();
  DrawEntities();
  // DrawEntities switches the second unit off only when there are sprites, so it is done again for
  // the single-textured passes that follow.
  Tex_DisableSecondUnit();
  DrawLightGlows();
  Surf_DrawLiquids();
  DrawParticles();
  if (r_speeds.value != 0)
    Com_Print("%3i ms  %4i wpoly %4i epoly\n", static_cast<int>((Sys_DoubleTime() - start) * 1000), rs.c_brush_polys,
              rs.c_alias_polys);
}

bool Ref_CullBox(const vec3_t mins, const vec3_t maxs) {
  // A result of 2 puts the box wholly behind one plane. A box outside the view but behind no
  // single plane is kept, which costs drawing time but never loses something visible.
  for (const mplane_t& p : rs.frustum)
    if (BoxOnPlaneSide(mins, maxs, &p) == 2) return true;
  return false;
}

bool Ref_CullSphere(const vec3_t centre, float radius) {
  // A sphere that just touches a plane from behind counts as outside.
  for (const mplane_t& p : rs.frustum)
    if (DotProduct(centre, p.normal) - p.dist <= -radius) return true;
  return false;
}

// Links an entity once into the leafs its box touches. The fragments hold its address and its box
// is not followed afterwards, so it must stay in place in memory and in the level while linked.
void Ref_AddStaticEntity(rentity_t* entity) {
  if (!entity->model || !rs.worldmodel) return;
  split_state_t st;
  st.entity = entity;
  st.lastlink = &entity->efrag;
  entity->topnode = nullptr;
  for (int j = 0; j < 3; ++j) {
    st.mins[j] = entity->origin[j] + entity->model->mins[j];
    st.maxs[j] = entity->origin[j] + entity->model->maxs[j];
  }
  efrags_exhausted = 0;
  SplitEntityOnNode(st, rs.worldmodel->nodes);
}

void R_StoreEfrags(entfrag_t* frags) {
  for (entfrag_t* ef = frags; ef; ef = ef->leafnext) {
    rentity_t* e = ef->entity;
    const rmodel_t* m = e->model;
    if (m->type != MODEL_BRUSH && m->type != MODEL_SPRITE && m->type != MODEL_ALIAS)
      Sys_Error("R_StoreEfrags: Bad entity type %d", static_cast<int>(m->type));
    if (m->type == MODEL_ALIAS && m->aliastype == 3 && r_drawflame.value == 0) continue;
    // An entity spanning several leafs is met once per leaf; the stamp lets it into the list once
    // a frame. It is set even when the list is full, so the entity is then left out for that
    // frame.
    if (e->visframe == rs.frame_stamp) continue;
    if (r_refdef.num_entities < MAX_VISEDICTS) r_refdef.entities[r_refdef.num_entities++] = *e;
    e->visframe = rs.frame_stamp;
  }
}

int Ref_LightAtPoint(const vec3_t point, vec3_t colour) {
  // Without light data everything counts as fully lit.
  if (!rs.worldmodel || !rs.worldmodel->lightdata) {
    VectorSet(colour, 255, 255, 255);
    return 255;
  }
  // Looks for a floor up to 2048 units below the point; finding none means black.
  vec3_t end = {point[0], point[1], point[2] - 2048};
  VectorClear(colour);
  int r = LightPointR(rs.worldmodel->nodes, point, end, colour);
  if (r < 0) {
    VectorClear(colour);
    return 0;
  }
  return r;
}

int Ref_PointContents(const vec3_t point) {
  if (!rs.worldmodel) return CONTENTS_EMPTY;
  return Mod_PointInLeaf(point, rs.worldmodel)->contents;
}

void Ref_ClearLists() {
  // Resetting the counts is enough; old entries are overwritten as the next frame's lists fill.
  r_refdef.num_entities = 0;
  r_refdef.num_dlights = 0;
  r_refdef.num_particles = 0;
}

// Returns the list's own copy, which the caller may still adjust before drawing, or null when the
// list is full. The slot is reused after Ref_ClearLists.
rentity_t* Ref_AddEntity(const rentity_t& entity) {
  if (r_refdef.num_entities >= MAX_VISEDICTS) return nullptr;
  rentity_t* e = &r_refdef.entities[r_refdef.num_entities++];
  *e = entity;
  return e;
}

void Ref_AddLight(const rdlight_t& light) {
  // Lights beyond the limit are dropped silently.
  if (r_refdef.num_dlights >= MAX_DLIGHTS) return;
  r_refdef.dlights[r_refdef.num_dlights++] = light;
}

rmodel_t* Ref_LoadModel(const char* name, bool crash, bool isworld) { return Mod_LoadByName(name, crash, isworld); }
// This and the accessors below read the model directly, so it must not be null.
int Ref_ModelType(const rmodel_t* model) { return model->type; }
int Ref_ModelFlags(const rmodel_t* model) { return model->flags; }
int Ref_ModelNumFrames(const rmodel_t* model) { return model->numframes; }
int Ref_ModelSyncType(const rmodel_t* model) { return model->synctype; }
uint16_t Ref_ModelChecksum(const rmodel_t* model) { return model->crc; }
void Ref_ModelBounds(const rmodel_t* model, vec3_t mins, vec3_t maxs) {
  VectorCopy(model->mins, mins);
  VectorCopy(model->maxs, maxs);
}
