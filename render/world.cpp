// World surfaces: the visible set from the view leaf's visibility row, the
// walk of the tree that culls by the frustum and chains the surfaces that
// face the eye, and the two drawing paths (texture-sorted with the light
// maps blended in a second pass, or combined through a second texture
// unit), with fullbright layers and liquids; brush entities use the same
// surface drawing.
#include <cstring>

#include "core/host.h"
#include "platform/gl_api.h"
#include "render/rlocal.h"
#include "render/gl_texture.h"
#include "render/vid.h"

namespace {

// Fullbright layers are chained by their texture number; numbers past the
// table (not reached by any layer the loader uploads) are not chained.
constexpr int FB_CHAIN_SLOTS = 4096;

// The three heads link surfaces through rsurface_t::texturechain, the same field the per-texture
// chains use, so a surface can sit in only one chain at a time.
rsurface_t* skychain = nullptr;
rsurface_t* liquidchain = nullptr;
rsurface_t* generalchain = nullptr;
// Indexed by GL texture number and linked through glpoly_t::fb_chain. Slot 0 stays empty because
// number 0 means the texture has no fullbright layer.
glpoly_t* fullbright_polys[FB_CHAIN_SLOTS];
int fullbright_top = 0;  // one past the highest chained number
bool fullbrights_pending = false;
// One bit per leaf, without leaf 0: bit k stands for leafs[k + 1].
uint8_t visrow[MOD_VISROW_BYTES];

world_counts_t counts;
bool recording = false;
std::vector<const rsurface_t*> recorded;

bool MultiTexture() { return gl_mtexable && gl.ActiveTextureARB && gl.MultiTexCoord2fARB; }

void DrawPolyTextured(const glpoly_t* p) { Surf_DrawPoly(p, false); }

// Puts the surface's first polygon at the head of its layer's chain. Layer number 37 raises
// fullbright_top to at least 38, which bounds the later draw and clear loops.
void ChainFullbright(rsurface_t* surf, const rtexture_t* t) {
  if (!t->fb_texturenum || t->fb_texturenum >= FB_CHAIN_SLOTS) return;
  glpoly_t* p = surf->polys;
  p->fb_chain = fullbright_polys[t->fb_texturenum];
  fullbright_polys[t->fb_texturenum] = p;
  if (t->fb_texturenum >= fullbright_top) fullbright_top = t->fb_texturenum + 1;
  fullbrights_pending = true;
}

void ClearFullbrightChains() {
  for (int i = 0; i < fullbright_top; ++i) fullbright_polys[i] = nullptr;
  fullbright_top = 0;
}

// Counts the surface; a sky surface is drawn here (unless a sky box
// covers the sky) and needs nothing more.
bool CountAndDrawSky(rsurface_t* surf) {
  ++rs.c_brush_polys;
  if (!(surf->flags & SURF_SKY)) return false;
  if (!Sky_BoxLoaded()) Sky_DrawSurface(surf);
  return true;
}

// Draws only the base texture. The light map follows later, when LM_BlendBlocks handles the
// polygons queued by LM_ChainPoly, so callers must run that pass before Surf_DrawFullbrights.
void Surf_DrawSorted(rsurface_t* surf) {
  if (CountAndDrawSky(surf)) return;
  rtexture_t* t = R_TextureAnimation(surf->texinfo->texture);
  Tex_Bind(t->gl_texturenum);
  if (surf->flags & SURF_TURB) {
    Warp_DrawSurface(surf);
    return;
  }
  if (!surf->polys) return;  // a model loaded after the light maps were built
  DrawPolyTextured(surf->polys);
  LM_ChainPoly(surf);
  ChainFullbright(surf, t);
  if (r_dynamic.value != 0) LM_UpdateSurface(surf);
}

// Finishes base texture and light map for one surface before the next, so surfaces may come in any
// texture order. Callers turn the second texture unit off after their last surface.
void Surf_DrawCombined(rsurface_t* surf) {
  if (CountAndDrawSky(surf)) return;
  rtexture_t* t = R_TextureAnimation(surf->texinfo->texture);
  if (surf->flags & SURF_TURB) {
    Tex_DisableSecondUnit();
    Tex_Bind(t->gl_texturenum);
    Warp_DrawSurface(surf);
    return;
  }
  if (!surf->polys) return;
  LM_ChainPoly(surf);
  // Has to precede both LM_UploadBlock calls below, because this surface is drawn with its light
  // map at once and not in a later pass.
  if (r_dynamic.value != 0) LM_UpdateSurface(surf);
  const int block = surf->lightmaptexturenum;
  if (MultiTexture()) {
    Tex_EnableSecondUnit();
    // With the default black environment colour, GL_BLEND gives base * (1 - light map), the same
    // result as the two-pass blend below.
    gl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, static_cast<GLfloat>(GL_BLEND));
    Tex_Bind((lightmap_textures + block));
    LM_UploadBlock(block);
    // Binding and environment mode apply to the active unit, so unit 0 must be selected before the
    // base texture is set.
    Tex_SelectUnit(0);
    Tex_Bind(t->gl_texturenum);
    gl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, static_cast<GLfloat>(GL_REPLACE));
    const glpoly_t* p = surf->polys;
    gl.Begin(GL_POLYGON);
    const float* v = p->verts;
    for (int i = 0; i < p->numverts; ++i, v += VERTEXSIZE) {
      gl.MultiTexCoord2fARB(GL_TEXTURE0_ARB, v[3], v[4]);
      gl.MultiTexCoord2fARB(GL_TEXTURE1_ARB, v[5], v[6]);
      gl.Vertex3fv(v);
    }
    gl.End();
  } else {
    Tex_Bind(t->gl_texturenum);
    DrawPolyTextured(surf->polys);
    Tex_Bind((lightmap_textures + block));
    LM_UploadBlock(block);
    gl.Enable(GL_BLEND);
    // The light map holds darkness: a texel of 0.25 keeps 0.75 of the colour already in the frame
    // buffer, and a texel of 0 leaves it unchanged.
    gl.BlendFunc(GL_ZERO, GL_ONE_MINUS_SRC_COLOR);
    Surf_DrawPoly(surf->polys, true);
    gl.Disable(GL_BLEND);
    gl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  }
  ChainFullbright(surf, t);
}

// Runs after the light maps are applied, so the layers are not darkened by them. When
// gl_fb_bmodels is 0 it returns with the chains still in place.
void Surf_DrawFullbrights() {
  if (!fullbrights_pending || gl_fb_bmodels.value == 0) return;
  Tex_DisableSecondUnit();
  gl.DepthMask(0);
  const bool hack = gl_fb_depthhack.value != 0;
  if (hack) {
    // The layer lies in the plane of the surface just drawn, so its depth is nudged to win the
    // depth test. A range of 0..1 becomes about -0.00012..0.99988, with GL clamping the lower end
    // to 0. Under gl_ztrick the step is halved, and its sign flips for ranges starting at 0.5 or
    // above.
    float shift = gl_ztrick.value == 0 ? -1.0f / 8192 : (rs.depthmin < 0.5f ? -1.0f / 16384 : 1.0f / 16384);
    gl.DepthRange(rs.depthmin + shift, rs.depthmax + shift);
  }
  gl.Enable(GL_BLEND);
  gl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, static_cast<GLfloat>(GL_MODULATE));
  for (int i = 1; i < fullbright_top; ++i) {
    glpoly_t* p = fullbright_polys[i];
    if (!p) continue;
    Tex_Bind(i);
    for (; p; p = p->fb_chain) DrawPolyTextured(p);
    // Emptied as it is drawn, so the next brush entity does not draw these polygons again under
    // its own matrix.
    fullbright_polys[i] = nullptr;
  }
  fullbright_top = 0;
  gl.Disable(GL_BLEND);
  gl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, static_cast<GLfloat>(GL_REPLACE));
  gl.DepthMask(1);
  if (hack) gl.DepthRange(rs.depthmin, rs.depthmax);
  fullbrights_pending = false;
}

// Testing the head is enough because a texture's chain holds surfaces of one base texture.
bool ChainHoldsLiquid(const rsurface_t* chain) { return chain && (chain->flags & SURF_TURB); }

// The texture chains of a model: its slots in order, then the placeholder
// that stands in for missing textures.
template <typename Fn>
void ForEachTextureChain(rmodel_t* model, Fn fn) {
  for (int i = 0; i < model->numtextures; ++i)
    if (model->textures[i]) fn(model->textures[i]);
  fn(Mod_Placeholder());
}

void World_DrawTextureChains() {
  if (gl_texsort.value == 0) {
    for (rsurface_t* s = generalchain; s; s = s->texturechain) Surf_DrawCombined(s);
    generalchain = nullptr;
    Tex_DisableSecondUnit();
    return;
  }
  ForEachTextureChain(rs.worldmodel, [](rtexture_t* t) {
    rsurface_t* chain = t->texturechain;
    if (!chain) return;
    // The chain stays linked on purpose: Surf_DrawLiquids walks and empties it once the entities
    // are drawn.
    if (ChainHoldsLiquid(chain) && rs.wateralpha < 1) return;  // drawn after the entities
    for (rsurface_t* s = chain; s; s = s->texturechain) Surf_DrawSorted(s);
    t->texturechain = nullptr;
  });
}

// Adds at the head, so a chain filled by the front-to-back walk runs from far to near, while the
// recorded list keeps the walk's own order.
void ChainSurface(rsurface_t* surf) {
  if (recording) recorded.push_back(surf);
  ++counts.surfaces_chained;
  if (surf->flags & SURF_SKY) {
    ++counts.sky_surfaces;
    surf->texturechain = skychain;
    skychain = surf;
    return;
  }
  if (surf->flags & SURF_TURB) ++counts.liquid_surfaces;
  if (gl_texsort.value != 0) {
    rtexture_t* t = surf->texinfo->texture;
    surf->texturechain = t->texturechain;
    t->texturechain = surf;
  } else if (surf->flags & SURF_TURB) {
    surf->texturechain = liquidchain;
    liquidchain = surf;
  } else {
    surf->texturechain = generalchain;
    generalchain = surf;
  }
}

// Visits the near side, then this node's surfaces, then the far side. The near side must come
// first: its leafs stamp the surfaces that the node then tests. Only the near side recurses; the
// far side continues the loop.
void WalkNodes(rnode_t* node, int clipflags) {
  for (;;) {
    if (node->contents == CONTENTS_SOLID || node->visframe != rs.vis_stamp) return;
    // Each set bit is a frustum plane still to be tested. A box wholly inside plane 0 turns 15
    // into 14, so everything below skips that plane; a box wholly outside any plane ends this
    // branch.
    for (int c = 0; c < 4 && clipflags; ++c) {
      if (!(clipflags & (1 << c))) continue;
      int side = BoxOnPlaneSide(node->minmaxs, node->minmaxs + 3, &rs.frustum[c]);
      if (side == 2) {
        ++counts.nodes_culled;
        return;
      }
      if (side == 1) clipflags &= ~(1 << c);
    }
    // Negative contents mark a leaf. Leafs chain nothing themselves; they stamp their surfaces for
    // the nodes above.
    if (node->contents < 0) {
      auto* leaf = reinterpret_cast<rleaf_t*>(node);
      rsurface_t** mark = leaf->firstmarksurface;
      for (int i = 0; i < leaf->nummarksurfaces; ++i) mark[i]->visframe = rs.frame_stamp;
      if (leaf->efrags) R_StoreEfrags(leaf->efrags);
      return;
    }
    const mplane_t* plane = node->plane;
    float dot = plane->type < 3 ? rs.modelorg[plane->type] - plane->dist
                                : DotProduct(rs.modelorg, plane->normal) - plane->dist;
    const int side = dot >= 0 ? 0 : 1;
    WalkNodes(node->children[side], clipflags);
    rsurface_t* surf = rs.worldmodel->surfaces + node->firstsurface;
    // An eye at dot = -5 is on side 1, so only surfaces flagged SURF_BACKSIDE face it; at dot = 0
    // or more, only unflagged ones do.
    const int sidebit = side ? SURF_BACKSIDE : 0;
    for (int i = 0; i < node->numsurfaces; ++i, ++surf)
      if (surf->visframe == rs.frame_stamp && (surf->flags & SURF_BACKSIDE) == sidebit) ChainSurface(surf);
    node = node->children[!side];
  }
}

}  // namespace

void Surf_DrawPoly(const glpoly_t* p, bool lightmap) {
  // Each vertex holds its position in floats 0..2, texture coordinates in 3 and 4, and light map
  // coordinates in 5 and 6.
  const int st = lightmap ? 5 : 3;
  gl.Begin(GL_POLYGON);
  const float* v = p->verts;
  for (int i = 0; i < p->numverts; ++i, v += VERTEXSIZE) {
    gl.TexCoord2f(v[st], v[st + 1]);
    gl.Vertex3fv(v);
  }
  gl.End();
}

// Depends on rs.currententity, whose nonzero frame selects the alternate sequence, so callers set
// the entity before drawing.
rtexture_t* R_TextureAnimation(rtexture_t* base) {
  if (rs.currententity && rs.currententity->frame && base->alternate_anims) base = base->alternate_anims;
  if (!base->anim_total) return base;
  // Ten steps a second: at time 1.25 with anim_total 8, 12 % 8 gives 4, and the loop finds the
  // texture with anim_min <= 4 < anim_max. A negative time leaves a negative remainder, so -3 is
  // moved up to 5.
  int r = static_cast<int>(r_refdef.time * 10) % base->anim_total;
  if (r < 0) r += base->anim_total;
  int count = 0;
  while (base->anim_min > r || base->anim_max <= r) {
    base = base->anim_next;
    if (!base) Host_Error("R_TextureAnimation: broken cycle");
    if (++count > 100) Host_Error("R_TextureAnimation: infinite cycle");
  }
  return base;
}

void World_MarkVisible() {
  // The stamps of the last marking stay valid while both view leafs are unchanged. With r_novis
  // set, marking is redone on every call.
  if (r_novis.value == 0 && rs.marked_once && rs.viewleaf == rs.oldviewleaf && rs.viewleaf2 == rs.oldviewleaf2) return;
  rs.marked_once = true;
  ++rs.vis_stamp;
  rmodel_t* world = rs.worldmodel;
  const int rowbytes = (world->numleafs + 7) / 8;
  if (r_novis.value != 0 || !rs.viewleaf) {
    std::memset(visrow, 0xff, static_cast<size_t>(rowbytes));
  } else {
    std::memcpy(visrow, Mod_LeafVisRow(rs.viewleaf, world), static_cast<size_t>(rowbytes));
    // A second view leaf adds its row, so whatever either leaf can see is marked.
    if (rs.viewleaf2) {
      const uint8_t* more = Mod_LeafVisRow(rs.viewleaf2, world);
      for (int i = 0; i < rowbytes; ++i) visrow[i] |= more[i];
    }
  }
  counts.leafs_visible = 0;
  for (int k = 0; k < world->numleafs; ++k) {
    if (!(visrow[k >> 3] & (1 << (k & 7)))) continue;
    ++counts.leafs_visible;
    // For k = 9 the test reads byte 1, bit 1, and marks leafs[10].
    auto* node = reinterpret_cast<rnode_t*>(&world->leafs[k + 1]);
    // Stops at the first ancestor already stamped, since everything above it was stamped by an
    // earlier leaf.
    while (node && node->visframe != rs.vis_stamp) {
      node->visframe = rs.vis_stamp;
      node = node->parent;
    }
  }
}

void Surf_ClearChains() {
  skychain = liquidchain = generalchain = nullptr;
  for (int m = 0; m < Mod_NumKnown(); ++m) {
    rmodel_t* model = Mod_Known(m);
    if (model->needload || model->type != MODEL_BRUSH || model->name[0] == '*') continue;
    ForEachTextureChain(model, [](rtexture_t* t) { t->texturechain = nullptr; });
  }
  ClearFullbrightChains();
  fullbrights_pending = false;
}

// Fills the chains without drawing. The fresh world entity has frame 0, so world textures use
// their primary animation.
void World_CollectSurfaces() {
  rs.worldentity = rentity_t{};
  rs.worldentity.model = rs.worldmodel;
  rs.worldentity.alpha = 1;
  rs.currententity = &rs.worldentity;
  VectorCopy(r_refdef.vieworg, rs.modelorg);
  // Kept across the reset because World_MarkVisible may have skipped its recount this frame.
  const int visible = counts.leafs_visible;
  counts = world_counts_t{};
  counts.leafs_visible = visible;
  recorded.clear();
  WalkNodes(rs.worldmodel->nodes, 15);
}

void World_Draw() {
  gl.Color3f(1, 1, 1);
  LM_ClearChains();
  // Chains left undrawn while gl_fb_bmodels was 0 must go first; chaining a polygon that already
  // heads its list would link it to itself.
  if (gl_fb_bmodels.value != 0) ClearFullbrightChains();
  World_CollectSurfaces();
  Sky_DrawChain(skychain);
  skychain = nullptr;
  World_DrawTextureChains();
  LM_BlendBlocks();
  Surf_DrawFullbrights();
}

void Surf_DrawLiquids() {
  // Opaque liquids in sorted mode were already drawn with the other texture chains. In combined
  // mode they wait in liquidchain even when opaque.
  if (rs.wateralpha >= 1 && gl_texsort.value != 0) return;
  const bool blend = rs.wateralpha < 1;
  if (blend) {
    gl.Enable(GL_BLEND);
    gl.Color4f(1, 1, 1, rs.wateralpha);
    gl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, static_cast<GLfloat>(GL_MODULATE));
    if (rs.wateralpha < 0.9f) gl.DepthMask(0);
  }
  // Brush entities drawn in between leave their own entity here, which would select the wrong
  // animation.
  rs.currententity = &rs.worldentity;
  if (gl_texsort.value != 0) {
    ForEachTextureChain(rs.worldmodel, [](rtexture_t* t) {
      if (!ChainHoldsLiquid(t->texturechain)) return;
      Tex_Bind(R_TextureAnimation(t)->gl_texturenum);
      for (rsurface_t* s = t->texturechain; s; s = s->texturechain) Warp_DrawSurface(s);
      t->texturechain = nullptr;
    });
  } else {
    for (rsurface_t* s = liquidchain; s; s = s->texturechain) {
      Tex_Bind(R_TextureAnimation(s->texinfo->texture)->gl_texturenum);
      Warp_DrawSurface(s);
    }
    liquidchain = nullptr;
  }
  gl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, static_cast<GLfloat>(GL_REPLACE));
  gl.Color4f(1, 1, 1, 1);
  gl.Disable(GL_BLEND);
  if (blend && rs.wateralpha < 0.9f) gl.DepthMask(1);
}

void BrushEntity_Draw(const rentity_t* e) {
  rmodel_t* model = e->model;
  const bool rotated = e->angles[0] || e->angles[1] || e->angles[2];
  vec3_t mins, maxs;
  VectorAdd(e->origin, model->mins, mins);
  VectorAdd(e->origin, model->maxs, maxs);
  if (rotated) {
    vec3_t centre;
    for (int i = 0; i < 3; ++i) centre[i] = (mins[i] + maxs[i]) / 2;
    // A rotated model can reach outside its unrotated box, so a sphere around the box centre is
    // tested instead.
    if (Ref_CullSphere(centre, model->radius)) return;
  } else if (Ref_CullBox(mins, maxs)) {
    return;
  }
  rs.currententity = e;
  LM_ClearChains();
  VectorSubtract(r_refdef.vieworg, e->origin, rs.modelorg);
  if (rotated) {
    vec3_t temp, forward, right, up;
    VectorCopy(rs.modelorg, temp);
    AngleVectors(e->angles, forward, right, up);
    // Brings the eye into the model's own axes, where its planes are stored. With yaw 90, an eye
    // offset of (0, 10, 0) becomes (10, 0, 0). The y axis points left, hence the minus on right.
    rs.modelorg[0] = DotProduct(temp, forward);
    rs.modelorg[1] = -DotProduct(temp, right);
    rs.modelorg[2] = DotProduct(temp, up);
  }
  if (model->firstmodelsurface != 0 && gl_flashblend.value == 0) {
    rs.light_stamp = rs.frame_stamp;
    for (int k = 0; k < r_refdef.num_dlights && k < MAX_DLIGHTS; ++k)
      Dlight_MarkSurfaces(&r_refdef.dlights[k], 1u << k, model->nodes + model->firstnode);
  }
  gl.PushMatrix();
  gl.Translatef(e->origin[0], e->origin[1], e->origin[2]);
  // Yaw, pitch, roll must match the inverse transform of rs.modelorg above, or the facing test
  // would disagree with what is drawn.
  gl.Rotatef(e->angles[1], 0, 0, 1);
  gl.Rotatef(e->angles[0], 0, 1, 0);
  gl.Rotatef(e->angles[2], 1, 0, 0);
  rsurface_t* surf = model->surfaces + model->firstmodelsurface;
  const bool combined = gl_texsort.value == 0;
  for (int i = 0; i < model->nummodelsurfaces; ++i, ++surf) {
    float d = DotProduct(rs.modelorg, surf->plane->normal) - surf->plane->dist;
    // Surfaces within 0.01 of edge-on are skipped from either side: d = 0.005 draws nothing, while
    // d = -4 draws a SURF_BACKSIDE surface.
    bool facing = (surf->flags & SURF_BACKSIDE) ? d < -0.01f : d > 0.01f;
    if (!facing) continue;
    if (combined) Surf_DrawCombined(surf);
    else Surf_DrawSorted(surf);
  }
  if (combined) Tex_DisableSecondUnit();
  // Both passes reuse polygons in model coordinates, so they must finish before the matrix is
  // popped.
  LM_BlendBlocks();
  Surf_DrawFullbrights();
  gl.PopMatrix();
}

const world_counts_t& World_LastCounts() { return counts; }
// Switching either way empties the list; while on, each World_CollectSurfaces call starts it
// afresh.
void World_RecordChains(bool on) {
  recording = on;
  recorded.clear();
}
const std::vector<const rsurface_t*>& World_RecordedSurfaces() { return recorded; }
