// The services the program needs from its platform, which platform/*-posix.cc give on Linux and
// platform/*-win32.cc on Windows, where descriptors are the numbers of handles and the signals
// are the stop keys: opening and locking a target with its modification time, reading and
// writing it, putting that time back, character cells on the terminal, single keys, the progress
// line, the signals that stop a run and process set-up. A file call that reports a failure
// leaves errno as the system call that failed set it, or, for a file of a type it refuses, as
// that type's error (EISDIR for a folder). In the test and fuzz builds the reads, writes,
// flushes, stamp settings and renames of files pass through the failure seam of
// platform/faults.h.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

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

// The system the program is built for, as --version names it.
extern const char platform_name[];

// Whether that is Windows, whose shells the texts that show a command line follow: cmd.exe, which
// passes single quotes on to the program and takes double ones away, and PowerShell; it has no
// TERM and no signals.
extern const bool platform_windows;

// The reason an errno value stands for, in Linux's words whatever the system's C library and
// locale say, so that a message names it alike on every system.
[[nodiscard]] const char* platform_reason(int error);

// The program's arguments in UTF-8: on Linux the vector as given; on Windows the command line as
// the system keeps it, in UTF-16, converted, with count set to their number.
[[nodiscard]] char** platform_arguments(int* count, char** arguments);

// Sets the process up: every closed standard descriptor (0, 1, 2) is opened on /dev/null first,
// so that no file the program opens later takes its place; a write beyond the file-size limit
// fails instead of killing the program; the character set is taken from the
// locale (LC_ALL, LC_CTYPE, LANG) and the terminal's kind from TERM and NO_COLOR; character cells
// are drawn on the controlling terminal when there is one. On Windows standard output is written
// in blocks wherever it goes, a console and NUL too.
void platform_init();

// The kind platform_init found; UTF-8 with colours before it runs.
[[nodiscard]] TerminalKind platform_terminal_kind();

// Whether a name of length bytes and a NUL-terminated one name the same file as the system compares
// names: byte for byte on Linux; on Windows in either letter case, and a slash as a backslash.
[[nodiscard]] bool platform_same_name(const char* name, size_t length, const char* other);

// Who a file is, as the file system knows it: the same file has the same two numbers under
// every name and through every descriptor.
struct FileId {
  uint64_t device;  // the device that holds it
  uint64_t inode;   // its number on that device
};

// Returned by the opens and creations of files when the process has no descriptor left.
constexpr int kNoDescriptorLeft = -2;

// Opens an existing regular file or block device for reading and writing, or with read_only for
// reading alone, never creating or truncating it. Returns the descriptor, which is never a
// standard one, or -1, or kNoDescriptorLeft.
[[nodiscard]] int platform_open_target(const char* name, bool read_only);

// Whether platform_open_target would open the target as read_only says: 0 when it would, else the
// errno it would fail with. It is opened only to be read: on Linux the right to write is asked
// for instead, as opening a file for writing tells those who watch it that it was written.
[[nodiscard]] int platform_target_error(const char* name, bool read_only);

// Who the regular file or block device of that name is, as platform_file_status tells it of the
// open file; false when nothing of that kind has the name.
[[nodiscard]] bool platform_name_id(const char* name, FileId* id);

// Reads an open file's modification time and who it is; false when that failed, or when the open
// file is no regular file or block device, as when its name was replaced since it was opened.
[[nodiscard]] bool platform_file_status(int fd, FileStamp* stamp, FileId* id);

// What asking for a file's lock found.
enum class LockState {
  held,         // this process holds the lock now
  busy,         // another holds it, and the call was not to wait
  unsupported,  // the file system keeps no locks, or the request failed: carry on without
};

// Takes the lock of an open file, which other runs of the program ask for too: the exclusive
// lock, or with shared the one that runs which only read share; with wait, waits for as long as
// another run holds it in a way that excludes this one, or until a stop signal is noted, which
// returns busy.
[[nodiscard]] LockState platform_lock(int fd, bool shared, bool wait);

// Gives the lock of an open file up, keeping the file open.
void platform_unlock(int fd);

// Reads up to length bytes at a position of an open file, going on after short reads; returns
// the count read, less than length only at the end of the file, or -1 after a read error.
[[nodiscard]] ssize_t platform_read_at(int fd, off_t position, uint8_t* bytes, size_t length);

// Writes length bytes at a position of an open file, each call of the system writing as much
// of them as it takes and the next going on from there; returns the count written, less than
// length only when a write failed.
[[nodiscard]] size_t platform_write_at(int fd, off_t position, const uint8_t* bytes, size_t length);

// Starts writing the bytes from position on, length of them, to the device, without waiting;
// a later platform_sync then waits only for what is left. A hint: it reports nothing.
void platform_start_writeback(int fd, off_t position, off_t length);

// Whether platform_start_writeback does anything: a system that writes cached bytes behind by
// itself and has no call to start it early needs no thread to make the call.
[[nodiscard]] bool platform_starts_writeback();

// Where the data of an open file lies from position on, as its file system keeps holes, the parts
// never written, which read as zeros and take no room: sets *start to the first byte at or after
// position that lies in data, and *end to the end of that data, where the next hole or the end of
// the file begins; both are the end of the file, or position past it, when only a hole follows.
// Returns false when that cannot be told, as on a file system that keeps no holes: the caller
// then takes every byte for data. Reads nothing of the file.
[[nodiscard]] bool platform_next_data(int fd, off_t position, off_t* start, off_t* end);

// The size of an open regular file or block device, in bytes; -1 when it cannot be told.
[[nodiscard]] off_t platform_file_size(int fd);

// Whether an open file can hold bytes up to the position end, not included: its file system takes
// a file that long, or its device is. Asks without writing.
[[nodiscard]] bool platform_reaches(int fd, off_t end);

// Cuts an open file to the given size; false when that failed.
[[nodiscard]] bool platform_truncate(int fd, off_t size);

// Waits until every byte written to an open file is on its device; false when that failed.
// A file whose device keeps nothing to wait for, such as a pipe's, counts as done.
[[nodiscard]] bool platform_sync(int fd);

// Puts a modification time on an open file, leaving its access time alone; false when the file
// system or the file's owner does not allow it.
[[nodiscard]] bool platform_set_stamp(int fd, const FileStamp* stamp);

// Closes an open file; a target, while platform_keep_targets asks, only as far as the program
// sees.
void platform_close(int fd);

// With keep, from now on a target that platform_close closes stays open, without its lock, for a
// later platform_open_target of the same name with the same access, and tells platform_name_id
// who it is; without, every target kept is closed, and they are closed again from now on. On
// Windows, where a file that is open can be neither renamed nor removed, so that its name names it
// while it is kept, and where opening a file and asking who it is visits its volume, a command
// file's entries on a target so open it once; a rename onto a kept name or its removal closes it
// first. On Linux it does nothing.
void platform_keep_targets(bool keep);

// What platform_open_own_file and platform_create_own_file return, besides a descriptor, -1 and
// kNoDescriptorLeft, when the name is missing or is already taken.
constexpr int kNoSuchFile = -3;
constexpr int kFileExists = -4;

// Why platform_open_own_file refused an existing file.
enum class Stranger {
  none,           // it was not refused
  symbolic_link,  // the name is a symbolic link, which is not followed
  not_regular,    // a folder, FIFO, socket or device
  linked,         // the file has another name too, a hard link
  other_owner,    // the effective user does not own it
};

// Opens an existing file for reading, without following a symbolic link, when it may be one the
// program made for the user it runs as: a regular file with one name, owned by the effective
// user. Returns the descriptor, kNoSuchFile when nothing has the name, kNoDescriptorLeft, or -1;
// with -1, *stranger says why the file was refused, none when it could not be opened.
[[nodiscard]] int platform_open_own_file(const char* name, Stranger* stranger);

// Creates a new file for writing that only its owner may read and write, without following a
// symbolic link. Returns the descriptor, kFileExists when the name is taken (also by a symbolic
// link), kNoDescriptorLeft, or -1.
[[nodiscard]] int platform_create_own_file(const char* name);

// Shares a file that the program completed as the open file like_fd is shared: gives it
// like_fd's group and like_fd's read bits and its owner's write bit, less the umask: no one but
// its owner may write it. Where the group cannot be given, the file keeps its owner's bits only;
// where the bits cannot be set, those it has. On Windows it gives the file like_fd's access list,
// inheriting nothing from the folder.
void platform_share_like(int fd, int like_fd);

// Waits until the bytes written to an open file, and its size, are on its device, leaving the
// rest of its status such as its times to a later flush; false when that failed.
[[nodiscard]] bool platform_sync_data(int fd);

// Gives a file a new name in the same folder at once, replacing any file of that name; false
// when that failed.
[[nodiscard]] bool platform_rename(const char* from, const char* to);

// Removes a name from its folder; true also when nothing had it.
[[nodiscard]] bool platform_remove(const char* name);

// The length of the folder part of a name, up to and with its last separator ("/"; on Windows
// also "\\" and a drive's ":"), so that a name without one, in the current folder, has 0.
[[nodiscard]] size_t platform_folder_length(const char* name);

// Opens the folder that holds the named file, so that platform_sync can make the files created,
// renamed or removed there stay so. Returns the descriptor, kNoDescriptorLeft, or -1.
[[nodiscard]] int platform_open_folder(const char* name);

// Makes standard output take bytes as they are given, for a binary file written there (Windows
// otherwise turns each newline into CR LF); false, changing nothing, when it is a terminal, which
// bytes of a binary file could act on.
[[nodiscard]] bool platform_binary_output();

// Opens a command file for reading; a directory is refused. Returns the descriptor, which is never
// a standard one, or -1.
[[nodiscard]] int platform_open_command_file(const char* name);

// Reads up to length bytes of an open stream (a file, a pipe, a terminal) from where it stands on;
// a stop signal noted before or while it waits for bytes ends it at once. Returns the count read,
// 0 at the end of the stream, or -1 for a failure, with errno EINTR after a stop signal.
[[nodiscard]] ssize_t platform_read_stream(int fd, uint8_t* bytes, size_t length);

// Makes a file for reading and writing that no name leads to and that goes when it is closed, in
// the folder of temporary files: TMPDIR, or /tmp, on Linux; on Windows the one that TMP or TEMP
// names. That folder's name, as the messages show it, goes into folder, a buffer of size bytes.
// Returns the descriptor, or -1.
[[nodiscard]] int platform_open_unnamed_file(char* folder, size_t size);

// Whether the user the program runs as owns the open file (as a file system that keeps no owners
// says of every file).
[[nodiscard]] bool platform_owns_file(int fd);

// The picture of each byte in the PC character set (code page 437), as UTF-8.
extern const char* const byte_glyphs[256];

// The picture a byte's cell shows: with UTF-8, its picture in the PC character set; without,
// printable ASCII as itself and every other byte as a full stop, so that no byte of 0x80 or above
// and no control reaches the output.
[[nodiscard]] const char* cell_picture(uint8_t byte, bool utf8);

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
// returns the byte, or -1 at the end of the input or on a read error. While it waits, every
// signal whose default action ends the program ends it at once, the terminal's settings put
// back first; so does a stop signal noted before the wait.
[[nodiscard]] int platform_read_key();

// Milliseconds of a clock that only moves forward.
[[nodiscard]] int64_t platform_clock_ms();

// Whether standard error is a terminal that takes escape sequences, the only place a progress
// line is drawn.
[[nodiscard]] bool platform_progress_allowed();

// Whether standard error is a terminal (a console on Windows), of any kind: the only place where
// a BEL byte rings a bell rather than stands in a log.
[[nodiscard]] bool platform_error_is_terminal();

// Draws the text as the one progress line on standard error, over the one before.
void platform_show_progress(const char* text);

// Erases the progress line, if one is drawn, so that the next output starts on a clean line.
void platform_clear_progress();

// Writes out what standard output holds where it is kept in blocks also for a terminal, so that a
// message on standard error comes after the lines printed before it: on Windows, whose console
// takes each write slowly; on Linux a terminal's output goes out a line at a time already.
void platform_output_before_message();

// The processors the program may run on, as the affinity mask the system keeps for it says; at
// least 1.
[[nodiscard]] int platform_processors();

// Whether the bytes of an open file of the given size are in memory, as far as a few pages spread
// over it show, asked without reading them. A hint, true where it cannot be told: a file the
// device must deliver is read fastest in order by one thread.
[[nodiscard]] bool platform_cached(int fd, off_t size);

// Asks the system to back the memory from at on, length bytes of it, with large pages where it
// can, so that touching it first costs few faults; a hint, for memory nothing has touched yet.
void platform_prefer_large_pages(void* at, size_t length);

// Keeps every signal away from the calling thread, so that the stop signals reach the main
// thread, which looks at them and whose waits they cut short; each thread the program starts
// calls it first.
void platform_keep_signals_away();

// From now on the stop signals do not end the program but are noted, the first of them for
// platform_stop_signal: every signal whose default action ends the program, but for SIGKILL,
// those raised by the program's own faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP,
// SIGSYS) and SIGXFSZ. A write to a closed pipe then fails, and its SIGPIPE is noted. A second
// stop signal other than SIGPIPE ends the program at once. A signal the program was started with
// ignored stays ignored.
void platform_catch_stop_signals();

// The signal noted since platform_catch_stop_signals, or 0 when none came.
[[nodiscard]] int platform_stop_signal();

// Puts back what the stop signals did before platform_catch_stop_signals; the signal noted stays.
void platform_release_stop_signals();

// Ends the program by the signal, as the signal does when nothing catches it.
[[noreturn]] void platform_end_by_signal(int signal_number);
