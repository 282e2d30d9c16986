// The master server: it keeps the list of game servers that report to it
// with heartbeats and hands that list to whoever asks, so that players can
// find the servers of a cluster.
//
// Every packet is connectionless: the 32-bit -1 marker, then the text or
// bytes below. What the master takes:
//
//   "a\n<sequence>\n<clients>\n"   heartbeat from a game server: the sender's
//                                  address (as the datagram came, never as
//                                  claimed) is listed, or its entry renewed
//   "C\n"                          the game server at the sender's address
//                                  shuts down: its entry goes
//   'k' (and anything after it)    ping: answered with the single byte 'l'
//   "servers\n"                    the server-list request, below
//
// The server-list request: the text "servers", optionally followed by a
// newline. The answer is one or more datagrams, each the -1 marker and
//
//   "servers <page> <pages>\n"     page numbers count from 1
//   "<a.b.c.d>:<port> <clients>\n" one line per listed server
//
// where the pages together hold every listed server once, in the order the
// master first heard of them, and each datagram carries at most
// MASTER_MAX_REPLY bytes after the marker (whole lines only). An empty list
// is one page with no lines. Anything else is ignored.
//
// The answer is many times the size of the request, and UDP senders can be
// forged: each address (IP, any port) gets at most one answer per
// MASTER_LIST_INTERVAL seconds, so the master cannot be used to flood a
// third party; requests inside the interval are ignored.
//
// A server that sends no heartbeat for the expiry time (the game servers
// send one every 300 seconds) is dropped. The list holds at most
// MASTER_MAX_SERVERS entries; heartbeats of further servers are ignored
// until entries expire.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/udp.h"

constexpr int MASTER_PORT = 27000;
constexpr int MASTER_MAX_SERVERS = 1024;
constexpr int MASTER_MAX_REPLY = 1454;            // bytes after the -1 marker
constexpr double MASTER_DEFAULT_EXPIRY = 900;     // three missed heartbeats
constexpr int MASTER_MAX_CLIENTS = 32;
constexpr double MASTER_LIST_INTERVAL = 1.0;

struct master_server_t {
  udp_addr_t addr;
  int sequence = 0;
  int clients = 0;
  double last_heard = 0;  // seconds on the caller's clock
};

struct master_t {
  double expiry = MASTER_DEFAULT_EXPIRY;
  std::vector<master_server_t> servers;  // in the order first heard
  // Addresses answered a list within the last MASTER_LIST_INTERVAL.
  struct answered_t {
    uint8_t ip[4];
    double time;
  };
  std::vector<answered_t> answered;
};

// A datagram the master sends in answer to one it got.
struct master_reply_t {
  udp_addr_t to;
  std::vector<uint8_t> data;  // marker included
};

// What one datagram did, for the master's log.
enum class master_event_t { none, added, renewed, removed, ping, list, list_refused, full };

// Handles one datagram from `from` at time now; answers go into *replies.
master_event_t Master_HandlePacket(master_t* m, const udp_addr_t& from, std::span<const uint8_t> data, double now,
                                   std::vector<master_reply_t>* replies);
// Drops the servers not heard from for m->expiry seconds; returns them.
std::vector<master_server_t> Master_Expire(master_t* m, double now);
// The answer to the server-list request (marker included in each).
std::vector<std::vector<uint8_t>> Master_ListPackets(const master_t& m);
// "a.b.c.d:port".
std::string Master_AddrText(const udp_addr_t& a);
