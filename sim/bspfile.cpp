// Decoding of map file records. Each reader takes the lump's bytes and a
// record index whose range the caller has checked; the reader still cannot
// leave the span, so a wrong index reads zeros rather than foreign memory.
#include "sim/bspfile.h"

#include <algorithm>
#include <cmath>

namespace {

// Cuts the span to one record, or to what is left of it. With 20-byte records in a 50-byte lump,
// index 2 starts at 40 and gets 10 bytes.
bsp_reader_t RecordReader(std::span<const uint8_t> lump, int i, int size) {
  size_t start = static_cast<size_t>(i) * static_cast<size_t>(size);
  if (i < 0 || start > lump.size()) return bsp_reader_t(std::span<const uint8_t>());
  size_t n = lump.size() - start < static_cast<size_t>(size) ? lump.size() - start : static_cast<size_t>(size);
  return bsp_reader_t(lump.subspan(start, n));
}

}  // namespace

// Returns false when the file is too short, but out has been written by then. Neither the version
// nor the lump ranges are judged here.
bool BSP_ReadHeader(std::span<const uint8_t> file, dheader_t* out) {
  bsp_reader_t r(file);
  out->version = r.Long();
  for (auto& l : out->lumps) {
    l.fileofs = r.Long();
    l.filelen = r.Long();
  }
  return !r.overrun;
}

// Returns the first lump that leaves the file, or -1 if all fit. An empty lump passes as long as
// its offset is not past the end.
int BSP_FindBadLump(const dheader_t& header, size_t filesize) {
  for (int i = 0; i < HEADER_LUMPS; ++i) {
    int64_t ofs = header.lumps[i].fileofs;
    int64_t len = header.lumps[i].filelen;
    // The sum is taken in 64 bits, since two large 32-bit values could wrap to a small or negative
    // one.
    if (ofs < 0 || len < 0 || ofs + len > static_cast<int64_t>(filesize)) return i;
  }
  return -1;
}

// Does no checking of its own: BSP_FindBadLump must have returned -1 for this header and file
// size, as subspan is undefined out of range.
std::span<const uint8_t> BSP_Lump(std::span<const uint8_t> file, const dheader_t& header, int lump) {
  return file.subspan(static_cast<size_t>(header.lumps[lump].fileofs), static_cast<size_t>(header.lumps[lump].filelen));
}

int BSP_LumpCount(const dheader_t& header, int lump, int recsize) {
  int32_t len = header.lumps[lump].filelen;
  // A partial record makes the whole lump invalid. For 20-byte records, a length of 40 gives 2 and
  // a length of 50 gives -1. recsize must not be zero.
  if (len < 0 || len % recsize) return -1;
  return len / recsize;
}

// As in the other record readers, the order of the reads is the layout on disk; moving or dropping
// one shifts every field after it.
dplane_t BSP_ReadPlane(std::span<const uint8_t> lump, int i) {
  bsp_reader_t r = RecordReader(lump, i, DPLANE_SIZE);
  dplane_t p;
  for (float& c : p.normal) c = r.Float();
  p.dist = r.Float();
  p.type = r.Long();
  return p;
}

dvertex_t BSP_ReadVertex(std::span<const uint8_t> lump, int i) {
  bsp_reader_t r = RecordReader(lump, i, DVERTEX_SIZE);
  dvertex_t v;
  for (float& c : v.point) c = r.Float();
  return v;
}

dedge_t BSP_ReadEdge(std::span<const uint8_t> lump, int i) {
  bsp_reader_t r = RecordReader(lump, i, DEDGE_SIZE);
  dedge_t e;
  // Read as unsigned, so vertex numbers reach 65535.
  e.v[0] = r.UShort();
  e.v[1] = r.UShort();
  return e;
}

int32_t BSP_ReadSurfedge(std::span<const uint8_t> lump, int i) {
  bsp_reader_t r = RecordReader(lump, i, DSURFEDGE_SIZE);
  // The sign is kept because it tells in which direction the edge is walked.
  return r.Long();
}

dface_t BSP_ReadFace(std::span<const uint8_t> lump, int i) {
  bsp_reader_t r = RecordReader(lump, i, DFACE_SIZE);
  dface_t f;
  f.planenum = r.Short();
  f.side = r.Short();
  f.firstedge = r.Long();
  f.numedges = r.Short();
  f.texinfo = r.Short();
  for (uint8_t& s : f.styles) s = r.Byte();
  f.lightofs = r.Long();
  return f;
}

dtexinfo_t BSP_ReadTexinfo(std::span<const uint8_t> lump, int i) {
  bsp_reader_t r = RecordReader(lump, i, DTEXINFO_SIZE);
  dtexinfo_t t;
  for (auto& v : t.vecs)
    for (float& c : v) c = r.Float();
  t.miptex = r.Long();
  t.flags = r.Long();
  return t;
}

dnode_t BSP_ReadNode(std::span<const uint8_t> lump, int i) {
  bsp_reader_t r = RecordReader(lump, i, DNODE_SIZE);
  dnode_t n;
  n.planenum = r.Long();
  // Children are signed: a negative value refers to a leaf instead of another node.
  n.children[0] = r.Short();
  n.children[1] = r.Short();
  for (int16_t& c : n.mins) c = r.Short();
  for (int16_t& c : n.maxs) c = r.Short();
  n.firstface = r.UShort();
  n.numfaces = r.UShort();
  return n;
}

dleaf_t BSP_ReadLeaf(std::span<const uint8_t> lump, int i) {
  bsp_reader_t r = RecordReader(lump, i, DLEAF_SIZE);
  dleaf_t l;
  l.contents = r.Long();
  // May be negative for a leaf without visibility data; BSP_DecompressVis accepts that and yields
  // a zero row.
  l.visofs = r.Long();
  for (int16_t& c : l.mins) c = r.Short();
  for (int16_t& c : l.maxs) c = r.Short();
  l.firstmarksurface = r.UShort();
  l.nummarksurfaces = r.UShort();
  for (uint8_t& a : l.ambient_level) a = r.Byte();
  return l;
}

int16_t BSP_ReadMarksurface(std::span<const uint8_t> lump, int i) {
  bsp_reader_t r = RecordReader(lump, i, DMARKSURFACE_SIZE);
  return r.Short();
}

dclipnode_t BSP_ReadClipnode(std::span<const uint8_t> lump, int i) {
  bsp_reader_t r = RecordReader(lump, i, DCLIPNODE_SIZE);
  dclipnode_t c;
  c.planenum = r.Long();
  c.children[0] = r.Short();
  c.children[1] = r.Short();
  return c;
}

dmodel_t BSP_ReadModel(std::span<const uint8_t> lump, int i) {
  bsp_reader_t r = RecordReader(lump, i, DMODEL_SIZE);
  dmodel_t m;
  for (float& c : m.mins) c = r.Float();
  for (float& c : m.maxs) c = r.Float();
  for (float& c : m.origin) c = r.Float();
  for (int32_t& h : m.headnode) h = r.Long();
  m.visleafs = r.Long();
  m.firstface = r.Long();
  m.numfaces = r.Long();
  return m;
}

// Returns -1 unless the count and its whole offset table fit. Three textures need 4 + 3 * 4 = 16
// bytes.
int BSP_MiptexCount(std::span<const uint8_t> texlump) {
  bsp_reader_t r(texlump);
  int32_t n = r.Long();
  if (r.overrun || n < 0 || static_cast<int64_t>(n) * 4 + 4 > static_cast<int64_t>(texlump.size())) return -1;
  return n;
}

// The result counts from the start of the texture lump. A negative one can go straight to
// BSP_ReadMiptex, which rejects it.
int32_t BSP_MiptexOffset(std::span<const uint8_t> texlump, int i) {
  bsp_reader_t r(texlump);
  r.pos = 4 + 4 * static_cast<size_t>(i);
  if (i < 0 || r.pos > texlump.size()) return -1;
  return r.Long();
}

// Only the header has to fit; the pixel data is not checked here. On false, out is left untouched.
bool BSP_ReadMiptex(std::span<const uint8_t> texlump, int32_t ofs, miptex_t* out) {
  if (ofs < 0 || static_cast<int64_t>(ofs) + MIPTEX_HEADER_SIZE > static_cast<int64_t>(texlump.size())) return false;
  bsp_reader_t r(texlump.subspan(static_cast<size_t>(ofs), MIPTEX_HEADER_SIZE));
  r.Take(out->name, MAX_TEXTURE_NAME);
  // A name that fills the field has no terminator on disk, so its last byte is given up for one.
  out->name[MAX_TEXTURE_NAME - 1] = 0;
  out->width = r.ULong();
  out->height = r.ULong();
  for (uint32_t& o : out->offsets) o = r.ULong();
  return true;
}

int64_t BSP_MiptexDataSize(const miptex_t& mt, int version) {
  if (mt.width == 0 || mt.height == 0 || mt.width > MAX_MIPTEX_SIZE || mt.height > MAX_MIPTEX_SIZE) return -1;
  if (mt.width % 16 || mt.height % 16) return -1;
  // Four mip levels hold 1 + 1/4 + 1/16 + 1/64 = 85/64 of the base area. A 64 by 32 texture needs
  // 2048 + 512 + 128 + 32 = 2720 bytes. Sides that are multiples of 16 make the division exact.
  int64_t size = static_cast<int64_t>(mt.width) * mt.height * 85 / 64;
  if (version == HL_BSPVERSION) size += MIPTEX_PALETTE_SIZE;
  return size;
}

// Non-zero bytes are copied, and a zero is followed by the length of a run of zeros: 5 0 3 7
// expands to 5 0 0 0 7. out must hold rowbytes and is filled completely even when the input ends
// early, which returns false.
bool BSP_DecompressVis(std::span<const uint8_t> vislump, int32_t ofs, uint8_t* out, int rowbytes) {
  int produced = 0;
  bool complete = true;
  // A negative offset becomes the end of the lump, so the loop stops at once and the row is all
  // zeros.
  size_t in = ofs < 0 ? vislump.size() : static_cast<size_t>(ofs);
  while (produced < rowbytes) {
    if (in >= vislump.size()) {
      complete = false;
      break;
    }
    uint8_t b = vislump[in++];
    if (b) {
      out[produced++] = b;
      continue;
    }
    if (in >= vislump.size()) {
      complete = false;
      break;
    }
    int run = vislump[in++];
    // A run may claim more than the row has left; the cut keeps the write inside out. A run of 0
    // adds nothing but still consumes input, so the loop ends.
    if (run > rowbytes - produced) run = rowbytes - produced;
    std::memset(out + produced, 0, static_cast<size_t>(run));
    produced += run;
  }
  if (produced < rowbytes) std::memset(out + produced, 0, static_cast<size_t>(rowbytes - produced));
  return complete;
}

// Projects the vertices onto both texture axes and widens the range to whole 16-unit steps. Values
// from -5 to 20 give a bmin of -1 and a bmax of 2, so texturemins is -16 and extents is 48.
void BSP_SurfaceExtents(const dtexinfo_t& tex, std::span<const dvertex_t> verts, int texturemins[2], int extents[2]) {
  // The range starts inverted, so with no vertices the maximum stays below the minimum and the
  // later test can detect it.
  double mins[2] = {999999, 999999};
  double maxs[2] = {-99999, -99999};
  for (const dvertex_t& v : verts) {
    for (int j = 0; j < 2; ++j) {
      double val = static_cast<double>(v.point[0]) * tex.vecs[j][0] + static_cast<double>(v.point[1]) * tex.vecs[j][1] +
                   static_cast<double>(v.point[2]) * tex.vecs[j][2] + tex.vecs[j][3];
      if (val < mins[j]) mins[j] = val;
      if (val > maxs[j]) maxs[j] = val;
    }
  }
  for (int j = 0; j < 2; ++j) {
    // Clamped so that a file's absurd coordinates cannot overflow the int
    // conversion; such faces fail the extents check anyway.
    double bmin = std::clamp(std::floor(mins[j] / 16), -1e6, 1e6);
    double bmax = std::clamp(std::ceil(maxs[j] / 16), -1e6, 1e6);
    if (!(bmax >= bmin)) bmax = bmin = 0;  // no vertices, or NaN
    texturemins[j] = static_cast<int>(bmin * 16);
    // With both ends held to a million, the product is at most 32 million and fits an int.
    extents[j] = static_cast<int>((bmax - bmin) * 16);
  }
}
