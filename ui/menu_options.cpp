// The options pages: the options list with its sliders and switches, the
// key configuration that captures the next key for a command, and the
// performance settings.
#include <algorithm>
#include <cstring>

#include "core/cmd.h"
#include "render/vid.h"
#include "ui/console.h"
#include "ui/keys.h"
#include "ui/menu_local.h"

namespace menu {

namespace {

// ------------------------------------------------------------ options

constexpr int OPTIONS_ROWS = 15;
// The rows that can be absent, see Options_RowExists. OptionsMoveTo relies on their being at the
// end of the list.
constexpr int ROW_VIDEO = 13, ROW_MOUSE = 14;

// Indexed by row, in the same order as the cases in ChangeOption and Options_Key. Padded to 22
// characters so that the labels end in one column, before the cursor at x 200.
constexpr const char* OPTION_LABELS[OPTIONS_ROWS] = {
    "    Customize controls", "         Go to console", "     Reset to defaults", "           Screen size",
    "                 Gamma", "              Contrast", "           Mouse Speed", "       CD Music Volume",
    "          Sound Volume", "          Invert Mouse", "    Use old status bar", "      HUD on left side",
    "          FPS settings", "           Video Modes", "             Use Mouse",
};

int options_cursor;

// A value stepped by d and kept within [low, high].
void Step(const char* name, float step, float low, float high) {
  // A value already outside the range, set from the console for instance, is pulled to the nearest
  // limit by the first step.
  SetVar(name, std::clamp(VarValue(name) + step, low, high));
}

// Any non-zero value counts as on, so a variable at 2 goes to 0 and then to 1; the 2 is not
// restored.
void Toggle(const char* name) { SetVar(name, VarValue(name) != 0 ? 0.0f : 1.0f); }

// d is 1 for right and ENTER, -1 for left. The switches ignore it and flip either way; rows that
// only open or run something make just the sound.
void ChangeOption(int d) {
  ChangeSound();
  switch (options_cursor) {
    case 3: Step("viewsize", 10.0f * d, 30, 120); break;
    // The step is negated because a lower gamma is drawn further right on the slider, so the right
    // arrow still moves the knob to the right.
    case 4: Step("gamma", -0.05f * d, 0.5f, 1); break;
    case 5: Step("contrast", 0.1f * d, 1, 2); break;
    case 6: Step("sensitivity", 0.5f * d, 3, 15); break;
    // A whole step within 0 to 1 makes this an on/off choice: right gives 1, left gives 0.
    case 7: Step("bgmvolume", 1.0f * d, 0, 1); break;
    case 8: Step("s_volume", 0.1f * d, 0, 1); break;
    // Only the sign carries the inversion, so the size of m_pitch, and with it the vertical speed,
    // is kept.
    case 9: SetVar("m_pitch", -VarValue("m_pitch")); break;
    case 10: Toggle("cl_sbar"); break;
    case 11: Toggle("cl_hudswap"); break;
    case ROW_MOUSE: Toggle("_windowed_mouse"); break;
    default: break;
  }
}

// Moves to row `to`, or past rows that do not exist: upwards (and for a
// jump to the end) to the nearest existing row above, otherwise to the next
// existing row below, wrapping to the top.
void OptionsMoveTo(int to, bool upwards) {
  // With rows 13 and 14 absent, UP from row 0 wraps to 14 and falls back to 12, while DOWN from 12
  // passes 13 and 14 and wraps to 0. The loop ends because rows 0 to 12 always exist, which is
  // also why the upward step needs no wrap.
  to = Wrap(to, OPTIONS_ROWS);
  while (!Options_RowExists(to)) to = upwards ? to - 1 : Wrap(to + 1, OPTIONS_ROWS);
  options_cursor = to;
}

// ------------------------------------------------------------ keys

struct bind_row_t {
  // Text given to the key and also the prefix by which existing bindings are recognised, see
  // BindsTo.
  const char* command;
  const char* description;
};
constexpr bind_row_t BIND_ROWS[] = {
    {"+attack", "attack"},        {"+use", "use"},
    {"+jump", "jump"},            {"+forward", "move forward"},
    {"+back", "move back"},       {"+moveleft", "move left"},
    {"+moveright", "move right"}, {"+moveup", "swim up"},
    {"+movedown", "swim down"},   {"impulse 12", "previous weapon"},
    {"impulse 10", "next weapon"}, {"+speed", "run"},
    {"+left", "turn left"},       {"+right", "turn right"},
    {"+lookup", "look up"},       {"+lookdown", "look down"},
    {"centerview", "center view"},
};
constexpr int NUM_BIND_ROWS = static_cast<int>(std::size(BIND_ROWS));
// The backquote character. Like ESCAPE, it ends the wait for a key without being bound.
constexpr int GRAVE_KEY = 96;

int keys_cursor;
// True from ENTER on a row until the next key arrives; Keys_Key then takes that key as the answer,
// not as a menu command.
bool bind_grab;

bool BindsTo(int key, const char* command) {
  const char* binding = Key_Binding(key);
  // Compares only the length of the command, so a binding with more text after it, such as
  // "+attack;wait", counts too. A key without a binding never matches.
  return binding && std::strncmp(binding, command, std::strlen(command)) == 0;
}

// The first two keys (in key-number order) bound to the command; -1 for none.
void FindKeysForCommand(const char* command, int keys[2]) {
  // Filled from the front, so a negative keys[0] means no key at all and a negative keys[1] means
  // at most one.
  keys[0] = keys[1] = -1;
  int found = 0;
  for (int k = 0; k < 256 && found < 2; ++k)
    if (BindsTo(k, command)) keys[found++] = k;
}

// Covers every matching key, including a third or later one that the page doesn't show.
void UnbindCommand(const char* command) {
  for (int k = 0; k < 256; ++k)
    if (BindsTo(k, command)) Key_SetBinding(k, "");
}

// ------------------------------------------------------------ performance settings

constexpr int FPS_ROWS = 15;
// Indexed by row; the order must match the cases in FpsActivate and the heights in Fps_Draw. The
// last two rows are actions and have no value beside them.
constexpr const char* FPS_LABELS[FPS_ROWS] = {
    "            Explosions", "         Muzzleflashes", "            Gib filter", "    Dead bodies filter",
    "          Rocket model", "          Rocket trail", "          Rocket light", "         Damage filter",
    "        Pickup flashes", "         Powerup glow", "         Draw torches", "             Fast sky",
    "          Fast lights", "             Fast mode", "          High quality",
};

// Also tells FpsActivate which of the two presets to apply.
int fps_cursor;

// 2 "own off", other non-zero "on", 0 "off".
const char* OwnOffText(float value) { return value == 2 ? "own off" : value != 0 ? "on" : "off"; }

struct preset_t {
  const char* name;
  // Values written by the "Fast mode" row and the "High quality" row.
  float fast, high;
};
// Variables not listed here, such as r_rocketTrail and cl_bonusflash, keep their value when a
// preset is applied.
constexpr preset_t PRESETS[] = {
    {"cl_explosion", 3, 0},   {"cl_muzzleflash", 2, 1}, {"cl_gibFilter", 1, 0},  {"cl_deadbodyFilter", 1, 0},
    {"r_rocketLight", 0, 1},  {"r_powerupGlow", 0, 2},  {"r_drawflame", 0, 1},   {"r_fastsky", 1, 0},
    {"gl_flashblend", 1, 0},
};

// Changes the row under the cursor, forward only: a setting with several values is cycled until it
// wraps, as the page has no step back.
void FpsActivate() {
  SelectSound();
  switch (fps_cursor) {
    // Four values, matching the EXPLOSIONS names in Fps_Draw: 0, 1, 2, 3 and back to 0.
    case 0: SetVar("cl_explosion", static_cast<float>(Wrap(static_cast<int>(VarValue("cl_explosion")) + 1, 4))); break;
    case 1: {
      const float v = VarValue("cl_muzzleflash");  // 1 -> 0 -> 2 -> 1
      SetVar("cl_muzzleflash", v == 2 ? 1.0f : v != 0 ? 0.0f : 2.0f);
      break;
    }
    case 2: Toggle("cl_gibFilter"); break;
    case 3: Toggle("cl_deadbodyFilter"); break;
    case 4: Toggle("cl_r2g"); break;
    case 5: SetVar("r_rocketTrail", static_cast<float>(Wrap(static_cast<int>(VarValue("r_rocketTrail")) + 1, 3))); break;
    case 6: Toggle("r_rocketLight"); break;
    case 7: Toggle("v_damagecshift"); break;
    case 8: Toggle("cl_bonusflash"); break;
    case 9: SetVar("r_powerupGlow", static_cast<float>(Wrap(static_cast<int>(VarValue("r_powerupGlow")) + 1, 3))); break;
    case 10: Toggle("r_drawflame"); break;
    case 11: Toggle("r_fastsky"); break;
    case 12: Toggle("gl_flashblend"); break;
    case 13:
    case 14:
      // Row 13 takes the fast column and row 14 the high one: r_powerupGlow becomes 0 or 2.
      for (const preset_t& p : PRESETS) SetVar(p.name, fps_cursor == 13 ? p.fast : p.high);
      break;
    default: break;
  }
}

}  // namespace

void ResetOptionsState() { options_cursor = keys_cursor = fps_cursor = 0, bind_grab = false; }

// Worked out on each call, since the window mode can differ from one call to the next. Drawing and
// cursor movement both ask here, so a hidden row can't be reached with the list keys.
bool Options_RowExists(int row) {
  if (row == ROW_VIDEO) return menu_video.draw != nullptr;
  // The context test comes first, so modestate is looked at only when a video context exists.
  if (row == ROW_MOUSE) return VID_HasContext() && modestate == MS_WINDOWED;
  return row >= 0 && row < OPTIONS_ROWS;
}

void Options_Draw() {
  DrawTitle("gfx/p_option.lmp");
  for (int row = 0; row < OPTIONS_ROWS; ++row)
    if (Options_RowExists(row)) Print(16, 32 + 8 * row, OPTION_LABELS[row]);
  const int x = 220;
  // The sliders take a position from 0 to 1, so each value is mapped from the limits in
  // ChangeOption: a viewsize of 75 gives (75 - 30) / 90 = 0.5. Changing a limit there means
  // changing the formula here.
  DrawSlider(x, 56, (VarValue("viewsize") - 30) / 90);
  // Runs backwards: gamma 1 is the left end and 0.5 the right end.
  DrawSlider(x, 64, (1 - VarValue("gamma")) * 2);
  DrawSlider(x, 72, VarValue("contrast") - 1);
  DrawSlider(x, 80, (VarValue("sensitivity") - 3) / 12);
  DrawSlider(x, 88, VarValue("bgmvolume"));
  DrawSlider(x, 96, VarValue("s_volume"));
  DrawCheckbox(x, 104, VarValue("m_pitch") < 0);
  DrawCheckbox(x, 112, VarValue("cl_sbar") != 0);
  DrawCheckbox(x, 120, VarValue("cl_hudswap") != 0);
  // Follows its label: without the row, the checkbox would stand alone at y 144.
  if (Options_RowExists(ROW_MOUSE)) DrawCheckbox(x, 32 + 8 * ROW_MOUSE, VarValue("_windowed_mouse") != 0);
  DrawCursor(200, 32 + options_cursor * 8);
}

void Options_Key(int key) {
  switch (key) {
    case K_ESCAPE: M_LeaveMenu(m_main); break;
    case K_ENTER:
      switch (options_cursor) {
        case 0: M_EnterMenu(m_keys); break;
        case 1:
          // Closing comes first because it hands the keys to the game; the console is then toggled
          // from that state.
          CloseAll();
          Con_ToggleConsole_f();
          break;
        case 2:
          SelectSound();
          Cbuf_AddText("exec default.cfg\n");
          break;
        case 12: M_EnterMenu(m_fps); break;
        case ROW_VIDEO: M_EnterMenu(m_video); break;
        // On the rows with a value, ENTER acts like the right arrow.
        default: ChangeOption(1); break;
      }
      break;
    case K_UPARROW: MoveSound(); OptionsMoveTo(options_cursor - 1, true); break;
    case K_DOWNARROW: MoveSound(); OptionsMoveTo(options_cursor + 1, false); break;
    case K_PGUP:
    case K_HOME: MoveSound(); OptionsMoveTo(0, false); break;
    case K_PGDN:
    // Searches upwards, so END stops at the last row that exists instead of wrapping to the top.
    case K_END: MoveSound(); OptionsMoveTo(OPTIONS_ROWS - 1, true); break;
    case K_LEFTARROW: ChangeOption(-1); break;
    case K_RIGHTARROW: ChangeOption(1); break;
    default: break;
  }
}

bool Keys_Waiting() { return bind_grab; }

void Keys_Draw() {
  DrawTitle("gfx/ttl_cstm.lmp");
  if (bind_grab)
    Print(12, 32, "Press a key or button for this action");
  else
    Print(18, 32, "Enter to change, del to clear");
  for (int i = 0; i < NUM_BIND_ROWS; ++i) {
    const int y = 48 + 8 * i;
    Print(16, y, BIND_ROWS[i].description);
    int keys[2];
    // The keys are looked up on every draw, so a new or cleared binding shows without any refresh
    // step.
    FindKeysForCommand(BIND_ROWS[i].command, keys);
    if (keys[0] < 0) {
      Print(156, y, "???");
      continue;
    }
    const char* first = Key_KeynumToString(keys[0]);
    Print(156, y, first);
    if (keys[1] >= 0) {
      // Characters are 8 wide, so the second key follows the length of the first: "MOUSE1" ends at
      // 156 + 48 = 204, "or" goes to 212 and the second name to 236.
      const int x = 156 + 8 * static_cast<int>(std::strlen(first));
      Print(x + 8, y, "or");
      Print(x + 32, y, Key_KeynumToString(keys[1]));
    }
  }
  if (bind_grab)
    DrawCharacter(142, 48 + keys_cursor * 8, '=');
  else
    DrawCursor(142, 48 + keys_cursor * 8);
}

void Keys_Key(int key) {
  // bind_grab stores no command. The pending bind relies on the cursor staying put, which holds
  // because every key is taken by the branch below until the wait is over.
  const char* command = BIND_ROWS[keys_cursor].command;
  if (bind_grab) {
    MoveSound();
    // Other keys are bound as they come, including ENTER and the arrows, which is why this runs
    // before the list and menu keys are handled.
    if (key != K_ESCAPE && key != GRAVE_KEY) Key_SetBinding(key, command);
    bind_grab = false;
    return;
  }
  // LEFTARROW and RIGHTARROW move like UP and DOWN here.
  const int list_key = key == K_LEFTARROW ? K_UPARROW : key == K_RIGHTARROW ? K_DOWNARROW : key;
  // ListKey has already moved the cursor and made the sound when it returns true.
  if (ListKey(list_key, &keys_cursor, NUM_BIND_ROWS, true)) return;
  switch (key) {
    case K_ESCAPE: M_LeaveMenu(m_options); break;
    case K_ENTER: {
      SelectSound();
      int keys[2];
      FindKeysForCommand(command, keys);
      // The page shows two keys for a command. With two already bound, all are cleared so that the
      // new one starts afresh; with one or none, the new key is added.
      if (keys[1] >= 0) UnbindCommand(command);
      bind_grab = true;
      break;
    }
    case K_DEL:
      SelectSound();
      UnbindCommand(command);
      break;
    default: break;
  }
}

void Fps_Draw() {
  DrawTitle("gfx/ttl_cstm.lmp");
  for (int row = 0; row < FPS_ROWS; ++row) {
    // The two presets, rows 13 and 14, are drawn in the normal colour to set them apart from the
    // settings.
    if (row < 13)
      Print(16, 32 + 8 * row, FPS_LABELS[row]);
    else
      PrintWhite(16, 32 + 8 * row, FPS_LABELS[row]);
  }
  static constexpr const char* EXPLOSIONS[] = {"normal", "type 1", "type 2", "type 3"};
  const int x = 220;
  // The variable can hold any number, so it is clamped to the four names before it is used as an
  // index.
  Print(x, 32, EXPLOSIONS[std::clamp(static_cast<int>(VarValue("cl_explosion")), 0, 3)]);
  Print(x, 40, OwnOffText(VarValue("cl_muzzleflash")));
  DrawCheckbox(x, 48, VarValue("cl_gibFilter") != 0);
  DrawCheckbox(x, 56, VarValue("cl_deadbodyFilter") != 0);
  Print(x, 64, VarValue("cl_r2g") != 0 ? "grenade" : "normal");
  const float trail = VarValue("r_rocketTrail");
  // Tests for 2 before non-zero: 0 is "off", 2 is "grenade" and anything else reads "normal".
  Print(x, 72, trail == 2 ? "grenade" : trail != 0 ? "normal" : "off");
  DrawCheckbox(x, 80, VarValue("r_rocketLight") != 0);
  // Reversed on purpose of the label: the box is ticked when the variable is 0, so ticking "Damage
  // filter" turns v_damagecshift off.
  DrawCheckbox(x, 88, VarValue("v_damagecshift") == 0);
  DrawCheckbox(x, 96, VarValue("cl_bonusflash") != 0);
  Print(x, 104, OwnOffText(VarValue("r_powerupGlow")));
  DrawCheckbox(x, 112, VarValue("r_drawflame") != 0);
  DrawCheckbox(x, 120, VarValue("r_fastsky") != 0);
  DrawCheckbox(x, 128, VarValue("gl_flashblend") != 0);
  DrawCursor(200, 32 + fps_cursor * 8);
}

void Fps_Key(int key) {
  // Movement keys end here; the left arrow is not among them and does nothing on this page.
  if (ListKey(key, &fps_cursor, FPS_ROWS, true)) return;
  switch (key) {
    case K_ESCAPE: M_LeaveMenu(m_options); break;
    case K_ENTER:
    case K_RIGHTARROW: FpsActivate(); break;
    default: break;
  }
}

int OptionsPageCursor(m_state_t state) {
  switch (state) {
    case m_options: return options_cursor;
    case m_keys: return keys_cursor;
    case m_fps: return fps_cursor;
    // Tells the caller that the state isn't one of these three pages; 0 would be a real row.
    default: return -1;
  }
}

}  // namespace menu
