// A map's entity text as the map builder writes it and the collision model
// hands it over, spawned by the sample game: a small built map and the
// shipped sample maps.
#include <fstream>
#include <iterator>
#include <set>

#include "sim/cmodel.h"
#include "tests/progs/progs_fixture.h"
#include "tools/mapbuild/mapbuild.h"

using namespace progs_test;
using testsupport::Prints;

namespace {

// One spawn function call: the entity and every function that ran
// statements for it, from the interpreter's profile counts.
struct spawn_t {
  int entnum;
  std::string classname;
  std::set<std::string> ran;
};
std::vector<spawn_t> spawns;
std::vector<int> profile_mark;
std::vector<std::pair<int, std::string>> setmodel_calls;

void MarkProfiles() {
  profile_mark.clear();
  for (int i = 0; i < progs.numfunctions; ++i) profile_mark.push_back(pr_functions[i].profile);
}

// The engine's hook after each spawn function.
void RecordSpawn() {
  edict_t* e = ED_FromProg(PR_GlobalInt(GLOBAL_SELF));
  ASSERT_TRUE(e);
  spawn_t s{NUM_FOR_EDICT(e), PR_GetString(ED_Int(e, FIELD_CLASSNAME)), {}};
  for (int i = 0; i < progs.numfunctions; ++i)
    if (pr_functions[i].profile != profile_mark[i]) s.ran.insert(PR_GetString(pr_functions[i].s_name));
  spawns.push_back(s);
  MarkProfiles();
}

// Stand-ins for the engine services the sample game's spawn functions call.
void MB_setmodel() {
  edict_t* e = PR_CheckEdict(PR_Parm(0).i);
  ED_Int(e, FIELD_MODEL) = PR_Parm(1).i;
  setmodel_calls.push_back({NUM_FOR_EDICT(e), PR_GetString(PR_Parm(1).i)});
}
void MB_precache() { PR_Int(OFS_RETURN) = PR_Parm(0).i; }
// Every other engine service the spawn functions call answers nothing:
// what is checked here is that the map's text reaches the right function.
void MB_nothing() { PR_Int(OFS_RETURN) = 0; }
constexpr int MAP_BUILTINS = 23052;  // up to the largest extension number
builtin_t map_builtins[MAP_BUILTINS];

std::vector<uint8_t> SampleGame() {
  auto r = GameC_Compile(SampleGameSources());
  EXPECT_TRUE(r.ok) << r.error;
  return r.file;
}

// Classnames of the entity text, in order.
std::vector<std::string> Classnames(const std::string& text) {
  std::vector<std::string> out;
  const std::string key = "\"classname\" \"";
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
    at += key.size();
    out.push_back(text.substr(at, text.find('"', at) - at));
  }
  return out;
}

// Loads the sample game and the map, then spawns the map's entities;
// returns the entity text.
std::string SpawnMap(const char* name, const std::vector<uint8_t>& bsp) {
  CM_InvalidateMap();  // the hunk is about to start again
  Load(SampleGame());
  for (builtin_t& b : map_builtins) b = MB_nothing;
  map_builtins[3] = MB_setmodel;
  map_builtins[19] = MB_precache;
  map_builtins[20] = MB_precache;
  PR_SetBuiltins(map_builtins, MAP_BUILTINS);
  CM_Init();
  EXPECT_TRUE(CM_LoadMapFromMemory(name, bsp, false, nullptr, nullptr)) << name;
  std::string text = CM_EntityString();
  spawns.clear();
  setmodel_calls.clear();
  pr_engine.FlushSignon = RecordSpawn;
  MarkProfiles();
  testsupport::ClearPrints();
  ED_LoadFromFile(text.c_str());
  return text;
}

// Every entity of the text but those named in `unspawned` went through the
// function its classname names, in the text's order.
void ExpectSpawnedThroughTheirFunctions(const std::string& text, const std::set<std::string>& unspawned = {}) {
  std::vector<std::string> expected;
  for (const auto& c : Classnames(text))
    if (!unspawned.count(c)) expected.push_back(c);
  std::vector<std::string> got;
  for (const auto& s : spawns) {
    got.push_back(s.classname);
    EXPECT_TRUE(s.ran.count(s.classname))
        << "entity " << s.entnum << " (" << s.classname << ") did not run its spawn function";
    EXPECT_TRUE(EDICT_NUM(s.entnum)->inuse) << s.entnum;
  }
  EXPECT_EQ(got, expected);
}

const char* const SPAWN_MAP = R"(
world message "Spawn Test"
world worldtype 1
default wall=brick1 floor=floor1 ceiling=ceil1
room 0 0 0 512 512 256
light 256 256 200 300
entity info_player_start 64 64 24 angle 90 wobble 3
entity info_player_deathmatch 448 64 24 angle 180
entity info_teleport_destination 256 448 24 targetname pad
entity monster_nonesuch 300 300 24
model func_door 200 0 0 216 128 128 tex=door1 speed 50
model func_plat 300 100 0 364 164 40 tex=plat1 height 100
model trigger_teleport 100 300 0 164 364 64 tex=trigger target pad
)";

}  // namespace

TEST(MapEntities, BuiltMapSpawnsEachEntityThroughItsSpawnFunction) {
  mapdesc_t desc;
  std::string error;
  ASSERT_TRUE(MapDesc_Parse(SPAWN_MAP, &desc, &error)) << error;
  mapbuild_output_t built;
  ASSERT_TRUE(MapBuild_Build(desc, &built)) << built.error;
  std::string text = SpawnMap("maps/spawntest.bsp", built.bsp);

  EXPECT_EQ(Prints(),
            "wobble is not a field\n"
            "No spawn function for:\n"
            "origin         '300.0 300.0  24.0'\n"
            "classname      monster_nonesuch\n");
  ExpectSpawnedThroughTheirFunctions(text, {"monster_nonesuch"});
  std::set<std::string> classes;
  for (const auto& s : spawns) classes.insert(s.classname);
  EXPECT_EQ(classes, (std::set<std::string>{"worldspawn", "light", "info_player_start", "info_player_deathmatch",
                                            "info_teleport_destination", "func_door", "func_plat",
                                            "trigger_teleport"}));
  for (int i = 0; i < num_edicts; ++i) {
    edict_t* e = EDICT_NUM(i);
    if (e->inuse && ED_Int(e, FIELD_CLASSNAME)) {
      EXPECT_STRNE(PR_GetString(ED_Int(e, FIELD_CLASSNAME)), "monster_nonesuch") << "freed, not kept";
    }
  }

  // The keys reached their fields, and the brush entities were set up.
  edict_t* world = EDICT_NUM(0);
  EXPECT_STREQ(PR_GetString(ED_Int(world, FIELD_MESSAGE)), "Spawn Test");
  EXPECT_EQ(ED_Float(world, ED_FindField("worldtype")->ofs), 1);
  auto find = [](const char* cls) {
    for (const auto& s : spawns)
      if (s.classname == cls) return EDICT_NUM(s.entnum);
    ADD_FAILURE() << cls << " not spawned";
    return EDICT_NUM(0);
  };
  EXPECT_EQ(ED_Vector(find("info_player_start"), FIELD_ANGLES)[1], 90);
  EXPECT_EQ(ED_Vector(find("info_player_deathmatch"), FIELD_ORIGIN)[0], 448);
  EXPECT_STREQ(PR_GetString(ED_Int(find("info_teleport_destination"), ED_FindField("targetname")->ofs)), "pad");
  edict_t* door = find("func_door");
  edict_t* plat = find("func_plat");
  edict_t* tele = find("trigger_teleport");
  for (edict_t* mover : {door, plat}) {
    EXPECT_EQ(ED_Float(mover, FIELD_MOVETYPE), 7);  // pushed
    EXPECT_EQ(ED_Float(mover, FIELD_SOLID), 4);     // its brush model
  }
  EXPECT_EQ(ED_Float(door, ED_FindField("speed")->ofs), 50);
  EXPECT_EQ(ED_Float(plat, ED_FindField("height")->ofs), 100);
  EXPECT_EQ(ED_Float(tele, FIELD_SOLID), 1);  // touched only
  EXPECT_STREQ(PR_GetString(ED_Int(tele, FIELD_MODEL)), "");
  EXPECT_STREQ(PR_GetString(ED_Int(tele, ED_FindField("target")->ofs)), "pad");
  using calls_t = std::vector<std::pair<int, std::string>>;
  EXPECT_EQ(setmodel_calls,
            (calls_t{{NUM_FOR_EDICT(door), "*1"}, {NUM_FOR_EDICT(plat), "*2"}, {NUM_FOR_EDICT(tele), "*3"}}));
}

TEST(MapEntities, ShippedSampleMapsSpawnEveryEntity) {
  for (const char* name : {"start", "arena"}) {
    SCOPED_TRACE(name);
    std::string path = std::string(TARNEX_BINARY_DIR) + "/basedir/ka1/maps/" + name + ".bsp";
    std::ifstream f(path, std::ios::binary);
    ASSERT_TRUE(f) << path << " is built by the sample_maps target";
    std::vector<uint8_t> bsp((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::string text = SpawnMap((std::string("maps/") + name + ".bsp").c_str(), bsp);
    EXPECT_EQ(Prints(), "") << "no unknown classname or key";
    EXPECT_GT(spawns.size(), 3u);
    ExpectSpawnedThroughTheirFunctions(text);
  }
}
