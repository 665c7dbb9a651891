// The patch command: parsing it into the job and decoding its texts from escape notation.
#pragma once

#include "common/common.h"

// Parses a command text (conditions?search?new?) into the job and the run settings, decoding both
// texts in place inside the command text. Syntax errors end the program with code -5.
void parse_command(char* command, PatchJob* job, RunSettings* settings);

// Decodes a NUL-terminated text in escape notation in place and returns the number of bytes it
// gives. Errors end the program with code -5.
int16_t decode_text(char* text);
