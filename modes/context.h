// The context of a run: everything the command language and the patch engine work on, in one
// statically allocated struct that its owner passes to them, and what acts on it whole: the open
// of a target for the run, and the cleanup that a failure anywhere calls to let go of what the
// run holds. The engine's rooms below take only the parts of it they use.
#pragma once

#include "common/common.h"
#include "common/errors.h"
#include "display/progress.h"
#include "hits/group.h"
#include "hits/match.h"
#include "modes/fix.h"
#include "modes/guard.h"
#include "search/scan.h"
#include "target/overlay.h"
#include "target/target.h"

// One run of the program: the command as read and parsed, the open target with its undo file and
// device writes, the search for its hits, the progress line, the files of a command file whose
// flush waits, a command file's copy, the overlay of a dry run, the threads that search, and what
// the dry pass found for a command file's fix entries. About 3 MiB, the command file's 1 MiB,
// which only a command file touches, as far as it is long, the overlay's 70 MiB, which only a dry
// run touches, the search's chunks, up to 21 MiB, and its texts, 1.5 MiB, a group's entries,
// candidates and ranges, 17 MiB, the target's batches of writes, 0.5 MiB, and the fix entries'
// records and buffer, 1.2 MiB, which only what is used of them touches; so it is only ever
// allocated statically.
struct Run {
  char target_name[kNameSize];             // target name from the command line or command file
  char command_file_name[kNameSize];       // command-file name after the @ sign
  char command_text[kCommandTextSize];     // command text, decoded in place by the parser
  PatchJob job;                            // the parsed command
  RunSettings settings;                    // the parsed command's settings outside its record
  TextMasks masks;                         // the wildcard masks of the job's decoded texts
  Target target;                           // the open target, its buffer, its waiting patches and
                                           // undo file
  Search search;                           // the search for the command's hits in the target
  Progress progress;                       // the progress line of a silent run
  WaitingFlushes flushes;                  // a command file's targets whose flush to disk waits
  CommandCopy command_copy;                // the copy of the command file being run; its fd, -1
                                           // when none, is the run's to close
  uint8_t command_memory[kCommandMemory];  // the bytes of the copy held in memory
  FailurePlace failure_place;              // where in it the entry being read begins
  Overlay overlay;                         // what the writes of a dry run would give the files
  Scan scan;                               // the workers that search the target, and their chunks
  Group group;                             // a command file's entries that one pass searches for
  AppliedForm applied;                     // the command's applied form and where it stands
  long done_commands;                      // commands that k found done, but in the dry pass
  FixRecords fixes;                        // what the dry pass found for its fix entries
  bool dry_run;                            // every command is listed, through the overlay
  bool json;                               // the hits and the ends of commands as JSON lines
  bool dry_writes;                         // the command listed is one of a dry run that the run
                                           // would write with: it ends where a write would fail
  bool checking;                           // the dry pass that checks a command file's guards: it
                                           // says nothing but why it ends the run
};

// Opens the target for the run as the access says, as open_target_file does, and starts the
// search for its hits; on failure says "cannot open file" (not in the dry pass that checks
// guards) and returns false. A target opened to be read gets the overlay: a listing of its own
// an empty one, the commands of a dry run the one they share. From then on a failure that ends
// the program first lets go of what the run holds, as release_run does.
[[nodiscard]] bool open_target(Run& run, const char* name,
                               TargetAccess access = TargetAccess::update);

// Lets go of what a run that a failure ends still holds, so that the process, should it go on,
// can patch the same files again: the target and the files whose flush waits, as release_target
// does, the command file's copy, a dry pass that checked guards, and what the stop signals did.
// Does nothing that is already done.
void release_run(Run& run);

// For a command-file run: from now on a failure that ends the program closes the temporary file
// of the command file's copy, as release_run does.
void hold_command_file(Run& run);

// For a command-file run: from now on each target's flush to disk waits, so that a file that
// several entries patch is flushed once, by flush_waiting_files or when more files wait than the
// engine keeps; an end of the program by fail flushes them too.
void defer_flushes(Run& run);

// The next hit of the run's job in its target, as next_hit finds it.
[[nodiscard]] off_t next_job_hit(Run& run);
