// Drawing alias models and sprites from what their readers give: the
// frame and pose of the moment blended with the previous frame, light from
// the map below the model and from dynamic lights, skins with their
// animation steps and fullbright layers, colour translation of player
// skins, the view weapon's depth squeeze and planar shadows; sprites as
// one quad turned by their orientation type.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/common.h"
#include "platform/gl_api.h"
#include "render/gl_texture.h"
#include "render/rlocal.h"
#include "render/skin.h"
#include "render/vid.h"

namespace {

// Turns one render entity into immediate-mode GL calls. R_DrawAliasModel culls, picks light and
// poses, sets up matrix and textures and hands the vertices to DrawAliasFrame, once or twice,
// before an optional DrawShadow; R_DrawSprite works alone and needs only the current time and
// view. Player textures are kept in player_slots, which UpdatePlayerSlot keys and
// Skin_TranslatePlayer fills, so the slot's colours must be stored before the translation runs.
// The draw functions change shared GL state and set it back at their end, so an early return added
// in the middle would leak it into the next draw.
constexpr int SHADEDOT_SECTORS = 16;
constexpr int SHADEDOT_ENTRIES = 256;
constexpr int SKIN_REGION_WIDTH = 296;
constexpr int SKIN_REGION_HEIGHT = 194;
constexpr int LERP_LIMIT_SQUARED = 18225;  // 135 packed units

// The light factor of a vertex by its normal, per sector of the model's
// yaw: the light falls from above and in front of the model's sector, so
// a model turns through the light as it turns. 0.70 faces away, 1.99
// faces the light; indices without a direction take the middle value.
struct shade_dots_t {
  // The light vector has length 1 (0.6 and 0.8), so d runs from -1 to 1 and maps linearly to 0.70
  // to 1.99; d = 0 gives 1.345.
  float v[SHADEDOT_SECTORS][SHADEDOT_ENTRIES];
  shade_dots_t() {
    for (int s = 0; s < SHADEDOT_SECTORS; ++s) {
      // The angle is negative because normals are in model space: turning the model by +90 degrees
      // (sector 4) is the same as turning the light by -90 around it.
      const double a = -s * 2 * M_PI_D / SHADEDOT_SECTORS;
      const double light[3] = {std::cos(a) * 0.6, std::sin(a) * 0.6, 0.8};
      for (int i = 0; i < SHADEDOT_ENTRIES; ++i) {
        double d = 0;
        if (i < NUM_ALIAS_NORMALS) {
          float n[3];
          Alias_NormalDirection(i, n);
          d = n[0] * light[0] + n[1] * light[1] + n[2] * light[2];
        }
        v[s][i] = static_cast<float>(0.70 + (1.99 - 0.70) * (d + 1) / 2);
      }
    }
  }
};
// Built during static initialisation, so Alias_NormalDirection runs before main and must not
// depend on anything set up later.
const shade_dots_t shade_dots;

// The colours, skin name and reset count are the key the textures were built from; texture and
// fb_texture are the result, 0 meaning there is none. A slot with valid false is rebuilt whatever
// its key says.
struct player_slot_t {
  bool valid = false;
  int topcolor = -1, bottomcolor = -1;
  char skin[REF_SKIN_NAME] = {};
  int reset_count = -1;
  int texture = 0;
  int fb_texture = 0;
};
player_slot_t player_slots[REF_MAX_PLAYERS];

// Picks the pose of a frame group by the clock; a single pose or an interval that is not positive
// gives the first pose, which also avoids dividing by zero. With 4 poses, interval 0.5 and time
// 3.2, floor(6.4) = 6 and 6 mod 4 = 2, so the result is firstpose + 2. The frame must already be
// in range.
int PoseOf(const alias_model_t& m, int frame) {
  const alias_frame_t& f = m.frames[static_cast<size_t>(frame)];
  if (f.numposes <= 1 || !(f.interval > 0)) return f.firstpose;
  return f.firstpose + static_cast<int>(std::fmod(std::floor(r_refdef.time / f.interval), f.numposes));
}

// Walks the mesh commands with the two poses blended.
void DrawAliasFrame(const alias_model_t& m, const alias_frame_choice_t& fc, const alias_lighting_t& l, int sector, float alpha,
                    bool limitlerp, bool both_units) {
  // Each pose stores one vertex per entry of mesh.order, already in drawing order, so pose p
  // starts at p * n. k runs on across all commands and indexes vertices and texture coordinates
  // alike; the absolute counts must therefore not add up to more than n.
  const size_t n = m.mesh.order.size();
  const trivertx_t* cur = m.poses.data() + static_cast<size_t>(fc.pose) * n;
  const trivertx_t* old = m.poses.data() + static_cast<size_t>(fc.oldpose) * n;
  const float* dots = shade_dots.v[sector];
  size_t k = 0;
  for (int count : m.mesh.counts) {
    // The sign of a count selects the primitive and its magnitude is the number of vertices: -5 is
    // a fan of 5, 5 a strip of 5.
    gl.Begin(count < 0 ? GL_TRIANGLE_FAN : GL_TRIANGLE_STRIP);
    for (int i = 0; i < std::abs(count); ++i, ++k) {
      const trivertx_t& a = cur[k];
      const trivertx_t& b = old[k];
      // Blend is the share of the old pose: 0 draws the current pose, 1 the old one. It is copied
      // per vertex so that the limit below can snap one vertex without touching the others.
      float blend = fc.blend;
      if (limitlerp) {
        // Measured in packed units, before the model's scale. A move of 100 and 90 on two axes
        // gives 18100 and is still blended; 100 and 100 gives 20000, and the vertex jumps straight
        // to its current place.
        int d2 = 0;
        for (int j = 0; j < 3; ++j) d2 += (b.v[j] - a.v[j]) * (b.v[j] - a.v[j]);
        if (d2 > LERP_LIMIT_SQUARED) blend = 0;
      }
      const float light = dots[a.lightnormalindex] + blend * (dots[b.lightnormalindex] - dots[a.lightnormalindex]);
      // Levels are on a scale of 256: with shadelight 128, ambient 64 and a factor of 1.5 the sum
      // is 256, exactly 1. Larger sums are capped.
      gl.Color4f(std::min(1.0f, (light * l.shadelight[0] + l.ambient[0]) / 256),
                 std::min(1.0f, (light * l.shadelight[1] + l.ambient[1]) / 256),
                 std::min(1.0f, (light * l.shadelight[2] + l.ambient[2]) / 256), alpha);
      const float s = m.mesh.st[2 * k], t = m.mesh.st[2 * k + 1];
      if (both_units) {
        gl.MultiTexCoord2fARB(GL_TEXTURE0_ARB, s, t);
        gl.MultiTexCoord2fARB(GL_TEXTURE1_ARB, s, t);
      } else {
        gl.TexCoord2f(s, t);
      }
      gl.Vertex3f(a.v[0] + blend * (b.v[0] - a.v[0]), a.v[1] + blend * (b.v[1] - a.v[1]),
                  a.v[2] + blend * (b.v[2] - a.v[2]));
    }
    gl.End();
  }
}

// Flattens one unblended pose onto a plane. The caller's matrix must hold only the origin and yaw,
// because the packed vertices are scaled here and not by GL.
void DrawShadow(const alias_model_t& m, int pose, const rentity_t* e) {
  // The offset is turned by minus the yaw, which the matrix turns back, so the shadow falls in the
  // same world direction however the model faces.
  const float a = -e->angles[1] * static_cast<float>(M_PI_D / 180);
  const float dx = std::cos(a) / static_cast<float>(std::sqrt(2.0)), dy = std::sin(a) / static_cast<float>(std::sqrt(2.0));
  // Height of the entity's origin above the light spot; p[2] + h is then the height of a vertex
  // above that spot.
  const float h = e->origin[2] - rs.lightspot[2];
  const size_t n = m.mesh.order.size();
  const trivertx_t* verts = m.poses.data() + static_cast<size_t>(pose) * n;
  size_t k = 0;
  for (int count : m.mesh.counts) {
    gl.Begin(count < 0 ? GL_TRIANGLE_FAN : GL_TRIANGLE_STRIP);
    for (int i = 0; i < std::abs(count); ++i, ++k) {
      float p[3];
      for (int j = 0; j < 3; ++j) p[j] = verts[k].v[j] * m.scale[j] + m.scale_origin[j];
      // A vertex 10 above an origin that is 24 above the spot moves 34 * 0.707, about 24 units,
      // sideways. The height 1 - h puts the shadow one unit above the spot, clear of the surface
      // there.
      gl.Vertex3f(p[0] - dx * (p[2] + h), p[1] - dy * (p[2] + h), 1 - h);
    }
    gl.End();
  }
}

// The slot's translated textures, rebuilt when its colours or skin changed.
void UpdatePlayerSlot(int slot, const alias_model_t& m) {
  const rplayer_colours_t& pc = r_refdef.players[slot];
  player_slot_t& ps = player_slots[slot];
  if (ps.valid && ps.topcolor == pc.topcolor && ps.bottomcolor == pc.bottomcolor && !std::strcmp(ps.skin, pc.skin) &&
      ps.reset_count == Skin_ResetCount())
    return;
  // The key is stored before an image is looked for, so a failed lookup is remembered too and not
  // repeated on every draw; a change of colours, skin or reset count tries again.
  ps.valid = true;
  ps.topcolor = pc.topcolor;
  ps.bottomcolor = pc.bottomcolor;
  std::memcpy(ps.skin, pc.skin, sizeof ps.skin);
  ps.skin[REF_SKIN_NAME - 1] = 0;
  ps.reset_count = Skin_ResetCount();
  const uint8_t* image = nullptr;
  int stride = SKIN_WIDTH, height = SKIN_HEIGHT;
  if (pc.skin[0]) image = Skin_Cache(Skin_Find(ps.skin));
  // The base skin is the second choice, skipped when it has the same name as the skin that just
  // gave no image.
  if (!image && r_refdef.baseskin[0] && std::strcmp(r_refdef.baseskin, ps.skin))
    image = Skin_Cache(Skin_Find(r_refdef.baseskin));
  // The last choice is the model's own skin, which brings its own row length and height instead of
  // the skin file's.
  if (!image && !m.player_skin.empty()) {
    image = m.player_skin.data();
    stride = m.skinwidth;
    height = m.skinheight;
  }
  if (!image) {
    // Zero makes R_DrawAliasModel keep the model's ordinary skin.
    ps.texture = ps.fb_texture = 0;
    return;
  }
  Skin_TranslatePlayer(slot, image, stride, height);
}

}  // namespace

// Splits a light level into a directional part (shade) and an even part (ambient). Dynamic light
// is added to shade only.
alias_lighting_t R_AliasShade(int light, const vec3_t colour, float dlight, bool weapon, bool player) {
  alias_lighting_t l{};
  float ambient = static_cast<float>(light), shade = static_cast<float>(light) + dlight;
  shade = std::min(shade, 128.0f);
  // Shade is at most 128 here, so the lowered ambient is at least 64. Light 150 without dynamic
  // light gives shade 128 and ambient 150, which becomes 192 - 128 = 64.
  if (ambient + shade > 192) ambient = 192 - shade;
  if (weapon) {
    ambient = std::max(ambient, 24.0f);
    shade = std::max(shade, 24.0f);
  }
  if (player) {
    ambient = std::max(ambient, 8.0f);
    shade = std::max(shade, 8.0f);
  }
  for (int j = 0; j < 3; ++j) {
    // The light's colour, half way to grey, scaled to the levels.
    const float c = colour[j] / 2 + light / 2.0f;
    // A channel of 200 at light 100 gives c = 150, so shade 100 becomes 150 for that channel.
    // Light 0 would divide by zero and takes the plain grey levels, which may still hold dynamic
    // light or the minimums above.
    l.shadelight[j] = light ? c * shade / light : shade;
    l.ambient[j] = light ? c * ambient / light : ambient;
  }
  return l;
}

alias_lighting_t R_AliasLighting(const rentity_t* e, const rmodel_t* model) {
  const int at = model->aliastype;
  // Fixed levels that ignore the map. The fullbright flag also makes R_DrawAliasModel leave out
  // the fullbright layer and the shadow.
  auto grey = [](float shade, float ambient) {
    alias_lighting_t l{};
    for (int j = 0; j < 3; ++j) {
      l.shadelight[j] = shade;
      l.ambient[j] = ambient;
    }
    l.fullbright = true;
    return l;
  };
  const bool player = at == 1 || (e->flags & RF_PLAYERMODEL);
  if (at == 4) return grey(210, 0);
  if (at == 5) return grey(60 + 150 * std::clamp(gl_shaftlight.value, 0.0f, 1.0f), 0);
  if (at == 3) return grey(255, 0);
  // With 128 and 128 the darkest factor, 0.70, still gives (89.6 + 128) / 256 = 0.85, so a slight
  // shading remains. Both the user's setting and allow_fbskins must agree.
  if (player && r_fullbrightSkins.value != 0 && r_refdef.allow_fbskins) return grey(128, 128);
  vec3_t colour;
  const int light = Ref_LightAtPoint(e->origin, colour);
  float dlight = 0;
  for (int k = 0; k < r_refdef.num_dlights; ++k) {
    vec3_t d;
    VectorSubtract(e->origin, r_refdef.dlights[k].origin, d);
    // Falls off linearly: radius 300 at distance 200 adds 100. The lower bound of 0 keeps distant
    // lights from darkening the model.
    dlight += std::max(0.0f, r_refdef.dlights[k].radius - VectorLength(d));
  }
  return R_AliasShade(light, colour, dlight, e->flags & RF_WEAPONMODEL, player);
}

// Replaces bad indices by frame 0, so the model must have at least one frame.
alias_frame_choice_t R_AliasSetupFrame(const alias_model_t& m, int frame, int oldframe, float blend) {
  if (frame < 0 || frame >= m.numframes) {
    Com_DevPrint("R_AliasSetupFrame: no such frame %d\n", frame);
    frame = 0;
  }
  if (oldframe < 0 || oldframe >= m.numframes) {
    Com_DevPrint("R_AliasSetupFrame: no such frame %d\n", oldframe);
    oldframe = 0;
    // Without a valid old frame there is nothing to blend from, so the current pose is drawn
    // alone.
    blend = 0;
  }
  alias_frame_choice_t c;
  c.pose = PoseOf(m, frame);
  c.oldpose = PoseOf(m, oldframe);
  c.blend = std::clamp(blend, 0.0f, 1.0f);
  // Shadows are not blended, so they take the nearer pose: the current one at blend 0.3, the old
  // one from 0.5 up.
  c.shadowpose = c.blend < 0.5f ? c.pose : c.oldpose;
  return c;
}

int R_SpriteGroupMember(const std::vector<float>& intervals, double time) {
  const double total = intervals.back();
  const double r = time - std::floor(time / total) * total;
  for (size_t i = 0; i < intervals.size(); ++i)
    if (intervals[i] > r) return static_cast<int>(i);
  // Reached only if rounding leaves r no smaller than the total.
  return static_cast<int>(intervals.size()) - 1;
}

// Clears valid and both texture numbers, so the next draw of each player rebuilds its slot.
void Skin_ForgetTranslations() {
  for (player_slot_t& p : player_slots) p = player_slot_t{};
}

int Skin_PlayerTexture(int slot, bool fullbright) {
  if (slot < 0 || slot >= REF_MAX_PLAYERS) return 0;
  return fullbright ? player_slots[slot].fb_texture : player_slots[slot].texture;
}

// Remaps two rows of 16 palette entries and leaves the rest as they are. Colour numbers outside 0
// to 13 are clamped, so an unset -1 acts as 0.
void Skin_TranslationTable(int top, int bottom, uint8_t out[256]) {
  top = std::clamp(top, 0, 13) * 16;
  bottom = std::clamp(bottom, 0, 13) * 16;
  for (int i = 0; i < 256; ++i) out[i] = static_cast<uint8_t>(i);
  for (int i = 0; i < 16; ++i) {
    // Target rows from 128 up are filled backwards. Colour 4 maps 16..31 to 64..79, but colour 9
    // maps 16 to 159 and 31 to 144.
    out[16 + i] = static_cast<uint8_t>(top <= 112 ? top + i : top + 15 - i);
    out[96 + i] = static_cast<uint8_t>(bottom < 128 ? bottom + i : bottom + 15 - i);
  }
}

// Resamples the image to the upload size, translating each pixel on the way. The slot must be in
// range and its colours already set, as UpdatePlayerSlot does.
void Skin_TranslatePlayer(int slot, const uint8_t* image, int stride, int height) {
  player_slot_t& ps = player_slots[slot];
  uint8_t translate[256];
  Skin_TranslationTable(ps.topcolor, ps.bottomcolor, translate);
  const int maxsize = gl_max_texture_size > 0 ? gl_max_texture_size : 512;
  const int shift = std::clamp(static_cast<int>(gl_playermip.value), 0, 8);
  // Each step of gl_playermip halves both sides: 0 gives up to 512 x 256, 1 gives 256 x 128. The
  // lower bound of 1 keeps the divisions by w and h valid.
  const int w = std::max(1, std::min(maxsize, 512) >> shift);
  const int h = std::max(1, std::min(maxsize, 256) >> shift);
  // The buffers are static to reuse their memory between calls, so this function must not run on
  // two threads at once. Refilling fb with zeros leaves pixels that are not fullbright at alpha 0.
  static std::vector<uint8_t> out, fb;
  out.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 0);
  fb.assign(out.size(), 0);
  // Steps across the image in 16.16 fixed point: 296 pixels over 512 give 37888, about 0.58 of a
  // pixel. Starting at half a step samples the middle of each interval, and the last sample falls
  // on pixel 295, inside the region.
  const unsigned fracstep = SKIN_REGION_WIDTH * 0x10000u / static_cast<unsigned>(w);
  for (int j = 0; j < h; ++j) {
    const uint8_t* row = image + static_cast<size_t>(stride) * static_cast<size_t>(j * SKIN_REGION_HEIGHT / h);
    unsigned frac = fracstep >> 1;
    for (int i = 0; i < w; ++i, frac += fracstep) {
      const uint8_t p = translate[row[frac >> 16]];
      uint8_t* o = &out[(static_cast<size_t>(j) * static_cast<size_t>(w) + static_cast<size_t>(i)) * 4];
      std::memcpy(o, palette_rgba[p], 3);
      o[3] = 255;
      if (p >= FULLBRIGHT_FIRST) std::memcpy(&fb[static_cast<size_t>(o - out.data())], o, 4);
    }
  }
  bool has_fullbright = false;
  const int area_w = stride == SKIN_WIDTH ? SKIN_WIDTH : SKIN_REGION_WIDTH;
  const int area_h = stride == SKIN_WIDTH ? std::min(height, SKIN_HEIGHT) : SKIN_REGION_HEIGHT;
  // The break leaves only the inner loop; the flag in the outer condition ends the search.
  for (int y = 0; y < area_h && !has_fullbright; ++y)
    for (int x = 0; x < area_w; ++x)
      if (image[static_cast<size_t>(y) * static_cast<size_t>(stride) + static_cast<size_t>(x)] >= FULLBRIGHT_FIRST) {
        has_fullbright = true;
        break;
      }
  // Texture numbers form two blocks of REF_MAX_PLAYERS: the base skins first, then the fullbright
  // layers.
  ps.texture = playertextures + slot;
  Tex_Bind(ps.texture);
  Tex_UploadRGBA(out.data(), w, h, 0);
  ps.fb_texture = 0;
  if (has_fullbright) {
    ps.fb_texture = playertextures + REF_MAX_PLAYERS + slot;
    Tex_Bind(ps.fb_texture);
    Tex_UploadRGBA(fb.data(), w, h, TEX_ALPHA);
  }
}

void R_DrawAliasModel(const rentity_t* e) {
  rmodel_t* model = e->model;
  const bool rotated = e->angles[0] || e->angles[1] || e->angles[2];
  if (rotated) {
    // The model's box holds only for an unturned model; once any angle is set the sphere is tested
    // instead, as it is the same in every direction.
    if (Ref_CullSphere(e->origin, model->radius)) return;
  } else {
    vec3_t mins, maxs;
    VectorAdd(e->origin, model->mins, mins);
    VectorAdd(e->origin, model->maxs, maxs);
    if (Ref_CullBox(mins, maxs)) return;
  }
  ralias_t* ra = Mod_Extradata(model);
  const alias_model_t& m = ra->model;
  rs.c_alias_polys += m.numtris;

  const alias_lighting_t light = R_AliasLighting(e, model);
  // The mask wraps negative yaws too: -45 degrees gives -2, which becomes sector 14.
  const int sector = static_cast<int>(e->angles[1] * SHADEDOT_SECTORS / 360) & (SHADEDOT_SECTORS - 1);
  const alias_frame_choice_t fc = R_AliasSetupFrame(m, e->frame, e->oldframe, e->backlerp);

  // GL applies these to a vertex in reverse: scale, scale origin, roll, pitch, yaw, then the
  // entity's origin. Changing the order would turn the model about the wrong point.
  gl.PushMatrix();
  gl.Translatef(e->origin[0], e->origin[1], e->origin[2]);
  gl.Rotatef(e->angles[1], 0, 0, 1);
  gl.Rotatef(-e->angles[0], 0, 1, 0);
  gl.Rotatef(e->angles[2], 1, 0, 0);
  if (model->aliastype == 2) {
    // This type is drawn twice as large and 30 units lower; the offset is not doubled, because the
    // scaling reaches the vertex first.
    gl.Translatef(m.scale_origin[0], m.scale_origin[1], m.scale_origin[2] - 30);
    gl.Scalef(m.scale[0] * 2, m.scale[1] * 2, m.scale[2] * 2);
  } else {
    gl.Translatef(m.scale_origin[0], m.scale_origin[1], m.scale_origin[2]);
    gl.Scalef(m.scale[0], m.scale[1], m.scale[2]);
  }

  int skinnum = e->skinnum;
  if (skinnum < 0 || skinnum >= m.numskins) {
    Com_DevPrint("R_DrawAliasModel: no such skin # %d\n", skinnum);
    skinnum = 0;
  }
  // The skin advances every tenth of a second and repeats after four steps: time 1.37 gives 13 & 3
  // = 1.
  const int step = static_cast<int>(r_refdef.time * 10) & 3;
  int texture = ra->gl_texturenum[skinnum][step];
  int fb = ra->fb_texturenum[skinnum][step];
  const bool player = model->aliastype == 1 || (e->flags & RF_PLAYERMODEL);
  // Colormap counts from 1, and 0 means no translation, so slot numbers are one lower.
  if (player && e->colormap > 0 && e->colormap <= REF_MAX_PLAYERS && gl_nocolors.value == 0) {
    UpdatePlayerSlot(e->colormap - 1, m);
    if (int t = Skin_PlayerTexture(e->colormap - 1, false)) {
      texture = t;
      // Taken even when it is 0, so the model's own fullbright layer is never laid over a
      // translated skin.
      fb = Skin_PlayerTexture(e->colormap - 1, true);
    }
  }
  if (light.fullbright || gl_fb_models.value == 0) fb = 0;

  if (gl_smoothmodels.value != 0) gl.ShadeModel(GL_SMOOTH);
  const bool weapon = e->flags & RF_WEAPONMODEL;
  // The weapon gets the nearest 30% of the depth range, so world geometry close to the viewer does
  // not cut into it.
  if (weapon) gl.DepthRange(rs.depthmin, rs.depthmin + 0.3f * (rs.depthmax - rs.depthmin));
  const bool translucent = e->flags & RF_TRANSLUCENT;
  const float alpha = translucent ? e->alpha : 1;
  if (translucent) gl.Enable(GL_BLEND);
  const bool limitlerp = e->flags & RF_LIMITLERP;
  const bool two_units = fb && gl_mtexfbskins && gl.ActiveTextureARB && gl.MultiTexCoord2fARB;
  if (two_units) {
    Tex_EnableSecondUnit();
    Tex_Bind(fb);
    // Decal mode lays the layer over the lit skin by its alpha, so fullbright pixels ignore the
    // vertex light.
    gl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, static_cast<GLfloat>(GL_DECAL));
    Tex_SelectUnit(0);
    Tex_Bind(texture);
    gl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, static_cast<GLfloat>(GL_MODULATE));
    DrawAliasFrame(m, fc, light, sector, alpha, limitlerp, true);
    Tex_DisableSecondUnit();
  } else {
    Tex_Bind(texture);
    gl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, static_cast<GLfloat>(GL_MODULATE));
    DrawAliasFrame(m, fc, light, sector, alpha, limitlerp, false);
    if (fb) {
      // Second pass without a second unit: replace mode ignores the vertex light, and blending
      // lets the skin show where the layer is transparent. The arguments match the first pass so
      // that the vertices coincide.
      gl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, static_cast<GLfloat>(GL_REPLACE));
      gl.Enable(GL_BLEND);
      Tex_Bind(fb);
      DrawAliasFrame(m, fc, light, sector, alpha, limitlerp, false);
      // A translucent model still needs blending here; it is switched off once further below.
      if (!translucent) gl.Disable(GL_BLEND);
    }
  }
  gl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, static_cast<GLfloat>(GL_REPLACE));
  if (translucent) gl.Disable(GL_BLEND);
  if (weapon) gl.DepthRange(rs.depthmin, rs.depthmax);
  gl.ShadeModel(GL_FLAT);
  gl.Color4f(1, 1, 1, 1);
  gl.PopMatrix();

  if (r_shadows.value != 0 && !light.fullbright && !weapon) {
    gl.PushMatrix();
    gl.Translatef(e->origin[0], e->origin[1], e->origin[2]);
    // Only yaw is applied, so the shadow stays level when the model pitches or rolls.
    gl.Rotatef(e->angles[1], 0, 0, 1);
    gl.Disable(GL_TEXTURE_2D);
    gl.Enable(GL_BLEND);
    gl.Color4f(0, 0, 0, 0.5f);
    DrawShadow(m, fc.shadowpose, e);
    gl.Enable(GL_TEXTURE_2D);
    gl.Disable(GL_BLEND);
    gl.Color4f(1, 1, 1, 1);
    gl.PopMatrix();
  }
}

void R_DrawSprite(const rentity_t* e) {
  const rsprite_t* rsp = e->model->sprite.get();
  if (!rsp) return;
  const sprite_t& sp = rsp->sprite;
  int frame = e->frame;
  if (frame < 0 || frame >= sp.numframes) {
    Com_DevPrint("R_DrawSprite: no such frame %d\n", frame);
    frame = 0;
  }
  const sprite_frame_desc_t& d = sp.frames[static_cast<size_t>(frame)];
  const sprite_frame_t* f = &d.frame;
  int member = 0;
  if (d.type != 0) {
    member = R_SpriteGroupMember(d.group.intervals, r_refdef.time);
    f = &d.group.frames[static_cast<size_t>(member)];
  }
  vec3_t up, right;
  switch (sp.type) {
    case SPR_ORIENTED: {
      vec3_t forward;
      AngleVectors(e->angles, forward, right, up);
      break;
    }
    case SPR_FACING_UPRIGHT:
      VectorSet(up, 0, 0, 1);
      // The view-to-sprite direction turned by 90 degrees in the horizontal plane: a sprite at
      // (100, 0) seen from (0, 0) gets right = (0, -1, 0) after normalising.
      VectorSet(right, e->origin[1] - r_refdef.vieworg[1], -(e->origin[0] - r_refdef.vieworg[0]), 0);
      VectorNormalize(right);
      break;
    case SPR_VP_PARALLEL_UPRIGHT:
      VectorSet(up, 0, 0, 1);
      VectorCopy(rs.vright, right);
      break;
    // Unknown types end up here as well and simply face the view plane; the entity's angles are
    // not used.
    default:  // SPR_VP_PARALLEL, SPR_VP_PARALLEL_ORIENTED
      VectorCopy(rs.vup, up);
      VectorCopy(rs.vright, right);
      break;
  }
  const std::vector<int>& tex = rsp->texnums[static_cast<size_t>(frame)];
  // A member without a texture number binds texture 0 rather than reading past the list.
  Tex_Bind(static_cast<size_t>(member) < tex.size() ? tex[static_cast<size_t>(member)] : 0);
  gl.Color3f(1, 1, 1);
  vec3_t p;
  gl.Begin(GL_QUADS);
  auto corner = [&](float s, float t, float u, float r) {
    for (int j = 0; j < 3; ++j) p[j] = e->origin[j] + u * up[j] + r * right[j];
    gl.TexCoord2f(s, t);
    gl.Vertex3fv(p);
  };
  // The corners go round the edge of the quad, as GL_QUADS needs; texture row 0 lies at the top.
  corner(0, 1, f->down, f->left);
  corner(0, 0, f->up, f->left);
  corner(1, 0, f->up, f->right);
  corner(1, 1, f->down, f->right);
  gl.End();
}
