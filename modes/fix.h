// A command file's fix entries on the open target: the sum of a range of the file, as the entries
// before leave it, written at a position as one more patch. The dry pass of the command file
// resolves each entry's range and position, checks that the value stored there was the sum of
// the file as it was before the patches, takes the sum after them and records it; the run then
// writes what was recorded, or takes the sum anew of a file that changed in between.
//
// A range of the file is read once for both sums, in chunks by the search's workers when it is
// large and in memory, and summed by the main thread in file order.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "fix/fix.h"
#include "platform/platform.h"
#include "target/target.h"

struct Run;

// What the dry pass found for one fix entry, for the run.
struct FixRecord {
  bool checked;               // the dry pass checked the stored value before the patches
  bool valued;                // and took the sum after them, from the file stamped and sized so
  FileStamp stamp;            // the file's modification time then
  off_t size;                 // and its size
  uint8_t value[kFixWidest];  // the value to store
};

// Fix entries one command file holds at most, each with its record.
constexpr int kFixEntries = 4096;

// The records of a command file's fix entries, in the order of the entries; and the buffer that
// a range is read into when no workers read it, as large as one fill of the target's buffer.
struct FixRecords {
  int count;                       // fix entries in the command file
  FixRecord records[kFixEntries];  // theirs
  alignas(4096) uint8_t block[kWindowRead];
};

// The dry pass's part of a fix entry on its target, opened to read through the overlay: resolves
// its range and position, which must lie in the file; unless the entry says fix!, ends the program
// (status 249) when the stored value was not the sum of the file as it was before the patches;
// and, unless the file's earlier entries cannot be foreseen, takes the sum after them into the
// record, and with later_seen writes it to the overlay for the later entries to see. A range or a
// position that does not lie in the file, or a structure the file does not hold, ends the
// program too.
void check_fix(Run& run, const FixEntry& entry, FixRecord& record, bool foreseen, bool later_seen);

// Ends the program for a fix entry whose target cannot be opened, for the reason, an errno: its
// stored value cannot be checked.
[[noreturn]] void end_unopened_fix(const FixEntry& entry, const char* name, int reason);

// The run's part of a fix entry on the named target: opens it (to read, for a listing and a dry
// run), writes the recorded value, or the sum taken now when the file's stamp or size is not the
// one recorded, as one patch, recorded in the undo file with u; lists it instead with l and in a
// dry run; and prints the report line. Returns 1, the patch, or -1 when the target cannot be
// opened, which has been said.
[[nodiscard]] long run_fix(Run& run, const char* name, const FixEntry& entry,
                           const FixRecord& record);
