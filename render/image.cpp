/*
 * Decodes TGA and PCX files held in memory into top-first pixel arrays, and builds PCX files from
 * index images. The TGA path reads the fixed header, refuses unsupported combinations, reads a
 * colour map if the header announces one, then fills the output from raw or run-length data, both
 * sharing one row mapping and one fallback pixel for missing data. PCX is stricter: data that end
 * early fail and empty the result. The load functions fetch a file's bytes and pass them to the
 * matching decoder. Nothing is kept between calls.
 */
#include "render/image.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/common.h"
#include "core/fs.h"
#include "render/reader.h"
#include "render/rfile.h"

namespace {

constexpr size_t TGA_HEADER_SIZE = 18;
constexpr int TGA_RIGHT_TO_LEFT = 0x10;
constexpr int TGA_TOP_TO_BOTTOM = 0x20;

struct tga_header_t {
  int idlength, colormaptype, imagetype, colormaplength, colormapbits;
  int width, height, depth, descriptor;
};

// Each read advances the reader, so the order is the file layout, skipped fields included: the
// sizes add up to the 18 bytes of TGA_HEADER_SIZE.
tga_header_t ReadTgaHeader(std::span<const uint8_t> file) {
  byte_reader_t r(file);
  tga_header_t h;
  h.idlength = r.U8();
  h.colormaptype = r.U8();
  h.imagetype = r.U8();
  r.U16();  // first colour-map index: not used
  h.colormaplength = r.U16();
  h.colormapbits = r.U8();
  r.U16();  // origin
  r.U16();
  h.width = r.U16();
  h.height = r.U16();
  h.depth = r.U8();
  h.descriptor = r.U8();
  return h;
}

// The reason a header is refused, or null.
const char* TgaRefusal(const tga_header_t& h) {
  auto colour_bits = [](int b) { return b == 15 || b == 16 || b == 24 || b == 32; };
  switch (h.imagetype) {
    case 1:
    case 9:
      // Pixel indices are one byte and the decoder's map holds 256 entries, so a longer map is
      // refused.
      if (h.colormaptype != 1 || h.colormaplength > 256)
        return "Bad colormap type and/or length for color-mapped image.";
      if (!colour_bits(h.colormapbits)) return "Bad colormap size.";
      if (h.depth != 8) return "Bad pixel size for color-mapped image.";
      break;
    case 2:
    case 10:
      if (!colour_bits(h.depth)) return "Bad pixel size for RGB image";
      break;
    case 3:
    case 11:
      // Two-byte grey is taken when the low four descriptor bits declare 8 alpha bits, as 0x28
      // does (0x28 & 15 = 8).
      if (h.depth != 8 && !(h.depth == 16 && (h.descriptor & 15) == 8)) return "Bad pixel size for grayscale image.";
      break;
    default:
      return "Bad image type.";
  }
  // The decoder can flip rows vertically but never mirrors them, so this order has to be refused
  // here.
  if (h.descriptor & TGA_RIGHT_TO_LEFT) return "Pixel data spans right to left.";
  return nullptr;
}

// One stored colour of `bits` bits (15/16: 5 bits of blue, green, red, top
// bit the alpha bit; 24: B, G, R; 32: B, G, R, A) as RGBA.
inline void DecodeColour(const uint8_t* p, int bits, bool one_alpha_bit, uint8_t* out) {
  if (bits <= 16) {
    unsigned v = static_cast<unsigned>(p[0] | (p[1] << 8));
    // Five bits become the top five of a byte, so full intensity is 31 << 3 = 248, not 255. The
    // value 0x7C00 gives red 248, green 0, blue 0.
    out[0] = static_cast<uint8_t>(((v >> 10) & 31) << 3);
    out[1] = static_cast<uint8_t>(((v >> 5) & 31) << 3);
    out[2] = static_cast<uint8_t>((v & 31) << 3);
    out[3] = (one_alpha_bit && !(v & 0x8000)) ? 0 : 255;
  } else {
    out[0] = p[2];
    out[1] = p[1];
    out[2] = p[0];
    out[3] = bits == 32 ? p[3] : 255;
  }
}

// Turns the stored form of one pixel into RGBA.
struct tga_pixel_decoder_t {
  int kind;         // 1 colour-mapped, 2 true colour, 3 grey
  int depth;        // bits per stored pixel
  bool one_alpha;   // 15/16-bit colours carry a 1-bit alpha
  std::array<uint8_t, 256 * 4> map{};  // colour map as RGBA; absent entries are zero

  int Bytes() const { return (depth + 7) / 8; }
  void Decode(const uint8_t* p, uint8_t* out) const {
    switch (kind) {
      case 1:
        // A byte index times 4 always stays inside the 1024-byte map. An index the file gave no
        // entry for yields transparent black.
        std::memcpy(out, &map[static_cast<size_t>(p[0]) * 4], 4);
        break;
      case 2:
        DecodeColour(p, depth, one_alpha, out);
        break;
      default:
        out[0] = out[1] = out[2] = p[0];
        out[3] = depth == 16 ? p[1] : 255;
        break;
    }
  }
};

}  // namespace

bool Image_DecodeTGA(const char* name, std::span<const uint8_t> file, image_rgba_t* out) {
  if (file.size() <= TGA_HEADER_SIZE) return false;
  tga_header_t h = ReadTgaHeader(file);
  // Checked before anything is allocated, which bounds the output at 4096 * 4096 * 4 bytes (64
  // MiB). This refusal prints no message.
  if (h.width == 0 || h.width > MAX_IMAGE_SIZE || h.height == 0 || h.height > MAX_IMAGE_SIZE) return false;
  if (const char* why = TgaRefusal(h)) {
    Com_DevPrint("Unsupported TGA image %s: %s\n", Path_SkipDir(name), why);
    return false;
  }

  tga_pixel_decoder_t dec;
  // Run-length types fold onto their raw partners: 9 & 7 = 1, 10 & 7 = 2, 11 & 7 = 3.
  dec.kind = h.imagetype & 7;
  dec.depth = h.depth;
  dec.one_alpha = (h.descriptor & 15) == 1;
  byte_reader_t r(file, TGA_HEADER_SIZE + static_cast<size_t>(h.idlength));
  // A colour map stands before the pixels whenever the header says one is
  // there, also in an image that does not use it.
  if (h.colormaptype == 1) {
    // Rounded up to whole bytes, so a 15-bit entry takes 2. Entries an image does not use must
    // still be consumed to reach the pixels.
    int entry = (h.colormapbits + 7) / 8;
    for (int i = 0; i < h.colormaplength; ++i) {
      std::span<const uint8_t> e = r.Bytes(entry);
      if (e.empty()) break;
      if (dec.kind == 1 && i < 256) DecodeColour(e.data(), h.colormapbits, dec.one_alpha, &dec.map[i * 4]);
    }
  }

  const size_t w = static_cast<size_t>(h.width), rows = static_cast<size_t>(h.height), count = w * rows;
  out->width = h.width;
  out->height = h.height;
  out->pixels.resize(count * 4);
  // Pixel n of the file goes to its row counted from the top.
  const bool top_first = (h.descriptor & TGA_TOP_TO_BOTTOM) != 0;
  // For a bottom-first image of 2 x 2, file pixel 0 has y = 0 and lands in row 1, at byte offset
  // (1 * 2 + 0) * 4 = 8.
  auto dest = [&](size_t n) {
    size_t y = n / w, x = n % w;
    return &out->pixels[((top_first ? y : rows - 1 - y) * w + x) * 4];
  };
  uint8_t last[4] = {0, 0, 0, 0};
  const int bpp = dec.Bytes();
  size_t n = 0;
  if (h.imagetype < 9) {
    // Whole pixels present, a row at a time; the rest repeat the last one.
    const size_t avail = std::min(count, r.Remaining() / static_cast<size_t>(bpp));
    const uint8_t* src = r.data.data() + r.pos;
    while (n < avail) {
      // Runs stop at the row end because consecutive file rows are not consecutive in the output
      // when the file is bottom first. With w = 4 and 10 pixels present the runs are 4, 4 and 2.
      const size_t run = std::min(w - n % w, avail - n);
      uint8_t* dst = dest(n);
      if (dec.kind == 2 && bpp >= 3) {
        for (size_t k = 0; k < run; ++k, src += bpp, dst += 4) {
          dst[0] = src[2];
          dst[1] = src[1];
          dst[2] = src[0];
          dst[3] = bpp == 4 ? src[3] : 255;
        }
      } else {
        for (size_t k = 0; k < run; ++k, src += bpp, dst += 4) dec.Decode(src, dst);
      }
      n += run;
    }
    // Saved for the fill at the end; if no whole pixel was present, last stays transparent black.
    if (n > 0) std::memcpy(last, dest(n - 1), 4);
  } else {
    while (n < count) {
      std::span<const uint8_t> head = r.Bytes(1);
      if (head.empty()) break;
      // The low seven bits hold the length minus one, so 0x83 repeats one pixel 4 times. A packet
      // may cross row ends, which is why the loops below ask dest for every pixel.
      size_t run = std::min<size_t>((head[0] & 127) + 1, count - n);
      if (head[0] & 0x80) {
        std::span<const uint8_t> p = r.Bytes(bpp);
        if (!p.empty()) dec.Decode(p.data(), last);
        for (size_t k = 0; k < run; ++k, ++n) std::memcpy(dest(n), last, 4);
      } else {
        for (size_t k = 0; k < run; ++k, ++n) {
          std::span<const uint8_t> p = r.Bytes(bpp);
          if (!p.empty()) dec.Decode(p.data(), last);
          std::memcpy(dest(n), last, 4);
        }
      }
    }
  }
  // Both branches leave n at the first pixel not written, so this completes files that were cut
  // short.
  for (; n < count; ++n) std::memcpy(dest(n), last, 4);
  return true;
}

bool Image_LoadTGA(const char* name, image_rgba_t* out) {
  std::vector<uint8_t> file;
  if (!R_LoadFileBytes(name, &file)) return false;
  return Image_DecodeTGA(name, file, out);
}

// ---------------------------------------------------------------- PCX

namespace {

constexpr size_t PCX_HEADER_SIZE = 128;
constexpr uint8_t PCX_RUN = 0xC0;

}  // namespace

bool Image_DecodePCX(const char* path, std::span<const uint8_t> file, image8_t* out) {
  byte_reader_t r(file);
  int manufacturer = r.U8(), version = r.U8(), encoding = r.U8(), bits = r.U8();
  r.U16();  // x min, y min: not used
  r.U16();
  int xmax = r.U16(), ymax = r.U16();
  // xmax and ymax are the last column and row, not sizes: an xmax of 639 is the largest accepted
  // and gives a width of 640.
  if (file.size() < PCX_HEADER_SIZE || manufacturer != 10 || version != 5 || encoding != 1 || bits != 8 ||
      xmax >= PCX_MAX_WIDTH || ymax >= PCX_MAX_HEIGHT) {
    Com_DevPrint("LoadPCX: Bad pcx file %s\n", path);
    return false;
  }
  const int w = xmax + 1, h = ymax + 1;
  out->width = w;
  out->height = h;
  out->pixels.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
  const uint8_t* p = file.data() + PCX_HEADER_SIZE;
  const uint8_t* end = file.data() + file.size();
  for (int y = 0; y < h; ++y) {
    uint8_t* row = &out->pixels[static_cast<size_t>(y) * static_cast<size_t>(w)];
    int x = 0;
    while (x < w) {
      if (p == end) goto malformed;
      uint8_t b = *p++;
      if ((b & PCX_RUN) != PCX_RUN) {  // one pixel, the common case
        row[x++] = b;
        continue;
      }
      // The low six bits give 0 to 63 repeats. A run of 0 writes nothing but still consumes two
      // bytes, so the loop keeps moving towards end.
      const int run = b & 0x3F;
      if (p == end) goto malformed;
      b = *p++;
      // With w = 5 and x = 4, a run of 2 passes and keeps one pixel, while a run of 3 is
      // malformed.
      if (x + run > w + 1) goto malformed;
      // A run may end one past the row: that padding byte is dropped.
      int keep = std::min(run, w - x);
      std::memset(row + x, b, static_cast<size_t>(keep));
      x += run;
    }
  }
  return true;

// Rows decoded so far are thrown away, so a failed call leaves an empty image and not a partial
// one.
malformed:
  Com_DevPrint("LoadPCX: %s is malformed\n", path);
  out->pixels.clear();
  out->width = out->height = 0;
  return false;
}

bool LoadPCX(const char* path, image8_t* out) {
  std::vector<uint8_t> file;
  if (!R_LoadFileBytes(path, &file)) {
    Com_DevPrint("LoadPCX: Could not open %s\n", path);
    return false;
  }
  return Image_DecodePCX(path, file, out);
}

std::vector<uint8_t> WritePCX(const uint8_t* pixels, int width, int height, std::ptrdiff_t rowbytes,
                              const uint8_t* palette) {
  const size_t area = static_cast<size_t>(width) * static_cast<size_t>(height);
  std::vector<uint8_t> out;
  // The 897 bytes beyond the pixels are the 128-byte header, the palette marker and the 768
  // palette bytes.
  out.reserve(2 * area + 897);
  auto put16 = [&](int v) {
    out.push_back(static_cast<uint8_t>(v & 0xff));
    out.push_back(static_cast<uint8_t>((v >> 8) & 0xff));
  };
  out.insert(out.end(), {10, 5, 1, 8});
  put16(0);
  put16(0);
  put16(width - 1);
  put16(height - 1);
  put16(width);
  put16(height);
  out.resize(out.size() + 48 + 1, 0);  // header palette, reserved byte
  out.push_back(1);                    // colour planes
  put16(width);                        // bytes per line
  put16(2);                            // palette type
  out.resize(PCX_HEADER_SIZE, 0);
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = pixels + y * rowbytes;
    for (int x = 0; x < width; ++x) {
      // A value from 0xC0 up would read back as a run length, so it is written as a run of one:
      // 0xC5 becomes 0xC1 0xC5. Longer runs are not formed, which makes two bytes per pixel the
      // worst case.
      if (row[x] >= PCX_RUN) out.push_back(PCX_RUN | 1);
      out.push_back(row[x]);
    }
  }
  out.push_back(12);
  out.insert(out.end(), palette, palette + 768);
  return out;
}
