// The protocol catalogue: version and extension numbers, the connectionless
// packets before a channel exists, the server-to-client (svc_) and
// client-to-server (clc_) message ids with their names for developer
// printouts, the older xn protocol's connection handshake, and one generic
// message record with a writer and a reader for every message id.
//
// The generic record (proto_msg_t) holds a message's fields in wire order;
// one layout table drives its writer, its reader and its text form, so a
// message's layout is written down once. The game's own parsers may read
// fields directly with MSG_Read*; the record serves tools, tests and
// printouts.
#pragma once

#include <string>
#include <vector>

#include "core/msg.h"
#include "net/delta.h"
#include "net/net.h"

constexpr int PROTOCOL_VERSION = 28;
constexpr int OLDEST_DEMO_PROTOCOL = 24;
// Below these versions (demos only) the named parts of the protocol differ.
constexpr int PROTOCOL_MOVEVARS_VERSION = 25;   // svc_serverdata carries movement variables
constexpr int PROTOCOL_LISTPAGE_VERSION = 26;   // model and sound lists come in pages

// --- connectionless packets (after the long -1) ---

constexpr char S2C_CHALLENGE = 'c';
constexpr char S2C_CONNECTION = 'j';
constexpr char A2C_PRINT = 'n';
constexpr char A2A_PING = 'k';
constexpr char A2A_ACK = 'l';
constexpr char A2C_CLIENT_COMMAND = 'B';
constexpr char S2C_ENDOFDEMO = 2;

// --- server to client ---

enum svc_ops_t {
  svc_bad = 0,
  svc_nop = 1,
  svc_disconnect = 2,
  svc_updatestat = 3,
  svc_version = 4,
  svc_setview = 5,
  svc_sound = 6,
  svc_time = 7,
  svc_print = 8,
  svc_stufftext = 9,
  svc_setangle = 10,
  svc_serverdata = 11,
  svc_lightstyle = 12,
  svc_updatename = 13,
  svc_updatefrags = 14,
  svc_clientdata = 15,
  svc_stopsound = 16,
  svc_updatecolors = 17,
  svc_particle = 18,
  svc_damage = 19,
  svc_spawnstatic = 20,
  svc_spawnbinary = 21,
  svc_spawnbaseline = 22,
  svc_temp_entity = 23,
  svc_setpause = 24,
  svc_signonnum = 25,
  svc_centerprint = 26,
  svc_killedmonster = 27,
  svc_foundsecret = 28,
  svc_spawnstaticsound = 29,
  svc_intermission = 30,
  svc_finale = 31,
  svc_cdtrack = 32,
  svc_sellscreen = 33,
  svc_smallkick = 34,
  svc_bigkick = 35,
  svc_updateping = 36,
  svc_updateentertime = 37,
  svc_updatestatlong = 38,
  svc_muzzleflash = 39,
  svc_updateuserinfo = 40,
  svc_download = 41,
  svc_playerinfo = 42,
  svc_nails = 43,
  svc_choke = 44,
  svc_modellist = 45,
  svc_soundlist = 46,
  svc_packetentities = 47,
  svc_deltapacketentities = 48,
  svc_maxspeed = 49,
  svc_entgravity = 50,
  svc_setinfo = 51,
  svc_serverinfo = 52,
  svc_updatepl = 53,
  svc_nails2 = 54,
  svc_proxavoice = 83,
};

// Statistics (svc_updatestat, svc_updatestatlong) with a fixed meaning.
constexpr int STAT_HEALTH = 0;
constexpr int STAT_WEAPON = 2;
constexpr int STAT_AMMO = 3;
constexpr int STAT_ARMOR = 4;
constexpr int STAT_SHELLS = 6;
constexpr int STAT_NAILS = 7;
constexpr int STAT_ROCKETS = 8;
constexpr int STAT_CELLS = 9;
constexpr int STAT_ACTIVEWEAPON = 10;
constexpr int STAT_TOTALSECRETS = 11;
constexpr int STAT_TOTALMONSTERS = 12;
constexpr int STAT_SECRETS = 13;
constexpr int STAT_MONSTERS = 14;
constexpr int STAT_ITEMS = 15;
constexpr int STAT_VIEWHEIGHT = 16;
constexpr int STAT_TIME = 17;

// svc_sound header bits.
constexpr int SND_VOLUME = 0x8000;
constexpr int SND_ATTENUATION = 0x4000;
constexpr int SND_ENTITY_SHIFT = 3;
constexpr int SND_CHANNEL_MASK = 7;
constexpr int SND_ENTITY_MASK = 0x3FF;
constexpr int PROXAVOICE_SIZE = 34;
constexpr int PROJECTILE_SIZE = 6;

// --- client to server ---

enum clc_ops_t {
  clc_bad = 0,
  clc_nop = 1,
  clc_move = 3,
  clc_stringcmd = 4,
  clc_delta = 5,
  clc_tmove = 6,
  clc_upload = 7,
};

// Names for developer printouts; "" for an id without one.
const char* Proto_SvcName(int id);
const char* Proto_ClcName(int id);
// An svc id a Kestrel client parses (the xn-only and obsolete ones are not).
bool Proto_SvcIsLegible(int id);
// Name to id, -1 when unknown (script and command forms).
int Proto_SvcFromName(const char* name);
int Proto_ClcFromName(const char* name);

// --- the generic message record ---

struct proto_context_t {
  int version = PROTOCOL_VERSION;  // demos: 24..28
  bool mvd = false;                // multi-view demo forms
  int sequence = 0;                // clc_move: the packet's sequence (checksum key)
};

// One raw entity delta of a packet-entities message.
struct proto_delta_t {
  int bits = 0;  // the header's flag bits plus the more-bits byte
  entity_state_t state;  // number and the fields present (others zero)
};

struct proto_msg_t {
  int id = 0;
  std::vector<double> num;        // numeric fields in wire order
  std::vector<std::string> str;   // string fields in wire order
  std::vector<std::string> list;  // svc_modellist / svc_soundlist names
  std::vector<uint8_t> data;      // raw bytes: download, upload, projectiles, voice
  std::vector<proto_delta_t> deltas;  // packet entities
  playerinfo_msg_t player;        // svc_playerinfo
  mvd_playerinfo_t mvdplayer;     // svc_playerinfo in multi-view demos
  usercmd_t cmds[3];              // clc_move
  bool checksum_ok = false;       // clc_move as read
};

enum class proto_status_t {
  ok,
  end,        // nothing left to read
  illegible,  // an id the reader does not handle
  bad,        // the body is cut short or out of range
};

// Readers start at the cursor of net_message and leave it after the
// message; errors are returned, never thrown (Host_Error is the caller's).
proto_status_t Proto_ReadSvc(proto_msg_t* m, const proto_context_t& ctx);
proto_status_t Proto_ReadClc(proto_msg_t* m, const proto_context_t& ctx);
void Proto_WriteSvc(sizebuf_t* sb, const proto_msg_t& m, const proto_context_t& ctx);
// clc_move is written with its checksum computed from ctx.sequence.
void Proto_WriteClc(sizebuf_t* sb, const proto_msg_t& m, const proto_context_t& ctx);

// One-line text form: the name, then the fields ("svc_print 2 \"hi\"").
std::string Proto_Describe(const proto_msg_t& m, bool server_to_client, const proto_context_t& ctx = {});
// The reverse for messages whose fields are numbers and strings (every
// id except playerinfo, packet entities and clc_move; lists and raw bytes
// as the remaining words, raw bytes in hex). false with *error set on a
// malformed text.
bool Proto_ParseText(const std::vector<std::string>& words, bool server_to_client, proto_msg_t* m,
                     const proto_context_t& ctx, std::string* error);
// Raw bytes in the text form: two lowercase hex digits each, and back;
// Proto_HexDecode is false (appending nothing more) on an odd length or a
// non-hex digit.
std::string Proto_HexEncode(const std::vector<uint8_t>& data);
bool Proto_HexDecode(const std::string& text, std::vector<uint8_t>* out);

// --- movement message ---

// clc_move: checksum byte, loss byte, the three commands chained from an
// all-zero command; the checksum covers the loss byte and the commands.
void Proto_WriteMove(sizebuf_t* sb, const usercmd_t cmds[3], int loss, int sequence);

// --- connectionless packets ---

void Proto_SendGetChallenge(netsrc_t sock, const netadr_t& to);
void Proto_SendConnect(netsrc_t sock, const netadr_t& to, int protocol, int vport, int challenge,
                       const char* userinfo);
void Proto_SendChallenge(netsrc_t sock, const netadr_t& to, int challenge);
void Proto_SendAccept(netsrc_t sock, const netadr_t& to);
void Proto_SendPrint(netsrc_t sock, const netadr_t& to, const char* text);
void Proto_SendPing(netsrc_t sock, const netadr_t& to);      // "ping"
void Proto_SendPingByte(netsrc_t sock, const netadr_t& to);  // 'k' and a 0 (a master's ping)
void Proto_SendAck(netsrc_t sock, const netadr_t& to);       // 'l' and a 0
// The frag log request: "log", or "log %i" with the last sequence held
// when sequence >= 0.
void Proto_SendLogRequest(netsrc_t sock, const netadr_t& to, int sequence);
void Proto_SendStatusRequest(netsrc_t sock, const netadr_t& to);
void Proto_SendRcon(netsrc_t sock, const netadr_t& to, const char* password, const char* command);
void Proto_SendClientCommand(netsrc_t sock, const netadr_t& to, const char* command, const char* localid);

// The end-of-demo block a recording ends with: the marker, the byte 2 and
// the string "EndOfDemo".
void Proto_WriteEndOfDemo(sizebuf_t* sb);

// True when net_message begins with the connectionless marker.
bool Proto_IsConnectionless();

// A connectionless packet as a client receives it: the command byte and
// its text fields ('c' challenge text, 'n' print text, 'B' command and id).
struct oob_msg_t {
  int command = 0;
  std::string text;
  std::string text2;
};
bool Proto_ReadClientOOB(oob_msg_t* out);
// As a server receives it: the command line after the marker.
bool Proto_ReadServerOOB(std::string* line);

// Whether a front-end command packet ('B') may run. Only the local host may
// send one, and only with the local id the client has set: an empty local
// id refuses every packet, so no other local program (or a forged
// 127.0.0.1 sender) runs commands before an id exists. The client prints
// the reason and applies the rest of the rule (demo playback, clearing a
// wrong id).
enum class client_command_check_t { accept, remote_host, no_localid, wrong_localid };
client_command_check_t Proto_CheckClientCommand(const netadr_t& from, const char* packet_id, const char* localid);

struct connect_request_t {
  int protocol = 0;
  int vport = 0;
  int challenge = 0;
  std::string userinfo;
};
// Parses "connect %i %i %i \"%s\"" (uses the command tokenizer).
bool Proto_ParseConnect(const char* line, connect_request_t* out);

// --- xn connection handshake (big-endian control header) ---

constexpr int XN_PORT_SERVER = 26000;
constexpr int XN_PROTOCOL_VERSION = 3;
constexpr int XN_CCREQ_CONNECT = 0x01;
constexpr int XN_CCREP_ACCEPT = 0x81;
constexpr int XN_CCREP_REJECT = 0x82;

void Proto_XnWriteConnectRequest(sizebuf_t* sb);
void Proto_XnWriteAccept(sizebuf_t* sb, int port);
void Proto_XnWriteReject(sizebuf_t* sb, const char* reason);

struct xn_control_t {
  int command = 0;
  int port = 0;          // accept
  std::string text;      // reject reason, or the request's game name
  int version = 0;       // request
};
// Reads a control packet from net_message; false when it is not one.
bool Proto_XnReadControl(xn_control_t* out);
