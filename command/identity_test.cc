// Identity lines in command files, end to end: what they check, when, and what a mismatch or a
// malformed line leaves behind.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "test/patches.h"
#include "test/support.h"
#include "test/terminal.h"

namespace {

// The three items of an identity line for the bytes.
std::string items(const std::string& bytes) {
  return "size=" + std::to_string(bytes.size()) + " crc32=" + crc_text(bytes) +
         " sha256=" + sha_text(bytes);
}

const std::string kAbc = "abc";
const std::string kXbc = "xbc";

// One command file run on the file f, holding "abc", in a folder of its own; $F in the list
// and the messages stands for f's path, $L for the list's.
struct IdentityRow {
  const char* name;
  std::string list;
  int status;
  std::string after;
  std::string err;
};

const IdentityRow kRows[] = {
    {"every item, before and after",
     "$F !" + items(kAbc) + "\n$F =1a+0x0s?a?x?\n$F !result " + items(kXbc) + "\n", 1, kXbc, ""},
    {"any one item",
     "$F !crc32=" + crc_text(kAbc) + "\n$F !sha256=" + sha_text(kAbc) +
         "\n$F !size=3\n$F s?a?x?\n$F !size=3\n",
     1, kXbc, ""},
    {"a plain line after an entry checks what the entry left",
     "$F s?a?x?\n$F !crc32=" + crc_text(kXbc) + "\n$F s?x?y?\n", 2, "ybc", ""},
    {"upper-case digits", "$F !crc32=" + std::string("352441C2") + "\n$F s?a?x?\n", 1, kXbc, ""},
    {"the wrong size", "$F !size=4\n$F s?a?x?\n", 249, kAbc,
     "TAVLEK error: the size of $F is 3 bytes, the line wants 4 ($L line 1).\n"},
    {"the wrong CRC-32", "$F s?a?x?\n$F !crc32=00000000\n", 249, kAbc,
     "TAVLEK error: the CRC-32 of $F is " + crc_text(kXbc) +
         ", the line wants 00000000 ($L "
         "line 2).\n"},
    {"the wrong SHA-256", "$F !sha256=" + sha_text(kXbc) + "\n$F s?a?x?\n", 249, kAbc,
     "TAVLEK error: the SHA-256 of $F is " + sha_text(kAbc) + ", the line wants " + sha_text(kXbc) +
         " ($L line 1).\n"},
    {"a result that the entries do not make",
     "$F s?a?x?\n$F !result size=3 crc32=" + crc_text(kAbc) + "\n", 249, kAbc,
     "TAVLEK error: the CRC-32 of $F would be " + crc_text(kXbc) +
         " after the entries before the line, which wants " + crc_text(kAbc) + " ($L line 2).\n"},
    {"a result that a later entry's file does not stop", "$F s?a?x?\n$F !result size=9\n", 249,
     kAbc,
     "TAVLEK error: the size of $F would be 3 bytes after the entries before the line, which "
     "wants 9 ($L line 2).\n"},
    {"a result after a confirming entry", "$F ?a?x?\n$F !result size=3\n", 249, kAbc,
     "TAVLEK error: $F !result cannot be checked before the run, as a confirming entry on the "
     "file comes before it ($L line 2).\n"},
    {"no item", "$F s?a?x?\n$F !\n", 251, kAbc,
     "TAVLEK error: an identity line without size=, crc32= or sha256= ($L line 2).\n"},
    {"an unknown item", "$F !md5=00\n", 251, kAbc,
     "TAVLEK error: md5=00 is no item of an identity line, which takes size=, crc32= and "
     "sha256= ($L line 1).\n"},
    {"a short CRC-32", "$F !crc32=1234\n", 251, kAbc,
     "TAVLEK error: crc32= in an identity line takes 8 hexadecimal digits ($L line 1).\n"},
    {"a size that is no number", "$F !size=3x\n", 251, kAbc,
     "TAVLEK error: size= in an identity line takes a number of bytes ($L line 1).\n"},
    {"an item twice", "$F !size=3 size=3\n", 251, kAbc,
     "TAVLEK error: size given twice in an identity line ($L line 1).\n"},
    {"result anywhere but first", "$F !size=3 result\n", 251, kAbc,
     "TAVLEK error: result is no item of an identity line, which takes size=, crc32= and "
     "sha256= ($L line 1).\n"},
};

TEST(IdentityLines, Rows) {
  for (const IdentityRow& row : kRows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const std::string target = dir.write("f", kAbc);
    age(target);
    const Stamps before = stamps(target);
    const std::string list = dir.write("list", replace_all(row.list, "$F", target));
    const ToolResult result = run_tool({"@" + list}, "y");
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.err, replace_all(replace_all(row.err, "$F", target), "$L", list));
    EXPECT_EQ(read_file(target), row.after);
    // A refused command file writes nothing at all.
    if (row.after == kAbc) {
      EXPECT_TRUE(stamps(target) == before);
    }
  }
}

// A dry run checks the lines as the run would and writes nothing; the entries after a plain
// line see the file as the entries before it leave it.
TEST(IdentityLines, ADryRunChecksThemToo) {
  TempDir dir;
  const std::string target = dir.write("f", kAbc);
  std::string list = dir.write("list", target + " s?a?x?\n" + target + " !" + items(kXbc) + "\n");
  ToolResult result = run_tool({"--dry-run", "@" + list});
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(read_file(target), kAbc);
  list = dir.write("list", target + " s?a?x?\n" + target + " !" + items(kAbc) + "\n");
  result = run_tool({"--dry-run", "@" + list});
  EXPECT_EQ(result.status, 249);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(read_file(target), kAbc);
}

// A file that another program changes between the dry pass and the run: the plain line is
// checked again when the run reaches it. Here the change comes while a confirming entry on
// another file waits for its answer.
TEST(IdentityLines, APlainLineIsCheckedAgainWhenTheRunReachesIt) {
  TempDir dir;
  const std::string target = dir.write("f", kAbc);
  const std::string other = dir.write("g", "q");
  const std::string list = dir.write(
      "list", target + " s?a?x?\n" + other + " ?q?r?\n" + target + " !" + items(kXbc) + "\n");
  TerminalRun run({"@" + list});
  ASSERT_TRUE(run.wait_for("Change [Y/N/Q]? ")) << run.output();
  EXPECT_EQ(read_file(target), kXbc);
  write_file(target, "zzz");
  run.type("y");
  const int status = run.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 249) << run.output();
  EXPECT_NE(run.output().find("the CRC-32 of " + target + " is " + crc_text("zzz") +
                              ", the line wants " + crc_text(kXbc)),
            std::string::npos)
      << run.output();
}

// A line on a file that is not there cannot hold, as a guard on it cannot: the dry pass ends
// there and nothing is written.
TEST(IdentityLines, AMissingFileFailsTheDryPass) {
  TempDir dir;
  const std::string target = dir.write("f", kAbc);
  const std::string missing = dir.path() + "/missing";
  const std::string list =
      dir.write("list", target + " s?a?x?\n" + missing + " !size=1\n" + missing + " s?a?b?\n");
  const ToolResult result = run_tool({"@" + list});
  EXPECT_EQ(result.status, 249);
  EXPECT_EQ(result.err, "TAVLEK error: cannot check the identity of " + missing +
                            ": cannot open file " + missing + ": No such file or directory (" +
                            list + " line 2).\n");
  EXPECT_EQ(read_file(target), kAbc);
}

}  // namespace
