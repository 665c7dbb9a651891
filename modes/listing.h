// The list mode's lines: what a command would patch at each hit, and the hits whose patch no file
// can hold; as text, or with --json as the JSON lines of programs, which a run's patches get too.
#pragma once

#include <sys/types.h>

#include "common/common.h"
#include "fix/fix.h"

struct Target;

// Prints the list line of a hit whose patch would be made: the hit, the patch position, the
// bytes the patch would overwrite ("--" at or past the end of the file) and the new bytes as the
// command gives them (".." at a kept place, "4?" for a written high half, "40&f0" for the written
// bits of a mask). With json, the hit's JSON line: the positions, the old bytes as far as the file
// holds them, the new ones as the range holds them after the patch and, for a new text that keeps
// bits, those bits of each byte.
void list_patch(const Target& target, const PatchJob& job, off_t hit_start, off_t patch_position,
                bool json);

// Prints the list line of a hit whose patch no file can hold, which lies where says: "before the
// start of the file", or "past the largest file position"; with json, its JSON line.
void list_skipped(const Target& target, off_t hit_start, const char* where, bool json);

// What a command did, for the JSON line that ends it.
struct CommandSummary {
  long patches;               // made, or for a listing listed
  bool listed;                // a listing, or a dry run: nothing was written
  bool done;                  // k found the command done
  const off_t* patched_form;  // where its patched form stands, count of them shown
  int patched_form_count;
};

// Prints the JSON line that ends a command on the target, in place of its report line.
void json_summary(const Target& target, const CommandSummary& summary);

// Prints the list line of a fix entry: the algorithm, the range, the position, the bytes stored
// there and the value that would replace them; with json, its JSON line.
void list_fix(const Target& target, const char* algorithm, const FixRange& range,
              const uint8_t* old, const uint8_t* value, int width, bool json);
