// Installing from the build folder into a prefix, then running the installed program.
#include <sys/stat.h>

#include <string>

#include "test/support.h"

namespace {

TEST(Install, ThePrefixHoldsAProgramThatRuns) {
  TempDir prefix;
  ToolResult install =
      run_tool({"--install", TAVLEK_BUILD_DIR, "--prefix", prefix.path()}, "", TAVLEK_CMAKE);
  ASSERT_EQ(install.status, 0) << install.err;

  const std::string program = prefix.path() + "/bin/tavlek";
  struct stat st;
  ASSERT_EQ(stat(program.c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IXOTH, 0u);

  ToolResult version = run_tool({"--version"}, "", program);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.substr(0, version.out.find('\n') + 1), "tavlek " TAVLEK_VERSION "\n");

  TempDir dir;
  std::string target = dir.write("t", "hello world");
  ToolResult patch = run_tool({target, "s?world?there?"}, "", program);
  EXPECT_EQ(patch.status, 1) << patch.err;
  EXPECT_EQ(read_file(target), "hello there");
}

// The manual page and the changelog are compressed with neither a file name nor a time in the
// gzip header, so that two builds give the same bytes.
TEST(Install, ThePrefixHoldsTheManualTheCompletionAndTheDocuments) {
  TempDir prefix;
  ToolResult install =
      run_tool({"--install", TAVLEK_BUILD_DIR, "--prefix", prefix.path()}, "", TAVLEK_CMAKE);
  ASSERT_EQ(install.status, 0) << install.err;

  struct Case {
    const char* installed;  // under the prefix
    const char* source;     // what it holds, compressed or not
    bool compressed;
  };
  const Case cases[] = {
      {"share/man/man1/tavlek.1.gz", TAVLEK_BUILD_DIR "/tavlek.1", true},
      {"share/bash-completion/completions/tavlek", TAVLEK_SOURCE_DIR "/completion/tavlek.bash",
       false},
      {"share/doc/tavlek/changelog.gz", TAVLEK_BUILD_DIR "/changelog", true},
      {"share/doc/tavlek/copyright", TAVLEK_BUILD_DIR "/copyright", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.installed);
    const std::string installed = prefix.path() + "/" + c.installed;
    const std::string expected = read_file(c.source);
    ASSERT_FALSE(expected.empty());
    if (!c.compressed) {
      EXPECT_EQ(read_file(installed), expected);
      continue;
    }
    const std::string gzip = read_file(installed);
    ASSERT_GE(gzip.size(), 10u);
    EXPECT_EQ(gzip.substr(0, 3), "\x1f\x8b\x08");
    EXPECT_EQ(gzip[3] & 0x08, 0) << "a file name is stored";
    EXPECT_EQ(gzip.substr(4, 4), std::string(4, '\0')) << "a modification time is stored";
    ToolResult unpacked = run_tool({"-dc", installed}, "", TAVLEK_GZIP);
    EXPECT_EQ(unpacked.status, 0) << unpacked.err;
    EXPECT_EQ(unpacked.out, expected);
  }
}

}  // namespace
