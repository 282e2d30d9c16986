// Light maps: placing every lit surface's samples in 128 x 128 blocks,
// building them from the map's samples under the current light styles and
// the frame's dynamic lights, and sending only the changed rows of a block
// just before it is drawn.
//
// Stored samples are inverted (255 - light): blending the block over the
// texture with (zero, one minus source colour) scales the texture by
// light / 255.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/host.h"
#include "core/sys.h"
#include "platform/gl_api.h"
#include "render/rlocal.h"
#include "render/gl_texture.h"
#include "render/vid.h"

namespace {

struct block_rect_t {
  uint8_t l, t, w, h;
};

// The origin lies past every sample, so the first changed surface always pulls l and t in; zero w
// and h mean there is no old extent to preserve.
constexpr block_rect_t EMPTY_RECT = {BLOCK_WIDTH, BLOCK_HEIGHT, 0, 0};

// Bytes per sample, 3 or 1, set together with the format in LM_BuildAll. Strides, offsets and the
// accumulator layout all depend on it, so it must not change while built blocks are in use.
int lightmap_bytes = 3;
GLenum lightmap_format = GL_RGB;
// For each column of a block, the first free row above which everything counts as taken.
int allocated[MAX_LIGHTMAPS][BLOCK_WIDTH];
uint8_t lightmaps[MAX_LIGHTMAPS][BLOCK_WIDTH * BLOCK_HEIGHT * 3];
bool lightmap_modified[MAX_LIGHTMAPS];
block_rect_t lightmap_rect[MAX_LIGHTMAPS];
glpoly_t* lightmap_polys[MAX_LIGHTMAPS];
// Sums for the one surface being built, in 1/256 steps of light, before they are scaled and
// inverted into a block.
unsigned blocklights[MAX_LIGHTMAP_SIZE * 3];

// The weights of the dynamic-light colours.
constexpr int dlight_colour[7][3] = {{100, 90, 80}, {0, 0, 128}, {128, 0, 0}, {128, 0, 128},
                                     {100, 50, 10}, {100, 50, 10}, {90, 60, 7}};

struct listed_light_t {
  int ls, lt;
  int irad;
  int limit;  // irad - iminlight
  int colour;
};
listed_light_t listed[MAX_DLIGHTS];
// BuildSurface adds whatever is listed, so each caller has to fill or zero the list for its own
// surface first.
int numlisted = 0;

// One sample every 16 texture units with both ends included: an extent of 32 gives 3 samples.
int SurfSmax(const rsurface_t* s) { return (s->extents[0] >> 4) + 1; }
int SurfTmax(const rsurface_t* s) { return (s->extents[1] >> 4) + 1; }

// Lists the marked lights that can reach the surface and returns their number. Marks are written
// with light_stamp but tested against frame_stamp, so they count while the two are equal.
int ListDlights(const rsurface_t* surf) {
  numlisted = 0;
  if (surf->dlightframe != rs.frame_stamp) return 0;
  const int smax = SurfSmax(surf), tmax = SurfTmax(surf);
  const rtexinfo_t* tex = surf->texinfo;
  for (int k = 0; k < r_refdef.num_dlights && k < MAX_DLIGHTS; ++k) {
    if (!(surf->dlightbits & (1u << k))) continue;
    const rdlight_t* dl = &r_refdef.dlights[k];
    float dist = DotProduct(dl->origin, surf->plane->normal) - surf->plane->dist;
    // The radius left where the light's sphere cuts the plane, in 1/256 units: radius 200 at
    // distance 50 leaves 150 * 256 = 38400.
    int irad = static_cast<int>((dl->radius - std::fabs(dist)) * 256);
    int iminlight = static_cast<int>(dl->minlight * 256);
    if (irad < iminlight) continue;
    vec3_t impact;
    for (int i = 0; i < 3; ++i) impact[i] = dl->origin[i] - surf->plane->normal[i] * dist;
    int ls = static_cast<int>(DotProduct(impact, tex->vecs[0]) + tex->vecs[0][3] - surf->texturemins[0]);
    int lt = static_cast<int>(DotProduct(impact, tex->vecs[1]) + tex->vecs[1][3] - surf->texturemins[1]);
    // How far the light's foot point lies outside the sample area on each axis, 0 when inside.
    int ds = ls < 0 ? -ls : (ls > smax * 16 ? ls - smax * 16 : 0);
    int dt = lt < 0 ? -lt : (lt > tmax * 16 ? lt - tmax * 16 : 0);
    // Length is approximated as the longer side plus half the shorter, times 256: for 30 and 40
    // that is 128 * (30 + 80) = 14080, or 55 units where the true length is 50. AddDlights uses
    // the same measure, so a light dropped here could not have changed a sample.
    if (128 * (std::min(ds, dt) + 2 * std::max(ds, dt)) >= irad - iminlight) continue;
    listed[numlisted++] = {ls, lt, irad, irad - iminlight, std::clamp(dl->colour, 0, 6)};
  }
  return numlisted;
}

void AddDlights(const rsurface_t* surf) {
  const int smax = SurfSmax(surf), tmax = SurfTmax(surf);
  for (int n = 0; n < numlisted; ++n) {
    const listed_light_t& l = listed[n];
    const int* w = dlight_colour[l.colour];
    unsigned* bl = blocklights;
    for (int r = 0; r < tmax; ++r) {
      int td = std::abs(l.lt - 16 * r);
      for (int c = 0; c < smax; ++c, bl += lightmap_bytes) {
        int sd = std::abs(l.ls - 16 * c);
        int d = 128 * (2 * std::max(sd, td) + std::min(sd, td));
        if (d >= l.limit) continue;
        if (lightmap_bytes == 1) {
          bl[0] += static_cast<unsigned>(l.irad - d);
        } else {
          // A weight of 128 undoes this shift: a strength of 12800 gives add = 100, and 128 * 100
          // restores 12800. Smaller weights dim that channel.
          int add = (l.irad - d) >> 7;
          for (int j = 0; j < 3; ++j) bl[j] += static_cast<unsigned>(w[j] * add);
        }
      }
    }
  }
}

// Builds from the lights already listed for this surface.
void BuildSurface(rsurface_t* surf, uint8_t* dest, int stride) {
  const int smax = SurfSmax(surf), tmax = SurfTmax(surf);
  const int count = smax * tmax * lightmap_bytes;
  // Remembered so that LM_UpdateSurface rebuilds once more after the lights have gone, which
  // removes them from the block.
  surf->cached_dlight = numlisted > 0;
  if (R_FullbrightActive() || surf->nolightdata) {
    // Large enough to saturate in either light mode, so every stored byte becomes 0, which is full
    // light. Dynamic lights are not added in this branch.
    std::fill(blocklights, blocklights + count, 255u * 256u);
  } else {
    std::fill(blocklights, blocklights + count, 0u);
    const uint8_t* lightmap = surf->samples;
    if (lightmap) {
      const int size = smax * tmax;
      for (int map = 0; map < MAXLIGHTMAPS_PER_SURF && surf->styles[map] != 255; ++map) {
        const unsigned scale = static_cast<unsigned>(rs.lightstyle_value[surf->styles[map]]);
        // LM_UpdateSurface compares this copy with the current style value to notice animated
        // light.
        surf->cached_light[map] = static_cast<int>(scale);
        if (lightmap_bytes == 1) {
          // The map's samples take three bytes each in both formats; the one-byte format uses the
          // first of them.
          for (int i = 0; i < size; ++i) blocklights[i] += scale * lightmap[3 * i];
        } else {
          for (int i = 0; i < 3 * size; ++i) blocklights[i] += scale * lightmap[i];
        }
        lightmap += 3 * size;
      }
    }
    AddDlights(surf);
  }
  const bool mode2 = gl_lightmode_effective == 2;
  const unsigned* bl = blocklights;
  for (int r = 0; r < tmax; ++r, dest += stride) {
    for (int i = 0; i < smax * lightmap_bytes; ++i) {
      unsigned a = *bl++;
      // Mode 2 scales by 1.5, the other by 2. For a = 25600 (sample 100 at scale 256) mode 2 gives
      // 50 + 100 = 150, stored as 105, and the other gives 200, stored as 55.
      unsigned t = mode2 ? (a >> 9) + (a >> 8) : a >> 7;
      dest[i] = static_cast<uint8_t>(t > 255 ? 0 : 255 - t);
    }
  }
}

uint8_t* BlockAt(int block, int s, int t) {
  return lightmaps[block] + (static_cast<size_t>(t) * BLOCK_WIDTH + static_cast<size_t>(s)) * static_cast<size_t>(lightmap_bytes);
}

void CreateSurfaceLightmap(rsurface_t* surf) {
  if (surf->flags & (SURF_SKY | SURF_TURB)) return;
  const int smax = SurfSmax(surf), tmax = SurfTmax(surf);
  if (smax > BLOCK_WIDTH) Host_Error("GL_CreateSurfaceLightmap: smax = %i > BLOCK_WIDTH", smax);
  if (tmax > BLOCK_HEIGHT) Host_Error("GL_CreateSurfaceLightmap: tmax = %i > BLOCK_HEIGHT", tmax);
  if (smax * tmax > MAX_LIGHTMAP_SIZE)
    Host_Error("GL_CreateSurfaceLightmap: smax * tmax = %i > MAX_LIGHTMAP_SIZE", smax * tmax);
  surf->lightmaptexturenum = LM_AllocBlock(smax, tmax, &surf->light_s, &surf->light_t);
  // Drops lights left from another surface, so the first build holds the map's own light alone.
  numlisted = 0;
  BuildSurface(surf, BlockAt(surf->lightmaptexturenum, surf->light_s, surf->light_t), BLOCK_WIDTH * lightmap_bytes);
}

// One vertex per edge; texture and light-map coordinates per vertex.
void BuildPolygon(rmodel_t* model, rsurface_t* surf) {
  auto* poly = static_cast<glpoly_t*>(Hunk_Alloc(sizeof(glpoly_t), "lightmap"));
  poly->verts = static_cast<float*>(Hunk_Alloc(surf->numedges * VERTEXSIZE * static_cast<int>(sizeof(float)), "lightmap"));
  poly->numverts = surf->numedges;
  poly->next = surf->polys;
  surf->polys = poly;
  const rtexinfo_t* ti = surf->texinfo;
  for (int i = 0; i < surf->numedges; ++i) {
    // The sign gives the direction: a negative number walks the edge backwards, so -7 starts at
    // the second vertex of edge 7.
    int32_t e = model->surfedges[surf->firstedge + i];
    const float* v = e >= 0 ? model->vertexes[model->edges[e].v[0]] : model->vertexes[model->edges[-e].v[1]];
    float* out = poly->verts + i * VERTEXSIZE;
    float s = DotProduct(v, ti->vecs[0]) + ti->vecs[0][3];
    float t = DotProduct(v, ti->vecs[1]) + ti->vecs[1][3];
    out[0] = v[0];
    out[1] = v[1];
    out[2] = v[2];
    out[3] = s / static_cast<float>(ti->texture->width);
    out[4] = t / static_cast<float>(ti->texture->height);
    // The 8 moves the coordinate to the middle of a sample. A vertex at texturemins with light_s =
    // 10 gets (160 + 8) / 2048, which is 10.5 / 128.
    out[5] = (s - surf->texturemins[0] + surf->light_s * 16 + 8) / (BLOCK_WIDTH * 16);
    out[6] = (t - surf->texturemins[1] + surf->light_t * 16 + 8) / (BLOCK_HEIGHT * 16);
  }
}

// Sets the light's bit on the surfaces of each node whose plane its sphere touches. A sphere
// wholly on one side follows that child alone; otherwise the front child is recursed into and the
// back one continues the loop. Negative contents end the walk.
void MarkSurfacesR(rmodel_t* model, const rdlight_t* light, uint32_t bit, rnode_t* node) {
  while (node->contents >= 0) {
    const mplane_t* plane = node->plane;
    float dist = DotProduct(light->origin, plane->normal) - plane->dist;
    if (dist > light->radius) {
      node = node->children[0];
      continue;
    }
    if (dist < -light->radius) {
      node = node->children[1];
      continue;
    }
    rsurface_t* surf = model->surfaces + node->firstsurface;
    for (int i = 0; i < node->numsurfaces; ++i, ++surf) {
      // The first light to reach a surface under a new stamp clears the old bits; later ones add
      // theirs.
      if (surf->dlightframe != rs.light_stamp) {
        surf->dlightbits = 0;
        surf->dlightframe = rs.light_stamp;
      }
      surf->dlightbits |= bit;
    }
    MarkSurfacesR(model, light, bit, node->children[0]);
    node = node->children[1];
  }
}

}  // namespace

int LM_Bytes() { return lightmap_bytes; }
const uint8_t* LM_BlockData(int block) { return lightmaps[block]; }
bool LM_BlockModified(int block) { return lightmap_modified[block]; }

void LM_ResetBlocks() {
  std::memset(allocated, 0, sizeof allocated);
  for (int i = 0; i < MAX_LIGHTMAPS; ++i) {
    lightmap_modified[i] = false;
    lightmap_rect[i] = EMPTY_RECT;
    lightmap_polys[i] = nullptr;
  }
}

// Finds the lowest place for w columns in the first block with room. A position is taken when all
// its columns are lower than the best so far, so the leftmost wins a tie.
int LM_AllocBlock(int w, int h, int* x, int* y) {
  for (int block = 0; block < MAX_LIGHTMAPS; ++block) {
    int best = BLOCK_HEIGHT;
    for (int i = 0; i < BLOCK_WIDTH - w; ++i) {
      int best2 = 0, j = 0;
      for (; j < w; ++j) {
        if (allocated[block][i + j] >= best) break;
        best2 = std::max(best2, allocated[block][i + j]);
      }
      if (j == w) {
        *x = i;
        *y = best = best2;
      }
    }
    // If no position was found, best is still BLOCK_HEIGHT and the test moves on to the next
    // block.
    if (best + h > BLOCK_HEIGHT) continue;
    // All columns rise to the new top, and gaps below are given up: two columns at 4 and 7 with h
    // = 5 place the block at row 7 and both become 12.
    for (int i = 0; i < w; ++i) allocated[block][*x + i] = best + h;
    return block;
  }
  Sys_Error("AllocBlock: full");
}

void LM_BuildSurface(rsurface_t* surf, uint8_t* dest, int stride) {
  ListDlights(surf);
  BuildSurface(surf, dest, stride);
}

void LM_UpdateSurface(rsurface_t* surf) {
  if (!surf->polys || (surf->flags & SURF_SUBDIVIDED)) return;
  bool changed = false;
  for (int map = 0; map < MAXLIGHTMAPS_PER_SURF && surf->styles[map] != 255; ++map)
    if (rs.lightstyle_value[surf->styles[map]] != surf->cached_light[map]) changed = true;
  if (surf->dlightframe == rs.frame_stamp) {
    // Lights in the previous build force a rebuild even if none reach the surface now.
    if (!ListDlights(surf) && !surf->cached_dlight && !changed) return;
  } else {
    numlisted = 0;
    if (!surf->cached_dlight && !changed) return;
  }
  const int block = surf->lightmaptexturenum;
  lightmap_modified[block] = true;
  block_rect_t& r = lightmap_rect[block];
  const int smax = SurfSmax(surf), tmax = SurfTmax(surf);
  if (surf->light_t < r.t) {
    // The height must grow before t moves, so that the bottom edge stays put: t = 40, h = 10 and a
    // surface at row 30 give h = 20, t = 30, still ending at 50.
    if (r.h) r.h = static_cast<uint8_t>(r.h + r.t - surf->light_t);
    r.t = static_cast<uint8_t>(surf->light_t);
  }
  if (surf->light_s < r.l) {
    if (r.w) r.w = static_cast<uint8_t>(r.w + r.l - surf->light_s);
    r.l = static_cast<uint8_t>(surf->light_s);
  }
  if (r.w + r.l < surf->light_s + smax) r.w = static_cast<uint8_t>(surf->light_s - r.l + smax);
  if (r.h + r.t < surf->light_t + tmax) r.h = static_cast<uint8_t>(surf->light_t - r.t + tmax);
  BuildSurface(surf, BlockAt(block, surf->light_s, surf->light_t), BLOCK_WIDTH * lightmap_bytes);
}

// Works on the bound texture, so the block's own texture must be bound first. Whole rows are sent,
// since those are contiguous in memory; l and w do not narrow the upload.
void LM_UploadBlock(int block) {
  if (!lightmap_modified[block]) return;
  const block_rect_t& r = lightmap_rect[block];
  if (r.h && gl.TexSubImage2D) {
    gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, r.t, BLOCK_WIDTH, r.h, lightmap_format, GL_UNSIGNED_BYTE,
                     lightmaps[block] + static_cast<size_t>(r.t) * BLOCK_WIDTH * static_cast<size_t>(lightmap_bytes));
    ++rs.c_lightmap_uploads;
  }
  lightmap_modified[block] = false;
  lightmap_rect[block] = EMPTY_RECT;
}

void LM_BuildAll() {
  LM_ResetBlocks();
  rs.frame_stamp = 1;
  // Chosen before any surface is built, because the layout within the blocks follows from it.
  lightmap_bytes = gl_colorlights.value != 0 ? 3 : 1;
  lightmap_format = lightmap_bytes == 3 ? GL_RGB : GL_LUMINANCE;
  for (int m = 0; m < Mod_NumKnown(); ++m) {
    rmodel_t* model = Mod_Known(m);
    if (model->needload || model->type != MODEL_BRUSH || model->name[0] == '*') continue;
    for (int i = 0; i < model->numsurfaces; ++i) {
      rsurface_t* surf = &model->surfaces[i];
      CreateSurfaceLightmap(surf);
      // Runs after the block is allocated, since the light-map coordinates use light_s and
      // light_t. Surfaces that already have a polygon keep it.
      if (!(surf->flags & SURF_SUBDIVIDED) && !surf->polys) BuildPolygon(model, surf);
    }
  }
  if (!gl.TexImage2D) return;
  if (gl_texsort.value == 0) Tex_SelectUnit(1);
  // The first surface in an empty block goes to column 0, and a block is started when the earlier
  // ones lack room, so a zero here marks the end of the used blocks.
  for (int i = 0; i < MAX_LIGHTMAPS && allocated[i][0]; ++i) {
    lightmap_modified[i] = false;
    lightmap_rect[i] = EMPTY_RECT;
    Tex_Bind((lightmap_textures + i));
    gl.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLfloat>(GL_LINEAR));
    gl.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLfloat>(GL_LINEAR));
    gl.TexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(lightmap_format), BLOCK_WIDTH, BLOCK_HEIGHT, 0, lightmap_format,
                  GL_UNSIGNED_BYTE, lightmaps[i]);
  }
  if (gl_texsort.value == 0) Tex_SelectUnit(0);
}

void LM_ClearChains() {
  for (glpoly_t*& p : lightmap_polys) p = nullptr;
}

void LM_ChainPoly(rsurface_t* surf) {
  glpoly_t* p = surf->polys;
  // Pushed at the front. Chaining the same polygon twice in a row without LM_ClearChains would
  // link it to itself, and the drawing loop would never end.
  p->chain = lightmap_polys[surf->lightmaptexturenum];
  lightmap_polys[surf->lightmaptexturenum] = p;
}

void LM_BlendBlocks() {
  if (gl_texsort.value == 0 || R_FullbrightActive()) return;
  gl.DepthMask(0);
  gl.BlendFunc(GL_ZERO, GL_ONE_MINUS_SRC_COLOR);
  // In light-map-only mode blending stays off, so the blocks are drawn as they are stored.
  if (!R_LightmapOnlyActive()) gl.Enable(GL_BLEND);
  for (int i = 0; i < MAX_LIGHTMAPS; ++i) {
    glpoly_t* p = lightmap_polys[i];
    if (!p) continue;
    // Bound before the upload, which changes whichever texture is current; the pending rows must
    // arrive before the chain is drawn.
    Tex_Bind((lightmap_textures + i));
    LM_UploadBlock(i);
    for (; p; p = p->chain) Surf_DrawPoly(p, true);
  }
  // Restores blending off, the usual alpha function and depth writes for whatever is drawn next.
  gl.Disable(GL_BLEND);
  gl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  gl.DepthMask(1);
}

void Dlight_MarkSurfaces(const rdlight_t* light, uint32_t bit, rnode_t* node) {
  if (rs.worldmodel) MarkSurfacesR(rs.worldmodel, light, bit, node);
}
