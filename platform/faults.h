// The failure seam of the test and fuzz builds: the file calls of platform/ (pread, pwrite,
// fsync, fdatasync, futimens, rename, the fstat that tells a file's size, the start of a range's
// device write, and the look for a file's next data past its holes) can be made to fail or wait
// on purpose, and the writes and flushes they
// made can be looked at, in the order made; and the clock that paces the progress line can be made
// to step on demand. Only the builds that define TAVLEK_FAULT_SEAM link platform/faults.cc; the
// program's own build has no seam, and the two calls of platform/ into it below are stand-ins that
// let every call run as asked.
#pragma once

#include <sys/types.h>

#include <cstdint>

// The file calls the seam can make fail. A failed writeback, the start of a range's device
// write, is one that was not made, which nothing hears of; a failed look at the holes leaves the
// file taken as data throughout.
enum class FileCall { read, write, sync, set_stamp, rename, size, writeback, holes };
constexpr int kFileCalls = 8;

// How an arranged call fails.
enum class FileFault {
  eio,          // with EIO, having done nothing
  enospc,       // with ENOSPC, having done nothing
  short_write,  // a write that writes half its bytes, rounded down, after which the next write
                // fails with ENOSPC, as on a device that fills up; for the other calls, EIO
  cut,          // a size call or a write that first cuts the file to half its size, rounded down,
                // as another program may, and then runs: a write so cut comes just after the
                // run's last look at the size. For the other calls, EIO
  held,         // a writeback that waits, as on a device slow to take it, until another starts
                // or kHeldSeconds pass, and then runs; it has fired only when another came. For
                // the other calls, EIO
};

// The longest wait of a held writeback, which ends a test that meets no other at all.
constexpr int kHeldSeconds = 10;

// Makes the count-th call of the kind from now on (1 for the next one) fail with the fault, in
// place of any fault arranged for that kind before.
void platform_arrange_fault(FileCall call, long count, FileFault fault);

// Makes the count-th read from now on raise the signal before it runs, as a signal that comes
// while the program reads. A program of the test build whose environment holds
// TAVLEK_TEST_SIGNAL ("COUNT SIGNAL") starts with it arranged.
void platform_arrange_signal(long count, int signal_number);

// Makes every write from the position limit on fail with EFBIG, and cuts one that would reach
// past it short, as a file-size limit does; a limit of 0 or less sets none.
void platform_arrange_size_limit(off_t limit);

// Writes the size limit refused since platform_clear_faults.
[[nodiscard]] long platform_refused_by_limit();

// Makes every reading of the clock that paces the progress line step_ms later than the one before,
// instead of following time, so that a run of a few buffer fills lasts as long as a test needs;
// 0 gives the real clock back. A program of the test build whose environment holds
// TAVLEK_TEST_CLOCK_STEP (a number of milliseconds) starts with that step.
void platform_arrange_clock_step(int64_t step_ms);

// Counts, from now on, the reads that would touch a byte from position from up to to, not
// included, in any file, besides those of the ranges watched before; up to kWatchedRanges of them.
constexpr int kWatchedRanges = 8;
void platform_watch_reads(off_t from, off_t to);

// Reads counted by the watched ranges since platform_clear_faults.
[[nodiscard]] long platform_watched_reads();

// Forgets every arranged fault and size limit, the watched ranges, the clock step, the calls
// counted and the write log.
void platform_clear_faults();

// Whether an arranged fault has failed a call since platform_clear_faults.
[[nodiscard]] bool platform_fault_fired();

// Calls of the kind made since platform_clear_faults, failed ones included.
[[nodiscard]] long platform_call_count(FileCall call);

// One write or flush as the log keeps it.
struct LoggedCall {
  FileCall call;   // FileCall::write or FileCall::sync
  uint64_t inode;  // the inode of the file written or flushed
  off_t position;  // where a write began
  size_t length;   // bytes a write was given
};

// The most writes and flushes the log keeps; later ones are counted but not kept.
constexpr int kCallLogSize = 8192;

// The writes and flushes since platform_clear_faults, oldest first: count of them, and each.
[[nodiscard]] int platform_logged_calls();
[[nodiscard]] LoggedCall platform_logged_call(int index);

#ifdef TAVLEK_FAULT_SEAM
// For platform_clock_ms: the stepped clock's next reading, or -1 while the real clock runs.
[[nodiscard]] int64_t platform_stepped_clock_ms();

// For the file calls: whether the seam fails this call, and how. Returns 0 to let the call run
// as asked, an errno value for the call to fail with, or -1 for a short write, whose length it
// then halves. Counts and logs the call.
[[nodiscard]] int platform_fault_for(FileCall call, int fd, off_t position, size_t* length);
#else
// Without the seam the clock follows time...
constexpr int64_t platform_stepped_clock_ms() {
  return -1;
}

// ...and every file call runs as asked.
constexpr int platform_fault_for(FileCall, int, off_t, size_t*) {
  return 0;
}
#endif

// For the call log: the number of the open file, its inode on Linux, its file index on Windows;
// 0 when it cannot be told.
[[nodiscard]] uint64_t platform_file_number(int fd);

// For the cut fault: cuts the open file to half its size, as another program might, without
// passing through the seam; on Linux also one open only for reading. False when that failed.
[[nodiscard]] bool platform_cut_in_half(int fd);
