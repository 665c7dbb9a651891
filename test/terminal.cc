// The program on a pseudo-terminal, driven as a user would drive it.
#include "test/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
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

std::string drawn_raw(const std::function<void()>& call) {
  testing::internal::CaptureStdout();
  platform_set_screen(STDOUT_FILENO);
  call();
  platform_set_screen(-1);
  return testing::internal::GetCapturedStdout();
}

std::string drawn(const std::function<void()>& call) {
  return mark_bright(drawn_raw(call));
}

TerminalRun::TerminalRun(const std::vector<std::string>& arguments,
                         const std::string& output_file) {
  struct winsize size = {24, 80, 0, 0};
  int terminal = -1;
  if (openpty(&master_, &terminal, nullptr, nullptr, &size) != 0) abort();
  tcgetattr(terminal, &initial_settings_);
  pid_ = fork();
  if (pid_ < 0) abort();
  if (pid_ == 0) {
    close(master_);
    login_tty(terminal);
    if (!output_file.empty()) {
      int fd = open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 1);
      close(fd);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(TAVLEK_BINARY));
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(TAVLEK_BINARY, argv.data());
    _exit(127);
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
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (output_.find(text) == std::string::npos) {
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

void TerminalRun::type(const std::string& keys) {
  if (write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) abort();
}

void TerminalRun::send_signal(int signal_number) {
  kill(pid_, signal_number);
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
