// The context of a run: everything the command language and the patch engine work on, in one
// statically allocated struct that its owner passes to them.
#pragma once

#include <cstdio>

#include "common/common.h"
#include "common/errors.h"
#include "modes/progress.h"
#include "search/group.h"
#include "search/scan.h"
#include "target/overlay.h"
#include "target/target.h"
#include "target/undo.h"
#include "target/writeback.h"

// One run of the program: the command as read and parsed, the open target, its undo file, the
// progress line, the files of a command file whose flush waits, the overlay of a dry run, and the
// threads that search and start device writes. About 3 MiB, the overlay's 70 MiB, which only a dry
// run touches, the search's chunks, up to 21 MiB, and a group's candidates and ranges, 14 MiB,
// which only what is used of them touches; so it is only ever allocated statically.
struct Run {
  char target_name[kNameSize];          // target name from the command line or command file
  char command_file_name[kNameSize];    // command-file name after the @ sign
  char command_text[kCommandTextSize];  // command text, decoded in place by the parser
  PatchJob job;                         // the parsed command
  RunSettings settings;                 // the parsed command's settings outside its record
  TextMasks masks;                      // the wildcard masks of the job's decoded texts
  Target target;                        // the open target, its buffer and its waiting patches
  Undo undo;                            // the undo file of the command on the open target
  Progress progress;                    // the progress line of a silent run
  WaitingFlushes flushes;               // a command file's targets whose flush to disk waits
  FILE* command_file;                   // the command file being run, nullptr when none
  FailurePlace failure_place;           // where in it the entry being read begins
  Overlay overlay;                      // what the writes of a dry run would give the files
  Scan scan;                            // the workers that search the target, and their chunks
  Patched patched;                      // the ranges the command patched, while workers search
  Writebacks writebacks;                // the thread that starts the device writes
  Group group;                          // a command file's entries that one pass searches for
  bool dry_run;                         // every command is listed, through the overlay
  bool checking;                        // the dry pass that checks a command file's guards: it
                                        // says nothing but why it ends the run
};
