// Shared by the tests of connections, client commands, moves and updates: a
// level whose program lets players in, and a client of the server's own
// protocol that talks to it through the loopback transport (the same
// channel and messages as over UDP; only the challenge and the rate are
// skipped for the local address). Further clients are slots filled by
// hand, reached at addresses nobody listens on.
#pragma once

#include <string>
#include <vector>

#include "core/cmd.h"
#include "net/net.h"
#include "net/netchan.h"
#include "net/protocol.h"
#include "platform/platform.h"
#include "platform/udp.h"
#include "server/sv_builtins.h"
#include "tests/server/server_fixture.h"

namespace sv_test {

inline const char* const CLIENT_BUILTINS = R"(
entity find(entity start, .string fld, string match) = #18;
void stuffcmd(entity client, string s) = #21;
void bprint(float level, string s, ...) = #23;
void sprint(entity client, float level, string s, ...) = #24;
)";

// Players enter at the start spot with the player model and its box; the
// hooks count their calls. A hall with a trigger pad (*2, counting
// touches once the test gives it a touch) and a platform (*1).
inline const char* const CLIENT_PROGRAM = R"(
float connects;
float puts;
float prethinks;
float postthinks;
float disconnects;
float kills;
float spectator_thinks;
void SetNewParms() { parm1 = 7; parm2 = 25; }
void SetChangeParms() { parm1 = 8; }
void ClientConnect() { connects = connects + 1; }
void PutClientInServer() {
  puts = puts + 1;
  entity spot = find(world, classname, "info_player_start");
  self.classname = "player";
  self.health = 100;
  self.shells = parm2;
  self.solid = 3;
  self.movetype = 3;
  self.flags = 8;
  setmodel(self, "progs/player.mdl");
  setsize(self, '-16 -16 -24', '16 16 32');
  setorigin(self, spot.origin);
  self.view_ofs = '0 0 22';
}
void PlayerPreThink() { prethinks = prethinks + 1; }
void PlayerPostThink() { postthinks = postthinks + 1; }
void ClientDisconnect() { disconnects = disconnects + 1; }
void ClientKill() { kills = kills + 1; self.health = 0; }
void SpectatorThink() { spectator_thinks = spectator_thinks + 1; }
)";

// Messages a client received, with their text form for matching.
struct received_t {
  std::vector<proto_msg_t> msgs;
  std::vector<std::string> texts;  // Proto_Describe of each
  std::vector<std::string> oob;    // connectionless texts, command byte first

  bool Has(const std::string& text) const {
    for (const auto& t : texts)
      if (t == text) return true;
    return false;
  }
  bool HasPrefix(const std::string& prefix) const {
    for (const auto& t : texts)
      if (t.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
  }
  const proto_msg_t* Last(int id) const {
    for (size_t i = msgs.size(); i-- > 0;)
      if (msgs[i].id == id) return &msgs[i];
    return nullptr;
  }
  int Count(int id) const {
    int n = 0;
    for (const auto& m : msgs) n += m.id == id;
    return n;
  }
  void Clear() { *this = received_t{}; }
};

// The texts of the svc_print messages of a reliable stream a slot has
// queued (its channel message and back buffers), as a client would read them.
inline std::vector<std::string> QueuedPrints(const client_t* cl) {
  std::vector<std::string> out;
  auto read = [&](const uint8_t* data, int size) {
    sizebuf_t saved = net_message;
    uint8_t copy[MAX_MSGLEN];
    std::memcpy(copy, data, static_cast<size_t>(size));
    SZ_Init(&net_message, copy, sizeof copy);
    net_message.cursize = size;
    MSG_BeginReading();
    proto_msg_t m;
    while (Proto_ReadSvc(&m, {}) == proto_status_t::ok)
      if (m.id == svc_print) out.push_back(m.str[0]);
    net_message = saved;
  };
  read(cl->netchan.message.data, cl->netchan.message.cursize);
  for (int i = 0; i < cl->num_backbuf; ++i) read(cl->backbuf_data[i], cl->backbuf_size[i]);
  return out;
}

// A client over the loopback transport (or over UDP, see UseUdp).
struct LoopClient {
  netchan_t chan;
  bool connected = false;
  int vport = 4321;
  int challenge = 0;  // loopback needs none
  netadr_t server = NET_LoopbackAdr();
  usercmd_t cmds[3];
  received_t got;

  void SendOOB(const std::string& text) {
    Netchan_OutOfBand(NS_CLIENT, server, static_cast<int>(text.size()), reinterpret_cast<const uint8_t*>(text.data()));
  }
  void SendConnect(const std::string& userinfo, int protocol = PROTOCOL_VERSION) {
    SendOOB("connect " + std::to_string(protocol) + " " + std::to_string(vport) + " " + std::to_string(challenge) +
            " \"" + userinfo + "\"\n");
  }
  // The channel after the server accepted (the test checks the 'j').
  void Open() {
    Netchan_Setup(&chan, NS_CLIENT, server, vport);
    connected = true;
    // A channel's first packet (sequence 0) is never accepted; a client
    // sends one every frame, so the next one is.
    Send();
  }
  void Command(const std::string& text) {
    MSG_WriteByte(&chan.message, clc_stringcmd);
    MSG_WriteString(&chan.message, text.c_str());
  }
  // One packet with the reliable stream and these unreliable bytes.
  void Send(const std::vector<uint8_t>& unreliable = {}) {
    Netchan_Transmit(&chan, static_cast<int>(unreliable.size()), unreliable.data());
  }
  // A clc_move of cmd (and the two before it), then the extra bytes.
  std::vector<uint8_t> Move(const usercmd_t& cmd, bool good_checksum = true) {
    cmds[0] = cmds[1];
    cmds[1] = cmds[2];
    cmds[2] = cmd;
    uint8_t data[64];
    sizebuf_t b;
    SZ_Init(&b, data, sizeof data);
    Proto_WriteMove(&b, cmds, 0, chan.outgoing_sequence);
    if (!good_checksum) data[1] ^= 0x5A;
    return std::vector<uint8_t>(data, data + b.cursize);
  }
  // Everything waiting on the client's side of the loopback.
  void Read() {
    while (NET_GetPacket(NS_CLIENT)) {
      if (Proto_IsConnectionless()) {
        oob_msg_t m;
        Proto_ReadClientOOB(&m);
        got.oob.push_back(std::string(1, static_cast<char>(m.command)) + m.text);
        continue;
      }
      if (!connected || !Netchan_Process(&chan)) continue;
      proto_msg_t m;
      while (Proto_ReadSvc(&m, {}) == proto_status_t::ok) {
        got.texts.push_back(Proto_Describe(m, true));
        got.msgs.push_back(m);
      }
    }
  }
};

class ClientTest : public ServerTest {
 protected:
  LoopClient client;

  // The hall of ROOM_MAP with the client program; extra is added to it.
  void SpawnGame(const std::string& extra = "", const std::string& map = ROOM_MAP) {
    WriteMap("room", map);
    WriteProgram(std::string(CLIENT_BUILTINS) + CLIENT_PROGRAM + extra);
    StartModules();
    NET_Init();
    Netchan_Init();
    NET_ClearLoopback();
    sv_builtin_hooks.TogglePause = nullptr;
    for (cvar_t* v : {&password, &spectator_password, &rcon_password, &maxclients, &maxspectators, &sv_timeout,
                      &sv_zombietime, &sv_maxrate, &sv_pausable, &sv_spectalk, &sv_mapcheck, &allow_download,
                      &allow_download_other, &allow_download_pakmaps, &floodprotmsg, &sv_nailhack, &sv_fastconnect,
                      &sv_minping, &sv_maxpitch, &sv_minpitch, &sv_paused})
      Cvar_ForceSet(v, v->default_string);
    SV_SpawnServer("room", false);
    ASSERT_EQ(sv.state, ss_active);
    host_time = 10;
    testsupport::ClearPrints();
  }

  // One host frame of the dedicated loop, then what the client was sent.
  void Step(double dt = 0.05) {
    host_time += dt;
    SV_Frame(dt);
    client.Read();
  }

  client_t* Slot(int n = 0) { return &svs.clients[n]; }

  static int FreePort() {
    const uint8_t lo[4] = {127, 0, 0, 1};
    udp_open_error_t err;
    int os;
    udp_socket_t s = Plat_UdpOpen(lo, 0, &err, &os);
    return Plat_UdpLocalPort(s);
  }

  // The client talks to the server over UDP on 127.0.0.1 from now on,
  // with the challenge the server gave its address. The test closes the
  // sockets (NET_Shutdown) at its end.
  void UseUdp(bool ask_challenge = true) {
    std::string port = std::to_string(FreePort());
    const char* argv[] = {"", "-ip", "127.0.0.1", "-port", port.c_str()};
    COM_InitArgv(5, argv);
    NET_ServerConfig(true);
    NET_ClientConfig(true);
    ASSERT_EQ(std::to_string(NET_SocketPort(NS_SERVER)), port);
    ASSERT_TRUE(NET_StringToAdr(("127.0.0.1:" + port).c_str(), &client.server));
    if (!ask_challenge) return;
    client.SendOOB("getchallenge");
    std::string reply = WaitForOOB();
    ASSERT_EQ(reply.substr(0, 1), "c");
    client.challenge = std::atoi(reply.c_str() + 1);
  }

  // Frames until a connectionless reply arrives (the kernel may take a
  // moment); the reply, removed from what the client holds.
  std::string WaitForOOB() {
    for (int i = 0; i < 200 && client.got.oob.empty(); ++i) {
      Plat_SleepMilliseconds(1);
      Step(0.001);
    }
    std::string r = client.got.oob.empty() ? "" : client.got.oob.front();
    if (!client.got.oob.empty()) client.got.oob.erase(client.got.oob.begin());
    return r;
  }

  // Connects the loopback client with userinfo; true when accepted.
  bool Connect(const std::string& userinfo = "\\name\\alice\\*t_ext\\127") {
    client.got.oob.clear();
    client.SendConnect(userinfo);
    Step();
    for (const auto& t : client.got.oob)
      if (t == "j") {
        client.Open();
        return true;
      }
    return false;
  }

  // Runs one client text command and reads the reply.
  void Say(const std::string& text) {
    client.Command(text);
    client.Send();
    Step();
  }

  // Connected, through the whole signon, in the game. Each step waits for
  // its answer, which a rate-limited channel may hold back a few frames.
  void Enter(const std::string& userinfo = "\\name\\alice\\*t_ext\\127") {
    ASSERT_TRUE(Connect(userinfo));
    std::string count = std::to_string(svs.spawncount);
    struct step_t {
      std::string command;
      int answer;  // the message id that ends the step
    };
    const step_t steps[] = {
        {"new", svc_serverdata},
        {"soundlist " + count + " 0", svc_soundlist},
        {"modellist " + count + " 0", svc_modellist},
        {"prespawn " + count + " 0 " + std::to_string(static_cast<int32_t>(sv.map_checksum2)), svc_spawnbaseline},
        {"spawn " + count + " 0", svc_lightstyle},
        {"begin " + count, -1},
    };
    for (const step_t& s : steps) {
      client.got.Clear();
      Say(s.command);
      for (int i = 0; i < 100 && s.answer >= 0 && !client.got.Last(s.answer); ++i) {
        client.Send();
        Plat_SleepMilliseconds(i > 5 ? 1 : 0);
        Step();
      }
    }
    for (int i = 0; i < 100 && Slot()->state != cs_spawned; ++i) {
      client.Send();
      Step();
    }
    ASSERT_EQ(Slot()->state, cs_spawned) << testsupport::Prints();
    client.got.Clear();
    testsupport::ClearPrints();
  }

  // A slot filled by hand: in the game, at an address nobody listens on.
  client_t* FakeClient(int n, const char* name, const char* userinfo = "") {
    client_t* cl = &svs.clients[n];
    *cl = client_t{};
    cl->state = cs_spawned;
    cl->edict = EDICT_NUM(n + 1);
    Str_Copy(cl->userinfo, userinfo);
    Info_SetAny(cl->userinfo, "name", name, MAX_INFO_STRING);
    Str_Copy(cl->name, name);
    cl->userid = 50 + n;
    netadr_t adr;
    EXPECT_TRUE(NET_StringToAdr(("192.0.2.7:" + std::to_string(27001 + n)).c_str(), &adr));
    Netchan_Setup(&cl->netchan, NS_SERVER, adr, n);
    SZ_Init(&cl->datagram, cl->datagram_buf, sizeof cl->datagram_buf);
    cl->datagram.allowoverflow = true;
    cl->delta_sequence = -1;
    cl->entgravity = 1;
    cl->maxspeed = 320;
    ED_Float(cl->edict, FIELD_HEALTH) = 100;
    return cl;
  }
};

}  // namespace sv_test
