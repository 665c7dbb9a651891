// The copy of a command file: read once, so that an entry that patches the command file, or
// another program that changes it, changes nothing that runs; held in memory or, when long, in a
// temporary file; bounded; and a read from a pipe that a stop signal ends at once.
#include "command/copy.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "command/command_file.h"
#include "modes/context.h"
#include "platform/faults.h"
#include "test/support.h"

namespace {

// The list lines of a patch of old by new at each place.
std::string old_to_new(const std::string& path, const std::vector<size_t>& places) {
  std::string lines;
  char hex[80];
  for (const size_t place : places) {
    snprintf(hex, sizeof hex, ": hit at 0x%zx, patch at 0x%zx: 6f 6c 64 -> 6e 65 77\n", place,
             place);
    lines += path + hex;
  }
  return lines;
}

// A command file that patches itself: its first entry makes every "old" in it "new", the new text
// of the second among them, which the run still reads as written, "old". A comment of padding
// bytes between them makes it as long as a test needs, and puts the second entry beyond the part
// of the file that one read takes.
struct SelfPatching {
  std::string list;   // the command file's path
  std::string a;      // the second entry's target, which holds "x"
  std::string text;   // the command file as written
  std::string after;  // and as its first entry leaves it
  std::vector<size_t> olds;
};

SelfPatching self_patching(const TempDir& dir, size_t padding) {
  SelfPatching made;
  made.list = dir.path() + "/list";
  made.a = dir.write("a.bin", "x");
  made.text =
      made.list + " s?old?new?\n; " + std::string(padding, '.') + "\n" + made.a + " s?x?old?\n";
  for (size_t at = made.text.find("old"); at != std::string::npos;
       at = made.text.find("old", at + 1)) {
    made.olds.push_back(at);
  }
  made.after = replace_all(made.text, "old", "new");
  write_file(made.list, made.text);
  return made;
}

// A short one, one past the test build's memory and one past the program's: each runs the entries
// as first read, in the run and in the dry run, from the file and from a pipe. On one thread, as
// with threads the second entry is read before the first runs, to see whether it joins its group.
TEST(CommandCopy, ACommandFileThatPatchesItselfRunsAsFirstRead) {
  ScopedEnvironment threads("TAVLEK_THREADS", "1");
  for (const size_t padding : {size_t{0}, size_t{6000}, size_t{3} << 19}) {
    for (const bool piped : {false, true}) {
      SCOPED_TRACE("padding " + std::to_string(padding) + (piped ? ", piped" : ""));
      TempDir dir;
      const SelfPatching made = self_patching(dir, padding);
      const std::string from = piped ? "@/dev/stdin" : "@" + made.list;
      const std::string input = piped ? made.text : "";
      ToolResult result = run_tool({"--dry-run", from}, input);
      EXPECT_EQ(result.status, 3);
      EXPECT_EQ(result.out, old_to_new(made.list, made.olds) + listed(2, made.list) + made.a +
                                ": hit at 0x0, patch at 0x0: 78 -- -- -> 6f 6c 64\n" +
                                listed(1, made.a));
      EXPECT_EQ(result.err, "");
      EXPECT_TRUE(read_file(made.list) == made.text);
      result = run_tool({from}, input);
      EXPECT_EQ(result.status, 3);
      EXPECT_EQ(result.out, report(2, made.list) + report(1, made.a));
      EXPECT_EQ(result.err, "");
      EXPECT_TRUE(read_file(made.list) == made.after);
      EXPECT_EQ(read_file(made.a), "old");
    }
  }
}

using CommandCopyRun = RunTest;

// The run inside the test, whose build holds 4 KiB of a command file: a longer one is read back
// from its temporary file in pieces, and a failed call there ends the run with nothing written.
TEST_F(CommandCopyRun, ALongCommandFileIsReadBackInPieces) {
  TempDir dir;
  const SelfPatching made = self_patching(dir, 3 * kCommandMemory);
  ScopedEnvironment tmpdir("TMPDIR", dir.path().c_str());
  const auto run_list = [&] {
    return run_in_process(
        [&] { return static_cast<int>(run_command_file(run, made.list.c_str()).patches); });
  };
  platform_clear_faults();
  platform_arrange_fault(FileCall::write, 1, FileFault::enospc);
  InProcessResult result = run_list();
  EXPECT_EQ(result.status, 252);
  EXPECT_EQ(result.err, "TAVLEK error: cannot copy command file " + made.list +
                            " to a temporary file in " + dir.path() +
                            ": No space left on device.\n");
  platform_clear_faults();
  platform_arrange_fault(FileCall::read, 1, FileFault::eio);
  result = run_list();
  EXPECT_EQ(result.status, 252);
  EXPECT_EQ(result.err, "TAVLEK error: cannot read the copy of command file " + made.list +
                            ": Input/output error.\n");
  EXPECT_TRUE(read_file(made.list) == made.text);
  EXPECT_EQ(read_file(made.a), "x");
  platform_clear_faults();
  result = run_list();
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(read_file(made.list) == made.after);
  EXPECT_EQ(read_file(made.a), "old");
  EXPECT_EQ(run.command_copy.fd, -1);
}

// Where the copy goes, and what ends it: a command file the memory holds needs no temporary file,
// a longer one a folder where one can be made; an endless one ends at the bound.
TEST(CommandCopy, TheTemporaryFileAndTheBound) {
  TempDir dir;
  const std::string a = dir.write("a.bin", "aa");
  const std::string entry = a + " s?a?b?\n";
  const std::string longer = "; " + std::string(size_t{1} << 20, '.') + "\n" + entry;
  const std::string file = dir.write("file", "");
  struct Row {
    const char* name;
    std::string tmpdir;
    std::string list;  // through a pipe, or @/dev/zero when empty
    std::string err;
    int status;
  };
  const Row rows[] = {
      {"a short file needs no folder", dir.path() + "/none", entry, "", 2},
      {"a long one goes to the folder", dir.path(), longer, "", 2},
      {"a folder that is not there", dir.path() + "/none", longer,
       "TAVLEK error: cannot copy command file /dev/stdin to a temporary file in " + dir.path() +
           "/none: No such file or directory.\n",
       252},
      {"a file in place of the folder", file, longer,
       "TAVLEK error: cannot copy command file /dev/stdin to a temporary file in " + file +
           ": Not a directory.\n",
       252},
      {"an endless command file", dir.path(), "",
       "TAVLEK error: command file /dev/zero is longer than 512 MiB, the most a run takes.\n", 252},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    write_file(a, "aa");
    ScopedEnvironment tmpdir("TMPDIR", row.tmpdir.c_str());
    const ToolResult result = run_tool({row.list.empty() ? "@/dev/zero" : "@/dev/stdin"}, row.list);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.err, row.err);
    EXPECT_EQ(read_file(a), row.status == 2 ? "bb" : "aa");
  }
}

// A stop signal while the program waits for a pipe to give more of the command file ends the
// read, and the run, at once, with nothing written: not when the pipe ends.
TEST(CommandCopy, AStopSignalEndsTheReadOfAPipeAtOnce) {
  TempDir dir;
  const std::string a = dir.write("a.bin", "aa");
  Child child = start_tool({"@/dev/stdin"});
  const std::string entry = a + " s?a?b?\n";
  ASSERT_EQ(write(child.in, entry.data(), entry.size()), static_cast<ssize_t>(entry.size()));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  kill(child.pid, SIGTERM);
  // The pipe stays open while the program must end.
  int status = 0;
  pid_t ended = 0;
  for (int wait = 0; wait < 300 && ended == 0; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ended = waitpid(child.pid, &status, WNOHANG);
  }
  close(child.in);
  if (ended == 0) {
    ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
  }
  EXPECT_EQ(ended, child.pid) << "the program waited for the end of the pipe";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  char byte;
  EXPECT_EQ(read(child.out, &byte, 1), 0);
  EXPECT_EQ(read(child.err, &byte, 1), 0);
  close(child.out);
  close(child.err);
  EXPECT_EQ(read_file(a), "aa");
}

}  // namespace
