// Connections: the requests without a channel, the admission of a client
// with its checks and slot rules, what the server keeps of its user
// information, names, rates, reconnects, time-outs and zombies, the
// remote console and its password, and the artificial delay.
#include <cstdio>
#include <cstring>

#include "core/common.h"
#include "core/info.h"
#include "platform/platform.h"
#include "platform/udp.h"
#include "server/sv_local.h"
#include "tests/server/client_fixture.h"

using namespace sv_test;
using testsupport::Prints;

namespace {

// Drives a running server through a scripted client. Each test starts from a spawned game, queues
// requests or fills slots by hand, and lets Step() run the server; some call a server function
// directly instead. Outcomes are read in three places: the connectionless replies in
// client.got.oob, the console text from Prints(), and the slots in svs.clients. Replies and prints
// pile up until cleared, so a test that could match an earlier text has to clear them before its
// next request.
class Connections : public ClientTest {
 protected:
  void SetUp() override { SpawnGame(); }

  // Gives an empty string when nothing came, so a missing reply shows up as a failed comparison
  // instead of calling back() on an empty container.
  std::string LastOOB() { return client.got.oob.empty() ? "" : client.got.oob.back(); }
};

TEST_F(Connections, RefusedConnectsGetTheirReasonAndLeaveNoTrace) {
  struct Case {
    const char* name;
    const char* password;
    const char* spectator_password;
    const char* maxclients;
    const char* userinfo;
    int protocol;
    const char* reply;
    // Looked for anywhere in the prints, while the reply has to match in full.
    const char* console;
  };
  const Case cases[] = {
      {"old protocol", "", "", "8", "\\name\\a", 27, "n\nServer is version 2.40.\n",
       "* rejected connect from version 27\n"},
      {"wrong password", "secret", "", "8", "\\name\\a\\password\\guess", 28, "n\nserver requires a password\n\n",
       "loopback:password failed\n"},
      {"no password", "secret", "", "8", "\\name\\a", 28, "n\nserver requires a password\n\n",
       "loopback:password failed\n"},
      {"wrong spectator password", "", "watch", "8", "\\name\\a\\spectator\\peek", 28,
       "n\nrequires a spectator password\n\n", "loopback:spectator password failed\n"},
      // A private server is private to spectators too.
      {"spectator on a private server", "secret", "", "8", "\\name\\a\\spectator\\1", 28,
       "n\nserver requires a password\n\n", "loopback:password failed\n"},
      {"players full", "", "", "0", "\\name\\a", 28, "n\nserver is full\n\n", "loopback:full connect\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All three cvars are set on each pass, so no case inherits the password or the limit of the
    // one before it.
    Cvar_Set(&password, c.password);
    Cvar_Set(&spectator_password, c.spectator_password);
    Cvar_Set(&maxclients, c.maxclients);
    // Three cases expect the same reply text; without clearing, a server that stayed silent would
    // still pass on the previous answer.
    client.got.Clear();
    testsupport::ClearPrints();
    client.SendConnect(c.userinfo, c.protocol);
    Step();
    EXPECT_EQ(LastOOB(), c.reply);
    EXPECT_NE(Prints().find(c.console), std::string::npos) << Prints();
    // No password tried is ever printed.
    EXPECT_EQ(Prints().find("guess"), std::string::npos);
    EXPECT_EQ(Prints().find("peek"), std::string::npos);
    for (const client_t& cl : svs.clients) EXPECT_EQ(cl.state, cs_free);
  }
}

TEST_F(Connections, AdmittedClientKeepsNoPasswordsAndItsSettingsAreTaken) {
  Cvar_Set(&password, "secret");
  // The name has blanks at both ends, spectator is "0", which has to count as a player, and the
  // rate lies far above the limit.
  ASSERT_TRUE(Connect("\\name\\  alice \\password\\secret\\spectator\\0\\*t_ext\\127\\rate\\99999\\msg\\1"
                      "\\Proxa\\yes"));
  client_t* cl = Slot();
  EXPECT_EQ(cl->state, cs_connected);
  EXPECT_STREQ(cl->name, "alice");
  EXPECT_STREQ(Info_Get(cl->userinfo, "name"), "alice");
  // These keys are taken out of the stored user information; the number under *t_ext lives on in
  // cl->extensions.
  for (const char* key : {"password", "spectator", "*t_ext"}) EXPECT_STREQ(Info_Get(cl->userinfo, key), "") << key;
  // Searches the whole string for the value, so the password would be found under any key.
  EXPECT_EQ(std::string(cl->userinfo).find("secret"), std::string::npos);
  EXPECT_EQ(cl->extensions, 127);
  EXPECT_TRUE(cl->proxy);
  EXPECT_FALSE(cl->spectator);
  EXPECT_EQ(cl->messagelevel, 1);
  // The rate is kept as its reciprocal: the 99999 asked for is first cut to 10000, giving 1/10000.
  EXPECT_DOUBLE_EQ(cl->netchan.rate, 1.0 / 10000);
  EXPECT_EQ(cl->spawn_parms[0], 7);  // SetNewParms ran
  EXPECT_EQ(cl->netchan.vport, client.vport);

}

TEST_F(Connections, SpectatorWithItsPasswordIsAdmittedAsOneAndKeepsNoPassword) {
  Cvar_Set(&spectator_password, "watch");
  // With a spectator password set, the value of the spectator key is the password itself, so it
  // must not survive in the user information.
  ASSERT_TRUE(Connect("\\name\\bob\\spectator\\watch\\password\\x"));
  client_t* spec = Slot();
  EXPECT_TRUE(spec->spectator);
  // The starred key records the spectator status as a plain 1, in place of the client's own key
  // that carried the password.
  EXPECT_STREQ(Info_Get(spec->userinfo, "*spectator"), "1");
  EXPECT_STREQ(Info_Get(spec->userinfo, "spectator"), "");
  EXPECT_STREQ(Info_Get(spec->userinfo, "password"), "");
  EXPECT_NE(Prints().find("Spectator bob connected\n"), std::string::npos);
}

// The loopback client has one address: the others are slots filled by hand.
TEST_F(Connections, SpectatorSlotsAreCountedApartFromPlayers) {
  Cvar_Set(&maxclients, "1");
  // Takes the only player slot, so p2 is refused while the spectator after it still gets in.
  FakeClient(5, "p1");
  EXPECT_FALSE(Connect("\\name\\p2"));
  EXPECT_EQ(LastOOB(), "n\nserver is full\n\n");
  EXPECT_TRUE(Connect("\\name\\s1\\spectator\\1"));
  EXPECT_TRUE(Slot()->spectator);
  Cvar_Set(&maxspectators, "1");
  Slot()->state = cs_spawned;
  FakeClient(6, "s2")->spectator = true;
  // The new vport and the changed address below keep this connect from passing for a return of s1,
  // which would replace that client instead of asking for one more slot.
  client.vport = 5;
  Slot()->netchan.remote_address.type = NA_IP;  // not the same place any more
  EXPECT_FALSE(Connect("\\name\\s3\\spectator\\1"));
  EXPECT_EQ(LastOOB(), "n\nserver is full\n\n");
}

TEST_F(Connections, SecondConnectIsIgnoredWhileSigningOnAndReplacesASpawnedClient) {
  ASSERT_TRUE(Connect("\\name\\alice"));
  int first_id = Slot()->userid;
  client.got.Clear();
  // Sent while the slot is still cs_connected: the repeat gets no reply, only a print, and the
  // userid shows that the first admission stands.
  client.SendConnect("\\name\\alice");
  Step();
  EXPECT_TRUE(client.got.oob.empty());
  EXPECT_NE(Prints().find("loopback:dup connect\n"), std::string::npos);
  EXPECT_EQ(Slot()->userid, first_id);

  // Once spawned, the same request counts as a reconnect: the old client is removed and its slot
  // is filled anew.
  Slot()->state = cs_spawned;
  testsupport::ClearPrints();
  EXPECT_TRUE(Connect("\\name\\alice"));
  EXPECT_NE(Prints().find("loopback:reconnect\n"), std::string::npos);
  EXPECT_NE(Prints().find("Client alice removed\n"), std::string::npos);
  EXPECT_EQ(Slot()->state, cs_connected);
  // Slot and name are the same as before, so the new userid is what tells a fresh admission from
  // the old one.
  EXPECT_NE(Slot()->userid, first_id);
}

TEST_F(Connections, NamesAreCleanedAndMadeUnique) {
  struct Case {
    const char* asked;
    const char* given;
  };
  const Case cases[] = {{"  spaced  ", "spaced"}, {"", "unnamed"}, {"   ", "unnamed"}, {"Console", "unnamed"}};
  for (const Case& c : cases) {
    // Both the user information and the current name are emptied, so each case is handled like a
    // first name and not as a rename.
    Str_Copy(Slot()->userinfo, "");
    Info_SetAny(Slot()->userinfo, "name", c.asked, MAX_INFO_STRING);
    Slot()->name[0] = 0;
    SV_ExtractFromUserinfo(Slot());
    EXPECT_STREQ(Slot()->name, c.given) << c.asked;
  }

  // "ann" and "(1)ann" are both taken, so the third client moves on to "(2)ann", and its user
  // information is rewritten to agree with the slot's name.
  FakeClient(1, "ann");
  FakeClient(2, "(1)ann");
  client_t* cl = FakeClient(3, "");
  cl->state = cs_connected;
  Info_SetAny(cl->userinfo, "name", "ann", MAX_INFO_STRING);
  SV_ExtractFromUserinfo(cl);
  EXPECT_STREQ(cl->name, "(2)ann");
  EXPECT_STREQ(Info_Get(cl->userinfo, "name"), "(2)ann");
}

TEST_F(Connections, RenamingTooOftenKicksButExtendingANameIsNoRename) {
  ASSERT_TRUE(Connect("\\name\\bob"));
  Slot()->state = cs_spawned;
  auto rename = [&](const char* name) {
    Info_SetAny(Slot()->userinfo, "name", name, MAX_INFO_STRING);
    SV_ExtractFromUserinfo(Slot());
  };
  svs.realtime = 100;
  rename("bobby");  // extends the old name: neither announced nor counted
  EXPECT_EQ(Prints().find("changed name"), std::string::npos);
  EXPECT_EQ(Slot()->namechange_time, 0);

  // Starting at 100 and half a second apart, n1 to n6 fall between 100 and 102.5 and are let
  // through; n7 follows at 103.
  const char* names[] = {"n1", "n2", "n3", "n4", "n5", "n6"};
  for (const char* n : names) {
    rename(n);
    svs.realtime += 0.5;
  }
  EXPECT_EQ(Slot()->state, cs_spawned);
  EXPECT_NE(Prints().find("n5 changed name to n6\n"), std::string::npos);
  rename("n7");  // the seventh within the window opened by the first
  EXPECT_EQ(Slot()->state, cs_zombie);
  EXPECT_NE(Prints().find("n6 was kicked for name spam\n"), std::string::npos);

  // While paused, nobody is counted.
  client.vport = 7;
  ASSERT_TRUE(Connect("\\name\\carl"));
  client_t* carl = Slot(1);  // bob's slot is still held
  carl->state = cs_spawned;
  Cvar_ForceSet(&sv_paused, "1");
  // Ten renames with the clock standing still would be well past the limit if they were counted.
  for (int i = 0; i < 10; ++i) {
    Info_SetAny(carl->userinfo, "name", Str_Format("x%d", i), MAX_INFO_STRING);
    SV_ExtractFromUserinfo(carl);
  }
  EXPECT_EQ(carl->state, cs_spawned);
}

TEST_F(Connections, UserIdsSkipThoseInUseAndWrapAfter99) {
  std::vector<int> ids;
  // One draw more than there are ids: 99 turns up among the first 99, so the search below stops
  // there and at99 + 1 is still inside the vector.
  for (int i = 0; i < 100; ++i) ids.push_back(SV_GenerateUserID());
  int at99 = -1;
  for (int i = 0; i < 99; ++i)
    if (ids[i] == 99) at99 = i;
  ASSERT_GE(at99, 0);
  EXPECT_EQ(ids[at99 + 1], 1);

  // If the draw gives 40, the fake client holds 41 and the next id has to be 42; past 99 it starts
  // again at 1.
  FakeClient(0, "a")->userid = SV_GenerateUserID() + 1;  // the next one is in use
  int expect_skip = Slot()->userid;
  EXPECT_EQ(SV_GenerateUserID(), expect_skip + 1 > 99 ? 1 : expect_skip + 1);
}

TEST_F(Connections, RatesAreBounded) {
  // Each row is the rate asked, sv_maxrate and the result. Zero asks for the default of 2500, and
  // anything under 500 is raised to 500. The ceiling is 10000 while sv_maxrate is 0; otherwise
  // sv_maxrate replaces it, even upwards, as 20000 held to 15000 shows.
  const int cases[][3] = {{0, 0, 2500}, {100, 0, 500}, {9999, 0, 9999}, {12000, 0, 10000},
                          {-5, 0, 500}, {8000, 3000, 3000}, {20000, 15000, 15000}};
  for (const auto& c : cases) {
    Cvar_SetValue(&sv_maxrate, static_cast<float>(c[1]));
    EXPECT_EQ(SV_BoundRate(c[0]), c[2]) << c[0] << " with sv_maxrate " << c[1];
  }
}

TEST_F(Connections, SilentClientsTimeOutAndZombiesFreeTheirSlot) {
  ASSERT_TRUE(Connect("\\name\\quiet"));
  Cvar_Set(&sv_timeout, "2");
  // One second of silence is within the limit of 2; the next step brings it to 2.5 and the slot is
  // freed.
  Step(1);
  EXPECT_EQ(Slot()->state, cs_connected);
  Step(1.5);
  EXPECT_EQ(Slot()->state, cs_free);
  EXPECT_NE(Prints().find("quiet timed out\n"), std::string::npos);

  client.vport = 8;
  ASSERT_TRUE(Connect("\\name\\gone"));
  // Raised well beyond the steps below, so that the slot can't be freed by the silence rule and
  // the zombie's own wait is what gets tested.
  Cvar_Set(&sv_timeout, "65");
  SV_DropClient(Slot());
  EXPECT_EQ(Slot()->state, cs_zombie);
  // The user information goes at the drop itself, not later when the slot becomes free.
  EXPECT_STREQ(Slot()->userinfo, "");
  Step(1);
  EXPECT_EQ(Slot()->state, cs_zombie);
  Step(1.5);
  EXPECT_EQ(Slot()->state, cs_free);
}

TEST_F(Connections, StatusListsPlayersButNotSpectators) {
  client_t* a = FakeClient(0, "alice", "\\topcolor\\4\\bottomcolor\\99\\skin\\base");
  ED_Float(a->edict, FIELD_FRAGS) = 12;
  a->frames[0].ping_time = 0.05f;
  // 130 seconds are reported as 2 whole minutes.
  a->connection_started = svs.realtime - 130;
  FakeClient(1, "watcher")->spectator = true;
  client.SendOOB("status");
  Step();
  std::string reply = LastOOB();
  ASSERT_FALSE(reply.empty());
  // The extra two characters are the leading n and the newline after the server information.
  EXPECT_EQ(reply.substr(0, std::strlen(serverinfo) + 2), std::string("n") + serverinfo + "\n");
  // After the frags and minutes comes the ping, 0.05 s as 50 ms; the bottom colour 99 is held to
  // 13.
  EXPECT_NE(reply.find("\n50 12 2 50 \"alice\" \"base\" 4 13\n"), std::string::npos) << reply;
  EXPECT_EQ(reply.find("watcher"), std::string::npos);
}

TEST_F(Connections, PingAndAckAndUnknownRequests) {
  client.SendOOB("ping");
  client.SendOOB("k");
  client.SendOOB("nonsense here");
  Step();
  // Three requests but two replies: the unknown one is only printed on the server.
  ASSERT_EQ(client.got.oob.size(), 2u);
  EXPECT_EQ(client.got.oob[0], "l");
  EXPECT_EQ(client.got.oob[1], "l");
  EXPECT_NE(Prints().find("bad connectionless packet from loopback:\nnonsense here\n"), std::string::npos);
}

TEST_F(Connections, RemoteConsoleNeedsItsPasswordAndNeverShowsOne) {
  // Without a password set nothing runs.
  client.SendOOB("rcon anything echo hi");
  Step();
  EXPECT_EQ(LastOOB(), "nBad rcon_password\n");

  Cvar_Set(&rcon_password, "s3cret");
  client.got.Clear();
  testsupport::ClearPrints();
  // One attempt is the password cut short, the other the password with a tail, so comparing only
  // the shared length would let one of them in.
  client.SendOOB("rcon s3cre echo hi");
  client.SendOOB("rcon s3cret00 echo hi");
  Step();
  ASSERT_EQ(client.got.oob.size(), 2u);
  for (const auto& o : client.got.oob) EXPECT_EQ(o, "nBad rcon_password\n");
  EXPECT_NE(Prints().find("Bad rcon from loopback:\necho hi\n"), std::string::npos) << Prints();
  // This common start of the real password and both attempts would reveal any of the three in the
  // prints.
  EXPECT_EQ(Prints().find("s3cre"), std::string::npos);

  client.got.Clear();
  testsupport::ClearPrints();
  client.SendOOB("rcon s3cret echo \"hello there\"");
  Step();
  // The quoted text is one argument; echo puts a blank after it, and the leading n marks the reply
  // as a print.
  EXPECT_EQ(LastOOB(), "nhello there \n");
  EXPECT_NE(Prints().find("Rcon from loopback:\necho \"hello there\"\n"), std::string::npos);
  EXPECT_EQ(Prints().find("hello there\n"), std::string::npos);  // the output went to the requester

  // Changing a secret through the remote console: the new value is masked.
  testsupport::ClearPrints();
  client.SendOOB("rcon s3cret set rcon_password n3w");
  // Queued in the same step as the change, so it works only because requests run in order and the
  // new password already holds.
  client.SendOOB("rcon n3w password joinme");
  Step();
  EXPECT_EQ(rcon_password.string, "n3w");
  EXPECT_EQ(password.string, "joinme");
  EXPECT_NE(Prints().find("Rcon from loopback:\nset rcon_password ********\n"), std::string::npos) << Prints();
  EXPECT_NE(Prints().find("Rcon from loopback:\npassword ********\n"), std::string::npos) << Prints();
  // Would catch the value both as the new setting and as the password of the second request.
  EXPECT_EQ(Prints().find("n3w"), std::string::npos);
  EXPECT_EQ(Prints().find("joinme"), std::string::npos);
}

TEST_F(Connections, LongRemoteConsoleOutputComesInPiecesOfAtMost1448Characters) {
  Cvar_Set(&rcon_password, "pw");
  // Each name has 31 characters, so sixty of them make 1860, more than one piece can hold.
  for (int i = 0; i < 60; ++i) Cvar_Create(Str_Format("zz_long_variable_name_number_%02d", i), "1", 0);
  client.SendOOB("rcon pw cvarlist zz_long*");
  Step();
  ASSERT_GE(client.got.oob.size(), 2u);
  size_t total = 0;
  for (const auto& o : client.got.oob) {
    EXPECT_EQ(o[0], 'n');
    // The leading n of each packet is not counted in the limit.
    EXPECT_LE(o.size() - 1, 1448u);
    total += o.size() - 1;
  }
  // Shows that the output went on past the first piece instead of being cut off there.
  EXPECT_GT(total, 1448u);
}

TEST_F(Connections, PasswordsCompareWholly) {
  const struct {
    const char* given;
    const char* expected;
    // A shared beginning is no match in either direction. Two empty strings do match, so a caller
    // for whom an unset password means closed has to check that itself.
    bool match;
  } cases[] = {{"abc", "abc", true}, {"abc", "abd", false}, {"ab", "abc", false},
               {"abcd", "abc", false}, {"", "", true},      {"", "x", false}};
  for (const auto& c : cases) EXPECT_EQ(SV_PasswordMatches(c.given, c.expected), c.match) << c.given << "/" << c.expected;
}

TEST_F(Connections, FragLogReplyGivesThePreviousBufferInWholeLines) {
  fraglog_t& log = svs.fraglog;
  FILE* f = std::tmpfile();
  log.file = f;
  // Two buffers take turns: with 3 current, sequence 2 is the one in buf[0].
  log.sequence = 3;
  SZ_Clear(&log.buf[0]);
  SZ_Clear(&log.buf[1]);
  // The previous buffer (sequence 2), full of whole lines: more than one
  // reply holds beside its header.
  std::string lines;
  // Stops with at most 40 characters to spare, yet always enough for the filler line, which needs
  // 5 besides its z's.
  for (int i = 0; lines.size() + 40 < MAX_MSGLEN; ++i) lines += "\\killer" + std::to_string(i) + "\\victim\\\n";
  lines += "\\" + std::string(MAX_MSGLEN - lines.size() - 5, 'z') + "\\v\\\n";  // exactly full
  ASSERT_EQ(lines.size(), static_cast<size_t>(MAX_MSGLEN));
  SZ_Write(&log.buf[0], lines.data(), static_cast<int>(lines.size()));
  client.SendOOB("log");
  client.SendOOB("log 2");  // already held: no reply
  Step();
  ASSERT_EQ(client.got.oob.size(), 1u);
  const std::string& reply = client.got.oob[0];
  // The header is ten characters long, which is the 10 taken off in the checks below.
  EXPECT_EQ(reply.substr(0, 10), "nstdlog 2\n");
  EXPECT_LE(reply.size(), static_cast<size_t>(MAX_OOB_DATA));
  EXPECT_EQ(reply.back(), '\n');
  // The reply is shorter than the buffer, and with the newline at its end and the comparison
  // below, it must be a beginning of the buffer cut between two lines.
  EXPECT_LT(reply.size() - 10, lines.size());
  EXPECT_EQ(lines.compare(0, reply.size() - 10, reply, 10), 0);
  // Detached before closing, so the server is never left holding a closed file.
  log.file = nullptr;
  std::fclose(f);
}

TEST_F(Connections, DelayedPacketsWaitTheirTime) {
  Enter();
  Slot()->delay = 0.3;
  Cvar_Set(&sv_minping, "1000");  // keeps the delay where it is
  client.Command("say late");
  client.Send();
  // After two steps 0.2 s have passed, short of the 0.3 s delay; the third brings 0.45 s, enough
  // even if the wait began only at the end of the first step.
  Step(0.1);
  Step(0.1);
  EXPECT_EQ(Prints().find("alice: late\n"), std::string::npos);
  Step(0.25);
  EXPECT_NE(Prints().find("alice: late\n"), std::string::npos);
}

}  // namespace

namespace {

// Over UDP on 127.0.0.1, where the challenge is not skipped.
class ConnectionsOverUdp : public Connections {
 protected:
  // The base set-up spawns the game as for the other tests; only the transport is switched
  // afterwards.
  void SetUp() override {
    Connections::SetUp();
    UseUdp(false);
  }
  // Undoes the set-up in reverse, closing the network before the base class tears down the game.
  void TearDown() override {
    NET_Shutdown();
    Connections::TearDown();
  }
  void Send(const std::string& text) { client.SendOOB(text); }
  std::string Reply() { return WaitForOOB(); }
};

TEST_F(ConnectionsOverUdp, AConnectNeedsTheChallengeGivenToItsAddress) {
  // The numbers are the protocol, the vport and the challenge; none has been given out yet, so any
  // value gets this refusal.
  Send("connect 28 77 5 \"\\name\\u\"");
  EXPECT_EQ(Reply(), "n\nNo challenge for address.\n");
  Send("getchallenge");
  std::string c1 = Reply();
  // Asking again must not replace the challenge, or a repeated request would spoil the answer the
  // client already holds.
  Send("getchallenge");
  std::string c2 = Reply();
  ASSERT_EQ(c1.substr(0, 1), "c");
  EXPECT_EQ(c1, c2);  // the address keeps its challenge
  int challenge = std::atoi(c1.c_str() + 1);
  // One off is sure to be wrong, and the reply differs from the one for an address that has no
  // challenge.
  Send("connect 28 77 " + std::to_string(challenge + 1) + " \"\\name\\u\"");
  EXPECT_EQ(Reply(), "n\nBad challenge.\n");
  Send("connect 28 77 " + std::to_string(challenge) + " \"\\name\\u\"");
  EXPECT_EQ(Reply(), "j");
  EXPECT_EQ(Slot()->state, cs_connected);
  EXPECT_EQ(NET_AdrPort(Slot()->netchan.remote_address), NET_SocketPort(NS_CLIENT));
}

TEST_F(ConnectionsOverUdp, AClientWhosePortChangesKeepsItsSlotByVport) {
  Send("getchallenge");
  int challenge = std::atoi(Reply().c_str() + 1);
  Send("connect 28 77 " + std::to_string(challenge) + " \"\\name\\u\"");
  ASSERT_EQ(Reply(), "j");
  client_t* cl = Slot();
  // As if a router had given the client another port since.
  NET_SetAdrPort(&cl->netchan.remote_address, NET_SocketPort(NS_CLIENT) + 1);
  Cvar_Set(&developer, "1");
  netchan_t chan;
  // A bare channel with the vport from the connect request; the server can match it to the slot
  // only by that and the address, since the stored port is now wrong.
  Netchan_Setup(&chan, NS_CLIENT, client.server, 77);
  // Two packets are sent because a sequence has to be above the last one seen: the first carries 0
  // and is passed over, the second carries 1.
  Netchan_Transmit(&chan, 0, nullptr);
  Netchan_Transmit(&chan, 0, nullptr);
  // UDP delivery may take a moment, so the server is polled up to 200 times, in tiny steps that
  // keep its clock far from any time-out.
  for (int i = 0; i < 200 && cl->netchan.incoming_sequence < 1; ++i) {
    Plat_SleepMilliseconds(1);
    Step(0.001);
  }
  EXPECT_EQ(cl->netchan.incoming_sequence, 1);
  EXPECT_EQ(NET_AdrPort(cl->netchan.remote_address), NET_SocketPort(NS_CLIENT));
  EXPECT_NE(Prints().find("SV_ReadPackets: fixing up a translated port\n"), std::string::npos);

  // Another vport from the same address is nobody.
  Netchan_Setup(&chan, NS_CLIENT, client.server, 78);
  // Newer than the 1 already accepted, so the packet can't be turned away as stale and the vport
  // alone decides.
  chan.outgoing_sequence = 5;
  Netchan_Transmit(&chan, 0, nullptr);
  // Nothing is expected to happen, so there is no condition to end on and all the rounds are run.
  for (int i = 0; i < 50; ++i) {
    Plat_SleepMilliseconds(1);
    Step(0.001);
  }
  EXPECT_EQ(cl->netchan.incoming_sequence, 1);
}

}  // namespace
