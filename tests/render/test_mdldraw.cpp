// Alias models and sprites as the refresh draws them, on the recording
// drawing interface with the sample tree's models: players' shirt and pants
// colours in their translated skins, the light of a model, frame and pose
// choice with the shadow's pose, sprite groups and orientations, and
// damaged model files loaded through the model table.
#include <gtest/gtest.h>

#include <set>

#include "core/cvar.h"
#include "render/skin.h"
#include "tests/render/world_fixture.h"

namespace {

using render_test::HostErrorOf;

class ModelDraw : public world_test::RecordedTest {
 protected:
  void SetUp() override {
    RecordedTest::SetUp();
    StartRefresh(false);
  }
  static std::array<uint8_t, 3> Colour(int index) {
    return {palette_rgba[index][0], palette_rgba[index][1], palette_rgba[index][2]};
  }
  // The colours of the last upload into a texture.
  std::set<std::array<uint8_t, 3>> UploadColours(int texnum) {
    std::set<std::array<uint8_t, 3>> out;
    const auto uploads = UploadsInto(texnum);
    if (uploads.empty()) return out;
    const gl_recorder::upload_t* u = uploads.back();
    for (int y = 0; y < u->height; ++y)
      for (int x = 0; x < u->width; ++x) {
        auto p = u->At(x, y);
        out.insert({p[0], p[1], p[2]});
      }
    return out;
  }
};

TEST_F(ModelDraw, PlayerColoursTranslateTheSkin) {
  uint8_t table[256];
  Skin_TranslationTable(10, 3, table);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(table[16 + i], 175 - i) << "shirt 10 runs backwards";
    EXPECT_EQ(table[96 + i], 48 + i) << "pants 3 run forwards";
  }
  EXPECT_EQ(table[15], 15);
  EXPECT_EQ(table[32], 32);
  Skin_TranslationTable(20, -4, table);  // clamped to 13 and 0
  EXPECT_EQ(table[16], 223);
  EXPECT_EQ(table[96], 0);

  rmodel_t* model = Ref_LoadModel("progs/player.mdl", true, false);
  ASSERT_EQ(model->aliastype, 1);
  ASSERT_FALSE(model->alias->model.player_skin.empty());
  // The model's own skin holds shirt and pants pixels.
  std::set<int> indices(model->alias->model.player_skin.begin(), model->alias->model.player_skin.end());
  auto holds = [&](int lo) {
    for (int i = lo; i < lo + 16; ++i)
      if (indices.count(i)) return true;
    return false;
  };
  ASSERT_TRUE(holds(16) && holds(96));

  rentity_t e{};
  e.model = model;
  e.colormap = 1;
  e.alpha = 1;
  r_refdef.players[0].topcolor = 10;
  r_refdef.players[0].bottomcolor = 3;
  R_DrawAliasModel(&e);
  const int tex = playertextures + 0;
  ASSERT_EQ(UploadsInto(tex).size(), 1u);
  auto colours = UploadColours(tex);
  auto any_of_row = [&](int lo) {
    for (int i = lo; i < lo + 16; ++i)
      if (colours.count(Colour(i))) return true;
    return false;
  };
  EXPECT_TRUE(any_of_row(160)) << "shirt in row 10";
  EXPECT_TRUE(any_of_row(48)) << "pants in row 3";
  EXPECT_FALSE(any_of_row(16)) << "no shirt left in the skin's own colours";
  EXPECT_FALSE(any_of_row(96));
  ASSERT_FALSE(rec.primitives.empty());
  EXPECT_EQ(static_cast<int>(rec.primitives.back().texture), tex) << "drawn with the translated skin";

  // Unchanged colours: no new upload; a new shirt colour: one.
  R_DrawAliasModel(&e);
  EXPECT_EQ(UploadsInto(tex).size(), 1u);
  r_refdef.players[0].topcolor = 4;
  R_DrawAliasModel(&e);
  EXPECT_EQ(UploadsInto(tex).size(), 2u);
  colours = UploadColours(tex);
  EXPECT_TRUE(any_of_row(64));
  EXPECT_FALSE(any_of_row(160));
  // With gl_nocolors the model's own skin is drawn.
  Cvar_Set(&gl_nocolors, "1");
  R_DrawAliasModel(&e);
  EXPECT_EQ(static_cast<int>(rec.primitives.back().texture), model->alias->gl_texturenum[0][0]);
}

TEST_F(ModelDraw, LightOfAModel) {
  const vec3_t white = {200, 200, 200};
  alias_lighting_t l = R_AliasShade(200, white, 0, false, false);
  EXPECT_FLOAT_EQ(l.shadelight[0], 128);
  EXPECT_FLOAT_EQ(l.ambient[0], 64) << "capped at 192 together";
  const vec3_t red = {255, 0, 0};
  l = R_AliasShade(100, red, 0, false, false);
  EXPECT_FLOAT_EQ(l.shadelight[0], 177.5f);  // (255 / 2 + 50) x 100 / 100
  EXPECT_FLOAT_EQ(l.shadelight[1], 50);
  EXPECT_FLOAT_EQ(l.ambient[2], 50 * 92.0f / 100) << "ambient 192 - 100";
  // Dynamic light adds to the directional part only, up to 128.
  l = R_AliasShade(40, white, 500, false, false);
  EXPECT_FLOAT_EQ(l.shadelight[0], 128 * 120.0f / 40);
  EXPECT_FLOAT_EQ(l.ambient[0], 40 * 120.0f / 40);
  // The darkness floors of the weapon and of players.
  const vec3_t black = {0, 0, 0};
  l = R_AliasShade(0, black, 0, true, false);
  EXPECT_FLOAT_EQ(l.shadelight[0], 24);
  EXPECT_FLOAT_EQ(l.ambient[0], 24);
  l = R_AliasShade(0, black, 0, false, true);
  EXPECT_FLOAT_EQ(l.ambient[1], 8);

  // Full-bright kinds by name and by permission.
  rentity_t e{};
  e.model = Ref_LoadModel("progs/bolt2.mdl", true, false);
  Cvar_Set(&gl_shaftlight, "0.5");
  l = R_AliasLighting(&e, e.model);
  EXPECT_TRUE(l.fullbright);
  EXPECT_FLOAT_EQ(l.shadelight[0], 135);
  e.model = Ref_LoadModel("progs/player.mdl", true, false);
  r_refdef.allow_fbskins = true;
  l = R_AliasLighting(&e, e.model);
  EXPECT_TRUE(l.fullbright);
  EXPECT_FLOAT_EQ(l.ambient[0], 128);
  r_refdef.allow_fbskins = false;
  EXPECT_FALSE(R_AliasLighting(&e, e.model).fullbright);
}

TEST_F(ModelDraw, FramesPosesAndTheShadowsPose) {
  alias_model_t m;
  m.numframes = 3;
  m.frames.resize(3);
  m.frames[0].firstpose = 0;
  m.frames[0].numposes = 1;
  m.frames[1].firstpose = 1;
  m.frames[1].numposes = 3;
  m.frames[1].interval = 0.1f;
  m.frames[2].firstpose = 4;
  m.frames[2].numposes = 1;
  r_refdef.time = 0.25;
  alias_frame_choice_t c = R_AliasSetupFrame(m, 1, 2, 0.5f);
  EXPECT_EQ(c.pose, 1 + 2);
  EXPECT_EQ(c.oldpose, 4);
  EXPECT_EQ(c.shadowpose, 4) << "at 0.5 the old pose";
  c = R_AliasSetupFrame(m, 1, 2, 0.49f);
  EXPECT_EQ(c.shadowpose, c.pose);
  r_refdef.time = 0.35;
  EXPECT_EQ(R_AliasSetupFrame(m, 1, 1, 0).pose, 1) << "the group comes round";
  c = R_AliasSetupFrame(m, 1, 2, 7);
  EXPECT_EQ(c.blend, 1);
  testsupport::ClearPrints();
  c = R_AliasSetupFrame(m, 9, 2, 0.5f);
  EXPECT_EQ(c.pose, 0);
  EXPECT_FLOAT_EQ(c.blend, 0.5f);
  EXPECT_NE(testsupport::Prints().find("R_AliasSetupFrame: no such frame 9\n"), std::string::npos);
  c = R_AliasSetupFrame(m, 2, -1, 0.7f);
  EXPECT_EQ(c.oldpose, 0);
  EXPECT_EQ(c.blend, 0) << "a bad old frame is not blended";

  // A bad skin number draws skin 0.
  rentity_t e{};
  e.model = Ref_LoadModel("progs/armor.mdl", true, false);
  e.skinnum = 40;
  testsupport::ClearPrints();
  R_DrawAliasModel(&e);
  EXPECT_NE(testsupport::Prints().find("R_DrawAliasModel: no such skin # 40\n"), std::string::npos);
  EXPECT_EQ(static_cast<int>(rec.primitives.back().texture), e.model->alias->gl_texturenum[0][0]);
}

TEST_F(ModelDraw, SpriteGroupsAndOrientations) {
  const std::vector<float> intervals = {0.1f, 0.2f, 0.3f};
  EXPECT_EQ(R_SpriteGroupMember(intervals, 0.45), 1);
  EXPECT_EQ(R_SpriteGroupMember(intervals, 0.05), 0);
  EXPECT_EQ(R_SpriteGroupMember(intervals, 0.29), 2);
  EXPECT_EQ(R_SpriteGroupMember(intervals, 3.05), 0);

  rmodel_t* model = Ref_LoadModel("progs/s_explod.spr", true, false);
  ASSERT_EQ(model->type, MODEL_SPRITE);
  sprite_t& sp = model->sprite->sprite;
  const sprite_frame_t& f = sp.frames[0].frame;
  rentity_t e{};
  e.model = model;
  VectorSet(e.origin, 100, 50, 20);
  VectorSet(r_refdef.vieworg, 0, 0, 20);
  VectorSet(rs.vright, 0, -0.6f, -0.8f);
  VectorSet(rs.vup, 0, 0.8f, -0.6f);
  struct case_t {
    int type;
    vec3_t up, right;
  } cases[] = {
      {SPR_VP_PARALLEL, {0, 0.8f, -0.6f}, {0, -0.6f, -0.8f}},
      {SPR_VP_PARALLEL_ORIENTED, {0, 0.8f, -0.6f}, {0, -0.6f, -0.8f}},
      {SPR_VP_PARALLEL_UPRIGHT, {0, 0, 1}, {0, -0.6f, -0.8f}},
      // Facing the eye: right is across the line of sight.
      {SPR_FACING_UPRIGHT, {0, 0, 1}, {0.447214f, -0.894427f, 0}},
      // The entity's own axes (no angles: up is +z, right is -y).
      {SPR_ORIENTED, {0, 0, 1}, {0, -1, 0}},
  };
  for (const case_t& c : cases) {
    sp.type = c.type;
    rec.primitives.clear();
    R_DrawSprite(&e);
    ASSERT_EQ(rec.primitives.size(), 1u) << c.type;
    const auto& q = rec.primitives[0];
    EXPECT_EQ(q.mode, GL_QUADS);
    EXPECT_EQ(static_cast<int>(q.texture), model->sprite->texnums[0][0]);
    ASSERT_EQ(q.vertices.size(), 4u);
    const float along[4][2] = {{f.down, f.left}, {f.up, f.left}, {f.up, f.right}, {f.down, f.right}};
    const float st[4][2] = {{0, 1}, {0, 0}, {1, 0}, {1, 1}};
    for (int i = 0; i < 4; ++i) {
      const auto& v = q.vertices[static_cast<size_t>(i)];
      const float p[3] = {v.x, v.y, v.z};
      for (int j = 0; j < 3; ++j)
        EXPECT_NEAR(p[j], e.origin[j] + along[i][0] * c.up[j] + along[i][1] * c.right[j], 1e-3) << c.type << " " << i;
      EXPECT_EQ(v.s, st[i][0]);
      EXPECT_EQ(v.t, st[i][1]);
    }
  }
  // A frame past the last draws frame 0.
  e.frame = 99;
  testsupport::ClearPrints();
  R_DrawSprite(&e);
  EXPECT_NE(testsupport::Prints().find("R_DrawSprite: no such frame 99\n"), std::string::npos);
}

TEST_F(ModelDraw, DamagedModelFilesStopTheLoadAndLeaveTheRecordToLoadAgain) {
  std::vector<uint8_t> mdl, spr;
  ASSERT_TRUE(R_LoadFileBytes("progs/armor.mdl", &mdl));
  ASSERT_TRUE(R_LoadFileBytes("progs/s_explod.spr", &spr));
  StartOn(dir_.path());
  Ref_Init();
  auto put = [&](const std::string& name, const std::vector<uint8_t>& b) { Put(name, b); };
  std::vector<uint8_t> cut = mdl;
  cut.resize(mdl.size() / 2);
  put("progs/cut.mdl", cut);
  std::vector<uint8_t> v2 = spr;
  v2[4] = 2;
  put("progs/v2.spr", v2);
  EXPECT_EQ(HostErrorOf([] { Ref_LoadModel("progs/cut.mdl", true, false); }), "model progs/cut.mdl is truncated");
  EXPECT_TRUE(Mod_ForName("progs/cut.mdl")->needload);
  EXPECT_EQ(HostErrorOf([] { Ref_LoadModel("progs/v2.spr", true, false); }),
            "progs/v2.spr has wrong version number (2 should be 1)");
  EXPECT_TRUE(Mod_ForName("progs/v2.spr")->needload);
  put("progs/cut.mdl", mdl);
  EXPECT_EQ(HostErrorOf([] { Ref_LoadModel("progs/cut.mdl", true, false); }), "");
  EXPECT_EQ(Mod_ForName("progs/cut.mdl")->type, MODEL_ALIAS);
}

}  // namespace
