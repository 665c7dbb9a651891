// The one error reporter.
#include "common/errors.h"

#include <cstdarg>
#include <cstdio>

#include "common/printable.h"
#include "common/texts.h"
#include "platform/platform.h"

namespace {

// Global, as what they describe is the process's: standard output, and like atexit's table the
// cleanup and the place that fail, called from anywhere without the run, reaches the run by.
bool output_line_open;  // standard output ends inside a line, the dialog's question
void (*failure_cleanup)(void* context);  // what fail calls first, or nullptr
void* failure_context;                   // what it is given
FailurePlace* failure_place;             // the run's place a failure's message names, or nullptr

// A message never shares a line with the progress line, which is erased first, and follows what
// standard output printed before it. With place, it names the place in a command file that
// failure_place holds, if any.
void report(const char* format, va_list values, bool place) {
  platform_output_before_message();
  platform_clear_progress();
  fprintf(stderr, "%s error: ", program_name);
  vfprintf(stderr, format, values);
  if (place && failure_place != nullptr && failure_place->file != nullptr) {
    fprintf(stderr, " (%s line %ld)", printable(failure_place->file).text, failure_place->line);
  }
  fputs(".\n", stderr);
}

}  // namespace

void warn(const char* format, ...) {
  va_list values;
  va_start(values, format);
  report(format, values, false);
  va_end(values);
}

void fail(ExitCode code, const char* format, ...) {
  // Called once: a failure inside it ends the program without calling it again.
  if (failure_cleanup != nullptr) {
    void (*cleanup)(void*) = failure_cleanup;
    failure_cleanup = nullptr;
    cleanup(failure_context);
  }
  // What the dialog printed so far comes first, and its open line is ended, so that the message
  // stands on a line of its own and no answer is printed after it.
  flush_standard_output();
  va_list values;
  va_start(values, format);
  // What the entry itself says, its text and its guard, is where a failure names its place.
  report(format, values, code == ExitCode::syntax_error || code == ExitCode::hit_count_mismatch);
  va_end(values);
  // The place was the failing entry's; a run that goes on, as a test's does, starts afresh.
  if (failure_place != nullptr) failure_place->file = nullptr;
  end_program(static_cast<int>(code));
}

void set_failure_cleanup(void (*cleanup)(void* context), void* context) {
  failure_cleanup = cleanup;
  failure_context = context;
}

void set_failure_place(FailurePlace* place) {
  failure_place = place;
}

const char* system_reason(int error) {
  return platform_reason(error);
}

void set_output_line_open(bool open) {
  output_line_open = open;
}

void flush_standard_output() {
  if (output_line_open) fputc('\n', stdout);
  output_line_open = false;
  fflush(stdout);
}

void check_standard_output() {
  if (fflush(stdout) == 0 && !ferror(stdout)) return;
  // A closed pipe raised SIGPIPE, which like any stop signal ends the run quietly once its files
  // are safe; the caller's next look at the stop signals does that.
  if (platform_stop_signal() != 0) return;
  fail(ExitCode::write_failed, "cannot write standard output");
}
