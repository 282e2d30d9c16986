// The statement listing of a program file (`--dump`): every function with
// its statements, operands shown as cells with the name defined there or
// the constant they hold, jumps as their target statement.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdio>
#include <map>

#include "progs/progdefs.h"
#include "tools/gamec/gamec.h"
#include "tools/gamec/opcodes.h"

namespace {

using namespace gamec;

// Turns the bytes of a program file into readable text. GameC_Dump checks the header and the
// section bounds first, then collects cell names and function records, and walks the statements in
// file order, printing a function's heading just before its first statement; builtins follow at
// the end. Record fields go through reader_t, which answers 0 for a read past the end and clears
// ok for good, so the walk runs on and the last line can report it. String bytes are indexed
// directly and depend on the section check.
struct reader_t {
  std::span<const uint8_t> data;
  bool ok = true;
  uint32_t U32(size_t at) {
    if (at + 4 > data.size()) {
      ok = false;
      return 0;
    }
    // Builds the value low byte first, whatever the host's byte order: 01 02 00 00 gives 513. The
    // top byte is made unsigned before the shift, since 0x80 << 24 does not fit a signed int.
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

// Puts newlines, quotes and backslashes back into escaped form, so that a string constant stays on
// its own listing line.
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
  if (file.size() < PROG_HEADER_SIZE) return "not a program file: shorter than its header\n";
  uint32_t h[PROG_HEADER_WORDS];
  for (int i = 0; i < PROG_HEADER_WORDS; ++i) h[i] = r.U32(4 * i);
  auto ofs_of = [&](int section) { return h[PROG_SectionOfsWord(section)]; };
  auto count_of = [&](int section) { return h[PROG_SectionCountWord(section)]; };
  // Computed in 64 bits, because a large count times the record size could wrap in 32 bits and
  // pass the test. A section that ends exactly at the end of the file is accepted.
  for (int i = 0; i < PROG_NUM_SECTIONS; ++i)
    if (ofs_of(i) + static_cast<uint64_t>(count_of(i)) * PROG_RECORD_SIZE[i] > file.size())
      return "not a program file: a section lies outside the file\n";

  const uint32_t ofs_st = ofs_of(PROG_STATEMENTS), num_st = count_of(PROG_STATEMENTS);
  const uint32_t ofs_gd = ofs_of(PROG_GLOBALDEFS), num_gd = count_of(PROG_GLOBALDEFS);
  const uint32_t ofs_fn = ofs_of(PROG_FUNCTIONS), num_fn = count_of(PROG_FUNCTIONS);
  const uint32_t ofs_str = ofs_of(PROG_STRINGS), num_str = count_of(PROG_STRINGS);
  const uint32_t ofs_gl = ofs_of(PROG_GLOBALS), num_gl = count_of(PROG_GLOBALS);
  constexpr uint32_t DEF_SIZE = sizeof(ddef_t), FN_SIZE = sizeof(dfunction_t), ST_SIZE = sizeof(dstatement_t);
  // An offset outside the string section gives "?", and a string without a terminating zero stops
  // at the section's end.
  auto str = [&](uint32_t ofs) -> std::string {
    if (ofs >= num_str) return "?";
    std::string s;
    for (uint32_t i = ofs; i < num_str && file[ofs_str + i]; ++i) s += static_cast<char>(file[ofs_str + i]);
    return s;
  };
  auto global = [&](uint32_t cell) { return cell < num_gl ? r.U32(ofs_gl + 4 * cell) : 0u; };
  auto fn_word = [&](uint32_t index, size_t field) { return r.U32(ofs_fn + FN_SIZE * index + field); };

  std::map<uint32_t, std::string> names;  // first definition at each cell
  // Record 0 is skipped here, as it is in the function and statement loops below.
  for (uint32_t i = 1; i < num_gd; ++i) {
    uint32_t at = ofs_gd + DEF_SIZE * i;
    uint32_t cell = r.U16(at + offsetof(ddef_t, ofs));
    if (!names.count(cell)) names[cell] = str(r.U32(at + offsetof(ddef_t, s_name)));
  }

  struct fn_t {
    int32_t first;
    uint32_t index;
  };
  std::vector<fn_t> fns;
  // The first statement is read as signed: a positive value is matched against statement numbers
  // below, a negative one marks a builtin.
  for (uint32_t i = 1; i < num_fn; ++i)
    fns.push_back({static_cast<int32_t>(fn_word(i, offsetof(dfunction_t, first_statement))), i});

  char line[256];
  std::string out;
  std::snprintf(line, sizeof line, "program: version %u, layout %u, %u statements, %u functions, %u globals, %u fields\n",
                h[PROG_WORD_VERSION], h[PROG_WORD_CRC], num_st, num_fn, num_gl, h[PROG_WORD_ENTITYFIELDS]);
  out += line;

  // A jump operand is a signed 16-bit distance from the statement it stands in: 0xFFFD in
  // statement 10 is -3 and shows as "->7". For other kinds a name wins over the cell's value, so a
  // named cell never shows what it holds.
  auto operand = [&](operand_kind_t kind, uint16_t v, uint32_t at) -> std::string {
    if (kind == K_JUMP) return "->" + std::to_string(static_cast<int>(at) + static_cast<int16_t>(v));
    std::string s = std::to_string(v);
    auto it = names.find(v);
    if (it != names.end() && !it->second.empty()) return s + "(" + it->second + ")";
    uint32_t g = global(v);
    if (kind == K_V) g |= global(v + 1u) | global(v + 2u);
    // A zero value is not printed, and neither is the content of an unnamed cell below
    // RESERVED_OFS; both show as the bare cell number.
    if (g == 0 || v < RESERVED_OFS) return s;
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
    // Functions that share a first statement each get their own heading, in index order.
    for (const auto& f : fns) {
      if (f.first != static_cast<int32_t>(i)) continue;
      uint32_t nparms = fn_word(f.index, offsetof(dfunction_t, numparms));
      size_t sizes_at = ofs_fn + FN_SIZE * f.index + offsetof(dfunction_t, parm_size);
      std::string sizes_text;
      // The parameter count comes from the file, so the loop is also held to MAX_PARMS; the
      // heading still prints the count as stored.
      for (uint32_t p = 0; p < nparms && p < MAX_PARMS; ++p)
        sizes_text += (p ? " " : "") + std::to_string(file[sizes_at + p]);
      std::snprintf(line, sizeof line, "function %s (%s): %u parameters (%s), %u locals at %u\n",
                    str(fn_word(f.index, offsetof(dfunction_t, s_name))).c_str(),
                    str(fn_word(f.index, offsetof(dfunction_t, s_file))).c_str(), nparms, sizes_text.c_str(),
                    fn_word(f.index, offsetof(dfunction_t, locals)),
                    fn_word(f.index, offsetof(dfunction_t, parm_start)));
      out += line;
    }
    uint32_t at = ofs_st + ST_SIZE * i;
    uint16_t op = r.U16(at + offsetof(dstatement_t, op)), a = r.U16(at + offsetof(dstatement_t, a));
    uint16_t b = r.U16(at + offsetof(dstatement_t, b)), c = r.U16(at + offsetof(dstatement_t, c));
    // Must come before the two table lookups below, which use op as their index.
    if (op >= OP_NUMOPS) {
      std::snprintf(line, sizeof line, "%5u  bad opcode %u\n", i, op);
      out += line;
      continue;
    }
    const optypes_t& types = OP_TYPES[op];
    std::string text = PR_OPINFO[op].name;
    // Pads the name to 12 columns so operands line up; the max keeps a longer name from being cut.
    // Padding left over when no operand follows is stripped after the loop.
    text.resize(std::max<size_t>(text.size(), 12), ' ');
    const operand_kind_t kinds[3] = {types.a, types.b, types.c};
    const uint16_t vals[3] = {a, b, c};
    bool first = true;
    for (int k = 0; k < 3; ++k) {
      if (kinds[k] == K_NONE) continue;
      // A return with a equal to 0 is shown without operands, like OP_DONE.
      if (op == OP_DONE || (op == OP_RETURN && a == 0)) break;
      text += (first ? "" : " ") + operand(kinds[k], vals[k], i);
      first = false;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    std::snprintf(line, sizeof line, "%5u  ", i);
    // The operand text is appended directly instead of passing through line, so a long string
    // constant is not cut to the buffer's size.
    out += line + text + "\n";
  }
  for (const auto& f : fns) {
    if (f.first >= 0) continue;
    // Widened before negation, because the lowest 32-bit value has no positive counterpart in 32
    // bits. A stored -7 prints as "#7".
    std::snprintf(line, sizeof line, "builtin %s #%lld\n", str(fn_word(f.index, offsetof(dfunction_t, s_name))).c_str(),
                  -static_cast<long long>(f.first));
    out += line;
  }
  if (!r.ok) out += "(the file ends inside a record)\n";
  return out;
}
