// Storage for the program's shared state.
#include "common/state.h"

PatchJob job;
RunSettings settings;
char target_name[kNameSize];
char command_file_name[kNameSize];
char command_text[kCommandTextSize];
TextMasks text_masks;
