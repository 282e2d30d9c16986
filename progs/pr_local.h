// Shared inside the program module only.
#pragma once

#include <cstdint>

#include "progs/progs.h"

// Float to int as the processor truncates, without undefined behaviour:
// NaN and values out of range give INT32_MIN.
inline int32_t PR_FloatToInt(float f) {
  if (!(f > -2147483904.0f && f < 2147483648.0f)) return INT32_MIN;
  return static_cast<int32_t>(f);
}

// The program's own number of an engine field (inverse of the xn remap).
extern int pr_field_unmap[NUM_SYSFIELDS];

// Strings that ED_NewString placed on the hunk after the program.
void PR_ClearStringRanges();
void PR_AddStringRange(const char* start, int length);

void PR_ResetExecution();
void ED_ResetEdicts();
void ED_RegisterCommands();
void PR_RegisterExecCommands();
