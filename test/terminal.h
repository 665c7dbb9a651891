// Test support: the program on a pseudo-terminal as its controlling terminal, and a readable form
// of what it draws there.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

// Rewrites terminal output into a readable form: the program's two colour sequences and their
// reset are removed and each run of bright cells is put in braces. Anything else stays as it is.
std::string mark_bright(const std::string& raw);

// What a call prints and draws when its cells are drawn on standard output itself as on a terminal
// of the kind (UTF-8 pictures in colour unless told otherwise), raw (colour sequences as written)
// or through mark_bright.
std::string drawn_raw(const std::function<void()>& call,
                      TerminalKind kind = {.utf8 = true, .sequences = true, .colours = true});
std::string drawn(const std::function<void()>& call);

// The program (tavlek unless another is named) running on a new pseudo-terminal, which is its
// controlling terminal, standard input and standard error, and its standard output unless a file
// is named for it. As a job, it runs as a shell with job control runs it; otherwise it leads the
// terminal's session.
class TerminalRun {
 public:
  explicit TerminalRun(const std::vector<std::string>& arguments,
                       const std::string& output_file = "", bool as_job = false,
                       const std::string& program = TAVLEK_BINARY);
  ~TerminalRun();
  // Reads what the program writes until the text has appeared; false after 20 seconds without.
  bool wait_for(const std::string& text);
  // Reads what the program writes until all of it so far passes the test; false after 20
  // seconds without.
  bool wait_until(const std::function<bool(const std::string&)>& test);
  // Waits until the terminal no longer echoes, as while a key is awaited; false after 20 seconds.
  bool wait_for_no_echo();
  // Waits until the program run as a job has stopped, as after Ctrl-Z; false after 20 seconds.
  bool wait_for_stop();
  void type(const std::string& keys);
  // Sends a signal to the program (to its job's process group when run as a job).
  void send_signal(int signal_number);
  // Waits for the program, reading all it writes; returns its wait status, -1 after 20 seconds.
  int finish();
  // The terminal's current settings, and those it had before the program started.
  struct termios settings() const;
  const struct termios& initial_settings() const {
    return initial_settings_;
  }
  // Everything the program wrote on the terminal so far.
  const std::string& output() const {
    return output_;
  }

 private:
  bool read_some(int timeout_ms);
  int master_ = -1;
  pid_t pid_ = -1;
  bool as_job_;
  std::string output_;
  struct termios initial_settings_ = {};
};
