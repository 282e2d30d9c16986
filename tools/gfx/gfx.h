// The picture and model maker: every picture, font, model, sprite, player
// skin and sky of the sample game tree, made from the shapes, colours and
// tables in this folder. The same program always makes the same bytes.
//
//   tarnex-gfx [--assets LIST] OUTDIR   writes the files below OUTDIR (and
//                                       checks that every model and sprite
//                                       LIST names is among them)
//   tarnex-gfx --sheet OUT.tga          a contact sheet of everything
//   tarnex-gfx --player-frames          the game-language constants of the
//                                       player's frames (game/player_frames.gc)
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct gfx_file_t {
  std::string name;  // path in the game tree
  std::vector<uint8_t> data;
};

// Every file, in byte order of the names.
std::vector<gfx_file_t> Gfx_BuildTree();

// The contact sheet as a 24-bit TGA image.
std::vector<uint8_t> Gfx_ContactSheet();

// One sequence of the player model's frames.
struct gfx_sequence_t {
  const char* name;  // frames are named name1, name2, ...
  int count;
  const char* what;
  int first;         // filled from the order of the table
};
std::span<const gfx_sequence_t> Gfx_PlayerSequences();
// The frames of the weapon models seen in view: 0 at rest, then firing.
constexpr int GFX_VIEW_WEAPON_FIRE_FRAMES = 6;

// The text of game/player_frames.gc.
std::string Gfx_PlayerFramesSource();

// The names of the models and sprites of an asset list (lines "model WHO
// NAME" and "sprite WHO NAME") that the tree does not hold.
std::vector<std::string> Gfx_MissingAssets(const std::string& list_text, std::span<const gfx_file_t> files);
