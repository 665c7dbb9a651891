// The undo file in round trips: random silent commands with u on random files, single or from a
// command file over several targets, then each target's undo file run as a command file, which
// must give back every file byte for byte (after cutting a grown one back to the length its last
// comment line gives) with its modification time to the nanosecond.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "command/command.h"
#include "command/command_file.h"
#include "hits/match.h"
#include "modes/context.h"
#include "modes/run_job.h"
#include "platform/faults.h"
#include "run/run.h"
#include "target/target.h"
#include "test/support.h"

namespace {

using Bytes = std::string;

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The bytes after \h, with a pair of dots wherever wild is 1 (a wildcard, or a kept byte); or,
// when wild opens or keeps half a byte (0x0F for the low half, 0xF0 for the high one), in a
// signature, with a digit beside a "?" there.
std::string hex(const Bytes& bytes, const Bytes& wild = "") {
  const bool halves = wild.find_first_of("\x0f\xf0") != std::string::npos;
  std::string text = halves ? "\\p{" : "\\h";
  char pair[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    const uint8_t byte = static_cast<uint8_t>(bytes[i]);
    const char open = wild.empty() ? '\0' : wild[i];
    if (open == '\x0f')
      snprintf(pair, sizeof pair, "%x?", byte >> 4);
    else if (open == '\xf0')
      snprintf(pair, sizeof pair, "?%x", byte & 0x0F);
    else
      snprintf(pair, sizeof pair, "%02x", byte);
    text += open == 1 ? ".." : pair;
  }
  return halves ? text + "}" : text;
}

void run_single(Run& run, const std::string& path, const std::string& command) {
  ASSERT_LT(command.size(), sizeof run.command_text);
  snprintf(run.command_text, sizeof run.command_text, "%s", command.c_str());
  expect_no_end([&] { ASSERT_GE(run_command(run, path.c_str(), run.command_text), 0); });
}

void run_file(Run& run, const std::string& path) {
  expect_no_end([&] { (void)run_command_file(run, path.c_str()); });
}

// Puts the entries of each command in an undo file, the lines after each comment line, in a
// random order.
void shuffle_entries(const std::string& path, std::mt19937* random) {
  std::istringstream in(read_file(path));
  std::vector<std::vector<std::string>> blocks;
  for (std::string line; std::getline(in, line);) {
    if (line[0] == ';') blocks.emplace_back();
    blocks.back().push_back(line);
  }
  std::string out;
  for (std::vector<std::string>& block : blocks) {
    std::shuffle(block.begin() + 1, block.end(), *random);
    for (const std::string& line : block) out += line + "\n";
  }
  write_file(path, out);
}

// The length the last comment line of an undo file gives, or -1 when it has none.
long long length_before_first(const std::string& path) {
  std::istringstream in(read_file(path));
  long long length = -1;
  for (std::string line; std::getline(in, line);) {
    size_t at = line.find(", which was ");
    if (line[0] == ';' && at != std::string::npos) length = std::stoll(line.substr(at + 12));
  }
  return length;
}

class RandomRound {
 public:
  explicit RandomRound(unsigned seed) : random(seed) {}

  int below(int n) {
    return static_cast<int>(random() % static_cast<unsigned>(n));
  }

  Bytes bytes(int length) {
    static const char alphabet[] = {'a', 'b', '\0', 'c'};
    Bytes out(static_cast<size_t>(length), '\0');
    for (char& c : out) c = alphabet[below(below(2) == 0 ? 2 : 4)];
    return out;
  }

  // Mostly small files, now and then one that spans several buffer fills of the test build.
  Bytes file() {
    return bytes(below(6) == 0 ? below(12000) : below(80));
  }

  // A silent command with u: patches that overlap and re-read earlier ones, that start before,
  // inside or past the file's end, with replacements from none to many entries' worth of bytes,
  // now and then with wildcards and kept bytes, always with a limit, so that one that grows the
  // file at each hit ends.
  std::string command(long long size) {
    const Bytes search = below(5) == 0 ? "" : bytes(1 + below(3));
    const int length = below(8) == 0 ? 200 + below(280) : below(6);
    const Bytes replacement = below(4) == 0 ? search : bytes(length);
    long long offset;
    switch (below(5)) {
      case 0: offset = size - below(8) + below(40); break;
      case 1: offset = below(static_cast<int>(size) + 1); break;
      case 2: offset = -below(static_cast<int>(size) + 1); break;
      default: offset = below(13) - 6;
    }
    char conditions[64];
    snprintf(conditions, sizeof conditions, "u%+lld*%d%s", offset, 1 + below(300),
             below(4) == 0 ? "is" : "s");
    const Bytes wildcards = flags(search.size());
    const Bytes kept = flags(replacement.size());
    return std::string(conditions) + "?" + hex(search, wildcards) + "?" + hex(replacement, kept) +
           "?";
  }

  // Wildcard or kept flags for a text: none in most texts, else at random places, whole bytes or
  // halves.
  Bytes flags(size_t length) {
    Bytes wild(length, '\0');
    if (below(4) != 0) return wild;
    static const char kinds[] = {1, 1, '\x0f', '\xf0'};
    for (char& flag : wild) flag = below(3) == 0 ? kinds[below(4)] : '\0';
    return wild;
  }

  std::mt19937 random;
};

using Undo = RunTest;

TEST_F(Undo, RandomCommandsAreTakenBackByTheUndoFile) {
  RandomRound round(14);
  for (int r = 0; r < 600; ++r) {
    TempDir dir("/dev/shm");
    const int targets = 1 + round.below(3);
    std::vector<std::string> paths;
    std::vector<Bytes> before;
    for (int t = 0; t < targets; ++t) {
      std::string name = "t";
      name += std::to_string(t);
      paths.push_back(dir.write(name, round.file()));
      before.push_back(read_file(paths.back()));
      const struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000 + t, 123456789 + t}};
      ASSERT_EQ(utimensat(AT_FDCWD, paths.back().c_str(), times, 0), 0);
    }
    // Several commands, on one target or spread over all, single or as one command file.
    const bool from_file = round.below(2) == 0;
    std::string list;
    std::string trace;
    for (int c = 1 + round.below(4); c > 0; --c) {
      const std::string& path = paths[static_cast<size_t>(round.below(targets))];
      const std::string command = round.command(static_cast<long long>(read_file(path).size()));
      trace += path + " " + command + "\n";
      if (from_file) {
        list += path + " " + command + "\n";
      } else {
        run_single(run, path, command);
      }
    }
    if (from_file) run_file(run, dir.write("list", list));
    SCOPED_TRACE("round " + std::to_string(r) + ":\n" + trace);
    // Half the rounds run each command's entries in a random order, as their order must not
    // matter.
    const bool shuffled = round.below(2) == 0;
    for (int t = 0; t < targets; ++t) {
      const std::string& path = paths[static_cast<size_t>(t)];
      SCOPED_TRACE(path);
      ASSERT_FALSE(exists(path + ".undo.new"));
      ASSERT_FALSE(exists(path + ".undo.tmp"));
      if (exists(path + ".undo")) {
        EXPECT_EQ(length_before_first(path + ".undo"),
                  static_cast<long long>(before[static_cast<size_t>(t)].size()));
        if (shuffled) shuffle_entries(path + ".undo", &round.random);
        run_file(run, path + ".undo");
      }
      const struct timespec stamp = modified(path);
      EXPECT_EQ(stamp.tv_sec, 1000000000 + t);
      EXPECT_EQ(stamp.tv_nsec, 123456789 + t);
      ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(before[static_cast<size_t>(t)].size())),
                0);
      ASSERT_TRUE(read_file(path) == before[static_cast<size_t>(t)]);
    }
  }
}

// An undo file longer than the memory that holds a command file's copy, read back a piece at a
// time, is checked to its last line: one line planted there refuses it, and without it the file
// takes its command back and goes.
TEST_F(Undo, AnUndoFileIsCheckedToItsLastLine) {
  TempDir dir("/dev/shm");
  const std::string path = dir.write("t", repeat("a.", 400));
  const std::string secret = dir.write("secret", "PIN");
  run_single(run, path, "us?a?b?");
  const std::string undo = read_file(path + ".undo");
  ASSERT_GT(undo.size(), 2u * kCommandMemory);
  write_file(path + ".undo", undo + "secret +0x0s??\\h41?\n");
  const Ending refused =
      observe_end([&] { (void)run_command_file(run, (path + ".undo").c_str()); });
  EXPECT_TRUE(refused.ended);
  EXPECT_EQ(refused.code, static_cast<int>(ExitCode::syntax_error));
  EXPECT_EQ(refused.err, "TAVLEK error: " + path + ".undo is not an undo file of " + path +
                             ": line 402 names another file.\n");
  EXPECT_EQ(read_file(secret), "PIN");
  EXPECT_EQ(read_file(path), repeat("b.", 400));
  write_file(path + ".undo", undo);
  run_file(run, path + ".undo");
  EXPECT_EQ(read_file(path), repeat("a.", 400));
  EXPECT_FALSE(exists(path + ".undo"));
}

// End to end: the built program's undo files, byte for byte, and their refusals.

std::string comment(const std::string& name, int length) {
  std::string line = "; undo of a command on ";
  line += name + ", which was " + std::to_string(length) + " bytes long before it\n";
  return line;
}

// The files of a folder other than the target, sorted.
std::vector<std::string> others(const std::string& folder, const std::string& target) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename() != target) names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct UndoRow {
  const char* name;
  std::string before;                 // the target's content
  std::vector<std::string> commands;  // run one after the other, each with its input
  std::string input;                  // the answers for every command
  std::string after;                  // the target's content after the commands
  std::string undo;                   // the undo file afterwards, $F for the target's path; ""
                                      // when there must be none
  std::string restored = "";          // the target after the undo file ran, when not before
};

const UndoRow kUndoRows[] = {
    {"overlapping patches record each byte once",
     "aaaa",
     {"us?aa?ab?"},
     "",
     "abab",
     comment("$F", 4) + "$F =1a+0x0s?\\h61626162?\\h61616161?\n"},
    {"a patch re-reading an earlier one, the last past the end",
     "aaa",
     {"u+1s?a?b?"},
     "",
     "abab",
     comment("$F", 3) + "$F =1a+0x1s?\\h62?\\h61?\n"},
    {"runs apart are entries apart, at absolute positions",
     std::string(40, '.') + "x" + std::string(259, '.') + "x" + std::string(41, '.'),
     {"+0x3U s?x?AB?"},
     "",
     std::string(40, '.') + "x..AB" + std::string(255, '.') + "x..AB" + std::string(37, '.'),
     comment("$F", 342) + "$F =1a+0x2bs?\\h4142?\\h2e2e?\n$F =1a+0x12fs?\\h4142?\\h2e2e?\n"},
    {"a run longer than an entry holds",
     std::string(300, 'z'),
     {"us??\\h" + repeat("41", 300) + "?"},
     "",
     std::string(300, 'A'),
     comment("$F", 300) + "$F =1a+0x0s?\\h" + repeat("41", 248) + "?\\h" + repeat("7a", 248) +
         "?\n$F =1a+0xf8s?\\h" + repeat("41", 52) + "?\\h" + repeat("7a", 52) + "?\n"},
    {"a later command's entries come first",
     "abc",
     {"us?b?x?", "u-1s?c?yy?"},
     "",
     "ayy",
     comment("$F", 3) + "$F =1a+0x1s?\\h7979?\\h7863?\n" + comment("$F", 3) +
         "$F =1a+0x1s?\\h78?\\h62?\n"},
    {"a command that only grows the file leaves its length",
     "abc",
     {"u+3s?a?XY?", "us?b?B?"},
     "",
     "aBcXY",
     comment("$F", 5) + "$F =1a+0x1s?\\h42?\\h62?\n" + comment("$F", 3)},
    {"only the patches answered Y",
     "a1a2a3",
     {"u?a?b?"},
     "yny",
     "b1a2b3",
     comment("$F", 6) + "$F =1a+0x0s?\\h62?\\h61?\n$F =1a+0x4s?\\h62?\\h61?\n"},
    {"overlapping patches: each entry expects the bytes the last patch there left",
     "aaa",
     {"u*2s?a?ba?"},
     "",
     "bba",
     comment("$F", 3) + "$F =1a+0x0s?\\h626261?\\h616161?\n"},
    {"a patch that makes its next hit",
     "abbb",
     {"u+1*3s?ab?ab?"},
     "",
     "aaaab",
     comment("$F", 4) + "$F =1a+0x1s?\\h616161?\\h626262?\n"},
    {"kept bytes are not recorded, so a patch's record may be several entries",
     "abcabc",
     {"us?a?x\\.y?"},
     "",
     "xbyxby",
     comment("$F", 6) + "$F =1a+0x0s?\\h78?\\h61?\n$F =1a+0x2s?\\h7978?\\h6361?\n" +
         "$F =1a+0x5s?\\h79?\\h63?\n"},
    {"a byte half kept is recorded with the byte the patch left, and so is the other half",
     "abcabc",
     {"us?a?\\p{?f 4?}?"},
     "",
     "oBcoBc",
     comment("$F", 6) + "$F =1a+0x0s?\\h6f42?\\h6162?\n$F =1a+0x3s?\\h6f42?\\h6162?\n"},
    {"a later patch rewrites a byte of an entry that ended: the entry expects its bytes",
     "abcdef",
     {"u*3s?\\.?x\\.y?"},
     "",
     "xxxyyf",
     comment("$F", 6) + "$F =1a+0x0s?\\h78?\\h61?\n$F =1a+0x1s?\\h78?\\h62?\n" +
         "$F =1a+0x2s?\\h78?\\h63?\n$F =1a+0x3s?\\h7979?\\h6465?\n"},
    {"a later command over an earlier one's bytes",
     "aaa",
     {"us?a?b?", "us?bb?cc?"},
     "",
     "ccb",
     comment("$F", 3) + "$F =1a+0x0s?\\h6363?\\h6262?\n" + comment("$F", 3) +
         "$F =1a+0x0s?\\h626262?\\h616161?\n"},
    {"an anchored command",
     "abcabc",
     {"ua3s?ab?XY?"},
     "",
     "abcXYc",
     comment("$F", 6) + "$F =1a+0x3s?\\h5859?\\h6162?\n"},
    {"no hit makes no undo file", "abc", {"us?z?y?"}, "", "abc", ""},
    {"an empty replacement overwrites nothing", "abc", {"us?a??"}, "", "abc", ""},
    {"a command without u adds nothing",
     "abc",
     {"us?a?x?", "s?b?y?"},
     "",
     "xyc",
     comment("$F", 3) + "$F =1a+0x0s?\\h78?\\h61?\n",
     "ayc"},
};

TEST(UndoFile, HoldsTheOldBytesAndTakesTheCommandsBack) {
  for (const UndoRow& row : kUndoRows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const std::string path = dir.write("target", row.before);
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 987654321}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    for (const std::string& command : row.commands) {
      ToolResult result = run_tool({path, command}, row.input);
      EXPECT_EQ(result.err, "");
    }
    EXPECT_EQ(read_file(path), row.after);
    if (row.undo.empty()) {
      EXPECT_EQ(others(dir.path(), "target"), std::vector<std::string>{});
      continue;
    }
    EXPECT_EQ(others(dir.path(), "target"), std::vector<std::string>{"target.undo"});
    EXPECT_EQ(read_file(path + ".undo"), with_path(row.undo, "target"));
    ToolResult undone = run_tool({"@" + path + ".undo"});
    EXPECT_EQ(undone.err, "");
    // Every entry took its patch back, so the undo file is spent and goes.
    EXPECT_EQ(others(dir.path(), "target"), std::vector<std::string>{});
    const struct timespec stamp = modified(path);
    EXPECT_EQ(stamp.tv_sec, 1000000000);
    EXPECT_EQ(stamp.tv_nsec, 987654321);
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(row.before.size())), 0);
    EXPECT_EQ(read_file(path), row.restored.empty() ? row.before : row.restored);
  }
}

// A kept byte is the file's own: another program may change it after the command, and the undo
// file still takes the command back, leaving that byte alone.
TEST(UndoFile, AKeptByteChangedLaterIsLeftAlone) {
  TempDir dir;
  const std::string path = dir.write("t", "abcabc");
  ASSERT_EQ(run_tool({path, "us?a?x\\.y?"}).status, 2);
  std::string changed = read_file(path);
  changed[1] = 'Q';
  write_file(path, changed);
  const ToolResult undone = run_tool({"@" + path + ".undo"});
  EXPECT_EQ(undone.err, "");
  EXPECT_EQ(undone.status, 3);
  EXPECT_EQ(read_file(path), "aQcabc");
}

// An undo file run on a file that changed after the command, here in its last entry's byte,
// writes nothing at all: the entries before the one that fails are checked first too. The
// message names the target and the entry's line.
TEST(UndoFile, AnUndoFileOnAChangedFileWritesNothing) {
  TempDir dir;
  const std::string path = dir.write("t", "a.a.a");
  ASSERT_EQ(run_tool({path, "us?a?b?"}).status, 3);
  const std::string undo = path + ".undo";
  ASSERT_EQ(read_file(undo), comment("t", 5) + "t =1a+0x0s?\\h62?\\h61?\n" +
                                 "t =1a+0x2s?\\h62?\\h61?\n" + "t =1a+0x4s?\\h62?\\h61?\n");
  write_file(path, "b.b.Z");
  age(path);
  const Stamps before = stamps(path);
  const ToolResult undone = run_tool({"@" + undo});
  EXPECT_EQ(undone.status, 249);
  EXPECT_EQ(undone.out, "");
  const std::string failed = "TAVLEK error: expected 1 hits in " + path + ", found 0";
  EXPECT_EQ(undone.err.substr(0, failed.size()), failed) << undone.err;
  EXPECT_NE(undone.err.find("line 4"), std::string::npos) << undone.err;
  EXPECT_EQ(read_file(path), "b.b.Z");
  EXPECT_TRUE(stamps(path) == before);
}

// Undo files written before entries checked their bytes hold blind entries, which run as they
// always did.
TEST(UndoFile, AnUndoFileOfBlindEntriesStillRuns) {
  TempDir dir;
  const std::string path = dir.write("t", "xbyxby");
  const std::string undo =
      dir.write("t.undo", comment("t", 6) + "t +0x0s??\\h61?\n" + "t +0x2s??\\h6361?\n");
  const ToolResult undone = run_tool({"@" + undo});
  EXPECT_EQ(undone.err, "");
  EXPECT_EQ(undone.status, 2);
  EXPECT_EQ(read_file(path), "abcaby");
}

// Runs the program in a folder.
ToolResult run_in(const std::string& folder, const std::vector<std::string>& arguments) {
  return run_under("/usr/bin/env", {"-C", folder}, arguments);
}

// The entries name the target in its folder, and run on the file beside the undo file, from
// whatever folder the undo file is run; two spellings of one name share one undo file.
TEST(UndoFile, NamesTheTargetInItsFolder) {
  TempDir dir;
  write_file(dir.path() + "/t", "hello");
  ASSERT_EQ(mkdir((dir.path() + "/sub").c_str(), 0755), 0);
  write_file(dir.path() + "/sub/u", "hello");
  write_file(dir.path() + "/list", "t us?l?L?\nsub/u us?o?O?\n./sub/u us?h?H?\n");
  ToolResult result = run_in(dir.path(), {"@list"});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 4);
  EXPECT_EQ(read_file(dir.path() + "/t.undo"), comment("t", 5) + "t =1a+0x2s?\\h4c4c?\\h6c6c?\n");
  EXPECT_EQ(read_file(dir.path() + "/sub/u.undo"), comment("u", 5) + "u =1a+0x0s?\\h48?\\h68?\n" +
                                                       comment("u", 5) +
                                                       "u =1a+0x4s?\\h4f?\\h6f?\n");
  result = run_in(dir.path() + "/sub", {"@../t.undo"});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out,
            "\n1 Patche(s) made to ../t by TAVLEK.\n\n../t.undo took every patch back "
            "and is removed.\n");
  EXPECT_EQ(run_in(dir.path(), {"@sub/u.undo"}).status, 2);
  EXPECT_EQ(read_file(dir.path() + "/t"), "hello");
  EXPECT_EQ(read_file(dir.path() + "/sub/u"), "hello");
  EXPECT_EQ(others(dir.path(), "sub"), (std::vector<std::string>{"list", "t"}));
  EXPECT_EQ(others(dir.path() + "/sub", ""), std::vector<std::string>{"u"});
}

// A command file's first pass checks the undo files of all its entries with u: one it may not
// take stops the run before the first entry writes, and a dry run ends the same way.
TEST(UndoFile, AnUndoFileRefusedForAnyEntryStopsTheRunBeforeItsFirstWrite) {
  for (const bool dry : {false, true}) {
    SCOPED_TRACE(dry ? "a dry run" : "the run");
    TempDir dir;
    write_file(dir.path() + "/f", "abc");
    write_file(dir.path() + "/g", "abc");
    write_file(dir.path() + "/g.undo", comment("g", 3) + "g +0x0s??\\h61?\n; mine\n");
    write_file(dir.path() + "/list", "f us?a?x?\n./g us?a?x?\n");
    std::vector<std::string> arguments = {"@list"};
    if (dry) arguments.insert(arguments.begin(), "--dry-run");
    const ToolResult result = run_in(dir.path(), arguments);
    EXPECT_EQ(result.status, 250);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "TAVLEK error: ./g.undo is not an undo file of ./g: line 3 is not one the program "
              "writes.\n");
    EXPECT_EQ(read_file(dir.path() + "/f"), "abc");
    EXPECT_EQ(others(dir.path(), "f"), (std::vector<std::string>{"g", "g.undo", "list"}));
  }
}

// An undo file that took every patch back is gone, so that the next command with u starts a new
// one, which takes that command back in turn.
TEST(UndoFile, AnUndoFileCanBeUsedAgainAndAgain) {
  TempDir dir;
  const std::string path = dir.write("fw.bin", "abcabc");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(run_tool({path, "us?b?X?"}).status, 2);
    const ToolResult undone = run_tool({"@" + path + ".undo"});
    EXPECT_EQ(undone.err, "");
    EXPECT_EQ(undone.status, 2);
    EXPECT_NE(undone.out.find(path + ".undo took every patch back and is removed.\n"),
              std::string::npos)
        << undone.out;
    EXPECT_EQ(read_file(path), "abcabc");
    EXPECT_EQ(others(dir.path(), "fw.bin"), std::vector<std::string>{});
  }
}

// The umask of the tests, which the programs they start inherit.
mode_t test_umask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// The group and permission bits of a file.
std::pair<gid_t, mode_t> group_and_mode(const std::string& path) {
  struct stat st = {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return {st.st_gid, st.st_mode & 07777};
}

// Who may read an undo file: a folder, a target in it, and who runs the command.
struct ShareRow {
  const char* name;
  mode_t mode;         // the target's permission bits
  gid_t target_group;  // the target's group; 0 for the one it is made with
  gid_t folder_group;  // the group of a setgid folder it is in; 0 for a plain folder
  bool nobody;         // the command runs as nobody, who owns the folder and the target
  gid_t undo_group;    // the undo file's group; 0 for the target's
  mode_t undo_mode;    // its permission bits, before the umask
};

const ShareRow kShareRows[] = {
    {"owner-only", 0600, 0, 0, false, 0, 0600},
    {"the group may read", 0640, 0, 0, false, 0, 0640},
    {"everyone may read", 0664, 0, 0, false, 0, 0644},
    {"everyone may write: only the owner may write the undo file", 0666, 0, 0, false, 0, 0644},
    {"a setgid folder of another group", 0640, 40002, 40001, false, 0, 0640},
    // Nobody may not give a file a group it is not a member of: the folder's stays.
    {"a group the user may not give", 0664, 40002, 40001, true, 40001, 0600},
};

// The undo file is shared as the target is: the target's group, and at most its read and write
// bits, less the umask; where the group cannot be given, only its owner may read it.
TEST(UndoFile, IsSharedAsTheTargetIs) {
  for (const ShareRow& row : kShareRows) {
    SCOPED_TRACE(row.name);
    if ((row.target_group != 0 || row.nobody) && geteuid() != 0) {
      fprintf(stderr, "skipped %s: setting groups needs root\n", row.name);
      continue;
    }
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string folder = dir.path() + "/shared";
    ASSERT_EQ(mkdir(folder.c_str(), 0775), 0);
    const std::string path = folder + "/t";
    write_file(path, "abc");
    const uid_t owner = row.nobody ? 65534 : geteuid();
    if (row.folder_group != 0) {
      ASSERT_EQ(chown(folder.c_str(), owner, row.folder_group), 0);
      ASSERT_EQ(chmod(folder.c_str(), 02775), 0);
    }
    if (row.target_group != 0) {
      ASSERT_EQ(chown(path.c_str(), owner, row.target_group), 0);
    }
    ASSERT_EQ(chmod(path.c_str(), row.mode), 0);
    const ToolResult result =
        row.nobody
            ? run_under("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups"},
                        {path, "us?a?b?"})
            : run_tool({path, "us?a?b?"});
    EXPECT_EQ(result.err, "");
    ASSERT_EQ(result.status, 1);
    const gid_t group = row.undo_group != 0 ? row.undo_group : group_and_mode(path).first;
    EXPECT_EQ(group_and_mode(path + ".undo"), std::pair(group, row.undo_mode & ~test_umask()));
  }
}

struct BadName {
  const char* why;
  std::string name;   // the target's name in its folder
  std::string shown;  // the name as the message shows it, its control bytes escaped
  bool listed;        // given in a command file rather than on the command line
};

const BadName kBadNames[] = {
    {"a blank", "a b", "a b", false},
    {"a tab", "a\tb", "a\\tb", false},
    {"a line break", "a\nb", "a\\nb", false},
    {"a carriage return", "a\rb", "a\\rb", false},
    {"a vertical tab", "a\vb", "a\\vb", false},
    {"a Ctrl-Z",
     "a\x1a"
     "b",
     "a\\x1ab", false},
    {"a leading semicolon", ";ab", ";ab", false},
    {"a leading at sign", "@ab", "@ab", true},
};

// A name that a command-file entry cannot hold as its target word is refused before anything is
// written, and the same command without u runs.
TEST(UndoFile, ANameAnEntryCannotHoldIsRefused) {
  for (const BadName& row : kBadNames) {
    SCOPED_TRACE(row.why);
    TempDir dir;
    const std::string path = dir.write(row.name, "abc");
    std::vector<std::string> arguments = {row.name, "us?a?x?"};
    if (row.listed) {
      write_file(dir.path() + "/list", row.name + " us?a?x?\n");
      arguments = {"@list"};
    }
    ToolResult result = run_in(dir.path(), arguments);
    EXPECT_EQ(result.status, 251);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "TAVLEK error: cannot record the undo of " + row.shown +
                              ": a command file cannot name it (white space, Ctrl-Z, or a leading "
                              "; or @)" +
                              (row.listed ? " (list line 1)" : "") + ".\n");
    EXPECT_EQ(read_file(path), "abc");
    EXPECT_EQ(others(dir.path(), row.name).size(), row.listed ? 1u : 0u);
    if (!row.listed) {
      EXPECT_EQ(run_in(dir.path(), {row.name, "s?a?x?"}).status, 1);
    }
  }
}

std::string cannot_write(const std::string& path, const std::string& reason) {
  return "TAVLEK error: cannot write file " + path + ": " + reason + ".\n";
}

// A folder the user may not write: the command is refused before anything is written, naming the
// journal, the first file it cannot create, and no file of it is left.
TEST(UndoFile, AFolderThatMayNotBeWrittenRefusesTheCommand) {
  TempDir dir;
  const std::string path = dir.write("t", "abc");
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
  // Root may write any folder, so the program runs as nobody then.
  ToolResult result =
      geteuid() == 0
          ? run_under("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups"},
                      {path, "us?a?x?"})
          : run_tool({path, "us?a?x?"});
  ASSERT_EQ(chmod(dir.path().c_str(), 0700), 0);
  EXPECT_EQ(result.status, 250);
  EXPECT_EQ(result.err, cannot_write(path + ".undo.new", "Permission denied"));
  EXPECT_EQ(read_file(path), "abc");
  EXPECT_EQ(others(dir.path(), "t"), std::vector<std::string>{});
}

// What a file forged in the target's folder is made of: its path, that of a secret file beside
// it, and the target's path.
using Forge = void (*)(const std::string& forged, const std::string& secret,
                       const std::string& target);

// A file in the place of the undo file or of a journal that the program did not make for the
// target, such as another user plants in a folder they may write.
struct ForgedRow {
  const char* name;
  const char* suffix;  // the forged file: the target's name with this appended
  Forge forge;
  const char* why;  // what the message says of it
  bool needs_root;  // the forged file belongs to another user
  // Without a forge: the user's own file, whose first lines are the undo file's, and then these.
  std::string after = "";
};

// Another user's file with the undo file's own first line.
void another_users(const std::string& forged, const std::string&, const std::string&) {
  write_file(forged, comment("t", 3) + "t +0x0s??\\h41?\n");
  ASSERT_EQ(chown(forged.c_str(), 65534, 65534), 0);
}

// The target's owner's, when another runs the command, as root patching a user's file.
void the_targets_owners(const std::string& forged, const std::string& secret,
                        const std::string& target) {
  another_users(forged, secret, target);
  ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);
}

// Each forged file but one fails a single check: the secret it points at or shares its bytes with
// begins as an undo file of the target would.
const ForgedRow kForgedRows[] = {
    {"a symbolic link", ".undo",
     [](const std::string& forged, const std::string& secret, const std::string&) {
       ASSERT_EQ(symlink(secret.c_str(), forged.c_str()), 0);
     },
     "it is a symbolic link", false},
    {"a symbolic link to nothing", ".undo",
     [](const std::string& forged, const std::string&, const std::string&) {
       ASSERT_EQ(symlink("/nonexistent/t.undo", forged.c_str()), 0);
     },
     "it is a symbolic link", false},
    {"a hard link", ".undo",
     [](const std::string& forged, const std::string& secret, const std::string&) {
       ASSERT_EQ(link(secret.c_str(), forged.c_str()), 0);
     },
     "it has another name, a hard link", false},
    {"a folder", ".undo",
     [](const std::string& forged, const std::string&, const std::string&) {
       ASSERT_EQ(mkdir(forged.c_str(), 0755), 0);
     },
     "it is no regular file", false},
    {"another user's file", ".undo", another_users, "another user owns it", true},
    {"the target's owner's file", ".undo", the_targets_owners, "another user owns it", true},
    {"planted entries without the first line", ".undo",
     [](const std::string& forged, const std::string&, const std::string&) {
       write_file(forged, "t +0x0s??\\h41?\n");
     },
     "it does not begin with the comment line of an undo file of that name", false},
    {"another target's first line", ".undo",
     [](const std::string& forged, const std::string&, const std::string&) {
       write_file(forged, comment("secret", 3) + "secret +0x0s??\\h41?\n");
     },
     "it does not begin with the comment line of an undo file of that name", false},
    {"a first line naming a path", ".undo",
     [](const std::string& forged, const std::string&, const std::string&) {
       write_file(forged, comment("../t", 3) + "../t +0x0s??\\h41?\n");
     },
     "line 1 names a file in another folder", false},
    {"an empty file", ".undo",
     [](const std::string& forged, const std::string&, const std::string&) {
       write_file(forged, "");
     },
     "it does not begin with the comment line of an undo file of that name", false},
    {"a journal as a symbolic link", ".undo.new",
     [](const std::string& forged, const std::string& secret, const std::string&) {
       ASSERT_EQ(symlink(secret.c_str(), forged.c_str()), 0);
     },
     "it is a symbolic link", false},
    {"another user's journal", ".undo.new", another_users, "another user owns it", true},
    {"a journal with planted entries", ".undo.new",
     [](const std::string& forged, const std::string&, const std::string&) {
       write_file(forged, "t +0x0s??\\h41?\n");
     },
     "it does not begin with the comment line of an undo file of that name", false},
};

// The user's own undo file or journal with a line after the first that the program would not
// write for the target.
const ForgedRow kPlantedLineRows[] = {
    {"a line naming another file", ".undo", nullptr, "line 3 names another file", false,
     "secret +0x0s??\\h41?\n"},
    {"a line naming a file in another folder", ".undo", nullptr, "line 3 names another file", false,
     "../t +0x0s??\\h41?\n"},
    {"an absolute name", ".undo", nullptr, "line 3 names another file", false,
     "/etc/passwd =1a+0x0s?\\h72?\\h41?\n"},
    {"a second entry on the line", ".undo", nullptr, "line 3 is not one the program writes", false,
     "t +0x0s??\\h41? secret +0x0s??\\h41?\n"},
    {"a command of another kind", ".undo", nullptr, "line 3 is not one the program writes", false,
     "t us?a?b?\n"},
    {"a journal's line naming another file", ".undo.new", nullptr, "line 3 names another file",
     false, "secret +0x0s??\\h41?\n"},
};

// The names in a folder and the content of each regular file, sorted by name.
std::vector<std::pair<std::string, std::string>> contents(const std::string& folder) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const bool regular = !entry.is_symlink() && entry.is_regular_file();
    files.emplace_back(entry.path().filename(), regular ? read_file(entry.path()) : "");
  }
  std::sort(files.begin(), files.end());
  return files;
}

// A forged undo file or journal is refused before the target is touched: the target keeps its
// bytes and its modification and change times, no file is made, and none changes, so nothing of
// the forged file or of what it points at can reach another.
TEST(UndoFile, AForgedUndoFileOrJournalIsRefused) {
  std::vector<ForgedRow> rows(std::begin(kForgedRows), std::end(kForgedRows));
  rows.insert(rows.end(), std::begin(kPlantedLineRows), std::end(kPlantedLineRows));
  for (const ForgedRow& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.needs_root && geteuid() != 0) {
      fprintf(stderr, "skipped %s: giving a file another owner needs root\n", row.name);
      continue;
    }
    TempDir dir;
    const std::string path = dir.write("t", "abc");
    const std::string secret = dir.path() + "/secret";
    write_file(secret, comment("t", 3) + "PIN 1234\n");
    const std::string forged = path + row.suffix;
    if (row.forge != nullptr) {
      row.forge(forged, secret, path);
    } else {
      write_file(forged, comment("t", 3) + "t +0x0s??\\h41?\n" + row.after);
    }
    age(path);
    const Stamps before = stamps(path);
    const auto files = contents(dir.path());
    ToolResult result = run_tool({path, "us?a?x?"});
    EXPECT_EQ(result.status, 250);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "TAVLEK error: " + forged + " is not an undo file of " + path + ": " +
                              row.why + ".\n");
    EXPECT_EQ(read_file(path), "abc");
    EXPECT_TRUE(stamps(path) == before);
    EXPECT_EQ(contents(dir.path()), files);
  }
}

// A temporary file left in the undo file's place is replaced, never followed or written through.
TEST(UndoFile, ALeftTemporaryFileIsReplacedNotFollowed) {
  TempDir dir;
  const std::string path = dir.write("t", "abc");
  const std::string secret = dir.write("secret", "PIN 1234\n");
  ASSERT_EQ(symlink(secret.c_str(), (path + ".undo.tmp").c_str()), 0);
  ToolResult result = run_tool({path, "us?a?x?"});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(read_file(secret), "PIN 1234\n");
  EXPECT_EQ(others(dir.path(), "t"), (std::vector<std::string>{"secret", "t.undo"}));
  EXPECT_EQ(read_file(path + ".undo"), comment("t", 3) + "t =1a+0x0s?\\h78?\\h61?\n");
}

// The undo files' opens, like the targets', free the descriptors of the files whose flush waits
// when none is left: a command file allowed fewer descriptors than it has targets completes
// every undo file, a second time with the old ones to join, and leaves no journal.
TEST(UndoFile, FewDescriptorsFlushEarlyRatherThanFailAnUndoFile) {
  TempDir dir;
  std::vector<std::string> files;
  std::string first_list, second_list;
  for (int i = 0; i < 30; ++i) {
    std::string name = "f";
    name += std::to_string(i);
    files.push_back(dir.write(name, "aa"));
    first_list += files.back() + " us?a?b?\n";
    second_list += files.back() + " us?b?c?\n";
  }
  for (const std::string& list : {first_list, second_list}) {
    const ToolResult result =
        run_under("/usr/bin/prlimit", {"--nofile=12"}, {"@" + dir.write("list", list)});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 60);
  }
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    EXPECT_EQ(read_file(file), "cc");
    EXPECT_FALSE(exists(file + ".undo.new"));
    EXPECT_EQ(run_tool({"@" + file + ".undo"}).status, 2);
    EXPECT_EQ(read_file(file), "aa");
  }
}

// A journal left by a run that did not finish holds the only way back from that run: a later
// command with u must not take its place. One whose last line says that the undo file holds its
// records, and whose temporary file is gone, as the rename takes it, is spent: the run was
// stopped before it removed it, and the next command does.
struct LeftJournalRow {
  const char* name;
  std::string journal;  // its lines after the comment line
  bool temporary;       // the temporary file is there too
  bool kept;            // the journal is kept, and the command refused
};

const std::string kJournalHeld = "; the undo file holds every record above\n";

const LeftJournalRow kLeftJournalRows[] = {
    {"whole", "t +0x0s??\\h41?\n", false, true},
    {"cut inside its last entry", "t +0x0s??\\h41?\nt +0x1s??\\h4", false, true},
    {"held, its temporary file not yet renamed", "t +0x0s??\\h41?\n" + kJournalHeld, true, true},
    {"held and spent", "t +0x0s??\\h41?\n" + kJournalHeld, false, false},
    {"cut inside its comment line", "", false, false},
};

TEST(UndoFile, AJournalLeftByAnUnfinishedRunIsKeptUnlessSpent) {
  for (const LeftJournalRow& row : kLeftJournalRows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const std::string path = dir.write("t", "abc");
    // A journal without records is cut inside its comment line: its run was killed at the start.
    const std::string journal =
        dir.write("t.undo.new", row.journal.empty() ? comment("t", 3).substr(0, 30)
                                                    : comment("t", 3) + row.journal);
    if (row.temporary) dir.write("t.undo.tmp", comment("t", 3));
    ToolResult result = run_tool({path, "us?b?x?"});
    if (!row.kept) {
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(others(dir.path(), "t"), std::vector<std::string>{"t.undo"});
      continue;
    }
    EXPECT_EQ(result.status, 250);
    EXPECT_EQ(result.err, "TAVLEK error: " + journal +
                              " was left by a run that did not finish: remove it, after taking "
                              "that run back with @" +
                              journal + " if wanted.\n");
    EXPECT_EQ(read_file(path), "abc");
    EXPECT_EQ(read_file(journal), comment("t", 3) + row.journal);
  }
}

// Files another user plants in a shared sticky folder, such as /tmp, beside root's target f and
// root's secret, and a command root runs there: a planted file is never taken, followed, run or
// offered as the way back, and neither f nor the secret changes.
struct PlantRow {
  const char* name;
  const char* plant;                 // shell commands the other user runs in the folder
  std::vector<std::string> command;  // what root runs in the folder
  int status;
  std::string err;
};

const std::string kPlantedLine = "secret =1a+0x0s?\\h50?\\h58?";

const PlantRow kPlantRows[] = {
    {"an undo file beside root's target",
     "printf '; undo of a command on f, which was 3 bytes long before it\\n"
     "secret =1a+0x0s?\\\\h50?\\\\h58?\\n' > f.undo",
     {"f", "us?a?x?"},
     250,
     "TAVLEK error: f.undo is not an undo file of f: another user owns it.\n"},
    {"a journal beside root's target",
     "printf '; undo of a command on f, which was 3 bytes long before it\\n' > f.undo.new",
     {"f", "us?a?x?"},
     250,
     "TAVLEK error: f.undo.new is not an undo file of f: another user owns it.\n"},
    {"the undo file as a symbolic link to root's secret",
     "ln -s secret f.undo",
     {"f", "us?a?x?"},
     250,
     "TAVLEK error: f.undo is not an undo file of f: it is a symbolic link.\n"},
    {"the undo file as a hard link to a file of theirs",
     "printf '; undo of a command on f, which was 3 bytes long before it\\n' > mine; "
     "ln mine f.undo",
     {"f", "us?a?x?"},
     250,
     "TAVLEK error: f.undo is not an undo file of f: it has another name, a hard link.\n"},
    {"their own target with their undo file naming root's secret",
     "printf abc > g; printf '; undo of a command on g, which was 3 bytes long before it\\n"
     "secret =1a+0x0s?\\\\h50?\\\\h58?\\n' > g.undo",
     {"g", "us?a?x?"},
     250,
     "TAVLEK error: g.undo is not an undo file of g: another user owns it.\n"},
    {"their own target with their journal",
     "printf abc > g; printf '; undo of a command on g, which was 3 bytes long before it\\n' > "
     "g.undo.new",
     {"g", "us?a?x?"},
     250,
     "TAVLEK error: g.undo.new is not an undo file of g: another user owns it.\n"},
    {"an undo file that root runs",
     "printf '; undo of a command on secret, which was 3 bytes long before it\\n"
     "secret =1a+0x0s?\\\\h50?\\\\h58?\\n' > secret.undo",
     {"@secret.undo"},
     251,
     "TAVLEK error: secret.undo is not an undo file of secret: another user owns it.\n"},
    {"the temporary file as a symbolic link to root's secret",
     "ln -s secret f.undo.tmp",
     {"f", "us?a?x?"},
     1,
     ""},
};

// Runs a shell's commands as nobody.
int run_as_nobody(const std::string& folder, const std::string& commands) {
  const std::string line = "cd '" + folder +
                           "' && setpriv --reuid=65534 --regid=65534 --clear-groups sh -c \"" +
                           commands + "\"";
  return system(line.c_str());
}

TEST(UndoFile, FilesAnotherUserPlantsInAStickyFolderAreRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "running as two users needs root";
  for (const PlantRow& row : kPlantRows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
    const std::string path = dir.write("f", "abc");
    const std::string secret = dir.write("secret", "PIN");
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    ASSERT_EQ(run_as_nobody(dir.path(), row.plant), 0);
    const ToolResult result = run_in(dir.path(), row.command);
    EXPECT_EQ(result.err, row.err);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(read_file(path), row.status == 1 ? "xbc" : "abc");
    EXPECT_EQ(read_file(secret), "PIN");
    // What root made there only root may write, though the folder lets anyone make files.
    if (row.status == 1) {
      EXPECT_NE(run_as_nobody(dir.path(), "(echo " + kPlantedLine + " >> f.undo) 2>/dev/null"), 0);
      EXPECT_EQ(run_in(dir.path(), {"@f.undo"}).status, 1);
      EXPECT_EQ(read_file(path), "abc");
    }
  }
}

uint64_t inode_of(const std::string& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// A single command run inside the test, with one file call of the seam made to fail when count
// is not 0; the flushes it made are in the seam's log until the next run.
InProcessResult run_with_fault(Run& run, const std::string& path, const std::string& command,
                               FileCall call, long count) {
  snprintf(run.target_name, kNameSize, "%s", path.c_str());
  snprintf(run.command_text, kCommandTextSize, "%s", command.c_str());
  platform_clear_faults();
  if (count > 0) platform_arrange_fault(call, count, FileFault::eio);
  InProcessResult result = run_in_process([&] { return run_single_command(run); });
  EXPECT_TRUE(count == 0 || platform_fault_fired()) << "no arranged fault was met";
  return result;
}

// The files of the calls as names: "undo" for the undo file, "journal", "folder" and "target",
// "?" for a file that no longer has a name, the temporary file once removed; a write with
// "write " before its file's name when writes is true.
std::string call_names(const std::string& path, const std::vector<LoggedCall>& calls,
                       bool writes = false) {
  const std::string folder = path.substr(0, path.rfind('/'));
  std::string names;
  for (const LoggedCall& call : calls) {
    std::string name = "?";
    for (const auto& [file, shown] : {std::pair{path, "target"},
                                      {path + ".undo", "undo"},
                                      {path + ".undo.new", "journal"},
                                      {folder, "folder"}}) {
      if (exists(file) && inode_of(file) == call.inode) name = shown;
    }
    if (writes && call.call == FileCall::write) name = "write " + name;
    names += names.empty() ? name : ", " + name;
  }
  return names;
}

// The flushes of the seam's log as call_names names them.
std::string logged_flushes(const std::string& path) {
  return call_names(path, logged_calls(FileCall::sync));
}

// A failure of the journal's write or flush, of the undo file's flush, rename or folder flush, or
// of the target's flush: the way back that is left (the journal, or the complete undo file) takes
// back exactly what reached the target, and every flush of the undo file or journal comes before
// the target's.
struct UndoFaultRow {
  const char* name;
  FileCall call;                 // the call that fails
  long count;                    // the count-th of its kind
  std::string after;             // the target afterwards
  std::string failed;            // the file the message names, $F for the target
  std::string flushes;           // the flushes made, in order, as logged_flushes names them
  bool undo_file;                // $F.undo is left
  bool journal;                  // $F.undo.new is left
  std::string before = "a.a.a";  // the target before
  bool spent = false;            // the journal left is spent: $F.undo is the way back
};

// The writes of "us?a?b?" on "a.a.a": the journal's comment, the temporary file's, the three
// records in one write, the target's write-back of the three patches, one write each, then the
// temporary file's entries, then the journal's last line; the flushes: the journal and, as it is
// new, its folder, then the undo file, the journal with its last line, the folder, the target. On
// "a.a.a.a.a" the test build's buffer, which holds three waiting patches, writes back twice: the
// first three patches, then the records of the other two (the seventh write), their flush (the
// third) and those two patches.
const UndoFaultRow kUndoFaultRows[] = {
    {"no fault", FileCall::sync, 0, "b.b.b", "", "?, folder, undo, ?, folder, target", true, false},
    {"the records", FileCall::write, 3, "a.a.a", "$F.undo.new", "journal, folder, target", false,
     true},
    {"the journal's flush", FileCall::sync, 1, "a.a.a", "$F.undo.new",
     "journal, journal, folder, target", false, true},
    {"the folder's flush after the journal's", FileCall::sync, 2, "a.a.a", "$F.undo.new",
     "journal, folder, journal, folder, target", false, true},
    {"the second write-back's records", FileCall::write, 7, "b.b.b.a.a", "$F.undo.new",
     "journal, folder, journal, folder, target", false, true, "a.a.a.a.a"},
    {"the second write-back's flush", FileCall::sync, 3, "b.b.b.a.a", "$F.undo.new",
     "journal, folder, journal, journal, folder, target", false, true, "a.a.a.a.a"},
    // The joined entries are written after the target's write-back; a failure there must keep
    // the journal rather than put an undo file without entries in place.
    {"the undo file's entries", FileCall::write, 7, "b.b.b", "$F.undo.tmp",
     "journal, folder, journal, folder, target", false, true},
    {"the undo file's flush", FileCall::sync, 3, "b.b.b", "$F.undo.tmp",
     "journal, folder, ?, journal, folder, target", false, true},
    // Until the undo file takes its name, the journal's last line is cut off again when it fails.
    {"the journal's last line", FileCall::write, 8, "b.b.b", "$F.undo.new",
     "journal, folder, ?, journal, folder, target", false, true},
    {"the flush of the journal's last line", FileCall::sync, 4, "b.b.b", "$F.undo.new",
     "journal, folder, ?, journal, journal, folder, target", false, true},
    {"the rename", FileCall::rename, 1, "b.b.b", "$F.undo",
     "journal, folder, ?, journal, journal, folder, target", false, true},
    {"the folder's flush after the rename", FileCall::sync, 5, "b.b.b", "$F.undo",
     "journal, folder, undo, journal, folder, journal, folder, target", true, true, "a.a.a", true},
    // The failed write flushes the target again, as far as the device still takes it.
    {"the target's flush", FileCall::sync, 6, "b.b.b", "$F",
     "?, folder, undo, ?, folder, target, target", true, false},
};

using UndoFileFaults = RunTest;

TEST_F(UndoFileFaults, TheWayBackTakesBackWhatReachedTheTarget) {
  for (const UndoFaultRow& row : kUndoFaultRows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const std::string path = dir.write("t", row.before);
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    set_old_stamp(path);
    const InProcessResult result = run_with_fault(run, path, "us?a?b?", row.call, row.count);
    const std::string flushes = logged_flushes(path);
    platform_clear_faults();
    EXPECT_EQ(result.status, row.failed.empty() ? 3 : 250);
    EXPECT_EQ(result.err, row.failed.empty()
                              ? ""
                              : with_path(cannot_write(row.failed, "Input/output error"), path));
    EXPECT_EQ(read_file(path), row.after);
    EXPECT_TRUE(has_old_stamp(path));
    EXPECT_EQ(flushes, row.flushes);
    EXPECT_EQ(exists(path + ".undo"), row.undo_file);
    EXPECT_EQ(exists(path + ".undo.new"), row.journal);
    EXPECT_FALSE(exists(path + ".undo.tmp"));
    // The way back is shared as the target is.
    const std::string way_back = row.journal && !row.spent ? path + ".undo.new" : path + ".undo";
    if (row.journal && !row.spent) {
      EXPECT_EQ(read_file(path + ".undo.new").find("holds every record"), std::string::npos);
    }
    EXPECT_EQ(group_and_mode(way_back).second, 0640 & ~test_umask());
    run_file(run, way_back);
    EXPECT_EQ(read_file(path), row.before);
    EXPECT_TRUE(has_old_stamp(path));
  }
}

// Under a umask that takes nothing away, a target anyone may write still gives an undo file, and
// a journal left by a failed write, that only its owner may write.
TEST_F(UndoFileFaults, NoUndoFileMayBeWrittenByOthers) {
  for (const long failing_write : {0L, 4L}) {
    SCOPED_TRACE(failing_write == 0 ? "the undo file" : "a journal left");
    TempDir dir;
    const std::string path = dir.write("t", "a.a");
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    const mode_t mask = umask(0);
    const InProcessResult result =
        run_with_fault(run, path, "us?a?b?", FileCall::write, failing_write);
    umask(mask);
    platform_clear_faults();
    EXPECT_EQ(result.status, failing_write == 0 ? 2 : 250);
    const std::string way_back = path + (failing_write == 0 ? ".undo" : ".undo.new");
    struct stat st = {};
    ASSERT_EQ(stat(way_back.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
  }
}

// A kill that stops the write of the journal's last records leaves a first part of them: the
// target's write-back that fails here leaves the journal with all five records and the target
// with the first three patches, as that kill would, and the journal is then cut at every byte of
// the last write's records. Each cut journal takes the target back byte for byte and is removed;
// one that ends inside an entry says that it leaves that entry out.
TEST_F(UndoFileFaults, AJournalCutAnywhereInItsLastWriteTakesTheRunBack) {
  TempDir dir;
  const std::string path = dir.write("t", "a.a.a.a.a");
  const InProcessResult failed = run_with_fault(run, path, "us?a?b?", FileCall::write, 8);
  platform_clear_faults();
  ASSERT_EQ(failed.status, 250);
  ASSERT_EQ(read_file(path), "b.b.b.a.a");
  const std::string journal = read_file(path + ".undo.new");
  ASSERT_EQ(journal, comment("t", 9) + "t +0x0s??\\h61?\nt +0x2s??\\h61?\nt +0x4s??\\h61?\n" +
                         "t +0x6s??\\h61?\nt +0x8s??\\h61?\n");
  size_t last_write = 0;
  for (int line = 0; line < 4; ++line) last_write = journal.find('\n', last_write) + 1;
  for (size_t cut = last_write; cut <= journal.size(); ++cut) {
    SCOPED_TRACE(journal.substr(last_write, cut - last_write));
    write_file(path, "b.b.b.a.a");
    write_file(path + ".undo.new", journal.substr(0, cut));
    const ToolResult undone = run_tool({"@" + path + ".undo.new"});
    // Only the newline of an entry missing leaves the entry whole.
    const bool torn = journal[cut - 1] != '\n' && journal[cut] != '\n';
    EXPECT_EQ(undone.err, torn ? "TAVLEK error: the last entry of " + path +
                                     ".undo.new was cut short by a run that was killed, and is "
                                     "left out: its patches never reached " +
                                     path + ".\n"
                               : "");
    EXPECT_EQ(read_file(path), "a.a.a.a.a");
    EXPECT_FALSE(exists(path + ".undo.new"));
  }
}

// A journal cut short is the only file whose last entry is left out: an undo file, or a command
// file, cut the same way is refused before anything is written.
TEST(UndoFile, OnlyAJournalMayEndInsideAnEntry) {
  TempDir dir;
  const std::string path = dir.write("t", "b.b");
  const std::string entries = "t +0x0s??\\h61?\nt +0x2s??\\h6";
  for (const char* name : {"t.undo", "list"}) {
    SCOPED_TRACE(name);
    const bool listed = name == std::string("list");
    const std::string file = dir.write(name, (listed ? "; mine\n" : comment("t", 3)) + entries);
    const ToolResult result = run_tool({"@" + file});
    EXPECT_EQ(result.status, 251);
    EXPECT_EQ(result.err,
              listed ? "TAVLEK error: unexpected end of command file (" + file + " line 3).\n"
                     : "TAVLEK error: " + file + " is not an undo file of " + path +
                           ": line 3 is cut short.\n");
    EXPECT_EQ(read_file(path), "b.b");
  }
}

// The writes and flushes of a command, as call_names names them with writes.
struct WriteAheadRow {
  const char* name;
  std::string before;  // the target's content
  std::string command;
  std::string calls;  // the writes and flushes; the journal is "?", as it is removed at the end
};

// The test build's buffer holds 4096 bytes and three waiting patches.
const WriteAheadRow kWriteAheadRows[] = {
    {"five patches in two write-backs", "a.a.a.a.a", "us?a?b?",
     "write ?, write undo, "
     "write ?, ?, folder, write target, write target, write target, "
     "write ?, ?, write target, write target, "
     "write undo, undo, write ?, ?, folder, target"},
    {"a patch beyond the buffer, written at once", "a" + std::string(4999, '.'), "u+4500s?a?b?",
     "write ?, write undo, write ?, ?, folder, write target, write undo, undo, write ?, ?, folder, "
     "target"},
};

// Write-ahead: the records of the patches that a write reaches the journal and the disk, the
// journal's name in its folder with the first, before those patches reach the target; one flush
// per write-back, whatever the count of its patches.
TEST_F(UndoFileFaults, TheRecordsAreOnDiskBeforeTheirPatches) {
  for (const WriteAheadRow& row : kWriteAheadRows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const std::string path = dir.write("t", row.before);
    const InProcessResult result = run_with_fault(run, path, row.command, FileCall::sync, 0);
    EXPECT_EQ(result.err, "");
    std::vector<LoggedCall> calls;
    for (int i = 0; i < platform_logged_calls(); ++i) calls.push_back(platform_logged_call(i));
    EXPECT_EQ(call_names(path, calls, true), row.calls);
    platform_clear_faults();
  }
}

// A command file flushes each target once, at its end; each entry's undo file is complete and
// flushed before any of those flushes.
TEST_F(UndoFileFaults, ACommandFileFlushesEveryUndoFileBeforeItsTargets) {
  TempDir dir;
  const std::string first = dir.write("first", "aaa");
  const std::string second = dir.write("second", "aaa");
  const std::string list =
      dir.write("list", first + " us?a?b?\n" + second + " us?a?c?\n" + first + " us?b?d?\n");
  platform_clear_faults();
  run_file(run, list);
  std::vector<uint64_t> synced;
  for (const LoggedCall& sync : logged_calls(FileCall::sync)) synced.push_back(sync.inode);
  platform_clear_faults();
  EXPECT_EQ(read_file(first), "ddd");
  EXPECT_EQ(read_file(second), "ccc");
  // Each entry: its journal, the journal's folder, its undo file, the journal with its last line
  // and the undo file's folder; then the two targets, each once. The journals are gone, and the
  // first entry's undo file was replaced by the third's.
  ASSERT_EQ(synced.size(), 17u);
  const uint64_t folder = inode_of(dir.path());
  for (int entry = 0; entry < 3; ++entry) {
    EXPECT_EQ(synced[5 * entry + 1], folder);
    EXPECT_EQ(synced[5 * entry + 4], folder);
  }
  EXPECT_EQ(synced[7], inode_of(second + ".undo"));
  EXPECT_EQ(synced[12], inode_of(first + ".undo"));
  EXPECT_EQ(std::vector<uint64_t>(synced.begin() + 15, synced.end()),
            (std::vector<uint64_t>{inode_of(first), inode_of(second)}));
  run_file(run, first + ".undo");
  run_file(run, second + ".undo");
  EXPECT_EQ(read_file(first), "aaa");
  EXPECT_EQ(read_file(second), "aaa");
}

// Commands with u that patch nothing: a listing, and a wrong count of hits, which stops the
// command before its first patch. Neither makes an undo file, and one that is there stays as it
// was.
struct UnrecordedRow {
  const char* name;
  const char* command;        // without an undo file there
  const char* again_command;  // with an older undo file there
  int status;
};

const UnrecordedRow kUnrecordedRows[] = {
    {"a listing", "ul?b?x?", "lu?b?x?", 1},
    {"a wrong hit count", "u=2s?b?x?", "=0us?b?x?", 249},
};

TEST(UndoFile, ACommandThatPatchesNothingWritesNoUndoFile) {
  for (const UnrecordedRow& row : kUnrecordedRows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const std::string path = dir.write("t", "abc");
    ToolResult result = run_tool({path, row.command});
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(others(dir.path(), "t"), std::vector<std::string>{});
    write_file(path + ".undo", "; an older command\n");
    result = run_tool({path, row.again_command});
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(read_file(path), "abc");
    EXPECT_EQ(read_file(path + ".undo"), "; an older command\n");
    EXPECT_EQ(others(dir.path(), "t"), std::vector<std::string>{"t.undo"});
  }
}

}  // namespace
