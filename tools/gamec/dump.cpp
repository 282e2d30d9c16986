// The statement listing of a program file (`--dump`): every function with
// its statements, operands shown as cells with the name defined there or
// the constant they hold, jumps as their target statement.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <map>

#include "tools/gamec/gamec.h"
#include "tools/gamec/opcodes.h"

namespace {

using namespace gamec;

struct reader_t {
  std::span<const uint8_t> data;
  bool ok = true;
  uint32_t U32(size_t at) {
    if (at + 4 > data.size()) {
      ok = false;
      return 0;
    }
    return data[at] | data[at + 1] << 8 | data[at + 2] << 16 | static_cast<uint32_t>(data[at + 3]) << 24;
  }
  uint16_t U16(size_t at) {
    if (at + 2 > data.size()) {
      ok = false;
      return 0;
    }
    return static_cast<uint16_t>(data[at] | data[at + 1] << 8);
  }
};

std::string Escape(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\n') out += "\\n";
    else if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else out += c;
  }
  return out + "\"";
}

std::string Num(float f) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(f));
  return buf;
}

}  // namespace

std::string GameC_Dump(std::span<const uint8_t> file) {
  reader_t r{file};
  if (file.size() < HEADER_SIZE) return "not a program file: shorter than its header\n";
  uint32_t h[15];
  for (int i = 0; i < 15; ++i) h[i] = r.U32(4 * i);
  auto section_ok = [&](int i, uint64_t size) { return h[2 + 2 * i] + h[3 + 2 * i] * size <= file.size(); };
  const uint64_t sizes[6] = {8, 8, 8, 36, 1, 4};
  for (int i = 0; i < 6; ++i)
    if (!section_ok(i, sizes[i])) return "not a program file: a section lies outside the file\n";

  const uint32_t ofs_st = h[2], num_st = h[3], ofs_gd = h[4], num_gd = h[5], ofs_fn = h[8], num_fn = h[9];
  const uint32_t ofs_str = h[10], num_str = h[11], ofs_gl = h[12], num_gl = h[13];
  auto str = [&](uint32_t ofs) -> std::string {
    if (ofs >= num_str) return "?";
    std::string s;
    for (uint32_t i = ofs; i < num_str && file[ofs_str + i]; ++i) s += static_cast<char>(file[ofs_str + i]);
    return s;
  };
  auto global = [&](uint32_t cell) { return cell < num_gl ? r.U32(ofs_gl + 4 * cell) : 0u; };

  std::map<uint32_t, std::string> names;  // first definition at each cell
  for (uint32_t i = 1; i < num_gd; ++i) {
    uint32_t at = ofs_gd + 8 * i;
    uint32_t cell = r.U16(at + 2);
    if (!names.count(cell)) names[cell] = str(r.U32(at + 4));
  }

  struct fn_t {
    int32_t first;
    uint32_t index;
  };
  std::vector<fn_t> fns;
  for (uint32_t i = 1; i < num_fn; ++i) fns.push_back({static_cast<int32_t>(r.U32(ofs_fn + 36 * i)), i});

  char line[256];
  std::string out;
  std::snprintf(line, sizeof line, "program: version %u, layout %u, %u statements, %u functions, %u globals, %u fields\n",
                h[0], h[1], num_st, num_fn, num_gl, h[14]);
  out += line;

  auto operand = [&](operand_kind_t kind, uint16_t v, uint32_t at) -> std::string {
    if (kind == K_JUMP) return "->" + std::to_string(static_cast<int>(at) + static_cast<int16_t>(v));
    std::string s = std::to_string(v);
    auto it = names.find(v);
    if (it != names.end() && !it->second.empty()) return s + "(" + it->second + ")";
    uint32_t g = global(v);
    if (kind == K_V) g |= global(v + 1u) | global(v + 2u);
    if (g == 0 || v < RESERVED_GLOBALS) return s;
    switch (kind) {
      case K_F: return s + "=" + Num(std::bit_cast<float>(global(v)));
      case K_S: return s + "=" + Escape(str(global(v)));
      case K_V:
        return s + "='" + Num(std::bit_cast<float>(g)) + " " + Num(std::bit_cast<float>(global(v + 1u))) + " " +
               Num(std::bit_cast<float>(global(v + 2u))) + "'";
      default: return s;
    }
  };

  for (uint32_t i = 1; i < num_st; ++i) {
    for (const auto& f : fns) {
      if (f.first != static_cast<int32_t>(i)) continue;
      uint32_t at = ofs_fn + 36 * f.index;
      uint32_t nparms = r.U32(at + 24);
      std::string sizes_text;
      for (uint32_t p = 0; p < nparms && p < 8; ++p) sizes_text += (p ? " " : "") + std::to_string(file[at + 28 + p]);
      std::snprintf(line, sizeof line, "function %s (%s): %u parameters (%s), %u locals at %u\n",
                    str(r.U32(at + 16)).c_str(), str(r.U32(at + 20)).c_str(), nparms, sizes_text.c_str(),
                    r.U32(at + 8), r.U32(at + 4));
      out += line;
    }
    uint32_t at = ofs_st + 8 * i;
    uint16_t op = r.U16(at), a = r.U16(at + 2), b = r.U16(at + 4), c = r.U16(at + 6);
    if (op >= OP_COUNT) {
      std::snprintf(line, sizeof line, "%5u  bad opcode %u\n", i, op);
      out += line;
      continue;
    }
    const opinfo_t& info = op_info[op];
    std::string text = info.name;
    text.resize(std::max<size_t>(text.size(), 12), ' ');
    const operand_kind_t kinds[3] = {info.a, info.b, info.c};
    const uint16_t vals[3] = {a, b, c};
    bool first = true;
    for (int k = 0; k < 3; ++k) {
      if (kinds[k] == K_NONE) continue;
      if (op == OP_DONE || (op == OP_RETURN && a == 0)) break;
      text += (first ? "" : " ") + operand(kinds[k], vals[k], i);
      first = false;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    std::snprintf(line, sizeof line, "%5u  ", i);
    out += line + text + "\n";
  }
  for (const auto& f : fns) {
    if (f.first >= 0) continue;
    uint32_t at = ofs_fn + 36 * f.index;
    std::snprintf(line, sizeof line, "builtin %s #%lld\n", str(r.U32(at + 16)).c_str(), -static_cast<long long>(f.first));
    out += line;
  }
  if (!r.ok) out += "(the file ends inside a record)\n";
  return out;
}
