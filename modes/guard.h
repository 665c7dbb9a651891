// The guard on the number of a command's hits, "=N", counted before anything is patched.
#pragma once

#include "common/common.h"

struct Run;

// With an "=N" in the command, counts the hits of its search in the file as it stands, from the
// start, and ends the program unless there are exactly N, or returns at once when a stop signal
// cuts the count short; writes nothing and leaves the search position at the start of the file.
void check_hit_count(Run& run);

// Ends the program for a command with an "=N" whose target cannot be opened, for the reason, an
// errno: its guard cannot hold.
[[noreturn]] void end_unopened_guard(const PatchJob& job, const char* name, int reason);
