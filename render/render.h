// The renderer as the host sees it: its start with the client (never in
// dedicated mode), the drawing state of every new context, and what a
// video restart rebuilds.
//
// Start-up: the video layer opens the window and its context (VID_Init);
// with a context, the game palette "gfx/palette.lmp" is read and the
// palettes, the texture manager, the 2D layer and the screenshot command
// start on it (Ref_Start). Headless (no window) nothing after VID_Init
// runs, and every drawing entry point does nothing.
#pragma once

#include <cstdint>
#include <string>

#include "core/cvar.h"

// Host module hooks.
void R_ModuleInit();
void R_ModuleShutdown();
void R_ModuleClearMemory();

// The texture manager and the 2D layer run on a current context.
bool R_Started();

// Palettes, texture manager, 2D layer and `screenshot` on the current
// context, with the game's 768-byte palette.
void Ref_Start(const uint8_t* palette);
// Everything Ref_Start built is dropped (the context stays).
void Ref_Stop();
// The default drawing state of a new context: driver strings (printed and
// kept in `gl_strings`), culling, texturing, alpha test, filters, blending,
// pixel alignment, multitexture and swap control.
void Ref_InitState();
// After vid_restart made a new context: textures, cache and 2D layer anew.
void Ref_Restart();

extern cvar_t gl_strings;
// The driver's strings, as read by the last Ref_InitState.
struct gl_strings_t {
  std::string vendor, renderer, version, extensions;
};
const gl_strings_t& Ref_GLStrings();
