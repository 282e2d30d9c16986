// A minimal prelude for test programs: only the system globals and fields,
// generated from the compiler's layout table, the gaps filled with fields
// of the test's own. Its cells never move, unlike the sample game's.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "tools/gamec/gamec.h"

inline std::string MinimalPrelude(bool xn = false) {
  // Indexed by etype_t.
  static const char* const type_names[] = {"void", "string", "float", "vector", "entity", "field", "void()", "pointer"};
  std::vector<gamec_layout_entry_t> globals, fields;
  for (const auto& e : GameC_SystemLayout(xn)) (e.field ? fields : globals).push_back(e);
  auto by_cell = [](const gamec_layout_entry_t& a, const gamec_layout_entry_t& b) { return a.cell < b.cell; };
  std::sort(globals.begin(), globals.end(), by_cell);
  std::sort(fields.begin(), fields.end(), by_cell);
  std::string out;
  for (const auto& g : globals) out += std::string(type_names[g.type]) + " " + g.name + ";\n";
  int next = 0;
  for (const auto& f : fields) {
    for (; next < f.cell; ++next) out += ".float pad" + std::to_string(next) + ";\n";
    out += std::string(".") + type_names[f.type] + " " + f.name + ";\n";
    next = f.cell + (f.type == TYPE_VECTOR ? 3 : 1);
  }
  for (; next < NUM_SYSFIELDS; ++next) out += ".float pad" + std::to_string(next) + ";\n";
  return out;
}
