// Shared inside the program module only.
#pragma once

#include <cstdint>

#include "progs/progs.h"

// The program's own number of an engine field (inverse of the xn remap).
extern int pr_field_unmap[NUM_SYSFIELDS];

// Strings that ED_NewString placed on the hunk after the program.
void PR_ClearStringRanges();
void PR_AddStringRange(const char* start, int length);

void PR_ResetExecution();
void ED_ResetEdicts();
void ED_RegisterCommands();
void PR_RegisterExecCommands();
