// The access word as an owner sets it: by patching a copy of the program with the program.
#include <crypt.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>

#include "test/support.h"

namespace {

using namespace std::string_literals;

const std::string kMarker =
    "\xae"
    "tvk_"
    "\xaf";

size_t count_of(const std::string& haystack, const std::string& needle) {
  size_t count = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

std::string digest_of(const char* word, const char* method) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  EXPECT_NE(crypt_gensalt_rn(method, 0, nullptr, 0, salt, sizeof salt), nullptr);
  struct crypt_data data = {};
  return crypt_rn(word, salt, &data, sizeof data);
}

TEST(AccessWord, TheMarkerStandsOnceInTheProgram) {
  EXPECT_EQ(count_of(read_file(TAVLEK_BINARY), kMarker), 1u);
}

class AccessWordSet : public testing::TestWithParam<const char*> {};

TEST_P(AccessWordSet, OnlyTheRightWordRunsTheProgram) {
  TempDir dir;
  std::string copy = dir.path() + "/tavlek-owned";
  std::filesystem::copy_file(TAVLEK_BINARY, copy);
  std::string digest = digest_of("Open Sesame", GetParam());
  ToolResult set = run_tool({copy, "+6*1s?\\xae\\x74\\x76\\x6b\\x5f\\xaf?" + digest + "\\0?"});
  ASSERT_EQ(set.status, 1) << set.err;

  std::string target = dir.write("t", "abc");
  ToolResult wrong = run_tool({"open sesame", target, "s?a?x?"}, "", copy);
  ToolResult none = run_tool({}, "", copy);
  // --help in the place of the word is a wrong word like any other.
  ToolResult help = run_tool({"--help"}, "", copy);
  ToolResult right = run_tool({"Open Sesame", target, "s?a?x?"}, "", copy);
  const std::pair<const char*, const ToolResult*> refusals[] = {
      {"a wrong word", &wrong}, {"no word", &none}, {"--help", &help}};
  for (const auto& [name, refused] : refusals) {
    SCOPED_TRACE(name);
    EXPECT_EQ(refused->status, 0);
    EXPECT_EQ(refused->out, "");
    EXPECT_EQ(refused->err, "");
  }
  EXPECT_EQ(right.status, 1);
  EXPECT_EQ(right.out, report(1, target));
  EXPECT_EQ(read_file(target), "xbc");
  // With the right word the rest of the line is an ordinary command line.
  EXPECT_EQ(run_tool({"Open Sesame"}, "", copy).err.substr(0, 8), "\nTAVLEK ");
  const std::string version = run_tool({"Open Sesame", "--version"}, "", copy).out;
  EXPECT_EQ(version.substr(0, version.find('\n') + 1), "tavlek " TAVLEK_VERSION "\n");
  // The word is no argument that the command line's checks count; behind it they apply.
  EXPECT_EQ(run_tool({"Open Sesame", target, target, "s?x?y?"}, "", copy).err,
            "TAVLEK error: argument " + target +
                " is not used; several targets go in a command file (@LIST).\n");
  EXPECT_EQ(run_tool({"Open Sesame", "", "s?x?y?"}, "", copy).err,
            "TAVLEK error: empty argument.\n");
  EXPECT_EQ(run_tool({"open sesame", target, target, "s?x?y?"}, "", copy).err, "");

  // For a script a refused word is a run that patched nothing; it still says nothing, not even
  // about a TAVLEK_EXIT it would refuse.
  for (const char* setting : {"standard", "nonsense"}) {
    SCOPED_TRACE(setting);
    ScopedEnvironment exit_setting("TAVLEK_EXIT", setting);
    ToolResult refused = run_tool({"open sesame", target, "s?b?y?"}, "", copy);
    EXPECT_EQ(refused.status, setting == "standard"s ? 1 : 0);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "");
  }
  EXPECT_EQ(read_file(target), "xbc");
}

INSTANTIATE_TEST_SUITE_P(Methods, AccessWordSet, testing::Values("$y$", "$6$"));

TEST(AccessWord, AStoredStringTheLibraryRejectsRefusesEveryWord) {
  TempDir dir;
  std::string copy = dir.path() + "/tavlek-owned";
  std::filesystem::copy_file(TAVLEK_BINARY, copy);
  ToolResult set = run_tool({copy, "+6*1s?\\xae\\x74\\x76\\x6b\\x5f\\xaf?plainword\\0?"});
  ASSERT_EQ(set.status, 1) << set.err;
  ToolResult run = run_tool({"plainword", "?"}, "", copy);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
}

}  // namespace
