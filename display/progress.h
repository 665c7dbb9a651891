// The progress line of a long silent run: bytes scanned, percent and patches so far.
#pragma once

#include <sys/types.h>

#include <cstdint>

struct Run;

// The progress of the current silent run over the open target.
struct Progress {
  bool active;      // this run may show progress: silent, with standard error a terminal
  int64_t next_ms;  // the earliest clock reading for the next update
  off_t size;       // the target's size when the run started
};

// Starts the clock for a run over the open target; only a silent run on a terminal shows a line.
void start_progress(Run& run, bool silent);

// Shows how far the scan has come, at most a few times a second and only once the run has
// lasted a second; cheap enough to call on every buffer fill.
void update_progress(Run& run, off_t scanned);

// Erases the line before the run's own output follows.
void end_progress(Progress& progress);
