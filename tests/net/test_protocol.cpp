// The message catalogue: every svc and clc message through writer and
// reader, the connectionless packets, the xn handshake, and bad input.
#include "net/protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/checksum.h"
#include "core/text.h"
#include "net/netchan.h"
#include "tests/net/wire.h"
#include "tests/support/testsupport.h"

namespace {

// Splits a text form at spaces, the way a command line is read. Quotes join words, so svc_print 3
// "hi there" gives three. `any` remembers that quotes were seen, so "" yields an empty word while
// a run of spaces yields none.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> w;
  std::string cur;
  bool quoted = false, any = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Escapes count only inside quotes. A bare \name\bob therefore keeps its backslashes, while a
    // quoted "\\name" loses one of the two.
    if (c == '\\' && quoted && i + 1 < text.size()) {
      char e = text[++i];
      cur += e == 'n' ? '\n' : e;
    } else if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any || !cur.empty()) w.push_back(cur);
      cur.clear();
      any = false;
    } else {
      cur += c;
    }
  }
  if (any || !cur.empty()) w.push_back(cur);
  return w;
}

// Text form -> record -> bytes -> record -> text form.
std::string RoundTrip(const std::string& text, bool svc, const proto_context_t& ctx = {}) {
  proto_msg_t m;
  std::string error;
  EXPECT_TRUE(Proto_ParseText(Words(text), svc, &m, ctx, &error)) << text << ": " << error;
  Wire w;
  if (svc) Proto_WriteSvc(&w.sb, m, ctx);
  else Proto_WriteClc(&w.sb, m, ctx);
  // The readers take no buffer argument: they read from the engine's current message, which this
  // call points at the bytes just written.
  w.Read();
  proto_msg_t back;
  EXPECT_EQ(svc ? Proto_ReadSvc(&back, ctx) : Proto_ReadClc(&back, ctx), proto_status_t::ok) << text;
  // The reader must use up exactly what the writer produced. A byte too few or too many would
  // throw off the next message in a real packet.
  EXPECT_EQ(MSG_GetReadCount(), w.sb.cursize) << text;
  EXPECT_EQ(back.num, m.num) << text;
  EXPECT_EQ(back.str, m.str) << text;
  EXPECT_EQ(back.list, m.list) << text;
  EXPECT_EQ(back.data, m.data) << text;
  return Proto_Describe(back, svc, ctx);
}

TEST(Protocol, EveryTextFormServerMessageRoundTrips) {
  // Two hex digits stand for one byte, so this is PROXAVOICE_SIZE bytes of data.
  std::string voice(2 * PROXAVOICE_SIZE, 'a');
  // In the sound cases the header number packs everything: 32810 is 0x802A, the volume bit plus
  // 42, and 42 is entity 5 times 8 plus channel 2. 16426 (0x402A) has the attenuation bit instead,
  // and 49194 (0xC02A) has both.
  const char* cases[] = {
      "svc_nop",
      "svc_disconnect",
      "svc_updatestat 3 100",
      "svc_sound 32810 128 9 0.5 8 -16",       // volume byte
      "svc_sound 16426 64 9 0 0 0",            // attenuation byte
      "svc_sound 49194 255 32 1 2 3 4",        // both, volume first
      "svc_time 1.5",
      "svc_print 3 \"hi there\"",
      "svc_stufftext \"cmd spawn 1 0\"",
      "svc_setangle 90 -90 0",
      "svc_serverdata 28 7 ks 131 \"The Start\" 800 100 320 500 10 10 10 4 4 1",
      "svc_lightstyle 5 abcz",
      "svc_updatefrags 31 -2",
      "svc_stopsound 42",
      "svc_particle 1 2 3 -16 0 16 20 73",
      "svc_damage 10 20 1 2 3",
      "svc_spawnstatic 1 2 3 4 8 90 -8 -90 0.125 45",
      "svc_spawnbaseline 767 1 2 3 4 8 90 -8 -90 0.125 45",
      "svc_temp_entity 0 1 2 3",
      "svc_temp_entity 2 5 1 2 3",
      "svc_temp_entity 5 99 0 0 0 64 64 64",
      "svc_temp_entity 12 20 -1 -2 -3",
      "svc_setpause 1",
      "svc_centerprint \"Welcome\"",
      "svc_killedmonster",
      "svc_foundsecret",
      "svc_spawnstaticsound 1 2 3 4 255 64",
      "svc_intermission 1 2 3 90 0 -45",
      "svc_finale \"The end\"",
      "svc_cdtrack 4",
      "svc_sellscreen",
      "svc_smallkick",
      "svc_bigkick",
      "svc_updateping 3 999",
      "svc_updateentertime 2 12.5",
      "svc_updatestatlong 1 -100000",
      "svc_muzzleflash 300",
      "svc_updateuserinfo 4 1234 \\name\\bob",
      "svc_download 3 50 616263",
      "svc_download -1 0",
      "svc_nails 2 0102030405060a0b0c0d0e0f",
      "svc_choke 3",
      "svc_modellist 0 progs/player.mdl maps/start.bsp 0",
      "svc_soundlist 255 a.wav 200",
      "svc_maxspeed 320",
      "svc_entgravity 0.5",
      "svc_setinfo 3 team red",
      "svc_serverinfo maxfps 77",
      "svc_updatepl 3 12",
      "svc_nails2 1 07010203040506",
  };
  for (const char* text : cases) {
    std::string back = RoundTrip(text, true);
    // Compared word by word because Proto_Describe puts strings in quotes, while many of the cases
    // write them bare.
    EXPECT_EQ(Words(back), Words(text)) << back;
  }
  // RoundTrip has already compared the data bytes, so the text is checked only for its two words,
  // the name and the data.
  EXPECT_EQ(Words(RoundTrip("svc_proxavoice " + voice, true)).size(), 2u);
}

// Spaces are dropped before decoding, so the expected bytes can be grouped by field. The check is
// an EXPECT because a fatal assertion can't be used in a function that returns a value.
std::vector<uint8_t> Hex(const std::string& spaced) {
  std::string digits;
  for (char c : spaced)
    if (c != ' ') digits += c;
  std::vector<uint8_t> out;
  EXPECT_TRUE(Proto_HexDecode(digits, &out)) << spaced;
  return out;
}

// Bytes written out by hand from the message layouts, field by field, so
// that a layout with two fields swapped or mistyped cannot pass (a round
// trip through one table would). Each is also read back to its text form.
TEST(Protocol, WritersProduceTheDocumentedBytes) {
  // How the values become bytes, low byte first: a coordinate is stored in eighths, so 1.5 is 12
  // (0c00), -2 is -16 (f0ff) and 100 is 800 (2003). A one-byte angle is 256 steps to the circle,
  // so 90 is 40, -90 is c0 and 45 is 20. Floats are plain 32-bit values: 800 is 00004844.
  struct {
    const char* text;
    bool svc;
    const char* bytes;
  } cases[] = {
      // version, server count, game dir, player byte, level name, then the
      // movement variables from gravity to entity gravity.
      {"svc_serverdata 28 7 ks 131 Start 800 100 320 500 10 12 8 4 2 1", true,
       "0b 1c000000 07000000 6b7300 83 537461727400 00004844 0000c842 0000a043 0000fa43 00002041 00004041 "
       "00000041 00008040 00000040 0000803f"},
      // entity, model, frame, colormap, skin, then x, pitch, y, yaw, z, roll.
      {"svc_spawnbaseline 300 5 6 7 8 1.5 90 -2 -90 100 45", true, "16 2c01 05 06 07 08 0c00 40 f0ff c0 2003 20"},
      {"svc_spawnstatic 5 6 7 8 1.5 90 -2 -90 100 45", true, "14 05 06 07 08 0c00 40 f0ff c0 2003 20"},
      // origin as coords, direction as chars, count, colour.
      {"svc_particle 1 -1 256 -16 0 16 20 73", true, "12 0800 f8ff 0008 f0 00 10 14 49"},
      // size, percent, the data; size -1 for a missing file.
      {"svc_download 3 50 616263", true, "29 0300 32 616263"},
      {"svc_download -1 0", true, "29 ffff 00"},
      // header, volume before attenuation, sound number, origin.
      {"svc_sound 32810 128 9 0.5 8 -16", true, "06 2a80 80 09 0400 4000 80ff"},
      {"svc_sound 49194 255 32 1 1 2 3", true, "06 2ac0 ff 20 01 0800 1000 1800"},
      {"svc_updateuserinfo 4 1234 \\name\\bob", true, "28 04 d2040000 5c6e616d655c626f6200"},
      {"svc_modellist 1 a.mdl b 0", true, "2d 01 612e6d646c00 6200 00 00"},
      {"clc_upload 2 100 aabb", false, "07 0200 64 aabb"},
      {"clc_tmove 1 -2 3.5", false, "06 0800 f0ff 1c00"},
  };
  for (const auto& c : cases) {
    proto_msg_t m;
    std::string error;
    // Fatal, because the steps below would otherwise write a record that was only partly filled.
    ASSERT_TRUE(Proto_ParseText(Words(c.text), c.svc, &m, {}, &error)) << c.text << ": " << error;
    Wire w;
    if (c.svc) Proto_WriteSvc(&w.sb, m, {});
    else Proto_WriteClc(&w.sb, m, {});
    EXPECT_EQ(std::vector<uint8_t>(w.data, w.data + w.sb.cursize), Hex(c.bytes)) << c.text;

    // The reader gets the hand-written bytes, not the writer's output, so an error shared by both
    // sides can't cancel itself out.
    Wire hand;
    std::vector<uint8_t> bytes = Hex(c.bytes);
    SZ_Write(&hand.sb, bytes.data(), static_cast<int>(bytes.size()));
    hand.Read();
    proto_msg_t back;
    ASSERT_EQ(c.svc ? Proto_ReadSvc(&back, {}) : Proto_ReadClc(&back, {}), proto_status_t::ok) << c.text;
    EXPECT_EQ(MSG_GetReadCount(), hand.sb.cursize) << c.text;
    EXPECT_EQ(Words(Proto_Describe(back, c.svc)), Words(c.text)) << c.text;
  }
}

namespace {
// Three commands of one movement packet: 13 ms each; the second turns to
// yaw 45, the third adds forward 400 and jump.
void SampleMoves(usercmd_t cmds[3]) {
  // Each command starts as a copy of the one before, so the differences between neighbours are
  // just the fields set here. The third still has yaw 45 and 13 ms.
  cmds[0] = usercmd_t{};
  cmds[0].msec = 13;
  cmds[1] = cmds[0];
  cmds[1].angles[1] = 45;
  cmds[2] = cmds[1];
  cmds[2].forwardmove = 400;
  cmds[2].buttons = 2;
}
}  // namespace

TEST(Protocol, MoveMessageBytes) {
  // 13 ms; then yaw 45 (angle16 0x2000); then forward 400 and jump.
  usercmd_t cmds[3];
  SampleMoves(cmds);
  // id, checksum, loss; each command: bits, the fields set, msec.
  std::vector<uint8_t> expected = Hex("03 00 07  00 0d  80 0020 0d  24 9001 02 0d");
  // The 00 in second place is a placeholder. The checksum covers everything after it, 12 of the 14
  // bytes here, so it can be filled in only once the rest is there. The packet's sequence number,
  // 1000, goes into it as well.
  expected[1] = COM_BlockSequenceCRCByte(expected.data() + 2, static_cast<int>(expected.size()) - 2, 1000);
  Wire w;
  Proto_WriteMove(&w.sb, cmds, 7, 1000);
  EXPECT_EQ(std::vector<uint8_t>(w.data, w.data + w.sb.cursize), expected);
}

TEST(Protocol, DemoVersionsAndMultiViewForms) {
  // The context picks the message layout, and RoundTrip hands the same one to the parser, writer,
  // reader and describer. Here the described text is compared exactly, quotes included, and not by
  // words.
  proto_context_t old;
  old.version = 25;
  // Version 25: lists in one message, no start or next byte.
  EXPECT_EQ(RoundTrip("svc_modellist a b c", true, old), "svc_modellist \"a\" \"b\" \"c\"");
  // Version 24: no movement variables in the server data.
  old.version = 24;
  EXPECT_EQ(RoundTrip("svc_serverdata 24 1 ka1 0 start", true, old), "svc_serverdata 24 1 \"ka1\" 0 \"start\"");
  proto_context_t mvd;
  // The version stays at its default; this flag alone changes the layout.
  mvd.mvd = true;
  // Multi-view: the start time instead of the player byte, a player before setangle.
  EXPECT_EQ(RoundTrip("svc_serverdata 28 1 ks 12.5 start 1 2 3 4 5 6 7 8 9 10", true, mvd),
            "svc_serverdata 28 1 \"ks\" 12.5 \"start\" 1 2 3 4 5 6 7 8 9 10");
  EXPECT_EQ(RoundTrip("svc_setangle 5 0 90 0", true, mvd), "svc_setangle 5 0 90 0");
}

TEST(Protocol, SoundHeaderExample) {
  // Entity 5, channel 2, volume 128/255, attenuation 1.
  Wire w;
  proto_msg_t m;
  std::string error;
  ASSERT_TRUE(Proto_ParseText(Words("svc_sound 32810 128 9 0 0 0"), true, &m, {}, &error));
  Proto_WriteSvc(&w.sb, m, {});
  // Id, header, volume, sound number and three two-byte coordinates: 11 bytes. No attenuation byte
  // is written, because its bit is not set in the header.
  ASSERT_EQ(w.sb.cursize, 1 + 2 + 1 + 1 + 6);
  w.Read();
  EXPECT_EQ(MSG_ReadByte(), svc_sound);
  // The volume bit is the top bit of the short, so as a signed value 32810 would be -32726. The
  // mask brings it back to the range 0 to 65535.
  int header = MSG_ReadShort() & 0xFFFF;
  EXPECT_EQ((header >> SND_ENTITY_SHIFT) & SND_ENTITY_MASK, 5);
  EXPECT_EQ(header & SND_CHANNEL_MASK, 2);
  EXPECT_TRUE(header & SND_VOLUME);
  EXPECT_FALSE(header & SND_ATTENUATION);
  EXPECT_EQ(MSG_ReadByte(), 128);
}

TEST(Protocol, PlayerInfoAndPacketEntitiesInTheRecord) {
  proto_msg_t m;
  m.id = svc_playerinfo;
  m.player.slot = 31;
  // The flags decide which fields go on the wire. A field that is filled in below without its flag
  // would not come back, so each optional one that is set has its flag here.
  m.player.flags = PF_MSEC | PF_COMMAND | PF_VELOCITY2 | PF_MODEL | PF_DEAD;
  m.player.origin[0] = -100.5f;
  m.player.frame = 12;
  m.player.msec = 40;
  m.player.command.angles[1] = 90;
  m.player.command.forwardmove = 400;
  m.player.velocity[1] = -320;
  m.player.modelindex = 9;

  proto_msg_t pe;
  pe.id = svc_deltapacketentities;
  pe.num = {17};
  proto_delta_t d1, d2;
  // The bits work like the player flags: they name the fields that follow. U_REMOVE alone means
  // that the entity is gone, so for d2 only the number matters.
  d1.bits = U_MOREBITS | U_ORIGIN1 | U_MODEL;
  d1.state.number = 5;
  d1.state.origin[0] = 800;
  d1.state.modelindex = 3;
  d2.bits = U_REMOVE;
  d2.state.number = 511;
  pe.deltas = {d1, d2};

  Wire w;
  // Both messages share one buffer. The second can be read only if the first consumed exactly its
  // own bytes, and the third read must then find the end.
  Proto_WriteSvc(&w.sb, m, {});
  Proto_WriteSvc(&w.sb, pe, {});
  w.Read();
  proto_msg_t a, b, end;
  ASSERT_EQ(Proto_ReadSvc(&a, {}), proto_status_t::ok);
  ASSERT_EQ(Proto_ReadSvc(&b, {}), proto_status_t::ok);
  EXPECT_EQ(Proto_ReadSvc(&end, {}), proto_status_t::end);
  EXPECT_EQ(a.player.slot, 31);
  EXPECT_EQ(a.player.flags, m.player.flags);
  EXPECT_FLOAT_EQ(a.player.origin[0], -100.5f);
  EXPECT_EQ(a.player.msec, 40);
  EXPECT_FLOAT_EQ(a.player.command.angles[1], 90);
  EXPECT_EQ(a.player.command.forwardmove, 400);
  EXPECT_EQ(a.player.velocity[1], -320);
  EXPECT_EQ(a.player.modelindex, 9);
  ASSERT_EQ(b.deltas.size(), 2u);
  EXPECT_EQ(b.num, pe.num);
  EXPECT_EQ(b.deltas[0].bits, d1.bits);
  EXPECT_EQ(b.deltas[0].state.origin[0], 800);
  EXPECT_EQ(b.deltas[0].state.modelindex, 3);
  EXPECT_EQ(b.deltas[1].bits, U_REMOVE);
  EXPECT_EQ(b.deltas[1].state.number, 511);
  // A delta is shown as its entity number and its bits in decimal, so U_REMOVE alone appears as
  // 16384.
  EXPECT_EQ(Proto_Describe(b, true), "svc_deltapacketentities 17 #5/33284 #511/16384");
}

TEST(Protocol, ClientMessagesAndTheMoveChecksum) {
  for (const char* text : {"clc_nop", "clc_stringcmd new", "clc_delta 200", "clc_tmove 1 -2 3.5",
                           "clc_upload 5 50 0102030405"}) {
    EXPECT_EQ(Words(RoundTrip(text, false)), Words(text));
  }

  usercmd_t cmds[3];
  SampleMoves(cmds);
  Wire w;
  Proto_WriteMove(&w.sb, cmds, 7, 1000);
  // id, checksum, loss, then the chain: 2 + 4 + 5 bytes.
  EXPECT_EQ(w.sb.cursize, 3 + 2 + 4 + 5);
  EXPECT_EQ(w.data[1], COM_BlockSequenceCRCByte(w.data + 2, w.sb.cursize - 2, 1000));

  proto_context_t ctx;
  // The reader works the checksum out again and needs the same sequence number that the writer was
  // given.
  ctx.sequence = 1000;
  w.Read();
  proto_msg_t m;
  ASSERT_EQ(Proto_ReadClc(&m, ctx), proto_status_t::ok);
  EXPECT_TRUE(m.checksum_ok);
  EXPECT_EQ(m.num[1], 7);
  EXPECT_EQ(m.cmds[2].forwardmove, 400);
  EXPECT_FLOAT_EQ(m.cmds[2].angles[1], 45);
  EXPECT_EQ(m.cmds[0].msec, 13);

  // Read as another packet, or altered, the checksum fails.
  ctx.sequence = 1001;
  // Goes back to the start of the same bytes, so that just the sequence number differs from the
  // read above.
  MSG_BeginReading();
  // A wrong checksum is not a read error: the status stays ok and the commands are filled in.
  // Whoever uses a move has to look at checksum_ok as well.
  ASSERT_EQ(Proto_ReadClc(&m, ctx), proto_status_t::ok);
  EXPECT_FALSE(m.checksum_ok);
  // Back to the right sequence number, so that the next failure can come only from the changed
  // byte.
  ctx.sequence = 1000;
  // Turns 13 ms into 12. The message keeps its layout and still reads to the end, which leaves the
  // checksum as the one thing that can tell.
  w.data[w.sb.cursize - 1] ^= 1;  // the last msec
  MSG_BeginReading();
  ASSERT_EQ(Proto_ReadClc(&m, ctx), proto_status_t::ok);
  EXPECT_FALSE(m.checksum_ok);
}

TEST(Protocol, UnknownIdsAndCutBodies) {
  // "illegible" is for an id that has no readable message behind it; "bad" is for a known id whose
  // body is cut or out of range. Sizes are signed shorts: FE FF is -2, which a download refuses
  // though it takes -1. An upload refuses -1 too. For the player slot, 31 is accepted elsewhere in
  // these tests and 32 is one too many.
  struct {
    std::vector<uint8_t> bytes;
    bool svc;
    proto_status_t status;
  } cases[] = {
      {{svc_bad}, true, proto_status_t::illegible},
      {{svc_version}, true, proto_status_t::illegible},
      {{svc_spawnbinary}, true, proto_status_t::illegible},
      {{55}, true, proto_status_t::illegible},
      {{255}, true, proto_status_t::illegible},
      {{svc_temp_entity, 14, 0, 0}, true, proto_status_t::bad},  // unknown kind
      {{svc_updatestat, 3}, true, proto_status_t::bad},
      {{svc_print, 2, 'a'}, true, proto_status_t::bad},          // string runs off the end
      {{svc_download, 0xFE, 0xFF, 0}, true, proto_status_t::bad},  // size -2
      {{svc_download, 10, 0, 0, 1, 2}, true, proto_status_t::bad}, // size lies
      {{svc_nails, 3, 1, 2, 3}, true, proto_status_t::bad},
      {{svc_playerinfo, 32, 0, 0}, true, proto_status_t::bad},   // slot out of range
      {{svc_packetentities, 5, 0x80}, true, proto_status_t::bad},
      {{svc_serverdata, 28, 0, 0}, true, proto_status_t::bad},
      {{clc_bad}, false, proto_status_t::illegible},
      {{2}, false, proto_status_t::illegible},
      {{8}, false, proto_status_t::illegible},
      {{clc_move, 0, 0, 0xFF}, false, proto_status_t::bad},
      {{clc_upload, 0xFF, 0xFF, 0}, false, proto_status_t::bad},
  };
  testsupport::CoreInit();
  for (const auto& c : cases) {
    Wire w;
    SZ_Write(&w.sb, c.bytes.data(), static_cast<int>(c.bytes.size()));
    w.Read();
    proto_msg_t m;
    // The cast makes a failure print the id as a number; a uint8_t would come out as a character.
    EXPECT_EQ(c.svc ? Proto_ReadSvc(&m, {}) : Proto_ReadClc(&m, {}), c.status) << int(c.bytes[0]);
  }
}

TEST(Protocol, Names) {
  EXPECT_STREQ(Proto_SvcName(svc_packetentities), "svc_packetentities");
  EXPECT_STREQ(Proto_SvcName(svc_proxavoice), "svc_proxavoice");
  // An id without a name gives an empty string and not a null pointer, so callers can print the
  // result directly.
  EXPECT_STREQ(Proto_SvcName(60), "");
  EXPECT_STREQ(Proto_ClcName(clc_move), "clc_move");
  EXPECT_STREQ(Proto_ClcName(2), "");
  EXPECT_EQ(Proto_SvcFromName("svc_nails2"), svc_nails2);
  EXPECT_EQ(Proto_ClcFromName("clc_upload"), clc_upload);
  // Unused ids have the empty name, yet looking up the empty name must not find one of them.
  EXPECT_EQ(Proto_ClcFromName(""), -1);
  // Having a constant is not enough: this message has an id, but the reader does not accept it.
  EXPECT_FALSE(Proto_SvcIsLegible(svc_updatename));
  EXPECT_TRUE(Proto_SvcIsLegible(svc_updatepl));
}

// The whole packet with its marker. The length is given explicitly, so zero bytes inside or at the
// end are kept.
std::string Payload() { return std::string(reinterpret_cast<char*>(net_message.data), static_cast<size_t>(net_message.cursize)); }

TEST(Protocol, ConnectionlessPackets) {
  testsupport::CoreInit();
  NET_Init();
  // Both ends are in this process: what one side sends waits in the other side's queue. Each
  // packet has to be fetched before it can be read, and fetching replaces the one before.
  netadr_t lb = NET_LoopbackAdr();

  Proto_SendGetChallenge(NS_CLIENT, lb);
  ASSERT_TRUE(NET_GetPacket(NS_SERVER));
  std::string line;
  ASSERT_TRUE(Proto_ReadServerOOB(&line));
  EXPECT_EQ(line, "getchallenge");

  Proto_SendConnect(NS_CLIENT, lb, PROTOCOL_VERSION, 555, -1234, "\\name\\bob");
  ASSERT_TRUE(NET_GetPacket(NS_SERVER));
  ASSERT_TRUE(Proto_ReadServerOOB(&line));
  connect_request_t req;
  ASSERT_TRUE(Proto_ParseConnect(line.c_str(), &req));
  EXPECT_EQ(req.protocol, 28);
  EXPECT_EQ(req.vport, 555);
  EXPECT_EQ(req.challenge, -1234);
  EXPECT_EQ(req.userinfo, "\\name\\bob");
  // Too few fields: the version alone is refused.
  EXPECT_FALSE(Proto_ParseConnect("connect 28", &req));

  // Senders that take an extra value are wrapped in lambdas without captures, which convert to the
  // plain function pointer. The marker is a separate literal because a hex escape runs on through
  // following hex digits and would swallow the "c9" of "c98765". The length 6 keeps the closing
  // zero of the two ping bytes.
  struct {
    void (*send)(netsrc_t, const netadr_t&);
    std::string wire;
    int command;
  } replies[] = {
      {[](netsrc_t s, const netadr_t& a) { Proto_SendChallenge(s, a, 98765); }, "\xff\xff\xff\xff" "c98765", 'c'},
      {Proto_SendAccept, std::string("\xff\xff\xff\xff" "j"), 'j'},
      {Proto_SendAck, std::string("\xff\xff\xff\xff" "l\0", 6), 'l'},
      {Proto_SendPingByte, std::string("\xff\xff\xff\xff" "k\0", 6), 'k'},
      {[](netsrc_t s, const netadr_t& a) { Proto_SendPrint(s, a, "\nbanned.\n"); }, "\xff\xff\xff\xff" "n\nbanned.\n",
       'n'},
  };
  for (const auto& r : replies) {
    r.send(NS_SERVER, lb);
    ASSERT_TRUE(NET_GetPacket(NS_CLIENT));
    EXPECT_EQ(Payload(), r.wire);
    oob_msg_t m;
    ASSERT_TRUE(Proto_ReadClientOOB(&m));
    EXPECT_EQ(m.command, r.command);
  }
  Proto_SendChallenge(NS_SERVER, lb, 42);
  ASSERT_TRUE(NET_GetPacket(NS_CLIENT));
  oob_msg_t m;
  ASSERT_TRUE(Proto_ReadClientOOB(&m));
  EXPECT_EQ(m.text, "42");

  Proto_SendClientCommand(NS_SERVER, lb, "connect 1.2.3.4", "id7");
  ASSERT_TRUE(NET_GetPacket(NS_CLIENT));
  ASSERT_TRUE(Proto_ReadClientOOB(&m));
  EXPECT_EQ(m.command, 'B');
  EXPECT_EQ(m.text, "connect 1.2.3.4");
  EXPECT_EQ(m.text2, "id7");

  // The frag log request, with and without the sequence held.
  Proto_SendLogRequest(NS_CLIENT, lb, -1);
  ASSERT_TRUE(NET_GetPacket(NS_SERVER));
  EXPECT_EQ(Payload(), "\xff\xff\xff\xff" "log");
  Proto_SendLogRequest(NS_CLIENT, lb, 12);
  ASSERT_TRUE(NET_GetPacket(NS_SERVER));
  ASSERT_TRUE(Proto_ReadServerOOB(&line));
  EXPECT_EQ(line, "log 12");

  // The end-of-demo block: marker, the byte 2, "EndOfDemo".
  Wire end;
  // 15 bytes: four of marker, the command byte, nine letters and the closing zero.
  Proto_WriteEndOfDemo(&end.sb);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(end.data), static_cast<size_t>(end.sb.cursize)),
            std::string("\xff\xff\xff\xff\x02" "EndOfDemo\0", 15));
  // This points net_message at the local buffer, so it has to be put back before another packet is
  // fetched.
  end.Read();
  ASSERT_TRUE(Proto_ReadClientOOB(&m));
  EXPECT_EQ(m.command, S2C_ENDOFDEMO);
  NET_Init();  // net_message back on its own buffer

  // A channel packet is not connectionless.
  const uint8_t chan[8] = {1, 0, 0, 0, 0, 0, 0, 0};
  NET_SendPacket(NS_SERVER, 8, chan, lb);
  ASSERT_TRUE(NET_GetPacket(NS_CLIENT));
  EXPECT_FALSE(Proto_IsConnectionless());
  EXPECT_FALSE(Proto_ReadClientOOB(&m));
}

TEST(Protocol, FrontEndCommandsNeedTheLocalHostAndItsId) {
  netadr_t local, remote, loop = NET_LoopbackAdr();
  ASSERT_TRUE(NET_StringToAdr("127.0.0.1:27001", &local));
  ASSERT_TRUE(NET_StringToAdr("10.1.2.3:27001", &remote));
  using v = client_command_check_t;
  // An empty localid refuses even an id that equals it, so two empty strings don't count as a
  // match. The in-process loopback address isn't taken for the local host either, although the ids
  // agree.
  struct {
    const netadr_t* from;
    const char* id;
    const char* localid;
    v verdict;
  } cases[] = {
      {&local, "abc", "abc", v::accept},
      {&local, "abc", "", v::no_localid},   // even the first packet needs an id
      {&local, "", "", v::no_localid},
      {&local, "abd", "abc", v::wrong_localid},
      {&local, "", "abc", v::wrong_localid},
      {&remote, "abc", "abc", v::remote_host},
      {&loop, "abc", "abc", v::remote_host},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Proto_CheckClientCommand(*c.from, c.id, c.localid), c.verdict) << c.id << "/" << c.localid;
}

TEST(Protocol, XnHandshake) {
  Wire w;
  Proto_XnWriteConnectRequest(&w.sb);
  // The header is four bytes, high byte first: 0x80 marks a control packet and 0x0C is the length
  // of the whole packet. After it come the command, the name with its closing zero, and the
  // version: 4 + 1 + 6 + 1 = 12.
  const uint8_t request[] = {0x80, 0, 0, 0x0C, 0x01, 'V', 'O', 'R', 'N', 'A', 0, 3};
  ASSERT_EQ(w.sb.cursize, 12);
  EXPECT_EQ(std::memcmp(w.data, request, 12), 0);
  w.Read();
  xn_control_t c;
  ASSERT_TRUE(Proto_XnReadControl(&c));
  EXPECT_EQ(c.command, XN_CCREQ_CONNECT);
  EXPECT_EQ(c.text, "VORNA");
  EXPECT_EQ(c.version, 3);

  Wire a;
  Proto_XnWriteAccept(&a.sb, 26001);
  a.Read();
  ASSERT_TRUE(Proto_XnReadControl(&c));
  EXPECT_EQ(c.command, XN_CCREP_ACCEPT);
  EXPECT_EQ(c.port, 26001);

  Wire r;
  Proto_XnWriteReject(&r.sb, "Server is full.");
  r.Read();
  ASSERT_TRUE(Proto_XnReadControl(&c));
  EXPECT_EQ(c.command, XN_CCREP_REJECT);
  EXPECT_EQ(c.text, "Server is full.");

  // A length that lies, or no control bit: not a control packet.
  r.data[3] ^= 1;
  r.Read();
  EXPECT_FALSE(Proto_XnReadControl(&c));
  // Clears the control bit and leaves the rest of the accept packet as it was, so the bit alone
  // decides here.
  a.data[0] = 0;
  a.Read();
  EXPECT_FALSE(Proto_XnReadControl(&c));
}

}  // namespace
