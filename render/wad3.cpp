/*
 * Mounts WAD3 archives and turns their textures into RGBA images. Mounting reads an archive's
 * directory into one shared lump table and keeps the stream open; the pixels stay on disk until a
 * texture is asked for. A request either converts the pixels embedded in the map or finds the lump
 * by its cleaned name, reads it whole and converts that. Both ways end in the same conversion,
 * which checks the offsets it is given against the data.
 */
#include "render/wad3.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/fs.h"
#include "core/host.h"
#include "core/hunk.h"
#include "core/text.h"
#include "render/reader.h"
#include "render/wad.h"

namespace {

struct wad3_file_t {
  FILE* handle;
  int64_t base;    // where the archive starts in the file (packs hold several)
  int64_t length;
};

// filepos counts from the start of the archive, so base is added at each seek. Mounting does not
// check the position or size against the archive's length; WAD3_LoadTexture does when it reads the
// lump.
struct wad3_lump_t {
  char name[WAD_NAME_SIZE + 1];
  int file;  // index into wad3_files
  int filepos;
  int disksize;
};

std::vector<wad3_file_t> wad3_files;
std::vector<wad3_lump_t> wad3_lumps;

// The name takes 16 bytes, width and height 8, the four offsets 16.
constexpr int WAD3_TEXTURE_HEADER = 40;

// A negative length counts as not found, while an empty archive counts as opened and is turned
// down by the header check of WAD3_LoadWadFile. The caller has to close the stream.
FILE* OpenArchive(const char* name, int* length) {
  const char* tries[] = {Str_Format("textures/halflife/%s", name), Str_Format("textures/%s", name)};
  FILE* f = nullptr;
  for (const char* path : tries) {
    std::string p = path;  // Str_Format buffers rotate
    if ((*length = FS_OpenRead(p.c_str(), &f)) >= 0 && f) return f;
  }
  if ((*length = FS_OpenRead(name, &f)) >= 0 && f) return f;
  return nullptr;
}

// Converts level 0 through the palette that follows the levels. data is
// the texture's bytes from its 40-byte header on (lump) or its pixels
// (embedded, level0 = 0); false when a part lies outside.
bool Convert(const char* name, int width, int height, std::span<const uint8_t> data, int64_t level0,
             int64_t palette_at, image_rgba_t* out) {
  const int64_t area = static_cast<int64_t>(width) * height;
  byte_reader_t r(data);
  if (level0 < 0 || level0 + area > static_cast<int64_t>(data.size()) || palette_at < 0 ||
      palette_at > static_cast<int64_t>(data.size()))
    return false;
  r.pos = static_cast<size_t>(palette_at);
  int count = r.U16();
  if (!r.ok || count > 256 || !r.Has(3 * count)) return false;
  // A palette of 16 colours leaves indices 16 to 255 black, though still opaque.
  uint8_t palette[256 * 3] = {};
  r.Copy(palette, static_cast<size_t>(3 * count));
  const bool transparent = name[0] == '{';
  out->width = width;
  out->height = height;
  // The zero fill is what makes the pixels skipped below transparent: their alpha stays 0.
  out->pixels.assign(static_cast<size_t>(area) * 4, 0);
  const uint8_t* src = data.data() + level0;
  for (int64_t i = 0; i < area; ++i) {
    uint8_t* o = &out->pixels[static_cast<size_t>(i) * 4];
    uint8_t c = src[i];
    if (transparent && c == 255) continue;
    o[0] = palette[c * 3];
    o[1] = palette[c * 3 + 1];
    o[2] = palette[c * 3 + 2];
    o[3] = 255;
  }
  return true;
}

// Bytes of the four mip levels of a width x height texture.
int64_t MipBytes(int width, int height) { return static_cast<int64_t>(width) * height * 85 / 64; }

}  // namespace

void WAD3_LoadWadFile(const char* name) {
  // A full table ends the call before the archive is looked for, so even a missing one raises no
  // error then.
  if (static_cast<int>(wad3_lumps.size()) >= WAD3_MAX_LUMPS) return;
  int length = 0;
  FILE* f = OpenArchive(name, &length);
  if (!f) Host_Error("Couldn't load halflife wad \"%s\"", name);
  const int64_t base = std::ftell(f);
  bool keep = false;
  uint8_t header[WAD_HEADER_SIZE];
  int64_t numlumps = 0, infotableofs = 0;
  if (length < WAD_HEADER_SIZE || std::fread(header, 1, sizeof header, f) != sizeof header) {
    Com_Print("WAD3_LoadWadFile: unable to read wad header\n");
  } else if (std::memcmp(header, "WAD3", 4) != 0) {
    Com_Print("WAD3_LoadWadFile: Wad file %s doesn't have WAD3 id\n", name);
  } else {
    byte_reader_t r(std::span<const uint8_t>(header, sizeof header), 4);
    numlumps = r.I32();
    infotableofs = r.I32();
    if (numlumps < 1 || numlumps > WAD3_MAX_LUMPS) {
      Com_Print("WAD3_LoadWadFile: invalid number of lumps (%i)\n", static_cast<int>(numlumps));
    } else if (infotableofs < 0 || infotableofs > length || std::fseek(f, base + infotableofs, SEEK_SET) != 0) {
      Com_Print("WAD3_LoadWadFile: unable to seek to lump table\n");
    } else {
      // The limit on numlumps keeps this within 16384 * 32 = 524288 bytes.
      const int dirsize = static_cast<int>(numlumps) * WAD_ENTRY_SIZE;
      auto* dir = static_cast<uint8_t*>(Hunk_AllocTemp(dirsize));
      if (!dir) {
        Com_Print("WAD3_LoadWadFile: unable to allocate temporary memory for lump table\n");
      } else if (infotableofs + dirsize > length ||
                 std::fread(dir, 1, static_cast<size_t>(dirsize), f) != static_cast<size_t>(dirsize)) {
        Com_Print("WAD3_LoadWadFile: unable to read lump table\n");
        Hunk_FreeTemp();
      } else {
        // The file with this index is appended after the loop, so nothing in between may leave the
        // function or add another file.
        const int file_index = static_cast<int>(wad3_files.size());
        byte_reader_t d(std::span<const uint8_t>(dir, static_cast<size_t>(dirsize)));
        for (int i = 0; i < numlumps && static_cast<int>(wad3_lumps.size()) < WAD3_MAX_LUMPS; ++i) {
          wad3_lump_t l{};
          l.file = file_index;
          l.filepos = d.I32();
          l.disksize = d.I32();
          d.I32();  // size
          d.U8();   // type
          d.U8();   // compression
          d.U16();
          char raw[WAD_NAME_SIZE + 1] = {};
          d.Copy(raw, WAD_NAME_SIZE);
          W_CleanName(raw, l.name);
          // Accepted lumps join the table at once, so this search also drops a name repeated
          // within one archive.
          bool known = false;
          for (const wad3_lump_t& k : wad3_lumps)
            if (std::memcmp(k.name, l.name, WAD_NAME_SIZE) == 0) {
              known = true;
              break;
            }
          if (!known) wad3_lumps.push_back(l);
        }
        Hunk_FreeTemp();
        wad3_files.push_back({f, base, length});
        keep = true;
      }
    }
  }
  // The refusals above fall through to here; a mounted archive keeps its stream for later reads.
  if (!keep) std::fclose(f);
}

bool WAD3_LoadTexture(const char* name, int width, int height, std::span<const uint8_t> embedded,
                      image_rgba_t* out) {
  if (width <= 0 || height <= 0 || width > MAX_IMAGE_SIZE || height > MAX_IMAGE_SIZE) return false;
  // The palette follows the four levels, whose areas add up to 1 + 1/4 + 1/16 + 1/64 = 85/64 of
  // the first: 16 x 16 gives 256 + 64 + 16 + 4 = 340 bytes.
  if (!embedded.empty()) return Convert(name, width, height, embedded, 0, MipBytes(width, height), out);

  char clean[WAD_NAME_SIZE + 1];
  W_CleanName(name, clean);
  const wad3_lump_t* lump = nullptr;
  for (const wad3_lump_t& l : wad3_lumps)
    if (std::memcmp(l.name, clean, WAD_NAME_SIZE) == 0) {
      lump = &l;
      break;
    }
  if (!lump) return false;
  const wad3_file_t& file = wad3_files[static_cast<size_t>(lump->file)];
  std::vector<uint8_t> data;
  bool read = lump->filepos >= 0 && lump->disksize >= WAD3_TEXTURE_HEADER &&
              static_cast<int64_t>(lump->filepos) + lump->disksize <= file.length &&
              std::fseek(file.handle, file.base + lump->filepos, SEEK_SET) == 0;
  if (read) {
    data.resize(static_cast<size_t>(lump->disksize));
    read = std::fread(data.data(), 1, data.size(), file.handle) == data.size();
  }
  if (!read) {
    Com_Print("WAD3_LoadTexture: corrupt WAD3 file\n");
    return false;
  }
  byte_reader_t r(data, WAD_NAME_SIZE);
  int w = r.I32(), h = r.I32();
  int64_t offsets[4];
  for (int64_t& o : offsets) o = r.I32();
  if (w != width || h != height) return false;
  // The palette count follows the smallest level.
  int64_t palette_at = offsets[3] + static_cast<int64_t>(width / 8) * (height / 8);
  // For a 64 x 32 texture with its levels packed behind the header, offsets[3] is 2728 and the
  // last level is 8 x 4, so the count is at 2760.
  return Convert(name, width, height, data, offsets[0], palette_at, out);
}

int WAD3_NumLumps() { return static_cast<int>(wad3_lumps.size()); }

// Lumps refer to files by index, so both tables are emptied together.
void WAD3_ClearAll() {
  for (wad3_file_t& f : wad3_files) std::fclose(f.handle);
  wad3_files.clear();
  wad3_lumps.clear();
}
