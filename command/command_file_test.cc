// Command files, end to end: entries over lines, comments, and skipped targets.
#include <string>

#include "test/support.h"

namespace {

TEST(CommandFile, RunsEveryEntryAndSumsThePatches) {
  TempDir dir;
  std::string a = dir.write("a.bin", "aaaa");
  std::string b = dir.write("b.bin", "abcd");
  std::string list = dir.write("list",
                               "; two targets\n"
                               "\n" +
                                   a + " s?a?b? ; a note\n" + b +
                                   "\n+2s\n?ab\ncd?xy\n?\n"
                                   "/nonexistent s?a?b?\n");
  ToolResult result = run_tool({"@" + list});
  EXPECT_EQ(result.status, 5);
  EXPECT_EQ(read_file(a), "bbbb");
  EXPECT_EQ(read_file(b), "abxy");
  EXPECT_EQ(result.out, "\n4 Patche(s) made to " + a + " by TAVLEK.\n\n1 Patche(s) made to " + b +
                            " by TAVLEK.\n");
  EXPECT_EQ(result.err, "TAVLEK error: cannot open file /nonexistent.\n");
}

TEST(CommandFile, ACommandFileThatCannotBeOpened) {
  ToolResult result = run_tool({"@/nonexistent/list"});
  EXPECT_EQ(result.status, 252);
  EXPECT_EQ(result.err, "TAVLEK error: cannot open file /nonexistent/list.\n");
}

TEST(CommandFile, AFileThatEndsInsideAnEntry) {
  TempDir dir;
  std::string a = dir.write("a.bin", "aaaa");
  std::string list = dir.write("list", a + " s?a?b?\n" + a + " s?b?c");
  ToolResult result = run_tool({"@" + list});
  EXPECT_EQ(result.status, 251);
  EXPECT_EQ(read_file(a), "bbbb");
  EXPECT_EQ(result.err, "TAVLEK error: unexpected end of command file.\n");
}

}  // namespace
