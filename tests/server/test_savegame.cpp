// Saved games of the sample game's single-player level: what save refuses,
// the file it writes, a load that puts the level back as it was (the
// entity dump matches) and paused, and the files load refuses or that end
// the level.
#include "core/cmd.h"
#include "net/net.h"
#include "server/sv_admin.h"
#include "tests/server/admin_fixture.h"
#include "tests/server/server_fixture.h"

using testsupport::Exec;
using testsupport::Prints;

namespace {

// The entity dump without the absolute boxes: a load links every entity it
// reads, so point entities that were never linked gain one.
std::string Dump() {
  std::string all = Exec("edicts\n"), out;
  for (size_t at = 0, nl; (nl = all.find('\n', at)) != std::string::npos; at = nl + 1) {
    std::string line = all.substr(at, nl + 1 - at);
    if (line.rfind("absmin", 0) != 0 && line.rfind("absmax", 0) != 0) out += line;
  }
  return out;
}

class SaveGames : public sv_test::ServerTest {
 protected:
  // The sample tree, copied: saving writes into its game directory.
  const testsupport::TempDir& tree = dir;

  void SetUp() override {
    admin_test::CopySampleTree(dir);
    StartModules();
    Cvar_Set(&deathmatch, "0");
    Cvar_Set(&coop, "0");
    Cvar_Set(&maxclients, "1");
    Cvar_ForceSet(&sv_paused, "0");
    SV_SpawnServer("start", false);
    ASSERT_EQ(sv.state, ss_active);
  }
  void TearDown() override {
    SV_Shutdown("");
    Cvar_ForceSet(&sv_paused, "0");
    Cvar_Set(&deathmatch, "1");
    Cvar_Set(&maxclients, "8");
    ServerTest::TearDown();
  }

  // The single player: a bot in slot 0, in the game after one frame.
  void Player() {
    Exec("addbot Solo\n");
    for (int i = 0; i < 10; ++i) SV_Frame(0.1);
    ASSERT_EQ(svs.clients[0].state, cs_spawned) << Prints();
  }
  std::string SaveFile(const std::string& name) { return tree.read("ks/save/" + name); }
};

TEST_F(SaveGames, SaveRefusesWhatIsNotASinglePlayerGameInPlay) {
  EXPECT_EQ(Exec("save\n"), "save <savename> : save a game\n");
  EXPECT_EQ(Exec("save s1\n"), "Can't save, client #0 not spawned.\n");
  Player();
  EXPECT_EQ(Exec("save ../s1\n"), "Relative pathnames are not allowed.\n");
  struct Case {
    const char* settings;
    const char* refusal;
  } cases[] = {
      {"deathmatch 1", "Can't save multiplayer games.\n"},
      {"coop 1", "Can't save multiplayer games.\n"},
      {"maxclients 2", "Can't save multiplayer games.\n"},
  };
  for (const Case& c : cases) {
    Exec(std::string("set ") + c.settings + "\n");
    EXPECT_EQ(Exec("save s1\n"), c.refusal) << c.settings;
    Exec("set deathmatch 0\nset coop 0\nset maxclients 1\n");
  }
  svs.clients[3].state = cs_spawned;
  EXPECT_EQ(Exec("save s1\n"), "Can't save multiplayer games.\n") << "another player is in";
  svs.clients[3].state = cs_free;
  sv.intermission_running = true;
  EXPECT_EQ(Exec("save s1\n"), "Can't save in intermission.\n");
  sv.intermission_running = false;
  EXPECT_FALSE(tree.exists("ks/save/s1.sav"));
  SV_Shutdown("");
  EXPECT_EQ(Exec("save s1\n"), "Not playing a local game.\n");
}

TEST_F(SaveGames, ALoadedGameIsTheSavedLevelPaused) {
  Player();
  const double saved_time = sv.time;
  const std::string dump = Dump();
  const int saved_edicts = num_edicts;
  std::string out = Exec("save s1\n");
  EXPECT_EQ(out, "Saving game to " + tree.path() + "/ks/save/s1.sav...\ndone.\n");

  // The file: version, a comment of one word, the parameters, the map.
  std::string file = SaveFile("s1.sav");
  std::vector<std::string> lines;
  for (size_t at = 0, nl; (nl = file.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(file.substr(at, nl - at));
  ASSERT_GT(lines.size(), 86u);
  EXPECT_EQ(lines[0], "6");
  EXPECT_EQ(lines[1].size(), 39u);
  EXPECT_EQ(lines[1].find(' '), std::string::npos);
  EXPECT_EQ(lines[1].substr(21, 6), "kills:");
  EXPECT_EQ(lines[18], "1") << "skill";
  EXPECT_EQ(lines[19], "start");
  EXPECT_EQ(std::stod(lines[20]), std::stod(Str_Format("%f", saved_time)));
  EXPECT_EQ(lines[85], "{") << "the globals follow the 64 light styles";

  // The level goes on and changes; the load puts it back.
  for (int i = 0; i < 30; ++i) SV_Frame(0.1);
  ASSERT_NE(Dump(), dump) << "nothing moved: the comparison would show nothing";
  out = Exec("load s1\n");
  EXPECT_EQ(out.find("Loading game from " + tree.path() + "/ks/save/s1.sav...\n"), 0u) << out;
  EXPECT_EQ(sv.state, ss_active);
  EXPECT_STREQ(sv_paused.string.c_str(), "1");
  EXPECT_TRUE(sv.loadgame);
  EXPECT_NEAR(sv.time, saved_time, 1e-5);
  EXPECT_EQ(num_edicts, saved_edicts);
  EXPECT_EQ(Dump(), dump);
  EXPECT_EQ(deathmatch.value, 0);
  EXPECT_EQ(maxclients.value, 1);
  // Paused: frames pass, the level does not. (The local player is signing
  // on again meanwhile; with nobody left the pause would be released.)
  client_t& local = svs.clients[0];
  local.state = cs_connected;
  local.edict = EDICT_NUM(1);
  Netchan_Setup(&local.netchan, NS_SERVER, NET_LoopbackAdr(), 0);
  local.netchan.last_received = 1e9;
  for (int i = 0; i < 10; ++i) SV_Frame(0.1);
  EXPECT_NEAR(sv.time, saved_time, 1e-5);
  EXPECT_EQ(Dump(), dump);
}

TEST_F(SaveGames, LoadRefusesABadHeadAndABadBodyEndsTheLevel) {
  Player();
  Exec("save good\n");
  const std::string good = SaveFile("good.sav");
  // Line n (0-based) of the good file replaced.
  auto with_line = [&](int n, const std::string& text) {
    size_t at = 0;
    for (int i = 0; i < n; ++i) at = good.find('\n', at) + 1;
    return good.substr(0, at) + text + good.substr(good.find('\n', at));
  };
  struct Case {
    std::string contents;
    const char* refusal;
  } cases[] = {
      {with_line(0, "5"), "Savegame is version 5, not 6\n"},
      {with_line(0, "six"), "Savegame has no version line\n"},
      {with_line(4, "lots"), "Savegame has a bad spawn parameter\n"},
      {with_line(19, "../../elsewhere"), "Savegame has a bad map name\n"},
      {with_line(19, std::string(200, 'm')), "Savegame has a bad map name\n"},
      {with_line(20, ""), "Savegame has a bad time line\n"},
      {with_line(40, std::string(5000, 'a')), "Savegame has a bad light style line\n"},
      {good.substr(0, good.find("\nstart\n")), "Savegame has a bad map name\n"},
  };
  for (const Case& c : cases) {
    tree.write("ks/save/bad.sav", c.contents);
    std::string out = Exec("load bad\n");
    EXPECT_NE(out.find(c.refusal), std::string::npos) << out;
    EXPECT_STREQ(sv_paused.string.c_str(), "0") << c.refusal << " refused before anything changed";
    EXPECT_EQ(sv.state, ss_active);
  }
  EXPECT_NE(Exec("load missing\n").find("ERROR: couldn't open.\n"), std::string::npos);
  EXPECT_EQ(Exec("load\n"), "load <savename> : load a game\n");

  const size_t globals = good.find("{\n");
  tree.write("ks/save/big.sav", good.substr(0, globals) + "{\n\"" + std::string(40000, 'x') + "\" \"1\"\n}\n");
  EXPECT_THROW(Exec("load big\n"), host_abort_t);
  EXPECT_NE(Prints().find("Loadgame buffer overflow"), std::string::npos);
  SV_SpawnServer("start", false);
  tree.write("ks/save/nobrace.sav", good.substr(0, globals) + "stray }\n");
  EXPECT_THROW(Exec("load nobrace\n"), host_abort_t);
  EXPECT_NE(Prints().find("First token isn't a brace"), std::string::npos);
}

}  // namespace
