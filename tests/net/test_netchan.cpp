// The channel in both modes, driven over loopback with a filter in between
// that drops, reorders or repeats packets.
#include "net/netchan.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/host.h"
#include "tests/support/testsupport.h"

using testsupport::Prints;

namespace {

using packet_t = std::vector<uint8_t>;

struct Link {
  netchan_t cl, sv;
  Link() {
    testsupport::CoreInit();
    NET_Init();
    Netchan_Init();
    host_time = 10;
    Netchan_Setup(&cl, NS_CLIENT, NET_LoopbackAdr(), 0x1234);
    Netchan_Setup(&sv, NS_SERVER, NET_LoopbackAdr(), 0x1234);
  }
};

// Everything waiting for a side.
std::vector<packet_t> Take(netsrc_t side) {
  std::vector<packet_t> out;
  while (NET_GetPacket(side)) out.emplace_back(net_message.data, net_message.data + net_message.cursize);
  return out;
}

int Deliver(netchan_t* chan, const packet_t& p, const netadr_t& from = NET_LoopbackAdr()) {
  if (!p.empty()) std::memcpy(net_message.data, p.data(), p.size());
  net_message.cursize = static_cast<int>(p.size());
  net_from = from;
  return Netchan_Process(chan);
}

// Strings after the header, as the game layer would read them.
std::vector<std::string> Strings() {
  std::vector<std::string> out;
  while (MSG_Remaining() > 0) out.push_back(MSG_ReadString());
  return out;
}

uint32_t LittleWord(const packet_t& p, size_t at) {
  return p[at] | p[at + 1] << 8 | p[at + 2] << 16 | static_cast<uint32_t>(p[at + 3]) << 24;
}

uint32_t Sequence(const packet_t& p) { return LittleWord(p, 0) & 0x7FFFFFFF; }

TEST(Netchan, HeaderLayoutOfBothSides) {
  Link l;
  MSG_WriteByte(&l.cl.message, 0x42);
  uint8_t u = 0x99;
  Netchan_Transmit(&l.cl, 1, &u);
  auto p = Take(NS_SERVER);
  ASSERT_EQ(p.size(), 1u);
  // seq 0 with the reliable bit, ack 0, vport 0x1234, reliable byte, unreliable byte.
  EXPECT_EQ(p[0], (packet_t{0, 0, 0, 0x80, 0, 0, 0, 0, 0x34, 0x12, 0x42, 0x99}));
  EXPECT_EQ(l.cl.outgoing_sequence, 1);
  EXPECT_EQ(l.cl.outgoing_size[1], 12);

  // The server side writes no vport.
  Netchan_Transmit(&l.sv, 1, &u);
  p = Take(NS_CLIENT);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].size(), 9u);
}

TEST(Netchan, FirstPacketIsRejectedAndItsReliableBlockRepeated) {
  Link l;
  MSG_WriteString(&l.cl.message, "first");
  Netchan_Transmit(&l.cl, 0, nullptr);
  EXPECT_EQ(Deliver(&l.sv, Take(NS_SERVER).at(0)), 0);  // sequence 0 <= incoming 0

  // A second reliable write waits in `message` while the first is in
  // flight, and leaves only after the first is confirmed.
  MSG_WriteString(&l.cl.message, "second");
  std::vector<std::string> got;
  int first_at = -1;
  for (int round = 0; round < 6; ++round) {
    if (first_at < 0) {
      EXPECT_FALSE(Netchan_CanReliable(&l.cl));
      EXPECT_EQ(l.cl.message.cursize, 7);
    }
    Netchan_Transmit(&l.cl, 0, nullptr);
    for (auto& p : Take(NS_SERVER))
      if (Deliver(&l.sv, p))
        for (auto& s : Strings()) {
          got.push_back(s);
          if (s == "first") first_at = round;
        }
    Netchan_Transmit(&l.sv, 0, nullptr);
    for (auto& p : Take(NS_CLIENT)) Deliver(&l.cl, p);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"first", "second"}));
  // Repeated once the peer acknowledged a packet sent after the one that
  // carried it (packet 2, acknowledged in round 1).
  EXPECT_EQ(first_at, 2);
  EXPECT_EQ(l.cl.reliable_length, 0);
}

TEST(Netchan, HalfThePacketsLostReliableDataStillArrivesOnceInOrder) {
  Link l;
  constexpr int ROUNDS = 1200;
  int next_reliable = 0;
  std::vector<std::string> reliable_got, unreliable_sent, unreliable_got;
  int sent_cl = 0, sent_sv = 0, gaps = 0;
  int last_delivered = 0;  // the channel starts at incoming sequence 0

  for (int round = 0; round < ROUNDS; ++round) {
    host_time += 0.01;
    // Queue a reliable string whenever the buffer has room; they merge into blocks.
    if (l.cl.message.cursize < 1000) MSG_WriteString(&l.cl.message, ("r" + std::to_string(next_reliable++)).c_str());
    std::string u = "u" + std::to_string(round);
    Netchan_Transmit(&l.cl, static_cast<int>(u.size()) + 1, reinterpret_cast<const uint8_t*>(u.c_str()));
    for (auto& p : Take(NS_SERVER)) {
      if (sent_cl++ % 2 == 1) continue;  // every second packet is lost
      int seq = static_cast<int>(Sequence(p));
      if (!Deliver(&l.sv, p)) continue;
      if (seq > last_delivered + 1) ++gaps;
      last_delivered = seq;
      unreliable_sent.push_back(u);
      for (auto& s : Strings()) (s[0] == 'r' ? reliable_got : unreliable_got).push_back(s);
    }
    Netchan_Transmit(&l.sv, 0, nullptr);
    for (auto& p : Take(NS_CLIENT)) {
      if (sent_sv++ % 2 == 0) continue;  // and every other one back
      Deliver(&l.cl, p);
    }
  }
  ASSERT_GT(reliable_got.size(), 100u);
  for (size_t i = 0; i < reliable_got.size(); ++i) ASSERT_EQ(reliable_got[i], "r" + std::to_string(i));
  // Unreliable data of lost packets is gone; that of delivered ones arrived.
  EXPECT_EQ(unreliable_got, unreliable_sent);
  EXPECT_EQ(l.sv.drop_count, gaps);
  EXPECT_GT(gaps, ROUNDS / 2 - 5);
  EXPECT_FALSE(l.cl.fatal_error);
}

TEST(Netchan, ReorderedAndRepeatedPacketsAreRejected) {
  Link l;
  std::vector<packet_t> p;
  for (int i = 0; i < 8; ++i) {
    Netchan_Transmit(&l.cl, 0, nullptr);
    p.push_back(Take(NS_SERVER).at(0));
  }
  EXPECT_EQ(Deliver(&l.sv, p[0]), 0);  // sequence 0: never above a fresh channel's
  EXPECT_EQ(Deliver(&l.sv, p[1]), 1);
  EXPECT_EQ(l.sv.dropped, 0);
  EXPECT_EQ(Deliver(&l.sv, p[3]), 1);
  EXPECT_EQ(l.sv.dropped, 1);
  EXPECT_EQ(Deliver(&l.sv, p[2]), 0);  // late
  EXPECT_EQ(Deliver(&l.sv, p[3]), 0);  // repeated
  // Five above the last accepted: four lost.
  Cvar_Set(&showdrop, "1");
  testsupport::ClearPrints();
  EXPECT_EQ(Deliver(&l.sv, p[7]), 1);
  EXPECT_EQ(l.sv.dropped, 3);
  EXPECT_EQ(Prints(), "loopback:Dropped 3 packets at 7\n");
  EXPECT_EQ(Deliver(&l.sv, p[6]), 0);
  EXPECT_EQ(Prints(), "loopback:Dropped 3 packets at 7\nloopback:Out of order packet 6 at 7\n");
  EXPECT_EQ(l.sv.drop_count, 2);
  EXPECT_EQ(l.sv.good_count, 3);
}

TEST(Netchan, SequenceFiveAboveSetsDroppedToFour) {
  Link l;
  std::vector<packet_t> p;
  for (int i = 0; i < 7; ++i) {
    Netchan_Transmit(&l.cl, 0, nullptr);
    p.push_back(Take(NS_SERVER).at(0));
  }
  ASSERT_EQ(Deliver(&l.sv, p[1]), 1);
  ASSERT_EQ(Deliver(&l.sv, p[6]), 1);
  EXPECT_EQ(l.sv.dropped, 4);
}

TEST(Netchan, SequenceWrapsWithin31BitsAndNeverFakesTheReliableBit) {
  Link l;
  l.cl.outgoing_sequence = 0x7FFFFFFF;
  Netchan_Transmit(&l.cl, 0, nullptr);
  Netchan_Transmit(&l.cl, 0, nullptr);
  EXPECT_EQ(l.cl.outgoing_sequence, 1);
  MSG_WriteByte(&l.cl.message, 0x42);
  Netchan_Transmit(&l.cl, 0, nullptr);
  auto p = Take(NS_SERVER);
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(LittleWord(p[0], 0), 0x7FFFFFFFu);
  EXPECT_EQ(LittleWord(p[1], 0), 0u);  // after the top comes 0, without a reliable bit
  EXPECT_EQ(LittleWord(p[2], 0), 0x80000001u);  // a real block sets it
}

TEST(Netchan, CutHeadersAndShowpackets) {
  Link l;
  Netchan_Transmit(&l.cl, 0, nullptr);
  Netchan_Transmit(&l.cl, 0, nullptr);
  auto p = Take(NS_SERVER);
  // Cut headers would read as sequence 0x7FFFFFFF and lock the channel.
  for (size_t n : {0u, 3u, 7u, 9u}) EXPECT_EQ(Deliver(&l.sv, packet_t(p[1].begin(), p[1].begin() + n)), 0) << n;
  EXPECT_EQ(l.sv.incoming_sequence, 0);
  Cvar_Set(&showpackets, "1");
  testsupport::ClearPrints();
  EXPECT_EQ(Deliver(&l.sv, p[1]), 1);
  EXPECT_EQ(Prints(), "<-- s=1(0) a=0(0) 10\n");
  Netchan_Transmit(&l.sv, 0, nullptr);
  EXPECT_EQ(Prints(), "<-- s=1(0) a=0(0) 10\n--> s=1(0) a=1(0) 8\n");
}

TEST(Netchan, ConnectionlessPacketsAreNeverChannelPackets) {
  // A first word of -1 would read as sequence 0x7FFFFFFF with the reliable
  // bit and lock the channel against every later packet.
  Link l;
  const packet_t to_server = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0x34, 0x12, 'x'};
  const packet_t to_client = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 'x'};
  EXPECT_EQ(Deliver(&l.sv, to_server), 0);
  EXPECT_EQ(Deliver(&l.cl, to_client), 0);
  EXPECT_EQ(l.sv.incoming_sequence, 0);
  EXPECT_EQ(l.cl.incoming_sequence, 0);
  EXPECT_EQ(l.sv.incoming_reliable_sequence, 0);

  Netchan_Transmit(&l.cl, 0, nullptr);
  Netchan_Transmit(&l.cl, 0, nullptr);
  EXPECT_EQ(Deliver(&l.sv, Take(NS_SERVER).at(1)), 1);
  EXPECT_EQ(l.sv.incoming_sequence, 1);
}

TEST(Netchan, OverflowedMessageIsFatalAndSendsNothing) {
  Link l;
  std::vector<uint8_t> big(1000, 1);
  SZ_Write(&l.cl.message, big.data(), 1000);
  SZ_Write(&l.cl.message, big.data(), 1000);  // overflow allowed: emptied and flagged
  ASSERT_TRUE(l.cl.message.overflowed);
  testsupport::ClearPrints();
  Netchan_Transmit(&l.cl, 0, nullptr);
  EXPECT_TRUE(l.cl.fatal_error);
  EXPECT_EQ(Prints(), "loopback:Outgoing message overflow\n");
  EXPECT_TRUE(Take(NS_SERVER).empty());
}

TEST(Netchan, BlockTooLargeForTheClientHeaderIsRefused) {
  // 1450 bytes fit the buffer but not beside the client's 10-byte header;
  // the server's 8-byte header leaves exactly room.
  Link l;
  std::vector<uint8_t> big(MAX_MSGLEN, 1);
  SZ_Write(&l.cl.message, big.data(), MAX_MSGLEN);
  Netchan_Transmit(&l.cl, 0, nullptr);
  EXPECT_TRUE(l.cl.fatal_error);
  EXPECT_TRUE(Take(NS_SERVER).empty());
  SZ_Write(&l.sv.message, big.data(), MAX_MSGLEN);
  Netchan_Transmit(&l.sv, 0, nullptr);
  EXPECT_FALSE(l.sv.fatal_error);
  EXPECT_EQ(Take(NS_CLIENT).at(0).size(), static_cast<size_t>(MAX_PACKETLEN));
}

TEST(Netchan, UnreliableDataThatDoesNotFitIsLeftOut) {
  Link l;
  std::vector<uint8_t> block(1000, 1), unreliable(500, 2);
  SZ_Write(&l.sv.message, block.data(), 1000);
  Netchan_Transmit(&l.sv, 500, unreliable.data());
  EXPECT_EQ(Take(NS_CLIENT).at(0).size(), 1008u);
  Netchan_Transmit(&l.sv, 500, unreliable.data());  // no block this time
  EXPECT_EQ(Take(NS_CLIENT).at(0).size(), 508u);
}

TEST(Netchan, RateBudget) {
  Link l;
  netadr_t udp;
  ASSERT_TRUE(NET_StringToAdr("127.0.0.1:9", &udp));  // no socket is open: nothing leaves
  Netchan_Setup(&l.sv, NS_SERVER, udp, 0);
  EXPECT_DOUBLE_EQ(l.sv.rate, 1.0 / 2500);
  host_time = 100;
  EXPECT_TRUE(Netchan_CanPacket(&l.sv));
  std::vector<uint8_t> data(1392);
  Netchan_Transmit(&l.sv, 1392, data.data());  // 1400 bytes with the header
  EXPECT_NEAR(l.sv.cleartime, 100.56, 1e-9);
  EXPECT_FALSE(Netchan_CanPacket(&l.sv));
  host_time = 100.47;
  EXPECT_FALSE(Netchan_CanPacket(&l.sv));
  host_time = 100.49;
  EXPECT_TRUE(Netchan_CanPacket(&l.sv));

  // Over loopback the budget never closes.
  for (int i = 0; i < 50; ++i) Netchan_Transmit(&l.cl, 1392, data.data());
  Take(NS_SERVER);
  EXPECT_TRUE(Netchan_CanPacket(&l.cl));

  // A paused server does not spend its budget.
  Netchan_SetPausedQuery([] { return true; });
  Netchan_Transmit(&l.sv, 1392, data.data());
  EXPECT_DOUBLE_EQ(l.sv.cleartime, host_time);
}

TEST(Netchan, OutOfBandCutsOversizeData) {
  testsupport::CoreInit();
  NET_Init();
  std::vector<uint8_t> data(2000, 'x');
  Netchan_OutOfBand(NS_SERVER, NET_LoopbackAdr(), 2000, data.data());
  auto p = Take(NS_CLIENT);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].size(), static_cast<size_t>(MAX_PACKETLEN));
  EXPECT_EQ(p[0][0], 0xFF);
  EXPECT_EQ(p[0][3], 0xFF);
  Netchan_OutOfBandPrint(NS_CLIENT, NET_LoopbackAdr(), "%s %i", "getchallenge", 5);
  p = Take(NS_SERVER);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(std::string(p[0].begin() + 4, p[0].end()), "getchallenge 5");
}

// --- xn mode ---

struct XnLink : Link {
  XnLink() {
    Netchan_SetXnMode(&cl);
    Netchan_SetXnMode(&sv);
  }
};

uint32_t BigWord(const packet_t& p, size_t at) {
  return static_cast<uint32_t>(p[at]) << 24 | p[at + 1] << 16 | p[at + 2] << 8 | p[at + 3];
}

// An xn datagram as a peer would write it: flags and length, sequence, payload.
packet_t XnPacket(uint32_t flags, uint32_t sequence, const packet_t& payload) {
  packet_t p;
  for (uint32_t word : {flags | static_cast<uint32_t>(8 + payload.size()), sequence})
    for (int shift = 24; shift >= 0; shift -= 8) p.push_back(static_cast<uint8_t>(word >> shift));
  for (uint8_t b : payload) p.push_back(b);
  return p;
}

TEST(NetchanXn, ReliableMessageTravelsInAcknowledgedFragments) {
  XnLink l;
  std::vector<uint8_t> msg(2500);
  for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<uint8_t>(i * 13);
  SZ_Write(&l.cl.message, msg.data(), 2500);
  ASSERT_FALSE(l.cl.message.overflowed);

  std::vector<int> sizes;
  std::vector<uint8_t> reassembled;
  int result = 0;
  for (int step = 0; step < 3; ++step) {
    Netchan_Transmit(&l.cl, 0, nullptr);
    Netchan_Transmit(&l.cl, 0, nullptr);  // repeated until acknowledged
    auto p = Take(NS_SERVER);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0], p[1]);
    uint32_t header = BigWord(p[0], 0);
    sizes.push_back(static_cast<int>(p[0].size()) - 8);
    EXPECT_EQ(header & 0xFFFF, p[0].size());
    EXPECT_TRUE(header & XN_FLAG_DATA);
    EXPECT_EQ((header & XN_FLAG_EOM) != 0, step == 2);
    EXPECT_EQ(BigWord(p[0], 4), static_cast<uint32_t>(step));
    result = Deliver(&l.sv, p[0]);
    if (result == 2) reassembled.assign(net_message.data, net_message.data + net_message.cursize);
    EXPECT_EQ(Deliver(&l.sv, p[1]), 0);  // the repeat is stale
    // Every data packet is acknowledged; the acks go back to the sender.
    auto acks = Take(NS_CLIENT);
    ASSERT_EQ(acks.size(), 2u);
    EXPECT_EQ(BigWord(acks[0], 0), XN_FLAG_ACK | 8);
    EXPECT_EQ(Deliver(&l.cl, acks[0]), 0);
    if (step < 2) {
      EXPECT_EQ(result, 0);
    }
  }
  EXPECT_EQ(sizes, (std::vector<int>{1024, 1024, 452}));
  ASSERT_EQ(result, 2);
  EXPECT_EQ(reassembled, msg);
  EXPECT_EQ(l.cl.reliable_length, 0);
  EXPECT_EQ(l.cl.reliable_sequence, 3);
}

TEST(NetchanXn, UnreliableDataRidesOnlyOnTheFragmentThatEndsTheMessage) {
  XnLink l;
  std::vector<uint8_t> msg(2500);
  for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<uint8_t>(i * 7 + 1);
  SZ_Write(&l.cl.message, msg.data(), 2500);

  // Each transmit carries five unreliable bytes; every fragment is acknowledged.
  std::vector<packet_t> unreliable_got;
  packet_t message_got;
  for (int step = 0; step < 3; ++step) {
    const packet_t u(5, static_cast<uint8_t>(0xA0 + step));
    Netchan_Transmit(&l.cl, 5, u.data());
    auto p = Take(NS_SERVER);
    const bool last = step == 2;
    // Before the last fragment the data goes in a datagram of its own.
    ASSERT_EQ(p.size(), last ? 1u : 2u) << step;
    EXPECT_EQ(p[0].size(), 8u + (last ? 452 + 5 : 1024)) << step;
    for (const packet_t& packet : p) {
      int r = Deliver(&l.sv, packet);
      packet_t payload(net_message.data + (r == 2 ? 0 : 8), net_message.data + net_message.cursize);
      if (r == 1) unreliable_got.push_back(payload);
      if (r == 2) message_got = payload;
    }
    for (auto& ack : Take(NS_CLIENT)) Deliver(&l.cl, ack);
    if (!last) {
      EXPECT_EQ(unreliable_got.back(), u) << step;
    }
  }
  EXPECT_EQ(unreliable_got.size(), 2u);
  // The reliable message byte for byte, then the data that rode with its end.
  packet_t expected(msg.begin(), msg.end());
  expected.insert(expected.end(), 5, 0xA2);
  EXPECT_EQ(message_got, expected);
  EXPECT_EQ(l.cl.reliable_length, 0);
}

TEST(NetchanXn, HugeSequenceGapsSaturateTheDropCount) {
  // Datagrams may claim up to almost 2^32 losses; the count must neither
  // overflow nor wrap.
  XnLink l;
  Cvar_Set(&developer, "1");
  EXPECT_EQ(Deliver(&l.sv, XnPacket(XN_FLAG_UNRELIABLE, 0x7FFFFFFFu, {1})), 1);
  EXPECT_EQ(l.sv.drop_count, 0x7FFFFFFE);
  EXPECT_EQ(Deliver(&l.sv, XnPacket(XN_FLAG_UNRELIABLE, 0xFFFFFFFEu, {2})), 1);  // as many again
  EXPECT_EQ(l.sv.drop_count, INT_MAX);
  EXPECT_NE(Prints().find("Dropped 2147483646 datagrams\n"), std::string::npos) << Prints();

  Netchan_Setup(&l.sv, NS_SERVER, NET_LoopbackAdr(), 0x1234);
  Netchan_SetXnMode(&l.sv);
  EXPECT_EQ(Deliver(&l.sv, XnPacket(XN_FLAG_UNRELIABLE, 0xFFFFFFF0u, {3})), 1);  // more than an int holds
  EXPECT_EQ(l.sv.drop_count, INT_MAX);
  EXPECT_NE(Prints().find("Dropped 4294967279 datagrams\n"), std::string::npos) << Prints();
}

TEST(NetchanXn, UnreliableDatagramsCountLossesAndRejectStaleOnes) {
  XnLink l;
  Cvar_Set(&developer, "1");
  std::vector<packet_t> p;
  for (int i = 0; i < 5; ++i) {
    uint8_t b = static_cast<uint8_t>(i);
    Netchan_Transmit(&l.cl, 1, &b);
    p.push_back(Take(NS_SERVER).at(0));
  }
  EXPECT_EQ(BigWord(p[0], 0), XN_FLAG_UNRELIABLE | 9);
  EXPECT_EQ(Deliver(&l.sv, p[0]), 1);
  EXPECT_EQ(MSG_ReadByte(), 0);
  EXPECT_EQ(Deliver(&l.sv, p[4]), 1);
  EXPECT_EQ(l.sv.drop_count, 3);
  EXPECT_NE(Prints().find("Dropped 3 datagrams\n"), std::string::npos);
  EXPECT_EQ(Deliver(&l.sv, p[2]), 0);
  EXPECT_NE(Prints().find("Stale datagram received\n"), std::string::npos);
  // A length word that lies, a control packet and a cut header are nothing.
  packet_t lie = p[3];
  lie[3] = 99;
  EXPECT_EQ(Deliver(&l.sv, lie), 0);
  packet_t ctl = p[3];
  ctl[0] |= 0x80;
  EXPECT_EQ(Deliver(&l.sv, ctl), 0);
  EXPECT_EQ(Deliver(&l.sv, packet_t{0, 0, 0, 4}), 0);
}

TEST(NetchanXn, OverflowedMessageIsFatalAndSendsNothing) {
  XnLink l;
  std::vector<uint8_t> big(5000, 1);
  SZ_Write(&l.cl.message, big.data(), 5000);
  SZ_Write(&l.cl.message, big.data(), 5000);  // emptied and flagged; the tail alone remains
  ASSERT_TRUE(l.cl.message.overflowed);
  testsupport::ClearPrints();
  uint8_t u = 0x99;
  Netchan_Transmit(&l.cl, 1, &u);
  EXPECT_TRUE(l.cl.fatal_error);
  EXPECT_EQ(Prints(), "loopback:Outgoing message overflow\n");
  EXPECT_TRUE(Take(NS_SERVER).empty());
  EXPECT_EQ(l.cl.reliable_length, 0);
}

TEST(NetchanXn, ConnectionlessPacketsAreNeverChannelPackets) {
  XnLink l;
  for (const packet_t& p : {packet_t{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, packet_t(8, 0xFF)}) {
    EXPECT_EQ(Deliver(&l.sv, p), 0);
    EXPECT_TRUE(Take(NS_CLIENT).empty());  // not even acknowledged
  }
  EXPECT_EQ(l.sv.incoming_reliable_sequence, 0);
  EXPECT_EQ(l.sv.unreliable_receive_sequence, 0);
}

TEST(NetchanXn, OnlyThePeerDrivesTheSession) {
  XnLink l;
  MSG_WriteString(&l.cl.message, "hello");
  Netchan_Transmit(&l.cl, 0, nullptr);
  packet_t data = Take(NS_SERVER).at(0);
  netadr_t stranger;
  ASSERT_TRUE(NET_StringToAdr("127.0.0.1:4000", &stranger));
  EXPECT_EQ(Deliver(&l.sv, data, stranger), 0);
  EXPECT_EQ(l.sv.incoming_reliable_sequence, 0);
  EXPECT_EQ(Deliver(&l.sv, data), 2);
  EXPECT_STREQ(MSG_ReadString(), "hello");
}

TEST(NetchanXn, ReassemblyOverTheLimitIsFatal) {
  XnLink l;
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(Deliver(&l.sv, XnPacket(XN_FLAG_DATA, static_cast<uint32_t>(i), packet_t(1024, 7))), 0);
    EXPECT_EQ(l.sv.fatal_error, i == 7) << i;  // 8 x 1024 would pass 8000 bytes
  }
}

}  // namespace
