// The overlay of a dry run: the bytes that the engine's writes would give the files, kept in
// memory instead of written, and laid over whatever the engine reads of those files, so that
// later searches see the earlier patches as a real run would.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "platform/platform.h"

// Files the overlay keeps bytes of at once.
constexpr int kOverlayFiles = 1024;
// Bytes of patches it keeps: room for the largest single command, 65,535 patches of 1,023 bytes
// (67,042,305 bytes). Memory that no dry run touches costs nothing.
constexpr int kOverlayBytes = 64 << 20;
static_assert(kOverlayBytes >= 65535 * 1023);
// Runs of bytes it keeps. A write adds at most two, itself and the tail of a run it falls inside,
// and one command writes at most once per patch, so this holds twice the largest command's.
constexpr int kOverlayRuns = 1 << 17;
static_assert(kOverlayRuns >= 2 * 65535);

// A run of bytes that writes gave one file, and that no other run of that file overlaps.
struct OverlayRun {
  off_t position;  // file position of its first byte
  int32_t length;  // its bytes, at least 1
  int32_t file;    // the file, an index in Overlay::files
  int32_t bytes;   // where its bytes start in Overlay::bytes
};

// A file the overlay knows, and what a command file's dry pass needs to know of it.
struct OverlayFile {
  FileId id;        // who the file is, whatever name an entry gives it
  long last_guard;  // the last entry with a guard on the file, counted from 0
  bool unforeseen;  // a confirming entry on the file came: what follows cannot be foreseen
};

// The runs, ordered by file and position, are kept with a gap at the place of the last write:
// runs[0, gap) before it and the rest at the end of the array. The writes of one command come in
// the order of their positions, so the gap moves only a little for each. About 70 MiB, which
// only a dry run touches.
struct Overlay {
  int file_count;                       // files known
  OverlayFile files[kOverlayFiles];     // the files
  int run_count;                        // runs held
  int gap;                              // index of the first run behind the gap, in order
  OverlayRun runs[kOverlayRuns];        // the runs
  int bytes_used;                       // bytes of bytes that runs came with
  uint8_t bytes[kOverlayBytes];         // the runs' bytes, never moved
  int saved_count;                      // runs held when the overlay was saved
  int saved_bytes_used;                 // and bytes used then
  OverlayRun saved_runs[kOverlayRuns];  // the runs then, in order
};

// Forgets every file and run.
void overlay_clear(Overlay& overlay);

// The index of the file, added when it is new; -1 when the overlay knows as many files as it can.
[[nodiscard]] int overlay_file(Overlay& overlay, const FileId& id);

// The index of the file, or -1 when the overlay does not know it.
[[nodiscard]] int overlay_find_file(const Overlay& overlay, const FileId& id);

// Which of the overlay's limits a write or a file passed.
enum class OverlayLimit {
  none,   // there was room
  bytes,  // kOverlayBytes
  runs,   // kOverlayRuns
  files,  // kOverlayFiles
};

// Keeps the length bytes as the file's from the position on, over any it kept there before;
// returns OverlayLimit::none, or keeping nothing, the limit that leaves no room for them.
[[nodiscard]] OverlayLimit overlay_write(Overlay& overlay, int file, off_t position,
                                         const uint8_t* bytes, int length);

// Lays the bytes kept of the file over bytes, which holds the found bytes that a read of up to
// length bytes from the position on gave; fewer than length mean that the file ends there.
// Kept bytes past that end lengthen the file, as writes there would, with NUL bytes in any gap.
// Returns the count of bytes then, or -1 for a read that failed (found -1).
[[nodiscard]] ssize_t overlay_read(const Overlay& overlay, int file, off_t position, uint8_t* bytes,
                                   size_t length, ssize_t found);

// The end of the last byte kept of the file, 0 when none is.
[[nodiscard]] off_t overlay_kept_end(const Overlay& overlay, int file);

// The first run of bytes kept of the file that ends after the position, into *found; false when
// none does.
[[nodiscard]] bool overlay_run_after(const Overlay& overlay, int file, off_t position,
                                     OverlayRun* found);

// Saves the runs, for overlay_restore to forget every write made after.
void overlay_save(Overlay& overlay);

// Puts back the runs overlay_save saved.
void overlay_restore(Overlay& overlay);
