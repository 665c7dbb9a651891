// The bash completion as a user meets it: keys typed into an interactive bash on a terminal with
// the completion loaded, and the line readline holds after them.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "test/support.h"
#include "test/terminal.h"

namespace {

// What is typed, a tab where \t stands, and the line it gives, in a folder holding patches.txt,
// plan.bin, "my file.bin" and sub/x.txt, with $D naming the folder.
struct Case {
  const char* typed;
  const char* line;
};
const Case cases[] = {
    // The options only as the first word; a later --h is left alone.
    {"tavlek --h\t", "tavlek --help "},
    {"tavlek --v\t", "tavlek --version "},
    {"tavlek --dr\t", "tavlek --dry-run "},
    {"tavlek --a\t", "tavlek --apply "},
    {"tavlek --dry-run --a\t", "tavlek --dry-run --apply "},
    {"tavlek --dry-run @pa\t", "tavlek --dry-run @patches.txt "},
    {"tavlek fw --h\t", "tavlek fw --h"},
    // --json as the first word, and it and --dry-run after each other, in either order.
    {"tavlek --j\t", "tavlek --json "},
    {"tavlek --json --d\t", "tavlek --json --dry-run "},
    {"tavlek --dry-run --j\t", "tavlek --dry-run --json "},
    {"tavlek --dry-run --h\t", "tavlek --dry-run --h"},
    {"tavlek --json --a\t", "tavlek --json --a"},
    {"tavlek fw --j\t", "tavlek fw --j"},
    // File names for the target, and after @ for a command file, also behind an access word.
    {"tavlek pa\t", "tavlek patches.txt "},
    {"tavlek @pa\t", "tavlek @patches.txt "},
    {"tavlek word @pa\t", "tavlek word @patches.txt "},
    {"tavlek @p\t", "tavlek @p"},
    {"tavlek @patches.txt\t", "tavlek @patches.txt "},
    // A folder gets its slash and no space, so that its files follow.
    {"tavlek s\t", "tavlek sub/"},
    {"tavlek @s\t", "tavlek @sub/"},
    {"tavlek @s\tx\t", "tavlek @sub/x.txt "},
    {"tavlek @sub/\t", "tavlek @sub/x.txt "},
    // Names are quoted for the shell, the @ is not; inside quotes none is needed.
    {"tavlek m\t", R"(tavlek my\ file.bin )"},
    {"tavlek @m\t", R"(tavlek @my\ file.bin )"},
    {"tavlek '@m\t", "tavlek '@my file.bin' "},
    {"tavlek @\"m\t", "tavlek @\"my file.bin\" "},
    // What was typed stays as it was: its backslashes, variables and folders.
    {R"(tavlek @my\ f)"
     "\t",
     R"(tavlek @my\ file.bin )"},
    {"tavlek @$D/pa\t", "tavlek @$D/patches.txt "},
    {"tavlek $D/pa\t", "tavlek $D/patches.txt "},
    {"tavlek @$D/s\tx\t", "tavlek @$D/sub/x.txt "},
};

// Types every case into an interactive bash in such a folder, after the commands that load the
// completion; Ctrl-T prints readline's line in braces, Ctrl-U clears it for the next case.
void expect_completions(const std::string& loading) {
  TempDir dir;
  dir.write("patches.txt", "");
  dir.write("plan.bin", "");
  dir.write("my file.bin", "");
  ASSERT_EQ(mkdir((dir.path() + "/sub").c_str(), 0700), 0);
  dir.write("sub/x.txt", "");

  TerminalRun bash({"--norc", "--noprofile", "-i"}, "", false, "/bin/bash");
  bash.type("unset HISTFILE; PS1='$ '; cd '" + dir.path() + "' && D=$PWD && " + loading + " && " +
            R"(bind -x '"\C-t": printf "{%s}\n" "$READLINE_LINE"' && echo RE''ADY)" + "\r");
  ASSERT_TRUE(bash.wait_for("READY\r\n")) << bash.output();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // Keys typed before readline has the terminal would meet the line discipline's own editing,
    // where Ctrl-U erases the line; readline turns the terminal's echo off when it takes it.
    ASSERT_TRUE(bash.wait_for_no_echo()) << bash.output();
    bash.type(std::string(c.typed) + "\x14\x15");
    ASSERT_TRUE(bash.wait_for(std::string("{").append(c.line).append("}\r\n"))) << bash.output();
  }
  bash.type("exit\r");
  const int status = bash.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Bash's default COMP_WORDBREAKS holds @; some users' settings take it out.
TEST(Completion, TheSourcedFileCompletesWhetherOrNotAtBreaksWords) {
  const std::string sourced = ". '" TAVLEK_SOURCE_DIR "/completion/tavlek.bash'";
  {
    SCOPED_TRACE("@ breaks words");
    expect_completions(sourced);
  }
  {
    SCOPED_TRACE("@ does not break words");
    expect_completions(sourced + "; COMP_WORDBREAKS=${COMP_WORDBREAKS//@/}");
  }
}

// bash-completion loads the installed file when tavlek is first completed. The files are those
// installed from the build into a new prefix, or those under TAVLEK_INSTALLED_PREFIX (CI sets it
// to /usr after installing the package).
TEST(Completion, BashCompletionLoadsTheInstalledFile) {
  const std::string loader = "/usr/share/bash-completion/bash_completion";
  if (access(loader.c_str(), R_OK) != 0) GTEST_SKIP() << "bash-completion is not installed";
  TempDir new_prefix;
  const char* installed_prefix = getenv("TAVLEK_INSTALLED_PREFIX");
  const std::string prefix = installed_prefix != nullptr ? installed_prefix : new_prefix.path();
  if (installed_prefix == nullptr) {
    ToolResult install =
        run_tool({"--install", TAVLEK_BUILD_DIR, "--prefix", prefix}, "", TAVLEK_CMAKE);
    ASSERT_EQ(install.status, 0) << install.err;
  }
  // Nothing completes tavlek before the first tab.
  expect_completions("XDG_DATA_DIRS='" + prefix + "/share'; . " + loader +
                     " && ! complete -p tavlek 2>/dev/null");
}

}  // namespace
