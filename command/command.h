// The patch command: parsing it into the job and decoding its texts from escape notation.
#pragma once

#include <cstdint>

// Parses a command text (conditions?search?new?) into the program's job and run settings,
// decoding both texts in place inside the command text. Syntax errors end the program.
void parse_command(char* command);

// Decodes a NUL-terminated text in escape notation in place and returns the number of bytes it
// gives; mask receives a flag for each byte, 1 for a wildcard (\. or .. after \h), and needs
// room for kCommandTextSize flags. Errors end the program.
[[nodiscard]] int16_t decode_text(char* text, uint8_t* mask);
