// The console: a ring of 16-bit character cells that every printed message
// lands in (word-wrapped to the screen width), the notify lines shown over
// the game, scrolling back, clearing and dumping to a file, and the drawing
// of the console, the notify lines and the two input lines.
//
// Cells keep characters beyond the game font; bit 7 of a cell is the game
// font's second colour. Printing before Con_Init does nothing.
#pragma once

#include <cstdint>
#include <string>

#include "core/cvar.h"

constexpr int CON_TEXTSIZE = 65536;  // cells in the ring
constexpr int CON_NUM_TIMES = 16;    // notify times kept

extern char16_t con_text[CON_TEXTSIZE];
extern int con_linewidth;   // cells per line: video width / 8 - 2 (38 before video)
extern int con_totallines;  // CON_TEXTSIZE / con_linewidth
extern int con_current;     // line being written (never wraps; row = line % totallines)
extern int con_display;     // bottom line shown
extern int con_numlines;    // lines written, at most con_totallines
extern int con_x;           // write column
extern char16_t con_ormask; // OR-ed into every printed cell (0 or 128)
extern int con_vislines;    // height in pixels of the console as last drawn
extern double con_times[CON_NUM_TIMES];  // client real time each of the last 16 lines began
extern bool con_initialized;

extern cvar_t con_notifylines, con_notifytime;

// Not in a dedicated server: buffer, variables, commands (toggleconsole,
// messagemode, messagemode2, clear, condump) and the print sinks.
void Con_Init();
// Forgets the text and the initialised mark (program end, tests).
void Con_Shutdown();
// Re-flows the text when the video width changed.
void Con_CheckResize();
void Con_Print(const char* text);
void Con_PrintW(const char16_t* text);
void Con_ClearNotify();
void Con_Scroll(int lines);
void Con_ScrollTop();
void Con_ScrollBottom();
// Draws the notify lines (and the chat line when it has the keyboard);
// returns the height in pixels used, for the screen's repaint area.
int Con_DrawNotify();
// lines: visible height in pixels of the dropped console.
void Con_DrawConsole(int lines);
// The text of console line `line` (as con_current counts) with trailing
// spaces removed, for tests and condump.
std::u16string Con_LineText(int line);
// `toggleconsole`, also reached from the menus.
void Con_ToggleConsole_f();

// The file being downloaded and how far it is, for the console's progress
// line; filled by the downloads. Null, or false returned: no download.
using con_download_query_t = bool (*)(const char** name, int* percent);
extern con_download_query_t con_download_query;
// The progress line for a file at a percentage (0..100), at the current
// line width: the name (cut to a third of the line), ": ", the bar with
// its marker, and the percentage.
std::u16string Con_DownloadLine(const char* name, int percent);
