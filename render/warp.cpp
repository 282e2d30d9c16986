// Sky and liquids. Liquid surfaces are cut into small polygons at load
// and drawn with a moving sine warp of their texture coordinates. The sky
// is either two scrolling layers made from the map's sky texture or a
// six-sided box of images; for the world it is drawn once per frame over
// the part of the box the visible sky surfaces cover (found by clipping
// them onto the box faces), and the surfaces themselves then only fill
// the depth buffer.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/common.h"
#include "core/fs.h"
#include "core/host.h"
#include "core/sys.h"
#include "core/text.h"
#include "platform/gl_api.h"
#include "render/image.h"
#include "render/rlocal.h"
#include "render/gl_texture.h"
#include "render/vid.h"

namespace {

constexpr int MAX_WARP_VERTS = 60;
constexpr int MAX_CLIP_VERTS = 64;
constexpr float MAX_WARP_COORD = 32768;
constexpr int MAX_SKYBOX_SIZE = 512;

// The layers drawn: the fixed numbers, or replacement images.
int sky_solid_layer = 0;
int sky_alpha_layer = 0;
bool skybox_loaded = false;
// The scroll of the layer being drawn, in texels. EmitSkyVertex reads it, so it must be set before
// each layer's polygons.
float speedscale = 0;
// The covered part of each box face: first index 0 for s and 1 for t, second the face. A face
// whose minimum is not below its maximum is skipped when drawing.
float skymins[2][6], skymaxs[2][6];

// Planes through the eye along the diagonals between the axes. A piece cut by all six lies within
// a single box face, give or take the clipping tolerance.
constexpr float clip_planes[6][3] = {{1, 1, 0}, {1, -1, 0}, {0, -1, 1}, {0, 1, 1}, {1, 0, 1}, {-1, 0, 1}};
// Where x, y and z come from in (s, t, 1): the number counts from 1 and a minus negates. Face 0,
// {3, -1, 2}, gives x = 1, y = -s, z = t, before scaling by the sky distance.
constexpr int st_to_vec[6][3] = {{3, -1, 2}, {-3, 1, 2}, {1, 3, 2}, {-1, -3, 2}, {-2, -1, 3}, {2, -1, -3}};
// The inverse of st_to_vec, as the places of s, t and the divisor in (x, y, z). Face 0 gives s =
// -y / x and t = z / x. The two tables must be changed together.
constexpr int vec_to_st[6][3] = {{-2, 3, 1}, {2, 3, -1}, {1, 3, 2}, {-1, 3, -2}, {-2, -1, 3}, {-2, 1, -3}};
// Maps a box face to its image in SKY_SUFFIX order: face 1 shows image 2, "lf", and face 2 shows
// image 1, "bk".
constexpr int skytexorder[6] = {0, 2, 1, 3, 4, 5};
constexpr const char* SKY_SUFFIX[6] = {"rt", "bk", "lf", "ft", "up", "dn"};

// One sine period in 256 steps with an amplitude of 8 texels. The size is a power of two so that
// an index wraps with & 255.
struct turbsin_t {
  float v[256];
  turbsin_t() {
    for (int i = 0; i < 256; ++i) v[i] = static_cast<float>(8 * std::sin(2 * M_PI_D * i / 256));
  }
};
const turbsin_t turbsin;

const uint8_t* PaletteColour(int index) { return palette_rgba[index & 255]; }

// A point of a surface's polygon, walking its edges.
const float* SurfaceVertex(const rmodel_t* model, const rsurface_t* surf, int i) {
  // A negative number walks the edge backwards: -5 starts at the second vertex of edge 5, where 5
  // starts at its first.
  int32_t e = model->surfedges[surf->firstedge + i];
  return e >= 0 ? model->vertexes[model->edges[e].v[0]] : model->vertexes[model->edges[-e].v[1]];
}

glpoly_t* NewPoly(int numverts) {
  auto* poly = static_cast<glpoly_t*>(Hunk_Alloc(sizeof(glpoly_t), "warp"));
  poly->verts = static_cast<float*>(Hunk_Alloc(std::max(1, numverts) * VERTEXSIZE * static_cast<int>(sizeof(float)), "warp"));
  poly->numverts = numverts;
  return poly;
}

// Cuts the polygon at a grid line near its middle and calls itself on both halves. A piece that no
// axis can cut any more becomes a glpoly_t at the head of the surface's list.
void SubdividePolygon(rsurface_t* surf, int numverts, const float (*verts)[3]) {
  // A piece of a polygon that is not convex can have more corners than
  // the polygon: a bad map, refused as a whole.
  if (numverts > MAX_WARP_VERTS) Host_Error("numverts = %i", numverts);
  // Bounds start empty: a fixed start would take a polygon lying wholly
  // past it for larger than it is, and cut it into itself without end.
  constexpr float EMPTY = std::numeric_limits<float>::infinity();
  float mins[3] = {EMPTY, EMPTY, EMPTY}, maxs[3] = {-EMPTY, -EMPTY, -EMPTY};
  for (int i = 0; i < numverts; ++i)
    for (int j = 0; j < 3; ++j) {
      mins[j] = std::min(mins[j], verts[i][j]);
      maxs[j] = std::max(maxs[j], verts[i][j]);
    }
  const float size = gl_subdivide_size.value;
  for (int axis = 0; axis < 3; ++axis) {
    // The multiple of size nearest the middle. With size 128 and bounds 0 to 300 the middle 150
    // gives 128, leaving 128 and 172 units. Requiring 8 units on either side avoids slivers and
    // ends the recursion: bounds 128 to 256 give m = 256 and no cut.
    float m = size * std::floor((mins[axis] + maxs[axis]) * 0.5f / size + 0.5f);
    if (!(maxs[axis] - m >= 8 && m - mins[axis] >= 8)) continue;  // also no points: no cut
    // A polygon that is not convex can cross the line more than twice:
    // room for every vertex and every crossing.
    float front[2 * MAX_WARP_VERTS + 2][3], back[2 * MAX_WARP_VERTS + 2][3];
    float dist[MAX_WARP_VERTS + 1] = {};
    for (int j = 0; j < numverts; ++j) dist[j] = verts[j][axis] - m;
    // Repeats the first distance so that the closing edge can read dist[j + 1].
    dist[numverts] = dist[0];
    int f = 0, b = 0;
    for (int j = 0; j < numverts; ++j) {
      const float* v = verts[j];
      const float* next = verts[(j + 1) % numverts];
      if (dist[j] >= 0) std::memcpy(front[f++], v, sizeof front[0]);
      if (dist[j] <= 0) std::memcpy(back[b++], v, sizeof back[0]);
      // A vertex on the line has already gone into both halves, so an edge touching it there needs
      // no crossing point.
      if (dist[j] == 0 || dist[j + 1] == 0) continue;
      if ((dist[j] > 0) != (dist[j + 1] > 0)) {
        // Distances of 30 and -10 put the crossing at 30 / 40 = 0.75 of the edge.
        float frac = dist[j] / (dist[j] - dist[j + 1]);
        for (int k = 0; k < 3; ++k) front[f][k] = back[b][k] = v[k] + frac * (next[k] - v[k]);
        ++f;
        ++b;
      }
    }
    SubdividePolygon(surf, f, front);
    SubdividePolygon(surf, b, back);
    return;
  }
  glpoly_t* poly = NewPoly(numverts);
  poly->next = surf->polys;
  surf->polys = poly;
  for (int i = 0; i < numverts; ++i) {
    float* out = poly->verts + i * VERTEXSIZE;
    VectorCopy(verts[i], out);
    // Stored in texels without the texture's offset; Warp_DrawSurface adds the wave to them and
    // then divides by 64.
    out[3] = DotProduct(verts[i], surf->texinfo->vecs[0]);
    out[4] = DotProduct(verts[i], surf->texinfo->vecs[1]);
  }
}

// Scrolls 8 texels a second and wraps at 128, the width of a layer, so the jump back is not
// visible. At t = 20 the product 160 becomes 32. The wrap also keeps the value small enough for a
// precise float.
float SpeedScale(double t) {
  double scaled = t * 8;
  return static_cast<float>(scaled - (static_cast<int>(scaled) & ~127));
}

// Sky coordinates of a point, and the point.
void EmitSkyVertex(const float* p) {
  vec3_t dir;
  VectorSubtract(p, r_refdef.vieworg, dir);
  // Stretching the height flattens the sphere of directions into a low dome, which packs the
  // clouds more tightly towards the horizon.
  dir[2] *= 3;
  float length = VectorLength(dir);
  // Scales the direction to a length of 378 texels, just under three repeats of a layer. A point
  // exactly at the eye has no direction and gets no offset.
  float k = length > 0 ? 378 / length : 0;
  gl.TexCoord2f((speedscale + dir[0] * k) / 128, (speedscale + dir[1] * k) / 128);
  gl.Vertex3fv(p);
}

void DrawSkyPolys(const rsurface_t* surf) {
  for (const glpoly_t* p = surf->polys; p; p = p->next) {
    gl.Begin(GL_POLYGON);
    for (int i = 0; i < p->numverts; ++i) EmitSkyVertex(p->verts + i * VERTEXSIZE);
    gl.End();
  }
}

void DrawPlainPolys(const rsurface_t* surf) {
  for (const glpoly_t* p = surf->polys; p; p = p->next) {
    gl.Begin(GL_POLYGON);
    for (int i = 0; i < p->numverts; ++i) gl.Vertex3fv(p->verts + i * VERTEXSIZE);
    gl.End();
  }
}

void SetFlatSkyColour() {
  const uint8_t* c = PaletteColour(static_cast<int>(r_skycolor.value) & 255);
  gl.Color3ubv(c);
}

// Widens the bounds of one box face by a clipped piece, given relative to the eye. The face is the
// dominant axis of the summed vertices. For a piece on face 0, the point (10, -5, 2) counts as s =
// 0.5, t = 0.2.
void AddToBounds(int nump, const float (*vecs)[3]) {
  vec3_t v = {0, 0, 0};
  for (int i = 0; i < nump; ++i) VectorAdd(vecs[i], v, v);
  float av[3] = {std::fabs(v[0]), std::fabs(v[1]), std::fabs(v[2])};
  int axis;
  if (av[0] > av[1] && av[0] > av[2]) axis = v[0] < 0 ? 1 : 0;
  else if (av[1] > av[2] && av[1] > av[0]) axis = v[1] < 0 ? 3 : 2;
  else axis = v[2] < 0 ? 5 : 4;
  // Indices count from 1 because a zero could not carry a sign.
  auto component = [](const float* p, int k) { return k > 0 ? p[k - 1] : -p[-k - 1]; };
  for (int i = 0; i < nump; ++i) {
    float dv = component(vecs[i], vec_to_st[axis][2]);
    if (dv < 0.001f) continue;  // at the face's edge: the division would not be finite
    float s = component(vecs[i], vec_to_st[axis][0]) / dv;
    float t = component(vecs[i], vec_to_st[axis][1]) / dv;
    skymins[0][axis] = std::min(skymins[0][axis], s);
    skymins[1][axis] = std::min(skymins[1][axis], t);
    skymaxs[0][axis] = std::max(skymaxs[0][axis], s);
    skymaxs[1][axis] = std::max(skymaxs[1][axis], t);
  }
}

// Splits the polygon by plane number stage and hands the parts to the next stage; after the sixth
// plane the pieces go to AddToBounds. Vertices must be relative to the eye, and the first call
// uses stage 0.
void ClipSkyPolygon(int nump, const float (*vecs)[3], int stage) {
  if (nump > MAX_CLIP_VERTS - 2) Sys_Error("ClipSkyPolygon: MAX_CLIP_VERTS");
  if (stage == 6) {
    AddToBounds(nump, vecs);
    return;
  }
  constexpr int ON = 0, FRONT = 1, BACK = 2;
  int sides[MAX_CLIP_VERTS];
  float dists[MAX_CLIP_VERTS];
  bool front = false, back = false;
  const float* norm = clip_planes[stage];
  for (int i = 0; i < nump; ++i) {
    float d = DotProduct(vecs[i], norm);
    dists[i] = d;
    if (d > 0.1f) {
      front = true;
      sides[i] = FRONT;
    } else if (d < -0.1f) {
      back = true;
      sides[i] = BACK;
    } else {
      sides[i] = ON;
    }
  }
  // Nothing to split, which includes a polygon lying in the plane itself.
  if (!front || !back) {
    ClipSkyPolygon(nump, vecs, stage + 1);
    return;
  }
  // Every vertex and crossing may land in one half of a polygon that is
  // not convex; the next stage refuses more than it can hold.
  float newv[2][2 * MAX_CLIP_VERTS][3];
  int newc[2] = {0, 0};
  for (int i = 0; i < nump; ++i) {
    const float* v = vecs[i];
    const int next = (i + 1) % nump;
    switch (sides[i]) {
      case FRONT:
        VectorCopy(v, newv[0][newc[0]++]);
        break;
      case BACK:
        VectorCopy(v, newv[1][newc[1]++]);
        break;
      default:
        VectorCopy(v, newv[0][newc[0]++]);
        VectorCopy(v, newv[1][newc[1]++]);
        break;
    }
    // A crossing point is needed just where the edge runs from one side strictly to the other; a
    // vertex on the plane is already in both halves.
    if (sides[i] == ON || sides[next] == ON || sides[next] == sides[i]) continue;
    float d = dists[i] / (dists[i] - dists[next]);
    for (int j = 0; j < 3; ++j) {
      float e = v[j] + d * (vecs[next][j] - v[j]);
      newv[0][newc[0]][j] = e;
      newv[1][newc[1]][j] = e;
    }
    ++newc[0];
    ++newc[1];
  }
  ClipSkyPolygon(newc[0], newv[0], stage + 1);
  ClipSkyPolygon(newc[1], newv[1], stage + 1);
}

// A point of box face `face` at (s, t) in -1..1, at the sky's distance.
void SkyVec(int face, float s, float t, float out[3]) {
  // 0.577 is about 1 / sqrt(3). A box corner is sqrt(3) times as far away as a face centre, so the
  // corners stay just inside the far clip distance.
  const float dist = R_FarClip() * 0.577f;
  const float b[3] = {s * dist, t * dist, dist};
  for (int j = 0; j < 3; ++j) {
    int k = st_to_vec[face][j];
    out[j] = (k < 0 ? -b[-k - 1] : b[k - 1]) + r_refdef.vieworg[j];
  }
}

void MakeSkyVec(int face, float s, float t) {
  float v[3];
  SkyVec(face, s, t, v);
  // Keeps the coordinates off the image border, where linear filtering of a repeating texture
  // would mix in the opposite edge and show a seam. For an image 256 wide, 1/512 is half a texel.
  float ts = std::clamp((s + 1) * 0.5f, 1.0f / 512, 511.0f / 512);
  float tt = std::clamp((t + 1) * 0.5f, 1.0f / 512, 511.0f / 512);
  gl.TexCoord2f(ts, 1 - tt);
  gl.Vertex3fv(v);
}

void DrawBox() {
  for (int i = 0; i < 6; ++i) {
    if (skymins[0][i] >= skymaxs[0][i] || skymins[1][i] >= skymaxs[1][i]) continue;
    Tex_Bind((skyboxtextures + skytexorder[i]));
    gl.Begin(GL_QUADS);
    MakeSkyVec(i, skymins[0][i], skymins[1][i]);
    MakeSkyVec(i, skymins[0][i], skymaxs[1][i]);
    MakeSkyVec(i, skymaxs[0][i], skymaxs[1][i]);
    MakeSkyVec(i, skymaxs[0][i], skymins[1][i]);
    gl.End();
  }
}

// Draws the covered faces as a grid of 10 x 10 cells. The dome's texture coordinates do not change
// linearly across a face, so one large quad would distort them.
void DrawDomeFaces() {
  constexpr float CELL = 0.2f;
  for (int i = 0; i < 6; ++i) {
    if (skymins[0][i] >= skymaxs[0][i] || skymins[1][i] >= skymaxs[1][i]) continue;
    gl.Begin(GL_QUADS);
    for (int a = 0; a < 10; ++a) {
      const float s = -1 + a * CELL;
      // With a minimum s of 0.5 the cell from 0.2 to 0.4 is skipped and the one from 0.4 to 0.6 is
      // drawn whole.
      if (skymins[0][i] > s + CELL || skymaxs[0][i] < s) continue;
      for (int c = 0; c < 10; ++c) {
        const float t = -1 + c * CELL;
        if (skymins[1][i] > t + CELL || skymaxs[1][i] < t) continue;
        float v[3];
        SkyVec(i, s, t, v);
        EmitSkyVertex(v);
        SkyVec(i, s, t + CELL, v);
        EmitSkyVertex(v);
        SkyVec(i, s + CELL, t + CELL, v);
        EmitSkyVertex(v);
        SkyVec(i, s + CELL, t, v);
        EmitSkyVertex(v);
      }
    }
    gl.End();
  }
}

// The solid layer goes first and the alpha layer is blended over it at twice the scroll speed.
// Blending is left on, and Sky_DrawChain turns it off.
void DrawDome() {
  Tex_Bind(sky_solid_layer);
  speedscale = SpeedScale(r_refdef.time);
  DrawDomeFaces();
  gl.Enable(GL_BLEND);
  Tex_Bind(sky_alpha_layer);
  speedscale = SpeedScale(r_refdef.time * 2);
  DrawDomeFaces();
}

// Uploads a single level. The minifying filter must therefore be one without mipmaps, since
// OpenGL's default would treat the texture as incomplete. The texture stays bound.
void UploadLayer(int texnum, int internal, int width, int height, const uint8_t* rgba) {
  Tex_Bind(texnum);
  gl.TexImage2D(GL_TEXTURE_2D, 0, internal, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  gl.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLfloat>(GL_LINEAR));
  gl.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLfloat>(GL_LINEAR));
}

}  // namespace

// Keeps the surface as one polygon with positions alone; sky texture coordinates depend on the eye
// and are computed when drawing.
void Sky_BuildSurfacePolygon(rmodel_t* model, rsurface_t* surf) {
  // Refused at load what the sky's clipping could not hold when drawn.
  if (surf->numedges > MAX_CLIP_VERTS - 2) Host_Error("ClipSkyPolygon: MAX_CLIP_VERTS");
  glpoly_t* poly = NewPoly(surf->numedges);
  poly->next = surf->polys;
  surf->polys = poly;
  for (int i = 0; i < surf->numedges; ++i) VectorCopy(SurfaceVertex(model, surf, i), poly->verts + i * VERTEXSIZE);
}

void Warp_SubdivideSurface(rmodel_t* model, rsurface_t* surf) {
  // Refused before collecting: the collection holds at most this many.
  if (surf->numedges > MAX_WARP_VERTS) Host_Error("numverts = %i", surf->numedges);
  float verts[MAX_WARP_VERTS][3];
  for (int i = 0; i < surf->numedges; ++i) {
    VectorCopy(SurfaceVertex(model, surf, i), verts[i]);
    // The cutting halves the polygon until its pieces are small, one level
    // of recursion a cut: a point past the range the map's 16-bit bounds
    // hold (or not a number) would cut without end.
    for (float c : verts[i])
      if (!(std::fabs(c) <= MAX_WARP_COORD))
        Host_Error("Mod_LoadBrushModel: %s has a bad liquid surface", model->name);
  }
  SubdividePolygon(surf, surf->numedges, verts);
}

void Warp_DrawSurface(const rsurface_t* surf) {
  // 256 / (2 * pi) table steps a second, so the wave repeats about every 6.28 seconds.
  const float t0 = static_cast<float>(r_refdef.time * 40.74366543152521);
  const bool flat = r_fastturb.value != 0;
  if (flat) {
    gl.Disable(GL_TEXTURE_2D);
    const uint8_t* c = PaletteColour(surf->texinfo->texture->flatindex);
    gl.Color4f(c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, 1);
  }
  for (const glpoly_t* p = surf->polys; p; p = p->next) {
    gl.Begin(GL_POLYGON);
    const float* v = p->verts;
    for (int i = 0; i < p->numverts; ++i, v += VERTEXSIZE) {
      const float os = v[3], ot = v[4];
      // Each coordinate is shifted by a wave running along the other one, which makes the surface
      // swirl. A wave spans 128 texels, as the phase advances two steps a texel. With os = 64 and
      // a table value of 8, s is 72 / 64 = 1.125.
      float s = (os + turbsin.v[static_cast<int>(ot * 2 + t0) & 255]) / 64;
      float t = (ot + turbsin.v[static_cast<int>(os * 2 + t0) & 255]) / 64;
      gl.TexCoord2f(s, t);
      gl.Vertex3fv(v);
    }
    gl.End();
  }
  if (flat) gl.Enable(GL_TEXTURE_2D);
}

// Splits the sky texture into its two layers: columns 128 to 255 are the solid one, columns 0 to
// 127 the one drawn over it. A texture that is refused leaves the current layers in place.
void Sky_InitLayers(const rtexture_t* tx) {
  // The layers are read from 256 columns by 128 rows.
  if (tx->width < 256 || tx->height < 128 || !tx->haspixels) {
    Com_DevPrint("Sky texture %s is smaller than 256 x 128\n", tx->name);
    return;
  }
  const uint8_t* src = tx->pixels + tx->offsets[0];
  // One buffer serves both layers. OpenGL has copied the pixels when TexImage2D returns, so it can
  // be refilled for the second.
  static uint8_t trans[128 * 128 * 4];
  unsigned r = 0, g = 0, b = 0;
  for (int i = 0; i < 128; ++i)
    for (int j = 0; j < 128; ++j) {
      const uint8_t* c = PaletteColour(src[i * tx->width + j + 128]);
      std::memcpy(trans + 4 * (i * 128 + j), c, 4);
      r += c[0];
      g += c[1];
      b += c[2];
    }
  // The solid layer's mean colour with alpha 0, used for the holes in the other layer. Linear
  // filtering blends cloud edges towards this colour, where transparent black would give them dark
  // fringes.
  const uint8_t average[4] = {static_cast<uint8_t>(r / (128 * 128)), static_cast<uint8_t>(g / (128 * 128)),
                              static_cast<uint8_t>(b / (128 * 128)), 0};
  sky_solid_layer = solidskytexture;
  sky_alpha_layer = alphaskytexture;
  UploadLayer(sky_solid_layer, 3, 128, 128, trans);
  for (int i = 0; i < 128; ++i)
    for (int j = 0; j < 128; ++j) {
      int p = src[i * tx->width + j];
      std::memcpy(trans + 4 * (i * 128 + j), p == 0 ? average : PaletteColour(p), 4);
    }
  UploadLayer(sky_alpha_layer, 4, 128, 128, trans);
}

void Sky_SetLayers(int solid, int alpha) {
  sky_solid_layer = solid;
  sky_alpha_layer = alpha;
}

// The flag is cleared first and set after all six images are in, so a missing or oversized one
// leaves the scrolling layers in use. A null or empty name switches the box off.
void Sky_LoadBox(const char* name) {
  skybox_loaded = false;
  if (!name || !name[0]) return;
  for (int i = 0; i < 6; ++i) {
    char path[MAX_OSPATH];
    Str_FormatTo(path, sizeof path, "env/%s%s.tga", name, SKY_SUFFIX[i]);
    image_rgba_t image;
    if (!Image_LoadTGA(path, &image)) {
      Com_Print("Couldn't load %s\n", path);
      return;
    }
    if (image.width > MAX_SKYBOX_SIZE || image.height > MAX_SKYBOX_SIZE) {
      Com_Print("Bad image dimensions in %s\n", path);
      return;
    }
    UploadLayer((skyboxtextures + i), 3, image.width, image.height, image.pixels.data());
  }
  skybox_loaded = true;
}

void Sky_ForgetBox() { skybox_loaded = false; }
bool Sky_BoxLoaded() { return skybox_loaded; }

// Draws one surface with the scrolling layers mapped straight onto its polygons, even while a box
// is loaded. The solid layer must come before the blended one.
void Sky_DrawSurface(const rsurface_t* surf) {
  Tex_DisableSecondUnit();
  if (r_fastsky.value != 0) {
    gl.Disable(GL_TEXTURE_2D);
    SetFlatSkyColour();
    DrawPlainPolys(surf);
    gl.Enable(GL_TEXTURE_2D);
    gl.Color3f(1, 1, 1);
    return;
  }
  Tex_Bind(sky_solid_layer);
  speedscale = SpeedScale(r_refdef.time);
  DrawSkyPolys(surf);
  gl.Enable(GL_BLEND);
  Tex_Bind(sky_alpha_layer);
  speedscale = SpeedScale(r_refdef.time * 2);
  DrawSkyPolys(surf);
  gl.Disable(GL_BLEND);
}

void Sky_DrawChain(rsurface_t* chain) {
  Tex_DisableSecondUnit();
  if (r_fastsky.value != 0) {
    if (!chain) return;
    gl.Disable(GL_TEXTURE_2D);
    SetFlatSkyColour();
    for (rsurface_t* s = chain; s; s = s->texturechain) DrawPlainPolys(s);
    gl.Enable(GL_TEXTURE_2D);
    gl.Color3f(1, 1, 1);
    return;
  }
  // With the eye inside solid space all six faces are drawn in full, even without a chain, and the
  // depth pass at the end is left out.
  const bool outside = rs.viewleaf && rs.viewleaf->contents == CONTENTS_SOLID;
  if (outside) {
    for (int i = 0; i < 6; ++i) skymins[0][i] = skymins[1][i] = -1, skymaxs[0][i] = skymaxs[1][i] = 1;
  } else {
    if (!chain) return;
    // Inverted bounds: the first point added replaces both ends, and a face that gets none is not
    // drawn.
    for (int i = 0; i < 6; ++i) skymins[0][i] = skymins[1][i] = 9999, skymaxs[0][i] = skymaxs[1][i] = -9999;
    for (rsurface_t* s = chain; s; s = s->texturechain)
      for (const glpoly_t* p = s->polys; p; p = p->next) {
        if (p->numverts > MAX_CLIP_VERTS - 2) Sys_Error("ClipSkyPolygon: MAX_CLIP_VERTS");
        float verts[MAX_CLIP_VERTS][3];
        // The clip planes pass through the origin, so the eye has to be moved there.
        for (int i = 0; i < p->numverts; ++i) VectorSubtract(p->verts + i * VERTEXSIZE, r_refdef.vieworg, verts[i]);
        ClipSkyPolygon(p->numverts, verts, 0);
      }
  }
  // The box stands at its own distance, not at that of the sky surfaces. Without the depth test it
  // neither gets hidden nor writes depth, but it paints over whatever was drawn in its area
  // before.
  gl.Disable(GL_DEPTH_TEST);
  if (skybox_loaded) DrawBox();
  else DrawDome();
  gl.Enable(GL_DEPTH_TEST);
  if (outside) {
    gl.Disable(GL_BLEND);
    return;
  }
  gl.Disable(GL_TEXTURE_2D);
  // Only depth is written from here on, so things lying behind a sky surface stay hidden when
  // drawn later with the depth test.
  gl.ColorMask(0, 0, 0, 0);
  gl.Enable(GL_BLEND);
  gl.BlendFunc(GL_ZERO, GL_ONE);
  for (rsurface_t* s = chain; s; s = s->texturechain) DrawPlainPolys(s);
  gl.Enable(GL_TEXTURE_2D);
  gl.ColorMask(1, 1, 1, 1);
  gl.Disable(GL_BLEND);
  // The blended layers here and in Sky_DrawSurface enable blending without choosing a function, so
  // they rely on this one being put back.
  gl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}
