// The patch run against its reference model, driven with random files and commands.
#include "modes/run_job.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>

#include "command/command.h"
#include "hits/match.h"
#include "modes/context.h"
#include "platform/faults.h"
#include "target/target.h"
#include "test/reference_model.h"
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
  bool listing;       // list, write nothing
  int expected_hits;  // the hits the command asks for, -1 for any
  bool anchored;      // the written offset is where the one hit must start
  bool done_check;    // k: done when the applied form stands as often as expected_hits says
  std::string text;   // the command in escape notation
  Bytes wildcards;    // the open bits of each place of the search text, 0xFF for a wildcard
  Bytes kept;         // the kept bits of each place of the new text, 0xFF for a byte kept whole
};

struct Outcome {
  Bytes file;
  long patches;
  int status;       // 0, or the low eight bits of the code that ended the run
  std::string out;  // standard output
  std::string err;  // standard error
};

// The command as the parser leaves it: the offset from the hit's end, -1 for no limit.
ModelJob model_job(const Command& command) {
  return ModelJob{
      .search = command.search,
      .replacement = command.replacement,
      .offset = command.anchored
                    ? -static_cast<int64_t>(command.search.size())
                    : command.written_offset - static_cast<int64_t>(command.search.size()),
      .max_patches =
          command.max_patches == 0 ? int16_t{-1} : static_cast<int16_t>(command.max_patches),
      .nocase = command.nocase,
      .wildcards = command.wildcards,
      .kept = command.kept,
      .listing = command.listing,
      .expected_hits = command.expected_hits,
      .anchored = command.anchored,
      .anchor = command.written_offset,
      .done_check = command.done_check};
}

// Every write the run made covers whole patches and no byte that no patch changed: it starts at
// the first patch not yet written and ends where a chain of patches that touch or overlap it
// ends, so that together the writes take the patches in the order made.
void expect_writes_are_patches(const std::vector<ModelPatch>& made) {
  size_t next = 0;
  const std::vector<LoggedCall> writes = logged_calls(FileCall::write);
  for (size_t w = 0; w < writes.size(); ++w) {
    const LoggedCall& write = writes[w];
    const int64_t write_end = write.position + static_cast<int64_t>(write.length);
    ASSERT_LT(next, made.size()) << "write " << w << " comes after every patch";
    ASSERT_EQ(write.position, made[next].position) << "write " << w;
    int64_t end = made[next].position + static_cast<int64_t>(made[next].bytes.size());
    for (++next; end < write_end; ++next) {
      ASSERT_LT(next, made.size()) << "write " << w << " runs past the last patch";
      ASSERT_LE(made[next].position, end) << "write " << w << " covers unpatched bytes";
      end = std::max(end, made[next].position + static_cast<int64_t>(made[next].bytes.size()));
    }
    ASSERT_EQ(end, write_end) << "write " << w << " ends inside a patch";
  }
  if (call_log_complete()) {
    EXPECT_EQ(next, made.size());
  }
}

// The real engine on a file, with at most threads threads: open, parse, run and close as a
// single-command run does.
Outcome engine_run(Run& run, const std::string& path, const Command& command, int threads) {
  EXPECT_LT(command.text.size(), sizeof run.command_text);
  run.scan.threads = threads;
  snprintf(run.command_text, sizeof run.command_text, "%s", command.text.c_str());
  EXPECT_TRUE(
      open_target(run, path.c_str(),
                  command_lists(run.command_text) ? TargetAccess::read : TargetAccess::update));
  expect_no_end([&] { parse_command(run.command_text, run.job, run.settings, run.masks); });
  platform_clear_faults();
  const InProcessResult result = run_in_process([&] {
    run_job(run);
    close_target(run.target, run.scan, run.flushes);
    report_patches(run);
    return 0;
  });
  return {read_file(path), run.job.patches_made, result.status, result.out, result.err};
}

class RandomCase {
 public:
  explicit RandomCase(unsigned seed) : random_(seed) {}

  int below(int n) {
    return static_cast<int>(random_() % static_cast<unsigned>(n));
  }

  // A file over a small alphabet, so that hits, near misses and overlaps are frequent; now and
  // then long enough to cross many chunk edges of the workers, or many buffer edges; and now and
  // then of blocks of the size the file system keeps holes in, some of them zeros, which are
  // written as holes, beside others that hold the alphabet's bytes up to or from their edges.
  Bytes file(const Bytes& alphabet) {
    if (below(10) == 0) return sparse_file(alphabet);
    const int size = below(8) == 0 ? below(20000) : below(4) == 0 ? below(1000) : below(64);
    Bytes bytes(static_cast<size_t>(size), '\0');
    for (char& c : bytes) c = alphabet[below(static_cast<int>(alphabet.size()))];
    return bytes;
  }

  Bytes sparse_file(const Bytes& alphabet) {
    Bytes bytes(kHoleBlock * static_cast<size_t>(2 + below(4)), '\0');
    for (size_t block = 0; block < bytes.size(); block += kHoleBlock) {
      if (below(2) == 0) continue;
      const size_t from = below(2) == 0 ? 0 : static_cast<size_t>(below(kHoleBlock));
      const size_t to =
          below(2) == 0 ? kHoleBlock : from + static_cast<size_t>(below(kHoleBlock - from));
      for (size_t at = block + from; at < block + to; ++at) {
        bytes[at] = alphabet[below(static_cast<int>(alphabet.size()))];
      }
    }
    return bytes;
  }

  Command command(const Bytes& alphabet, const Bytes& file) {
    Command c = {0, 0, below(3) == 0, "", "", below(4) == 0, -1, false, false, "", "", ""};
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
    if (length > 0 && below(5) == 0) anchor(&c, file);
    c.wildcards = flags(&c.search);
    c.kept = flags(&c.replacement);
    const std::string search = search_text(&c);
    if (below(3) == 0) guard(&c, file);
    c.text = conditions(c) + "?" + search + "?" + new_text(c) + "?";
    return c;
  }

  // The command as if run again on the file that a run of it without its guard left, as a script
  // that runs twice does: its guard counted on that file.
  Bytes run_again(Command* c, const Bytes& file) {
    ModelJob once = model_job(*c);
    once.expected_hits = -1;
    once.listing = false;
    const Bytes patched = reference_run(file, once).file;
    if (c->expected_hits >= 0 || below(2) == 0) guard(c, patched);
    c->text = conditions(*c) + c->text.substr(c->text.find('?'));
    return patched;
  }

 private:
  // Some commands expect as many hits as the file holds, one more or one fewer, or a few; some of
  // those have k, half of which expect as many as the places where the applied form stands.
  void guard(Command* c, const Bytes& file) {
    c->done_check = false;
    const long hits = reference_hit_count(file, model_job(*c), 65535);
    c->expected_hits =
        static_cast<int>(below(3) == 0 ? below(3) : std::max(0L, hits + below(3) - 1));
    c->done_check = !c->search.empty() && below(3) == 0;
    if (c->done_check && below(2) == 0) {
      c->expected_hits = static_cast<int>(applied_places(file, model_job(*c), 100).size());
    }
  }

  static std::string hex(const Bytes& bytes) {
    std::string text;
    char escape[8];
    for (char c : bytes) {
      snprintf(escape, sizeof escape, "\\x%02x", static_cast<uint8_t>(c));
      text += escape;
    }
    return text;
  }

  // Makes the command anchored at a place inside the file, now and then just outside it, and
  // often looks for the bytes the file holds there, so that many such commands hit.
  void anchor(Command* c, const Bytes& file) {
    c->anchored = true;
    c->written_offset = below(static_cast<int>(file.size()) + 4) - 2;
    if (below(2) == 0 && c->written_offset >= 0) {
      const Bytes there = file.substr(std::min(file.size(), static_cast<size_t>(c->written_offset)),
                                      c->search.size());
      if (!there.empty()) c->search = there;
    }
  }

  static std::string conditions(const Command& c) {
    char text[64];
    int used = snprintf(text, sizeof text, "%+lld", static_cast<long long>(c.written_offset));
    if (c.max_patches != 0) used += snprintf(text + used, sizeof text - used, "*%d", c.max_patches);
    used += snprintf(text + used, sizeof text - used, "%s%s%s", c.nocase ? "si" : "s",
                     c.listing ? "l" : "", c.anchored ? "a" : "");
    if (c.expected_hits >= 0) {
      used += snprintf(text + used, sizeof text - used, "=%d", c.expected_hits);
    }
    if (c.done_check) snprintf(text + used, sizeof text - used, "k");
    return text;
  }

  // The open or kept bits of each place of a text: none in half of the texts, else at random
  // places, at every place now and then; mostly whole bytes, often one half, now and then other
  // bits. The text's bytes are 0 at those bits, as the parser leaves them.
  Bytes flags(Bytes* text) {
    Bytes open(text->size(), '\0');
    const int density = below(8);
    if (density < 4) return open;
    for (size_t i = 0; i < open.size(); ++i) {
      if (density != 7 && below(density - 2) != 0) continue;
      const int kind = below(8);
      open[i] = static_cast<char>(kind == 0   ? 0xF0
                                  : kind == 1 ? 0x0F
                                  : kind == 2 ? below(255) + 1
                                              : 0xFF);
      (*text)[i] = static_cast<char>((*text)[i] & ~open[i]);
    }
    return open;
  }

  // A place that leaves bits open, as one token of a signature: "??", ".." or a lone "?" for a
  // whole byte, a digit beside "?" for a half, hh&mm for other bits.
  std::string signature_token(uint8_t byte, uint8_t open) {
    char token[8];
    if (open == 0xFF) return below(3) == 0 ? "?" : below(2) == 0 ? "??" : "..";
    if (open == 0xF0)
      snprintf(token, sizeof token, "?%X", byte & 0x0F);
    else if (open == 0x0F)
      snprintf(token, sizeof token, "%x?", byte >> 4);
    else if (open != 0)
      snprintf(token, sizeof token, "%02x&%02X", byte, 0xFF & ~open);
    else
      snprintf(token, sizeof token, "%02X", byte);
    return token;
  }

  // From place from on, the rest of a text as a signature \p{...}: its tokens apart or, but for
  // a lone "?", together; or when it opens only whole bytes, now and then as code and mask.
  std::string signature_tail(const Bytes& bytes, const Bytes& open, size_t from) {
    bool whole = true;
    for (size_t i = from; i < bytes.size(); ++i)
      whole = whole && (open[i] == 0 || open[i] == '\xff');
    const bool code_and_mask = whole && below(3) == 0;
    std::string text = below(2) == 0 ? "\\p{" : "\\P{ ";
    std::string mask = "/";
    for (size_t i = from; i < bytes.size(); ++i) {
      const uint8_t place = static_cast<uint8_t>(open[i]);
      const std::string token =
          signature_token(static_cast<uint8_t>(bytes[i]), code_and_mask ? 0 : place);
      text += token == "?" || below(2) == 0 ? " " + token + " " : token;
      mask += place != 0 ? "?" : "x";
    }
    return text + (code_and_mask ? mask : "") + "}";
  }

  // From a random place on, the rest of a text is written after \h as pairs of digits, or of
  // dots for a wildcard, or as a signature, which half bytes and bit masks need; letters written
  // so keep their case, as escapes do.
  std::string hex_tail(const Bytes& bytes, const Bytes& wild, size_t from) {
    bool whole = true;
    for (size_t i = from; i < bytes.size(); ++i)
      whole = whole && (wild[i] == 0 || wild[i] == '\xff');
    if (!whole || below(3) == 0) return signature_tail(bytes, wild, from);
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

  // One place that leaves bits open, before the tail: \. for a whole byte, else a signature of
  // one token.
  std::string open_place(uint8_t byte, uint8_t open) {
    return open == 0xFF && below(2) == 0 ? "\\." : "\\p{" + signature_token(byte, open) + "}";
  }

  // Letters are mostly written plainly, which a case-insensitive command upper-cases, and now and
  // then as an escape, which keeps them as they are; every other byte is an escape, a place with
  // open bits \. or a signature, or a pair of dots after \h.
  std::string search_text(Command* c) {
    std::string text;
    const size_t tail = hex_start(c->search.size());
    for (size_t i = 0; i < tail; ++i) {
      char& byte = c->search[i];
      const bool letter = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
      if (c->wildcards[i] != 0) {
        text += open_place(static_cast<uint8_t>(byte), static_cast<uint8_t>(c->wildcards[i]));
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
      text += c.kept[i] != 0 ? open_place(static_cast<uint8_t>(c.replacement[i]),
                                          static_cast<uint8_t>(c.kept[i]))
                             : hex(Bytes(1, c.replacement[i]));
    }
    if (tail < c.replacement.size()) text += hex_tail(c.replacement, c.kept, tail);
    return text;
  }

  std::mt19937 random_;
};

// Each instance runs its own seed's rounds, so that the instances can run side by side.
class RunJob : public RunTest, public testing::WithParamInterface<unsigned> {};

TEST_P(RunJob, AgreesWithTheOneByteAtATimeLoop) {
  // Letters of both cases, NULs and 0xFF for dense hits, and a wide alphabet whose hits lie far
  // apart, so that patches fall into separate ranges of the buffer.
  const Bytes alphabets[] = {"ab", "aAbB\x00"s, "\x00\xff"s + "zZ",
                             "abcdefghijklmnopqrstuvwxyzABCDEF"};
  RandomCase random(GetParam());
  // On tmpfs the flush that ends each of the thousand runs does not wait for a disk.
  TempDir dir("/dev/shm");
  const std::string path = dir.path() + "/target.bin";
  for (int round = 0; round < 1000; ++round) {
    const Bytes& alphabet = alphabets[round % 4];
    Bytes before = random.file(alphabet);
    Command command = random.command(alphabet, before);
    // One round in four runs on what the command itself left, where its patched form stands.
    if (round % 4 == 3) before = random.run_again(&command, before);
    SCOPED_TRACE("round " + std::to_string(round) + ", command " + command.text + ", file size " +
                 std::to_string(before.size()));
    const ModelOutcome expected = reference_run(before, model_job(command));
    // The main thread alone, then with workers, which search files from 128 bytes on: the same
    // bytes, writes, output and status.
    for (int threads : {1, 4}) {
      SCOPED_TRACE("threads " + std::to_string(threads));
      write_sparse(path, before);
      const Outcome got = engine_run(run, path, command, threads);
      ASSERT_TRUE(got.file == expected.file);
      expect_writes_are_patches(expected.made);
      if (expected.hits_found >= 0) {
        ASSERT_EQ(got.status, 249);
        ASSERT_EQ(got.err, "TAVLEK error: expected " + std::to_string(command.expected_hits) +
                               " hits in " + path + ", found " +
                               std::to_string(expected.hits_found) + expected.failure + ".\n");
        ASSERT_EQ(got.out, "");
        continue;
      }
      ASSERT_EQ(got.status, 0) << got.err;
      ASSERT_EQ(got.patches, expected.patches);
      ASSERT_EQ(got.out, with_path(expected.list, path) +
                             (command.listing ? listed : report)(expected.patches, path) +
                             with_path(expected.note, path));
    }
  }
}

// Linux runs four seeds. Under Wine a seed takes minutes instead of seconds, and the logic the
// seeds check is the same on both platforms, so Windows runs one, which takes every kind of round
// through its own file calls and threads.
#ifdef _WIN32
INSTANTIATE_TEST_SUITE_P(Seeds, RunJob, testing::Values(11u));
#else
INSTANTIATE_TEST_SUITE_P(Seeds, RunJob, testing::Values(11u, 12u, 13u, 14u));
#endif

// A new text that writes some bits of a byte and keeps the others, run over a file of every byte
// value: each bit it writes holds the new text's bit, each other bit the file's own.
TEST(NibbleWrites, EachBitIsWrittenOrKeptAsTheNewTextSays) {
  struct BitCase {
    const char* new_text;  // one byte, in a signature
    int value;             // the bits it writes
    int written;           // which bits those are
  };
  const BitCase cases[] = {
      {"\\p{A?}", 0xA0, 0xF0},    {"\\p{?5}", 0x05, 0x0F},    {"\\p{5a&3c}", 0x18, 0x3C},
      {"\\p{c3&81}", 0x81, 0x81}, {"\\p{ff&01}", 0x01, 0x01}, {"\\p{7e}", 0x7E, 0xFF},
      {"\\p{5a/x}", 0x5A, 0xFF},  {"\\p{5a/?}", 0, 0},
  };
  std::string every(256, '\0');
  for (int i = 0; i < 256; ++i) every[i] = static_cast<char>(i);
  TempDir dir;
  for (const BitCase& c : cases) {
    SCOPED_TRACE(c.new_text);
    const std::string path = dir.write("every.bin", every);
    const ToolResult result = run_tool({path, std::string("s?\\p{??}?") + c.new_text + "?"});
    EXPECT_EQ(result.err, "");
    const std::string after = read_file(path);
    ASSERT_EQ(after.size(), 256u);
    for (int i = 0; i < 256; ++i) {
      for (int bit = 0; bit < 8; ++bit) {
        const int one = 1 << bit;
        const int source = (c.written & one) != 0 ? c.value : i;
        ASSERT_EQ(static_cast<uint8_t>(after[i]) & one, source & one)
            << "bit " << bit << " of the byte that was " << i;
      }
    }
  }
}

}  // namespace
