// The tests' support on Linux: the environment of the programs a test starts, running the built
// program in a child process, temporary folders and files' times.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <ctime>

#include "test/support.h"

namespace {

// The environment every test starts programs in, so that no setting of the shell that runs the
// tests changes what they print or how they end.
[[maybe_unused]] const bool kEnvironmentFixed = [] {
  setenv("LC_ALL", "C.UTF-8", 1);
  setenv("TERM", "xterm", 1);
  unsetenv("NO_COLOR");
  unsetenv("TAVLEK_EXIT");
  unsetenv("TAVLEK_THREADS");
  return true;
}();

}  // namespace

// The old value is copied before the variable changes, since setenv may invalidate what getenv
// returned. was_set_ keeps an unset variable apart from an empty one.
ScopedEnvironment::ScopedEnvironment(const char* name, const char* value) : name_(name) {
  const char* old = getenv(name);
  was_set_ = old != nullptr;
  if (was_set_) old_value_ = old;
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

ScopedEnvironment::~ScopedEnvironment() {
  if (was_set_) {
    setenv(name_.c_str(), old_value_.c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

// Does not return: execv replaces the process, or _exit ends it with 127 without flushing stdio
// buffers inherited from the test, whose text would otherwise appear twice.
void exec_tool(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(127);
}

Child start_tool(const std::vector<std::string>& arguments, const std::string& program) {
  signal(SIGPIPE, SIG_IGN);  // a child that ends early must not end the test with it
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) abort();
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // With its own copy of in[1] open, the child would never see its standard input end.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    exec_tool(program, arguments);
  }
  // With out[1] or err[1] still open here, the reads in finish_tool would never see the end of the
  // output.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  return Child{pid, in[1], out[0], err[0]};
}

// One loop serves all three pipes, because sending the whole input first could block both sides:
// the child on a full output pipe, the test on a full input pipe.
ToolResult finish_tool(const Child& child, const std::string& input) {
  // A blocking write of more than the pipe has room for would wait and leave the outputs unread.
  fcntl(child.in, F_SETFL, O_NONBLOCK);
  ToolResult result = {0, "", ""};
  size_t written = 0;
  if (input.empty()) close(child.in);
  bool in_open = !input.empty(), out_open = true, err_open = true;
  while (out_open || err_open) {
    pollfd fds[3] = {
        {child.out, POLLIN, 0}, {child.err, POLLIN, 0}, {in_open ? child.in : -1, POLLOUT, 0}};
    poll(fds, 3, -1);
    char buffer[65536];
    for (int i = 0; i < 2; ++i) {
      // Compared with 0 and not POLLIN, since a drained pipe closed at its other end may report
      // POLLHUP alone.
      if (fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
      } else {
        (i == 0 ? out_open : err_open) = false;
        close(fds[i].fd);
      }
    }
    if (in_open && fds[2].revents != 0) {
      ssize_t n = write(child.in, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      // An error, such as EPIPE from a child that closed its input early, drops the rest of the
      // input.
      if (n <= 0 || written == input.size()) {
        close(child.in);
        in_open = false;
      }
    }
  }
  if (in_open) close(child.in);
  int status = 0;
  waitpid(child.pid, &status, 0);
  // A child ended by signal 9 gives 128 + 9 = 137, as shells report it.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// The wrapper is what start_tool executes, so it needs a path: execv does not search PATH. The
// built program and its arguments follow the wrapper's own.
ToolResult run_under(const std::string& wrapper, std::vector<std::string> wrapper_arguments,
                     const std::vector<std::string>& arguments, const std::string& input) {
  wrapper_arguments.push_back(TAVLEK_BINARY);
  wrapper_arguments.insert(wrapper_arguments.end(), arguments.begin(), arguments.end());
  return run_tool(wrapper_arguments, input, wrapper);
}

std::string native_text(const std::string& text) {
  return text;
}

TempDir::TempDir(const std::string& parent) {
  std::string name = parent + "/tavlek-test-XXXXXX";
  // mkdtemp writes the unique name over the six X in place.
  if (mkdtemp(name.data()) == nullptr) abort();
  path_ = name;
}

struct timespec modified(const std::string& path) {
  struct stat st = {};
  stat(path.c_str(), &st);
  return st.st_mtim;
}

void set_old_stamp(const std::string& path) {
  struct timespec times[2] = {{1000000000, 123456789}, kOldStamp};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

bool has_old_stamp(const std::string& path) {
  const struct timespec stamp = modified(path);
  return stamp.tv_sec == kOldStamp.tv_sec && stamp.tv_nsec == kOldStamp.tv_nsec;
}

Stamps stamps(const std::string& path) {
  struct stat st = {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return {st.st_mtim, st.st_ctim};
}

// Setting the stamp itself moves the change time to now, so the pause must come after it; a later
// change to the file then shows in its Stamps.
void age(const std::string& path) {
  set_old_stamp(path);
  // The change time comes from a clock that moves in steps of a few milliseconds.
  const struct timespec pause = {0, 20 * 1000 * 1000};
  nanosleep(&pause, nullptr);
}
