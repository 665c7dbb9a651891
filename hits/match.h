// The search for a job's hits in the open target: by the main thread alone, through the chunks
// that workers searched, or through a command file's group's candidates.
//
// A silent command or a listing on a file that pays for workers (scan_workers) is searched by them
// (search/scan.h) for the candidates in the file as it was; the main thread takes the chunks in
// order, each as the target's view (view_chunk), so that put_patch, write_back, read_target and
// the undo records work on it as on a buffer fill. A candidate is a hit only before the first
// span that the candidates cannot vouch for: the positions whose search window overlaps a range
// the command patched (Patched) or an overlay run, the ranges of a group's entries applied before
// (hits/group.h), and the rest of a chunk with more candidates than it holds. Such a span is
// searched again, whole, as the file is now. Every rule of the silent run stays the main thread's:
// the countdowns, =N (whose count restarts the search), a patch past the end, the undo records.
// Hit starts past the pass's last, which only a file that the command grows has, are searched by
// the main thread alone.
#pragma once

#include <sys/types.h>

#include "common/common.h"
#include "search/search.h"

struct Group;
struct Progress;
struct Scan;
struct Target;

// A command's search of the open target: where it goes on, and its search text as prepared.
struct Search {
  off_t pos;        // where the next search starts
  SearchPlan plan;  // the command's search text, prepared once per target; needle nullptr
                    // until it is
  bool passed;      // workers searched, or search, for the command's hits; once their pass ends
                    // the main thread searches on alone
};

// Starts the search of a target just opened: at its start, its text to be prepared anew.
void start_search(Search& search);

// Finds the job's next hit from the search position on, as the settings say (any byte at a
// wildcard place; with nocase a file letter a to z also matches its upper-case form), and returns
// the position of its first byte; the next search starts one byte after it, so that hits may
// overlap. An anchored command's one hit is its anchor, when the file holds the search text
// there. Returns -1 when the file ends first, or a signal stopped the run. Starts the workers on
// the target when they gain, uses the group's candidates while one of its entries is applied, and
// shows how far it came on the progress line.
[[nodiscard]] off_t next_hit(Search& search, Target& target, Scan& scan, Group& group,
                             Progress& progress, const PatchJob& job, const RunSettings& settings);

// Finds the next hit, as next_hit does, of a text that is not the one a group's candidates were
// found for: never through them, in the file as the entries applied before left it.
[[nodiscard]] off_t next_other_hit(Search& search, Target& target, Scan& scan, Progress& progress,
                                   const PatchJob& job, const RunSettings& settings);

// Starts the workers on the target just opened for the job's search, when it is one that they
// search, so that they read ahead while the command is prepared (its count of hits, its undo
// file): next_hit then finds them at work. Does nothing for a group's entry, an anchored job or
// one without a search text.
void begin_search(Search& search, Target& target, Scan& scan, const Group& group,
                  const PatchJob& job, const RunSettings& settings);

// Makes the next search start at the start of the file again, its workers, if any searched, done.
void restart_search(Search& search, Scan& scan);
