// Faults, end to end: failing writes, a target cut short or a run stopped midway by a signal,
// two runs on one file, closed or failing standard descriptors, a stamp that cannot be put back,
// undo files that cannot be written, targets that are no files, and fields too long for their
// buffers.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "test/support.h"

namespace {

using namespace std::string_literals;

off_t size_of(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// A failed write's message with its reason: a full device, an I/O error, a file-size limit.
const std::string kCannotWriteFull =
    "TAVLEK error: cannot write file $F: No space left on device.\n";
const std::string kCannotWriteIo = "TAVLEK error: cannot write file $F: Input/output error.\n";
const std::string kCannotWriteBig = "TAVLEK error: cannot write file $F: File too large.\n";

// Runs under a file-size limit whose writes fail part of the way, and what the target holds after.
const ToolRow kFailedWrites[] = {
    // The first patch grows the file to 64 bytes; the second would end at 94, and its first two
    // bytes fit under the limit: they must not stay behind.
    {.name = "earlier patches stay and the failed one leaves no trace",
     .before = std::string(10, '.') + "hit" + std::string(27, '.') + "hit" + std::string(7, '.'),
     .args = {"$F", "+50s?hit?ABCD?"},
     .after = std::string(10, '.') + "hit" + std::string(27, '.') + "hit" + std::string(7, '.') +
              std::string(10, '\0') + "ABCD",
     .err = kCannotWriteBig,
     .status = 250,
     .limit = 92},
    // A file already larger than the limit: the write over bytes 98 to 101 changes 98 and 99,
    // then fails; the old bytes go back and the file keeps its size.
    {.name = "a patch over bytes beyond the limit is taken back",
     .before = std::string(98, '.') + "XXXX" + std::string(98, '.'),
     .args = {"$F", "s?XXXX?ABCD?"},
     .after = std::string(98, '.') + "XXXX" + std::string(98, '.'),
     .err = kCannotWriteBig,
     .status = 250,
     .limit = 100},
    // Silent patches wait in the buffer and are written back together. Here the second one spans
    // the limit at 98: the write-back stops there, and the file must hold the first patch whole
    // and nothing of the second, just as if each patch had been written on its own.
    {.name = "a write-back that stops halfway takes back only the patch it tore",
     .before = std::string(90, '.') + "X..X..X..X" + std::string(100, '.'),
     .args = {"$F", "s?X?ABCD?"},
     .after = std::string(90, '.') + "ABCD..X..X" + std::string(100, '.'),
     .err = kCannotWriteBig,
     .status = 250,
     .limit = 98},
    // The write that would extend the file past the limit fails, and its patch is not counted.
    {.name = "a failed write is reported and not counted",
     .before = "abc",
     .args = {"$F", "+200s??Z?"},
     .after = "abc",
     .err = kCannotWriteBig,
     .status = 250,
     .limit = 100},
    // Both patches wait in the buffer, and the limit ends the run before the search reads on;
    // writing them back fails at the file-size limit, before position 200, after the patch at 10
    // went in.
    {.name = "a failed write-back ends the run before its report line",
     .before = std::string(10, 'x') + "a" + std::string(189, 'x') + "a" + std::string(99, 'x'),
     .args = {"$F", "*2s?a?b?"},
     .after = std::string(10, 'x') + "b" + std::string(189, 'x') + "a" + std::string(99, 'x'),
     .err = kCannotWriteBig,
     .status = 250,
     .limit = 100},
    // A write that fails after the answer: the answer stays on the question's line, which is ended
    // before the message, and nothing of the dialog follows the message.
    {.name = "a failed confirmed write ends the question line before its message",
     .before = "abc",
     .args = {"$F", "+100?a?Z?"},
     .after = "abc",
     .out = "Search:\t000000  61 ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ a∙∙∙∙∙∙∙∙∙∙∙∙∙∙∙\n"
            "Old:\n"
            "New:\t000060  ∙∙ ∙∙ ∙∙ ∙∙ 5a ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙∙∙Z∙∙∙∙∙∙∙∙∙∙∙\n"
            "Change [Y/N/Q]? Y\n",
     .err = kCannotWriteBig,
     .status = 250,
     .input = "y",
     .limit = 10},
    // The buffer holds the first MiB; the patch at 2 bytes before its end runs past it and is
    // written in one write, after the one waiting at 10. One byte of it fits under the limit,
    // and must not stay behind, nor may the two inside the buffer be written later.
    {.name = "a patch across the buffer's end is written whole or not at all",
     .before = std::string(10, '.') + "X" + std::string((1 << 20) - 13, '.') + "X" +
               std::string(101, '.'),
     .args = {"$F", "s?X?abcd?"},
     .after = std::string(10, '.') + "abcd" + std::string((1 << 20) - 16, '.') + "X" +
              std::string(101, '.'),
     .err = kCannotWriteBig,
     .status = 250,
     .limit = (1 << 20) + 1},
    // The end of the patch would pass the largest position a file can have.
    {.name = "a patch past the largest file position",
     .before = "abc",
     .args = {"$F", "+0x7fffffffffffffffs??X?"},
     .after = "abc",
     .err = kCannotWriteBig,
     .status = 250},
    // The dialog shows the hit, but asks nothing of a patch that no answer can make.
    {.name = "a confirmed patch past the largest file position",
     .before = "abc",
     .args = {"$F", "+0x7fffffffffffffff??XY?"},
     .after = "abc",
     .out = "Search:\n",
     .err = kCannotWriteBig,
     .status = 250,
     .input = "y"},
    // The first entry is done and reported; the second fails, and the third is not run.
    {.name = "a command-file run stops at the failed entry",
     .before = "aaaa",
     .args = {"@$F.list"},
     .after = "xxxx",
     .out = report(4),
     .err = kCannotWriteBig,
     .status = 250,
     .limit = 100,
     .list = "$F s?a?x?\n$F +200s?x?y?\n$F s?x?z?\n"},
};

TEST(FailedWrite, Rows) {
  for (const ToolRow& row : kFailedWrites) expect_run(row);
}

// A file holding "HIT!" at every multiple of a spacing, a hit count of them, with a hole or
// zeros between. By default a sparse file of about 2 GiB holding a hit every little more than
// one buffer fill, so that a run over it takes many fills and a test can act while it runs.
// Written whole, its zeros too, it lies in the page cache, where workers search it.
struct LargeTarget {
  static constexpr int kHits = 2048;
  static constexpr off_t kSpacing = (1 << 20) + 7;
  static constexpr off_t kSize = kHits * kSpacing;

  explicit LargeTarget(const TempDir& dir, int hit_count = kHits, off_t hit_spacing = kSpacing,
                       bool written_whole = false)
      : path(dir.path() + "/large"), hits(hit_count), spacing(hit_spacing) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    EXPECT_EQ(ftruncate(fd, hits * spacing), 0);
    const std::string zeros(1 << 20, '\0');
    for (off_t at = 0; written_whole && at < hits * spacing; at += 1 << 20) {
      const size_t length = static_cast<size_t>(std::min<off_t>(1 << 20, hits * spacing - at));
      EXPECT_EQ(pwrite(fd, zeros.data(), length, at), static_cast<ssize_t>(length));
    }
    for (int i = 0; i < hits; ++i) EXPECT_EQ(pwrite(fd, "HIT!", 4, i * spacing), 4);
    close(fd);
    set_old_stamp(path);
  }

  // The hit's four bytes as the file holds them now, or "" when the file ends before them.
  std::string slot(int i) const {
    char bytes[4];
    int fd = open(path.c_str(), O_RDONLY);
    ssize_t n = pread(fd, bytes, sizeof bytes, i * spacing);
    close(fd);
    return n == 4 ? std::string(bytes, 4) : "";
  }

  // The number of leading hits that are patched, after checking that every hit before them
  // reads "done" and every hit after them that the file still holds reads "HIT!" unchanged.
  int patched_prefix() const {
    const int fd = open(path.c_str(), O_RDONLY);
    auto slot_at = [&](int i) {
      char bytes[4];
      return pread(fd, bytes, sizeof bytes, i * spacing) == 4 ? std::string(bytes, 4) : "";
    };
    int patched = 0;
    while (patched < hits && slot_at(patched) == "done") ++patched;
    for (int i = patched; i < hits; ++i) {
      const std::string slot_now = slot_at(i);
      if (slot_now.empty()) break;
      EXPECT_EQ(slot_now, "HIT!") << "hit " << i;
    }
    close(fd);
    return patched;
  }

  // Waits until the run has patched the first hit; false when it ended first or took too long.
  bool wait_for_first_patch(pid_t pid) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (slot(0) != "done") {
      siginfo_t info = {};
      if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
          info.si_pid != 0) {
        return false;
      }
      if (std::chrono::steady_clock::now() > deadline) return false;
    }
    return true;
  }

  // Runs the program with the arguments and sends it the signal once it has patched the first
  // hit; returns how the run ended.
  ToolResult signal_midway(const std::vector<std::string>& arguments, int signal) const {
    Child child = start_tool(arguments);
    EXPECT_TRUE(wait_for_first_patch(child.pid));
    kill(child.pid, signal);
    return finish_tool(child);
  }

  std::string path;
  int hits;
  off_t spacing;
};

// Keeps the programs a test starts from writing a core file, as SIGQUIT's default does, while
// it lives.
class NoCoreFiles {
 public:
  NoCoreFiles() {
    getrlimit(RLIMIT_CORE, &old_);
    const struct rlimit none = {0, old_.rlim_max};
    setrlimit(RLIMIT_CORE, &none);
  }
  ~NoCoreFiles() {
    setrlimit(RLIMIT_CORE, &old_);
  }

 private:
  struct rlimit old_;
};

// Every signal whose default action ends the program, but for SIGKILL and those of the program's
// own faults, in the middle of a silent run: SIGTERM, SIGINT as Ctrl-C sends it, SIGHUP as a closed
// terminal sends it, SIGQUIT as Ctrl-\ sends it, SIGALRM as timeout -s ALRM sends it, and the
// rest. The patches made so far are in the file whole, with the stamp back; the program ends by
// the signal.
TEST(KilledRun, ASignalLeavesWholePatchesAndNoReport) {
  NoCoreFiles no_core_files;
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
                     SIGPROF, SIGXCPU, SIGIO, SIGPWR, SIGSTKFLT, SIGRTMIN, SIGRTMAX}) {
    SCOPED_TRACE(strsignal(signal));
    TempDir dir;
    LargeTarget large(dir);
    ToolResult result = large.signal_midway({large.path, "s?HIT!?done?"}, signal);
    EXPECT_EQ(result.status, 128 + signal);
    // No report line: it is printed only once every patch is in the file.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_LT(large.patched_prefix(), LargeTarget::kHits);
    EXPECT_EQ(size_of(large.path), LargeTarget::kSize);
    EXPECT_TRUE(has_old_stamp(large.path));
  }
}

// The report line of an entry that is done is not lost in a buffer when a later one is killed.
TEST(KilledRun, TheEntriesBeforeKeepTheirReports) {
  TempDir dir;
  LargeTarget large(dir);
  std::string small = dir.write("small", "aa");
  std::string list = dir.write("list", small + " s?a?b?\n" + large.path + " s?HIT!?done?\n");
  ToolResult result = large.signal_midway({"@" + list}, SIGTERM);
  EXPECT_EQ(result.status, 128 + SIGTERM);
  EXPECT_EQ(result.out, report(2, small));
  EXPECT_EQ(read_file(small), "bb");
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// A killed run with u leaves its journal, which takes back every patch the run wrote, and keeps
// a later command with u from replacing it.
TEST(KilledRun, ItsJournalTakesBackWhatItWrote) {
  TempDir dir;
  LargeTarget large(dir);
  ToolResult result = large.signal_midway({large.path, "us?HIT!?done?"}, SIGKILL);
  EXPECT_EQ(result.status, 128 + SIGKILL);
  const int patched = large.patched_prefix();
  EXPECT_GE(patched, 1);
  EXPECT_LT(patched, LargeTarget::kHits);
  EXPECT_FALSE(exists(large.path + ".undo"));
  // Until the run ends, only its owner may read the journal.
  struct stat st = {};
  ASSERT_EQ(stat((large.path + ".undo.new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ToolResult again = run_tool({large.path, "us?HIT!?done?"});
  EXPECT_EQ(again.status, 250);
  EXPECT_EQ(large.patched_prefix(), patched);
  ToolResult undone = run_tool({"@" + large.path + ".undo.new"});
  EXPECT_EQ(undone.err, "");
  EXPECT_EQ(large.patched_prefix(), 0);
  EXPECT_EQ(size_of(large.path), LargeTarget::kSize);
}

// SIGTERM stops a silent run with u: the undo file is complete before the target is flushed,
// no journal is left, and the undo file takes back every patch the run made, with the stamp.
TEST(KilledRun, AStopSignalCompletesTheUndoFile) {
  TempDir dir;
  LargeTarget large(dir);
  set_old_stamp(large.path);
  ToolResult result = large.signal_midway({large.path, "us?HIT!?done?"}, SIGTERM);
  EXPECT_EQ(result.status, 128 + SIGTERM);
  EXPECT_EQ(result.out, "");
  const int patched = large.patched_prefix();
  EXPECT_GE(patched, 1);
  EXPECT_LT(patched, LargeTarget::kHits);
  EXPECT_FALSE(exists(large.path + ".undo.new"));
  EXPECT_FALSE(exists(large.path + ".undo.tmp"));
  ToolResult undone = run_tool({"@" + large.path + ".undo"});
  EXPECT_EQ(undone.err, "");
  EXPECT_EQ(undone.status, patched % 256);
  EXPECT_EQ(large.patched_prefix(), 0);
  EXPECT_EQ(size_of(large.path), LargeTarget::kSize);
  EXPECT_TRUE(has_old_stamp(large.path));
}

// A file of blocks of eight bytes, each starting with an "a", so that s?a?b? makes one patch per
// block and one undo entry per patch, none joined to the next.
std::string spaced_hits(int blocks) {
  std::string content;
  for (int i = 0; i < blocks; ++i) content += "a.......";
  return content;
}

// After a run stopped by its undo file, the target holds a first part of the patches and its
// journal takes them back.
void expect_journal_takes_back(const std::string& path, const std::string& before) {
  const std::string after = read_file(path);
  ASSERT_EQ(after.size(), before.size());
  size_t patched = 0;
  while (patched < after.size() && after[patched] == 'b') patched += 8;
  EXPECT_GT(patched, 0u);
  EXPECT_LT(patched, after.size());
  EXPECT_EQ(after.substr(patched), before.substr(patched));
  EXPECT_FALSE(exists(path + ".undo.tmp"));
  ToolResult undone = run_tool({"@" + path + ".undo.new"});
  EXPECT_EQ(undone.err, "");
  EXPECT_EQ(read_file(path), before);
}

// The old entries do not fit beside the new ones: the old undo file stays as it was, and the
// journal holds the command's records.
TEST(UndoFileFails, OldEntriesThatDoNotFitLeaveTheOldUndoFile) {
  TempDir dir;
  const std::string path = dir.write("t", "abc");
  std::string old = "; undo of a command on t, which was 3 bytes long before it\n";
  while (old.size() < 40000) old += "t =1a+0x2s?\\h63?\\h63?\n";
  write_file(path + ".undo", old);
  ToolResult result = run_under("/usr/bin/prlimit", {"--fsize=30000"}, {path, "us?b?x?"});
  EXPECT_EQ(result.status, 250);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, with_path(kCannotWriteBig, path + ".undo.tmp"));
  EXPECT_EQ(read_file(path), "axc");
  EXPECT_EQ(read_file(path + ".undo"), old);
  EXPECT_FALSE(exists(path + ".undo.tmp"));
  ToolResult undone = run_tool({"@" + path + ".undo.new"});
  EXPECT_EQ(undone.status, 1);
  EXPECT_EQ(read_file(path), "abc");
}

// A tmpfs of 64 KiB mounted on a folder, as a small device that fills up; root only.
class SmallDevice {
 public:
  explicit SmallDevice(const std::string& folder) : folder_(folder) {
    mounted_ = mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") == 0;
  }
  ~SmallDevice() {
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
  }
  bool mounted() const {
    return mounted_;
  }
  // Fills what is left of the device with a file.
  void fill() const {
    int fd = open((folder_ + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
    static const char block[4096] = {};
    while (write(fd, block, sizeof block) > 0) {
    }
    close(fd);
  }

 private:
  std::string folder_;
  bool mounted_;
};

TEST(UndoFileFails, AFullDeviceRefusesTheCommandBeforeAnyWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  TempDir dir;
  SmallDevice device(dir.path());
  ASSERT_TRUE(device.mounted());
  const std::string before = spaced_hits(2048);
  const std::string path = dir.write("t", before);
  device.fill();
  ToolResult result = run_tool({path, "us?a?b?"});
  EXPECT_EQ(result.status, 250);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, with_path(kCannotWriteFull, path + ".undo.new"));
  EXPECT_EQ(read_file(path), before);
  for (const char* suffix : {".undo", ".undo.new", ".undo.tmp"}) {
    EXPECT_FALSE(exists(path + suffix)) << suffix;
  }
}

// A run whose journal stops growing, under a file-size limit that the target, which does not
// grow, stays under, or on a small device that fills up: the run stops at the records that
// failed, without their patches. The program of the test build writes back every three patches,
// each time after their records, so that the records of a first part of them reach the journal.
TEST(UndoFileFails, ARecordThatCannotBeWrittenStopsTheRun) {
  for (bool small_device : {false, true}) {
    SCOPED_TRACE(small_device ? "a full device" : "a file-size limit");
    if (small_device && geteuid() != 0) {
      fprintf(stderr, "skipped the full device: mounting a tmpfs needs root\n");
      continue;
    }
    TempDir dir;
    std::optional<SmallDevice> device;
    if (small_device) {
      ASSERT_TRUE(device.emplace(dir.path()).mounted());
    }
    // Records reach the journal at each write-back, entries of the undo file only once its
    // text fills: the journal fills the device, or passes the limit, first.
    const std::string before = spaced_hits(4096);
    const std::string path = dir.write("t", before);
    ToolResult result = small_device
                            ? run_tool({path, "us?a?b?"}, "", TAVLEK_SEAM_BINARY)
                            : run_tool({"--fsize=40000", TAVLEK_SEAM_BINARY, path, "us?a?b?"}, "",
                                       "/usr/bin/prlimit");
    EXPECT_EQ(result.status, 250);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              with_path(small_device ? kCannotWriteFull : kCannotWriteBig, path + ".undo.new"));
    EXPECT_FALSE(exists(path + ".undo"));
    expect_journal_takes_back(path, before);
  }
}

// Thirty signals at random moments of a silent run of 50,000 patches. Each run ends with the file
// holding exactly its first k patches, each whole, with the stamp back; only a run that ended by
// itself prints its report line.
TEST(KilledRun, ThirtySignalsAtRandomMomentsLeaveTheFirstPatchesWhole) {
  constexpr int kPatches = 50000;
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  std::mt19937 random(20261222);
  TempDir dir;
  // The longest wait before the signal: a whole run at first, shorter after each run that ended
  // before its signal came, so that most signals land inside a run.
  auto longest = std::chrono::microseconds(0);
  {
    LargeTarget timed(dir, kPatches, 64);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(run_tool({timed.path, "s?HIT!?done?"}).status, kPatches % 256);
    longest = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
  }
  LargeTarget target(dir, kPatches, 64);
  const std::string fresh = read_file(target.path);
  int stopped_midway = 0;
  std::string seen;
  for (int round = 0; round < 30; ++round) {
    const int signal = signals[round % 3];
    SCOPED_TRACE("round " + std::to_string(round) + ", signal " + std::to_string(signal));
    write_file(target.path, fresh);
    set_old_stamp(target.path);
    const auto wait = std::chrono::microseconds(random() % (longest.count() + 1));
    Child child = start_tool({target.path, "s?HIT!?done?"});
    std::this_thread::sleep_for(wait);
    kill(child.pid, signal);
    ToolResult result = finish_tool(child);
    const int patched = target.patched_prefix();
    EXPECT_TRUE(has_old_stamp(target.path));
    EXPECT_EQ(result.err, "");
    if (result.status == 128 + signal) {
      // A signal after the report line ends a run that is complete.
      if (!result.out.empty()) {
        EXPECT_EQ(patched, kPatches);
      }
      if (patched > 0 && patched < kPatches) ++stopped_midway;
    } else {
      EXPECT_EQ(result.status, kPatches % 256);
      EXPECT_EQ(patched, kPatches);
      longest = longest * 3 / 4;
    }
    if (result.status != 128 + signal || !result.out.empty()) {
      EXPECT_EQ(result.out, report(kPatches, target.path));
    }
    seen += ' ';
    seen += std::to_string(patched);
  }
  std::printf("patches in the file after each signal:%s\n", seen.c_str());
  EXPECT_GT(stopped_midway, 0);
}

// Two runs at once on one file, patching different bytes: one waits for the other's lock, and
// every patch of both stays.
TEST(ConcurrentRuns, KeepEveryPatchOfBoth) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir dir;
    const std::string path = dir.write("t", repeat("ab", 40000));
    set_old_stamp(path);
    Child first = start_tool({path, "s?a?A?"});
    Child second = start_tool({path, "s?b?B?"});
    const ToolResult results[] = {finish_tool(first), finish_tool(second)};
    const std::string waiting =
        "TAVLEK error: waiting for another run to finish with " + path + ".\n";
    for (const ToolResult& result : results) {
      EXPECT_EQ(result.status, 40000 % 256);
      EXPECT_EQ(result.out, report(40000, path));
      EXPECT_TRUE(result.err.empty() || result.err == waiting) << result.err;
    }
    EXPECT_FALSE(!results[0].err.empty() && !results[1].err.empty()) << "both waited";
    EXPECT_TRUE(read_file(path) == repeat("AB", 40000));
    EXPECT_TRUE(has_old_stamp(path));
  }
}

// Reads from the descriptor until the text has come or ten seconds have passed; returns what came.
std::string read_until(int fd, const std::string& text) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (got.size() < text.size() && std::chrono::steady_clock::now() < deadline) {
    pollfd ready = {fd, POLLIN, 0};
    if (poll(&ready, 1, 100) != 1) continue;
    char buffer[256];
    const ssize_t n = read(fd, buffer, std::min(sizeof buffer, text.size() - got.size()));
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

TEST(ConcurrentRuns, ARunWaitsForAHeldLockAndSaysSoOnce) {
  TempDir dir;
  const std::string path = dir.write("t", "aaa");
  set_old_stamp(path);
  const int holder = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  Child child = start_tool({path, "s?a?b?"});
  const std::string waiting =
      "TAVLEK error: waiting for another run to finish with " + path + ".\n";
  EXPECT_EQ(read_until(child.err, waiting), waiting);
  // Nothing is written while the other holds the lock.
  EXPECT_EQ(read_file(path), "aaa");
  close(holder);
  ToolResult result = finish_tool(child);
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.out, report(3, path));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read_file(path), "bbb");
  EXPECT_TRUE(has_old_stamp(path));
}

// Runs the test build of the program, whose buffer fills read 4 KiB, with the signal raised at
// its count-th read: a signal at a chosen moment, without waiting for one. The search stays on the
// main thread, whose reads come one buffer fill after another.
ToolResult run_signalled(const std::vector<std::string>& arguments, long count, int signal) {
  const std::string arranged = std::to_string(count) + " " + std::to_string(signal);
  ScopedEnvironment environment("TAVLEK_TEST_SIGNAL", arranged.c_str());
  ScopedEnvironment one_thread("TAVLEK_THREADS", "1");
  return run_tool(arguments, "", TAVLEK_SEAM_BINARY);
}

// Ten buffer fills of the test build, each ending with the one "a" of the file's block.
std::string ten_fills() {
  return repeat(std::string(4095, '.') + "a", 10);
}

// The fills of ten_fills that a stopped "s?a?b?" patched, the first ones; every fill after them
// is as it was.
size_t patched_fills(const std::string& after) {
  EXPECT_EQ(after.size(), ten_fills().size());
  if (after.size() != ten_fills().size()) return 0;
  size_t patched = 0;
  while (patched < 10 && after[patched * 4096 + 4095] == 'b') ++patched;
  EXPECT_EQ(after.substr(patched * 4096), ten_fills().substr(patched * 4096));
  return patched;
}

// SIGTERM while the second entry counts its hits, an =N count that reads ten fills: the count is
// the dry pass's, before anything is written, so both files are untouched.
TEST(StopSignal, WhileAnEntryCountsItsHits) {
  TempDir dir;
  const std::string small = dir.write("small", "aa");
  const std::string counted = dir.write("counted", ten_fills());
  set_old_stamp(small);
  set_old_stamp(counted);
  const std::string list = dir.write("list", small + " s?a?b?\n" + counted + " =10s?a?b?\n");
  ToolResult result = run_signalled({"@" + list}, 8, SIGTERM);
  EXPECT_EQ(result.status, 128 + SIGTERM);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read_file(small), "aa");
  EXPECT_TRUE(has_old_stamp(small));
  EXPECT_EQ(read_file(counted), ten_fills());
  EXPECT_TRUE(has_old_stamp(counted));
  // Without the signal, the entry patches all ten.
  ToolResult unstopped = run_signalled({"@" + list}, 0, 0);
  EXPECT_EQ(unstopped.out, report(2, small) + report(10, counted));
}

// Ctrl-\ in the middle of a silent run with u: the first patches are whole, the stamp is back,
// the undo file is complete and takes them back, and no journal is left.
TEST(StopSignal, SigquitDuringASilentRunCompletesItsUndoFile) {
  NoCoreFiles no_core_files;
  TempDir dir;
  const std::string path = dir.write("t", ten_fills());
  set_old_stamp(path);
  ToolResult result = run_signalled({path, "us?a?b?"}, 5, SIGQUIT);
  EXPECT_EQ(result.status, 128 + SIGQUIT);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  const size_t patched = patched_fills(read_file(path));
  EXPECT_GT(patched, 0u);
  EXPECT_LT(patched, 10u);
  EXPECT_TRUE(has_old_stamp(path));
  EXPECT_FALSE(exists(path + ".undo.new"));
  EXPECT_FALSE(exists(path + ".undo.tmp"));
  ToolResult undone = run_tool({"@" + path + ".undo"});
  EXPECT_EQ(undone.err, "");
  EXPECT_EQ(read_file(path), ten_fills());
}

// SIGTERM while workers search, at reads of theirs and of the main thread: the patches made are
// whole and the first ones, the stamp is back, and the undo file is complete and takes them back.
TEST(StopSignal, WhileWorkersSearchTheFile) {
  for (long count : {3L, 40L, 300L}) {
    SCOPED_TRACE("signal at read " + std::to_string(count));
    TempDir dir;
    const std::string path = dir.write("t", ten_fills());
    set_old_stamp(path);
    const std::string arranged = std::to_string(count) + " " + std::to_string(SIGTERM);
    ScopedEnvironment environment("TAVLEK_TEST_SIGNAL", arranged.c_str());
    ScopedEnvironment workers("TAVLEK_THREADS", "4");
    ToolResult result = run_tool({path, "us?a?b?"}, "", TAVLEK_SEAM_BINARY);
    EXPECT_EQ(result.status, 128 + SIGTERM);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    const size_t patched = patched_fills(read_file(path));
    EXPECT_TRUE(has_old_stamp(path));
    EXPECT_FALSE(exists(path + ".undo.new"));
    if (patched > 0) {
      ToolResult undone = run_tool({"@" + path + ".undo"});
      EXPECT_EQ(undone.err, "");
    }
    EXPECT_EQ(read_file(path), ten_fills());
  }
}

// SIGTERM while the second entry waits for another's lock: the first entry's file keeps its
// patches and its report line, and the locked file is untouched.
TEST(StopSignal, WhileAnEntryWaitsForALock) {
  TempDir dir;
  const std::string small = dir.write("small", "aa");
  const std::string locked = dir.write("locked", "aaa");
  set_old_stamp(small);
  set_old_stamp(locked);
  const std::string list = dir.write("list", small + " s?a?b?\n" + locked + " s?a?b?\n");
  const int holder = open(locked.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  Child child = start_tool({"@" + list});
  const std::string waiting =
      "TAVLEK error: waiting for another run to finish with " + locked + ".\n";
  EXPECT_EQ(read_until(child.err, waiting), waiting);
  kill(child.pid, SIGTERM);
  ToolResult result = finish_tool(child);
  close(holder);
  EXPECT_EQ(result.status, 128 + SIGTERM);
  EXPECT_EQ(result.out, report(2, small));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read_file(small), "bb");
  EXPECT_TRUE(has_old_stamp(small));
  EXPECT_EQ(read_file(locked), "aaa");
  EXPECT_TRUE(has_old_stamp(locked));
}

// The list lines of a run of l?a?b? over a file of a's, from the first hit on.
std::string a_list_lines(const std::string& path, int count) {
  std::string lines;
  char hex[32];
  for (int i = 0; i < count; ++i) {
    snprintf(hex, sizeof hex, "0x%x", i);
    lines += path + ": hit at " + hex + ", patch at " + hex + ": 61 -> 62\n";
  }
  return lines;
}

// A listing stopped by SIGTERM while its output waits for the reader: what it printed ends with
// a whole line, and no report line follows.
TEST(StopSignal, AStoppedListingEndsWithAWholeLine) {
  TempDir dir;
  const std::string path = dir.write("t", std::string(60000, 'a'));
  Child child = start_tool({path, "l?a?b?"});
  const std::string first = a_list_lines(path, 1);
  EXPECT_EQ(read_until(child.out, first), first);
  kill(child.pid, SIGTERM);
  ToolResult result = finish_tool(child);
  EXPECT_EQ(result.status, 128 + SIGTERM);
  EXPECT_EQ(result.err, "");
  const std::string out = first + result.out;
  const int lines = static_cast<int>(std::count(out.begin(), out.end(), '\n'));
  EXPECT_LT(lines, 60000);
  EXPECT_EQ(out.back(), '\n');
  EXPECT_TRUE(out == a_list_lines(path, lines)) << "not the first " << lines << " list lines";
}

// Whether the signal waits to be handled by the process.
bool signal_pending(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  bool pending = false;
  while (std::getline(status, line)) {
    if (line.rfind("SigPnd:", 0) != 0 && line.rfind("ShdPnd:", 0) != 0) continue;
    const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
    pending = pending || (mask >> (signal - 1) & 1) != 0;
  }
  return pending;
}

// Waits up to ten seconds for the condition; false when it did not come.
template <typename Condition>
bool wait_until(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A listing whose reader has stopped reading: the first SIGTERM is noted while the program waits
// to write, which it cannot finish, and a second one ends it at once.
TEST(StopSignal, ASecondSignalEndsARunStuckBeforeItsNextLook) {
  TempDir dir;
  const std::string path = dir.write("t", std::string(60000, 'a'));
  Child child = start_tool({path, "l?a?b?"});
  // The pipe is full: the program waits to write more.
  ASSERT_TRUE(wait_until([&] {
    int queued = 0;
    return ioctl(child.out, FIONREAD, &queued) == 0 && queued >= 61440;
  }));
  kill(child.pid, SIGTERM);
  ASSERT_TRUE(wait_until([&] { return !signal_pending(child.pid, SIGTERM); }));
  kill(child.pid, SIGTERM);
  const bool ended = wait_until([&] {
    siginfo_t info = {};
    return waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid != 0;
  });
  if (!ended) kill(child.pid, SIGKILL);
  ToolResult result = finish_tool(child);
  EXPECT_TRUE(ended);
  EXPECT_EQ(result.status, 128 + SIGTERM);
  EXPECT_EQ(result.err, "");
}

// A listing piped into head, which leaves after the first line: the program ends by SIGPIPE,
// quietly, as the shell sees with pipefail.
TEST(StopSignal, APipeClosedByHeadEndsTheRunQuietly) {
  TempDir dir;
  const std::string path = dir.write("t", std::string(60000, 'a'));
  set_old_stamp(path);
  const ToolResult result = run_under(
      "/usr/bin/env",
      {"--default-signal=PIPE", "/bin/bash", "-c", "set -o pipefail; \"$0\" \"$@\" | head -1"},
      {path, "l?a?b?"});
  EXPECT_EQ(result.status, 128 + SIGPIPE);
  EXPECT_EQ(result.out, a_list_lines(path, 1));
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(has_old_stamp(path));
}

// A run whose standard descriptors are closed or lead somewhere odd, started through the shell
// with the row's redirections and without a controlling terminal.
struct StreamRow {
  const char* name;
  const char* redirections;  // for the shell, after the program's arguments
  std::string before;
  std::vector<std::string> args;  // $F stands for the target's path
  std::string after;
  std::string out;  // $F for the target's path
  std::string err;  // $F for the target's path
  int status;
  std::string list = "";   // a command file written to $F.list when not empty
  std::string input = "";  // standard input, when it is not closed
};

const std::string kCannotWriteOutput = "TAVLEK error: cannot write standard output.\n";

const StreamRow kStreamRows[] = {
    // The target would take descriptor 1, and the report line would land in it.
    {"standard output closed", ">&-", "aaa", {"$F", "s?a?b?"}, "bbb", "", "", 3},
    // The target would take descriptor 2, and the message would land in it.
    {"standard error closed", "2>&-", "aaa", {"$F", "*0s?a?b?"}, "aaa", "", "", 251},
    // The target would take descriptor 0, and the answers would come from its bytes.
    {"standard input closed",
     "<&-",
     "yyyy",
     {"$F", "?y?n?"},
     "yyyy",
     "Search:\t000000  79 ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ y∙∙∙∙∙∙∙∙∙∙∙∙∙∙∙\n"
     "Old:\t000000  79 79 79 79 ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ yyyy∙∙∙∙∙∙∙∙∙∙∙∙\n"
     "New:\t000000  6e ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ n∙∙∙∙∙∙∙∙∙∙∙∙∙∙∙\n"
     "Change [Y/N/Q]? Q - Quitting: no further patches.\n" +
         report(0),
     "",
     0},
    {"all three closed", "<&- >&- 2>&-", "aaa", {"$F", "s?a?b?"}, "bbb", "", "", 3},
    {"a command file with output and errors closed",
     ">&- 2>&-",
     "aaa",
     {"@$F.list"},
     "ccc",
     "",
     "",
     6,
     "$F s?a?b?\n$F.none s?a?b?\n$F s?b?c?\n"},
    // The patches are made and flushed, then the report line cannot be written.
    {"a full device as standard output",
     ">/dev/full",
     "aaa",
     {"$F", "s?a?b?"},
     "bbb",
     "",
     kCannotWriteOutput,
     250},
    {"the dialog on a full device",
     ">/dev/full",
     "aaa",
     {"$F", "?a?b?"},
     "baa",
     "",
     kCannotWriteOutput,
     250,
     "",
     "yq"},
    // The first entry's report line cannot be written: the run ends there.
    {"a command file on a full device",
     ">/dev/full",
     "aaa",
     {"@$F.list"},
     "bbb",
     "",
     kCannotWriteOutput,
     250,
     "$F s?a?b?\n$F s?b?c?\n"},
    {"--help on a full device",
     ">/dev/full",
     "aaa",
     {"--help"},
     "aaa",
     "",
     kCannotWriteOutput,
     250},
};

TEST(StandardStreams, Rows) {
  for (const StreamRow& row : kStreamRows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const std::string path = dir.write("target.bin", row.before);
    set_old_stamp(path);
    if (!row.list.empty()) write_file(path + ".list", with_path(row.list, path));
    std::vector<std::string> args;
    for (const std::string& a : row.args) args.push_back(with_path(a, path));
    const ToolResult result = run_under(
        "/bin/sh", {"-c", std::string("exec \"$0\" \"$@\" ") + row.redirections}, args, row.input);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.out, with_path(row.out, path));
    EXPECT_EQ(result.err, with_path(row.err, path));
    EXPECT_EQ(read_file(path), row.after);
    EXPECT_TRUE(has_old_stamp(path));
  }
}

// A closed pipe as standard output: once the target is safe, the program ends by SIGPIPE with
// no message, as a shell starts it; with SIGPIPE ignored from the start, it is an error.
TEST(StandardStreams, AClosedPipeEndsTheRunOnceTheTargetIsSafe) {
  for (bool ignored : {false, true}) {
    SCOPED_TRACE(ignored ? "SIGPIPE ignored" : "SIGPIPE at its default");
    TempDir dir;
    const std::string path = dir.write("target.bin", "aaa");
    set_old_stamp(path);
    int out[2], err[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(err), 0);
    close(out[0]);
    const pid_t pid = fork();
    if (pid == 0) {
      signal(SIGPIPE, ignored ? SIG_IGN : SIG_DFL);
      setsid();
      dup2(out[1], 1);
      dup2(err[1], 2);
      close(out[1]);
      close(err[0]);
      close(err[1]);
      exec_tool(TAVLEK_BINARY, {path, "s?a?b?"});
    }
    close(out[1]);
    close(err[1]);
    std::string message;
    char buffer[256];
    for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;) message.append(buffer, n);
    close(err[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (ignored) {
      ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
      EXPECT_EQ(WEXITSTATUS(status), 250);
      EXPECT_EQ(message, kCannotWriteOutput);
    } else {
      ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
      EXPECT_EQ(WTERMSIG(status), SIGPIPE);
      EXPECT_EQ(message, "");
    }
    EXPECT_EQ(read_file(path), "bbb");
    EXPECT_TRUE(has_old_stamp(path));
  }
}

// A user who may write the file but does not own it cannot set its times: the run says so before
// its first write and goes on.
TEST(Stamp, AFileOfAnotherOwnerIsPatchedAndTheLostStampSaid) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run as another user";
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string path = dir.write("target.bin", "aaa");
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  set_old_stamp(path);
  const ToolResult result = run_under(
      "/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups"}, {path, "s?a?b?"});
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.out, report(3, path));
  EXPECT_EQ(result.err, "TAVLEK error: cannot keep the modification time of " + path + ".\n");
  EXPECT_EQ(read_file(path), "bbb");
  EXPECT_FALSE(has_old_stamp(path));
}

// The run is stopped once it has patched the first hit, the file is cut short well ahead of
// where the run stands, and the run goes on. Where exactly it stopped does not matter: it must
// stop before its next write, with the patches it wrote whole, the stamp back and the file as
// short as it was cut, not grown back to reach the patches that waited.
TEST(TruncatedTarget, ARunStopsBeforeItsNextWrite) {
  TempDir dir;
  LargeTarget large(dir);
  Child child = start_tool({large.path, "s?HIT!?done?"});
  ASSERT_TRUE(large.wait_for_first_patch(child.pid));
  kill(child.pid, SIGSTOP);
  int status = 0;
  ASSERT_EQ(waitpid(child.pid, &status, WUNTRACED), child.pid);
  ASSERT_TRUE(WIFSTOPPED(status));
  int stopped_at = large.patched_prefix();
  ASSERT_LT(stopped_at + 10, LargeTarget::kHits);
  const off_t cut = (stopped_at + 10) * LargeTarget::kSpacing + 2;  // cuts hit stopped_at + 10
  ASSERT_EQ(truncate(large.path.c_str(), cut), 0);
  kill(child.pid, SIGCONT);
  ToolResult result = finish_tool(child);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.status, 250);
  EXPECT_EQ(result.err, "TAVLEK error: file " + large.path + " shrank during the run.\n");
  const int patched = large.patched_prefix();
  EXPECT_GE(patched, stopped_at);
  EXPECT_LE(patched, stopped_at + 1);
  EXPECT_EQ(size_of(large.path), cut);
  EXPECT_TRUE(has_old_stamp(large.path));
}

// A second program cuts the file to 1,000 bytes at a random moment of a silent run, by the main
// thread alone and by workers, a few times each. Wherever the cut falls, the run ends with 250,
// and the file is as short as the cut left it, or ends where the one write-back that met the
// cut ended, which the message then says: every patch past the cut lies in one buffer fill or
// chunk of the program's (1 MiB, and the bytes a search carries past it) before that end.
TEST(TruncatedTarget, ACutAtAnyMomentIsMetByOneWriteBackAtMost) {
  constexpr off_t kCut = 1000;
  constexpr off_t kOneWriteBack = (1 << 20) + 4096;
  std::mt19937 random(7);
  for (const char* threads : {"1", "4"}) {
    const ScopedEnvironment environment("TAVLEK_THREADS", threads);
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(std::string("threads ") + threads + ", round " + std::to_string(round));
      TempDir dir;
      // About 64 MiB with a hit every 4 KiB, so that a write-back writes some 250 patches.
      LargeTarget large(dir, 16384, 4099, true);
      Child child = start_tool({large.path, "s?HIT!?done?"});
      ASSERT_TRUE(large.wait_for_first_patch(child.pid));
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
      kill(child.pid, SIGSTOP);
      int status = 0;
      ASSERT_EQ(waitpid(child.pid, &status, WUNTRACED), child.pid);
      ASSERT_TRUE(WIFSTOPPED(status)) << "the run ended before the cut";
      ASSERT_EQ(truncate(large.path.c_str(), kCut), 0);
      kill(child.pid, SIGCONT);
      const ToolResult result = finish_tool(child);
      EXPECT_EQ(result.status, 250);
      EXPECT_EQ(result.out, "");
      const off_t size = size_of(large.path);
      if (size == kCut) {
        EXPECT_EQ(result.err, "TAVLEK error: file " + large.path + " shrank during the run.\n");
        continue;
      }
      EXPECT_EQ(result.err, "TAVLEK error: file " + large.path +
                                " shrank during the run; the run's last writes may have "
                                "lengthened it again, to " +
                                std::to_string(size) + " bytes.\n");
      EXPECT_EQ(large.slot(static_cast<int>((size - 4) / large.spacing)), "done");
      for (int i = static_cast<int>(kCut / large.spacing) + 1; i * large.spacing < size; ++i) {
        const std::string slot = large.slot(i);
        EXPECT_TRUE(slot == std::string(4, '\0') ||
                    (slot == "done" && i * large.spacing >= size - kOneWriteBack))
            << "hit " << i << " of a file of " << size << " bytes";
      }
    }
  }
}

// Makes a FIFO, a socket and the file of a valid entry in the folder; returns their paths.
struct OddTargets {
  explicit OddTargets(const TempDir& dir)
      : fifo(dir.path() + "/fifo"), socket(dir.path() + "/socket"), file(dir.write("f", "aaa")) {
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    bound = fd;
  }
  ~OddTargets() {
    close(bound);
  }
  std::string fifo, socket, file;
  int bound;
};

// A hang shows as status 124 from timeout instead of a test that never ends.
ToolResult run_with_timeout(const std::vector<std::string>& arguments) {
  return run_under("/usr/bin/timeout", {"20"}, arguments);
}

std::string cannot_open(const std::string& path, const std::string& reason) {
  return "TAVLEK error: cannot open file " + path + ": " + reason + ".\n";
}

// Why each kind of file that cannot be patched in place is refused.
const char kFolder[] = "Is a directory";
const char kNotPositioned[] = "Illegal seek";
const char kCharacterDevice[] = "Block device required";

TEST(OddTarget, EachIsRefusedAtOnce) {
  TempDir dir;
  OddTargets odd(dir);
  const std::pair<std::string, const char*> targets[] = {{dir.path(), kFolder},
                                                         {odd.fifo, kNotPositioned},
                                                         {odd.socket, kNotPositioned},
                                                         {"/dev/zero", kCharacterDevice}};
  for (const auto& [path, reason] : targets) {
    SCOPED_TRACE(path);
    ToolResult result = run_with_timeout({path, "s?a?b?"});
    EXPECT_EQ(result.status, 253);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, cannot_open(path, reason));
  }
}

TEST(OddTarget, ACommandFileRunSkipsEachAndGoesOn) {
  TempDir dir;
  OddTargets odd(dir);
  std::string list =
      dir.write("list", dir.path() + " s?a?b?\n" + odd.fifo + " s?a?b?\n" + odd.socket +
                            " s?a?b?\n/dev/zero s?a?b?\n" + odd.file + " s?a?b?\n");
  ToolResult result = run_with_timeout({"@" + list});
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.out, report(3, odd.file));
  EXPECT_EQ(result.err, cannot_open(dir.path(), kFolder) + cannot_open(odd.fifo, kNotPositioned) +
                            cannot_open(odd.socket, kNotPositioned) +
                            cannot_open("/dev/zero", kCharacterDevice));
  EXPECT_EQ(read_file(odd.file), "bbb");
}

struct LongEntry {
  const char* name;
  std::string entry;  // $F stands for the target's path
  std::string err;
};

// Command-file entries that do not fit the program's buffers, or that would be cut short by a
// NUL byte: each ends the run with a message before its target is touched.
const LongEntry kLongEntries[] = {
    {"a name longer than a path", std::string(5000, 'n') + " s?a?b?\n",
     "TAVLEK error: file name in command file longer than 4095 characters ($F.list line 1).\n"},
    {"fields longer than a command text",
     "$F s" + std::string(600, ' ') + "?" + std::string(600, 'a') + "?b?\n",
     "TAVLEK error: command for $F in command file longer than 1023 characters ($F.list line "
     "1).\n"},
    {"a NUL byte in the name", "$F\0.bak s?a?b?\n"s,
     "TAVLEK error: NUL byte in command file ($F.list line 1).\n"},
    {"a NUL byte in the new text", "$F s?a?b\0c?\n"s,
     "TAVLEK error: NUL byte in command file ($F.list line 1).\n"},
};

TEST(TooLong, ACommandFileEntryEndsTheRunWithNothingWritten) {
  for (const LongEntry& row : kLongEntries) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    std::string path = dir.write("target", "abc");
    std::string list = dir.write("target.list", with_path(row.entry, path));
    ToolResult result = run_tool({"@" + list});
    EXPECT_EQ(result.status, 251);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, with_path(row.err, path));
    EXPECT_EQ(read_file(path), "abc");
  }
}

TEST(TooLong, ACommandFileNameArgument) {
  std::string argument(5001, 'n');
  argument[0] = '@';
  ToolResult result = run_tool({argument});
  EXPECT_EQ(result.status, 254);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "TAVLEK error: command-file name longer than 4095 characters.\n");
}

}  // namespace
