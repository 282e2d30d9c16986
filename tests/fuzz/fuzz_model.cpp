// Alias models and sprites are outside input (downloads, mods): random
// bytes, and real models and the explosion sprite of the sample tree
// (made by the project's maker) with bytes overwritten, go through both
// loaders. A bad file must end in Host_Error, which throws host_abort_t
// once the host runs; what loads must hold every pose of every command
// vertex and images as large as they say.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/common.h"
#include "core/host.h"
#include "core/hunk.h"
#include "tests/fuzz/quiet_core.h"
#include "render/alias.h"
#include "render/sprite.h"
#include "tools/gfx/gfx.h"

namespace {

std::vector<std::pair<std::string, std::vector<uint8_t>>> seeds;

void Init() {
  fuzz_support::StartQuietCore(16u << 20);
  Host_InitCore();
  host_initialized = true;
  for (const gfx_file_t& f : Gfx_BuildTree())
    if (f.name == "progs/player.mdl" || f.name == "progs/v_shot.mdl" || f.name == "progs/flag.mdl" ||
        f.name == "progs/s_explod.spr")
      seeds.push_back({f.name, f.data});
}

void CheckImage(const tex_image_t& t) {
  if (t.pixels.size() != static_cast<size_t>(t.width) * static_cast<size_t>(t.height)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (Init(), true);
  (void)ready;
  if (size < 2) return 0;

  // Byte 0 bit 0: the input is the file; otherwise (offset, byte) patches
  // to the seed byte 1 picks. Bit 1: read it as a sprite (bit 2: under the
  // player model's name, which keeps its skin and checksum).
  const auto& seed = seeds[data[1] % seeds.size()];
  std::vector<uint8_t> file;
  if (data[0] & 1) {
    file.assign(data + 2, data + size);
  } else {
    file = seed.second;
    for (size_t i = 2; i + 3 < size; i += 4)
      file[(data[i] | data[i + 1] << 8 | data[i + 2] << 16) % file.size()] = data[i + 3];
  }
  const bool sprite = (data[0] & 1) ? (data[0] & 2) : seed.first.ends_with(".spr");
  try {
    if (sprite) {
      sprite_t s;
      Mod_LoadSpriteModel("fuzz.spr", file, &s);
      for (const sprite_frame_desc_t& d : s.frames) {
        if (d.type == 0) CheckImage(d.frame.image);
        if (d.type != 0 && d.group.frames.size() != d.group.intervals.size()) std::abort();
        for (const sprite_frame_t& f : d.group.frames) CheckImage(f.image);
      }
    } else {
      alias_model_t m;
      Mod_LoadAliasModel(data[0] & 4 ? "progs/player.mdl" : "fuzz.mdl", file, &m);
      if (m.poses.size() != static_cast<size_t>(m.numposes) * m.mesh.order.size()) std::abort();
      size_t drawn = 0;
      for (int c : m.mesh.counts) drawn += static_cast<size_t>(std::abs(c));
      if (drawn != m.mesh.order.size() || m.mesh.st.size() != 2 * drawn) std::abort();
      for (int v : m.mesh.order)
        if (v < 0 || v >= m.numverts) std::abort();
      for (const alias_skin_t& s : m.skins)
        for (const tex_image_t& t : s.images) CheckImage(t);
      if (!m.player_skin.empty() && m.player_skin.size() < 296u * 194u) std::abort();
    }
  } catch (const host_abort_t&) {
  }
  return 0;
}
