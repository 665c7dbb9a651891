// The context of a run: everything the command language and the patch engine work on, in one
// statically allocated struct that its owner passes to them.
#pragma once

#include <cstdio>

#include "common/common.h"
#include "patch/engine.h"
#include "patch/overlay.h"
#include "patch/progress.h"
#include "patch/undo.h"

// One run of the program: the command as read and parsed, the open target, its undo file, the
// progress line, the files of a command file whose flush waits and the overlay of a dry run.
// About 1.5 MiB and the overlay's 70 MiB, which only a dry run touches, so it is only ever
// allocated statically.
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
  Overlay overlay;                      // what the writes of a dry run would give the files
  bool dry_run;                         // every command is listed, through the overlay
  bool checking;                        // the dry pass that checks a command file's guards: it
                                        // says nothing but why it ends the run
};
