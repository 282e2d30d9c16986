// The file writers: pictures (.lmp), the WAD2 archive, TGA and PCX images,
// alias models and sprites. Each writes little-endian fields one by one.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "render/modelfile.h"
#include "tools/gfx/gfx_internal.h"

namespace {

// Turns pictures, lumps, models and sprites held in memory into the bytes of their files. Each
// writer fills an out_t, whose calls append in file order, so the sequence of calls is itself the
// layout and moving one shifts the fields after it. The WAD header is the exception: it is patched
// once the place of the directory is known. Nothing here touches the disk; the caller gets the
// bytes.
struct out_t {
  std::vector<uint8_t> b;
  void U8(int v) { b.push_back(static_cast<uint8_t>(v)); }
  void U16(int v) {
    U8(v & 0xff);
    U8((v >> 8) & 0xff);
  }
  // Takes 64 bits so that both sizes and the unsigned bit patterns from F32 fit; the low 32 are
  // written, and -1 becomes four 0xff bytes.
  void I32(int64_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    for (int k = 0; k < 4; ++k) U8(static_cast<int>((u >> (8 * k)) & 0xff));
  }
  void F32(double v) {
    float f = static_cast<float>(v);
    uint32_t u;
    std::memcpy(&u, &f, 4);
    I32(u);
  }
  void Bytes(const void* p, size_t n) {
    const auto* c = static_cast<const uint8_t*>(p);
    b.insert(b.end(), c, c + n);
  }
  // Shorter names are padded with zeros and longer ones cut. A name of exactly size bytes gets no
  // terminator.
  void Name(const std::string& s, size_t size) {
    for (size_t i = 0; i < size; ++i) U8(i < s.size() ? s[i] : 0);
  }
};

int NearestNormal(vec3_t n) {
  int best = 0;
  // Below any dot product of two unit vectors, so the first direction is always taken. On a tie
  // the lower index stays.
  double best_dot = -2;
  for (int i = 0; i < NUM_ALIAS_NORMALS; ++i) {
    float d[3];
    Alias_NormalDirection(i, d);
    double dot = n.x * d[0] + n.y * d[1] + n.z * d[2];
    if (dot > best_dot) {
      best_dot = dot;
      best = i;
    }
  }
  return best;
}

}  // namespace

std::vector<uint8_t> Gfx_WriteLmp(const canvas_t& c) {
  out_t o;
  o.I32(c.w);
  o.I32(c.h);
  o.Bytes(c.px.data(), c.px.size());
  return o.b;
}

std::vector<uint8_t> Gfx_WriteWad(const std::vector<gfx_lump_t>& lumps) {
  out_t o;
  o.Bytes("WAD2", 4);
  o.I32(0);  // count and directory offset, filled below
  o.I32(0);
  std::vector<int> at;
  for (const gfx_lump_t& l : lumps) {
    while (o.b.size() % 4) o.U8(0);
    at.push_back(static_cast<int>(o.b.size()));
    o.Bytes(l.data.data(), l.data.size());
  }
  while (o.b.size() % 4) o.U8(0);
  const int dir = static_cast<int>(o.b.size());
  for (size_t i = 0; i < lumps.size(); ++i) {
    o.I32(at[i]);
    // The stored and the unpacked size, equal because lumps are not compressed.
    o.I32(static_cast<int64_t>(lumps[i].data.size()));
    o.I32(static_cast<int64_t>(lumps[i].data.size()));
    o.U8(lumps[i].type);
    o.U8(0);  // no compression
    o.U16(0);
    o.Name(lumps[i].name, 16);
  }
  out_t head;
  head.I32(static_cast<int64_t>(lumps.size()));
  head.I32(dir);
  // Overwrites bytes 4 to 11, the two zeros reserved after the identifier.
  std::copy(head.b.begin(), head.b.end(), o.b.begin() + 4);
  return o.b;
}

std::vector<uint8_t> Gfx_WriteTga(const rgb_image_t& image, bool run_length) {
  out_t o;
  o.U8(0);                      // no id
  o.U8(0);                      // no colour map
  o.U8(run_length ? 10 : 2);    // true colour
  for (int i = 0; i < 5; ++i) o.U8(0);
  o.U16(0);
  o.U16(0);
  o.U16(image.w);
  o.U16(image.h);
  o.U8(24);
  o.U8(0x20);  // rows top first
  const size_t n = static_cast<size_t>(image.w) * static_cast<size_t>(image.h);
  auto pixel = [&](size_t i) { return &image.px[i * 3]; };
  auto same = [&](size_t a, size_t b) { return std::memcmp(pixel(a), pixel(b), 3) == 0; };
  auto put = [&](size_t i) {
    const uint8_t* p = pixel(i);
    // TGA keeps blue first, the image red first.
    o.U8(p[2]);
    o.U8(p[1]);
    o.U8(p[0]);
  };
  if (!run_length) {
    for (size_t i = 0; i < n; ++i) put(i);
    return o.b;
  }
  // A packet holds up to 128 pixels and may run on into the next row. Pixels A A A B C C become
  // 0x82 A, 0x00 B, 0x81 C: the top bit marks a run, the low bits hold the length less one.
  for (size_t i = 0; i < n;) {
    size_t run = 1;
    while (i + run < n && run < 128 && same(i, i + run)) ++run;
    if (run > 1) {
      o.U8(0x80 | static_cast<int>(run - 1));
      put(i);
      i += run;
      continue;
    }
    // The literal ends before a pixel that equals its successor, leaving that pair to start a run.
    size_t lit = 1;
    while (i + lit < n && lit < 128 && !(i + lit + 1 < n && same(i + lit, i + lit + 1))) ++lit;
    o.U8(static_cast<int>(lit - 1));
    for (size_t k = 0; k < lit; ++k) put(i + k);
    i += lit;
  }
  return o.b;
}

std::vector<uint8_t> Gfx_WritePcx(const canvas_t& c) {
  out_t o;
  o.U8(10);
  o.U8(5);
  o.U8(1);
  o.U8(8);
  o.U16(0);
  o.U16(0);
  // The last column and row, not the size: a width of 320 is stored as 319.
  o.U16(c.w - 1);
  o.U16(c.h - 1);
  o.U16(72);
  o.U16(72);
  o.b.resize(o.b.size() + 48 + 1, 0);
  o.U8(1);    // one plane
  o.U16(c.w + (c.w & 1));  // bytes per line are even
  o.U16(1);   // colour palette
  o.b.resize(128, 0);
  for (int y = 0; y < c.h; ++y) {
    std::vector<uint8_t> row(c.px.begin() + static_cast<ptrdiff_t>(y) * c.w,
                             c.px.begin() + static_cast<ptrdiff_t>(y + 1) * c.w);
    if (c.w & 1) row.push_back(0);
    // Runs end with the row, and at 63 because the count has six bits.
    for (size_t x = 0; x < row.size();) {
      size_t run = 1;
      while (x + run < row.size() && run < 63 && row[x + run] == row[x]) ++run;
      // Bytes from 0xC0 up would be read as counts, so even a single one needs a count before it:
      // 0xC5 is written as 0xC1 0xC5.
      if (run > 1 || row[x] >= 0xC0) o.U8(0xC0 | static_cast<int>(run));
      o.U8(row[x]);
      x += run;
    }
  }
  // The marker that introduces the 256-colour palette at the end of the file.
  o.U8(12);
  const gfx_palette_t& pal = Gfx_Palette();
  o.Bytes(pal.data(), pal.size());
  return o.b;
}

namespace {

// The scale and origin a model is stored with, over all its frames.
void ModelScale(const gfx_model_t& m, vec3_t* scale, vec3_t* origin) {
  vec3_t lo{1e9, 1e9, 1e9}, hi{-1e9, -1e9, -1e9};
  for (const gfx_frame_t& f : m.frames)
    for (const vec3_t& p : f.pos) {
      lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
      hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
  // The eyes model is drawn at twice its size and 30 units lower: store it
  // so that the drawing lands where the positions say.
  const double range = m.eyes_scaling ? 510.0 : 255.0;
  *scale = {std::max(hi.x - lo.x, 1e-3) / range, std::max(hi.y - lo.y, 1e-3) / range,
            std::max(hi.z - lo.z, 1e-3) / range};
  *origin = m.eyes_scaling ? lo + vec3_t{0, 0, 30} : lo;
}

}  // namespace

std::vector<uint8_t> Gfx_WriteModel(const gfx_model_t& m) {
  vec3_t scale, origin;
  ModelScale(m, &scale, &origin);
  // Where a position is stored: bytes of the step from the lowest point.
  const vec3_t lo = m.eyes_scaling ? origin - vec3_t{0, 0, 30} : origin;
  // Undoes the halved scale of the eyes model. For an extent of 51 its scale is 51 / 510 = 0.1 and
  // the step 0.2, so the top still lands on 255, as in a model with range 255.
  const double k = m.eyes_scaling ? 2.0 : 1.0;
  // The division is sound because ModelScale keeps each extent at 1e-3 or more, even for a flat
  // model.
  auto quantize = [&](double p, double l, double s) {
    return static_cast<int>(std::clamp(std::lround((p - l) / (k * s)), 0L, 255L));
  };
  // Measured from the model's own origin, not from the middle of its bounds.
  double radius = 0;
  for (const gfx_frame_t& f : m.frames)
    for (const vec3_t& p : f.pos) radius = std::max(radius, std::sqrt(Dot(p, p)));

  out_t o;
  o.Bytes(ALIAS_IDENT, 4);
  o.I32(ALIAS_VERSION);
  o.F32(scale.x);
  o.F32(scale.y);
  o.F32(scale.z);
  o.F32(origin.x);
  o.F32(origin.y);
  o.F32(origin.z);
  o.F32(radius);
  o.F32(m.eye.x);
  o.F32(m.eye.y);
  o.F32(m.eye.z);
  o.I32(static_cast<int64_t>(m.skins.size()));
  o.I32(m.skinwidth);
  o.I32(m.skinheight);
  // The only vertex count in the file, so each frame must hold exactly as many positions and
  // normals as there are stverts.
  o.I32(static_cast<int64_t>(m.stverts.size()));
  o.I32(static_cast<int64_t>(m.tris.size()));
  o.I32(static_cast<int64_t>(m.frames.size()));
  o.I32(0);  // synchronised animation
  o.I32(m.flags);
  o.F32(0);
  // Skins carry no size of their own; each must be skinwidth x skinheight pixels or what follows
  // is misplaced.
  for (const canvas_t& s : m.skins) {
    o.I32(0);
    o.Bytes(s.px.data(), s.px.size());
  }
  for (const gfx_stvert_t& st : m.stverts) {
    o.I32(0);  // no seam: every face has its own part of the skin
    o.I32(st.s);
    o.I32(st.t);
  }
  for (const gfx_tri_t& t : m.tris) {
    o.I32(1);
    for (int v : t.v) o.I32(v);
  }
  for (const gfx_frame_t& f : m.frames) {
    std::vector<std::array<int, 4>> packed;
    // Bounds in stored bytes, started inside out so that the first vertex sets both. They precede
    // the vertices in the file, which is why the vertices are packed first.
    int mn[3] = {255, 255, 255}, mx[3] = {0, 0, 0};
    for (size_t v = 0; v < f.pos.size(); ++v) {
      std::array<int, 4> q = {quantize(f.pos[v].x, lo.x, scale.x), quantize(f.pos[v].y, lo.y, scale.y),
                              quantize(f.pos[v].z, lo.z, scale.z), NearestNormal(f.normal[v])};
      for (int a = 0; a < 3; ++a) {
        mn[a] = std::min(mn[a], q[static_cast<size_t>(a)]);
        mx[a] = std::max(mx[a], q[static_cast<size_t>(a)]);
      }
      packed.push_back(q);
    }
    o.I32(0);
    for (int a = 0; a < 3; ++a) o.U8(mn[a]);
    o.U8(0);
    for (int a = 0; a < 3; ++a) o.U8(mx[a]);
    o.U8(0);
    o.Name(f.name, ALIAS_FRAME_NAME_SIZE);
    for (const auto& q : packed)
      for (int x : q) o.U8(x);
  }
  return o.b;
}

std::vector<uint8_t> Gfx_WriteSprite(const gfx_sprite_t& s) {
  // Width and height are maximised separately: frames of 64 x 16 and 16 x 64 give 64 x 64 and a
  // radius of about 45.25.
  int maxw = 0, maxh = 0;
  for (const canvas_t& f : s.frames) {
    maxw = std::max(maxw, f.w);
    maxh = std::max(maxh, f.h);
  }
  out_t o;
  o.Bytes(SPRITE_IDENT, 4);
  o.I32(SPRITE_VERSION);
  o.I32(s.type);
  o.F32(std::sqrt(static_cast<double>(maxw * maxw + maxh * maxh)) / 2);
  o.I32(maxw);
  o.I32(maxh);
  o.I32(static_cast<int64_t>(s.frames.size()));
  o.F32(0);
  o.I32(0);
  for (const canvas_t& f : s.frames) {
    o.I32(0);
    // Left and top edges relative to the sprite's centre: a 64 x 32 frame gets -32 and 16. Odd
    // sizes round toward zero, so 15 x 15 gets -7 and 7.
    o.I32(-f.w / 2);
    o.I32(f.h / 2);
    o.I32(f.w);
    o.I32(f.h);
    o.Bytes(f.px.data(), f.px.size());
  }
  return o.b;
}
