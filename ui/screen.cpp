// Screen composition. Every rendered frame SCR_SetUpToDrawConsole slides
// the console and SCR_UpdateScreen draws, in this fixed order: the 3D view,
// the view blend, the border, the net graph, the loading plaque or the
// overlays (intermission, icons, centre print, read-outs, status bar),
// the console, the menu, the contrast passes, gamma, and the presentation.
//
// Invariants:
//  1. Nothing is drawn before SCR_Init, without a window, while minimised,
//     or while a level loads (at most 20 seconds of real time).
//  2. scr_vrect always lies inside the virtual screen above sb_lines.
//  3. scr_con_current moves towards scr_conlines and stops exactly on it.
#include "ui/screen.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <numbers>

#include "client/cl_input.h"
#include "client/client.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/host.h"
#include "core/sys.h"
#include "core/text.h"
#include "render/draw.h"
#include "render/vid.h"
#include "ui/console.h"
#include "ui/keys.h"
#include "ui/menu.h"
#include "ui/sbar.h"
#include "ui/screen_refresh.h"
#include "ui/view.h"

// Composes and presents one frame, and owns the layout that the view and the status bar place
// themselves by. SCR_CalcRefdef derives scr_vrect, sb_lines and the bar's flags from the
// variables, so it runs in SCR_UpdateScreen ahead of all drawing. scr_fullupdate and clearconsole
// count frames since they were last set to 0; while either is below numpages the status bar is
// told to redraw, which brings each buffer up to date. Loading draws one last frame with a plaque
// and then suspends drawing until it is ended or times out. The read-outs keep their timers in
// file-level variables, which SCR_Shutdown resets.
bool scr_initialized;
scr_rect_t scr_vrect;
int sb_lines;
bool sb_drawmain, sb_drawinventory, sb_wide, sb_sideinventory;
// Height of the console in pixels now, and the height it is sliding towards.
float scr_con_current, scr_conlines;
int scr_fullupdate, clearconsole, numpages = 2;
bool scr_drawloading, scr_disabled_for_loading;
double scr_disabled_time;

cvar_t scr_drawall("scr_drawall", "0");
cvar_t scr_viewsize("viewsize", "100", CVAR_ARCHIVE), scr_fov("fov", "100", CVAR_ARCHIVE),
    scr_consize("scr_consize", "0.5"), scr_conspeed("scr_conspeed", "1000"), scr_conalpha("scr_conalpha", "0.8"),
    scr_centertime("scr_centertime", "2"), scr_printspeed("scr_printspeed", "8");
cvar_t showram("showram", "1"), showturtle("showturtle", "0"), showpause("showpause", "1");
cvar_t cl_clock_x("cl_clock_x", "0"), cl_clock_y("cl_clock_y", "-1"), cl_clock("cl_clock", "0");
cvar_t show_speed("show_speed", "0"), show_fps("show_fps", "0");
cvar_t gl_triplebuffer("gl_triplebuffer", "1", CVAR_ARCHIVE);

namespace {

constexpr int CENTER_PRINT_SIZE = 2048;
constexpr int CENTER_LINE_CHARS = 40;
constexpr double LOADING_TIMEOUT = 20;
constexpr const char* VERSION_TEXT = "Tarnex 0.17";

pic_t* scr_backtile;
pic_t* scr_ram;
pic_t* scr_net;
pic_t* scr_turtle;

char scr_centerstring[CENTER_PRINT_SIZE];
// Seconds the centred text still has to stay, counted down by SCR_CenterPrintGlyphs.
float scr_centertime_off;
double scr_centertime_start;
int scr_center_lines;

// Slow frames in a row; one fast frame sets it back to 0.
int turtle_count;
double fps_last_time;
int fps_last_frames;
int fps_value;

double speed_window_start;
float speed_max;
// The speed now shown; -1 until the first measuring window has closed.
float speed_display = -1;

int LastFrames() { return cls.framecount; }

void SCR_SizeUp_f() { Cvar_SetValue(&scr_viewsize, scr_viewsize.value + 10); }

// A smaller view uncovers screen area that it used to fill, so the full-update count starts again.
void SCR_SizeDown_f() {
  Cvar_SetValue(&scr_viewsize, scr_viewsize.value - 10);
  scr_fullupdate = 0;
}

bool MenuOpen() { return key_dest == key_menu; }

// The centred placement the pause and loading pictures share.
void DrawCentredPlaque(const char* path) {
  const pic_t* pic = Draw_CachePicFile(path);
  if (!pic) return;
  // Centred in the area above the 48 rows of a full status bar, whatever its present size: a
  // 24-pixel picture on 200 lines lands at y 64.
  Draw_Pic((vid.width - pic->width) / 2, (vid.height - 48 - pic->height) / 2, pic);
}

void SCR_DrawNet() {
  if (cls.demoplayback) return;
  // Shows the network icon once the packets still unacknowledged nearly fill the UPDATE_BACKUP
  // window.
  if (cls.netchan.outgoing_sequence - cls.netchan.incoming_acknowledged < UPDATE_BACKUP - 1) return;
  Draw_Pic(scr_vrect.x + 64, scr_vrect.y, scr_net);
}

void SCR_DrawTurtle() {
  if (showturtle.value == 0) return;
  if (cl_frametime.frametime < 0.1) {
    turtle_count = 0;
    return;
  }
  // The icon needs three frames in a row of 0.1 seconds or longer, so that a single hitch doesn't
  // make it flicker.
  if (++turtle_count < 3) return;
  Draw_Pic(scr_vrect.x, scr_vrect.y, scr_turtle);
}

void SCR_DrawPause() {
  if (showpause.value == 0 || !cl.paused) return;
  // A local single-player game pauses itself while the menu is open; that
  // pause alone shows no picture.
  if (const cvar_t* sv_paused = Cvar_FindVar("sv_paused"); sv_paused && sv_paused->value == 2) return;
  DrawCentredPlaque("gfx/pause.lmp");
}

void DrawRightAligned(int y, const char* text) {
  // Leaves one character of margin: 7 characters on a 320-pixel screen start at 256 and end at
  // 312.
  Draw_Text(vid.width - 8 * static_cast<int>(std::strlen(text)) - 8, y, text);
}

void SCR_DrawFPS() {
  if (show_fps.value == 0) return;
  const double elapsed = host_time - fps_last_time;
  if (elapsed >= 1) {
    // Averages over the time that really passed, a second or somewhat more, and rounds to nearest:
    // 73 frames in 1.01 seconds give 72.
    fps_value = static_cast<int>((LastFrames() - fps_last_frames) / elapsed + 0.5);
    fps_last_frames = LastFrames();
    fps_last_time = host_time;
  }
  DrawRightAligned(0, Str_Format("%3d FPS", fps_value));
}

// Picks the source of the velocity by mode: cls.xn uses the first message velocity, show_speed 2
// the client's own simulated one, and otherwise the last valid server frame. With no valid frame
// the speed is 0. Vertical motion is left out.
float OwnSpeed() {
  const float* v = nullptr;
  if (cls.xn) {
    v = cl.mvelocity[0];
  } else if (show_speed.value == 2) {
    v = cl.simvel;
  } else if (cl.validsequence) {
    const frame_t& f = cl.frames[cl.validsequence & UPDATE_MASK];
    v = f.playerstate[cl.playernum].velocity;
  }
  return v ? std::sqrt(v[0] * v[0] + v[1] * v[1]) : 0.0f;
}

void SCR_DrawSpeed() {
  if (show_speed.value == 0) return;
  // Runs in each frame that shows the speed, since the peak is gathered here even while the
  // displayed number stays the same.
  const int shown = SCR_SpeedUpdate(cl_frametime.realtime, OwnSpeed());
  if (shown >= 0) DrawRightAligned(8, Str_Format("%3d", shown));
}

void SCR_DrawClock() {
  if (cl_clock.value == 0) return;
  std::string text;
  if (cl_clock.value == 2) {
    char buf[64];
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    if (localtime_r(&now, &parts) && std::strftime(buf, sizeof buf, "%H:%M:%S", &parts) > 0)
      text = buf;
    else
      text = "#bad date#";
  } else {
    text = SCR_GameClockText(cl.servertime_works ? cl_frametime.servertime : cl_frametime.realtime);
  }
  const int x = static_cast<int>(cl_clock_x.value * 8);
  // A negative y counts up from the status bar: -1 with 200 lines and a 48-line bar gives 152 - 8
  // = 144. Other values count down from the top, in characters.
  const int y = cl_clock_y.value < 0 ? static_cast<int>(static_cast<float>(vid.height - sb_lines) + cl_clock_y.value * 8)
                                     : static_cast<int>(cl_clock_y.value * 8);
  Draw_Text(x, y, text.c_str());
}

void SCR_CheckDrawCenterString() {
  // Fetching the glyphs also runs the text's timer, so this must happen no more than once a frame.
  for (const scr_glyph_t& g : SCR_CenterPrintGlyphs()) Draw_Char(g.x, g.y, g.ch);
}

void SCR_DrawConsole() {
  if (scr_con_current == 0) {
    if (key_dest == key_game || key_dest == key_message) Con_DrawNotify();
    return;
  }
  // The screen may have become lower since the console was last moved, so its height is limited
  // again.
  scr_con_current = std::min(scr_con_current, static_cast<float>(vid.height));
  const float alpha = scr_con_current >= static_cast<float>(vid.height) ? 1.0f : std::clamp(scr_conalpha.value, 0.0f, 1.0f);
  // The picture is as high as the screen and hangs from above: with the console at 100 of 200
  // lines its top is at -100, so it slides in instead of being squeezed.
  Draw_PicStretchedAlpha(0, static_cast<int>(scr_con_current - static_cast<float>(vid.height)), vid.width, vid.height,
                         Draw_CachePicFile("gfx/conback.lmp"), alpha);
  Draw_AltString(vid.width - 8 * static_cast<int>(std::strlen(VERSION_TEXT)) - 8, static_cast<int>(scr_con_current - 10),
                 VERSION_TEXT);
  if (!MenuOpen()) Con_DrawConsole(static_cast<int>(scr_con_current));
  // Kept at 0 while the console shows, so that once it is gone the bar behind it is redrawn for
  // numpages frames.
  clearconsole = 0;
}

void SCR_DrawNetGraph() {
  const cvar_t* netgraph = Cvar_FindVar("r_netgraph");
  if (!netgraph || netgraph->value == 0) return;
  int values[SCR_NETGRAPH_COLUMNS];
  // Oldest first: the slot after the newest sent sequence is the oldest.
  for (int i = 0; i < SCR_NETGRAPH_COLUMNS; ++i) values[i] = cl_in.latency[(cls.netchan.outgoing_sequence + i) & 255];
  const int bottom = vid.height - sb_lines;
  if (netgraph->value != 2 && netgraph->value != 3) Draw_TextBox(0, bottom - 57, SCR_NETGRAPH_COLUMNS / 8, 5);
  SCR_DrawNetGraphValues(values, CL_CalcPacketLoss(), bottom);
}

// The flash can go through the gamma ramp only with hardware gamma on and gl_hwblend set;
// SCR_DrawViewBlend is told the result.
bool BlendGoesIntoGammaRamp() {
  const cvar_t* hwblend = Cvar_FindVar("gl_hwblend");
  return vid_hwgamma_enabled && hwblend && hwblend->value != 0 && !cl.fortress;
}

}  // namespace

void SCR_LoadPics() {
  // Without a window nothing is drawn, and the pictures cannot load.
  if (!VID_HasContext()) return;
  scr_backtile = Draw_CachePicWad("backtile");
  // The tile fills every border and is needed in each layout, so its absence is fatal, while the
  // three icons are not checked.
  if (!scr_backtile) Sys_Error("Couldn't load backtile pic");
  scr_ram = Draw_CachePicWad("ram");
  scr_net = Draw_CachePicWad("net");
  scr_turtle = Draw_CachePicWad("turtle");
}

const pic_t* SCR_BackTile() { return scr_backtile; }

void SCR_Init() {
  for (cvar_t* v : {&scr_drawall, &scr_fov, &scr_viewsize, &scr_consize, &scr_conspeed, &scr_conalpha, &showram,
                    &showturtle, &showpause, &scr_centertime, &scr_printspeed, &cl_clock_x, &cl_clock_y, &cl_clock,
                    &show_speed, &show_fps, &gl_triplebuffer})
    Cvar_Register(v);
  Cmd_AddCommand("sizeup", SCR_SizeUp_f);
  Cmd_AddCommand("sizedown", SCR_SizeDown_f);
  SCR_LoadPics();
  // Set last, because SCR_UpdateScreen returns at once until then and so cannot draw with pictures
  // still unloaded.
  scr_initialized = true;
}

void SCR_Shutdown() {
  scr_initialized = false;
  scr_vrect = {};
  sb_lines = 0;
  sb_drawmain = sb_drawinventory = sb_wide = sb_sideinventory = false;
  scr_con_current = scr_conlines = 0;
  scr_fullupdate = clearconsole = 0;
  numpages = 2;
  scr_drawloading = scr_disabled_for_loading = false;
  scr_disabled_time = 0;
  scr_backtile = scr_ram = scr_net = scr_turtle = nullptr;
  scr_centerstring[0] = 0;
  scr_centertime_off = 0;
  scr_centertime_start = 0;
  scr_center_lines = 0;
  turtle_count = 0;
  fps_last_time = 0;
  fps_last_frames = fps_value = 0;
  speed_window_start = 0;
  speed_max = 0;
  speed_display = -1;
}

float CalcFov(float fov_x, float width, float height) {
  if (fov_x < 1 || fov_x > 179) Sys_Error("Bad fov: %f", static_cast<double>(fov_x));
  // Distance to the projection plane, in the units of width, from half the horizontal angle. With
  // 90 degrees and 320 by 200 it is 320, and atan(200 / 320) doubled gives about 64 degrees
  // vertically. The range check above keeps the tangent positive and finite.
  const double x = width / std::tan(fov_x / 360.0 * std::numbers::pi);
  return static_cast<float>(std::atan(height / x) * 360.0 / std::numbers::pi);
}

void SCR_CalcRefdef() {
  // The limits are written back to the variables, so other readers and the sizeup and sizedown
  // commands continue from a valid value.
  if (scr_viewsize.value < 30) Cvar_Set(&scr_viewsize, "30");
  if (scr_viewsize.value > 120) Cvar_Set(&scr_viewsize, "120");
  const float fov_limit = cl.allow_cheats ? 170.0f : 140.0f;
  if (scr_fov.value < 10) Cvar_Set(&scr_fov, "10");
  if (scr_fov.value > fov_limit) Cvar_SetValue(&scr_fov, fov_limit);

  float size;
  if (cl.intermission) {
    sb_lines = 0;
    sb_drawmain = sb_drawinventory = false;
    size = 100;
  } else {
    size = scr_viewsize.value;
    // Sizes above 100 no longer enlarge the view by scale; they remove bar rows instead. Up to 109
    // there are 48, from 110 there are 24 and from 120 none.
    sb_lines = size >= 120 ? 0 : size >= 110 ? 24 : 48;
    sb_drawmain = size < 120;
    sb_drawinventory = size < 110;
  }
  sb_wide = cl_sbar.value >= 2 && vid.width > 320;
  sb_sideinventory = cl_sbar.value == 3;
  // These layouts lie over the view and reserve no rows. The draw flags set above stay as they
  // are, so the bar still appears.
  if (cl_sbar.value == 0 || sb_wide) sb_lines = 0;
  size = std::min(size, 100.0f);

  float scale = size / 100;
  // Rounds up to an even width: 255 becomes 256, and 240 stays 240.
  int width = static_cast<int>(static_cast<float>(vid.width) * scale + 1) & ~1;
  if (width < 96) {
    scale = 96.0f / static_cast<float>(width);
    width = 96;
  }
  int height = static_cast<int>(static_cast<float>(vid.height) * scale + 1) & ~1;
  // At full size the view is cut to end where the bar starts: 200 lines with a 48-line bar leave
  // 152.
  height = std::min(height, vid.height - sb_lines);

  scr_vrect = {(vid.width - width) / 2, (vid.height - sb_lines - height) / 2, width, height};
  const float fov_x = cl.intermission ? 90 : scr_fov.value;
  SCR_SetRefdefView(scr_vrect.x, scr_vrect.y, width, height, fov_x,
                    CalcFov(fov_x, static_cast<float>(width), static_cast<float>(height)));
}

// Fills the part of the band from top that the view doesn't cover: the sides at full height first,
// then above and below between them, so that no area is tiled twice.
void SCR_TileClear(int top, int height) {
  if (height <= 0) return;
  const scr_rect_t& v = scr_vrect;
  const int bottom = top + height;
  // The view is centred, so a gap at the left means there is one at the right as well.
  if (v.x > 0) {
    Draw_Tiles(0, top, v.x, height, scr_backtile);
    Draw_Tiles(v.x + v.width, top, vid.width - v.width - v.x, height, scr_backtile);
  }
  // The strip is cut at the band's lower end, as the view may begin below it.
  if (top < v.y) Draw_Tiles(v.x, top, v.width, std::min(v.y, bottom) - top, scr_backtile);
  if (v.y + v.height < bottom) {
    const int from = std::max(top, v.y + v.height);
    Draw_Tiles(v.x, from, v.width, bottom - from, scr_backtile);
  }
}

// Replaces the current message. A null pointer gives an empty one, and text beyond the buffer is
// dropped.
void SCR_CenterPrint(const char* text) {
  Str_Copy(scr_centerstring, text ? text : "");
  scr_centertime_off = scr_centertime.value;
  // The start of the typing effect, which SCR_CenterPrintGlyphs measures in client time.
  scr_centertime_start = cl_frametime.cltime;
  scr_center_lines = 1;
  for (const char* p = scr_centerstring; *p; ++p) scr_center_lines += *p == '\n';
}

std::vector<scr_glyph_t> SCR_CenterPrintGlyphs() {
  std::vector<scr_glyph_t> glyphs;
  // Each call takes off one frame's time. In intermission the text stays on regardless, since the
  // time-out is ignored there.
  scr_centertime_off -= static_cast<float>(cl_frametime.frametime);
  if ((scr_centertime_off <= 0 && !cl.intermission) || key_dest != key_game) return glyphs;

  // In intermission characters appear at scr_printspeed a second: 1.5 seconds at 8 gives 12, and
  // as the count is tested after adding one, 13 are returned. Otherwise 9999 exceeds the buffer
  // and means no limit.
  int remaining = cl.intermission
                      ? static_cast<int>((cl_frametime.cltime - scr_centertime_start) * scr_printspeed.value)
                      : 9999;
  // Up to four lines start 35 percent down the screen; longer texts start at 48 to have more room.
  int y = scr_center_lines > 4 ? 48 : static_cast<int>(vid.height * 0.35);
  const char* start = scr_centerstring;
  while (true) {
    int length = 0;
    while (length < CENTER_LINE_CHARS && start[length] && start[length] != '\n') ++length;
    // Each line is centred by its own length. A line of more than 40 characters is cut, not
    // wrapped; the loop below skips the rest of it.
    int x = (vid.width - 8 * length) / 2;
    for (int j = 0; j < length; ++j, x += 8) {
      glyphs.push_back({x, y, static_cast<unsigned char>(start[j])});
      if (remaining-- <= 0) return glyphs;
    }
    y += 8;
    while (*start && *start != '\n') ++start;
    if (!*start) break;
    ++start;
  }
  return glyphs;
}

std::string SCR_GameClockText(double t) {
  // Each digit is the time in its own unit, wrapped at its base, so no carrying is needed. 3725
  // seconds: 1 hour, then 62 minutes modulo 10 is 2, then 5 seconds, giving 01:02:05. Hours wrap
  // after 99.
  const auto digit = [t](double unit, double base) { return static_cast<int>(std::fmod(t / unit, base)); };
  return Str_Format("%i%i:%i%i:%i%i", digit(36000, 10), digit(3600, 10), digit(600, 6), digit(60, 10), digit(10, 6),
                    digit(1, 10));
}

int SCR_SpeedUpdate(double realtime, float speed) {
  // The clock went backwards, so the window and the old peak no longer mean anything and measuring
  // starts afresh.
  if (realtime < speed_window_start) {
    speed_window_start = 0;
    speed_display = -1;
    speed_max = 0;
  }
  speed_max = std::max(speed_max, speed);
  // Taken before the window is closed, so a new peak appears from the next call on. Speeds of 300,
  // 320 and 310 within a tenth of a second later show as 320.
  const int shown = speed_display >= 0 ? static_cast<int>(speed_display) : -1;
  if (realtime - speed_window_start >= 0.1) {
    speed_window_start = realtime;
    speed_display = speed_max;
    speed_max = 0;
  }
  return shown;
}

bool SCR_DrawingSuspended() {
  if (!scr_disabled_for_loading) return false;
  if (cl_frametime.realtime - scr_disabled_time <= LOADING_TIMEOUT) return true;
  // Loading took too long. Clearing the flag resumes drawing for good, not just for this frame.
  scr_disabled_for_loading = false;
  return false;
}

void SCR_SetUpToDrawConsole() {
  Con_CheckResize();
  const float h = static_cast<float>(vid.height);
  if (scr_disabled_for_loading) {
    scr_conlines = 0;
  } else if (cls.state != ca_active && !cl.intermission) {
    // Without a running game there is nothing to show behind the console, so both heights are set
    // and it fills the screen without sliding.
    scr_conlines = scr_con_current = h;
  } else if (key_dest == key_console) {
    // At least 30 lines, and at least 10 short of the full screen: on 200 lines a size of 0.5
    // gives 100 and 1 gives 190.
    scr_conlines = std::min(std::max(h * scr_consize.value, 30.0f), h - 10);
  } else {
    scr_conlines = 0;
  }
  // The speed is scaled by the screen height so that sliding takes equally long at each
  // resolution: 1000 at 200 lines and 0.016 seconds moves 10 pixels. The limits below stop it from
  // overshooting.
  const float step = static_cast<float>(scr_conspeed.value * cl_frametime.trueframetime * h / 320);
  if (scr_conlines < scr_con_current)
    scr_con_current = std::max(scr_con_current - step, scr_conlines);
  else if (scr_conlines > scr_con_current)
    scr_con_current = std::min(scr_con_current + step, scr_conlines);
}

void SCR_UpdateScreen() {
  if (!scr_initialized) return;
  if (vid_client.SkipDrawing && vid_client.SkipDrawing()) return;
  if (SCR_DrawingSuspended() || Minimized || !VID_HasContext()) return;

  // The number of buffers in rotation, 3 with triple buffering. A change has to be drawn that many
  // times before it is in all of them.
  numpages = static_cast<int>(gl_triplebuffer.value + 2);
  SCR_CalcRefdef();
  // The contrast passes work on the finished picture. Setting 1 each frame keeps the count below
  // numpages, so the bar is drawn afresh and not brightened on top of an earlier result.
  if (const cvar_t* contrast = Cvar_FindVar("gl_contrast"); contrast && contrast->value > 1 && !vid_hwgamma_enabled)
    scr_fullupdate = 1;
  if (clearconsole++ < numpages) Sbar_Changed();

  View_Render();
  Draw_Begin2D();
  // Blended before the border and the overlays, so that damage and pick-up flashes tint the view
  // and not the text or the bar.
  SCR_DrawViewBlend(View_Blend(), BlendGoesIntoGammaRamp());

  if (cls.state != ca_active && cl.intermission)
    Draw_Tiles(0, 0, vid.width, vid.height, scr_backtile);
  else
    SCR_TileClear(0, vid.height - sb_lines);
  if (scr_fullupdate++ < numpages || scr_drawall.value != 0) Sbar_Changed();
  SCR_DrawNetGraph();

  // The plaque frame leaves out the console and the menu, which would cover it.
  if (scr_drawloading) {
    DrawCentredPlaque("gfx/loading.lmp");
    if (!cl.intermission) Sbar_Draw();
  } else {
    // An open menu hides the intermission and finale screens, though the state itself goes on.
    if (cl.intermission == im_intermission && !MenuOpen()) {
      Sbar_IntermissionOverlay();
      Con_ClearNotify();
    } else if (cl.intermission == im_finale && !MenuOpen()) {
      Sbar_FinaleOverlay();
      SCR_CheckDrawCenterString();
      Con_ClearNotify();
    }
    if (cls.state == ca_active) {
      SCR_DrawNet();
      SCR_DrawTurtle();
      SCR_DrawPause();
      if (!cl.intermission) {
        // The crosshair belongs to the client's effects and is not drawn here yet.
        SCR_CheckDrawCenterString();
        SCR_DrawSpeed();
        SCR_DrawClock();
        SCR_DrawFPS();
        Sbar_Draw();
      }
    }
    SCR_DrawConsole();
    // After the console, so that the menu lies on top of everything else.
    M_Draw();
  }

  SCR_BrightenScreen();
  View_UpdateGamma();
  VID_EndFrame();
}

void SCR_BeginLoadingPlaque() {
  if (cls.state != ca_active || key_dest == key_console) return;
  scr_fullupdate = 0;
  scr_drawloading = true;
  // Has to come before the suspending flag is set, or this call would return without drawing and
  // the plaque would never appear.
  SCR_UpdateScreen();
  // Starts the time-out that SCR_DrawingSuspended checks, counted from after the plaque was drawn.
  scr_disabled_time = cl_frametime.realtime;
  scr_drawloading = false;
  scr_disabled_for_loading = true;
  scr_fullupdate = 0;
}

void SCR_EndLoadingPlaque() {
  scr_disabled_for_loading = false;
  scr_fullupdate = 0;
}

void SCR_InvalidateScreen() { scr_fullupdate = 0; }

void Draw_AltString(int x, int y, const char* text) {
  // Bit 7 selects the second half of the 256-character font, where the same letters have another
  // colour: 'A' (65) becomes 193.
  for (const char* p = text; *p; ++p, x += 8) Draw_Char(x, y, static_cast<unsigned char>(*p) | 128);
}

// Draws a frame around width by lines characters, starting at its outer corner. The border adds 8
// pixels on each side, so the height is 8 * (lines + 2).
void Draw_TextBox(int x, int y, int width, int lines) {
  const auto pic = [](const char* name) { return Draw_CachePicFile(name); };
  // Left column.
  int cy = y;
  Draw_Pic(x, cy, pic("gfx/box_tl.lmp"));
  for (int k = 0; k < lines; ++k) Draw_Pic(x, cy += 8, pic("gfx/box_ml.lmp"));
  Draw_Pic(x, cy + 8, pic("gfx/box_bl.lmp"));
  // The middle, two characters per column.
  int cx = x + 8;
  // The middle pieces are 16 pixels wide, so an odd width is rounded up: 5 takes three pieces, 48
  // pixels. cx ends where the right column begins.
  for (; width > 0; width -= 2, cx += 16) {
    cy = y;
    Draw_Pic(cx, cy, pic("gfx/box_tm.lmp"));
    // The first row under the top edge has a picture of its own; the rows below share another.
    for (int k = 0; k < lines; ++k) Draw_Pic(cx, cy += 8, pic(k == 0 ? "gfx/box_mm.lmp" : "gfx/box_mm2.lmp"));
    Draw_Pic(cx, cy + 8, pic("gfx/box_bm.lmp"));
  }
  // Right column.
  cy = y;
  Draw_Pic(cx, cy, pic("gfx/box_tr.lmp"));
  for (int k = 0; k < lines; ++k) Draw_Pic(cx, cy += 8, pic("gfx/box_mr.lmp"));
  Draw_Pic(cx, cy + 8, pic("gfx/box_br.lmp"));
}
