// The Windows program under Wine, seen from Linux: end-to-end rows with their literal output,
// and a differential against the Linux program on random silent commands.
#include <crypt.h>
#include <fcntl.h>
#include <sys/personality.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "test/support.h"
#include "test/terminal.h"

namespace {

using namespace std::string_literals;

// Wine's own notes, such as on calls it carries out only in part, stay off the program's standard
// error.
[[maybe_unused]] const bool kWineQuiet = [] {
  setenv("WINEDEBUG", "-all", 1);
  return true;
}();

// Wine maps fixed addresses as it starts, and the kernel's address randomization now and then has
// put a mapping of the loader's there first: Wine then ends with status 1 before the program runs
// ("failed to map the shared user data"). The programs the tests start get a fixed layout, which
// exec passes on.
[[maybe_unused]] const bool kWineFixedLayout = [] {
  personality(static_cast<unsigned long>(personality(0xffffffff)) | ADDR_NO_RANDOMIZE);
  return true;
}();

// Runs the Windows program under Wine with the arguments and the standard input.
ToolResult run_windows(const std::vector<std::string>& arguments, const std::string& input = "") {
  std::vector<std::string> all = {TAVLEK_WINDOWS_PROGRAM};
  all.insert(all.end(), arguments.begin(), arguments.end());
  return run_tool(all, input, TAVLEK_WINE);
}

// The text with each newline as Windows writes it to a file, after a carriage return.
std::string crlf(const std::string& text) {
  return replace_all(text, "\n", "\r\n");
}

// A modification time that Windows keeps exactly: a whole number of 100 ns steps.
constexpr struct timespec kWindowsStamp = {1000000000, 987654300};

void set_stamp(const std::string& path, const struct timespec& stamp) {
  struct timespec times[2] = {{1000000000, 0}, stamp};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// One run of the Windows program on a target in a new folder, named target.bin there or as
// given; $F in the texts stands for the target's path.
struct WineRow {
  const char* name;
  std::string before;             // the target's content
  std::vector<std::string> args;  // the arguments
  std::string after;              // the target's content afterwards
  std::string out = "";           // standard output, with its CR LF line ends
  std::string err = "";           // standard error, as written
  int status = 0;
  std::string list = "";  // a command file written to $F.list when not empty
  const char* target = "target.bin";
};

void expect_windows_run(const WineRow& row) {
  SCOPED_TRACE(row.name);
  TempDir dir;
  const std::string path = dir.write(row.target, row.before);
  set_stamp(path, kWindowsStamp);
  if (!row.list.empty()) write_file(path + ".list", with_path(row.list, path));
  std::vector<std::string> args;
  for (const std::string& a : row.args) args.push_back(with_path(a, path));
  const ToolResult result = run_windows(args);
  EXPECT_EQ(result.status, row.status);
  EXPECT_EQ(result.out, with_path(row.out, path));
  EXPECT_EQ(result.err, with_path(row.err, path));
  EXPECT_EQ(read_file(path), row.after);
  EXPECT_TRUE(same_time(modified(path), kWindowsStamp)) << "the target's time changed";
}

std::string firmware() {
  return read_file(TAVLEK_SOURCE_DIR "/sample/firmware.bin");
}

// The sample firmware as the Linux program patches it.
std::string firmware_patched_on_linux() {
  TempDir dir;
  const std::string path = dir.write("firmware.bin", firmware());
  const ToolResult linux_run = run_tool({path, "s?\\x75\\x0a?\\xeb?"});
  EXPECT_EQ(linux_run.status, 2);
  return read_file(path);
}

// A target as the Linux program leaves it after the command file, whose $F names the target.
std::string fixed_on_linux(const std::string& before, const std::string& list) {
  TempDir dir;
  const std::string path = dir.write("target.bin", before);
  write_file(path + ".list", with_path(list, path));
  const ToolResult linux_run = run_tool({"@" + path + ".list"});
  EXPECT_EQ(linux_run.err, "");
  return read_file(path);
}

TEST(Windows, PatchesAsOnLinux) {
  const std::string fixes =
      "$F s?\\x75\\x0a?\\xeb?\r\n$F fix! crc32le 0-end-9 @end-7\r\n"
      "$F fix! crc32c 0-end-4 @end-3 ; and the ext4 form\r\n";
  const WineRow rows[] = {
      {.name = "the sample patch",
       .before = firmware(),
       .args = {"$F", "s?\\x75\\x0a?\\xeb?"},
       .after = firmware_patched_on_linux(),
       .out = crlf(report(2)),
       .status = 2},
      {.name = "a CR LF command file that a Ctrl-Z ends",
       .before = "abcabc",
       .args = {"@$F.list"},
       .after = "xbYabY",
       .out = crlf(report(1) + report(2)),
       .status = 3,
       .list = "; two entries\r\n$F *1s?a?x?\r\n$F s?c?Y?\x1a$F s?b?Z?\r\n"},
      {.name = "a listing writes nothing",
       .before = "xxuz",
       .args = {"$F", "l?u?v?"},
       .after = "xxuz",
       .out = crlf("$F: hit at 0x2, patch at 0x2: 75 -> 76\n" + listed(1)),
       .status = 1},
      {.name = "=N holds",
       .before = "a1a2",
       .args = {"$F", "=2s?a?b?"},
       .after = "b1b2",
       .out = crlf(report(2)),
       .status = 2},
      {.name = "=N does not hold",
       .before = "a1a2",
       .args = {"$F", "=1s?a?b?"},
       .after = "a1a2",
       .err = crlf("TAVLEK error: expected 1 hits in $F, found 2 (at 0x0, 0x2).\n"),
       .status = 249},
      {.name = "fix entries, their sums as on Linux",
       .before = firmware(),
       .args = {"@$F.list"},
       .after = fixed_on_linux(firmware(), fixes),
       .out = crlf(report(2) + report(1) + report(1)),
       .status = 4,
       .list = fixes},
      {.name = "a name with letters beyond ASCII",
       .before = "grey",
       .args = {"$F", "s?e?a?"},
       .after = "gray",
       .out = crlf(report(1)),
       .status = 1,
       .target = "Zürich-Ærø-名前.bin"},
  };
  for (const WineRow& row : rows) expect_windows_run(row);
}

TEST(Windows, VersionNamesThePlatform) {
  const ToolResult version = run_windows({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.substr(0, version.out.find("Copyright")),
            "tavlek " TAVLEK_VERSION "\r\nBuilt for Windows.\r\n");
}

// The characters Wine's console draws on a terminal, without the sequences that move the cursor,
// show and hide it and set colours in between; the blanks it skips are skipped here too.
std::string drawn_characters(const std::string& raw) {
  std::string text;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\x1b' && i + 1 < raw.size() && raw[i + 1] == '[') {
      for (i += 2; i < raw.size() && (raw[i] < 0x40 || raw[i] > 0x7e); ++i) {
      }
    } else if (raw[i] != ' ' && raw[i] != '\b' && raw[i] != '\r') {
      text += raw[i];
    }
  }
  return text;
}

// Whether Wine's console shows the text, blanks aside.
std::function<bool(const std::string&)> shows(const std::string& text) {
  return [text](const std::string& raw) {
    return drawn_characters(raw).find(replace_all(text, " ", "")) != std::string::npos;
  };
}

// The dialog on a console, as Wine makes one of a terminal: the cells are drawn with the pictures
// of their bytes, and keys come one at a time without Enter, a letter that is no answer and a
// special key (a zero, then its code) ignored.
TEST(Windows, TheDialogOnAConsole) {
  TempDir dir;
  const std::string path = dir.write("t", "\x55\xe8\x10\x20");
  TerminalRun run({TAVLEK_WINDOWS_PROGRAM, path, "?\\xe8?\\x90?"}, "", false, TAVLEK_WINE);
  ASSERT_TRUE(run.wait_until(shows("Change [Y/N/Q]?"))) << run.output();
  ASSERT_TRUE(run.wait_for_no_echo());
  run.type("x");
  run.type("\x1bOP");  // F1
  run.type("y");
  ASSERT_TRUE(run.wait_until(shows("Change [Y/N/Q]? Y - patched.")))
      << drawn_characters(run.output());
  ASSERT_TRUE(run.wait_until(shows("1 Patche(s) made to")));
  run.finish();
  EXPECT_EQ(read_file(path), "\x55\x90\x10\x20");
  // The character cells of the old bytes, U, Φ (0xe8) and ► (0x10), and of the new one, É (0x90).
  for (const char* picture : {"Φ", "►", "É"}) {
    EXPECT_NE(run.output().find(picture), std::string::npos) << picture << " in " << run.output();
  }
}

// A key without a character gives its scan code after the zero, taken as a character: an arrow's
// is ignored, and PgDn's, 0x51, is a Q.
TEST(Windows, PgDnAtTheQuestionAnswersQ) {
  TempDir dir;
  const std::string path = dir.write("t", "\x55\xe8\x10\x20");
  TerminalRun run({TAVLEK_WINDOWS_PROGRAM, path, "?\\xe8?\\x90?"}, "", false, TAVLEK_WINE);
  ASSERT_TRUE(run.wait_until(shows("Change [Y/N/Q]?"))) << run.output();
  ASSERT_TRUE(run.wait_for_no_echo());
  run.type("\x1b[A");   // Up, 0x48: an H
  run.type("\x1b[6~");  // PgDn
  ASSERT_TRUE(run.wait_until(shows("Change [Y/N/Q]? Q - Quitting: no further patches.")))
      << drawn_characters(run.output());
  run.finish();
  EXPECT_EQ(read_file(path), "\x55\xe8\x10\x20");
}

// Ctrl-C at the dialog's question ends the program at once: nothing more is written and no
// report line is printed.
TEST(Windows, CtrlCAtTheQuestionEndsTheProgram) {
  TempDir dir;
  const std::string path = dir.write("t", "\x55\xe8\x10\x20");
  TerminalRun run({TAVLEK_WINDOWS_PROGRAM, path, "?\\xe8?\\x90?"}, "", false, TAVLEK_WINE);
  ASSERT_TRUE(run.wait_until(shows("Change [Y/N/Q]?"))) << run.output();
  ASSERT_TRUE(run.wait_for_no_echo());
  run.type("\x03");
  const int status = run.finish();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0x3A);
  EXPECT_EQ(drawn_characters(run.output()).find("Patche(s)"), std::string::npos);
  EXPECT_EQ(read_file(path), "\x55\xe8\x10\x20");
}

// Ctrl-C on a console stops a silent run as SIGINT does on Linux: the patch made so far stays
// whole, the modification time is put back, no report line is printed, and the program ends as
// Ctrl-C ends a program on Windows (0xC000013A, of which a Linux parent sees the low byte).
TEST(Windows, CtrlCStopsASilentRunWithItsPatchWhole) {
  TempDir dir;
  const std::string path = dir.write("big.bin", "");
  // A sparse file of 16 GiB with one hit near its start, which Wine takes seconds to scan.
  ASSERT_EQ(truncate(path.c_str(), off_t{16} << 30), 0);
  {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(1000);
    file << "XYZ";
  }
  set_stamp(path, kWindowsStamp);
  TerminalRun run({TAVLEK_WINDOWS_PROGRAM, path, "s?XYZ?abc?"}, "", false, TAVLEK_WINE);
  ASSERT_TRUE(run.wait_until(shows("bytes scanned"))) << drawn_characters(run.output());
  run.type("\x03");
  const int status = run.finish();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0x3A);
  EXPECT_EQ(drawn_characters(run.output()).find("Patche(s)"), std::string::npos);
  std::ifstream file(path, std::ios::binary);
  file.seekg(1000);
  char patched[4] = {};
  file.read(patched, 3);
  EXPECT_STREQ(patched, "abc");
  EXPECT_TRUE(same_time(modified(path), kWindowsStamp));
}

// A command file that cannot be read twice, a FIFO, is read from a copy, which is gone after the
// run.
TEST(Windows, ACommandFileFromAFifo) {
  TempDir dir;
  const std::string target = dir.write("t", "abc");
  const std::string fifo = dir.path() + "/list";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] { write_file(fifo, target + " s?a?X?\r\n" + target + " s?c?Y?\r\n"); });
  const ToolResult run = run_windows({"@" + fifo});
  writer.join();
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_EQ(run.out, crlf(report(1, target) + report(1, target)));
  EXPECT_EQ(read_file(target), "XbY");
}

// Every exit status the program gives, from the Windows program.
TEST(Windows, ExitStatuses) {
  TempDir dir;
  const std::string target = dir.write("t", "aaa");
  const std::string missing = dir.path() + "/missing";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* exit_setting;
  };
  const Case cases[] = {
      {"three patches", {target, "s?a?a?"}, 3, nullptr},
      {"no patch", {target, "s?q?a?"}, 0, nullptr},
      {"standard, a patch", {target, "s?a?a?"}, 0, "standard"},
      {"standard, no patch", {target, "s?q?a?"}, 1, "standard"},
      {"the usage", {}, 0, nullptr},
      {"--version", {"--version"}, 0, nullptr},
      {"=N does not hold", {target, "=1s?a?b?"}, 249, nullptr},
      {"a syntax error", {target, "s?a"}, 251, nullptr},
      {"no command file", {"@" + missing}, 252, nullptr},
      {"no target", {missing, "s?a?b?"}, 253, nullptr},
      {"nothing to do", {"@"}, 254, nullptr},
      {"TAVLEK_EXIT not understood", {target, "s?a?a?"}, 254, "sometimes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnvironment exit_setting("TAVLEK_EXIT", c.exit_setting);
    EXPECT_EQ(run_windows(c.args).status, c.status);
  }
  // A write that fails: the undo file's name is a folder's, so its records cannot be written.
  std::filesystem::create_directory(target + ".undo");
  const ToolResult failed = run_windows({target, "us?a?b?"});
  EXPECT_EQ(failed.status, 250) << failed.err;
  EXPECT_EQ(read_file(target), "aaa");
}

// A patch with its undo record and the undo run: the bytes come back, and the modification time
// stays what it was to the 100 ns that Windows keeps, as Linux sees it.
TEST(Windows, UndoRoundTripKeepsTheStamp) {
  TempDir dir;
  const std::string path = dir.write("target.bin", "one two one");
  // A time finer than 100 ns is kept to its 100 ns: the patched file has that from then on.
  set_stamp(path, {1000000000, 987654321});
  const ToolResult patched = run_windows({path, "us?one?ONE?"});
  EXPECT_EQ(patched.status, 2) << patched.err;
  EXPECT_EQ(read_file(path), "ONE two ONE");
  EXPECT_TRUE(same_time(modified(path), kWindowsStamp));
  // A second command's records go before the first's in the same undo file, which is replaced.
  const ToolResult again = run_windows({path, "us?two?2?"});
  EXPECT_EQ(again.status, 1) << again.err;
  EXPECT_EQ(read_file(path), "ONE 2wo ONE");
  const std::string undo = read_file(path + ".undo");
  // The entries name the target in its folder, which the undo file's run resolves them in.
  EXPECT_EQ(undo,
            "; undo of a command on target.bin, which was 11 bytes long before it\n"
            "target.bin =1a+0x4s?\\h32?\\h74?\n"
            "; undo of a command on target.bin, which was 11 bytes long before it\n"
            "target.bin =1a+0x0s?\\h4f4e45?\\h6f6e65?\n"
            "target.bin =1a+0x8s?\\h4f4e45?\\h6f6e65?\n");
  const ToolResult undone = run_windows({"@" + path + ".undo"});
  EXPECT_EQ(undone.status, 3) << undone.err;
  EXPECT_EQ(read_file(path), "one two one");
  EXPECT_FALSE(std::filesystem::exists(path + ".undo")) << "a spent undo file is removed";
  EXPECT_TRUE(same_time(modified(path), kWindowsStamp));
}

// The access word of a copy of the Windows program, set with the documented command by the Linux
// program, with a digest that Linux's libxcrypt made: the copy runs with the word alone.
class WindowsAccessWord : public testing::TestWithParam<const char*> {};

TEST_P(WindowsAccessWord, OnlyTheRightWordRunsTheProgram) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  ASSERT_NE(crypt_gensalt_rn(GetParam(), 0, nullptr, 0, salt, sizeof salt), nullptr);
  struct crypt_data data = {};
  const std::string digest = crypt_rn("Open Sesame", salt, &data, sizeof data);
  TempDir dir;
  const std::string copy = dir.path() + "/tavlek-owned.exe";
  std::filesystem::copy_file(TAVLEK_WINDOWS_PROGRAM, copy);
  const ToolResult set =
      run_tool({copy, "+6*1s?\\xae\\x74\\x76\\x6b\\x5f\\xaf?" + digest + "\\0?"});
  ASSERT_EQ(set.status, 1) << set.err;
  const std::string target = dir.write("t", "abc");
  const auto run_copy = [&](const std::vector<std::string>& arguments) {
    std::vector<std::string> all = {copy};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return run_tool(all, "", TAVLEK_WINE);
  };
  for (const std::vector<std::string>& refused :
       {std::vector<std::string>{"open sesame", target, "s?a?x?"}, std::vector<std::string>{},
        std::vector<std::string>{"--help"}}) {
    const ToolResult run = run_copy(refused);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
  }
  EXPECT_EQ(read_file(target), "abc");
  const ToolResult right = run_copy({"Open Sesame", target, "s?a?x?"});
  EXPECT_EQ(right.status, 1) << right.err;
  EXPECT_EQ(right.out, crlf(report(1, target)));
  EXPECT_EQ(read_file(target), "xbc");
}

INSTANTIATE_TEST_SUITE_P(Methods, WindowsAccessWord, testing::Values("$y$", "$6$", "$2b$"));

// The pieces random search and new texts are made of: letters of a small alphabet, so that the
// searches hit, in plain, escaped and hexadecimal forms.
std::string random_text(std::mt19937& random, bool search) {
  static const char* const pieces[] = {"a", "b", "c", "ab", "\\x61", "\\x62", "\\0", "\\.", "A"};
  std::string text;
  const int length = std::uniform_int_distribution<int>(search ? 1 : 0, 3)(random);
  for (int i = 0; i < length; ++i) {
    text += pieces[std::uniform_int_distribution<size_t>(0, std::size(pieces) - 1)(random)];
  }
  return text;
}

// A random silent command: an offset, a limit, case-insensitive matching, a listing or a guard
// on the hits, in any mix. A first limit of 40 patches, which a later one replaces, keeps a
// replacement that makes new hits ahead of the search from going on to the 65,535 patches one
// command makes at most, which take Wine half a minute.
std::string random_command(std::mt19937& random) {
  static const char* const conditions[] = {"",      "i", "*1", "*2", "+1", "-1",
                                           "+0x10", "l", "=1", "=3", "5"};
  std::string command = "*40";
  for (int i = std::uniform_int_distribution<int>(0, 2)(random); i > 0; --i) {
    const std::string condition =
        conditions[std::uniform_int_distribution<size_t>(0, std::size(conditions) - 1)(random)];
    // A bare position right after a number would become part of it: *40 and 5 make *405.
    if (!condition.empty() && isdigit(condition[0]) && isdigit(command.back())) continue;
    command += condition;
  }
  return command + "s?" + random_text(random, true) + "?" + random_text(random, false) + "?";
}

std::string random_content(std::mt19937& random) {
  std::string content(std::uniform_int_distribution<size_t>(0, 64)(random), '\0');
  for (char& c : content) c = "abcAB\0\n"[std::uniform_int_distribution<int>(0, 6)(random)];
  return content;
}

// Random silent commands on random files give the same bytes, status, output and error from
// the Linux and the Windows program, carriage returns aside. Each seed is one test, so that they
// run side by side.
class WindowsDifferential : public testing::TestWithParam<int> {};

TEST_P(WindowsDifferential, SameAsLinux) {
  std::mt19937 random(static_cast<unsigned>(GetParam()));
  TempDir dir;
  for (int i = 0; i < 50; ++i) {
    const std::string content = random_content(random);
    const std::string command = random_command(random);
    SCOPED_TRACE(testing::Message() << "command " << i << ": " << command);
    const std::string on_linux = dir.write("linux.bin", content);
    const std::string on_windows = dir.write("windows.bin", content);
    const ToolResult linux_run = run_tool({on_linux, command});
    ToolResult windows_run = run_windows({on_windows, command});
    EXPECT_EQ(windows_run.status, linux_run.status);
    EXPECT_EQ(read_file(on_windows), read_file(on_linux));
    EXPECT_EQ(replace_all(windows_run.out, "\r\n", "\n"),
              replace_all(linux_run.out, on_linux, on_windows));
    EXPECT_EQ(replace_all(windows_run.err, "\r\n", "\n"),
              replace_all(linux_run.err, on_linux, on_windows));
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, WindowsDifferential, testing::Range(1, 7));

}  // namespace
