// The platform stand-ins on Linux: process set-up, file types, locks, reading and writing files,
// and modification times.
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/faults.h"
#include "platform/platform.h"
#include "platform/posix.h"

namespace {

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

// How long a run that waits for another's lock sleeps between two tries: short beside a run,
// long beside the try.
constexpr long kLockRetryNanoseconds = 20 * 1000 * 1000;

bool is_target_type(const struct stat& st) {
  return S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
}

// The errno that says why a file of this type cannot be read and written in place: a folder is
// one, a pipe or socket cannot be read at a position, and a character device is no block device.
int type_error(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (S_ISCHR(st.st_mode)) return ENOTBLK;
  return ESPIPE;
}

// Closes a descriptor that was opened but cannot be used, and fails with the error: returns -1
// with errno set to it, whatever the close did to errno.
int refuse_descriptor(int fd, int error) {
  close(fd);
  errno = error;
  return -1;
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

const char platform_name[] = "Linux";

const bool platform_windows = false;

const char* platform_reason(int error) {
  return strerror(error);
}

char** platform_arguments(int*, char** arguments) {
  return arguments;
}

void platform_init() {
  open_standard_descriptors();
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

int platform_open_target(const char* name, bool read_only) {
  // The type is checked before opening, so that opening a FIFO or a device never blocks or has
  // side effects; platform_file_status checks it again on the open descriptor, in case the name
  // was replaced in between.
  struct stat st;
  if (stat(name, &st) != 0) return -1;
  if (!is_target_type(st)) {
    errno = type_error(st);
    return -1;
  }
  int fd = open(name, (read_only ? O_RDONLY : O_RDWR) | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == EMFILE ? kNoDescriptorLeft : -1;
  if (is_standard(fd)) return refuse_descriptor(fd, EBADF);
  if (fcntl(fd, F_SETFL, 0) != 0) return refuse_descriptor(fd, errno);
  return fd;
}

int platform_target_error(const char* name, bool read_only) {
  const int fd = platform_open_target(name, true);
  if (fd < 0) return errno;
  close(fd);
  // A program that runs (ETXTBSY) and a read-only file system (EROFS) refuse the right to write
  // as they refuse an open for writing.
  if (!read_only && faccessat(AT_FDCWD, name, W_OK, AT_EACCESS) != 0) return errno;
  return 0;
}

bool platform_name_id(const char* name, FileId* id) {
  struct stat st;
  if (stat(name, &st) != 0 || !is_target_type(st)) return false;
  id->device = st.st_dev;
  id->inode = st.st_ino;
  return true;
}

bool platform_file_status(int fd, FileStamp* stamp, FileId* id) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  if (!is_target_type(st)) {
    errno = type_error(st);
    return false;
  }
  stamp->seconds = st.st_mtim.tv_sec;
  stamp->nanoseconds = st.st_mtim.tv_nsec;
  id->device = st.st_dev;
  id->inode = st.st_ino;
  return true;
}

LockState platform_lock(int fd, bool shared, bool wait) {
  // A waiting flock is restarted after the stop signals' handler, which must restart the other
  // calls, so it would outlast a stop; the wait tries again and again instead, and sleeps in
  // between, which a signal cuts short.
  const int operation = (shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
  for (;;) {
    if (retry_interrupted([&] { return flock(fd, operation); }) == 0) {
      return LockState::held;
    }
    if (errno != EWOULDBLOCK) return LockState::unsupported;
    if (!wait || platform_stop_signal() != 0) return LockState::busy;
    const struct timespec pause = {0, kLockRetryNanoseconds};
    nanosleep(&pause, nullptr);
  }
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
  (void)seam_call(FileCall::writeback, fd, position, static_cast<size_t>(length), [&](size_t) {
    return sync_file_range(fd, position, length, SYNC_FILE_RANGE_WRITE);
  });
}

bool platform_starts_writeback() {
  return true;
}

bool platform_next_data(int fd, off_t position, off_t* start, off_t* end) {
  off_t data = seam_call(FileCall::holes, fd, position, 0,
                         [&](size_t) { return lseek(fd, position, SEEK_DATA); });
  if (data < 0) {
    // No data at or after position: only a hole follows, up to the end.
    if (errno != ENXIO || (data = lseek(fd, 0, SEEK_END)) < 0) return false;
    *start = *end = std::max(data, position);
    return true;
  }
  // The offset that the seeks move is nobody's: the reads and writes name their positions.
  const off_t hole = lseek(fd, data, SEEK_HOLE);
  if (hole < 0) return false;
  *start = data;
  *end = hole;
  return true;
}

off_t platform_file_size(int fd) {
  struct stat st;
  if (seam_call(FileCall::size, fd, 0, 0, [&](size_t) { return fstat(fd, &st); }) != 0) return -1;
  if (S_ISREG(st.st_mode)) return st.st_size;
  // A block device has no size of its own in its status; its end is where a seek to it lands.
  return lseek(fd, 0, SEEK_END);
}

bool platform_reaches(int fd, off_t end) {
  // A seek past the largest size the file system gives a file, or past a device's end, fails, as
  // a write there does; the reads and writes name their positions, so the offset it moves is
  // nobody's.
  return lseek(fd, end, SEEK_SET) == end;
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

bool platform_same_name(const char* name, size_t length, const char* other) {
  return strlen(other) == length && memcmp(name, other, length) == 0;
}

void platform_keep_targets(bool) {
  // Opening a file again costs little here, and its name may have been given to another since.
}

namespace {

// What a failed open of a file beside the target returns for errno.
int failed_open() {
  return errno == EMFILE ? kNoDescriptorLeft : -1;
}

// Why the status of an opened file keeps it from being one the program made for its user.
Stranger stranger_of(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return Stranger::not_regular;
  if (st.st_nlink != 1) return Stranger::linked;
  if (st.st_uid != geteuid()) return Stranger::other_owner;
  return Stranger::none;
}

}  // namespace

int platform_open_own_file(const char* name, Stranger* stranger) {
  *stranger = Stranger::none;
  // Opened without waiting, in case the name is a FIFO, and then checked on the descriptor, so
  // that the file checked is the file read.
  const int fd = open(name, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return kNoSuchFile;
    struct stat st;
    if (errno == ELOOP && lstat(name, &st) == 0 && S_ISLNK(st.st_mode)) {
      *stranger = Stranger::symbolic_link;
      return -1;
    }
    return failed_open();
  }
  struct stat st;
  if (fstat(fd, &st) != 0) return refuse_descriptor(fd, errno);
  *stranger = stranger_of(st);
  if (*stranger == Stranger::not_regular) return refuse_descriptor(fd, type_error(st));
  if (*stranger != Stranger::none) return refuse_descriptor(fd, EPERM);
  if (fcntl(fd, F_SETFL, 0) != 0) return refuse_descriptor(fd, errno);
  return fd;
}

int platform_create_own_file(const char* name) {
  const int fd = retry_interrupted([&] {
    return open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
  });
  if (fd < 0) return errno == EEXIST ? kFileExists : failed_open();
  return fd;
}

void platform_share_like(int fd, int like_fd) {
  struct stat like;
  if (fstat(like_fd, &like) != 0) return;
  // The umask can only be read by setting it; the program runs on one thread.
  const mode_t umask_bits = umask(0);
  umask(umask_bits);
  // No one but its owner may write it, whatever the target allows: a line another wrote into it
  // would run as its owner's.
  mode_t mode = like.st_mode & (S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH);
  mode &= ~umask_bits;
  // In a folder whose group its files take, or made by a user of another group, the file's own
  // group may be one that may not read the target.
  if (fchown(fd, static_cast<uid_t>(-1), like.st_gid) != 0) mode &= S_IRUSR | S_IWUSR;
  (void)fchmod(fd, mode);
}

bool platform_sync_data(int fd) {
  const int result = seam_call(FileCall::sync, fd, 0, 0, [&](size_t) {
    return retry_interrupted([&] { return fdatasync(fd); });
  });
  return result == 0 || errno == EINVAL;
}

bool platform_rename(const char* from, const char* to) {
  return seam_call(FileCall::rename, -1, 0, 0, [&](size_t) { return rename(from, to); }) == 0;
}

bool platform_remove(const char* name) {
  return unlink(name) == 0 || errno == ENOENT;
}

size_t platform_folder_length(const char* name) {
  const char* slash = strrchr(name, '/');
  return slash == nullptr ? 0 : static_cast<size_t>(slash - name) + 1;
}

int platform_open_folder(const char* name) {
  // The folder is the part of the name before its last slash: "." without one, "/" for a name
  // directly under the root.
  char folder[PATH_MAX];
  const size_t part = platform_folder_length(name);
  if (part == 0) {
    strcpy(folder, ".");
  } else {
    const size_t length = part == 1 ? 1 : part - 1;
    if (length >= sizeof folder) {
      errno = ENAMETOOLONG;
      return -1;
    }
    memcpy(folder, name, length);
    folder[length] = '\0';
  }
  const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failed_open();
  return fd;
}

bool platform_binary_output() {
  return isatty(STDOUT_FILENO) != 1;
}

int platform_open_command_file(const char* name) {
  const int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  int error = 0;
  if (is_standard(fd)) {
    error = EBADF;
  } else if (fstat(fd, &st) != 0) {
    error = errno;
  } else if (S_ISDIR(st.st_mode)) {
    error = EISDIR;
  }
  if (error == 0) return fd;
  close(fd);
  errno = error;
  return -1;
}

ssize_t platform_read_stream(int fd, uint8_t* bytes, size_t length) {
  // The stop signals restart the file calls they interrupt, so a read that waits for a pipe or a
  // terminal would outlast them. The wait is ppoll's instead, which a signal always cuts short;
  // every signal is held off from the look at the flag until the wait begins, so that none comes
  // in between unseen.
  sigset_t all, before;
  sigfillset(&all);
  for (;;) {
    pthread_sigmask(SIG_BLOCK, &all, &before);
    const bool stopped = platform_stop_signal() != 0;
    struct pollfd wait = {fd, POLLIN, 0};
    const int ready = stopped ? -1 : ppoll(&wait, 1, nullptr, &before);
    const int reason = errno;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (stopped) {
      errno = EINTR;
      return -1;
    }
    if (ready < 0 && reason == EINTR) continue;
    if (ready < 0) {
      errno = reason;
      return -1;
    }
    const ssize_t n = read(fd, bytes, length);
    if (n >= 0 || errno != EINTR) return n;
  }
}

bool platform_owns_file(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && st.st_uid == geteuid();
}

int platform_open_unnamed_file(char* folder, size_t size) {
  const char* tmpdir = getenv("TMPDIR");
  if (tmpdir == nullptr || tmpdir[0] == '\0') tmpdir = "/tmp";
  snprintf(folder, size, "%s", tmpdir);
  // Without O_TMPFILE on the file system, a file of a unique name is made and its name removed
  // at once.
  int fd = open(tmpdir, O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR)) return fd;
  char name[PATH_MAX];
  if (snprintf(name, sizeof name, "%s/tavlek-XXXXXX", tmpdir) >= static_cast<int>(sizeof name)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  fd = mkostemp(name, O_CLOEXEC);
  if (fd >= 0) unlink(name);
  return fd;
}

#ifdef TAVLEK_FAULT_SEAM
uint64_t platform_file_number(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? st.st_ino : 0;
}

bool platform_cut_in_half(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  // Through a descriptor of its own that may write, as a dry run's target is open only for
  // reading; flock's locks belong to the other's open file, which closing this one leaves alone.
  char path[32];
  snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  const int writable = open(path, O_WRONLY | O_CLOEXEC);
  if (writable < 0) return false;
  const bool cut = ftruncate(writable, st.st_size / 2) == 0;
  close(writable);
  return cut;
}
#endif
