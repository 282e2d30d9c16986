// The master's list and its requests (see master.h for the wire).
#include "tools/master/master.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// Master_HandlePacket checks the marker, then picks the action from the first byte of the text
// behind it. Heartbeats and shutdowns change m->servers; pings and list requests append to
// *replies, which the caller has to send. Nothing expires while packets are handled, so a silent
// server stays listed and takes up room until Master_Expire runs. Both take the time from the
// caller and must be given the same clock.
constexpr uint8_t MARKER[4] = {0xFF, 0xFF, 0xFF, 0xFF};
constexpr char HEARTBEAT = 'a';
constexpr char SHUTDOWN = 'C';
constexpr char PING = 'k';
constexpr char ACK = 'l';
constexpr std::string_view LIST_REQUEST = "servers";
// A heartbeat's numbers: "a\n" and two lines of digits.
constexpr size_t MAX_HEARTBEAT_TEXT = 64;
// Room a page header takes at most: "servers " and two numbers.
constexpr size_t MAX_PAGE_HEADER = 32;
// Addresses answered within one interval that the master keeps track of;
// beyond that it answers no list until the interval passes.
constexpr size_t MAX_ANSWERED = 4096;

// The port counts, so two game servers on one IP are two entries; MayAnswerList compares the IP
// alone.
bool SameAddr(const udp_addr_t& a, const udp_addr_t& b) {
  return std::memcmp(a.ip, b.ip, 4) == 0 && a.port == b.port;
}

// The result points into m->servers and may dangle after the next push_back or erase there.
master_server_t* Find(master_t* m, const udp_addr_t& a) {
  for (master_server_t& s : m->servers)
    if (SameAddr(s.addr, a)) return &s;
  return nullptr;
}

std::vector<uint8_t> WithMarker(std::string_view text) {
  std::vector<uint8_t> out(4 + text.size());
  std::memcpy(out.data(), MARKER, 4);
  if (!text.empty()) std::memcpy(out.data() + 4, text.data(), text.size());
  return out;
}

// "a\n<sequence>\n<clients>\n": false for anything else.
bool ParseHeartbeat(std::string_view text, int* sequence, int* clients) {
  if (text.size() > MAX_HEARTBEAT_TEXT || text.size() < 2 || text[1] != '\n') return false;
  // strtol needs a terminated string, which a view into the datagram is not.
  std::string copy(text.substr(2));
  const char* p = copy.c_str();
  long values[2];
  for (long& v : values) {
    char* end;
    // strtol itself would skip blanks and take a sign; asking for a digit first keeps both values
    // from being negative.
    if (*p < '0' || *p > '9') return false;
    v = std::strtol(p, &end, 10);
    if (*end != '\n') return false;
    p = end + 1;
  }
  // p is now past the second newline. A NUL ends the C string, so a trailing one still passes. The
  // values are then clamped, not refused: 40 clients are stored as 32.
  if (*p) return false;
  *sequence = static_cast<int>(values[0] > INT32_MAX ? INT32_MAX : values[0]);
  *clients = static_cast<int>(values[1] > MASTER_MAX_CLIENTS ? MASTER_MAX_CLIENTS : values[1]);
  return true;
}

bool IsListRequest(std::string_view text) {
  if (text.substr(0, LIST_REQUEST.size()) != LIST_REQUEST) return false;
  std::string_view rest = text.substr(LIST_REQUEST.size());
  // The explicit lengths matter: built from the bare literal "\0", the view would be empty.
  return rest.empty() || rest == "\n" || rest == std::string_view("\0", 1) || rest == std::string_view("\n\0", 2);
}

// One list answer per address and interval. The record holds only the
// current interval's answers and at most MAX_ANSWERED of them, so a flood
// of requests from forged addresses costs bounded time and memory.
bool MayAnswerList(master_t* m, const udp_addr_t& from, double now) {
  auto& answered = m->answered;
  // With the 1.0 second interval, an answer given at 10.0 still blocks its address at 10.9 and is
  // forgotten at 11.0. A refused request records nothing, so asking again does not lengthen the
  // wait.
  std::erase_if(answered, [&](const master_t::answered_t& a) { return now - a.time >= MASTER_LIST_INTERVAL; });
  for (const master_t::answered_t& a : answered)
    if (std::memcmp(a.ip, from.ip, 4) == 0) return false;
  if (answered.size() >= MAX_ANSWERED) return false;
  master_t::answered_t a;
  std::memcpy(a.ip, from.ip, 4);
  a.time = now;
  answered.push_back(a);
  return true;
}

}  // namespace

std::string Master_AddrText(const udp_addr_t& a) {
  char text[32];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u", a.ip[0], a.ip[1], a.ip[2], a.ip[3], a.port);
  return text;
}

master_event_t Master_HandlePacket(master_t* m, const udp_addr_t& from, std::span<const uint8_t> data, double now,
                                   std::vector<master_reply_t>* replies) {
  if (data.size() < 5 || std::memcmp(data.data(), MARKER, 4) != 0) return master_event_t::none;
  std::string_view text(reinterpret_cast<const char*>(data.data()) + 4, data.size() - 4);

  if (text[0] == PING) {
    replies->push_back({from, WithMarker(std::string_view(&ACK, 1))});
    return master_event_t::ping;
  }
  if (text[0] == SHUTDOWN && (text.size() == 1 || text[1] == '\n')) {
    for (auto it = m->servers.begin(); it != m->servers.end(); ++it) {
      if (!SameAddr(it->addr, from)) continue;
      // The erase invalidates the iterator, so the loop must end here; one entry per address is
      // all the heartbeat branch creates.
      m->servers.erase(it);
      return master_event_t::removed;
    }
    return master_event_t::none;
  }
  if (text[0] == HEARTBEAT) {
    int sequence, clients;
    if (!ParseHeartbeat(text, &sequence, &clients)) return master_event_t::none;
    master_server_t* s = Find(m, from);
    master_event_t event = master_event_t::renewed;
    if (!s) {
      // Only newcomers are turned away by a full list; a listed server is still renewed.
      if (static_cast<int>(m->servers.size()) >= MASTER_MAX_SERVERS) return master_event_t::full;
      m->servers.push_back(master_server_t{from, 0, 0, 0});
      s = &m->servers.back();
      event = master_event_t::added;
    }
    s->sequence = sequence;
    s->clients = clients;
    s->last_heard = now;
    return event;
  }
  if (IsListRequest(text)) {
    if (!MayAnswerList(m, from, now)) return master_event_t::list_refused;
    for (std::vector<uint8_t>& page : Master_ListPackets(*m)) replies->push_back({from, std::move(page)});
    return master_event_t::list;
  }
  return master_event_t::none;
}

std::vector<master_server_t> Master_Expire(master_t* m, double now) {
  std::vector<master_server_t> gone, kept;
  // A server silent for exactly the expiry time stays. Both vectors keep the list's order.
  for (const master_server_t& s : m->servers) (now - s.last_heard > m->expiry ? gone : kept).push_back(s);
  m->servers = std::move(kept);
  return gone;
}

std::vector<std::vector<uint8_t>> Master_ListPackets(const master_t& m) {
  // Lines first, then as many to a page as fit beside the header.
  std::vector<std::vector<std::string>> pages(1);
  size_t used = 0;
  for (const master_server_t& s : m.servers) {
    std::string line = Master_AddrText(s.addr) + " " + std::to_string(s.clients) + "\n";
    // 1454 - 32 leaves 1422 bytes for lines: at 1400 used, a 25-byte line starts a new page.
    if (used + line.size() > MASTER_MAX_REPLY - MAX_PAGE_HEADER) {
      pages.emplace_back();
      used = 0;
    }
    pages.back().push_back(line);
    used += line.size();
  }
  std::vector<std::vector<uint8_t>> out;
  // The header names the page total, so the text is built only after all lines are placed.
  for (size_t i = 0; i < pages.size(); ++i) {
    std::string text = "servers " + std::to_string(i + 1) + " " + std::to_string(pages.size()) + "\n";
    for (const std::string& line : pages[i]) text += line;
    out.push_back(WithMarker(text));
  }
  return out;
}
