// The Linux stand-ins for the services the program needs from its platform: opening a target
// with its modification time, reading and writing it, putting that time back, character cells
// on the terminal, single keys, the progress line and process set-up.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

// A modification time as the file system keeps it.
struct FileStamp {
  int64_t seconds;      // whole seconds since the epoch
  int64_t nanoseconds;  // the fraction, 0 to 999,999,999
};

// The longest progress text platform_show_progress takes, with its NUL.
constexpr size_t kProgressTextSize = 128;

// Sets the process up: a write beyond the file-size limit fails instead of killing the program,
// and character cells are drawn on the controlling terminal when there is one, in colour unless
// NO_COLOR is set and not empty.
void platform_init();

// Opens an existing regular file or block device for reading and writing, never creating or
// truncating it, and reads its modification time. Returns the descriptor, or -1.
[[nodiscard]] int platform_open_target(const char* name, FileStamp* stamp);

// Reads up to length bytes at a position of an open file, going on after short reads; returns
// the count read, less than length only at the end of the file or on a read error.
[[nodiscard]] size_t platform_read_at(int fd, off_t position, uint8_t* bytes, size_t length);

// Writes length bytes at a position of an open file, going on after short writes; returns the
// count written, less than length only when a write failed.
[[nodiscard]] size_t platform_write_at(int fd, off_t position, const uint8_t* bytes, size_t length);

// The size of an open regular file or block device, in bytes; -1 when it cannot be told.
[[nodiscard]] off_t platform_file_size(int fd);

// Cuts an open file to the given size; false when that failed.
[[nodiscard]] bool platform_truncate(int fd, off_t size);

// Waits until every byte written to an open file is on its device; false when that failed.
// A file whose device keeps nothing to wait for, such as a pipe's, counts as done.
[[nodiscard]] bool platform_sync(int fd);

// Puts a modification time back on an open file, leaving its access time alone.
[[nodiscard]] bool platform_set_stamp(int fd, const FileStamp* stamp);

// Closes an open file.
void platform_close(int fd);

// What platform_open_existing and platform_create_file return, besides a descriptor, when the
// name is missing or is already taken.
constexpr int kNoSuchFile = -2;
constexpr int kFileExists = -2;

// Opens an existing regular file for reading. Returns the descriptor, kNoSuchFile when nothing
// has the name, or -1 when it cannot be read or is no regular file.
[[nodiscard]] int platform_open_existing(const char* name);

// Creates a new file for writing, readable and writable by those who may read and write the open
// file like_fd, less the umask. Returns the descriptor, kFileExists when the name is taken (also
// by a symbolic link), or -1.
[[nodiscard]] int platform_create_file(const char* name, int like_fd);

// Gives a file a new name in the same folder at once, replacing any file of that name; false
// when that failed.
[[nodiscard]] bool platform_rename(const char* from, const char* to);

// Removes a name from its folder; true also when nothing had it.
[[nodiscard]] bool platform_remove(const char* name);

// Waits until the entries of the folder that holds the named file are on its device, so that a
// file created, renamed or removed there stays so; false when that failed.
[[nodiscard]] bool platform_sync_folder(const char* name);

// Opens a command file for reading; a directory is refused. Returns nullptr on failure.
[[nodiscard]] FILE* platform_open_command_file(const char* name);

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
[[nodiscard]] int platform_read_key();

// Milliseconds of a clock that only moves forward.
[[nodiscard]] int64_t platform_clock_ms();

// Whether standard error is a terminal, the only place a progress line is drawn.
[[nodiscard]] bool platform_progress_allowed();

// Draws the text as the one progress line on standard error, over the one before.
void platform_show_progress(const char* text);

// Erases the progress line, if one is drawn, so that the next output starts on a clean line.
void platform_clear_progress();
