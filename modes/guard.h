// Looking before patching: the list of what a command would patch, and the guard on the number
// of its hits.
#pragma once

#include <sys/types.h>

struct Run;

// With an "=N" in the command, counts the hits of its search in the file as it stands, from the
// start, and ends the program unless there are exactly N, or returns at once when a stop signal
// cuts the count short; writes nothing and leaves the search position at the start of the file.
void check_hit_count(Run& run);

// Prints the list line of a hit whose patch would be made: the hit, the patch position, the
// bytes the patch would overwrite ("--" at or past the end of the file) and the new bytes (".."
// at a kept place).
void list_patch(const Run& run, off_t hit_start, off_t patch_position);

// Prints the list line of a hit whose patch no file can hold, which lies where says: "before the
// start of the file", or "past the largest file position".
void list_skipped(const Run& run, off_t hit_start, const char* where);
