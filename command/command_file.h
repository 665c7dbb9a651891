// Command files: many patch commands, each with its own target, in one text file.
#pragma once

#include <cstdio>

struct Run;

// Reads the next entry into the target-name buffer (kNameSize bytes) and the command-text
// buffer (kCommandTextSize bytes) as conditions?search?new?. Returns 0 for an entry, -1 when
// the file holds no more; a file that ends inside an entry ends the program with a syntax error.
// All it keeps between calls is in the stream, so any stream can be read from its start.
[[nodiscard]] int read_command(FILE* file, char* name, char* command);

// Reads the first entry as read_command does, passing over a UTF-8 byte-order mark at the very
// start of the file.
[[nodiscard]] int read_first_command(FILE* file, char* name, char* command);

// What a command-file run did.
struct FileRunResult {
  long patches;  // the total of patches made
  bool skipped;  // an entry was skipped, as its target could not be opened
};

// Runs every entry of the named command file, each as run_command does; a file that cannot be
// opened ends the program.
[[nodiscard]] FileRunResult run_command_file(Run& run, const char* name);
