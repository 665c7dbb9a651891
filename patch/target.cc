// The target file: opening and closing it with its modification time, reading and writing it.
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "common/state.h"
#include "patch/patch.h"
#include "platform/platform.h"

namespace {

constexpr int kWriteError = -6;

void fail_write(const Target* target) {
  complain(kWriteError, "cannot write file %s", target->name);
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
  for (int done = 0; done < length;) {
    ssize_t n = pwrite(target->fd, bytes + done, static_cast<size_t>(length - done), position + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail_write(target);
    done += static_cast<int>(n);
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
    ssize_t n = pread(target->fd, bytes + done, static_cast<size_t>(length - done), position + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<int>(n);
  }
  return done;
}
