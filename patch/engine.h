// The patch engine's own types: the open target with the buffer that holds part of the file, the
// patches that wait in it to be written back and the prepared search, and the files whose flush
// to disk waits for the end of a command file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "common/common.h"
#include "patch/overlay.h"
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
// Patches that may wait in the buffer to be written back, and room for the bytes they replaced,
// kept so that a write-back that fails halfway can take back the patch it tore. When either is
// used up, the patches are written back. The test build shrinks both, to use them up often.
#ifndef TAVLEK_WAITING_PATCHES
#define TAVLEK_WAITING_PATCHES 4096
#endif
#ifndef TAVLEK_REPLACED_BYTES
#define TAVLEK_REPLACED_BYTES (1 << 16)
#endif
constexpr int kWaitingPatches = TAVLEK_WAITING_PATCHES;
constexpr int kReplacedBytes = TAVLEK_REPLACED_BYTES;
static_assert(kReplacedBytes >= kCommandTextSize, "the replaced bytes of any one patch must fit");
// Files of a command file whose flush to disk may wait at once; when one more comes, the one
// that waited longest is flushed.
constexpr int kWaitingFlushes = 64;

// A patch waiting in the buffer: where it lies and the bytes it replaced, kept in replaced.
struct WaitingPatch {
  off_t position;  // file position of the patch's first byte
  int length;      // bytes patched in the buffer, at least 1
  int replaced;    // where the bytes it replaced start in Target::replaced
};

// A file that an entry of a command file wrote and whose flush to disk waits, so that a file
// that several entries patch is flushed once.
struct WaitingFlush {
  FileId id;             // who the file is, whatever name an entry gives it
  int fd;                // kept open, without its lock, for the flush
  char name[kNameSize];  // the name the entry gave, for the message when the flush fails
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

// The open target file, the part of it held in memory, and what the engine still owes the files
// it wrote.
struct Target {
  int fd = -1;         // descriptor of the open target, -1 when none is open
  const char* name;    // the name as the user wrote it, for messages and the report line
  FileId id;           // who the open target is
  FileStamp stamp;     // the modification time read when the target was opened
  bool written;        // a patch was given to the file, so its stamp goes back at the end
  bool stamp_lost;     // the stamp cannot be put back, which has been said
  off_t pos;           // where the next search starts
  off_t known_size;    // the size the run last knew the file to have: at the open, or where its
                       // furthest write past that ended; a smaller one ends the run
  uint8_t* view;       // the bytes of the file from view_start on, as the file now holds them
  off_t view_start;    // file position of view[0]
  size_t view_length;  // bytes held in view
  int read_error;      // the errno of a failed read of the file into the view, which ended a
                       // search early; 0 when none failed
  int waiting_count;   // patches in waiting, in the order made
  int replaced_used;   // bytes of replaced that hold their replaced bytes
  bool view_written;   // patches in the view were written back, and the device not yet started
                       // on its pages
  SearchPlan plan;     // the command's search, prepared once; needle nullptr until then
  // For a target opened only to be read, as a dry run does: the overlay that takes its writes and
  // is laid over what is read of it, and the target's file there; nullptr and -1 otherwise.
  Overlay* overlay;
  int overlay_file;
  // Carried bytes, then one read; page-aligned so that every read lands on a page boundary at
  // buffer + kWindowKeep, which the kernel copies to fastest.
  alignas(4096) uint8_t buffer[kWindowKeep + kWindowRead];
  // The patches in the view not yet written back. Hits come in file order and every patch of a
  // command lies at the same offset from its hit, so their positions increase.
  WaitingPatch waiting[kWaitingPatches];
  uint8_t replaced[kReplacedBytes];  // the bytes those patches replaced
  uint8_t piece[kCommandTextSize];   // what a patch with kept bytes writes, as patch_bytes made it
};

// The files of a command file whose flush to disk waits, so that a file that several entries
// patch is flushed once; the one that waited longest first, wrapping round.
struct WaitingFlushes {
  bool deferred;                        // a command-file run: each flush waits here until it ends
  int first;                            // where in files the one that waited longest is
  int count;                            // files waiting, from first on
  WaitingFlush files[kWaitingFlushes];  // the files
};
