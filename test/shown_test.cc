// Names and command texts that hold escape sequences, line breaks, an 8-bit CSI and UTF-8, in
// every message and report line that shows them, in a UTF-8 locale and in the "C" locale.
#include <string>
#include <vector>

#include "test/support.h"

namespace {

using namespace std::string_literals;

// A name that would retitle the terminal, ring it, break the line and start an 8-bit CSI, as a
// byte and as UTF-8, before a letter that UTF-8 shows; and one without the line break, as a
// command file's target word cannot hold one.
const std::string kName = "t\x1b]0;owned\a\n\x9b\xc2\x9b\xc3\xa9.bin";
const std::string kWord = "t\x1b]0;owned\a\x9b\xc2\x9b\xc3\xa9.bin";
const std::string kShownNameUtf8 = "t\\x1b]0;owned\\a\\n\\x9b\\xc2\\x9b\xc3\xa9.bin";
const std::string kShownNameAscii = "t\\x1b]0;owned\\a\\n\\x9b\\xc2\\x9b\\xc3\\xa9.bin";
const std::string kShownWordUtf8 = "t\\x1b]0;owned\\a\\x9b\\xc2\\x9b\xc3\xa9.bin";
const std::string kShownWordAscii = "t\\x1b]0;owned\\a\\x9b\\xc2\\x9b\\xc3\\xa9.bin";
// A piece of a command text that would clear the screen, behind what starts each failing escape.
const std::string kText = "\x1b[2J\n\x9b\xc2\x9b\xc3\xa9";
const std::string kShownTextUtf8 = "\\x1b[2J\\n\\x9b\\xc2\\x9b\xc3\xa9";
const std::string kShownTextAscii = "\\x1b[2J\\n\\x9b\\xc2\\x9b\\xc3\\xa9";

struct ShownRow {
  const char* name;
  std::string file;               // the target's name in the folder, created unless missing
  bool missing;                   // the target does not exist
  std::string content;            // the target's content
  std::vector<std::string> args;  // $F for the target's path, $L for the command file's
  std::string list;               // the command file, $F for the target's path
  std::string out;                // $N for the target's path as shown, $T for the text as shown
  std::string err;
  int status;
  long limit = 0;  // a file-size limit in bytes, beyond which every write fails; 0 for none
};

const ShownRow kRows[] = {
    {"the report line",
     kName,
     false,
     "a",
     {"$F", "s?a?x?"},
     "",
     "\n1 Patche(s) made to $N by TAVLEK.\n",
     "",
     1},
    {"a target that cannot be opened",
     kName,
     true,
     "",
     {"$F", "s?a?x?"},
     "",
     "",
     "TAVLEK error: cannot open file $N: No such file or directory.\n",
     253},
    {"a command file that cannot be opened",
     kName,
     true,
     "",
     {"@$F"},
     "",
     "",
     "TAVLEK error: cannot open file $N: No such file or directory.\n",
     252},
    {"a command file's target that cannot be opened",
     kWord,
     true,
     "",
     {"@$L"},
     "$F s?a?x?\n",
     "",
     "TAVLEK error: cannot open file $N: No such file or directory.\n",
     0},
    {"a command file's report line",
     kWord,
     false,
     "aa",
     {"@$L"},
     "$F s?a?x?\n",
     "\n2 Patche(s) made to $N by TAVLEK.\n",
     "",
     2},
    {"a command file's entry too long",
     kWord,
     false,
     "a",
     {"@$L"},
     "$F s?" + std::string(1100, 'a') + "?b?\n",
     "",
     "TAVLEK error: command for $N in command file longer than 1023 characters ($L line 1).\n",
     251},
    {"a command file's own name at the line of its syntax error",
     kName,
     false,
     "\nx s?a?\\q?\n",
     {"@$F"},
     "",
     "",
     "TAVLEK error: Unknown escape sequence: \\q ($N line 2).\n",
     251},
    {"a failed write",
     kName,
     false,
     "a",
     {"$F", "+100s??Z?"},
     "",
     "",
     "TAVLEK error: cannot write file $N: File too large.\n",
     250,
     10},
    {"the patch countdown",
     kName,
     false,
     std::string(65536, 'a'),
     {"$F", "s?a?b?"},
     "",
     "\n65535 Patche(s) made to $N by TAVLEK.\n",
     "TAVLEK error: stopped after 65535 patches, the most one command makes; $N may hold more "
     "hits.\n",
     255},
    {"the hit countdown",
     kName,
     false,
     std::string(65536, 'a'),
     {"$F", "-1s?a?b?"},
     "",
     "\n65534 Patche(s) made to $N by TAVLEK.\n",
     "TAVLEK error: stopped after 65535 hits, the most one command visits; $N may hold more "
     "hits.\n",
     254},
    {"a listing's lines",
     kName,
     false,
     "aa",
     {"$F", "l-1?a?x?"},
     "",
     "$N: hit at 0x0, patch before the start of the file: skipped\n"
     "$N: hit at 0x1, patch at 0x0: 61 -> 78\n"
     "\n1 Patche(s) would be made to $N by TAVLEK.\n",
     "",
     1},
    {"a wrong number of hits",
     kName,
     false,
     "a",
     {"$F", "=2s?a?x?"},
     "",
     "",
     "TAVLEK error: expected 2 hits in $N, found 1 (at 0x0).\n",
     249},
    {"an unknown escape",
     "t",
     false,
     "a",
     {"$F", "s?a\\q" + kText + "?x?"},
     "",
     "",
     "TAVLEK error: Unknown escape sequence: \\q$T.\n",
     251},
    {"a \\x without digits",
     "t",
     false,
     "a",
     {"$F", "s?a?\\x" + kText + "?"},
     "",
     "",
     "TAVLEK error: Error in \\x escape sequence: \\x$T.\n",
     251},
    {"a \\w without digits",
     "t",
     false,
     "a",
     {"$F", "s?\\W" + kText + "?x?"},
     "",
     "",
     "TAVLEK error: Error in \\w escape sequence: \\W$T.\n",
     251},
    {"a bad pair after \\h",
     "t",
     false,
     "a",
     {"$F", "s?\\h41" + kText + "?x?"},
     "",
     "",
     "TAVLEK error: Error in \\h escape sequence: $T.\n",
     251},
    {"a raw BEL in the text is escaped, the end mark's are not",
     "t",
     false,
     "a",
     {"$F", "s?\\q\a" + kText + "?x?"},
     "",
     "",
     "TAVLEK error: Unknown escape sequence: \\q\\a$T.\n",
     251},
    {"a bad escape in a command file's entry",
     "t",
     false,
     "a",
     {"@$L"},
     "$F s?\\q\x1b\x9b?x?\n",
     "",
     "TAVLEK error: Unknown escape sequence: \\q\\x1b\\x9b ($L line 1).\n",
     251},
};

// The bytes of output that may act on a terminal: an ESC, an 8-bit control, or, outside UTF-8,
// any byte of 0x80 and above.
bool holds_control(const std::string& output, bool utf8) {
  for (char c : output) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte == 0x1b || (byte >= 0x80 && (!utf8 || byte < 0xa0))) return true;
  }
  return false;
}

TEST(ShownNames, EveryMessageEscapesWhatCouldActOnTheTerminal) {
  for (const ShownRow& row : kRows) {
    SCOPED_TRACE(row.name);
    for (bool utf8 : {true, false}) {
      SCOPED_TRACE(utf8 ? "C.UTF-8" : "C");
      ScopedEnvironment character_set("LC_ALL", utf8 ? "C.UTF-8" : "C");
      TempDir dir;
      const std::string path = dir.path() + "/" + row.file;
      if (!row.missing) write_file(path, row.content);
      const std::string list = dir.write("list", with_path(row.list, path));
      std::vector<std::string> args;
      for (const std::string& a : row.args) {
        args.push_back(replace_all(with_path(a, path), "$L", list));
      }
      // The shown path: the folder's part is plain, the file's part shown as each locale allows.
      std::string shown_file = row.file;
      for (const auto& [raw, in_utf8, in_ascii] :
           {std::tuple{kName, kShownNameUtf8, kShownNameAscii},
            std::tuple{kWord, kShownWordUtf8, kShownWordAscii}}) {
        shown_file = replace_all(shown_file, raw, utf8 ? in_utf8 : in_ascii);
      }
      const std::string shown_path = dir.path() + "/" + shown_file;
      auto shown = [&](const std::string& text) {
        return replace_all(replace_all(replace_all(text, "$N", shown_path), "$T",
                                       utf8 ? kShownTextUtf8 : kShownTextAscii),
                           "$L", list);
      };
      ToolResult result =
          row.limit == 0
              ? run_tool(args)
              : run_under("/usr/bin/prlimit", {"--fsize=" + std::to_string(row.limit)}, args);
      EXPECT_EQ(result.status, row.status);
      EXPECT_EQ(result.out, shown(row.out));
      EXPECT_EQ(result.err, shown(row.err));
      EXPECT_FALSE(holds_control(result.out, utf8));
      EXPECT_FALSE(holds_control(result.err, utf8));
    }
  }
}

// The name as typed, relative to the folder the program runs in, which holds no such file.
TEST(ShownNames, AnOptionLikeNameIsShownEscapedBeforeItsHint) {
  ToolResult result = run_tool({"-\x1b[31m\n", "s?a?x?"});
  EXPECT_EQ(result.status, 253);
  EXPECT_EQ(result.err,
            "TAVLEK error: cannot open file -\\x1b[31m\\n: No such file or directory.\ntry "
            "'tavlek --help'\n");
}

}  // namespace
