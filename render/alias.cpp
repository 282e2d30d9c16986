/*
 * Turns an alias model file held in memory into an alias_model_t. Mod_LoadAliasModel reads the
 * sections in file order through one byte reader, so each helper must consume exactly its own
 * section or the next one reads garbage. The header counts are range-checked before they size an
 * array or a loop. The frames' vertices first go to a temporary list in file order; once
 * Alias_BuildMesh has made the drawing order, they are copied out pose by pose in that order. A
 * bad file leaves through Host_Error.
 */
#include "render/alias.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/checksum.h"
#include "core/host.h"
#include "core/text.h"
#include "render/reader.h"

namespace {

constexpr int PLAYER_SKIN_MAX = 64000;
constexpr int PLAYER_REGION_WIDTH = 296;
constexpr int PLAYER_REGION_HEIGHT = 194;
constexpr int SKIN_FLAGS = TEX_MIPMAP | TEX_MODEL;

// Fails the load when the reader ran out of bytes.
void NeedBytes(const byte_reader_t& r, const char* name) {
  if (!r.ok) Host_Error("model %s is truncated", name);
}

// The four reads are separate statements because their order is the file's byte order. The
// coordinates stay packed as 0..255; scale and scale_origin turn them into model units.
trivertx_t ReadVertex(byte_reader_t& r) {
  trivertx_t v;
  v.v[0] = r.U8();
  v.v[1] = r.U8();
  v.v[2] = r.U8();
  v.lightnormalindex = r.U8();
  return v;
}

// One skin image: filled, named, checked for fullbright pixels.
void AddSkinImage(alias_skin_t* skin, std::span<const uint8_t> pixels, const std::string& identifier, int width,
                  int height) {
  tex_image_t image;
  image.identifier = identifier;
  image.width = width;
  image.height = height;
  image.flags = SKIN_FLAGS;
  // The pixels are copied, so the background fill below changes the image and not the file's
  // bytes.
  image.pixels.assign(pixels.begin(), pixels.end());
  Skin_FillBackground(image.pixels.data(), width, height);
  // Tested after the fill, so the answer describes the pixels that will be uploaded. The
  // fullbright and images lists grow together and share their index.
  skin->fullbright.push_back(Tex_HasFullbrights(image.pixels.data(), image.pixels.size()));
  skin->images.push_back(std::move(image));
}

// Reads numskins skins, each a type word followed by one image, or for a non-zero type by a count,
// that many intervals and that many images. The header checks must have passed: area has to be
// positive and numskins in range.
void ReadSkins(byte_reader_t& r, alias_model_t* m) {
  const int64_t area = static_cast<int64_t>(m->skinwidth) * m->skinheight;
  const char* name = m->name.c_str();
  for (int i = 0; i < m->numskins; ++i) {
    alias_skin_t skin;
    int type = r.I32();
    NeedBytes(r, name);
    if (type == 0) {
      std::span<const uint8_t> pixels = r.Bytes(area);
      NeedBytes(r, name);
      AddSkinImage(&skin, pixels, Str_Format("%s_%i", name, i), m->skinwidth, m->skinheight);
      skin.steps[0] = skin.steps[1] = skin.steps[2] = skin.steps[3] = 0;
      // The copy is taken after the background fill. When several single skins qualify, the last
      // one read is kept; group members are not considered.
      if (m->aliastype == 1 && area <= PLAYER_SKIN_MAX && m->skinwidth >= PLAYER_REGION_WIDTH &&
          m->skinheight >= PLAYER_REGION_HEIGHT)
        m->player_skin = skin.images[0].pixels;
    } else {
      // A member takes 4 bytes of interval and area bytes of pixels. With an area of 100 and 1000
      // bytes remaining, a count above 1000 / 104 = 9 is refused, so the reads below stay inside
      // the file.
      int64_t count = r.I32();
      NeedBytes(r, name);
      // Divided, not multiplied: count * area could pass 64 bits.
      if (count < 1 || static_cast<uint64_t>(count) > r.Remaining() / static_cast<uint64_t>(4 + area))
        Host_Error("model %s has a bad skin group", name);
      r.Bytes(count * 4);  // intervals: skins animate by steps of 0.1 s
      for (int j = 0; j < count; ++j) {
        AddSkinImage(&skin, r.Bytes(area), Str_Format("%s_%i_%i", name, i, j), m->skinwidth, m->skinheight);
        // Past four members the later ones replace the earlier: six members leave the steps 4, 5,
        // 2, 3.
        skin.steps[j & 3] = j;
      }
      // A short group repeats to fill the four steps: two members give 0, 1, 0, 1 and three give
      // 0, 1, 2, 0. With four or more the loop does nothing.
      for (int j = static_cast<int>(count); j < 4; ++j) skin.steps[j] = skin.steps[j - count];
    }
    m->skins.push_back(std::move(skin));
  }
}

// Reads one frame's header and vertices; appends the pose.
void ReadPose(byte_reader_t& r, int numverts, std::vector<trivertx_t>* raw, alias_frame_t* frame) {
  // Declarators in one declaration are initialised from left to right, so mn gets the first four
  // bytes and mx the next four.
  trivertx_t mn = ReadVertex(r), mx = ReadVertex(r);
  // One byte longer than the field and zeroed, so the name ends in a NUL even when the file fills
  // the whole field.
  char fname[ALIAS_FRAME_NAME_SIZE + 1] = {};
  r.Copy(fname, ALIAS_FRAME_NAME_SIZE);
  if (frame) {
    frame->bboxmin = mn;
    frame->bboxmax = mx;
    std::memcpy(frame->name, fname, sizeof fname);
  }
  // Poses are appended without gaps, so vertex v of pose p lies at raw[p * numverts + v].
  for (int v = 0; v < numverts; ++v) raw->push_back(ReadVertex(r));
}

void ReadFrames(byte_reader_t& r, alias_model_t* m, std::vector<trivertx_t>* raw) {
  const char* name = m->name.c_str();
  const int64_t pose_bytes = ALIAS_FRAME_HEADER_SIZE + 4 * static_cast<int64_t>(m->numverts);
  for (int i = 0; i < m->numframes; ++i) {
    alias_frame_t f;
    // Poses are numbered through all frames. Frames of 1, 3 and 1 poses start at 0, 1 and 4, and
    // numposes ends at 5.
    f.firstpose = m->numposes;
    int type = r.I32();
    NeedBytes(r, name);
    if (type == 0) {
      if (!r.Has(pose_bytes)) Host_Error("model %s is truncated", name);
      ReadPose(r, m->numverts, raw, &f);
      f.numposes = 1;
    } else {
      int64_t count = r.I32();
      NeedBytes(r, name);
      // Covers the whole group at once: 8 bytes for its box, 4 for each interval and pose_bytes
      // for each pose. The loops below therefore need no check of their own.
      if (count < 1 || !r.Has(8 + count * 4 + count * pose_bytes)) Host_Error("model %s has a bad frame group", name);
      f.bboxmin = ReadVertex(r);
      f.bboxmax = ReadVertex(r);
      for (int j = 0; j < count; ++j) {
        float interval = r.F32();
        // Poses are chosen by int(time / interval): it must be positive.
        if (!(interval > 0)) Host_Error("Mod_LoadAliasGroup: interval<=0");
        // Each interval is checked above, but only the first is kept for the whole group.
        if (j == 0) f.interval = interval;
      }
      for (int j = 0; j < count; ++j) {
        alias_frame_t member;
        // The group keeps the box from its own header. Of the members' headers only the first
        // one's name is used.
        ReadPose(r, m->numverts, raw, &member);
        if (j == 0) std::memcpy(f.name, member.name, sizeof f.name);
      }
      f.numposes = static_cast<int>(count);
    }
    m->numposes += f.numposes;
    m->frames.push_back(f);
  }
}

// One strip or fan grown from triangle start along its edge from vertex
// startv: the vertices and triangles it covers. used: 0 free, 1 taken by
// an earlier command, 2 taken by this try.
int GrowCommand(std::span<const alias_triangle_t> tris, std::vector<uint8_t>& used, int start, int startv,
                bool strip, std::vector<int>* verts, std::vector<int>* covered) {
  const alias_triangle_t& first = tris[static_cast<size_t>(start)];
  const int* v = first.vertindex;
  // startv rotates the triangle without changing its winding: for 1 the command begins v1, v2, v0.
  verts->assign({v[startv % 3], v[(startv + 1) % 3], v[(startv + 2) % 3]});
  covered->assign({start});
  used[static_cast<size_t>(start)] = 2;
  // The next triangle must hold the directed edge m1 -> m2.
  int m1 = strip ? v[(startv + 2) % 3] : v[startv % 3];
  // Triangle (0, 1, 2) with startv 0 grows a strip over edge 2 to 1. Neighbour (2, 1, 3) adds
  // vertex 3 and the edge becomes 2 to 3, then 4 to 3 after (2, 3, 4). A fan starts with edge 0 to
  // 2 and, after (0, 2, 3), goes on with 0 to 3.
  int m2 = strip ? v[(startv + 1) % 3] : v[(startv + 2) % 3];
  int count = 1;
  for (bool grown = true; grown;) {
    grown = false;
    // Triangles before start need no look: Alias_BuildMesh goes through them in order, so they are
    // already taken. After each gain the search begins again here with the new edge.
    for (size_t j = static_cast<size_t>(start) + 1; j < tris.size() && !grown; ++j) {
      const alias_triangle_t& c = tris[j];
      // Front and back triangles may not share a command, because Alias_BuildMesh decides the seam
      // shift once, from the first triangle.
      if (used[j] || c.facesfront != first.facesfront) continue;
      for (int k = 0; k < 3; ++k) {
        if (c.vertindex[k] != m1 || c.vertindex[(k + 1) % 3] != m2) continue;
        int nv = c.vertindex[(k + 2) % 3];
        if (!strip) m2 = nv;        // a fan keeps its first vertex
        else if (count & 1) m2 = nv;  // a strip alternates the edge it grows from
        else m1 = nv;
        verts->push_back(nv);
        covered->push_back(static_cast<int>(j));
        used[j] = 2;
        ++count;
        grown = true;
        break;
      }
    }
  }
  // Takes back this try's marks, so that the next try sees only triangles taken by finished
  // commands. The caller marks the winner.
  for (int t : *covered) used[static_cast<size_t>(t)] = 0;
  return count;
}

}  // namespace

int Mod_AliasType(const char* name) {
  if (!std::strcmp(name, "progs/player.mdl")) return 1;
  if (!std::strcmp(name, "progs/eyes.mdl")) return 2;
  if (!std::strcmp(name, "progs/flame.mdl") || !std::strcmp(name, "progs/flame2.mdl")) return 3;
  if (!std::strcmp(name, "progs/bolt.mdl") || !std::strcmp(name, "progs/bolt3.mdl")) return 4;
  if (!std::strcmp(name, "progs/bolt2.mdl")) return 5;
  return 0;
}

void Skin_FillBackground(uint8_t* skin, int width, int height) {
  constexpr int RING = 4096;
  const uint8_t fill = skin[0];
  const uint8_t replacement = 0;
  // The loop relies on a filled pixel no longer matching fill. If fill were one of these two
  // values, finished or queued pixels would match again.
  if (fill == replacement || fill == TRANSPARENT_INDEX) return;
  struct pos_t {
    int x, y;
  };
  std::vector<pos_t> ring(RING);
  int in = 0, out = 0;
  ring[in] = {0, 0};
  in = (in + 1) & (RING - 1);
  while (out != in) {
    const pos_t p = ring[static_cast<size_t>(out)];
    out = (out + 1) & (RING - 1);
    uint8_t colour = replacement;
    uint8_t* at = skin + p.x + static_cast<ptrdiff_t>(width) * p.y;
    auto step = [&](ptrdiff_t off, int dx, int dy) {
      if (at[off] == fill) {
        // Marked when queued, not when processed, so a pixel reached from two sides is queued
        // once.
        at[off] = TRANSPARENT_INDEX;
        ring[static_cast<size_t>(in)] = {p.x + dx, p.y + dy};
        in = (in + 1) & (RING - 1);
      } else if (at[off] != TRANSPARENT_INDEX) {
        colour = at[off];
      }
    };
    // The last neighbour that is neither fill nor marked gives the colour, in the order left,
    // right, up, down. With no such neighbour the pixel becomes 0.
    if (p.x > 0) step(-1, -1, 0);
    if (p.x < width - 1) step(1, 1, 0);
    if (p.y > 0) step(-width, 0, -1);
    if (p.y < height - 1) step(width, 0, 1);
    *at = colour;
  }
}

// Greedy: each triangle still free starts a command, all three start corners are tried as fan and
// as strip, and the longest result is kept. The vertex indices must already be checked against
// stverts.
void Alias_BuildMesh(std::span<const alias_triangle_t> triangles, std::span<const alias_stvert_t> stverts,
                     int skinwidth, int skinheight, alias_mesh_t* out) {
  *out = alias_mesh_t{};
  std::vector<uint8_t> used(triangles.size(), 0);
  std::vector<int> verts, covered, best_verts, best_covered;
  for (size_t i = 0; i < triangles.size(); ++i) {
    if (used[i]) continue;
    int best = 0;
    bool best_strip = false;
    // Fans first, so that a fan wins a tie.
    for (int kind = 0; kind < 2; ++kind)
      for (int startv = 0; startv < 3; ++startv) {
        int len = GrowCommand(triangles, used, static_cast<int>(i), startv, kind == 1, &verts, &covered);
        if (len > best) {
          best = len;
          best_strip = kind == 1;
          best_verts = verts;
          best_covered = covered;
        }
      }
    for (int t : best_covered) used[static_cast<size_t>(t)] = 1;
    const bool back = !triangles[i].facesfront;
    // Each triangle after the first adds one vertex, so a command of 3 triangles has 5: stored as
    // 5 for a strip, -5 for a fan.
    out->counts.push_back(best_strip ? best + 2 : -(best + 2));
    for (int v : best_verts) {
      const alias_stvert_t& st = stverts[static_cast<size_t>(v)];
      float s = static_cast<float>(st.s);
      // Back faces use the right half of the skin. On a skin 200 wide, a seam vertex at s 10 moves
      // to 110, and the half-texel offset gives 110.5 / 200 = 0.5525.
      if (back && st.onseam) s += static_cast<float>(skinwidth / 2);
      out->st.push_back((s + 0.5f) / static_cast<float>(skinwidth));
      out->st.push_back((static_cast<float>(st.t) + 0.5f) / static_cast<float>(skinheight));
      out->order.push_back(v);
    }
  }
}

void Mod_LoadAliasModel(const char* name, std::span<const uint8_t> file, alias_model_t* out) {
  *out = alias_model_t{};
  alias_model_t& m = *out;
  m.name = name;
  m.aliastype = Mod_AliasType(name);
  // Must come before the casts of the size to int below.
  if (file.size() > static_cast<size_t>(INT32_MAX)) Host_Error("model %s is too large", name);
  if (m.aliastype == 1 || m.aliastype == 2) m.crc = CRC_Block(file.data(), static_cast<int>(file.size()));
  m.size = static_cast<int>(file.size() / 11);

  byte_reader_t r(file, 4);
  int version = r.I32();
  if (version != ALIAS_VERSION)
    Host_Error("%s has wrong version number (%i should be %i)\n", name, version, ALIAS_VERSION);
  if (file.size() < ALIAS_HEADER_SIZE) Host_Error("model %s is truncated", name);
  for (float& v : m.scale) v = r.F32();
  for (float& v : m.scale_origin) v = r.F32();
  m.boundingradius = r.F32();
  for (float& v : m.eyeposition) v = r.F32();
  m.numskins = r.I32();
  m.skinwidth = r.I32();
  m.skinheight = r.I32();
  m.numverts = r.I32();
  m.numtris = r.I32();
  m.numframes = r.I32();
  m.synctype = r.I32();
  m.flags = r.I32();
  // Read only to move the reader past the header's last field, to the first skin.
  r.F32();  // size: recomputed above

  if (m.skinheight > MAX_ALIAS_SKIN_HEIGHT)
    Host_Error("model %s has a skin taller than %d", name, MAX_ALIAS_SKIN_HEIGHT);
  if (m.numverts <= 0) Host_Error("model %s has no vertices", name);
  if (m.numverts > MAX_ALIAS_VERTS) Host_Error("model %s has too many vertices", name);
  if (m.numtris <= 0) Host_Error("model %s has no triangles", name);
  if (m.numframes <= 0) Host_Error("Mod_LoadAliasModel: Invalid # of frames: %d\n", m.numframes);
  if (m.numskins < 1 || m.numskins > MAX_ALIAS_SKINS)
    Host_Error("Mod_LoadAliasModel: Invalid # of skins: %d\n", m.numskins);
  if (m.skinwidth <= 0 || m.skinheight <= 0) Host_Error("model %s has a bad skin size", name);
  if (m.numtris > MAX_ALIAS_TRIS) Host_Error("model %s has too many triangles", name);

  ReadSkins(r, &m);

  if (!r.Has(static_cast<int64_t>(m.numverts) * ALIAS_STVERT_SIZE +
             static_cast<int64_t>(m.numtris) * ALIAS_TRIANGLE_SIZE))
    Host_Error("model %s is truncated", name);
  m.stverts.resize(static_cast<size_t>(m.numverts));
  for (alias_stvert_t& st : m.stverts) {
    st.onseam = r.I32();
    st.s = r.I32();
    st.t = r.I32();
  }
  m.triangles.resize(static_cast<size_t>(m.numtris));
  for (alias_triangle_t& t : m.triangles) {
    t.facesfront = r.I32();
    for (int& v : t.vertindex) {
      // Checked once here; the mesh building and the pose copy index by these values without a
      // test.
      v = r.I32();
      if (v < 0 || v >= m.numverts) Host_Error("model %s has a bad vertex index", name);
    }
  }

  std::vector<trivertx_t> raw;
  ReadFrames(r, &m, &raw);

  // The bounds come from the boxes stored in the frames, not from the vertices. There is at least
  // one frame, so the inverted starting values do not survive.
  uint8_t lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
  for (const alias_frame_t& f : m.frames)
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], f.bboxmin.v[k]);
      hi[k] = std::max(hi[k], f.bboxmax.v[k]);
    }
  float extent[3];
  for (int k = 0; k < 3; ++k) {
    m.mins[k] = m.scale[k] * lo[k] + m.scale_origin[k];
    m.maxs[k] = m.scale[k] * hi[k] + m.scale_origin[k];
    extent[k] = std::max(std::fabs(m.mins[k]), std::fabs(m.maxs[k]));
  }
  // The length of the farthest corner's distances per axis, so the sphere around the model's
  // origin encloses the box.
  m.radius = std::sqrt(extent[0] * extent[0] + extent[1] * extent[1] + extent[2] * extent[2]);

  Alias_BuildMesh(m.triangles, m.stverts, m.skinwidth, m.skinheight, &m.mesh);
  const size_t numorder = m.mesh.order.size();
  // A vertex used by several commands is stored once for each use, so a pose here can be longer
  // than numverts.
  m.poses.resize(static_cast<size_t>(m.numposes) * numorder);
  for (size_t p = 0; p < static_cast<size_t>(m.numposes); ++p)
    for (size_t k = 0; k < numorder; ++k)
      m.poses[p * numorder + k] = raw[p * static_cast<size_t>(m.numverts) + static_cast<size_t>(m.mesh.order[k])];
}
