// How the program ends: exit flushes standard output and reports the low eight bits of the code.
#include <cstdlib>

#include "common/common.h"

void end_program(int code) {
  exit(code);
}
