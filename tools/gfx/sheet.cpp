// The contact sheet: everything the maker draws on one large image, each
// item labelled: the palette, both fonts, the WAD pictures, the loose
// pictures, every skin, every model frame as a flat picture, the sprite
// frames and the sky faces. Transparent pixels show as a checkerboard.
#include <algorithm>
#include <string>

#include "tools/gfx/gfx.h"
#include "tools/gfx/gfx_internal.h"

namespace {

// A left-to-right, top-to-bottom layout cursor fills one RGB image that gets taller as items
// arrive. Gfx_ContactSheet opens a section per group of pictures and hands each picture to Indexed
// or Rgb, which reserve a cell through Next, copy pixels through Put and write the caption through
// Label. Cursor, row height and image live together in sheet_t, so calls must come in reading
// order. The image width has to be set before anything is drawn, since pixel offsets and row
// growth depend on it.
constexpr int SHEET_WIDTH = 1920;  // a screen wide; the height stays within what TGA readers take
constexpr int MARGIN = 8;
constexpr int LABEL = 10;

// x and y are the top-left corner of the next free cell; row_h is the tallest cell so far in the
// current row, label included, and 0 while the row is empty.
struct sheet_t {
  rgb_image_t img;
  int x = MARGIN, y = MARGIN, row_h = 0;

  // Rows are stored one after another, so adding rows at the end leaves the drawn pixels where
  // they are. New bytes get the dark grey 24; a request for less height is ignored.
  void Grow(int bottom) {
    if (bottom <= img.h) return;
    img.px.resize(static_cast<size_t>(img.w) * static_cast<size_t>(bottom) * 3, 24);
    img.h = bottom;
  }
  // Pixels left, right or above the image are dropped, while one below it makes the image taller.
  void Put(int px, int py, const uint8_t* rgb) {
    if (px < 0 || py < 0 || px >= img.w) return;
    Grow(py + 1);
    std::copy(rgb, rgb + 3, &img.px[(static_cast<size_t>(py) * img.w + px) * 3]);
  }
  // Bit 7 of a glyph row is its leftmost pixel. Clear bits are not drawn, so the background shows
  // between the strokes.
  void Text(int px, int py, const std::string& s, uint8_t level) {
    for (size_t k = 0; k < s.size(); ++k) {
      std::array<uint8_t, 8> g = Gfx_Glyph(static_cast<unsigned char>(s[k]));
      for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
          if (g[static_cast<size_t>(r)] & (0x80 >> c)) {
            uint8_t rgb[3] = {level, level, level};
            Put(px + static_cast<int>(k) * 8 + c, py + r, rgb);
          }
    }
  }
  // A new section: a heading on its own line.
  void Section(const std::string& title) {
    // The unfinished row is closed first. An empty row adds no gap, so two headings in succession
    // stand directly under each other.
    y += row_h + (row_h ? MARGIN : 0);
    x = MARGIN;
    row_h = 0;
    Grow(y + 16);
    Text(MARGIN, y + 2, title, 255);
    y += 16;
  }
  // Room for an item of w x h plus its label; returns its top-left corner.
  void Next(int w, int h, int* ox, int* oy) {
    // The x > MARGIN test keeps an item wider than the sheet from wrapping forever onto fresh
    // rows; Put cuts off its right side. With items 80 wide the step is 88, so 21 fit: the 22nd
    // would start at 1856 and end at 1936, past 1912.
    if (x + w > SHEET_WIDTH - MARGIN && x > MARGIN) {
      x = MARGIN;
      y += row_h + MARGIN;
      row_h = 0;
    }
    *ox = x;
    *oy = y;
    x += w + MARGIN;
    row_h = std::max(row_h, h + LABEL);
    Grow(y + h + LABEL);
  }
  void Label(int ox, int oy, int w, const std::string& s) {
    // Glyphs are 8 wide, so a 96 pixel cell takes 12 characters; the rest is cut to keep it out of
    // the neighbour's cell.
    std::string cut = s.substr(0, static_cast<size_t>(std::max(1, w / 8)));
    Text(ox, oy, cut, 170);
  }
  void Indexed(const canvas_t& c, const std::string& label, int scale = 1) {
    const gfx_palette_t& pal = Gfx_Palette();
    const int w = c.w * scale, h = c.h * scale;
    int ox, oy;
    // Small pictures still get a cell 64 wide, which leaves room for 8 label characters.
    Next(std::max(w, 64), h, &ox, &oy);
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i) {
        uint8_t v = c.Get(i / scale, j / scale);
        // The checker squares are 4 sheet pixels whatever the scale, so they don't grow with the
        // picture.
        uint8_t checker = ((i / 4 + j / 4) & 1) ? 90 : 60;
        uint8_t rgb[3] = {checker, checker, checker};
        Put(ox + i, oy + j, v == GFX_TRANSPARENT ? rgb : &pal[static_cast<size_t>(v) * 3]);
      }
    Label(ox, oy + h + 1, std::max(w, 64), label);
  }
  // Shrinking takes the top-left pixel of each shrink x shrink block, without averaging; shrink
  // must be at least 1.
  void Rgb(const rgb_image_t& src, const std::string& label, int shrink) {
    const int w = src.w / shrink, h = src.h / shrink;
    int ox, oy;
    Next(w, h, &ox, &oy);
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i) Put(ox + i, oy + j, &src.px[(static_cast<size_t>(j * shrink) * src.w + i * shrink) * 3]);
    Label(ox, oy + h + 1, w, label);
  }
};

}  // namespace

std::vector<uint8_t> Gfx_ContactSheet() {
  sheet_t s;
  s.img.w = SHEET_WIDTH;
  s.Grow(MARGIN);
  s.Text(MARGIN, MARGIN, "tarnex-gfx: the pictures, fonts, skins, models, sprites and sky of the sample tree", 255);
  s.y += 16;

  s.Section("palette (16 rows of 16 shades; rows 14 and 15 full bright, 255 transparent)");
  canvas_t pal(16, 16);
  // Each index appears once, so the swatch for GFX_TRANSPARENT comes out as checkerboard.
  for (int i = 0; i < 256; ++i) pal.px[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  s.Indexed(pal, "palette", 12);

  s.Section("fonts: conchars (game font) and conchars-cyr (U+0400 + glyph), shown at twice their size");
  s.Indexed(Gfx_GameFont(), "conchars", 2);
  s.Indexed(Gfx_CyrillicFont(), "conchars-cyr", 2);

  s.Section("gfx.wad pictures");
  for (const gfx_picture_t& p : Gfx_WadPictures()) s.Indexed(p.image, p.name, p.image.w < 64 ? 2 : 1);

  s.Section("loose pictures (gfx/*.lmp)");
  // Cuts the four characters of "gfx/" so the short label keeps the part that tells pictures
  // apart.
  for (const gfx_picture_t& p : Gfx_LoosePictures()) s.Indexed(p.image, p.name.substr(4), p.image.w < 64 ? 2 : 1);

  s.Section("player skins (skins/*.pcx) and model skins");
  for (const gfx_picture_t& p : Gfx_PlayerSkins()) s.Indexed(p.image, p.name);
  const std::vector<gfx_model_t> models = Gfx_Models();
  for (const gfx_model_t& m : models)
    for (size_t k = 0; k < m.skins.size(); ++k)
      s.Indexed(m.skins[k], m.name.substr(6) + " " + std::to_string(k), m.skinwidth < 100 ? 2 : 1);

  // The player's frames each with its number and name; the other models
  // together, each frame (and each further skin) under the model's name.
  const gfx_model_t& player = models.front();
  // The first model is taken to be the player, so the list must not be empty and its order
  // matters.
  s.Section(player.name + ": " + std::to_string(player.frames.size()) + " frames, " +
            std::to_string(player.tris.size()) + " triangles (frames 41..102: the death sequences)");
  for (size_t f = 0; f < player.frames.size(); ++f)
    s.Indexed(Gfx_RenderFrame(player, static_cast<int>(f), 0, 96, 96, 30, 20),
              std::to_string(f) + " " + player.frames[f].name);
  s.Section("the other models: each frame, then each further skin");
  for (size_t i = 1; i < models.size(); ++i) {
    const gfx_model_t& m = models[i];
    // Ten is the 6 characters of "progs/" plus the 4 of ".mdl": a 14 character name leaves 4.
    const std::string base = m.name.substr(6, m.name.size() - 10);  // progs/NAME.mdl
    for (size_t f = 0; f < m.frames.size(); ++f)
      s.Indexed(Gfx_RenderFrame(m, static_cast<int>(f), 0, 80, 80, 30, 20),
                base + (m.frames.size() > 1 ? " " + std::to_string(f) : ""));
    // Skin 0 is already shown by the frame loop above, so this starts at 1 and poses the further
    // skins on frame 0.
    for (size_t k = 1; k < m.skins.size(); ++k)
      s.Indexed(Gfx_RenderFrame(m, 0, static_cast<int>(k), 80, 80, 30, 20), base + " s" + std::to_string(k));
  }

  for (const gfx_sprite_t& sp : Gfx_Sprites()) {
    s.Section(sp.name);
    for (size_t f = 0; f < sp.frames.size(); ++f) s.Indexed(sp.frames[f], "frame " + std::to_string(f), 2);
  }

  s.Section(std::string("sky box env/") + GFX_SKY_NAME + "*.tga (rt bk lf ft up dn), at half size");
  for (const auto& [name, image] : Gfx_SkyFaces()) s.Rgb(image, name.substr(4), 2);

  // Next has grown the image to the end of the last label; this adds the bottom margin.
  s.Grow(s.y + s.row_h + MARGIN);
  return Gfx_WriteTga(s.img, false);
}
