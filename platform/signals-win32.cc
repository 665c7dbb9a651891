// The stop keys on Windows: from start-up Ctrl-C and Ctrl-Break reach a console control handler,
// which notes them as SIGINT and SIGBREAK, so that the run can end at its next hit, buffer fill or
// entry with every patch whole, and then end the program as the keys would have.
#include <windows.h>

#include <csignal>

#include "platform/platform.h"

namespace {

// Global, as the handler runs on a thread of its own and the handlers are the process's.
volatile LONG stop_signal;  // the first stop key noted, as a signal number, or 0
bool catching;              // the handler below is in place

// What Windows gives a program that a Ctrl-C or Ctrl-Break ends.
constexpr UINT kEndedByStopKey = 0xC000013A;

// Notes the first stop key. A second means the run has not reached its next look at the first,
// as when it waits to write to a pipe that nobody reads: the handler then says it did not handle
// the key, and the system ends the program at once.
BOOL WINAPI note_stop(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  const LONG noted = event == CTRL_C_EVENT ? SIGINT : SIGBREAK;
  return InterlockedCompareExchange(&stop_signal, noted, 0) == 0;
}

}  // namespace

void platform_catch_stop_signals() {
  if (catching) return;
  InterlockedExchange(&stop_signal, 0);
  SetConsoleCtrlHandler(note_stop, TRUE);
  catching = true;
}

int platform_stop_signal() {
  return static_cast<int>(stop_signal);
}

void platform_release_stop_signals() {
  if (!catching) return;
  SetConsoleCtrlHandler(note_stop, FALSE);
  catching = false;
}

void platform_end_by_signal(int) {
  ExitProcess(kEndedByStopKey);
}
