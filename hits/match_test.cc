// The search for hits through the target's buffer, which the test build fills 4 KiB at a time:
// every hit of search texts with wildcards, as a table of files and the hits' positions; and the
// search at one position, end to end.
#include "hits/match.h"

#include <sys/types.h>

#include <cstdio>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "command/command.h"
#include "modes/context.h"
#include "modes/run_job.h"
#include "target/target.h"
#include "test/support.h"

namespace {

using namespace std::string_literals;
using Hits = std::vector<off_t>;

// Every hit of the command's search text in the file, visited as the patch loop visits them:
// the search resumes one byte after each hit's start.
Hits hits_of(Run& run, const std::string& path, const std::string& command) {
  snprintf(run.command_text, sizeof run.command_text, "%s", command.c_str());
  Hits hits;
  EXPECT_TRUE(open_target(run, path.c_str()));
  expect_no_end([&] { parse_command(run.command_text, run.job, run.settings, run.masks); });
  for (off_t start; (start = next_job_hit(run)) >= 0;) hits.push_back(start);
  close_target(run.target, run.scan, run.flushes);
  return hits;
}

// size bytes of x with the given pieces laid over them at their positions.
std::string laid(size_t size, const std::vector<std::pair<size_t, std::string>>& pieces) {
  std::string bytes(size, 'x');
  for (const auto& [at, piece] : pieces) bytes.replace(at, piece.size(), piece);
  return bytes;
}

Hits every_position(off_t from, off_t to) {
  Hits positions(static_cast<size_t>(to - from + 1));
  std::iota(positions.begin(), positions.end(), from);
  return positions;
}

struct MatchCase {
  const char* name;
  std::string file;
  std::string command;
  Hits hits;
};

using MaskedSearch = RunTest;

TEST_F(MaskedSearch, FindsEveryHitThroughTheBuffer) {
  const std::string calls =
      "\xe8\x01\x02\x03\x04\x85\xc0\x90\xe8\xff\xff\xff\xff\x85\xc0"
      "\xe8\x00\x00\x00\x00\x85\xc1"s;
  const MatchCase cases[] = {
      {"a wildcard at the start needs a byte before the rest", "bcxbc", "?\\.bc?z?", {2}},
      {"a wildcard at the end needs a byte after the rest", "abxab", "?ab\\.?z?", {0}},
      {"only wildcards: wherever that many bytes remain", "abcde", "?\\.\\.\\.?z?", {0, 1, 2}},
      {"only wildcards, more than the file holds", "ab", "?\\.\\.\\.?z?", {}},
      {"only wildcards in an empty file", "", "?\\.?z?", {}},
      {"hits overlap", "aXaYaZa", "?a\\.a?z?", {0, 2, 4}},
      {"a pair of dots after \\h; a near miss is no hit", calls, "?\\he8........85c0?z?", {0, 8}},
      {"one fixed byte",
       "Zabc"
       "Z",
       "?\\.Z\\.?z?",
       {}},
      {"one fixed byte with room around it", "aZbcZd", "?\\.Z\\.?z?", {0, 3}},
      {"with i, plain letters match either case and wildcards anything",
       "aBc ABC a\0c"s,
       "i?a\\.c?z?",
       {0, 4, 8}},
      {"with i, an escaped letter keeps its case", "aBc ABC a\0c"s, "i?\\x61\\.c?z?", {0, 8}},
      {"with i, a letter beside wildcards only", "xqxq", "i?\\.\\.x\\.?z?", {0}},
      // The test build reads 4,096 bytes at a time: hits that straddle the first two edges.
      {"across the buffer's edges",
       laid(3 * 4096 + 100, {{4094, "Q12R"}, {8190, "Q34R"}}),
       "?Q\\.\\.R?z?",
       {4094, 8190}},
      {"one fixed byte across the edge", laid(3 * 4096, {{4096, "Z"}}), "?\\.\\.Z\\.?z?", {4094}},
      {"only wildcards across the edges", laid(2 * 4096 + 10, {}), "?\\.\\.\\.\\.?z?",
       every_position(0, 2 * 4096 + 6)},
  };
  TempDir dir;
  const std::string path = dir.path() + "/target.bin";
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path, c.file);
    EXPECT_EQ(hits_of(run, path, c.command), c.hits);
  }
}

// A signature as a scanner of its own reads it from the token rules, apart from the program's
// parser: for each byte the value and the bits that must match it.
struct WantedByte {
  int value;
  int care;
};

int nibble(char c) {
  const std::string digits = "0123456789abcdef";
  const size_t at = digits.find(static_cast<char>(tolower(c)));
  return at == std::string::npos ? -1 : static_cast<int>(at);
}

// The bytes of a signature as pasted: blank-separated tokens of two-character pairs, with \x or 0x
// before a pair and commas as C writes bytes, "?" alone for a wildcard, hh&mm for a bit mask;
// after a "/", a mask of x and ? over the code.
std::vector<WantedByte> wanted_bytes(std::string pasted) {
  std::string code = pasted.substr(0, pasted.find('/'));
  std::string mask =
      pasted.find('/') == std::string::npos ? "" : pasted.substr(pasted.find('/') + 1);
  for (const char* prefix : {"\\x", "\\X", "0x", "0X", ","}) code = replace_all(code, prefix, " ");
  std::vector<WantedByte> bytes;
  std::istringstream tokens(code);
  for (std::string token; tokens >> token;) {
    if (token == "?") token = "??";
    for (size_t i = 0; i < token.size();) {
      WantedByte byte = {0, 0};
      for (int half = 0; half < 2; ++half) {
        const int digit = nibble(token[i + half]);
        const int shift = half == 0 ? 4 : 0;
        if (digit >= 0) byte = {byte.value | digit << shift, byte.care | 0xF << shift};
      }
      i += 2;
      if (i < token.size() && token[i] == '&') {
        const int care = nibble(token[i + 1]) << 4 | nibble(token[i + 2]);
        byte = {byte.value & care, care};
        i += 3;
      }
      bytes.push_back(byte);
    }
  }
  size_t place = 0;
  for (char c : mask) {
    if (c == '?') bytes[place].care = 0;
    if (c == '?' || c == 'x' || c == 'X') ++place;
  }
  return bytes;
}

// Every position where the file holds the signature's bytes.
Hits scanned_positions(const std::string& file, const std::vector<WantedByte>& wanted) {
  Hits hits;
  for (size_t at = 0; at + wanted.size() <= file.size(); ++at) {
    bool holds = true;
    for (size_t i = 0; i < wanted.size() && holds; ++i) {
      holds = (static_cast<uint8_t>(file[at + i]) & wanted[i].care) ==
              (wanted[i].value & wanted[i].care);
    }
    if (holds) hits.push_back(static_cast<off_t>(at));
  }
  return hits;
}

using Signature = RunTest;

// Signatures in the forms signature makers and debuggers write them, each in files that hold it
// often, with every bit that the signature leaves open random, beside near misses that differ in
// one bit it fixes; across the buffer's edges in the longer files. The program finds each where
// the scanner above does, by the main thread alone and, for a listing, through the workers.
TEST_F(Signature, EveryPastedFormIsFoundWhereAScannerOfItsOwnFindsIt) {
  const char* const pasted[] = {
      "48 8B ?? EC",
      "48 8b ?? ec",
      "488B??EC",
      "48 8B .. EC",
      "E8 ? ? ? ? 85 C0",
      "E8 ?? ?? ?? ?? 85 C0",
      "e8 ?? ?? ?? ?? 85 c0 74 ?",
      "\\x48\\x8B\\x00\\xEC/xx?x",
      "48 8B 00 EC/xx?x",
      "48 8B 00 EC / XX?X",
      "0x48, 0x8B, 0x00, 0xEC",
      "31 32 ?3 34",
      "A? 0F",
      "4?8B ?C",
      "48&F0 8B",
      "E8 ?? ?? ?? ?? 85 C0/xxxxx?x",
      "?? ?? 90",
      "?0 ?0 ?0",
  };
  std::mt19937 random(31);
  TempDir dir;
  const std::string path = dir.path() + "/target.bin";
  for (const char* form : pasted) {
    const std::vector<WantedByte> wanted = wanted_bytes(form);
    for (int round = 0; round < 12; ++round) {
      SCOPED_TRACE(testing::Message() << "signature " << form << ", round " << round);
      std::string file(round % 4 == 0 ? 9000 + random() % 4000 : random() % 300, '\0');
      for (char& c : file) c = static_cast<char>(random() % 4 == 0 ? random() : 0x90);
      for (size_t at = 0; file.size() > wanted.size() && at < file.size() - wanted.size();
           at += 1 + random() % 40) {
        const int miss = static_cast<int>(random() % (2 * wanted.size()));
        for (size_t i = 0; i < wanted.size(); ++i) {
          uint8_t byte = static_cast<uint8_t>((wanted[i].value & wanted[i].care) |
                                              (random() & ~wanted[i].care));
          if (static_cast<size_t>(miss) == i && wanted[i].care != 0) {
            int bit = 0;
            while (((wanted[i].care >> bit) & 1) == 0) bit = static_cast<int>(random() % 8);
            byte ^= static_cast<uint8_t>(1 << bit);
          }
          file[at + i] = static_cast<char>(byte);
        }
      }
      write_file(path, file);
      run.scan.threads = 4;
      for (const std::string conditions : {"", "l"}) {
        EXPECT_EQ(hits_of(run, path, conditions + "?\\p{" + form + "}?z?"),
                  scanned_positions(file, wanted));
      }
    }
  }
}

// A firmware image with 75 0a at 0x40 and 0x48.
std::string firmware() {
  std::string bytes(0x50, '\x90');
  bytes.replace(0x40, 2, "\x75\x0a");
  bytes.replace(0x48, 2, "\x75\x0a");
  return bytes;
}

std::string firmware_patched_at(size_t position) {
  std::string bytes = firmware();
  bytes[position] = '\xeb';
  return bytes;
}

std::string mismatch(int expected, int found, const std::string& detail = "") {
  return "TAVLEK error: expected " + std::to_string(expected) + " hits in $F, found " +
         std::to_string(found) + detail + ".\n";
}

// The search text at the position a names: one hit or none, whatever the rest of the file holds.
const ToolRow kAnchoredRows[] = {
    {.name = "a hit: only that one of the two is patched",
     .before = firmware(),
     .args = {"$F", "a+0x48s?\\x75\\x0a?\\xeb?"},
     .after = firmware_patched_at(0x48),
     .out = report(1),
     .status = 1},
    {.name = "no hit: the bytes stand one place further on",
     .before = firmware(),
     .args = {"$F", "a+0x3fs?\\x75\\x0a?\\xeb?"},
     .after = firmware(),
     .out = report(0),
     .untouched = true},
    {.name = "wildcards match any byte there",
     .before = "abcadcab",
     .args = {"$F", "a3s?a\\.c?X?"},
     .after = "abcXdcab",
     .out = report(1),
     .status = 1},
    {.name = "a wildcard does not reach past the end",
     .before = "abca",
     .args = {"$F", "a3s?a\\.?X?"},
     .after = "abca",
     .out = report(0),
     .untouched = true},
    {.name = "with i, a file letter of either case",
     .before = "xxAbC",
     .args = {"$F", "A2SI?abc?z?"},
     .after = "xxzbC",
     .out = report(1),
     .status = 1},
    {.name = "the text ends at the end of the file",
     .before = "abc",
     .args = {"$F", "a1s?bc?XY?"},
     .after = "aXY",
     .out = report(1),
     .status = 1},
    {.name = "the text would pass the end",
     .before = "abc",
     .args = {"$F", "a2s?cd?X?"},
     .after = "abc",
     .out = report(0),
     .untouched = true},
    {.name = "a position past the end",
     .before = "abc",
     .args = {"$F", "a+0x40s?a?X?"},
     .after = "abc",
     .out = report(0),
     .untouched = true},
    {.name = "the largest position",
     .before = "abc",
     .args = {"$F", "a+0x7fffffffffffffffs?a?X?"},
     .after = "abc",
     .out = report(0),
     .untouched = true},
    {.name = "a negative position",
     .before = "abc",
     .args = {"$F", "-1as?a?X?"},
     .after = "abc",
     .out = report(0),
     .untouched = true},
    {.name = "a longer replacement grows the file from the hit",
     .before = "abc",
     .args = {"$F", "a2s?c?XYZ?"},
     .after = "abXYZ",
     .out = report(1),
     .status = 1},
    {.name = "kept bytes stay",
     .before = "abcd",
     .args = {"$F", "a1s?bc?X\\.Y?"},
     .after = "aXcY",
     .out = report(1),
     .status = 1},
    {.name = "a patch that recreates its hit is made once",
     .before = "aaaa",
     .args = {"$F", "a1s?aa?aa?"},
     .after = "aaaa",
     .out = report(1),
     .status = 1},
    {.name = "=1 holds where a search of the whole file has four",
     .before = "aaaa",
     .args = {"$F", "a1=1s?a?b?"},
     .after = "abaa",
     .out = report(1),
     .status = 1},
    {.name = "=1 fails where the bytes are not",
     .before = firmware(),
     .args = {"$F", "=1a+0x41s?\\x75\\x0a?\\xeb?"},
     .after = firmware(),
     .err = mismatch(1, 0),
     .status = 249,
     .untouched = true},
    {.name = "=0 fails where they are",
     .before = firmware(),
     .args = {"$F", "=0a+0x40s?\\x75\\x0a?\\xeb?"},
     .after = firmware(),
     .err = mismatch(0, 1, " (at 0x40)"),
     .status = 249,
     .untouched = true},
    {.name = "a limit",
     .before = "aaaa",
     .args = {"$F", "*1a1s?a?b?"},
     .after = "abaa",
     .out = report(1),
     .status = 1},
    {.name = "a listing",
     .before = "aaaa",
     .args = {"$F", "la2?a?b?"},
     .after = "aaaa",
     .out = "$F: hit at 0x2, patch at 0x2: 61 -> 62\n" + listed(1),
     .status = 1,
     .untouched = true},
    {.name = "the dialog asks once",
     .before = "aaaa",
     .args = {"$F", "a2?a?b?"},
     .after = "aaba",
     .out = "Search:\t000000  ∙∙ ∙∙ 61 ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙a∙∙∙∙∙∙∙∙∙∙∙∙∙\n"
            "Old:\t000000  61 61 61 61 ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ aaaa∙∙∙∙∙∙∙∙∙∙∙∙\n"
            "New:\t000000  ∙∙ ∙∙ 62 ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙ ∙∙b∙∙∙∙∙∙∙∙∙∙∙∙∙\n"
            "Change [Y/N/Q]? Y - patched.\n" +
            report(1),
     .status = 1,
     .input = "yyyy"},
    {.name = "an anchored command in a command file",
     .before = "abcabc",
     .args = {"@$F.list"},
     .after = "abcXbc",
     .out = report(0) + report(1),
     .status = 1,
     .list = "$F a0s?bc?X?\n$F a3s?abc?X?\n"},
};

TEST(AnchoredSearch, Rows) {
  for (const ToolRow& row : kAnchoredRows) expect_run(row);
}

}  // namespace
