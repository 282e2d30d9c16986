// The refresh frame on the recording drawing interface with the arena:
// the order of what it draws (entities by kind, light glows, particles),
// the glows' rules, particles, and the frame's refusals and options.
#include <gtest/gtest.h>

#include <regex>

#include "core/cvar.h"
#include "tests/render/world_fixture.h"

namespace {

using world_test::BuildSample;

class Refresh : public world_test::RecordedTest {
 protected:
  void SetUp() override {
    RecordedTest::SetUp();
    StartRefresh(false);
    // The recorder keeps one texturing switch for all units: the path that
    // never enables the second unit keeps it honest.
    Cvar_Set(&gl_texsort, "1");
    StartLevel("maps/arena.bsp", BuildSample("arena"));
    SetView(128, 320, 46, 0);
    r_refdef.x = r_refdef.y = 0;
  }
  rentity_t Entity(const char* model, float x, float y, float z) {
    rentity_t e{};
    e.model = Ref_LoadModel(model, true, false);
    VectorSet(e.origin, x, y, z);
    e.alpha = 1;
    return e;
  }
  // Index of the first primitive drawn with a texture, or -1.
  int First(int texnum) const {
    for (size_t i = 0; i < rec.primitives.size(); ++i)
      if (static_cast<int>(rec.primitives[i].texture) == texnum && rec.primitives[i].textured) return static_cast<int>(i);
    return -1;
  }
};

TEST_F(Refresh, EntitiesByKindThenGlowsThenParticles) {
  Ref_ClearLists();
  rentity_t sprite = Entity("progs/s_explod.spr", 300, 250, 60);
  rentity_t ghost = Entity("progs/armor.mdl", 300, 300, 24);
  ghost.flags = RF_TRANSLUCENT;
  ghost.alpha = 0.5f;
  rentity_t armor = Entity("progs/armor.mdl", 300, 340, 24);
  armor.skinnum = 1;
  Ref_AddEntity(sprite);
  Ref_AddEntity(ghost);
  Ref_AddEntity(armor);
  const rparticle_t particles[3] = {{{200, 320, 40}, 73, 1}, {{210, 320, 40}, 74, 0.5f}, {{220, 330, 40}, 75, 0}};
  r_refdef.particles = particles;
  r_refdef.num_particles = 3;
  rdlight_t glow{};
  VectorSet(glow.origin, 250, 320, 60);
  glow.radius = 200;
  glow.key = 5;
  Ref_AddLight(glow);
  glow.colour = 6;  // never a glow
  Ref_AddLight(glow);
  glow.colour = 2;
  glow.key = r_refdef.viewentity + 1;  // the player's own
  Ref_AddLight(glow);
  Cvar_Set(&gl_flashblend, "1");
  rec.primitives.clear();
  R_RenderView();

  const ralias_t* a = armor.model->alias.get();
  ASSERT_GE(a->model.numskins, 2);
  const int opaque = First(a->gl_texturenum[1][0]);
  const int translucent = First(a->gl_texturenum[0][0]);
  const int sprite_at = First(sprite.model->sprite->texnums[0][0]);
  ASSERT_GE(opaque, 0);
  ASSERT_GE(translucent, 0);
  ASSERT_GE(sprite_at, 0);
  EXPECT_LT(opaque, sprite_at) << "alias models first";
  EXPECT_LT(sprite_at, translucent) << "translucent ones after the sprites";
  EXPECT_TRUE(rec.primitives[static_cast<size_t>(sprite_at)].alpha_test);
  EXPECT_TRUE(rec.primitives[static_cast<size_t>(translucent)].blend);
  EXPECT_FALSE(rec.primitives[static_cast<size_t>(opaque)].blend);

  // One glow: a fan of its centre and 17 rim points, after the entities.
  int fans = 0, glow_at = -1;
  for (size_t i = 0; i < rec.primitives.size(); ++i) {
    const auto& p = rec.primitives[i];
    if (p.mode != GL_TRIANGLE_FAN || p.textured) continue;
    ++fans;
    glow_at = static_cast<int>(i);
    ASSERT_EQ(p.vertices.size(), 18u);
    EXPECT_TRUE(p.blend);
    // The centre towards the eye by the glow's radius, the rim around the light.
    vec3_t v = {250 - 128, 0, 60 - 46};
    const float r = 200 * 0.35f;
    VectorNormalize(v);
    EXPECT_NEAR(p.vertices[0].x, 250 - r * v[0], 1e-3);
    EXPECT_NEAR(p.vertices[0].z, 60 - r * v[2], 1e-3);
    for (size_t k = 1; k < 18; ++k) {
      const vec3_t d = {p.vertices[k].x - 250, p.vertices[k].y - 320, p.vertices[k].z - 60};
      EXPECT_NEAR(VectorLength(d), r, 1e-3);
      EXPECT_NEAR(DotProduct(d, v), 0, 1e-3);
    }
  }
  EXPECT_EQ(fans, 1);
  EXPECT_GT(glow_at, translucent);
  // Particles last, in one batch of triangles in their colours.
  const auto& tris = rec.primitives.back();
  EXPECT_EQ(tris.mode, GL_TRIANGLES);
  EXPECT_EQ(static_cast<int>(tris.texture), particle_texnum);
  ASSERT_EQ(tris.vertices.size(), 9u);
  EXPECT_EQ(tris.vertices[0].x, 200);
  EXPECT_EQ(tris.vertices[1].s, 0.9f);
  EXPECT_EQ(tris.vertices[2].t, 0.9f);
  // With glows on, no surface takes dynamic light this frame.
  EXPECT_EQ(rs.light_stamp, rs.frame_stamp + 1);
}

TEST_F(Refresh, FrameOptionsAndRefusals) {
  Cvar_Set(&r_norefresh, "1");
  rec.primitives.clear();
  R_RenderView();
  EXPECT_TRUE(rec.primitives.empty());
  Cvar_Set(&r_norefresh, "0");

  Cvar_Set(&r_speeds, "1");
  testsupport::ClearPrints();
  R_RenderView();
  EXPECT_TRUE(std::regex_search(testsupport::Prints(), std::regex(R"(^ *\d+ ms +\d+ wpoly +\d+ epoly\n)")))
      << testsupport::Prints();
  EXPECT_GT(rs.c_brush_polys, 0);
  Cvar_Set(&r_speeds, "0");

  // No entities drawn when switched off.
  Ref_ClearLists();
  Ref_AddEntity(Entity("progs/armor.mdl", 300, 340, 24));
  Cvar_Set(&r_drawentities, "0");
  rs.c_alias_polys = 0;
  R_RenderView();
  EXPECT_EQ(rs.c_alias_polys, 0);

  rs.worldmodel = nullptr;
  EXPECT_EXIT(R_RenderView(), ::testing::ExitedWithCode(1), "R_RenderView: NULL worldmodel");
}

}  // namespace
