// The patch run against a reference model: the plain loop that reads the file one byte at a time
// and writes each patch at once, on an in-memory copy, driven with random files and commands.
#include <cstdio>
#include <random>
#include <string>

#include "command/command.h"
#include "common/state.h"
#include "patch/engine.h"
#include "patch/patch.h"
#include "test/support.h"

namespace {

using Bytes = std::string;
using namespace std::string_literals;

// One random command, as its parts and as the text the parser reads.
struct Command {
  int64_t written_offset;  // offset from the hit's start
  int max_patches;         // 0 when the command gives no limit
  bool nocase;
  Bytes search;       // the search bytes as the parser decodes them
  Bytes replacement;  // the new bytes
  std::string text;   // the command in escape notation
  Bytes wildcards;    // 1 at each wildcard place of the search text, 0 elsewhere
  Bytes kept;         // 1 at each kept place of the new text, 0 elsewhere
};

struct Outcome {
  Bytes file;
  long patches;
};

int16_t count_down(int16_t value) {
  return static_cast<int16_t>(static_cast<uint16_t>(value) - 1u);
}

// The loop as plainly as it can be written: search forward from the position one byte at a
// time, resume one byte after each hit's start, write each patch into the copy at once.
Outcome reference_run(Bytes file, const Command& command) {
  const int64_t length = static_cast<int64_t>(command.search.size());
  const int64_t offset = command.written_offset - length;
  int16_t max_patches = command.max_patches == 0 ? -1 : static_cast<int16_t>(command.max_patches);
  int16_t hits_left = length == 0 ? 1 : -1;
  long patches = 0;
  int64_t pos = 0;
  while (max_patches != 0 && hits_left != 0) {
    int64_t hit_start = pos;
    while (length > 0) {
      if (hit_start + length > static_cast<int64_t>(file.size())) break;
      int64_t i = 0;
      while (i < length &&
             (command.wildcards[i] != 0 ||
              byte_matches(static_cast<uint8_t>(file[hit_start + i]),
                           static_cast<uint8_t>(command.search[i]), command.nocase))) {
        ++i;
      }
      if (i == length) break;
      ++hit_start;
    }
    if (hit_start + length > static_cast<int64_t>(file.size()) && length > 0) break;
    hits_left = count_down(hits_left);
    const int64_t patch = hit_start + length + offset;
    if (patch >= 0) {
      // Each written byte in turn; a kept place is not touched. Writing past the end grows the
      // file up to the byte written, zeros in between.
      for (size_t i = 0; i < command.replacement.size(); ++i) {
        if (command.kept[i] != 0) continue;
        const size_t at = static_cast<size_t>(patch) + i;
        if (at >= file.size()) file.resize(at + 1, '\0');
        file[at] = command.replacement[i];
      }
      ++patches;
      max_patches = count_down(max_patches);
    }
    pos = hit_start + 1;
  }
  return {file, patches};
}

// The real engine on a file: open, parse, run and close as a single-command run does.
Outcome engine_run(const std::string& path, const Command& command, std::string* out) {
  EXPECT_LT(command.text.size(), sizeof command_text);
  snprintf(command_text, sizeof command_text, "%s", command.text.c_str());
  EXPECT_TRUE(open_target(path.c_str()));
  expect_no_end([&] { parse_command(command_text); });
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Ending ending = run_to_end([&] {
    run_job();
    close_target(job.patches_made);
  });
  ending.err = testing::internal::GetCapturedStderr();
  *out = testing::internal::GetCapturedStdout();
  // Checked once the output is no longer captured, so that the failure shows.
  EXPECT_FALSE(ending.ended) << "the run ended the program with code " << ending.code << ": "
                             << ending.err;
  return {read_file(path), job.patches_made};
}

class RandomCase {
 public:
  explicit RandomCase(unsigned seed) : random_(seed) {}

  int below(int n) {
    return static_cast<int>(random_() % static_cast<unsigned>(n));
  }

  // A file over a small alphabet, so that hits, near misses and overlaps are frequent; now and
  // then long enough to cross many buffer edges.
  Bytes file(const Bytes& alphabet) {
    Bytes bytes(below(8) == 0 ? below(20000) : below(64), '\0');
    for (char& c : bytes) c = alphabet[below(static_cast<int>(alphabet.size()))];
    return bytes;
  }

  Command command(const Bytes& alphabet, const Bytes& file) {
    Command c = {0, 0, below(3) == 0, "", "", "", "", ""};
    const int length = below(10) == 0 ? 0 : 1 + below(below(4) == 0 ? 12 : 4);
    for (int i = 0; i < length; ++i) c.search += alphabet[below(static_cast<int>(alphabet.size()))];
    // Some replacements recreate the search bytes, some are empty, most are random.
    switch (below(4)) {
      case 0: c.replacement = c.search; break;
      case 1: c.replacement = below(2) == 0 ? "" : c.search.substr(0, c.search.size() / 2); break;
      default:
        for (int i = below(7); i > 0; --i)
          c.replacement += alphabet[below(static_cast<int>(alphabet.size()))];
    }
    switch (below(6)) {
      case 0: c.written_offset = static_cast<int64_t>(file.size()) + below(100); break;
      case 1: c.written_offset = -below(30000); break;
      default: c.written_offset = below(17) - 8;
    }
    // A replacement past the hit that recreates the search bytes there grows the file at each
    // hit until a countdown ends the run; limits keep most such runs short, and those far past
    // the end, which grow the file by its size each time, shortest.
    if (below(3) == 0 || c.written_offset >= static_cast<int64_t>(file.size())) {
      c.max_patches = 1 + below(20);
    } else if (c.written_offset > 0 && below(8) != 0) {
      c.max_patches = 1 + below(3000);
    }
    c.wildcards = flags(c.search.size());
    c.kept = flags(c.replacement.size());
    c.text = conditions(c) + "?" + search_text(&c) + "?" + new_text(c) + "?";
    return c;
  }

 private:
  static std::string hex(const Bytes& bytes) {
    std::string text;
    char escape[8];
    for (char c : bytes) {
      snprintf(escape, sizeof escape, "\\x%02x", static_cast<uint8_t>(c));
      text += escape;
    }
    return text;
  }

  static std::string conditions(const Command& c) {
    char text[64];
    int used = snprintf(text, sizeof text, "%+lld", static_cast<long long>(c.written_offset));
    if (c.max_patches != 0) used += snprintf(text + used, sizeof text - used, "*%d", c.max_patches);
    snprintf(text + used, sizeof text - used, "%s", c.nocase ? "si" : "s");
    return text;
  }

  // Wildcard or kept flags for a text: none in half of the texts, else at random places, at
  // every place now and then.
  Bytes flags(size_t length) {
    Bytes wild(length, '\0');
    const int density = below(8);
    if (density < 4) return wild;
    for (char& flag : wild) flag = density == 7 || below(density - 2) == 0;
    return wild;
  }

  // From a random place on, the rest of a text is written after \h as pairs of digits, or of
  // dots for a wildcard; letters written so keep their case, as escapes do.
  std::string hex_tail(const Bytes& bytes, const Bytes& wild, size_t from) {
    std::string text = "\\h";
    char pair[4];
    for (size_t i = from; i < bytes.size(); ++i) {
      snprintf(pair, sizeof pair, "%02x", static_cast<uint8_t>(bytes[i]));
      text += wild[i] != 0 ? ".." : pair;
    }
    return text;
  }

  size_t hex_start(size_t length) {
    return below(3) == 0 ? static_cast<size_t>(below(static_cast<int>(length) + 1)) : length;
  }

  // Letters are mostly written plainly, which a case-insensitive command upper-cases, and now and
  // then as an escape, which keeps them as they are; every other byte is an escape, a wildcard
  // is \. or a pair of dots after \h.
  std::string search_text(Command* c) {
    std::string text;
    const size_t tail = hex_start(c->search.size());
    for (size_t i = 0; i < tail; ++i) {
      char& byte = c->search[i];
      const bool letter = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
      if (c->wildcards[i] != 0) {
        text += "\\.";
      } else if (letter && below(4) != 0) {
        text += byte;
        if (c->nocase) byte = static_cast<char>(upper(static_cast<uint8_t>(byte)));
      } else {
        text += hex(Bytes(1, byte));
      }
    }
    if (tail < c->search.size()) text += hex_tail(c->search, c->wildcards, tail);
    return text;
  }

  std::string new_text(const Command& c) {
    std::string text;
    const size_t tail = hex_start(c.replacement.size());
    for (size_t i = 0; i < tail; ++i) {
      text += c.kept[i] != 0 ? "\\." : hex(Bytes(1, c.replacement[i]));
    }
    if (tail < c.replacement.size()) text += hex_tail(c.replacement, c.kept, tail);
    return text;
  }

  std::mt19937 random_;
};

// Each instance runs its own seed's rounds, so that the instances can run side by side.
class RunJob : public testing::TestWithParam<unsigned> {};

TEST_P(RunJob, AgreesWithTheOneByteAtATimeLoop) {
  // Letters of both cases, NULs and 0xFF for dense hits, and a wide alphabet whose hits lie far
  // apart, so that patches fall into separate ranges of the buffer.
  const Bytes alphabets[] = {"ab", "aAbB\x00"s, "\x00\xff"s + "zZ",
                             "abcdefghijklmnopqrstuvwxyzABCDEF"};
  RandomCase random(GetParam());
  TempDir dir;
  const std::string path = dir.path() + "/target.bin";
  for (int round = 0; round < 1000; ++round) {
    const Bytes& alphabet = alphabets[round % 4];
    const Bytes before = random.file(alphabet);
    const Command command = random.command(alphabet, before);
    SCOPED_TRACE("round " + std::to_string(round) + ", command " + command.text + ", file size " +
                 std::to_string(before.size()));
    write_file(path, before);
    const Outcome expected = reference_run(before, command);
    std::string out;
    const Outcome got = engine_run(path, command, &out);
    ASSERT_EQ(got.patches, expected.patches);
    ASSERT_TRUE(got.file == expected.file);
    ASSERT_EQ(out, report(expected.patches, path));
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, RunJob, testing::Values(11u, 12u, 13u, 14u));

}  // namespace
