// Entity deltas, packet-entity lists over a scripted run of frames, player
// states in both forms, and projectiles.
#include "net/delta.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/host.h"
#include "net/protocol.h"
#include "tests/net/wire.h"
#include "tests/support/testsupport.h"

using testsupport::Prints;

namespace {

// Shared by the writer and the reader as the starting state of an entity that the reference frame
// lacks. RunFrames fills it; the other list tests assert nothing that depends on its contents, so
// they may run before or after it.
entity_state_t baselines[MAX_EDICTS];
// Lookup callback given to both SV_EmitPacketEntities and Delta_ParsePacketEntities, so that the
// two sides start from the same state. It does no range check: n must be below MAX_EDICTS. The
// context pointer is ignored, and the tests pass nullptr for it.
const entity_state_t* Baseline(int n, void*) { return &baselines[n]; }

// All but the number keeps its default value, so two states made with the same number compare
// equal until a test changes one of them.
entity_state_t State(int number) {
  entity_state_t s;
  s.number = number;
  return s;
}

// Changes one field at a time and checks the exact bytes, then reads them back. Entity 300 (0x12C)
// needs the ninth number bit, so the header's high byte carries part of the number beside the
// flags.
TEST(EntityDelta, EveryBitAndItsField) {
  testsupport::CoreInit();
  struct {
    const char* what;
    void (*change)(entity_state_t*);
    // The full set of bits expected, without the number. U_MOREBITS belongs to it wherever a
    // field's own bit lies in the low byte, since that byte is sent just in that case.
    int bits;
    std::vector<uint8_t> fields;
  } cases[] = {
      {"origin x", [](entity_state_t* s) { s->origin[0] = 0x1234; }, U_ORIGIN1, {0x34, 0x12}},
      {"origin y", [](entity_state_t* s) { s->origin[1] = -8; }, U_ORIGIN2, {0xF8, 0xFF}},
      {"origin z", [](entity_state_t* s) { s->origin[2] = 1; }, U_ORIGIN3, {1, 0}},
      {"angle 0", [](entity_state_t* s) { s->angles[0] = 7; }, U_ANGLE1 | U_MOREBITS, {7}},
      {"angle 1", [](entity_state_t* s) { s->angles[1] = 8; }, U_ANGLE2, {8}},
      {"angle 2", [](entity_state_t* s) { s->angles[2] = 9; }, U_ANGLE3 | U_MOREBITS, {9}},
      {"model", [](entity_state_t* s) { s->modelindex = 3; }, U_MODEL | U_MOREBITS, {3}},
      {"frame", [](entity_state_t* s) { s->frame = 4; }, U_FRAME, {4}},
      {"colormap", [](entity_state_t* s) { s->colormap = 5; }, U_COLORMAP | U_MOREBITS, {5}},
      {"skin", [](entity_state_t* s) { s->skinnum = 6; }, U_SKIN | U_MOREBITS, {6}},
      {"effects", [](entity_state_t* s) { s->effects = 0x40; }, U_EFFECTS | U_MOREBITS, {0x40}},
      // Field order: model, frame, colormap, skin, effects, x, a0, y, a1, z, a2.
      {"all",
       [](entity_state_t* s) {
         s->modelindex = 1; s->frame = 2; s->colormap = 3; s->skinnum = 4; s->effects = 5;
         s->origin[0] = 6; s->angles[0] = 7; s->origin[1] = 8; s->angles[1] = 9; s->origin[2] = 10; s->angles[2] = 11;
       },
       0xBE3F,
       {1, 2, 3, 4, 5, 6, 0, 7, 8, 0, 9, 10, 0, 11}},
  };
  for (const auto& c : cases) {
    entity_state_t from = State(300), to = State(300);
    c.change(&to);
    Wire w;
    SV_WriteDelta(&from, &to, &w.sb, false);
    std::vector<uint8_t> expect;
    // The number takes the low 9 bits and the high flags the 7 above. For "all", 0xBE3F & 0xFE00
    // is 0xBE00, and with 0x12C that makes 0xBF2C: bytes 2C BF, then 3F as the more-bits byte,
    // then the 14 field bytes.
    int header = 300 | (c.bits & 0xFE00);
    expect.push_back(static_cast<uint8_t>(header));
    expect.push_back(static_cast<uint8_t>(header >> 8));
    if (c.bits & U_MOREBITS) expect.push_back(static_cast<uint8_t>(c.bits & 255));
    expect.insert(expect.end(), c.fields.begin(), c.fields.end());
    EXPECT_EQ(w.Bytes(), expect) << c.what;

    w.Read();
    entity_state_t got;
    // The caller reads the header and hands it over. The mask undoes the sign extension of a
    // short: with U_MOREBITS set, as in 0xBF2C, the value would otherwise be negative.
    CL_ParseDelta(&from, &got, MSG_ReadShort() & 0xFFFF);
    EXPECT_FALSE(msg_badread) << c.what;
    EXPECT_EQ(MSG_GetReadCount(), w.sb.cursize) << c.what;
    // The reader leaves the received bits in flags, and the comparison includes flags, so the
    // expected state needs them too.
    to.flags = c.bits;
    EXPECT_TRUE(got == to) << c.what;
  }
}

TEST(EntityDelta, UnchangedForcedAndStateFlag) {
  testsupport::CoreInit();
  entity_state_t a = State(10), b = State(10);
  Wire w;
  SV_WriteDelta(&a, &b, &w.sb, false);
  EXPECT_EQ(w.sb.cursize, 0);  // unchanged costs nothing
  SV_WriteDelta(&a, &b, &w.sb, true);
  EXPECT_EQ(w.Bytes(), (std::vector<uint8_t>{10, 0}));  // a new entity equal to its baseline: bare header

  // The state flag alone: a bare header, and the reader stores flags 0.
  Wire f;
  // U_STATEFLAG lies in the low byte, which a bare header has no room for. It still makes the
  // writer send something, although force is false and no field differs.
  b.flags = U_STATEFLAG;
  SV_WriteDelta(&a, &b, &f.sb, false);
  EXPECT_EQ(f.Bytes(), (std::vector<uint8_t>{10, 0}));
  f.Read();
  entity_state_t got;
  CL_ParseDelta(&a, &got, MSG_ReadShort() & 0xFFFF);
  EXPECT_EQ(got.flags, 0);

  // With a low-bit change the more-bits byte carries it through.
  Wire g;
  // b still has U_STATEFLAG set from above. U_SKIN is a low-byte bit too, so it brings in the
  // more-bits byte and the state flag travels with it.
  b.skinnum = 2;
  SV_WriteDelta(&a, &b, &g.sb, false);
  g.Read();
  CL_ParseDelta(&a, &got, MSG_ReadShort() & 0xFFFF);
  EXPECT_EQ(got.flags, U_MOREBITS | U_SKIN | U_STATEFLAG);
  EXPECT_EQ(got.skinnum, 2);
}

// A header has 9 bits for the number. Zero is refused because a zero header ends a list, and 512
// (0x200) would spill into the lowest flag bit.
TEST(EntityDelta, NumbersOutOfRangeAreErrors) {
  testsupport::CoreInit();
  entity_state_t a = State(0), b = State(0);
  b.frame = 1;
  Wire w;
  EXPECT_THROW(SV_WriteDelta(&a, &b, &w.sb, false), host_abort_t);
  EXPECT_NE(Prints().find("Unset entity number"), std::string::npos);
  b.number = 512;
  EXPECT_THROW(SV_WriteDelta(&a, &b, &w.sb, true), host_abort_t);
  EXPECT_NE(Prints().find("Entity number >= 512"), std::string::npos);
}

// --- packet-entity lists ---

// A server that keeps its sent frames and a client that keeps what it
// decoded, both indexed by sequence modulo 64.
struct Session {
  // What the server sent, which it encodes later deltas against. The client's own results are kept
  // apart in got, so a decoding error is carried into later frames and shows there.
  packet_entities_t sent[UPDATE_BACKUP];
  packet_entities_t got[UPDATE_BACKUP];
  // Set once a slot has been decoded and not cleared afterwards.
  bool got_valid[UPDATE_BACKUP] = {};
};

// Makes the next frame from prev: about one entity in ten goes, two in ten stay as they are, the
// rest change one field, and up to five are added. The result is built in a local vector first and
// then copied to out.
void RandomFrame(std::mt19937& rng, const packet_entities_t& prev, int max, packet_entities_t* out) {
  std::vector<entity_state_t> ents;
  for (int i = 0; i < prev.num_entities; ++i) {
    entity_state_t s = prev.entities[i];
    int r = static_cast<int>(rng() % 10);
    if (r == 0) continue;  // removed
    if (r < 4) s.origin[rng() % 3] = static_cast<int16_t>(rng());
    if (r == 4) s.frame = static_cast<uint8_t>(rng());
    if (r == 5) s.modelindex = static_cast<uint8_t>(rng());
    if (r == 6) s.angles[rng() % 3] = static_cast<uint8_t>(rng());
    if (r == 7) s.effects = static_cast<uint8_t>(rng());
    ents.push_back(s);
  }
  // Additions: numbers not yet present, some equal to their baseline.
  int adds = static_cast<int>(rng() % 6);
  for (int a = 0; a < adds && static_cast<int>(ents.size()) < max; ++a) {
    // Gives 1 to 511, leaving out 0, which is no valid entity number.
    int n = 1 + static_cast<int>(rng() % 511);
    bool present = false;
    // A number may occur once in a list. An entity dropped just above is no longer in ents, so it
    // can come back here in the same frame, reset to its baseline; against the reference that is a
    // change and not an addition.
    for (const auto& e : ents) present |= e.number == n;
    if (present) continue;
    entity_state_t s = baselines[n];
    // Those left equal to their baseline test the forced bare header: without it the client would
    // not learn that the entity exists.
    if (rng() % 2) s.skinnum = static_cast<uint8_t>(rng());
    ents.push_back(s);
  }
  // Additions were appended in random order; sorting restores the ascending numbers that the lists
  // in these tests keep.
  std::sort(ents.begin(), ents.end(), [](const entity_state_t& x, const entity_state_t& y) { return x.number < y.number; });
  out->num_entities = static_cast<int>(ents.size());
  for (size_t i = 0; i < ents.size(); ++i) out->entities[i] = ents[i];
}

// Compares position by position, so order counts as well as content. It works on copies, and
// clearing the flags leaves the stored frames alone.
bool SameList(const packet_entities_t& a, const packet_entities_t& b) {
  if (a.num_entities != b.num_entities) return false;
  for (int i = 0; i < a.num_entities; ++i) {
    entity_state_t x = a.entities[i], y = b.entities[i];
    x.flags = y.flags = 0;  // the client keeps the delta bits that produced its state
    if (!(x == y)) return false;
  }
  return true;
}

// Plays server and client over one random script: build a frame, encode it against an older one,
// pick the reference as a client would, decode, and compare with what was sent. The fixed seed
// makes a failure repeatable.
void RunFrames(int max, int frames) {
  testsupport::CoreInit();
  std::mt19937 rng(1234 + max);
  // The baselines differ from a zero state, e.g. entity 10 has model 3 and x 80, so a side that
  // started a new entity from zeros would be caught.
  for (int n = 0; n < MAX_EDICTS; ++n) {
    baselines[n] = State(n);
    baselines[n].modelindex = static_cast<uint8_t>(n % 7);
    baselines[n].origin[0] = static_cast<int16_t>(n * 8);
  }
  // Static, so it outlives the call and a second run finds old frames in it. They are not used: a
  // reference lies between 1 and seq - 1, and this run has already rewritten those slots.
  static Session s;
  packet_entities_t current;
  int deltas = 0, old_refs = 0;
  for (int seq = 1; seq <= frames; ++seq) {
    packet_entities_t next;
    RandomFrame(rng, current, max, &next);
    current = next;
    s.sent[seq & UPDATE_MASK] = current;

    // Reference: usually a recent frame, sometimes one up to 40 frames old,
    // sometimes none (a full update).
    int back = static_cast<int>(rng() % 8) == 0 ? 20 + static_cast<int>(rng() % 21) : 1 + static_cast<int>(rng() % 3);
    // At most 40 frames back, below the 64 slots, so the slot still holds that frame and is not
    // the one being written now.
    int ref = seq - back;
    // Besides the first frames, which have nothing to refer to, about one in 16 is sent in full.
    bool delta = ref >= 1 && rng() % 16 != 0 && s.got_valid[ref & UPDATE_MASK];
    Wire w;
    // Just the low byte of the reference goes on the wire: frame 300 is sent as 44.
    SV_EmitPacketEntities(delta ? &s.sent[ref & UPDATE_MASK] : nullptr, ref & 255, &current, &w.sb, Baseline,
                          nullptr);
    w.Read();
    int id = MSG_ReadByte();
    ASSERT_EQ(id, delta ? svc_deltapacketentities : svc_packetentities);
    const packet_entities_t* from = nullptr;
    if (delta) {
      // The from byte follows the id in a delta alone and must be read before the list. The query
      // restores the full sequence from it: for reference 300, the byte 44 agrees with 300 in the
      // low 6 bits, so 300 comes back.
      pe_reference_query_t q{MSG_ReadByte(), seq, seq + 1, ref, seq - 1, false};
      int r = Delta_ReferenceSequence(q);
      ASSERT_EQ(r, ref);
      from = &s.got[r & UPDATE_MASK];
      ++deltas;
      if (back >= 20) ++old_refs;
    }
    packet_entities_t& out = s.got[seq & UPDATE_MASK];
    ASSERT_EQ(Delta_ParsePacketEntities(from, !delta, max, Baseline, nullptr, &out), pe_result_t::ok) << seq;
    ASSERT_FALSE(msg_badread);
    // The decoder must stop right after the terminating zero header, or whatever followed in the
    // packet would be misread.
    ASSERT_EQ(MSG_GetReadCount(), w.sb.cursize) << seq;
    ASSERT_TRUE(SameList(out, current)) << "frame " << seq;
    s.got_valid[seq & UPDATE_MASK] = true;
  }
  // These guard the script itself: a change to the random choices that left few deltas or few old
  // references would make the checks above prove little.
  EXPECT_GT(deltas, frames / 2);
  EXPECT_GT(old_refs, 10);
}

// Both runs go past sequence 255, so the from byte wraps round.
TEST(PacketEntities, ScriptedFramesDecodeToTheSentLists) { RunFrames(MAX_PACKET_ENTITIES, 600); }
TEST(PacketEntities, MultiViewFramesOfUpTo300) { RunFrames(MAX_MVD_PACKET_ENTITIES, 300); }

TEST(PacketEntities, CostsOfUnchangedAndRemovedEntities) {
  testsupport::CoreInit();
  packet_entities_t a, b;
  a.num_entities = 2;
  a.entities[0] = State(3);
  a.entities[1] = State(9);
  b.num_entities = 1;
  b.entities[0] = State(3);
  Wire w;
  // Entity 9 goes out as header 0x4009, the removal bit 0x4000 with the number, low byte first.
  SV_EmitPacketEntities(&a, 5, &b, &w.sb, Baseline, nullptr);
  // id, from byte, the removal of 9 (two bytes), the terminating 0; 3 costs nothing.
  EXPECT_EQ(w.Bytes(), (std::vector<uint8_t>{svc_deltapacketentities, 5, 9, 0x40, 0, 0}));
}

TEST(PacketEntities, InconsistentListsAndBadInput) {
  testsupport::CoreInit();
  // Puts raw bytes into net_message and parses them as a list. The buffer is static because
  // net_message still points into it after the return, when a test asks for the read count.
  auto parse = [](const std::vector<uint8_t>& bytes, const packet_entities_t* ref, bool full, int max = 64) {
    static uint8_t data[MAX_BIG_MSGLEN];
    std::memcpy(data, bytes.data(), bytes.size());
    SZ_Init(&net_message, data, sizeof data);
    net_message.cursize = static_cast<int>(bytes.size());
    MSG_BeginReading();
    static packet_entities_t out;
    return Delta_ParsePacketEntities(ref, full, max, Baseline, nullptr, &out);
  };
  packet_entities_t ref;
  ref.num_entities = 1;
  ref.entities[0] = State(4);

  // Removing an entity the reference does not hold is ignored.
  EXPECT_EQ(parse({7, 0x40, 0, 0}, &ref, false), pe_result_t::ok);
  // On a full update a removal flushes the rest of the list.
  EXPECT_EQ(parse({7, 0x40, 8, 0, 0, 0}, nullptr, true), pe_result_t::flushed);
  // All six bytes are consumed although the list is thrown away, so reading can go on behind it.
  EXPECT_EQ(MSG_GetReadCount(), 6);
  EXPECT_NE(Prints().find("WARNING: U_REMOVE on full update\n"), std::string::npos);

  // A list that ends early, or runs past the limit, is an error.
  EXPECT_THROW(parse({7, 0}, &ref, false), host_abort_t);
  // The two bytes are a bare header for 7 with no terminator, so the next header read runs off the
  // end.
  EXPECT_NE(Prints().find("msg_badread in packetentities"), std::string::npos);
  std::vector<uint8_t> many;
  // 65 bare headers, one more than the default limit of 64. They start at 1 because a zero header
  // would end the list.
  for (int n = 1; n <= 65; ++n) {
    many.push_back(static_cast<uint8_t>(n));
    many.push_back(0);
  }
  many.push_back(0);
  many.push_back(0);
  EXPECT_THROW(parse(many, nullptr, true), host_abort_t);
  EXPECT_NE(Prints().find("CL_ParsePacketEntities: newindex == MAX_PACKET_ENTITIES"), std::string::npos);
  // Copies of unchanged reference entries count against the limit too.
  packet_entities_t full64;
  // The message names just entity 200, which comes after all 64 reference entries. Those are
  // carried over first and fill the list, so 200 would be the 65th.
  full64.num_entities = 64;
  for (int i = 0; i < 64; ++i) full64.entities[i] = State(i + 1);
  EXPECT_THROW(parse({200, 0, 0, 0}, &full64, false), host_abort_t);
  // Entity numbers are 9 bits: every header stays inside the baselines.
  EXPECT_EQ(parse({0xFF, 0x81, U_MODEL, 9, 0, 0}, nullptr, true), pe_result_t::ok);
}

TEST(PacketEntities, ReferenceSequenceRules) {
  testsupport::CoreInit();
  struct {
    pe_reference_query_t q;
    // The sequence to decode against, -1 when there is no usable reference, or -2 when the list
    // may be read but just to skip it. Age counts from the third field: 121 - 59 = 62 is still
    // held, 121 - 58 = 63 is too old.
    int expect;
  } cases[] = {
      {{100 & 255, 100, 101, 100, 0, false}, 100},
      {{37, 100, 101, 37 + 64, 0, false}, 101},      // only the low 6 bits are compared
      {{5, 100, 101, 6, 0, false}, -1},              // from mismatch
      {{5, 100, 101, -1, 0, false}, -1},             // nothing asked for
      {{100 & 255, 100, 163, 100, 0, false}, -1},    // the client is 63 ahead of the frame
      {{30, 100, 101, 30 + 64, 0, false}, 94},       // 94: 7 behind, fine
      {{59, 120, 121, 59, 0, false}, 59},            // 62 behind: still held
      {{58, 120, 121, 58, 0, false}, -2},            // 63 behind: flushed only
      {{0, 100, 101, 0, 99, true}, 99},              // multi-view: the previous frame, no byte check
      {{0, 100, 101, 0, 30, true}, -2},              // too old: flushed only
  };
  for (const auto& c : cases) EXPECT_EQ(Delta_ReferenceSequence(c.q), c.expect) << c.q.requested_delta;
}

// --- player states ---

TEST(PlayerState, RoundTripAndDecoding) {
  testsupport::CoreInit();
  playerinfo_msg_t p;
  p.slot = 7;
  // The flags announce which fields follow. The second velocity component and the model are left
  // out, and the movement code is shifted in above the other flags.
  p.flags = PF_MSEC | PF_COMMAND | PF_VELOCITY1 | PF_VELOCITY3 | PF_SKINNUM | PF_EFFECTS | PF_WEAPONFRAME | PF_GIB |
            (Delta_PmTypeCode(0, true) << PF_PMC_SHIFT) | PF_ONGROUND;
  p.origin[0] = 10.5f;
  p.origin[1] = -20;
  p.origin[2] = 24.125f;
  p.frame = 5;
  p.msec = 300;  // clamped to 255 on the wire
  // Exactly 1920 steps of 360/65536 degrees, but 7.5 steps of 360/256, so a one-byte angle could
  // not hold it.
  p.command.angles[0] = 10.546875f;
  p.command.angles[1] = -90;
  p.command.sidemove = -200;
  p.velocity[0] = 320;
  p.velocity[2] = -1000;
  p.skinnum = 2;
  p.effects = 0x80;
  p.weaponframe = 6;
  Wire w;
  Delta_WritePlayerInfo(&w.sb, &p);
  w.Read();
  playerinfo_msg_t q;
  Delta_ReadPlayerInfo(&q, PROTOCOL_VERSION);
  EXPECT_FALSE(msg_badread);
  EXPECT_EQ(MSG_GetReadCount(), w.sb.cursize);
  EXPECT_EQ(q.msec, 255);
  EXPECT_EQ(q.flags, p.flags);
  EXPECT_FLOAT_EQ(q.origin[2], 24.125f);
  EXPECT_EQ(q.command.sidemove, -200);
  EXPECT_EQ(q.velocity[2], -1000);
  EXPECT_EQ(q.weaponframe, 6);

  player_state_t st;
  Delta_DecodePlayerState(&q, 50.0, 11, {TX_EXT_SUPPORTED, false}, &st);
  // The state is dated back by the msec of its command: 50 seconds less the 255 ms that survived
  // the clamp.
  EXPECT_DOUBLE_EQ(st.state_time, 50.0 - 0.255);
  EXPECT_EQ(st.modelindex, 11);  // no PF_MODEL: the standard player model
  EXPECT_FLOAT_EQ(st.viewangles[1], -90);
  EXPECT_FLOAT_EQ(st.velocity[0], 320);
  EXPECT_EQ(st.pm_type, 0);
  EXPECT_TRUE(st.jump_held);
  EXPECT_TRUE(st.onground);
  // Without the extensions the code and the on-ground bit are not used.
  Delta_DecodePlayerState(&q, 50.0, 11, {0, false}, &st);
  EXPECT_FALSE(st.jump_held);
  EXPECT_FALSE(st.onground);
}

// A usable code decides the type; otherwise it is derived: 1 for a spectator, 3 for PF_DEAD, else
// 0. Codes 3 and 5 also need TX_EXT_PM_TYPE_NEW.
TEST(PlayerState, MovementTypeCodes) {
  struct {
    int flags;  // besides the code
    int code;
    int ext;
    bool spectator;
    int pm_type;
  } cases[] = {
      {0, 0, TX_EXT_PM_TYPE, false, 0},
      {PF_DEAD, 0, TX_EXT_PM_TYPE, false, 3},
      {0, 2, TX_EXT_PM_TYPE, false, 1},
      {0, 3, TX_EXT_PM_TYPE | TX_EXT_PM_TYPE_NEW, false, 2},
      {0, 3, TX_EXT_PM_TYPE, false, 0},            // new types not announced: derived
      {0, 5, TX_EXT_PM_TYPE | TX_EXT_PM_TYPE_NEW, false, 5},
      {0, 7, TX_EXT_PM_TYPE | TX_EXT_PM_TYPE_NEW, true, 1},  // unusable code: spectator
      {PF_DEAD, 4, 0, false, 3},                   // no extension: dead
      {0, 4, 0, true, 1},
  };
  for (const auto& c : cases) {
    playerinfo_msg_t p;
    p.flags = c.flags | (c.code << PF_PMC_SHIFT);
    player_state_t st;
    Delta_DecodePlayerState(&p, 0, 0, {c.ext, c.spectator}, &st);
    EXPECT_EQ(st.pm_type, c.pm_type) << c.code << " " << c.ext;
  }
  // The opposite direction. Types 1 and 2 move up by one, to codes 2 and 3. Type 3, dead, gets
  // code 0 because PF_DEAD already tells it.
  EXPECT_EQ(Delta_PmTypeCode(0, false), 0);
  EXPECT_EQ(Delta_PmTypeCode(1, false), 2);
  EXPECT_EQ(Delta_PmTypeCode(2, false), 3);
  EXPECT_EQ(Delta_PmTypeCode(3, false), 0);
  EXPECT_EQ(Delta_PmTypeCode(6, false), 6);
}

TEST(PlayerState, BadSlotIsAnError) {
  testsupport::CoreInit();
  // The slot is the first byte: 32 is too high, and the empty message has none to read. Both must
  // end in the same error rather than reach a player's entry.
  for (std::vector<uint8_t> bytes : {std::vector<uint8_t>{32, 0, 0}, std::vector<uint8_t>{}}) {
    Wire w;
    SZ_Write(&w.sb, bytes.data(), static_cast<int>(bytes.size()));
    w.Read();
    playerinfo_msg_t p;
    EXPECT_THROW(Delta_ReadPlayerInfo(&p, PROTOCOL_VERSION), host_abort_t);
  }
  EXPECT_NE(Prints().find("CL_ParsePlayerState: bad num"), std::string::npos);
}

TEST(PlayerState, MultiViewForm) {
  testsupport::CoreInit();
  mvd_playerinfo_t m;
  m.slot = 3;
  // Shifting a DF_ bit by one selects the second component, so y and yaw are sent while the others
  // must come from the previous state.
  m.flags = (DF_ORIGIN << 1) | (DF_ANGLES << 1) | DF_MODEL | DF_DEAD | DF_WEAPONFRAME;
  m.frame = 50;
  m.origin[1] = -64.5f;
  m.angles[1] = 135;
  m.modelindex = 4;
  m.weaponframe = 2;
  Wire w;
  Delta_WriteMvdPlayerInfo(&w.sb, &m);
  w.Read();
  mvd_playerinfo_t r;
  Delta_ReadMvdPlayerInfo(&r);
  EXPECT_EQ(MSG_GetReadCount(), w.sb.cursize);
  EXPECT_EQ(r.flags, m.flags);

  player_state_t prev;
  prev.origin[0] = 100;
  prev.origin[1] = 5;
  prev.command.angles[0] = 30;
  prev.command.msec = 9;
  prev.skinnum = 1;
  player_state_t st;
  // Starts from prev and overwrites what the flags name. The view angles continue from prev's
  // command angles, while its msec of 9 is not carried over.
  Delta_ApplyMvdPlayerInfo(&r, &prev, 77.0, &st);
  EXPECT_FLOAT_EQ(st.origin[0], 100);  // kept from the previous frame
  EXPECT_FLOAT_EQ(st.origin[1], -64.5f);
  EXPECT_FLOAT_EQ(st.viewangles[0], 30);
  EXPECT_FLOAT_EQ(st.viewangles[1], 135);
  EXPECT_EQ(st.command.msec, 0);
  EXPECT_EQ(st.skinnum, 1);
  EXPECT_EQ(st.modelindex, 4);
  // The DF_ flags are translated to their PF_ counterparts; the origin and angle bits have none
  // and drop out.
  EXPECT_EQ(st.flags, PF_MODEL | PF_DEAD | PF_WEAPONFRAME);
  EXPECT_DOUBLE_EQ(st.state_time, 77.0);
  // Without a recent previous frame the state starts from zero.
  Delta_ApplyMvdPlayerInfo(&r, nullptr, 77.0, &st);
  EXPECT_FLOAT_EQ(st.origin[0], 0);
}

TEST(Projectiles, PackAndUnpack) {
  struct {
    vec3_t origin, angles;
    // What the six bytes give back. An odd coordinate moves up to the next even one: 101 becomes
    // 102 and -201 becomes -200. Angles come back from 0 upwards in whole degrees: -22.5 is 337.5,
    // cut to 337, and yaw 359 falls on step 255 of 256, 358.59, cut to 358.
    vec3_t origin_back, angles_back;
  } cases[] = {
      {{100, -200, 50}, {45, 90, 0}, {100, -200, 50}, {45, 90, 0}},
      {{101, -201, 51}, {0, 0, 0}, {102, -200, 52}, {0, 0, 0}},          // 2-unit steps
      {{4000, -4000, 0}, {-22.5f, 359, 0}, {4000, -4000, 0}, {337, 358, 0}},  // whole degrees
  };
  for (const auto& c : cases) {
    uint8_t b[6];
    Delta_PackProjectile(c.origin, c.angles, b);
    projectile_t p;
    Delta_UnpackProjectile(b, &p);
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(p.origin[i], c.origin_back[i]) << i;
    // Pitch and yaw are compared, roll is not.
    EXPECT_FLOAT_EQ(p.angles[0], c.angles_back[0]);
    EXPECT_FLOAT_EQ(p.angles[1], c.angles_back[1]);
  }
}

}  // namespace
