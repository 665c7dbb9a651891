// The signals that stop a silent run: noted while it runs, so that the run can end at its next
// hit or buffer fill with every patch whole, and then end the program as the signal would have.
#include <signal.h>
#include <unistd.h>

#include "platform/platform.h"

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kStopSignalCount = sizeof kStopSignals / sizeof kStopSignals[0];

// Global, as the signal handler sets the flag and the signal actions are the process's.
volatile sig_atomic_t stop_signal;                 // the first stop signal noted, or 0
struct sigaction saved_actions[kStopSignalCount];  // what each signal did before catching began
bool catching;                                     // the handler below is in place

void note_signal(int signal_number) {
  if (stop_signal == 0) stop_signal = signal_number;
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
  for (int i = 0; i < kStopSignalCount; ++i) {
    sigaction(kStopSignals[i], nullptr, &saved_actions[i]);
    // A signal ignored when the program started, as under nohup, stays ignored.
    if (saved_actions[i].sa_handler == SIG_IGN) continue;
    sigaction(kStopSignals[i], &action, nullptr);
  }
  catching = true;
}

int platform_stop_signal() {
  return stop_signal;
}

void platform_release_stop_signals() {
  if (!catching) return;
  for (int i = 0; i < kStopSignalCount; ++i) sigaction(kStopSignals[i], &saved_actions[i], nullptr);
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
