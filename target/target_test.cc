// The write path through the failure seam: single-command runs inside the test, built with 4 KiB
// buffer fills and room for 3 waiting patches, whose file calls fail where a row says.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "modes/context.h"
#include "platform/faults.h"
#include "run/run.h"
#include "test/support.h"

namespace {

// One file call made to fail: the count-th of its kind.
struct Fault {
  FileCall call;
  long count;
  FileFault fault;
};

struct SeamRow {
  const char* name;
  std::string before;         // the target's content
  std::string command;        // the command text
  std::vector<Fault> faults;  // the calls that fail
  std::string after;          // the target's content afterwards
  std::string out;            // standard output, $F for the target's path
  std::string err;            // standard error, $F for the target's path
  int status;                 // the exit status, as the system reports it
  bool stamp_kept = true;     // the target's modification time is the one it had before
  std::string input = "";     // the answers of a confirming run
};

// Runs the call with standard input reading the given bytes, then its end.
InProcessResult with_input(const std::string& input, const std::function<int()>& call) {
  int pipe_fds[2];
  EXPECT_EQ(pipe(pipe_fds), 0);
  EXPECT_EQ(write(pipe_fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(pipe_fds[1]);
  const int saved = dup(STDIN_FILENO);
  dup2(pipe_fds[0], STDIN_FILENO);
  close(pipe_fds[0]);
  InProcessResult result = run_in_process(call);
  dup2(saved, STDIN_FILENO);
  close(saved);
  return result;
}

// A run of the command against a new file holding before, with the row's faults arranged.
InProcessResult run_with_faults(Run& run, const std::string& path, const std::string& command,
                                const std::vector<Fault>& faults, const std::string& input = "") {
  snprintf(run.target_name, kNameSize, "%s", path.c_str());
  snprintf(run.command_text, kCommandTextSize, "%s", command.c_str());
  platform_clear_faults();
  for (const Fault& f : faults) platform_arrange_fault(f.call, f.count, f.fault);
  InProcessResult result = with_input(input, [&] { return run_single_command(run); });
  EXPECT_TRUE(faults.empty() || platform_fault_fired()) << "no arranged fault was met";
  platform_clear_faults();
  return result;
}

// A failed write's message with its reason: a full device, an I/O error, a file-size limit.
const std::string kCannotWriteFull =
    "TAVLEK error: cannot write file $F: No space left on device.\n";
const std::string kCannotWriteIo = "TAVLEK error: cannot write file $F: Input/output error.\n";
const std::string kCannotWriteBig = "TAVLEK error: cannot write file $F: File too large.\n";
const std::string kShrank = "TAVLEK error: file $F shrank during the run.\n";
const std::string kStampLost = "TAVLEK error: cannot keep the modification time of $F.\n";

// Twenty dots with an a at each of the given places.
std::string dots_with_a(std::initializer_list<int> places, int size = 20) {
  std::string text(static_cast<size_t>(size), '.');
  for (int at : places) text[static_cast<size_t>(at)] = 'a';
  return text;
}

// The patches below lie apart and are written back one write each, in the order of their hits,
// when the search reads on past the buffer's end. Each failure must leave exactly the patches
// before the failed one, each whole, with the stamp back and no report line.
const SeamRow kSeamRows[] = {
    {"a failed write keeps the patches before it",
     dots_with_a({2, 8, 14}),
     "s?a?XY?",
     {{FileCall::write, 2, FileFault::enospc}},
     "..XY....a.....a.....",
     "",
     kCannotWriteFull,
     250},
    {"an I/O error of the first write leaves the file as it was",
     dots_with_a({2, 8, 14}),
     "s?a?XY?",
     {{FileCall::write, 1, FileFault::eio}},
     dots_with_a({2, 8, 14}),
     "",
     kCannotWriteIo,
     250},
    // Half of the second patch reaches the file, then the device is full: that half is put back.
    {"a short write takes back the patch it tore",
     dots_with_a({2, 9, 16}, 30),
     "s?a?WXYZ?",
     {{FileCall::write, 2, FileFault::short_write}},
     "..WXYZ...a......a.............",
     "",
     kCannotWriteFull,
     250},
    // The two touching patches go in one write; it stops at the first one's end.
    {"a short write of touching patches keeps the whole first one",
     "aaaa......",
     "s?a?XY?",
     {{FileCall::write, 1, FileFault::short_write}},
     "XYaa......",
     "",
     kCannotWriteFull,
     250},
    // The buffer holds the first 4096 bytes; the patch at 4094 runs past its end and is written
    // at once, after the one waiting at 100. Half of it reaches the file, and is put back.
    {"a patch across the buffer's end is written whole or not at all",
     dots_with_a({100, 4094}, 5000),
     "s?a?WXYZ?",
     {{FileCall::write, 2, FileFault::short_write}},
     std::string(100, '.') + "WXYZ" + std::string(3990, '.') + "a" + std::string(905, '.'),
     "",
     kCannotWriteFull,
     250},
    // The bytes a patch replaces cannot be read: it is not written, as it could not be taken
    // back; the patch before it is.
    {"a patch whose old bytes cannot be read is not written",
     dots_with_a({100, 4094}, 5000),
     "s?a?WXYZ?",
     {{FileCall::read, 2, FileFault::eio}},
     std::string(100, '.') + "WXYZ" + std::string(3990, '.') + "a" + std::string(905, '.'),
     "",
     kCannotWriteIo,
     250},
    // The file's bytes at the kept places of a patch cannot be read: writing zeros there in their
    // place would change bytes the patch keeps, so nothing of it is written.
    {"a patch whose kept bytes cannot be read is not written",
     dots_with_a({100, 4094}, 5000),
     "s?a?W\\.\\.Z?",
     {{FileCall::read, 2, FileFault::eio}},
     std::string(100, '.') + "W..Z" + std::string(3990, '.') + "a" + std::string(905, '.'),
     "",
     kCannotWriteIo,
     250},
    {"a read error ends the search as the end of the file does",
     dots_with_a({100, 6000}, 9000),
     "s?a?WXYZ?",
     {{FileCall::read, 2, FileFault::eio}},
     std::string(100, '.') + "WXYZ" + std::string(5896, '.') + "a" + std::string(2999, '.'),
     report(1),
     "",
     1},
    // The count of a guard that a failed read cut short would pass =1 here and let both hits be
    // patched once the reads work again.
    {"a read error while the hits are counted stops the run before anything is written",
     dots_with_a({100, 6000}, 9000),
     "=1s?a?WXYZ?",
     {{FileCall::read, 2, FileFault::eio}},
     dots_with_a({100, 6000}, 9000),
     "",
     "TAVLEK error: cannot read file $F to count its hits: Input/output error.\n",
     249},
    {"a read error ends a listing as the end of the file does",
     dots_with_a({100, 6000}, 9000),
     "l?a?WXYZ?",
     {{FileCall::read, 2, FileFault::eio}},
     dots_with_a({100, 6000}, 9000),
     "$F: hit at 0x64, patch at 0x64: 61 2e 2e 2e -> 57 58 59 5a\n" + listed(1),
     "",
     1},
    // The data is written, but not on the disk: no report line may claim it is.
    {"a failed flush prints no report line",
     "aaa",
     "s?a?b?",
     {{FileCall::sync, 1, FileFault::eio}},
     "bbb",
     "",
     kCannotWriteIo,
     250},
    // Setting the time the file has, before the first write, fails: the user hears it then, and
    // the run goes on.
    {"a stamp that cannot be put back is said before the first write",
     "aaa",
     "s?a?b?",
     {{FileCall::set_stamp, 1, FileFault::eio}},
     "bbb",
     report(3),
     kStampLost,
     3,
     false},
    {"the stamp's message comes before a failed write's",
     dots_with_a({2, 8, 14}),
     "s?a?XY?",
     {{FileCall::set_stamp, 1, FileFault::eio}, {FileCall::write, 2, FileFault::enospc}},
     "..XY....a.....a.....",
     "",
     kStampLost + kCannotWriteFull,
     250,
     false},
    // The probe succeeds, the time cannot be put back at the end: said once, then.
    {"a stamp that fails at the end is said at the end",
     "aaa",
     "s?a?b?",
     {{FileCall::set_stamp, 2, FileFault::eio}},
     "bbb",
     report(3),
     kStampLost,
     3,
     false},
    // A confirmed patch is written before the next question, by the same path.
    {"a failed confirmed write keeps the patches answered before it",
     "aaa",
     "+1?a?b?",
     {{FileCall::write, 2, FileFault::enospc}},
     "aba",
     "Search:\t000000  61 ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ a∙∙∙∙∙∙∙∙∙∙∙∙∙∙∙\n"
     "Old:\t000000  61 61 61 ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ aaa∙∙∙∙∙∙∙∙∙∙∙∙∙\n"
     "New:\t000000  ∙∙ 62 ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙b∙∙∙∙∙∙∙∙∙∙∙∙∙∙\n"
     "Change [Y/N/Q]? Y - patched.\n"
     "Search:\t000000  ∙∙ ∙∙ 61 ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙a∙∙∙∙∙∙∙∙∙∙∙∙∙\n"
     "Old:\t000000  61 62 61 ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ aba∙∙∙∙∙∙∙∙∙∙∙∙∙\n"
     "New:\t000000  ∙∙ ∙∙ ∙∙ 62 ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙∙b∙∙∙∙∙∙∙∙∙∙∙∙\n"
     "Change [Y/N/Q]? Y\n",
     kCannotWriteFull,
     250,
     true,
     "yy"},
    {"a patch ending past the largest file position is not written",
     "abc",
     "+0x7fffffffffffffffs??X?",
     {},
     "abc",
     "",
     kCannotWriteBig,
     250},
    // The file is cut to 10 bytes, as by another program, where the write-back of the three
    // waiting patches looks at its size: none of them is written, and the file is not grown back.
    {"a target cut short during the run stops it before its next write",
     dots_with_a({2, 8, 14}),
     "s?a?XY?",
     {{FileCall::size, 2, FileFault::cut}},
     "..a.....a.",
     "",
     kShrank,
     250},
    // The first patch grows the file to 11 bytes; it is cut to 5, longer than it was at the open
    // but shorter than the run made it, before the second patch is written.
    {"a target cut below the run's own growth stops it",
     "a.a",
     "s+10?a?X?",
     {{FileCall::size, 3, FileFault::cut}},
     std::string("a.a\0\0", 5),
     "",
     kShrank,
     250},
    {"a patch of nothing at the largest file position counts",
     "abc",
     "+0x7fffffffffffffffs???",
     {},
     "abc",
     report(1),
     "",
     1},
    // Each buffer fill leaves a range whose device write the writeback thread starts. It is held
    // at the first while the ranges of more fills than its queue holds come: another start while
    // it waits, which fires the fault, is the main thread's own, of a range the full queue had no
    // room for. Every patch is made all the same.
    {"a full writeback queue leaves the main thread to start the ranges",
     repeat(std::string(4095, '.') + "a", kWritebackRanges + 16),
     "s?a?b?",
     {{FileCall::writeback, 1, FileFault::held}},
     repeat(std::string(4095, '.') + "b", kWritebackRanges + 16),
     report(kWritebackRanges + 16),
     "",
     kWritebackRanges + 16},
};

using WritePath = RunTest;
using Scan = RunTest;

TEST_F(WritePath, FailuresLeaveExactlyThePatchesBefore) {
  for (const SeamRow& row : kSeamRows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const std::string path = dir.write("target.bin", row.before);
    set_old_stamp(path);
    const InProcessResult result = run_with_faults(run, path, row.command, row.faults, row.input);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.out, with_path(row.out, path));
    EXPECT_EQ(result.err, with_path(row.err, path));
    EXPECT_EQ(read_file(path), row.after);
    EXPECT_EQ(has_old_stamp(path), row.stamp_kept);
  }
}

// The rows whose faults are failed writes alone, in a file that goes on past the buffer with two
// fills of dots: their patches are then written by the writing thread while the search reads on,
// and a failure it meets must leave the same file, status and messages.
TEST_F(WritePath, FailuresBehindTheSearchLeaveExactlyThePatchesBefore) {
  const std::string beyond(2 * kWindowRead, '.');
  for (const SeamRow& row : kSeamRows) {
    const bool writes_fail = !row.faults.empty() &&
                             std::all_of(row.faults.begin(), row.faults.end(), [](const Fault& f) {
                               return f.call == FileCall::write && f.fault != FileFault::cut;
                             });
    if (!writes_fail || !row.input.empty()) continue;
    SCOPED_TRACE(row.name);
    TempDir dir;
    const std::string path = dir.write("target.bin", row.before + beyond);
    set_old_stamp(path);
    const InProcessResult result = run_with_faults(run, path, row.command, row.faults, row.input);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.out, with_path(row.out, path));
    EXPECT_EQ(result.err, with_path(row.err, path));
    EXPECT_EQ(read_file(path), row.after + beyond);
    EXPECT_EQ(has_old_stamp(path), row.stamp_kept);
  }
}

// A file that another program cuts in half while the run patches it, at one chosen call: a look
// at its size, or a write, which the cut then comes just before, after the run's last look. The
// run ends with 250, and the file is as the cut left it, lengthened again by the one write-back
// that met the cut at most, which the message then says. Run by the main thread alone (threads 0)
// and by workers, whose chunks of 64 bytes are written back one by one; a listing's patches go to
// its overlay as a dry run's do.
constexpr long kLastLook = -1;  // the run's last look at the size, the one at its close

struct ShrinkRow {
  const char* name;
  std::string before;  // the target's content
  std::string command;
  int threads;        // the most threads the search may use
  FileCall call;      // the call whose count-th cuts the file
  long count;         // or kLastLook
  std::string after;  // the target's content afterwards
  std::string err;    // standard error, $F for the target's path
};

// The message of a cut that the run's last write came after, lengthening the file to the size.
std::string lengthened_to(long size) {
  return "TAVLEK error: file $F shrank during the run; the run's last writes may have lengthened "
         "it again, to " +
         std::to_string(size) + " bytes.\n";
}

// 256 bytes with an a at 10, 100 and 200: in the chunks of 64 bytes from 0, 64 and 192.
const std::string kThreeChunks = dots_with_a({10, 100, 200}, 256);

// The first 128 bytes of kThreeChunks, which the cut leaves, with its first hits patched to XY.
std::string three_chunks_cut(int patches) {
  std::string text = kThreeChunks.substr(0, 128);
  for (size_t at : {10, 100}) {
    if (patches-- > 0) text.replace(at, 2, "XY");
  }
  return text;
}

const ShrinkRow kShrinkRows[] = {
    // The three patches wait for one write-back, cut at its first write: the third lies past the
    // cut, at 14, and its write lengthens the file to its end.
    {"one thread: a cut after a write-back's look is met by it alone", dots_with_a({2, 8, 14}),
     "s?a?XY?", 0, FileCall::write, 1, std::string("..XY....XY\0\0\0\0XY", 16), lengthened_to(16)},
    // The touching patches go in one write, which stays inside the 10 bytes left.
    {"one thread: a write-back inside what the cut left says only the cut", dots_with_a({1, 3, 5}),
     "s?a?XY?", 0, FileCall::write, 1, ".XYXYXY...", kShrank},
    {"one thread: a cut after the last write is met at the close", dots_with_a({2, 8, 14}),
     "s?a?XY?", 0, FileCall::size, kLastLook, "..XY....XY", kShrank},
    {"one thread: a run with no hit meets the cut at the close", std::string(20, '.'), "s?a?XY?", 0,
     FileCall::size, kLastLook, std::string(10, '.'), kShrank},
    // The patch at 4094 crosses the end of the buffer's 4096 bytes and is written at once, after
    // the one waiting at 100; the cut to 2500 bytes comes before it.
    {"one thread: a patch written at once that meets the cut", dots_with_a({100, 4094}, 5000),
     "s?a?WXYZ?", 0, FileCall::write, 2,
     std::string(100, '.') + "WXYZ" + std::string(2396, '.') + std::string(1594, '\0') + "WXYZ",
     lengthened_to(4098)},
    // The look before the write-back of the second chunk, after the first chunk's look before and
    // after its write-back.
    {"workers: a cut before a write-back stops the run before its writes", kThreeChunks, "s?a?XY?",
     4, FileCall::size, 4, three_chunks_cut(1), kShrank},
    // The second chunk's write-back stays inside the 128 bytes left; the third's never comes.
    {"workers: the next write-back's look after a cut inside the file", kThreeChunks, "s?a?XY?", 4,
     FileCall::write, 2, three_chunks_cut(2), kShrank},
    {"workers: a write-back past the cut is the last", kThreeChunks, "s?a?XY?", 4, FileCall::write,
     3, three_chunks_cut(2) + std::string(72, '\0') + "XY", lengthened_to(202)},
    {"workers: a cut after the last write is met at the close", kThreeChunks, "s?a?XY?", 4,
     FileCall::size, kLastLook, three_chunks_cut(2), kShrank},
    // The listing's patches go to the overlay: the file loses its second half and nothing else.
    {"a listing meets a cut at its write-back's look", dots_with_a({2, 8, 14}), "l?a?XY?", 0,
     FileCall::size, 2, "..a.....a.", kShrank},
    {"a listing meets a cut at the close", dots_with_a({2, 8, 14}), "l?a?XY?", 0, FileCall::size,
     kLastLook, "..a.....a.", kShrank},
    {"a listing with workers meets a cut at the close", kThreeChunks, "l?a?XY?", 4, FileCall::size,
     kLastLook, kThreeChunks.substr(0, 128), kShrank},
};

// The looks at the size that the command makes on a file holding before, which it patches.
long looks_at_size(Run& run, const std::string& before, const std::string& command) {
  TempDir dir;
  const std::string path = dir.write("measured.bin", before);
  snprintf(run.target_name, kNameSize, "%s", path.c_str());
  snprintf(run.command_text, kCommandTextSize, "%s", command.c_str());
  platform_clear_faults();
  (void)run_in_process([&] { return run_single_command(run); });
  return platform_call_count(FileCall::size);
}

TEST_F(WritePath, ACutFileIsNeverGrownPastTheWriteThatMetTheCut) {
  for (const ShrinkRow& row : kShrinkRows) {
    SCOPED_TRACE(row.name);
    run.scan.threads = row.threads;
    const long count =
        row.count == kLastLook ? looks_at_size(run, row.before, row.command) : row.count;
    TempDir dir;
    const std::string path = dir.write("target.bin", row.before);
    const InProcessResult result =
        run_with_faults(run, path, row.command, {{row.call, count, FileFault::cut}});
    EXPECT_EQ(result.status, 250);
    EXPECT_EQ(result.err, with_path(row.err, path));
    EXPECT_EQ(result.out.find("Patche(s)"), std::string::npos) << result.out;
    EXPECT_EQ(read_file(path), row.after);
  }
}

// A listing's or a dry run's patches past the end lengthen the file in the overlay only: the file
// keeps the size it had, which is no cut.
TEST_F(WritePath, PatchesPastTheEndInTheOverlayAreNoCut) {
  for (const bool dry_run : {false, true}) {
    SCOPED_TRACE(dry_run ? "dry run" : "listing");
    run.dry_run = dry_run;
    TempDir dir;
    const std::string path = dir.write("target.bin", "a.a");
    const InProcessResult result =
        run_with_faults(run, path, dry_run ? "s+10?a?X?" : "l+10?a?X?", {});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(path), "a.a");
  }
}

// A file that the device must deliver, as one dropped from the page cache, is searched by the main
// thread alone, in buffer fills in order, not by workers in chunks: the device is the limit.
TEST_F(Scan, AFileNotInMemoryIsReadByOneThread) {
  TempDir dir("/var/tmp");
  const std::string path = dir.write("target.bin", std::string(4095, '.') + "a");
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(fsync(fd), 0);
  ASSERT_EQ(posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
  close(fd);
  snprintf(run.target_name, kNameSize, "%s", path.c_str());
  snprintf(run.command_text, kCommandTextSize, "%s", "s?a?b?");
  run.scan.threads = 4;
  platform_clear_faults();
  const InProcessResult result = run_in_process([&] { return run_single_command(run); });
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(platform_call_count(FileCall::read), 2);
}

// A range that the full writeback queue has no room for is started by the main thread, once, as
// the thread starts each queued one once: as many starts as without the hold, one per buffer fill
// left written.
TEST_F(WritePath, AFullWritebackQueueStartsEveryRangeOnce) {
  TempDir dir;
  const std::string before = repeat(std::string(4095, '.') + "a", kWritebackRanges + 16);
  long starts[2];
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "held" : "not held");
    const std::string path = dir.write("target.bin", before);
    snprintf(run.target_name, kNameSize, "%s", path.c_str());
    snprintf(run.command_text, kCommandTextSize, "%s", "s?a?b?");
    platform_clear_faults();
    if (held) platform_arrange_fault(FileCall::writeback, 1, FileFault::held);
    EXPECT_EQ(run_in_process([&] { return run_single_command(run); }).err, "");
    EXPECT_EQ(platform_fault_fired(), held);
    starts[held] = platform_call_count(FileCall::writeback);
  }
  platform_clear_faults();
  EXPECT_GT(starts[0], kWritebackRanges + 1);
  EXPECT_EQ(starts[1], starts[0]);
}

// The main thread takes the chunks of a pass in turn; one out of turn would leave the slots of
// those it passed to workers that never get them back, so it ends the program at once.
TEST_F(Scan, AChunkTakenOutOfTurnEndsTheProgram) {
  run.scan.first_chunk = 3;
  run.scan.held = -1;
  EXPECT_DEATH((void)take_chunk(run.scan, 4),
               "internal error: chunk 4 taken in the turn of chunk 3");
  run.scan.held = 5;
  EXPECT_DEATH((void)take_chunk(run.scan, 7),
               "internal error: chunk 7 taken in the turn of chunk 6");
}

// The writes a run made, as position and length, from the seam's log.
std::vector<std::pair<long, long>> logged_writes() {
  std::vector<std::pair<long, long>> writes;
  for (const LoggedCall& write : logged_calls(FileCall::write)) {
    writes.emplace_back(write.position, static_cast<long>(write.length));
  }
  return writes;
}

struct WriteRow {
  const char* name;
  std::string before;
  std::string command;
  std::vector<std::pair<long, long>> writes;  // each write's position and length, in order
};

// Only patched bytes reach the file, each patch in one write, in the order of the hits; patches
// that touch or overlap may share a write. The buffer holds 4096 bytes per fill and 3 waiting
// patches.
const WriteRow kWriteRows[] = {
    {"patches a few bytes apart are written apart",
     dots_with_a({10, 20, 30}, 100),
     "s?a?XY?",
     {{10, 2}, {20, 2}, {30, 2}}},
    {"touching patches share a write",
     dots_with_a({10, 20, 22}, 100),
     "s?a?XY?",
     {{10, 2}, {20, 4}}},
    // The a at 5 is patched over before the search reaches it; the one at 6 is found.
    {"overlapping patches share a write", "....aaa...", "-1s?a?XYZ?", {{3, 5}}},
    {"a full table writes the waiting patches back",
     dots_with_a({10, 20, 30, 40}, 100),
     "s?a?XY?",
     {{10, 2}, {20, 2}, {30, 2}, {40, 2}}},
    {"a patch past the buffer's end comes after those waiting",
     dots_with_a({10, 4094}, 5000),
     "s?a?WXYZ?",
     {{10, 4}, {4094, 4}}},
    {"a patch before the buffer is written at once",
     dots_with_a({100, 4300}, 5000),
     "-4250s?a?Q?",
     {{50, 1}}},
    {"a confirmed run writes each patch as it is answered",
     "aaa",
     "?a?b?",
     {{0, 1}, {1, 1}, {2, 1}}},
};

TEST_F(WritePath, OnlyPatchedBytesAreWrittenInHitOrder) {
  for (const WriteRow& row : kWriteRows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const std::string path = dir.write("target.bin", row.before);
    snprintf(run.target_name, kNameSize, "%s", path.c_str());
    snprintf(run.command_text, kCommandTextSize, "%s", row.command.c_str());
    platform_clear_faults();
    const InProcessResult result = with_input("yyy", [&] { return run_single_command(run); });
    EXPECT_EQ(logged_writes(), row.writes) << result.err;
  }
}

// Runs the call in a child process of the test and returns what it wrote to its pipe; "timed
// out" when it was still running after the seconds, and was killed.
std::string in_child_within(int seconds, const std::function<std::string()>& call) {
  int fds[2];
  if (pipe(fds) != 0) return "no pipe";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const std::string said = call();
    _exit(write(fds[1], said.data(), said.size()) == static_cast<ssize_t>(said.size()) ? 0 : 1);
  }
  close(fds[1]);
  const struct timespec pause = {0, 10 * 1000 * 1000};
  int status = 0;
  bool ended = false;
  for (int i = 0; i < seconds * 100 && !ended; ++i) {
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) nanosleep(&pause, nullptr);
  }
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  std::string said;
  char buffer[256];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) said.append(buffer, n);
  close(fds[0]);
  return ended ? said : "timed out";
}

// The descriptors the process has open.
long open_descriptors() {
  const std::filesystem::directory_iterator entries("/proc/self/fd");
  return std::distance(std::filesystem::begin(entries), std::filesystem::end(entries));
}

// A command that a failure ends lets go of its target, its undo files and its signals, so that a
// second command in the same process patches the same file at once instead of waiting forever
// for the lock the first still holds. Each pair runs in a child process, which a time limit
// ends should the second command wait.
struct ReleaseRow {
  const char* name;
  std::string first;          // the command that fails
  std::vector<Fault> faults;  // the file calls that fail in it
  int status;                 // the status it ends the program with
};

const ReleaseRow kReleaseRows[] = {
    {"a failed write", "s?a?b?", {{FileCall::write, 1, FileFault::eio}}, 250},
    {"a syntax error after the open", "s?a", {}, 251},
    {"a wrong count of hits", "=2s?a?b?", {}, 249},
    {"a failed flush of the undo file, which leaves it open",
     "us?a?b?",
     {{FileCall::sync, 1, FileFault::eio}},
     250},
    {"a failed flush of a confirmed patch", "?a?b?", {{FileCall::sync, 1, FileFault::eio}}, 250},
};

TEST_F(WritePath, AFailedCommandLetsGoOfItsTarget) {
  // A file the buffer holds whole, and one that goes on past it, whose patches the writing thread
  // writes while the search reads on.
  for (const std::string& tail : {std::string(), std::string(2 * kWindowRead, '.')}) {
    for (const ReleaseRow& row : kReleaseRows) {
      SCOPED_TRACE(row.name + std::string(tail.empty() ? "" : ", past the buffer"));
      TempDir dir;
      const std::string path = dir.write("target.bin", "aaa" + tail);
      const std::string said = in_child_within(10, [&] {
        const long descriptors = open_descriptors();
        const InProcessResult first = run_with_faults(run, path, row.first, row.faults, "y");
        const InProcessResult second = run_with_faults(run, path, "s?\\.?c?", {});
        return "first " + std::to_string(first.status) + ", second " +
               std::to_string(second.status) + ", descriptors left " +
               std::to_string(open_descriptors() - descriptors);
      });
      // The second run's status is the low eight bits of its count of patches.
      EXPECT_EQ(said, "first " + std::to_string(row.status) + ", second " +
                          std::to_string((3 + tail.size()) % 256) + ", descriptors left 0");
      EXPECT_EQ(read_file(path), std::string(3 + tail.size(), 'c'));
    }
  }
}

}  // namespace
