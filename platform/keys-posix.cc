// Single keys from standard input: on a terminal without echo and without waiting for Enter,
// with the terminal's settings put back after each key and on every way out.
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/platform.h"
#include "platform/posix.h"

namespace {

// Global, as the signal handlers below put the terminal back from them.
struct termios saved_settings;           // the terminal's settings before the key read
struct termios key_settings;             // the settings while a key is awaited
volatile sig_atomic_t settings_changed;  // 1 while saved_settings must be put back

// Puts the terminal's settings back and ends the program by the signal that arrived.
void restore_and_end(int signal_number) {
  if (settings_changed) tcsetattr(STDIN_FILENO, TCSANOW, &saved_settings);
  // The action was reset to the default on entry and the signal is not blocked, so raising it
  // again ends the program just as the signal would have without a handler.
  raise(signal_number);
}

// Makes the handler catch the signal, with the given sigaction flags.
void set_handler(int signal_number, void (*handler)(int), int flags) {
  struct sigaction action = {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

// Ctrl-Z: the terminal has its own settings while the program is stopped.
void restore_and_stop(int signal_number) {
  const int saved_errno = errno;
  if (settings_changed) tcsetattr(STDIN_FILENO, TCSANOW, &saved_settings);
  // As above, raising the signal again stops the program; it returns here when continued, or at
  // once when the stop is discarded because no shell waits for the program.
  raise(signal_number);
  set_handler(signal_number, restore_and_stop, SA_RESETHAND | SA_NODEFER | SA_RESTART);
  if (settings_changed) tcsetattr(STDIN_FILENO, TCSANOW, &key_settings);
  errno = saved_errno;
}

// Continued after a stop while a key is awaited: single keys without echo again, whatever the
// shell set meanwhile.
void resume_key_mode(int) {
  const int saved_errno = errno;
  if (settings_changed) tcsetattr(STDIN_FILENO, TCSANOW, &key_settings);
  errno = saved_errno;
}

// The signals whose default action ends the program, and so would leave the terminal without
// echo: all but SIGKILL, which cannot be caught, and the real-time signals, whose numbers are
// known only at run time.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT,
                                  SIGBUS,  SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGPIPE,
                                  SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM,
                                  SIGPROF, SIGIO,   SIGPWR,    SIGSYS};

// Global, as the signal actions they keep are the process's.
struct sigaction saved_actions[NSIG];  // the actions the key wait replaced, by signal number
bool replaced[NSIG];                   // whether saved_actions holds the signal's old action

// Gives the signal the handler for the key wait, keeping its old action; one that the program
// ignores, as its caller may have asked, stays ignored.
void take_signal(int signal_number, void (*handler)(int), int flags) {
  struct sigaction old;
  if (sigaction(signal_number, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) return;
  saved_actions[signal_number] = old;
  replaced[signal_number] = true;
  set_handler(signal_number, handler, flags);
}

// The handlers for the time a key is awaited: every signal that ends the program puts the
// terminal back first, and stopping and continuing switch the settings to and fro.
void install_handlers() {
  for (int signal_number : kEndingSignals) {
    take_signal(signal_number, restore_and_end, SA_RESETHAND | SA_NODEFER);
  }
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    take_signal(signal_number, restore_and_end, SA_RESETHAND | SA_NODEFER);
  }
  take_signal(SIGTSTP, restore_and_stop, SA_RESETHAND | SA_NODEFER | SA_RESTART);
  take_signal(SIGCONT, resume_key_mode, SA_RESTART);
}

// Gives every signal back the action it had before the key wait, so that the rest of the run,
// such as a silent command's own handling of a stop, keeps its own.
void remove_handlers() {
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (!replaced[signal_number]) continue;
    sigaction(signal_number, &saved_actions[signal_number], nullptr);
    replaced[signal_number] = false;
  }
}

// Switches a terminal on standard input to single keys without echo, keeping the keys that
// send signals; false when standard input is no terminal.
bool enter_key_mode() {
  if (tcgetattr(STDIN_FILENO, &saved_settings) != 0) return false;
  key_settings = saved_settings;
  key_settings.c_lflag &= ~(ICANON | ECHO);
  key_settings.c_cc[VMIN] = 1;
  key_settings.c_cc[VTIME] = 0;
  settings_changed = 1;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &key_settings) != 0) {
    settings_changed = 0;
    return false;
  }
  return true;
}

void leave_key_mode() {
  tcsetattr(STDIN_FILENO, TCSANOW, &saved_settings);
  settings_changed = 0;
}

}  // namespace

int platform_read_key() {
  // Also from a pipe: a read that waits for its writer ends with the signal, not after it.
  install_handlers();
  const bool key_mode = enter_key_mode();
  // A stop signal noted just before the handlers took over ends the program as one now would.
  if (const int stop = platform_stop_signal(); stop != 0) raise(stop);
  unsigned char key;
  const ssize_t n = retry_interrupted([&] { return read(STDIN_FILENO, &key, 1); });
  if (key_mode) leave_key_mode();
  remove_handlers();
  return n == 1 ? key : -1;
}
