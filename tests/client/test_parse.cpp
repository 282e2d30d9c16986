// Server messages over loopback: the sign-on parsed into the client's
// state, printing and stuffed commands, and hostile messages that must end
// the connection with their message and nothing worse.
#include "tests/client/client_fixture.h"

#include <cstring>

namespace clienttest {
namespace {

using testsupport::Prints;

TEST_F(ClientTest, SignonFillsTheClientStateAndTheFirstEntitiesMakeItActive) {
  SignOn();
  // The map checksum and the player model's checksum go to the server.
  uint32_t checksum2 = 0;
  CM_LoadMap("maps/test.bsp", true, nullptr, &checksum2);
  int crc = CRC_Block(reinterpret_cast<const uint8_t*>(PLAYER_MODEL), static_cast<int>(std::strlen(PLAYER_MODEL)));
  EXPECT_TRUE(server.Saw("setinfo pmodel " + std::to_string(crc))) << testing::PrintToString(server.commands);
  EXPECT_TRUE(server.Saw("prespawn 7 0 " + std::to_string(static_cast<int>(checksum2))));
  EXPECT_EQ(cls.state, ca_onserver);
  EXPECT_EQ(cl.servercount, 7);
  EXPECT_STREQ(cl.levelname, "Test Level");
  EXPECT_EQ(cl.playernum, 3);
  EXPECT_FALSE(cl.spectator);
  EXPECT_FLOAT_EQ(cl.movevars.gravity, 800);
  EXPECT_FLOAT_EQ(cl.movevars.maxspeed, 320);
  EXPECT_FLOAT_EQ(cl.movevars.entgravity, 1);
  EXPECT_STREQ(cl.sound_name[1], "misc/a.wav");
  EXPECT_STREQ(cl.sound_name[2], "misc/b.wav");
  EXPECT_STREQ(cl.model_name[1], "maps/test.bsp");
  EXPECT_STREQ(cl.model_name[2], "progs/player.mdl");
  EXPECT_EQ(cl_playerindex, 2);
  EXPECT_EQ(mapname.string, "test");
  EXPECT_TRUE(Printed("Test Level\n")) << Prints();

  server.Reliable("svc_spawnbaseline 5 2 1 0 3 16 0 -32 90 8.5 0");
  server.Reliable("svc_lightstyle 3 abcz");
  server.Reliable(R"(svc_updateuserinfo 3 42 "\\name\\me\\team\\red\\skin\\base")");
  server.Reliable(R"(svc_updateuserinfo 4 43 "\\name\\other\\team\\blue\\topcolor\\4")");
  server.Reliable("svc_setinfo 4 skin ranger");
  server.Reliable("svc_updatefrags 4 -3");
  server.Reliable("svc_stufftext \"fullserverinfo \\\"\\\\maxfps\\\\77\\\\*version\\\\Tarnex 0.17\\\\*t_ext\\\\127\\\"\\n\"");
  server.Reliable("svc_stufftext \"skins\\n\"");
  ASSERT_TRUE(RunUntil([&] { return server.Saw("begin 7"); })) << Prints();

  const entity_state_t& b = cl.baselines[5];
  EXPECT_EQ(b.modelindex, 2);
  EXPECT_EQ(b.frame, 1);
  EXPECT_EQ(b.skinnum, 3);
  EXPECT_EQ(b.origin[0], 16 * 8);
  EXPECT_EQ(b.origin[1], -32 * 8);
  EXPECT_EQ(b.origin[2], 68);  // 8.5 in eighths
  EXPECT_EQ(b.angles[1], 64);  // 90 degrees
  EXPECT_STREQ(cl.lightstyles[3].map, "abcz");
  EXPECT_EQ(cl.lightstyles[3].length, 4);
  EXPECT_EQ(cl.players[3].userid, 42);
  EXPECT_STREQ(cl.players[3].name, "me");
  EXPECT_STREQ(cl.players[4].name, "other");
  EXPECT_STREQ(cl.players[4].skin, "ranger");
  EXPECT_EQ(cl.players[4].topcolor, 4);
  EXPECT_EQ(cl.players[4].frags, -3);
  EXPECT_FLOAT_EQ(cl.maxfps, 77);
  EXPECT_EQ(cl.extensions, 127);
  EXPECT_TRUE(Printed("Server is Tarnex 0.17\n")) << Prints();
  EXPECT_TRUE(Printed("Checking skins...\n"));

  server.Unreliable("raw 2f0000");  // an empty full entity update
  ASSERT_TRUE(RunUntil([&] { return cls.state == ca_active; })) << Prints();
  EXPECT_GT(server.moves, 0);
}

std::vector<std::string> titles;

// cls lives across levels and connections; cl is the level's and goes with
// the next server data.
TEST_F(ClientTest, ANewLevelClearsTheConnectionStateAndKeepsTheRest) {
  titles.clear();
  cl_render.set_window_title = [](const char* t) { titles.push_back(t); };
  SignOn();
  server.Reliable("svc_spawnbaseline 5 2 1 0 3 16 0 -32 90 8 0");
  server.Reliable("svc_lightstyle 3 abc");
  server.Reliable(R"(svc_updateuserinfo 4 43 "\\name\\other")");
  server.Reliable("svc_stufftext \"skins\\n\"");
  ASSERT_TRUE(RunUntil([&] { return server.Saw("begin 7"); })) << Prints();
  server.Unreliable("raw 2f0000");
  ASSERT_TRUE(RunUntil([&] { return cls.state == ca_active; })) << Prints();
  EXPECT_EQ(titles, (std::vector<std::string>{"Tarnex", "Tarnex: local"}));  // connect ends any game first
  Cmd("team red");

  server.commands.clear();
  server.Reliable("svc_stufftext \"changing\\nreconnect\\n\"");
  ASSERT_TRUE(RunUntil([&] { return server.Saw("new"); })) << Prints();
  EXPECT_TRUE(Printed("reconnecting...\n"));
  server.Reliable("svc_serverdata 28 8 ks 2 Second 800 100 320 500 10 10 10 4 4 1");
  ASSERT_TRUE(RunUntil([&] { return server.Saw("soundlist 8 0"); })) << Prints();
  EXPECT_EQ(cls.state, ca_onserver);
  EXPECT_EQ(cl.servercount, 8);
  EXPECT_STREQ(cl.levelname, "Second");
  EXPECT_EQ(cl.playernum, 2);
  EXPECT_EQ(cl.baselines[5].modelindex, 0);
  EXPECT_STREQ(cl.lightstyles[3].map, "");
  EXPECT_STREQ(cl.players[4].name, "");
  EXPECT_STREQ(cl.model_name[1], "");
  EXPECT_STREQ(cls.servername, "local");
  EXPECT_STREQ(Info_Get(cls.userinfo, "team"), "red");
  EXPECT_EQ(cls.netchan.remote_address.type, NA_LOOPBACK);

  Cmd("disconnect");
  EXPECT_EQ(titles.back(), "Tarnex");
}

TEST_F(ClientTest, PrintsJoinIntoLinesByLevelAndShowServerTextAsText) {
  ConnectLocal();
  struct {
    std::vector<std::string> messages;
    std::string shown;
  } cases[] = {
      // Two prints at one level make one line.
      {{"svc_print 2 \"hel\"", "svc_print 2 \"lo\\n\""}, "hello\n"},
      // A change of level shows the pending text first.
      {{"svc_print 1 \"half\"", "svc_print 2 \"next\\n\""}, "halfnext\n"},
      // Format directives in server text are text.
      {{"svc_print 2 \"%s%n%x\\n\""}, "%s%n%x\n"},
  };
  for (const auto& c : cases) {
    testsupport::ClearPrints();
    for (const auto& m : c.messages) server.Reliable(m);
    ASSERT_TRUE(RunUntil([&] { return Printed(c.shown); })) << Prints();
  }
  // Chat is shown in the coloured half, braces keep their text white.
  testsupport::ClearPrints();
  server.Reliable("svc_print 3 \"a {Hi} b\\n\"");
  std::string expect = {char('a' | 0x80), char(' ' | 0x80), 'H', 'i', char(' ' | 0x80), char('b' | 0x80), '\n'};
  ASSERT_TRUE(RunUntil([&] { return Printed(expect); })) << Prints();
}

TEST_F(ClientTest, StuffedTextRunsFromTheServerBufferWithItsRules) {
  ConnectLocal();
  // A line without its end waits for the rest.
  server.Reliable("svc_stufftext \"echo one\\necho tw\"");
  ASSERT_TRUE(RunUntil([&] { return Printed("one"); })) << Prints();
  for (int i = 0; i < 10; ++i) Frame();
  EXPECT_FALSE(Printed("tw"));
  server.Reliable("svc_stufftext \"o\\n\"");
  ASSERT_TRUE(RunUntil([&] { return Printed("two"); })) << Prints();

  // Unknown words are silent; aliases from the server go at disconnection.
  testsupport::ClearPrints();
  server.Reliable("svc_stufftext \"nosuchcommand\\nalias srvalias echo x\\n\"");
  server.Reliable("svc_stufftext \"//cutscene\\n\"");
  ASSERT_TRUE(RunUntil([&] { return Cmd_FindAlias("srvalias") != nullptr; })) << Prints();
  EXPECT_FALSE(Printed("Unknown command"));
  EXPECT_EQ(cl.intermission, im_cutscene);
  Cmd("disconnect");
  EXPECT_EQ(Cmd_FindAlias("srvalias"), nullptr);
  EXPECT_EQ(cls.state, ca_disconnected);
}

TEST_F(ClientTest, ServerCommandsOnlyFromTheServer) {
  ConnectLocal();
  Cvar_Set(&default_fov, "110");
  server.Reliable("svc_stufftext \"fov 90\\nchanging\\n\"");
  ASSERT_TRUE(RunUntil([&] { return Printed("\nChanging map...\n"); })) << Prints();
  EXPECT_EQ(Cvar_VariableString("fov"), std::string("110"));
  EXPECT_EQ(cls.state, ca_connected);
  // Typed at the console the same word is no server command.
  testsupport::ClearPrints();
  Cmd("changing");
  EXPECT_FALSE(Printed("Changing map"));
}

TEST_F(ClientTest, DisconnectFromTheServerDependsOnTheSignonStage) {
  ConnectLocal();
  server.Reliable("svc_disconnect");
  ASSERT_TRUE(RunUntil([&] { return cls.state == ca_disconnected; }));
  EXPECT_TRUE(Printed("Host_Error: Server disconnected\nServer version may not be compatible\n")) << Prints();

  server = LoopServer{};
  testsupport::ClearPrints();
  SignOn();
  server.Reliable("svc_disconnect");
  ASSERT_TRUE(RunUntil([&] { return cls.state == ca_disconnected; }));
  EXPECT_FALSE(Printed("Host_Error")) << Prints();
}

// Each message ends the connection with its own message; the client is
// left disconnected and able to connect again.
TEST_F(ClientTest, HostileMessagesEndTheConnectionWithTheirMessage) {
  struct {
    const char* message;
    const char* error;
  } cases[] = {
      {"raw 63", "CL_ParseServerMessage: Illegible server message"},
      {"raw 15", "CL_ParseServerMessage: Illegible server message"},  // xn only
      {"raw 0802616263", "CL_ParseServerMessage: Bad server message"},   // a string without its end
      {"raw 0e05", "CL_ParseServerMessage: Bad server message"},         // frags without the short
      {"svc_updatestat 32 1", "CL_SetStat: 32 is invalid"},
      {"svc_updatefrags 32 1", "CL_ParseServerMessage: svc_updatefrags > MAX_CLIENTS"},
      {"svc_updateping 200 1", "CL_ParseServerMessage: svc_updateping > MAX_CLIENTS"},
      {"svc_setinfo 32 a b", "CL_ParseServerMessage: svc_setinfo > MAX_CLIENTS"},
      {"svc_lightstyle 64 a", "svc_lightstyle > MAX_LIGHTSTYLES"},
      {"svc_spawnbaseline 768 0 0 0 0 0 0 0 0 0 0", "svc_spawnbaseline: ent > MAX_EDICTS"},
      {"raw 16ffff0000000000000000000000000000", "svc_spawnbaseline: ent > MAX_EDICTS"},  // entity -1
      {"svc_sound 8000 1 0 0 0", "CL_ParseStartSoundPacket: ent = 1000"},
      {"raw 170e000000000000", "CL_ParseTEnt: bad type"},
      {"raw 3600", "CL_ParseServerMessage: Illegible server message"},  // svc_nails2 needs a multi-view demo
      {"raw 2900100001", "CL_ParseServerMessage: Bad server message"},  // download longer than the packet
      {"raw 29fbff00", "CL_ParseServerMessage: Bad server message"},    // download size -5
      {"raw 2a28", "CL_ParsePlayerState: bad num"},
      {"svc_serverdata 27 1 ks 0 x 1 1 1 1 1 1 1 1 1 1", "Server returned version 27, not 28"},
      {"svc_serverdata 28 1 ks 40 x 1 1 1 1 1 1 1 1 1 1", "CL_ParseServerData: playernum > MAX_CLIENTS"},
      {"svc_serverdata 28 1 ../up 0 x 1 1 1 1 1 1 1 1 1 1", "Server sent a bad game directory"},
      {"svc_serverdata 28 1 /abs 0 x 1 1 1 1 1 1 1 1 1 1", "Server sent a bad game directory"},
  };
  for (const auto& c : cases) {
    server = LoopServer{};
    ConnectLocal();
    testsupport::ClearPrints();
    server.Reliable(c.message);
    ASSERT_TRUE(RunUntil([&] { return cls.state == ca_disconnected; })) << c.message << "\n" << Prints();
    EXPECT_TRUE(Printed(std::string("Host_Error: ") + c.error + "\n")) << c.message << "\n" << Prints();
  }
}

TEST_F(ClientTest, ListsAndStringsFromTheServerStayWithinTheirTables) {
  SignOn();
  // Long key, value and user info are cut to their limits.
  std::string longv(300, 'v');
  server.Reliable("svc_setinfo 1 name " + longv);
  server.Reliable("svc_serverinfo sky " + longv);
  server.Reliable(R"(svc_updateuserinfo 2 9 "\\name\\)" + std::string(150, 'n') + R"(\\team\\)" + std::string(60, 't') + "\"");
  server.Reliable("svc_lightstyle 63 " + longv);
  for (int i = 0; i < 20; ++i) Frame();
  ASSERT_EQ(cls.state, ca_onserver) << Prints();
  EXPECT_EQ(std::strlen(cl.players[1].name), MAX_SCOREBOARDNAME - 1u);
  EXPECT_LE(std::strlen(cl.players[2].userinfo), MAX_PLAYER_USERINFO - 1u);
  EXPECT_EQ(std::strlen(cl.lightstyles[63].map), MAX_STYLESTRING - 1u);
  EXPECT_EQ(std::strlen(cl.sky), 63u);

  // A sky name that climbs out of its folder is dropped.
  server.Reliable("svc_serverinfo sky ../../x");
  for (int i = 0; i < 10; ++i) Frame();
  EXPECT_STREQ(cl.sky, "");

  // A list page that starts near the end cannot pass the table.
  testsupport::ClearPrints();
  server.Reliable("svc_soundlist 253 a.wav b.wav c.wav 0");
  ASSERT_TRUE(RunUntil([&] { return cls.state == ca_disconnected; })) << Prints();
  EXPECT_TRUE(Printed("Host_Error: Server sent too many sound precaches\n")) << Prints();
}

// The server's game directory becomes the client's; the user's own
// configuration there runs, the old one's was saved first.
TEST_F(ClientTest, ANewGameDirectoryRunsTheUsersConfigurationThere) {
  dir.write("mod/config.cfg", "set modvar 5\n");
  ConnectLocal();
  server.Reliable("svc_serverdata 28 7 mod 3 x 800 100 320 500 10 10 10 4 4 1");
  ASSERT_TRUE(RunUntil([&] { return Cvar_VariableString("modvar") == std::string("5"); })) << Prints();
  EXPECT_STREQ(fs_gamedirfile, "mod");
  EXPECT_EQ(cls.state, ca_onserver);
  EXPECT_TRUE(dir.exists("ks/config.cfg"));
  EXPECT_EQ(Cvar_VariableValue("cl_warncmd"), 0);  // as it was before
}

TEST_F(ClientTest, AMissingModelEndsTheGameWithItsExplanation) {
  ConnectLocal();
  server.Reliable("svc_serverdata 28 7 ks 3 x 800 100 320 500 10 10 10 4 4 1");
  ASSERT_TRUE(RunUntil([&] { return server.Saw("soundlist 7 0"); }));
  server.Reliable("svc_soundlist 0 0");
  ASSERT_TRUE(RunUntil([&] { return server.Saw("modellist 7 0"); }));
  server.Reliable("svc_modellist 0 maps/test.bsp progs/missing.mdl 0");
  ASSERT_TRUE(RunUntil([&] { return cls.state == ca_disconnected; })) << Prints();
  EXPECT_TRUE(Printed("\nThe required model file 'progs/missing.mdl' could not be found or downloaded.\n\n"));
  EXPECT_TRUE(Printed("You may need to download or purchase a ks client pack in order to play on this server.\n"));
}

TEST_F(ClientTest, EntitiesAndPlayersBeforeTheSignonDoNotActivate) {
  ConnectLocal();
  server.Reliable("raw 2f0000");  // entities while only connected
  server.Reliable("raw 2a01000000000000000000");  // a player state for slot 1
  for (int i = 0; i < 20; ++i) Frame();
  EXPECT_EQ(cls.state, ca_connected) << Prints();
}

}  // namespace
}  // namespace clienttest
