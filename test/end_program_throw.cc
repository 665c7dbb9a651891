// The test and fuzz builds' end of the program: a throw that the caller catches instead of an exit.
#include "common/errors.h"
#include "patch/engine.h"
#include "platform/platform.h"
#include "test/program_end.h"

void end_program(int status) {
  throw ProgramEnd{status};
}

void tidy_after_end() {
  if (target.fd >= 0) platform_close(target.fd);
  target.fd = -1;
  platform_release_stop_signals();
}
