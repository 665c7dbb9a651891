// The list mode and the guard on the number of hits, end to end: the built program's output, its
// exit status, and a target left exactly as it was whenever nothing may be written.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdio>
#include <string>
#include <vector>

#include "test/support.h"

namespace {

using namespace std::string_literals;

// The report line of a listing that would make the given number of patches, $F for the path.
std::string listed(long patches) {
  std::string line = "\n";
  line += std::to_string(patches);
  line += " Patche(s) would be made to $F by TAVLEK.\n";
  return line;
}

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

struct Row {
  const char* name;
  std::string before;             // the target's content
  std::vector<std::string> args;  // after the target's path
  std::string after;              // the target's content afterwards
  std::string out;                // standard output, $F for the path
  std::string err;                // standard error, $F for the path
  int status;
};

const Row kListRows[] = {
    {"a hit inside the file",
     firmware(),
     {"l?\\x75\\x0a?\\xeb?"},
     firmware(),
     "$F: hit at 0x40, patch at 0x40: 75 -> eb\n" + listed(1),
     "",
     1},
    {"an empty replacement",
     firmware(),
     {"L?\\x75\\x0a??"},
     firmware(),
     "$F: hit at 0x40, patch at 0x40: ->\n" + listed(1),
     "",
     1},
    {"a patch over the end",
     "xxxxxxxxyA",
     {"l+1?y?ZZ?"},
     "xxxxxxxxyA",
     "$F: hit at 0x8, patch at 0x9: 41 -- -> 5a 5a\n" + listed(1),
     "",
     1},
    {"a patch past the end",
     "0123456789",
     {"l+100??Z?"},
     "0123456789",
     "$F: hit at 0x0, patch at 0x64: -- -> 5a\n" + listed(1),
     "",
     1},
    {"a patch before the start is skipped and not counted",
     "abcabc",
     {"l-3?c?XY?"},
     "abcabc",
     "$F: hit at 0x2, patch before the start of the file: skipped\n"
     "$F: hit at 0x5, patch at 0x2: 63 61 -> 58 59\n" +
         listed(1),
     "",
     1},
    {"no hit", "abc", {"l?q?Z?"}, "abc", listed(0), "", 0},
    {"an empty file", "", {"l?a?b?"}, "", listed(0), "", 0},
    {"the hits of the file as it stands, not as patched",
     "aaa",
     {"l+1?a?b?"},
     "aaa",
     "$F: hit at 0x0, patch at 0x1: 61 -> 62\n"
     "$F: hit at 0x1, patch at 0x2: 61 -> 62\n"
     "$F: hit at 0x2, patch at 0x3: -- -> 62\n" +
         listed(3),
     "",
     3},
    {"max patches counts listed patches only",
     "aaaa",
     {"l-1*2?a?\\0?"},
     "aaaa",
     "$F: hit at 0x0, patch before the start of the file: skipped\n"
     "$F: hit at 0x1, patch at 0x0: 61 -> 00\n"
     "$F: hit at 0x2, patch at 0x1: 61 -> 00\n" +
         listed(2),
     "",
     2},
    {"case-insensitive hits, NUL and high bytes",
     "xAbC\0\xff"s + "abc",
     {"li?abc?\\0\\xff?"},
     "xAbC\0\xff"s + "abc",
     "$F: hit at 0x1, patch at 0x1: 41 62 -> 00 ff\n"
     "$F: hit at 0x6, patch at 0x6: 61 62 -> 00 ff\n" +
         listed(2),
     "",
     2},
    {"the patch countdown ends the list",
     std::string(65536, 'a'),
     {"l?a?b?"},
     std::string(65536, 'a'),
     list_lines(0, 65534, 0, "61 -> 62") + listed(65535),
     kPatchesOut,
     255},
    {"the hit countdown ends the list",
     std::string(65536, 'a'),
     {"l-1?a?b?"},
     std::string(65536, 'a'),
     "$F: hit at 0x0, patch before the start of the file: skipped\n" +
         list_lines(1, 65534, -1, "61 -> 62") + listed(65534),
     "TAVLEK error: stopped after 65535 hits, the most one command visits; $F may hold more "
     "hits.\n",
     254},
};

const Row kGuardRows[] = {
    {"as many hits as expected", "xaxa", {"=2s?a?b?"}, "xbxb", report(2), "", 2},
    {"too few hits",
     "xaxa",
     {"=3s?a?b?"},
     "xaxa",
     "",
     "TAVLEK error: expected 3 hits in $F, found 2.\n",
     249},
    {"too many hits: counting stops at one more than expected",
     "aaaaaa",
     {"s=1?a?b?"},
     "aaaaaa",
     "",
     "TAVLEK error: expected 1 hits in $F, found 2.\n",
     249},
    {"=0 and no hit", "xaxa", {"=0s?q?b?"}, "xaxa", report(0), "", 0},
    {"=0 and a hit",
     "xaxa",
     {"=0s?a?b?"},
     "xaxa",
     "",
     "TAVLEK error: expected 0 hits in $F, found 1.\n",
     249},
    {"a hit whose patch lies before the start counts",
     "xaxa",
     {"-2=2s?a?b?"},
     "xbxa",
     report(1),
     "",
     1},
    {"max patches does not limit the count", "xaxa", {"*1=2s?a?b?"}, "xbxa", report(1), "", 1},
    {"max patches does not help a wrong count",
     "xaxa",
     {"*1=1s?a?b?"},
     "xaxa",
     "",
     "TAVLEK error: expected 1 hits in $F, found 2.\n",
     249},
    {"case-insensitive hits count", "aAxa", {"i=3s?A?b?"}, "bbxb", report(3), "", 3},
    {"an empty search is one hit", "abc", {"=1s??Z?"}, "Zbc", report(1), "", 1},
    {"an empty search is not zero hits",
     "abc",
     {"=0s+1??Z?"},
     "abc",
     "",
     "TAVLEK error: expected 0 hits in $F, found 1.\n",
     249},
    {"an empty search is not two hits",
     "abc",
     {"=2s??Z?"},
     "abc",
     "",
     "TAVLEK error: expected 2 hits in $F, found 1.\n",
     249},
    {"the count comes before the dialog",
     "xaxa",
     {"=1?a?b?"},
     "xaxa",
     "",
     "TAVLEK error: expected 1 hits in $F, found 2.\n",
     249},
    {"a listing with a matching count",
     "xaxa",
     {"l=2?a?b?"},
     "xaxa",
     "$F: hit at 0x1, patch at 0x1: 61 -> 62\n$F: hit at 0x3, patch at 0x3: 61 -> 62\n" + listed(2),
     "",
     2},
    {"a listing with a wrong count",
     "xaxa",
     {"=1l?a?b?"},
     "xaxa",
     "",
     "TAVLEK error: expected 1 hits in $F, found 2.\n",
     249},
    {"the count stops at the hit countdown",
     std::string(65536, 'a'),
     {"=65535s?a?b?"},
     std::string(65535, 'b') + "a",
     report(65535),
     "TAVLEK error: stopped after 65535 patches, the most one command makes; $F may hold more "
     "hits.\n",
     255},
};

struct Stamps {
  struct timespec modified;
  struct timespec changed;
};

Stamps stamps(const std::string& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  return {st.st_mtim, st.st_ctim};
}

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Gives the target an old modification time and waits until the clock that stamps its change
// time has moved on, so that any write or stamp set by the run shows in the change time.
void age(const std::string& path) {
  const struct timespec old[2] = {{1000000000, 123456789}, {1000000000, 987654321}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
  const struct timespec pause = {0, 20 * 1000 * 1000};
  nanosleep(&pause, nullptr);
}

void run_rows(const Row* rows, size_t count) {
  for (const Row* row = rows; row != rows + count; ++row) {
    SCOPED_TRACE(row->name);
    TempDir dir;
    const std::string path = dir.write("target.bin", row->before);
    age(path);
    const Stamps before = stamps(path);
    std::vector<std::string> args = {path};
    args.insert(args.end(), row->args.begin(), row->args.end());
    // Standard input holds answers for the dialog, should one be shown.
    const ToolResult result = run_tool(args, "yyyy");
    EXPECT_EQ(result.status, row->status);
    EXPECT_EQ(result.out, with_path(row->out, path));
    EXPECT_EQ(result.err, with_path(row->err, path));
    EXPECT_EQ(read_file(path), row->after);
    const Stamps after = stamps(path);
    EXPECT_TRUE(same_time(after.modified, before.modified));
    // A run that may not write leaves even the change time alone: no write, no stamp set.
    if (row->after == row->before) {
      EXPECT_TRUE(same_time(after.changed, before.changed));
    }
  }
}

TEST(ListMode, Rows) {
  run_rows(kListRows, std::size(kListRows));
}

TEST(HitGuard, Rows) {
  run_rows(kGuardRows, std::size(kGuardRows));
}

TEST(HitGuard, WithTheExpectedCountTheDialogAsks) {
  TempDir dir;
  const std::string path = dir.write("t", "xa");
  const ToolResult result = run_tool({path, "=1?a?b?"}, "y");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out.rfind("Search:", 0), 0u);
  const std::string last = "Change [Y/N/Q]? Y - patched.\n" + with_path(report(1), path);
  ASSERT_GE(result.out.size(), last.size());
  EXPECT_EQ(result.out.substr(result.out.size() - last.size()), last);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read_file(path), "xb");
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
  EXPECT_EQ(result.out, with_path(report(2), a) + b + ": hit at 0x0, patch at 0x0: 61 -> 62\n" + b +
                            ": hit at 0x1, patch at 0x1: 61 -> 62\n" + with_path(listed(2), b));
  EXPECT_EQ(result.err, "TAVLEK error: expected 1 hits in " + b + ", found 2.\n");
  EXPECT_EQ(read_file(a), "bb");
  EXPECT_EQ(read_file(b), "aa");
  EXPECT_EQ(read_file(c), "aa");
  for (const auto& [path, before] : {std::pair{b, b_before}, std::pair{c, c_before}}) {
    const Stamps after = stamps(path);
    EXPECT_TRUE(same_time(after.modified, before.modified)) << path;
    EXPECT_TRUE(same_time(after.changed, before.changed)) << path;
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
  const std::string last = with_path(listed(100), b);
  ASSERT_GE(result.out.size(), last.size());
  EXPECT_EQ(result.out.substr(result.out.size() - last.size()), last);
}

}  // namespace
