// The test and fuzz builds' end of the program: a throw that the caller catches instead of an exit.
#include "common/common.h"
#include "test/program_end.h"

void end_program(int code) {
  throw ProgramEnd{code};
}
