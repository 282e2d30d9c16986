// The status bar and the scoreboards, drawn by the screen update from the
// client's statistics and player slots.
//
// Invariants:
//  1. sb_updates counts the frames since the bar last changed; the bar is
//     drawn only while it is below numpages, unless it lies over the view
//     (side inventory, wide bar), a scoreboard is up, the player is dead or
//     a pick-up flashes, which keep it at 0.
//  2. The sorted lists hold slot numbers of named players only.
#include "ui/sbar.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/client.h"
#include "client/cl_tp.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/fs.h"
#include "core/info.h"
#include "core/text.h"
#include "render/draw.h"
#include "render/vid.h"
#include "ui/screen.h"

// Turns the client's statistics and player slots into the bar, the scoreboards and the
// end-of-level screens. Sbar_Draw is the per-frame entry: it sets the shared offset sbar_xofs,
// notices lost health, picks the rows to draw, then lays a scoreboard over the view if one is due.
// Sbar_SortFrags and Sbar_SortTeams fill shared lists that the drawing code reads straight
// afterwards, so a sort has to come before each use and the latest call decides whether spectators
// are in them. Parts that animate set sb_updates back to 0 while they are drawn, which keeps the
// next frame drawing too. Pictures come from one table that Sbar_LoadPics fills beforehand.
int sb_updates;

// cl_sbar picks the layout: 0 puts weapons and ammunition in a column at the screen's side, 1 is
// the classic bar with its own rows, 2 and above lay the bar over the view, and 3 also uses the
// side column. cl_hudswap moves that column to the left edge.
cvar_t scr_centerSbar("scr_centerSbar", "1", CVAR_ARCHIVE), cl_sbar("cl_sbar", "0", CVAR_ARCHIVE),
    cl_hudswap("cl_hudswap", "0", CVAR_ARCHIVE);

namespace {

// Weapons are bits 0 to 6 of the items statistic, and the same bit number indexes cl.item_gettime.
constexpr int NUM_WEAPONS = 7;
constexpr int MAX_TEAMS = 32;
constexpr int TEAM_NAME_SIZE = 64;
// Sigils take bits 28 to 31. The last one is the sign bit of an int, so tests on it go through
// unsigned.
constexpr int SIGIL_SHIFT = 28;
constexpr int ITEM_SHIFT = 17;
// Shifted left by 0 to 3 this gives the four ammunition bits, 0x100 to 0x800, in the order of
// pics.ammo.
constexpr int IT_SHELLS = 0x100;
constexpr double PAIN_FACE_SECONDS = 0.2;

// Weapon picture sets: 0 owned, 1 active, 2..6 the flash frames 1..5.
constexpr int WEAPON_SETS = 7;

// All pointers start null and stay so without a window. Assigning a fresh struct forgets the
// pictures without freeing them.
struct sbar_pics_t {
  pic_t* nums[2][11] = {};  // 0..9 and minus; [1] the red set
  pic_t* colon = nullptr;
  pic_t* slash = nullptr;
  pic_t* weapons[WEAPON_SETS][NUM_WEAPONS] = {};
  pic_t* ammo[4] = {};
  pic_t* armor[3] = {};
  pic_t* items[6] = {};
  pic_t* sigils[4] = {};
  pic_t* faces[5][2] = {};  // [health / 20][pain]
  pic_t* face_invis = nullptr;
  pic_t* face_invuln = nullptr;
  pic_t* face_invis_invuln = nullptr;
  pic_t* face_quad = nullptr;
  pic_t* disc = nullptr;
  pic_t* sbar = nullptr;
  pic_t* ibar = nullptr;
  pic_t* scorebar = nullptr;
};
sbar_pics_t pics;

bool sb_showscores, sb_showteamscores;

// Only the first scoreboardlines entries are valid; the rest are left over from earlier sorts.
int fragsort[MAX_CLIENTS];
int scoreboardlines;

// One team's totals. plow, phigh and ptotal are the lowest, highest and summed ping of its
// players; the average is worked out when drawn.
struct team_t {
  char team[TEAM_NAME_SIZE];
  int frags, players;
  int plow, phigh, ptotal;
};
team_t teams[MAX_TEAMS];
// Indices into teams in display order. Sorting moves these and leaves the structs where they are,
// so read a team as teams[teamsort[i]].
int teamsort[MAX_TEAMS];
int scoreboardteams;

// Face pain: the status bar notices the health statistic dropping.
int last_health;
// Client time at which the pain face ends, so compare it with cltime and not with realtime.
double pain_until;

// Left edge of the 320-pixel bar. Sbar_Draw sets it before anything else; DrawBarPic and
// Sbar_DrawNum would otherwise use the previous frame's value.
int sbar_xofs;
int W() { return vid.width; }
int H() { return vid.height; }
// Left edge of a centred 320-pixel area: 160 on a 640-pixel screen.
int Base() { return (vid.width - 320) >> 1; }

bool Teamplay() { return cl.teamplay != 0; }
bool Deathmatch() { return cl.deathmatch != 0; }
bool Side() { return cl_sbar.value == 0 || sb_sideinventory; }

// Serves both the + and the - command: the first character of the command's own name tells a press
// from a release. The counter restarts so that the bar is also redrawn once the board goes away.
void ShowScores_f() {
  sb_showscores = Cmd_Argv(0)[0] == '+';
  sb_updates = 0;
}
void ShowTeamScores_f() {
  sb_showteamscores = Cmd_Argv(0)[0] == '+';
  sb_updates = 0;
}

// Maps a player colour to a palette index in the middle of its 16-entry row: 4 gives 72, and an
// out-of-range 20 is held at 13 and gives 216.
int ClampColour(int c) { return std::clamp(c, 0, 13) * 16 + 8; }

// Digits of the status bar's numbers, "-" for negatives: only the last
// `digits` characters, right-aligned in 24-pixel cells.
void DrawNumAt(int x, int y, int value, int digits, bool red) {
  // Sbar_NumText pads to exactly `digits` characters, so spaces draw nothing but still advance a
  // cell. That keeps the number right-aligned.
  for (char c : Sbar_NumText(value, digits)) {
    if (c != ' ') Draw_Pic(x, y, pics.nums[red][c == '-' ? 10 : c - '0']);
    x += 24;
  }
}

void Sbar_DrawNum(int x, int value, int digits, bool red) { DrawNumAt(sbar_xofs + x, H() - 24, value, digits, red); }

void DrawBarPic(int x, int y, const pic_t* pic) { Draw_Pic(sbar_xofs + x, y, pic); }

void DrawText(int x, int y, const char* text) { Draw_Text(x, y, text); }

// The gold digits of the inventory's ammunition counts.
void DrawGoldNumber(int x, int y, int value) {
  const char* text = Str_Format("%3i", value);
  // Subtracting 30 moves the digits to the font's gold set: '0' (48) becomes glyph 18 and '9' (57)
  // glyph 27.
  for (int i = 0; i < 3 && text[i]; ++i)
    if (text[i] != ' ') Draw_Char(x + 8 * i, y, static_cast<unsigned char>(text[i]) - 30);
}

// Both colour bars of a player: top and bottom rows.
void DrawColourBars(int x, int top_y, int top_h, int bottom_y, int bottom_h, int width, const player_info_t& p) {
  Draw_FillColour(x, top_y, width, top_h, ClampColour(p.topcolor));
  Draw_FillColour(x, bottom_y, width, bottom_h, ClampColour(p.bottomcolor));
}

// Frags as three characters, bracketed for the own entry.
void DrawFrags(int x, int y, int frags, bool own, int bracket_left, int bracket_right) {
  const char* text = Str_Format("%3i", frags);
  for (int i = 0; i < 3; ++i) Draw_Char(x + 8 * i, y, static_cast<unsigned char>(text[i]));
  if (own) {
    Draw_Char(bracket_left, y, 16);
    Draw_Char(bracket_right, y, 17);
  }
}

// Four characters are 32 pixels, which fits the 40-pixel team column in front of the player's
// name.
std::string TeamPrefix(const char* team) { return std::string(team).substr(0, std::min<size_t>(4, std::strlen(team))); }

// Clamped because the result indexes cl.players directly, whatever playernum holds.
int OwnSlot() { return std::clamp(cl.playernum, 0, MAX_CLIENTS - 1); }

// ------------------------------------------------------------ inventory

int WeaponSetIndex(int bit, bool active) {
  return Sbar_WeaponSetIndex(cl_frametime.cltime - cl.item_gettime[bit], active);
}

void Sbar_DrawInventory() {
  const int items = cl.stats[STAT_ITEMS];
  const bool side = Side();
  if (!side) DrawBarPic(0, H() - 48, pics.ibar);

  for (int i = 0; i < NUM_WEAPONS; ++i) {
    if (!(items & (1 << i))) continue;
    // STAT_ACTIVEWEAPON holds the weapon's item bit, not its index, hence the comparison with 1 <<
    // i.
    const int set = WeaponSetIndex(i, cl.stats[STAT_ACTIVEWEAPON] == (1 << i));
    // Sets above 1 are flash frames, which change ten times a second, so the bar has to be drawn
    // again next frame.
    if (set > 1) sb_updates = 0;
    const pic_t* pic = pics.weapons[set][i];
    if (!side) {
      DrawBarPic(24 * i, H() - 40, pic);
    } else if (i > 0 || H() > 200) {
      // The column starts at H - 204, which is -4 on a 200-line screen. The first weapon would be
      // cut off by the top edge there, so it is shown on taller screens only.
      const int x = cl_hudswap.value == 0 ? W() - 24 : 0;
      if (pic) Draw_PicPart(x, H() - 204 + 16 * i, pic, 0, 0, 24, 16);
    }
  }

  // The four ammunition counts are consecutive statistics starting at STAT_SHELLS.
  for (int k = 0; k < 4; ++k) {
    const int count = cl.stats[STAT_SHELLS + k];
    if (!side) {
      DrawGoldNumber(sbar_xofs + 48 * k + 10, H() - 48, count);
    } else {
      const bool left = cl_hudswap.value != 0;
      // Cuts one count's 42 by 11 box out of the inventory picture, at source x 3, 51, 99 and 147,
      // and stacks the four boxes from H - 92 down to H - 48, just above the two rows of the bar.
      if (pics.ibar) Draw_PicPart(left ? 0 : W() - 42, H() - 92 + 11 * k, pics.ibar, 3 + 48 * k, 0, 42, 11);
      DrawGoldNumber(left ? 7 : W() - 35, H() - 92 + 11 * k, count);
    }
  }

  // Six items, 16 pixels apart, run from x 192 to 288, where the four 8-pixel sigils take over and
  // end at 320.
  for (int i = 0; i < 6; ++i) {
    const int bit = ITEM_SHIFT + i;
    if (!(items & (1 << bit))) continue;
    if (cl_frametime.cltime - cl.item_gettime[bit] < 2) sb_updates = 0;
    DrawBarPic(192 + 16 * i, H() - 40, pics.items[i]);
  }
  for (int l = 0; l < 4; ++l) {
    const int bit = SIGIL_SHIFT + l;
    // With the fourth sigil the bit is 31. Testing it unsigned avoids shifting a one into the sign
    // bit of an int.
    if (!(static_cast<unsigned>(items) & (1u << bit))) continue;
    if (cl_frametime.cltime - cl.item_gettime[bit] < 2) sb_updates = 0;
    DrawBarPic(288 + 8 * l, H() - 40, pics.sigils[l]);
  }
}

// The four leading players, 32 pixels apart from x 184. It sorts again without spectators, so any
// list sorted earlier in the frame is replaced.
void Sbar_DrawFrags() {
  Sbar_SortFrags(false);
  const int n = std::min(scoreboardlines, 4);
  int x = sbar_xofs + 184;
  for (int i = 0; i < n; ++i, x += 32) {
    const int slot = fragsort[i];
    const player_info_t& p = cl.players[slot];
    DrawColourBars(x + 10, H() - 47, 4, H() - 43, 3, 28, p);
    DrawFrags(x + 12, H() - 48, p.frags, slot == OwnSlot(), x + 6, x + 32);
  }
}

// ------------------------------------------------------------ main row

void Sbar_DrawFace() {
  const int items = cl.stats[STAT_ITEMS];
  const bool invis = items & IT_INVISIBILITY, invuln = items & IT_INVULNERABILITY;
  const pic_t* pic;
  // The order of the tests is the priority: both powers together have a face of their own, then
  // quad damage outranks either power alone.
  if (invis && invuln)
    pic = pics.face_invis_invuln;
  else if (items & IT_QUAD)
    pic = pics.face_quad;
  else if (invis)
    pic = pics.face_invis;
  else if (invuln)
    pic = pics.face_invuln;
  else {
    // Picks one of five faces: health 59 gives 2, 100 gives 5 and is held at 4, and negative
    // health is held at 0.
    const int n = std::clamp(cl.stats[STAT_HEALTH] / 20, 0, 4);
    const bool pain = cl_frametime.cltime < pain_until;
    // Redraws while the pain face shows. Once it has expired, the count runs up from 0 and the
    // calm face still gets drawn on each page.
    if (pain) sb_updates = 0;
    pic = pics.faces[n][pain];
  }
  DrawBarPic(112, H() - 24, pic);
}

void Sbar_DrawNormal() {
  const int items = cl.stats[STAT_ITEMS];
  if (cl_sbar.value != 0) DrawBarPic(0, H() - 24, pics.sbar);
  if (items & IT_INVULNERABILITY) {
    // While invulnerable, the number 666 and the disc replace the armour value and its picture.
    Sbar_DrawNum(24, 666, 3, true);
    DrawBarPic(0, H() - 24, pics.disc);
  } else {
    Sbar_DrawNum(24, cl.stats[STAT_ARMOR], 3, cl.stats[STAT_ARMOR] < 26);
    // The best armour owned wins, tested from the third kind down; the pointer stays null when
    // there is none.
    const pic_t* armour = items & IT_ARMOR3 ? pics.armor[2] : items & IT_ARMOR2 ? pics.armor[1]
                          : items & IT_ARMOR1 ? pics.armor[0] : nullptr;
    DrawBarPic(0, H() - 24, armour);
  }
  Sbar_DrawFace();
  Sbar_DrawNum(136, cl.stats[STAT_HEALTH], 3, cl.stats[STAT_HEALTH] < 26);
  for (int k = 0; k < 4; ++k)
    if (items & (IT_SHELLS << k)) {
      // The first ammunition bit found decides the icon, so at most one is drawn.
      DrawBarPic(224, H() - 24, pics.ammo[k]);
      break;
    }
  Sbar_DrawNum(248, cl.stats[STAT_AMMO], 3, cl.stats[STAT_AMMO] <= 10);
}

void Sbar_DrawScoreBar() {
  DrawBarPic(0, H() - 24, pics.scorebar);
  // The clock on this bar keeps running, so it must never be skipped as unchanged.
  sb_updates = 0;
  if (!Deathmatch()) {
    DrawText(sbar_xofs + 8, H() - 20, Str_Format("Monsters:%3i /%3i", cl.stats[STAT_MONSTERS], cl.stats[STAT_TOTALMONSTERS]));
    DrawText(sbar_xofs + 8, H() - 12, Str_Format("Secrets :%3i /%3i", cl.stats[STAT_SECRETS], cl.stats[STAT_TOTALSECRETS]));
  }
  // Server time is preferred. Without it the client's real time stands in, and outside deathmatch
  // the player's entry time is taken off so that the clock counts from joining.
  double t = cl.servertime_works ? cl_frametime.servertime : cl_frametime.realtime;
  if (!cl.servertime_works && !Deathmatch()) t -= cl.players[OwnSlot()].entertime;
  const int minutes = static_cast<int>(t / 60);
  // What is left after whole minutes, later printed as two separate digits: 125.7 seconds gives 2
  // minutes and 5 seconds, shown as 2:05.
  const int seconds = static_cast<int>(t - 60.0 * minutes);
  DrawText(sbar_xofs + 184, H() - 20, Str_Format("Time :%3i:%i%i", minutes, seconds / 10, seconds % 10));
  if (!Deathmatch()) {
    // The name is centred on x 232 at 8 pixels a character. The longest accepted, 21 characters,
    // runs from 148 to 316, clear of the secrets text that ends at 144 and inside the 320-pixel
    // bar.
    const size_t length = std::strlen(cl.levelname);
    if (length < 22 && !std::strchr(cl.levelname, '\n'))
      DrawText(sbar_xofs + 232 - 4 * static_cast<int>(length), H() - 12, cl.levelname);
  }
}

// Players who are not spectators (spectator tracking's choice of targets).
int NumPlayers() {
  int n = 0;
  for (const player_info_t& p : cl.players) n += p.name[0] && !p.spectator;
  return n;
}

void Sbar_DrawSpectator() {
  const int tracked = cl.tracked_player;
  // A tracked_player outside the slots means nobody is followed, and the plain spectator bar is
  // shown instead.
  if (tracked >= 0 && tracked < MAX_CLIENTS) {
    if (sb_showscores || cl.stats[STAT_HEALTH] <= 0)
      Sbar_DrawScoreBar();
    else
      Sbar_DrawNormal();
    std::string text = Str_Format("Tracking %-.13s", cl.players[tracked].name);
    // The hint appears only when there is another player to switch to, and not in a demo.
    if (!cls.demoplayback && NumPlayers() > 1) text += ", [JUMP] for next";
    DrawText(sbar_xofs, H() - 32, text.c_str());
  } else {
    DrawBarPic(0, H() - 24, pics.scorebar);
    DrawText(sbar_xofs + 104, H() - 20, "SPECTATOR MODE");
    if (NumPlayers() > 0) DrawText(sbar_xofs + 52, H() - 12, "Press [ATTACK] for AutoCamera");
  }
}

// ------------------------------------------------------------ scoreboards

// A header's underline: each word becomes 29 30 .. 30 31.
std::string Separator(const char* header) {
  // "ping pl" becomes 29 30 30 31, a space, then 29 31. Spaces are kept so that the line matches
  // the columns above it.
  std::string line(header);
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == ' ') continue;
    const bool first = i == 0 || header[i - 1] == ' ';
    // Reading one past i is fine even for the last character, as that is the terminating zero.
    const bool last = header[i + 1] == ' ' || header[i + 1] == 0;
    line[i] = static_cast<char>(first ? 29 : last ? 31 : 30);
  }
  return line;
}

void DrawHeader(int x, int y, const char* header) {
  Draw_Text(x, y, header);
  Draw_Text(x, y + 8, Separator(header).c_str());
}

// Gives the y at which a board starts. A non-zero s was placed by the caller and is returned as it
// is; 0 means the top of the screen, so the title is drawn and 24 returned to leave room for it.
int RankingTop(int s) {
  if (s != 0) return s;
  const pic_t* pic = Draw_CachePicFile("gfx/ranking.lmp");
  const int y = cls.xn && !cl.xn_pings_valid ? 8 : 0;
  if (pic) Draw_Pic(Base() + 160 - pic->width / 2, y, pic);
  return 24;
}

bool PlayerListShown() { return Deathmatch() || (cl.maxclients > 1 && !cls.xn); }

// Lists the players from y position s down, where 0 asks for the title as well. Columns are
// offsets from x, which differs per mode because the headers differ.
void Sbar_DeathmatchOverlay(int s) {
  if (!PlayerListShown()) return;
  // Asks the server for fresh pings at most once every two seconds while the board is up; the time
  // is stored before sending so that later frames wait.
  if (cl_frametime.realtime - cl.last_ping_request >= 2 && cls.state >= ca_connected) {
    cl.last_ping_request = cl_frametime.realtime;
    CL_SendStringCmd("pings");
  }
  // The board covers parts of the screen outside the bar, so full updates are restarted and go on
  // for numpages frames after it closes.
  SCR_InvalidateScreen();
  s = RankingTop(s);
  const int base = Base();
  const bool xn = cls.xn, pings = !xn || cl.xn_pings_valid;
  int x;
  if (xn) {
    if (pings) {
      DrawHeader(base + 56, s, "ping frags name");
      // Ping values are drawn at x + 64, which is base + 56 here and so lies under the header.
      x = base - 8;
    } else {
      // The smaller x goes with the wider name offset below: -24 + 168 and -8 + 152 both put names
      // at base + 144.
      x = base - 24;
    }
  } else if (Teamplay()) {
    x = base + 4;
    DrawHeader(x, s, "ping pl time frags team name");
  } else {
    x = base + 16;
    DrawHeader(x, s, "ping pl time frags name");
  }

  Sbar_SortFrags(true);
  int spacing = 10;
  const int first = s + 16;
  // Rows are squeezed from 10 to 9 or 8 pixels when the last would pass H - 8. With 200 lines and
  // first at 40, 16 players fit at 10 (last at 190), 17 need 9 (184), and 18 need 8, as 9 would
  // reach 193. Rows that still don't fit are dropped by the loop's condition.
  if (scoreboardlines > 0 && first + (scoreboardlines - 1) * 10 > H() - 8)
    spacing = first + (scoreboardlines - 1) * 9 > H() - 8 ? 8 : 9;
  const bool compact = spacing != 10;
  int y = first;
  for (int i = 0; i < scoreboardlines && y <= H() - 8; ++i, y += spacing) {
    const int slot = fragsort[i];
    const player_info_t& p = cl.players[slot];
    if (pings) {
      // Negative or huge pings are shown as 999 to stay within the column.
      const int ping = p.ping < 0 || p.ping > 999 ? 999 : p.ping;
      Draw_Text(xn ? x + 64 : x, y, Str_Format("%4i", ping));
    }
    if (!xn) {
      const char* loss = Str_Format("%3i", p.pl);
      // Packet loss of 26 or more is drawn in the alternate character set to stand out.
      if (p.pl >= 26)
        Draw_AltString(x + 32, y, loss);
      else
        Draw_Text(x + 32, y, loss);
      // Spectators have no time, colours or frags on the list. The continue still advances y,
      // since that happens in the loop header.
      if (p.spectator) {
        Draw_Text(x + 68, y, "spectator");
        Draw_Text(Teamplay() ? x + 192 : x + 152, y, p.name);
        continue;
      }
      // During intermission the play time is frozen at the moment the level ended.
      const double until = cl.intermission ? cl.completed_time : cl_frametime.realtime;
      Draw_Text(x + 64, y, Str_Format("%4i", static_cast<int>((until - p.entertime) / 60)));
    }
    DrawColourBars(x + 104, compact ? y + 1 : y, compact ? 3 : 4, y + 4, 4, 40, p);
    DrawFrags(x + 112, y, p.frags, slot == OwnSlot(), x + 104, x + 136);
    if (Teamplay() && !xn) {
      Draw_Text(x + 152, y, TeamPrefix(p.team).c_str());
      Draw_Text(x + 192, y, p.name);
    } else {
      Draw_Text(xn && !pings ? x + 168 : x + 152, y, p.name);
    }
  }
}

// Team totals on top, then the player list below. Without teamplay only the player list is drawn,
// at the same position.
void Sbar_TeamOverlay(int s) {
  if (!Teamplay()) {
    Sbar_DeathmatchOverlay(s);
    return;
  }
  s = RankingTop(s);
  const int base = Base();
  DrawHeader(base + 36, s, "low/avg/high team total players");
  Sbar_SortTeams();
  const char* own_team = cl.players[OwnSlot()].team;
  int y = s + 16;
  for (int i = 0; i < scoreboardteams && y <= H() - 10; ++i, y += 8) {
    const team_t& t = teams[teamsort[i]];
    const int avg = t.players ? t.ptotal / t.players : 0;
    // Capping at 999 keeps the three values to 11 characters, ending at base + 124, before the own
    // team's bracket at 132.
    Draw_Text(base + 36, y, Str_Format("%3i/%3i/%3i", std::min(t.plow, 999), std::min(avg, 999), std::min(t.phigh, 999)));
    Draw_Text(base + 140, y, TeamPrefix(t.team).c_str());
    Draw_Text(base + 180, y, Str_Format("%5i", t.frags));
    Draw_Text(base + 228, y, Str_Format("%5i", t.players));
    if (std::strcmp(t.team, own_team) == 0) {
      Draw_Char(base + 132, y, 16);
      Draw_Char(base + 172, y, 17);
    }
  }
  // y is already past the title and header, so the value passed is non-zero and the title isn't
  // drawn twice.
  Sbar_DeathmatchOverlay(y + 8);
}

// Small lists to the right of a left-aligned bar, from x 324 on, hence the minimum width.
void Sbar_MiniDeathmatchOverlay() {
  if (W() < 512) return;
  // Only layout 1 can use sb_lines here, as it is 0 in the layouts that overlie the view. For
  // those the height comes from the rows drawn: 48 pixels give 6 lines and 24 give 3.
  const int reserved = cl_sbar.value == 1 ? sb_lines : sb_drawinventory ? 48 : sb_drawmain ? 24 : 0;
  const int lines = reserved / 8;
  if (lines < 3) return;
  Sbar_SortFrags(false);
  if (W() >= 640) Sbar_SortTeams();
  if (!scoreboardlines) return;

  int first = 0;
  for (int i = 0; i < scoreboardlines; ++i)
    if (fragsort[i] == OwnSlot()) first = i;
  // Centres the window of lines on the own entry without running past the end. At position 9 of 12
  // with 6 lines, 9 - 3 = 6 is also the last allowed start, so entries 6 to 11 show. A spectator
  // isn't in the list and sees it from the top.
  first = std::clamp(first - lines / 2, 0, std::max(0, scoreboardlines - lines));

  int y = H() - lines * 8 - 1;
  for (int i = first; i < scoreboardlines && y < H() - 7; ++i, y += 8) {
    const int slot = fragsort[i];
    const player_info_t& p = cl.players[slot];
    DrawColourBars(324, y + 1, 3, y + 4, 4, 40, p);
    DrawFrags(332, y, p.frags, slot == OwnSlot(), 324, 356);
    if (Teamplay()) {
      Draw_Text(372, y, TeamPrefix(p.team).c_str());
      Draw_Text(412, y, std::string(p.name).substr(0, 16).c_str());
    } else {
      Draw_Text(372, y, std::string(p.name).substr(0, 16).c_str());
    }
  }

  if (W() < 640 || !Teamplay()) return;
  // A dividing line between players and teams, made by stacking character 14 every two pixels.
  for (int yy = H() - lines * 8 - 1; yy < H() - 7; yy += 2) Draw_Char(532, yy, 14);
  const char* own_team = cl.players[OwnSlot()].team;
  y = H() - lines * 8 - 1;
  for (int i = 0; i < scoreboardteams && y < H() - 7; ++i, y += 8) {
    const team_t& t = teams[teamsort[i]];
    Draw_Text(548, y, TeamPrefix(t.team).c_str());
    Draw_Text(588, y, Str_Format("%5i", t.frags));
    if (std::strcmp(t.team, own_team) == 0) {
      Draw_Char(540, y, 16);
      Draw_Char(580, y, 17);
    }
  }
}

// Counts spectators too, unlike NumPlayers.
int NumClients() {
  int n = 0;
  for (const player_info_t& p : cl.players) n += p.name[0] != 0;
  return n;
}

void LoadWeaponPics(const char* stem, int index) {
  pics.weapons[0][index] = Draw_CachePicWad(Str_Format("inv_%s", stem));
  pics.weapons[1][index] = Draw_CachePicWad(Str_Format("inv2_%s", stem));
  // Frame f goes into set f + 1, matching the 2 to 6 that Sbar_WeaponSetIndex returns.
  for (int f = 1; f <= 5; ++f) pics.weapons[1 + f][index] = Draw_CachePicWad(Str_Format("inva%i_%s", f, stem));
}

}  // namespace

std::string Sbar_NumText(int value, int digits) {
  std::string text = std::to_string(value);
  // Cuts before padding, because the subtraction below would wrap around if the text were longer
  // than `digits`. With 3 digits, 1234 becomes "234" and -5 becomes " -5".
  if (static_cast<int>(text.size()) > digits) text = text.substr(text.size() - static_cast<size_t>(digits));
  return std::string(static_cast<size_t>(digits) - text.size(), ' ') + text;
}

int Sbar_WeaponSetIndex(double since_pickup, bool active) {
  // Tenths of a second since the pick-up. The five frames run twice within the first second: 0.37
  // gives 3 and so set 5. A pick-up time ahead of the clock gives the first flash frame.
  const int flashon = static_cast<int>(since_pickup * 10);
  if (flashon < 0) return 2;
  if (flashon < 10) return flashon % 5 + 2;
  return active ? 1 : 0;
}

void Sbar_LoadPics() {
  // Cleared first, so that without a window the table holds nulls and no pointers from an earlier
  // load.
  pics = sbar_pics_t{};
  if (!VID_HasContext()) return;
  for (int i = 0; i < 10; ++i) {
    pics.nums[0][i] = Draw_CachePicWad(Str_Format("num_%i", i));
    pics.nums[1][i] = Draw_CachePicWad(Str_Format("anum_%i", i));
  }
  pics.nums[0][10] = Draw_CachePicWad("num_minus");
  pics.nums[1][10] = Draw_CachePicWad("anum_minus");
  pics.colon = Draw_CachePicWad("num_colon");
  pics.slash = Draw_CachePicWad("num_slash");
  // The order has to follow the weapon bits 0 to 6; the items further down likewise follow bits 17
  // to 22.
  const char* weapons[NUM_WEAPONS] = {"shotgun", "sshotgun", "nailgun", "snailgun", "rlaunch", "srlaunch", "lightng"};
  for (int i = 0; i < NUM_WEAPONS; ++i) LoadWeaponPics(weapons[i], i);
  const char* ammo[4] = {"sb_shells", "sb_nails", "sb_rocket", "sb_cells"};
  for (int i = 0; i < 4; ++i) pics.ammo[i] = Draw_CachePicWad(ammo[i]);
  for (int i = 0; i < 3; ++i) pics.armor[i] = Draw_CachePicWad(Str_Format("sb_armor%i", i + 1));
  const char* items[6] = {"sb_key1", "sb_key2", "sb_invis", "sb_invuln", "sb_suit", "sb_quad"};
  for (int i = 0; i < 6; ++i) pics.items[i] = Draw_CachePicWad(items[i]);
  for (int i = 0; i < 4; ++i) pics.sigils[i] = Draw_CachePicWad(Str_Format("sb_sigil%i", i + 1));
  for (int i = 0; i < 5; ++i) {
    // Index by health / 20: 0 the worst face ("face5").
    pics.faces[4 - i][0] = Draw_CachePicWad(Str_Format("face%i", i + 1));
    pics.faces[4 - i][1] = Draw_CachePicWad(Str_Format("face_p%i", i + 1));
  }
  pics.face_invis = Draw_CachePicWad("face_invis");
  pics.face_invuln = Draw_CachePicWad("face_invul2");
  pics.face_invis_invuln = Draw_CachePicWad("face_inv2");
  pics.face_quad = Draw_CachePicWad("face_quad");
  pics.disc = Draw_CachePicWad("disc");
  pics.sbar = Draw_CachePicWad("sbar");
  pics.ibar = Draw_CachePicWad("ibar");
  pics.scorebar = Draw_CachePicWad("scorebar");
}

void Sbar_Init() {
  Cvar_Register(&scr_centerSbar);
  Cvar_Register(&cl_sbar);
  Cvar_Register(&cl_hudswap);
  Cmd_AddCommand("+showscores", ShowScores_f);
  Cmd_AddCommand("-showscores", ShowScores_f);
  Cmd_AddCommand("+showteamscores", ShowTeamScores_f);
  Cmd_AddCommand("-showteamscores", ShowTeamScores_f);
  Sbar_LoadPics();
}

void Sbar_Shutdown() {
  pics = sbar_pics_t{};
  sb_updates = 0;
  sb_showscores = sb_showteamscores = false;
  scoreboardlines = scoreboardteams = 0;
  // Starting from 0 means the first health value seen cannot count as a drop.
  last_health = 0;
  pain_until = 0;
}

// Restarts the count, so that the next numpages frames draw the bar.
void Sbar_Changed() { sb_updates = 0; }

// Puts players first by falling frags, then spectators. Rebuilds the list from the slots on each
// call and leaves it for the drawing code and the accessors.
void Sbar_SortFrags(bool include_spectators) {
  scoreboardlines = 0;
  for (int i = 0; i < MAX_CLIENTS; ++i)
    if (cl.players[i].name[0] && (include_spectators || !cl.players[i].spectator)) fragsort[scoreboardlines++] = i;
  // Bubble sort keeps equal entries in slot order.
  for (int i = 0; i < scoreboardlines; ++i)
    for (int j = 0; j < scoreboardlines - 1 - i; ++j) {
      const player_info_t& a = cl.players[fragsort[j]];
      const player_info_t& b = cl.players[fragsort[j + 1]];
      // Swaps only on a strict difference. Slots 2 and 5 with equal frags therefore keep their
      // order and don't trade places from frame to frame.
      const bool swap = (a.spectator && !b.spectator) || (a.spectator == b.spectator && a.frags < b.frags);
      if (swap) std::swap(fragsort[j], fragsort[j + 1]);
    }
}

void Sbar_SortTeams() {
  scoreboardteams = 0;
  // Leaves the list empty without teamplay, so callers that loop over it draw nothing.
  if (!Teamplay()) return;
  for (const player_info_t& p : cl.players) {
    if (!p.name[0] || p.spectator || !p.team[0]) continue;
    int k = 0;
    while (k < scoreboardteams && std::strcmp(teams[k].team, p.team) != 0) ++k;
    if (k == scoreboardteams) {
      // With the table full, a player of a further team is passed over, but the loop goes on
      // because later players may belong to teams already listed.
      if (scoreboardteams == MAX_TEAMS) continue;
      team_t& t = teams[scoreboardteams++];
      // The array is reused between sorts, so the old totals must be cleared before adding.
      t = team_t{};
      Str_Copy(t.team, p.team);
      // Starts at the highest ping shown, so that any lower one replaces it.
      t.plow = 999;
      t.phigh = 0;
    }
    team_t& t = teams[k];
    t.frags += p.frags;
    t.players += 1;
    t.plow = std::min(t.plow, p.ping);
    t.phigh = std::max(t.phigh, p.ping);
    t.ptotal += p.ping;
  }
  for (int i = 0; i < scoreboardteams; ++i) teamsort[i] = i;
  for (int i = 0; i < scoreboardteams; ++i)
    for (int j = 0; j < scoreboardteams - 1 - i; ++j)
      if (teams[teamsort[j]].frags < teams[teamsort[j + 1]].frags) std::swap(teamsort[j], teamsort[j + 1]);
}

int Sbar_SortedSlot(int i) { return i >= 0 && i < scoreboardlines ? fragsort[i] : -1; }
int Sbar_NumSorted() { return scoreboardlines; }
int Sbar_NumTeams() { return scoreboardteams; }
const char* Sbar_TeamName(int i) { return i >= 0 && i < scoreboardteams ? teams[teamsort[i]].team : ""; }
int Sbar_TeamFrags(int i) { return i >= 0 && i < scoreboardteams ? teams[teamsort[i]].frags : 0; }
bool Sbar_ShowingScores() { return sb_showscores; }

void Sbar_Draw() {
  sbar_xofs = scr_centerSbar.value != 0 ? Base() : 0;
  const bool side = Side();
  const int health = cl.stats[STAT_HEALTH];
  // Checked before the early returns, so a loss of health is noticed even in frames that don't
  // draw the bar.
  if (health < last_health) pain_until = cl_frametime.cltime + PAIN_FACE_SECONDS;
  last_health = health;

  if (sb_updates >= numpages && !side && !sb_wide) return;
  // The console covers the whole screen, so nothing of the bar would show.
  if (scr_con_current >= static_cast<float>(H())) return;
  if (!sb_drawmain && !sb_drawinventory) return;
  // Counted before drawing, so that a part that sets it to 0 has the last word.
  ++sb_updates;

  const bool spectator = cl.spectator;
  const bool tracking = cl.tracked_player >= 0;
  bool inventory_drawn = false;
  if (sb_drawinventory) {
    // A spectator who follows nobody has no inventory; the tiles further down fill its rows.
    if (!spectator || tracking) {
      Sbar_DrawInventory();
      inventory_drawn = true;
    }
    if (Deathmatch() && !(side && W() >= 512)) Sbar_DrawFrags();
  }

  if (sb_drawmain) {
    if (spectator)
      Sbar_DrawSpectator();
    else if (sb_showscores || health <= 0)
      Sbar_DrawScoreBar();
    else
      Sbar_DrawNormal();
  }

  // A dead player gets a scoreboard without pressing a key: the team board in teamplay, unless
  // +showscores asks for the player list.
  if (health <= 0 && !spectator) {
    if (!Teamplay() || sb_showscores)
      Sbar_DeathmatchOverlay(0);
    else
      Sbar_TeamOverlay(0);
    sb_updates = 0;
  } else if (sb_showscores) {
    Sbar_DeathmatchOverlay(0);
    sb_updates = 0;
  } else if (sb_showteamscores) {
    Sbar_TeamOverlay(0);
    sb_updates = 0;
  } else if (health <= 0) {
    sb_updates = 0;
  }

  const pic_t* tile = SCR_BackTile();
  // Fills the reserved rows beside the 320-pixel bar. On a centred bar at 640 pixels that is 0 to
  // 160 and 480 to 640.
  if (W() > 320 && !side) {
    if (scr_centerSbar.value != 0) Draw_Tiles(0, H() - sb_lines, sbar_xofs, sb_lines, tile);
    Draw_Tiles(sbar_xofs + 320, H() - sb_lines, W() - sbar_xofs - 320, sb_lines, tile);
  }
  if (!inventory_drawn && sb_lines > 24) Draw_Tiles(sbar_xofs, H() - sb_lines, 320, sb_lines - 24, tile);

  // A centred bar would lie under these lists, so they are drawn only with the bar at the left.
  if (sb_drawmain && Deathmatch() && scr_centerSbar.value == 0) Sbar_MiniDeathmatchOverlay();
}

void Sbar_IntermissionOverlay() {
  const int base = Base();
  if (Deathmatch()) {
    if (Teamplay() && !sb_showscores)
      Sbar_TeamOverlay(0);
    else
      Sbar_DeathmatchOverlay(0);
    return;
  }
  Draw_Pic(base + 64, 24, Draw_CachePicFile("gfx/complete.lmp"));
  // The team board takes the place of the level's figures in a cooperative game with more than one
  // client, while either score key is held. It starts at 48 to leave the "complete" picture
  // visible.
  if ((sb_showscores || sb_showteamscores) && NumClients() > 1 && std::atoi(Info_Get(cl.serverinfo, "coop")) != 0) {
    Sbar_TeamOverlay(48);
    return;
  }
  Draw_Pic(base, 56, Draw_CachePicFile("gfx/inter.lmp"));
  // Both branches use the time stored at completion, so the figure doesn't run on during
  // intermission.
  const double t = cl.servertime_works ? cl.completed_servertime : cl.completed_time - cl.players[OwnSlot()].entertime;
  const int seconds = std::max(0, static_cast<int>(t));
  DrawNumAt(base + 160, 64, seconds / 60, 3, false);
  Draw_Pic(base + 234, 64, pics.colon);
  // Tens and ones of the seconds are drawn as separate pictures so that a leading zero shows: 125
  // seconds gives 2, then 0 and 5.
  Draw_Pic(base + 246, 64, pics.nums[0][seconds % 60 / 10]);
  Draw_Pic(base + 266, 64, pics.nums[0][seconds % 60 % 10]);
  DrawNumAt(base + 160, 104, cl.stats[STAT_SECRETS], 3, false);
  Draw_Pic(base + 232, 104, pics.slash);
  DrawNumAt(base + 240, 104, cl.stats[STAT_TOTALSECRETS], 3, false);
  DrawNumAt(base + 160, 144, cl.stats[STAT_MONSTERS], 3, false);
  Draw_Pic(base + 232, 144, pics.slash);
  DrawNumAt(base + 240, 144, cl.stats[STAT_TOTALMONSTERS], 3, false);
}

void Sbar_FinaleOverlay() {
  const pic_t* pic = Draw_CachePicFile("gfx/finale.lmp");
  if (pic) Draw_Pic((W() - pic->width) / 2, 16, pic);
}
