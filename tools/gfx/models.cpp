// Every model of the tree but the player: the eyes, the severed head and
// gibs, the weapons in view and on the floor, projectiles, items, the flag,
// and the bolts and beam the client strings along lightning. Each is a few
// boxes of the shape library. Flags give trails and turning items.
#include <memory>

#include "render/modelfile.h"
#include "tools/gfx/gfx.h"
#include "tools/gfx/gfx_internal.h"

namespace {

// Leaves a box where it was built. The ignored argument is the box number, which lets other poses
// move boxes separately.
xform_t Still(int) { return Gfx_Move({0, 0, 0}); }

// Finishes a model that doesn't animate: one skin, one frame, no box moved. The caller must have
// added its boxes first, because Finish closes the model.
gfx_model_t OneFrame(gfx_model_builder_t& b, const char* frame, int flags) {
  b.AddSkin();
  b.Frame(frame, Still);
  return b.Finish(flags, {0, 0, 0});
}

// The eyes of an invisible player, where the player's eyes are.
gfx_model_t Eyes() {
  gfx_model_builder_t b("progs/eyes.mdl", 32, 16, 2.0);
  // Face 0 alone gets the blue iris, so the eye looks out of one side of its box and the other
  // faces stay plain.
  auto eye = [](canvas_t& s, int x, int y, int w, int h, int face) {
    s.Fill(x, y, w, h, Gfx_Shade(ROW_GREY, 14));
    if (face == 0) s.Fill(x + w / 3, y + h / 4, w / 3 + 1, h / 2 + 1, Gfx_Shade(ROW_BLUE, 5));
  };
  b.Box({4.5, 1.0, 22.4}, {5.2, 3.0, 23.8}, eye);
  b.Box({4.5, -3.0, 22.4}, {5.2, -1.0, 23.8}, eye);
  gfx_model_t m = OneFrame(b, "eyes1", 0);
  m.eyes_scaling = true;
  return m;
}

// Builds gib 1, 2 or 3; the number picks the shape, the file name and the seed of the flesh grain.
// Another number would get the third shape under its own file name.
gfx_model_t Gib(int n) {
  const std::string name = "progs/gib" + std::to_string(n) + ".mdl";
  gfx_model_builder_t b(name, 64, 32, 2.0);
  auto flesh = Gfx_Plain(ROW_RED, 5, 80u + static_cast<uint32_t>(n));
  auto bone = Gfx_Plain(ROW_GREY, 12, 90u);
  if (n == 1) {
    b.Box({-2, -1.5, -1.5}, {2, 1.5, 1.5}, flesh);
    b.Box({-1, -2, 0}, {1.5, 0, 2.2}, Gfx_Plain(ROW_RED, 7, 81u));
  } else if (n == 2) {
    b.Box({-5, -1, -1}, {5, 1, 1}, bone);
    b.Box({-6, -1.7, -1.5}, {-4, 1.7, 1.5}, bone);
    b.Box({4, -1.7, -1.5}, {6, 1.7, 1.5}, flesh);
  } else {
    b.Box({-3, -2.5, -2}, {3, 2.5, 2}, flesh);
    b.Box({-1, -3, -1}, {2, 3, 1}, Gfx_Plain(ROW_RED, 3, 83u));
  }
  return OneFrame(b, "gib1", MDL_GIB);
}

// A weapon's boxes, shared by the view model and the floor item.
enum weapon_t { SHOTGUN, GRENADE_LAUNCHER, ROCKET_LAUNCHER };

// Adds one weapon's boxes, each shifted by `at`, so that the view model and the floor item differ
// in placement and not in shape. ViewWeapon's muzzle position is worked out from these numbers, so
// a changed barrel length must be carried over there.
void WeaponBoxes(gfx_model_builder_t& b, weapon_t w, vec3_t at) {
  auto box = [&](vec3_t lo, vec3_t hi, gfx_painter_t p) { b.Box(lo + at, hi + at, std::move(p)); };
  auto muzzle = [](canvas_t& s, int x, int y, int ww, int hh, int) { s.Fill(x, y, ww, hh, Gfx_Shade(ROW_GREY, 1)); };
  switch (w) {
    case SHOTGUN:
      box({0, -2.5, -1}, {22, -0.5, 1}, Gfx_Plain(ROW_STEEL, 7, 100u));                  // barrel
      box({-12, -3, -3}, {2, 0, 1}, Gfx_Plain(ROW_WOOD, 6, 101u));                       // stock and body
      box({6, -2.8, -2.6}, {13, -0.2, -0.8}, Gfx_Plain(ROW_WOOD, 8, 102u));             // pump
      // The dark muzzle plate straddles the barrel's end at x = 22, from 21.8 to 22.2. Standing
      // out by 0.2 keeps its face off the barrel's end face, where the two would otherwise lie in
      // one plane.
      box({21.8, -2.2, -0.7}, {22.2, -0.8, 0.7}, muzzle);
      break;
    case GRENADE_LAUNCHER:
      box({0, -3.5, -2.5}, {18, 0.5, 1.5}, Gfx_Plain(ROW_MOSS, 6, 110u));                // tube
      box({-6, -4.5, -4}, {6, 1.5, 2}, Gfx_Plain(ROW_STEEL, 5, 111u));                   // drum
      box({-12, -2.5, -4}, {-6, -0.5, 0}, Gfx_Plain(ROW_WOOD, 5, 112u));                 // grip
      box({17.8, -2.8, -1.8}, {18.2, -0.2, 0.8}, muzzle);
      break;
    case ROCKET_LAUNCHER:
      box({-10, -4, -3}, {22, 2, 3}, Gfx_Plain(ROW_OLIVE, 6, 120u));                     // tube
      box({-2, -2.5, 3}, {6, 0.5, 5}, Gfx_Plain(ROW_STEEL, 9, 121u));                    // sight
      box({0, -2, -7}, {4, 0, -3}, Gfx_Plain(ROW_WOOD, 5, 122u));                        // grip
      box({21.8, -3.2, -2.2}, {22.2, 1.2, 2.2}, muzzle);
      break;
  }
}

// Rows follow the order of weapon_t, which indexes them; column 0 is the view model and column 1
// the floor item.
const char* const WEAPON_FILES[3][2] = {{"progs/v_shot.mdl", "progs/g_shot.mdl"},
                                        {"progs/v_rock.mdl", "progs/g_rock.mdl"},
                                        {"progs/v_rock2.mdl", "progs/g_rock2.mdl"}};

// In view: held right of and below the eye; frame 0 at rest, then a kick
// that settles, with a flash at the muzzle in the first firing frames.
gfx_model_t ViewWeapon(weapon_t w) {
  gfx_model_builder_t b(WEAPON_FILES[w][0], 128, 96, 2.5);
  WeaponBoxes(b, w, {10, -5, -8});
  // The flash is added after the weapon's boxes, and its box number is kept so that the frames
  // below can pose it apart from them.
  const int flash = b.Box({0, -1.5, -1.5}, {5, 1.5, 1.5}, [](canvas_t& s, int x, int y, int ww, int hh, int f) {
    s.Fill(x, y, ww, hh, Gfx_Shade(ROW_FIRE, 12));
    s.Grain(x, y, ww, hh, 3, 130u + static_cast<uint32_t>(f));
  });
  b.AddSkin();
  // The barrel's end in view: the shotgun and rocket tubes end at 22 and the grenade tube at 18,
  // and the view offset adds 10, giving 32 and 28. In the same way the shotgun's barrel is centred
  // on y = -1.5, which the offset of -5 takes to -6.5.
  const double muzzle_x = w == GRENADE_LAUNCHER ? 28 : 32;
  const vec3_t muzzle = {muzzle_x, -6.5, -8};
  for (int k = 0; k <= GFX_VIEW_WEAPON_FIRE_FRAMES; ++k) {
    // The kick jumps to 1 at frame 1 and falls evenly to 0 at the last frame, so firing ends in
    // the rest pose. With five firing frames it would run 1, 0.75, 0.5, 0.25, 0. The divisor needs
    // at least two firing frames.
    const double kick = k == 0 ? 0 : (GFX_VIEW_WEAPON_FIRE_FRAMES - k) / static_cast<double>(GFX_VIEW_WEAPON_FIRE_FRAMES - 1);
    const xform_t recoil = Gfx_About({0, -5, -8}, Gfx_Pitch(-6 * kick)) * Gfx_Move({-3 * kick, 0, 0});
    const bool lit = k == 1 || k == 2;
    b.Frame(k == 0 ? "idle" : "fire" + std::to_string(k), [&](int box) {
      if (box != flash) return recoil;
      // The flash sits inside the barrel when the weapon is not firing.
      xform_t at = Gfx_Move(lit ? muzzle : muzzle + vec3_t{-6, 0, 0});
      // The flash can't be left out of a frame, since the frames of a model share one set of
      // boxes, so it is hidden by shrinking. A fifth of its half width of 1.5 is 0.3, well within
      // the shotgun's barrel of half width 1, and moved back by 6 its length of 5 ends one unit
      // behind the muzzle.
      if (!lit) at.m[1][1] = at.m[2][2] = 0.2;
      // The flash is first placed at the muzzle and then takes the same recoil as the weapon, so
      // the two stay together through the kick.
      return recoil * at;
    });
  }
  return b.Finish(0, {0, 0, 0});
}

// On the floor, turning.
gfx_model_t FloorWeapon(weapon_t w) {
  gfx_model_builder_t b(WEAPON_FILES[w][1], 128, 64, 2.0);
  // The shift brings the weapon near the axis it turns about: the shotgun, from -12 to 22 along x,
  // ends up from -16 to 18.
  WeaponBoxes(b, w, {-4, 2, 6});
  return OneFrame(b, "floor1", MDL_ROTATE);
}

// The file name chooses the shape and the trail flag. Names other than the missile and the grenade
// get a plain spike with no flag.
gfx_model_t Projectile(const char* name) {
  const std::string n = name;
  gfx_model_builder_t b(n, 64, 32, 2.0);
  int flags = 0;
  if (n == "progs/missile.mdl") {
    b.Box({-6, -1.5, -1.5}, {6, 1.5, 1.5}, Gfx_Plain(ROW_STEEL, 9, 140u));
    b.Box({6, -1, -1}, {9, 1, 1}, Gfx_Plain(ROW_RED, 8, 141u));
    // Two thin plates, one flat and one upright, cross at the tail to make four fins.
    b.Box({-6, -3.5, -0.4}, {-3, 3.5, 0.4}, Gfx_Plain(ROW_STEEL, 5, 142u));
    b.Box({-6, -0.4, -3.5}, {-3, 0.4, 3.5}, Gfx_Plain(ROW_STEEL, 5, 143u));
    flags = MDL_ROCKET;
  } else if (n == "progs/grenade.mdl") {
    b.Box({-2.5, -2.5, -2.5}, {2.5, 2.5, 2.5}, Gfx_Plain(ROW_MOSS, 6, 150u, [](canvas_t& s, int x, int y, int w, int h, int) {
            s.Fill(x, y + h / 2 - 1, w, 2, Gfx_Shade(ROW_STEEL, 10));
          }));
    b.Box({-0.8, -0.8, 2.5}, {0.8, 0.8, 3.5}, Gfx_Plain(ROW_STEEL, 9, 151u));
    flags = MDL_GRENADE;
  } else {
    // Half length and half thickness; the tail collar below is one unit long and twice as thick as
    // the shaft.
    const double l = n == "progs/spike.mdl" ? 3 : 5, r = n == "progs/spike.mdl" ? 0.5 : 0.8;
    b.Box({-l, -r, -r}, {l, r, r}, Gfx_Plain(ROW_STEEL, 11, 160u));
    b.Box({-l, -2 * r, -2 * r}, {-l + 1, 2 * r, 2 * r}, Gfx_Plain(ROW_STEEL, 7, 161u));
  }
  return OneFrame(b, "fly1", flags);
}

// The armour vest in three colours (skins 0 green, 1 yellow, 2 red).
gfx_model_t Armor() {
  gfx_model_builder_t b("progs/armor.mdl", 128, 96, 2.0);
  // The painter copies this pointer, not the colour, so changing the value repaints the same boxes
  // in another row.
  auto row = std::make_shared<int>(ROW_GREEN);
  auto vest = [row](canvas_t& s, int x, int y, int w, int h, int face) {
    s.Bevel(x, y, w, h, *row, 8, 1);
    s.Grain(x, y, w, h, 1, 170u + static_cast<uint32_t>(face));
    if (face == 0) s.Fill(x + w / 2 - 1, y, 2, h, Gfx_Shade(*row, 4));
  };
  b.Box({-3, -8, 0}, {3, 8, 18}, vest);
  b.Box({-4, 5, 15}, {4, 9.5, 20}, vest);
  b.Box({-4, -9.5, 15}, {4, -5, 20}, vest);
  for (int r : {ROW_GREEN, ROW_YELLOW, ROW_RED}) {
    *row = r;
    // The row must be set before each AddSkin, and the order of the list above fixes the skin
    // numbers.
    b.AddSkin();
  }
  b.Frame("armor1", Still);
  return b.Finish(MDL_ROTATE, {0, 0, 0});
}

gfx_model_t Backpack() {
  gfx_model_builder_t b("progs/backpack.mdl", 128, 96, 2.0);
  b.Box({-6, -8, 0}, {6, 8, 13}, Gfx_Plain(ROW_OLIVE, 6, 180u));
  // The flap is half a unit larger than the pack on its sides and ends one unit above it, so it
  // covers the pack's upper part without sharing a surface.
  b.Box({-6.5, -8.5, 9}, {6.5, 8.5, 14}, Gfx_Plain(ROW_OLIVE, 8, 181u, [](canvas_t& s, int x, int y, int w, int h, int f) {
          if (f == 0) s.Fill(x + w / 2 - 2, y + h - 3, 4, 3, Gfx_Shade(ROW_STEEL, 11));  // buckle
        }));
  b.Box({-7.5, 3, 1}, {-6, 5, 12}, Gfx_Plain(ROW_WOOD, 5, 182u));
  b.Box({-7.5, -5, 1}, {-6, -3, 12}, Gfx_Plain(ROW_WOOD, 5, 183u));
  return OneFrame(b, "pack1", MDL_ROTATE);
}

// The team flag on its pole, waving (skins 0 red, 1 blue).
gfx_model_t Flag() {
  constexpr int SEGMENTS = 6, FRAMES = 8;
  gfx_model_builder_t b("progs/flag.mdl", 128, 64, 2.0);
  b.Box({-0.6, -0.6, 0}, {0.6, 0.6, 56}, Gfx_Plain(ROW_GREY, 10, 190u));
  auto row = std::make_shared<int>(ROW_RED);
  // The segments are all built at the origin, and each frame puts them in place. The pole went in
  // first as box 0, so segment i is box i + 1.
  for (int i = 0; i < SEGMENTS; ++i)
    b.Box({0, -0.3, 0}, {4, 0.3, 18}, [row, i](canvas_t& s, int x, int y, int w, int h, int f) {
      s.Fill(x, y, w, h, Gfx_Shade(*row, 9 - (i & 1)));
      s.Grain(x, y, w, h, 1, 191u + static_cast<uint32_t>(f));
    });
  for (int r : {ROW_RED, ROW_BLUE}) {
    *row = r;
    b.AddSkin();
  }
  for (int k = 0; k < FRAMES; ++k)
    b.Frame("wave" + std::to_string(k + 1), [k](int box) {
      if (box == 0) return Gfx_Move({0, 0, 0});
      const int i = box - 1;
      const double pi = 3.14159265358979323846;
      // A full turn is spread over the frames, so the one after the last would equal the first and
      // the wave loops without a jump. The sway grows from 0.25 beside the pole to 1.5 at the free
      // end, and the 0.9 per segment makes the wave travel along the cloth.
      double y = 1.5 * std::sin(2 * pi * k / FRAMES + i * 0.9) * (i + 1) / SEGMENTS;
      double droop = 0.4 * i;
      // The first segment starts at the pole's surface, 0.6 from its centre, and each next one
      // follows 4 units on, the width of a segment. The highest top edge is at 37 + 18 = 55, just
      // under the pole's end at 56.
      return Gfx_Move({0.6 + 4 * i, y, 37 - droop});
    });
  return b.Finish(0, {0, 0, 0});
}

// A lightning segment of 30 units along +x: the client strings them end to
// end, each turned at random about its axis.
gfx_model_t Bolt(const char* name, int row, int zig) {
  gfx_model_builder_t b(name, 64, 32, 1.5);
  auto glow = [row](canvas_t& s, int x, int y, int w, int h, int f) {
    s.Fill(x, y, w, h, Gfx_Shade(row, 13));
    s.Grain(x, y, w, h, 2, 200u + static_cast<uint32_t>(f));
  };
  // Both ends lie on the axis, so segments laid end to end meet whatever their turn. With zig = 3
  // the heights are 0, 3, -2.4 and 0.
  const double ys[4] = {0, zig * 1.0, -zig * 0.8, 0};
  for (int i = 0; i < 3; ++i) {
    double y0 = ys[i], y1 = ys[i + 1];
    // Each box spans the heights of both its ends, which makes the zigzag out of upright slabs.
    // The extra 0.5 in length overlaps the next box, or past 30 the next segment, and closes the
    // joint.
    b.Box({10.0 * i, std::min(y0, y1) - 0.6, -0.6}, {10.0 * i + 10.5, std::max(y0, y1) + 0.6, 0.6}, glow);
  }
  return OneFrame(b, "bolt1", 0);
}

gfx_model_t Beam() {
  gfx_model_builder_t b("progs/beam.mdl", 64, 16, 1.5);
  b.Box({0, -0.8, -0.8}, {30, 0.8, 0.8}, Gfx_Plain(ROW_RED, 12, 210u));
  return OneFrame(b, "beam1", 0);
}

}  // namespace

// Gathers the models in a fixed order, each carrying its own file name from its builder.
std::vector<gfx_model_t> Gfx_Models() {
  std::vector<gfx_model_t> out;
  out.push_back(Gfx_PlayerModel(0));
  out.push_back(Eyes());
  out.push_back(Gfx_PlayerHead());
  for (int n = 1; n <= 3; ++n) out.push_back(Gib(n));
  for (weapon_t w : {SHOTGUN, GRENADE_LAUNCHER, ROCKET_LAUNCHER}) out.push_back(ViewWeapon(w));
  // The shotgun has no floor item here; the help page tells the player that it is always carried.
  for (weapon_t w : {GRENADE_LAUNCHER, ROCKET_LAUNCHER}) out.push_back(FloorWeapon(w));
  for (const char* p : {"progs/missile.mdl", "progs/grenade.mdl", "progs/spike.mdl", "progs/s_spike.mdl"})
    out.push_back(Projectile(p));
  out.push_back(Armor());
  out.push_back(Backpack());
  out.push_back(Flag());
  out.push_back(Bolt("progs/bolt.mdl", ROW_BLUE, 3));
  out.push_back(Bolt("progs/bolt2.mdl", ROW_TEAL, 2));
  out.push_back(Bolt("progs/bolt3.mdl", ROW_VIOLET, 4));
  out.push_back(Beam());
  return out;
}
