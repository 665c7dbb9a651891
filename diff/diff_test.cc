// --diff end to end: the command file's exact text for small pairs, the binary formats' bytes
// against their rules, and random pairs whose patches, applied, give NEW, with every changed byte
// in exactly one entry.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "test/patches.h"
#include "test/support.h"
#include "test/terminal.h"

namespace {

// The identity line of a file's bytes, as the command file gives it for the entries' name.
std::string identity(const std::string& name, const std::string& bytes, bool result) {
  return name + (result ? " !result " : " !") + "size=" + std::to_string(bytes.size()) +
         " crc32=" + crc_text(bytes) + " sha256=" + sha_text(bytes) + "\n";
}

// The lines of a text that are not comments.
std::string without_comments(const std::string& text) {
  std::istringstream lines(text);
  std::string kept;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] != ';') kept += line + "\n";
  }
  return kept;
}

// --diff of OLD and NEW in a folder of their own, with the entries named t.
ToolResult diff_of(const TempDir& dir, const std::string& old_bytes, const std::string& new_bytes,
                   const std::string& option = "--diff") {
  const std::string old_path = dir.write("old", old_bytes);
  const std::string new_path = dir.write("new", new_bytes);
  return run_tool({option, old_path, new_path, "t"});
}

TEST(Diff, CommandFileEntries) {
  const struct {
    const char* name;
    std::string old_bytes;
    std::string new_bytes;
    std::string entries;  // without the identity lines
  } rows[] = {
      {"one byte", "abcdefgh", "abcXefgh", "t =1a+0x3s?\\h64?\\h58?\n"},
      // Three equal bytes between two changes join them, kept; four part them.
      {"joined", "abcdefgh", "aXcdeYgh", "t =1a+0x1s?\\h6263646566?\\h58......59?\n"},
      {"parted", "abcdefghij", "aXcdefYhij", "t =1a+0x1s?\\h62?\\h58?\nt =1a+0x6s?\\h67?\\h59?\n"},
      // A run that reaches past OLD's end checks the old bytes there are; one wholly past it
      // writes at its position.
      {"straddles the end", "abc", "abXYZ", "t =1a+0x2s?\\h63?\\h58595a?\n"},
      {"past the end", "abcdefgh", "abcdefghXY", "t +0x8s??\\h5859?\n"},
      {"from an empty file", "", "XY", "t +0x0s??\\h5859?\n"},
      // An entry holds 248 bytes at most.
      {"split", std::string(300, 'a'), std::string(300, 'b'),
       "t =1a+0x0s?\\h" + repeat("61", 248) + "?\\h" + repeat("62", 248) + "?\nt =1a+0xf8s?\\h" +
           repeat("61", 52) + "?\\h" + repeat("62", 52) + "?\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const ToolResult result = diff_of(dir, row.old_bytes, row.new_bytes);
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(without_comments(result.out), identity("t", row.old_bytes, false) + row.entries +
                                                identity("t", row.new_bytes, true));
  }
}

TEST(Diff, HeaderAndStatuses) {
  TempDir dir;
  // The check values of the sums: SHA-256 of "abc", CRC-32 of "123456789".
  ToolResult result = diff_of(dir, "abc", "123456789");
  EXPECT_EQ(result.status, 1);
  const std::string old_path = dir.path() + "/old";
  const std::string new_path = dir.path() + "/new";
  EXPECT_NE(result.out.find("; from " + old_path +
                            ": 3 bytes, CRC-32 352441c2, SHA-256 "
                            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("; to " + new_path + ": 9 bytes, CRC-32 cbf43926, SHA-256 "),
            std::string::npos)
      << result.out;
  // Identical files: status 0 and only the header, whose identity line still checks OLD.
  result = diff_of(dir, "same", "same");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(without_comments(result.out), identity("t", "same", false));
  // The name in the entries is OLD as given unless a third argument names another.
  result = run_tool({"--diff", old_path, old_path});
  EXPECT_EQ(without_comments(result.out), identity(old_path, "same", false));
  // A name that an entry cannot give.
  result = run_tool({"--diff", old_path, new_path, "two words"});
  EXPECT_EQ(result.status, 251);
  EXPECT_EQ(result.out, "");
  // NEW shorter than OLD: nothing on standard output, and the truncate line.
  result = diff_of(dir, "longer", "short");
  EXPECT_EQ(result.status, 249);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "TAVLEK error: " + new_path + " is shorter than " + old_path +
                            " (5 bytes, not 6), and tavlek never shortens a file; cut it first "
                            "with truncate -s 5 " +
                            old_path + ".\n");
  // The arguments.
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--diff", old_path},
                                                    {"--diff", old_path, new_path, "t", "u"},
                                                    {"--diff=zip", old_path, new_path}}) {
    result = run_tool(arguments);
    EXPECT_TRUE(result.status == 254 || result.status == 253) << result.err;
    EXPECT_EQ(result.out, "");
  }
  result = run_tool({"--diff", old_path, dir.path() + "/missing"});
  EXPECT_EQ(result.status, 253);
  EXPECT_NE(result.err.find("cannot open file"), std::string::npos);
}

// The pieces of a binary patch in the order written: an IPS record's offset and bytes.
struct Record {
  uint64_t offset;
  std::string bytes;
};

// The records of an IPS or IPS32 patch, read by the rules alone: header, records, footer.
std::vector<Record> ips_records(const std::string& patch, bool wide) {
  std::vector<Record> records;
  const size_t offset_size = wide ? 4 : 3;
  const std::string footer = wide ? "EEOF" : "EOF";
  EXPECT_EQ(patch.substr(0, 5), wide ? "IPS32" : "PATCH");
  size_t at = 5;
  while (patch.compare(at, std::string::npos, footer) != 0) {
    uint64_t offset = 0;
    for (size_t i = 0; i < offset_size; ++i)
      offset = offset << 8 | static_cast<uint8_t>(patch[at++]);
    const size_t size = static_cast<size_t>(static_cast<uint8_t>(patch[at]) << 8 |
                                            static_cast<uint8_t>(patch[at + 1]));
    at += 2;
    EXPECT_NE(size, 0u) << "the writer makes no RLE record";
    records.push_back({offset, patch.substr(at, size)});
    at += size;
    if (at >= patch.size()) {
      ADD_FAILURE() << "no footer";
      break;
    }
  }
  return records;
}

TEST(Diff, IpsBytes) {
  TempDir dir;
  ToolResult result = diff_of(dir, "abcdefgh", "aXcdefghYZ", "--diff=ips");
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(result.out, std::string("PATCH\0\0\1\0\1X\0\0\x08\0\2YZEOF", 21));
  result = diff_of(dir, "abcdefgh", "aXcdefgh", "--diff=ips32");
  EXPECT_EQ(result.out, std::string("IPS32\0\0\0\1\0\1XEEOF", 16));
  // No change: an empty patch, status 0.
  result = diff_of(dir, "abc", "abc", "--diff=ips");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "PATCHEOF");
}

// A change at 0x454F46, whose offset would read as "EOF": the record starts a byte earlier.
TEST(Diff, IpsRecordAtTheEndMarkStartsEarlier) {
  TempDir dir;
  std::string old_bytes(0x454F50, '\0');
  for (size_t i = 0; i < old_bytes.size(); ++i) old_bytes[i] = static_cast<char>(i * 7);
  std::string new_bytes = old_bytes;
  new_bytes[0x454F46] = static_cast<char>(~new_bytes[0x454F46]);
  const ToolResult result = diff_of(dir, old_bytes, new_bytes, "--diff=ips");
  const std::vector<Record> records = ips_records(result.out, false);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].offset, 0x454F45u);
  EXPECT_EQ(records[0].bytes, new_bytes.substr(0x454F45, 2));
  // IPS cannot reach past 16 MiB: the program says so before it writes a byte.
  const ToolResult large =
      diff_of(dir, std::string(1, 'a'), std::string((16 << 20) + 1, 'b'), "--diff=ips");
  EXPECT_EQ(large.status, 254);
  EXPECT_EQ(large.out, "");
  EXPECT_NE(large.err.find("use --diff=ips32 or --diff=bps"), std::string::npos) << large.err;
}

TEST(Diff, BpsBytes) {
  TempDir dir;
  const std::string old_bytes = "abcdefgh";
  const std::string new_bytes = "aXcdefghYZ";
  const ToolResult result = diff_of(dir, old_bytes, new_bytes, "--diff=bps");
  EXPECT_EQ(result.status, 1) << result.err;
  // SourceRead 1, TargetRead "X", SourceRead 6, TargetRead "YZ": ((length - 1) << 2) | kind.
  std::string body = "BPS1" + varint(8) + varint(10) + varint(0) + varint(0 << 2 | 0) +
                     varint(0 << 2 | 1) + "X" + varint(5 << 2 | 0) + varint(1 << 2 | 1) + "YZ";
  EXPECT_EQ(result.out, with_sums(body, old_bytes, new_bytes));
}

TEST(Diff, ABinaryPatchIsNotWrittenToATerminal) {
  TempDir dir;
  const std::string old_path = dir.write("old", "abc");
  const std::string new_path = dir.write("new", "abd");
  for (const char* option : {"--diff=ips", "--diff=ips32", "--diff=bps"}) {
    TerminalRun run({option, old_path, new_path});
    ASSERT_TRUE(run.wait_for("is not written to a terminal")) << run.output();
    const int status = run.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 254);
    EXPECT_EQ(run.output().find("PATCH"), std::string::npos);
  }
}

// A NEW made of OLD: clusters of changes, a long changed run now and then, and growth.
std::string changed_copy(const std::string& old_bytes, std::mt19937& random) {
  std::string new_bytes = old_bytes;
  const int clusters = static_cast<int>(random() % 40);
  for (int c = 0; c < clusters && !new_bytes.empty(); ++c) {
    const size_t centre = random() % new_bytes.size();
    const int changes = static_cast<int>(random() % 12) + 1;
    for (int i = 0; i < changes; ++i) {
      const size_t at = std::min(new_bytes.size() - 1, centre + random() % 16);
      new_bytes[at] = static_cast<char>(new_bytes[at] + 1 + random() % 255);
    }
  }
  if (random() % 3 == 0 && !new_bytes.empty()) {
    const size_t at = random() % new_bytes.size();
    for (size_t i = at; i < std::min(new_bytes.size(), at + 700); ++i) {
      new_bytes[i] = static_cast<char>(~new_bytes[i]);
    }
  }
  if (random() % 2 == 0) {
    const size_t growth = random() % 3000;
    for (size_t i = 0; i < growth; ++i) new_bytes += static_cast<char>(random());
  }
  return new_bytes;
}

// Checks that every byte that differs lies in exactly one entry of the command file, with its
// old and its new value, and that every other byte an entry holds is kept.
void expect_each_change_in_one_entry(const std::string& commands, const std::string& old_bytes,
                                     const std::string& new_bytes) {
  std::vector<int> written(new_bytes.size(), 0);
  const std::regex entry("t (=1a)?\\+0x([0-9a-f]+)s\\?(\\\\h([0-9a-f]*))?\\?\\\\h([0-9a-f.]*)\\?");
  std::istringstream lines(commands);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == ';' || line.find(" !") != std::string::npos) continue;
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, entry)) << line;
    const size_t position = std::stoull(match[2].str(), nullptr, 16);
    const std::string old_text = match[4].str();
    const std::string new_text = match[5].str();
    EXPECT_EQ(match[1].matched, position < old_bytes.size()) << line;
    for (size_t i = 0; 2 * i < new_text.size(); ++i) {
      const size_t at = position + i;
      ASSERT_LT(at, new_bytes.size()) << line;
      const bool inside = at < old_bytes.size();
      if (inside) {
        ASSERT_LT(2 * i, old_text.size()) << line;
        EXPECT_EQ(std::stoi(old_text.substr(2 * i, 2), nullptr, 16),
                  static_cast<uint8_t>(old_bytes[at]));
      }
      if (new_text.compare(2 * i, 2, "..") == 0) {
        EXPECT_TRUE(inside && old_bytes[at] == new_bytes[at]) << line;
        continue;
      }
      EXPECT_EQ(std::stoi(new_text.substr(2 * i, 2), nullptr, 16),
                static_cast<uint8_t>(new_bytes[at]));
      ++written[at];
    }
  }
  for (size_t at = 0; at < new_bytes.size(); ++at) {
    const bool differs = at >= old_bytes.size() || old_bytes[at] != new_bytes[at];
    ASSERT_EQ(written[at], differs ? 1 : 0) << "at " << at;
  }
}

TEST(Diff, RandomPairsRoundTrip) {
  std::mt19937 random(20270102);
  const size_t sizes[] = {0, 1, 5000, 70000, 1 << 20, (4 << 20) - 3};
  for (const size_t size : sizes) {
    SCOPED_TRACE(testing::Message() << "size " << size);
    TempDir dir;
    std::string old_bytes(size, '\0');
    for (char& byte : old_bytes) byte = static_cast<char>(random() % 4);  // runs of equal bytes
    const std::string new_bytes = changed_copy(old_bytes, random);
    const ToolResult diff = diff_of(dir, old_bytes, new_bytes);
    ASSERT_EQ(diff.status, old_bytes == new_bytes ? 0 : 1) << diff.err;
    expect_each_change_in_one_entry(diff.out, old_bytes, new_bytes);
    // Applied to a copy of OLD named t, the command file gives NEW; applied once more, the
    // identity line refuses it, as t is no longer OLD.
    const std::string target = dir.write("t", old_bytes);
    const std::string list = dir.write("fix.txt", diff.out);
    ToolResult apply = run_under("/usr/bin/env", {"-C", dir.path()}, {"@fix.txt"});
    ASSERT_EQ(apply.err, "");
    EXPECT_TRUE(read_file(target) == new_bytes);
    apply = run_under("/usr/bin/env", {"-C", dir.path()}, {"@fix.txt"});
    EXPECT_EQ(apply.status, old_bytes == new_bytes ? 0 : 249) << apply.err;
    EXPECT_TRUE(read_file(target) == new_bytes);
    // With u on each entry the undo file takes it back to OLD, but for the growth, which
    // truncate takes back; growth alone leaves nothing to record.
    write_file(target, old_bytes);
    write_file(list, replace_all(replace_all(diff.out, " =1a+", " =1au+"), " +0x", " u+0x"));
    apply = run_under("/usr/bin/env", {"-C", dir.path()}, {"@fix.txt"});
    ASSERT_EQ(apply.err, "");
    if (!std::filesystem::exists(target + ".undo")) {
      EXPECT_EQ(old_bytes, new_bytes.substr(0, old_bytes.size()));
      continue;
    }
    apply = run_under("/usr/bin/env", {"-C", dir.path()}, {"@t.undo"});
    ASSERT_EQ(apply.err, "");
    EXPECT_TRUE(read_file(target).substr(0, old_bytes.size()) == old_bytes);
  }
}

}  // namespace
