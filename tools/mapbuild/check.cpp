// The map checker: every rule of the format that either map loader relies
// on, applied to a file's bytes. It reports all problems it finds rather
// than stopping at the first, but skips the record checks once the header
// or the lump sizes are wrong.
#include <cctype>
#include <cmath>
#include <string>

#include "core/cmd.h"
#include "sim/bspfile.h"
#include "sim/cmodel.h"
#include "tools/mapbuild/mapbuild.h"

namespace {

// Counted in samples, before styles and colour bytes are multiplied in. A face at the 512 limit
// named in the extents message needs (512 / 16 + 1) squared, 1089 samples, which is well under
// this cap.
constexpr int MAX_LIGHTMAP_SAMPLES = 4096;

// Every argument is a long, so each format must use %ld and nothing else; arguments the format
// does not use are ignored. Text past 255 characters is cut off.
std::string Str(const char* fmt, long a = 0, long b = 0, long c = 0) {
  char buf[256];
  std::snprintf(buf, sizeof buf, fmt, a, b, c);
  return buf;
}

// Animated textures as the renderer links them. In directory order, each
// "+" texture not yet linked starts a group: itself and every later "+"
// texture whose name matches it from the third character on. The frame
// character, upper-cased, is 0..9 (primary frame n) or A..J (alternate
// frame n); each sequence must run from frame 0 without a gap. Messages
// name the group's first texture, as the loader's do; a group stops at its
// first problem, as the load would.
void CheckAnimations(const std::vector<std::string>& names, std::vector<std::string>* bad) {
  constexpr int MAX_FRAMES = 10;
  // Marks textures that already belong to a group, so that each one is placed once and a group
  // gives at most one message.
  std::vector<bool> linked(names.size(), false);
  // The size test is needed because substr(2) throws on a shorter name. A bare "+" therefore has
  // an empty rest and falls into the same group as "+0".
  auto rest = [](const std::string& n) { return n.size() >= 2 ? n.substr(2) : std::string(); };
  char buf[64];
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i].empty() || names[i][0] != '+' || linked[i]) continue;
    const std::string& first = names[i];
    bool anims[MAX_FRAMES] = {}, altanims[MAX_FRAMES] = {};
    int max = 0, altmax = 0;
    bool ok = true;
    // Starting at i puts the first texture through the same frame test as the others. Earlier
    // names with this rest were linked by their own group.
    for (size_t j = i; j < names.size(); ++j) {
      if (names[j].empty() || names[j][0] != '+' || linked[j] || rest(names[j]) != rest(first)) continue;
      // Linking goes on after the group has failed. Otherwise its remaining members would start a
      // new group and repeat the problem.
      linked[j] = true;
      if (!ok) continue;
      // The cast keeps toupper away from negative char values, for which it is undefined. A bare
      // "+" gives 0, which is neither a digit nor a letter and ends in the bad texture branch.
      int c = names[j].size() >= 2 ? std::toupper(static_cast<unsigned char>(names[j][1])) : 0;
      if (c >= '0' && c <= '9') {
        anims[c - '0'] = true;
        // max is the highest frame plus one, so it is also the number of frames the sequence must
        // hold. With "+0x" and "+2x" it becomes 3, and the loop below finds anims[1] unset and
        // reports frame 1 missing.
        if (c - '0' + 1 > max) max = c - '0' + 1;
      } else if (c >= 'A' && c <= 'J') {
        altanims[c - 'A'] = true;
        if (c - 'A' + 1 > altmax) altmax = c - 'A' + 1;
      } else {
        std::snprintf(buf, sizeof buf, "Bad animating texture %s", first.c_str());
        bad->push_back(buf);
        ok = false;
      }
    }
    for (int n = 0; ok && n < max; ++n)
      if (!anims[n]) {
        std::snprintf(buf, sizeof buf, "Missing frame %i of %s", n, first.c_str());
        bad->push_back(buf);
        ok = false;
      }
    // A group without alternate frames has altmax 0 and passes here at once. With only "+Bx" as an
    // alternate, altmax is 2 and frame 0 is reported missing.
    for (int n = 0; ok && n < altmax; ++n)
      if (!altanims[n]) {
        std::snprintf(buf, sizeof buf, "Missing frame %i of %s", n, first.c_str());
        bad->push_back(buf);
        ok = false;
      }
  }
}

// The entity text read with the shared tokenizer, as the entity parser
// reads it (any spacing, "//" comments): blocks of key and value tokens
// between braces, the first one the worldspawn. Findings carry the
// parser's own messages.
void CheckEntities(const std::string& text, std::vector<std::string>* bad) {
  // The tokenizer hands back its new position and leaves the token in the shared com_token, so
  // each token must be used or copied before the next call. A null position is taken as the end of
  // the text.
  const char* data = text.c_str();
  bool first = true;
  for (;;) {
    data = COM_Parse(data);
    if (!data) break;
    // Text outside a block ends the whole check, since there is no telling where the next entity
    // would begin.
    if (com_token[0] != '{') {
      bad->push_back(std::string("entities: ED_LoadFromFile: found ") + com_token + " when expecting {");
      return;
    }
    std::string classname;
    for (;;) {
      data = COM_Parse(data);
      if (com_token[0] == '}') break;
      if (!data) {
        bad->push_back("entities: ED_ParseEntity: EOF without closing brace");
        return;
      }
      // Copied because reading the value overwrites com_token.
      std::string key = com_token;
      data = COM_Parse(data);
      if (!data) {
        bad->push_back("entities: ED_ParseEntity: EOF without closing brace");
        return;
      }
      // Tokens come in pairs, so a brace in the value's place means a key without a value: in {
      // "light" } the key is light and the next token is the brace.
      if (com_token[0] == '}') {
        bad->push_back("entities: ED_ParseEntity: closing brace without data");
        return;
      }
      // When the key is repeated, the last value counts.
      if (key == "classname") classname = com_token;
    }
    // Unlike the syntax errors above, this finding does not stop the scan, so later entities are
    // still read.
    if (first && classname != "worldspawn") bad->push_back("entities: the first entity is not the worldspawn");
    first = false;
  }
  // Still true when the text held no entity at all, for example only spaces or comments; a map
  // without any worldspawn gets the same message.
  if (first) bad->push_back("entities: the first entity is not the worldspawn");
}

}  // namespace

// Returns the problems as text, an empty list meaning that the file passed. The checks run in
// stages, and each early return guards the reads of the next stage: lump ranges before lumps are
// read, whole records before they are counted, and edges and surfedges before faces follow them.
std::vector<std::string> MapBuild_Check(std::span<const uint8_t> file) {
  std::vector<std::string> bad;
  dheader_t h;
  if (file.size() < 4) return {"shorter than a version number"};
  // The version is read on its own when the header does not fit, so a short file of another format
  // gets the version message as well as the length message.
  if (!BSP_ReadHeader(file, &h)) {
    bsp_reader_t r(file);
    int32_t v = r.Long();
    if (v != BSPVERSION && v != HL_BSPVERSION) bad.push_back(Str("version %ld (should be 29 or 30)", v));
    bad.push_back("shorter than the header");
    return bad;
  }
  if (h.version != BSPVERSION && h.version != HL_BSPVERSION) {
    bad.push_back(Str("version %ld (should be 29 or 30)", h.version));
    return bad;
  }
  int version = h.version;
  for (int i = 0; i < HEADER_LUMPS; ++i) {
    // Widened to 64 bits so that the sum of two large 32-bit fields cannot wrap round and look as
    // if it lay inside the file.
    int64_t ofs = h.lumps[i].fileofs, len = h.lumps[i].filelen;
    if (ofs < 0 || len < 0 || ofs + len > static_cast<int64_t>(file.size()))
      bad.push_back(Str("lump %ld (offset %ld, length %ld) lies outside the file", i, static_cast<long>(ofs), static_cast<long>(len)));
  }
  // From here on lumps are cut out of the file by these offsets, so none of them may be wrong.
  if (!bad.empty()) return bad;

  struct rec_t {
    int lump, size;
    const char* name;
  };
  // The lumps made of fixed-size records. Entities, textures, lighting and visibility are not
  // listed; their length is checked by other means below and their count stays 0.
  const rec_t recs[] = {{LUMP_PLANES, DPLANE_SIZE, "planes"},         {LUMP_VERTEXES, DVERTEX_SIZE, "vertexes"},
                        {LUMP_NODES, DNODE_SIZE, "nodes"},            {LUMP_TEXINFO, DTEXINFO_SIZE, "texinfo"},
                        {LUMP_FACES, DFACE_SIZE, "faces"},            {LUMP_CLIPNODES, DCLIPNODE_SIZE, "clipnodes"},
                        {LUMP_LEAFS, DLEAF_SIZE, "leafs"},            {LUMP_MARKSURFACES, DMARKSURFACE_SIZE, "marksurfaces"},
                        {LUMP_EDGES, DEDGE_SIZE, "edges"},            {LUMP_SURFEDGES, DSURFEDGE_SIZE, "surfedges"},
                        {LUMP_MODELS, DMODEL_SIZE, "models"}};
  int count[HEADER_LUMPS] = {};
  for (const rec_t& r : recs) {
    count[r.lump] = BSP_LumpCount(h, r.lump, r.size);
    if (count[r.lump] < 0) bad.push_back(std::string(r.name) + ": length is not a whole number of records");
  }
  // The counts bound every index check that follows, so a negative one must not get further.
  if (!bad.empty()) return bad;
  auto lump = [&](int i) { return BSP_Lump(file, h, i); };
  const int numplanes = count[LUMP_PLANES], numverts = count[LUMP_VERTEXES], numnodes = count[LUMP_NODES];
  const int numtexinfo = count[LUMP_TEXINFO], numfaces = count[LUMP_FACES], numclip = count[LUMP_CLIPNODES];
  const int numleafs = count[LUMP_LEAFS], nummarks = count[LUMP_MARKSURFACES], numedges = count[LUMP_EDGES];
  const int numsurfedges = count[LUMP_SURFEDGES], nummodels = count[LUMP_MODELS];

  for (int i = 0; i < numplanes; ++i) {
    dplane_t p = BSP_ReadPlane(lump(LUMP_PLANES), i);
    double len = std::sqrt(static_cast<double>(p.normal[0]) * p.normal[0] + static_cast<double>(p.normal[1]) * p.normal[1] +
                           static_cast<double>(p.normal[2]) * p.normal[2]);
    // Written as a negated "less than" so that a normal with a NaN fails too: a comparison with
    // NaN is false. A length of 1.0005 passes and 1.002 does not.
    if (!(std::fabs(len - 1) < 1e-3)) bad.push_back(Str("plane %ld: normal is not a unit vector", i));
    if (!std::isfinite(p.dist)) bad.push_back(Str("plane %ld: distance is not a number", i));
    // Any type is allowed (3 and up: any direction). The loaders keep it as
    // a byte and walk types 0..2 by one coordinate, so such a byte must
    // match the normal.
    int type = static_cast<uint8_t>(p.type);
    // Comparing with exactly 1 also rules out axial planes that face the negative way.
    if (type < 3 && p.normal[type] != 1) bad.push_back(Str("plane %ld: axial type %ld with another normal", i, p.type));
  }

  // Textures.
  auto tex = lump(LUMP_TEXTURES);
  // Stays 0 for a map without a texture lump or with a broken directory. The texinfo check below
  // then has no upper bound to apply and only rejects negative indexes.
  int nummiptex = 0;
  std::vector<std::string> texnames;  // per slot, "" for an empty or unreadable one
  if (!tex.empty()) {
    nummiptex = BSP_MiptexCount(tex);
    if (nummiptex < 0) {
      bad.push_back("textures: the directory does not fit the lump");
      nummiptex = 0;
    }
    texnames.resize(static_cast<size_t>(nummiptex));
    for (int i = 0; i < nummiptex; ++i) {
      int32_t ofs = BSP_MiptexOffset(tex, i);
      // An empty slot keeps its place in texnames with an empty name, so slot numbers still match
      // the directory and CheckAnimations passes over it.
      if (ofs == -1) continue;
      miptex_t mt;
      if (!BSP_ReadMiptex(tex, ofs, &mt)) {
        bad.push_back(Str("texture %ld: header outside the lump", i));
        continue;
      }
      // Stored before the size is judged, so a texture with a bad size still counts as a frame of
      // its animation and does not cause a second, misleading message.
      texnames[static_cast<size_t>(i)] = mt.name;
      int64_t size = BSP_MiptexDataSize(mt, version);
      if (size < 0) {
        bad.push_back(Str("texture %ld: size %ldx%ld is not a multiple of 16 up to 4096", i, mt.width, mt.height));
        continue;
      }
      if (mt.offsets[0] == 0) continue;  // pixels kept elsewhere
      // The offset in the directory counts from the start of the lump, and the pixels follow the
      // texture's header there.
      if (static_cast<int64_t>(ofs) + MIPTEX_HEADER_SIZE + size > static_cast<int64_t>(tex.size()))
        bad.push_back(Str("texture %ld: pixels run past the lump", i));
      // Each level holds a quarter of the pixels of the one before it. A 64x64 texture has levels
      // of 4096, 1024, 256 and 64 bytes.
      int64_t level = static_cast<int64_t>(mt.width) * mt.height;
      for (int l = 0; l < MIPLEVELS; ++l) {
        // Level offsets count from the start of the texture's own header, which is why the header
        // size is part of the limit.
        if (static_cast<int64_t>(mt.offsets[l]) + level > MIPTEX_HEADER_SIZE + size)
          bad.push_back(Str("texture %ld: mip level %ld outside its pixels", i, l));
        level /= 4;
      }
    }
  }

  CheckAnimations(texnames, &bad);

  for (int i = 0; i < numtexinfo; ++i) {
    dtexinfo_t t = BSP_ReadTexinfo(lump(LUMP_TEXINFO), i);
    if (t.miptex < 0 || (nummiptex > 0 && t.miptex >= nummiptex)) bad.push_back(Str("texinfo %ld: miptex %ld", i, t.miptex));
  }
  for (int i = 0; i < numedges; ++i) {
    dedge_t e = BSP_ReadEdge(lump(LUMP_EDGES), i);
    if (e.v[0] >= numverts || e.v[1] >= numverts) bad.push_back(Str("edge %ld: vertex outside the vertexes", i));
  }
  for (int i = 0; i < numsurfedges; ++i) {
    int32_t e = BSP_ReadSurfedge(lump(LUMP_SURFEDGES), i);
    // INT32_MIN is ruled out first because its absolute value does not fit an int. The sign only
    // gives the direction in which the edge is walked, so the range test uses the size alone.
    if (e == INT32_MIN || std::abs(e) >= numedges) bad.push_back(Str("surfedge %ld: edge %ld", i, e));
  }
  // The face loop follows surfedge to edge to vertex without testing the indexes again, so it may
  // run only when all of them are known to be in range.
  if (!bad.empty()) return bad;

  // Faces, with their polygons, extents and light.
  int64_t lightlen = static_cast<int64_t>(lump(LUMP_LIGHTING).size());
  for (int i = 0; i < numfaces; ++i) {
    dface_t f = BSP_ReadFace(lump(LUMP_FACES), i);
    // A bad plane does not end the face's checks, since nothing below uses the plane. A bad
    // texinfo or edge range does, because those are read.
    if (f.planenum < 0 || f.planenum >= numplanes) bad.push_back(Str("face %ld: plane %ld", i, f.planenum));
    if (f.texinfo < 0 || f.texinfo >= numtexinfo) {
      bad.push_back(Str("face %ld: texinfo %ld", i, f.texinfo));
      continue;
    }
    // Three edges are the least that make a polygon. The sum is taken in 64 bits because firstedge
    // may be close to the largest int.
    if (f.numedges < 3 || f.firstedge < 0 || static_cast<int64_t>(f.firstedge) + f.numedges > numsurfedges) {
      bad.push_back(Str("face %ld: edges %ld+%ld", i, f.firstedge, f.numedges));
      continue;
    }
    std::vector<dvertex_t> verts;
    int prev_end = -1, first_start = -1;
    bool closed = true;
    for (int k = 0; k < f.numedges; ++k) {
      int32_t se = BSP_ReadSurfedge(lump(LUMP_SURFEDGES), f.firstedge + k);
      dedge_t e = BSP_ReadEdge(lump(LUMP_EDGES), std::abs(se));
      // A negative surfedge walks its edge backwards: for edge 5 running from vertex 8 to 9,
      // surfedge 5 goes 8 to 9 and -5 goes 9 to 8. Each edge must start where the one before it
      // ended, and the last must end where the first began.
      int start = se >= 0 ? e.v[0] : e.v[1], end = se >= 0 ? e.v[1] : e.v[0];
      if (k == 0) first_start = start;
      else if (start != prev_end) closed = false;
      prev_end = end;
      // Only the start of each edge is kept, which gives every corner once when the outline
      // closes.
      verts.push_back(BSP_ReadVertex(lump(LUMP_VERTEXES), start));
    }
    if (prev_end != first_start) closed = false;
    if (!closed) bad.push_back(Str("face %ld: its edges do not close", i));
    dtexinfo_t t = BSP_ReadTexinfo(lump(LUMP_TEXINFO), f.texinfo);
    int mins[2], ext[2];
    BSP_SurfaceExtents(t, verts, mins, ext);
    // Faces with the special flag carry no light map, so neither this limit nor the light data
    // checks apply to them.
    if (!(t.flags & TEX_SPECIAL) && (ext[0] > MAX_FACE_EXTENT || ext[1] > MAX_FACE_EXTENT))
      bad.push_back(Str("face %ld: extents %ldx%ld above 512", i, ext[0], ext[1]));
    // The style list ends at the first 255 or when all slots are used; slots after a 255 are not
    // looked at.
    int styles = 0;
    while (styles < MAXLIGHTMAPS && f.styles[styles] != 255) ++styles;
    // An offset of -1 means the face has no light data. Without a style, no samples are needed
    // either.
    if (f.lightofs != -1 && styles > 0 && !(t.flags & TEX_SPECIAL)) {
      int64_t samples = static_cast<int64_t>(ext[0] / 16 + 1) * (ext[1] / 16 + 1);
      if (samples > MAX_LIGHTMAP_SAMPLES) bad.push_back(Str("face %ld: light map of %ld samples", i, static_cast<long>(samples)));
      // One full set of samples per style, with three bytes a sample in version 30 and one in
      // version 29. Extents of 64x32 with two styles in version 30 give 5 * 3 = 15 samples and 90
      // bytes.
      int64_t need = samples * styles * (version == HL_BSPVERSION ? 3 : 1);
      if (f.lightofs < 0 || f.lightofs + need > lightlen) bad.push_back(Str("face %ld: light data outside the lump", i));
    }
  }

  // Nodes: a forest of trees of bounded depth, node 0 the world's root.
  std::vector<int> children(static_cast<size_t>(numnodes) * 2);
  // Counts how often each node is named as a child. In a tree no count passes 1 and the root's
  // stays 0.
  std::vector<int> parents(static_cast<size_t>(numnodes), 0);
  if (numnodes == 0) bad.push_back("no nodes");
  for (int i = 0; i < numnodes; ++i) {
    dnode_t n = BSP_ReadNode(lump(LUMP_NODES), i);
    if (n.planenum < 0 || n.planenum >= numplanes) bad.push_back(Str("node %ld: plane %ld", i, n.planenum));
    for (int k = 0; k < 2; ++k) {
      int c = n.children[k];
      children[static_cast<size_t>(i) * 2 + k] = c;
      if (c >= 0) {
        // The bad index stays in children; the callback given to BSP_GraphShape turns it into -1,
        // so the walk does not leave the table.
        if (c >= numnodes) bad.push_back(Str("node %ld: child node %ld", i, c));
        else if (++parents[static_cast<size_t>(c)] > 1) bad.push_back(Str("node %ld has two parents", c));
      } else if (-1 - c >= numleafs) {
        // A negative child names leaf -1 - c: -1 is leaf 0, -5 is leaf 4.
        bad.push_back(Str("node %ld: child leaf %ld", i, -1 - c));
      }
    }
    if (static_cast<int64_t>(n.firstface) + n.numfaces > numfaces) bad.push_back(Str("node %ld: faces outside the faces", i));
  }
  if (numnodes > 0 && parents[0]) bad.push_back("node 0 is a child");
  bsp_graph_shape_t node_shape;
  // Negative values end a branch. The shape is filled in for the hull checks further down, which
  // look at it only when this call succeeded.
  bool nodes_ok = BSP_GraphShape(numnodes, CM_MAX_TREE_DEPTH, [&](int n, int k) {
    int c = children[static_cast<size_t>(n) * 2 + k];
    return c < numnodes ? c : -1;
  }, &node_shape);
  if (!nodes_ok) bad.push_back("the node tree has a cycle or is too deep");

  std::vector<dclipnode_t> clip(static_cast<size_t>(numclip));
  for (int i = 0; i < numclip; ++i) {
    clip[static_cast<size_t>(i)] = BSP_ReadClipnode(lump(LUMP_CLIPNODES), i);
    const dclipnode_t& c = clip[static_cast<size_t>(i)];
    if (c.planenum < 0 || c.planenum >= numplanes) bad.push_back(Str("clip node %ld: plane %ld", i, c.planenum));
    // Negative children are contents here and not leaf numbers, so they need no range check; only
    // node indexes do.
    for (int16_t ch : c.children)
      if (ch >= numclip) bad.push_back(Str("clip node %ld: child %ld", i, ch));
  }
  bsp_graph_shape_t clip_shape;
  bool clip_ok = BSP_GraphShape(numclip, CM_MAX_TREE_DEPTH, [&](int n, int k) {
    return static_cast<int>(clip[static_cast<size_t>(n)].children[k]);
  }, &clip_shape);
  if (!clip_ok) bad.push_back("the clip node graph has a cycle or is too deep");
  // Unlike nodes, clip nodes may share children, so no parents are counted. A small graph can then
  // stand for a very long walk, and the product of walk and height is what gets limited. One
  // report is enough, because the nodes above the first offender would mostly repeat it.
  for (size_t i = 0; clip_ok && i < clip_shape.walk.size(); ++i)
    if (clip_shape.walk[i] * clip_shape.height[i] > CM_MAX_TRACE_WORK) {
      bad.push_back(Str("clip node %ld: shared so often below it that a trace would walk it too long", static_cast<long>(i)));
      break;
    }

  for (int i = 0; i < numleafs; ++i) {
    dleaf_t l = BSP_ReadLeaf(lump(LUMP_LEAFS), i);
    if (l.contents >= 0 || l.contents < -32768) bad.push_back(Str("leaf %ld: contents %ld", i, l.contents));
    // Node children of -1 lead to leaf 0, so its contents decide what every such branch means.
    if (i == 0 && l.contents != -2) bad.push_back("leaf 0 is not solid");
    if (static_cast<int>(l.firstmarksurface) + l.nummarksurfaces > nummarks)
      bad.push_back(Str("leaf %ld: marksurfaces outside the lump", i));
  }
  for (int i = 0; i < nummarks; ++i) {
    int m = BSP_ReadMarksurface(lump(LUMP_MARKSURFACES), i);
    if (m < 0 || m >= numfaces) bad.push_back(Str("marksurface %ld: face %ld", i, m));
  }

  if (nummodels < 1) bad.push_back("no models");
  if (nummodels > MAX_MAP_MODELS) bad.push_back(Str("%ld models (at most 256)", nummodels));
  int hulls = version == HL_BSPVERSION ? 4 : 3;
  // Capped as well as reported above, so an oversized lump does not produce a message for each
  // extra model.
  for (int i = 0; i < nummodels && i < MAX_MAP_MODELS; ++i) {
    dmodel_t m = BSP_ReadModel(lump(LUMP_MODELS), i);
    if (m.headnode[0] < 0 || m.headnode[0] >= numnodes) bad.push_back(Str("model %ld: bad firstnode %ld", i, m.headnode[0]));
    for (int k = 1; k < hulls; ++k)
      if (m.headnode[k] < 0 || m.headnode[k] >= numclip) bad.push_back(Str("model %ld: hull %ld root %ld", i, k, m.headnode[k]));
    // A hull's walks must stay within its root and the last node.
    for (int k = 0; k < hulls; ++k) {
      const bsp_graph_shape_t& shape = k == 0 ? node_shape : clip_shape;
      // Roots and graphs that already have a message are passed over, since lowest has no usable
      // entry for them.
      if (!(k == 0 ? nodes_ok : clip_ok) || m.headnode[k] < 0 || static_cast<size_t>(m.headnode[k]) >= shape.lowest.size()) continue;
      int lowest = shape.lowest[static_cast<size_t>(m.headnode[k])];
      if (lowest < m.headnode[k]) bad.push_back(Str("model %ld: hull %ld reaches node %ld, below its root", i, k, lowest));
    }
    if (m.firstface < 0 || m.numfaces < 0 || static_cast<int64_t>(m.firstface) + m.numfaces > numfaces)
      bad.push_back(Str("model %ld: faces outside the faces", i));
    if (i == 0) {
      // Leaf 0 is not counted among the visible leafs, so the count must stay below the number of
      // leafs: a map with 10 leafs can have 9 visible ones at most.
      if (m.visleafs < 0 || m.visleafs >= numleafs || m.visleafs > MAX_VIS_LEAFS) {
        bad.push_back(Str("world: %ld visible leafs of %ld", m.visleafs, numleafs));
      } else if (auto vis = lump(LUMP_VISIBILITY); !vis.empty()) {
        // Only leafs 1..visleafs have rows. With an empty lump every leaf
        // sees everything and no offset is read; leaf 0 and the leafs past
        // visleafs (those of inline models) are never given a row.
        std::vector<uint8_t> row(static_cast<size_t>(m.visleafs + 7) / 8 + 1);
        // One bit per visible leaf, rounded up to bytes: 9 leafs need 2. The same buffer serves
        // every row, because only whether the row unpacks matters here and its contents are
        // dropped.
        for (int l = 1; l <= m.visleafs; ++l) {
          dleaf_t leaf = BSP_ReadLeaf(lump(LUMP_LEAFS), l);
          // This leaf has no row, which is allowed.
          if (leaf.visofs == -1) continue;
          if (leaf.visofs < 0 || static_cast<size_t>(leaf.visofs) >= vis.size())
            bad.push_back(Str("leaf %ld: visibility offset %ld outside the lump", l, leaf.visofs));
          else if (!BSP_DecompressVis(vis, leaf.visofs, row.data(), (m.visleafs + 7) / 8))
            bad.push_back(Str("leaf %ld: visibility row runs past the lump", l));
        }
      }
    }
  }

  auto ents = lump(LUMP_ENTITIES);
  if (!ents.empty()) {
    std::string text(reinterpret_cast<const char*>(ents.data()), ents.size());
    size_t nul = text.find('\0');
    // A missing end mark is reported, but the entities are still checked, since the string ends
    // itself. Bytes after the first NUL are cut off and not parsed.
    if (nul == std::string::npos) bad.push_back("entities: the text does not end with a NUL");
    else text.resize(nul);
    CheckEntities(text, &bad);
  }
  return bad;
}
