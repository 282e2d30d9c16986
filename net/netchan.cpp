// The network channel in both modes.
//
// Kestrel mode, invariants of one channel (s = outgoing_sequence,
// i = incoming_sequence, "bit" values are 0 or 1):
//  1. Packets carry consecutive sequences: each transmit sends s, then
//     increases it within 31 bits (after 0x7FFFFFFF comes 0, which the
//     peer then refuses: some 2^31 packets, a year of play at 72 a second).
//     i only grows: a packet with a sequence <= i (compared unsigned) is
//     rejected, so nothing is accepted twice or out of order.
//  2. At most one reliable block is in flight (reliable_length != 0). New
//     reliable data waits in `message` until the block is confirmed.
//  3. reliable_sequence toggles exactly when a new block enters flight;
//     incoming_reliable_sequence toggles exactly when an accepted packet
//     carries a block. So each side's bit counts, modulo 2, the blocks it
//     has sent or received, and every packet reports the receiver's bit.
//  4. A block is confirmed when the acknowledged bit equals
//     reliable_sequence. It is presumed lost, and sent again, when the peer
//     has acknowledged a packet sent after the last one carrying it
//     (incoming_acknowledged > last_reliable_sequence) and its bit still
//     differs: the peer has seen later traffic but not the block.
//  5. By 1, a packet the peer passed over (it accepted a later one first)
//     is never accepted afterwards, so a block presumed lost by 4 really
//     is lost and its repeat cannot be a duplicate: each block arrives
//     exactly once, and blocks arrive in the order they were queued.
//  6. Nothing on the packet path allocates: packets are built in a local
//     array, the channel's buffers are part of the record.
//
// xn mode: the reliable block goes out 1024 bytes at a time, each fragment
// repeated on every transmit until acknowledged by its sequence number
// (reliable_sequence counts fragments); the receiver acknowledges every
// fragment and appends only the one it expects (incoming_reliable_sequence).
// Unreliable data rides on the fragment that ends the block when it fits,
// and otherwise goes in a datagram of its own, which carries its own
// counter and is accepted when not older than the last one.
//
//   fresh --Transmit(message non-empty)--> in flight --Process(ack bit)--> fresh
//                                          in flight --Transmit(lost)--> resend
#include "net/netchan.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <ctime>

#include "core/common.h"
#include "core/host.h"
#include "platform/platform.h"

cvar_t showpackets("showpackets", "0");
cvar_t showdrop("showdrop", "0");
cvar_t netchan_vport("vport", "0");

namespace {
netchan_paused_t paused_query = nullptr;

// Kestrel sequences are 31 bits wide (bit 31 of each header word is a
// flag); the count after 0x7FFFFFFF is 0, never a set flag bit.
constexpr uint32_t SEQUENCE_MASK = 0x7FFFFFFFu;

void AdvanceClearTime(netchan_t* chan, double seconds) {
  if (chan->cleartime < host_time) chan->cleartime = host_time + seconds;
  else chan->cleartime += seconds;
}

void WriteBigLong(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

uint32_t ReadBigLong() { return static_cast<uint32_t>(BigLong(MSG_ReadLong())); }

void OutgoingOverflow(netchan_t* chan) {
  chan->fatal_error = true;
  Com_Print("%s:Outgoing message overflow\n", NET_AdrToString(chan->remote_address));
}

void Netchan_TransmitXn(netchan_t* chan, int length, const uint8_t* data) {
  uint8_t packet[XN_MAX_PACKET];

  if (!chan->reliable_length && chan->message.cursize) {
    std::memcpy(chan->reliable_buf, chan->message.data, static_cast<size_t>(chan->message.cursize));
    chan->reliable_length = chan->message.cursize;
    chan->send_offset = 0;
    SZ_Clear(&chan->message);
  }
  // Larger unreliable data could never arrive (the receiver drops datagrams
  // of MAX_BIG_MSGLEN bytes or more), and loopback would refuse it.
  int max_unreliable = MAX_BIG_MSGLEN - 1 - PACKET_HEADER;
  bool unreliable_pending = length > 0 && length <= max_unreliable;

  if (chan->reliable_length) {
    int remaining = chan->reliable_length - chan->send_offset;
    int frag = remaining > XN_MAX_FRAGMENT ? XN_MAX_FRAGMENT : remaining;
    uint32_t flags = XN_FLAG_DATA;
    if (chan->send_offset + frag >= chan->reliable_length) flags |= XN_FLAG_EOM;
    int size = PACKET_HEADER + frag;
    std::memcpy(packet + PACKET_HEADER, chan->reliable_buf + chan->send_offset, static_cast<size_t>(frag));
    // The receiver appends a fragment's whole payload to the message it
    // reassembles, so unreliable data may ride only on the fragment that
    // ends it; beside any other it would be spliced into the reliable data.
    if (unreliable_pending && (flags & XN_FLAG_EOM) && size + length <= max_unreliable + PACKET_HEADER) {
      std::memcpy(packet + size, data, static_cast<size_t>(length));
      size += length;
      unreliable_pending = false;
    }
    WriteBigLong(packet, flags | static_cast<uint32_t>(size));
    WriteBigLong(packet + 4, static_cast<uint32_t>(chan->reliable_sequence));
    NET_SendPacket(chan->sock, size, packet, chan->remote_address);
    AdvanceClearTime(chan, size / 5000.0);
  }

  if (unreliable_pending) {
    int size = PACKET_HEADER + length;
    WriteBigLong(packet, XN_FLAG_UNRELIABLE | static_cast<uint32_t>(size));
    WriteBigLong(packet + 4, static_cast<uint32_t>(chan->unreliable_send_sequence++));
    std::memcpy(packet + PACKET_HEADER, data, static_cast<size_t>(length));
    NET_SendPacket(chan->sock, size, packet, chan->remote_address);
    AdvanceClearTime(chan, size / 5000.0);
  }
}

int Netchan_ProcessXn(netchan_t* chan) {
  // Only the peer may drive the session: anything else could inject
  // reliable data or acknowledge fragments it never received.
  if (!NET_CompareAdr(net_from, chan->remote_address)) return 0;

  MSG_BeginReading();
  uint32_t header = ReadBigLong();
  if (msg_badread) return 0;
  // The control bit also turns away a connectionless packet (first word -1).
  if (static_cast<int>(header & XN_FLAG_LENGTH_MASK) != net_message.cursize || (header & XN_FLAG_CTL)) return 0;
  uint32_t sequence = ReadBigLong();
  if (msg_badread) return 0;

  if (header & XN_FLAG_ACK) {
    if (sequence == static_cast<uint32_t>(chan->reliable_sequence)) {
      chan->send_offset += XN_MAX_FRAGMENT;
      if (chan->send_offset >= chan->reliable_length) {
        chan->reliable_length = 0;
        chan->send_offset = 0;
      }
      chan->reliable_sequence++;
      chan->last_received = host_time;
    } else if (sequence < static_cast<uint32_t>(chan->reliable_sequence)) {
      Com_DevPrint("Stale ack received\n");
    } else {
      Com_DevPrint("Future ack received\n");
    }
    return 0;
  }

  if (header & XN_FLAG_UNRELIABLE) {
    int64_t counter = static_cast<uint32_t>(chan->unreliable_receive_sequence);
    if (static_cast<int64_t>(sequence) >= counter) {
      int64_t lost = static_cast<int64_t>(sequence) - counter - 1;
      if (lost > 0) {
        Com_DevPrint("Dropped %lli datagrams\n", static_cast<long long>(lost));
        // A datagram may claim almost 2^32 losses: the count stops at its top.
        chan->drop_count = static_cast<int>(std::min<int64_t>(INT_MAX, chan->drop_count + lost));
      }
      chan->unreliable_receive_sequence = static_cast<int>(sequence);
      chan->incoming_acknowledged++;
      chan->last_received = host_time;
      chan->good_count++;
      return 1;
    }
    Com_DevPrint("Stale datagram received\n");
    return 0;
  }

  if (header & XN_FLAG_DATA) {
    uint8_t ack[PACKET_HEADER];
    WriteBigLong(ack, XN_FLAG_ACK | PACKET_HEADER);
    WriteBigLong(ack + 4, sequence);
    NET_SendPacket(chan->sock, PACKET_HEADER, ack, net_from);
    chan->last_received = host_time;

    if (sequence != static_cast<uint32_t>(chan->incoming_reliable_sequence)) {
      Com_DevPrint("Stale reliable (%i)\n", static_cast<int>(sequence));
      return 0;
    }
    chan->incoming_reliable_sequence++;
    int payload = net_message.cursize - PACKET_HEADER;
    if (chan->reassembly_length + payload >= MAX_BIG_MSGLEN) {
      chan->fatal_error = true;
      chan->reassembly_length = 0;
      return 0;
    }
    std::memcpy(chan->reassembly_buf + chan->reassembly_length, net_message.data + PACKET_HEADER,
                static_cast<size_t>(payload));
    chan->reassembly_length += payload;
    if (header & XN_FLAG_EOM) {
      std::memcpy(net_message.data, chan->reassembly_buf, static_cast<size_t>(chan->reassembly_length));
      net_message.cursize = chan->reassembly_length;
      chan->reassembly_length = 0;
      MSG_BeginReading();
      return 2;
    }
  }
  return 0;
}

}  // namespace

int Netchan_NextSequence(int sequence) {
  return static_cast<int>((static_cast<uint32_t>(sequence) + 1) & SEQUENCE_MASK);
}

void Netchan_Init() {
  Cvar_Register(&showpackets);
  Cvar_Register(&showdrop);
  Cvar_Register(&netchan_vport);
  // The server sets its pause query when it starts, after this.
  paused_query = nullptr;
  // Seconds of calendar time times the millisecond timer, so that two runs
  // on one machine (behind one address-translating router) differ.
  uint32_t product = static_cast<uint32_t>(std::time(nullptr)) * Plat_Milliseconds() * 1000u;
  Cvar_SetValue(&netchan_vport, static_cast<float>(product & 0xFFFF));
}

void Netchan_SetPausedQuery(netchan_paused_t query) { paused_query = query; }

void Netchan_Setup(netchan_t* chan, netsrc_t sock, const netadr_t& adr, int vport) {
  *chan = netchan_t{};
  chan->sock = sock;
  chan->remote_address = adr;
  chan->vport = vport;
  chan->last_received = host_time;
  chan->rate = 1.0 / 2500;
  SZ_Init(&chan->message, chan->message_buf, MAX_MSGLEN);
  chan->message.allowoverflow = true;
}

void Netchan_SetXnMode(netchan_t* chan) {
  chan->xnmode = true;
  chan->message.maxsize = XN_MAX_MESSAGE;
}

bool Netchan_CanPacket(const netchan_t* chan) {
  if (chan->remote_address.type == NA_LOOPBACK) return true;
  return chan->cleartime < host_time + 200 * chan->rate;
}

bool Netchan_CanReliable(const netchan_t* chan) {
  if (chan->reliable_length) return false;
  return Netchan_CanPacket(chan);
}

void Netchan_Transmit(netchan_t* chan, int length, const uint8_t* data) {
  if (length < 0) length = 0;
  // An overflowed buffer holds only what was written after it was emptied:
  // sending that as a reliable block would hand the peer a broken stream.
  if (chan->message.overflowed) {
    OutgoingOverflow(chan);
    return;
  }
  if (chan->xnmode) {
    Netchan_TransmitXn(chan, length, data);
    return;
  }

  uint8_t send_buf[MAX_PACKETLEN];
  sizebuf_t send;
  SZ_Init(&send, send_buf, sizeof send_buf);
  int header = chan->sock == NS_CLIENT ? PACKET_HEADER + 2 : PACKET_HEADER;

  // A block that cannot fit beside the header (only possible on the client
  // side, whose header is two bytes longer) counts as an overflow.
  if (!chan->reliable_length && chan->message.cursize > MAX_PACKETLEN - header) {
    OutgoingOverflow(chan);
    return;
  }

  bool send_reliable = chan->incoming_acknowledged > chan->last_reliable_sequence &&
                       chan->incoming_reliable_acknowledged != chan->reliable_sequence;

  if (!chan->reliable_length && chan->message.cursize) {
    std::memcpy(chan->reliable_buf, chan->message_buf, static_cast<size_t>(chan->message.cursize));
    chan->reliable_length = chan->message.cursize;
    chan->message.cursize = 0;
    chan->reliable_sequence ^= 1;
    send_reliable = true;
  }

  uint32_t w1 = (static_cast<uint32_t>(chan->outgoing_sequence) & SEQUENCE_MASK) | (send_reliable ? 0x80000000u : 0);
  uint32_t w2 = (static_cast<uint32_t>(chan->incoming_sequence) & SEQUENCE_MASK) |
                (static_cast<uint32_t>(chan->incoming_reliable_sequence) << 31);
  chan->outgoing_sequence = Netchan_NextSequence(chan->outgoing_sequence);
  MSG_WriteLong(&send, static_cast<int>(w1));
  MSG_WriteLong(&send, static_cast<int>(w2));
  if (chan->sock == NS_CLIENT) MSG_WriteShort(&send, chan->vport);

  if (send_reliable) {
    SZ_Write(&send, chan->reliable_buf, chan->reliable_length);
    chan->last_reliable_sequence = chan->outgoing_sequence;
  }
  if (length && send.maxsize - send.cursize >= length) SZ_Write(&send, data, length);

  int i = chan->outgoing_sequence & (MAX_LATENT - 1);
  chan->outgoing_size[i] = send.cursize;
  chan->outgoing_time[i] = host_time;

  NET_SendPacket(chan->sock, send.cursize, send.data, chan->remote_address);

  AdvanceClearTime(chan, send.cursize * chan->rate);
  if (chan->sock == NS_SERVER && paused_query && paused_query()) chan->cleartime = host_time;

  if (showpackets.value)
    Com_Print("--> s=%i(%i) a=%i(%i) %i\n", chan->outgoing_sequence, send_reliable ? 1 : 0, chan->incoming_sequence,
              chan->incoming_reliable_sequence, send.cursize);
}

int Netchan_Process(netchan_t* chan) {
  if (chan->xnmode) return Netchan_ProcessXn(chan);

  MSG_BeginReading();
  uint32_t sequence = static_cast<uint32_t>(MSG_ReadLong());
  uint32_t sequence_ack = static_cast<uint32_t>(MSG_ReadLong());
  if (chan->sock == NS_SERVER) MSG_ReadShort();
  // A cut header would read as -1, that is sequence 0x7FFFFFFF, and lock
  // the channel against every later packet. A first word of -1 marks a
  // connectionless packet, never a channel packet, and would do the same.
  if (msg_badread || sequence == 0xFFFFFFFFu) return 0;

  int reliable_message = static_cast<int>(sequence >> 31);
  int reliable_ack = static_cast<int>(sequence_ack >> 31);
  sequence &= SEQUENCE_MASK;
  sequence_ack &= SEQUENCE_MASK;

  if (showpackets.value)
    Com_Print("<-- s=%u(%i) a=%u(%i) %i\n", sequence, reliable_message, sequence_ack, reliable_ack,
              net_message.cursize);

  if (sequence <= static_cast<uint32_t>(chan->incoming_sequence)) {
    if (showdrop.value)
      Com_Print("%s:Out of order packet %u at %i\n", NET_AdrToString(chan->remote_address), sequence,
                chan->incoming_sequence);
    return 0;
  }

  chan->dropped = static_cast<int>(sequence - (static_cast<uint32_t>(chan->incoming_sequence) + 1));
  if (chan->dropped > 0) {
    chan->drop_count++;
    if (showdrop.value)
      Com_Print("%s:Dropped %i packets at %u\n", NET_AdrToString(chan->remote_address), chan->dropped, sequence);
  }

  if (reliable_ack == chan->reliable_sequence) chan->reliable_length = 0;

  chan->incoming_sequence = static_cast<int>(sequence);
  chan->incoming_acknowledged = static_cast<int>(sequence_ack);
  chan->incoming_reliable_acknowledged = reliable_ack;
  if (reliable_message) chan->incoming_reliable_sequence ^= 1;

  chan->frame_latency = 0.99f * chan->frame_latency +
                        0.01f * static_cast<float>(chan->outgoing_sequence - static_cast<int>(sequence_ack));
  chan->frame_rate = 0.99f * chan->frame_rate + 0.01f * static_cast<float>(host_time - chan->last_received);
  chan->good_count++;
  chan->last_received = host_time;
  return 1;
}

void Netchan_OutOfBand(netsrc_t sock, const netadr_t& adr, int length, const uint8_t* data) {
  uint8_t send_buf[MAX_PACKETLEN];
  sizebuf_t send;
  SZ_Init(&send, send_buf, sizeof send_buf);
  if (length < 0) length = 0;
  // The packet buffer holds the marker and MAX_OOB_DATA bytes; a longer
  // reply (a long status or log text) is cut rather than ending the program.
  if (length > MAX_OOB_DATA) {
    Com_DevPrint("Netchan_OutOfBand: %i bytes cut to %i\n", length, MAX_OOB_DATA);
    length = MAX_OOB_DATA;
  }
  MSG_WriteLong(&send, -1);
  SZ_Write(&send, data, length);
  NET_SendPacket(sock, send.cursize, send.data, adr);
}

void Netchan_OutOfBandPrint(netsrc_t sock, const netadr_t& adr, const char* fmt, ...) {
  char string[8192];
  va_list ap;
  va_start(ap, fmt);
  int n = Str_VFormatTo(string, sizeof string, fmt, ap);
  va_end(ap);
  Netchan_OutOfBand(sock, adr, n, reinterpret_cast<const uint8_t*>(string));
}
