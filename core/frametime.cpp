// Client frame timing: the frame-rate limiter and the physics split.
#include "core/frametime.h"

#include <algorithm>

// Decides from accumulated time whether a client frame is due and whether physics runs in it.
// FrameTime_Advance asks CL_MinFrameTime for the shortest allowed frame and CL_PhysFrameTime for
// the physics step. Unused time carries over between calls in extratime and physaccum, so callers
// must keep passing the same frametime_t.
frametime_t cl_frametime;

cvar_t cl_maxfps{"cl_maxfps", "0", CVAR_ARCHIVE};
cvar_t cl_independentPhysics{"cl_independentPhysics", "1"};
cvar_t cl_physfps{"cl_physfps", "0"};
cvar_t cl_demospeed{"cl_demospeed", "1"};

void FrameTime_Init() {
  Cvar_Register(&cl_maxfps);
  Cvar_Register(&cl_independentPhysics);
  Cvar_Register(&cl_physfps);
  Cvar_Register(&cl_demospeed);
}

double CL_MinFrameTime(const frametime_input_t& in) {
  double maxfps = cl_maxfps.value;
  if (in.timedemo) return 0;
  if (in.demoplayback) return maxfps == 0 ? 0 : 1.0 / std::max(30.0, maxfps);
  if (cl_independentPhysics.value != 0) return maxfps == 0 ? 1.0 / 999999 : 1.0 / std::max(30.0, maxfps);
  double cap = in.server_maxfps == 0 ? 72 : in.server_maxfps;
  cap = std::max(30.0, cap);
  if (maxfps != 0) return 1.0 / std::clamp(maxfps, 30.0, cap);
  if (in.server_active) return 1.0 / cap;
  // Without a local server the rate sets the pace: 3500 / 80 gives 43.75 frames a second.
  return 1.0 / std::clamp(static_cast<double>(in.rate) / 80.0, 30.0, cap);
}

double CL_PhysFrameTime(const frametime_input_t& in) {
  double r = in.server_maxfps == 0 ? 72 : in.server_maxfps;
  if (cl_physfps.value != 0 && cl_physfps.value <= r) r = cl_physfps.value;
  if (r <= 10) r = 10;
  return 1.0 / r;
}

bool FrameTime_Advance(frametime_t& t, frametime_input_t& in, double time) {
  t.extratime += time;
  double min = CL_MinFrameTime(in);
  if (t.extratime < min) return false;

  // Up to a millisecond stays behind: 0.020 accumulated with a 0.010 minimum gives a 0.019 frame.
  t.trueframetime = t.extratime - 0.001;
  if (t.trueframetime < min) t.trueframetime = min;
  t.extratime -= t.trueframetime;
  t.frametime = std::min(t.trueframetime, 0.2);

  if (cl_independentPhysics.value == 0 || in.demoplayback) {
    t.physaccum = 0;
    t.physframe = true;
    t.physframetime = t.trueframetime;
    if (in.demoplayback) {
      t.frametime *= std::clamp(static_cast<double>(cl_demospeed.value), 0.0, 100.0);
      if (in.demo_paused) t.frametime = 0;
      if (in.just_activated) in.just_activated = false;
      else t.democlock += t.frametime;
    }
  } else {
    double step = CL_PhysFrameTime(in);
    t.physaccum += t.frametime;
    if (t.physaccum < step) {
      t.physframe = false;
    } else {
      t.physframe = true;
      // With a step of 0.0139, 0.020 runs one step and keeps 0.0061, while 0.050 is used up whole,
      // so no backlog builds.
      t.physframetime = t.physaccum > 2 * step ? t.physaccum : step;
      t.physaccum -= t.physframetime;
    }
  }

  t.realtime += t.frametime;
  // Zeroed only after realtime has advanced, so realtime runs on through this pause while cltime
  // and servertime stand still.
  if (in.paused) t.frametime = 0;
  t.cltime += t.frametime;
  t.servertime += t.frametime;
  t.stat_servertime = static_cast<int>(t.servertime * 1000);
  return true;
}
