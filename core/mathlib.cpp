// Vector and angle helpers and BoxOnPlaneSide. Server and client call the
// same functions, so the results agree bit for bit on one build.
#include "core/mathlib.h"

#include <cmath>

#include "core/sys.h"

const vec3_t vec3_origin = {0, 0, 0};

namespace {

constexpr float DEG2RAD = static_cast<float>(M_PI_D * 2 / 360);
constexpr double RAD2DEG = 180 / M_PI_D;

}  // namespace

void CrossProduct(const vec3_t a, const vec3_t b, vec3_t out) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

float VectorLength(const vec3_t v) { return std::sqrt(DotProduct(v, v)); }

float VectorNormalize(vec3_t v) {
  float length = std::sqrt(DotProduct(v, v));
  if (length != 0) {
    float ilength = 1 / length;
    v[0] *= ilength;
    v[1] *= ilength;
    v[2] *= ilength;
  }
  return length;
}

void AngleVectors(const vec3_t angles, vec3_t forward, vec3_t right, vec3_t up) {
  float angle = angles[YAW] * DEG2RAD;
  float sy = std::sin(angle), cy = std::cos(angle);
  angle = angles[PITCH] * DEG2RAD;
  float sp = std::sin(angle), cp = std::cos(angle);
  angle = angles[ROLL] * DEG2RAD;
  float sr = std::sin(angle), cr = std::cos(angle);

  if (forward) {
    forward[0] = cp * cy;
    forward[1] = cp * sy;
    forward[2] = -sp;
  }
  if (right) {
    right[0] = -sr * sp * cy + cr * sy;
    right[1] = -sr * sp * sy - cr * cy;
    right[2] = -sr * cp;
  }
  if (up) {
    up[0] = cr * sp * cy + sr * sy;
    up[1] = cr * sp * sy - sr * cy;
    up[2] = cr * cp;
  }
}

void VectorToAngles(const vec3_t dir, vec3_t angles) {
  float yaw, pitch;
  if (dir[0] == 0 && dir[1] == 0) {
    yaw = 0;
    pitch = dir[2] > 0 ? 90 : 270;
  } else {
    yaw = static_cast<float>(std::atan2(dir[1], dir[0]) * RAD2DEG);
    if (yaw < 0) yaw += 360;
    float horizontal = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1]);
    pitch = static_cast<float>(std::atan2(dir[2], horizontal) * RAD2DEG);
    if (pitch < 0) pitch += 360;
  }
  angles[PITCH] = pitch;
  angles[YAW] = yaw;
  angles[ROLL] = 0;
}

float anglemod(float a) {
  double steps = static_cast<double>(a) * (65536 / 360.0);
  if (!std::isfinite(steps)) return 0;
  // fmod keeps the integer part's residue and the conversion in range.
  long long whole = static_cast<long long>(std::fmod(steps, 65536.0));
  return static_cast<float>((360.0 / 65536) * static_cast<double>(whole & 65535));
}

float LerpAngle(float from, float to, float frac) {
  float delta = to - from;
  if (delta > 180) delta -= 360;
  else if (delta < -180) delta += 360;
  return from + frac * delta;
}

void ProjectPointOnPlane(vec3_t dst, const vec3_t p, const vec3_t normal) {
  float denom = DotProduct(normal, normal);
  if (denom == 0) {
    VectorCopy(p, dst);
    return;
  }
  float d = DotProduct(normal, p) / denom;
  dst[0] = p[0] - d * normal[0];
  dst[1] = p[1] - d * normal[1];
  dst[2] = p[2] - d * normal[2];
}

void PerpendicularVector(vec3_t dst, const vec3_t src) {
  // The axis least aligned with src, projected onto src's plane.
  int pos = 0;
  float minelem = std::fabs(src[0]);
  for (int i = 1; i < 3; ++i) {
    if (std::fabs(src[i]) < minelem) {
      pos = i;
      minelem = std::fabs(src[i]);
    }
  }
  vec3_t axis = {0, 0, 0};
  axis[pos] = 1;
  ProjectPointOnPlane(dst, axis, src);
  VectorNormalize(dst);
}

void RotatePointAroundVector(vec3_t dst, const vec3_t dir, const vec3_t point, float degrees) {
  // Rodrigues' formula about the unit axis dir, counter-clockwise seen
  // from its tip.
  vec3_t k;
  VectorCopy(dir, k);
  VectorNormalize(k);
  float angle = degrees * DEG2RAD;
  float c = std::cos(angle), s = std::sin(angle);
  vec3_t cross;
  CrossProduct(k, point, cross);
  float along = DotProduct(k, point) * (1 - c);
  for (int i = 0; i < 3; ++i) dst[i] = point[i] * c + cross[i] * s + k[i] * along;
}

void VectorVectors(const vec3_t forward, vec3_t right, vec3_t up) {
  // right = forward x (0,0,1) keeps the level horizon, as AngleVectors
  // does with roll 0; a vertical forward falls back to the x axis.
  vec3_t helper = {0, 0, 1};
  CrossProduct(forward, helper, right);
  if (VectorNormalize(right) < 1e-6f) {
    VectorSet(helper, 1, 0, 0);
    CrossProduct(forward, helper, right);
    VectorNormalize(right);
  }
  CrossProduct(right, forward, up);
  VectorNormalize(up);
}

void ConcatRotations(const float in1[3][3], const float in2[3][3], float out[3][3]) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out[i][j] = in1[i][0] * in2[0][j] + in1[i][1] * in2[1][j] + in1[i][2] * in2[2][j];
}

int BoxOnPlaneSide(const vec3_t mins, const vec3_t maxs, const mplane_t* p) {
  if (p->signbits > 7) Sys_Error("BoxOnPlaneSide:  Bad signbits");
  // Per axis, the corner farthest along the normal goes to d1, the nearest to d2.
  float d1 = 0, d2 = 0;
  for (int i = 0; i < 3; ++i) {
    bool negative = (p->signbits >> i) & 1;
    d1 += p->normal[i] * (negative ? mins[i] : maxs[i]);
    d2 += p->normal[i] * (negative ? maxs[i] : mins[i]);
  }
  int sides = 0;
  if (d1 >= p->dist) sides = 1;
  if (d2 < p->dist) sides |= 2;
  return sides;
}

uint8_t SignbitsForPlane(const mplane_t* plane) {
  uint8_t bits = 0;
  for (int i = 0; i < 3; ++i)
    if (plane->normal[i] < 0) bits |= static_cast<uint8_t>(1 << i);
  return bits;
}
