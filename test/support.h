// Test support: observing how a call ends the program, and running the built program.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "test/program_end.h"

// How a call ended: whether it ended the program and with which code, and its standard error.
struct Ending {
  bool ended;
  int code;
  std::string err;
};

template <typename Call>
Ending observe_end(Call call) {
  Ending ending = {false, 0, ""};
  testing::internal::CaptureStderr();
  try {
    call();
  } catch (const ProgramEnd& end) {
    ending.ended = true;
    ending.code = end.code;
  }
  ending.err = testing::internal::GetCapturedStderr();
  return ending;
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

// Starts the program with the arguments in a new session without a controlling terminal.
Child start_tool(const std::vector<std::string>& arguments,
                 const std::string& program = TAVLEK_BINARY);

// Writes the input to a started program, collects its outputs and waits for its end.
ToolResult finish_tool(const Child& child, const std::string& input = "");

// Runs the program with the arguments and the given standard input, in a new session without a
// controlling terminal.
ToolResult run_tool(const std::vector<std::string>& arguments, const std::string& input = "",
                    const std::string& program = TAVLEK_BINARY);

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

// Replaces every occurrence of a text by another.
std::string replace_all(std::string text, const std::string& from, const std::string& to);

// Replaces every $F in a text by the target's path.
std::string with_path(const std::string& text, const std::string& path);

// The report line of a run that made the given number of patches, $F for the target's path.
std::string report(long patches);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);
