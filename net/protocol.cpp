// The protocol catalogue and the generic message record's codecs.
//
// Layout codes, one per field in wire order: b byte, c char, h short,
// H unsigned short, l long, f float, s string, C coord, A angle, W angle16. A message's
// trailing part that is not a fixed run of fields (name lists, raw bytes,
// entity deltas, player states) is its "tail", handled by kind.
#include "net/protocol.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/checksum.h"
#include "core/cmd.h"
#include "net/netchan.h"

namespace {

// Turns messages between three forms: wire bytes, the proto_msg_t record and a line of text.
// SvcLayout and ClcLayout pick a string of layout codes and a tail kind, and the readers, the
// writers, the describer and the text parser work from that same pair, so a layout changed there
// changes for all of them. Numbers land in num and strings in str, both in wire order. Reading
// moves the shared net_message cursor, and msg_badread, once set, makes the message bad. The later
// functions build and read connectionless packets and the xn handshake.
struct svc_entry_t {
  const char* name;
  const char* fields;  // null: illegible for a Kestrel client
};

// Indexed by id 0..54; svc_proxavoice (83) is handled apart.
constexpr svc_entry_t svc_table[] = {
    {"svc_bad", nullptr},
    {"svc_nop", ""},
    {"svc_disconnect", ""},
    {"svc_updatestat", "bb"},
    {"svc_version", nullptr},
    {"svc_setview", nullptr},
    {"svc_sound", ""},  // header-driven, see SoundFields
    {"svc_time", "f"},
    {"svc_print", "bs"},
    {"svc_stufftext", "s"},
    {"svc_setangle", "AAA"},
    {"svc_serverdata", ""},  // version-driven
    {"svc_lightstyle", "bs"},
    {"svc_updatename", nullptr},
    {"svc_updatefrags", "bh"},
    {"svc_clientdata", nullptr},
    {"svc_stopsound", "h"},
    {"svc_updatecolors", nullptr},
    {"svc_particle", "CCCcccbb"},
    {"svc_damage", "bbCCC"},
    {"svc_spawnstatic", "bbbbCACACA"},
    {"svc_spawnbinary", nullptr},
    {"svc_spawnbaseline", "hbbbbCACACA"},
    {"svc_temp_entity", "b"},  // kind-driven
    {"svc_setpause", "b"},
    {"svc_signonnum", nullptr},
    {"svc_centerprint", "s"},
    {"svc_killedmonster", ""},
    {"svc_foundsecret", ""},
    {"svc_spawnstaticsound", "CCCbbb"},
    {"svc_intermission", "CCCAAA"},
    {"svc_finale", "s"},
    {"svc_cdtrack", "b"},
    {"svc_sellscreen", ""},
    {"svc_smallkick", ""},
    {"svc_bigkick", ""},
    {"svc_updateping", "bh"},
    {"svc_updateentertime", "bf"},
    {"svc_updatestatlong", "bl"},
    {"svc_muzzleflash", "h"},
    {"svc_updateuserinfo", "bls"},
    {"svc_download", "hb"},
    {"svc_playerinfo", ""},
    {"svc_nails", "b"},
    {"svc_choke", "b"},
    {"svc_modellist", "b"},
    {"svc_soundlist", "b"},
    {"svc_packetentities", ""},
    {"svc_deltapacketentities", "b"},
    {"svc_maxspeed", "f"},
    {"svc_entgravity", "f"},
    {"svc_setinfo", "bss"},
    {"svc_serverinfo", "ss"},
    {"svc_updatepl", "bb"},
    {"svc_nails2", "b"},
};
// The position of an entry is its wire id, so an entry inserted or removed in the middle renumbers
// all that follow. With 55 entries the ids 0..54 pass the range checks.
constexpr int SVC_TABLE_SIZE = static_cast<int>(sizeof svc_table / sizeof svc_table[0]);

struct clc_entry_t {
  const char* name;
  const char* fields;
};
// Indexed by id 0..7. Id 2 has neither name nor layout: it reads as illegible, and its empty name
// makes Proto_Describe print it as "id2".
constexpr clc_entry_t clc_table[] = {
    {"clc_bad", nullptr}, {"clc_nop", ""},        {"", nullptr},          {"clc_move", "bb"},
    {"clc_stringcmd", "s"}, {"clc_delta", "b"}, {"clc_tmove", "CCC"}, {"clc_upload", "hb"},
};
constexpr int CLC_TABLE_SIZE = static_cast<int>(sizeof clc_table / sizeof clc_table[0]);

// A kind with no case in the switches of the readers and writers falls into their default, which
// neither reads nor writes the tail; the next message would then be read from the wrong place. A
// new kind therefore needs a case in both directions.
enum class tail_t { none, list, download, nails, nails2, deltas, player, voice, move, upload };

// The fields of a temporary entity after its kind byte; null for a bad kind.
const char* TempEntityFields(int kind) {
  // Three shapes: one coordinate triple, a byte before one triple, or a short before two triples.
  // The kind byte itself is not part of the result; SvcLayout puts the "b" for it in front.
  switch (kind) {
    case 0: case 1: case 3: case 4: case 7: case 8: case 10: case 11: case 13:
      return "CCC";
    case 2: case 12:
      return "bCCC";
    case 5: case 6: case 9:
      return "hCCCCCC";
    default:
      return nullptr;
  }
}

// The version is the first 'l', so the reader must have that number before it can ask for this
// layout. An mvd stream has a float where a normal one has a byte, and versions from
// PROTOCOL_MOVEVARS_VERSION on end with ten more floats.
std::string ServerdataFields(int version, bool mvd) {
  std::string f = "lls";
  f += mvd ? "f" : "b";
  f += "s";
  if (version >= PROTOCOL_MOVEVARS_VERSION) f += "ffffffffff";
  return f;
}

// The header word's flag bits say which optional bytes follow, volume before attenuation. With
// neither flag the layout is "HbCCC", with both it is "HbbbCCC".
std::string SoundFields(int header) {
  std::string f = "H";
  if (header & SND_VOLUME) f += "b";
  if (header & SND_ATTENUATION) f += "b";
  f += "bCCC";
  return f;
}

// A missing number counts as 0, so a record filled in only partly can still be laid out, written
// and described.
double NumAt(const proto_msg_t& m, size_t i) { return i < m.num.size() ? m.num[i] : 0; }

// The whole field layout of a message, given what decides it (its first
// field for serverdata, temp_entity and sound), and its tail.
bool SvcLayout(const proto_msg_t& m, const proto_context_t& ctx, std::string* fields, tail_t* tail) {
  *tail = tail_t::none;
  // False means that the length of the message cannot be known: an id outside the table, one
  // without a layout, or a temp entity of a bad kind. For serverdata, sound and temp_entity num[0]
  // must be filled in before the call, since the layout is derived from it.
  int id = m.id;
  if (id == svc_proxavoice) {
    *fields = "";
    *tail = tail_t::voice;
    return true;
  }
  if (id < 0 || id >= SVC_TABLE_SIZE || !svc_table[id].fields) return false;
  *fields = svc_table[id].fields;
  switch (id) {
    case svc_sound:
      *fields = SoundFields(static_cast<int>(NumAt(m, 0)));
      break;
    case svc_setangle:
      // An mvd stream has one more byte before the three angles.
      if (ctx.mvd) *fields = "bAAA";
      break;
    case svc_serverdata:
      *fields = ServerdataFields(m.num.empty() ? ctx.version : static_cast<int>(m.num[0]), ctx.mvd);
      break;
    case svc_temp_entity: {
      const char* rest = TempEntityFields(static_cast<int>(NumAt(m, 0)));
      if (!rest) return false;
      *fields = std::string("b") + rest;
      break;
    }
    // The page index exists from PROTOCOL_LISTPAGE_VERSION on. For older versions the "b" of the
    // table is replaced by an empty layout and the names start right after the id.
    case svc_modellist:
    case svc_soundlist:
      *fields = ctx.version >= PROTOCOL_LISTPAGE_VERSION ? "b" : "";
      *tail = tail_t::list;
      break;
    case svc_download: *tail = tail_t::download; break;
    case svc_nails: *tail = tail_t::nails; break;
    case svc_nails2: *tail = tail_t::nails2; break;
    case svc_playerinfo: *tail = tail_t::player; break;
    case svc_packetentities:
    case svc_deltapacketentities: *tail = tail_t::deltas; break;
    default: break;
  }
  return true;
}

// Client layouts depend on the id alone, so no context is needed and no field has to be read
// beforehand. Move and upload keep their fixed fields from the table and add a tail.
bool ClcLayout(const proto_msg_t& m, std::string* fields, tail_t* tail) {
  *tail = tail_t::none;
  if (m.id < 0 || m.id >= CLC_TABLE_SIZE || !clc_table[m.id].fields) return false;
  *fields = clc_table[m.id].fields;
  if (m.id == clc_move) *tail = tail_t::move;
  if (m.id == clc_upload) *tail = tail_t::upload;
  return true;
}

// --- field runs ---

void ReadField(char code, proto_msg_t* m) {
  switch (code) {
    case 'b': m->num.push_back(MSG_ReadByte()); break;
    case 'c': m->num.push_back(MSG_ReadChar()); break;
    case 'h': m->num.push_back(MSG_ReadShort()); break;
    // The mask undoes the sign: the bytes FF FF give 65535 here and -1 under 'h'. SoundFields
    // tests flag bits in this value, and the text form shows it as a positive number.
    case 'H': m->num.push_back(MSG_ReadShort() & 0xFFFF); break;
    case 'l': m->num.push_back(MSG_ReadLong()); break;
    case 'f': m->num.push_back(MSG_ReadFloat()); break;
    case 'C': m->num.push_back(MSG_ReadCoord()); break;
    case 'A': m->num.push_back(MSG_ReadAngle()); break;
    case 'W': m->num.push_back(MSG_ReadAngle16()); break;
    case 's': m->str.push_back(MSG_ReadString()); break;
    default: break;
  }
}

// Starts at field index `from`, so that fields already taken to decide the layout are not read
// twice. The loop stops after the first failed read, whose value has by then been stored; callers
// must look at msg_badread before they use the record.
void ReadFields(const std::string& fields, size_t from, proto_msg_t* m) {
  for (size_t i = from; i < fields.size() && !msg_badread; ++i) ReadField(fields[i], m);
}

// Converting a double outside the int range is undefined in C++, and text input can hold any
// number. NaN, the one value unequal to itself, becomes 0; 3e9 becomes 2147483647 and -3e9 becomes
// the lowest int.
int ToInt(double v) {
  if (!(v == v)) return 0;
  if (v > 2147483647.0) return 2147483647;
  if (v < -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(v);
}

// Numbers and strings are counted apart, since the record keeps them in two lists. For "bls" the
// byte is num[0], the long num[1] and the string str[0]. Missing entries go out as 0 or an empty
// string, so the message keeps its full shape.
void WriteFields(sizebuf_t* sb, const std::string& fields, const proto_msg_t& m) {
  size_t ni = 0, si = 0;
  for (char code : fields) {
    if (code == 's') {
      MSG_WriteString(sb, si < m.str.size() ? m.str[si].c_str() : "");
      ++si;
      continue;
    }
    double v = NumAt(m, ni++);
    switch (code) {
      case 'b': MSG_WriteByte(sb, ToInt(v)); break;
      case 'c': MSG_WriteChar(sb, ToInt(v)); break;
      case 'h':
      // Both codes put the same 16 bits on the wire; signed and unsigned differ only when read.
      case 'H': MSG_WriteShort(sb, ToInt(v)); break;
      case 'l': MSG_WriteLong(sb, ToInt(v)); break;
      case 'f': MSG_WriteFloat(sb, static_cast<float>(v)); break;
      case 'C': MSG_WriteCoord(sb, static_cast<float>(v)); break;
      case 'A': MSG_WriteAngle(sb, static_cast<float>(v)); break;
      case 'W': MSG_WriteAngle16(sb, static_cast<float>(v)); break;
      default: break;
    }
  }
}

// Appends to data. The length comes from the packet, so it is held against the bytes that remain
// before the resize: a false count can neither allocate memory nor read past the end. A refusal
// sets msg_badread, which Finish then reports, so callers may ignore the result.
bool ReadRaw(int length, proto_msg_t* m) {
  if (length < 0 || length > MSG_Remaining()) {
    msg_badread = true;
    return false;
  }
  size_t at = m->data.size();
  m->data.resize(at + static_cast<size_t>(length));
  return MSG_ReadData(m->data.data() + at, length);
}

void ReadDeltas(proto_msg_t* m) {
  static const entity_state_t null_state{};
  while (true) {
    // The cast removes the sign extension; without it a word with its top bit set would fill the
    // upper half of d.bits with ones. A zero word ends the list.
    int word = static_cast<uint16_t>(MSG_ReadShort());
    if (msg_badread || !word) return;
    proto_delta_t d;
    // A removal is the word alone: the entity number in the low bits, the flags above them, and no
    // fields after it.
    if (word & U_REMOVE) {
      d.bits = word & ~U_LOWBITS;
      d.state.number = word & U_LOWBITS;
    } else {
      // Decoded against an empty state, so the record shows what this packet says about the entity
      // and not its full state in the game. The bits are then taken from state.flags.
      CL_ParseDelta(&null_state, &d.state, word);
      d.bits = d.state.flags;
    }
    m->deltas.push_back(d);
  }
}

// Relies on msg_badread staying set after a failed read anywhere in the message, so one test at
// the end covers the whole tail.
proto_status_t Finish() { return msg_badread ? proto_status_t::bad : proto_status_t::ok; }

// The checksummed span of a clc_move starts after the checksum byte.
void ReadMoveTail(proto_msg_t* m, const proto_context_t& ctx, int checksum_pos) {
  // The commands form a chain: the first is a delta from an empty command, each later one from the
  // command before it. They must be decoded in this order, the same in which Proto_WriteMove
  // encodes them.
  static const usercmd_t nullcmd{};
  MSG_ReadDeltaUsercmd(&nullcmd, &m->cmds[0], ctx.version);
  MSG_ReadDeltaUsercmd(&m->cmds[0], &m->cmds[1], ctx.version);
  MSG_ReadDeltaUsercmd(&m->cmds[1], &m->cmds[2], ctx.version);
  if (msg_badread) return;
  // With the id at offset 0 the checksum is at 1 and the span runs from 2, the loss byte, to the
  // cursor, which now stands after the third command. Reading anything more before this point
  // would lengthen the span and change the result.
  int start = checksum_pos + 1;
  int crc = COM_BlockSequenceCRCByte(net_message.data + start, msg_readcount - start, ctx.sequence);
  m->checksum_ok = !m->num.empty() && crc == static_cast<int>(m->num[0]);
}

}  // namespace

// Returns an empty string, not null, for an id outside the table, so callers can test name[0]. A
// name does not mean that the message can be read: svc_bad has one but no layout.
const char* Proto_SvcName(int id) {
  if (id == svc_proxavoice) return "svc_proxavoice";
  if (id < 0 || id >= SVC_TABLE_SIZE) return "";
  return svc_table[id].name;
}

const char* Proto_ClcName(int id) {
  if (id < 0 || id >= CLC_TABLE_SIZE) return "";
  return clc_table[id].name;
}

bool Proto_SvcIsLegible(int id) {
  if (id == svc_proxavoice) return true;
  return id >= 0 && id < SVC_TABLE_SIZE && svc_table[id].fields;
}

// Finds illegible messages too, such as svc_bad with id 0. Proto_ParseText turns those down
// afterwards, when SvcLayout fails.
int Proto_SvcFromName(const char* name) {
  for (int i = 0; i < SVC_TABLE_SIZE; ++i)
    if (std::strcmp(svc_table[i].name, name) == 0) return i;
  if (std::strcmp(name, "svc_proxavoice") == 0) return svc_proxavoice;
  return -1;
}

int Proto_ClcFromName(const char* name) {
  // The unnamed entry is skipped, otherwise an empty name would match id 2.
  for (int i = 0; i < CLC_TABLE_SIZE; ++i)
    if (clc_table[i].name[0] && std::strcmp(clc_table[i].name, name) == 0) return i;
  return -1;
}

// Reads one message and moves the cursor past it; call it again while it returns ok. After
// illegible or bad the start of the next message is unknown, so the rest of the packet cannot be
// read. The context is not changed here: after svc_serverdata the caller finds the version in
// num[0] and must put it into ctx itself for the messages that follow.
proto_status_t Proto_ReadSvc(proto_msg_t* m, const proto_context_t& ctx) {
  *m = proto_msg_t{};
  if (MSG_Remaining() == 0) return proto_status_t::end;
  m->id = MSG_ReadByte();
  std::string fields;
  tail_t tail;

  // Messages whose first field decides the rest.
  if (m->id == svc_serverdata || m->id == svc_temp_entity || m->id == svc_sound) {
    ReadField(m->id == svc_serverdata ? 'l' : m->id == svc_sound ? 'H' : 'b', m);
    if (msg_badread) return proto_status_t::bad;
  }
  if (!SvcLayout(*m, ctx, &fields, &tail)) {
    // The id of a temp entity is known, so a failed layout here means a bad kind byte: a broken
    // message, not an unknown one.
    return m->id == svc_temp_entity ? proto_status_t::bad : proto_status_t::illegible;
  }
  // Each field read so far left one entry in num or str, so their sum is the index of the next
  // field: 1 when the deciding field was taken above, else 0.
  ReadFields(fields, m->num.size() + m->str.size(), m);
  if (msg_badread) return proto_status_t::bad;

  switch (tail) {
    case tail_t::none: break;
    case tail_t::list:
      // An empty name ends the list; from PROTOCOL_LISTPAGE_VERSION on, the next index follows as
      // num[1], after the page index in num[0].
      while (!msg_badread) {
        const char* s = MSG_ReadString();
        if (!s[0]) break;
        m->list.push_back(s);
      }
      if (ctx.version >= PROTOCOL_LISTPAGE_VERSION) ReadField('b', m);
      break;
    case tail_t::download: {
      int size = static_cast<int>(m->num[0]);
      // A size of -1 is allowed and, like 0, comes without data. Anything lower is bad.
      if (size < -1) return proto_status_t::bad;
      if (size > 0) ReadRaw(size, m);
      break;
    }
    // The count byte gives records, not bytes. Each nails2 record is one byte longer than a nails
    // record.
    case tail_t::nails: ReadRaw(static_cast<int>(m->num[0]) * PROJECTILE_SIZE, m); break;
    case tail_t::nails2: ReadRaw(static_cast<int>(m->num[0]) * (PROJECTILE_SIZE + 1), m); break;
    case tail_t::voice: ReadRaw(PROXAVOICE_SIZE, m); break;
    case tail_t::deltas: ReadDeltas(m); break;
    case tail_t::player:
      // A bad slot is the reader's Host_Error; here it is only a bad message.
      if (MSG_Remaining() < 1 || net_message.data[msg_readcount] >= MAX_CLIENTS) return proto_status_t::bad;
      if (ctx.mvd) Delta_ReadMvdPlayerInfo(&m->mvdplayer);
      else Delta_ReadPlayerInfo(&m->player, ctx.version);
      break;
    default: break;
  }
  return Finish();
}

void Proto_WriteSvc(sizebuf_t* sb, const proto_msg_t& m, const proto_context_t& ctx) {
  std::string fields;
  tail_t tail;
  if (!SvcLayout(m, ctx, &fields, &tail)) {
    MSG_WriteByte(sb, m.id);  // written as asked: hostile traffic is a use of this
    return;
  }
  MSG_WriteByte(sb, m.id);
  // The counts in the copy are taken from the data actually held, so a record whose num[0] does
  // not match its data still gives a message that reads back.
  proto_msg_t sized = m;
  // A size of -1 is kept as it is and no data is written for it, even when data is present.
  if (tail == tail_t::download && NumAt(m, 0) != -1) {
    if (sized.num.empty()) sized.num.resize(1);
    sized.num[0] = static_cast<double>(m.data.size());
  }
  if (tail == tail_t::nails || tail == tail_t::nails2) {
    if (sized.num.empty()) sized.num.resize(1);
    size_t each = tail == tail_t::nails ? PROJECTILE_SIZE : PROJECTILE_SIZE + 1;
    // The division drops an incomplete last record: two whole records and a few spare bytes give a
    // count of 2, and the tail below writes exactly those two.
    sized.num[0] = static_cast<double>(m.data.size() / each);
  }
  WriteFields(sb, fields, sized);
  switch (tail) {
    case tail_t::none: break;
    case tail_t::list:
      for (const auto& s : m.list) MSG_WriteString(sb, s.c_str());
      MSG_WriteByte(sb, 0);
      if (ctx.version >= PROTOCOL_LISTPAGE_VERSION) MSG_WriteByte(sb, ToInt(NumAt(m, 1)));
      break;
    case tail_t::download:
      if (sized.num[0] > 0) SZ_Write(sb, m.data.data(), static_cast<int>(m.data.size()));
      break;
    case tail_t::nails:
    case tail_t::nails2: {
      size_t each = tail == tail_t::nails ? PROJECTILE_SIZE : PROJECTILE_SIZE + 1;
      SZ_Write(sb, m.data.data(), static_cast<int>(static_cast<size_t>(sized.num[0]) * each));
      break;
    }
    case tail_t::voice: {
      // The block has a fixed size and no length on the wire, so shorter data is filled up with
      // zeros and longer data is cut.
      uint8_t voice[PROXAVOICE_SIZE] = {};
      std::memcpy(voice, m.data.data(), m.data.size() < sizeof voice ? m.data.size() : sizeof voice);
      SZ_Write(sb, voice, sizeof voice);
      break;
    }
    case tail_t::deltas:
      for (const auto& d : m.deltas) Delta_WriteRawDelta(sb, d.bits, &d.state);
      // The zero word at which ReadDeltas stops; without it the bytes of the next message would be
      // taken for entities.
      MSG_WriteShort(sb, 0);
      break;
    case tail_t::player:
      if (ctx.mvd) Delta_WriteMvdPlayerInfo(sb, &m.mvdplayer);
      else Delta_WritePlayerInfo(sb, &m.player);
      break;
    default: break;
  }
}

// A move whose checksum does not match still returns ok, with checksum_ok false; the caller has to
// test that flag before using the commands. ctx.sequence must be the sequence the sender used, or
// good moves fail the check.
proto_status_t Proto_ReadClc(proto_msg_t* m, const proto_context_t& ctx) {
  *m = proto_msg_t{};
  if (MSG_Remaining() == 0) return proto_status_t::end;
  // Kept because the checksum is found by its place in net_message, directly after the id, and a
  // move need not be the first message in the packet.
  int id_pos = msg_readcount;
  m->id = MSG_ReadByte();
  std::string fields;
  tail_t tail;
  if (!ClcLayout(*m, &fields, &tail)) return proto_status_t::illegible;
  ReadFields(fields, 0, m);
  if (msg_badread) return proto_status_t::bad;
  if (tail == tail_t::move) ReadMoveTail(m, ctx, id_pos + 1);
  if (tail == tail_t::upload) {
    int size = static_cast<int>(m->num[0]);
    // Uploads have no -1 marker as downloads do, so every negative size is bad.
    if (size < 0) return proto_status_t::bad;
    ReadRaw(size, m);
  }
  return Finish();
}

void Proto_WriteMove(sizebuf_t* sb, const usercmd_t cmds[3], int loss, int sequence) {
  static const usercmd_t nullcmd{};
  MSG_WriteByte(sb, clc_move);
  int checksum_pos = sb->cursize;
  // Holds the place of the checksum, which can be computed only after the loss byte and the
  // commands that it covers have been written.
  MSG_WriteByte(sb, 0);
  MSG_WriteByte(sb, loss);
  MSG_WriteDeltaUsercmd(sb, &nullcmd, &cmds[0]);
  MSG_WriteDeltaUsercmd(sb, &cmds[0], &cmds[1]);
  MSG_WriteDeltaUsercmd(sb, &cmds[1], &cmds[2]);
  // An overflow emptied the buffer; the owner sees it and drops the packet.
  if (sb->overflowed || checksum_pos >= sb->cursize) return;
  sb->data[checksum_pos] = COM_BlockSequenceCRCByte(sb->data + checksum_pos + 1, sb->cursize - checksum_pos - 1,
                                                    sequence);
}

void Proto_WriteClc(sizebuf_t* sb, const proto_msg_t& m, const proto_context_t& ctx) {
  std::string fields;
  tail_t tail;
  if (!ClcLayout(m, &fields, &tail)) {
    MSG_WriteByte(sb, m.id);
    return;
  }
  if (tail == tail_t::move) {
    // Only the loss, num[1], is taken from the record. The checksum in num[0] is ignored and
    // computed anew from the bytes written and ctx.sequence.
    Proto_WriteMove(sb, m.cmds, ToInt(NumAt(m, 1)), ctx.sequence);
    return;
  }
  MSG_WriteByte(sb, m.id);
  if (tail == tail_t::upload) {
    proto_msg_t sized = m;
    if (sized.num.empty()) sized.num.resize(1);
    sized.num[0] = static_cast<double>(m.data.size());
    WriteFields(sb, fields, sized);
    SZ_Write(sb, m.data.data(), static_cast<int>(m.data.size()));
    return;
  }
  WriteFields(sb, fields, m);
}

// --- text form ---

std::string Proto_HexEncode(const std::vector<uint8_t>& data) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (uint8_t b : data) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Appends to out, so several words can build up one block of data. An odd length or a character
// outside the hex digits fails; after a bad character the pairs before it are already in out.
bool Proto_HexDecode(const std::string& text, std::vector<uint8_t>* out) {
  if (text.size() % 2) return false;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = digit(text[i]), lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return true;
}

namespace {

std::string NumText(double v) {
  char buf[64];
  // Nine significant digits are enough for a float to come back unchanged, and %g leaves whole
  // numbers without a decimal point.
  std::snprintf(buf, sizeof buf, "%.9g", v);
  return buf;
}

// Keeps a string on one line with a clear end: quotes and backslashes get a backslash, and a
// newline becomes the two characters \n.
std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

}  // namespace

// Prints the fields in wire order and then the tail; missing fields show as 0 or "". An unknown
// message gives its name or "id" and the number, since without a layout its contents cannot be
// told apart.
std::string Proto_Describe(const proto_msg_t& m, bool server_to_client, const proto_context_t& ctx) {
  std::string fields;
  tail_t tail;
  const char* name = server_to_client ? Proto_SvcName(m.id) : Proto_ClcName(m.id);
  std::string out = name[0] ? name : "id" + std::to_string(m.id);
  bool known = server_to_client ? SvcLayout(m, ctx, &fields, &tail) : ClcLayout(m, &fields, &tail);
  if (!known) return out;
  size_t ni = 0, si = 0;
  for (char code : fields) {
    out += ' ';
    if (code == 's') out += Quote(si < m.str.size() ? m.str[si++] : "");
    else out += NumText(NumAt(m, ni++));
  }
  switch (tail) {
    case tail_t::list:
      for (const auto& s : m.list) out += " " + Quote(s);
      // The fields used up the page index, so a number left over is the next index. It goes last,
      // where Proto_ParseText expects it.
      if (ni < m.num.size()) out += " " + NumText(m.num[ni]);
      break;
    case tail_t::download:
    case tail_t::nails:
    case tail_t::nails2:
    case tail_t::voice:
    case tail_t::upload:
      if (!m.data.empty()) out += " " + Proto_HexEncode(m.data);
      break;
    case tail_t::deltas:
      for (const auto& d : m.deltas) out += " #" + std::to_string(d.state.number) + "/" + NumText(d.bits);
      break;
    case tail_t::player:
      out += " slot=" + std::to_string(m.player.slot) + " flags=" + std::to_string(m.player.flags);
      break;
    case tail_t::move:
      out += m.checksum_ok ? " crc-ok" : " crc-bad";
      break;
    default: break;
  }
  return out;
}

// Takes words already split and unquoted, the first being the message name. The layout is built as
// in Proto_ReadSvc, with the deciding field parsed first. On failure error is set and m may be
// partly filled.
bool Proto_ParseText(const std::vector<std::string>& words, bool server_to_client, proto_msg_t* m,
                     const proto_context_t& ctx, std::string* error) {
  *m = proto_msg_t{};
  if (words.empty()) {
    *error = "empty message";
    return false;
  }
  m->id = server_to_client ? Proto_SvcFromName(words[0].c_str()) : Proto_ClcFromName(words[0].c_str());
  if (m->id < 0) {
    *error = "unknown message " + words[0];
    return false;
  }
  size_t w = 1;
  auto number = [&](double* out) {
    if (w >= words.size()) return false;
    char* end;
    *out = std::strtod(words[w].c_str(), &end);
    // The whole word must be a number: "12x" and an empty word both fail. The position w moves on
    // only after success.
    if (end == words[w].c_str() || *end) return false;
    ++w;
    return true;
  };
  // The first field decides the layout of a few messages.
  if (m->id == svc_serverdata || m->id == svc_temp_entity || m->id == svc_sound) {
    double v;
    if (!number(&v)) {
      *error = "missing first field of " + words[0];
      return false;
    }
    m->num.push_back(v);
  }
  std::string fields;
  tail_t tail;
  bool known = server_to_client ? SvcLayout(*m, ctx, &fields, &tail) : ClcLayout(*m, &fields, &tail);
  if (!known || tail == tail_t::player || tail == tail_t::deltas || tail == tail_t::move) {
    *error = words[0] + " has no text form";
    return false;
  }
  // At this point num holds either nothing or the one deciding field, so its size is the index of
  // the first field still to parse.
  for (size_t i = m->num.size(); i < fields.size(); ++i) {
    if (fields[i] == 's') {
      if (w >= words.size()) {
        *error = "missing string in " + words[0];
        return false;
      }
      m->str.push_back(words[w++]);
      continue;
    }
    double v;
    if (!number(&v)) {
      *error = "bad or missing number in " + words[0];
      return false;
    }
    m->num.push_back(v);
  }
  if (tail == tail_t::list) {
    // Names, then the next index as the last word.
    if (ctx.version >= PROTOCOL_LISTPAGE_VERSION) {
      if (w >= words.size()) {
        *error = "missing next index in " + words[0];
        return false;
      }
      // Stops before the last word, which is the next index. "svc_modellist 0 a b 2" gives the
      // list a, b and the numbers 0 and 2.
      for (; w + 1 < words.size(); ++w) m->list.push_back(words[w]);
      double v;
      if (!number(&v)) {
        *error = "bad next index in " + words[0];
        return false;
      }
      m->num.push_back(v);
    } else {
      for (; w < words.size(); ++w) m->list.push_back(words[w]);
    }
  } else if (tail != tail_t::none) {
    // Several hex words join into one block. Its length is not compared with the size field here,
    // because the writers derive the counts from the data.
    for (; w < words.size(); ++w)
      if (!Proto_HexDecode(words[w], &m->data)) {
        *error = "bad hex in " + words[0];
        return false;
      }
  }
  if (w != words.size()) {
    *error = "extra words after " + words[0];
    return false;
  }
  return true;
}

// --- connectionless packets ---

void Proto_SendGetChallenge(netsrc_t sock, const netadr_t& to) { Netchan_OutOfBandPrint(sock, to, "getchallenge\n"); }

void Proto_SendConnect(netsrc_t sock, const netadr_t& to, int protocol, int vport, int challenge,
                       const char* userinfo) {
  // The quotes keep the userinfo together as one argument when Proto_ParseConnect splits the line,
  // even if it contains spaces.
  Netchan_OutOfBandPrint(sock, to, "connect %i %i %i \"%s\"\n", protocol, vport, challenge, userinfo);
}

void Proto_SendChallenge(netsrc_t sock, const netadr_t& to, int challenge) {
  // The command byte is followed by the number as decimal text, which Proto_ReadClientOOB returns
  // in text and not as an integer.
  Netchan_OutOfBandPrint(sock, to, "%c%i", S2C_CHALLENGE, challenge);
}

void Proto_SendAccept(netsrc_t sock, const netadr_t& to) { Netchan_OutOfBandPrint(sock, to, "%c", S2C_CONNECTION); }

void Proto_SendPrint(netsrc_t sock, const netadr_t& to, const char* text) {
  Netchan_OutOfBandPrint(sock, to, "%c%s", A2C_PRINT, text);
}

void Proto_SendPing(netsrc_t sock, const netadr_t& to) { Netchan_OutOfBandPrint(sock, to, "ping"); }

void Proto_SendPingByte(netsrc_t sock, const netadr_t& to) {
  const uint8_t data[2] = {static_cast<uint8_t>(A2A_PING), 0};
  Netchan_OutOfBand(sock, to, 2, data);
}

void Proto_SendAck(netsrc_t sock, const netadr_t& to) {
  const uint8_t data[2] = {static_cast<uint8_t>(A2A_ACK), 0};
  Netchan_OutOfBand(sock, to, 2, data);
}

void Proto_SendStatusRequest(netsrc_t sock, const netadr_t& to) { Netchan_OutOfBandPrint(sock, to, "status\n"); }

void Proto_SendLogRequest(netsrc_t sock, const netadr_t& to, int sequence) {
  // A negative sequence asks without a number, so the packet holds the bare word.
  if (sequence < 0) Netchan_OutOfBandPrint(sock, to, "log");
  else Netchan_OutOfBandPrint(sock, to, "log %i", sequence);
}

void Proto_SendRcon(netsrc_t sock, const netadr_t& to, const char* password, const char* command) {
  Netchan_OutOfBandPrint(sock, to, "rcon %s %s\n", password, command);
}

void Proto_SendClientCommand(netsrc_t sock, const netadr_t& to, const char* command, const char* localid) {
  uint8_t buf[MAX_OOB_DATA];
  sizebuf_t sb;
  SZ_Init(&sb, buf, sizeof buf);
  // Netchan_OutOfBand cuts data that is too long, which here would lose the end of the localid.
  // The buffer has exactly the size it accepts, and a command that does not fit is not sent at
  // all.
  sb.allowoverflow = true;
  MSG_WriteByte(&sb, A2C_CLIENT_COMMAND);
  MSG_WriteString(&sb, command);
  MSG_WriteString(&sb, localid);
  if (!sb.overflowed) Netchan_OutOfBand(sock, to, sb.cursize, buf);
}

void Proto_WriteEndOfDemo(sizebuf_t* sb) {
  // Begins with the same -1 marker as a connectionless packet, so Proto_IsConnectionless
  // recognizes it.
  MSG_WriteLong(sb, -1);
  MSG_WriteByte(sb, S2C_ENDOFDEMO);
  MSG_WriteString(sb, "EndOfDemo");
}

bool Proto_IsConnectionless() {
  // Looks at the bytes directly, so the read cursor and msg_badread stay as they were. The length
  // is tested first because the buffer may hold older bytes beyond cursize.
  return net_message.cursize >= 4 && net_message.data[0] == 0xFF && net_message.data[1] == 0xFF &&
         net_message.data[2] == 0xFF && net_message.data[3] == 0xFF;
}

bool Proto_ReadClientOOB(oob_msg_t* out) {
  *out = oob_msg_t{};
  if (!Proto_IsConnectionless()) return false;
  MSG_BeginReading();
  MSG_ReadLong();
  // A packet with nothing after the marker fails here. An unknown command still returns true, with
  // the texts left empty, and the caller decides by command.
  out->command = MSG_ReadByte();
  if (msg_badread) return false;
  switch (out->command) {
    case S2C_CHALLENGE:
    case A2C_PRINT:
      out->text = MSG_ReadString();
      break;
    case A2C_CLIENT_COMMAND:
      out->text = MSG_ReadString();
      out->text2 = MSG_ReadString();
      break;
    default:
      break;
  }
  msg_badread = false;  // a missing terminator at the end is normal for these texts
  return true;
}

// Takes just the first line of the packet; the cursor stays behind it, so a caller can go on
// reading what follows.
bool Proto_ReadServerOOB(std::string* line) {
  if (!Proto_IsConnectionless()) return false;
  MSG_BeginReading();
  MSG_ReadLong();
  *line = MSG_ReadStringLine();
  msg_badread = false;
  return true;
}

// The order of the tests decides which reason is reported. An empty localid on our side refuses
// everything; without that test a packet with an empty id would match it.
client_command_check_t Proto_CheckClientCommand(const netadr_t& from, const char* packet_id, const char* localid) {
  if (!NET_IsLocalAddress(from)) return client_command_check_t::remote_host;
  if (!localid || !localid[0]) return client_command_check_t::no_localid;
  if (!packet_id || std::strcmp(packet_id, localid) != 0) return client_command_check_t::wrong_localid;
  return client_command_check_t::accept;
}

bool Proto_ParseConnect(const char* line, connect_request_t* out) {
  // Replaces the arguments of the shared command tokenizer, so a caller must not rely on earlier
  // Cmd_Argv results afterwards. Five arguments are needed: the word connect, three numbers and
  // the userinfo. A number that does not parse counts as 0, and on failure out is left alone.
  Cmd_TokenizeString(line);
  if (std::strcmp(Cmd_Argv(0), "connect") != 0 || Cmd_Argc() < 5) return false;
  out->protocol = static_cast<int>(std::strtol(Cmd_Argv(1), nullptr, 10));
  out->vport = static_cast<int>(std::strtol(Cmd_Argv(2), nullptr, 10));
  out->challenge = static_cast<int>(std::strtol(Cmd_Argv(3), nullptr, 10));
  out->userinfo = Cmd_Argv(4);
  return true;
}

// --- xn handshake ---

namespace {
// Writes the control header once the length is known.
void PatchXnHeader(sizebuf_t* sb, int start) {
  // The length includes the four header bytes. A connect request has 4 + 1 + 6 + 1 = 12 bytes,
  // which gives 0x8000000C. The bytes are stored one by one because this header is big-endian.
  uint32_t header = XN_FLAG_CTL | static_cast<uint32_t>(sb->cursize - start);
  if (sb->overflowed || sb->cursize - start < 4) return;
  sb->data[start] = static_cast<uint8_t>(header >> 24);
  sb->data[start + 1] = static_cast<uint8_t>(header >> 16);
  sb->data[start + 2] = static_cast<uint8_t>(header >> 8);
  sb->data[start + 3] = static_cast<uint8_t>(header);
}
}  // namespace

void Proto_XnWriteConnectRequest(sizebuf_t* sb) {
  int start = sb->cursize;
  // Room for the header, which PatchXnHeader fills in when the length is known.
  MSG_WriteLong(sb, 0);
  MSG_WriteByte(sb, XN_CCREQ_CONNECT);
  MSG_WriteString(sb, "VORNA");
  MSG_WriteByte(sb, XN_PROTOCOL_VERSION);
  PatchXnHeader(sb, start);
}

void Proto_XnWriteAccept(sizebuf_t* sb, int port) {
  int start = sb->cursize;
  MSG_WriteLong(sb, 0);
  MSG_WriteByte(sb, XN_CCREP_ACCEPT);
  MSG_WriteLong(sb, port);
  PatchXnHeader(sb, start);
}

void Proto_XnWriteReject(sizebuf_t* sb, const char* reason) {
  int start = sb->cursize;
  MSG_WriteLong(sb, 0);
  MSG_WriteByte(sb, XN_CCREP_REJECT);
  MSG_WriteString(sb, reason);
  PatchXnHeader(sb, start);
}

// Control packets must be offered to this function before the channel, since Netchan_Process in xn
// mode turns away anything with the control bit.
bool Proto_XnReadControl(xn_control_t* out) {
  *out = xn_control_t{};
  MSG_BeginReading();
  uint32_t header = static_cast<uint32_t>(BigLong(MSG_ReadLong()));
  // The length must match the whole datagram, so a control message travels alone. This also
  // refuses a connectionless packet: its -1 has the control bit set, but its low 16 bits say
  // 65535, more than net_message can hold.
  if (msg_badread || !(header & XN_FLAG_CTL) || static_cast<int>(header & XN_FLAG_LENGTH_MASK) != net_message.cursize)
    return false;
  out->command = MSG_ReadByte();
  switch (out->command) {
    case XN_CCREP_ACCEPT:
      out->port = MSG_ReadLong();
      break;
    case XN_CCREP_REJECT:
      out->text = MSG_ReadString();
      break;
    case XN_CCREQ_CONNECT:
      out->text = MSG_ReadString();
      out->version = MSG_ReadByte();
      break;
    default:
      break;
  }
  // Unlike in Proto_ReadClientOOB, a failed read is not forgiven here. An unknown command still
  // succeeds, with only command filled in.
  return !msg_badread;
}
