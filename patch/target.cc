// The target file: opening and closing it with its modification time, reading and writing it.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/state.h"
#include "patch/patch.h"
#include "platform/platform.h"

namespace {

constexpr int kWriteError = -6;

void fail_write(const Target* target) {
  complain(kWriteError, "cannot write file %s", target->name);
}

// Writes bytes straight to the file; a failed write ends the program.
void write_bytes(Target* target, off_t position, const uint8_t* bytes, off_t length) {
  for (off_t done = 0; done < length;) {
    ssize_t n =
        pwrite(target->fd, bytes + done, static_cast<size_t>(length - done), position + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail_write(target);
    done += n;
  }
}

off_t view_end(const Target* target) {
  return target->view_start + static_cast<off_t>(target->view_length);
}

// Notes that the view's bytes from, to changed; a patch that starts at or shortly after the end
// of the last range widens it, as patches come in the order of their hits.
void mark_dirty(Target* target, off_t from, off_t to) {
  if (target->dirty_count > 0) {
    DirtyRange* last = &dirty_ranges[target->dirty_count - 1];
    if (from >= last->from && from <= last->to + kDirtyMergeGap) {
      if (to > last->to) last->to = to;
      return;
    }
  }
  if (target->dirty_count == kDirtyRanges) flush_target(target);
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
  write_bytes(target, position, bytes, length);
  // The bytes held in memory must read as patched, as later searches look at them.
  const off_t from = position > target->view_start ? position : target->view_start;
  const off_t to = position + length < view_end(target) ? position + length : view_end(target);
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
  // The part inside the view waits in the buffer; a part past the view's end is written now.
  const off_t inside = std::min(static_cast<off_t>(length), view_end(target) - position);
  memcpy(target->view + (position - target->view_start), bytes, static_cast<size_t>(inside));
  mark_dirty(target, position, position + inside);
  write_bytes(target, position + inside, bytes + inside, length - inside);
}

void flush_target(Target* target) {
  for (int i = 0; i < target->dirty_count; ++i) {
    const DirtyRange& range = dirty_ranges[i];
    write_bytes(target, range.from, target->view + (range.from - target->view_start),
                range.to - range.from);
  }
  target->dirty_count = 0;
}

int read_target(Target* target, off_t position, uint8_t* bytes, int length) {
  flush_target(target);
  int done = 0;
  while (done < length) {
    ssize_t n =
        pread(target->fd, bytes + done, static_cast<size_t>(length - done), position + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<int>(n);
  }
  return done;
}
