// The Linux stand-ins for the services of the platform the program was first written for:
// opening a target with its modification time, putting that time back, character cells on the
// terminal, single keys, and process set-up.
#pragma once

#include <cstdint>
#include <cstdio>

#include "common/common.h"

// Sets the process up: a write beyond the file-size limit fails instead of killing the program,
// and character cells are drawn on the controlling terminal when there is one, in colour unless
// NO_COLOR is set and not empty.
void platform_init();

// Opens an existing regular file or block device for reading and writing, never creating or
// truncating it, and reads its modification time. Returns the descriptor, or -1.
int platform_open_target(const char* name, FileStamp* stamp);

// Puts a modification time back on an open file, leaving its access time alone.
bool platform_set_stamp(int fd, const FileStamp* stamp);

// Opens a command file for reading; a directory is refused. Returns nullptr on failure.
FILE* platform_open_command_file(const char* name);

// The picture of each byte in the PC character set (code page 437), as UTF-8.
extern const char* const byte_glyphs[256];

// From now on draws character cells on the terminal open as fd, in colour or, without colours,
// with bright cells in reverse video; with -1, writes their pictures without any sequences into
// standard output, in their place in the stream.
void platform_set_screen(int fd, bool colours);

// Draws count bytes as character cells at the cursor, each as its picture, with a PC text
// attribute (background colour in the high four bits, foreground in the low four); a count of 0
// or less draws nothing.
void put_cells(const uint8_t* cells, int count, uint8_t attribute);

// Reads one key from standard input, without echo and without waiting for Enter on a terminal;
// returns the byte, or -1 at the end of the input or on a read error.
int platform_read_key();

// Milliseconds of a clock that only moves forward.
int64_t platform_clock_ms();

// Whether standard error is a terminal, the only place a progress line is drawn.
bool platform_progress_allowed();

// The size of an open regular file or block device, in bytes.
off_t platform_file_size(int fd);

// Draws the text as the one progress line on standard error, over the one before.
void platform_show_progress(const char* text);

// Erases the progress line, if one is drawn, so that the next output starts on a clean line.
void platform_clear_progress();
