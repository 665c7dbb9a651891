// The platform stand-ins on Linux: process set-up, file types, locks, reading and writing files,
// and modification times.
#include <fcntl.h>
#include <langinfo.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix.h"

#ifdef TAVLEK_FAULT_SEAM
#include "platform/faults.h"
#endif

namespace {

#ifndef TAVLEK_FAULT_SEAM
// The program's own build has no failure seam: every call runs as asked.
enum class FileCall { read, write, sync, set_stamp, rename };
constexpr int platform_fault_for(FileCall, int, off_t, size_t*) {
  return 0;
}
#endif

// Runs a file call through the failure seam: a call the seam fails sets errno and returns -1
// without being made; a short write is made with fewer bytes.
template <typename Call>
auto seam_call(FileCall kind, int fd, off_t position, size_t length, Call call) {
  const int fault = platform_fault_for(kind, fd, position, &length);
  if (fault > 0) {
    errno = fault;
    return decltype(call(length)){-1};
  }
  return call(length);
}

// Global, as the environment and the terminal it describes are the process's.
TerminalKind terminal_kind = {true, true, true};  // what the environment asks for

bool is_target_type(const struct stat& st) {
  return S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
}

// Opens /dev/null on every one of descriptors 0, 1 and 2 that is closed. Each open takes the
// lowest free descriptor, which is the closed one when the ones below it are open.
void open_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = open("/dev/null", O_RDWR);
    // Without /dev/null the descriptor stays closed; the files the program opens then refuse it.
    if (opened != fd && opened >= 0) close(opened);
  }
}

// A descriptor below 3 would stand in for standard input, output or error: the program's output
// would land in the file, or its answers come from it.
bool is_standard(int fd) {
  return fd >= 0 && fd <= 2;
}

bool set_and_not_empty(const char* name) {
  const char* value = getenv(name);
  return value != nullptr && value[0] != '\0';
}

}  // namespace

char** platform_arguments(int*, char** arguments) {
  return arguments;
}

void platform_init() {
  open_standard_descriptors();
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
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

int platform_open_target(const char* name) {
  // The type is checked before opening, so that opening a FIFO or a device never blocks or has
  // side effects; platform_file_status checks it again on the open descriptor, in case the name
  // was replaced in between.
  struct stat st;
  if (stat(name, &st) != 0 || !is_target_type(st)) return -1;
  int fd = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == EMFILE ? kNoDescriptorLeft : -1;
  if (is_standard(fd) || fcntl(fd, F_SETFL, 0) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool platform_file_status(int fd, FileStamp* stamp, FileId* id) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !is_target_type(st)) return false;
  stamp->seconds = st.st_mtim.tv_sec;
  stamp->nanoseconds = st.st_mtim.tv_nsec;
  id->device = st.st_dev;
  id->inode = st.st_ino;
  return true;
}

LockState platform_lock(int fd, bool wait) {
  if (retry_interrupted([&] { return flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB); }) == 0) {
    return LockState::held;
  }
  return errno == EWOULDBLOCK ? LockState::busy : LockState::unsupported;
}

void platform_unlock(int fd) {
  flock(fd, LOCK_UN);
}

ssize_t platform_read_at(int fd, off_t position, uint8_t* bytes, size_t length) {
  size_t done = 0;
  while (done < length) {
    const off_t at = position + static_cast<off_t>(done);
    const ssize_t n = retry_interrupted([&] {
      return seam_call(FileCall::read, fd, at, length - done,
                       [&](size_t asked) { return pread(fd, bytes + done, asked, at); });
    });
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

size_t platform_write_at(int fd, off_t position, const uint8_t* bytes, size_t length) {
  size_t done = 0;
  while (done < length) {
    const off_t at = position + static_cast<off_t>(done);
    const ssize_t n = retry_interrupted([&] {
      return seam_call(FileCall::write, fd, at, length - done,
                       [&](size_t asked) { return pwrite(fd, bytes + done, asked, at); });
    });
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

void platform_start_writeback(int fd, off_t position, off_t length) {
  (void)sync_file_range(fd, position, length, SYNC_FILE_RANGE_WRITE);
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
  const int result = seam_call(FileCall::sync, fd, 0, 0, [&](size_t) {
    return retry_interrupted([&] { return fsync(fd); });
  });
  return result == 0 || errno == EINVAL;
}

bool platform_set_stamp(int fd, const FileStamp* stamp) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = stamp->seconds;
  times[1].tv_nsec = stamp->nanoseconds;
  return seam_call(FileCall::set_stamp, fd, 0, 0, [&](size_t) { return futimens(fd, times); }) == 0;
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
  return seam_call(FileCall::rename, -1, 0, 0, [&](size_t) { return rename(from, to); }) == 0;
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
  FILE* file = fopen(name, "rbe");
  struct stat st;
  if (file != nullptr &&
      (is_standard(fileno(file)) || fstat(fileno(file), &st) != 0 || S_ISDIR(st.st_mode))) {
    fclose(file);
    file = nullptr;
  }
  return file;
}

#ifdef TAVLEK_FAULT_SEAM
uint64_t platform_file_number(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? st.st_ino : 0;
}
#endif
