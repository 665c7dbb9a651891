// The one way the program reports a problem: a warning that returns, or a failure that ends it.
#pragma once

// Every status the program ends with other than the patch count of a normal end; the system
// reports the low eight bits, so -2 is seen as 254.
enum class ExitCode : int {
  nothing_to_do = -2,            // nothing to do, or an argument too long for its buffer
  bad_exit_setting = -2,         // TAVLEK_EXIT holds a value other than empty or "standard"
  target_not_opened = -3,        // the target of a single command cannot be opened
  command_file_not_opened = -4,  // the command file cannot be opened
  syntax_error = -5,             // a command, text or command file that cannot be read
  write_failed = -6,             // a write to the target or to standard output failed
  hit_count_mismatch = -7,       // the search is not found as often as the command's =N says
};

// Writes "TAVLEK error: ", the formatted message and ".\n" to standard error, and returns.
[[gnu::format(printf, 1, 2)]] void warn(const char* format, ...);

// Writes the message as warn does, after what standard output holds, and ends the program with
// the code as its exit status.
[[noreturn, gnu::format(printf, 2, 3)]] void fail(ExitCode code, const char* format, ...);

// Marks whether standard output holds a line that is not yet ended, such as the dialog's
// question, so that a failure ends that line before its message.
void set_output_line_open(bool open);

// Called before every message; the entry sets it to clear the progress line, so that a message
// never shares a line with it.
extern void (*before_message)();

// Called by fail before anything else, when set; a command-file run sets it to flush the files
// whose flush to disk waits.
extern void (*before_end)();

// Writes out what standard output holds; when that or any earlier write to it failed, ends the
// program with "cannot write standard output".
void check_standard_output();

// Ends the program with the given exit status.
[[noreturn]] void end_program(int status);
