// The patch engine: the target file, the two matchers and the patch loop.
#pragma once

#include "common/common.h"

// Opens the target for update and reads its modification time; on failure reports
// "cannot open file" and returns false.
bool open_target(Target* target, const char* name);

// Writes back what waits in the buffer, puts the modification time back when patches were made, and
// closes.
void close_target(Target* target, long patches_made);

// Finds the bytes exactly, from target->pos on.
int find_exact(Target* target, const uint8_t* bytes, int length);

// Finds the bytes, letting a file letter a to z match its upper-case form among them.
int find_nocase(Target* target, const uint8_t* bytes, int length);

// Runs the job against the open target: every hit, its patch, the report line.
void run_job(Target* target, const char* name, PatchJob* job);

// Writes bytes at a position of the target, keeping the bytes held in memory the same as the
// file's; a failed write ends the program with "cannot write file".
void write_target(Target* target, off_t position, const uint8_t* bytes, int length);

// Patches bytes at a position of the target in the buffer where it holds them, to be written
// back by flush_target; the rest is written at once. A failed write ends the program.
void buffer_patch(Target* target, off_t position, const uint8_t* bytes, int length);

// Writes every patch that waits in the buffer to the file; a failed write ends the program with
// "cannot write file".
void flush_target(Target* target);

// Reads up to length bytes from a position of the target; returns the count read.
int read_target(Target* target, off_t position, uint8_t* bytes, int length);
