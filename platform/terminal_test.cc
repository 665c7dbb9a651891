// The program on a pseudo-terminal as its controlling terminal: colours, keys without echo, and
// the terminal's settings put back after the run and after a signal at the prompt.
#include "test/terminal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "target/target.h"
#include "test/support.h"

namespace {

// The settings a key read changes, compared with those the terminal had before the run.
void expect_settings_back(const TerminalRun& run) {
  const struct termios now = run.settings(), before = run.initial_settings();
  EXPECT_EQ(now.c_lflag, before.c_lflag);
  EXPECT_EQ(now.c_iflag, before.c_iflag);
  EXPECT_EQ(now.c_oflag, before.c_oflag);
  EXPECT_EQ(now.c_cc[VMIN], before.c_cc[VMIN]);
  EXPECT_EQ(now.c_cc[VTIME], before.c_cc[VTIME]);
  EXPECT_NE(now.c_lflag & ECHO, 0u);
  EXPECT_NE(now.c_lflag & ICANON, 0u);
}

TEST(OnATerminal, BrightCellsAreTheHighlightedOnesAndKeysAreNotEchoed) {
  TempDir dir;
  std::string path = dir.write("t", "ab\acd");
  TerminalRun run({path, "?\\a?Z?"});
  ASSERT_TRUE(run.wait_for("Change [Y/N/Q]? "));
  ASSERT_TRUE(run.wait_for_no_echo());
  run.type("xy");
  const int status = run.finish();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(
      mark_bright(run.output()),
      "Search:\t000000  ∙∙ ∙∙ {07 }∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙{•}∙∙∙∙∙∙∙∙∙∙∙∙∙\r\n"
      "Old:\t000000  61 62 {07 }63 64 ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ab{•}cd∙∙∙∙∙∙∙∙∙∙∙\r\n"
      "New:\t000000  ∙∙ ∙∙ {5a }∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙{Z}∙∙∙∙∙∙∙∙∙∙∙∙∙\r\n"
      "Change [Y/N/Q]? Y - patched.\r\n"
      "\r\n"
      "1 Patche(s) made to " +
          path + " by TAVLEK.\r\n");
  // Normal cells are light grey on blue; only the bright ones above are white.
  EXPECT_NE(run.output().find("\x1b[0;37;44m61 \x1b[0m"), std::string::npos);
  EXPECT_NE(run.output().find("\x1b[0;97;44m07 \x1b[0m"), std::string::npos);
  expect_settings_back(run);
  EXPECT_EQ(read_file(path), "abZcd");
}

TEST(OnATerminal, NoColorLeavesOnlyTheHighlightInReverseVideo) {
  TempDir dir;
  std::string path = dir.write("t", "abc");
  setenv("NO_COLOR", "1", 1);
  TerminalRun run({path, "?b?Z?"});
  unsetenv("NO_COLOR");
  ASSERT_TRUE(run.wait_for_no_echo());
  run.type("n");
  const int status = run.finish();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(run.output().find("4m"), std::string::npos) << "a colour sequence was drawn";
  EXPECT_NE(run.output().find("\x1b[0m61 \x1b[0m\x1b[0;7m62 \x1b[0m\x1b[0m63 "), std::string::npos);
  expect_settings_back(run);
}

TEST(OnATerminal, WithStandardOutputInAFileTheCellsStayOnTheScreen) {
  TempDir dir;
  std::string path = dir.write("t", "abc");
  std::string out = dir.path() + "/out";
  TerminalRun run({path, "?b?Z?"}, out);
  ASSERT_TRUE(run.wait_for_no_echo());
  run.type("n");
  const int status = run.finish();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(out),
            "Search:\t000000  \nOld:\t000000  \nNew:\t000000  \n"
            "Change [Y/N/Q]? N - NOT patched.\n\n0 Patche(s) made to " +
                path + " by TAVLEK.\n");
  EXPECT_EQ(mark_bright(run.output()),
            // The three rows' cells only: their text went into the file.
            "∙∙ {62 }∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙{b}∙∙∙∙∙∙∙∙∙∙∙∙∙∙"
            "61 {62 }63 ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ a{b}c∙∙∙∙∙∙∙∙∙∙∙∙∙"
            "∙∙ {5a }∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙{Z}∙∙∙∙∙∙∙∙∙∙∙∙∙∙");
  expect_settings_back(run);
}

struct Interruption {
  const char* name;
  const char* keys;  // typed at the second prompt, or nullptr to send the signal
  int signal_number;
};

// Every signal whose default action ends the program, sent or typed at the question.
TEST(OnATerminal, ASignalAtThePromptRestoresTheTerminalAndEndsTheRun) {
  const Interruption interruptions[] = {
      {"Ctrl-C", "\x03", SIGINT},        {"Ctrl-\\", "\x1c", SIGQUIT},
      {"SIGTERM", nullptr, SIGTERM},     {"SIGHUP", nullptr, SIGHUP},
      {"SIGUSR1", nullptr, SIGUSR1},     {"SIGUSR2", nullptr, SIGUSR2},
      {"SIGALRM", nullptr, SIGALRM},     {"SIGVTALRM", nullptr, SIGVTALRM},
      {"SIGPROF", nullptr, SIGPROF},     {"SIGXCPU", nullptr, SIGXCPU},
      {"SIGPWR", nullptr, SIGPWR},       {"SIGIO", nullptr, SIGIO},
      {"SIGSTKFLT", nullptr, SIGSTKFLT}, {"SIGSYS", nullptr, SIGSYS},
      {"SIGTRAP", nullptr, SIGTRAP},     {"SIGABRT", nullptr, SIGABRT},
      {"SIGILL", nullptr, SIGILL},       {"SIGFPE", nullptr, SIGFPE},
      {"SIGBUS", nullptr, SIGBUS},       {"SIGSEGV", nullptr, SIGSEGV},
      {"SIGRTMIN", nullptr, SIGRTMIN},   {"SIGRTMAX", nullptr, SIGRTMAX},
      {"SIGPIPE", nullptr, SIGPIPE},
  };
  for (const Interruption& interruption : interruptions) {
    SCOPED_TRACE(interruption.name);
    TempDir dir;
    std::string path = dir.write("t", "a-a");
    struct timespec old_stamp[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old_stamp, 0), 0);
    TerminalRun run({path, "?a?b?"});
    ASSERT_TRUE(run.wait_for_no_echo());
    run.type("y");
    ASSERT_TRUE(run.wait_for(" - patched.\r\n"));
    ASSERT_TRUE(run.wait_for_no_echo());
    if (interruption.keys != nullptr) {
      run.type(interruption.keys);
    } else {
      run.send_signal(interruption.signal_number);
    }
    const int status = run.finish();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), interruption.signal_number);
    expect_settings_back(run);
    // The answered patch is in the file; no report line, and the stamp is not put back.
    EXPECT_EQ(read_file(path), "b-a");
    EXPECT_EQ(run.output().find("Patche(s)"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_NE(st.st_mtim.tv_sec, 1000000000);
  }
}

// A run answered y at the first of two hits, and n at the second after what happens in between.
void expect_run_goes_on(TerminalRun& run, const std::string& path) {
  ASSERT_TRUE(run.wait_for_no_echo());
  run.type("y");
  ASSERT_TRUE(run.wait_for(" - patched.\r\n"));
  ASSERT_TRUE(run.wait_for_no_echo());
  run.type("n");
  const int status = run.finish();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(run.output().find("Change [Y/N/Q]? Y - patched.\r\n"), std::string::npos);
  EXPECT_NE(run.output().find("Change [Y/N/Q]? N - NOT patched.\r\n"), std::string::npos);
  expect_settings_back(run);
  EXPECT_EQ(read_file(path), "b-a");
}

// A signal the caller ignores, as nohup ignores SIGHUP, stays ignored at the question.
TEST(OnATerminal, AnIgnoredSignalStaysIgnoredAtThePrompt) {
  for (int signal_number : {SIGHUP, SIGUSR1}) {
    SCOPED_TRACE(signal_number);
    TempDir dir;
    std::string path = dir.write("t", "a-a");
    struct sigaction ignore = {}, old = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(signal_number, &ignore, &old);
    TerminalRun run({path, "?a?b?"});
    sigaction(signal_number, &old, nullptr);
    ASSERT_TRUE(run.wait_for_no_echo());
    run.send_signal(signal_number);
    expect_run_goes_on(run, path);
  }
}

TEST(OnATerminal, WhileStoppedByCtrlZTheTerminalHasItsSettingsAndKeysWorkAfterwards) {
  TempDir dir;
  std::string path = dir.write("t", "a-a");
  TerminalRun run({path, "?a?b?"}, "", true);
  ASSERT_TRUE(run.wait_for_no_echo());
  run.type("\x1a");
  ASSERT_TRUE(run.wait_for_stop());
  expect_settings_back(run);
  run.send_signal(SIGCONT);
  expect_run_goes_on(run, path);
}

TEST(OnATerminal, ACtrlZThatCannotStopTheProgramChangesNothing) {
  TempDir dir;
  std::string path = dir.write("t", "a-a");
  // Leading its own session, the program has no shell to stop for, so the stop is discarded.
  TerminalRun run({path, "?a?b?"});
  ASSERT_TRUE(run.wait_for_no_echo());
  run.type("\x1a");
  // Nothing outside shows that the program has handled the Ctrl-Z, so give it time to; the next
  // key must then still be read without echo and without Enter.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  expect_run_goes_on(run, path);
}

}  // namespace

namespace {

// A silent run that lasts more than a second: a file of sixteen buffer fills with one hit at its
// end, run by the program of the test build with a clock that moves a quarter second at each
// reading, so that the line is due from the fourth fill on without any real waiting.
constexpr off_t kLongRunSize = 16 * kWindowRead;

std::string long_run_file(const TempDir& dir) {
  return dir.write("large", std::string(kLongRunSize - 1, '\0') + "Z");
}

// The step of the program's clock, in milliseconds, for a long run.
constexpr char kLongRunClockStep[] = "250";

TEST(Progress, ALongSilentRunShowsALineOnTheTerminalAndErasesIt) {
  TempDir dir;
  std::string path = long_run_file(dir);
  ScopedEnvironment stepped_clock("TAVLEK_TEST_CLOCK_STEP", kLongRunClockStep);
  TerminalRun run({path, "s?Z?Y?"}, "", false, TAVLEK_SEAM_BINARY);
  const int status = run.finish();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string& out = run.output();
  const size_t line = out.find("\rTAVLEK: ");
  ASSERT_NE(line, std::string::npos) << out;
  EXPECT_NE(out.find(" of " + std::to_string(kLongRunSize) + " bytes scanned (", line),
            std::string::npos);
  EXPECT_NE(out.find("%), patches made: 0\x1b[K", line), std::string::npos);
  // The line is erased before the report line, which then stands alone.
  const std::string ending = "\r\x1b[K\r\n1 Patche(s) made to " + path + " by TAVLEK.\r\n";
  ASSERT_GE(out.size(), ending.size());
  EXPECT_EQ(out.substr(out.size() - ending.size()), ending);
}

TEST(Progress, AListLineErasesTheProgressLineFirst) {
  TempDir dir;
  std::string path = long_run_file(dir);
  ScopedEnvironment stepped_clock("TAVLEK_TEST_CLOCK_STEP", kLongRunClockStep);
  TerminalRun run({path, "l?Z?Y?"}, "", false, TAVLEK_SEAM_BINARY);
  const int status = run.finish();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string& out = run.output();
  EXPECT_NE(out.find("%), patches listed: 0\x1b[K"), std::string::npos) << out;
  char hit[64];
  snprintf(hit, sizeof hit, ": hit at 0x%llx, patch at 0x%llx: 5a -> 59\r\n",
           static_cast<unsigned long long>(kLongRunSize - 1),
           static_cast<unsigned long long>(kLongRunSize - 1));
  const std::string ending =
      "\r\x1b[K" + path + hit + "\r\n1 Patche(s) would be made to " + path + " by TAVLEK.\r\n";
  ASSERT_GE(out.size(), ending.size());
  EXPECT_EQ(out.substr(out.size() - ending.size()), ending);
}

TEST(Progress, NoLineWhenStandardErrorIsNoTerminal) {
  TempDir dir;
  std::string path = long_run_file(dir);
  ScopedEnvironment stepped_clock("TAVLEK_TEST_CLOCK_STEP", kLongRunClockStep);
  ToolResult result = run_tool({path, "s?Z?Y?"}, "", TAVLEK_SEAM_BINARY);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, with_path(report(1), path));
}

// An escape error ends in four BEL bytes, which ring a terminal's bell, whatever its kind; into a
// pipe or a file, as a CI log is, the message comes without them.
TEST(OnATerminal, AnEscapeErrorRingsTheBellOnlyThere) {
  TempDir dir;
  const std::string path = dir.write("t", "ab");
  for (const char* term : {"xterm", "dumb"}) {
    SCOPED_TRACE(term);
    ScopedEnvironment kind("TERM", term);
    TerminalRun run({path, "?\\q?b?"});
    const int status = run.finish();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 251);
    EXPECT_EQ(run.output(), "TAVLEK error: Unknown escape sequence: \\q\a\a\a\a.\r\n");
  }
  const ToolResult piped = run_tool({path, "?\\q?b?"});
  EXPECT_EQ(piped.err, "TAVLEK error: Unknown escape sequence: \\q.\n");
  EXPECT_EQ(piped.status, 251);
}

// The dialog on terminals other than a UTF-8 xterm: a file and a name with controls and bytes of
// 0x80 and above, answered y.
struct TerminalCase {
  const char* name;
  const char* locale;  // LC_ALL
  const char* term;    // TERM, nullptr for unset
  std::string screen;  // all the terminal shows, through mark_bright; $F for the shown path
};

// Bright cells, in braces, and the marks of a dumb terminal, in brackets, show the same bytes.
const std::string kDumbUtf8 =
    "Search:\t000000  ∙∙ ∙∙[1B]∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙←∙∙∙∙∙∙∙∙∙∙∙∙∙\r\n"
    "Old:\t000000  61 62[1B]9b e9 63 64 ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ab←¢Θcd∙∙∙∙∙∙∙∙∙\r\n"
    "New:\t000000  ∙∙ ∙∙[5A]∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙Z∙∙∙∙∙∙∙∙∙∙∙∙∙\r\n"
    "Change [Y/N/Q]? Y - patched.\r\n\r\n1 Patche(s) made to $F by TAVLEK.\r\n";

const TerminalCase kTerminals[] = {
    {"an 8-bit terminal", "C", "xterm",
     "Search:\t000000  .. .. {1b }.. .. .. .. .. .. .. .. .. .. .. .. .. ..{.}.............\r\n"
     "Old:\t000000  61 62 {1b }9b e9 63 64 .. .. .. .. .. .. .. .. .. ab{.}..cd.........\r\n"
     "New:\t000000  .. .. {5a }.. .. .. .. .. .. .. .. .. .. .. .. .. ..{Z}.............\r\n"
     "Change [Y/N/Q]? Y - patched.\r\n\r\n1 Patche(s) made to $F by TAVLEK.\r\n"},
    {"a dumb terminal", "C.UTF-8", "dumb", kDumbUtf8},
    {"TERM unset", "C.UTF-8", nullptr, kDumbUtf8},
    {"TERM empty", "C.UTF-8", "", kDumbUtf8},
    {"a dumb 8-bit terminal", "C", "dumb",
     "Search:\t000000  .. ..[1B].. .. .. .. .. .. .. .. .. .. .. .. .. ................\r\n"
     "Old:\t000000  61 62[1B]9b e9 63 64 .. .. .. .. .. .. .. .. .. ab...cd.........\r\n"
     "New:\t000000  .. ..[5A].. .. .. .. .. .. .. .. .. .. .. .. .. ..Z.............\r\n"
     "Change [Y/N/Q]? Y - patched.\r\n\r\n1 Patche(s) made to $F by TAVLEK.\r\n"},
};

TEST(OnATerminal, EachKindOfTerminalGetsOnlyWhatItCanShow) {
  for (const TerminalCase& c : kTerminals) {
    SCOPED_TRACE(c.name);
    const bool utf8 = std::string(c.locale) != "C";
    const bool sequences =
        c.term != nullptr && std::string(c.term) != "" && std::string(c.term) != "dumb";
    TempDir dir;
    const std::string path = dir.path() + "/t\x9b\xc3\xa9";
    write_file(path,
               "ab\x1b\x9b\xe9"
               "cd");
    ScopedEnvironment character_set("LC_ALL", c.locale);
    ScopedEnvironment term("TERM", c.term);
    TerminalRun run({path, "?\\x1b?Z?"});
    ASSERT_TRUE(run.wait_for_no_echo());
    run.type("y");
    const int status = run.finish();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string shown_path = dir.path() + (utf8 ? "/t\\x9b\xc3\xa9" : "/t\\x9b\\xc3\\xa9");
    EXPECT_EQ(mark_bright(run.output()), with_path(c.screen, shown_path));
    // Nothing else reaches the terminal: no byte of 0x80 and above outside UTF-8, and no control
    // but the line ends and, where the terminal takes them, the colour sequences.
    const std::string text = sequences ? mark_bright(run.output()) : run.output();
    for (char ch : text) {
      const auto byte = static_cast<uint8_t>(ch);
      EXPECT_TRUE(byte == '\r' || byte == '\n' || byte == '\t' || (byte >= 0x20 && byte != 0x7f))
          << static_cast<int>(byte);
      if (!utf8) {
        EXPECT_LT(byte, 0x80);
      }
    }
    if (!sequences) {
      EXPECT_EQ(run.output().find('\x1b'), std::string::npos);
    }
    expect_settings_back(run);
    EXPECT_EQ(read_file(path),
              "abZ\x9b\xe9"
              "cd");
  }
}

TEST(Progress, NoLineOnATerminalThatTakesNoSequences) {
  for (const char* term : {"dumb", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(term == nullptr ? "unset" : term);
    TempDir dir;
    std::string path = long_run_file(dir);
    ScopedEnvironment no_sequences("TERM", term);
    ScopedEnvironment stepped_clock("TAVLEK_TEST_CLOCK_STEP", kLongRunClockStep);
    TerminalRun run({path, "s?Z?Y?"}, "", false, TAVLEK_SEAM_BINARY);
    const int status = run.finish();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(run.output(), "\r\n1 Patche(s) made to " + path + " by TAVLEK.\r\n");
  }
}

}  // namespace
