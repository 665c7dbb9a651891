// The test build's end of the program: a throw that the test catches instead of an exit.
#include "common/common.h"
#include "test/support.h"

void end_program(int code) {
  throw ProgramEnd{code};
}
