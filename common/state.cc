// Storage for the program's state.
#include "common/state.h"

PatchJob job;
RunSettings settings;
Target target = {.fd = -1,
                 .name = nullptr,
                 .pos = 0,
                 .view = nullptr,
                 .view_start = 0,
                 .view_length = 0,
                 .dirty_count = 0,
                 .undo_count = 0,
                 .undo_used = 0,
                 .plan = {},
                 .stamp = {0, 0}};
Progress progress;
char target_name[kNameSize];
char command_file_name[kNameSize];
char command_text[kCommandTextSize];
// Page-aligned so that every read lands on a page boundary at target_buffer + kWindowKeep.
alignas(4096) uint8_t target_buffer[kWindowKeep + kWindowRead];
uint8_t context_buffer[kContextSize];
DirtyRange dirty_ranges[kDirtyRanges];
PatchUndo undo_patches[kUndoPatches];
uint8_t undo_bytes[kUndoBytes];
