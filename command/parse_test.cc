// Parsing of patch commands into the job and the run settings, as tables.
#include <cstring>
#include <string>

#include "command/command.h"
#include "common/common.h"
#include "test/support.h"

namespace {

struct ParseCase {
  const char* command;  // as typed
  // The length is that of the decoded search, not of the typed one: "+5*2si?abc?xyz?" gives 5 - 3
  // = 2, and "?a\\?b?c?" gives 0 - 3 because the escaped question mark is one byte.
  off_t offset;         // the record's offset: as written less the search length
  int16_t max_patches;
  // 1 when the search decodes to no bytes, be it typed as nothing or as a bare \h, so that one
  // position is visited; -1 otherwise.
  int16_t hits_left;
  bool confirming;
  bool nocase;
  std::string search;
  std::string replacement;
  // An empty string here expects a null mask pointer, not a mask of zeros, since the parser hands
  // out a mask only when it holds at least one wildcard.
  std::string search_wildcards = "";  // w at each wildcard, - elsewhere; "" for no mask at all
  std::string new_kept = "";          // the same for the kept bytes of the new text
};

using namespace std::string_literals;

// What the parser fills.
PatchJob job;
RunSettings settings;
// The mask pointers in the job lead into this object, so it has to outlive every look at the job.
TextMasks masks;

// Writes into the text: each closing question mark becomes a terminator and both texts are decoded
// in place. The job then points into that buffer, so callers pass a writable copy and keep it
// until their checks are done.
void parse(char* text) {
  parse_command(text, job, settings, masks);
}

// A mask as the table writes it: "" for none, else w or - for each byte.
std::string wildcards(const uint8_t* mask, int16_t length) {
  std::string flags;
  // A null mask skips the loop and gives "", which stays distinct from the "---" of a mask without
  // wildcards.
  for (int i = 0; mask != nullptr && i < length; ++i) flags += mask[i] != 0 ? 'w' : '-';
  return flags;
}

const ParseCase kCommands[] = {
    {"+5*2si?abc?xyz?", 2, 2, -1, false, true, "ABC", "xyz"},
    {"?a?b?", -1, -1, -1, true, false, "a", "b"},
    {"+0x10?a?b?", 15, -1, -1, true, false, "a", "b"},
    {"+010?a?b?", 7, -1, -1, true, false, "a", "b"},
    {"-4?ab?c?", -6, -1, -1, true, false, "ab", "c"},
    {"7?a?b?", 6, -1, -1, true, false, "a", "b"},
    {"+1+2?a?b?", 1, -1, -1, true, false, "a", "b"},
    {"??xyz?", 0, -1, 1, true, false, "", "xyz"},
    {"?\\h?xyz?", 0, -1, 1, true, false, "", "xyz"},
    {"?a\\?b?c?", -3, -1, -1, true, false, "a?b", "c"},
    {"* 5?a?b?", -1, 5, -1, true, false, "a", "b"},
    {"*-1?a?b?", -1, -1, -1, true, false, "a", "b"},
    {"*1*3?a?b?", -1, 3, -1, true, false, "a", "b"},
    {"s +5?a?b?", 4, -1, -1, false, false, "a", "b"},
    {"S I ?a?b?", -1, -1, -1, false, true, "A", "b"},
    {"i?a\\x61b?q?", -3, -1, -1, true, true, "AaB", "q"},
    {"i?\\n?z?", -1, -1, -1, true, true, "\n", "z"},
    {"?a?b?trailing", -1, -1, -1, true, false, "a", "b"},
    {"?a?b\\?c?", -1, -1, -1, true, false, "a", "b?c"},
    {"+0x140000000s??Z?", 0x140000000, -1, 1, false, false, "", "Z"},
    {"+9223372036854775807?a?b?", 9223372036854775806, -1, -1, true, false, "a", "b"},
    {"-9223372036854775808??b?", INT64_MIN, -1, 1, true, false, "", "b"},
    // Wildcards count as bytes in the length and so in the offset; upper-casing passes them by.
    {"+7?\\he8........85c0?\\h9090909090?", 0, -1, -1, true, false, "\xe8\0\0\0\0\x85\xc0"s,
     "\x90\x90\x90\x90\x90", "-wwww--"},
    {"i?a\\.b?c?", -3, -1, -1, true, true, "A\0B"s, "c", "-w-"},
    {"i?\\h..ab?z?", -2, -1, -1, true, true, "\0\xab"s, "z", "w-"},
    {"?\\.\\.?x?", -2, -1, -1, true, false, "\0\0"s, "x", "ww"},
    {"?a?\\.b\\h..?", -1, -1, -1, true, false, "a", "\0b\0"s, "", "w-w"},
    {"??\\.?", 0, -1, 1, true, false, "", "\0"s, "", "w"},
    // A signature's question marks end no text; with i, its letters are not upper-cased, as
    // its digits are of either case and its bytes keep their value.
    {"s?\\p{48 8B ?? EC}?\\p{90 ?? 9?}?", -4, -1, -1, false, false, "\x48\x8b\0\xec"s,
     "\x90\0\x90"s, "--w-", "-ww"},
    {"i?a\\p{6a ?}b?\\p{?}?", -4, -1, -1, true, true, "Aj\0B"s, "\0"s, "--w-", "w"},
    {"?\\p{?}\\??\\p{41}?", -2, -1, -1, true, false, "\0?"s, "A", "w-"},
};

TEST(ParseCommand, FillsTheJobAndSettings) {
  for (const ParseCase& c : kCommands) {
    SCOPED_TRACE(c.command);
    char text[1024];
    strcpy(text, c.command);
    settings = {false, true, true, true, true, true};
    expect_no_end([&] { parse(text); });
    EXPECT_EQ(job.offset, c.offset);
    EXPECT_EQ(job.max_patches, c.max_patches);
    EXPECT_EQ(job.hits_left, c.hits_left);
    EXPECT_EQ(settings.confirming, c.confirming);
    EXPECT_EQ(settings.nocase, c.nocase);
    std::string search(reinterpret_cast<const char*>(job.search_text),
                       static_cast<size_t>(job.search_length));
    std::string replacement(reinterpret_cast<const char*>(job.new_text),
                            static_cast<size_t>(job.new_length));
    EXPECT_EQ(search, c.search);
    EXPECT_EQ(replacement, c.replacement);
    EXPECT_EQ(wildcards(job.search_mask, job.search_length), c.search_wildcards);
    EXPECT_EQ(wildcards(job.new_mask, job.new_length), c.new_kept);
    EXPECT_FALSE(settings.undo);
    EXPECT_FALSE(settings.anchored);
  }
}

struct UndoCase {
  const char* command;  // as typed
  off_t offset;         // the record's offset
  bool confirming;
  bool nocase;
};

// The undo letter in either case, alone or among the other items, with blanks after it.
const UndoCase kUndoCommands[] = {
    {"u?a?b?", -1, true, false},     {"U?a?b?", -1, true, false},
    {"us?a?b?", -1, false, false},   {"+2u s?ab?c?", 0, false, false},
    {"s u i?a?b?", -1, false, true}, {"*3Ui+4?a?b?", 3, true, true},
    {"uu?a?b?", -1, true, false},
};

// The letter only raises its flag; the other items keep their meaning around it. "+2u s?ab?c?"
// still gives the offset 2 - 2 = 0, and a second u changes nothing.
TEST(ParseCommand, TheUndoLetter) {
  for (const UndoCase& c : kUndoCommands) {
    char text[1024];
    strcpy(text, c.command);
    SCOPED_TRACE(c.command);
    parse(text);
    EXPECT_TRUE(settings.undo);
    EXPECT_EQ(job.offset, c.offset);
    EXPECT_EQ(settings.confirming, c.confirming);
    EXPECT_EQ(settings.nocase, c.nocase);
  }
}

// The list mode and the guard, with the other items before, between and after them.
struct LookCase {
  const char* command;
  bool listing;
  // Listing switches the questions off by itself, so each row with l expects false here even
  // without an s.
  bool confirming;
  int32_t expected_hits;  // -1 when no "=" is given
  int16_t max_patches;
  // A number ends where its digits do, so "*3=7-2" is a limit of 3, then 7 expected hits, then the
  // offset -2, which the one-byte search lowers to -3.
  off_t offset;
};

// clang-format off
const LookCase kLookCommands[] = {
    {"?a?b?", false, true, -1, -1, -1},
    {"l?a?b?", true, false, -1, -1, -1},
    {"L?a?b?", true, false, -1, -1, -1},
    {"l s\t?a?b?", true, false, -1, -1, -1},
    {"+4*2il?a?b?", true, false, -1, 2, 3},
    {"=1?a?b?", false, true, 1, -1, -1},
    {"= 2?a?b?", false, true, 2, -1, -1},
    {"=\t 3?a?b?", false, true, 3, -1, -1},
    {"=0x10?a?b?", false, true, 16, -1, -1},
    {"=010?a?b?", false, true, 8, -1, -1},
    {"=+5?a?b?", false, true, 5, -1, -1},
    {"=0?a?b?", false, true, 0, -1, -1},
    {"=-0?a?b?", false, true, 0, -1, -1},
    {"=65535?a?b?", false, true, 65535, -1, -1},
    {"=1=4?a?b?", false, true, 4, -1, -1},
    {"*3=7-2?a?b?", false, true, 7, 3, -3},
    {"l=2s?a?b?", true, false, 2, -1, -1},
    {"s =9l*1?a?b?", true, false, 9, 1, -1},
    {"i l =0x0?a?b?", true, false, 0, -1, -1},
};
// clang-format on

TEST(ParseCommand, ReadsTheListModeAndTheExpectedHits) {
  for (const LookCase& c : kLookCommands) {
    char text[1024];
    strcpy(text, c.command);
    settings = {true, false, !c.listing, false, false, false};
    parse(text);
    SCOPED_TRACE(c.command);
    EXPECT_EQ(settings.listing, c.listing);
    EXPECT_EQ(settings.confirming, c.confirming);
    EXPECT_EQ(job.expected_hits, c.expected_hits);
    EXPECT_EQ(job.max_patches, c.max_patches);
    EXPECT_EQ(job.offset, c.offset);
  }
}

// The position condition: the offset as written is where the hit must start, and the record's
// offset puts the patch at that start.
struct AnchorCase {
  const char* command;
  // The offset as written, without the search length taken off; 0 when the command gives none.
  off_t anchor;
  // Minus the search length, whatever the anchor is: two bytes such as \x75\x0a give -2.
  off_t offset;
  bool nocase;
};

// Both ends of the 64-bit range are accepted here because nothing is subtracted from the anchor;
// without the letter, the lowest value is refused as soon as a search byte is taken off it. In the
// last row the single wildcard counts as a byte, so the search is not empty.
const AnchorCase kAnchorCommands[] = {
    {"a+0x40s?\\x75\\x0a?\\xeb?", 0x40, -2, false},
    {"A7?ab?c?", 7, -2, false},
    {"7a?ab?c?", 7, -2, false},
    {"a ?abc?x?", 0, -3, false},
    {"-3a?a?b?", -3, -1, false},
    {"a+1+5?abc?x?", 5, -3, false},
    {"+5ia?ab?c?", 5, -2, true},
    {"a+9223372036854775807?ab?c?", INT64_MAX, -2, false},
    {"a-9223372036854775808?ab?c?", INT64_MIN, -2, false},
    {"a?\\h..??", 0, -1, false},
};

TEST(ParseCommand, ThePositionCondition) {
  for (const AnchorCase& c : kAnchorCommands) {
    SCOPED_TRACE(c.command);
    char text[1024];
    strcpy(text, c.command);
    expect_no_end([&] { parse(text); });
    EXPECT_TRUE(settings.anchored);
    EXPECT_EQ(job.anchor, c.anchor);
    EXPECT_EQ(job.offset, c.offset);
    EXPECT_EQ(settings.nocase, c.nocase);
    // The value 1 belongs to an empty search, which this condition refuses.
    EXPECT_EQ(job.hits_left, -1);
  }
}

// A command and its message: the fixed text that names the fault, then, after a colon, what the
// command holds there, where that says more.
struct BadCommand {
  const char* command;
  std::string message;     // the fixed text that names the fault, always the message's first part
  std::string found = "";  // what follows it after ": ", or "" for nothing
};

// The line a bad command writes on standard error.
std::string error_line(const BadCommand& c) {
  return "TAVLEK error: " + c.message + (c.found.empty() ? "" : ": " + c.found) + ".\n";
}

const BadCommand kBadCommands[] = {
    {"*?a?b?", "0 patches requested"},
    {"*0x?a?b?", "0 patches requested"},
    {"x?a?b?", "? expected", "found x at column 1"},
    {"+5 s?a?b?", "? expected", "found a blank at column 3"},
    {"+ 5?a?b?", "unable to scan conditions field", "+ at column 1 is followed by no number"},
    {"-?a?b?", "unable to scan conditions field", "- at column 1 is followed by no number"},
    {"0x?a?b?", "unable to scan conditions field",
     "0x at column 1 is followed by no hexadecimal digit"},
    {"+0x?a?b?", "unable to scan conditions field",
     "+0x at column 1 is followed by no hexadecimal digit"},
    {"+9223372036854775808?a?b?", "unable to scan conditions field",
     "+9223372036854775808 does not fit 64 bits"},
    {"*99999999999999999999?a?b?", "unable to scan conditions field",
     "*99999999999999999999 does not fit 64 bits"},
    {"-9223372036854775808?a?b?", "unable to scan conditions field",
     "the offset -9223372036854775808 less the search text's length, 1, does not fit 64 bits"},
    {"", "unexpected end of search text"},
    {"s", "unexpected end of search text"},
    {"?abc", "unexpected end of search text"},
    {"?ab\\", "unexpected end of search text"},
    {"?ab\\?", "unexpected end of search text"},
    {"?a?", "unexpected end of new text"},
    {"?a?b", "unexpected end of new text"},
    {"?a?b\\", "unexpected end of new text"},
    {"?\\q?b?", "Unknown escape sequence: \\q"},
    {"?a?\\x?", "Error in \\x escape sequence: \\x"},
    {"+5 u?a?b?", "? expected", "found a blank at column 3"},
    {"u+ 5?a?b?", "unable to scan conditions field", "+ at column 2 is followed by no number"},
    {"=?a?b?", "unable to scan conditions field", "= at column 1 is followed by no number"},
    {"s= ?a?b?", "unable to scan conditions field", "= at column 2 is followed by no number"},
    {"=-1?a?b?", "unable to scan conditions field", "=-1 is less than 0"},
    {"=65536?a?b?", "unable to scan conditions field", "=65536 is more than 65535"},
    {"=0x?a?b?", "unable to scan conditions field",
     "=0x at column 1 is followed by no hexadecimal digit"},
    {"l=x?a?b?", "unable to scan conditions field", "= at column 2 is followed by no number"},
    {"=99999999999999999999?a?b?", "unable to scan conditions field",
     "=99999999999999999999 does not fit 64 bits"},
    {"=1 l?a?b?", "? expected", "found a blank at column 3"},
    {"=", "unable to scan conditions field", "= at column 1 is followed by no number"},
    {"l", "unexpected end of search text"},
    {"?a?\\h5.?", "Error in \\h escape sequence: 5."},
    {"a??b?", "unable to scan conditions field", "a needs a search text"},
    {"a+4?\\h?b?", "unable to scan conditions field", "a needs a search text"},
    {"+5 a?a?b?", "? expected", "found a blank at column 3"},
    {"a??\\x?", "Error in \\x escape sequence: \\x"},
    {"k?a?b?", "unable to scan conditions field", "k needs =N"},
    {"k=1??b?", "unable to scan conditions field", "k needs a search text"},
    // What users type by habit or by mistake: the messages name it.
    {"*100000?a?b?", "unable to scan conditions field", "*100000 is more than 65535"},
    {"=70000?a?b?", "unable to scan conditions field", "=70000 is more than 65535"},
    {"*-5?a?b?", "unable to scan conditions field", "*-5 is less than -1"},
    {"+ 4?a?b?", "unable to scan conditions field", "+ at column 1 is followed by no number"},
    {"+0x10000000000000000?a?b?", "unable to scan conditions field",
     "+0x10000000000000000 does not fit 64 bits"},
    {"s/a/b/", "? expected", "found / at column 2"},
    {"40h?a?b?", "? expected", "found h at column 3"},
    {"+5\t?a?b?", "? expected", "found \\t at column 3"},
    // A signature left open runs to the end of the command; its column counts in the command.
    {"s?\\p{48 ?? EC?x?", "unexpected end of search text", "the \\p{ at column 3 has no closing }"},
    {"?a?x\\P{90?", "unexpected end of new text", "the \\P{ at column 5 has no closing }"},
    {"s?\\p{41 zz}?x?", "Error in \\p escape sequence",
     "zz at column 9 is no byte: write hh, ??, h? or ?h"},
    {"s?a?b\\p{4}?", "Error in \\p escape sequence",
     "4 at column 9 ends in half a byte: a byte is two digits"},
};

TEST(ParseCommand, RefusesBadCommandsWithTheirMessages) {
  for (const BadCommand& c : kBadCommands) {
    SCOPED_TRACE(c.command);
    char text[1024];
    strcpy(text, c.command);
    Ending ending = observe_end([&] { parse(text); });
    EXPECT_TRUE(ending.ended);
    EXPECT_EQ(ending.code, static_cast<int>(ExitCode::syntax_error));
    EXPECT_EQ(ending.err, error_line(c));
  }
}

// Numbers of the conditions field at the edges of what they mean: a zero-padded decimal number
// reads as octal up to its first 8 or 9, which is refused rather than begin a second number, and
// a limit outside -1 to 65,535 is refused rather than wrap.
struct NumberCase {
  const char* command;
  std::string message;  // "" when it is accepted
  off_t offset;         // the record's offset when accepted
  // Held in 16 signed bits, so 32768 reads as -32768 and 65535 as -1, the same as no limit.
  int16_t max_patches;  // when accepted
};

// The line of "unable to scan conditions field" with what it found.
std::string unscanned(const std::string& found) {
  return "TAVLEK error: unable to scan conditions field: " + found + ".\n";
}

const NumberCase kNumbers[] = {
    {"+0190?a?b?", unscanned("+0190 is octal after its leading 0, which has no digit 9"), 0, 0},
    {"+08?a?b?", unscanned("+08 is octal after its leading 0, which has no digit 8"), 0, 0},
    {"08?a?b?", unscanned("08 is octal after its leading 0, which has no digit 8"), 0, 0},
    {"+019?a?b?", unscanned("+019 is octal after its leading 0, which has no digit 9"), 0, 0},
    {"+0800?a?b?", unscanned("+0800 is octal after its leading 0, which has no digit 8"), 0, 0},
    {"-09?a?b?", unscanned("-09 is octal after its leading 0, which has no digit 9"), 0, 0},
    {"=019?a?b?", unscanned("=019 is octal after its leading 0, which has no digit 9"), 0, 0},
    {"*08?a?b?", unscanned("*08 is octal after its leading 0, which has no digit 8"), 0, 0},
    {"+0x1f0?a?b?", "", 0x1f0 - 1, -1},
    {"+0170?a?b?", "", 0170 - 1, -1},
    {"+0?a?b?", "", -1, -1},
    {"+1s?a?b?", "", 0, -1},
    {"*65535?a?b?", "", -1, -1},
    {"*32768?a?b?", "", -1, -32768},
    {"*-1?a?b?", "", -1, -1},
    {"*65536?a?b?", unscanned("*65536 is more than 65535"), 0, 0},
    {"*65537?a?b?", unscanned("*65537 is more than 65535"), 0, 0},
    {"*70000?a?b?", unscanned("*70000 is more than 65535"), 0, 0},
    {"*-2?a?b?", unscanned("*-2 is less than -1"), 0, 0},
    {"*0?a?b?", "TAVLEK error: 0 patches requested.\n", 0, 0},
};

TEST(ParseCommand, RefusesNumbersThatWouldMeanSomethingElse) {
  for (const NumberCase& c : kNumbers) {
    SCOPED_TRACE(c.command);
    char text[1024];
    strcpy(text, c.command);
    Ending ending = observe_end([&] { parse(text); });
    if (!c.message.empty()) {
      EXPECT_TRUE(ending.ended);
      EXPECT_EQ(ending.code, static_cast<int>(ExitCode::syntax_error));
      EXPECT_EQ(ending.err, c.message);
      continue;
    }
    EXPECT_FALSE(ending.ended) << ending.err;
    EXPECT_EQ(job.offset, c.offset);
    EXPECT_EQ(job.max_patches, c.max_patches);
  }
}

TEST(ParseCommand, TheDoneLetterWithItsCount) {
  for (const char* command : {"k=1?a?b?", "=2K?a?b?", "K\t=0s?a?b?", "ak=1+4?a?b?"}) {
    SCOPED_TRACE(command);
    char text[64];
    strcpy(text, command);
    expect_no_end([&] { parse(text); });
    EXPECT_TRUE(settings.done_check);
    EXPECT_GE(job.expected_hits, 0);
  }
}

TEST(ParseCommand, EachCommandStartsFromTheDefaults) {
  char first[] = "siluak=3?a?b?";
  char second[] = "?a?b?";
  parse(first);
  parse(second);
  EXPECT_TRUE(settings.confirming);
  EXPECT_FALSE(settings.nocase);
  EXPECT_FALSE(settings.undo);
  EXPECT_FALSE(settings.listing);
  EXPECT_FALSE(settings.anchored);
  EXPECT_FALSE(settings.done_check);
  EXPECT_EQ(job.expected_hits, -1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(job.search_text), 1), "a");
}

}  // namespace
