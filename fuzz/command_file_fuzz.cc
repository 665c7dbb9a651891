// Fuzz target: the command-file reader on arbitrary command files, each entry then parsed, fix
// entries among them; and a command file whose entries name only the target files a and b run
// whole in a folder of its own, by the main thread alone and with workers, which in this build,
// with small buffers and the failure seam, search both files and apply consecutive silent
// entries on one as a group; b lies between holes. A run that a syntax error, a guard or a fix
// entry checked first ends has written nothing at all, one without fix entries that ends normally
// leaves the files as the reference model of a command file does, and both settings leave the
// same files.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "command/command.h"
#include "command/command_file.h"
#include "command/identity.h"
#include "fuzz/fuzz_support.h"
#include "modes/context.h"
#include "test/program_end.h"
#include "test/reference_model.h"

namespace {

constexpr int kMostEntries = 256;    // bounds the reading of a file of many tiny entries
constexpr int kMostRunEntries = 16;  // entries of a command file that is run
constexpr int64_t kMostOffset = 64;  // the widest offset of an entry that is run, so that no run
                                     // grows a file by more than a little per patch
// The longest new text of an entry that is run: a text that makes its own search text again
// after the resume point is patched at most 65,535 times, which stays quick at this length.
constexpr int kMostNewLength = 32;
constexpr rlim_t kMostFileSize = 1 << 20;   // a run that grows a file beyond this fails its write
const char* const kTargets[] = {"a", "b"};  // the only names an entry that is run may give
// The targets' contents: long enough for the workers, and for b holes of 4 KiB around its data.
const std::string kContents[] = {
    [] {
      std::string text;
      for (int i = 0; i < 20; ++i) text += "abab\nbaba";
      return text;
    }(),
    std::string(4096, '\0') + "aaaa" + std::string(4092 + 4096, '\0') + "baab"};
const char* const kOtherFiles[] = {"a.undo", "a.undo.new", "a.undo.tmp",
                                   "b.undo", "b.undo.new", "b.undo.tmp"};

Run run;  // the buffers an entry is read into, what parsing it fills, and the run

// The folder the runs work in; global, as libFuzzer's entry points share it.
const char* folder;

// What reading a command file found: whether every entry can be run here, whether one asks at
// each hit, the fix entries, which the model does not know, and the model's entries.
struct Reading {
  bool runnable;
  bool confirming;
  int fixes;
  std::vector<ModelEntry> entries;
};

// The index of a name among the targets, or -1.
int target_index(const char* name) {
  for (int i = 0; i < 2; ++i) {
    if (strcmp(name, kTargets[i]) == 0) return i;
  }
  return -1;
}

// Reads one entry, the first as the run reads it, past a byte-order mark, and notes what the
// run needs to know of it; false when the file holds no more or it ended the program.
bool read_entry(CommandReader& reader, bool first, Reading* reading) {
  try {
    const int got = first ? read_first_command(reader, run.target_name, run.command_text)
                          : read_command(reader, run.target_name, run.command_text);
    if (got != 0) return false;
  } catch (const ProgramEnd& end) {
    check(ended_with(end, ExitCode::syntax_error));
    return false;
  }
  check(run.target_name[0] != '\0');
  // An identity line is the rest of its line; the reference model knows none, so a file with
  // one is not run against it.
  if (is_identity(run.command_text)) {
    check(strchr(run.command_text, '\n') == nullptr);
    try {
      (void)parse_identity(run.command_text);
    } catch (const ProgramEnd& end) {
      check(ended_with(end, ExitCode::syntax_error));
    }
    reading->runnable = false;
    return true;
  }
  // A fix entry is its words; the model knows no sums, so a file with one is run, but its end
  // is not compared with the model's.
  const int target = target_index(run.target_name);
  const int run_entries = static_cast<int>(reading->entries.size()) + reading->fixes;
  if (is_fix_text(run.command_text)) {
    FixEntry fix;
    try {
      parse_fix(run.command_text, fix);
    } catch (const ProgramEnd& end) {
      check(ended_with(end, ExitCode::syntax_error));
    }
    ++reading->fixes;
    reading->runnable = reading->runnable && target >= 0 && run_entries < kMostRunEntries;
    return true;
  }
  // Any other entry has a command of the form conditions?search?new?.
  const size_t length = strlen(run.command_text);
  check(length >= 3 && run.command_text[length - 1] == '?');
  try {
    parse_command(run.command_text, run.job, run.settings, run.masks);
  } catch (const ProgramEnd& end) {
    check(ended_with(end, ExitCode::syntax_error));
    reading->runnable = reading->runnable && target >= 0;
    return true;
  }
  const int64_t offset = run.job.offset + run.job.search_length;
  reading->runnable = reading->runnable && target >= 0 && offset >= -kMostOffset &&
                      offset <= kMostOffset && run.job.new_length <= kMostNewLength &&
                      run_entries < kMostRunEntries;
  reading->confirming = reading->confirming || run.settings.confirming;
  reading->entries.push_back({target, parsed_job(run.job, run.settings)});
  return true;
}

// A modification time that no run gives a file by writing it.
constexpr struct timespec kOldStamp = {1000000000, 0};

// The target files as they were, with the old stamp, and no other file of a run.
void lay_out_targets() {
  for (int i = 0; i < 2; ++i) {
    constexpr size_t kBlock = 4096;
    const std::string& content = kContents[i];
    const int fd = open(kTargets[i], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    check(fd >= 0);
    // A block of zeros is left a hole.
    for (size_t at = 0; at < content.size(); at += kBlock) {
      const std::string block = content.substr(at, kBlock);
      if (block.find_first_not_of('\0') == std::string::npos) continue;
      check(pwrite(fd, block.data(), block.size(), static_cast<off_t>(at)) ==
            static_cast<ssize_t>(block.size()));
    }
    check(ftruncate(fd, static_cast<off_t>(content.size())) == 0);
    close(fd);
    const struct timespec times[2] = {kOldStamp, kOldStamp};
    check(utimensat(AT_FDCWD, kTargets[i], times, 0) == 0);
  }
  for (const char* name : kOtherFiles) unlink(name);
}

// Whether the targets hold what they did, with the old stamp, and no undo file was made.
bool nothing_written() {
  for (int i = 0; i < 2; ++i) {
    struct stat st;
    if (read_file(kTargets[i]) != kContents[i] || stat(kTargets[i], &st) != 0 ||
        st.st_mtim.tv_sec != kOldStamp.tv_sec || st.st_mtim.tv_nsec != kOldStamp.tv_nsec) {
      return false;
    }
  }
  for (const char* name : kOtherFiles) {
    if (access(name, F_OK) == 0) return false;
  }
  return true;
}

// Runs the command file whole, in the folder, with at most threads threads, and checks what it
// left.
void run_in_folder(const uint8_t* data, size_t size, const Reading& reading, int threads) {
  write_file("list", data, size);
  lay_out_targets();
  run.scan.threads = threads;
  // A write past the size limit fails, as the program's own set-up has it; libFuzzer would take
  // the signal for a failure of its own.
  signal(SIGXFSZ, SIG_IGN);
  const std::optional<ProgramEnd> end = caught_end([] { (void)run_command_file(run, "list"); });
  if (end && ended_with(*end, ExitCode::syntax_error)) {
    check(nothing_written());
  } else if (end && ended_with(*end, ExitCode::hit_count_mismatch)) {
    // Only a guard or a fix entry behind an entry that asks is left to the run, after what came
    // before it.
    if (!reading.confirming) check(nothing_written());
  } else if (!end && !reading.confirming && reading.fixes == 0) {
    const std::vector<std::string> before = {kContents[0], kContents[1]};
    const ModelFileOutcome expected = reference_command_file(before, reading.entries, false);
    check(expected.failed_entry < 0);
    check(read_file(kTargets[0]) == expected.files[0]);
    check(read_file(kTargets[1]) == expected.files[1]);
  }
}

// Runs the command file whole in the folder, and checks what it left; then goes back to the
// folder it was called in, where libFuzzer keeps its corpus.
void run_whole(const uint8_t* data, size_t size, const Reading& reading) {
  const int called_in = enter_folder(folder);
  std::string left[2][2];
  for (int threads : {1, 4}) {
    run_in_folder(data, size, reading, threads);
    for (int i = 0; i < 2; ++i) left[threads == 4][i] = read_file(kTargets[i]);
  }
  check(left[0][0] == left[1][0] && left[0][1] == left[1][1]);
  leave_folder(called_in);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The runs work in a folder of their own, on tmpfs where one is; the report lines go nowhere
  // and an entry that asks reads the end of its input, which answers Q.
  folder = make_fuzz_folder();
  check(freopen("/dev/null", "w", stdout) != nullptr);
  check(freopen("/dev/null", "r", stdin) != nullptr);
  const struct rlimit limit = {kMostFileSize, kMostFileSize};
  check(setrlimit(RLIMIT_FSIZE, &limit) == 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The input is read as a command file whose copy memory holds whole.
  CommandCopy copy = {-1, static_cast<int64_t>(size), const_cast<uint8_t*>(data),
                      0,  static_cast<int64_t>(size), nullptr};
  CommandReader reader = {&copy, 0, nullptr, 1, nullptr};
  Reading reading = {true, false, 0, {}};
  int entries = 0;
  while (entries < kMostEntries && read_entry(reader, entries == 0, &reading)) ++entries;
  if (entries < kMostEntries && reading.runnable) run_whole(data, size, reading);
  return 0;
}
