// The patch engine: the run's open target, the search for the job's hits and the patch loop.
// Every function works on the run it is given: its target, job and run settings.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "patch/context.h"

// When an open found no descriptor left (kNoDescriptorLeft) and files wait for their flush,
// flushes them, which frees their descriptors, and returns true: the open may be tried once
// more. A failed flush ends the program with "cannot write file".
[[nodiscard]] bool free_descriptors(Run& run, int opened);

// Opens a file by the call, which returns a descriptor, kNoDescriptorLeft or another failure;
// once more after free_descriptors when no descriptor was left.
template <typename Open>
int open_freeing(Run& run, Open open) {
  const int fd = open();
  return free_descriptors(run, fd) ? open() : fd;
}

// How a command uses its target.
enum class TargetAccess {
  update,  // it patches the file, under the exclusive lock
  read,    // a dry run: it reads the file under a shared lock, its writes go to the overlay
};

// Opens the target as the access says, waits for its lock while another run holds it (saying
// so once), and reads its modification time; on failure reports "cannot open file" (not in the
// dry pass that checks guards) and returns false. From then on a failure that ends the program
// first lets go of what the run holds, as release_run does.
[[nodiscard]] bool open_target(Run& run, const char* name,
                               TargetAccess access = TargetAccess::update);

// Writes back what waits in the buffer, flushes the file to disk (or, in a command-file run,
// lets the flush wait), puts the modification time back when a patch was written, and closes
// the target. When a signal stopped the run, ends the program by that signal after all this.
void close_target(Run& run);

// Lets go of what a run that a failure ends still holds, so that the process, should it go on,
// can patch the same files again: flushes the files whose flush waits (saying "cannot write
// file" for each that failed), removes the temporary file of an undo file not complete and closes
// the undo files, closes the target, which gives its lock up, closes the command file, ends a
// dry pass that checked guards and puts back what the stop signals did. Does nothing that is
// already done.
void release_run(Run& run);

// Finds the job's next hit from the search position on, as the run's settings say (any byte at
// a wildcard place; with nocase a file letter a to z also matches its upper-case form), and
// returns the position of its first byte; the next search starts one byte after it, so that
// hits may overlap. An anchored command's one hit is its anchor, when the file holds the search
// text there. Returns -1 when the file ends first, or a signal stopped the run.
[[nodiscard]] off_t next_hit(Run& run);

// Runs the job against the open target: every hit and its patch. A stop signal stops the run
// early, at its next hit or buffer fill, also while an =N count runs or a dialog run searches;
// close_target then ends it.
void run_job(Run& run);

// Prints the report line of the job; a failed write of standard output ends the program. A stop
// signal that came while the line was printed, or a closed pipe's SIGPIPE, ends it now.
void report_patches(Run& run);

// When a stop signal was noted, flushes the files whose flush waits and standard output, ending
// its open line, and ends the program by that signal.
void end_if_stopped(Run& run);

// The one way a patch enters the target: the length bytes at a file position, of which those
// that kept flags (nullptr for none) are the file's own. The bytes it replaces are read first and
// kept until it is in the file, so that a failed write can put them back; a command with u
// records the others in the undo journal before the patch can reach the file. A patch that the
// buffer holds whole waits there for write_back; any other is written at once, after the patches
// waiting before it. Every patch reaches the file by one write that covers it whole and no byte
// that no patch changed. A failed write, or a patch whose end would pass the largest file position,
// ends the program with "cannot write file", leaving the file with exactly the patches before it.
void put_patch(Run& run, off_t position, const uint8_t* bytes, int length, const uint8_t* kept);

// Writes every patch waiting in the buffer to the file, patches that touch or overlap in one
// write, once the undo journal's records of them are on disk, and starts the device on them. A
// failed write ends the program as put_patch says; records that cannot be put on disk end it
// before any of those patches is written. For a dry run the writes go to the overlay, and one
// it has no room for ends the program.
void write_back(Run& run);

// Ends the program for a failed write, or for a patch that cannot be written as a whole, with
// "cannot write file", the name of the file that failed, the target or its undo file, and the
// reason, the errno of the call that failed: the target then holds exactly the patches made
// before it, each whole.
[[noreturn]] void end_failed_write(Run& run, const char* failed, int reason);

// Ends a dry run whose overlay has no room for another write or file, before anything is written.
[[noreturn]] void end_overlay_full();

// Reads up to length bytes from a position of the target as the file now holds them, patches
// waiting in the buffer included, and for a dry run those in the overlay; returns the count
// read, or -1 after a read error.
[[nodiscard]] ssize_t read_target(const Target& target, off_t position, uint8_t* bytes, int length);

// Writes back what waits, then makes the buffer hold the file from position from on: the bytes
// the buffer held from there, when few, and the next part of the file behind them. Returns
// false when nothing more could be read: the end of the file, or a read error.
[[nodiscard]] bool fill_view(Run& run, off_t from);

// For a command-file run: keeps the open command file in the run, so that a failure that ends
// the program closes it, as release_run does, from now on.
void hold_command_file(Run& run, FILE* file);

// For a command-file run: from now on each target's flush to disk waits, so that a file that
// several entries patch is flushed once, by flush_waiting_files or when more files wait than the
// engine keeps; an end of the program by fail flushes them too.
void defer_flushes(Run& run);

// A flush of the files that waited that failed.
struct FlushFailure {
  const char* name;  // the name of the first file whose flush failed, nullptr when none did
  int reason;        // the errno of that flush
};

// Flushes every file whose flush waits and closes it, and ends what defer_flushes began. Returns
// the first whose flush failed, after saying "cannot write file" for any other that failed.
[[nodiscard]] FlushFailure flush_waiting_files(WaitingFlushes& flushes);

// Flushes every file whose flush waits, as flush_waiting_files does, and ends the program with
// "cannot write file" when a flush failed.
void flush_waiting_or_end(WaitingFlushes& flushes);
