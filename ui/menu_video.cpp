// The video-modes screen: lists the full-screen modes the display accepts
// and says how to choose one; modes are set from the command line, so the
// screen only informs.
#include <algorithm>
#include <cstdio>

#include "render/vid.h"
#include "ui/keys.h"
#include "ui/menu_local.h"

using namespace menu;

namespace {
constexpr int MAX_LISTED_MODES = 27;
constexpr int COLUMN_X[3] = {8, 112, 216};
}  // namespace

void M_VideoModesDraw() {
  DrawCentredPic(4, "gfx/vidmodes.lmp");
  Print(16, 36, "Fullscreen Modes (WIDTHxHEIGHTxBPP)");
  const int listed = std::min(nummodes - 1, MAX_LISTED_MODES);
  for (int i = 0; i < listed; ++i) {
    const vmode_t& mode = modelist[i + 1];
    char text[40];
    std::snprintf(text, sizeof text, "%dx%dx%d", mode.width, mode.height, mode.bpp);
    const int x = COLUMN_X[i % 3], y = 52 + 8 * (i / 3);
    if (i + 1 == vid_modenum)
      PrintWhite(x, y, text);
    else
      Print(x, y, text);
  }
  Print(24, 140, "Video modes must be set from the");
  Print(24, 148, "command line with -width <width>");
  Print(24, 156, "and -bpp <bits-per-pixel>");
  Print(24, 172, "Select windowed mode with -window");
}

void M_VideoModesKey(int key) {
  if (key != K_ESCAPE) return;
  MoveSound();
  M_LeaveMenu(m_options);
}
