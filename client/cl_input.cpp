// Movement commands: one command per physics frame into the history of
// 64 frames, sent in a move message that repeats the two before it, with
// the loss byte, the checksum byte keyed by the outgoing sequence and the
// delta request; the older protocol's move message on xn connections.
//
// The command itself is built from the view angles and the frame time;
// the buttons, keys, mouse and the packet-rate limit join here.
#include <cmath>

#include "client/client.h"
#include "core/common.h"
#include "net/protocol.h"

int in_impulse = 0;

namespace {

constexpr int MOVE_BUFFER = 128;
double msec_remainder = 0;

// Duration and angles of this frame's command.
void CL_BuildCmd(usercmd_t* cmd) {
  *cmd = usercmd_t{};
  double ms = (cl_independentPhysics.value != 0 ? cl_frametime.physframetime : cl_frametime.trueframetime) * 1000 +
              msec_remainder;
  int msec = static_cast<int>(ms);
  msec_remainder = ms - msec;
  cmd->msec = static_cast<uint8_t>(msec > 250 ? 100 : msec);
  for (int i = 0; i < 3; ++i) {
    // A sixteenth-of-a-turn quantum as the server reads it.
    double q = std::round(cl.viewangles[i] * 65536.0 / 360.0);
    int steps = static_cast<int>(std::fmod(q, 65536.0));
    if (steps < 0) steps += 65536;
    cmd->angles[i] = static_cast<float>(steps * (360.0 / 65536.0));
  }
  cmd->impulse = static_cast<uint8_t>(in_impulse);
  in_impulse = 0;
}

void SendXnMove() {
  usercmd_t cmd;
  CL_BuildCmd(&cmd);
  uint8_t data[MOVE_BUFFER];
  sizebuf_t sb;
  SZ_Init(&sb, data, sizeof data);
  MSG_WriteByte(&sb, clc_move);
  MSG_WriteFloat(&sb, static_cast<float>(cl_frametime.cltime));
  for (int i = 0; i < 3; ++i) MSG_WriteByte(&sb, static_cast<int>(std::round(cmd.angles[i] * 256.0 / 360.0)) & 255);
  MSG_WriteShort(&sb, cmd.forwardmove);
  MSG_WriteShort(&sb, cmd.sidemove);
  MSG_WriteShort(&sb, cmd.upmove);
  MSG_WriteByte(&sb, cmd.buttons);
  MSG_WriteByte(&sb, cmd.impulse);
  Netchan_Transmit(&cls.netchan, sb.cursize, sb.data);
}

}  // namespace

void CL_InitInput() { msec_remainder = 0; }

int CL_CalcPacketLoss() {
  static int latency[256];
  static bool started = false;
  if (!started) {
    for (int& l : latency) l = -1;
    started = true;
  }
  const int out = cls.netchan.outgoing_sequence;
  for (int s = out - UPDATE_MASK; s <= out; ++s) {
    if (s < 0) continue;
    const frame_t& f = cl.frames[s & UPDATE_MASK];
    int& l = latency[s & 255];
    if (f.receivedtime == -1) l = 9999;
    else if (f.receivedtime == -2) l = 10000;
    else if (f.receivedtime == -3) l = -1;
    else if (f.invalid) l = 9998;
    else l = static_cast<int>((f.receivedtime - f.senttime) * 20);
  }
  int lost = 0, counted = 0;
  for (int k = 0; k < 256; ++k) {
    int s = out - k;
    if (s < 0) break;
    if (k < UPDATE_BACKUP && cl_frametime.realtime - cl.frames[s & UPDATE_MASK].senttime < cl.latency) continue;
    int l = latency[s & 255];
    if (l == 9999) ++lost;
    if (l != -1) ++counted;
  }
  return counted ? lost * 100 / counted : 100;
}

void CL_SendCmd() {
  if (cls.demoplayback) {
    if (cls.mvdplayback) ++cls.netchan.outgoing_sequence;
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
  CL_BuildCmd(&frame.cmd);

  usercmd_t cmds[3] = {cl.frames[(seq - 2) & UPDATE_MASK].cmd, cl.frames[(seq - 1) & UPDATE_MASK].cmd, frame.cmd};
  uint8_t data[MOVE_BUFFER];
  sizebuf_t sb;
  SZ_Init(&sb, data, sizeof data);
  Proto_WriteMove(&sb, cmds, CL_CalcPacketLoss(), seq);

  // A reference the server no longer holds asks for a full update.
  if (seq - cl.validsequence >= UPDATE_MAX_AGE + 1) cl.validsequence = 0;
  if (cl.validsequence && cls.state == ca_active) {
    frame.delta_sequence = cl.delta_sequence;
    MSG_WriteByte(&sb, clc_delta);
    MSG_WriteByte(&sb, cl.delta_sequence & 255);
  } else {
    frame.delta_sequence = -1;
  }
  Netchan_Transmit(&cls.netchan, sb.cursize, sb.data);
}
