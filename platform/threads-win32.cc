// The Windows stand-ins for what the search's threads need of the system: the processors the
// program may run on, whether a file is in memory, which cannot be told there, and signals kept
// away from the threads it starts, which Windows has no need of: its stop keys reach a console
// control handler on a thread of its own.
#include <windows.h>

#include "platform/platform.h"

int platform_processors() {
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) return 1;
  int count = 0;
  for (; process != 0; process &= process - 1) ++count;
  return count;
}

bool platform_cached(int, off_t) {
  // Windows has no call that only asks the cache.
  return true;
}

void platform_prefer_large_pages(void*, size_t) {
  // Large pages there need a privilege that a user seldom holds, and memory of their own.
}

void platform_keep_signals_away() {}
