// The platform stand-ins on Linux: process set-up, file types, reading and writing files, and
// modification times.
#include <fcntl.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix.h"

namespace {

TerminalKind terminal_kind = {true, true, true};  // what the environment asks for

bool is_target_type(const struct stat& st) {
  return S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
}

bool set_and_not_empty(const char* name) {
  const char* value = getenv(name);
  return value != nullptr && value[0] != '\0';
}

}  // namespace

void platform_init() {
  signal(SIGXFSZ, SIG_IGN);
  // Only the character set comes from the locale; numbers and messages stay as in the "C"
  // locale, and the command language never asks the C library what a character is.
  setlocale(LC_CTYPE, "");
  terminal_kind.utf8 = strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  const char* term = getenv("TERM");
  terminal_kind.sequences = term != nullptr && term[0] != '\0' && strcmp(term, "dumb") != 0;
  terminal_kind.colours = !set_and_not_empty("NO_COLOR");
  // Without a controlling terminal the open fails, and the cells go to standard output.
  platform_set_screen(open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC), terminal_kind);
}

TerminalKind platform_terminal_kind() {
  return terminal_kind;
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

FILE* platform_open_command_file(const char* name) {
  FILE* file = fopen(name, "rb");
  struct stat st;
  if (file != nullptr && (fstat(fileno(file), &st) != 0 || S_ISDIR(st.st_mode))) {
    fclose(file);
    file = nullptr;
  }
  return file;
}
