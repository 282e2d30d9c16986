// The game-language compiler: turns source files of the project's small
// C-like game language into a program file the interpreter loads, and
// lists the statements of a program file.
//
// The compiler is one pass over the sources in the order given: every name
// must be declared before it is used (a function may be declared by a
// prototype and defined later). The system globals and fields must sit at
// the cells the engine reads; a prelude declares them first, and the
// compiler refuses a program whose layout differs.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "progs/progdefs.h"  // the file format: type codes, system cells

struct gamec_source_t {
  std::string name;  // shown in errors and stored as the functions' file name
  std::string text;
};

struct gamec_options_t {
  bool xn_layout = false;           // write the older layout's tag and check its cells
  bool require_entry_points = true;  // worldspawn and the engine's hooks must be defined
};

struct gamec_result_t {
  bool ok = false;
  std::string error;  // "file:line: what is wrong" when !ok
  std::vector<uint8_t> file;
};

gamec_result_t GameC_Compile(const std::vector<gamec_source_t>& sources, const gamec_options_t& options = {});

// Appends the sources a list file names: one file per line, relative to the
// list's directory, with // comments. Each is named as the list writes it,
// so the program file does not depend on where the tree lies. False with
// *error set when the list or a source cannot be read.
bool GameC_ReadSourceList(const std::string& listfile, std::vector<gamec_source_t>* sources, std::string* error);

// A listing of the program's functions and statements; a malformed file
// gives a one-line explanation instead.
std::string GameC_Dump(std::span<const uint8_t> file);

// One entry of the engine's fixed layout, as the compiler checks it.
struct gamec_layout_entry_t {
  const char* name;
  bool field;    // entity field (else global)
  int cell;      // global cell or field index in the program's own numbering
  int type;      // etype_t (float, vector, string, entity, function)
};
// The system fields occupy field cells 0..NUM_SYSFIELDS-1 in both layouts;
// the program's own fields may fill the unnamed ones and follow them.
std::vector<gamec_layout_entry_t> GameC_SystemLayout(bool xn_layout);
