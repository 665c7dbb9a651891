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

// How character cells and the progress line are drawn, as the environment asks for.
struct TerminalKind {
  bool utf8;       // the locale's character set is UTF-8: pictures of the PC character set
  bool sequences;  // TERM is set, not empty and not "dumb": escape sequences may be written
  bool colours;    // NO_COLOR is unset or empty: colours, else bright cells in reverse video
};

// Sets the process up: a write beyond the file-size limit fails instead of killing the program;
// the character set is taken from the locale (LC_ALL, LC_CTYPE, LANG) and the terminal's kind
// from TERM and NO_COLOR; character cells are drawn on the controlling terminal when there is one.
void platform_init();

// The kind platform_init found; UTF-8 with colours before it runs.
[[nodiscard]] TerminalKind platform_terminal_kind();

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

// Opens a command file for reading; a directory is refused. Returns nullptr on failure.
[[nodiscard]] FILE* platform_open_command_file(const char* name);

// The picture of each byte in the PC character set (code page 437), as UTF-8.
extern const char* const byte_glyphs[256];

// From now on draws character cells on the terminal open as fd, with the pictures, colours and
// sequences of the kind; with -1, writes their pictures without any sequences into standard
// output, in their place in the stream. Without UTF-8 every picture is one ASCII character: a
// printable ASCII byte as itself, every other byte as a full stop.
void platform_set_screen(int fd, TerminalKind kind);

// Whether cells are drawn on a terminal that takes no escape sequences, where bright cells look
// like normal ones, so that a drawing must mark them by characters of its own.
[[nodiscard]] bool platform_bright_unseen();

// Draws count bytes as character cells at the cursor, each as its picture, with a PC text
// attribute (background colour in the high four bits, foreground in the low four); a count of 0
// or less draws nothing.
void put_cells(const uint8_t* cells, int count, uint8_t attribute);

// Reads one key from standard input, without echo and without waiting for Enter on a terminal;
// returns the byte, or -1 at the end of the input or on a read error.
[[nodiscard]] int platform_read_key();

// Milliseconds of a clock that only moves forward.
[[nodiscard]] int64_t platform_clock_ms();

// Whether standard error is a terminal that takes escape sequences, the only place a progress
// line is drawn.
[[nodiscard]] bool platform_progress_allowed();

// Draws the text as the one progress line on standard error, over the one before.
void platform_show_progress(const char* text);

// Erases the progress line, if one is drawn, so that the next output starts on a clean line.
void platform_clear_progress();
