// Running the built program in a child process, and temporary files.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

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
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    exec_tool(program, arguments);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  return Child{pid, in[1], out[0], err[0]};
}

ToolResult finish_tool(const Child& child, const std::string& input) {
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
      if (n <= 0 || written == input.size()) {
        close(child.in);
        in_open = false;
      }
    }
  }
  if (in_open) close(child.in);
  int status = 0;
  waitpid(child.pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

ToolResult run_tool(const std::vector<std::string>& arguments, const std::string& input,
                    const std::string& program) {
  return finish_tool(start_tool(arguments, program), input);
}

ToolResult run_under(const std::string& wrapper, std::vector<std::string> wrapper_arguments,
                     const std::vector<std::string>& arguments, const std::string& input) {
  wrapper_arguments.push_back(TAVLEK_BINARY);
  wrapper_arguments.insert(wrapper_arguments.end(), arguments.begin(), arguments.end());
  return run_tool(wrapper_arguments, input, wrapper);
}

void expect_run(const ToolRow& row) {
  SCOPED_TRACE(row.name);
  TempDir dir;
  std::string path = dir.write("target.bin", row.before);
  set_old_stamp(path);
  if (!row.list.empty()) write_file(path + ".list", with_path(row.list, path));
  if (row.untouched) age(path);
  const Stamps before = stamps(path);
  std::vector<std::string> args;
  for (const std::string& a : row.args) args.push_back(with_path(a, path));
  ToolResult result = row.limit == 0
                          ? run_tool(args, row.input)
                          : run_under("/usr/bin/prlimit", {"--fsize=" + std::to_string(row.limit)},
                                      args, row.input);
  EXPECT_EQ(result.status, row.status);
  EXPECT_EQ(result.out, with_path(row.out, path));
  EXPECT_EQ(result.err, with_path(row.err, path));
  EXPECT_EQ(read_file(path), row.after);
  EXPECT_TRUE(has_old_stamp(path));
  if (row.untouched) {
    EXPECT_TRUE(stamps(path) == before) << "the target's times changed";
  }
}

TempDir::TempDir(const std::string& parent) {
  std::string name = parent + "/tavlek-test-XXXXXX";
  if (mkdtemp(name.data()) == nullptr) abort();
  path_ = name;
}

TempDir::~TempDir() {
  std::filesystem::remove_all(path_);
}

std::string TempDir::write(const std::string& name, const std::string& content) const {
  std::string path = path_ + "/" + name;
  write_file(path, content);
  return path;
}

std::string repeat(const std::string& text, int count) {
  std::string result;
  for (int i = 0; i < count; ++i) result += text;
  return result;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  std::string result;
  size_t start = 0;
  for (size_t at; (at = text.find(from, start)) != std::string::npos; start = at + from.size()) {
    result.append(text, start, at - start);
    result += to;
  }
  result.append(text, start);
  return result;
}

std::string with_path(const std::string& text, const std::string& path) {
  return replace_all(text, "$F", path);
}

namespace {

// The report line with the words between the count and the name.
std::string report_line(long patches, const char* made, const std::string& path) {
  // Built by appending: gcc 12 gives a false -Wrestrict warning on "\n" + std::to_string(...).
  std::string line = "\n";
  line += std::to_string(patches);
  line += made;
  line += path;
  line += " by TAVLEK.\n";
  return line;
}

}  // namespace

std::string report(long patches, const std::string& path) {
  return report_line(patches, " Patche(s) made to ", path);
}

std::string listed(long patches, const std::string& path) {
  return report_line(patches, " Patche(s) would be made to ", path);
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

InProcessResult run_in_process(const std::function<int()>& call) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  InProcessResult result = {0, "", ""};
  const std::optional<ProgramEnd> end = caught_end([&] { result.status = call() & 0xFF; });
  if (end) result.status = end->code & 0xFF;
  fflush(stdout);
  result.out = testing::internal::GetCapturedStdout();
  result.err = testing::internal::GetCapturedStderr();
  return result;
}

bool Stamps::operator==(const Stamps& other) const {
  return modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
         changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
}

Stamps stamps(const std::string& path) {
  struct stat st = {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return {st.st_mtim, st.st_ctim};
}

void age(const std::string& path) {
  set_old_stamp(path);
  // The change time comes from a clock that moves in steps of a few milliseconds.
  const struct timespec pause = {0, 20 * 1000 * 1000};
  nanosleep(&pause, nullptr);
}

std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << content;
}

std::vector<LoggedCall> logged_calls(FileCall call) {
  std::vector<LoggedCall> calls;
  for (int i = 0; i < platform_logged_calls(); ++i) {
    if (platform_logged_call(i).call == call) calls.push_back(platform_logged_call(i));
  }
  return calls;
}

bool call_log_complete() {
  return platform_call_count(FileCall::write) + platform_call_count(FileCall::sync) <= kCallLogSize;
}
