// Fuzz target: a silent patch run of an arbitrary command on an arbitrary small file. The input's
// first line is the command, the rest the file.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "command/command.h"
#include "common/state.h"
#include "patch/engine.h"
#include "patch/patch.h"
#include "platform/platform.h"
#include "test/program_end.h"

namespace {

// Writes past this size fail, so that a far offset tries the failed write instead of filling
// the disk; it leaves room for a run that grows a small file by every one of its patches.
constexpr rlim_t kFileSizeLimit = 1 << 20;
// At most this many patches a run, as a run that grows the file by each patch it makes takes a
// write and a read per patch; the countdown that ends a longer run is tested end to end.
constexpr int16_t kMostPatches = 4096;

char path[] = "/dev/shm/tavlek-fuzz-XXXXXX";

void check(bool holds) {
  if (!holds) abort();
}

void write_target_file(const uint8_t* bytes, size_t size) {
  int fd = open(path, O_WRONLY | O_TRUNC);
  check(fd >= 0 && write(fd, bytes, size) == static_cast<ssize_t>(size));
  close(fd);
}

off_t file_size() {
  struct stat st;
  check(stat(path, &st) == 0);
  return st.st_size;
}

// Whether the target file holds exactly the bytes from begin up to end.
bool file_holds(const uint8_t* begin, const uint8_t* end) {
  const size_t size = static_cast<size_t>(end - begin);
  if (file_size() != static_cast<off_t>(size)) return false;
  static uint8_t bytes[1 << 20];
  int fd = open(path, O_RDONLY);
  check(fd >= 0 && size <= sizeof bytes);
  const bool same =
      read(fd, bytes, size) == static_cast<ssize_t>(size) && memcmp(bytes, begin, size) == 0;
  close(fd);
  return same;
}

// Whether the job's new text writes no byte: it is empty or keeps every byte.
bool writes_nothing() {
  for (int i = 0; i < job.new_length; ++i) {
    if (job.new_mask == nullptr || job.new_mask[i] == 0) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const rlimit limit = {kFileSizeLimit, kFileSizeLimit};
  check(setrlimit(RLIMIT_FSIZE, &limit) == 0);
  int fd = mkstemp(path);
  check(fd >= 0);
  close(fd);
  atexit([] { unlink(path); });
  // The report line of every run goes nowhere.
  check(freopen("/dev/null", "w", stdout) != nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // As in the program, a write past the size limit fails instead of raising SIGXFSZ; libFuzzer
  // sets its own handler for that signal after the initialisation, so this is done here.
  platform_init();
  const auto* newline = static_cast<const uint8_t*>(memchr(data, '\n', size));
  size_t command_length = newline != nullptr ? static_cast<size_t>(newline - data) : size;
  const uint8_t* content = newline != nullptr ? newline + 1 : data + size;
  write_target_file(content, static_cast<size_t>(data + size - content));
  // A leading "s" makes the run silent whatever the rest of the conditions say.
  if (command_length > sizeof command_text - 2) command_length = sizeof command_text - 2;
  command_text[0] = 's';
  memcpy(command_text + 1, data, command_length);
  command_text[command_length + 1] = '\0';

  check(open_target(path));
  try {
    parse_command(command_text);
    check(!settings.confirming);
    if (job.max_patches < 0 || job.max_patches > kMostPatches) job.max_patches = kMostPatches;
    run_job();
    close_target(job.patches_made);
  } catch (const ProgramEnd& end) {
    check(ended_with(end, ExitCode::syntax_error) || ended_with(end, ExitCode::write_failed) ||
          ended_with(end, ExitCode::hit_count_mismatch));
    platform_close(target.fd);
    target.fd = -1;
    // A wrong number of hits is found before anything is written.
    if (ended_with(end, ExitCode::hit_count_mismatch)) check(file_holds(content, data + size));
    return 0;
  }
  check(job.patches_made >= 0 && job.patches_made <= kMostPatches);
  check(file_size() <= static_cast<off_t>(kFileSizeLimit));
  // A listing writes nothing, and neither does a new text that is empty or keeps every byte,
  // however many hits it visits.
  if (settings.listing || writes_nothing()) check(file_holds(content, data + size));
  return 0;
}
