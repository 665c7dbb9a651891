// The target file: opening and closing it with its modification time, reading and writing it.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/state.h"
#include "patch/patch.h"
#include "platform/platform.h"

namespace {

constexpr int kWriteError = -6;
constexpr off_t kSizeUnchanged = -1;  // a write that ends inside the file leaves its size alone

// Writes bytes at a position, going on after short writes; returns the count written.
off_t write_all(int fd, off_t position, const uint8_t* bytes, off_t length) {
  off_t done = 0;
  while (done < length) {
    ssize_t n = pwrite(fd, bytes + done, static_cast<size_t>(length - done), position + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

off_t view_end(const Target* target) {
  return target->view_start + static_cast<off_t>(target->view_length);
}

// Ends the program for a failed write. The patches that wait in the buffer came before the one
// that failed, so they are written first: the file then holds every patch up to the failed one,
// as if each had been written on its own.
[[noreturn]] void fail_write(Target* target) {
  flush_target(target);
  complain(kWriteError, "cannot write file %s", target->name);
  end_program(kWriteError);
}

// After a write-back that stopped at position stop: the patches that reach stop or beyond are
// taken back in the buffer, latest first, and the bytes before stop written again, so that the
// file holds exactly the patches made before the first of them. Then the program ends.
[[noreturn]] void fail_write_back(Target* target, off_t stop) {
  int first = 0;
  while (first < target->undo_count &&
         undo_patches[first].position + undo_patches[first].length <= stop) {
    ++first;
  }
  for (int i = target->undo_count - 1; i >= first; --i) {
    const PatchUndo& undo = undo_patches[i];
    memcpy(target->view + (undo.position - target->view_start), undo_bytes + undo.offset,
           static_cast<size_t>(undo.length));
  }
  if (first < target->undo_count && undo_patches[first].position < stop) {
    const off_t from = undo_patches[first].position;
    write_all(target->fd, from, target->view + (from - target->view_start), stop - from);
  }
  target->dirty_count = 0;
  target->undo_count = 0;
  complain(kWriteError, "cannot write file %s", target->name);
  end_program(kWriteError);
}

// Puts back the bytes a failed write overwrote and, when it grew the file, the old size. This
// rewrites only bytes that were just written, so it fails only on a failing device, and then
// the file keeps part of the patch, which the message of the failed write covers.
void undo_write(int fd, off_t position, const uint8_t* old, int old_length, off_t old_size) {
  if (write_all(fd, position, old, old_length) != old_length) return;
  struct stat st;
  if (old_size != kSizeUnchanged && fstat(fd, &st) == 0 && st.st_size > old_size) {
    while (ftruncate(fd, old_size) != 0 && errno == EINTR) {
    }
  }
}

// Reads up to length bytes at a position straight from the file; returns the count read.
int pread_all(int fd, off_t position, uint8_t* bytes, int length) {
  int done = 0;
  while (done < length) {
    ssize_t n = pread(fd, bytes + done, static_cast<size_t>(length - done), position + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<int>(n);
  }
  return done;
}

// The bytes at a position as the file now holds them: the file's own, with the view's laid over
// where it holds them, as patches waiting there are newer. Nothing needs writing back for this.
// Returns the count found.
int read_current(Target* target, off_t position, uint8_t* bytes, int length) {
  int found = length;
  if (position < target->view_start || position + length > view_end(target)) {
    found = pread_all(target->fd, position, bytes, length);
  }
  const off_t from = std::max(position, target->view_start);
  const off_t to = std::min(position + found, view_end(target));
  if (from < to) {
    memcpy(bytes + (from - position), target->view + (from - target->view_start),
           static_cast<size_t>(to - from));
  }
  return found;
}

// Notes that the view's bytes from, to changed, with room in the table made beforehand; a patch
// that starts at or shortly after the end of the last range widens it, as patches come in the order
// of their hits.
void mark_dirty(Target* target, off_t from, off_t to) {
  if (target->dirty_count > 0) {
    DirtyRange* last = &dirty_ranges[target->dirty_count - 1];
    if (from >= last->from && from <= last->to + kDirtyMergeGap) {
      if (to > last->to) last->to = to;
      return;
    }
  }
  dirty_ranges[target->dirty_count++] = DirtyRange{from, to};
}

}  // namespace

bool open_target(Target* target, const char* name) {
  int fd = platform_open_target(name, &target->stamp);
  if (fd < 0) {
    complain(0, "cannot open file %s", name);
    return false;
  }
  target->fd = fd;
  target->name = name;
  target->pos = 0;
  target->view = target_buffer + kWindowKeep;
  target->view_start = 0;
  target->view_length = 0;
  target->dirty_count = 0;
  target->undo_count = 0;
  target->undo_used = 0;
  target->plan.needle = nullptr;
  return true;
}

void close_target(Target* target, long patches_made) {
  flush_target(target);
  if (patches_made > 0) {
    // The stamp goes back only once every written byte is on disk, so nothing changes it later.
    if (fsync(target->fd) != 0 && errno != EINVAL) fail_write(target);
    platform_set_stamp(target->fd, &target->stamp);
  }
  close(target->fd);
  target->fd = -1;
}

void write_target(Target* target, off_t position, const uint8_t* bytes, int length) {
  // The bytes about to be replaced, and where the file ended when the write reaches its end, so
  // that a write that fails halfway through, at a size limit or a full disk, can be taken back.
  // The replacement is never longer than a command text, which the old bytes' buffer holds.
  uint8_t old[kCommandTextSize];
  const int saved = length < kCommandTextSize ? length : kCommandTextSize;
  const int old_length = read_current(target, position, old, saved);
  off_t old_size = kSizeUnchanged;
  struct stat st;
  if (old_length < saved) old_size = position + old_length;
  if (old_length == 0 && saved > 0 && fstat(target->fd, &st) == 0) old_size = st.st_size;
  const off_t done = write_all(target->fd, position, bytes, length);
  if (done < length) {
    undo_write(target->fd, position, old, std::min(static_cast<off_t>(old_length), done), old_size);
    fail_write(target);
  }
  // The bytes held in memory must read as patched, as later searches look at them.
  const off_t from = position > target->view_start ? position : target->view_start;
  const off_t to = std::min(position + length, view_end(target));
  if (from < to) {
    memcpy(target->view + (from - target->view_start), bytes + (from - position),
           static_cast<size_t>(to - from));
  }
}

void buffer_patch(Target* target, off_t position, const uint8_t* bytes, int length) {
  // A patch that starts outside the view goes to the file at once, and into the view where it
  // reaches it; so does one too far out to be written, whose write then fails.
  if (length <= 0 || position < target->view_start || position >= view_end(target)) {
    write_target(target, position, bytes, length);
    return;
  }
  // A part past the view's end is written first, so that when it fails nothing of the patch
  // waits in the buffer; the part inside the view then waits there to be written back.
  const off_t inside = std::min(static_cast<off_t>(length), view_end(target) - position);
  if (inside < length) {
    write_target(target, position + inside, bytes + inside, static_cast<int>(length - inside));
  }
  // The replaced bytes are kept until the write-back, with room made for them and a range first.
  if (target->undo_count == kUndoPatches || target->undo_used + inside > kUndoBytes ||
      target->dirty_count == kDirtyRanges) {
    flush_target(target);
  }
  uint8_t* at = target->view + (position - target->view_start);
  undo_patches[target->undo_count++] =
      PatchUndo{position, target->undo_used, static_cast<int>(inside)};
  memcpy(undo_bytes + target->undo_used, at, static_cast<size_t>(inside));
  target->undo_used += static_cast<int>(inside);
  memcpy(at, bytes, static_cast<size_t>(inside));
  mark_dirty(target, position, position + inside);
}

void flush_target(Target* target) {
  for (int i = 0; i < target->dirty_count; ++i) {
    const DirtyRange& range = dirty_ranges[i];
    const off_t length = range.to - range.from;
    const off_t done =
        write_all(target->fd, range.from, target->view + (range.from - target->view_start), length);
    if (done != length) fail_write_back(target, range.from + done);
  }
  target->dirty_count = 0;
  target->undo_count = 0;
  target->undo_used = 0;
}

int read_target(Target* target, off_t position, uint8_t* bytes, int length) {
  flush_target(target);
  return pread_all(target->fd, position, bytes, length);
}
