// A command file's consecutive silent entries on one target without l, u or a guard (which
// command/command_file.cc gathers): one pass of the workers finds the candidates of all their
// search texts at once (those with four fixed bytes in a row are looked up together by a hash
// from kHashedTexts texts on), and the main thread keeps each entry's in file order. Then each
// entry is applied in order by run_job, seeing the patches of those before it: next_hit searches
// again, as for one command, the ranges of the entries before it, joined in order, and the chunks
// crowded with candidates.
#pragma once

#include <sys/types.h>

#include "common/common.h"
#include "search/scan.h"
#include "target/target.h"

struct Progress;
struct Search;

// Entries one group holds, each with its search text in the pass, and the bytes that their
// command texts, as read, and their search texts, decoded, with their masks, take at most: a group
// with no room for the next entry is applied, and the entry starts the next.
constexpr int kGroupEntries = kPassTexts;
constexpr int kGroupTextBytes = 1 << 20;
constexpr int kGroupSearchBytes = 1 << 20;
// Candidates of all the entries that a group keeps; a pass that finds more leaves each entry to a
// run of its own. The test build shrinks it, so that small files find more.
#ifndef TAVLEK_GROUP_CANDIDATES
#define TAVLEK_GROUP_CANDIDATES (1 << 19)
#endif
constexpr int kGroupCandidates = TAVLEK_GROUP_CANDIDATES;
// Ranges that the applied entries patched, joined where they touch, that a group keeps; it applies
// an entry only while room for the most one command makes is left, and leaves the rest to runs of
// their own. The test build shrinks it to that and a little more.
#ifndef TAVLEK_GROUP_RANGES
#define TAVLEK_GROUP_RANGES (1 << 18)
#endif
constexpr int kGroupRanges = TAVLEK_GROUP_RANGES;
static_assert(kGroupRanges > kCommandPatches);
// Chunks with more candidates than they held whose hit starts the main thread searches itself for
// every entry; a pass with more leaves each entry to a run of its own. The test build shrinks it,
// so that small files have more.
#ifndef TAVLEK_GROUP_CROWDED
#define TAVLEK_GROUP_CROWDED 1024
#endif
constexpr int kGroupCrowded = TAVLEK_GROUP_CROWDED;

// An entry of the group: where its command as read lies, and its search text, decoded, with its
// mask after it, and its candidates.
struct GroupEntry {
  int text;               // where its command text starts in the group's texts
  int search;             // where its search text starts in the group's search bytes, -1 when it
                          // has none to search for: an empty one, or an anchored command's
  int16_t search_length;  // the search text's bytes
  bool masked;            // its mask, as many bytes, follows it
  bool nocase;            // a file letter a to z also matches its upper-case form
  int first;              // its first candidate in the group's, -1 for none
  int last;               // and its last
};

// The group: its target's name, its entries, their candidates and the patches the entries applied
// so far made. Statically allocated; its memory is touched only as far as it is used.
struct Group {
  char name[kNameSize];  // the target's name, as every entry gives it
  int count;             // entries
  GroupEntry entries[kGroupEntries];
  int text_bytes;                      // bytes of texts used
  char texts[kGroupTextBytes];         // the entries' command texts as read, each with its NUL
  int search_bytes;                    // bytes of search used
  uint8_t search[kGroupSearchBytes];   // the entries' search texts and masks, decoded
  char parsed[kCommandTextSize];       // the command text of the entry that runs, which its
                                       // run parses in place
  off_t size;                          // the target's size when the pass searched it
  int text_entry[kPassTexts];          // the entry of each search text of the pass
  int current = -1;                    // the entry being applied, -1 when none is
  int cursor;                          // its next candidate, -1 when it has no more
  int crowded_count;                   // chunks with more candidates than they held
  int64_t crowded[kGroupCrowded];      // those chunks, in order
  int candidate_count;                 // candidates of all entries
  off_t candidates[kGroupCandidates];  // where each starts, each entry's in file order
  int next[kGroupCandidates];          // the same entry's next candidate, -1 for none
  int range_count;                     // ranges patched, in order and apart
  PatchedRange ranges[kGroupRanges];   // the ranges the applied entries patched
  PatchedRange joined[kGroupRanges];   // room to join the next entry's ranges to them
};

// Adds a command, as read in text and as parsed, to the group, when it may be applied in one: a
// silent one that lists nothing, records no undo and checks no count of hits, for which the group
// has room. Returns whether it was added.
[[nodiscard]] bool add_to_group(Group& group, const char* text, const PatchJob& job,
                                const RunSettings& settings);

// The command text of an entry as read, for its run, in the group or on its own.
[[nodiscard]] const char* entry_text(const Group& group, int entry);

// Searches the open target for the search texts of every entry in one pass of workers. Returns
// false, knowing nothing, when it cannot: the file is too small for workers, no entry has a text
// to search for, a thread cannot be started, a chunk cannot be read, the candidates or the chunks
// crowded with them are more than the group holds, or a stop signal came. Shows how far the pass
// came on the progress line, which the caller has labelled.
[[nodiscard]] bool search_group(Group& group, Scan& scan, const Target& target, Progress& progress);

// Whether the group has room for the ranges of one more entry.
[[nodiscard]] bool group_has_room(const Group& group);

// Makes the entry the one being applied: the search of the open target starts at its start, through
// the entry's candidates and the file as the entries before it left it. The caller makes the
// entry's command the run's.
void start_group_entry(Group& group, int entry, Search& search, Target& target);

// Ends the entry being applied: its patches are written back, the stamp put back, and its ranges
// join those that the later entries search again.
void end_group_entry(Group& group, Target& target);
