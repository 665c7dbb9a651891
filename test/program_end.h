// What the test and fuzz builds' end_program throws instead of ending the process.
#pragma once

#include "common/errors.h"

// Thrown by end_program in the test and fuzz builds, so that a call that would end the program
// returns to its caller with the exit status.
struct ProgramEnd {
  int code;
};

// Whether the program ended with the given code.
inline bool ended_with(const ProgramEnd& end, ExitCode code) {
  return end.code == static_cast<int>(code);
}
