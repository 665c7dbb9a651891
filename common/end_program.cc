// How the program ends: exit flushes standard output and reports the low eight bits of the status.
#include <cstdlib>

#include "common/errors.h"

void end_program(int status) {
  exit(status);
}
