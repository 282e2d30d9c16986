// The built sample tree (build/basedir): every picture, font, model,
// sprite, skin and sky the maker writes reads back through the readers and
// keeps the rules of its format; every model, sprite and item box of the
// asset list is there; the data are the same from one build to the next;
// the contact sheet is a plain image; the game program's frame constants
// match the player's frame table.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "core/checksum.h"
#include "core/fs.h"
#include "render/alias.h"
#include "render/image.h"
#include "render/pics.h"
#include "render/rfile.h"
#include "render/skin.h"
#include "render/sprite.h"
#include "render/wad.h"
#include "tests/render/render_fixture.h"
#include "tools/gamec/gamec.h"
#include "tools/gfx/gfx.h"
#include "tools/mapbuild/mapbuild.h"
#include "tools/pak/pakwriter.h"

namespace {

namespace fs = std::filesystem;
using render_test::HostErrorOf;

const std::string BASEDIR = std::string(TARNEX_BINARY_DIR) + "/basedir";
const std::string GFX_TOOL = std::string(TARNEX_BINARY_DIR) + "/tools/tarnex-gfx";
constexpr const char* GFX_PACK = "/ka1/pak1.pak";

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::string s = testsupport::ReadFile(path);
  return {s.begin(), s.end()};
}

std::vector<uint8_t> Bytes(const std::string& name) {
  std::vector<uint8_t> b;
  EXPECT_TRUE(R_LoadFileBytes(name.c_str(), &b)) << name;
  return b;
}

bool EndsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// The names the client loads at start-up and in its menus and overlays.
std::vector<std::string> StartupLumps() {
  std::vector<std::string> n = {"num_minus", "num_colon", "num_slash", "anum_minus", "sb_shells", "sb_nails",
                                "sb_rocket", "sb_cells", "sb_armor1", "sb_armor2", "sb_armor3", "sb_key1",
                                "sb_key2", "sb_invis", "sb_invuln", "sb_suit", "sb_quad", "face_invis",
                                "face_invul2", "face_inv2", "face_quad", "sbar", "ibar", "scorebar",
                                "backtile", "disc", "ram", "net", "turtle", "conchars", "conchars-cyr"};
  for (int d = 0; d < 10; ++d) {
    n.push_back("num_" + std::to_string(d));
    n.push_back("anum_" + std::to_string(d));
  }
  for (const char* w : {"shotgun", "sshotgun", "nailgun", "snailgun", "rlaunch", "srlaunch", "lightng"}) {
    n.push_back(std::string("inv_") + w);
    n.push_back(std::string("inv2_") + w);
    for (int f = 1; f <= 5; ++f) n.push_back("inva" + std::to_string(f) + "_" + w);
  }
  for (int i = 1; i <= 5; ++i) {
    n.push_back("face" + std::to_string(i));
    n.push_back("face_p" + std::to_string(i));
  }
  for (int i = 1; i <= 4; ++i) n.push_back("sb_sigil" + std::to_string(i));
  return n;
}

std::vector<std::string> LoosePictures() {
  std::vector<std::string> n = {"conback", "vplaque", "ttl_main", "mainmenu", "ttl_sgl", "sp_menu", "p_load",
                                "p_save", "p_multi", "p_option", "ttl_cstm", "bigbox", "vidmodes", "menuplyr",
                                "pause", "loading", "ranking", "complete", "inter", "finale"};
  for (int i = 1; i <= 6; ++i) n.push_back("menudot" + std::to_string(i));
  for (int i = 0; i <= 5; ++i) n.push_back("help" + std::to_string(i));
  for (const char* p : {"tl", "ml", "bl", "tm", "mm", "mm2", "bm", "tr", "mr", "br"}) n.push_back(std::string("box_") + p);
  for (std::string& s : n) s = "gfx/" + s + ".lmp";
  return n;
}

// Per vertex, its position in a pose (poses are stored in drawing order).
std::vector<std::array<float, 3>> VertexPositions(const alias_model_t& m, int pose) {
  std::vector<std::array<float, 3>> out(static_cast<size_t>(m.numverts));
  const size_t n = m.mesh.order.size();
  for (size_t k = 0; k < n; ++k) {
    const trivertx_t& v = m.poses[static_cast<size_t>(pose) * n + k];
    for (int a = 0; a < 3; ++a)
      out[static_cast<size_t>(m.mesh.order[k])][static_cast<size_t>(a)] = m.scale[a] * v.v[a] + m.scale_origin[a];
  }
  return out;
}

// The enclosed volume with the winding of the file: negative when the
// triangles wind clockwise seen from outside.
double SignedVolume(const alias_model_t& m, int pose) {
  std::vector<std::array<float, 3>> p = VertexPositions(m, pose);
  double vol = 0;
  for (const alias_triangle_t& t : m.triangles) {
    const auto& a = p[static_cast<size_t>(t.vertindex[0])];
    const auto& b = p[static_cast<size_t>(t.vertindex[1])];
    const auto& c = p[static_cast<size_t>(t.vertindex[2])];
    vol += (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0])) / 6;
  }
  return vol;
}

class BuiltTree : public render_test::RenderTest {
 protected:
  void SetUp() override {
    StartOn(BASEDIR);
    std::string error;
    pack_t* pack = FS_LoadPackChecked((BASEDIR + GFX_PACK).c_str(), &error);
    ASSERT_TRUE(pack) << "the sample tree is not built: " << error;
    for (int i = 0; i < pack->numfiles; ++i) names_.push_back(pack->files[i].name);
    FS_FreePack(pack);
  }
  std::vector<std::string> names_;
};

void CheckModel(const std::string& name) {
  SCOPED_TRACE(name);
  std::vector<uint8_t> file = Bytes(name);
  alias_model_t m;
  ASSERT_EQ(HostErrorOf([&] { Mod_LoadAliasModel(name.c_str(), file, &m); }), "");
  EXPECT_GE(m.numskins, 1);
  EXPECT_LE(m.numskins, MAX_ALIAS_SKINS);
  EXPECT_LE(m.skinheight, MAX_ALIAS_SKIN_HEIGHT);
  EXPECT_EQ(m.skinwidth * m.skinheight % 4, 0);  // paletted uploads need a multiple of 4
  EXPECT_LE(m.numverts, MAX_ALIAS_VERTS);
  EXPECT_EQ(m.flags & ~0xff, 0);
  std::set<std::string> frame_names;
  for (const alias_frame_t& f : m.frames) {
    EXPECT_GT(std::strlen(f.name), 0u);
    EXPECT_LT(std::strlen(f.name), 16u);
    frame_names.insert(f.name);
  }
  EXPECT_EQ(frame_names.size(), m.frames.size());
  const bool view_weapon = name.rfind("progs/v_", 0) == 0;
  for (const alias_skin_t& s : m.skins)
    for (size_t i = 0; i < s.images.size(); ++i) {
      const std::vector<uint8_t>& px = s.images[i].pixels;
      EXPECT_EQ(px[0], 0);  // the background starts at 0: the loader's fill leaves it
      EXPECT_EQ(std::count(px.begin(), px.end(), 255), 0);
      // Full-bright pixels only in the muzzle flash of a weapon in view.
      EXPECT_EQ(static_cast<bool>(s.fullbright[i]), view_weapon);
    }
  for (int pose = 0; pose < m.numposes; ++pose) EXPECT_LT(SignedVolume(m, pose), 0) << "pose " << pose;
}

TEST_F(BuiltTree, EveryFileReadsBackAndKeepsItsFormatsRules) {
  std::set<std::string> covered;
  auto has = [&](const std::string& n) { return std::find(names_.begin(), names_.end(), n) != names_.end(); };

  // The palette: 16 rows of 16, index 0 black.
  std::vector<uint8_t> pal = Bytes("gfx/palette.lmp");
  ASSERT_EQ(pal.size(), 768u);
  EXPECT_EQ(pal[0] + pal[1] + pal[2], 0);
  covered.insert("gfx/palette.lmp");

  // The graphics WAD: every lump fetches, the pictures decode, the fonts load.
  W_LoadWadFile("gfx.wad");
  covered.insert("gfx.wad");
  std::vector<uint8_t> wadfile = Bytes("gfx.wad");
  wad_t wad;
  std::string error;
  ASSERT_TRUE(W_ParseWad("gfx.wad", wadfile, &wad, &error));
  for (const lumpinfo_t& l : wad.lumps) {
    SCOPED_TRACE(l.name);
    ASSERT_TRUE(W_GetLumpName(l.name, true));
    if (l.type == WAD_TYPE_PICTURE) {
      pic_image_t p;
      EXPECT_TRUE(R_ReadPic(l.name, true, false, &p));
      EXPECT_EQ(l.disksize, 8 + p.width * p.height);
    } else {
      EXPECT_EQ(l.disksize, CONCHARS_SIZE);  // the two fonts, raw
    }
  }
  for (const std::string& n : StartupLumps()) EXPECT_TRUE(W_FindLump(wad, n.c_str())) << n;
  EXPECT_NE(CRC_Block(wadfile.data() + W_FindLump(wad, "conchars")->filepos, CONCHARS_SIZE), 798);
  charsets_t sets;
  Draw_ReadCharsets(&sets);
  EXPECT_TRUE(sets.loaded[0]);
  EXPECT_FALSE(sets.sets[0].rgba);  // the game font, no replacement image in the tree
  EXPECT_TRUE(sets.loaded[1]);

  // Loose pictures.
  for (const std::string& n : LoosePictures()) EXPECT_TRUE(has(n)) << n;
  for (const std::string& n : names_) {
    if (!EndsWith(n, ".lmp") || n == "gfx/palette.lmp") continue;
    pic_image_t p;
    EXPECT_TRUE(R_ReadPic(n.c_str(), false, true, &p)) << n;
    covered.insert(n);
  }
  EXPECT_LE(Draw_MenuPlayer().pixels.size(), static_cast<size_t>(MENUPLYR_MAX_PIXELS));

  // Models and sprites.
  for (const std::string& n : names_) {
    if (EndsWith(n, ".mdl")) {
      CheckModel(n);
      covered.insert(n);
    } else if (EndsWith(n, ".spr")) {
      SCOPED_TRACE(n);
      std::vector<uint8_t> file = Bytes(n);
      sprite_t s;
      ASSERT_EQ(HostErrorOf([&] { Mod_LoadSpriteModel(n.c_str(), file, &s); }), "");
      for (const sprite_frame_desc_t& d : s.frames) {
        for (float iv : d.group.intervals) EXPECT_GT(iv, 0);
        if (d.type == 0) {
          EXPECT_LE(d.frame.width, s.maxwidth);
          EXPECT_FLOAT_EQ(d.frame.left, -(d.frame.width / 2));
        }
      }
      covered.insert(n);
    }
  }
  std::vector<uint8_t> explosion = Bytes("progs/s_explod.spr");
  sprite_t s;
  Mod_LoadSpriteModel("progs/s_explod.spr", explosion, &s);
  EXPECT_GE(s.numframes, 6);  // the client shows frames 0..5

  // Player skins: 320 x 200 files whose 296 x 194 region is the model's own.
  std::vector<uint8_t> playerfile = Bytes("progs/player.mdl");
  alias_model_t player;
  Mod_LoadAliasModel("progs/player.mdl", playerfile, &player);
  ASSERT_EQ(player.player_skin.size(), 296u * 194u);
  for (const std::string& n : names_) {
    if (!EndsWith(n, ".pcx")) continue;
    image8_t img;
    ASSERT_TRUE(LoadPCX(n.c_str(), &img)) << n;
    EXPECT_EQ(img.width, SKIN_WIDTH);
    EXPECT_EQ(img.height, SKIN_HEIGHT);
    covered.insert(n);
  }
  const uint8_t* base = Skin_Cache(Skin_Find("base"));
  ASSERT_TRUE(base);
  for (int y = 0; y < 194; ++y)
    ASSERT_EQ(0, std::memcmp(base + y * SKIN_WIDTH, &player.player_skin[static_cast<size_t>(y * 296)], 296)) << y;

  // The sky box.
  for (const char* side : {"rt", "bk", "lf", "ft", "up", "dn"}) {
    const std::string n = std::string("env/dusk") + side + ".tga";
    image_rgba_t img;
    ASSERT_TRUE(Image_LoadTGA(n.c_str(), &img)) << n;
    EXPECT_LE(img.width, 512);
    EXPECT_LE(img.height, 512);
    covered.insert(n);
  }

  for (const std::string& n : names_) EXPECT_TRUE(covered.count(n)) << n << " is read by no test";
}

TEST_F(BuiltTree, ThePlayerHasEveryFrameTheGameSets) {
  std::vector<uint8_t> file = Bytes("progs/player.mdl");
  alias_model_t m;
  Mod_LoadAliasModel("progs/player.mdl", file, &m);
  EXPECT_EQ(m.skinwidth, 296);
  EXPECT_EQ(m.skinheight, 194);
  EXPECT_FLOAT_EQ(m.eyeposition[2], 22);
  // The shirt (16..31) and pants (96..111) ranges the translation replaces.
  const std::vector<uint8_t>& skin = m.skins[0].images[0].pixels;
  auto count = [&](int lo, int hi) {
    return std::count_if(skin.begin(), skin.end(), [&](uint8_t p) { return p >= lo && p <= hi; });
  };
  EXPECT_GT(count(16, 31), 1000);
  EXPECT_GT(count(96, 111), 1000);
  // The frames are the table's, named in order; the deaths are 41..102.
  int frame = 0;
  std::vector<int> ends;
  for (const gfx_sequence_t& s : Gfx_PlayerSequences()) {
    EXPECT_EQ(s.first, frame) << s.name;
    for (int k = 0; k < s.count; ++k, ++frame) {
      ASSERT_LT(frame, m.numframes);
      EXPECT_EQ(std::string(m.frames[static_cast<size_t>(frame)].name), s.name + std::to_string(k + 1));
    }
    if (std::string(s.name).rfind("die", 0) == 0) ends.push_back(s.first + s.count - 1);
  }
  EXPECT_EQ(frame, m.numframes);
  EXPECT_EQ(ends, (std::vector<int>{49, 60, 69, 84, 93, 102}));
  // A lying body is low: its last death frame's box tops out far below a
  // standing one's.
  EXPECT_LT(m.frames[49].bboxmax.v[2] + 40, m.frames[0].bboxmax.v[2]);
}

TEST_F(BuiltTree, EveryListedModelSpriteAndItemBoxIsThere) {
  std::istringstream list(testsupport::ReadFile(std::string(TARNEX_SOURCE_DIR) + "/game/assets.lst"));
  std::string line;
  std::set<std::string> checked;
  while (std::getline(list, line)) {
    std::istringstream words(line.substr(0, line.find("//")));
    std::string kind, who, name;
    if (!(words >> kind >> who >> name) || (kind != "model" && kind != "sprite" && kind != "brush")) continue;
    EXPECT_TRUE(FS_Exists(name.c_str())) << name;
    if (kind == "brush") {
      std::vector<uint8_t> bsp = Bytes(name);
      EXPECT_TRUE(MapBuild_Check(bsp).empty()) << name;
    }
    checked.insert(name);
  }
  EXPECT_TRUE(checked.count("progs/player.mdl") && checked.count("progs/s_explod.spr") && checked.count("maps/b_bh10.bsp"));
  // A list naming something the maker does not make is caught at build time.
  EXPECT_EQ(Gfx_MissingAssets("model game progs/nosuch.mdl // a comment\nsound game x.wav\nsprite client progs/s_explod.spr\n",
                              Gfx_BuildTree()),
            std::vector<std::string>{"progs/nosuch.mdl"});
}

// Every file below dir, as pack entries in byte order of their names.
std::vector<pak_entry_t> TreeEntries(const std::string& dir) {
  std::vector<pak_entry_t> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out.push_back({fs::relative(e.path(), dir).generic_string(), ReadAll(e.path().string())});
  std::sort(out.begin(), out.end(), [](const pak_entry_t& a, const pak_entry_t& b) { return a.name < b.name; });
  return out;
}

TEST(GfxBuild, TwoBuildsGiveTheSamePack) {
  testsupport::TempDir a, b;
  for (const auto* d : {&a, &b}) {
    testsupport::RunResult r = testsupport::RunProcess(GFX_TOOL, {d->path() + "/tree"}, "", 120);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  std::vector<uint8_t> pa, pb, pc;
  std::string error;
  ASSERT_TRUE(Pak_Build(TreeEntries(a.path() + "/tree"), &pa, &error)) << error;
  ASSERT_TRUE(Pak_Build(TreeEntries(b.path() + "/tree"), &pb, &error)) << error;
  EXPECT_TRUE(pa == pb);
  // The build's own pack, and the files made in this process, are the same.
  EXPECT_TRUE(ReadAll(BASEDIR + GFX_PACK) == pa);
  std::vector<pak_entry_t> here;
  for (gfx_file_t& f : Gfx_BuildTree()) here.push_back({f.name, std::move(f.data)});
  ASSERT_TRUE(Pak_Build(here, &pc, &error)) << error;
  EXPECT_TRUE(pc == pa);
}

TEST(GfxBuild, TheContactSheetIsAPlainTga) {
  testsupport::TempDir d;
  const std::string out = d.path() + "/sheet.tga";
  testsupport::RunResult r = testsupport::RunProcess(GFX_TOOL, {"--sheet", out}, "", 120);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<uint8_t> tga = ReadAll(out);
  ASSERT_GT(tga.size(), 18u);
  // The form every viewer reads: no id, no colour map, uncompressed 24-bit.
  EXPECT_EQ(tga[0], 0);
  EXPECT_EQ(tga[1], 0);
  EXPECT_EQ(tga[2], 2);
  EXPECT_EQ(tga[16], 24);
  const int w = tga[12] | (tga[13] << 8), h = tga[14] | (tga[15] << 8);
  EXPECT_EQ(tga.size(), 18u + static_cast<size_t>(w) * h * 3);
  EXPECT_LE(h, MAX_IMAGE_SIZE);
  image_rgba_t img;
  ASSERT_TRUE(Image_DecodeTGA("sheet.tga", tga, &img));
  std::set<uint32_t> colours;
  for (size_t i = 0; i < img.pixels.size(); i += 4)
    colours.insert(static_cast<uint32_t>(img.pixels[i] << 16 | img.pixels[i + 1] << 8 | img.pixels[i + 2]));
  EXPECT_GT(colours.size(), 200u);
}

TEST(GfxBuild, TheGameProgramsFrameConstantsMatchTheTable) {
  const std::string text = testsupport::ReadFile(std::string(TARNEX_SOURCE_DIR) + "/game/player_frames.gc");
  EXPECT_EQ(text, Gfx_PlayerFramesSource()) << "game/player_frames.gc is out of date: tarnex-gfx --player-frames";
  // It compiles after the prelude, as a source of the game program.
  std::vector<gamec_source_t> sources = {
      {"defs.gc", testsupport::ReadFile(std::string(TARNEX_SOURCE_DIR) + "/game/defs.gc")},
      {"player_frames.gc", text},
      {"use.gc", "float last() { return PLAYER_DIECRUMPLE9 + PLAYER_STAND_FIRST + VIEW_WEAPON_FIRE_LAST; }\n"}};
  gamec_options_t options;
  options.require_entry_points = false;
  gamec_result_t r = GameC_Compile(sources, options);
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_NE(text.find("const float PLAYER_DIEFORWARD_FIRST = 41;\n"), std::string::npos);
  EXPECT_NE(text.find("const float PLAYER_DIECRUMPLE_LAST = 102;\n"), std::string::npos);
}

}  // namespace
