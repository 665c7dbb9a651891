// The progress line on a terminal's standard error, and the clock that paces it.
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "platform/faults.h"
#include "platform/platform.h"
#include "platform/posix.h"

namespace {

bool progress_shown;  // a progress line stands on standard error, the process's, to be erased

}  // namespace

int64_t platform_clock_ms() {
  const int64_t stepped = platform_stepped_clock_ms();
  if (stepped >= 0) return stepped;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool platform_progress_allowed() {
  // The line goes back and erases with sequences, which a dumb terminal would show as text.
  return platform_terminal_kind().sequences && isatty(STDERR_FILENO) == 1;
}

bool platform_error_is_terminal() {
  return isatty(STDERR_FILENO) == 1;
}

void platform_show_progress(const char* text) {
  // Back to the line's start, the new text, then the rest of the old line erased.
  char line[kProgressTextSize + 8];
  const int length = snprintf(line, sizeof line, "\r%s\x1b[K", text);
  write_terminal(
      STDERR_FILENO, line,
      static_cast<size_t>(length) < sizeof line ? static_cast<size_t>(length) : sizeof line - 1);
  progress_shown = true;
}

void platform_clear_progress() {
  if (!progress_shown) return;
  static const char kErase[] = "\r\x1b[K";
  write_terminal(STDERR_FILENO, kErase, sizeof kErase - 1);
  progress_shown = false;
}

void platform_output_before_message() {
  // Standard output on a terminal is written a line at a time; elsewhere it goes to another file
  // than the message, or, as 2>&1 asks, with the order the C library gives.
}
