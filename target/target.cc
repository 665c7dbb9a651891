// The target file: opening and locking it, reading it as it now stands, the one way a patch
// reaches it, the one way a failed write ends the run, the view's hand-over to the workers'
// chunks, and closing it with its modification time and its flush to disk.
#include "target/target.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "common/common.h"
#include "common/errors.h"
#include "common/printable.h"
#include "platform/platform.h"
#include "search/scan.h"
#include "target/undo.h"
#include "target/writeback.h"

namespace {

constexpr off_t kLargestPosition = std::numeric_limits<off_t>::max();
constexpr off_t kSizeUnchanged = -1;  // a write that ends inside the file leaves its size alone
constexpr off_t kNoWrite = -1;        // a look at the target's size that follows no write

// Says once per target that its stamp cannot be put back; the run goes on without it.
void lose_stamp(Target& target) {
  target.stamp_lost = true;
  warn("cannot keep the modification time of %s", printable(target.name).text);
}

// Before the first byte is given to the file: putting the time it has now back on it changes
// nothing, and shows whether the stamp can be put back at the end; the user hears so now. A dry
// run gives the file nothing.
void note_first_write(Target& target) {
  if (target.written || target.overlay != nullptr) return;
  target.written = true;
  if (!platform_set_stamp(target.fd, &target.stamp)) lose_stamp(target);
}

// Puts the stamp read at the open back, once the file holds patches.
void put_stamp_back(Target& target) {
  if (!target.written || target.stamp_lost) return;
  if (!platform_set_stamp(target.fd, &target.stamp)) lose_stamp(target);
}

// Gives bytes to a target: writes them to the file, or in a dry run keeps them in the overlay,
// which only the main thread does. Returns the count written, less than length only when a write
// to the file failed.
size_t give_bytes(int fd, Overlay* overlay, int overlay_file, off_t position, const uint8_t* bytes,
                  size_t length) {
  if (overlay == nullptr) return platform_write_at(fd, position, bytes, length);
  const OverlayLimit passed =
      overlay_write(*overlay, overlay_file, position, bytes, static_cast<int>(length));
  if (passed != OverlayLimit::none) end_overlay_full(passed);
  return length;
}

size_t write_target(Target& target, off_t position, const uint8_t* bytes, size_t length) {
  return give_bytes(target.fd, target.overlay, target.overlay_file, position, bytes, length);
}

// Before a run ends early, makes the patches the file holds safe: the undo journal that records
// them is flushed, then they as far as the device still takes them, and the stamp goes back.
void keep_written(Target& target) {
  undo_keep_journal(target.undo, target.fd);
  (void)platform_sync(target.fd);
  put_stamp_back(target);
}

}  // namespace

void end_overlay_full(OverlayLimit limit) {
  char held[64];  // the limit passed, as the message names it
  if (limit == OverlayLimit::bytes) {
    snprintf(held, sizeof held, "%d MiB", kOverlayBytes >> 20);
  } else if (limit == OverlayLimit::runs) {
    snprintf(held, sizeof held, "%d runs of bytes", kOverlayRuns);
  } else {
    snprintf(held, sizeof held, "%d files", kOverlayFiles);
  }
  fail(ExitCode::hit_count_mismatch,
       "the patches are more than a dry run holds (%s); nothing was written", held);
}

// The one way a failed write ends the run; failed names the file whose write failed, the target
// or its undo file. By then the file holds exactly the patches made before the one that failed,
// each whole: the waiting ones are written back first (with nothing waiting, this writes
// nothing), and each has its record in the undo journal. The journal is flushed, then those
// patches as far as the device still takes them, and the stamp goes back, as the file holds
// patches. The message gives the reason, the errno of the call that failed, saved before any of
// this could change errno.
void end_failed_write(Target& target, const char* failed, int reason) {
  write_back(target);
  keep_written(target);
  fail(ExitCode::write_failed, "cannot write file %s: %s", printable(failed).text,
       system_reason(reason));
}

namespace {

// Ends the run as the target is shorter, at size bytes, than the run last knew it: the patches
// waiting in the buffer are dropped, those in the file are kept as end_failed_write keeps them.
// Growing the file back to reach the waiting ones would fill it with holes. lengthened says that
// the file now ends where the run's last write ended, which a write that came after the cut
// does: the file is that long by the run's doing, with a hole where the cut bytes were.
[[noreturn]] void end_shrunk(Target& target, off_t size, bool lengthened) {
  target.waiting_count = 0;
  target.replaced_used = 0;
  keep_written(target);
  if (lengthened) {
    fail(ExitCode::write_failed,
         "file %s shrank during the run; the run's last writes may have lengthened it again, to "
         "%lld bytes",
         printable(target.name).text, static_cast<long long>(size));
  }
  fail(ExitCode::write_failed, "file %s shrank during the run", printable(target.name).text);
}

// The target's size now, after checking that it is not shorter than the run last knew it: the
// size at the open, or the end of the run's own furthest write past it. written_end is where the
// run's last write ended when the look follows one, kNoWrite when it comes before a write. A size
// that cannot be told is taken as it is.
off_t checked_size(Target& target, off_t written_end) {
  const off_t size = platform_file_size(target.fd);
  if (size >= 0 && size < target.known_size) {
    end_shrunk(target, size, target.overlay == nullptr && size == written_end);
  }
  return size;
}

}  // namespace

namespace {

// Ends the run after a write that was to put bytes at from on and stopped at stop, having
// torn a patch: old holds the file's bytes from from on as they were, and old_size is the size
// the file had, when the write grew it, and reason the write's errno. The changed bytes go back,
// so that the file holds none of the torn patch; a second failure here leaves part of it, which
// the message covers.
[[noreturn]] void end_torn_write(Target& target, off_t from, off_t stop, const uint8_t* old,
                                 off_t old_size, int reason) {
  if (stop > from) (void)platform_write_at(target.fd, from, old, static_cast<size_t>(stop - from));
  if (old_size != kSizeUnchanged && platform_file_size(target.fd) > old_size) {
    (void)platform_truncate(target.fd, old_size);
  }
  end_failed_write(target, target.name, reason);
}

// Takes back, in the bytes that hold the file from position start on, the patches of count that
// lie there from the first that ends past stop on, with the bytes they replaced. As positions
// increase, those are the latest made: they are taken back the latest first, so that the bytes
// are as they were before the first of them. Returns that one's position, or stop when none ends
// past it.
off_t take_back(const WaitingPatch* patches, int count, const uint8_t* replaced, uint8_t* bytes,
                off_t start, off_t stop) {
  int first = 0;
  while (first < count && patches[first].position + patches[first].length <= stop) ++first;
  for (int i = count - 1; i >= first; --i) {
    memcpy(bytes + (patches[i].position - start), replaced + patches[i].replaced,
           static_cast<size_t>(patches[i].length));
  }
  return first < count ? patches[first].position : stop;
}

// Takes back in the view the waiting patches from the first that ends past stop on, as take_back
// does, and returns that one's position, or stop. Nothing waits afterwards.
off_t take_back_waiting(Target& target, off_t stop) {
  const off_t from = take_back(target.waiting, target.waiting_count, target.replaced, target.view,
                               target.view_start, stop);
  target.waiting_count = 0;
  target.replaced_used = 0;
  return from;
}

// Ends the run after a write-back from the view that stopped at stop, for the reason given. The
// waiting patches before the first that ends past stop are in the file whole; that one and those
// after it are taken back, and the bytes as they were are written again from its position up to
// stop. The file then holds exactly the patches made before it.
[[noreturn]] void end_torn_write_back(Target& target, off_t stop, int reason) {
  const off_t from = take_back_waiting(target, stop);
  end_torn_write(target, from, stop, target.view + (from - target.view_start), kSizeUnchanged,
                 reason);
}

// Ends the run for a write of the undo files that failed, naming that file.
[[noreturn]] void end_failed_undo(Target& target) {
  const UndoFailure failed = undo_failure(target.undo);
  end_failed_write(target, failed.name, failed.reason);
}

// Write-ahead: puts the records of the patches about to be written on disk. When that fails, no
// patch whose record waited is written: those waiting are taken back (every patch ends past
// position 0), and the run ends with the file holding the patches made before them.
void flush_records(Target& target) {
  if (undo_flush_journal(target.undo)) return;
  (void)take_back_waiting(target, 0);
  end_failed_undo(target);
}

// Looks at the size of the batch's file, after its writes when they ended at written_end, or
// before them with kNoWrite, and notes a cut when the file is shorter than the run knew it;
// returns whether it found one. A size that cannot be told is taken as it is.
bool cut_found(WriteBatch& batch, off_t written_end) {
  const off_t size = platform_file_size(batch.fd);
  if (size < 0 || size >= batch.known_size) return false;
  batch.end = BatchEnd::cut;
  batch.size = size;
  batch.lengthened = batch.overlay == nullptr && size == written_end;
  return true;
}

// Makes the batch's writes, only while the file is still as long as the run knew it, and notes
// what they found: the work of the writing thread for a batch handed to it, else of the main
// thread. A look at the size just before the writes and one just after: the patches lie inside
// the file as the run knows it, so they grow nothing. A cut that comes between the two looks is
// met by this batch alone, which may lengthen the file again, and the look after it ends the run.
// After a batch that met a failure the thread writes nothing more.
void write_batch(void* data) {
  WriteBatch& batch = *static_cast<WriteBatch*>(data);
  batch.end = BatchEnd::written;
  if (*batch.stopped) {
    batch.end = BatchEnd::skipped;
    return;
  }
  off_t end = kNoWrite;
  if (!cut_found(batch, kNoWrite)) {
    for (int i = 0; i < batch.count && batch.end == BatchEnd::written; ++i) {
      const BatchWrite& write = batch.writes[i];
      const size_t length = static_cast<size_t>(write.length);
      const size_t done = give_bytes(batch.fd, batch.overlay, batch.overlay_file, write.position,
                                     batch.bytes + write.offset, length);
      end = write.position + write.length;
      if (done == length) continue;
      batch.end = BatchEnd::torn;
      batch.failed = i;
      batch.done = done;
      batch.reason = errno;
    }
    if (batch.end == BatchEnd::written) (void)cut_found(batch, end);
  }
  *batch.stopped = batch.end != BatchEnd::written;
}

// Copies the patches waiting in the view into the batch: as positions increase within the view,
// the patches that touch or overlap the one at i follow it directly, and go to the file in one
// write, with no unpatched byte between. A dry run gives the overlay each patch on its own, as it
// gives those it writes at once, so that how full the overlay gets does not depend on which
// patches one view held: the threads' chunks and the main thread's buffer fills end at other
// places.
WriteBatch& fill_batch(Target& target, bool behind) {
  WriteBatch& batch = target.batches[target.batch_next % kWriteBatches];
  batch.fd = target.fd;
  batch.overlay = target.overlay;
  batch.overlay_file = target.overlay_file;
  batch.known_size = target.known_size;
  batch.behind = behind;
  batch.stopped = &target.writes_stopped;
  batch.count = 0;
  int used = 0;
  const WaitingPatch* waiting = target.waiting;
  const bool joined = target.overlay == nullptr;
  for (int i = 0; i < target.waiting_count;) {
    const off_t from = waiting[i].position;
    off_t end = from + waiting[i].length;
    for (++i; joined && i < target.waiting_count && waiting[i].position <= end; ++i) {
      end = std::max(end, waiting[i].position + waiting[i].length);
    }
    const int length = static_cast<int>(end - from);
    memcpy(batch.bytes + used, target.view + (from - target.view_start),
           static_cast<size_t>(length));
    batch.writes[batch.count++] = BatchWrite{from, length, used};
    used += length;
  }
  batch.patch_count = target.waiting_count;
  memcpy(batch.patches, target.waiting, sizeof *waiting * static_cast<size_t>(batch.patch_count));
  memcpy(batch.replaced, target.replaced, static_cast<size_t>(target.replaced_used));
  return batch;
}

// Ends the run after a batch handed to the thread tore a patch. The patches of the batch before
// the first that ends past where the failed write stopped are in the file whole; that one and
// those after it in the write are taken back in the batch's bytes, and the bytes as they were are
// written again from its position up to there. The file then holds exactly the patches made
// before it.
[[noreturn]] void end_torn_batch(Target& target, WriteBatch& batch) {
  const BatchWrite& write = batch.writes[batch.failed];
  const off_t stop = write.position + static_cast<off_t>(batch.done);
  const off_t write_end = write.position + write.length;
  int in_write = 0;  // the patches up to the end of the failed write
  while (in_write < batch.patch_count && batch.patches[in_write].position < write_end) ++in_write;
  uint8_t* bytes = batch.bytes + write.offset;
  const off_t from =
      take_back(batch.patches, in_write, batch.replaced, bytes, write.position, stop);
  end_torn_write(target, from, stop, bytes + (from - write.position), kSizeUnchanged, batch.reason);
}

// Ends the run for what the writes of the batch just made found, unless they were all written:
// a cut as the size tells, or a torn write. Patches made after those of a batch handed to the
// thread wait in the view and are dropped: the file holds exactly the patches made before.
void end_unless_written(Target& target, WriteBatch& batch) {
  if (batch.end == BatchEnd::written || batch.end == BatchEnd::skipped) return;
  if (batch.end == BatchEnd::cut) end_shrunk(target, batch.size, batch.lengthened);
  if (!batch.behind) {
    end_torn_write_back(
        target, batch.writes[batch.failed].position + static_cast<off_t>(batch.done), batch.reason);
  }
  target.waiting_count = 0;
  target.replaced_used = 0;
  end_torn_batch(target, batch);
}

// Waits for the batches handed to the thread before the one numbered until, in order, and ends
// the run for what the first that met a failure found; their bytes are in the file from then on,
// and the device starts on the pages they dirtied, as on those of a view written back at once.
void settle_batches(Target& target, int64_t until) {
  while (target.batch_first < until) {
    WriteBatch& batch = target.batches[target.batch_first++ % kWriteBatches];
    await_work(target.writer, batch.piece);
    end_unless_written(target, batch);
    start_writeback_later(target.writebacks, target.fd, batch.view_start,
                          batch.view_end - batch.view_start);
  }
}

// Lays the bytes of the writes not yet awaited over what a read from position found, length
// bytes of them, the latest batch's last.
void lay_batches(const Target& target, off_t position, uint8_t* bytes, size_t length) {
  const off_t end = position + static_cast<off_t>(length);
  for (int64_t number = target.batch_first; number < target.batch_next; ++number) {
    const WriteBatch& batch = target.batches[number % kWriteBatches];
    for (int i = 0; i < batch.count; ++i) {
      const BatchWrite& write = batch.writes[i];
      const off_t from = std::max(position, write.position);
      const off_t to = std::min(end, write.position + write.length);
      if (from < to) {
        memcpy(bytes + (from - position), batch.bytes + write.offset + (from - write.position),
               static_cast<size_t>(to - from));
      }
    }
  }
}

// Reads up to length bytes at a position of the target as the file holds them with the writes
// handed to the thread, and for a dry run the overlay's bytes; returns the count read, or -1
// after a read error.
ssize_t read_now(const Target& target, off_t position, uint8_t* bytes, size_t length) {
  ssize_t found = read_with_holes(target.fd, target.sparse, position, bytes, length, nullptr);
  if (target.overlay != nullptr) {
    found = overlay_read(*target.overlay, target.overlay_file, position, bytes, length, found);
  }
  if (found > 0) lay_batches(target, position, bytes, static_cast<size_t>(found));
  return found;
}

// Makes room for a patch of length bytes to wait in the view, writing back those that wait
// when either table is full.
void make_room(Target& target, int length) {
  if (target.waiting_count == kWaitingPatches || target.replaced_used + length > kReplacedBytes) {
    write_back_behind(target);
  }
}

// Lays a patch that lies wholly in the view over it, to be written back with the others; its
// replaced bytes were just read into their place in replaced.
void wait_in_view(Target& target, off_t position, const uint8_t* bytes, int length) {
  target.waiting[target.waiting_count++] = WaitingPatch{position, length, target.replaced_used};
  target.replaced_used += length;
  memcpy(target.view + (position - target.view_start), bytes, static_cast<size_t>(length));
}

// Writes a patch that the view does not wholly hold, in one write; old holds the old_length
// bytes it replaces, fewer than length where the file ends. The view shows it where it
// overlaps, as later searches read the bytes there.
void write_direct(Target& target, off_t position, const uint8_t* bytes, int length,
                  const uint8_t* old, int old_length) {
  flush_records(target);
  const off_t size = checked_size(target, kNoWrite);
  const off_t old_size = old_length < length ? size : kSizeUnchanged;
  const size_t done = write_target(target, position, bytes, static_cast<size_t>(length));
  if (done < static_cast<size_t>(length)) {
    const int reason = errno;
    const off_t changed = std::min(static_cast<off_t>(done), static_cast<off_t>(old_length));
    end_torn_write(target, position, position + changed, old, old_size, reason);
  }
  // A patch past the end lengthens the file on purpose; a dry run's goes to the overlay and
  // leaves the file as long as it was.
  if (target.overlay == nullptr) target.known_size = std::max(target.known_size, position + length);
  (void)checked_size(target, position + length);
  const off_t from = std::max(position, target.view_start);
  const off_t to = std::min(position + length, view_end(target));
  if (from < to) {
    memcpy(target.view + (from - target.view_start), bytes + (from - position),
           static_cast<size_t>(to - from));
  }
}

// Flushes a file that waits and closes it; returns 0, or the errno of the flush that failed.
[[nodiscard]] int flush_waiting(const WaitingFlush& waiting) {
  const int reason = platform_sync(waiting.fd) ? 0 : errno;
  platform_close(waiting.fd);
  return reason;
}

// Ends the program when the flush failed.
void end_unless_flushed(FlushFailure failed) {
  if (failed.name == nullptr) return;
  fail(ExitCode::write_failed, "cannot write file %s: %s", printable(failed.name).text,
       system_reason(failed.reason));
}

// The i-th file whose flush waits, the one that waited longest first.
WaitingFlush& waiting_flush(WaitingFlushes& flushes, int i) {
  return flushes.files[(flushes.first + i) % kWaitingFlushes];
}

// Lets the open target's flush wait for the end of the command file, keeping it open without its
// lock; a file that already waits, under any name, needs no second flush. When the table is
// full, the file that waited longest is flushed, after the target took its place, so that a
// failure ends the run with the target waiting too. Either way the target's descriptor is no
// longer the target's own.
void let_flush_wait(Target& target, WaitingFlushes& flushes) {
  for (int i = 0; i < flushes.count; ++i) {
    const FileId& id = waiting_flush(flushes, i).id;
    if (id.device == target.id.device && id.inode == target.id.inode) {
      platform_close(target.fd);
      target.fd = -1;
      return;
    }
  }
  int oldest_reason = 0;        // why the flush of the file that waited longest failed, or 0
  char oldest_name[kNameSize];  // the name of that file, for the message
  if (flushes.count == kWaitingFlushes) {
    const WaitingFlush& oldest = waiting_flush(flushes, 0);
    oldest_reason = flush_waiting(oldest);
    memcpy(oldest_name, oldest.name, sizeof oldest_name);
    flushes.first = (flushes.first + 1) % kWaitingFlushes;
    --flushes.count;
  }
  WaitingFlush& waiting = waiting_flush(flushes, flushes.count++);
  waiting.id = target.id;
  waiting.fd = target.fd;
  memcpy(waiting.name, target.name, strlen(target.name) + 1);
  platform_unlock(target.fd);
  target.fd = -1;
  if (oldest_reason != 0) end_unless_flushed(FlushFailure{oldest_name, oldest_reason});
}

// Says that the target cannot be opened, for the reason, unless quiet, and returns false.
bool refuse_open(const char* name, int reason, bool quiet) {
  if (!quiet) warn("cannot open file %s: %s", printable(name).text, system_reason(reason));
  return false;
}

// Starts the view of a target just opened, empty, at the start of the file.
void start_target(Target& target, int fd, const char* name) {
  target.fd = fd;
  target.overlay = nullptr;
  target.overlay_file = -1;
  target.name = name;
  target.written = false;
  target.stamp_lost = false;
  target.view = target.buffer + kWindowKeep;
  target.view_start = 0;
  target.view_length = 0;
  target.read_error = 0;
  target.waiting_count = 0;
  target.replaced_used = 0;
  target.view_written = false;
  // Batches that a failure left are no longer the file's.
  target.batch_first = target.batch_next;
  target.writes_stopped = false;
  target.known_size = platform_file_size(fd);
  target.sparse = has_holes(fd, target.known_size);
}

// While the scan goes on, the device starts on the pages that the write-backs of the view from
// left_start to left_end dirtied, so that the flush at the end waits only for those of the last
// view. At the end of the file the flush follows at once and does it itself.
void start_view_writeback(Target& target, off_t left_start, off_t left_end) {
  if (!target.view_written || left_end <= left_start) return;
  start_writeback_later(target.writebacks, target.fd, left_start, left_end - left_start);
  target.view_written = false;
}

// Makes a chunk just taken as the view hold the file as it is now: the workers read it as it was
// before the command wrote anything, or while it wrote. The command's patches there are read
// again from the file, which holds them all; for a dry run, the overlay's bytes are laid over it.
// False after a failed read.
bool lay_patched(Target& target) {
  const off_t start = target.view_start;
  const off_t end = view_end(target);
  if (target.overlay != nullptr) {
    return overlay_read(*target.overlay, target.overlay_file, start, target.view,
                        target.view_length, static_cast<ssize_t>(target.view_length)) >= 0;
  }
  const Patched& patched = target.patched;
  for (int i = patched.first; i < patched.count && patched.ranges[i].position < end; ++i) {
    const off_t from = std::max(patched.ranges[i].position, start);
    const off_t to = std::min(patched.ranges[i].end, end);
    if (from >= to) continue;
    const size_t length = static_cast<size_t>(to - from);
    if (read_now(target, from, target.view + (from - start), length) !=
        static_cast<ssize_t>(length)) {
      target.read_error = errno;
      return false;
    }
  }
  return true;
}

// Ends what works beside the main thread on the target before it is closed: the workers that
// search it, the thread that writes its batches and the device writes started for it.
void end_threads(Target& target, Scan& scan) {
  end_workers(scan);
  end_writer(target.writer);
  end_writebacks(target.writebacks);
}

}  // namespace

bool free_descriptors(WaitingFlushes& flushes, int opened) {
  if (opened != kNoDescriptorLeft || flushes.count == 0) return false;
  flush_waiting_or_end(flushes);
  flushes.deferred = true;
  return true;
}

bool open_target_file(Target& target, WaitingFlushes& flushes, const char* name,
                      TargetAccess access, bool quiet) {
  const bool read_only = access == TargetAccess::read;
  const int fd = open_freeing(flushes, [&] { return platform_open_target(name, read_only); });
  if (fd < 0) return refuse_open(name, errno, quiet);
  if (platform_lock(fd, read_only, false) == LockState::busy) {
    warn("waiting for another run to finish with %s", printable(name).text);
    (void)platform_lock(fd, read_only, true);
    // A stop signal ends the wait and the run, which has not touched this target.
    if (platform_stop_signal() != 0) {
      platform_close(fd);
      end_if_stopped(flushes);
    }
  }
  // The stamp is read once the lock is held: a run that held it has put its own back by then.
  if (!platform_file_status(fd, &target.stamp, &target.id)) {
    const int reason = errno;
    platform_close(fd);
    return refuse_open(name, reason, quiet);
  }
  start_target(target, fd, name);
  return true;
}

bool fill_view(Target& target, off_t from, size_t reach) {
  // Patches still waiting in the buffer go to the file before the bytes move or are read over;
  // the read lays those not yet written over what it finds.
  write_back_behind(target);
  const off_t left_start = target.view_start;
  const off_t left_end = view_end(target);
  size_t carry = 0;
  if (from >= target.view_start && from <= left_end && left_end - from <= kWindowKeep) {
    carry = static_cast<size_t>(left_end - from);
  }
  uint8_t* read_to = target.buffer + kWindowKeep;
  if (carry > 0) memmove(read_to - carry, target.view + (from - target.view_start), carry);
  target.view = read_to - carry;
  target.view_start = from;
  target.view_length = carry;
  const off_t read_from = from + static_cast<off_t>(carry);
  const size_t wanted = reach > carry ? std::min(reach - carry, size_t{kWindowRead}) : 1;
  const ssize_t n = read_now(target, read_from, read_to, wanted);
  if (n <= 0) {
    if (n < 0) target.read_error = errno;
    return false;
  }
  target.view_length += static_cast<size_t>(n);
  // While the scan goes on, the device starts on the pages that the write-backs of the buffer
  // left behind dirtied, so that the flush at the end waits only for those of the last one. At
  // the end of the file the flush follows at once and does it itself.
  start_view_writeback(target, left_start, left_end);
  return true;
}

void drop_view(Target& target) {
  write_back_behind(target);
  start_view_writeback(target, target.view_start, view_end(target));
  target.view = target.buffer + kWindowKeep;
  target.view_start = 0;
  target.view_length = 0;
}

void settle_target(Target& target) {
  write_back(target);
  put_stamp_back(target);
}

bool view_chunk(Target& target, Scan& scan, int64_t chunk) {
  // The patches waiting in the chunk held go to the file before it is given back.
  write_back_behind(target);
  const off_t left_start = target.view_start;
  const off_t left_end = view_end(target);
  ScanSlot& slot = take_chunk(scan, chunk);
  target.view = slot.bytes;
  target.view_start = static_cast<off_t>(chunk) * kScanChunk;
  target.view_length = slot.length > 0 && !slot.hole ? static_cast<size_t>(slot.length) : 0;
  if (slot.length < 0) target.read_error = slot.error;
  // A view that does not hold the file as it now is holds nothing: the run ends, and what it
  // reads then, the new bytes of its undo entries, comes from the file. A chunk in a hole is
  // held empty: what little is read there comes from the file, and its zeros are never read.
  if (slot.length <= 0 || !lay_patched(target)) {
    target.view_length = 0;
    return false;
  }
  start_view_writeback(target, left_start, left_end);
  return true;
}

bool in_hole(const Target& target, off_t position, off_t* end) {
  off_t data = 0, data_end = 0;
  if (!target.sparse || !platform_next_data(target.fd, position, &data, &data_end) ||
      data <= position) {
    return false;
  }
  // What the file does not hold yet ends the hole where it begins.
  const auto data_from = [&](off_t start, off_t stop) {
    if (stop > position) data = std::min(data, std::max(start, position));
  };
  if (target.view_length > 0) data_from(target.view_start, view_end(target));
  for (int64_t number = target.batch_first; number < target.batch_next; ++number) {
    const WriteBatch& batch = target.batches[number % kWriteBatches];
    for (int i = 0; i < batch.count; ++i) {
      data_from(batch.writes[i].position, batch.writes[i].position + batch.writes[i].length);
    }
  }
  OverlayRun run;
  if (target.overlay != nullptr &&
      overlay_run_after(*target.overlay, target.overlay_file, position, &run)) {
    data_from(run.position, run.position + run.length);
  }
  *end = data;
  return data > position;
}

ssize_t read_target(const Target& target, off_t position, uint8_t* bytes, int length) {
  // No byte lies past the largest file position.
  length = static_cast<int>(std::min(static_cast<off_t>(length), kLargestPosition - position));
  // The file's own bytes, with the view's laid over where it holds them, as patches waiting
  // there are newer. Nothing needs writing back for this.
  ssize_t found = length;
  if (position < target.view_start || position + length > view_end(target)) {
    found = read_now(target, position, bytes, static_cast<size_t>(length));
    if (found < 0) return -1;
  }
  const off_t from = std::max(position, target.view_start);
  const off_t to = std::min(position + static_cast<off_t>(found), view_end(target));
  if (from < to) {
    memcpy(bytes + (from - position), target.view + (from - target.view_start),
           static_cast<size_t>(to - from));
  }
  return found;
}

void put_patch(Target& target, off_t position, const uint8_t* bytes, int length,
               const uint8_t* kept) {
  if (length <= 0) return;
  // A patch whose end would pass the largest file position cannot be written.
  if (position > kLargestPosition - length) end_failed_write(target, target.name, EFBIG);
  note_first_write(target);
  // A patch the view holds whole waits there; any other is written at once, after the patches
  // waiting before it, so that patches reach the file in the order of their hits.
  const bool in_view = position >= target.view_start && position + length <= view_end(target);
  if (in_view) {
    make_room(target, length);
  } else {
    write_back(target);
  }
  // The bytes the patch replaces, kept until it is in the file, so that a failed write can put
  // them back. Those of a patch that waits go straight to their place in the replaced table.
  uint8_t direct_old[kCommandTextSize];
  uint8_t* old = in_view ? target.replaced + target.replaced_used : direct_old;
  const ssize_t old_length = read_target(target, position, old, length);
  // Without the old bytes a failed write could not be taken back, so nothing is written.
  if (old_length < 0) end_failed_write(target, target.name, errno);
  // Write-ahead: the bytes the patch overwrites are recorded for the undo journal, which is on
  // disk before the patch reaches the file, by a write here or by the write-back of the patches
  // that wait.
  if (!undo_record(target.undo, target, position, old, static_cast<int>(old_length), kept)) {
    end_failed_undo(target);
  }
  if (in_view) {
    wait_in_view(target, position, bytes, length);
  } else {
    write_direct(target, position, bytes, length, old, static_cast<int>(old_length));
  }
  note_patched(target.patched, position, length);
}

void write_back(Target& target) {
  settle_batches(target, target.batch_next);
  if (target.waiting_count == 0) return;
  flush_records(target);
  WriteBatch& batch = fill_batch(target, false);
  write_batch(&batch);
  end_unless_written(target, batch);
  target.view_written = target.overlay == nullptr;
  target.waiting_count = 0;
  target.replaced_used = 0;
}

void write_back_behind(Target& target) {
  // The journal's records of the patches reach the disk before them, in the order of the calls of
  // the main thread; a dry run's overlay is the main thread's alone; and a view that reaches the
  // end of the file leaves no reads to go on with, so that a small file starts no thread.
  if (target.overlay != nullptr || target.undo.active || view_end(target) >= target.known_size) {
    write_back(target);
    return;
  }
  if (target.waiting_count == 0) return;
  // One batch more than the thread may be working on waits for the oldest.
  settle_batches(target, target.batch_next - kWriteBatches + 1);
  WriteBatch& batch = fill_batch(target, true);
  batch.view_start = target.view_start;
  batch.view_end = view_end(target);
  target.waiting_count = 0;
  target.replaced_used = 0;
  batch.piece = work_later(target.writer, write_batch, &batch);
  ++target.batch_next;
}

void close_target(Target& target, Scan& scan, WaitingFlushes& flushes) {
  write_back(target);
  end_threads(target, scan);
  // The undo file is complete and on disk before the target is flushed, also when a signal
  // stops the run and when the flush waits for the end of a command file.
  if (!undo_finish(target.undo, target)) end_failed_undo(target);
  // In a command file the flush waits for the end of the run, unless a signal stops the run now.
  const bool flush_waits = flushes.deferred && platform_stop_signal() == 0;
  if (target.written && !flush_waits && !platform_sync(target.fd)) {
    end_failed_write(target, target.name, errno);
  }
  // The last look at the size, with the file on disk: a cut after the last write, or in a run
  // that wrote nothing, ends the run here, which then does not pass for a whole one.
  (void)checked_size(target, kNoWrite);
  // The stamp goes back after the flush, which then cannot change it again.
  put_stamp_back(target);
  if (target.written && flush_waits) {
    let_flush_wait(target, flushes);
  } else {
    platform_close(target.fd);
  }
  target.fd = -1;
  end_if_stopped(flushes);
}

void release_target(Target& target, Scan& scan, WaitingFlushes& flushes) {
  if (const FlushFailure failed = flush_waiting_files(flushes); failed.name != nullptr) {
    warn("cannot write file %s: %s", printable(failed.name).text, system_reason(failed.reason));
  }
  end_threads(target, scan);
  undo_release(target.undo, target.fd);
  if (target.fd >= 0) platform_close(target.fd);
  target.fd = -1;
}

void end_if_stopped(WaitingFlushes& flushes) {
  const int stop = platform_stop_signal();
  if (stop == 0) return;
  flush_waiting_or_end(flushes);
  // What the run printed ends with a whole line, not wherever the output's buffer stood.
  flush_standard_output();
  platform_end_by_signal(stop);
}

FlushFailure flush_waiting_files(WaitingFlushes& flushes) {
  FlushFailure failed = {nullptr, 0};
  for (int i = 0; i < flushes.count; ++i) {
    const WaitingFlush& waiting = waiting_flush(flushes, i);
    const int reason = flush_waiting(waiting);
    if (reason == 0) continue;
    if (failed.name == nullptr) {
      failed = FlushFailure{waiting.name, reason};
    } else {
      warn("cannot write file %s: %s", printable(waiting.name).text, system_reason(reason));
    }
  }
  flushes.count = 0;
  flushes.first = 0;
  flushes.deferred = false;
  return failed;
}

void flush_waiting_or_end(WaitingFlushes& flushes) {
  end_unless_flushed(flush_waiting_files(flushes));
}

void start_patched(Patched& patched, bool recording) {
  patched.recording = recording;
  patched.count = 0;
  patched.first = 0;
}

void note_patched(Patched& patched, off_t position, int length) {
  if (!patched.recording || patched.count == kCommandPatches) return;
  patched.ranges[patched.count++] = PatchedRange{position, position + length};
}
