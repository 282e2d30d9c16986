// Client frame timing: whether a frame is due, its length, and whether it
// also runs physics. The inputs from other modules (demo state, pause
// flags, the server's maxfps, rate) are passed in, so the rules can run
// and be tested without a connection.
#pragma once

#include "core/cvar.h"

struct frametime_input_t {
  bool demoplayback = false;
  bool timedemo = false;
  bool server_active = false;  // a local server runs in this process
  bool demo_paused = false;    // the player paused the demo
  bool paused = false;         // any pause flag
  bool just_activated = false; // first frame after the client became active
  float server_maxfps = 0;     // the server's "maxfps", 0 when none
  float rate = 3500;
};

struct frametime_t {
  double extratime = 0;
  double trueframetime = 0;
  double frametime = 0;
  bool physframe = false;
  double physframetime = 0;
  double physaccum = 0;
  double realtime = 0;
  double cltime = 0;
  double servertime = 0;
  double democlock = 0;
  int stat_servertime = 0;  // whole milliseconds of servertime (stat 17)
};

extern frametime_t cl_frametime;
extern cvar_t cl_maxfps;
extern cvar_t cl_independentPhysics;
extern cvar_t cl_physfps;
extern cvar_t cl_demospeed;

void FrameTime_Init();
double CL_MinFrameTime(const frametime_input_t& in);
double CL_PhysFrameTime(const frametime_input_t& in);
// Adds time to the accumulator; false when no frame is due. On true, the
// fields of t describe this frame. in.just_activated is cleared when used.
bool FrameTime_Advance(frametime_t& t, frametime_input_t& in, double time);
