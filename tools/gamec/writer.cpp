// Writes a compiled program as a little-endian program file.
#include <cstring>

#include "tools/gamec/opcodes.h"
#include "tools/gamec/program.h"

namespace gamec {

namespace {

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Set32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

std::vector<uint8_t> WriteProgram(const program_t& p) {
  std::vector<uint8_t> out(HEADER_SIZE, 0);
  Set32(out, 0, PROG_VERSION);
  Set32(out, 4, static_cast<uint32_t>(p.crc));

  size_t ofs_strings = out.size();
  out.resize(ofs_strings + p.strings.size());
  std::memcpy(out.data() + ofs_strings, p.strings.data(), p.strings.size());

  size_t ofs_statements = out.size();
  for (const auto& s : p.statements) {
    // Jumps are signed 16-bit; the two's complement bits go in as they are.
    Put16(out, static_cast<uint32_t>(s.op));
    Put16(out, static_cast<uint32_t>(s.a) & 0xffff);
    Put16(out, static_cast<uint32_t>(s.b) & 0xffff);
    Put16(out, static_cast<uint32_t>(s.c) & 0xffff);
  }
  size_t ofs_globaldefs = out.size();
  for (const auto& d : p.globaldefs) {
    Put16(out, static_cast<uint32_t>(d.type));
    Put16(out, static_cast<uint32_t>(d.ofs));
    Put32(out, static_cast<uint32_t>(d.s_name));
  }
  size_t ofs_fielddefs = out.size();
  for (const auto& d : p.fielddefs) {
    Put16(out, static_cast<uint32_t>(d.type));
    Put16(out, static_cast<uint32_t>(d.ofs));
    Put32(out, static_cast<uint32_t>(d.s_name));
  }
  size_t ofs_functions = out.size();
  for (const auto& f : p.functions) {
    Put32(out, static_cast<uint32_t>(f.first_statement));
    Put32(out, static_cast<uint32_t>(f.parm_start));
    Put32(out, static_cast<uint32_t>(f.locals));
    Put32(out, static_cast<uint32_t>(f.profile));
    Put32(out, static_cast<uint32_t>(f.s_name));
    Put32(out, static_cast<uint32_t>(f.s_file));
    Put32(out, static_cast<uint32_t>(f.numparms));
    for (uint8_t size : f.parm_size) out.push_back(size);
  }
  size_t ofs_globals = out.size();
  for (uint32_t g : p.globals) Put32(out, g);

  size_t need = ofs_strings + 4 * p.strings.size();
  if (out.size() < need) out.resize(need, 0);

  const size_t sections[6][2] = {
      {ofs_statements, p.statements.size()}, {ofs_globaldefs, p.globaldefs.size()},
      {ofs_fielddefs, p.fielddefs.size()},   {ofs_functions, p.functions.size()},
      {ofs_strings, p.strings.size()},       {ofs_globals, p.globals.size()},
  };
  for (int i = 0; i < 6; ++i) {
    Set32(out, 8 + 8 * i, static_cast<uint32_t>(sections[i][0]));
    Set32(out, 12 + 8 * i, static_cast<uint32_t>(sections[i][1]));
  }
  Set32(out, 56, static_cast<uint32_t>(p.entityfields));
  return out;
}

}  // namespace gamec
