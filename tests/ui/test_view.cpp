// The view layer: the eye, the kicks and the pitch drift, the colour
// shifts and their fading, the gamma ramps, the scene lists' limits (no
// window); and in a window, a local game on the arena drawn from the
// player's eye, with its entities, the weapon, a damage flash, the tint
// under water, the lava of the game hurting, the contrast, another player
// and a static entity.
#include "tests/ui/ui_game.h"

#include <cmath>

#include "client/cl_ents.h"
#include "client/cl_pred.h"
#include "client/client.h"
#include "core/cvar.h"
#include "core/fs.h"
#include "render/model.h"
#include "sim/cmodel.h"
#include "tests/support/testsupport.h"
#include "tests/ui/view_frame.h"
#include "ui/screen.h"
#include "ui/view.h"
#include "ui/view_local.h"

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- without a window

class ViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::CoreInit();
    CL_ResetStatics();
    CL_ResetPrediction();
    cl_frametime = frametime_t{};
    cl_frametime.frametime = 0.1;
    cl_frametime.cltime = 10;
    Cvar_Create("gl_polyblend", "1", 0);
    View_Init();
    View_JoinClient();
    cls.state = ca_active;
    VectorSet(cl.simorg, 100, 200, 24);
  }
  void TearDown() override {
    View_Shutdown();
    CL_ResetStatics();
    CL_ResetPrediction();
    cl_frametime = frametime_t{};
  }
  static void Set(const char* name, const char* value) { Cvar_Set(Cvar_FindVar(name), value); }
  static void Eye(vec3_t origin, vec3_t angles) {
    View_Render();
    View_GetEye(origin, angles);
  }
};

TEST_F(ViewTest, DamageFlashColourAndFade) {
  const vec3_t from = {100, 300, 24};
  struct {
    int armor, blood;
    float percent;
    float r, g, b;
  } const cases[] = {
      {0, 5, 30, 255, 0, 0},      // count 10 at least
      {40, 10, 75, 200, 100, 100},  // more armour than blood
      {10, 30, 60, 220, 50, 50},    // some armour
  };
  for (const auto& c : cases) {
    View_ClearState();
    cl_render.damage(c.armor, c.blood, from);
    EXPECT_FLOAT_EQ(View_ShiftPercent(VIEW_CSHIFT_DAMAGE), c.percent);
    // The blend of this frame already lost one frame's fading.
    View_SetContentsColor(CONTENTS_EMPTY);
    View_CalcBlend();
    const float left = c.percent - 18;
    EXPECT_NEAR(View_ShiftPercent(VIEW_CSHIFT_DAMAGE), left, 1e-4);
    EXPECT_NEAR(View_Blend()[3], left / 255, 1e-5);
    EXPECT_NEAR(View_Blend()[0], c.r / 255, 1e-5);
    EXPECT_NEAR(View_Blend()[1], c.g / 255, 1e-5);
    EXPECT_NEAR(View_Blend()[2], c.b / 255, 1e-5);
  }
  // Damage adds up to at most 150 and fades at 180 a second.
  for (int i = 0; i < 10; ++i) cl_render.damage(0, 50, from);
  EXPECT_FLOAT_EQ(View_ShiftPercent(VIEW_CSHIFT_DAMAGE), 150);
  for (int i = 0; i < 8; ++i) View_CalcBlend();
  EXPECT_NEAR(View_ShiftPercent(VIEW_CSHIFT_DAMAGE), 6, 1e-3);
  View_CalcBlend();
  EXPECT_EQ(View_ShiftPercent(VIEW_CSHIFT_DAMAGE), 0);
  EXPECT_EQ(View_Blend()[3], 0);
  // v_damagecshift scales it.
  Set("v_damagecshift", "0.5");
  cl_render.damage(0, 5, from);
  EXPECT_FLOAT_EQ(View_ShiftPercent(VIEW_CSHIFT_DAMAGE), 15);
}

TEST_F(ViewTest, ContentsPowerupsAndTheServersColour) {
  struct {
    int contents;
    float r, g, b, percent;
  } const cases[] = {
      {CONTENTS_EMPTY, 0, 0, 0, 0},        {CONTENTS_WATER, 130, 80, 50, 128}, {CONTENTS_LAVA, 255, 80, 0, 150},
      {CONTENTS_SLIME, 0, 25, 5, 150},     {CONTENTS_SOLID, 0, 25, 5, 150},
  };
  for (const auto& c : cases) {
    View_SetContentsColor(c.contents);
    View_CalcBlend();
    EXPECT_FLOAT_EQ(View_ShiftPercent(VIEW_CSHIFT_CONTENTS), c.percent) << c.contents;
    EXPECT_NEAR(View_Blend()[3], c.percent / 255, 1e-5) << c.contents;
    if (c.percent > 0) {
      EXPECT_NEAR(View_Blend()[0], c.r / 255, 1e-5) << c.contents;
    }
  }
  Set("v_contentblend", "0.5");
  View_SetContentsColor(CONTENTS_WATER);
  EXPECT_FLOAT_EQ(View_ShiftPercent(VIEW_CSHIFT_CONTENTS), 64);
  Set("v_contentblend", "1");

  // The quad shift wins over the suit.
  cl.stats[STAT_ITEMS] = 0x400000 | 0x200000;
  View_SetContentsColor(CONTENTS_EMPTY);
  View_CalcBlend();
  EXPECT_FLOAT_EQ(View_ShiftPercent(VIEW_CSHIFT_POWERUP), 30);
  EXPECT_NEAR(View_Blend()[2], 1, 1e-5);
  cl.stats[STAT_ITEMS] = 0;

  // The server's colour shows out of liquids, and also without the
  // poly blend, but not under water.
  cl_render.cshift(0, 255, 0, 51);
  View_CalcBlend();
  EXPECT_NEAR(View_Blend()[3], 0.2f, 1e-5);
  EXPECT_NEAR(View_Blend()[1], 1, 1e-5);
  Set("gl_polyblend", "0");
  View_SetContentsColor(CONTENTS_WATER);
  View_CalcBlend();
  EXPECT_EQ(View_Blend()[3], 0);
  View_SetContentsColor(CONTENTS_EMPTY);
  View_CalcBlend();
  EXPECT_NEAR(View_Blend()[3], 0.2f, 1e-5);
  // Nothing is tinted while not in a game.
  cls.state = ca_connected;
  View_Render();
  EXPECT_EQ(View_Blend()[3], 0);
}

TEST_F(ViewTest, BonusFlashFromTheConsoleAlwaysAndFromTheServerWhenAllowed) {
  Set("cl_bonusflash", "0");
  Cbuf_AddText(&cbuf_server, "bf\n");
  Cbuf_ExecuteEx(&cbuf_server);
  EXPECT_EQ(View_ShiftPercent(VIEW_CSHIFT_BONUS), 0);
  testsupport::Exec("bf\n");
  EXPECT_EQ(View_ShiftPercent(VIEW_CSHIFT_BONUS), 50);
  View_CalcBlend();
  EXPECT_NEAR(View_ShiftPercent(VIEW_CSHIFT_BONUS), 38, 1e-4);  // 120 a second
  View_ClearState();
  Set("cl_bonusflash", "1");
  Cbuf_AddText(&cbuf_server, "bf\n");
  Cbuf_ExecuteEx(&cbuf_server);
  EXPECT_EQ(View_ShiftPercent(VIEW_CSHIFT_BONUS), 50);
}

TEST_F(ViewTest, GammaRamps) {
  struct {
    const char *gamma, *contrast;
    int level, expected;
  } const cases[] = {
      {"1", "1", 0, 0},       {"1", "1", 77, 77},     {"1", "1", 255, 255},   {"0.7", "1.2", 0, 3},
      {"0.7", "1.2", 128, 179}, {"0.7", "1.2", 212, 254}, {"0.7", "1.2", 213, 255}, {"0.7", "1.2", 255, 255},
      // Out of range values act as the nearest allowed one.
      {"0.1", "1", 128, static_cast<int>(255 * std::pow(128.5 / 255.5, 0.3) + 0.5)},
      {"1", "0.5", 128, 128},
  };
  for (const auto& c : cases) {
    Set("gl_gamma", c.gamma);
    Set("gl_contrast", c.contrast);
    View_UpdateGamma();
    for (int ch = 0; ch < 3; ++ch)
      EXPECT_EQ(View_GammaRamps()[ch * 256 + c.level], c.expected * 256)
          << c.gamma << " " << c.contrast << " level " << c.level << " channel " << ch;
  }
  // With hardware gamma and gl_hwblend the blend goes into the ramps:
  // level 0 of red becomes the blend's red at the blend's opacity.
  Set("gl_gamma", "1");
  Set("gl_contrast", "1");
  Set("gl_hwblend", "1");
  cl_render.cshift(255, 0, 0, 102);  // opacity 0.4
  View_SetContentsColor(CONTENTS_EMPTY);
  View_CalcBlend();
  vid_hwgamma_enabled = true;
  View_UpdateGamma();
  EXPECT_EQ(View_GammaRamps()[0], 102 * 256);              // red: 255 x 0.4
  EXPECT_EQ(View_GammaRamps()[256 + 255], 153 * 256);      // green: 255 x 0.6
  cl.fortress = true;  // that game keeps its blend on the screen
  View_UpdateGamma();  // nothing the ramps depend on changed
  EXPECT_EQ(View_GammaRamps()[0], 102 * 256);
  Set("gl_hwblend", "0");
  View_UpdateGamma();
  Set("gl_hwblend", "1");
  View_UpdateGamma();
  EXPECT_EQ(View_GammaRamps()[0], 0);
  vid_hwgamma_enabled = false;
  cl.fortress = false;
  // The two names of each setting follow each other.
  Set("gamma", "0.9");
  EXPECT_EQ(Cvar_VariableString("gl_gamma"), std::string("0.9"));
  Set("gl_contrast", "1.5");
  EXPECT_EQ(Cvar_VariableString("contrast"), std::string("1.5"));
}

TEST_F(ViewTest, EyeHeightBobAndLandingDip) {
  vec3_t o, a;
  // With the defaults nothing bobs or rolls, even when running sideways.
  cl_pred.onground = true;
  VectorSet(cl.simvel, 0, 320, 0);
  VectorSet(cl.simangles, 10, 0, 0);
  for (int i = 0; i < 5; ++i) {
    Eye(o, a);
    EXPECT_FLOAT_EQ(o[2], 24 + 1.0f / 16 + 22);
    EXPECT_FLOAT_EQ(a[ROLL], 0);
    EXPECT_FLOAT_EQ(a[PITCH], 10);
  }
  // The side roll and the bob once they are switched on.
  Set("cl_rollangle", "2");
  Set("cl_bob", "0.02");
  Eye(o, a);
  EXPECT_NE(a[ROLL], 0);
  EXPECT_NE(o[2], 24 + 1.0f / 16 + 22);
  Set("cl_rollangle", "0");
  Set("cl_bob", "0");
  struct {
    const char* viewheight;
    float offset;
  } const heights[] = {{"10", 4}, {"-20", -7}, {"2", 2}};
  for (const auto& h : heights) {
    Set("v_viewheight", h.viewheight);
    Eye(o, a);
    EXPECT_FLOAT_EQ(o[2], 24 + 1.0f / 16 + 22 + h.offset) << h.viewheight;
  }
  Set("v_viewheight", "0");
  struct {
    double ms;
    float dip;
  } const landing[] = {{45, 3}, {90, 6}, {220, 3}, {350.5, 0}};
  for (const auto& l : landing) {
    cl_pred.landing_time = 5;
    cl_frametime.cltime = 5 + l.ms / 1000;
    Eye(o, a);
    EXPECT_NEAR(o[2], 24 + 1.0f / 16 + 22 - l.dip, 1e-3) << l.ms;
  }
  EXPECT_EQ(cl_pred.landing_time, 0);  // cleared at the end of the dip
  // The intermission camera stands where the server puts it and sways.
  cl.intermission = im_intermission;
  Eye(o, a);
  EXPECT_FLOAT_EQ(o[2], 24);
  EXPECT_NEAR(a[YAW], std::sin(cl_frametime.cltime * 2) * 0.3, 1e-4);
}

TEST_F(ViewTest, KicksAndIdleSway) {
  vec3_t o, a;
  // A big weapon kick falls to -4 at 40 a second, then rises back at 20.
  Set("v_kickback", "1");
  cl_render.kick(-4);
  const float pitches[] = {-2, -1, 0, 0};
  for (float p : pitches) {
    Eye(o, a);
    EXPECT_NEAR(a[PITCH], p, 1e-4);
  }
  // A damage kick from the right rolls the view while v_kicktime lasts.
  Set("v_kicktime", "0.5");
  const vec3_t right_side = {100, 100, 24};  // yaw 0 looks along +x; -y is right
  cl_render.damage(0, 20, right_side);
  Eye(o, a);
  EXPECT_NEAR(a[ROLL], 10 * 0.6f, 1e-3);
  for (int i = 0; i < 5; ++i) Eye(o, a);
  EXPECT_NEAR(a[ROLL], 0, 1e-3);
  // Idle sway as the server sets it.
  cl_render.idle_value("v_idlescale", 2);
  Eye(o, a);
  EXPECT_NEAR(a[YAW], 2 * std::sin(10 * 2.0) * 0.3, 1e-4);
  EXPECT_NEAR(a[ROLL], 2 * std::sin(10 * 0.5) * 0.1, 1e-4);
  View_ClearState();  // a new level brings the defaults back
  Eye(o, a);
  EXPECT_FLOAT_EQ(a[YAW], 0);
}

TEST_F(ViewTest, PitchDriftsBackWhenRunningForward) {
  vec3_t o, a;
  cl_pred.onground = true;
  cl.viewangles[PITCH] = 80;
  testsupport::Exec("centerview\n");
  Eye(o, a);
  EXPECT_FLOAT_EQ(cl.viewangles[PITCH], 30);  // 500 a second, then faster
  Eye(o, a);
  EXPECT_FLOAT_EQ(cl.viewangles[PITCH], 0);
  // Stopped by the input, it starts again only after running forward
  // for v_centermove seconds.
  cl.viewangles[PITCH] = 40;
  View_StopPitchDrift();
  cl_frametime.cltime += 1;
  cl.frames[(cls.netchan.outgoing_sequence - 1) & UPDATE_MASK].cmd.forwardmove = 400;
  Eye(o, a);  // 0.1 s of running: not yet
  EXPECT_FLOAT_EQ(cl.viewangles[PITCH], 40);
  Eye(o, a);  // 0.2 s: the drift starts (next frame moves)
  Eye(o, a);
  EXPECT_LT(cl.viewangles[PITCH], 40);
}

TEST_F(ViewTest, SceneListsDropAdditionsPastTheirLimits) {
  const vec3_t org = {0, 0, 0};
  rentity_t e{};
  for (int i = 0; i < 300; ++i) View_AddEntity(e);
  for (int i = 0; i < 40; ++i) View_AddLight(i, org, 200, 0, 0);
  for (int i = 0; i < 5000; ++i) View_AddParticle(org, 8, 1);
  EXPECT_EQ(ViewScene_NumEntities(), 256);
  EXPECT_EQ(ViewScene_NumLights(), 32);
  EXPECT_EQ(ViewScene_NumParticles(), 4096);
  View_ClearScene();
  EXPECT_EQ(ViewScene_NumEntities() + ViewScene_NumLights() + ViewScene_NumParticles(), 0);
}

// ---------------------------------------------------------------- in a window

using view_test::DrawFrame;

// Where DrawFrame puts the eye instead of the player's (null: the player's),
// and whether a dynamic light is added to the frame's list in front of it.
const float* eye_override = nullptr;
bool add_light = false;
void DrawFrameFrom() {
  if (eye_override) VectorCopy(eye_override, cl.simorg);
  if (add_light) {
    const vec3_t ahead = {cl.simorg[0] + 120, cl.simorg[1], cl.simorg[2] + 10};
    View_AddLight(1, ahead, 350, 0, 0);
  }
  DrawFrame();
}

double MeanChannel(const ui_test::small_picture_t& p, int c) {
  double sum = 0;
  for (size_t i = static_cast<size_t>(c); i < p.rgb.size(); i += 3) sum += p.rgb[i];
  return sum / (ui_test::REF_WIDTH * ui_test::REF_HEIGHT);
}

// The first row below the sky from the arena's start.
constexpr int BELOW_SKY = 30;

// Pixels where a channel differs by more than `tolerance`, from row `first_row` down.
int PixelsDiffering(const ui_test::small_picture_t& a, const ui_test::small_picture_t& b, int tolerance = 24,
                    int first_row = 0) {
  int n = 0;
  for (size_t i = static_cast<size_t>(first_row) * ui_test::REF_WIDTH * 3; i < a.rgb.size(); i += 3) {
    bool d = false;
    for (size_t c = 0; c < 3; ++c) d |= std::abs(int(a.rgb[i + c]) - int(b.rgb[i + c])) > tolerance;
    n += d;
  }
  return n;
}

class ViewWindowTest : public ui_test::GameWindowTest {
 protected:
  void StartArena() {
    eye_override = nullptr;
    Start({"+map", "arena"});
    ASSERT_TRUE(VID_HasContext()) << Log();
    cl_screen.update_screen = DrawFrameFrom;
    ASSERT_TRUE(FramesUntil([] { return cls.state == ca_active && View_FramesDrawn() > 0; }, 400)) << Log();
    Frames(60);  // the items settle on the floor
  }
  void TearDown() override {
    eye_override = nullptr;
    add_light = false;
    GameWindowTest::TearDown();
    // The renderer's model records outlive the program's shutdown, with
    // texture numbers of the window that is gone: the next case starts
    // without them, as a new process would.
    Mod_ClearAll();
  }
};

TEST_F(ViewWindowTest, WorldFromThePlayersEyeWithItsEntitiesAndWeapon) {
  StartArena();
  vec3_t o, a;
  View_GetEye(o, a);
  EXPECT_NEAR(o[2], cl.simorg[2] + cl.viewheight + 1.0f / 16, 1e-3);
  EXPECT_NEAR(a[YAW], cl.simangles[YAW], 1e-3);
  const ui_test::small_picture_t world = Shot();
  ExpectMatchesReference(world, "world_view");

  // The client's entity list is in the picture: items vanish without it.
  Exec("r_drawviewmodel 0\n");
  const ui_test::small_picture_t no_weapon = Shot();
  Exec("r_drawentities 0\n");
  const ui_test::small_picture_t nothing = Shot();
  EXPECT_GT(PixelsDiffering(no_weapon, nothing, 24, BELOW_SKY), 20) << "no entity of the list was drawn";
  Exec("r_drawentities 1\n");
  // The weapon: shown at fov 90 with r_drawviewmodel 2, hidden above 90.
  EXPECT_GT(cl.stats[STAT_WEAPON], 0);
  // (The gun is dark on a dark floor: small differences count.)
  EXPECT_GT(PixelsDiffering(world, no_weapon, 6, BELOW_SKY), 300) << "no weapon in view";
  Exec("r_drawviewmodel 2\nfov 100\n");
  EXPECT_LT(PixelsDiffering(Shot(), no_weapon, 6, BELOW_SKY), 10);
  Exec("fov 90\n");
  EXPECT_LT(PixelsDiffering(Shot(), world, 6, BELOW_SKY), 10);
  // A static entity, linked into the map where it stands, is drawn too.
  ASSERT_GT(cl_playerindex, 0);
  static_entity_t statue;
  statue.state.modelindex = static_cast<uint8_t>(cl_playerindex);
  VectorSet(statue.origin, 300, 320, 24);
  VectorSet(statue.angles, 0, 180, 0);
  cl_render.add_static(&statue);
  EXPECT_GT(PixelsDiffering(Shot(), world, 24, BELOW_SKY), 100) << "the static entity is not drawn";
}

// Puts the eye 80 units west of the first other player of the entity
// list, looking east at him.
bool follow_player = false;
void DrawFrameBehindPlayer() {
  for (int i = 0; follow_player && i < cl_numvisedicts; ++i) {
    const cl_rentity_t& e = cl_visedicts[i];
    if (!(e.flags & RF_PLAYERMODEL)) continue;
    VectorSet(cl.simorg, e.origin[0] - 80, e.origin[1], e.origin[2] - cl.viewheight);
    VectorSet(cl.simangles, 0, 0, 0);
    break;
  }
  DrawFrame();
}

bool OtherPlayerListed() {
  for (int i = 0; i < cl_numvisedicts; ++i)
    if (cl_visedicts[i].flags & RF_PLAYERMODEL) return true;
  return false;
}

const rentity_t* DrawnWeapon() {
  for (int i = 0; i < r_refdef.num_entities; ++i)
    if (r_refdef.entities[i].flags & REF_RF_WEAPONMODEL) return &r_refdef.entities[i];
  return nullptr;
}

// A fixed view over the pool room: the liquid, a player model and an
// explosion sprite standing by it, the world's light maps, against a
// stored picture.
void DrawFrameOverThePool() {
  VectorSet(cl.simorg, 1290, 320, 40 - cl.viewheight);
  VectorSet(cl.simangles, 25, 0, 0);
  DrawFrame();
}

TEST_F(ViewWindowTest, AFixedViewOfTheLiquidAPlayerModelAndASprite) {
  StartArena();
  cl_screen.update_screen = DrawFrameOverThePool;
  Exec("r_drawviewmodel 0\n");
  ASSERT_GT(cl_playerindex, 0);
  static_entity_t statue;
  statue.state.modelindex = static_cast<uint8_t>(cl_playerindex);
  VectorSet(statue.origin, 1400, 250, 24);
  VectorSet(statue.angles, 0, 150, 0);
  cl_render.add_static(&statue);
  // The explosion sprite, loaded into a free slot of the model list as
  // the server's list loads its models.
  constexpr int SPRITE_SLOT = MAX_CL_MODELS - 1;
  ASSERT_TRUE(cl_render.load_model(SPRITE_SLOT, "progs/s_explod.spr"));
  static_entity_t blast;
  blast.state.modelindex = SPRITE_SLOT;
  VectorSet(blast.origin, 1420, 380, 40);
  cl_render.add_static(&blast);
  ExpectMatchesReference(Shot(), "pool_view");
}

TEST_F(ViewWindowTest, TheWeaponFollowsTheViewAndBlendsItsFrames) {
  StartArena();
  const rentity_t* gun = DrawnWeapon();
  ASSERT_NE(gun, nullptr);
  vec3_t o, a;
  View_GetEye(o, a);
  EXPECT_FLOAT_EQ(gun->angles[PITCH], -a[PITCH]);
  EXPECT_FLOAT_EQ(gun->angles[YAW], a[YAW]);
  EXPECT_EQ(gun->flags, REF_RF_WEAPONMODEL | (cl_modelclass[cl.stats[STAT_WEAPON]] == MC_NOMUZZLE ? 0 : REF_RF_LIMITLERP));
  EXPECT_EQ(gun->frame, 0);
  // Firing animates the gun; each new frame blends from the last over a
  // tenth of a second.
  Exec("+attack\n");
  ASSERT_TRUE(FramesUntil([] { return DrawnWeapon() && DrawnWeapon()->frame != 0; }, 72)) << Log();
  Exec("-attack\n");
  gun = DrawnWeapon();
  EXPECT_EQ(gun->oldframe, 0);
  EXPECT_GT(gun->backlerp, 0);
  EXPECT_LE(gun->backlerp, 1);
  // With the invisibility ring the gun is see-through.
  cl.stats[STAT_ITEMS] |= 0x80000;
  View_Render();
  gun = DrawnWeapon();
  ASSERT_NE(gun, nullptr);
  EXPECT_TRUE(gun->flags & REF_RF_TRANSLUCENT);
  EXPECT_FLOAT_EQ(gun->alpha, 0.5f);
}

TEST_F(ViewWindowTest, TheServersSkyNameBecomesOneQuotedWordOrNothing) {
  StartArena();
  cl_render.set_sky("nosuch");
  Frames(2);
  EXPECT_NE(Log().find("Couldn't load env/nosuch"), std::string::npos) << Log();
  // A name that would close the quote and add a command of its own is refused.
  cl_render.set_sky("x\";echo injected");
  cl_render.set_sky("x\necho injected");
  Frames(2);
  EXPECT_EQ(Log().find("injected"), std::string::npos) << Log();
}

TEST_F(ViewWindowTest, AVideoRestartKeepsTheWorldItsModelsAndStatics) {
  StartArena();
  static_entity_t statue;
  statue.state.modelindex = static_cast<uint8_t>(cl_playerindex);
  VectorSet(statue.origin, 300, 320, 24);
  VectorSet(statue.angles, 0, 180, 0);
  cl_render.add_static(&statue);
  const ui_test::small_picture_t before = Shot();
  Exec("vid_restart\n");
  ASSERT_TRUE(VID_HasContext()) << Log();
  Frames(2);
  EXPECT_LT(PixelsDiffering(Shot(), before, 24, BELOW_SKY), 40);
}

TEST_F(ViewWindowTest, AnotherPlayerOfTheEntityListIsDrawn) {
  StartArena();
  Exec("addbot 3\n");
  // The bots come into the player's sight as they roam.
  ASSERT_TRUE(FramesUntil(OtherPlayerListed, 72 * 30)) << "no other player came into sight";
  follow_player = true;
  cl_screen.update_screen = DrawFrameBehindPlayer;
  Exec("r_drawviewmodel 0\n");
  const ui_test::small_picture_t with = Shot();
  Exec("r_drawentities 0\n");
  const ui_test::small_picture_t without = Shot();
  follow_player = false;
  // The middle of the picture shows the player.
  int differ = 0;
  for (int y = 40; y < 100; ++y)
    for (int x = 60; x < 100; ++x) {
      const size_t i = (static_cast<size_t>(y) * ui_test::REF_WIDTH + static_cast<size_t>(x)) * 3;
      bool d = false;
      for (size_t c = 0; c < 3; ++c) d |= std::abs(int(with.rgb[i + c]) - int(without.rgb[i + c])) > 24;
      differ += d;
    }
  EXPECT_GT(differ, 100) << "no player model in the middle of the view";
}

TEST_F(ViewWindowTest, ALightOfTheSceneListBrightensTheWorld) {
  StartArena();
  const ui_test::small_picture_t dark = Shot();
  add_light = true;
  const ui_test::small_picture_t lit = Shot();
  EXPECT_GT(MeanChannel(lit, 0), MeanChannel(dark, 0) + 5);
  EXPECT_GT(PixelsDiffering(lit, dark, 24, BELOW_SKY), 500);
  add_light = false;
  Frames(1);
  EXPECT_LT(PixelsDiffering(Shot(), dark, 24, BELOW_SKY), 10);  // one frame's light only
}

TEST_F(ViewWindowTest, DamageFlashAppearsAndFades) {
  StartArena();
  Exec("contrast 1\n");  // no brightening over the blend: the tint is what is drawn
  const ui_test::small_picture_t before = Shot();
  // What the parser does with the server's damage message.
  const vec3_t from = {cl.simorg[0] + 100, cl.simorg[1], cl.simorg[2]};
  cl_render.damage(0, 40, from);
  const ui_test::small_picture_t flash = Shot();
  const float percent = View_ShiftPercent(VIEW_CSHIFT_DAMAGE);
  EXPECT_NEAR(percent, 60 - 180 * cl_frametime.frametime, 0.5);
  EXPECT_GT(MeanChannel(flash, 0) - MeanChannel(before, 0), 20) << "no red flash";
  EXPECT_LT(MeanChannel(flash, 1), MeanChannel(before, 1));
  // It fades frame by frame at 180 a second and is gone in a third of one.
  float last = percent;
  for (int i = 0; i < 30 && last > 0; ++i) {
    Frames(1);
    const float now = View_ShiftPercent(VIEW_CSHIFT_DAMAGE);
    EXPECT_NEAR(now, std::max(0.0, last - 180 * cl_frametime.frametime), 0.01);
    last = now;
  }
  EXPECT_EQ(last, 0);
  // The sky scrolls meanwhile; below it the picture is as before.
  EXPECT_LT(PixelsDiffering(Shot(), before, 24, BELOW_SKY), 10);
}

TEST_F(ViewWindowTest, TheLavaOfTheGameHurtsRedAndTintsTheView) {
  StartArena();
  // The player is put over the lava pit of the north room; the pit's
  // hazard deals damage through the game program, and the server's damage
  // message reaches the view.
  edict_t* player = svs.clients[0].edict;
  ASSERT_NE(player, nullptr);
  VectorSet(ED_Vector(player, FIELD_ORIGIN), 256, 1152, 40);
  VectorClear(ED_Vector(player, FIELD_VELOCITY));
  SV_LinkEdict(player, true);
  ASSERT_TRUE(FramesUntil([] { return View_ShiftPercent(VIEW_CSHIFT_DAMAGE) > 0; }, 72 * 5)) << Log();
  EXPECT_LT(cl.stats[STAT_HEALTH], 100);
  EXPECT_NEAR(View_ShiftPercent(VIEW_CSHIFT_DAMAGE), 30, 3 + 180 * ui_test::FRAME_STEP);  // 10 points: count 10
  // In the lava the eye sees orange over everything.
  ASSERT_TRUE(FramesUntil([] { return View_ShiftPercent(VIEW_CSHIFT_CONTENTS) == 150; }, 72 * 2));
  // Between two blows the flash is gone and the lava's colour remains.
  ASSERT_TRUE(FramesUntil([] { return View_ShiftPercent(VIEW_CSHIFT_DAMAGE) == 0; }, 72));
  EXPECT_NEAR(View_Blend()[3], 150.0f / 255, 0.01);
  EXPECT_NEAR(View_Blend()[0], 1, 0.01);
  EXPECT_NEAR(View_Blend()[1], 80.0f / 255, 0.01);
  const ui_test::small_picture_t in_lava = Shot();
  EXPECT_GT(MeanChannel(in_lava, 0), 150);
  EXPECT_GT(MeanChannel(in_lava, 0), 2 * MeanChannel(in_lava, 2));
}

TEST_F(ViewWindowTest, UnderwaterTintComesAndGoesWithTheEye) {
  StartArena();
  // The pool room's pit holds water up to 16 below the floor.
  static const vec3_t in_pool = {1472, 320, -100};
  eye_override = in_pool;
  Exec("contrast 1\nv_contentblend 0\n");
  const ui_test::small_picture_t clear = Shot();
  Exec("v_contentblend 1\n");
  const ui_test::small_picture_t tinted = Shot();
  EXPECT_FLOAT_EQ(View_ShiftPercent(VIEW_CSHIFT_CONTENTS), 128);
  EXPECT_NEAR(View_Blend()[3], 128.0f / 255, 1e-4);
  EXPECT_NEAR(View_Blend()[0], 130.0f / 255, 1e-4);
  // Every channel moves towards (130, 80, 50) by half.
  const double tint[3] = {130, 80, 50};
  for (int c = 0; c < 3; ++c) {
    const double expected = MeanChannel(clear, c) * (1 - 128.0 / 255) + tint[c] * 128.0 / 255;
    EXPECT_NEAR(MeanChannel(tinted, c), expected, 6) << "channel " << c;
  }
  // Out of the water it is gone in the next frame.
  eye_override = nullptr;
  Frames(2);
  EXPECT_EQ(View_ShiftPercent(VIEW_CSHIFT_CONTENTS), 0);
  EXPECT_EQ(View_Blend()[3], 0);
}

TEST_F(ViewWindowTest, GammaGoesToTheRampsAndContrastBrightensThePicture) {
  StartArena();
  Exec("gamma 1\ncontrast 1\n");
  const ui_test::small_picture_t plain = Shot();
  EXPECT_EQ(View_GammaRamps()[128], 128 * 256);
  Exec("gamma 0.5\n");
  Frames(1);
  EXPECT_EQ(View_GammaRamps()[128], static_cast<int>(255 * std::pow(128.5 / 255.5, 0.5) + 0.5) * 256);
  // In a window the ramps are kept for full screen and never change the
  // window's own pixels; without hardware gamma the contrast brightens
  // the frame with passes over it.
  EXPECT_FALSE(vid_hwgamma_enabled);
  EXPECT_LT(PixelsDiffering(Shot(), plain, 24, BELOW_SKY), 10);
  Exec("contrast 2\n");
  const ui_test::small_picture_t bright = Shot();
  EXPECT_EQ(View_GammaRamps()[100], std::min(255, static_cast<int>(255 * std::pow(200.5 / 255.5, 0.5) + 0.5)) * 256);
  EXPECT_GT(MeanChannel(bright, 0) + MeanChannel(bright, 1) + MeanChannel(bright, 2),
            1.5 * (MeanChannel(plain, 0) + MeanChannel(plain, 1) + MeanChannel(plain, 2)));
}

}  // namespace
