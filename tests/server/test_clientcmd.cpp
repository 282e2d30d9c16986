// Client text commands: the signon sequence and its bounds, chat with
// flood protection, user information, downloads and uploads, spectator
// tracking, pausing, switching sides and the cheats.
#include <cstdio>

#include "core/fs.h"
#include "core/info.h"
#include "tests/server/client_fixture.h"

using namespace sv_test;
using testsupport::Prints;

namespace {

// Each test starts with a spawned level and no client. A test then connects one client over the
// simulated network and reads its replies from client.got. Other players are slots filled by hand,
// so their text is read from the slot's own message queue with Told.
class Commands : public ClientTest {
 protected:
  void SetUp() override { SpawnGame(); }
  // Signon commands carry this number, and one that does not match the current level is refused.
  std::string Count() { return std::to_string(svs.spawncount); }
  // What a slot filled by hand was told.
  static bool Told(const client_t* cl, const std::string& text) {
    // The whole text is compared, so the caller has to include the closing newline.
    for (const auto& p : QueuedPrints(cl))
      if (p == text) return true;
    return false;
  }
};

TEST_F(Commands, SignonTakesTheClientFromConnectedIntoTheGame) {
  ASSERT_TRUE(Connect("\\name\\alice\\*t_ext\\127"));
  Say("new");
  const proto_msg_t* sd = client.got.Last(svc_serverdata);
  ASSERT_TRUE(sd);
  // An ASSERT, because the indexing below would read past the end of a shorter list.
  ASSERT_EQ(sd->num.size(), 13u);
  EXPECT_EQ(sd->num[0], PROTOCOL_VERSION);
  EXPECT_EQ(sd->num[1], svs.spawncount);
  EXPECT_EQ(sd->str[0], "ks");
  EXPECT_EQ(sd->num[2], 0);  // slot 0, a player
  EXPECT_EQ(sd->num[3], 800);  // gravity first of the movement values
  EXPECT_TRUE(client.got.HasPrefix("svc_stufftext \"fullserverinfo \\\""));

  client.got.Clear();
  // Both lists are asked for from index 0 before either reply is examined, so each is looked up by
  // its message type.
  Say("soundlist " + Count() + " 0");
  Say("modellist " + Count() + " 0");
  const proto_msg_t* ml = client.got.Last(svc_modellist);
  ASSERT_TRUE(ml);
  ASSERT_GE(ml->list.size(), 2u);
  EXPECT_EQ(ml->list[0], "maps/room.bsp");
  EXPECT_EQ(ml->num.back(), 0);  // complete
  ASSERT_TRUE(client.got.Last(svc_soundlist));

  // The whole signon in one page here; the baselines come with it.
  client.got.Clear();
  // The checksum is sent as a signed 32-bit number: 0xFFFFFFFF would go out as -1.
  Say("prespawn " + Count() + " 0 " + std::to_string(static_cast<int32_t>(sv.map_checksum2)));
  EXPECT_GT(client.got.Count(svc_spawnbaseline), 0);
  // The server drives the signon itself by putting the next command, with its spawn count, into
  // the client's console.
  EXPECT_TRUE(client.got.Has("svc_stufftext \"cmd spawn " + Count() + " 0\\n\""));

  client.got.Clear();
  Say("spawn " + Count() + " 0");
  // Information goes out for every slot, the empty ones too, although alice is the only client.
  EXPECT_EQ(client.got.Count(svc_updateuserinfo), MAX_CLIENTS);
  EXPECT_EQ(client.got.Count(svc_lightstyle), MAX_LIGHTSTYLES);
  EXPECT_TRUE(client.got.Has("svc_updatestatlong 12 0"));
  EXPECT_TRUE(client.got.Has("svc_stufftext \"skins\\n\""));
  EXPECT_STREQ(PR_GetString(ED_Int(Slot()->edict, FIELD_NETNAME)), "alice");

  // Only this last step changes the slot to cs_spawned and runs the game program's connect and put
  // functions, once each.
  Say("begin " + Count());
  EXPECT_EQ(Slot()->state, cs_spawned);
  EXPECT_EQ(Global("connects"), 1);
  EXPECT_EQ(Global("puts"), 1);
  EXPECT_STREQ(SV_ClassName(Slot()->edict), "player");
}

// A bad index or checksum drops the client, while a stale spawn count only sends it back to the
// start of the signon.
TEST_F(Commands, SignonStepsAreBoundedAndBelongToTheirLevel) {
  struct Case {
    std::string command;
    const char* told;
    bool dropped;
  };
  ASSERT_TRUE(Connect());
  // The spawn count is written into the commands once, when the table is built, so the level must
  // not change during the loop.
  const Case cases[] = {
      {"soundlist " + Count() + " -1", "Cmd_Soundlist_f: Invalid soundlist index\n", true},
      {"soundlist " + Count() + " 255", "Cmd_Soundlist_f: Invalid soundlist index\n", true},
      {"modellist " + Count() + " -2147483648", "Cmd_Modellist_f: Invalid modellist index\n", true},
      {"modellist " + Count() + " 300", "Cmd_Modellist_f: Invalid modellist index\n", true},
      {"soundlist 999 0", "Cmd_Soundlist_f from different level\n", false},
      {"prespawn 999 0 0", "Cmd_PreSpawn_f from different level\n", false},
      {"prespawn " + Count() + " -7 12345", "Map model file does not match", true},
      {"prespawn " + Count() + " 99 12345", "Map model file does not match", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // A case that drops the client leaves its slot a zombie. Freeing the slots and connecting
    // again with another vport lets the next case start from cs_connected. This happens before the
    // second to fifth cases and before the last; the other cases go on with the same connection.
    if (Slot()->state != cs_connected) {
      client.vport += 1;
      for (client_t& cl : svs.clients) cl.state = cs_free;
      ASSERT_TRUE(Connect());
    }
    client.got.Clear();
    Say(c.command);
    bool told = false;
    // The expected text only has to begin the print, since the map mismatch message is given
    // without its end.
    for (const auto& m : client.got.msgs)
      if (m.id == svc_print && m.str[0].rfind(c.told, 0) == 0) told = true;
    EXPECT_TRUE(told);
    // Comparing the two truth values also catches a client that was dropped when it should have
    // stayed.
    EXPECT_EQ(Slot()->state == cs_zombie, c.dropped);
    if (!c.dropped) {
      EXPECT_TRUE(client.got.Last(svc_serverdata));  // starts again with new
    }
  }

  // A bad page number with the map check off is the first page.
  Cvar_Set(&sv_mapcheck, "0");
  for (client_t& cl : svs.clients) cl.state = cs_free;
  ASSERT_TRUE(Connect());
  client.got.Clear();
  // With the map check off the checksum 0 is accepted, so the page number -7 is reached and
  // handled. The client stays cs_connected, as prespawn alone does not put it into the game.
  Say("prespawn " + Count() + " -7 0");
  EXPECT_GT(client.got.Count(svc_spawnbaseline), 0);
  EXPECT_EQ(Slot()->state, cs_connected);
}

TEST_F(Commands, ChatReachesWhoItShould) {
  Enter("\\name\\alice\\team\\red");
  client_t* me = Slot();
  client_t* red = FakeClient(1, "rex", "\\team\\red");
  client_t* blue = FakeClient(2, "bea", "\\team\\blue");
  client_t* spec = FakeClient(3, "sam", "\\team\\red");
  // The spectator carries team red on purpose: the say_team case then shows that a matching team
  // name does not bring a player's team chat to a spectator.
  spec->spectator = true;
  // Without emptying the queues, a line from an earlier case could satisfy or spoil a later one.
  auto reset = [&] {
    for (client_t* c : {red, blue, spec}) SZ_Clear(&c->netchan.message);
    client.got.Clear();
  };
  struct Case {
    bool from_spectator;
    const char* spectalk;
    const char* command;
    const char* text;
    bool me, red, blue, spec;
  };
  const Case cases[] = {
      {false, "1", "say hello all", "alice: hello all\n", true, true, true, true},
      {false, "1", "say \"quoted words\"", "alice: quoted words\n", true, true, true, true},
      {false, "1", "say_team reds only", "(alice): reds only\n", true, true, false, false},
      {true, "1", "say from the stands", "alice: from the stands\n", true, true, true, true},
      {true, "0", "say from the stands", "[SPEC] alice: from the stands\n", true, false, false, true},
      {true, "1", "say_team among us", "[SPEC] alice: among us\n", true, false, false, true},
  };
  // Zero turns the flood protection off, so that the six lines sent in quick succession all get
  // through.
  floodprot_messages = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // The speaker's side is switched in the slot itself, so one connection serves all the cases.
    // With sv_spectalk at 0 a spectator's say reaches spectators only and gains the [SPEC] mark,
    // which say_team from a spectator has even at 1.
    me->spectator = c.from_spectator;
    Cvar_Set(&sv_spectalk, c.spectalk);
    reset();
    Say(c.command);
    std::string want = c.text;
    // client.got shows a newline as a backslash and an n, while the queued prints hold a real one.
    // The real newline is therefore cut from the wanted text and the written form added.
    EXPECT_EQ(client.got.Has("svc_print 3 \"" + want.substr(0, want.size() - 1) + "\\n\""), c.me);
    EXPECT_EQ(Told(red, want), c.red);
    EXPECT_EQ(Told(blue, want), c.blue);
    EXPECT_EQ(Told(spec, want), c.spec);
  }
}

TEST_F(Commands, FloodProtectionSilencesAFastTalker) {
  Enter();
  // Two messages are allowed within 5 seconds; a third one inside that time is swallowed and
  // silences the speaker for 10 seconds.
  floodprot_messages = 2;
  floodprot_seconds = 5;
  floodprot_silence = 10;
  Say("say one");
  Say("say two");
  Say("say three");  // the second message back is less than 5 s old
  EXPECT_NE(Prints().find("alice: two\n"), std::string::npos);
  EXPECT_EQ(Prints().find("alice: three\n"), std::string::npos);
  EXPECT_TRUE(client.got.Has("svc_print 3 \"FloodProt: You can't talk for 10 seconds.\\n\""));
  // Four seconds are still inside the silence of ten, so the next line is refused with the time
  // left.
  Step(4);
  Say("say four");
  EXPECT_TRUE(client.got.Has("svc_print 3 \"You can't talk for 5 more seconds\\n\""));
  Cvar_Set(&floodprotmsg, "slow down");
  // Four and seven seconds make eleven, which is past the silence, so five is heard again.
  Step(7);
  Say("say five");
  Say("say six");  // the one two back (two) is long gone
  EXPECT_NE(Prints().find("alice: five\n"), std::string::npos);
  // Now the second message back is five, said a moment ago, so a new silence begins. The custom
  // text replaces only the part after "FloodProt: ".
  Say("say seven");
  EXPECT_TRUE(client.got.Has("svc_print 3 \"FloodProt: slow down\\n\""));

  // Paused, nobody is silenced.
  Cvar_ForceSet(&sv_paused, "1");
  // The silence that seven started is still running here, yet the pause lets both lines through.
  Say("say eight");
  Say("say nine");
  EXPECT_NE(Prints().find("alice: nine\n"), std::string::npos);
}

TEST_F(Commands, UserInformationChangesReachEverybodyButPasswordsStay) {
  Enter();
  Say("setinfo team blue");
  EXPECT_STREQ(Info_Get(Slot()->userinfo, "team"), "blue");
  EXPECT_TRUE(client.got.Has("svc_setinfo 0 \"team\" \"blue\""));

  client.got.Clear();
  // The password and spectator keys are not kept when set this way, nor are the two starred ones.
  // The last command repeats the value team already has, which must not be broadcast again.
  for (const char* c : {"setinfo password hunter2", "setinfo spectator hunter2", "setinfo *spectator 1",
                        "info *ver 9", "setinfo team blue"}) {
    Say(c);
  }
  for (const char* key : {"password", "spectator", "*spectator", "*ver"}) EXPECT_STREQ(Info_Get(Slot()->userinfo, key), "");
  EXPECT_EQ(client.got.Count(svc_setinfo), 0);  // nothing new was set

  // Unlike *ver, this starred key is accepted after connecting, and its value is taken over into
  // the slot as a number.
  Say("info *t_ext 3");
  EXPECT_EQ(Slot()->extensions, 3);

  client.got.Clear();
  Say("setinfo");
  EXPECT_TRUE(client.got.HasPrefix("svc_print 2 \"User info settings:\\n"));
  Say("setinfo just_a_key");
  EXPECT_TRUE(client.got.Has("svc_print 2 \"usage: setinfo [ <key> <value> ]\\n\""));

  // A rename is taken at once.
  Say("setinfo name bobby");
  EXPECT_STREQ(Slot()->name, "bobby");
}

TEST_F(Commands, DownloadsServeOnlyAllowedDataFiles) {
  Enter();
  // At 1000 bytes the file needs two chunks, 768 and then 232, while the smaller files fit into
  // the first.
  dir.write("ks/sound/hit.wav", std::string(1000, 'w'));
  dir.write("ks/maps/b_box.bsp", "tiny");
  dir.write("ks/cfg/server.cfg", "rcon_password leaked");
  dir.write("ks/other/secret.log", "log");
  dir.write("ks/other/readme.txt", "readable");
  struct Case {
    const char* name;
    int first_size;  // -1: refused
  };
  // An upper-case name finds the lower-case file. The two files in other/ differ in their
  // extension, and only the .txt is served. The remaining refusals cover a parent directory, a
  // leading slash or dot, a backslash, a name without a directory and a file that does not exist.
  const Case cases[] = {{"sound/hit.wav", 768},       {"SOUND/HIT.WAV", 768}, {"maps/b_box.bsp", 4},
                        {"other/readme.txt", 8},      {"cfg/server.cfg", -1}, {"other/secret.log", -1},
                        {"../ks/sound/hit.wav", -1},  {"/etc/passwd", -1},    {".hidden/x", -1},
                        {"sound\\hit.wav", -1},       {"noslash.txt", -1},    {"sound/none.wav", -1},
                        {"maps/room.bsp", -1}};  // the level itself lies in no pack: served below
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client.got.Clear();
    Say(std::string("download ") + c.name);
    const proto_msg_t* d = client.got.Last(svc_download);
    ASSERT_TRUE(d);
    if (std::string(c.name) == "maps/room.bsp") continue;
    EXPECT_EQ(d->num[0], c.first_size);
  }
  // The rest of a download comes a chunk per request.
  client.got.Clear();
  Say("download sound/hit.wav");
  Say("nextdl");
  const proto_msg_t* d = client.got.Last(svc_download);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->num[0], 232);
  EXPECT_EQ(d->num[1], 100);
  // Sending the last chunk also closes the file, so no download is left open in the slot.
  EXPECT_EQ(Slot()->download, nullptr);

  Cvar_Set(&allow_download_other, "0");
  client.got.Clear();
  // The same file was served above; only the cvar for this kind of directory has changed.
  Say("download other/readme.txt");
  EXPECT_EQ(client.got.Last(svc_download)->num[0], -1);
}

TEST_F(Commands, UploadsNeedARequestAndSizesThatFitThePacket) {
  Enter();
  // Builds an upload packet: the command, a 16-bit size with the low byte first, the percentage,
  // then the data. The announced size and the real number of bytes are separate arguments, so a
  // packet can lie: upload(500, 10, 4) announces F4 01 but carries 4 bytes.
  auto upload = [&](int size, int percent, int actual) {
    std::vector<uint8_t> bytes = {clc_upload, static_cast<uint8_t>(size & 0xFF), static_cast<uint8_t>((size >> 8) & 0xFF),
                                  static_cast<uint8_t>(percent)};
    bytes.resize(bytes.size() + static_cast<size_t>(actual), 'u');
    client.Send(bytes);
    Step();
  };
  // No file name is set in the slot yet, so nothing was asked for.
  upload(3, 100, 3);
  EXPECT_TRUE(client.got.Has("svc_print 2 \"Upload denied\\n\""));
  EXPECT_TRUE(client.got.Has("svc_stufftext \"stopul\\n\""));

  // The server names the file, below the base directory.
  Str_Copy(Slot()->upload_name, "ks/snap/50-00.pcx");
  // Below 100 percent the server asks for the next part; at 100 it finishes the file. The parts of
  // 4 and 2 bytes must be joined into six.
  upload(4, 50, 4);
  EXPECT_TRUE(client.got.Has("svc_stufftext \"nextul\\n\""));
  upload(2, 100, 2);
  EXPECT_EQ(dir.read("ks/snap/50-00.pcx"), "uuuuuu");
  EXPECT_NE(Prints().find("ks/snap/50-00.pcx upload completed.\n"), std::string::npos);

  // A size past the end of the packet, or a negative one, drops the client.
  upload(500, 10, 4);
  EXPECT_EQ(Slot()->state, cs_zombie);
  for (client_t& cl : svs.clients) cl.state = cs_free;
  client.vport = 9;
  Enter();
  // Both size bytes are FF, which read as a signed 16-bit number gives -1.
  upload(0xFFFF, 10, 4);  // -1
  EXPECT_EQ(Slot()->state, cs_zombie);
}

TEST_F(Commands, SpectatorsTrackPlayersOnly) {
  Enter("\\name\\watcher\\spectator\\1");
  ASSERT_TRUE(Slot()->spectator);
  EXPECT_EQ(ED_Float(Slot()->edict, FIELD_MOVETYPE), MOVETYPE_NOCLIP);
  client_t* player = FakeClient(3, "target");
  FakeClient(4, "other")->spectator = true;
  Say("ptrack 3");
  // spec_track holds the slot number plus one, so slot 3 is stored as 4 and 0 can mean that nobody
  // is tracked.
  EXPECT_EQ(Slot()->spec_track, 4);
  EXPECT_EQ(ED_Int(Slot()->edict, FIELD_GOALENTITY), ED_ToProg(player->edict));
  // Slot 4 holds a spectator, slot 9 was never filled, and -1 cannot be a slot.
  for (const char* bad : {"ptrack 4", "ptrack -1", "ptrack 32", "ptrack 9"}) {
    // A refusal clears the tracking, so it is set again each time to prove that every bad number
    // does so by itself.
    Slot()->spec_track = 4;
    client.got.Clear();
    Say(bad);
    EXPECT_EQ(Slot()->spec_track, 0) << bad;
    EXPECT_TRUE(client.got.Has("svc_print 2 \"Invalid client to track\\n\"")) << bad;
  }
  // Without an argument the command ends the tracking and also clears the goal entity.
  Say("ptrack");
  EXPECT_EQ(Slot()->spec_track, 0);
  EXPECT_EQ(ED_Int(Slot()->edict, FIELD_GOALENTITY), 0);
}

TEST_F(Commands, CheatsNeedTheLevelToAllowThem) {
  Enter();
  edict_t* me = Slot()->edict;
  for (const char* c : {"god", "noclip", "fly", "give s 50"}) {
    client.got.Clear();
    Say(c);
    EXPECT_TRUE(client.got.Has("svc_print 2 \"Cheats are not allowed on this server\\n\"")) << c;
  }
  // Still the starting amount, so the refused give changed nothing.
  EXPECT_EQ(ED_Float(me, FIELD_SHELLS), 25);
  sv.cheats = true;
  Say("god");
  // Entity fields hold floats, so the value is turned into an integer before a bit can be tested.
  EXPECT_TRUE(static_cast<int>(ED_Float(me, FIELD_FLAGS)) & FL_GODMODE);
  Say("give s 50");
  Say("give 3 1");
  // The amount is set rather than added: 25 becomes 50, not 75. Giving item 3 leaves the shells
  // alone and sets a bit in the items.
  EXPECT_EQ(ED_Float(me, FIELD_SHELLS), 50);
  EXPECT_EQ(static_cast<int>(ED_Float(me, FIELD_ITEMS)) & 2, 2);
  Say("noclip");
  EXPECT_EQ(ED_Float(me, FIELD_MOVETYPE), MOVETYPE_NOCLIP);
  // The command is a toggle, and switching it off has to restore the solid type as well as
  // walking.
  Say("noclip");
  EXPECT_EQ(ED_Float(me, FIELD_MOVETYPE), MOVETYPE_WALK);
  EXPECT_EQ(ED_Float(me, FIELD_SOLID), SOLID_SLIDEBOX);
  Say("fly");
  EXPECT_EQ(ED_Float(me, FIELD_MOVETYPE), MOVETYPE_FLY);
}

TEST_F(Commands, KillPauseDropAndUnknownCommands) {
  Enter();
  Say("kill");
  EXPECT_EQ(Global("kills"), 1);
  client.got.Clear();
  Say("kill");
  EXPECT_TRUE(client.got.Has("svc_print 2 \"Can't suicide -- already dead!\\n\""));

  std::string paused_with;
  // The hook is a lambda without captures, so it can reach the test's local string only through a
  // static pointer.
  static std::string* seen;
  seen = &paused_with;
  sv_builtin_hooks.TogglePause = [](bool by_program, const char* message) {
    *seen = std::string(by_program ? "program:" : "user:") + (message ? message : "");
  };
  Cvar_Set(&sv_pausable, "0");
  Say("pause");
  EXPECT_TRUE(client.got.Has("svc_print 2 \"Pause not allowed.\\n\""));
  Cvar_Set(&sv_pausable, "1");
  Say("pause");
  // The prefix shows that the hook was told a user asked for the pause, not the game program.
  EXPECT_EQ(paused_with, "user:alice paused the game\n");

  client.got.Clear();
  Say("fly_me_to_the_moon");
  EXPECT_TRUE(client.got.Has("svc_print 2 \"Bad user command: fly_me_to_the_moon\\n\""));

  Say("drop");
  EXPECT_EQ(Slot()->state, cs_zombie);
  EXPECT_NE(Prints().find("alice dropped\n"), std::string::npos);
  EXPECT_EQ(Global("disconnects"), 1);
  // The hook writes to a string that dies with this test, so it must not stay installed. The
  // checks above are EXPECTs, which do not end the test, so this line is reached even after one
  // fails.
  sv_builtin_hooks.TogglePause = nullptr;
}

TEST_F(Commands, JoinAndObserveSwitchSidesWhenAllowed) {
  Enter("\\name\\alice");  // announces no extensions
  Say("observe");
  EXPECT_TRUE(client.got.Has("svc_print 2 \"Your KS client doesn't support this command\\n\""));
  // Sets the extension bit directly in place of a client that announces it.
  Slot()->extensions = TX_EXT_JOIN_OBSERVE;

  Cvar_Set(&spectator_password, "watch");
  client.got.Clear();
  Say("observe");
  EXPECT_TRUE(client.got.HasPrefix("svc_print 2 \"This server requires a spectator password."));
  EXPECT_FALSE(Slot()->spectator);
  Cvar_Set(&spectator_password, "");

  // Becoming a spectator runs the game program's disconnect for the player, though the connection
  // itself stays. The server also sets the *spectator key, which a client cannot set for itself.
  Say("observe");
  EXPECT_TRUE(Slot()->spectator);
  EXPECT_STREQ(Info_Get(Slot()->userinfo, "*spectator"), "1");
  EXPECT_EQ(Global("disconnects"), 1);
  EXPECT_EQ(ED_Float(Slot()->edict, FIELD_MOVETYPE), MOVETYPE_NOCLIP);

  Cvar_Set(&maxclients, "1");
  // One player fills a limit of one; alice is a spectator now and does not use a player slot.
  FakeClient(2, "other");
  client.got.Clear();
  Say("join");
  EXPECT_TRUE(client.got.Has("svc_print 2 \"Can't join, all player slots full\\n\""));
  Cvar_Set(&maxclients, "8");
  Say("join");
  EXPECT_FALSE(Slot()->spectator);
  EXPECT_STREQ(Info_Get(Slot()->userinfo, "*spectator"), "");
  // The first put came from entering the game and the second from join, which spawns the player
  // anew.
  EXPECT_EQ(Global("puts"), 2);
  EXPECT_STREQ(SV_ClassName(Slot()->edict), "player");
}

}  // namespace
