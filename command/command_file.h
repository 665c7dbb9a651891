// Command files: many patch commands, each with its own target, in one text file.
#pragma once

#include <cstdio>

// Reads the next entry into the target-name buffer (kNameSize bytes) and the command-text
// buffer (kCommandTextSize bytes) as conditions?search?new?. Returns 0 for an entry, -1 when
// the file holds no more; a file that ends inside an entry ends the program with code -5.
int read_command(FILE* file, char* name, char* command);

// Closes a command file and drops what the reader held of it, so that a file opened later reads
// from its own start even if it gets the same FILE address.
void close_command_file(FILE* file);

// Runs every entry of the named command file and returns the total of patches made; a file that
// cannot be opened ends the program with code -4.
long run_command_file(const char* name);
