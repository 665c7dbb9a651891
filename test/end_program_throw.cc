// The test and fuzz builds' end of the program: a throw that the caller catches instead of an exit.
#include "common/errors.h"
#include "test/program_end.h"

void end_program(int status) {
  throw ProgramEnd{status};
}
