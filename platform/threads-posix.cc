// The Linux stand-ins for what the search's threads need of the system: the processors the
// program may run on, and signals kept away from the threads it starts.
#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include "platform/platform.h"

int platform_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? count : 1;
}

void platform_keep_signals_away() {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
}
