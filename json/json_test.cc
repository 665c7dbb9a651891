// The JSON lines, read back by a real parser, jq: the writer's lines carry every byte string as it
// was, and the --json listing of random commands gives the positions and bytes of the text one.
#include "json/json.h"

#include <unistd.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "test/support.h"

namespace {

using Bytes = std::string;
using namespace std::string_literals;

const char kJq[] = "/usr/bin/jq";

// Runs jq with the filter on the lines, each output line of it raw; the test is skipped without
// jq, which .ci/run installs.
std::vector<std::string> jq_lines(const std::string& filter, const std::string& lines) {
  if (access(kJq, X_OK) != 0) return {};
  const ToolResult result = run_tool({"-r", filter}, lines, kJq);
  EXPECT_EQ(result.status, 0) << result.err;
  std::vector<std::string> out;
  std::istringstream in(result.out);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Decodes base64, written here apart from the writer's encoder.
Bytes from_base64(const std::string& text) {
  const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  Bytes bytes;
  int bits = 0, held = 0;
  for (char c : text) {
    if (c == '=') break;
    held = held << 6 | static_cast<int>(digits.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>(held >> bits & 0xFF);
    }
  }
  return bytes;
}

// A jq expression that gives the bytes a {"text"} or {"bytes"} member carries, in base64, after
// a T or a B for which of the two it is.
std::string carried(const std::string& member) {
  return "(" + member +
         " | if has(\"text\") then \"T\" + (.text | @base64) else \"B\" + .bytes end)";
}

struct Utf8Case {
  Bytes bytes;
  bool valid;
};

TEST(Utf8, OnlyShortestFormsOfCodePointsAreValid) {
  const Utf8Case cases[] = {
      {"", true},
      {"plain \"ASCII\" \\ with\ta\ncontrol and a NUL \0"s, true},
      {"\xc3\xa9", true},               // é
      {"\xe2\x80\xae", true},           // U+202E, valid though it reorders what follows
      {"\xf0\x9f\x98\x80", true},       // U+1F600, past the basic plane
      {"\xf4\x8f\xbf\xbf", true},       // U+10FFFF, the last code point
      {"\xc0\x80", false},              // an overlong NUL
      {"\xc1\xbf", false},              // an overlong DEL
      {"\xe0\x80\x80", false},          // overlong in three bytes
      {"\xf0\x80\x80\x80", false},      // and in four
      {"\xed\xa0\x80", false},          // a surrogate
      {"\xf4\x90\x80\x80", false},      // past U+10FFFF
      {"\xf8\x88\x80\x80\x80", false},  // five bytes
      {"\x80", false},                  // a continuation alone
      {"a\xe2\x82", false},             // cut short
      {"\xe2\x28\xa1", false},          // not continued
      {"\xff", false},
  };
  for (const Utf8Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(is_valid_utf8(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()),
              c.valid);
  }
}

// A random byte string: plain ASCII with the characters JSON escapes, controls, UTF-8 of code
// points from all planes, or any bytes at all.
Bytes random_bytes(std::mt19937& random) {
  Bytes bytes;
  const int kind = static_cast<int>(random() % 4);
  for (int n = static_cast<int>(random() % 40); n > 0; --n) {
    if (kind == 0) {
      bytes += "ab\"\\/ \x7f"[random() % 7];
    } else if (kind == 1) {
      bytes += static_cast<char>(random() % 0x20);
    } else if (kind == 2) {
      uint32_t point = static_cast<uint32_t>(random() % 0x110000);
      if (point >= 0xD800 && point < 0xE000) point = 0xFFFD;
      if (point < 0x80) {
        bytes += static_cast<char>(point);
      } else if (point < 0x800) {
        bytes += static_cast<char>(0xC0 | point >> 6);
        bytes += static_cast<char>(0x80 | (point & 0x3F));
      } else if (point < 0x10000) {
        bytes += static_cast<char>(0xE0 | point >> 12);
        bytes += static_cast<char>(0x80 | (point >> 6 & 0x3F));
        bytes += static_cast<char>(0x80 | (point & 0x3F));
      } else {
        bytes += static_cast<char>(0xF0 | point >> 18);
        bytes += static_cast<char>(0x80 | (point >> 12 & 0x3F));
        bytes += static_cast<char>(0x80 | (point >> 6 & 0x3F));
        bytes += static_cast<char>(0x80 | (point & 0x3F));
      }
    } else {
      bytes += static_cast<char>(random());
    }
  }
  return bytes;
}

// Lines of every kind of member, with random byte strings: jq reads each, as one ASCII line, and
// gives back the very bytes, as text when they are valid UTF-8 and as base64 otherwise, and the
// numbers and the flag.
TEST(JsonLine, JqReadsBackEveryByteString) {
  std::mt19937 random(3104);
  std::vector<Bytes> strings;
  std::string lines;
  for (int i = 0; i < 400; ++i) {
    strings.push_back(random_bytes(random));
    const Bytes& bytes = strings.back();
    JsonLine line;
    json_start(line);
    json_string(line, "type", "test");
    json_open_object(line, "data");
    json_number(line, "n", -static_cast<int64_t>(i) * 1000000007LL);
    json_bytes(line, "v", reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    json_bool(line, "b", i % 2 == 0);
    const int64_t numbers[] = {i, 0, INT64_MAX / 1024};
    json_numbers(line, "a", numbers, static_cast<size_t>(i % 4));
    json_close_object(line);
    json_end(line);
    ASSERT_FALSE(line.overflow);
    const std::string text(line.text, line.length);
    ASSERT_EQ(text.find('\n'), text.size() - 1);
    for (char c : text) ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << text;
    lines += text;
  }
  const std::vector<std::string> read = jq_lines(
      "[.type, " + carried(".data.v") +
          ", (.data.n | tostring), (.data.b | tostring), (.data.a | map(tostring) | join(\",\"))]"
          " | join(\" \")",
      lines);
  if (access(kJq, X_OK) != 0) GTEST_SKIP() << "no jq";
  ASSERT_EQ(read.size(), strings.size());
  for (size_t i = 0; i < strings.size(); ++i) {
    SCOPED_TRACE(testing::PrintToString(strings[i]));
    std::istringstream fields(read[i]);
    std::string type, value, number, flag, array;
    fields >> type >> value >> number >> flag;
    std::getline(fields >> std::ws, array);
    EXPECT_EQ(type, "test");
    const bool valid =
        is_valid_utf8(reinterpret_cast<const uint8_t*>(strings[i].data()), strings[i].size());
    EXPECT_EQ(value[0], valid ? 'T' : 'B');
    EXPECT_EQ(from_base64(value.substr(1)), strings[i]);
    EXPECT_EQ(number, std::to_string(-static_cast<int64_t>(i) * 1000000007LL));
    EXPECT_EQ(flag, i % 2 == 0 ? "true" : "false");
    const std::string arrays[] = {"", std::to_string(i), std::to_string(i) + ",0",
                                  std::to_string(i) + ",0," + std::to_string(INT64_MAX / 1024)};
    EXPECT_EQ(array, arrays[i % 4]);
  }
}

TEST(JsonLine, AFullLineSaysSoAndStaysInItsBuffer) {
  const Bytes big(kJsonLineSize, '\x01');  // each byte takes six characters
  JsonLine line;
  json_start(line);
  json_bytes(line, "v", reinterpret_cast<const uint8_t*>(big.data()), big.size());
  json_end(line);
  EXPECT_TRUE(line.overflow);
  EXPECT_LT(line.length, kJsonLineSize);
}

// One random listing, and its command.
struct RandomListing {
  Bytes file;
  std::string command;
};

RandomListing random_listing(std::mt19937& random) {
  auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const char alphabet[] = {'a', 'b', '\0', '\xff', '\xc3', '\xa9', '"'};
  RandomListing r;
  for (int n = below(200); n > 0; --n) r.file += alphabet[below(7)];
  char escape[8];
  std::string search, replacement;
  for (int n = 1 + below(3); n > 0; --n) {
    snprintf(escape, sizeof escape, "\\x%02x", static_cast<uint8_t>(alphabet[below(7)]));
    search += below(5) == 0 ? "\\." : escape;
  }
  for (int n = below(5); n > 0; --n) {
    snprintf(escape, sizeof escape, "\\x%02x", static_cast<uint8_t>(alphabet[below(7)]));
    const int kind = below(8);
    replacement += kind == 0 ? "\\." : kind == 1 ? "\\p{c?}" : kind == 2 ? "\\p{a9&f0}" : escape;
  }
  // A limit, as a patch that makes its search text again past it would grow the file until the
  // countdown ends the run.
  char conditions[32];
  snprintf(conditions, sizeof conditions, "l*%d%+d?", 1 + below(60), below(9) - 3);
  r.command = conditions;
  r.command.append(search).append("?").append(replacement).append("?");
  return r;
}

// A hit as the text listing gives it: the positions, or the place of a skipped patch, the old
// bytes (-1 for a place past the end) and the new ones as written.
struct ListedHit {
  long hit = -1;
  long patch = -1;
  std::string skipped;
  std::vector<int> old;
  std::vector<std::string> new_bytes;
};

std::vector<ListedHit> text_hits(const std::string& out) {
  std::vector<ListedHit> hits;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find(": hit at 0x");
    if (at == std::string::npos) continue;
    ListedHit hit;
    std::istringstream rest(line.substr(at + 11));
    std::string word;
    rest >> std::hex >> hit.hit;
    rest.ignore(2);  // the comma and the blank
    rest >> word;    // "patch"
    std::getline(rest >> std::ws, word, ':');
    if (word.rfind("at 0x", 0) != 0) {
      hit.skipped = word;
      hits.push_back(hit);
      continue;
    }
    hit.patch = std::stol(word.substr(5), nullptr, 16);
    for (bool after = false; rest >> word;) {
      if (word == "->") {
        after = true;
      } else if (after) {
        hit.new_bytes.push_back(word);
      } else {
        hit.old.push_back(word == "--" ? -1 : std::stoi(word, nullptr, 16));
      }
    }
    hits.push_back(hit);
  }
  return hits;
}

// The byte a place of the new text, as a listing writes it, leaves over an old byte (or 0 past
// the end), and its kept bits.
int left_byte(const std::string& written, int old, int* kept) {
  const int under = old < 0 ? 0 : old;
  int value = 0;
  if (written == "..") {
    *kept = 0xFF;
  } else if (written[1] == '?') {
    *kept = 0x0F;
    value = std::stoi(written.substr(0, 1), nullptr, 16) << 4;
  } else if (written[0] == '?') {
    *kept = 0xF0;
    value = std::stoi(written.substr(1, 1), nullptr, 16);
  } else if (written.size() == 5) {
    *kept = 0xFF & ~std::stoi(written.substr(3), nullptr, 16);
    value = std::stoi(written.substr(0, 2), nullptr, 16);
  } else {
    *kept = 0;
    value = std::stoi(written, nullptr, 16);
  }
  return (value & ~*kept) | (under & *kept);
}

// The --json listing of random commands, read by jq, holds the hits, positions and bytes of the
// text listing, and its summary the count of the report line.
TEST(JsonListing, RandomListingsReadBackAsTheTextListing) {
  if (access(kJq, X_OK) != 0) GTEST_SKIP() << "no jq";
  std::mt19937 random(3105);
  TempDir dir;
  const std::string path = dir.path() + "/t\xc3\xa9.bin";
  const std::string filter =
      "if .type == \"hit\" then .data | [\"hit\", (.hit | tostring), "
      "(if has(\"skipped\") then \"skipped\", .skipped else (.patch | tostring), " +
      carried(".old") + ", " + carried(".new") +
      ", ((.kept // []) | map(tostring) | join(\",\")) end)] | join(\" \") "
      "else .data | [\"summary\", (.patches | tostring), (.listed | tostring), " +
      carried(".target") + "] | join(\" \") end";
  // The runs first, then one jq over all their lines, which it reads in order.
  struct Round {
    std::string command;
    std::vector<ListedHit> hits;
    int status;
  };
  std::vector<Round> rounds;
  std::string all_json;
  for (int round = 0; round < 150; ++round) {
    const RandomListing r = random_listing(random);
    SCOPED_TRACE(r.command + " on " + testing::PrintToString(r.file));
    write_file(path, r.file);
    const ToolResult text = run_tool({path, r.command});
    const ToolResult json = run_tool({"--json", path, r.command});
    EXPECT_EQ(json.status, text.status);
    EXPECT_EQ(json.err, text.err);
    rounds.push_back({r.command, text_hits(text.out), text.status});
    all_json += json.out;
  }
  const std::vector<std::string> lines = jq_lines(filter, all_json);
  size_t next = 0;
  for (const Round& round : rounds) {
    SCOPED_TRACE(round.command);
    const std::vector<ListedHit>& hits = round.hits;
    ASSERT_LE(next + hits.size() + 1, lines.size());
    for (size_t i = 0; i < hits.size(); ++i) {
      SCOPED_TRACE(lines[next]);
      std::istringstream fields(lines[next++]);
      std::string kind, hit, patch;
      fields >> kind >> hit >> patch;
      EXPECT_EQ(kind, "hit");
      EXPECT_EQ(std::stol(hit), hits[i].hit);
      if (!hits[i].skipped.empty()) {
        std::string where;
        std::getline(fields >> std::ws, where);
        EXPECT_EQ(patch, "skipped");
        EXPECT_EQ(where, hits[i].skipped);
        continue;
      }
      EXPECT_EQ(std::stol(patch), hits[i].patch);
      std::string old, after, kept;
      fields >> old >> after >> kept;
      const Bytes old_bytes = from_base64(old.substr(1));
      const Bytes new_bytes = from_base64(after.substr(1));
      Bytes listed_old;
      std::string listed_kept;
      for (int byte : hits[i].old) {
        if (byte >= 0) listed_old += static_cast<char>(byte);
      }
      ASSERT_EQ(old_bytes, listed_old);
      ASSERT_EQ(new_bytes.size(), hits[i].new_bytes.size());
      bool keeps = false;
      for (size_t k = 0; k < new_bytes.size(); ++k) {
        int bits = 0;
        EXPECT_EQ(static_cast<uint8_t>(new_bytes[k]),
                  left_byte(hits[i].new_bytes[k], hits[i].old[k], &bits))
            << "place " << k;
        if (k > 0) listed_kept += ',';
        listed_kept += std::to_string(bits);
        keeps = keeps || bits != 0;
      }
      EXPECT_EQ(kept, keeps ? listed_kept : "");
    }
    std::istringstream summary(lines[next++]);
    std::string kind, patches, listed, target;
    summary >> kind >> patches >> listed >> target;
    EXPECT_EQ(kind, "summary");
    EXPECT_EQ(std::stol(patches), round.status);
    EXPECT_EQ(listed, "true");
    // The name is valid UTF-8, so it comes as text.
    EXPECT_EQ(target[0], 'T');
    EXPECT_EQ(from_base64(target.substr(1)), path);
  }
  EXPECT_EQ(next, lines.size());
}

// The JSON lines of whole runs; $F is the target's name, which is plain ASCII in these rows.
std::string summary(long patches, bool listed, bool done = false, const std::string& form = "") {
  return "{\"type\":\"summary\",\"data\":{\"target\":{\"text\":\"$F\"},\"patches\":" +
         std::to_string(patches) + ",\"listed\":" + (listed ? "true" : "false") +
         ",\"done\":" + (done ? "true" : "false") + ",\"patched_form\":[" + form + "]}}\n";
}

std::string hit_line(const std::string& fields) {
  return "{\"type\":\"hit\",\"data\":{\"target\":{\"text\":\"$F\"}," + fields + "}}\n";
}

const ToolRow kJsonRows[] = {
    {.name = "a silent run: each patch, then the summary",
     .before = "xaxa",
     .args = {"--json", "$F", "s?a?b?"},
     .after = "xbxb",
     .out = hit_line("\"hit\":1,\"patch\":1,\"old\":{\"text\":\"a\"},\"new\":{\"text\":\"b\"}") +
            hit_line("\"hit\":3,\"patch\":3,\"old\":{\"text\":\"a\"},\"new\":{\"text\":\"b\"}") +
            summary(2, false),
     .status = 2},
    {.name = "bytes that are no UTF-8 in base64, a kept half, a skipped patch",
     .before = "a\xe9\xff"s,
     .args = {"--json", "$F", "s-1?\\p{e9}?\\x00\\p{4?}?"},
     .after = "\x00\x49\xff"s,
     .out =
         hit_line(
             "\"hit\":1,\"patch\":0,\"old\":{\"bytes\":\"Yek=\"},\"new\":{\"text\":\"\\u0000I\"},"
             "\"kept\":[0,15]") +
         summary(1, false),
     .status = 1},
    {.name = "a listing's skipped patch",
     .before = "ab",
     .args = {"--json", "$F", "l-2?b?c?"},
     .after = "ab",
     .out = hit_line("\"hit\":1,\"skipped\":\"before the start of the file\"") + summary(0, true),
     .untouched = true},
    {.name = "a dry run, the options in either order",
     .before = "ab",
     .args = {"--dry-run", "--json", "$F", "?b?c?"},
     .after = "ab",
     .out = hit_line("\"hit\":1,\"patch\":1,\"old\":{\"text\":\"b\"},\"new\":{\"text\":\"c\"}") +
            summary(1, true),
     .status = 1,
     .untouched = true},
    {.name = "and the other order",
     .before = "ab",
     .args = {"--json", "--dry-run", "$F", "?b?c?"},
     .after = "ab",
     .out = hit_line("\"hit\":1,\"patch\":1,\"old\":{\"text\":\"b\"},\"new\":{\"text\":\"c\"}") +
            summary(1, true),
     .status = 1,
     .untouched = true},
    {.name = "a command done by k: the summary says so and where",
     .before = "xbxb",
     .args = {"--json", "$F", "k=2s?a?b?"},
     .after = "xbxb",
     .out = summary(0, false, true, "1,3"),
     .untouched = true},
    {.name = "a search that finds nothing, where its patched form stands",
     .before = "xbxb",
     .args = {"--json", "$F", "s?a?b?"},
     .after = "xbxb",
     .out = summary(0, false, false, "1,3"),
     .untouched = true},
    {.name = "errors stay on standard error",
     .before = "xaxa",
     .args = {"--json", "$F", "=1s?a?b?"},
     .after = "xaxa",
     .err = "TAVLEK error: expected 1 hits in $F, found 2 (at 0x1, 0x3).\n",
     .status = 249,
     .untouched = true},
    {.name = "a command that asks is refused before anything is written",
     .before = "xaxa",
     .args = {"--json", "$F", "?a?b?"},
     .after = "xaxa",
     .err = "TAVLEK error: a command that asks at each hit cannot run with --json: give it s, or l "
            "to list.\n",
     .status = 251,
     .untouched = true},
    {.name = "in a command file too, with its line",
     .before = "xaxa",
     .args = {"--json", "@$F.list"},
     .after = "xaxa",
     .err = "TAVLEK error: a command that asks at each hit cannot run with --json: give it s, or l "
            "to list ($F.list line 2).\n",
     .status = 251,
     .list = "$F s?q?r?\n$F ?a?b?\n",
     .untouched = true},
    {.name = "a command file: each entry's lines",
     .before = "xaxa",
     .args = {"--json", "@$F.list"},
     .after = "xcxc",
     .out = hit_line("\"hit\":1,\"patch\":1,\"old\":{\"text\":\"a\"},\"new\":{\"text\":\"b\"}") +
            hit_line("\"hit\":3,\"patch\":3,\"old\":{\"text\":\"a\"},\"new\":{\"text\":\"b\"}") +
            summary(2, false) +
            hit_line("\"hit\":1,\"patch\":1,\"old\":{\"text\":\"b\"},\"new\":{\"text\":\"c\"}") +
            hit_line("\"hit\":3,\"patch\":3,\"old\":{\"text\":\"b\"},\"new\":{\"text\":\"c\"}") +
            summary(2, false),
     .status = 4,
     .list = "$F s?a?b?\n$F =2s?b?c?\n"},
    {.name = "--json does not go with --apply",
     .before = "ab",
     .args = {"--json", "--apply", "$F.list", "$F"},
     .after = "ab",
     .err = "TAVLEK error: --json does not go with --apply.\n",
     .status = 254,
     .list = "PATCH",
     .untouched = true},
    {.name = "nor with --diff",
     .before = "ab",
     .args = {"--json", "--diff", "$F", "$F"},
     .after = "ab",
     .err = "TAVLEK error: --json does not go with --diff.\n",
     .status = 254,
     .untouched = true},
    {.name = "--json after the target is a command text",
     .before = "ab",
     .args = {"$F", "--json"},
     .after = "ab",
     .err =
         "TAVLEK error: unable to scan conditions field: - at column 1 is followed by no number.\n",
     .status = 251,
     .untouched = true},
};

TEST(JsonRun, Rows) {
  for (const ToolRow& row : kJsonRows) expect_run(row);
}

// Names are carried as they are: a BEL byte and the two characters \a differ, and a name that is
// no UTF-8 comes in base64.
TEST(JsonRun, NamesThatPrintAlikeStayApart) {
  TempDir dir;
  const std::string bell = dir.write("n\am", "a");
  const std::string escape = dir.write("n\\am", "a");
  const std::string latin = dir.write("n\xe9m", "a");
  const std::string text_bell = run_tool({bell, "l?a?b?"}).out;
  EXPECT_EQ(text_bell, run_tool({escape, "l?a?b?"}).out) << "the text listing shows both alike";
  const std::string folder = dir.path();
  for (const auto& [path, target] : {std::pair{bell, "{\"text\":\"" + folder + "/n\\u0007m\"}"},
                                     std::pair{escape, "{\"text\":\"" + folder + "/n\\\\am\"}"}}) {
    const std::string out = run_tool({"--json", path, "l?a?b?"}).out;
    EXPECT_NE(out.find("\"target\":" + target), std::string::npos) << out;
  }
  const std::string out = run_tool({"--json", latin, "l?a?b?"}).out;
  std::string base64_name;
  {
    JsonLine line;
    json_start(line);
    json_bytes(line, "t", reinterpret_cast<const uint8_t*>(latin.data()), latin.size());
    base64_name = std::string(line.text + 5, line.length - 5);  // after {"t":
  }
  EXPECT_EQ(base64_name.rfind("{\"bytes\":\"", 0), 0u);
  EXPECT_EQ(from_base64(base64_name.substr(10, base64_name.size() - 12)), latin);
  EXPECT_NE(out.find("\"target\":" + base64_name), std::string::npos) << out;
}

}  // namespace
