// The open target and its write path: the buffer that holds part of the file (its view), the
// patches that wait in it to be written back, the one way a patch reaches the file and the one way
// a failed write ends the run; opening, locking and closing the file with its modification time
// and its flush to disk, which in a command file waits for the end; and the view's hand-over to
// a chunk that the workers read. Nothing here knows the command's search or the run around it.
//
// A target opened with TargetAccess::read, as a listing and every command of a dry run are, gives
// its writes (write_back, put_patch's direct writes) to the overlay instead of the file; its reads
// (fill_view, view_chunk, read_target) lay the overlay's runs over what they read, and bytes kept
// past the file's end lengthen it as a write would.
//
// Another program may cut the file short while a run patches it. Its size is looked at just before
// and just after each write of the patches that wait in the buffer, and of each patch written at
// once, and again at the close, for a dry run too; a size below the one the run last knew ends the
// program with "file ... shrank during the run". No write comes after that, so the file is
// lengthened again by the one write-back that met the cut at most. A cut just before a patch that
// lengthens the file on purpose leaves it as long as the run expects, which sizes cannot tell.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "common/common.h"
#include "platform/platform.h"
#include "search/search.h"
#include "target/overlay.h"
#include "target/undo.h"
#include "target/writeback.h"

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
// The most patches one command makes: its countdowns end it after 65,535.
constexpr int kCommandPatches = 65536;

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

// One write of a batch: the bytes from position on, length of them, which lie at offset in the
// batch's bytes.
struct BatchWrite {
  off_t position;
  int length;
  int offset;
};

// What the writes of a batch found.
enum class BatchEnd {
  written,  // every write was whole, and the file as long as the run knew it
  cut,      // a look at the size, before or after the writes, found the file shorter
  torn,     // a write failed, or wrote only part of its bytes
  skipped,  // an earlier batch met a failure: this one wrote nothing
};

// Batches whose writes the thread may make at once, beyond those the main thread awaited.
constexpr int kWriteBatches = kWriterQueue;

// A write-back of the patches that waited in the view: its writes, each of the patches that touch
// or overlap, with the bytes they put there, and the patches with the bytes they replaced, so that
// a write that fails halfway can be taken back; and what the writes found. The size is looked at
// just before the writes and just after them. For a file whose command records no undo, the
// writing thread makes the writes while the search reads on (write_back_behind), in the order
// the batches were handed to it, and none after a batch that met a failure; until the main
// thread has awaited a batch it lays its bytes over whatever it reads of the file.
struct WriteBatch {
  int fd;            // the file, or
  Overlay* overlay;  // the overlay of a dry run, nullptr for none, and the file there
  int overlay_file;
  off_t known_size;  // the size the run knew the file to have: a smaller one is a cut
  bool behind;       // the thread makes the writes, as the piece of its work of that number
  int64_t piece;
  bool* stopped;    // set by the thread once a batch met a failure
  int count;        // writes, 0 when none waits
  int patch_count;  // patches
  BatchEnd end;     // what the writes found
  int failed;       // for a torn write, which write, its bytes written and its errno
  size_t done;
  int reason;
  off_t size;        // for a cut, the size that the look found
  bool lengthened;   // and whether the file ends where the last write ended
  off_t view_start;  // the view the patches waited in, whose device write starts once the
  off_t view_end;    // thread's writes are done
  BatchWrite writes[kWaitingPatches];
  WaitingPatch patches[kWaitingPatches];
  uint8_t bytes[kReplacedBytes];     // what the writes put in the file
  uint8_t replaced[kReplacedBytes];  // what the patches replaced
};

// A range of bytes that a patch wrote: from position up to end, not included.
struct PatchedRange {
  off_t position;
  off_t end;
};

// The ranges the command being run patched, in the order made: their positions increase, and as
// every patch of a command has the same length, so do their ends. A pass's candidates come from
// the file as it was; a position whose search window overlaps one of these is searched again.
struct Patched {
  bool recording;  // a pass runs or a command file's group is applied: patches are noted
  int count;       // ranges noted
  int first;       // the first that may end after the search position: those before do not
  PatchedRange ranges[kCommandPatches];
};

// The open target file, the part of it held in memory, what the engine still owes the files it
// wrote, and what its write path keeps beside it.
struct Target {
  int fd = -1;         // descriptor of the open target, -1 when none is open
  const char* name;    // the name as the user wrote it, for messages and the report line
  FileId id;           // who the open target is
  FileStamp stamp;     // the modification time read when the target was opened
  bool written;        // a patch was given to the file, so its stamp goes back at the end
  bool stamp_lost;     // the stamp cannot be put back, which has been said
  off_t known_size;    // the size the run last knew the file to have: at the open, or where its
                       // furthest write past that ended (a dry run's writes, which go to the
                       // overlay, leave it); a smaller one ends the run
  uint8_t* view;       // the bytes of the file from view_start on, as the file now holds them
  off_t view_start;    // file position of view[0]
  size_t view_length;  // bytes held in view
  int read_error;      // the errno of a failed read of the file into the view, which ended a
                       // search early; 0 when none failed
  bool sparse;         // the file had holes at the open: its reads give their parts as zeros,
                       // without reading them
  int waiting_count;   // patches in waiting, in the order made
  int replaced_used;   // bytes of replaced that hold their replaced bytes
  bool view_written;   // patches in the view were written back, and the device not yet started
                       // on its pages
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
  // What the write path keeps beside the file for the command that runs on it.
  WriteBatch batches[kWriteBatches];  // the batches by their number modulo kWriteBatches: those
  int64_t batch_first;                // from batch_first up to batch_next not yet awaited
  int64_t batch_next;
  bool writes_stopped;    // the thread's: a batch met a failure
  Undo undo;              // its undo file, which every patch is recorded in first
  Patched patched;        // the ranges it patched, while a pass's candidates need them
  Writer writer;          // the thread that makes a batch's writes while the search reads on
  Writebacks writebacks;  // the thread that starts the device writes of the views left
};

// The files of a command file whose flush to disk waits, so that a file that several entries
// patch is flushed once; the one that waited longest first, wrapping round.
struct WaitingFlushes {
  bool deferred;                        // a command-file run: each flush waits here until it ends
  int first;                            // where in files the one that waited longest is
  int count;                            // files waiting, from first on
  WaitingFlush files[kWaitingFlushes];  // the files
};

struct Scan;

// When an open found no descriptor left (kNoDescriptorLeft) and files wait for their flush,
// flushes them, which frees their descriptors, and returns true: the open may be tried once
// more. A failed flush ends the program with "cannot write file".
[[nodiscard]] bool free_descriptors(WaitingFlushes& flushes, int opened);

// Opens a file by the call, which returns a descriptor, kNoDescriptorLeft or another failure;
// once more after free_descriptors when no descriptor was left.
template <typename Open>
int open_freeing(WaitingFlushes& flushes, Open open) {
  const int fd = open();
  return free_descriptors(flushes, fd) ? open() : fd;
}

// How a command uses its target.
enum class TargetAccess {
  update,  // it patches the file, under the exclusive lock
  read,    // a dry run: it reads the file under a shared lock, its writes go to the overlay
};

// Opens the target as the access says, waits for its lock while another run holds it (saying
// so once; a stop signal then ends the program), reads its modification time and starts an empty
// view at the start of the file. On failure says "cannot open file", unless quiet, and returns
// false.
[[nodiscard]] bool open_target_file(Target& target, WaitingFlushes& flushes, const char* name,
                                    TargetAccess access, bool quiet);

// Writes back what waits in the buffer, ends the pass of the workers and the device writes,
// completes the undo file, flushes the file to disk (or, in a command-file run, lets the flush
// wait), checks that the file is not shorter than the run knew it, puts the modification time
// back when a patch was written, and closes the target. When a signal stopped the run, ends the
// program by that signal after all this.
void close_target(Target& target, Scan& scan, WaitingFlushes& flushes);

// Lets go of the target of a run that a failure ends: flushes the files whose flush waits (saying
// "cannot write file" for each that failed), ends the threads, removes the temporary file of an
// undo file not complete and closes the undo files, and closes the target, which gives its lock
// up. Does nothing that is already done.
void release_target(Target& target, Scan& scan, WaitingFlushes& flushes);

// When a stop signal was noted, flushes the files whose flush waits and standard output, ending
// its open line, and ends the program by that signal.
void end_if_stopped(WaitingFlushes& flushes);

// The one way a patch enters the target: the length bytes at a file position, of which those
// whose kept mask is kKeptByte (kept, nullptr for none) are the file's own. The bytes it replaces
// are read first and kept until it is in the file, so that a failed write can put them back; a
// command with u records the others in the undo journal before the patch can reach the file. A
// patch that the view holds whole waits there for write_back; any other is written at once, after
// the patches waiting before it. Every patch reaches the file by one write that covers it whole and
// no byte that no patch changed. A failed write, or a patch whose end would pass the largest file
// position, ends the program with "cannot write file", leaving the file with exactly the patches
// before it.
void put_patch(Target& target, off_t position, const uint8_t* bytes, int length,
               const uint8_t* kept);

// Writes every patch waiting in the buffer to the file, patches that touch or overlap in one
// write, once the undo journal's records of them are on disk, and once the writes handed to the
// thread before are done. A failed write ends the program as put_patch says; records that cannot
// be put on disk end it before any of those patches is written. For a dry run the writes go to
// the overlay, and one it has no room for ends the program.
void write_back(Target& target);

// Writes back as write_back does, but for a file whose command records no undo hands the writes
// to the thread, so that the search reads on while they are made; a failure that the writes meet
// ends the program as write_back would, at the next write-back or the end of the command.
void write_back_behind(Target& target);

// Ends the program for a failed write, or for a patch that cannot be written as a whole, with
// "cannot write file", the name of the file that failed, the target or its undo file, and the
// reason, the errno of the call that failed: the target then holds exactly the patches made
// before it, each whole.
[[noreturn]] void end_failed_write(Target& target, const char* failed, int reason);

// Ends a dry run whose overlay has no room for another write or file, before anything is written,
// naming the limit passed.
[[noreturn]] void end_overlay_full(OverlayLimit limit);

// The file position just past the view's last byte.
inline off_t view_end(const Target& target) {
  return target.view_start + static_cast<off_t>(target.view_length);
}

// Whether a position of a target that had holes at the open lies in a hole of the file as it now
// is, which no patch waiting in the view, no write not yet in the file and, for a dry run, no
// byte kept in the overlay lies in; sets *end to where the hole ends. Reads nothing of the file.
[[nodiscard]] bool in_hole(const Target& target, off_t position, off_t* end);

// Reads up to length bytes from a position of the target as the file now holds them, patches
// waiting in the buffer included, and for a dry run those in the overlay; returns the count
// read, or -1 after a read error.
[[nodiscard]] ssize_t read_target(const Target& target, off_t position, uint8_t* bytes, int length);

// Writes back what waits, then makes the buffer hold the file from position from on: the bytes
// the buffer held from there, when few, and the next part of the file behind them, the
// buffer's kWindowRead, or fewer where the view need reach no further than reach bytes from from;
// the device starts on the pages that the view left dirtied. Returns false when nothing more
// could be read: the end of the file, or a read error, which is the target's read error.
[[nodiscard]] bool fill_view(Target& target, off_t from, size_t reach = SIZE_MAX);

// Writes back what waits, as write_back_behind does, and empties the view, which leaves a chunk
// of the workers for the target's own buffer.
void drop_view(Target& target);

// Writes back what waits and puts the modification time back when a patch was written, as at the
// end of a command, leaving the target open for the next.
void settle_target(Target& target);

// Writes back what waits, then makes the view hold a chunk of the running pass, later than the one
// it held, as the file now holds it: the workers read it as it was, so the command's patches
// there are read again from the file, and for a dry run the overlay's bytes are laid over it.
// Returns false when the chunk could not be read, with the read's errno as the target's read
// error, or holds nothing.
[[nodiscard]] bool view_chunk(Target& target, Scan& scan, int64_t chunk);

// A flush of the files that waited that failed.
struct FlushFailure {
  const char* name;  // the name of the first file whose flush failed, nullptr when none did
  int reason;        // the errno of that flush
};

// Flushes every file whose flush waits and closes it, and ends the deferring of flushes. Returns
// the first whose flush failed, after saying "cannot write file" for any other that failed.
[[nodiscard]] FlushFailure flush_waiting_files(WaitingFlushes& flushes);

// Flushes every file whose flush waits, as flush_waiting_files does, and ends the program with
// "cannot write file" when a flush failed.
void flush_waiting_or_end(WaitingFlushes& flushes);

// Forgets the patched ranges and notes those that patches make from now on, or with recording
// false notes none.
void start_patched(Patched& patched, bool recording);

// Notes that a patch wrote length bytes from position on, when noting.
void note_patched(Patched& patched, off_t position, int length);
