// Vector and angle helpers shared by every subsystem, and BoxOnPlaneSide.
//
// Vectors are three 32-bit floats; angles are pitch, yaw, roll in degrees
// with a positive pitch looking down. Everything here is plain arithmetic on
// floats (no -ffast-math anywhere), so server and client get the same bits.
#pragma once

#include <cstdint>

using vec_t = float;
using vec3_t = vec_t[3];

constexpr int PITCH = 0;  // up / down
constexpr int YAW = 1;    // left / right
constexpr int ROLL = 2;   // fall over

constexpr double M_PI_D = 3.14159265358979323846;

// A plane as the collision model and the renderer keep it.
struct mplane_t {
  vec3_t normal;
  float dist;
  uint8_t type;      // 0..2 axial on x/y/z, 3..5 non-axial snapped to x/y/z
  uint8_t signbits;  // bit i set when normal[i] < 0
  uint8_t pad[2];
};

extern const vec3_t vec3_origin;

inline float DotProduct(const vec3_t a, const vec3_t b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline void VectorSubtract(const vec3_t a, const vec3_t b, vec3_t out) {
  out[0] = a[0] - b[0]; out[1] = a[1] - b[1]; out[2] = a[2] - b[2];
}
inline void VectorAdd(const vec3_t a, const vec3_t b, vec3_t out) {
  out[0] = a[0] + b[0]; out[1] = a[1] + b[1]; out[2] = a[2] + b[2];
}
inline void VectorCopy(const vec3_t in, vec3_t out) { out[0] = in[0]; out[1] = in[1]; out[2] = in[2]; }
inline void VectorClear(vec3_t v) { v[0] = v[1] = v[2] = 0; }
inline void VectorNegate(const vec3_t in, vec3_t out) { out[0] = -in[0]; out[1] = -in[1]; out[2] = -in[2]; }
inline void VectorSet(vec3_t v, float x, float y, float z) { v[0] = x; v[1] = y; v[2] = z; }
inline void VectorScale(const vec3_t in, float scale, vec3_t out) {
  out[0] = in[0] * scale; out[1] = in[1] * scale; out[2] = in[2] * scale;
}
// out = a + scale * b
inline void VectorMA(const vec3_t a, float scale, const vec3_t b, vec3_t out) {
  out[0] = a[0] + scale * b[0]; out[1] = a[1] + scale * b[1]; out[2] = a[2] + scale * b[2];
}
inline bool VectorCompare(const vec3_t a, const vec3_t b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

void CrossProduct(const vec3_t a, const vec3_t b, vec3_t out);
float VectorLength(const vec3_t v);
// Scales v to unit length and returns its former length; a zero vector stays zero.
float VectorNormalize(vec3_t v);

// forward/right/up of a set of angles; any output may be null.
void AngleVectors(const vec3_t angles, vec3_t forward, vec3_t right, vec3_t up);
// Angles of a direction (roll 0); vertical vectors give yaw 0, pitch 90 or 270.
void VectorToAngles(const vec3_t dir, vec3_t angles);
// Reduces an angle to 0..360 in 65536 steps.
float anglemod(float a);
// from + frac * (to - from), the difference taken the short way round.
float LerpAngle(float from, float to, float frac);

void ProjectPointOnPlane(vec3_t dst, const vec3_t p, const vec3_t normal);
void PerpendicularVector(vec3_t dst, const vec3_t src);
void RotatePointAroundVector(vec3_t dst, const vec3_t dir, const vec3_t point, float degrees);
// Right and up vectors for a forward vector.
void VectorVectors(const vec3_t forward, vec3_t right, vec3_t up);
// out = in1 * in2 for 3 x 3 matrices.
void ConcatRotations(const float in1[3][3], const float in2[3][3], float out[3][3]);

// Which side of the plane a box lies on: 1 front, 2 back, 3 both.
int BoxOnPlaneSide(const vec3_t mins, const vec3_t maxs, const mplane_t* plane);
// The signbits value for a plane's normal.
uint8_t SignbitsForPlane(const mplane_t* plane);
