// The one error reporter.
#include <cstdarg>
#include <cstdio>

#include "common/common.h"
#include "common/texts.h"
#include "platform/platform.h"

void complain(int code, const char* format, ...) {
  // A message never shares its line with the progress line of a silent run.
  platform_clear_progress();
  fprintf(stderr, "%s error: ", program_name);
  va_list values;
  va_start(values, format);
  vfprintf(stderr, format, values);
  va_end(values);
  fputs(".\n", stderr);
  if (code != 0) end_program(code);
}
