// The search for a job's hits in the open target: by the main thread alone, through the chunks
// that workers searched, or through a command file's group's candidates.
#pragma once

#include <sys/types.h>

struct Run;

// Finds the job's next hit from the search position on, as the run's settings say (any byte at
// a wildcard place; with nocase a file letter a to z also matches its upper-case form), and
// returns the position of its first byte; the next search starts one byte after it, so that
// hits may overlap. An anchored command's one hit is its anchor, when the file holds the search
// text there. Returns -1 when the file ends first, or a signal stopped the run.
[[nodiscard]] off_t next_hit(Run& run);

// Makes the next search start at the start of the file again, its workers, if any searched, done.
void restart_search(Run& run);
