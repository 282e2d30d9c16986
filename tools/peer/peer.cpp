// The scripted protocol peer (see peer.h for the script language).
#include "tools/peer/peer.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include "core/host.h"
#include "net/net.h"
#include "net/netchan.h"
#include "net/protocol.h"
#include "platform/platform.h"

namespace {

// The unit that joins reading and scripting: Receive appends events in arrival order, and
// TakeEvent removes them by kind and text. The backlog outlives a script line, so a later "expect"
// can match something that arrived earlier. NoteServerMessage also adds an event of its own
// making, "player <slot>", whose desc is the origin.
struct event_t {
  bool oob = false;
  std::string text;  // oob: the text (command byte first); message: its name
  std::string desc;  // message: its text form
};

// A client's view of the packet entities: the frames it decoded, by
// sequence, and what it asked each reply to be delta-coded against.
struct entity_tracking_t {
  struct frame_t {
    int sequence = -1;       // the frame's sequence, -1 = never decoded
    bool valid = false;
    int delta_requested = -1;  // clc_delta of our packet with this sequence
    packet_entities_t entities;
  };
  // A ring indexed by sequence & UPDATE_MASK. Slots are reused, so the stored sequence has to be
  // compared before the entities are used as a reference.
  frame_t frames[UPDATE_BACKUP];
  entity_state_t baselines[MAX_EDICTS];
  int valid_sequence = -1;  // the newest frame decoded, -1 = none
};

// The state of one script run, shared by all script commands. The queue points into queue_buf, so
// the object must stay where it is, and log must be set before anything is received.
struct peer_t {
  netsrc_t side = NS_CLIENT;
  bool listening = false;
  bool have_remote = false;
  netadr_t remote;
  bool have_channel = false;
  netchan_t chan;
  uint8_t queue_buf[MAX_MSGLEN];
  // Messages waiting to go out once with a packet; reliable ones are written to chan.message
  // instead.
  sizebuf_t queue;
  double timeout = 5;
  double keepalive = 0.05;  // seconds between empty channel packets while waiting
  double last_send = 0;
  std::map<std::string, std::string> vars;
  std::deque<event_t> backlog;
  std::string* log = nullptr;
  usercmd_t cmds[3];  // the last three commands sent, oldest first
  // Null until the script says "entities on"; being non-null is what switches on delta requests
  // and entity decoding.
  std::unique_ptr<entity_tracking_t> tracking;
};

// The clc_delta a tracking client adds to each packet it sends.
void AddDeltaRequest(peer_t& p, sizebuf_t* buf) {
  if (!p.tracking) return;
  entity_tracking_t& t = *p.tracking;
  int seq = p.chan.outgoing_sequence;
  // Stored under the sequence this packet will carry, even when it is -1, so that a reused slot
  // can't keep an older request. DecodeEntities looks it up by the reply's sequence, which relies
  // on a reply having the number of the packet it answers.
  t.frames[seq & UPDATE_MASK].delta_requested = t.valid_sequence;
  if (t.valid_sequence < 0) return;
  MSG_WriteByte(buf, clc_delta);
  // One byte is sent: frame 300 is requested as 44, and DecodeEntities compares the same low byte.
  MSG_WriteByte(buf, t.valid_sequence & 0xFF);
}

// Sends one channel packet laid out as extra (may be null), the delta request, then the queue. The
// channel must be set up.
void TransmitWith(peer_t& p, sizebuf_t* extra) {
  uint8_t data[MAX_MSGLEN];
  sizebuf_t buf;
  SZ_Init(&buf, data, sizeof data);
  buf.allowoverflow = true;
  if (extra) SZ_Write(&buf, extra->data, extra->cursize);
  AddDeltaRequest(p, &buf);
  if (p.queue.cursize && buf.cursize + p.queue.cursize <= buf.maxsize) SZ_Write(&buf, p.queue.data, p.queue.cursize);
  // Cleared whether or not it fitted, so queued messages go out with this packet or not at all.
  SZ_Clear(&p.queue);
  Netchan_Transmit(&p.chan, buf.cursize, buf.data);
}

// Called before sends and reads because the script runner has no frame loop to advance host_time;
// KeepAlive measures its interval against it.
void Now() { host_time = Plat_MonotonicSeconds(); }

// A live endpoint sends every frame; while a script waits, empty channel
// packets keep acknowledgements (and repeated reliable blocks) flowing.
void KeepAlive(peer_t& p) {
  if (!p.have_channel || p.keepalive <= 0) return;
  Now();
  if (host_time - p.last_send < p.keepalive) return;
  // With tracking, a wait therefore also sends the delta request and whatever is queued. Without
  // it the packet is empty and the queue stays until a command sends it.
  if (p.tracking) TransmitWith(p, nullptr);
  else Netchan_Transmit(&p.chan, 0, nullptr);
  p.last_send = host_time;
}

// Splits a line into words: blanks separate, quotes group, escapes apply.
bool SplitWords(const std::string& line, std::vector<std::string>* words, std::string* error) {
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string w;
    // A quote groups just at the start of a word: "a b"c gives the words a b and c, while a"b c
    // gives a"b and c. An empty pair of quotes yields an empty word.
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
          // The test above guarantees two more characters, so \x41 becomes A; a line ending in \x4
          // takes the last branch and yields x4.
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

// The name is the longest run of letters, digits and underscores after '$'. With port set to
// 27500, "$port:" becomes "27500:", while "$ports" looks for ports and stays as written when that
// isn't set. Replaced text is not scanned again.
std::string Substitute(const peer_t& p, const std::string& in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '$' && i + 1 < in.size()) {
      size_t j = i + 1;
      while (j < in.size() && (std::isalnum(static_cast<unsigned char>(in[j])) || in[j] == '_')) ++j;
      auto it = p.vars.find(in.substr(i + 1, j - i - 1));
      if (j > i + 1 && it != p.vars.end()) {
        out += it->second;
        // The loop's own ++i then lands on the first character after the name.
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
  // A listener passes the first word and 0, a client an empty word and the command, so each branch
  // reads just the argument meant for it.
  if (p.listening && (first_word == "ping" || first_word == "k")) {
    const uint8_t ack = static_cast<uint8_t>(A2A_ACK);
    Netchan_OutOfBand(p.side, net_from, 1, &ack);
  } else if (!p.listening && command == A2A_PING) {
    Proto_SendAck(p.side, net_from);
  }
}

// Items begin with a space so that the list can be joined straight to the message name: entity 5
// with model 2 gives " #5:2@100,0,24.5". An empty list gives an empty string.
std::string EntityList(const packet_entities_t& list) {
  std::string out;
  char item[96];
  for (int i = 0; i < list.num_entities; ++i) {
    const entity_state_t& s = list.entities[i];
    std::snprintf(item, sizeof item, " #%i:%i@%g,%g,%g", s.number, s.modelindex, MSG_UnpackCoord(s.origin[0]),
                  MSG_UnpackCoord(s.origin[1]), MSG_UnpackCoord(s.origin[2]));
    out += item;
  }
  return out;
}

// Callback for Delta_ParsePacketEntities, with the tracking state as ctx. A number outside 0 to
// MAX_EDICTS - 1 gets null; an entity whose baseline has not arrived gets the initial state.
const entity_state_t* TrackedBaseline(int number, void* ctx) {
  auto* t = static_cast<entity_tracking_t*>(ctx);
  return number >= 0 && number < MAX_EDICTS ? &t->baselines[number] : nullptr;
}

// One packet-entities message at the cursor, decoded against the frame
// this packet's reply was asked to use; returns its event text.
std::string DecodeEntities(peer_t& p) {
  entity_tracking_t& t = *p.tracking;
  int seq = p.chan.incoming_sequence;
  entity_tracking_t::frame_t& frame = t.frames[seq & UPDATE_MASK];
  bool delta = MSG_ReadByte() == svc_deltapacketentities;
  std::string desc = delta ? "svc_deltapacketentities" : "svc_packetentities";
  const packet_entities_t* ref = nullptr;
  // Cleared before the reference is checked: should the reference fall into this very slot, the
  // old.valid test refuses it instead of decoding a frame against itself.
  frame.valid = false;
  if (delta) {
    int from = MSG_ReadByte();
    desc += " from=" + std::to_string(from);
    int asked = frame.delta_requested;
    const entity_tracking_t::frame_t& old = t.frames[from & UPDATE_MASK];
    // A delta is accepted when one was asked for, its low byte agrees and the slot still holds
    // that very frame. After asking for 300 the message must say 44, and the slot must hold
    // sequence 300, not a later one that replaced it.
    if (asked < 0 || (asked & 0xFF) != from || old.sequence != asked || !old.valid) {
      *p.log += "entities: frame " + std::to_string(seq) + " is coded against " + std::to_string(from) +
                ", which was not asked for or is not held\n";
      Delta_FlushEntityPacket();
      // With no valid frame AddDeltaRequest writes no clc_delta, so nothing more is requested as a
      // delta until a frame decodes again.
      t.valid_sequence = -1;
      return desc + " (flushed)";
    }
    ref = &old.entities;
  }
  pe_result_t r = Delta_ParsePacketEntities(ref, !delta, MAX_PACKET_ENTITIES, TrackedBaseline, &t, &frame.entities);
  if (r == pe_result_t::flushed) {
    *p.log += "entities: frame " + std::to_string(seq) + " did not decode\n";
    t.valid_sequence = -1;
    return desc + " (flushed)";
  }
  frame.sequence = seq;
  frame.valid = true;
  // A result that is neither ok nor flushed keeps and lists the frame, yet no later packet asks
  // for a delta against it.
  t.valid_sequence = r == pe_result_t::ok ? seq : -1;
  return desc + EntityList(frame.entities);
}

// What a client keeps of some server messages: baselines, and a player
// state as its own event.
void NoteServerMessage(peer_t& p, const proto_msg_t& m) {
  // Eleven values are read: the number, four single bytes, then origin and angle in turn for three
  // axes. The last pair sits at 5 + 2 * 2 = 9 and 6 + 2 * 2 = 10.
  if (m.id == svc_spawnbaseline && p.tracking && m.num.size() >= 11) {
    int n = static_cast<int>(m.num[0]);
    if (n < 0 || n >= MAX_EDICTS) return;
    entity_state_t& b = p.tracking->baselines[n];
    b = entity_state_t{};
    b.number = n;
    b.modelindex = static_cast<uint8_t>(m.num[1]);
    b.frame = static_cast<uint8_t>(m.num[2]);
    b.colormap = static_cast<uint8_t>(m.num[3]);
    b.skinnum = static_cast<uint8_t>(m.num[4]);
    for (int i = 0; i < 3; ++i) {
      b.origin[i] = static_cast<int16_t>(MSG_PackCoord(static_cast<float>(m.num[5 + 2 * i])));
      b.angles[i] = static_cast<uint8_t>(MSG_PackAngle(static_cast<float>(m.num[6 + 2 * i])));
    }
  }
  // This event follows the svc_playerinfo one that Receive has just queued, so a script can wait
  // for either: "expect player 3 where" stores the origin of slot 3 in the variable where.
  if (m.id == svc_playerinfo) {
    char desc[128];
    std::snprintf(desc, sizeof desc, "%g %g %g", m.player.origin[0], m.player.origin[1], m.player.origin[2]);
    event_t e;
    e.text = "player " + std::to_string(m.player.slot);
    e.desc = desc;
    p.backlog.push_back(e);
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
        // A listener takes its remote from the newest connectionless sender, so a script can open
        // a channel without naming an address.
        p.remote = net_from;
        p.have_remote = true;
        if (answer_pings) AnswerPing(p, line.substr(0, line.find_first_of(" \t")), 0);
      } else {
        oob_msg_t m;
        Proto_ReadClientOOB(&m);
        // The command byte is put back in front of the text so that the key of "expect oob" can
        // begin with it.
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
    // A packet the channel refuses yields no events, though it has been counted as arrived, so
    // "expect silence" still fails on it.
    if (!r) continue;
    proto_context_t ctx;
    ctx.sequence = p.chan.incoming_sequence;
    while (true) {
      if (p.tracking && MSG_Remaining() > 0) {
        // Looks at the id without consuming it, as DecodeEntities reads it again. These two
        // messages are taken here because decoding them needs the held frames, which Proto_ReadSvc
        // is not given.
        int id = net_message.data[msg_readcount];
        if (id == svc_packetentities || id == svc_deltapacketentities) {
          event_t e;
          e.text = Proto_SvcName(id);
          e.desc = DecodeEntities(p);
          *p.log += "<- " + e.desc + "\n";
          p.backlog.push_back(e);
          continue;
        }
      }
      proto_msg_t m;
      proto_status_t st = p.listening ? Proto_ReadClc(&m, ctx) : Proto_ReadSvc(&m, ctx);
      if (st == proto_status_t::end) break;
      if (st != proto_status_t::ok) {
        *p.log += "<- unreadable message id " + std::to_string(m.id) + "\n";
        // Where the next message would start is unknown now, so the rest of the packet is given
        // up; events queued from its earlier part stay.
        break;
      }
      event_t e;
      e.text = p.listening ? Proto_ClcName(m.id) : Proto_SvcName(m.id);
      e.desc = Proto_Describe(m, !p.listening);
      *p.log += "<- " + e.desc + "\n";
      p.backlog.push_back(e);
      if (!p.listening) NoteServerMessage(p, m);
    }
  }
  return arrived;
}

// Removes the oldest match and leaves the other events in order. Connectionless text matches by
// prefix, message names in full, so "player 1" does not take "player 10".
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

// Reading and matching come before the deadline test, so even a timeout of 0 finds what has
// already arrived. Pings are not answered here, which leaves them to the script.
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
  // words[from] must exist; both callers make sure of it with need(2).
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
    // The text may be encoded for a particular packet, so the next outgoing sequence is passed;
    // before a channel exists 0 takes its place.
    ctx.sequence = p.have_channel ? p.chan.outgoing_sequence : 0;
    if (!Proto_ParseText(msgwords, p.listening, &m, ctx, error)) return false;
    // Written apart first: a single field longer than `into` (a long
    // string) would otherwise be fatal even where overflow is allowed. No
    // text word yields more than four bytes per character, plus the fixed
    // bodies and terminators.
    size_t bound = 64 + PROXAVOICE_SIZE;
    // A ten-character word adds 4 * 11 = 44 bytes to the bound.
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

// Unlike Expect, this answers pings as well as sending keepalives. Messages that arrive meanwhile
// go to the backlog for later expects.
void WaitFor(peer_t& p, double ms) {
  double until = Plat_MonotonicSeconds() + ms / 1000.0;
  while (Plat_MonotonicSeconds() < until) {
    Receive(p, true);
    KeepAlive(p);
    Plat_SleepMilliseconds(1);
  }
}

// Puts the command in the channel's reliable buffer and transmits at once instead of leaving it to
// the next keepalive. The caller must have a channel.
void SendStringCommand(peer_t& p, const std::string& text) {
  MSG_WriteByte(&p.chan.message, clc_stringcmd);
  MSG_WriteString(&p.chan.message, text.c_str());
  Now();
  TransmitWith(p, nullptr);
  p.last_send = host_time;
}

// The signon a client goes through, driven by what the server sends.
bool Signon(peer_t& p, const std::string& checksum, std::string* error) {
  if (!p.have_channel || p.listening) {
    *error = "signon needs a client channel";
    return false;
  }
  std::string count;
  SendStringCommand(p, "new");
  double deadline = Plat_MonotonicSeconds() + 3 * p.timeout;
  // What arrives picks the next command: server data leads to the sound list, its end to the model
  // list, its end to prespawn. Stuffed "cmd" text is sent back as a command, and "skins" is
  // answered with "begin", which finishes.
  while (Plat_MonotonicSeconds() < deadline) {
    Receive(p);
    for (auto it = p.backlog.begin(); it != p.backlog.end();) {
      std::vector<std::string> words;
      std::string why;
      // Descriptions are taken apart by the script's own word rules. Events that do not drive the
      // signon stay in the backlog, where later expects can find them.
      if (it->oob || !SplitWords(it->desc, &words, &why) || words.size() < 2) {
        ++it;
        continue;
      }
      const std::string& name = words[0];
      std::string reply;
      bool done = false;
      if (name == "svc_serverdata" && words.size() > 2) {
        count = words[2];
        reply = "soundlist " + count + " 0";
      } else if (name == "svc_soundlist" || name == "svc_modellist") {
        bool sounds = name == "svc_soundlist";
        const std::string& next = words.back();
        // The last word is where the list goes on, 0 when it is complete. With count 5, a sound
        // list ending in 40 is answered "soundlist 5 40", and one ending in 0 is answered
        // "modellist 5 0".
        if (next != "0") reply = std::string(sounds ? "soundlist " : "modellist ") + count + " " + next;
        else reply = sounds ? "modellist " + count + " 0" : "prespawn " + count + " 0 " + checksum;
      } else if (name == "svc_stufftext" && words[1].rfind("cmd ", 0) == 0) {
        // Drops the leading "cmd " and, below, trailing newlines, so "cmd spawn 5\n" is answered
        // with "spawn 5".
        reply = words[1].substr(4);
        while (!reply.empty() && reply.back() == '\n') reply.pop_back();
      } else if (name == "svc_stufftext" && words[1] == "skins\n") {
        reply = "begin " + count;
        done = true;
      } else {
        ++it;
        continue;
      }
      // Erased before the reply is sent, so the next pass over the backlog can't answer the same
      // message twice.
      it = p.backlog.erase(it);
      SendStringCommand(p, reply);
      if (done) return true;
    }
    KeepAlive(p);
    Plat_SleepMilliseconds(1);
  }
  *error = "timed out in the signon";
  return false;
}

bool SendMove(peer_t& p, const std::vector<std::string>& w, std::string* error) {
  if (!p.have_channel) {
    *error = "send move without a channel";
    return false;
  }
  usercmd_t c;
  // The default for a move that gives no msec; the loop starts at word 2, after "send move".
  c.msec = 50;
  int loss = 0;
  bool bad_crc = false;
  for (size_t i = 2; i < w.size(); ++i) {
    size_t eq = w[i].find('=');
    if (eq == std::string::npos) {
      *error = "move wants key=value, not " + w[i];
      return false;
    }
    std::string key = w[i].substr(0, eq), value = w[i].substr(eq + 1);
    double v = std::atof(value.c_str());
    if (key == "msec") c.msec = static_cast<uint8_t>(v);
    else if (key == "pitch") c.angles[0] = static_cast<float>(v);
    else if (key == "yaw") c.angles[1] = static_cast<float>(v);
    else if (key == "roll") c.angles[2] = static_cast<float>(v);
    else if (key == "forward") c.forwardmove = static_cast<int16_t>(v);
    else if (key == "side") c.sidemove = static_cast<int16_t>(v);
    else if (key == "up") c.upmove = static_cast<int16_t>(v);
    else if (key == "buttons") c.buttons = static_cast<uint8_t>(v);
    else if (key == "impulse") c.impulse = static_cast<uint8_t>(v);
    else if (key == "loss") loss = static_cast<int>(v);
    else if (key == "crc") bad_crc = value == "bad";
    else {
      *error = "unknown move key " + key;
      return false;
    }
  }
  // Shifted after the keys have been parsed, so a bad key leaves the history alone. The move is
  // written from all three commands, oldest first, so two earlier ones are repeated with the new
  // one.
  p.cmds[0] = p.cmds[1];
  p.cmds[1] = p.cmds[2];
  p.cmds[2] = c;
  uint8_t data[64];
  sizebuf_t buf;
  SZ_Init(&buf, data, sizeof data);
  Now();
  // Takes the sequence of the packet about to be sent, so it has to be written before TransmitWith
  // sends that packet.
  Proto_WriteMove(&buf, p.cmds, loss, p.chan.outgoing_sequence);
  // Inverting every bit of the byte after the command byte makes the checksum differ for certain.
  if (bad_crc) buf.data[1] ^= 0xFF;
  TransmitWith(p, &buf);
  p.last_send = host_time;
  return true;
}

// Runs one command whose variables are already replaced; w must not be empty. A false return ends
// the script, with *error as the reason. "repeat" calls back into this function, so it can be
// nested.
bool RunLine(peer_t& p, const std::vector<std::string>& w, std::string* error) {
  const std::string& cmd = w[0];
  // The count includes the command word itself: need(2) asks for one argument.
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
    // Lets the script refer to the port actually opened as $port.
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
    // A listener keeps its server socket; for it "remote" just changes where packets go.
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
    // Read from the variables, so "set vport" before "channel" overrides the starting value. Text
    // that is no number gives 0.
    Netchan_Setup(&p.chan, p.side, p.remote, std::atoi(p.vars["vport"].c_str()));
    if (w.size() > 1 && w[1] == "xn") Netchan_SetXnMode(&p.chan);
    p.have_channel = true;
    return true;
  }
  if (cmd == "send") {
    if (!need(2)) return false;
    if (w[1] == "move") return SendMove(p, w, error);
    if (w[1] == "chan") {
      if (!p.have_channel) {
        *error = "send chan without a channel";
        return false;
      }
      Now();
      if (p.tracking) {
        TransmitWith(p, nullptr);
      } else {
        // Without tracking the queue is the whole packet body, and clearing it afterwards keeps
        // its messages from being sent twice.
        Netchan_Transmit(&p.chan, p.queue.cursize, p.queue.data);
        SZ_Clear(&p.queue);
      }
      p.last_send = host_time;
      return true;
    }
    if (!p.have_remote) {
      *error = "send without a remote";
      return false;
    }
    if (w[1] == "oob") {
      std::string text;
      // Words are rejoined with single blanks; a run of blanks survives only inside a quoted word.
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
      // Goes straight to the socket without the channel, so the bytes given are the whole
      // datagram.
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
    // Written into the channel's reliable buffer; it leaves with a later transmit, such as "send
    // chan" or a keepalive.
    return ParseMessage(p, w, 1, &p.chan.message, error);
  }
  if (cmd == "expect") {
    if (!need(3)) return false;
    event_t e;
    if (w[1] == "player") {
      if (!Expect(p, false, "player " + w[2], &e)) {
        *error = "timed out waiting for player " + w[2];
        return false;
      }
      if (w.size() > 3) p.vars[w[3]] = e.desc;
      return true;
    }
    if (w[1] == "oob" || w[1] == "msg") {
      bool oob = w[1] == "oob";
      if (!Expect(p, oob, w[2], &e)) {
        *error = "timed out waiting for " + w[1] + " " + w[2];
        return false;
      }
      // For connectionless text the matched key is cut off: expecting "c" and receiving "c123"
      // stores "123". The prefix match in TakeEvent guarantees that the text is long enough.
      if (w.size() > 3) p.vars[w[3]] = oob ? e.text.substr(w[2].size()) : e.desc;
      return true;
    }
    if (w[1] == "silence") {
      // Any datagram fails it, readable or not; what arrived before the
      // window stays in the backlog for later expects.
      double until = Plat_MonotonicSeconds() + std::atof(w[2].c_str()) / 1000.0;
      // KeepAlive is not called in this loop, so the peer sends nothing that could itself provoke
      // a reply.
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
    WaitFor(p, std::atof(w[1].c_str()));
    return true;
  }
  if (cmd == "clear") {
    // Reads the socket first, so datagrams already waiting there are dropped with the backlog.
    Receive(p, true);
    p.backlog.clear();
    return true;
  }
  if (cmd == "repeat") {
    if (!need(4)) return false;
    int n = std::atoi(w[1].c_str());
    double ms = std::atof(w[2].c_str());
    // Variables were replaced before this point, so a $name has the same value in every round.
    // "repeat 3 100 send chan" sends three times and waits 100 ms after each, the last included.
    std::vector<std::string> line(w.begin() + 3, w.end());
    for (int i = 0; i < n; ++i) {
      if (!RunLine(p, line, error)) return false;
      WaitFor(p, ms);
    }
    return true;
  }
  if (cmd == "signon") {
    if (!need(2)) return false;
    return Signon(p, w[1], error);
  }
  if (cmd == "entities") {
    if (!need(2) || w[1] != "on") {
      *error = "entities takes on";
      return false;
    }
    // Saying it again keeps the frames and baselines already held.
    if (!p.tracking) p.tracking = std::make_unique<entity_tracking_t>();
    return true;
  }
  if (cmd == "keepalive") {
    if (!need(2)) return false;
    // Given in milliseconds; 0 turns the waiting packets off.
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

// Runs the lines in order and stops at the first that fails, returning 1 with its number, counted
// from 1 with blank and comment lines included. The log is appended to as lines run, so it also
// holds what led up to a failure.
int Peer_RunScript(const std::string& script, std::string* log, std::string* error) {
  peer_t p;
  p.log = log;
  SZ_Init(&p.queue, p.queue_buf, sizeof p.queue_buf);
  // Overflow is a script error ("message does not fit"), never the end of the peer.
  p.queue.allowoverflow = true;
  // Set before the first line runs, so that the script can replace it.
  p.vars["vport"] = std::to_string(static_cast<int>(netchan_vport.value));

  std::istringstream in(script);
  std::string line;
  int lineno = 0;
  while (std::getline(in, line)) {
    ++lineno;
    size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    // Otherwise the carriage return of a CRLF script would become part of the line's last word.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> words;
    std::string why;
    bool ok = false;
    // Host_Error in the engine code a command calls arrives here as host_abort_t, and is reported
    // as a failure of the line that caused it.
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
