// The one error reporter.
#include "common/errors.h"

#include <cstdarg>
#include <cstdio>

#include "common/texts.h"

void (*before_message)() = nullptr;
void (*before_end)() = nullptr;

namespace {

bool output_line_open;  // standard output ends inside a line, the dialog's question

void report(const char* format, va_list values) {
  if (before_message != nullptr) before_message();
  fprintf(stderr, "%s error: ", program_name);
  vfprintf(stderr, format, values);
  fputs(".\n", stderr);
}

}  // namespace

void warn(const char* format, ...) {
  va_list values;
  va_start(values, format);
  report(format, values);
  va_end(values);
}

void fail(ExitCode code, const char* format, ...) {
  // Called once: a failure inside it ends the program without calling it again.
  if (before_end != nullptr) {
    void (*call)() = before_end;
    before_end = nullptr;
    call();
  }
  // What the dialog printed so far comes first, and its open line is ended, so that the message
  // stands on a line of its own and no answer is printed after it.
  if (output_line_open) fputc('\n', stdout);
  output_line_open = false;
  fflush(stdout);
  va_list values;
  va_start(values, format);
  report(format, values);
  va_end(values);
  end_program(static_cast<int>(code));
}

void set_output_line_open(bool open) {
  output_line_open = open;
}

void check_standard_output() {
  if (fflush(stdout) != 0 || ferror(stdout)) {
    fail(ExitCode::write_failed, "cannot write standard output");
  }
}
