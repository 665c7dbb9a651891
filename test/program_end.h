// What the test and fuzz builds' end_program throws instead of ending the process.
#pragma once

// Thrown by end_program in the test and fuzz builds, so that a call that would end the program
// returns to its caller with the exit code.
struct ProgramEnd {
  int code;
};
