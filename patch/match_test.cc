// The search for hits through the target's buffer, which the test build fills 4 KiB at a time:
// every hit of search texts with wildcards, as a table of files and the hits' positions.
#include <sys/types.h>

#include <cstdio>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "command/command.h"
#include "patch/context.h"
#include "patch/engine.h"
#include "patch/patch.h"
#include "test/support.h"

namespace {

// Checks the search in two ways. The masked cases write a file, load a command into the shared run
// and call next_hit directly, so they compare bare positions and patch nothing. The anchored cases
// go through expect_run as whole command lines, with the file before and after, the output and the
// exit status as expectations. Because the run is shared, each masked case has to open its target
// and parse its command before it searches, and close the target before the next case starts.
Run run;  // the run every command of these tests works on

using namespace std::string_literals;
using Hits = std::vector<off_t>;

// Every hit of the command's search text in the file, visited as the patch loop visits them:
// the search resumes one byte after each hit's start.
Hits hits_of(const std::string& path, const std::string& command) {
  // The parser works on the run's own command_text, so the command is copied there first. A
  // command longer than that array would be cut short, so table entries must fit in it.
  snprintf(run.command_text, sizeof run.command_text, "%s", command.c_str());
  Hits hits;
  // next_hit reads both the open target and the parsed job, so both this call and the parse have
  // to come before the loop.
  EXPECT_TRUE(open_target(run, path.c_str()));
  expect_no_end([&] { parse_command(run.command_text, run.job, run.settings, run.masks); });
  // The test is >= 0 because position 0 is a valid hit; only the -1 that next_hit returns at the
  // end of the file stops the loop.
  for (off_t start; (start = next_hit(run)) >= 0;) hits.push_back(start);
  // Closing gives up the lock and the descriptor, so the next case can rewrite the same path and
  // open it with the same run.
  close_target(run);
  return hits;
}

// size bytes of x with the given pieces laid over them at their positions.
std::string laid(size_t size, const std::vector<std::pair<size_t, std::string>>& pieces) {
  std::string bytes(size, 'x');
  // Each piece replaces as many bytes as it has, so the size and the later positions stay put as
  // long as the piece ends within size. A piece running past the end would lengthen the string,
  // and one starting past it would throw.
  for (const auto& [at, piece] : pieces) bytes.replace(at, piece.size(), piece);
  return bytes;
}

// Both ends are included, hence the + 1: from 0 to 8198 gives 8199 positions. The range must not
// run backwards by more than one, or the size would wrap to a huge value.
Hits every_position(off_t from, off_t to) {
  Hits positions(static_cast<size_t>(to - from + 1));
  std::iota(positions.begin(), positions.end(), from);
  return positions;
}

// One search and its expected result. The hits must be listed in rising order, since the vectors
// are compared element by element. A file with NUL bytes needs the s suffix on its literal, or the
// string would end at the first one.
struct MatchCase {
  const char* name;
  std::string file;
  std::string command;
  Hits hits;
};

TEST(MaskedSearch, FindsEveryHitThroughTheBuffer) {
  // Three groups of seven bytes, with a 90 after the first, so they start at 0, 8 and 15. The last
  // ends in c1 instead of c0 and must not match. The s suffix keeps its four NUL bytes, without
  // which the string would stop at 16 and the near miss would be gone.
  const std::string calls =
      "\xe8\x01\x02\x03\x04\x85\xc0\x90\xe8\xff\xff\xff\xff\x85\xc0"
      "\xe8\x00\x00\x00\x00\x85\xc1"s;
  // Wildcards take up real bytes, so they shift the hit's start. In "bcxbc" the bc at 0 has no
  // byte before it, while the one at 3 has the x, which makes the hit 2. At the buffer's edge,
  // Q12R at 4094 covers 4094 to 4097, two bytes on each side of 4096. Four wildcards in 8202 bytes
  // last fit at 8202 - 4 = 8198, which is the 2 * 4096 + 6 below.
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
    // A failed expectation does not stop the loop, so the trace is what tells which case it
    // belongs to.
    SCOPED_TRACE(c.name);
    // Every case reuses one path, so the content has to be written before hits_of opens it.
    write_file(path, c.file);
    EXPECT_EQ(hits_of(path, c.command), c.hits);
  }
}

}  // namespace
