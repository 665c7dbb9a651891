// End-to-end rows: the built program on small files in a temporary folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "test/support.h"

namespace {

using namespace std::string_literals;

// Spelled out in full and not built from the table in run.cc, so that a change to a line there, or
// to the name, version or credit put into it, shows up as a failed row. The version here is a
// literal of its own and does not follow TAVLEK_VERSION. Rows expect this text on standard error,
// with standard output empty.
const std::string kUsage =
    "\n"
    "TAVLEK version 1.2: patches any file in place, by the tavlek developers\n"
    "\n"
    "Usage:\tTAVLEK fname  +##*##si?search_text?new_text?\n"
    "   or:\tTAVLEK @fname\n"
    "\n"
    "fname\tfile to be patched\n"
    "+##\t+ve or -ve offset from the start of the search text\n"
    "*##\tmaximum number of patches\n"
    "s\tsilent patch, default is confirm each patch\n"
    "i\tcase insensitive patch, default is case sensitive\n"
    "@fname\tfile with (multiple) TAVLEK commands, with format:\n"
    "\tfname  +##*##s?search_text?new_text?\n"
    "text\tC-type character constant, possibly including:\n"
    "\t\\a (07h), \\b (08h), \\f (0Ch), \\n (0Ah), \\r (0Dh), \\t (09h), \\v (0Bh);\n"
    "\t\\###   (octal byte, not more than 3 digits);\n"
    "\t\\w#### (hexadecimal word, not more than 4 digits);\n"
    "\t\\x##   (hexadecimal byte, not more than 2 digits);\n"
    "\t\\h     (the rest of the text contains two-digit hexadecimal bytes).\n"
    "\tThe characters \\ ? ' \" must be written as: \\\" \\\\ \\? \\' \\\".\n"
    "\n"
    "Eg.\tTAVLEK test *1?\\h0d0a00?\\r\\n\\0?\n"
    "which makes one change, where the replace text equals the search text.\n";

// The release comes from the same build setting the program is given, so a new release needs no
// edit here; that the setting agrees with the project is left to the Version test. The platform's
// name is written out, which ties these rows to a Linux build.
const std::string kVersion =
    "tavlek " TAVLEK_VERSION
    "\n"
    "Built for Linux.\n"
    "Copyright (C) 2026 the tavlek developers\n"
    "License MIT <https://opensource.org/license/mit>; there is NO WARRANTY.\n";

const ToolRow kRows[] = {
    {"empty search writes at the position", "abc", {"$F", "s??X?"}, "Xbc", report(1), "", 1},
    {"write past the end grows the file",
     "0123456789",
     {"$F", "+100s??Z?"},
     "0123456789" + std::string(90, '\0') + "Z",
     report(1),
     "",
     1},
    {"patch before the start is skipped", "abc", {"$F", "-5s?c?Z?"}, "abc", report(0), "", 0},
    {"search reads the bytes as patched", "aaa", {"$F", "+1s?a?b?"}, "abab", report(2), "", 2},
    {"every hit", "ababab", {"$F", "s?ab?ab?"}, "ababab", report(3), "", 3},
    {"max patches", "ababab", {"$F", "*2s?ab?AB?"}, "ABABab", report(2), "", 2},
    {"hits overlap", "aaaa", {"$F", "s?aa?X?"}, "XXXa", report(3), "", 3},
    {"resumes after a failed candidate", "ababc", {"$F", "s?abc?X?"}, "abXbc", report(1), "", 1},
    {"not found", "abbc", {"$F", "s?abc?X?"}, "abbc", report(0), "", 0},
    {"empty file", "", {"$F", "s?a?b?"}, "", report(0), "", 0},
    {"case-insensitive letters",
     "aBc ABC abc",
     {"$F", "si?abc?xyz?"},
     "xyz xyz xyz",
     report(3),
     "",
     3},
    {"escaped letter keeps its case", "aA", {"$F", "si?\\x61?z?"}, "zA", report(1), "", 1},
    {"hex bytes and NULs",
     "x\r\n\0y"s,
     {"$F", "s?\\h0d0a00?\\n\\0\\0?"},
     "x\n\0\0y"s,
     report(1),
     "",
     1},
    {"offset from the hit", "key=1;key=2", {"$F", "+4s?key=?9?"}, "key=9;key=9", report(2), "", 2},
    {"empty new text counts", "aa", {"$F", "s?a??"}, "aa", report(2), "", 2},
    // Wildcards in the search text, kept bytes in the new text.
    {"NOP out every call that a test of its result follows",
     "\x55\xe8\x10\x20\x30\x40\x85\xc0\xe8\x01\x02\x03\x04\x31\xc0\xe8\xff\xff\xff\xff\x85\xc0"s,
     {"$F", "s?\\he8........85c0?\\h9090909090?"},
     "\x55\x90\x90\x90\x90\x90\x85\xc0\xe8\x01\x02\x03\x04\x31\xc0\x90\x90\x90\x90\x90\x85\xc0"s,
     report(2),
     "",
     2},
    {"a call becomes a jump to the same place",
     "\xe8\x10\x20\x30\x40\x85\xc0"s,
     {"$F", "s?\\he8........85c0?\\he9........?"},
     "\xe9\x10\x20\x30\x40\x85\xc0"s,
     report(1),
     "",
     1},
    {"kept bytes inside the file", "abcdef", {"$F", "s?b?X\\.Y?"}, "aXcYef", report(1), "", 1},
    {"a kept place holds what an earlier patch wrote there",
     "aaaa",
     {"$F", "-2s?a?Y\\.Z?"},
     "YYZZ",
     report(2),
     "",
     2},
    {"past the end the file grows only to the last written byte",
     "abc",
     {"$F", "+3s?a?X\\.Y\\.\\.?"},
     "abcX\0Y"s,
     report(1),
     "",
     1},
    {"kept places past the end before a written byte read as zero",
     "abc",
     {"$F", "+5s??\\.\\.Z?"},
     "abc\0\0\0\0Z"s,
     report(1),
     "",
     1},
    {"all kept writes nothing and counts", "abab", {"$F", "s?a?\\.\\.?"}, "abab", report(2), "", 2},
    {"all kept past the end leaves the size",
     "abc",
     {"$F", "+10s??\\h....?"},
     "abc",
     report(1),
     "",
     1},
    {"only wildcards: a hit wherever that many bytes remain",
     "abcde",
     {"$F", "s?\\.\\.\\.?-?"},
     "---de",
     report(3),
     "",
     3},
    // The command lines that leave an argument unused, or hold an empty one, are refused before
    // any file is opened; the message names the first argument that would not be used.
    {"two targets",
     "ab",
     {"$F", "$F.b", "s?a?x?"},
     "ab",
     "",
     "TAVLEK error: argument $F.b is not used; several targets go in a command file (@LIST).\n",
     254},
    {"two command texts",
     "ab",
     {"$F", "s?a?x?", "s?b?y?"},
     "ab",
     "",
     "TAVLEK error: argument s?a?x? is not used; several targets go in a command file (@LIST).\n",
     254},
    {"a command file after a target",
     "ab",
     {"$F", "s?a?x?", "@$F.list"},
     "ab",
     "",
     "TAVLEK error: argument @$F.list is not used; several targets go in a command file "
     "(@LIST).\n",
     254,
     "",
     0,
     "$F s?a?y?\n"},
    {"a command file before a target",
     "ab",
     {"@$F.list", "$F"},
     "ab",
     "",
     "TAVLEK error: argument @$F.list is not used; several targets go in a command file "
     "(@LIST).\n",
     254,
     "",
     0,
     "$F s?a?y?\n"},
    {"two command files",
     "ab",
     {"@$F.list", "@$F.list"},
     "ab",
     "",
     "TAVLEK error: argument @$F.list is not used; several targets go in a command file "
     "(@LIST).\n",
     254,
     "",
     0,
     "$F s?a?y?\n"},
    {"an empty target name",
     "ab",
     {"", "s?a?x?"},
     "ab",
     "",
     "TAVLEK error: empty argument.\n",
     254},
    {"an empty command text", "ab", {"$F", ""}, "ab", "", "TAVLEK error: empty argument.\n", 254},
    {"an unused argument is shown escaped",
     "ab",
     {"$F", "\x1b[31m", "s?a?x?"},
     "ab",
     "",
     "TAVLEK error: argument \\x1b[31m is not used; several targets go in a command file "
     "(@LIST).\n",
     254},
    {"a target and a command", "ab", {"$F", "s?a?x?"}, "xb", report(1), "", 1},
    {"a command file alone", "ab", {"@$F.list"}, "yb", report(1), "", 1, "", 0, "$F s?a?y?\n"},
    {"a question mark first shows the usage whatever follows",
     "ab",
     {"?", "", "$F", "$F"},
     "ab",
     "",
     kUsage,
     0},
    {"300 patches",
     std::string(300, 'a'),
     {"$F", "s?a?b?"},
     std::string(300, 'b'),
     report(300),
     "",
     44},
    {"40000 patches",
     std::string(40000, 'a'),
     {"$F", "s?a?b?"},
     std::string(40000, 'b'),
     report(40000),
     "",
     40000 % 256},
    {"the patch countdown ends a run",
     std::string(65536, 'a'),
     {"$F", "s?a?b?"},
     std::string(65535, 'b') + "a",
     report(65535),
     "TAVLEK error: stopped after 65535 patches, the most one command makes; $F may hold more "
     "hits.\n",
     255},
    {"a limit above 32767 is the user's, no notice",
     std::string(40001, 'a'),
     {"$F", "*40000s?a?b?"},
     std::string(40000, 'b') + "a",
     report(40000),
     "",
     40000 % 256},
    {"a countdown that ends with the hits is no notice",
     std::string(65535, 'a'),
     {"$F", "s?a?b?"},
     std::string(65535, 'b'),
     report(65535),
     "",
     255},
    {"the hit countdown ends a run",
     std::string(65536, 'a'),
     {"$F", "-1s?a?b?"},
     std::string(65534, 'b') + "aa",
     report(65534),
     "TAVLEK error: stopped after 65535 hits, the most one command visits; $F may hold more "
     "hits.\n",
     254},
    {"target alone",
     "abc",
     {"$F"},
     "abc",
     "",
     "TAVLEK error: unexpected end of search text: no command after $F (a command file is named "
     "@$F).\n",
     251},
    {"a command file named without its @",
     "fw.bin s?a?b?\n",
     {"$F"},
     "fw.bin s?a?b?\n",
     "",
     "TAVLEK error: unexpected end of search text: no command after $F (a command file is named "
     "@$F).\n",
     251},
    {"syntax error writes nothing",
     "abc",
     {"$F", "*0s?a?b?"},
     "abc",
     "",
     "TAVLEK error: 0 patches requested.\n",
     251},
    {"usage with no arguments", "abc", {}, "abc", "", kUsage, 0},
    {"usage with a question mark", "abc", {"?xyz", "$F"}, "abc", "", kUsage, 0},
    {"--version", "abc", {"--version", "$F", "s?a?x?"}, "abc", kVersion, "", 0},
    {"--help after the target is a command text",
     "abc",
     {"$F", "--help"},
     "abc",
     "",
     "TAVLEK error: unable to scan conditions field: - at column 1 is followed by no number.\n",
     251},
    {"an option that is not exactly --help names a target",
     "abc",
     {"--help=all", "s?a?x?"},
     "abc",
     "",
     "TAVLEK error: cannot open file --help=all: No such file or directory.\ntry 'tavlek --help'\n",
     253},
    {"a question mark still wins over --help", "abc", {"?", "--help"}, "abc", "", kUsage, 0},
    {"a lone @",
     "abc",
     {"@"},
     "abc",
     "",
     "TAVLEK error: Invalid command line: nothing to do.\n",
     254},
    {"missing target",
     "abc",
     {"$F.none", "s?a?b?"},
     "abc",
     "",
     "TAVLEK error: cannot open file $F.none: No such file or directory.\n",
     253},
    {"a directory is no target",
     "abc",
     {"/tmp", "s?a?b?"},
     "abc",
     "",
     "TAVLEK error: cannot open file /tmp: Is a directory.\n",
     253},
    {"a character device is no target",
     "abc",
     {"/dev/zero", "s?a?b?"},
     "abc",
     "",
     "TAVLEK error: cannot open file /dev/zero: Block device required.\n",
     253},
    {"a file name longer than the platform's",
     "abc",
     {std::string(5000, 'n'), "s?a?b?"},
     "abc",
     "",
     "TAVLEK error: file name longer than 4095 characters.\n",
     254},
    {"a command text longer than its buffer",
     "abc",
     {"$F", "s?a?" + std::string(1100, 'b') + "?"},
     "abc",
     "",
     "TAVLEK error: command text longer than 1023 characters.\n",
     254},
    {"a missing target named like an option adds a hint",
     "abc",
     {"-h"},
     "abc",
     "",
     "TAVLEK error: cannot open file -h: No such file or directory.\ntry 'tavlek --help'\n",
     253},
};

// Several expected statuses are patch counts cut to their low eight bits, not error codes: 300
// patches give 300 - 256 = 44, and 65535 give 255. The hit countdown's 254 arises the same way:
// with offset -1 the hit at 0 would patch before the start and is skipped, so 65535 visited hits
// make 65534 patches, and 65534 modulo 256 is 254.
TEST(EndToEnd, Rows) {
  for (const ToolRow& row : kRows) expect_run(row);
}

TEST(EndToEnd, APatchedFileKeepsItsModificationTime) {
  TempDir dir;
  std::string path = dir.write("t", "hello world");
  // Stamped after the write, which would itself renew the time. An old time is needed because a
  // file written a moment ago could hardly be told from one the patch had just touched.
  set_old_stamp(path);
  ToolResult result = run_tool({path, "s?world?there?"});
  EXPECT_EQ(result.status, 1);
  // Checked beside the time, since a run that wrote nothing would keep the old stamp as well.
  EXPECT_EQ(read_file(path), "hello there");
  EXPECT_TRUE(has_old_stamp(path));
}

// Opening a FIFO for reading or for writing alone normally blocks until another process opens the
// other end. Nobody does so here, so a program that waited would hang in run_tool instead of
// failing an expectation.
TEST(EndToEnd, AFifoIsRefusedWithoutWaiting) {
  TempDir dir;
  std::string path = dir.path() + "/fifo";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  ToolResult result = run_tool({path, "s?a?b?"});
  EXPECT_EQ(result.status, 253);
  // The reason is the system's text for ESPIPE, the error for a file that has no positions to seek
  // to.
  EXPECT_EQ(result.err, "TAVLEK error: cannot open file " + path + ": Illegal seek.\n");
}

// Runs the program on a target it cannot open, as a user without root's power over permissions:
// as nobody when the test runs as root.
ToolResult run_as_user(const std::vector<std::string>& arguments) {
  // An ordinary user is already bound by the permission bits, so no change of user is needed.
  if (geteuid() != 0) return run_tool(arguments);
  // Root may write a file whatever its mode says, so the read-only row would open its target and
  // patch it. The groups are cleared as well, because changing the user and group ids leaves the
  // supplementary groups as they were, and those could still grant access.
  return run_under("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups"},
                   arguments);
}

// Each kind of target that cannot be opened, with the reason the system gives after its name.
TEST(EndToEnd, ATargetThatCannotBeOpenedSaysWhy) {
  TempDir dir;
  // The other user must be able to search the folder to reach what lies in it. Without this, a
  // missing file would be reported as a denied permission and not as missing.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string read_only = dir.write("read-only", "abc");
  // Write permission is taken from the owner too, so the row also holds when the test runs as an
  // ordinary user who owns the file.
  ASSERT_EQ(chmod(read_only.c_str(), 0444), 0);
  // A program that runs cannot be opened for writing.
  const std::string program = dir.path() + "/program";
  // A private copy is run, so the busy file is one the test may try to patch. The shell reports 0
  // only when both the copy and the change of mode succeeded.
  ASSERT_EQ(system(("cp /bin/sleep " + program + " && chmod 0755 " + program).c_str()), 0);
  const pid_t running = fork();
  // A failed fork must end the test here: the -1 it returns would later reach kill, where it means
  // every process the user may signal.
  ASSERT_GE(running, 0);
  if (running == 0) {
    // The sleep is bounded to 30 seconds, so that a child whose test died before killing it goes
    // away by itself.
    execl(program.c_str(), program.c_str(), "30", static_cast<char*>(nullptr));
    // Reached only when execl failed. The child is still a copy of the test process, and without
    // leaving at once it would run the remaining rows and tests a second time; _exit also skips
    // the exit handlers and destructors that belong to the parent.
    _exit(127);
  }
  // The program is running once its process no longer is this one's copy.
  for (int i = 0;
       i < 1000 && read_file("/proc/" + std::to_string(running) + "/comm") != "program\n"; ++i) {
    // One millisecond a turn, for at most 1000 turns, so about a second's wait. If the name never
    // changes the loop just ends, and the busy row then shows the failure. The comm file ends in a
    // line end, which is why the name compared with has one.
    usleep(1000);
  }
  struct Row {
    std::string path;
    const char* reason;
    bool as_owner;  // run as the user who may write it, root included
  };
  // The busy program is tried as the test's own user because its mode, 0755, lets nobody else
  // write it: another user would be told of a denied permission before the running program
  // mattered. The other rows go through run_as_user, although only the read-only one depends on
  // the user.
  const Row rows[] = {
      {dir.path() + "/missing", "No such file or directory", false},
      {dir.path(), "Is a directory", false},
      {read_only, "Permission denied", false},
      {program, "Text file busy", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    const std::vector<std::string> arguments = {row.path, "s?a?b?"};
    ToolResult result = row.as_owner ? run_tool(arguments) : run_as_user(arguments);
    // From the fork on, failures are only noted and the test goes on, so that the kill and the
    // wait below are still reached. An ASSERT in this loop would leave the child running.
    EXPECT_EQ(result.status, 253);
    EXPECT_EQ(result.err, "TAVLEK error: cannot open file " + row.path + ": " + row.reason + ".\n");
  }
  kill(running, SIGKILL);
  // Waits for the killed child, so that no zombie is left and its program file is no longer in use
  // when the test ends.
  waitpid(running, nullptr, 0);
  EXPECT_EQ(read_file(read_only), "abc");
}

TEST(EndToEnd, PositionsBeyondFourGibibytes) {
  // On tmpfs a read of a hole copies zeros without filling the page cache, so the 5 GiB scan
  // below takes a fraction of a second instead of many.
  TempDir dir("/dev/shm");
  // Five bytes at the start, so that the last patch, which lands on position 0, can be seen beside
  // four bytes that must stay.
  std::string path = dir.write("big", "start");
  // An empty search text makes the offset an absolute position: 0x140000000 is 5 GiB, or
  // 5368709120. Cut to 32 bits it would be 0x40000000, so a position held in too small a type
  // gives a wrong size below.
  ToolResult grow = run_tool({path, "+0x140000000s??Z?"});
  EXPECT_EQ(grow.status, 1);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // One byte written at 0x140000000 makes that position the last one, and the size one more.
  EXPECT_EQ(st.st_size, 0x140000001);
  // The search runs through the whole sparse file and finds the byte where it was written.
  ToolResult find = run_tool({path, "-0x140000000s?Z?Y?"});
  // The single Z is hit at 0x140000000, and the offset of minus the same number puts the patch at
  // 0, turning start into Ytart. Both the hit's position and the negative offset must survive
  // beyond 32 bits for the sum to come out as 0.
  EXPECT_EQ(find.status, 1);
  char head[5];
  int fd = open(path.c_str(), O_RDONLY);
  // Five bytes are read directly, since loading the whole file to compare it would take 5 GiB of
  // memory.
  ASSERT_EQ(pread(fd, head, sizeof head, 0), 5);
  close(fd);
  EXPECT_EQ(std::string(head, 5), "Ytart");
}

// The dialog at the one hit of ?a?x? in a file holding a, up to its question.
const std::string kQuestionAtA =
    "Search:\t000000  61 ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ "
    "a∙∙∙∙∙∙∙∙∙∙∙∙∙∙∙\n"
    "Old:\t000000  61 ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ "
    "a∙∙∙∙∙∙∙∙∙∙∙∙∙∙∙\n"
    "New:\t000000  78 ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ "
    "x∙∙∙∙∙∙∙∙∙∙∙∙∙∙∙\n"
    "Change [Y/N/Q]? ";

// A row as the table of rows has it, run with TAVLEK_EXIT unset and empty, and again with
// TAVLEK_EXIT=standard, which changes only the status of a normal end.
struct StatusRow {
  ToolRow row;   // its status is the one without TAVLEK_EXIT
  int standard;  // the status with TAVLEK_EXIT=standard
};

const StatusRow kStatusRows[] = {
    {{"one patch", "ab", {"$F", "s?a?x?"}, "xb", report(1), "", 1}, 0},
    {{"nothing found", "ab", {"$F", "s?z?x?"}, "ab", report(0), "", 0}, 1},
    {{"an empty file", "", {"$F", "s?z?x?"}, "", report(0), "", 0}, 1},
    {{"a hit only before the start of the file",
      "abc",
      {"$F", "-5s?c?Z?"},
      "abc",
      report(0),
      "",
      0},
     1},
    {{"251 patches, read as a syntax error without it",
      repeat("a", 251),
      {"$F", "s?a?b?"},
      repeat("b", 251),
      report(251),
      "",
      251},
     0},
    {{"256 patches, read as none without it",
      repeat("a", 256),
      {"$F", "s?a?b?"},
      repeat("b", 256),
      report(256),
      "",
      0},
     0},
    {{"the patch countdown ends the run",
      repeat("a", 65536),
      {"$F", "s?a?b?"},
      repeat("b", 65535) + "a",
      report(65535),
      "TAVLEK error: stopped after 65535 patches, the most one command makes; $F may hold more "
      "hits.\n",
      255},
     0},
    {{"a confirmed patch",
      "a",
      {"$F", "?a?x?"},
      "x",
      kQuestionAtA + "Y - patched.\n" + report(1),
      "",
      1,
      "y"},
     0},
    {{"the hit declined",
      "a",
      {"$F", "?a?x?"},
      "a",
      kQuestionAtA + "N - NOT patched.\n" + report(0),
      "",
      0,
      "n"},
     1},
    {{"quit before a patch",
      "a",
      {"$F", "?a?x?"},
      "a",
      kQuestionAtA + "Q - Quitting: no further patches.\n" + report(0),
      "",
      0,
      "q"},
     1},
    {{"a command file of a blank line", "ab", {"@$F.list"}, "ab", "", "", 0, "", 0, "\n"}, 1},
    {{"a command file of comments", "ab", {"@$F.list"}, "ab", "", "", 0, "", 0, "; none\n;\n"}, 1},
    {{"two entries of a command file",
      "ab",
      {"@$F.list"},
      "xy",
      report(1) + report(1),
      "",
      2,
      "",
      0,
      "$F s?a?x?\n$F s?b?y?\n"},
     0},
    {{"a command file whose target cannot be opened",
      "ab",
      {"@$F.list"},
      "ab",
      "",
      "TAVLEK error: cannot open file $F.none: No such file or directory.\n",
      0,
      "",
      0,
      "$F.none s?a?x?\n"},
     253},
    {{"a command file whose target cannot be opened beside one that patches",
      "ab",
      {"@$F.list"},
      "xb",
      report(1),
      "TAVLEK error: cannot open file $F.none: No such file or directory.\n",
      1,
      "",
      0,
      "$F.none s?a?x?\n$F s?a?x?\n"},
     253},
    {{"usage", "ab", {}, "ab", "", kUsage, 0}, 0},
    {{"usage asked for", "ab", {"?", "$F", "s?a?x?"}, "ab", "", kUsage, 0}, 0},
    {{"--version", "ab", {"--version"}, "ab", kVersion, "", 0}, 0},
    {{"a syntax error",
      "ab",
      {"$F", "*0s?a?b?"},
      "ab",
      "",
      "TAVLEK error: 0 patches requested.\n",
      251},
     251},
    {{"a bad escape",
      "ab",
      {"$F", "s?\\q?b?"},
      "ab",
      "",
      "TAVLEK error: Unknown escape sequence: \\q.\n",
      251},
     251},
    {{"a command file that ends inside an entry",
      "ab",
      {"@$F.list"},
      "ab",
      "",
      "TAVLEK error: unexpected end of command file ($F.list line 1).\n",
      251,
      "",
      0,
      "$F s?a?b"},
     251},
    {{"the target cannot be opened",
      "ab",
      {"$F.none", "s?a?b?"},
      "ab",
      "",
      "TAVLEK error: cannot open file $F.none: No such file or directory.\n",
      253},
     253},
    {{"the command file cannot be opened",
      "ab",
      {"@$F.none"},
      "ab",
      "",
      "TAVLEK error: cannot open file $F.none: No such file or directory.\n",
      252},
     252},
    {{"nothing to do",
      "ab",
      {"@"},
      "ab",
      "",
      "TAVLEK error: Invalid command line: nothing to do.\n",
      254},
     254},
    {{"an argument too long",
      "ab",
      {"$F", repeat("s", 1100)},
      "ab",
      "",
      "TAVLEK error: command text longer than 1023 characters.\n",
      254},
     254},
    {{"a write failed",
      "ab",
      {"$F", "+100s??Z?"},
      "ab",
      "",
      "TAVLEK error: cannot write file $F: File too large.\n",
      250,
      "",
      10},
     250},
};

TEST(ExitStatus, TavlekExitStandardChangesOnlyTheStatusOfANormalEnd) {
  for (const StatusRow& status_row : kStatusRows) {
    // Unset and empty are tried apart, as the program meets a null pointer in one case and an
    // empty text in the other and must treat them alike. The cast gives the list one element type;
    // a bare nullptr beside a text would leave the loop without a common type.
    for (const char* setting : {static_cast<const char*>(nullptr), ""}) {
      SCOPED_TRACE(setting == nullptr ? "TAVLEK_EXIT unset" : "TAVLEK_EXIT empty");
      ScopedEnvironment exit_setting("TAVLEK_EXIT", setting);
      expect_run(status_row.row);
    }
    SCOPED_TRACE("TAVLEK_EXIT=standard");
    ScopedEnvironment exit_setting("TAVLEK_EXIT", "standard");
    // A copy in which the status alone is replaced, so the same file contents, output and messages
    // are demanded again. The status could otherwise be right while the setting changed something
    // else.
    ToolRow standard = status_row.row;
    standard.status = status_row.standard;
    expect_run(standard);
  }
  // The help is no row of its own, as its text is the help's test's; it exits 0 either way.
  for (const char* setting : {static_cast<const char*>(nullptr), "standard"}) {
    ScopedEnvironment exit_setting("TAVLEK_EXIT", setting);
    // The help returns 0 directly and does not pass through normal_status. If it did, its zero
    // patches would give 1 under the standard setting.
    EXPECT_EQ(run_tool({"--help"}).status, 0);
  }
}

TEST(ExitStatus, AnyOtherTavlekExitIsRefusedBeforeAnythingIsDone) {
  struct BadValue {
    const char* value;
    const char* shown;
  };
  // The accepted word is compared exactly, so a capital letter, a blank behind it or a line end is
  // enough for a refusal. The last two values also check that the message shows control bytes as
  // escapes: the ESC byte appears as the four characters \x1b and cannot steer the terminal that
  // shows the message.
  const BadValue values[] = {{"yes", "yes"},
                             {"Standard", "Standard"},
                             {"standard ", "standard "},
                             {"0", "0"},
                             {" ", " "},
                             {"standard\n", "standard\\n"},
                             {"\x1b]0;owned\a\x9b", "\\x1b]0;owned\\a\\x9b"}};
  for (const BadValue& bad : values) {
    SCOPED_TRACE(bad.value);
    TempDir dir;
    const std::string path = dir.write("target", "ab");
    ScopedEnvironment exit_setting("TAVLEK_EXIT", bad.value);
    // The help, the usage and the empty command line are refused as well, because the setting is
    // checked before the first argument is looked at. Moving that check behind them would let a
    // misspelt value pass unnoticed there. The first list names its type so that the loop has one
    // to deduce for the others.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{path, "s?a?x?"}, {"--help"}, {"?"}, {}}) {
      ToolResult result = run_tool(args);
      EXPECT_EQ(result.status, 254);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, "TAVLEK error: TAVLEK_EXIT="s + bad.shown +
                                " is not understood; set it to standard or leave it empty.\n");
    }
    // The first command line would have turned ab into xb; the unchanged bytes show that the
    // refusal came before the target was written.
    EXPECT_EQ(read_file(path), "ab");
  }
}

TEST(Threads, ATavlekThreadsThatIsNoCountIsRefusedBeforeAnythingIsDone) {
  struct BadValue {
    const char* value;
    const char* shown;
  };
  // Only plain decimal digits for a number from 1 on are taken, so signs, blanks on either side, a
  // hexadecimal prefix and trailing letters are each tried. The twenty nines exceed the largest
  // 64-bit number, about 1.8 times 10 to the 19th, and must be refused instead of wrapping or
  // being cut to a usable count.
  const BadValue values[] = {
      {"0", "0"},   {"-1", "-1"},   {"two", "two"},
      {"4 ", "4 "}, {" 4", " 4"},   {"+4", "+4"},
      {"4x", "4x"}, {"0x4", "0x4"}, {"99999999999999999999", "99999999999999999999"},
      {"\n", "\\n"}};
  for (const BadValue& bad : values) {
    SCOPED_TRACE(bad.value);
    TempDir dir;
    const std::string path = dir.write("target", "ab");
    ScopedEnvironment threads("TAVLEK_THREADS", bad.value);
    // The help and the usage need no threads, yet a bad value is refused for them too, as with
    // TAVLEK_EXIT.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{path, "s?a?x?"}, {"--help"}, {}}) {
      ToolResult result = run_tool(args);
      EXPECT_EQ(result.status, 254);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, "TAVLEK error: TAVLEK_THREADS="s + bad.shown +
                                " is not understood; set it to a number of threads from 1 on, or "
                                "leave it empty.\n");
    }
    EXPECT_EQ(read_file(path), "ab");
  }
}

// A file of 9 MiB, large enough for workers, whose hits lie at the edges of their 1 MiB chunks:
// every count of threads, and none given, patches the same.
TEST(Threads, EveryCountPatchesTheSame) {
  TempDir dir("/dev/shm");
  // 9 << 20 is 9437184 bytes of dots. None of them can be part of a hit, so the hits are exactly
  // the pairs placed below.
  std::string before(9 << 20, '.');
  // The pairs start at 0, the file's first byte; at 1048575, where the a ends one chunk and the b
  // begins the next; at 2097152, the first byte of a chunk; and at 9437182, the last two bytes of
  // the file. The second would be lost if a worker looked no further than its own chunk, and would
  // count twice if both neighbours claimed it.
  for (size_t at : {size_t{0}, size_t{(1 << 20) - 1}, size_t{2 << 20}, size_t{(9 << 20) - 2}}) {
    before.replace(at, 2, "ab");
  }
  std::string after = before;
  // Works out the expected bytes without the program. Each ba leaves an a behind it that a
  // following b would make into a new hit, but here a dot or the end of the file follows, so the
  // four pairs stay four.
  for (size_t at = after.find("ab"); at != std::string::npos; at = after.find("ab", at)) {
    after.replace(at, 2, "ba");
  }
  // 1 leaves the search to the main thread, while 1000 asks for far more threads than the file has
  // chunks. The empty value has to behave like an unset one.
  for (const char* setting : {static_cast<const char*>(nullptr), "", "1", "2", "3", "1000"}) {
    SCOPED_TRACE(setting == nullptr ? "unset" : setting);
    // Written afresh for each count, since the run before has already replaced the hits.
    const std::string path = dir.write("target", before);
    ScopedEnvironment threads("TAVLEK_THREADS", setting);
    const ToolResult result = run_tool({path, "s?ab?ba?"});
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.out, report(4, path));
    EXPECT_EQ(result.err, "");
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both texts of 9 MiB on a failure.
    EXPECT_TRUE(read_file(path) == after);
  }
}

// The lines of a text, without their line ends.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  // A line end at the very end of the text adds no empty line, while one inside is kept:
  // "a\n\nb\n" gives a, an empty line and b. An empty text gives no lines.
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// What follows the prefix in the line, or "" when the line does not start with it.
std::string after_prefix(const std::string& line, const std::string& prefix) {
  // A line shorter than the prefix compares as different and needs no check of its own. A line
  // that equals the prefix also gives "", so callers cannot tell it from one that does not match.
  return line.compare(0, prefix.size(), prefix) == 0 ? line.substr(prefix.size()) : "";
}

// The text between the first "before" and the next "after" behind it, or "" when there is none.
std::string between(const std::string& text, const std::string& before, const std::string& after) {
  const size_t start = text.find(before);
  if (start == std::string::npos) return "";
  const size_t from = start + before.size();
  // The search begins behind the opening text, so a closing text that stands earlier is passed
  // over. With "(" and ")" the text ")a(b)" gives b.
  const size_t end = text.find(after, from);
  return end == std::string::npos ? "" : text.substr(from, end - from);
}

// The help, in either character set: a text of its own on standard output for today's user,
// and nothing else done.
TEST(Help, ItsOwnTextOnStandardOutput) {
  for (const char* locale : {"C.UTF-8", "C"}) {
    SCOPED_TRACE(locale);
    ScopedEnvironment character_set("LC_ALL", locale);
    TempDir dir;
    const std::string path = dir.write("target", "abc");
    ToolResult result = run_tool({"--help", path, "s?a?x?"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(path), "abc");
    const std::string& help = result.out;
    const std::string start = "Usage: tavlek FILE 'COMMAND'\n  or:  tavlek @LIST\n";
    const std::string end = "\nSee tavlek(1).\n";
    EXPECT_EQ(help.substr(0, start.size()), start);
    ASSERT_GE(help.size(), end.size());
    EXPECT_EQ(help.substr(help.size() - end.size()), end);
    // Lines fit an 80-column terminal and hold plain ASCII only.
    size_t line_start = 0;
    for (size_t i = 0; i < help.size(); ++i) {
      if (help[i] == '\n') {
        EXPECT_LT(i - line_start, 80u) << help.substr(line_start, i - line_start);
        line_start = i + 1;
      } else {
        EXPECT_TRUE(help[i] >= 0x20 && help[i] < 0x7f) << "byte " << i;
      }
    }
    // What today's user must find in it.
    for (const char* item : {"\n  +N, -N, N ",
                             "\n  *N ",
                             "\n  =N ",
                             "\n  s ",
                             "\n  i ",
                             "\n  l ",
                             "\n  u ",
                             "\\x",
                             "\\w",
                             "\\h",
                             "\\.",
                             "NO_COLOR",
                             "TAVLEK_EXIT=standard",
                             "TERM",
                             "LC_ALL",
                             "LANG",
                             "249",
                             "250",
                             "251",
                             "252",
                             "253",
                             "254",
                             "--diff OLD NEW",
                             "--diff=ips",
                             "--diff=ips32",
                             "--diff=bps",
                             "--apply PATCH FILE",
                             "!size="}) {
      EXPECT_NE(help.find(item), std::string::npos) << item;
    }
    // Every example gives its command in single quotes after the file, as the shell must see it.
    int examples = 0;
    for (const std::string& line : lines_of(help)) {
      const std::string example = after_prefix(line, "  tavlek ").empty()
                                      ? after_prefix(line, "  TAVLEK_EXIT=standard tavlek ")
                                      : after_prefix(line, "  tavlek ");
      if (example.empty()) continue;
      const std::string command = example.substr(example.find(' ') + 1);
      EXPECT_TRUE(command.size() >= 2 && command.front() == '\'' && command.back() == '\'' &&
                  command.find('\'', 1) == command.size() - 1)
          << line;
      ++examples;
    }
    EXPECT_GE(examples, 2);
  }
}

TEST(Help, TheFirstExampleDoesWhatItSays) {
  const std::vector<std::string> lines = lines_of(run_tool({"--help"}).out);
  size_t at = 0;
  while (at < lines.size() && lines[at] != "Examples:") ++at;
  // Both the command and its explanation must follow the heading. A missing heading leaves the
  // index at the number of lines and fails here too, before either line is read.
  ASSERT_LT(at + 2, lines.size());
  // "  tavlek FILE 'COMMAND'", then what it does.
  const std::string example = after_prefix(lines[at + 1], "  tavlek ");
  const size_t blank = example.find(' ');
  ASSERT_NE(blank, std::string::npos) << lines[at + 1];
  const std::string file = example.substr(0, blank);
  // Cuts off the blank and both quotes, as the shell would. For game.exe the blank is at 8 and the
  // example has 27 characters, so the command starts at 10 and has 27 - 8 - 3 = 16.
  const std::string command = example.substr(blank + 2, example.size() - blank - 3);
  // The sentence is pinned because the bytes below are chosen to fit it; whoever changes the
  // example has to change them as well.
  EXPECT_EQ(lines[at + 2], "      every 75 0a becomes eb 0a, without asking");
  TempDir dir;
  // Two pairs 75 0a with a lone 75 between them. The lone byte must stay, which shows that the
  // whole search text is matched and not just its first byte.
  const std::string path = dir.write(file, "\x75\x0a\x75\x75\x0a");
  ToolResult result = run_tool({path, command});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, with_path(report(2), path));
  EXPECT_EQ(read_file(path), "\xeb\x0a\x75\xeb\x0a");
}

// The release that --version names is the version that project() in CMakeLists.txt sets, which
// the installed manual carries too.
TEST(Version, TheReleaseIsTheProjectVersion) {
  const std::string project =
      between(read_file(TAVLEK_SOURCE_DIR "/CMakeLists.txt"), "project(tavlek VERSION ", " ");
  // An empty text means that the project line was not found in the expected form; stopping here
  // tells that apart from two versions that differ.
  ASSERT_FALSE(project.empty());
  const std::string title = between(read_file(TAVLEK_BUILD_DIR "/tavlek.1"), "\n.TH ", "\n");
  // Takes the version from the quoted part of the manual's title line. The title is shown on a
  // failure, as an empty result alone would not tell a changed layout from a missing line.
  EXPECT_EQ(between(title, "\"tavlek ", "\""), project) << title;
  // The expected text carries the version the build passed to the compiler, so this ties that
  // setting to the project's own number; the --version rows in turn tie the program's output to
  // the expected text.
  EXPECT_EQ(kVersion.substr(0, kVersion.find('\n')), "tavlek " + project);
}

// The hint is for a name typed where an option was meant: a command file's entries get none.
TEST(Hint, OnlyForATargetOnTheCommandLine) {
  TempDir dir;
  // The target's name begins with a dash, which on the command line would bring the hint:
  // run_single_command writes it, and a command file does not go through that function.
  const std::string list = dir.write("list", "-x s?a?b?\n");
  ToolResult result = run_tool({"@" + list});
  // The entry is skipped and the run ends normally with no patches, hence 0 and not 253. The
  // message compared below ends after the reason, so a hint behind it would fail the test.
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "TAVLEK error: cannot open file -x: No such file or directory.\n");
}

}  // namespace
