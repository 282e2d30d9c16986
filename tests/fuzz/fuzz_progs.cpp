// Program files are outside input: random files and mutations of a valid
// compiled program go through the loader, and what loads is run, function
// by function, and given a little entity text. Any fault of the loader's or
// the interpreter's checks shows up as a sanitizer report.
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/host.h"
#include "core/hunk.h"
#include "progs/progs.h"
#include "tests/tools/gamec_prelude.h"
#include "tools/gamec/gamec.h"

namespace {

const char* const SOURCE = R"(
float twice(float x) = #1;
entity spawn() = #2;
void run(void() f) = #3;
.float count;
.string note;
.void() use;
float total;
string word = "word";
vector up = '0 0 1';
float fib(float n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2); }
void tick() { total = total + 1; }
void lamp() { self.count = twice(self.count); self.use = tick; self.use(); }
float strings() { if (word == "word" && self.note != "") return 1; return !self.note; }
float fields() {
  entity e = spawn();
  e.origin = self.origin + up * 3;
  e.chain = self;
  e.count += e.chain.count;
  [2, tick];
  return e.origin.z;
}
float loops() { float t = 0; for (float i = 0; i < 50; i = i + 1) { if (i & 3 == 0) continue; t = t + fib(5); } return t; }
void nested() { run(tick); run(lamp); }
float order() { return total + fib(3) + (10000000000 | 1) + (total & 3); }
)";

const char* const ENTITIES =
    "{ \"classname\" \"lamp\" \"count\" \"3\" \"note\" \"a\\\\nb\" \"angle\" \"90\" }\n"
    "{ \"classname\" \"nosuch\" \"origin\" \"1 2\" }\n";

std::vector<uint8_t> hunk;
std::vector<uint8_t> seed;
int base_mark;
builtin_t builtins[4];

void Quiet(const char*) {}
void QuietWide(const char16_t*) {}

void Init() {
  static const char* const argv[] = {""};
  COM_InitArgv(1, argv);
  hunk.resize(32 << 20);
  Com_SetConsoleSink(Quiet, QuietWide);
  Hunk_Setup(hunk.data(), static_cast<int>(hunk.size()));
  Host_InitCore();
  host_initialized = true;
  builtins[1] = [] { PR_Float(OFS_RETURN) = PR_Parm(0).f * 2; };
  builtins[2] = [] { PR_Int(OFS_RETURN) = ED_ToProg(ED_Alloc()); };
  builtins[3] = [] { PR_ExecuteProgram(PR_Parm(0).i); };
  PR_SetBuiltins(builtins, 4);
  gamec_options_t options;
  options.require_entry_points = false;
  seed = GameC_Compile({{"prelude.gc", MinimalPrelude()}, {"fuzz.gc", SOURCE}}, options).file;
  base_mark = Hunk_GetLowMark();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (Init(), true);
  (void)ready;
  if (size < 1 || seed.empty()) return 0;

  // Bit 0: the input is the file itself; otherwise it is a list of
  // (offset, byte) patches to the compiled seed. Bit 1: load it under the
  // xn name (field remapping, displaced globals).
  std::vector<uint8_t> file;
  if (data[0] & 1) {
    file.assign(data + 1, data + size);
  } else {
    file = seed;
    for (size_t i = 1; i + 2 < size; i += 3) {
      size_t at = (data[i] | data[i + 1] << 8) % file.size();
      file[at] = data[i + 2];
    }
  }
  const char* name = (data[0] & 2) ? "progs.dat" : "ksprogs.dat";
  if ((data[0] & 3) == 2) {
    // The seed is a Kestrel program: give its patches the xn tag.
    file[4] = 5927 & 0xff;
    file[5] = 5927 >> 8;
  }

  Hunk_FreeToLowMark(base_mark);
  try {
    PR_LoadProgsFromMemory(name, file);
    ED_InitEdicts();
    EDICT_NUM(0)->inuse = 1;
    for (int fn = 1; fn < progs.numfunctions && fn < 16; ++fn) {
      try {
        PR_GlobalInt(GLOBAL_SELF) = ED_ToProg(EDICT_NUM(1));
        PR_ExecuteProgram(fn);
      } catch (const host_abort_t&) {
      }
    }
    ED_LoadFromFile(ENTITIES);
  } catch (const host_abort_t&) {
  }
  return 0;
}
