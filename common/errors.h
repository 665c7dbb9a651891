// The one way the program reports a problem: a warning that returns, or a failure that ends it.
#pragma once

// Every status the program ends with other than the patch count of a normal end; the system
// reports the low eight bits, so -2 is seen as 254.
enum class ExitCode : int {
  nothing_to_do = -2,            // nothing to do, or an argument too long for its buffer
  bad_exit_setting = -2,         // TAVLEK_EXIT holds a value other than empty or "standard"
  bad_thread_setting = -2,       // TAVLEK_THREADS holds a value other than empty or a whole
                                 // number from 1 on
  bad_arguments = -2,            // an argument is empty or would not be used
  target_not_opened = -3,        // the target of a single command cannot be opened, or with
                                 // TAVLEK_EXIT=standard that of a command-file entry
  command_file_not_opened = -4,  // the command file cannot be opened
  syntax_error = -5,             // a command, text or command file that cannot be read
  bad_patch = -5,                // a patch file that does not hold to its format
  write_failed = -6,             // a write to the target or to standard output failed
  hit_count_mismatch = -7,       // the search is not found as often as the command's =N says, or
                                 // its hits cannot be counted
  not_that_file = -7,            // a file is not the one that an identity line or a patch was
                                 // made for, or would have to be shortened
  fix_refused = -7,              // a fix entry's range, position or structure is not in its file,
                                 // its stored value was wrong before the patches, or its range
                                 // cannot be read
};

// Writes "TAVLEK error: ", the formatted message and ".\n" to standard error, and returns.
[[gnu::format(printf, 1, 2)]] void warn(const char* format, ...);

// Writes the message as warn does, after what standard output holds, and ends the program with
// the code as its exit status.
[[noreturn, gnu::format(printf, 2, 3)]] void fail(ExitCode code, const char* format, ...);

// Where in a command file the entry being read begins.
struct FailurePlace {
  const char* file;  // the command file, or nullptr while no entry is being read
  long line;         // the line the entry begins on, from 1
};

// From now on the message of every failure for a syntax error or a guard (an entry's own text
// and what it expects of its file) ends with " (FILE line LINE)", naming the place as it stands
// at the failure, unless its file is nullptr; nullptr for no place. The place is its owner's,
// the run's, which notes there where each entry begins; a failure sets its file to nullptr.
void set_failure_place(FailurePlace* place);
// The system's text for an errno value, as the messages after a file's name give it. The program
// takes no language for messages from the environment, so it is the English one of the "C" locale,
// in Linux's words on every system (platform_reason).
[[nodiscard]] const char* system_reason(int error);

// Marks whether standard output holds a line that is not yet ended, such as the dialog's
// question, so that a failure ends that line before its message.
void set_output_line_open(bool open);

// Makes fail call cleanup with the context, first of all and once, in place of the cleanup set
// before; nullptr for none. The engine sets one that lets go of what its run holds, the target's
// descriptor and lock above all, so that a failure leaves the process as a normal end does.
void set_failure_cleanup(void (*cleanup)(void* context), void* context);

// Writes out what standard output holds; when that or any earlier write to it failed, ends the
// program with "cannot write standard output", unless a stop signal was noted (a closed pipe's
// SIGPIPE among them), which the caller then ends the program by.
void check_standard_output();

// Ends the open line of standard output, if one is open, and writes out what it holds, whether
// or not that succeeds, as the program is about to end.
void flush_standard_output();

// Ends the program with the given exit status.
[[noreturn]] void end_program(int status);
