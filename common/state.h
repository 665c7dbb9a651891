// The program's state: one command, one open target and the buffers they live in.
#pragma once

#include "common/common.h"

extern PatchJob job;                         // the one parsed command
extern RunSettings settings;                 // confirming and matcher of the current command
extern Target target;                        // the open target file
extern Progress progress;                    // the progress line of the current silent run
extern char target_name[kNameSize];          // target name from the command line or file
extern char command_file_name[kNameSize];    // command-file name after the @ sign
extern char command_text[kCommandTextSize];  // command text, decoded in place by the parser
extern uint8_t target_buffer[kWindowKeep + kWindowRead];  // carried bytes, then one read
extern DirtyRange dirty_ranges[kDirtyRanges];             // patched parts of the target's view
extern PatchUndo undo_patches[kUndoPatches];              // the patches in those parts
extern uint8_t undo_bytes[kUndoBytes];                    // the bytes those patches replaced
extern uint8_t context_buffer[kContextSize];  // the bytes around a patch position, for the dialog
