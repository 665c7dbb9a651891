// How the program ends: exit flushes standard output, with the low eight bits of the status.
#include <cstdlib>

#include "common/errors.h"

void end_program(int status) {
  // Only the low eight bits, as every system then reports the same: a negative code as 250 and
  // so on, where a system that keeps the whole number would report -6.
  exit(status & 0xFF);
}
