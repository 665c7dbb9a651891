// Run control: from the argument vector to the exit status.
#include "run/run.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "apply/apply.h"
#include "command/command.h"
#include "command/command_file.h"
#include "common/errors.h"
#include "common/printable.h"
#include "common/texts.h"
#include "diff/diff.h"
#include "modes/context.h"
#include "platform/platform.h"
#include "run/access.h"
#include "run/help.h"
#include "target/target.h"

namespace {

// The usage text, line by line; each "%s" is the program's name but for the first line's three.
const char* const usage_lines[] = {
    "",
    "%s %s: patches any file %s",
    "",
    "Usage:\t%s fname  +##*##si?search_text?new_text?",
    "   or:\t%s @fname",
    "",
    "fname\tfile to be patched",
    "+##\t+ve or -ve offset from the start of the search text",
    "*##\tmaximum number of patches",
    "s\tsilent patch, default is confirm each patch",
    "i\tcase insensitive patch, default is case sensitive",
    "@fname\tfile with (multiple) %s commands, with format:",
    "\tfname  +##*##s?search_text?new_text?",
    "text\tC-type character constant, possibly including:",
    "\t\\a (07h), \\b (08h), \\f (0Ch), \\n (0Ah), \\r (0Dh), \\t (09h), \\v (0Bh);",
    "\t\\###   (octal byte, not more than 3 digits);",
    "\t\\w#### (hexadecimal word, not more than 4 digits);",
    "\t\\x##   (hexadecimal byte, not more than 2 digits);",
    "\t\\h     (the rest of the text contains two-digit hexadecimal bytes).",
    "\tThe characters \\ ? ' \" must be written as: \\\" \\\\ \\? \\' \\\".",
    "",
    "Eg.\t%s test *1?\\h0d0a00?\\r\\n\\0?",
    "which makes one change, where the replace text equals the search text.",
};

// Writes the usage text to standard error.
void print_usage() {
  fprintf(stderr, "%s\n", usage_lines[0]);
  fprintf(stderr, usage_lines[1], program_name, version_text, credit_line);
  fputc('\n', stderr);
  // Every other line holds at most one "%s", the program's name.
  for (size_t i = 2; i < sizeof usage_lines / sizeof usage_lines[0]; ++i) {
    fprintf(stderr, usage_lines[i], program_name);
    fputc('\n', stderr);
  }
}

// The exit status of a normal end after the given number of patches and of commands that k found
// done. With TAVLEK_EXIT=standard (standard_exit) it is 0 after at least one patch or one command
// done and 1 after none, as scripts expect; otherwise it is the patch count.
int normal_status(bool standard_exit, long patches, long done = 0) {
  if (standard_exit) return patches > 0 || done > 0 ? 0 : 1;
  return static_cast<int>(patches & 0xFF);
}

// Refuses a TAVLEK_EXIT that is neither unset, empty nor "standard", so that a misspelt value
// does not silently give the statuses a script did not ask for.
void check_exit_setting(const char* setting) {
  if (setting == nullptr || setting[0] == '\0' || strcmp(setting, "standard") == 0) return;
  fail(ExitCode::bad_exit_setting,
       "TAVLEK_EXIT=%s is not understood; set it to standard or leave it empty",
       printable(setting).text);
}

// The most threads a search may use: the processors the program may run on, or fewer as
// TAVLEK_THREADS says; 1 keeps the search on the main thread. A TAVLEK_THREADS that is no whole
// number from 1 on is refused, so that a misspelt value does not silently give another speed.
int search_threads(const char* setting) {
  const int processors = platform_processors();
  if (setting == nullptr || setting[0] == '\0') return processors;
  char* end = nullptr;
  errno = 0;
  const long threads = strtol(setting, &end, 10);
  if (setting[0] < '0' || setting[0] > '9' || *end != '\0' || errno != 0 || threads < 1) {
    fail(ExitCode::bad_thread_setting,
         "TAVLEK_THREADS=%s is not understood; set it to a number of threads from 1 on, or leave "
         "it empty",
         printable(setting).text);
  }
  return static_cast<int>(std::min<long>(threads, processors));
}

// Copies an argument into a buffer of the given size, refusing one that does not fit.
void copy_argument(char* buffer, int size, const char* argument, const char* what) {
  size_t length = strlen(argument);
  if (length >= static_cast<size_t>(size)) {
    fail(ExitCode::nothing_to_do, "%s longer than %d characters", what, size - 1);
  }
  memcpy(buffer, argument, length + 1);
}

// The first argument that sorting them would leave unused, or nullptr when each is used: any but
// the first that names no command file and the last of the others after it, every command file
// but the last, and a command file beside a target.
const char* unused_argument(int count, char** arguments) {
  int name = -1;  // the target's name
  int text = -1;  // the command text that would be used
  int file = -1;  // the command file that would be used
  for (int i = 0; i < count; ++i) {
    if (arguments[i][0] == '@') {
      file = i;
    } else if (name < 0) {
      name = i;
    } else {
      text = i;
    }
  }
  for (int i = 0; i < count; ++i) {
    const bool used = arguments[i][0] == '@' ? name < 0 && i == file : i == name || i == text;
    if (!used) return arguments[i];
  }
  return nullptr;
}

// Refuses an empty argument and one that would not be used, so that nothing the user typed is
// dropped without a word: a second target, a second command text, a command file beside a target.
void check_arguments(int count, char** arguments) {
  for (int i = 0; i < count; ++i) {
    if (arguments[i][0] == '\0') fail(ExitCode::bad_arguments, "empty argument");
  }
  if (const char* unused = unused_argument(count, arguments)) {
    fail(ExitCode::bad_arguments,
         "argument %s is not used; several targets go in a command file (@LIST)",
         printable(unused).text);
  }
}

// Puts each argument into its buffer of the run: the target name, the command text, or after an
// @ the command-file name.
void sort_arguments(Run& run, int count, char** arguments) {
  run.target_name[0] = '\0';
  run.command_file_name[0] = '\0';
  run.command_text[0] = '\0';
  for (int i = 0; i < count; ++i) {
    const char* argument = arguments[i];
    if (argument[0] == '@') {
      copy_argument(run.command_file_name, kNameSize, argument + 1, "command-file name");
    } else if (run.target_name[0] == '\0') {
      copy_argument(run.target_name, kNameSize, argument, "file name");
    } else {
      copy_argument(run.command_text, kCommandTextSize, argument, "command text");
    }
  }
}

// The format that a --diff option names, whole: --diff, --diff=ips, --diff=ips32 or --diff=bps;
// false for any other argument.
bool diff_option(const char* argument, DiffFormat* format) {
  const struct {
    const char* option;
    DiffFormat format;
  } options[] = {{"--diff", DiffFormat::commands},
                 {"--diff=ips", DiffFormat::ips},
                 {"--diff=ips32", DiffFormat::ips32},
                 {"--diff=bps", DiffFormat::bps}};
  for (const auto& option : options) {
    if (strcmp(argument, option.option) == 0) {
      *format = option.format;
      return true;
    }
  }
  return false;
}

// The comparison of --diff OLD NEW [NAME] on its arguments, with the status of cmp(1).
int run_diff_arguments(DiffFormat format, int count, char** arguments) {
  for (int i = 0; i < count; ++i) {
    if (arguments[i][0] == '\0') fail(ExitCode::bad_arguments, "empty argument");
  }
  if (count < 2 || count > 3) {
    fail(ExitCode::bad_arguments,
         "--diff takes two files, OLD and NEW, and a NAME for OLD in the "
         "entries if it is to be another");
  }
  static Diff diff;  // the one comparison of the program
  return run_diff(diff, format, arguments[0], arguments[1],
                  count == 3 ? arguments[2] : arguments[0]);
}

// --apply PATCH TARGET [u] on its arguments, after a --dry-run or not.
int run_apply_arguments(Run& run, int count, char** arguments, bool standard_exit) {
  for (int i = 0; i < count; ++i) {
    if (arguments[i][0] == '\0') fail(ExitCode::bad_arguments, "empty argument");
  }
  if (count < 2 || count > 3 || (count == 3 && strcmp(arguments[2], "u") != 0)) {
    fail(ExitCode::bad_arguments,
         "--apply takes a patch, its target and u to record the undo file, or no more");
  }
  static PatchFile patch;  // the one patch of the program
  const long writes = run_apply(run, patch, arguments[0], arguments[1], count == 3);
  if (writes < 0) return static_cast<int>(ExitCode::target_not_opened);
  return normal_status(standard_exit, writes);
}

}  // namespace

int run_single_command(Run& run, bool standard_exit) {
  const long patches = run_command(run, run.target_name, run.command_text);
  if (patches < 0) {
    // A name that looks like an option most likely is one the program does not have.
    if (run.target_name[0] == '-') fputs("try 'tavlek --help'\n", stderr);
    return static_cast<int>(ExitCode::target_not_opened);
  }
  return normal_status(standard_exit, patches, run.done_commands);
}

namespace {

// The program on its argument vector, up to its exit status, with the run it works on.
int run_arguments(Run& run, int argc, char** argv) {
  platform_init();
  // For the whole run, so that a stop at any moment, a wait for a lock or a count included, ends
  // it with its files safe.
  platform_catch_stop_signals();
  set_printable_utf8(platform_terminal_kind().utf8);
  const char* exit_setting = getenv("TAVLEK_EXIT");
  const bool standard_exit = exit_setting != nullptr && strcmp(exit_setting, "standard") == 0;
  int first = 1;
  if (access_word_set()) {
    // A refused word ends the run as one that patched nothing, and says nothing at all, not even
    // about a TAVLEK_EXIT it does not understand.
    if (argc < 2 || !access_word_matches(argv[1])) return normal_status(standard_exit, 0);
    first = 2;
  }
  check_exit_setting(exit_setting);
  run.scan.threads = search_threads(getenv("TAVLEK_THREADS"));
  if (first >= argc || argv[first][0] == '?') {
    print_usage();
    return 0;
  }
  // The GNU options are recognised only as the whole first argument, so that any other argument
  // may still name a file or be a command text, such as one that begins with "--".
  if (strcmp(argv[first], "--help") == 0) {
    print_help();
    return 0;
  }
  if (strcmp(argv[first], "--version") == 0) {
    print_version();
    return 0;
  }
  DiffFormat format;
  if (diff_option(argv[first], &format)) {
    return run_diff_arguments(format, argc - first - 1, argv + first + 1);
  }
  // --dry-run and --json, in either order, before the other arguments.
  for (; first < argc; ++first) {
    if (strcmp(argv[first], "--dry-run") == 0) {
      run.dry_run = true;
    } else if (strcmp(argv[first], "--json") == 0) {
      run.json = true;
    } else {
      break;
    }
  }
  // A patch's records and a comparison are no hits of a command, which are what --json writes.
  if (run.json && first < argc && diff_option(argv[first], &format)) {
    fail(ExitCode::bad_arguments, "--json does not go with --diff");
  }
  if (first < argc && strcmp(argv[first], "--apply") == 0) {
    if (run.json) fail(ExitCode::bad_arguments, "--json does not go with --apply");
    return run_apply_arguments(run, argc - first - 1, argv + first + 1, standard_exit);
  }
  check_arguments(argc - first, argv + first);
  sort_arguments(run, argc - first, argv + first);
  if (run.target_name[0] != '\0') return run_single_command(run, standard_exit);
  if (run.command_file_name[0] != '\0') {
    const FileRunResult result = run_command_file(run, run.command_file_name);
    // For a script an entry skipped is a failure, even when the others patched; a dry run, which
    // is there to show what would fail, ends so whatever TAVLEK_EXIT says.
    if ((standard_exit || run.dry_run) && result.skipped) {
      return static_cast<int>(ExitCode::target_not_opened);
    }
    return normal_status(standard_exit, result.patches, run.done_commands);
  }
  fail(ExitCode::nothing_to_do, "Invalid command line: nothing to do");
}

}  // namespace

int run_main(int argc, char** argv) {
  static Run run;  // the one run of the program
  const int status = run_arguments(run, argc, argv);
  check_standard_output();
  // From here on a signal ends the program as it does by default; one that came since the run's
  // last look at them ends it now, by the same signal.
  platform_release_stop_signals();
  end_if_stopped(run.flushes);
  return status;
}
