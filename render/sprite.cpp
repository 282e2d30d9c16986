/*
 * Parses a sprite file from a byte span into frames with their own copies of the pixels. The
 * loader reads the header, then for each frame either one image or a group of timed images, and
 * both cases go through the same image reader. The reader's position is shared by all these steps,
 * so fields must be read in file order. Sizes and counts are checked before the data they describe
 * is used.
 */
#include "render/sprite.h"

#include "core/host.h"
#include "core/text.h"
#include "render/reader.h"

namespace {

constexpr int SPRITE_FLAGS = TEX_MIPMAP | TEX_ALPHA | TEX_SPRITE;

sprite_frame_t ReadImage(byte_reader_t& r, const char* name, int number) {
  sprite_frame_t f;
  int ox = r.I32(), oy = r.I32();
  // Held in 64 bits so that the product below cannot wrap: 65536 * 65536 would be 0 in 32 bits and
  // pass the size check.
  int64_t w = r.I32(), h = r.I32();
  if (!r.ok) Host_Error("sprite %s is truncated", name);
  if (w <= 0 || h <= 0 || !r.Has(w * h)) Host_Error("sprite %s has a bad frame size", name);
  f.width = static_cast<int>(w);
  f.height = static_cast<int>(h);
  // The origin is the offset of the top left corner: with ox -16, oy 16 and a 32 x 32 image, up is
  // 16, down -16, left -16 and right 16.
  f.up = static_cast<float>(oy);
  f.down = static_cast<float>(static_cast<int64_t>(oy) - h);
  f.left = static_cast<float>(ox);
  f.right = static_cast<float>(static_cast<int64_t>(ox) + w);
  std::span<const uint8_t> px = r.Bytes(w * h);
  f.image.identifier = Str_Format("%s_%i", name, number);
  f.image.width = f.width;
  f.image.height = f.height;
  f.image.flags = SPRITE_FLAGS;
  f.image.pixels.assign(px.begin(), px.end());
  return f;
}

}  // namespace

void Mod_LoadSpriteModel(const char* name, std::span<const uint8_t> file, sprite_t* out) {
  *out = sprite_t{};
  sprite_t& s = *out;
  s.name = name;
  // Starts past the first 4 bytes, so the identifier is not checked here.
  byte_reader_t r(file, 4);
  int version = r.I32();
  if (version != SPRITE_VERSION)
    Host_Error("%s has wrong version number (%i should be %i)", name, version, SPRITE_VERSION);
  s.type = r.I32();
  s.boundingradius = r.F32();
  s.maxwidth = r.I32();
  s.maxheight = r.I32();
  s.numframes = r.I32();
  s.beamlength = r.F32();
  s.synctype = r.I32();
  if (!r.ok) Host_Error("sprite %s is truncated", name);
  if (s.numframes <= 0) Host_Error("Mod_LoadSpriteModel: Invalid # of frames: %d\n", s.numframes);

  // Halves rounded toward zero.
  s.mins[0] = s.mins[1] = static_cast<float>(-(s.maxwidth / 2));
  s.maxs[0] = s.maxs[1] = static_cast<float>(s.maxwidth / 2);
  s.mins[2] = static_cast<float>(-(s.maxheight / 2));
  s.maxs[2] = static_cast<float>(s.maxheight / 2);

  for (int i = 0; i < s.numframes; ++i) {
    sprite_frame_desc_t d;
    d.type = r.I32();
    if (!r.ok) Host_Error("sprite %s is truncated", name);
    if (d.type == 0) {
      d.frame = ReadImage(r, name, i);
    } else {
      int64_t count = r.I32();
      // Each member needs at least its interval and its image header.
      if (!r.ok || count < 1 || !r.Has(count * (4 + SPRITE_FRAME_HEADER_SIZE)))
        Host_Error("sprite %s has a bad frame group", name);
      for (int j = 0; j < count; ++j) {
        float interval = r.F32();
        // Written as a negated comparison so that a NaN interval is refused as well.
        if (!(interval > 0)) Host_Error("Mod_LoadSpriteGroup: interval<=0");
        d.group.intervals.push_back(interval);
      }
      // The file holds all intervals of a group before its first image, hence two loops. Member 3
      // of group 2 gets number 203.
      for (int j = 0; j < count; ++j) d.group.frames.push_back(ReadImage(r, name, i * 100 + j));
    }
    s.frames.push_back(std::move(d));
  }
}
