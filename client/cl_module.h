// The client's entry in the host's module table (main.cpp): start-up,
// shutdown, and its part of Host_EndGame and Host_Error (disconnect and
// clear). Kept apart from client.h so the table's file sees no client
// names.
#pragma once

#include "core/host.h"

extern const host_module_t cl_module;
