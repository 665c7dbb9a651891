// The Linux stand-ins for what the search's threads need of the system: the processors the
// program may run on, whether a file is in memory, and signals kept away from the threads it
// starts.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "platform/platform.h"

int platform_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? count : 1;
}

bool platform_cached(int fd, off_t size) {
  // Pages looked at, spread evenly from the start of the file, each moved on to the data that
  // follows it: a hole holds no page, and is never read. They are asked of the page cache through
  // a mapping that nothing touches: a read, even one that would not wait, starts the device's
  // read-ahead, and on a file that is not in memory that puts the descriptor's own read-ahead off
  // its stride.
  constexpr int kProbes = 16;
  void* mapped = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
  if (mapped == MAP_FAILED) return true;
  const long page = sysconf(_SC_PAGESIZE);
  bool cached = true;
  for (int i = 0; i < kProbes && cached; ++i) {
    off_t at = size / kProbes * i;
    off_t end = size;
    if (platform_next_data(fd, at, &at, &end) && at >= size) break;
    at = at / page * page;
    unsigned char resident = 0;
    cached = mincore(static_cast<char*>(mapped) + at, 1, &resident) != 0 || (resident & 1) != 0;
  }
  munmap(mapped, static_cast<size_t>(size));
  return cached;
}

void platform_prefer_large_pages(void* at, size_t length) {
  // Only the whole large pages inside the range can be given.
  constexpr uintptr_t kLargePage = 2 << 20;
  const uintptr_t start = (reinterpret_cast<uintptr_t>(at) + kLargePage - 1) & ~(kLargePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(at) + length) & ~(kLargePage - 1);
  if (end > start) (void)madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

void platform_keep_signals_away() {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
}
