// The progress line of a long silent run.
#include "display/progress.h"

#include <cstdio>

#include "common/texts.h"
#include "platform/platform.h"

namespace {

constexpr int64_t kQuietMs = 1000;    // a run shorter than this never shows a line
constexpr int64_t kIntervalMs = 250;  // the line changes at most four times a second

}  // namespace

void start_progress(Progress& progress, int fd, bool silent) {
  progress.active = silent && platform_progress_allowed();
  if (!progress.active) return;
  progress.next_ms = platform_clock_ms() + kQuietMs;
  progress.size = platform_file_size(fd);
}

void update_progress(Progress& progress, off_t scanned) {
  if (!progress.active) return;
  const int64_t now = platform_clock_ms();
  if (now < progress.next_ms) return;
  progress.next_ms = now + kIntervalMs;
  // Writes past the end make the file longer than it was, so the share stops at 100%.
  const double share = progress.size > 0 ? 100.0 * scanned / progress.size : 100.0;
  char text[kProgressTextSize];
  snprintf(text, sizeof text, "%s: %lld of %lld bytes scanned (%d%%), patches %s: %ld",
           program_name, static_cast<long long>(scanned), static_cast<long long>(progress.size),
           share < 100.0 ? static_cast<int>(share) : 100, progress.word, *progress.patches);
  platform_show_progress(text);
}

void end_progress(Progress& progress) {
  progress.active = false;
  platform_clear_progress();
}
