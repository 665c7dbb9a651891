// The target file: opening and closing it with its modification time, reading and writing it.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/state.h"
#include "patch/patch.h"
#include "platform/platform.h"

namespace {

constexpr int kWriteError = -6;
constexpr off_t kSizeUnchanged = -1;  // a write that ends inside the file leaves its size alone

void fail_write(const Target* target) {
  complain(kWriteError, "cannot write file %s", target->name);
}

// Writes bytes at a position, going on after short writes; returns the count written.
int write_all(int fd, off_t position, const uint8_t* bytes, int length) {
  int done = 0;
  while (done < length) {
    ssize_t n = pwrite(fd, bytes + done, static_cast<size_t>(length - done), position + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<int>(n);
  }
  return done;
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

// The bytes at a position as the file holds them: from the view when it holds them all, as it
// mostly does for a patch near its hit, else read from the file. Returns the count found.
int read_current(Target* target, off_t position, uint8_t* bytes, int length) {
  const off_t view_end = target->view_start + static_cast<off_t>(target->view_length);
  if (position < target->view_start || position + length > view_end) {
    return read_target(target, position, bytes, length);
  }
  memcpy(bytes, target->view + (position - target->view_start), static_cast<size_t>(length));
  return length;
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
  return true;
}

void close_target(Target* target, long patches_made) {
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
  const int done = write_all(target->fd, position, bytes, length);
  if (done < length) {
    undo_write(target->fd, position, old, old_length < done ? old_length : done, old_size);
    fail_write(target);
  }
  // The bytes held in memory must read as patched, as later searches look at them.
  const off_t view_end = target->view_start + static_cast<off_t>(target->view_length);
  const off_t from = position > target->view_start ? position : target->view_start;
  const off_t to = position + length < view_end ? position + length : view_end;
  if (from < to) {
    memcpy(target->view + (from - target->view_start), bytes + (from - position),
           static_cast<size_t>(to - from));
  }
}

int read_target(Target* target, off_t position, uint8_t* bytes, int length) {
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
