// The patch command: parsing it into the job and decoding its texts from escape notation.
#pragma once

#include <cstdint>

#include "common/common.h"
#include "fix/fix.h"

struct Run;

// Parses a command text (conditions?search?new?) into the job and its run settings, decoding
// both texts in place inside the command text, their wildcard flags into masks, which the job
// then points into. Syntax errors end the program.
void parse_command(char* command, PatchJob& job, RunSettings& settings, TextMasks& masks);

// Whether a command text asks for a listing: its conditions field, before the first "?", holds
// an l or L, which no other item of the field contains. Known before the command is parsed, so
// that the target can be opened as the command needs it.
[[nodiscard]] bool command_lists(const char* command);

// Ends the program when the parsed command would ask at each hit while --json keeps standard
// output for JSON lines, where the dialog cannot stand; a dry run, which lists it, can.
void check_json_command(const Run& run);

// Whether a command text read from a command file is a fix entry's: the reader gives those as
// their words after the name, "fix" or "fix!" first, without the "?" that every other command
// text holds.
[[nodiscard]] bool is_fix_text(const char* command);

// Parses the text of a fix entry, "fix" or "fix!", the algorithm, then for an algorithm its range
// FROM-TO and its position @AT, and any of the letters u and l, into the entry. Syntax errors end
// the program.
void parse_fix(const char* command, FixEntry& entry);

// Runs one patch command on the named target: opens it, parses the command, runs the job,
// closes the target and prints the report line. A listing, and every command of a dry run, which
// is listed whatever it says, opens the target only to read it and sends its writes to the
// overlay. Returns the patches made, or -1 when the target cannot be opened, which has been said.
// A failure that ends the program on the way lets go of the target first, so that the process,
// should it go on, can patch the file again.
[[nodiscard]] long run_command(Run& run, const char* name, char* command);

// Decodes a NUL-terminated text in escape notation in place and returns the number of bytes it
// gives; mask receives for each byte the bits the text leaves open, 0 for a byte given whole,
// 0xFF for a wildcard (\., .. after \h, ?? or ? in a signature \p{...}), 0x0F or 0xF0 for a
// half byte and the complement of its mask for hh&mm; it needs room for kCommandTextSize masks.
// column is where the text starts in its command, from 1, for the messages that point into it.
// Errors end the program.
[[nodiscard]] int16_t decode_text(char* text, uint8_t* mask, int column);

// How far the reading of a text in escape notation has come, which decides whether a "?" closes
// it: a backslash hides the character after it, and inside the braces of a signature \p{...} a
// "?" is a wildcard.
enum class TextScan { plain, escaped, signature_next, signature };

// Takes the next character of a text into the scan; true when it is the "?" that closes the text.
[[nodiscard]] bool text_closes(TextScan* scan, char c);
