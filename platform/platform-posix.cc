// The platform stand-ins on Linux: process set-up, file types and modification times.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "platform/platform.h"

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

bool platform_set_stamp(int fd, const FileStamp* stamp) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = stamp->seconds;
  times[1].tv_nsec = stamp->nanoseconds;
  return futimens(fd, times) == 0;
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
