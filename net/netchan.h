// The network channel: one sequenced, acknowledged, rate-limited connection
// between the client and a server, or the server and one client, over the
// transport of net.h. Every packet carries unreliable data and, while one
// is pending, the one reliable block, repeated until the peer confirms it.
//
// The same record runs the older xn protocol's channel (xnmode): reliable
// messages in acknowledged fragments of 1024 bytes, unreliable datagrams
// sent apart, big-endian headers.
#pragma once

#include <cstdint>

#include "core/cvar.h"
#include "core/msg.h"
#include "core/text.h"
#include "net/net.h"

constexpr int MAX_MSGLEN = 1450;          // reliable message and unreliable datagram
constexpr int PACKET_HEADER = 8;
constexpr int MAX_PACKETLEN = MAX_MSGLEN + PACKET_HEADER;  // 1458
constexpr int MAX_OOB_DATA = MAX_PACKETLEN - 4;            // 1454 after the -1 marker
constexpr int MAX_LATENT = 32;

// xn header flags (big-endian word 0, packet length in the low 16 bits).
constexpr uint32_t XN_FLAG_LENGTH_MASK = 0x0000FFFF;
constexpr uint32_t XN_FLAG_DATA = 0x00010000;
constexpr uint32_t XN_FLAG_ACK = 0x00020000;
constexpr uint32_t XN_FLAG_EOM = 0x00080000;
constexpr uint32_t XN_FLAG_UNRELIABLE = 0x00100000;
constexpr uint32_t XN_FLAG_CTL = 0x80000000;
constexpr int XN_MAX_FRAGMENT = 1024;
constexpr int XN_MAX_PACKET = MAX_BIG_MSGLEN + PACKET_HEADER;  // 8008
// A reassembled xn message stays under MAX_BIG_MSGLEN bytes.
constexpr int XN_MAX_MESSAGE = MAX_BIG_MSGLEN - 1;

struct netchan_t {
  bool xnmode = false;
  bool fatal_error = false;  // reliable overflow or failed reassembly: drop the connection
  netsrc_t sock = NS_CLIENT;

  int dropped = 0;             // packets lost just before the last accepted one
  double last_received = 0;    // host time of the last accepted packet
  float frame_latency = 0;     // smoothed outgoing_sequence - acknowledged
  float frame_rate = 0;        // smoothed seconds between accepted packets
  int drop_count = 0;
  int good_count = 0;

  netadr_t remote_address;
  int vport = 0;

  double cleartime = 0;  // host time at which the byte budget is spent
  double rate = 0;       // seconds per byte

  int incoming_sequence = 0;
  int incoming_acknowledged = 0;
  int incoming_reliable_acknowledged = 0;  // 0/1
  int incoming_reliable_sequence = 0;      // 0/1 (xn mode: counter)
  int outgoing_sequence = 0;
  int reliable_sequence = 0;               // 0/1 (xn mode: counter)
  int last_reliable_sequence = 0;

  // Reliable data queued by the owner: MAX_MSGLEN bytes, or up to
  // XN_MAX_MESSAGE in xn mode, whose messages travel in fragments.
  sizebuf_t message;
  uint8_t message_buf[XN_MAX_MESSAGE];

  int reliable_length = 0;  // the reliable block in flight, 0 = none
  uint8_t reliable_buf[XN_MAX_MESSAGE];

  int outgoing_size[MAX_LATENT] = {};
  double outgoing_time[MAX_LATENT] = {};

  // xn extras
  int unreliable_send_sequence = 0;
  int unreliable_receive_sequence = 0;
  int send_offset = 0;
  int reassembly_length = 0;
  uint8_t reassembly_buf[MAX_BIG_MSGLEN];
};

extern cvar_t showpackets;
extern cvar_t showdrop;
extern cvar_t netchan_vport;  // "vport"

// Registers showpackets, showdrop and vport; vport gets a value that
// differs between runs. Forgets the paused query.
void Netchan_Init();
// The sequence after `sequence`: counts within 31 bits (after 0x7FFFFFFF
// comes 0), as the channel does.
int Netchan_NextSequence(int sequence);
// Clears the record; xn mode is set by the caller afterwards, through
// Netchan_SetXnMode (which also lets `message` hold a whole xn message).
void Netchan_Setup(netchan_t* chan, netsrc_t sock, const netadr_t& adr, int vport);
void Netchan_SetXnMode(netchan_t* chan);
void Netchan_Transmit(netchan_t* chan, int length, const uint8_t* data);
// For a packet in net_message from the peer. Kestrel mode: whether it was
// accepted (the cursor then lies after the header). xn mode: 0 nothing for
// the game, 1 an unreliable payload, 2 a whole reliable message now in
// net_message.
int Netchan_Process(netchan_t* chan);
bool Netchan_CanPacket(const netchan_t* chan);
bool Netchan_CanReliable(const netchan_t* chan);

// One connectionless packet: the long -1 and the data. Data beyond
// MAX_OOB_DATA bytes is cut off.
void Netchan_OutOfBand(netsrc_t sock, const netadr_t& adr, int length, const uint8_t* data);
void Netchan_OutOfBandPrint(netsrc_t sock, const netadr_t& adr, const char* fmt, ...) TARNEX_PRINTF(3, 4);

// The server's pause state, asked after each transmit on the server side
// (a paused game must not use up the rate budget). Unset: never paused.
using netchan_paused_t = bool (*)();
void Netchan_SetPausedQuery(netchan_paused_t query);
