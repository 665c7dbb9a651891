// Test support: a run of its own for each test, observing how a call ends the program, running the
// built program, and the texts and files the tests compare.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "modes/context.h"
#include "platform/faults.h"
#include "test/program_end.h"

// A fixture whose every test works on a run of its own, which starts as the program's static run
// does: all bytes zero, then the members' own initial values. A Run is about 100 MiB, so it is
// taken from calloc, whose zero pages cost nothing until the test touches them, where a Run{}
// would write every byte. When the test ends, fail forgets the run's cleanup and place, and the
// run is freed.
class RunTest : public testing::Test {
 protected:
  RunTest();
  ~RunTest() override;

 private:
  void* memory_;  // the zeroed block the run lies in, aligned inside it

 protected:
  ::Run& run;  // the test's run; testing::Test has a Run() of its own
};

// How a call ended: whether it ended the program and with which code, and its standard error.
struct Ending {
  bool ended;
  int code;
  std::string err;
};

// How a call ended, with its standard error.
template <typename Call>
Ending observe_end(Call call) {
  testing::internal::CaptureStderr();
  const std::optional<ProgramEnd> end = caught_end(call);
  const std::string err = testing::internal::GetCapturedStderr();
  return {end.has_value(), end ? end->code : 0, err};
}

// Runs a call that must not end the program, its standard output and error captured. When it
// does end it, the failure is recorded here with what the call wrote on standard error, inside
// the caller's SCOPED_TRACE, which an end escaping the test would leave unnamed.
template <typename Call>
void expect_no_end(Call call) {
  testing::internal::CaptureStdout();
  const Ending ending = observe_end(call);
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(ending.ended) << "the call ended the program with code " << ending.code << ": "
                             << ending.err;
}

// What a run of a program gave.
struct ToolResult {
  int status;       // exit status, or 128 + signal number when a signal ended it
  std::string out;  // standard output
  std::string err;  // standard error
};

// A program started by start_tool: its process and our ends of the pipes to its standard
// input, output and error.
struct Child {
  pid_t pid;
  int in;
  int out;
  int err;
};

// Becomes the program, run with the arguments; ends the process when it cannot be run.
[[noreturn]] void exec_tool(const std::string& program, const std::vector<std::string>& arguments);

// Starts the program with the arguments in a new session without a controlling terminal.
Child start_tool(const std::vector<std::string>& arguments,
                 const std::string& program = TAVLEK_BINARY);

// Writes the input to a started program, collects its outputs and waits for its end.
ToolResult finish_tool(const Child& child, const std::string& input = "");

// Runs the program with the arguments and the given standard input, in a new session without a
// controlling terminal.
ToolResult run_tool(const std::vector<std::string>& arguments, const std::string& input = "",
                    const std::string& program = TAVLEK_BINARY);

// Sets an environment variable, or unsets it for a nullptr value, for the programs a test starts
// while it lives, and then puts the old value back. Every test starts the programs with LC_ALL
// set to C.UTF-8, TERM to xterm, and NO_COLOR, TAVLEK_EXIT and TAVLEK_THREADS unset, whatever the
// shell that ran the tests had.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  bool was_set_;
  std::string old_value_;
};

// One run of the built program on a target file in a new temporary folder, and what it must
// give. $F in the texts stands for the target's path.
struct ToolRow {
  const char* name;
  std::string before;             // the target's content, "" for an empty file
  std::vector<std::string> args;  // the arguments
  std::string after;              // the target's content afterwards
  std::string out = "";           // standard output
  std::string err = "";           // standard error
  int status = 0;
  std::string input = "";  // standard input
  long limit = 0;          // a file-size limit in bytes, beyond which every write fails; 0 for none
  std::string list = "";   // a command file written to $F.list when not empty
  bool untouched = false;  // the run may not write: the target keeps its modification and change
                           // times, checked with an old modification time set before the run
};

// A text as the program writes it to standard output or error: on Windows each newline after a
// carriage return, as a text stream writes it there.
std::string native_text(const std::string& text);

// Runs the row, named in any failure, and checks its status, outputs and the target afterwards,
// whose modification time, patched or not, must be the one it had before.
void expect_run(const ToolRow& row);

// Runs the program with the arguments under a wrapper program, such as prlimit or timeout, which
// gets its own arguments before the program's path.
ToolResult run_under(const std::string& wrapper, std::vector<std::string> wrapper_arguments,
                     const std::vector<std::string>& arguments, const std::string& input = "");

// A temporary folder, removed with everything in it at the end of the test; in /tmp, or in the
// given folder, such as /dev/shm for a test whose many flushes would wait for a disk.
class TempDir {
 public:
  explicit TempDir(const std::string& parent = "/tmp");
  ~TempDir();
  const std::string& path() const {
    return path_;
  }
  // Writes a file in the folder and returns its path.
  std::string write(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

// The text written count times over.
std::string repeat(const std::string& text, int count);

// Replaces every occurrence of a text by another.
std::string replace_all(std::string text, const std::string& from, const std::string& to);

// Replaces every $F in a text by the target's path.
std::string with_path(const std::string& text, const std::string& path);

// The report line of a run that made the given number of patches to the file named by path;
// by default $F, which with_path replaces.
std::string report(long patches, const std::string& path = "$F");

// The report line of a listing that would make the given number of patches, as report's.
std::string listed(long patches, const std::string& path = "$F");

// A file's modification time.
struct timespec modified(const std::string& path);

// A modification time, with nanoseconds, that no run of the tests gives a file by writing it.
constexpr struct timespec kOldStamp = {1000000000, 987654321};

// Sets a file's modification time to kOldStamp, its access time to another moment.
void set_old_stamp(const std::string& path);

// Whether a file's modification time is kOldStamp.
bool has_old_stamp(const std::string& path);

// How a run of the program's own functions inside the test ended: the status it returned or
// ended the program with, and its standard output and error.
struct InProcessResult {
  int status;
  std::string out;
  std::string err;
};
InProcessResult run_in_process(const std::function<int()>& call);

// Checks that an in-process run on the file at path ended with the status and standard output,
// $F in it for the path, said nothing on standard error, and left the file holding after with its
// old stamp.
void expect_in_process_end(const InProcessResult& result, const std::string& path, int status,
                           const std::string& out, const std::string& after);

// A file's modification and change times.
struct Stamps {
  struct timespec modified;
  struct timespec changed;
  bool operator==(const Stamps& other) const;
};
Stamps stamps(const std::string& path);

// Gives a file kOldStamp as set_old_stamp does and waits until the clock that sets change times
// has moved on, so that any later write to the file, or setting of its times, changes its change
// time.
void age(const std::string& path);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);

// The blocks in which a file system keeps holes: 4 KiB on the file systems the tests run on.
constexpr size_t kHoleBlock = 4096;

// Writes a file with the content, each of its blocks of kHoleBlock bytes that holds only zeros
// left a hole, where the file system keeps holes (on Windows, where a file is not sparse unless
// it asks, written out as zeros).
void write_sparse(const std::string& path, const std::string& content);

// The writes or the flushes that the failure seam's log holds, oldest first.
std::vector<LoggedCall> logged_calls(FileCall call);

// Whether the seam's log holds every write and flush made since it was cleared.
bool call_log_complete();
