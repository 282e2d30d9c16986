/*
 * Draws the flat layer over the view: text, pictures, crosshairs, tiles and plain fills, in
 * immediate mode. Pictures enter through R_CachePic, which gives each a replacement image, a place
 * in a shared scrap or a texture of its own; later draws need only the number and coordinates kept
 * in its pic_t. Scrap texels gather in memory and are uploaded just before a picture is drawn.
 * Draw_Init has to run first, and Draw_Begin2D sets the projection and state the drawing calls
 * count on; those that change blending, colour or texturing put it back.
 */
#include "render/draw.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "core/common.h"
#include "core/cvar.h"
#include "core/sys.h"
#include "core/text.h"
#include "platform/gl_api.h"
#include "render/gl_texture.h"
#include "render/pics.h"
#include "render/vid.h"
#include "render/wad.h"

namespace {

// Declared ahead because the variable below, which stands outside the unnamed namespace, names it
// in its initialiser.
void SmoothFontChanged(cvar_t* var, const char* string, bool* cancel);

}  // namespace

cvar_t gl_smoothfont{"gl_smoothfont", "0", 0, SmoothFontChanged};

namespace {

// A glyph's width and height on the virtual screen, and also the step from one character to the
// next.
constexpr int GLYPH = 8;
constexpr float GLYPH_S = 1.0f / 16;  // a glyph's width on the sheet
constexpr float GLYPH_T = 1.0f / 32;  // its height: every glyph row has an empty row below
constexpr int SCRAP_MAX_PIC = 64;     // WAD pictures narrower and lower than this share a scrap
constexpr int TILE = 64;
constexpr int TRANSLATE_SIZE = 64;

// A '#' becomes a visible texel and a '.' a transparent one. Draw_Crosshair counts these shapes
// from 2, so its index 2 is the first row here.
constexpr const char* CROSSHAIR_ROWS[NUM_CROSSHAIRS][8] = {
    {"...#....", "........", "...#....", "#.#.#.#.", "...#....", "........", "...#....", "........"},
    {"........", "........", "...#....", "..###...", "...#....", "........", "........", "........"},
    {"........", "........", "........", "...#....", "........", "........", "........", "........"},
    {"#.....#.", ".#...#..", "..#.#...", "........", "..#.#...", ".#...#..", "#.....#.", "........"},
    {"........", "...#....", "........", ".#...#..", "........", "...#....", "........", "........"},
    {"..###...", "........", "#.....#.", "#..#..#.", "#.....#.", "........", "..###...", "........"},
};
constexpr uint8_t CROSSHAIR_INDEX = 254;

bool initialized = false;
// The array never moves, so a pointer to an entry stays usable while more pictures are added. Only
// the first numcachepics entries are in use.
std::array<pic_t, MAX_CACHED_PICS> cachepics;
int numcachepics = 0;

int translate_texture = 0;
// The first of MAX_SCRAPS consecutive numbers: scrap i is texture scrap_texnum + i.
int scrap_texnum = 0;
uint8_t scrap_texels[MAX_SCRAPS][SCRAP_SIZE * SCRAP_SIZE];
// For each column of a scrap, the first row that is still free below everything placed there.
int scrap_allocated[MAX_SCRAPS][SCRAP_SIZE];
bool scrap_dirty[MAX_SCRAPS];

int crosshair_textures[NUM_CROSSHAIRS];

charsets_t charsets;
// Runs parallel to charsets.sets; 0 marks a set that is not loaded, and slot 0 is the game font.
int char_textures[MAX_CHARSETS];

const pic_t* disc = nullptr;

// Acts on whichever texture is bound, so the caller must bind first.
void Filters(GLenum filter) {
  gl.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLfloat>(filter));
  gl.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLfloat>(filter));
}

// The new setting comes in as text while var->value still holds the old one. Only a change between
// zero and nonzero matters: going from 1 to 2 returns at once, as does a change made before the
// fonts are loaded.
void SmoothFontChanged(cvar_t* var, const char* string, bool*) {
  const bool smooth = COM_Atof(string) != 0;
  if (smooth == (var->value != 0) || !initialized || !char_textures[0]) return;
  for (int i = 0; i < MAX_CHARSETS && char_textures[i]; ++i) {
    Tex_Bind(char_textures[i]);
    Filters(smooth ? GL_LINEAR : GL_NEAREST);
  }
}

// Only the records in memory are cleared. The scraps' texture numbers are kept, so the next upload
// goes into the same textures, and no scrap counts as dirty until a picture is placed in it.
void ClearCacheAndScraps() {
  for (pic_t& p : cachepics) p = pic_t{};
  numcachepics = 0;
  std::memset(scrap_texels, 0, sizeof scrap_texels);
  std::memset(scrap_allocated, 0, sizeof scrap_allocated);
  std::memset(scrap_dirty, 0, sizeof scrap_dirty);
}

// The lowest place for a w x h block along the scrap's column heights.
bool Scrap_Alloc(int scrap, int w, int h, int* x, int* y) {
  int* allocated = scrap_allocated[scrap];
  int best = SCRAP_SIZE;
  // For each starting column, best2 is the tallest of the w columns, which is the row where the
  // block would rest. With a 24 x 24 block at the corner of an empty scrap, a 16 x 16 one first
  // finds row 24 at column 0, then row 0 at column 24, and takes the latter.
  for (int i = 0; i < SCRAP_SIZE - w; ++i) {
    int best2 = 0, j = 0;
    for (; j < w; ++j) {
      // A column as high as the best place so far cannot improve on it, so ties go to the leftmost
      // place.
      if (allocated[i + j] >= best) break;
      best2 = std::max(best2, allocated[i + j]);
    }
    if (j == w) {
      *x = i;
      *y = best = best2;
    }
  }
  // This also catches the case where no place was found, as best is then still SCRAP_SIZE. It has
  // to come before the heights are raised, so that a refusal leaves the scrap unchanged.
  if (best + h > SCRAP_SIZE) return false;
  for (int i = 0; i < w; ++i) allocated[*x + i] = best + h;
  return true;
}

void Scrap_Upload() {
  for (int i = 0; i < MAX_SCRAPS; ++i) {
    if (!scrap_dirty[i]) continue;
    scrap_dirty[i] = false;
    // GL_Upload8 takes no texture number, so the scrap has to be bound before the call.
    Tex_Bind(scrap_texnum + i);
    // Scrap 0 holds only pictures without transparent pixels and goes up without alpha;
    // PlaceInScrap sends the others to scrap 1.
    GL_Upload8(scrap_texels[i], SCRAP_SIZE, SCRAP_SIZE, i == 0 ? 0 : TEX_ALPHA);
  }
}

// Waiting until a draw lets many pictures cached in a row share one upload. Callers do this before
// gl.Begin, since OpenGL allows no texture upload between Begin and End.
void UploadScrapsIfDirty() {
  if (scrap_dirty[0] || scrap_dirty[1]) Scrap_Upload();
}

bool PlaceInScrap(pic_t* pic, const pic_image_t& image) {
  // A single transparent pixel is enough to send the whole picture to scrap 1.
  const int scrap = std::find(image.pixels.begin(), image.pixels.end(), TRANSPARENT_INDEX) != image.pixels.end() ? 1 : 0;
  int x = 0, y = 0;
  if (!Scrap_Alloc(scrap, image.width, image.height, &x, &y)) return false;
  for (int row = 0; row < image.height; ++row)
    std::memcpy(&scrap_texels[scrap][(y + row) * SCRAP_SIZE + x], &image.pixels[static_cast<size_t>(row * image.width)],
                static_cast<size_t>(image.width));
  scrap_dirty[scrap] = true;
  pic->texnum = scrap_texnum + scrap;
  // The edges are drawn in by a hundredth of a texel, so that rounding does not reach into a
  // neighbour. A picture 16 wide at column 24 spans 24.01 to 39.99, divided by SCRAP_SIZE.
  pic->sl = (static_cast<float>(x) + 0.01f) / SCRAP_SIZE;
  pic->sh = (static_cast<float>(x + image.width) - 0.01f) / SCRAP_SIZE;
  pic->tl = (static_cast<float>(y) + 0.01f) / SCRAP_SIZE;
  pic->th = (static_cast<float>(y + image.height) - 0.01f) / SCRAP_SIZE;
  return true;
}

// 24 gives 32, 64 stays 64, and zero or less gives 1.
int PowerOfTwoAtLeast(int v) {
  int p = 1;
  while (p < v) p <<= 1;
  return p;
}

void UploadOwnTexture(pic_t* pic, const pic_image_t& image) {
  char identifier[PIC_NAME_SIZE];
  Str_FormatTo(identifier, sizeof identifier, "pic:%s", image.name.c_str());
  // A 320 x 200 picture gets a 512 x 256 texture and is drawn with sh = 0.625 and th = 0.78125, so
  // the padding stays out of view.
  const int w = PowerOfTwoAtLeast(image.width), h = PowerOfTwoAtLeast(image.height);
  pic->sl = pic->tl = 0;
  if (w == image.width && h == image.height) {
    pic->texnum = GL_LoadTexture(identifier, w, h, image.pixels.data(), TEX_ALPHA);
    pic->sh = pic->th = 1;
    return;
  }
  std::vector<uint8_t> padded(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
  // Copied row by row because the rows of the padded image are w bytes apart, while those of the
  // picture are image.width apart.
  for (int row = 0; row < image.height; ++row)
    std::memcpy(&padded[static_cast<size_t>(row) * static_cast<size_t>(w)],
                &image.pixels[static_cast<size_t>(row * image.width)], static_cast<size_t>(image.width));
  pic->texnum = GL_LoadTexture(identifier, w, h, padded.data(), TEX_ALPHA);
  pic->sh = static_cast<float>(image.width) / static_cast<float>(w);
  pic->th = static_cast<float>(image.height) / static_cast<float>(h);
}

void UploadCrosshairs() {
  for (int c = 0; c < NUM_CROSSHAIRS; ++c) {
    uint8_t image[8 * 8];
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) image[y * 8 + x] = CROSSHAIR_ROWS[c][y][x] == '#' ? CROSSHAIR_INDEX : TRANSPARENT_INDEX;
    crosshair_textures[c] = GL_LoadTexture("", 8, 8, image, TEX_ALPHA);
    // Nearest filtering keeps the texels sharp when Draw_Crosshair draws the shape at twice its
    // size.
    Filters(GL_NEAREST);
  }
}

void LoadCharsets() {
  Draw_ReadCharsets(&charsets);
  std::fill(std::begin(char_textures), std::end(char_textures), 0);
  for (int i = 0; i < MAX_CHARSETS; ++i) {
    // A set that is not loaded keeps the 0 written above, which is how GlyphOf knows to pass over
    // it.
    if (!charsets.loaded[i]) continue;
    char_textures[i] = Tex_LoadImage(charsets.sets[i]);
    if (gl_smoothfont.value == 0) {
      Tex_Bind(char_textures[i]);  // an unchanged set is not uploaded, nor bound
      Filters(GL_NEAREST);
    }
  }
  Tex_SetNoBindTexture(char_textures[0]);
}

// The WAD is loaded first because the picture fetched at the end is read from it. Both callers
// empty the cache beforehand, so that picture is read anew.
void LoadPictures() {
  W_LoadWadFile("gfx.wad");
  LoadCharsets();
  disc = Draw_CachePicWad("disc");
}

// Emits the corners from the top left, by way of the top right, to the bottom left. It has to be
// called between gl.Begin(GL_QUADS) and gl.End, which lets text put many glyphs in one batch.
void Quad(float x0, float y0, float x1, float y1, float s0, float t0, float s1, float t1) {
  gl.TexCoord2f(s0, t0);
  gl.Vertex2f(x0, y0);
  gl.TexCoord2f(s1, t0);
  gl.Vertex2f(x1, y0);
  gl.TexCoord2f(s1, t1);
  gl.Vertex2f(x1, y1);
  gl.TexCoord2f(s0, t1);
  gl.Vertex2f(x0, y1);
}

void GlyphQuad(int x, int y, int glyph) {
  // The low four bits are the column and the high four the row. Glyph 65 is column 1, row 4, so s
  // runs from 0.0625 to 0.125 and t from 0.25 to 0.28125.
  const float s = static_cast<float>(glyph & 15) * GLYPH_S;
  // Rows lie 1/16 apart, twice GLYPH_T, because of the empty row below each one.
  const float t = static_cast<float>(glyph >> 4) * (1.0f / 16);
  Quad(static_cast<float>(x), static_cast<float>(y), static_cast<float>(x + GLYPH), static_cast<float>(y + GLYPH), s, t,
       s + GLYPH_S, t + GLYPH_T);
}

void PicQuad(int x, int y, int w, int h, const pic_t* pic) {
  Tex_Bind(pic->texnum);
  gl.Begin(GL_QUADS);
  Quad(static_cast<float>(x), static_cast<float>(y), static_cast<float>(x + w), static_cast<float>(y + h), pic->sl,
       pic->tl, pic->sh, pic->th);
  gl.End();
}

// Gives no texture coordinates; callers switch texturing off and set the colour first.
void FlatQuad(int x, int y, int w, int h) {
  gl.Begin(GL_QUADS);
  gl.Vertex2f(static_cast<float>(x), static_cast<float>(y));
  gl.Vertex2f(static_cast<float>(x + w), static_cast<float>(y));
  gl.Vertex2f(static_cast<float>(x + w), static_cast<float>(y + h));
  gl.Vertex2f(static_cast<float>(x), static_cast<float>(y + h));
  gl.End();
}

// `crosshaircolor`: three words are red, green and blue; one is a palette
// index.
void CrosshairColour(uint8_t out[4]) {
  const char* text = Cvar_VariableString("crosshaircolor");
  int values[3] = {0, 0, 0};
  int words = 0;
  // Counting goes on to a fourth word so that a longer text is not taken for three components; the
  // fourth value itself is not stored.
  for (const char* p = text; *p && words < 4;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) break;
    if (words < 3) values[words] = COM_Atoi(p);
    ++words;
    while (*p && *p != ' ' && *p != '\t') ++p;
  }
  if (words == 3) {
    // The second remainder brings negative numbers into 0 to 255 as well: 300 gives 44 and -1
    // gives 255.
    for (int c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>(((values[c] % 256) + 256) % 256);
  } else {
    // Any count of words other than three ends here. The number at the start of the text is cut to
    // its low eight bits, so 260 picks palette entry 4.
    std::memcpy(out, palette_rgba[COM_Atoi(text) & 255], 3);
  }
  out[3] = 255;
}

}  // namespace

void Draw_Init() {
  Cvar_Register(&gl_smoothfont);
  translate_texture = Tex_AllocNumbers(1);
  scrap_texnum = Tex_AllocNumbers(MAX_SCRAPS);
  ClearCacheAndScraps();
  // Has to be set before LoadPictures, because R_CachePic returns null until then. The texture
  // numbers are taken earlier, since the scraps need theirs as soon as a picture is placed.
  initialized = true;
  UploadCrosshairs();
  LoadPictures();
}

// A second call does nothing. Pointers to cached pictures still point into the array afterwards,
// but at emptied entries.
void Draw_Shutdown() {
  if (!initialized) return;
  initialized = false;
  ClearCacheAndScraps();
  charsets = charsets_t{};
  std::fill(std::begin(char_textures), std::end(char_textures), 0);
  disc = nullptr;
  W_FreeWad();
}

// Entries are filled again from the start in the order pictures are asked for, so a pointer from
// before may now name another picture: holders have to fetch theirs again. Crosshairs are built
// from constants and are left alone.
void Draw_ReloadPics() {
  if (!initialized) return;
  ClearCacheAndScraps();
  LoadPictures();
}

void Draw_Begin2D() {
  if (!initialized) return;
  gl.Viewport(0, 0, window_width, window_height);
  gl.MatrixMode(GL_PROJECTION);
  gl.LoadIdentity();
  // The origin is the top left and y grows downwards, in units of the virtual screen. The viewport
  // is in window pixels, so a virtual width of 320 in a window 1280 wide makes each unit four
  // pixels.
  gl.Ortho(0, vid.width, vid.height, 0, -99999, 99999);
  gl.MatrixMode(GL_MODELVIEW);
  gl.LoadIdentity();
  gl.Disable(GL_DEPTH_TEST);
  gl.Disable(GL_CULL_FACE);
  gl.Disable(GL_BLEND);
  // Transparent texels are dropped by the alpha test, so ordinary pictures and text need no
  // blending.
  gl.Enable(GL_ALPHA_TEST);
  gl.Color4f(1, 1, 1, 1);
}

// Returns the cached entry or reads the picture and adds it. The name alone is the key: a second
// request with another from_wad gets the first picture. A failed read takes no entry, so the next
// request tries again.
pic_t* R_CachePic(const char* name, bool from_wad, bool must_exist) {
  if (!initialized) return nullptr;
  for (int i = 0; i < numcachepics; ++i)
    if (std::strcmp(cachepics[static_cast<size_t>(i)].name, name) == 0) return &cachepics[static_cast<size_t>(i)];
  pic_image_t image;
  if (!R_ReadPic(name, from_wad, must_exist, &image)) return nullptr;
  // Tested only once a new picture has been read, so names already cached are still served when
  // the array is full.
  if (numcachepics == MAX_CACHED_PICS) Sys_Error("numcachepics == MAX_CACHED_PICS");
  pic_t* pic = &cachepics[static_cast<size_t>(numcachepics++)];
  Str_Copy(pic->name, name);
  // The size stays that of the original picture even when a replacement is used, so a larger image
  // fills the same area of the screen.
  pic->width = image.width;
  pic->height = image.height;
  if (!image.replacement.empty()) {
    if (int tex = Tex_LoadExternal(image.replacement.c_str(), name, TEX_ALPHA)) {
      pic->texnum = tex;
      pic->sl = pic->tl = 0;
      pic->sh = pic->th = 1;
      return pic;
    }
  }
  // PlaceInScrap comes last because it changes the scrap. Both sides must be under 64, so a 64 x
  // 16 picture gets its own texture, as does a small one that finds no room.
  if (from_wad && image.width < SCRAP_MAX_PIC && image.height < SCRAP_MAX_PIC && PlaceInScrap(pic, image)) return pic;
  UploadOwnTexture(pic, image);
  return pic;
}

pic_t* Draw_CachePicFile(const char* path) { return R_CachePic(path, false, true); }
pic_t* Draw_CachePicWad(const char* name) { return R_CachePic(name, true, false); }

namespace {

// The character set and glyph of a 16-bit character: the game font below
// 256, else the set loaded for its high byte, else '?' in the game font.
void GlyphOf(int w, int* set, int* glyph) {
  *set = 0;
  *glyph = w & 255;
  // A character such as 0x0441 goes on to the search: it needs the set whose high byte is 4 and
  // takes glyph 0x41 from it.
  if (w >= 0 && w < 256) return;
  for (int i = 1; i < MAX_CHARSETS; ++i)
    if (char_textures[i] && charsets.high_byte[i] == ((w >> 8) & 0xff)) {
      *set = i;
      return;
    }
  *glyph = '?';
}

}  // namespace

void Draw_CharWide(int x, int y, int w) {
  // At y = -8 or above a glyph lies wholly off the top of the screen.
  if (!initialized || y <= -GLYPH || w == ' ') return;
  int set, glyph;
  GlyphOf(w, &set, &glyph);
  Tex_Bind(char_textures[set]);
  gl.Begin(GL_QUADS);
  GlyphQuad(x, y, glyph);
  gl.End();
}

// The mask keeps the character below 256, so it comes from the game font.
void Draw_Char(int x, int y, int num) { Draw_CharWide(x, y, num & 255); }

void Draw_Text(int x, int y, const char* text) {
  if (!initialized || y <= -GLYPH || !text || !text[0]) return;
  Tex_Bind(char_textures[0]);
  gl.Begin(GL_QUADS);
  // A space draws nothing but still moves x on. The cast to an unsigned byte keeps characters from
  // 128 up in the range 0 to 255, where a signed char would give a negative glyph.
  for (const char* p = text; *p; ++p, x += GLYPH)
    if (*p != ' ') GlyphQuad(x, y, static_cast<uint8_t>(*p));
  gl.End();
}

void Draw_TextWide(int x, int y, const char16_t* text) {
  if (text) Draw_TextWideN(x, y, text, static_cast<int>(std::char_traits<char16_t>::length(text)));
}

// A line of text is one batch of quads per run of characters from the same
// set: a draw call per character costs more than the glyphs themselves.
void Draw_TextWideN(int x, int y, const char16_t* text, int count) {
  if (!initialized || y <= -GLYPH || !text) return;
  // The set of the open batch, or -1 while none is open.
  int bound = -1;
  for (int i = 0; i < count; ++i, x += GLYPH) {
    // Skipped before the set is looked up, so a space between two words of another set does not
    // split their batch.
    if (text[i] == ' ') continue;
    int set, glyph;
    GlyphOf(text[i], &set, &glyph);
    if (set != bound) {
      // The batch must be closed before the next bind, since OpenGL forbids binding a texture
      // between Begin and End.
      if (bound >= 0) gl.End();
      Tex_Bind(char_textures[set]);
      gl.Begin(GL_QUADS);
      bound = set;
    }
    GlyphQuad(x, y, glyph);
  }
  // Text of nothing but spaces, or a count of 0, opened no batch and has none to close.
  if (bound >= 0) gl.End();
}

void Draw_Crosshair(int index, int dx, int dy, const vrect_t& view) {
  if (!initialized) return;
  const int x = dx + view.x + view.width / 2;
  const int y = dy + view.y + view.height / 2;
  // Any index without a shape falls back to the font's '+', moved by half a glyph to centre it.
  if (index < 2 || index > 1 + NUM_CROSSHAIRS) {
    Draw_Char(x - 4, y - 4, '+');
    return;
  }
  uint8_t colour[4];
  CrosshairColour(colour);
  // Modulation multiplies the texels by the chosen colour. GL_REPLACE, put back below, would
  // ignore that colour.
  gl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, static_cast<GLfloat>(GL_MODULATE));
  gl.Color4ubv(colour);
  Tex_Bind(crosshair_textures[index - 2]);
  // At a virtual width of 320 the quad runs from x - 3 to x + 5, 8 units for 8 texels; otherwise
  // from x - 7 to x + 9, 16 units. The offsets are uneven because the shapes are centred on texel
  // 3.
  const int g = vid.width == 320 ? 5 : 9;
  gl.Begin(GL_QUADS);
  Quad(static_cast<float>(x - (g - 2)), static_cast<float>(y - (g - 2)), static_cast<float>(x + g),
       static_cast<float>(y + g), 0, 0, 1, 1);
  gl.End();
  gl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, static_cast<GLfloat>(GL_REPLACE));
  gl.Color4f(1, 1, 1, 1);
}

void Draw_Pic(int x, int y, const pic_t* pic) {
  if (!initialized || !pic) return;
  UploadScrapsIfDirty();
  PicQuad(x, y, pic->width, pic->height, pic);
}

void Draw_PicPart(int x, int y, const pic_t* pic, int srcx, int srcy, int width, int height) {
  if (!initialized || !pic) return;
  UploadScrapsIfDirty();
  // The texture span of one pixel of the picture. For a picture 32 wide that fills its texture, 8
  // pixels from srcx 8 run from 0.25 to 0.5. Nothing is clamped, so the caller has to keep the
  // part inside the picture.
  const float ds = (pic->sh - pic->sl) / static_cast<float>(pic->width);
  const float dt = (pic->th - pic->tl) / static_cast<float>(pic->height);
  const float s0 = pic->sl + static_cast<float>(srcx) * ds, t0 = pic->tl + static_cast<float>(srcy) * dt;
  Tex_Bind(pic->texnum);
  gl.Begin(GL_QUADS);
  Quad(static_cast<float>(x), static_cast<float>(y), static_cast<float>(x + width), static_cast<float>(y + height), s0,
       t0, s0 + static_cast<float>(width) * ds, t0 + static_cast<float>(height) * dt);
  gl.End();
}

void Draw_PicStretchedAlpha(int x, int y, int width, int height, const pic_t* pic, float alpha) {
  if (!initialized || !pic || alpha == 0) return;
  UploadScrapsIfDirty();
  // Blending takes the place of the alpha test for this one draw, and both are put back as
  // Draw_Begin2D left them.
  gl.Disable(GL_ALPHA_TEST);
  gl.Enable(GL_BLEND);
  gl.Color4f(1, 1, 1, alpha);
  PicQuad(x, y, width, height, pic);
  gl.Color4f(1, 1, 1, 1);
  gl.Enable(GL_ALPHA_TEST);
  gl.Disable(GL_BLEND);
}

// The pixels come from Draw_MenuPlayer; the given picture supplies only the size on the screen.
void Draw_PicTranslated(int x, int y, const pic_t* pic, const uint8_t translation[256]) {
  const pic_image_t& source = Draw_MenuPlayer();
  if (!initialized || !pic || source.pixels.empty()) return;
  static uint8_t image[TRANSLATE_SIZE * TRANSLATE_SIZE * 4];
  for (int v = 0; v < TRANSLATE_SIZE; ++v) {
    // Scales the source to 64 rows by taking the nearest one above: with a height of 56, v = 63
    // gives 3528 >> 6 = 55, the last row. The columns work the same way.
    const int row = ((v * source.height) >> 6) * source.width;
    for (int u = 0; u < TRANSLATE_SIZE; ++u) {
      const uint8_t p = source.pixels[static_cast<size_t>(row + ((u * source.width) >> 6))];
      uint8_t* out = &image[(v * TRANSLATE_SIZE + u) * 4];
      // Tested before the translation, so the table cannot turn a transparent pixel into a visible
      // one.
      if (p == TRANSPARENT_INDEX) {
        out[0] = 255;  // the 32-bit value 255: red, with alpha 0
        out[1] = out[2] = out[3] = 0;
      } else {
        std::memcpy(out, palette_rgba[translation[p]], 4);
      }
    }
  }
  Tex_Bind(translate_texture);
  // One texture serves every call, so it holds only the latest translation and has to be drawn
  // before the next call replaces it.
  gl.TexImage2D(GL_TEXTURE_2D, 0, 4, TRANSLATE_SIZE, TRANSLATE_SIZE, 0, GL_RGBA, GL_UNSIGNED_BYTE, image);
  Filters(GL_LINEAR);
  gl.Begin(GL_QUADS);
  Quad(static_cast<float>(x), static_cast<float>(y), static_cast<float>(x + pic->width),
       static_cast<float>(y + pic->height), 0, 0, 1, 1);
  gl.End();
}

// Texture coordinates follow the screen position, so neighbouring areas join without a seam: x =
// 32 with width 128 runs from 0.5 to 2.5. The picture's own coordinates are not used, so it has to
// fill a whole texture.
void Draw_Tiles(int x, int y, int width, int height, const pic_t* pic) {
  if (!initialized || !pic) return;
  Tex_Bind(pic->texnum);
  gl.Begin(GL_QUADS);
  Quad(static_cast<float>(x), static_cast<float>(y), static_cast<float>(x + width), static_cast<float>(y + height),
       static_cast<float>(x) / TILE, static_cast<float>(y) / TILE, static_cast<float>(x + width) / TILE,
       static_cast<float>(y + height) / TILE);
  gl.End();
}

void Draw_FillColour(int x, int y, int width, int height, int palette_index) {
  if (!initialized) return;
  // The base palette has three bytes to an entry, and the mask keeps the index within its 256
  // entries.
  const uint8_t* c = &tex_basepal[(palette_index & 255) * 3];
  gl.Disable(GL_TEXTURE_2D);
  gl.Color3f(c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f);
  FlatQuad(x, y, width, height);
  gl.Color3f(1, 1, 1);
  gl.Enable(GL_TEXTURE_2D);
}

// Lays black with an alpha of 0.7 over the whole virtual screen; whatever is drawn afterwards
// keeps its full brightness.
void Draw_DarkenScreen() {
  if (!initialized) return;
  gl.Enable(GL_BLEND);
  gl.Disable(GL_TEXTURE_2D);
  gl.Color4f(0, 0, 0, 0.7f);
  FlatQuad(0, 0, vid.width, vid.height);
  gl.Color4f(1, 1, 1, 1);
  gl.Enable(GL_TEXTURE_2D);
  gl.Disable(GL_BLEND);
}

// Null before Draw_Init, after Draw_Shutdown, and when the font does not have the expected size.
// The pointer leads into the loaded sets, so it must not be kept across a reload or shutdown.
const uint8_t* Draw_GameFont() {
  return initialized && charsets.game_font.size() == static_cast<size_t>(CONCHARS_SIZE) ? charsets.game_font.data()
                                                                                        : nullptr;
}

// 0 stands both for a number out of range and for a set that is not loaded.
int Draw_CharsetTexture(int set) { return set >= 0 && set < MAX_CHARSETS ? char_textures[set] : 0; }
int Draw_NumCachedPics() { return numcachepics; }
int Draw_ScrapTexture() { return scrap_texnum; }
int Draw_TranslationTexture() { return translate_texture; }
// Counts as Draw_Crosshair does, from 2; an index that would be drawn as '+' gives 0.
int Draw_CrosshairTexture(int index) {
  return index >= 2 && index < 2 + NUM_CROSSHAIRS ? crosshair_textures[index - 2] : 0;
}
