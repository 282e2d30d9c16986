// Input and movement commands: the button records the +/- commands set,
// keyboard turning, the command built each physics frame from buttons,
// mouse and view angles, the command history it is kept in (the frame ring
// of client.h, by outgoing sequence), and the move message that carries
// the last three commands to the server.
//
// A button record (kbutton_t) remembers which keys hold it (two at most;
// -1 for the console) and three bits: held now, went down and went up
// since it was last read. CL_KeyState reads the fraction of the frame it
// was held and clears the two edge bits; CL_FinishMove clears the
// went-down bit of the action buttons once a command has carried it.
#pragma once

#include "client/client.h"

extern kbutton_t in_up, in_down, in_left, in_right, in_forward, in_back, in_lookup, in_lookdown, in_moveleft,
    in_moveright, in_speed, in_strafe, in_attack, in_use, in_jump, in_button3, in_button4, in_button5, in_button6,
    in_button7, in_klook, in_mlook;

extern cvar_t cl_upspeed, cl_forwardspeed, cl_backspeed, cl_sidespeed, cl_run, cl_movespeedkey, cl_yawspeed,
    cl_pitchspeed, cl_anglespeedkey, lookspring, lookstrafe, sensitivity, freelook, m_pitch, m_yaw, m_forward, m_side,
    cl_nodelta, cl_c2sImpulseBackup, cl_c2spps, cl_smartjump, cl_broken_ankle_sucks;

// Button bits of usercmd_t::buttons.
constexpr int BUTTON_ATTACK = 1;
constexpr int BUTTON_JUMP = 2;
constexpr int BUTTON_USE = 4;

// The move message is built in a buffer of this size.
constexpr int MOVE_BUFFER_SIZE = 128;

// Fraction of the frame the button was held: 0, 0.25, 0.5, 0.75 or 1 (see
// the table in cl_input.cpp); for_turning halves a press that is still held.
float CL_KeyState(kbutton_t* key, bool for_turning);
void CL_AdjustAngles();
void CL_BaseMove(usercmd_t* cmd);
void CL_FinishMove(usercmd_t* cmd);

struct client_input_t {
  // Mouse and joystick contributions to a command (and the view angles).
  void (*in_move)(usercmd_t* cmd);
  // Spectator tracking's step for every command built.
  void (*cam_finish_move)(usercmd_t* cmd);
  // Pitch drift of the view.
  void (*stop_pitch_drift)();
  void (*start_pitch_drift)();
  // While recording a demo: the command just built.
  void (*write_demo_cmd)(const usercmd_t* cmd);
};
extern client_input_t cl_input;

// Input state other than the buttons, readable by the tests and the net graph.
struct cl_input_state_t {
  bool frj = false;             // the next command is a reversed rocket jump
  double msec_remainder = 0;
  int ankle_counter = 0;
  bool ankle_toggle = false;
  float pps_accumulator = 0;    // cl_c2spps credit, within -0.1 .. 0.1
  int dropped_in_a_row = 0;     // commands withheld in a row (at most 2)
  int dropped_count = 0;        // all commands withheld
  int latency[256] = {};        // per outgoing sequence & 255 (see CL_CalcPacketLoss)
  usercmd_t scratch;            // the command of a multi-view demo or xn frame
};
extern cl_input_state_t cl_in;

// Puts every button, the impulse and the state above back to their start
// (the latency table to "not sent").
void CL_ResetInput();
