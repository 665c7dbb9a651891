// The search by worker threads, run for real on small files in the test build, whose chunks hold
// 64 hit starts with room for 4 candidates each: hits across chunk edges, patches that make a
// later hit or unmake one, a countdown that ends inside a chunk, patches far from their hits and
// past the end. Each row runs with the main thread alone and with workers; both must give the
// row's bytes, report and status.
#include <unistd.h>

#include <string>
#include <vector>

#include "command/command_file.h"
#include "modes/context.h"
#include "platform/faults.h"
#include "run/run.h"
#include "test/reference_model.h"
#include "test/support.h"

namespace {

std::string dots(size_t size) {
  return std::string(size, '.');
}

// The bytes with the text laid over them at each of the places.
std::string laid(std::string bytes, const std::string& text, const std::vector<size_t>& places) {
  for (size_t at : places) bytes.replace(at, text.size(), text);
  return bytes;
}

// The places from first on, step apart, count of them.
std::vector<size_t> every(size_t first, size_t step, size_t count) {
  std::vector<size_t> places;
  for (size_t i = 0; i < count; ++i) places.push_back(first + i * step);
  return places;
}

struct ScanRow {
  const char* name;
  std::string before;   // the target's content
  std::string command;  // the command text
  std::string after;    // the target's content afterwards
  std::string out;      // standard output, $F for the target's path
  int status;
};

const ScanRow kRows[] = {
    {"a hit across a chunk edge", laid(dots(200), "abcd", {62}), "s?abcd?ABCD?",
     laid(dots(200), "ABCD", {62}), report(1), 1},
    {"a hit at the last start of each chunk", laid(dots(260), "ab", every(63, 64, 4)), "s?ab?XY?",
     laid(dots(260), "XY", every(63, 64, 4)), report(4), 4},
    // Every byte is a hit, more than a chunk has room for: the main thread searches the rest.
    {"more hits in a chunk than it holds", std::string(150, 'a') + std::string(50, '.'), "s?a?b?",
     std::string(150, 'b') + std::string(50, '.'), report(150), 150},
    // Each patch writes the search text 3 bytes on, where no worker saw it.
    {"patches make the next hits across chunk edges", laid(dots(300), "ab", {58}), "+3*8s?ab?ab?",
     laid(dots(300), "ab", every(58, 3, 9)), report(8), 8},
    // The patch at 62 turns the worker's hit at 63 into "ba".
    {"a patch unmakes the next hit", laid(dots(200), "aaaa", {62}), "s?aa?bb?",
     laid(dots(200), "bbbb", {62}), report(2), 2},
    // The patch of the hit at 10 lands on the hit at 90, in a chunk the workers read before.
    {"a patch far ahead unmakes a hit", laid(dots(300), "ab", {10, 90}), "+80s?ab?xx?",
     laid(laid(dots(300), "ab", {10}), "xx", {90}), report(1), 1},
    {"patches far ahead make the hits", laid(dots(400), "ab", {10}), "+80*4s?ab?ab?",
     laid(dots(400), "ab", every(10, 80, 5)), report(4), 4},
    {"a patch far behind its hit", laid(dots(300), "ab", {200}), "-150s?ab?xy?",
     laid(laid(dots(300), "ab", {200}), "xy", {50}), report(1), 1},
    {"a countdown ends inside a chunk", laid(dots(400), "ab", every(5, 20, 20)), "*7s?ab?XY?",
     laid(laid(dots(400), "ab", every(5, 20, 20)), "XY", every(5, 20, 7)), report(7), 7},
    {"a patch past the end grows the file", laid(dots(300), "ab", {250}), "+100s?ab?Z?",
     laid(dots(300), "ab", {250}) + std::string(50, '\0') + "Z", report(1), 1},
    // Each patch past the end writes the next hit, which only the main thread can see.
    {"patches past the end make hits there", laid(dots(200), "ab", {198}), "+2*3s?ab?ab?",
     dots(198) + "abababab", report(3), 3},
    {"wildcards and either case across chunk edges",
     laid(laid(dots(200), "aXc", {63}), "AyC", {127}), "is?a\\.c?123?",
     laid(dots(200), "123", {63, 127}), report(2), 2},
    {"kept bytes across a chunk edge", laid(dots(200), "ab", {63}), "s?ab?\\.Z?",
     laid(dots(200), "aZ", {63}), report(1), 1},
    // The listing follows its own patches, which go to the overlay, and writes nothing.
    {"a listing follows its patches across chunk edges", laid(dots(300), "ab", {58}),
     "l+3*4?ab?ab?", laid(dots(300), "ab", {58}),
     "$F: hit at 0x3a, patch at 0x3d: 2e 2e -> 61 62\n"
     "$F: hit at 0x3d, patch at 0x40: 2e 2e -> 61 62\n"
     "$F: hit at 0x40, patch at 0x43: 2e 2e -> 61 62\n"
     "$F: hit at 0x43, patch at 0x46: 2e 2e -> 61 62\n" +
         listed(4),
     4},
    {"a guard counts the hits before the run", laid(dots(260), "ab", every(63, 64, 4)),
     "=4s?ab?XY?", laid(dots(260), "XY", every(63, 64, 4)), report(4), 4},
};

// Runs the command on the file with at most threads threads, as a single-command run does.
InProcessResult run_with_threads(Run& run, const std::string& path, const std::string& command,
                                 int threads) {
  run.scan.threads = threads;
  snprintf(run.target_name, kNameSize, "%s", path.c_str());
  snprintf(run.command_text, kCommandTextSize, "%s", command.c_str());
  platform_clear_faults();
  return run_in_process([&] { return run_single_command(run, false); });
}

using Scan = RunTest;

TEST_F(Scan, RowsGiveTheSameWithOneThreadAndWithWorkers) {
  TempDir dir("/dev/shm");
  for (const ScanRow& row : kRows) {
    for (int threads : {1, 4}) {
      SCOPED_TRACE(std::string(row.name) + ", threads " + std::to_string(threads));
      const std::string path = dir.write("target.bin", row.before);
      set_old_stamp(path);
      expect_in_process_end(run_with_threads(run, path, row.command, threads), path, row.status,
                            row.out, row.after);
    }
  }
}

// The workers read the file in chunks, which the main thread alone reads in buffer fills of 4 KiB.
TEST_F(Scan, TheWorkersReadAFileChunkByChunk) {
  TempDir dir("/dev/shm");
  const std::string path = dir.write("target.bin", laid(dots(64 * 64), "ab", {1000}));
  EXPECT_EQ(run_with_threads(run, path, "s?ab?ab?", 1).status, 1);
  EXPECT_EQ(platform_call_count(FileCall::read), 2);
  // And the main thread once more, which finds the end of the file.
  EXPECT_EQ(run_with_threads(run, path, "s?ab?ab?", 4).status, 1);
  EXPECT_EQ(platform_call_count(FileCall::read), 64 + 1);
}

// A dry run fills its overlay as much with workers as without: patches that touch, which one
// thread's buffer fills and the workers' chunks part at other places, make a run of bytes each.
// Each patch of bc covers the next a, so every other byte is a hit.
TEST_F(Scan, ADryRunFillsTheOverlayAsMuchWithWorkers) {
  TempDir dir("/dev/shm");
  constexpr int kPatches = 3 * 2048 + 50;
  const std::string path = dir.write("target.bin", std::string(2 * kPatches, 'a'));
  run.dry_run = true;
  for (const int threads : {1, 4}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    overlay_clear(run.overlay);
    EXPECT_EQ(run_with_threads(run, path, "s?a?bc?", threads).status, kPatches & 0xFF);
    EXPECT_EQ(run.overlay.run_count, kPatches);
    EXPECT_EQ(run.overlay.bytes_used, 2 * kPatches);
  }
  EXPECT_EQ(read_file(path), std::string(2 * kPatches, 'a'));
}

// A file of count blocks of kHoleBlock bytes, zeros but for the texts laid at their places: the
// blocks they miss are holes when write_sparse writes it.
std::string blocks(size_t count, const std::vector<std::pair<size_t, std::string>>& texts) {
  std::string bytes(count * kHoleBlock, '\0');
  for (const auto& [at, text] : texts) bytes.replace(at, text.size(), text);
  return bytes;
}

struct HoleRow {
  const char* name;
  std::string before;  // written with a hole for each block of zeros
  std::string command;
  bool unread;  // no read touches a byte of the holes: only the run's writes there could
};

constexpr size_t kB = kHoleBlock;
const std::string kDots(kHoleBlock, '.');

// Sparse files in blocks of 4 KiB, which are 64 of the test build's chunks: a hole is passed over
// by the pass from 16 chunks on. Every hole is a run of whole chunks, so its edges are chunk edges.
const HoleRow kHoleRows[] = {
    {"hits just before and just after a hole", blocks(3, {{kB - 2, "ab"}, {2 * kB, "ab"}}),
     "s?ab?XY?", true},
    {"a file that starts and ends with a hole", blocks(4, {{kB + 10, "ab"}, {2 * kB - 2, "ab"}}),
     "s?ab?XY?", true},
    {"a hit that runs from the data into a hole", blocks(3, {{0, kDots}, {kB - 1, "b"}}),
     "l?b\\x00\\x00?XYZ?", true},
    {"the same hit patched, which writes into the hole", blocks(3, {{0, kDots}, {kB - 1, "b"}}),
     "s?b\\x00\\x00?XYZ?", false},
    {"a hit that runs from a hole into the data", blocks(3, {{2 * kB, "a" + kDots}}),
     "l?\\x00\\x00a?Z?", true},
    {"zeros inside a hole, counted down", blocks(3, {{0, kDots}, {2 * kB, kDots}}),
     "l*5?\\x00\\x00\\x00?X?", true},
    {"zeros inside a hole, patched", blocks(3, {{0, kDots}, {2 * kB, kDots}}),
     "*5s?\\x00\\x00\\x00?X?", false},
    {"zeros on both sides of data between holes", blocks(4, {{2 * kB + 100, "ab"}}),
     "l*3+1?\\x00ab\\x00?X?", true},
    {"wildcards from the data across a hole's edge", blocks(3, {{0, kDots}, {kB - 1, "a"}}),
     "l?a\\.\\.\\.?Z?", true},
    {"an anchor inside a hole, of wildcards only", blocks(3, {{0, "ab"}}), "a+5000l?\\.\\.?Z?",
     true},
    {"either case beside a hole", blocks(3, {{kB - 2, "aB"}, {2 * kB, "Ab"}}), "is?AB?xy?", true},
    {"a guard counts the hits across a hole", blocks(3, {{kB - 2, "ab"}, {2 * kB, "ab"}}),
     "=2s?ab?XY?", true},
    // The patch 5000 bytes on lands in the hole and makes the next hit there.
    {"a patch far ahead makes a hit inside a hole", blocks(3, {{10, "ab"}}), "+5000*3s?ab?ab?",
     false},
};

// Each row with the main thread alone and with workers: the file, the output and the status are
// the model's, and on Linux a read never touches a hole where the row's writes do not.
TEST_F(Scan, HolesArePassedOverAndTheRowsAreTheModels) {
  TempDir dir("/dev/shm");
  const std::string path = dir.path() + "/target.bin";
  for (const HoleRow& row : kHoleRows) {
    const ModelJob job = parsed_command(row.command);
    const ModelOutcome expected = reference_run(row.before, job);
    for (int threads : {1, 4}) {
      SCOPED_TRACE(std::string(row.name) + ", threads " + std::to_string(threads));
      write_sparse(path, row.before);
      set_old_stamp(path);
      run.scan.threads = threads;
      snprintf(run.target_name, kNameSize, "%s", path.c_str());
      snprintf(run.command_text, kCommandTextSize, "%s", row.command.c_str());
      platform_clear_faults();
      for (size_t at = 0; at < row.before.size(); at += kHoleBlock) {
        if (row.before.find_first_not_of('\0', at) >= at + kHoleBlock) {
          platform_watch_reads(static_cast<off_t>(at), static_cast<off_t>(at + kHoleBlock));
        }
      }
      const InProcessResult result = run_in_process([&] { return run_single_command(run, false); });
      expect_in_process_end(result, path, static_cast<int>(expected.patches & 0xFF),
                            expected.list + (job.listing ? listed : report)(expected.patches, "$F"),
                            expected.file);
#ifndef _WIN32
      // On Windows the file is written out whole, without holes, which are read then.
      if (row.unread) {
        EXPECT_EQ(platform_watched_reads(), 0);
      }
#endif
    }
  }
}

// A command with u records the same undo file with workers as without.
TEST_F(Scan, AnUndoFileIsTheSameWithWorkers) {
  TempDir dir("/dev/shm");
  std::string undo[2];
  for (int i = 0; i < 2; ++i) {
    const std::string path = dir.write("target.bin", laid(dots(300), "ab", every(30, 31, 9)));
    ASSERT_EQ(run_with_threads(run, path, "+1us?ab?XYZ?", i == 0 ? 1 : 4).status, 9);
    undo[i] = read_file(path + ".undo");
    std::remove((path + ".undo").c_str());
  }
  EXPECT_EQ(undo[1], undo[0]);
  EXPECT_NE(undo[0].find("?\\h58595a?\\h622e2e?"), std::string::npos) << undo[0];
}

// A read that fails while workers search, whichever read it is, ends the run with patches whose
// undo file, or journal, takes them back exactly. Among them is the main thread's read, in the
// next chunk, of a patch that reached into it, which the chunk as a worker read it lacks.
TEST_F(Scan, AFailedReadLeavesAWayBackThatTakesEveryPatchBack) {
  TempDir dir("/dev/shm");
  const std::string before = laid(dots(320), "ab", every(30, 32, 9));
  for (long count = 1; count <= 16; ++count) {
    SCOPED_TRACE("read " + std::to_string(count) + " fails");
    const std::string path = dir.write("target.bin", before);
    run.scan.threads = 4;
    snprintf(run.target_name, kNameSize, "%s", path.c_str());
    snprintf(run.command_text, kCommandTextSize, "+1us?ab?XYZ?");
    platform_clear_faults();
    platform_arrange_fault(FileCall::read, count, FileFault::eio);
    (void)run_in_process([&] { return run_single_command(run, false); });
    platform_clear_faults();
    // The way back runs on the main thread alone.
    run.scan.threads = 0;
    // The journal, when the run left one, else the undo file; none when nothing was written.
    for (const std::string& way_back : {path + ".undo.new", path + ".undo"}) {
      if (access(way_back.c_str(), F_OK) != 0) continue;
      const InProcessResult undone = run_in_process(
          [&] { return static_cast<int>(run_command_file(run, way_back.c_str()).patches); });
      EXPECT_EQ(undone.err, "");
      break;
    }
    EXPECT_EQ(read_file(path), before);
    for (const char* suffix : {".undo", ".undo.new"}) std::remove((path + suffix).c_str());
  }
}

}  // namespace
