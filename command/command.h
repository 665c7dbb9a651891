// The patch command: parsing it into the job and decoding its texts from escape notation.
#pragma once

#include <cstdint>

#include "common/common.h"

struct Run;

// Parses a command text (conditions?search?new?) into the job and its run settings, decoding
// both texts in place inside the command text, their wildcard flags into masks, which the job
// then points into. Syntax errors end the program.
void parse_command(char* command, PatchJob& job, RunSettings& settings, TextMasks& masks);

// Whether a command text asks for a listing: its conditions field, before the first "?", holds
// an l or L, which no other item of the field contains. Known before the command is parsed, so
// that the target can be opened as the command needs it.
[[nodiscard]] bool command_lists(const char* command);

// Runs one patch command on the named target: opens it, parses the command, runs the job,
// closes the target and prints the report line. A listing, and every command of a dry run, which
// is listed whatever it says, opens the target only to read it and sends its writes to the
// overlay. Returns the patches made, or -1 when the target cannot be opened, which has been said.
// A failure that ends the program on the way lets go of the target first, so that the process,
// should it go on, can patch the file again.
[[nodiscard]] long run_command(Run& run, const char* name, char* command);

// Decodes a NUL-terminated text in escape notation in place and returns the number of bytes it
// gives; mask receives a flag for each byte, 1 for a wildcard (\. or .. after \h), and needs
// room for kCommandTextSize flags. Errors end the program.
[[nodiscard]] int16_t decode_text(char* text, uint8_t* mask);
