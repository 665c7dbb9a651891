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

// Puts right what an end of the program leaves behind in this process, as the end of the process
// would: the target's descriptor is closed, which releases its lock, and the stop signals the run
// caught get their old actions back.
void tidy_after_end();

// Runs a call that may end the program, as the test build's end of the program throws. Returns
// the end, after tidy_after_end, or nothing when the call returned.
template <typename Call>
[[nodiscard]] std::optional<ProgramEnd> caught_end(Call call) {
  try {
    call();
  } catch (const ProgramEnd& end) {
    tidy_after_end();
    return end;
  }
  return std::nullopt;
}
