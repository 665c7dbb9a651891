// Shared declarations: buffer sizes, the patch record, the run settings, the open target and
// the one error reporter.
#pragma once

#include <sys/types.h>

#include <climits>
#include <cstddef>
#include <cstdint>

// The command text of one patch command, with its terminating NUL.
constexpr int kCommandTextSize = 1024;
// A target or command-file name, with its NUL: the longest path the platform accepts.
constexpr int kNameSize = PATH_MAX;
// The decoder's working copy: the longest text a command holds, four BEL end marks and a NUL.
constexpr int kDecodeCopySize = 1030;
// Bytes a search may carry from one buffer fill to the next; a page, and more than the longest
// search text less one byte.
constexpr int kWindowKeep = 4096;
// Bytes read from the target per buffer fill. The test build shrinks it, so that small files
// cross many buffer edges.
#ifndef TAVLEK_WINDOW_READ
#define TAVLEK_WINDOW_READ (1 << 20)
#endif
constexpr int kWindowRead = TAVLEK_WINDOW_READ;
// Separate ranges of patched bytes that the buffer may hold before they are written back; a
// full table is written back at once. The test build shrinks it to fill it often.
#ifndef TAVLEK_DIRTY_RANGES
#define TAVLEK_DIRTY_RANGES 256
#endif
constexpr int kDirtyRanges = TAVLEK_DIRTY_RANGES;
// Patches waiting in the buffer whose replaced bytes are kept, and room for those bytes, so that
// a write-back that fails halfway can take back the patch it tore; when either is used up the
// patches are written back. The test build shrinks both, to use them up often.
#ifndef TAVLEK_UNDO_PATCHES
#define TAVLEK_UNDO_PATCHES 4096
#endif
#ifndef TAVLEK_UNDO_BYTES
#define TAVLEK_UNDO_BYTES (1 << 16)
#endif
constexpr int kUndoPatches = TAVLEK_UNDO_PATCHES;
constexpr int kUndoBytes = TAVLEK_UNDO_BYTES;
static_assert(kUndoBytes >= kCommandTextSize, "the replaced bytes of any one patch must fit");
// Unchanged bytes between two patches that are written back with them, as that costs less than a
// write of their own.
constexpr int kDirtyMergeGap = 512;
// The bytes around a patch position that the dialog shows. Its widest window, for a replacement
// of 1,024 bytes (more than a command text holds) that starts 31 bytes into it, is 1,072 bytes.
constexpr int kContextSize = 1074;
// Terminal output that one drawing of cells gathers before writing: a colour sequence and the
// widest run of cells the dump draws at once (48, each a picture of up to 3 bytes), with room.
constexpr int kCellOutputSize = 256;

// The progress line's text, with its NUL.
constexpr int kProgressLineSize = 128;

// One parsed patch command.
struct PatchJob {
  const uint8_t* search_text;  // decoded search bytes, inside the command text
  const uint8_t* new_text;     // decoded replacement bytes, inside the command text
  int16_t new_length;          // number of replacement bytes
  int16_t search_length;       // number of search bytes
  int16_t max_patches;         // patches still allowed; counts down, -1 when no limit is given
  long patches_made;           // patches written by the run
  int16_t hits_left;           // hits still to visit; counts down, 1 for an empty search text
  off_t offset;                // the offset as written less the search length
};

// A modification time as the file system keeps it.
struct FileStamp {
  int64_t seconds;      // whole seconds since the epoch
  int64_t nanoseconds;  // the fraction, 0 to 999,999,999
};

// Bytes of the buffer, as file positions from and up to but not including to, that were patched
// and are not yet written back.
struct DirtyRange {
  off_t from;  // first patched position
  off_t to;    // position after the last patched one
};

// A patch waiting in the buffer: where it lies and the bytes it replaced, kept in undo_bytes.
struct PatchUndo {
  off_t position;  // file position of the patch's first byte
  int offset;      // where its replaced bytes start in undo_bytes
  int length;      // bytes patched in the buffer
};

// The ways the search can run: plain code for any processor, or the x86 vector units.
enum class SearchKernel { portable, sse2, avx2 };

// A needle prepared for searching. The first pass tests two of its places at every candidate
// position: the file byte there, or-ed with the place's fold, must equal the place's byte. The
// fold is 0x20 for a letter that matches either case, which maps both cases to the lower one,
// and 0 for a byte that matches only itself.
struct SearchPlan {
  const uint8_t* needle;  // the needle's bytes, which the plan does not copy
  size_t length;          // the needle's length, at least 1
  bool nocase;            // a haystack letter a to z also matches its upper-case form
  SearchKernel kernel;    // the kernel that runs the search
  size_t first, second;   // the two places the first pass tests, the rarest first
  uint8_t first_byte;     // what the byte at first must equal after its fold
  uint8_t second_byte;    // what the byte at second must equal after its fold
  uint8_t first_fold;     // or-ed onto the byte at first
  uint8_t second_fold;    // or-ed onto the byte at second
};

// The open target file and the part of it held in memory.
struct Target {
  int fd;              // descriptor of the open target, -1 when none is open
  const char* name;    // the name as the user wrote it, for messages
  off_t pos;           // where the next search starts
  uint8_t* view;       // the bytes of the file from view_start on, as the file now holds them
  off_t view_start;    // file position of view[0]
  size_t view_length;  // bytes held in view
  int dirty_count;     // ranges of the view in dirty_ranges that wait to be written back
  int undo_count;      // patches in undo_patches that wait in those ranges, in the order made
  int undo_used;       // bytes of undo_bytes that hold their replaced bytes
  SearchPlan plan;     // the command's search, prepared once; needle nullptr until then
  FileStamp stamp;     // the modification time read when the target was opened
};

// The progress of a silent run over one target, shown on a terminal's standard error.
struct Progress {
  bool active;      // this run may show progress: silent, with standard error a terminal
  int64_t next_ms;  // the earliest clock reading for the next update
  off_t size;       // the target's size when the run started
};

// A matcher: 0 when the bytes are found from target->pos on, leaving pos just after the hit;
// -1 when the file ends first.
using Matcher = int (*)(Target* target, const uint8_t* bytes, int length);

// The settings of the current command that live outside its record.
struct RunSettings {
  bool confirming;  // ask before each patch; off for a silent command
  Matcher matcher;  // find_exact, or find_nocase for a case-insensitive command
};

// Writes "TAVLEK error: ", the formatted message and ".\n" to standard error; a code other than 0
// then ends the program with that code as its exit status.
[[gnu::format(printf, 2, 3)]] void complain(int code, const char* format, ...);

// Ends the program with the given exit status.
[[noreturn]] void end_program(int code);
