// Picture files are outside input (downloads, replacement images, mods):
// random bytes, and real files of the sample tree (made by the project's
// maker) with bytes overwritten, go through every image reader: TGA, PCX,
// the picture layout, the graphics WAD with each of its lumps fetched, and
// map textures converted through their own palettes. A reader may refuse,
// but what it returns must be as large as it says.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/host.h"
#include "core/hunk.h"
#include "tests/fuzz/quiet_core.h"
#include "render/image.h"
#include "render/pics.h"
#include "render/wad.h"
#include "render/wad3.h"
#include "tools/gfx/gfx.h"

namespace {

std::vector<std::vector<uint8_t>> seeds;  // a TGA of each coding, a PCX, a picture, the WAD

void Init() {
  fuzz_support::StartQuietCore(16u << 20);
  Host_InitCore();
  host_initialized = true;
  for (const gfx_file_t& f : Gfx_BuildTree())
    if (f.name == "env/duskdn.tga" || f.name == "env/duskup.tga" || f.name == "skins/base.pcx" ||
        f.name == "gfx/pause.lmp" || f.name == "gfx.wad")
      seeds.push_back(f.data);
}

void Check(bool ok, int w, int h, size_t bytes, size_t per_pixel) {
  if (ok && bytes != static_cast<size_t>(w) * static_cast<size_t>(h) * per_pixel) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (Init(), true);
  (void)ready;
  if (size < 2) return 0;

  // Byte 0 bit 0: the input is the file itself; otherwise the rest is a
  // list of (offset, byte) patches to the seed that byte 1 picks.
  std::vector<uint8_t> file;
  if (data[0] & 1) {
    file.assign(data + 2, data + size);
  } else {
    file = seeds[data[1] % seeds.size()];
    for (size_t i = 2; i + 2 < size; i += 3) file[(data[i] | data[i + 1] << 8) % file.size()] = data[i + 2];
  }

  image_rgba_t rgba;
  Check(Image_DecodeTGA("fuzz.tga", file, &rgba), rgba.width, rgba.height, rgba.pixels.size(), 4);
  image8_t pcx;
  Check(Image_DecodePCX("fuzz.pcx", file, &pcx), pcx.width, pcx.height, pcx.pixels.size(), 1);
  pic_image_t pic;
  Check(Draw_DecodePic(file, &pic), pic.width, pic.height, pic.pixels.size(), 1);

  wad_t wad;
  std::string error;
  if (W_ParseWad("fuzz.wad", file, &wad, &error)) {
    for (const lumpinfo_t& l : wad.lumps) {
      if (static_cast<int64_t>(l.filepos) + l.disksize > static_cast<int64_t>(wad.data.size())) std::abort();
      if (!W_PrepareLump(&wad, l, l.name, &error) || l.type != WAD_TYPE_PICTURE) continue;
      // A picture lump that passed holds its size header and pixels.
      pic_image_t p;
      std::span<const uint8_t> lump(wad.data.data() + l.filepos, static_cast<size_t>(l.disksize));
      if (Draw_DecodePic(lump, &p) && 8 + static_cast<int64_t>(p.width) * p.height > l.disksize) std::abort();
    }
  }

  // The same bytes as a version 30 map texture's own block.
  const int w = 16 * (1 + data[1] % 4), h = 16 * (1 + (data[1] >> 2) % 4);
  image_rgba_t tex;
  Check(WAD3_LoadTexture(data[1] & 0x80 ? "{fuzz" : "fuzz", w, h, file, &tex), w, h, tex.pixels.size(), 4);
  return 0;
}
