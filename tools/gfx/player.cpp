// The player: a figure of boxes (torso, head, arms, thighs, shins, feet and
// the weapon it holds), posed frame by frame from the key poses of each
// sequence in the frame table below, and its skins. The torso and sleeves
// are painted in the shirt colours and the legs in the pants colours, so
// that the colour translation reaches them.
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "tools/gfx/gfx.h"
#include "tools/gfx/gfx_internal.h"

namespace {

// ---------------------------------------------------------------- frames

// Every sequence the game program plays, in frame order. Frames 41..102 are
// the death sequences; each ends with the body lying still (49, 60, 69, 84,
// 93, 102), the frames the client's dead-body filter hides.
gfx_sequence_t SEQUENCES[] = {
    // name         frames  what it shows
    {"stand", 8, "standing, breathing", 0},
    {"run", 8, "running, legs and arms swinging", 0},
    {"fire", 6, "the weapon's kick", 0},
    {"jump", 4, "taking off, the legs drawn up", 0},
    {"fall", 4, "in the air, coming down", 0},
    {"paina", 6, "hit from the front", 0},
    {"painb", 5, "hit from behind", 0},
    {"dieforward", 9, "dying: falls forward onto the face", 0},
    {"dieback", 11, "dying: staggers and falls on the back", 0},
    {"diespin", 9, "dying: turns and drops on the back", 0},
    {"dieslow", 15, "dying: sinks to the knees and topples aside", 0},
    {"dieside", 9, "dying: thrown aside", 0},
    {"diecrumple", 9, "dying: the legs give way, crumples forward", 0},
};

// The table with each sequence's first frame filled in.
std::span<const gfx_sequence_t> Sequences() {
  // Runs once, on the first call, and numbers the table by a running sum: stand starts at 0, run
  // at 8, fire at 16, and so on to diecrumple at 94. Resizing a sequence shifts the first frame of
  // all that follow it.
  static const bool numbered = [] {
    int first = 0;
    for (gfx_sequence_t& s : SEQUENCES) {
      s.first = first;
      first += s.count;
    }
    return true;
  }();
  (void)numbered;
  return SEQUENCES;
}

// ---------------------------------------------------------------- poses

struct pose_t {
  // An offset from PELVIS_Z, so zeros leave the feet of a straight-legged pose at -24.
  double x = 0, y = 0, z = 0;           // the pelvis moved from where it stands
  // In degrees. PlacePart applies roll first, then pitch, then yaw, so a fall keeps its direction
  // relative to where the body faces. Positive pitch tips the head toward +x, the front.
  double pitch = 0, roll = 0, yaw = 0;  // the whole body about the pelvis
  double lean = 0;                      // the torso forward
  double head = 0;                      // the head forward
  // Index 0 is the left side (+y), 1 the right. The arm box hangs straight down at 0, so -72 holds
  // it forward, 18 degrees short of level.
  double arm[2] = {-72, -72};           // shoulders: negative raises the arm forward
  double hip[2] = {0, 0};               // negative swings the leg forward
  double knee[2] = {0, 0};              // positive folds the shin back
  double gun = 0;                       // the weapon's muzzle, negative up
};

// Eases t (0 to 1) with 3t^2 - 2t^3, so motion slows into and out of each key: t = 1/3 becomes
// about 0.26, while 1/2 stays 1/2. Angles are blended as plain numbers, not by the shorter way
// round. A field added to pose_t needs its own line here, or blended frames fall back to its
// default.
pose_t Mix(const pose_t& a, const pose_t& b, double t) {
  t = t * t * (3 - 2 * t);
  auto m = [t](double p, double q) { return p + (q - p) * t; };
  pose_t r;
  r.x = m(a.x, b.x);
  r.y = m(a.y, b.y);
  r.z = m(a.z, b.z);
  r.pitch = m(a.pitch, b.pitch);
  r.roll = m(a.roll, b.roll);
  r.yaw = m(a.yaw, b.yaw);
  r.lean = m(a.lean, b.lean);
  r.head = m(a.head, b.head);
  r.gun = m(a.gun, b.gun);
  for (int i = 0; i < 2; ++i) {
    r.arm[i] = m(a.arm[i], b.arm[i]);
    r.hip[i] = m(a.hip[i], b.hip[i]);
    r.knee[i] = m(a.knee[i], b.knee[i]);
  }
  return r;
}

// Keys of a sequence start at frame 0 and must rise strictly, since PoseOf divides by the gap
// between neighbours.
struct key_t {
  int frame;  // within the sequence
  pose_t pose;
};

// Starts from the default pose and applies the entries in order, so a single side given after
// "arms", "hips" or "knees" overrides the pair. A joint left out returns to its default, not to
// its value in the previous key. A name without a branch here changes nothing.
pose_t P(std::initializer_list<std::pair<const char*, double>> set) {
  pose_t p;
  for (const auto& [k, v] : set) {
    std::string n = k;
    if (n == "x") p.x = v;
    else if (n == "y") p.y = v;
    else if (n == "z") p.z = v;
    else if (n == "pitch") p.pitch = v;
    else if (n == "roll") p.roll = v;
    else if (n == "yaw") p.yaw = v;
    else if (n == "lean") p.lean = v;
    else if (n == "head") p.head = v;
    else if (n == "gun") p.gun = v;
    else if (n == "arms") p.arm[0] = p.arm[1] = v;
    else if (n == "arm_l") p.arm[0] = v;
    else if (n == "arm_r") p.arm[1] = v;
    else if (n == "hips") p.hip[0] = p.hip[1] = v;
    else if (n == "hip_l") p.hip[0] = v;
    else if (n == "hip_r") p.hip[1] = v;
    else if (n == "knees") p.knee[0] = p.knee[1] = v;
    else if (n == "knee_l") p.knee[0] = v;
    else if (n == "knee_r") p.knee[1] = v;
  }
  return p;
}

// The key poses of each sequence; frames between keys are blended.
std::vector<key_t> Keys(const std::string& seq) {
  // The last key sits on the sequence's last frame. Here z -18 puts the pelvis at -20, and with
  // pitch 90 the torso, 4 deep on either side, comes down to -24, the level of the standing feet.
  if (seq == "dieforward")
    return {{0, P({{"lean", -8}, {"head", -10}})},
            {3, P({{"z", -4}, {"pitch", 15}, {"knees", 45}, {"hips", -25}, {"arms", -40}})},
            {6, P({{"x", 6}, {"z", -12}, {"pitch", 60}, {"knees", 20}, {"arms", -120}})},
            {8, P({{"x", 10}, {"z", -18}, {"pitch", 90}, {"head", 10}, {"arms", -165}})}};
  if (seq == "dieback")
    return {{0, P({{"lean", -15}, {"head", -15}})},
            {3, P({{"x", -4}, {"lean", -25}, {"head", -25}, {"arms", -30}})},
            {6, P({{"x", -6}, {"z", -5}, {"pitch", -30}, {"knees", 35}, {"hips", -20}, {"arms", -10}})},
            {8, P({{"x", -10}, {"z", -12}, {"pitch", -70}, {"knees", 10}, {"arms", -150}})},
            {10, P({{"x", -14}, {"z", -18}, {"pitch", -90}, {"arms", -170}, {"hip_l", -10}})}};
  // Yaw runs on to 190 rather than being written as -170, because the numeric blend would then
  // swing the body back the other way.
  if (seq == "diespin")
    return {{0, P({{"yaw", 0}, {"lean", -10}})},
            {3, P({{"yaw", 70}, {"z", -3}, {"knees", 30}, {"hips", -15}, {"arms", -40}})},
            {6, P({{"yaw", 150}, {"z", -10}, {"pitch", -45}, {"knees", 20}, {"arms", -90}})},
            {8, P({{"yaw", 190}, {"z", -18}, {"pitch", -90}, {"arms", -160}})}};
  // At frames 6 and 9 the body kneels: the pelvis is at -13, the thighs hang straight for 11 and
  // the knees touch -24. Both keys share that z so that only the upper body moves between them. At
  // roll 90 the torso rests on its half width of 7, hence the higher z of -15.
  if (seq == "dieslow")
    return {{0, P({{"lean", 10}, {"head", 15}})},
            {3, P({{"z", -4}, {"lean", 15}, {"knees", 40}, {"hips", -20}, {"arms", -50}})},
            {6, P({{"z", -11}, {"lean", 10}, {"knees", 90}, {"arms", -30}})},
            {9, P({{"z", -11}, {"lean", 35}, {"head", 25}, {"knees", 90}, {"arms", -10}})},
            {12, P({{"y", 3}, {"z", -13}, {"roll", 55}, {"lean", 30}, {"knees", 80}, {"arms", 0}})},
            {14, P({{"y", 6}, {"z", -15}, {"roll", 90}, {"lean", 20}, {"knees", 60}, {"hips", -20}, {"arms", 10}})}};
  // Negative roll tips the head toward +y, the left, and y moves the pelvis the same way.
  if (seq == "dieside")
    return {{0, P({{"roll", -10}, {"lean", -5}})},
            {4, P({{"y", 8}, {"z", -4}, {"roll", -50}, {"arms", -100}, {"hip_l", -20}})},
            {8, P({{"y", 12}, {"z", -15}, {"roll", -90}, {"arms", -140}, {"hip_l", -15}, {"knee_l", 20}})}};
  if (seq == "diecrumple")
    return {{0, P({{"lean", 5}})},
            {3, P({{"z", -8}, {"knees", 80}, {"hips", -35}, {"lean", 10}, {"arms", -40}})},
            {5, P({{"z", -11}, {"knees", 95}, {"lean", 25}, {"head", 20}, {"arms", -20}})},
            {8, P({{"x", 6}, {"z", -17}, {"pitch", 80}, {"knees", 60}, {"hips", -40}, {"arms", -20}})}};
  return {};
}

// Takes k from 0 within the sequence. The living sequences are computed by formula or short table;
// the deaths fall through to the blended keys.
pose_t PoseOf(const gfx_sequence_t& s, int k) {
  const double pi = 3.14159265358979323846;
  const std::string n = s.name;
  if (n == "stand") {
    // One whole sine wave over the sequence: k = s.count would equal k = 0, so the loop closes
    // without a doubled frame.
    double b = std::sin(2 * pi * k / s.count);
    return P({{"lean", 1.5 + 1.5 * b}, {"arms", -72 + 2 * b}, {"z", 0.3 * b}, {"head", -b}});
  }
  if (n == "run") {
    // The hips follow the sine in opposite directions, and the height follows its absolute value,
    // so the body rises twice in a cycle, once per stride.
    double a = std::sin(2 * pi * k / s.count), c = std::cos(2 * pi * k / s.count);
    pose_t p = P({{"lean", 12}, {"z", 0.8 * std::fabs(a)}, {"arms", -70 + 6 * a}, {"gun", 3 * c}});
    p.hip[0] = -35 * a;
    p.hip[1] = 35 * a;
    // A knee folds while its leg swings forward: at k = 0 the left hip passes through 0 and its
    // knee is at 65, the right at 10. The added 10 keeps both legs slightly bent.
    p.knee[0] = std::max(0.0, 55 * c) + 10;
    p.knee[1] = std::max(0.0, -55 * c) + 10;
    return p;
  }
  if (n == "fire") {
    // Falls evenly from 1 on the first frame to 0 on the last, so the kick is strongest at once
    // and ends in the resting pose.
    double kick = (s.count - 1 - k) / static_cast<double>(s.count - 1);
    return P({{"gun", -14 * kick}, {"lean", -4 * kick}, {"arms", -72 - 8 * kick}, {"x", -kick}});
  }
  if (n == "jump") {
    // Indexed directly by k, so the number of poses must match the count of "jump" in the table.
    static const pose_t keys[4] = {P({{"z", -3}, {"knees", 40}, {"hips", -20}, {"arms", -60}}),
                                   P({{"knees", 10}, {"hips", -5}, {"arms", -85}}),
                                   P({{"z", 2}, {"knees", 70}, {"hips", -45}, {"arms", -80}}),
                                   P({{"z", 1}, {"knees", 50}, {"hips", -30}, {"arms", -78}})};
    return keys[k];
  }
  if (n == "fall") {
    double t = k / static_cast<double>(s.count - 1);
    pose_t p = P({{"arms", -95 + 10 * t}, {"knees", 15 + 10 * t}, {"lean", -3}});
    p.hip[0] = -10 - 5 * t;
    p.hip[1] = 10;
    return p;
  }
  if (n == "paina" || n == "painb") {
    double sign = n == "paina" ? -1 : 1;
    // Half a sine wave, counted from k + 1 so that the first frame already flinches: for paina t
    // is 0.5 at k = 0, 1 at k = 2 and about 0 at k = 5, back at rest.
    double t = std::sin(pi * std::min(1.0, (k + 1.0) / s.count));
    return P({{"lean", sign * 20 * t}, {"head", sign * 25 * t}, {"x", -sign * 1.5 * t}, {"arms", -72 + 15 * t}});
  }
  std::vector<key_t> keys = Keys(n);
  // Picks the first span that ends at or after k. For dieforward at k = 4 that is keys 3 to 6 with
  // t = 1/3, which Mix eases to 0.26, giving a pitch of about 27. A frame that is itself a key
  // comes out exactly as written.
  for (size_t i = 0; i + 1 < keys.size(); ++i)
    if (k <= keys[i + 1].frame)
      return Mix(keys[i].pose, keys[i + 1].pose,
                 (k - keys[i].frame) / static_cast<double>(keys[i + 1].frame - keys[i].frame));
  // A name without keys gets the default pose; a k past the last key holds the final one.
  return keys.empty() ? pose_t{} : keys.back().pose;
}

// ---------------------------------------------------------------- the figure

enum part_t { TORSO, HEAD, ARM_L, ARM_R, THIGH_L, THIGH_R, SHIN_L, SHIN_R, FOOT_L, FOOT_R, GUN, NUM_PARTS };

// Minus two LEG lengths of 11 this gives the -24.
constexpr double PELVIS_Z = -2;  // feet at -24
constexpr double NECK_Z = 19;
// The torso's half width of 7 plus the arm's 2, so the arms lie against its sides.
constexpr double SHOULDER_Z = 17, SHOULDER_Y = 9;
constexpr double HIP_Y = 3.5;
constexpr double LEG = 11;

// Builds the transform of one box as a chain of joints; the rightmost factor acts first, on a box
// whose origin is its own joint. Torso, head, arms and weapon inherit the lean, while the legs
// start from the body alone.
xform_t PlacePart(const pose_t& p, int part) {
  const xform_t body = Gfx_Move({p.x, p.y, PELVIS_Z + p.z}) * Gfx_Yaw(p.yaw) * Gfx_Pitch(p.pitch) * Gfx_Roll(p.roll);
  const xform_t torso = body * Gfx_Pitch(p.lean);
  switch (part) {
    case TORSO: return torso;
    case HEAD: return torso * Gfx_Move({0, 0, NECK_Z}) * Gfx_Pitch(p.head);
    // The yaw turns the raised arm inward. At -72 the hand, 16 from the shoulder, ends about 7
    // nearer the middle, so both hands come close to the weapon.
    case ARM_L: return torso * Gfx_Move({0, SHOULDER_Y, SHOULDER_Z}) * Gfx_Yaw(-28) * Gfx_Pitch(p.arm[0]);
    case ARM_R: return torso * Gfx_Move({0, -SHOULDER_Y, SHOULDER_Z}) * Gfx_Yaw(28) * Gfx_Pitch(p.arm[1]);
    // Hung from the torso, not from a hand, so swinging the arms does not carry it along.
    case GUN: return torso * Gfx_Move({6, -2, 10}) * Gfx_Pitch(p.gun);
    default: break;
  }
  const int side = (part == THIGH_L || part == SHIN_L || part == FOOT_L) ? 0 : 1;
  const xform_t thigh = body * Gfx_Move({0, side ? -HIP_Y : HIP_Y, 0}) * Gfx_Pitch(p.hip[side]);
  if (part == THIGH_L || part == THIGH_R) return thigh;
  // Shin and foot share this transform; the foot has no ankle and is set apart just by its box.
  return thigh * Gfx_Move({0, 0, -LEG}) * Gfx_Pitch(p.knee[side]);
}

// Skin details on the face rectangles. Faces: 0 front, 1 back, 2 left,
// 3 right, 4 top, 5 bottom; side rectangles have their top row up.
void PaintHead(canvas_t& s, int x, int y, int w, int h, int face, int variant) {
  const int hair = variant == 2 ? ROW_OLIVE : ROW_WOOD;
  s.Fill(x, y, w, h, Gfx_Shade(ROW_FLESH, 9));
  s.Grain(x, y, w, h, 1, 11u + static_cast<uint32_t>(face));
  if (face == 4) s.Fill(x, y, w, h, Gfx_Shade(hair, 4));
  if (face == 1) s.Fill(x, y, w, h * 2 / 3, Gfx_Shade(hair, 4));
  if (face == 2 || face == 3) {
    s.Fill(x, y, w, h / 3, Gfx_Shade(hair, 4));
    s.Fill(x + w / 2 - 1, y + h / 2, 3, 4, Gfx_Shade(ROW_FLESH, 7));  // ear
  }
  if (face == 0) {
    s.Fill(x, y, w, h / 5, Gfx_Shade(hair, 4));
    // On the 27 by 29 front rectangle the eyes start at row 11, below the five rows of hair.
    const int ey = y + h * 2 / 5;
    s.Fill(x + w / 5, ey - 2, w / 5 + 1, 1, Gfx_Shade(hair, 3));  // brows
    s.Fill(x + w * 3 / 5, ey - 2, w / 5 + 1, 1, Gfx_Shade(hair, 3));
    s.Fill(x + w / 5, ey, w / 5 + 1, 2, Gfx_Shade(ROW_GREY, 14));  // eyes
    s.Fill(x + w * 3 / 5, ey, w / 5 + 1, 2, Gfx_Shade(ROW_GREY, 14));
    s.Fill(x + w / 5 + 1, ey, 2, 2, Gfx_Shade(ROW_BLUE, 4));
    s.Fill(x + w * 3 / 5 + 1, ey, 2, 2, Gfx_Shade(ROW_BLUE, 4));
    s.Fill(x + w / 2 - 1, ey + 2, 2, h / 6, Gfx_Shade(ROW_FLESH, 6));  // nose
    s.Fill(x + w / 3, y + h * 4 / 5 - 1, w / 3 + 1, 2, Gfx_Shade(ROW_RED, 5));  // mouth
  }
  // Painted over the finished face: the helmet covers rows 0 to 13 of the front, eyes included,
  // and the visor then takes rows 11 to 14 in their place.
  if (variant == 1 && face != 5) {
    // A helmet over the top half, with a dark visor band on the front.
    s.Fill(x, y, w, face == 4 ? h : h / 2, Gfx_Shade(ROW_STEEL, 8));
    s.Grain(x, y, w, face == 4 ? h : h / 2, 1, 7);
    if (face == 0) s.Fill(x + 1, y + h / 2 - 3, w - 2, 4, Gfx_Shade(ROW_TEAL, 4));
  }
  if (variant == 3 && face == 4) s.Fill(x + w / 2 - 2, y, 4, h, Gfx_Shade(ROW_RED, 8));  // crest
}

void PaintTorso(canvas_t& s, int x, int y, int w, int h, int face, int variant) {
  s.Fill(x, y, w, h, Gfx_Shade(ROW_SAND, 9));
  s.Grain(x, y, w, h, 1, 21u + static_cast<uint32_t>(face));
  s.Frame(x, y, w, h, Gfx_Shade(ROW_SAND, 5));
  // Faces 0 to 3 are the upright ones, where the bottom rows are the waist.
  if (face <= 3) {
    s.Fill(x, y + h - h / 8 - 2, w, h / 8, Gfx_Shade(ROW_WOOD, 5));  // belt
    if (face == 0) s.Fill(x + w / 2 - 2, y + h - h / 8 - 2, 4, h / 8, Gfx_Shade(ROW_YELLOW, 13));  // buckle
  }
  if (face == 0 || face == 1) {
    // The straps stop one row above the belt.
    s.Line(x + w / 4, y, x + w / 4, y + h - h / 8 - 3, Gfx_Shade(ROW_SAND, 6));  // straps
    s.Line(x + w * 3 / 4, y, x + w * 3 / 4, y + h - h / 8 - 3, Gfx_Shade(ROW_SAND, 6));
  }
  // Comes after the straps so that the plate hides their upper part.
  if (variant == 3 && face == 0) s.Bevel(x + 3, y + 3, w - 6, h / 2, ROW_STEEL, 9, 2);  // chest plate
  if (variant == 2 && face <= 1) s.Fill(x, y + h / 3, w, 3, Gfx_Shade(ROW_SAND, 13));  // band
}

void PaintArm(canvas_t& s, int x, int y, int w, int h, int face) {
  s.Fill(x, y, w, h, Gfx_Shade(ROW_SAND, 8));
  s.Grain(x, y, w, h, 1, 31u + static_cast<uint32_t>(face));
  // Subtracting keeps the rounding remainder: of 51 rows the sleeve has 38 and the hand 13, with
  // none left unpainted.
  if (face <= 3) s.Fill(x, y + h * 3 / 4, w, h - h * 3 / 4, Gfx_Shade(ROW_FLESH, 9));  // hand
  if (face == 5) s.Fill(x, y, w, h, Gfx_Shade(ROW_FLESH, 8));
}

void PaintLeg(canvas_t& s, int x, int y, int w, int h, int face, bool shin) {
  s.Fill(x, y, w, h, Gfx_Shade(ROW_YELLOW, 7));
  s.Grain(x, y, w, h, 1, 41u + static_cast<uint32_t>(face));
  s.Frame(x, y, w, h, Gfx_Shade(ROW_YELLOW, 4));
  // Thigh and shin share this painter; the flag adds the boot to the shin's lower half.
  if (shin && face <= 3) s.Fill(x, y + h / 2, w, h - h / 2, Gfx_Shade(ROW_WOOD, 4));  // boot tops
  if (shin && face == 5) s.Fill(x, y, w, h, Gfx_Shade(ROW_WOOD, 3));
}

void PaintGun(canvas_t& s, int x, int y, int w, int h, int face) {
  s.Fill(x, y, w, h, Gfx_Shade(ROW_STEEL, 6));
  s.Grain(x, y, w, h, 1, 51u + static_cast<uint32_t>(face));
  if (face == 2 || face == 3) s.Fill(x, y + h / 3, w, 1, Gfx_Shade(ROW_STEEL, 10));
  if (face == 0) s.Fill(x + w / 3, y + h / 3, w / 3 + 1, h / 3 + 1, Gfx_Shade(ROW_GREY, 1));  // muzzle
}

// The boxes of the figure, in part order.
void AddParts(gfx_model_builder_t& b, int variant) {
  // The order must match part_t, left before right in each pair, because the box index is what
  // PlacePart receives as its part.
  b.Box({-4, -7, 0}, {4, 7, NECK_Z},
        [variant](canvas_t& s, int x, int y, int w, int h, int f) { PaintTorso(s, x, y, w, h, f, variant); });
  b.Box({-4.5, -4.5, 0.5}, {4.5, 4.5, 10},
        [variant](canvas_t& s, int x, int y, int w, int h, int f) { PaintHead(s, x, y, w, h, f, variant); });
  for (int i = 0; i < 2; ++i) b.Box({-2, -2, -16}, {2, 2, 1}, PaintArm);
  for (int i = 0; i < 2; ++i)
    b.Box({-3, -2.75, -LEG}, {3, 2.75, 0},
          [](canvas_t& s, int x, int y, int w, int h, int f) { PaintLeg(s, x, y, w, h, f, false); });
  for (int i = 0; i < 2; ++i)
    b.Box({-2.5, -2.5, -LEG}, {2.5, 2.5, 0},
          [](canvas_t& s, int x, int y, int w, int h, int f) { PaintLeg(s, x, y, w, h, f, true); });
  // Slightly wider than the shin, 2.6 against 2.5, so the side faces do not coincide, and longer
  // toward +x for the toes.
  for (int i = 0; i < 2; ++i) b.Box({-2.5, -2.6, -LEG}, {5.5, 2.6, -LEG + 2}, Gfx_Plain(ROW_WOOD, 4, 61u));
  b.Box({-2, -1.5, -2}, {17, 1.5, 2}, PaintGun);
}

}  // namespace

std::span<const gfx_sequence_t> Gfx_PlayerSequences() { return Sequences(); }

gfx_model_t Gfx_PlayerModel(int variant) {
  // The skin is the size colour translation reads.
  gfx_model_builder_t b("progs/player.mdl", 296, 194, 3.0, true);
  // Boxes must all be added before AddSkin, which lays out the skin once. The variant changes the
  // painting but not the boxes, so every variant has the same layout.
  AddParts(b, variant);
  b.AddSkin();
  for (const gfx_sequence_t& s : Sequences())
    for (int k = 0; k < s.count; ++k) {
      // The pose is worked out once per frame, and Frame calls the lambda at once for each box, so
      // capturing p by reference holds.
      const pose_t p = PoseOf(s, k);
      b.Frame(std::string(s.name) + std::to_string(k + 1), [&p](int part) { return PlacePart(p, part); });
    }
  return b.Finish(0, {0, 0, 22});
}

std::vector<gfx_picture_t> Gfx_PlayerSkins() {
  // Indexed by the variant number the painters test.
  const char* names[] = {"base", "recruit", "ranger", "sentinel"};
  std::vector<gfx_picture_t> out;
  for (int v = 0; v < 4; ++v) {
    gfx_model_t m = Gfx_PlayerModel(v);
    // The 296 by 194 skin sits in the top left corner of the larger picture; the rest stays
    // GFX_BLACK.
    canvas_t file(320, 200, GFX_BLACK);
    file.Blit(m.skins[0], 0, 0);
    out.push_back({std::string("skins/") + names[v] + ".pcx", std::move(file)});
  }
  return out;
}

// The severed head: the player's head alone.
gfx_model_t Gfx_PlayerHead() {
  gfx_model_builder_t b("progs/h_player.mdl", 128, 96, 3.0);
  // The same size as the head in AddParts but centred on the origin, so PaintHead draws the same
  // face.
  b.Box({-4.5, -4.5, -4.75}, {4.5, 4.5, 4.75},
        [](canvas_t& s, int x, int y, int w, int h, int f) { PaintHead(s, x, y, w, h, f, 0); });
  // A red stump that starts where the head box ends.
  b.Box({-2.5, -2.5, -6.5}, {2.5, 2.5, -4.75}, Gfx_Plain(ROW_RED, 5, 71u));
  b.AddSkin();
  b.Frame("head1", [](int) { return Gfx_Move({0, 0, 0}); });
  return b.Finish(0, {0, 0, 0});
}

std::string Gfx_PlayerFramesSource() {
  // The frame range in this text is fixed wording, not computed from the table.
  std::string out =
      "// The frames of the player model (progs/player.mdl), made by tarnex-gfx\n"
      "// from its frame table: run `tarnex-gfx --player-frames` to rewrite this\n"
      "// file after changing the table. Frames 41..102 are the death sequences.\n";
  char line[160];
  for (const gfx_sequence_t& s : Sequences()) {
    std::string up = s.name;
    // The cast to unsigned char is needed because toupper is undefined for negative values.
    for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::snprintf(line, sizeof line, "\n// %s: %s (%d frames)\n", s.name, s.what, s.count);
    out += line;
    std::snprintf(line, sizeof line, "const float PLAYER_%s_FIRST = %d;\nconst float PLAYER_%s_LAST = %d;\n",
                  up.c_str(), s.first, up.c_str(), s.first + s.count - 1);
    out += line;
    for (int k = 0; k < s.count; ++k) {
      // Names count from 1 within the sequence, values from 0 across the model: PLAYER_RUN1 is 8.
      std::snprintf(line, sizeof line, "const float PLAYER_%s%d = %d;\n", up.c_str(), k + 1, s.first + k);
      out += line;
    }
  }
  out +=
      "\n// The weapons seen in view (progs/v_*.mdl): frame 0 at rest, then the\n"
      "// firing frames.\n"
      "const float VIEW_WEAPON_IDLE = 0;\n"
      "const float VIEW_WEAPON_FIRE_FIRST = 1;\n";
  out += "const float VIEW_WEAPON_FIRE_LAST = " + std::to_string(GFX_VIEW_WEAPON_FIRE_FRAMES) + ";\n";
  return out;
}
