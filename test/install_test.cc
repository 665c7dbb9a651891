// Installing from the build folder into a prefix, then running the installed program.
#include <sys/stat.h>

#include <string>

#include "test/support.h"

namespace {

TEST(Install, ThePrefixHoldsAProgramThatRunsAndItsManualPage) {
  TempDir prefix;
  ToolResult install =
      run_tool({"--install", TAVLEK_BUILD_DIR, "--prefix", prefix.path()}, "", TAVLEK_CMAKE);
  ASSERT_EQ(install.status, 0) << install.err;

  const std::string program = prefix.path() + "/bin/tavlek";
  struct stat st;
  ASSERT_EQ(stat(program.c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IXOTH, 0u);
  EXPECT_EQ(read_file(prefix.path() + "/share/man/man1/tavlek.1"),
            read_file(TAVLEK_SOURCE_DIR "/doc/tavlek.1"));

  ToolResult version = run_tool({"--version"}, "", program);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.substr(0, 11), "tavlek 1.3\n");

  TempDir dir;
  std::string target = dir.write("t", "hello world");
  ToolResult patch = run_tool({target, "s?world?there?"}, "", program);
  EXPECT_EQ(patch.status, 1) << patch.err;
  EXPECT_EQ(read_file(target), "hello there");
}

}  // namespace
