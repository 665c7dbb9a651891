// The failure seam of the test and fuzz builds: the file calls of platform/ (pread, pwrite,
// fsync, futimens, rename) can be made to fail on purpose, and the writes and flushes they made can
// be looked at; and the clock that paces the progress line can be made to step on demand. The
// program's own build has no seam; only the builds that define TAVLEK_FAULT_SEAM link
// platform/faults.cc.
#pragma once

#include <sys/types.h>

#include <cstdint>

// The file calls the seam can make fail.
enum class FileCall { read, write, sync, set_stamp, rename };
constexpr int kFileCalls = 5;

// How an arranged call fails.
enum class FileFault {
  eio,          // with EIO, having done nothing
  enospc,       // with ENOSPC, having done nothing
  short_write,  // a write that writes half its bytes, rounded down, after which the next write
                // fails with ENOSPC, as on a device that fills up; for the other calls, EIO
};

// Makes the count-th call of the kind from now on (1 for the next one) fail with the fault, in
// place of any fault arranged for that kind before.
void platform_arrange_fault(FileCall call, long count, FileFault fault);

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

// For platform_clock_ms: the stepped clock's next reading, or -1 while the real clock runs.
[[nodiscard]] int64_t platform_stepped_clock_ms();

// Forgets every arranged fault and size limit, the clock step, the calls counted and the write
// log.
void platform_clear_faults();

// Whether an arranged fault has failed a call since platform_clear_faults.
[[nodiscard]] bool platform_fault_fired();

// Calls of the kind made since platform_clear_faults, failed ones included.
[[nodiscard]] long platform_call_count(FileCall call);

// One write call as the log keeps it.
struct LoggedWrite {
  off_t position;  // where it began
  size_t length;   // bytes it was given
};

// The most writes the log keeps; later ones are counted but not kept.
constexpr int kWriteLogSize = 4096;

// The writes since platform_clear_faults, oldest first: count of them, and each.
[[nodiscard]] int platform_logged_writes();
[[nodiscard]] LoggedWrite platform_logged_write(int index);

// The inode of the file of each flush since platform_clear_faults, oldest first, as many as the
// write log keeps.
[[nodiscard]] uint64_t platform_logged_sync(int index);

// For the file calls: whether the seam fails this call, and how. Returns 0 to let the call run
// as asked, an errno value for the call to fail with, or -1 for a short write, whose length it
// then halves. Counts and logs the call.
[[nodiscard]] int platform_fault_for(FileCall call, int fd, off_t position, size_t* length);

// For the flush log: the number of the open file, its inode on Linux, its file index on Windows;
// 0 when it cannot be told.
[[nodiscard]] uint64_t platform_file_number(int fd);
