// The program's state shared by the command language and the patch engine: one command and the
// buffers it is read into.
#pragma once

#include "common/common.h"

extern PatchJob job;                         // the one parsed command
extern RunSettings settings;                 // confirming and matcher of the current command
extern char target_name[kNameSize];          // target name from the command line or file
extern char command_file_name[kNameSize];    // command-file name after the @ sign
extern char command_text[kCommandTextSize];  // command text, decoded in place by the parser
extern TextMasks text_masks;                 // the wildcard masks of the job's decoded texts
