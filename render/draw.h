// The 2D layer: everything drawn over the 3D view (console text and
// background, status bar, menus, centre prints, crosshair, fades) in the
// virtual screen of `vid` (render/vid.h), origin top left, in whole
// virtual pixels.
//
// It owns the picture cache (at most 256 named pictures from the graphics
// WAD or from picture files, with their replacement images), two shared
// 256 x 256 scrap textures that hold the small WAD pictures (scrap 0 those
// without transparent pixels, scrap 1 the others), the character sets (set
// 0 the game font, up to 15 more for wide characters), the crosshair
// images and the texture that colour-translated pictures are drawn from.
// Every shape is one textured quad; a string is one batch of quads under
// one texture bind. Scraps reach their textures lazily, at the next
// picture drawn after they changed.
#pragma once

#include <cstdint>

#include "core/cvar.h"

constexpr int MAX_CACHED_PICS = 256;
constexpr int PIC_NAME_SIZE = 64;  // names hold at most 63 characters
constexpr int SCRAP_SIZE = 256;
constexpr int MAX_SCRAPS = 2;
constexpr int NUM_CROSSHAIRS = 6;  // images 2..7

struct pic_t {
  char name[PIC_NAME_SIZE] = {};
  int width = 0, height = 0;  // in virtual-screen pixels
  int texnum = 0;
  float sl = 0, tl = 0, sh = 0, th = 0;
};

// A rectangle of the virtual screen.
struct vrect_t {
  int x = 0, y = 0, width = 0, height = 0;
};

extern cvar_t gl_smoothfont;

// Start-up and after a new context: texture numbers, an empty cache and
// scraps, the crosshair images, "gfx.wad", the character sets, "disc".
void Draw_Init();
// Forgets everything Draw_Init built.
void Draw_Shutdown();
// After a game-directory change (only once Draw_Init has run): cache and
// scraps emptied, the WAD, the character sets and "disc" loaded again.
void Draw_ReloadPics();
// Projection and state of 2D drawing, before the 2D part of a frame.
void Draw_Begin2D();

pic_t* R_CachePic(const char* name, bool from_wad, bool must_exist);
pic_t* Draw_CachePicFile(const char* path);  // must exist
pic_t* Draw_CachePicWad(const char* name);   // may be missing

void Draw_Char(int x, int y, int num);
void Draw_CharWide(int x, int y, int wchar);
void Draw_Text(int x, int y, const char* text);
void Draw_TextWide(int x, int y, const char16_t* text);
// The first count characters of text (which may hold no terminator).
void Draw_TextWideN(int x, int y, const char16_t* text, int count);
// index from `crosshair`, offsets from `cl_crossx`/`cl_crossy`; centred on
// the 3D view rectangle; the colour from `crosshaircolor`.
void Draw_Crosshair(int index, int dx, int dy, const vrect_t& view);
void Draw_Pic(int x, int y, const pic_t* pic);
void Draw_PicPart(int x, int y, const pic_t* pic, int srcx, int srcy, int width, int height);
void Draw_PicStretchedAlpha(int x, int y, int width, int height, const pic_t* pic, float alpha);
// Only for "gfx/menuplyr.lmp": each palette index p drawn as translation[p].
void Draw_PicTranslated(int x, int y, const pic_t* pic, const uint8_t translation[256]);
void Draw_Tiles(int x, int y, int width, int height, const pic_t* pic);
void Draw_FillColour(int x, int y, int width, int height, int palette_index);
void Draw_DarkenScreen();

// The raw 128 x 128 game font (palette indices, 0 made 255), for drawing
// text into snapshots; null before Draw_Init.
const uint8_t* Draw_GameFont();
// The texture of a character set (0 when not loaded).
int Draw_CharsetTexture(int set);
int Draw_NumCachedPics();
// The scraps' texture numbers start here (scrap_texnum, scrap_texnum + 1).
int Draw_ScrapTexture();
int Draw_TranslationTexture();
int Draw_CrosshairTexture(int index);
