// The 2D pictures: the status bar's numbers, icons, faces and bars in the
// graphics WAD, and the loose pictures of the console, menus, help pages
// and overlays. Lettering is the game font drawn large.
#include <algorithm>
#include <string>

#include "tools/gfx/gfx_internal.h"

namespace {

constexpr uint8_t T = GFX_TRANSPARENT;

// ---------------------------------------------------------------- lettering

// A title plate: large letters on a bevelled wooden plate.
canvas_t Title(const std::string& text) {
  // The lettering starts 8 pixels in, and the 16 added here leave the same margin on the right.
  const int w = Gfx_TextWidth(text, 2) + 16;
  canvas_t c(w, 24, T);
  c.Bevel(0, 0, w, 24, ROW_WOOD, 5, 2);
  // The grain stays 2 pixels inside, the depth of the bevel, so the lit and dark edges remain
  // even.
  c.Grain(2, 2, w - 4, 20, 1, 500u);
  Gfx_Text(c, 8, 4, text, 2, ROW_ORANGE, 15, 9, true);
  return c;
}

// Lines of large lettering on a transparent ground, `step` pixels apart.
canvas_t Lettering(int w, int h, const std::vector<std::string>& lines, int top, int step, int row) {
  // An empty string draws nothing but still takes up its step, which is how a caller leaves a gap
  // between lines.
  canvas_t c(w, h, T);
  for (size_t i = 0; i < lines.size(); ++i)
    Gfx_Text(c, 2, top + static_cast<int>(i) * step, lines[i], 2, row, 15, 8, true);
  return c;
}

// A big digit or sign of the status bar: one glyph three times its size.
canvas_t BigGlyph(char ch, int row) {
  canvas_t c(24, 24, T);
  Gfx_Text(c, 1, 0, std::string(1, ch), 3, row, 15, 7, true);
  return c;
}

// ---------------------------------------------------------------- icons

void WeaponShape(canvas_t& c, int n, uint8_t ink, uint8_t dark) {
  // Draws one weapon in a 24 by 16 space. The case numbers are positions in the weapons table of
  // Gfx_WadPictures, so the two orders must stay the same; numbers past 5 draw the last shape.
  // Later fills cover earlier ones where they meet.
  switch (n) {
    case 0:  // shotgun
      c.Fill(2, 6, 16, 2, ink);
      c.Fill(14, 6, 8, 4, dark);
      c.Fill(8, 8, 4, 2, dark);
      break;
    case 1:  // double shotgun
      c.Fill(1, 5, 16, 2, ink);
      c.Fill(1, 8, 16, 2, ink);
      c.Fill(15, 5, 8, 6, dark);
      break;
    case 2:  // nailgun
      c.Fill(2, 6, 12, 2, ink);
      c.Disc(15, 8, 3, dark);
      c.Fill(17, 7, 6, 4, ink);
      break;
    case 3:  // super nailgun
      // Four one-pixel barrels at y = 4, 6, 8 and 10, with a free row between them.
      for (int k = 0; k < 4; ++k) c.Fill(1, 4 + 2 * k, 12, 1, ink);
      c.Fill(12, 3, 11, 10, dark);
      break;
    case 4:  // grenade launcher
      c.Fill(3, 5, 13, 5, ink);
      c.Fill(15, 4, 5, 8, dark);
      c.Fill(19, 8, 4, 4, ink);
      break;
    case 5:  // rocket launcher
      c.Fill(1, 4, 21, 6, ink);
      c.Fill(6, 3, 4, 1, dark);
      c.Fill(12, 10, 3, 4, dark);
      break;
    default:  // lightning gun
      c.Line(2, 3, 10, 8, ink);
      c.Line(10, 8, 6, 9, ink);
      c.Line(6, 9, 14, 13, ink);
      c.Fill(14, 6, 9, 5, dark);
      break;
  }
}

// The dark parts are four shades below the ink in the same row, so one row and shade colour the
// whole icon.
canvas_t WeaponIcon(int n, int row, int shade) {
  canvas_t c(24, 16, T);
  WeaponShape(c, n, Gfx_Shade(row, shade), Gfx_Shade(row, shade - 4));
  return c;
}

// The kinds follow the order of the ammo table in Gfx_WadPictures.
canvas_t Ammo(int kind) {
  canvas_t c(24, 24, T);
  switch (kind) {
    case 0:  // shells
      // The shells are 5 wide and 7 apart, at x = 3, 10 and 17, so the last ends 2 pixels short of
      // the right edge.
      for (int k = 0; k < 3; ++k) {
        c.Bevel(3 + 7 * k, 5, 5, 12, ROW_RED, 8, 1);
        c.Fill(3 + 7 * k, 17, 5, 3, Gfx_Shade(ROW_YELLOW, 11));
      }
      break;
    case 1:  // nails
      c.Bevel(2, 8, 20, 13, ROW_STEEL, 6, 1);
      // The nails reach from y = 3 to 9 and are drawn after the box, whose top is at 8, so their
      // lower ends overlap its front.
      for (int k = 0; k < 5; ++k) c.Fill(4 + 4 * k, 3, 1, 7, Gfx_Shade(ROW_STEEL, 13));
      break;
    case 2:  // rockets
      for (int k = 0; k < 2; ++k) {
        c.Bevel(5 + 9 * k, 6, 6, 15, ROW_OLIVE, 7, 1);
        c.Fill(6 + 9 * k, 3, 4, 3, Gfx_Shade(ROW_RED, 9));
      }
      break;
    default:  // cells
      c.Bevel(4, 4, 16, 18, ROW_TEAL, 7, 1);
      c.Fill(9, 2, 6, 2, Gfx_Shade(ROW_STEEL, 10));
      c.Line(13, 7, 10, 13, Gfx_Shade(ROW_YELLOW, 14));
      c.Line(10, 13, 14, 13, Gfx_Shade(ROW_YELLOW, 14));
      c.Line(14, 13, 11, 19, Gfx_Shade(ROW_YELLOW, 14));
      break;
  }
  return c;
}

canvas_t Vest(int row, int size) {
  canvas_t c(size, size, T);
  // The vest is laid out on a grid of 24 and scaled by whole steps. A size of 48 doubles each
  // measure; a size under 24 gives a step of 0 and an empty picture.
  const int s = size / 24;
  c.Bevel(5 * s, 3 * s, 14 * s, 19 * s, row, 8, s);
  c.Fill(2 * s, 3 * s, 4 * s, 6 * s, Gfx_Shade(row, 6));
  c.Fill(18 * s, 3 * s, 4 * s, 6 * s, Gfx_Shade(row, 6));
  // The front seam goes on last because it crosses the body's bevel from top to bottom.
  c.Fill(11 * s, 3 * s, 2 * s, 19 * s, Gfx_Shade(row, 4));
  return c;
}

canvas_t Key(int row) {
  canvas_t c(16, 16, T);
  c.Disc(5, 5, 4, Gfx_Shade(row, 11));
  // Drawing with the transparent index punches the hole in the key's bow, so it must follow the
  // larger disc.
  c.Disc(5, 5, 1, T);
  c.Fill(8, 5, 7, 2, Gfx_Shade(row, 10));
  c.Fill(12, 7, 2, 3, Gfx_Shade(row, 9));
  c.Fill(9, 7, 2, 2, Gfx_Shade(row, 9));
  return c;
}

canvas_t PowerUp(int kind) {
  canvas_t c(16, 16, T);
  switch (kind) {
    case 0:  // invisibility: an eye
      c.Disc(8, 8, 6, Gfx_Shade(ROW_VIOLET, 8));
      c.Disc(8, 8, 3, Gfx_Shade(ROW_GREY, 14));
      c.Disc(8, 8, 1, Gfx_Shade(ROW_GREY, 1));
      break;
    case 1:  // invulnerability: a shield
      c.Bevel(3, 2, 10, 9, ROW_RED, 9, 1);
      // The rows narrow from 8 to 2 pixels, moving in by one on each side, and bring the shield to
      // its point.
      for (int k = 0; k < 4; ++k) c.Fill(4 + k, 11 + k, 8 - 2 * k, 1, Gfx_Shade(ROW_RED, 7));
      c.Fill(7, 4, 2, 7, Gfx_Shade(ROW_YELLOW, 13));
      break;
    case 2:  // suit: a mask
      c.Bevel(3, 3, 10, 10, ROW_GREEN, 8, 1);
      c.Fill(4, 6, 3, 2, Gfx_Shade(ROW_GREY, 2));
      c.Fill(9, 6, 3, 2, Gfx_Shade(ROW_GREY, 2));
      c.Fill(6, 10, 4, 3, Gfx_Shade(ROW_STEEL, 9));
      break;
    default:  // quad damage: a four-pointed star
      // Two triangles grow towards the middle, the upper from y = 1 down to 7 and the lower from
      // 14 up to 8, so they meet without a gap. Each is 1 pixel wide at the tip and 7 at its base;
      // the wide bar below adds the side points.
      for (int k = 0; k < 7; ++k) {
        c.Fill(8 - k / 2, 1 + k, k + 1, 1, Gfx_Shade(ROW_BLUE, 10));
        c.Fill(8 - k / 2, 14 - k, k + 1, 1, Gfx_Shade(ROW_BLUE, 10));
      }
      c.Fill(1, 7, 14, 2, Gfx_Shade(ROW_BLUE, 12));
      c.Disc(8, 8, 2, Gfx_Shade(ROW_GREY, 15));
      break;
  }
  return c;
}

// The number, 0 to 3, indexes the colour table without a check. It also moves the crossbar down a
// pixel per step and gives odd signs an extra stroke, so the signs differ in shape as well as
// colour.
canvas_t Sigil(int n) {
  static const int rows[4] = {ROW_RED, ROW_GREEN, ROW_BLUE, ROW_VIOLET};
  canvas_t c(8, 16, T);
  c.Bevel(0, 1, 8, 14, rows[n], 7, 1);
  uint8_t ink = Gfx_Shade(rows[n], 14);
  c.Line(4, 3, 4, 12, ink);
  c.Line(2, 5 + n, 6, 5 + n, ink);
  if (n & 1) c.Line(2, 10, 6, 12, ink);
  return c;
}

// The player's face on the status bar: 1 healthy .. 5 near death.
canvas_t Face(int hurt, bool pain, int skin_row = ROW_FLESH, bool eyes_only = false) {
  canvas_t c(24, 24, T);
  // With eyes_only the head, hair and mouth are left out and the ground stays transparent, so
  // whatever lies behind shows through.
  if (!eyes_only) {
    c.Disc(12, 12, 10, Gfx_Shade(skin_row, 9));
    c.Fill(3, 2, 18, 5, Gfx_Shade(ROW_WOOD, 4));  // hair
    c.Grain(2, 2, 20, 20, 1, 600u + static_cast<uint32_t>(hurt));
  }
  // Eyes without a head use the full-bright fire row in place of the usual grey white.
  uint8_t eye = eyes_only ? Gfx_Shade(ROW_FIRE, 14) : Gfx_Shade(ROW_GREY, 14);
  // Pain closes the eyes to a line and opens the mouth; otherwise the eyes are open and the mouth
  // is a thin stroke.
  if (pain) {
    c.Fill(6, 10, 4, 1, Gfx_Shade(ROW_GREY, 2));
    c.Fill(14, 10, 4, 1, Gfx_Shade(ROW_GREY, 2));
    if (!eyes_only) c.Disc(12, 17, 2, Gfx_Shade(ROW_RED, 3));
  } else {
    c.Fill(6, 9, 4, 3, eye);
    c.Fill(14, 9, 4, 3, eye);
    c.Fill(7, 10, 2, 2, Gfx_Shade(ROW_BLUE, 4));
    c.Fill(15, 10, 2, 2, Gfx_Shade(ROW_BLUE, 4));
    if (!eyes_only) c.Fill(9, 17, 6, 1, Gfx_Shade(ROW_RED, 5));
  }
  // Blood, more of it the worse the hurt.
  for (int k = 0; k < (hurt - 1) * 6; ++k) {
    // Level 1 draws no spots and level 5 draws 24. Separate bits of one hash give x, y and shade,
    // and both positions stay within 4 to 19. Spots may fall on the same pixel, so fewer may show.
    // The level is part of the hash, so each one has its own pattern.
    uint32_t h = Gfx_Hash(k, hurt, 610u);
    c.Set(4 + static_cast<int>(h % 16), 4 + static_cast<int>((h >> 8) % 16), Gfx_Shade(ROW_RED, 4 + static_cast<int>((h >> 16) % 4)));
  }
  return c;
}

// A bar of the status bar: a dark steel panel with raised slots.
canvas_t Bar(const std::vector<std::pair<int, int>>& slots, uint32_t seed) {
  canvas_t c(320, 24, T);
  c.Bevel(0, 0, 320, 24, ROW_STEEL, 4, 1);
  c.Grain(1, 1, 318, 22, 1, seed);
  // Each slot is a left edge and a width. Slots come after the grain, so their faces are smooth
  // against the rough panel, and a slot later in the list covers an earlier one it touches.
  for (const auto& [x, w] : slots) c.Bevel(x, 2, w, 20, ROW_STEEL, 3, 1);
  return c;
}

// Sixteen blocks of 16 pixels, each in shade 3 or 4 by its hash. The blocks end exactly at the
// picture's edges, so repeated copies continue the same pattern of joints.
canvas_t Backtile() {
  canvas_t c(64, 64, T);
  for (int by = 0; by < 4; ++by)
    for (int bx = 0; bx < 4; ++bx) c.Bevel(bx * 16, by * 16, 16, 16, ROW_STEEL, 3 + static_cast<int>(Gfx_Hash(bx, by, 700u) % 2), 1);
  c.Grain(0, 0, 64, 64, 1, 701u);
  return c;
}

canvas_t Disc() {
  canvas_t c(24, 24, T);
  // Each smaller disc is painted over the larger one, and the last cuts a transparent hub, so the
  // order matters.
  c.Disc(12, 12, 11, Gfx_Shade(ROW_STEEL, 5));
  c.Disc(12, 12, 8, Gfx_Shade(ROW_STEEL, 8));
  c.Disc(12, 12, 2, T);
  c.Fill(12, 3, 7, 3, Gfx_Shade(ROW_GREY, 14));
  return c;
}

canvas_t Ram() {
  canvas_t c(32, 32, T);
  c.Bevel(4, 8, 24, 16, ROW_GREEN, 4, 1);
  for (int k = 0; k < 4; ++k) c.Fill(7 + 5 * k, 12, 3, 8, Gfx_Shade(ROW_GREY, 2));
  // Six contact pins, 4 pixels apart, start at y = 24 where the board's body ends.
  for (int k = 0; k < 6; ++k) c.Fill(5 + 4 * k, 24, 2, 4, Gfx_Shade(ROW_YELLOW, 12));
  return c;
}

canvas_t Net() {
  canvas_t c(32, 32, T);
  c.Bevel(10, 2, 12, 14, ROW_STEEL, 8, 1);
  c.Fill(13, 16, 2, 6, Gfx_Shade(ROW_YELLOW, 12));
  c.Fill(17, 16, 2, 6, Gfx_Shade(ROW_YELLOW, 12));
  c.Line(4, 26, 28, 26, Gfx_Shade(ROW_RED, 10));
  c.Line(16, 22, 16, 30, Gfx_Shade(ROW_GREY, 12));
  return c;
}

canvas_t Turtle() {
  canvas_t c(32, 32, T);
  c.Disc(15, 17, 9, Gfx_Shade(ROW_GREEN, 6));
  c.Disc(15, 17, 6, Gfx_Shade(ROW_MOSS, 8));
  c.Disc(26, 15, 3, Gfx_Shade(ROW_GREEN, 9));
  // The legs begin at x = 8 and 20, two pixels above the bottom of the shell, and are drawn over
  // it.
  for (int x : {9, 21}) c.Fill(x - 1, 24, 3, 4, Gfx_Shade(ROW_GREEN, 9));
  c.Set(27, 14, Gfx_Shade(ROW_GREY, 1));
  return c;
}

// ---------------------------------------------------------------- pages

canvas_t Conback() {
  canvas_t c(320, 200, GFX_BLACK);
  c.Gradient(0, 0, 320, 200, ROW_STEEL, 1, 5);
  c.Grain(0, 0, 320, 200, 1, 800u);
  // The grid lines follow the grain, so they keep one even shade across the rough ground.
  for (int x = 0; x < 320; x += 32) c.Fill(x, 0, 1, 200, Gfx_Shade(ROW_STEEL, 2));
  for (int y = 0; y < 200; y += 32) c.Fill(0, y, 320, 1, Gfx_Shade(ROW_STEEL, 2));
  const std::string name = "TARNEX";
  // The name is centred from its drawn width, so another word would need no new numbers here.
  Gfx_Text(c, (320 - Gfx_TextWidth(name, 4)) / 2, 128, name, 4, ROW_ORANGE, 13, 6, true);
  return c;
}

canvas_t Plaque() {
  canvas_t c(32, 144, T);
  c.Bevel(0, 0, 32, 144, ROW_WOOD, 5, 2);
  c.Grain(2, 2, 28, 140, 1, 810u);
  const std::string word = "TARNEX";
  // One letter per line, 20 pixels apart: six letters start at y = 12 to 112. A longer word would
  // need a taller plaque.
  for (size_t i = 0; i < word.size(); ++i)
    Gfx_Text(c, 8, 12 + static_cast<int>(i) * 20, word.substr(i, 1), 2, ROW_ORANGE, 15, 9, true);
  for (int y : {5, 136}) {
    c.Disc(6, y, 1, Gfx_Shade(ROW_STEEL, 12));
    c.Disc(25, y, 1, Gfx_Shade(ROW_STEEL, 12));
  }
  return c;
}

canvas_t MenuDot(int n) {
  canvas_t c(16, 16, T);
  c.Disc(8, 8, 6, Gfx_Shade(ROW_RED, 6));
  // Each step is a sixth of a turn. The callers' numbers 1 to 6 go once round, number 6 ending at
  // angle 0 on the right, so the series loops smoothly. At n = 3 the spot is centred on (5, 8).
  const double a = n * 3.14159265358979323846 / 3;
  c.Disc(8 + static_cast<int>(std::lround(3 * std::cos(a))), 8 + static_cast<int>(std::lround(3 * std::sin(a))), 2,
         Gfx_Shade(ROW_ORANGE, 15));
  return c;
}

// The bevel takes the outer 3 pixels and a plain rim one more, which leaves 64 by 64 inside.
canvas_t BigBox() {
  canvas_t c(72, 72, T);
  c.Bevel(0, 0, 72, 72, ROW_WOOD, 6, 3);
  c.Fill(4, 4, 64, 64, Gfx_Shade(ROW_GREY, 2));
  return c;
}

// The pieces of a text frame (8 x 8): corners, edges and the inside.
canvas_t BoxPiece(const std::string& which) {
  canvas_t c(8, 8, Gfx_Shade(ROW_GREY, 2));
  const uint8_t rim = Gfx_Shade(ROW_WOOD, 8), light = Gfx_Shade(ROW_WOOD, 11), dark = Gfx_Shade(ROW_WOOD, 4);
  // The name needs at least two letters. The first places the piece from top to bottom and the
  // second from left to right; a middle letter draws no rim for its direction, so "mm" is plain
  // inside.
  const char v = which[0], h = which[1];  // t/m/b and l/m/r
  if (v == 't') {
    c.Fill(0, 0, 8, 3, rim);
    c.Fill(0, 0, 8, 1, light);
  }
  if (v == 'b') {
    c.Fill(0, 5, 8, 3, rim);
    c.Fill(0, 7, 8, 1, dark);
  }
  // The side rims come after the top and bottom ones and so cover them in the corners.
  if (h == 'l') {
    c.Fill(0, 0, 3, 8, rim);
    c.Fill(0, 0, 1, 8, light);
  }
  if (h == 'r') {
    c.Fill(5, 0, 3, 8, rim);
    c.Fill(7, 0, 1, 8, dark);
  }
  // A grained version of the inside, so that a large frame need not repeat one flat piece.
  if (which == "mm2") c.Grain(0, 0, 8, 8, 1, 820u);
  return c;
}

canvas_t HelpPage(int n) {
  // A page is twelve strings: the title, an unused second entry, then ten lines of text. Short
  // pages are filled up with empty strings, because entries left out would be null pointers, not
  // empty text.
  static const char* const PAGES[6][12] = {
      {"HOW TO PLAY", "", "Move with the arrow keys or", "the keys you chose in Options.", "Look around with the mouse.",
       "Fire with CTRL or the mouse", "button, jump with SPACE.", "", "ESCAPE opens the menu, the", "key below ESCAPE the console.",
       "", "Press a key to turn the page."},
      {"MOVING", "", "Walk and run: hold SHIFT to", "run. Strafe with ALT and the", "arrow keys. Swim up with SPACE.",
       "Stairs are climbed by walking.", "", "Lifts rise when you step on", "them; doors open when you come", "near, or when you press a button.",
       "", ""},
      {"FIGHTING", "", "The shotgun is always with you.", "Grenades bounce and burst after", "a moment or on touching a foe.",
       "Rockets burst where they hit.", "", "Your own blasts hurt you too.", "Keep moving: a still target", "is an easy one.", "", ""},
      {"ITEMS", "", "Health boxes heal you; the big", "ones heal more. Armour takes", "part of every blow: green, then",
       "yellow, then red is strongest.", "", "Boxes of shells and rockets", "refill your weapons. Walk over", "an item to take it.", "", ""},
      {"PLAYING WITH OTHERS", "", "Join a game from the console:", "connect followed by an address.", "Start your own with the Multi-",
       "player menu. Talk with the key", "T, to your team with Y.", "", "Your name and colours are set", "in Player Setup.", "", ""},
      {"THE CONSOLE", "", "Every setting is a variable", "of the console: type its name", "to see it, its name and a value",
       "to change it. Commands run the", "same way; aliases join them.", "", "cvarlist and cmdlist list them.", "bind links a key to a command.",
       "", "Good hunting!"},
  };
  canvas_t c(320, 200, GFX_BLACK);
  c.Gradient(0, 0, 320, 200, ROW_WOOD, 2, 1);
  // The bevel covers all but a 4-pixel margin, so the gradient shows just around the edge of the
  // page.
  c.Bevel(4, 4, 312, 192, ROW_WOOD, 3, 2);
  c.Fill(8, 8, 304, 184, Gfx_Shade(ROW_GREY, 2));
  const std::string title = PAGES[n][0];
  Gfx_Text(c, (320 - Gfx_TextWidth(title, 2)) / 2, 14, title, 2, ROW_ORANGE, 15, 9, true);
  for (int i = 2; i < 12; ++i)
    Gfx_Text(c, 24, 30 + 14 * (i - 1), PAGES[n][i], 1, ROW_GREY, 14, 11);
  // The page index starts at 0 and the printed number at 1; the total is fixed text and must
  // follow the number of pages.
  Gfx_Text(c, 272, 184, std::to_string(n + 1) + "/6", 1, ROW_ORANGE, 12, 10);
  return c;
}

}  // namespace

// Builds the pictures for the graphics WAD under bare names, without folder or ending. The names
// are the keys by which pictures are found, so renaming one changes what a reader has to ask for.
std::vector<gfx_picture_t> Gfx_WadPictures() {
  std::vector<gfx_picture_t> out;
  auto add = [&](const std::string& name, canvas_t c) { out.push_back({name, std::move(c)}); };
  // The digits follow one another in the character set, so adding d to '0' gives the right sign.
  for (int d = 0; d < 10; ++d) add("num_" + std::to_string(d), BigGlyph(static_cast<char>('0' + d), ROW_ORANGE));
  add("num_minus", BigGlyph('-', ROW_ORANGE));
  add("num_colon", BigGlyph(':', ROW_ORANGE));
  add("num_slash", BigGlyph('/', ROW_ORANGE));
  for (int d = 0; d < 10; ++d) add("anum_" + std::to_string(d), BigGlyph(static_cast<char>('0' + d), ROW_RED));
  add("anum_minus", BigGlyph('-', ROW_RED));

  // This order must match the cases of WeaponShape: "rlaunch" is number 4, drawn as the grenade
  // launcher, and "srlaunch" is number 5, the rocket launcher.
  const char* const weapons[7] = {"shotgun", "sshotgun", "nailgun", "snailgun", "rlaunch", "srlaunch", "lightng"};
  for (int w = 0; w < 7; ++w) {
    add(std::string("inv_") + weapons[w], WeaponIcon(w, ROW_STEEL, 10));
    add(std::string("inv2_") + weapons[w], WeaponIcon(w, ROW_YELLOW, 14));
    // The five flash pictures switch between orange for odd numbers and yellow for even ones,
    // while the shade falls from 14 to 10, so the flicker also fades.
    for (int f = 1; f <= 5; ++f)
      add("inva" + std::to_string(f) + "_" + weapons[w], WeaponIcon(w, f & 1 ? ROW_ORANGE : ROW_YELLOW, 15 - f));
  }
  const char* const ammo[4] = {"sb_shells", "sb_nails", "sb_rocket", "sb_cells"};
  for (int a = 0; a < 4; ++a) add(ammo[a], Ammo(a));
  add("sb_armor1", Vest(ROW_GREEN, 24));
  add("sb_armor2", Vest(ROW_YELLOW, 24));
  add("sb_armor3", Vest(ROW_RED, 24));
  add("sb_key1", Key(ROW_STEEL));
  add("sb_key2", Key(ROW_YELLOW));
  add("sb_invis", PowerUp(0));
  add("sb_invuln", PowerUp(1));
  add("sb_suit", PowerUp(2));
  add("sb_quad", PowerUp(3));
  for (int s = 0; s < 4; ++s) add("sb_sigil" + std::to_string(s + 1), Sigil(s));
  // The file numbers are the hurt levels themselves, so face1 has no blood and face5 the most; the
  // pain faces below repeat them with shut eyes.
  for (int f = 1; f <= 5; ++f) add("face" + std::to_string(f), Face(f, false));
  for (int f = 1; f <= 5; ++f) add("face_p" + std::to_string(f), Face(f, true));
  add("face_invis", Face(1, false, ROW_FLESH, true));
  add("face_invul2", Face(1, false, ROW_YELLOW));
  add("face_inv2", Face(1, false, ROW_YELLOW, true));
  add("face_quad", Face(1, false, ROW_BLUE));
  add("sbar", Bar({{2, 92}, {110, 28}, {134, 84}, {222, 96}}, 900u));
  std::vector<std::pair<int, int>> slots;
  // Seven slots of 22 pixels, one every 24, give each weapon icon its own 24-pixel cell with a
  // pixel of rim on both sides. The last slot ends at 167, clear of the wide one at 190.
  for (int k = 0; k < 7; ++k) slots.push_back({24 * k + 1, 22});
  slots.push_back({190, 128});
  add("ibar", Bar(slots, 901u));
  add("scorebar", Bar({{2, 316}}, 902u));
  add("backtile", Backtile());
  add("disc", Disc());
  add("ram", Ram());
  add("net", Net());
  add("turtle", Turtle());
  return out;
}

// Unlike the WAD's pictures, these carry a full path, for example "gfx/pause.lmp", because each
// becomes a file of its own.
std::vector<gfx_picture_t> Gfx_LoosePictures() {
  std::vector<gfx_picture_t> out;
  auto add = [&](const std::string& name, canvas_t c) { out.push_back({"gfx/" + name + ".lmp", std::move(c)}); };
  add("conback", Conback());
  add("vplaque", Plaque());
  add("ttl_main", Title("MAIN MENU"));
  add("ttl_sgl", Title("SINGLE PLAYER"));
  add("ttl_cstm", Title("CUSTOMIZE"));
  add("p_load", Title("LOAD GAME"));
  add("p_save", Title("SAVE GAME"));
  add("p_multi", Title("MULTIPLAYER"));
  add("p_option", Title("OPTIONS"));
  add("vidmodes", Title("VIDEO MODES"));
  // Entries start at y = 2 and stand 20 apart, so the fifth begins at 82 in a picture 100 high. A
  // new entry needs a taller picture.
  add("mainmenu", Lettering(240, 100, {"SINGLE PLAYER", "MULTIPLAYER", "OPTIONS", "HELP", "QUIT"}, 2, 20, ROW_ORANGE));
  add("sp_menu", Lettering(240, 60, {"NEW GAME", "LOAD", "SAVE"}, 2, 20, ROW_ORANGE));
  for (int n = 1; n <= 6; ++n) add("menudot" + std::to_string(n), MenuDot(n));
  add("bigbox", BigBox());
  add("menuplyr", Gfx_MenuPlayer());
  // The file numbers run from 0 to 5 while the pages themselves print 1 to 6.
  for (int n = 0; n < 6; ++n) add("help" + std::to_string(n), HelpPage(n));
  for (const char* piece : {"tl", "ml", "bl", "tm", "mm", "mm2", "bm", "tr", "mr", "br"})
    add(std::string("box_") + piece, BoxPiece(piece));
  add("pause", Title("PAUSED"));
  add("loading", Title("LOADING"));
  add("ranking", Title("RANKING"));
  add("complete", Title("COMPLETE"));
  // The blank lines double the spacing: the three words stand at y = 8, 48 and 88.
  add("inter", Lettering(152, 112, {"TIME", "", "SECRETS", "", "KILLS"}, 8, 20, ROW_ORANGE));
  add("finale", Title("CONGRATULATIONS"));
  return out;
}
