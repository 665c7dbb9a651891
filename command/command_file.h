// Command files: many patch commands, each with its own target, in one text file.
//
// A command file is read in passes: the first reads and parses every entry, so that a syntax
// error anywhere writes nothing, and notes for each file the last entry with a guard, an identity
// line or a fix entry; when there is one, a dry pass runs the entries that a later one can see
// through the overlay, counts every guard there, checks every identity line and checks and sums
// every fix entry (modes/fix.h); then each entry runs as run_command or run_fix does, or for
// --dry-run is listed through the overlay. Consecutive silent entries on one name without l, u or
// a guard are applied as a group (hits/group.h). Every pass reads the copy that the file was read
// into once, first (command/copy.h). The files the entries wrote wait for their flush
// (defer_flushes) until the end.
#pragma once

#include <cstdint>

#include "common/common.h"
#include "common/errors.h"

struct Run;

// A command file being read: its copy and the place read next there, the name for the messages,
// the line it stands on, and where the place of the entry being read is noted for a failure's
// message; for an undo file, the folder its entries' names are in, and whether it ends inside an
// entry that is left out.
struct CommandReader {
  CommandCopy* copy;
  int64_t at;           // the place in the copy of the next byte
  const char* name;     // the command file's name, which a noted place names
  long line;            // the line of the next character, from 1
  FailurePlace* place;  // where the entry's place is noted, or nullptr to note none
  size_t folder = 0;    // characters of name, its folder part, put before each entry's name
  bool torn = false;    // the file ends inside an entry, which is read as the end of the file
};

// Reads the next entry into the target-name buffer (kNameSize bytes) and the command-text
// buffer (kCommandTextSize bytes) as conditions?search?new?, or for a fix entry, which runs to
// the end of its line, as its words (is_fix_text); the name after the reader's folder. Returns 0
// for an entry, -1 when the file holds no more; a file that ends inside an entry ends the program
// with a syntax error, unless the reader is torn. All it keeps between calls is its place and
// line, so a copy can be read again from its start. When the reader has a place, it notes there
// the command file and the line where the entry begins, which every failure from the entry's
// start on names, until the file holds no more.
[[nodiscard]] int read_command(CommandReader& reader, char* name, char* command);

// Reads the first entry as read_command does, passing over a UTF-8 byte-order mark at the very
// start of the file.
[[nodiscard]] int read_first_command(CommandReader& reader, char* name, char* command);

// What a command-file run did.
struct FileRunResult {
  long patches;  // the total of patches made, or in a dry run listed
  bool skipped;  // an entry was skipped, as its target could not be opened
};

// Runs every entry of the named command file, each as run_command does. The file is read whole
// first, and a syntax error anywhere in it ends the program before anything is written. A file
// that begins as an undo file or a journal does must be the user's, one the program wrote (see
// target/undo_check.h): its entries name files in its own folder, a journal's last entry that a
// killed run cut short is left out with a message, and a journal that its undo file holds is
// refused; such a file that took every patch back is removed, and a line says so. When an
// entry has a guard (=N) or is a fix entry, a dry pass through the overlay then checks every
// guard and fix entry against the files as the entries before it would leave them, and one that
// does not hold ends the program before anything is written. A file that cannot be opened ends
// the program. In a dry run every entry is listed through the overlay instead.
[[nodiscard]] FileRunResult run_command_file(Run& run, const char* name);
