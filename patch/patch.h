// The patch engine: the one open target, the two matchers and the patch loop. Every function
// works on the open target and on the program's one job and run settings.
#pragma once

#include <sys/types.h>

#include <cstdint>

// Opens the target for update, waits for its lock while another run holds it (saying so once),
// and reads its modification time; on failure reports "cannot open file" and returns false.
[[nodiscard]] bool open_target(const char* name);

// Writes back what waits in the buffer, flushes the file to disk (or, in a command-file run,
// lets the flush wait), puts the modification time back when a patch was written, and closes
// the target. When a signal stopped the run, ends the program by that signal after all this.
void close_target();

// Finds the bytes exactly, from the search position on; any byte matches where the mask (nullptr
// for none) holds 1.
[[nodiscard]] int find_exact(const uint8_t* bytes, const uint8_t* mask, int length);

// Finds the bytes as find_exact does, letting a file letter a to z also match its upper-case
// form among them.
[[nodiscard]] int find_nocase(const uint8_t* bytes, const uint8_t* mask, int length);

// Runs the job against the open target: every hit and its patch. A silent run stops early, at
// its next hit or buffer fill, when SIGINT, SIGTERM or SIGHUP comes; close_target then ends it.
void run_job();

// Prints the report line of the job; a failed write of standard output ends the program. Then
// SIGINT, SIGTERM and SIGHUP end the program again as they do by default, and one that came
// while the line was printed ends it now.
void report_patches();

// When a signal asked the run to stop, flushes the files whose flush waits and ends the program
// by that signal.
void end_if_stopped();

// The one way a patch enters the target: the length bytes at a file position. The bytes it
// replaces are read first and kept until it is in the file, so that a failed write can put
// them back; a command with u records them in the undo journal before the patch can reach the
// file. A patch that the buffer holds whole waits there for write_back; any other is
// written at once, after the patches waiting before it. Every patch reaches the file by one
// write that covers it whole and no byte that no patch changed. A failed write, or a patch
// whose end would pass the largest file position, ends the program with "cannot write file",
// leaving the file with exactly the patches before it.
void put_patch(off_t position, const uint8_t* bytes, int length);

// Writes every patch waiting in the buffer to the file, patches that touch or overlap in one
// write, and starts the device on them. A failed write ends the program as put_patch says.
void write_back();

// Reads up to length bytes from a position of the target as the file now holds them, patches
// waiting in the buffer included; returns the count read, or -1 after a read error.
[[nodiscard]] ssize_t read_target(off_t position, uint8_t* bytes, int length);

// Writes back what waits, then makes the buffer hold the file from position from on: the bytes
// the buffer held from there, when few, and the next part of the file behind them. Returns
// false when nothing more could be read: the end of the file, or a read error.
[[nodiscard]] bool fill_view(off_t from);

// For a command-file run: from now on each target's flush to disk waits, so that a file that
// several entries patch is flushed once, by flush_waiting_files or when more files wait than the
// engine keeps; an end of the program by fail flushes them too.
void defer_flushes();

// Flushes every file whose flush waits and closes it, and ends what defer_flushes began. Returns
// the name of the first whose flush failed, after saying "cannot write file" for any other that
// failed; nullptr when all went well.
[[nodiscard]] const char* flush_waiting_files();
