// The list mode and the guard on the number of hits, end to end: the built program's output, its
// exit status, and a target left exactly as it was whenever nothing may be written.
#include <cstdio>
#include <string>

#include "test/support.h"

namespace {

using namespace std::string_literals;

// The list lines of every hit from first to last, one byte apart, each patched at the given
// distance from its hit, with old and new bytes as given.
std::string list_lines(long first, long last, long offset, const char* bytes) {
  // Both ends count, so list_lines(0, 65534, ...) gives 65535 lines, the most patches one command
  // lists.
  std::string lines;
  // Two positions of 16 hex digits and the fixed text take 61 characters, which leaves 66 for
  // bytes before the terminator. A longer text would be cut by snprintf, and the line would lose
  // its newline.
  char line[128];
  // first has to be chosen so that hit + offset is not negative, since %lx would print a negative
  // position as a huge one. With the offset -1 the lines therefore start at hit 1, patched at 0x0.
  for (long hit = first; hit <= last; ++hit) {
    // $F marks where the target's path goes in the rows of the tables; the tests that start the
    // tool themselves build their lines from the real path instead.
    snprintf(line, sizeof line, "$F: hit at 0x%lx, patch at 0x%lx: %s\n", hit, hit + offset, bytes);
    lines += line;
  }
  return lines;
}

// Shared by a listing and by a run that writes, which stop at the same limit with the same text
// and status 255. It has to be defined above the tables: their rows read it while they are built,
// and objects in one source file are initialized in the order of their definitions.
const std::string kPatchesOut =
    "TAVLEK error: stopped after 65535 patches, the most one command makes; $F may hold more "
    "hits.\n";

// The pair 75 0a occurs once in 80 bytes, at 0x40, so a search for it gives exactly one list line.
// A replacement of one byte, eb, covers the 75 only, which is why the row expects a single old
// byte.
std::string firmware() {
  // The parentheses matter: with braces this would be a string of the two characters 0x50 and
  // 0x90, and the writes at 0x40 and 0x41 would fall outside it.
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
    {.name = "the hits of the file as it stands, not as patched",
     .before = "aaa",
     .args = {"$F", "l+1?a?b?"},
     .after = "aaa",
     .out = "$F: hit at 0x0, patch at 0x1: 61 -> 62\n"
            "$F: hit at 0x1, patch at 0x2: 61 -> 62\n"
            "$F: hit at 0x2, patch at 0x3: -- -> 62\n" +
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
  // found is where counting stopped, at most one above expected: six hits under =1 are reported as
  // "found 2". The message says "hits" for every number, 1 included.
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

// The rows hold a listing to the hits that a writing run would meet, each patch acting on the
// search for the next. In "aaa" with +1, the patch of the hit at 0 turns byte 1 into b, so the
// next hit is at 2, and its patch lands at 3, past the end: two lines, status 2. A skipped hit
// adds nothing to the status, but uses up one of the 65535 visits, so with -1 on 65536 bytes only
// 65534 patches are listed.
TEST(ListMode, Rows) {
  for (const ToolRow& row : kListRows) expect_run(row);
}

// The count is taken before any patch and includes hits that are never patched, so the guard's
// number and the status can differ. With -2=2 on "xaxa" the hits at 1 and 3 satisfy the guard, but
// the first would be patched at -1; only byte 1 is written, for the hit at 3, and the status is 1.
// With =65535 on 65536 hits the guard holds, as counting goes no further than a command's visits;
// the run then writes 65535 patches and ends with 255.
TEST(HitGuard, Rows) {
  for (const ToolRow& row : kGuardRows) expect_run(row);
}

TEST(HitGuard, AWrongCountStopsACommandFileAfterTheEntriesBeforeIt) {
  TempDir dir;
  const std::string a = dir.write("a.bin", "aa");
  const std::string b = dir.write("b.bin", "aa");
  const std::string c = dir.write("c.bin", "aa");
  for (const std::string& path : {a, b, c}) age(path);
  const Stamps b_before = stamps(b);
  const Stamps c_before = stamps(c);
  const std::string list = dir.write(
      "list", a + " =2s?a?b?\n" + b + " l=2?a?b?\n" + b + " s =1?a?b?\n" + c + " s?a?b?\n");
  const ToolResult result = run_tool({"@" + list});
  EXPECT_EQ(result.status, 249);
  EXPECT_EQ(result.out, native_text(report(2, a) + b + ": hit at 0x0, patch at 0x0: 61 -> 62\n" +
                                    b + ": hit at 0x1, patch at 0x1: 61 -> 62\n" + listed(2, b)));
  EXPECT_EQ(result.err, native_text("TAVLEK error: expected 1 hits in " + b + ", found 2.\n"));
  EXPECT_EQ(read_file(a), "bb");
  EXPECT_EQ(read_file(b), "aa");
  EXPECT_EQ(read_file(c), "aa");
  EXPECT_TRUE(stamps(b) == b_before);
  EXPECT_TRUE(stamps(c) == c_before);
}

// A listing counts the patches that the same command with s makes, also far out, where the file
// system's largest file (16 TiB on ext4, 8 EiB on tmpfs) or an off_t ends, and the silent run
// refuses the patch: then the listing skips it.
TEST(ListMode, CountsWhatTheSilentRunMakes) {
  // The only hit is at 0, so each offset is also the patch position. +100 leaves a gap behind the
  // end, -1 lies before the start, and 0x100000000000 is 2^44, exactly 16 TiB. The last one puts a
  // single byte at one below the largest off_t, so its end still fits the type and only the file
  // system can refuse it.
  for (const char* conditions :
       {"+100", "-1", "+0x100000000000", "+0x7ffffffffffffff0", "+0x7ffffffffffffffe"}) {
    SCOPED_TRACE(conditions);
    TempDir dir;
    const std::string path = dir.write("t", "abc");
    // The listing goes first because it leaves the file alone, whereas the silent run may change
    // the text that both have to search.
    const ToolResult listing = run_tool({path, "l"s + conditions + "?a?Z?"});
    const ToolResult silent = run_tool({path, "s"s + conditions + "?a?Z?"});
    // Only this kind of skip is looked for. The one for -1 has another text, and there the silent
    // run is not refused either, so that case belongs in the branch that compares the statuses.
    const bool skipped =
        listing.out.find("past the largest file position: skipped") != std::string::npos;
    // Which offsets are refused depends on the file system under the temporary directory, so the
    // silent run's status decides what to expect of the listing, not a fixed table.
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
  // Each count fits into an exit status, but their sum does not, so a status taken from one file
  // alone, 200 or 100, would be told apart from the sum.
  const std::string a = dir.write("a.bin", std::string(200, 'a'));
  const std::string b = dir.write("b.bin", std::string(100, 'a'));
  const std::string list = dir.write("list", a + " l?a??\n" + b + " l?a??\n");
  const ToolResult result = run_tool({"@" + list});
  // The system keeps only the low 8 bits of an exit status: 300 arrives as 44. The replacement is
  // empty, and a patch of no bytes still counts.
  EXPECT_EQ(result.status, 300 % 256);
  EXPECT_EQ(read_file(a), std::string(200, 'a'));
  EXPECT_EQ(read_file(b), std::string(100, 'a'));
  // The closing line belongs to the last command and gives that command's 100 patches, not the sum
  // of 300.
  const std::string last = native_text(listed(100, b));
  // Without this check a shorter output would make the unsigned subtraction below wrap around, and
  // substr would throw instead of the test failing cleanly.
  ASSERT_GE(result.out.size(), last.size());
  EXPECT_EQ(result.out.substr(result.out.size() - last.size()), last);
}

}  // namespace
