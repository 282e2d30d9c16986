// The scripted protocol peer (see peer.h for the script language).
#include "tools/peer/peer.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <sstream>
#include <vector>

#include "core/host.h"
#include "net/net.h"
#include "net/netchan.h"
#include "net/protocol.h"
#include "platform/platform.h"

namespace {

struct event_t {
  bool oob = false;
  std::string text;  // oob: the text (command byte first); message: its name
  std::string desc;  // message: its text form
};

struct peer_t {
  netsrc_t side = NS_CLIENT;
  bool listening = false;
  bool have_remote = false;
  netadr_t remote;
  bool have_channel = false;
  netchan_t chan;
  uint8_t queue_buf[MAX_MSGLEN];
  sizebuf_t queue;
  double timeout = 5;
  double keepalive = 0.05;  // seconds between empty channel packets while waiting
  double last_send = 0;
  std::map<std::string, std::string> vars;
  std::deque<event_t> backlog;
  std::string* log = nullptr;
};

void Now() { host_time = Plat_MonotonicSeconds(); }

// A live endpoint sends every frame; while a script waits, empty channel
// packets keep acknowledgements (and repeated reliable blocks) flowing.
void KeepAlive(peer_t& p) {
  if (!p.have_channel || p.keepalive <= 0) return;
  Now();
  if (host_time - p.last_send < p.keepalive) return;
  Netchan_Transmit(&p.chan, 0, nullptr);
  p.last_send = host_time;
}

// Splits a line into words: blanks separate, quotes group, escapes apply.
bool SplitWords(const std::string& line, std::vector<std::string>* words, std::string* error) {
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string w;
    bool quoted = line[i] == '"';
    if (quoted) ++i;
    while (i < line.size()) {
      char c = line[i];
      if (quoted && c == '"') {
        ++i;
        break;
      }
      if (!quoted && (c == ' ' || c == '\t')) break;
      if (c == '\\' && i + 1 < line.size()) {
        char e = line[i + 1];
        i += 2;
        if (e == 'n') w += '\n';
        else if (e == 'x' && i + 1 < line.size()) {
          char hex[3] = {line[i], line[i + 1], 0};
          w += static_cast<char>(std::strtol(hex, nullptr, 16));
          i += 2;
        } else w += e;
        continue;
      }
      w += c;
      ++i;
    }
    if (quoted && (i > line.size() || line[i - 1] != '"')) {
      *error = "unterminated quote";
      return false;
    }
    words->push_back(w);
  }
  return true;
}

std::string Substitute(const peer_t& p, const std::string& in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '$' && i + 1 < in.size()) {
      size_t j = i + 1;
      while (j < in.size() && (std::isalnum(static_cast<unsigned char>(in[j])) || in[j] == '_')) ++j;
      auto it = p.vars.find(in.substr(i + 1, j - i - 1));
      if (j > i + 1 && it != p.vars.end()) {
        out += it->second;
        i = j - 1;
        continue;
      }
    }
    out += in[i];
  }
  return out;
}

// Answers a connectionless ping as the engine's side would: a server
// replies to "ping" or 'k' with the byte 'l', a client to 'k' with 'l' 0.
void AnswerPing(const peer_t& p, const std::string& first_word, int command) {
  if (p.listening && (first_word == "ping" || first_word == "k")) {
    const uint8_t ack = static_cast<uint8_t>(A2A_ACK);
    Netchan_OutOfBand(p.side, net_from, 1, &ack);
  } else if (!p.listening && command == A2A_PING) {
    Proto_SendAck(p.side, net_from);
  }
}

// Reads what waits on the socket into the backlog. Returns how many
// datagrams arrived, of any kind (also those that carry no readable
// message, or are not for the channel); *first describes the first.
int Receive(peer_t& p, bool answer_pings = false, std::string* first = nullptr) {
  Now();
  int arrived = 0;
  while (NET_GetPacket(p.side)) {
    if (arrived++ == 0 && first) {
      *first = Proto_IsConnectionless() ? "a connectionless packet" : "a packet";
      *first += std::string(" from ") + NET_AdrToString(net_from);
    }
    if (Proto_IsConnectionless()) {
      event_t e;
      e.oob = true;
      if (p.listening) {
        std::string line;
        Proto_ReadServerOOB(&line);
        e.text = line;
        p.remote = net_from;
        p.have_remote = true;
        if (answer_pings) AnswerPing(p, line.substr(0, line.find_first_of(" \t")), 0);
      } else {
        oob_msg_t m;
        Proto_ReadClientOOB(&m);
        e.text = std::string(1, static_cast<char>(m.command)) + m.text;
        if (!m.text2.empty()) e.text += " " + m.text2;
        if (answer_pings) AnswerPing(p, "", m.command);
      }
      *p.log += "<- oob " + e.text + "\n";
      p.backlog.push_back(e);
      continue;
    }
    if (!p.have_channel || !NET_CompareAdr(net_from, p.chan.remote_address)) {
      *p.log += std::string("<- stray packet from ") + NET_AdrToString(net_from) + "\n";
      continue;
    }
    int r = Netchan_Process(&p.chan);
    if (!r) continue;
    proto_context_t ctx;
    ctx.sequence = p.chan.incoming_sequence;
    while (true) {
      proto_msg_t m;
      proto_status_t st = p.listening ? Proto_ReadClc(&m, ctx) : Proto_ReadSvc(&m, ctx);
      if (st == proto_status_t::end) break;
      if (st != proto_status_t::ok) {
        *p.log += "<- unreadable message id " + std::to_string(m.id) + "\n";
        break;
      }
      event_t e;
      e.text = p.listening ? Proto_ClcName(m.id) : Proto_SvcName(m.id);
      e.desc = Proto_Describe(m, !p.listening);
      *p.log += "<- " + e.desc + "\n";
      p.backlog.push_back(e);
    }
  }
  return arrived;
}

bool TakeEvent(peer_t& p, bool oob, const std::string& key, event_t* out) {
  for (auto it = p.backlog.begin(); it != p.backlog.end(); ++it) {
    bool match = it->oob == oob && (oob ? it->text.compare(0, key.size(), key) == 0 : it->text == key);
    if (match) {
      *out = *it;
      p.backlog.erase(it);
      return true;
    }
  }
  return false;
}

bool Expect(peer_t& p, bool oob, const std::string& key, event_t* out) {
  double deadline = Plat_MonotonicSeconds() + p.timeout;
  while (true) {
    Receive(p);
    if (TakeEvent(p, oob, key, out)) return true;
    KeepAlive(p);
    if (Plat_MonotonicSeconds() >= deadline) return false;
    Plat_SleepMilliseconds(1);
  }
}

// Appends a message to `into` when it fits whole; otherwise a script
// error, and `into` keeps what it held.
bool ParseMessage(peer_t& p, const std::vector<std::string>& words, size_t from, sizebuf_t* into,
                  std::string* error) {
  std::vector<uint8_t> data;
  if (words[from] == "raw") {
    // Bytes as given: ids and bodies no writer would produce.
    for (size_t i = from + 1; i < words.size(); ++i)
      if (!Proto_HexDecode(words[i], &data)) {
        *error = "bad hex";
        return false;
      }
  } else {
    std::vector<std::string> msgwords(words.begin() + static_cast<long>(from), words.end());
    proto_msg_t m;
    proto_context_t ctx;
    ctx.sequence = p.have_channel ? p.chan.outgoing_sequence : 0;
    if (!Proto_ParseText(msgwords, p.listening, &m, ctx, error)) return false;
    // Written apart first: a single field longer than `into` (a long
    // string) would otherwise be fatal even where overflow is allowed. No
    // text word yields more than four bytes per character, plus the fixed
    // bodies and terminators.
    size_t bound = 64 + PROXAVOICE_SIZE;
    for (const auto& w : msgwords) bound += 4 * (w.size() + 1);
    data.resize(bound);
    sizebuf_t scratch;
    SZ_Init(&scratch, data.data(), static_cast<int>(data.size()));
    scratch.allowoverflow = true;
    if (p.listening) Proto_WriteSvc(&scratch, m, ctx);
    else Proto_WriteClc(&scratch, m, ctx);
    if (scratch.overflowed) {
      *error = "message does not fit";
      return false;
    }
    data.resize(static_cast<size_t>(scratch.cursize));
  }
  if (into->overflowed || into->cursize + static_cast<int>(data.size()) > into->maxsize) {
    *error = "message does not fit";
    return false;
  }
  SZ_Write(into, data.data(), static_cast<int>(data.size()));
  return true;
}

bool RunLine(peer_t& p, const std::vector<std::string>& w, std::string* error) {
  const std::string& cmd = w[0];
  auto need = [&](size_t n) {
    if (w.size() < n) *error = "too few words for " + cmd;
    return w.size() >= n;
  };

  if (cmd == "listen") {
    p.side = NS_SERVER;
    p.listening = true;
    NET_ServerConfig(true);
    if (!NET_SocketPort(NS_SERVER)) {
      *error = "cannot open the server socket";
      return false;
    }
    p.vars["port"] = std::to_string(NET_SocketPort(NS_SERVER));
    return true;
  }
  if (cmd == "remote") {
    if (!need(2)) return false;
    if (!NET_StringToAdr(w[1].c_str(), &p.remote)) {
      *error = "bad address " + w[1];
      return false;
    }
    p.have_remote = true;
    if (!p.listening) {
      p.side = NS_CLIENT;
      NET_ClientConfig(true);
      p.vars["port"] = std::to_string(NET_SocketPort(NS_CLIENT));
    }
    return true;
  }
  if (cmd == "channel") {
    if (!p.have_remote) {
      *error = "channel without a remote";
      return false;
    }
    Now();
    Netchan_Setup(&p.chan, p.side, p.remote, std::atoi(p.vars["vport"].c_str()));
    if (w.size() > 1 && w[1] == "xn") Netchan_SetXnMode(&p.chan);
    p.have_channel = true;
    return true;
  }
  if (cmd == "send") {
    if (!need(2)) return false;
    if (w[1] == "chan") {
      if (!p.have_channel) {
        *error = "send chan without a channel";
        return false;
      }
      Now();
      Netchan_Transmit(&p.chan, p.queue.cursize, p.queue.data);
      SZ_Clear(&p.queue);
      p.last_send = host_time;
      return true;
    }
    if (!p.have_remote) {
      *error = "send without a remote";
      return false;
    }
    if (w[1] == "oob") {
      std::string text;
      for (size_t i = 2; i < w.size(); ++i) text += (i > 2 ? " " : "") + w[i];
      Netchan_OutOfBand(p.side, p.remote, static_cast<int>(text.size()), reinterpret_cast<const uint8_t*>(text.data()));
      return true;
    }
    if (w[1] == "raw") {
      std::vector<uint8_t> data;
      for (size_t i = 2; i < w.size(); ++i)
        if (!Proto_HexDecode(w[i], &data)) {
          *error = "bad hex";
          return false;
        }
      NET_SendPacket(p.side, static_cast<int>(data.size()), data.data(), p.remote);
      return true;
    }
    *error = "unknown send kind " + w[1];
    return false;
  }
  if (cmd == "queue") {
    if (!need(2)) return false;
    return ParseMessage(p, w, 1, &p.queue, error);
  }
  if (cmd == "reliable") {
    if (!need(2)) return false;
    if (!p.have_channel) {
      *error = "reliable without a channel";
      return false;
    }
    return ParseMessage(p, w, 1, &p.chan.message, error);
  }
  if (cmd == "expect") {
    if (!need(3)) return false;
    event_t e;
    if (w[1] == "oob" || w[1] == "msg") {
      bool oob = w[1] == "oob";
      if (!Expect(p, oob, w[2], &e)) {
        *error = "timed out waiting for " + w[1] + " " + w[2];
        return false;
      }
      if (w.size() > 3) p.vars[w[3]] = oob ? e.text.substr(w[2].size()) : e.desc;
      return true;
    }
    if (w[1] == "silence") {
      // Any datagram fails it, readable or not; what arrived before the
      // window stays in the backlog for later expects.
      double until = Plat_MonotonicSeconds() + std::atof(w[2].c_str()) / 1000.0;
      while (Plat_MonotonicSeconds() < until) {
        std::string first;
        if (Receive(p, false, &first) > 0) {
          *error = "expected silence, got " + first;
          return false;
        }
        Plat_SleepMilliseconds(1);
      }
      return true;
    }
    *error = "unknown expect kind " + w[1];
    return false;
  }
  if (cmd == "timeout") {
    if (!need(2)) return false;
    p.timeout = std::atof(w[1].c_str());
    return true;
  }
  if (cmd == "wait") {
    if (!need(2)) return false;
    double until = Plat_MonotonicSeconds() + std::atof(w[1].c_str()) / 1000.0;
    while (Plat_MonotonicSeconds() < until) {
      Receive(p, true);
      KeepAlive(p);
      Plat_SleepMilliseconds(1);
    }
    return true;
  }
  if (cmd == "keepalive") {
    if (!need(2)) return false;
    p.keepalive = std::atof(w[1].c_str()) / 1000.0;
    return true;
  }
  if (cmd == "set") {
    if (!need(3)) return false;
    p.vars[w[1]] = w[2];
    return true;
  }
  if (cmd == "echo") {
    std::string text;
    for (size_t i = 1; i < w.size(); ++i) text += (i > 1 ? " " : "") + w[i];
    *p.log += text + "\n";
    return true;
  }
  *error = "unknown command " + cmd;
  return false;
}

}  // namespace

int Peer_RunScript(const std::string& script, std::string* log, std::string* error) {
  peer_t p;
  p.log = log;
  SZ_Init(&p.queue, p.queue_buf, sizeof p.queue_buf);
  // Overflow is a script error ("message does not fit"), never the end of the peer.
  p.queue.allowoverflow = true;
  p.vars["vport"] = std::to_string(static_cast<int>(netchan_vport.value));

  std::istringstream in(script);
  std::string line;
  int lineno = 0;
  while (std::getline(in, line)) {
    ++lineno;
    size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> words;
    std::string why;
    bool ok = false;
    try {
      ok = SplitWords(line, &words, &why) && !words.empty();
      // Variables are replaced after splitting, so their values are never
      // split or unescaped again.
      for (auto& w : words) w = Substitute(p, w);
      ok = ok && RunLine(p, words, &why);
    } catch (const host_abort_t&) {
      why = "host error";
    }
    if (!ok) {
      *error = "line " + std::to_string(lineno) + ": " + why;
      return 1;
    }
  }
  return 0;
}
