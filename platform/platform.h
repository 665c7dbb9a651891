// The Linux stand-ins for the services of the platform the program was first written for:
// opening a target with its modification time, putting that time back, and process set-up.
#pragma once

#include <cstdio>

#include "common/common.h"

// Sets the process up: a write beyond the file-size limit fails instead of killing the program.
void platform_init();

// Opens an existing regular file or block device for reading and writing, never creating or
// truncating it, and reads its modification time. Returns the descriptor, or -1.
int platform_open_target(const char* name, FileStamp* stamp);

// Puts a modification time back on an open file, leaving its access time alone.
bool platform_set_stamp(int fd, const FileStamp* stamp);

// Opens a command file for reading; a directory is refused. Returns nullptr on failure.
FILE* platform_open_command_file(const char* name);
