// Teamplay text: macros expand to the local player's state (as a server
// sent it, and as set here case by case), the % codes of say text with
// the need report and the bracketed forms, the character codes, location
// files and the nearest location, say and say_team as they reach the
// server.
#include "client/cl_tp.h"
#include "core/cmd.h"
#include "tests/client/test_demo_support.h"

namespace clienttest {
namespace {

std::string Expand(const std::string& text) {
  char out[MAX_CMD_LINE];
  Cmd_ExpandString(text.c_str(), out);
  return out;
}

class TeamplayTest : public DemoTest {
 protected:
  void SetUp() override {
    DemoTest::SetUp();
    tp_clock = [](std::tm* t) {
      *t = std::tm{};
      t->tm_hour = 13;
      t->tm_min = 7;
      t->tm_mday = 5;
      t->tm_mon = 2;
      t->tm_year = 121;
      return true;
    };
  }

  // An active player in slot 0 with the given statistics.
  void Player(int health, int armor, int items, int active, int ammo = 0) {
    if (cls.state != ca_active) Netchan_Setup(&cls.netchan, NS_CLIENT, NET_LoopbackAdr(), 0);
    cls.state = ca_active;
    cl.playernum = 0;
    cl.stats[STAT_HEALTH] = health;
    cl.stats[STAT_ARMOR] = armor;
    cl.stats[STAT_ITEMS] = items;
    cl.stats[STAT_ACTIVEWEAPON] = active;
    cl.stats[STAT_AMMO] = ammo;
  }

  // The string commands queued for the server, in order.
  static std::vector<std::string> Queued() {
    std::vector<std::string> out;
    const sizebuf_t& m = cls.netchan.message;
    for (int i = 0; i < m.cursize;) {
      if (m.data[i] != clc_stringcmd) break;
      std::string s(reinterpret_cast<const char*>(m.data + i + 1));
      out.push_back(s);
      i += 2 + static_cast<int>(s.size());
    }
    return out;
  }
  static std::string Said(const std::string& command) {
    SZ_Clear(&cls.netchan.message);
    Cmd_ExecuteString(command.c_str());
    const auto q = Queued();
    return q.empty() ? "<nothing>" : q.back();
  }
};

TEST_F(TeamplayTest, MacrosExpandToThePlayersStateAsTheServerSentIt) {
  dir.write("ka1/locs/test.loc", "1024 1024 192 center\n0 0 0 corner\n");
  StartGame();
  Cmd("loadloc test");
  EXPECT_TRUE(Printed("Loaded locs/test.loc (2 points)\n"));
  // The state the game sent: health 100, items shotgun, grenade launcher and
  // green armour.
  struct row_t {
    const char* text;
    const char* expanded;
  } rows[] = {
      {"$health", "100"},
      {"$weapons", "gl/sg"},
      {"$bestweapon:$bestammo", "gl:0"},
      {"$armortype", "g"},
      {"$location", "center"},
      {"$powerups", ""},
  };
  for (const row_t& r : rows) EXPECT_EQ(Expand(r.text), r.expanded) << r.text;
  // A team message as the server receives it.
  Cmd("say_team %h, %l, %[a]");
  PlayGame(3, nullptr);
  EXPECT_TRUE(server.Saw("say_team 100, center, \x10g:0\x11")) << server.commands.back();
}

TEST_F(TeamplayTest, EachMacroHasItsValue) {
  Player(87, 150, IT_SUPER_SHOTGUN | IT_ROCKET_LAUNCHER | IT_LIGHTNING | IT_ARMOR2 | IT_QUAD | IT_INVISIBILITY,
         IT_ROCKET_LAUNCHER, 12);
  cl.stats[STAT_SHELLS] = 30;
  cl.stats[STAT_NAILS] = 0;
  cl.stats[STAT_ROCKETS] = 12;
  cl.stats[STAT_CELLS] = 40;
  cl.latency = 0.0426;
  Str_Copy(cl.players[0].userinfo, "\\name\\me\\skin\\tf_Sold");
  Cvar_Create("healthcheck", "ok", 0);
  Cvar_Create("he", "HE", 0);
  struct row_t {
    const char* text;
    const char* expanded;
  } rows[] = {
      {"$qt", "\""},
      {"$latency", "43"},
      {"$health $armor $armortype", "87 150 y"},
      {"$shells $nails $rockets $cells", "30 0 12 40"},
      {"$weaponnum $weapon $ammo", "7 rl 12"},
      {"$weapons", "lg/rl/ssg"},
      {"$bestweapon $bestammo", "rl 12"},
      {"$powerups", "quad/ring"},
      {"$location", "someplace"},
      {"$deathloc", "someplace"},
      {"$time $date", "13:07 05.03.21"},
      {"$tookatloc|$tookloc|$took", "nothing|someplace|nothing"},
      {"$tf_skin", "tf_Sold"},
      // Prefix matches: the name runs on as text; case does not matter.
      {"$healthy $HEALTH", "87y 87"},
      {"$he", "HE"},  // a variable; no macro name is a prefix of "he"
      {"$healthcheck", "ok"},  // the longer variable wins
      {"\"$health\"", "\"$health\""},  // not inside quotes
      {"$nosuchthing", "$nosuchthing"},
  };
  for (const row_t& r : rows) EXPECT_EQ(Expand(r.text), r.expanded) << r.text;

  // The fortress game names a class skin; a carried flag is a powerup.
  cl.fortress = true;
  EXPECT_EQ(Expand("$tf_skin"), "soldier");
  cl.stats[STAT_ITEMS] = IT_KEY2;
  EXPECT_EQ(Expand("$powerups"), "flag");
  cl.fortress = false;
  EXPECT_EQ(Expand("$powerups"), "");
  cl.frames[cl.parsecount & UPDATE_MASK].playerstate[0].effects = 0x20;
  EXPECT_EQ(Expand("$powerups"), "flag");

  // Events the teamplay triggers record.
  cl_frametime.realtime = 100;
  tp_events.took_time = 85;
  tp_events.took_name = "ra";
  tp_events.took_location = "tower";
  tp_events.death_time = 97;
  tp_events.death_location = "pit";
  EXPECT_EQ(Expand("$tookatloc|$tookloc|$took|$deathloc"), "ra at tower|tower|ra|pit");
  cl_frametime.realtime = 106;
  EXPECT_EQ(Expand("$took"), "nothing") << "20 seconds on";

  // A clock that cannot be read.
  tp_clock = [](std::tm*) { return false; };
  EXPECT_EQ(Expand("$time $date"), "#bad date# #bad date#");

  testsupport::ClearPrints();
  Cmd("macrolist");
  EXPECT_TRUE(Printed("qt\nlatency\nhealth\n")) << testsupport::Prints();
  EXPECT_TRUE(Printed("took\ntf_skin\n------------\n24 macros\n"));
}

TEST_F(TeamplayTest, PercentCodesAndTheNeedReport) {
  Player(30, 20, IT_SHOTGUN | IT_ARMOR1, IT_SHOTGUN, 5);
  cl.stats[STAT_SHELLS] = 5;
  struct row_t {
    const char* text;
    const char* expanded;
  } rows[] = {
      {"%h %a %A %w %b", "30 20 g sg:5 sg:5"},
      {"%[h] %[a] %[p]|", "\x10" "30\x11 \x10g:20\x11 |"},
      {"%p|%P|%S|%d|%i", "|||someplace|nothing"},
      {"%x %y %t", "nothing someplace nothing"},
      {"%u", "armor/health/weapon"},
      {"100% %q %[q] %[h", "100% %q %[q] %[h"},
      {"%", "%"},
  };
  for (const row_t& r : rows) EXPECT_EQ(TP_ParseMacroString(r.text), r.expanded) << r.text;

  // Healthy and armoured: plain numbers and nothing needed.
  Player(80, 200, IT_ROCKET_LAUNCHER | IT_ARMOR3 | IT_QUAD, IT_ROCKET_LAUNCHER, 30);
  cl.stats[STAT_ROCKETS] = 30;
  EXPECT_EQ(TP_ParseMacroString("%[h] %[a] %[p] %u"), "80 r:200 \x10quad\x11 nothing");
  // No weapon worth having.
  Player(80, 200, IT_AXE | IT_ARMOR3, IT_AXE);
  EXPECT_EQ(TP_ParseMacroString("%u"), "weapon");
  // The weapon list is read from its end: "35687" asks rl, lg, gl, sng, ssg.
  Player(80, 200, IT_LIGHTNING | IT_SUPER_NAILGUN | IT_ARMOR3, IT_LIGHTNING);
  cl.stats[STAT_CELLS] = 5;
  cl.stats[STAT_NAILS] = 5;
  EXPECT_EQ(TP_ParseMacroString("%u"), "rl/cells");
  Cvar_Set(&tp_need_weapon, "73");
  EXPECT_EQ(TP_ParseMacroString("%u"), "weapon");
  Cvar_Set(&tp_need_weapon, "75");
  EXPECT_EQ(TP_ParseMacroString("%u"), "rl/nails");
  Cvar_Set(&tp_need_rl, "0");
  Cvar_Set(&tp_need_ga, "0");
  Cvar_Set(&tp_need_ya, "0");
  Cvar_Set(&tp_need_ra, "0");
  Player(10, 0, IT_SUPER_NAILGUN, IT_SUPER_NAILGUN);
  cl.stats[STAT_NAILS] = 50;
  EXPECT_EQ(TP_ParseMacroString("%u"), "health") << "no armour needed when every threshold is 0";
  // The fortress game only counts ammunition.
  cl.fortress = true;
  cl.stats[STAT_NAILS] = cl.stats[STAT_ROCKETS] = 0;
  EXPECT_EQ(TP_ParseMacroString("%u"), "health/rockets/shells/nails/cells");
  cl.fortress = false;

  // The death place for five seconds, then the place the player stands.
  cl_frametime.realtime = 50;
  tp_events.death_time = 46;
  tp_events.death_location = "lift";
  EXPECT_EQ(TP_ParseMacroString("%L %d"), "lift lift");
  cl_frametime.realtime = 52;
  EXPECT_EQ(TP_ParseMacroString("%L %d"), "someplace lift");

  // The pointed item when item detection has one.
  tp_find_point = [](tp_point_t* p) {
    *p = tp_point_t{"quad", "bridge"};
    return true;
  };
  EXPECT_EQ(TP_ParseMacroString("%t|%x|%y"), "quad at bridge|quad|bridge");
  tp_find_point = [](tp_point_t* p) {
    *p = tp_point_t{"rl", ""};
    return true;
  };
  EXPECT_EQ(TP_ParseMacroString("%t|%y"), "rl|someplace");

  Cvar_Set(&cl_parseSay, "0");
  EXPECT_EQ(TP_ParseMacroString("%h"), "%h");
}

TEST_F(TeamplayTest, CharacterCodes) {
  struct row_t {
    const char* text;
    bool keep_carets;
    std::string converted;
  } rows[] = {
      {"$x41$x00$xZZ$x4", false, std::string("A $xZZ$x4")},
      {"$$ $( $= $) $a $G $R $Y $B $b $c $d", true,
       "$ \x80 \x81 \x82 \x83 \x86 \x87 \x88 \x89 \x8b \x8d \x8d"},
      {"$[$]$\\$:$,$<$-$>$.$^", true, "\x10\x11\x0d\x0a\x1c\x1d\x1e\x1f\x9c^"},
      {"$0$9$q$", true, "\x12\x1b$q$"},
      {"^a^ ^", false, "\xe1^ ^"},
      {"^a", true, "^a"},
  };
  for (const row_t& r : rows) EXPECT_EQ(TP_ParseFunChars(r.text, r.keep_carets), r.converted) << r.text;
  Cvar_Set(&cl_parseFunChars, "0");
  EXPECT_EQ(TP_ParseFunChars("$x41^a", false), "$x41^a");
  Cvar_Set(&cl_parseFunChars, "1");

  // User info takes the codes too, carets included.
  Cvar_Set(&cl_name, "$x41^b");
  EXPECT_EQ(std::string(Info_Get(cls.userinfo, "name")), "A\xe2");
}

TEST_F(TeamplayTest, LocationFilesLoadAndNameTheNearestPoint) {
  Player(100, 0, 0, 0);
  const vec3_t origin = {0, 0, 0};
  EXPECT_EQ(TP_LocationName(origin), "someplace") << "no points";
  std::string file =
      "1024 -512 64 red armor room\r\n"
      "1024 -512 64 second at the same place\n"
      "# a comment line\n"
      "north 0 0 0 words first\n"
      "8 8 8\n"
      "0 4096 0 $location loop\n"
      "-800 -800 0 health $health\n"
      "0 0 8000 a name longer than forty-seven characters is cut at that length";
  dir.write("ka1/locs/room.loc", file);
  Cmd("loadloc room");
  EXPECT_TRUE(Printed("Loaded locs/room.loc (5 points)\n")) << testsupport::Prints();
  struct row_t {
    vec3_t pos;
    const char* name;
  } rows[] = {
      {{120, -60, 10}, "red armor room"},  // the first of two at one place
      {{0, 500, 0}, " loop"},  // the inner $location gives ""
      {{-90, -110, 0}, "health 100"},
      {{0, 0, 900}, "a name longer than forty-seven characters is cu"},
  };
  for (const row_t& r : rows) EXPECT_EQ(TP_LocationName(r.pos), r.name);
  VectorSet(cl.simorg, 130, -70, 0);
  EXPECT_EQ(Expand("$location"), "red armor room");

  // A missing file keeps the table; a file name with an extension is kept.
  testsupport::ClearPrints();
  Cmd("loadloc none");
  EXPECT_TRUE(Printed("Could not load locs/none.loc\n"));
  EXPECT_EQ(TP_NumLocations(), 5);
  dir.write("ka1/locs/plain.txt", "8 16 24 spot\nnot a point\n\n");
  Cmd("loadloc plain.txt");
  EXPECT_TRUE(Printed("Loaded locs/plain.txt (1 points)\n"));
  // A file of no points at all empties the table.
  dir.write("ka1/locs/junk.loc", std::string("\x01\xff garbage\n\n12\0 3 4 5 6\n", 24));
  Cmd("loadloc junk");
  EXPECT_TRUE(Printed("Loaded locs/junk.loc (0 points)\n"));
  EXPECT_EQ(TP_LocationName(origin), "someplace");
  // Quiet loads say nothing.
  testsupport::ClearPrints();
  TP_LoadLocFile("none", true);
  TP_LoadLocFile("room", true);
  EXPECT_EQ(testsupport::Prints(), "");
  EXPECT_EQ(TP_NumLocations(), 5);
  Cmd("loadloc");
  EXPECT_TRUE(Printed("loadloc <filename> : load a loc file\n"));

  // Not in a game: someplace.
  cls.state = ca_onserver;
  EXPECT_EQ(TP_LocationName(origin), "someplace");
  cls.state = ca_active;

  // At most 4096 points; a very long line is cut, not overrun.
  std::string big = "-800 0 0 " + std::string(5000, 'x') + "\n";
  for (int i = 0; i < 4100; ++i) big += Str_Format("%d 0 0 p%d\n", i * 8, i);
  dir.write("ka1/locs/big.loc", big);
  Cmd("loadloc big");
  EXPECT_TRUE(Printed("Loaded locs/big.loc (4096 points)\n"));
  const vec3_t far = {5000, 0, 0}, west = {-100, 0, 0};
  EXPECT_EQ(TP_LocationName(far), "p4094");
  EXPECT_EQ(TP_LocationName(west), std::string(MAX_LOC_NAME - 1, 'x'));
}

TEST_F(TeamplayTest, SayAndSayTeamAsTheyGoToTheServer) {
  Cmd("say");
  EXPECT_TRUE(Printed("say <text>: send a chat message\n"));
  Cmd("say_team");
  EXPECT_TRUE(Printed("say_team <text>: send a team message\n"));
  Cmd("say hello");
  EXPECT_TRUE(Printed("Can't \"say\", not connected\n"));

  Player(75, 0, IT_SHOTGUN, IT_SHOTGUN, 9);
  EXPECT_EQ(Said("say at %h, $health"), "say at 75, 75");
  EXPECT_EQ(Said("say \"as typed\""), "say \"as typed\"");
  EXPECT_EQ(Said("say ok $[x$]"), "say ok \x10x\x11");
  EXPECT_EQ(Said("say_team ^a stays"), "say_team ^a stays") << "carets are kept";
  // A first character below 32 sends the text inside quotes.
  EXPECT_EQ(Said("say $\\x"), "say \"\rx\"");

  // The fake name in front of own team messages, expanded like the text.
  Cvar_Set(&cl_fakename, "$x41-%h");
  EXPECT_EQ(Said("say_team hi"), "say_team \"\rA-75: hi\"");
  EXPECT_EQ(Said("say hi"), "say hi") << "only team messages";
  EXPECT_EQ(Said("say_team $\\own"), "say_team \"\rown\"") << "a text with its own return keeps it";
  cl.spectator = true;
  EXPECT_EQ(Said("say_team hi"), "say_team hi") << "not for spectators";

  // A text that grows past the limit is cut, and the program goes on.
  Cvar_Set(&tp_name_someplace, std::string(300, 's').c_str());
  std::string many;
  for (int i = 0; i < 20; ++i) many += "%l";
  const std::string said = Said("say " + many);
  EXPECT_EQ(said.size(), std::string("say ").size() + MAX_MACRO_STRING - 1);
  EXPECT_TRUE(Printed("macro string length > MAX_MACRO_STRING"));
  // A long location name is cut to the macro buffer, not overrun.
  EXPECT_EQ(Expand("$location").size(), static_cast<size_t>(MAX_MACRO_VALUE - 1));
}

}  // namespace
}  // namespace clienttest
