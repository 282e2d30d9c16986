// The console's text ring, printing with word wrap, notify lines,
// scrolling, drawing and its commands.
//
// Invariants:
//  1. Line n (as con_current counts) lives in row n % con_totallines; the
//     lines con_current - con_numlines + 1 .. con_current are the text.
//  2. con_current - con_numlines <= con_display <= con_current.
//  3. Every cell outside the written text holds a space.
#include "ui/console.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "client/client.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/frametime.h"
#include "core/fs.h"
#include "core/text.h"
#include "render/draw.h"
#include "render/vid.h"
#include "ui/charset.h"
#include "ui/keys.h"
#include "ui/screen.h"

char16_t con_text[CON_TEXTSIZE];
int con_linewidth = 38, con_totallines = CON_TEXTSIZE / 38, con_current, con_display, con_numlines, con_x, con_vislines;
char16_t con_ormask;
double con_times[CON_NUM_TIMES];
bool con_initialized;
con_download_query_t con_download_query;
cvar_t con_notifylines("con_notifylines", "4"), con_notifytime("con_notifytime", "3");

namespace {

constexpr int SMALL_LINEWIDTH = 38;  // too narrow a video (or none yet)
constexpr int CURSOR_GLYPH = 11;
constexpr int DUMP_PATH_MAX = 127;

bool con_carriage_return;  // the last character was '\r': the next line overwrites this one
bool con_small;            // the buffer was blanked for a tiny video width

double RealTime() { return cl_frametime.realtime; }
bool CursorVisible() { return static_cast<int>(RealTime() * 4) & 1; }

char16_t* Row(int line) { return con_text + (line % con_totallines) * con_linewidth; }

void BlankAll() { std::fill(std::begin(con_text), std::end(con_text), u' '); }

void Linefeed() {
  con_x = 0;
  if (con_display == con_current) ++con_display;
  ++con_current;
  if (con_numlines < con_totallines) ++con_numlines;
  std::fill_n(Row(con_current), con_linewidth, u' ');
}

template <typename Char>
unsigned CharCode(Char c) {
  if constexpr (sizeof(Char) == 1) return static_cast<unsigned char>(c);
  else return static_cast<unsigned>(c);
}

template <typename Char>
void PrintText(const Char* txt) {
  if (!con_initialized || !txt) return;
  char16_t mask = 0;
  if (CharCode(txt[0]) == 1 || CharCode(txt[0]) == 2) {
    mask = 128;
    ++txt;
  }
  bool word_start = true;
  while (const unsigned c = CharCode(*txt)) {
    // A word that would not fit starts a new line, unless it is longer
    // than a whole line: then it fills the line and breaks at its end.
    // Measured only where a word begins, so that the tail of a long word
    // does not jump to a line of its own.
    if (word_start) {
      int len = 0;
      while (len < con_linewidth && CharCode(txt[len]) > ' ') ++len;
      if (len != con_linewidth && con_x + len > con_linewidth) con_x = 0;
    }
    word_start = c <= ' ';
    ++txt;

    if (con_carriage_return) {
      --con_current;
      // The overwritten line is not a new one.
      if (con_numlines > 0) --con_numlines;
      if (con_display > con_current) con_display = con_current;
      con_carriage_return = false;
    }
    if (!con_x) {
      Linefeed();
      con_times[con_current % CON_NUM_TIMES] = RealTime();
    }
    switch (c) {
      case '\n':
        con_x = 0;
        break;
      case '\r':
        con_x = 0;
        con_carriage_return = true;
        break;
      default:
        Row(con_current)[con_x] = static_cast<char16_t>(c | mask | con_ormask);
        if (++con_x >= con_linewidth) con_x = 0;
        break;
    }
  }
}

// One console line: cells below 256 from the game font, the rest from the
// wide character sets.
void DrawLine(int x, int y, const char16_t* cells, int count) { Draw_TextWideN(x, y, cells, count); }

void DrawInput() {
  if (key_dest != key_console && cls.state == ca_active) return;
  char16_t line[MAXCMDLINE + 1];
  std::fill(std::begin(line), std::end(line), u' ');
  const char16_t* text = key_lines[edit_line];
  for (int i = 0; i < MAXCMDLINE && text[i]; ++i) line[i] = text[i];
  if (CursorVisible() && key_linepos >= 0 && key_linepos < MAXCMDLINE) line[key_linepos] = CURSOR_GLYPH;
  // Scrolled so that the cursor stays on the line.
  const int start = key_linepos >= con_linewidth ? key_linepos - con_linewidth + 1 : 0;
  DrawLine(8, con_vislines - 22, line + start, std::min(con_linewidth, MAXCMDLINE + 1 - start));
}

void MessageMode(bool team) {
  if (cls.state != ca_active) return;
  chat_team = team;
  key_dest = key_message;
  chat_buffer[0] = 0;
  chat_linepos = 0;
}

void MessageMode_f() { MessageMode(false); }
void MessageMode2_f() { MessageMode(true); }

void Clear_f() {
  BlankAll();
  con_numlines = 0;
  con_x = 0;
  con_display = con_current;
}

bool EndsWithNoCase(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  return s.size() >= n && !Str_CompareNoCase(s.c_str() + s.size() - n, tail);
}

void Condump_f() {
  if (Cmd_Argc() != 2) {
    Com_Print("condump <filename> : dump console text to file\n");
    return;
  }
  const char* name = Cmd_Argv(1);
  if (std::strstr(name, "..")) return;
  // The line may come from server text: only a plain name inside the game
  // directory is written.
  if (!FS_IsSafeGamePath(name)) {
    Com_Print("condump: bad file name \"%s\"\n", name);
    return;
  }
  std::string path = std::string(fs_gamedirfile) + "/" + name;
  if (!EndsWithNoCase(path, ".txt")) path += ".txt";
  FILE* f = path.size() <= DUMP_PATH_MAX ? FS_OpenWrite(path.c_str()) : nullptr;
  if (!f) {
    Com_Print("Couldn't open %s\n", path.c_str());
    return;
  }
  for (int line = con_current - con_numlines + 1; line <= con_current; ++line) {
    std::u16string text = Con_LineText(line);
    for (char16_t& c : text)
      if (c >= 160 && c <= 255) c &= 127;
    const std::string out = Charset_Narrow(text) + "\n";
    std::fwrite(out.data(), 1, out.size(), f);
  }
  const bool failed = std::ferror(f) != 0;
  if (std::fclose(f) != 0 || failed) {
    Com_Print("Couldn't write %s\n", path.c_str());
    return;
  }
  Com_Print("Dumped console text to %s.\n", path.c_str());
}

}  // namespace

void Con_CheckResize() {
  const int width = (vid.width >> 3) - 2;
  if (width == con_linewidth && !con_small) return;

  if (width >= 1 && con_linewidth < 1) {
    // First sizing: nothing to keep.
    con_small = false;
    con_linewidth = width;
    con_totallines = CON_TEXTSIZE / con_linewidth;
    con_numlines = 0;
    BlankAll();
  } else if (width < 1) {
    // Blank once; doing it again every frame would lose what was printed
    // meanwhile.
    if (con_small) return;
    con_small = true;
    con_linewidth = SMALL_LINEWIDTH;
    con_totallines = CON_TEXTSIZE / con_linewidth;
    con_numlines = con_x = 0;
    BlankAll();
  } else {
    con_small = false;
    const int oldwidth = con_linewidth, oldtotal = con_totallines;
    con_linewidth = width;
    con_totallines = CON_TEXTSIZE / con_linewidth;
    const int numlines = std::min(oldtotal, con_totallines);
    const int numchars = std::min(oldwidth, con_linewidth);
    static char16_t old[CON_TEXTSIZE];
    std::copy(std::begin(con_text), std::end(con_text), old);
    BlankAll();
    // Newest first: old line con_current - i goes to row totallines - 1 - i,
    // so the newest line ends in the bottom row.
    for (int i = 0; i < numlines; ++i) {
      const int src = (con_current - i) % oldtotal;
      const int dst = con_totallines - 1 - i;
      if (src < 0) break;
      std::copy_n(old + src * oldwidth, numchars, con_text + dst * con_linewidth);
    }
    con_numlines = std::min(con_numlines, numlines);
    // A line left open past the new width goes on in a fresh line.
    if (con_x >= con_linewidth) con_x = 0;
    Con_ClearNotify();
  }
  con_current = con_display = con_totallines - 1;
}

void Con_Init() {
  con_linewidth = -1;
  con_current = con_display = con_numlines = con_x = 0;
  con_carriage_return = con_small = false;
  con_ormask = 0;
  Con_CheckResize();
  Com_SetConsoleSink(Con_Print, Con_PrintW);
  con_initialized = true;
  Com_Print("Console initialized.\n");

  Cvar_Register(&con_notifylines);
  Cvar_Register(&con_notifytime);
  Cmd_AddCommand("toggleconsole", Con_ToggleConsole_f);
  Cmd_AddCommand("messagemode", MessageMode_f);
  Cmd_AddCommand("messagemode2", MessageMode2_f);
  Cmd_AddCommand("clear", Clear_f);
  Cmd_AddCommand("condump", Condump_f);
}

void Con_Shutdown() {
  if (con_initialized) Com_SetConsoleSink(nullptr, nullptr);
  con_initialized = false;
  BlankAll();
  con_linewidth = SMALL_LINEWIDTH;
  con_totallines = CON_TEXTSIZE / SMALL_LINEWIDTH;
  con_current = con_display = con_numlines = con_x = con_vislines = 0;
  con_carriage_return = con_small = false;
  con_ormask = 0;
  Con_ClearNotify();
}

void Con_Print(const char* text) { PrintText(text); }
void Con_PrintW(const char16_t* text) { PrintText(text); }

void Con_ClearNotify() { std::fill(std::begin(con_times), std::end(con_times), 0.0); }

void Con_Scroll(int lines) {
  con_display = std::clamp(con_display + lines, con_current - con_numlines, con_current);
}
void Con_ScrollTop() { con_display = con_current - con_numlines; }
void Con_ScrollBottom() { con_display = con_current; }

std::u16string Con_LineText(int line) {
  if (line < 0 || con_linewidth < 1) return {};
  const char16_t* row = Row(line);
  int len = con_linewidth;
  while (len > 0 && row[len - 1] == u' ') --len;
  return std::u16string(row, static_cast<size_t>(len));
}

int Con_DrawNotify() {
  int y = 0;
  const int n = std::clamp(static_cast<int>(con_notifylines.value), 0, CON_NUM_TIMES);
  for (int line = con_current - n + 1; line <= con_current; ++line) {
    if (line < 0) continue;
    const double t = con_times[line % CON_NUM_TIMES];
    if (t == 0 || RealTime() - t > con_notifytime.value) continue;
    DrawLine(8, y, Row(line), con_linewidth);
    y += 8;
  }

  if (key_dest == key_message) {
    const char* prompt = chat_team ? "say_team:" : "say:";
    const int skip = chat_team ? 11 : 5;
    Draw_Text(8, y, prompt);
    // Scrolled so that the cursor stays on the screen.
    const int room = (vid.width >> 3) - (skip + 1);
    const int len = static_cast<int>(std::strlen(chat_buffer));
    const int start = room > 0 && chat_linepos > room ? chat_linepos - room : 0;
    int x = skip;
    for (int i = start; i <= len && x < (vid.width >> 3); ++i, ++x) {
      if (i == chat_linepos && CursorVisible()) Draw_Char(x << 3, y, CURSOR_GLYPH);
      else if (i < len) Draw_Char(x << 3, y, static_cast<unsigned char>(chat_buffer[i]));
    }
    y += 8;
  }
  return y;
}

void Con_DrawConsole(int lines) {
  if (lines <= 0) return;
  con_vislines = lines;
  int rows = (lines - 22) >> 3;
  int y = lines - 30;
  if (con_display != con_current) {
    // Scrolled back: a row of markers says there is more below.
    for (int x = 0; x < con_linewidth; x += 4) Draw_Char((x + 1) << 3, y, '^');
    y -= 8;
    --rows;
  }
  for (int line = con_display; rows > 0; --rows, y -= 8, --line) {
    if (line < 0 || con_current - line >= con_totallines) break;
    DrawLine(8, y, Row(line), con_linewidth);
  }
  const char* name = nullptr;
  int percent = 0;
  if (con_download_query && con_download_query(&name, &percent) && name) {
    const std::u16string bar = Con_DownloadLine(name, percent);
    DrawLine(8, lines - 14, bar.data(), static_cast<int>(bar.size()));
  }
  DrawInput();
}

std::u16string Con_DownloadLine(const char* name, int percent) {
  percent = std::clamp(percent, 0, 100);
  const char* slash = std::strrchr(name, '/');
  std::u16string line = Charset_Widen(slash ? slash + 1 : name);
  const int room = con_linewidth - con_linewidth * 7 / 40;  // name, bar and ends
  const int third = con_linewidth / 3;
  int body;
  if (static_cast<int>(line.size()) > third) {
    line.resize(static_cast<size_t>(std::max(third, 0)));
    line += u"...";
    body = room - third - 11;
  } else {
    body = room - static_cast<int>(line.size()) - 8;
  }
  body = std::max(body, 1);
  line += u": ";
  line += char16_t{128};
  const int marker = percent * (body - 1) / 100;
  for (int i = 0; i < body; ++i) line += i == marker ? char16_t{131} : char16_t{129};
  line += char16_t{130};
  line += Charset_Widen(Str_Format(" %02d%%", percent));
  return line;
}

void Con_ToggleConsole_f() {
  key_lines[edit_line][1] = 0;
  key_linepos = 1;
  if (key_dest == key_console) {
    if (cls.state == ca_active || cl.intermission) key_dest = key_game;
  } else {
    key_dest = key_console;
  }
  SCR_EndLoadingPlaque();
  Con_ClearNotify();
}
