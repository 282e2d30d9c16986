// Entities: numbering, allocation and freeing, the entity text parser with
// its key fix-ups and messages, printing, saving, and the console commands.
#include <cstdio>

#include "core/cmd.h"
#include "core/cvar.h"
#include "tests/progs/progs_fixture.h"

using namespace progs_test;
using testsupport::ClearPrints;
using testsupport::Prints;

namespace {

// Each spawn function adds its own power of ten to spawned, so the total tells which ones ran and
// how often. info_player_start also copies its yaw into count, which shows whether the fields were
// filled before the function ran.
const char* const SPAWNS =
    ".float light_lev;\n"
    ".float count;\n"
    ".void() use;\n"
    "..float which;\n"
    "float spawned;\n"
    "void worldspawn() { spawned = spawned + 1; }\n"
    "void info_player_start() { spawned = spawned + 10; self.count = self.angles.y; }\n"
    "void monster_x() { spawned = spawned + 100; }\n"
    "void lamp() { spawned = spawned + 1000; }\n";

// The blocks cover one case each. With 33 as the first free number, info_player_start gets 33,
// monster_x 34, no_such_thing 35, lamp 35 again once that slot is freed, and the empty block 36.
// Spawnflags 256 does not hold the monster back at skill 1.
const char* const MAP =
    "{\n"
    "\"classname\" \"worldspawn\"\n"
    "\"message\" \"The Test Level\"\n"
    "\"sky\" \"desert\"\n"
    "\"_comment\" \"ignored\"\n"
    "}\n"
    "// a comment between blocks\n"
    "{\n"
    "\"classname\" \"info_player_start\"\n"
    "\"origin\" \"16 -32 8\"\n"
    "\"angle\" \"90\"\n"
    "}\n"
    "{\n"
    "\"classname\" \"monster_x\"\n"
    "\"spawnflags\" \"256\"\n"
    "}\n"
    "{\n"
    "\"classname\" \"no_such_thing\"\n"
    "\"health\" \"5\"\n"
    "}\n"
    "{\n"
    "\"classname\" \"lamp\"\n"
    "\"light\" \"200\"\n"
    "\"wobble\" \"3\"\n"
    "\"use\" \"lamp\"\n"
    "\"which\" \"count\"\n"
    "}\n"
    "{\n"
    "}\n";

// Works whether or not the variable exists yet, so a test can call it after each load.
void SetCvar(const char* name, const char* value) {
  if (cvar_t* v = Cvar_FindVar(name)) Cvar_Set(v, value);
  else Cvar_Create(name, value, 0);
}

}  // namespace

TEST(EntityText, SpawnsEntitiesThroughTheirSpawnFunctions) {
  LoadSource(SPAWNS);
  // skill and deathmatch have to be set before the text is loaded, because they decide which
  // entities are left out.
  SetCvar("skill", "1");
  SetCvar("deathmatch", "0");
  ED_LoadFromFile(MAP);

  // 1 + 10 + 100 + 1000: each of the four spawn functions ran exactly once.
  EXPECT_EQ(Global("spawned")->f, 1111);
  edict_t* world = EDICT_NUM(0);
  EXPECT_STREQ(PR_GetString(ED_Int(world, FIELD_MESSAGE)), "The Test Level");
  EXPECT_STREQ(ed_skyname, "desert");

  edict_t* start = EDICT_NUM(33);
  EXPECT_STREQ(PR_GetString(ED_Int(start, FIELD_CLASSNAME)), "info_player_start");
  const float* o = ED_Vector(start, FIELD_ORIGIN);
  EXPECT_EQ(o[0], 16);
  EXPECT_EQ(o[1], -32);
  EXPECT_EQ(o[2], 8);
  EXPECT_EQ(ED_Vector(start, FIELD_ANGLES)[1], 90);  // "angle" became "angles" "0 90 0"
  // The spawn function copied this from angles.y, so the fields must have been parsed before it
  // was called.
  EXPECT_EQ(ED_Float(start, ED_FindField("count")->ofs), 90);

  edict_t* lamp = EDICT_NUM(35);  // the slot no_such_thing left, freed before two seconds
  // The map's key is "light", but the value ends up in the field light_lev.
  EXPECT_EQ(ED_Float(lamp, ED_FindField("light_lev")->ofs), 200);
  // A function field stores the function's number, and a field such as which stores the offset of
  // the field it names.
  EXPECT_EQ(ED_Int(lamp, ED_FindField("use")->ofs), Fn("lamp"));
  EXPECT_EQ(ED_Int(lamp, ED_FindField("which")->ofs), ED_FindField("count")->ofs);

  // The whole output is compared, so it also proves that "sky" and "_comment" were not reported as
  // unknown fields. The last message comes from the empty block.
  EXPECT_EQ(Prints(),
            "No spawn function for:\n"
            "classname      no_such_thing\n"
            "health           5.0\n"
            "wobble is not a field\n"
            "No classname for:\n"
            "FREE\n");
  EXPECT_TRUE(lamp->inuse);
  EXPECT_FALSE(EDICT_NUM(36)->inuse);
  // The empty block's entity is freed, but its slot still counts: numbers 0 to 36 make 37.
  EXPECT_EQ(num_edicts, 37);
  EXPECT_EQ(ed_inhibited, 0);
}

TEST(EntityText, SpawnflagsInhibitBySkillAndDeathmatch) {
  // Flag 256 leaves an entity out at skill 0, 512 at skill 1 and 1024 at skill 2 and above. With
  // deathmatch on the skill flags no longer matter and 2048 decides; with it off, 2048 has no
  // effect.
  struct Case {
    const char* skill;
    const char* deathmatch;
    int flags;
    bool inhibited;
  } cases[] = {
      {"0", "0", 256, true},  {"1", "0", 256, false}, {"1", "0", 512, true},  {"2", "0", 1024, true},
      {"3", "0", 1024, true}, {"0", "0", 1024, false}, {"0", "1", 256, false}, {"0", "1", 2048, true},
      {"1", "0", 2048, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("skill ") + c.skill + " deathmatch " + c.deathmatch + " flags " + std::to_string(c.flags));
    // A new load for each case sets spawned back to 0.
    LoadSource(SPAWNS);
    SetCvar("skill", c.skill);
    SetCvar("deathmatch", c.deathmatch);
    std::string text = "{ \"classname\" \"worldspawn\" }\n{ \"classname\" \"monster_x\" \"spawnflags\" \"" +
                       std::to_string(c.flags) + "\" }\n";
    ED_LoadFromFile(text.c_str());
    EXPECT_EQ(ed_inhibited, c.inhibited ? 1 : 0);
    // worldspawn alone gives 1; with monster_x it is 1 + 100 = 101.
    EXPECT_EQ(Global("spawned")->f, c.inhibited ? 1 : 101);
  }
}

TEST(EntityText, LightGoesToLightLevOnlyWhenTheProgramHasIt) {
  LoadSource("void worldspawn() {}\nvoid lamp() {}\n");
  ED_LoadFromFile("{ \"classname\" \"worldspawn\" \"sky\" \"../x\" }\n{ \"classname\" \"lamp\" \"light\" \"200\" }\n");
  // The message names light_lev and not light, so the key is changed before the field is looked
  // up, whether or not the program has that field.
  EXPECT_EQ(Prints(), "light_lev is not a field\n");
  EXPECT_STREQ(ed_skyname, "");  // a name with ".." is refused, and the unknown key is not reported
}

TEST(EntityText, MalformedTextEndsTheLevel) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"x { }", "ED_LoadFromFile: found x when expecting {"},
      {"{ \"classname\" \"worldspawn\"", "ED_ParseEntity: EOF without closing brace"},
      {"{ \"classname\" ", "ED_ParseEntity: EOF without closing brace"},
      {"{ \"classname\" }", "ED_ParseEntity: closing brace without data"},
      {"{ \"classname\" \"worldspawn\" } { \"use\" \"nosuch\" }", "ED_ParseEdict: parse error"},
      {"{ \"classname\" \"worldspawn\" } { \"enemy\" \"5000\" }", "EDICT_NUM: bad number 5000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // An error stops a load halfway, so each case starts from a new one.
    LoadSource(SPAWNS);
    EXPECT_THROW(ED_LoadFromFile(c.text), host_abort_t);
    EXPECT_NE(Prints().find(std::string("Host_Error: ") + c.error + "\n"), std::string::npos) << Prints();
    // A bad function name prints its own line as well, since the error text alone does not say
    // which value failed.
    if (std::strstr(c.text, "nosuch")) {
      EXPECT_NE(Prints().find("Can't find function nosuch\n"), std::string::npos);
    }
  }
}

TEST(EntityText, ValuesParseByType) {
  LoadSource(".string note;\n.entity link;\n");
  edict_t* e = EDICT_NUM(1);
  // Runs one key and value through the parser on entity 1, which exists without being allocated.
  // The result tells whether the value was accepted.
  auto parse = [e](const char* key, const char* value) { return ED_ParseEpair(ED_Fields(e), ED_FindField(key), value); };
  EXPECT_TRUE(parse("origin", "1 2"));
  EXPECT_EQ(ED_Vector(e, FIELD_ORIGIN)[0], 1);
  EXPECT_EQ(ED_Vector(e, FIELD_ORIGIN)[1], 2);
  EXPECT_EQ(ED_Vector(e, FIELD_ORIGIN)[2], 0);
  EXPECT_TRUE(parse("angles", "7"));
  EXPECT_EQ(ED_Vector(e, FIELD_ANGLES)[0], 7);
  EXPECT_EQ(ED_Vector(e, FIELD_ANGLES)[1], 0);
  EXPECT_TRUE(parse("health", "12.5"));
  EXPECT_EQ(ED_Float(e, FIELD_HEALTH), 12.5f);
  // Numbers go through double: a hair above halfway between 1 and the next
  // float rounds to exactly halfway, then to 1 (read straight to float it
  // would round up).
  const char* const HALFWAY_UP = "1.00000005960464477539062500001";
  EXPECT_TRUE(parse("health", HALFWAY_UP));
  EXPECT_EQ(ED_Float(e, FIELD_HEALTH), 1.0f);
  EXPECT_TRUE(parse("mins", (std::string("2 ") + HALFWAY_UP).c_str()));
  EXPECT_EQ(ED_Vector(e, FIELD_MINS)[1], 1.0f);
  EXPECT_TRUE(parse("note", "line\\nnext"));
  EXPECT_STREQ(PR_GetString(ED_Int(e, ED_FindField("note")->ofs)), "line\nnext");
  // The text holds an entity number, but the field must hold the program's form of it, the one
  // ED_ToProg gives.
  EXPECT_TRUE(parse("link", "2"));
  EXPECT_EQ(ED_Int(e, ED_FindField("link")->ofs), ED_ToProg(EDICT_NUM(2)));
  EXPECT_FALSE(parse("think", "nosuch"));
  EXPECT_EQ(Prints(), "Can't find function nosuch\n");
  ClearPrints();
  EXPECT_FALSE(parse("touch", "health"));  // a field is not a function
  // 300 nines are close to 1e300, which fits a double but not a float. Only the success of the
  // parse and the first component are checked.
  std::string big(300, '9');
  EXPECT_TRUE(parse("mins", ("1 " + big).c_str()));
  EXPECT_EQ(ED_Vector(e, FIELD_MINS)[0], 1);
}

TEST(Edicts, AllocationRestsFreedSlotsForHalfASecond) {
  LoadSource("");
  // A time past two seconds, so that the early rule tested at the end does not apply yet.
  test_time = 5;
  edict_t* a = ED_Alloc();
  EXPECT_EQ(NUM_FOR_EDICT(a), 33);
  ED_Float(a, FIELD_HEALTH) = 7;
  ED_Free(a);
  EXPECT_FALSE(a->inuse);
  EXPECT_EQ(ED_Float(a, FIELD_NEXTTHINK), -1);
  EXPECT_EQ(a->freetime, 5);
  test_time = 5.4;
  // Only 0.4 seconds have passed since the slot was freed at 5, so a new number is used. At 5.6
  // the wait is over and slot 33 comes back.
  EXPECT_EQ(NUM_FOR_EDICT(ED_Alloc()), 34);
  test_time = 5.6;
  edict_t* again = ED_Alloc();
  EXPECT_EQ(again, a);
  EXPECT_EQ(ED_Float(again, FIELD_HEALTH), 0) << "fields cleared";

  // Freed before two seconds of server time: reusable at once.
  test_time = 1;
  // Freed and allocated at the same time 1, with no wait in between.
  ED_Free(again);
  EXPECT_EQ(ED_Alloc(), again);
}

TEST(Edicts, AFullBlockReusesTheLastEdict) {
  LoadSource("");
  // Static because the hook below captures nothing and could not reach a local variable.
  static edict_t* unlinked = nullptr;
  pr_engine.UnlinkEdict = [](edict_t* e) { unlinked = e; };
  while (num_edicts < SV_MAX_EDICTS) ED_Alloc();
  ClearPrints();
  edict_t* e = ED_Alloc();
  // With every slot taken, the last one, 1023, is given out again. It still belongs to a live
  // entity, so it has to go through UnlinkEdict.
  EXPECT_EQ(NUM_FOR_EDICT(e), SV_MAX_EDICTS - 1);
  EXPECT_EQ(unlinked, e);
  EXPECT_EQ(Prints(), "WARNING: ED_Alloc: no free edicts\n");
  EXPECT_EQ(num_edicts, SV_MAX_EDICTS);
}

TEST(Edicts, NumbersAndPointersAreChecked) {
  LoadSource("");
  EXPECT_EQ(NUM_FOR_EDICT(EDICT_NUM(32)), 32);
  EXPECT_THROW(EDICT_NUM(SV_MAX_EDICTS), host_abort_t);
  EXPECT_NE(Prints().find("EDICT_NUM: bad number 1024"), std::string::npos);
  EXPECT_THROW(EDICT_NUM(-1), host_abort_t);
  // Number 33 is within the block's limit of 1024, but no edict has been allocated there.
  EXPECT_THROW(NUM_FOR_EDICT(EDICT_NUM(num_edicts)), host_abort_t);  // beyond the ones in use
  // Four bytes into edict 2 lies inside the block but not at the start of an edict.
  auto* inside = reinterpret_cast<edict_t*>(reinterpret_cast<uint8_t*>(EDICT_NUM(2)) + 4);
  EXPECT_THROW(NUM_FOR_EDICT(inside), host_abort_t);
  EXPECT_NE(Prints().find("NUM_FOR_EDICT: bad pointer"), std::string::npos);
  EXPECT_EQ(ED_FromProg(ED_ToProg(EDICT_NUM(5))), EDICT_NUM(5));
  // ED_FromProg answers a misaligned value with null and raises no error, so its callers have to
  // test the result.
  EXPECT_EQ(ED_FromProg(ED_ToProg(EDICT_NUM(5)) + 4), nullptr);
}

TEST(EdictCommands, PrintEntitiesAndCounts) {
  LoadSource("void worldspawn() {}\nvoid thing() { self.solid = 2; self.movetype = 4; self.model = \"m\"; }\n");
  ED_LoadFromFile("{ \"classname\" \"worldspawn\" }\n{ \"classname\" \"thing\" \"origin\" \"1 2 3\" }\n");
  ClearPrints();
  Cmd_ExecuteString("edict 33");
  // Fields print in the order the program defines them, not the order they were set, and those
  // still zero are left out.
  EXPECT_EQ(Prints(),
            "\n EDICT 33:\n"
            "movetype         4.0\n"
            "solid            2.0\n"
            "origin         '  1.0   2.0   3.0'\n"
            "classname      thing\n"
            "model          m\n");
  ClearPrints();
  Cmd_ExecuteString("edictcount");
  // The 34 are the world, 32 clients and thing. Only thing has a model, a solid value and a
  // movetype, so the last three counts are 1.
  EXPECT_EQ(Prints(),
            "num_edicts: 34\n"
            "active    : 34\n"
            "view      :  1\n"
            "touch     :  1\n"
            "step      :  1\n");
  ClearPrints();
  Cmd_ExecuteString("edicts");
  // rfind with position 0 can match only at the very start, so this compares the beginning of a
  // long listing.
  EXPECT_EQ(Prints().rfind("34 entities\n\nEDICT 0:\nclassname      worldspawn\n\nEDICT 1:\n\nEDICT 2:\n", 0), 0u)
      << Prints().substr(0, 200);

  // Nothing happens without a running server.
  pr_engine.ServerActive = [] { return false; };
  ClearPrints();
  Cmd_ExecuteString("edicts");
  Cmd_ExecuteString("edict 1");
  Cmd_ExecuteString("edictcount");
  Cmd_ExecuteString("profile");
  EXPECT_EQ(Prints(), "");
}

TEST(EdictSave, WriteAndParseBack) {
  LoadSource("float score;\nstring title;\nentity hero;\nvector spot;\n");
  Global("score")->f = 2.5f;
  Global("title")->i = PR_SetString(ED_NewString("quest"));
  Global("hero")->i = ED_ToProg(EDICT_NUM(3));
  edict_t* e = EDICT_NUM(1);
  ED_Float(e, FIELD_HEALTH) = 50;
  ED_Int(e, FIELD_NETNAME) = PR_SetString(ED_NewString("p1"));

  FILE* f = std::tmpfile();
  ASSERT_TRUE(f);
  ED_WriteGlobals(f);
  ED_Write(f, e);
  // The file must be rewound between writing and reading, both to start at the top and because C
  // requires it when switching direction.
  std::rewind(f);
  std::string text;
  char buf[256];
  while (std::fgets(buf, sizeof buf, f)) text += buf;
  std::fclose(f);
  // The entity is saved as its number 3, not as the offset the program holds, which depends on the
  // edict size.
  EXPECT_NE(text.find("\"score\" \"2.500000\"\n\"title\" \"quest\"\n\"hero\" \"3\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("{\n\"health\" \"50.000000\"\n\"netname\" \"p1\"\n}\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("\"spot\""), std::string::npos) << "vectors are saved through their components";
  // Globals are written even when zero, while the entity block above holds only the fields that
  // were set.
  EXPECT_NE(text.find("\"spot_x\" \"0.000000\""), std::string::npos);

  // The text starts behind the opening brace, which the parser leaves to its caller. The unknown
  // name is reported and skipped together with its value, so hero after it is still read.
  ED_ParseGlobals("\"score\" \"7\" \"nosuch\" \"1\" \"hero\" \"4\" }");
  EXPECT_EQ(Global("score")->f, 7);
  EXPECT_EQ(Global("hero")->i, ED_ToProg(EDICT_NUM(4)));
  EXPECT_NE(Prints().find("nosuch is not a global\n"), std::string::npos);
}
