// The compiler's in-memory program, section by section as the file holds
// them, and the writer that lays it out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "progs/progdefs.h"

namespace gamec {

struct statement_t {
  int op, a, b, c;
};

struct def_t {
  int type;
  int ofs;
  int s_name;
};

struct function_t {
  int first_statement = 0;
  int parm_start = 0;
  int locals = 0;
  int profile = 0;
  int s_name = 0;
  int s_file = 0;
  int numparms = 0;
  uint8_t parm_size[MAX_PARMS] = {};
};

struct program_t {
  int crc = 0;
  int entityfields = 0;
  std::vector<statement_t> statements;
  std::vector<def_t> globaldefs;
  std::vector<def_t> fielddefs;
  std::vector<function_t> functions;
  std::string strings;  // NUL-separated, starting with the empty string
  std::vector<uint32_t> globals;
};

// Header, then the string area, statements, definitions, functions and
// globals, then zeros: the loader checks the string area as if it were
// four bytes per string byte, so the file is padded to cover that.
std::vector<uint8_t> WriteProgram(const program_t& p);

}  // namespace gamec
