// Fix entries of command files, run by the built program: each algorithm against a sum taken
// independently (Python's zlib for CRC-32 and Adler-32, the published definitions for the rest),
// the ext4 label against e2label and e2fsck, a PE file of a Debian package against pefile, the
// stored value that was wrong before the patches, the errors that write nothing, undo files and
// dry runs.
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <iomanip>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "test/support.h"

namespace {

const char* const kPython = "/usr/bin/python3";

// Runs the program, or another build of it, in the folder with the arguments, with at most
// threads threads when given.
ToolResult run_in(const std::string& folder, const std::vector<std::string>& arguments,
                  const std::string& program = TAVLEK_BINARY, const std::string& threads = "") {
  std::vector<std::string> wrapped = {"-C", folder};
  if (!threads.empty()) wrapped.push_back("TAVLEK_THREADS=" + threads);
  wrapped.push_back(program);
  wrapped.insert(wrapped.end(), arguments.begin(), arguments.end());
  return run_tool(wrapped, "", "/usr/bin/env");
}

// The value as bytes, low byte first or high byte first.
std::string stored(uint32_t value, int width, bool low_first) {
  std::string bytes(static_cast<size_t>(width), '\0');
  for (int i = 0; i < width; ++i) {
    bytes[static_cast<size_t>(low_first ? i : width - 1 - i)] = static_cast<char>(value >> (8 * i));
  }
  return bytes;
}

// CRC-32C by its published definition, bit by bit: the reflected Castagnoli polynomial, a
// register started at ffffffff, the result inverted.
uint32_t crc32c_by_definition(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? (crc >> 1) ^ 0x82F63B78u : crc >> 1;
  }
  return ~crc;
}

// CRC-32 and Adler-32 of the bytes, from Python's zlib.
struct ZlibSums {
  uint32_t crc32;
  uint32_t adler32;
};
ZlibSums zlib_sums(const std::string& bytes) {
  const ToolResult result = run_tool(
      {"-c",
       "import sys, zlib; d = sys.stdin.buffer.read(); print(zlib.crc32(d), zlib.adler32(d))"},
      bytes, kPython);
  EXPECT_EQ(result.status, 0) << result.err;
  std::istringstream numbers(result.out);
  ZlibSums sums = {0, 0};
  numbers >> sums.crc32 >> sums.adler32;
  return sums;
}

uint32_t byte_sum(const std::string& bytes) {
  uint32_t sum = 0;
  for (unsigned char byte : bytes) sum += byte;
  return sum;
}

// What an algorithm stores for the bytes of its range, by a reference of the test's own.
struct Algorithm {
  const char* name;
  std::function<std::string(const std::string&)> value;
};

const Algorithm kAlgorithms[] = {
    {"crc32le", [](const std::string& b) { return stored(zlib_sums(b).crc32, 4, true); }},
    {"crc32be", [](const std::string& b) { return stored(zlib_sums(b).crc32, 4, false); }},
    // ext4 keeps the register before the final inversion.
    {"crc32c", [](const std::string& b) { return stored(~crc32c_by_definition(b), 4, true); }},
    {"adler32", [](const std::string& b) { return stored(zlib_sums(b).adler32, 4, false); }},
    {"sum8", [](const std::string& b) { return stored(byte_sum(b), 1, true); }},
    {"sum8neg", [](const std::string& b) { return stored(0 - byte_sum(b), 1, true); }},
    {"sum16le", [](const std::string& b) { return stored(byte_sum(b), 2, true); }},
    {"sum16be", [](const std::string& b) { return stored(byte_sum(b), 2, false); }},
    {"xor8",
     [](const std::string& b) {
       uint32_t x = 0;
       for (unsigned char byte : b) x ^= byte;
       return stored(x, 1, true);
     }},
};

std::string hex(uint64_t value) {
  std::ostringstream text;
  text << "0x" << std::hex << value;
  return text.str();
}

// Bytes as a list line shows them.
std::string shown_bytes(const std::string& bytes) {
  std::string text;
  for (unsigned char byte : bytes) {
    if (!text.empty()) text += ' ';
    text += "0123456789abcdef"[byte >> 4];
    text += "0123456789abcdef"[byte & 0xF];
  }
  return text;
}

std::string random_bytes(std::mt19937& random, size_t length) {
  std::string bytes(length, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

// A place as an entry may write it: decimal, hexadecimal, or counted back from the end.
std::string written_place(std::mt19937& random, size_t position, size_t size) {
  switch (random() % 3) {
    case 0: return std::to_string(position);
    case 1: return hex(position);
    default: return "end-" + std::to_string(size - 1 - position);
  }
}

TEST(References, AgreeWithThePublishedCheckValues) {
  if (access(kPython, X_OK) != 0) GTEST_SKIP() << "the references need " << kPython;
  EXPECT_EQ(crc32c_by_definition("123456789"), 0xE3069283u);
  EXPECT_EQ(zlib_sums("123456789").crc32, 0xCBF43926u);
  EXPECT_EQ(zlib_sums("Wikipedia").adler32, 0x11E60398u);
}

// Random files and ranges, each with a patch inside the range before the fix, so that the dry
// pass's sum of the file before the patches and the one after them part; by the program with the
// main thread alone, and by the test build, whose workers read chunks of 64 bytes from files of
// 128 bytes on, with workers and without. The dry run lists what the run then writes.
TEST(FixEntries, EachAlgorithmGivesTheIndependentSum) {
  if (access(kPython, X_OK) != 0) GTEST_SKIP() << "the references need " << kPython;
  std::mt19937 random(20270102);
  struct Build {
    std::string program;
    std::string threads;
  };
  const Build builds[] = {
      {TAVLEK_BINARY, ""}, {TAVLEK_SEAM_BINARY, "1"}, {TAVLEK_SEAM_BINARY, "4"}};
  for (const Algorithm& algorithm : kAlgorithms) {
    const int width = static_cast<int>(algorithm.value("").size());
    for (const Build& build : builds) {
      for (int round = 0; round < 3; ++round) {
        TempDir dir("/dev/shm");
        const size_t size = 8 + random() % 20000;
        const std::string before = random_bytes(random, size);
        // The range anywhere, its value after it or before it.
        size_t from = random() % (size / 2), to = from + random() % (size - from - 4);
        size_t at = to + 1 + random() % (size - to - 4);
        if (from >= 4 && random() % 2 == 0) at = random() % (from - 3);
        const size_t patch = from + random() % (to - from + 1);
        std::string after = before;
        after[patch] = static_cast<char>(after[patch] ^ 0x5A);
        const std::string value = algorithm.value(after.substr(from, to - from + 1));
        const std::string old = after.substr(at, static_cast<size_t>(width));
        after.replace(at, static_cast<size_t>(width), value);
        const std::string fix =
            std::string("fix! ") + algorithm.name + " " + written_place(random, from, size) + "-" +
            written_place(random, to, size) + " @" + written_place(random, at, size);
        const std::string list = "f +" + hex(patch) + "s??\\x" +
                                 hex(static_cast<unsigned char>(after[patch])).substr(2) + "?\nf " +
                                 fix + "\n";
        SCOPED_TRACE(build.program + " " + build.threads + ": " + list);
        dir.write("f", before);
        dir.write("list", list);
        const ToolResult dry =
            run_in(dir.path(), {"--dry-run", "@list"}, build.program, build.threads);
        const std::string fix_line = "f: fix " + std::string(algorithm.name) + " " + hex(from) +
                                     "-" + hex(to) + " at " + hex(at) + ": " + shown_bytes(old) +
                                     " -> " + shown_bytes(value) + "\n";
        EXPECT_EQ(dry.out, "f: hit at 0x0, patch at " + hex(patch) + ": " +
                               shown_bytes(before.substr(patch, 1)) + " -> " +
                               shown_bytes(after.substr(patch, 1)) + "\n" + listed(1, "f") +
                               fix_line + listed(1, "f"));
        EXPECT_EQ(dry.status, 2) << dry.err;
        EXPECT_TRUE(read_file(dir.path() + "/f") == before) << "the dry run wrote";
        const ToolResult run = run_in(dir.path(), {"@list"}, build.program, build.threads);
        EXPECT_EQ(run.out, report(1, "f") + report(1, "f"));
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(read_file(dir.path() + "/f") == after) << "the file is not as expected";
      }
    }
  }
}

// A file whose last four bytes are the CRC-32 of the rest, low byte first.
std::string with_crc32(const std::string& bytes) {
  return bytes + stored(zlib_sums(bytes).crc32, 4, true);
}

// The ext4 label case: the label written into a fresh image's superblock and into its backup in
// group 1, with both checksums fixed, gives the image that e2label makes, byte for byte, and
// e2fsck finds nothing wrong with it; without metadata checksums the entry is refused.
TEST(FixEntries, AnExt4LabelAsE2labelWritesIt) {
  if (access("/usr/sbin/mke2fs", X_OK) != 0) GTEST_SKIP() << "needs mke2fs (e2fsprogs)";
  // e2label stamps the superblock's write time; one fixed clock for mke2fs and e2label keeps that
  // stamp the same when the two run in different seconds.
  ScopedEnvironment fake_time("E2FSPROGS_FAKE_TIME", "1700000000");
  TempDir dir("/dev/shm");
  const std::string image = dir.path() + "/e4.img";
  // 1 KiB blocks, 8,192 to a group: the backup superblock is block 8,193.
  const std::vector<std::string> make = {"-q", "-F",   "-t", "ext4",     "-b",  "1024",
                                         "-g", "8192", "-L", "oldlabel", image, "16M"};
  ASSERT_EQ(run_tool(make, "", "/usr/sbin/mke2fs").status, 0);
  const std::string fresh = read_file(image);
  const std::string labelled = dir.path() + "/e2label.img";
  write_file(labelled, fresh);
  ASSERT_EQ(run_tool({labelled, "newlabel"}, "", "/usr/sbin/e2label").status, 0);
  dir.write("list",
            "; the label, in the superblock and in its backup\n"
            "e4.img =1a+0x478s?oldlabel\\0?newlabel\\0?\n"
            "e4.img =1a+0x800478s?oldlabel\\0?newlabel\\0?\n"
            "e4.img fix ext4sb\n"
            "e4.img fix crc32c 0x800400-0x8007fb @0x8007fc\n");
  const ToolResult result = run_in(dir.path(), {"@list"});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 4);
  EXPECT_TRUE(read_file(image) == read_file(labelled)) << "the image differs from e2label's";
  const ToolResult check = run_tool({"-fn", image}, "", "/usr/sbin/e2fsck");
  EXPECT_EQ(check.status, 0) << check.out << check.err;

  const std::vector<std::string> plain = {"-q", "-F",       "-t",  "ext4", "-O", "^metadata_csum",
                                          "-L", "oldlabel", image, "4M"};
  ASSERT_EQ(run_tool(plain, "", "/usr/sbin/mke2fs").status, 0);
  const std::string unchecked = read_file(image);
  dir.write("list", "e4.img =1a+0x478s?oldlabel\\0?newlabel\\0?\ne4.img fix ext4sb\n");
  const ToolResult refused = run_in(dir.path(), {"@list"});
  EXPECT_EQ(refused.status, 249);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "TAVLEK error: the ext4 superblock of e4.img has no checksum: metadata_csum is off "
            "(list line 2).\n");
  EXPECT_TRUE(read_file(image) == unchecked);
}

// What pefile, an independent PE library, says of a file's CheckSum: the stored one and the one
// it computes, or an empty text when it cannot be asked.
std::string pefile_checksums(const std::string& path) {
  const ToolResult result = run_tool({"-c",
                                      "import sys, pefile\n"
                                      "pe = pefile.PE(sys.argv[1])\n"
                                      "print(hex(pe.OPTIONAL_HEADER.CheckSum), "
                                      "hex(pe.generate_checksum()))",
                                      path},
                                     "", kPython);
  return result.status == 0 ? result.out : "";
}

// A DLL of Debian's Wine package, patched with its CheckSum fixed, has the CheckSum that pefile
// computes. Debian's build leaves its stored CheckSum stale, so only fix! writes it at first; a
// CheckSum of 0, which means none, is written without a check.
TEST(FixEntries, APeCheckSumAsPefileComputesIt) {
  const std::string dll = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/kernel32.dll";
  if (access(dll.c_str(), R_OK) != 0) GTEST_SKIP() << "needs Wine's " << dll;
  if (pefile_checksums(dll).empty()) GTEST_SKIP() << "needs python3-pefile";
  TempDir dir("/dev/shm");
  const std::string path = dir.write("k.dll", read_file(dll));
  const std::string original = read_file(path);
  // Where the CheckSum lies: 64 bytes into the optional header, after the signature and the file
  // header, from the PE header's position at 0x3c.
  const std::string header = original.substr(0x3C, 4);
  const size_t checksum_at =
      (static_cast<unsigned char>(header[0]) | static_cast<unsigned char>(header[1]) << 8) + 24 +
      64;
  struct Step {
    const char* name;
    std::string list;
    int status;  // -1: as many as the file holds of the search text, and the fix
  };
  const Step steps[] = {
      {"fix! writes it whatever was stored", "k.dll fix! pe\n", 1},
      {"patched, then fixed over the valid CheckSum", "k.dll s?kernel32?KERNEL32?\nk.dll fix pe\n",
       -1},
      {"a CheckSum of 0 is none", "k.dll +" + hex(checksum_at) + "s??\\0\\0\\0\\0?\n", 1},
      {"and is written without a check", "k.dll s?KERNEL32?Kernel32?\nk.dll fix pe\n", -1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    dir.write("list", step.list);
    const ToolResult result = run_in(dir.path(), {"@list"});
    EXPECT_EQ(result.err, "");
    if (step.status >= 0) {
      EXPECT_EQ(result.status, step.status);
    }
  }
  const std::string patched = read_file(path);
  EXPECT_FALSE(patched == original);
  std::istringstream checksums(pefile_checksums(path));
  std::string stored_sum, computed;
  checksums >> stored_sum >> computed;
  EXPECT_EQ(stored_sum, computed);
  EXPECT_NE(stored_sum, "0x0");
  // The test build's workers, which read chunks of 64 bytes, each summing its words, give the
  // same file, the CheckSum inside one of their chunks and patches of odd positions included.
  dir.write("list", "k.dll s?kernel32?KERNEL32?\nk.dll s?KERNEL32?Kernel32?\nk.dll fix! pe\n");
  std::string results[2];
  for (int i = 0; i < 2; ++i) {
    write_file(path, original);
    const ToolResult result = run_in(
        dir.path(), {"@list"}, i == 0 ? TAVLEK_BINARY : TAVLEK_SEAM_BINARY, i == 0 ? "" : "4");
    EXPECT_EQ(result.err, "");
    results[i] = read_file(path);
  }
  EXPECT_TRUE(results[0] == patched) << "the main thread's CheckSum differs";
  EXPECT_TRUE(results[1] == patched) << "the workers' CheckSum differs";
}

// A stored value that was not the range's sum before the patches: the recipe names the wrong
// range or algorithm, and the run ends with 249 before any file is written, naming both values;
// with fix! the sum is written. One that was right is accepted, patches or not.
TEST(FixEntries, AStoredValueWrongBeforeThePatches) {
  if (access(kPython, X_OK) != 0) GTEST_SKIP() << "the references need " << kPython;
  TempDir dir("/dev/shm");
  std::mt19937 random(7);
  const std::string body = random_bytes(random, 60) + "ab";
  const std::string fw = with_crc32(body);
  const std::string patched = body.substr(0, 60) + "cd";
  const std::string other = "ab";
  const std::string be = stored(zlib_sums(patched).crc32, 4, false);
  const std::string le = stored(zlib_sums(patched).crc32, 4, true);
  struct Case {
    const char* name;
    std::string fix;
    int status;
    std::string err;
    std::string after;
  };
  const std::string wrong =
      "TAVLEK error: the crc32be stored at 0x3e of fw.bin is " + shown_bytes(fw.substr(62)) +
      ", but the sum of 0x0-0x3d was " + shown_bytes(stored(zlib_sums(body).crc32, 4, false)) +
      " before the patches: wrong range or algorithm? (fix! writes it anyway) (list line 3).\n";
  const Case cases[] = {
      {"the wrong byte order", "fix crc32be 0-end-4 @end-3", 249, wrong, fw},
      {"the wrong byte order, forced", "fix! crc32be 0-end-4 @end-3", 3, "", patched + be},
      {"the right one", "fix crc32le 0-end-4 @end-3", 3, "", patched + le},
      {"the wrong range", "fix crc32le 1-end-4 @end-3", 249,
       "TAVLEK error: the crc32le stored at 0x3e of fw.bin is " + shown_bytes(fw.substr(62)) +
           ", but the sum of 0x1-0x3d was " +
           shown_bytes(stored(zlib_sums(body.substr(1)).crc32, 4, true)) +
           " before the patches: wrong range or algorithm? (fix! writes it anyway) (list line "
           "3).\n",
       fw},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string fw_path = dir.write("fw.bin", fw), other_path = dir.write("other", other);
    age(fw_path);
    age(other_path);
    const Stamps fw_stamps = stamps(fw_path), other_stamps = stamps(other_path);
    dir.write("list", "other s?a?b?\nfw.bin s?ab?cd?\nfw.bin " + c.fix + "\n");
    const ToolResult result = run_in(dir.path(), {"@list"});
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(read_file(fw_path), c.after);
    EXPECT_EQ(read_file(other_path), c.status == 249 ? other : "bb");
    EXPECT_TRUE(has_old_stamp(fw_path));
    if (c.status == 249) {
      EXPECT_EQ(result.out, "");
      EXPECT_TRUE(stamps(fw_path) == fw_stamps);
      EXPECT_TRUE(stamps(other_path) == other_stamps);
    }
  }
}

// Ranges, positions and structures that the file does not hold, and entries that cannot be read:
// each ends the run before anything is written, the earlier entry on another file included.
TEST(FixEntries, ErrorsWriteNothing) {
  struct Case {
    const char* fix;
    int status;
    const char* err;
  };
  const Case cases[] = {
      {"fix crc32le 0-0x40 @0x3c", 249,
       "fix crc32le range 0x0-0x40 passes the end of fw.bin, which is 0x40 bytes long"},
      {"fix crc32le 0-end-4 @end-2", 249,
       "fix crc32le position 0x3d passes the end of fw.bin, which is 0x40 bytes long"},
      {"fix sum8 0-end @0", 249, "fix sum8 position 0x0 of fw.bin lies inside its range 0x0-0x3f"},
      {"fix crc32le 8-0x20 @5", 249,
       "fix crc32le position 0x5 of fw.bin lies inside its range 0x8-0x20"},
      {"fix sum16be 0x10-8 @0", 249, "fix sum16be range 0x10-0x8 of fw.bin ends before it starts"},
      {"fix xor8 end-64-end-1 @end", 249, "end-0x40 lies before the start of fw.bin"},
      {"fix pe", 249, "fw.bin holds no PE header with a CheckSum"},
      {"fix ext4sb", 249, "fw.bin is too short to hold an ext4 superblock"},
      {"fix gbhdr", 249, "fw.bin is too short to hold a Game Boy header"},
      {"fix crc64 0-1 @2", 251, "unknown fix algorithm crc64"},
      {"fix", 251, "algorithm expected in fix entry"},
      {"fix sum8 0-1", 251, "position @AT expected in fix entry"},
      {"fix sum8 @2 0-1", 251, "range FROM-TO expected in fix entry, not @2"},
      {"fix sum8 0-08 @9", 251, "range FROM-TO expected in fix entry, not 0-08"},
      {"fix sum8 -1-2 @9", 251, "range FROM-TO expected in fix entry, not -1-2"},
      {"fix sum8 0-1 @end+1", 251, "position @AT expected in fix entry, not @end+1"},
      {"fix sum8 0-1 @2 s", 251, "u, l or the end of the line expected in fix entry, not s"},
      {"fix pe 0-1", 251, "u, l or the end of the line expected in fix entry, not 0-1"},
      {"fix sum8 0-1 @2?", 251, "? in fix entry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fix);
    TempDir dir("/dev/shm");
    const std::string fw = std::string(64, '\x11');
    const std::string fw_path = dir.write("fw.bin", fw), other_path = dir.write("other", "ab");
    dir.write("list", std::string("other s?a?b?\nfw.bin ") + c.fix + "\n");
    const ToolResult result = run_in(dir.path(), {"@list"});
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, std::string("TAVLEK error: ") + c.err + " (list line 2).\n");
    EXPECT_EQ(read_file(fw_path), fw);
    EXPECT_EQ(read_file(other_path), "ab");
  }
}

// With u the fix's old bytes go in the undo file with the patches', and running it puts the file
// back as it was; l lists the fix and writes nothing, in a run and in a dry run alike.
TEST(FixEntries, UndoFilesAndListings) {
  if (access(kPython, X_OK) != 0) GTEST_SKIP() << "the references need " << kPython;
  TempDir dir("/dev/shm");
  std::mt19937 random(11);
  const std::string body = random_bytes(random, 100) + "ab" + random_bytes(random, 100);
  const std::string fw = with_crc32(body);
  const std::string patched = body.substr(0, 100) + "cd" + body.substr(102);
  const std::string value = stored(zlib_sums(patched).crc32, 4, true);
  const std::string path = dir.write("fw.bin", fw);
  age(path);
  dir.write("list", "fw.bin us?ab?cd?\nfw.bin fix crc32le 0-end-4 @end-3 u\n");
  ToolResult result = run_in(dir.path(), {"@list"});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(read_file(path), patched + value);
  result = run_in(dir.path(), {"@fw.bin.undo"});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(read_file(path), fw);
  EXPECT_TRUE(has_old_stamp(path));
  // Having taken every patch back, the undo file is gone.
  ASSERT_NE(access((path + ".undo").c_str(), F_OK), 0);

  dir.write("list", "fw.bin us?ab?cd?\nfw.bin fix crc32le 0-end-4 @end-3 l u\n");
  const std::string line = "fw.bin: fix crc32le 0x0-0xc9 at 0xca: " + shown_bytes(fw.substr(202)) +
                           " -> " + shown_bytes(value) + "\n";
  for (bool dry : {true, false}) {
    SCOPED_TRACE(dry ? "dry run" : "run");
    write_file(path, fw);
    std::vector<std::string> arguments = {"@list"};
    if (dry) arguments.insert(arguments.begin(), "--dry-run");
    result = run_in(dir.path(), arguments);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 2);
    const std::string first =
        dry ? "fw.bin: hit at 0x64, patch at 0x64: 61 62 -> 63 64\n" + listed(1, "fw.bin")
            : report(1, "fw.bin");
    EXPECT_EQ(result.out, first + line + listed(1, "fw.bin"));
    EXPECT_EQ(read_file(path), dry ? fw : patched + fw.substr(202));
  }
  // The undo file of the run holds the patch alone.
  result = run_in(dir.path(), {"@fw.bin.undo"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(read_file(path), fw);
}

// Under --json a listed fix is a line of its own, and its end the summary of a command.
TEST(FixEntries, AListedFixAsAJsonLine) {
  TempDir dir("/dev/shm");
  dir.write("rom", std::string(15, 'A') + "B");
  dir.write("list", "rom fix! sum8 0-end-1 @end l\n");
  const ToolResult result = run_in(dir.path(), {"--json", "@list"});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 1);
  // 15 times 0x41 is 0x3cf: the byte 0xcf, zw== in base64.
  EXPECT_EQ(
      result.out,
      "{\"type\":\"fix\",\"data\":{\"target\":{\"text\":\"rom\"},\"algorithm\":\"sum8\","
      "\"from\":0,\"to\":14,\"at\":15,\"old\":{\"text\":\"B\"},\"new\":{\"bytes\":\"zw==\"}}}\n"
      "{\"type\":\"summary\",\"data\":{\"target\":{\"text\":\"rom\"},\"patches\":1,"
      "\"listed\":true,\"done\":false,\"patched_form\":[]}}\n");
}

// A fix after an entry that asks cannot be foreseen: its sum is taken when the run reaches it,
// over the answers given, while its stored value is checked before anything is asked. A fix
// between silent entries, which run as groups, sees their patches.
TEST(FixEntries, AfterEntriesThatAskAndEntriesInGroups) {
  if (access(kPython, X_OK) != 0) GTEST_SKIP() << "the references need " << kPython;
  TempDir dir("/dev/shm");
  const std::string body = "ab ab ab " + std::string(300, 'x');
  const std::string fw = with_crc32(body);
  const std::string path = dir.write("fw.bin", fw);
  dir.write("list", "fw.bin ?ab?cd?\nfw.bin fix crc32le 0-end-4 @end-3\n");
  ToolResult result = run_tool({"-C", dir.path(), TAVLEK_BINARY, "@list"}, "YNY", "/usr/bin/env");
  const std::string answered = "cd ab cd " + std::string(300, 'x');
  EXPECT_EQ(result.status, 3) << result.err;
  EXPECT_EQ(read_file(path), with_crc32(answered));

  write_file(path, fw.substr(0, fw.size() - 1) + "!");
  result = run_tool({"-C", dir.path(), TAVLEK_BINARY, "@list"}, "YNY", "/usr/bin/env");
  EXPECT_EQ(result.status, 249);
  EXPECT_EQ(result.out, "");

  const std::string groups =
      "fw.bin s?ab?cd?\nfw.bin s?xx?yy?\nfw.bin fix crc32le 0-end-4 @end-3\nfw.bin s?cd?ef?\n"
      "fw.bin s?yy?zz?\nfw.bin fix crc32le 0-end-4 @end-3\n";
  dir.write("list", groups);
  std::string expected = "ef ef ef " + std::string(300, 'z');
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(threads);
    write_file(path, fw);
    result = run_in(dir.path(), {"@list"}, TAVLEK_SEAM_BINARY, threads);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, (3 + 150 + 1 + 3 + 150 + 1) % 256);
    EXPECT_EQ(read_file(path), with_crc32(expected));
  }
}

// A fix's value is in the overlay for the lines after it: an identity line of the file as the
// fix leaves it holds in the dry pass, one of the file without the fix does not, and the run
// then writes nothing. A fix entry whose target cannot be opened is no entry to skip: its stored
// value cannot be checked, and nothing is written either.
TEST(FixEntries, IdentityLinesAfterAFixAndATargetThatIsNotThere) {
  if (access(kPython, X_OK) != 0) GTEST_SKIP() << "the references need " << kPython;
  TempDir dir("/dev/shm");
  const std::string body = "ab" + std::string(60, 'x');
  const std::string fw = with_crc32(body);
  const std::string patched = "cd" + std::string(60, 'x');
  const std::string fixed = with_crc32(patched);
  const std::string path = dir.write("fw.bin", fw);
  const auto identity = [](const std::string& bytes) {
    std::ostringstream line;
    line << "fw.bin !size=" << bytes.size() << " crc32=" << std::hex << std::setw(8)
         << std::setfill('0') << zlib_sums(bytes).crc32 << "\n";
    return line.str();
  };
  const std::string entries = "fw.bin s?ab?cd?\nfw.bin fix crc32le 0-end-4 @end-3\n";
  dir.write("list", entries + identity(patched + fw.substr(62)));
  ToolResult result = run_in(dir.path(), {"@list"});
  EXPECT_EQ(result.status, 249);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(read_file(path), fw);
  dir.write("list", entries + identity(fixed));
  result = run_in(dir.path(), {"@list"});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(read_file(path), fixed);

  write_file(path, fw);
  dir.write("list", "fw.bin s?ab?cd?\nnone.bin fix crc32le 0-end-4 @end-3\n");
  result = run_in(dir.path(), {"@list"});
  EXPECT_EQ(result.status, 249);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "TAVLEK error: cannot check the crc32le of none.bin: cannot open file none.bin: No "
            "such file or directory (list line 2).\n");
  EXPECT_EQ(read_file(path), fw);
}

// An earlier entry that lengthens the file moves its end for the fix too, in the dry pass as in
// the run, and the bytes between read as NUL; only fix! takes a range past the end the file had
// before the patches, where no value can have been stored.
TEST(FixEntries, ARangeOverBytesAnEarlierEntryAppended) {
  if (access(kPython, X_OK) != 0) GTEST_SKIP() << "the references need " << kPython;
  TempDir dir("/dev/shm");
  const std::string path = dir.write("fw.bin", "0123456789abcdef");
  const std::string grown = std::string("0123456789abcdef") + std::string(4, '\0') + "XY";
  const std::string value = stored(zlib_sums(grown.substr(0, 18)).crc32, 4, true);
  dir.write("list", "fw.bin +20s??XY?\nfw.bin fix! crc32le 0-end-4 @end-3\n");
  const ToolResult dry = run_in(dir.path(), {"--dry-run", "@list"});
  EXPECT_EQ(dry.out, "fw.bin: hit at 0x0, patch at 0x14: -- -- -> 58 59\n" + listed(1, "fw.bin") +
                         "fw.bin: fix crc32le 0x0-0x11 at 0x12: 00 00 58 59 -> " +
                         shown_bytes(value) + "\n" + listed(1, "fw.bin"));
  const ToolResult run = run_in(dir.path(), {"@list"});
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(read_file(path), grown.substr(0, 18) + value);

  write_file(path, "0123456789abcdef");
  dir.write("list", "fw.bin +20s??XY?\nfw.bin fix crc32le 0-end-4 @end-3\n");
  const ToolResult refused = run_in(dir.path(), {"@list"});
  EXPECT_EQ(refused.status, 249);
  EXPECT_EQ(refused.err,
            "TAVLEK error: fix crc32le range 0x0-0x11 or position 0x12 lies past the end that "
            "fw.bin had before the patches, where no value was stored (fix! writes it anyway) "
            "(list line 2).\n");
  EXPECT_EQ(read_file(path), "0123456789abcdef");
}

// The Game Boy header byte as its published loop computes it: each byte of the header is
// subtracted, with one more.
char game_boy_header(const std::string& rom) {
  uint8_t header = 0;
  for (int at = 0x134; at <= 0x14C; ++at) header = static_cast<uint8_t>(header - rom[at] - 1);
  return static_cast<char>(header);
}

// A Game Boy header fixed after its title changed, and one whose byte was stale, which only fix!
// writes; an option ROM whose last byte makes its bytes sum to 0.
TEST(FixEntries, AGameBoyHeaderAndAnOptionRom) {
  TempDir dir("/dev/shm");
  std::mt19937 random(13);
  std::string rom = random_bytes(random, 0x8000);
  rom[0x14D] = game_boy_header(rom);
  std::string stale = rom;
  stale[0x14D] = static_cast<char>(stale[0x14D] ^ 1);
  dir.write("game.gb", rom);
  dir.write("stale.gb", stale);
  dir.write("option.rom", rom.substr(0, 0x200));
  dir.write("list",
            "game.gb +0x134s??GAME?\ngame.gb fix gbhdr\nstale.gb fix! gbhdr\n"
            "option.rom fix! sum8neg 0-end-1 @end\n");
  const ToolResult result = run_in(dir.path(), {"@list"});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 4);
  const std::string option = read_file(dir.path() + "/option.rom");
  EXPECT_TRUE(option.substr(0, 0x1FF) == rom.substr(0, 0x1FF));
  EXPECT_EQ(byte_sum(option) % 256, 0u);
  EXPECT_TRUE(read_file(dir.path() + "/stale.gb") == rom);
  rom.replace(0x134, 4, "GAME");
  rom[0x14D] = game_boy_header(rom);
  EXPECT_TRUE(read_file(dir.path() + "/game.gb") == rom);
}

}  // namespace
