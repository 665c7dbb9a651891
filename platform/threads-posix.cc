// The Linux stand-ins for what the search's threads need of the system: the processors the
// program may run on, whether a file is in memory, and signals kept away from the threads it
// starts.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/uio.h>

#include <cerrno>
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
  // Bytes looked at, spread evenly from the start of the file; a read that would wait for the
  // device fails at once with EAGAIN.
  constexpr int kProbes = 16;
  for (int i = 0; i < kProbes; ++i) {
    uint8_t byte;
    struct iovec vector = {&byte, 1};
    const off_t at = size / kProbes * i;
    if (preadv2(fd, &vector, 1, at, RWF_NOWAIT) < 0 && errno == EAGAIN) return false;
  }
  return true;
}

void platform_keep_signals_away() {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
}
