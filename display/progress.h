// The progress line of a long silent run: bytes scanned, percent and patches so far. It knows
// nothing of the run but the file's descriptor and where the count of patches is kept.
#pragma once

#include <sys/types.h>

#include <cstdint>

// The progress of the current silent run over the open target.
struct Progress {
  bool active;          // this run may show progress: silent, with standard error a terminal
  int64_t next_ms;      // the earliest clock reading for the next update
  off_t size;           // the target's size when the run started
  const char* word;     // what the run does with its patches: "made", "listed" or "checked"
  const long* patches;  // the count of them the line shows, which the run keeps
};

// Starts the clock for a run over the file; only a silent run on a terminal shows a line. The
// owner of the run has set word and patches before.
void start_progress(Progress& progress, int fd, bool silent);

// Shows how far the scan has come, at most a few times a second and only once the run has
// lasted a second; cheap enough to call on every buffer fill.
void update_progress(Progress& progress, off_t scanned);

// Erases the line before the run's own output follows.
void end_progress(Progress& progress);
