// The list mode's lines: what a command would patch at each hit, and the hits whose patch no file
// can hold.
#pragma once

#include <sys/types.h>

#include "common/common.h"

struct Target;

// Prints the list line of a hit whose patch would be made: the hit, the patch position, the
// bytes the patch would overwrite ("--" at or past the end of the file) and the new bytes as the
// command gives them (".." at a kept place, "4?" for a written high half, "40&f0" for the written
// bits of a mask).
void list_patch(const Target& target, const PatchJob& job, off_t hit_start, off_t patch_position);

// Prints the list line of a hit whose patch no file can hold, which lies where says: "before the
// start of the file", or "past the largest file position".
void list_skipped(const Target& target, off_t hit_start, const char* where);
