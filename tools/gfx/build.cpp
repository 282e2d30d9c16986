// The tree: every file the maker writes, and the check of the asset list.
#include <algorithm>
#include <sstream>

#include "tools/gfx/gfx.h"
#include "tools/gfx/gfx_internal.h"

namespace {

// Collects every file of the tree in memory, each as a path with its finished bytes, and compares
// an asset list with that result. The makers supply pictures, models and sprites, and the matching
// writer encodes each. Two fonts join the other lumps in gfx.wad instead of becoming files of
// their own.
constexpr uint8_t LUMP_PICTURE = 'B';
constexpr uint8_t LUMP_RAW = '@';  // the fonts: 128 x 128 pixels without a size header

std::vector<uint8_t> Raw(const canvas_t& c) { return c.px; }

}  // namespace

std::vector<gfx_file_t> Gfx_BuildTree() {
  std::vector<gfx_file_t> files;
  const gfx_palette_t& pal = Gfx_Palette();
  files.push_back({"gfx/palette.lmp", std::vector<uint8_t>(pal.begin(), pal.end())});

  std::vector<gfx_lump_t> lumps;
  for (const gfx_picture_t& p : Gfx_WadPictures()) lumps.push_back({p.name, LUMP_PICTURE, Gfx_WriteLmp(p.image)});
  lumps.push_back({"conchars", LUMP_RAW, Raw(Gfx_GameFont())});
  lumps.push_back({"conchars-cyr", LUMP_RAW, Raw(Gfx_CyrillicFont())});
  files.push_back({"gfx.wad", Gfx_WriteWad(lumps)});

  for (const gfx_picture_t& p : Gfx_LoosePictures()) files.push_back({p.name, Gfx_WriteLmp(p.image)});
  for (const gfx_model_t& m : Gfx_Models()) files.push_back({m.name, Gfx_WriteModel(m)});
  for (const gfx_sprite_t& s : Gfx_Sprites()) files.push_back({s.name, Gfx_WriteSprite(s)});
  for (const gfx_picture_t& p : Gfx_PlayerSkins()) files.push_back({p.name, Gfx_WritePcx(p.image)});
  // The bottom face is plain enough to show the run-length form.
  for (const auto& [name, image] : Gfx_SkyFaces())
    files.push_back({name, Gfx_WriteTga(image, name.find("dn.tga") != std::string::npos)});

  // The files were added kind by kind; sorting makes the order depend on the names alone.
  std::sort(files.begin(), files.end(), [](const gfx_file_t& a, const gfx_file_t& b) { return a.name < b.name; });
  return files;
}

std::vector<std::string> Gfx_MissingAssets(const std::string& list_text, std::span<const gfx_file_t> files) {
  std::vector<std::string> missing;
  std::istringstream in(list_text);
  std::string line;
  while (std::getline(in, line)) {
    // Without a comment find gives npos, and substr then keeps the whole line.
    line = line.substr(0, line.find("//"));
    std::istringstream words(line);
    std::string kind, who, name;
    // Lines with fewer than three words or of another kind are passed over, and words after the
    // third are ignored.
    if (!(words >> kind >> who >> name) || (kind != "model" && kind != "sprite")) continue;
    bool found = std::any_of(files.begin(), files.end(), [&](const gfx_file_t& f) { return f.name == name; });
    // The match is exact, case included, and a missing name listed twice is reported twice.
    if (!found) missing.push_back(name);
  }
  return missing;
}
