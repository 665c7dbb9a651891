// The progress line of a long silent run: bytes scanned, percent and patches so far.
#pragma once

#include <sys/types.h>

// Starts the clock for a run over the open target; only a silent run on a terminal shows a line.
void start_progress(bool silent);

// Shows how far the scan has come, at most a few times a second and only once the run has
// lasted a second; cheap enough to call on every buffer fill.
void update_progress(off_t scanned);

// Erases the line before the run's own output follows.
void end_progress();
