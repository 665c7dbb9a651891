// The list mode and the guard on the number of hits, end to end: the built program's output, its
// exit status, and a target left exactly as it was whenever nothing may be written.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <random>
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

// "expected N hits in $F, found M", and what follows the count: the places counted, or where
// the applied form stands.
std::string mismatch(int expected, int found, const std::string& detail = "") {
  return "TAVLEK error: expected " + std::to_string(expected) + " hits in $F, found " +
         std::to_string(found) + detail + ".\n";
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
     .err = mismatch(3, 2, " (at 0x1, 0x3)"),
     .status = 249,
     .untouched = true},
    {.name = "too many hits: counting stops at one more than expected",
     .before = "aaaaaa",
     .args = {"$F", "s=1?a?b?"},
     .after = "aaaaaa",
     .err = mismatch(1, 2, " (at 0x0, 0x1)"),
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
     .err = mismatch(0, 1, " (at 0x1)"),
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
     .err = mismatch(1, 2, " (at 0x1, 0x3)"),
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
     .err = mismatch(0, 1, " (at 0x0)"),
     .status = 249,
     .untouched = true},
    {.name = "an empty search is not two hits",
     .before = "abc",
     .args = {"$F", "=2s??Z?"},
     .after = "abc",
     .err = mismatch(2, 1, " (at 0x0)"),
     .status = 249,
     .untouched = true},
    {.name = "the count comes before the dialog",
     .before = "xaxa",
     .args = {"$F", "=1?a?b?"},
     .after = "xaxa",
     .err = mismatch(1, 2, " (at 0x1, 0x3)"),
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
     .err = mismatch(1, 2, " (at 0x1, 0x3)"),
     .status = 249,
     .untouched = true},
    {.name = "the places counted are named, at most one more than expected",
     .before = std::string(40, 'a'),
     .args = {"$F", "=20s?a?b?"},
     .after = std::string(40, 'a'),
     .err = mismatch(20, 21,
                     " (at 0x0, 0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0x8, 0x9, 0xa, 0xb, 0xc, 0xd, "
                     "0xe, 0xf, ...)"),
     .status = 249,
     .untouched = true},
    {.name = "no hit where the patched form stands",
     .before = "xbxb",
     .args = {"$F", "=2s?a?b?"},
     .after = "xbxb",
     .err = mismatch(2, 0, "; its patched form stands at 0x1, 0x3 (applied before?)"),
     .status = 249,
     .untouched = true},
    {.name = "with k, the patched form found as often as expected is done",
     .before = "xbxb",
     .args = {"$F", "k=2s?a?b?"},
     .after = "xbxb",
     .out = report(0) + "$F: done already: its patched form stands at 0x1, 0x3.\n",
     .untouched = true},
    {.name = "with k, the patched form found too often",
     .before = "xbxbxb",
     .args = {"$F", "k=2s?xa?xb?"},
     .after = "xbxbxb",
     .err = mismatch(2, 0, "; its patched form stands at 0x0, 0x2, 0x4 (applied before?)"),
     .status = 249,
     .untouched = true},
    {.name = "with k, a search that is found counts as without it",
     .before = "xaxb",
     .args = {"$F", "K s=1?a?b?"},
     .after = "xbxb",
     .out = report(1),
     .status = 1},
    {.name = "with k, a patch before its hit, kept bytes and half bytes",
     .before = "1x b2y b",
     .args = {"$F", "k=2s-2?ab?\\p{3? ?} ?"},
     .after = "1x b2y b",
     .out = report(0) + "$F: done already: its patched form stands at 0x2, 0x6.\n",
     .untouched = true},
    {.name = "with k and a, the patched form at the position",
     .before = "xxby",
     .args = {"$F", "ka2=1s?ay?b?"},
     .after = "xxby",
     .out = report(0) + "$F: done already: its patched form stands at 0x2.\n",
     .untouched = true},
    {.name = "without a guard, a search that finds nothing says where its patched form stands",
     .before = "xbxb",
     .args = {"$F", "s?a?b?"},
     .after = "xbxb",
     .out = report(0) + "$F: its patched form stands at 0x1, 0x3: applied before?\n",
     .untouched = true},
    {.name = "a listing too, its patch reaching past the search text",
     .before = "xbc-xbc",
     .args = {"$F", "l+1?xa?bc?"},
     .after = "xbc-xbc",
     .out = listed(0) + "$F: its patched form stands at 0x0, 0x4: applied before?\n",
     .untouched = true},
    {.name = "a patch that leaves the search text whole leaves no form to find",
     .before = "xb-c",
     .args = {"$F", "+3s?xa?c?"},
     .after = "xb-c",
     .out = report(0),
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
     .err = "TAVLEK error: expected 1 hits in $F, found 2 (at 0x0, 0x1).\n",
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
     .err =
         "TAVLEK error: unable to scan conditions field: - at column 1 is followed by no number.\n",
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
  EXPECT_EQ(result.err, native_text("TAVLEK error: expected 1 hits in " + b +
                                    ", found 2 (at 0x0, 0x1) (" + list + " line 3).\n"));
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

// A command that patches every place of a planted search text, as a script's would, and what its
// patched form is made of. The search is of the given letters and the file's filler of x to z; the
// new text writes letters of its own, its first byte over a byte of the hit, so that the patch
// takes the hit away and its patched form stands nowhere else; now and then it keeps a byte or a
// half.
struct PlantedCommand {
  std::string file;
  std::string command;
  std::vector<long> hits;  // where the search text was planted, in order
};

PlantedCommand planted_command(std::mt19937& random, const std::string& letters,
                               const std::string& new_letters) {
  auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  std::string search;
  for (int i = 1 + below(4); i > 0; --i) search += letters[below(static_cast<int>(letters.size()))];
  auto new_letter = [&] { return new_letters[below(static_cast<int>(new_letters.size()))]; };
  std::string replacement(1, new_letter());
  for (int i = below(4); i > 0; --i) {
    const int kind = below(6);
    replacement += kind == 0 ? "\\." : kind == 1 ? "\\p{?5}" : std::string(1, new_letter());
  }
  const int offset = below(static_cast<int>(search.size()));
  PlantedCommand planted;
  for (int i = below(3); i > 0; --i) planted.file += "xyz"[below(3)];
  for (int hits = 1 + below(5); hits > 0; --hits) {
    planted.hits.push_back(static_cast<long>(planted.file.size()));
    planted.file += search;
    for (int i = 6 + below(6); i > 0; --i) planted.file += "xyz"[below(3)];
  }
  planted.command = "k=" + std::to_string(planted.hits.size()) + "s+" + std::to_string(offset) +
                    "?" + search + "?" + replacement + "?";
  return planted;
}

std::string places_of(const std::vector<long>& hits) {
  std::string text;
  char place[32];
  for (long hit : hits) {
    snprintf(place, sizeof place, "%s0x%lx", text.empty() ? "" : ", ", hit);
    text += place;
  }
  return text;
}

// A command with k run again, as a script that runs twice does: the second run finds its patched
// form where it patched, writes nothing, leaves the modification time and ends with 0 under the
// standard statuses, as the first run does.
TEST(DoneCheck, ARunAgainWritesNothingAndSucceeds) {
  std::mt19937 random(3101);
  ScopedEnvironment standard("TAVLEK_EXIT", "standard");
  for (int round = 0; round < 40; ++round) {
    const PlantedCommand planted = planted_command(random, "abcg", "DEF");
    SCOPED_TRACE(planted.command + " on " + planted.file);
    TempDir dir;
    const std::string path = dir.write("t", planted.file);
    const ToolResult first = run_tool({path, planted.command});
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, with_path(report(static_cast<long>(planted.hits.size())), path));
    const std::string patched = read_file(path);
    ASSERT_NE(patched, planted.file);
    age(path);
    const Stamps before = stamps(path);
    const ToolResult again = run_tool({path, planted.command});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, with_path(report(0) + "$F: done already: its patched form stands at " +
                                       places_of(planted.hits) + ".\n",
                                   path));
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(read_file(path), patched);
    EXPECT_TRUE(stamps(path) == before);
  }
}

// A command file of such commands on two files, run again: its dry pass counts every k as done,
// and the run writes nothing and ends with 0.
TEST(DoneCheck, ACommandFileRunAgainWritesNothingAndSucceeds) {
  std::mt19937 random(3102);
  ScopedEnvironment standard("TAVLEK_EXIT", "standard");
  for (int round = 0; round < 15; ++round) {
    TempDir dir;
    std::string list, done;
    std::vector<std::string> paths;
    for (int file = 0; file < 2; ++file) {
      // The entries on one file search and write letters of their own, so that no patch touches
      // another's hits or makes another's patched form.
      const std::string path = dir.path() + "/f" + std::to_string(file);
      std::string content;
      for (const auto& [letters, new_letters] :
           {std::pair{"ab", "DE"}, std::pair{"cg", "FK"}, std::pair{"hj", "LM"}}) {
        if (random() % 3 == 0) continue;
        PlantedCommand planted = planted_command(random, letters, new_letters);
        std::vector<long> hits;
        for (long hit : planted.hits) hits.push_back(hit + static_cast<long>(content.size()));
        content += planted.file;
        list += path + " " + planted.command + "\n";
        done += report(0, path) + path + ": done already: its patched form stands at " +
                places_of(hits) + ".\n";
      }
      write_file(path, content);
      paths.push_back(path);
    }
    SCOPED_TRACE(list);
    const std::string list_path = dir.write("list", list);
    const ToolResult first = run_tool({"@" + list_path});
    EXPECT_EQ(first.status, list.empty() ? 1 : 0) << first.err;
    std::vector<std::string> patched;
    for (const std::string& path : paths) {
      patched.push_back(read_file(path));
      age(path);
    }
    const Stamps before[] = {stamps(paths[0]), stamps(paths[1])};
    const ToolResult again = run_tool({"@" + list_path});
    EXPECT_EQ(again.status, list.empty() ? 1 : 0) << again.err;
    EXPECT_EQ(again.out, done);
    EXPECT_EQ(again.err, "");
    for (int file = 0; file < 2; ++file) {
      EXPECT_EQ(read_file(paths[file]), patched[file]);
      EXPECT_TRUE(stamps(paths[file]) == before[file]);
    }
  }
}

}  // namespace
