// Level spawning on a built room: precache lists, baselines in the server's
// array and as signon bytes, the settings the spawn applies, entity files,
// the signon's buffer limit, entity-number translation, and the bad input
// that ends a level (or only prints) without harming the process.
#include "core/checksum.h"
#include "core/info.h"
#include "core/msg.h"
#include "net/protocol.h"
#include "tests/server/server_fixture.h"

using namespace sv_test;
using testsupport::Prints;

namespace {

constexpr const char* PROGRAM = R"(
void WriteByte(float to, float f) = #52;
void marker() {}
void bare_world() {}
void broken() { error("bad entity"); }
// 100 bytes of static data into the signon.
void filler() {
  for (float i = 0; i < 100; i = i + 1) WriteByte(3, 1);
}
)";

class Spawning : public ServerTest {
 protected:
  // An entity file that replaces the map's entities.
  void SpawnWithEntities(const std::string& text) {
    dir.write("ks/maps/room.ent", text);
    WriteMap("room", ROOM_MAP);
    WriteProgram(PROGRAM);
    StartModules();
    Cvar_Set(&sv_loadentfiles, "1");
    SV_SpawnServer("room", false);
  }

  struct baseline_msg_t {
    int num, model, frame, colormap, skin;
    int origin[3], angles[3];
  };
  // The baselines of the signon, read back from its bytes; every buffer
  // must hold whole messages.
  static std::vector<baseline_msg_t> SignonBaselines() {
    std::vector<baseline_msg_t> out;
    for (int b = 0; b < sv.num_signon_buffers; ++b) {
      SZ_Init(&net_message, sv.signon_buffers[b], sv.signon_buffer_size[b]);
      net_message.cursize = sv.signon_buffer_size[b];
      MSG_BeginReading();
      while (MSG_Remaining() > 0) {
        int id = MSG_ReadByte();
        EXPECT_EQ(id, svc_spawnbaseline);
        if (id != svc_spawnbaseline) return out;
        baseline_msg_t m{};
        m.num = MSG_ReadShort();
        m.model = MSG_ReadByte();
        m.frame = MSG_ReadByte();
        m.colormap = MSG_ReadByte();
        m.skin = MSG_ReadByte();
        for (int i = 0; i < 3; ++i) {
          m.origin[i] = MSG_ReadShort();
          m.angles[i] = MSG_ReadByte();
        }
        EXPECT_FALSE(msg_badread) << "a message straddles buffer " << b;
        out.push_back(m);
      }
    }
    return out;
  }
};

TEST_F(Spawning, PrecachesBaselinesAndSignonOfTheRoom) {
  Spawn(PROGRAM);
  EXPECT_STREQ(sv.model_precache[0], "");
  EXPECT_STREQ(sv.model_precache[1], "maps/room.bsp");
  EXPECT_STREQ(sv.model_precache[2], "*1");
  EXPECT_STREQ(sv.model_precache[3], "*2");
  EXPECT_STREQ(sv.model_precache[4], "progs/player.mdl");
  EXPECT_EQ(sv.models[1], sv.worldmodel);
  EXPECT_EQ(sv.models[2], CM_InlineModel("*1"));
  EXPECT_EQ(sv.models[4], nullptr);
  EXPECT_EQ(SV_ModelIndex("progs/player.mdl"), 4);
  EXPECT_EQ(SV_ModelIndex(""), 0);
  EXPECT_STREQ(mapname.string.c_str(), "room");
  EXPECT_STREQ(Info_Get(serverinfo, "map"), "room");
  EXPECT_NEAR(sv.time, 1.2, 1e-9);
  EXPECT_EQ(sv.old_physics_time, sv.time);

  edict_t* plat = FirstOfClass("func_plat");
  edict_t* start = FirstOfClass("info_player_start");
  ASSERT_TRUE(plat && start);
  int plat_num = NUM_FOR_EDICT(plat);

  // The world, the 32 client entities and the two brush entities; the
  // spawn point has no model and gets none.
  std::vector<baseline_msg_t> msgs = SignonBaselines();
  ASSERT_EQ(msgs.size(), 35u);
  EXPECT_EQ(msgs[0].num, 0);
  EXPECT_EQ(msgs[0].model, 1);
  for (int i = 1; i <= 32; ++i) {
    EXPECT_EQ(msgs[i].num, i);
    EXPECT_EQ(msgs[i].colormap, i);
    EXPECT_EQ(msgs[i].model, 4);
  }
  EXPECT_EQ(msgs[33].num, plat_num);
  EXPECT_EQ(msgs[33].model, 2);
  EXPECT_EQ(sv.baselines[plat_num].modelindex, 2);
  EXPECT_EQ(sv.baselines[NUM_FOR_EDICT(start)].modelindex, 0);
  EXPECT_EQ(sv.baselines[5].colormap, 5);
}

TEST_F(Spawning, BaselinesCarryPositionAndAngleAsBytes) {
  SpawnWithEntities(R"({ "classname" "worldspawn" }
{ "classname" "marker" "origin" "100.5 -20.25 7" "angles" "0 90 -45" "frame" "3" "skin" "2" })");
  edict_t* marker = FirstOfClass("marker");
  ASSERT_TRUE(marker);
  // A model of its own puts it in the baselines.
  ED_Int(marker, FIELD_MODEL) = PR_SetString("*1");
  ED_Float(marker, FIELD_MODELINDEX) = 2;
  SV_CreateBaseline();
  const entity_state_t& b = sv.baselines[NUM_FOR_EDICT(marker)];
  EXPECT_EQ(b.origin[0], 804);
  EXPECT_EQ(b.origin[1], -162);
  EXPECT_EQ(b.origin[2], 56);
  EXPECT_EQ(b.angles[1], 64);
  EXPECT_EQ(b.angles[2], 224);  // -45 degrees, -32 as a byte
  EXPECT_EQ(b.frame, 3);
  EXPECT_EQ(b.skinnum, 2);
  EXPECT_EQ(b.modelindex, 2);
}

TEST_F(Spawning, SpawnAppliesSkillCoopCheatsAndTakesTheMovementVariables) {
  WriteMap("room", ROOM_MAP);
  WriteProgram(PROGRAM);
  StartModules();
  Cvar_Set(&skill, "5");
  Cvar_Set(&coop, "1");
  Cvar_Set(&sv_gravity, "600");
  Cvar_Set(&sv_cheats, "1");
  int spawns = svs.spawncount;
  SV_SpawnServer("room", false);
  EXPECT_STREQ(skill.string.c_str(), "3");
  EXPECT_STREQ(coop.string.c_str(), "0");  // deathmatch is on
  EXPECT_EQ(movevars.gravity, 600);
  EXPECT_EQ(movevars.entgravity, 1);
  EXPECT_STREQ(Info_Get(serverinfo, "*cheats"), "ON");
  Cvar_Set(&sv_gravity, "700");  // only the next level sees it
  Tics(1);
  EXPECT_EQ(movevars.gravity, 600);

  Cvar_Set(&skill, "-2");
  Cvar_Set(&sv_cheats, "0");
  SV_SpawnServer("room", false);
  EXPECT_STREQ(skill.string.c_str(), "0");
  EXPECT_EQ(movevars.gravity, 700);
  EXPECT_STREQ(Info_Get(serverinfo, "*cheats"), "");
  SV_SpawnServer("room", true);  // a development map turns them on
  EXPECT_STREQ(Info_Get(serverinfo, "*cheats"), "ON");
  EXPECT_EQ(svs.spawncount, spawns + 3);
}

TEST_F(Spawning, EntityFileReplacesTheMapsEntitiesAndIsReported) {
  const std::string text = "{ \"classname\" \"worldspawn\" }\n{ \"classname\" \"marker\" }\n";
  SpawnWithEntities(text);
  ASSERT_EQ(sv.state, ss_active);
  EXPECT_TRUE(FirstOfClass("marker"));
  EXPECT_FALSE(FirstOfClass("func_plat"));
  uint16_t crc = CRC_Block(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()));
  EXPECT_STREQ(Info_Get(serverinfo, "*entfile"), std::to_string(crc).c_str());

  Cvar_Set(&sv_loadentfiles, "0");
  SV_SpawnServer("room", false);
  EXPECT_TRUE(FirstOfClass("func_plat"));
  EXPECT_STREQ(Info_Get(serverinfo, "*entfile"), "");
}

TEST_F(Spawning, BadEntitiesAndProgramsGetTheirMessages) {
  std::string crowd = "{ \"classname\" \"worldspawn\" }\n";
  for (int i = 0; i < 1100; ++i) crowd += "{ \"classname\" \"info_player_start\" }\n";
  std::string fill = "{ \"classname\" \"worldspawn\" }\n";
  for (int i = 0; i < 100; ++i) fill += "{ \"classname\" \"filler\" }\n";
  struct Case {
    std::string text;
    const char* message;
    bool survives;  // the level still runs
  };
  const Case cases[] = {
      {"{ \"classname\" \"worldspawn\" }\n{ \"classname\" \"no_such_thing\" }", "No spawn function for:\n", true},
      {"{ \"classname\" \"worldspawn\" }\n{ \"origin\" \"1 2 3\" }", "No classname for:\n", true},
      {crowd, "WARNING: ED_Alloc: no free edicts\n", true},
      {"{ \"classname\" \"bare_world\" }", "Host_Error: SV_ModelIndex: model progs/player.mdl not precached\n", false},
      {"{ \"classname\" \"worldspawn\" }\n{ \"classname\" \"broken\" }", "Host_Error: Program error\n", false},
      {"{ \"classname\" \"worldspawn\" }\n{ \"classname\" ", "ED_ParseEntity: EOF without closing brace", false},
      {fill, "Host_Error: sv.num_signon_buffers == MAX_SIGNON_BUFFERS-1\n", false},
  };
  for (const Case& c : cases) {
    if (c.survives) {
      SpawnWithEntities(c.text);
    } else {
      EXPECT_THROW(SpawnWithEntities(c.text), host_abort_t) << c.message;
    }
    EXPECT_NE(Prints().find(c.message), std::string::npos) << Prints();
    EXPECT_EQ(sv.state, c.survives ? ss_active : ss_dead) << c.message;
    EXPECT_EQ(host_server_active, c.survives);
    if (c.text == crowd) {
      EXPECT_EQ(num_edicts, SV_MAX_EDICTS);
    }
  }
}

TEST_F(Spawning, SignonFillsBuffersWithWholeWritesUpToNine) {
  std::string fill = "{ \"classname\" \"worldspawn\" }\n";
  for (int i = 0; i < 50; ++i) fill += "{ \"classname\" \"filler\" }\n";
  SpawnWithEntities(fill);
  ASSERT_EQ(sv.state, ss_active);
  EXPECT_GT(sv.num_signon_buffers, 4);
  EXPECT_LT(sv.num_signon_buffers, 9);
  int total = 0;
  for (int b = 0; b < sv.num_signon_buffers; ++b) {
    if (b + 1 < sv.num_signon_buffers) {
      EXPECT_GE(sv.signon_buffer_size[b], MAX_DATAGRAM - 512);
    }
    EXPECT_LE(sv.signon_buffer_size[b], MAX_DATAGRAM);
    total += sv.signon_buffer_size[b];
  }
  EXPECT_EQ(total, 50 * 100 + 33 * 16);  // the fillers' bytes and the world's and clients' baselines
}

TEST_F(Spawning, MissingMapEndsTheSpawn) {
  Spawn(PROGRAM);
  EXPECT_THROW(SV_SpawnServer("nosuch", false), host_abort_t);
  EXPECT_NE(Prints().find("CM_LoadMap: maps/nosuch.bsp not found"), std::string::npos) << Prints();
  EXPECT_EQ(sv.state, ss_dead);
}

// Entity numbers above what the protocol carries borrow the numbers of
// entities without a baseline, for as long as they keep using them.
TEST_F(Spawning, EntityNumbersAreTranslatedIntoFreeSlots) {
  Spawn(PROGRAM);
  // 33 (platform) and 34 (trigger) have baselines; 35 (spawn point) has none.
  ASSERT_NE(sv.baselines[33].modelindex, 0);
  ASSERT_NE(sv.baselines[34].modelindex, 0);
  ASSERT_EQ(sv.baselines[35].modelindex, 0);
  svs.realtime = 100;
  EXPECT_EQ(SV_TranslateEntnum(7), 7);
  EXPECT_EQ(SV_TranslateEntnum(100), 100);
  EXPECT_EQ(SV_TranslateEntnum(600), 35);
  svs.realtime = 105;
  EXPECT_EQ(SV_TranslateEntnum(35), 36);   // its own number was lent out 5 s ago
  EXPECT_EQ(SV_TranslateEntnum(600), 35);  // kept while in use
  EXPECT_EQ(SV_TranslateEntnum(35), 36);
  svs.realtime = 200;
  EXPECT_EQ(SV_TranslateEntnum(700), 35);  // unused for more than 10 s: free again

  // Every slot taken at the same moment: no more numbers.
  testsupport::ClearPrints();
  EXPECT_THROW(
      {
        for (int n = 512; n < SV_MAX_EDICTS; ++n) SV_TranslateEntnum(n);
      },
      host_abort_t);
  EXPECT_NE(Prints().find("SV_TranslateEntnum: no free translation slots"), std::string::npos);
}

}  // namespace
