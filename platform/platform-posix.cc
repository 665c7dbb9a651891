// The platform stand-ins on Linux: process set-up, file types, reading and writing files, and
// modification times.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix.h"

namespace {

bool is_target_type(const struct stat& st) {
  return S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
}

}  // namespace

void platform_init() {
  signal(SIGXFSZ, SIG_IGN);
  // Without a controlling terminal the open fails, and the cells go to standard output.
  const char* no_colour = getenv("NO_COLOR");
  const bool colours = no_colour == nullptr || no_colour[0] == '\0';
  platform_set_screen(open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC), colours);
}

int platform_open_target(const char* name, FileStamp* stamp) {
  // The type is checked before opening, so that opening a FIFO or a device never blocks or has
  // side effects, and again on the open descriptor, in case the name was replaced in between.
  struct stat st;
  if (stat(name, &st) != 0 || !is_target_type(st)) return -1;
  int fd = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  if (fstat(fd, &st) != 0 || !is_target_type(st) || fcntl(fd, F_SETFL, 0) != 0) {
    close(fd);
    return -1;
  }
  stamp->seconds = st.st_mtim.tv_sec;
  stamp->nanoseconds = st.st_mtim.tv_nsec;
  return fd;
}

size_t platform_read_at(int fd, off_t position, uint8_t* bytes, size_t length) {
  size_t done = 0;
  while (done < length) {
    const ssize_t n = retry_interrupted([&] {
      return pread(fd, bytes + done, length - done, position + static_cast<off_t>(done));
    });
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

size_t platform_write_at(int fd, off_t position, const uint8_t* bytes, size_t length) {
  size_t done = 0;
  while (done < length) {
    const ssize_t n = retry_interrupted([&] {
      return pwrite(fd, bytes + done, length - done, position + static_cast<off_t>(done));
    });
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

off_t platform_file_size(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  if (S_ISREG(st.st_mode)) return st.st_size;
  // A block device has no size of its own in its status; its end is where a seek to it lands.
  return lseek(fd, 0, SEEK_END);
}

bool platform_truncate(int fd, off_t size) {
  return retry_interrupted([&] { return ftruncate(fd, size); }) == 0;
}

bool platform_sync(int fd) {
  return fsync(fd) == 0 || errno == EINVAL;
}

bool platform_set_stamp(int fd, const FileStamp* stamp) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = stamp->seconds;
  times[1].tv_nsec = stamp->nanoseconds;
  return futimens(fd, times) == 0;
}

void platform_close(int fd) {
  close(fd);
}

int platform_open_existing(const char* name) {
  // Opened without waiting, in case the name is a FIFO, and then checked on the descriptor.
  const int fd = open(name, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? kNoSuchFile : -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, 0) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int platform_create_file(const char* name, int like_fd) {
  struct stat st;
  if (fstat(like_fd, &st) != 0) return -1;
  const mode_t mode = st.st_mode & (S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH);
  const int fd = retry_interrupted(
      [&] { return open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, mode); });
  if (fd < 0) return errno == EEXIST ? kFileExists : -1;
  return fd;
}

bool platform_rename(const char* from, const char* to) {
  return rename(from, to) == 0;
}

bool platform_remove(const char* name) {
  return unlink(name) == 0 || errno == ENOENT;
}

bool platform_sync_folder(const char* name) {
  // The folder is the part of the name before its last slash: "." without one, "/" for a name
  // directly under the root.
  char folder[PATH_MAX];
  const char* slash = strrchr(name, '/');
  if (slash == nullptr) {
    strcpy(folder, ".");
  } else {
    const size_t length = slash == name ? 1 : static_cast<size_t>(slash - name);
    if (length >= sizeof folder) return false;
    memcpy(folder, name, length);
    folder[length] = '\0';
  }
  const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = platform_sync(fd);
  close(fd);
  return synced;
}

FILE* platform_open_command_file(const char* name) {
  FILE* file = fopen(name, "rb");
  struct stat st;
  if (file != nullptr && (fstat(fileno(file), &st) != 0 || S_ISDIR(st.st_mode))) {
    fclose(file);
    file = nullptr;
  }
  return file;
}
