// The program on a pseudo-terminal, driven as a user would drive it.
#include "test/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "platform/platform.h"
#include "test/support.h"

std::string mark_bright(const std::string& raw) {
  const std::string normal = "\x1b[0;37;44m", bright = "\x1b[0;97;44m", reset = "\x1b[0m";
  std::string marked;
  bool in_bright = false;
  size_t bright_end = std::string::npos;  // where the last bright run's brace closed
  for (size_t i = 0; i < raw.size();) {
    if (raw.compare(i, normal.size(), normal) == 0) {
      i += normal.size();
    } else if (raw.compare(i, bright.size(), bright) == 0) {
      i += bright.size();
      // A bright run that goes on in the next drawing stays one run.
      if (bright_end == marked.size()) {
        marked.pop_back();
      } else {
        marked += '{';
      }
      in_bright = true;
    } else if (raw.compare(i, reset.size(), reset) == 0) {
      i += reset.size();
      if (in_bright) {
        marked += '}';
        bright_end = marked.size();
      }
      in_bright = false;
    } else {
      marked += raw[i++];
    }
  }
  return marked;
}

std::string drawn_raw(const std::function<void()>& call, TerminalKind kind) {
  testing::internal::CaptureStdout();
  platform_set_screen(STDOUT_FILENO, kind);
  call();
  platform_set_screen(-1, TerminalKind{.utf8 = true, .sequences = true, .colours = true});
  return testing::internal::GetCapturedStdout();
}

std::string drawn(const std::function<void()>& call) {
  return mark_bright(drawn_raw(call));
}

namespace {

// Becomes the program with the arguments, its standard output in the named file if one is named.
[[noreturn]] void exec_program(const std::string& program,
                               const std::vector<std::string>& arguments,
                               const std::string& output_file) {
  // A signal that dumps core by default leaves no core file behind.
  const struct rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  // SIGPIPE at its default, as a shell gives it, whatever this process ignores.
  signal(SIGPIPE, SIG_DFL);
  if (!output_file.empty()) {
    int fd = open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    close(fd);
  }
  exec_tool(program, arguments);
}

// Runs the program as a shell runs a job: in its own process group, in the foreground, with this
// process waiting in the same session, so that Ctrl-Z really stops it. Ends as the program ends.
[[noreturn]] void run_as_job(const std::string& program, const std::vector<std::string>& arguments,
                             const std::string& output_file) {
  signal(SIGTTOU, SIG_IGN);
  pid_t job = fork();
  if (job == 0) {
    setpgid(0, 0);
    signal(SIGTTOU, SIG_DFL);
    while (tcgetpgrp(STDIN_FILENO) != getpid()) usleep(1000);
    exec_program(program, arguments, output_file);
  }
  setpgid(job, job);
  tcsetpgrp(STDIN_FILENO, job);
  int status = 0;
  while (waitpid(job, &status, WUNTRACED) == job && WIFSTOPPED(status)) {
  }
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

}  // namespace

TerminalRun::TerminalRun(const std::vector<std::string>& arguments, const std::string& output_file,
                         bool as_job, const std::string& program)
    : as_job_(as_job) {
  struct winsize size = {24, 80, 0, 0};
  int terminal = -1;
  if (openpty(&master_, &terminal, nullptr, nullptr, &size) != 0) abort();
  tcgetattr(terminal, &initial_settings_);
  pid_ = fork();
  if (pid_ < 0) abort();
  if (pid_ == 0) {
    close(master_);
    login_tty(terminal);
    if (as_job) run_as_job(program, arguments, output_file);
    exec_program(program, arguments, output_file);
  }
  close(terminal);
}

TerminalRun::~TerminalRun() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  close(master_);
}

bool TerminalRun::read_some(int timeout_ms) {
  pollfd fd = {master_, POLLIN, 0};
  if (poll(&fd, 1, timeout_ms) <= 0) return false;
  char buffer[4096];
  ssize_t n = read(master_, buffer, sizeof buffer);
  // Once the program has ended and closed the terminal, reading fails with EIO.
  if (n <= 0) return false;
  output_.append(buffer, static_cast<size_t>(n));
  return true;
}

bool TerminalRun::wait_for(const std::string& text) {
  return wait_until(
      [&](const std::string& output) { return output.find(text) != std::string::npos; });
}

bool TerminalRun::wait_until(const std::function<bool(const std::string&)>& test) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!test(output_)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    read_some(100);
  }
  return true;
}

bool TerminalRun::wait_for_no_echo() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((settings().c_lflag & ECHO) != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool TerminalRun::wait_for_stop() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  const std::string stat_path = "/proc/" + std::to_string(tcgetpgrp(master_)) + "/stat";
  for (;;) {
    // The state is the first field after the parenthesised command name.
    const std::string stat = read_file(stat_path);
    const size_t name_end = stat.rfind(')');
    if (name_end != std::string::npos && stat.compare(name_end, 3, ") T") == 0) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    read_some(10);
  }
}

void TerminalRun::type(const std::string& keys) {
  if (write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) abort();
}

void TerminalRun::send_signal(int signal_number) {
  if (as_job_) {
    kill(-tcgetpgrp(master_), signal_number);
  } else {
    kill(pid_, signal_number);
  }
}

int TerminalRun::finish() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int status = -1;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) return -1;  // the destructor ends it
    read_some(10);
  }
  while (read_some(0)) {
  }
  pid_ = -1;
  return status;
}

struct termios TerminalRun::settings() const {
  struct termios settings = {};
  tcgetattr(master_, &settings);
  return settings;
}
