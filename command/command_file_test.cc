// Command files: the entry reader on in-memory files, and whole runs of the built program.
#include "command/command_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "command/command.h"
#include "command/identity.h"
#include "common/common.h"
#include "modes/context.h"
#include "platform/faults.h"
#include "target/overlay.h"
#include "test/reference_model.h"
#include "test/support.h"

namespace {

using namespace std::string_literals;

// The reader's two buffers, each followed by guard bytes that must stay as they were.
constexpr char kGuard = 0x5A;
constexpr size_t kGuardSize = 64;
struct Buffers {
  char name[kNameSize];
  char name_guard[kGuardSize];
  char command[kCommandTextSize];
  char command_guard[kGuardSize];
};

bool guards_kept(const Buffers& b) {
  for (size_t i = 0; i < kGuardSize; ++i) {
    if (b.name_guard[i] != kGuard || b.command_guard[i] != kGuard) return false;
  }
  return true;
}

// The length of the command text read into a buffer filled with guard bytes before: the text
// may hold NUL bytes, but nothing is written behind its terminator, the last NUL. -1 when the
// buffer holds no NUL at all.
int command_length(const Buffers& b) {
  int length = kCommandTextSize - 1;
  while (length >= 0 && b.command[length] != '\0') --length;
  return length;
}

struct Entry {
  std::string name;
  std::string command;
  bool operator==(const Entry&) const = default;
};

void PrintTo(const Entry& entry, std::ostream* os) {
  *os << "{" << testing::PrintToString(entry.name) << ", " << testing::PrintToString(entry.command)
      << "}";
}

// Everything that reading a whole command file gave.
struct Reading {
  std::vector<Entry> entries;
  bool finished;    // read_command returned -1, and did so again when called once more
  int code;         // the code that ended the program, 0 when it was not ended
  std::string err;  // standard error of the call that ended it
};

// Reads every entry of a command file held in memory, checking after each call that nothing
// was written beyond a buffer and that the reader does not go on forever: every entry takes at
// least one byte, so more calls than bytes mean that it does not move.
Reading read_all(const std::string& bytes) {
  std::string content = bytes;
  CommandCopy copy = {
      -1, static_cast<int64_t>(content.size()), reinterpret_cast<uint8_t*>(content.data()),
      0,  static_cast<int64_t>(content.size()), nullptr};
  auto buffers = std::make_unique<Buffers>();
  memset(buffers.get(), kGuard, sizeof(Buffers));
  Reading reading = {{}, false, 0, ""};
  CommandReader reader = {&copy, 0, nullptr, 1, nullptr};
  for (size_t calls = 0; calls <= content.size() + 1; ++calls) {
    memset(buffers->command, kGuard, kCommandTextSize);
    int result = 0;
    // The first entry is read as the run reads it, past a byte-order mark.
    Ending ending = observe_end([&] {
      result = calls == 0 ? read_first_command(reader, buffers->name, buffers->command)
                          : read_command(reader, buffers->name, buffers->command);
    });
    EXPECT_TRUE(guards_kept(*buffers));
    if (ending.ended) {
      reading.code = ending.code;
      reading.err = ending.err;
      break;
    }
    EXPECT_EQ(ending.err, "");
    if (result == -1) {
      reading.finished = read_command(reader, buffers->name, buffers->command) == -1;
      break;
    }
    EXPECT_EQ(result, 0);
    // Both texts end inside their buffers.
    EXPECT_NE(memchr(buffers->name, '\0', kNameSize), nullptr);
    const int length = command_length(*buffers);
    EXPECT_GE(length, 0);
    reading.entries.push_back(
        {buffers->name, std::string(buffers->command, static_cast<size_t>(std::max(length, 0)))});
  }
  EXPECT_TRUE(reading.finished || reading.code != 0) << "the reader did not come to an end";
  return reading;
}

const std::string kEndInside = "TAVLEK error: unexpected end of command file.\n";
const std::string kTooLong =
    "TAVLEK error: command for f in command file longer than 1023 characters.\n";

struct ReadCase {
  const char* name;
  std::string file;            // the command file's bytes
  std::vector<Entry> entries;  // the entries read, in order
  std::string err;             // the message that ends the program, or "" for a clean end
};

const ReadCase kReadCases[] = {
    {"an empty file", "", {}, ""},
    // A UTF-8 byte-order mark at the very start is passed over; anywhere else, and any part of
    // one, is a name's bytes.
    {"a byte-order mark",
     "\xef\xbb\xbf"
     "f ?a?b?\n",
     {{"f", "?a?b?"}},
     ""},
    {"a byte-order mark alone", "\xef\xbb\xbf", {}, ""},
    {"a byte-order mark before a comment and a CR LF",
     "\xef\xbb\xbf; note\r\nf ?a?b?\r\n",
     {{"f", "?a?b?"}},
     ""},
    {"a second byte-order mark is a name's",
     "\xef\xbb\xbf\xef\xbb\xbf"
     "f ?a?b?",
     {{"\xef\xbb\xbf"
       "f",
       "?a?b?"}},
     ""},
    {"a byte-order mark before a later entry is a name's",
     "f ?a?b?\n\xef\xbb\xbfg ?c?d?",
     {{"f", "?a?b?"}, {"\xef\xbb\xbfg", "?c?d?"}},
     ""},
    {"the start of a mark begins the name",
     "\xef\xbb"
     "f ?a?b?",
     {{"\xef\xbb"
       "f",
       "?a?b?"}},
     ""},
    {"a mark's first byte then a blank", "\xef ?a?b?", {{"\xef", "?a?b?"}}, ""},
    {"a mark's first byte then a CR LF", "\xef\r\n?a?b?", {{"\xef", "?a?b?"}}, ""},
    {"a mark's first byte alone", "\xef", {}, kEndInside},
    {"a mark's first two bytes then Ctrl-Z", "\xef\xbb\x1a", {}, kEndInside},
    {"comments and blank lines only",
     "; first\n\n   ; indented ? with ? marks\n\t\n;no newline",
     {},
     ""},
    {"an entry over five lines",
     "data.bin\n+2\n?ab\ncd?xy\n?\n",
     {{"data.bin", "+2?abcd?xy?"}},
     ""},
    {"comments after entries on their lines",
     "a s?x?y? ; note ? with a ? mark\nb ?p?q?;note\nc ?r?s?",
     {{"a", "s?x?y?"}, {"b", "?p?q?"}, {"c", "?r?s?"}},
     ""},
    {"a semicolon inside a name", "a;b ?x?y?", {{"a;b", "?x?y?"}}, ""},
    {"white space and newlines around the name", "\t  a   \n\n  ?x?y?", {{"a", "?x?y?"}}, ""},
    {"an escaped question mark stays in the text", "f.bin ?a\\?b?c?", {{"f.bin", "?a\\?b?c?"}}, ""},
    {"a backslash and a newline stay a pair", "f ?a\\\nb?c\\\n?", {{"f", "?a\\\nb?c\\\n?"}}, ""},
    {"a backslash in the conditions field is plain", "f s\\?a?b?", {{"f", "s\\?a?b?"}}, ""},
    {"question marks inside a signature's braces stay in the text",
     "f s?\\p{e8 ?? ? ?\n ?? 85 c0}?\\P{90 ?}?",
     {{"f", "s?\\p{e8 ?? ? ? ?? 85 c0}?\\P{90 ?}?"}},
     ""},
    {"a signature's braces only after \\p", "f ?{a?b}?c?", {{"f", "?{a?b}?"}}, kEndInside},
    {"an escaped backslash before p begins no signature",
     "f ?\\\\p{a?b}?c?",
     {{"f", "?\\\\p{a?b}?"}},
     kEndInside},
    {"newlines leave the conditions field, blanks stay",
     "f s \n i\n?a?b?",
     {{"f", "s  i?a?b?"}},
     ""},
    {"a last entry without its final question mark",
     "a ?x?y?\nb ?x?y",
     {{"a", "?x?y?"}},
     kEndInside},
    {"a file that ends after the name", "a ?x?y?\nb", {{"a", "?x?y?"}}, kEndInside},
    {"a file that ends in the conditions field", "b s", {}, kEndInside},
    {"CR LF line ends", "a\r\n?x\r\ny?z\r\n?\r\n", {{"a", "?xy?z?"}}, ""},
    {"CR LF after a backslash gives the pair", "f ?a\\\r\nb?c?", {{"f", "?a\\\nb?c?"}}, ""},
    {"a lone carriage return is kept", "a ?x\ry?z?", {{"a", "?x\ry?z?"}}, ""},
    {"a lone carriage return is white space", "a\r?x?y?\r", {{"a", "?x?y?"}}, ""},
    {"a Ctrl-Z ends the file",
     "a ?x?y?\x1a"
     "b ?p?q?",
     {{"a", "?x?y?"}},
     ""},
    {"a Ctrl-Z behind a carriage return",
     "a ?x?y?\r\x1a"
     "b ?p?q?",
     {{"a", "?x?y?"}},
     ""},
    {"a Ctrl-Z inside an entry", "a ?x\x1a?y?", {}, kEndInside},
    {"a Ctrl-Z as a backslash's companion", "a ?x?y\\\x1a?", {}, kEndInside},
    {"the conditions field closed on its 1,022nd read",
     "f s" + repeat("\n", 1020) + "?a?b?",
     {{"f", "s?a?b?"}},
     ""},
    {"the conditions field ends after 1,022 reads",
     "f s" + repeat("\n", 1021) + "?x?y?g ?p?q?",
     {{"f", "s??x?"}, {"y?g", "?p?q?"}},
     ""},
    {"the search text ends after 1,022 reads",
     "f ?" + repeat("\n", 1022) + "?x?g ?p?q?",
     {{"f", "???"}, {"x?g", "?p?q?"}},
     ""},
    {"a backslash as the 1,021st read",
     "f ?" + repeat("\n", 1019) + "\\??x?",
     {{"f", "?\\??x?"}},
     ""},
    {"a backslash as the 1,022nd read brings its companion",
     "f ?" + repeat("\n", 1021) + "\\??x?g ?p?q?",
     {{"f", "?\\???"}, {"x?g", "?p?q?"}},
     ""},
    {"a command that just fits its buffer",
     "f ?" + repeat("a", 1020) + "??",
     {{"f", "?" + repeat("a", 1020) + "??"}},
     ""},
    {"a command one character too long",
     "e ?x?y?\nf ?" + repeat("a", 1020) + "?b?",
     {{"e", "?x?y?"}},
     kTooLong},
    {"three long fields", "f " + repeat("x", 700) + "?" + repeat("y", 700) + "?z?", {}, kTooLong},
    {"a name that just fits its buffer",
     repeat("n", kNameSize - 1) + " ?a?b?",
     {{repeat("n", kNameSize - 1), "?a?b?"}},
     ""},
    {"a name too long for its buffer",
     repeat("n", kNameSize) + " ?a?b?",
     {},
     "TAVLEK error: file name in command file longer than " + std::to_string(kNameSize - 1) +
         " characters.\n"},
    // A fix entry is the word fix or fix! and white space after the name, and runs to the end of
    // its line; its words come with one blank between each two.
    {"a fix entry runs to the end of its line",
     "f fix crc32le 0-end-4 @end-3 ; a note ? with a ? mark\r\ng ?a?b?",
     {{"f", "fix crc32le 0-end-4 @end-3"}, {"g", "?a?b?"}},
     ""},
    {"fix! and the blanks of a fix entry",
     "f\n  fix!\tsum8   0-1\r@2  \ng fix",
     {{"f", "fix! sum8 0-1 @2"}, {"g", "fix"}},
     ""},
    {"fix alone on its line", "f fix\ng ?a?b?", {{"f", "fix"}, {"g", "?a?b?"}}, ""},
    {"fix with no blank after it begins a conditions field",
     "f fix?a?b?\ng fix!s?a?b?\nh fi\nx s?a?b?",
     {{"f", "fix?a?b?"}, {"g", "fix!s?a?b?"}, {"h", "fix s?a?b?"}},
     ""},
    {"a question mark in a fix entry",
     "f fix sum8 0-1 @2?\n",
     {},
     "TAVLEK error: ? in fix entry.\n"},
    {"a NUL byte in a fix entry",
     "f fix sum8\0 0-1 @2\n"s,
     {},
     "TAVLEK error: NUL byte in command file.\n"},
    {"a NUL byte in a text", "f ?a\0b?c?"s, {}, "TAVLEK error: NUL byte in command file.\n"},
    {"a NUL byte in a name",
     "a ?x?y?\nb\0c ?x?y?"s,
     {{"a", "?x?y?"}},
     "TAVLEK error: NUL byte in command file.\n"},
};

TEST(ReadCommand, Entries) {
  for (const ReadCase& c : kReadCases) {
    SCOPED_TRACE(c.name);
    Reading reading = read_all(c.file);
    EXPECT_EQ(reading.entries, c.entries);
    if (c.err.empty()) {
      EXPECT_TRUE(reading.finished);
      EXPECT_EQ(reading.code, 0);
    } else {
      EXPECT_EQ(reading.code, static_cast<int>(ExitCode::syntax_error));
      EXPECT_EQ(reading.err, c.err);
    }
  }
}

TEST(ReadCommand, EachCopyIsReadFromItsOwnStart) {
  // Copies left behind a carriage return, ended by a Ctrl-Z or inside an entry, each followed
  // by a new copy, which may well sit at the address of the one before.
  for (const char* before : {"a ?x?y?\x1a", "a ?x?y?\r", "a\r", "a ?x"}) {
    SCOPED_TRACE(testing::PrintToString(before));
    read_all(before);
    Reading next = read_all("b ?p?q?");
    EXPECT_EQ(next.entries, (std::vector<Entry>{{"b", "?p?q?"}}));
    EXPECT_TRUE(next.finished);
  }
}

// Random command files: some of bytes at random only, most of runs shaped like entries, for the
// test's targets, with conditions, texts with escapes, comments and line ends, mixed with noise
// of bytes that mean something to the reader or the parser, bytes at random and now and then a
// field beyond every limit. A name with a slash could reach out of the test's folder, so no
// slash comes when names must stay there.
class RandomCommandFile {
 public:
  RandomCommandFile(unsigned seed, bool names_stay_here)
      : random_(seed), names_stay_here_(names_stay_here) {}

  std::string next() {
    if (number(0, 4) == 0) return random_bytes(number(0, 4000));
    std::string text;
    for (int entries = number(0, 40); entries > 0; --entries) {
      if (number(0, 9) == 0) text += noise();
      text += pick({"a", "b", "ab", "ba", "aa", "bb"});
      text += pick({" ", "\n", "\t", "\r\n"});
      text += pieces({"s", "s", "s", "i", "*2", "+1", "-1", " ", "\n"}, number(0, 3));
      for (int field = 0; field < 2; ++field) {
        text += '?';
        text += text_field();
      }
      text += '?';
      text += pick({"\n", " ; a note\n", "\r\n", " ", ""});
    }
    return text;
  }

 private:
  int number(int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random_);
  }

  std::string pick(const std::vector<std::string>& choices) {
    return choices[static_cast<size_t>(number(0, static_cast<int>(choices.size()) - 1))];
  }

  std::string pieces(const std::vector<std::string>& choices, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += pick(choices);
    return text;
  }

  std::string text_field() {
    if (number(0, 400) == 0) return repeat(pick({"a", "\n"}), 1100);
    return pieces({"a", "b", "a", "b", "\\x61", "\\x62\\x61", "\\?", "\\\n101", "\n", "\r\n"},
                  number(0, 4));
  }

  std::string noise() {
    std::string text;
    for (int count = number(1, 6); count > 0; --count) {
      if (number(0, 3) > 0) {
        text += pick({" ", "\n", "\r", "?", "\\", ";", "\x1a", "\\h", "\\w", "*", "0x", "\\\n"});
      } else {
        text += random_bytes(1);
      }
    }
    return text;
  }

  std::string random_bytes(int count) {
    std::string text;
    while (static_cast<int>(text.size()) < count) {
      char byte = static_cast<char>(random_());
      if (!(names_stay_here_ && byte == '/')) text += byte;
    }
    return text;
  }

  std::mt19937 random_;
  bool names_stay_here_;
};

TEST(ReadCommand, RandomBytesNeverRunOutsideTheBuffers) {
  RandomCommandFile random(20241222, false);
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string file = random.next();
    Reading reading = read_all(file);
    if (reading.code != 0) {
      EXPECT_EQ(reading.code, static_cast<int>(ExitCode::syntax_error));
      EXPECT_EQ(reading.err.rfind("TAVLEK error: ", 0), 0u);
    }
    for (const Entry& entry : reading.entries) {
      EXPECT_FALSE(entry.name.empty());
      EXPECT_EQ(entry.name.find_first_of(" \t\n\v\f\r"), std::string::npos);
      ASSERT_FALSE(entry.command.empty());
      // An identity line is the rest of its line, which its own parser takes or refuses.
      if (is_identity(entry.command.c_str())) {
        EXPECT_EQ(entry.command.find('\n'), std::string::npos);
        Ending ending = observe_end([&] { (void)parse_identity(entry.command.c_str()); });
        if (ending.ended) {
          EXPECT_EQ(ending.code, static_cast<int>(ExitCode::syntax_error));
        }
        continue;
      }
      EXPECT_EQ(entry.command.back(), '?');
      // What the reader gives, the parser takes without running outside its buffers either.
      char command[kCommandTextSize];
      memcpy(command, entry.command.c_str(), entry.command.size() + 1);
      PatchJob job;
      RunSettings settings;
      TextMasks masks;
      Ending ending = observe_end([&] { parse_command(command, job, settings, masks); });
      if (ending.ended) {
        EXPECT_EQ(ending.code, static_cast<int>(ExitCode::syntax_error));
      }
    }
  }
}

// A target of a command-file run: its name in the test's folder, its content before and after.
struct FileTarget {
  std::string name;
  std::string before;
  std::string after;
};

// One run of the program on a command file; $D in texts stands for the test's folder.
struct FileRow {
  const char* name;
  std::vector<FileTarget> targets;
  std::string list;  // the command file
  std::string out;
  std::string err;
  int status;
};

const FileRow kFileRows[] = {
    {"an empty file", {{"a.bin", "abc", "abc"}}, "", "", "", 0},
    {"comments and blank lines only",
     {{"a.bin", "abc", "abc"}},
     "; $D/a.bin s?a?b?\n\n  ; more\n\n",
     "",
     "",
     0},
    {"an entry over five lines",
     {{"data.bin", "abcd", "abxy"}},
     "$D/data.bin\n+2s\n?ab\ncd?xy\n?\n",
     report(1, "$D/data.bin"),
     "",
     1},
    {"a comment after an entry",
     {{"a.bin", "aaaa", "bbbb"}},
     "$D/a.bin s?a?b? ; then $D/a.bin s?b?c?\n",
     report(4, "$D/a.bin"),
     "",
     4},
    {"an escaped question mark in the search text",
     {{"f.bin", "xa?by", "xc?by"}},
     "$D/f.bin s?a\\?b?c?\n",
     report(1, "$D/f.bin"),
     "",
     1},
    {"a backslash and a newline reach the decoder",
     {{"f.bin", "xAy", "ZAy"}},
     "$D/f.bin s?x\\\n101?Z?\n",
     report(1, "$D/f.bin"),
     "",
     1},
    {"a last entry without its final question mark writes nothing",
     {{"a.bin", "aaaa", "aaaa"}, {"b.bin", "ab", "ab"}},
     "$D/a.bin s?a?b?\n$D/b.bin s?a?c",
     "",
     "TAVLEK error: unexpected end of command file ($D/list line 2).\n",
     251},
    {"missing targets are skipped",
     {{"a.bin", "aa", "bb"}},
     "$D/none1 s?a?b?\n$D/none2 *1s?a?b?\n$D/a.bin s?a?b?\n",
     report(2, "$D/a.bin"),
     "TAVLEK error: cannot open file $D/none1: No such file or directory.\nTAVLEK error: cannot "
     "open file $D/none2: No such file or directory.\n",
     2},
    {"a guard on a missing target fails before anything is written",
     {{"a.bin", "aa", "aa"}, {"b.bin", "aa", "aa"}},
     "$D/a.bin s?a?b?\n$D/gmae.exe =2s?a?b?\n$D/b.bin =2s?a?b?\n",
     "",
     "TAVLEK error: expected 2 hits in $D/gmae.exe, found none: cannot open file $D/gmae.exe: No "
     "such file or directory ($D/list line 2).\n",
     249},
    {"a guard on a folder fails so too",
     {{"a.bin", "aa", "aa"}},
     "$D/a.bin s?a?b?\n$D =0s?a?b?\n",
     "",
     "TAVLEK error: expected 0 hits in $D, found none: cannot open file $D: Is a directory "
     "($D/list "
     "line 2).\n",
     249},
    {"the first guard that fails in the order of the entries ends the run",
     {{"a.bin", "aa", "aa"}},
     "$D/a.bin =1s?a?b?\n$D/none =1s?a?b?\n",
     "",
     "TAVLEK error: expected 1 hits in $D/a.bin, found 2 (at 0x0, 0x1) ($D/list line 1).\n",
     249},
    {"a syntax error in the entry of a missing target writes nothing",
     {{"a.bin", "aa", "aa"}},
     "$D/a.bin s?a?b?\n$D/none *0s?a?b?\n",
     "",
     "TAVLEK error: 0 patches requested ($D/list line 2).\n",
     251},
    {"the exit status is the sum modulo 256",
     {{"a.bin", std::string(200, 'a'), std::string(200, 'b')},
      {"b.bin", std::string(100, 'a'), std::string(100, 'b')}},
     "$D/a.bin s?a?b?\n$D/b.bin s?a?b?\n",
     report(200, "$D/a.bin") + report(100, "$D/b.bin"),
     "",
     44},
    {"CR LF line ends and a Ctrl-Z",
     {{"a.bin", "ab", "XY"}, {"b.bin", "aa", "aa"}},
     "; dos\r\n$D/a.bin s?a\r\nb?X\r\nY?\r\n\x1a$D/b.bin s?a?b?\r\n",
     report(1, "$D/a.bin"),
     "",
     1},
    {"a byte-order mark before the first entry",
     {{"a.bin", "ab", "xb"}},
     "\xef\xbb\xbf$D/a.bin s?a?x?\r\n",
     report(1, "$D/a.bin"),
     "",
     1},
    {"each entry starts case-sensitive",
     {{"a.bin", "aA", "zz"}, {"b.bin", "aA", "zA"}},
     "$D/a.bin si?a?z?\n$D/b.bin s?a?z?\n",
     report(2, "$D/a.bin") + report(1, "$D/b.bin"),
     "",
     3},
    {"entries for one file see the patches before them",
     {{"a.bin", "abc", "xxc"}},
     "$D/a.bin s?a?b?\n$D/a.bin s?bb?xx?\n",
     report(1, "$D/a.bin") + report(1, "$D/a.bin"),
     "",
     2},
    {"a syntax error on line 5 writes nothing",
     {{"a.bin", "aa", "aa"}, {"b.bin", "aa", "aa"}, {"c.bin", "aa", "aa"}},
     "; three entries\n$D/a.bin s?a?b?\n$D/b.bin\n  s?a?b?\n$D/c.bin s?a?\\q?\n",
     "",
     "TAVLEK error: Unknown escape sequence: \\q ($D/list line 5).\n",
     251},
    {"an entry is placed at the line where it begins",
     {{"a.bin", "aa", "aa"}, {"b.bin", "aa", "aa"}},
     "$D/a.bin s?a?b?\r\n\r\n$D/b.bin\r\n*0\r\ns?a?b?\n",
     "",
     "TAVLEK error: 0 patches requested ($D/list line 3).\n",
     251},
    {"a failing guard on line 3 writes nothing",
     {{"a.bin", "aa", "aa"}, {"b.bin", "aa", "aa"}, {"c.bin", "aa", "aa"}},
     "$D/a.bin s?a?b?\n$D/b.bin =2s?a?b?\n$D/c.bin =1s?a?b?\n$D/a.bin s?b?c?\n",
     "",
     "TAVLEK error: expected 1 hits in $D/c.bin, found 2 (at 0x0, 0x1) ($D/list line 3).\n",
     249},
    {"a guard that holds only after an earlier entry's patches",
     {{"a.bin", "ab", "cc"}},
     "$D/a.bin s?b?a?\n$D/a.bin =2s?a?c?\n",
     report(1, "$D/a.bin") + report(2, "$D/a.bin"),
     "",
     3},
    {"a guard that fails only after an earlier entry's patches",
     {{"a.bin", "ab", "ab"}},
     "$D/a.bin s?a?b?\n$D/a.bin =1s?b?c?\n",
     "",
     "TAVLEK error: expected 1 hits in $D/a.bin, found 2 (at 0x0, 0x1) ($D/list line 2).\n",
     249},
    {"an entry's own patches change its later hits before a guard",
     {{"a.bin", "aaa", "acac"}},
     "$D/a.bin +1s?a?b?\n$D/a.bin =2s?b?c?\n",
     report(2, "$D/a.bin") + report(2, "$D/a.bin"),
     "",
     4},
    {"a guard sees the patches made under another name of the file",
     {{"a.bin", "ab", "bb"}},
     "$D/a.bin s?a?b?\n$D/./a.bin =2s?b?b?\n",
     report(1, "$D/a.bin") + report(2, "$D/./a.bin"),
     "",
     3},
    {"a listing's patches reach no later guard",
     {{"a.bin", "ab", "ac"}},
     "$D/a.bin l?a?b?\n$D/a.bin =1s?b?c?\n",
     "$D/a.bin: hit at 0x0, patch at 0x0: 61 -> 62\n" + listed(1, "$D/a.bin") +
         report(1, "$D/a.bin"),
     "",
     2},
    {"a guard counts the file as it stands before its entry",
     {{"a.bin", "ab", "ab"}},
     "$D/a.bin =1s?a?ba?\n$D/a.bin =1s?b?c?\n",
     "",
     "TAVLEK error: expected 1 hits in $D/a.bin, found 2 (at 0x0, 0x1) ($D/list line 2).\n",
     249},
    {"a u on a target an undo file cannot name writes nothing",
     {{"a.bin", "aa", "aa"}},
     "$D/a.bin s?a?b?\n@a.bin us?a?b?\n",
     "",
     "TAVLEK error: cannot record the undo of @a.bin: a command file cannot name it (white "
     "space, Ctrl-Z, or a leading ; or @) ($D/list line 2).\n",
     251},
    {"a command too long for its buffer",
     {{"a.bin", "aa", "aa"}, {"b.bin", "aa", "aa"}},
     "$D/a.bin s?a?b?\n$D/b.bin s?" + repeat("a", 600) + "?" + repeat("b", 600) + "?\n",
     "",
     "TAVLEK error: command for $D/b.bin in command file longer than 1023 characters ($D/list "
     "line 2).\n",
     251},
    {"a target name too long for its buffer",
     {{"a.bin", "aa", "aa"}},
     "$D/" + repeat("n", kNameSize) + " s?a?b?\n$D/a.bin s?a?b?\n",
     "",
     "TAVLEK error: file name in command file longer than " + std::to_string(kNameSize - 1) +
         " characters ($D/list line 1).\n",
     251},
    {"a NUL byte in a target name",
     {{"a.bin", "aa", "aa"}},
     "$D/a.bin\0x s?a?b?\n"s,
     "",
     "TAVLEK error: NUL byte in command file ($D/list line 1).\n",
     251},
};

TEST(CommandFileRun, Rows) {
  for (const FileRow& row : kFileRows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    std::vector<Stamps> before;
    for (const FileTarget& t : row.targets) age(dir.write(t.name, t.before));
    for (const FileTarget& t : row.targets) before.push_back(stamps(dir.path() + "/" + t.name));
    std::string list = dir.write("list", replace_all(row.list, "$D", dir.path()));
    ToolResult result = run_tool({"@" + list});
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.out, replace_all(row.out, "$D", dir.path()));
    EXPECT_EQ(result.err, replace_all(row.err, "$D", dir.path()));
    for (size_t i = 0; i < row.targets.size(); ++i) {
      const FileTarget& t = row.targets[i];
      std::string path = dir.path() + "/" + t.name;
      EXPECT_EQ(read_file(path), t.after) << t.name;
      // Patched or not, every target keeps its modification time; one left as it was is not
      // written at all, so its change time stays too.
      EXPECT_TRUE(has_old_stamp(path)) << t.name;
      if (t.after == t.before) {
        EXPECT_TRUE(stamps(path) == before[i]) << t.name;
      }
    }
  }
}

// A command file run with --dry-run and then without: the dry run lists what the run then does
// and ends as it does, where that can be known before anything is written. $D stands for the
// test's folder; each target holds "ab" before.
struct DryRow {
  const char* name;
  std::vector<std::string> targets;  // the names of the targets in the folder
  std::string list;                  // the command file
  std::string dry_out;
  std::string out;
  std::string err;  // of both runs
  int dry_status;
  int status;
  std::vector<std::string> after;  // each target after the run
};

const std::string kNoNone = "TAVLEK error: cannot open file $D/none: No such file or directory.\n";

const DryRow kDryRows[] = {
    {"a target that cannot be opened is skipped; the dry run says so by its status",
     {"a.bin"},
     "$D/none s?a?b?\n$D/a.bin s?a?c?\n",
     "$D/a.bin: hit at 0x0, patch at 0x0: 61 -> 63\n" + listed(1, "$D/a.bin"),
     report(1, "$D/a.bin"),
     kNoNone,
     253,
     1,
     {"cb"}},
    {"a guard on it cannot hold",
     {"a.bin"},
     "$D/a.bin s?a?c?\n$D/none =1s?a?b?\n",
     "",
     "",
     "TAVLEK error: expected 1 hits in $D/none, found none: cannot open file $D/none: No such file "
     "or directory ($D/list line 2).\n",
     249,
     249,
     {"ab"}},
    {"a patch past the largest file position ends both as a write there",
     {"a.bin", "b.bin"},
     "$D/a.bin s?a?c?\n$D/b.bin s?a?c?\n$D/b.bin +0x7ffffffffffffff0s?b?X?\n$D/a.bin s?b?d?\n",
     "$D/a.bin: hit at 0x0, patch at 0x0: 61 -> 63\n" + listed(1, "$D/a.bin") +
         "$D/b.bin: hit at 0x0, patch at 0x0: 61 -> 63\n" + listed(1, "$D/b.bin"),
     report(1, "$D/a.bin") + report(1, "$D/b.bin"),
     "TAVLEK error: cannot write file $D/b.bin: File too large.\n",
     250,
     250,
     {"cb", "cb"}},
    {"a listing skips that patch in both",
     {"a.bin"},
     "$D/a.bin l+0x7ffffffffffffff0s?b?X?\n",
     "$D/a.bin: hit at 0x1, patch past the largest file position: skipped\n" +
         listed(0, "$D/a.bin"),
     "$D/a.bin: hit at 0x1, patch past the largest file position: skipped\n" +
         listed(0, "$D/a.bin"),
     "",
     0,
     0,
     {"ab"}},
};

TEST(DryRun, EndsAsTheRunWould) {
  for (const DryRow& row : kDryRows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    for (const std::string& name : row.targets) dir.write(name, "ab");
    const std::string list = dir.write("list", replace_all(row.list, "$D", dir.path()));
    for (const bool dry : {true, false}) {
      SCOPED_TRACE(dry ? "dry run" : "run");
      std::vector<std::string> arguments = {"@" + list};
      if (dry) arguments.insert(arguments.begin(), "--dry-run");
      const ToolResult result = run_tool(arguments);
      EXPECT_EQ(result.status, dry ? row.dry_status : row.status);
      EXPECT_EQ(result.out, replace_all(dry ? row.dry_out : row.out, "$D", dir.path()));
      EXPECT_EQ(result.err, replace_all(row.err, "$D", dir.path()));
      for (size_t i = 0; i < row.targets.size(); ++i) {
        EXPECT_EQ(read_file(dir.path() + "/" + row.targets[i]), dry ? "ab" : row.after[i])
            << row.targets[i];
      }
    }
  }
}

TEST(CommandFileRun, ACommandFileThatCannotBeOpened) {
  TempDir dir;
  const std::pair<std::string, const char*> files[] = {
      {dir.path() + "/none", "No such file or directory"}, {dir.path(), "Is a directory"}};
  for (const auto& [name, reason] : files) {
    SCOPED_TRACE(name);
    ToolResult result = run_tool({"@" + name});
    EXPECT_EQ(result.status, 252);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "TAVLEK error: cannot open file " + name + ": " + reason + ".\n");
  }
}

TEST(CommandFileRun, AConfirmingEntryLeavesTheNextOneIntact) {
  // The entry without "s" asks on standard input; answered "n", it patches nothing, and the
  // entry after it is read and run as written.
  TempDir dir;
  std::string a = dir.write("a.bin", "aa");
  std::string b = dir.write("b.bin", "aa");
  std::string list = dir.write("list", a + " ?a?x?\n" + b + " s?a?b?\n");
  ToolResult result = run_tool({"@" + list}, "nnnn");
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(read_file(a), "aa");
  EXPECT_EQ(read_file(b), "bb");
  const std::string last = report(2, b);
  ASSERT_GE(result.out.size(), last.size());
  EXPECT_EQ(result.out.substr(result.out.size() - last.size()), last);
  EXPECT_EQ(result.err, "");
}

// The sum of the patch counts in a run's report lines.
long reported_patches(const std::string& out) {
  const std::string mark = " Patche(s) made to ";
  long total = 0;
  for (size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + 1)) {
    const size_t line = out.rfind('\n', at) + 1;
    total += std::stol(out.substr(line, at - line));
  }
  return total;
}

TEST(CommandFileRun, RandomCommandFilesEndInAnOrderlyWay) {
  // The program runs in the test's folder, where the random names land, with a file-size limit
  // so that a random offset cannot grow a target without bound.
  RandomCommandFile random(7, true);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // On tmpfs the flushes of the many commands do not wait for a disk.
    TempDir dir("/dev/shm");
    for (const char* name : {"a", "b", "ab", "ba", "aa", "bb"}) dir.write(name, "abab\nbaba");
    std::string list = dir.write("list", random.next());
    ToolResult result =
        run_under("/usr/bin/prlimit", {"--fsize=65536", "/usr/bin/env", "-C", dir.path()},
                  {"@" + list}, std::string(4096, 'q'));
    const long total = reported_patches(result.out);
    // The run ends with its total, after a syntax error of the command file, or after a write
    // that the size limit refused; never through a signal or a sanitizer's report.
    if (result.status != 250 && result.status != 251) {
      EXPECT_EQ(result.status, total % 256);
    }
    EXPECT_EQ(result.err.find("Sanitizer"), std::string::npos);
    EXPECT_EQ(result.err.find("runtime error"), std::string::npos);
  }
}

// A command-file run inside the test, with the flushes to disk it makes logged by the failure
// seam.
InProcessResult run_list(Run& run, const std::string& list) {
  platform_clear_faults();
  return run_in_process(
      [&] { return static_cast<int>(run_command_file(run, list.c_str()).patches & 0xFF); });
}

// The inodes of the files flushed, in order.
std::vector<uint64_t> flushed() {
  std::vector<uint64_t> inodes;
  for (const LoggedCall& sync : logged_calls(FileCall::sync)) inodes.push_back(sync.inode);
  return inodes;
}

uint64_t inode_of(const std::string& path) {
  struct stat st = {};
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  return st.st_ino;
}

// Files f0, f1, ... holding the same content, with the old stamp, and a command file's entries
// that replace every a in each by b.
struct NumberedFiles {
  NumberedFiles(const TempDir& dir, int count, const std::string& content) {
    for (int i = 0; i < count; ++i) {
      std::string name = "f";
      name += std::to_string(i);
      files.push_back(dir.write(name, content));
      set_old_stamp(files.back());
      entries += files.back() + " s?a?b?\n";
    }
  }
  std::vector<std::string> files;
  std::string entries;
};

// Files are known by device and inode, whatever name an entry gives them; each that an entry
// wrote is flushed once, at the end, in the order first written. One that no entry wrote is not.
using CommandFileFlush = RunTest;

TEST_F(CommandFileFlush, EachWrittenFileIsFlushedOnceAtTheEnd) {
  TempDir dir;
  const std::string a = dir.write("a", "aaaa"), b = dir.write("b", "bbbb");
  const std::string c = dir.write("c", "cccc"), a_too = dir.path() + "/a-too";
  ASSERT_EQ(link(a.c_str(), a_too.c_str()), 0);
  for (const std::string& path : {a, b, c}) set_old_stamp(path);
  const std::string list = dir.write("list", b + " s?b?y?\n" + c + " s?q?r?\n" + a + " s?a?x?\n" +
                                                 a_too + " s?x?z?\n" + b + " s?y?v?\n");
  const InProcessResult result = run_list(run, list);
  EXPECT_EQ(result.status, 16);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out,
            report(4, b) + report(0, c) + report(4, a) + report(4, a_too) + report(4, b));
  EXPECT_EQ(flushed(), (std::vector<uint64_t>{inode_of(b), inode_of(a)}));
  EXPECT_EQ(read_file(a), "zzzz");
  EXPECT_EQ(read_file(b), "vvvv");
  // The stamp goes back after each entry's last write, not only at the flush.
  for (const std::string& path : {a, b, c}) EXPECT_TRUE(has_old_stamp(path)) << path;
}

// At most 64 files wait; when one more comes, the one that waited longest is flushed. A file
// flushed that way that an entry writes again waits again.
TEST_F(CommandFileFlush, TheOldestOfMoreThan64IsFlushedFirst) {
  TempDir dir;
  const NumberedFiles numbered(dir, 66, "a");
  const std::vector<std::string>& files = numbered.files;
  const InProcessResult result =
      run_list(run, dir.write("list", numbered.entries + files[0] + " s?b?c?\n"));
  EXPECT_EQ(result.status, 67);
  EXPECT_EQ(result.err, "");
  std::vector<uint64_t> expected;
  for (const std::string& file : files) expected.push_back(inode_of(file));
  expected.push_back(inode_of(files[0]));
  EXPECT_EQ(flushed(), expected);
  EXPECT_EQ(read_file(files[0]), "c");
}

// The report lines follow each entry's writes; a flush that fails at the end is the run's error,
// after them, and the other files are flushed all the same.
TEST_F(CommandFileFlush, AFlushThatFailsAtTheEndIsTheRunsError) {
  TempDir dir;
  const std::string a = dir.write("a", "aa"), b = dir.write("b", "bb");
  set_old_stamp(a);
  const std::string list = dir.write("list", a + " s?a?x?\n" + b + " s?b?y?\n");
  platform_clear_faults();
  platform_arrange_fault(FileCall::sync, 1, FileFault::eio);
  const InProcessResult result = run_in_process(
      [&] { return static_cast<int>(run_command_file(run, list.c_str()).patches & 0xFF); });
  EXPECT_EQ(result.status, 250);
  EXPECT_EQ(result.out, report(2, a) + report(2, b));
  EXPECT_EQ(result.err, "TAVLEK error: cannot write file " + a + ": Input/output error.\n");
  EXPECT_EQ(platform_call_count(FileCall::sync), 2);
  EXPECT_EQ(read_file(a), "xx");
  EXPECT_TRUE(has_old_stamp(a));
}

// A run that a later entry's failed write ends still flushes the files written before: the
// failing target at once, the one that waited when the run ends.
TEST_F(CommandFileFlush, AFailedWriteAfterWrittenEntriesFlushesThem) {
  TempDir dir;
  const std::string a = dir.write("a", "aa"), b = dir.write("b", "bb");
  const std::string list = dir.write("list", a + " s?a?x?\n" + b + " s?b?y?\n");
  platform_clear_faults();
  platform_arrange_fault(FileCall::write, 2, FileFault::eio);
  const InProcessResult result = run_in_process(
      [&] { return static_cast<int>(run_command_file(run, list.c_str()).patches & 0xFF); });
  EXPECT_EQ(result.status, 250);
  EXPECT_EQ(result.err, "TAVLEK error: cannot write file " + b + ": Input/output error.\n");
  EXPECT_EQ(flushed(), (std::vector<uint64_t>{inode_of(b), inode_of(a)}));
  EXPECT_EQ(read_file(a), "xx");
  EXPECT_EQ(read_file(b), "bb");
}

// The files whose flush waits hold descriptors: a run allowed fewer descriptors than it has files
// flushes them early rather than skip an entry it cannot open.
TEST_F(CommandFileFlush, FewDescriptorsFlushEarlyRatherThanSkipAnEntry) {
  TempDir dir;
  const NumberedFiles numbered(dir, 30, "aa");
  const ToolResult result =
      run_under("/usr/bin/prlimit", {"--nofile=12"}, {"@" + dir.write("list", numbered.entries)});
  EXPECT_EQ(result.status, 60);
  EXPECT_EQ(result.err, "");
  for (const std::string& file : numbered.files) {
    EXPECT_EQ(read_file(file), "bb") << file;
    EXPECT_TRUE(has_old_stamp(file)) << file;
  }
}

// A command file from a pipe is copied first, as it is read three times: whole, for its guards
// and for the run.
TEST(CommandFileRun, APipedCommandFileIsReadAsOften) {
  TempDir dir;
  const std::string a = dir.write("a.bin", "ab");
  const std::string entries = a + " s?b?a?\n" + a + " =2s?a?c?\n";
  ToolResult result = run_tool({"@/dev/stdin"}, entries);
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.out, report(1, a) + report(2, a));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read_file(a), "cc");
  // A guard that does not hold writes nothing from a pipe either.
  result = run_tool({"@/dev/stdin"}, a + " s?c?a?\n" + a + " =1s?a?c?\n");
  EXPECT_EQ(result.status, 249);
  EXPECT_EQ(result.err, "TAVLEK error: expected 1 hits in " + a +
                            ", found 2 (at 0x0, 0x1) (/dev/stdin line 2).\n");
  EXPECT_EQ(read_file(a), "cc");
}

// The answers of a confirming entry cannot be foreseen: a guard after it on its file is checked
// when the run reaches it, after the entries before it have written; one on another file is
// checked before anything is written, as any.
TEST(CommandFileRun, AGuardAfterAConfirmingEntryOnItsFileIsCheckedWhenReached) {
  TempDir dir;
  const std::string a = dir.write("a.bin", "aa"), b = dir.write("b.bin", "aa");
  // The end of standard input answers the dialog with Q.
  ToolResult result =
      run_tool({"@" + dir.write("list", a + " s?a?b?\n" + b + " ?a?x?\n" + b + " =5s?a?c?\n")});
  EXPECT_EQ(result.status, 249);
  EXPECT_EQ(result.err, "TAVLEK error: expected 5 hits in " + b + ", found 2 (at 0x0, 0x1) (" +
                            dir.path() + "/list line 3).\n");
  EXPECT_EQ(read_file(a), "bb");
  EXPECT_EQ(read_file(b), "aa");
  result =
      run_tool({"@" + dir.write("list", b + " s?a?b?\n" + a + " ?b?x?\n" + b + " =1s?b?c?\n")});
  EXPECT_EQ(result.status, 249);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "TAVLEK error: expected 1 hits in " + b + ", found 2 (at 0x0, 0x1) (" +
                            dir.path() + "/list line 3).\n");
  EXPECT_EQ(read_file(a), "bb");
  EXPECT_EQ(read_file(b), "aa");
}

// The dry pass holds the largest single command, and the patches of the entries before a guard
// that pass what it holds refuse the command file with nothing written.
TEST(CommandFileRun, TheDryPassHoldsTheLargestCommandAndRefusesMore) {
  TempDir dir("/dev/shm");
  const std::string wide = dir.write("wide.bin", std::string(65535 * 1018, 'a'));
  ToolResult result = run_tool({"@" + dir.write("list", wide + " s?a?" + std::string(1018, 'b') +
                                                            "?\n" + wide + " =0s?a?c?\n")});
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.out, report(65535, wide) + report(0, wide));
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(read_file(wide) == std::string(65535 * 1018, 'b'));
  // Patches one byte apart make a run each in the overlay: two commands of 65,535, then two more.
  const std::string before = repeat("ax", 65535) + "cqcqc";
  const std::string many = dir.write("many.bin", before);
  result = run_tool({"@" + dir.write("list", many + " s?a?b?\n" + many + " s?x?y?\n" + many +
                                                 " s?c?d?\n" + many + " =0s?q?r?\n")});
  EXPECT_EQ(result.status, 249);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "TAVLEK error: the patches are more than a dry run holds (131072 runs of bytes); "
            "nothing was written (" +
                dir.path() + "/list line 3).\n");
  EXPECT_TRUE(read_file(many) == before);
}

// The message names the limit of the dry pass that the patches pass: its bytes, when a second
// command of patches 7 bytes apart over the 65,535 patches of 1,018 bytes of the first needs
// more than its 64 MiB; its files, at the 1,025th file of a dry run.
TEST(CommandFileRun, TheDryPassNamesTheLimitPassed) {
  TempDir dir("/dev/shm");
  const std::string wide = dir.write("wide.bin", std::string(65535 * 1018, 'a'));
  std::string entries = wide + " s?a?" + std::string(1018, 'b') + "?\n";
  entries += wide + " s?bbbbbbb?ccccccc?\n";
  entries += wide + " =0s?a?c?\n";
  ToolResult result = run_tool({"@" + dir.write("list", entries)});
  EXPECT_EQ(result.status, 249);
  EXPECT_EQ(result.err,
            "TAVLEK error: the patches are more than a dry run holds (64 MiB); nothing "
            "was written (" +
                dir.path() + "/list line 2).\n");
  std::remove(wide.c_str());
  std::string list;
  for (int i = 0; i <= kOverlayFiles; ++i) {
    list += dir.write(std::to_string(i) + ".bin", "");
    list += " s?a?b?\n";
  }
  result = run_tool({"--dry-run", "@" + dir.write("list", list)});
  EXPECT_EQ(result.status, 249);
  EXPECT_EQ(result.err,
            "TAVLEK error: the patches are more than a dry run holds (1024 files); "
            "nothing was written (" +
                dir.path() + "/list line 1025).\n");
}

// Random command files of silent entries and listings, some with guards, on two files, one also
// under a second name, and what the reference model says of them. For groups, the files are often
// large enough for the workers of the test build, runs of silent entries on one name without a
// guard are frequent, and four letters and longer texts leave some chunks of the test build with
// no more candidates than they hold.
class RandomEntries {
 public:
  explicit RandomEntries(unsigned seed, bool groups = false, bool sparse = false)
      : random_(seed), groups_(groups), sparse_(sparse) {}

  // The files' contents before the run. Sparse ones are three blocks of the size the file system
  // keeps holes in, their letters near the edges of the middle one, which is a hole.
  std::vector<std::string> files() {
    std::vector<std::string> contents;
    for (int i = 0; i < 2; ++i) {
      std::string bytes;
      if (sparse_) {
        bytes.assign(3 * kHoleBlock, '\0');
        for (int n = below(40); n > 0; --n) bytes[kHoleBlock - 1 - below(40)] = letter();
        for (int n = below(40); n > 0; --n) bytes[2 * kHoleBlock + below(40)] = letter();
      }
      for (int n = below(groups_ ? 2 : 4) == 0 ? below(5000) : below(40); !sparse_ && n > 0; --n) {
        bytes += letter();
      }
      contents.push_back(bytes);
    }
    return contents;
  }

  // Entries for the files, each guard counting right on the files as the entries before it
  // leave them three times in four; the command file's text in text, the names in names.
  std::vector<ModelEntry> entries(const std::vector<std::string>& files, std::string* text,
                                  std::vector<std::string>* names) {
    std::vector<std::string> states = files;
    std::vector<ModelEntry> entries;
    int name = below(3);
    for (int k = below(groups_ ? 12 : 8); k >= 0; --k) {
      if (!groups_ || below(4) == 0) name = below(3);
      const int file = name == 2 ? 0 : name;
      std::string conditions;
      conditions += below(groups_ ? 12 : 5) == 0 ? "l" : "s";
      // A limit always, as a patch that makes the search text again behind it could otherwise
      // grow the file until the countdown ends the run.
      conditions += "*" + std::to_string(1 + below(below(3) == 0 ? 4 : 60));
      conditions += below(6) == 0 ? "+" + std::to_string(states[file].size() + below(4))
                                  : std::to_string(below(7) - 3);
      const std::string texts =
          "?" + piece((groups_ ? 2 : 1) + below(3)) + "?" + piece(below(4)) + "?";
      ModelJob job = parsed_command(conditions + texts);
      if (below(groups_ ? 12 : 3) == 0) {
        const long hits = reference_hit_count(states[file], job, 65535);
        conditions += "=" + std::to_string(hits + (below(4) == 0 ? 1 : 0));
        job = parsed_command(conditions + texts);
      }
      ModelJob written = job;
      written.listing = false;
      if (!job.listing) states[file] = reference_run(states[file], written).file;
      entries.push_back({file, job});
      names->push_back(kNames[name]);
      *text += std::string(kNames[name]) + " " + conditions + texts + "\n";
    }
    return entries;
  }

  static constexpr const char* kNames[] = {"a", "b", "a-too"};

 private:
  int below(int n) {
    return static_cast<int>(random_() % static_cast<unsigned>(n));
  }

  // One letter of the files and texts: a or b, for groups also c or d.
  char letter() {
    return "abcd"[below(groups_ ? 4 : 2)];
  }

  // A text of length places, each a letter or now and then a wildcard, and for sparse files now
  // and then a zero byte.
  std::string piece(int length) {
    std::string text;
    for (int i = 0; i < length; ++i) {
      const int choice = below(6);
      text += choice == 0 ? "\\." : choice == 1 && sparse_ ? "\\x00" : std::string(1, letter());
    }
    return text;
  }

  std::mt19937 random_;
  bool groups_;
  bool sparse_;
};

// A dry run of a command file lists, line for line, what the run then does, and the run ends as
// the model says: whole, or at a guard that does not hold with nothing written.
TEST(DryRun, ACommandFileListsWhatTheRunThenDoes) {
  RandomEntries random(20261226);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir dir("/dev/shm");
    const std::vector<std::string> before = random.files();
    const std::string a = dir.write("a", before[0]), b = dir.write("b", before[1]);
    ASSERT_EQ(link(a.c_str(), (dir.path() + "/a-too").c_str()), 0);
    std::string text;
    std::vector<std::string> names;
    const std::vector<ModelEntry> entries = random.entries(before, &text, &names);
    SCOPED_TRACE(text);
    const std::string list = dir.write("list", text);
    for (bool dry : {true, false}) {
      SCOPED_TRACE(dry ? "dry run" : "run");
      const ModelFileOutcome expected = reference_command_file(before, entries, dry);
      std::vector<std::string> arguments = {"@list"};
      if (dry) arguments.insert(arguments.begin(), "--dry-run");
      const ToolResult result = run_under("/usr/bin/env", {"-C", dir.path()}, arguments);
      if (expected.failed_entry >= 0) {
        const size_t k = static_cast<size_t>(expected.failed_entry);
        EXPECT_EQ(result.status, 249);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err,
                  "TAVLEK error: expected " + std::to_string(entries[k].job.expected_hits) +
                      " hits in " + names[k] + ", found " + std::to_string(expected.hits_found) +
                      expected.failure + " (list line " + std::to_string(k + 1) + ").\n");
      } else {
        std::string out;
        long total = 0;
        for (size_t k = 0; k < entries.size(); ++k) {
          const bool listed_entry = dry || entries[k].job.listing;
          out += with_path(expected.lists[k], names[k]) +
                 (listed_entry ? listed : report)(expected.patches[k], names[k]) +
                 with_path(expected.notes[k], names[k]);
          total += expected.patches[k];
        }
        EXPECT_EQ(result.status, total % 256);
        EXPECT_EQ(result.out, out);
        EXPECT_EQ(result.err, "");
      }
      EXPECT_EQ(read_file(a), expected.files[0]);
      EXPECT_EQ(read_file(b), expected.files[1]);
      // The dry run leaves the files for the run.
      if (dry) {
        ASSERT_EQ(read_file(a), before[0]);
        ASSERT_EQ(read_file(b), before[1]);
      }
    }
  }
}

// Random command files whose entries name the files a and b, the command file itself, list, and
// a target that is not there, none: a guard on a or b counts right three times in four, one on
// none never holds; a long comment after an entry now and then makes the file longer than one
// read of it. The dry run and the run end as the model says, entry for entry, the model
// reading every entry as the command file held it before the run: whole, or at the first guard
// that does not hold with nothing written; a skipped entry's message comes in its place, and the
// dry run then ends with 253.
TEST(DryRun, MissingTargetsAndACommandFileThatPatchesItself) {
  std::mt19937 random(20270104);
  const auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const auto letters = [&](int length) {
    std::string text;
    for (int i = 0; i < length; ++i) text += "abls"[below(4)];
    return text;
  };
  const char* const names[] = {"a", "b", "list", "none"};
  for (int round = 0; round < 80; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<std::string> before = {letters(below(30)), letters(below(30))};
    std::vector<std::string> states = before;
    std::vector<ModelEntry> entries;
    std::vector<std::string> entry_names;
    std::string text;
    for (int k = below(7); k >= 0; --k) {
      const int name = below(4);
      std::string conditions = below(5) == 0 ? "l" : "s";
      conditions += "*" + std::to_string(1 + below(8));
      const int offset = below(5) - 2;
      conditions += (offset < 0 ? "" : "+") + std::to_string(offset);
      const std::string texts = "?" + letters(1 + below(2)) + "?" + letters(below(3)) + "?";
      ModelJob job = parsed_command(conditions + texts);
      // A guard on a or b, whose count the entries before it decide, or now and then one on none.
      if ((name < 2 && below(4) == 0) || (name == 3 && below(10) == 0)) {
        const long hits = name < 2 ? reference_hit_count(states[name], job, 65535) : 1;
        conditions += "=" + std::to_string(hits + (below(4) == 0 ? 1 : 0));
        job = parsed_command(conditions + texts);
      }
      if (name < 2 && !job.listing) {
        ModelJob written = job;
        states[name] = reference_run(states[name], written).file;
      }
      entries.push_back({name == 3 ? kUnopened : name, job});
      entry_names.push_back(names[name]);
      text += std::string(names[name]) + " " + conditions + texts;
      // A comment after an entry now and then puts the next beyond what one read of the file
      // takes.
      if (below(3) == 0) text += " ; " + std::string(static_cast<size_t>(below(6000)), '.');
      text += "\n";
    }
    SCOPED_TRACE(text.size() < 2000 ? text : "a command file of " + std::to_string(text.size()));
    before.push_back(text);
    for (const bool dry : {true, false}) {
      SCOPED_TRACE(dry ? "dry run" : "run");
      TempDir dir("/dev/shm");
      for (int i = 0; i < 3; ++i) dir.write(names[i], before[static_cast<size_t>(i)]);
      const ModelFileOutcome expected = reference_command_file(before, entries, dry);
      std::vector<std::string> arguments = {"@list"};
      if (dry) arguments.insert(arguments.begin(), "--dry-run");
      const ToolResult result = run_under("/usr/bin/env", {"-C", dir.path()}, arguments);
      std::string out, err;
      long total = 0;
      if (expected.failed_entry >= 0) {
        const size_t k = static_cast<size_t>(expected.failed_entry);
        const std::string found = expected.hits_found < 0
                                      ? "none: cannot open file none: No such file or directory"
                                      : std::to_string(expected.hits_found) + expected.failure;
        err = "TAVLEK error: expected " + std::to_string(entries[k].job.expected_hits) +
              " hits in " + entry_names[k] + ", found " + found + " (list line " +
              std::to_string(k + 1) + ").\n";
        EXPECT_EQ(result.status, 249);
      } else {
        for (size_t k = 0; k < entries.size(); ++k) {
          if (entries[k].file == kUnopened) {
            err += "TAVLEK error: cannot open file none: No such file or directory.\n";
            continue;
          }
          out += with_path(expected.lists[k], entry_names[k]) +
                 (dry || entries[k].job.listing ? listed : report)(expected.patches[k],
                                                                   entry_names[k]) +
                 with_path(expected.notes[k], entry_names[k]);
          total += expected.patches[k];
        }
        EXPECT_EQ(result.status, dry && expected.skipped ? 253 : total % 256);
      }
      EXPECT_EQ(result.out, out);
      EXPECT_EQ(result.err, err);
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(read_file(dir.path() + "/" + names[i]), expected.files[static_cast<size_t>(i)])
            << names[i];
      }
    }
  }
}

// Runs the command file on files a and b, with a-too a second name of a, in the test build with
// the main thread alone and with workers, which search files from 128 bytes on and apply the
// consecutive silent entries on one name as a group: both end as the model says, entry for entry.
void expect_groups_agree(const std::vector<std::string>& before,
                         const std::vector<ModelEntry>& entries, const std::string& text,
                         const std::vector<std::string>& names) {
  const ModelFileOutcome expected = reference_command_file(before, entries, false);
  ToolResult results[2];
  for (int i = 0; i < 2; ++i) {
    TempDir dir("/dev/shm");
    const std::string a = dir.path() + "/a", b = dir.path() + "/b";
    write_sparse(a, before[0]);
    write_sparse(b, before[1]);
    ASSERT_EQ(link(a.c_str(), (dir.path() + "/a-too").c_str()), 0);
    dir.write("list", text);
    results[i] = run_tool({"-C", dir.path(), i == 0 ? "TAVLEK_THREADS=1" : "TAVLEK_THREADS=4",
                           TAVLEK_SEAM_BINARY, "@list"},
                          "", "/usr/bin/env");
    EXPECT_EQ(read_file(a), expected.files[0]);
    EXPECT_EQ(read_file(b), expected.files[1]);
  }
  EXPECT_EQ(results[1].status, results[0].status);
  EXPECT_EQ(results[1].out, results[0].out);
  EXPECT_EQ(results[1].err, results[0].err);
  if (expected.failed_entry >= 0) {
    EXPECT_EQ(results[1].status, 249);
    return;
  }
  std::string out;
  for (size_t k = 0; k < entries.size(); ++k) {
    out += with_path(expected.lists[k], names[k]) +
           (entries[k].job.listing ? listed : report)(expected.patches[k], names[k]) +
           with_path(expected.notes[k], names[k]);
  }
  EXPECT_EQ(results[1].out, out);
  EXPECT_EQ(results[1].err, "");
}

using CommandFileGroups = RunTest;

// Runs rounds of the random command files, each as expect_groups_agree does.
void expect_random_groups_agree(RandomEntries& random, int rounds) {
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::vector<std::string> before = random.files();
    std::string text;
    std::vector<std::string> names;
    const std::vector<ModelEntry> entries = random.entries(before, &text, &names);
    SCOPED_TRACE(text);
    expect_groups_agree(before, entries, text, names);
  }
}

TEST_F(CommandFileGroups, RunAsTheModelSaysAndAsWithoutWorkers) {
  RandomEntries random(20261227, true);
  expect_random_groups_agree(random, 60);
}

// Groups over files with a hole between their letters, some texts with zero bytes, which the hole
// holds, and some without, which it cannot.
TEST_F(CommandFileGroups, OverHolesRunAsTheModelSaysAndAsWithoutWorkers) {
  RandomEntries random(20261229, true, true);
  expect_random_groups_agree(random, 40);
}

// A group of many entries whose texts have four fixed bytes in a row finds their candidates by a
// hash of four bytes at each position, for all of them at once: of four letters, through the
// half-byte tables of those bytes, which pass few positions on; of every byte, by the hash alone,
// as the tables would pass most.
TEST_F(CommandFileGroups, ManyTextsAreFoundByTheirHashes) {
  std::mt19937 random(20261228);
  for (int round = 0; round < 20; ++round) {
    const bool letters_only = round % 2 == 0;
    SCOPED_TRACE("round " + std::to_string(round) + (letters_only ? ", letters" : ", bytes"));
    // Bytes of the alphabet, and the same as the command language writes them.
    const auto bytes = [&](int count) {
      std::string made;
      for (int i = 0; i < count; ++i) {
        made += letters_only ? "abcd"[random() % 4] : static_cast<char>(random() % 256);
      }
      return made;
    };
    const auto written = [&](const std::string& text) {
      if (letters_only) return text;
      std::string escaped;
      char pair[8];
      for (const char c : text) {
        snprintf(pair, sizeof pair, "\\x%02x", static_cast<uint8_t>(c));
        escaped += pair;
      }
      return escaped;
    };
    const std::vector<std::string> before = {bytes(3000), ""};
    std::string text;
    std::vector<ModelEntry> entries;
    std::vector<std::string> names;
    for (int k = 0; k < (letters_only ? 40 : 400); ++k) {
      // Now and then a text that the file holds, one with a wildcard, or a replacement that
      // makes another entry's text.
      std::string search =
          written(random() % 3 == 0 ? before[0].substr(random() % 2990, 5) : bytes(5));
      if (random() % 5 == 0) search = "\\." + search;
      const std::string command = "*20s" + std::to_string(static_cast<int>(random() % 5) - 2) +
                                  "?" + search + "?" + written(bytes(1 + random() % 5)) + "?";
      entries.push_back({0, parsed_command(command)});
      names.push_back("a");
      text += "a " + command + "\n";
    }
    SCOPED_TRACE(text);
    expect_groups_agree(before, entries, text, names);
  }
}

// A command file's entries on one target, run inside the test, as the test build's group applies
// them: with 64 hit starts a chunk and room for 4 candidates each, 256 candidates, 64 crowded
// chunks and 128 ranges beyond one command's. $F stands for the target's path.
struct GroupRow {
  const char* name;
  std::string before;  // the target's content
  std::string list;    // the command file, an entry a line
  long failed_read;    // the read that fails, counted from the run's start; 0 for none
  std::string after;   // the target's content afterwards
  std::string out;
  int status;
  bool alone;  // the entries each run on their own, by the main thread alone and with no failed
               // read, give the same
};

// Hits of "ab" every 16 bytes, 4 a chunk: none is crowded.
std::string spread_hits(int hits) {
  return repeat("ab" + std::string(14, '.'), hits);
}

const GroupRow kGroupRows[] = {
    // Both entries' texts are searched in the one pass, whose first read fails: each entry is
    // left to a run of its own, which reads the file anew.
    {"a read that fails in the pass leaves the entries to runs of their own", spread_hits(40),
     "$F s?ab?cd?\n$F s?cd?XY?\n", 1, repeat("XY" + std::string(14, '.'), 40),
     report(40) + report(40), 80, true},
    {"a later read of the pass that fails does the same", spread_hits(40),
     "$F s?ab?cd?\n$F s?cd?XY?\n", 7, repeat("XY" + std::string(14, '.'), 40),
     report(40) + report(40), 80, true},
    // Reads 1 to 5 are the pass's and 6 to 9 the first entry's, the first of which holds both its
    // candidates; 10 is the second entry's first search again, over the first entry's patch at 10.
    // Its search ends there, as at the end of the file, and the third entry finds what the first
    // left.
    {"a read that fails as an entry searches the patches before it again ends its search",
     std::string(10, '.') + "ab" + std::string(188, '.') + "ab" + std::string(118, '.'),
     "$F s?ab?cd?\n$F s?cd?XY?\n$F s?\\.\\.\\.cd?Z?\n", 10,
     std::string(7, '.') + "Z..cd" + std::string(185, '.') + "Z..cd" + std::string(118, '.'),
     report(2) + report(0) + report(2), 4, false},
    {"more candidates than the group holds leave the entries to runs of their own",
     spread_hits(kGroupCandidates + 8), "$F s?ab?XY?\n$F s?XY?xy?\n", 0,
     repeat("xy" + std::string(14, '.'), kGroupCandidates + 8),
     report(kGroupCandidates + 8) + report(kGroupCandidates + 8),
     (2 * kGroupCandidates + 16) & 0xFF, true},
    // Every position is a hit: each chunk has more than it holds.
    {"more crowded chunks than the group holds leave the entries to runs of their own",
     std::string((kGroupCrowded + 2) * kScanChunk, 'a'), "$F s?aa?bb?\n$F s?bb?cd?\n", 0,
     repeat("cd", (kGroupCrowded + 2) * kScanChunk / 2),
     report((kGroupCrowded + 2) * kScanChunk / 2) + report((kGroupCrowded + 2) * kScanChunk / 2),
     ((kGroupCrowded + 2) * kScanChunk) & 0xFF, true},
    // The first entry's patches are more ranges apart than the group has room for beside those of
    // one more command: the entries after it run on their own.
    {"a group without room for the next entry's ranges leaves the rest to runs of their own",
     spread_hits(kGroupRanges - kCommandPatches + 4), "$F s?ab?XY?\n$F s?XY?xy?\n$F s?xy?z?\n", 0,
     repeat("zy" + std::string(14, '.'), kGroupRanges - kCommandPatches + 4),
     repeat(report(kGroupRanges - kCommandPatches + 4), 3),
     (3 * (kGroupRanges - kCommandPatches + 4)) & 0xFF, true},
};

// Runs the command file on the target inside the test, with at most threads threads and the
// failed read arranged.
InProcessResult run_group_list(Run& run, const std::string& list, int threads, long failed_read) {
  run.scan.threads = threads;
  platform_clear_faults();
  if (failed_read > 0) platform_arrange_fault(FileCall::read, failed_read, FileFault::eio);
  const InProcessResult result = run_in_process(
      [&] { return static_cast<int>(run_command_file(run, list.c_str()).patches & 0xFF); });
  EXPECT_TRUE(failed_read == 0 || platform_fault_fired()) << "no read failed";
  platform_clear_faults();
  return result;
}

TEST_F(CommandFileGroups, FailedReadsAndFullTables) {
  for (const GroupRow& row : kGroupRows) {
    SCOPED_TRACE(row.name);
    TempDir dir("/dev/shm");
    const std::string path = dir.path() + "/t";
    const std::string list = dir.write("list", with_path(row.list, path));
    for (int threads : {4, 1}) {
      if (threads == 1 && !row.alone) break;
      SCOPED_TRACE("threads " + std::to_string(threads));
      dir.write("t", row.before);
      set_old_stamp(path);
      expect_in_process_end(run_group_list(run, list, threads, threads == 1 ? 0 : row.failed_read),
                            path, row.status, row.out, row.after);
    }
  }
}

// SIGTERM at a read of the group's pass, by a worker, whose signal the main thread notes: the
// pass ends, and the run with it, before any entry, its group's or the next one, writes a byte.
TEST_F(CommandFileGroups, AStopSignalInThePassEndsTheRunWithNothingWritten) {
  for (long count : {1L, 4L, 0L}) {
    SCOPED_TRACE("signal at read " + std::to_string(count));
    TempDir dir;
    const std::string t = dir.write("t", spread_hits(40)), u = dir.write("u", "aa");
    set_old_stamp(t);
    set_old_stamp(u);
    const std::string list =
        dir.write("list", t + " s?ab?cd?\n" + t + " s?cd?XY?\n" + u + " s?a?b?\n");
    const std::string arranged = std::to_string(count) + " " + std::to_string(SIGTERM);
    ScopedEnvironment signal("TAVLEK_TEST_SIGNAL", arranged.c_str());
    ScopedEnvironment workers("TAVLEK_THREADS", "4");
    const ToolResult result = run_tool({"@" + list}, "", TAVLEK_SEAM_BINARY);
    // Without the signal, the entries patch both files.
    if (count == 0) {
      EXPECT_EQ(result.out, report(40, t) + report(40, t) + report(2, u));
      EXPECT_EQ(read_file(u), "bb");
      continue;
    }
    EXPECT_EQ(result.status, 128 + SIGTERM);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(t), spread_hits(40));
    EXPECT_EQ(read_file(u), "aa");
    EXPECT_TRUE(has_old_stamp(t));
    EXPECT_TRUE(has_old_stamp(u));
  }
}

}  // namespace
