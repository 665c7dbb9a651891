// The patch engine: the one open target, the two matchers and the patch loop. Every function
// works on the open target and on the program's one job and run settings.
#pragma once

#include <sys/types.h>

#include <cstdint>

// Opens the target for update and reads its modification time; on failure reports
// "cannot open file" and returns false.
[[nodiscard]] bool open_target(const char* name);

// Writes back what waits in the buffer, puts the modification time back when patches were made,
// and closes the target.
void close_target(long patches_made);

// Finds the bytes exactly, from the search position on; any byte matches where the mask (nullptr
// for none) holds 1.
[[nodiscard]] int find_exact(const uint8_t* bytes, const uint8_t* mask, int length);

// Finds the bytes as find_exact does, letting a file letter a to z also match its upper-case
// form among them.
[[nodiscard]] int find_nocase(const uint8_t* bytes, const uint8_t* mask, int length);

// Runs the job against the open target: every hit, its patch, the report line.
void run_job();

// Writes bytes at a position of the target, keeping the bytes held in memory the same as the
// file's; a failed write ends the program with "cannot write file".
void write_target(off_t position, const uint8_t* bytes, int length);

// Patches bytes at a position of the target in the buffer where it holds them, to be written
// back by flush_target; the rest is written at once. A failed write ends the program.
void buffer_patch(off_t position, const uint8_t* bytes, int length);

// Writes every patch that waits in the buffer to the file; a failed write ends the program with
// "cannot write file".
void flush_target();

// Reads up to length bytes from a position of the target as the file now holds them; returns
// the count read.
[[nodiscard]] int read_target(off_t position, uint8_t* bytes, int length);
