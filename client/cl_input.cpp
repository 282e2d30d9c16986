// Movement commands: the +/- button commands and impulse, keyboard turning,
// one command per physics frame into the history of 64 frames, sent in a
// move message that repeats the two before it, with the loss byte, the
// checksum byte keyed by the outgoing sequence and the delta request; the
// packet-rate limit that may withhold a command (never one that carries or
// backs up an impulse); the older protocol's move message on xn
// connections.
#include "client/cl_input.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "client/cl_ents.h"
#include "client/cl_pred.h"
#include "core/cmd.h"
#include "core/common.h"
#include "net/protocol.h"

kbutton_t in_up, in_down, in_left, in_right, in_forward, in_back, in_lookup, in_lookdown, in_moveleft, in_moveright,
    in_speed, in_strafe, in_attack, in_use, in_jump, in_button3, in_button4, in_button5, in_button6, in_button7,
    in_klook, in_mlook;
int in_impulse = 0;
client_input_t cl_input;
cl_input_state_t cl_in;

cvar_t cl_upspeed{"cl_upspeed", "400"};
cvar_t cl_forwardspeed{"cl_forwardspeed", "400", CVAR_ARCHIVE};
cvar_t cl_backspeed{"cl_backspeed", "400", CVAR_ARCHIVE};
cvar_t cl_sidespeed{"cl_sidespeed", "400", CVAR_ARCHIVE};
cvar_t cl_run{"cl_run", "0", CVAR_ARCHIVE};
cvar_t cl_movespeedkey{"cl_movespeedkey", "2.0", CVAR_ARCHIVE};
cvar_t cl_yawspeed{"cl_yawspeed", "140"};
cvar_t cl_pitchspeed{"cl_pitchspeed", "150"};
cvar_t cl_anglespeedkey{"cl_anglespeedkey", "1.5"};
cvar_t lookspring{"lookspring", "0", CVAR_ARCHIVE};
cvar_t lookstrafe{"lookstrafe", "0", CVAR_ARCHIVE};
cvar_t sensitivity{"sensitivity", "12", CVAR_ARCHIVE};
cvar_t freelook{"freelook", "1", CVAR_ARCHIVE};
cvar_t m_pitch{"m_pitch", "0.022", CVAR_ARCHIVE};
cvar_t m_yaw{"m_yaw", "0.022"};
cvar_t m_forward{"m_forward", "1"};
cvar_t m_side{"m_side", "0.8"};
cvar_t cl_nodelta{"cl_nodelta", "0"};
cvar_t cl_c2sImpulseBackup{"cl_c2sImpulseBackup", "3"};
cvar_t cl_c2spps{"cl_c2spps", "0"};
cvar_t cl_smartjump{"cl_smartjump", "1"};
cvar_t cl_broken_ankle_sucks{"cl_broken_ankle_sucks", "0"};

namespace {

constexpr int MOVE_LIMIT = 508;             // largest move value sent
constexpr int MSEC_LONG = 250;              // longer commands are sent as MSEC_LONG_SENT
constexpr int MSEC_LONG_SENT = 100;
constexpr float ANKLE_FALL_SPEED = -620;
constexpr int ANKLE_COMMANDS = 4;
constexpr int PM_TYPE_FLY = 4;

// --- buttons ---

void KeyDown(kbutton_t* b) {
  const char* arg = Cmd_Argv(1);
  int k = *arg ? std::atoi(arg) : -1;
  if (k == b->down[0] || k == b->down[1]) return;  // key repeat
  if (!b->down[0]) {
    b->down[0] = k;
  } else if (!b->down[1]) {
    b->down[1] = k;
  } else {
    Com_Print("Three keys down for a button!\n");
    return;
  }
  if (b->state & 1) return;
  b->state |= 1 + 2;
}

void KeyUp(kbutton_t* b) {
  const char* arg = Cmd_Argv(1);
  if (!*arg) {
    // Typed at the console: releases the button whatever key holds it.
    b->down[0] = b->down[1] = 0;
    b->state &= ~1;
    b->state |= 4;
    return;
  }
  int k = std::atoi(arg);
  if (b->down[0] == k) b->down[0] = 0;
  else if (b->down[1] == k) b->down[1] = 0;
  else return;
  if (b->down[0] || b->down[1]) return;
  if (!(b->state & 1)) return;
  b->state &= ~1;
  b->state |= 4;
}

bool Held(const kbutton_t& b) { return (b.state & 1) != 0; }

// The plain +/- pairs: one table, one pair of handlers per entry.
struct button_command_t {
  const char* down;
  const char* up;
  kbutton_t* button;
};

#define BUTTON_PAIR(name, button)                                 \
  {"+" name, "-" name, &button}
const button_command_t PLAIN_BUTTONS[] = {
    BUTTON_PAIR("moveup", in_up),       BUTTON_PAIR("movedown", in_down),   BUTTON_PAIR("left", in_left),
    BUTTON_PAIR("right", in_right),     BUTTON_PAIR("forward", in_forward), BUTTON_PAIR("back", in_back),
    BUTTON_PAIR("lookup", in_lookup),   BUTTON_PAIR("lookdown", in_lookdown), BUTTON_PAIR("strafe", in_strafe),
    BUTTON_PAIR("moveleft", in_moveleft), BUTTON_PAIR("moveright", in_moveright), BUTTON_PAIR("speed", in_speed),
    BUTTON_PAIR("attack", in_attack),   BUTTON_PAIR("use", in_use),
};
const button_command_t EXTRA_BUTTONS[] = {
    BUTTON_PAIR("attack2", in_button3), BUTTON_PAIR("button3", in_button3), BUTTON_PAIR("button4", in_button4),
    BUTTON_PAIR("button5", in_button5), BUTTON_PAIR("button6", in_button6), BUTTON_PAIR("button7", in_button7),
};
#undef BUTTON_PAIR

// Each command finds its button by its own name (Cmd_Argv(0)), in any
// case, as the command itself was found.
kbutton_t* ButtonOf(const char* command) {
  if (!*command) return nullptr;
  for (const button_command_t& c : PLAIN_BUTTONS)
    if (!Str_CompareNoCase(command + 1, c.down + 1)) return c.button;
  for (const button_command_t& c : EXTRA_BUTTONS)
    if (!Str_CompareNoCase(command + 1, c.down + 1)) return c.button;
  return nullptr;
}

void ButtonDown_f() {
  if (kbutton_t* b = ButtonOf(Cmd_Argv(0))) KeyDown(b);
}
void ButtonUp_f() {
  if (kbutton_t* b = ButtonOf(Cmd_Argv(0))) KeyUp(b);
}

void KLookDown_f() { KeyDown(&in_klook); }
void KLookUp_f() { KeyUp(&in_klook); }
void MLookDown_f() { KeyDown(&in_mlook); }
void MLookUp_f() {
  KeyUp(&in_mlook);
  if (freelook.value == 0 && !Held(in_mlook) && lookspring.value != 0 && cl_input.start_pitch_drift)
    cl_input.start_pitch_drift();
}

// --- smart jump ---

// Whether +jump should press in_up (swim or fly up) instead of in_jump.
bool JumpMeansUp() {
  if (cls.state != ca_active || cl_smartjump.value == 0) return false;
  const bool spectator_rule = cl.spectator;
  if (cl.stats[STAT_HEALTH] <= 0 || cls.demoplayback) {
    if (!spectator_rule) return false;
  }
  if (spectator_rule) return CL_CamLockedTarget() < 0;  // locked: jump picks the next player
  if (cl_pred.waterlevel >= 2 && !(cl.fortress && Held(in_forward))) return true;
  const player_state_t& ps = cl.frames[cl.parsecount & UPDATE_MASK].playerstate[cl.playernum];
  return ps.pm_type == PM_TYPE_FLY;
}

void JumpDown() { KeyDown(JumpMeansUp() ? &in_up : &in_jump); }

void JumpUp() {
  if (cl_smartjump.value != 0) KeyUp(&in_up);
  KeyUp(&in_jump);
}

void JumpDown_f() { JumpDown(); }
void JumpUp_f() { JumpUp(); }

void FrjDown_f() {
  JumpDown();
  if (cls.state == ca_active && !cl.allow_frj) {
    Com_Print("frj not allowed on this server\n");
    return;
  }
  cl_in.frj = true;
  in_impulse = 7;
  KeyDown(&in_attack);
}

void FrjUp_f() {
  cl_in.frj = false;
  KeyUp(&in_attack);
  JumpUp();
}

// --- impulse ---

bool WeaponUsable(int n) {
  const int items = cl.stats[STAT_ITEMS];
  switch (n) {
    case 1: return (items & 4096) != 0;
    case 2: return (items & 1) && cl.stats[STAT_SHELLS] > 0;
    case 3: return (items & 2) && cl.stats[STAT_SHELLS] > 1;
    case 4: return (items & 4) && cl.stats[STAT_NAILS] > 0;
    case 5: return (items & 8) && cl.stats[STAT_NAILS] > 1;
    case 6: return (items & 16) && cl.stats[STAT_ROCKETS] > 0;
    case 7: return (items & 32) && cl.stats[STAT_ROCKETS] > 0;
    case 8: return (items & 64) && cl.stats[STAT_CELLS] > 0;
    default: return false;
  }
}

void Impulse_f() {
  const int argc = Cmd_Argc();
  if (argc < 2) return;
  in_impulse = std::atoi(Cmd_Argv(1));
  if (argc == 2) return;
  // From the last to the first, so the first usable one listed wins.
  int best = 0;
  for (int i = argc - 1; i >= 1; --i) {
    int n = std::atoi(Cmd_Argv(i));
    if (WeaponUsable(n)) best = n;
  }
  if (best) in_impulse = best;
}

// --- building the command ---

void StopPitchDrift() {
  if (cl_input.stop_pitch_drift) cl_input.stop_pitch_drift();
}

// A float step stored in a 16-bit move field, truncated toward zero (and
// kept within the field, whatever the speed variables say).
int16_t ToMove(double v) {
  if (v > 32767) return 32767;
  if (v < -32768) return -32768;
  return static_cast<int16_t>(v);
}

double RoundHalfAway(double v) { return v < 0 ? std::ceil(v - 0.5) : std::floor(v + 0.5); }

int16_t QuantiseMove(int v) {
  v &= ~3;  // two's complement: negative values round down
  if (v > MOVE_LIMIT) v = MOVE_LIMIT;
  if (v < -MOVE_LIMIT) v = -MOVE_LIMIT;
  return static_cast<int16_t>(v);
}

float QuantiseAngle(float a) {
  double steps = std::fmod(RoundHalfAway(a * 65536.0 / 360.0), 65536.0);
  if (steps < 0) steps += 65536;
  return static_cast<float>(steps * (360.0 / 65536.0));
}

// BaseMove, the mouse, FinishMove and the spectator step: the command of
// this physics frame.
void BuildCmd(usercmd_t* cmd) {
  CL_BaseMove(cmd);
  if (cl_input.in_move) cl_input.in_move(cmd);
  CL_FinishMove(cmd);
  if (cl_input.cam_finish_move) cl_input.cam_finish_move(cmd);
}

void SendXnMove() {
  usercmd_t& cmd = cl_in.scratch;
  BuildCmd(&cmd);
  uint8_t data[MOVE_BUFFER_SIZE];
  sizebuf_t sb;
  SZ_Init(&sb, data, sizeof data);
  MSG_WriteByte(&sb, clc_move);
  MSG_WriteFloat(&sb, static_cast<float>(cl_frametime.cltime));
  for (int i = 0; i < 3; ++i) MSG_WriteByte(&sb, static_cast<int>(RoundHalfAway(cmd.angles[i] * 256.0 / 360.0)) & 255);
  MSG_WriteShort(&sb, cmd.forwardmove);
  MSG_WriteShort(&sb, cmd.sidemove);
  MSG_WriteShort(&sb, cmd.upmove);
  MSG_WriteByte(&sb, cmd.buttons);
  MSG_WriteByte(&sb, cmd.impulse);
  Netchan_Transmit(&cls.netchan, sb.cursize, sb.data);
}

// Whether this message carries an impulse cl_c2sImpulseBackup protects.
bool ProtectsImpulse(const usercmd_t cmds[3]) {
  const float backup = cl_c2sImpulseBackup.value;
  return (backup >= 2 && cmds[0].impulse) || (backup >= 3 && cmds[1].impulse) || (backup >= 1 && cmds[2].impulse);
}

// The packet-rate limit: true when this command is to be withheld.
bool Withhold(bool protect) {
  if (cl_c2spps.value == 0) {
    cl_in.pps_accumulator = 0;
    return false;
  }
  cl_in.pps_accumulator += static_cast<float>(cl_frametime.physframetime);
  if (cl_in.pps_accumulator <= 0 && cl_in.dropped_in_a_row < 2 && !protect) return true;
  float rate = cl_c2spps.value;
  if (rate < 10) rate = 10;
  if (rate > 72) rate = 72;
  cl_in.pps_accumulator -= 1 / rate;
  if (cl_in.pps_accumulator < -0.1f) cl_in.pps_accumulator = -0.1f;
  if (cl_in.pps_accumulator > 0.1f) cl_in.pps_accumulator = 0.1f;
  return false;
}

}  // namespace

void CL_ResetInput() {
  for (kbutton_t* b : {&in_up, &in_down, &in_left, &in_right, &in_forward, &in_back, &in_lookup, &in_lookdown,
                       &in_moveleft, &in_moveright, &in_speed, &in_strafe, &in_attack, &in_use, &in_jump, &in_button3,
                       &in_button4, &in_button5, &in_button6, &in_button7, &in_klook, &in_mlook})
    *b = kbutton_t{};
  in_impulse = 0;
  cl_in = cl_input_state_t{};
  for (int& l : cl_in.latency) l = -1;
}

void CL_InitInput() {
  CL_ResetInput();
  for (const button_command_t& c : PLAIN_BUTTONS) {
    Cmd_AddCommand(c.down, ButtonDown_f);
    Cmd_AddCommand(c.up, ButtonUp_f);
  }
  Cmd_AddCommand("+jump", JumpDown_f);
  Cmd_AddCommand("-jump", JumpUp_f);
  for (const button_command_t& c : EXTRA_BUTTONS) {
    Cmd_AddCommand(c.down, ButtonDown_f);
    Cmd_AddCommand(c.up, ButtonUp_f);
  }
  Cmd_AddCommand("impulse", Impulse_f);
  Cmd_AddCommand("weapon", Impulse_f);
  Cmd_AddCommand("+klook", KLookDown_f);
  Cmd_AddCommand("-klook", KLookUp_f);
  Cmd_AddCommand("+mlook", MLookDown_f);
  Cmd_AddCommand("-mlook", MLookUp_f);
  Cmd_AddCommand("+frj", FrjDown_f);
  Cmd_AddCommand("-frj", FrjUp_f);

  for (cvar_t* v : {&cl_upspeed, &cl_forwardspeed, &cl_backspeed, &cl_sidespeed, &cl_run, &cl_movespeedkey,
                    &cl_yawspeed, &cl_pitchspeed, &cl_anglespeedkey, &lookspring, &lookstrafe, &sensitivity, &freelook,
                    &m_pitch, &m_yaw, &m_forward, &m_side, &cl_nodelta, &cl_c2sImpulseBackup, &cl_c2spps,
                    &cl_smartjump, &cl_broken_ankle_sucks})
    Cvar_Register(v);
  // The prediction's and the entities' variables follow the input's.
  CL_InitPrediction();
  CL_InitEnts();
}

// d = held now, i = went down, u = went up since the last read:
//
//   i u d | movement  turning
//   y y y |   0.75     0.75     pressed, released, pressed again
//   y y n |   0.25     0.25     pressed and released
//   y n y |   1.0      0.5      pressed and still held
//   y n n |   0        0
//   n y - |   0        0        released
//   n n y |   1.0      1.0      held all frame
//   n n n |   0        0
float CL_KeyState(kbutton_t* key, bool for_turning) {
  const bool d = key->state & 1, i = key->state & 2, u = key->state & 4;
  float val = 0;
  if (i && u) val = d ? 0.75f : 0.25f;
  else if (i) val = d ? (for_turning ? 0.5f : 1.0f) : 0;
  else if (!u && d) val = 1.0f;
  key->state &= 1;
  return val;
}

void CL_AdjustAngles() {
  const double t = cl_frametime.frametime;
  const bool speed_held = Held(in_speed);
  const double speed = speed_held ? t * cl_anglespeedkey.value : t;

  if (!Held(in_strafe)) {
    double step;
    if (cl.allow_frj) {
      step = speed * cl_yawspeed.value;
    } else {
      // Without frj the turning rate is capped, so a bound key cannot spin.
      double rate = cl_yawspeed.value * (speed_held ? cl_anglespeedkey.value : 1.0);
      if (rate > 1000) rate = 1000;
      if (rate < -1000) rate = -1000;
      step = t * rate;
    }
    double yaw = cl.viewangles[YAW];
    yaw -= step * CL_KeyState(&in_right, true);
    yaw += step * CL_KeyState(&in_left, true);
    cl.viewangles[YAW] = anglemod(static_cast<float>(yaw));
  }
  if (Held(in_klook)) {
    StopPitchDrift();
    cl.viewangles[PITCH] -= static_cast<float>(speed * cl_pitchspeed.value * CL_KeyState(&in_forward, true));
    cl.viewangles[PITCH] += static_cast<float>(speed * cl_pitchspeed.value * CL_KeyState(&in_back, true));
  }
  float up = CL_KeyState(&in_lookup, true);
  float down = CL_KeyState(&in_lookdown, true);
  cl.viewangles[PITCH] -= static_cast<float>(speed * cl_pitchspeed.value * up);
  cl.viewangles[PITCH] += static_cast<float>(speed * cl_pitchspeed.value * down);
  if (up || down) StopPitchDrift();

  if (cl.viewangles[PITCH] > cl.maxpitch) cl.viewangles[PITCH] = cl.maxpitch;
  if (cl.viewangles[PITCH] < cl.minpitch) cl.viewangles[PITCH] = cl.minpitch;
  if (cl.viewangles[ROLL] > 50) cl.viewangles[ROLL] = 50;
  if (cl.viewangles[ROLL] < -50) cl.viewangles[ROLL] = -50;
}

void CL_BaseMove(usercmd_t* cmd) {
  CL_AdjustAngles();
  *cmd = usercmd_t{};
  VectorCopy(cl.viewangles, cmd->angles);

  auto add = [](int16_t& field, float speed, kbutton_t* key, float sign) {
    field = ToMove(field + sign * speed * CL_KeyState(key, false));
  };
  if (Held(in_strafe)) {
    add(cmd->sidemove, cl_sidespeed.value, &in_right, 1);
    add(cmd->sidemove, cl_sidespeed.value, &in_left, -1);
  }
  add(cmd->sidemove, cl_sidespeed.value, &in_moveright, 1);
  add(cmd->sidemove, cl_sidespeed.value, &in_moveleft, -1);
  add(cmd->upmove, cl_upspeed.value, &in_up, 1);
  add(cmd->upmove, cl_upspeed.value, &in_down, -1);
  if (!Held(in_klook)) {
    add(cmd->forwardmove, cl_forwardspeed.value, &in_forward, 1);
    add(cmd->forwardmove, cl_backspeed.value, &in_back, -1);
  }
  // +speed runs, or walks when cl_run already runs.
  if (Held(in_speed) != (cl_run.value != 0)) {
    const double k = cl_movespeedkey.value;
    cmd->forwardmove = ToMove(cmd->forwardmove * k);
    cmd->sidemove = ToMove(cmd->sidemove * k);
    cmd->upmove = ToMove(cmd->upmove * k);
  }
}

void CL_FinishMove(usercmd_t* cmd) {
  kbutton_t* const buttons[8] = {&in_attack, &in_jump, &in_use, &in_button3, &in_button4,
                                 &in_button5, &in_button6, &in_button7};
  int bits = 0;
  for (int i = 0; i < 8; ++i) {
    if (buttons[i]->state & 3) bits |= 1 << i;
    buttons[i]->state &= ~2;
  }

  if (cl_broken_ankle_sucks.value != 0) {
    const bool falling = cl.simvel[2] < ANKLE_FALL_SPEED;
    if (falling) cl_in.ankle_counter = ANKLE_COMMANDS;
    if (cl_in.ankle_counter > 0) {
      if (bits & BUTTON_JUMP) {
        if (cl_in.ankle_toggle) bits &= ~BUTTON_JUMP;
        cl_in.ankle_toggle = !cl_in.ankle_toggle;
      }
      if (!falling) --cl_in.ankle_counter;
    }
  }
  cmd->buttons = static_cast<uint8_t>(bits);

  const double frame = cl_independentPhysics.value != 0 ? cl_frametime.physframetime : cl_frametime.trueframetime;
  double ms = frame * 1000 + cl_in.msec_remainder;
  int msec = static_cast<int>(ms);
  cl_in.msec_remainder = ms - msec;
  cmd->msec = static_cast<uint8_t>(msec > MSEC_LONG ? MSEC_LONG_SENT : msec);

  VectorCopy(cl.viewangles, cmd->angles);
  cmd->impulse = static_cast<uint8_t>(in_impulse);
  in_impulse = 0;

  if (cl_in.frj) {
    cmd->forwardmove = ToMove(-cmd->forwardmove);
    cmd->sidemove = ToMove(-cmd->sidemove);
    cmd->angles[YAW] = anglemod(cmd->angles[YAW] + 180);
    cl_in.frj = false;
  }

  cmd->forwardmove = QuantiseMove(cmd->forwardmove);
  cmd->sidemove = QuantiseMove(cmd->sidemove);
  cmd->upmove = QuantiseMove(cmd->upmove);
  for (float& a : cmd->angles) a = QuantiseAngle(a);
}

void CL_InputTurn() {
  usercmd_t scratch;
  if (cl_input.in_move) cl_input.in_move(&scratch);
  CL_AdjustAngles();
}

// Lost moves, in percent, over the last 256 outgoing sequences. latency[]
// holds, per sequence & 255, the twentieths of a second the command waited
// for its answer, or a mark: 9999 not answered, 10000 held back by the
// server, 9998 answered without a valid entity list, -1 not sent.
int CL_CalcPacketLoss() {
  const int out = cls.netchan.outgoing_sequence;
  for (int s = out - UPDATE_MASK; s <= out; ++s) {
    if (s < 0) continue;
    const frame_t& f = cl.frames[s & UPDATE_MASK];
    int& l = cl_in.latency[s & 255];
    if (f.receivedtime == -1) l = 9999;
    else if (f.receivedtime == -2) l = 10000;
    else if (f.receivedtime == -3) l = -1;
    else if (f.invalid) l = 9998;
    else l = static_cast<int>((f.receivedtime - f.senttime) * 20);
  }
  int lost = 0, counted = 0;
  for (int k = 0; k < 256; ++k) {
    const int s = out - k;
    if (s < 0) break;
    // An answer to a recent command cannot have arrived yet.
    if (k < UPDATE_BACKUP && cl_frametime.realtime - cl.frames[s & UPDATE_MASK].senttime < cl.latency) continue;
    const int l = cl_in.latency[s & 255];
    if (l == 9999) ++lost;
    if (l != -1) ++counted;
  }
  return counted ? lost * 100 / counted : 100;
}

void CL_SendCmd() {
  if (cls.demoplayback) {
    if (cls.mvdplayback) {
      // The command only drives spectator tracking; nothing is sent.
      BuildCmd(&cl_in.scratch);
      cls.netchan.outgoing_sequence = Netchan_NextSequence(cls.netchan.outgoing_sequence);
    }
    SZ_Clear(&cls.netchan.message);
    return;
  }
  if (cls.xn) {
    SendXnMove();
    return;
  }

  const int seq = cls.netchan.outgoing_sequence;
  frame_t& frame = cl.frames[seq & UPDATE_MASK];
  frame.senttime = cl_frametime.realtime;
  frame.receivedtime = -1;
  BuildCmd(&frame.cmd);

  const usercmd_t cmds[3] = {cl.frames[(seq - 2) & UPDATE_MASK].cmd, cl.frames[(seq - 1) & UPDATE_MASK].cmd,
                             frame.cmd};
  uint8_t data[MOVE_BUFFER_SIZE];
  sizebuf_t sb;
  SZ_Init(&sb, data, sizeof data);
  // The checksum covers the loss byte and the three commands, keyed by seq.
  Proto_WriteMove(&sb, cmds, CL_CalcPacketLoss(), seq);
  const bool protect = ProtectsImpulse(cmds);

  // A reference the server no longer holds asks for a full update.
  if (seq - cl.validsequence >= UPDATE_MAX_AGE + 1) cl.validsequence = cl.delta_sequence = 0;
  if (cl.delta_sequence && cl_nodelta.value == 0 && cls.state == ca_active) {
    frame.delta_sequence = cl.delta_sequence;
    MSG_WriteByte(&sb, clc_delta);
    MSG_WriteByte(&sb, cl.delta_sequence & 255);
  } else {
    frame.delta_sequence = -1;
  }

  if (cls.demorecording && cl_input.write_demo_cmd) cl_input.write_demo_cmd(&frame.cmd);

  if (Withhold(protect)) {
    // The command stays in the history; the next message repeats it.
    cls.netchan.outgoing_sequence = Netchan_NextSequence(cls.netchan.outgoing_sequence);
    ++cl_in.dropped_in_a_row;
    ++cl_in.dropped_count;
    frame.receivedtime = -3;
    return;
  }
  cl_in.dropped_in_a_row = 0;
  Netchan_Transmit(&cls.netchan, sb.cursize, sb.data);
}
