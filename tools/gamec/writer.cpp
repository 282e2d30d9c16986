// Writes a compiled program as a little-endian program file, each record
// field at the place the format's record structs give it.
#include <cstddef>
#include <cstring>

#include "progs/progdefs.h"
#include "tools/gamec/program.h"

namespace gamec {

namespace {

// Lays out a program in one growing byte vector: a zeroed header, then section after section with
// each start noted, then padding, and last the header words that point at the sections. Records
// are appended as zeros and then filled in place, so Set16 and Set32 need their bytes to exist
// already. Field positions come from the format's structs, while the shifts fix the byte order
// whatever the host's is.
void Set32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// Keeps the low 16 bits and drops the rest without an error: 70000 would be stored as 4464.
void Set16(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  out[at] = static_cast<uint8_t>(v);
  out[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Appends one zeroed record of a section and returns where it starts.
size_t AddRecord(std::vector<uint8_t>& out, int section) {
  // An offset rather than a pointer, since the resize may move the buffer.
  size_t at = out.size();
  out.resize(at + PROG_RECORD_SIZE[section], 0);
  return at;
}

void PutDefs(std::vector<uint8_t>& out, int section, const std::vector<def_t>& defs) {
  for (const auto& d : defs) {
    size_t at = AddRecord(out, section);
    Set16(out, at + offsetof(ddef_t, type), static_cast<uint32_t>(d.type));
    Set16(out, at + offsetof(ddef_t, ofs), static_cast<uint32_t>(d.ofs));
    Set32(out, at + offsetof(ddef_t, s_name), static_cast<uint32_t>(d.s_name));
  }
}

}  // namespace

std::vector<uint8_t> WriteProgram(const program_t& p) {
  std::vector<uint8_t> out(PROG_HEADER_SIZE, 0);
  Set32(out, offsetof(dprogheader_t, version), PROG_VERSION);
  Set32(out, offsetof(dprogheader_t, crc), static_cast<uint32_t>(p.crc));

  size_t ofs[PROG_NUM_SECTIONS];
  // Must follow the numbering of the PROG_ sections, not the order in the file: strings stand
  // fifth here but are laid out first. Their count is in bytes, the others are in records.
  size_t count[PROG_NUM_SECTIONS] = {p.statements.size(), p.globaldefs.size(), p.fielddefs.size(),
                                     p.functions.size(),  p.strings.size(),    p.globals.size()};

  ofs[PROG_STRINGS] = out.size();
  out.resize(ofs[PROG_STRINGS] + p.strings.size());
  std::memcpy(out.data() + ofs[PROG_STRINGS], p.strings.data(), p.strings.size());

  ofs[PROG_STATEMENTS] = out.size();
  for (const auto& s : p.statements) {
    // Jumps are signed 16-bit; the two's complement bits go in as they are.
    size_t at = AddRecord(out, PROG_STATEMENTS);
    Set16(out, at + offsetof(dstatement_t, op), static_cast<uint32_t>(s.op));
    // A jump of -3 is stored as 0xfffd.
    Set16(out, at + offsetof(dstatement_t, a), static_cast<uint32_t>(s.a) & 0xffff);
    Set16(out, at + offsetof(dstatement_t, b), static_cast<uint32_t>(s.b) & 0xffff);
    Set16(out, at + offsetof(dstatement_t, c), static_cast<uint32_t>(s.c) & 0xffff);
  }
  ofs[PROG_GLOBALDEFS] = out.size();
  PutDefs(out, PROG_GLOBALDEFS, p.globaldefs);
  ofs[PROG_FIELDDEFS] = out.size();
  PutDefs(out, PROG_FIELDDEFS, p.fielddefs);
  ofs[PROG_FUNCTIONS] = out.size();
  for (const auto& f : p.functions) {
    size_t at = AddRecord(out, PROG_FUNCTIONS);
    Set32(out, at + offsetof(dfunction_t, first_statement), static_cast<uint32_t>(f.first_statement));
    Set32(out, at + offsetof(dfunction_t, parm_start), static_cast<uint32_t>(f.parm_start));
    Set32(out, at + offsetof(dfunction_t, locals), static_cast<uint32_t>(f.locals));
    Set32(out, at + offsetof(dfunction_t, profile), static_cast<uint32_t>(f.profile));
    Set32(out, at + offsetof(dfunction_t, s_name), static_cast<uint32_t>(f.s_name));
    Set32(out, at + offsetof(dfunction_t, s_file), static_cast<uint32_t>(f.s_file));
    Set32(out, at + offsetof(dfunction_t, numparms), static_cast<uint32_t>(f.numparms));
    std::memcpy(out.data() + at + offsetof(dfunction_t, parm_size), f.parm_size, MAX_PARMS);
  }
  ofs[PROG_GLOBALS] = out.size();
  // Globals are copied as 32-bit patterns, whatever type of value a cell holds.
  for (uint32_t g : p.globals) Set32(out, AddRecord(out, PROG_GLOBALS), g);

  // With 1000 string bytes the file must reach 4000 bytes past the start of the strings. The zeros
  // come after all sections, so they change no offset or count.
  size_t need = ofs[PROG_STRINGS] + PROG_STRINGS_CHECKED_SIZE * p.strings.size();
  if (out.size() < need) out.resize(need, 0);

  // Done last because the offsets are known only now. The helpers give word numbers, hence the
  // factor of 4 to get a byte position.
  for (int i = 0; i < PROG_NUM_SECTIONS; ++i) {
    Set32(out, 4 * PROG_SectionOfsWord(i), static_cast<uint32_t>(ofs[i]));
    Set32(out, 4 * PROG_SectionCountWord(i), static_cast<uint32_t>(count[i]));
  }
  Set32(out, offsetof(dprogheader_t, entityfields), static_cast<uint32_t>(p.entityfields));
  return out;
}

}  // namespace gamec
