// The patch engine's own types and its one open target: the buffer that holds part of the file,
// the patches that wait in it to be written back, and the prepared search.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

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
// a write-back that fails halfway can take back the patch it tore. When either is used up, the
// patches are written back. The test build shrinks both, to use them up often.
#ifndef TAVLEK_UNDO_PATCHES
#define TAVLEK_UNDO_PATCHES 4096
#endif
#ifndef TAVLEK_UNDO_BYTES
#define TAVLEK_UNDO_BYTES (1 << 16)
#endif
constexpr int kUndoPatches = TAVLEK_UNDO_PATCHES;
constexpr int kUndoBytes = TAVLEK_UNDO_BYTES;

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

// A needle prepared for searching. The first pass tests two of its places that are not
// wildcards at every candidate position: the file byte there, or-ed with the place's fold, must
// equal the place's byte. The fold is 0x20 for a letter that matches either case, which maps
// both cases to the lower one, and 0 for a byte that matches only itself. A needle with fewer
// than two such places runs by plain code.
struct SearchPlan {
  const uint8_t* needle;  // the needle's bytes, which the plan does not copy
  const uint8_t* mask;    // 1 at each wildcard place of the needle, nullptr for none; not copied
  size_t length;          // the needle's length, at least 1
  size_t fixed;           // places that are not wildcards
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
  int fd = -1;         // descriptor of the open target, -1 when none is open
  const char* name;    // the name as the user wrote it, for messages and the report line
  off_t pos;           // where the next search starts
  uint8_t* view;       // the bytes of the file from view_start on, as the file now holds them
  off_t view_start;    // file position of view[0]
  size_t view_length;  // bytes held in view
  int dirty_count;     // ranges of the view in dirty_ranges that wait to be written back
  int undo_count;      // patches in undo_patches that wait in those ranges, in the order made
  int undo_used;       // bytes of undo_bytes that hold their replaced bytes
  SearchPlan plan;     // the command's search, prepared once; needle nullptr until then
  FileStamp stamp;     // the modification time read when the target was opened
  // Carried bytes, then one read; page-aligned so that every read lands on a page boundary at
  // buffer + kWindowKeep, which the kernel copies to fastest.
  alignas(4096) uint8_t buffer[kWindowKeep + kWindowRead];
  DirtyRange dirty_ranges[kDirtyRanges];  // patched parts of the view
  PatchUndo undo_patches[kUndoPatches];   // the patches in those parts
  uint8_t undo_bytes[kUndoBytes];         // the bytes those patches replaced
};

extern Target target;  // the one open target
