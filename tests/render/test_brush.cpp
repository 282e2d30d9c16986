// Brush models: what a map file becomes (surfaces, leafs, inline models,
// animated textures, coloured light), and the loader's refusal, with its
// message, of every kind of damage a file can carry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>

#include "core/cvar.h"
#include "core/fs.h"
#include "core/host.h"
#include "core/sys.h"
#include "tests/render/world_fixture.h"

namespace {

using render_test::HostErrorOf;
using world_test::BuildMap;
using world_test::map_bytes_t;
using world_test::SMALL_MAP;

// Adds nothing to the fixture it derives from; the cases below take LoadMap, Put and the start and
// stop of the core from there.
class BrushTest : public world_test::WorldTest {};

// Damage of one kind and the message it must end with.
struct damage_t {
  // Label of the row, printed when one of its expectations fails.
  const char* what;
  // Edits the bytes of a map in place; it is handed a copy, so one row's damage never reaches the
  // next.
  std::function<void(map_bytes_t&)> damage;
  // Compared whole with what HostErrorOf returns, so it carries neither the "Host_Error: " tag nor
  // the closing line of the print.
  std::string message;
};

// Table-driven: each row breaks one field of a map that otherwise loads and expects exactly one
// message. A row must therefore leave intact whatever the loader checks before the field in
// question, or an earlier refusal would answer with a different text.
TEST_F(BrushTest, DamagedFilesEndTheLoadWithTheirMessage) {
  // Stays unchanged for the whole test. Rows work on copies of it, and the texture rows read its
  // names while the table is being built, because their messages quote them.
  const map_bytes_t good(BuildMap(SMALL_MAP));
  const std::string n = "maps/t.bsp";
  const std::vector<damage_t> cases = {
      {"version", [](map_bytes_t& m) { m.Set32(0, 31); },
       "Mod_LoadBrushModel: " + n + " has wrong version number (31 should be 29)"},
      {"short file", [](map_bytes_t& m) { m.b.resize(64); }, "Mod_LoadBrushModel: " + n + " is too short"},
      {"lump past the end", [](map_bytes_t& m) { m.SetLump(LUMP_FACES, m.LumpOfs(LUMP_FACES), 1 << 30); },
       "Mod_LoadBrushModel: " + n + " has a lump outside the file"},
      {"negative lump offset", [](map_bytes_t& m) { m.SetLump(LUMP_EDGES, -8, 4); },
       "Mod_LoadBrushModel: " + n + " has a lump outside the file"},
      {"funny lump size", [](map_bytes_t& m) { m.SetLump(LUMP_FACES, m.LumpOfs(LUMP_FACES), m.LumpLen(LUMP_FACES) - 1); },
       "MOD_LoadBmodel: funny lump size in " + n},
      {"edge vertex", [](map_bytes_t& m) { m.Set16(m.At(LUMP_EDGES, DEDGE_SIZE, 1, 0), 0xffff); },
       "Mod_LoadBrushModel: " + n + " has a bad edge vertex"},
      {"surface edge", [](map_bytes_t& m) { m.Set32(m.At(LUMP_SURFEDGES, 4, 0, 0), -m.Count(LUMP_EDGES, DEDGE_SIZE)); },
       "Mod_LoadBrushModel: " + n + " has a bad surface edge"},
      {"surface edge INT_MIN", [](map_bytes_t& m) { m.Set32(m.At(LUMP_SURFEDGES, 4, 2, 0), INT32_MIN); },
       "Mod_LoadBrushModel: " + n + " has a bad surface edge"},
      {"face with two edges", [](map_bytes_t& m) { m.Set16(m.At(LUMP_FACES, DFACE_SIZE, 0, 8), 2); },
       "Mod_LoadBrushModel: " + n + " has a bad face edge range"},
      {"face edges past the list",
       [](map_bytes_t& m) { m.Set32(m.At(LUMP_FACES, DFACE_SIZE, 0, 4), m.Count(LUMP_SURFEDGES, 4) - 2); },
       "Mod_LoadBrushModel: " + n + " has a bad face edge range"},
      {"face plane", [](map_bytes_t& m) { m.Set16(m.At(LUMP_FACES, DFACE_SIZE, 3, 0), m.Count(LUMP_PLANES, DPLANE_SIZE)); },
       "Mod_LoadBrushModel: " + n + " has a bad face plane"},
      {"face texinfo", [](map_bytes_t& m) { m.Set16(m.At(LUMP_FACES, DFACE_SIZE, 0, 10), -1); },
       "Mod_LoadBrushModel: " + n + " has a bad face texinfo"},
      {"light offset",
       [](map_bytes_t& m) {
         // Takes the first face that has light (an offset of 0 or more) and points it at the last
         // byte of the lighting lump. The offset itself is still inside the lump, so the load is
         // refused only if the loader also counts the samples that follow it.
         for (int i = 0; i < m.Count(LUMP_FACES, DFACE_SIZE); ++i)
           if (m.Get32(m.At(LUMP_FACES, DFACE_SIZE, i, 16)) >= 0) {
             m.Set32(m.At(LUMP_FACES, DFACE_SIZE, i, 16), m.LumpLen(LUMP_LIGHTING) - 1);
             return;
           }
       },
       "Mod_LoadBrushModel: " + n + " has a bad light offset"},
      {"extents",
       [](map_bytes_t& m) {
         // Looks for a texinfo with flags 0, since the size of special surfaces is not checked.
         // Its s axis becomes (40, 40, 40), so an edge running 16 units along x alone already
         // spans 640 texels.
         for (int i = 0; i < m.Count(LUMP_TEXINFO, DTEXINFO_SIZE); ++i)
           if (m.Get32(m.At(LUMP_TEXINFO, DTEXINFO_SIZE, i, 36)) == 0) {
             for (int j = 0; j < 3; ++j) m.SetFloat(m.At(LUMP_TEXINFO, DTEXINFO_SIZE, i, 4 * j), 40);
             return;
           }
       },
       "Bad surface extents"},
      {"miptex", [](map_bytes_t& m) { m.Set32(m.At(LUMP_TEXINFO, DTEXINFO_SIZE, 0, 32), m.Get32(m.LumpOfs(LUMP_TEXTURES))); },
       "miptex >= loadmodel->numtextures"},
      {"negative miptex", [](map_bytes_t& m) { m.Set32(m.At(LUMP_TEXINFO, DTEXINFO_SIZE, 1, 32), -2); },
       "miptex >= loadmodel->numtextures"},
      {"texture directory", [](map_bytes_t& m) { m.Set32(m.LumpOfs(LUMP_TEXTURES), 0x40000000); },
       "Mod_LoadBrushModel: " + n + " has a bad texture directory"},
      {"texture offset",
       [](map_bytes_t& m) { m.Set32(m.LumpOfs(LUMP_TEXTURES) + 4, m.LumpLen(LUMP_TEXTURES) - 8); },
       "Mod_LoadBrushModel: " + n + " has a bad texture offset"},
      {"texture not aligned", [](map_bytes_t& m) { m.Set32(m.TextureAt(0) + 16, 65); },
       "Texture " + good.TextureName(0) + " is not 16 aligned"},
      {"texture too wide", [](map_bytes_t& m) { m.Set32(m.TextureAt(0) + 16, 8192); },
       "Texture " + good.TextureName(0) + " has a bad size"},
      {"texture pixels past the lump", [](map_bytes_t& m) { m.Set32(m.TextureAt(1) + 20, 4096); },
       "Texture " + good.TextureName(1) + " is larger than its lump"},
      {"animation frame character", [](map_bytes_t& m) { m.RenameTexture(0, "+kwall"); }, "Bad animating texture +kwall"},
      {"animation gap",
       [](map_bytes_t& m) {
         // Frames 0 and 2 exist and frame 1 does not. Both names must share the part after the
         // digit, or they would be two separate sequences without a gap.
         m.RenameTexture(0, "+0wall");
         m.RenameTexture(1, "+2wall");
       },
       "Missing frame 1 of +0wall"},
      {"marksurface", [](map_bytes_t& m) { m.Set16(m.At(LUMP_MARKSURFACES, 2, 0, 0), m.Count(LUMP_FACES, DFACE_SIZE)); },
       "Mod_LoadMarksurfaces: bad surface number"},
      {"leaf contents", [](map_bytes_t& m) { m.Set32(m.At(LUMP_LEAFS, DLEAF_SIZE, 1, 0), 3); },
       "Mod_LoadBrushModel: " + n + " has a bad leaf contents"},
      {"leaf visibility offset",
       [](map_bytes_t& m) { m.Set32(m.At(LUMP_LEAFS, DLEAF_SIZE, 1, 4), m.LumpLen(LUMP_VISIBILITY)); },
       "Mod_LoadBrushModel: " + n + " has a bad visibility offset"},
      {"leaf surfaces", [](map_bytes_t& m) { m.Set16(m.At(LUMP_LEAFS, DLEAF_SIZE, 1, 20), m.Count(LUMP_MARKSURFACES, 2)); },
       "Mod_LoadBrushModel: " + n + " has a bad leaf surface range"},
      {"node plane", [](map_bytes_t& m) { m.Set32(m.At(LUMP_NODES, DNODE_SIZE, 0, 0), -1); },
       "Mod_LoadBrushModel: " + n + " has a bad node plane"},
      {"node child past the nodes",
       [](map_bytes_t& m) { m.Set16(m.At(LUMP_NODES, DNODE_SIZE, 0, 4), m.Count(LUMP_NODES, DNODE_SIZE)); },
       "Mod_LoadBrushModel: " + n + " has a bad node child"},
      {"node child past the leafs",
       [](map_bytes_t& m) { m.Set16(m.At(LUMP_NODES, DNODE_SIZE, 0, 6), -(m.Count(LUMP_LEAFS, DLEAF_SIZE) + 1)); },
       "Mod_LoadBrushModel: " + n + " has a bad node child"},
      {"node pointing at the root", [](map_bytes_t& m) { m.Set16(m.At(LUMP_NODES, DNODE_SIZE, 1, 4), 0); },
       "Mod_LoadBrushModel: " + n + " has a bad node child"},
      {"node loop off the tree",
       [](map_bytes_t& m) {
         // A node k leaves the tree (its place taken by a leaf) and points
         // at itself.
         for (int p = 0; p < m.Count(LUMP_NODES, DNODE_SIZE); ++p) {
           // Byte position of the first child of node p, kept because the same field is read here
           // and overwritten below.
           const size_t at = m.At(LUMP_NODES, DNODE_SIZE, p, 4);
           // Joins two little-endian bytes and restores the sign, which tells leafs from nodes: ff
           // ff becomes 0xffff and then -1. Without the cast to 16 bits it would read as 65535 and
           // look like a node.
           const int k = static_cast<int16_t>(m.b[at] | m.b[at + 1] << 8);
           // A negative child is a leaf, and node 0 is the root; neither can be cut off the tree
           // here.
           if (k <= 0) continue;
           // A leaf is stored as -(number + 1), so -1 puts leaf 0 where node k was.
           m.Set16(at, -1);
           // Node k is now its own child, and its former parent no longer leads to it. A check
           // that only walks down from the root would miss this loop.
           m.Set16(m.At(LUMP_NODES, DNODE_SIZE, k, 4), k);
           return;
         }
       },
       "Mod_LoadBrushModel: " + n + " has a bad node tree (cyclic or too deep)"},
      {"node surfaces", [](map_bytes_t& m) { m.Set16(m.At(LUMP_NODES, DNODE_SIZE, 0, 20), m.Count(LUMP_FACES, DFACE_SIZE)); },
       "Mod_LoadBrushModel: " + n + " has a bad node surface range"},
      {"no models", [](map_bytes_t& m) { m.SetLump(LUMP_MODELS, m.LumpOfs(LUMP_MODELS), 0); }, "Map with no models"},
      {"too many models", [](map_bytes_t& m) { m.SetLump(LUMP_MODELS, 0, 257 * DMODEL_SIZE); }, "Map has too many models"},
      {"visleafs", [](map_bytes_t& m) { m.Set32(m.At(LUMP_MODELS, DMODEL_SIZE, 0, 52), m.Count(LUMP_LEAFS, DLEAF_SIZE)); },
       "Mod_LoadBrushModel: " + n + " has a bad visleafs count"},
      {"model faces",
       [](map_bytes_t& m) { m.Set32(m.At(LUMP_MODELS, DMODEL_SIZE, 1, 60), m.Count(LUMP_FACES, DFACE_SIZE)); },
       "Mod_LoadBrushModel: " + n + " has a bad model face range"},
      {"inline model root", [](map_bytes_t& m) { m.Set32(m.At(LUMP_MODELS, DMODEL_SIZE, 1, 36), m.Count(LUMP_NODES, DNODE_SIZE)); },
       "Inline model 1 has bad firstnode"},
  };
  // The "too many models" row lays a lump of 257 models over the file from offset 0. In a smaller
  // file that lump would end outside it, and the row would get the message about lumps instead.
  ASSERT_GE(good.b.size(), static_cast<size_t>(257 * DMODEL_SIZE));
  for (const damage_t& c : cases) {
    // A fresh copy for each row keeps the damage from adding up.
    map_bytes_t m = good;
    c.damage(m);
    // HostErrorOf gives "" when the load returns, so damage that goes unnoticed fails here too.
    // EXPECT rather than ASSERT lets the remaining rows run.
    EXPECT_EQ(HostErrorOf([&] { LoadMap(n, m.b); }), c.message) << c.what;
    // The record is left to be loaded again, and the good file still loads.
    EXPECT_EQ(HostErrorOf([&] { LoadMap(n, good.b); }), "") << c.what;
    Mod_ClearAll();
  }
}

// A special surface (one that is never lit, so its size is not checked)
// whose texture axis runs far across it: its size stops at the largest
// 16-bit value and never wraps below zero, where every later size check
// would pass it.
TEST_F(BrushTest, ASpecialSurfaceFarAcrossItsTextureKeepsAPositiveSize) {
  map_bytes_t m(BuildMap(SMALL_MAP));
  // Counts the texinfos changed, so that the test cannot pass on a map where no texture is called
  // floor1.
  int floor_texinfos = 0;
  for (int i = 0; i < m.Count(LUMP_TEXINFO, DTEXINFO_SIZE); ++i) {
    // The field at offset 32 is the texture's index; the name is looked up through it because
    // texinfo numbers depend on how the map was built.
    if (m.TextureName(m.Get32(m.At(LUMP_TEXINFO, DTEXINFO_SIZE, i, 32))) != "floor1") continue;
    // s = 1000 (x - y): a floor face a few units across spans more than
    // the 16-bit range.
    m.SetFloat(m.At(LUMP_TEXINFO, DTEXINFO_SIZE, i, 0), 1000);
    // On a face 64 by 64 units, x - y runs from -64 to 64, so s covers 128000 texels, far beyond
    // 32767.
    m.SetFloat(m.At(LUMP_TEXINFO, DTEXINFO_SIZE, i, 4), -1000);
    m.SetFloat(m.At(LUMP_TEXINFO, DTEXINFO_SIZE, i, 8), 0);
    m.SetFloat(m.At(LUMP_TEXINFO, DTEXINFO_SIZE, i, 12), 0);
    // Without this flag the load would end with "Bad surface extents" before a size could be
    // looked at.
    m.Set32(m.At(LUMP_TEXINFO, DTEXINFO_SIZE, i, 36), TEXINFO_SPECIAL);
    ++floor_texinfos;
  }
  ASSERT_GT(floor_texinfos, 0);
  // An offset of -1 means no light. A face this large that kept its offset would need more samples
  // than the lump holds and could be refused for that instead.
  for (int i = 0; i < m.Count(LUMP_FACES, DFACE_SIZE); ++i) m.Set32(m.At(LUMP_FACES, DFACE_SIZE, i, 16), -1);
  rmodel_t* world = nullptr;
  // ASSERT, because world stays null when the load fails and the loop below reads through it.
  ASSERT_EQ(HostErrorOf([&] { world = LoadMap("maps/t.bsp", m.b); }), "");
  int widest = 0;
  for (int i = 0; i < world->numsurfaces; ++i)
    for (int16_t e : world->surfaces[i].extents) {
      // A size cut down to 16 bits could turn negative: 128000 would become -3072.
      EXPECT_GE(e, 0) << "surface " << i;
      widest = std::max<int>(widest, e);
    }
  // Equality shows that the limit was really reached; sizes that are merely not negative would not
  // prove it.
  EXPECT_EQ(widest, INT16_MAX);
}

// Loads the arena sample and checks it against its own text description, then against points whose
// surroundings are known.
TEST_F(BrushTest, SurfacesLeafsAndInlineModels) {
  const std::vector<uint8_t> bytes = world_test::BuildSample("arena");
  rmodel_t* world = LoadMap("maps/arena.bsp", bytes);
  EXPECT_EQ(world->type, MODEL_BRUSH);
  EXPECT_FALSE(world->halflife);
  EXPECT_EQ(world->numframes, 2);
  // The world and one model for each brush entity of the description.
  const std::string desc = testsupport::ReadFile(std::string(TARNEX_SOURCE_DIR) + "/data/maps/arena.map");
  int brush_entities = 0;
  // Counts lines that begin with "model ". The search stops on the newline before the word, and
  // ++at steps past it so that the same line is not found twice.
  for (size_t at = 0; (at = desc.find("\nmodel ", at)) != std::string::npos; ++at) ++brush_entities;
  // Guards the comparison below against a description in which the search string no longer matches
  // anything.
  ASSERT_GE(brush_entities, 3);
  ASSERT_EQ(world->numsubmodels, brush_entities + 1);
  EXPECT_EQ(world->firstmodelsurface, 0);
  // Running end of the face ranges. The world's faces come first and each inline model must start
  // where the one before it stopped: with 100 world faces and 6 in model 1, model 1 starts at 100
  // and model 2 at 106.
  int total = world->nummodelsurfaces;
  for (int i = 1; i < world->numsubmodels; ++i) {
    // Inline models are found by name, "*1" onwards. Loading the map has already filled their
    // records, so needload is false without any load of their own.
    rmodel_t* sub = Mod_ForName(("*" + std::to_string(i)).c_str());
    EXPECT_FALSE(sub->needload);
    EXPECT_EQ(sub->surfaces, world->surfaces) << "arrays are shared";
    EXPECT_EQ(sub->firstmodelsurface, total) << i;
    EXPECT_GT(sub->nummodelsurfaces, 0);
    total += sub->nummodelsurfaces;
    EXPECT_EQ(sub->numleafs, 0);
    // Node 0 is the root of the world's tree, so an inline model starting there would stand for
    // the whole map.
    EXPECT_NE(sub->firstnode, 0);
    for (int j = 0; j < 3; ++j) EXPECT_LT(sub->mins[j], sub->maxs[j]);
  }
  // Together with the start checks in the loop this proves that the ranges cover the surface array
  // without gap or overlap.
  EXPECT_EQ(total, world->numsurfaces);
  // The door's box, widened by one unit.
  rmodel_t* door = Mod_ForName("*1");
  // A door from 1016 to 1032 along x becomes 1015 to 1033.
  EXPECT_FLOAT_EQ(door->mins[0], 1015);
  EXPECT_FLOAT_EQ(door->maxs[0], 1033);
  // An unknown name gets a new record instead of null, so the needload still set on it is what
  // shows that the map filled no such model.
  EXPECT_EQ(Mod_ForName(("*" + std::to_string(world->numsubmodels)).c_str())->needload, true) << "no model past the last";

  // Sky, liquids and lit surfaces.
  int sky = 0, turb = 0, lit = 0;
  for (int i = 0; i < world->numsurfaces; ++i) {
    const rsurface_t& s = world->surfaces[i];
    if (s.flags & SURF_SKY) {
      ++sky;
      EXPECT_TRUE(s.flags & SURF_SUBDIVIDED);
      ASSERT_NE(s.polys, nullptr);
      // One vertex for each edge means that the sky polygon was kept whole and not cut into
      // smaller pieces.
      EXPECT_EQ(s.polys->numverts, s.numedges);
    } else if (s.flags & SURF_TURB) {
      ++turb;
      EXPECT_EQ(s.texinfo->texture->name[0], '*');
      ASSERT_NE(s.polys, nullptr);
    } else if (s.samples) {
      // Counts only surfaces that own light samples; those without any fall through all three
      // branches and are not counted.
      ++lit;
      EXPECT_LE(s.extents[0], 512);
    }
  }
  // These counts keep the checks inside the loop from passing merely because no surface of a kind
  // was met.
  EXPECT_GT(sky, 0);
  EXPECT_GT(turb, 0);
  EXPECT_GT(lit, world->numsurfaces / 2);

  // Points of the arena in the leafs of their contents; a point exactly on
  // a node's plane goes behind it.
  const float pool[3] = {1472, 320, -60}, lava[3] = {256, 1152, -30}, hall[3] = {128, 320, 40};
  EXPECT_EQ(Mod_PointInLeaf(pool, world)->contents, CONTENTS_WATER);
  EXPECT_EQ(Mod_PointInLeaf(lava, world)->contents, CONTENTS_LAVA);
  EXPECT_EQ(Mod_PointInLeaf(hall, world)->contents, CONTENTS_EMPTY);
  // The root splits the hall on an axial plane: a point on it is behind it.
  const rnode_t* root = world->nodes;
  // For an axial plane the type is also the index of its axis. A type of 3 or more would index
  // past the end of the point below.
  ASSERT_LT(root->plane->type, 3);
  float on[3] = {128, 320, 40};
  // Moves the hall point onto the plane, so its distance to the root is exactly 0.
  on[root->plane->type] = root->plane->dist;
  // Distance 0 is not greater than 0, so the walk starts in the back child.
  const rnode_t* n = root->children[1];
  // Contents below zero mark a leaf, and nodes have 0 or more; this ends the walk.
  while (n->contents >= 0) {
    float d = DotProduct(on, n->plane->normal) - n->plane->dist;
    // The same rule as at the root: strictly in front takes child 0, everything else child 1.
    n = d > 0 ? n->children[0] : n->children[1];
  }
  // Child pointers have the node type even when they lead to a leaf, hence the cast; the
  // comparison is of addresses.
  EXPECT_EQ(Mod_PointInLeaf(on, world), reinterpret_cast<const rleaf_t*>(n));

  // Leaf 0 and leafs without a row see everything.
  const uint8_t* row = Mod_LeafVisRow(&world->leafs[0], world);
  // One bit for each leaf, rounded up to whole bytes: 10 leafs take 2 bytes. The spare bits of the
  // last byte must be set as well.
  for (int i = 0; i < (world->numleafs + 7) / 8; ++i) EXPECT_EQ(row[i], 0xff);
}

// The same arena built as version 30, to show what the loader treats differently: the light data
// and the first character of liquid names.
TEST_F(BrushTest, VersionThirtyMapsLoadWithRgbLightAndTheirLiquidPrefix) {
  std::vector<uint8_t> bytes = world_test::BuildSample("arena", 30);
  rmodel_t* world = LoadMap("maps/arena.bsp", bytes);
  EXPECT_TRUE(world->halflife);
  map_bytes_t m(bytes);
  // A version 29 map has one byte a sample, and its light grows to three times the lump. Here the
  // size must equal the lump's, or the light was expanded a second time.
  EXPECT_EQ(world->lightdatasize, m.LumpLen(LUMP_LIGHTING)) << "already three bytes a sample";
  int turb = 0;
  for (int i = 0; i < world->numsurfaces; ++i) {
    const rsurface_t& s = world->surfaces[i];
    if (s.texinfo->texture->name[0] == '!') {
      EXPECT_TRUE(s.flags & SURF_TURB);
      ++turb;
    }
    // In such a map '*' does not make a liquid; only '!' is expected to.
    EXPECT_FALSE(s.texinfo->texture->name[0] == '*' && (s.flags & SURF_TURB));
  }
  EXPECT_GT(turb, 0);
}

TEST_F(BrushTest, AnimatedTexturesLinkTheirSequences) {
  // A sequence of two frames with one alternate, and a sequence of a single frame without any,
  // added to the small map.
  const std::string desc = std::string(SMALL_MAP) + R"(
texture +0lava 64 64 glow 14 15
texture +1lava 64 64 glow 7 15
texture +alava 64 64 glow 9 15
texture +0x 64 64 plain 2
solid 20 300 0 40 320 32 tex=+0lava
solid 60 300 0 80 320 32 tex=+1lava
solid 100 300 0 120 320 32 tex=+alava
solid 140 300 0 160 320 32 tex=+0x
)";
  rmodel_t* world = LoadMap("maps/t.bsp", BuildMap(desc));
  // Entries of the texture table can be null, so each is tested before its name is read. A missing
  // name is reported here and the ASSERT below stops the test.
  auto find = [&](const char* name) -> rtexture_t* {
    for (int i = 0; i < world->numtextures; ++i)
      if (world->textures[i] && !std::strcmp(world->textures[i]->name, name)) return world->textures[i];
    ADD_FAILURE() << name;
    return nullptr;
  };
  rtexture_t *f0 = find("+0lava"), *f1 = find("+1lava"), *a0 = find("+alava"), *x0 = find("+0x");
  ASSERT_TRUE(f0 && f1 && a0 && x0);
  // Counted in tenths of a second, two for each frame. Each frame covers anim_min up to but not
  // including anim_max: f0 has 0 and 1, f1 has 2 and 3.
  EXPECT_EQ(f0->anim_total, 4);
  EXPECT_EQ(f0->anim_min, 0);
  EXPECT_EQ(f0->anim_max, 2);
  EXPECT_EQ(f1->anim_min, 2);
  EXPECT_EQ(f1->anim_max, 4);
  EXPECT_EQ(f0->anim_next, f1);
  // The sequence is a ring, so the last frame leads back to the first.
  EXPECT_EQ(f1->anim_next, f0);
  EXPECT_EQ(f0->alternate_anims, a0);
  EXPECT_EQ(a0->anim_total, 2);
  // A sequence of one frame is a ring as well and points at itself, not at null.
  EXPECT_EQ(a0->anim_next, a0);
  EXPECT_EQ(a0->alternate_anims, f0);
  EXPECT_EQ(x0->anim_total, 2);
  EXPECT_EQ(x0->alternate_anims, nullptr);

  // Each frame shows for 0.2 s; an entity on frame 1 shows the alternate.
  rentity_t e{};
  rs.currententity = &e;
  // Times lie just beside the changes at 0.2 and 0.4 to stay clear of rounding. 0.21 is tenth 2,
  // which belongs to f1; 0.41 is tenth 4, which wraps to 0 and back to f0.
  for (auto [t, want] : std::vector<std::pair<double, rtexture_t*>>{{0.0, f0}, {0.19, f0}, {0.21, f1}, {0.39, f1}, {0.41, f0}}) {
    r_refdef.time = t;
    EXPECT_EQ(R_TextureAnimation(f0), want) << t;
    // Starting from the other frame gives the same answer: the time decides, not the frame a
    // surface was built with.
    EXPECT_EQ(R_TextureAnimation(f1), want) << t;
  }
  e.frame = 1;
  EXPECT_EQ(R_TextureAnimation(f0), a0);
  // Without alternates the normal sequence goes on, even for an entity on frame 1.
  EXPECT_EQ(R_TextureAnimation(x0), x0);
  // A cycle that lost a link stops the game.
  e.frame = 0;
  // Tenth 3 belongs to f1, so the search from f0 has to follow anim_next, which is null by then.
  // At time 0 f0 would match at once and the broken link would go unnoticed.
  r_refdef.time = 0.3;
  f1->anim_next = nullptr;
  f0->anim_next = nullptr;
  EXPECT_EQ(HostErrorOf([&] { R_TextureAnimation(f0); }), "R_TextureAnimation: broken cycle");
  // e lives on this function's stack, so the global pointer must not outlast it.
  rs.currententity = nullptr;
}

// The coloured-light file: hue from the file, brightness from the map.
TEST_F(BrushTest, ColouredLightFiles) {
  const std::vector<uint8_t> bytes = BuildMap(SMALL_MAP);
  const map_bytes_t m(bytes);
  // The map stores one byte of light a sample, so the lump's length is also the number of samples.
  const int samples = m.LumpLen(LUMP_LIGHTING);
  const uint8_t* mono = &bytes[m.LumpOfs(LUMP_LIGHTING)];
  // Builds a light file: the four letters, the version, then three bytes a sample. The parameters
  // choose the version, the number of surplus bytes at the end, and whether the first sample is
  // black.
  auto lit = [&](int version, int extra, bool black_first) {
    render_test::bytes_t b;
    b.Str("VLIT", 4).I32(version);
    for (int i = 0; i < samples; ++i) {
      if (black_first && i == 0) b.U8(0).U8(0).U8(0);
      else b.U8(200).U8(100).U8(50);
    }
    b.Fill(static_cast<size_t>(extra), 7);
    return b.b;
  };
  Put("maps/t.bsp", bytes);

  Put("maps/t.lit", lit(1, 0, true));
  rmodel_t* world = LoadMap("maps/t.bsp", bytes);
  ASSERT_EQ(world->lightdatasize, 3 * samples);
  // A black sample has no hue and no strongest channel to scale by, so it takes the map's
  // brightness as grey.
  EXPECT_EQ(world->lightdata[0], mono[0]);
  EXPECT_EQ(world->lightdata[1], mono[0]);
  EXPECT_EQ(world->lightdata[2], mono[0]);
  for (int i = 1; i < samples; ++i) {
    const uint8_t* c = world->lightdata + 3 * i;
    // Scale in 16.16 fixed point that brings the strongest channel, 200, to the map's brightness.
    // For a brightness of 100 it is 32768, which turns (200, 100, 50) into (100, 50, 25).
    const uint64_t k = (static_cast<uint64_t>(mono[i]) * 65536) / 200;
    ASSERT_EQ(c[0], static_cast<uint8_t>((200 * k) >> 16)) << i;
    ASSERT_EQ(c[1], static_cast<uint8_t>((100 * k) >> 16)) << i;
    ASSERT_EQ(c[2], static_cast<uint8_t>((50 * k) >> 16)) << i;
    // Both divisions round down, so the result may fall short but never exceeds the map: 255 comes
    // out as 254.
    ASSERT_LE(c[0], mono[i]);
  }
  Mod_ClearAll();

  struct bad_t {
    std::vector<uint8_t> file;
    const char* message;
  };
  std::vector<uint8_t> wrong_magic = lit(1, 0, false);
  wrong_magic[0] = 'X';
  // In turn: too short for a header, wrong first letter, unknown version, and three bytes more
  // than the samples need.
  for (const bad_t& bad : {bad_t{{'V', 'L'}, "Corrupt .lit file (old version?), ignoring\n"},
                           bad_t{wrong_magic, "Corrupt .lit file (old version?), ignoring\n"},
                           bad_t{lit(2, 0, false), "Unknown .lit file version (2)\n"},
                           bad_t{lit(1, 3, false), "Incorrect .lit file size, ignoring\n"}}) {
    Put("maps/t.lit", bad.file);
    testsupport::ClearPrints();
    // Called without HostErrorOf because a bad light file must only print its message; the map
    // itself still loads.
    world = LoadMap("maps/t.bsp", bytes);
    EXPECT_NE(testsupport::Prints().find(bad.message), std::string::npos) << bad.message;
    // Grey light from the map instead.
    for (int i = 0; i < samples; i += 97)
      for (int j = 0; j < 3; ++j) ASSERT_EQ(world->lightdata[3 * i + j], mono[i]);
    Mod_ClearAll();
  }

  // With coloured light off the file is not even opened.
  Put("maps/t.lit", {'V', 'L'});
  Cvar_Set(&gl_colorlights, "0");
  testsupport::ClearPrints();
  world = LoadMap("maps/t.bsp", bytes);
  // The two-byte file would have caused a "Corrupt .lit file" print if it had been read, so the
  // absence of ".lit" shows that it was left alone.
  EXPECT_EQ(testsupport::Prints().find(".lit"), std::string::npos);
  // Index 3 is the first channel of sample 1, grey from the map.
  EXPECT_EQ(world->lightdata[3], mono[1]);
}

TEST_F(BrushTest, MapsWithoutTexturesOrLightUseThePlaceholderAndFullLight) {
  map_bytes_t m(BuildMap(SMALL_MAP));
  // A lump of length 0 is accepted as absent, unlike a texture lump with a damaged directory.
  m.SetLump(LUMP_TEXTURES, 0, 0);
  m.SetLump(LUMP_LIGHTING, 0, 0);
  rmodel_t* world = LoadMap("maps/t.bsp", m.b);
  EXPECT_EQ(world->numtextures, 0);
  EXPECT_EQ(world->lightdata, nullptr);
  for (int i = 0; i < world->numsurfaces; ++i) {
    const rsurface_t& s = world->surfaces[i];
    // Compared by address: all surfaces share one placeholder, so the texture pointer is never
    // null.
    EXPECT_EQ(s.texinfo->texture, Mod_Placeholder());
    EXPECT_EQ(s.texinfo->flags, 0);
    EXPECT_EQ(s.samples, nullptr);
    EXPECT_TRUE(s.nolightdata);
  }
}

TEST_F(BrushTest, ModelTable) {
  // Looking a name up only makes or finds its record. No file is read, so a name without a file is
  // fine here.
  rmodel_t* a = Mod_ForName("progs/a.mdl");
  EXPECT_TRUE(a->needload);
  EXPECT_EQ(Mod_ForName("progs/a.mdl"), a);
  EXPECT_NE(Mod_ForName("progs/A.mdl"), a) << "names compare exactly";
  // Missing files: null, or the game stops.
  EXPECT_EQ(Mod_LoadModel(a, false, false), nullptr);
  EXPECT_EQ(HostErrorOf([&] { Mod_LoadModel(a, true, false); }), "Mod_LoadModel: progs/a.mdl not found");
  // Levels are reloaded after memory is cleared; the record stays.
  Put("maps/t.bsp", BuildMap(SMALL_MAP));
  rmodel_t* world = Mod_LoadByName("maps/t.bsp", true, true);
  ASSERT_NE(world, nullptr);
  EXPECT_TRUE(world->isworld);
  EXPECT_FALSE(world->needload);
  Mod_InvalidateAll();
  EXPECT_TRUE(world->needload);
  // Inline models point into the arrays of their map, so they have to become invalid together with
  // it.
  EXPECT_TRUE(Mod_ForName("*1")->needload);
  // The same address as before, so pointers to the record stay valid across a reload.
  EXPECT_EQ(Mod_LoadByName("maps/t.bsp", true, true), world);

  // Runs in a child process, since running out of records ends the program and not just the game.
  // One name more than the table holds overflows it however many records are already in use.
  EXPECT_EXIT(
      {
        for (int i = 0; i < MAX_MOD_KNOWN + 1; ++i) Mod_ForName(("m" + std::to_string(i)).c_str());
      },
      ::testing::ExitedWithCode(1), "mod_numknown == MAX_MOD_KNOWN");
  EXPECT_EXIT(Mod_ForName(""), ::testing::ExitedWithCode(1), "Mod_ForName: NULL name");
}

}  // namespace
