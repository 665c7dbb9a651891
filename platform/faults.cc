// The failure seam of the test and fuzz builds: arranged faults, counted calls and the write log.
#include "platform/faults.h"

#ifndef _WIN32
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <mutex>

namespace {

// A fault arranged for one kind of call.
struct Arranged {
  long countdown;   // calls of the kind still to pass before the one that fails; 0 for none
  FileFault fault;  // how that call fails
};

// The seam's state; global, as the file calls of platform/ consult it without any run.
struct Seam {
  Arranged arranged[kFileCalls];     // per kind of call
  long calls[kFileCalls];            // calls made, per kind
  bool fired;                        // an arranged fault failed a call
  bool fill_after_short;             // a short write was made: the next write fails
  off_t size_limit;                  // writes from here on fail; 0 for no limit
  long refused_by_limit;             // writes the limit refused
  LoggedCall log[kCallLogSize];      // the first writes and flushes, oldest first
  int logged;                        // calls in log
  bool signal_arranged;              // the two below were set, by a call or from the environment
  long signal_countdown;             // reads still to pass before the one that raises; 0: none
  int signal_number;                 // the signal that read raises
  bool clock_arranged;               // the step below was set, by a call or from the environment
  int64_t clock_step_ms;             // how far each clock reading moves; 0 for the real clock
  int64_t clock_ms;                  // the stepped clock's last reading
  bool holding;                      // a held writeback waits for another
  off_t watched[kWatchedRanges][2];  // the ranges whose reads are counted, from and to
  int watched_count;
  long watched_reads;  // reads that touched one of them
} seam;
// The file calls of the search's worker threads and of the writeback thread pass through the
// seam too, one at a time.
std::mutex seam_lock;
std::condition_variable seam_changed;  // a writeback came while one was held

// What a failed call reports; a write too short to be halved fails as the full device does.
int errno_of(FileFault fault, FileCall call) {
  if (fault == FileFault::enospc) return ENOSPC;
  if (fault == FileFault::short_write && call == FileCall::write) return ENOSPC;
  return EIO;
}

}  // namespace

void platform_arrange_fault(FileCall call, long count, FileFault fault) {
  seam.arranged[static_cast<int>(call)] = Arranged{count, fault};
}

void platform_arrange_signal(long count, int signal_number) {
  seam.signal_arranged = true;
  seam.signal_countdown = count;
  seam.signal_number = signal_number;
}

void platform_arrange_size_limit(off_t limit) {
  seam.size_limit = limit;
}

long platform_refused_by_limit() {
  return seam.refused_by_limit;
}

void platform_arrange_clock_step(int64_t step_ms) {
  seam.clock_arranged = true;
  seam.clock_step_ms = step_ms;
}

int64_t platform_stepped_clock_ms() {
  if (!seam.clock_arranged) {
    // A program started by a test cannot be called into, so it takes its step from there.
    const char* step = getenv("TAVLEK_TEST_CLOCK_STEP");
    platform_arrange_clock_step(step != nullptr ? strtoll(step, nullptr, 10) : 0);
  }
  if (seam.clock_step_ms <= 0) return -1;
  seam.clock_ms += seam.clock_step_ms;
  return seam.clock_ms;
}

void platform_watch_reads(off_t from, off_t to) {
  if (seam.watched_count == kWatchedRanges) abort();
  seam.watched[seam.watched_count][0] = from;
  seam.watched[seam.watched_count++][1] = to;
}

long platform_watched_reads() {
  return seam.watched_reads;
}

void platform_clear_faults() {
  seam = Seam{};
}

bool platform_fault_fired() {
  return seam.fired;
}

long platform_call_count(FileCall call) {
  return seam.calls[static_cast<int>(call)];
}

int platform_logged_calls() {
  return seam.logged;
}

LoggedCall platform_logged_call(int index) {
  return seam.log[index];
}

namespace {

// Raises the arranged signal at its read; a program started by a test takes it from there.
void raise_arranged_signal() {
  if (!seam.signal_arranged) {
    long count = 0;
    int signal_number = 0;
    if (const char* arranged = getenv("TAVLEK_TEST_SIGNAL")) {
      char* rest = nullptr;
      count = strtol(arranged, &rest, 10);
      signal_number = static_cast<int>(strtol(rest, nullptr, 10));
    }
    platform_arrange_signal(count, signal_number);
  }
  if (seam.signal_countdown == 0 || --seam.signal_countdown > 0) return;
#ifdef _WIN32
  raise(seam.signal_number);  // Windows has signals only within the process
#else
  // To the process, as a signal from outside comes: a worker thread that reads keeps signals
  // away, and the main thread takes it.
  kill(getpid(), seam.signal_number);
#endif
}

}  // namespace

int platform_fault_for(FileCall call, int fd, off_t position, size_t* length) {
  std::unique_lock<std::mutex> hold(seam_lock);
  const int kind = static_cast<int>(call);
  ++seam.calls[kind];
  if (call == FileCall::read) {
    raise_arranged_signal();
    const off_t end = position + static_cast<off_t>(*length);
    for (int i = 0; i < seam.watched_count; ++i) {
      if (position < seam.watched[i][1] && end > seam.watched[i][0]) {
        ++seam.watched_reads;
        break;
      }
    }
  }
  if (call == FileCall::writeback && seam.holding) {
    seam.holding = false;
    seam.fired = true;
    seam_changed.notify_all();
  }
  if ((call == FileCall::write || call == FileCall::sync) && seam.logged < kCallLogSize) {
    seam.log[seam.logged++] = LoggedCall{call, platform_file_number(fd), position, *length};
  }
  if (call == FileCall::write && seam.fill_after_short) {
    seam.fill_after_short = false;
    return ENOSPC;
  }
  if (call == FileCall::write && seam.size_limit > 0) {
    if (position >= seam.size_limit) {
      ++seam.refused_by_limit;
      return EFBIG;
    }
    if (static_cast<off_t>(*length) > seam.size_limit - position) {
      *length = static_cast<size_t>(seam.size_limit - position);
    }
  }
  Arranged& arranged = seam.arranged[kind];
  if (arranged.countdown == 0 || --arranged.countdown > 0) return 0;
  if (arranged.fault == FileFault::held && call == FileCall::writeback) {
    // The lock is let go while it waits, so that the other threads' calls go on.
    seam.holding = true;
    seam_changed.wait_for(hold, std::chrono::seconds(kHeldSeconds), [] { return !seam.holding; });
    seam.holding = false;
    return 0;
  }
  seam.fired = true;
  if (arranged.fault == FileFault::short_write && call == FileCall::write && *length >= 2) {
    *length /= 2;
    seam.fill_after_short = true;
    return -1;
  }
  if (arranged.fault == FileFault::cut && (call == FileCall::size || call == FileCall::write)) {
    return platform_cut_in_half(fd) ? 0 : EIO;
  }
  return errno_of(arranged.fault, call);
}
