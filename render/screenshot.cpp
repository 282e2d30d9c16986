/*
 * Turns the window's back buffer into pictures in two ways. The console command settles a file
 * name and queues it in a list shared by the functions here; the end-of-frame step then reads the
 * window once, encodes a TGA and writes it under the queued names. The snapshot path reads the
 * pixels at once, shrinks them by averaging blocks, maps the averages to the game palette, stamps
 * text lines on the result and returns PCX bytes. Both go through the same window reader, which
 * fails when there is no GL context.
 */
#include "render/screenshot.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/cmd.h"
#include "core/common.h"
#include "core/fs.h"
#include "core/text.h"
#include "platform/gl_api.h"
#include "platform/platform.h"
#include "render/draw.h"
#include "render/gl_texture.h"
#include "render/image.h"
#include "render/vid.h"

namespace {

constexpr int TGA_HEADER_SIZE = 18;
constexpr int SNAP_WIDTH = 320;
constexpr int SNAP_HEIGHT = 200;
constexpr uint8_t SNAP_TEXT_BACKGROUND = 98;
constexpr int MAX_NUMBERED_SHOTS = 100;

std::vector<std::string> pending;

bool EndsWithNoCase(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return s.size() >= n && Str_CompareNoCase(s.c_str() + s.size() - n, suffix) == 0;
}

bool ExistsInGameDir(const std::string& name) {
  // A queued name has no file yet; without this test two numbered requests in one frame would get
  // the same number.
  if (std::find(pending.begin(), pending.end(), name) != pending.end()) return true;
  FILE* f = Plat_OpenRead(Str_Format("%s/%s", fs_gamedir, name.c_str()));
  if (!f) return false;
  std::fclose(f);
  return true;
}

// The nearest palette colour (the first of equals); the last answer is
// kept for runs of one colour.
struct palette_match_t {
  // No real colour has a component of -1, so the first call cannot hit the remembered answer and
  // does the search.
  int r = -1, g = -1, b = -1;
  uint8_t index = 0;
  uint8_t Find(int red, int green, int blue) {
    if (red == r && green == g && blue == b) return index;
    r = red;
    g = green;
    b = blue;
    // Larger than the greatest possible distance, 3 * 255 * 255 = 195075, so entry 0 is accepted
    // first and index is set on each search.
    int best = 1 << 30;
    for (int i = 0; i < 256; ++i) {
      const int dr = red - tex_basepal[i * 3], dg = green - tex_basepal[i * 3 + 1], db = blue - tex_basepal[i * 3 + 2];
      const int d = dr * dr + dg * dg + db * db;
      if (d < best) {
        best = d;
        index = static_cast<uint8_t>(i);
      }
    }
    return index;
  }
};

void SnapText(uint8_t* image, int width, int height, int y, const char* text) {
  const uint8_t* font = Draw_GameFont();
  if (!font || y < 0 || y + 8 > height) return;
  const int len = static_cast<int>(std::strlen(text));
  // The text is right-aligned: 24 characters in a 320-wide image start at 320 - 192 = 128. A text
  // too long for the image starts at a negative x, and the characters left of the edge are
  // skipped, so its end is what shows.
  int x = width - 8 * len;
  for (const char* p = text; *p; ++p, x += 8) {
    if (x < 0) continue;
    const int c = static_cast<uint8_t>(*p);
    for (int py = 0; py < 8; ++py)
      for (int px = 0; px < 8; ++px) {
        // The font sheet is 128 pixels wide, 16 glyphs of 8 x 8 to a row. 'A' is 65, row 4 and
        // column 1, so its top left pixel is at 32 * 128 + 8.
        const uint8_t v = font[((c >> 4) * 8 + py) * 128 + (c & 15) * 8 + px];
        image[(y + py) * width + x + px] = v == TRANSPARENT_INDEX ? SNAP_TEXT_BACKGROUND : v;
      }
  }
}

}  // namespace

void R_ScreenShot_f() {
  std::string name;
  if (Cmd_Argc() >= 2) {
    name.assign(Cmd_Argv(1), 0, SCREENSHOT_NAME_SIZE - 1);
    if (!EndsWithNoCase(name, ".tga")) name += ".tga";
    // Server text can run this command too: the name stays a plain path
    // inside the game directory.
    if (!FS_IsSafeGamePath(name.c_str())) {
      Com_Print("screenshot: refused file name \"%s\"\n", name.c_str());
      return;
    }
  } else {
    int i = 0;
    // Takes the lowest free number, so a gap in the sequence is filled first. With vorna00 to
    // vorna99 all taken the command gives up and queues nothing.
    for (; i < MAX_NUMBERED_SHOTS; ++i) {
      name = Str_Format("vorna%02d.tga", i);
      if (!ExistsInGameDir(name)) break;
    }
    if (i == MAX_NUMBERED_SHOTS) {
      Com_Print("R_ScreenShot_f: Couldn't create a TGA file\n");
      return;
    }
  }
  pending.push_back(name);
}

void R_TakePendingScreenshot() {
  if (pending.empty()) return;
  std::vector<uint8_t> rgb;
  int width = 0, height = 0;
  if (Ref_ReadWindow(&rgb, &width, &height)) {
    const std::vector<uint8_t> tga = Image_WriteTGA24(rgb.data(), width, height);
    for (const std::string& name : pending) {
      COM_WriteFile(Str_Format("%s/%s", fs_gamedirfile, name.c_str()), tga.data(), static_cast<int>(tga.size()));
      Com_Print("Wrote %s\n", name.c_str());
    }
  }
  // Cleared even when the window could not be read, so a failed request is dropped instead of
  // being retried on later frames.
  pending.clear();
}

void R_CancelScreenshot() { pending.clear(); }

const std::vector<std::string>& R_PendingScreenshots() { return pending; }

bool Ref_ReadWindow(std::vector<uint8_t>* rgb, int* width, int* height) {
  if (!VID_HasContext() || window_width <= 0 || window_height <= 0 || !gl.ReadPixels) return false;
  *width = window_width;
  *height = window_height;
  rgb->assign(static_cast<size_t>(window_width) * static_cast<size_t>(window_height) * 3, 0);
  // Rows must be packed tightly to fit the buffer. With GL's default alignment of 4, a 642-wide
  // row of 1926 bytes would be padded to 1928 and the read would run past the end.
  gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
  gl.ReadBuffer(GL_BACK);
  gl.ReadPixels(0, 0, window_width, window_height, GL_RGB, GL_UNSIGNED_BYTE, rgb->data());
  return true;
}

std::vector<uint8_t> Image_WriteTGA24(const uint8_t* rgb, int width, int height) {
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  std::vector<uint8_t> out(TGA_HEADER_SIZE + count * 3, 0);
  out[2] = 2;
  // Sizes are stored low byte first: 640 is 0x280, written as 0x80 and 0x02.
  out[12] = static_cast<uint8_t>(width & 0xff);
  out[13] = static_cast<uint8_t>(width >> 8);
  out[14] = static_cast<uint8_t>(height & 0xff);
  out[15] = static_cast<uint8_t>(height >> 8);
  out[16] = 24;
  uint8_t* p = out.data() + TGA_HEADER_SIZE;
  for (size_t i = 0; i < count; ++i) {
    // TGA pixels are stored blue first, so red and blue change places. Rows are copied in their
    // given order, because the zero descriptor byte already means bottom row first.
    p[i * 3] = rgb[i * 3 + 2];
    p[i * 3 + 1] = rgb[i * 3 + 1];
    p[i * 3 + 2] = rgb[i * 3];
  }
  return out;
}

std::vector<uint8_t> Ref_CaptureSnap(const char* server, const char* player) {
  std::vector<uint8_t> rgb;
  int w = 0, h = 0;
  if (!Ref_ReadWindow(&rgb, &w, &h)) return {};
  const int ow = std::min(w, SNAP_WIDTH), oh = std::min(h, SNAP_HEIGHT);
  std::vector<uint8_t> image(static_cast<size_t>(ow) * static_cast<size_t>(oh));
  palette_match_t match;
  for (int oy = 0; oy < oh; ++oy) {
    // Each output pixel averages a block of window pixels. From 480 rows to 200, output row 0
    // covers rows 0-1, row 1 covers 2-3 and row 2 covers 4-6. A block holds at least one pixel, so
    // the division below is never by zero.
    const int y0 = oy * h / oh, y1 = std::max(y0 + 1, (oy + 1) * h / oh);
    for (int ox = 0; ox < ow; ++ox) {
      const int x0 = ox * w / ow, x1 = std::max(x0 + 1, (ox + 1) * w / ow);
      int sum[3] = {0, 0, 0};
      for (int y = y0; y < y1; ++y) {
        // Rows come bottom first; the snapshot is top first.
        const uint8_t* row = &rgb[static_cast<size_t>(h - 1 - y) * static_cast<size_t>(w) * 3];
        for (int x = x0; x < x1; ++x)
          for (int c = 0; c < 3; ++c) sum[c] += row[x * 3 + c];
      }
      const int n = (y1 - y0) * (x1 - x0);
      image[static_cast<size_t>(oy * ow + ox)] = match.Find(sum[0] / n, sum[1] / n, sum[2] / n);
    }
  }
  char date[64] = "";
  const std::time_t now = std::time(nullptr);
  if (const std::tm* local = std::localtime(&now)) std::strftime(date, sizeof date, "%a %b %e %H:%M:%S %Y", local);
  // The lines are 8 pixels high with 2 between them: in a 200-high image they start at 192, 182
  // and 172.
  SnapText(image.data(), ow, oh, oh - 8, date);
  SnapText(image.data(), ow, oh, oh - 18, server ? server : "");
  SnapText(image.data(), ow, oh, oh - 28, player ? player : "");
  return WritePCX(image.data(), ow, oh, ow, tex_basepal);
}
