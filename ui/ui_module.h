// The user interface as a module of the host's table: console, keys,
// view, screen, status bar, menus and input start in that order after the
// client, and fill the tables through which the client, the video layer
// and the core reach them.
#pragma once

#include "core/host.h"

extern const host_module_t ui_module;

// Keys and console, at the host's early start step so that the default
// bindings and config.cfg find `bind`; the module's start runs it too
// when the host had no early step (once either way).
void UI_EarlyStart();
