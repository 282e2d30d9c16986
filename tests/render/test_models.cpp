// Alias models and sprites: the loaders' checks and messages on damaged
// files, and what a good file becomes (skins ready for upload, strips and
// fans, poses in drawing order, sprite frames).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>

#include "core/checksum.h"
#include "render/alias.h"
#include "render/sprite.h"
#include "tests/render/render_fixture.h"

namespace {

using render_test::bytes_t;
using render_test::HostErrorOf;

struct mdl_header_t {
  int version = 6, numskins = 1, skinwidth = 4, skinheight = 4, numverts = 3, numtris = 1, numframes = 1, flags = 0;
};

bytes_t Header(const mdl_header_t& h) {
  bytes_t b;
  b.Str("KAPO", 4).I32(h.version);
  for (float v : {0.5f, 0.5f, 0.5f, -8.0f, -8.0f, -8.0f, 16.0f, 0.0f, 0.0f, 22.0f}) b.F32(v);
  b.I32(h.numskins).I32(h.skinwidth).I32(h.skinheight).I32(h.numverts).I32(h.numtris).I32(h.numframes);
  b.I32(0).I32(h.flags).F32(0);
  return b;
}

// A single skin of w x h (none at all for a size that is not positive).
void Skin(bytes_t& b, int w, int h, uint8_t v) { b.I32(0).Fill(static_cast<size_t>(std::max(0, w * h)), v); }

void Stverts(bytes_t& b, int n) {
  for (int i = 0; i < n; ++i) b.I32(i == 1).I32(i).I32(i * 2);
}

std::vector<uint8_t> Cut(std::vector<uint8_t> v, size_t n) {
  v.resize(n);
  return v;
}

// One pose: boxes, name, vertices (v[0] = lo + index, normal = index).
void Pose(bytes_t& b, int numverts, const std::string& name, uint8_t lo = 0, uint8_t hi = 32) {
  b.U8(lo).U8(lo).U8(lo).U8(0).U8(hi).U8(hi).U8(hi).U8(0).Str(name, 16);
  for (int v = 0; v < numverts; ++v) b.U8(lo + v).U8(hi - v).U8(lo).U8(v);
}

void Frame(bytes_t& b, int numverts, const std::string& name, uint8_t lo = 0, uint8_t hi = 32) {
  b.I32(0);
  Pose(b, numverts, name, lo, hi);
}

// A one-triangle model of 4 x 4 skin: the pieces in order.
bytes_t Triangle(const mdl_header_t& h = {}) {
  bytes_t b = Header(h);
  Skin(b, h.skinwidth, h.skinheight, 9);
  Stverts(b, 3);
  b.I32(1).I32(0).I32(1).I32(2);
  Frame(b, 3, "still");
  return b;
}

std::string LoadError(const std::vector<uint8_t>& file, const char* name = "x.mdl") {
  alias_model_t m;
  return HostErrorOf([&] { Mod_LoadAliasModel(name, file, &m); });
}

class AliasModels : public render_test::RenderTest {};

TEST_F(AliasModels, DamagedFilesEndTheGameWithTheirMessages) {
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    std::string message;
  };
  auto with = [](auto change) {
    mdl_header_t h;
    change(h);
    return Triangle(h).b;
  };
  std::vector<Case> cases = {
      {"wrong version", with([](mdl_header_t& h) { h.version = 5; }), "x.mdl has wrong version number (5 should be 6)\n"},
      {"header cut short", Cut(Triangle().b, 60), "model x.mdl is truncated"},
      {"skin too tall", with([](mdl_header_t& h) { h.skinheight = 481; }), "model x.mdl has a skin taller than 480"},
      {"no vertices", with([](mdl_header_t& h) { h.numverts = 0; }), "model x.mdl has no vertices"},
      {"2049 vertices", with([](mdl_header_t& h) { h.numverts = 2049; }), "model x.mdl has too many vertices"},
      {"no triangles", with([](mdl_header_t& h) { h.numtris = 0; }), "model x.mdl has no triangles"},
      {"no frames", with([](mdl_header_t& h) { h.numframes = 0; }), "Mod_LoadAliasModel: Invalid # of frames: 0\n"},
      {"33 skins", with([](mdl_header_t& h) { h.numskins = 33; }), "Mod_LoadAliasModel: Invalid # of skins: 33\n"},
      {"no skins", with([](mdl_header_t& h) { h.numskins = 0; }), "Mod_LoadAliasModel: Invalid # of skins: 0\n"},
      {"zero skin width", with([](mdl_header_t& h) { h.skinwidth = 0; }), "model x.mdl has a bad skin size"},
      {"negative skin height", with([](mdl_header_t& h) { h.skinheight = -4; }), "model x.mdl has a bad skin size"},
      {"too many triangles", with([](mdl_header_t& h) { h.numtris = MAX_ALIAS_TRIS + 1; }),
       "model x.mdl has too many triangles"},
      {"more vertices than the file holds", with([](mdl_header_t& h) { h.numverts = 100; }), "model x.mdl is truncated"},
      {"more triangles than the file holds", with([](mdl_header_t& h) { h.numtris = 50; }), "model x.mdl is truncated"},
      {"more frames than the file holds", with([](mdl_header_t& h) { h.numframes = 2; }), "model x.mdl is truncated"},
  };
  // A skin far larger than the file.
  mdl_header_t huge;
  huge.skinwidth = 1 << 30;
  bytes_t hb = Header(huge);
  Skin(hb, 4, 4, 9);
  cases.push_back({"huge skin", hb.b, "model x.mdl is truncated"});
  // A vertex index outside the vertices, either way.
  for (int bad : {3, -1}) {
    bytes_t b = Triangle();
    b.Set32(Header({}).b.size() + 4 + 16 + 36 + 8, bad);
    cases.push_back({"bad vertex index", b.b, "model x.mdl has a bad vertex index"});
  }
  // Groups: a skin group and a frame group of no members, of more members
  // than the file holds, and a frame group with an interval that is not
  // above 0.
  for (int64_t count : {0LL, 1LL << 30, -5LL}) {
    bytes_t b = Header({});
    b.I32(1).I32(count).F32(0.1f);
    cases.push_back({"skin group count", b.b, "model x.mdl has a bad skin group"});
    bytes_t f = Header({});
    Skin(f, 4, 4, 9);
    Stverts(f, 3);
    f.I32(1).I32(0).I32(1).I32(2).I32(1).I32(count).Fill(8, 0).F32(0.1f);
    cases.push_back({"frame group count", f.b, "model x.mdl has a bad frame group"});
  }
  for (float interval : {0.0f, -0.1f, std::numeric_limits<float>::quiet_NaN()}) {
    bytes_t f = Header({});
    Skin(f, 4, 4, 9);
    Stverts(f, 3);
    f.I32(1).I32(0).I32(1).I32(2).I32(1).I32(2).Fill(8, 0).F32(0.1f).F32(interval);
    Pose(f, 3, "a");
    Pose(f, 3, "b");
    cases.push_back({"frame interval", f.b, "Mod_LoadAliasGroup: interval<=0"});
  }
  for (const Case& c : cases) EXPECT_EQ(LoadError(c.file), c.message) << c.what;
}

TEST_F(AliasModels, SkinsAreReadyForUpload) {
  // Skin 0: one image with a full-bright pixel; skin 1: a group of three.
  mdl_header_t h;
  h.numskins = 2;
  bytes_t b = Header(h);
  b.I32(0).Fill(15, 9).U8(230);
  b.I32(1).I32(3).F32(0.1f).F32(0.2f).F32(0.3f);
  for (int j = 0; j < 3; ++j) b.U8(0).Fill(15, static_cast<uint8_t>(40 + j));
  Stverts(b, 3);
  b.I32(1).I32(0).I32(1).I32(2);
  Frame(b, 3, "still");
  alias_model_t m;
  Mod_LoadAliasModel("progs/x.mdl", b.b, &m);
  ASSERT_EQ(m.skins.size(), 2u);
  ASSERT_EQ(m.skins[0].images.size(), 1u);
  EXPECT_EQ(m.skins[0].images[0].identifier, "progs/x.mdl_0");
  EXPECT_EQ(m.skins[0].images[0].flags, TEX_MIPMAP | TEX_MODEL);
  EXPECT_TRUE(m.skins[0].fullbright[0]);
  ASSERT_EQ(m.skins[1].images.size(), 3u);
  EXPECT_EQ(m.skins[1].images[2].identifier, "progs/x.mdl_1_2");
  EXPECT_FALSE(m.skins[1].fullbright[1]);
  // Three members animate steps 0, 1, 2, then 0 again.
  EXPECT_EQ(std::vector<int>(m.skins[1].steps, m.skins[1].steps + 4), (std::vector<int>{0, 1, 2, 0}));
  EXPECT_EQ(m.skins[1].images[1].pixels[5], 41);
  EXPECT_TRUE(m.player_skin.empty());  // not the player model
  EXPECT_EQ(m.aliastype, 0);
}

TEST_F(AliasModels, ThePlayerModelKeepsItsSkinForTranslation) {
  struct Case {
    int w, h;
    bool kept;
  };
  for (const Case& c : {Case{296, 194, true}, Case{200, 100, false}, Case{320, 200, true}, Case{296, 192, false}}) {
    mdl_header_t h;
    h.skinwidth = c.w;
    h.skinheight = c.h;
    std::vector<uint8_t> file = Triangle(h).b;
    alias_model_t m;
    Mod_LoadAliasModel("progs/player.mdl", file, &m);
    EXPECT_EQ(m.aliastype, 1);
    EXPECT_EQ(m.crc, CRC_Block(file.data(), static_cast<int>(file.size())));
    EXPECT_EQ(!m.player_skin.empty(), c.kept) << c.w << "x" << c.h;
  }
  alias_model_t eyes;
  std::vector<uint8_t> file = Triangle().b;
  Mod_LoadAliasModel("progs/eyes.mdl", file, &eyes);
  EXPECT_EQ(eyes.aliastype, 2);
  EXPECT_EQ(eyes.crc, CRC_Block(file.data(), static_cast<int>(file.size())));
  EXPECT_EQ(Mod_AliasType("progs/bolt2.mdl"), 5);
  EXPECT_EQ(Mod_AliasType("progs/bolt3.mdl"), 4);
  EXPECT_EQ(Mod_AliasType("progs/flame2.mdl"), 3);
  EXPECT_EQ(Mod_AliasType("progs/Player.mdl"), 0);
}

TEST_F(AliasModels, FramesGroupsAndTheModelBox) {
  mdl_header_t h;
  h.numframes = 2;
  bytes_t b = Header(h);
  Skin(b, 4, 4, 9);
  Stverts(b, 3);
  b.I32(1).I32(0).I32(1).I32(2);
  Frame(b, 3, "single", 4, 20);
  b.I32(1).I32(2).U8(2).U8(2).U8(2).U8(0).U8(40).U8(40).U8(40).U8(0).F32(0.25f).F32(0.5f);
  Pose(b, 3, "first", 2, 40);
  Pose(b, 3, "second", 2, 40);
  alias_model_t m;
  Mod_LoadAliasModel("x.mdl", b.b, &m);
  ASSERT_EQ(m.frames.size(), 2u);
  EXPECT_EQ(m.numposes, 3);
  EXPECT_STREQ(m.frames[0].name, "single");
  EXPECT_EQ(m.frames[1].firstpose, 1);
  EXPECT_EQ(m.frames[1].numposes, 2);
  EXPECT_FLOAT_EQ(m.frames[1].interval, 0.25f);
  EXPECT_STREQ(m.frames[1].name, "first");
  // Box: scale 0.5 from -8 over the bytes 2 .. 40.
  EXPECT_FLOAT_EQ(m.mins[0], -7);
  EXPECT_FLOAT_EQ(m.maxs[2], 12);
  EXPECT_FLOAT_EQ(m.radius, std::sqrt(3.0f * 144));
  // Poses in order-list order: every order entry's vertex, pose by pose.
  const size_t n = m.mesh.order.size();
  ASSERT_EQ(m.poses.size(), 3 * n);
  for (size_t k = 0; k < n; ++k) EXPECT_EQ(m.poses[2 * n + k].lightnormalindex, m.mesh.order[k]);
  EXPECT_EQ(m.poses[0].v[0], 4 + m.mesh.order[0]);
}

// The triangles a command list draws, each as its vertices turned so that
// the smallest comes first (winding kept).
std::multiset<std::array<int, 3>> DrawnTriangles(const alias_mesh_t& mesh) {
  std::multiset<std::array<int, 3>> out;
  size_t at = 0;
  auto canon = [](std::array<int, 3> t) {
    while (t[0] > t[1] || t[0] > t[2]) std::rotate(t.begin(), t.begin() + 1, t.end());
    return t;
  };
  for (int count : mesh.counts) {
    const int n = std::abs(count);
    const int* v = &mesh.order[at];
    for (int i = 2; i < n; ++i) {
      std::array<int, 3> t;
      if (count < 0) t = {v[0], v[i - 1], v[i]};
      else if (i % 2 == 0) t = {v[i - 2], v[i - 1], v[i]};
      else t = {v[i - 1], v[i - 2], v[i]};
      out.insert(canon(t));
    }
    at += static_cast<size_t>(n);
  }
  return out;
}

TEST(AliasMesh, StripsAndFansDrawEveryTriangleOnceInItsWinding) {
  // A closed box: 8 corners, two triangles per side, all wound alike.
  const int quads[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
  std::vector<alias_triangle_t> tris;
  for (const auto& q : quads) {
    tris.push_back({1, {q[0], q[1], q[2]}});
    tris.push_back({1, {q[0], q[2], q[3]}});
  }
  // And a run of triangles that only a strip covers: 0-1-2, 2-1-3, 2-3-4 ...
  for (int i = 0; i < 6; ++i)
    tris.push_back(i % 2 == 0 ? alias_triangle_t{1, {8 + i, 9 + i, 10 + i}} : alias_triangle_t{1, {9 + i, 8 + i, 10 + i}});
  std::vector<alias_stvert_t> st(16);
  alias_mesh_t mesh;
  Alias_BuildMesh(tris, st, 8, 8, &mesh);
  std::multiset<std::array<int, 3>> want;
  for (const alias_triangle_t& t : tris) {
    std::array<int, 3> a = {t.vertindex[0], t.vertindex[1], t.vertindex[2]};
    while (a[0] > a[1] || a[0] > a[2]) std::rotate(a.begin(), a.begin() + 1, a.end());
    want.insert(a);
  }
  EXPECT_EQ(DrawnTriangles(mesh), want);
  EXPECT_EQ(mesh.st.size(), 2 * mesh.order.size());
  EXPECT_LT(mesh.counts.size(), tris.size());  // triangles were joined
  // The run became one strip of all six.
  EXPECT_NE(std::find(mesh.counts.begin(), mesh.counts.end(), 8), mesh.counts.end());
}

TEST(AliasMesh, TextureCoordinatesAndTheSeam) {
  // One back-facing triangle whose vertex 1 lies on the seam: its s moves
  // by half the skin width.
  std::vector<alias_triangle_t> tris = {{0, {0, 1, 2}}};
  std::vector<alias_stvert_t> st = {{0, 0, 0}, {1, 2, 3}, {0, 5, 7}};
  alias_mesh_t mesh;
  Alias_BuildMesh(tris, st, 16, 8, &mesh);
  ASSERT_EQ(mesh.counts, std::vector<int>{-3});  // a single triangle: the fan wins the tie
  for (size_t k = 0; k < mesh.order.size(); ++k) {
    const alias_stvert_t& v = st[static_cast<size_t>(mesh.order[k])];
    float s = (v.s + (v.onseam ? 8 : 0) + 0.5f) / 16, t = (v.t + 0.5f) / 8;
    EXPECT_FLOAT_EQ(mesh.st[2 * k], s);
    EXPECT_FLOAT_EQ(mesh.st[2 * k + 1], t);
  }
}

TEST(AliasSkin, BackgroundFill) {
  // The background (5) around the top-left takes the colour next to it;
  // the pixels of another colour stay.
  std::vector<uint8_t> skin = {5, 5, 5, 5,  //
                               5, 7, 7, 5,  //
                               5, 7, 7, 5,  //
                               5, 5, 5, 3};
  Skin_FillBackground(skin.data(), 4, 4);
  for (uint8_t p : skin) EXPECT_TRUE(p == 7 || p == 3 || p == 0) << int(p);
  EXPECT_EQ(skin[5], 7);
  EXPECT_EQ(skin[15], 3);
  EXPECT_EQ(skin[0], 0);   // no neighbour of another colour
  EXPECT_EQ(skin[1], 7);   // the 7 below it
  EXPECT_EQ(skin[11], 3);  // neighbours left, right, up, down: the last other colour is the 3 below
  EXPECT_EQ(skin[14], 7);  // ... and here the 7 above, after the 3 to its right
  // Backgrounds of 0 and 255 are left alone.
  for (uint8_t bg : {uint8_t{0}, uint8_t{255}}) {
    std::vector<uint8_t> s = {bg, bg, 7, bg};
    Skin_FillBackground(s.data(), 2, 2);
    EXPECT_EQ(s, (std::vector<uint8_t>{bg, bg, 7, bg}));
  }
}

// ---------------------------------------------------------------- sprites

bytes_t SpriteHeader(int version, int numframes, int w = 8, int h = 5) {
  bytes_t b;
  return b.Str("KASP", 4).I32(version).I32(SPR_VP_PARALLEL).F32(4).I32(w).I32(h).I32(numframes).F32(0).I32(0);
}

void SpriteImage(bytes_t& b, int w, int h, uint8_t v) { b.I32(-w / 2).I32(h / 2).I32(w).I32(h).Fill(static_cast<size_t>(w * h), v); }

class Sprites : public render_test::RenderTest {};

TEST_F(Sprites, FramesAndGroups) {
  bytes_t b = SpriteHeader(1, 2, 5, 7);
  b.I32(0);
  SpriteImage(b, 4, 6, 1);
  b.I32(1).I32(2).F32(0.1f).F32(0.3f);
  SpriteImage(b, 5, 7, 2);
  SpriteImage(b, 2, 2, 3);
  sprite_t s;
  Mod_LoadSpriteModel("progs/s.spr", b.b, &s);
  ASSERT_EQ(s.frames.size(), 2u);
  const sprite_frame_t& f = s.frames[0].frame;
  EXPECT_EQ(f.image.identifier, "progs/s.spr_0");
  EXPECT_EQ(f.image.flags, TEX_MIPMAP | TEX_ALPHA | TEX_SPRITE);
  EXPECT_FLOAT_EQ(f.left, -2);
  EXPECT_FLOAT_EQ(f.right, 2);
  EXPECT_FLOAT_EQ(f.up, 3);
  EXPECT_FLOAT_EQ(f.down, -3);
  ASSERT_EQ(s.frames[1].group.frames.size(), 2u);
  EXPECT_EQ(s.frames[1].group.frames[1].image.identifier, "progs/s.spr_101");
  EXPECT_FLOAT_EQ(s.frames[1].group.intervals[1], 0.3f);
  // The box from the largest size, halves toward zero: 5 x 7 gives 2 and 3.
  EXPECT_FLOAT_EQ(s.mins[0], -2);
  EXPECT_FLOAT_EQ(s.maxs[1], 2);
  EXPECT_FLOAT_EQ(s.mins[2], -3);
}

TEST_F(Sprites, DamagedFilesEndTheGameWithTheirMessages) {
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    std::string message;
  };
  std::vector<Case> cases = {
      {"wrong version", SpriteHeader(2, 1).b, "s.spr has wrong version number (2 should be 1)"},
      {"no frames", SpriteHeader(1, 0).b, "Mod_LoadSpriteModel: Invalid # of frames: 0\n"},
      {"header cut short", Cut(SpriteHeader(1, 1).b, 20), "sprite s.spr is truncated"},
      {"a frame missing", SpriteHeader(1, 1).b, "sprite s.spr is truncated"},
  };
  for (auto [w, h] : {std::pair{0, 4}, std::pair{4, -1}, std::pair{4000, 4000}}) {
    bytes_t b = SpriteHeader(1, 1);
    b.I32(0).I32(0).I32(0).I32(w).I32(h).Fill(16, 1);
    cases.push_back({"frame size", b.b, "sprite s.spr has a bad frame size"});
  }
  for (int count : {0, -1, 1 << 28}) {
    bytes_t b = SpriteHeader(1, 1);
    b.I32(1).I32(count).F32(0.1f);
    cases.push_back({"group count", b.b, "sprite s.spr has a bad frame group"});
  }
  for (float interval : {0.0f, -1.0f}) {
    bytes_t b = SpriteHeader(1, 1);
    b.I32(1).I32(1).F32(interval);
    SpriteImage(b, 2, 2, 1);
    cases.push_back({"interval", b.b, "Mod_LoadSpriteGroup: interval<=0"});
  }
  for (const Case& c : cases) {
    sprite_t s;
    EXPECT_EQ(HostErrorOf([&] { Mod_LoadSpriteModel("s.spr", c.file, &s); }), c.message) << c.what;
  }
}

}  // namespace
