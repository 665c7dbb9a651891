// The signals that stop a run: noted from start-up, so that the run can end at its next hit,
// buffer fill or entry with every patch whole, and then end the program as the signal would have.
#include <signal.h>
#include <unistd.h>

#include "platform/platform.h"

namespace {

// The signals whose default action ends the program, but for SIGKILL, which cannot be caught;
// those the program's own faults raise (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP,
// SIGSYS), after which nothing it holds can be trusted; and SIGXFSZ, which it ignores so that a
// write beyond the file-size limit fails. The real-time signals, whose numbers are known only at
// run time, are added to them.
constexpr int kStopSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGUSR1,   SIGUSR2, SIGPIPE, SIGALRM,
                                SIGTERM, SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR};

// Global, as the signal handler sets the flag and the signal actions are the process's.
volatile sig_atomic_t stop_signal;     // the first stop signal noted, or 0
struct sigaction saved_actions[NSIG];  // what each signal did before catching began
bool caught[NSIG];                     // the handler below is in place for the signal
bool catching;                         // platform_catch_stop_signals ran and was not undone

void note_signal(int signal_number) {
  if (stop_signal == 0) {
    stop_signal = signal_number;
    return;
  }
  // A second stop signal means the run has not reached its next look at the first, as when it
  // waits to write to a pipe that nobody reads: this one ends the program at once, once the
  // handler returns. Every failed write to a closed pipe raises SIGPIPE again, so it never counts.
  if (signal_number == SIGPIPE) return;
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

// Makes note_signal catch the signal, unless it was ignored when the program started, as under
// nohup: then it stays ignored.
void catch_signal(int signal_number, const struct sigaction& action) {
  if (sigaction(signal_number, nullptr, &saved_actions[signal_number]) != 0) return;
  if (saved_actions[signal_number].sa_handler == SIG_IGN) return;
  caught[signal_number] = sigaction(signal_number, &action, nullptr) == 0;
}

}  // namespace

void platform_catch_stop_signals() {
  if (catching) return;
  stop_signal = 0;
  struct sigaction action = {};
  action.sa_handler = note_signal;
  // The file calls are made again when a signal interrupts them, so none fails for it.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal_number : kStopSignals) catch_signal(signal_number, action);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    catch_signal(signal_number, action);
  }
  catching = true;
}

int platform_stop_signal() {
  return stop_signal;
}

void platform_release_stop_signals() {
  if (!catching) return;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (caught[signal_number]) sigaction(signal_number, &saved_actions[signal_number], nullptr);
    caught[signal_number] = false;
  }
  catching = false;
}

void platform_end_by_signal(int signal_number) {
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal_number);
  // Only a signal that cannot end the program comes back here; the status then says the same.
  _exit(128 + signal_number);
}
