// The local game heard through the capture device: `map arena` with the
// built-in server, the client over loopback and the sound system joined
// to it as the program joins them. A sound the server starts beside the
// player comes from that side, and the water of the pool is heard rising
// as the player comes to its edge.
//
// The server is a module of its own; this binary pulls it in when the
// build has it and is skipped otherwise.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "client/cl_module.h"
#include "client/client.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/fs.h"
#include "core/host.h"
#include "core/hunk.h"
#include "net/net.h"
#include "net/netchan.h"
#include "platform/audio.h"
#include "progs/progdefs.h"
#include "progs/progs.h"
#include "sim/cmodel.h"
#include "sound/sound.h"
#include "sound_join.h"
#include "tests/client/client_start.h"
#include "tests/support/testsupport.h"

// The server's header and the client's both name the statistics, so the
// few server calls used here are declared as the server defines them.
extern const host_module_t sv_module __attribute__((weak));
struct client_t;
void SV_StartSound(edict_t* entity, int channel, const char* sample, int volume, float attenuation,
                   client_t* to_client);
void SV_LinkEdict(edict_t* ent, bool touch_triggers);
// The sound system's resets for tests (its internal header and the map's
// share the name of the ambient count).
void S_ResetForTests();
void CDAudio_ResetForTests();

namespace {

constexpr double FRAME = 1 / 72.0;
constexpr int MODULE_COUNT = 7;

void NetStart() {
  NET_Init();
  Netchan_Init();
}

// Energy of each channel of interleaved stereo frames.
struct energy_t {
  double left = 0, right = 0;
};
energy_t Energy(const std::vector<int16_t>& s) {
  energy_t e;
  for (size_t i = 0; i + 1 < s.size(); i += 2) {
    e.left += double(s[i]) * s[i];
    e.right += double(s[i + 1]) * s[i + 1];
  }
  return e;
}

class GameSoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (&sv_module == nullptr) GTEST_SKIP() << "needs the game server module";
    modules_[0] = {"net", NetStart, NET_Shutdown, NET_ClearLoopback, nullptr, nullptr, nullptr};
    modules_[1] = {"cm", CM_Init, nullptr, nullptr, CM_InvalidateMap, nullptr, nullptr};
    modules_[2] = {"progs", PR_Init, nullptr, nullptr, nullptr, nullptr, nullptr};
    modules_[3] = sv_module;
    modules_[4] = {"sound", S_ModuleInit, S_ModuleShutdown, nullptr, nullptr, nullptr, nullptr};
    modules_[5] = cl_module;
    modules_[6] = sound_join_module;
    bool capture = false;
    clienttest::StartLocalGame(modules_, MODULE_COUNT, [&capture] {
      CDAudio_ResetForTests();
      S_ResetForTests();
      AudioCapture_Reset();
      capture = S_SetDeviceFamily("capture");
    });
    ASSERT_TRUE(capture);
    ASSERT_TRUE(S_IsStarted()) << testsupport::Prints();
    audio_spec_t spec;
    ASSERT_TRUE(AudioCapture_Spec(&spec));
    ASSERT_EQ(spec.channels, 2);
    frames_per_frame_ = static_cast<int>(spec.rate * FRAME);
    rate_ = spec.rate;

    Cbuf_AddText("map arena\n");
    for (int i = 0; i < 1000 && cls.state != ca_active; ++i) Frame();
    ASSERT_EQ(cls.state, ca_active) << testsupport::Prints();
  }

  void TearDown() override {
    if (&sv_module == nullptr) return;
    clienttest::StopLocalGame(modules_, MODULE_COUNT);
    CDAudio_ResetForTests();
    S_ResetForTests();
    AudioCapture_Reset();
  }

  // One host frame, and the device plays for as long as it took.
  std::vector<int16_t> Frame() {
    Host_Frame(FRAME);
    AudioCapture_Advance(frames_per_frame_);
    return AudioCapture_Take();
  }
  // `seconds` of frames, what was played during them.
  std::vector<int16_t> Run(double seconds) {
    std::vector<int16_t> out;
    for (int i = 0; i < seconds / FRAME; ++i) {
      std::vector<int16_t> got = Frame();
      out.insert(out.end(), got.begin(), got.end());
      EXPECT_EQ(cls.state, ca_active) << testsupport::Prints();
    }
    return out;
  }

  // The player stands at `at`, looking along +x (its left is +y).
  void PlacePlayer(float x, float y, float z) {
    edict_t* player = EDICT_NUM(cl.playernum + 1);
    float* o = ED_Vector(player, FIELD_ORIGIN);
    o[0] = x;
    o[1] = y;
    o[2] = z;
    VectorClear(ED_Vector(player, FIELD_VELOCITY));
    SV_LinkEdict(player, false);
    VectorClear(cl.viewangles);
  }

  // The server's sound at a point, from an entity of its own there.
  void ServerSoundAt(float x, float y, float z) {
    edict_t* e = ED_Alloc();
    float* o = ED_Vector(e, FIELD_ORIGIN);
    o[0] = x;
    o[1] = y;
    o[2] = z;
    SV_StartSound(e, 0, "weapons/r_exp3.wav", 255, 1, nullptr);
    ED_Free(e);
  }

  host_module_t modules_[MODULE_COUNT] = {};
  int frames_per_frame_ = 0;
  int rate_ = 0;
};

TEST_F(GameSoundTest, AServerSoundBesideThePlayerIsLouderInThatEar) {
  Cvar_Set(&s_ambientlevel, "0");  // only the sound under test plays
  PlacePlayer(128, 320, 24);
  Run(1);  // the landing and the view settle
  ASSERT_NEAR(cl.simorg[0], 128, 2);
  ASSERT_NEAR(cl.simorg[1], 320, 2);

  struct side_t {
    const char* name;
    float dy;  // offset of the sound along y from the player
    bool left_louder;
  };
  for (const side_t& side : {side_t{"left", 200, true}, side_t{"right", -200, false}}) {
    SCOPED_TRACE(side.name);
    ServerSoundAt(cl.simorg[0], cl.simorg[1] + side.dy, cl.simorg[2] + cl.viewheight);
    energy_t e = Energy(Run(0.5));
    const double louder = side.left_louder ? e.left : e.right, quieter = side.left_louder ? e.right : e.left;
    EXPECT_GT(louder, 0) << "nothing was heard";
    // Straight to one side, the far ear gets none of it.
    EXPECT_GT(louder, 10 * quieter) << e.left << " " << e.right;
    Run(2);  // the explosion dies away before the next
  }
}

TEST_F(GameSoundTest, TheWaterIsHeardRisingInThePool) {
  // The water is heard in the leafs of the pit below the floor; the
  // room above it has no ambient sound.
  // At 72 frames a second the fade moves one unit a frame; a high
  // ambient scale makes the rise long enough to watch.
  Cvar_Set(&s_ambientlevel, "3");
  auto eye_level = [] {
    const vec3_t eye = {cl.simorg[0], cl.simorg[1], cl.simorg[2] + cl.viewheight};
    return CM_LeafAmbientLevel(CM_PointInLeaf(eye), 0);
  };
  PlacePlayer(1320, 320, 24);  // on the floor by the pool
  Run(1);
  ASSERT_NEAR(cl.simorg[0], 1320, 2);
  ASSERT_EQ(eye_level(), 0);
  // Only the ambient sounds: the level's static sounds (the teleporter's
  // hum across the room) go; the ambient channels fill again each frame.
  S_StopAllSounds(true);
  const energy_t edge = Energy(Run(0.5));

  PlacePlayer(1470, 320, -40);  // in the water
  Run(0.75);                    // the splash is over
  const energy_t rising = Energy(Run(0.25));
  Run(2.5);
  const energy_t settled = Energy(Run(0.5));
  ASSERT_NEAR(cl.simorg[0], 1470, 8);
  ASSERT_GT(eye_level(), 0) << "the listener left the water: " << cl.simorg[2];

  EXPECT_GT(rising.left, edge.left * 10 + 1) << edge.left << " -> " << rising.left;
  EXPECT_GT(settled.left, rising.left * 2) << rising.left << " -> " << settled.left;
  // The ambient sounds play the same in both ears.
  EXPECT_NEAR(settled.left, settled.right, settled.left * 0.01);
}

TEST_F(GameSoundTest, SoundRestartBringsBackTheLevelsStaticAndServerSounds) {
  Cvar_Set(&s_ambientlevel, "0");
  PlacePlayer(1320, 320, 24);
  Run(1);
  // The arena has no static sound of its own: one comes to the client as
  // a static-sound message would bring it, the hum to the player's left.
  int hum = 0;
  for (int i = 1; i < MAX_CL_SOUNDS && !hum; ++i)
    if (std::string(cl.sound_name[i]) == "ambience/hum.wav") hum = i;
  ASSERT_GT(hum, 0);
  static_sound_t& s = cl.static_sounds[cl.num_static_sounds++];
  s = static_sound_t{};
  s.origin[0] = cl.simorg[0];
  s.origin[1] = cl.simorg[1] + 150;
  s.origin[2] = cl.simorg[2];
  s.sound = hum;
  s.volume = 1;
  s.attenuation = 3;
  cl_sound.static_sound(s.sound, s.origin, s.volume, s.attenuation);
  Run(0.25);
  const energy_t before = Energy(Run(0.5));
  ASSERT_GT(before.left, 10 * before.right) << "the static sound is not heard from its side";

  Cbuf_AddText("snd_restart\n");
  Run(0.25);
  const energy_t after = Energy(Run(0.5));
  EXPECT_NEAR(after.left, before.left, before.left * 0.25);
  EXPECT_GT(after.left, 10 * after.right);

  // The effects the server listed load again for its sounds.
  S_StopAllSounds(true);
  Run(0.25);
  ServerSoundAt(cl.simorg[0], cl.simorg[1] + 200, cl.simorg[2] + cl.viewheight);
  const energy_t shot = Energy(Run(0.5));
  EXPECT_GT(shot.left, 10 * shot.right);
}

// A field of the game program's entities, by name.
float& Field(edict_t* e, const char* name) {
  const ddef_t* def = ED_FindField(name);
  EXPECT_NE(def, nullptr) << name;
  static float none = 0;
  return def ? ED_Fields(e)[def->ofs].f : none;
}

TEST_F(GameSoundTest, ARocketABotFiresIsHeardFromTheBotsSide) {
  Cvar_Set(&s_ambientlevel, "0");
  Cbuf_AddText("maxclients 4\nmap arena\n");
  for (int i = 0; i < 40; ++i) Frame();
  for (int i = 0; i < 1000 && cls.state != ca_active; ++i) Frame();
  ASSERT_EQ(cls.state, ca_active) << testsupport::Prints();
  Cbuf_AddText("addbot\n");
  Run(0.5);
  edict_t* bot = nullptr;
  for (int i = 1; i <= 4 && !bot; ++i)
    if (i != cl.playernum + 1 && Field(EDICT_NUM(i), "is_bot") != 0) bot = EDICT_NUM(i);
  ASSERT_NE(bot, nullptr) << testsupport::Prints();

  // The player looks along +x; the bot, with a rocket launcher, stands
  // 320 units to its left and sees it.
  PlacePlayer(128, 320, 24);
  Run(0.5);
  S_StopAllSounds(true);
  Field(bot, "items") = static_cast<float>(static_cast<int>(Field(bot, "items")) | 32);
  Field(bot, "rockets") = 20;
  float* o = ED_Vector(bot, FIELD_ORIGIN);
  o[0] = 128;
  o[1] = 640;
  o[2] = 24;
  SV_LinkEdict(bot, false);

  // From the frame the bot fires: the launch, heard after the mixer's
  // lead, and before the rocket arrives.
  for (int i = 0; i < 300 && Field(bot, "rockets") == 20; ++i) Frame();
  ASSERT_LT(Field(bot, "rockets"), 20) << "the bot never fired";
  std::vector<int16_t> heard = Run(0.25);
  EXPECT_EQ(Field(bot, "weapon"), 32);
  const energy_t e = Energy(heard);
  EXPECT_GT(e.left, 0) << "the rocket was not heard";
  EXPECT_GT(e.left, 4 * e.right) << e.left << " " << e.right;
}

}  // namespace
