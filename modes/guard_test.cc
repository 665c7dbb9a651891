// The list mode and the guard on the number of hits, end to end: the built program's output, its
// exit status, and a target left exactly as it was whenever nothing may be written.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "test/support.h"

namespace {

using namespace std::string_literals;

// The list lines of every hit from first to last, one byte apart, each patched at the given
// distance from its hit, with old and new bytes as given.
std::string list_lines(long first, long last, long offset, const char* bytes) {
  std::string lines;
  char line[128];
  for (long hit = first; hit <= last; ++hit) {
    snprintf(line, sizeof line, "$F: hit at 0x%lx, patch at 0x%lx: %s\n", hit, hit + offset, bytes);
    lines += line;
  }
  return lines;
}

const std::string kPatchesOut =
    "TAVLEK error: stopped after 65535 patches, the most one command makes; $F may hold more "
    "hits.\n";

std::string firmware() {
  std::string bytes(0x50, '\x90');
  bytes[0x40] = '\x75';
  bytes[0x41] = '\x0a';
  return bytes;
}

// A listing never writes, so every row leaves its target untouched.
const ToolRow kListRows[] = {
    {.name = "a hit inside the file",
     .before = firmware(),
     .args = {"$F", "l?\\x75\\x0a?\\xeb?"},
     .after = firmware(),
     .out = "$F: hit at 0x40, patch at 0x40: 75 -> eb\n" + listed(1),
     .status = 1,
     .untouched = true},
    {.name = "an empty replacement",
     .before = firmware(),
     .args = {"$F", "L?\\x75\\x0a??"},
     .after = firmware(),
     .out = "$F: hit at 0x40, patch at 0x40: ->\n" + listed(1),
     .status = 1,
     .untouched = true},
    {.name = "a patch over the end",
     .before = "xxxxxxxxyA",
     .args = {"$F", "l+1?y?ZZ?"},
     .after = "xxxxxxxxyA",
     .out = "$F: hit at 0x8, patch at 0x9: 41 -- -> 5a 5a\n" + listed(1),
     .status = 1,
     .untouched = true},
    {.name = "a patch past the end",
     .before = "0123456789",
     .args = {"$F", "l+100??Z?"},
     .after = "0123456789",
     .out = "$F: hit at 0x0, patch at 0x64: -- -> 5a\n" + listed(1),
     .status = 1,
     .untouched = true},
    {.name = "a patch before the start is skipped and not counted",
     .before = "abcabc",
     .args = {"$F", "l-3?c?XY?"},
     .after = "abcabc",
     .out = "$F: hit at 0x2, patch before the start of the file: skipped\n"
            "$F: hit at 0x5, patch at 0x2: 63 61 -> 58 59\n" +
            listed(1),
     .status = 1,
     .untouched = true},
    // The patch of the hit at 0 starts at the largest position an off_t holds and would end past
    // it; those of the later hits would start past it, and no position is shown for them.
    {.name = "a patch past the largest file position is skipped and not counted",
     .before = "bbb",
     .args = {"$F", "l+0x7fffffffffffffff?b?XY?"},
     .after = "bbb",
     .out = "$F: hit at 0x0, patch past the largest file position: skipped\n"
            "$F: hit at 0x1, patch past the largest file position: skipped\n"
            "$F: hit at 0x2, patch past the largest file position: skipped\n" +
            listed(0),
     .untouched = true},
    {.name = "no hit",
     .before = "abc",
     .args = {"$F", "l?q?Z?"},
     .after = "abc",
     .out = listed(0),
     .untouched = true},
    {.name = "an empty file",
     .before = "",
     .args = {"$F", "l?a?b?"},
     .after = "",
     .out = listed(0),
     .untouched = true},
    {.name = "a patch breaks a later hit, as in the run",
     .before = "aaa",
     .args = {"$F", "l+1?a?b?"},
     .after = "aaa",
     .out = "$F: hit at 0x0, patch at 0x1: 61 -> 62\n"
            "$F: hit at 0x2, patch at 0x3: -- -> 62\n" +
            listed(2),
     .status = 2,
     .untouched = true},
    {.name = "a patch makes a later hit, as in the run",
     .before = "abxx",
     .args = {"$F", "l+2*3?ab?ab?"},
     .after = "abxx",
     .out = "$F: hit at 0x0, patch at 0x2: 78 78 -> 61 62\n"
            "$F: hit at 0x2, patch at 0x4: -- -- -> 61 62\n"
            "$F: hit at 0x4, patch at 0x6: -- -- -> 61 62\n" +
            listed(3),
     .status = 3,
     .untouched = true},
    {.name = "the old bytes are those an earlier patch left",
     .before = "abcd",
     .args = {"$F", "l-1?\\.?\\.Z?"},
     .after = "abcd",
     .out = "$F: hit at 0x0, patch before the start of the file: skipped\n"
            "$F: hit at 0x1, patch at 0x0: 61 62 -> .. 5a\n"
            "$F: hit at 0x2, patch at 0x1: 5a 63 -> .. 5a\n"
            "$F: hit at 0x3, patch at 0x2: 5a 64 -> .. 5a\n" +
            listed(3),
     .status = 3,
     .untouched = true},
    {.name = "max patches counts listed patches only",
     .before = "aaaa",
     .args = {"$F", "l-1*2?a?\\0?"},
     .after = "aaaa",
     .out = "$F: hit at 0x0, patch before the start of the file: skipped\n"
            "$F: hit at 0x1, patch at 0x0: 61 -> 00\n"
            "$F: hit at 0x2, patch at 0x1: 61 -> 00\n" +
            listed(2),
     .status = 2,
     .untouched = true},
    {.name = "case-insensitive hits, NUL and high bytes",
     .before = "xAbC\0\xff"s + "abc",
     .args = {"$F", "li?abc?\\0\\xff?"},
     .after = "xAbC\0\xff"s + "abc",
     .out = "$F: hit at 0x1, patch at 0x1: 41 62 -> 00 ff\n"
            "$F: hit at 0x6, patch at 0x6: 61 62 -> 00 ff\n" +
            listed(2),
     .status = 2,
     .untouched = true},
    {.name = "wildcards in the search, kept bytes in the new text as dots",
     .before = "\x55\xe8\x10\x20\x30\x40\x85\xc0"s,
     .args = {"$F", "l?\\he8........85c0?\\he9........?"},
     .after = "\x55\xe8\x10\x20\x30\x40\x85\xc0"s,
     .out = "$F: hit at 0x1, patch at 0x1: e8 10 20 30 40 -> e9 .. .. .. ..\n" + listed(1),
     .status = 1,
     .untouched = true},
    {.name = "a signature as pasted, and the new bytes as given, kept halves and bits too",
     .before = "\x55\x48\x8b\x07\xec\x90"s,
     .args = {"$F", "l?\\p{48 8B ?? EC}?\\p{4? ?5 5a&3c ??}?"},
     .after = "\x55\x48\x8b\x07\xec\x90"s,
     .out = "$F: hit at 0x1, patch at 0x1: 48 8b 07 ec -> 4? ?5 18&3c ..\n" + listed(1),
     .status = 1,
     .untouched = true},
    {.name = "a kept byte past the end",
     .before = "abc",
     .args = {"$F", "l+2?\\.c?X\\.?"},
     .after = "abc",
     .out = "$F: hit at 0x1, patch at 0x3: -- -- -> 58 ..\n" + listed(1),
     .status = 1,
     .untouched = true},
    {.name = "without s no dialog is shown",
     .before = "ab",
     .args = {"$F", "l?b?c?"},
     .after = "ab",
     .out = "$F: hit at 0x1, patch at 0x1: 62 -> 63\n" + listed(1),
     .status = 1,
     .input = "yyyy",
     .untouched = true},
    {.name = "the patch countdown ends the list",
     .before = std::string(65536, 'a'),
     .args = {"$F", "l?a?b?"},
     .after = std::string(65536, 'a'),
     .out = list_lines(0, 65534, 0, "61 -> 62") + listed(65535),
     .err = kPatchesOut,
     .status = 255,
     .untouched = true},
    {.name = "the hit countdown ends the list",
     .before = std::string(65536, 'a'),
     .args = {"$F", "l-1?a?b?"},
     .after = std::string(65536, 'a'),
     .out = "$F: hit at 0x0, patch before the start of the file: skipped\n" +
            list_lines(1, 65534, -1, "61 -> 62") + listed(65534),
     .err = "TAVLEK error: stopped after 65535 hits, the most one command visits; $F may hold "
            "more hits.\n",
     .status = 254,
     .untouched = true},
};

// "expected N hits in $F, found M."
std::string mismatch(int expected, int found) {
  return "TAVLEK error: expected " + std::to_string(expected) + " hits in $F, found " +
         std::to_string(found) + ".\n";
}

// A wrong count writes nothing, so those rows leave their target untouched.
const ToolRow kGuardRows[] = {
    {.name = "as many hits as expected",
     .before = "xaxa",
     .args = {"$F", "=2s?a?b?"},
     .after = "xbxb",
     .out = report(2),
     .status = 2},
    {.name = "too few hits",
     .before = "xaxa",
     .args = {"$F", "=3s?a?b?"},
     .after = "xaxa",
     .err = mismatch(3, 2),
     .status = 249,
     .untouched = true},
    {.name = "too many hits: counting stops at one more than expected",
     .before = "aaaaaa",
     .args = {"$F", "s=1?a?b?"},
     .after = "aaaaaa",
     .err = mismatch(1, 2),
     .status = 249,
     .untouched = true},
    {.name = "=0 and no hit",
     .before = "xaxa",
     .args = {"$F", "=0s?q?b?"},
     .after = "xaxa",
     .out = report(0),
     .untouched = true},
    {.name = "=0 and a hit",
     .before = "xaxa",
     .args = {"$F", "=0s?a?b?"},
     .after = "xaxa",
     .err = mismatch(0, 1),
     .status = 249,
     .untouched = true},
    {.name = "a hit whose patch lies before the start counts",
     .before = "xaxa",
     .args = {"$F", "-2=2s?a?b?"},
     .after = "xbxa",
     .out = report(1),
     .status = 1},
    {.name = "max patches does not limit the count",
     .before = "xaxa",
     .args = {"$F", "*1=2s?a?b?"},
     .after = "xbxa",
     .out = report(1),
     .status = 1},
    {.name = "max patches does not help a wrong count",
     .before = "xaxa",
     .args = {"$F", "*1=1s?a?b?"},
     .after = "xaxa",
     .err = mismatch(1, 2),
     .status = 249,
     .untouched = true},
    {.name = "case-insensitive hits count",
     .before = "aAxa",
     .args = {"$F", "i=3s?A?b?"},
     .after = "bbxb",
     .out = report(3),
     .status = 3},
    {.name = "wildcards count like any search text",
     .before = "abcadcab",
     .args = {"$F", "=2s?a\\.c?X?"},
     .after = "XbcXdcab",
     .out = report(2),
     .status = 2},
    {.name = "an empty search is one hit",
     .before = "abc",
     .args = {"$F", "=1s??Z?"},
     .after = "Zbc",
     .out = report(1),
     .status = 1},
    {.name = "an empty search is not zero hits",
     .before = "abc",
     .args = {"$F", "=0s+1??Z?"},
     .after = "abc",
     .err = mismatch(0, 1),
     .status = 249,
     .untouched = true},
    {.name = "an empty search is not two hits",
     .before = "abc",
     .args = {"$F", "=2s??Z?"},
     .after = "abc",
     .err = mismatch(2, 1),
     .status = 249,
     .untouched = true},
    {.name = "the count comes before the dialog",
     .before = "xaxa",
     .args = {"$F", "=1?a?b?"},
     .after = "xaxa",
     .err = mismatch(1, 2),
     .status = 249,
     .input = "yyyy",
     .untouched = true},
    {.name = "a listing with a matching count",
     .before = "xaxa",
     .args = {"$F", "l=2?a?b?"},
     .after = "xaxa",
     .out = "$F: hit at 0x1, patch at 0x1: 61 -> 62\n$F: hit at 0x3, patch at 0x3: 61 -> 62\n" +
            listed(2),
     .status = 2,
     .untouched = true},
    {.name = "a listing with a wrong count",
     .before = "xaxa",
     .args = {"$F", "=1l?a?b?"},
     .after = "xaxa",
     .err = mismatch(1, 2),
     .status = 249,
     .untouched = true},
    {.name = "the count stops at the hit countdown",
     .before = std::string(65536, 'a'),
     .args = {"$F", "=65535s?a?b?"},
     .after = std::string(65535, 'b') + "a",
     .out = report(65535),
     .err = kPatchesOut,
     .status = 255},
};

TEST(ListMode, Rows) {
  for (const ToolRow& row : kListRows) expect_run(row);
}

// A dry run lists any command as l does and writes nothing, not even an undo file.
const ToolRow kDryRunRows[] = {
    {.name = "a silent command",
     .before = "aab",
     .args = {"--dry-run", "$F", "s?a?b?"},
     .after = "aab",
     .out = "$F: hit at 0x0, patch at 0x0: 61 -> 62\n"
            "$F: hit at 0x1, patch at 0x1: 61 -> 62\n" +
            listed(2),
     .status = 2,
     .untouched = true},
    {.name = "a confirming command, as if every answer were yes",
     .before = "aab",
     .args = {"--dry-run", "$F", "+1?a?b?"},
     .after = "aab",
     .out = "$F: hit at 0x0, patch at 0x1: 61 -> 62\n" + listed(1),
     .status = 1,
     .untouched = true},
    {.name = "a command with u writes no undo file",
     .before = "ab",
     .args = {"--dry-run", "$F", "us?b?c?"},
     .after = "ab",
     .out = "$F: hit at 0x1, patch at 0x1: 62 -> 63\n" + listed(1),
     .status = 1,
     .untouched = true},
    {.name = "a guard that does not hold",
     .before = "aa",
     .args = {"--dry-run", "$F", "=1s?a?b?"},
     .after = "aa",
     .err = "TAVLEK error: expected 1 hits in $F, found 2.\n",
     .status = 249,
     .untouched = true},
    {.name = "a target that cannot be opened",
     .before = "aa",
     .args = {"--dry-run", "$F.none", "s?a?b?"},
     .after = "aa",
     .err = "TAVLEK error: cannot open file $F.none: No such file or directory.\n",
     .status = 253,
     .untouched = true},
    {.name = "nothing to do",
     .before = "aa",
     .args = {"--dry-run"},
     .after = "aa",
     .err = "TAVLEK error: Invalid command line: nothing to do.\n",
     .status = 254,
     .untouched = true},
    {.name = "only as the first argument",
     .before = "aa",
     .args = {"$F", "--dry-run"},
     .after = "aa",
     .err = "TAVLEK error: unable to scan conditions field.\n",
     .status = 251,
     .untouched = true},
};

TEST(DryRun, Rows) {
  for (const ToolRow& row : kDryRunRows) expect_run(row);
}

// Listings and dry runs only read their target, under a shared lock: they work on a file the
// user may only read, also while another listing holds its lock, where a patch is refused.
TEST(ListMode, AFileTheUserMayOnlyReadIsListed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run as another user";
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string path = dir.write("target.bin", "aab");
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  age(path);
  const Stamps before = stamps(path);
  const int held = open(path.c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_SH), 0);
  const std::vector<std::string> nobody = {"--reuid=65534", "--regid=65534", "--clear-groups"};
  const std::string lines = path + ": hit at 0x0, patch at 0x0: 61 -> 62\n" + path +
                            ": hit at 0x1, patch at 0x1: 61 -> 62\n" + listed(2, path);
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{path, "l?a?b?"}, {"--dry-run", path, "s?a?b?"}}) {
    const ToolResult result = run_under("/usr/bin/setpriv", nobody, arguments);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, lines);
    EXPECT_EQ(result.err, "");
  }
  const ToolResult refused = run_under("/usr/bin/setpriv", nobody, {path, "s?a?b?"});
  EXPECT_EQ(refused.status, 253);
  EXPECT_EQ(refused.err, "TAVLEK error: cannot open file " + path + ": Permission denied.\n");
  close(held);
  EXPECT_EQ(read_file(path), "aab");
  EXPECT_TRUE(stamps(path) == before);
}

TEST(HitGuard, Rows) {
  for (const ToolRow& row : kGuardRows) expect_run(row);
}

// The guards of a command file are checked before anything is written: a wrong count anywhere
// leaves every target as it was, also those of the entries before it.
TEST(HitGuard, AWrongCountInACommandFileWritesNothing) {
  TempDir dir;
  const std::string a = dir.write("a.bin", "aa");
  const std::string b = dir.write("b.bin", "aa");
  const std::string c = dir.write("c.bin", "aa");
  for (const std::string& path : {a, b, c}) age(path);
  const Stamps a_before = stamps(a);
  const Stamps b_before = stamps(b);
  const Stamps c_before = stamps(c);
  const std::string list = dir.write(
      "list", a + " =2s?a?b?\n" + b + " l=2?a?b?\n" + b + " s =1?a?b?\n" + c + " s?a?b?\n");
  const ToolResult result = run_tool({"@" + list});
  EXPECT_EQ(result.status, 249);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, native_text("TAVLEK error: expected 1 hits in " + b + ", found 2 (" + list +
                                    " line 3).\n"));
  EXPECT_EQ(read_file(a), "aa");
  EXPECT_EQ(read_file(b), "aa");
  EXPECT_EQ(read_file(c), "aa");
  EXPECT_TRUE(stamps(a) == a_before);
  EXPECT_TRUE(stamps(b) == b_before);
  EXPECT_TRUE(stamps(c) == c_before);
}

// A listing counts the patches that the same command with s makes, also far out, where the file
// system's largest file (16 TiB on ext4, 8 EiB on tmpfs) or an off_t ends, and the silent run
// refuses the patch: then the listing skips it.
TEST(ListMode, CountsWhatTheSilentRunMakes) {
  for (const char* conditions :
       {"+100", "-1", "+0x100000000000", "+0x7ffffffffffffff0", "+0x7ffffffffffffffe"}) {
    SCOPED_TRACE(conditions);
    TempDir dir;
    const std::string path = dir.write("t", "abc");
    const ToolResult listing = run_tool({path, "l"s + conditions + "?a?Z?"});
    const ToolResult silent = run_tool({path, "s"s + conditions + "?a?Z?"});
    const bool skipped =
        listing.out.find("past the largest file position: skipped") != std::string::npos;
    if (silent.status == 250) {
      EXPECT_TRUE(skipped) << listing.out;
      EXPECT_EQ(listing.status, 0);
    } else {
      EXPECT_FALSE(skipped) << listing.out;
      EXPECT_EQ(listing.status, silent.status);
    }
  }
}

TEST(ListMode, ACommandFileSumsTheListedPatches) {
  TempDir dir;
  const std::string a = dir.write("a.bin", std::string(200, 'a'));
  const std::string b = dir.write("b.bin", std::string(100, 'a'));
  const std::string list = dir.write("list", a + " l?a??\n" + b + " l?a??\n");
  const ToolResult result = run_tool({"@" + list});
  EXPECT_EQ(result.status, 300 % 256);
  EXPECT_EQ(read_file(a), std::string(200, 'a'));
  EXPECT_EQ(read_file(b), std::string(100, 'a'));
  const std::string last = native_text(listed(100, b));
  ASSERT_GE(result.out.size(), last.size());
  EXPECT_EQ(result.out.substr(result.out.size() - last.size()), last);
}

}  // namespace
