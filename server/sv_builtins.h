// The builtins that reach the game server: entity placement and models,
// traces, sounds and particles, precaching, messages with their
// destinations, prints and stuffed commands with their per-client line
// buffers, light styles, level changes, static entities, monster moves,
// client information, and the services of bots and pause.
//
// The staging of older-layout (xn) programs' messages lives here: their
// writes are collected and translated, one complete message at a time,
// into the reliable datagram.
#pragma once

#include "server/server.h"

// Builds the builtin table with the server's services and hands it to the
// interpreter; called once at server start-up.
void SV_InitBuiltins();

// Empties the xn message staging and lets translation start again: at every
// level spawn (done here by itself) and at the start of every physics tic.
void SV_ResetXnStaging();

// Services of parts of the server that are not in place yet; each is null
// until its owner fills it in, and the builtin that needs it then does
// only what it can without it (said at each).
struct sv_builtin_hooks_t {
  // A bot in a free player slot; null or the world when none is free.
  edict_t* (*CreateBot)(const char* name);
  // Re-derives the client's settings (name, rate, message level...) after
  // its user information changed.
  void (*ExtractFromUserinfo)(client_t* cl);
  // Toggles the pause state bit of the program (by_program) or the user.
  void (*TogglePause)(bool by_program, const char* message);
  // The client's ping in milliseconds.
  int (*CalcPing)(client_t* cl);
  // Appends one line to the frag log (and its file when open).
  void (*LogFrag)(const char* line);
};
extern sv_builtin_hooks_t sv_builtin_hooks;
