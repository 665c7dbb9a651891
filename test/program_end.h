// What the test and fuzz builds' end_program throws instead of ending the process.
#pragma once

#include <optional>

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

// Runs a call that may end the program, as the test build's end of the program throws. Returns
// the end, or nothing when the call returned. The end has already let go of the run's target, its
// lock and its stop signals, as the failure cleanup does before every end.
template <typename Call>
[[nodiscard]] std::optional<ProgramEnd> caught_end(Call call) {
  try {
    call();
  } catch (const ProgramEnd& end) {
    return end;
  }
  return std::nullopt;
}
