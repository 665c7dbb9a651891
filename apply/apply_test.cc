// --apply end to end: hand-made patches of each format from the formats' rules, their edge
// cases in place, the checks that write nothing, and random pairs from --diff back through it.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "test/patches.h"
#include "test/support.h"

namespace {

using namespace std::string_literals;

// One --apply of a patch to a file t, holding before, in a folder of its own.
struct ApplyRow {
  const char* name;
  std::string before;
  std::string patch;
  std::string after;
  int status;
  std::string err = "";  // $T for t's path, $P for the patch's
  std::string option = "";
};

std::string ips(const std::string& records, const std::string& tail = "") {
  return "PATCH" + records + "EOF" + tail;
}

// An IPS record: a 3-byte offset, a 2-byte size and the bytes.
std::string record(uint32_t offset, const std::string& bytes) {
  std::string out;
  out += static_cast<char>(offset >> 16);
  out += static_cast<char>(offset >> 8);
  out += static_cast<char>(offset);
  out += static_cast<char>(bytes.size() >> 8);
  out += static_cast<char>(bytes.size());
  return out + bytes;
}

std::string rle(uint32_t offset, uint16_t count, char value) {
  return record(offset, "").substr(0, 5) + static_cast<char>(count >> 8) +
         static_cast<char>(count) + value;
}

std::string ups(const std::string& source, const std::string& result, const std::string& hunks) {
  return with_sums("UPS1" + varint(source.size()) + varint(result.size()) + hunks, source, result);
}

std::string bps(const std::string& source, const std::string& result, const std::string& actions) {
  return with_sums("BPS1" + varint(source.size()) + varint(result.size()) + varint(0) + actions,
                   source, result);
}

enum { kSourceRead, kTargetRead, kSourceCopy, kTargetCopy };

const ApplyRow kRows[] = {
    {"IPS records, an RLE run, a later record over an earlier", "abcdefgh",
     ips(record(1, "XY") + rle(4, 3, 'z') + record(2, "Q")), "aXQdzzzh", 2},
    {"IPS records past the end lengthen the file, with NUL bytes in the gap", "abc",
     ips(record(5, "Z")), "abc\0\0Z"s, 1},
    {"an IPS size record that lengthens the file", "abc", ips(record(0, "x"), "\0\0\6"s),
     "xbc\0\0\0"s, 2},
    {"an IPS size record that would shorten it", "abcdef", ips(record(0, "x"), "\0\0\4"s), "abcdef",
     249,
     "TAVLEK error: $P makes $T 4 bytes long, shorter than its 6 bytes, and tavlek never "
     "shortens a file; cut it first with truncate -s 4 $T.\n"},
    {"an IPS record that changes nothing writes nothing", "abcdef", ips(record(1, "bcd")), "abcdef",
     0},
    {"IPS32", "abcdef", "IPS32\0\0\0\3\0\1ZEEOF"s, "abcZef", 1},
    {"a UPS patch", "abcdef", ups("abcdef", "aBcdEf!", "\x81\x20\x00\x81\x20\x00\x80\x21\x00"s),
     "aBcdEf!", 3},
    {"a UPS patch for another file", "abcdeX", ups("abcdef", "aBcdef", "\x81\x20\x00"s), "abcdeX",
     249,
     "TAVLEK error: the source CRC-32 of $T is " + crc_text("abcdeX") + ", the patch wants " +
         crc_text("abcdef") + ".\n"},
    // In place, a SourceCopy reads the file as it was, before the bytes the patch wrote there:
    // the halves change places.
    {"BPS halves swapped in place", "abcdEFGH",
     bps("abcdEFGH", "EFGHabcd",
         bps_action(kSourceCopy, 4) + varint(4 << 1) + bps_action(kSourceCopy, 4) +
             varint(8 << 1 | 1)),
     "EFGHabcd", 1},
    // A TargetCopy reads the result as the patch makes it, its own new bytes included.
    {"BPS TargetCopy repeats what it made", "........",
     bps("........", "xyxyxyxy",
         bps_action(kTargetRead, 2) + "xy" + bps_action(kTargetCopy, 6) + varint(0)),
     "xyxyxyxy", 1},
    {"BPS grows the file", "abc",
     bps("abc", "abcdef", bps_action(kSourceRead, 3) + bps_action(kTargetRead, 3) + "def"),
     "abcdef", 1},
    {"a BPS result that would be shorter", "abcdef",
     bps("abcdef", "abc", bps_action(kSourceRead, 3)), "abcdef", 249,
     "TAVLEK error: $P makes $T 3 bytes long, shorter than its 6 bytes, and tavlek never "
     "shortens a file; cut it first with truncate -s 3 $T.\n"},
    {"a BPS patch whose result CRC-32 is wrong", "abc",
     with_sums("BPS1"s + varint(3) + varint(3) + varint(0) + bps_action(kTargetRead, 3) + "xyz",
               "abc", "xyZ"),
     "abc", 249,
     "TAVLEK error: the result of $P on $T would be 3 bytes with CRC-32 " + crc_text("xyz") +
         ", the patch wants 3 bytes with CRC-32 " + crc_text("xyZ") + ".\n"},
    {"a malformed patch", "abc", "PATCH\0\0\1\0\5ab"s, "abc", 251,
     "TAVLEK error: $P is no valid IPS patch: a record cut off at byte 10 of it.\n"},
    {"a damaged patch", "abc",
     [] {
       std::string patch =
           bps("abc", "xbc", bps_action(kTargetRead, 1) + "x" + bps_action(kSourceRead, 2));
       patch[8] = 'y';
       return patch;
     }(),
     "abc", 251, ""},
    {"no patch at all", "abc", "not a patch", "abc", 251,
     "TAVLEK error: $P is no IPS, IPS32, UPS or BPS patch: it starts with none of their "
     "marks.\n"},
    {"a dry run lists the writes and writes nothing", "abcdefgh",
     ips(record(1, "XY") + record(6, "g") + record(9, "Z")), "abcdefgh", 2, "", "--dry-run"},
};

TEST(Apply, Rows) {
  for (const ApplyRow& row : kRows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const std::string target = dir.write("t", row.before);
    const std::string patch = dir.write("p", row.patch);
    age(target);
    const Stamps before = stamps(target);
    std::vector<std::string> arguments = {"--apply", patch, target};
    if (!row.option.empty()) arguments.insert(arguments.begin(), row.option);
    const ToolResult result = run_tool(arguments);
    EXPECT_EQ(result.status, row.status);
    if (row.status != 251 || !row.err.empty()) {
      EXPECT_EQ(result.err, replace_all(replace_all(row.err, "$T", target), "$P", patch));
    } else {
      EXPECT_NE(result.err.find("is damaged"), std::string::npos) << result.err;
    }
    EXPECT_TRUE(read_file(target) == row.after);
    if (row.after == row.before) {
      EXPECT_TRUE(stamps(target) == before) << "written";
    } else {
      EXPECT_TRUE(has_old_stamp(target));
    }
  }
}

TEST(Apply, ADryRunListsEveryWrite) {
  TempDir dir;
  const std::string target = dir.write("t", "abcdefgh");
  const std::string patch =
      dir.write("p", ips(record(1, "XY") + record(5, "f") + record(6, "G") + record(9, "Z")));
  const ToolResult result = run_tool({"--dry-run", "--apply", patch, target});
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.out, target + ": patch at 0x1: 62 63 -> 58 59\n" + target +
                            ": patch at 0x6: 67 -> 47\n" + target + ": patch at 0x9: -- -> 5a\n" +
                            listed(3, target));
  EXPECT_EQ(read_file(target), "abcdefgh");
}

TEST(Apply, TheUndoFileTakesItBack) {
  TempDir dir;
  const std::string source = "abcdEFGH";
  const std::string target = dir.write("t", source);
  const std::string patch =
      dir.write("p", bps(source, "EFGHabcd",
                         bps_action(kSourceCopy, 4) + varint(4 << 1) + bps_action(kSourceCopy, 4) +
                             varint(8 << 1 | 1)));
  ToolResult result = run_tool({"--apply", patch, target, "u"});
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(read_file(target), "EFGHabcd");
  // Its entries name the target in its folder, the undo file's.
  EXPECT_EQ(read_file(target + ".undo"),
            "; undo of a command on t, which was 8 bytes long before it\n"
            "t =1a+0x0s?\\h4546474861626364?\\h6162636445464748?\n");
  result = run_tool({"@" + target + ".undo"});
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(read_file(target), source);
  EXPECT_FALSE(std::filesystem::exists(target + ".undo")) << "a spent undo file is removed";
  // Applied a second time, the patch finds its own result and says so.
  result = run_tool({"--apply", patch, target});
  EXPECT_EQ(result.status, 1);
  result = run_tool({"--apply", patch, target});
  EXPECT_EQ(result.status, 249);
  EXPECT_NE(result.err.find("(it is the patch's result already)"), std::string::npos) << result.err;
}

TEST(Apply, Arguments) {
  TempDir dir;
  const std::string target = dir.write("t", "abc");
  const std::string patch = dir.write("p", ips(record(0, "x")));
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--apply", patch},
                                                    {"--apply", patch, target, "x"},
                                                    {"--apply", patch, target, "u", "u"},
                                                    {"--apply", "", target}}) {
    const ToolResult result = run_tool(arguments);
    EXPECT_EQ(result.status, 254);
    EXPECT_EQ(read_file(target), "abc");
  }
  ToolResult result = run_tool({"--apply", dir.path() + "/missing", target});
  EXPECT_EQ(result.status, 252);
  result = run_tool({"--apply", patch, dir.path() + "/missing"});
  EXPECT_EQ(result.status, 253);
  // A patch from a pipe.
  result = run_tool({"--apply", "/dev/stdin", target}, ips(record(2, "Z")));
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(read_file(target), "abZ");
}

// A patch larger than the dry run holds is refused before anything is written.
TEST(Apply, APatchLargerThanTheDryRunHolds) {
  TempDir dir;
  const std::string target = dir.write("t", "abc");
  const std::string patch = dir.write("p", "PATCH" + std::string(64 << 20, '\0'));
  const ToolResult result = run_tool({"--apply", patch, target});
  EXPECT_EQ(result.status, 249);
  EXPECT_EQ(result.err,
            "TAVLEK error: the patches are more than a dry run holds (64 MiB); nothing was "
            "written.\n");
  EXPECT_EQ(read_file(target), "abc");
}

// Random pairs: --diff=ips, --diff=ips32 and --diff=bps applied by --apply give NEW, and the
// undo file of the apply gives OLD back but for the growth.
TEST(Apply, RandomPairsFromDiff) {
  std::mt19937 random(7);
  for (const size_t size : {size_t{0}, size_t{3}, size_t{4000}, size_t{300000}, size_t{3 << 20}}) {
    std::string old_bytes(size, '\0');
    for (char& byte : old_bytes) byte = static_cast<char>(random() % 3);
    std::string new_bytes = old_bytes;
    for (int i = 0; i < 60 && !new_bytes.empty(); ++i) {
      const size_t at = random() % new_bytes.size();
      for (size_t j = at; j < std::min(new_bytes.size(), at + random() % 9); ++j) {
        new_bytes[j] = static_cast<char>(random());
      }
    }
    for (size_t i = random() % 2000; i > 0; --i) new_bytes += static_cast<char>(random());
    for (const char* format : {"--diff=ips", "--diff=ips32", "--diff=bps"}) {
      SCOPED_TRACE(testing::Message() << format << ", size " << size);
      TempDir dir;
      const std::string old_path = dir.write("old", old_bytes);
      const std::string new_path = dir.write("new", new_bytes);
      const ToolResult diff = run_tool({format, old_path, new_path});
      ASSERT_EQ(diff.err, "");
      const std::string patch = dir.write("p", diff.out);
      const std::string target = dir.write("t", old_bytes);
      const ToolResult applied = run_tool({"--apply", patch, target, "u"});
      ASSERT_EQ(applied.err, "");
      EXPECT_TRUE(read_file(target) == new_bytes);
      if (!std::filesystem::exists(target + ".undo")) continue;
      const ToolResult undone = run_tool({"@" + target + ".undo"});
      ASSERT_EQ(undone.err, "");
      EXPECT_TRUE(read_file(target).substr(0, size) == old_bytes);
    }
  }
}

}  // namespace
