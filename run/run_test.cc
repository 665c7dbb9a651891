// End-to-end rows: the built program on small files in a temporary folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test/support.h"

namespace {

using namespace std::string_literals;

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

const std::string kVersion =
    "TAVLEK version 1.2\n"
    "Licence: MIT. Copyright (c) the tavlek developers. There is NO WARRANTY.\n";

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
    {"the later command text is used", "ab", {"$F", "s?a?x?", "s?b?y?"}, "ay", report(1), "", 1},
    {"a command file beside a target is ignored",
     "ab",
     {"$F", "s?a?x?", "@/nonexistent"},
     "xb",
     report(1),
     "",
     1},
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
     "TAVLEK error: unexpected end of search text.\n",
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
    {"--help shows the usage on standard output", "abc", {"--help"}, "abc", kUsage, "", 0},
    {"--help first ends the run before any patch",
     "abc",
     {"--help", "$F", "s?a?x?"},
     "abc",
     kUsage,
     "",
     0},
    {"--version", "abc", {"--version", "$F", "s?a?x?"}, "abc", kVersion, "", 0},
    {"--help after the target is a command text",
     "abc",
     {"$F", "--help"},
     "abc",
     "",
     "TAVLEK error: unable to scan conditions field.\n",
     251},
    {"an option that is not exactly --help names a target",
     "abc",
     {"--help=all", "s?a?x?"},
     "abc",
     "",
     "TAVLEK error: cannot open file --help=all.\n",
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
     "TAVLEK error: cannot open file $F.none.\n",
     253},
    {"a directory is no target",
     "abc",
     {"/tmp", "s?a?b?"},
     "abc",
     "",
     "TAVLEK error: cannot open file /tmp.\n",
     253},
    {"a character device is no target",
     "abc",
     {"/dev/zero", "s?a?b?"},
     "abc",
     "",
     "TAVLEK error: cannot open file /dev/zero.\n",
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
};

TEST(EndToEnd, Rows) {
  for (const ToolRow& row : kRows) expect_run(row);
}

// Sets a file's modification time to a fixed moment with nanoseconds.
void set_old_stamp(const std::string& path) {
  struct timespec times[2] = {{1000000000, 123456789}, {1000000000, 987654321}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(EndToEnd, APatchedFileKeepsItsModificationTime) {
  TempDir dir;
  std::string path = dir.write("t", "hello world");
  set_old_stamp(path);
  ToolResult result = run_tool({path, "s?world?there?"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(read_file(path), "hello there");
  struct timespec after = modified(path);
  EXPECT_EQ(after.tv_sec, 1000000000);
  EXPECT_EQ(after.tv_nsec, 987654321);
}

TEST(EndToEnd, AFifoIsRefusedWithoutWaiting) {
  TempDir dir;
  std::string path = dir.path() + "/fifo";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  ToolResult result = run_tool({path, "s?a?b?"});
  EXPECT_EQ(result.status, 253);
  EXPECT_EQ(result.err, "TAVLEK error: cannot open file " + path + ".\n");
}

TEST(EndToEnd, PositionsBeyondFourGibibytes) {
  TempDir dir;
  std::string path = dir.write("big", "start");
  ToolResult grow = run_tool({path, "+0x140000000s??Z?"});
  EXPECT_EQ(grow.status, 1);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0x140000001);
  // The search runs through the whole sparse file and finds the byte where it was written.
  ToolResult find = run_tool({path, "-0x140000000s?Z?Y?"});
  EXPECT_EQ(find.status, 1);
  char head[5];
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_EQ(pread(fd, head, sizeof head, 0), 5);
  close(fd);
  EXPECT_EQ(std::string(head, 5), "Ytart");
}

}  // namespace
